/*
 * Both functions report themselves as pending and return an empty result, so no pitches or splits
 * come out.
 */
#include "audio/detect/TomSplitFit.h"

#include "runtime/Pending.h"

namespace kv6::detect {

std::vector<float> collectTomPitches(const map::MapStateRecord&)
{
    KV6_PENDING("audio/detect");
    return {};
}

TomSplitFit fitTomSplits(const std::vector<float>&)
{
    KV6_PENDING("audio/detect");
    return {};
}

}  // namespace kv6::detect
