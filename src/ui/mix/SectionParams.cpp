/*
 * Turns the flat parameter index of a lane's sections into host suffixes, ranges and default
 * values. Indices from 4 on form two runs of 40, pre EQ then post EQ, each with eight bands of
 * five fields, so band and field come from dividing the offset by five. The suffix table, the
 * range switch and bandField rely on one field order: on, type, freq, gain, q.
 */
#include "ui/mix/SectionParams.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::mix {

namespace logic {

const char* sectionFullName(SectionKind kind) noexcept
{
    static const char* const names[] = {"GATE", "PRE EQ", "PRE TRANSIENT SHAPER", "EQ", "TRANSIENT SHAPER", "REVERB"};
    const auto k = static_cast<unsigned>(kind);
    return k < 6 ? names[k] : "";
}

const char* sectionTitle(SectionKind kind) noexcept
{
    static const char* const titles[] = {"GATE", "EQ", "TRANSIENT SHAPER", "EQ", "TRANSIENT SHAPER", "REVERB"};
    const auto k = static_cast<unsigned>(kind);
    return k < 6 ? titles[k] : "";
}

}  // namespace logic

EqBandState bandDefault(int k) noexcept
{
    switch (std::clamp(k, 0, 7)) {
    case 0: return {true, 1, 100.0f, 0.0f, 0.70710677f};
    case 1: return {true, 0, 800.0f, 0.0f, 0.9f};
    case 2: return {true, 2, 8000.0f, 0.0f, 0.70710677f};
    default: return {false, 0, 1000.0f, 0.0f, 0.9f};
    }
}

std::string sectionParamSuffix(int index)
{
    static const char* const fields[] = {"on", "type", "freq", "gain", "q"};
    // Post EQ fields whose suffix breaks the band pattern must be caught first: 47 is 44 + 3, the
    // gain of band 1.
    switch (index) {
    case 0: return "preeq.on";
    case 1: return "preshaper.on";
    case 2: return "preshaper.attack";
    case 3: return "preshaper.sustain";
    case 47: return "eq.low";
    case 51: return "eq.freq";
    case 52: return "eq.mid";
    case 57: return "eq.high";
    default: break;
    }
    if (index < 4 || index >= kSectionParams)
        return {};
    const bool post = index >= 44;
    // Index 60 is 16 into the post run: band 16 / 5 + 1 = 4, field 16 % 5 = 1, "eq.post.b4.type".
    const int rel = index - (post ? 44 : 4);
    return std::string(post ? "eq.post.b" : "eq.pre.b") + std::to_string(rel / 5 + 1) + "." + fields[rel % 5];
}

FallbackRange fallbackRange(int index) noexcept
{
    if (index == 2 || index == 3)
        return {-100.0f, 100.0f};
    if (index < 4 || index >= kSectionParams)
        return {0.0f, 1.0f};
    switch ((index - 4) % 5) {
    case 1: return {0.0f, 5.0f};
    case 2: return {20.0f, 20000.0f};
    case 3: return {-12.0f, 12.0f};
    case 4: return {0.1f, 20.0f};
    default: return {0.0f, 1.0f};
    }
}

float clampFallback(int index, float v, float previous) noexcept
{
    // Tested first because std::clamp would hand a NaN straight back.
    if (std::isnan(v))
        return previous;
    const FallbackRange r = fallbackRange(index);
    return std::clamp(v, r.lo, r.hi);
}

float sectionDefault(int index) noexcept
{
    if (index < 4 || index >= kSectionParams)
        return 0.0f;
    // The modulo folds both EQs onto one set of defaults: 6 and 46 both give band 1's frequency,
    // 100.
    const int rel = (index - 4) % 40;
    return bandField(bandDefault(rel / 5), rel % 5);
}

float bandField(const EqBandState& b, int f) noexcept
{
    switch (f) {
    case 0: return b.on ? 1.0f : 0.0f;
    case 1: return static_cast<float>(b.type);
    case 2: return b.freq;
    case 3: return b.gain;
    default: return b.q;
    }
}

}  // namespace kv6::ui::mix
