/*
 * Loads a saved map chunk into a session, moving it to the session's sample rate first if needed.
 * applyMapChunk decodes the chunk into local records, rescales those copies, and replaces the
 * session's maps, spans and caches after everything has fit. Rescaling rests on convertFrame, an
 * exact rounded ratio that reports overflow as nullopt; each failure travels up as false and
 * becomes an error result. Hits move first, because edit events are then looked up in the
 * old-to-new frame table the hits leave behind. Spans are painted last over a fresh layout, and
 * settled ones are turned into feature blocks.
 */
#include "state/restore/MapChunkApply.h"

#include "state/restore/RestoreRules.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

namespace kv6::state {
namespace {

using map::kUnknownLength;

// Frame products of a rate move need more than 64 bits before the division.
__extension__ typedef __int128 Wide;

// A hit on its way to the new rate. With a choice, t = w + J * (2303 - choice) holds, and the
// collision pass keeps it true by changing t and choice together. Without one, choice is -1 and w
// starts equal to t. index points back into the lane's original hits, since sorting reorders these
// entries.
struct Moved {
    std::int64_t oldFrame = 0;
    std::int64_t t = 0;
    std::int64_t w = 0;
    std::int32_t choice = -1;
    std::size_t index = 0;
};

// The frame a choice's window starts at, moved to the new rate, plus the tail.
std::optional<std::int64_t> convertWithChoice(std::int64_t frame, std::int32_t c, FrameRatio r, std::int64_t A, std::int64_t J,
                                              std::int64_t* wOut = nullptr)
{
    // Only the window start is scaled by the ratio; the tail of 2303 - c steps is rebuilt with the
    // new step J. From 48000 to 96000 with A = 1 and J = 2, frame 10000 and c = 2300 give start
    // 9997, w = 19994 and t = 19994 + 2 * 3 = 20000.
    const Wide start = static_cast<Wide>(frame) - static_cast<Wide>(A) * (2303 - c);
    if (start < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    const std::optional<std::int64_t> w = convertFrame(static_cast<std::int64_t>(start), r);
    if (!w)
        return std::nullopt;
    const Wide t = static_cast<Wide>(*w) + static_cast<Wide>(J) * (2303 - c);
    // kUnknownLength is a sentinel, so no real frame may reach it.
    if (t >= kUnknownLength)
        return std::nullopt;
    if (wOut != nullptr)
        *wOut = *w;
    return static_cast<std::int64_t>(t);
}

}  // namespace

FrameRatio frameRatio(std::int64_t oldRate, std::int64_t newRate) noexcept
{
    if (oldRate <= 0 || newRate <= 0)
        return {};
    // Reduced to lowest terms: 44100 to 48000 has g = 300 and gives 160 / 147. Equal rates give 1
    // / 1, which convertFrame passes through unchanged.
    const std::int64_t g = std::gcd(oldRate, newRate);
    return {newRate / g, oldRate / g};
}

// Computes x * e / f rounded to the nearest frame, halves upwards. kUnknownLength comes back as it
// is, so an unknown length or open span end survives a rate move.
std::optional<std::int64_t> convertFrame(std::int64_t x, FrameRatio r) noexcept
{
    if (x == kUnknownLength || r.e == r.f || r.e <= 0 || r.f <= 0)
        return x;
    std::int64_t q = x / r.f;
    std::int64_t m = x % r.f;
    // C++ division truncates towards zero; this turns it into a floor so that m lies in 0 to f - 1
    // and negative frames round the same way as positive ones.
    if (m < 0) {
        m += r.f;
        --q;
    }
    const Wide whole = static_cast<Wide>(r.e) * q;
    // Adding f before dividing by 2f is the rounding. With 160 / 147 and x = 100, q is 0 and m is
    // 100, so (147 + 32000) / 294 gives 109.
    const Wide rest = (static_cast<Wide>(r.f) + 2 * static_cast<Wide>(r.e) * m) / (2 * static_cast<Wide>(r.f));
    const Wide v = whole + rest;
    if (v >= kUnknownLength || v < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// Moves a whole record from its own rate to N, where A is the decimation step at the old rate and
// J the one at the new. Equal or non-positive rates count as success and change nothing,
// decimation included. On false, record and stats are as they were, because the work is done on
// copies.
bool rescaleMapRecord(RateConversionStats& stats, map::MapStateRecord& record, std::int32_t N, std::int32_t A,
                      std::int32_t J)
{
    const std::int32_t O = record.rate;
    if (N <= 0 || O <= 0 || O == N)
        return true;
    // Steps of at least 1 are needed below: with J = 0 the collision loop would add nothing to t.
    A = std::max(A, 1);
    J = std::max(J, 1);
    const FrameRatio r = frameRatio(O, N);
    map::MapStateRecord out = record;
    RateConversionStats local;

    for (std::size_t lane = 0; lane < out.lanes.size(); ++lane) {
        map::LaneHits& lh = out.lanes[lane];
        std::vector<Moved> moved;
        moved.reserve(lh.hits.size());
        for (std::size_t i = 0; i < lh.hits.size(); ++i) {
            const map::MapHit& h = lh.hits[i];
            Moved m;
            m.oldFrame = h.frame;
            m.index = i;
            std::int32_t c = h.onsetIndex;
            // A hit without a known onset index of its own borrows the one stored for its frame in
            // the lane's onsets, if that is known.
            if (!map::knownOnset(c)) {
                const auto it = lh.onsets.find(h.frame);
                c = it != lh.onsets.end() && map::knownOnset(it->second) ? it->second : -1;
            }
            ++local.hits;
            if (c < 0) {
                const std::optional<std::int64_t> t = convertFrame(h.frame, r);
                if (!t)
                    return false;
                m.t = m.w = *t;
                m.choice = -1;
            } else {
                ++local.hitsWithChoice;
                const std::optional<std::int64_t> t = convertWithChoice(h.frame, c, r, A, J, &m.w);
                if (!t)
                    return false;
                m.t = *t;
                m.choice = c;
            }
            moved.push_back(m);
        }
        // Equal new frames are ordered by window start, so the hit whose window starts later is
        // the one pushed on.
        const auto byT = [](const Moved& a, const Moved& b) { return a.t != b.t ? a.t < b.t : a.w < b.w; };
        std::stable_sort(moved.begin(), moved.end(), byT);
        for (std::size_t i = 1; i < moved.size(); ++i) {
            const std::int64_t prev = moved[i - 1].t;
            Moved& m = moved[i];
            // Makes frames strictly increasing, as rounding can land two hits on one frame.
            // Raising t by J while lowering choice by one leaves the window start where it was:
            // with J = 2, hits at 100 and 100 and a second choice of 5, the second ends at 102
            // with choice 4. A hit at choice 0 has no step left, so it gives up its choice and
            // takes the next frame.
            while (prev >= m.t) {
                if (m.choice > 0) {
                    m.t += J;
                    --m.choice;
                    ++local.moved;
                } else if (m.choice < 0) {
                    m.t = prev + 1;
                } else {
                    m.t = prev + 1;
                    m.choice = -1;
                    ++local.lostChoice;
                    break;
                }
            }
            if (m.t >= kUnknownLength)
                return false;
        }
        std::stable_sort(moved.begin(), moved.end(), [](const Moved& a, const Moved& b) { return a.t < b.t; });
        std::vector<map::MapHit> hits;
        hits.reserve(moved.size());
        std::map<std::int64_t, std::int64_t> frames;
        for (const Moved& m : moved) {
            map::MapHit h = lh.hits[m.index];
            h.frame = m.t;
            h.onsetIndex = m.choice;
            h.profileId = 0;
            hits.push_back(h);
            // If several hits shared an old frame, the table keeps the one with the lowest new
            // frame.
            frames.emplace(m.oldFrame, m.t);
        }
        std::map<std::int64_t, std::int32_t> onsets;
        for (const auto& [frame, c] : lh.onsets) {
            ++local.choiceEntries;
            std::int64_t to = 0;
            std::int32_t choice = c;
            if (const auto it = frames.find(frame); it != frames.end()) {
                to = it->second;
                // The collision pass may have lowered the hit's choice, so the entry takes the
                // hit's current value to stay in step with it.
                const map::MapHit* h = map::findHit(hits, to);
                if (h != nullptr && map::knownOnset(h->onsetIndex))
                    choice = h->onsetIndex;
            } else if (map::knownOnset(c)) {
                const std::optional<std::int64_t> t = convertWithChoice(frame, c, r, A, J);
                if (!t)
                    return false;
                to = *t;
            } else {
                const std::optional<std::int64_t> t = convertFrame(frame, r);
                if (!t)
                    return false;
                to = *t;
            }
            onsets.emplace(to, choice);  // a duplicate new frame keeps the first
        }
        lh.hits = std::move(hits);
        lh.onsets = std::move(onsets);
        // Must be filled for every lane before the edits below, which look their frames up here.
        local.hitFrames[lane] = std::move(frames);
    }

    // Edits follow their lane's hits where they name one, else the ratio.
    const auto mapThroughLane = [&](int lane, std::int64_t frame) -> std::optional<std::int64_t> {
        if (lane >= 0 && lane < map::kLaneCount) {
            const auto& frames = local.hitFrames[static_cast<std::size_t>(lane)];
            if (const auto it = frames.find(frame); it != frames.end())
                return it->second;
        }
        return convertFrame(frame, r);
    };
    for (map::HitEditEvent& e : out.events) {
        ++local.edits;
        // Kind 1 goes by the ratio alone, even if a hit sat on that frame. The other kinds follow
        // the hit, which may have been nudged off the plain ratio.
        const std::optional<std::int64_t> f = e.kind == 1 ? convertFrame(e.frame, r) : mapThroughLane(e.lane, e.frame);
        if (!f)
            return false;
        e.frame = *f;
        // A resolvedFrame of -1 is left alone, not converted as a position.
        if (e.resolvedFrame != -1) {
            const std::optional<std::int64_t> m = mapThroughLane(e.lane, e.resolvedFrame);
            if (!m)
                return false;
            e.resolvedFrame = *m;
        }
        if (e.kind != 0 && e.kind != 1 && e.kind != 6) {
            e.flags |= 1;
            ++local.approximate;
        }
    }
    const std::optional<std::int64_t> length = convertFrame(out.length, r);
    if (!length)
        return false;
    out.length = *length;
    out.rate = N;
    out.decimation = J;

    // Commit point: nothing below can return false. Counters add up over several calls, while the
    // rates and hitFrames are replaced and so describe the last record moved.
    record = std::move(out);
    stats.oldRate = O;
    stats.newRate = N;
    stats.hits += local.hits;
    stats.hitsWithChoice += local.hitsWithChoice;
    stats.moved += local.moved;
    stats.lostChoice += local.lostChoice;
    stats.choiceEntries += local.choiceEntries;
    stats.edits += local.edits;
    stats.approximate += local.approximate;
    stats.hitFrames = std::move(local.hitFrames);
    return true;
}

// Converts both edges of each span, so neighbours that shared an edge still share it. lists and
// stats change only if every edge fits.
bool rescaleSpanLists(MapSpanLists& lists, FrameRatio ratio, RateConversionStats& stats)
{
    MapSpanLists out;
    std::uint64_t kept = 0;
    std::uint64_t dropped = 0;
    for (std::size_t lane = 0; lane < lists.size(); ++lane) {
        for (const map::TaggedSpan& s : lists[lane]) {
            const std::optional<std::int64_t> a = convertFrame(s.start, ratio);
            const std::optional<std::int64_t> b = convertFrame(s.end, ratio);
            if (!a || !b)
                return false;
            // Rounding can empty a short span: at half the rate, 1 to 2 becomes 1 to 1 and is
            // dropped, while 2 to 3 becomes 1 to 2 and stays.
            if (*a >= *b) {
                ++dropped;
                continue;
            }
            map::TaggedSpan t = s;
            t.start = *a;
            t.end = *b;
            out[lane].push_back(t);
            ++kept;
        }
    }
    lists = std::move(out);
    stats.spansKept += kept;
    stats.spansDropped += dropped;
    return true;
}

void paintSpanLists(map::LaneSpanSet& set, const MapSpanLists& lists)
{
    std::int64_t largest = 0;
    bool unboundedEnd = false;
    for (const auto& lane : lists)
        for (const map::TaggedSpan& s : lane) {
            largest = std::max(largest, s.end);
            unboundedEnd = unboundedEnd || s.end == kUnknownLength;
        }
    // An unknown length is taken from the furthest saved end, unless some span is itself
    // open-ended.
    if (set.length == kUnknownLength && largest > 0 && !unboundedEnd)
        set.length = largest;
    const std::int64_t length = set.length;
    for (std::size_t lane = 0; lane < lists.size(); ++lane) {
        map::TaggedSpans& spans = set.spans[lane];
        // A lane saved with no spans while the length is unknown stays without
        // them, as a fresh session has it: whoever learns the length lays it out.
        if (lists[lane].empty() && length == kUnknownLength) {
            spans.clear();
            continue;
        }
        // Each lane starts as one unanalysed span over the full length, so gaps between saved
        // spans are covered too.
        spans.assign(1, map::TaggedSpan{0, length, map::SpanTag::Unanalysed, 0});
        map::TaggedSpans saved = lists[lane];
        // Painting in start order means that where saved spans overlap, the one starting later
        // wins.
        std::stable_sort(saved.begin(), saved.end(), [](const map::TaggedSpan& a, const map::TaggedSpan& b) { return a.start < b.start; });
        for (const map::TaggedSpan& s : saved) {
            const std::int64_t a = std::max<std::int64_t>(s.start, 0);
            const std::int64_t b = std::min(s.end, length);
            if (a >= b)
                continue;
            // The containment test below relies on an edge at both a and b. With length 100, a
            // saved span 20 to 150 is clipped to 20 to 100 and leaves 0 to 20 unanalysed.
            map::splitSpansAt(spans, a);
            map::splitSpansAt(spans, b);
            const map::SpanTag tag = static_cast<std::uint8_t>(s.tag) >= 4 ? map::SpanTag::Unanalysed : s.tag;
            for (map::TaggedSpan& r : spans)
                if (r.start >= a && r.end <= b) {
                    r.tag = tag;
                    r.stamp = s.stamp;
                }
        }
        map::coalesceSpans(spans);
        set.pending[lane].clear();
    }
}

void addSettledBlocks(map::LaneFeatureSet& features, const map::LaneSpanSet& set, std::int32_t decimation)
{
    // Frames per block. Spans are rounded outwards to whole blocks: with decimation 2, d is 512
    // and a span 600 to 1025 gives a = 1 and b = 3, so blocks 1 and 2. The negative branch floors,
    // as plain division would round towards zero.
    const std::int64_t d = 256 * static_cast<std::int64_t>(std::max(1, decimation));
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        if (features.features[static_cast<std::size_t>(lane)].empty())
            continue;
        for (const map::FrameSpan& s : map::spansWithTag(set, lane, map::SpanTag::Settled)) {
            if (s.start >= s.end)
                continue;
            const std::int64_t a = s.start >= 0 ? s.start / d : -((-s.start + d - 1) / d);
            const std::int64_t b = s.end == kUnknownLength ? kUnknownLength : (s.end - 1) / d + 1;
            map::addLaneSpan(features, lane, a, b);
        }
    }
}

// Drops queued jobs made for another rate and keeps the rest in order. The generation changes
// under the same lock as the list, and waiters are woken after the lock is released so they need
// not block on it.
void retimeAnalysisQueue(map::AnalysisQueue& queue, std::int32_t rate)
{
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        ++queue.generation;
        std::deque<map::HitAnalysisJob> kept;
        for (map::HitAnalysisJob& job : queue.jobs)
            if (job.rate == rate && job.lane < map::kLaneCount)
                kept.push_back(std::move(job));
        queue.jobs = std::move(kept);
    }
    queue.workAvailable.notify_all();
}

void applyMapChunk(MapChunkResult& result, map::MapSession& session, const std::uint8_t* chunk, std::size_t length)
{
    MapBlobRecord main;
    MapBlobRecord second;
    MapSpanLists first;
    MapSpanLists secondSpans;
    MapAuxRecord aux;
    MapChunkResult read;
    readMapChunk(read, chunk, length, main, first, aux, &second, &secondSpans);
    // A chunk that cannot be read always reports code 5 with the reader's message, before the
    // session is touched.
    if (read.ok != 1) {
        result = {0, 5, read.message};
        return;
    }
    applyEditPayloads(main);
    applyEditPayloads(second);

    // The rate move runs on the decoded copies: a chunk that cannot move leaves
    // the session untouched.
    const bool highRate = session.reduceRate != 0;
    const std::int32_t R = session.sampleRate;
    RateConversionStats stats;
    // Runs only for a prepared session with a positive rate; otherwise the maps keep the rates
    // they were saved with. A mismatch in either map is enough, and a map already at R passes
    // through with its frames unchanged.
    if (session.prepared != 0 && R > 0 && (R != main.map.rate || main.map.rate != second.map.rate)) {
        const auto factor = [highRate](std::int32_t rate) { return decimationFactorOf(rate, highRate); };
        bool fits = rescaleSpanLists(first, frameRatio(main.map.rate, R), stats);
        if (fits && second.map.rate != R)
            fits = rescaleSpanLists(secondSpans, frameRatio(second.map.rate, R), stats);
        aux = MapAuxRecord{};
        fits = fits && rescaleMapRecord(stats, main.map, R, factor(main.map.rate), factor(R));
        fits = fits && rescaleMapRecord(stats, second.map, R, factor(second.map.rate), factor(R));
        if (!fits) {
            result = {0, kMapFrameRange, "map: a frame does not fit at " + std::to_string(R) + " Hz"};
            return;
        }
        // Reached only when everything fits, since this already alters the session.
        retimeAnalysisQueue(session.analysisQueue, R);
    }

    // From here on there is no early return: the old state is torn down and the new one put in its
    // place.
    session.cancelLaneJobs(true);
    for (auto& c : session.captures)
        c.clear();
    for (auto& c : session.attachedCaptures)
        c.clear();
    for (auto& c : session.parkedCaptures)
        c.clear();
    session.captureCounter = 0;
    session.captureRevision = 1;
    if (session.scoreCancel != nullptr)
        session.scoreCancel->store(true);
    session.hatScoreQueue.clear();
    session.pendingRefs.clear();
    session.finishingQueue.clear();
    for (auto& p : session.pendingSpans)
        p.clear();

    for (map::LaneHits& lane : main.map.lanes)
        map::ensureSearchable(lane);
    for (map::LaneHits& lane : second.map.lanes)
        map::ensureSearchable(lane);
    // Set for both maps whether or not a move ran, since rescaleMapRecord leaves decimation alone
    // when the rates agree. It has to precede the moves into the session, which empty these
    // records.
    main.map.decimation = decimationFactorOf(main.map.rate, highRate);
    second.map.decimation = decimationFactorOf(second.map.rate, highRate);
    session.mapStates[0] = std::move(main.map);
    session.mapStates[1] = std::move(second.map);
    session.tuning = main.tuning;
    ++session.changeCounter;

    for (auto& m : session.laneIndexMaps)
        m.clear();
    session.resetLaneIndexes();
    session.clearLaneIndexMaps();
    for (auto& m : session.laneMaps)
        m.clear();
    session.analysisCache.clear();
    session.cacheVector.clear();
    for (auto& c : session.laneCaches)
        c.clear();
    map::clearAnalysisQueue(session.analysisQueue);

    map::LaneSpanSet& firstSet = session.spanSets[0];
    // May be unknown, in which case paintSpanLists derives it from the spans.
    firstSet.length = session.mapStates[0].length;
    firstSet.laneEnabled = session.mapStates[0].lanePresent;
    session.laneActive = session.mapStates[0].lanePresent;
    paintSpanLists(firstSet, first);

    map::LaneSpanSet& secondSet = session.spanSets[1];
    secondSet.length = map::kUnknownLength;
    secondSet.laneEnabled = {1, 1, 1, 1, 1, 1};
    paintSpanLists(secondSet, secondSpans);
    // Needs the spans just painted and the decimation stored with the second map, so it follows
    // both.
    addSettledBlocks(session.featureSets[1], secondSet, session.mapStates[1].decimation);

    // Kept as the chunk brought them (empty after a rate move): the next save writes them back.
    session.auxValue = aux.wide;
    session.auxValues = std::move(aux.values);

    ++session.generation;
    result = {1, 0, {}};
}

}  // namespace kv6::state
