#include "audio/sources/StereoRateConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv6::core {
namespace {

// Drives one channel the way whole-file callers do: blocks of `block` output
// frames, the input pointer at min(consumed, frames), available = frames - consumed.
std::vector<float> convertChannel(StereoRateConverter& converter, int channel, const std::vector<float>& in,
                                  std::int64_t outputFrames, std::int32_t block)
{
    std::vector<float> out(static_cast<std::size_t>(outputFrames));
    const auto frames = static_cast<std::int64_t>(in.size());
    std::int64_t consumed = 0;
    for (std::int64_t done = 0; done < outputFrames; done += block) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block, outputFrames - done));
        consumed += converter.process(channel, in.data() + std::min(consumed, frames), out.data() + done, n,
                                      frames - consumed);
    }
    return out;
}

std::int64_t outputLength(std::int64_t frames, double from, double to)
{
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(frames) * to / from));
}

std::vector<float> sine(std::size_t n, double hz, double rate, double phase = 0.0)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate + phase));
    return v;
}

TEST(StereoRateConverter, ResetChoosesTapsAndReducedFactors)
{
    struct Case {
        double from, to;
        std::int32_t taps;
        std::int64_t up, down;
    };
    const Case cases[] = {
        {44100, 48000, 64, 147, 160},
        {48000, 44100, 70, 160, 147},    // 69.66 -> 70
        {96000, 44100, 140, 320, 147},   // 139.3 -> 140
        {192000, 44100, 280, 640, 147},  // 278.6 -> 279 -> 280
        {44100, 8000, 354, 441, 80},     // 352.8 -> 353 -> 354
        {192000, 8000, 512, 24, 1},      // 1536, limited
        {44100.4, 44099.6, 64, 1, 1},    // both round to 44100
        {0, -3, 64, 1, 1},               // rates below 1 count as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        StereoRateConverter s;
        s.reset(c.from, c.to);
        EXPECT_EQ(s.taps(), c.taps);
        EXPECT_EQ(s.up(), c.up);
        EXPECT_EQ(s.down(), c.down);
    }
}

TEST(StereoRateConverter, EqualsTheSincResamplerOverTheWholeBufferInAnyBlockSize)
{
    // The converter only feeds the resampler and pads past the end with zeros, so its
    // output is the resampler's own, frame for frame, in any block size.
    const std::vector<float> in = sine(30011, 997.0, 44100.0);
    struct Case {
        std::int32_t from, to;
    };
    for (const Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{192000, 44100}, Case{44100, 44100}}) {
        StereoRateConverter probe;
        probe.reset(c.from, c.to);
        std::vector<float> want;
        resampleSamples(want, in.data(), in.size(), c.from, c.to, probe.taps());
        const std::int64_t length = outputLength(static_cast<std::int64_t>(in.size()), c.from, c.to);
        want.resize(static_cast<std::size_t>(length), 0.0f);
        for (const std::int32_t block : {1, 97, 4096, 65536}) {
            SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " in blocks of " << block);
            StereoRateConverter s;
            s.reset(c.from, c.to);
            const auto got = convertChannel(s, 1, in, length, block);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < got.size(); ++k)
                ASSERT_EQ(got[k], want[k]) << "frame " << k;
        }
    }
}

TEST(StereoRateConverter, ASineKeepsItsShapeAboveTheNoiseFloor)
{
    struct Case {
        double from, to, hz, floorDb;
    };
    // The filters reach about 100 dB here; the floor sits a few dB under it, so a
    // shifted phase, a wrong gain or a coarse table shows at once.
    const Case cases[] = {
        {44100, 48000, 1000.0, 95.0},
        {48000, 44100, 1000.0, 95.0},
        {192000, 44100, 5000.0, 95.0},
        {44100, 48000, 15000.0, 95.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at " << c.hz << " Hz");
        const std::size_t frames = static_cast<std::size_t>(c.from);  // one second
        StereoRateConverter s;
        s.reset(c.from, c.to);
        const std::int64_t length = outputLength(static_cast<std::int64_t>(frames), c.from, c.to);
        const auto left = convertChannel(s, 0, sine(frames, c.hz, c.from), length, 65536);
        const auto right = convertChannel(s, 1, sine(frames, c.hz, c.from, 1.0), length, 65536);
        double signal = 0.0, errorLeft = 0.0, errorRight = 0.0;
        // Away from both ends, where the filter sees input on both sides.
        for (std::int64_t k = 1000; k < length - 1000; ++k) {
            const double t = static_cast<double>(k) / c.to;
            const double wantLeft = 0.5 * std::sin(2.0 * M_PI * c.hz * t);
            const double wantRight = 0.5 * std::sin(2.0 * M_PI * c.hz * t + 1.0);
            signal += wantLeft * wantLeft;
            errorLeft += std::pow(left[static_cast<std::size_t>(k)] - wantLeft, 2.0);
            errorRight += std::pow(right[static_cast<std::size_t>(k)] - wantRight, 2.0);
        }
        EXPECT_GT(10.0 * std::log10(signal / errorLeft), c.floorDb);
        EXPECT_GT(10.0 * std::log10(signal / errorRight), c.floorDb);
    }
}

TEST(StereoRateConverter, EdgesOfItsInput)
{
    StereoRateConverter unset;
    float out[4] = {1, 1, 1, 1};
    const float in[4] = {1, 1, 1, 1};
    EXPECT_EQ(unset.process(0, in, out, 4, 4), 0);

    StereoRateConverter s;
    s.reset(44100, 48000);
    EXPECT_EQ(s.process(0, in, out, 0, 4), 0);
    // Nothing available: the frames it takes are zeros, and so is what comes out.
    const std::int32_t took = s.process(0, nullptr, out, 4, 0);
    EXPECT_EQ(took, 2 + 32 + 1);  // centre floor(3 x 147 / 160), half the taps, and the centre itself
    EXPECT_EQ(std::count(out, out + 4, 0.0f), 4);
    // Channel numbers other than 0 share the second state, which has not moved.
    EXPECT_EQ(s.process(7, in, out, 4, 4), took);
    EXPECT_EQ(s.process(1, in, out, 4, 4), 4);  // that state asks only for what the next 4 need
}

}  // namespace
}  // namespace kv6::core
