#pragma once
// The private scratch space of installs inside a library folder (".kv6-install") and the
// library's recovery storage beside it: their ownership marker, their "install.lock"
// held for a whole install or recovery, and the names of per-file update records.
#include "services/store/PackManifest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kv6::core::store {

// "Kolvaren 6 private store install staging v1" and CR LF.
inline constexpr const char* kOwnerMarkerText = "Kolvaren 6 private store install staging v1";

struct InstallStaging {
    juce::File stagingFolder;   // R/".kv6-install"
    juce::File recoveryFolder;  // P/".<name of R>.kv6-install"
    int recoveryLockFd = -1;
    int stagingLockFd = -1;
    std::vector<juce::File> lockedFolders;  // locked and owned, in locking order

    InstallStaging() = default;
    // Drops the folders, then releases and closes the locks (recovery first). The lock
    // files stay.
    ~InstallStaging();
    InstallStaging(const InstallStaging&) = delete;
    InstallStaging& operator=(const InstallStaging&) = delete;
};

// Finds, creates (with `create`), locks and owns the staging folder and an existing
// recovery storage of `root`. False with the error's text on failure; locks taken so far
// stay in the record. The caller's thread; blocks while another process holds a lock.
bool prepareInstallStaging(const juce::File& root, const PackManifest& manifest, std::atomic<bool>* cancel,
                           bool create, InstallStaging& staging, std::string& error);
// base/"updates"/<SHA-256 over the framed path, file digest and previous digest>.
juce::File updateRecordFolder(const juce::File& base, const InstalledFile& file, const PreviousVersion& previous);
// A valid "owner.txt" marker, not reached through a link. Any thread; reads the disk.
bool isOwnedStaging(const juce::File& folder);
// An exclusive flock on `path` (created 0600, never through a link), retried every 20 ms
// until won or the cancel flag is set; `onWait` runs once when the lock is first found
// busy. `descriptor` is set whenever the file opened, so its owner closes it. Blocks.
bool lockFileExclusive(int& descriptor, const std::string& path, std::atomic<bool>* cancel,
                       const std::function<void()>& onWait);
bool hasEmptyLockFile(const juce::File& folder);
// No children but an empty "install.lock" (and the marker's own temporary file).
bool isEmptyOrLockOnly(const juce::File& folder);

}  // namespace kv6::core::store
