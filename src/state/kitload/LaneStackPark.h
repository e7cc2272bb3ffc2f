#pragma once
// A lane's stack as it leaves and returns with its input-mode family: the
// outgoing stack is captured into a LaneStackState and its instruments wait,
// decoded, in the warm slots (prepare::LaneSampleHolders); the incoming one
// takes matching warm instruments back without loading. Whatever is still
// missing is decoded on the kit-load pool and installed when it arrives, so the
// message thread never decodes a kit.
#include "state/kitload/LaneSampleHolders.h"
#include "audio/voices/LaneInstruments.h"
#include "runtime/DiagLog.h"
#include "state/kitload/LaneStacks.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::state::kit {

inline constexpr int kStackLanes = 6;

// Which toggle bit an entry's render state had for a kit (remembered per lane).
struct StackToggleBit {
    std::uint8_t lane = 0;
    std::uint8_t entry = 0;
    std::uint32_t identity = 0;
    std::uint8_t bit = 0;
};

// One parked or saved stack of one lane.
struct LaneStackState {
    struct Toggle {
        std::uint8_t entry = 0;
        std::uint32_t identity = 0;
        std::uint8_t bit = 0;
    };
    std::uint8_t present = 0;  // 1: holds a captured stack
    LaneStack entries{};
    std::vector<Toggle> toggleBits;

    // Message thread; allocates.
    void reset() { *this = LaneStackState{}; }
};

// The warm store's bookkeeping a family switch moves on: slot 6 is the single
// slot, 0..5 the Kit strip's lanes.
struct WarmStoreMarks {
    std::uint8_t armed = 0;
    std::uint32_t generation = 0;
    std::array<std::array<std::uint8_t, voices::kStackEntries>, 7> queued{};
};

// A kit decoded for a stack entry: the instrument, or the error text.
struct StackKitLoad {
    std::unique_ptr<Instrument> instrument;
    std::string error;
    std::int32_t failureSource = 0;  // which reader failed (0: none or unknown)
    std::int32_t failureCode = 0;
};

// The live stacks and their parked families, with what they need of the
// processor. Every hook may be left empty (see each).
class LaneStackRoom {
public:
    // Message thread.
    LaneStackRoom(voices::InstallSite& site, prepare::LaneSampleHolders& warm);
    // Kits still loading are dropped: their results never land. Message thread.
    ~LaneStackRoom();
    LaneStackRoom(const LaneStackRoom&) = delete;
    LaneStackRoom& operator=(const LaneStackRoom&) = delete;

    voices::InstallSite& site;
    prepare::LaneSampleHolders& warm;  // the warm slots: stacks[0..5] Kit strip, singleKitStack
    std::array<LaneStack, kStackLanes> stacks{};
    std::vector<StackToggleBit> toggleBits;  // the processor's stackToggleBits
    std::uint8_t toggleBitsChanged = 0;
    std::array<LaneStackState, kStackLanes> kitParked;  // the Kit strip's stacks while a single-lane mode plays
    LaneStackState singleParked;                       // the single slot's stack while Kit plays
    WarmStoreMarks warmMarks;

    // Decodes a kit; runs on the kit-load pool. Empty: the audio file cache at sessionRate.
    std::function<StackKitLoad(const std::string& path)> loadKit;
    std::function<double()> sessionRate;  // empty: 44,100 Hz
    // Runs a job on the kit-load pool. Empty: runs it at once on the caller's thread.
    std::function<void(std::function<void()>)> post;
    // Brings a job back to the message thread. Empty: juce::MessageManager::callAsync.
    std::function<void(std::function<void()>)> deliver;
    // Diagnostic events. Empty: the log.
    std::function<void(std::uint16_t, const diag::EventValues&, const std::string&)> log;
    // A host parameter mirror (stack levels). Empty: none.
    std::function<void(const std::string& id, float value)> setParameter;
    // Brings toggleBits up to date with the loaded kits. Empty: nothing.
    std::function<void()> syncToggleBits;
    // Called after a lane's missing kits arrived and the lane was republished.
    std::function<void(int lane)> stackLoaded;

    // 1 while kits of the lane's last sync are on their way. Message thread.
    int loadsInFlight(int lane) const noexcept;

    // Message thread; allocates.
    void emit(std::uint16_t code, const diag::EventValues& values, const std::string& text) const;
    // publishLaneStack for the lane; outside 0..5 nothing. Message thread, wait-free.
    void publish(int lane);

    // Book-keeping of the asynchronous loads (message thread).
    std::array<std::uint32_t, kStackLanes> syncGeneration{};
    std::array<int, kStackLanes> inFlight{};
    std::shared_ptr<LaneStackRoom*> anchor;
};

// The context of a park/restore run: instruments parked and restored.
struct StackParkCounts {
    std::int32_t parked = 0;
    std::int32_t restored = 0;
};

// The part of a path after the last '/' or '\', or the whole path.
// Any thread, allocates.
std::string kitFileName(const std::string& path);

// The path an instrument was decoded from (its kit source, else its name).
// Any thread, wait-free.
const std::string& instrumentSourcePath(const Instrument& instrument) noexcept;

// out: the lane's 64 live entries and its toggle bits, present 1. Lane outside
// 0..5: out is reset and stays not present. Message thread; allocates.
void captureLaneStackState(LaneStackState& out, const LaneStackRoom& room, int lane);

// Captures the lane's stack into out, moves its instruments into the warm
// slots (Kit strip's of the lane when kitStore, else the single slot's; a warm
// instrument already there is retired first) and clears the live entries.
// Lane outside 0..5: nothing. Message thread; locks, allocates.
void parkLaneStack(LaneStackState& out, LaneStackRoom& room, int lane, bool kitStore, StackParkCounts& counts);

// Sets the lane's entries from state (64 defaults when it is not present),
// installs warm instruments whose path matches their entry (others are
// retired), then syncLaneStack. Lane outside 0..5: nothing.
// Message thread; locks, allocates.
void restoreLaneStack(LaneStackRoom& room, int lane, const LaneStackState& state, bool kitStore,
                      StackParkCounts& counts);

// Makes the lane's cells follow its entries: empty entries lose their
// instrument, matching ones keep it; entries whose kit is not installed are
// decoded on the kit-load pool and installed when they arrive. An entry whose
// kit fails is removed (the entries after it close up, their instruments with
// them); a classification entry is reset in place. Each failure logs 0x0146. A
// newer sync of the lane makes an older one's results stale. Lane outside
// 0..5: nothing. Message thread; locks, allocates.
void syncLaneStack(LaneStackRoom& room, int lane);

// Exchanges the live stack family when the input mode passes between Kit and
// the single-lane modes; lane is the single slot's lane (above 5: no park or
// restore, the lanes are only republished). Logs 0x0135.
// Message thread; locks, allocates.
void swapLaneStacks(LaneStackRoom& room, bool wasKit, bool toKit, int lane);

}  // namespace kv6::state::kit
