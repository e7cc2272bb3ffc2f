// The full-kit path's delayed transport: the history of block transports, the
// cut of the delayed window into segments, each segment's lane inputs and the
// leave crossfade.
#include "processor/block/FullKitSegments.h"
#include "audio/block/TransportRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kv6::render {
namespace fullkit_segments_test {

using test::playingAt;

// Drives the history block by block and keeps the segments of the last block.
struct Timeline {
    TransportHistory history{};
    DelayedSegments segments{};
    std::int64_t latency = 0;

    const DelayedSegments& block(const TransportRecord& t, std::int32_t frames, std::uint8_t jump = 0,
                                 std::uint8_t backward = 0)
    {
        appendTransportHistory(history, t, frames, jump, backward);
        segmentDelayedWindow(segments, history, latency, frames);
        return segments;
    }
};

TransportRecord stoppedAt(std::int64_t position)
{
    TransportRecord t = playingAt(position);
    t.playing = 0;
    return t;
}

std::string describe(const DelayedSegments& s)
{
    std::string out;
    for (std::int32_t i = 0; i < s.count; ++i) {
        const DelayedSegment& g = s.segments[static_cast<std::size_t>(i)];
        out += "[" + std::to_string(g.start) + "," + std::to_string(g.end) + ") " + (g.transport.playing ? "playing@" : "stopped@")
            + std::to_string(g.transport.positionValid ? g.transport.position : -1) + (g.jumpPending ? " jump" : "") + "; ";
    }
    return out;
}

// Every case plays a host timeline of 512-frame blocks with the model 1,000
// frames late, and names the block to look at and the segments it must have.
TEST(FullKitSegments, DelayedWindowCuts)
{
    struct Expect {
        std::int32_t start, end;
        bool playing;
        std::int64_t position;  // -1: not checked
    };
    struct Case {
        const char* name;
        std::function<TransportRecord(int)> host;  // the host transport of block k
        int block;
        std::vector<Expect> segments;
    };
    const Case cases[] = {
        // Block 11's delayed window [4632, 5144) reaches block 10 (start 5120) at offset 488.
        {"play starts at block 10", [](int k) { return k >= 10 ? playingAt(512 * k) : stoppedAt(5120); }, 11,
         {{0, 488, false, -1}, {488, 512, true, 5120}}},
        {"before the split the lanes hear the stop", [](int k) { return k >= 10 ? playingAt(512 * k) : stoppedAt(5120); }, 10,
         {{0, 512, false, -1}}},
        {"after the split the delayed position", [](int k) { return k >= 10 ? playingAt(512 * k) : stoppedAt(5120); }, 12,
         {{0, 512, true, 5144}}},
        // Loop 1024..3072 is four blocks: block 4 starts again at 1024, the
        // previous one ended exactly at the loop end.
        {"a loop wrap does not cut", [](int k) { return playingAt(1024 + 512 * (k % 4), 1024, 3072); }, 5,
         {{0, 512, true, 2584}}},
        {"after the wrap the loop start", [](int k) { return playingAt(1024 + 512 * (k % 4), 1024, 3072); }, 6,
         {{0, 512, true, 1048}}},
        // Block 20 jumps to 100,000; block 21's window reaches it at 488.
        {"a forward jump cuts", [](int k) { return playingAt(k < 20 ? 512 * k : 100000 + 512 * (k - 20)); }, 21,
         {{0, 488, true, 9752}, {488, 512, true, 100000}}},
        {"a backward jump cuts", [](int k) { return playingAt(k < 20 ? 512 * k : 100 + 512 * (k - 20)); }, 21,
         {{0, 488, true, 9752}, {488, 512, true, 100}}},
        // A block that jumps without a loop (positions keep moving by the block
        // but the loop is not valid): a cut.
        {"a wrap without a valid loop cuts", [](int k) { return playingAt(1024 + 512 * (k % 4)); }, 5,
         {{0, 488, true, 2584}, {488, 512, true, 1024}}},
        // From the first block on: the window lies before time 0, then reaches
        // block 0 at offset 488 of block 1.
        {"before time 0 the lanes hear a stop", [](int k) { return playingAt(512 * k); }, 0, {{0, 512, false, -1}}},
        {"the window reaches time 0", [](int k) { return playingAt(512 * k); }, 1, {{0, 488, false, -1}, {488, 512, true, 0}}},
        {"stopped throughout", [](int) { return stoppedAt(0); }, 30, {{0, 512, false, -1}}},
        {"position validity changes while playing",
         [](int k) {
             TransportRecord t = playingAt(512 * k);
             t.positionValid = k >= 20 ? 0 : 1;
             return t;
         },
         21, {{0, 488, true, 9752}, {488, 512, true, -1}}},
    };
    for (const Case& c : cases) {
        Timeline line;
        line.latency = 1000;
        for (int k = 0; k <= c.block; ++k)
            line.block(c.host(k), 512);
        const DelayedSegments& s = line.segments;
        ASSERT_EQ(s.count, static_cast<std::int32_t>(c.segments.size())) << c.name << ": " << describe(s);
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            const DelayedSegment& g = s.segments[i];
            const Expect& x = c.segments[i];
            EXPECT_EQ(g.start, x.start) << c.name << " " << i;
            EXPECT_EQ(g.end, x.end) << c.name << " " << i;
            EXPECT_EQ(g.transport.playing != 0, x.playing) << c.name << " " << i;
            if (x.position >= 0) {
                EXPECT_EQ(g.transport.positionValid, 1) << c.name << " " << i;
                EXPECT_EQ(g.transport.position, x.position) << c.name << " " << i;
            }
        }
    }
}

// Host blocks of 16 frames that start and stop in turn, then one 512-frame
// block: its delayed window holds 32 changes; only the first three cut.
TEST(FullKitSegments, AtMostFourSegments)
{
    Timeline line;
    line.latency = 1000;
    for (int k = 0; k < 200; ++k) {
        TransportRecord t = playingAt(16 * k);
        t.playing = static_cast<std::uint8_t>(k % 2);
        line.block(t, 16);
    }
    // The window [2200, 2712) starts inside block 137 (playing); blocks start at 2208, 2224, ...
    const DelayedSegments& s = line.block(playingAt(3200), 512);
    ASSERT_EQ(s.count, 4) << describe(s);
    const std::int32_t cuts[] = {0, 8, 24, 40, 512};
    for (int i = 0; i < 4; ++i) {
        const DelayedSegment& g = s.segments[static_cast<std::size_t>(i)];
        EXPECT_EQ(g.start, cuts[i]);
        EXPECT_EQ(g.end, cuts[i + 1]);
        EXPECT_EQ(g.transport.playing, i % 2 == 0 ? 1 : 0) << i;
    }
    EXPECT_EQ(s.segments[0].transport.position, 2200);
    EXPECT_EQ(s.segments[1].transport.position, 2208);
}

// The jump check's pending jump (the input silent since) cuts like a
// transport change and rides with its segment; where the history cannot
// answer, the lanes hear a stopped transport.
TEST(FullKitSegments, JumpBytesAndHistoryLimits)
{
    {
        // Block 24's window [11288, 11800) holds the end of the pending jump at 11776 (block 23).
        Timeline again;
        again.latency = 1000;
        for (int k = 0; k <= 24; ++k)
            again.block(playingAt(512 * k), 512, k >= 20 && k < 23 ? 1 : 0, k >= 20 && k < 23 ? 1 : 0);
        const DelayedSegments& s = again.segments;
        ASSERT_EQ(s.count, 2) << describe(s);
        EXPECT_EQ(s.segments[0].jumpPending, 1);
        EXPECT_EQ(s.segments[0].jumpBackward, 1);
        EXPECT_EQ(s.segments[1].start, 488);
        EXPECT_EQ(s.segments[1].jumpPending, 0);
    }
    {
        // One-frame blocks with a latency of 5,000: after 2,100 blocks the
        // window still lies before time 0 and the history is full.
        Timeline line;
        line.latency = 5000;
        for (int k = 0; k < 2100; ++k)
            line.block(playingAt(k), 1);
        EXPECT_EQ(line.segments.count, 1);
        EXPECT_EQ(line.segments.segments[0].transport.playing, 0);
        // Past time 0 the history no longer reaches back 5,000 frames.
        for (int k = 2100; k < 6000; ++k)
            line.block(playingAt(k), 1);
        EXPECT_EQ(line.segments.count, 1);
        EXPECT_EQ(line.segments.segments[0].transport.playing, 0);
        EXPECT_EQ(line.segments.segments[0].transport.positionValid, 0);
    }
    {
        // Latency 0: the lanes see this block's own transport.
        Timeline line;
        const DelayedSegments& s = line.block(playingAt(777), 64);
        ASSERT_EQ(s.count, 1);
        EXPECT_EQ(s.segments[0].transport.position, 777);
        EXPECT_EQ(s.segments[0].end, 64);
    }
    {
        // A reset history starts again at time 0.
        Timeline line;
        line.latency = 100;
        for (int k = 0; k < 5; ++k)
            line.block(playingAt(512 * k), 512);
        resetTransportHistory(line.history);
        EXPECT_EQ(line.history.time, 0);
        const DelayedSegments& s = line.block(playingAt(50000), 512);
        ASSERT_EQ(s.count, 2) << describe(s);
        EXPECT_EQ(s.segments[1].start, 100);
        EXPECT_EQ(s.segments[1].transport.position, 50000);
    }
}

// A block view with a recognisable value in every buffer: dry 0.5, input
// copy 0.25, stem k (k + 1) / 10, stem copy k (k + 1) / 100.
struct ViewBuffers {
    static constexpr int kFrames = 64;
    std::vector<float> dry = std::vector<float>(kFrames, 0.5f);
    std::vector<float> copy = std::vector<float>(kFrames, 0.25f);
    std::vector<float> silence = std::vector<float>(kFrames, 0.0f);
    std::array<std::vector<float>, 7> stems;
    std::array<std::vector<float>, 6> stemCopies;
    std::array<std::array<std::vector<float>, 2>, kCrossfadeBuffers> crossfade;
    FullKitBlockView view;

    ViewBuffers()
    {
        view.frames = kFrames;
        view.delayedDry = {dry.data(), dry.data(), kFrames};
        view.inputCopy = {copy.data(), copy.data(), kFrames};
        view.silence = silence.data();
        for (std::size_t k = 0; k < stems.size(); ++k) {
            stems[k].assign(kFrames, static_cast<float>(k + 1) / 10.0f);
            view.stems[k] = {stems[k].data(), stems[k].data(), kFrames};
        }
        for (std::size_t k = 0; k < stemCopies.size(); ++k) {
            stemCopies[k].assign(kFrames, static_cast<float>(k + 1) / 100.0f);
            view.stemCopies[k] = {stemCopies[k].data(), stemCopies[k].data(), kFrames};
        }
        for (std::size_t k = 0; k < crossfade.size(); ++k)
            for (std::size_t ch = 0; ch < 2; ++ch) {
                crossfade[k][ch].assign(kFrames, -1.0f);
                view.crossfade[k][ch] = crossfade[k][ch].data();
            }
        view.inputLane = 1;
        view.crossLen = 16;
    }
};

TEST(FullKitSegments, LaneInputsPerSegment)
{
    struct Case {
        const char* name;
        int state;
        std::uint8_t jump, backward, steady, stemRestart, hold;
        // Expected: the value lane 0 and lane 1 read at the segment start,
        // laneIsInput of lanes 0 and 1, modelPath, steady, restart.
        float lane0, lane1;
        std::uint8_t isInput0, isInput1, modelPath, steadyOut, restart;
    };
    const Case cases[] = {
        {"off: the input lane takes the delayed dry", 0, 0, 0, 0, 0, 0, 0.0f, 0.5f, 0, 1, 0, 1, 0},
        {"off with a forward jump: no lane is the input", 0, 1, 0, 0, 0, 0, 0.0f, 0.5f, 0, 0, 0, 1, 0},
        {"aborting with a backward jump: a restart", 5, 1, 1, 0, 0, 0, 0.0f, 0.5f, 0, 1, 0, 1, 1},
        {"muting", 1, 0, 0, 1, 1, 1, 0.0f, 0.5f, 0, 1, 0, 1, 0},
        {"warming up with the planner's hold", 2, 0, 0, 0, 0, 1, 0.1f, 0.2f, 1, 1, 1, 0, 1},
        {"warming up, hold and a jump", 2, 1, 1, 0, 0, 1, 0.1f, 0.2f, 1, 1, 1, 0, 0},
        {"active and steady", 3, 0, 0, 1, 0, 0, 0.1f, 0.2f, 1, 1, 1, 1, 0},
        {"active after an underrun", 3, 0, 0, 0, 1, 0, 0.1f, 0.2f, 1, 1, 1, 0, 1},
        {"active with a forward jump", 3, 1, 0, 1, 0, 0, 0.1f, 0.2f, 0, 0, 1, 1, 0},
        {"leaving: the crossfade buffers", 4, 0, 0, 1, 0, 0, -1.0f, -1.0f, 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        ViewBuffers b;
        b.view.state = c.state;
        b.view.steady = c.steady;
        b.view.stemRestart = c.stemRestart;
        b.view.preRenderHold = c.hold;
        const DelayedSegment segment{10, 40, playingAt(0), c.jump, c.backward};
        const LaneInputSet in = segmentLaneInputs(b.view, segment);
        EXPECT_EQ(in.frames, 30) << c.name;
        EXPECT_EQ(in.lanes[0].frames, 30) << c.name;
        EXPECT_EQ(in.lanes[0].left[0], c.lane0) << c.name;
        EXPECT_EQ(in.lanes[1].right[0], c.lane1) << c.name;
        EXPECT_EQ(in.laneIsInput[0], c.isInput0) << c.name;
        EXPECT_EQ(in.laneIsInput[1], c.isInput1) << c.name;
        EXPECT_EQ(in.modelPath, c.modelPath) << c.name;
        EXPECT_EQ(in.steady, c.steadyOut) << c.name;
        EXPECT_EQ(in.restart, c.restart) << c.name;
        // Pointers start at the segment: the dry buffer's frame 10.
        EXPECT_EQ(in.input.left, b.dry.data() + 10) << c.name;
        if (c.modelPath != 0) {
            EXPECT_EQ(in.dry.left, b.copy.data() + 10) << c.name;
            EXPECT_EQ(in.stemCopies[5].left[0], 0.06f) << c.name;
            if (c.state == 4)
                EXPECT_EQ(in.extra.left, b.crossfade[6][0].data() + 10) << c.name;
            else
                EXPECT_EQ(in.extra.left[0], 0.7f) << c.name;
        } else {
            EXPECT_EQ(in.dry.left, nullptr) << c.name;
            EXPECT_EQ(in.extra.left, nullptr) << c.name;
        }
    }
}

// While leaving, the stems fade out over crossLen (raised cosine from the
// samples since leaving began) and the input lane fades to the dry signal.
TEST(FullKitSegments, LeaveCrossfade)
{
    constexpr double kPi = 3.14159265358979323846;
    for (const std::int64_t position : {std::int64_t{0}, std::int64_t{10}, std::int64_t{-5}, std::int64_t{100}}) {
        ViewBuffers b;
        b.view.state = 4;
        b.view.position = position;
        b.view.stems[3] = {};  // a missing stem reads as silence
        buildLeaveCrossfade(b.view);
        for (int i = 0; i < ViewBuffers::kFrames; ++i) {
            const std::int64_t p = std::max<std::int64_t>(0, position) + i;
            const double w = p < 16 ? (1.0 - std::cos(kPi * (static_cast<double>(p) + 0.5) / 16.0)) / 2.0 : 1.0;
            for (std::size_t ch = 0; ch < 2; ++ch) {
                EXPECT_NEAR(b.crossfade[1][ch][static_cast<std::size_t>(i)], (1.0 - w) * 0.2 + w * 0.5, 1e-6) << position << " " << i;
                EXPECT_NEAR(b.crossfade[0][ch][static_cast<std::size_t>(i)], (1.0 - w) * 0.1, 1e-6) << position << " " << i;
                EXPECT_NEAR(b.crossfade[6][ch][static_cast<std::size_t>(i)], (1.0 - w) * 0.7, 1e-6) << position << " " << i;
                EXPECT_EQ(b.crossfade[3][ch][static_cast<std::size_t>(i)], 0.0f) << position << " " << i;
            }
        }
    }
}

}  // namespace fullkit_segments_test
}  // namespace kv6::render
