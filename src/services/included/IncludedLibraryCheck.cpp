// The check of the included library: the manifest refreshed, an interrupted update
// repaired before anything else touches the folder, edited kits kept, the installation
// verified and the status set.
#include "services/included/IncludedLibraryController.h"

#include "runtime/Paths.h"
#include "services/store/InstallNames.h"
#include "services/store/InstallPaths.h"
#include "services/store/InstallStaging.h"
#include "services/store/StoreJson.h"
#include "services/store/UpdateRecovery.h"

#include <set>

namespace kv6::core::store {

namespace {

// Returns an empty text when the manifest can drive a recovery. It runs before recover() touches
// the folder, since the paths and hashes checked here decide which files are compared, resumed or
// set aside.
std::string inventoryError(const PackManifest& m)
{
    if (m.packId != kIncludedLibraryPackId || m.folder != "Zem Files" || m.installedFiles.empty())
        return "included library recovery inventory missing";
    std::set<std::string> paths;
    for (const InstalledFile& e : m.installedFiles) {
        // Paths are compared in lower case, so "Kit.zem" and "kit.zem" count as a duplicate;
        // insert reports that through its second value.
        if (!isSafeRelativePath(e.relativePath) || e.bytes == 0 || !isSha256Hex(e.sha256)
            || e.previousVersions.size() > 8 || !paths.insert(toLowerAscii(e.relativePath)).second)
            return "unsafe library recovery inventory";
        // Starts with the entry's own hash, so a predecessor equal to the current version, or to
        // another predecessor, is refused. Recovery tells versions apart by content and needs them
        // distinct.
        std::set<std::string> hashes{toLowerAscii(e.sha256)};
        for (const PreviousVersion& p : e.previousVersions)
            if (p.bytes == 0 || !isSha256Hex(p.sha256) || !hashes.insert(toLowerAscii(p.sha256)).second)
                return "unsafe library recovery predecessor";
    }
    return {};
}

bool hasStagedArchive(const PackManifest& m, const std::string& stagingRoot)
{
    // The length test asks for at least one character before the extension: "a.zip" and "A.ZIP"
    // qualify, ".zip" alone does not.
    for (const ManifestFile& f : m.files)
        if (f.name.size() >= 5 && toLowerAscii(f.name.substr(f.name.size() - 4)) == ".zip"
            && juce::File(juce::String::fromUTF8(pathJoin(stagingRoot, stagedFileName(m, f)).c_str())).existsAsFile())
            return true;
    return false;
}

bool hasPreserved(const InstallReport& r, const std::string& relativePath)
{
    for (const InstalledFile& f : r.preservedFiles)
        if (f.relativePath == relativePath)
            return true;
    return false;
}

bool hasReplacement(const InstallReport& r, const std::string& target)
{
    for (const CompletedUpdate& u : r.completedUpdates)
        if (u.targetPath == target)
            return true;
    return false;
}

// Adds only what the report lacks, so an entry already in it wins over one from the journal. Files
// are matched by relative path, updates by target path.
void takeOver(InstallReport& report, const InstallJournal& journal)
{
    for (const InstalledFile& f : journal.preservedFiles)
        if (!hasPreserved(report, f.relativePath))
            report.preservedFiles.push_back(f);
    for (const CompletedUpdate& u : journal.replacements)
        if (!hasReplacement(report, u.targetPath))
            report.completedUpdates.push_back(u);
}

std::string keptText(std::size_t kept)
{
    return kept == 0 ? std::string(kIncludedInstalled)
                     : "Included ZEM library updated; " + std::to_string(kept) + " edited ZEMs kept";
}

}  // namespace

// Finishes or sets aside what an earlier update left behind, then saves the result in the
// journals. False means either a failure described in error or a cancelled run, so the caller must
// look at interrupted first. Both journals are replaced by what was read back after a write.
bool IncludedLibraryController::recover(std::string& error, bool& recoveryChanged, InstallJournal& progressJournal,
                                        InstallJournal& completedJournal, bool& interrupted)
{
    const std::string folder = pathText(installFolder);
    const std::string root = stagingRoot();
    error = inventoryError(known);
    if (!error.empty())
        return false;
    if (cancel.load()) {
        interrupted = true;
        return false;
    }
    InstallReport report;
    {
        // The staging object lives only for this block and is gone before the journals are written
        // and the library is verified.
        InstallStaging staging;
        if (!prepareInstallStaging(installFolder, known, &cancel, false, staging, error)) {
            // A preparation that failed while cancel was set counts as an interruption, not as an
            // error to show.
            interrupted = cancel.load();
            return false;
        }
        for (const InstalledFile& entry : known.installedFiles) {
            if (cancel.load()) {
                interrupted = true;
                return false;
            }
            const juce::File target = installFolder.getChildFile(juce::String::fromUTF8(entry.relativePath.c_str()));
            // Both flags span all folders and predecessors of one entry, so traces found in
            // different places add up.
            bool entryInterrupted = false, firstRecord = true;
            for (const juce::File& base : staging.lockedFolders) {
                for (const PreviousVersion& previous : entry.previousVersions) {
                    const juce::File recordFolder = updateRecordFolder(base, entry, previous);
                    // Checked before anything in the record folder is read or resumed, so recovery
                    // does not follow a link out of the base folder.
                    if (!isLinkFreeWithin(recordFolder, base)) {
                        error = "library recovery path contains a link";
                        return false;
                    }
                    if (!recordFolder.exists())
                        continue;
                    // Evaluated before resumeLibraryUpdate, which works on the same folder. One
                    // record without displaced.bin or rollback.bin is no sign of an interruption;
                    // a second record for the same entry is, even without those files.
                    entryInterrupted = entryInterrupted || !firstRecord
                                       || recordFolder.getChildFile("displaced.bin").exists()
                                       || recordFolder.getChildFile("rollback.bin").exists();
                    firstRecord = false;
                    if (!resumeLibraryUpdate(target, entry, previous, recordFolder, installFolder, &report, error,
                                             false))
                        return false;
                }
            }
            // Nothing more is needed when no interruption was seen or the target already is the
            // manifest's version.
            if (!entryInterrupted || matchesInstalledFile(target, entry, &cancel, installFolder))
                continue;
            // A target equal to a known predecessor is merely outdated and can stay. Content
            // matching neither the entry nor a predecessor is treated as the user's edit and
            // preserved.
            bool matchesPrevious = false;
            for (const PreviousVersion& previous : entry.previousVersions)
                matchesPrevious = matchesPrevious
                                  || matchesInstalledFile(target, previousAsInstalledFile(entry, previous), &cancel,
                                                          installFolder);
            if (!matchesPrevious && !preserveEditedFile(target, entry, installFolder, &cancel, &report, error))
                return false;
        }
    }
    // Taken before the journals are merged in, so it tells only what this run changed. check()
    // uses it to decide whether the paths must be handed over again.
    recoveryChanged = !report.preservedFiles.empty() || !report.completedUpdates.empty();
    // The order sets the priority: this run's report, then the progress journal, then the
    // completed one. A journal that does not match this manifest and folder is left out.
    if (journalMatches(progressJournal, known, folder))
        takeOver(report, progressJournal);
    if (journalMatches(completedJournal, known, folder))
        takeOver(report, completedJournal);
    if (report.preservedFiles.empty() && report.completedUpdates.empty())
        return true;
    // The progress journal is saved before verification, so a stop between the two writes still
    // leaves the kept files and replacements on record.
    if (!writeInstallJournal(root, known, folder, report, false, &cancel, true)) {
        error = "Could not save library update recovery.";
        return false;
    }
    progressJournal = readInstallJournal(root, folder, false);
    // The completed journal for this state is not written yet, so a candidate in memory takes its
    // place during verification. A failed verification is no error here: recover() still returns
    // true and check() verifies again.
    InstallJournal candidate{known, folder, report.preservedFiles, report.completedUpdates, true};
    if (verifyInstalledLibrary(known, folder, &cancel, &candidate)) {
        if (!writeInstallJournal(root, known, folder, report, true, &cancel, true)) {
            error = "Could not save the completed library update.";
            return false;
        }
        completedJournal = readInstallJournal(root, folder, true);
    }
    return true;
}

// Runs on the worker thread. An interrupted check returns early and leaves checkNow as it was, so
// a later pass can repeat it; only a check that ends with Done clears it.
IncludedLibraryController::CheckEnd IncludedLibraryController::check()
{
    const std::string folder = pathText(installFolder);
    const std::string root = stagingRoot();
    setStatus(0, kCheckingIncluded, 0);
    PackManifest fetched;
    // A failed fetch does not end the check: the manifest from the state file or an earlier check
    // stays in known, so an installed library can be verified offline.
    const StoreStatus answer = backend.fetchManifest(kIncludedLibraryPackId, fetched, &cancel);
    if (cancel.load())
        return CheckEnd::Interrupted;
    if (answer.ok()) {
        known = fetched;
        (void) writeStateFile(kIncludedStateFileName, writeIncludedReceipt(known));
    }
    InstallJournal completedJournal = readInstallJournal(root, folder, true);
    InstallJournal progressJournal = readInstallJournal(root, folder, false);

    std::string error;
    bool recoveryChanged = false, failed = false;
    // Recovery needs an inventory plus a reason: a staged archive, or a completed journal that
    // does not belong to this manifest and folder.
    const bool needed = !known.installedFiles.empty()
                        && (hasStagedArchive(known, root) || !journalMatches(completedJournal, known, folder));
    if (needed) {
        bool interrupted = false;
        failed = !recover(error, recoveryChanged, progressJournal, completedJournal, interrupted);
        // Tested before failed is used, so a cancelled recovery is not shown as a failed update.
        if (interrupted || cancel.load())
            return CheckEnd::Interrupted;
    }
    std::string verified;
    InstallJournal outcome;
    if (!failed) {
        // Uses the progress journal before the verification, so replacements that did finish are
        // passed on even if the library as a whole does not verify.
        recordFavoriteTransfers(progressJournal);
        if (!known.installedFiles.empty() && verifyInstalledLibrary(known, folder, &cancel, &completedJournal)) {
            verified = folder;
            outcome = journalMatches(completedJournal, known, folder) ? completedJournal
                                                                       : InstallJournal{known, folder, {}, {}, true};
        }
    }
    // A cancelled verification also leaves verified empty; without this test the code below could
    // offer an installed library for download.
    if (cancel.load())
        return CheckEnd::Interrupted;

    if (!verified.empty()) {
        installedFolder = verified;
        (void) writeIntent(false);
        recordFavoriteTransfers(outcome);
        std::string current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = libraryFolder;
        }
        // The library view needs the paths only when it shows another folder or when recovery
        // changed files.
        if (verified != current || recoveryChanged) {
            std::vector<std::string> paths;
            for (const InstalledFile& e : known.installedFiles)
                paths.push_back(pathJoin(verified, e.relativePath));
            std::lock_guard<std::mutex> lock(mutex);
            handedOverRoot = verified;
            // Read before running is cleared below: the folder is added to the library only if a
            // requested download was under way, not after a plain check.
            addRootToLibrary = running;
            includedPaths = std::move(paths);
        }
        setStatus(3, keptText(outcome.preservedFiles.size()), outcome.preservedFiles.size());
        running = false;
    } else if (failed) {
        logEvent(9);
        (void) writeIntent(false);
        setStatus(2, "Could not finish the library update. " + error, 0);
        running = false;
        // No timed retry after a failed recovery; the next check needs a request or a change of
        // folder.
        autoCheckDue = false;
    } else if (!answer.ok()) {
        const std::string& message = answer.message;
        setStatus(2, message.empty() ? std::string(kIncludedOffline) : message, 0);
        // Lets run() check again once nextCheckMs is reached. running is left alone, so a wanted
        // download can still be queued in this same pass.
        autoCheckDue = true;
        nextCheckMs = clock.nowMs() + kIncludedRecheckMs;
    } else {
        setStatus(1, kOfferIncluded, 0);
    }
    std::uint64_t total = 0;
    for (const ManifestFile& f : known.files)
        total += f.bytes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        record.totalBytes = total;
    }
    checkNow = false;
    return CheckEnd::Done;
}

}  // namespace kv6::core::store
