#pragma once
// Character tags ("PUNCH", "SLOSHY", ...): six rules per drum class over a
// descriptor's z-scores, their thresholds read from the class rows. The library
// index keeps the resulting bits; the rules stand on the class statistics, so
// they live beside them.
#include <array>
#include <cstdint>

#include "analysis/physical/ClassModels.h"

namespace kv6::lib {

struct CharacterTagCondition {
    // 0: z(a); 1: z(a) + z(b); 2: z(a) + z(b) + z(c); 3: x[a] - x[b] (raw values).
    std::uint8_t kind = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t c = 0;
    bool atMost = false;  // else "at least"
};

struct CharacterTagRule {
    bool sustainedOnly = false;
    std::uint8_t conditionCount = 1;
    std::array<CharacterTagCondition, 3> conditions{};
    bool noFallback = false;
};

// Six rules per drum type 0-4, in bit order. The threshold of condition j of
// rule r is at position 3r + j of the class row's rule thresholds.
extern const std::array<std::array<CharacterTagRule, 6>, 5> kCharacterTagRules;

// The words the library views show, by drum type and bit.
extern const std::array<std::array<const char*, 6>, 5> kCharacterTagWords;

// The tag bits of a 57-value descriptor for a drum type; 0 above 4. When no rule
// passes, the applicable rule (not marked noFallback) that misses by the least
// gives the one bit. Any thread; no allocation.
std::uint32_t classifyCharacterTags(const double* descriptor, std::uint8_t drumType);

// The same with a class row of one's own (tests inject rows).
std::uint32_t classifyCharacterTags(const double* descriptor, std::uint8_t drumType, const double* classRow);

}  // namespace kv6::lib
