#pragma once
// The texts and facts of a user's kit load into a lane that do not need the editor:
// the failure notice and what an outcome says about the kit (any thread; allocates);
// and the kit editor the shell shows.
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kv6::state {
struct ZemLoadOutcome;
struct UnsavedEdit;
struct ZemLaneRef;
}
namespace kv6::lib {
class PreviewPlayer;
}
namespace kv6::block {
struct MonoCaptureRing;
}
namespace kv6::render {
struct SampleLog;
}
namespace kv6::ui::shell {
class ShellEditor;
}
namespace kv6::ui::zemedit {
class ZemEditOverlay;
}

namespace kv6::editor {

// Where a failed kit was meant to go: the lane's main kit, a tom class slot, or a
// hi-hat class slot.
enum class LoadTarget : int { Lane = 0, TomSlot = 1, HatSlot = 2 };

struct LoadFailureText {
    juce::String title, text;
};

// The notice for a kit (or audio file) that could not be loaded: a missing file, a
// kit without samples, or anything else (damaged, not a kit), ending in the error
// number 454.
LoadFailureText loadFailureText(LoadTarget target, const std::string& path, bool missing, bool noSamples);

// The outcome failed because the kit holds no samples.
bool outcomeHasNoSamples(const state::ZemLoadOutcome& outcome);

// The kit editor's suggested save folder: the kit's own folder, else the library
// folder, else the user kits folder (made when it is the one left), each only when it
// is a usable save folder outside refusedRoot; empty when none is. Message thread;
// reads (and may create) folders.
std::string zemEditSaveFolder(const std::string& kitPath, const std::string& libraryFolder,
                              const std::string& userZems, const std::string& refusedRoot);

// The path a save started from: the lane's audio file when oldPath names the working
// copy made from it, else oldPath. Any thread; allocates.
std::string savedFromPath(const std::string& oldPath, const std::string& audioPath, const std::string& workingCopy);

// The kit the kit editor edits for a lane playing an audio file: a one-sample kit
// named as the audio cache names the file's kit (with the current auto-trim setting),
// in the instance's unsaved folder; made once and reused. Empty when it cannot be
// made. Message thread; reads the audio, writes the kit.
std::string audioWorkingCopy(const std::string& audioPath, const std::string& instanceId);

// Whether kitPath is a working copy of the audio file: the file has an audio
// extension, the kit lies inside "Unsaved" and bears the name the audio cache gives
// the file's kit. Message thread; reads the file's status.
bool isWorkingCopyOf(const std::string& audioPath, const std::string& kitPath);

// The unsaved snapshot the lane's kit editor resumes, or empty: the unsaved work is
// present, belongs to the lane, names an existing file in "Unsaved", and has no
// source or the lane's file-loaded kit is its source. Any thread; reads the file
// system.
std::string resumableUnsavedPath(const state::UnsavedEdit& work, const state::ZemLaneRef& laneKit, int lane);

// Plays sample uid (1-based) of the kit through the player; a request that plays
// nothing leaves its reason in the diagnostic log. Message thread; reads the kit.
bool previewKitSample(lib::PreviewPlayer& player, const std::string& path, int uid);

// The kit editor's live capture over the processor's mono capture ring. Arming skips
// what an earlier capture left; disarming stops the writer and drops what is unread.
// Only the read index is moved here. Message thread, the ring's one reader; wait-free.
void armCapture(block::MonoCaptureRing& ring, bool arm);
// Appends the unread samples, oldest first; nothing while disarmed. Message thread;
// allocates.
void drainCapture(block::MonoCaptureRing& ring, std::vector<float>& out);

// The lane's played-sample feed as the kit editor reads it, its one reader. Arming
// skips what the feed holds from before; disarming only stops the writer. Message
// thread; wait-free.
void armPlayedFeed(render::SampleLog& feed, bool arm);
// Copies the kit positions (1-based) of at most min(capacity, 64) unread played
// samples to out, oldest first, and returns how many; 0 for a capacity below 1.
// Message thread; wait-free.
int readPlayedFeed(render::SampleLog& feed, int* out, int capacity);

// The kit editor the shell shows now (docked or modal), or null. Message thread.
ui::zemedit::ZemEditOverlay* currentZemEditor(ui::shell::ShellEditor* shell);

}  // namespace kv6::editor
