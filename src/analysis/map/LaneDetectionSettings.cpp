#include "analysis/map/LaneDetectionSettings.h"

#include <cstring>

namespace kv6::map {
namespace {

bool sameBits(float a, float b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool sameDetectorBlock(const DetectorSettingsBlock& a, const DetectorSettingsBlock& b) noexcept
{
    if (a.flags != b.flags)
        return false;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        if (!(a.values[i] == b.values[i]))
            return false;
    return a.bits == b.bits && a.half == b.half && std::memcmp(a.rest.data(), b.rest.data(), a.rest.size()) == 0;
}

bool sameLaneDetectionSettings(const LaneDetectionSettings& a, const LaneDetectionSettings& b) noexcept
{
    if (a.byte0 != b.byte0 || a.byte1 != b.byte1 || a.byte2 != b.byte2)
        return false;
    if (!(a.value4 == b.value4) || !sameBits(a.bits8, b.bits8) || a.phaseInvert != b.phaseInvert ||
        !sameBits(a.bits16, b.bits16))
        return false;
    for (std::size_t i = 0; i < a.values20.size(); ++i)
        if (!(a.values20[i] == b.values20[i]))
            return false;
    return sameDetectorBlock(a.detector, b.detector) && a.byte96 == b.byte96 && a.stateOption == b.stateOption;
}

}  // namespace kv6::map
