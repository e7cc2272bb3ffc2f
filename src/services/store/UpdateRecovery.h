#pragma once
// The durable update of an official kit file in a folder the user also edits: each step
// leaves its files in the file's update record folder, so that a crash at any point can
// be finished or undone, and a file the user edited is never discarded.
#include "services/store/InstallFiles.h"
#include "services/store/PackManifest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>

namespace kv6::core::store {

// The previous version as an inventory entry: F's path, V's size and digest.
InstalledFile previousAsInstalledFile(const InstalledFile& file, const PreviousVersion& previous);
// Links staged as backup, removes staged, exchanges backup and target; no path may be a
// link and backup must not exist. Blocks.
bool swapInThroughBackup(const std::string& staged, const std::string& target, const std::string& backup);
// Re-creates a missing target from a record file through "restore.bin" and a hard link,
// never replacing an existing target. Blocks.
bool restoreCopy(const juce::File& source, const juce::File& target, const juce::File& recordFolder);
// Keeps a user's edited kit in place of the official one and lists it in the report.
bool preserveEditedFile(const juce::File& target, const InstalledFile& expected, const juce::File& root,
                        std::atomic<bool>* cancel, InstallReport* report, std::string& error);
// Adds {target, retained} with their quick digests to the report once. Blocks.
bool recordCompletedUpdate(const juce::File& target, const juce::File& retained, InstallReport* report);
// Finishes (with finishForward) or undoes an interrupted update of T from V to F whose
// files are in recordFolder; every user edit survives as T, "displaced.bin" or
// "rollback.bin". The installing thread, holding the folders' "install.lock"; blocks.
bool resumeLibraryUpdate(const juce::File& target, const InstalledFile& file, const PreviousVersion& previous,
                         const juce::File& recordFolder, const juce::File& root, InstallReport* report,
                         std::string& error, bool finishForward);

}  // namespace kv6::core::store
