/*
 * Measures what happened in a block and leaves it in counters and overwriting trace rings: first
 * sound after a playback start, hits per lane, detections, and the blocks from a position jump on.
 * A trace entry is filled before its ring's write count is stored with release order, so a reader
 * that acquires the count finds the entry written. For a block, probeFirstSoundInput has to run
 * before probeFirstSoundOutput, which advances the sample count they share. Detection records wait
 * in per-lane rings until traceLaneFeeds collects the engine's histories and drains them through
 * traceDetections.
 */
#include "processor/block/BlockDiagnostics.h"

#include "audio/engine/RenderEngine.h"
#include "audio/pass/LanePass.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::render {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// A NaN sample loses the comparison inside std::max and leaves the peak as it was, whereas an
// infinity sticks. Null data gives 0.
float peakOf(const float* p, std::int32_t frames) noexcept
{
    float peak = 0.0f;
    if (p == nullptr)
        return peak;
    for (std::int32_t i = 0; i < frames; ++i)
        peak = std::max(peak, std::fabs(p[i]));
    return peak;
}

std::int32_t firstNonZero(const float* p, std::int32_t frames) noexcept
{
    if (p == nullptr)
        return -1;
    for (std::int32_t i = 0; i < frames; ++i)
        if (p[i] != 0.0f)
            return i;
    return -1;
}

std::int64_t positionOf(const TransportRecord& t) noexcept { return t.positionValid != 0 ? t.position : -1; }

// Copies the newest (at most 64) pending records of one ring into the trace.
void drainRing(BlockDiagnostics& d, DetectionRing& ring, std::uint8_t lane, std::uint8_t slot,
               const LaneInputHistory& history) noexcept
{
    const std::uint32_t pending = ring.write - ring.read;
    if (pending == 0)
        return;
    // With 70 records pending in a 64-record ring, 6 are counted as dropped and reading resumes at
    // the oldest one still held.
    if (pending > kDetectionRingRecords) {
        d.detectionsDropped.fetch_add(pending - kDetectionRingRecords, relaxed);
        ring.read = ring.write - kDetectionRingRecords;
    }
    const float level = laneInputLevel(history);
    std::uint32_t w = d.detectionWrites.load(relaxed);
    for (; ring.read != ring.write; ++ring.read) {
        DetectionTraceEntry& entry = d.detections[w % kDetectionTraceEntries];
        entry.lane = lane;
        entry.slot = slot;
        entry.inputLevel = level;
        entry.record = ring.records[ring.read % kDetectionRingRecords];
        // The window belongs to the lane's scratch; the trace keeps only the values.
        entry.record.window = nullptr;
        d.detectionWrites.store(++w, std::memory_order_release);
    }
}

}  // namespace

BlockDiagnostics::BlockDiagnostics() : detectionRings(std::make_unique<std::array<LaneDetectionRings, kDiagLanes>>())
{
    // A negative time means no hit yet; noteFirstHits fills only such entries, and 0 could be a
    // real time.
    for (auto& t : firstHitMs)
        t.store(-1.0, relaxed);
}

// Overwrites the oldest record without checking for space; drainRing later works out the loss from
// the distance between the counts.
void pushDetectionRecord(DetectionRing& ring, const detect::DetectionRecord& record) noexcept
{
    ring.records[ring.write % kDetectionRingRecords] = record;
    ++ring.write;
}

float laneInputLevel(const LaneInputHistory& history) noexcept
{
    if (history.data == nullptr || history.length <= 0 || history.written <= 0)
        return 0.0f;
    std::int64_t d = 1;
    if (history.rateFlagged != 0) {
        if (history.rate > 200000.0)
            d = 8;
        else if (history.rate > 100000.0)
            d = 4;
        else if (history.rate > 50000.0)
            d = 2;
    }
    // Bounding the window by the ring's length and by what was written keeps the start from going
    // below zero. With length 48000, 100000 written and a divisor of 1, it runs from 90400 to
    // 99999: indices 42400 to 47999, then 0 to 3999. A flagged 96000 Hz rate halves the window to
    // 4800 samples.
    const std::int64_t w = std::min({history.length, 9600 / d, history.written});
    float peak = 0.0f;
    for (std::int64_t i = history.written - w; i < history.written; ++i)
        peak = std::max(peak, std::fabs(history.data[i % history.length]));
    return peak;
}

void probeFirstSoundInput(FirstSoundProbe& probe, const TransportRecord& transport, const float* input,
                          std::int32_t frames) noexcept
{
    const bool playing = transport.playing != 0;
    if (playing && probe.playingBefore == 0) {
        probe.samplesSinceStart.store(0, relaxed);
        probe.firstInput.store(-1, relaxed);
        probe.firstOutput.store(-1, relaxed);
        probe.playStart.store(positionOf(transport), relaxed);
    }
    // Stored before the early return, since a stopped block must be remembered for the next start
    // to be recognised.
    probe.playingBefore = playing ? 1 : 0;
    if (!playing)
        return;
    const std::int32_t at = firstNonZero(input, frames);
    // The count still stands at the start of this block: with 512-sample blocks, a first non-zero
    // sample at index 100 of the third block gives 1124.
    if (at >= 0 && probe.firstInput.load(relaxed) < 0)
        probe.firstInput.store(probe.samplesSinceStart.load(relaxed) + at, relaxed);
    probe.blockInputPeak = peakOf(input, frames);
}

void probeFirstSoundOutput(FirstSoundProbe& probe, const TransportRecord& transport, const float* output,
                           std::int32_t frames) noexcept
{
    if (transport.playing == 0)
        return;
    const std::int64_t since = probe.samplesSinceStart.load(relaxed);
    const std::int32_t at = firstNonZero(output, frames);
    if (at >= 0 && probe.firstOutput.load(relaxed) < 0)
        probe.firstOutput.store(since + at, relaxed);
    // Advances only now that both probes have used the block's starting count; a negative frame
    // count adds nothing.
    probe.samplesSinceStart.store(since + std::max(0, frames), relaxed);
    probe.blocks.fetch_add(1, relaxed);
    probe.inputPeak.store(probe.blockInputPeak, relaxed);
    probe.outputPeak.store(peakOf(output, frames), relaxed);
}

void noteFirstHits(BlockDiagnostics& d, const HitRecord* hits, std::int32_t count, double nowMs) noexcept
{
    if (hits == nullptr)
        return;
    for (std::int32_t i = 0; i < count; ++i) {
        if (hits[i].lane >= kDiagLanes)
            continue;
        std::atomic<double>& t = d.firstHitMs[hits[i].lane];
        double seen = t.load(relaxed);
        // The exchange succeeds only if the value is still the one read, so a time stored
        // meanwhile by another thread is kept.
        if (seen < 0.0)
            t.compare_exchange_strong(seen, nowMs, relaxed);
    }
}

// Gives the hit's distance from the loop start, or -1 without a valid loop and position. With a
// loop from 1000 to 5000, position 4900 and offset 300 reach 5200, which wraps to 1200 and returns
// 200. At most one loop length is taken off.
std::int64_t hitMarkerPosition(const TransportRecord& delayed, std::int64_t offset) noexcept
{
    if (delayed.loopValid == 0 || delayed.positionValid == 0)
        return -1;
    std::int64_t p = delayed.position + offset;
    if (delayed.loopStart < delayed.loopEnd && p >= delayed.loopEnd)
        p -= delayed.loopEnd - delayed.loopStart;
    return p - delayed.loopStart;
}

void countAndMarkHits(BlockDiagnostics& d, const HitRecord* hits, std::int32_t count, const TransportRecord& delayed) noexcept
{
    if (hits == nullptr)
        return;
    std::uint32_t w = d.markerWrites.load(relaxed);
    for (std::int32_t i = 0; i < count; ++i) {
        const HitRecord& h = hits[i];
        if (h.lane >= kDiagLanes)
            continue;
        // The hit counts even when its loop position is unknown; its marker then holds -1.
        d.laneHits[h.lane].fetch_add(1, relaxed);
        d.markers[w % kHitMarkers] = HitMarker{h.lane, hitMarkerPosition(delayed, h.offset)};
        d.markerWrites.store(++w, std::memory_order_release);
    }
}

void traceDiscontinuity(BlockDiagnostics& d, const DiscontinuityBlock& b) noexcept
{
    const TransportRecord& live = b.live;
    const std::int32_t frames = std::max(0, b.frames);
    bool started = false;
    // After a block at 1000 with 512 frames, 1512 is continuous and 4000 starts the trace. The
    // previous block need not have been playing, so starting from a standstill at 1000 counts too.
    // A new jump during a trace sets the full countdown again.
    if (live.playing != 0 && live.positionValid != 0 && d.lastKnown != 0 && d.lastPosition + d.lastFrames != live.position) {
        d.countdown = kDiscontinuityBlocks;
        started = true;
    }
    // These are updated before the countdown test because untraced blocks also set the position
    // expected next.
    d.lastKnown = live.positionValid != 0 ? 1 : 0;
    d.lastPosition = positionOf(live);
    d.lastFrames = frames;
    if (d.countdown <= 0)
        return;
    --d.countdown;

    const std::uint32_t w = d.discontinuityWrites.load(relaxed);
    DiscontinuityEntry& e = d.discontinuities[w % kDiscontinuityEntries];
    e.livePosition = positionOf(live);
    e.delayedPosition = positionOf(b.delayed);
    e.frames = frames;
    e.inputPeak = b.inputPeak;
    e.stem1Peak = peakOf(b.stem1, frames);
    e.stem6Peak = peakOf(b.stem6, frames);
    e.stem6First = b.stem6 != nullptr && frames > 0 ? b.stem6[0] : 0.0f;
    e.stem6Last = b.stem6 != nullptr && frames > 0 ? b.stem6[frames - 1] : 0.0f;
    e.outputPeak = peakOf(b.output, frames);
    e.outputFirst = b.output != nullptr && frames > 0 ? b.output[0] : 0.0f;
    e.outputLast = b.output != nullptr && frames > 0 ? b.output[frames - 1] : 0.0f;
    e.outputGainWord = b.outputGainWord;
    e.debt = b.debt;
    // This difference and the elapsed time below run from the last traced block, not the last
    // block, so after a gap they span it. Both are 0 for the first trace.
    const std::uint64_t waited = d.traced != 0 ? b.waitedMicrosTotal - d.lastWaitedMicros : 0;
    e.waitedMicros = static_cast<std::int32_t>(std::min<std::uint64_t>(waited, std::numeric_limits<std::int32_t>::max()));
    const std::uint64_t since = d.traced != 0 && b.nowMicros > d.lastTraceMicros ? b.nowMicros - d.lastTraceMicros : 0;
    // A gap beyond about 71 minutes is held at the 32-bit maximum instead of wrapping to a small
    // number.
    e.sinceMicros = static_cast<std::uint32_t>(std::min<std::uint64_t>(since, std::numeric_limits<std::uint32_t>::max()));
    e.playing = live.playing;
    e.delayedPlaying = b.delayed.playing;
    e.stemsValid = b.stemsValid;
    e.modelPath = b.modelPath;
    e.jumpPending = b.jumpPending;
    e.jumpBackward = b.jumpBackward;
    e.discontinuity = started ? 1 : 0;
    d.lastWaitedMicros = b.waitedMicrosTotal;
    d.lastTraceMicros = b.nowMicros;
    d.traced = 1;
    d.discontinuityWrites.store(w + 1, std::memory_order_release);
}

void traceDetections(BlockDiagnostics& d, const std::array<LaneInputHistory, kDiagLanes>& histories,
                     const std::array<std::array<std::uint8_t, kDiagSlots>, kDiagLanes>& slotExists) noexcept
{
    if (d.detectionRings == nullptr)
        return;
    for (int lane = 0; lane < kDiagLanes; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        LaneDetectionRings& rings = (*d.detectionRings)[l];
        drainRing(d, rings.own, static_cast<std::uint8_t>(lane), kLaneOwnRing, histories[l]);
        // A slot marked absent is passed over, its records left pending until a call marks it
        // present.
        for (int slot = 0; slot < kDiagSlots; ++slot)
            if (slotExists[l][static_cast<std::size_t>(slot)] != 0)
                drainRing(d, rings.slots[static_cast<std::size_t>(slot)], static_cast<std::uint8_t>(lane),
                          static_cast<std::uint8_t>(slot), histories[l]);
    }
}

void countStemBlock(BlockDiagnostics& d, bool stemsValid) noexcept
{
    (stemsValid ? d.blocksWithStems : d.blocksWithoutStems).fetch_add(1, relaxed);
}

void countKitPathBlock(BlockDiagnostics& d, bool owed, bool afterJump) noexcept
{
    if (owed)
        d.blocksOwed.fetch_add(1, relaxed);
    if (afterJump)
        d.blocksAfterJump.fetch_add(1, relaxed);
}

void traceLaneFeeds(BlockDiagnostics& d, const RenderEngine& engine, double nowMs) noexcept
{
    const StageState& stage = engine.stage;
    // Clamping keeps the loop inside the hit list whatever the stored count says.
    noteFirstHits(d, stage.hitList.data(), std::clamp(stage.hitCount, 0, kMaxBlockHits), nowMs);

    std::array<LaneInputHistory, kDiagLanes> histories{};
    std::array<std::array<std::uint8_t, kDiagSlots>, kDiagLanes> slotExists{};
    // Without an engine record the histories stay null and read as level 0, but detections are
    // still drained. Otherwise the histories borrow the record's memory and serve only for this
    // call.
    const EngineRecord* pass = engine.engineRecord.get();
    for (std::size_t k = 0; k < static_cast<std::size_t>(kDiagLanes); ++k) {
        const LaneEngine& lane = engine.lanes[k];
        if (pass != nullptr) {
            const LanePassState& p = pass->lanes[k];
            histories[k].data = p.history.empty() ? nullptr : p.history.data();
            histories[k].length = static_cast<std::int64_t>(p.history.size());
            histories[k].written = p.written;
        }
        histories[k].rate = lane.streamFormat.sampleRate;
        histories[k].rateFlagged = lane.highRate;
        for (std::size_t s = 0; s < static_cast<std::size_t>(kDiagSlots); ++s)
            slotExists[k][s] = lane.layerStates[s] != nullptr ? 1 : 0;
    }
    traceDetections(d, histories, slotExists);
}

}  // namespace kv6::render
