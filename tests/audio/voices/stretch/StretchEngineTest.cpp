// The stretch engine end to end: identity, determinism, groups, silence, seeks, what it
// sounds like, and bad input.
#include "audio/voices/stretch/StretchEngine.h"
#include "StretchSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using kv6::dsp::StretchEngine;
using kv6::dsp::StretchSetUpResult;
namespace sig = kv6::test::stretch;

namespace {

// Set-up comes first, then pitch and seed, and the tests rely on both being in force at the first
// render. A refused set-up is reported with EXPECT, so the engine is still returned and the
// calling test goes on.
std::unique_ptr<StretchEngine> makeEngine(double rate, float pitch = 1.0f, std::uint32_t seed = 12345)
{
    auto e = std::make_unique<StretchEngine>();
    EXPECT_EQ(e->setUpForRate(rate), StretchSetUpResult::ok);
    e->setPitchRatio(pitch);
    e->setSeed(seed);
    return e;
}

// Compares by value, sample by sample, and a difference in length also counts. 0.0 equals -0.0,
// while a NaN in either signal makes the result false, even when a signal is compared with itself.
bool sameBits(const sig::Stereo& a, const sig::Stereo& b)
{
    return a.ch[0] == b.ch[0] && a.ch[1] == b.ch[1];
}

// Also catches infinities, which the equality checks let through: two outputs that are both
// infinite at a sample compare equal, so the exact-match tests call this as well.
bool allFinite(const sig::Stereo& s)
{
    for (const auto& ch : s.ch)
        for (const float v : ch)
            if (!std::isfinite(v))
                return false;
    return true;
}

}  // namespace

// With pitch and speed at 1 the engine may only delay. The output is compared with the input
// shifted by the input delay plus the output delay, and the comparison starts two block lengths
// after that shift.
TEST(StretchIdentity, UnitPitchAndSpeedGiveDelayedInput)
{
    struct Case {
        double rate;
        int block;
    };
    // The blocks are shorter than, unrelated to, or as long as a hop: 1440 frames at 48000 Hz last
    // 30 ms, the same time as the 240-frame interval at 8000 Hz. How the host cuts its blocks must
    // not change the result.
    for (const Case c : {Case{44100.0, 64}, Case{44100.0, 512}, Case{48000.0, 100}, Case{48000.0, 1440}}) {
        auto e = makeEngine(c.rate);
        const auto in = sig::drumLike(c.rate, 2.0);
        const auto out = sig::run(*e, in, c.block, 1.0, in.size());
        const int delay = e->inputDelay() + e->outputDelay();
        // The reset's fade-in has passed after one block of output.
        const auto from = static_cast<std::size_t>(delay + 2 * e->blockLength());
        EXPECT_LT(sig::delayedError(in, out, delay, from, in.size()), 1e-4) << "rate " << c.rate << " block " << c.block;
    }
}

// A speed of 1/3 gives a time factor of 3, in the range where the seed matters. Equal seeds must
// repeat exactly and neighbouring seeds must differ, so both a fixed output and an unseeded random
// one would fail.
TEST(StretchDeterminism, SeedDecidesOutputAboveTimeFactorTwo)
{
    const auto in = sig::drumLike(44100.0, 1.0);
    // Each call builds a fresh engine, so no ring contents or generator state carry over from one
    // render to the next and the seed is the one thing that differs.
    const auto render = [&](std::uint32_t seed) {
        auto e = makeEngine(44100.0, 1.25f, seed);
        return sig::run(*e, in, 256, 1.0 / 3.0, in.size());  // time factor 3
    };
    const auto a = render(99);
    const auto b = render(99);
    const auto c = render(100);
    EXPECT_TRUE(sameBits(a, b));
    EXPECT_FALSE(sameBits(a, c));
    EXPECT_TRUE(allFinite(a));
}

// Two engines with the same pitch and seed are rendered as one group. The second gets either the
// same input or its negative, and its output must be exactly equal or exactly negated, with no
// tolerance, so that the members cancel or add without residue.
TEST(StretchDeterminism, GroupedEnginesGiveIdenticalAndInvertedOutput)
{
    const double rate = 48000.0;
    const auto in = sig::drumLike(rate, 1.0);
    sig::Stereo neg(in.size());
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in.size(); ++i)
            neg.ch[c][i] = -in.ch[c][i];

    struct Case {
        float pitch;
        double speed;
        bool inverted;
    };
    // The time factors are 1, 3, 2 and 2.5, so both the plain and the inverted case are run once
    // above a factor of 2, where the seed takes part.
    for (const Case k : {Case{1.0f, 1.0, false}, Case{1.5f, 1.0 / 3.0, false}, Case{0.75f, 0.5, true}, Case{1.0f, 1.0 / 2.5, true}}) {
        auto lead = makeEngine(rate, k.pitch, 7);
        auto follower = makeEngine(rate, k.pitch, 7);
        StretchEngine* group[2] = {lead.get(), follower.get()};
        const auto& second = k.inverted ? neg : in;
        const int outBlock = 512;
        const std::size_t outLength = in.size();
        sig::Stereo out0(outLength), out1(outLength);
        std::size_t inPos = 0;
        double inExact = 0.0;
        for (std::size_t o = 0; o < outLength; o += outBlock) {
            const int outCount = static_cast<int>(std::min<std::size_t>(outBlock, outLength - o));
            // The exact input position is summed and then rounded, so rounding errors do not build
            // up. At speed 1/3 with 512 output frames the positions are 170.67, 341.33 and 512,
            // which round to 171, 341 and 512, so the blocks take 171, 170 and 171 input frames.
            inExact += outCount * k.speed;
            // The clamp to the input's length keeps the pointers inside the signal when rounding
            // reaches its end; inEnd then equals inPos or lies a little above it, so inCount never
            // turns negative.
            const auto inEnd = std::min(in.size(), static_cast<std::size_t>(std::llround(inExact)));
            const int inCount = static_cast<int>(inEnd - inPos);
            // The channel pointers lie flat, two per engine in group order: entries 0 and 1 belong
            // to the lead, 2 and 3 to the follower. The output pointers use the same layout.
            const float* ins[4] = {in.ch[0].data() + inPos, in.ch[1].data() + inPos, second.ch[0].data() + inPos,
                                   second.ch[1].data() + inPos};
            float* outs[4] = {out0.ch[0].data() + o, out0.ch[1].data() + o, out1.ch[0].data() + o, out1.ch[1].data() + o};
            StretchEngine::renderGroup(group, 2, ins, inCount, outs, outCount);
            inPos = inEnd;
        }
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < outLength; ++i)
                ASSERT_EQ(out1.ch[c][i], k.inverted ? -out0.ch[c][i] : out0.ch[c][i])
                    << "pitch " << k.pitch << " speed " << k.speed << " channel " << c << " sample " << i;
        // Equal infinities would pass the comparison above, so the lead's output is checked on its
        // own. A NaN would already have failed there.
        EXPECT_TRUE(allFinite(out0));
    }
}

// Speed 0.4 is a time factor of 2.5, where the seed affects the output, so both engines get seed
// 3. A group of one must then match the single render exactly, also with pitch shifting.
TEST(StretchDeterminism, GroupOfOneEqualsRender)
{
    const double rate = 44100.0;
    const auto in = sig::drumLike(rate, 1.0);
    for (const float pitch : {1.0f, 1.5f}) {
        auto single = makeEngine(rate, pitch, 3);
        auto grouped = makeEngine(rate, pitch, 3);
        const auto a = sig::run(*single, in, 333, 0.4, in.size());
        sig::Stereo b(in.size());
        std::size_t inPos = 0;
        double inExact = 0.0;
        StretchEngine* one = grouped.get();
        for (std::size_t o = 0; o < in.size(); o += 333) {
            const int outCount = static_cast<int>(std::min<std::size_t>(333, in.size() - o));
            // Same block length and speed as the run above. The positions 133.2, 266.4 and 399.6
            // round to 133, 266 and 400, so the first blocks take 133, 133 and 134 input frames.
            inExact += outCount * 0.4;
            const auto inEnd = std::min(in.size(), static_cast<std::size_t>(std::llround(inExact)));
            const float* ins[2] = {in.ch[0].data() + inPos, in.ch[1].data() + inPos};
            float* outs[2] = {b.ch[0].data() + o, b.ch[1].data() + o};
            StretchEngine::renderGroup(&one, 1, ins, static_cast<int>(inEnd - inPos), outs, outCount);
            inPos = inEnd;
        }
        EXPECT_TRUE(sameBits(a, b)) << "pitch " << pitch;
    }
}

// Walks one engine through sound, a silence that is still processed, the switch to pass-through,
// and sound again. The order matters: each step checks the state that the step before it left
// behind.
TEST(StretchSilence, ShortSilenceIsProcessedLongSilencePassesThroughAndClears)
{
    auto e = makeEngine(44100.0);
    const int B = e->blockLength();
    const auto sound = sig::drumLike(44100.0, 0.5);
    sig::run(*e, sound, 512, 1.0, sound.size());
    // Without energy in this band to begin with, the later check that the state was cleared would
    // prove nothing.
    ASSERT_NE(e->binState(0, 10).binEnergy, 0.0f);

    // Quiet input just below the silence threshold, so a pass-through shows as an exact copy.
    const int block = 512;
    sig::Stereo quiet(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i)
        quiet.ch[0][static_cast<std::size_t>(i)] = quiet.ch[1][static_cast<std::size_t>(i)] = (i % 2 ? 1e-10f : -1e-10f);
    const float* in[2] = {quiet.ch[0].data(), quiet.ch[1].data()};
    sig::Stereo out(static_cast<std::size_t>(block));
    float* o[2] = {out.ch[0].data(), out.ch[1].data()};

    int fed = 0;
    // Stops at the first multiple of 512 that is at least 2 * B; for B = 5292 that would be 10752.
    // Between B and 2 * B the output is not checked, since by then the sound's tail may have run
    // out.
    while (fed < 2 * B) {
        e->render(in, block, o, block);
        fed += block;
        // Still processing: the sound's delayed tail comes out, not the quiet input.
        if (fed <= B) {
            EXPECT_NE(out.ch[0], quiet.ch[0]) << "after " << fed << " quiet samples";
        }
    }
    // The quiet count has just reached 2 * B, yet the spectral state must still be there. It is
    // the next render that copies its input and clears the state, so this check has to come before
    // it.
    EXPECT_NE(e->binState(0, 10).binEnergy, 0.0f) << "state kept while the silence is short";
    e->render(in, block, o, block);
    EXPECT_EQ(out.ch[0], quiet.ch[0]);
    EXPECT_EQ(out.ch[1], quiet.ch[1]);
    // The step of 97 samples the bands across the whole spectrum in both channels. Each sampled
    // band must be zero in its energy, input, previous and output values, or old sound could leak
    // into what is played after the silence.
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < e->bands; b += 97) {
            const auto s = e->binState(c, b);
            ASSERT_EQ(s.binEnergy, 0.0f);
            ASSERT_EQ(s.input.re, 0.0f);
            ASSERT_EQ(s.prevBin.im, 0.0f);
            ASSERT_EQ(s.output.re, 0.0f);
        }
    // Sound again: processing resumes.
    sig::run(*e, sound, 512, 1.0, sound.size());
    EXPECT_NE(e->binState(0, 10).binEnergy, 0.0f);
}

// Each seek must leave the ring holding the newest samples of its input with zeros before them,
// and nothing from earlier sound. The lengths cover no input, a part of the span, one short of it,
// exactly the span, and more than it.
TEST(StretchSeek, ShortSeekPadsOlderRingWithZeros)
{
    auto e = makeEngine(8000.0);  // B = 960, I = 240
    const auto noise = sig::drumLike(8000.0, 1.0);
    sig::run(*e, noise, 128, 1.0, noise.size());  // fill the ring with sound first

    // One block plus one interval, here 960 + 240 = 1200 samples, is the stretch of the ring
    // checked after each seek.
    const int span = e->blockLength() + e->interval();
    for (const int n : {0, 100, span - 1, span, span + 300}) {
        std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // A ramp from 1 to n makes every sample identify its own position, so a shift by one
            // shows at once. The right channel carries the negative, which exposes swapped
            // channels.
            left[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
            right[static_cast<std::size_t>(i)] = -static_cast<float>(i + 1);
        }
        const float* in[2] = {left.data(), right.data()};
        e->primeInput(in, n, 1.0f);
        const auto& f = e->framing();
        for (int k = 1; k <= span; ++k) {
            // Steps back k samples from the write position, with k = 1 the newest. The ring length
            // is added before subtracting because the numbers are unsigned and would wrap below
            // zero when inWrite is smaller than k.
            const auto pos = (f.inWrite + f.inputLength - static_cast<std::uint64_t>(k)) % f.inputLength;
            // For n = 100, k = 1 expects 100, k = 100 expects 1 and k = 101 expects 0. For n =
            // 1500, k = 1200 expects 301, so the oldest 300 samples are not looked for.
            const float want = k <= n ? static_cast<float>(n - k + 1) : 0.0f;
            ASSERT_EQ(f.inRing[pos], want) << "n " << n << " k " << k;
            // The second channel lies directly behind the first in the same array, one ring length
            // further on.
            ASSERT_EQ(f.inRing[f.inputLength + pos], -want) << "n " << n << " k " << k;
        }
    }
}

TEST(StretchSeek, SeekHopRatioAndOutputSeekSurplus)
{
    auto e = makeEngine(44100.0);
    const float I = static_cast<float>(e->interval());
    struct Case {
        float rate;
        float ratio;
    };
    for (const Case c : {Case{0.0f, I}, Case{1.0f / I, I}, Case{0.5f / I, I}, Case{2.0f / I, I / 2.0f}, Case{1.0f, 1.0f},
                         Case{0.5f, 2.0f}}) {
        const float* none[2] = {nullptr, nullptr};
        e->primeInput(none, 0, c.rate);
        EXPECT_FLOAT_EQ(e->seekHopRatio, c.ratio) << "rate " << c.rate;
        EXPECT_TRUE(e->afterSeek);
    }

    // Output seek with no more input than the input delay: surplus 0, playback rate 0, and the
    // pre-roll runs its hops on no new input (time factor I).
    const auto sound = sig::drumLike(44100.0, 1.0);
    for (const int length : {0, 1, e->inputDelay()}) {
        const float* in[2] = {sound.ch[0].data(), sound.ch[1].data()};
        e->primeOutput(in, length);
        EXPECT_FLOAT_EQ(e->seekHopRatio, I) << length;
        EXPECT_FLOAT_EQ(e->hopRatio, I) << length;
    }
    const float* in[2] = {sound.ch[0].data(), sound.ch[1].data()};
    // The surplus over the input delay is now exactly the output delay, so the pre-roll has as
    // much new input as output to fill: rate 1, ratio 1.
    e->primeOutput(in, e->inputDelay() + e->outputDelay());
    EXPECT_FLOAT_EQ(e->seekHopRatio, 1.0f);
}

TEST(StretchAudible, PitchTwoDoublesSineFrequencyAtUnchangedLength)
{
    for (const double rate : {44100.0, 48000.0}) {
        auto e = makeEngine(rate, 2.0f);
        const auto in = sig::sine(rate, 2.0, 440.0);
        const auto out = sig::run(*e, in, 512, 1.0, in.size());
        ASSERT_EQ(out.size(), in.size());
        // The measured window runs from 0.8 s to 1.3 s of a 2 s tone, clear of the start-up and of
        // the end. The search range of 600 to 1200 Hz leaves out the original 440 Hz.
        const auto from = static_cast<std::size_t>(rate * 0.8);
        const double f = sig::strongestFrequency(out.ch[0], from, static_cast<std::size_t>(rate * 0.5), rate, 600.0, 1200.0);
        EXPECT_NEAR(f, 880.0, 880.0 * 0.005) << "rate " << rate;
    }
}

TEST(StretchAudible, HalfSpeedDoublesBurstLengthAtUnchangedPitch)
{
    for (const double rate : {44100.0, 48000.0}) {
        auto e = makeEngine(rate);
        const auto in = sig::toneBurst(rate, 0.3, 0.2, 0.6, 440.0);
        // Half speed needs twice as many output frames as input frames to play the whole sound.
        // The burst's length may be off by at most one interval.
        const auto out = sig::run(*e, in, 256, 0.5, 2 * in.size());
        const double inLength = sig::burstLength(in.ch[0], rate);
        const double outLength = sig::burstLength(out.ch[0], rate);
        EXPECT_NEAR(outLength, 2.0 * inLength, e->interval()) << "rate " << rate;
        // The middle of the stretched burst keeps the tone's pitch.
        const auto middle = static_cast<std::size_t>(2 * rate * 0.3 + e->inputDelay() + e->outputDelay() + rate * 0.1);
        // The window starts where the 0.3 s before the burst have become 0.6 s, plus the latency,
        // plus 0.1 s. It lasts 0.2 s, so it stays inside a burst stretched from 0.2 s to 0.4 s and
        // away from both its edges.
        const double f = sig::strongestFrequency(out.ch[0], middle, static_cast<std::size_t>(rate * 0.2), rate, 300.0, 600.0);
        EXPECT_NEAR(f, 440.0, 440.0 * 0.005) << "rate " << rate;
    }
}

// A run is a row of neighbouring bands whose energy exceeds the smoothed energy. A run that
// reaches the last band has no lower band after it to close it, so it must be ended by the end of
// the spectrum.
TEST(StretchPeaks, RunsGiveOnePeakEachAndTopBandRunEndsThere)
{
    constexpr int bands = 16;
    constexpr int size = 32;
    // Runs need at least one band between them, so 16 bands hold at most 8. The array has room for
    // 9, and the last case fills 8 of them.
    StretchEngine::SpectralPeak peaks[bands / 2 + 1];
    std::vector<float> smooth(bands, 1.0f);
    struct Case {
        std::vector<int> above;  // bands above the smoothed energy
        int peaks;
    };
    for (const Case& c : {Case{{13, 14, 15}, 1}, Case{{15}, 1}, Case{{0, 1, 4, 5, 6, 15}, 3}, Case{{}, 0},
                          Case{{0, 2, 4, 6, 8, 10, 12, 14}, 8}}) {
        std::vector<float> energy(bands, 0.5f);
        // Bands above get 2 + b against a smoothed value of 1, the rest 0.5. The rising energies
        // pull a run's centre upwards, so an unweighted mean would give a different result.
        for (const int b : c.above)
            energy[static_cast<std::size_t>(b)] = 2.0f + static_cast<float>(b);
        const int n = StretchEngine::findPeaks(energy.data(), smooth.data(), bands, size, 2.0f, peaks, bands / 2 + 1);
        ASSERT_EQ(n, c.peaks);
        if (c.above == std::vector<int>{13, 14, 15}) {
            // The centre is weighted by energy: 674 / 48, about 14.04, not 14. The ratio scales
            // the centre plus half a band, and the half is taken off again: 2 * 14.54 - 0.5, about
            // 28.58.
            const float centre = (13 * 15.0f + 14 * 16.0f + 15 * 17.0f) / (15.0f + 16.0f + 17.0f);
            EXPECT_FLOAT_EQ(peaks[0].input, centre);
            EXPECT_FLOAT_EQ(peaks[0].output, 2.0f * (centre + 0.5f) - 0.5f);
        }
    }
}

// Bad input may disturb the sound for a while but must not stay in the engine's state. The output
// has to be finite throughout, the state finite at the end, and an engine at unit pitch must come
// back to its delayed input.
TEST(StretchBadInput, NonFiniteAndHugeInputDoNotStay)
{
    const double rate = 44100.0;
    auto e = makeEngine(rate, 1.5f);
    auto in = sig::drumLike(rate, 3.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto at = static_cast<std::size_t>(rate * 0.5);
    in.ch[0][at] = nan;
    in.ch[1][at + 1] = inf;
    in.ch[0][at + 2] = -inf;
    // A stretch of huge finite samples overflows the energies.
    for (std::size_t i = 0; i < 64; ++i)
        in.ch[1][static_cast<std::size_t>(rate * 1.0) + i] = 3e30f;
    const auto out = sig::run(*e, in, 512, 1.0, in.size());
    EXPECT_TRUE(allFinite(out));
    // Just the NaN and the two infinities count here. The huge samples are finite and show up in
    // the spectrum clears instead.
    EXPECT_EQ(e->counters().nonFiniteInputs.load(), 3u);
    EXPECT_GE(e->counters().spectrumClears.load(), 1u);
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < e->bands; ++b) {
            const auto s = e->binState(c, b);
            ASSERT_TRUE(std::isfinite(s.binEnergy) && std::isfinite(s.output.re) && std::isfinite(s.prevBin.im));
        }

    // At unit pitch the engine returns to the identity once the bad input has left the ring.
    auto unit = makeEngine(rate);
    auto clean = sig::drumLike(rate, 3.0);
    auto dirty = clean;
    dirty.ch[0][at] = nan;
    dirty.ch[1][at] = inf;
    const auto restored = sig::run(*unit, dirty, 512, 1.0, dirty.size());
    const int delay = unit->inputDelay() + unit->outputDelay();
    // The output is compared with the clean signal, starting at the bad samples plus the delay
    // plus three block lengths, by which time they no longer take part in any output.
    EXPECT_LT(sig::delayedError(clean, restored, delay, at + static_cast<std::size_t>(delay + 3 * unit->blockLength()), clean.size()), 1e-4);
}

TEST(StretchBadInput, RefusedConfigurationsLeaveEngineUnusableAndSilent)
{
    struct Case {
        double rate;
        StretchSetUpResult result;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN makes every ordered comparison false, so a test for rate <= 0 alone would let it
    // through. The last two rates are finite and positive but give too long a block; at 1e300 the
    // length would not even fit an int.
    for (const Case c : {Case{0.0, StretchSetUpResult::badSampleRate}, Case{-44100.0, StretchSetUpResult::badSampleRate},
                         Case{nan, StretchSetUpResult::badSampleRate},
                         Case{std::numeric_limits<double>::infinity(), StretchSetUpResult::badSampleRate},
                         Case{1e7, StretchSetUpResult::blockTooLong}, Case{1e300, StretchSetUpResult::blockTooLong}}) {
        StretchEngine e;
        EXPECT_EQ(e.setUpForRate(c.rate), c.result) << c.rate;
        EXPECT_FALSE(e.usable());
        EXPECT_EQ(e.lastSetUpResult(), c.result);
        // The outputs start at 1, so the zeros expected below must have been written by render. An
        // engine that simply returned would leave old samples in the host's buffer.
        std::vector<float> x(64, 0.5f), y(64, 1.0f), z(64, 1.0f);
        const float* in[2] = {x.data(), x.data()};
        float* out[2] = {y.data(), z.data()};
        e.render(in, 64, out, 64);
        EXPECT_EQ(y, std::vector<float>(64, 0.0f));
        // No value is checked after this seek; the engine has to get through it without being set
        // up.
        e.primeOutput(in, 64);
    }
    // One engine takes all the refusals in turn and is then set up successfully, so a refused call
    // must not stand in the way of a later valid one.
    StretchEngine e;
    EXPECT_EQ(e.setUpForRate(48000.0, 0.0, 0.03), StretchSetUpResult::badDuration);
    EXPECT_EQ(e.setUp(1, 1024, 256), StretchSetUpResult::badChannelCount);
    EXPECT_EQ(e.setUp(2, 512, 600), StretchSetUpResult::hopLongerThanBlock);
    EXPECT_EQ(e.setUp(2, 200000, 256), StretchSetUpResult::blockTooLong);
    // Below the minimums: B = 256, I = 64.
    ASSERT_EQ(e.setUp(2, 100, 10), StretchSetUpResult::ok);
    EXPECT_EQ(e.blockLength(), 256);
    EXPECT_EQ(e.interval(), 64);
    EXPECT_EQ(e.transformSize(), 256);
}

TEST(StretchBadInput, PitchRatioOutOfRangeIsOneAndCounted)
{
    StretchEngine e;
    ASSERT_EQ(e.setUpForRate(44100.0), StretchSetUpResult::ok);
    int bad = 0;
    for (const float r : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // A valid ratio is set first, so the test can tell a fall back to 1 from keeping the
        // previous value. The valid call must not count: the counter goes 1, 2, 3, 4 over the
        // loop.
        e.setPitchRatio(1.7f);
        e.setPitchRatio(r);
        EXPECT_EQ(e.currentPitchRatio(), 1.0f) << r;
        EXPECT_EQ(e.counters().badPitchRatios.load(), static_cast<std::uint64_t>(++bad));
    }
    // Seeds: 0 modulo 2^31 - 1 becomes 1.
    for (const std::uint32_t s : {0u, 2147483647u, 0x80000000u}) {
        // 0 and 2^31 - 1 both reduce to 0 and are replaced by 1. 0x80000000 is 2^31, which reduces
        // to 1 by itself.
        e.setSeed(s);
        EXPECT_EQ(e.generatorState(), 1u) << s;
    }
}

TEST(StretchVoiceBuffers, SizedForLargestHostBlock)
{
    StretchEngine e;
    // The input capacity depends on the input and output delays, which are fixed by the set-up.
    // The early call must therefore leave the buffers marked as not ready, and a second call after
    // set-up prepares them.
    e.prepareVoiceBuffers(512);
    EXPECT_EQ(e.buffersReady, 0) << "not before setUp";
    ASSERT_EQ(e.setUpForRate(48000.0), StretchSetUpResult::ok);
    e.prepareVoiceBuffers(512);
    EXPECT_EQ(e.buffersReady, 1);
    EXPECT_EQ(e.inputCapacity, e.inputDelay() + 2 * e.outputDelay() + 2 * 512 + 8);
    EXPECT_EQ(e.stagedInput[1].size(), static_cast<std::size_t>(e.inputCapacity + 8));
    // 512 frames plus 8 spare. The staged input also gets 8 more than its stated capacity.
    EXPECT_EQ(e.stagedOutput[0].size(), 520u);
    EXPECT_EQ(e.plainReads[1].size(), 520u);
    EXPECT_EQ(e.sampleRate, 48000.0);
}

TEST(StretchSeek, VoiceStartWithOutputSeekPlaysFromTheSoundsStart)
{
    // primeOutput takes inputDelay + outputDelay samples at unit rate; the renders after it
    // continue from there, so the voice sounds without the engine's latency.
    for (const double rate : {44100.0, 48000.0}) {
        auto e = makeEngine(rate);
        auto sound = sig::drumLike(rate, 1.5, 0.3, 11);
        const int length = e->inputDelay() + e->outputDelay();
        const float* head[2] = {sound.ch[0].data(), sound.ch[1].data()};
        e->primeOutput(head, length);
        // The seek has used up the first length samples, so rendering goes on with the sample
        // after them; feeding the head again would play it twice.
        sig::Stereo rest(sound.size() - static_cast<std::size_t>(length));
        for (int c = 0; c < 2; ++c)
            std::copy(sound.ch[c].begin() + length, sound.ch[c].end(), rest.ch[c].begin());
        const auto out = sig::run(*e, rest, 256, 1.0, rest.size());
        // The pre-roll's folded edge leaves a small error at the start; after one block the
        // output is the sound itself.
        const auto B = static_cast<std::size_t>(e->blockLength());
        // The allowed error at the start scales with the loudest sample. The loop runs over the
        // output's length, which is shorter than the sound's, so the index stays in range.
        double peak = 0.0;
        for (std::size_t j = 0; j < out.size(); ++j)
            peak = std::max(peak, static_cast<double>(std::abs(sound.ch[0][j])));
        // A shift of 0 is the point of the test: output frame 0 must match frame 0 of the sound,
        // although the first sample given to the renders is number length. The first block may be
        // off by 3 % of the peak, the rest by 1e-4.
        EXPECT_LT(sig::delayedError(sound, out, 0, 0, B), 0.03 * peak) << "rate " << rate;
        EXPECT_LT(sig::delayedError(sound, out, 0, B, out.size()), 1e-4) << "rate " << rate;
    }
}

namespace kv6::dsp {
namespace {

// Seeks into the middle of a sound (with a pre-roll of surplus input), then renders.
std::vector<sig::Stereo> seekAndRun(StretchEngine* const* group, int count,
                                    const std::vector<const sig::Stereo*>& inputs, std::size_t from, int seekLength,
                                    std::size_t outLength)
{
    // The pointers are laid out flat, with channel c of engine e at index 2 * e + c, as in the
    // render loop below.
    std::vector<const float*> starts;
    for (int e = 0; e < count; ++e)
        for (int c = 0; c < 2; ++c)
            starts.push_back(inputs[static_cast<std::size_t>(e)]->ch[c].data() + from);
    StretchEngine::primeGroup(group, count, starts.data(), seekLength);
    std::vector<sig::Stereo> outs(static_cast<std::size_t>(count), sig::Stereo(outLength));
    const int block = 256;
    // Rendering continues where the seek's input ended. Nothing is clamped here, so each input
    // must hold at least from + seekLength + outLength frames.
    std::size_t inPos = from + static_cast<std::size_t>(seekLength);
    for (std::size_t o = 0; o < outLength; o += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, outLength - o));
        std::vector<const float*> ins;
        std::vector<float*> ptrs;
        for (int e = 0; e < count; ++e)
            for (int c = 0; c < 2; ++c) {
                ins.push_back(inputs[static_cast<std::size_t>(e)]->ch[c].data() + inPos);
                ptrs.push_back(outs[static_cast<std::size_t>(e)].ch[c].data() + o);
            }
        // The same count goes in and out, so after the seek the group plays at speed 1.
        StretchEngine::renderGroup(group, count, ins.data(), n, ptrs.data(), n);
        inPos += static_cast<std::size_t>(n);
    }
    return outs;
}

TEST(StretchGroupSeek, AGroupOfOneSeeksAsPrimeOutput)
{
    const double rate = 44100.0;
    const auto in = sig::drumLike(rate, 1.0);
    // A surplus of 0 makes the pre-roll run on no new input, while 300 gives it some, so both
    // kinds of seek are compared.
    for (const int extra : {0, 300}) {
        auto single = makeEngine(rate, 1.25f, 5);
        auto grouped = makeEngine(rate, 1.25f, 5);
        const int length = single->inputDelay() + extra;
        const std::size_t from = 5000;
        const float* start[2] = {in.ch[0].data() + from, in.ch[1].data() + from};
        single->primeOutput(start, length);
        sig::Stereo a(8192);
        // 8192 frames are 32 whole blocks of 256, the same cut as in seekAndRun, which the exact
        // comparison depends on.
        for (std::size_t o = 0, inPos = from + static_cast<std::size_t>(length); o < a.size(); o += 256, inPos += 256) {
            const float* ins[2] = {in.ch[0].data() + inPos, in.ch[1].data() + inPos};
            float* outs[2] = {a.ch[0].data() + o, a.ch[1].data() + o};
            single->render(ins, 256, outs, 256);
        }
        StretchEngine* one = grouped.get();
        const auto b = seekAndRun(&one, 1, {&in}, from, length, a.size())[0];
        EXPECT_TRUE(sameBits(a, b)) << "surplus " << extra;
        EXPECT_TRUE(allFinite(b));
    }
}

TEST(StretchGroupSeek, MembersSeekInLockStep)
{
    const double rate = 48000.0;
    const auto in = sig::drumLike(rate, 1.0);
    sig::Stereo neg(in.size());
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in.size(); ++i)
            neg.ch[c][i] = -in.ch[c][i];
    // The seeds differ, unlike in the render test above, so matching output shows that a member's
    // own seed does not set it apart after a group seek.
    auto a = makeEngine(rate, 0.8f, 9);
    auto b = makeEngine(rate, 0.8f, 10);
    auto c = makeEngine(rate, 0.8f, 11);
    // The surplus is half the output delay, so the pre-roll plays at a rate of about 0.5.
    const int length = a->inputDelay() + a->outputDelay() / 2;
    StretchEngine* group[3] = {a.get(), b.get(), c.get()};
    const std::vector<const sig::Stereo*> inputs = {&in, &in, &neg};
    const std::size_t outLength = 6000;
    const auto outs = seekAndRun(group, 3, inputs, 7000, length, outLength);
    const sig::Stereo& out0 = outs[0];
    for (int member = 1; member < 3; ++member)
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < outLength; ++i)
                ASSERT_EQ(outs[static_cast<std::size_t>(member)].ch[ch][i], member == 2 ? -out0.ch[ch][i] : out0.ch[ch][i])
                    << "member " << member << " channel " << ch << " frame " << i;
    // Silence would satisfy the equal and the negated comparison alike, so some sound must really
    // have come out.
    EXPECT_GT(*std::max_element(out0.ch[0].begin(), out0.ch[0].end()), 0.01f);
}

// One silent member must not be treated as silent while another member sounds, or the group would
// fall out of step. The counters are preset, so a reset and an untouched count can be told apart.
TEST(StretchGroupSeek, SilenceIsJudgedOverAllMembers)
{
    const double rate = 44100.0;
    const auto sound = sig::drumLike(rate, 0.5);
    const sig::Stereo silent(sound.size());
    auto quiet = makeEngine(rate);
    auto loud = makeEngine(rate);
    for (StretchEngine* e : {quiet.get(), loud.get()}) {
        e->quietSamples = 5000;
        e->quietPending = false;
    }
    // The silent engine comes first, so a decision taken from the first member's input alone would
    // leave its count at 5000 and fail.
    StretchEngine* group[2] = {quiet.get(), loud.get()};
    const float* inputs[4] = {silent.ch[0].data(), silent.ch[1].data(), sound.ch[0].data(), sound.ch[1].data()};
    StretchEngine::primeGroup(group, 2, inputs, quiet->inputDelay());
    EXPECT_EQ(quiet->quietSamples, 0u);
    EXPECT_TRUE(quiet->quietPending);

    // Alone, the silent engine keeps counting its silence.
    auto alone = makeEngine(rate);
    alone->quietSamples = 5000;
    alone->quietPending = false;
    StretchEngine* one = alone.get();
    StretchEngine::primeGroup(&one, 1, inputs, alone->inputDelay());
    EXPECT_EQ(alone->quietSamples, 5000u);
    EXPECT_FALSE(alone->quietPending);

    // An engine that was never set up blocks the seek of the whole group.
    StretchEngine unset;
    StretchEngine* broken[2] = {loud.get(), &unset};
    // 77 is a marker: a seek onto sound resets the count to 0, as seen above, so finding it
    // unchanged shows that this member was left alone too.
    loud->quietSamples = 77;
    StretchEngine::primeGroup(broken, 2, inputs + 2, loud->inputDelay());
    EXPECT_EQ(loud->quietSamples, 77u);
}

}  // namespace
}  // namespace kv6::dsp
