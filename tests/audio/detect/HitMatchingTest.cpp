// Hit matching against synthetic kit samples: alignment by cross-correlation
// (with the wide search and the warping check), simple alignment, the mismatch
// lock, the correlation mode's polarity counts, and what the window's time means.
#include "audio/detect/HitMatching.h"
#include "audio/detect/KitAnalysis.h"
#include "KitSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kv6::detect {
namespace {

constexpr std::size_t kWin = 2304;

// An instrument of one kit sample and a lane configuration built for it.
struct Rig {
    std::unique_ptr<Instrument> inst;
    Al6 al6;

    Rig(const std::vector<float>& kit, float rate = 44100.0f, std::uint8_t decimate = 1, std::uint32_t mode = 0,
        std::uint8_t wide = 0)
    {
        inst = test::makeInstrument({kit}, static_cast<int>(rate));
        Al6Key key = test::keyAt(rate, decimate, mode);
        key.wideSearch = wide;
        EXPECT_TRUE(al6.init(key, 1).ok());
        EXPECT_TRUE(buildAl6(*inst, al6).ok());
    }
    const float* head() const { return al6.head(0); }
    std::uint32_t length() const { return al6.records[0].length; }
    std::uint32_t onset() const { return al6.records[0].onset; }
    std::int32_t N() const { return al6.decimation; }

    // A window holding the kit sample's head from `at` on, scaled.
    std::vector<float> window(std::size_t at, float gain = 1.0f) const
    {
        std::vector<float> w(kWin, 0.0f);
        test::place(w, head(), length(), at, gain);
        return w;
    }
    HitWindowResult hit(const std::vector<float>& w, std::int32_t row = 0, std::int64_t time = 1000000)
    {
        return analyseHitWindow(al6, w.data(), w.size(), row, time);
    }
};

std::vector<float> kitSample() { return test::rampHit(6000, 100, 20, 11); }

std::vector<float> noise(std::size_t n, float amp, std::uint32_t seed)
{
    std::vector<float> v(n);
    test::Lcg g(seed);
    for (float& x : v)
        x = amp * g.next();
    return v;
}

TEST(HitMatching, AHeadPlacedInTheWindowAlignsAtItsOffset)
{
    struct Case {
        float rate;
        std::uint8_t decimate;
        std::size_t at;
    };
    for (const Case c : {Case {44100.0f, 1, 800}, Case {44100.0f, 1, 300}, Case {96000.0f, 1, 900},
                         Case {192000.0f, 1, 500}, Case {48000.0f, 0, 1200}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, head at " << c.at);
        Rig rig(kitSample(), c.rate, c.decimate);
        const HitWindowResult r = rig.hit(rig.window(c.at));
        EXPECT_EQ(rig.al6.alignCode, kAlignAligned);
        EXPECT_EQ(r.rejected, 0u);
        EXPECT_EQ(r.offset, static_cast<std::int32_t>(c.at) * rig.N());
        EXPECT_NEAR(r.fraction, 0.0f, 1e-3f);
        EXPECT_NEAR(r.similarity, 1.0f, 0.01f);
        EXPECT_NEAR(rig.al6.similarity[0], 100.0f, 1.0f);
        EXPECT_EQ(rig.al6.lagOffset, r.offset);
        EXPECT_EQ(rig.al6.windowOnset, 0);
        EXPECT_EQ(rig.al6.sampleOnset, -r.offset);
        EXPECT_EQ(rig.al6.mismatchRun, 0);
        EXPECT_EQ(rig.al6.fresh, 0);
    }
}

TEST(HitMatching, AnOnsetOffWithinTheSearchIsCorrected)
{
    Rig narrow(kitSample());
    Rig wide(kitSample(), 44100.0f, 1, 0, 1);
    const std::size_t at = 700;
    const std::vector<float> w = narrow.window(at);
    const std::uint32_t truth = static_cast<std::uint32_t>(at) + narrow.onset();
    auto align = [&](Rig& rig, std::int64_t error) {
        return alignToSample(rig.al6.analysis, w.data(), kWin - 1, rig.head(), rig.length(),
                             static_cast<std::uint32_t>(truth + error), rig.onset());
    };
    // About 2.2 ms (96 samples at 44.1 kHz) either way.
    for (std::int64_t error : {-96, -60, -1, 1, 40, 90}) {
        const AlignResult r = align(narrow, error);
        EXPECT_EQ(r.code, kAlignAligned) << error;
        EXPECT_EQ(r.lag, static_cast<std::int32_t>(at)) << error;
    }
    // The wide search takes the qualifying peak nearest lag 0, the later one on a
    // tie: a sample holding a short burst at 0 and at 450 (or 400) against a hit
    // holding it at 150 (or 200) correlates equally at +150 and -300 (+200, -200).
    {
        const std::vector<float> burst = test::noiseBurst(40, 0, 0.8f, 1e9, 61);
        for (const std::int32_t late : {150, 200}) {
            std::vector<float> sample(1200, 0.0f), hit(1200, 0.0f);
            test::place(sample, burst.data(), burst.size(), 0);
            test::place(sample, burst.data(), burst.size(), static_cast<std::size_t>(late == 150 ? 450 : 400));
            test::place(hit, burst.data(), burst.size(), static_cast<std::size_t>(late));
            const AlignResult r = alignToSample(wide.al6.analysis, hit.data(), 1200, sample.data(), 1200, 0, 0);
            EXPECT_EQ(r.code, kAlignAligned);
            EXPECT_EQ(r.lag, late);
        }
    }
    // Up to 12.5 ms with the wide search; without it the narrow search misses.
    for (std::int64_t error : {-500, -250, 150}) {
        const AlignResult r = align(wide, error);
        EXPECT_EQ(r.code, kAlignAligned) << error;
        EXPECT_EQ(r.lag, static_cast<std::int32_t>(at)) << error;
        const AlignResult n = align(narrow, error);
        EXPECT_FALSE(n.code == kAlignAligned && n.lag == static_cast<std::int32_t>(at)) << error;
    }
}

TEST(HitMatching, SubSampleDelaysGiveAFractionOfTheirSign)
{
    // A band-limited kit sample (a damped sine starting at 100) and hits that are
    // the same sine placed at 800 plus a fraction of a sample. At 96 kHz the head
    // is the kit decimated by 2: the same sine at 50, twice the frequency.
    struct Case {
        float rate;
        double kitCycles, hitStart, hitCycles, decay, attack;
    };
    for (const Case c : {Case {44100.0f, 0.02, 900.0, 0.02, 500.0, 12.0}, Case {96000.0f, 0.02, 850.0, 0.04, 250.0, 6.0}}) {
        Rig rig(test::dampedSine(6000, 100.0, c.kitCycles, 0.8f, c.decay * (c.rate > 50000.0f ? 2.0 : 1.0), 12.0),
                c.rate, 1);
        for (const double delay : {0.4, -0.4, 0.25, -0.3}) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, delay " << delay);
            const std::vector<float> w = test::dampedSine(kWin, c.hitStart + delay, c.hitCycles, 0.8f, c.decay, c.attack);
            const HitWindowResult r = rig.hit(w);
            ASSERT_EQ(rig.al6.alignCode, kAlignAligned);
            const AlignResult a = alignToSample(rig.al6.analysis, w.data(), kWin - 1, rig.head(), rig.length(),
                                                static_cast<std::uint32_t>(rig.al6.lastRefined), rig.onset());
            EXPECT_EQ(a.lag, 800);
            EXPECT_EQ(a.fraction > 0.0f, delay > 0.0);  // a later hit gives a positive fraction
            EXPECT_NEAR(a.fraction, delay, 0.15);
            if (rig.N() == 1) {
                EXPECT_EQ(r.offset, 800);
                EXPECT_FLOAT_EQ(r.fraction, a.fraction);
            } else {
                // q = 2 x fraction, rounded half away from zero into the offset.
                const float q = 2.0f * a.fraction;
                const auto rounded = static_cast<std::int32_t>(std::lround(q));
                EXPECT_EQ(r.offset, 1600 + rounded);
                EXPECT_FLOAT_EQ(r.fraction, q - static_cast<float>(rounded));
            }
        }
    }
}

TEST(HitMatching, SimpleAlignmentComparesAtTheOnsetsAndNeverRejects)
{
    Rig rig(kitSample());
    rig.al6.setSimpleAlign(1);
    for (int i = 0; i < 8; ++i) {  // never locks either
        const HitWindowResult r = rig.hit(rig.window(600, -1.0f));
        EXPECT_EQ(rig.al6.alignCode, kAlignAtOnsets);
        EXPECT_LT(r.similarity, -0.9f);
        EXPECT_EQ(r.rejected, 0u);
        EXPECT_EQ(rig.al6.locked, 0);
    }
    const HitWindowResult upright = rig.hit(rig.window(600));
    EXPECT_GT(upright.similarity, 0.9f);
    EXPECT_EQ(upright.offset, 600);
}

TEST(HitMatching, WindowsThatHoldNoHitAreNoMatch)
{
    Rig rig(kitSample());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> w;
    };
    const Case cases[] = {
        {"silence", std::vector<float>(kWin, 0.0f)},
        {"constant", std::vector<float>(kWin, 0.25f)},
        {"NaN", std::vector<float>(kWin, nan)},
        {"infinity", std::vector<float>(kWin, std::numeric_limits<float>::infinity())},
        {"noise", noise(kWin, 0.5f, 5)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.w.empty()) {
            const AlignResult a = alignToSample(rig.al6.analysis, c.w.data(), kWin - 1, rig.head(), rig.length(),
                                                1000, rig.onset());
            EXPECT_EQ(a.code, kAlignNoMatch);
            EXPECT_TRUE(std::isfinite(a.value));
            EXPECT_LT(a.value, 0.3f);
        }
        const HitWindowResult r = rig.hit(c.w);
        EXPECT_EQ(rig.al6.alignCode, kAlignNoMatch);
        EXPECT_EQ(r.rejected, 1u);
        EXPECT_TRUE(std::isfinite(r.similarity) && std::isfinite(r.fraction));
        EXPECT_EQ(r.offset, rig.al6.refinedOnset - static_cast<std::int32_t>(rig.onset()));  // the onset difference
        rig.al6.mismatchRun = 0;
    }
    // A NaN in the kit side is no match as well.
    std::vector<float> spoilt(rig.head(), rig.head() + rig.length());
    spoilt[300] = nan;
    const std::vector<float> w = rig.window(500);
    EXPECT_EQ(alignToSample(rig.al6.analysis, w.data(), kWin - 1, spoilt.data(), rig.length(), 600, rig.onset()).code,
              kAlignNoMatch);
    // No kit sample to match with.
    for (const std::int32_t row : {-1, 1, 1000}) {
        const HitWindowResult r = rig.hit(w, row);
        EXPECT_EQ(rig.al6.alignCode, kAlignNoSample) << row;
        EXPECT_EQ(r.rejected, 1u);
        EXPECT_EQ(r.similarity, 0.0f);
    }
}

TEST(HitMatching, WeakCorrelationWithAGoodWarpingScoreMatchesAtTheOnsetDifference)
{
    // The hit is the kit sample buried in noise of twice its level: a correlation
    // of 0.45. The warping score falls with the level: 0.6 at a kit level of 0.16
    // (matched by warping, at the onset difference), below 0.5 at 0.22 (then the
    // correlation, at least 0.3, aligns).
    struct Case {
        float level;
        std::uint32_t code;
        float value;
    };
    for (const Case c : {Case {0.16f, kAlignWarped, 0.605f}, Case {0.22f, kAlignAligned, 0.447f}}) {
        SCOPED_TRACE(c.level);
        Rig rig(test::noiseBurst(6000, 0, c.level, 600.0, 21, 10));
        std::vector<float> w = rig.window(900);
        test::place(w, test::noiseBurst(kWin, 0, 2.0f * c.level, 600.0, 77, 10).data(), kWin, 900);
        const std::uint32_t hitOnset = 900 + rig.onset();
        const AlignResult a = alignToSample(rig.al6.analysis, w.data(), kWin - 1, rig.head(), rig.length(), hitOnset,
                                            rig.onset());
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.lag, 900);
        EXPECT_NEAR(a.value, c.value, 0.01f);
        if (c.code == kAlignWarped) {
            EXPECT_EQ(a.fraction, 0.0f);
            const HitWindowResult r = rig.hit(w);
            EXPECT_EQ(rig.al6.alignCode, kAlignWarped);
            EXPECT_EQ(r.rejected, 0u);
            EXPECT_EQ(r.offset, rig.al6.refinedOnset - static_cast<std::int32_t>(rig.onset()));
        }
    }
}

// The cross spectrum, bin by bin: the same bits at either width.
TEST(HitMatching, CrossSpectrumIsEachBinsProductBitForBit)
{
    std::vector<float> h(kLargeFftSize), given(kLargeFftSize + 2);
    test::Lcg g(5);
    for (float& x : h)
        x = g.next();
    for (float& x : given)
        x = g.next();
    given[3] = -0.0f;
    std::vector<float> want = given;
    want[0] = h[0] * given[0];
    want[1] = 0.0f;
    for (std::uint32_t k = 1; k < kLargeFftSize / 2; ++k) {
        const float hr = h[2 * k - 1], hi = h[2 * k], sr = given[2 * k], si = given[2 * k + 1];
        const float rr = hr * sr, ii = hi * si, ir = hi * sr, ri = hr * si;
        want[2 * k] = rr + ii;
        want[2 * k + 1] = ir - ri;
    }
    want[kLargeFftSize] = 0.0f;
    want[kLargeFftSize + 1] = 0.0f;
    for (const int width : {0, 4}) {
        std::vector<float> s = given;
        crossSpectrum(h.data(), s.data(), width);
        for (std::size_t i = 0; i < s.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(s[i]), std::bit_cast<std::uint32_t>(want[i]))
                << "width " << width << " value " << i;
    }
}

// The warping check, cell by cell and row by row in a band of 50 around the
// diagonal: cells outside hold FLT_MAX, each cell the least of its three
// neighbours before it plus |h[i] - s[j]|.
float rowByRowWarpScore(const float* h, const float* s, std::uint32_t k)
{
    constexpr std::int64_t band = 50;
    const auto K = static_cast<std::int64_t>(k);
    std::vector<float> cells(static_cast<std::size_t>(K * K), FLT_MAX);
    const auto at = [&](std::int64_t i, std::int64_t j) {
        return i < 0 || j < 0 || std::llabs(i - j) > band ? FLT_MAX : cells[static_cast<std::size_t>(i * K + j)];
    };
    for (std::int64_t i = 0; i < K; ++i)
        for (std::int64_t j = std::max<std::int64_t>(0, i - band); j <= std::min(K - 1, i + band); ++j) {
            const float cost = std::fabs(h[i] - s[j]);
            const float best = i == 0 && j == 0 ? 0.0f : std::min({at(i - 1, j), at(i, j - 1), at(i - 1, j - 1)});
            cells[static_cast<std::size_t>(i * K + j)] = i == 0 && j == 0 ? cost : best + cost;
        }
    const float v = 1.0f - 5.0f * cells[static_cast<std::size_t>(K * K - 1)] / static_cast<float>(K);
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

TEST(HitMatching, WarpingScoreIsTheRowByRowScoreBitForBit)
{
    // Kit samples buried in noise (a weak correlation, a good warping score) and
    // hits whose part after the onset is shorter than the check's 512 steps,
    // some shorter than the band; hit onsets on every phase of four and eight.
    struct Case {
        float level;
        std::uint32_t seed;
        std::uint32_t at;      // where the kit sample is placed in the window
        std::uint32_t length;  // hit samples given
    };
    const Case cases[] = {
        {0.16f, 21, 900, kWin - 1}, {0.15f, 23, 901, kWin - 1}, {0.14f, 25, 903, kWin - 1},
        {0.05f, 21, 905, 1025},     {0.1f, 22, 905, 1065},      {0.12f, 21, 905, 1135},
        {0.08f, 22, 905, 1306},     {0.14f, 21, 905, 1485},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " at " << c.at << " length " << c.length);
        Rig rig(test::noiseBurst(6000, 0, c.level, 600.0, c.seed, 10));
        std::vector<float> w = rig.window(c.at);
        test::place(w, test::noiseBurst(kWin, 0, 2.0f * c.level, 600.0, c.seed + 56, 10).data(), kWin, c.at);
        const std::uint32_t hitOnset = c.at + rig.onset();
        const AlignResult a = alignToSample(rig.al6.analysis, w.data(), c.length, rig.head(), rig.length(), hitOnset,
                                            rig.onset());
        ASSERT_EQ(a.code, kAlignWarped);
        const std::uint32_t k = std::min({c.length - hitOnset, rig.length() - rig.onset(), 512u});
        const float want = rowByRowWarpScore(w.data() + hitOnset, rig.head() + rig.onset(), k);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.value), std::bit_cast<std::uint32_t>(want)) << a.value << " " << want;
    }
}

TEST(HitMatching, SixMismatchesLockTheLaneUntilABuild)
{
    Rig rig(kitSample());
    const std::vector<float> good = rig.window(800);
    // Five mismatches, then a good hit: the run starts again.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.hit(noise(kWin, 0.4f, 100 + i)).rejected, 1u);
    EXPECT_EQ(rig.al6.mismatchRun, 5);
    EXPECT_EQ(rig.hit(good).rejected, 0u);
    EXPECT_EQ(rig.al6.mismatchRun, 0);

    for (int i = 0; i < 6; ++i) {
        rig.hit(noise(kWin, 0.4f, 200 + i));
        EXPECT_EQ(rig.al6.locked, i == 5 ? 1 : 0) << i;
    }
    EXPECT_EQ(rig.al6.mismatchCount, 6);
    // The seventh matches well but answers with the onset difference.
    const HitWindowResult r = rig.hit(good);
    EXPECT_EQ(r.rejected, 1u);
    EXPECT_EQ(rig.al6.alignCode, kAlignAligned);
    EXPECT_EQ(rig.al6.lockedNow, 1);
    EXPECT_EQ(rig.al6.mismatchRun, 6);
    EXPECT_EQ(r.offset, rig.al6.refinedOnset - static_cast<std::int32_t>(rig.onset()));
    EXPECT_EQ(analyseHitTail(rig.al6, good.data(), good.size(), 0, 1000000).unaligned, 1u);

    // A build clears the lock.
    ASSERT_TRUE(buildAl6(*rig.inst, rig.al6).ok());
    EXPECT_EQ(rig.hit(good).rejected, 0u);

    // Onset-only keys never accept an alignment.
    Rig onsetOnly(kitSample());
    onsetOnly.al6.key.onsetOnly = 1;
    const HitWindowResult o = onsetOnly.hit(good);
    EXPECT_EQ(o.rejected, 1u);
    EXPECT_EQ(o.offset, onsetOnly.al6.refinedOnset - static_cast<std::int32_t>(onsetOnly.onset()));
}

TEST(HitMatching, CorrelationModeCountsPolarityAndResetsAfterABuild)
{
    Rig rig(test::noiseBurst(6000, 200, 0.8f, 400.0, 31, 12), 44100.0f, 1, 1);
    const std::vector<float> upright = rig.window(700), inverted = rig.window(700, -1.0f);
    HitWindowResult r = rig.hit(upright);
    EXPECT_EQ(rig.al6.alignCode, kAlignCorrelationMode);
    EXPECT_EQ(r.rejected, 0u);
    EXPECT_EQ(r.offset, 700);
    EXPECT_GT(rig.al6.similarity[0], 90.0f);
    EXPECT_EQ(rig.al6.store.normalCount, 1.0f);
    EXPECT_EQ(rig.al6.store.invertedCount, 0.0f);

    for (int i = 0; i < 3; ++i) {
        r = rig.hit(inverted);
        EXPECT_EQ(r.rejected, 1u);
        EXPECT_EQ(rig.al6.inverted, 1);
        EXPECT_GT(rig.al6.similarity[1], 90.0f);
        EXPECT_EQ(rig.al6.inverseLagOffset, 700);
    }
    EXPECT_EQ(rig.al6.store.invertedCount, 3.0f);

    // The first hit after a build starts the counts again.
    ASSERT_TRUE(buildAl6(*rig.inst, rig.al6).ok());
    EXPECT_EQ(rig.al6.resetPolarity, 1);
    r = rig.hit(upright);
    EXPECT_EQ(rig.al6.store.normalCount, 1.0f);
    EXPECT_EQ(rig.al6.store.invertedCount, 0.0f);
    EXPECT_EQ(r.rejected, 0u);

    // No kit sample: a mismatch that leaves the counts alone.
    r = rig.hit(upright, -1);
    EXPECT_EQ(r.rejected, 1u);
    EXPECT_EQ(rig.al6.store.normalCount, 1.0f);
    // The tail check only runs in alignment mode.
    EXPECT_EQ(analyseHitTail(rig.al6, upright.data(), upright.size(), 0, 1000000).unaligned, 1u);
}

TEST(HitMatching, TheWindowStartsTwentyThreeHundredFourSamplesOfTheAnalysisBeforeItsTime)
{
    Rig rig(kitSample(), 96000.0f, 1);
    ASSERT_EQ(rig.N(), 2);
    const std::int64_t time = 5000000;
    const std::int64_t late = static_cast<std::int64_t>(0.02 * 96000.0);
    // The previous onset 20 ms before input sample (time - 2 x 2304) + 2 x 600: index 600.
    rig.al6.lastOnsetTime = time - 2 * 2304 - late + 2 * 600;
    // An earlier hit at 300 is skipped, the one after index 600 is taken.
    std::vector<float> w = rig.window(300);
    test::place(w, rig.head(), rig.length(), 1100);
    const HitWindowResult r = rig.hit(w, 0, time);
    EXPECT_EQ(rig.al6.nominalOnset, 1200);
    EXPECT_EQ(rig.al6.lastWindowTime, time);
    EXPECT_NEAR(rig.al6.refinedOnset, 2 * (1100 + static_cast<std::int32_t>(rig.onset())), 8);
    EXPECT_EQ(r.offset, 2 * 1100);

    rig.al6.lastOnsetTime = kNoOnsetTime;
    rig.hit(w, 0, time);
    EXPECT_EQ(rig.al6.nominalOnset, 0);
    rig.al6.lastOnsetTime = time;
    rig.hit(w, 0, time);
    EXPECT_EQ(rig.al6.nominalOnset, 2 * 2304);
}

// A tom-like hit (a 120 Hz tone, long decay) over the ring of a louder one
// before it, the ring above a quarter of the new hit's peak: the lane's key
// refines the onset where the level rises out of the ring, so the hit aligns
// where its head lies. Taking the ring's first quarter-peak crossing instead
// (the unchecked refinement) puts the onset in the ring, the alignment fails
// and the hit is placed by that onset, milliseconds early.
TEST(HitMatching, AHitOverTheRingOfTheOneBeforeAlignsWhereItsHeadLies)
{
    const double cycles = 120.0 / 44100.0;
    const std::vector<float> tom = test::dampedSine(6000, 100.0, cycles, 0.8f, 11000.0, 20.0);
    const std::size_t at = 1300;
    const std::int64_t time = 1000000;
    // The previous hit 9,000 samples (200 ms) before the window's end, its
    // ring about a third of the new hit's peak.
    std::vector<float> w(kWin, 0.0f);
    const std::vector<float> ring = test::dampedSine(kWin, static_cast<double>(kWin) - 9000.0, cycles, 0.75f, 11000.0, 20.0);
    test::place(w, ring.data(), ring.size(), 0);
    test::place(w, tom.data(), tom.size(), at);
    for (const std::uint8_t checked : {std::uint8_t {1}, std::uint8_t {0}}) {
        SCOPED_TRACE(checked != 0 ? "the lane's key" : "unchecked refinement");
        Rig rig(tom);
        ASSERT_EQ(Al6Key {}.refineChecked, 1) << "lanes refine checked";
        rig.al6.key.refineChecked = checked;
        // The previous onset 20 ms before index 300 of the window.
        rig.al6.lastOnsetTime = time - static_cast<std::int64_t>(kWin) + 300 - static_cast<std::int64_t>(0.02 * 44100.0);
        const HitWindowResult r = rig.hit(w, 0, time);
        const std::int32_t error = r.offset - static_cast<std::int32_t>(at);
        if (checked != 0) {
            EXPECT_EQ(r.rejected, 0u);
            EXPECT_LE(std::abs(error), 22) << "within half a millisecond";
        } else {
            EXPECT_LT(error, -88) << "more than 2 ms early";
        }
    }
}

TEST(HitMatching, TheTailCheckAlignsWithoutTouchingTheRunningState)
{
    Rig rig(kitSample(), 96000.0f, 1);
    const std::vector<float> good = rig.window(640);
    const Al6 before = rig.al6;
    const HitTailResult t = analyseHitTail(rig.al6, good.data(), good.size(), 0, 1000000);
    EXPECT_EQ(t.unaligned, 0u);
    EXPECT_EQ(t.offset, 2 * 640);
    EXPECT_NEAR(t.similarity, 1.0f, 0.01f);
    EXPECT_EQ(rig.al6.fresh, before.fresh);
    EXPECT_EQ(rig.al6.mismatchRun, before.mismatchRun);
    EXPECT_EQ(rig.al6.alignCode, before.alignCode);
    EXPECT_EQ(rig.al6.lastWindowTime, before.lastWindowTime);

    const std::vector<float> bad = noise(kWin, 0.4f, 9);
    const HitTailResult b = analyseHitTail(rig.al6, bad.data(), bad.size(), 0, 1000000);
    EXPECT_EQ(b.unaligned, 1u);
    EXPECT_EQ(analyseHitTail(rig.al6, good.data(), good.size(), -1, 1000000).unaligned, 1u);

    rig.al6.setSimpleAlign(1);
    rig.al6.locked = 1;  // ignored with simple alignment
    const HitTailResult s = analyseHitTail(rig.al6, good.data(), good.size(), 0, 1000000);
    EXPECT_EQ(s.unaligned, 0u);
    EXPECT_EQ(s.offset, 2 * 640);
}

}  // namespace
}  // namespace kv6::detect
