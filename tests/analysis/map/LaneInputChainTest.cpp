// The lane stage's input chain: per-window peaks over segments that start
// inside a window, NaN-safe magnitudes, stage taps and the live classifier's
// verdict list.
#include "analysis/map/lane/LaneInputChain.h"
#include "analysis/map/lane/LiveClassifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace kv6::map {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(MagnitudeKey, NaNCountsAsZeroAndInfinityStillWins)
{
    // The value is compared after casting the key's bits back to a float, so a key is itself the
    // bit pattern of the magnitude, with the sign gone and NaN turned into zero.
    struct Case {
        float value;
        float magnitude;
    };
    const Case cases[] = {
        {0.0f, 0.0f}, {-0.0f, 0.0f}, {0.5f, 0.5f}, {-2.0f, 2.0f}, {kInf, kInf}, {-kInf, kInf},
        {kNaN, 0.0f}, {-kNaN, 0.0f}, {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::bit_cast<float>(magnitudeKey(c.value)), c.magnitude) << c.value;
    // Here the keys themselves are ordered, not the floats: infinity's pattern 0x7F800000 is one
    // above the largest finite value's 0x7F7FFFFF.
    EXPECT_GT(magnitudeKey(kInf), magnitudeKey(std::numeric_limits<float>::max()));
}

// Every window's peak against a direct scan of the samples it covers.
TEST(WindowPeaks, EachWindowTakesTheLargestMagnitudeOfItsOwnSamples)
{
    struct Case {
        std::int32_t windowLength, openFill, n;
    };
    // With length 64, open fill 10 and 256 samples, the first window takes 54 samples, three take
    // 64 and a fifth takes the last 10. Fill 63 with one sample completes window 0 and touches no
    // other; 64 samples from fill 0 do the same.
    const Case cases[] = {{64, 0, 256}, {64, 10, 256}, {64, 63, 1}, {100, 37, 1000}, {7, 3, 50}, {64, 0, 64}};
    for (const Case& c : cases) {
        std::vector<float> a(static_cast<std::size_t>(c.n)), b(static_cast<std::size_t>(c.n));
        for (std::int32_t i = 0; i < c.n; ++i) {
            a[static_cast<std::size_t>(i)] = std::sin(0.37f * static_cast<float>(i)) * static_cast<float>(i % 13);
            b[static_cast<std::size_t>(i)] = -std::cos(0.11f * static_cast<float>(i)) * static_cast<float>(i % 7);
        }
        std::vector<float> peaks(kSegmentWindows, 0.0f);
        WindowPeaks layout{};
        layout.windowLength = c.windowLength;
        layout.openFill = c.openFill;
        // This is the window of the last sample plus one. For 256 samples and fill 10 it is 265 /
        // 64 + 1 = 5; without the - 1, a segment ending exactly on a window's edge would count one
        // window too many.
        layout.windows = (c.n + c.openFill - 1) / c.windowLength + 1;
        raiseWindowPeaks(peaks.data(), layout, a.data(), b.data(), c.n);
        for (std::int32_t w = 0; w < layout.windows; ++w) {
            float expected = 0.0f;
            for (std::int32_t i = 0; i < c.n; ++i) {
                // The open fill shifts sample indices to count from window 0's start: with fill 10
                // and length 64, sample 53 is the last of window 0 and sample 54 the first of
                // window 1.
                if ((c.openFill + i) / c.windowLength != w) continue;
                expected = std::max({expected, std::fabs(a[static_cast<std::size_t>(i)]), std::fabs(b[static_cast<std::size_t>(i)])});
            }
            EXPECT_EQ(peaks[static_cast<std::size_t>(w)], expected)
                << "window " << w << " of length " << c.windowLength << ", open fill " << c.openFill;
        }
    }
}

TEST(WindowPeaks, SamplesPastTheTouchedWindowsAreNotLookedAt)
{
    std::vector<float> a(40, 0.25f);
    a[35] = 9.0f;  // in window 3, past the two raised
    std::vector<float> peaks(kSegmentWindows, 0.0f);
    WindowPeaks layout{};
    layout.windowLength = 10;
    // Two windows of 10 cover samples 0 to 19 only, though 40 are passed. Samples 20 to 29 hold
    // 0.25 as well, so a zero in window 2 shows that the window count sets the limit, not the
    // sample count.
    layout.windows = 2;
    raiseWindowPeaks(peaks.data(), layout, a.data(), nullptr, 40);
    EXPECT_EQ(peaks[0], 0.25f);
    EXPECT_EQ(peaks[1], 0.25f);
    EXPECT_EQ(peaks[2], 0.0f);
}

// The layout holds raw pointers into peakStore, so a test may refill those vectors but must not
// make them reallocate. The audio buffers' pointers are taken afresh in each run, and left and
// right are processed in place.
struct ChainFixture : ::testing::Test {
    static constexpr std::int32_t n = 512;
    dsp::LaneFilterChain chain;
    std::vector<float> left = std::vector<float>(n), right = std::vector<float>(n), output = std::vector<float>(n);
    // Filled with -1, which no test signal produces here, so an untouched focus buffer can be told
    // from one written with silence.
    std::vector<float> focusLeft = std::vector<float>(n, -1.0f), focusRight = std::vector<float>(n, -1.0f);
    std::vector<float> gateWork = std::vector<float>(n), shaperWork = std::vector<float>(n);
    std::array<std::vector<float>, kPeakChannels> peakStore;
    WindowPeaks layout{};

    ChainFixture()
    {
        chain.prepare(48000.0);
        for (std::int32_t i = 0; i < n; ++i) {
            left[static_cast<std::size_t>(i)] = i < 256 ? 0.001f : 0.5f;  // quiet, then a hit
            right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)] * 0.5f;
        }
        // Window 0 holds exactly the quiet samples 0 to 255 and window 1 exactly the hit, so each
        // peak check speaks for one part alone.
        layout.windowLength = 256;
        layout.windows = 2;
        for (std::size_t c = 0; c < kPeakChannels; ++c) {
            peakStore[c].assign(kSegmentWindows, 0.0f);
            layout.channels[c] = peakStore[c].data();
        }
    }
    // Returns the number of non-finite samples replaced, over both channels. A focusKind of 0
    // leaves the focus pair unwritten.
    std::uint64_t run(std::uint8_t focusKind)
    {
        return LaneInputChain{chain}.process(left.data(), right.data(), output.data(), focusLeft.data(),
                                             focusRight.data(), focusKind, gateWork.data(), shaperWork.data(), n,
                                             layout);
    }
    float peak(PeakChannel c, std::size_t w) const { return peakStore[static_cast<std::size_t>(c)][w]; }
};

TEST_F(ChainFixture, StagesOffPassTheCopiesAndRaiseOnlyTheSignalPeaks)
{
    EXPECT_EQ(run(0), 0u);
    EXPECT_EQ(left[300], 0.5f);
    // Right is -0.5 times left, so at the hit the mid is (0.5 - 0.25) / 2 = 0.125, while the peaks
    // follow left, the larger channel.
    EXPECT_EQ(output[300], 0.125f);  // the mono mid of the result
    EXPECT_EQ(peak(AfterGatePeak, 0), 0.001f);
    EXPECT_EQ(peak(AfterEqPeak, 1), 0.5f);
    for (const PeakChannel c : {GateOpenPeak, ShaperLiftPeak, ShaperCutPeak}) {
        EXPECT_EQ(peak(c, 0), 0.0f);
        EXPECT_EQ(peak(c, 1), 0.0f);
    }
    EXPECT_EQ(focusLeft[0], -1.0f);  // no focus: the focus pair is left alone
}

TEST_F(ChainFixture, AGateShowsWhereItOpensAndTheFocusTapsTheStageAskedFor)
{
    dsp::LaneFilterSettings s{};
    s.gate.on = 1;
    // -20 dB is an amplitude of 0.1, between the quiet part's 0.001 (-60 dB) and the hit's 0.5
    // (about -6 dB).
    s.gate.thresholdDb = -20.0f;
    chain.configure(s);
    run(1);
    EXPECT_LT(peak(AfterGatePeak, 0), 0.001f);  // the quiet part is cut
    EXPECT_EQ(peak(GateOpenPeak, 0), 0.0f);
    EXPECT_GT(peak(AfterGatePeak, 1), 0.1f);
    EXPECT_GT(peak(GateOpenPeak, 1), 0.5f);  // the hit opens it
    EXPECT_EQ(focusLeft[300], left[300]);  // after the gate, and nothing changes after it with EQ and shaper off
}

TEST_F(ChainFixture, AShaperShowsItsLiftOrItsCutWhereTheHitIs)
{
    struct Case {
        float attack;
        PeakChannel shown, quiet;
    };
    // Copies, because a run overwrites left and right with its result and the second case needs
    // the unshaped hit again.
    const std::vector<float> hitLeft = left, hitRight = right;
    for (const Case& c : {Case{80.0f, ShaperLiftPeak, ShaperCutPeak}, Case{-80.0f, ShaperCutPeak, ShaperLiftPeak}}) {
        dsp::LaneFilterSettings s{};
        s.preShaper.on = 1;
        s.preShaper.attack = c.attack;
        chain.configure(s);
        chain.prepare(48000.0);
        left = hitLeft;
        right = hitRight;
        // Peaks are only ever raised, so the first case's lift would remain in window 1 and fail
        // the second case, where that channel must read zero.
        for (auto& store : peakStore) std::fill(store.begin(), store.end(), 0.0f);
        run(0);
        EXPECT_GT(peak(c.shown, 1), 0.05f) << c.attack;
        EXPECT_EQ(peak(c.quiet, 1), 0.0f) << c.attack;
    }
}

TEST_F(ChainFixture, NonFiniteInputBecomesZeroAndIsCounted)
{
    left[3] = kNaN;
    right[4] = kInf;
    right[5] = -kInf;
    // One NaN and two infinities, spread over both channels, make three.
    EXPECT_EQ(run(2), 3u);
    EXPECT_EQ(left[3], 0.0f);
    EXPECT_EQ(right[4], 0.0f);
    EXPECT_EQ(focusRight[5], 0.0f);
    // An infinity would win any peak it reached, so a peak of 0.001 shows that the samples were
    // zeroed before the peaks were taken.
    EXPECT_EQ(peak(AfterEqPeak, 0), 0.001f);
}

TEST(LiveClassifierFront, VerdictsQueueUpToSixteenAndLeaveOldestFirst)
{
    LiveClassifier front;
    for (std::int32_t i = 0; i < 18; ++i)
        EXPECT_EQ(front.post(LiveVerdict{i, 0.5f, 0.25f}), i < kLiveVerdicts);
    EXPECT_EQ(front.verdictsDropped, 2u);
    std::array<LiveVerdict, kLiveVerdicts> out{};
    ASSERT_EQ(front.take(out.data(), 5), 5);
    EXPECT_EQ(out[0].position, 0);
    EXPECT_EQ(out[4].position, 4);
    ASSERT_EQ(front.pendingCount, 11);
    EXPECT_EQ(front.pending[0].position, 5);  // the rest moved to the front
    // Asking for sixteen with eleven left returns eleven, so the return value, not the request,
    // says how many entries of out are fresh. They are positions 5 to 15.
    EXPECT_EQ(front.take(out.data(), kLiveVerdicts), 11);
    EXPECT_EQ(out[10].position, 15);
    EXPECT_EQ(front.take(out.data(), kLiveVerdicts), 0);
}

TEST(LiveClassifierFront, WithoutAModelAStepPostsNothingAndChangesNothing)
{
    LiveClassifier front;
    // Values set by hand, so that a step that reset or advanced any of them would show.
    front.state = 1;
    front.modelGeneration = 4;
    front.expectedPosition = 100;
    std::vector<float> input(256, 0.5f);
    LiveClassifier::step(front, input.data(), input.data(), 256, 100);
    EXPECT_EQ(front.pendingCount, 0);
    EXPECT_EQ(front.state, 1);
    EXPECT_EQ(front.modelGeneration, 4);
    EXPECT_EQ(front.expectedPosition, 100);
}

}  // namespace
}  // namespace kv6::map
