// The second phase of an archive's install: every checked member staged privately,
// proven, and given its name only by a link that cannot replace anything, or through
// the durable update of a previous official version; a user's edit is kept.
#include "services/store/InstallFiles.h"
#include "services/store/InstallPaths.h"
#include "services/store/InstallStaging.h"
#include "services/store/UpdateRecovery.h"
#include "services/store/ZipArchive.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace kv6::core::store {

namespace {

// Replaces the caller's error text and returns false, so a failing step can report and leave in
// one `return stop(...)`. Where a helper has already written its own text into `error`, the
// callers return plain false instead, which keeps the helper's more precise message.
bool stop(std::string& error, const char* text)
{
    error = text;
    return false;
}

// Free bytes for this user on the volume of `folder` (or of its nearest existing parent).
std::uint64_t freeBytesAt(juce::File folder)
{
    // statvfs needs a path that exists, and the destination may not have been created yet. The
    // second test ends the climb at the file system root, which is its own parent.
    while (!folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    struct statvfs vfs {};
    // A failed query counts as no space at all, so an install that declares even one byte is
    // refused.
    if (::statvfs(folder.getFullPathName().toRawUTF8(), &vfs) != 0)
        return 0;
    // f_bavail leaves out the blocks reserved for the superuser, which f_bfree would count. Both
    // factors are widened before the product, so a large volume cannot wrap it.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

// Copies exactly `size` bytes of the member into the staged file.
bool stageMember(juce::InputStream& in, std::FILE* out, std::uint64_t size, std::atomic<bool>* cancel, std::string& error)
{
    std::vector<char> piece(65536);
    for (std::uint64_t left = size; left > 0;) {
        if (cancel != nullptr && cancel->load(std::memory_order_acquire))
            return stop(error, "download stopped");
        // Never asks for more than is left: a member of 150000 bytes is read as 65536, 65536 and
        // 18928.
        const int want = static_cast<int>(std::min<std::uint64_t>(left, piece.size()));
        const int got = in.read(piece.data(), want);
        // A read error and an early end both give less than 1, so a member shorter than declared
        // fails here instead of looping forever. A short write, as on a full disk, ends the same
        // way.
        if (got < 1 || std::fwrite(piece.data(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got))
            return stop(error, "archive member was interrupted or could not be staged");
        left -= static_cast<std::uint64_t>(got);
    }
    char extra = 0;
    // The loop stops at the declared size, so one more byte is asked for: if it arrives, the
    // member is longer than the size the free-space test was based on.
    if (in.read(&extra, 1) > 0)
        return stop(error, "archive member exceeds its declared size");
    return true;
}

// What was found at the target. New also covers a member without a manifest entry, even if a file
// of that name exists; that case is settled after staging. Current, Update and Edited are chosen
// only when the entry is non-null, so their branches may dereference it.
enum class MemberClass { New, Current, Update, Edited };

// How one member goes in; Skip: a kept edit (not listed), Installed: listed.
enum class Outcome { Failed, Installed, Skip };

// Has the user's version recorded in the report. Success is Skip and not Installed, so the path
// stays out of the installed list, which should hold official content only.
Outcome keepOrFail(const juce::File& target, const InstalledFile& entry, const juce::File& root,
                   std::atomic<bool>* cancel, InstallReport& report, std::string& error)
{
    return preserveEditedFile(target, entry, root, cancel, &report, error) ? Outcome::Skip : Outcome::Failed;
}

// Steps 4 to 9 of the durable update: the staged new version swapped in through
// "displaced.bin", finished by the recovery itself.
Outcome updateOfficialFile(const std::string& staged, const juce::File& target, const InstalledFile& entry,
                           const PreviousVersion& previous, const juce::File& record, const juce::File& base,
                           const juce::File& root, std::atomic<bool>* cancel, InstallReport& report, std::string& error)
{
    const juce::File displaced = record.getChildFile("displaced.bin");
    // The new bytes are flushed before any name points at them; otherwise a crash after the swap
    // could leave the library name on incomplete data.
    if (!syncPath(staged) || !isLinkFreeWithin(target, root) || !isLinkFreeWithin(displaced, base)) {
        stop(error, "could not prepare durable library update");
        return Outcome::Failed;
    }
    // The target was classified before the member was unpacked, which can take long. It is
    // compared again here, because a user may have saved over the old version in between.
    if (!matchesInstalledFile(target, previousAsInstalledFile(entry, previous), cancel, root)) {
        // A raised flag can itself make the comparison fail, so it is tested before the mismatch
        // is taken for a user's edit.
        if (cancel != nullptr && cancel->load(std::memory_order_acquire)) {
            stop(error, "download stopped");
            return Outcome::Failed;
        }
        // Another route may already have put the new version in place. No cancel flag is passed,
        // so a false answer means different content, not an interrupted comparison.
        if (matchesInstalledFile(target, entry, nullptr, root))
            return Outcome::Installed;
        return keepOrFail(target, entry, root, cancel, report, error);
    }
    const bool swapped = swapInThroughBackup(staged, pathText(target), pathText(displaced));
    // Runs whether or not the swap succeeded, so a normal update and one resumed after a crash are
    // completed by the same code. The content of the target afterwards, not `swapped` alone,
    // decides the outcome.
    if (!resumeLibraryUpdate(target, entry, previous, record, root, &report, error, true))
        return Outcome::Failed;
    const bool isNew = matchesInstalledFile(target, entry, nullptr, root);
    if (!swapped && !isNew) {
        stop(error, "could not atomically update official library file");
        return Outcome::Failed;
    }
    // If the swap went through but the target does not hold the new version, its content is
    // treated as an edit and kept. The null cancel flag lets that decision run to its end.
    return isNew ? Outcome::Installed : keepOrFail(target, entry, root, nullptr, report, error);
}

}  // namespace

// Each member passes the same stations: finish old updates, classify the target, stage and verify,
// then place it according to its class. `installed` is appended to and not cleared, and on failure
// it keeps the members already placed, so a false result does not mean an untouched folder.
bool extractZipArchive(const std::string& archive, const std::string& destination, const PackManifest& manifest,
                       std::atomic<bool>* cancel, std::vector<std::string>& installed, std::string& error,
                       InstallReport* report)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    InstallReport own;
    // The report is optional for the caller; the local one lets the steps below write to `rep`
    // without a null test. Both lists start empty, so a retry with the same report does not repeat
    // old entries.
    InstallReport& rep = report != nullptr ? *report : own;
    rep.preservedFiles.clear();
    rep.completedUpdates.clear();
    std::unique_ptr<juce::ZipFile> zip;
    std::vector<ArchiveMember> members;
    if (!readArchiveMembers(archive, destination, manifest, cancel, zip, members, error))
        return false;
    const juce::File root(juce::String::fromUTF8(destination.c_str()));
    // A small archive may declare members of any size: all of them must fit first.
    std::uint64_t total = 0;
    for (const ArchiveMember& m : members)
        total += static_cast<std::uint64_t>(zip->getEntry(m.index)->uncompressedSize);
    // Counts every member at full size, including those that turn out to be installed already, so
    // the test may ask for more space than the install will use.
    if (total > freeBytesAt(root))
        return stop(error, "not enough free space to install this library");

    InstallStaging staging;
    if (!prepareInstallStaging(root, manifest, cancel, true, staging, error))
        return false;
    const std::string memberPath = pathText(staging.stagingFolder.getChildFile("member.bin"));
    for (const ArchiveMember& m : members) {
        if (cancelled())
            return stop(error, "download stopped");
        const juce::File target = root.getChildFile(juce::String::fromUTF8(m.name.c_str()));
        const std::string targetPath = pathText(target);
        if (!isLinkFreeWithin(target, root))
            return stop(error, "install path contains a link");
        const InstalledFile* entry = m.file;
        // Updates a crash interrupted are finished first.
        if (entry != nullptr)
            for (const juce::File& locked : staging.lockedFolders)
                for (const PreviousVersion& v : entry->previousVersions) {
                    const juce::File record = updateRecordFolder(locked, *entry, v);
                    if (!isLinkFreeWithin(record, locked))
                        return stop(error, "update recovery path contains a link");
                    // This has to precede the classification, since resuming may change what lies
                    // at the target. Every pair of locked folder and previous version is tried,
                    // because the record's folder depends on both.
                    if (record.exists() && !resumeLibraryUpdate(target, *entry, v, record, root, &rep, error, true))
                        return false;
                }

        MemberClass kind = MemberClass::New;
        const PreviousVersion* previous = nullptr;
        juce::File record, base = staging.stagingFolder;
        if (entry != nullptr && entryExistsAt(targetPath)) {
            // A cancelled comparison can fall through all tests to Edited. That does no harm,
            // because the cancelled() test after staging returns before the class is acted on.
            if (matchesInstalledFile(target, *entry, cancel, root)) {
                kind = MemberClass::Current;
            } else {
                for (const PreviousVersion& v : entry->previousVersions)
                    if (matchesInstalledFile(target, previousAsInstalledFile(*entry, v), cancel, root)) {
                        previous = &v;
                        break;
                    }
                kind = previous != nullptr ? MemberClass::Update : MemberClass::Edited;
            }
        }
        if (kind == MemberClass::Current) {
            // A matching checksum is not enough: the installed file must also pass as a ZEM before
            // it is listed. Nothing is unpacked for it.
            if (!isVerifiedZem(targetPath, cancel))
                return stop(error, "an installed library member failed ZEM verification");
            installed.push_back(targetPath);
            continue;
        }
        if (kind == MemberClass::Update) {
            if (!isVerifiedZem(targetPath, cancel))
                return stop(error, "an official predecessor is not a valid ZEM");
            record = updateRecordFolder(staging.stagingFolder, *entry, *previous);
            // A record folder that already exists for this same update is used again instead of
            // opening a second one. `base` moves with it, because the link tests and the check of
            // the staged file must be made against the folder that really contains the record.
            for (const juce::File& locked : staging.lockedFolders)
                if (updateRecordFolder(locked, *entry, *previous).exists()) {
                    record = updateRecordFolder(locked, *entry, *previous);
                    base = locked;
                    break;
                }
            // Tested before creation so that no directory is made through a link, and again
            // afterwards because the path may have changed meanwhile.
            if (!isLinkFreeWithin(record, base) || !record.createDirectory() || !isLinkFreeWithin(record, base))
                return stop(error, "could not create update recovery storage");
        }

        std::unique_ptr<juce::InputStream> in(zip->createStreamForEntry(m.index));
        if (in == nullptr)
            return stop(error, "could not read archive member");
        StagedFile staged;
        // An update is staged inside its record folder, beside "displaced.bin", so that both
        // versions lie together where a later resume looks. Other members take turns with the one
        // "member.bin".
        const std::string stagedPath =
            kind == MemberClass::Update ? pathText(record.getChildFile("replacement.bin")) : memberPath;
        FileHandle out = createStagedFile(stagedPath, staged);
        if (out == nullptr)
            return stop(error, "could not stage archive member");
        const auto size = static_cast<std::uint64_t>(zip->getEntry(m.index)->uncompressedSize);
        if (!stageMember(*in, out.get(), size, cancel, error))
            return false;
        // release() gives up ownership first, so the handle does not close the file a second time.
        // The result matters because buffered bytes may fail to reach the disk only at the close.
        if (std::fclose(out.release()) != 0)
            return stop(error, "could not finish staged member");
        const juce::File stagedFile(juce::String::fromUTF8(staged.path.c_str()));
        // The staged copy is proven before it gets a library name. A member without a manifest
        // entry has no checksum to meet, so only the ZEM test applies to it.
        if ((entry != nullptr && !matchesInstalledFile(stagedFile, *entry, cancel, base))
            || !isVerifiedZem(staged.path, cancel))
            return stop(error, "archive member failed checksum or ZEM verification");
        if (cancelled())
            return stop(error, "download stopped");

        Outcome outcome = Outcome::Installed;
        if (kind == MemberClass::Edited) {
            outcome = keepOrFail(target, *entry, root, cancel, rep, error);
        } else if (kind == MemberClass::Update) {
            outcome = updateOfficialFile(staged.path, target, *entry, *previous, record, base, root, cancel, rep, error);
        } else if (!entryExistsAt(targetPath)) {
            // The parent is checked on both sides of its creation, as for the record folder. If a
            // file takes the name after the test above, the move fails and that file survives.
            if (!isLinkFreeWithin(target, root) || !target.getParentDirectory().createDirectory()
                || !isLinkFreeWithin(target, root) || !moveWithoutReplacing(staged.path, targetPath))
                return stop(error, "could not install member without overwriting an existing file");
        } else if (entry != nullptr) {
            // It appeared since the member was classified.
            if (matchesInstalledFile(target, *entry, cancel, root)) {
                if (!isVerifiedZem(targetPath, cancel))
                    return stop(error, "an installed library member failed ZEM verification");
                if (installFsOps().unlink(staged.path.c_str()) != 0)
                    return stop(error, "could not remove verified install staging");
            } else {
                outcome = keepOrFail(target, *entry, root, cancel, rep, error);
            }
        } else {
            struct stat st {}, stagedStat {};
            const std::string stagedDigest = sha256FileHex(staged.path, cancel);
            // Without a manifest entry, an existing file is accepted only if it equals the staged
            // one byte for byte. The empty-digest test is needed because two failed hashes would
            // otherwise compare equal, and comparing sizes first spares hashing a file that cannot
            // match.
            const bool identical = isLinkFreeWithin(target, root) && ::stat(targetPath.c_str(), &st) == 0
                                   && S_ISREG(st.st_mode) && !stagedDigest.empty()
                                   && ::stat(staged.path.c_str(), &stagedStat) == 0 && stagedStat.st_size == st.st_size
                                   && sha256FileHex(targetPath, cancel) == stagedDigest;
            if (!identical)
                return stop(error, "an existing user file conflicts with this library");
            if (installFsOps().unlink(staged.path.c_str()) != 0)
                return stop(error, "could not remove verified install staging");
        }
        if (outcome == Outcome::Failed)
            return false;
        if (outcome == Outcome::Installed)
            installed.push_back(targetPath);
    }
    // Edits recorded early may have been saved again while later members were unpacked. Each must
    // still match what the report says about it, since the caller goes by that record.
    for (const InstalledFile& kept : rep.preservedFiles) {
        const juce::File path = root.getChildFile(juce::String::fromUTF8(kept.relativePath.c_str()));
        if (!matchesInstalledFile(path, kept, cancel, root) || !isVerifiedZem(pathText(path), cancel))
            return stop(error, "a preserved library file changed before update completion");
    }
    return !cancelled();
}

}  // namespace kv6::core::store
