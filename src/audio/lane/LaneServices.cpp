#include "audio/lane/LaneServices.h"

#include "audio/lane/LaneDetector.h"
#include "audio/pass/KitClassifierLink.h"
#include "analysis/kitsense/KitClassifier.h"

#include "runtime/Pending.h"

#include <atomic>

namespace kv6::render {

namespace {

LaneServices defaults;
std::atomic<LaneServices*> installed{nullptr};

}  // namespace

void LaneServices::resetPlayback(LaneEngine::RenderState&) noexcept { KV6_PENDING("state"); }
void LaneServices::clearDetector(LaneEngine::RenderState& state, std::int32_t kind) noexcept
{
    clearDetectorState(state.detector, kind);
}
void LaneServices::resetClassifierFeed(RenderEngine& engine) noexcept
{
    KitClassifierLink* link = engine.kitClassifierLink;
    if (link == nullptr)
        return;
    if (link->classifier != nullptr)
        link->classifier->resetMarkers();
    // The pass's kit-mode rings held hits of the stream just dropped.
    link->resetGeneration.fetch_add(1, std::memory_order_release);
}

LaneServices& laneServices() noexcept
{
    LaneServices* s = installed.load(std::memory_order_acquire);
    return s != nullptr ? *s : defaults;
}

void installLaneServices(LaneServices* services) noexcept
{
    installed.store(services, std::memory_order_release);
}

}  // namespace kv6::render
