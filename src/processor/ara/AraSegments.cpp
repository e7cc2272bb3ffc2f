/*
 * Identifies planned segments by key, caches the sample windows found in them, and tells whether a
 * key still matches the document. describeSegment builds a key from a plan entry, and
 * segmentStillCurrent does so again on a fresh cut from cutDocument to compare the two.
 * storeSegmentWindows files windows under the key's hash and keeps the cache sorted, free of
 * overlaps within a lane, and inside its budget.
 */
#include "processor/ara/AraSegments.h"

#include "processor/ara/AraLayout.h"

#include <algorithm>

namespace kv6::ara {

namespace {

// Fed in memory order: little-endian on every target built.
struct Fnv {
    // The state carries over from call to call, so the order of the feeds is part of the hash.
    std::uint64_t h = kContentKeyStart;
    void bytes(const void* data, std::size_t n) noexcept { h = contentKeyBytes(h, data, n); }
    template <class T>
    void value(const T& v) noexcept
    {
        // Feeds the raw object bytes, so T must be a type without padding, such as the integers
        // and doubles used here.
        bytes(&v, sizeof(T));
    }
};

}  // namespace

std::uint64_t segmentKeyHash(const SegmentKey& key) noexcept
{
    Fnv f;
    f.bytes(key.name.data(), key.name.size());
    f.value(key.srcStart);
    f.value(key.srcEnd);
    f.value(key.pieceStart);
    f.value(key.sourceStamp);
    f.value(key.sampleCount);
    f.value(key.pieceEnd);
    f.value(reinterpret_cast<std::uintptr_t>(key.source));
    f.value(key.sourceRate);
    f.value(key.hostRate);
    return f.h;
}

void describeSegment(SegmentKey& out, const AraDocumentController6* controller, double hostRate,
                     const AraPlanSegment& segment, const AraAudioSource6* source)
{
    // Clears what an earlier use left behind: segmentStillCurrent reuses one key for all its
    // segments, and without a source the source fields must be at their defaults.
    out = SegmentKey{};
    if (source != nullptr && controller != nullptr) {
        out.name = source->persistentId;
        out.sourceStamp = static_cast<std::uint64_t>(controller->readerStamp(source));
        out.sampleCount = source->sampleCount;
        out.source = source;
        out.sourceRate = source->sampleRate;
    }
    out.srcStart = segment.srcStart;
    out.srcEnd = segment.srcEnd;
    out.pieceStart = segment.pieceStart;
    out.lane = segment.lane;
    out.pieceEnd = segment.pieceEnd;
    out.hostRate = hostRate;
}

void storeSegmentWindows(SegmentCache& cache, const SegmentKey& key, std::vector<std::int64_t>& frames,
                         std::vector<float>& samples)
{
    constexpr std::size_t kWindow = 2304;
    if (frames.empty())
        return;
    SegmentWindows record;
    record.keyHash = segmentKeyHash(key);
    record.lane = key.lane;
    record.start = key.pieceStart;
    record.end = key.pieceEnd;
    record.frames = std::move(frames);
    record.samples = std::move(samples);
    // The caller's vectors end up empty even when the record is refused just below.
    frames.clear();
    samples.clear();
    // The size test also keeps the window copies further down within the samples.
    if (record.lane > 5 || record.start >= record.end || record.samples.size() != record.frames.size() * kWindow)
        return;
    auto& list = cache.records;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const SegmentWindows& r) {
                                  // Ranges are half-open: a record [0, 100) stays beside a new
                                  // [100, 200), but a new [50, 150) removes it.
                                  return r.lane == record.lane && r.start < record.end && record.start < r.end;
                              }),
               list.end());
    // Counts up even if no frame is kept in the end, because the overlapping records are gone by
    // then.
    ++cache.generation;
    std::int64_t used = 0;
    for (const SegmentWindows& r : list)
        used += static_cast<std::int64_t>(r.frames.size());
    constexpr std::int64_t kWindowBytes = 9216;
    // A window is 2304 floats of 4 bytes, 9216 in all, so the default budget holds 29127 of them.
    // The comparison comes first so that a cache already at its budget gives 0 and not a negative
    // count.
    const std::int64_t allowed = used < cache.budget / kWindowBytes ? (cache.budget - used * kWindowBytes) / kWindowBytes : 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < record.frames.size(); ++i) {
        const std::int64_t f = record.frames[i];
        // Compacts in place: with a piece [100, 200), frames 90, 120, 120, 150 leave 120 and 150.
        // kept never exceeds i, so a copy cannot overwrite a window that is still to be read.
        if (f < record.start || f >= record.end || (kept > 0 && f <= record.frames[kept - 1])
            || static_cast<std::int64_t>(kept) >= allowed)
            continue;
        record.frames[kept] = f;
        if (kept != i)
            std::copy_n(record.samples.begin() + static_cast<std::ptrdiff_t>(i * kWindow), kWindow,
                        record.samples.begin() + static_cast<std::ptrdiff_t>(kept * kWindow));
        ++kept;
    }
    record.frames.resize(kept);
    record.samples.resize(kept * kWindow);
    if (kept == 0)
        return;
    // Finds the first record not ordered before the new one by lane and start, which keeps the
    // list sorted after the insert.
    const auto at = std::find_if(list.begin(), list.end(), [&](const SegmentWindows& r) {
        return !(r.lane < record.lane || (r.lane == record.lane && r.start < record.start));
    });
    list.insert(at, std::move(record));
}

DocumentCut cutDocument(const AraDocumentController6* controller, const AraScope& scope, double hostRate,
                        const std::array<std::uint8_t, 6>& laneOn)
{
    DocumentCut cut;
    if (controller == nullptr)
        return cut;
    araCollectSources(controller, scope, hostRate, cut.records, cut.sources, nullptr);
    cut.plan = planTimeline(cut.records.data(), cut.records.size(), laneOn);
    return cut;
}

bool segmentStillCurrent(const SegmentCheck& check, const SegmentKey& key)
{
    // The negated comparison also refuses a NaN input mode; the rate tests below are written the
    // same way for that reason.
    if (!check.bound || check.controller == nullptr || !check.prepared || !(check.inputMode < 1.5f))
        return false;
    if (key.source == nullptr || !(key.sampleCount > 0) || !(key.sourceRate > 0.0) || !(key.hostRate > 0.0))
        return false;
    const DocumentCut cut = cutDocument(check.controller, check.scope, check.hostRate, check.laneOn);
    SegmentKey now;
    for (const AraPlanSegment& g : cut.plan.segments) {
        if (g.sourceIndex < 0 || static_cast<std::size_t>(g.sourceIndex) >= cut.sources.size())
            continue;
        // Uses the instance's present host rate, so a key made at another rate no longer matches.
        describeSegment(now, check.controller, check.hostRate, g, cut.sources[static_cast<std::size_t>(g.sourceIndex)]);
        if (now == key)
            return true;
    }
    return false;
}

}  // namespace kv6::ara
