#pragma once
// The committed map the six-lane pass plays from: a record the message thread
// builds and hands over whole, with the storage its lists point into.
#include "audio/render/MapEvents.h"

#include <memory>

namespace kv6::map {
class MapSession;
}

namespace kv6::render {
class RenderEngine;
}

namespace kv6::prepare {

struct PublishedMap {
    map::CommittedMap map{};
    std::shared_ptr<const void> storage;  // what the map's lists point into
};

// Binds the map (null: none) to the pass. The map bound before stays alive
// until the next publication, so nothing the audio thread read last is freed
// by it, and a rewired pass binds the current one again. Message thread, under
// the callback lock; no allocation.
void publishCommittedMap(render::RenderEngine& engine, std::shared_ptr<const PublishedMap> map) noexcept;

// The committed map of the session's map state, or null when there is none
// to play. Message thread; allocates.
std::shared_ptr<const PublishedMap> buildPublishedMap(const map::MapSession& session);

}  // namespace kv6::prepare
