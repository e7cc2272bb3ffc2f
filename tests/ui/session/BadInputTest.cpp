// Bad input through the interface: every row gives its empty answer or refuses,
// nothing is written, nothing throws, and no read leaves its buffer.
#include "SessionFixture.h"

#include "support/TestEnv.h"

#include <limits>

namespace kv6::test {
namespace {

using BadInput = SessionFixture;

// Lanes run from 0 to 5. Each query gets a lane past the end and must give the same answer as for
// no data, without passing the lane on to a hook.
TEST_F(BadInput, LanesAboveFiveGiveEmptyAnswers)
{
    kit(0, instrument("/kits/k.zem", 2));
    // The hooks count their calls, and readInputHook also returns real samples. A missing lane
    // check would therefore show twice: in the count and in a window that is not empty.
    int hookCalls = 0;
    b().layerBlockHook = [&](int, int) { ++hookCalls; return state::LayerBlock{}; };
    b().setLayerBlockHook = [&](int, int, const state::LayerBlock&) { ++hookCalls; };
    b().stackSlotsHook = [&](int) { ++hookCalls; return edit::SessionBackend::StackSlots{}; };
    b().readInputHook = [&](std::int64_t, std::int64_t n, std::vector<float>& out) {
        ++hookCalls;
        out.assign(static_cast<std::size_t>(n), 0.5f);
        return true;
    };
    float features[edit::kHitFeatureCount];
    // 6 is the first lane past the end and 255 the largest value the type holds.
    for (const std::uint8_t lane : {6, 9, 255}) {
        SCOPED_TRACE(int(lane));
        EXPECT_TRUE(b().laneFrames(lane).empty());
        EXPECT_TRUE(b().laneFrameMarks(lane).empty());
        EXPECT_TRUE(b().kitLaneFrames(lane).empty());
        EXPECT_TRUE(b().kitLaneFrameMarks(lane).empty());
        EXPECT_TRUE(b().laneCoverage(lane, false).empty());
        EXPECT_FALSE(b().laneZemCaption(lane).valid);
        EXPECT_TRUE(b().laneChannelNames(lane).empty());
        EXPECT_TRUE(b().laneChannelPresence(lane).empty());
        EXPECT_TRUE(b().stackChannelPresence(lane, 0).empty());
        EXPECT_TRUE(b().articulationSampleLevels(lane, -1).empty());
        EXPECT_EQ(b().layerHandle(lane, -1), nullptr);
        EXPECT_TRUE(b().layerWaveform(lane, -1).values.empty());
        EXPECT_FALSE(b().hitSampleFacts({lane, 100}, 100).found);
        EXPECT_EQ(b().hitSampleName({lane, 100}, 100).sampleNumber, 0);
        EXPECT_EQ(b().laneZemModel(lane), nullptr);
        EXPECT_EQ(b().laneInstrument(lane), nullptr);
        EXPECT_TRUE(b().laneTriggers(lane).empty());
        EXPECT_TRUE(b().rawWindow(lane, 0, 10).empty());
        EXPECT_TRUE(b().monoWindow(lane, 0, 10).empty());
        EXPECT_TRUE(b().audioWindow(lane, 0, 10).samples.empty());
        EXPECT_EQ(b().hitFeatures({lane, 100}, features, edit::kHitFeatureCount), 0);
        EXPECT_EQ(b().hitFeatureStart({lane, 100}), -1);
        EXPECT_TRUE(b().stackSlots(lane).empty());
        EXPECT_EQ(b().stackSlotModel(lane, 0), nullptr);
        EXPECT_EQ(b().layerBlock(lane, 0), state::LayerBlock{});
        b().setLayerBlock(lane, 0, {});
        EXPECT_TRUE(b().articulationNames(lane).empty());
        EXPECT_TRUE(b().articulationPresence(lane).empty());
        // The empty answer here is 1, not 0, as it is for the empty backend.
        EXPECT_EQ(b().currentArticulation(lane), 1);
        EXPECT_TRUE(b().tomArticulationPitches(lane).empty());
        EXPECT_TRUE(b().hatArticulationOpenness(lane).empty());
        EXPECT_EQ(b().pedalArticulationMask(lane), 0);
        EXPECT_TRUE(b().laneClassifiedHits(lane).empty());
        EXPECT_EQ(b().measureHitAt(lane, 100), -1.0f);
        EXPECT_TRUE(b().detectCandidates(lane).empty());
        EXPECT_TRUE(b().retriggerSuppressed(lane).empty());
        EXPECT_TRUE(b().laneLiveHits(lane).empty());
        EXPECT_TRUE(b().laneSuppressedFrames(lane).empty());
        // The range is a valid one, so the lane is the sole reason for a refusal. The revision
        // checked at the end shows that nothing was stored.
        b().redetect(lane, 0, 100000, {});
        b().setMonitorTarget(lane, -1);
        EXPECT_FALSE(b().pollMonitor().valid);
        EXPECT_EQ(b().lanePitch(lane).pitch, 0.0f);
        EXPECT_FALSE(b().classSlot(lane, 0).found);
    }
    EXPECT_EQ(hookCalls, 0);
    // A lane above 5 reads lane 0's detection settings.
    session.laneSettings[0].triggerSettings.positionMode = 2;
    // The 2 was written to lane 0's settings alone, so reading it through lane 255 shows where the
    // answer comes from.
    EXPECT_EQ(b().laneDetectionView(255).classKind, 2);
    EXPECT_EQ(session.mapStates[0].revision, 0);
}

// The lane is valid and loaded here, so just the layer can be at fault. -2 lies right below the
// main kit's -1, and the smallest 32-bit number would overflow if it were negated or counted down.
TEST_F(BadInput, LayersOutsideTheStackGiveEmptyAnswers)
{
    kit(3, instrument("/kits/k.zem", 2));
    int writes = 0;
    b().setLayerBlockHook = [&](int, int, const state::LayerBlock&) { ++writes; };
    for (const std::int32_t layer : {-2, 64, std::numeric_limits<std::int32_t>::min()}) {
        EXPECT_EQ(b().layerHandle(3, layer), nullptr);
        EXPECT_TRUE(b().layerWaveform(3, layer).values.empty());
        EXPECT_TRUE(b().articulationSampleLevels(3, layer).empty());
        EXPECT_EQ(b().layerBlock(3, layer), state::LayerBlock{});
        b().setLayerBlock(3, layer, {});
        EXPECT_TRUE(b().layerSampleNames(3, layer).empty());
        b().setMonitorTarget(3, layer);
        // A refused layer leaves no lane monitored, even though lane 3 itself exists.
        EXPECT_EQ(b().monitorLane, -1);
        EXPECT_EQ(b().stackSlotModel(3, layer), nullptr);
        EXPECT_TRUE(b().stackChannelPresence(3, layer).empty());
    }
    EXPECT_EQ(writes, 0);
    // The main kit is layer -1.
    EXPECT_NE(b().layerHandle(3, -1), nullptr);
}

// Covers an empty range (5000 to 5000, length 0) and a reversed one (9000 to 100, length -8900).
// Neither may be swapped, clipped or passed on as a size.
TEST_F(BadInput, EmptyAndReversedRangesChangeNothing)
{
    frames(0, 1, 400);
    hit(0, 1, 50000);
    // Counted after the setup, so the comparison at the end sees just what the calls in the loop
    // asked for.
    const std::size_t before = rebuilds.size();
    for (const auto& [start, end] : {std::pair<std::int64_t, std::int64_t>{5000, 5000}, {9000, 100}}) {
        b().redetect(1, start, end, {});
        EXPECT_EQ(session.mapStates[0].lanes[1].hits.size(), 1u);
        EXPECT_TRUE(b().rawWindow(1, start, end - start).empty());
        EXPECT_TRUE(b().audioWindow(1, start, end - start).samples.empty());
    }
    EXPECT_EQ(rebuilds.size(), before);
    EXPECT_EQ(session.mapStates[0].revision, 0);
    // A window from -10 to 10 is refused whole. It is not cut down to the part from 0 to 10.
    EXPECT_TRUE(b().audioWindow(1, -10, 20).samples.empty());
}

// The four values are the map threshold, the detail, the retrigger time and the live threshold.
// Minus infinity and -3 become the default threshold 0.187928, the NaN detail becomes 0 and the
// NaN time becomes 42 ms.
TEST_F(BadInput, NonFiniteAndNegativeDetectionValuesAreReplaced)
{
        constexpr float kInf = std::numeric_limits<float>::infinity();
    b().setDetectionParams({-kInf, kNaN, -kNaN, -3.0f});
    const edit::DetectionParams& d = b().audioMap().detection;
    EXPECT_EQ(d.mapThreshold, 0.187928f);
    EXPECT_EQ(d.detail, 0.0f);
    EXPECT_EQ(d.retriggerMs, 42.0f);
    EXPECT_EQ(d.liveThreshold, 0.187928f);
    // A re-detect handed non-finite settings runs, detects nothing and throws nothing.
    frames(0, 2, 300);
    edit::DetectSettings s;
    s.threshold = kNaN;
    s.detailFactor = kInf;
    s.retriggerMs = kNaN;
    s.decimation = -4;
    s.sampleRate = 0;
    // The range 0 to 76,800 spans the 300 frames of 256 samples, so the run is not skipped as an
    // empty range. The bad settings themselves have to be dealt with.
    EXPECT_NO_THROW(b().redetect(2, 0, 300 * 256, s));
    EXPECT_TRUE(session.mapStates[0].lanes[2].hits.empty());
}

TEST_F(BadInput, UnknownEditsAndUnreadableKitsAreRefused)
{
    EXPECT_FALSE(b().removeEdit(0));
    EXPECT_FALSE(b().removeEdit(12345));
    // One unknown id three times over: repeats must not count as a removal, so no rebuild is asked
    // for.
    const std::uint32_t dupes[] = {7, 7, 7};
    b().removeEdits(dupes, 3);
    EXPECT_TRUE(rebuilds.empty());
    const std::string dir = makeTempDir("kits");
    // The explicit length writes exactly seven bytes, so the file ends where a reader would look
    // for more.
    writeFile(dir + "/seven.zem", std::string("ZEM6\r\n\x1a", 7));
    kit(0, instrument(dir + "/seven.zem"));
    EXPECT_EQ(b().laneZemCaption(0).formatLabel, "ZEM");
    kit(0, instrument(dir));  // a folder cannot be read as a kit
    EXPECT_EQ(b().laneZemCaption(0).formatLabel, "ZEM");
    // Here even the parent folders are missing. The short file, the folder and the missing path
    // all end in the same plain label.
    kit(0, instrument(dir + "/none/at/all.zem"));
    EXPECT_EQ(b().laneZemCaption(0).formatLabel, "ZEM");
}

// The stored analysis makes a real answer available, so a 0 from hitFeatures can be put down to
// the buffer. The last call, with a buffer of full size, proves that the answer was there.
TEST_F(BadInput, AShortFeatureBufferIsNeverWritten)
{
    map::AnalysisQueue& q = session.analysisQueue;
    session.mapStates[0].rate = 44100;
    hit(0, 0, 8000, 0.5f, 2303);
    {
        map::HitAnalysis done;
        done.classified = 1;
        const std::lock_guard<std::mutex> lock(q.mutex);
        // The key must match what the backend builds for the hit: lane 0, frame 8000 and the rate
        // 44100 set above. With another key the lookup would miss, and the zeros below would prove
        // nothing. The inner scope releases the mutex before the backend is asked, since
        // std::mutex cannot be locked twice by one thread.
        map::storeAnalysisResult(q, edit::hitFeatureKey(0, false, 8000, 8000, 44100), done);
    }
    std::vector<float> buffer(1725, -7.0f);  // one short
    EXPECT_EQ(b().hitFeatures({0, 8000}, buffer.data(), buffer.size()), 0);
    // The -7 filling is a marker. All 1,725 copies must survive, so not even a part of the
    // features may be written.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), -7.0f), 1725);
    EXPECT_EQ(b().hitFeatures({0, 8000}, nullptr, edit::kHitFeatureCount), 0);
    std::vector<float> whole(edit::kHitFeatureCount, -7.0f);
    EXPECT_EQ(b().hitFeatures({0, 8000}, whole.data(), whole.size()), 2);
}

TEST_F(BadInput, RatesOutsideTheirRangeGiveTheEmptyAnswer)
{
    hit(0, 0, 8000, 0.5f, 2303);
    float features[edit::kHitFeatureCount];
    // 7999 and 768001 are refused just as zero and a negative rate are.
    for (const std::int32_t rate : {0, 7999, 768001, -44100}) {
        session.mapStates[0].rate = rate;
        EXPECT_EQ(b().hitFeatures({0, 8000}, features, edit::kHitFeatureCount), 0) << rate;
    }
    for (const std::int32_t rate : {0, -1}) {
        session.sampleRate = rate;
        session.blockHistory.blockLength = 256;
        session.blockHistory.levels.resize(40);
        // 40 blocks of 256 samples make 10,240, and less 4,145 that is 6,095. The unusable rate
        // does not alter this position, while the measurement below gives up with -1.
        EXPECT_EQ(b().liveNowPosition(), 40 * 256 - 4145);
        EXPECT_EQ(b().measureHitAt(2, 100), -1.0f);
    }
}

}  // namespace
}  // namespace kv6::test
