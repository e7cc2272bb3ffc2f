/*
 * Gives the hit and sample operations bodies that mark themselves pending and end in an empty
 * value: no hits, no digests, a region without channels, or 0, with the view model and the audio
 * pointers left unread.
 */
#include "ui/zemedit/model/KitOperations.h"

#include "runtime/Pending.h"

namespace kv6::ui::zemedit::logic {

std::vector<HitRecord> detectHits(const DetectSettings&, const float*, std::size_t, std::int32_t)
{
    KV6_PENDING("ui/zemedit");  // split-file hit detection
    return {};
}

std::set<fmt::Hash16> collectContentDigests(const ZemEditViewModel&)
{
    KV6_PENDING("ui/zemedit");  // adding audio as samples
    return {};
}

HitRegion cutHitRegion(ZemEditViewModel&, const float*, std::size_t, std::int32_t, std::int32_t, std::uint64_t,
                       std::uint64_t)
{
    KV6_PENDING("ui/zemedit");
    return {};
}

int addHitSample(ZemEditViewModel&, const std::string&, const std::vector<std::vector<float>>&, std::int32_t,
                 std::int32_t, std::int32_t, float, AddTarget, const HitStrength&)
{
    KV6_PENDING("ui/zemedit");
    return 0;
}

// The 0 reads as nothing added, and `duplicates` keeps the value the caller passed in.
int addRecording(ZemEditViewModel&, const float*, std::size_t, std::int32_t, std::int32_t, const std::string&,
                 TrimLevels, bool, int&, AddTarget)
{
    KV6_PENDING("ui/zemedit");
    return 0;
}

}  // namespace kv6::ui::zemedit::logic
