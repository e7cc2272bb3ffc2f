// Onset snapshots: the feed's own peak picker over the frame summaries, and the
// 2304 analysis samples ending three hops after each picked onset.
#include "audio/feed/AnalysisFeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

constexpr std::int64_t kHop = 256;

// A spike every fourth frame: the picker finds a peak near each.
float levelOf(std::int64_t frame) { return frame % 4 == 2 ? 1.0f : 0.05f; }

// The frames a fresh picker reports as peaks, for summaries from frame 0 on.
std::vector<std::int64_t> pickedFrames(std::int64_t frames) {
    detect::PeakThreshold picker;
    picker.prepare(kSnapshotPickerLambda);
    std::vector<std::int64_t> out;
    for (std::int64_t f = 0; f < frames; ++f)
        if (picker.push(levelOf(f)).peak) out.push_back(f);
    return out;
}

// Lane 0 runs detector A at the base rate: analysis position = engine position.
class Snapshots : public ::testing::Test {
protected:
    void SetUp() override {
        feed = std::make_unique<AnalysisFeed>();
        feed->prepare(44100, 1, false, 4, 4096, 16, true);
        view = FeedLaneView{};
        view.enabled = view.hasKit = true;
        view.snapshotOnsets = true;
        block.n = static_cast<std::int32_t>(kHop);
        block.laneActive[0] = true;
        audio.assign(4096, 0.0f);
        block.laneLeft[0] = block.laneRight[0] = audio.data();
    }

    // One block of `count` analysis samples ending at `end` (sample value =
    // its position + 1) with summaries for frames [frameFrom, frameTo).
    void run(std::int64_t blockStart, std::int64_t end, std::int64_t count, std::int64_t frameFrom,
             std::int64_t frameTo, bool replay = false) {
        analysis.resize(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) analysis[static_cast<std::size_t>(i)] = static_cast<float>(end - count + i + 1);
        summaries.clear();
        for (std::int64_t f = frameFrom; f < frameTo; ++f) {
            detect::FrameSummary s;
            s.position = (f + 1) * kHop;  // t = position - hop
            s.firstLevel = levelOf(f);
            summaries.push_back(s);
        }
        view.analysisSamples = analysis.data();
        view.analysisCount = static_cast<std::int32_t>(count);
        view.analysisEnd = end;
        view.frameSummaries = summaries.data();
        view.frameSummaryCount = static_cast<std::int32_t>(summaries.size());
        block.replay = replay;
        std::array<FeedLaneView, kFeedLaneCount> lanes{};
        lanes[0] = view;
        analysisFeed(*feed, lanes, block, blockStart, blockStart, nullptr);
    }

    // Frame by frame: block b holds frame b's summary and analysis [256b, 256b + 256).
    void runFrames(std::int64_t from, std::int64_t to) {
        for (std::int64_t b = from; b < to; ++b) run(b * kHop, (b + 1) * kHop, kHop, b, b + 1);
    }

    std::vector<OnsetSnapshot> drain() {
        std::vector<OnsetSnapshot> out;
        while (const OnsetSnapshot* s = feed->snapshotRing.front()) {
            out.push_back(*s);
            feed->snapshotRing.release();
        }
        return out;
    }

    std::unique_ptr<AnalysisFeed> feed;
    FeedLaneView view;
    FeedBlock block;
    std::vector<float> audio, analysis;
    std::vector<detect::FrameSummary> summaries;
};

TEST_F(Snapshots, EachPickedOnsetGetsTheWindowEndingThreeHopsLater) {
    runFrames(0, 40);
    const std::vector<std::int64_t> picked = pickedFrames(40);
    std::vector<OnsetSnapshot> got = drain();
    // Onsets whose window ends inside the 40 frames run are published.
    std::vector<std::int64_t> expected;
    for (std::int64_t f : picked)
        if (f * 256 + 767 < 40 * kHop) expected.push_back(f);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const OnsetSnapshot& s = got[i];
        EXPECT_EQ(s.onsetFrame, expected[i]);
        EXPECT_EQ(s.groupStart, 0);  // the stream's start needs no settling
        EXPECT_EQ(s.group, got[0].group);
        EXPECT_EQ(s.lane, 0);
        ASSERT_EQ(s.complete, 1);
        const std::int64_t last = s.onsetFrame * 256 + 767;
        for (std::int64_t j = 0; j < kSnapshotLength; ++j) {
            const std::int64_t u = last - (kSnapshotLength - 1) + j;
            const float want = u < 0 ? 0.0f : static_cast<float>(u + 1);  // zeroed before the stream
            ASSERT_EQ(s.samples[static_cast<std::size_t>(j)], want) << "onset " << s.onsetFrame << " index " << j;
        }
    }
}

TEST_F(Snapshots, AGroupStartedMidStreamSettlesAndBreaksOnGaps) {
    // Starting at frame 100: onsets before frame 108 do not count.
    runFrames(100, 140);
    std::vector<OnsetSnapshot> first = drain();
    ASSERT_FALSE(first.empty());
    for (const OnsetSnapshot& s : first) {
        EXPECT_GE(s.onsetFrame, 108);
        EXPECT_EQ(s.groupStart, 108);
        EXPECT_EQ(s.complete, 1);
    }
    // A frame gap opens a new group that settles again.
    runFrames(150, 190);
    std::vector<OnsetSnapshot> second = drain();
    ASSERT_FALSE(second.empty());
    EXPECT_GT(second[0].group, first[0].group);
    for (const OnsetSnapshot& s : second) {
        EXPECT_GE(s.onsetFrame, 158);
        EXPECT_EQ(s.groupStart, 158);
    }
}

TEST_F(Snapshots, AnAnalysisGapLeavesTheSnapshotIncomplete) {
    runFrames(0, 4);
    drain();
    // Frames go on, but the analysis input jumps: the history restarts empty.
    for (std::int64_t b = 4; b < 12; ++b) run(b * kHop, (b + 1) * kHop + 100000, kHop, b, b + 1);
    const std::vector<OnsetSnapshot> got = drain();
    ASSERT_FALSE(got.empty());
    for (const OnsetSnapshot& s : got) {
        EXPECT_EQ(s.complete, 0);
        EXPECT_EQ(s.samples[kSnapshotLength - 1], 0.0f);
    }
}

TEST_F(Snapshots, AFullRingCountsTheLossAndTheNextSnapshotOpensAGroup) {
    runFrames(0, 16);
    const std::vector<OnsetSnapshot> before = drain();
    ASSERT_FALSE(before.empty());
    // Fill the ring (16) so the next onsets are lost.
    while (OnsetSnapshot* s = feed->snapshotRing.claim()) {
        s->onsetFrame = -1;
        feed->snapshotRing.publish();
    }
    runFrames(16, 32);
    EXPECT_GT(feed->droppedSnapshotCount(), 0u);
    while (feed->snapshotRing.front() != nullptr) feed->snapshotRing.release();
    runFrames(32, 48);
    const std::vector<OnsetSnapshot> after = drain();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].group, before[0].group + 1);
    EXPECT_EQ(after[0].groupStart, after[0].onsetFrame);
    if (after.size() > 1) {
        EXPECT_EQ(after[1].groupStart, after[0].onsetFrame);
    }
}

TEST_F(Snapshots, ANinthWaitingOnsetResetsTheTracker) {
    const std::vector<std::int64_t> picked = pickedFrames(64);
    ASSERT_GE(picked.size(), 9u);
    for (const std::size_t waiting : {std::size_t{8}, std::size_t{9}}) {
        SetUp();
        // One block holds the summaries up to the n-th onset but a single
        // analysis sample, so every onset still waits for its window.
        const std::int64_t lastFrame = picked[waiting - 1];
        run(0, 1, 1, 0, lastFrame + 1);
        // Then the analysis input catches up, without further summaries.
        for (std::int64_t end = 1 + 4096; end < (lastFrame + 4) * kHop + 4096; end += 4096)
            run(end - 4096, end, 4096, 0, 0);
        const std::vector<OnsetSnapshot> got = drain();
        EXPECT_EQ(got.size(), waiting == 8 ? 8u : 0u) << waiting << " waiting";
    }
}

TEST_F(Snapshots, ALaneThatDoesNotQualifyResetsItsTracker) {
    struct Case {
        const char* name;
        void (*apply)(AnalysisFeed&, FeedLaneView&);
        bool replay;
    };
    const Case cases[] = {
        {"feed switch off", [](AnalysisFeed& f, FeedLaneView&) { f.snapshotsEnabled = false; }, false},
        {"detector switches off", [](AnalysisFeed&, FeedLaneView& v) { v.snapshotOnsets = false; }, false},
        {"gate on", [](AnalysisFeed&, FeedLaneView& v) { v.gateEnabled = true; }, false},
        {"detector B", [](AnalysisFeed&, FeedLaneView& v) { v.variant = 1; }, false},
        {"replayed block", [](AnalysisFeed&, FeedLaneView&) {}, true},
    };
    const std::vector<std::int64_t> picked = pickedFrames(12);
    ASSERT_FALSE(picked.empty());
    for (const Case& c : cases) {
        SetUp();
        // Run until the first onset is picked but before its window is due.
        runFrames(0, picked[0] + 1);
        ASSERT_EQ(feed->snapshotTrackers[0].pendingCount, 1) << c.name;
        const std::int32_t group = feed->snapshotTrackers[0].group;
        c.apply(*feed, view);
        run((picked[0] + 1) * kHop, (picked[0] + 2) * kHop, kHop, picked[0] + 1, picked[0] + 2, c.replay);
        EXPECT_EQ(feed->snapshotTrackers[0].pendingCount, 0) << c.name;
        EXPECT_EQ(feed->snapshotTrackers[0].group, group + 1) << c.name;
        EXPECT_TRUE(drain().empty()) << c.name;
    }
}

}  // namespace
}  // namespace kv6::render
