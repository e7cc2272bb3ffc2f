// The kit editor's hit finder on generated drums: where hits start and end, what it
// drops, and its band fingerprints.
#include "DrumSynth.h"

#include "ui/zemedit/hits/HitFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6::test {
namespace {

using ui::zemedit::logic::analyzeHitFeatures;
using ui::zemedit::logic::bandDistance;
using ui::zemedit::logic::bandTemplate;
using ui::zemedit::logic::HitFeatureContext;
using ui::zemedit::logic::HitSegment;

constexpr double kRate = 44100.0;

std::vector<HitSegment> find(const std::vector<float>& x, double rate = kRate)
{
    HitFeatureContext context;
    return analyzeHitFeatures(context, x.data(), x.size(), rate);
}

std::int64_t frame(double seconds, double rate = kRate) { return static_cast<std::int64_t>(seconds * rate); }

TEST(HitFeatures, ShortSignalsAndBadRatesGiveNothingAndLeaveTheContext)
{
    HitFeatureContext context;
    auto x = drums::quiet(4095.0 / kRate, kRate);
    x.resize(4095);
    drums::addSnare(x, kRate, 0.01, 0.8f);
    EXPECT_TRUE(analyzeHitFeatures(context, x.data(), x.size(), kRate).empty());
    EXPECT_TRUE(context.noiseSpectrum.empty());
    EXPECT_EQ(context.sampleRate, 44100.0);
    x.push_back(0.0f);
    EXPECT_TRUE(analyzeHitFeatures(context, x.data(), x.size(), 0.0).empty());
    EXPECT_TRUE(context.noiseSpectrum.empty());
    // 4096 samples are analysed: the context takes the rate and the noise spectrum.
    analyzeHitFeatures(context, x.data(), x.size(), 48000.0);
    EXPECT_EQ(context.sampleRate, 48000.0);
    EXPECT_EQ(context.noiseSpectrum.size(), 513u);
}

TEST(HitFeatures, EveryHitFoundAtItsAttackAndEndedBeforeTheNext)
{
    struct Case {
        const char* what;
        std::vector<double> snares, kicks;
    };
    const Case cases[] = {
        {"one snare", {0.3}, {}},
        {"four snares", {0.25, 0.75, 1.25, 1.75}, {}},
        {"kick and snare", {0.8}, {0.3, 1.3}},
    };
    for (const Case& c : cases) {
        auto x = drums::quiet(2.2, kRate);
        std::vector<double> starts;
        for (const double at : c.snares)
            drums::addSnare(x, kRate, at, 0.7f);
        for (const double at : c.kicks)
            drums::addKick(x, kRate, at, 0.7f);
        starts.insert(starts.end(), c.snares.begin(), c.snares.end());
        starts.insert(starts.end(), c.kicks.begin(), c.kicks.end());
        std::sort(starts.begin(), starts.end());
        const auto hits = find(x);
        ASSERT_EQ(hits.size(), starts.size()) << c.what;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            // At the attack: at most 2 ms early (the sign-change snap), never late.
            EXPECT_LE(hits[i].start, frame(starts[i]) + 1) << c.what << " " << i;
            EXPECT_GE(hits[i].start, frame(starts[i] - 0.002)) << c.what << " " << i;
            EXPECT_GE(hits[i].end - hits[i].start, frame(0.015)) << c.what << " " << i;
            if (i + 1 < hits.size()) {
                EXPECT_LE(hits[i].end, hits[i + 1].start - frame(0.001)) << c.what << " " << i;
            }
            EXPECT_GT(hits[i].peak, 0.3f);
            EXPECT_GT(hits[i].rms, 0.0f);
            EXPECT_LT(hits[i].rms, hits[i].peak);
        }
        // The decay ends the hit well before the next one when it has died away.
        if (c.snares.size() == 4) {
            EXPECT_LT(hits[0].end, frame(0.25 + 0.4)) << c.what;
        }
    }
}

TEST(HitFeatures, AHitWithoutQuietEndsAMillisecondBeforeTheNextOrAtTheEnd)
{
    // Snares 0.2 s apart ring on longer than that, and the signal ends 0.15 s after the
    // last one: no 60 ms of quiet after either.
    auto x = drums::quiet(0.65, kRate);
    drums::addSnare(x, kRate, 0.3, 0.9f);
    drums::addSnare(x, kRate, 0.5, 0.9f, 5);
    const auto hits = find(x);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].end, hits[1].start - frame(0.001));
    EXPECT_EQ(hits[1].end, static_cast<std::int64_t>(x.size()) - frame(0.001)) << "1 ms before the signal ends";
}

TEST(HitFeatures, QuietAndCloseHitsAreDropped)
{
    auto x = drums::quiet(2.0, kRate);
    drums::addSnare(x, kRate, 0.3, 0.8f);
    drums::addSnare(x, kRate, 1.2, 0.004f, 3);  // -48 dBFS
    const auto hits = find(x);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(static_cast<double>(hits[0].start), static_cast<double>(frame(0.3)), static_cast<double>(frame(0.002)));
}

TEST(HitFeatures, AFlamStartsAtTheDipBeforeItsStrongStroke)
{
    auto x = drums::quiet(1.0, kRate);
    drums::addSnare(x, kRate, 0.300, 0.08f, 4);  // the grace note
    drums::addSnare(x, kRate, 0.318, 0.9f);      // 18 ms later, 21 dB louder
    const auto hits = find(x);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_GE(hits[0].start, frame(0.308)) << "after the first rise";
    EXPECT_LE(hits[0].start, frame(0.318) + 1);
}

TEST(HitFeatures, BleedOfAnotherDrumIsDroppedUnlessItIsAHitTypeOfItsOwn)
{
    struct Case {
        const char* what;
        float kickPeak;
        std::size_t expected;
    };
    const Case cases[] = {
        {"kick bleed 15 dB under the snares", 0.14f, 12},
        {"kicks 4 dB under the snares", 0.5f, 16},
    };
    for (const Case& c : cases) {
        auto x = drums::quiet(6.0, kRate);
        for (int i = 0; i < 12; ++i)
            drums::addSnare(x, kRate, 0.2 + 0.35 * i, 0.8f, 100 + static_cast<std::uint32_t>(i));
        for (int i = 0; i < 4; ++i)
            drums::addKick(x, kRate, 0.2 + 0.35 * 12 + 0.35 * i, c.kickPeak);
        HitFeatureContext context;
        const auto hits = analyzeHitFeatures(context, x.data(), x.size(), kRate);
        EXPECT_EQ(hits.size(), c.expected) << c.what;
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(context.lastFloorDb, hits.back().floorDb) << "the floors of the last hit returned";
    }
}

TEST(HitFeatures, BandTemplateAndDistance)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto segment = [](std::vector<float> bands, float floor = -80.0f) {
        HitSegment s;
        s.bandDb = std::move(bands);
        s.floorDb.assign(s.bandDb.size(), floor);
        return s;
    };
    const std::vector<HitSegment> segments = {
        segment({-10, -20, nan, -30, nan, nan, nan, nan, nan, nan, nan, nan}),
        segment({-12, -22, -40, nan, nan, nan, nan, nan, nan, nan, nan, nan}),
        segment({-14, -24, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan}),
    };
    // Per band the upper median of the present values; absent in more than half: NaN.
    const auto t = bandTemplate(segments, {0, 1, 2});
    EXPECT_FLOAT_EQ(t[0], -12.0f);
    EXPECT_FLOAT_EQ(t[1], -22.0f);
    EXPECT_TRUE(std::isnan(t[2]));
    EXPECT_EQ(bandTemplate(segments, {}), std::vector<float>(12, 0.0f));
    // Two present bands and only a level offset: distance 0.
    EXPECT_DOUBLE_EQ(bandDistance(segments[0], t), 0.0);
    // Fewer than two shared bands: undefined.
    EXPECT_EQ(bandDistance(segment({-10, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan}), t), -1.0);
    // A template band the segment lacks counts when it stands 6 dB above the floor.
    const auto quietFloor = segment({-10, -20, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan}, -80.0f);
    std::vector<float> wide = t;
    wide[2] = -30.0f;
    const double d = bandDistance(quietFloor, wide);
    EXPECT_NEAR(d, std::sqrt((0.0 + 0.0 + 52.0 * 52.0) / 3.0), 1e-9);
}

}  // namespace
}  // namespace kv6::test
