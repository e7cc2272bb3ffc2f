// The full block's output bytes, as recorded before the block's work was
// reordered: Drum mode with a kit, synth, synth morph and a 2 s lane reverb in
// every lane, playing a looped drum track. Four seconds cover every
// convolver's large-partition boundaries, the hits and their later
// measurements; the automated run moves levels before every block, and the
// 96-frame run crosses the convolvers' 64-sample ticks inside blocks.
// Recorded again when the ride and crash lanes began to hold their ring, and
// when the snare, hat and toms lanes began to track their floor, when
// every lane did, when the cymbal lanes kept the fixed floor's hits
// until they hear a bright one, when the hat and cymbal lanes took
// only a darker trigger for bleed, when the lanes' levels (which the
// automated run moves) began to reach what they play, and when every lane
// heard a stroke over its own ring and gave its hits' levels against its
// loud hits, when one trigger's brightness alone stopped turning the
// triggers over the floor away, when the toms lane took a dark trigger
// within a second of its last hit for that tom ringing on and placed a
// stroke on a ringing tom where its high band rises, and when the crash
// lane took a dark-opened trigger at its own level for a stroke and
// rescued no trigger under its floor that grew after its hold, and when
// the hat lane placed a stroke over bleed where its first difference rises
// and heard soft strokes that rise less over the ring between its accents,
// and when the crash lane heard a stroke over its ring by a smaller rise of
// its high band.
#include "FullBlockRig.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct DigestCase {
    const char* name;
    int block;
    bool automated;
    std::uint64_t digest;
};

class FullBlockDigest : public testing::TestWithParam<DigestCase> {};

TEST_P(FullBlockDigest, FourSecondsRenderTheRecordedBytes)
{
    const DigestCase& c = GetParam();
    juce::ScopedJuceInitialiser_GUI juce;
    kv6::bench::FullBlockRig rig(48000.0, c.block, true);
    rig.useDrumTrack();
    const int blocks = static_cast<int>(4.0 * 48000.0 / c.block);
    std::uint64_t h = kv6::rt::kFnv1a64Basis;
    double energy = 0.0;
    for (int i = 0; i < blocks; ++i) {
        if (c.automated)
            rig.automate();
        rig.processOne();
        for (int ch = 0; ch < 2; ++ch) {
            const float* x = rig.buffer.getReadPointer(ch);
            h = kv6::rt::fnv1a64Bytes(h, x, sizeof(float) * static_cast<std::size_t>(c.block));
            for (int k = 0; k < c.block; ++k)
                energy += static_cast<double>(x[k]) * x[k];
        }
    }
    EXPECT_GT(energy, 1.0) << "the rig must sound for the digest to mean anything";
    EXPECT_EQ(h, c.digest) << c.name << ": 0x" << std::hex << h;
}

INSTANTIATE_TEST_SUITE_P(Renders, FullBlockDigest,
                         testing::Values(DigestCase{"static64", 64, false, 0x9817bf2937d181e9ull},
                                         DigestCase{"automated64", 64, true, 0x5b7d088396961a26ull},
                                         DigestCase{"static96", 96, false, 0xc650f5af3d7518e1ull}),
                         [](const testing::TestParamInfo<DigestCase>& param) { return std::string(param.param.name); });

}  // namespace
