#include "audio/lane/LaneSettingsApply.h"
#include "audio/hits/HitHandover.h"

#include "audio/chain/LaneGate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::render {

namespace {

float finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

float clamp01(float x) noexcept
{
    return std::clamp(finiteOrZero(x), 0.0f, 1.0f);
}

// round(ms x rate / 1000) as a 64-bit count; a NaN time counts as 0.
std::int64_t roundedSamples(double ms, double rate) noexcept
{
    if (std::isnan(ms))
        return 0;
    const double v = std::clamp(ms, -1.0e7, 1.0e7) * rate / 1000.0;
    return static_cast<std::int64_t>(std::llround(v));
}

bool sameSix(const SixValues& a, const SixValues& b) noexcept
{
    return a.tracking == b.tracking && a.headValid == b.headValid && a.unitValue == b.unitValue
        && a.kitLayerGain == b.kitLayerGain && a.channelGain == b.channelGain
        && a.kitLayerGainsAbsent == b.kitLayerGainsAbsent;
}

void retarget(RampRecord& ramp, float g) noexcept
{
    if (g == ramp.target)
        return;
    const std::int32_t length = std::max(1, ramp.length);
    ramp.target = g;
    ramp.count = length;
    ramp.step = (g - ramp.value) / static_cast<float>(length);
}

// The detection part an entry render state plays with: the layer's own
// articulation (bytes[0]) clears the sample choice and the trigger block; the
// override flag (secondFlag) takes the layer's level window (group C, 0 and 1)
// when its own-threshold byte (bytes[1]) is set, and resets the overrides.
void layerDetection(const LaneSettingsRecord& lane, const LayerSlotEntry& e, TriggerFrontEnd& front,
                    DetectionSettings& detection) noexcept
{
    front = lane.front;
    detection = lane.detection;
    if (e.bytes[0] != 0) {
        TriggerFrontEnd cleared{};
        cleared.sampleRate = front.sampleRate;
        cleared.detectPhaseFlip = front.detectPhaseFlip;
        cleared.levelMatch = front.levelMatch;
        cleared.simpleAlign = front.simpleAlign;
        cleared.articulation = std::max<std::int32_t>(e.bytes[0], 1);
        front = cleared;
    } else if (e.secondFlag != 0) {
        if (e.bytes[1] != 0) {
            if (e.groupC[0] >= 0.0f)
                front.levelLo = e.groupC[0];
            if (e.groupC[1] >= 0.0f)
                front.levelHi = e.groupC[1];
        }
        detection.detectOverrides = {-1.0f, -1.0f, -1.0f};
    }
}

}  // namespace

dsp::LaneFilterSettings laneFilterSettings(const LaneEffectsSettings& fx) noexcept
{
    dsp::LaneFilterSettings s;
    s.gate = {fx.gateOn, fx.gateThresholdDb, fx.gateAttackMs, fx.gateHoldMs, fx.gateReleaseMs};
    s.postEq.on = fx.eqOn;
    s.postEq.bands = fx.postBands;
    s.postShaper = {fx.shaperOn, fx.shaperAttack, fx.shaperSustain};
    s.pan = fx.pan;
    s.level = fx.levelDb;
    s.preEq.on = fx.preEqOn;
    s.preEq.bands = fx.preBands;
    s.preShaper = {fx.preShaperOn, fx.preShaperAttack, fx.preShaperSustain};
    return s;
}

void configureFromEffects(dsp::LaneFilterChain& chain, EffectsMemo& memo, const LaneEffectsSettings& effects) noexcept
{
    // Equal as bytes and as values: a value that is not a number compares
    // unequal, and the chain is configured again as it always was.
    if (memo.valid != 0 && std::memcmp(&memo.effects, &effects, sizeof effects) == 0 && memo.effects == effects)
        return;
    chain.configure(laneFilterSettings(effects));
    std::memcpy(static_cast<void*>(&memo.effects), &effects, sizeof effects);
    memo.valid = 1;
}

}  // namespace kv6::render

namespace kv6 {

using namespace kv6::render;

void LaneEngine::RenderState::applySettings(const TriggerFrontEnd& front, const DetectionSettings& detection) noexcept
{
    // 1. A change of the detection part is announced.
    if (storedValid == 0 || !(front == storedFront) || !(detection == storedDetection))
        settingsChanges.fetch_add(1, std::memory_order_release);

    // 2. Simple alignment: the kit analysis records and the candidates.
    if (storedValid == 0 || front.simpleAlign != storedFront.simpleAlign) {
        simpleAlignMirror = {front.simpleAlign, front.simpleAlign};
        ++alignChanges;
        candidates.fill(CandidateRecord{});
        candidateCounters = {};
    }

    // 3-4. Stored; the blend gain.
    storedFront = front;
    storedDetection = detection;
    storedValid = 1;
    blendGain = clamp01(detection.blendGain);

    // 5. Channel gains, 5 ms ramps; a NaN or negative gain ramps to 0.
    const float rate = usableDetectorRate(templateSettings.sampleRate);
    const std::int32_t r = std::max(1, static_cast<std::int32_t>(0.005f * rate));
    for (ChannelGainSlot& slot : channelSlots) {
        if (slot.enabled == 0 || slot.kind < 0 || slot.kind >= 13)
            continue;
        float g = detection.channelGains[static_cast<std::size_t>(slot.kind)];
        if (!std::isfinite(g) || g < 0.0f)
            g = 0.0f;
        if (g != slot.target) {
            slot.target = g;
            slot.steps = r;
            slot.step = (g - slot.current) / static_cast<float>(r);
        }
    }

    // 6. The six watched values.
    const SixValues six{detection.tracking, detection.headValid, detection.unitValue, detection.kitLayerGains[0],
                        detection.channelGains[0], detection.kitLayerGainsAbsent};
    if (!sameSix(six, sixValues)) {
        sixValues = six;
        workingSix = six;
        sixChanges.fetch_add(1, std::memory_order_release);
    }

    // 7. Detector overrides (-1 keeps; NaN counts as not given).
    const float f = detection.detectOverrides[0];
    const float t = detection.detectOverrides[1];
    const float e = detection.detectOverrides[2];
    const bool given = f >= 0.0f || t >= 0.0f || e >= 0.0f;
    if (detector.config.kind == 1) {
        // An override set back to -1 gives the detector its own value again.
        detector.workingThreshold = f >= 0.0f ? f : detector.config.threshold;
        detector.floorGiven = f >= 0.0f ? 1 : 0;
        const float retrigger = t > 0.0f ? t : -1.0f;
        if (retrigger != detector.storedRetriggerMs) {
            detector.storedRetriggerMs = retrigger;
            const auto& row = detectorPresetRow(detector.config.preset);
            detector.preset.retriggerLength =
                msToSamples(std::max(retrigger, row[8]), usableDetectorRate(detector.config.rate));
        }
        detector.levelMatch = front.levelMatch;
    } else if (detector.config.kind == 0 && given) {
        ClassicDetector& k = detector.classic;
        const LaneConfig& lc = templateSettings.settings;
        const float floor = f >= 0.0f ? f : lc.thresholds[0];
        const float retrigger = t >= 0.0f ? t : lc.thresholds[1];
        const float detail = e >= 0.0f ? e : lc.thresholds[2];
        if (floor == k.storedFloor && retrigger == k.storedRetriggerMs && detail == k.storedDetail)
            return;
        k.storedFloor = floor;
        k.storedRetriggerMs = retrigger;
        k.workingFloor = floor;
        const float laneRate = usableDetectorRate(lc.sampleRate);
        const double decimated = laneRate / detectorDecimation(laneRate, lc.byteB != 0);
        const double held = std::max(20.0, std::isfinite(retrigger) ? static_cast<double>(retrigger) : 20.0);
        const auto length = static_cast<std::int32_t>(std::min(held * decimated / 1000.0, 2147483647.0));
        k.retriggerLength = {length, length};
        if (k.followerMode == 0) {
            k.storedDetail = detail;
            k.workingDetail = detail;
        }
    }
}

namespace detect {

bool laneSettingsSettled(const LaneEngine& lane) noexcept
{
    if (lane.settingsTouched != 0 || lane.settingsDirty != 0 || lane.settingsModeBits == 0xff)
        return false;
    // The reverb's switch and pre-delay follow the chain's bypass only here.
    // A stack slot's new mode touches the lane (bindStackedVoices).
    return lane.laneReverb.retarget == 0 && lane.appliedReverbRequest == lane.laneReverb.requested;
}

void applyLaneSettings(LaneEngine& lane) noexcept
{
    ++lane.settingsApplies;
    const bool touched = lane.settingsTouched != 0;
    // 1. Take the new settings over: the head always (the stage driver writes
    // the choke value into it beside the published build), the layer slots,
    // nearly all of the record's bytes, only when their build moved.
    if (lane.settingsDirty != 0 || lane.settingsModeBits == 0xff) {
        const LaneSerials incoming{0, lane.incomingSerials.layers};
        takeLaneRecord(lane.appliedSettings, lane.appliedSerials, lane.incomingSettings, incoming);
        lane.settingsDirty = 0;
        lane.settingsModeBits = 0;
    }
    const LaneSettingsRecord& s = lane.appliedSettings;
    const VoiceSettings& v = s.voice;

    // 2. Render state and synth voice.
    lane.render.applySettings(s.front, s.detection);
    lane.synth.prepare(v.synth);

    // 3. Morph stage: switch, colour, explicit blend.
    const std::uint8_t morphOn = v.morphOn != 0 ? 1 : 0;
    if (morphOn != lane.lastMorphOn) {
        lane.lastMorphOn = morphOn;
        lane.synthMorph.available = morphOn;
        LaneGate::update(lane.synthMorph);
    }
    const float hue = clamp01(v.morphHue);
    const float amount = clamp01(v.morphAmount);
    if (lane.morphTone.on != morphOn || lane.morphTone.hue != hue || lane.morphTone.amount != amount)
        lane.morphTone.applySettings(morphOn, hue, amount);
    lane.synthMorph.setExplicitAmount(amount);

    // 4. Reverb stage.
    lane.laneReverb.available = v.reverbOn != 0 ? 1 : 0;
    LaneGate::update(lane.laneReverb);
    lane.laneReverb.setMix(v.reverbMix);

    // 5. Pre-delay: cross-faded; a fourth change during a fade waits.
    lane.laneReverb.setPreDelayMs(v.reverbPreDelayMs);

    // 6. Stealth.
    const double rate = usableDetectorRate(lane.header.config.sampleRate);
    const bool stealthOn = v.stealthOn != 0;
    lane.stealthLevel = std::max(0.0f, finiteOrZero(v.stealthLevel));
    const float fadeMs = std::max(0.0f, finiteOrZero(v.stealthFadeMs));
    lane.stealthFadeSamples = static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(roundedSamples(fadeMs, rate), 0x7fffffff)));
    lane.gateStageB.stealth = {lane.stealthLevel, fadeMs};
    if (lane.stealthWasOn != 0 && !stealthOn)
        lane.stealth = StealthState{};
    lane.stealthWasOn = stealthOn ? 1 : 0;

    // 7. Input filter chain.
    render::configureFromEffects(lane.inputChain, lane.inputChainMemo, s.effects);

    // 8. Total delay.
    lane.render.totalDelay = lane.baseDelay + (stealthOn ? lane.stealthFadeSamples : 0);

    // 9. Synth offset: an early synth needs look-ahead.
    const std::int64_t j = std::isfinite(v.synth.offsetMs) ? roundedSamples(v.synth.offsetMs, rate) : 0;
    const std::int64_t lookAhead = j < 0 && !stealthOn && lane.kindFlag == 0 ? -j : 0;
    lane.synthOffsetSamples = j;
    lane.synthLookAhead = lookAhead;
    lane.render.lookAhead = lookAhead;

    // 10. Layer gains, the slots' windows and the stack picks. They follow
    // the layer slots alone, besides a ramp jump and the slots' modes (a new
    // mode touches the lane): with the same build and neither, they would
    // write what they hold, and their 64 entries stay unread.
    const bool layersHeld = !touched && lane.rampJump == 0 && lane.appliedSerials.layers != 0 &&
                            lane.appliedSerials.layers == lane.layerStepsSerial;
    if (!layersHeld) {
        for (int i = 0; i < kLaneLayers; ++i) {
            RampRecord& ramp = lane.layerRamps[static_cast<std::size_t>(i)];
            float g = s.layers.slotLevels[static_cast<std::size_t>(i)];
            if (!std::isfinite(g))
                g = 0.0f;
            if (lane.rampJump != 0) {
                ramp.value = ramp.target = g;
                ramp.count = 0;
                ramp.step = 0.0f;
            } else {
                retarget(ramp, g);
            }
        }

        // The stacked engines' slots take their velocity windows and groups from the layer settings,
        // and so do the stack layers' picks of the block's external triggers, in their slot's mode.
        render::applyHandoverSlots(lane.handover, s.layers);
        for (std::size_t i = 0; i < lane.chain.stackSelect.size(); ++i)
            lane.chain.stackSelect[i] = render::StackLayerSelect{s.layers.slotVelLo[i], s.layers.slotVelHi[i],
                                                                 s.layers.slotGroups[i], lane.handover.slots[i].mode};
        lane.layerStepsSerial = lane.appliedSerials.layers;
    }

    // 11. Entry render states with a bound instrument.
    for (int i = 0; i < kLaneLayers; ++i) {
        LaneEngine::RenderState* extra = lane.layerStates[static_cast<std::size_t>(i)];
        if (extra == nullptr || extra->loaded == 0)
            continue;
        TriggerFrontEnd front;
        DetectionSettings detection;
        layerDetection(s, s.layers.slots[static_cast<std::size_t>(i)], front, detection);
        extra->applySettings(front, detection);
    }

    // 12. Jumps are one-shot.
    lane.rampJump = 0;
    lane.settingsTouched = 0;
    lane.appliedReverbRequest = lane.laneReverb.requested;
}

}  // namespace detect

}  // namespace kv6
