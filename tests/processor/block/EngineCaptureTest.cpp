// The diagnostic capture's engine records: trigger traces (kind 2) every block,
// voice snapshots (kind 1) with each summary, and the engines' capture switch.
#include "processor/block/BlockCapture.h"
#include "audio/hits/HandoverState.h"
#include "audio/voices/LayerEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kv6::block;
using kv6::render::LayerEngine;

juce::AudioBuffer<float> silence(int n = 64)
{
    juce::AudioBuffer<float> b(2, n);
    b.clear();
    return b;
}

void commitTraces(LayerEngine& e, std::uint64_t from, int count)
{
    for (int i = 0; i < count; ++i) {
        e.trace.current.sequence = from + static_cast<std::uint64_t>(i);
        kv6::render::commitTriggerTrace(e.trace, 0);
    }
}

class EngineCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        capture = std::make_unique<BlockCapture>();
        inlineEngine = std::make_unique<LayerEngine>();
        stackedEngine = std::make_unique<LayerEngine>();
        handover = std::make_unique<kv6::render::LaneHandover>();
        handover->slots[5].engine.store(stackedEngine.get());
        lanes[2].inlineEngine = inlineEngine.get();
        lanes[2].stacked = handover.get();
        lanes[2].sourcePath = "/kits/main/snare-top.wav";
        lanes[2].kitIdentity = 77;
        info.rate = 48000.0;
    }

    void startBlock(bool logging)
    {
        capture->logging = logging ? 1 : 0;
        updateCaptureSwitch(*capture, silence(), lanes);
    }

    void endBlock(bool playing = false)
    {
        info.playing = playing;
        finishCapture(*capture, silence(), info, lanes);
    }

    std::vector<DiagRecord> drain()
    {
        std::vector<DiagRecord> out;
        DiagRecord r;
        while (readDiagRecord(*capture, r))
            out.push_back(r);
        return out;
    }

    std::unique_ptr<BlockCapture> capture;
    std::unique_ptr<LayerEngine> inlineEngine, stackedEngine;
    std::unique_ptr<kv6::render::LaneHandover> handover;
    CaptureLanes lanes{};
    CaptureBlockInfo info;
};

TEST_F(EngineCapture, TracesEveryBlockSnapshotsWithTheSummary)
{
    kv6::render::VoiceInstrument instrument;
    inlineEngine->instrument = &instrument;  // only the inline engine has a voice state
    startBlock(true);
    commitTraces(*inlineEngine, 10, 3);
    commitTraces(*stackedEngine, 50, 1);
    endBlock();

    const std::vector<DiagRecord> first = drain();
    // The summary, the inline engine's traces and snapshot, then the stacked engine's trace.
    std::vector<std::string> shape;
    for (const DiagRecord& r : first)
        shape.push_back(std::to_string(r.kind) + "@" + std::to_string(r.lane) + "/" + std::to_string(r.slot));
    EXPECT_EQ(shape, (std::vector<std::string>{"0@-1/-1", "2@2/-1", "2@2/-1", "2@2/-1", "1@2/-1", "2@2/5"}));
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[1].trace.sequence, 10u);
    EXPECT_EQ(first[3].trace.sequence, 12u);
    EXPECT_EQ(first[5].trace.sequence, 50u);
    EXPECT_EQ(first[4].engine.snapshotValid, 1);
    EXPECT_EQ(first[4].engine.kitIdentity, 77u);
    EXPECT_STREQ(first[4].engine.sourceName.data(), "snare-top.wav");

    // A steady block: traces pass, no snapshot; a playing change summarises again.
    startBlock(true);
    commitTraces(*inlineEngine, 13, 1);
    endBlock();
    std::vector<int> kinds;
    for (const DiagRecord& r : drain())
        kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<int>{0, 2}));
    startBlock(true);
    endBlock(true);
    kinds.clear();
    for (const DiagRecord& r : drain())
        kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<int>{0, 1}));
}

TEST_F(EngineCapture, SnapshotCountsVoicesAndTheLoudest)
{
    kv6::render::VoiceInstrument instrument;
    inlineEngine->instrument = &instrument;
    auto& v = inlineEngine->voices;
    // Plain: 0.5 x 0.8 x release 0.5 = 0.2.
    v[0].active = 1;
    v[0].gainA = 0.5f;
    v[0].gainB = 0.8f;
    v[0].releaseLevel = 0.5f;
    // In its attack, frame 3 of a slope of 0.1: 0.9 x 0.4 = 0.36, the loudest.
    v[7].active = 1;
    v[7].gainA = -0.9f;  // inverted: the magnitude counts
    v[7].envelopeOn = 1;
    v[7].framesRendered = 3;
    v[7].attackEnd = 10;
    v[7].attackSlope = 0.1f;
    // A zero gain pair.
    v[9].active = 1;
    v[9].gainA = 0.0f;
    // Inactive voices do not count, however loud.
    v[20].gainA = 5.0f;
    inlineEngine->hitsTriggered = 4;
    inlineEngine->voicesStolen = 1;
    startBlock(true);
    endBlock();
    const std::vector<DiagRecord> records = drain();
    ASSERT_EQ(records.size(), 2u);
    const EngineSnapshot& s = records[1].engine;
    EXPECT_EQ(s.voices, 3);
    EXPECT_EQ(s.silentVoices, 1);
    EXPECT_FLOAT_EQ(s.loudest, 0.36f);
    EXPECT_EQ(s.counters[0], 4u);
    EXPECT_EQ(s.counters[1], 1u);
    EXPECT_EQ(s.voiceState, reinterpret_cast<std::uintptr_t>(&instrument));
}

TEST_F(EngineCapture, TheSwitchClearsTraceRingsAndStopsRecords)
{
    // Traces left from before capture was on are forgotten when it switches on.
    inlineEngine->trace.enabled = 0;
    inlineEngine->trace.writeIndex = 3;
    startBlock(true);
    EXPECT_EQ(inlineEngine->trace.enabled, 1);
    EXPECT_EQ(stackedEngine->trace.enabled, 1);
    EXPECT_EQ(inlineEngine->trace.writeIndex, 0u);
    endBlock();
    EXPECT_EQ(drain().size(), 1u);  // the summary alone

    // Off: every engine's flag clears on the next block, and no record follows.
    commitTraces(*inlineEngine, 1, 2);
    startBlock(false);
    EXPECT_EQ(inlineEngine->trace.enabled, 0);
    EXPECT_EQ(stackedEngine->trace.enabled, 0);
    endBlock();
    EXPECT_TRUE(drain().empty());
    commitTraces(*inlineEngine, 3, 2);  // a disabled trace records nothing
    EXPECT_EQ(inlineEngine->trace.writeIndex, 0u);

    // Without logging and disarmed, the engines are left alone.
    inlineEngine->trace.enabled = 1;
    startBlock(false);
    EXPECT_EQ(inlineEngine->trace.enabled, 1);
}

TEST_F(EngineCapture, AFullRingCountsLostRecordsAndTracesAreTakenAnyway)
{
    startBlock(true);
    commitTraces(*inlineEngine, 0, 32);
    commitTraces(*stackedEngine, 0, 40);  // 8 lost inside the engine
    // Leave room for the summary and 20 of the 64 traces.
    capture->diagRingWrite.store(BlockCapture::kRingSize - 21);
    capture->diagRingRead.store(0);
    endBlock();
    EXPECT_EQ(capture->droppedRecords.load(), 64 - 20);
    EXPECT_EQ(capture->droppedTraces.load(), 8);
    EXPECT_EQ(inlineEngine->trace.readIndex, inlineEngine->trace.writeIndex);
    EXPECT_EQ(stackedEngine->trace.readIndex, stackedEngine->trace.writeIndex);
    EXPECT_EQ(stackedEngine->trace.droppedSinceDrain, 0u);
}

TEST(EngineCaptureNames, SourceNameIsTheCleanBaseName)
{
    const std::string longName(200, 'k');
    struct Case {
        const char* path;
        std::string name;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"/kits/a/kick.wav", "kick.wav"},
        {"C:\\kits\\snare\r\n.wav", "snare__.wav"},
        {"mixed/dir\\tom.flac", "tom.flac"},
        {"ends/with/", ""},
        {longName.c_str(), std::string(127, 'k')},
    };
    for (const Case& c : cases) {
        const auto got = sourceNameOf(c.path);
        EXPECT_EQ(std::string(got.data()), c.name) << (c.path != nullptr ? c.path : "null");
        EXPECT_EQ(got.back(), '\0');
    }
}


// Each kind's line carries that kind's own fields: a summary its statistics,
// a snapshot its engine's voices with the source name as the text, a trace
// its hit and slot fates; the lost-record count ends every line.
TEST(DiagRecordLine, EachKindPrintsItsOwnFields)
{
    DiagRecord summary;
    summary.kind = 0;
    summary.serial = 9;
    summary.playing = 1;
    summary.callerFlag = 3;
    summary.inputMode = 1.0f;
    summary.length = 64;
    summary.rate = 48000.0;
    summary.summary = 1;
    summary.frames = 48000;
    summary.inputPeak = 0.5f;
    summary.outputPeak = 0.25f;
    summary.nonFinite = 2;
    summary.processorCount = 7;

    DiagRecord snapshot;
    snapshot.kind = 1;
    snapshot.serial = 10;
    snapshot.lane = 2;
    snapshot.slot = -1;
    snapshot.engine.voiceState = 1234;
    snapshot.engine.layerGeneration = 5;
    snapshot.engine.snapshotValid = 1;
    snapshot.engine.voices = 3;
    snapshot.engine.silentVoices = 1;
    snapshot.engine.loudest = 0.75f;
    snapshot.engine.counters = {11, 12, 13, 14, 15};
    snapshot.engine.positions = {4096, -1, 300, 4};
    snapshot.engine.kitIdentity = 77;
    snapshot.engine.sourceName = sourceNameOf("/kits/snare-top.wav");

    DiagRecord trace;
    trace.kind = 2;
    trace.serial = 11;
    trace.lane = 4;
    trace.slot = 5;
    trace.trace.sequence = 40;
    trace.trace.layerGeneration = 6;
    trace.trace.position = 1000;
    trace.trace.hitPosition = 990;
    trace.trace.hostPosition = -1;
    trace.trace.sample = 2;
    trace.trace.sourceKind = 4;
    trace.trace.ownGains = 1;
    trace.trace.entries[0] = {2, 1.0f, 1.0f, 1.0f, 0.5f, 7, 3};
    trace.trace.entries[1].outcome = 1;

    const struct {
        const DiagRecord* record;
        const char* line;
    } cases[] = {
        {&summary, "D 0x0161 0 9 1 0 3 1 64 48000 1 48000 0.5 0.25 2 7 8"},
        {&snapshot, "D 0x0161 1 10 2 -1 1234 5 1 3 1 0.75 11 12 13 14 15 4096 -1 300 4 77 8 | snare-top.wav"},
        {&trace, "D 0x0161 2 11 4 5 40 6 1000 990 -1 2 4 1 2 7 3 0.5 0 1 -1 0 0 0 -1 0 0 0 -1 0 0 0 -1 0 0 0 -1 0 8"},
    };
    for (const auto& c : cases) {
        const char* text = nullptr;
        const kv6::diag::EventValues v = diagRecordValues(*c.record, 8, text);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(kv6::diag::formatEvent(0x0161, v, text), c.line);
    }
}

}  // namespace
