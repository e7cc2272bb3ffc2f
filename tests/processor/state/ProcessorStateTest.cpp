// The processor's save and restore entry: what a save captures from the live
// processor, the restore at once on a host's thread and the AAX wrapper's deferred
// one through the message thread, and the editor's creation roads.
#include "audio/Diag.h"
#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "analysis/map/session/MapSession.h"
#include "state/MapBlob.h"
#include "state/SameState.h"
#include "state/StateBlock.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ZemLoads.h"
#include "processor/state/StateCapture.h"
#include "state/restore/MapChunkApply.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

using namespace kv6;
using kv6::test::ProcessorFixture;

namespace {

// Runs the message loop until done or about ten seconds.
void pumpUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 10000 && !done(); ++i)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

// Runs what is posted now.
void pumpPosted()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
    }
}

state::CaptureRooms roomsOf(Kolvaren6AudioProcessor& p)
{
    return {Access::params(p), Access::services(p), Access::engine(p), Access::preparation(p), Access::host(p),
            Access::stateRoom(p), p.wrapperType};
}

state::Bytes save(Kolvaren6AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto* b = static_cast<const std::uint8_t*>(block.getData());
    return state::Bytes(b, b + block.getSize());
}

std::unique_ptr<state::PluginStateModel> read(const state::Bytes& bytes)
{
    auto m = state::makeStateRecord();
    state::StateReadResult r;
    state::readStateBlock(r, bytes.data(), bytes.size(), *m);
    EXPECT_EQ(r.ok, 1) << r.text;
    return m;
}

// The groups in which two models differ (operator== per group), for a readable failure.
std::string differingGroups(const state::PluginStateModel& a, const state::PluginStateModel& b)
{
    std::string out;
#define KV6_GROUP(g) if (!(a.g == b.g)) out += " " #g;
    KV6_GROUP(params) KV6_GROUP(mapChunk) KV6_GROUP(hidnBytes) KV6_GROUP(stptBytes) KV6_GROUP(curves)
    KV6_GROUP(zemLanes) KV6_GROUP(irSlots) KV6_GROUP(editPanel) KV6_GROUP(noteMap) KV6_GROUP(hasTempo)
    KV6_GROUP(tempoBpm) KV6_GROUP(hostedPlugin) KV6_GROUP(synth) KV6_GROUP(stacks) KV6_GROUP(ilan) KV6_GROUP(aphs)
    KV6_GROUP(apsr) KV6_GROUP(modeZems) KV6_GROUP(modeStrips) KV6_GROUP(modeStacks) KV6_GROUP(kitPitch)
    KV6_GROUP(ksim) KV6_GROUP(dsim) KV6_GROUP(lock) KV6_GROUP(unsaved) KV6_GROUP(unknownChunks)
#undef KV6_GROUP
    return out;
}

struct ProcessorState : ProcessorFixture {
    std::vector<std::string> restored;

    // The restore body replaced by one that records each block it gets.
    void recordRestores(Kolvaren6AudioProcessor& p)
    {
        Access::stateRoom(p).restoreBody = [this](const void* data, int size) {
            restored.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(size));
            return 0;
        };
    }
    static void fromHostThread(const std::function<void()>& call)
    {
        std::thread t(call);
        t.join();
    }
};

TEST_F(ProcessorState, CaptureOfABusyProcessorReadsBackEqual)
{
    auto p = make();
    // Every parameter row away from its default.
    for (juce::AudioProcessorParameter* param : p->getParameters())
        param->setValueNotifyingHost(param->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
    setParameter(*p, "kick.dyn.hi", 100.0f);
    setParameter(*p, "input.mode", 1.0f);
    setParameter(*p, "snare.synth.freq", 333.0f);
    // The save's sync carries the stack parameters into the hat lane's first entry.
    setParameter(*p, "hat.stack1.level", 80.0f);
    setParameter(*p, "hat.stack1.lo", 10.0f);
    setParameter(*p, "hat.stack1.hi", 126.0f);
    state::KitLoadRoad& road = *Access::engine(*p).kitLoads;
    road.laneKit(1).hasPath = true;
    road.laneKit(1).path = "/kits/snare.zem";
    road.laneKit(4).hasPath = true;
    road.laneKit(4).path = "/kits/ride.zem";
    state::kit::StackEntry& entry = Access::laneStacks(*p).stacks[2][0];
    entry.present = 1;
    entry.path = "/kits/hat-layer.zem";
    entry.data.level = 80;
    entry.data.velLo = 10;
    entry.data.layers.layers[1].trim = -3.0f;
    map::MapSession& session = Access::services(*p).trackMap;
    session.mapStates[0].lanes[0].hits = {map::MapHit{100, 0.5f, 0.6f}, map::MapHit{4410, 0.25f, 0.3f}};
    session.mapStates[0].lanes[0].hits[1].lane = 0;
    session.mapStates[0].events.push_back(map::HitEditEvent{7, 6, 0, 4410});
    session.mapStates[0].length = 441000;
    Access::stateRoom(*p).lockBits = 5;
    Access::services(*p).reverbSlots.lanes[2].irIndex = 3;
    Access::services(*p).reverbSlots.lanes[2].irPath = "/ir/hall.wav";
    Access::preparation(*p).inputMode.inputLane = 9;  // clamped to 5
    road.inputLaneChosenFlag() = true;
    Access::stateRoom(*p).liveModel->unsaved.present = 1;

    auto c = state::makeStateRecord();
    {
        state::CaptureRooms rooms = roomsOf(*p);
        state::syncBeforeCapture(rooms);
        const std::lock_guard<std::mutex> lock(Access::stateRoom(*p).modelMutex);
        state::captureModel(*c, rooms);
    }
    EXPECT_EQ(c->zemLanes[1].path, "/kits/snare.zem");
    EXPECT_EQ(c->zemLanes[4].loaded, 1);
    EXPECT_EQ(c->stacks.stackLanes[2][0].path, "/kits/hat-layer.zem");
    EXPECT_EQ(c->stacks.stackLanes[2][0].rangeLo, 10);
    EXPECT_EQ(c->synth.synthLanes[1].freq, 333.0f);
    EXPECT_EQ(c->lock.lockBits, 5);
    EXPECT_EQ(c->irSlots[2].index, 3);
    EXPECT_EQ(c->irSlots[2].path, "/ir/hall.wav");
    EXPECT_EQ(c->ilan.present, 1);
    EXPECT_EQ(c->ilan.lane, 5);
    EXPECT_EQ(c->ilan.bound, 1);
    EXPECT_EQ(c->unsaved.instanceTag, p->instanceId());
    // The groups a save writes back into the live model.
    const state::PluginStateModel& live = *Access::stateRoom(*p).liveModel;
    EXPECT_EQ(live.irSlots, c->irSlots);
    EXPECT_EQ(live.ilan, c->ilan);
    EXPECT_EQ(live.synth.synthLanes, c->synth.synthLanes);
    std::size_t changed = 0;
    for (const state::ParamValue& v : c->params) {
        const auto* param = Access::params(*p).parameters.getParameter(v.id);
        ASSERT_NE(param, nullptr) << v.id;
        changed += param->convertFrom0to1(param->getDefaultValue()) != v.value ? 1u : 0u;
    }
    EXPECT_GE(changed, 1251u);  // all but the three rows set by value above may be away from the default
    EXPECT_FALSE(c->mapChunk.empty());
    const auto param = std::find_if(c->params.begin(), c->params.end(),
                                    [](const state::ParamValue& v) { return v.id == "kick.dyn.hi"; });
    ASSERT_NE(param, c->params.end());
    EXPECT_EQ(param->value, 100.0f);
    EXPECT_EQ(c->params.size(), 1254u);

    // The landed writer and reader carry the capture unchanged.
    state::Bytes written;
    state::writeStateBlock(written, *c);
    const auto back = read(written);
    EXPECT_TRUE(state::sameState(*c, *back)) << differingGroups(*c, *back);

    // The processor's own save is the same block, and again with nothing changed.
    const state::Bytes first = save(*p);
    EXPECT_EQ(first, written);
    EXPECT_EQ(save(*p), first);
}

// With the opt-in log on, a save logs the values it wrote (mode 0, one line per
// lane); the ARA side's state snapshot, which marks the thread it asks from,
// logs nothing.
TEST_F(ProcessorState, ASaveWritesItsValueLogUnlessTheAraSnapshotAsks)
{
    const std::string desktop = kv6::test::makeTempDir("Desktop");
    ASSERT_TRUE(std::filesystem::create_directory(desktop + "/kolvaren"));
    setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
    kv6::diag::testhooks::reset();
    ASSERT_TRUE(kv6::diag::loggingEnabled());
    auto p = make();
    save(*p);
    const std::vector<std::string> lines = kv6::test::eventLines(0x0A27);
    const std::string identity =
        std::to_string(reinterpret_cast<std::intptr_t>(static_cast<juce::AudioProcessor*>(p.get())));
    ASSERT_EQ(lines.size(), 6u);
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(lines[static_cast<std::size_t>(lane)].rfind("D 0x0A27 " + identity + " 0 " + std::to_string(lane) + " ", 0), 0u)
            << lines[static_cast<std::size_t>(lane)];

    Access::stateRoom(*p).araStateThread.store(std::this_thread::get_id());
    EXPECT_FALSE(save(*p).empty());
    EXPECT_EQ(kv6::test::eventLines(0x0A27).size(), 6u);
    Access::stateRoom(*p).araStateThread.store(std::thread::id{});
    unsetenv("XDG_DESKTOP_DIR");
    kv6::diag::testhooks::reset();
}

TEST_F(ProcessorState, TempoFollowsTheWrapper)
{
    struct Case {
        juce::AudioProcessor::WrapperType wrapper;
        std::uint8_t hasTempo;
        double tempo;
    };
    const Case cases[] = {{juce::AudioProcessor::wrapperType_Standalone, 1, 97.5},
                          {juce::AudioProcessor::wrapperType_VST3, 0, 120.0},
                          {juce::AudioProcessor::wrapperType_Undefined, 0, 120.0}};
    for (const Case& c : cases) {
        auto p = make(c.wrapper);
        Access::stateRoom(*p).standaloneTempo = 97.5;
        const auto m = read(save(*p));
        EXPECT_EQ(m->hasTempo, c.hasTempo) << c.wrapper;
        EXPECT_EQ(m->tempoBpm, c.tempo) << c.wrapper;
        // Standalone saves carry no hit lists, hit features or anchors.
        if (c.wrapper == juce::AudioProcessor::wrapperType_Standalone) {
            EXPECT_TRUE(m->curves.entries.empty() && m->hidnBytes.empty() && m->stptBytes.empty());
        }
    }
}

// A restore from a host's thread runs at once on that thread, so the host reads the
// restored state back when the call returns; only the AAX wrapper parks the block and
// restores it on the message thread.
TEST_F(ProcessorState, HostThreadRestoreRunsAtOnceButInTheAaxWrapper)
{
    using W = juce::AudioProcessor;
    const struct {
        W::WrapperType wrapper;
        bool parks;
    } cases[] = {{W::wrapperType_VST3, false}, {W::wrapperType_Standalone, false}, {W::wrapperType_Undefined, false},
                 {W::wrapperType_AAX, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(W::getWrapperTypeDescription(c.wrapper));
        kv6::diag::testhooks::reset();
        restored.clear();
        auto p = make(c.wrapper);
        recordRestores(*p);
        const std::string block("parked block \x01\x02", 15);
        fromHostThread([&] { p->setStateInformation(block.data(), static_cast<int>(block.size())); });
        if (!c.parks) {
            EXPECT_EQ(restored, std::vector<std::string>{block});
            EXPECT_FALSE(p->isRenderGateOpen());
            EXPECT_TRUE(kv6::test::eventLines(0x0174).empty());
            pumpPosted();
            EXPECT_EQ(restored.size(), 1u);
            continue;
        }
        EXPECT_TRUE(restored.empty());
        EXPECT_TRUE(p->isRenderGateOpen());
        // A save meanwhile hands back exactly the parked bytes.
        const state::Bytes saved = save(*p);
        EXPECT_EQ(std::string(saved.begin(), saved.end()), block);

        pumpUntil([&] { return !restored.empty(); });
        EXPECT_EQ(restored, std::vector<std::string>{block});
        EXPECT_FALSE(p->isRenderGateOpen());
        EXPECT_EQ(kv6::test::eventLines(0x0174).size(), 1u);
        EXPECT_EQ(kv6::test::eventLines(0x0175).size(), 1u);
    }
}

TEST_F(ProcessorState, TwoParkedRestoresThenOneRunAppliesTheSecond)
{
    auto p = make(juce::AudioProcessor::wrapperType_AAX);
    recordRestores(*p);
    fromHostThread([&] { p->setStateInformation("one", 3); });
    fromHostThread([&] { p->setStateInformation("two", 3); });
    p->runPendingRestore(true);
    EXPECT_EQ(restored, std::vector<std::string>{"two"});
    // The posted runs find nothing left.
    pumpPosted();
    EXPECT_EQ(restored.size(), 1u);
}

TEST_F(ProcessorState, MessageThreadRestoreClearsTheGate)
{
    auto p = make(juce::AudioProcessor::wrapperType_AAX);
    recordRestores(*p);
    fromHostThread([&] { p->setStateInformation("old", 3); });
    ASSERT_TRUE(p->isRenderGateOpen());
    p->setStateInformation("new", 3);
    EXPECT_FALSE(p->isRenderGateOpen());
    EXPECT_EQ(restored, std::vector<std::string>{"new"});
    pumpPosted();
    EXPECT_EQ(restored.size(), 1u);
    // A save now captures the live state again.
    EXPECT_EQ(read(save(*p))->params.size(), 1254u);
}

TEST_F(ProcessorState, HostThreadSaveCapturesOnTheMessageThread)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "kick.dyn.hi", 90.0f);
    const state::Bytes direct = save(*p);
    state::Bytes fromHost;
    std::atomic<bool> done{false};
    std::thread host([&] {
        fromHost = save(*p);
        done = true;
    });
    // The capture runs when the message thread takes its job.
    pumpUntil([&] { return done.load(); });
    host.join();
    EXPECT_EQ(fromHost, direct);
}

// A host that switches the input mode and saves at once gets what every later save
// gets: the switch swaps the lanes' values for the new mode's, and a save carries out a
// switch the poll has not reached yet before it captures.
TEST_F(ProcessorState, ASaveRightAfterAnInputModeSwitchHoldsTheSwitchedLanes)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    prepare::Preparation& preparation = Access::preparation(*p);
    const auto poll = [&] {
        const juce::ScopedLock lock(p->getCallbackLock());
        preparation.pollInputMode();
    };
    poll();
    const int from = preparation.inputMode.appliedInputMode;
    ASSERT_GE(from, 0);
    setParameter(*p, "kick.pitch", 12.0f);
    setParameter(*p, "input.mode", from == 2 ? 1.0f : 2.0f);
    const state::Bytes first = save(*p);
    poll();
    const state::Bytes second = save(*p);
    EXPECT_EQ(differingGroups(*read(first), *read(second)), "");
    EXPECT_TRUE(first == second) << "the two saves differ";
}

TEST_F(ProcessorState, BusyMessageThreadGetsTheLastSavedBlock)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    const state::Bytes before = save(*p);
    setParameter(*p, "kick.dyn.hi", 90.0f);
    // The message thread never takes the job: after its wait the host thread
    // gets the last block saved, never a capture made beside the message thread.
    state::Bytes fromHost;
    std::thread host([&] { fromHost = save(*p); });
    host.join();
    EXPECT_EQ(fromHost, before);
    // The abandoned job does nothing when it finally runs; the next save is current.
    pumpPosted();
    const state::Bytes after = save(*p);
    EXPECT_NE(after, before);
}

TEST_F(ProcessorState, EditorReprepareOnlyAfterALightPreparation)
{
    for (const bool light : {false, true}) {
        kv6::diag::testhooks::reset();
        auto p = make();
        p->prepareToPlay(48000.0, 256);
        Access::preparation(*p).lightPrepared = light;
        Access::preparation(*p).lightBlock = 256;
        std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
        ASSERT_NE(editor, nullptr);
        const auto lines = kv6::test::eventLines(audio::event::editorReprepare);
        if (!light) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" 48000 256 1 1"), std::string::npos) << lines[0];
        editor.reset();
        p->releaseResources();
    }
}

struct SnapshotRead {
    state::MapBlobRecord main, second;
    state::MapSpanLists first, secondSpans;
    state::MapAuxRecord aux;
};

SnapshotRead readSnapshot(const map::MapSession& session)
{
    state::Bytes chunk;
    state::snapshotMapState(chunk, session);
    SnapshotRead out;
    state::MapChunkResult r;
    state::readMapChunk(r, chunk.data(), chunk.size(), out.main, out.first, out.aux, &out.second, &out.secondSpans);
    EXPECT_EQ(r.ok, 1) << r.message;
    return out;
}

void restoreSnapshot(map::MapSession& into, const map::MapSession& from)
{
    state::Bytes chunk;
    state::snapshotMapState(chunk, from);
    state::MapChunkResult r;
    state::applyMapChunk(r, into, chunk.data(), chunk.size());
    ASSERT_EQ(r.ok, 1) << r.message;
}

TEST(MapSnapshot, AFullyAnalysedMapSavesEachLaneAsOneSpanOverTheTrack)
{
    constexpr std::int64_t kOpen = map::kUnknownLength;
    struct Case {
        const char* name;
        std::int64_t length;
        std::uint8_t fullyAnalysed;
        std::int64_t savedEnd;  // 0: the session's own partial spans are saved
    };
    const Case cases[] = {
        {"unbounded track", kOpen, 1, kOpen},
        {"bounded track", 96000, 1, 96000},
        {"one frame", 1, 1, 1},
        {"not fully analysed", 96000, 0, 0},
    };
    const map::TaggedSpans partial{{0, 500, map::SpanTag::Settled, 3}, {500, 96000, map::SpanTag::Unanalysed, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map::MapSession session;
        session.mapStates[0].length = c.length;
        for (auto& spans : session.spanSets[0].spans)
            spans = partial;
        session.fullyAnalysed = c.fullyAnalysed;
        const map::TaggedSpans expected =
            c.savedEnd == 0 ? partial : map::TaggedSpans{{0, c.savedEnd, map::SpanTag::Unanalysed, 0}};

        const SnapshotRead saved = readSnapshot(session);
        for (const int lane : {0, 5})
            EXPECT_EQ(saved.first[static_cast<std::size_t>(lane)], expected) << "lane " << lane;

        // Restored, the lanes cover the same range; saved again (the restored
        // session is not marked), the same spans come back.
        map::MapSession restored;
        restoreSnapshot(restored, session);
        EXPECT_EQ(restored.spanSets[0].length, c.savedEnd == 0 ? 96000 : c.savedEnd);
        for (const int lane : {0, 5})
            EXPECT_EQ(restored.spanSets[0].spans[static_cast<std::size_t>(lane)], expected) << "lane " << lane;
        const SnapshotRead again = readSnapshot(restored);
        EXPECT_EQ(again.first, saved.first);
    }
}

TEST(MapSnapshot, TheAuxiliaryRecordSurvivesRestoreThenSave)
{
    state::MapAuxRecord carried;
    carried.wide = 0x0123456789abcdefULL;
    carried.values = {0, 7, 0xffffffffu};
    state::MapBlobRecord main;
    main.map.rate = 44100;
    main.map.lanes[5].hits.resize(1);
    main.map.lanes[5].hits[0].frame = 4410;
    state::MapBlobRecord second;
    second.map.rate = 44100;
    state::Bytes chunk;
    state::writeMapChunk(chunk, main, state::MapSpanLists{}, carried, &second, nullptr);

    map::MapSession session;
    state::MapChunkResult r;
    state::applyMapChunk(r, session, chunk.data(), chunk.size());
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(readSnapshot(session).aux, carried);
    // A second cycle through a fresh session keeps them too.
    map::MapSession next;
    restoreSnapshot(next, session);
    EXPECT_EQ(readSnapshot(next).aux, carried);

    // A chunk that moves to another rate drops them: they belonged to its frames.
    map::MapSession moved;
    moved.prepared = 1;
    moved.sampleRate = 48000;
    state::applyMapChunk(r, moved, chunk.data(), chunk.size());
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(readSnapshot(moved).aux, state::MapAuxRecord{});
}

}  // namespace
