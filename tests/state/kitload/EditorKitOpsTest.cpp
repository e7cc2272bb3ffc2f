// Unsaved kit copies: the name rules, containment of every deletion and the
// editor's discard of a lane's copies.
#include "state/kitload/EditorKitOps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "KitApplySupport.h"
#include "format/Model.h"
#include "runtime/AppDataFolder.h"
#include "state/StateModel.h"
#include "state/kitload/DropKit.h"
#include "state/kitload/LaneKits.h"
#include "support/TestEnv.h"

namespace kv6::core {
namespace {

TEST(UnsavedNamesTest, CopyNameTable)
{
    // A copy is the stem, a dash, at least one more character and the extension, compared with
    // case. What follows the dash need not be a number, so kit-abc-2.zem counts as a copy of kit.
    // By name alone an empty stem matches -1.zem; deleteUnsavedCopies has to refuse that stem
    // itself.
    const struct {
        const char* name;
        const char* stem;
        bool copy;
    } cases[] = {
        {"kit-1.zem", "kit", true},       {"kit-abc-2.zem", "kit", true}, {"kit-.zem", "kit", false},
        {"Kit-1.zem", "kit", false},      {"kit-1.ZEM", "kit", false},    {"kit_1.zem", "kit", false},
        {"kit.zem", "kit", false},        {"kitten-1.zem", "kit", false}, {"-1.zem", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUnsavedCopyName(c.name, c.stem), c.copy) << c.name << " / " << c.stem;
}

TEST(UnsavedNamesTest, SnapshotOwnerTable)
{
    // The owner is returned only for exactly 16 lowercase hex digits, one dash, at least one
    // decimal digit and .zem. 15 or 17 digits, a capital letter or a second dash give an empty
    // text.
    const struct {
        const char* name;
        const char* owner;
    } cases[] = {
        {"0123456789abcdef-42.zem", "0123456789abcdef"},
        {"0123456789abcdef-7.zem", "0123456789abcdef"},
        {"0123456789aBcdef-42.zem", ""},
        {"0123456789abcdef-.zem", ""},
        {"0123456789abcdef-4x.zem", ""},
        {"0123456789abcdef-42.zip", ""},
        {"0123456789abcdef-42", ""},
        {"0123456789abcde-42.zem", ""},
        {"0123456789abcdef0-42.zem", ""},
        {"0123456789abcdef-1-2.zem", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unsavedSnapshotOwner(c.name), c.owner) << c.name;
}

class UnsavedCopiesTest : public ::testing::Test {
protected:
    // The id must stay declared before the folder, whose initializer uses it.
    const std::string id = "00000000deadbeef";
    juce::File folder = unsavedKitFolder(id);
    std::string outside = test::makeTempDir("outside");

    // Creates a small file whose content is no real kit; that is enough because the deletion tests
    // go by name, place and kind of file.
    std::string put(const juce::File& dir, const std::string& name)
    {
        const std::string path = dir.getChildFile(name).getFullPathName().toStdString();
        test::writeFile(path, "zem");
        return path;
    }
    // access() follows links, so for a link this is true only while both the link and its target
    // exist.
    static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
};

TEST_F(UnsavedCopiesTest, DeletesOnlyCopiesOfTheStemDirectlyInTheFolder)
{
    const std::string a = put(folder, "kit-1.zem"), b = put(folder, "kit-2.zem");
    // Each of these misses the rule in one way: another stem, no dash, another extension. The file
    // in the subfolder below has a matching name but lies one level too deep.
    const std::string other = put(folder, "drums-1.zem"), own = put(folder, "kit.zem"), txt = put(folder, "kit-1.txt");
    ASSERT_TRUE(folder.getChildFile("sub").createDirectory());
    const std::string nested = put(folder.getChildFile("sub"), "kit-3.zem");

    // The first argument is the folder that is searched and the last one the root its files must
    // lie within; here both are the same.
    EXPECT_EQ(deleteUnsavedCopies(folder, "kit", folder), 2);
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));
    for (const std::string& kept : {other, own, txt, nested})
        EXPECT_TRUE(exists(kept)) << kept;
    // An empty stem and a missing folder both count as nothing to delete.
    EXPECT_EQ(deleteUnsavedCopies(folder, "", folder), 0);
    EXPECT_EQ(deleteUnsavedCopies(folder.getChildFile("none"), "kit", folder), 0);
}

TEST_F(UnsavedCopiesTest, PlantedLinksLeadingOutsideDeleteNothingThere)
{
    // The outside files carry names that match the copy rule, so it is not the name that keeps
    // them from being deleted.
    const std::string victim = put(juce::File(outside), "kit-1.zem");
    const std::string victim2 = put(juce::File(outside), "kit-2.zem");
    // A link to a file outside, named like a copy.
    const std::string fileLink = folder.getChildFile("kit-9.zem").getFullPathName().toStdString();
    ASSERT_EQ(::symlink(victim.c_str(), fileLink.c_str()), 0);
    // A folder link inside "Unsaved" that leads outside, as a saved snapshot path could name.
    const juce::File unsavedRoot = appDataFolder().getChildFile("Unsaved");
    const std::string dirLink = unsavedRoot.getChildFile("ffffffffffffffff").getFullPathName().toStdString();
    ASSERT_EQ(::symlink(outside.c_str(), dirLink.c_str()), 0);

    EXPECT_EQ(deleteUnsavedCopies(folder, "kit", folder), 0);
    // As text this path lies inside the Unsaved folder; only after resolving the link does it turn
    // out to lead outside.
    EXPECT_EQ(deleteUnsavedCopies(juce::File(dirLink), "kit", unsavedRoot), 0);
    EXPECT_EQ(deleteUnsavedCopies(juce::File(outside), "kit", folder), 0);
    EXPECT_TRUE(exists(victim));
    EXPECT_TRUE(exists(victim2));
    EXPECT_TRUE(exists(fileLink));  // the link itself is no plain file either

    state::UnsavedEdit unsaved;
    unsaved.editorLane = 2;
    // The discard of a lane also searches the folder of the editor's snapshot, so a snapshot path
    // through the link would reach the outside files if that folder were not checked too.
    unsaved.editorSnapshot = dirLink + "/0000000000000001-5.zem";
    std::vector<std::int64_t> logged;
    UnsavedCopyHooks hooks;
    hooks.log = [&](std::uint16_t code, const std::vector<std::int64_t>& v, const std::string&) {
        if (code == 0x0210)
            logged = v;
    };
    EXPECT_EQ(deleteLaneUnsavedCopies(unsaved, id, 2, "kit", hooks), 0);
    // The event carries the lane and the number of deleted files, and is logged even if that
    // number is 0.
    EXPECT_EQ(logged, (std::vector<std::int64_t>{2, 0}));
    EXPECT_TRUE(exists(victim));
    EXPECT_TRUE(exists(victim2));
}

// As a plain user: the outside files are the user's own and deletable, so only
// the containment test keeps them; a copy the user may not delete is not counted.
TEST_F(UnsavedCopiesTest, AsAUserOnlyContainmentGuardsOutsideAndFailedDeletionsDoNotCount)
{
    // Root is not held back by permission bits, so the locked folder below would not stop a
    // deletion.
    KV6_SKIP_IF_ROOT();
    const std::string victim = put(juce::File(outside), "kit-1.zem");
    const juce::File unsavedRoot = appDataFolder().getChildFile("Unsaved");
    const std::string dirLink = unsavedRoot.getChildFile("eeeeeeeeeeeeeeee").getFullPathName().toStdString();
    ASSERT_EQ(::symlink(outside.c_str(), dirLink.c_str()), 0);
    const std::string fileLink = folder.getChildFile("kit-7.zem").getFullPathName().toStdString();
    ASSERT_EQ(::symlink(victim.c_str(), fileLink.c_str()), 0);
    EXPECT_EQ(deleteUnsavedCopies(juce::File(dirLink), "kit", unsavedRoot), 0);
    EXPECT_EQ(deleteUnsavedCopies(folder, "kit", folder), 0);
    EXPECT_TRUE(exists(victim));

    const juce::File locked = unsavedKitFolder("2222222222222222");
    const std::string stuck = put(locked, "kit-1.zem");
    const std::string lockedPath = locked.getFullPathName().toStdString();
    // Removing a file needs write permission on its folder, not on the file. Mode 0555 still
    // allows listing, so the copy is found but cannot be removed. The permission is given back
    // right after the call so that the folder can be cleaned up.
    ASSERT_EQ(::chmod(lockedPath.c_str(), 0555), 0);
    EXPECT_EQ(deleteUnsavedCopies(locked, "kit", locked), 0);
    ::chmod(lockedPath.c_str(), 0755);
    EXPECT_TRUE(exists(stuck));
}

TEST_F(UnsavedCopiesTest, LaneDiscardClearsTheEditorFieldsOnlyForItsOwnSnapshot)
{
    const juce::File otherInstance = unsavedKitFolder("1111111111111111");
    put(folder, "kit-1.zem");
    // This copy lies in the folder of another instance, the one the editor's snapshot path points
    // into. The discard has to clean both folders, which gives 1 + 1 = 2 below.
    const std::string snapCopy = put(otherInstance, "kit-2.zem");
    state::UnsavedEdit unsaved;
    unsaved.present = 1;
    unsaved.editorLane = 3;
    unsaved.dirty = 1;
    unsaved.provenance = 2;
    unsaved.stamp = 99;
    unsaved.editorSource = "/kits/a.zem";
    // Only the path is set and no such file is written, so the snapshot itself adds nothing to the
    // count.
    unsaved.editorSnapshot = otherInstance.getChildFile("1111111111111111-3.zem").getFullPathName().toStdString();
    unsaved.dropSources[3] = {"/x.wav"};
    int revisions = 0;
    std::vector<std::pair<std::vector<std::int64_t>, std::string>> logged;
    UnsavedCopyHooks hooks;
    hooks.revisionChanged = [&] { ++revisions; };
    hooks.log = [&](std::uint16_t code, const std::vector<std::int64_t>& v, const std::string& text) {
        if (code == 0x0210)
            logged.emplace_back(v, text);
    };

    // The whole state is copied so that the call for lane 1 can be shown to leave the fields of
    // lane 3's editor alone.
    const state::UnsavedEdit before = unsaved;
    EXPECT_EQ(deleteLaneUnsavedCopies(unsaved, id, 1, "", hooks), 0);  // another lane, empty stem
    EXPECT_EQ(unsaved, before);
    EXPECT_EQ(deleteLaneUnsavedCopies(unsaved, id, 3, "kit", hooks), 2);
    EXPECT_FALSE(exists(snapCopy));
    // Both calls report a changed revision, including the first, which deleted nothing and changed
    // no field.
    EXPECT_EQ(revisions, 2);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].first, (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(logged[1].first, (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(logged[1].second, "kit");
    EXPECT_TRUE(unsaved.editorSnapshot.empty());
    EXPECT_TRUE(unsaved.editorSource.empty());
    EXPECT_EQ(unsaved.dirty, 0);
    EXPECT_EQ(unsaved.stamp, 0u);
    // The discard clears the editor's own fields; the mark for an unsaved state and the drop
    // sources of the same lane stay.
    EXPECT_EQ(unsaved.present, 1);
    EXPECT_EQ(unsaved.dropSources[3].size(), 1u);
}

TEST(ContainmentTest, LiesWithinResolvesLinks)
{
    const std::string root = test::makeTempDir("root");
    const std::string out = test::makeTempDir("out");
    ASSERT_TRUE(juce::File(root + "/a").createDirectory());
    ASSERT_EQ(::symlink(out.c_str(), (root + "/link").c_str()), 0);
    EXPECT_TRUE(liesWithin(root + "/a", root, false));
    // The last argument says whether the root itself counts as lying within.
    EXPECT_TRUE(liesWithin(root, root, true));
    EXPECT_FALSE(liesWithin(root, root, false));
    EXPECT_FALSE(liesWithin(root + "/link", root, true));
    // The path starts with the root's text, but its two steps up leave the root again, so
    // comparing unresolved text would give the wrong answer.
    EXPECT_FALSE(liesWithin(root + "/a/../../" + juce::File(out).getFileName().toStdString(), root, true));
    // A name that merely continues the root's text is a sibling and not a child.
    EXPECT_FALSE(liesWithin(root + "x", root, true));
    // A path that does not exist is refused even though its text lies below the root, so a file
    // has to be there before it is tested.
    EXPECT_FALSE(liesWithin(root + "/missing", root, true));
}

TEST(ContainmentTest, UnsavedKitPathsResolveLinks)
{
    const juce::File unsaved = appDataFolder().getChildFile("Unsaved");
    ASSERT_TRUE(unsaved.createDirectory());
    const std::string outside = test::makeTempDir("outside");
    test::writeFile(outside + "/c.zem", "x");
    const std::string fileLink = unsaved.getChildFile("planted.zem").getFullPathName().toStdString();
    const std::string dirLink = unsaved.getChildFile("planted-dir").getFullPathName().toStdString();
    ASSERT_EQ(::symlink((outside + "/c.zem").c_str(), fileLink.c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), dirLink.c_str()), 0);
    EXPECT_FALSE(state::isUnsavedKitPath(fileLink));
    EXPECT_FALSE(state::isUnsavedKitPath(dirLink + "/c.zem"));
    // A plain file in the same folder passes, which shows that the two refusals above come from
    // the links and not from the place.
    test::writeFile(unsaved.getChildFile("real.zem").getFullPathName().toStdString(), "x");
    EXPECT_TRUE(state::isUnsavedKitPath(unsaved.getChildFile("real.zem").getFullPathName().toStdString()));
}

TEST(LoadZemNowTest, AppliesAtOnceMakesLoadsStaleAndRefusesBadLanes)
{
    state::test::ApplyRig rig;
    const std::string dir = test::makeTempDir("now");
    const std::string kit = state::test::writeFixtureKit(dir, "now.zem", 2);
    state::LaneLoadState& load = rig.road->loadState(2);
    // A waiting preview and a start time are set up so that the load has something to clear.
    load.pendingPreviewPath = "/queued.zem";
    load.previewStartTime = 5.0;
    const std::uint32_t before = load.loadGeneration.load();

    EXPECT_EQ(loadZemNow(*rig.road, 44100.0, false, 2, kit), "");
    // The kit is in place without any pumping, so the load ran completely inside the call.
    EXPECT_EQ(rig.road->laneKit(2).path, kit);
    // The raised generation is what makes loads started earlier stale, so they cannot replace this
    // kit when they finish.
    EXPECT_EQ(load.loadGeneration.load(), before + 1);
    EXPECT_TRUE(load.pendingPreviewPath.empty());
    EXPECT_EQ(load.previewStartTime, 0.0);

    // A failed load keeps the lane's kit; the restore's unsaved load keeps the queue.
    load.pendingPreviewPath = "/queued.zem";
    EXPECT_NE(loadZemNow(*rig.road, 44100.0, true, 2, dir + "/missing.zem"), "");
    EXPECT_EQ(rig.road->laneKit(2).path, kit);
    EXPECT_EQ(load.pendingPreviewPath, "/queued.zem");
    // The generation moves for a failed load as well, so earlier loads become stale although the
    // lane keeps its old kit.
    EXPECT_EQ(load.loadGeneration.load(), before + 2);

    EXPECT_EQ(loadZemNow(*rig.road, 44100.0, false, 6, kit), "load: lane out of range");
    EXPECT_EQ(loadZemNow(*rig.road, 44100.0, false, -1, kit), "load: lane out of range");
}

TEST(EndEditorPreviewTest, ShownPreviewGivesWayInFlightPreviewGoesStale)
{
    state::test::ApplyRig rig;
    const std::string dir = test::makeTempDir("preview");
    const std::string own = state::test::writeFixtureKit(dir, "own.zem", 2);
    std::vector<std::pair<std::uint16_t, std::string>> logged;
    const auto log = [&](std::uint16_t code, const std::vector<std::int64_t>&, const std::string& text) {
        logged.emplace_back(code, text);
    };
    // Stands for the lane's own kit, the one to return to when a preview ends.
    state::ZemLaneRef ref;
    ref.loaded = 1;
    ref.path = own;

    // Nothing shown, nothing loading: only the queue is cleared.
    state::LaneLoadState& load = rig.road->loadState(1);
    load.pendingPreviewPath = "/q.zem";
    const std::uint32_t g0 = load.loadGeneration.load();
    endEditorPreview(*rig.road, ref, 1, log);
    EXPECT_TRUE(load.pendingPreviewPath.empty());
    // With no preview running the generation must not move, since that would make an ordinary load
    // of the lane stale.
    EXPECT_EQ(load.loadGeneration.load(), g0);
    EXPECT_TRUE(logged.empty());

    // A preview load in flight becomes stale.
    load.previewGeneration = load.loadGeneration.fetch_add(1) + 1;
    // fetch_add returns the old value, so previewGeneration and loadGeneration both stand at g0 +
    // 1, which marks the preview as the latest load. Ending it raises the generation to g0 + 2,
    // and the two no longer match.
    endEditorPreview(*rig.road, ref, 1, log);
    EXPECT_EQ(load.loadGeneration.load(), g0 + 2);

    // A shown preview: the lane's own kit comes back.
    rig.road->laneKit(1).previewPath = dir + "/unsaved-1.zem";
    // A preview path on the lane means that a preview is shown. The event is logged within the
    // call, while the kit itself comes back through a load that needs pumping.
    endEditorPreview(*rig.road, ref, 1, log);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], (std::pair<std::uint16_t, std::string>{0x0C07, "own.zem"}));
    EXPECT_TRUE(state::test::pumpUntil([&] { return rig.road->laneKit(1).path == own; }));

    // A lane beyond 5 is ignored without an event.
    endEditorPreview(*rig.road, ref, 6, log);
    EXPECT_EQ(logged.size(), 1u);
}

TEST(LoadLayerSampleTest, FillsTheEntryAndRefusesBadLanesSlotsAndFiles)
{
    state::test::ApplyRig rig;
    const std::string kit = state::test::writeFixtureKit(test::makeTempDir("layer"), "layer.zem", 2);
    std::recursive_mutex callbackLock;
    state::kit::LaneStack entries{};
    // Values other than the defaults are set in advance so that the test can tell what a load
    // resets from what it keeps.
    entries[5].data.pitch = 3.0f;
    entries[5].data.classMask = 9;
    state::EditPanelLane panel;
    panel.dynLo = 10;
    panel.dynHi = 90;
    panel.dynInputLo = 20;
    panel.dynInputHi = 100;

    EXPECT_EQ(loadLayerSample(rig.site, &callbackLock, entries, panel, 44100.0, 1, 64, kit),
              "stack load: slot out of range");
    EXPECT_EQ(loadLayerSample(rig.site, &callbackLock, entries, panel, 44100.0, 6, 5, kit),
              "stack load: lane out of range");
    // A failed load changes neither the entry nor the instrument in the lane's cell, so the
    // earlier pitch of 3 is still there.
    EXPECT_NE(loadLayerSample(rig.site, &callbackLock, entries, panel, 44100.0, 1, 5, "/no/such/file.zem"), "");
    EXPECT_EQ(entries[5].present, 0);
    EXPECT_EQ(entries[5].data.pitch, 3.0f);
    EXPECT_EQ(rig.cells->stacks[1][5].load(), nullptr);

    EXPECT_EQ(loadLayerSample(rig.site, &callbackLock, entries, panel, 44100.0, 1, 5, kit), "");
    EXPECT_EQ(entries[5].present, 1);
    EXPECT_EQ(entries[5].path, kit);
    // A successful load starts the entry's data afresh, so the pitch returns to 0. The class bits
    // are carried over and the dynamic ranges are taken from the panel: 10 for dynLo and 100 for
    // dynInputHi.
    EXPECT_EQ(entries[5].data.pitch, 0.0f);
    EXPECT_EQ(entries[5].data.classMask, 9);  // class bits stay
    EXPECT_EQ(entries[5].data.layers.dynLo, 10);
    EXPECT_EQ(entries[5].data.layers.dynInputHi, 100);
    EXPECT_NE(rig.cells->stacks[1][5].load(), nullptr);
}

TEST(AcquireLaneKitTest, OnlyOlderFormatKitsAreConvertedAndCached)
{
    const std::string dir = test::makeTempDir("acquire");
    const std::string current = state::test::writeFixtureKit(dir, "cur.zem", 1);
    test::writeFile(dir + "/junk.zem", "not a kit of any kind");
    test::writeFile(dir + "/a.wav", "RIFF");
    std::shared_ptr<const fmt::Zem6Model> cache;
    // Each case must give null for its own reason: a kit in the current format needs no
    // conversion, two files are no kits, one lane is not loaded, one path is empty, one file is
    // missing and one lane is out of range.
    const struct {
        std::uint8_t loaded;
        std::string path;
        int lane;
    } cases[] = {
        {1, current, 0}, {1, dir + "/junk.zem", 0}, {1, dir + "/a.wav", 0}, {0, current, 0},
        {1, "", 0},      {1, dir + "/missing.zem", 0}, {1, current, 6},
    };
    for (const auto& c : cases) {
        state::ZemLaneRef ref;
        ref.loaded = c.loaded;
        ref.path = c.path;
        EXPECT_EQ(acquireLaneKit(cache, ref, c.lane), nullptr) << c.path;
        // A null result is not remembered, so the cache stays empty for the next call.
        EXPECT_EQ(cache, nullptr);
    }
    cache = std::make_shared<const fmt::Zem6Model>();
    state::ZemLaneRef ref;
    // A filled cache is returned without looking at the reference, which is empty here. Whoever
    // changes the lane's kit therefore has to clear the cache.
    EXPECT_EQ(acquireLaneKit(cache, ref, 2), cache);
    // The lane is checked before the cache, so a bad lane gets null even when a model is cached.
    EXPECT_EQ(acquireLaneKit(cache, ref, 6), nullptr);
}

TEST(LoadZemAsyncTextTest, AnswersWithTheFailureText)
{
    state::test::ApplyRig rig;
    const std::string kit = state::test::writeFixtureKit(test::makeTempDir("text"), "t.zem", 1);
    // The callbacks write to these by reference, so they must outlive the loads; an optional tells
    // an empty answer from none at all.
    std::optional<std::string> good, bad;
    loadZemAsyncText(*rig.road, 0, kit, 2, [&](std::string m) { good = std::move(m); });
    loadZemAsyncText(*rig.road, 7, kit, 2, [&](std::string m) { bad = std::move(m); });
    // Only the good load is waited for; the refusal of lane 7 has to be there by then as well. If
    // it were not, value_or below would fail the comparison and not read an empty optional.
    ASSERT_TRUE(state::test::pumpUntil([&] { return good.has_value(); }));
    EXPECT_EQ(*good, "");
    EXPECT_EQ(bad.value_or(""), "load: lane out of range");
}

}  // namespace
}  // namespace kv6::core
