#include "library/similarity/LibraryMap.h"

#include "analysis/physical/ClassModels.h"
#include "analysis/physical/SimilarityRanking.h"
#include "format/instruments/DrumType.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::lib {

namespace librarymap {

bool allFinite(const IndexDescriptor& d)
{
    return std::all_of(d.begin(), d.end(), [](double v) { return std::isfinite(v); });
}

bool nonNegativeNumber(double d) { return d == 0.0 || (d > 0.0 && std::isfinite(d)); }

std::array<double, 2> toMap(const std::array<double, 2>& layout)
{
    return {(layout[0] - kMapOffset[0]) / kMapScale, (layout[1] - kMapOffset[1]) / kMapScale};
}

}  // namespace librarymap

std::array<double, 2> projectDescriptor(const IndexDescriptor& descriptor)
{
    using namespace physical;
    const PooledModelRow& row = kPooledModel;
    double x = 0.0, y = 0.0;
    for (std::size_t j = 0; j < kDescriptorValues; ++j) {
        const double z = (descriptor[j] - row[kMeanAt + j]) * row[kWeightAt + j] / row[kScaleAt + j];
        if (!std::isfinite(z))
            continue;
        x += z * row[kAxisXAt + j];
        y += z * row[kAxisYAt + j];
    }
    if (!std::isfinite(x) || !std::isfinite(y))
        return {0.0, 0.0};
    return {x, y};
}

void addMapCandidate(MapCandidateContext& context, const IndexDescriptor* descriptor, std::uint64_t articulationId)
{
    if (descriptor == nullptr || !librarymap::allFinite(*descriptor))
        return;
    const IndexRecord& r = *context.record;
    const auto type = static_cast<std::uint8_t>(r.drumType);
    const MapKeyView key{r.path, articulationId};
    double similarity = 0.0;
    std::int32_t score = -1;
    if (context.hasQuery) {
        if (type <= 4) {
            const auto& lookup = context.lookup[type];
            const auto it = lookup.find(key);
            if (it == lookup.end() || !librarymap::nonNegativeNumber(it->second->distance))
                return;
            similarity = std::exp(-it->second->distance);
            if (std::lround(similarity * 100.0) != it->second->percent)
                return;
            score = it->second->percent;
        } else if (type == 5) {
            const double d = physical::descriptorDistance(*context.browse->queryDescriptor, *descriptor, context.classRow);
            const double tauRow = context.classRow[physical::kDistanceScaleAt];
            const double tau = tauRow > 1e-12 ? tauRow : 1.0;
            similarity = std::exp(-d / tau);
            score = physical::similarityPercent(d, context.classRow);
        } else {
            return;
        }
        if (!std::isfinite(similarity) || similarity > 1.0 || score < 0 || score > 100 ||
            std::lround(similarity * 100.0) != score)
            return;
    }
    const std::array<double, 2> projection = projectDescriptor(*descriptor);
    if (!context.admitted.insert(key).second)
        return;
    context.candidates.push_back({r.path, articulationId, *descriptor, similarity, projection, score, type});
}

bool buildLibraryMap(const IndexSnapshot& snapshot, Bpsr6& browse, int lane, const std::function<bool()>& cancel)
{
    const auto cancelled = [&cancel] { return cancel && cancel(); };
    const std::optional<physical::PhysicalDescriptor>& query = browse.queryDescriptor;
    if (query && !librarymap::allFinite(*query))
        return false;
    const auto t = static_cast<std::uint8_t>(laneDrumType(std::clamp(lane, 0, 5)));

    MapCandidateContext context;
    context.hasQuery = query.has_value();
    context.browse = &browse;
    context.laneType = t;
    context.classRow = physical::kClassModels[t].data();
    std::size_t seen = 0;
    for (std::size_t c = 0; c < 5; ++c) {
        if (browse.perLane[c] == nullptr)
            continue;
        context.lookup[c].reserve(browse.perLane[c]->entries.size());
        for (const Psr6::Entry& e : browse.perLane[c]->entries) {
            if (++seen % 128 == 0 && cancelled())
                return false;
            context.lookup[c].emplace(MapKeyView{e.path, e.articulation}, &e);
        }
    }

    static const std::vector<IndexRecord> kNone;
    const std::vector<IndexRecord>& records = snapshot.records ? *snapshot.records : kNone;
    std::size_t expected = 0;
    for (const IndexRecord& r : records)
        expected += std::max<std::size_t>(1, r.articulations.size());
    context.candidates.reserve(expected);
    context.admitted.reserve(expected);
    for (const IndexRecord& r : records) {
        if (cancelled())
            return false;
        context.record = &r;
        if (r.articulations.empty()) {
            addMapCandidate(context, r.hasDescriptor ? &r.descriptor : nullptr, r.drumType != DrumType::None ? 1 : 0);
            continue;
        }
        for (const IndexArticulation& a : r.articulations) {
            if (cancelled())
                return false;
            addMapCandidate(context, a.status == 0 ? &a.descriptor : nullptr, a.id);
        }
    }
    const std::vector<MapCandidate>& candidates = context.candidates;

    std::optional<FixedCategoryMapReference> reference;
    if (query) {
        const auto p = projectDescriptor(*query);
        reference = FixedCategoryMapReference{p[0], p[1], t};
    }
    std::vector<FixedCategoryMapPoint> points;
    points.reserve(candidates.size());
    for (const MapCandidate& c : candidates)
        points.push_back({c.projection[0], c.projection[1], c.drumType});
    FixedCategoryMap layout = seedFixedCategoryMap(points, reference, cancel);
    if (!layout.done || layout.cancelled)
        return false;
    browse.referencePlaced = layout.reference.has_value();
    browse.reference = layout.reference ? librarymap::toMap(*layout.reference) : std::array<double, 2>{0.0, 0.0};

    std::vector<std::array<double, 2>> positions = layout.positions;
    if (layout.reference && query) {
        const auto& ref = *layout.reference;
        const auto away = [&ref](const std::array<double, 2>& p) { return std::hypot(p[0] - ref[0], p[1] - ref[1]); };
        std::vector<double> ownAway(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i)
            ownAway[i] = away(layout.positions[i]);
        std::array<std::vector<std::size_t>, 6> groups;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            groups[std::min<std::size_t>(candidates[i].drumType, 5)].push_back(i);
        for (auto& members : groups) {
            if (cancelled())
                return false;
            if (members.size() < 2)
                continue;
            // The group's positions nearest the reference first ...
            std::vector<std::size_t> spots = members;
            const auto nearer = [&](std::size_t a, std::size_t b) {
                if (ownAway[a] != ownAway[b])
                    return ownAway[a] < ownAway[b];
                return layout.positions[a] < layout.positions[b];
            };
            std::sort(spots.begin(), spots.end(), nearer);
            // ... go to its members most similar first.
            std::vector<std::size_t> ranked = members;
            std::sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
                if (candidates[a].similarity != candidates[b].similarity)
                    return candidates[a].similarity > candidates[b].similarity;
                return nearer(a, b);
            });
            for (std::size_t k = 0; k < ranked.size(); ++k)
                positions[ranked[k]] = layout.positions[spots[k]];
        }
    }

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if ((i + 1) % 128 == 0 && cancelled())
            return false;
        const MapCandidate& c = candidates[i];
        const auto m = librarymap::toMap(positions[i]);
        // emplace keeps a key already present.
        browse.points.emplace(MapKey{c.path, c.articulationId}, Bpsr6::Point{m[0], m[1], query ? c.similarity : -1.0, c.score});
    }
    if (cancelled())
        return false;
    browse.mapParams = layout.params;
    return true;
}

}  // namespace kv6::lib
