// The drum synth renders on the audio thread: with every feature on, a full
// event queue, stolen voices and a settings change, it never allocates, frees,
// locks or waits.
#include "audio/synth/SynthVoice.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::synth {
namespace {

using kv6::test::RealtimeScope;
using kv6::test::RtCounts;

TEST(SynthRealtime, RenderAndPrepareNeverAllocateOrLock)
{
    auto v = std::make_unique<SynthVoice>();
    SynthSettings s;
    s.wave = 6;
    s.osc2 = 50.0f;
    s.noiseDecayMs = 30.0f;
    s.click = 60.0f;
    s.duckMs = 2.0f;
    s.pitchEnvSemitones = 5.0f;
    s.humanize = 0.4f;
    s.velToCutoff = 1.0f;
    s.velToPitch = 0.5f;
    s.velToDecay = 0.5f;
    s.noiseWidth = 50.0f;
    v->settings = s;
    v->setRateAndSeed(32, 48000.0);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);

    const RealtimeScope scope;
    for (int block = 0; block < 40; ++block) {
        for (int e = 0; e < 70; ++e)  // more than the queue holds: the rest are dropped
            v->queueEvent(e * 7, static_cast<float>(e % 10) / 10.0f);
        if (block == 20) {
            s.wave = 3;
            s.filterMode = 2;
            v->prepare(s);
        }
        render::synthVoice(*v, l.data(), 512, r.data(), 512);
    }
    const RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GT(v->droppedEvents, 0u);
    EXPECT_GT(v->triggerCount, 8u);
}

}  // namespace
}  // namespace kv6::synth
