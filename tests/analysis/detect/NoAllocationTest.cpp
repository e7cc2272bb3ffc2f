// After `prepare`, the lane filter chain and the detector front end run on the
// audio thread: their processing must not allocate, free or lock, not even
// when a block brings more candidates than reserved or is longer than the
// maximum block.
#include "analysis/detect/DetectorFrontEnd.h"
#include "analysis/dsp/LaneFilterChain.h"
#include "detect/DrumTrack.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv6::detect {
namespace {

TEST(NoAllocation, ChainAndFrontEndProcessAfterPrepare)
{
    for (double rate : {44100.0, 192000.0}) {
        const test::DrumTrack t = test::makeDrumTrack(rate, 4.0, test::groove(0.2, 2));
        std::vector<float> left = t.samples, right = t.samples;
        dsp::LaneFilterChain chain;
        dsp::LaneFilterSettings s;
        s.gate.on = 1;
        s.preEq.on = 1;
        s.preEq.bands[4] = {1, 3, 50.0f, 0.0f, 0.7f};
        s.preShaper.on = 1;
        s.preShaper.attack = 40.0f;
        dsp::ChainScope scope;
        chain.scope = &scope;
        DetectorConfig config;
        config.rate = static_cast<float>(rate);
        config.adaptive = 1;
        config.decimate = 1;
        config.trackPeakOdf = 1;
        config.quietBeforeCheck = 1;
        config.quietBeforeStrict = 1;
        config.lateCandidates = 1;
        config.silenceRescue = 1;
        DetectorFrontEnd fe;
        ASSERT_TRUE(chain.prepare(rate));
        ASSERT_TRUE(fe.prepare(config, 512));
        std::vector<float> envelope(512), gain(512), tapL(512), tapR(512);

        const kv6::test::RealtimeScope counting;
        fe.seek(0, -1);
        std::uint64_t hits = 0;
        for (std::size_t at = 0; at + 512 <= left.size(); at += 512) {
            chain.configure(s);
            chain.process(left.data() + at, 512, right.data() + at, 512, envelope.data(), 512, gain.data(), 512,
                          dsp::LaneFilterChain::AfterPreEq, tapL.data(), 512, tapR.data(), 512);
            const DetectorOutput o = fe.process(left.data() + at, right.data() + at, 512);
            for (std::uint64_t i = 0; i < o.candidateCount; ++i)
                hits += o.candidates[i].accepted;
            if (at % (64 * 512) == 0)  // a timeline rebase now and then
                fe.rebase();
        }
        // One block far longer than the maximum: run in pieces, candidates beyond the
        // reserve dropped.
        fe.reset();
        fe.seek(0, -1);
        const DetectorOutput all = fe.process(t.samples.data(), t.samples.data(), t.samples.size());
        const kv6::test::RtCounts seen = counting.counts();
        EXPECT_TRUE(seen.clean()) << rate << ": " << seen.describe();
        EXPECT_GT(hits, 10u);
        EXPECT_EQ(all.candidateCount, fe.candidateCapacity());
        EXPECT_GT(fe.droppedCandidates(), 0u);
    }
}

}  // namespace
}  // namespace kv6::detect
