#pragma once
// Room analysis/map/lane: the live lane's detection front as the map shares it with
// the lane stage (the detection settings record, the input chain with its window
// peaks, the live classifier front end). Owner: the audio thread runs the chain and
// the classifier; the settings record is copied and compared on the message thread.
// Includes the analysis' dsp and onset folders, runtime and platform, no other room
// of the map.
//
// A lane's detection settings: the front group of the lane settings record,
// which the map session also stores per lane as the settings its live
// captures and map state 1 were made with. The record is defined once, here,
// so the map session can keep and compare it without seeing the lane engine;
// the lane settings name it TriggerFrontEnd, the map LaneDetectionSettings.
// The comparison that decides when new settings force a re-detection is
// fixed here too.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kv6::render {

// The hat and tom lanes' articulation inputs. Explicit tail bytes keep the
// record free of hidden padding: it is read back as 14 words by the signature.
struct TriggerSettings {
    std::uint8_t positionMode = 0;  // 1 hat, 2 toms, 0 any other lane
    std::uint8_t enabled = 0;
    std::uint8_t missingPitchFallback = 0;
    std::uint8_t honourExclusions = 0;
    float threshold1 = 0, threshold2 = 0, threshold3 = 0;
    std::array<std::uint8_t, 4> positionColumns{};
    std::uint16_t columnMask = 0;
    std::array<std::uint8_t, 15> splitPercents{};
    std::array<std::uint8_t, 16> columnOrder{};
    std::array<std::uint8_t, 3> tail{};

    bool operator==(const TriggerSettings&) const = default;
};
static_assert(sizeof(TriggerSettings) == 56, "the signature reads 14 words");
// The map's comparison takes the first 22 bytes field by field and the 31
// bytes of percents and order after them as one run.
static_assert(offsetof(TriggerSettings, splitPercents) == 22);
static_assert(offsetof(TriggerSettings, columnOrder) == 37);
static_assert(offsetof(TriggerSettings, tail) == 53);

// Group 1 of the lane record: sample choice, trigger settings and two switches.
struct TriggerFrontEnd {
    std::uint8_t handAlternate = 1;
    std::uint8_t alwaysOn = 1;
    std::uint8_t roundRobin = 1;
    float handTimingMs = 670.0f;
    std::int32_t articulation = 1;
    std::uint8_t detectPhaseFlip = 0;
    std::int32_t sampleRate = 44100;
    float curvePower = -1.0f;
    float levelLo = -1.0f;
    float levelHi = -1.0f;
    float inputLo = 0.0f;
    float inputHi = 1.0f;
    TriggerSettings triggerSettings{};
    std::uint8_t levelMatch = 0;
    std::uint8_t simpleAlign = 0;

    bool operator==(const TriggerFrontEnd&) const = default;
};
// The fixed layout: the polarity byte at 12, the trigger settings at 40, the
// two switches at 96 and 97.
static_assert(offsetof(TriggerFrontEnd, handTimingMs) == 4);
static_assert(offsetof(TriggerFrontEnd, articulation) == 8);
static_assert(offsetof(TriggerFrontEnd, detectPhaseFlip) == 12);
static_assert(offsetof(TriggerFrontEnd, sampleRate) == 16);
static_assert(offsetof(TriggerFrontEnd, curvePower) == 20);
static_assert(offsetof(TriggerFrontEnd, triggerSettings) == 40);
static_assert(offsetof(TriggerFrontEnd, levelMatch) == 96);
static_assert(offsetof(TriggerFrontEnd, simpleAlign) == 97);

}  // namespace kv6::render

namespace kv6::map {

using DetectorSettingsBlock = render::TriggerSettings;
using LaneDetectionSettings = render::TriggerFrontEnd;

// How two floats of a settings record compare: by value (NaN never equal, +0
// equals -0), or also equal when their bits are the same, so a NaN that stays
// a NaN is no change.
enum class FloatMatch : std::uint8_t { value, valueOrSameBits };

// Field by field in declaration order, the first difference ending it; floats
// as `floats` says, the 32-bit integers and bytes exactly, the trigger settings
// by sameDetectorBlock. Bytes outside the named fields (padding, the trigger
// settings' tail) never count. Any thread, wait-free.
bool sameLaneDetectionSettings(const LaneDetectionSettings& a, const LaneDetectionSettings& b,
                               FloatMatch floats = FloatMatch::value) noexcept;
// The four mode bytes exactly, the three thresholds as `floats` says, the
// position columns and column mask exactly, then the percents and the column
// order byte for byte. Any thread, wait-free.
bool sameDetectorBlock(const DetectorSettingsBlock& a, const DetectorSettingsBlock& b,
                       FloatMatch floats = FloatMatch::value) noexcept;

}  // namespace kv6::map
