#pragma once
// The committed map the six-lane pass plays from: a record the message thread
// builds and hands over whole, with the storage its lists point into. It is
// made from the lane analysis the engine rebuild publishes, so the analysis'
// triggers are what the lanes replay: each trigger becomes a committed hit at
// the frame its sample starts, and the analysis' settled spans are the spans
// the map covers (live hits there are the map's to play).
#include "audio/pass/MapEvents.h"

#include <memory>

namespace kv6::map {
struct LaneAnalysis;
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

// The committed map of a lane analysis: per lane its triggers as committed
// hits (sorted by the frame each sample starts at) bound to the instrument the
// analysis was built with, and its settled spans; null when no lane has a
// trigger. Any thread; allocates.
std::shared_ptr<const PublishedMap> buildPublishedMap(const map::LaneAnalysis& analysis);

// The committed map of the analysis the engine plays now, or null when there
// is none. Message thread (the retire lists' owner); locks the hand-over
// mutex; allocates.
std::shared_ptr<const PublishedMap> buildPublishedMap(render::RenderEngine& engine);

}  // namespace kv6::prepare
