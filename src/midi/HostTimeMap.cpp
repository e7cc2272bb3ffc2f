/*
 * Builds an immutable-style map between samples, beats and bars from the host's tempo points and
 * bar signatures, and answers lookups on it. fromMusicalContext cleans the tempo points, derives a
 * tempo for each, packs them into chunks through setChunks, has HostMeterTable::build number the
 * bars, and hashes the outcome last. Lookups first pick a chunk from the parallel index vectors,
 * then a segment inside it, so those vectors must match the chunk list. HostTimeMapSlot passes
 * finished maps between threads under its mutex.
 */
#include "midi/HostTimeMap.h"

#include "runtime/Fnv1a.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace kv6::midi {
namespace {

// Slack in beats, and in fractions of a bar where bars are counted, so that rounding noise just
// below a bar line or meter change does not select the bar before it.
constexpr double kPosEps = 1e-9;
constexpr double kBarEps = 1e-6;
constexpr double kMaxBarOffset = 10'000'000.0;
// Bar numbers stay well inside 32 bits however far apart the entries lie.
constexpr double kMaxBarNumber = 1'000'000'000.0;

// Lookups return references, so the answer for an empty map needs static storage.
const HostTempoSegment kNoSegment{};

double clampBpm(double bpm) noexcept { return std::clamp(bpm, 1.0, 1000.0); }

bool tempoUsable(double bpm) noexcept { return std::isfinite(bpm) && bpm >= 1.0 && bpm <= 1000.0; }

std::int32_t barNumber(double v) noexcept
{
    // Casting a value outside the target's range is undefined, so infinities are settled here and
    // finite values clamped below. NaN fails v > 0 and ends at the negative limit.
    if (!std::isfinite(v))
        return v > 0 ? static_cast<std::int32_t>(kMaxBarNumber) : -static_cast<std::int32_t>(kMaxBarNumber);
    return static_cast<std::int32_t>(std::clamp(v, -kMaxBarNumber, kMaxBarNumber));
}

// Index of the last element of the ascending `keys` that is <= v, 0 when none.
// Written as "key <= v" so that a NaN v finds nothing and gets the first.
template <typename T>
std::size_t lastAtOrBefore(const std::vector<T>& keys, T v) noexcept
{
    const auto it = std::partition_point(keys.begin(), keys.end(), [v](T k) { return k <= v; });
    return it == keys.begin() ? 0 : static_cast<std::size_t>(it - keys.begin() - 1);
}

// Within a chunk: the last segment whose field is <= v, else the first.
template <typename Field>
const HostTempoSegment& lastInChunk(const HostTempoChunk& c, double v, Field field) noexcept
{
    // The chunk must hold at least one segment, since front() is the fallback when v lies before
    // them all.
    const auto it = std::partition_point(c.segments.begin(), c.segments.end(),
                                         [&](const HostTempoSegment& s) { return field(s) <= v; });
    return it == c.segments.begin() ? c.segments.front() : *(it - 1);
}

}  // namespace

bool meterValid(std::int32_t numerator, std::int32_t denominator) noexcept
{
    if (numerator < 1 || numerator > 64)
        return false;
    switch (denominator) {
    case 1: case 2: case 4: case 8: case 16: case 32:
        return true;
    default:
        return false;
    }
}

std::size_t meterEntryAt(const std::vector<HostMeterEntry>& entries, double p) noexcept
{
    const double limit = p + kPosEps;
    const auto it = std::partition_point(entries.begin(), entries.end(),
                                         [limit](const HostMeterEntry& e) { return e.ppq <= limit; });
    return it == entries.begin() ? 0 : static_cast<std::size_t>(it - entries.begin() - 1);
}

double barLineAtOrBefore(const HostMeterEntry& e, double p) noexcept
{
    // Floor, unlike truncation, also works before the entry: with 4-beat bars from beat 2, p = 11
    // gives 2 + 2 * 4 = 10 and p = 1 gives 2 - 4 = -2.
    const double len = e.barLength();
    return e.ppq + std::floor((p - e.ppq) / len + kPosEps) * len;
}

void HostTimeMapSlot::store(std::shared_ptr<const HostTimeMap> map) noexcept
{
    std::shared_ptr<const HostTimeMap> old;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        old = std::exchange(current, std::move(map));
    }
    // The old map may be the last reference: freed outside the lock.
}

std::shared_ptr<const HostTimeMap> HostTimeMapSlot::load() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return current;
}

std::size_t HostMeterTable::entryAt(double p) const noexcept { return meterEntryAt(entries, p); }

// Finds the bar around p by counting whole bars k from the entry in force; k is negative when p
// lies before the first entry, whose meter then extends backwards.
HostBar HostMeterTable::barAt(double p) const noexcept
{
    HostBar bar;
    if (entries.empty())
        return bar;
    const std::size_t i = entryAt(p);
    const HostMeterEntry& e = entries[i];
    const double len = e.barLength();
    double k = std::floor((p - e.ppq) / len + kPosEps);
    // std::clamp would let a NaN through, and the integer cast below needs a finite value in
    // range; infinities are caught by the clamp.
    if (std::isnan(k))
        k = 0.0;
    k = std::clamp(k, -kMaxBarOffset, kMaxBarOffset);
    bar.number = barNumbers[i] + static_cast<std::int64_t>(k);
    bar.start = e.ppq + k * len;
    bar.length = len;
    // A meter change inside a bar cuts that bar short. With 4-beat bars from beat 0 and the next
    // entry at beat 6, p = 5 gives k = 1, start 4 and length 2. The lower bound keeps the length
    // above zero.
    if (k >= 0.0 && i + 1 < entries.size())
        bar.length = std::max(std::min(len, entries[i + 1].ppq - bar.start), kPosEps);
    bar.numerator = e.numerator;
    bar.denominator = e.denominator;
    return bar;
}

HostBar HostMeterTable::barStart(std::int64_t number) const noexcept
{
    HostBar bar;
    bar.number = number;
    if (entries.empty())
        return bar;
    // The number is clamped for the search because a bare cast to 32 bits could wrap to an
    // unrelated bar. The distance from the entry is still taken from the full 64-bit number.
    const std::size_t i = lastAtOrBefore(barNumbers, static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                                         number, INT32_MIN, INT32_MAX)));
    const HostMeterEntry& e = entries[i];
    const double len = e.barLength();
    bar.start = e.ppq + static_cast<double>(number - barNumbers[i]) * len;
    bar.length = len;
    if (number >= barNumbers[i] && i + 1 < entries.size())
        bar.length = std::max(std::min(len, entries[i + 1].ppq - bar.start), kPosEps);
    bar.numerator = e.numerator;
    bar.denominator = e.denominator;
    return bar;
}

// Filters and sorts the caller's vector in place, then thins it into the table and numbers the
// bars so that the one starting at origin is bar 1. The table always ends up with at least one
// entry.
std::shared_ptr<HostMeterTable> HostMeterTable::build(std::vector<HostMeterEntry>& in, double origin)
{
    in.erase(std::remove_if(in.begin(), in.end(),
                            [](const HostMeterEntry& e) {
                                return !std::isfinite(e.ppq) || !meterValid(e.numerator, e.denominator);
                            }),
             in.end());
    // Stability matters: among entries at the same position the one given last stays last, and the
    // loop below lets it replace the earlier ones.
    std::stable_sort(in.begin(), in.end(), [](const HostMeterEntry& a, const HostMeterEntry& b) { return a.ppq < b.ppq; });
    if (!std::isfinite(origin))
        origin = 0.0;

    auto table = std::make_shared<HostMeterTable>();
    table->origin = origin;
    std::vector<HostMeterEntry>& kept = table->entries;
    kept.reserve(in.size());
    for (const HostMeterEntry& e : in) {
        if (!kept.empty()) {
            HostMeterEntry& last = kept.back();
            if (std::fabs(e.ppq - last.ppq) <= kPosEps) {
                last = e;
                continue;
            }
            // A repeated signature is redundant only on a bar line of the previous entry. With
            // 4-beat bars from beat 0, a repeat at beat 8 is 2 bars on and is dropped; one at beat
            // 6 is 1.5 bars on and stays, because it restarts the bar grid.
            if (e.numerator == last.numerator && e.denominator == last.denominator) {
                const double bars = (e.ppq - last.ppq) / last.barLength();
                if (std::fabs(bars - std::round(bars)) <= kBarEps)
                    continue;
            }
        }
        kept.push_back(e);
    }
    if (kept.empty())
        kept.push_back(HostMeterEntry{origin, 4, 4});

    const std::size_t n = kept.size();
    std::vector<std::int32_t>& numbers = table->barNumbers;
    numbers.assign(n, 1);
    // The anchor is the last entry at or before the origin, or the first entry when the origin
    // precedes them all.
    std::size_t anchor = 0;
    for (std::size_t j = 0; j < n && kept[j].ppq <= origin + kPosEps; ++j)
        anchor = j;
    // With the anchor at beat 0, 4-beat bars and the origin at beat 8, the anchor gets 1 - 2 = -1,
    // so the bar two further on, at beat 8, is number 1.
    numbers[anchor] = barNumber(1.0 - std::round((origin - kept[anchor].ppq) / kept[anchor].barLength()));
    // Each gap is measured in bars of the earlier entry, whose meter fills it. A gap of 6 beats in
    // 4-beat bars rounds from 1.5 to 2, so the shortened bar takes a number of its own.
    for (std::size_t j = anchor + 1; j < n; ++j)
        numbers[j] = barNumber(numbers[j - 1]
                               + std::round((kept[j].ppq - kept[j - 1].ppq) / kept[j - 1].barLength()));
    // The same count run backwards from the anchor; testing before the decrement keeps the
    // unsigned index from wrapping at zero.
    for (std::size_t j = anchor; j-- > 0;)
        numbers[j] = barNumber(numbers[j + 1] - std::round((kept[j + 1].ppq - kept[j].ppq) / kept[j].barLength()));
    return table;
}

const HostTempoSegment& HostTimeMap::segmentAtSample(double x) const noexcept
{
    if (chunks.empty())
        return kNoSegment;
    // The chunk search narrows the range to one chunk; a sample before the first chunk gets the
    // map's first segment.
    const std::size_t c = lastAtOrBefore(chunkStartSample, x);
    return lastInChunk(*chunks[c], x, [](const HostTempoSegment& s) { return s.start; });
}

const HostTempoSegment& HostTimeMap::segmentAtPpq(double p) const noexcept
{
    if (chunks.empty())
        return kNoSegment;
    const std::size_t c = lastAtOrBefore(chunkStartPpq, p);
    return lastInChunk(*chunks[c], p, [](const HostTempoSegment& s) { return s.ppq; });
}

double HostTimeMap::ppqAtSample(double x) const noexcept
{
    const HostTempoSegment& s = segmentAtSample(x);
    // Positions outside the segments extend the nearest one's tempo in a straight line, so the
    // result may lie before the first segment's beat.
    return s.ppq + (x - s.start) * s.bpm / (sampleRate * 60.0);
}

double HostTimeMap::sampleAtPpq(double p) const noexcept
{
    const HostTempoSegment& s = segmentAtPpq(p);
    return s.start + (p - s.ppq) * 60.0 * sampleRate / s.bpm;
}

const HostTempoSegment& HostTimeMap::segment(std::uint64_t i) const noexcept
{
    if (i >= segmentCount)
        return kNoSegment;
    // chunkFirstIndex holds the running count of segments before each chunk, so subtracting it
    // turns the map-wide index into one within the chunk.
    const std::size_t c = lastAtOrBefore(chunkFirstIndex, i);
    return chunks[c]->segments[static_cast<std::size_t>(i - chunkFirstIndex[c])];
}

// Replaces the chunk list and rebuilds all search vectors and the count with it. Every chunk must
// be non-null and non-empty, and the chunks must ascend in both sample and beat for the searches
// to hold.
void HostTimeMap::setChunks(std::vector<HostTempoChunkPtr> list)
{
    chunks = std::move(list);
    chunkStartSample.resize(chunks.size());
    chunkStartPpq.resize(chunks.size());
    chunkFirstIndex.resize(chunks.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const HostTempoSegment& first = chunks[i]->segments.front();
        chunkStartSample[i] = first.start;
        chunkStartPpq[i] = first.ppq;
        chunkFirstIndex[i] = total;
        total += chunks[i]->segments.size();
    }
    segmentCount = total;
}

// Returns null when the rate is unusable, when fewer than two tempo points remain, or when no
// segment survives the checks. Unusable bar signatures alone do not fail it.
std::shared_ptr<HostTimeMap> HostTimeMap::fromMusicalContext(const std::vector<ContextTempoEntry>& tempo,
                                                             const std::vector<ContextBarSignature>& bars,
                                                             double sampleRate)
{
    std::vector<ContextTempoEntry> sorted;
    sorted.reserve(tempo.size());
    for (const ContextTempoEntry& t : tempo)
        if (std::isfinite(t.timeSeconds) && std::isfinite(t.quarterPosition))
            sorted.push_back(t);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ContextTempoEntry& a, const ContextTempoEntry& b) { return a.timeSeconds < b.timeSeconds; });
    std::vector<ContextTempoEntry> kept;
    kept.reserve(sorted.size());
    // Both time and beat must strictly rise, which keeps the tempo division below away from zero
    // and its result from going negative. Of points at the same time, the first acceptable one
    // wins.
    for (const ContextTempoEntry& t : sorted)
        if (kept.empty() || (t.timeSeconds > kept.back().timeSeconds && t.quarterPosition > kept.back().quarterPosition))
            kept.push_back(t);
    if (kept.size() < 2 || !(std::isfinite(sampleRate) && sampleRate > 0.0))
        return nullptr;

    std::vector<HostTempoSegment> points(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The tempo comes from the distance to the next point; the last point has none and reuses
        // the pair before it. Points at 0 s, beat 0 and 2 s, beat 4 both get 60 * 4 / 2 = 120 bpm.
        const std::size_t a = i + 1 < kept.size() ? i : i - 1;
        const double bpm = 60.0 * (kept[a + 1].quarterPosition - kept[a].quarterPosition)
                           / (kept[a + 1].timeSeconds - kept[a].timeSeconds);
        HostTempoSegment& s = points[i];
        s.start = kept[i].timeSeconds * sampleRate;
        s.ppq = kept[i].quarterPosition;
        s.bpm = std::isnan(bpm) ? bpm : clampBpm(bpm);
        s.minBpm = s.maxBpm = s.bpm;
    }

    std::vector<HostMeterEntry> meters;
    meters.reserve(bars.size());
    for (const ContextBarSignature& b : bars)
        meters.push_back(HostMeterEntry{b.quarterPosition, b.numerator, b.denominator});
    std::stable_sort(meters.begin(), meters.end(), [](const HostMeterEntry& a, const HostMeterEntry& b) { return a.ppq < b.ppq; });
    // Invalid signatures must go before the origin is read, or bar 1 could be anchored to an entry
    // that build then discards.
    meters.erase(std::remove_if(meters.begin(), meters.end(),
                                [](const HostMeterEntry& e) {
                                    return !std::isfinite(e.ppq) || !meterValid(e.numerator, e.denominator);
                                }),
                 meters.end());
    const double origin = meters.empty() ? 0.0 : meters.front().ppq;

    // Finite input can still overflow in the multiplications above, so the derived values are
    // checked again.
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const HostTempoSegment& s) {
                                    return !std::isfinite(s.start) || !std::isfinite(s.ppq) || !tempoUsable(s.bpm);
                                }),
                 points.end());
    std::stable_sort(points.begin(), points.end(),
                     [](const HostTempoSegment& a, const HostTempoSegment& b) { return a.start < b.start; });
    std::vector<HostTempoSegment> walked;
    walked.reserve(points.size());
    for (const HostTempoSegment& s : points) {
        // Distinct times can land on the same sample value after scaling; the later point then
        // replaces the earlier, leaving no zero-length segment.
        if (!walked.empty() && s.start == walked.back().start)
            walked.back() = s;
        else if (walked.empty() || s.ppq >= walked.back().ppq - kPosEps)
            walked.push_back(s);
    }
    if (walked.empty())
        return nullptr;

    auto map = std::make_shared<HostTimeMap>();
    map->sampleRate = sampleRate;
    std::vector<HostTempoChunkPtr> list;
    // Slices of at most kChunkFill segments, the last taking the remainder, so no chunk is empty,
    // as setChunks requires.
    for (std::size_t i = 0; i < walked.size(); i += kChunkFill) {
        auto chunk = std::make_shared<HostTempoChunk>();
        chunk->segments.assign(walked.begin() + static_cast<std::ptrdiff_t>(i),
                               walked.begin() + static_cast<std::ptrdiff_t>(std::min(walked.size(), i + kChunkFill)));
        list.push_back(std::move(chunk));
    }
    map->setChunks(std::move(list));
    map->meters = HostMeterTable::build(meters, origin);

    // Hashed after the meters are built, so the fingerprint covers the thinned entries and not the
    // raw input. The hash depends on order, so changing the sequence of these calls changes the
    // fingerprint of an unchanged map.
    rt::Fnv1a32 h;
    h.f64(map->sampleRate);
    h.f64(map->meters->origin);
    for (const HostTempoChunkPtr& c : map->chunks)
        for (const HostTempoSegment& s : c->segments) {
            h.f64(s.start);
            h.f64(s.ppq);
            h.f64(s.bpm);
        }
    for (const HostMeterEntry& e : map->meters->entries) {
        h.f64(e.ppq);
        h.i32(e.numerator);
        h.i32(e.denominator);
    }
    map->fingerprint = h.state;
    return map;
}

}  // namespace kv6::midi
