// The editor's library side over fake views and a real index hub, favourites file
// and kit files in the test's own folder: lane descriptions, the reference kit, the
// feed keys, the tick's library steps, previews, feed sources, favourites and the
// index and store refreshes.
#include "ui/editor/ClockHubEnv.h"
#include "ui/editor/kits/EditorLibrary.h"

#include "audio/LogLines.h"

#include "audio/sources/AudioFileCache.h"
#include "library/core/FileDigests.h"
#include "runtime/DiagLog.h"
#include "runtime/FileOps.h"
#include "runtime/Fnv1a.h"
#include "runtime/Paths.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/library/LaneZems.h"
#include "ui/shell/Pages.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include <sys/stat.h>

namespace kv6::editor {
namespace {

namespace L = kv6::ui::library;

// Tests pass an event prefix such as "D 0x0351"; adding more of its numbers, as in "D 0x0351 4 0",
// narrows the match to one lane's line.
std::vector<std::string> logged(const std::string& part) { return test::logLinesWith(part); }

// The test's own folder (TMPDIR is the test's).
std::string testFolder()
{
    // Nothing here empties the folder. The path is the same on each call, so the kits, wave files
    // and the hub's index and favourites files sit side by side, and their names must not clash.
    const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("editor-library");
    dir.createDirectory();
    return dir.getFullPathName().toStdString();
}

std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = core::pathJoin(testFolder(), name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement; a
    // digest taken from the returned path sees all the bytes.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Stands in for the player. Clips handed over with a key are kept, so playCached answers true for
// that key from then on, which is how a repeated preview can go without a second load.
class FakePreview : public lib::PreviewService {
public:
    std::vector<std::string> plays;
    bool playAnswer = true;
    std::map<std::string, std::vector<float>> kept;
    std::vector<std::tuple<std::size_t, unsigned, unsigned>> buffers;
    int stops = 0;
    float lvl = 1.0f;
    bool play(const std::string& path, int) override
    {
        // Recorded before the answer is given, so a refused kit counts as a play too.
        plays.push_back(path);
        return playAnswer;
    }
    void stopAll() override { ++stops; }
    // The overload without a key records nothing; buffers counts keyed clips only.
    bool playBuffer(const float*, std::size_t, int, int) override { return true; }
    bool playCached(const std::string& key) override { return kept.count(key) != 0; }
    bool playBuffer(const std::string& key, const float* data, std::size_t count, unsigned channels,
                    unsigned rate) override
    {
        // count is in samples over all channels, not in frames: 100 stereo frames arrive as 200.
        // The samples are copied, so the caller's buffer may go away afterwards.
        kept[key].assign(data, data + count);
        buffers.emplace_back(count, channels, rate);
        return true;
    }
    void setLevel(float l) override { lvl = l; }
    float level() const override { return lvl; }
};

// The library's model, its refreshes recorded.
class FakeModel : public L::LibraryViewModel {
public:
    // Only the pointer is captured, so the log vector has to outlive the model.
    explicit FakeModel(std::vector<std::string>* c)
    {
        onRefreshed = [c] { c->push_back("refresh"); };
    }
};

// Answers each lookup with the value in answer, whatever was asked. A test sets it to steer the
// code under test down the path for a found row.
class FakeRanked : public L::RankedPane {
public:
    std::vector<std::string>* calls;
    Lookup answer;
    explicit FakeRanked(std::vector<std::string>* c) : calls(c) {}
    Lookup lookupRow(int lane, const std::string& path, int a, bool, const std::optional<fmt::Hash16>&) override
    {
        // Only the file name is logged, which keeps the expected lists independent of where the
        // temporary folder is.
        calls->push_back("lookup " + std::to_string(lane) + " " + core::pathFileName(path) + " " + std::to_string(a));
        return answer;
    }
    void setQuery(const std::string& path, int a, bool, const std::optional<fmt::Hash16>&, int flag) override
    {
        calls->push_back("query " + core::pathFileName(path) + " " + std::to_string(a) + " " + std::to_string(flag));
    }
};

// The page and the sample browser write to one shared log; the name in front tells them apart, and
// the log's order shows which was called first.
class FakeBrowser : public L::FileBrowserPane {
public:
    std::vector<std::string>* calls;
    std::string name;
    FakeBrowser(std::vector<std::string>* c, std::string n) : calls(c), name(std::move(n)) {}
    void refreshList() override { calls->push_back(name + " refreshList"); }
    void buildPlaces() override { calls->push_back(name + " buildPlaces"); }
    void revealFile(const juce::String& path) override
    {
        calls->push_back(name + " reveal " + core::pathFileName(path.toStdString()));
    }
};

class FakeMap : public L::MapPane {
public:
    std::vector<std::string>* calls;
    std::string name;
    FakeMap(std::vector<std::string>* c, std::string n) : calls(c), name(std::move(n)) {}
    void forgetHover() override { calls->push_back(name + " forgetHover"); }
    void syncCommunityControls() override { calls->push_back(name + " community"); }
    // Left out of the log on purpose of the exact call lists: a call to it changes no expectation.
    void setCommunityButtonShown(bool) override {}
};

class FakeView : public L::LibraryView {
public:
    std::vector<std::string>* calls;
    explicit FakeView(std::vector<std::string>* c) : calls(c) {}
    void refresh() override { calls->push_back("view refresh"); }
    void syncCommunityFromSettings() override {}
};

// The shell's LIBRARY page as the editor links it: not a library view.
class FakePage : public ui::shell::LibraryPage {
public:
    std::vector<std::string>* calls;
    explicit FakePage(std::vector<std::string>* c) : calls(c) {}
    void refresh() override { calls->push_back("libpage refresh"); }
    juce::String pageName() const override { return "map"; }
    bool browserKeyPressed(const juce::KeyPress&) override { return false; }
    void mapRankedStepSelection(int) override {}
    bool isRankedPane(const juce::Component*) const override { return false; }
    bool setImportProgress(const ImportProgress&) override { return false; }
    void browseFolder(const juce::File&, bool) override {}
};

// Replaces a list feed and only logs the rebuild. No rows are computed, so the tests that use it
// see when a feed was rebuilt and in what order, not what it produced.
class FakeFeed : public L::LibrarySessionFeed {
public:
    std::vector<std::string>* calls;
    std::string name;
    FakeFeed(std::vector<std::string>* c, std::string n) : calls(c), name(std::move(n)) {}
    void rebuild(L::LibraryViewModel&) override { calls->push_back(name + " rebuild"); }
};

// The editor's state as the library sees it. The links set in SetUp read these fields at the time
// of each call, so a test simulates a user action by changing a field and then running a step.
struct Lanes {
    std::array<std::optional<std::string>, 6> kit;
    std::array<int, 6> articulations{1, 1, 1, 1, 1, 1};
    // Raising a lane's token while its path stays the same stands for a reload, and makes a cached
    // digest out of date.
    std::array<std::uint64_t, 6> token{};
    // The tests below use 1.0f for "DRUM" and 2.0f for "KIT".
    std::optional<float> mode = 0.0f;  // "LIVE"
    int focus = 0, selected = 0, card = 0, inputLane = 0;
    std::array<std::vector<std::uint8_t>, 6> payload;
};

// Holds the library under test with all its links. SetUp connects only the lane state, clocks and
// settings; wireViews and wireServices add the rest, so a test can leave either out and check what
// happens without views or without a hub.
class EditorLibraryTest : public ::testing::Test {
protected:
    // Declared first because the fakes below take its address: members are built in this order and
    // destroyed in reverse, so the log outlives each of them.
    std::vector<std::string> calls;
    Lanes lanes;
    EditorLibrary lib;
    std::shared_ptr<core::LibraryIndexHub> hub;
    FakeModel pageList{&calls}, sampleList{&calls}, pageMapModel{&calls}, sampleMapModel{&calls};
    FakeRanked ranked{&calls};
    FakeBrowser pageBrowser{&calls, "page"}, sampleBrowser{&calls, "sample"};
    FakeMap pageMap{&calls, "pagemap"}, sampleMap{&calls, "samplemap"};
    FakeView view{&calls};
    L::SessionCaptureSource capture;
    L::FeedCache cache;
    L::LaneMatchBoard board;
    L::LibrarySessionFeed session;
    FakePreview preview;
    juce::PropertySet settings;
    // Two separate clocks. The 64-bit one drives deadlines and waits, the 32-bit one only supplies
    // a number that the preview events log.
    std::uint64_t steady = 0;
    std::uint32_t counter = 1000;
    bool shellShown = true;

    void SetUp() override
    {
        // Clears the log lines of earlier tests, as many checks count lines exactly.
        diag::testhooks::reset();
        // Built here but not linked; until wireServices runs, the library behaves as if there were
        // no library context.
        hub = std::make_shared<core::LibraryIndexHub>(core::pathJoin(testFolder(), "library.kvidx"),
                                                      core::pathJoin(testFolder(), "library.kvfav"), test::clockOnlyHubEnv());
        auto& k = lib.links;
        // The lane links index a std::array with no bounds check, so the library must turn away or
        // clamp a lane outside 0..5 before it calls them. DescribeLane and the feed sources are
        // tested with 6 and -1 for this reason.
        k.hasShell = [this] { return shellShown; };
        k.laneKitPath = [this](int l) { return lanes.kit[static_cast<size_t>(l)]; };
        k.laneArticulations = [this](int l) { return lanes.articulations[static_cast<size_t>(l)]; };
        k.laneKitToken = [this](int l) { return lanes.token[static_cast<size_t>(l)]; };
        k.inputModeRaw = [this] { return lanes.mode; };
        k.focusLane = [this] { return lanes.focus; };
        k.selectedLane = [this] { return lanes.selected; };
        k.laneCardLane = [this] { return lanes.card; };
        k.inputModeLane = [this] { return lanes.inputLane; };
        k.laneSettingsPayload = [this](int l) { return lanes.payload[static_cast<size_t>(l)]; };
        k.steadyMs = [this] { return steady; };
        k.millisecondCounter = [this] { return counter; };
        k.settings = &settings;
        // The view points at the page's own list, ranked pane and browser from the start, but the
        // library does not reach it until wireViews links it.
        view.model = &pageList;
        view.rankedPane = &ranked;
        view.browser = &pageBrowser;
    }
    void wireViews()
    {
        auto& k = lib.links;
        k.libraryView = &view;
        k.pageBrowser = &pageBrowser;
        k.sampleBrowser = &sampleBrowser;
        k.pageMap = &pageMap;
        k.sampleMap = &sampleMap;
        k.pageListModel = &pageList;
        k.sampleListModel = &sampleList;
        k.pageMapModel = &pageMapModel;
        k.sampleMapModel = &sampleMapModel;
        // The library owns the two feeds. They log into calls, which is declared before lib and
        // therefore still exists when they are destroyed.
        lib.pageListFeed = std::make_unique<FakeFeed>(&calls, "pagefeed");
        lib.sampleListFeed = std::make_unique<FakeFeed>(&calls, "samplefeed");
    }
    void wireServices()
    {
        lib.links.hub = hub;
        lib.links.captureSource = &capture;
        lib.links.feedCache = &cache;
        lib.links.board = &board;
        lib.links.sessionFeed = &session;
    }
    // Publishes records (sorted by path) as the hub's snapshot.
    void publish(std::vector<lib::IndexRecord> records, std::uint64_t generation, const std::string& id = "index",
                 std::uint64_t rowsId = 1)
    {
        // The three identities move independently: the generation and rowsId go into the feed key,
        // while a change of the snapshotId text is what the hover test looks at. Tests vary one or
        // more of them to see which refresh follows.
        test::publishIndex(*hub, std::move(records), generation, [&](auto& h) {
            h.snapshotId = id;
            h.rowsId = rowsId;
        });
    }
    static lib::IndexRecord record(const std::string& path, const fmt::Hash16& digest = {})
    {
        lib::IndexRecord r;
        r.path = path;
        // The name is the file name without its extension, so "/lib/a.zem" is listed as "a".
        r.name = core::pathStem(path);
        r.digest = digest;
        return r;
    }
    // value() throws when the file cannot be read, so the file must exist before this is called.
    static fmt::Hash16 digestOf(const std::string& path) { return lib::quickFileDigest(path).value(); }
};

// --- Lane descriptions and the reference kit ---

TEST_F(EditorLibraryTest, DescribeLaneCachesTheDigestAndItsFailureUntilPathOrTokenChange)
{
    const std::string kit = writeFile("a.zem", "kit one");
    lanes.kit[2] = kit;
    lanes.articulations[2] = 40;
    auto d = lib.describeLane(2);
    EXPECT_EQ(d.kitPath, kit);
    ASSERT_TRUE(d.articulationCount.has_value());
    EXPECT_EQ(*d.articulationCount, 16);  // at most 16 are counted
    ASSERT_TRUE(d.digest.has_value());
    EXPECT_EQ(*d.digest, digestOf(kit));

    // A missing kit: no digest, and the failure stays cached after the file appears.
    const std::string missing = core::pathJoin(testFolder(), "later.zem");
    lanes.kit[5] = missing;
    // A count of 0 is reported as no count at all, not as zero articulations.
    lanes.articulations[5] = 0;
    d = lib.describeLane(5);
    EXPECT_FALSE(d.digest.has_value());
    EXPECT_FALSE(d.articulationCount.has_value());
    writeFile("later.zem", "now here");
    EXPECT_FALSE(lib.describeLane(5).digest.has_value());
    lanes.token[5] = 1;  // a new token retries
    EXPECT_TRUE(lib.describeLane(5).digest.has_value());

    // Lanes outside 0..5, and no shell.
    for (int lane : {6, 9, -1, -3}) {
        d = lib.describeLane(lane);
        EXPECT_TRUE(d.kitPath.empty()) << lane;
        // value_or(0) makes a missing count fail here: an out-of-range lane must report exactly
        // one articulation.
        EXPECT_EQ(d.articulationCount.value_or(0), 1) << lane;
        EXPECT_FALSE(d.digest.has_value()) << lane;
    }
    shellShown = false;
    // The new token puts the digest cached by the first call out of date. Without a shell the path
    // is still described, but no new digest comes with it.
    lanes.token[2] = 7;
    d = lib.describeLane(2);
    EXPECT_EQ(d.kitPath, kit);
    EXPECT_FALSE(d.digest.has_value());
}

TEST_F(EditorLibraryTest, RefreshLaneAfterLoadSetsTheReferenceOnceAndIsQuietOnUnchangedTicks)
{
    wireViews();
    const std::string kit = writeFile("snare.zem", "snare");
    lanes.kit[1] = kit;
    lanes.articulations[1] = 3;
    lanes.selected = 1;
    // The filter lists only another path, so the loaded kit would not be in the listing. The
    // refresh is expected to switch the filter off.
    view.listingFilter = true;
    view.listingPaths = [] { return std::vector<std::string>{"/elsewhere.zem"}; };
    // The list shows class 0 while the selected lane is 1; this mismatch is what makes the refresh
    // set familyOverride to 1.
    pageList.currentClass = 0;
    // An empty argument is the timer's tick, which acts only on a change it detects. A path, as
    // used further down, reports a load and does the work even when the kit is the same.
    lib.refreshLaneAfterLoad({});
    // The model shows the lane's family; the list feeds capture the new kit.
    const std::vector<std::string> expected = {"lookup 1 snare.zem 3", "pagefeed rebuild", "samplefeed rebuild",
                                               "refresh", "query snare.zem 3 1", "page reveal snare.zem"};
    // The order counts: the ranked pane is looked up before its query is set, both feeds are
    // rebuilt before the model refreshes, and the browser reveals the file last.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(pageList.familyOverride, 1);
    ASSERT_TRUE(view.currentReference.has_value());
    EXPECT_EQ(view.currentReference->lane, 1);
    EXPECT_EQ(view.currentReference->articulations, 3);
    EXPECT_EQ(view.currentReference->digest, digestOf(kit));
    // On the first refresh the previous reference already equals the current one, yet
    // referenceChanged is true. The flag cannot be worked out afterwards by comparing the two
    // fields.
    EXPECT_EQ(view.previousReference, view.currentReference);
    EXPECT_TRUE(view.referenceChanged);
    EXPECT_FALSE(view.listingFilter);

    // The timer's tick with nothing changed does nothing at all.
    calls.clear();
    lib.refreshLaneAfterLoad({});
    EXPECT_TRUE(calls.empty());
    // A load of the same kit again: the reference is equal, so it did not change.
    lib.refreshLaneAfterLoad(kit);
    EXPECT_FALSE(view.referenceChanged);
    // A found row gives the reference its lane field and keeps the drum group.
    calls.clear();
    // The lookup now finds a row and names 4. The reference's lane goes from 1 to 4, so it counts
    // as changed although the kit and its digest are the same.
    ranked.answer = {true, 4};
    // Cleared so that the check below can show that a found row does not set it again.
    pageList.familyOverride.reset();
    lib.refreshLaneAfterLoad(kit);
    EXPECT_EQ(view.currentReference->lane, 4);
    EXPECT_TRUE(view.referenceChanged);
    EXPECT_FALSE(pageList.familyOverride.has_value());

    // The lane unloaded: the lane reference of that lane is cleared.
    lanes.kit[1].reset();
    // For an emptied lane there is no lookup, query or reveal: the feeds are rebuilt and then
    // onChange runs, once.
    view.onChange = [this] { calls.push_back("changed"); };
    calls.clear();
    lib.refreshLaneAfterLoad({});
    EXPECT_FALSE(view.laneReference.has_value());
    EXPECT_EQ(calls, (std::vector<std::string>{"pagefeed rebuild", "samplefeed rebuild", "changed"}));
}

// The editor links the shell's page, never a library view: a lane's new kit (the timer's
// tick, an automatic load) and a star set outside the page reach the page itself.
TEST_F(EditorLibraryTest, ALanesNewKitAndFavouritesReachTheLibraryPageWithoutALibraryView)
{
    wireViews();
    wireServices();
    FakePage page{&calls};
    lib.links.libraryView = nullptr;
    lib.links.libraryPage = &page;
    const std::string kit = writeFile("page-snare.zem", "snare");
    lanes.selected = 1;
    // Records the starting state, so the calls logged after the clear come from the new kit alone.
    lib.refreshLaneAfterLoad({});  // the first tick: lane 1 without a kit
    calls.clear();
    lanes.kit[1] = kit;
    lib.refreshLaneAfterLoad({});
    // With no library view linked, the ranked pane gets neither lookup nor query. The page is
    // refreshed once, and the reveal still reaches the page's browser through its own link.
    EXPECT_EQ(calls, (std::vector<std::string>{"pagefeed rebuild", "samplefeed rebuild", "libpage refresh",
                                                "page reveal page-snare.zem"}));
    calls.clear();
    lib.refreshLaneAfterLoad({});  // nothing changed
    EXPECT_TRUE(calls.empty());
    // Another lane selected in the hit editor, and its kit unloaded later.
    lanes.selected = 3;
    // Lane 3 has no kit, so the change of selection alone causes the rebuilds and the refresh,
    // with nothing to reveal.
    lib.refreshLaneAfterLoad({});
    EXPECT_EQ(calls, (std::vector<std::string>{"pagefeed rebuild", "samplefeed rebuild", "libpage refresh"}));
    calls.clear();
    lanes.selected = 1;
    lanes.kit[1].reset();
    lib.refreshLaneAfterLoad({});
    EXPECT_EQ(calls, (std::vector<std::string>{"pagefeed rebuild", "samplefeed rebuild", "libpage refresh"}));

    // A star set in the sample pane: the page's lists show it.
    publish({record(kit, digestOf(kit))}, 1);
    calls.clear();
    lib.applyFavourites({juce::File(kit)}, true);
    // Only the presence of the page's refresh matters here; BrowserFavouritesCountAddRemoveAndList
    // checks the full order of the favourites refreshes.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "libpage refresh"), calls.end());
    // Without a shell, nothing.
    shellShown = false;
    calls.clear();
    // Both triggers are present, a new kit on the selected lane and a reported path, and the
    // missing shell still stops the refresh.
    lanes.kit[1] = kit;
    lib.refreshLaneAfterLoad(kit);
    EXPECT_TRUE(calls.empty());
}

// The host note: only the listed hosts, the version text only when it starts with a
// version a host can have.
TEST_F(EditorLibraryTest, TheHostNoteNamesListedHostsAndTheirVersion)
{
    // One host and version pair with the expected outcome; number is -1 where no usable version is
    // expected.
    struct Row {
        const char* host;
        const char* version;
        bool noted;
        const char* text;
        int number;
    };
    // A version is used when it starts with a plausible major number: "7.12/linux-x86_64" gives 7
    // and keeps its whole text. "0.9", "v7" and a number too large for 32 bits drop the version
    // but keep the note. Digits inside the host's own name are not read as a version, and names
    // are matched with their case.
    const Row rows[] = {
        {"Reaper", "7.12/linux-x86_64", true, "Reaper 7.12/linux-x86_64", 7},
        {"Reaper", nullptr, true, "Reaper", -1},
        {"Reaper", "0.9", true, "Reaper", -1},
        {"Reaper", "v7", true, "Reaper", -1},
        {"Reaper", "99999999999", true, "Reaper", -1},
        {"Steinberg Cubase 10.5", "", true, "Steinberg Cubase 10.5", -1},
        {"Steinberg Nuendo", "12", true, "Steinberg Nuendo 12", 12},
        {"Studio One", nullptr, true, "Studio One", -1},
        {"Fender Studio Pro", nullptr, true, "Fender Studio Pro", -1},
        {"Bitwig Studio", "5.1", false, "", -1},
        {"Unknown", "7", false, "", -1},
        {"reaper", "7", false, "", -1},
    };
    for (const Row& r : rows) {
        const auto note = EditorLibrary::hostNote(r.host, r.version);
        // This must stop the test on a mismatch, because the lines below dereference the note.
        ASSERT_EQ(note.has_value(), r.noted) << r.host;
        if (!note)
            continue;
        EXPECT_EQ(note->text, juce::String(r.text)) << r.host;
        EXPECT_EQ(note->version, r.number) << r.host;
    }
}

// --- Feed keys ---

TEST_F(EditorLibraryTest, SyncLibraryFeedKeyAndItsResult)
{
    wireViews();
    wireServices();
    publish({record("/lib/a.zem")}, 9, "index", 0x51);
    capture.generation = {4, 0};
    lib.syncLibraryFeed();
    const auto mix = rt::fnv1a64Mix;
    const std::uint64_t k = L::sessionCaptureKey(capture, 0, 0).key;
    // The key is chained: the capture key for lane 0, then generation 9, then rows id 0x51. Each
    // mix takes the previous result, so the order is part of the key and the library has to use
    // the same one.
    const std::uint64_t key = mix(mix(k, 9), 0x51);
    EXPECT_EQ(lib.feedCacheKey, key);
    EXPECT_EQ(cache.requestKey, key);
    EXPECT_EQ(cache.requestGeneration, 2u);  // the reset for the new snapshot, then the request
    EXPECT_EQ(lib.captureLane, 0);
    // The same tick again asks for nothing.
    lib.syncLibraryFeed();
    EXPECT_EQ(cache.requestGeneration, 2u);

    // The result arrives for another key, then for this key and rows.
    {
        // The result and the key it belongs to are set under one lock, so no reader can pair a
        // result with another request's key. The braces release it before the next sync;
        // std::mutex must not be locked twice by one thread.
        const std::lock_guard<std::mutex> lock(cache.mutex);
        cache.result = std::make_shared<int>(1);
        cache.hasResultKey = true;
        // A result for a different key is a late answer to an older request and must not be shown.
        cache.resultKey = key + 1;
        cache.resultRowsId = 0x51;
    }
    lib.syncLibraryFeed();
    EXPECT_FALSE(lib.feedShown);
    calls.clear();
    {
        const std::lock_guard<std::mutex> lock(cache.mutex);
        cache.resultKey = key;
    }
    lib.syncLibraryFeed();
    EXPECT_TRUE(lib.feedShown);
    // Once the matching result is in, both lists are rebuilt first and the maps' community
    // controls follow.
    EXPECT_EQ(calls, (std::vector<std::string>{"pagefeed rebuild", "samplefeed rebuild", "pagemap community",
                                                "samplemap community"}));

    // Kit mode mixes in the lane card's lane.
    lanes.mode = 2.0f;
    lanes.card = 3;
    lib.syncLibraryFeed();
    // In kit mode the capture key is taken for lane 3 with 1 as its last argument, and the lane is
    // then mixed in once more at the end. Two lanes with equal captures therefore still get
    // different keys.
    const std::uint64_t kk = L::sessionCaptureKey(capture, 3, 1).key;
    EXPECT_EQ(lib.feedCacheKey, mix(mix(mix(kk, 9), 0x51), 3));
    EXPECT_EQ(cache.requestLane, 3);

    // A new identifier text: the maps forget their hover.
    calls.clear();
    // The generation stays 9; only the identifier text and the rows id differ. The result held by
    // the cache now belongs to an old key, so feedShown falls back to false.
    publish({record("/lib/a.zem")}, 9, "other index", 0x52);
    lib.syncLibraryFeed();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pagemap forgetHover"), 1);
    EXPECT_FALSE(lib.feedShown);
}

// The tick's session-feed request and the feed cache's request each keep their own
// key: running both every tick asks each service once.
TEST_F(EditorLibraryTest, SessionFeedAndFeedCacheKeysDoNotFlipEachOther)
{
    wireViews();
    wireServices();
    publish({record("/lib/a.zem")}, 3);
    // Four ticks of 250 ms with nothing changing. If both requests shared one remembered key, each
    // would overwrite the other's and both would ask again on every tick.
    for (int tick = 0; tick < 4; ++tick) {
        steady += 250;
        lib.stepSessionFeed(0);
        lib.syncLibraryFeed();
    }
    EXPECT_EQ(session.requestSerial, 1u);
    // The first tick accounts for both steps: the reset for the new snapshot and the one request.
    EXPECT_EQ(cache.requestGeneration, 2u);
    EXPECT_NE(lib.sessionFeedKey, lib.feedCacheKey);
}

// --- The tick's steps ---

TEST_F(EditorLibraryTest, FavouriteLaneSettingsAreSavedOnceASecondAfterTheFirstChange)
{
    wireServices();
    const std::string kit = writeFile("kick.zem", "kick");
    const fmt::Hash16 id = digestOf(kit);
    lanes.kit[0] = kit;
    lanes.mode = 2.0f;
    lanes.payload[0] = {1, 2, 3};
    // In "KIT" mode the library looks for the lane that holds the kit, finds lane 0, stores its
    // payload and starts to track it.
    lib.setFavourite(id, kit, true);
    ASSERT_TRUE(lib.favouriteTracks[0].tracked);
    const std::string favPath = hub->favouritesFile.getFullPathName().toStdString();
    lanes.payload[0] = {1, 2, 4};
    // The argument is the time in milliseconds. The change reaches the favourites in memory at
    // once, and the file is due one second after it, at 1000.
    lib.stepFavourites(0);
    EXPECT_EQ(hub->favorites.find(id).settings, (std::vector<std::uint8_t>{1, 2, 4}));
    lanes.payload[0] = {1, 2, 5};
    // A second change while the save is pending does not restart the wait: at 999 there is still
    // no file, at 1000 there is.
    lib.stepFavourites(500);
    EXPECT_FALSE(juce::File(favPath).exists());
    lib.stepFavourites(999);
    EXPECT_FALSE(juce::File(favPath).exists());
    lib.stepFavourites(1000);
    EXPECT_TRUE(juce::File(favPath).exists());
    EXPECT_FALSE(lib.favouritesDirty);
    // The favourite removed elsewhere: tracking ends, nothing is re-created.
    hub->favorites.set(id, {});
    lanes.payload[0] = {9};
    lib.stepFavourites(2000);
    EXPECT_FALSE(lib.favouriteTracks[0].tracked);
    EXPECT_FALSE(hub->favorites.find(id).favorite);
    // Another kit on the lane also ends it.
    lib.setFavourite(id, kit, true);
    lanes.kit[0] = "/other.zem";
    lib.stepFavourites(3000);
    EXPECT_FALSE(lib.favouriteTracks[0].tracked);
}

// Time is moved by hand through steady. While a folder is being scanned a new index generation is
// accepted only every ten seconds, which keeps the feed from being rebuilt for each batch of a
// long scan.
TEST_F(EditorLibraryTest, SessionFeedAcceptsABusyIndexEveryTenSecondsAndPostsLaneMatches)
{
    wireViews();
    wireServices();
    publish({record("/lib/a.zem")}, 1);
    lib.stepSessionFeed(0);
    EXPECT_EQ(lib.acceptedIndexGeneration, 1u);
    {
        const std::lock_guard<std::mutex> lock(hub->core->mutex);
        // A non-empty scanning folder marks the index as busy.
        hub->core->scanningFolder = "/lib";
    }
    publish({record("/lib/a.zem")}, 2);
    // Generation 1 was accepted at time 0, so 9999 is one millisecond short of the ten seconds and
    // 10000 is the first time that passes.
    steady = 9999;
    lib.stepSessionFeed(0);
    EXPECT_EQ(lib.acceptedIndexGeneration, 1u);
    steady = 10000;
    lib.stepSessionFeed(0);
    EXPECT_EQ(lib.acceptedIndexGeneration, 2u);
    publish({record("/lib/a.zem")}, 3);
    {
        const std::lock_guard<std::mutex> lock(hub->core->mutex);
        hub->core->scanningFolder.clear();
    }
    // Only one millisecond after the last acceptance, which shows that an idle index does not
    // wait.
    steady = 10001;
    lib.stepSessionFeed(0);  // idle: at once
    EXPECT_EQ(lib.acceptedIndexGeneration, 3u);

    // Lanes with a kit or hits get a job; the others an empty result, once.
    for (auto& r : board.requests)
        r = {};
    // The board's counter and the library's remembered copies are cleared together with the
    // requests. If only one side went back to zero, the step would compare new results with old
    // counts.
    board.resultGeneration = 0;
    lib.boardResultGeneration = 0;
    lib.laneResultGenerations = {};
    lanes.kit[4] = "/lib/a.zem";
    diag::testhooks::reset();
    lib.stepSessionFeed(0);
    for (int lane = 0; lane < 6; ++lane) {
        const auto& r = board.requests[static_cast<size_t>(lane)];
        EXPECT_TRUE(r.hasKey) << lane;
        // Lane 4 is the only one with a kit, so it alone waits for a job. The other five get their
        // empty result directly and are finished.
        EXPECT_EQ(r.job.has_value(), lane == 4) << lane;
        EXPECT_EQ(r.result != nullptr, lane != 4) << lane;
    }
    // One increment and one log line for each of the five empty lanes; lane 4 adds to neither
    // until its job is answered.
    EXPECT_EQ(board.resultGeneration, 5u);
    EXPECT_EQ(logged("D 0x0351").size(), 5u);
    const auto jobKey = board.requests[4].key;
    lib.stepSessionFeed(0);
    // With the same kit and the same index the key stays as it was, so no lane is posted or logged
    // a second time.
    EXPECT_EQ(board.requests[4].key, jobKey);
    EXPECT_EQ(logged("D 0x0351").size(), 5u);
    // The worker's answer for lane 4 names the best row.
    {
        // Plays the worker's part: the result is set and both counters, the lane's and the
        // board's, are raised under the board's lock, so the step finds them in agreement.
        const std::lock_guard<std::mutex> lock(board.mutex);
        auto result = std::make_shared<lib::Psr6>();
        // The path is that of the published record, whose name "a" is what the log line shows
        // after the bar.
        result->entries.push_back({"/lib/a.zem", 1, 0.5, 80, -1});
        board.requests[4].result = result;
        ++board.requests[4].resultGeneration;
        ++board.resultGeneration;
    }
    lib.stepSessionFeed(0);
    const auto lines = logged("D 0x0351 4 0");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 1 0 | a"), std::string::npos) << lines[0];
}

// --- Previews ---

std::string writeWav(const std::string& name, int frames, int channels)
{
    const juce::File file(core::pathJoin(testFolder(), name));
    // A juce::FileOutputStream on an existing file writes at its end, so a file left from before
    // has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream. Its destructor at the end of this function completes the file,
    // so the wave file is whole by the time the caller uses the path.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, static_cast<unsigned>(channels), 16, {}, 0));
    juce::AudioBuffer<float> buffer(channels, frames);
    // A different constant per channel lets the test tell from the first two samples whether the
    // clip is interleaved in the right order.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, c == 0 ? 0.25f : -0.5f);
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file.getFullPathName().toStdString();
}

TEST_F(EditorLibraryTest, PreviewRowsOfAudioFilesAndKits)
{
    lib.links.preview = &preview;
    int loads = 0;
    // Wraps the real loader and only adds a count, so the files are really decoded and a clip
    // played from the kept ones shows up as a load that did not happen.
    lib.links.loadPreviewSource = [&loads](const std::string& path, const std::string& key) {
        ++loads;
        return loadAudioPreviewSource(path, key);
    };
    std::vector<std::pair<juce::String, juce::String>> boxes;
    lib.links.showWarning = [&boxes](const juce::String& t, const juce::String& x) { boxes.emplace_back(t, x); };
    L::ZemEntry row;
    row.path = writeWav("Hit.WAV", 100, 2);  // upper case: still audio
    lib.onPreviewRow(row, 0);
    lib.onPreviewRow(row, 0);
    EXPECT_EQ(loads, 1);  // the second preview plays the kept clip
    ASSERT_EQ(preview.buffers.size(), 1u);
    // 100 frames of 2 channels make 200 samples; the channel count and the rate come from the
    // file.
    EXPECT_EQ(preview.buffers[0], std::make_tuple(std::size_t{200}, 2u, 48000u));
    const auto& clip = preview.kept.begin()->second;
    EXPECT_FLOAT_EQ(clip[0], 0.25f);
    EXPECT_FLOAT_EQ(clip[1], -0.5f);  // interleaved, left then right
    // Audio files go to the player as decoded buffers; the path-based play is used for kits.
    EXPECT_TRUE(preview.plays.empty());

    // An audio file that cannot be decoded: event 0x0706 only.
    row.path = writeFile("broken.wav", "not audio");
    lib.onPreviewRow(row, 0);
    EXPECT_EQ(logged("D 0x0706 0 | broken.wav").size(), 1u);
    EXPECT_TRUE(boxes.empty());

    // A kit the player refuses: one box and 0x0707 with 0 first.
    row.path = "/kits/Protected.zem";
    preview.playAnswer = false;
    // A distinctive counter value, to be found again in the event: refused (0), lane 3, counter
    // 4321.
    counter = 4321;
    lib.onPreviewRow(row, 3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Preview unavailable");
    EXPECT_EQ(boxes[0].second, "This zem could not be previewed. A protected zem needs an included preview clip.");
    EXPECT_EQ(logged("D 0x0707 0 3 4321 | Protected.zem").size(), 1u);
    preview.playAnswer = true;
    // An accepted kit logs the same event with 1 in front and opens no further box.
    lib.onPreviewRow(row, 1);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(logged("D 0x0707 1 1 4321").size(), 1u);

    // An empty path or an unavailable row: nothing, no event.
    diag::testhooks::reset();
    const auto plays = preview.plays.size();
    row.path.clear();
    lib.onPreviewRow(row, 0);
    row.path = "/kits/x.zem";
    // The path is valid this time, so the flag alone has to stop the preview.
    row.unavailable = true;
    lib.onPreviewRow(row, 0);
    EXPECT_EQ(preview.plays.size(), plays);
    EXPECT_TRUE(logged("D 0x070").empty());

    // The settings and content hooks.
    EXPECT_FALSE(lib.autoPreview());
    settings.setValue("ui.library.autoPreview", true);
    EXPECT_TRUE(lib.autoPreview());
    const std::string a = writeFile("same1.bin", "same bytes");
    const std::string b = writeFile("same2.bin", "same bytes");
    EXPECT_TRUE(EditorLibrary::sameContent(a, b));
    // A file that cannot be read has no digest to compare, and the answer is "not the same".
    EXPECT_FALSE(EditorLibrary::sameContent(a, "/no/such/file"));
}

// Builds a source with one silent sample and one default row, which plays the whole sample. The
// data takes frames times channels times bytes per sample, so 10,000,000 stereo frames of 24 bits
// need 60,000,000 bytes.
PreviewSource memorySource(std::uint64_t frames, std::uint16_t channels, std::uint16_t bits)
{
    fmt::MemorySampleSource::Sample s;
    s.frames = frames;
    s.channels = channels;
    s.bits = bits;
    s.rate = 44100;
    s.pcm.assign(frames * channels * (bits / 8u), 0);
    std::vector<fmt::MemorySampleSource::Sample> list;
    list.push_back(std::move(s));
    PreviewSource src;
    src.samples = std::make_shared<fmt::MemorySampleSource>(std::move(list));
    src.rows.push_back({});
    return src;
}

TEST_F(EditorLibraryTest, PreviewDecodeLimitsAndBadSources)
{
    // 2 channels of 3 bytes, 10,000,000 frames: 12,582,912 / 6 frames.
    PreviewSource big = memorySource(10'000'000, 2, 24);
    auto decoded = decodePreviewClip(big);
    ASSERT_TRUE(decoded.clip.has_value()) << decoded.error;
    // The limit is in source bytes and cut to whole frames: 12,582,912 / 6 = 2,097,152 frames,
    // which with 2 channels give 4,194,304 samples.
    EXPECT_EQ(decoded.clip->samples.size(), 2u * 2'097'152u);
    // Releases the large buffer before the next one is allocated.
    big = {};

    // 12 MiB + 1 frame of 1 byte mono: cut at 12 MiB; one frame less is taken whole.
    PreviewSource edge = memorySource(12'582'913, 1, 8);
    EXPECT_EQ(decodePreviewClip(edge).clip->samples.size(), 12'582'912u);
    // The end is exclusive, so from start 0 an end of 12,582,911 gives exactly that many frames
    // and stays under the limit.
    edge.rows[0].end = 12'582'911;
    EXPECT_EQ(decodePreviewClip(edge).clip->samples.size(), 12'582'911u);
    edge = {};

    PreviewSource src = memorySource(100, 1, 16);
    // The last two values are the start and end frame. Row 0 has both flags set and is passed over
    // for row 1, which gives 35 - 30 = 5 samples; once all rows are flagged, row 0 gives 20 - 10 =
    // 10.
    src.rows[0] = {0, true, true, 10, 20};
    src.rows.push_back({0, true, false, 30, 35});
    EXPECT_EQ(decodePreviewClip(src).clip->samples.size(), 5u);  // the first row without both flags
    src.rows[1].flagB = true;
    EXPECT_EQ(decodePreviewClip(src).clip->samples.size(), 10u);  // every row flagged: row 0
    // Start and end are both 10: an empty range is an error, not an empty clip.
    src.rows[0].end = 10;
    EXPECT_EQ(decodePreviewClip(src).error, "invalid sample playback bounds");
    // One past the allowed end. The sample has 100 frames, so 100 is the highest end accepted, as
    // the case after this shows.
    src.rows[0].end = 101;
    EXPECT_EQ(decodePreviewClip(src).error, "invalid sample playback bounds");
    src.rows[0].end = 100;
    EXPECT_TRUE(decodePreviewClip(src).clip.has_value());
    // A source without rows has its own error text, apart from the bounds error.
    src.rows.clear();
    EXPECT_EQ(decodePreviewClip(src).error, "zem has no such sample");
    // Without channels a frame has no bytes, so the byte limit could not be turned into a number
    // of frames; it is reported as a bounds error.
    PreviewSource silent = memorySource(100, 0, 16);
    EXPECT_EQ(decodePreviewClip(silent).error, "invalid sample playback bounds");
    EXPECT_FALSE(loadAudioPreviewSource("/x.wav", "").ok());
}

// All four models get the same hooks, and the load link records what each passes on. The "fav"
// mark comes from the model's own favourites filter or, for the sample map, from the favourites
// view of the sample browser.
TEST_F(EditorLibraryTest, RowLoadsAndModelHooks)
{
    wireViews();
    lib.links.preview = &preview;
    std::vector<std::string> loads;
    lib.links.loadListRow = [&loads](int lane, const L::ZemEntry& row, bool fav) {
        loads.push_back(std::to_string(lane) + " " + row.path + (fav ? " fav" : ""));
    };
    for (auto* m : {&pageList, &sampleList, &pageMapModel, &sampleMapModel})
        lib.installModelHooks(*m);
    L::ZemEntry row;
    row.path = "/kits/k.zem";
    pageList.favouritesOnly = true;
    pageList.loadRow(1, row);
    sampleList.loadRow(2, row);
    sampleBrowser.favoritesView = true;
    pageList.partner = &sampleList;
    sampleMapModel.loadRow(5, row);
    // Cleared straight away: sampleList is declared after pageList and so is destroyed first, and
    // the pointer must not outlast it.
    pageList.partner = nullptr;
    EXPECT_EQ(loads, (std::vector<std::string>{"1 /kits/k.zem fav", "2 /kits/k.zem", "5 /kits/k.zem fav"}));
    ASSERT_TRUE(pageList.loadedRef.has_value());
    EXPECT_EQ(pageList.loadedRef->path, "/kits/k.zem");
    // The class is the lane of the last load, 5, in place of the lanes 1 and 2 loaded before it;
    // both lists end up with the same reference.
    EXPECT_EQ(pageList.loadedRef->drumClass, 5);
    EXPECT_EQ(sampleList.loadedRef, pageList.loadedRef);
    pageList.stopPreviews();
    EXPECT_EQ(preview.stops, 1);
    // Installing the hooks leaves previewRow unset on the sample list.
    EXPECT_FALSE(static_cast<bool>(sampleList.previewRow));
    // Set after the hooks were installed, so the hook has to read the link when it is called and
    // not keep a copy from installation.
    lib.links.transportPlaying = [] { return true; };
    const auto t = pageList.previewTransport();
    EXPECT_EQ(t.valid, 1);
    EXPECT_EQ(t.standalone, 0);
    EXPECT_EQ(t.transportPlaying, 1);
}

// --- Feed sources ---

TEST_F(EditorLibraryTest, FeedSourcesBeforeAnIndexAndForOddLanes)
{
    lanes.kit[2] = "/kits/hat.zem";
    lanes.articulations[2] = 3;
    // This one object is used before and after the hub is linked. Its functions read the links on
    // each call, so they pick up the hub and the published index without being built again.
    auto list = lib.feedSources(true, true);
    EXPECT_EQ(list.snapshot().records, nullptr);  // no library context yet
    EXPECT_EQ(list.snapshot().generation, 0u);
    lib.links.hub = hub;
    EXPECT_EQ(list.snapshot().generation, 0u);  // none published
    publish({record("/lib/a.zem")}, 4);
    EXPECT_EQ(list.snapshot().generation, 4u);
    for (int lane : {6, -1}) {
        EXPECT_EQ(list.lanePath(lane), "") << lane;
        EXPECT_EQ(list.laneArticulations(lane), 1u) << lane;
        EXPECT_EQ(list.laneScores(lane), nullptr) << lane;
    }
    EXPECT_EQ(list.lanePath(0), "");
    EXPECT_EQ(list.lanePath(2), "/kits/hat.zem");
    // The lane's articulation is its selection ("art.sel", 1..16), not its count.
    EXPECT_EQ(list.laneArticulations(2), 1u);
    int selected = 3;
    lib.links.laneArticulationSelect = [&selected](int) { return selected; };
    EXPECT_EQ(list.laneArticulations(2), 3u);
    // The selection is clamped to 1..16: 0 becomes 1, 17 becomes 16, and 16 stays.
    for (const auto& [sel, want] : {std::pair{0, 1u}, {17, 16u}, {16, 16u}}) {
        selected = sel;
        EXPECT_EQ(list.laneArticulations(2), want) << sel;
    }
    EXPECT_EQ(list.laneArticulations(6), 1u);
    // An id that was never stored gives a default entry instead of an error.
    const auto none = list.favourite(fmt::Hash16{1});
    EXPECT_FALSE(none.favorite);
    EXPECT_TRUE(none.settings.empty());
    EXPECT_TRUE(list.favouriteIds()->empty());
    EXPECT_TRUE(static_cast<bool>(list.communityEntries));
    EXPECT_TRUE(list.communityEntries(0).empty());
    // The second argument decides whether community entries are offered at all; callers have to
    // test the function before they call it.
    EXPECT_FALSE(static_cast<bool>(lib.feedSources(true, false).communityEntries));
    // The variant for the maps has no lane path, and its snapshot holds no records even though
    // generation 4 is published.
    const auto map = lib.feedSources(false, false);
    EXPECT_FALSE(static_cast<bool>(map.lanePath));
    EXPECT_EQ(map.snapshot().records, nullptr);
}

// The first count after the index is loaded goes out as 0x0703, later ones as 0x0701 and only when
// the number differs from the last one reported.
TEST_F(EditorLibraryTest, FeedRowCountIsReportedOnceTheIndexIsLoadedAndOnChanges)
{
    lib.links.hub = hub;
    pageList.rows[1].resize(3);
    lib.logFeedRows(pageList);
    lib.logFeedRows(pageList);
    // Rows exist already, but while the index is not loaded their number is provisional and stays
    // unreported.
    EXPECT_TRUE(logged("D 0x070").empty());
    hub->core->indexLoaded = true;
    lib.logFeedRows(pageList);
    EXPECT_EQ(logged("D 0x0703 3").size(), 1u);
    lib.logFeedRows(pageList);
    EXPECT_TRUE(logged("D 0x0701").empty());
    pageList.rows[1].resize(5);
    lib.logFeedRows(pageList);
    EXPECT_EQ(logged("D 0x0701 5").size(), 1u);
}

// --- Favourites ---

// --- Kit files the kit editor wrote ---

std::vector<std::string> reindexQueue(core::LibraryIndexHub& hub)
{
    // The copy to return is made before the lock is released, so the caller can compare it without
    // holding the mutex.
    const std::lock_guard<std::mutex> lock(hub.core->mutex);
    return hub.core->reindexQueue;
}

TEST_F(EditorLibraryTest, AWrittenKitInTheAudioCacheIsKeptAndEveryWrittenKitIsReindexed)
{
    wireServices();
    // This local hides the fixture's feed cache of the same name for the rest of the test.
    const std::string cache = core::AudioFileCache::cacheFolder();
    // Removes what an earlier run may have left, since the first case needs the folder to be
    // absent.
    juce::File(cache).deleteRecursively();
    // No cache folder yet: nothing is created, the kit is still indexed again.
    const std::string outside = writeFile("Edited.zem", "kit");
    lib.kitFileWritten(outside);
    EXPECT_FALSE(juce::File(cache).exists());
    EXPECT_FALSE(juce::File(outside + ".keep").exists());

    ASSERT_TRUE(juce::File(cache).createDirectory());
    const std::string converted = core::pathJoin(cache, "Snare Top-1f2e.zem");
    std::ofstream(converted, std::ios::binary) << "converted";
    const std::string deeper = core::pathJoin(cache, "sub/Deep-77.zem");
    ASSERT_TRUE(juce::File(deeper).getParentDirectory().createDirectory());
    std::ofstream(deeper, std::ios::binary) << "deeper";
    lib.kitFileWritten(converted);
    lib.kitFileWritten(deeper);
    lib.kitFileWritten(outside);
    // The marker's name is the kit's full path with ".keep" added, and it is empty: its existence
    // is all it says.
    EXPECT_TRUE(juce::File(converted + ".keep").existsAsFile());
    EXPECT_EQ(juce::File(converted + ".keep").getSize(), 0);
    EXPECT_FALSE(juce::File(deeper + ".keep").exists());  // only kits directly in the cache
    EXPECT_FALSE(juce::File(outside + ".keep").exists());
    // The outside kit was reported twice and is queued once, at its first place. The kit in the
    // subfolder gets no marker but is indexed again like the others.
    EXPECT_EQ(reindexQueue(*hub), (std::vector<std::string>{outside, converted, deeper}));

    // A marker that exists is left as it is; the kit itself is never touched.
    std::ofstream(converted + ".keep", std::ios::binary) << "older marker";
    lib.kitFileWritten(converted);
    EXPECT_EQ(test::readFile(converted + ".keep"), "older marker");
    EXPECT_EQ(test::readFile(converted), "converted");

    // Without a hub the marker still lands.
    lib.links.hub = nullptr;
    // The marker is removed first, so that finding it again proves it was written without a hub.
    std::remove((converted + ".keep").c_str());
    lib.kitFileWritten(converted);
    EXPECT_TRUE(juce::File(converted + ".keep").existsAsFile());
}

TEST_F(EditorLibraryTest, AMarkerThatCannotBeWrittenNotesTheErrorAndLosesNothing)
{
    // Root ignores the permission bits set below, so the write would succeed and the test would
    // prove nothing.
    KV6_SKIP_IF_ROOT();
    wireServices();
    const std::string cache = core::AudioFileCache::cacheFolder();
    juce::File(cache).deleteRecursively();
    ASSERT_TRUE(juce::File(cache).createDirectory());
    const std::string converted = core::pathJoin(cache, "Kick-9a.zem");
    std::ofstream(converted, std::ios::binary) << "converted";
    // Read and enter, but no write: the kit can still be read, while creating a new file beside it
    // fails with EACCES.
    ASSERT_EQ(::chmod(cache.c_str(), 0555), 0);
    // Cleared so that the error number read afterwards can only come from this call.
    core::clearIoFailureRecord();
    lib.kitFileWritten(converted);
    // Taken before the mode is restored, and the checks wait until after it, so the folder is
    // writable again for whatever deletes it next.
    const int noted = core::ioFailureRecord().errorNumber;
    ::chmod(cache.c_str(), 0755);
    EXPECT_EQ(noted, EACCES);
    EXPECT_FALSE(juce::File(converted + ".keep").exists());
    EXPECT_EQ(test::readFile(converted), "converted");
    // The failed marker does not hold back the reindex.
    EXPECT_EQ(reindexQueue(*hub), (std::vector<std::string>{converted}));
}

TEST_F(EditorLibraryTest, BrowserFavouritesCountAddRemoveAndList)
{
    wireViews();
    wireServices();
    const std::string one = writeFile("one.zem", "one");
    const std::string two = writeFile("two.zem", "two");
    const std::string three = writeFile("three.zem", "three");
    publish({record(one, digestOf(one)), record(two, digestOf(two))}, 1);
    // The browser asks through this hook how many of its files are favourites. The menu offers
    // "Remove" only when that equals the number of files: 1 of 2 still says "Add".
    pageBrowser.countFavorites = [this](const auto& f) { return lib.countFavourites(f); };
    const std::vector<juce::File> both{juce::File(one), juce::File(two)};
    lib.applyFavourites({juce::File(one)}, true);
    EXPECT_EQ(lib.countFavourites(both), 1);
    EXPECT_EQ(pageBrowser.favoritesItemText(both), "Add to favorites");
    lib.applyFavourites({juce::File(two), juce::File(three)}, true);
    EXPECT_EQ(pageBrowser.favoritesItemText(both), "Remove from favorites");
    EXPECT_EQ(lib.countFavourites({juce::File(three)}), 0);  // not in the index
    // The third file was passed in as well, but the list, like the count, covers indexed files
    // only.
    EXPECT_EQ(lib.listFavourites().size(), 2u);
    {
        const std::lock_guard<std::mutex> lock(hub->core->mutex);
        EXPECT_EQ(hub->core->reindexQueue.size(), 3u);
    }
    // Adding a favourite again rewrites no entry but still asks for a reindex and saves.
    const auto ids = hub->favorites.ids();
    lib.applyFavourites({juce::File(one)}, true);
    EXPECT_EQ(hub->favorites.ids(), ids);  // the cached list survived: nothing was set
    EXPECT_TRUE(hub->favouritesFile.existsAsFile());
    // The refreshes, in order.
    calls.clear();
    // Even an empty list of files runs the whole chain of refreshes, which lets the test see them
    // without any other effect.
    lib.applyFavourites({}, false);
    EXPECT_EQ(calls, (std::vector<std::string>{"page refreshList", "pagefeed rebuild", "sample refreshList",
                                                "samplefeed rebuild", "pagemap community", "samplemap community",
                                                "view refresh"}));
    // Removing a file whose content changed since indexing clears both ids.
    const fmt::Hash16 indexed = digestOf(two);
    writeFile("two.zem", "two, edited");
    const fmt::Hash16 fresh = digestOf(two);
    // Gives the new content an entry too. The removal then has to find both: the old id through
    // the index record for the path, the new one from the file as it is now.
    hub->favorites.set(fresh, {true, {}});
    lib.applyFavourites({juce::File(two)}, false);
    EXPECT_FALSE(hub->favorites.find(indexed).favorite);
    EXPECT_FALSE(hub->favorites.find(fresh).favorite);
    EXPECT_EQ(lib.listFavourites().size(), 1u);
    // No library context: nothing.
    lib.links.hub = nullptr;
    EXPECT_EQ(lib.countFavourites(both), 0);
    EXPECT_TRUE(lib.listFavourites().empty());
}

TEST_F(EditorLibraryTest, FavouritePayloadComesFromTheLaneHoldingTheKit)
{
    wireServices();
    const std::string kit = writeFile("tom.zem", "tom");
    const fmt::Hash16 id = digestOf(kit);
    // The kit is on lane 2 while lane 0 is selected, so the payload shows which lane the input
    // mode led to.
    lanes.kit[2] = kit;
    lanes.payload[2] = {1, 22};
    lanes.selected = 0;
    // "KIT": the first lane with the kit.
    lanes.mode = 2.0f;
    lib.setFavourite(id, kit, true);
    EXPECT_EQ(hub->favorites.find(id).settings, (std::vector<std::uint8_t>{1, 22}));
    EXPECT_TRUE(lib.favouriteTracks[2].tracked);
    // "DRUM" with input lane 0: no lane, the earlier payload stays.
    lanes.mode = 1.0f;
    lanes.inputLane = 0;
    // Lane 2 now has other settings. Were it still used as the source, the stored payload would
    // become {1, 33} and not stay {1, 22}.
    lanes.payload[2] = {1, 33};
    lib.setFavourite(id, kit, true);
    EXPECT_EQ(hub->favorites.find(id).settings, (std::vector<std::uint8_t>{1, 22}));
    EXPECT_FALSE(lib.favouriteTracks[2].tracked);  // its record was cleared by the rewrite
    // The ranked list's toggle: lane 9 counts as lane 5; rows past the end do nothing.
    FakeModel model(&calls);
    L::ZemEntry row;
    row.path = kit;
    // The row's flag is the state to apply, not the one to flip: false here leads to the favourite
    // being removed.
    row.isFavourite = false;
    model.rows[5].push_back(row);
    // Row 1 is one past the single row, so the call must return before it reads the row; -1 is the
    // same case at the other end.
    lib.onFavouriteToggled(model, 9, 1);
    EXPECT_TRUE(hub->favorites.find(id).favorite);
    lib.onFavouriteToggled(model, 9, -1);
    EXPECT_TRUE(hub->favorites.find(id).favorite);
    lib.onFavouriteToggled(model, 9, 0);
    EXPECT_FALSE(hub->favorites.find(id).favorite);
}

// --- Index and store refreshes ---

TEST_F(EditorLibraryTest, IndexChangeRefreshesLocationsOnlyWhenTheyChanged)
{
    wireViews();
    wireServices();
    // Each browser knows the other, and the checks below expect both to get the same locations and
    // library root.
    pageBrowser.partner = &sampleBrowser;
    sampleBrowser.partner = &pageBrowser;
    // The trailing slash is deliberate: "/lib/b/" has to match the record "/lib/b", while "/lib/a"
    // has no record and counts as available.
    std::vector<std::string> folders{"/lib/a", "/lib/b/"};
    lib.links.libraryFolders = [&folders] { return folders; };
    {
        auto& h = *hub->core->handoff;
        const std::lock_guard<std::mutex> lock(h.mutex);
        h.locations = {"/lib/b", "/lib/b"};
        // Both records are for "/lib/b", first 1 and then 0, so that folder ends up unavailable.
        h.locationStates = {1, 0};  // the later record decides
    }
    lib.onIndexChanged({});
    ASSERT_EQ(pageBrowser.locations.size(), 2u);
    EXPECT_TRUE(pageBrowser.locations[0].available);
    EXPECT_FALSE(pageBrowser.locations[1].available);
    EXPECT_EQ(sampleBrowser.locations, pageBrowser.locations);
    EXPECT_EQ(pageBrowser.libraryRoot, "/lib/a");
    EXPECT_EQ(sampleBrowser.libraryRoot, "/lib/a");
    calls.clear();
    lib.onIndexChanged({});
    // With unchanged folders the places are not built again; the feeds and the page's file list
    // are refreshed all the same.
    EXPECT_EQ(calls, (std::vector<std::string>{"pagefeed rebuild", "samplefeed rebuild", "page refreshList"}));
    // Without folders the locations are emptied and the root goes back to an empty string; no old
    // folder is kept.
    folders.clear();
    lib.onIndexChanged({});
    EXPECT_TRUE(pageBrowser.locations.empty());
    EXPECT_TRUE(sampleBrowser.locations.empty());
    EXPECT_EQ(pageBrowser.libraryRoot, "");
}

// Counts the refreshes, which must happen once for each call of onStoreCatalogue, whatever else
// that call does.
class FakeStorePage : public ui::shell::StorePage {
public:
    int refreshes = 0;
    void refreshFromModel() override { ++refreshes; }
    void repaintBanner() override {}
};

TEST_F(EditorLibraryTest, StoreCatalogueAvailabilityAndTheOneShotPreviewCheck)
{
    wireViews();
    FakeStorePage page;
    bool available = true;
    std::uint64_t blocks = 7;
    std::vector<juce::String> notices;
    lib.links.storeCatalogueAvailable = [&available] { return available; };
    lib.links.storePage = [&page] { return &page; };
    lib.links.previewProcessedBlocks = [&blocks] { return blocks; };
    lib.links.setStoreNotice = [&notices](const juce::String& t) { notices.push_back(t); };
    lib.onStoreCatalogue();
    EXPECT_TRUE(lib.storeAvailableCopy);
    calls.clear();
    lib.onStoreCatalogue();  // the feed and the view follow
    // Only the page's feed is rebuilt here; the sample feed is not touched.
    EXPECT_EQ(calls, (std::vector<std::string>{"pagefeed rebuild", "view refresh"}));
    // A check whose deadline has not come stays pending; at the deadline with no
    // new blocks the notice shows once.
    // Armed by an audition just before a 32-bit counter would wrap: the deadline lies
    // past the wrap and is neither missed nor reached early.
    steady = 4294967000u;
    lib.armStorePreviewCheck();
    EXPECT_EQ(lib.storePreviewCheck.blocks, 7u);
    // The wait is 600 ms: 4294967000 + 600 = 4294967600, which is above the 32-bit maximum of
    // 4294967295.
    EXPECT_EQ(lib.storePreviewCheck.deadline, 4294967600u);
    steady = 4294967100u;
    lib.armStorePreviewCheck();  // a second audition restarts the watch
    // One millisecond before the second deadline, 4294967100 + 600 = 4294967700. The first one has
    // passed by now and must no longer count.
    steady = 4294967699u;
    lib.onStoreCatalogue();
    EXPECT_EQ(lib.storePreviewCheck.deadline, 4294967700u);
    EXPECT_TRUE(notices.empty());
    steady = 4294967700u;
    lib.onStoreCatalogue();
    // A deadline of 0 means that no check is pending, which is why the next call shows no second
    // notice.
    EXPECT_EQ(lib.storePreviewCheck.deadline, 0u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith("No audio is reaching the host"));
    EXPECT_EQ(logged("D 0x0722").size(), 1u);
    lib.onStoreCatalogue();
    EXPECT_EQ(notices.size(), 1u);
    // Blocks were processed since the preview started: cleared without a notice.
    lib.armStorePreviewCheck();
    blocks = 8;
    // Reaches the new deadline exactly. The counter has gone from 7 to 8 since the check was
    // armed, so sound is flowing and the check ends quietly.
    steady += 600;
    lib.onStoreCatalogue();
    EXPECT_EQ(lib.storePreviewCheck.deadline, 0u);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(page.refreshes, 6);
}

// Index records with empty paths, 300-character names, NaN descriptors, a duplicate
// path and 100,000 rows: lists for both ends of the lanes, clamped lanes, no crash.
TEST_F(EditorLibraryTest, LaneListsOverAHostileIndex)
{
    std::vector<lib::IndexRecord> records(100000);
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& r = records[i];
        // Record 0 has the empty path, record 1 has "/lib/0.zem" to itself, and from there on 2
        // and 3 share "/lib/1.zem", and so forth.
        r.path = i == 0 ? std::string() : "/lib/" + std::to_string(i / 2) + ".zem";  // pairs share a path
        r.name = i % 7 == 0 ? std::string(300, 'n') : "kit " + std::to_string(i);
        r.drumType = static_cast<lib::DrumType>(i % 6);
        r.hasDescriptor = i % 3 != 0;
        // Some records claim a descriptor that is all NaN, for example number 5, since 5 is not a
        // multiple of 3; others, such as number 3, have numbers but are marked as having none.
        r.descriptor.fill(i % 5 == 0 ? std::nan("") : 0.1 * static_cast<double>(i % 11));
    }
    // The index keeps its records sorted by path, so the list has to get them that way.
    std::sort(records.begin(), records.end(), [](auto& a, auto& b) { return a.path < b.path; });
    L::LaneZemQuery query;
    query.snapshot.records = std::make_shared<std::vector<lib::IndexRecord>>(std::move(records));
    // With a valid reference descriptor the rows are really scored, which brings the NaN values
    // into the arithmetic.
    query.descriptorValid = true;
    query.descriptor.fill(0.2);
    // 0 and 5 are the ends of the valid range; 9 and -3 lie outside it and must still give a list.
    for (int lane : {0, 5, 9, -3}) {
        const auto list = L::logic::collectLaneZems(query, lane);
        EXPECT_FALSE(list.empty()) << lane;
        for (const auto& row : list) {
            EXPECT_GE(row.matchPercent, -1);
            EXPECT_LE(row.matchPercent, 100);
            // A NaN carried over from a descriptor would show up here; each row needs a finite
            // place on the map.
            EXPECT_TRUE(std::isfinite(row.mapPos.x) && std::isfinite(row.mapPos.y));
        }
    }
}

}  // namespace
}  // namespace kv6::editor
