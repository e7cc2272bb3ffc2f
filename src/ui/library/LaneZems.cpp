/*
 * Builds the library rows shown for a lane from an index snapshot, with their match percents,
 * summary texts and map positions. collectLaneZems picks the drum class, turns matching records
 * into candidates, orders them by stored lane matches or a fresh similarity ranking, and appends
 * the unclassified records as a separately sorted tail. Candidates point into the snapshot's
 * records, and the finished rows are filled from them before the call returns. The similarity and
 * projection helpers at the end supply the numbers and read their tables from the query's models.
 */
#include "ui/library/LaneZems.h"

#include "analysis/physical/SimilarityRanking.h"
#include "library/core/Ids.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::ui::library {

namespace {

using lib::IndexDescriptor;
using lib::IndexRecord;

// One row to be: its record, its articulation (null for a whole record), its key and
// its descriptor (null without one).
struct Candidate {
    // The pointers refer into the snapshot's record vector and own nothing, so the vector must
    // stay unchanged while candidates exist.
    const IndexRecord* record = nullptr;
    int recordIndex = -1;
    const lib::IndexArticulation* articulation = nullptr;
    // A whole record uses 1, while the feed scores look it up under 0; unclassifiedPart converts
    // between the two.
    std::uint64_t key = 1;
    const IndexDescriptor* descriptor = nullptr;
    std::string name;
};

// The articulation is named only where a record has several, as in "Kit (Rim)"; a single one would
// add nothing to the record's name.
std::string articulationName(const IndexRecord& record, const lib::IndexArticulation& a)
{
    return record.articulations.size() > 1 ? record.name + " (" + a.name + ")" : record.name;
}

// An articulation keeps a descriptor only when its fingerprint record exists.
const IndexDescriptor* descriptorOf(const lib::IndexArticulation& a) { return a.status == 0 ? &a.descriptor : nullptr; }
const IndexDescriptor* descriptorOf(const IndexRecord& r) { return r.hasDescriptor ? &r.descriptor : nullptr; }

// Adds one candidate per articulation, or a single one for the whole record when it lists none, so
// every record yields at least one row.
void addCandidates(std::vector<Candidate>& out, const IndexRecord& record, int index)
{
    if (record.articulations.empty()) {
        out.push_back({&record, index, nullptr, 1, descriptorOf(record), record.name});
        return;
    }
    for (const auto& a : record.articulations)
        out.push_back({&record, index, &a, a.id, descriptorOf(a), articulationName(record, a)});
}

// A set callback decides alone and the id list is not consulted. The list must be sorted by
// compareId16, since the binary search would otherwise miss entries.
bool isFavourite(const LaneZemQuery& query, const fmt::Hash16& id)
{
    if (query.favourites)
        return query.favourites(id).favorite;
    if (query.favouriteIds != nullptr)
        return std::binary_search(query.favouriteIds->begin(), query.favouriteIds->end(), id,
                                  [](const fmt::Hash16& a, const fmt::Hash16& b) {
                                      return lib::compareId16(a.data(), b.data()) < 0;
                                  });
    return false;
}

// The fields every row copies from its record and candidate.
ZemEntry baseEntry(const LaneZemQuery& query, const Candidate& c)
{
    ZemEntry e;
    e.name = c.name;
    e.path = c.record->path;
    e.label = c.record->label;
    e.summary = zemSummaryText(*c.record);
    e.kitName = c.record->name;
    e.contentId = c.record->digest;
    e.hasHash = c.record->digest != fmt::Hash16{};
    e.isZem6 = c.record->sourceKind == 2;
    e.format = c.record->sourceKind;
    e.dynamicCount = c.record->dynamicCount;
    e.articulationCount = c.record->articulationCount;
    e.roundRobinCount = c.record->roundRobinCount;
    e.indexRow = c.recordIndex;
    e.isFavourite = isFavourite(query, c.record->digest);
    return e;
}

// Without a descriptor the row keeps its default position and flag. With `showOnMap` false the
// position is still filled in, but the row is not marked as having one.
void place(ZemEntry& e, const IndexDescriptor* d, bool showOnMap, const LibraryModels& models)
{
    if (d == nullptr)
        return;
    e.mapPos = mapPositionOf(*d, models);
    e.hasMapPos = showOnMap;
}

// Path and key break ties between equal names, so the order of such rows does not depend on their
// place in the index.
bool byNamePathKey(const Candidate& a, const Candidate& b)
{
    if (a.name != b.name)
        return a.name < b.name;
    if (a.record->path != b.record->path)
        return a.record->path < b.record->path;
    return a.key < b.key;
}

// The candidates with a descriptor in the order of the class's ranking, each with
// its percent.
std::vector<std::pair<std::size_t, int>> rankCandidates(const LaneZemQuery& query, int c,
                                                        const std::vector<Candidate>& candidates)
{
    // One slot per candidate, with a null descriptor where there is none, so that the index in a
    // ranked result is also the candidate's index.
    std::vector<physical::SimilarityCandidate> input(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        input[i].key = candidates[i].record->digest;
        input[i].descriptor = candidates[i].descriptor;
        input[i].tag = candidates[i].key;
    }
    const auto ranked = physical::rankBySimilarity(*query.models.classes, query.descriptor,
                                                   static_cast<std::uint8_t>(c), input.data(), input.size());
    std::vector<std::pair<std::size_t, int>> out;
    out.reserve(ranked.size());
    for (const auto& m : ranked)
        out.emplace_back(static_cast<std::size_t>(m.index), m.percent);
    return out;
}

// The ranking's order: the ranked rows as given, then the others sorted by `less`.
struct RankOrder {
    // `order` holds candidate indices in display order, while `percent` and `ranked` are indexed
    // by candidate. A percent of -1 marks a row that was not ranked.
    std::vector<std::size_t> order;
    std::vector<int> percent;
    std::vector<char> ranked;
    explicit RankOrder(std::size_t n) : percent(n, -1), ranked(n, 0) { order.reserve(n); }
    // Must be called at most once per candidate, because a second call would list the row twice;
    // the lane match loop checks `ranked` for that reason.
    void rank(std::size_t i, int p)
    {
        ranked[i] = 1;
        order.push_back(i);
        percent[i] = p;
    }
    void rankAll(const std::vector<std::pair<std::size_t, int>>& byRank)
    {
        for (const auto& [i, p] : byRank)
            rank(i, p);
    }
    // Must come after the last rank call, since it appends whatever is unranked at that moment.
    // Rows that `less` holds equal keep their candidate order.
    template <typename Less>
    void appendRest(Less less)
    {
        std::vector<std::size_t> rest;
        for (std::size_t i = 0; i < ranked.size(); ++i)
            if (!ranked[i])
                rest.push_back(i);
        std::stable_sort(rest.begin(), rest.end(), less);
        order.insert(order.end(), rest.begin(), rest.end());
    }
};

// Builds one row per articulation. The order and percents come from the lane's stored matches when
// the query asks for them and they exist, otherwise from a ranking against the query's descriptor,
// and with neither the rows are sorted by name, path and key.
std::vector<ZemEntry> classifiedCandidateForm(const LaneZemQuery& query, int lane, int c,
                                              const std::vector<IndexRecord>& records)
{
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (static_cast<int>(records[i].drumType) == c)
            addCandidates(candidates, records[i], static_cast<int>(i));

    RankOrder ro(candidates.size());
    std::vector<int> reference(candidates.size(), -1);
    std::vector<double> score(candidates.size(), -1.0);
    if (query.useLaneMatches && query.laneMatches != nullptr) {
        // The views refer to the records' own path strings, so looking up a match copies no path.
        // If two candidates share path and key, emplace keeps the first.
        std::map<std::pair<std::string_view, std::uint64_t>, std::size_t> byKey;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            byKey.emplace(std::make_pair(std::string_view(candidates[i].record->path), candidates[i].key), i);
        for (const auto& m : query.laneMatches->entries) {
            const auto it = byKey.find({std::string_view(m.path), m.articulation});
            if (it == byKey.end())
                continue;
            const std::size_t i = it->second;
            // Set before the checks below, so a match without a usable percent still supplies its
            // reference value.
            reference[i] = m.second;
            if (m.percent < 0 || ro.ranked[i])
                continue;
            ro.rank(i, m.percent);
            // The exact score is kept only if it rounds to the stored percent. A distance of 0.105
            // gives about 0.9003, which agrees with 90; beside a stored 85 the score would stay
            // -1.
            if (std::isfinite(m.distance) && m.distance >= 0.0 && std::lround(std::exp(-m.distance) * 100.0) == m.percent)
                score[i] = std::exp(-m.distance);
        }
    } else if (query.descriptorValid) {
        ro.rankAll(rankCandidates(query, c, candidates));
    }
    ro.appendRest([&](std::size_t a, std::size_t b) { return byNamePathKey(candidates[a], candidates[b]); });

    // Without lane matches, the reference value compares each row with the zem at the query's
    // current path. If that zem is not among the candidates or has no descriptor, the values stay
    // -1.
    if (!query.useLaneMatches && !query.currentPath.empty()) {
        const IndexDescriptor* current = nullptr;
        for (const auto& cand : candidates)
            if (cand.key == query.currentArticulation && cand.record->path == query.currentPath) {
                current = cand.descriptor;
                break;
            }
        if (current != nullptr)
            for (std::size_t i = 0; i < candidates.size(); ++i)
                if (candidates[i].descriptor != nullptr)
                    reference[i] = similarityPercentOf(*candidates[i].descriptor, *current, c, query.models);
    }

    std::vector<ZemEntry> out;
    out.reserve(ro.order.size());
    for (const std::size_t i : ro.order) {
        ZemEntry e = baseEntry(query, candidates[i]);
        e.matchPercent = ro.percent[i];
        e.referenceValue = reference[i];
        e.score = score[i];
        e.articulation = candidates[i].key;
        e.hasArticulation = true;
        // Lanes 4 and 5 share drum class 4; rows listed for lane 5 get a position but are not
        // marked for the map.
        place(e, candidates[i].descriptor, lane != 5, query.models);
        out.push_back(std::move(e));
    }
    return out;
}

// The simpler form for an index without articulations: one row per record, with `hasArticulation`
// left unset. Ranked rows come first and the others follow by name.
std::vector<ZemEntry> classifiedRecordForm(const LaneZemQuery& query, int lane, int c,
                                           const std::vector<IndexRecord>& records)
{
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (static_cast<int>(records[i].drumType) == c)
            candidates.push_back({&records[i], static_cast<int>(i), nullptr, 1, descriptorOf(records[i]), records[i].name});
    RankOrder ro(candidates.size());
    if (query.descriptorValid)
        ro.rankAll(rankCandidates(query, c, candidates));
    // Compares names alone, so records with equal names stay in index order.
    ro.appendRest([&](std::size_t a, std::size_t b) { return candidates[a].name < candidates[b].name; });

    std::vector<ZemEntry> out;
    out.reserve(ro.order.size());
    for (const std::size_t i : ro.order) {
        ZemEntry e = baseEntry(query, candidates[i]);
        e.matchPercent = ro.percent[i];
        // Here the reference is the query's own descriptor, not the zem at the current path as in
        // the candidate form.
        if (query.descriptorValid && candidates[i].descriptor != nullptr)
            e.referenceValue = similarityPercentOf(*candidates[i].descriptor, query.descriptor, c, query.models);
        e.articulation = 1;
        place(e, candidates[i].descriptor, lane != 5, query.models);
        out.push_back(std::move(e));
    }
    return out;
}

// Lists the records without a drum type, marked as such in name and summary. Their percent comes
// from the feed scores if the query carries them, otherwise from a comparison with a reference
// descriptor under class `c`.
std::vector<ZemEntry> unclassifiedPart(const LaneZemQuery& query, int c, const std::vector<IndexRecord>& records)
{
    const IndexDescriptor* reference = nullptr;
    // An explicit drum class or a query without lane matches uses the query's descriptor.
    // Otherwise the descriptor stored with the lane matches is used, so the percents refer to the
    // same sound as those matches.
    if (query.drumClass.has_value() || !query.useLaneMatches) {
        if (query.descriptorValid)
            reference = &query.descriptor;
    } else if (query.laneMatches != nullptr && query.laneMatches->queryDescriptor.has_value()) {
        reference = &*query.laneMatches->queryDescriptor;
    }
    std::vector<ZemEntry> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].drumType != lib::DrumType::None)
            continue;
        std::vector<Candidate> candidates;
        addCandidates(candidates, records[i], static_cast<int>(i));
        for (const Candidate& cand : candidates) {
            ZemEntry e = baseEntry(query, cand);
            e.name += " (Unclassified)";
            e.summary += " \xC2\xB7 Unclassified";
            e.unclassified = true;
            if (cand.articulation != nullptr) {
                e.articulation = cand.key;
                e.hasArticulation = true;
            }
            // Feed scores replace the comparison entirely: a row missing from them keeps its
            // default percent and is not measured against the reference.
            if (query.feedScores != nullptr) {
                const auto it = query.feedScores->find({e.path, cand.articulation != nullptr ? cand.key : 0});
                if (it != query.feedScores->end()) {
                    e.matchPercent = it->second.first;
                    e.score = it->second.second;
                }
            } else if (reference != nullptr && cand.descriptor != nullptr) {
                e.matchPercent = similarityPercentOf(*cand.descriptor, *reference, c, query.models);
            }
            place(e, cand.descriptor, true, query.models);
            out.push_back(std::move(e));
        }
    }
    // Sorted after the suffix was added, so equal percents are ordered by the full displayed name.
    std::stable_sort(out.begin(), out.end(), logic::compareUnclassifiedZems);
    return out;
}

}  // namespace

// Any lane outside 0..5 maps to 5, a class for which collectLaneZems lists just the unclassified
// rows.
int laneDrumClass(int lane) noexcept
{
    if (lane >= 0 && lane <= 3)
        return lane;
    return lane == 4 || lane == 5 ? 4 : 5;
}

namespace logic {

std::vector<ZemEntry> collectLaneZems(const LaneZemQuery& query, int lane)
{
    if (query.snapshot.records == nullptr)
        return {};
    const auto& records = *query.snapshot.records;
    // A drum class in the query overrides the lane's own, but `lane` still decides whether
    // classified rows are marked for the map.
    const int c = query.drumClass.has_value() ? *query.drumClass : laneDrumClass(lane);
    std::vector<ZemEntry> out;
    // Class 5 rows are the unclassified part; listing them twice would duplicate rows.
    if (c >= 0 && c <= 4) {
        const bool anyArticulations = std::any_of(records.begin(), records.end(),
                                                  [](const IndexRecord& r) { return !r.articulations.empty(); });
        // A single record with articulations switches the whole list to the candidate form, so
        // rows of both kinds are ordered by one rule.
        out = query.useLaneMatches || anyArticulations ? classifiedCandidateForm(query, lane, c, records)
                                                       : classifiedRecordForm(query, lane, c, records);
    }
    // The tail is sorted on its own, so an unclassified row at 95 percent still comes after a
    // classified one at 40.
    auto rest = unclassifiedPart(query, c, records);
    out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return out;
}

// Higher percent first, then name and path; for the same file the whole-record row precedes its
// articulations. Two equal whole-record rows compare false both ways, which the sort requires of
// its comparator.
bool compareUnclassifiedZems(const ZemEntry& a, const ZemEntry& b)
{
    if (a.matchPercent != b.matchPercent)
        return a.matchPercent > b.matchPercent;
    if (a.name != b.name)
        return a.name < b.name;
    if (a.path != b.path)
        return a.path < b.path;
    if (a.hasArticulation != b.hasArticulation)
        return !a.hasArticulation;
    return a.hasArticulation && a.articulation < b.articulation;
}

}  // namespace logic

// Counts that say little are left out. Five dynamics, 3 round robins, one articulation, source
// kind 2 and 24,600,000 bytes give "5 dynamics · 3 RR · Zem 6 · 25 MB".
std::string zemSummaryText(const IndexRecord& record)
{
    std::vector<std::string> parts;
    if (record.dynamicCount > 0)
        parts.push_back(std::to_string(record.dynamicCount) + " dynamics");
    if (record.roundRobinCount > 1)
        parts.push_back(std::to_string(record.roundRobinCount) + " RR");
    if (record.articulationCount > 1)
        parts.push_back(std::to_string(record.articulationCount) + " articulations");
    static const char* const formats[] = {"Legacy v3", "Legacy v4", "Zem 6", "Audio"};
    // The table is indexed by source kind, so its order must follow those values; a kind above 3
    // is shown as "Zem 6" instead of reading past the end.
    parts.emplace_back(record.sourceKind <= 3 ? formats[record.sourceKind] : "Zem 6");
    long long mb = 0;
    // A file that is not empty shows at least 1 MB: 300,000 bytes would round to 0. A size of zero
    // stays "0 MB".
    if (record.fileSize > 0)
        mb = std::max(1LL, std::llround(static_cast<double>(record.fileSize) / 1000000.0));
    parts.push_back(std::to_string(mb) + " MB");
    std::string text;
    for (const auto& p : parts) {
        if (!text.empty())
            text += " \xC2\xB7 ";
        text += p;
    }
    return text;
}

int similarityPercentOf(const IndexDescriptor& a, const IndexDescriptor& b, int c, const LibraryModels& models)
{
    // The class table is indexed by `c`, so the check must come first. Class 5 ends here, which
    // gives unclassified rows compared under it 0 percent.
    if (c < 0 || c > 4)
        return 0;
    const double* row = (*models.classes)[static_cast<std::size_t>(c)].data();
    return physical::similarityPercent(physical::descriptorDistance(a, b, row), row);
}

// Centres, weights and scales each descriptor value with the table's row for it, then sums the
// results along the two map axes.
std::pair<double, double> projectionSums(const double* values, const physical::PooledModelRow& table) noexcept
{
    double x = 0.0, y = 0.0;
    for (std::size_t j = 0; j < physical::kDescriptorValues; ++j) {
        const double z = (values[j] - table[physical::kMeanAt + j]) * table[physical::kWeightAt + j] /
                         table[physical::kScaleAt + j];
        // Skips a value that is not a number or whose scale is zero, so one bad entry does not
        // spoil both sums.
        if (!std::isfinite(z))
            continue;
        x += z * table[physical::kAxisXAt + j];
        y += z * table[physical::kAxisYAt + j];
    }
    return {x, y};
}

// Sums of zero land on (500, 260), and kMapUnit stretches the sums into map units around that
// point.
MapPoint mapPositionOf(const IndexDescriptor& descriptor, const LibraryModels& models)
{
    const auto [sx, sy] = projectionSums(descriptor.data(), *models.projection);
    const MapPoint p{500.0 + kMapUnit * sx, 260.0 + kMapUnit * sy};
    // The position is checked as well as the sums, because finite sums can still overflow when
    // scaled; the default point is returned then.
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(p.x) || !std::isfinite(p.y))
        return {};
    return p;
}

}  // namespace kv6::ui::library
