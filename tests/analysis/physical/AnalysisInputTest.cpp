/*
 * Pins down the path from raw samples to the analysis window and its FFT: resampling to 44.1 kHz,
 * cutting and scaling the window, and the layout of the FFT plan's buffer. Refusals are checked by
 * exact message text, and results that must not vary are compared bit for bit, so a change in
 * wording or arithmetic shows up here. Window preparation at other rates uses a resampler
 * installed as a process-wide function pointer, so the test that installs one first checks the
 * state without it and clears it before leaving. The FFT results are checked against a direct sum
 * written out in the test.
 */
#include "analysis/physical/AnalysisInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kv6::physical::AnalysisFftPlan;
using kv6::physical::prepareAnalysisWindow;
using kv6::physical::resampleForAnalysis;

// Returns the refusal text, or an empty string when the call is accepted. Exceptions other than
// invalid_argument pass through and fail the calling test. The default fill is finite, so a
// refusal can come from the count or the rate but not from the sample values.
std::string resampleError(std::size_t count, unsigned rate, float fill = 0.25f)
{
    std::vector<float> in(count, fill);
    try {
        (void) resampleForAnalysis(in.data(), count, rate);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// The texts are compared whole, so rewording a message in the library means changing it here too.
const std::string kRateText = "analysis sample rate outside 1000..384000";
const std::string kLengthText = "analysis resampling input exceeds five seconds";
const std::string kNonFiniteText = "nonfinite analysis input";

TEST(ResampleForAnalysis, RateLimitsComeFirstEvenForNoSamples)
{
    struct Case {
        unsigned rate;
        std::size_t count;
        std::string error;
    };
    // Both limits are inclusive: 1000 and 384000 pass, 999 and 384001 do not. The refused rows
    // with a count of 0 fail if an early return for empty input is ever placed ahead of the rate
    // check.
    const Case cases[] = {
        {999, 0, kRateText},    {999, 10, kRateText}, {1000, 0, ""}, {1001, 0, ""},
        {384000, 0, ""},        {383999, 0, ""},      {384001, 0, kRateText},
        {0, 0, kRateText},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resampleError(c.count, c.rate), c.error) << c.rate << " Hz, " << c.count << " samples";
    // data() of an empty vector may be null, so a count of 0 has to return before the pointer is
    // read.
    std::vector<float> none;
    EXPECT_TRUE(resampleForAnalysis(none.data(), 0, 48000).empty());
}

TEST(ResampleForAnalysis, FiveSecondsAtMostAndTheOutputLength)
{
    struct Case {
        unsigned rate;
        std::size_t count;
        std::size_t outputs;  // 0: refused
    };
    // The limit is 5 * rate samples, inclusive: 240000 at 48 kHz passes and 240001 is refused. The
    // output length is count * 44100 / rate rounded up: 239999 samples give 220499.08, hence
    // 220500, while 80 samples at 8 kHz give exactly 441.
    const Case cases[] = {
        {48000, 240000, 220500}, {48000, 240001, 0}, {48000, 239999, 220500},
        {1000, 5000, 220500},    {1000, 5001, 0},    {22050, 3, 6},
        {8000, 80, 441},         {384000, 1920000, 220500},
    };
    for (const Case& c : cases) {
        std::vector<float> in(c.count, 0.5f);
        // Zero can stand for a refusal because no accepted row has an empty output.
        if (c.outputs == 0) {
            EXPECT_EQ(resampleError(c.count, c.rate), kLengthText) << c.rate << " " << c.count;
            continue;
        }
        EXPECT_EQ(resampleForAnalysis(in.data(), in.size(), c.rate).size(), c.outputs) << c.rate << " " << c.count;
    }
}

TEST(ResampleForAnalysis, NonFiniteInputFailsAtEveryRate)
{
    // 44100 is the rate at which samples are copied unchanged, so it proves that the check also
    // runs when no filtering is needed.
    for (unsigned rate : {44100u, 48000u}) {
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
            std::vector<float> in(1000, 0.1f);
            // The bad value sits in the last sample, so a scan that stops early would miss it.
            in.back() = bad;
            try {
                (void) resampleForAnalysis(in.data(), in.size(), rate);
                // Without this line a call that throws nothing would let the test pass.
                ADD_FAILURE() << "accepted " << bad << " at " << rate;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), kNonFiniteText);
            }
        }
    }
}

TEST(ResampleForAnalysis, At44100TheSamplesAreCopiedBitForBit)
{
    // Negative zero and the subnormal 1e-40f are the values that arithmetic or flushing to zero
    // would alter, even at unity gain.
    std::vector<float> in = {0.0f, -0.0f, 1e-40f, -1.0f, 0.3333333f, std::numeric_limits<float>::min(), 0.999f};
    const std::vector<float> out = resampleForAnalysis(in.data(), in.size(), 44100);
    ASSERT_EQ(out.size(), in.size());
    // Compared as bytes because == treats 0.0f and -0.0f as equal.
    EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
}

TEST(ResampleForAnalysis, EachBranchKeepsAConstantAwayFromTheEnds)
{
    for (unsigned rate : {22050u, 48000u, 8000u, 96000u}) {
        // A quarter of a second at the input rate, which gives about 11025 outputs whatever the
        // rate.
        std::vector<float> in(rate / 4, 1.0f);
        const std::vector<float> out = resampleForAnalysis(in.data(), in.size(), rate);
        ASSERT_GT(out.size(), 256u);
        // The 64 outputs at each end are not held to the constant. Adding on the left of the
        // comparison avoids the unsigned wrap that size() - 64 would have on a short output.
        for (std::size_t i = 64; i + 64 < out.size(); ++i)
            ASSERT_NEAR(out[i], 1.0f, 1e-3f) << rate << " Hz, output " << i;
    }
}

TEST(ResampleForAnalysis, ASineKeepsItsPhaseWithNoDelay)
{
    // A 1 kHz tone at 48 kHz lands on the same tone at 44.1 kHz, in phase.
    const unsigned rate = 48000;
    std::vector<float> in(rate / 2);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * 1000.0 * double(i) / rate));
    const std::vector<float> out = resampleForAnalysis(in.data(), in.size(), rate);
    double worst = 0.0;
    // Output i is compared with the tone at time i / 44100, so a delay counts as an error. One
    // sample of delay turns the phase by 0.142 rad and gives an error near 0.8 * 0.142 = 0.11, far
    // above the 2e-3 allowed.
    for (std::size_t i = 200; i + 200 < out.size(); ++i) {
        const double expected = 0.8 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44100.0);
        worst = std::max(worst, std::fabs(out[i] - expected));
    }
    EXPECT_LT(worst, 2e-3);
}

TEST(ResampleForAnalysis, KeptFiltersGiveTheSameOutputAsFreshOnes)
{
    // The filters of recent rates are kept; more rates than are kept push the first
    // one out, and its filter made again gives the same samples, bit for bit.
    std::vector<float> x(4000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * 0.5);
    const unsigned rates[] = {48000, 22050, 96000, 8000, 16000, 32000, 88200, 11025, 24000, 12000};
    std::vector<std::vector<float>> first;
    for (unsigned r : rates)
        first.push_back(resampleForAnalysis(x.data(), x.size(), r));
    // The repeat starts only after the whole list has been run once, and in the same order, so the
    // earliest rate is asked for again after nine others.
    for (std::size_t k = 0; k < std::size(rates); ++k) {
        const std::vector<float> again = resampleForAnalysis(x.data(), x.size(), rates[k]);
        ASSERT_EQ(again.size(), first[k].size()) << rates[k];
        EXPECT_EQ(std::memcmp(again.data(), first[k].data(), again.size() * sizeof(float)), 0) << rates[k];
    }
}

TEST(PrepareAnalysisWindow, StartsThirtyTwoSamplesBeforeTheAttack)
{
    struct Case {
        std::size_t attack;  // first sample at 10 % of the peak or more
        std::size_t start;
    };
    // The start is the attack index minus 32, held at 0: attacks at 10, 31 and 32 start at 0, 33
    // starts at 1 and 100 at 68.
    for (const Case c : {Case{10, 0}, Case{31, 0}, Case{32, 0}, Case{33, 1}, Case{100, 68}}) {
        std::vector<float> x(400, 0.0f);
        x[c.attack] = 0.1f;  // exactly 10 % of the peak counts
        if (c.attack > 0)
            x[c.attack - 1] = 0.0999f;
        x[300] = 1.0f;
        // A louder sample right behind the attack. If the 10 % comparison became strict, the
        // attack would be found here, one sample late, and the size check would fail for the cases
        // from 32 up.
        x[c.attack + 1] = -0.5f;
        const std::vector<float> w = prepareAnalysisWindow(x.data(), x.size(), 44100, 0);
        ASSERT_EQ(w.size(), x.size() - c.start) << c.attack;
        EXPECT_FLOAT_EQ(w[c.attack - c.start], 0.1f) << c.attack;
    }
}

TEST(PrepareAnalysisWindow, LengthCapAndPeak)
{
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.4f * std::cos(0.05f * float(i));
    // The largest value is negative, so the peak must be taken from magnitudes.
    x[700] = -0.8f;
    struct Case {
        int maxLength;
        std::size_t length;
    };
    // A cap of zero or less means no cap, and a cap beyond the input leaves the length alone.
    // Scaling follows the cut: with a cap of 1 the single sample 0.4 must become 1.0, whereas
    // dividing by the full signal's 0.8 would give 0.5.
    for (const Case c : {Case{0, 1000}, Case{-5, 1000}, Case{1, 1}, Case{999, 999}, Case{1000, 1000},
                         Case{1001, 1000}, Case{5000, 1000}}) {
        const std::vector<float> w = prepareAnalysisWindow(x.data(), x.size(), 44100, c.maxLength);
        ASSERT_EQ(w.size(), c.length) << c.maxLength;
        float peak = 0.0f;
        for (float v : w)
            peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 1.0f, 1e-6f) << c.maxLength;
    }
}

TEST(PrepareAnalysisWindow, NothingToAnalyseGivesAnEmptyWindow)
{
    std::vector<float> zeros(500, 0.0f);
    std::vector<float> one = {0.5f};
    EXPECT_TRUE(prepareAnalysisWindow(zeros.data(), zeros.size(), 44100, 0).empty());
    EXPECT_TRUE(prepareAnalysisWindow(one.data(), 0, 44100, 0).empty());
    // A rate of zero or below yields an empty window here, not an exception.
    EXPECT_TRUE(prepareAnalysisWindow(one.data(), 1, 0, 0).empty());
    EXPECT_TRUE(prepareAnalysisWindow(one.data(), 1, -44100, 0).empty());
    EXPECT_EQ(prepareAnalysisWindow(one.data(), 1, 44100, 0), std::vector<float>{1.0f});
}

struct ResamplerCall {
    int calls = 0;
    std::size_t count = 0;
    std::int32_t from = 0, to = 0, taps = 0;
};
// Global because the resampler is installed as a plain function pointer, which has no room for a
// context argument.
ResamplerCall lastCall;

void recordingResampler(std::vector<float>& out, const float* in, std::size_t count, std::int32_t from,
                        std::int32_t to, std::int32_t taps)
{
    // The braced list is evaluated before the assignment, so the old call count is read and then
    // replaced together with the arguments.
    lastCall = {lastCall.calls + 1, count, from, to, taps};
    // A stand-in that halves the length: what the window does with it is what counts here.
    out.assign(count / 2, 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = in[2 * i];
}

TEST(PrepareAnalysisWindow, OtherRatesGoThroughTheInstalledResampler)
{
    std::vector<float> x(200, 0.0f);
    // The index has to be even: the recording resampler keeps in[2 * i], so an odd index would
    // drop the impulse and leave silence. Sample 120 becomes 60.
    x[120] = 0.5f;
    try {
        (void) prepareAnalysisWindow(x.data(), x.size(), 48000, 0);
        ADD_FAILURE() << "no resampler installed, yet a 48 kHz window was made";
    } catch (const std::logic_error& e) {
        // invalid_argument is also a logic_error, so the text is what tells the missing resampler
        // from a refused input.
        EXPECT_EQ(std::string(e.what()), "analysis resampler not installed");
    }
    kv6::physical::installSampleResampler(&recordingResampler);
    const std::vector<float> w = prepareAnalysisWindow(x.data(), x.size(), 48000, 0);
    EXPECT_EQ(lastCall.calls, 1);
    EXPECT_EQ(lastCall.count, 200u);
    EXPECT_EQ(lastCall.from, 48000);
    EXPECT_EQ(lastCall.to, 44100);
    EXPECT_EQ(lastCall.taps, 64);
    ASSERT_EQ(w.size(), 100u - 28u);  // the resampled attack at 60 starts the window at 28
    EXPECT_EQ(w[32], 1.0f);
    // 44.1 kHz never calls it.
    (void) prepareAnalysisWindow(x.data(), x.size(), 44100, 0);
    EXPECT_EQ(lastCall.calls, 1);
    // The pointer outlives this test, so it is cleared for whatever runs later in the process.
    kv6::physical::installSampleResampler(nullptr);
}

// Sums the definition directly for bins 0 to n / 2. Inputs shorter than n count as padded with
// zeros, since absent terms add nothing. Reducing k * t modulo n first keeps the angle within one
// turn and so keeps its precision.
std::vector<std::complex<double>> naiveDft(const std::vector<double>& x, std::size_t n)
{
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k)
        for (std::size_t t = 0; t < x.size(); ++t)
            out[k] += x[t] * std::polar(1.0, -2.0 * M_PI * double(k * t % n) / double(n));
    return out;
}

TEST(AnalysisFftPlan, ForwardUnpacksTheHalfComplexOrder)
{
    for (std::size_t n : {1u, 2u, 7u, 8u, 512u}) {
        AnalysisFftPlan plan(n);
        std::vector<double> x;
        // Gives n - 1 values, or one when n is 1, so the larger plans must pad the last place with
        // zero themselves.
        for (std::size_t i = 0; i + 1 < n || (n == 1 && i == 0); ++i)
            x.push_back(std::sin(0.7 * double(i)) + 0.25 * double(i % 3));
        const auto bins = plan.forward(x.data(), x.size());
        const auto expected = naiveDft(x, n);
        ASSERT_EQ(bins.size(), n / 2 + 1);
        for (std::size_t k = 0; k < bins.size(); ++k) {
            EXPECT_NEAR(bins[k].real(), expected[k].real(), 1e-9 * double(n)) << n << " bin " << k;
            EXPECT_NEAR(bins[k].imag(), expected[k].imag(), 1e-9 * double(n)) << n << " bin " << k;
        }
        // The plan's buffer: r0, re1, im1, ..., and r(n/2) last for even n.
        const double* raw = plan.halfComplex();
        EXPECT_EQ(raw[0], bins[0].real());
        // For n = 8 this covers bins 1 to 3 in raw[1] to raw[6], and raw[7] is left for bin 4. For
        // n = 7 the same three bins fill the buffer. Equality is exact because unpacking must not
        // change the values.
        for (std::size_t k = 1; k < (n + 1) / 2; ++k) {
            EXPECT_EQ(raw[2 * k - 1], bins[k].real());
            EXPECT_EQ(raw[2 * k], bins[k].imag());
        }
        if (n % 2 == 0 && n > 1) {
            EXPECT_EQ(raw[n - 1], bins[n / 2].real());
        }
    }
}

TEST(AnalysisFftPlan, InputLengthLimitsAndTheInverse)
{
    AnalysisFftPlan plan(16);
    // A null pointer is accepted with a count of 0 and acts as sixteen zeros.
    const auto zeros = plan.forward(nullptr, 0);
    ASSERT_EQ(zeros.size(), 9u);
    for (const auto& b : zeros)
        EXPECT_EQ(b, std::complex<double>(0.0, 0.0));

    std::vector<double> x(17, 1.0);
    (void) plan.forward(x.data(), 16);
    // A copy is needed because halfComplex() points into the plan's own buffer. Sixteen ones leave
    // a nonzero bin 0, so a refused call that cleared the buffer would be noticed.
    const std::vector<double> before(plan.halfComplex(), plan.halfComplex() + 16);
    try {
        (void) plan.forward(x.data(), 17);
        ADD_FAILURE() << "17 values accepted by a 16-point plan";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Analysis FFT input length");
    }
    // The length must be checked before anything is written, so the previous result survives the
    // refusal.
    EXPECT_EQ(std::vector<double>(plan.halfComplex(), plan.halfComplex() + 16), before);

    // The inverse of a real spectrum, scaled by 1/n: a flat spectrum is an impulse.
    std::vector<double> flat(9, 2.0), out(16);
    // Nine real bins stand for sixteen once bins 1 to 7 are mirrored, so sample 0 is 16 * 2.0 / 16
    // = 2.0 and the other samples cancel.
    plan.inverseReal(flat.data(), out.data());
    EXPECT_NEAR(out[0], 2.0, 1e-12);
    for (std::size_t i = 1; i < 16; ++i)
        EXPECT_NEAR(out[i], 0.0, 1e-12);
}

}  // namespace
