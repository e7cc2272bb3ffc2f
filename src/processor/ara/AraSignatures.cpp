/*
 * Finds where the document's audio changed by comparing hashes laid along the timeline.
 * regionSignature hashes one region, documentSignature adds up the mixed hashes of the regions
 * covering each stretch, and changedRanges compares two such lists. The value 0 is reserved for
 * stretches that no region covers, so a region that appears or disappears shows up as a change.
 */
#include "processor/ara/AraSignatures.h"

#include "processor/ara/AraLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::ara {

namespace {

// Takes the bytes lowest first by shifting, so the result does not depend on the machine's byte
// order.
std::uint64_t feed(std::uint64_t h, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
        h = contentKeyBytes(h, &byte, 1);
    }
    return h;
}

// Whole microseconds absorb tiny floating-point differences between equal times. Negative times
// wrap into the unsigned range, and non-finite ones count as 0.
std::uint64_t micros(double seconds) noexcept
{
    const double us = seconds * 1.0e6;
    // llround of a value outside int64 is undefined: such times saturate.
    if (!std::isfinite(us))
        return 0;
    if (us >= 9.2e18)
        return static_cast<std::uint64_t>(INT64_MAX);
    if (us <= -9.2e18)
        return static_cast<std::uint64_t>(INT64_MIN);
    return static_cast<std::uint64_t>(std::llround(us));
}

// The value of the piece containing position, 0 when none.
std::uint64_t valueAt(const std::vector<SignaturePiece>& pieces, std::int64_t position) noexcept
{
    // Finds the first piece starting after position and steps back one. With pieces [0, 10) and
    // [20, 30), position 15 lands on the first, is past its end and gives 0. The list must be
    // sorted and free of overlaps.
    auto it = std::upper_bound(pieces.begin(), pieces.end(), position,
                               [](std::int64_t p, const SignaturePiece& s) { return p < s.start; });
    if (it == pieces.begin())
        return 0;
    --it;
    return position < it->end ? it->value : 0;
}

}  // namespace

std::uint64_t regionSignature(const AraPlaybackRegion6& region, bool unstretched) noexcept
{
    std::uint64_t h = kContentKeyStart;
    if (const AraAudioSource6* source = region.source()) {
        h = contentKeyBytes(h, source->persistentId.data(), source->persistentId.size());
        std::uint64_t bits = 0;
        std::memcpy(&bits, &source->sampleRate, sizeof bits);
        h = feed(h, bits);
    }
    // Only the difference of the two starts is hashed, so trimming the front keeps the signature:
    // 2 s played at 10 s and 3 s played at 11 s both give -8 s.
    h = feed(h, micros(region.startInModificationTime - region.startInPlaybackTime));
    const unsigned char flag = unstretched ? 1 : 0;
    h = contentKeyBytes(h, &flag, 1);
    // A stretched region has no single offset that holds along its length, so its playback start
    // and both durations are hashed as well.
    if (!unstretched) {
        h = feed(h, micros(region.startInPlaybackTime));
        h = feed(h, micros(region.durationInPlaybackTime));
        h = feed(h, micros(region.durationInModificationTime));
    }
    return h != 0 ? h : 1;
}

// Spreads each signature over all 64 bits before the sums are formed, so that related values are
// less likely to add up to the same total.
std::uint64_t mixedSignature(std::uint64_t signature) noexcept
{
    std::uint64_t z = signature + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::vector<SignaturePiece> documentSignature(const std::vector<AraRegionRecord>& records,
                                              const std::vector<std::uint64_t>& signatures)
{
    struct Event {
        std::int64_t at;
        std::uint64_t mixed;
        int step;
    };
    std::vector<Event> events;
    events.reserve(records.size() * 2);
    for (std::size_t j = 0; j < records.size(); ++j) {
        // The part before 0 is cut off, and a region that ends at or before 0 drops out.
        const std::int64_t s = std::max<std::int64_t>(0, records[j].playStart);
        const std::int64_t e = records[j].playEnd;
        if (s >= e)
            continue;
        const std::uint64_t mixed = mixedSignature(j < signatures.size() ? signatures[j] : 0);
        events.push_back({s, mixed, +1});
        events.push_back({e, mixed, -1});
    }
    // Events at one position need no order among themselves, because all of them are applied
    // before a piece is written.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    std::vector<SignaturePiece> pieces;
    std::int64_t count = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < events.size();) {
        const std::int64_t h = events[i].at;
        for (; i < events.size() && events[i].at == h; ++i) {
            count += events[i].step;
            // Unsigned sums wrap, so a subtraction exactly undoes its addition. Two identical
            // regions on top of each other count twice, where an XOR would cancel them.
            total = events[i].step > 0 ? total + events[i].mixed : total - events[i].mixed;
        }
        if (i == events.size() || count <= 0)
            continue;
        const std::int64_t l = events[i].at;
        const std::uint64_t value = total != 0 ? total : 1;
        // A region split in two with unchanged signatures thus still gives a single piece. Without
        // the merge, the cut would remain as a boundary.
        if (!pieces.empty() && pieces.back().end == h && pieces.back().value == value)
            pieces.back().end = l;
        else
            pieces.push_back({h, l, value});
    }
    return pieces;
}

std::vector<SampleRange> changedRanges(const std::vector<SignaturePiece>& stored,
                                       const std::vector<SignaturePiece>& now, bool settled,
                                       const std::vector<SampleRange>& covered)
{
    // Both signatures are constant between neighbouring bounds, so testing the start of each
    // stretch is enough. Stored [0, 100) = 5 against now [0, 60) = 5 and [60, 100) = 7 gives
    // bounds 0, 60, 100 and one changed range, [60, 100).
    std::vector<std::int64_t> bounds;
    bounds.reserve(2 * (stored.size() + now.size()));
    for (const auto* list : {&stored, &now})
        for (const SignaturePiece& p : *list) {
            bounds.push_back(p.start);
            bounds.push_back(p.end);
        }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<SampleRange> changed;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::int64_t b = bounds[i];
        if (valueAt(stored, b) == valueAt(now, b))
            continue;
        if (!changed.empty() && changed.back().end == b)
            changed.back().end = bounds[i + 1];
        else
            changed.push_back({b, bounds[i + 1]});
    }
    if (settled)
        return changed;
    // With nothing covered, an unsettled document reports no change at all.
    std::vector<SampleRange> inside;
    for (const SampleRange& c : changed)
        for (const SampleRange& r : covered) {
            const std::int64_t s = std::max(c.start, r.start);
            const std::int64_t e = std::min(c.end, r.end);
            if (s < e)
                inside.push_back({s, e});
        }
    return inside;
}

}  // namespace kv6::ara
