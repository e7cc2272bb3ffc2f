// The included library's banner content from the controller's status and the queue's
// record of its download: running (sizes, percent, a retry countdown, PAUSE and no
// primary button), offered with its size, paused, installed with and without kept edits,
// a failure the user asked about, and the checking state. The update packs' content:
// the offered list from the catalogue, the summed progress of the started downloads,
// "and n more", hidden ids pruned on install.
#include "ui/store/IncludedBannerContent.h"

#include "ui/editor/kits/IncludedFavourites.h"

#include <gtest/gtest.h>

namespace kv6::ui::store {
namespace {

using core::store::PackProgress;
using Status = core::store::IncludedLibraryController::Status;

Status statusOf(int kind, const char* message)
{
    Status s;
    s.statusKind = kind;
    s.statusMessage = message;
    return s;
}

PackProgress progressOf(std::uint8_t state, int percent = 0, std::uint64_t done = 0, std::uint64_t total = 0)
{
    PackProgress p;
    p.state = state;
    p.packId = "included-library";
    p.percent = percent;
    p.bytesDone = done;
    p.bytesTotal = total;
    p.message = "Queued";
    return p;
}

juce::String dot() { return juce::String::fromUTF8(" \xc2\xb7 "); }

TEST(IncludedBannerContent, ADownloadInProgress)
{
    const std::uint64_t gb = 1024ull * 1024ull * 1024ull;
    const Status status = statusOf(1, "Download the full included ZEM library");
    const library::BannerState s =
        includedLibraryContent(status, progressOf(PackProgress::Downloading, 37, gb * 12 / 10, gb * 34 / 10));
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.title, "Included ZEM library");
    EXPECT_EQ(s.detail, "1.2 GB of 3.4 GB" + dot() + "37%");
    EXPECT_TRUE(s.pauseVisible);
    EXPECT_TRUE(s.buttonLabel.isEmpty());
    EXPECT_FALSE(s.primaryEnabled);
    EXPECT_FLOAT_EQ(s.progress, 0.37f);
    EXPECT_FALSE(s.closeVisible);

    PackProgress waiting = progressOf(PackProgress::Waiting, 12);
    waiting.message = "Connection lost.";
    waiting.retryInSeconds = 8;
    EXPECT_EQ(includedLibraryContent(status, waiting).detail, "Connection lost. Retrying in 8 s");
    EXPECT_EQ(bannerSizeText(1), "1 byte");
    EXPECT_EQ(bannerSizeText(512), "512 bytes");
}

TEST(IncludedBannerContent, OfferedPausedInstalledAndFailed)
{
    struct Case {
        const char* what;
        Status status;
        std::uint8_t download;
        bool visible;
        juce::String label, detail;
        bool enabled;
    };
    Status offered = statusOf(1, "Download the full included ZEM library");
    offered.totalBytes = 3 * 1024ull * 1024ull;
    Status paused = offered;
    paused.paused = true;
    Status kept = statusOf(3, "Included ZEM library updated; 2 edited ZEMs kept");
    kept.keptEdited = 2;
    Status asked = statusOf(2, "The store is not available.");
    asked.needsAttention = true;
    const Case cases[] = {
        {"offered", offered, PackProgress::Idle, true, "DOWNLOAD",
         "Download the full included ZEM library" + dot() + "3.0 MB", true},
        {"paused", paused, PackProgress::Idle, true, "RESUME", "Download paused. Your progress is saved.", true},
        {"installed", statusOf(3, "Included ZEM library installed"), PackProgress::Installed, false, "DOWNLOAD",
         "Included ZEM library installed", true},
        {"installed, edits kept", kept, PackProgress::Installed, true, "DOWNLOAD",
         "Included ZEM library updated; 2 edited ZEMs kept", true},
        {"failed after asking", asked, PackProgress::Idle, true, "DOWNLOAD", "The store is not available.", true},
        {"a problem nobody asked about", statusOf(2, "The store is not available."), PackProgress::Idle, false, "",
         "", false},
        {"checking", statusOf(0, "Checking the included ZEM library"), PackProgress::Idle, false, "", "", false},
    };
    for (const Case& c : cases) {
        const library::BannerState s = includedLibraryContent(c.status, progressOf(c.download));
        EXPECT_EQ(s.visible, c.visible) << c.what;
        EXPECT_EQ(s.buttonLabel, c.label) << c.what;
        EXPECT_EQ(s.detail, c.detail) << c.what;
        EXPECT_EQ(s.primaryEnabled, c.enabled) << c.what;
        EXPECT_FALSE(s.pauseVisible) << c.what;
        EXPECT_LT(s.progress, 0.0f) << c.what;
    }
}

core::store::CatalogLibrary updatePack(const std::string& id, bool isNew, std::uint64_t bytes)
{
    core::store::CatalogLibrary l;
    l.libraryId = id;
    l.title = id.empty() ? "" : "Pack " + id;
    l.included = true;
    l.downloadable = true;
    l.isNew = isNew;
    l.bytes = bytes;
    return l;
}

TEST(IncludedUpdates, TheOfferedList)
{
    const std::uint64_t mb = 1024ull * 1024ull;
    std::vector<core::store::CatalogLibrary> libs{updatePack("a", false, mb), updatePack("b", true, 0),
                                                  updatePack("c", false, 2 * mb), updatePack("d", true, mb),
                                                  updatePack("", true, mb), updatePack("e", false, mb),
                                                  updatePack("f", false, mb), updatePack("g", false, mb)};
    libs[5].included = false;       // e: not included
    libs[6].downloadable = false;   // f: not downloadable
    libs[7].installTo = "?";        // g: a target of its own
    libs[2].title.clear();          // c: named by its id
    const std::vector<IncludedUpdateOffer> list = includedUpdateList(libs, {"d"});  // d installed
    std::vector<std::string> ids;
    for (const auto& o : list)
        ids.push_back(o.packId);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));  // new ones first
    EXPECT_EQ(list[2].text, "c");
    EXPECT_EQ(list[1].value, mb);
}

TEST(IncludedUpdates, ContentListProgressAndHidden)
{
    const std::uint64_t mb = 1024ull * 1024ull;
    IncludedBannerState state;
    for (const char* id : {"a", "b", "c", "d", "e"})
        state.includedUpdates.push_back({id, std::string("Pack ") + id, mb});
    // Five offered, none started: two lines and "and 3 more", DOWNLOAD and the close glyph.
    library::BannerState s = includedUpdatesContent(state, updateProgress({}, {}), {});
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.title, "Update available to your sample library");
    ASSERT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.lines[0], std::make_pair(juce::String("Pack a"), dot() + bannerSizeText(mb)));
    EXPECT_EQ(s.lines[2], std::make_pair(juce::String("and 3 more"), juce::String()));
    EXPECT_EQ(s.buttonLabel, "DOWNLOAD");
    EXPECT_TRUE(s.primaryEnabled && s.closeVisible && !s.pauseVisible);
    // Every offer hidden: nothing shows.
    EXPECT_FALSE(includedUpdatesContent(state, updateProgress({}, {}), {"a", "b", "c", "d", "e"}).visible);

    // Three started: one installed (its queue size counts), one downloading 1 of 4 MB, one
    // queued. The working one is the current item ahead of the queued one.
    state.startedUpdates = {{"a", "Pack a", mb}, {"b", "Pack b", mb}, {"c", "Pack c", 4 * mb}};
    PackProgress done = progressOf(PackProgress::Installed, 100, 2 * mb, 2 * mb);
    PackProgress queued = progressOf(PackProgress::Queued);
    PackProgress running = progressOf(PackProgress::Downloading, 25, mb, 4 * mb);
    const UpdateProgress p = updateProgress(state.startedUpdates, {done, queued, running});
    EXPECT_TRUE(p.active);
    EXPECT_EQ(p.total, 7 * mb);  // 2 (the queue's) + 1 (the offer's) + 4
    EXPECT_EQ(p.done, 3 * mb);
    EXPECT_EQ(p.percent, 42);
    EXPECT_EQ(p.current.state, PackProgress::Downloading);
    s = includedUpdatesContent(state, p, {"a", "b", "c", "d", "e"});  // a download runs: shown though hidden
    EXPECT_TRUE(s.visible && s.pauseVisible && !s.primaryEnabled && !s.closeVisible);
    EXPECT_TRUE(s.buttonLabel.isEmpty());
    EXPECT_FLOAT_EQ(s.progress, 0.42f);
    EXPECT_EQ(s.detail, bannerSizeText(3 * mb) + " of " + bannerSizeText(7 * mb) + dot() + "42%");
    ASSERT_EQ(s.lines.size(), 3u);  // the started ones, all three
    EXPECT_EQ(s.lines[2].first, "Pack c");
    state.startedUpdates[2].value = 0;  // no size: no detail
    EXPECT_TRUE(includedUpdatesContent(state, p, {}).lines[2].second.isEmpty());
    // A retry countdown; then paused; then a failure.
    running.state = PackProgress::Waiting;
    running.retryInSeconds = 12;
    running.message = "Connection lost.";
    EXPECT_EQ(includedUpdatesContent(state, updateProgress(state.startedUpdates, {done, queued, running}), {}).detail,
              "Connection lost. Retrying in 12 s");
    state.updatesStopped = true;
    s = includedUpdatesContent(state, updateProgress(state.startedUpdates, {done, progressOf(0), progressOf(0)}), {});
    EXPECT_EQ(s.buttonLabel, "RESUME");
    EXPECT_EQ(s.detail, "Download paused. Your progress is saved.");
    state.updatesStopped = false;
    PackProgress failed = progressOf(PackProgress::Failed);
    failed.message = "The pack could not be verified.";
    const UpdateProgress f = updateProgress(state.startedUpdates, {done, failed, progressOf(0)});
    EXPECT_TRUE(f.failed && !f.active);
    EXPECT_EQ(includedUpdatesContent(state, f, {}).detail, "The pack could not be verified.");

    // Hidden ids lose the installed ones.
    std::vector<std::string> hidden{"a", "x", "c"};
    EXPECT_TRUE(pruneHiddenIncludedKits(hidden, {"a", "c"}));
    EXPECT_EQ(hidden, (std::vector<std::string>{"x"}));
    EXPECT_FALSE(pruneHiddenIncludedKits(hidden, {"a"}));
}

TEST(IncludedUpdates, FavouritesCarriedToTheReplacingKits)
{
    const auto id = [](std::uint8_t b) {
        fmt::Hash16 h{};
        h.fill(b);
        return h;
    };
    lib::FavoriteSet set;
    set.set(id(1), lib::FavEntry{true, {7, 7}});
    set.set(id(3), lib::FavEntry{true, {}});
    set.set(id(4), lib::FavEntry{true, {9}});
    const auto transfer = [](fmt::Hash16 from, fmt::Hash16 to) {
        core::store::CompletedUpdate t;
        t.targetPath = "/lib/Kick.zem";
        t.retainedDigest = from;
        t.targetDigest = to;
        return t;
    };
    // 1 -> 2 carries the mark and its settings; 5 (no favourite) -> 6 carries nothing; 3 -> 4
    // leaves 4's own entry.
    EXPECT_TRUE(kv6::editor::carryFavourites(set, {transfer(id(1), id(2)), transfer(id(5), id(6)), transfer(id(3), id(4))}));
    EXPECT_TRUE(set.find(id(2)).favorite);
    EXPECT_EQ(set.find(id(2)).settings, (std::vector<std::uint8_t>{7, 7}));
    EXPECT_FALSE(set.find(id(6)).favorite);
    EXPECT_EQ(set.find(id(4)).settings, (std::vector<std::uint8_t>{9}));
    EXPECT_TRUE(set.find(id(1)).favorite);  // the replaced kit keeps its own
    EXPECT_FALSE(kv6::editor::carryFavourites(set, {transfer(id(1), id(2))}));  // again: nothing new
}

}  // namespace
}  // namespace kv6::ui::store
