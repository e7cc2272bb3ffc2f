#pragma once
// The export's working space: the "Workspace" folder in the application's data
// folder, one job folder per export named "<pid>-<32 hex digits>" with an
// "owner.stamp", the sweep of folders that dead processes left behind, and the
// estimate of the space a render needs. Everything here runs on the export's
// worker (the standalone pool) or on the message thread; it allocates and does
// file-system calls, never on the audio thread.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kv6::standalone {

inline constexpr const char* kWorkspaceFolderName = "Workspace";
inline constexpr const char* kOwnerStampName = "owner.stamp";
inline constexpr std::int64_t kWorkspaceHeadroomBytes = 67108864;  // 64 MiB
inline constexpr double kWorkspaceTailSeconds = 30.0;

// The child "Workspace" of the application's data folder (which it creates when
// missing; Workspace itself is not created here). Any thread; allocates.
juce::File workspaceFolder();

// The process id a job-folder name starts with: 1 to 18 decimal digits without a
// leading 0 (unless the number is 0 itself), "-", then exactly 32 of 0-9 a-f.
// -1 for any other name. Any thread, wait-free.
std::int64_t jobFolderPid(std::string_view name) noexcept;

// Deletes the job folder with everything in it, only when its path is not empty,
// it exists as a folder, its parent is exactly the Workspace folder and its name
// has the job-folder form. A link in its place is removed as a link; nothing is
// ever followed. True when it was removed. Any thread; allocates.
bool removeJobFolder(const juce::File& folder);

// Finds the first "\n" + key + " " in the stamp text and reads an optional "-"
// and 1 to 18 digits that end the text or are followed by "\n" or "\r". False for
// no match, no digit, more than 18 digits or anything else after them.
// Any thread, wait-free.
bool readStampValue(std::string_view text, std::string_view key, std::int64_t& value) noexcept;

// "kv6-workspace 1\npid <pid>\ncreated <ms>\n". Any thread; allocates.
std::string ownerStampText(std::int64_t pid, std::int64_t createdMs);

// The owner a job folder's stamp names: -1 unless "owner.stamp" in it is a
// regular file whose text starts "kv6-workspace 1\n" and holds both "pid" and
// "created"; a negative pid is -1 too. A folder that is a link is not looked into.
// Any thread; allocates.
std::int64_t stampOwnerPid(const juce::File& folder);

// Removes every job folder of Workspace whose process is gone (signal 0 answers
// "no such process"), unless it is this process's or its stamp names another
// process. Does nothing when Workspace is not a folder. Returns how many it removed.
// The export's worker; allocates.
int sweepWorkspace(std::int64_t ownPid);

// A byte count for messages: "an unknown amount" when negative, "<n> B" below
// 1000, else one decimal (halves up) of the largest of KB, MB, GB, TB, PB (powers
// of 1000) the count reaches: 1234567 gives "1.2 MB", 999999 "1000.0 KB".
// Any thread; allocates.
juce::String formatByteCount(std::int64_t bytes);

// 8 bytes per frame (two float channels) of frames + latency + the kit classifier's
// latency (when positive) + 30 s of tail at the render rate, plus 64 MiB.
// Any thread, wait-free.
std::int64_t workingSpaceNeeded(std::int64_t frames, std::int64_t latency, std::int64_t kitLatency,
                                double renderRate) noexcept;

// The free space an unprivileged user may fill on the folder's volume
// (statvfs: fragment size x available blocks); 0 when it cannot be measured.
// Any thread, no allocation.
std::int64_t freeSpaceBytes(const juce::File& folder) noexcept;

// Owns a job folder while its export runs and removes it (removeJobFolder) when
// released or destroyed, whatever the export's outcome. Used by one thread at a
// time; releasing allocates.
class JobFolderGuard {
public:
    JobFolderGuard() = default;
    explicit JobFolderGuard(juce::File folder) : folder_(std::move(folder)) {}
    JobFolderGuard(JobFolderGuard&& other) noexcept : folder_(std::exchange(other.folder_, juce::File())) {}
    JobFolderGuard& operator=(JobFolderGuard&& other) noexcept;
    JobFolderGuard(const JobFolderGuard&) = delete;
    JobFolderGuard& operator=(const JobFolderGuard&) = delete;
    ~JobFolderGuard() { release(); }

    const juce::File& folder() const noexcept { return folder_; }
    bool holds() const noexcept { return folder_ != juce::File(); }
    void release();

private:
    juce::File folder_;
};

// The outcome of securing space.
struct WorkingSpace {
    bool ok = false;
    int status = 0;  // 2 not enough space, 3 no working folder (when not ok)
    std::int64_t neededBytes = 0;
    std::int64_t freeBytes = 0;
    juce::File jobFolder;
    juce::String message;  // the failure sentence (status 2 or 3)
    JobFolderGuard guard;  // holds jobFolder when ok
};

// Sweeps Workspace, makes it when missing, checks the volume's free space against
// neededBytes, then makes a job folder with its owner stamp for this process.
// The export's worker; allocates.
WorkingSpace secureWorkingSpace(std::int64_t neededBytes);

}  // namespace kv6::standalone
