/*
 * Decides whether two sets of settings are equal by comparing them field by field and returning at
 * the first difference; the lane comparison hands the nested block to the detector comparison.
 */
#include "analysis/map/LaneDetectionSettings.h"

namespace kv6::map {

bool sameDetectorBlock(const DetectorSettingsBlock& a, const DetectorSettingsBlock& b) noexcept
{
    if (a.positionMode != b.positionMode || a.enabled != b.enabled || a.missingPitchFallback != b.missingPitchFallback ||
        a.honourExclusions != b.honourExclusions)
        return false;
    // A NaN threshold makes a block differ even from its own copy.
    if (!(a.threshold1 == b.threshold1) || !(a.threshold2 == b.threshold2) || !(a.threshold3 == b.threshold3))
        return false;
    if (a.positionColumns != b.positionColumns || a.columnMask != b.columnMask)
        return false;
    // The percents and the column order: the block's remaining 31 bytes, byte for byte.
    static_assert(sizeof a.splitPercents + sizeof a.columnOrder == 31);
    // The assertion above breaks the build if either array changes size, a reminder to revisit
    // this comparison.
    return a.splitPercents == b.splitPercents && a.columnOrder == b.columnOrder;
}

bool sameLaneDetectionSettings(const LaneDetectionSettings& a, const LaneDetectionSettings& b) noexcept
{
    if (a.handAlternate != b.handAlternate || a.alwaysOn != b.alwaysOn || a.roundRobin != b.roundRobin)
        return false;
    if (!(a.handTimingMs == b.handTimingMs) || a.articulation != b.articulation || a.detectPhaseFlip != b.detectPhaseFlip ||
        a.sampleRate != b.sampleRate)
        return false;
    if (!(a.curvePower == b.curvePower) || !(a.levelLo == b.levelLo) || !(a.levelHi == b.levelHi) ||
        !(a.inputLo == b.inputLo) || !(a.inputHi == b.inputHi))
        return false;
    // A field left out of these comparisons could change without the two settings being reported
    // as different.
    return sameDetectorBlock(a.triggerSettings, b.triggerSettings) && a.levelMatch == b.levelMatch &&
           a.simpleAlign == b.simpleAlign;
}

}  // namespace kv6::map
