// The stretch engine runs on the audio thread: after setUp, rendering (single or grouped),
// seeking and output seeks allocate, free and lock nothing. A program of its own: the
// probe interposes the allocation and lock functions.
#include "audio/voices/stretch/StretchEngine.h"
#include "support/RealtimeProbe.h"
#include "StretchSignals.h"

#include <gtest/gtest.h>

using kv6::dsp::StretchEngine;
using kv6::dsp::StretchSetUpResult;
using kv6::test::RealtimeScope;
namespace sig = kv6::test::stretch;

TEST(StretchAllocation, RenderGroupAndSeeksAllocateNothingAfterSetUp)
{
    const double rate = 48000.0;
    StretchEngine engines[3];
    for (auto& e : engines) {
        ASSERT_EQ(e.setUpForRate(rate), StretchSetUpResult::ok);
        e.setSeed(5);
        e.setPitchRatio(1.5f);
    }
    const auto in = sig::drumLike(rate, 2.0);
    sig::Stereo out(in.size() * 3);
    sig::Stereo out2(in.size() * 3);
    StretchEngine* group[2] = {&engines[1], &engines[2]};

    const RealtimeScope scope;
    std::size_t inPos = 0;
    std::size_t o = 0;
    const float* start[2] = {in.ch[0].data(), in.ch[1].data()};
    engines[0].primeOutput(start, engines[0].inputDelay() + engines[0].outputDelay());
    engines[1].primeOutput(start, 100);
    engines[2].primeOutput(start, 100);
    // Speeds from standing still to double, blocks from 1 to 2048 frames.
    const int blocks[] = {64, 1, 512, 2048, 333};
    const double speeds[] = {1.0, 0.25, 2.0, 0.0, 0.5};
    for (int round = 0; round < 40; ++round) {
        const int outCount = blocks[round % 5];
        const int inCount = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(outCount * speeds[round % 5]),
                                                                   in.size() - inPos));
        const float* i2[2] = {in.ch[0].data() + inPos, in.ch[1].data() + inPos};
        float* o2[2] = {out.ch[0].data() + o, out.ch[1].data() + o};
        engines[0].render(i2, inCount, o2, outCount);
        const float* i4[4] = {i2[0], i2[1], i2[1], i2[0]};
        float* o4[4] = {out2.ch[0].data() + o, out2.ch[1].data() + o, out.ch[0].data() + o, out.ch[1].data() + o};
        StretchEngine::renderGroup(group, 2, i4, inCount, o4, outCount);
        inPos += static_cast<std::size_t>(inCount);
        o += static_cast<std::size_t>(outCount);
        if (round == 20)
            engines[0].primeInput(i2, inCount, 0.5f);
    }
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}
