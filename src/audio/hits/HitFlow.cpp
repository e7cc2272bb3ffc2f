// LayerEngine::processBlock: the onset algorithm, the block's detection events
// with window scoring and the gate, refusal counting, the phase log and the
// capture ring; then hit production from taken candidates (step A), moved hits
// (M), scored windows (W), the scheduled-queue merge (Q) and external triggers (X).
#include "audio/detect/ColumnChoice.h"
#include "audio/detect/HitMatching.h"
#include "audio/detect/SampleChoice.h"
#include "audio/hits/HitHandover.h"
#include "audio/hits/HitProduction.h"
#include "audio/voices/LayerEngine.h"
#include "analysis/map/signal/OnsetRefine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::render {
namespace {

using detect::DetectionRecord;
using detect::HitEntry;
using detect::HitRecord;
using detect::kScoreWindowLength;
using detect::QueuedHit;

constexpr std::int64_t kMaxElapsed = 1000000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

bool finiteWindow(const float* w, std::int64_t n) noexcept
{
    if (w == nullptr)
        return true;
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(w[i]))
            return false;
    return true;
}

// The event position of a scored window: start + 1024, snapped to the
// decimated grid anchored at base when decimating.
std::int64_t windowEventPosition(std::int64_t start, std::int32_t f, std::int64_t base) noexcept
{
    if (f <= 1)
        return start + 1024;
    return floorDiv(start + 1024LL * f - base, f) * f + base;
}

detect::ScoringSettings scoringSettings(const HitProduction& h) noexcept
{
    detect::ScoringSettings s;
    s.levelThreshold = h.settings.levelThreshold;
    s.classifierStrictness = h.settings.classifierStrictness;
    s.gateEnabled = h.gateEnabled;
    s.gateLevelSetting = h.settings.gateLevel;
    s.gateStrictnessSetting = h.settings.gateStrictness;
    s.gateSpacingMsSetting = h.settings.gateSpacingMs;
    s.defaultGateLevel = detect::defaultGateLevel();
    s.defaultGateStrictness = h.defaultGateStrictness;
    s.defaultGateSpacingMs = h.defaultGateSpacingMs;
    s.rate = h.rate;
    s.factor = h.factor;
    double windowRate = 44100.0;
    if (h.windowRateFlag)
        windowRate = h.windowSourceRate / detect::hitDecimation(h.windowDecimate, h.windowSourceRate);
    s.windowRate = windowRate;
    s.refine = h.refine;
    return s;
}

void pushEvent(HitProduction& h, const DetectionRecord& r) noexcept
{
    if (h.events.size() < h.events.capacity())
        h.events.push_back(r);
    else
        ++h.counters.droppedEvents;
}

bool candidateFinite(const DetectionRecord& c) noexcept
{
    return std::isfinite(c.level) && std::isfinite(c.level2) && finiteWindow(c.window, c.windowLength);
}

void refuseNotFinite(HitProduction& h) noexcept
{
    ++h.counters.notFinite;
    ++h.scoring.notFinite;
}

// ---- Shared steps of hit production

struct LayerPick {
    std::int32_t layer = 1;
    std::uint16_t selected = 0;
    float velocityLevel = -1.0f;
    std::int8_t articulationClass = -1;
};

struct TableView {
    const SelectionTable* table = nullptr;
    std::int32_t limit = 1;
    std::int32_t mode = 0;
    bool inUse = false;
};

TableView tableOf(const LayerEngine& e) noexcept
{
    TableView v;
    if (e.instrument == nullptr || e.instrument->selection == nullptr)
        return v;
    v.table = e.instrument->selection;
    const std::int32_t n = detect::checkSelectionTable(*v.table);
    const std::int32_t m = e.choiceSettings.layerLimit;
    v.limit = m <= 0 ? 1 : std::min(m, n);
    v.mode = e.choiceSettings.layerChoice.positionMode;
    v.inUse = v.table->valid == 1 && v.mode != 0;
    return v;
}

std::int32_t byPosition(const LayerEngine& e, const TableView& t, std::uint32_t position) noexcept
{
    return static_cast<std::int32_t>(detect::selectColumnByPosition(e.choiceSettings.layerChoice, position, *t.table,
                                                                     t.limit, t.table->excludedColumns));
}

// The layer the envelope match chooses in; editPosition < 0 when no edit chose one.
LayerPick pickLayer(const LayerEngine& e, const HitProduction& h, std::int32_t editPosition) noexcept
{
    LayerPick p;
    const TableView t = tableOf(e);
    p.layer = t.limit;
    if (t.table == nullptr || h.settings.selectionOn == 0)
        return p;
    if (h.velocityLevel >= 0.0f && t.inUse) {
        p.layer = static_cast<std::int32_t>(detect::selectColumnByPitch(
            e.choiceSettings.layerChoice, *t.table, t.limit, t.table->excludedColumns, h.velocityLevel));
        p.selected = static_cast<std::uint16_t>(p.layer);
        p.velocityLevel = h.velocityLevel;
    } else if (h.velocityLevel < 0.0f && t.mode == 2 && h.settings.modeTwoVelocity != 0) {
        p.layer = byPosition(e, t, 2);
        p.selected = static_cast<std::uint16_t>(p.layer);
    }
    const std::int32_t positions = t.mode == 1 ? 3 : (t.mode == 2 ? 4 : 0);
    if (editPosition >= 0 && editPosition < positions) {
        p.layer = byPosition(e, t, static_cast<std::uint32_t>(editPosition));
        p.selected = static_cast<std::uint16_t>(p.layer);
    }
    return p;
}

// The elapsed-time accumulator the sample choice reads.
void advanceElapsed(LayerEngine& e, HitProduction& h, std::int64_t position, bool positiveOnly) noexcept
{
    const std::int64_t from = h.lastHitValid ? h.lastHitPosition : std::max<std::int64_t>(h.startReference, h.hitOrigin);
    const std::int64_t step = (position - from) * std::max(0, h.settings.accumulatorStep);
    if (!positiveOnly || step > 0)
        e.choiceState.elapsed = std::clamp<std::int64_t>(e.choiceState.elapsed + step, 0, kMaxElapsed);
    h.lastHitPosition = position;
    h.lastHitValid = true;
}

// The envelope match; sample 0 when the kit has no selection table.
detect::SampleChoice envelopeMatch(LayerEngine& e, std::int32_t layer, float level) noexcept
{
    detect::SampleChoice c;
    c.sample = 0;
    if (e.instrument != nullptr && e.instrument->selection != nullptr)
        detect::chooseSample(c, *e.instrument->selection, e.choiceSettings.sampleChoice, e.choiceState,
                             static_cast<std::uint32_t>(std::max(1, layer)), std::clamp(level, 0.0f, 1.0f));
    return c;
}

bool validSample(const LayerEngine& e, std::int32_t sample) noexcept
{
    return e.instrument != nullptr && sample >= 1 && sample <= e.instrument->sampleCount;
}

// RMS over 15 ms from the onset (searched again when outside the window).
float rmsLevel(const HitProduction& h, const float* w, std::int64_t n, std::int32_t onset) noexcept
{
    if (w == nullptr || n <= 0)
        return 0.0f;
    if (onset < 0 || onset >= n)
        onset = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(detect::refineOnset(w, n, 0, false, 44100.0).index, 0, n - 1));
    const double r = h.rate / std::max(1, h.factor);
    const std::int64_t len = std::max<std::int64_t>(1, static_cast<std::int64_t>(r * 0.015 + 0.5));
    const std::int64_t end = std::min<std::int64_t>(n, onset + len);
    double sum = 0.0;
    for (std::int64_t i = onset; i < end; ++i)
        sum += static_cast<double>(w[i]) * w[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<std::int64_t>(1, end - onset))));
}

const float* negated(const float* w, std::int64_t n, std::array<float, kScoreWindowLength>& out) noexcept
{
    const std::int64_t m = std::min<std::int64_t>(n, kScoreWindowLength);
    for (std::int64_t i = 0; i < m; ++i)
        out[static_cast<std::size_t>(i)] = -w[i];
    return out.data();
}

void clearAnalysis(HitRecord& r) noexcept
{
    r.analysisBlock = detect::HitAnalysisBlock{};
    r.alignOffset = 0;
    r.alignFraction = 0.0f;
    r.alignScore = 0.0f;
    r.alignFlag = 0;
    r.blockOffset = 0;
    r.alignTerm = 0;
    r.blockFlags[0] = r.blockFlags[1] = 0;
}


// The polarity check runs while automatic polarity is on, armed, undecided and
// not blocked, for hits that allow the opposite polarity.
bool polaritySearchOpen(const LayerEngine& e, std::uint8_t keepPolarity) noexcept
{
    const LayerHandover& p = e.handover;
    return p.autoPolarity != 0 && p.armed != 0 && p.blocked == 0 && e.polarityDecided == 0 && keepPolarity == 0;
}

// The window analysis of a hit's window, with the polarity check while it is open.
void analyseWindow(LayerEngine& e, HitProduction& h, HitRecord& r, const float* window, std::int64_t n,
                   std::uint8_t keepPolarity, std::int64_t time) noexcept
{
    clearAnalysis(r);
    detect::Al6* analysis = e.handover.analysis;
    if (analysis == nullptr || window == nullptr || n <= 0) {
        // Nothing aligns the sample to the window: it starts its lead early, as a
        // detector-B hit's does, so its attack (not its first frame) lands on the onset.
        r.alignTerm = static_cast<std::int32_t>(std::clamp<std::int64_t>(sampleLead(e.handover, r.sampleChoice.sample), 0, 1 << 30));
        return;
    }
    const std::int32_t row = r.sampleChoice.sample - 1;
    const float* w = window;
    if (e.polarityBit != h.settings.polarity)
        w = negated(window, n, h.flipWindow);
    const auto length = static_cast<std::uint64_t>(std::min<std::int64_t>(n, kScoreWindowLength));
    detect::HitWindowResult a = detect::analyseHitWindow(*analysis, w, length, row, time);
    if (polaritySearchOpen(e, keepPolarity)) {
        const float* opposite = negated(w, static_cast<std::int64_t>(length), h.flipWindow2);
        const detect::HitTailResult t = detect::analyseHitTail(*analysis, opposite, length, row, time);
        if (std::isfinite(t.similarity) && t.similarity > a.similarity + 0.04f) {
            e.polarityBit ^= 1;
            a = detect::analyseHitWindow(*analysis, opposite, length, row, time);
        }
        e.polarityDecided = 1;
        ++h.counters.polarityDecisions;
    }
    storeHitAnalysis(r, a);
}

// The fields every producer of this file writes the same way.
HitRecord baseRecord(const HitProduction& h) noexcept
{
    HitRecord r;
    r.settingsGeneration = h.settingsGeneration;
    return r;
}

void logHit(HitProduction& h, const HitRecord& r, const float* window, std::int64_t length) noexcept
{
    if (h.logCount >= kHitLogEntries)
        return;
    ProducedHit& entry = h.log[static_cast<std::size_t>(h.logCount++)];
    entry.hit = r;
    entry.window = window;
    entry.windowLength = length;
}

std::int64_t hostPositionOf(const HitProduction& h, std::int64_t position) noexcept
{
    return h.hostTimeOffset >= 0 ? h.hostTimeOffset + position - h.blockStart : -1;
}

std::int64_t onsetHostOf(const HitProduction& h, std::int64_t host, std::int32_t onsetIndex) noexcept
{
    if (host < 0 || onsetIndex < 0)
        return -1;
    return host + static_cast<std::int64_t>(h.factor) * (onsetIndex - (kScoreWindowLength - 1));
}

// The hit's window from the capture ring: the 2304 samples ending at `end`
// (inclusive); samples the ring no longer (or not yet) holds read as 0.
const float* captured(HitProduction& h, std::int64_t end) noexcept
{
    const auto length = static_cast<std::int64_t>(h.captureRing.size());
    const auto written = static_cast<std::int64_t>(h.captureWritten);
    for (std::int64_t k = 0; k < kScoreWindowLength; ++k) {
        const std::int64_t p = end - (kScoreWindowLength - 1) + k;
        const std::int64_t count = written - (h.captureEnd - p);
        float v = 0.0f;
        if (length > 0 && count >= 0 && count < written && count >= written - length)
            v = h.captureRing[static_cast<std::size_t>(count % length)];
        h.captureWindow[static_cast<std::size_t>(k)] = v;
    }
    return h.captureWindow.data();
}

// extraDelay: the queue's spare delay, clamped to 0..lookAhead.
std::int32_t delayBudget(const LayerEngine& e, std::int32_t alignTerm) noexcept
{
    const std::int64_t d = std::max<std::int64_t>(0, e.hitQueue.lookAhead);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(leadDifference(e.hitQueue, alignTerm), 0, d));
}

// ---- What steps A and W share: the user's edits, the layer, the level and
// the sample of a detected hit, then the record's edit and level fields.

struct EditedHit {
    EditLookup edit;
    std::int32_t editPosition = -1;
    LayerPick pick;
    float level = 0.0f;
    float raw = 0.0f;
    std::uint8_t measured = 0;
    std::uint8_t editChoice = 0;
};

// Applies the edits at host/onsetHost and chooses the sample into `r`; false
// when the hit is removed or no playable sample is chosen. `peak` is the
// detected level, replaced by the window's RMS when that is on, or played as
// `played` when that is given (not negative; the raw level stays the peak).
bool startEditedHit(LayerEngine& e, HitProduction& h, std::int64_t position, std::int64_t host,
                    std::int64_t onsetHost, float peak, const float* window, std::int64_t windowLength,
                    std::int32_t onset, EditedHit& x, HitRecord& r, float played = -1.0f) noexcept
{
    lookupEdits(x.edit, h.overlay, h.lane, host, onsetHost);
    if (x.edit.removed != 0) {
        ++h.counters.removedHits;
        return false;
    }
    if (x.edit.handled != 0)
        ++h.counters.editedHits;
    advanceElapsed(e, h, position, false);
    x.editPosition = x.edit.hasChoice != 0 && x.edit.position != 255 ? x.edit.position : -1;
    x.pick = pickLayer(e, h, x.editPosition);

    x.level = x.raw = peak;
    x.measured = 0;
    if (played >= 0.0f) {
        x.level = played;
    } else if (h.settings.rmsLevel != 0 && window != nullptr && windowLength > 0) {
        const float rms = rmsLevel(h, window, windowLength, onset);
        if (rms > 0.0f) {
            x.level = rms;
            x.measured = 1;
        }
    }
    if (x.edit.velocity >= 0.0f) {
        x.level = x.raw = x.edit.velocity;
        x.measured = 0;
    }
    const detect::SampleChoice match = envelopeMatch(e, x.pick.layer, x.level);
    r = baseRecord(h);
    r.sampleChoice = {match.hand, match.band, match.position, match.sample, static_cast<std::uint8_t>(match.quickHit)};
    x.editChoice = x.editPosition >= 0 ? 1 : 0;
    if (x.edit.hasChoice != 0 && validSample(e, x.edit.choice)) {
        r.sampleChoice.sample = x.edit.choice;
        x.editChoice = 1;
    }
    return validSample(e, r.sampleChoice.sample);
}

void finishEditedHit(const EditedHit& x, std::int64_t host, std::int64_t onsetHost, HitRecord& r) noexcept
{
    r.level = x.level;
    r.levelClamped = std::min(1.0f, x.level);
    r.rawLevel = x.raw;
    r.levelMeasured = x.measured;
    r.editChoice = x.editChoice;
    r.choicePosition = x.editPosition >= 0 ? static_cast<std::uint8_t>(x.editPosition) : 255;
    r.hostPosition = host;
    r.onsetHostPosition = onsetHost;
    r.editValue = x.edit.variation >= 0 ? x.edit.variation : 0;
    r.selectedLayer = x.pick.selected;
    r.velocityLevel = x.pick.velocityLevel;
}

// ---- Taken candidates become hits at once (step A)

void stepA(LayerEngine& e, HitProduction& h, const DetectionRecord& c) noexcept
{
    const std::int64_t position = h.hitOrigin + c.position;
    e.hitQueue.advance(position);
    if (!candidateFinite(c)) {
        refuseNotFinite(h);
        h.scoring.reasonCounters[detect::kReasonCount - 1].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::int64_t host = hostPositionOf(h, position);
    const std::int64_t onsetHost = onsetHostOf(h, host, c.onsetIndex);
    EditedHit x;
    HitRecord r;
    if (!startEditedHit(e, h, position, host, onsetHost, c.level, c.window, c.windowLength, c.onsetIndex, x, r))
        return;

    const float* window = c.window;
    std::int64_t windowLength = c.windowLength;
    if (h.captureEnabled && !h.captureRing.empty()) {
        window = captured(h, position);
        windowLength = kScoreWindowLength;
    }
    analyseWindow(e, h, r, window, windowLength, c.keepPolarity, position + 1);

    r.hitPosition = position;
    r.soundPosition = position + r.blockOffset;
    r.extraDelay = delayBudget(e, r.alignTerm);
    r.scheduledPosition = r.soundPosition + r.extraDelay;
    const std::int64_t move = editMove(h.overlay, x.edit, host);
    if (move < 0) {
        const std::int64_t wanted = r.scheduledPosition + move;
        r.scheduledPosition = std::max(r.soundPosition, wanted);
        r.lateBy = static_cast<std::int32_t>(std::min<std::int64_t>(r.scheduledPosition - wanted,
                                                                   std::numeric_limits<std::int32_t>::max()));
        ++h.counters.movedEarlier;
    }
    finishEditedHit(x, host, onsetHost, r);
    r.keepPolarity = c.keepPolarity;
    r.sourceKind = static_cast<std::uint8_t>(detect::HitSource::DetectorA);

    if (e.hitQueue.incomingPending != 0 && e.hitQueue.incoming.soundPosition >= position)
        ++h.counters.overlaps;
    e.hitQueue.post(r);
    logHit(h, r, c.window, c.windowLength);
}

// ---- Hits an edit moved later wait in the scheduled queue (step M)

void stepM(LayerEngine& e, HitProduction& h) noexcept
{
    OutputList& kept = h.scratch;
    kept.count = 0;
    for (std::int32_t i = 0; i < h.output.count; ++i) {
        const HitEntry& entry = h.output.entries[static_cast<std::size_t>(i)];
        if (entry.hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::DetectorA) &&
            entry.hit.hostPosition >= 0) {
            EditLookup edit;
            lookupEdits(edit, h.overlay, h.lane, entry.hit.hostPosition, entry.hit.onsetHostPosition);
            const std::int64_t move = editMove(h.overlay, edit, entry.hit.hostPosition);
            if (move > 0) {
                if (h.scheduled.count > 0 && h.scheduled.kit != e.instrument) {
                    h.counters.droppedQueued += static_cast<std::uint64_t>(h.scheduled.count);
                    h.scheduled.dropAll();
                }
                h.scheduled.kit = e.instrument;
                if (h.scheduled.count < kScheduledHits) {
                    QueuedHit q;
                    q.due = h.blockStart + entry.offset + move;
                    q.hit = entry.hit;
                    q.hit.scheduledPosition = q.due;
                    q.hit.extraDelay = static_cast<std::int32_t>(q.due - q.hit.soundPosition);
                    h.scheduled.insert(q);
                    continue;
                }
            }
        }
        kept.append(entry);
    }
    takeEntries(h.output, kept);
}

// ---- Scored windows become hits through the scheduled queue (step W)

// A separated stem is quieter than its drum in the mix, the cymbals' far more
// (the stem's peak, played as measured, gave the tuning mixes' ride notes a
// median 0.09 of the true stroke's level): a Kit-mode window plays its peak
// times the lane's gain, at most 1. A constant, not the lane's loud hits as
// detector B places a mic's: against a running reference every hit louder
// than all before it plays the top level (a take's first rising strokes all
// do), and the notes' levels followed the true strokes' worse. -1 where the
// lane plays levels as measured (no gain, the user's input range or RMS
// levels). Audio thread, wait-free.
float stemWindowLevel(const LayerEngine& e, const HitProduction& h, const detect::ScoringWindow& w) noexcept
{
    if (!(h.stemLevelGain > 0.0f) || h.settings.rmsLevel != 0 || !detect::inputRangeIsIdentity(e.choiceSettings.sampleChoice))
        return -1.0f;
    return std::min(1.0f, std::max(w.peak, 0.0f) * h.stemLevelGain);
}

void stepW(LayerEngine& e, HitProduction& h) noexcept
{
    const std::int64_t base = detect::algorithmBase(h.algorithm);
    for (std::int32_t i = 0; i < h.windowCount; ++i) {
        detect::ScoringWindow& w = h.windows[static_cast<std::size_t>(i)];
        if (w.outcome != 0)
            continue;
        if (!std::isfinite(w.probability) || !std::isfinite(w.secondProbability) || !std::isfinite(w.peak)) {
            refuseNotFinite(h);
            continue;
        }
        const std::int64_t position = windowEventPosition(w.start, h.factor, base);
        const std::int64_t host = hostPositionOf(h, position);
        const std::int64_t onsetHost = onsetHostOf(h, host, w.onset);
        EditedHit x;
        HitRecord r;
        if (!startEditedHit(e, h, position, host, onsetHost, w.peak, w.samples.data(), kScoreWindowLength, w.onset,
                            x, r, stemWindowLevel(e, h, w)))
            continue;
        analyseWindow(e, h, r, w.samples.data(), kScoreWindowLength, 0, position + 1);

        r.hitPosition = position;
        r.soundPosition = position + r.blockOffset;
        std::int64_t due = r.soundPosition + leadDifference(e.hitQueue, r.alignTerm);
        if (x.edit.moved != 0)
            due += editMove(h.overlay, x.edit, host);
        if (due < h.blockStart) {
            r.lateBy = static_cast<std::int32_t>(std::min<std::int64_t>(h.blockStart - due,
                                                                       std::numeric_limits<std::int32_t>::max()));
            due = h.blockStart;
            ++h.counters.lateWindows;
        }
        r.extraDelay = delayBudget(e, r.alignTerm);
        r.scheduledPosition = due;
        finishEditedHit(x, host, onsetHost, r);
        r.onsetPosition = position + static_cast<std::int64_t>(w.onset - (kScoreWindowLength - 1)) * h.factor;
        r.windowProbability = w.probability;
        r.windowSecondProbability = w.secondProbability;
        r.verdictFlag = w.verdictFlag;
        r.sourceKind = static_cast<std::uint8_t>(detect::HitSource::ScoredWindow);
        logHit(h, r, w.samples.data(), kScoreWindowLength);
        h.scheduled.kit = e.instrument;
        QueuedHit q;
        q.due = due;
        q.hit = r;
        if (h.scheduled.insert(q))
            ++h.counters.queuedWindows;
        else
            ++h.counters.droppedQueued;
    }
    h.windowCount = 0;
}

// ---- External triggers through the delayed queue (step X)

void stepX(LayerEngine& e, HitProduction& h, std::int32_t frames) noexcept
{
    if (h.settings.externalTriggerMode == 0) {
        h.counters.droppedDelayed += static_cast<std::uint64_t>(h.delayed.count);
        h.delayed.dropAll();
        return;
    }
    if (h.delayed.kit != e.instrument) {
        h.counters.droppedDelayed += static_cast<std::uint64_t>(h.delayed.count);
        h.delayed.dropAll();
        h.delayed.kit = e.instrument;
    }
    if (e.instrument == nullptr)
        return;
    const std::int64_t horizon =
        h.blockStart + frames + std::min(h.lookAhead, std::max<std::int64_t>(0, h.settings.externalLead));
    std::int32_t keep = 0;
    for (std::int32_t i = 0; i < h.triggerCount; ++i) {
        const ExternalTrigger t = h.triggers[static_cast<std::size_t>(i)];
        if (t.position >= horizon) {
            h.triggers[static_cast<std::size_t>(keep++)] = t;
            continue;
        }
        if (!std::isfinite(t.level)) {
            refuseNotFinite(h);
            continue;
        }
        const std::int64_t position = std::max(t.position, h.blockStart);
        advanceElapsed(e, h, position, true);

        LayerPick pick;
        const TableView tv = tableOf(e);
        pick.layer = tv.limit;
        bool ran = false;
        if (tv.table != nullptr && h.settings.selectionOn != 0) {
            if (t.articulation >= 0) {
                pick.layer = byPosition(e, tv, static_cast<std::uint32_t>(t.articulation));
                pick.articulationClass = t.articulation;
                ran = true;
            } else if (h.velocityLevel >= 0.0f && tv.inUse) {
                pick.layer = static_cast<std::int32_t>(detect::selectColumnByPitch(
                    e.choiceSettings.layerChoice, *tv.table, tv.limit, tv.table->excludedColumns, h.velocityLevel));
                pick.velocityLevel = h.velocityLevel;
                ran = true;
            } else if (tv.mode == 2 && h.settings.modeTwoVelocity != 0) {
                pick.layer = byPosition(e, tv, 2);
                pick.articulationClass = 2;
                ran = true;
            }
        }
        const detect::SampleChoice match = envelopeMatch(e, pick.layer, t.level);
        if (!validSample(e, match.sample))
            continue;
        const std::int64_t lead = std::max<std::int64_t>(0, sampleLead(e.handover, match.sample));
        QueuedHit q;
        q.due = std::max(h.blockStart, position - std::min(h.lookAhead, lead));
        HitRecord& r = q.hit;
        r.sampleChoice = {match.hand, match.band, match.position, match.sample,
                          static_cast<std::uint8_t>(match.quickHit)};
        r.hitPosition = position - h.lookAhead;
        r.soundPosition = r.scheduledPosition = q.due;
        r.level = r.rawLevel = t.level;
        r.levelClamped = std::min(1.0f, t.level);
        r.hostPosition = hostPositionOf(h, position);
        r.alignTerm = static_cast<std::int32_t>(lead);
        r.lateBy = static_cast<std::int32_t>(std::max<std::int64_t>(0, lead - (position - q.due)));
        r.sourceKind = static_cast<std::uint8_t>(detect::HitSource::External);
        r.selectedLayer = ran ? static_cast<std::uint16_t>(pick.layer) : 0;
        r.articulationClass = pick.articulationClass;
        r.velocityLevel = pick.velocityLevel;
        if (!h.delayed.insert(q))
            ++h.counters.droppedDelayed;
    }
    h.triggerCount = keep;
    mergeDue(h.delayed, h.output, h.scratch, h.blockStart, frames);
}

// ---- Detector B

// The engine's side of detector-B hit production: the same window analysis,
// accumulator, layer choice and lead table as the detector-A path.
class EngineServices final : public DetectorBHitServices {
public:
    EngineServices(LayerEngine& e, HitProduction& h) noexcept : e_(e), h_(h) {}

    WindowMeasure measureWindow(const DetectionRecord& c, std::int32_t sampleRow, std::int64_t position) noexcept override
    {
        WindowMeasure m;
        if (e_.handover.analysis == nullptr || c.window == nullptr || c.windowLength <= 0)
            return m;
        if (!finiteWindow(c.window, c.windowLength)) {
            refuseNotFinite(h_);
            m.flag = true;
            return m;
        }
        HitRecord r;
        r.sampleChoice.sample = sampleRow + 1;
        const bool armed = polaritySearchOpen(e_, c.keepPolarity);
        analyseWindow(e_, h_, r, c.window, c.windowLength, c.keepPolarity, position + 1);
        m.offset = r.analysisBlock.alignTerm;
        m.fraction = r.alignFraction;
        m.score = r.alignScore;
        m.flag = r.alignFlag != 0;
        m.polarityTried = armed;
        return m;
    }

    void advanceElapsed(std::int64_t position) noexcept override { render::advanceElapsed(e_, h_, position, false); }

    SampleForHit chooseSample(float level) noexcept override
    {
        SampleForHit s;
        if (!std::isfinite(level)) {
            refuseNotFinite(h_);
            return s;
        }
        const LayerPick pick = pickLayer(e_, h_, -1);
        const detect::SampleChoice match = envelopeMatch(e_, pick.layer, level);
        s.sample = match.sample;
        s.choice = {match.hand, match.band, match.position, match.sample, static_cast<std::uint8_t>(match.quickHit)};
        s.selectedLayer = pick.selected;
        s.velocityLevel = pick.velocityLevel;
        return s;
    }

    std::int32_t leadOf(std::int32_t sample) noexcept override
    {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(sampleLead(e_.handover, sample), 0, 1 << 30));
    }

private:
    LayerEngine& e_;
    HitProduction& h_;
};

void produceB(LayerEngine& e, HitProduction& h, std::int32_t frames) noexcept
{
    const auto* detector = std::get_if<detect::OnsetDetectorB>(&h.algorithm);
    if (detector == nullptr || e.instrument == nullptr || h.settings.externalTriggerMode != 0)
        return;
    DetectorBBlock block;
    block.blockStart = h.blockStart;
    block.hitOrigin = h.hitOrigin;
    block.blockLength = frames;
    block.hostTimeOffset = h.hostTimeOffset;
    block.lookAhead = static_cast<std::int32_t>(std::clamp<std::int64_t>(h.lookAhead, 0, 1 << 30));
    block.factor = h.factor;
    block.rate = h.rate;
    block.learnLatency = h.learnLatency;
    block.logOnsets = h.logOnsets;
    block.latencyBlocked = h.settings.latencyBlock != 0;
    block.levelMeasured = h.settings.rmsLevel;
    block.kitSampleCount = e.instrument->sampleCount;
    block.kit = e.instrument;
    block.liveTiming = h.liveTiming;
    EngineServices services(e, h);
    produceDetectorBHits(h.detectorB, eventsOf(*detector), block, services, h.output, h.scratch);
}

// Takes detector B's hits out of the block's output list.
void dropDetectorBHits(HitProduction& h) noexcept
{
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < h.output.count; ++i) {
        const HitEntry& entry = h.output.entries[static_cast<std::size_t>(i)];
        if (entry.hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::DetectorB)) {
            ++h.counters.supersededB;
            continue;
        }
        h.output.entries[static_cast<std::size_t>(kept++)] = entry;
    }
    h.output.count = kept;
}

// ---- Front half

void recordEvents(HitProduction& h, const detect::AlgorithmViews& views) noexcept
{
    const detect::ScoringSettings settings = scoringSettings(h);
    if (h.gateEnabled)
        detect::deriveGate(h.scoring, settings);
    h.events.clear();
    for (std::int32_t i = 0; i < views.candidateCount; ++i) {
        DetectionRecord r = views.candidates[i];
        if (!candidateFinite(r)) {
            r.triggered = 0;
            r.held = 0;
            r.reason = static_cast<std::uint8_t>(detect::EventReason::NotFinite);
            refuseNotFinite(h);
        } else if (r.triggered != 0 || r.held != 0) {
            r.triggered = 0;
            r.held = 0;
            r.reason = static_cast<std::uint8_t>(detect::EventReason::Superseded);
            ++h.scoring.superseded;
        }
        pushEvent(h, r);
    }
    const std::int64_t base = detect::algorithmBase(h.algorithm);
    for (std::int32_t i = 0; i < h.windowCount; ++i) {
        detect::ScoringWindow& w = h.windows[static_cast<std::size_t>(i)];
        DetectionRecord r = detect::scoreWindow(w, h.scoring, settings, h.blockStart, h.hostTimeOffset, h.hitOrigin, base);
        // A probability that is not a number never makes a hit, whatever the
        // classifier test asked of it.
        if (r.triggered != 0 && (!std::isfinite(w.probability) || !std::isfinite(w.secondProbability))) {
            r.triggered = 0;
            r.reason = static_cast<std::uint8_t>(detect::EventReason::NotFinite);
            w.outcome = 1;
            ++h.scoring.notFinite;
        }
        pushEvent(h, r);
    }
    h.eventView = h.events.data();
    h.eventCount = static_cast<std::int32_t>(h.events.size());
}

void captureInput(HitProduction& h, const detect::BlockInput& in) noexcept
{
    if (!h.captureEnabled || h.captureRing.empty() || in.left == nullptr || in.frames <= 0)
        return;
    const std::size_t length = h.captureRing.size();
    for (std::int32_t i = 0; i < in.frames; ++i) {
        float v = in.left[i];
        v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        h.captureRing[static_cast<std::size_t>((h.captureWritten + static_cast<std::uint64_t>(i)) % length)] = v;
    }
    h.captureWritten += static_cast<std::uint64_t>(in.frames);
    h.captureEnd = h.blockStart + in.frames;
}

// The engine holds no onset algorithm: an invariant breach that must not throw
// on the audio thread. The engine is reset to an inert detector A, which gives
// nothing until the owner prepares it again.
void resetWithoutAlgorithm(HitProduction& h) noexcept
{
    ++h.counters.invalidAlgorithm;
    h.algorithm.emplace<detect::OnsetDetectorA>();
    h.reset();
}

}  // namespace

LayerEngine::HitList LayerEngine::processBlock(std::int64_t blockStart, detect::BlockInput input) noexcept
{
    if (production == nullptr)
        return {};
    HitProduction& h = *production;
    const std::int32_t frames = std::max(0, input.frames);

    // 1. Instrument resync: a new instrument empties the queues of the old one.
    if (instrument != rememberedInstrument) {
        resync();
        hitQueue.clear();
        h.windowCount = 0;
        h.lastHitValid = false;
    }

    // 2. Per-block clearing.
    h.logCount = 0;
    h.pretriggerCount = 0;
    h.detectorB.onsetLogCount = 0;
    h.detectorB.peakLogCount = 0;
    h.blockStart = blockStart;
    hitQueue.beginBlock(blockStart);
    h.output.count = 0;
    h.eventView = nullptr;
    h.eventCount = 0;

    // 3. Onset algorithm.
    if (h.algorithm.valueless_by_exception()) {
        resetWithoutAlgorithm(h);
        hitQueue.clear();
        return {};
    }
    h.factor = detect::algorithmFactor(h.algorithm);
    if (h.firstBlock) {
        h.hitOrigin = blockStart;
        h.firstBlock = false;
        detect::startAlgorithm(h.algorithm, blockStart, h.startReference);
    } else {
        detect::followAlgorithm(h.algorithm, blockStart);
    }
    h.frameSummaries = nullptr;
    h.frameSummaryCount = 0;
    // A mic's level says nothing of how hard its drum was hit: by default (the
    // lane's input range the identity) detector B places each hit's level
    // against the lane's loud hits onto the kit's dynamics bands, so that a
    // close mic at any level plays the bands its strokes' own loudness asks
    // for; the user's input range and curve apply to the levels as given.
    // A hit's level is its opening: its first 20 ms, where a kick's or a
    // snare's first waves peak, or as much of them as the look-ahead holds
    // (Live mode's few milliseconds). A hit reported at the look-ahead's end
    // still sounds on time: its sample's sound start belongs there, and a
    // voice started late by at most its lead skips only the quiet before it.
    if (auto* b = std::get_if<detect::OnsetDetectorB>(&h.algorithm)) {
        const auto window = static_cast<std::int32_t>(std::max<std::int64_t>(
            b->config().holdLength, std::min<std::int64_t>(h.lookAhead, static_cast<std::int64_t>(0.02 * h.rate))));
        const bool placing = instrument != nullptr && instrument->selection != nullptr &&
                             detect::inputRangeIsIdentity(choiceSettings.sampleChoice);
        b->placeLevels(placing ? detect::placementFor(*instrument->selection, b->config().factor > 1 ? 0 : window)
                               : detect::LevelPlacement{},
                       window);
    }
    detect::AlgorithmViews views;
    detect::processAlgorithm(h.algorithm, input, views);
    h.frameSummaries = views.frames;
    h.frameSummaryCount = views.frameCount;
    h.analysis = views.analysis;
    h.analysisCount = views.analysisCount;
    h.analysisFirst = views.analysisFirst;
    h.analysisBase = h.hitOrigin + views.analysisBase;

    // 4. Events and window scoring.
    if (h.scoringEnabled) {
        recordEvents(h, views);
    } else {
        h.eventView = views.candidates;
        h.eventCount = views.candidateCount;
    }

    // 5. Refusal counting, the phase log and the capture ring.
    detect::countRefusals(h.scoring, h.eventView, h.eventCount);
    if (h.phaseLog != nullptr)
        for (std::int32_t i = 0; i < views.candidateCount; ++i)
            if (views.candidates[i].triggered != 0)
                h.phaseLog->record(h.hitOrigin + views.candidates[i].position, h.factor);
    captureInput(h, input);

    // 6. Hit production.
    const bool detectorB = std::holds_alternative<detect::OnsetDetectorB>(h.algorithm);
    const bool kit = instrument != nullptr;
    const bool external = h.settings.externalTriggerMode != 0;
    if (!detectorB && kit && !external && !h.scoringEnabled)
        for (std::int32_t i = 0; i < views.candidateCount; ++i)
            if (views.candidates[i].triggered != 0)
                stepA(*this, h, views.candidates[i]);

    const HitQueue::Collected due = hitQueue.collectBlock(frames);
    for (std::int32_t i = 0; i < due.count; ++i)
        h.output.append(due.entries[i]);

    const bool scoredWindows = h.scoringEnabled && kit && !external;
    if (detectorB) {
        produceB(*this, h, frames);
        // While windows are scored (kit mode's verdicts), they stand in for the
        // detector's own hits, as they do for detector A's candidates.
        if (scoredWindows)
            dropDetectorBHits(h);
    }
    else if (h.overlay != nullptr && kit && !external && h.lane >= 0 && h.lane < kEditLanes &&
             !h.overlay->lanes[static_cast<std::size_t>(h.lane)].edits.empty())
        stepM(*this, h);
    if (h.scheduled.count > 0 && h.scheduled.kit != instrument) {
        h.counters.droppedQueued += static_cast<std::uint64_t>(h.scheduled.count);
        h.scheduled.dropAll();
    }
    h.scheduled.kit = instrument;
    if (!h.scoringEnabled && h.scheduled.count > 0) {
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < h.scheduled.count; ++i) {
            const QueuedHit& q = h.scheduled.entries[static_cast<std::size_t>(i)];
            if (q.hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::DetectorA))
                h.scheduled.entries[static_cast<std::size_t>(kept++)] = q;
            else
                ++h.counters.droppedQueued;
        }
        h.scheduled.count = kept;
    }
    if (scoredWindows)
        stepW(*this, h);
    else if (h.scoringEnabled)
        h.windowCount = 0;
    if (h.scheduled.count > 0 && kit && h.scheduled.entries[0].due < blockStart + frames)
        mergeDue(h.scheduled, h.output, h.scratch, blockStart, frames);
    stepX(*this, h, frames);
    collectPretriggerEvents(h, hitQueue, frames);
    return {h.output.entries.data(), h.output.count};
}

}  // namespace kv6::render
