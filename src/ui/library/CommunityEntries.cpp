#include "ui/library/CommunityEntries.h"

#include "ui/library/LaneZems.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace kv6::ui::library {

namespace {

std::optional<MapPoint> communityPoint(const std::array<double, 57>& v, const lib::Bpsr6& s, int lane,
                                       const physical::PooledModelRow& projection)
{
    if (!std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); }))
        return std::nullopt;
    auto [X, Y] = projectionSums(v.data(), projection);
    if (!std::isfinite(X) || !std::isfinite(Y))
        X = Y = 0.0;
    const double scale = s.mapScale;
    const double p = std::max({std::abs(X), std::abs(Y), scale});
    const double k = scale / p;
    lib::Bpsr6::Offset o = s.defaultOffset;
    if (lane >= 0 && lane <= 5) {
        const auto& classOffset = s.classOffset[static_cast<std::size_t>(laneDrumClass(lane))];
        if (classOffset.set)
            o = classOffset;
    }
    const double qx = X / p - k * o.x, qy = Y / p - k * o.y;
    const double r = std::hypot(std::hypot(qx, qy), k * s.mapDepth);
    const MapPoint c = classCentreOfLane(lane);
    MapPoint point = r == 0.0 ? c : MapPoint{c.x + 100.0 * qx / r, c.y + 100.0 * qy / r};
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return std::nullopt;
    const double u = (point.x - 500.0) / kMapUnit, w = (point.y - 260.0) / kMapUnit;
    point = {500.0 + kMapUnit * u, 260.0 + kMapUnit * w};
    constexpr double kLimit = 3.3230697913918834e35;
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || std::abs(point.x) >= kLimit || std::abs(point.y) >= kLimit)
        return MapPoint{};
    return point;
}

}  // namespace

MapPoint classCentreOfLane(int lane) noexcept
{
    static const MapPoint centres[] = {{130, 150}, {240, 330}, {420, 240}, {560, 330}, {700, 180}};
    if (lane < 0 || lane > 5)
        return {};
    return centres[laneDrumClass(lane)];
}

std::vector<ZemEntry> communityEntriesForLane(const CommunityMapState* state, const lib::Bpsr6* scoring, int lane,
                                              const physical::PooledModelRow& projection)
{
    if (state == nullptr || !state->enabled)
        return {};
    struct Candidate {
        const CommunityMapState::MatchItem* item;
        const CommunityMapState::CatalogItem* row;
    };
    std::vector<Candidate> candidates;
    // The ids stay in the state, which the caller keeps still.
    std::unordered_set<std::string_view> taken;
    for (const auto& request : state->requests) {
        if (request.lane != lane)
            continue;
        const auto slot = state->matchSets.find(request.matchSetId);
        if (slot == state->matchSets.end() || !slot->second.answer.has_value())
            continue;
        taken.reserve(taken.size() + slot->second.answer->items.size());
        candidates.reserve(candidates.size() + slot->second.answer->items.size());
        for (const auto& item : slot->second.answer->items) {
            if ((!state->installed.empty() && state->installed.count(item.kitId) != 0)
                || (!state->missingIds.empty() && state->missingIds.count(item.kitId) != 0))
                continue;
            if (!taken.insert(item.kitId).second)
                continue;
            const auto row = state->catalogue.find(item.kitId);
            candidates.push_back({&item, row != state->catalogue.end() ? &row->second : nullptr});
        }
    }
    const bool place = scoring != nullptr && scoring->mapReady;
    std::vector<ZemEntry> out;
    out.reserve(candidates.size());
    for (const auto& c : candidates) {
        ZemEntry& e = out.emplace_back();
        e.communityId = c.item->kitId;
        e.isCommunity = true;
        if (c.row != nullptr) {
            e.name = c.row->name;
            e.author = c.row->authorHandle;
            e.collection = c.row->collectionName;
            e.previewAddress = c.row->previewAddress;
        } else {
            e.communityState = state->catalogueFailed || state->catalogueNotFound ? 2 : 1;
        }
        if (place) {
            std::array<double, 57> v{};
            std::copy(c.item->descriptor.begin(), c.item->descriptor.end(), v.begin());
            if (const auto p = communityPoint(v, *scoring, lane, projection)) {
                e.mapPos = *p;
                e.hasMapPos = true;
            }
        }
    }
    return out;
}

}  // namespace kv6::ui::library
