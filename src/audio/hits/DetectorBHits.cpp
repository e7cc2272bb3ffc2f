/*
 * Works in one pass per block: candidate windows are measured against references left by earlier
 * triggers, peaks are logged, then triggers become hits. Triggers carried over from earlier blocks
 * and new ones are merged by end position, and the result is interleaved with the entries already
 * in the output list. A hit that must wait goes to the early queue, which is merged into the
 * output last. Positions from the detector are made absolute with the block's hit origin before
 * they are stored or compared. What cannot be used is dropped and counted in the state, since
 * nothing here may block or throw.
 */
#include "audio/hits/DetectorBHits.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

namespace {

bool finite(float v) noexcept
{
    return std::isfinite(v);
}

// Copies output entries from `next` on while their offset is at most `limit`.
void copyUpTo(const OutputList& from, std::int32_t& next, std::int32_t limit, OutputList& to,
              DetectorBHitState& state) noexcept
{
    // `next` moves on even when the append fails, so an entry is either copied or counted as lost
    // and is not tried again.
    while (next < from.count && from.entries[static_cast<std::size_t>(next)].offset <= limit) {
        if (!to.append(from.entries[static_cast<std::size_t>(next)]))
            ++state.lostHits;
        ++next;
    }
}

void measureCandidates(DetectorBHitState& state, const DetectorBEvents& events, const DetectorBBlock& block,
                       DetectorBHitServices& services) noexcept
{
    if (!block.learnLatency && !block.logOnsets)
        return;
    const std::int32_t f = std::max(1, block.factor);
    const std::int32_t tolerance = latencyTolerance(f);
    const bool learning = block.learnLatency && !block.latencyBlocked;
    for (std::int32_t i = 0; i < events.candidateCount; ++i) {
        const detect::DetectionRecord& c = events.candidates[i];
        // The onset index counts from the start of a full-length window, so a window of another
        // length could not be placed in time.
        if (c.triggered == 0 || c.window == nullptr || c.windowLength != detect::kScoreWindowLength
            || c.onsetIndex < 0)
            continue;
        const std::int64_t position = block.hitOrigin + c.position;
        // The window's last entry lies at `position` and each entry before it is `f` input samples
        // earlier. With f = 4, an onset 10 entries before the last gives position - 40.
        const std::int64_t t = position + static_cast<std::int64_t>(c.onsetIndex - (detect::kScoreWindowLength - 1)) * f;
        const LatencyReference* entry = state.latency.match(t, tolerance);
        if (entry == nullptr)
            continue;
        ++state.matchedCandidates;
        const std::int32_t sampleIndex = entry->sampleIndex;
        const std::int32_t lead = entry->lead;
        const WindowMeasure m = services.measureWindow(c, sampleIndex - 1, position);

        if (learning) {
            // How far the measured attack lies from the onset entry, in input samples. A window
            // offset of 100, fraction 0.25, lead 20, f = 4 and onset index 30 give 120.25 - 120 =
            // 0.25.
            const double offset = static_cast<double>(m.fraction) + m.offset + lead
                                  - static_cast<double>(f) * c.onsetIndex;
            const bool usable = std::isfinite(offset) && finite(m.score);
            if (!usable)
                ++state.notFinite;
            // A ring that overwrites its oldest entry. The log length divides 2^32, so the slots
            // stay in sequence even when the unsigned counter wraps.
            LatencyMeasurement& log = state.measurements[state.measurementCounter % kMeasurementLog];
            ++state.measurementCounter;
            log.onsetPosition = t;
            log.sampleIndex = sampleIndex;
            log.offset = usable ? static_cast<float>(offset) : 0.0f;
            log.score = finite(m.score) ? m.score : 0.0f;
            log.valid = usable && m.score >= 0.5f && !m.flag ? 1 : 0;
            log.tailScore = finite(m.tailScore) ? m.tailScore : 0.0f;
            log.polarityTried = m.polarityTried ? 1 : 0;
            // The tracker refuses (and counts) what is invalid or not finite;
            // only clamped finite offsets reach its history.
            state.latency.addMeasurement(sampleIndex, offset, m.score, m.flag);
        }
        // Keeps the first onsets of the block and ignores the rest. The entry borrows the window
        // pointer and does not copy the samples.
        if (block.logOnsets && state.onsetLogCount < kOnsetLogPerBlock)
            state.onsetLog[static_cast<std::size_t>(state.onsetLogCount++)] =
                OnsetLogEntry{t, position, c.window, c.windowLength};
    }
}

// The ring keeps the newest peaks across blocks, while the per-block log keeps the first ones and
// then stops. A level that is not finite is stored as 0, so the peak's position is still recorded.
void recordPeaks(DetectorBHitState& state, const DetectorBEvents& events, const DetectorBBlock& block) noexcept
{
    const auto second = static_cast<std::int64_t>(block.rate);
    for (std::int32_t i = 0; i < events.peakCount; ++i) {
        const detect::PeakRecord& p = events.peaks[i];
        const float level = finite(p.level) ? p.level : 0.0f;
        const std::int64_t position = block.hitOrigin + p.position;
        state.peakRing[state.peakRingCounter % kPeakRing] = PeakRingEntry{1, position, block.blockStart + second, level};
        ++state.peakRingCounter;
        if (state.peakLogCount < kPeakLogPerBlock)
            state.peakLog[static_cast<std::size_t>(state.peakLogCount++)] = PeakLogEntry{position, level};
    }
}

// One trigger, positions already absolute, ending at `diff` in this block.
void produceHit(DetectorBHitState& state, const detect::TriggerEvent& ev, std::int32_t diff,
                const DetectorBBlock& block, DetectorBHitServices& services, OutputList& list) noexcept
{
    // Runs before the checks below, so elapsed time advances even for a trigger that gives no hit.
    services.advanceElapsed(ev.end);
    if (!finite(ev.level) || !finite(ev.weightedLevel)) {
        ++state.notFinite;
        return;
    }
    const SampleForHit choice = services.chooseSample(ev.level);
    if (choice.sample < 1 || choice.sample > block.kitSampleCount) {
        ++state.noSample;
        return;
    }
    const std::int64_t hitPosition = ev.onset;
    // Host time of the onset, which may lie before the block. With a host offset of 10000, block
    // start 5000 and onset 4900 it is 9900.
    const std::int64_t hostPosition =
        block.hostTimeOffset >= 0 ? block.hostTimeOffset + hitPosition - block.blockStart : -1;
    const std::int32_t leadTime = services.leadOf(choice.sample);
    // Frame `leadTime` of the sample belongs at the onset plus the look-ahead,
    // where the lane's delayed input has the onset too.
    const auto g = static_cast<double>(ev.end + leadTime - hitPosition - block.lookAhead);

    double shifted = g;
    LatencyTracker& latency = state.latency;
    if (block.learnLatency && !block.latencyBlocked) {
        // Must come before appliedLatency is read, so that this hit already uses the stepped
        // value.
        latency.stepApplied();
        shifted = g - (latency.appliedLatency + latency.correction(choice.sample));
    }
    // The voice's first frame belongs at end - shifted: a late hit starts now
    // and skips `lead` frames; an early one waits until its start, so the
    // voice only ever carries the sub-sample remainder.
    const auto rounded = static_cast<std::int64_t>(std::round(shifted));
    // What rounding took away, at most half a sample either way: 129.7 rounds to 130 and leaves
    // 0.3, -70.4 rounds to -70 and leaves 0.4.
    const float remainder = static_cast<float>(static_cast<double>(rounded) - shifted);
    std::int64_t lead = rounded;
    std::int64_t due = ev.end;
    if (lead < 0) {
        ++state.negativeLeads;
        // `lead` is negative here, so this moves the start later: end 5000 and lead -70 give 5070.
        due = ev.end - lead;
        lead = 0;
    }
    // Later candidate windows are matched by onset against these references, so a trigger rejected
    // above leaves nothing to measure.
    latency.addReference(hitPosition, choice.sample, leadTime);

    // A hit the stop commit would drop as a duplicate of the last one that
    // sounded stays silent (see DetectorBHitState::duplicates). Everything
    // above still ran, so the hits after it choose their samples and learn the
    // latency as they would have.
    if (!block.liveTiming && state.soundedWindow != DetectorBHitState::kNoWindow &&
        map::commitDuplicate(state.duplicates, ev.window, detect::kScoreOnsetIndex, state.soundedWindow,
                             detect::kScoreOnsetIndex)) {
        ++state.duplicateHits;
        return;
    }
    // A silenced duplicate returns before this, so a run of close triggers is compared with the
    // last one that sounded, not with its neighbour.
    if (state.duplicates.window >= 1 && !block.liveTiming)
        state.soundedWindow = ev.window;

    // Counts hits that go on to wait or find the list full as well, so it can exceed the number
    // that reach the output.
    ++state.producedHits;
    detect::HitEntry entry{};
    entry.offset = diff;
    detect::HitRecord& hit = entry.hit;
    hit.hitPosition = hitPosition;
    hit.soundPosition = ev.end;
    hit.scheduledPosition = ev.end;
    hit.level = ev.level;
    hit.levelClamped = std::min(1.0f, ev.level);
    hit.rawLevel = ev.weightedLevel;
    hit.sampleChoice = choice.choice;
    // Overwrites the index inside the copied choice, so the record carries the one that was
    // range-checked.
    hit.sampleChoice.sample = choice.sample;
    hit.sourceKind = static_cast<std::uint8_t>(detect::HitSource::DetectorB);
    hit.hostPosition = hostPosition;
    hit.onsetPosition = hitPosition;
    hit.selectedLayer = choice.selectedLayer;
    hit.articulationClass = -1;
    hit.voiceLayer = 255;
    hit.lateBy = static_cast<std::int32_t>(std::min<std::int64_t>(lead, INT32_MAX));
    hit.levelMeasured = block.levelMeasured;
    hit.choicePosition = 255;
    hit.onsetHostPosition = -1;
    hit.settingsGeneration = 0;
    hit.velocityLevel = -1.0f;
    hit.alignOffset = 0;
    hit.alignFraction = remainder;
    hit.alignScore = 0.0f;
    hit.alignFlag = 0;
    hit.analysisBlock = detect::HitAnalysisBlock{};
    hit.blockOffset = 0;
    hit.alignTerm = leadTime;
    hit.extraDelay = 0;
    hit.keepPolarity = 0;
    hit.editChoice = 0;
    if (due > ev.end) {
        hit.scheduledPosition = due;
        if (state.early.insert(detect::QueuedHit{due, hit}))
            return;
        // No room to wait: it starts now, its voice silent until the start.
        hit.scheduledPosition = ev.end;
        // The whole wait goes into the fraction here, not just the remainder: a shift of -70.4
        // gives 70.4 instead of 0.4.
        hit.alignFraction = static_cast<float>(-shifted);
    }
    if (!list.append(entry))
        ++state.lostHits;
}

}  // namespace

// The carried, early and per-block lists only need their counts zeroed, while the two rings are
// wiped because their entries carry their own valid marks.
void DetectorBHitState::reset(double rate) noexcept
{
    latency.reset(rate);
    measurements = {};
    measurementCounter = 0;
    onsetLogCount = 0;
    peakRing = {};
    peakRingCounter = 0;
    peakLogCount = 0;
    carriedCount = 0;
    early.count = 0;
    startTake();
}

// Copies no events: the pointers are borrowed and must be used before the detector changes its
// lists.
DetectorBEvents eventsOf(const detect::OnsetDetectorB& detector) noexcept
{
    DetectorBEvents e;
    e.candidates = detector.candidates().data();
    e.candidateCount = static_cast<std::int32_t>(detector.candidates().size());
    e.triggers = detector.triggers().data();
    e.triggerCount = static_cast<std::int32_t>(detector.triggers().size());
    e.peaks = detector.peaks().data();
    e.peakCount = static_cast<std::int32_t>(detector.peaks().size());
    return e;
}

void produceDetectorBHits(DetectorBHitState& state, const DetectorBEvents& events, const DetectorBBlock& block,
                          DetectorBHitServices& services, OutputList& output, OutputList& scratch) noexcept
{
    state.onsetLogCount = 0;
    state.peakLogCount = 0;
    // Done before any trigger is handled, so hits queued in this call belong to the new kit. The
    // count is read before dropAll.
    if (state.early.kit != block.kit) {
        state.droppedEarly += static_cast<std::uint64_t>(state.early.count);
        state.early.dropAll();
        state.early.kit = block.kit;
    }
    // Precedes the trigger loop, so candidates are matched with references from earlier calls and
    // the hits below use the latency just learnt.
    measureCandidates(state, events, block, services);
    recordPeaks(state, events, block);

    scratch.count = 0;
    std::int32_t next = 0;
    // Exclusive end. For start 1000 and length 256, a trigger ending at 1255 belongs to this
    // block, 1256 is carried and 999 is stale.
    const std::int64_t blockEnd = block.blockStart + std::max(0, block.blockLength);

    // Triggers carried from earlier blocks that end in this one, merged by end
    // with this block's own; one already past (a skipped block) is dropped and
    // counted, one ending in a later block waits for it.
    std::array<detect::TriggerEvent, kCarriedTriggers> due{};
    std::int32_t dueCount = 0;
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < state.carriedCount; ++i) {
        const detect::TriggerEvent& ev = state.carried[static_cast<std::size_t>(i)];
        // Compacts in place: `kept` never passes `i`, so no entry is overwritten before it has
        // been read.
        if (ev.end >= blockEnd)
            state.carried[static_cast<std::size_t>(kept++)] = ev;
        else if (ev.end < block.blockStart)
            ++state.staleTriggers;
        else
            due[static_cast<std::size_t>(dueCount++)] = ev;
    }
    // Must be set before advance() runs, which appends new triggers behind the kept ones.
    state.carriedCount = kept;

    std::int32_t nextNew = 0;
    detect::TriggerEvent fresh{};
    bool haveFresh = false;
    // The next of this block's triggers that ends in the block.
    const auto advance = [&]() noexcept {
        haveFresh = false;
        while (!haveFresh && nextNew < events.triggerCount) {
            detect::TriggerEvent ev = events.triggers[nextNew++];
            // Works on a copy, as the detector's list is read-only. Carried triggers went through
            // this once and must not be shifted again.
            ev.onset += block.hitOrigin;
            ev.holdStart += block.hitOrigin;
            ev.end += block.hitOrigin;
            ev.window += block.hitOrigin;
            if (ev.end >= blockEnd) {
                if (state.carriedCount < kCarriedTriggers)
                    state.carried[static_cast<std::size_t>(state.carriedCount++)] = ev;
                else
                    ++state.staleTriggers;
            } else if (ev.end < block.blockStart) {
                ++state.staleTriggers;
            } else {
                fresh = ev;
                haveFresh = true;
            }
        }
    };
    advance();
    std::int32_t nextDue = 0;
    while (nextDue < dueCount || haveFresh) {
        // Only the two heads are compared, so each list must already be in order of end. On a tie
        // the carried trigger goes first.
        const bool takeDue = nextDue < dueCount && (!haveFresh || due[static_cast<std::size_t>(nextDue)].end <= fresh.end);
        const detect::TriggerEvent ev = takeDue ? due[static_cast<std::size_t>(nextDue++)] : fresh;
        const auto diff = static_cast<std::int32_t>(ev.end - block.blockStart);
        // Entries at the same offset are copied first, so they stand before the trigger's hit.
        copyUpTo(output, next, diff, scratch, state);
        produceHit(state, ev, diff, block, services, scratch);
        if (!takeDue)
            advance();
    }
    copyUpTo(output, next, INT32_MAX, scratch, state);
    takeEntries(output, scratch);
    // Waiting hits whose sound starts in this block join at their start.
    const std::uint64_t droppedBefore = output.dropped;
    // Also picks up hits queued by the loop above: in a block from 1000 to 1256, a trigger ending
    // at 1100 with its start due at 1170 joins at offset 170.
    mergeDue(state.early, output, scratch, block.blockStart, std::max(0, block.blockLength));
    // The drop counter is cumulative, so only its growth across the merge is added; failed appends
    // above were counted one by one.
    state.lostHits += output.dropped - droppedBefore;
}

}  // namespace kv6::render
