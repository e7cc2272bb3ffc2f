/*
 * Checks sample reading at fractional positions against signals whose value there is known, from
 * the filter weights up to whole blocks. The table tests pin the shape of the weight rows, the
 * single-read tests then check clamping, level, accuracy and filtering at larger steps through
 * readAt. The block test takes the single read as its reference instead of an exact signal, so an
 * error common to both paths can only show in the earlier tests. No state passes between the tests
 * through this code: each builds its own data and cursors.
 */
#include "audio/voices/InterpolatedRead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace kv6::render {
namespace {

std::vector<float> sine(std::int64_t n, double cyclesPerFrame, double phase = 0.0)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * cyclesPerFrame * static_cast<double>(i) + phase));
    return v;
}

// Builds a new cursor for each read, so no read depends on the one before. The defaults select a
// read at the original rate with the 32-tap quality.
float readAt(const std::vector<float>& data, double position, double step = 1.0, std::uint8_t quality = 0)
{
    return interpolatedRead(ReadCursor{position, step, quality}, data.data(), static_cast<std::int64_t>(data.size()));
}

// The parameter is the tap count of the table to build.
class KernelTablesTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(KernelTablesTest, RowsSumToOneAndTheLastRowIsTheFirstShiftedByOneTap)
{
    const KernelTable t = buildKernelTable(GetParam());
    ASSERT_EQ(t.half, GetParam() / 2);
    ASSERT_EQ(t.rows.size(), static_cast<std::size_t>(kKernelRows * GetParam()));
    // A row that did not sum to one would change the level with the fractional position, and a
    // constant signal would come back rippled.
    for (int j = 0; j < kKernelRows; ++j) {
        double sum = 0.0;
        for (int k = 0; k < t.taps; ++k)
            sum += t.row(j)[k];
        EXPECT_NEAR(sum, 1.0, 1e-5) << "row " << j;
    }
    // Row 0 is (up to rounding) a unit tap at k = H - 1.
    EXPECT_NEAR(t.row(0)[t.half - 1], 1.0f, 1e-6f);
    // Tap H - 1 belongs to the sample at the integer part of the position. The last row moves the
    // unit to tap H, the next sample: from tap 15 to 16 with 32 taps. Blending towards it
    // therefore arrives at the next integer without a jump.
    EXPECT_EQ(t.row(kKernelPhases)[0], 0.0f);
    for (int k = 1; k < t.taps; ++k)
        EXPECT_NEAR(t.row(kKernelPhases)[k], t.row(0)[k - 1], 1e-6f) << "tap " << k;
    // Phase 0.5 is symmetric about the middle.
    for (int k = 0; k < t.taps; ++k)
        EXPECT_NEAR(t.row(256)[k], t.row(256)[t.taps - 1 - k], 1e-6f) << "tap " << k;
}

INSTANTIATE_TEST_SUITE_P(TapCounts, KernelTablesTest, ::testing::Values(32, 64));

TEST(InterpolatedRead, PreparedTablesMatchQuality)
{
    prepareKernelTables();
    EXPECT_TRUE(kernelTablesReady());
    EXPECT_EQ(kernelTables(0).taps, 32);
    EXPECT_EQ(kernelTables(1).taps, 64);
    // Of the three values checked, 1 alone selects the longer kernel; 2 gets as many taps as 0.
    EXPECT_EQ(kernelTables(2).taps, 32);
}

// Equality is exact here, although row 0 is a unit tap only up to rounding. With 100 samples,
// positions below 0 give sample 0, positions above 99 give sample 99, even 99.5, and NaN gives
// sample 0.
TEST(InterpolatedRead, IntegralPositionsAndClampingGiveStoredSamplesExactly)
{
    const std::vector<float> data = sine(100, 0.013, 0.3);
    struct Case {
        double position;
        std::size_t expectIndex;
    };
    for (const std::uint8_t quality : {std::uint8_t{0}, std::uint8_t{1}}) {
        for (const double step : {0.25, 1.0}) {
            for (const Case c : {Case{0.0, 0}, Case{1.0, 1}, Case{57.0, 57}, Case{99.0, 99}, Case{-3.7, 0},
                                 Case{-1e9, 0}, Case{99.5, 99}, Case{1e12, 99}, Case{std::nan(""), 0}}) {
                EXPECT_EQ(readAt(data, c.position, step, quality), data[c.expectIndex])
                    << "position " << c.position << " step " << step << " quality " << int(quality);
            }
        }
    }
    // A length of zero gives silence, even with a valid pointer.
    EXPECT_EQ(interpolatedRead(ReadCursor{3.5, 1.0, 0}, data.data(), 0), 0.0f);
}

TEST(InterpolatedRead, ConstantSignalReadsBackAndEdgeTapsRepeatTheEdge)
{
    // Near the ends, at 0.5 or 78.9, part of the kernel lies outside the 80 samples, and counting
    // those taps as zero would pull the result below 0.625. Steps 2.0 and 3.7 require the same
    // unit gain when decimating.
    const std::vector<float> constant(80, 0.625f);
    for (const std::uint8_t quality : {std::uint8_t{0}, std::uint8_t{1}}) {
        for (const double step : {0.3, 1.0, 2.0, 3.7}) {
            for (const double position : {0.0, 0.001, 0.5, 3.999, 40.25, 78.9, 79.0}) {
                EXPECT_NEAR(readAt(constant, position, step, quality), 0.625f, 2e-6f)
                    << "position " << position << " step " << step << " quality " << int(quality);
            }
        }
    }
    // Taps past the data repeat the edge samples rather than reading zeros: a ramp that is
    // flat beyond its ends reads back flat near the end.
    std::vector<float> edge(40, 1.0f);
    for (std::size_t i = 0; i < 20; ++i)
        edge[i] = 0.0f;
    EXPECT_NEAR(readAt(edge, 39.5), 1.0f, 1e-5f);
    // At 0.5 the 32 taps reach up to index 16, so the whole window sees only the zeros stored in 0
    // to 19 and the repeated edge.
    EXPECT_NEAR(readAt(edge, 0.5), 0.0f, 1e-5f);
}

TEST(InterpolatedRead, InterpolationFollowsABandLimitedSignal)
{
    const double freq = 0.05;  // well inside the pass band
    const std::vector<float> data = sine(400, freq);
    for (const std::uint8_t quality : {std::uint8_t{0}, std::uint8_t{1}}) {
        // The range stays at least 100 frames from both ends, more than 64 taps can reach, so edge
        // repetition does not affect the error. The uneven increment visits many different
        // fractions.
        for (double position = 100.0; position < 300.0; position += 0.731) {
            const double exact = std::sin(2.0 * std::numbers::pi * freq * position);
            EXPECT_NEAR(readAt(data, position, 1.0, quality), exact, 2e-4) << "position " << position;
        }
        // Phase 0.5 sits exactly on row 256.
        EXPECT_NEAR(readAt(data, 150.5, 1.0, quality), std::sin(2.0 * std::numbers::pi * freq * 150.5), 2e-4);
        // Just below the next integer: row 511 with a weight close to 1.
        EXPECT_NEAR(readAt(data, 150.0 + 0.99999, 1.0, quality), data[151], 2e-4);
    }
}

// Reading every second frame leaves room for frequencies below 0.25 cycles per stored frame. A
// tone at 0.4 would fold to 0.2 cycles per output frame, so it has to be filtered out before that.
TEST(InterpolatedRead, DecimationPassesLowAndRejectsHighFrequencies)
{
    struct Case {
        double step;
        double freq;
        bool passes;
    };
    for (const Case c : {Case{2.0, 0.02, true}, Case{2.0, 0.4, false}, Case{4.0, 0.03, true}, Case{4.0, 0.3, false},
                         Case{1.5, 0.05, true}}) {
        const std::vector<float> data = sine(2000, c.freq);
        double worst = 0.0;
        for (double position = 500.0; position < 1500.0; position += c.step * 1.37) {
            const double got = readAt(data, position, c.step);
            const double exact = std::sin(2.0 * std::numbers::pi * c.freq * position);
            // A passed tone is compared with its exact value, a rejected one with silence.
            worst = std::max(worst, c.passes ? std::abs(got - exact) : std::abs(got));
        }
        EXPECT_LT(worst, c.passes ? 5e-3 : 2e-2) << "step " << c.step << " freq " << c.freq;
    }
}

// Every shortcut of the block read must give the single read's value bit for bit.
TEST(InterpolatedReadBlock, EveryPathEqualsTheSingleRead)
{
    // The channels differ in frequency and phase, so swapped or shared channel data would show.
    const std::vector<float> left = sine(300, 0.031, 0.2);
    const std::vector<float> right = sine(300, 0.017, 1.1);
    const std::vector<float> shortRight(200, 0.5f);
    struct Case {
        const char* name;
        std::function<double(int)> position;
        int count;
        double step;
        std::uint8_t quality;
        bool differentLengths;
    };
    // Each row shapes the positions for one situation. Adding 0.37 to whole steps keeps the
    // fraction, so all positions fall between rows 189 and 190, while 0.8125 lands exactly on row
    // 416. A step of 0.93 changes the row each time. Counts of 61 and 3 are not multiples of four.
    // The edge rows start or end outside the 300 samples, so clamped and ordinary reads meet in
    // one block.
    const Case cases[] = {
        {"shared row", [](int p) { return 100.0 + p + 0.37; }, 64, 1.0, 0, false},
        {"shared row, 64 taps", [](int p) { return 100.0 + p + 0.37; }, 64, 1.0, 1, false},
        {"shared row, odd count", [](int p) { return 40.0 + p + 0.8125; }, 61, 1.0, 0, false},
        {"groups of four", [](int p) { return 100.0 + 0.93 * p + 0.011; }, 64, 0.93, 0, false},
        {"slow step", [](int p) { return 120.0 + 0.25 * p + 0.1; }, 64, 0.25, 1, false},
        {"left edge", [](int p) { return -5.0 + p * 0.9 + 0.2; }, 64, 0.9, 0, false},
        {"right edge", [](int p) { return 250.0 + p + 0.45; }, 64, 1.0, 0, false},
        {"integral positions", [](int p) { return 10.0 + p; }, 64, 1.0, 0, false},
        {"mixed integral", [](int p) { return 100.0 + p + (p % 3 == 0 ? 0.0 : 0.5); }, 64, 1.0, 0, false},
        {"integral across the left edge", [](int p) { return -12.0 + p; }, 64, 1.0, 0, false},
        {"integral past the right edge", [](int p) { return 260.0 + p; }, 64, 1.0, 1, false},
        {"integral, slow step", [](int p) { return 50.0 + 0.5 * p; }, 64, 0.5, 0, false},
        {"integral, one fraction in eight", [](int p) { return 100.0 + p + (p == 13 ? 0.25 : 0.0); }, 64, 1.0, 0, false},
        {"decimating", [](int p) { return 30.0 + p * 2.5 + 0.3; }, 64, 2.5, 0, false},
        {"different lengths", [](int p) { return 100.0 + p + 0.37; }, 64, 1.0, 0, true},
        {"few positions", [](int p) { return 100.0 + p + 0.37; }, 3, 1.0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<double> positions(static_cast<std::size_t>(c.count));
        for (int p = 0; p < c.count; ++p)
            positions[static_cast<std::size_t>(p)] = c.position(p);
        const std::vector<float>& r = c.differentLengths ? shortRight : right;
        // -9 lies outside the range of the test signals, so an untouched element can be told from
        // a written one.
        std::vector<float> outL(64, -9.0f);
        std::vector<float> outR(64, -9.0f);
        // The cursor supplies step and quality; its position stays 0.0 because the expected values
        // follow the positions array.
        const ReadCursor cursor{0.0, c.step, c.quality};
        interpolatedReadBlock(cursor, left.data(), static_cast<std::int64_t>(left.size()), r.data(),
                              static_cast<std::int64_t>(r.size()), positions.data(), outL.data(), outR.data(), c.count);
        for (int p = 0; p < c.count; ++p) {
            const auto i = static_cast<std::size_t>(p);
            EXPECT_EQ(outL[i], readAt(left, positions[i], c.step, c.quality)) << c.name << " left " << p;
            EXPECT_EQ(outR[i], readAt(r, positions[i], c.step, c.quality)) << c.name << " right " << p;
        }
        // Runs only for the rows with fewer than 64 positions.
        for (int p = c.count; p < 64; ++p)
            EXPECT_EQ(outL[static_cast<std::size_t>(p)], -9.0f) << c.name << " wrote past count";
    }
}

}  // namespace
}  // namespace kv6::render
