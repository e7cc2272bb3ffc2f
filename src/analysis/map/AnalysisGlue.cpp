// The analysis ring drain: the message-thread consumer of every ring the audio
// thread fills for the map session.
#include "analysis/map/AnalysisRings.h"
#include "analysis/map/MapSession.h"

#include "runtime/Pending.h"

#include <algorithm>
#include <limits>

namespace kv6::map {

AnalysisRings::AnalysisRings() : profileRing(std::make_unique<ProfileRing>()) {}

void AnalysisRings::prepare(std::int32_t rate, std::int32_t offset, std::int32_t sampleCount)
{
    windowRing.prepare(kWindowRingSlots);
    profileCaptureRing.prepare(kProfileCaptureSlots);
    const std::int32_t count = std::max(0, sampleCount);
    requestSamples.assign(static_cast<std::size_t>(count) * kRequestRingSlots, 0.0f);
    requestRate = rate;
    requestOffset = offset;
    requestSampleCount = count;
}

float* AnalysisRings::requestSamplesOf(std::uint32_t slot) noexcept
{
    if (requestSampleCount <= 0 || requestSamples.empty())
        return nullptr;
    return requestSamples.data() + static_cast<std::size_t>(slot % kRequestRingSlots) * static_cast<std::size_t>(requestSampleCount);
}

const float* AnalysisRings::requestSamplesOf(std::uint32_t slot) const noexcept
{
    return const_cast<AnalysisRings*>(this)->requestSamplesOf(slot);
}

bool startAnalysisWorker(AnalysisQueue&, const AnalysisJobRequest&)
{
    KV6_PENDING("analysis");
    return false;
}

void MapSession::runAnalysisGlue(GlueRenderState&) noexcept
{
    KV6_PENDING("analysis");
}

void MapSession::takeLaneFeed(int, const void*)
{
    // The lane feed state and what the lane engines feed into it come with the live side's lane feed.
    KV6_PENDING("analysis");
}

std::int64_t MapSession::mapFrameForOnset(int, std::int64_t) const noexcept
{
    KV6_PENDING("analysis");
    return -1;
}

}  // namespace kv6::map
