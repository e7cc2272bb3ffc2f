#include "analysis/physical/CharacterTags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace kv6::physical;
using kv6::lib::classifyCharacterTags;
using kv6::lib::kCharacterTagRules;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A row of the test's own: mean 0 and scale 1 (so z is the value itself), and every
// threshold where its condition always passes.
ClassModelRow passingRow(std::uint8_t type)
{
    ClassModelRow row{};
    for (std::size_t j = 0; j < kDescriptorValues; ++j)
        row[kScaleAt + j] = 1.0;
    for (std::size_t r = 0; r < 6; ++r) {
        const auto& rule = kCharacterTagRules[type][r];
        for (std::size_t j = 0; j < rule.conditionCount; ++j)
            row[kRuleThresholdsAt + 3 * r + j] = rule.conditions[j].atMost ? 1e300 : -1e300;
    }
    return row;
}

// Zeros, and a decay slope, so that a sample is sustained exactly when value 4 >= 0.05.
PhysicalDescriptor plain()
{
    PhysicalDescriptor x{};
    x[kDecaySlope] = -1.0;
    return x;
}

TEST(CharacterTags, EachConditionKindAtItsThreshold)
{
    struct Case {
        const char* name;
        std::uint8_t type, bit, condition;
        std::size_t index;   // the value the condition reads (the others stay 0)
        bool sustained;
        double threshold;
    };
    const Case cases[] = {
        {"z at most", 2, 0, 0, 4, false, 0.75},
        {"z at least", 0, 3, 0, 31, false, -0.5},
        {"z + z at least", 2, 5, 1, 31, false, 1.25},
        {"z + z + z at least", 3, 2, 1, 28, true, 0.375},
        {"x - x at least", 0, 0, 1, 28, false, 0.125},
    };
    for (const Case& c : cases) {
        ClassModelRow row = passingRow(c.type);
        row[kRuleThresholdsAt + 3 * c.bit + c.condition] = c.threshold;
        const bool atMost = kCharacterTagRules[c.type][c.bit].conditions[c.condition].atMost;
        const double inside = std::nextafter(c.threshold, atMost ? -1e300 : 1e300);
        const double outside = std::nextafter(c.threshold, atMost ? 1e300 : -1e300);
        struct Probe {
            double value;
            bool passes;
        };
        for (const Probe p : {Probe{c.threshold, true}, Probe{inside, true}, Probe{outside, false}, Probe{kNaN, true}}) {
            PhysicalDescriptor x = plain();
            if (c.sustained)
                x[kDecayTime] = 0.5;
            x[c.index] = p.value;
            const std::uint32_t bits = classifyCharacterTags(x.data(), c.type, row.data());
            EXPECT_EQ(((bits >> c.bit) & 1u) != 0, p.passes) << c.name << " at " << p.value;
        }
    }
}

TEST(CharacterTags, SustainedOnlyRulesNeedALongDecayThatWasFitted)
{
    // Toms bit 2 is sustained-only; with every threshold passing it is set exactly when
    // the sample is sustained: value 4 >= 0.05 and value 5 or 6 not 0 (NaN is not 0).
    struct Case {
        double decayTime, slope, residual;
        bool sustained;
    };
    const double below = std::nextafter(0.05, 0.0);
    const Case cases[] = {
        {0.05, -1.0, 0.0, true}, {below, -1.0, 0.0, false}, {0.5, 0.0, 0.0, false},
        {0.5, 0.0, 1e-300, true}, {0.5, kNaN, 0.0, true},   {0.5, 0.0, kNaN, true},
        {kNaN, -1.0, 0.0, false},
    };
    const ClassModelRow row = passingRow(3);
    for (const Case& c : cases) {
        PhysicalDescriptor x{};
        x[kDecayTime] = c.decayTime;
        x[kDecaySlope] = c.slope;
        x[kDecayResidual] = c.residual;
        const std::uint32_t bits = classifyCharacterTags(x.data(), 3, row.data());
        EXPECT_EQ((bits & 4u) != 0, c.sustained) << c.decayTime << " " << c.slope << " " << c.residual;
        EXPECT_EQ((bits & 32u) != 0, c.sustained);  // bit 5 is sustained-only too
        EXPECT_EQ(bits & ~(4u | 32u), 1u | 2u | 8u | 16u);
    }
}

TEST(CharacterTags, TheNearestRuleWinsWhenNonePasses)
{
    // Snare rules, all missing: by 3, 2.5, 4, (bit 3 does not apply), 2 and 0.5; bit 5 may
    // never win a fallback, so bit 4 does; on an equal miss the lower rule wins.
    ClassModelRow row = passingRow(1);
    auto threshold = [&](int r, int j) -> double& { return row[kRuleThresholdsAt + 3 * r + j]; };
    threshold(0, 0) = 3.0;   // z(1) >= 3
    threshold(1, 0) = 2.5;   // z(30) >= 2.5
    threshold(2, 0) = 4.0;   // z(35) + z(36) >= 4
    threshold(4, 0) = -2.0;  // z(4) <= -2
    threshold(5, 0) = 0.5;   // z(53) >= 0.5, no fallback
    PhysicalDescriptor x = plain();
    EXPECT_EQ(classifyCharacterTags(x.data(), 1, row.data()), 16u);
    threshold(1, 0) = 2.0;
    EXPECT_EQ(classifyCharacterTags(x.data(), 1, row.data()), 2u);
    // A rule that passes is never overridden by the fallback.
    x[53] = 0.5;
    EXPECT_EQ(classifyCharacterTags(x.data(), 1, row.data()), 32u);
}

TEST(CharacterTags, TypesAboveFourHaveNoTags)
{
    const PhysicalDescriptor x = plain();
    for (std::uint8_t type : {5, 6, 255}) {
        EXPECT_EQ(classifyCharacterTags(x.data(), type), 0u);
        EXPECT_EQ(classifyCharacterTags(x.data(), type, passingRow(0).data()), 0u);
    }
}

TEST(CharacterTags, TheTagWords)
{
    EXPECT_EQ(std::string(kv6::lib::kCharacterTagWords[0][1]), "PUNCH");
    EXPECT_EQ(std::string(kv6::lib::kCharacterTagWords[2][2]), "SLOSHY");
    EXPECT_EQ(std::string(kv6::lib::kCharacterTagWords[4][5]), "FAST");
    EXPECT_TRUE(kCharacterTagRules[1][5].noFallback);
    EXPECT_TRUE(kCharacterTagRules[0][5].sustainedOnly);
}

}  // namespace
