// The lane settings sync: one pass over the parameter mirror finds what
// changed since the last sync, and only the records of the lanes and classes
// whose parameters changed are derived again.
#include "processor/prepare/ParamSync.h"

#include "analysis/map/session/LaneScan.h"
#include "analysis/map/session/MapPreparation.h"
#include "analysis/map/session/MapSession.h"
#include "audio/Diag.h"
#include "audio/engine/EngineDerived.h"
#include "audio/engine/LaneRunHeader.h"
#include "audio/engine/RenderEngine.h"
#include "audio/params/ParamSlots.h"
#include "audio/prepare/PassWiring.h"
#include "processor/prepare/Preparation.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/snapshot/LaneFilterSettings.h"
#include "audio/snapshot/ParamSnapshot.h"
#include "audio/voices/LaneInstruments.h"
#include "processor/core/ProcessorParameters.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv6::params {

void setBoolIfChanged(juce::AudioProcessorValueTreeState* const* holder, const juce::String& id, bool on)
{
    if (holder == nullptr || *holder == nullptr)
        return;
    // The two indirections let a caller pass the address of its tree pointer, so both the holder
    // and what it points to are tested before this use.
    juce::AudioProcessorValueTreeState& tree = **holder;
    juce::RangedAudioParameter* p = tree.getParameter(id);
    if (p == nullptr)
        return;
    // The raw value is already in the parameter's plain range. Without it the normalised value is
    // converted, so the 0.5 test below sees the same scale either way.
    const std::atomic<float>* raw = tree.getRawParameterValue(id);
    const float plain = raw != nullptr ? raw->load() : p->convertFrom0to1(p->getValue());
    if ((plain >= 0.5f) == on)
        return;
    p->beginChangeGesture();
    // This call takes a normalised value, so 1.0 and 0.0 are the two ends of the range. The
    // gesture calls around it let a host record the change as one edit.
    p->setValueNotifyingHost(on ? 1.0f : 0.0f);
    p->endChangeGesture();
}

}  // namespace kv6::params

namespace kv6::prepare {

int roundEvenClamped(float v, int lo, int hi) noexcept
{
    // NaN has to leave here: std::clamp would hand it on, and converting it to int is undefined.
    if (std::isnan(v))
        return lo;
    // Limited first so that the conversion stays defined; nearbyint rounds ties to even.
    const float limited = std::clamp(v, static_cast<float>(lo) - 1.0f, static_cast<float>(hi) + 1.0f);
    // The margin of one on each side leaves rounding near the limits untouched, and this second
    // clamp removes it. With limits 0 and 100, 250 becomes 101 and then 100, while 2.5 gives 2 and
    // 3.5 gives 4.
    return std::clamp(static_cast<int>(std::nearbyint(limited)), lo, hi);
}

float autoHiHatThresholdOf(float v) noexcept { return std::isnan(v) ? 0.01f : std::clamp(v, 0.01f, 0.99f); }

namespace {

namespace ls = params::laneslot;
namespace gs = params::globalslot;

// The values are matched against the changeClass entry of each mirror row. A row with a number not
// listed here, such as 5, is still stored and raises only the general flag.
enum ChangeClass : std::uint8_t {
    kLayers = 1,
    kArticulation = 2,
    kAutoHiHat = 3,
    kHandTiming = 4,
    kStacks = 6,
};

// Layers and stacks are flagged per lane; the other classes have one flag for all lanes. When any
// is false the sync derives nothing.
struct SyncFlags {
    bool any = false;
    std::array<bool, 6> layers{};
    std::array<bool, 6> stacks{};
    bool articulation = false;
    bool autoHiHat = false;
    bool handTiming = false;
};

// The comparison pass: every mirrored value that changed is stored and raises
// its class's flag. Values compare by their bits, so a NaN left in a parameter
// counts once and not again on every later pass.
SyncFlags comparePass(ProcessorParameters::ParamMirrors& m, bool force) noexcept
{
    SyncFlags f;
    // A forced pass flags all layer records. Stacks, articulation, auto hi-hat and hand timing
    // still wait for a changed value.
    f.any = force;
    f.layers.fill(force);
    // The four tables are walked in parallel, so the shortest one bounds the row index.
    const std::size_t n = std::min({m.values.size(), m.valuePointers.size(), m.changeClass.size(), m.laneOf.size()});
    float* values = m.values.data();
    const std::atomic<float>* const* pointers = m.valuePointers.data();
    for (std::size_t r = 0; r < n; ++r) {
        const std::atomic<float>* p = pointers[r];
        if (p == nullptr)
            continue;  // no such parameter: the row keeps its table default
        // Relaxed order is enough because each row is judged by itself and no other data is read
        // on the strength of this load.
        const float v = p->load(std::memory_order_relaxed);
        if (std::bit_cast<std::uint32_t>(v) == std::bit_cast<std::uint32_t>(values[r]))
            continue;
        // Storing the value uses up the change: the next pass sees no difference, so a raised flag
        // has to be acted on in the same pass.
        values[r] = v;
        f.any = true;
        // A lane number above 5 is limited to 5, which keeps the index inside the six flags. Only
        // the layer and stack classes use it.
        const std::size_t lane = std::min<std::size_t>(m.laneOf[r], 5);
        switch (m.changeClass[r]) {
        case kLayers: f.layers[lane] = true; break;
        case kStacks: f.stacks[lane] = true; break;
        case kArticulation: f.articulation = true; break;
        case kAutoHiHat: f.autoHiHat = true; break;
        case kHandTiming: f.handTiming = true; break;
        default: break;
        }
    }
    return f;
}

// The values of this pass: a row's mirrored value (NaN reads as the row's
// table default), or the fallback when the slot has no row.
struct MirrorValues {
    // A reference, not a copy, so reads are consistent only while the sync's mutex is held.
    const ProcessorParameters::ParamMirrors& m;

    // A negative row stands for a slot without a parameter row.
    bool resolves(int row) const noexcept { return row >= 0 && static_cast<std::size_t>(row) < m.values.size(); }
    float row(int r, float fallback) const noexcept
    {
        if (!resolves(r))
            return fallback;
        const float v = m.values[static_cast<std::size_t>(r)];
        // NaN takes the row's table default, not the caller's fallback, which serves only slots
        // without a row.
        return std::isnan(v) ? params::rowDefault(r) : v;
    }
    int laneRow(int lane, int slot) const noexcept
    {
        // Neither index is checked here; callers pass lanes 0 to 5 and slot constants.
        return m.slots.lanes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(slot)];
    }
    float lane(int lane, int slot, float fallback) const noexcept { return row(laneRow(lane, slot), fallback); }
    float global(int slot, float fallback) const noexcept
    {
        return row(m.slots.globals[static_cast<std::size_t>(slot)], fallback);
    }
};

bool on(float v) noexcept { return v >= 0.5f; }

// A lane's layer record from its parameters; what kit loading and the editor
// set (level mode, the envelope floats of each layer) stays as it was.
LaneLayerState buildLayerRecord(const MirrorValues& v, int lane, const LaneLayerState& previous) noexcept
{
    // Starting from the previous record carries over the fields that no parameter sets.
    LaneLayerState s = previous;
    s.articulationSelect = static_cast<std::uint8_t>(roundEvenClamped(v.lane(lane, ls::artSel, 1.0f), 1, 16));
    for (int n = 0; n < 6; ++n) {
        LaneLayerEntry& e = s.layers[static_cast<std::size_t>(n)];
        const float level = v.lane(lane, ls::layer(0, n), 100.0f);
        // Level mode 1 keeps fractions, so 72.4 stays 72.4; otherwise it is rounded to 72. In mode
        // 1 an infinite level reads as 100.
        if (s.levelMode == 1)
            e.level = std::isfinite(level) ? std::clamp(level, 0.0f, 100.0f) : 100.0f;
        else
            e.level = static_cast<float>(roundEvenClamped(level, 0, 100));
        e.mute = on(v.lane(lane, ls::layer(1, n), 0.0f)) ? 1 : 0;
        e.solo = on(v.lane(lane, ls::layer(2, n), 0.0f)) ? 1 : 0;
        e.trim = v.lane(lane, ls::layer(3, n), 0.0f);
        e.velocityCurve = v.lane(lane, ls::layer(4, n), 1.0f);
    }
    s.curveLink = on(v.lane(lane, ls::curvelink, 0.0f)) ? 1 : 0;
    // Taken after the loop, so that it is the first layer's new curve and not the one from the
    // previous record.
    s.curveCopy = s.layers[0].velocityCurve;
    s.velocityLow = static_cast<std::uint8_t>(roundEvenClamped(v.lane(lane, ls::dynLo, 0.0f), 0, 127));
    s.velocityHigh = static_cast<std::uint8_t>(roundEvenClamped(v.lane(lane, ls::dynHi, 127.0f), 0, 127));
    // The high input limit is at least 4, so the low one can stay 4 below it without going
    // negative. High 50 with low 60 gives low 46, and a low of -1 ends as 0.
    const int inputHigh = roundEvenClamped(v.lane(lane, ls::dynInputHi, 127.0f), 4, 127);
    const int inputLow = roundEvenClamped(v.lane(lane, ls::dynInputLo, 0.0f), -1, 127);
    s.inputHigh = static_cast<std::uint8_t>(inputHigh);
    s.inputLow = static_cast<std::uint8_t>(std::max(std::min(inputLow, inputHigh - 4), 0));
    // The row itself is needed here because a missing switch row counts as off. With the switch
    // off all three times become -1, whatever their own parameters hold.
    const int envelopeRow = v.laneRow(lane, ls::envOn);
    if (v.resolves(envelopeRow) && on(v.row(envelopeRow, 0.0f))) {
        s.attack = v.lane(lane, ls::envAttack, 0.0f);
        s.hold = v.lane(lane, ls::envHold, 0.0f);
        s.release = v.lane(lane, ls::envRelease, 200.0f);
    } else {
        s.attack = s.hold = s.release = -1.0f;
    }
    return s;
}

// Stack 1 and 2 of a lane: level, low and high velocity.
void updateStackEntries(const MirrorValues& v, int lane, state::kit::LaneStack& stack) noexcept
{
    for (int j = 0; j < 2; ++j) {
        state::kit::StackEntryData& d = stack[static_cast<std::size_t>(j)].data;
        const int high = roundEvenClamped(v.lane(lane, ls::stack(2, j), 127.0f), 0, 127);
        const int low = roundEvenClamped(v.lane(lane, ls::stack(1, j), 0.0f), -1, 127);
        d.level = static_cast<std::uint8_t>(roundEvenClamped(v.lane(lane, ls::stack(0, j), 100.0f), 0, 100));
        d.velHi = static_cast<std::uint8_t>(high);
        // The low velocity may equal the high one but not pass it: low 90 with high 60 gives 60.
        // The outer limit turns -1 into 0 before the narrowing to an unsigned byte.
        d.velLo = static_cast<std::uint8_t>(std::max(std::min(low, high), 0));
    }
}

// The pass's hat measure follows the auto hi-hat threshold (at most 1, 0.15
// for NaN); it is configured again only when the threshold moved.
void followHatThreshold(render::RenderEngine& e, float threshold)
{
    if (e.passWiring == nullptr)
        return;
    PassWiring& w = *e.passWiring;
    const float want = std::isnan(threshold) ? 0.15f : std::min(threshold, 1.0f);
    if (w.hatThreshold == want)
        return;
    // The threshold is remembered along with the configuration, so later passes with the same
    // value return early above.
    w.hatThreshold = want;
    w.measure.configure(w.rate, want, e.hitMeasureSetup.get(), nullptr);
}

}  // namespace

void Preparation::syncLaneArticulation(bool force)
{
    // The lock covers the whole pass, from the comparison to the last derived record. The mutex is
    // not recursive, so nothing called below may enter this method again on the same thread.
    const std::lock_guard<std::mutex> lock(paramSync.mutex);
    ProcessorParameters::ParamMirrors& m = params.paramMirrors;
    // The tables are filled on first use; with empty tables the comparison would visit no rows.
    if (m.values.empty())
        params.resetParameterMirrors();
    const SyncFlags f = comparePass(m, force);
    if (f.any) {
        const MirrorValues v{m};
        map::MapSession& session = services.trackMap;

        for (int lane = 0; lane < 6; ++lane) {
            const auto l = static_cast<std::size_t>(lane);
            if (f.layers[l]) {
                const LaneLayerState next = buildLayerRecord(v, lane, laneLayerState[l]);
                // A parameter can move without changing the record: in the rounded level mode 72.1
                // and 72.3 both give 72, and the gains are left alone. A forced pass refreshes
                // them even when the records are equal.
                const bool changed = !(next == laneLayerState[l]);
                // Stored before the calls below, so that they find the new record in place.
                laneLayerState[l] = next;
                if (changed || force) {
                    refreshLaneLayerGains(lane);
                    if (session.active != 0)
                        params.checkPendingRebuild(lane);
                }
            }
            if (f.stacks[l] && laneStacks != nullptr && l < laneStacks->stacks.size())
                updateStackEntries(v, lane, laneStacks->stacks[l]);
        }

        // One flag covers all articulation parameters, so the whole record is compared with the
        // mirror, whichever of them moved.
        if (f.articulation) {
            ArticulationSettings& a = articulationSettings;
            const std::uint8_t hatAuto = on(v.global(gs::hatArtAuto, 1.0f)) ? 1 : 0;
            const std::uint8_t tomAuto = on(v.global(gs::tomsArtAuto, 1.0f)) ? 1 : 0;
            const std::uint8_t hatCc = on(v.global(gs::hatCcOn, 1.0f)) ? 1 : 0;
            const std::array<float, 2> hat{v.global(gs::hatSplit1, 0.465f), v.global(gs::hatSplit2, 0.798f)};
            const std::array<float, 3> toms{v.global(gs::tomsSplit1, 115.0f), v.global(gs::tomsSplit2, 155.0f),
                                            v.global(gs::tomsSplit3, 210.0f)};
            if (a.hatAuto != hatAuto) {
                a.hatAuto = hatAuto;
                a.changeCode = 3;
            }
            if (a.tomAuto != tomAuto) {
                a.tomAuto = tomAuto;
                a.changeCode = 3;
            }
            // Unlike its neighbours, this switch is copied without setting the change code; it
            // travels with the publication below.
            a.hatCc = hatCc;
            if (a.hatSplits[0] != hat[0] || a.hatSplits[1] != hat[1]) {
                const auto unit = [](float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); };
                // The pair is kept in ascending order within 0 to 1, so 0.8 and 0.465 are stored
                // as 0.465 and 0.8.
                a.hatSplits = {unit(std::min(hat[0], hat[1])), unit(std::max(hat[0], hat[1]))};
                a.changeCode = 3;
            }

            // A split moved by hand (more than the fit's own small steps)
            // switches the fitted tom splits off.
            std::array<float, 3>& last = params.tomSplitMirror;
            bool moved = false;
            // The negated comparison makes a NaN difference count as moved. From 115.0, a step to
            // 115.2 does not count but 115.4 does.
            for (std::size_t i = 0; i < 3; ++i)
                moved = moved || !(std::fabs(toms[i] - last[i]) <= 0.25f);
            if (moved) {
                // The fit counts as on when its switch has no row or no parameter behind it;
                // otherwise the mirrored value decides.
                const int fitRow = m.slots.globals[static_cast<std::size_t>(gs::tomsArtFit)];
                const bool fitOn = !v.resolves(fitRow) || m.valuePointers[static_cast<std::size_t>(fitRow)] == nullptr
                                   || on(v.row(fitRow, 1.0f));
                if (session.tomsLaneAnalysis() && fitOn) {
                    juce::AudioProcessorValueTreeState* tree = &params.parameters;
                    params::setBoolIfChanged(&tree, "toms.art.fit", false);
                    paramSync.tomFitWasOn.store(0);
                    audio::logEvent(event::tomFitOverridden, {toms[0], toms[1], toms[2]});
                }
                // The raw values are remembered, unsorted and unlimited, whether or not the fit
                // was on, so that the next move is measured from here.
                last = toms;
            }

            if (a.tomSplits != toms) {
                std::array<float, 3> sorted = toms;
                std::sort(sorted.begin(), sorted.end());
                for (float& s : sorted)
                    s = std::clamp(s, 70.0f, 320.0f);
                // Splits of 160, 115 and 400 are stored as 115, 160 and 320: sorted first, then
                // limited to 70 to 320, which keeps the order.
                a.tomSplits = sorted;
                a.changeCode = 3;
            }
            // Published once all fields are settled, so that a reader does not get a half-updated
            // record. This happens even if no field changed.
            articulationExchange.publish(a);
            articulationNotice = 0;
            paramSync.noticeText.clear();
            for (int lane = 0; lane < 6; ++lane)
                params.syncLaneParameters(lane);
        }

        if (f.autoHiHat) {
            const float threshold = v.global(gs::autoHhThreshold, 0.15f);
            const float choke = v.global(gs::autoHhChoke, 0.0f);
            params.autoHiHatThreshold = autoHiHatThresholdOf(threshold);
            // Maps 0 to 1 onto 0.1 to 3.1; a choke of 0.5 gives 1.6, and NaN gives 0.1.
            params.autoHiHatChoke = (std::isnan(choke) ? 0.0f : std::clamp(choke, 0.0f, 1.0f)) * 3.0f + 0.1f;
        }

        // The session is tested before each lane, so the loop ends early if it stops being active
        // on the way.
        if (f.handTiming)
            for (int lane = 0; lane < 6 && session.active != 0; ++lane)
                params.checkPendingRebuild(lane);
    }
    // Runs on every pass, outside the change test, so wiring that appears later still receives the
    // current threshold. It comes after the auto hi-hat step, which may have just set that value.
    followHatThreshold(engine.renderEngine, params.autoHiHatThreshold);
}

// ------------------------------------------------------------------------------------------------
// The lane snapshot for analysis runs

void Preparation::snapshotLaneSettings(int lane, map::LaneScanSettings& out) const
{
    // For a lane outside 0 to 5 the output is left untouched.
    if (lane < 0 || lane > 5)
        return;
    const LaneEngine& e = engine.renderEngine.lanes[static_cast<std::size_t>(lane)];
    const map::MapSession& session = services.trackMap;

    // The lane engine's header; its two quiet-before options only with its permission.
    const render::LaneRunHeader header = render::laneRunHeader(e);
    // The whole detector block is copied first; the assignments that follow replace single fields
    // and would be lost if made earlier.
    out.detector = header.detector;
    if (header.quietOptionsAllowed == 0) {
        out.detector.quietBeforeCheck = 0;
        out.detector.quietBeforeStrict = 0;
    }
    // The session's rate and its tuning in their fixed order (a NaN detail counts as 0).
    const float detail = session.tuning[1] > 0.0f ? std::min(session.tuning[1], 1.0f) : 0.0f;
    out.detector.rate = static_cast<float>(session.sampleRate);
    out.detector.minLevel = session.tuning[0];
    // Reads the minimum level just set, so it has to follow that assignment.
    out.floorFromLane = map::floorFollowsLane(out.detector.minLevel);
    out.detector.holdMs = session.tuning[2];
    // Detail 0 to 1 becomes a sensitivity of 0.5 to 2.36; a detail of 0.5 gives 1.43.
    out.detector.sensitivity = detail * 1.86f + 0.5f;
    out.keepLateCandidates = session.keepLatePair[0] == 1 ? session.keepLatePair[1] : 0;

    // The current values of every row, as the block snapshot reads them.
    const params::ParamSlotCache& slots = engine.paramSnapshot.slots;
    // Read from the raw parameter values and not from the sync's mirror, so this method needs no
    // sync mutex and does not depend on when the last sync ran.
    std::array<float, params::kParamCount> values;
    for (int r = 0; r < params::kParamCount; ++r)
        values[static_cast<std::size_t>(r)] = params::readRow(engine.paramSnapshot.rawValues, r);
    const int thresholdRow = slots.globals[static_cast<std::size_t>(gs::autoHhThreshold)];
    // The same limiting as in the sync, so both give the same threshold for the same parameter
    // value; 0.15 stands in when there is no row.
    out.measureThreshold = autoHiHatThresholdOf(thresholdRow >= 0 ? values[static_cast<std::size_t>(thresholdRow)] : 0.15f);
    render::LaneEffectsSettings filter;
    render::buildLaneFilterSettings(filter, slots, values, lane, host.araBound);
    out.filter = render::laneFilterSettings(filter);

    const LaneKitDescription* kit = laneKitDescription(lane);
    // The class index is -1 when the lane has no kit description or the header's kit flag is 0.
    out.classIndex = kit != nullptr && header.kitFlag != 0 ? voices::kitClassIndex(kit->kind) : -1;
    out.refineFlag = header.mode;
    // This is the lane engine's own rate, separate from the session rate given to the detector. At
    // 96000 a divisor of 2 would give 48000; a rate that is not above 0 gives 44100.
    const float rate = e.header.config.sampleRate;
    out.refineRate = rate > 0.0f ? rate / static_cast<float>(render::analysisDivisor(rate, e.header.config.reduceAnalysisRate, false))
                                 : 44100.0f;
}

}  // namespace kv6::prepare
