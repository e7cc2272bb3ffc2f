// Sizes, window, transform and framing under the stretch engine.
#include "audio/voices/stretch/HalfBinRealFft.h"
#include "audio/voices/stretch/StretchEngine.h"
#include "audio/voices/stretch/StretchStft.h"
#include "StretchSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using kv6::dsp::Complex32;
using kv6::dsp::HalfBinRealFft;
using kv6::dsp::StretchEngine;
using kv6::dsp::StretchSetUpResult;
using kv6::dsp::StretchStft;
namespace sig = kv6::test::stretch;

// The table pins known sizes and the loop checks the shape of the result over a wide range. Block
// 257 gives 320 because 320 / 2 = 160 = 2^5 x 5, while the nearer 288 has half 144 = 2^4 x 9,
// which has a factor outside {1, 3, 5}.
TEST(StretchSizes, TransformSizeForBlock)
{
    struct Case {
        int block;
        int size;
    };
    for (const Case c : {Case{256, 256}, Case{257, 320}, Case{1000, 1024}, Case{5292, 6144}, Case{5760, 6144}})
        EXPECT_EQ(HalfBinRealFft::sizeForBlock(c.block), c.size) << "B = " << c.block;

    // For every block: N >= B and N/2 = 2^j x r with r in {1, 3, 5}.
    for (int b = 256; b <= 65536; b += 37) {
        // The odd step of 37 makes the loop visit odd and even blocks alike.
        const int n = HalfBinRealFft::sizeForBlock(b);
        ASSERT_GE(n, b);
        int half = n / 2;
        // Terminates only for a nonzero half; the assertion above ensures that, since n >= 256
        // gives half >= 128.
        while (half % 2 == 0)
            half /= 2;
        ASSERT_TRUE(half == 1 || half == 3 || half == 5) << "B = " << b << " N = " << n;
    }
}

TEST(StretchSizes, RateGivesBlockHopAndInputLength)
{
    struct Case {
        double rate;
        int block, hop, inputLength, size;
    };
    // At 44100 Hz the block is 0.12 s and the hop a quarter of it: 5292 and 1323. The input length
    // is block + hop + 1 = 6616. At 1000 Hz, 0.12 s would be only 120 samples, so that row expects
    // the smallest block, 256, instead.
    for (const Case c : {Case{44100.0, 5292, 1323, 6616, 6144}, Case{48000.0, 5760, 1440, 7201, 6144},
                         Case{1000.0, 256, 64, 321, 256}}) {
        StretchEngine e;
        ASSERT_EQ(e.setUpForRate(c.rate), StretchSetUpResult::ok);
        EXPECT_EQ(e.blockLength(), c.block);
        EXPECT_EQ(e.interval(), c.hop);
        EXPECT_EQ(e.framing().inputLength, static_cast<std::uint64_t>(c.inputLength));
        EXPECT_EQ(e.transformSize(), c.size);
        EXPECT_EQ(e.bands, c.size / 2);
        EXPECT_EQ(e.inputDelay() + e.outputDelay(), c.block) << "even block: both delays are B/2";
    }
}

TEST(StretchWindow, KaiserExampleAndNarrowBandwidth)
{
    // Block over hop is 4 here. The two expected values fit beta = pi x sqrt((b / 2)^2 - 1):
    // 4.1633 gives pi x sqrt(3.333) = 5.7356.
    EXPECT_NEAR(StretchStft::kaiserBandwidth(256, 64), 4.1633, 1e-4);
    EXPECT_NEAR(StretchStft::kaiserBeta(256, 64), 5.7356, 1e-4);
    // Hop above B/2: the bandwidth is below 2, b' is lifted to 2 and beta stays real.
    for (const int hop : {129, 200, 256}) {
        EXPECT_GE(StretchStft::kaiserBandwidth(256, hop), 2.0);
        const double beta = StretchStft::kaiserBeta(256, hop);
        EXPECT_TRUE(std::isfinite(beta));
        EXPECT_GE(beta, 0.0);
    }
}

TEST(StretchWindow, SquaredWindowSumsToOneAtItsHop)
{
    struct Case {
        int block, hop;
    };
    for (const Case c : {Case{256, 64}, Case{257, 64}, Case{1000, 300}, Case{256, 200}, Case{5292, 1323}}) {
        StretchStft f;
        f.configure(2, c.block, c.hop);
        // Each q gathers the window positions that overlap-add onto the same output sample. With
        // block 1000 and hop 300, q = 0 sums four terms (0, 300, 600, 900) but q = 100 only three.
        // With block 256 and hop 200, position 56 stands alone, so the window must be 1 there by
        // itself.
        for (int q = 0; q < std::min(c.hop, c.block); ++q) {
            double s = 0.0;
            for (int i = q; i < c.block; i += c.hop)
                s += static_cast<double>(f.synthesisWindow[static_cast<std::size_t>(i)]) * f.synthesisWindow[static_cast<std::size_t>(i)];
            ASSERT_NEAR(s, 1.0, 1e-5) << "B = " << c.block << " I = " << c.hop << " position " << q;
        }
        // Equal windows make analysis times synthesis the squared window summed above, so an
        // unchanged spectrum comes back at unit gain.
        EXPECT_EQ(f.analysisWindow, f.synthesisWindow);
        if (c.block % 2 == 0) {
            EXPECT_EQ(f.analysisPeakIndex, static_cast<std::uint64_t>(c.block / 2));
        }
    }
}

TEST(HalfBinRealFftTest, ForwardMatchesDirectSumAndInverseGivesNTimesInput)
{
    // The halves 128, 160 and 3072 cover the three allowed factors: 2^7 x 1, 2^5 x 5 and 2^10 x 3.
    for (const int n : {256, 320, 6144}) {
        HalfBinRealFft fft;
        fft.setUp(n);
        sig::Noise noise(static_cast<std::uint32_t>(n));
        kv6::dsp::AlignedVector<float> t(static_cast<std::size_t>(n));
        for (auto& v : t)
            v = noise.next();
        // n / 2 bins are enough: at frequencies k + 0.5, bin n - 1 - k of a real signal is the
        // conjugate of bin k.
        kv6::dsp::AlignedVector<Complex32> X(static_cast<std::size_t>(n / 2));
        fft.forward(t.data(), X.data());

        double worst = 0.0;
        double scale = 0.0;
        for (int k = 0; k < n / 2; ++k) {
            std::complex<double> ref{};
            for (int m = 0; m < n; ++m) {
                // The half-bin offset is the 0.5: bin 0 turns through half a cycle over the n
                // samples, so no bin sits at DC.
                const double a = -2.0 * std::numbers::pi * (k + 0.5) * m / n;
                ref += static_cast<double>(t[static_cast<std::size_t>(m)]) * std::complex<double>(std::cos(a), std::sin(a));
            }
            const auto got = std::complex<double>(X[static_cast<std::size_t>(k)].re, X[static_cast<std::size_t>(k)].im);
            worst = std::max(worst, std::abs(got - ref));
            scale = std::max(scale, std::abs(ref));
        }
        // The error is taken relative to the largest bin, as the transform works in float and its
        // rounding grows with the size of the sums.
        EXPECT_LT(worst / scale, 2e-6) << "N = " << n;

        kv6::dsp::AlignedVector<float> y(static_cast<std::size_t>(n));
        // The inverse is unscaled and returns n times the input, so the comparison multiplies t by
        // n and the bound divides by it again.
        fft.inverse(X.data(), y.data());
        double back = 0.0;
        for (int m = 0; m < n; ++m)
            back = std::max(back, std::abs(static_cast<double>(y[static_cast<std::size_t>(m)]) - n * static_cast<double>(t[static_cast<std::size_t>(m)])));
        EXPECT_LT(back / n, 1e-5) << "N = " << n;
    }
    // One plan per size in the process.
    EXPECT_EQ(kv6::dsp::ComplexDftPlan::shared(160).get(), kv6::dsp::ComplexDftPlan::shared(160).get());
}

namespace {

// Drives the framing alone: each hop stages I input samples, analyses both channels,
// synthesises the unchanged spectra and reads I output samples.
sig::Stereo analyseSynthesise(StretchStft& f, const sig::Stereo& in)
{
    const auto I = static_cast<std::size_t>(f.interval);
    sig::Stereo out(in.size());
    // The frame at pos sees input only up to pos - 1: the first runs on the state left by reset,
    // and later ones first push the preceding hop. A remainder shorter than one hop is not
    // processed and stays zero in out.
    for (std::size_t pos = 0; pos + I <= in.size(); pos += I) {
        for (int c = 0; c < 2; ++c) {
            if (pos > 0)
                f.pushInput(c, static_cast<int>(I), in.ch[c].data() + pos - I);
        }
        // Advances once per hop, after both channels have been pushed, because the call takes no
        // channel.
        if (pos > 0)
            f.advanceInput(static_cast<int>(I));
        for (int c = 0; c < 2; ++c) {
            f.analyseFrame(c, 0);
            f.synthesiseFrame(c);
        }
        for (std::size_t i = 0; i < I; ++i) {
            for (int c = 0; c < 2; ++c)
                out.ch[c][pos + i] = f.takeOutput(c);
            f.advanceOutput(1);
        }
    }
    return out;
}

}  // namespace

TEST(StretchFraming, UnchangedSpectrumReproducesInputAfterFirstBlock)
{
    for (const double rate : {44100.0, 48000.0}) {
        StretchEngine e;
        ASSERT_EQ(e.setUpForRate(rate), StretchSetUpResult::ok);
        StretchStft& f = e.framing();
        f.reset(0.1f);
        const auto in = sig::drumLike(rate, 1.5);
        const auto out = analyseSynthesise(f, in);
        const int delay = e.inputDelay() + e.outputDelay();
        const auto B = static_cast<std::size_t>(e.blockLength());
        // Skips the delay plus one block at the start, where frames still overlap the empty
        // history, and one block at the end. At 44100 Hz that compares samples 10584 to 60857 of
        // 66150.
        EXPECT_LT(sig::delayedError(in, out, delay, static_cast<std::size_t>(delay) + B, in.size() - B), 2e-6)
            << "rate " << rate;
    }
}

TEST(StretchFraming, ResetClearsWhatEarlierFramesLeft)
{
    StretchStft f;
    f.configure(2, 256, 64);
    f.reset(0.1f);
    const auto in = sig::drumLike(8000.0, 0.2);
    // The returned audio is dropped; the call is here for the input history and overlap sums it
    // leaves behind. The loop below then expects a whole block of exact zeros.
    analyseSynthesise(f, in);
    f.reset(0.1f);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(f.takeOutput(0), 0.0f) << i;
        ASSERT_EQ(f.takeOutput(1), 0.0f) << i;
        f.advanceOutput(1);
    }
}
