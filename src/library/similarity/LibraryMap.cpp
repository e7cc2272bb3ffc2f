/*
 * Turns the scores of one browse job and the snapshot's descriptors into map positions.
 * buildLibraryMap indexes the score entries by path and id, then walks the records while
 * addMapCandidate looks up, checks and projects each articulation into the shared
 * MapCandidateContext. The layout then gives every candidate a position, and the members of each
 * category trade positions so that the most similar sit nearest the query. Finally the points go
 * into browse in key order. The tables point into browse.perLane and the candidates into the
 * snapshot, so neither may change while a build runs.
 */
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

// NaN fails both comparisons and infinity fails isfinite, so only zero and positive finite numbers
// pass; -0.0 compares equal to 0.0 and passes too.
bool nonNegativeNumber(double d) { return d == 0.0 || (d > 0.0 && std::isfinite(d)); }

// The reference and the points both go through this conversion, which keeps them in one coordinate
// system.
std::array<double, 2> toMap(const std::array<double, 2>& layout)
{
    return {(layout[0] - kMapOffset[0]) / kMapScale, (layout[1] - kMapOffset[1]) / kMapScale};
}

}  // namespace librarymap

std::array<double, 2> projectDescriptor(const IndexDescriptor& descriptor)
{
    using namespace physical;
    const PooledModelRow& row = kPooledModel;
    // The standardised values first, independent of each other, then each sum in
    // index order on its own (one chain of additions each, kept in a register).
    std::array<double, kDescriptorValues> z;
    // A zero scale makes the quotient infinite or NaN here; the sums below leave such a value out
    // instead of losing the whole projection.
    for (std::size_t j = 0; j < kDescriptorValues; ++j)
        z[j] = (descriptor[j] - row[kMeanAt + j]) * row[kWeightAt + j] / row[kScaleAt + j];
    const auto sum = [&z, &row](std::size_t axisAt) {
        double total = 0.0;
        for (std::size_t j = 0; j < kDescriptorValues; ++j)
            if (std::isfinite(z[j]))
                total += z[j] * row[axisAt + j];
        return total;
    };
    const double x = sum(kAxisXAt);
    const double y = sum(kAxisYAt);
    // Finite terms can still overflow when added up, so the totals are tested again and one bad
    // axis sends both to the origin.
    if (!std::isfinite(x) || !std::isfinite(y))
        return {0.0, 0.0};
    return {x, y};
}

// context.record and context.recordPathHash must already belong to the same record, since the
// lookup hash is built from the one and the key comparison from the other.
void addMapCandidate(MapCandidateContext& context, const IndexDescriptor* descriptor, std::uint64_t articulationId)
{
    if (descriptor == nullptr || !librarymap::allFinite(*descriptor))
        return;
    const IndexRecord& r = *context.record;
    const auto type = static_cast<std::uint8_t>(r.drumType);
    const MapKeyView key{r.path, articulationId};
    const std::uint64_t hash = mapKeyHash(context.recordPathHash, articulationId);
    // Without a query these values stay as they are and every finite descriptor is admitted.
    double similarity = 0.0;
    std::int32_t score = -1;
    if (context.hasQuery) {
        // lookup has tables for types 0..4 only, so this test also guards the index. An
        // articulation of these types needs a score entry, while type 5 is scored from the
        // descriptors directly.
        if (type <= 4) {
            const Psr6::Entry* found = context.lookup[type].find(hash, [&key](const Psr6::Entry* e) {
                return e->articulation == key.id && e->path == key.path;
            });
            if (found == nullptr || !librarymap::nonNegativeNumber(found->distance))
                return;
            // The percent must be the rounded similarity: a distance of 0.25 gives exp(-0.25) =
            // 0.7788, which agrees with 78 and no other value. An entry still at -1 is turned away
            // here as well.
            similarity = std::exp(-found->distance);
            if (std::lround(similarity * 100.0) != found->percent)
                return;
            score = found->percent;
        } else if (type == 5) {
            // The row is that of the lane's drum type, not of the candidate's, so every type 5
            // candidate is measured by the same model as the query.
            const double d = physical::descriptorDistance(*context.browse->queryDescriptor, *descriptor, context.classRow);
            const double tauRow = context.classRow[physical::kDistanceScaleAt];
            // A tiny, negative or NaN scale fails the comparison and is replaced by 1.0, which
            // keeps the division below meaningful.
            const double tau = tauRow > 1e-12 ? tauRow : 1.0;
            similarity = std::exp(-d / tau);
            score = physical::similarityPercent(d, context.classRow);
        } else {
            return;
        }
        // A negative distance would give a similarity above 1 and a NaN would break the later sort
        // by similarity, so both are refused for either way of scoring.
        if (!std::isfinite(similarity) || similarity > 1.0 || score < 0 || score > 100 ||
            std::lround(similarity * 100.0) != score)
            return;
    }
    // Items are stored as index + 1 because 0 marks an empty slot in the table.
    const auto same = [&context, &key](std::size_t item) {
        const MapCandidate& c = context.candidates[item - 1];
        return c.articulationId == key.id && c.path == key.path;
    };
    // This has to be the last test before the push: the inserted number is the index the candidate
    // is about to take, and a rejection after it would leave the table naming a candidate that
    // does not exist. For a repeated key the first candidate stays.
    if (!context.admitted.insert(hash, context.candidates.size() + 1, same))
        return;
    context.candidates.push_back({r.path, articulationId, descriptor, similarity, projectDescriptor(*descriptor), score, type});
}

bool buildLibraryMap(const IndexSnapshot& snapshot, Bpsr6& browse, int lane, const std::function<bool()>& cancel)
{
    // An empty function means the build cannot be cancelled.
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
    // Both passes run over a library too large for the caches, each probe a miss:
    // the hashes are worked out first, so each pass can fetch its slots ahead.
    constexpr std::size_t kAhead = 16;
    std::vector<std::uint64_t> hashes;
    std::size_t seen = 0;
    // perLane[5] is left out because the browse worker sets it to the same object as perLane[4].
    for (std::size_t c = 0; c < 5; ++c) {
        if (browse.perLane[c] == nullptr)
            continue;
        const std::vector<Psr6::Entry>& entries = browse.perLane[c]->entries;
        MapKeyTable<const Psr6::Entry*>& lookup = context.lookup[c];
        // Reserving keeps the table from rehashing during the pass, which would make the slots
        // fetched ahead worthless. For 1000 entries it takes 2048 slots, the first power of two
        // not below 2000.
        lookup.reserve(entries.size());
        hashes.clear();
        for (const Psr6::Entry& e : entries)
            hashes.push_back(mapKeyHash(mapPathHash(e.path), e.articulation));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (++seen % 128 == 0 && cancelled())
                return false;
            if (i + kAhead < entries.size())
                lookup.prefetch(hashes[i + kAhead]);
            const Psr6::Entry& e = entries[i];
            const auto same = [&e](const Psr6::Entry* in) { return in->articulation == e.articulation && in->path == e.path; };
            // The table keeps the address of the entry, so the entries vector must not grow or
            // move until the candidates are admitted.
            lookup.insert(hashes[i], &e, same);
        }
    }

    static const std::vector<IndexRecord> kNone;
    const std::vector<IndexRecord>& records = snapshot.records ? *snapshot.records : kNone;
    // One probe per articulation (or per record without any), in admission order.
    struct Probe {
        std::uint64_t hash;
        const IndexDescriptor* descriptor;
        std::uint8_t type;
    };
    std::vector<Probe> probes;
    std::vector<std::uint64_t> pathHashes;
    pathHashes.reserve(records.size());
    for (const IndexRecord& r : records) {
        if (pathHashes.size() % 128 == 127 && cancelled())
            return false;
        const std::uint64_t pathHash = pathHashes.emplace_back(mapPathHash(r.path));
        const auto type = static_cast<std::uint8_t>(r.drumType);
        // A record without articulations counts as one, with id 1 when it has a drum type and 0
        // when it has none. The same rule is applied in the admission loop, and the two must agree
        // for the fetched slots to be the ones probed.
        if (r.articulations.empty())
            probes.push_back({mapKeyHash(pathHash, r.drumType != DrumType::None ? 1 : 0), &r.descriptor, type});
        for (const IndexArticulation& a : r.articulations)
            probes.push_back({mapKeyHash(pathHash, a.id), &a.descriptor, type});
    }
    context.candidates.reserve(probes.size());
    context.admitted.reserve(probes.size());
    std::size_t next = 0;
    // Fetches in three stages, since each address is only known once the data before it has
    // arrived. With next at 100 it asks for the descriptor and table slots of probe 116, the score
    // entry of probe 108 and the path bytes of probe 104.
    const auto fetchAhead = [&context, &probes, &next] {
        if (const std::size_t i = next + kAhead; i < probes.size()) {
            const char* values = reinterpret_cast<const char*>(probes[i].descriptor);
            for (std::size_t b = 0; b < sizeof(IndexDescriptor); b += 64)
                __builtin_prefetch(values + b);
            context.admitted.prefetch(probes[i].hash);
            if (context.hasQuery && probes[i].type <= 4)
                context.lookup[probes[i].type].prefetch(probes[i].hash);
        }
        // peek looks at the first slot only, so after a collision it may find nothing or another
        // entry; that costs a wasted hint and cannot alter the result.
        if (const std::size_t i = next + kAhead / 2; i < probes.size() && context.hasQuery && probes[i].type <= 4)
            if (const Psr6::Entry* e = context.lookup[probes[i].type].peek(probes[i].hash))
                __builtin_prefetch(e);
        if (const std::size_t i = next + kAhead / 4; i < probes.size() && context.hasQuery && probes[i].type <= 4)
            if (const Psr6::Entry* e = context.lookup[probes[i].type].peek(probes[i].hash))
                __builtin_prefetch(e->path.data());
        // Advances once per call, so the loop below calls this for rejected articulations too;
        // skipping one would shift all later hints.
        ++next;
    };
    for (std::size_t ri = 0; ri < records.size(); ++ri) {
        const IndexRecord& r = records[ri];
        if (cancelled())
            return false;
        context.record = &r;
        context.recordPathHash = pathHashes[ri];
        if (r.articulations.empty()) {
            fetchAhead();
            // A null descriptor is how both calls in this loop say that there is nothing usable to
            // place.
            addMapCandidate(context, r.hasDescriptor ? &r.descriptor : nullptr, r.drumType != DrumType::None ? 1 : 0);
            continue;
        }
        for (const IndexArticulation& a : r.articulations) {
            if (cancelled())
                return false;
            fetchAhead();
            addMapCandidate(context, a.status == 0 ? &a.descriptor : nullptr, a.id);
        }
    }
    const std::vector<MapCandidate>& candidates = context.candidates;

    std::optional<FixedCategoryMapReference> reference;
    if (query) {
        const auto p = projectDescriptor(*query);
        reference = FixedCategoryMapReference{p[0], p[1], t};
    }
    // points, layout.positions and candidates share one index from here on.
    std::vector<FixedCategoryMapPoint> points;
    points.reserve(candidates.size());
    for (const MapCandidate& c : candidates)
        points.push_back({c.projection[0], c.projection[1], c.drumType});
    FixedCategoryMap layout = seedFixedCategoryMap(points, reference, cancel);
    if (!layout.done || layout.cancelled)
        return false;
    // browse is written from this point, so a later cancellation leaves it partly filled and the
    // caller has to drop it on false.
    browse.referencePlaced = layout.reference.has_value();
    browse.reference = layout.reference ? librarymap::toMap(*layout.reference) : std::array<double, 2>{0.0, 0.0};

    std::vector<std::array<double, 2>> positions = layout.positions;
    if (layout.reference && query) {
        const auto& ref = *layout.reference;
        const auto away = [&ref](const std::array<double, 2>& p) { return std::hypot(p[0] - ref[0], p[1] - ref[1]); };
        // Sorted by value, not through the candidates: the same comparisons on the
        // same sequence, so the same order.
        struct Member {
            double similarity, away;
            std::array<double, 2> at;
            std::size_t index;
        };
        // Equal distances are settled by the coordinates, so two members that still tie stand at
        // the same spot and their order makes no difference.
        const auto nearer = [](const Member& a, const Member& b) {
            if (a.away != b.away)
                return a.away < b.away;
            return a.at < b.at;
        };
        std::array<std::vector<Member>, 6> groups;
        std::array<std::size_t, 6> sizes{};
        for (const MapCandidate& c : candidates)
            ++sizes[std::min<std::size_t>(c.drumType, 5)];
        for (std::size_t g = 0; g < 6; ++g)
            groups[g].reserve(sizes[g]);
        for (std::size_t i = 0; i < candidates.size(); ++i)
            groups[std::min<std::size_t>(candidates[i].drumType, 5)].push_back(
                {candidates[i].similarity, away(layout.positions[i]), layout.positions[i], i});
        std::vector<Member> spots;
        // Only the assignment changes, not the set of positions in a group. Members with
        // similarities 0.9, 0.5 and 0.7 at distances 3, 1 and 2 end up at distances 1, 3 and 2.
        for (auto& ranked : groups) {
            if (cancelled())
                return false;
            if (ranked.size() < 2)
                continue;
            // The group's positions nearest the reference first ...
            spots = ranked;
            std::sort(spots.begin(), spots.end(), nearer);
            // ... go to its members most similar first.
            std::sort(ranked.begin(), ranked.end(), [&nearer](const Member& a, const Member& b) {
                // Members of equal similarity keep their relative nearness to the reference.
                if (a.similarity != b.similarity)
                    return a.similarity > b.similarity;
                return nearer(a, b);
            });
            for (std::size_t k = 0; k < ranked.size(); ++k)
                positions[ranked[k].index] = spots[k].at;
        }
    }

    // The points go in in key order, each at the end of the tree: candidates come in
    // the snapshot's path order already, or are sorted once here. Keys are unique,
    // the admitted set saw to that.
    struct Keyed {
        std::uint64_t head0, head1;  // the path's first 16 bytes, big-endian, zero-padded
        std::string_view path;
        std::uint64_t id;
        std::size_t index;
    };
    // Packs eight bytes so that comparing integers compares text: "ab" becomes 0x6162000000000000.
    // The cast to unsigned char keeps bytes above 127 from being sign-extended over the others.
    const auto headOf = [](std::string_view p, std::size_t from) {
        std::uint64_t h = 0;
        for (std::size_t b = from; b < from + 8; ++b)
            h = h << 8 | (b < p.size() ? static_cast<unsigned char>(p[b]) : 0u);
        return h;
    };
    std::vector<Keyed> order;
    order.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string_view p = candidates[i].path;
        order.push_back({headOf(p, 0), headOf(p, 8), p, candidates[i].articulationId, i});
    }
    // Byte order of the paths, then ids: the padded heads order as the bytes do, and
    // equal heads leave it to the whole paths.
    const auto before = [](const Keyed& a, const Keyed& b) {
        if (a.head0 != b.head0)
            return a.head0 < b.head0;
        if (a.head1 != b.head1)
            return a.head1 < b.head1;
        if (const int c = a.path.compare(b.path); c != 0)
            return c < 0;
        return a.id < b.id;
    };
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::sort(order.begin(), order.end(), before);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if ((k + 1) % 128 == 0 && cancelled())
            return false;
        if (k + kAhead < order.size()) {
            __builtin_prefetch(&candidates[order[k + kAhead].index]);
            __builtin_prefetch(&positions[order[k + kAhead].index]);
        }
        const std::size_t i = order[k].index;
        const MapCandidate& c = candidates[i];
        const auto m = librarymap::toMap(positions[i]);
        // The hint makes each insertion cheap only while keys arrive in ascending order, which is
        // why before has to order them as MapKey does. The path is copied, so the points do not
        // depend on the snapshot's lifetime.
        browse.points.emplace_hint(browse.points.end(), MapKey{std::string(c.path), c.articulationId},
                                   Bpsr6::Point{m[0], m[1], query ? c.similarity : -1.0, c.score});
    }
    if (cancelled())
        return false;
    browse.mapParams = layout.params;
    return true;
}

}  // namespace kv6::lib
