// The hit classifier's fixed parts and its attempt logic with designed tables.
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/queue/HitClassifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kv6::map {
namespace {

TEST(HitClassifier, TheResamplerFollowsTheRate)
{
    EXPECT_NEAR(besselI0(5.0), 27.23987182360445, 1e-12);
    HitClassifier c(nullptr);
    const struct {
        std::int32_t rate, up, down, half;
        std::size_t taps;
    } rates[] = {{48000, 147, 160, 1600, 3201}, {96000, 147, 320, 3200, 6401}, {44100, 1, 1, 10, 21}, {7999, 1, 1, 10, 21}};
    for (const auto& r : rates) {
        c.prepare(r.rate);
        EXPECT_EQ(c.up, r.up) << r.rate;
        EXPECT_EQ(c.down, r.down) << r.rate;
        EXPECT_EQ(c.halfWidth, r.half) << r.rate;
        EXPECT_EQ(c.kernel.size(), r.taps) << r.rate;
        double sum = 0.0;
        for (float t : c.kernel)
            sum += t;
        EXPECT_NEAR(sum, r.up, 1e-3 * r.up) << r.rate;
    }
}

TEST(HitClassifier, TheMelBandsCoverTheirBins)
{
    HitClassifier c(nullptr);
    EXPECT_EQ(c.bandStart[0], 2);
    EXPECT_EQ(c.bandEnd[0], 5);
    EXPECT_EQ(c.bandStart[79], 686);
    EXPECT_EQ(c.bandEnd[79], 744);
}

TEST(HitClassifier, ConvLayersGiveTheirShapes)
{
    const struct {
        int in, out, h, w, stride, outH, outW;
    } layers[] = {{2, 16, 80, 47, 1, 40, 47}, {16, 32, 40, 47, 1, 20, 47}, {32, 48, 20, 47, 2, 10, 24}, {48, 64, 10, 24, 2, 5, 12}};
    for (const auto& l : layers) {
        std::vector<float> input(static_cast<std::size_t>(l.in * l.h * l.w), 1.0f);
        std::vector<float> weights(static_cast<std::size_t>(l.out * l.in * 9), 0.0f);
        std::vector<float> bias(static_cast<std::size_t>(l.out), 1.0f);
        std::vector<float> output(static_cast<std::size_t>(l.out * l.outH * l.outW) + 1, -9.0f);
        convLayer(input.data(), output.data(), l.in, l.out, l.h, l.w, l.stride, weights.data(), bias.data());
        const float expected = 1.0f / (1.0f + std::exp(-1.0f));
        EXPECT_FLOAT_EQ(output[output.size() - 2], expected) << l.in;
        EXPECT_EQ(output.back(), -9.0f) << l.in;  // nothing past the output shape
    }
    // Zero padding: a corner sees 4 of the 9 taps of an all-ones kernel.
    std::vector<float> input(3 * 3, 1.0f), weights(9, 1.0f), bias(1, 0.0f), output(4);
    convLayer(input.data(), output.data(), 1, 1, 3, 3, 2, weights.data(), bias.data());
    EXPECT_FLOAT_EQ(output[0], 4.0f / (1.0f + std::exp(-4.0f)));
}

// The convolution in its plainest form: per output, bias, then each input
// channel's taps in row-major order, the padding skipped.
void naiveConv(const std::vector<float>& in, std::vector<float>& out, int inC, int outC, int h, int w, int stride,
               const std::vector<float>& weights, const std::vector<float>& bias)
{
    const int outH = (h + 1) / 2;
    const int outW = (w + stride - 1) / stride;
    for (int o = 0; o < outC; ++o)
        for (int r = 0; r < outH; ++r)
            for (int c = 0; c < outW; ++c) {
                float acc = bias[static_cast<std::size_t>(o)];
                for (int k = 0; k < inC; ++k)
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) {
                            const int row = 2 * r + i - 1;
                            const int col = stride * c + j - 1;
                            if (row < 0 || row >= h || col < 0 || col >= w)
                                continue;
                            acc += weights[static_cast<std::size_t>(((o * inC + k) * 3 + i) * 3 + j)] *
                                   in[static_cast<std::size_t>((k * h + row) * w + col)];
                        }
                out[static_cast<std::size_t>((o * outH + r) * outW + c)] = acc / (1.0f + std::exp(-acc));
            }
}

// The network's four layers and shapes past one block of columns or one group
// of output channels give the naive loop's values exactly.
TEST(HitClassifier, ConvLayersGiveTheNaiveLoopsValues)
{
    const struct {
        int in, out, h, w, stride;
    } layers[] = {{2, 16, 80, 47, 1}, {16, 32, 40, 47, 1}, {32, 48, 20, 47, 2}, {48, 64, 10, 24, 2},
                  {3, 70, 7, 101, 1}, {5, 9, 4, 97, 2}, {1, 1, 1, 1, 1}};
    std::uint32_t state = 99;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    };
    for (const auto& l : layers) {
        std::vector<float> input(static_cast<std::size_t>(l.in * l.h * l.w)), weights(static_cast<std::size_t>(l.out * l.in * 9)),
            bias(static_cast<std::size_t>(l.out));
        for (float& v : input) v = next();
        for (float& v : weights) v = next() * 0.3f;
        for (float& v : bias) v = next() * 0.1f;
        const std::size_t size = static_cast<std::size_t>(l.out * ((l.h + 1) / 2) * ((l.w + l.stride - 1) / l.stride));
        std::vector<float> expected(size), got(size + 1, -9.0f);
        naiveConv(input, expected, l.in, l.out, l.h, l.w, l.stride, weights, bias);
        convLayer(input.data(), got.data(), l.in, l.out, l.h, l.w, l.stride, weights.data(), bias.data());
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(got[i], expected[i]) << l.in << "x" << l.out << " at " << i;
        EXPECT_EQ(got.back(), -9.0f);
    }
}

// Tables whose conv layers give zero, so the embedding is the dense bias (unit
// e0), and whose class-6 prototype is tilted towards e0 to give probability p.
struct DesignedTables {
    std::vector<float> c1w = std::vector<float>(16 * 2 * 9), c1b = std::vector<float>(16), c2w = std::vector<float>(32 * 16 * 9),
                       c2b = std::vector<float>(32), c3w = std::vector<float>(48 * 32 * 9), c3b = std::vector<float>(48),
                       c4w = std::vector<float>(64 * 48 * 9), c4b = std::vector<float>(64), db = std::vector<float>(96),
                       dw = std::vector<float>(96 * 1280), protos = std::vector<float>(7 * 96);
    HitClassifierTables t;
    explicit DesignedTables(double p)
    {
        db[0] = 1.0f;
        const double cosine = std::log(6.0 * p / (1.0 - p)) / 14.0;
        for (int c = 0; c < 6; ++c)
            protos[static_cast<std::size_t>(c) * 96 + 1] = 1.0f;
        protos[6 * 96] = static_cast<float>(cosine);
        protos[6 * 96 + 1] = static_cast<float>(std::sqrt(1.0 - cosine * cosine));
        t = {c1w.data(), c1b.data(), c2w.data(), c2b.data(), c3w.data(), c3b.data(), c4w.data(), c4b.data(), db.data(), dw.data(),
             protos.data()};
    }
};

HitAnalysisJob noiseJob(std::int64_t onset, std::int64_t count)
{
    HitAnalysisJob job;
    job.rate = 44100;
    job.onsetFrame = 100000;
    job.onsetIndex = static_cast<std::int32_t>(onset);
    job.samples.resize(static_cast<std::size_t>(count));
    std::uint32_t state = 12345;
    for (float& v : job.samples) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return job;
}

TEST(HitClassifier, ShiftedAttemptsRunFromTheClassSixBoundary)
{
    std::vector<float> payload(kHitPayloadFloats);
    const struct {
        double p;
        bool shifted;
    } cases[] = {{0.4005, true}, {0.39, false}};
    for (const auto& c : cases) {
        DesignedTables tables(c.p);
        HitClassifier hc(&tables.t);
        hc.prepare(44100);
        ASSERT_TRUE(hc.analyse(noiseJob(4000, 14000), payload.data())) << c.p;
        EXPECT_NEAR(payload[hitc::kAttemptBase + 96 + 6], c.p, 1e-4) << c.p;
        EXPECT_FLOAT_EQ(payload[hitc::kAttemptBase], 1.0f);
        for (int a = 1; a < 5; ++a)
            EXPECT_EQ(payload[static_cast<std::size_t>(hitc::kAttemptBase + a * hitc::kAttemptStride)], c.shifted ? 1.0f : 0.0f)
                << c.p << " attempt " << a + 1;
        double shortSum = 0.0;
        for (int k = 0; k < 1025; ++k)
            shortSum += payload[static_cast<std::size_t>(k)] * payload[static_cast<std::size_t>(k)];
        EXPECT_NEAR(shortSum, 1.0, 1e-4);
    }
}

// The boundary itself: prototypes found so that attempt 1's class-6
// probability is exactly 0.4f (class 6 scores top, the six others each give
// e^(s - top) = 0.25, so the sum is 2.5), and then the float just below it.
TEST(HitClassifier, ClassSixAtExactlyPointFourRunsTheShiftedAttempts)
{
    DesignedTables tables(0.5);
    HitClassifier hc(&tables.t);
    hc.prepare(44100);
    std::vector<float> embedding(96, 0.0f), probabilities(7);
    embedding[0] = 1.0f;  // what the designed tables embed every window to
    const auto setRow = [&tables](int c, float first) {
        std::fill_n(tables.protos.begin() + c * 96, 96, 0.0f);
        tables.protos[static_cast<std::size_t>(c) * 96] = first;
        tables.protos[static_cast<std::size_t>(c) * 96 + 1] = std::sqrt(1.0f - first * first);
    };
    // Finds the others' prototype giving the wanted class-6 probability.
    const auto find = [&](auto wanted) {
        setRow(6, 0.1f);
        float q = (1.4f - std::log(4.0f)) / 14.0f;
        for (int step = 0; step < 4000; ++step) {
            const float candidate = step % 2 == 0 ? q + static_cast<float>(step / 2) * 1e-9f : q - static_cast<float>(step / 2) * 1e-9f;
            for (int c = 0; c < 6; ++c)
                setRow(c, candidate);
            hc.classify(embedding.data(), probabilities.data());
            if (wanted(probabilities[6]))
                return true;
        }
        return false;
    };
    std::vector<float> payload(kHitPayloadFloats);
    const struct {
        const char* name;
        bool (*wanted)(float);
        bool shifted;
    } cases[] = {{"exactly 0.4", [](float p) { return p == 0.4f; }, true},
                 {"just below 0.4", [](float p) { return p < 0.4f && p > 0.39999f; }, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(find(c.wanted)) << c.name;
        ASSERT_TRUE(hc.analyse(noiseJob(4000, 14000), payload.data())) << c.name;
        EXPECT_TRUE(c.wanted(payload[hitc::kAttemptBase + 96 + 6])) << c.name;
        for (int a = 1; a < 5; ++a) {
            const float* slot = payload.data() + hitc::kAttemptBase + a * hitc::kAttemptStride;
            EXPECT_EQ(slot[0], c.shifted ? 1.0f : 0.0f) << c.name << " attempt " << a + 1;
            EXPECT_EQ(slot[96 + 6], c.shifted ? payload[hitc::kAttemptBase + 96 + 6] : 0.0f) << c.name << " attempt " << a + 1;
        }
    }
}

TEST(HitClassifier, BadWindowsAreNotClassified)
{
    DesignedTables tables(0.9);
    HitClassifier hc(&tables.t);
    hc.prepare(44100);
    std::vector<float> payload(kHitPayloadFloats);
    EXPECT_TRUE(hc.analyse(noiseJob(3528, 14000), payload.data()));
    EXPECT_FALSE(hc.analyse(noiseJob(3527, 14000), payload.data()));  // too close to the start
    // Energy only before the segment: the segment sum is 0.
    HitAnalysisJob quiet = noiseJob(4000, 14000);
    std::fill(quiet.samples.begin() + 4000, quiet.samples.end(), 0.0f);
    EXPECT_FALSE(hc.analyse(quiet, payload.data()));
    HitAnalysisJob nan = noiseJob(4000, 14000);
    nan.samples[13999] = std::nanf("");
    EXPECT_FALSE(hc.analyse(nan, payload.data()));
    // Without tables nothing is classified.
    HitClassifier none(nullptr);
    none.prepare(44100);
    EXPECT_FALSE(none.analyse(noiseJob(4000, 14000), payload.data()));
}

}  // namespace
}  // namespace kv6::map
