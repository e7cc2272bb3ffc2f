// The kit threshold and detail watch: a changed "kit.threshold" or
// "kit.detail" re-filters the kit pass's stored candidates into the lane's hits
// when that pass still matches, and otherwise sends the lane back for analysis.
#include "standalone/Workflow.h"

#include "analysis/map/session/MapSession.h"
#include "audio/Diag.h"
#include "audio/params/ParamSlots.h"

#include <algorithm>
#include <cmath>

namespace kv6::standalone {

namespace {
inline constexpr std::uint16_t kKitWatchInvalidated = 0x0531;
// ln(0.999 / 0.001): where a detail of 0 moves every detection threshold.
inline constexpr double kStrictestLogit = 6.906754778648553;

bool hasFrame(const std::vector<map::MapHit>& hits, std::int64_t frame) noexcept
{
    return map::findHit(hits, frame) != nullptr;
}
}  // namespace

// Turns decibels into a linear gain: -20 dB gives 0.1, and anything above 0 dB is capped at a gain
// of 1. At -96 dB or lower, or for NaN (which fails the negated comparison), the result is 0,
// which keepKitCandidate takes as "no level test".
float kitThresholdGain(float thresholdDb) noexcept
{
    if (!(thresholdDb > -96.0f))
        return 0.0f;
    return static_cast<float>(std::pow(10.0, std::min(thresholdDb, 0.0f) / 20.0));
}

// Maps the percentage the other way round: 100 or more gives 0 and leaves detection thresholds
// where they are, 75 gives 0.25, and 0 or less gives 1. NaN also ends up as 0.
float kitDetailFactor(float detailPercent) noexcept
{
    if (!(detailPercent < 100.0f))
        return 0.0f;
    return std::clamp(1.0f - std::max(detailPercent, 0.0f) / 100.0f, 0.0f, 1.0f);
}

// Moves the threshold along the logit scale rather than linearly, so the result stays between
// 0.001 and 0.999. With threshold 0.5 and factor 0.5, x is 0, moved is about 3.453 and the result
// about 0.969; factor 1 gives 0.999 for every threshold.
float adjustedDetectionThreshold(float threshold, float factor) noexcept
{
    // The clamp keeps p away from 0 and 1, where the logarithm below would be infinite.
    const double p = std::clamp(static_cast<double>(threshold), 0.001, 0.999);
    const double x = std::log(p / (1.0 - p));
    const double moved = x + (kStrictestLogit - x) * static_cast<double>(factor);
    return static_cast<float>(1.0 / (1.0 + std::exp(-moved)));
}

// Each test is skipped when its setting is 0, so with both at 0 every stored candidate is kept.
// The comparisons are negated so that a NaN level or probability fails an active test.
bool keepKitCandidate(const KitPassCandidate& c, float gain, float factor) noexcept
{
    if (gain > 0.0f && !(c.hit.level >= gain))
        return false;
    if (factor > 0.0f && !(c.probability >= adjustedDetectionThreshold(c.detectionThreshold, factor)))
        return false;
    return true;
}

// Works in two steps: it first decides from the unchanged hit list what stays, then splices the
// differences in. Returns true only when the lane's hits were altered, which is what makes the
// caller rebuild the engine.
bool refilterKitLane(map::MapSession& session, int lane, const LaneKitCandidates& record, float gain, float factor)
{
    const auto l = static_cast<std::size_t>(lane);
    map::MapStateRecord& map = session.mapStates[0];
    const std::vector<map::MapHit>& existing = map.lanes[l].hits;

    std::vector<map::MapHit> fresh;
    std::size_t alreadyThere = 0;
    bool allKnown = true;
    for (const KitPassCandidate& c : record.candidates) {
        const map::MapHit* old = map::findHit(existing, c.hit.frame);
        alreadyThere += old != nullptr ? 1 : 0;
        if (!keepKitCandidate(c, gain, factor))
            continue;
        // The frame and the detection values are the candidate's; an existing
        // hit's edits survive.
        map::MapHit hit = old != nullptr ? *old : c.hit;
        hit.frame = c.hit.frame;
        hit.level = c.hit.level;
        hit.peak = c.hit.peak;
        hit.class1 = c.hit.class1;
        hit.lane = static_cast<std::uint8_t>(lane);
        allKnown = allKnown && old != nullptr;
        fresh.push_back(hit);
    }
    // Equal counts alone do not prove that nothing changed. If candidate A has a hit but now
    // fails, and B has none but now passes, both counts are 1; only allKnown being false reveals
    // the swap.
    if (fresh.size() == alreadyThere && allKnown)
        return false;

    // Collected in full before the first splice, because existing refers to the live list that the
    // splices below modify.
    std::vector<std::int64_t> dropped;
    for (const KitPassCandidate& c : record.candidates)
        if (hasFrame(existing, c.hit.frame)
            && std::none_of(fresh.begin(), fresh.end(), [&](const map::MapHit& h) { return h.frame == c.hit.frame; }))
            dropped.push_back(c.hit.frame);
    for (const std::int64_t f : dropped) {
        session.removedHitFrames[l].insert(f);
        session.storedResults[l].entries.erase(f);
        map::spliceLaneHits(map, lane, nullptr, 0, record.passNumber, f, f + 1);
    }
    // One frame at a time: hits between candidates (the user's own) are not touched.
    for (const map::MapHit& h : fresh) {
        // A frame that comes back must leave the removed set, or it would be recorded as removed
        // while its hit is in the lane.
        session.removedHitFrames[l].erase(h.frame);
        map::spliceLaneHits(map, lane, &h, 1, record.passNumber, h.frame, h.frame + 1);
    }
    ++session.hitChangeCount;
    return true;
}

void StandaloneWorkflow::kitThresholdWatch()
{
    static constexpr std::array<const char*, 2> kSuffixes{"kit.threshold", "kit.detail"};
    // Fallbacks that turn both tests off: -96 dB becomes gain 0 and 100 percent becomes factor 0.
    static constexpr std::array<float, 2> kMissing{-96.0f, 100.0f};
    // The cells are looked up once and kept. One that came back null stays null, and its setting
    // is then read by name on each call.
    if (!kitSettingCellsFound) {
        for (int lane = 0; lane < 6; ++lane)
            for (std::size_t k = 0; k < kSuffixes.size(); ++k)
                kitSettingCells[static_cast<std::size_t>(lane)][k] =
                    host_.parameterCell(params::laneParamId(lane, kSuffixes[k]).c_str());
        kitSettingCellsFound = true;
    }
    std::array<KitSetting, 6> now{};
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        std::array<float, 2> values{};
        for (std::size_t k = 0; k < kSuffixes.size(); ++k) {
            float v = 0.0f;
            if (const std::atomic<float>* cell = kitSettingCells[l][k])
                values[k] = cell->load();
            else
                values[k] = host_.parameterValue(params::laneParamId(lane, kSuffixes[k]).c_str(), v) ? v : kMissing[k];
        }
        now[l].threshold = values[0];
        now[l].detail = values[1];
    }
    // The first call and a call with the skip flag set only record the current values, so those
    // values do not count as a change. The exchange stands first so that the flag is used up even
    // on the very first call.
    if (kitSettingsSkipOnce.exchange(false) || !kitSettingsInitialized) {
        kitSettingsCache = now;
        kitSettingsInitialized = true;
        return;
    }

    map::MapSession& session = host_.mapSession();
    bool changed = false;
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        const KitSetting s = now[l];
        KitSetting& cached = kitSettingsCache[l];
        if (s.threshold == cached.threshold && s.detail == cached.detail)
            continue;
        // Stored before either path runs, so one change is handled once, whichever path it takes.
        cached = s;

        LaneKitCandidates* record = nullptr;
        if (host_.isStandalone() && kitMode() && host_.kitPassView().resultPresent && host_.kitPassMatches(lane))
            record = host_.kitCandidates(lane);
        if (record != nullptr && record->valid != 0) {
            // The call is the left operand on purpose: with changed first, a lane would be skipped
            // as soon as an earlier one had changed.
            changed = refilterKitLane(session, lane, *record, kitThresholdGain(s.threshold), kitDetailFactor(s.detail))
                      || changed;
            continue;
        }

        // Invalidate: the candidates go and the lane is analysed again.
        if (LaneKitCandidates* stored = host_.kitCandidates(lane))
            *stored = LaneKitCandidates{};
        map::SpanList cut;
        map::cutLaneSpans(session.spanSets[0], lane, 0, map::kUnknownLength, &cut);
        if (!cut.empty())
            session.repassNeeded = 1;
        audio::logEvent(kKitWatchInvalidated, {lane, s.threshold, s.detail, cut.size()});
    }
    // One rebuild covers all re-filtered lanes. Lanes that were only invalidated do not ask for
    // it.
    if (changed)
        host_.rebuildEngine();
}

}  // namespace kv6::standalone
