// The convolution reverb, the morph send and the settings steps they take run
// on the audio thread: no allocation, free, lock or wait, through IR switches,
// pre-delay fades, turning on and off and silent stretches.
#include "audio/chain/ConvolverTestSupport.h"
#include "audio/chain/MorphTone.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::render {
namespace {

using kv6::test::RealtimeScope;
using kv6::test::RtCounts;
using test::noise;
using test::request;
using test::roomIr;

TEST(ConvolutionRealtime, ReverbAndMorphSendNeverAllocateOrLock)
{
    auto reverb = std::make_unique<ConvolutionReverb>();
    reverb->prepareLaneConvolver(48000.0, 2.0, 640);
    auto morph = std::make_unique<ConvolutionReverb>();
    morph->prepareLaneConvolver(48000.0, 1.0, 1024);
    MorphTone tone;
    tone.prepare(48000.0);
    ASSERT_GE(request(reverb->convolver, roomIr(60000, 1), roomIr(60000, 2)), 0);
    ASSERT_GE(request(morph->convolver, roomIr(30000, 3), roomIr(30000, 4)), 0);
    const std::vector<float> irB = roomIr(90000, 5);
    std::vector<float> L = noise(48000, 6), R = noise(48000, 7);
    const float levels[] = {0.3f, 0.9f};

    RtCounts seen;
    const auto block = [&](std::size_t at, std::int32_t n) {
        const RealtimeScope scope;
        convolutionReverb(*reverb, L.data() + at, n, R.data() + at, n, L.data() + at, R.data() + at, L.data() + at,
                          R.data() + at);
        morphSend(tone, *morph, L.data() + at, R.data() + at, n);
        seen += scope.counts();
    };
    const auto settings = [&](std::uint8_t on, float mix, float preDelay) {
        const RealtimeScope scope;
        reverb->setAvailable(on);
        reverb->setMix(mix);
        reverb->setPreDelayMs(preDelay);
        tone.applySettings(on, 0.4f, 0.6f);
        morph->setAvailable(on);
        morph->setExplicitAmount(0.6f);
        tone.design(levels, 2);
        seen += scope.counts();
    };

    settings(1, 0.5f, 20.0f);
    std::size_t at = 0;
    for (int i = 0; i < 40; ++i, at += 512)
        block(at % 40000, 512);
    // A longer IR arrives while audio runs: the history grows on the audio thread.
    ASSERT_GE(request(reverb->convolver, irB, irB), 0);
    for (int i = 0; i < 40; ++i, at += 333) {
        if (i == 5)
            settings(1, 0.8f, 60.0f);
        block(at % 40000, 333);
    }
    settings(0, 0.8f, 0.0f);
    for (int i = 0; i < 20; ++i, at += 1024)
        block(at % 40000, 1024);
    settings(1, 1.0f, 5.0f);  // on again: the engines clear
    std::fill(L.begin(), L.end(), 0.0f);
    std::fill(R.begin(), R.end(), 0.0f);
    for (int i = 0; i < 20; ++i, at += 4096)
        block(0, 4096);
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GT(reverb->convolver.historyLengths[2], 14);
}

}  // namespace
}  // namespace kv6::render
