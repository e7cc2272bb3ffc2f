#pragma once
// Turning a saved state block back into a running processor. The whole block is
// read (and its map chunk checked) before anything changes, so a damaged,
// hostile or newer block changes nothing but the processor's last restore
// result, which is logged with its code and message. Kits are decoded on the
// kit-load pool and swapped into their lanes under the callback lock only for
// the exchange, so a project load never stops the audio for a decode.
#include "audio/midi/MidiNoteMap.h"
#include "state/StateBlock.h"
#include "state/kitload/KitStoreSlots.h"
#include "state/restore/RestoreRules.h"
#include "state/save/SaveEncodings.h"

#include "runtime/DiagLog.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace juce {
class AudioProcessor;
}

namespace kv6 {
class SharedServices;
struct EngineCore;
class ProcessorParameters;
namespace host {
class HostAdapters;
}
namespace prepare {
class Preparation;
}
}  // namespace kv6

namespace kv6::state {

// Event codes of the restore.
namespace restoreevent {
inline constexpr std::uint16_t refused = 0x0612;          // code; text: the reader's message
inline constexpr std::uint16_t mapOtherMajor = 0x0610;    // 1, 5
inline constexpr std::uint16_t snapshotMissing = 0x0230;  // lane; kit file name
inline constexpr std::uint16_t snapshotNoSource = 0x0231; // lane; kit file name
inline constexpr std::uint16_t unsavedLoaded = 0x0C06;    // lane, stamp; file name
inline constexpr std::uint16_t kitLoadFailed = 0x0232;    // lane, status high, status low; file name
inline constexpr std::uint16_t dropRepair = 0x0220;       // lane, number of sources
inline constexpr std::uint16_t inactiveDropped = 0x0111;  // lane, same as the mode path; file name
inline constexpr std::uint16_t laneUnloaded = 274;        // lane, keep, Kit mode; file name
inline constexpr std::uint16_t mapApplyFailed = 0x0613;   // code; text: message
inline constexpr std::uint16_t stripsSeeded = 308;        // strips seeded, single lane
inline constexpr std::uint16_t stacksSeeded = 309;        // stacks, articulation records, instruments built, single lane
inline constexpr std::uint16_t storeSlotsCleared = 0x014A;  // Kit slots cleared, single cleared, kept
inline constexpr std::uint16_t curvesNotApplied = 1538;   // 1 standalone or 0 mode-0 curves under ARA, their count
inline constexpr std::uint16_t curveStream = 1541;        // mode, lane, bytes obtained, raw size
inline constexpr std::uint16_t curveSize = 1542;          // mode, lane, raw size, point count, format
inline constexpr std::uint16_t curvesMoved = 784;         // rate, curves moved (786 when prepared)
inline constexpr std::uint16_t curveRateDiffers = 785;    // the set's rate, the session's rate
inline constexpr std::uint16_t curvesMovedPrepared = 786;
}  // namespace restoreevent

// What the processor keeps of its saved state between a restore and a save.
struct RestoreRoom {
    // The live model and its mutex, owned by the processor's state room: taken
    // by the restore while it replaces the model, by the save while it reads
    // it, and by editor edits of the model.
    RestoreRoom(std::mutex& mutex, std::unique_ptr<PluginStateModel>& model) : modelMutex(mutex), current(model) {}
    std::mutex& modelMutex;
    std::unique_ptr<PluginStateModel>& current;
    // The last restore's answer: {1, 0, ""} after a restore that read, else the
    // refusal the editor can show.
    StateReadResult lastRestore;
    std::atomic<bool> restoreSeen{false};
    std::atomic<std::uint64_t> stateGeneration{0};
    std::array<std::uint8_t, kLanes> kitKept{};
    // Per lane: 0 no kit restored, 1 already held, 2 loading or loaded, 3 failed.
    std::array<std::uint8_t, kLanes> laneStatus{};
    std::uint8_t lockBits = 0;
    float referencePitch = 0.0f;
    bool mapRestored = false;
    bool mapSkipped = false;
    // What the last restore's step points and hit features gave.
    StepPointResult stepPoints;
    int hitFeatureRecords = -1;  // -1: none offered or refused
    // The save's curve cache (guarded by modelMutex), which restored curves
    // make stale; null: none.
    CurveListCache* curveCache = nullptr;
    // REAPER's render-ahead in milliseconds (the host probe).
    int renderAheadMs = 200;
    // Hooks for tests; empty members use the log and the audio file cache.
    std::function<void(std::uint16_t, const diag::EventValues&, const std::string&)> log;
    RetiredSourceLookup retiredSource;
    std::function<void(int lane, const ZemLaneRef&)> kitLoaded;  // after a lane's restore load ends
};

// The processor's rooms a restore works on.
struct RestoreRooms {
    juce::AudioProcessor& processor;
    SharedServices& services;
    EngineCore& engine;
    ProcessorParameters& params;
    host::HostAdapters& host;
    prepare::Preparation& preparation;
    RestoreRoom& room;
    // The block render's note map, which the restore publishes; null: not published.
    render::MidiNoteMapExchange* noteMap = nullptr;
    // Runs a step that belongs to the message thread: at once there, else posted to
    // it (run under the callback lock, never after the processor has gone). Empty:
    // at once.
    std::function<void(std::function<void()>)> messageThreadStep;
    // The ARA planner's one-shot notice of a restored map; empty: none.
    std::function<void()> mapRestoredNotice;
};

// Restores a KV6S block: 0 when it was applied, else the refusal code (the
// block reader's 1..6, or the map chunk reader's code when the map chunk is
// damaged), with nothing of the processor changed but its last restore result.
// A null block or a size of 0 or less changes nothing but the restore-seen flag
// and answers 0. The host's calling thread or the message thread, with the
// processor's callback lock and preparation lock held (the processor's restore
// takes them); the kit routing's latency decision goes to the message thread.
// Allocates.
int restoreState(RestoreRooms& rooms, const void* data, int size);

// Reads REAPER's render-ahead setting from iniPath into the room when the host
// is REAPER. Message thread; reads the file system, allocates.
void hostProbe(RestoreRooms& rooms, const std::string& iniPath);

// What the store slot release of one restore shares between its calls.
struct StoreReleaseContext {
    bool kitMode = true;  // the Kit family (1) is active
    int kept = 0;         // slots of the inactive family kept for their wanted kit
};

// Lets a kit store slot go unless it belongs to the inactive family and holds
// the wanted kit (path byte for byte) for the wanted lane; its instrument goes
// to the retire lists. family: 1 the Kit slots, 0 the single slot. True when
// the slot was cleared. Message thread; locks (the retire lists).
bool releaseStoreSlot(StoreReleaseContext& context, ZemStoreSlot& slot, int lane, int family, int wantedLane,
                      const std::string& wantedPath);

// Fills the strips of the inactive input-mode family that the current model
// lacks from the lanes' live values: in Kit mode the single strip only, else
// every lane's Kit strip that is not present. A lane's strip holds its lane
// parameters that differ from their defaults (not the articulation, kit, split
// or stack ones), its IR choice and morph bank, and, unless fromRestore, its
// room-mix mode. Logs event 308 (strips seeded, single lane) when any was.
// Message thread; allocates.
void seedModeStrips(RestoreRooms& rooms, bool fromRestore);

// Fills the stacks and articulation records of the inactive input-mode family
// that the current model lacks from the lanes' live values: in Kit mode the
// single stack (from the single lane) and the six single-family articulation
// records, else every lane's Kit stack and Kit articulation record not present.
// A record already present is never replaced. Logs event 309 (stacks,
// articulation records, 0, single lane) when any was seeded.
// Message thread; allocates.
void seedModeStacks(RestoreRooms& rooms);

// Lets the lane go of the kit it plays: event 274 (lane, keep, Kit mode; the
// kit's file name), the lane's reset bit, the cell emptied and its layer table
// refreshed. Without keep the lane's kit entry goes from the model and from the
// lane's record; with keep the lane's kept path stays, so the next save still
// names the kit. A lane that plays nothing logs nothing (without keep its
// record is forgotten). Returns the lane when its reference was kept, else 0.
// Message thread; locks (the engine mutex, the callback lock briefly, the
// model mutex), allocates.
int unloadLaneKit(RestoreRooms& rooms, int lane, bool keep);

// The unsaved-kit snapshot a lane should open instead of its kit, or empty: the
// model's unsaved group names this lane, its snapshot is an existing file in
// "Unsaved", and either it has no source or the lane's kit is that source.
// Any thread; reads the file system, allocates.
std::string unsavedSnapshotFor(const PluginStateModel& model, int lane);

}  // namespace kv6::state
