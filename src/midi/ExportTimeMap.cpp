/*
 * Flattens a host time map into plain sorted lists and answers tempo, meter and beat lookups on
 * them for the MIDI export. exportTimeMapOf copies the chunked segments in order into one list, so
 * a single binary search replaces the search by chunk. The lookups rely on that ascending order
 * and hand out pointers into the map's own vectors, valid as long as the map lives. beatAtSample
 * builds on segmentAtSample.
 */
#include "midi/ExportTimeMap.h"

#include "midi/HostTimeMap.h"

#include <algorithm>
#include <cmath>

namespace kv6::midi {
namespace {

// The last element whose key is at most v, else the first; null when empty.
template <class T, class Key>
const T* lastAtMost(const std::vector<T>& items, Key key, double v) noexcept
{
    if (items.empty())
        return nullptr;
    auto it = std::upper_bound(items.begin(), items.end(), v, [&](double x, const T& e) { return x < key(e); });
    return it == items.begin() ? &items.front() : &*(it - 1);
}

}  // namespace

const ExportTempoSegment* ExportTimeMap::segmentAtSample(std::int64_t x) const noexcept
{
    if (segments.empty())
        return nullptr;
    auto it = std::upper_bound(segments.begin(), segments.end(), x,
                               [](std::int64_t v, const ExportTempoSegment& s) { return v < s.start; });
    return it == segments.begin() ? &segments.front() : &*(it - 1);
}

const ExportTempoSegment* ExportTimeMap::segmentAtBeat(double q) const noexcept
{
    return lastAtMost(segments, [](const ExportTempoSegment& s) { return s.ppq; }, q);
}

const ExportMeterEntry* ExportTimeMap::meterAtBeat(double q) const noexcept
{
    return lastAtMost(meters, [](const ExportMeterEntry& m) { return m.ppq; }, q);
}

double ExportTimeMap::beatAtSample(std::int64_t x) const noexcept
{
    const auto* s = segmentAtSample(x);
    if (s == nullptr || !(sampleRate > 0.0))
        return 0.0;
    // Before the first segment the difference is negative, so its tempo is extended backwards. At
    // 120 bpm and 48000 Hz, 24000 samples past the start add 24000 * 120 / 2880000 = 1 beat.
    return s->ppq + static_cast<double>(x - s->start) * s->bpm / (sampleRate * 60.0);
}

std::shared_ptr<const ExportTimeMap> exportTimeMapOf(const HostTimeMap& map)
{
    auto out = std::make_shared<ExportTimeMap>();
    out->sampleRate = map.sampleRate;
    out->fingerprint = map.fingerprint;
    out->segments.reserve(static_cast<std::size_t>(map.segmentCount));
    // Starts are rounded to whole samples while beat positions stay exact.
    for (const HostTempoChunkPtr& chunk : map.chunks)
        for (const HostTempoSegment& s : chunk->segments)
            out->segments.push_back({static_cast<std::int64_t>(std::llround(s.start)), s.ppq, s.bpm});
    if (map.meters != nullptr) {
        out->origin = map.meters->origin;
        for (const HostMeterEntry& m : map.meters->entries)
            out->meters.push_back({m.ppq, m.numerator, m.denominator});
    }
    return out;
}

}  // namespace kv6::midi
