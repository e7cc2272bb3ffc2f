#pragma once
// The editor's operations on unsaved kit copies: their two file-name rules, the
// containment test every deletion passes, and the deletion itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "state/kitload/LaneStacks.h"

namespace kv6::fmt {
struct Zem6Model;
}

namespace kv6::voices {
struct InstallSite;
}

namespace kv6::state {
struct EditPanelLane;
struct UnsavedEdit;
struct ZemLaneRef;
class KitLoadRoad;
}

namespace kv6::core {

// "<stem>-<at least one byte>.zem", case-sensitive. Any thread, allocates.
bool isUnsavedCopyName(const std::string& name, const std::string& stem);

// The 16-hex-digit owner id of "<id>-<digits>.zem", or empty. Any thread, allocates.
std::string unsavedSnapshotOwner(const std::string& name);

// The canonical path (links resolved), or empty when it does not resolve.
// Any thread, allocates.
std::string canonicalPath(const std::string& path);

// True when path, canonicalised, is root (canonicalised) or lies below it; a
// link that leads out of root is outside. Any thread, allocates.
bool liesWithin(const std::string& path, const std::string& root, bool allowEqual);

// Deletes the plain "*.zem" files directly in folder whose names are copies of
// stem, only when folder resolves inside root; links are never followed or
// removed. Returns the number really deleted. Any thread, allocates.
int deleteUnsavedCopies(const juce::File& folder, const std::string& stem, const juce::File& root);

// The editor's discard for a lane: deletes the copies of stem in the instance
// folder and, when the editor's snapshot belongs to the lane, in the snapshot's
// folder too (only inside "Unsaved"); clears the editor fields of the unsaved
// group then, and logs 0x0210 (lane, count, stem). Message thread; allocates.
struct UnsavedCopyHooks {
    std::function<void(std::uint16_t, const std::vector<std::int64_t>&, const std::string&)> log;
    std::function<void()> revisionChanged;
};
int deleteLaneUnsavedCopies(state::UnsavedEdit& unsaved, const std::string& instanceId, int lane,
                            const std::string& stem, const UnsavedCopyHooks& hooks);

// Clears the kit-edit fields of the unsaved group (its lane, edited flag, kind,
// stamp, source and snapshot); the drop sources stay. Any thread, with the model
// mutex held.
void clearKitEditFields(state::UnsavedEdit& unsaved);

// Ends a lane's unsaved kit under its name: removes the unsaved kit file at path
// when it is a plain file inside "Unsaved" (a link is never followed or removed),
// clears the kit-edit fields when the lane is the kit-edit lane, tells the hooks'
// revision and logs 528 (lane, files removed; the file name). The number of files
// removed. Message thread, with the model mutex held; touches the file system.
int nameUnsavedKit(state::UnsavedEdit& unsaved, int lane, const std::string& fileName, const std::string& path,
                   const UnsavedCopyHooks& hooks);


// Applies a kit file to the lane at once (decoded on the calling thread): any
// load in flight for the lane becomes stale and, outside the restore's unsaved
// load, the queued preview is dropped. Empty on success, else the failure text;
// a lane outside 0..5 is refused before anything changes.
// Message thread; locks, allocates.
std::string loadZemNow(state::KitLoadRoad& road, double sessionRate, bool restoreUnsavedLoad, int lane,
                       const std::string& path);

// Ends the editor preview of the lane: the queued preview is dropped; a shown
// preview gives way to the lane's own kit (0x0C07), a preview still loading is
// made stale. Message thread; allocates.
void endEditorPreview(state::KitLoadRoad& road, const state::ZemLaneRef& own, int lane,
                      const std::function<void(std::uint16_t, const std::vector<std::int64_t>&, const std::string&)>& log);

// The lane load with a text answer: done gets the failure text, empty on
// success. done must be set. Message thread; allocates.
void loadZemAsyncText(state::KitLoadRoad& road, int lane, const std::string& path, int origin,
                      std::function<void(std::string)> done, int articulation = 0);


// The lane's kit as a kit model for the kit editor: the cached one, else an
// older-format kit converted on the fly and cached. Null for a lane outside
// 0..5, no kit, a plain audio file, a current-format kit (not converted here)
// or a failed conversion. Message thread; allocates.
std::shared_ptr<const fmt::Zem6Model> acquireLaneKit(std::shared_ptr<const fmt::Zem6Model>& cache,
                                                     const state::ZemLaneRef& ref, int lane);

// Loads one audio file into stack entry `slot` of the lane: the instrument is
// installed (the one it replaces retired), the entry takes the file with neutral
// settings and the lane's dynamics window, its layers are seeded from the
// instrument and the lane's stack views are published. Lanes outside 0..5 and
// slots outside 0..63 are refused before anything is touched; a failed decode
// leaves the stack as it was. callbackLock may be null.
// Message thread; locks, allocates.
std::string loadLayerSample(voices::InstallSite& site, std::recursive_mutex* callbackLock, state::kit::LaneStack& entries,
                            const state::EditPanelLane& panel, double sessionRate, int lane, int slot,
                            const std::string& path);

}  // namespace kv6::core
