/*
 * Decides whether two lane settings records count as equal. The outer comparison checks the front
 * fields and hands the nested trigger block to sameDetectorBlock, and both pass the caller's float
 * rule down to sameFloat.
 */
#include "analysis/map/lane/LaneDetectionSettings.h"

#include <bit>

namespace kv6::map {
namespace {

bool sameFloat(float a, float b, FloatMatch how) noexcept
{
    // The bit test can add only NaN pairs, as other floats with equal bits already match by value.
    // NaNs with different bits still differ.
    return a == b || (how == FloatMatch::valueOrSameBits && std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b));
}

}  // namespace

bool sameDetectorBlock(const DetectorSettingsBlock& a, const DetectorSettingsBlock& b, FloatMatch how) noexcept
{
    if (a.positionMode != b.positionMode || a.enabled != b.enabled || a.missingPitchFallback != b.missingPitchFallback ||
        a.honourExclusions != b.honourExclusions)
        return false;
    if (!sameFloat(a.threshold1, b.threshold1, how) || !sameFloat(a.threshold2, b.threshold2, how) ||
        !sameFloat(a.threshold3, b.threshold3, how))
        return false;
    if (a.positionColumns != b.positionColumns || a.columnMask != b.columnMask)
        return false;
    // The percents and the column order: the block's remaining 31 bytes, byte for byte.
    static_assert(sizeof a.splitPercents + sizeof a.columnOrder == 31);
    return a.splitPercents == b.splitPercents && a.columnOrder == b.columnOrder;
}

// The fields are listed by hand, so a field added to the record must be added here too, or a
// change in it goes unnoticed.
bool sameLaneDetectionSettings(const LaneDetectionSettings& a, const LaneDetectionSettings& b, FloatMatch how) noexcept
{
    if (a.handAlternate != b.handAlternate || a.alwaysOn != b.alwaysOn || a.roundRobin != b.roundRobin)
        return false;
    if (!sameFloat(a.handTimingMs, b.handTimingMs, how) || a.articulation != b.articulation ||
        a.detectPhaseFlip != b.detectPhaseFlip || a.sampleRate != b.sampleRate)
        return false;
    if (!sameFloat(a.curvePower, b.curvePower, how) || !sameFloat(a.levelLo, b.levelLo, how) ||
        !sameFloat(a.levelHi, b.levelHi, how) || !sameFloat(a.inputLo, b.inputLo, how) ||
        !sameFloat(a.inputHi, b.inputHi, how))
        return false;
    return sameDetectorBlock(a.triggerSettings, b.triggerSettings, how) && a.levelMatch == b.levelMatch &&
           a.simpleAlign == b.simpleAlign;
}

}  // namespace kv6::map
