/*
 * Turns a lane's stored frame features, or the audio of a loaded file, into hits within a range of
 * source frames. The feature path steps through the frames, lets the onset step open decision
 * windows and the evaluator settle them two steps later, and reports onsets that opened no proper
 * window as candidates. When the level floor follows the lane, that pass runs twice: over the
 * whole take to find the floor, then over the range asked for. Both helpers carry state and are
 * prepared at the start of a pass, so one pair must not serve two passes at once. The audio path
 * scans the whole file and cuts the result to the range.
 */
#include "ui/session/DetectHits.h"

#include "analysis/detect/HitGate.h"
#include "analysis/detect/SpectralOnset.h"
#include "analysis/map/session/FinishStage.h"
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/session/MapPreparation.h"
#include "analysis/map/session/MapRuns.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/PreChainSource.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

namespace kv6::ui::edit {

namespace {

constexpr std::int64_t kStep = 256;
constexpr std::size_t kMaxRechecks = 4;

// At most one window is open at a time. A maximum of -1 means that no value was taken, and both
// opened flags can be set by the same onset.
struct Window {
    bool open = false;
    std::int64_t decisionPos = 0;
    float onsetValue = 0.0f;
    float onsetMax = -1.0f;
    float preMax = -1.0f;
    bool openedByOnset = false;
    bool openedBySoft = false;
};

struct Recheck {
    std::int64_t position = 0;
    float onsetValue = 0.0f;
    float onsetMax = -1.0f;
    float preMax = -1.0f;
};

// The level is capped at 1 while the peak keeps the full strength: 1.4 gives level 1.0 and peak
// 1.4. detectHits takes the lane's level from the uncapped peaks.
map::MapHit makeHit(std::int64_t frame, float strength, std::int32_t serial, std::uint8_t lane, std::uint8_t flags)
{
    map::MapHit h;
    h.frame = frame;
    h.level = std::min(1.0f, strength);
    h.peak = strength;
    h.revision = serial;
    h.lane = lane;
    h.flags = flags;
    h.measure = -1.0f;
    h.onsetIndex = -1;
    return h;
}

class MapOnsetStep final : public OnsetStep {
public:
    void prepare(double threshold) override
    {
        threshold_.prepare(threshold);
        // The same object serves several passes, so what the last one left behind is cleared here.
        threshold_.reset();
    }
    std::pair<bool, float> step(float onset) override
    {
        const detect::PeakThreshold::Result r = threshold_.push(onset);
        return {r.peak, static_cast<float>(r.ratioBefore)};
    }

private:
    detect::PeakThreshold threshold_;
};

class MapHitEvaluator final : public HitEvaluator {
public:
    void prepare(float threshold, float analysisRate, bool adaptive) override
    {
        gate_.prepare(threshold, analysisRate, adaptive);
    }
    HitEvaluation evaluate(std::int64_t position, bool flagA, bool flagB, float peak, float onset, float onsetMax,
                           float preMax) override
    {
        const detect::HitDecision d = gate_.classify(position, flagA, flagB, peak, onset, onsetMax, preMax);
        HitEvaluation e;
        e.accept = d.accepted;
        e.strength = d.level;
        // The kind is the low byte; the quiet flag is tested on the whole value, before anything
        // is cut off.
        e.kind = static_cast<std::uint8_t>(d.kind & 0xff);
        e.second = (d.kind & detect::QuietHitFlag) != 0;
        return e;
    }
    void update(std::int64_t position, float strength, float onset, float preMax) override
    {
        gate_.commit(position, strength, onset, preMax);
    }

private:
    detect::HitGate gate_;
};

}  // namespace

std::unique_ptr<OnsetStep> makeMapOnsetStep()
{
    return std::make_unique<MapOnsetStep>();
}

std::unique_ptr<HitEvaluator> makeMapHitEvaluator()
{
    return std::make_unique<MapHitEvaluator>();
}

namespace {

// start and end are source frames, end excluded. Inside the loop positions count frames at the
// analysis rate, and they are multiplied by d wherever they are compared with the range or written
// out. The retrigger and guard ends stay at the analysis rate.
DetectResult replay(std::span<const map::FrameFeature> frames, std::int64_t start, std::int64_t end,
                    const DetectSettings& s, std::int32_t serial, std::uint8_t lane, OnsetStep& onsets,
                    HitEvaluator& evaluator)
{
    DetectResult out;
    if (frames.empty() || end <= start)
        return out;

    const std::int64_t d = std::max<std::int32_t>(s.decimation, 1);
    const std::int64_t hop = kStep * d;
    const std::int64_t rate = s.sampleRate / d;  // the analysis rate, integer division
    const auto analysisRate = static_cast<float>(rate);
    // 1200 ms in steps of 256 frames, rounded up: at 44100 that is 52920 frames, so 207 steps.
    const std::int64_t warmUp = (rate * 1200 / 1000 + 255) / 256;
    const std::int64_t frameCount = static_cast<std::int64_t>(frames.size());
    const std::int64_t startSteps = start < 1 ? 0 : start / hop;
    // Starts early so that the threshold and the evaluator have history when the range begins. At
    // 48000 without decimation, a start of 480000 is step 1875, and the loop begins at 1875 - 9 -
    // 225 = 1641.
    const std::int64_t first = std::max<std::int64_t>(0, startSteps - 9 - warmUp);
    const std::int64_t last = std::min<std::int64_t>(end / hop + 3, frameCount);
    // At least 20 ms, also for NaN, which could not be converted to an integer. 50 ms at 48000 is
    // 2400 frames.
    const auto retrigger =
        static_cast<std::int64_t>(std::max(20.0f, std::isnan(s.retriggerMs) ? 20.0f : s.retriggerMs) / 1000.0f *
                                  analysisRate);
    const auto guard = static_cast<std::int64_t>(0.02f * analysisRate);

    const bool adaptive = s.adaptive != 0;
    const bool soft = s.softOnsets != 0;
    const bool trackMax = s.trackOnsetMax != 0;
    const bool storedMarks = s.useStoredMarks != 0;
    const bool rechecks = s.recheckRetriggers != 0 && adaptive;
    const bool acceptFlagged = s.acceptFlaggedRejects != 0 && adaptive;
    const bool preOnset = s.usePreOnset != 0 && adaptive && trackMax;
    const bool flagBOn = s.useFlagB != 0 && adaptive;
    const bool softAdaptive = soft && adaptive;

    // In soft mode the threshold fires from 0.5 on, and the loop applies detailFactor itself, so
    // that weaker onsets can still open a soft window.
    onsets.prepare(soft ? 0.5 : static_cast<double>(s.detailFactor));
    evaluator.prepare(s.threshold, analysisRate, adaptive);

    const auto inRange = [&](std::int64_t p) { return p >= start && p < end; };
    const auto excluded = [&](std::int64_t i) {
        return storedMarks && (frames[static_cast<std::size_t>(i)].flags & kFrameExcluded) != 0;
    };
    const auto has = [&](std::int64_t i, std::uint8_t bit) { return (frames[static_cast<std::size_t>(i)].flags & bit) != 0; };

    // The evaluator's decision at step i with its window's values: the peak of the nine
    // steps up to it and the frame's flags.
    const auto decide = [&](std::int64_t i, float onset, float onsetMax, float preMax) {
        float peak = 0.0f;
        for (std::int64_t j = std::max<std::int64_t>(0, i - 8); j <= i; ++j)
            peak = std::max(peak, frames[static_cast<std::size_t>(j)].peak);
        return evaluator.evaluate(kStep * i + 255, preOnset && has(i, kFrameFlagA), flagBOn && has(i, kFrameFlagB), peak,
                                  onset, onsetMax, preMax);
    };

    Window w;
    std::int64_t retriggerEnd = 0, softRetriggerEnd = 0, guardEnd = 0;
    std::deque<Recheck> pending;

    for (std::int64_t i = first; i < last; ++i) {
        const map::FrameFeature& f = frames[static_cast<std::size_t>(i)];
        const float x = f.onsetValue;
        const std::int64_t pos = kStep * i + 255;

        // 1. The onset step.
        const auto [fired, strength] = onsets.step(x);
        bool cand = fired;
        // With detailFactor 1.2, an onset of strength 0.9 is no candidate, yet fired stays true
        // for the soft opening below. At 0.5 or less no further test is needed.
        if (soft)
            cand = fired && (strength > s.detailFactor || s.detailFactor <= 0.5f);

        // 2. The open window's largest onset value.
        if (w.open && trackMax)
            w.onsetMax = std::max(x, w.onsetMax);

        // The pre-onset maximum of this step.
        float preMax = -1.0f;
        if (preOnset && has(i, kFramePreOnset)) {
            preMax = x;
            for (std::int64_t j = i - 1; j >= i - 2 && j >= 0; --j)
                preMax = std::max(preMax, frames[static_cast<std::size_t>(j)].onsetValue);
        }

        // 3. Re-checks of onsets inside the retrigger window.
        if (rechecks) {
            // Done before this step's own onset is queued, which starts with x as its maximum.
            for (Recheck& r : pending)
                r.onsetMax = std::max(r.onsetMax, x);
            // 767 is two steps plus 255, so the due position falls on a later step's pos: an onset
            // at step 10 is due at 3327, the pos of step 12.
            if (pos < retriggerEnd && cand && pos >= guardEnd && pending.size() < kMaxRechecks)
                pending.push_back({kStep * i + 767, x, trackMax ? x : -1.0f, preMax});
        }

        // 4. A new decision window.
        bool openedProperly = false;
        if (!w.open) {
            const bool proper = cand && pos >= retriggerEnd;
            const bool softOpen = softAdaptive && fired && pos >= softRetriggerEnd;
            if (proper || softOpen) {
                w.open = true;
                w.decisionPos = kStep * i + 767;
                w.onsetValue = x;
                w.onsetMax = trackMax ? x : -1.0f;
                w.openedByOnset = proper;
                w.openedBySoft = softOpen || !softAdaptive;
                w.preMax = preMax;
                // A soft opening does not set this, so a candidate onset inside the retrigger time
                // is still listed although it opened a window.
                openedProperly = proper;
            }
        }

        // 5. Onsets that made no window are candidates.
        if (cand && !openedProperly && inRange(pos * d) && !excluded(i))
            out.candidates.push_back({pos * d, f.peak});

        // 6. The decision two steps after the onset.
        if (w.open && pos == w.decisionPos) {
            HitEvaluation e = decide(i, w.onsetValue, w.onsetMax, w.preMax);
            bool forced = false;
            float statOnset = w.onsetValue;
            float statPre = w.preMax;
            bool decided = true;
            // Rejects of kind 3 or 4 are left to the frame's force flag. A forced hit is passed to
            // the evaluator with neutral onset values in place of the window's own; without the
            // flag the window closes.
            if (acceptFlagged && !e.accept && (e.kind == 3 || e.kind == 4)) {
                if (has(i, kFrameForce)) {
                    e.accept = true;
                    forced = true;
                    statOnset = 0.0f;
                    statPre = -1.0f;
                } else {
                    w.open = false;
                    decided = false;
                }
            }
            if (decided) {
                // The soft path keeps its own retrigger time and updates the evaluator even when
                // the window yields no hit, as happens when no proper onset opened it.
                if (e.accept && softAdaptive && w.openedBySoft) {
                    evaluator.update(pos, e.strength, statOnset, statPre);
                    softRetriggerEnd = pos + retrigger;
                }
                if (!e.accept || !w.openedByOnset) {
                    w.open = false;
                } else {
                    if (rechecks)
                        guardEnd = pos + guard;
                    // In soft adaptive mode the update belongs to the branch above; repeating it
                    // here would commit one hit twice.
                    if (!softAdaptive)
                        evaluator.update(pos, e.strength, statOnset, statPre);
                    // Set before the range test, so a hit ahead of start still holds back onsets
                    // just after it.
                    retriggerEnd = pos + retrigger;
                    if (inRange(pos * d) && !excluded(i))
                        out.hits.push_back(
                            makeHit(pos * d, e.strength, serial, lane, e.second && !forced ? kHitSecondPath : 0));
                    w.open = false;
                }
            }
        }

        // 7. Due re-checks.
        while (!pending.empty() && pending.front().position <= pos) {
            const Recheck r = pending.front();
            pending.pop_front();
            if (r.position != pos)
                continue;
            HitEvaluation e = decide(i, r.onsetValue, r.onsetMax, r.preMax);
            if (acceptFlagged && !e.accept && (e.kind == 3 || e.kind == 4) && has(i, kFrameForce))
                e.accept = true;
            if (!e.accept)
                continue;
            // A hit from a re-check moves the guard alone; the retrigger time and the evaluator's
            // history stay with the window's hit.
            guardEnd = pos + guard;
            if (inRange(pos * d) && !excluded(i))
                out.hits.push_back(makeHit(pos * d, e.strength, serial, lane, e.second ? kHitSecondPath : 0));
        }
    }

    // The stored marks' own pass.
    if (storedMarks) {
        // These hits are appended after the detected ones, so the list as a whole need not be in
        // frame order.
        const std::int64_t markLast = std::min<std::int64_t>(end / hop + 1, frameCount);
        // Maps detailFactor 0.5 to a score floor of 0 and 2.36 to the full 65535.
        const float share = std::clamp((s.detailFactor - 0.5f) / 1.86f, 0.0f, 1.0f);
        const auto scoreFloor = static_cast<std::uint16_t>(std::lround(65535.0f * share));
        bool havePrevious = false;
        std::int64_t previous = 0;
        for (std::int64_t i = first; i < markLast; ++i) {
            const map::FrameFeature& f = frames[static_cast<std::size_t>(i)];
            if ((f.flags & kFrameStoredMark) == 0)
                continue;
            const std::int64_t p = kStep * i + f.candidateFrame;
            const float v = f.candidatePeak;
            // The negated comparison also skips a NaN peak. It is made in double because 1e-10
            // would vanish beside an ordinary float threshold; with it, a peak equal to the
            // threshold does not pass.
            if (!(static_cast<double>(v) >= static_cast<double>(s.threshold) + 1e-10) || f.candidateProbability < scoreFloor)
                continue;
            // Measured from the last kept mark, not the last one seen. With a retrigger of 2400,
            // marks at 1000, 3000 and 3500 keep the first and third.
            const bool suppressed = havePrevious && p - previous < retrigger;
            if (!suppressed) {
                previous = p;
                havePrevious = true;
            }
            if (!inRange(p * d))
                continue;
            if (suppressed)
                out.candidates.push_back({p * d, v});
            else
                out.hits.push_back(makeHit(p * d, v, serial, lane, 0));
        }
    }
    return out;
}

}  // namespace

DetectResult detectHits(std::span<const map::FrameFeature> frames, std::int64_t start, std::int64_t end,
                        const DetectSettings& s, std::int32_t serial, std::uint8_t lane, OnsetStep& onsets,
                        HitEvaluator& evaluator)
{
    if (map::floorFollowsLane(s.threshold) != 1 || frames.empty() || end <= start)
        return replay(frames, start, end, s, serial, lane, onsets, evaluator);
    // No line set: the level floor follows the lane's own hits, as the whole-track
    // run that analysed the take has it. The lane's level comes from its hits over
    // the whole take above the noise floor.
    DetectSettings floored = s;
    floored.threshold = map::laneFloorUnder(0.0f);
    const std::int64_t whole = kStep * std::max<std::int32_t>(s.decimation, 1) * static_cast<std::int64_t>(frames.size());
    // Covers the whole take whatever range was asked for, so the floor does not shift with the
    // range. The second pass prepares the helpers anew.
    const DetectResult all = replay(frames, 0, whole, floored, serial, lane, onsets, evaluator);
    std::vector<float> levels;
    levels.reserve(all.hits.size());
    for (const map::MapHit& h : all.hits)
        levels.push_back(h.peak);
    std::sort(levels.begin(), levels.end(), std::greater<>());
    floored.threshold = map::laneFloorUnder(map::laneLevelOf(levels));
    return replay(frames, start, end, floored, serial, lane, onsets, evaluator);
}

// nullopt means that this path does not apply or failed, which differs from a result without hits.
std::optional<DetectResult> scanLaneHits(map::MapSession& session, std::uint8_t lane, std::int64_t start, std::int64_t end,
                                         const DetectSettings& s, std::int32_t serial)
{
    if (map::floorFollowsLane(s.threshold) != 1 || lane >= map::kLaneCount || end <= start ||
        !session.finishingStageProvider)
        return std::nullopt;
    const std::shared_ptr<const map::finish::Fsa6> source = session.finishingStageProvider(lane);
    // A loaded file is one span from frame 0, read whole; a live capture's segments
    // and a host's document are not read here.
    if (source == nullptr || source->sourceKind != 2 || !source->readCaptured || !source->listSpans)
        return std::nullopt;
    std::vector<map::finish::KeyedSpan> spans;
    map::MapJob job;
    job.lane = lane;
    if (!source->listSpans(spans, job, lane) || spans.size() != 1 || spans.front().start != 0 || spans.front().end < 1)
        return std::nullopt;

    // The settings of the lane's whole-track run with the page's values.
    map::LaneScanSettings scan = map::laneScanWith(source->laneSnapshot, s.threshold, s.retriggerMs, s.detailFactor);
    scan.detector.rate = static_cast<float>(session.sampleRate);
    scan.startFrame = 0;
    scan.classIndex = -1;  // the file's source is offered outside Kit mode only
    scan.hitList.reset();
    scan.skipProfiles = 1;
    scan.collectTails = 0;
    // Spans the whole file rather than the range, so hits near start are judged with the audio
    // before them. It works on a raw pointer, so source must outlive it.
    map::finish::StretchSource audio(source.get(), 0, spans.front().end, nullptr);
    scan.seedSilence = 0;
    scan.alignFrontEnd = 1;
    // Through the lane's input section, as the load's scan reads it.
    map::LaneScanResult result;
    map::scanWithPreChain(result, audio, lane, scan, nullptr, {});
    // audio.failed is asked after the scan, since a failed read could otherwise pass for a file
    // with few hits.
    if (result.refused != nullptr || result.cancelled != 0 || audio.failed())
        return std::nullopt;

    DetectResult out;
    for (map::MapHit& h : result.hits) {
        if (h.frame < start || h.frame >= end)
            continue;
        h.revision = serial;
        h.lane = lane;
        out.hits.push_back(h);
    }
    return out;
}

}  // namespace kv6::ui::edit
