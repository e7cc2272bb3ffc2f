/*
 * Turns a pack manifest into installed files in two phases, with the staging files in the
 * downloads folder between them. The manifest and the folders are checked first, then a lock on
 * the staging files is held until the call returns. One or two threads claim files from a shared
 * counter, download or resume them and compare their SHA-256, while a follower thread hashes each
 * download as it grows. Installation starts once all files have passed, so a failed download
 * installs nothing. A staging file is unlinked after its install or on a mismatch; after a cancel
 * or a dropped transfer it stays, and the next call resumes from its size.
 */
#include "services/store/DownloadManager.h"

#include "format/Result.h"
#include "library/scan/LibraryInstall.h"
#include "platform/Threads.h"
#include "runtime/Checksums.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "services/community/KitCommunityRecord.h"
#include "services/store/InstallJournal.h"
#include "services/store/InstallNames.h"
#include "services/store/InstallPaths.h"
#include "services/store/InstallStaging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv6::core::store {
namespace {

constexpr const char* kNeedsNewerBuild =
    "This library needs a newer version of Kolvaren 6. Update Kolvaren 6, then download it again.";
constexpr const char* kUnsafeManifestNames = "manifest file names or sizes are unsafe";
constexpr const char* kDestinationIsLink = "download destination is a link";
constexpr const char* kInstallNotVerified = "install failed: the downloaded file did not verify";

// One manifest file on its way through staging. `file` points into the manifest, which must
// outlive this record. The thread that claimed the record writes `status`, and the caller reads it
// after both workers have ended.
struct StagedPackFile {
    const ManifestFile* file = nullptr;
    std::string path;
    StoreStatus status;
    // Bytes on disk as last reported; written and summed under VerifyContext::mutex, because both
    // workers add up all records.
    std::uint64_t present = 0;
};

// What the verifying threads share. It holds references to the caller's locals, so the helper must
// be joined before this goes out of scope.
struct VerifyContext {
    // The next unclaimed index. With three files and two workers, 0, 1 and 2 are each handed out
    // once, and the values 3 and 4 end the workers.
    std::atomic<std::uint64_t> next{0};
    std::vector<StagedPackFile>& files;
    std::atomic<bool>* cancel;
    // Guards each record's `present` and keeps the workers' progress calls from overlapping.
    std::mutex mutex;
    const DownloadManager::Progress& progress;
    std::uint64_t total;
    StoreBackend& backend;
    const PackManifest& manifest;
};

// A null flag means the operation cannot be cancelled.
bool cancelRaised(std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load(std::memory_order_acquire);
}

// lstat looks at the link itself where stat would follow it. A path that does not exist counts as
// no link.
bool isSymlinkPath(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string parentOfPath(const std::string& path)
{
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// The caller holds VerifyContext::mutex.
std::uint64_t bytesPresent(const std::vector<StagedPackFile>& files)
{
    std::uint64_t sum = 0;
    for (const StagedPackFile& f : files)
        sum += f.present;
    return sum;
}

void unlinkStaged(const std::string& path)
{
    (void) ::unlink(path.c_str());
}

// Hashes a staging file while downloadFile appends to it, so the digest is ready when the
// last byte lands instead of costing a second pass over the file. It starts at the first
// progress report (the stream has opened the file by then) and reads only what the kernel
// holds. Its digest counts only when it read exactly the finished file: the same inode,
// never shrunk, reports that never went back, `bytes` in all; otherwise the caller hashes
// the file again.
class TailHasher {
public:
    TailHasher(std::string path, std::atomic<bool>* cancel) : path(std::move(path)), cancel(cancel) {}
    ~TailHasher()
    {
        // Needed when finishedDigest was not reached, as after a failed download: the follower may
        // be asleep and must be told to end before the join, and destroying a joinable std::thread
        // terminates the process.
        finish();
        if (thread.joinable())
            thread.join();
    }
    // The follower thread keeps `this`, so the object must stay where it is.
    TailHasher(const TailHasher&) = delete;
    TailHasher& operator=(const TailHasher&) = delete;

    // Each progress report of the stream. The downloading thread.
    void grew(std::uint64_t done)
    {
        // The stream appends: a report that does not move forward means the file was
        // rewritten, and what the follower read may not be what is there now.
        if (done <= lastDone)
            spoiled = true;
        // Reports of 4096, 8192 and 4096 spoil the digest at the third. A first report of 0 spoils
        // it too, since lastDone starts at 0.
        lastDone = done;
        if (!thread.joinable()) {
            // Started at the first report, but the follower reads from offset 0, so the bytes kept
            // from an earlier, resumed download are in the digest as well.
            thread = std::thread([this] { follow(); });
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // A counter changed under the mutex keeps a report that lands between the follower's
            // last read and its wait: the follower then sees a number other than `seen` and does
            // not sleep.
            ++generation;
        }
        wake.notify_one();
    }
    // The digest of the finished file of `bytes` bytes, or "" when it must be hashed
    // again. The downloading thread, after downloadFile returned; joins the follower.
    std::string finishedDigest(std::uint64_t bytes)
    {
        finish();
        // No report came, so no follower ran and there is nothing to trust; the caller hashes the
        // file itself.
        if (!thread.joinable())
            return {};
        // From here on the follower's fields can be read without a lock.
        thread.join();
        struct stat st {};
        // The follower kept reading the file it opened, even if the path has since come to name
        // another. Looking the path up again and comparing inode and device finds that case, and
        // lstat rejects a link.
        if (spoiled || failed || hashed != bytes || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
            || st.st_ino != inode || st.st_dev != device || static_cast<std::uint64_t>(st.st_size) != bytes)
            return {};
        const auto digest = hash.finish();
        return lowerHex(digest.data(), digest.size());
    }

private:
    // Safe to call twice, as happens when the destructor follows finishedDigest. The flag is set
    // under the mutex so that a follower about to wait cannot miss it.
    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        wake.notify_one();
    }

    void follow()
    {
        // O_NOFOLLOW makes the open fail on a link; that only costs the early digest, not the
        // download.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            failed = true;
            if (fd >= 0)
                ::close(fd);
            return;
        }
        inode = st.st_ino;
        device = st.st_dev;
        std::vector<unsigned char> piece(1 << 20);
        std::uint64_t seen = 0;
        bool last = false;
        while (!failed) {
            if (cancelRaised(cancel)) {
                failed = true;
                break;
            }
            // `hashed` is both the count of digested bytes and the next read position, so the two
            // cannot drift apart.
            const ssize_t got = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(hashed));
            if (got < 0) {
                // An interrupted read leaves `failed` false and is tried again; any other error
                // ends the loop through its condition.
                failed = errno != EINTR;
                continue;
            }
            if (got > 0) {
                hash.update(piece.data(), static_cast<std::size_t>(got));
                hashed += static_cast<std::uint64_t>(got);
                continue;
            }
            // At the file's end: a file that shrank was rewritten under us.
            if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < hashed) {
                failed = true;
                break;
            }
            // The end counts only at an empty read made after `ended` was seen. With 900 of 1000
            // bytes hashed when it is raised, the next read takes 100, the one after returns 0,
            // and the loop leaves with hashed at 1000.
            if (last)
                break;
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return ended || generation != seen; });
            seen = generation;
            // One more read after the end: the stream's last bytes were flushed before it.
            last = ended;
        }
        ::close(fd);
    }

    const std::string path;
    std::atomic<bool>* const cancel;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t generation = 0;  // under mutex
    bool ended = false;            // under mutex
    // The downloading thread's own.
    std::uint64_t lastDone = 0;
    bool spoiled = false;
    // The follower's own until it is joined.
    Sha256 hash;
    std::uint64_t hashed = 0;
    ino_t inode = 0;
    dev_t device = 0;
    bool failed = false;
};

// Takes files until none are left and leaves each result in the record's status. A failed file
// does not stop the others; the caller looks at the statuses once the workers are done.
void verifyWorker(VerifyContext& v)
{
    for (;;) {
        const std::uint64_t at = v.next.fetch_add(1);
        if (at >= v.files.size())
            return;
        StagedPackFile& staged = v.files[at];
        const ManifestFile& file = *staged.file;
        if (cancelRaised(v.cancel)) {
            // Going on instead of returning gives the files not yet claimed a Canceled status too,
            // so they cannot pass for verified.
            staged.status = StoreStatus::make(StoreStatus::Canceled);
            continue;
        }
        if (isSymlinkPath(staged.path)) {
            staged.status = StoreStatus::make(StoreStatus::Refused, "download staging path is a link");
            continue;
        }
        std::uint64_t offset = 0;
        std::string followed;
        struct stat st {};
        if (::stat(staged.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            // For a file of 1000 bytes, 400 on disk resume at 400, 1000 need no transfer, and 1200
            // cannot be a prefix of it, so the download starts at 0.
            offset = size <= file.bytes ? size : 0;
        }
        // A full-sized file skips the download but not the hash below. An empty manifest file goes
        // through downloadFile, since offset 0 also stands for nothing staged.
        if (offset != 0 && offset == file.bytes) {
            const std::lock_guard<std::mutex> lock(v.mutex);
            staged.present = file.bytes;
            staged.status = {};
            if (v.progress) {
                const std::uint64_t sum = bytesPresent(v.files);
                v.progress({sum, v.total, sum == v.total ? 2 : 0});
            }
        } else {
            // Lives in this block only, so its thread is joined before the code below unlinks or
            // rehashes the file.
            TailHasher tail(staged.path, v.cancel);
            const auto perFile = [&v, &staged, &tail](const DownloadProgress& p) {
                tail.grew(p.done);
                const std::lock_guard<std::mutex> lock(v.mutex);
                staged.present = p.done;
                if (v.progress)
                    v.progress({bytesPresent(v.files), v.total, 0});
            };
            staged.status = v.backend.downloadFile(v.manifest.packId, file, staged.path, offset, perFile, v.cancel);
            if (staged.status.ok()) {
                struct stat after {};
                const std::uint64_t size =
                    ::stat(staged.path.c_str(), &after) == 0 ? static_cast<std::uint64_t>(after.st_size) : 0;
                // If 1000 bytes are expected, 900 give Unreachable and the file stays to be
                // resumed; 1100 give ChecksumMismatch, and it is unlinked below because no resume
                // could repair it.
                if (size != file.bytes)
                    staged.status = StoreStatus::make(
                        size < file.bytes ? StoreStatus::Unreachable : StoreStatus::ChecksumMismatch,
                        "download size mismatch");
            }
            if (staged.status.ok())
                followed = tail.finishedDigest(file.bytes);
        }
        if (staged.status.kind == StoreStatus::ChecksumMismatch)
            unlinkStaged(staged.path);
        if (!staged.status.ok())
            continue;
        // The second pass runs for a file that was already complete on disk and for one whose
        // follower gave no usable digest.
        const std::string hash = followed.empty() ? sha256FileHex(staged.path, v.cancel) : followed;
        // Tested before the comparison: a hash cut short by the cancel would look like a mismatch
        // and cost the staged file.
        if (cancelRaised(v.cancel)) {
            staged.status = StoreStatus::make(StoreStatus::Canceled);
            continue;
        }
        // Our digests are lower-case hex, while the manifest may use capitals.
        std::string expected = file.sha256;
        for (char& c : expected)
            if (c >= 'A' && c <= 'F')
                c = static_cast<char>(c - 'A' + 'a');
        if (hash != expected) {
            unlinkStaged(staged.path);
            staged.status = StoreStatus::make(StoreStatus::ChecksumMismatch, "sha256 mismatch for " + file.name);
        }
    }
}

// A community pack's kit must carry the pack's id and at least the manifest's revision.
bool passesCommunityCheck(const PackManifest& manifest, const StagedPackFile& staged)
{
    if (!isCommunityPackId(manifest.packId))
        return true;
    // An empty version leaves this at 0, so it sets no minimum revision.
    std::uint64_t wanted = 0;
    for (const char c : manifest.version) {
        // The limit keeps the next step within 64 bits: 1844674407370955160 * 10 + 9 still fits.
        // Anything but digits fails the check.
        if (c < '0' || c > '9' || wanted > 1844674407370955160ULL)
            return false;
        wanted = wanted * 10 + static_cast<std::uint64_t>(c - '0');
    }
    community::KitCommunityRecord record;
    if (!community::readKitCommunityRecord(staged.path, record))
        return false;
    // Compares the part of the id after its first ten characters. substr throws on a shorter id,
    // so this relies on isCommunityPackId having accepted it.
    return record.id == manifest.packId.substr(10) && record.revision >= wanted;
}

// Releases the staging lock on each return path of downloadAndInstall; a negative fd means there
// is nothing to release.
class PackStagingLock {
public:
    ~PackStagingLock()
    {
        if (fd >= 0) {
            (void) ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }
    int fd = -1;
};

}  // namespace

// Blocks until the pack is installed, failed or cancelled; the result is in the outcome's status.
// Files are installed one by one without a rollback, so a failure at the second leaves the first
// in place and listed in installedPaths.
InstallOutcome DownloadManager::downloadAndInstall(StoreBackend& backend, const PackManifest& manifest,
                                                   const DownloadDirs& dirs, lib::IndexStore* index,
                                                   const Progress& progress, std::atomic<bool>* cancel)
{
    InstallOutcome out;
    const auto copyManifest = [&out, &manifest] {
        out.manifest = manifest;
        out.version = manifest.version;
        out.inventory = manifest.installedFiles;
    };
    // Moves `out` away, so it may only be used in a return statement. Paths and reports gathered
    // so far go along with the failure.
    const auto end = [&out](std::uint8_t kind, std::string message) {
        out.status = StoreStatus::make(kind, std::move(message));
        return std::move(out);
    };
    copyManifest();

    const bool included = manifest.packId == kIncludedLibraryPackId;
    const bool hasTarget = !manifest.installTarget.empty();
    if (hasTarget) {
        // "morph" is the one target handled here, and it needs a morph folder. Another target is
        // answered with the request to update the program.
        if (manifest.installTarget != "morph" || included || dirs.morphDir.empty())
            return end(StoreStatus::Refused, withErrorCode(kNeedsNewerBuild, 434));
    } else if (included
               && (manifest.version.empty() || manifest.folder != "Zem Files" || manifest.installedFiles.empty()
                   || manifest.files.size() != 1 || !isZipName(manifest.files[0].name))) {
        return end(StoreStatus::Malformed, "included library requires a versioned archive and inventory");
    }
    if (manifest.files.empty())
        return end(StoreStatus::Malformed, "manifest has no files");
    // Filled in by the name and size check; it is the total in the progress reports.
    std::uint64_t total = 0;
    if (!manifestFilesAreSafe(manifest, hasTarget, &total))
        return end(StoreStatus::Malformed, kUnsafeManifestNames);

    const std::string destination = hasTarget ? dirs.morphDir : dirs.libraryDir;
    // Checked before the folders are made, since creating or locking files through a link would
    // act on the place it points to.
    if (isSymlinkPath(dirs.downloadsDir) || isSymlinkPath(destination))
        return end(StoreStatus::Refused, kDestinationIsLink);
    (void) makeDirectory(dirs.downloadsDir);
    if (hasTarget)
        (void) makeDirectory(parentOfPath(dirs.morphDir));
    (void) makeDirectory(destination);

    PackStagingLock lock;
    bool reported = false;
    // Two calls that share this lock name would write the same staging files, so the second waits
    // here. The wait is reported once, and `cancel` can end it.
    const bool locked = lockFileExclusive(lock.fd, pathJoin(dirs.downloadsDir, stagingLockName(manifest)), cancel,
                                          [&] {
                                              if (progress && !reported)
                                                  progress({0, total, 1});
                                              reported = true;
                                          });
    if (!locked)
        return end(cancelRaised(cancel) ? StoreStatus::Canceled : StoreStatus::Refused,
                   "could not reserve the download staging files");

    // The folders to create, outermost first, with the install folder last. It stays empty for the
    // included library, which goes straight into the library folder.
    std::vector<std::string> folders;
    std::string installFolder = dirs.libraryDir;
    if (!included) {
        if (isCommunityPackId(manifest.packId)) {
            auto list = communityInstallFolders(destination, manifest.folder, manifest);
            if (!list || list->empty())
                return end(StoreStatus::Malformed, kUnsafeManifestNames);
            folders = std::move(*list);
        } else {
            const auto name = packFolderName(manifest.folder, manifest.packId);
            if (!name)
                return end(StoreStatus::Malformed, kUnsafeManifestNames);
            folders.push_back(pathJoin(destination, *name));
        }
        installFolder = folders.back();
    }

    // Sized once and not grown afterwards, because the workers hold references to its elements.
    std::vector<StagedPackFile> staged(manifest.files.size());
    for (std::size_t i = 0; i < staged.size(); ++i) {
        staged[i].file = &manifest.files[i];
        staged[i].path = pathJoin(dirs.downloadsDir, stagedFileName(manifest, manifest.files[i]));
    }
    {
        VerifyContext v{{0}, staged, cancel, {}, progress, total, backend, manifest};
        // The calling thread works as well, so two or more files are handled by two threads and a
        // single file needs no helper.
        if (staged.size() >= 2) {
            std::thread helper([&v] {
                platform::setCurrentThreadName(kThreadVerify);
                verifyWorker(v);
            });
            verifyWorker(v);
            helper.join();
        } else {
            verifyWorker(v);
        }
    }
    // The first failure in manifest order is the one returned, not the first in time: if file 1
    // was cancelled and file 2 mismatched, the outcome is Canceled.
    for (const StagedPackFile& f : staged)
        if (!f.status.ok())
            return end(f.status.kind, f.status.message);
    // One refused file discards the whole staged set, since its checksum was right and resuming
    // would bring back the same content.
    for (const StagedPackFile& f : staged) {
        if (!passesCommunityCheck(manifest, f)) {
            for (const StagedPackFile& g : staged)
                unlinkStaged(g.path);
            return end(StoreStatus::Refused, "invalid");
        }
    }
    if (progress)
        progress({total, total, 2});

    const auto makeFolders = [&] {
        for (const std::string& f : folders)
            (void) makeDirectory(f);
        (void) makeDirectory(installFolder);
    };
    // rmdir removes only empty directories, so folders holding earlier files stay. The innermost
    // goes first, as a parent is not empty before that.
    const auto removeEmptyFolders = [&] {
        (void) ::rmdir(installFolder.c_str());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            if (*it != installFolder)
                (void) ::rmdir(it->c_str());
    };
    const auto linkFree = [&] { return isLinkFreeWithin(juce::File(juce::String(installFolder)),
                                                        juce::File(juce::String(destination))); };

    for (const StagedPackFile& f : staged) {
        const std::string& name = f.file->name;
        if (cancelRaised(cancel))
            return end(StoreStatus::Canceled, {});
        if (isZipName(name)) {
            // The plain unzip gets neither the manifest nor a report, so it does not do for the
            // included library, whose journal is written from the report.
            if (!dirs.unzipWithReport && !dirs.unzipForManifest && (!dirs.unzip || included))
                return end(StoreStatus::Refused, "this build cannot unpack " + name);
            makeFolders();
            std::vector<std::string> installed;
            std::string error;
            bool ok = false;
            // The callback that takes the most information wins; only this one fills out.report.
            if (dirs.unzipWithReport)
                ok = dirs.unzipWithReport(f.path, installFolder, manifest, cancel, index, installed, error, &out.report);
            else if (dirs.unzipForManifest)
                ok = dirs.unzipForManifest(f.path, installFolder, manifest, cancel, index, installed, error);
            else
                ok = dirs.unzip(f.path, installFolder, installed, error);
            // Added before `ok` is looked at, so that files from a partly unpacked archive are
            // still reported.
            out.installedPaths.insert(out.installedPaths.end(), installed.begin(), installed.end());
            // Written even when unpacking failed, so that the updates which did complete are on
            // record.
            if (included && !out.report.completedUpdates.empty())
                (void) writeInstallJournal(dirs.downloadsDir, manifest, installFolder, out.report, false, nullptr, false);
            if (!ok) {
                const std::uint8_t kind = cancelRaised(cancel) ? StoreStatus::Canceled : StoreStatus::Refused;
                removeEmptyFolders();
                return end(kind, error.empty() ? "could not unpack " + name : error);
            }
            // The archive is unlinked only after this record succeeds. On failure it stays staged
            // at full size, and the next call rehashes it without a download.
            if (included
                && (cancelRaised(cancel)
                    || !writeInstallJournal(dirs.downloadsDir, manifest, installFolder, out.report, true, cancel, true)))
                return end(cancelRaised(cancel) ? StoreStatus::Canceled : StoreStatus::Refused,
                           "could not verify and record the completed library update");
            unlinkStaged(f.path);
            continue;
        }
        makeFolders();
        // A folder swapped for a link since the checks would carry the install elsewhere.
        if (!linkFree())
            return end(StoreStatus::Refused, kDestinationIsLink);
        std::string installed;
        if (hasTarget) {
            installed = installMorphBank(f.path, installFolder, *f.file, dirs.isMorphContainer);
        } else {
            const lib::InstallResult result = lib::installIntoLibrary(f.path, installFolder, name, index);
            if (result.success)
                installed = result.installedPath;
        }
        // Both install routes signal failure by an empty path. The staged file is kept in that
        // case.
        if (installed.empty()) {
            removeEmptyFolders();
            return end(StoreStatus::Refused, withErrorCode(kInstallNotVerified, 425));
        }
        unlinkStaged(f.path);
        out.installedPaths.push_back(installed);
    }
    copyManifest();
    return out;
}

}  // namespace kv6::core::store
