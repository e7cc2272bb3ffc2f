#pragma once
// The parameter slot cache: every per-lane and global setting the engine uses
// has a fixed slot that holds the table row of its parameter. With the raw
// value pointers (one per row) a read is two indexed loads and no text.
#include "audio/params/ParamTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv6::params {

inline constexpr int kLaneSlotCount = 206;
inline constexpr int kGlobalSlotCount = 40;
inline constexpr int kSlotCount = kLaneCount * kLaneSlotCount + kGlobalSlotCount;  // 1,276

// Lane slots with a meaning of their own in code.
namespace laneslot {
inline constexpr int blend = 0, pitch = 1, speed = 2, pitchlock = 3, tracking = 4;
inline constexpr int gateThresh = 5, gateAttack = 6, gateHold = 7, gateRelease = 8, gateOn = 9;
inline constexpr int eqLow = 10, eqMid = 11, eqFreq = 12, eqHigh = 13, eqOn = 14;
inline constexpr int shaperAttack = 15, shaperSustain = 16, shaperOn = 17;
inline constexpr int verbSize = 18, verbPredelay = 19, verbMix = 20, verbOn = 21;
inline constexpr int synthLevel = 22, synthMorph = 23, synthOn = 24;
inline constexpr int pan = 25, level = 26, mute = 27, solo = 28, hand = 29, rr = 30, stealth = 31, midiVeloff = 32, artSel = 33;
// stack field f (0 level, 1 lo, 2 hi) of stack n (0, 1)
constexpr int stack(int field, int n) { return 34 + field * 2 + n; }
// layer field f (0 level, 1 mute, 2 solo, 3 trim, 4 vcurve) of layer n (0..5)
constexpr int layer(int field, int n) { return 40 + field * 6 + n; }
inline constexpr int curvelink = 70, dynLo = 71, dynHi = 72, dynInputLo = 73, dynInputHi = 74;
inline constexpr int envOn = 75, envAttack = 76, envHold = 77, envRelease = 78;
inline constexpr int detFloor = 79, detDetail = 80, detRetrigger = 81, detGauge = 82;
inline constexpr int alignMode = 83, kitThreshold = 84, kitDetail = 85;
inline constexpr int preEqOn = 86, preShaperOn = 87, preShaperAttack = 88, preShaperSustain = 89;
// band field f (0 on, 1 type, 2 freq, 3 gain, 4 q) of band b (0..7)
constexpr int preBand(int b, int field) { return 90 + b * 5 + field; }
constexpr int postBand(int b, int field) { return 130 + b * 5 + field; }
inline constexpr int phase = 170;
inline constexpr int synthFirst = 171;  // "synth.wave" ... "synth.noisewidth", 35 slots
// Offsets from synthFirst, in slot order.
enum class Synth : int {
    wave, freq, drop, decay, noise, noisef, cutoff, reso, drive, sweep, morphon, morphhue, morphvariation,
    pitchenv, pitchtime, click, clicktone, noisemode, noisedecay, attack, vellevel, velcutoff, velpitch,
    veldecay, humanize, polarity, offset, duck, solo, fmode, osc2, osc2ratio, velmin, velmax, noisewidth
};
constexpr int synth(Synth k) { return synthFirst + static_cast<int>(k); }
}  // namespace laneslot

namespace globalslot {
inline constexpr int masterLevel = 0, inputMode = 1, original = 2, midiTrigger = 3, midiChannel = 4;
inline constexpr int hatArtAuto = 5, tomsArtAuto = 6, tomsArtFit = 7;
inline constexpr int hatSplit1 = 8, hatSplit2 = 9, tomsSplit1 = 10, tomsSplit2 = 11, tomsSplit3 = 12;
inline constexpr int hatCcOn = 13;
constexpr int pmix(int ch) { return 14 + ch; }  // ch 0..15
inline constexpr int handTiming = 30, stealthLevel = 31, stealthFade = 32, resamplerQuality = 33;
inline constexpr int autoHhThreshold = 34, autoHhChoke = 35;
inline constexpr int duckMode = 36, duckGroup = 37, duckLevel = 38, bleedMode = 39;
}  // namespace globalslot

// The id of a lane parameter: lane word, a point and the suffix. A lane
// outside 0..5 (taken as unsigned) gives the suffix alone, so globals pass through.
std::string laneParamId(int lane, std::string_view suffix);

// The suffix of each lane slot, and the id of each global slot, in slot order.
std::span<const std::string, kLaneSlotCount> laneSlotSuffixes();
std::span<const std::string, kGlobalSlotCount> globalSlotIds();

struct ParamSlotCache {
    std::array<std::array<std::int32_t, kLaneSlotCount>, kLaneCount> lanes{};
    std::array<std::int32_t, kGlobalSlotCount> globals{};
    bool complete = false;

    void clear();  // every slot -1, complete false
};

// Row lookup used to fill a cache; the table by default, replaceable in tests.
using RowLookup = int (*)(std::string_view id);

// Fills the cache by its fixed slot layout. The post-EQ slots of the missing
// rows (band 1, 2, 3 gain and band 2 freq) take the rows of the classic
// three-band controls, so moving those moves the post bands.
void buildSlotCache(ParamSlotCache& cache, RowLookup lookup = &findRow);

// The raw value pointers, one per table row; null where the host has no such parameter.
using RawValues = std::array<const std::atomic<float>*, kParamCount>;

// The value of a row: the float behind its pointer, else the row's default. A
// row of -1 (a slot the table lost) reads as 0 instead of reaching outside.
inline float readRow(const RawValues& raw, int row) noexcept
{
    if (row < 0 || row >= kParamCount)
        return 0.0f;
    const std::atomic<float>* p = raw[static_cast<std::size_t>(row)];
    return p != nullptr ? p->load(std::memory_order_relaxed) : rowDefault(row);
}

}  // namespace kv6::params
