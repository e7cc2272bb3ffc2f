/*
 * Builds and maintains the library rows for community kits of one lane. forEachCommunityRow walks
 * the answered match sets, leaves out kits that are installed or missing, and hands each remaining
 * one on as a RowSpec; one caller makes a fresh list from these, another brings an existing list
 * in step. A third path, patchCommunityCatalogueRows, fills in catalogue details without walking
 * the match sets. The specs are pointers into the state, so it must not change while any of these
 * functions runs.
 */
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
    // If either sum is not finite both become 0, so the kit still gets a place from the offset and
    // depth alone.
    auto [X, Y] = projectionSums(v.data(), projection);
    if (!std::isfinite(X) || !std::isfinite(Y))
        X = Y = 0.0;
    const double scale = s.mapScale;
    // Dividing by the largest magnitude keeps the squares inside hypot from overflowing, and the
    // factor cancels in q / r. With X 6, Y 8, scale 2 and no offset or depth, p is 8, q is (0.75,
    // 1) and r is 1.25, so the point lies 60 right of the centre and 80 along y.
    const double p = std::max({std::abs(X), std::abs(Y), scale});
    const double k = scale / p;
    // The lane's class offset replaces the default only when it is set; a lane outside 0 to 5
    // keeps the default.
    lib::Bpsr6::Offset o = s.defaultOffset;
    if (lane >= 0 && lane <= 5) {
        const auto& classOffset = s.classOffset[static_cast<std::size_t>(laneDrumClass(lane))];
        if (classOffset.set)
            o = classOffset;
    }
    const double qx = X / p - k * o.x, qy = Y / p - k * o.y;
    const double r = std::hypot(std::hypot(qx, qy), k * s.mapDepth);
    const MapPoint c = classCentreOfLane(lane);
    // A zero length has no direction, so the point falls on the class centre. Otherwise it lies at
    // most 100 from it, and a larger depth pulls it closer.
    MapPoint point = r == 0.0 ? c : MapPoint{c.x + 100.0 * qx / r, c.y + 100.0 * qy / r};
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return std::nullopt;
    const double u = (point.x - 500.0) / kMapUnit, w = (point.y - 260.0) / kMapUnit;
    point = {500.0 + kMapUnit * u, 260.0 + kMapUnit * w};
    constexpr double kLimit = 3.3230697913918834e35;
    // Unlike the failures above, this gives a default point rather than none, so the row still
    // counts as placed.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || std::abs(point.x) >= kLimit || std::abs(point.y) >= kLimit)
        return MapPoint{};
    return point;
}

}  // namespace

// Six lanes share five centres by way of laneDrumClass. The range check comes first because the
// class is used as an array index; lane -1 gives a default point.
MapPoint classCentreOfLane(int lane) noexcept
{
    static const MapPoint centres[] = {{130, 150}, {240, 330}, {420, 240}, {560, 330}, {700, 180}};
    if (lane < 0 || lane > 5)
        return {};
    return centres[laneDrumClass(lane)];
}

namespace {

// What one community row holds, as pointers into the state the caller keeps still.
struct RowSpec {
    const CommunityMapState::MatchItem* item;
    // Null while the catalogue does not know the kit. The state beside it is then 1 when details
    // may still come, or 2 when the catalogue failed or was not found; 0 means known.
    const CommunityMapState::CatalogItem* row;
    int communityState = 0;
    std::optional<MapPoint> place;
};

// Calls `row` with each of the lane's rows in order (see communityEntriesForLane).
template <typename RowFn>
void forEachCommunityRow(const CommunityMapState& state, const lib::Bpsr6* scoring, int lane,
                         const physical::PooledModelRow& projection, RowFn&& row)
{
    // The ids stay in the state, which the caller keeps still.
    std::unordered_set<std::string_view> taken;
    const bool place = scoring != nullptr && scoring->mapReady;
    const int unknownState = state.catalogueFailed || state.catalogueNotFound ? 2 : 1;
    // One answer that names each kit once needs no de-duplication.
    const auto lanes = std::count_if(state.requests.begin(), state.requests.end(),
                                     [lane](const CommunityMapState::Request& r) { return r.lane == lane; });
    for (const auto& request : state.requests) {
        if (request.lane != lane)
            continue;
        const auto slot = state.matchSets.find(request.matchSetId);
        if (slot == state.matchSets.end() || !slot->second.answer.has_value())
            continue;
        const bool dedupe = lanes > 1 || !slot->second.distinct;
        if (dedupe)
            taken.reserve(taken.size() + slot->second.answer->items.size());
        for (const auto& item : slot->second.answer->items) {
            // The empty checks spare a lookup per item when there is nothing to leave out.
            if ((!state.installed.empty() && state.installed.count(item.kitId) != 0)
                || (!state.missingIds.empty() && state.missingIds.count(item.kitId) != 0))
                continue;
            if (dedupe && !taken.insert(item.kitId).second)
                continue;
            const auto known = state.catalogue.find(item.kitId);
            RowSpec spec{&item, known != state.catalogue.end() ? &known->second : nullptr, 0, std::nullopt};
            if (spec.row == nullptr)
                spec.communityState = unknownState;
            if (place) {
                std::array<double, 57> v{};
                // The descriptor may hold at most 57 values; a shorter one leaves zeros at the
                // end.
                std::copy(item.descriptor.begin(), item.descriptor.end(), v.begin());
                spec.place = communityPoint(v, *scoring, lane, projection);
            }
            row(spec);
        }
    }
}

// Expects a blank entry: without a catalogue row or a place it leaves those fields alone, so old
// values would remain. A field added here must also be compared in rowIs, or updates will miss its
// changes.
void fillRow(ZemEntry& e, const RowSpec& spec)
{
    e.communityId = spec.item->kitId;
    e.isCommunity = true;
    if (spec.row != nullptr) {
        e.name = spec.row->name;
        e.author = spec.row->authorHandle;
        e.collection = spec.row->collectionName;
        e.previewAddress = spec.row->previewAddress;
    }
    e.communityState = spec.communityState;
    if (spec.place) {
        e.mapPos = *spec.place;
        e.hasMapPos = true;
    }
}

// Whether `e` already is the row `spec` makes, in every field a community row holds.
bool rowIs(const ZemEntry& e, const RowSpec& spec)
{
    static const ZemEntry blank;
    const auto text = [&](const std::string& have, std::string CommunityMapState::CatalogItem::*field) {
        // Without a catalogue row the text must be empty, which is how fillRow leaves it.
        return spec.row != nullptr ? have == spec.row->*field : have.empty();
    };
    return e.isCommunity && e.communityId == spec.item->kitId && e.communityState == spec.communityState
           && text(e.name, &CommunityMapState::CatalogItem::name)
           && text(e.author, &CommunityMapState::CatalogItem::authorHandle)
           && text(e.collection, &CommunityMapState::CatalogItem::collectionName)
           && text(e.previewAddress, &CommunityMapState::CatalogItem::previewAddress)
           && e.hasMapPos == spec.place.has_value() && e.mapPos == (spec.place ? *spec.place : blank.mapPos)
           && e.path.empty() && e.matchPercent == blank.matchPercent;
}

}  // namespace

std::vector<ZemEntry> communityEntriesForLane(const CommunityMapState* state, const lib::Bpsr6* scoring, int lane,
                                              const physical::PooledModelRow& projection)
{
    std::vector<ZemEntry> out;
    if (state == nullptr || !state->enabled)
        return out;
    // An upper bound that still counts installed, missing and repeated kits; it only sizes the
    // buffer.
    std::size_t most = 0;
    for (const auto& request : state->requests)
        if (const auto slot = state->matchSets.find(request.matchSetId);
            request.lane == lane && slot != state->matchSets.end() && slot->second.answer.has_value())
            most += slot->second.answer->items.size();
    // The rows found first, then made: the lookups and the copies each run in one pass.
    std::vector<RowSpec> specs;
    specs.reserve(most);
    forEachCommunityRow(*state, scoring, lane, projection, [&](const RowSpec& spec) { specs.push_back(spec); });
    out.reserve(specs.size());
    for (const RowSpec& spec : specs)
        fillRow(out.emplace_back(), spec);
    return out;
}

bool patchCommunityCatalogueRows(const CommunityMapState& state, const std::vector<std::string>& ids,
                                 const std::unordered_map<std::string, std::size_t>& rowOf, std::vector<ZemEntry>& rows)
{
    bool changed = false;
    for (const std::string& id : ids) {
        const auto at = rowOf.find(id);
        const auto known = state.catalogue.find(id);
        // The index may be older than the rows, so its position is checked against their size and,
        // below, against the id stored there. Ids without a row or catalogue entry are passed
        // over.
        if (at == rowOf.end() || at->second >= rows.size() || known == state.catalogue.end())
            continue;
        ZemEntry& e = rows[at->second];
        const auto& row = known->second;
        // A row that already holds these details is left alone, so the result is true only when
        // something differed. The map position is not touched.
        if (e.communityId != id || (e.communityState == 0 && e.name == row.name && e.author == row.authorHandle
                                    && e.collection == row.collectionName && e.previewAddress == row.previewAddress))
            continue;
        e.name = row.name;
        e.author = row.authorHandle;
        e.collection = row.collectionName;
        e.previewAddress = row.previewAddress;
        e.communityState = 0;
        changed = true;
    }
    return changed;
}

bool updateCommunityEntriesForLane(const CommunityMapState* state, const lib::Bpsr6* scoring, int lane,
                                   std::vector<ZemEntry>& rows, const physical::PooledModelRow& projection)
{
    // Everything before this cursor already matches the state. For rows A, B, C and a state giving
    // A, C: A is kept, B's slot is overwritten with C, and the old third row is cut off below.
    std::size_t at = 0;
    bool changed = false;
    if (state != nullptr && state->enabled)
        forEachCommunityRow(*state, scoring, lane, projection, [&](const RowSpec& spec) {
            if (at < rows.size() && rowIs(rows[at], spec)) {
                ++at;
                return;
            }
            changed = true;
            if (at == rows.size())
                rows.emplace_back();
            else
                rows[at] = ZemEntry{};
            fillRow(rows[at++], spec);
        });
    // With a null or disabled state the cursor is still 0, so this empties the list and reports a
    // change only if it held rows.
    if (at < rows.size()) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.end());
        changed = true;
    }
    return changed;
}

}  // namespace kv6::ui::library
