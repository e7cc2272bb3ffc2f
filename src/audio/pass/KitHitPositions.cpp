/*
 * Two kinds of ring hold a lane's recent past. Hit positions and peaks go into small rings that
 * overwrite their oldest entry, while stem samples sit at the slot given by kit time modulo the
 * ring size. Detection positions are shifted into kit time before they are stored, so they compare
 * directly with stem times.
 */
#include "audio/pass/KitHitPositions.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

void KitHitRing::push(std::int64_t position) noexcept {
    positions[static_cast<std::size_t>(writeIndex)] = position;
    writeIndex = (writeIndex + 1) % kKitHitPositions;
    // The count stops at the capacity while the write index wraps, so slots 0 to count - 1 are the
    // valid ones, though not in age order.
    count = std::min(count + 1, kKitHitPositions);
}

bool KitHitRing::near(std::int64_t p, std::int64_t distance) const noexcept {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t q = positions[static_cast<std::size_t>(i)];
        // Subtracting the smaller from the larger gives the distance on either side, limit
        // included: 1288 is near 1000 at distance 288.
        if ((q >= p ? q - p : p - q) <= distance) return true;
    }
    return false;
}

void KitPeakHistory::push(float peak) noexcept {
    peaks[static_cast<std::size_t>(writeIndex)] = peak;
    writeIndex = (writeIndex + 1) % kKitPeakHistory;
    count = std::min(count + 1, kKitPeakHistory);
}

float KitPeakHistory::median() const noexcept {
    if (count <= 0) return 0.0f;
    // Eight values at most: an insertion sort.
    std::array<float, kKitPeakHistory> sorted = peaks;
    // Slots past the count may hold values from before a clear, so only the first n are sorted.
    const std::int32_t n = std::min(count, kKitPeakHistory);
    for (std::int32_t i = 1; i < n; ++i) {
        const float v = sorted[static_cast<std::size_t>(i)];
        std::int32_t j = i;
        for (; j > 0 && sorted[static_cast<std::size_t>(j - 1)] > v; --j)
            sorted[static_cast<std::size_t>(j)] = sorted[static_cast<std::size_t>(j - 1)];
        sorted[static_cast<std::size_t>(j)] = v;
    }
    const auto mid = static_cast<std::size_t>(n / 2);
    // With 0.2, 0.4, 0.6 and 0.8, mid is 2 and the result is 0.5.
    return n % 2 != 0 ? sorted[mid] : 0.5f * (sorted[mid - 1] + sorted[mid]);
}

void StemSampleRing::prepare(std::int32_t length) {
    samples.assign(static_cast<std::size_t>(std::max(0, length)), 0.0f);
    end = 0;
    held = 0;
}

void StemSampleRing::write(std::int64_t start, const float* left, const float* right, std::int32_t length,
                           std::int32_t blockLength) noexcept {
    const auto size = static_cast<std::int64_t>(samples.size());
    if (size < 1 || blockLength < 1) return;
    // After a gap or a jump back, older slots no longer match their times, so none of them may
    // count as held.
    if (start != end) held = 0;
    for (std::int32_t i = 0; i < blockLength; ++i) {
        const float v = left != nullptr && right != nullptr && i < length ? std::fabs((left[i] + right[i]) * 0.5f) : 0.0f;
        // The start must not be negative, or the remainder would give an index outside the ring.
        samples[static_cast<std::size_t>((start + i) % size)] = v;
    }
    end = start + blockLength;
    // With size 8, 6 held and a block of 4 ending at 10, times 2 to 9 remain.
    held = std::min(size, held + blockLength);
}

bool StemSampleRing::holds(std::int64_t a, std::int64_t b) const noexcept {
    return a <= b && a >= end - held && b < end;
}

float StemSampleRing::peak(std::int64_t a, std::int64_t b) const noexcept {
    const auto size = static_cast<std::int64_t>(samples.size());
    const std::int64_t from = std::max({a, end - held, std::int64_t{0}});
    const std::int64_t to = std::min(b, end - 1);
    float peak = 0.0f;
    for (std::int64_t t = from; t <= to; ++t) peak = std::max(peak, samples[static_cast<std::size_t>(t % size)]);
    return peak;
}

std::int64_t kitDetectionPosition(const detect::HitEntry& entry, std::int32_t factor) noexcept {
    const detect::HitRecord& hit = entry.hit;
    if (hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::ScoredWindow)) return hit.onsetPosition;
    std::int64_t d = hit.hitPosition;
    // With factor 2, hit position 100 and block offset 5000, the result is 100 + 5000 - 4608 =
    // 492.
    if (hit.blockOffset > 0) d += hit.blockOffset - static_cast<std::int64_t>(2304) * std::max(1, factor);
    return d;
}

void recordKitHitPositions(KitHitRing& ring, const LaneHitList& hits, std::int64_t segmentStart, std::int64_t kitStart,
                           std::int32_t factor) noexcept {
    for (std::int32_t i = 0; i < hits.count; ++i) {
        const std::int64_t d = kitDetectionPosition(hits.entries[static_cast<std::size_t>(i)], factor);
        ring.push(d - segmentStart + kitStart);
    }
}

}  // namespace kv6::render
