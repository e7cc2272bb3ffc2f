#pragma once
// A lane's kit bookkeeping and the small operations on it that the apply, the
// mode strips and the state restore share: instrument exchange and unloading,
// parked strip slots, unsaved-kit paths, the reverb copy to a lane and the lane
// swap inside a copy of the map.
#include "analysis/map/records/MapRecords.h"
#include "audio/ir/ReverbState.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/voices/LaneInstruments.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv6::state {

// What the processor keeps of a lane's kit besides the instrument in its cell.
struct LaneKitRecord {
    bool hasPath = false;
    std::string path;
    core::SlotKitInfo kitInfo;
    std::uint8_t zem6Source = 0;
    std::uint8_t status = 0;  // the lane kit status byte
    std::shared_ptr<const void> analysis;
    std::uint8_t changed = 0;  // the lane's entry of the changed flags
    std::string previewPath;   // a kit the lane shows as an editor preview
    std::int32_t articulation = 0;
    std::uint32_t appliedGeneration = 0;
    // The kit the lane's saved state names while the lane plays something else
    // or nothing in its place (an unsaved snapshot shown instead, or a kit
    // that could not be loaded): the next save still names it. Empty otherwise.
    std::string keptPath;
    // The kit editor holds edits of this lane's kit not saved yet (message thread).
    std::uint8_t unsavedEdits = 0;
};

// The impulse-response choice the saved state remembers for a lane (index and
// name as the reverb slots hold them).
struct IrChoice {
    std::int32_t index = -1;
    std::string name;
    bool operator==(const IrChoice&) const = default;
};

// A lane's own record and text that the plug-in state saves beside its kit. Kit
// loading does not read them; it only carries them from lane to lane.
struct LaneSavedState {
    std::vector<std::uint8_t> record;
    std::string text;
    bool operator==(const LaneSavedState&) const = default;
};

// A parked load that now belongs to a live lane (token 0: no mark).
struct LaneLoadMark {
    std::uint64_t token = 0;
    std::uint32_t generation = 0;
    std::uint8_t pending = 0;
    std::uint8_t flag = 0;
    std::string path;
    std::int32_t epoch = 0;  // the lane's switch epoch when the mark was written
    bool operator==(const LaneLoadMark&) const = default;
};

// A kit parked while its mode family is inactive. An instrument the slot lets go
// of may have been in a lane cell the audio thread still reads, so it goes to
// the retire lists of the site it was bound to (never freed here).
struct StripSlot {
    std::unique_ptr<Instrument> instrument;
    std::string path;
    core::SlotKitInfo kitInfo;
    std::shared_ptr<const void> analysis;
    std::uint8_t loadPending = 0;
    std::uint64_t loadToken = 0;
    std::uint8_t loadFlag = 0;
    voices::InstallSite* retireSite = nullptr;
    int retireLane = 0;

    StripSlot() = default;
    StripSlot(const StripSlot&) = delete;
    // Message thread; locks (the engine mutex when a parked instrument is retired), allocates.
    StripSlot(StripSlot&& other) noexcept;
    StripSlot& operator=(StripSlot&& other);
    ~StripSlot();

    // Hands a held instrument to the retire lists (or frees it when the slot is
    // bound to no site). Message thread; locks, allocates.
    void releaseInstrument();
};

// A lane's parked-load state as the mode swap captured it before exchanging.
struct ParkedLoadState {
    std::uint8_t pending = 0;
    std::uint64_t token = 0;
    std::uint8_t flag = 0;
};

// What one mode swap passes to each lane-and-slot exchange: the captured load
// states of the six lanes, whether the swap goes to Kit mode, and the count of
// exchanges made.
struct StripExchange {
    std::array<ParkedLoadState, 6> captured{};
    bool& toKit;
    int& exchanged;
};

// Puts the instrument into the lane's cell and hands the previous one back, not
// retired (the caller keeps it alive while the audio thread may read it). A lane
// above 5 hands the given instrument back. No install stamp, no wake-up.
// Message thread; locks, allocates.
std::unique_ptr<Instrument> exchangeLaneInstrument(voices::InstallSite& site, unsigned lane,
                                                   std::unique_ptr<Instrument> instrument);

// Empties the lane's cell (the old instrument is retired) and drops the lane's
// detector configurations. Message thread; locks, allocates.
void unloadLaneInstrument(voices::InstallSite& site, int lane);

// The kit a lane's saved state names: its kept path, else its path, else none.
// Any thread, wait-free.
inline const std::string& namedKitPath(const LaneKitRecord& record) noexcept
{
    static const std::string none;
    return !record.keptPath.empty() ? record.keptPath : (record.hasPath ? record.path : none);
}

// Resets a lane's kit bookkeeping: no path, no kept path, default kit info,
// status 0, no analysis, changed flag 0. Message thread.
void forgetLaneKit(LaneKitRecord& record);

// True for an existing file (not a folder) anywhere below the application-data
// folder's "Unsaved" child. Any thread; reads the file system.
bool isUnsavedKitPath(const std::string& path);

// True when kitPath is a kit inside the application-data folder's "Unsaved"
// child (at any depth) made from the audio file: it is the converted kit the
// audio file cache keeps for audioPath under the process-wide trim setting, or
// a kit of the same file name (the converted kits live in "Audio Cache", so a
// kit in "Unsaved" can only match by name). False for an empty kitPath, an
// audio path without an audio file extension, or a file that cannot be read.
// Any thread; reads the file system, allocates.
bool isUnsavedKitForAudio(const std::string& audioPath, const std::string& kitPath);

// Copies from's IR choice (a lane without one takes the library entry named after
// from's default, else the first entry), its IR buffer and its morph bank to
// `to`, staging them in to's lane reverb when the lane engines exist.
// Nothing unless both lanes are 0..5 and differ. Message thread; locks, allocates.
void copyLaneReverb(reverb::ReverbSlots& slots, int from, int to);

// Swaps two lanes' hits, onsets and presence inside a copy of the map; their edit
// events change lanes and those that cannot bind there become unresolved.
// Message thread; allocates.
void swapLaneKitState(map::MapStateRecord& map, int laneA, int laneB);

// The kit editor's unsaved working copy of a lane.
struct UnsavedCopyRecord {
    std::uint8_t active = 0;
    std::uint8_t lane = 0;
    std::uint8_t flagA = 0;
    std::uint8_t flagB = 0;
    std::uint64_t value = 0;
    std::string sourcePath;
    std::string copyPath;
};

// Forgets the copy (the active byte stays). Message thread.
void clearUnsavedCopyRecord(UnsavedCopyRecord& record);

// The part of a path after the last '/' or '\'. Any thread, allocates.
std::string kitFileName(const std::string& path);

}  // namespace kv6::state
