// The real-time model worker's rings as both sides use them, on a worker whose thread
// is not started (the test plays the worker's side): feeds, ready counts, row reads,
// the all-or-none read of the seven rows, priming and the latency it fixes, and the
// audio side kept out of a position reset.
#include "analysis/rtworker/TestWorkers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace kv6 {
namespace {

using test::PassThroughWorker;
using test::drainRows;
using test::runAt;
using test::stereoBlock;

TEST(RtWorkerRings, FeedsAtTheModelRate)
{
    PassThroughWorker w;
    runAt(w, 44100.0, 512);

    // A feed of no frames is taken and changes nothing.
    juce::AudioBuffer<float> none(2, 0);
    EXPECT_TRUE(kitsense::feedMainRing(w, none, true));
    EXPECT_EQ(w.inputFill(), 0);

    // A mono block goes in as L = R; a block of three channels uses channels 0 and 1.
    juce::AudioBuffer<float> mono(1, 4);
    for (int i = 0; i < 4; ++i)
        mono.setSample(0, i, 0.25f * static_cast<float>(i + 1));
    juce::AudioBuffer<float> three(3, 2);
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c)
            three.setSample(c, i, static_cast<float>(10 * c + i));
    EXPECT_TRUE(kitsense::feedMainRing(w, mono, true));
    EXPECT_TRUE(kitsense::feedMainRing(w, three, true));
    std::vector<float> chunk;
    w.readInputChunk(chunk, 6);
    EXPECT_EQ(chunk, (std::vector<float>{0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1.0f, 1.0f, 0.0f, 10.0f, 1.0f, 11.0f}));

    // Not Running, or blocked: false and nothing counted.
    for (const bool blocked : {false, true}) {
        w.state.store(blocked ? Rsc6::Running : Rsc6::Starting);
        w.blocked.store(blocked);
        EXPECT_FALSE(kitsense::feedMainRing(w, mono, true));
        EXPECT_EQ(w.xrunTotal.load(), 0);
    }
    w.blocked.store(false);
    w.state.store(Rsc6::Running);
}

TEST(RtWorkerRings, ARingHoldsOneFrameLessThanItsCapacity)
{
    // Each row: the frames already in a ring of 8 frames, the block fed, whether it is
    // taken, and whether an xrun is counted (with counting on, then off).
    struct Row {
        std::int32_t held;
        std::int32_t block;
        bool taken;
    } rows[] = {
        {0, 7, true},   // capacity - 1: the most a ring holds
        {0, 8, false},  // the capacity itself never fits
        {6, 1, true},   // one inside the limit
        {7, 1, false},  // full: the next frame is an xrun
    };
    for (const Row& r : rows) {
        for (const bool count : {true, false}) {
            SCOPED_TRACE(testing::Message() << r.held << " + " << r.block << (count ? " counted" : ""));
            PassThroughWorker w;
            runAt(w, 44100.0, 512);
            w.state.store(Rsc6::Idle);
            w.allocateRings(8);
            w.state.store(Rsc6::Running);
            if (r.held > 0) {
                ASSERT_TRUE(kitsense::feedMainRing(w, juce::AudioBuffer<float>(2, r.held), true));
            }
            const juce::AudioBuffer<float> block = stereoBlock(r.block, [](int i) { return 0.5f + i; }, [](int i) { return -0.5f - i; });
            EXPECT_EQ(kitsense::feedMainRing(w, block, count), r.taken);
            EXPECT_EQ(w.inputFill(), r.held + (r.taken ? r.block : 0)) << "a refused block is dropped whole";
            EXPECT_EQ(w.xrunsSinceCheck.load(), !r.taken && count ? 1 : 0);
            EXPECT_EQ(w.xrunTotal.load(), !r.taken && count ? 1 : 0);
        }
    }
}

TEST(RtWorkerRings, ReadyCountsAndRowReads)
{
    PassThroughWorker w;
    runAt(w, 44100.0, 512);
    w.primeOutputRings();
    const std::int32_t d = w.primedFrames();
    EXPECT_EQ(kitsense::ringsReady(w), d);
    w.blocked.store(true);
    EXPECT_EQ(kitsense::ringsReady(w), 0) << "nothing while blocked, though every row holds data";
    w.blocked.store(false);

    // Rows -1 and 7 do not exist: false and silence; rows 0 and 6 do.
    juce::AudioBuffer<float> out(2, 64);
    for (const int row : {-1, 7}) {
        out.clear();
        out.setSample(0, 3, 1.0f);
        out.setSample(1, 9, -1.0f);
        EXPECT_FALSE(kitsense::readStemRow(w, row, out, 64)) << row;
        EXPECT_EQ(out.getMagnitude(0, 64), 0.0f);
    }
    for (const int row : {0, 6}) {
        EXPECT_TRUE(kitsense::readStemRow(w, row, out, 64)) << row;
        EXPECT_EQ(w.stemRowFill(row), d - 64);
    }
    EXPECT_EQ(kitsense::ringsReady(w), d - 64) << "the smallest fill";

    // At another rate: two frames fewer than the smallest fill, scaled and floored.
    PassThroughWorker c;
    runAt(c, 48000.0, 512);
    c.primeOutputRings();
    EXPECT_EQ(kitsense::ringsReady(c), static_cast<std::int32_t>(std::floor((d - 2) * 48000.0 / 44100.0)));
}

TEST(RtWorkerRings, TheSevenRowsAreReadAllOrNone)
{
    // Each row: the rate, and the one row that holds too little.
    struct Row {
        double rate;
        int shortRow;
    } rows[] = {{44100.0, 4}, {44100.0, 0}, {44100.0, 6}, {48000.0, 4}, {96000.0, 6}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, row " << r.shortRow);
        PassThroughWorker w;
        runAt(w, r.rate, 512);
        // 600 frames in each row but one, which holds 100.
        std::vector<float> src(2 * 600, 0.5f);
        for (int row = 0; row < Rsc6::kStemRows; ++row)
            w.writeOutputRow(row, src.data(), 0, 1, 2, row == r.shortRow ? 100 : 600);
        std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> bufs;
        kitsense::StemBuffers stems{};
        for (int row = 0; row < Rsc6::kStemRows; ++row) {
            bufs[static_cast<std::size_t>(row)].setSize(2, 512);
            bufs[static_cast<std::size_t>(row)].clear();
            bufs[static_cast<std::size_t>(row)].setSample(0, 0, 9.0f);  // not clear: must be silenced
            stems[static_cast<std::size_t>(row)] = &bufs[static_cast<std::size_t>(row)];
        }
        EXPECT_EQ(kitsense::readAllRows(w, stems, 256), 0);
        for (int row = 0; row < Rsc6::kStemRows; ++row) {
            EXPECT_EQ(w.stemRowFill(row), row == r.shortRow ? 100 : 600) << "row " << row << " is not consumed";
            EXPECT_EQ(bufs[static_cast<std::size_t>(row)].getMagnitude(0, 512), 0.0f);
        }
        EXPECT_EQ(w.xrunTotal.load(), 1) << "an output underrun";
        // Once the short row has caught up, all seven are read together.
        w.writeOutputRow(r.shortRow, src.data(), 0, 1, 2, 500);
        EXPECT_EQ(kitsense::readAllRows(w, stems, 256), Rsc6::kStemRows);
        const std::int32_t left = w.stemRowFill(0);
        for (int row = 0; row < Rsc6::kStemRows; ++row)
            EXPECT_EQ(w.stemRowFill(row), left);
        EXPECT_LT(left, 600);
    }
}

TEST(RtWorkerRings, PrimingFixesTheLatency)
{
    // Each row: the rate and the host block, the primed frames D, and the pre-roll (the
    // latency in session samples): D r + 100 r + the low-pass's half length + 100.
    struct Row {
        double rate;
        std::int32_t block;
        std::int32_t primed;
        std::int32_t preRoll;
    } rows[] = {
        {44100.0, 512, 10240, 10240},
        {48000.0, 512, 10240, 11402},  // the low-pass has 97 taps (half 48)
        {96000.0, 512, 10240, 22705},  // 193 taps (half 96)
        {32000.0, 512, 10240, 7603},   // no low-pass
        {44100.0, 1024, 10240, 10240}, // 1024 + 1024 = 2 hops exactly
        {44100.0, 1025, 10241, 10241}, // one frame past it
        {44100.0, 8192, 17408, 17408},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.block);
        PassThroughWorker w;
        runAt(w, r.rate, r.block);
        EXPECT_EQ(w.primedFrames(), r.primed);
        EXPECT_EQ(w.latencySamples(), r.preRoll);
        w.primeOutputRings();
        EXPECT_EQ(w.preRollRemaining.load(), r.preRoll);
        for (int row = 0; row < Rsc6::kStemRows; ++row)
            EXPECT_EQ(w.stemRowFill(row), r.primed);
    }
}

TEST(RtWorkerRings, AtTheModelRateTheRowsGiveTheInputBackAtTheLatencyExactly)
{
    PassThroughWorker w;
    runAt(w, 44100.0, 512);
    w.primeOutputRings();
    const std::int32_t latency = w.latencySamples();
    const std::int32_t total = 40 * 512;
    const auto left = [](int i) { return std::sin(0.01f * static_cast<float>(i)); };
    const auto right = [](int i) { return 0.5f * std::cos(0.023f * static_cast<float>(i)); };
    std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> bufs;
    kitsense::StemBuffers stems{};
    for (int row = 0; row < Rsc6::kStemRows; ++row) {
        bufs[static_cast<std::size_t>(row)].setSize(2, 512);
        stems[static_cast<std::size_t>(row)] = &bufs[static_cast<std::size_t>(row)];
    }
    for (std::int32_t at = 0; at < total; at += 512) {
        const auto block = stereoBlock(512, [&](int i) { return left(at + i); }, [&](int i) { return right(at + i); });
        ASSERT_TRUE(kitsense::feedMainRing(w, block, true));
        test::passInputToRows(w, [](int r) { return static_cast<float>(r + 1); });
        ASSERT_EQ(kitsense::readAllRows(w, stems, 512), Rsc6::kStemRows);
        for (int row : {0, 2, 6})
            for (int i = 0; i < 512; ++i) {
                const int src = at + i - latency;
                const float g = static_cast<float>(row + 1);
                ASSERT_EQ(bufs[static_cast<std::size_t>(row)].getSample(0, i), src < 0 ? 0.0f : g * left(src)) << at + i;
                ASSERT_EQ(bufs[static_cast<std::size_t>(row)].getSample(1, i), src < 0 ? 0.0f : g * right(src)) << at + i;
            }
    }
}

TEST(RtWorkerRings, APositionResetWaitsForAnAudioOperationInFlight)
{
    PassThroughWorker w;
    runAt(w, 44100.0, 512);
    ASSERT_TRUE(kitsense::feedMainRing(w, juce::AudioBuffer<float>(2, 300), true));
    Rsc6::RunLoop loop = w.makeLoop();
    w.audioOps.store(1);  // an audio-thread operation that began before `blocked` rose
    std::atomic<bool> done{false};
    std::thread resync([&] {
        loop.resync();
        done.store(true);
    });
    ASSERT_TRUE(test::waitUntil([&] { return w.blocked.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(w.inputFill(), 300) << "no position moved under the operation";
    w.audioOps.store(0);
    resync.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(w.inputFill(), 0);
    EXPECT_FALSE(w.blocked.load());
    EXPECT_EQ(w.stemRowFill(0), w.primedFrames());
}

}  // namespace
}  // namespace kv6
