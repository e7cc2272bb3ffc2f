/*
 * Claims a library's hidden staging folder, and the recovery folder beside it when that is owned,
 * for one holder at a time. prepareInstallStaging refuses links, locks recovery, finds or creates
 * staging, locks that too, and settles ownership again under each lock. Ownership means the right
 * text in the marker file; a folder that is empty or holds only an empty lock file may still be
 * claimed. Recovery is locked before staging, and code taking both must keep that order or two
 * processes could wait on each other. The descriptors live in InstallStaging, whose destructor
 * releases them after a failed preparation as well.
 */
#include "services/store/InstallStaging.h"

#include "runtime/Checksums.h"
#include "services/store/InstallFiles.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreJson.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kv6::core::store {

namespace {

// These names are looked up on disk, so changing the marker's name would make folders marked
// earlier count as not owned.
constexpr const char* kMarkerName = "owner.txt";
// A fixed name, so that a marker write cut off by a kill is recognised and cleared.
constexpr const char* kMarkerTemporary = "owner.txt.tmp";
// Processes exclude each other only while they agree on this name.
constexpr const char* kLockName = "install.lock";

bool isEmptyRegularFile(const juce::File& file, const juce::File& folder)
{
    struct stat st {};
    return isLinkFreeWithin(file, folder) && ::lstat(pathText(file).c_str(), &st) == 0 && S_ISREG(st.st_mode)
           && st.st_size == 0;
}

// The text goes to a temporary file, is synced and then renamed, so a reader sees the whole marker
// or none. O_TRUNC reuses a leftover temporary file, and O_NOFOLLOW makes the open fail when that
// name is a link.
bool writeMarker(const juce::File& folder)
{
    const std::string temporary = pathText(folder.getChildFile(kMarkerTemporary));
    const std::string text = std::string(kOwnerMarkerText) + "\r\n";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure; it is not continued.
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && installFsOps().fsync(fd) == 0;
    const std::string marker = pathText(folder.getChildFile(kMarkerName));
    // close stands first so the descriptor is released even when the write failed; the rename is
    // reached only after a complete, synced write.
    if (::close(fd) != 0 || !written || installFsOps().rename(temporary.c_str(), marker.c_str()) != 0) {
        installFsOps().unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Returns false so that a caller can set the error and leave in one statement.
bool fail(std::string& error, const char* text)
{
    error = text;
    return false;
}

}  // namespace

InstallStaging::~InstallStaging()
{
    lockedFolders.clear();
    // -1 means never opened. After a cancel or a flock error a descriptor can be open without its
    // lock, and it has to be closed all the same.
    for (int* fd : {&recoveryLockFd, &stagingLockFd})
        if (*fd != -1) {
            ::flock(*fd, LOCK_UN);
            ::close(*fd);
            *fd = -1;
        }
}

// `descriptor` is overwritten without closing its old value, so it must not hold an open file on
// entry. After a false result it may still be open.
bool lockFileExclusive(int& descriptor, const std::string& path, std::atomic<bool>* cancel,
                       const std::function<void()>& onWait)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return false;
    // O_NOFOLLOW covers a link put in place after the lstat above.
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    bool waited = false;
    for (;;) {
        // Checked before each try, so a flag that is already set gives false even when the lock is
        // free.
        if (cancel != nullptr && cancel->load(std::memory_order_acquire))
            return false;
        // Polling without blocking lets a cancel be noticed after about one 20 ms sleep; a
        // blocking flock could wait for as long as the other holder keeps the lock.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (!waited && onWait)
            onWait();
        waited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool isOwnedStaging(const juce::File& folder)
{
    const juce::File marker = folder.getChildFile(kMarkerName);
    struct stat st {};
    if (!isLinkFreeWithin(marker, folder) || ::stat(pathText(marker).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    const std::string text = readWholeFile(pathText(marker));
    // Surrounding blanks are ignored, which accepts the CR LF that writeMarker adds; the text
    // between must match exactly.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1) == kOwnerMarkerText;
}

bool hasEmptyLockFile(const juce::File& folder)
{
    return isEmptyRegularFile(folder.getChildFile(kLockName), folder);
}

// A folder that cannot be opened gives false, so it is treated as foreign. A finished marker also
// gives false, since only its temporary file is excused.
bool isEmptyOrLockOnly(const juce::File& folder)
{
    DIR* dir = ::opendir(pathText(folder).c_str());
    if (dir == nullptr)
        return false;
    bool only = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (name == kMarkerTemporary && isLinkFreeWithin(folder.getChildFile(kMarkerTemporary), folder))
            continue;
        if (name != kLockName || !isEmptyRegularFile(folder.getChildFile(kLockName), folder)) {
            only = false;
            break;
        }
    }
    ::closedir(dir);
    return only;
}

juce::File updateRecordFolder(const juce::File& base, const InstalledFile& file, const PreviousVersion& previous)
{
    Sha256 hash;
    // The digests are lower-cased but the path is not, so the path must be spelled the same way to
    // find its record again. Each field is length-prefixed to keep its borders in the hash.
    for (const std::string& field : {file.relativePath, toLowerAscii(file.sha256), toLowerAscii(previous.sha256)}) {
        const std::string length = std::to_string(field.size()) + ":";
        hash.update(length.data(), length.size());
        hash.update(field.data(), field.size());
    }
    const auto digest = hash.finish();
    const std::string name = lowerHex(digest.data(), digest.size());
    return base.getChildFile("updates").getChildFile(juce::String(name));
}

// For root "/music/Kits" the folders are "/music/Kits/.kv6-install" and
// "/music/.Kits.kv6-install". Both are filled in before the first check, so they are set even when
// the call fails.
bool prepareInstallStaging(const juce::File& root, const PackManifest& manifest, std::atomic<bool>* cancel,
                           bool create, InstallStaging& staging, std::string& error)
{
    const juce::File parent = root.getParentDirectory();
    staging.stagingFolder = root.getChildFile(".kv6-install");
    staging.recoveryFolder = parent.getChildFile("." + root.getFileName() + ".kv6-install");
    // A root that is its own parent, the top of the file system, has no place beside it for
    // recovery storage.
    if (parent.getFullPathName() == root.getFullPathName() || !isLinkFreeWithin(root, parent)
        || !isLinkFreeWithin(staging.recoveryFolder, parent) || !isLinkFreeWithin(staging.stagingFolder, root))
        return fail(error, "unsafe library recovery path");

    const juce::File& recovery = staging.recoveryFolder;
    if (recovery.exists()) {
        if (isOwnedStaging(recovery)) {
            if (!lockFileExclusive(staging.recoveryLockFd, pathText(recovery.getChildFile(kLockName)), cancel, {}))
                return fail(error, "could not reserve library recovery");
            // Read again under the lock, because an earlier holder may have changed the folder
            // during the wait.
            if (!isOwnedStaging(recovery))
                return fail(error, "library recovery storage is not owned by Kolvaren");
            staging.lockedFolders.push_back(recovery);
        } else {
            // A recovery folder without the marker is tolerated, unlocked and unlisted, as long as
            // it holds none of the records this manifest's previous versions would use. One such
            // record, or a link on the way to it, refuses the install.
            for (const InstalledFile& file : manifest.installedFiles)
                for (const PreviousVersion& previous : file.previousVersions) {
                    const juce::File record = updateRecordFolder(recovery, file, previous);
                    struct stat st {};
                    if (!isLinkFreeWithin(record, recovery) || ::lstat(pathText(record).c_str(), &st) == 0)
                        return fail(error, "library recovery storage is not owned by Kolvaren");
                }
        }
    }

    const juce::File& folder = staging.stagingFolder;
    struct stat st {};
    const bool exists = ::lstat(pathText(folder).c_str(), &st) == 0;
    // Success without a staging lock: the caller did not ask for creation, and stagingLockFd stays
    // -1.
    if (!exists && !create)
        return true;
    if (!exists) {
        if (!folder.createDirectory())
            return fail(error, "could not create private install staging");
    } else if (!isOwnedStaging(folder) && !hasEmptyLockFile(folder) && !isEmptyOrLockOnly(folder)) {
        // This first test runs before the lock file is created, so a foreign folder does not gain
        // one. A plain file with the staging name ends here too, as it fails all three tests.
        return fail(error, "install staging is not owned by Kolvaren");
    }
    if (!lockFileExclusive(staging.stagingLockFd, pathText(folder.getChildFile(kLockName)), cancel, {}))
        return fail(error, "could not reserve install staging");
    // The deciding test, made under the lock. A folder with an empty lock file and other content
    // passes the one above, but without a marker it is refused here. Writing the marker under the
    // lock keeps two processes from claiming the folder at once.
    if (!isOwnedStaging(folder)) {
        if (!isEmptyOrLockOnly(folder))
            return fail(error, "install staging is not owned by Kolvaren");
        // Under the lock: a marker write cut off earlier leaves its temporary file.
        installFsOps().unlink(pathText(folder.getChildFile(kMarkerTemporary)).c_str());
        if (!writeMarker(folder))
            return fail(error, "could not identify install staging");
    }
    // Added only once the folder is both locked and marked, which is what the list promises.
    staging.lockedFolders.push_back(folder);
    // A cancel at this point returns false without setting `error`, and the locks stay held until
    // the record is destroyed.
    return cancel == nullptr || !cancel->load(std::memory_order_acquire);
}

}  // namespace kv6::core::store
