/*
 * Ties hit edits to positions in source audio, so they follow their playback regions when the
 * timeline changes. buildRegionLayout turns region records into timeline pieces, each with a
 * linear rule from host frame to source sample; buildLayoutIndex sorts the pieces for the opposite
 * lookup, which findLayoutPlacement answers. remapHitEvents combines them: it gives an event a
 * source position through a layout, looks that position up in the new layout, then moves, restores
 * or orphans the event. Region ids must carry over between layouts in the same RegionIds, since
 * they tell a moved region from another one playing the same audio.
 */
#include "processor/ara/AraLayout.h"

#include "analysis/map/records/MapRecords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv6::ara {

namespace {

constexpr std::uint64_t kPrime = 0x100000001b3ull;

// The rule is source sample = host frame x step + offset. A hash of 0 means no usable source, and
// the other values then keep their defaults.
struct RegionValues {
    std::uint32_t hash = 0;
    double offset = 0.0;
    double step = 1.0;
};

RegionValues valuesOf(const AraRegionRecord& rec, const AraPlaybackRegion6* region, double rate)
{
    RegionValues v;
    const AraAudioSource6* source = region != nullptr ? region->source() : nullptr;
    // The negated comparisons also catch NaN rates, which a plain "<= 0" test would let through to
    // the division below.
    if (source == nullptr || !(rate > 0.0) || !(source->sampleRate > 0.0))
        return v;
    double g = 1.0;
    if (!rec.unstretched) {
        const double dm = region->durationInModificationTime;
        const double dp = region->durationInPlaybackTime;
        // Source time per playback time: 2 s of source played over 4 s gives 0.5. A duration that
        // is not positive falls back to 1.
        g = dm > 0.0 && dp > 0.0 ? dm / dp : 1.0;
    }
    v.hash = sourceHashOf(source->persistentId, source->sampleRate);
    // With an unstretched region starting at 2 s of playback and 0.5 s of a 44100 Hz source, the
    // offset is -1.5 x 44100 = -66150. At a 48000 Hz host the step is 0.91875, so frame 96000
    // gives 88200 - 66150 = 22050, which is 0.5 s of source.
    v.offset = (region->startInModificationTime - region->startInPlaybackTime * g) * source->sampleRate;
    v.step = g * source->sampleRate / rate;
    return v;
}

// Rounded to nearest, halves away from zero; false outside +-9e18 or not
// finite. Truncation and the fraction's sign decide, without a library call.
bool roundedPosition(double t, std::int64_t& out) noexcept
{
    // The limit lies below the largest 64-bit integer, so the cast and the step by one cannot
    // overflow. NaN fails the comparison too.
    if (!(std::abs(t) <= 9.0e18))
        return false;
    auto i = static_cast<std::int64_t>(t);
    const double fraction = t - static_cast<double>(i);
    if (fraction >= 0.5)
        ++i;
    else if (fraction <= -0.5)
        --i;
    out = i;
    return true;
}

}  // namespace

// Chainable: feeding the result back in as h hashes the next bytes as if all had been passed at
// once, and n = 0 returns h unchanged.
std::uint64_t contentKeyBytes(std::uint64_t h, const void* data, std::size_t n) noexcept
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * kPrime;
    return h;
}

std::uint64_t sourceIdentityHash(std::string_view identity, double sampleRate) noexcept
{
    std::uint64_t h = contentKeyBytes(kContentKeyStart, identity.data(), identity.size());
    std::uint64_t bits = 0;
    std::memcpy(&bits, &sampleRate, sizeof bits);
    // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's byte
    // order.
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
        h = contentKeyBytes(h, &byte, 1);
    }
    return h;
}

std::uint32_t sourceHashOf(std::string_view identity, double sampleRate) noexcept
{
    const std::uint64_t h = sourceIdentityHash(identity, sampleRate);
    const auto folded = static_cast<std::uint32_t>((h >> 32) ^ (h & 0xFFFFFFFFu));
    // 0 is reserved for "no source" throughout the layout code, so a fold that yields 0 becomes 1.
    return folded != 0 ? folded : 1;
}

std::vector<LayoutPiece> buildRegionLayout(double rate, const std::vector<AraRegionRecord>& records,
                                           const std::vector<const AraPlaybackRegion6*>& regions, RegionIds& ids)
{
    const std::size_t n = std::min(records.size(), regions.size());
    std::vector<RegionValues> values(n);
    std::vector<std::int64_t> regionIds(n, 0);
    std::unordered_map<const AraPlaybackRegion6*, std::int64_t> fresh;
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = valuesOf(records[i], regions[i], rate);
        if (regions[i] == nullptr || values[i].hash == 0)
            continue;
        std::int64_t id = 0;
        // A region listed twice shares one id; one known from the previous call keeps its id;
        // otherwise the counter advances. If A is 1 and B is 2, a call with B and C leaves B at 2
        // and gives C 3.
        if (const auto f = fresh.find(regions[i]); f != fresh.end())
            id = f->second;
        else if (const auto o = ids.ids.find(regions[i]); o != ids.ids.end())
            id = o->second;
        else
            id = ++ids.next;
        fresh[regions[i]] = id;
        regionIds[i] = id;
    }
    // Regions absent from this call, or without a usable source, are forgotten here. One that
    // returns later gets a new id, because the counter never steps back.
    ids.ids.swap(fresh);

    std::int64_t length = 0;
    for (const AraRegionRecord& r : records)
        if (r.playStart < r.playEnd)
            length = std::max(length, r.playEnd);
    std::vector<LayoutPiece> out;
    for (const TimelinePiece& piece : cutTimeline(records.data(), records.size(), length)) {
        if (piece.owner == nullptr)
            continue;
        // The owner points into records, so the subtraction recovers its index. A record without a
        // matching region keeps hash 0 and id 0.
        const auto at = static_cast<std::size_t>(piece.owner - records.data());
        LayoutPiece p{piece.start, piece.end, 0, 0, 0.0, 1.0};
        if (at < n) {
            p.sourceHash = values[at].hash;
            p.regionId = regionIds[at];
            p.sourceOffset = values[at].offset;
            p.sourceStep = values[at].step;
        }
        if (!out.empty()) {
            LayoutPiece& last = out.back();
            // Adjoining pieces with identical values become one: [0, 100) and [100, 200) give [0,
            // 200). Exact comparison of the doubles is enough, as pieces of one record copy the
            // same values.
            if (last.end == p.start && last.sourceHash == p.sourceHash && last.regionId == p.regionId
                && last.sourceOffset == p.sourceOffset && last.sourceStep == p.sourceStep) {
                last.end = p.end;
                continue;
            }
        }
        out.push_back(p);
    }
    return out;
}

// Entries point into the layout, which must outlive the index and must not be changed while it is
// in use.
LayoutIndex buildLayoutIndex(const std::vector<LayoutPiece>& layout)
{
    LayoutIndex index;
    index.reserve(layout.size());
    for (const LayoutPiece& p : layout) {
        if (p.sourceHash == 0 || !(p.sourceStep > 0.0) || p.start >= p.end)
            continue;
        // The source range is widened by one step at each end, so a position that rounds onto an
        // edge frame is not missed. The lookup checks the exact frame afterwards.
        const double low = static_cast<double>(p.start) * p.sourceStep + p.sourceOffset - p.sourceStep;
        const double high = static_cast<double>(p.end) * p.sourceStep + p.sourceOffset + p.sourceStep;
        if (!std::isfinite(low) || !std::isfinite(high))
            continue;
        index.push_back({p.sourceHash, low, high, high, &p});
    }
    std::sort(index.begin(), index.end(), [](const LayoutIndexEntry& a, const LayoutIndexEntry& b) {
        return a.sourceHash != b.sourceHash ? a.sourceHash < b.sourceHash : a.low < b.low;
    });
    // Running maximum of high within one source. For ranges 0..100, 10..20 and 30..40 it is 100
    // throughout, so a backward search for 50 passes the two short ranges and still reaches the
    // first.
    for (std::size_t i = 1; i < index.size(); ++i)
        if (index[i].sourceHash == index[i - 1].sourceHash)
            index[i].maxHigh = std::max(index[i].high, index[i - 1].maxHigh);
    return index;
}

// Fills only the fields of out that are still null and never clears it, so callers start from a
// fresh one. A position that is not finite leaves it untouched.
void findLayoutPlacement(const LayoutIndex& index, std::uint32_t hash, double x, LayoutPlacement& out,
                         std::int64_t eventRegionId, std::int64_t eventFrame)
{
    if (!std::isfinite(x))
        return;
    // The first entry above (hash, x), then back while the running maximum still reaches x.
    // Branch-free halving: the first entry whose (hash, low) is above (hash, x).
    const auto above = [hash, x](const LayoutIndexEntry& e) {
        return e.sourceHash > hash || (e.sourceHash == hash && e.low > x);
    };
    const LayoutIndexEntry* base = index.data();
    std::size_t n = index.size();
    // The entry sought stays within base to base + n inclusive; the check after the loop settles
    // the last one.
    while (n > 1) {
        const std::size_t half = n / 2;
        base = above(base[half]) ? base : base + half;
        n -= half;
    }
    if (n == 1 && !above(*base))
        ++base;
    auto it = index.begin() + (base - index.data());
    // Usually one or two pieces match: those stay on the stack.
    struct Candidate {
        const LayoutPiece* piece;
        std::int64_t position;
    };
    std::array<Candidate, 16> few;  // only [0, count) is read: no clearing
    std::size_t count = 0;
    std::vector<Candidate> many;
    while (it != index.begin()) {
        --it;
        if (it->sourceHash != hash || !(x < it->maxHigh))
            break;
        if (!(x < it->high))
            continue;
        const LayoutPiece& p = *it->piece;
        std::int64_t t = 0;
        if (!roundedPosition((x - p.sourceOffset) / p.sourceStep, t) || t < p.start || t >= p.end)
            continue;
        if (count < few.size()) {
            few[count++] = {&p, t};
        } else {
            // The 17th match copies the first sixteen into the vector. From then on count stays at
            // 16 and the vector holds the whole list.
            if (many.empty())
                many.assign(few.begin(), few.end());
            many.push_back({&p, t});
        }
    }
    Candidate* first = many.empty() ? few.data() : many.data();
    Candidate* last = many.empty() ? few.data() + count : many.data() + many.size();
    // By start; a few entries, so an insertion sort.
    for (Candidate* c = first + 1; c < last; ++c)
        for (Candidate* d = c; d > first && d->piece->start < (d - 1)->piece->start; --d)
            std::swap(*d, *(d - 1));
    // In order of start, the earliest match wins. byId needs the event's own region, while
    // sameSpot accepts any region that plays this source position at the event's present frame.
    for (const Candidate* c = first; c != last; ++c) {
        if (out.byId == nullptr && eventRegionId != 0 && eventRegionId == c->piece->regionId) {
            out.byId = c->piece;
            out.position = c->position;
        }
        if (out.sameSpot == nullptr && c->position == eventFrame)
            out.sameSpot = c->piece;
    }
}

namespace {

// At least 1, so the remainder and division by the hop are always defined.
std::int64_t hopOf(const map::MapStateRecord& map) noexcept { return std::max<std::int64_t>(map.decimation, 1); }

// The piece containing frame (binary search by start), or null.
const LayoutPiece* pieceAt(const std::vector<LayoutPiece>& layout, std::int64_t frame) noexcept
{
    // Needs pieces sorted by start and not overlapping. With [0, 100) and [200, 300), frame 150
    // steps back to the first piece, lies past its end and gives null.
    auto it = std::upper_bound(layout.begin(), layout.end(), frame,
                               [](std::int64_t f, const LayoutPiece& p) { return f < p.start; });
    if (it == layout.begin())
        return nullptr;
    --it;
    return frame < it->end ? &*it : nullptr;
}

bool insideRanges(const std::vector<std::pair<std::int64_t, std::int64_t>>* ranges, std::int64_t frame) noexcept
{
    if (ranges == nullptr)
        return false;
    for (const auto& r : *ranges)
        if (frame >= r.first && frame < r.second)
            return true;
    return false;
}

struct NotedMove {
    std::uint8_t lane = 0;
    std::int64_t to = 0;
    std::int64_t extent = 0;
    std::int64_t from = 0;
};

}  // namespace

// Returns the first frame of the event's profile, counted back from the hit by its onset index, or
// -1 when none is known. The event's own frame is tried before the resolved one, and a current hit
// before a kept onset. The binary search needs the lane's hits sorted by frame.
std::int64_t hitEventExtent(const map::MapStateRecord& map, const map::HitEditEvent& e) noexcept
{
    if (e.lane >= map::kLaneCount)
        return -1;
    const map::LaneHits& lane = map.lanes[e.lane];
    const std::int64_t hop = hopOf(map);
    for (const std::int64_t f : {e.frame, e.resolvedFrame}) {
        if (f == -1)
            continue;
        const auto hit = std::lower_bound(lane.hits.begin(), lane.hits.end(), f,
                                          [](const map::MapHit& h, std::int64_t x) { return h.frame < x; });
        if (hit != lane.hits.end() && hit->frame == f && hit->onsetIndex >= 0 && hit->onsetIndex < map::kProfileLength)
            return f - hop * (map::kProfileLength - 1 - hit->onsetIndex);
        const auto kept = lane.onsets.find(f);
        if (kept != lane.onsets.end() && kept->second >= 0)
            return f - hop * (map::kProfileLength - 1 - kept->second);
    }
    return -1;
}

void remapHitEvents(RemapReport& report, map::MapStateRecord& map, const std::vector<LayoutPiece>& oldLayout,
                    const std::vector<LayoutPiece>& newLayout, bool firstMap, const RemapScope& scope)
{
    report = RemapReport{};
    const std::vector<LayoutPiece>& before = oldLayout.empty() ? newLayout : oldLayout;
    const LayoutIndex index = buildLayoutIndex(newLayout);
    std::vector<NotedMove> moves;
    for (map::HitEditEvent& e : map.events) {
        if (e.kind > 6)
            continue;
        const bool orphan = (e.flags & map::kEventIgnore) != 0;
        const bool signatureKind = e.kind >= 2 && e.kind <= 5;
        if (e.sourceHash == 0) {
            // An event without a source is read through the old layout where the document is
            // settled or the range is covered, so it can then move with its region. Elsewhere the
            // new layout is used, which leaves it at its frame.
            const bool inside = scope.documentSettled || insideRanges(scope.coveredRanges, e.frame);
            const std::vector<LayoutPiece>& chosen = inside ? before : newLayout;
            if (e.regionId != -1 && !orphan && !(e.unresolved != 0 && signatureKind)) {
                const LayoutPiece* p = pieceAt(chosen, e.frame);
                if (p != nullptr && p->sourceHash != 0) {
                    e.sourceHash = p->sourceHash;
                    e.sourcePos = static_cast<double>(e.frame) * p->sourceStep + p->sourceOffset;
                    e.regionId = p->regionId;
                    ++report.identified;
                } else if (p == nullptr && inside) {
                    // -1 records that no piece lay under the event, and later calls no longer try
                    // to identify it. Outside the covered ranges the event is left open for
                    // another attempt.
                    e.regionId = -1;
                }
            }
        }
        // Taken before the frame changes below, because the lookup goes by the old frame.
        const std::int64_t extent = signatureKind ? hitEventExtent(map, e) : -1;
        if (e.sourceHash == 0)
            continue;
        LayoutPlacement at;
        findLayoutPlacement(index, e.sourceHash, e.sourcePos, at, e.regionId, e.frame);
        if (at.byId == nullptr) {
            // The own region no longer plays this position, but another plays it at the same
            // frame. After a split of region 1 at frame 500, an event at 700 takes over the id of
            // the new right-hand region.
            if (at.sameSpot != nullptr) {
                if (at.sameSpot->regionId != 0)
                    e.regionId = at.sameSpot->regionId;
                e.flags = static_cast<std::uint8_t>(e.flags & ~map::kEventIgnore);
                report.restored += orphan ? 1 : 0;
            } else {
                // Orphaned, not deleted: the source hash and position stay, so a later layout that
                // plays them again clears the flag. Only a newly orphaned event is counted.
                e.flags = static_cast<std::uint8_t>(e.flags | map::kEventIgnore);
                e.unresolved = 1;
                e.resolvedFrame = -1;
                report.orphaned += orphan ? 0 : 1;
            }
            continue;
        }
        e.flags = static_cast<std::uint8_t>(e.flags & ~map::kEventIgnore);
        if (at.position == e.frame) {
            report.restored += orphan ? 1 : 0;
            continue;
        }
        const std::int64_t from = e.frame;
        // The source position is not recomputed, so rounding does not build up over repeated
        // moves. An orphan that returns at another frame counts as moved, not as restored.
        e.frame = at.position;
        e.resolvedFrame = -1;
        ++report.moved;
        if (signatureKind) {
            e.unresolved = 1;
            e.flags = static_cast<std::uint8_t>(e.flags | map::kEventBindByOnset
                                                | (firstMap ? map::kEventRenewSignature : 0));
            e.needsRender = 1;
            if (extent >= 0)
                moves.push_back({e.lane, at.position, extent, from});
        }
    }
    const std::int64_t hop = hopOf(map);
    // Onsets are written only after the event loop, since hitEventExtent reads the same tables for
    // later events. With hop 64, from 10000 and extent 9808, the span is 192 and k is 3, so the
    // new frame gets onset kProfileLength - 4.
    for (const NotedMove& m : moves) {
        if (m.to + m.extent - m.from < 0 || m.from - m.extent < 0 || m.to == std::numeric_limits<std::int64_t>::max())
            continue;
        const std::int64_t span = m.from - m.extent;
        // An extent found through the resolved frame may not lie whole hops from the event's
        // frame; no onset index would fit it.
        if (span % hop != 0)
            continue;
        const std::int64_t k = span / hop;
        if (k < map::kProfileLength && m.lane < map::kLaneCount)
            map.lanes[m.lane].onsets[m.to] = static_cast<std::int32_t>(map::kProfileLength - 1 - k);
    }
}

// Leaves the list sorted and disjoint. Touching ranges join as well: [0, 10) and [30, 40) with
// [10, 25) added give [0, 25) and [30, 40).
void unionRanges(std::vector<std::pair<std::int64_t, std::int64_t>>& list,
                 const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges)
{
    for (const auto& r : ranges)
        if (r.first < r.second)
            list.push_back(r);
    std::sort(list.begin(), list.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& r : list) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    list.swap(merged);
}

}  // namespace kv6::ara
