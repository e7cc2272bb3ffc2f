/*
 * Converts a lane analysis into a map the pass can replay, and swaps such maps into the pass. Each
 * lane's triggers and settled spans are copied into vectors, sorted, and exposed to the map as raw
 * pointers and counts. The map and those vectors travel in one shared record, so holding the
 * record keeps the pointers valid. Publication keeps the current and the previous record in the
 * pass wiring.
 */
#include "audio/prepare/MapPublish.h"

#include "audio/detect/LaneAnalysis.h"
#include "audio/engine/RenderEngine.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LanePass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace kv6::prepare {
namespace {

// The lists the map's lanes point into.
struct MapStorage {
    // The map keeps raw pointers into these vectors, so they must not grow or be reordered once a
    // lane has been filled in.
    std::array<std::vector<map::CommittedHit>, render::kPassLanes> hits;
    std::array<std::vector<map::MapSpan>, render::kPassLanes> spans;
};

map::CommittedHit committedHitOf(const map::TriggerRecord& t, std::uint8_t lane) noexcept
{
    // Delivered at the hit's frame, sounding where the build aligned its sample.
    map::CommittedHit h;
    h.frame = t.frame;
    h.position = t.startKey();
    const std::int64_t lead = h.position - h.frame;
    // Frame 1000 with position 1480 gives lead 480; a position before the frame gives 0, though
    // the position itself is kept.
    h.lead = static_cast<std::int32_t>(std::clamp<std::int64_t>(lead, 0, std::numeric_limits<std::int32_t>::max()));
    h.sample = t.sample;
    h.lane = lane;
    const float v = std::isfinite(t.velocity) ? t.velocity : 0.0f;
    h.levelClamped = std::clamp(v, 0.0f, 1.0f);
    // A missing, zero or non-finite level falls back to the clamped velocity: level 0 with
    // velocity 1.4 gives 1.0.
    h.level = std::isfinite(t.level) && t.level > 0.0f ? t.level : h.levelClamped;
    h.rawLevel = h.level;
    h.subSampleOffset = std::isfinite(t.fraction) ? t.fraction : 0.0f;
    h.articulationLevel = t.pitch;
    // 255 marks a trigger without a position.
    h.choicePosition = t.position >= 0 ? static_cast<std::uint8_t>(t.position) : std::uint8_t{255};
    h.selection = t.eventId;
    h.onset = t.onset;
    return h;
}

}  // namespace

void publishCommittedMap(render::RenderEngine& engine, std::shared_ptr<const PublishedMap> map) noexcept
{
    if (engine.passWiring == nullptr)
        return;
    PassWiring& w = *engine.passWiring;
    // The old map must move aside before the new one takes its place, since the pass may still
    // point at it until the record is updated below.
    w.previousMap = std::move(w.map);
    w.map = std::move(map);
    if (engine.engineRecord != nullptr)
        engine.engineRecord->map = w.map != nullptr ? &w.map->map : nullptr;
}

std::shared_ptr<const PublishedMap> buildPublishedMap(const map::LaneAnalysis& analysis)
{
    auto storage = std::make_shared<MapStorage>();
    auto out = std::make_shared<PublishedMap>();
    map::CommittedMap& m = out->map;
    m.ratioNum = analysis.rateNumerator > 0 ? analysis.rateNumerator : 1;
    m.ratioDen = analysis.rateDenominator > 0 ? analysis.rateDenominator : 1;
    // The cover test reads the spans (the analysis has no marks of its own).
    m.marksAvailable = 1;
    bool any = false;
    for (std::size_t k = 0; k < render::kPassLanes; ++k) {
        // A lane plays its triggers only with the instrument they were made for.
        if (analysis.instruments[k] == nullptr)
            continue;
        std::vector<map::CommittedHit>& hits = storage->hits[k];
        hits.reserve(analysis.triggers[k].size());
        for (const map::TriggerRecord& t : analysis.triggers[k])
            hits.push_back(committedHitOf(t, static_cast<std::uint8_t>(k)));
        // The replay bisects by frame.
        std::stable_sort(hits.begin(), hits.end(),
                         [](const map::CommittedHit& a, const map::CommittedHit& b) { return a.frame < b.frame; });
        std::vector<map::MapSpan>& spans = storage->spans[k];
        for (const map::FrameSpan& s : analysis.settledSpans[k])
            if (s.start < s.end)
                spans.push_back({s.start, s.end});
        std::sort(spans.begin(), spans.end(), [](const map::MapSpan& a, const map::MapSpan& b) { return a.start < b.start; });
        map::CommittedMapLane& lane = m.lanes[k];
        lane.kit = analysis.instruments[k];
        lane.hits = hits.empty() ? nullptr : hits.data();
        lane.hitCount = static_cast<std::int32_t>(hits.size());
        lane.spans = spans.empty() ? nullptr : spans.data();
        lane.spanCount = static_cast<std::int32_t>(spans.size());
        lane.polarity = analysis.polarityFlipped[k];
        any = any || !hits.empty();
    }
    // Spans alone make no map: some lane with an instrument must have a trigger.
    if (!any)
        return nullptr;
    // The untyped pointer still destroys the storage as a MapStorage.
    out->storage = std::move(storage);
    return out;
}

std::shared_ptr<const PublishedMap> buildPublishedMap(render::RenderEngine& engine)
{
    // Held through the whole build, because the analysis is only borrowed from the slot while its
    // lists are copied.
    const std::lock_guard<std::mutex> lock(engine.handOverMutex);
    const map::LaneAnalysis* a = engine.stage.analysisSlot.read();
    return a != nullptr ? buildPublishedMap(*a) : nullptr;
}

}  // namespace kv6::prepare
