/*
 * Measures hi-hat and tom hits from recorded audio, sorts the measures into articulation zones and
 * draws the sample to play. ArticulationRequestTable queues a request per hit;
 * runArticulationRequests, run once per segment, passes each request of an automatic lane that is
 * still valid to measureRequest, which reads a window from the history. A measured request is
 * published to the result ring, one whose audio is not yet complete stays queued, and the rest are
 * dropped. requestGeometry sets the window sizes that the request functions share, so they must
 * use the same rate.
 */
#include "audio/pass/Articulation.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

std::int64_t articulationWindow(int lane, double rate) noexcept {
    // At 48 kHz this is 576 + max(1024, 2544) = 3120 frames.
    if (lane == kTomLane) return roundHalfUp(0.012 * rate) + std::max<std::int64_t>(1024, roundHalfUp(0.053 * rate));
    if (lane == kHatLane) {
        // At 48 kHz a frame is 120 samples, and both sides of the maximum below come to 2880. Very
        // low rates fall back to a frame of one sample.
        std::int64_t frame = roundHalfUp(0.0025 * rate);
        if (frame < 2) frame = 1;
        return std::max(roundHalfUp(0.06 * rate), 24 * frame);
    }
    return 0;
}

// A value equal to a split belongs to the zone above it, and the splits must ascend or a zone
// becomes unreachable. A mode other than 1 or 2 gives -1.
std::int32_t articulationZone(const ArticulationSplits& splits, float v) noexcept {
    if (splits.mode == 1) {
        if (v < splits.split1) return 0;
        if (v < splits.split2) return 1;
        return 2;
    }
    if (splits.mode == 2) {
        // A tom value of zero or below, such as the -1 of a missing measure, gets zone 2 rather
        // than the lowest zone.
        if (v <= 0.0f) return 2;
        if (v < splits.split1) return 0;
        if (v < splits.split2) return 1;
        if (v < splits.split3) return 2;
        return 3;
    }
    return -1;
}

namespace {

constexpr std::uint64_t kParkMillerModulus = 2147483647u;

// A state below the modulus times 16807 fits easily in 64 bits. A state of 0 would stay 0 for
// good, so the seed must not be 0.
std::uint64_t parkMiller(std::uint64_t x) noexcept { return x * 16807u % kParkMillerModulus; }

}  // namespace

// Draws a 1-based index from the range and maps it through the table to a sample, where 0 means
// none. A draw that repeats the last sample is tried again; after ten attempts the repeat is
// accepted, so a cell with one sample still plays. Each attempt advances the state.
std::int32_t SampleDraw::draw(std::int32_t rangeStart, std::int32_t rangeSize, std::int32_t cellStart,
                              std::int32_t cellSize, const std::int32_t* table, std::int32_t tableSize) noexcept {
    const double span = static_cast<double>(rangeSize - 1);
    std::int32_t index = 0;
    std::int32_t candidate = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (mode == 1) {
            // Two generator steps per draw, against one in mode 2, so the modes give different
            // sequences from the same seed.
            state = parkMiller(parkMiller(state));
            const double u = static_cast<double>(state) * 0x1p-31;
            // Rounds to nearest: with start 1, size 4 and u = 0.5, 1.5 + 0.5 truncates to 2 and
            // the index is 3.
            index = rangeStart + static_cast<std::int32_t>(u * span + 0.5);
        } else if (mode == 2) {
            state = parkMiller(state);
            const double w = static_cast<double>(state) * 0x1p-31 * span;
            const double whole = std::trunc(w);
            index = rangeStart + static_cast<std::int32_t>(whole) + (w - whole >= 0.5 ? 1 : 0);
        } else {
            // The output is taken from the old state, and the state advances afterwards.
            const std::uint64_t x = state;
            const auto xorshifted = static_cast<std::uint32_t>(((x >> 18u) ^ x) >> 27u);
            const auto rot = static_cast<std::uint32_t>(x >> 59u);
            // The mask keeps the left shift at 0 when rot is 0; a shift by 32 would be undefined.
            const std::uint32_t out = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
            const double u = static_cast<double>(out >> 1u) * 0x1p-31;
            index = rangeStart + static_cast<std::int32_t>(u * span + 0.5);
            state = x * 6364136223846793005ull + increment;
        }
        // A cell start beyond the table (a kit that lies about its cells)
        // yields no sample rather than a read past the table.
        const std::int64_t at = static_cast<std::int64_t>(cellStart) + index - 1;
        candidate = (index >= 1 && index <= cellSize && table != nullptr && at >= 0 && at < tableSize)
                        ? table[static_cast<std::size_t>(at)]
                        : 0;
        if (candidate != lastSample) break;
    }
    lastIndex = index;
    lastSample = candidate;
    return candidate;
}

// An odd count gives the first half the extra sample: 5 becomes {1, 3} and {4, 2}, as start and
// size.
std::array<std::int32_t, 2> handRange(std::int32_t hand, std::int32_t cellCount) noexcept {
    const std::int32_t firstHalf = (cellCount + 1) / 2;
    if (hand == 0 || hand == 1) return {1, firstHalf};
    return {firstHalf + 1, cellCount - firstHalf};
}

bool shiftEntryLater(detect::HitEntry& entry, std::int64_t shift, bool holdMode, ArticulationCounters& counters) noexcept {
    if (shift <= 0) return false;
    // In hold mode the shift is counted but the entry stays where it is.
    if (holdMode) {
        ++counters.heldShifts;
        counters.heldShiftSum += shift;
        return false;
    }
    // Delay, scheduled position and offset move by the same amount, so they keep describing the
    // same moment.
    entry.hit.extraDelay += static_cast<std::int32_t>(shift);
    entry.hit.scheduledPosition += shift;
    counters.laterShiftTotal += shift;
    entry.offset += static_cast<std::int32_t>(shift);
    return true;
}

RequestGeometry requestGeometry(int lane, double rate) noexcept {
    RequestGeometry g;
    g.preOffset = lane == kHatLane ? roundHalfUp(0.02 * rate) : 0;
    g.tail = std::max<std::int64_t>(1024, roundHalfUp(0.082 * rate)) + roundHalfUp(0.012 * rate);
    // 2304 is the length of the onset search in measureRequest, so a full tail still follows an
    // onset found on its last frame. For the hat at 48 kHz the length is 960 + 4512 + 2304 = 7776.
    g.length = g.preOffset + g.tail + 2304;
    g.lead = roundHalfUp(0.01 * rate);
    g.fits = g.length <= kMeasureScratch;
    return g;
}

RequestOutcome measureRequest(LaneMeasureHost& host, const AnalysisHistory& history, int lane,
                              std::int64_t playPosition, float& measure) noexcept {
    measure = -1.0f;
    if (host.measure == nullptr) return RequestOutcome::Failed;
    const double rate = host.measure->rate;
    const RequestGeometry g = requestGeometry(lane, rate);
    if (!g.fits) return RequestOutcome::Failed;
    const std::int64_t first = history.positionOf(playPosition - g.preOffset - g.lead);
    // The start has already been overwritten in the history, so waiting cannot help.
    if (first < history.oldest()) return RequestOutcome::Gone;
    // The end is not recorded yet; the caller keeps the request and tries again in a later
    // segment.
    if (first + g.length > history.written) return RequestOutcome::Waiting;
    float* buffer = host.scratch.data();
    history.copy(first, g.length, buffer);

    float peak = 0.0f;
    for (std::int64_t i = 0; i < 2304; ++i) peak = std::max(peak, std::abs(buffer[static_cast<std::size_t>(g.preOffset + i)]));
    std::int64_t onset = 0;
    // The onset is the first frame at half the peak or more. The peak lies within the searched
    // frames, so the loop ends; silence would match at once and is left at onset 0.
    if (peak > 0.0f) {
        while (std::abs(buffer[static_cast<std::size_t>(g.preOffset + onset)]) < 0.5f * peak) ++onset;
    }
    const std::int64_t preRoll = measurePreRoll(lane, rate);
    const std::int64_t start = g.preOffset + onset - preRoll;
    // Toms have no preOffset, so their onset must lie at least preRoll frames into the window.
    if (start < 0 || g.preOffset + onset + g.tail > g.length) return RequestOutcome::Failed;
    const float v = host.measure->measure(lane, buffer + start, preRoll + g.tail, preRoll);
    // Written as a negation so that NaN fails as well.
    if (!(v >= 0.0f)) return RequestOutcome::Failed;
    measure = v;
    return RequestOutcome::Measured;
}

bool ArticulationRequestTable::request(int lane, std::int32_t id, std::int64_t frame,
                                       std::int64_t playPosition) noexcept {
    if (lane != kHatLane && lane != kTomLane) return false;
    const auto k = static_cast<std::size_t>(lane - kHatLane);
    auto& list = lists[k];
    for (std::int32_t i = 0; i < counts[k]; ++i) {
        // A repeated id counts as accepted, and the first request keeps its frame and position.
        if (list[static_cast<std::size_t>(i)].id == id) return true;
    }
    if (counts[k] >= kArticulationRequests) {
        ++overflows[k];
        return false;
    }
    list[static_cast<std::size_t>(counts[k]++)] = ArticulationRequest{id, frame, playPosition, sequence};
    return true;
}

void ArticulationRequestTable::publish(const ArticulationResult& result) noexcept {
    const std::int32_t w = resultWrite.load(std::memory_order_relaxed);
    results[static_cast<std::size_t>(static_cast<std::uint32_t>(w) % kArticulationResults)] = result;
    // The release store comes after the entry is written, so a reader that acquires the counter
    // sees the complete result.
    resultWrite.store(w + 1, std::memory_order_release);
    ++resultsWritten;
}

void runArticulationRequests(ArticulationRequestTable& table, LaneMeasureHost& host,
                             const std::array<const AnalysisHistory*, 2>& histories,
                             const std::array<std::uint8_t, 2>& automatic, std::int64_t segmentStart,
                             std::int64_t timeline, std::int32_t frames) noexcept {
    // Continuous means that both clocks carry on: after start 1000, timeline 5000 and 512 frames,
    // the next call must bring 1512 and 5512. A negative timeline never continues.
    const bool continues = timeline >= 0 && timeline == table.expectedTimeline && segmentStart == table.expectedStart;
    table.expectedTimeline = timeline >= 0 ? timeline + frames : -1;
    table.expectedStart = segmentStart + frames;
    if (!continues) table.anchor = segmentStart;
    // Requests made during this segment's map events carry the number current then.
    const std::int64_t current = table.sequence++;
    const double rate = host.measure != nullptr ? host.measure->rate : 0.0;

    for (int k = 0; k < 2; ++k) {
        const int lane = kHatLane + k;
        if (automatic[static_cast<std::size_t>(k)] == 0) continue;
        auto& list = table.lists[static_cast<std::size_t>(k)];
        std::int32_t& count = table.counts[static_cast<std::size_t>(k)];
        const AnalysisHistory* history = histories[static_cast<std::size_t>(k)];
        const RequestGeometry g = requestGeometry(lane, rate);
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            const ArticulationRequest request = list[static_cast<std::size_t>(i)];
            const std::int64_t bufferStart = request.playPosition - g.preOffset - g.lead;
            // After a jump, requests from earlier segments are stale, while those made in this one
            // carry the current number. A window reaching back before the anchor would mix in
            // audio from before the jump.
            const bool stale = (request.sequence != current && !continues) || bufferStart < table.anchor;
            if (!g.fits || stale || history == nullptr) {
                ++table.dropped;
                continue;
            }
            float measure = -1.0f;
            const RequestOutcome outcome = measureRequest(host, *history, lane, request.playPosition, measure);
            if (outcome == RequestOutcome::Waiting) {
                // Compacts the list in place and in order; kept never passes i, so no unread
                // request is overwritten.
                list[static_cast<std::size_t>(kept++)] = request;
                continue;
            }
            if (outcome == RequestOutcome::Measured) {
                table.publish(ArticulationResult{request.id, static_cast<std::uint8_t>(lane), request.frame, measure});
            } else {
                ++table.dropped;
            }
        }
        count = kept;
    }
}

}  // namespace kv6::render
