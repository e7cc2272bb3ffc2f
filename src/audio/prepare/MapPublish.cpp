#include "audio/prepare/MapPublish.h"

#include "audio/engine/RenderEngine.h"
#include "audio/prepare/PassWiring.h"
#include "audio/render/LanePass.h"
#include "runtime/Pending.h"

#include <utility>

namespace kv6::prepare {

void publishCommittedMap(render::RenderEngine& engine, std::shared_ptr<const PublishedMap> map) noexcept
{
    if (engine.passWiring == nullptr)
        return;
    PassWiring& w = *engine.passWiring;
    w.previousMap = std::move(w.map);
    w.map = std::move(map);
    if (engine.lanePass != nullptr)
        engine.lanePass->map = w.map != nullptr ? &w.map->map : nullptr;
}

std::shared_ptr<const PublishedMap> buildPublishedMap(const map::MapSession& session)
{
    // The session's hits, spans and edits become the pass's record with the
    // map commit; until then no map is bound.
    KV6_PENDING("analysis");
    static_cast<void>(session);
    return nullptr;
}

}  // namespace kv6::prepare
