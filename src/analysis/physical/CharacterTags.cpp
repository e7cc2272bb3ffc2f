/*
 * Turns a descriptor into tag bits for one drum class. The rules are fixed in a table here, while
 * their thresholds come from the class row, so the two are matched purely by position. A first
 * pass collects the bits of the rules that pass; if there are none, a second pass picks the
 * applicable rule that comes closest. Both passes share one value lookup and one test for a
 * sustained sample.
 */
#include "analysis/physical/CharacterTags.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::lib {

namespace {

constexpr CharacterTagCondition z(std::uint8_t a, bool atMost) { return {0, a, 0, 0, atMost}; }
constexpr CharacterTagCondition z2(std::uint8_t a, std::uint8_t b, bool atMost) { return {1, a, b, 0, atMost}; }
constexpr CharacterTagCondition z3(std::uint8_t a, std::uint8_t b, std::uint8_t c, bool atMost)
{
    return {2, a, b, c, atMost};
}
// Compares two descriptor values directly, without mean or scale. Band shares are stored as log10,
// so a difference of 1.0 for raw(28, 29) means about ten times the power in the lower band.
constexpr CharacterTagCondition raw(std::uint8_t a, std::uint8_t b, bool atMost) { return {3, a, b, 0, atMost}; }

constexpr bool kAtLeast = false;
constexpr bool kAtMost = true;

constexpr CharacterTagRule rule(CharacterTagCondition c0) { return {false, 1, {c0, {}, {}}, false}; }
constexpr CharacterTagRule rule(CharacterTagCondition c0, CharacterTagCondition c1)
{
    return {false, 2, {c0, c1, {}}, false};
}
constexpr CharacterTagRule rule(CharacterTagCondition c0, CharacterTagCondition c1, CharacterTagCondition c2)
{
    return {false, 3, {c0, c1, c2}, false};
}
constexpr CharacterTagRule sustained(CharacterTagRule r)
{
    r.sustainedOnly = true;
    return r;
}
constexpr CharacterTagRule noFallback(CharacterTagRule r)
{
    r.noFallback = true;
    return r;
}

}  // namespace

// The inner index is at once the bit, the word's index and the threshold group, so moving a rule
// means moving its word and its three thresholds too. Two conditions on one value make a range: in
// the third hat rule value 4 has its lower bound in slot 6 and its upper bound in slot 7.
const std::array<std::array<CharacterTagRule, 6>, 5> kCharacterTagRules{{
    // kick
    {{
        rule(z(28, kAtLeast), raw(28, 29, kAtLeast)),
        rule(z(29, kAtLeast), z(1, kAtLeast), z(4, kAtMost)),
        rule(z(24, kAtLeast), z(34, kAtLeast)),
        rule(z(31, kAtLeast)),
        rule(z(4, kAtMost), z(7, kAtMost)),
        sustained(rule(z(4, kAtLeast), z2(28, 29, kAtLeast))),
    }},
    // snare
    {{
        rule(z(1, kAtLeast), z(24, kAtLeast)),
        rule(z(30, kAtLeast), z(53, kAtMost)),
        rule(z2(35, 36, kAtLeast), z(27, kAtLeast)),
        sustained(rule(z(51, kAtLeast), z(4, kAtLeast), z(27, kAtMost))),
        rule(z(4, kAtMost), z(7, kAtMost)),
        noFallback(rule(z(53, kAtLeast), z(54, kAtLeast), z(55, kAtMost))),
    }},
    // hat
    {{
        rule(z(4, kAtMost)),
        rule(z(4, kAtLeast), z(7, kAtLeast)),
        sustained(rule(z(4, kAtLeast), z(4, kAtMost), z(6, kAtLeast))),
        rule(z(24, kAtLeast), z(1, kAtLeast), z(6, kAtMost)),
        rule(z(8, kAtMost)),
        rule(z(14, kAtLeast), z2(31, 32, kAtLeast)),
    }},
    // toms
    {{
        rule(z(53, kAtMost)),
        rule(z(53, kAtLeast)),
        sustained(rule(z(4, kAtLeast), z3(28, 29, 30, kAtLeast))),
        rule(z(4, kAtMost), z(24, kAtMost), z(7, kAtMost)),
        rule(z(1, kAtLeast), z(24, kAtLeast)),
        sustained(rule(z(51, kAtLeast), z(4, kAtLeast), z(27, kAtMost))),
    }},
    // cymbals
    {{
        rule(z(1, kAtLeast), z(25, kAtMost), z(7, kAtMost)),
        sustained(rule(z(7, kAtLeast), z(27, kAtLeast), z(4, kAtLeast))),
        rule(z(8, kAtMost)),
        sustained(rule(z(26, kAtLeast), z(4, kAtLeast))),
        rule(z(14, kAtLeast), z(5, kAtMost)),
        rule(z(4, kAtMost)),
    }},
}};

const std::array<std::array<const char*, 6>, 5> kCharacterTagWords{{
    {{"SUB", "PUNCH", "CLICK", "BOXY", "TIGHT", "BOOMY"}},
    {{"CRACK", "FAT", "WIRES", "RINGY", "TIGHT", "PICCOLO"}},
    {{"CLOSED", "OPEN", "SLOSHY", "CRISP", "DARK", "TRASHY"}},
    {{"DEEP", "HIGH", "BOOMY", "DEAD", "SNAP", "RINGY"}},
    {{"PINGY", "WASHY", "DARK", "SHIMMER", "TRASHY", "FAST"}},
}};

std::uint32_t classifyCharacterTags(const double* x, std::uint8_t drumType, const double* row)
{
    if (drumType > 4)
        return 0;
    using physical::effectiveScale;
    auto zOf = [&](std::uint8_t i) { return (x[i] - row[physical::kMeanAt + i]) / effectiveScale(row, i); };
    auto valueOf = [&](const CharacterTagCondition& c) {
        switch (c.kind) {
            case 0: return zOf(c.a);
            case 1: return zOf(c.a) + zOf(c.b);
            case 2: return zOf(c.a) + zOf(c.b) + zOf(c.c);
            case 3: return x[c.a] - x[c.b];
            default: return 0.0;
        }
    };
    const double* thresholds = row + physical::kRuleThresholdsAt;
    // NaN counts as "not 0" here.
    const bool sustainedSample = x[4] >= 0.05 && (!(x[5] == 0.0) || !(x[6] == 0.0));
    const auto& rules = kCharacterTagRules[drumType];

    std::uint32_t bits = 0;
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const CharacterTagRule& rl = rules[r];
        // Values 5 and 6 both stay exactly 0 when the envelope fit had fewer than three blocks, so
        // such a sample has no measured decay for these rules to judge.
        if (rl.sustainedOnly && !sustainedSample)
            continue;
        bool passes = true;
        for (std::size_t j = 0; j < rl.conditionCount; ++j) {
            const double v = valueOf(rl.conditions[j]);
            // Rules with fewer than three conditions leave their last slots unread. Rule 4,
            // condition 1 reads slot 13; the highest slot, 17, ends the 304-value row.
            const double t = thresholds[3 * r + j];
            // A NaN value fails no condition: both comparisons are false.
            if (rl.conditions[j].atMost ? v > t : v < t)
                passes = false;
        }
        if (passes)
            bits |= 1u << r;
    }
    if (bits != 0)
        return bits;

    double bestMiss = std::numeric_limits<double>::infinity();
    int best = -1;
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const CharacterTagRule& rl = rules[r];
        if ((rl.sustainedOnly && !sustainedSample) || rl.noFallback)
            continue;
        // The miss is the largest shortfall among the conditions, not their sum: shortfalls of 0.2
        // and 0.7 count as 0.7 and beat a rule with 0.9.
        double miss = 0.0;
        for (std::size_t j = 0; j < rl.conditionCount; ++j) {
            const double v = valueOf(rl.conditions[j]);
            const double t = thresholds[3 * r + j];
            const double amount = rl.conditions[j].atMost ? v - t : t - v;
            if (!std::isnan(amount))
                miss = std::max(miss, amount);
        }
        // The test on best accepts the first applicable rule even when its miss is infinite, which
        // the comparison alone would refuse. Equal misses keep the lower bit.
        if (best < 0 || miss < bestMiss) {
            bestMiss = miss;
            best = static_cast<int>(r);
        }
    }
    return best < 0 ? 0u : 1u << best;
}

std::uint32_t classifyCharacterTags(const double* descriptor, std::uint8_t drumType)
{
    // The row lookup below indexes a five-row table, so the type has to be checked before it, not
    // just inside the other overload.
    if (drumType > 4)
        return 0;
    return classifyCharacterTags(descriptor, drumType, physical::kClassModels[drumType].data());
}

}  // namespace kv6::lib
