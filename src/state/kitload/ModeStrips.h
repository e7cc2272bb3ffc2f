#pragma once
// The two mode strips: Kit mode plays six lanes with a kit each, Live and Drum
// mode one input lane. The family not in use is parked outside the lanes (its
// kits in strip slots, its stacks in the stack room, its lane settings in mode
// entries and articulation strips), still loaded, so a switch of family
// exchanges them without decoding anything.
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ModeEntries.h"
#include "state/kitload/WarmStackStore.h"
#include "state/kitload/ZemLoads.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kv6::state::kit {

// The lane settings a family switch parks and brings back (the processor's).
struct ModeStripRecords {
    std::array<LaneModeEntry, 6> kitEntries;
    LaneModeEntry singleEntry;
    std::uint8_t entriesValid = 0;  // the saved state carries the entries with it
    std::array<ArticulationStrip, 6> kitArticulation;
    std::array<ArticulationStrip, 6> singleArticulation;  // Live and Drum mode
    std::uint32_t swapCount = 0;
};

// What a switch needs of the processor besides the road, the stacks and the
// slots. Every function may be left empty: the step is then skipped.
struct ModeStripHooks {
    std::int32_t* inputLane = nullptr;     // required
    bool* inputLaneChosen = nullptr;       // required
    // "input.mode" now: missing or at least 1.5 is Kit. Empty: Kit.
    std::function<bool()> kitModeNow;
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    reverb::ReverbSlots* reverb = nullptr;
    std::function<std::string(int, const std::string&)> loadMorphBank;
    std::function<void(int)> refreshLayerGains;
    // After the stacks of both families were exchanged, for every lane.
    std::function<void(int)> stacksExchanged;
    std::function<void(int)> syncLaneArticulation;
    std::function<void(int)> syncLaneParameters;
    std::function<void()> applyTomSplits;
    std::function<void()> applyInputMode;
    std::function<void(int from, int to)> moveInputLane;
    // The processor's parameter-mirror change marker goes back to -1.
    std::function<void()> resetParameterMirror;
    // Clears the toms fit flag and sets its reason code (2 here).
    std::function<void(int reason)> resetTomsFit;
    // Starts a parked-slot load (mode 2: the Kit-strip slot of the lane, else the single slot).
    std::function<void(int mode, int lane, const std::string& path)> loadIntoStore;
    // Look-ahead: whether the map session is active, the rate and short-window flag
    // it is computed from, and carrying out a new length (mark changed, service,
    // rebuild). The reported latency goes through setReportedLatency.
    std::function<bool()> sessionActive;
    std::function<std::pair<double, bool>()> lookAheadBasis;
    std::function<void(std::int64_t samples)> applyLookAhead;
    std::function<std::int64_t()> extraLatency;
    std::function<bool()> zeroLatency;
    std::function<void(int samples, int reason)> setReportedLatency;
    // The warm store's view of the processor.
    WarmStoreHooks warm;
    // Diagnostic events and whole log lines. Empty: the log.
    std::function<void(std::uint16_t, const diag::EventValues&, const std::string&)> log;
    std::function<void(const std::string&)> appendLine;
};

// Everything one switch works on.
struct ModeStripRoom {
    KitLoadRoad& road;
    voices::InstallSite& site;
    LaneStackRoom& stacks;
    std::array<StripSlot, 6>& kitSlots;  // the Kit strip
    StripSlot& singleSlot;               // the input lane's kit while Kit mode plays
    ModeStripRecords& records;
    ModeStripHooks hooks;
};

// Look-ahead in samples: the rate truncated, times 88 (short window) or 3528, over
// 44,100. Any thread, wait-free.
std::int64_t modeLookAhead(double rate, bool shortWindow) noexcept;

// With the reload armed, starts a load into every parked slot whose pending path
// names a kit it does not hold and is not loading: the single slot in Kit mode,
// the six Kit-strip slots otherwise. Message thread; allocates.
void reloadPendingKits(ModeStripRoom& m, bool kitModeActive);

// Arms the reload; when the family changes (Kit against Live/Drum), exchanges
// the lanes' kits, stacks and settings with the parked strip, re-prepares the
// look-ahead, reloads and warms the parked strip and reloads lanes whose
// instrument is an unsaved kit they no longer name. Logs 0x0134, 0x0130 and the
// strip line 0x0131. Message thread; locks, allocates.
void swapModeStrips(ModeStripRoom& m, int oldMode, int newMode);

// The strip line: "D 0x0131", the pending single lane, the input lane, whether
// each Kit-strip slot and the single slot holds a kit, then " | " and their kit
// names (file name without extension, at most 14 characters) joined by ",".
// Message thread; allocates.
std::string describeStripState(const ModeStripRoom& m);

}  // namespace kv6::state::kit
