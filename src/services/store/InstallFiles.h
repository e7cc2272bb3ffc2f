#pragma once
// The file steps every install relies on: what a file on disk is (fingerprint and kit
// verification), staged files in private folders, and moves that never overwrite.
#include "runtime/FileOps.h"
#include "services/store/PackManifest.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>
#include <string>

namespace kv6::core::store {

// One update of an official file that finished: the file, its retained previous version,
// and both contents' quick digests.
struct CompletedUpdate {
    std::string targetPath;
    std::array<std::uint8_t, 16> retainedDigest{};
    std::array<std::uint8_t, 16> targetDigest{};
    std::string retainedPath;
};

// What an install tells its caller: the edited files it kept instead of the official
// version (size and SHA-256 as measured), and the updates it completed.
struct InstallReport {
    std::vector<InstalledFile> preservedFiles;
    std::vector<CompletedUpdate> completedUpdates;
};

// The file-system steps of installs, one process-wide table: the product uses the system
// calls; the crash tests count the steps and stop the process at any one of them.
struct InstallFsOps {
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*exchange)(const char* first, const char* second);
    int (*fsync)(int fd);
    int (*create)(const char* path);  // before each exclusive create: 0 to go on
};
InstallFsOps systemInstallFsOps() noexcept;
// The table in use. Any thread; the tests set it before any install runs.
const InstallFsOps& installFsOps() noexcept;
void setInstallFsOps(const InstallFsOps& ops) noexcept;

// A file being written in a staging or record folder. Released, it is removed only when
// it carries a generated name (a stray file held the chosen one).
struct StagedFile {
    std::string path;
    bool removeOnRelease = false;
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
};

// No link up to root, not a folder, the size and the SHA-256 (either case) expected.
// Any thread but the audio thread; blocks on the disk.
bool matchesInstalledFile(const juce::File& path, const InstalledFile& expected, std::atomic<bool>* cancel,
                          const juce::File& root);
// The file opens as a kit and every audio chunk passes its checksums. Blocks.
bool isVerifiedZem(const std::string& path, std::atomic<bool>* cancel);
// Creates the file exclusively (0600); a regular file left there is removed first, else
// a generated sibling is used. Null on failure. Allocates.
FileHandle createStagedFile(const std::string& path, StagedFile& staged);
// fsync of a path that is not a link. Blocks.
bool syncPath(const std::string& path);
// A hard link at `to` (which must not exist), then `from` removed. Blocks.
bool moveWithoutReplacing(const std::string& from, const std::string& to);
// The two names swapped in one atomic step (renameat2 RENAME_EXCHANGE). Blocks.
bool exchangePaths(const std::string& first, const std::string& second);

}  // namespace kv6::core::store
