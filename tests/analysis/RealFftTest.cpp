/*
 * Compares the real FFT with a slow reference transform and with itself over several sizes, buffer
 * positions and threads. RealFft owns a work and a scratch buffer and points to a plan, and equal
 * sizes share one plan. Data goes into work, forward() replaces it with the packed spectrum, and
 * inverse() turns that back into samples with a scale the caller supplies. The plan can also be
 * called directly on the caller's own buffers, packed or as plain complex bins.
 */
#include "analysis/dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using kv6::dsp::RealFft;

// The seed fixes the sequence, so a failing bin or sample shows up again on the next run.
std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

// The reference, summed in double. The index product is reduced modulo n before it becomes an
// angle, which keeps the angle within one turn and so keeps its precision at large n.
std::vector<std::complex<double>> naiveDft(const std::vector<float>& x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k)
        for (std::size_t t = 0; t < n; ++t)
            out[k] += double(x[t]) * std::polar(1.0, -2.0 * M_PI * double(k * t % n) / double(n));
    return out;
}

class RealFftOrders : public ::testing::TestWithParam<unsigned> {
protected:
    // The transform of the test's order, its work buffer holding the noise of seed + order.
    void prepare(unsigned seed)
    {
        fft.init(GetParam());
        n = fft.size;
        // The order is added to the seed, so the sizes do not all start with the same samples.
        input = noise(n, seed + GetParam());
        fft.work = input;
    }

    RealFft fft;
    std::size_t n = 0;
    std::vector<float> input;
};

TEST_P(RealFftOrders, ForwardGivesThePackedUnscaledSpectrum)
{
    const unsigned order = GetParam();
    RealFft fft;
    fft.init(order);
    const std::size_t n = std::size_t{1} << order;
    ASSERT_EQ(fft.size, n);
    ASSERT_EQ(fft.bins, n / 2 + 1);

    const auto input = noise(n, 7 + order);
    fft.work = input;
    fft.forward();
    const auto ref = naiveDft(input);
    // The rounding error grows with the size, so the tolerance follows the square root of n: about
    // 0.0013 for 1024 points.
    const double tol = 1e-5 * std::sqrt(double(n)) * 4.0;

    // The first and the last bin of a real signal have no imaginary part, so n floats hold the
    // spectrum. For n = 8, slot 0 is bin 0, slots 1 to 6 are the pairs of bins 1 to 3, and slot 7
    // is bin 4.
    EXPECT_NEAR(fft.work[0], ref[0].real(), tol);
    for (std::size_t k = 1; k < n / 2; ++k) {
        EXPECT_NEAR(fft.work[2 * k - 1], ref[k].real(), tol) << "bin " << k;
        EXPECT_NEAR(fft.work[2 * k], ref[k].imag(), tol) << "bin " << k;
    }
    // With one point there is no half-rate bin, and slot n - 1 would be bin 0 again.
    if (n >= 2) {
        EXPECT_NEAR(fft.work[n - 1], ref[n / 2].real(), tol);
    }
}

TEST_P(RealFftOrders, InverseWithOneOverNGivesTheInputBack)
{
    prepare(99);
    fft.forward();
    // Neither direction scales by itself. A round trip without this factor would return the input
    // times n.
    fft.inverse(1.0f / float(n));
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(fft.work[i], input[i], 2e-5) << "sample " << i;
}

// The unpacked bins are the packed spectrum's values, bit for bit, and their
// inverse is the packed inverse's: callers may take either road.
TEST_P(RealFftOrders, UnpackedBinsAndTheirInverseMatchThePackedOnes)
{
    prepare(31);
    std::vector<float> data = input;
    // Filled with -1, so the zeros expected in the imaginary slots of the first and last bin must
    // have been written by the call.
    std::vector<float> bins(n + 2, -1.0f);
    fft.plan->forwardBins(data.data(), bins.data());
    EXPECT_EQ(data, input);  // the input is left as it was
    fft.work = input;
    fft.forward();
    // Compares the bits, which also tells 0.0 from -0.0.
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_TRUE(same(bins[0], fft.work[0]));
    EXPECT_EQ(bins[1], 0.0f);
    for (std::size_t k = 1; k < n / 2; ++k) {
        EXPECT_TRUE(same(bins[2 * k], fft.work[2 * k - 1])) << "bin " << k;
        EXPECT_TRUE(same(bins[2 * k + 1], fft.work[2 * k])) << "bin " << k;
    }
    if (n >= 2) {
        EXPECT_TRUE(same(bins[n], fft.work[n - 1]));
        EXPECT_EQ(bins[n + 1], 0.0f);
    }

    std::vector<float> back(n, 0.0f);
    fft.plan->inverseBins(bins.data(), back.data(), 1.0f / float(n));
    fft.inverse(1.0f / float(n));
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_TRUE(same(back[i], fft.work[i])) << "sample " << i;
}

// Orders, not sizes: 0, 1 and 2 are transforms of 1, 2 and 4 points, where the loops over inner
// bins run empty or once.
INSTANTIATE_TEST_SUITE_P(Sizes, RealFftOrders, ::testing::Values(0u, 1u, 2u, 3u, 7u, 10u, 11u, 13u));

// The correlation the sample aligner does: spectrum times conjugate spectrum, inverse with 1/n.
TEST(RealFft, ConjugateProductGivesCircularCorrelation)
{
    const std::size_t n = 64;
    const auto h = noise(n, 1), s = noise(n, 2);
    RealFft a, b;
    a.init(6);
    b.init(6);
    a.work = h;
    b.work = s;
    a.forward();
    b.forward();
    // Slots 0 and n - 1 hold two separate real bins. They are multiplied on their own, as a
    // complex product would mix them.
    a.work[0] *= b.work[0];
    a.work[n - 1] *= b.work[n - 1];
    for (std::size_t k = 1; k < n / 2; ++k) {
        const std::complex<float> x(a.work[2 * k - 1], a.work[2 * k]);
        const std::complex<float> y(b.work[2 * k - 1], b.work[2 * k]);
        const auto p = x * std::conj(y);
        a.work[2 * k - 1] = p.real();
        a.work[2 * k] = p.imag();
    }
    a.inverse(1.0f / float(n));
    for (std::size_t lag = 0; lag < n; ++lag) {
        double want = 0.0;
        // Conjugating the second spectrum puts the lag on the first signal, so a peak at a given
        // lag means that h trails s by that much.
        for (std::size_t i = 0; i < n; ++i)
            want += double(h[(i + lag) % n]) * double(s[i]);
        EXPECT_NEAR(a.work[lag], want, 1e-4) << "lag " << lag;
    }
}

TEST(RealFft, InitAgainReplacesPlanAndZeroesBuffers)
{
    RealFft fft;
    fft.init(10);
    EXPECT_EQ(fft.size, 1024u);
    EXPECT_EQ(fft.bins, 513u);
    // Dirties the buffer, so the zeros found later come from the second init.
    fft.work.assign(fft.work.size(), 3.0f);
    // Holding the old plan keeps its address in use. The new plan therefore cannot land there and
    // make the pointers equal by chance.
    const auto first = fft.plan;
    fft.init(4);
    EXPECT_EQ(fft.size, 16u);
    EXPECT_EQ(fft.bins, 9u);
    EXPECT_NE(fft.plan, first);
    ASSERT_EQ(fft.work.size(), 16u);
    for (float x : fft.work)
        EXPECT_EQ(x, 0.0f);
    for (float x : fft.scratch)
        EXPECT_EQ(x, 0.0f);
}

TEST(RealFft, CopiesShareThePlanButNotTheBuffers)
{
    RealFft a;
    a.init(5);
    RealFft b = a;
    EXPECT_EQ(a.plan, b.plan);
    b.work[3] = 1.0f;
    EXPECT_EQ(a.work[3], 0.0f);
}

TEST(RealFft, PlansMadeFromManyThreadsAtOnceAreSharedPerSize)
{
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread writes its own element, so no lock is needed.
    std::vector<std::shared_ptr<const kv6::dsp::RealFftPlan>> got(16);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] { got[i] = kv6::dsp::RealFftPlan::shared(8 + (i % 4)); });
    for (auto& t : threads)
        t.join();
    // The orders repeat after four, so the first four results are the ones the rest must match.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(got[i], got[i % 4]);
    EXPECT_NE(got[0], got[1]);
}

}  // namespace

namespace {

// Callers' buffers need not be aligned: the result must not depend on where they sit.
TEST(RealFft, UnalignedBuffersGiveTheSameSpectrum)
{
    const auto plan = kv6::dsp::RealFftPlan::shared(9);
    const std::size_t n = 512;
    const auto input = noise(n, 5);
    std::vector<float> a(input), sa(n + 2);
    // One float more than needed: starting at index 1 shifts the data by four bytes from the
    // vector's own alignment.
    std::vector<float> b(n + 1), sb(n + 3);
    std::copy(input.begin(), input.end(), b.begin() + 1);
    plan->forward(a.data(), sa.data());
    plan->forward(b.data() + 1, sb.data() + 1);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(a[i], b[i + 1], 1e-4) << i;
    plan->inverse(b.data() + 1, sb.data() + 1, 1.0f / float(n));
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(b[i + 1], input[i], 2e-5) << i;
}

}  // namespace
