#pragma once
// The install journal of the included library's updates (in progress, or completed once
// every installed file verified), and the one way the included library's state files are
// written: whole, through a temporary file, under a lock file.
#include "services/store/InstallFiles.h"
#include "services/store/PackManifest.h"

#include <atomic>
#include <string>
#include <vector>

namespace kv6::core::store {

struct InstallJournal {
    PackManifest manifest;
    std::string root;
    std::vector<InstalledFile> preservedFiles;
    std::vector<CompletedUpdate> replacements;
    bool completed = false;
};

// stagingRoot/"included-library-(completed|progress)-<sha256 of root>.json".
std::string installJournalPath(const std::string& stagingRoot, const std::string& root, bool completed);
// The journal's one-line JSON text.
std::string journalText(const InstallJournal& journal);
// Writes the journal of `report` (keeping the replacements of a matching in-progress
// journal); a completed one only when the library verifies. Blocks on the disk and lock.
bool writeInstallJournal(const std::string& stagingRoot, const PackManifest& manifest, const std::string& root,
                         const InstallReport& report, bool completed, std::atomic<bool>* cancel, bool waitForLock);
// The journal of that kind when its file passes every rule, else an empty journal.
InstallJournal readInstallJournal(const std::string& stagingRoot, const std::string& root, bool completed);
bool journalMatches(const InstallJournal& journal, const PackManifest& manifest, const std::string& root);
// Every inventory file verifies, or is an edit a usable completed journal kept (a valid
// kit, and no earlier release). Blocks on the disk.
bool verifyInstalledLibrary(const PackManifest& manifest, const std::string& root, std::atomic<bool>* cancel,
                            const InstallJournal* journal);

namespace includedreceipt {
// The file holds exactly `text` afterwards, or is untouched: links refused, written to a
// temporary file, synced once, renamed over it, under path + ".lock". With `waitForLock`
// false a busy lock gives up after one try. Blocks.
bool writeText(const std::string& path, const std::string& text, std::atomic<bool>* cancel, bool waitForLock);
}  // namespace includedreceipt

}  // namespace kv6::core::store
