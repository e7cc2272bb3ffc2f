/*
 * Fills the rings of an AnalysisFeed, empties them with drainAnalysisFeed into a recording
 * consumer, and compares the returned counts with what the consumer received. BusyFeed plays the
 * audio side: one run() puts one 1024-sample block through analysisFeed, and the records wait in
 * the rings until a drain takes them. The last test runs both sides at once, with the block loop
 * on its own thread.
 */
#include "audio/feed/FeedDrain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kv6::render {
namespace {

struct Recorder : FeedConsumer {
    bool capture = true;
    std::vector<FeedFrame> frames;
    std::vector<FeedMismatch> mismatches;
    std::vector<std::int64_t> windowPositions;
    std::vector<float> firstCaptureSample;
    std::uint64_t hits = 0, spans = 0, regions = 0, tails = 0;

    void takeHit(const FeedHitRecord&) override { ++hits; }
    void takeSpan(const FeedSpanRecord&) override { ++spans; }
    void takeRegion(const FeedRegion&) override { ++regions; }
    void takeFrame(const FeedFrame& f) override { frames.push_back(f); }
    bool capturing() const override { return capture; }
    void takeMismatch(const FeedMismatch& m) override { mismatches.push_back(m); }
    void takeWindow(const FeedWindow& w) override { windowPositions.push_back(w.position); }
    // Keeps one sample per capture as a fingerprint of its audio. front() needs a non-empty span.
    void takeCapture(const FeedCapture&, std::span<const float> s) override { firstCaptureSample.push_back(s.front()); }
    void takeTail(const TailCapture&) override { ++tails; }
};

// A live lane with one detection window per block and a listed capture, and a
// block input that never matches its reference.
struct BusyFeed {
    // The lane view and the block hold raw pointers into this object: event, audio and window. The
    // vectors must therefore get their final size before data() is taken, and a BusyFeed must stay
    // where it was built, since a moved one would still point at the old event.
    BusyFeed() {
        feed->prepare(48000, 1, false, 64, 1024);
        audio.assign(1024, 0.25f);
        window.assign(kFeedWindowLength, 0.5f);
        event.triggered = 1;
        event.confidenceValid = 1;
        event.window = window.data();
        event.windowLength = kFeedWindowLength;
        event.onsetIndex = 1279;
        lanes[0].enabled = lanes[0].hasKit = true;
        lanes[0].events = &event;
        lanes[0].eventCount = 1;
        block.inputLeft = block.inputRight = audio.data();
        block.laneLeft[0] = block.laneRight[0] = audio.data();
        block.laneActive[0] = true;
        block.n = 1024;
        reference.frameHop = 1024;
        reference.frameWords.assign(4096, 0x000000F0u);  // -120 dBFS rms, 0 dBFS peak
        reference.spans[0] = {{0, std::int64_t{1} << 40}};
    }

    // Successive calls must advance start by exactly 1024: frames are collected on a 1024-sample
    // grid, so each aligned block completes one frame, while a gap would drop the frame in
    // progress. analysisEnd is one past the last sample of the block.
    void run(std::int64_t start) {
        event.position = start + 500;
        event.reference = start + 500;  // the analysis clock runs with the timeline here
        lanes[0].analysisSamples = audio.data();
        lanes[0].analysisCount = 1024;
        lanes[0].analysisEnd = start + 1024;
        analysisFeed(*feed, lanes, block, start, start, &reference);
    }

    std::unique_ptr<AnalysisFeed> feed = std::make_unique<AnalysisFeed>();
    std::array<FeedLaneView, kFeedLaneCount> lanes{};
    FeedBlock block;
    std::vector<float> audio, window;
    detect::DetectionRecord event;
    ReferenceAnalysis reference;
};

// Twenty active blocks give 20 spans and 20 windows. The extra block, with the lane inactive, adds
// a 21st frame and closes the one region that ran through all the others. Block 2 starts at 2048,
// so its window sits at 2548.
TEST(FeedDrain, EveryRingReachesTheConsumerOnce) {
    BusyFeed busy;
    for (int b = 0; b < 20; ++b) busy.run(b * 1024);
    busy.block.laneActive[0] = false;  // publishes the open region
    busy.run(20 * 1024);
    Recorder recorder;
    const FeedDrainCounts counts = drainAnalysisFeed(*busy.feed, recorder);
    EXPECT_EQ(counts.frames, 21u);
    EXPECT_EQ(recorder.frames.size(), 21u);
    EXPECT_EQ(recorder.frames[3].frameIndex, 3);
    EXPECT_EQ(counts.spans, 20u);
    EXPECT_EQ(counts.regions, 1u);
    EXPECT_EQ(counts.windows, 20u);
    EXPECT_EQ(recorder.windowPositions[2], 2 * 1024 + 500);
    EXPECT_GT(counts.captures, 0u);
    EXPECT_EQ(recorder.firstCaptureSample.front(), 0.25f);  // the lane's mid signal
    EXPECT_GT(counts.tails, 0u);
    EXPECT_EQ(counts.mismatches, 0u);  // the run is still open
    EXPECT_EQ(busy.feed->hitRing.size() + busy.feed->spanRing.size() + busy.feed->windowStore.size(), 0u);
    // A second drain with no new block in between must find nothing, which shows that the first
    // one removed the records and did not just read them.
    const FeedDrainCounts again = drainAnalysisFeed(*busy.feed, recorder);
    EXPECT_EQ(again.frames + again.spans + again.windows + again.captures + again.tails, 0u);
}

TEST(FeedDrain, SnapshotsReachTheConsumerInOrderOncePerDrain) {
    struct Snapshots : FeedConsumer {
        std::vector<std::int64_t> frames;
        void takeSnapshot(const OnsetSnapshot& s) override { frames.push_back(s.onsetFrame); }
    } consumer;
    auto feed = std::make_unique<AnalysisFeed>();
    feed->prepare(48000, 1, false, 4, 1024, 8, true);
    // claim() hands out a slot to fill in place and publish() makes it visible to the drain. An
    // ASSERT in a lambda only leaves the lambda, so after a failed claim the test runs on and the
    // snapshot counts below fail too.
    const auto publish = [&](std::int64_t frame) {
        OnsetSnapshot* s = feed->snapshotRing.claim();
        ASSERT_NE(s, nullptr);
        s->onsetFrame = frame;
        feed->snapshotRing.publish();
    };
    for (std::int64_t f : {11, 12, 15}) publish(f);
    EXPECT_EQ(drainAnalysisFeed(*feed, consumer).snapshots, 3u);
    EXPECT_EQ(consumer.frames, (std::vector<std::int64_t>{11, 12, 15}));
    EXPECT_EQ(drainAnalysisFeed(*feed, consumer).snapshots, 0u);
    // The store frees its slots: a full store's worth fits again.
    for (std::int64_t f = 20; f < 28; ++f) publish(f);
    EXPECT_EQ(drainAnalysisFeed(*feed, consumer).snapshots, 8u);
}

// Three mismatching blocks open an event and three matching ones close it, so exactly one record
// waits in the ring. The drain removes it either way, but without capturing it goes to
// mismatchesIgnored and takeMismatch is not called.
TEST(FeedDrain, MismatchesOnlyCountedWhileNotCapturing) {
    for (const bool capturing : {true, false}) {
        SCOPED_TRACE(capturing);
        BusyFeed busy;
        for (int b = 0; b < 3; ++b) busy.run(b * 1024);
        // Matching frames close the event: the reference now equals the live word.
        busy.reference.frameWords.assign(4096, measureFrameWord(busy.audio.data(), busy.audio.data(), 48000));
        for (int b = 3; b < 6; ++b) busy.run(b * 1024);
        Recorder recorder;
        recorder.capture = capturing;
        const FeedDrainCounts counts = drainAnalysisFeed(*busy.feed, recorder);
        EXPECT_EQ(counts.mismatches, capturing ? 1u : 0u);
        EXPECT_EQ(counts.mismatchesIgnored, capturing ? 0u : 1u);
        EXPECT_EQ(recorder.mismatches.size(), capturing ? 1u : 0u);
        EXPECT_EQ(busy.feed->frames.mismatchRing.size(), 0u);
    }
}

TEST(FeedDrain, ConcurrentDrainSeesFramesInOrder) {
    BusyFeed busy;
    busy.lanes[0].eventCount = 0;
    constexpr int blocks = 20000;
    std::atomic<bool> done{false};
    // From here to join() only this thread may touch busy, apart from the drain's access to the
    // feed. No ASSERT may return in that stretch, because destroying a joinable std::thread
    // terminates the program. The wait on frameRing keeps it at 1001 frames at most, so none is
    // lost while the consumer lags.
    std::thread audio([&] {
        for (int b = 0; b < blocks; ++b) {
            while (busy.feed->frames.frameRing.size() > 1000) std::this_thread::yield();
            busy.run(std::int64_t{b} * 1024);
        }
        done.store(true);
    });
    Recorder recorder;
    while (!done.load()) drainAnalysisFeed(*busy.feed, recorder);
    audio.join();
    // The loop can see done after its last drain has missed the final frames, so one more drain
    // after the join collects them.
    drainAnalysisFeed(*busy.feed, recorder);
    ASSERT_EQ(recorder.frames.size(), static_cast<std::size_t>(blocks));
    for (int i = 0; i < blocks; ++i) ASSERT_EQ(recorder.frames[static_cast<std::size_t>(i)].frameIndex, i);
}

}  // namespace
}  // namespace kv6::render
