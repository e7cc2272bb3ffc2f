// A lane and a parked strip slot trading their kits, and the recognition of an
// unsaved kit made from an audio file.
#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "runtime/AppDataFolder.h"

namespace kv6::state {
namespace {

using test::ApplyRig;
using test::fakeInstrument;

struct SwapRig {
    // Declared before rig, whose hook writes into it through this, so it is built before the hook
    // can run and outlives it.
    std::vector<int> gainRefreshes;
    ApplyRig rig{[this](KitLoadHooks& h) { h.refreshLayerGains = [this](int lane) { gainRefreshes.push_back(lane); }; }};
    bool toKit = true;
    int exchanged = 0;
    // The exchange refers to toKit and exchanged instead of copying them: a test sets toKit
    // afterwards and reads the number of swaps from the rig. Both must therefore be declared above
    // it.
    StripExchange exchange{{}, toKit, exchanged};

    std::size_t retiredCount() const
    {
        // A retired instrument can sit in a lane's own list or in that of a stack's first cell, so
        // both are summed. The tests compare the sum before and after a swap.
        std::size_t n = 0;
        for (const auto& lane : rig.cells->stacks)
            n += lane[0].retired.entries.size();
        for (const auto& cell : rig.cells->lanes)
            n += cell.retired.entries.size();
        return n;
    }
};

core::SlotKitInfo infoNamed(const std::string& name, int samples)
{
    core::SlotKitInfo info;
    info.instrumentName = name;
    info.sampleCount = samples;
    info.status = 0;
    return info;
}

TEST(StripSwap, LaneAndSlotTradePlacesAndBack)
{
    SwapRig r;
    constexpr int lane = 2;
    ZemBuild b;
    b.instrument = fakeInstrument(3);
    b.kitInfo = infoNamed("lane kit", 3);
    ASSERT_TRUE(r.rig.road->applyZemBuild(lane, "/kits/lane.zem", ZemLoadOrigin::System, b, std::nullopt).message.empty());
    const Instrument* laneInst = r.rig.cells->lanes[lane].load();
    ASSERT_NE(laneInst, nullptr);
    r.gainRefreshes.clear();  // the apply's own
    // The number inside does not matter: comparing shared pointers compares addresses, so the
    // checks below follow the object itself.
    auto laneAnalysis = std::make_shared<int>(1);
    r.rig.road->laneKit(lane).analysis = laneAnalysis;

    StripSlot slot;
    slot.instrument = fakeInstrument(5);
    const Instrument* slotInst = slot.instrument.get();
    slot.path = "/kits/slot.zem";
    slot.kitInfo = infoNamed("slot kit", 5);
    auto slotAnalysis = std::make_shared<int>(2);
    slot.analysis = slotAnalysis;
    slot.loadFlag = 1;
    // The pending state, token and load flag that the slot is to carry away. They differ from the
    // slot's own values, whose flag is 1, so a swap that left the slot's state alone would show.
    r.exchange.captured[lane] = ParkedLoadState{1, 42, 0};
    const std::size_t retired = r.retiredCount();

    r.rig.road->swapLaneWithStripSlot(r.exchange, lane, slot);
    const LaneKitRecord& kit = r.rig.road->laneKit(lane);
    EXPECT_EQ(r.rig.cells->lanes[lane].load(), slotInst);
    EXPECT_EQ(kit.path, "/kits/slot.zem");
    EXPECT_TRUE(kit.hasPath);
    EXPECT_EQ(kit.kitInfo.instrumentName, "slot kit");
    EXPECT_EQ(kit.analysis, slotAnalysis);
    EXPECT_EQ(kit.status, 3);  // the slot's load flag is set
    EXPECT_EQ(r.rig.road->laneClaimed[lane], 1);
    EXPECT_EQ(r.rig.road->loadMarks[lane], LaneLoadMark{});  // the lane holds an instrument
    EXPECT_EQ(slot.instrument.get(), laneInst);
    EXPECT_EQ(slot.path, "/kits/lane.zem");
    EXPECT_EQ(slot.kitInfo.instrumentName, "lane kit");
    EXPECT_EQ(slot.analysis, laneAnalysis);
    EXPECT_EQ(slot.loadPending, 1);
    EXPECT_EQ(slot.loadToken, 42u);
    EXPECT_EQ(slot.loadFlag, 0);
    EXPECT_EQ(r.exchanged, 1);
    EXPECT_EQ(r.gainRefreshes, std::vector<int>{lane});

    // The flag captured here comes back in slot.loadFlag, while the lane's status follows the flag
    // the slot had on entry: 0 from the first swap, hence 5 instead of 3.
    r.exchange.captured[lane] = ParkedLoadState{0, 0, 1};
    r.rig.road->swapLaneWithStripSlot(r.exchange, lane, slot);
    EXPECT_EQ(r.rig.cells->lanes[lane].load(), laneInst);
    EXPECT_EQ(kit.path, "/kits/lane.zem");
    EXPECT_EQ(kit.kitInfo.instrumentName, "lane kit");
    EXPECT_EQ(kit.analysis, laneAnalysis);
    EXPECT_EQ(kit.status, 5);  // the returning slot's flag was clear
    EXPECT_EQ(slot.instrument.get(), slotInst);
    EXPECT_EQ(slot.path, "/kits/slot.zem");
    EXPECT_EQ(slot.kitInfo.instrumentName, "slot kit");
    EXPECT_EQ(slot.analysis, slotAnalysis);
    EXPECT_EQ(slot.loadFlag, 1);
    EXPECT_EQ(r.exchanged, 2);
    // Instruments only changed places: nothing was retired.
    EXPECT_EQ(r.retiredCount(), retired);
}

TEST(StripSwap, APendingParkedLoadFollowsItsSlotIntoAnEmptyLane)
{
    struct Case {
        const char* name;
        std::uint8_t pending;
        std::uint64_t token;
        const char* path;
        bool toKit;
        bool marked;
    };
    // A mark needs a pending load, a token other than 0 and a path; the last three rows each drop
    // one of them. The first two differ in direction alone, which is stored in the mark but does
    // not decide whether there is one.
    const Case cases[] = {
        {"pending, to Kit", 1, 9, "/kits/p.zem", true, true},
        {"pending, from Kit", 1, 9, "/kits/p.zem", false, true},
        {"not pending", 0, 9, "/kits/p.zem", true, false},
        {"no token", 1, 0, "/kits/p.zem", true, false},
        {"no path", 1, 9, "", true, false},
    };
    for (const Case& c : cases) {
        SwapRig r;
        constexpr int lane = 4;
        r.toKit = c.toKit;
        r.rig.road->loadState(lane).loadGeneration = 17;
        // An old mark is planted so that the unmarked rows prove the swap clears it; starting from
        // an empty mark, they would pass even if nothing were written.
        r.rig.road->loadMarks[lane] = LaneLoadMark{3, 1, 1, 1, "/old.zem"};
        StripSlot slot;
        slot.path = c.path;
        slot.loadPending = c.pending;
        slot.loadToken = c.token;
        slot.loadFlag = 1;
        r.rig.road->swapLaneWithStripSlot(r.exchange, lane, slot);
        // The token comes from the slot and 17 from the lane's load generation, followed by the
        // direction and the slot's load flag: {9, 17, 1, 1, "/kits/p.zem"} towards Kit, with a 0
        // in third place the other way.
        const LaneLoadMark expect = c.marked ? LaneLoadMark{9, 17, static_cast<std::uint8_t>(c.toKit), 1, c.path}
                                             : LaneLoadMark{};
        EXPECT_EQ(r.rig.road->loadMarks[lane], expect) << c.name;
        EXPECT_EQ(r.rig.road->laneKit(lane).status, 0) << c.name;  // no instrument
        // The path moves in even when no mark is made, and the claim follows the path, so the row
        // that is not pending still claims the lane.
        EXPECT_EQ(r.rig.road->laneKit(lane).hasPath, c.path[0] != '\0') << c.name;
        EXPECT_EQ(r.rig.road->laneClaimed[lane], c.path[0] != '\0' ? 1 : 0) << c.name;
        EXPECT_EQ(r.rig.cells->lanes[lane].load(), nullptr) << c.name;
    }
}

TEST(StripSwap, LaneAboveFiveRetiresTheSlotsInstrument)
{
    SwapRig r;
    ZemBuild b;
    b.instrument = fakeInstrument();
    // Lane 5 gets a kit first, so that a swap for lane 6 which fell back on lane 5 would be caught
    // by the checks at the end.
    ASSERT_TRUE(r.rig.road->applyZemBuild(5, "/kits/five.zem", ZemLoadOrigin::System, b, std::nullopt).message.empty());
    const Instrument* five = r.rig.cells->lanes[5].load();
    r.gainRefreshes.clear();  // the apply's own
    StripSlot slot;
    slot.instrument = fakeInstrument();
    slot.path = "/kits/slot.zem";
    const std::size_t retired = r.retiredCount();
    r.rig.road->swapLaneWithStripSlot(r.exchange, 6, slot);
    EXPECT_EQ(slot.instrument, nullptr);
    EXPECT_TRUE(slot.path.empty());
    EXPECT_EQ(r.retiredCount(), retired + 1);  // through the retire lists, not freed here
    // The swap is counted although no lane took part in it.
    EXPECT_EQ(r.exchanged, 1);
    EXPECT_TRUE(r.gainRefreshes.empty());
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(r.rig.road->loadMarks[static_cast<std::size_t>(lane)], LaneLoadMark{});
    EXPECT_EQ(r.rig.cells->lanes[5].load(), five);
    EXPECT_EQ(r.rig.road->laneKit(5).path, "/kits/five.zem");
}

TEST(UnsavedKitForAudio, NamesTheConvertedKitOfTheAudioFile)
{
    const std::string dir = kv6::test::makeTempDir("audio");
    const std::string audio = dir + "/Take 1.wav";
    const std::string upper = dir + "/Loud.WAV";
    const std::string text = dir + "/notes.txt";
    for (const std::string& p : {audio, upper, text})
        kv6::test::writeFile(p, "RIFF");
    const core::AudioFileCache::TrimSettings trim = core::AudioFileCache::trimSettings();
    const auto entryName = [&](const std::string& path, bool on) {
        const std::string e = core::AudioFileCache::cacheEntryPath(path, on, trim.startDb, trim.endDb);
        // Keeps the name after the last slash. Without a slash find_last_of gives npos, and npos +
        // 1 wraps to 0, so the whole string is kept.
        return e.substr(e.find_last_of('/') + 1);
    };
    const std::string unsaved = appDataFolder().getChildFile("Unsaved").getFullPathName().toStdString();
    const std::string converted = core::AudioFileCache::cacheEntryPath(audio, trim.on, trim.startDb, trim.endDb);
    // An empty path here would turn the cache-entry row below into a second empty-path row, which
    // would pass for the wrong reason.
    ASSERT_FALSE(converted.empty());
    struct Case {
        const char* name;
        std::string audioPath;
        std::string kitPath;
        bool expect;
    };
    // A match takes an existing audio file, a kit at some depth below Unsaved, and the entry name
    // that belongs to the trim setting in force. Flipping trim.on gives the same audio another
    // name, so a kit converted under the other setting is not recognised.
    const Case cases[] = {
        {"converted name in Unsaved", audio, unsaved + "/" + entryName(audio, trim.on), true},
        {"deeper in Unsaved", audio, unsaved + "/0123456789abcdef/" + entryName(audio, trim.on), true},
        {"upper-case extension", upper, unsaved + "/" + entryName(upper, trim.on), true},
        {"the cache entry itself is not in Unsaved", audio, converted, false},
        {"another trim setting", audio, unsaved + "/" + entryName(audio, !trim.on), false},
        {"another kit in Unsaved", audio, unsaved + "/other.zem", false},
        {"same name outside Unsaved", audio, dir + "/" + entryName(audio, trim.on), false},
        {"empty kit path", audio, "", false},
        {"not an audio file", text, unsaved + "/" + entryName(text, trim.on), false},
        {"missing audio file", dir + "/gone.wav", unsaved + "/gone.zem", false},
        {"relative paths", "Take 1.wav", "Unsaved/x.zem", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isUnsavedKitForAudio(c.audioPath, c.kitPath), c.expect) << c.name;
}

}  // namespace
}  // namespace kv6::state
