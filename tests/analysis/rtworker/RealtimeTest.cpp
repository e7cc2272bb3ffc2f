// What the audio thread calls of the real-time model worker allocates, frees and locks
// nothing, at the model rate and converting, while the worker's thread runs and resyncs
// come and go: the feed, the ready count, the all-or-none read of the seven rows, the
// one-row read and the resync request.
#include "analysis/rtworker/TestWorkers.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace kv6 {
namespace {

TEST(RtWorkerAudioSide, FeedsAndReadsNeitherAllocateNorLock)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        test::PassThroughWorker w;
        w.sampleRate.store(rate);
        w.hostBlockSize.store(512);
        w.configure(512, rate);
        ASSERT_TRUE(w.startRtWorker());
        ASSERT_TRUE(test::waitUntil([&] { return w.state.load() == Rsc6::Running; }));

        juce::AudioBuffer<float> input(2, 512);
        std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> bufs;
        kitsense::StemBuffers stems{};
        for (int row = 0; row < Rsc6::kStemRows; ++row) {
            bufs[static_cast<std::size_t>(row)].setSize(2, 512);
            stems[static_cast<std::size_t>(row)] = &bufs[static_cast<std::size_t>(row)];
        }
        juce::AudioBuffer<float> one(2, 512);
        test::RtCounts seen;
        int full = 0;
        std::int64_t at = 0;
        for (int block = 0; block < 400; ++block) {
            for (int i = 0; i < 512; ++i, ++at) {
                input.setSample(0, i, 0.3f * std::sin(0.01f * static_cast<float>(at)));
                input.setSample(1, i, 0.2f * std::sin(0.017f * static_cast<float>(at)));
            }
            {
                const test::RealtimeScope counting;
                kitsense::feedMainRing(w, input, true);
                if (kitsense::ringsReady(w) >= 512 && kitsense::readAllRows(w, stems, 512) == Rsc6::kStemRows)
                    ++full;
                kitsense::readStemRow(w, 6, one, 16);
                if (block % 97 == 50)
                    w.requestResync(block % 2 == 0);
                seen += counting.counts();
            }
            // The worker's turn (the test may run on one core).
            if (block % 8 == 0)
                test::waitUntil([&] { return w.inputFill() < 1024 && !w.blocked.load(); }, std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(seen.clean()) << seen.describe();
        EXPECT_GT(full, 0) << "the rows were read";
        EXPECT_TRUE(w.stopRtWorker(test::kStopWaitMs, false));
    }
}

}  // namespace
}  // namespace kv6
