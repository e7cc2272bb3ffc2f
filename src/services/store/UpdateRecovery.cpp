/*
 * Works out how far an interrupted library update got, from which files exist and what they
 * contain, and then finishes it or puts an edited file back. resumeLibraryUpdate reads the target
 * and three names in the record folder: "original.bin" is the retained previous version,
 * "displaced.bin" is the staged new file before the exchange and the old target after it, and
 * "rollback.bin" carries an edit on its way back. Rollback is settled first, then displaced, then
 * the report, because each stage relies on the one before. Contents move by exchange or hard link,
 * so a stop between two steps leaves a state the next run can recognise.
 */
#include "services/store/UpdateRecovery.h"

#include "library/core/FileDigests.h"
#include "services/store/InstallPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace kv6::core::store {

namespace {

bool entryExists(const juce::File& f)
{
    return entryExistsAt(pathText(f));
}

// lstat examines the name itself, so a link is found even when what it points to is gone. A path
// that cannot be examined counts as no link.
bool isLinkAt(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool failWith(std::string& error, const char* text)
{
    error = text;
    return false;
}

// Unlinking a missing file also gives false, so callers establish that the file is there first.
bool removeFile(const juce::File& f)
{
    return installFsOps().unlink(pathText(f).c_str()) == 0;
}

// The same file under two names: what a kill between a link and an unlink leaves.
bool sameInode(const juce::File& a, const juce::File& b)
{
    // Inode numbers are unique only within one device, so both numbers must agree.
    struct stat sa {}, sb {};
    return ::lstat(pathText(a).c_str(), &sa) == 0 && ::lstat(pathText(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

}  // namespace

// Gives the previous version the same shape as the current one, so that matchesInstalledFile can
// test a file against either.
InstalledFile previousAsInstalledFile(const InstalledFile& file, const PreviousVersion& previous)
{
    return {file.relativePath, previous.bytes, previous.sha256, {}};
}

bool swapInThroughBackup(const std::string& staged, const std::string& target, const std::string& backup)
{
    struct stat st {};
    // lstat succeeds for whatever holds the backup name, so an earlier run's file there is
    // refused, not overwritten.
    if (isLinkAt(staged) || isLinkAt(target) || isLinkAt(backup) || ::lstat(backup.c_str(), &st) == 0)
        return false;
    if (installFsOps().link(staged.c_str(), backup.c_str()) != 0)
        return false;
    // The content now has the backup name, so the result is not checked: a staged name left behind
    // is the second name that resumeLibraryUpdate recognises by its inode.
    installFsOps().unlink(staged.c_str());
    // On success target has the staged content and backup has the old target. If the exchange
    // fails, the staged content stays under backup.
    return exchangePaths(backup, target);
}

bool restoreCopy(const juce::File& source, const juce::File& target, const juce::File& recordFolder)
{
    if (!isLinkFreeWithin(source, recordFolder) || !isLinkFreeWithin(target, target.getParentDirectory()))
        return false;
    std::FILE* in = std::fopen(pathText(source).c_str(), "rb");
    if (in == nullptr)
        return false;
    StagedFile staged;
    FileHandle out = createStagedFile(pathText(recordFolder.getChildFile("restore.bin")), staged);
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    // A short read ends the loop, and ferror then tells the end of the file from a failed read. A
    // file of 150,000 bytes comes as 65,536, 65,536 and 18,928; one of exactly 65,536 needs a
    // second read that returns 0.
    std::vector<char> piece(65536);
    bool copied = true;
    for (;;) {
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), in);
        if (got > 0 && std::fwrite(piece.data(), 1, got, out.get()) != got) {
            copied = false;
            break;
        }
        if (got < piece.size()) {
            copied = std::ferror(in) == 0;
            break;
        }
    }
    std::fclose(in);
    if (!copied) {
        out.reset();
        installFsOps().unlink(staged.path.c_str());  // a partial copy never stays under the name
        return false;
    }
    // Buffered bytes may fail to reach the file until fclose, so its result counts, and the sync
    // must come after it. release() gives up ownership first, so the handle is not closed twice.
    if (std::fclose(out.release()) != 0 || !syncPath(staged.path))
        return false;
    // link fails when the target name is taken, so a file that appeared during the copy is not
    // replaced.
    if (installFsOps().link(staged.path.c_str(), pathText(target).c_str()) != 0)
        return false;
    installFsOps().unlink(staged.path.c_str());
    return true;
}

// Only the path of expected is used; size and digest are measured from the file on disk, since an
// edit matches no official version.
bool preserveEditedFile(const juce::File& target, const InstalledFile& expected, const juce::File& root,
                        std::atomic<bool>* cancel, InstallReport* report, std::string& error)
{
    struct stat st {};
    if (!isLinkFreeWithin(target, root) || ::stat(pathText(target).c_str(), &st) != 0 || S_ISDIR(st.st_mode)
        || !isVerifiedZem(pathText(target), cancel))
        return failWith(error, "an existing file conflicts with this library and is not a valid ZEM");
    const InstalledFile measured{expected.relativePath, static_cast<std::uint64_t>(st.st_size),
                                 sha256FileHex(pathText(target), cancel), {}};
    // The file is checked again against its own measurement, which catches a change between the
    // stat, the hash and this point.
    if (measured.sha256.empty() || !matchesInstalledFile(target, measured, cancel, root))
        return failWith(error, "an edited library file changed during verification");
    if (report != nullptr)
        report->preservedFiles.push_back(measured);
    return true;
}

// True without a report, as there is nothing to fill in. If either digest is unavailable it gives
// false and adds nothing.
bool recordCompletedUpdate(const juce::File& target, const juce::File& retained, InstallReport* report)
{
    if (report == nullptr)
        return true;
    const auto retainedDigest = lib::quickFileDigest(pathText(retained));
    const auto targetDigest = lib::quickFileDigest(pathText(target));
    if (!retainedDigest || !targetDigest)
        return false;
    // The pair of paths identifies an update, so a resumed run that gets here again does not list
    // it twice.
    for (const CompletedUpdate& u : report->completedUpdates)
        if (u.targetPath == pathText(target) && u.retainedPath == pathText(retained))
            return true;
    report->completedUpdates.push_back({pathText(target), *retainedDigest, *targetDigest, pathText(retained)});
    return true;
}

bool resumeLibraryUpdate(const juce::File& target, const InstalledFile& file, const PreviousVersion& previous,
                         const juce::File& recordFolder, const juce::File& root, InstallReport* report,
                         std::string& error, bool finishForward)
{
    const InstalledFile asPrevious = previousAsInstalledFile(file, previous);
    const juce::File original = recordFolder.getChildFile("original.bin");
    const juce::File displaced = recordFolder.getChildFile("displaced.bin");
    const juce::File rollback = recordFolder.getChildFile("rollback.bin");
    const auto inRecord = [&](const juce::File& f, const InstalledFile& e) {
        return matchesInstalledFile(f, e, nullptr, recordFolder);
    };
    const auto targetIs = [&](const InstalledFile& e) { return matchesInstalledFile(target, e, nullptr, root); };

    if (!isLinkFreeWithin(recordFolder, recordFolder.getParentDirectory()) || !isLinkFreeWithin(original, recordFolder)
        || !isLinkFreeWithin(displaced, recordFolder) || !isLinkFreeWithin(rollback, recordFolder)
        || !isLinkFreeWithin(target, root))
        return failWith(error, "update recovery path contains a link");
    // A later step deletes a displaced previous version because this backup holds the same
    // content, so the backup must be proven before any file moves.
    if (entryExists(original) && !inRecord(original, asPrevious))
        return failWith(error, "retained library backup failed verification");

    if (entryExists(rollback)) {
        // A kill between linking the displaced edit as the rollback file and removing its
        // first name leaves one file under both: dropping the first name loses nothing.
        if (entryExists(displaced) && !inRecord(rollback, file)
            && (sameInode(displaced, rollback)
                || sha256FileHex(pathText(displaced), nullptr) == sha256FileHex(pathText(rollback), nullptr))) {
            if (!removeFile(displaced))
                return failWith(error, "could not finish library update rollback");
        }
        // The new version under the rollback name means the exchange already took place: the edit
        // is back as target, and this copy can go.
        if (inRecord(rollback, file)) {
            if (!removeFile(rollback))
                return failWith(error, "could not finish library update rollback");
        } else if (targetIs(file) && !entryExists(displaced)) {
            // Here the edit was linked as rollback but not yet exchanged: target still has the new
            // version. The exchange finishes the job, and the check after it shows whether target
            // changed in between.
            if (!exchangePaths(pathText(rollback), pathText(target)))
                return failWith(error, "could not resume restoration of an edited library file");
            if (!inRecord(rollback, file))
                return failWith(error, "concurrent edits retained in library update recovery");
            if (!removeFile(rollback))
                return failWith(error, "could not finish library update rollback");
        } else {
            // Neither state fits, so rollback stays as it is and the call fails. A missing target
            // is first filled from it, and the outcome of that copy does not alter the error.
            if (!entryExists(target))
                (void) restoreCopy(rollback, target, recordFolder);
            return failWith(error, "concurrent edits retained in library update recovery");
        }
    }

    if (entryExists(displaced) && inRecord(displaced, file)) {
        // The new version is staged and target is still the previous one, so the exchange has not
        // happened. Without finishForward both files stay as they are, and that counts as success.
        if (targetIs(asPrevious)) {
            if (!finishForward)
                return true;
            // Afterwards displaced holds whatever target was at that instant, so the next block
            // examines it afresh: the previous version is retained, an edit is put back.
            if (!exchangePaths(pathText(displaced), pathText(target)))
                return failWith(error, "could not resume atomic library update");
        } else if (!removeFile(displaced)) {
            return failWith(error, "could not clear prepared library update");
        }
    }

    if (entryExists(displaced)) {
        // The exchange was completed and displaced is the untouched previous version. It becomes
        // "original.bin", or is dropped when a verified original is already there.
        if (inRecord(displaced, asPrevious)) {
            if (!entryExists(target) && !restoreCopy(displaced, target, recordFolder))
                return failWith(error, "could not restore interrupted library update");
            if (!entryExists(original)) {
                if (!moveWithoutReplacing(pathText(displaced), pathText(original)))
                    return failWith(error, "could not retain original library file");
            } else if (!removeFile(displaced)) {
                return failWith(error, "could not finish retained library backup");
            }
        } else if (!targetIs(file)) {
            // Displaced is an edit and target is not the new version. Only a missing target is
            // filled in; displaced itself is kept.
            if (!entryExists(target) && !restoreCopy(displaced, target, recordFolder))
                return failWith(error, "could not restore a file edited during library update");
        } else {
            if (!isLinkFreeWithin(rollback, recordFolder))
                return failWith(error, "update rollback path contains a link");
            // swapInThroughBackup refuses an existing backup, so the rollback name must be free,
            // and only a copy of the new version may be removed to free it.
            if (entryExists(rollback)) {
                if (!inRecord(rollback, file) || !removeFile(rollback))
                    return failWith(error, "a previous edited file is retained in update recovery");
            }
            if (!swapInThroughBackup(pathText(displaced), pathText(target), pathText(rollback)))
                return failWith(error, "could not restore a file edited during library update");
            // If what came out of target is not the new version, someone wrote to it after the
            // check above. It then stays under the rollback name and the call fails.
            if (!inRecord(rollback, file))
                return failWith(error, "concurrent edits retained in library update recovery");
            if (!removeFile(rollback))
                return failWith(error, "could not finish library update rollback");
        }
    }

    // A retained original beside a target with the new version marks a finished update. The
    // original must still be a valid ZEM before the pair goes into the report.
    if (entryExists(original) && targetIs(file)
        && (!isVerifiedZem(pathText(original), nullptr) || !recordCompletedUpdate(target, original, report)))
        return failWith(error, "could not verify completed library update receipt");
    return true;
}

}  // namespace kv6::core::store
