// A saved state block restored into a real processor: refused blocks change
// nothing, a whole block brings back parameters, kits, IR choices, stacks and
// the map (moved to the session's rate), a missing kit leaves the other lanes
// restored, and the restore's events come in their order.
#include "processor/ProcessorFixture.h"
#include "audio/LogLines.h"
#include "state/kitload/KitApplySupport.h"
#include "analysis/map/session/MapSession.h"
#include "processor/block/BlockEntry.h"
#include "audio/ir/ReverbState.h"
#include "audio/params/ParamTable.h"
#include "runtime/AppDataFolder.h"
#include "runtime/Checksums.h"
#include "state/MapBlob.h"
#include "state/SameState.h"
#include "state/StateBlock.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ModeGroups.h"
#include "state/kitload/ZemLoads.h"
#include "processor/state/RestoreState.h"
#include "state/restore/CurveDecode.h"
#include "support/TestEnv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace kv6::state {
namespace {

using ProcessorRestore = kv6::test::ProcessorFixture;

struct Event {
    std::uint16_t code = 0;
    std::vector<std::int64_t> values;
    std::string text;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e)
{
    os << std::hex << "0x" << e.code << std::dec;
    for (auto v : e.values)
        os << " " << v;
    return os << " | " << e.text;
}

void recordEvents(Kolvaren6AudioProcessor& p, std::vector<Event>& out)
{
    p.restoreRoom().log = [&out](std::uint16_t code, const diag::EventValues& v, const std::string& text) {
        Event e{code, {}, text};
        for (std::uint64_t i = 0; i < v.count; ++i)
            e.values.push_back(v.values[i].integer);
        out.push_back(e);
    };
}

// The events without the strip and stack seeding a restore of a block without
// them adds.
std::vector<Event> withoutSeeding(const std::vector<Event>& events)
{
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.code != restoreevent::stripsSeeded && e.code != restoreevent::stacksSeeded)
            out.push_back(e);
    return out;
}

// Restores the block and waits until `kits` kit loads have landed; returns the
// restore's events without the strip seeding (a failure is recorded when the
// restore refuses or the kits do not land).
std::vector<Event> restoreAndLand(Kolvaren6AudioProcessor& p, const Bytes& block, int kits)
{
    std::vector<Event> events;
    recordEvents(p, events);
    int landed = 0;
    p.restoreRoom().kitLoaded = [&landed](int, const ZemLaneRef&) { ++landed; };
    EXPECT_EQ(p.restoreState(block.data(), static_cast<int>(block.size())), 0);
    EXPECT_TRUE(test::pumpUntil([&] { return landed == kits; }));
    p.restoreRoom().kitLoaded = nullptr;
    p.restoreRoom().log = nullptr;
    return withoutSeeding(events);
}

std::vector<float> rawValues(Kolvaren6AudioProcessor& p)
{
    std::vector<float> out;
    for (const params::ParamSpec& row : params::paramTable()) {
        const std::atomic<float>* v = Access::params(p).parameters.getRawParameterValue(row.id);
        out.push_back(v != nullptr ? v->load() : NAN);
    }
    return out;
}

// Every row at a value other than its default: its maximum, or its minimum
// when the default is the maximum.
std::vector<ParamValue> nonDefaultParams()
{
    std::vector<ParamValue> out;
    for (const params::ParamSpec& row : params::paramTable())
        out.push_back({row.id, row.defaultValue != row.maxValue ? row.maxValue : row.minValue});
    return out;
}

void setParam(PluginStateModel& m, const std::string& id, float value)
{
    for (ParamValue& p : m.params)
        if (p.id == id)
            p.value = value;
}

Bytes blockOf(const PluginStateModel& m)
{
    Bytes out;
    writeStateBlock(out, m);
    return out;
}

map::MapHit hitAt(std::int64_t frame)
{
    map::MapHit h;
    h.frame = frame;
    h.level = 0.5f;
    return h;
}

Bytes mapChunkAt(std::int32_t rate, std::int64_t frame)
{
    MapBlobRecord main;
    main.map.rate = rate;
    main.map.lanes[0].hits = {hitAt(frame)};
    main.map.lanes[3].hits = {hitAt(frame / 2), hitAt(frame * 2)};
    MapBlobRecord second;
    second.map.rate = rate;
    MapSpanLists spans;
    spans[0] = {{0, frame * 3, map::SpanTag::Settled, 2}};
    Bytes out;
    writeMapChunk(out, main, spans, MapAuxRecord{}, &second, nullptr);
    return out;
}

TEST_F(ProcessorRestore, RefusedBlocksChangeNothingAndAreKeptAsTheLastResult)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto model = makeStateRecord();
    model->params = nonDefaultParams();
    const Bytes good = blockOf(*model);
    const std::size_t firstChunk = 16;
    const auto cut = [](Bytes b, std::size_t n) { b.resize(n); return b; };
    // A cut block whose header length was lowered to match, as a hostile writer would.
    const auto cutAndRehead = [&](std::size_t n) {
        Bytes b = cut(good, n);
        const std::uint64_t p = n - 16;
        std::memcpy(b.data() + 8, &p, 8);
        return b;
    };
    const auto flip = [&](std::size_t at, std::uint8_t bit) { Bytes b = good; b[at] ^= bit; return b; };
    struct Case {
        const char* name;
        Bytes block;
        std::uint8_t code;
        std::string message;
    };
    const Case cases[] = {
        {"header", cut(good, 12), 1, "state shorter than its header"},
        {"mid-chunk", cut(good, firstChunk + 40), 4, "payload length exceeds the block"},
        {"mid-CRC", cut(good, good.size() - 2), 4, "payload length exceeds the block"},
        {"mid-chunk, length lowered", cutAndRehead(firstChunk + 40), 4, "PRM6: length exceeds the payload"},
        {"mid-frame, length lowered", cutAndRehead(firstChunk + 20), 6, "trailing bytes shorter than a chunk header"},
        {"flipped magic", flip(0, 0x20), 2, "not a KV6S state block"},
        {"newer version", flip(4, 0x07), 3, "KV6S version 4"},
        {"flipped payload bit", flip(firstChunk + 28 + 9, 0x10), 5, "PRM6: crc32c mismatch"},
        {"flipped CRC bit", flip(good.size() - 1, 0x80), 5, "STAK: crc32c mismatch"},
    };
    auto fresh = make();
    const std::vector<float> defaults = rawValues(*fresh);
    const PluginStateModel& freshModel = *fresh->restoreRoom().current;
    for (const Case& c : cases) {
        auto p = make();
        std::vector<Event> events;
        recordEvents(*p, events);
        EXPECT_EQ(p->restoreState(c.block.data(), static_cast<int>(c.block.size())), c.code) << c.name;
        const StateReadResult& last = p->restoreRoom().lastRestore;
        EXPECT_EQ(last.ok, 0) << c.name;
        EXPECT_EQ(last.code, c.code) << c.name;
        EXPECT_EQ(last.text, c.message) << c.name;
        EXPECT_EQ(events, (std::vector<Event>{{restoreevent::refused, {c.code}, c.message}})) << c.name;
        EXPECT_EQ(rawValues(*p), defaults) << c.name;
        EXPECT_TRUE(sameState(*p->restoreRoom().current, freshModel)) << c.name;
        EXPECT_EQ(p->restoreRoom().stateGeneration.load(), 0u) << c.name;
    }
    // The unchanged block restores: every row takes its saved value.
    auto p = make();
    ASSERT_EQ(p->restoreState(good.data(), static_cast<int>(good.size())), 0);
    const std::vector<float> restored = rawValues(*p);
    for (std::size_t i = 0; i < restored.size(); ++i)
        EXPECT_EQ(restored[i], model->params[i].value) << model->params[i].id;
    EXPECT_EQ(p->restoreRoom().lastRestore.ok, 1);
}

// The block a save would write (filled here by hand, through the state writer)
// brings back kits in several lanes, stacks, IR choices, the note map and a map
// with hits; the restored model matches what was saved.
TEST_F(ProcessorRestore, AWholeBlockComesBackIntoAFreshProcessor)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("restorekits");
    auto model = makeStateRecord();
    model->params = nonDefaultParams();
    setParam(*model, "input.mode", 2.0f);  // Kit mode: every lane plays its kit
    const std::array<int, 3> kitLanes{0, 2, 5};
    model->modeZems.present = 1;
    for (int lane : kitLanes) {
        model->zemLanes[static_cast<std::size_t>(lane)] = {1, test::writeFixtureKit(dir, "lane" + std::to_string(lane) + ".zem", 2), 0};
        model->modeZems.kitPaths[static_cast<std::size_t>(lane)] = model->zemLanes[static_cast<std::size_t>(lane)].path;
    }
    model->stacks.stackLanes[1][0].used = 1;
    model->stacks.stackLanes[1][0].path = test::writeFixtureKit(dir, "stack.zem", 2);
    model->stacks.stackLanes[1][0].level = 70;
    model->irSlots[2] = {3, "/ir/room.wav"};
    model->noteMap.laneNotes[0].note = 35;
    model->synth.synthLanes[4].freq = 90.0f;
    model->mapChunk = mapChunkAt(44100, 44100);
    model->ilan = {1, 1, 3, 0, {}};
    // A saved strip, stack and articulation records of the parked family: the
    // restore seeds none over them.
    model->modeStrips.present = 1;
    model->modeStrips.singleStrip.present = 1;
    model->modeStrips.singleStrip.values = {{"dyn.hi", 90.0f}};
    model->modeStacks.present = 1;
    model->modeStacks.singleStack.present = 1;
    model->modeStacks.singleStack.entries[0].used = 1;
    model->modeStacks.singleStack.entries[0].path = "/k/parked.zem";
    for (ModeArticulation& a : model->modeStacks.singleArticulation)
        a.present = 1;
    const Bytes block = blockOf(*model);

    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    int landed = 0;
    p->restoreRoom().kitLoaded = [&landed](int, const ZemLaneRef&) { ++landed; };
    ASSERT_EQ(p->restoreState(block.data(), static_cast<int>(block.size())), 0);
    kit::LaneStackRoom& stacks = Access::laneStacks(*p);
    ASSERT_TRUE(test::pumpUntil([&] { return landed == 3 && stacks.loadsInFlight(1) == 0; }));

    EXPECT_EQ(stacks.stacks[1][0].present, 1);
    EXPECT_EQ(stacks.stacks[1][0].path, model->stacks.stackLanes[1][0].path);
    EXPECT_EQ(stacks.stacks[1][0].data.level, 70);
    EXPECT_EQ(stacks.stacks[1][1].present, 0);
    KitLoadRoad& road = *Access::engine(*p).kitLoads;
    for (int lane = 0; lane < 6; ++lane) {
        const bool has = lane == 0 || lane == 2 || lane == 5;
        EXPECT_EQ(road.laneKit(lane).hasPath, has) << lane;
        if (has) {
            EXPECT_EQ(road.laneKit(lane).path, model->zemLanes[static_cast<std::size_t>(lane)].path);
        }
        EXPECT_EQ(p->restoreRoom().laneStatus[static_cast<std::size_t>(lane)], has ? 2 : 0) << lane;
    }
    const std::vector<float> restored = rawValues(*p);
    for (std::size_t i = 0; i < restored.size(); ++i)
        EXPECT_EQ(restored[i], model->params[i].value) << model->params[i].id;
    EXPECT_EQ(Access::services(*p).reverbSlots.lanes[2].irIndex, 3);
    EXPECT_EQ(Access::services(*p).reverbSlots.lanes[2].irPath, "/ir/room.wav");
    EXPECT_EQ(Access::preparation(*p).inputMode.inputLane, 3);

    // The map, at the session's own rate (not prepared: as saved).
    const map::MapSession& session = Access::services(*p).trackMap;
    ASSERT_EQ(session.mapStates[0].lanes[3].hits.size(), 2u);
    EXPECT_EQ(session.mapStates[0].lanes[0].hits.at(0).frame, 44100);
    EXPECT_TRUE(p->restoreRoom().mapRestored);

    // The current model is the saved one without the groups only a restore reads.
    auto expected = makeStateRecord();
    copyStateRecord(*expected, *model);
    expected->params.clear();
    expected->mapChunk.clear();
    for (int lane = 0; lane < 6; ++lane)
        expected->editPanel.lanes[static_cast<std::size_t>(lane)].roomMixMode = resolveRoomMixMode(*model, lane);
    const std::lock_guard<std::mutex> lock(p->restoreRoom().modelMutex);
    EXPECT_TRUE(sameState(*p->restoreRoom().current, *expected));
}

TEST_F(ProcessorRestore, CaptureThenRestoreGivesTheSameState)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("roundtrip");
    auto model = makeStateRecord();
    model->params = nonDefaultParams();
    setParam(*model, "input.mode", 2.0f);
    model->zemLanes[0] = {1, test::writeFixtureKit(dir, "kick.zem", 2), 0};
    model->zemLanes[3] = {1, test::writeFixtureKit(dir, "toms.zem", 2), 0};
    model->stacks.stackLanes[3][0].used = 1;
    model->stacks.stackLanes[3][0].path = test::writeFixtureKit(dir, "stack.zem", 2);
    model->irSlots[1] = {2, "/ir/plate.wav"};
    model->mapChunk = mapChunkAt(44100, 44100);
    const Bytes seed = blockOf(*model);

    // The first processor takes the state and saves it once its kits settled.
    auto first = make(juce::AudioProcessor::wrapperType_VST3);
    int landed = 0;
    first->restoreRoom().kitLoaded = [&landed](int, const ZemLaneRef&) { ++landed; };
    ASSERT_EQ(first->restoreState(seed.data(), static_cast<int>(seed.size())), 0);
    ASSERT_TRUE(test::pumpUntil([&] { return landed == 2 && Access::laneStacks(*first).loadsInFlight(3) == 0; }));
    juce::MemoryBlock saved;
    first->getStateInformation(saved);

    // A fresh processor restores those bytes through the host entry.
    auto second = make(juce::AudioProcessor::wrapperType_VST3);
    landed = 0;
    second->restoreRoom().kitLoaded = [&landed](int, const ZemLaneRef&) { ++landed; };
    second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_TRUE(test::pumpUntil([&] { return landed == 2 && Access::laneStacks(*second).loadsInFlight(3) == 0; }));
    EXPECT_EQ(rawValues(*second), rawValues(*first));
    juce::MemoryBlock again;
    second->getStateInformation(again);
    auto a = makeStateRecord();
    auto b = makeStateRecord();
    StateReadResult ra, rb;
    readStateBlock(ra, static_cast<const std::uint8_t*>(saved.getData()), saved.getSize(), *a);
    readStateBlock(rb, static_cast<const std::uint8_t*>(again.getData()), again.getSize(), *b);
    ASSERT_EQ(ra.ok, 1) << ra.text;
    ASSERT_EQ(rb.ok, 1) << rb.text;
    EXPECT_TRUE(sameState(*a, *b));
    EXPECT_EQ(again, saved);
}

// Opening a session in an AAX host: setState from the host's thread (parked, restored on the
// message thread), then activation, again and again, while the message thread runs the
// parked restores, the poll and the kit road's answers. Every path takes the processor's
// locks in one order, so none waits on another for good: the host's calls all return within
// the time limit, and the last block given is the state that stays.
TEST_F(ProcessorRestore, ActivationAndParkedRestoresNeverWaitOnEachOther)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("restorerace");
    std::array<Bytes, 2> blocks;
    std::array<std::vector<ParamValue>, 2> values;
    for (int b = 0; b < 2; ++b) {
        auto model = makeStateRecord();
        model->params = nonDefaultParams();
        if (b == 1)
            for (ParamValue& v : model->params)
                v.value = params::paramTable()[static_cast<std::size_t>(params::findRow(v.id))].defaultValue;
        setParam(*model, "input.mode", 2.0f);  // Kit mode: every lane keeps its kit
        model->zemLanes[0] = {1, test::writeFixtureKit(dir, "kick" + std::to_string(b) + ".zem", 2), 0};
        model->zemLanes[3] = {1, test::writeFixtureKit(dir, "toms" + std::to_string(b) + ".zem", 2), 0};
        model->mapChunk = mapChunkAt(44100, 22050 * (b + 1));
        values[static_cast<std::size_t>(b)] = model->params;
        blocks[static_cast<std::size_t>(b)] = blockOf(*model);
    }

    auto p = make(juce::AudioProcessor::wrapperType_AAX);
    p->prepareToPlay(48000.0, 256);
    constexpr int kRounds = 40;
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < kRounds; ++i) {
            const Bytes& block = blocks[static_cast<std::size_t>(i % 2)];
            p->setStateInformation(block.data(), static_cast<int>(block.size()));
            if (i % 4 == 3)
                p->releaseResources();
            p->prepareToPlay(i % 2 == 0 ? 44100.0 : 48000.0, 256);
            // A block now and then, as the host's audio thread would between the calls.
            juce::AudioBuffer<float> audio(14, 256);
            audio.clear();
            juce::MidiBuffer midi;
            const juce::ScopedLock callback(p->getCallbackLock());
            p->processBlock(audio, midi);
        }
        done = true;
    });
    // The message thread itself may be the one stuck (in a parked restore), so a watchdog
    // of its own ends the program when the rounds do not finish in time.
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchMutex);
        if (!watchWake.wait_for(lock, std::chrono::seconds(150), [&] { return finished; })) {
            // The host's thread waits on a lock the message thread holds (or the other way
            // round): nothing can end it, so the program ends here with the failure.
            ADD_FAILURE() << "the host's calls did not return: a lock-order deadlock";
            std::fflush(stdout);
            std::_Exit(1);
        }
    });
    const bool returned = test::pumpUntil([&] { return done.load(); }, 120000);
    {
        const std::lock_guard<std::mutex> lock(watchMutex);
        finished = true;
    }
    watchWake.notify_one();
    watchdog.join();
    if (!returned) {
        ADD_FAILURE() << "the host's calls did not return: a lock-order deadlock";
        std::fflush(stdout);
        std::_Exit(1);
    }
    host.join();
    // The last block parked is restored, its kits land, and nothing is left waiting.
    ASSERT_TRUE(test::pumpUntil([&] {
        return !p->isRenderGateOpen() && Access::engine(*p).kitLoads->laneKit(0).hasPath &&
               Access::engine(*p).kitLoads->laneKit(0).path.find("kick1.zem") != std::string::npos;
    }));
    const std::vector<ParamValue>& last = values[(kRounds - 1) % 2];
    const std::vector<float> now = rawValues(*p);
    for (std::size_t i = 0; i < now.size(); ++i)
        EXPECT_NEAR(now[i], last[i].value, 1e-4f * (1.0f + std::fabs(last[i].value))) << last[i].id;
    EXPECT_TRUE(kv6::test::eventLines(0x0106).empty());
    p->releaseResources();
}

TEST_F(ProcessorRestore, AMapSavedAt44100MovesExactlyToTheSessionRate)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    for (const double rate : {48000.0, 96000.0}) {
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        p->prepareToPlay(rate, 256);
        auto model = makeStateRecord();
        model->mapChunk = mapChunkAt(44100, 44100);
        const Bytes block = blockOf(*model);
        ASSERT_EQ(p->restoreState(block.data(), static_cast<int>(block.size())), 0);
        const map::MapSession& session = Access::services(*p).trackMap;
        EXPECT_EQ(session.mapStates[0].rate, static_cast<std::int32_t>(rate));
        EXPECT_EQ(session.mapStates[0].lanes[0].hits.at(0).frame, static_cast<std::int64_t>(rate));
        EXPECT_EQ(session.mapStates[0].lanes[3].hits.at(0).frame, static_cast<std::int64_t>(rate) / 2);
        EXPECT_EQ(session.mapStates[0].lanes[3].hits.at(1).frame, static_cast<std::int64_t>(rate) * 2);
        p->releaseResources();
    }
}

TEST_F(ProcessorRestore, AMissingKitFailsItsLaneOnlyAndKeepsItsPath)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("restoremissing");
    auto model = makeStateRecord();
    model->params = {{"input.mode", 2.0f}};
    model->zemLanes[0] = {1, dir + "/missing.zem", 0};
    model->zemLanes[1] = {1, test::writeFixtureKit(dir, "snare.zem", 2), 0};
    const Bytes block = blockOf(*model);

    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    std::vector<Event> events = restoreAndLand(*p, block, 2);
    ASSERT_FALSE(HasFailure());

    KitLoadRoad& road = *Access::engine(*p).kitLoads;
    EXPECT_EQ(road.laneKit(1).path, model->zemLanes[1].path);
    EXPECT_FALSE(road.laneKit(0).hasPath);
    EXPECT_EQ(p->restoreRoom().laneStatus[0], 3);
    EXPECT_EQ(p->restoreRoom().laneStatus[1], 2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, restoreevent::kitLoadFailed);
    EXPECT_EQ(events[0].values.at(0), 0);
    EXPECT_EQ(events[0].text, "missing.zem");
    const std::lock_guard<std::mutex> lock(p->restoreRoom().modelMutex);
    EXPECT_EQ(p->restoreRoom().current->zemLanes[0].path, dir + "/missing.zem");
    EXPECT_EQ(p->restoreRoom().current->zemLanes[0].loaded, 1);
}

PluginStateModel savedModel(Kolvaren6AudioProcessor& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    PluginStateModel out;
    initStateRecord(out);
    StateReadResult read;
    readStateBlock(read, static_cast<const std::uint8_t*>(saved.getData()), saved.getSize(), out);
    EXPECT_EQ(read.ok, 1) << read.text;
    return out;
}

const Instrument* laneInstrument(Kolvaren6AudioProcessor& p, int lane)
{
    return Access::engine(p).kitSite->instruments.lanes[static_cast<std::size_t>(lane)].load();
}

// A lane whose kit cannot be loaded stops playing the kit it had before, and
// the next save still names the kit the project wants; a later restore that
// gives the lane no kit lets that go too.
TEST_F(ProcessorRestore, ALaneWhoseKitFailsLetsGoOfItsOldKitAndTheSaveStillNamesIt)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("restorekeep");
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    auto first = makeStateRecord();
    first->params = {{"input.mode", 2.0f}};
    first->zemLanes[0] = {1, test::writeFixtureKit(dir, "old.zem", 2), 0};
    restoreAndLand(*p, blockOf(*first), 1);
    ASSERT_NE(laneInstrument(*p, 0), nullptr);

    auto second = makeStateRecord();
    second->params = {{"input.mode", 2.0f}};
    second->zemLanes[0] = {1, dir + "/gone.zem", 0};
    const std::vector<Event> events = restoreAndLand(*p, blockOf(*second), 1);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(laneInstrument(*p, 0), nullptr);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, restoreevent::kitLoadFailed);
    EXPECT_EQ(events[1], (Event{restoreevent::laneUnloaded, {0, 1, 1}, "old.zem"}));
    EXPECT_EQ(savedModel(*p).zemLanes[0], (ZemLaneRef{1, dir + "/gone.zem", 0}));

    auto none = makeStateRecord();
    none->params = {{"input.mode", 2.0f}};
    ASSERT_EQ(p->restoreState(blockOf(*none).data(), static_cast<int>(blockOf(*none).size())), 0);
    EXPECT_EQ(savedModel(*p).zemLanes[0], ZemLaneRef{});
}

// The kit editor's unsaved snapshot of a lane is shown in place of the lane's
// kit, which the lane's record and the next save keep naming; a snapshot that
// does not load gives way to the lane's own kit.
TEST_F(ProcessorRestore, AnUnsavedSnapshotIsShownInPlaceOfItsKit)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("restoreunsaved");
    const juce::File unsavedDir = appDataFolder().getChildFile("Unsaved");
    ASSERT_TRUE(unsavedDir.createDirectory());
    const std::string source = test::writeFixtureKit(dir, "source.zem", 2);
    const std::string good = test::writeFixtureKit(unsavedDir.getFullPathName().toStdString(), "snap.zem", 3);
    const std::string broken = unsavedDir.getChildFile("broken.zem").getFullPathName().toStdString();
    std::ofstream(broken) << "not a kit";
    for (const bool loads : {true, false}) {
        const std::string snapshot = loads ? good : broken;
        auto model = makeStateRecord();
        model->params = {{"input.mode", 2.0f}};
        model->zemLanes[1] = {1, source, 0};
        model->unsaved.present = 1;
        model->unsaved.editorLane = 1;
        model->unsaved.editorSnapshot = snapshot;
        model->unsaved.editorSource = source;
        model->unsaved.stamp = 77;
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        const std::vector<Event> events = restoreAndLand(*p, blockOf(*model), 1);
        ASSERT_FALSE(HasFailure());
        const LaneKitRecord& kit = Access::engine(*p).kitLoads->laneKit(1);
        ASSERT_NE(laneInstrument(*p, 1), nullptr) << loads;
        EXPECT_EQ(kit::instrumentSourcePath(*laneInstrument(*p, 1)), loads ? good : source);
        const Event shown{restoreevent::unsavedLoaded, {1, 77}, "snap.zem"};
        EXPECT_EQ(std::find(events.begin(), events.end(), shown) != events.end(), loads);
        EXPECT_EQ(kit.previewPath, loads ? good : std::string());
        EXPECT_EQ(kit.hasPath, !loads);
        EXPECT_EQ(savedModel(*p).zemLanes[1], (ZemLaneRef{1, source, 0})) << loads;
    }
}

// Seeding fills only the parked family's stacks and articulation records the
// block did not bring, from the lanes' live values.
TEST_F(ProcessorRestore, ModeStacksAreSeededOnlyWhereMissing)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto model = makeStateRecord();
    model->params = {{"input.mode", 1.0f}, {"snare.art.sel", 3.0f}};
    model->stacks.stackLanes[1][0].used = 1;
    model->stacks.stackLanes[1][0].path = "/nowhere/stack.zem";
    model->modeStacks.present = 1;
    for (const std::size_t lane : {0u, 3u}) {
        model->modeStacks.kitStacks[lane].present = 1;
        model->modeStacks.kitStacks[lane].entries[0].used = 1;
        model->modeStacks.kitStacks[lane].entries[0].path = "/k/kept.zem";
    }
    model->modeStacks.kitArticulation[4].present = 1;
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    std::vector<Event> events;
    recordEvents(*p, events);
    ASSERT_EQ(p->restoreState(blockOf(*model).data(), static_cast<int>(blockOf(*model).size())), 0);
    ASSERT_FALSE(events.empty());
    const auto seeded = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.code == restoreevent::stacksSeeded; });
    ASSERT_NE(seeded, events.end());
    EXPECT_EQ(seeded->values, (std::vector<std::int64_t>{4, 5, 0, 1}));

    const std::lock_guard<std::mutex> lock(p->restoreRoom().modelMutex);
    const ModeStackSet& set = p->restoreRoom().current->modeStacks;
    for (const std::size_t lane : {0u, 3u})
        EXPECT_EQ(set.kitStacks[lane], model->modeStacks.kitStacks[lane]) << lane;
    for (const std::size_t lane : {1u, 2u, 4u, 5u})
        EXPECT_EQ(set.kitStacks[lane].present, 1) << lane;
    // Lane 1's stack as the lane holds it; the articulation record with its selection.
    EXPECT_EQ(set.kitStacks[1].entries[0].path, "/nowhere/stack.zem");
    EXPECT_EQ(set.kitArticulation[4], model->modeStacks.kitArticulation[4]);
    const std::vector<StripValue>& snare = set.kitArticulation[1].values;
    EXPECT_NE(std::find(snare.begin(), snare.end(), StripValue{"art.sel", 3.0f}), snare.end());
    EXPECT_EQ(set.singleStack.present, 0);
}

// The family that does not play is saved as the kit road holds it: a restore
// parks what the block saved for it, a switch of family parks the lanes, and
// the next save names both.
TEST_F(ProcessorRestore, TheParkedFamilyIsSavedAsTheKitRoadHoldsIt)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("restorefamily");
    auto model = makeStateRecord();
    model->params = {{"input.mode", 1.0f}};
    model->ilan = {1, 1, 2, 0, {}};
    model->modeZems.present = 1;
    model->modeZems.kitPaths[4] = "/k/parked-kick.zem";
    model->modeZems.singleLane = 2;
    model->modeStacks.present = 1;
    model->modeStacks.kitStacks[4].present = 1;
    model->modeStacks.kitStacks[4].entries[0].used = 1;
    model->modeStacks.kitStacks[4].entries[0].path = "/k/parked-layer.zem";
    model->modeStacks.kitStacks[4].phaseRows = {{0, 0x1234, 1}};
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    ASSERT_EQ(p->restoreState(blockOf(*model).data(), static_cast<int>(blockOf(*model).size())), 0);
    KitLoadRoad& road = *Access::engine(*p).kitLoads;
    EXPECT_EQ(road.kitStripPaths[4], "/k/parked-kick.zem");
    const kit::LaneStackState& parked = Access::laneStacks(*p).kitParked[4];
    ASSERT_EQ(parked.present, 1);
    EXPECT_EQ(parked.entries[0].path, "/k/parked-layer.zem");
    ASSERT_EQ(parked.toggleBits.size(), 1u);
    EXPECT_EQ(parked.toggleBits[0].identity, 0x1234u);
    PluginStateModel saved = savedModel(*p);
    EXPECT_EQ(saved.modeZems.kitPaths, model->modeZems.kitPaths);
    EXPECT_EQ(saved.modeZems.singleLane, 2);
    EXPECT_EQ(saved.modeStacks.kitStacks[4], model->modeStacks.kitStacks[4]);

    // Into Kit mode and back to Drum: the lanes' Kit kits are parked and saved.
    auto kitMode = makeStateRecord();
    kitMode->params = {{"input.mode", 2.0f}};
    kitMode->zemLanes[0] = {1, test::writeFixtureKit(dir, "kick.zem", 2), 0};
    restoreAndLand(*p, blockOf(*kitMode), 1);
    ASSERT_FALSE(HasFailure());
    Access::preparation(*p).pollInputMode();
    EXPECT_EQ(savedModel(*p).modeZems.kitPaths[0], kitMode->zemLanes[0].path);
    setParameter(*p, "input.mode", 1.0f);
    Access::preparation(*p).pollInputMode();
    saved = savedModel(*p);
    EXPECT_EQ(saved.modeZems.kitPaths[0], kitMode->zemLanes[0].path);
    EXPECT_EQ(saved.modeZems.singleLane, Access::preparation(*p).inputMode.inputLane);
}

// A lane whose kit file is gone is rebuilt from its dropped audio files when
// every one of them still exists.
TEST_F(ProcessorRestore, AFailedKitWithItsDroppedFilesStartsTheRepair)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("restoredrop");
    std::vector<std::string> sources;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        sources.push_back(dir + "/" + name);
        std::ofstream(sources.back()) << "not audio";
    }
    for (const bool allThere : {true, false}) {
        auto model = makeStateRecord();
        model->params = {{"input.mode", 2.0f}};
        model->zemLanes[4] = {1, dir + "/gone.zem", 0};
        model->unsaved.present = 1;
        model->unsaved.dropSources[4] = sources;
        if (!allThere)
            model->unsaved.dropSources[4].push_back(dir + "/missing.wav");
        const Bytes block = blockOf(*model);
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        std::vector<Event> events = restoreAndLand(*p, block, 1);
        ASSERT_FALSE(HasFailure());
        ASSERT_GE(events.size(), 1u);
        EXPECT_EQ(events[0].code, restoreevent::kitLoadFailed);
        EXPECT_EQ(events[0].text, "gone.zem");
        if (allThere) {
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(events[1], (Event{restoreevent::dropRepair, {4, 3}, ""}));
        } else {
            EXPECT_EQ(events.size(), 1u);
        }
        test::pumpFor(100);
    }
}

// In Kit mode the single slot belongs to the parked family: it keeps its kit
// when the restored state still wants it on the same lane; the Kit slots go.
TEST_F(ProcessorRestore, StoreSlotsKeepOnlyTheParkedKitStillWanted)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    struct Case {
        int wantedLane;
        bool kept;
    };
    for (const Case c : {Case{2, true}, Case{3, false}}) {
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        KitStoreSlots& store = Access::services(*p).laneSamples.kitStore;
        voices::InstallSite* site = Access::engine(*p).kitSite.get();
        for (ZemStoreSlot* slot : {&store.storeSlots[0], &store.singleStoreSlot}) {
            slot->instrument = test::fakeInstrument();
            slot->retireSite = site;
        }
        store.storeSlots[0].path = "/k/kit0.zem";
        store.singleStoreSlot.path = "/k/single.zem";
        store.singleStoreSlot.retireLane = 2;
        p->restoreRoom().current->modeZems.singleLane = 2;

        auto model = makeStateRecord();
        model->params = {{"input.mode", 2.0f}};
        model->modeZems.present = 1;
        model->modeZems.kitPaths[0] = "/k/kit0.zem";
        model->modeZems.singleLane = static_cast<std::uint8_t>(c.wantedLane);
        model->modeZems.singlePath = "/k/single.zem";
        const Bytes block = blockOf(*model);
        std::vector<Event> events;
        recordEvents(*p, events);
        ASSERT_EQ(p->restoreState(block.data(), static_cast<int>(block.size())), 0);

        EXPECT_EQ(store.storeSlots[0].instrument, nullptr);
        EXPECT_TRUE(store.storeSlots[0].path.empty());
        EXPECT_EQ(store.singleStoreSlot.instrument != nullptr, c.kept);
        EXPECT_EQ(store.singleStoreSlot.path.empty(), !c.kept);
        const Event expected{restoreevent::storeSlotsCleared, {1, c.kept ? 0 : 1, c.kept ? 1 : 0}, ""};
        EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << c.wantedLane;
    }
}

// A map chunk of another major version: the rest applies, the map is kept for
// the next save. Outside Kit mode only the input lane's kit loads.
TEST_F(ProcessorRestore, EventsComeInTheRestoresOrder)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto model = makeStateRecord();
    model->params = {{"input.mode", 1.0f}};
    model->ilan = {1, 1, 2, 0, {}};
    for (int lane = 0; lane < 6; ++lane) {
        model->zemLanes[static_cast<std::size_t>(lane)] = {1, "/nowhere/lane" + std::to_string(lane) + ".zem", 0};
    }
    model->modeZems.present = 1;
    model->modeZems.kitPaths[3] = "/nowhere/lane3.zem";
    Bytes newer = mapChunkAt(44100, 1000);
    newer[24 + 4] = 18;  // the major version, after the 24-byte frame and the magic
    const std::uint32_t crc = fmt::crc32c(newer.data(), newer.size() - 4);
    std::memcpy(newer.data() + newer.size() - 4, &crc, 4);
    model->mapChunk = newer;
    const Bytes block = blockOf(*model);

    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    Access::services(*p).trackMap.mapStates[0].lanes[5].hits = {hitAt(4242)};
    std::vector<Event> events = restoreAndLand(*p, block, 1);
    ASSERT_FALSE(HasFailure());

    const std::vector<Event> expected{
        {restoreevent::mapOtherMajor, {1, 5}, ""},
        {restoreevent::inactiveDropped, {0, 0}, "lane0.zem"},
        {restoreevent::inactiveDropped, {1, 0}, "lane1.zem"},
        {restoreevent::inactiveDropped, {3, 1}, "lane3.zem"},
        {restoreevent::inactiveDropped, {4, 0}, "lane4.zem"},
        {restoreevent::inactiveDropped, {5, 0}, "lane5.zem"},
    };
    ASSERT_GE(events.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(events[expected.size()].code, restoreevent::kitLoadFailed);
    EXPECT_EQ(events[expected.size()].values.at(0), 2);
    EXPECT_EQ(p->restoreRoom().kitKept, (std::array<std::uint8_t, 6>{0, 0, 1, 0, 0, 0}));

    // The session keeps its map; the newer chunk stays in the model for the next save.
    EXPECT_EQ(Access::services(*p).trackMap.mapStates[0].lanes[5].hits.at(0).frame, 4242);
    EXPECT_TRUE(p->restoreRoom().mapSkipped);
    const std::lock_guard<std::mutex> lock(p->restoreRoom().modelMutex);
    EXPECT_EQ(p->restoreRoom().current->mapChunk, newer);
    EXPECT_EQ(p->restoreRoom().current->zemLanes[0], ZemLaneRef{});
}

// Construction seeds the parked family's strips from the live values (the Kit
// strips while a single-lane mode plays); a strip already present is never
// replaced, and a restore of a block without strips seeds them again.
TEST_F(ProcessorRestore, ModeStripsAreSeededOnlyWhereMissing)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = make();
    ModeStrip snare;
    {
        const std::lock_guard<std::mutex> lock(p->restoreRoom().modelMutex);
        const ModeStripSet& strips = p->restoreRoom().current->modeStrips;
        EXPECT_EQ(strips.present, 1);
        EXPECT_EQ(strips.singleStrip.present, 0);
        for (const ModeStrip& s : strips.kitStrips) {
            EXPECT_EQ(s.present, 1);
            EXPECT_EQ(s.hasRoomMixMode, 1);
        }
        snare = strips.kitStrips[1];
    }
    std::vector<Event> events;
    recordEvents(*p, events);
    setParameter(*p, "snare.dyn.hi", 100.0f);
    RestoreRooms rooms{*p, Access::services(*p), Access::engine(*p), Access::params(*p), Access::host(*p),
                       Access::preparation(*p), p->restoreRoom()};
    seedModeStrips(rooms, true);
    EXPECT_TRUE(events.empty());
    {
        const std::lock_guard<std::mutex> lock(p->restoreRoom().modelMutex);
        EXPECT_EQ(p->restoreRoom().current->modeStrips.kitStrips[1], snare);
    }

    // After a restore the changed value is in the seeded strip, without a room-mix mode.
    auto model = makeStateRecord();
    model->params = {{"snare.dyn.hi", 100.0f}};
    const Bytes block = blockOf(*model);
    ASSERT_EQ(p->restoreState(block.data(), static_cast<int>(block.size())), 0);
    EXPECT_NE(std::find(events.begin(), events.end(), Event{restoreevent::stripsSeeded, {6, 1}, ""}), events.end());
    const std::lock_guard<std::mutex> lock(p->restoreRoom().modelMutex);
    const ModeStrip& seeded = p->restoreRoom().current->modeStrips.kitStrips[1];
    EXPECT_EQ(seeded.hasRoomMixMode, 0);
    EXPECT_NE(std::find(seeded.values.begin(), seeded.values.end(), StripValue{"dyn.hi", 100.0f}), seeded.values.end());
}

// What the block render hands the stage driver: the MIDI triggers of each block.
struct RestoreTriggerTap {
    render::RenderEngine* engine = nullptr;
    std::vector<render::MidiTrigger> triggers;
    static bool call(void* context, juce::AudioBuffer<float>&)
    {
        auto& self = *static_cast<RestoreTriggerTap*>(context);
        render::MidiInputState& in = self.engine->stage.midiInput;
        for (std::int32_t i = 0; i < in.midiTriggerCount; ++i)
            self.triggers.push_back(in.midiTriggers[static_cast<std::size_t>(i)]);
        in.midiTriggerCount = 0;
        return true;
    }
};

// The note map a block brings decides, from the next block on, which lane a
// MIDI note triggers in Kit mode; the notes of the map it replaced trigger nothing.
TEST_F(ProcessorRestore, TheRestoredNoteMapDecidesWhichLaneANoteTriggers)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto model = makeStateRecord();
    model->params = {{"input.mode", 2.0f}, {"input.midiTrigger", 1.0f}};
    model->noteMap.laneNotes[0] = {60, 2};  // the kick on note 60, channel 2
    model->noteMap.tomNotes = {70, 71, 72, 73};
    model->noteMap.tomsAuto = 1;  // the toms' notes by articulation
    model->noteMap.hatAuto = 0;   // the hi-hat on its one note only
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    ASSERT_EQ(p->restoreState(blockOf(*model).data(), static_cast<int>(blockOf(*model).size())), 0);
    p->prepareToPlay(48000.0, 64);

    RestoreTriggerTap tap;
    tap.engine = &Access::engine(*p).renderEngine;
    Access::blockState(*p).renderProbe = block::RenderProbe{&RestoreTriggerTap::call, &tap};
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    const auto note = [&midi](int channel, int number, int at) {
        midi.addEvent(juce::MidiMessage::noteOn(channel, number, static_cast<juce::uint8>(127)), at);
    };
    note(2, 60, 5);   // the kick
    note(10, 36, 8);  // the default kick note: no longer mapped
    note(10, 71, 9);  // tom 2
    note(10, 45, 11); // the toms' own note
    note(10, 44, 13); // the half-open hi-hat note, not split any more
    note(10, 42, 20); // the hi-hat's note
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
    }
    struct Want {
        std::uint8_t lane;
        std::int32_t offset;
        std::uint8_t articulation;
    };
    const std::vector<Want> want{{0, 5, 255}, {3, 9, 1}, {3, 11, 255}, {2, 20, 255}};
    ASSERT_EQ(tap.triggers.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tap.triggers[i].lane, want[i].lane);
        EXPECT_EQ(tap.triggers[i].offset, want[i].offset);
        EXPECT_EQ(tap.triggers[i].articulation, want[i].articulation);
    }
    Access::blockState(*p).renderProbe = {};
    p->releaseResources();
}

// The family that does not play keeps its lane settings and articulation setup
// in the kit road's records: a restore hands the block's strips and records
// over, the next save takes them back unchanged, and a switch of family applies
// them to the lanes.
TEST_F(ProcessorRestore, TheParkedFamilysSettingsAndArticulationReachTheKitRoad)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto model = makeStateRecord();
    model->params = {{"input.mode", 1.0f}};
    model->ilan = {1, 1, 2, 0, {}};
    ModeStrip strip;
    strip.present = 1;
    strip.values = {{"gate.thresh", -30.0f}};
    strip.irIndex = reverb::kIrUserFile;
    strip.irPath = "/ir/room.wav";
    strip.roomMixMode = 1;
    strip.hasRoomMixMode = 1;
    model->modeStrips.present = 1;
    model->modeStrips.kitStrips[4] = strip;
    ModeArticulation record;
    record.present = 1;
    record.values = {{"art.sel", 3.0f}};
    record.zoneArticulation = {1, 2, 3, 4};
    record.ladderWord = 0x0201;
    for (std::size_t i = 0; i < record.ladderCuts.size(); ++i)
        record.ladderCuts[i] = static_cast<std::uint8_t>(10 + i);
    for (std::size_t i = 0; i < record.ladderOrder.size(); ++i)
        record.ladderOrder[i] = static_cast<std::uint8_t>(16 - i);
    model->modeStacks.present = 1;
    model->modeStacks.kitArticulation[4] = record;
    // The live lane's own setup, which the lane record carries.
    EditPanelLane& panel = model->editPanel.lanes[4];
    panel.zoneArticulation = {5, 6, 7, 8};
    panel.ladderWord = 0x0A0B;
    panel.ladderCuts.fill(0x21);
    panel.ladderOrder = {2, 1, 3};

    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    ASSERT_EQ(p->restoreState(blockOf(*model).data(), static_cast<int>(blockOf(*model).size())), 0);
    Access::preparation(*p).pollInputMode();  // the poll applies the restored mode
    const kit::ModeStripRecords& records = Access::preparation(*p).modeStrips;
    const kit::LaneModeEntry& entry = records.kitEntries[4];
    ASSERT_TRUE(entry.present);
    ASSERT_EQ(entry.values.size(), 1u);
    EXPECT_EQ(entry.values[0].suffix, "gate.thresh");
    EXPECT_EQ(entry.irIndex, reverb::kIrUserFile);
    EXPECT_EQ(entry.irPath, "/ir/room.wav");
    EXPECT_EQ(entry.savedLevelState, 0x101);
    EXPECT_EQ(modeStripOf(entry), strip);
    const kit::ArticulationStrip parked = records.kitArticulation[4];  // the switch empties the record
    ASSERT_TRUE(parked.present);
    // The strip's block: the zone bytes as its float, then the ladder word low
    // byte first, the cuts and the order.
    std::array<std::uint8_t, 4> zones{};
    std::memcpy(zones.data(), &parked.articulationValue, zones.size());
    EXPECT_EQ(zones, record.zoneArticulation);
    EXPECT_EQ(parked.articulationBytes[0], 0x01);
    EXPECT_EQ(parked.articulationBytes[1], 0x02);
    EXPECT_EQ(parked.articulationBytes[2], 10);
    EXPECT_EQ(parked.articulationBytes[16], 24);
    EXPECT_EQ(parked.articulationBytes[17], 16);
    EXPECT_EQ(parked.articulationBytes[32], 1);
    EXPECT_EQ(modeArticulationOf(parked), record);
    KitLoadRoad& road = *Access::engine(*p).kitLoads;
    kit::ArticulationStrip live;
    live.articulationValue = road.layerTable(4).articulationValue;
    live.articulationBytes = road.layerTable(4).articulationBytes;
    const ModeArticulation liveSetup = modeArticulationOf(live);
    EXPECT_EQ(liveSetup.zoneArticulation, panel.zoneArticulation);
    EXPECT_EQ(liveSetup.ladderWord, panel.ladderWord);
    EXPECT_EQ(liveSetup.ladderOrder, panel.ladderOrder);

    PluginStateModel saved = savedModel(*p);
    EXPECT_EQ(saved.modeStrips.kitStrips[4], strip);
    EXPECT_EQ(saved.modeStacks.kitArticulation[4], record);

    // Into Kit mode: lane 4 takes its Kit settings; the lanes' single-lane
    // setups are parked and saved.
    setParameter(*p, "input.mode", 2.0f);
    Access::preparation(*p).pollInputMode();
    const std::atomic<float>* gate = Access::params(*p).parameters.getRawParameterValue("ride.gate.thresh");
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->load(), -30.0f);
    EXPECT_EQ(Access::params(*p).parameters.getRawParameterValue("ride.art.sel")->load(), 3.0f);
    const reverb::LaneReverbSlot& slot = Access::services(*p).reverbSlots.lanes[4];
    EXPECT_EQ(slot.irIndex, reverb::kIrUserFile);
    EXPECT_EQ(slot.irPath, "/ir/room.wav");
    EXPECT_EQ(road.layerTable(4).layers.levelState, 1);
    EXPECT_EQ(road.layerTable(4).articulationBytes, parked.articulationBytes);
    saved = savedModel(*p);
    EXPECT_EQ(saved.modeStacks.singleArticulation[4].zoneArticulation, panel.zoneArticulation);
    EXPECT_EQ(saved.modeStacks.singleArticulation[4].ladderCuts, panel.ladderCuts);
    EXPECT_EQ(saved.modeStrips.singleStrip.present, 1);
}

// A prepared processor hands each lane's restored detection settings to the map
// session with the session's length and the host's loop pair, as the block
// render last published it.
TEST_F(ProcessorRestore, TheLanesSettingsReachTheSessionWithTheHostLoop)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 64);
    Access::blockState(*p).transport.loopRangeExchange.publish(render::LoopRange{4800, 96000});
    map::MapSession& session = Access::services(*p).trackMap;
    EXPECT_EQ(session.currentSourcePair(), (std::pair<std::int64_t, std::int64_t>{4800, 96000}));
    session.laneSettingsChange = {};
    auto model = makeStateRecord();
    model->params = {{"snare.phase", 1.0f}};
    ASSERT_EQ(p->restoreState(blockOf(*model).data(), static_cast<int>(blockOf(*model).size())), 0);
    EXPECT_EQ(session.laneSettingsChange.pending, 1);
    EXPECT_EQ(session.laneSettingsChange.first, 4800);
    EXPECT_EQ(session.laneSettingsChange.second, 96000);
    p->releaseResources();
}

// The restored tom splits stand: the fit is not pending, its switch follows the
// restored "toms.art.fit", and the next fit is made for the restore (reason 3).
TEST_F(ProcessorRestore, TheTomFitIsLeftForTheRestoredSplits)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    for (const float fit : {0.0f, 1.0f}) {
        SCOPED_TRACE(fit);
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        prepare::ParamSyncState& t = Access::preparation(*p).paramSync;
        t.refitToms(4);
        t.tomFitWasOn.store(fit > 0.5f ? 0 : 1);
        auto model = makeStateRecord();
        model->params = {{"toms.art.fit", fit}};
        ASSERT_EQ(p->restoreState(blockOf(*model).data(), static_cast<int>(blockOf(*model).size())), 0);
        EXPECT_TRUE(t.tomFitValid);
        EXPECT_EQ(t.tomFitReason, 3);
        EXPECT_EQ(t.tomFitWasOn.load(), fit > 0.5f ? 1 : 0);
    }
}

// The warm store's kits were decoded for the stacks the restore replaces: they
// go to the retire lists, nothing stays queued, and a load on its way lands nowhere.
TEST_F(ProcessorRestore, TheWarmStackInstrumentsAreRetired)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    kit::LaneStackRoom& stacks = Access::laneStacks(*p);
    stacks.warm.stacks[1][5] = std::make_unique<Instrument>();
    stacks.warm.singleKitStack[0] = std::make_unique<Instrument>();
    const void* laneKit = stacks.warm.stacks[1][5].get();
    const void* singleKit = stacks.warm.singleKitStack[0].get();
    stacks.warmMarks.queued[1][5] = 1;
    stacks.warmMarks.queued[6][0] = 1;
    const std::uint32_t generation = stacks.warmMarks.generation;

    auto model = makeStateRecord();
    model->modeZems.present = 1;
    model->modeZems.singleLane = 3;
    ASSERT_EQ(p->restoreState(blockOf(*model).data(), static_cast<int>(blockOf(*model).size())), 0);
    EXPECT_EQ(stacks.warm.stacks[1][5], nullptr);
    EXPECT_EQ(stacks.warm.singleKitStack[0], nullptr);
    for (const auto& queued : stacks.warmMarks.queued)
        EXPECT_TRUE(std::all_of(queued.begin(), queued.end(), [](std::uint8_t q) { return q == 0; }));
    EXPECT_EQ(stacks.warmMarks.generation, generation + 1);
    const auto retired = [&stacks](int lane, const void* kit) {
        const auto& entries = stacks.site.instruments.stacks[static_cast<std::size_t>(lane)][0].retired.entries;
        return std::any_of(entries.begin(), entries.end(), [kit](const RetireEntry& e) { return e.instrument.get() == kit; });
    };
    EXPECT_TRUE(retired(1, laneKit));
    EXPECT_TRUE(retired(3, singleKit));  // the single stack retires on the restored single lane
}

TEST_F(ProcessorRestore, AnEmptyBlockOnlyMarksTheRestoreSeen)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = make();
    const std::vector<float> before = rawValues(*p);
    EXPECT_EQ(p->restoreState(nullptr, 10), 0);
    const std::uint8_t byte = 0;
    EXPECT_EQ(p->restoreState(&byte, 0), 0);
    EXPECT_TRUE(p->restoreRoom().restoreSeen.load());
    EXPECT_EQ(p->restoreRoom().stateGeneration.load(), 0u);
    EXPECT_EQ(rawValues(*p), before);
}

}  // namespace
}  // namespace kv6::state

namespace kv6::state {
namespace {

SimilarRef similarRef(std::uint8_t lane, std::int64_t hitId, float level)
{
    SimilarRef r;
    r.lane = lane;
    r.hitId = hitId;
    r.selectionValue = 7;
    r.selectionLevel = level;
    r.profileRate = 44100;
    r.profileKind = 1;
    r.profile.assign(2304, 0.125f);
    return r;
}

// A map whose main record holds hits at 1000 (lane 0) and 1500 (lane 2), and
// whose second record holds 2000 (lane 0) and 3000 (lane 4).
Bytes similarityMap()
{
    MapBlobRecord main;
    main.map.rate = 44100;
    main.map.lanes[0].hits = {hitAt(1000)};
    main.map.lanes[2].hits = {hitAt(1500)};
    MapBlobRecord second;
    second.map.rate = 44100;
    second.map.lanes[0].hits = {hitAt(2000)};
    second.map.lanes[4].hits = {hitAt(3000)};
    Bytes out;
    writeMapChunk(out, main, MapSpanLists{}, MapAuxRecord{}, &second, nullptr);
    return out;
}

std::unique_ptr<PluginStateModel> readBack(const juce::MemoryBlock& block)
{
    auto m = makeStateRecord();
    StateReadResult r;
    readStateBlock(r, static_cast<const std::uint8_t*>(block.getData()), block.getSize(), *m);
    EXPECT_EQ(r.ok, 1) << r.text;
    return m;
}

// Each row: a field restored, saved, restored into a fresh processor and saved
// again, byte for byte.
TEST_F(ProcessorRestore, KitPitchAndSimilaritySelectionsSurviveASaveAndAReopen)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const float nan = std::nanf("");
    struct Row {
        const char* what;
        juce::AudioProcessor::WrapperType wrapper;
        float pitch;
        bool pitchKept;
        std::vector<SimilarRef> ksim, dsim;
        std::vector<SimilarRef> ksimKept, dsimKept;
    };
    const auto vst3 = juce::AudioProcessor::wrapperType_VST3;
    const auto standalone = juce::AudioProcessor::wrapperType_Standalone;
    const Row rows[] = {
        {"68 Hz", vst3, 68.0f, true, {}, {}, {}, {}},
        {"320 Hz", vst3, 320.0f, true, {}, {}, {}, {}},
        {"67.9 Hz: absent", vst3, 67.9f, false, {}, {}, {}, {}},
        {"NaN: absent", vst3, nan, false, {}, {}, {}, {}},
        {"kept similar hits", vst3, 110.0f, true,
         {similarRef(0, 2000, 0.5f), similarRef(0, 2000, 0.9f), similarRef(2, 1500, 0.5f), similarRef(4, 3000, 0.25f)},
         {similarRef(0, 1000, 0.75f), similarRef(2, 4444, 0.5f)},
         {similarRef(0, 2000, 0.5f), similarRef(4, 3000, 0.25f)},
         {similarRef(0, 1000, 0.75f)}},
        {"standalone: no DSIM", standalone, 200.0f, true,
         {similarRef(4, 3000, 0.25f)}, {similarRef(0, 1000, 0.75f)},
         {similarRef(4, 3000, 0.25f)}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto model = makeStateRecord();
        model->mapChunk = similarityMap();
        model->kitPitch.present = 1;
        model->kitPitch.pitchHz = row.pitch;
        model->ksim.refs = row.ksim;
        model->dsim.refs = row.dsim;
        const Bytes seed = blockOf(*model);

        auto first = make(row.wrapper);
        // Each selection is logged once: (lane, kind, its hit, its value, reason 6).
        std::vector<std::string> picks;
        Access::services(*first).trackMap.analysisLogSink = [&picks](const std::string& line) {
            if (line.rfind("D 0x0350 ", 0) == 0)
                picks.push_back(line);
        };
        ASSERT_EQ(first->restoreState(seed.data(), static_cast<int>(seed.size())), 0);
        std::vector<std::string> wanted;
        for (const auto& [refs, kind] : {std::pair{&row.ksimKept, 1}, std::pair{&row.dsimKept, 0}})
            for (const SimilarRef& r : *refs)
                wanted.push_back("D 0x0350 " + std::to_string(r.lane) + " " + std::to_string(kind) + " "
                                 + std::to_string(r.hitId) + " " + std::to_string(r.selectionValue) + " 6");
        std::sort(wanted.begin(), wanted.end());
        std::sort(picks.begin(), picks.end());
        EXPECT_EQ(picks, wanted);
        juce::MemoryBlock saved;
        first->getStateInformation(saved);
        const auto a = readBack(saved);
        EXPECT_EQ(a->kitPitch.present, row.pitchKept ? 1 : 0);
        if (row.pitchKept) {
            EXPECT_EQ(a->kitPitch.pitchHz, row.pitch);
        }
        EXPECT_EQ(a->ksim.refs, row.ksimKept);
        EXPECT_EQ(a->dsim.refs, row.dsimKept);

        auto second = make(row.wrapper);
        second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        juce::MemoryBlock again;
        second->getStateInformation(again);
        EXPECT_EQ(again, saved);
    }
}

}  // namespace
}  // namespace kv6::state

namespace kv6::state {
namespace {

Bytes zlibOf(const Bytes& raw)
{
    juce::MemoryOutputStream sink;
    {
        juce::GZIPCompressorOutputStream zip(sink, -1, 0);
        zip.write(raw.data(), raw.size());
    }
    const auto* p = static_cast<const std::uint8_t*>(sink.getData());
    return Bytes(p, p + sink.getDataSize());
}

// pointCount points of 20 bytes, then 16 level bytes a point with format 8.
CurveEntry curveEntry(std::uint8_t mode, std::uint8_t lane, std::uint64_t points, std::uint8_t format, bool packed)
{
    Bytes raw;
    for (std::uint64_t i = 0; i < points; ++i)
        for (int b = 0; b < 20; ++b)
            raw.push_back(static_cast<std::uint8_t>(i * 31 + static_cast<std::uint64_t>(b) * 7 + lane));
    if (format == 8)
        for (std::uint64_t i = 0; i < points * 16; ++i)
            raw.push_back(static_cast<std::uint8_t>((i * 13) % 256));
    CurveEntry e;
    e.mode = mode;
    e.lane = lane;
    e.pointCount = points;
    e.format = format;
    e.packed = packed ? 1 : 0;
    e.rawSize = static_cast<std::uint32_t>(raw.size());
    e.data = packed ? zlibOf(raw) : raw;
    return e;
}

// Curves restored into the session come back in the next save, and that save
// read back into a fresh processor saves again byte for byte.
TEST_F(ProcessorRestore, RestoredCurvesAreSavedAgain)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    struct Row {
        const char* what;
        CurveEntry entry;
    };
    const Row rows[] = {
        {"format 8 packed", curveEntry(1, 2, 5, 8, true)},
        {"format 8 raw", curveEntry(0, 4, 3, 8, false)},
        {"format 0 packed", curveEntry(1, 0, 4, 0, true)},
        {"format 0 raw", curveEntry(0, 5, 2, 0, false)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto model = makeStateRecord();
        model->curves.curveRate = 44100;
        ASSERT_TRUE(model->curves.addEntry(row.entry));
        const Bytes seed = blockOf(*model);

        auto first = make(juce::AudioProcessor::wrapperType_VST3);
        ASSERT_EQ(first->restoreState(seed.data(), static_cast<int>(seed.size())), 0);
        const map::MapSession& session = Access::services(*first).trackMap;
        const auto& slot = session.curveSlots[row.entry.mode][row.entry.lane];
        ASSERT_EQ(slot.points.size(), row.entry.pointCount);
        EXPECT_EQ(slot.levels.size(), row.entry.format == 8 ? row.entry.pointCount * 16 : 0u);
        EXPECT_EQ(session.curveRate, 44100);

        juce::MemoryBlock saved;
        first->getStateInformation(saved);
        const auto a = readBack(saved);
        ASSERT_EQ(a->curves.entries.size(), 1u);
        const CurveEntry& back = a->curves.entries[0];
        EXPECT_EQ(back.mode, row.entry.mode);
        EXPECT_EQ(back.lane, row.entry.lane);
        EXPECT_EQ(back.pointCount, row.entry.pointCount);
        EXPECT_EQ(a->curves.curveRate, 44100u);
        // The saved points are the restored ones; levels survive their byte form.
        DecodedCurve original, again;
        ASSERT_EQ(decodeCurveEntry(row.entry, original).code, CurveDecodeCode::ok);
        ASSERT_EQ(decodeCurveEntry(back, again).code, CurveDecodeCode::ok);
        EXPECT_EQ(again.points, original.points);
        if (row.entry.format == 8) {
            EXPECT_EQ(again.levels, original.levels);
        }

        auto second = make(juce::AudioProcessor::wrapperType_VST3);
        second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        juce::MemoryBlock resaved;
        second->getStateInformation(resaved);
        EXPECT_EQ(resaved, saved);
    }
}

// Curve sets the state reader passes but that cannot be applied: the Part's
// events and nothing in the slots. (A wrong raw size, format 4, no points, a lane
// above 5 or rate 0 never pass the reader; the decoder's own table is below.)
TEST_F(ProcessorRestore, BadCurveSetsApplyNothing)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const auto shortStream = [] {
        CurveEntry e = curveEntry(1, 1, 4, 8, true);
        e.data.resize(e.data.size() / 2);
        return e;
    };
    const auto trailing = [] {
        // The stream gives one byte more than the raw size the points need.
        CurveEntry e = curveEntry(1, 1, 4, 8, false);
        e.data.push_back(7);
        e.data = zlibOf(e.data);
        e.packed = 1;
        return e;
    };
    const auto garbage = [] {
        CurveEntry e = curveEntry(1, 1, 4, 8, true);
        for (std::size_t i = 2; i < e.data.size(); ++i)
            e.data[i] = static_cast<std::uint8_t>(0xA5 ^ i);
        return e;
    };
    struct Row {
        const char* what;
        CurveEntry entry;
        std::int64_t obtained;  // -1: any
    };
    const Row rows[] = {
        {"short stream", shortStream(), -1},
        {"trailing bytes", trailing(), 4 * 36 + 1},
        {"not a zlib stream", garbage(), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto model = makeStateRecord();
        model->curves.curveRate = 44100;
        model->curves.entries = {curveEntry(0, 3, 2, 8, true), row.entry};
        const Bytes seed = blockOf(*model);
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        std::vector<Event> events;
        recordEvents(*p, events);
        ASSERT_EQ(p->restoreState(seed.data(), static_cast<int>(seed.size())), 0);
        const map::MapSession& session = Access::services(*p).trackMap;
        for (const auto& mode : session.curveSlots)
            for (const auto& slot : mode)
                EXPECT_TRUE(slot.points.empty()) << "the good entry waits for the whole set";
        EXPECT_EQ(session.curveGeneration, 0u);
        const auto it = std::find_if(events.begin(), events.end(),
                                     [](const Event& e) { return e.code == restoreevent::curveStream; });
        ASSERT_NE(it, events.end());
        ASSERT_EQ(it->values.size(), 4u);
        EXPECT_EQ(it->values[0], 1);  // mode
        EXPECT_EQ(it->values[1], 1);  // lane
        if (row.obtained >= 0) {
            EXPECT_EQ(it->values[2], row.obtained);
        }
        EXPECT_EQ(it->values[3], 4 * 36);
    }
}

// The decoder's refusals of entries a reader would not pass either.
TEST(CurveDecode, SizesFormatsAndLevels)
{
    struct Row {
        const char* what;
        CurveEntry entry;
        CurveDecodeCode code;
    };
    CurveEntry wrongRaw = curveEntry(1, 1, 4, 0, false);
    wrongRaw.pointCount = 5;
    CurveEntry format4 = curveEntry(1, 1, 4, 0, true);
    format4.format = 4;
    CurveEntry huge = curveEntry(1, 1, 4, 8, true);
    huge.rawSize = 0xFFFFFFF0u;
    huge.pointCount = huge.rawSize / 36;
    CurveEntry rawShort = curveEntry(0, 2, 3, 8, false);
    rawShort.data.pop_back();
    const Row rows[] = {
        {"wrong raw size", wrongRaw, CurveDecodeCode::size},
        {"format 4", format4, CurveDecodeCode::size},
        {"a claim beyond any save", huge, CurveDecodeCode::size},
        {"raw data shorter than its size", rawShort, CurveDecodeCode::size},
        {"no points", curveEntry(1, 1, 0, 8, true), CurveDecodeCode::ok},
        {"lane 6 decodes; the apply skips it", curveEntry(1, 6, 2, 8, false), CurveDecodeCode::ok},
    };
    for (const Row& row : rows) {
        DecodedCurve d;
        EXPECT_EQ(decodeCurveEntry(row.entry, d).code, row.code) << row.what;
        if (row.code != CurveDecodeCode::ok) {
            EXPECT_TRUE(d.points.empty()) << row.what;
        }
    }
    EXPECT_EQ(curveLevel(0), 0);
    EXPECT_EQ(curveLevel(1), 1);  // 65535 / 65025 rounds to 1
    EXPECT_EQ(curveLevel(128), 16513);  // 65535 x (128 / 255)^2 = 16512.6
    EXPECT_EQ(curveLevel(255), 65535);
    for (int x = 0; x < 256; ++x)
        EXPECT_EQ(quantiseEnvelope(curveLevel(static_cast<std::uint8_t>(x))), x) << "a level byte survives a save";
}

// The standalone application applies no curves (event 1538 with 1 and their count).
TEST_F(ProcessorRestore, TheStandaloneApplicationAppliesNoCurves)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto model = makeStateRecord();
    model->curves.curveRate = 44100;
    ASSERT_TRUE(model->curves.addEntry(curveEntry(1, 1, 3, 8, true)));
    ASSERT_TRUE(model->curves.addEntry(curveEntry(0, 2, 3, 8, true)));
    const Bytes seed = blockOf(*model);
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    std::vector<Event> events;
    recordEvents(*p, events);
    p->restoreState(seed.data(), static_cast<int>(seed.size()));
    EXPECT_TRUE(Access::services(*p).trackMap.curveSlots[1][1].points.empty());
    const auto it = std::find_if(events.begin(), events.end(),
                                 [](const Event& e) { return e.code == restoreevent::curvesNotApplied; });
    ASSERT_NE(it, events.end());
    EXPECT_EQ(it->values, (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace kv6::state
