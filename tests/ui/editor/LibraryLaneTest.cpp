// The library follows the hit editor's lane: both library models move to it, the main
// one takes the lane's recorded drum as its reference, the panes follow its file.
#include "EditorFixture.h"

namespace kv6::test {
namespace {

// A library model that records what the editor asks of it.
struct RecordingModel : ui::library::ShellLibraryModel {
    std::vector<std::string> calls;
    void refresh(bool recompute, bool second) override
    {
        calls.push_back(std::string("refresh ") + (recompute ? "1" : "0") + (second ? "1" : "0"));
    }
    void scoreRows() override { calls.push_back("score"); }
    bool rebuildRanked() override
    {
        calls.push_back("rebuild");
        return true;
    }
    bool rescore() override
    {
        calls.push_back("rescore");
        return true;
    }
    void mirrorInto(ShellLibraryModel&) override { calls.push_back("mirror"); }
    RowLookup lookupRow(int lane, const std::string&, std::uint64_t, std::int32_t, const std::array<std::uint8_t, 16>&,
                        std::uint8_t) override
    {
        calls.push_back("lookup " + std::to_string(lane));
        return found;
    }
    void switchGroupForLane(int lane) override { calls.push_back("group " + std::to_string(lane)); }
    RowLookup found;
};

class LibraryLaneTest : public EditorFixture {
protected:
    RecordingModel main, mirror;
    std::vector<int> changedLanes, referenceAsked;
    std::string referencePath;
    std::vector<std::string> followed;

    void SetUp() override
    {
        EditorFixture::SetUp();
        make();
        fakes.library->models[0] = &main;
        fakes.library->models[1] = &mirror;
        main.linked = &mirror;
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
    EXPECT_EQ(main.lane, 3);
    EXPECT_EQ(mirror.lane, 3);
    EXPECT_EQ(changedLanes, std::vector<int>{3});
    ASSERT_TRUE(main.primaryQuery.has_value());
    EXPECT_EQ(main.primaryQuery->path, referencePath);
    EXPECT_EQ(main.primaryQuery->position, 4800u);
    EXPECT_EQ(main.referenceLane, 3);
    EXPECT_EQ(followed.size(), 2u);
    main.calls.clear();
    editor->setLibraryLane(3);
    EXPECT_TRUE(main.calls.empty());
    EXPECT_EQ(changedLanes, std::vector<int>{3});
    EXPECT_EQ(referenceAsked, std::vector<int>{3});
}

TEST_F(LibraryLaneTest, LaneBeyondFiveClampsButCountsAsAChange)
{
    referencePath = "/no/such/take.wav";
    editor->setLibraryLane(5);
    changedLanes.clear();
    referenceAsked.clear();
    editor->setLibraryLane(7);
    EXPECT_EQ(main.lane, 5);
    EXPECT_EQ(mirror.lane, 5);
    EXPECT_EQ(editor->libraryLane, 7);
    EXPECT_EQ(referenceAsked, std::vector<int>{7});
    EXPECT_EQ(changedLanes, std::vector<int>{7});
    // A missing file sets the reference but nothing follows it.
    EXPECT_TRUE(followed.empty());
    EXPECT_EQ(main.referenceLane, 5);
}

TEST_F(LibraryLaneTest, DrumGroupsAcrossLaneMoves)
{
    editor->setLibraryLane(2);  // a lane change: the groups are held back
    EXPECT_TRUE(main.deferredGroup);
    EXPECT_EQ(main.deferredGroupValue, 0);  // kick's group
    // Hi-hat to ride: the same group (cymbals), only a refresh.
    main.deferredGroup = mirror.deferredGroup = false;
    main.calls.clear();
    editor->setLibraryLane(4);
    EXPECT_EQ(main.lane, 4);
    EXPECT_FALSE(main.deferredGroup);
    EXPECT_EQ(main.groupChanges, 0);
    EXPECT_EQ(main.calls, std::vector<std::string>{"refresh 00"});
    // The models moved while the editor's lane stayed: a group change is counted, the
    // scores are dropped unless the model holds them.
    main.lane = 0;
    main.scoreCache.valid = true;
    mirror.lane = 0;
    mirror.hold = true;
    main.calls.clear();
    editor->setLibraryLane(4);
    EXPECT_EQ(main.groupChanges, 1);
    EXPECT_FALSE(main.scoreCache.valid);
    EXPECT_EQ(main.calls, std::vector<std::string>{"refresh 11"});
    EXPECT_EQ(mirror.groupChanges, 1);
    EXPECT_TRUE(mirror.deferredGroup);
    EXPECT_EQ(mirror.calls.back(), "refresh 00");
}

TEST_F(LibraryLaneTest, FolderReferenceIsSetButNotFollowed)
{
    referencePath = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString();
    editor->setLibraryLane(1);
    EXPECT_TRUE(main.recordedSource.has_value());
    EXPECT_TRUE(followed.empty());
    EXPECT_EQ(changedLanes, std::vector<int>{1});
}

TEST_F(LibraryLaneTest, RecordedSourceQuery)
{
    RecordingModel m;
    m.setRecordedSource(9, "", 0, 0, {}, 0);
    EXPECT_TRUE(m.calls.empty());
    EXPECT_FALSE(m.primaryQuery.has_value());
    m.searchText = "rim";
    m.batchDepth = 1;
    int told = 0;
    m.onChange = [&told] { ++told; };
    m.setRecordedSource(9, "/takes/a.wav", 10, 3, {}, 1);
    EXPECT_EQ(m.referenceLane, 5);
    ASSERT_TRUE(m.primaryQuery && m.secondaryQuery && m.recordedSource);
    EXPECT_EQ(m.primaryQuery->group, 5);  // not in the library: the lane
    EXPECT_EQ(*m.primaryQuery, *m.secondaryQuery);
    EXPECT_TRUE(m.searchText.empty());
    EXPECT_EQ(m.calls.front(), "lookup 9");
    EXPECT_EQ(m.calls[1], "group 5");
    EXPECT_TRUE(m.rowsChanged);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(m.pendingChange);  // told when the batch ends
    m.batchDepth = 0;
    m.found = {true, 2};
    m.calls.clear();
    m.setRecordedSource(3, "/takes/b.wav", 0, 0, {}, 0);
    EXPECT_EQ(m.primaryQuery->group, 2);
    EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), "group 3"), 0);
    EXPECT_EQ(told, 1);
}

TEST_F(LibraryLaneTest, BrowserModeEndsForAFileItDoesNotList)
{
    editor->libraryBrowserMode = true;
    editor->browserListing = [] { return std::vector<std::string>{"/takes/a.wav"}; };
    int walks = 0;
    editor->browserRunPendingWalk = [&walks] { ++walks; };
    editor->followReferenceFile("/takes/a.wav", 1, 0);
    EXPECT_TRUE(editor->libraryBrowserMode);
    EXPECT_EQ(walks, 0);
    EXPECT_EQ(followed, (std::vector<std::string>{"ranked /takes/a.wav 1", "reveal /takes/a.wav"}));
    editor->followReferenceFile("/takes/b.wav", 2, 0);
    EXPECT_FALSE(editor->libraryBrowserMode);
    EXPECT_EQ(walks, 1);
    EXPECT_EQ(main.calls.back(), "refresh 00");
}

}  // namespace
}  // namespace kv6::test
