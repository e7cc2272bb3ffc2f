/*
 * Builds a map between samples and beats from the position records a host reports, and publishes
 * it. refreshHostTimeMap() drains the ring into takeRecord(), which resets or cuts stored history
 * that a record contradicts, then merges the record's tempo segments and meter and marks the span
 * as covered. The map comes from the ARA document when that yields one, otherwise from the store,
 * and a map that is already the published one is not stored again. Edits made here to stored
 * segments or meters raise the store's revision counters, and the cached store map is rebuilt only
 * when the revision moves.
 */
#include "audio/timemap/HostTimeCapture.h"

#include "ara/AraDocument6.h"
#include "runtime/Fnv1a.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

using midi::HostCoveredRange;
using midi::HostMeterEntry;
using midi::HostTempoSegment;
using midi::HostTimeStore;

constexpr double kNearWindow = 8192.0;
constexpr double kPosEps = 1e-9;
constexpr double kBarEps = 1e-6;
constexpr std::size_t kMaxBreakpoints = 32;

bool tempoUsable(double bpm) noexcept { return std::isfinite(bpm) && bpm >= 1.0 && bpm <= 1000.0; }

bool recordUsable(const HostPositionSample& r) noexcept
{
    return std::isfinite(r.sampleRate) && r.sampleRate > 0.0 && tempoUsable(r.bpm) && std::isfinite(r.ppq);
}

bool hasMeter(const HostPositionSample& r) noexcept
{
    return r.numerator > 0 && midi::meterValid(r.numerator, r.denominator);
}

// Ramp end tempi outside the tempo range describe no usable course.
bool hasRamp(const HostPositionSample& r) noexcept
{
    return r.isRamp != 0 && tempoUsable(r.rampStartBpm) && tempoUsable(r.rampEndBpm);
}

// The two-leg tempo course of a ramp: b0 at 0, the knee q at k, b1 at len.
struct RampModel {
    double len = 1.0;
    double b0 = 0.0;
    double b1 = 0.0;
    double k = 0.0;
    double q = 0.0;

    // Beats (times 60 x rate) from the span's start to offset x.
    double area(double x) const noexcept
    {
        // Sums the linear tempo of both legs up to x; an x outside 0 to len counts as the nearer
        // end. From 120 to 140 over a single leg of 100 samples it gives 12000 + 1000 = 13000, a
        // mean of 130. The tests on k and rest avoid 0 / 0 for a leg of no length.
        double a = 0.0;
        const double x1 = std::clamp(x, 0.0, k);
        if (k > 0.0)
            a += x1 * b0 + x1 * x1 * (q - b0) / (2.0 * k);
        const double rest = len - k;
        const double x2 = std::clamp(x - k, 0.0, std::max(rest, 0.0));
        if (rest > 0.0)
            a += x2 * q + x2 * x2 * (b1 - q) / (2.0 * rest);
        return a;
    }
};

RampModel rampModel(const HostPositionSample& r) noexcept
{
    RampModel m;
    const auto span = static_cast<double>(r.endSample - r.startSample);
    m.len = span < 2.0 ? 1.0 : span;
    m.b0 = r.rampStartBpm;
    m.b1 = r.rampEndBpm;
    const double s = r.rampSlope;
    const double d = s * m.len + (m.b0 - m.b1);
    if (std::isfinite(s) && std::fabs(d) > 1e-12) {
        // Solves for the knee that gives the two legs a mean tempo of r.bpm when the first leg
        // changes by s per sample. With 120 to 140 over 100 samples, s = 0.4 and a mean of 132, k
        // is 2 * 200 / 20 = 20 and q is 128.
        const double k = (r.bpm - (m.b0 + m.b1) / 2.0) * 2.0 * m.len / d;
        const double q = m.b0 + s * k;
        if (k >= 0.5 && k <= m.len - 0.5 && tempoUsable(q)) {
            m.k = k;
            m.q = q;
            return m;
        }
    }
    if (std::fabs(m.b1 - m.b0) > 1e-9 * std::max(m.b0, m.b1)) {
        // Without a usable slope one leg is held flat, and u decides which and for how long, so
        // that the mean is still r.bpm while that lies between the end tempi. With 120 to 140, a
        // mean of 135 and 100 samples, u is 0.25: the tempo reaches 140 at 50 and stays there.
        const double u = std::clamp((r.bpm - m.b1) / (m.b0 - m.b1), 0.0, 1.0);
        if (u < 0.5) {
            m.q = m.b1;
            m.k = 2.0 * u * m.len;
        } else {
            m.q = m.b0;
            m.k = m.len - 2.0 * (1.0 - u) * m.len;
        }
    } else {
        m.q = m.b1;
        m.k = m.len;
    }
    return m;
}

struct TempoRange {
    double lo = 0.0;
    double hi = 0.0;
};

TempoRange tempoRange(const HostPositionSample& r) noexcept
{
    if (!hasRamp(r))
        return {r.bpm, r.bpm};
    const RampModel m = rampModel(r);
    // The knee is included because it can lie outside the two end tempi.
    return {std::min({m.b0, m.b1, r.bpm, m.q}), std::max({m.b0, m.b1, r.bpm, m.q})};
}

// Pieces of one leg of length `len` between tempi x and y.
int legPieces(double len, double x, double y) noexcept
{
    // Straight pieces stray from a tempo ramp by an amount that shrinks with the square of their
    // number; this count holds it to a quarter of a sample at the lower tempo, until the cap of
    // 15. From 120 to 121 over 4800 samples the root is 4.47, so 5 pieces. The 1e-9 stops rounding
    // error from adding a piece to an exact result.
    const double v = std::ceil(std::sqrt(4.0 * std::max(0.0, std::fabs(y - x) * len / (8.0 * std::max(1.0, std::min(x, y)))))
                               - 1e-9);
    return static_cast<int>(std::isnan(v) ? 1.0 : std::clamp(v, 1.0, 15.0));
}

std::int64_t endOf(const HostPositionSample& r) noexcept { return std::max(r.startSample + 1, r.endSample); }

double beatsPerSampleAt(double bpm, double rate) noexcept { return bpm / (rate * 60.0); }

// The last covered range starting at or before x, or null.
const HostCoveredRange* coveredAtOrBefore(const std::vector<HostCoveredRange>& covered, std::int64_t x) noexcept
{
    const auto it = std::partition_point(covered.begin(), covered.end(),
                                         [x](const HostCoveredRange& c) { return c.start <= x; });
    return it == covered.begin() ? nullptr : &*(it - 1);
}

void addCovered(std::vector<HostCoveredRange>& covered, HostCoveredRange add)
{
    // Ranges that only touch are joined too: 0 to 512 and 512 to 1024 become 0 to 1024.
    auto first = std::partition_point(covered.begin(), covered.end(),
                                      [&](const HostCoveredRange& c) { return c.end < add.start; });
    auto last = first;
    while (last != covered.end() && last->start <= add.end) {
        add.start = std::min(add.start, last->start);
        add.end = std::max(add.end, last->end);
        ++last;
    }
    if (first != last) {
        *first = add;
        covered.erase(first + 1, last);
        return;
    }
    if (covered.size() >= midi::kMaxCoveredRanges)
        return;
    covered.insert(first, add);
}

void resetStore(HostTimeStore& store)
{
    store.clearTimeline();
    ++store.revision;
    ++store.meterRevision;
}

// A covered span re-played with a tempo outside what the store holds there
// loses what follows the record's start.
void truncateAfter(HostTimeStore& store, std::int64_t start)
{
    const auto x = static_cast<double>(start);
    midi::StorePosition from = store.lowerBound(x);
    if (!store.atEnd(from) && store.at(from).start == x)
        from = store.next(from);
    store.eraseSegments(from, {store.chunks.size(), 0});
    auto& covered = store.covered;
    covered.erase(std::partition_point(covered.begin(), covered.end(),
                                       [start](const HostCoveredRange& c) { return c.start < start; }),
                  covered.end());
    if (!covered.empty() && covered.back().end > start)
        covered.back().end = start;
    ++store.revision;
}

// Resets or truncates the store when r contradicts the covered timeline.
void checkAgainstStore(HostTimeStore& store, const HostPositionSample& r)
{
    if (store.segmentCount == 0 || store.covered.empty())
        return;
    // Normally a record less than 8192 samples past the covered range is still compared; with the
    // segments or meters full, only one inside it is.
    const double slack = store.segmentCount > midi::kMaxStoredSegments - 1 || store.meters.size() >= midi::kMaxStoredMeters
                             ? 0.0
                             : kNearWindow;
    const HostCoveredRange* c = coveredAtOrBefore(store.covered, r.startSample);
    if (c == nullptr || !(static_cast<double>(r.startSample) < static_cast<double>(c->end) + slack))
        return;

    const double sr = store.sampleRate;
    const auto start = static_cast<double>(r.startSample);
    const midi::StorePosition xp = store.findSegment(start);
    const HostTempoSegment& x = store.at(xp);
    midi::StorePosition np = store.next(xp);
    const bool haveN = !store.atEnd(np) && store.at(np).start <= start + kNearWindow;
    const double predicted = x.ppq + (start - x.start) * beatsPerSampleAt(x.bpm, sr);
    // Allows two samples of drift at the faster tempo, 2.5 in a merged segment, plus what the
    // tempo differences can add over the near window. At 120 BPM and 48000 with equal tempi and no
    // next segment that is 240 / 2880000, about 0.000083 beats.
    double tolerance = std::max(x.bpm, r.bpm) * (x.merged != 0 ? 2.5 : 2.0) / (sr * 60.0)
                       + (std::fabs(r.bpm - x.bpm) + (haveN ? std::fabs(store.at(np).bpm - x.bpm) : 0.0)) * kNearWindow
                             / (sr * 60.0);
    if (std::fabs(predicted - r.ppq) > tolerance) {
        resetStore(store);
        return;
    }
    if (r.startSample >= c->end)
        return;
    double lo = x.minBpm;
    double hi = x.maxBpm;
    if (haveN) {
        // Widens the accepted tempo range over the segments that follow within the window, up to
        // and including the first that is not carried.
        for (midi::StorePosition p = np;;) {
            const HostTempoSegment& s = store.at(p);
            lo = std::min(lo, s.minBpm);
            hi = std::max(hi, s.maxBpm);
            if (s.kind != midi::kCarried)
                break;
            p = store.next(p);
            if (store.atEnd(p) || store.at(p).start > start + kNearWindow)
                break;
        }
    }
    const TempoRange tr = tempoRange(r);
    if (tr.hi < lo - 0.001 || tr.lo > hi + 0.001)
        truncateAfter(store, r.startSample);
}

void checkMeter(HostTimeStore& store, const HostPositionSample& r)
{
    if (!hasMeter(r) || store.meters.empty() || store.covered.empty())
        return;
    const HostCoveredRange* c = coveredAtOrBefore(store.covered, r.startSample);
    if (c == nullptr || r.startSample >= c->end)
        return;
    const HostMeterEntry& m = store.meters[midi::meterEntryAt(store.meters, r.ppq)];
    const bool differs = m.numerator != r.numerator || m.denominator != r.denominator
                         || (std::isfinite(r.lastBarPpq)
                             && std::fabs(r.lastBarPpq - midi::barLineAtOrBefore(m, r.ppq)) > 1e-4);
    if (differs) {
        // All meters go but the tempo segments stay; recordMeter() then starts the list afresh
        // from this record.
        store.meters.clear();
        ++store.revision;
        ++store.meterRevision;
    }
}

bool wholeBars(double distance, double barLength) noexcept
{
    const double bars = distance / barLength;
    return std::fabs(bars - std::round(bars)) <= kBarEps;
}

void eraseMeters(std::vector<HostMeterEntry>& meters, double from, double to)
{
    meters.erase(std::remove_if(meters.begin(), meters.end(),
                                [&](const HostMeterEntry& e) { return e.ppq >= from && e.ppq < to; }),
                 meters.end());
}

void insertMeter(std::vector<HostMeterEntry>& meters, const HostMeterEntry& e)
{
    for (const HostMeterEntry& m : meters)
        if (std::fabs(m.ppq - e.ppq) <= kPosEps)
            return;
    meters.insert(std::upper_bound(meters.begin(), meters.end(), e.ppq,
                                   [](double p, const HostMeterEntry& m) { return p < m.ppq; }),
                  e);
}

// Records r's meter; false when it was needed but the list is full.
bool recordMeter(HostTimeStore& store, const HostPositionSample& r)
{
    auto& meters = store.meters;
    const HostMeterEntry mine{r.ppq, r.numerator, r.denominator};
    const double len = mine.barLength();
    const double endPpq = r.ppq + static_cast<double>(endOf(r) - r.startSample) * beatsPerSampleAt(r.bpm, r.sampleRate);

    // b is the bar line the meter starts from: the host's own when it lies no more than a bar
    // back, else one counted from beat zero while the list is empty, else one from the stored
    // grid. Position 9.5 with bars of 4 beats and no entries gives 8.
    double b = 0.0;
    if (std::isfinite(r.lastBarPpq) && r.lastBarPpq <= r.ppq + kBarEps && r.ppq - r.lastBarPpq < len + kBarEps) {
        b = r.lastBarPpq;
    } else if (meters.empty()) {
        b = std::floor(r.ppq / len + kPosEps) * len;
    } else {
        const HostMeterEntry& e = meters[midi::meterEntryAt(meters, r.ppq)];
        if (e.numerator == r.numerator && e.denominator == r.denominator)
            return true;
        b = midi::barLineAtOrBefore(e, r.ppq);
    }

    if (!meters.empty()) {
        const HostMeterEntry& g = meters[midi::meterEntryAt(meters, b)];
        const bool offGrid = g.numerator != r.numerator || g.denominator != r.denominator || !wholeBars(b - g.ppq, len);
        const bool laterInside = std::any_of(meters.begin(), meters.end(), [&](const HostMeterEntry& m) {
            return m.ppq > b + kPosEps && m.ppq < endPpq;
        });
        // The record changes nothing when the entry ruling at b has the same meter and bar grid
        // and no later entry falls inside the span.
        if (!offGrid && !laterInside)
            return true;
    }
    if (meters.size() >= midi::kMaxStoredMeters)
        return false;

    bool resume = false;
    HostMeterEntry resumeEntry;
    // Entries from the span's end onwards lie outside this record, so the meter that ruled there
    // is resumed at its next bar line. With bars of 4 from beat 0, a later entry at 32 and a
    // record from 8 to 14, the line at 12 is too early, so it resumes at 16.
    const bool reachesEnd = !meters.empty() && meters.back().ppq >= endPpq - kPosEps;
    if (reachesEnd) {
        const HostMeterEntry g = meters[midi::meterEntryAt(meters, endPpq)];
        double line = midi::barLineAtOrBefore(g, endPpq);
        if (line < endPpq - kBarEps)
            line += g.barLength();
        resume = true;
        resumeEntry = HostMeterEntry{line, g.numerator, g.denominator};
        eraseMeters(meters, b - kPosEps, line - kPosEps);
    } else {
        eraseMeters(meters, b - kPosEps, endPpq - kPosEps);
    }
    // insertMeter() keeps an entry it finds at b, so the old one has to be gone by then.
    meters.erase(std::remove_if(meters.begin(), meters.end(),
                                [&](const HostMeterEntry& e) { return std::fabs(e.ppq - b) <= kPosEps; }),
                 meters.end());
    insertMeter(meters, HostMeterEntry{b, r.numerator, r.denominator});
    if (resume)
        insertMeter(meters, resumeEntry);

    std::vector<HostMeterEntry> thinned;
    thinned.reserve(meters.size());
    for (const HostMeterEntry& e : meters) {
        if (!thinned.empty()) {
            const HostMeterEntry& k = thinned.back();
            // Compared with the last entry kept, not the last one seen: after 4/4 at 0 another 4/4
            // at 16 is dropped, while one at 18 shifts the bar lines and stays.
            if (k.numerator == e.numerator && k.denominator == e.denominator && wholeBars(e.ppq - k.ppq, k.barLength()))
                continue;
        }
        thinned.push_back(e);
    }
    meters.swap(thinned);
    ++store.revision;
    ++store.meterRevision;
    return true;
}

void takeRecord(HostTimeStore& store, const HostPositionSample& r)
{
    if (!recordUsable(r))
        return;
    // Stored positions are sample counts, which mean other times at another rate, so nothing can
    // be kept.
    if (r.sampleRate != store.sampleRate) {
        resetStore(store);
        store.sampleRate = r.sampleRate;
    } else {
        checkAgainstStore(store, r);
    }
    checkMeter(store, r);

    const std::int64_t end = endOf(r);
    const bool segmentsStored = store.mergeSegments(segmentsFromRecord(r), static_cast<double>(end));
    const bool meterStored = hasMeter(r) ? recordMeter(store, r) : true;
    if (segmentsStored && meterStored) {
        // Coverage stops at the start of the last block when that comes before the record's end: 0
        // to 4096 with its last block at 3584 covers 0 to 3584. When either part could not be
        // stored, the span is not marked.
        const HostCoveredRange add{r.startSample, std::min(end, std::max(r.startSample, r.lastBlockStart))};
        if (add.end > add.start)
            addCovered(store.covered, add);
    }
}

std::shared_ptr<const midi::HostTimeMap> buildAraMap(HostTimeCapture& c, const HostTimeRefreshInputs& in)
{
    const ara::AraDocumentController6& ctl = *in.araController;
    // A null result is remembered too, so a failed build is not tried again until a count or the
    // rate changes.
    if (c.araBuilt && ctl.musicalContentCount == c.araContentCount && ctl.editCount == c.araEditCount
        && in.sampleRate == c.araSampleRate)
        return c.araMap;
    c.araBuilt = true;
    c.araContentCount = ctl.musicalContentCount;
    c.araEditCount = ctl.editCount;
    c.araSampleRate = in.sampleRate;
    c.araMap.reset();

    const ara::AraMusicalContext6* context = ara::scopedMusicalContext(ctl, in.araScope);
    if (context == nullptr && !ctl.documentMusicalContexts.empty())
        context = ctl.documentMusicalContexts.front();
    if (context == nullptr)
        return nullptr;
    const auto found = ctl.musicalContexts.find(context);
    if (found == ctl.musicalContexts.end() || found->second.tempoEntries.size() < 2)
        return nullptr;
    std::vector<midi::ContextTempoEntry> tempo;
    tempo.reserve(found->second.tempoEntries.size());
    for (const auto& t : found->second.tempoEntries)
        tempo.push_back({t.timePosition, t.quarterPosition});
    std::vector<midi::ContextBarSignature> bars;
    bars.reserve(found->second.barSignatures.size());
    for (const auto& b : found->second.barSignatures)
        bars.push_back({b.numerator, b.denominator, b.position});
    c.araMap = midi::HostTimeMap::fromMusicalContext(tempo, bars, in.sampleRate);
    return c.araMap;
}

std::shared_ptr<const midi::HostTimeMap> buildRingMap(HostTimeCapture& c)
{
    const HostTimeStore& store = c.store;
    if (c.ringMapBuilt && store.revision == c.ringMapRevision)
        return c.ringMap;
    c.ringMapBuilt = true;
    c.ringMapRevision = store.revision;
    c.ringMap.reset();
    if (store.segmentCount == 0)
        return nullptr;

    if (c.meterTableCache == nullptr || c.meterTableRevision != store.meterRevision) {
        std::vector<HostMeterEntry> copy = store.meters;
        c.meterTableCache = midi::HostMeterTable::build(copy, 0.0);
        c.meterTableRevision = store.meterRevision;
    }
    std::vector<midi::HostTempoChunkPtr> list;
    list.reserve(store.chunks.size());
    for (const auto& chunk : store.chunks)
        if (chunk != nullptr && !chunk->segments.empty())
            list.push_back(chunk);
    if (!(std::isfinite(store.sampleRate) && store.sampleRate > 0.0) || list.empty())
        return nullptr;

    auto map = std::make_shared<midi::HostTimeMap>();
    map->sampleRate = store.sampleRate;
    map->setChunks(std::move(list));
    map->meters = c.meterTableCache;
    // The fingerprint takes in the revision and the counts, not the contents, so it relies on
    // store edits raising the revision.
    rt::Fnv1a32 h;
    h.f64(store.sampleRate);
    h.u64(store.revision);
    h.u64(store.segmentCount);
    h.u64(store.meters.size());
    map->fingerprint = h.state;
    c.ringMap = std::move(map);
    return c.ringMap;
}

// One segment from zero at beat zero, one meter with bar 1 at beat zero: what
// a host reports when it has nothing to say.
bool trivial(const midi::HostTimeMap& m) noexcept
{
    if (m.segmentCount != 1 || m.meters == nullptr || m.meters->entries.size() != 1
        || std::fabs(m.meters->origin) > kPosEps)
        return false;
    const HostTempoSegment& s = m.segment(0);
    // The beat position at sample zero, turned into samples: 0.00001 beats at 120 BPM and 48000 is
    // 0.24 samples and passes as zero.
    if (std::fabs(m.ppqAtSample(0.0)) * m.sampleRate * 60.0 / s.bpm > 0.5)
        return false;
    const midi::HostBar bar = m.meters->barAt(0.0);
    return bar.number == 1 && std::fabs(bar.start) <= kBarEps;
}

}  // namespace

std::vector<HostTempoSegment> segmentsFromRecord(const HostPositionSample& r)
{
    const TempoRange range = tempoRange(r);
    HostTempoSegment one;
    one.start = static_cast<double>(r.startSample);
    one.ppq = r.ppq;
    one.bpm = r.bpm;
    one.minBpm = range.lo;
    one.maxBpm = range.hi;
    if (!hasRamp(r))
        return {one};

    const RampModel m = rampModel(r);
    const auto span = static_cast<double>(endOf(r) - r.startSample);
    std::vector<double> points{0.0};
    // Rounded points can coincide or land on an end; only strictly rising ones inside the span are
    // kept, so no piece has zero length.
    const auto take = [&](double v) {
        if (v > 0.0 && v < span && v > points.back() && points.size() < kMaxBreakpoints)
            points.push_back(v);
    };
    const int p1 = legPieces(m.k, m.b0, m.q);
    if (p1 >= 2 && m.k > 0.0)
        for (int j = 1; j < p1; ++j)
            take(std::floor(j * m.k / p1 + 0.5));
    take(std::floor(m.k + 0.5));
    const double rest = m.len - m.k;
    if (rest > 0.0) {
        const int p2 = legPieces(rest, m.q, m.b1);
        for (int j = 1; j < p2; ++j)
            take(std::floor(j * rest / p2 + m.k + 0.5));
    }
    points.push_back(span);

    const double beats = r.sampleRate * 60.0;
    std::vector<HostTempoSegment> pieces;
    pieces.reserve(points.size() - 1);
    double position = r.ppq;
    for (std::size_t i = 1; i < points.size(); ++i) {
        // The last piece ends where the mean tempo puts it and not where the model does, so
        // whatever the model misses is taken up there.
        const double endPosition = i + 1 == points.size() ? r.ppq + r.bpm * span / beats : r.ppq + m.area(points[i]) / beats;
        HostTempoSegment s = one;
        s.start = static_cast<double>(r.startSample) + points[i - 1];
        s.ppq = position;
        // Each piece gets its own mean tempo. From 120 to 140 over 100 samples with a mean of 130
        // and no usable slope, the pieces end at 33, 67 and 100 with about 123.3, 130 and 136.7.
        s.bpm = (endPosition - position) * beats / (points[i] - points[i - 1]);
        // One piece out of range discards them all, and the record goes in as a single segment at
        // its mean tempo.
        if (!tempoUsable(s.bpm))
            return {one};
        pieces.push_back(s);
        position = endPosition;
    }
    return pieces;
}

void refreshHostTimeMap(HostTimeCapture& capture, HostPositionRing& ring, const HostTimeRefreshInputs& in)
{
    if (in.standalone) {
        capture.published.store(nullptr);
        return;
    }
    const std::uint32_t write = ring.write.load(std::memory_order_acquire);
    // The indices run freely and are masked on access, so the != test also works after they wrap;
    // this needs kHostRingSize to be a power of two.
    for (std::uint32_t i = ring.read.load(std::memory_order_relaxed); i != write; ++i)
        takeRecord(capture.store, ring.samples[i & (kHostRingSize - 1)]);
    // Stored only after the loop, since it hands the slots back for writing.
    ring.read.store(write, std::memory_order_release);

    std::shared_ptr<const midi::HostTimeMap> candidate;
    if (in.araBound && in.araController != nullptr)
        candidate = buildAraMap(capture, in);
    if (candidate == nullptr)
        candidate = buildRingMap(capture);
    if (candidate != nullptr && trivial(*candidate))
        candidate = nullptr;
    // The builders return their cached pointer while nothing has changed, so comparing pointers is
    // enough to skip a needless store.
    if (candidate != capture.published.load())
        capture.published.store(std::move(candidate));
}

}  // namespace kv6::render
