/*
 * Checks how a window of samples and a classifier probability become a taken or refused hit. The
 * helper functions are tested first, at their clamps and exact limits; the other tests send a
 * synthetic burst through scoreWindow(), which writes onset, peak and outcome into the window and
 * returns a record with the reason. Settings reach the gate through deriveGate(), which has to run
 * after they are set and before the first score. The state carries the last accepted position and
 * the refusal counts from one score to the next, so tests of spacing keep one fixture while the
 * table of cases takes a new one for each row.
 */
#include "audio/hits/CandidateScoring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace kv6::detect {
namespace {

TEST(CandidateScoring, RequirementMovesAlongTheLogitScale)
{
    const float base = 0.6f;
    // Widened from the float, not written as 0.6 in double, so that the expected value carries the
    // same rounding; the comparison below is exact.
    const double clamped = static_cast<double>(base);
    EXPECT_EQ(requiredProbability(base, 0.0f), static_cast<float>(1.0 / (1.0 + std::exp(-std::log(clamped / (1.0 - clamped))))));
    EXPECT_EQ(requiredProbability(base, 1.0f), 0.999f);
    EXPECT_EQ(requiredProbability(base, 3.0f), 0.999f);
    const float mid = requiredProbability(base, 0.5f);
    EXPECT_GT(mid, 0.6f);
    EXPECT_LT(mid, 0.999f);
    // Base above 0.999 clamps: confidence is full whatever the probability.
    EXPECT_EQ(gateConfidence(0.1f, 0.9995f), 65535);
    EXPECT_EQ(gateConfidence(0.5f, 0.5f), 0);
    // Confidence runs from 0 at the base to 65535 at 0.999, and a NaN probability counts as none.
    EXPECT_EQ(gateConfidence(0.999f, 0.5f), 65535);
    EXPECT_EQ(gateConfidence(std::numeric_limits<float>::quiet_NaN(), 0.5f), 0);
    // Compared bit by bit, so even a change in the last place of the level fails.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(defaultGateLevel()), 0x3E407033u);
    EXPECT_EQ(gateMinConfidence(0.0f), 0.0f);
    EXPECT_EQ(gateMinConfidence(5.0f), 1.0f);
    EXPECT_EQ(gateMinSpacing(5.0f, 48000.0, 1), 960);   // never below 20 ms
    EXPECT_EQ(gateMinSpacing(50.0f, 48000.0, 1), 2400);
    // Spacing is counted in decimated samples: 192,000 / 4 = 48,000 per second, and 20 ms of that
    // are 960.
    EXPECT_EQ(gateMinSpacing(20.0f, 192000.0, 4), 960);
}

struct Fixture {
    std::unique_ptr<ScoringWindow> window = std::make_unique<ScoringWindow>();
    ScoringState state;
    ScoringSettings settings;

    Fixture()
    {
        settings.defaultGateLevel = defaultGateLevel();
        // A burst from 1279 on: its peak 0.8.
        for (int i = 1279; i < 1279 + 400; ++i)
            window->samples[static_cast<std::size_t>(i)] = ((i - 1279) % 2 == 0 ? 0.8f : -0.6f) * std::exp(-(i - 1279) / 200.0f);
    }
    // Scores against the fixture's own state, so a second call sees what the first one accepted.
    DetectionRecord score(std::int64_t start, float probability, float base)
    {
        window->start = start;
        window->probability = probability;
        window->baseProbability = base;
        return scoreWindow(*window, state, settings, 0, -1, 0, 0);
    }
};

// A kit classifier hit's window begins at the onset the network found: the scoring keeps
// it there and takes the peak from it. Searched as a detector's candidate (onset near index
// 1279), the same window was judged on the hit's decay 17 ms on: a later onset and a
// quarter of the level, which the lanes' bleed check then took for bleed.
TEST(CandidateScoring, AWindowWithAKnownOnsetIsScoredFromThatOnset)
{
    for (const bool known : {true, false}) {
        Fixture f;
        // Wipes the fixture's burst, which would otherwise give the search a real onset at 1279.
        f.window->samples.fill(0.0f);
        for (int i = 0; i < 2304; ++i)
            f.window->samples[static_cast<std::size_t>(i)] = (i % 2 == 0 ? 0.8f : -0.6f) * std::exp(-i / 500.0f);
        f.window->knownOnset = known ? 0 : -1;
        const DetectionRecord r = f.score(0, 1.0f, 0.5f);
        if (known) {
            EXPECT_EQ(f.window->onset, 0);
            EXPECT_EQ(r.onsetIndex, 0);
            EXPECT_FLOAT_EQ(f.window->peak, 0.8f);
            EXPECT_FLOAT_EQ(r.level, 0.8f);
        } else {
            // At 44.1 kHz 12 ms are 529 samples, and 1279 - 529 = 750.
            EXPECT_GE(f.window->onset, 750) << "the search starts 12 ms before index 1279";
            // The decay has brought 0.8 down to about 0.18 by then; index 749 leaves one sample of
            // slack.
            EXPECT_LT(f.window->peak, 0.8f * std::exp(-749 / 500.0f) + 1e-6f);
        }
        // Both ways the hit is taken, so a wrong onset shows only in the onset and level, not in
        // the outcome.
        EXPECT_EQ(f.window->outcome, 0);
    }
}

TEST(CandidateScoring, OutcomesAndReasons)
{
    struct Case {
        const char* name;
        float levelThreshold, strictness;
        bool gate;
        float gateLevel, gateStrictness;
        float probability, base;
        // Outcome 0 is taken, 1 refused by the level or the gate, 2 refused by the classifier's
        // requirement; reason 0 goes with a taken hit.
        std::uint8_t outcome, reason;
    };
    // The two limits differ at equality: a probability equal to the requirement passes, a peak
    // equal to the gate level is refused. Strictness 0 lets even probability 0 through, although
    // requiredProbability() then still returns the base.
    const Case cases[] = {
        {"taken at exactly the requirement", 0, 0.01f, false, -1, -1, requiredProbability(0.6f, 0.01f), 0.6f, 0, 0},
        {"just below the requirement", 0, 0.01f, false, -1, -1, std::nextafter(requiredProbability(0.6f, 0.01f), 0.0f), 0.6f, 2, 7},
        {"S = 0 requires nothing", 0, 0.0f, false, -1, -1, 0.0f, 0.6f, 0, 0},
        {"S = 1 needs 0.999", 0, 1.0f, false, -1, -1, 0.998f, 0.6f, 2, 7},
        {"S = 1 at 0.999", 0, 1.0f, false, -1, -1, 0.999f, 0.6f, 0, 0},
        {"NaN probability", 0, 0.5f, false, -1, -1, std::numeric_limits<float>::quiet_NaN(), 0.6f, 2, 7},
        {"below level", 0.9f, 0.0f, false, -1, -1, 1.0f, 0.6f, 1, 6},
        {"gate level", 0, 0, true, 0.85f, -1, 1.0f, 0.6f, 1, 8},
        {"gate level equal to the peak", 0, 0, true, 0.8f, -1, 1.0f, 0.6f, 1, 8},
        {"gate level one step below the peak", 0, 0, true, std::nextafter(0.8f, 0.0f), -1, 1.0f, 0.6f, 0, 0},
        {"gate confidence", 0, 0, true, -1, 2.36f, 0.9f, 0.6f, 1, 9},
        {"gate takes", 0, 0, true, -1, -1, 0.9f, 0.6f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.settings.levelThreshold = c.levelThreshold;
        f.settings.classifierStrictness = c.strictness;
        f.settings.gateEnabled = c.gate;
        f.settings.gateLevelSetting = c.gateLevel;
        f.settings.gateStrictnessSetting = c.gateStrictness;
        deriveGate(f.state, f.settings);
        const DetectionRecord r = f.score(5000, c.probability, c.base);
        EXPECT_EQ(f.window->outcome, c.outcome);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.triggered, c.outcome == 0 ? 1 : 0);
        EXPECT_EQ(r.confidenceValid, c.gate ? 1 : 0);
        // The position is the window's start plus a fixed 1024, not the burst's onset at 1279.
        EXPECT_EQ(r.position, 5000 + 1024);
        EXPECT_EQ(f.window->peak, 0.8f);  // the burst's first sample: the gate-level cases sit on it
        f.state.reasonCounters[c.reason].load();
        countRefusals(f.state, &r, 1);
        // Exactly 1 also shows that scoring leaves this counter alone and only countRefusals()
        // raises it.
        EXPECT_EQ(f.state.reasonCounters[c.reason].load(), c.outcome == 0 ? 0u : 1u);
    }
}

TEST(CandidateScoring, GateSpacesHitsAtLeastTwentyMilliseconds)
{
    Fixture f;
    f.settings.gateEnabled = true;
    f.settings.gateSpacingMsSetting = 5.0f;
    f.settings.rate = 48000.0;
    deriveGate(f.state, f.settings);
    EXPECT_EQ(f.score(0, 1.0f, 0.5f).reason, 0);
    EXPECT_EQ(f.score(959, 1.0f, 0.5f).reason, 10);  // 959 < 960 samples later
    EXPECT_EQ(f.state.gateSpacingRefusals, 1u);
    // Measured from the accepted hit at 0: had the refused one at 959 moved the reference, this
    // would be refused too.
    EXPECT_EQ(f.score(960, 1.0f, 0.5f).reason, 0);
}

TEST(CandidateScoring, DecimatedEventPositionSnapsToTheGrid)
{
    Fixture f;
    f.settings.gateEnabled = true;
    f.settings.rate = 192000.0;
    f.settings.factor = 4;
    deriveGate(f.state, f.settings);
    f.window->start = 1000;
    f.window->probability = 1.0f;
    f.window->baseProbability = 0.5f;
    const DetectionRecord r = scoreWindow(*f.window, f.state, f.settings, 0, -1, 0, 3);
    // 1024 decimated samples are 4096 at the full rate. 5096 is brought down to the nearest
    // position that leaves 3 when divided by 4: 5093 / 4 = 1273, x 4 + 3 = 5095.
    EXPECT_EQ(r.position, (1000 + 4096 - 3) / 4 * 4 + 3);
}

TEST(CandidateScoring, NonFiniteWindowIsRefusedAndCounted)
{
    Fixture f;
    f.window->samples[1500] = std::numeric_limits<float>::infinity();
    f.settings.gateEnabled = true;
    deriveGate(f.state, f.settings);
    const DetectionRecord r = f.score(0, 1.0f, 0.5f);
    EXPECT_EQ(r.reason, static_cast<std::uint8_t>(EventReason::NotFinite));
    EXPECT_EQ(r.triggered, 0);
    EXPECT_EQ(f.window->peak, 0.0f);
    EXPECT_EQ(f.state.notFinite, 1u);
    // Still the starting value: a refused window must not hold off the next real hit.
    EXPECT_EQ(f.state.gateLastAccepted, std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace kv6::detect
