#pragma once
// A lane's section parameters by index 0..83 (the strips, the backend and the
// keyed undo share the numbering; a keyed value's key is lane * 84 + index),
// the section kinds of a strip and the EQ band defaults. Any thread.
#include <cstdint>
#include <string>

namespace kv6::ui::mix {

inline constexpr int kSectionParams = 84;

namespace logic {
enum class SectionKind : std::uint8_t { gate = 0, preEq = 1, preShaper = 2, eq = 3, shaper = 4, reverb = 5 };
// "GATE", "PRE EQ", "PRE TRANSIENT SHAPER", "EQ", "TRANSIENT SHAPER", "REVERB"; "" above 5.
const char* sectionFullName(SectionKind kind) noexcept;
// The section header's title ("EQ" for the pre-EQ too); "" above 5.
const char* sectionTitle(SectionKind kind) noexcept;
}  // namespace logic

struct EqBandState {
    bool on = false;
    std::uint8_t type = 0;
    float freq = 1000.0f;
    float gain = 0.0f;
    float q = 0.9f;
};

// The defaults of band k (0..7) of either EQ; k above 7 as band 8.
EqBandState bandDefault(int k) noexcept;
// Field f of a band: 0 on (1 or 0), 1 type, 2 freq, 3 gain, 4 q.
float bandField(const EqBandState& band, int f) noexcept;

// The host parameter suffix of an index ("eq.pre.b3.gain" for 17, "eq.low" for
// 47), "" for an index without one. Allocates.
std::string sectionParamSuffix(int index);

// The range a backend-held value of the index is clamped to.
struct FallbackRange {
    float lo = 0.0f;
    float hi = 1.0f;
};
FallbackRange fallbackRange(int index) noexcept;
// v clamped to the index's range; NaN gives `previous` (non-finite never
// reaches the backend), the infinities their ends.
float clampFallback(int index, float v, float previous) noexcept;

// The default value of an index (band defaults for 4..83, else 0).
float sectionDefault(int index) noexcept;

}  // namespace kv6::ui::mix
