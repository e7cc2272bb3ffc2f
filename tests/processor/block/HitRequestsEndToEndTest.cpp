// Hit features from a played drum track: the lanes' detections capture the
// audio around each hit, the hand-over after the pass posts the captures as
// the map session's analysis requests, the poll's glue submits them and
// "kv6-t04" classifies them with tables the test generates. Every hit of the
// track ends up with one record under its frame in the map, equal to the
// classifier's own answer for the track's audio around the hit, and the
// saved state carries the records into a fresh processor. Without tables, as
// in the product, every hit is answered "not classified".
#include "processor/block/DrumTrackProcessor.h"
#include "support/HitClassifierTables.h"

#include "analysis/map/queue/AnalysisQueue.h"
#include "audio/feed/MapRingFeed.h"
#include "audio/prepare/PassWiring.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace kv6 {
namespace {

using namespace std::chrono_literals;

constexpr int kPlayBlock = 64;

class HitRequestsEndToEnd : public kv6::test::DrumTrackProcessor {
protected:
    HitRequestsEndToEnd() : DrumTrackProcessor("hitrequests", kPlayBlock) {}

    // Plays `in` from frame 0 with the transport playing, ticking the poll
    // every 33 ms of audio, then one stopped block and a last tick.
    void playAndStop(const std::vector<float>& in)
    {
        head.info.setIsPlaying(true);
        const int tickBlocks = static_cast<int>(drumrig::kRate * 0.033) / kPlayBlock;
        drumrig::play(*p, in, kPlayBlock, [&](int i) {
            head.info.setTimeInSamples(static_cast<std::int64_t>(i) * kPlayBlock);
            if (i > 0 && i % tickBlocks == 0)
                tick();
        });
        tick();
        head.info.setIsPlaying(false);
        drumrig::play(*p, std::vector<float>(kPlayBlock, 0.0f), kPlayBlock);
        tick();
    }

    // The rig's hits, with time after the last for its capture to complete.
    std::vector<float> defaultTrack() const
    {
        const std::int64_t last = drumrig::defaultHits().back().frame;
        const auto frames = static_cast<std::size_t>(last + p->getLatencySamples() + 24000) / kPlayBlock * kPlayBlock;
        return drumrig::makeTrack(drumrig::defaultHits(), frames);
    }

    // Waits until the worker has run every queued job; false after a minute.
    bool workerIdle(map::AnalysisQueue& queue)
    {
        std::unique_lock<std::mutex> lock(queue.mutex);
        return queue.idle.wait_for(lock, 60s, [&] { return !queue.busy && queue.jobs.empty(); });
    }
};

TEST_F(HitRequestsEndToEnd, EveryPlayedHitIsClassifiedUnderItsMapFrameAndSaved)
{
    const kv6::test::SeededHitTables tables;
    map::MapSession& s = session();
    map::AnalysisQueue& queue = s.analysisQueue;
    queue.tables = &tables.t;

    const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
    const std::vector<float> track = defaultTrack();
    playAndStop(track);
    ASSERT_TRUE(workerIdle(queue));

    // The hits the live analysis committed.
    const std::vector<map::MapHit>& committed = s.liveSet.lanes[0].hits;
    ASSERT_EQ(committed.size(), hits.size());

    std::vector<std::pair<map::AnalysisKey, map::HitAnalysis>> records;
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        records.assign(queue.results.begin(), queue.results.end());
    }
    ASSERT_EQ(records.size(), hits.size());

    // The classifier's answer for the track's own audio around each onset, in
    // the requests' geometry (the lane's input is the track on both channels).
    const render::HitRequestGeometry geometry = render::hitRequestGeometryOf(Access::engine(*p).renderEngine.passWiring->feed);
    map::HitClassifier classifier(&tables.t);
    classifier.prepare(geometry.rate);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& [key, body] = records[i];
        SCOPED_TRACE("hit at " + std::to_string(hits[i].frame));
        EXPECT_EQ(key.lane, 0);
        EXPECT_EQ(key.laneKeyed, 0);
        EXPECT_EQ(key.rate, geometry.rate);
        EXPECT_EQ(key.hitFrame, committed[i].frame);
        EXPECT_EQ(key.onsetFrame, map::onsetFrameOf(committed[i].frame, committed[i].onsetIndex, s.liveSet.factor()));
        EXPECT_NEAR(static_cast<double>(key.onsetFrame), static_cast<double>(hits[i].frame), 1.0);
        ASSERT_EQ(body.classified, 1);

        map::HitAnalysisJob job;
        job.rate = geometry.rate;
        job.onsetFrame = key.onsetFrame;
        job.onsetIndex = geometry.onsetIndex;
        const auto first = track.begin() + (key.onsetFrame - geometry.onsetIndex);
        job.samples.assign(first, first + geometry.count);
        std::vector<float> direct(map::kHitPayloadFloats);
        ASSERT_TRUE(classifier.analyse(job, direct.data()));
        EXPECT_TRUE(std::equal(direct.begin(), direct.end(), body.payload.begin()));

        std::vector<float> out(map::kHitPayloadFloats);
        EXPECT_EQ(map::lookupAnalysis(queue, key, out.data(), out.size()), map::kAnalysisReady);
    }

    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    auto restored = make(juce::AudioProcessor::wrapperType_VST3);
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    map::AnalysisQueue& again = Access::services(*restored).trackMap.analysisQueue;
    for (const auto& [key, body] : records) {
        std::vector<float> out(map::kHitPayloadFloats);
        ASSERT_EQ(map::lookupAnalysis(again, key, out.data(), out.size()), map::kAnalysisReady) << key.hitFrame;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), body.payload.begin())) << key.hitFrame;
    }
}

// The product with its tables refused (a damaged file leaves none): every hit's job is
// answered "not classified", and the saved state carries none of them.
TEST_F(HitRequestsEndToEnd, WithoutTablesEveryHitIsAnsweredNotClassifiedAndNothingIsSaved)
{
    map::MapSession& s = session();
    map::AnalysisQueue& queue = s.analysisQueue;
    EXPECT_EQ(queue.tables, map::installedHitClassifierTables()) << "the product's queue uses the shipped tables";
    EXPECT_NE(queue.tables, nullptr);
    queue.tables = nullptr;
    playAndStop(defaultTrack());
    ASSERT_TRUE(workerIdle(queue));

    std::vector<map::AnalysisKey> keys;
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        EXPECT_TRUE(queue.thread.joinable()) << "kv6-t04 runs from the first job";
        for (const auto& [key, body] : queue.results) {
            keys.push_back(key);
            EXPECT_EQ(body.classified, 0);
            EXPECT_EQ(body.dropped, 0);
        }
    }
    ASSERT_EQ(keys.size(), drumrig::defaultHits().size());
    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    auto restored = make(juce::AudioProcessor::wrapperType_VST3);
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    for (const map::AnalysisKey& key : keys) {
        std::vector<float> out(map::kHitPayloadFloats);
        EXPECT_EQ(map::lookupAnalysis(queue, key, out.data(), out.size()), map::kAnalysisFailed) << key.hitFrame;
        EXPECT_EQ(map::lookupAnalysis(Access::services(*restored).trackMap.analysisQueue, key, out.data(), out.size()),
                  map::kAnalysisUnknown)
            << key.hitFrame;
    }
}

}  // namespace
}  // namespace kv6
