#pragma once
// One lane's settings as one plain record: copied by value between the message
// thread, the snapshot and the lane engines, never holding a pointer.
#include "analysis/dsp/Equalizer.h"
#include "analysis/map/lane/LaneDetectionSettings.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kv6::render {

// The hat and tom lanes' trigger settings (TriggerSettings) and group 1 of
// the lane record (TriggerFrontEnd) are the map session's detection settings
// record, defined with it.
inline constexpr int kTriggerSettingsWords = 14;
static_assert(sizeof(TriggerSettings) == kTriggerSettingsWords * 4, "the signature reads 14 words");

// Group 2: the rest of the detection part.
struct DetectionSettings {
    float blendGain = 1.0f;
    float tracking = 1.0f;
    std::uint8_t headValid = 1;
    float unitValue = 1.0f;
    std::array<float, 13> kitLayerGains{1.0f};
    std::uint8_t kitLayerGainsAbsent = 1;
    double pitchRatio = 1.0;
    std::uint8_t midiTrigger = 0;
    std::array<float, 13> channelGains{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::array<float, 3> detectOverrides{-1.0f, -1.0f, -1.0f};  // floor, retrigger ms, detail
    std::uint8_t phaseFlip = 0;
    std::array<float, 3> envelope{-1.0f, -1.0f, -1.0f};  // attack, hold, release ms
    std::array<float, 6> layerCurves{1, 1, 1, 1, 1, 1};
    std::array<float, 6> layerAttack{-1, -1, -1, -1, -1, -1};
    std::array<float, 6> layerHold{-1, -1, -1, -1, -1, -1};
    std::array<float, 6> layerRelease{-1, -1, -1, -1, -1, -1};
    std::uint8_t envelopeValid = 0;
    std::int32_t reservedWord = 0;
    double speedRatio = 0.0;
    std::uint8_t resamplerQuality = 0;
    float kitThresholdGain = 0.0f;
    float kitDetailFactor = 0.0f;

    bool operator==(const DetectionSettings&) const = default;
};

// The synth block; compared byte for byte by the voice's cache, so every byte
// is a named member.
struct SynthSettings {
    std::uint8_t wave = 2;
    std::array<std::uint8_t, 3> pad0{};
    float freq = 174, drop = 20, decay = 180, noise = 34, noiseFilterHz = 3500, cutoff = 3800;
    float resonance = 15, driveDb = 1.5f, sweep = 25;
    float velToLevel = 1.0f, velToCutoff = 0, level = 0.62f;
    float pitchEnvSemitones = 0, pitchEnvMs = 60, click = 0, clickTone = 0;
    std::uint8_t noiseMode = 2;
    std::array<std::uint8_t, 3> pad1{};
    float noiseDecayMs = 0, attackMs = 1.0f, velToPitch = 0, velToDecay = 0, humanize = 0;
    std::uint8_t polarity = 0;
    std::array<std::uint8_t, 3> pad2{};
    float duckMs = 0, offsetMs = 0;
    std::uint8_t solo = 0, filterMode = 0;
    std::array<std::uint8_t, 2> pad3{};
    float osc2 = 0;
    std::uint8_t osc2Ratio = 0;
    std::array<std::uint8_t, 3> pad4{};
    float velMin = 0, velMax = 100, noiseWidth = 100;

    bool operator==(const SynthSettings&) const = default;
};
static_assert(sizeof(SynthSettings) == 4 + 16 * 4 + 4 + 5 * 4 + 4 + 2 * 4 + 4 + 4 + 4 + 3 * 4, "no hidden padding");

// Group 3: synth and send effects.
struct VoiceSettings {
    SynthSettings synth{};
    std::uint8_t synthOn = 0;
    std::uint8_t morphOn = 0;
    float morphHue = 0.35f;
    float morphAmount = 0.42f;
    std::uint8_t reverbOn = 0;
    float reverbMix = 0;
    float reverbPreDelayMs = 0;
    std::uint8_t stealthOn = 0;
    float stealthLevel = 0.030517f;
    float stealthFadeMs = 34.0136f;

    bool operator==(const VoiceSettings&) const = default;
};

// The equalizer's band record is the filter chain's own.
using EqBand = kv6::dsp::EqBand;
using kv6::dsp::defaultEqBands;

// Group 4: the lane's input filter chain and output.
struct LaneEffectsSettings {
    std::uint8_t gateOn = 0;
    float gateThresholdDb = -40, gateAttackMs = 0.3f, gateHoldMs = 80, gateReleaseMs = 140;
    std::uint8_t eqOn = 0;
    std::array<EqBand, 8> postBands = defaultEqBands();
    std::uint8_t shaperOn = 0;
    float shaperAttack = 0, shaperSustain = 0;
    float pan = 0;
    float levelDb = 0;
    std::uint8_t preEqOn = 0;
    std::array<EqBand, 8> preBands = defaultEqBands();
    std::uint8_t preShaperOn = 0;
    float preShaperAttack = 0, preShaperSustain = 0;

    bool operator==(const LaneEffectsSettings&) const = default;
};

// The effects record a filter chain was last configured from, kept as bytes.
struct EffectsMemo {
    LaneEffectsSettings effects{};
    std::uint8_t valid = 0;  // cleared whenever the chain is prepared
};

// A layer override record as the lane settings carry it.
struct LayerSlotEntry {
    std::uint8_t enabled = 0;
    std::uint8_t secondFlag = 0;
    std::array<std::uint8_t, 2> bytes{};
    std::array<float, 13> gains{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::array<float, 6> groupA{1, 1, 1, 1, 1, 1};
    std::array<float, 6> groupB{1, 1, 1, 1, 1, 1};
    std::array<float, 6> groupC{-1, -1, -1, -1, -1, -1};
    std::array<float, 6> groupD{-1, -1, -1, -1, -1, -1};
    std::array<float, 6> groupE{-1, -1, -1, -1, -1, -1};
    std::array<float, 4> tail{0, 1, 0, 1};
    std::uint8_t pitchSwitch = 0;
    double pitchRatio = 1.0;
    double speedRatio = 1.0;

    bool operator==(const LayerSlotEntry&) const = default;
};

inline constexpr int kLayerSlots = 64;

// Group 5: the 64 layer slots.
struct LayerSlotSettings {
    std::array<float, kLayerSlots> slotLevels{};
    std::array<std::uint8_t, kLayerSlots> slotVelLo{};
    std::array<std::uint8_t, kLayerSlots> slotVelHi{};
    std::array<std::uint8_t, kLayerSlots> slotGroups{};
    std::array<LayerSlotEntry, kLayerSlots> slots{};

    LayerSlotSettings()
    {
        slotLevels.fill(1.0f);
        slotVelHi.fill(127);
    }
    bool operator==(const LayerSlotSettings&) const = default;
};

struct LaneSettingsRecord {
    TriggerFrontEnd front;        // group 1
    DetectionSettings detection;  // group 2 (with group 1: the detection part)
    VoiceSettings voice;          // group 3
    LaneEffectsSettings effects;  // group 4
    LayerSlotSettings layers;     // group 5

    bool operator==(const LaneSettingsRecord&) const = default;
};

// The record of a layer slot as the kit loading keeps it (the snapshot's input).
struct LayerSlotRecord {
    std::uint8_t enabled = 0;     // bit 0
    std::uint8_t secondFlag = 0;  // bit 0
    std::array<std::uint8_t, 2> unread0{};
    std::array<float, 6> groupA{1, 1, 1, 1, 1, 1};
    std::array<float, 6> groupB{1, 1, 1, 1, 1, 1};
    std::array<float, 6> groupC{-1, -1, -1, -1, -1, -1};
    std::array<float, 6> groupD{-1, -1, -1, -1, -1, -1};
    std::array<float, 6> groupE{-1, -1, -1, -1, -1, -1};
    std::array<float, 13> gains{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::array<float, 4> tail{0, 1, 0, 1};
    std::uint8_t pitchSwitch = 0;        // bit 0
    std::uint8_t speedFollowsPitch = 0;  // bit 0
    std::array<std::uint8_t, 2> unread1{};
    float pitchSemitones = 0;
    float speedSemitones = 0;
    std::array<std::uint8_t, 2> lastBytes{};
    std::array<std::uint8_t, 2> unread2{};
};
static_assert(sizeof(LayerSlotRecord) == 52 * 4, "52 words");

}  // namespace kv6::render

namespace kv6::render {

// Every field to its reset value.
inline void resetLaneSettings(LaneSettingsRecord& r) { r = LaneSettingsRecord{}; }

// Which build of a lane record's two parts a copy of it holds: the head
// (groups 1 to 4) and the layer slots (group 5), which make up nearly all of
// its bytes and move far less often. The snapshot gives every build of a part
// a serial no other build in the process has; 0 stands for a record no build
// made (the defaults, or one put together by hand), which a copy takes whole.
struct LaneSerials {
    std::uint64_t head = 0;
    std::uint64_t layers = 0;
};

// Brings `to` (holding the builds `toSerials` names) to the bytes of `from`
// (holding `fromSerials`), copying only the parts whose serials differ or are
// 0: the same bytes as copying the whole record, as long as a part's bytes
// never change without a new serial. Returns whether it copied a part. Any
// thread, wait-free.
inline bool takeLaneRecord(LaneSettingsRecord& to, LaneSerials& toSerials, const LaneSettingsRecord& from,
                           const LaneSerials& fromSerials) noexcept
{
    static_assert(std::is_trivially_copyable_v<LaneSettingsRecord>);
    const auto copy = [](auto& a, const auto& b) { std::memcpy(static_cast<void*>(&a), &b, sizeof a); };
    bool copied = false;
    if (fromSerials.head == 0 || fromSerials.head != toSerials.head) {
        copy(to.front, from.front);
        copy(to.detection, from.detection);
        copy(to.voice, from.voice);
        copy(to.effects, from.effects);
        toSerials.head = fromSerials.head;
        copied = true;
    }
    if (fromSerials.layers == 0 || fromSerials.layers != toSerials.layers) {
        copy(to.layers, from.layers);
        toSerials.layers = fromSerials.layers;
        copied = true;
    }
    return copied;
}

}  // namespace kv6::render
