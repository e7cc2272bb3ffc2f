// The library follows the hit editor's lane: both library models move to it, the list
// feeds capture the lane's recorded drum as their reference, the panes follow its file.
#include "EditorFixture.h"

#include "ui/library/LibraryViewModel.h"
#include "ui/library/SessionFeed.h"

namespace kv6::test {
namespace {

// A list feed that counts the rebuilds the editor asks for.
struct CountingFeed : ui::library::LibrarySessionFeed {
    // The count lives outside the feed because the editor takes ownership of it. Must be set
    // before the first rebuild, which dereferences it unchecked.
    int* rebuilds = nullptr;
    void rebuild(ui::library::LibraryViewModel&) override { ++*rebuilds; }
};

// Puts two partnered models and recording hooks around the fixture's editor, so a test can move
// the lane and then read what was asked of the feed, the reference and the panes.
class LibraryLaneTest : public EditorFixture {
protected:
    ui::library::LibraryViewModel main, mirror;
    int rebuilds = 0, mainRefreshes = 0;
    std::vector<int> changedLanes, referenceAsked;
    std::string referencePath;
    // In call order: "ranked <path> <value>" from the ranked list hook, "reveal <path>" from the
    // browser hook.
    std::vector<std::string> followed;

    void SetUp() override
    {
        EditorFixture::SetUp();
        // The hooks below are set on the made editor, so nothing that happens while it is being
        // made is counted.
        make();
        fakes.library->models[0] = &main;
        fakes.library->models[1] = &mirror;
        main.partner = &mirror;
        mirror.partner = &main;
        main.onRefreshed = [this] { ++mainRefreshes; };
        auto feed = std::make_unique<CountingFeed>();
        // Set before the move, after which the local pointer is null.
        feed->rebuilds = &rebuilds;
        editor->library.pageListFeed = std::move(feed);
        editor->library.links.pageListModel = &main;
        // Reads referencePath at call time: a test sets the path before it moves the lane,
        // otherwise the reference has an empty path.
        editor->laneReferenceHook = [this](int lane) {
            referenceAsked.push_back(lane);
            Kolvaren6AudioProcessorEditor::LaneReference r;
            r.path = referencePath;
            r.position = 4800;
            r.value = 7;
            return r;
        };
        editor->libraryLaneChanged = [this](int lane) { changedLanes.push_back(lane); };
        editor->rankedSetQuery = [this](const juce::String& p, std::int32_t v, std::uint8_t) {
            followed.push_back("ranked " + p.toStdString() + " " + std::to_string(v));
        };
        editor->browserRevealFile = [this](const juce::String& p) { followed.push_back("reveal " + p.toStdString()); };
    }
    void TearDown() override
    {
        editor->library.links.pageListModel = nullptr;
        // Each model points at the other, and members are destroyed one after the other, so both
        // links are cut while both still exist.
        main.partner = mirror.partner = nullptr;
        EditorFixture::TearDown();
    }
    juce::File tempFile(const char* name)
    {
        const auto f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
        f.replaceWithText("x");
        return f;
    }
};

TEST_F(LibraryLaneTest, SameLaneTwiceChangesNothing)
{
    referencePath = tempFile("take.wav").getFullPathName().toStdString();
    editor->setLibraryLane(3);
    EXPECT_EQ(main.currentClass, 3u);
    EXPECT_EQ(mirror.currentClass, 3u);
    EXPECT_EQ(changedLanes, std::vector<int>{3});
    EXPECT_EQ(rebuilds, 1);  // the list feed captures the lane's recorded drum
    EXPECT_EQ(followed.size(), 2u);
    // Compared with a snapshot, so the test does not depend on how many refreshes the first move
    // takes.
    const int refreshes = mainRefreshes;
    editor->setLibraryLane(3);
    EXPECT_EQ(mainRefreshes, refreshes);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(changedLanes, std::vector<int>{3});
    EXPECT_EQ(referenceAsked, std::vector<int>{3});
}

TEST_F(LibraryLaneTest, LaneBeyondFiveClampsButCountsAsAChange)
{
    referencePath = "/no/such/take.wav";
    // Brings the models to class 5 first: the move to 7 then leaves their class as it is, and only
    // the editor's own lane differs.
    editor->setLibraryLane(5);
    changedLanes.clear();
    referenceAsked.clear();
    editor->setLibraryLane(7);
    EXPECT_EQ(main.currentClass, 5u);
    EXPECT_EQ(mirror.currentClass, 5u);
    EXPECT_EQ(editor->libraryLane, 7);
    EXPECT_EQ(referenceAsked, std::vector<int>{7});
    EXPECT_EQ(changedLanes, std::vector<int>{7});
    // A missing file is captured by the feed but nothing follows it.
    EXPECT_TRUE(followed.empty());
    // Not cleared with the logs above: one rebuild for lane 5 and one for lane 7.
    EXPECT_EQ(rebuilds, 2);
}

TEST_F(LibraryLaneTest, AFamilyPickedForAnotherLaneEndsWithTheMove)
{
    editor->setLibraryLane(2);
    main.showFamilyOf(1);
    mirror.showFamilyOf(1);
    EXPECT_EQ(main.effectiveFamily(), 1);
    // The models moved while the editor's lane stayed: both follow it again (the
    // partner through the main model's copy), the selection re-read from its index.
    main.currentClass = mirror.currentClass = 0;
    // Drops the refreshes of the setup, leaving those of the next call.
    mainRefreshes = 0;
    // The editor is already on lane 2, but unlike a plain repeat the models are on class 0, so the
    // call still has work to do.
    editor->setLibraryLane(2);
    for (const auto* m : {&main, &mirror}) {
        EXPECT_EQ(m->currentClass, 2u);
        EXPECT_FALSE(m->familyOverride.has_value());
        EXPECT_EQ(m->effectiveFamily(), 3);  // hi-hat: the cymbals
    }
    EXPECT_EQ(mainRefreshes, 1);
}

TEST_F(LibraryLaneTest, FolderReferenceIsCapturedButNotFollowed)
{
    // The path exists but is no file, so a check for mere existence would wrongly let the panes
    // follow it.
    referencePath = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString();
    editor->setLibraryLane(1);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(followed.empty());
    EXPECT_EQ(changedLanes, std::vector<int>{1});
}

TEST_F(LibraryLaneTest, BrowserModeEndsForAFileItDoesNotList)
{
    editor->libraryBrowserMode = true;
    editor->browserListing = [] { return std::vector<std::string>{"/takes/a.wav"}; };
    int walks = 0;
    editor->browserRunPendingWalk = [&walks] { ++walks; };
    // Listed, so browser mode stays and no walk runs, while both panes still follow.
    editor->followReferenceFile("/takes/a.wav", 1, 0);
    EXPECT_TRUE(editor->libraryBrowserMode);
    EXPECT_EQ(walks, 0);
    EXPECT_EQ(followed, (std::vector<std::string>{"ranked /takes/a.wav 1", "reveal /takes/a.wav"}));
    editor->followReferenceFile("/takes/b.wav", 2, 0);
    EXPECT_FALSE(editor->libraryBrowserMode);
    EXPECT_EQ(walks, 1);
    // The total over both calls.
    EXPECT_EQ(mainRefreshes, 1);
}

}  // namespace
}  // namespace kv6::test
