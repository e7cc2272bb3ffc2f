/*
 * Creates, replaces, syncs, copies and locks files through POSIX calls, and notes the first error
 * of a thread in a per-thread record that callers read after a false, null or non-zero result. The
 * atomic write ties the pieces together: optional lock file, uniquely named temporary next to the
 * target, write, flush, sync, close, then a rename over the target and a sync of its folder. The
 * two openForWriting overloads instead work through fall-backs and put the saved record back when
 * one of them succeeds. Running out of time on a lock or on a busy file is reported by the result
 * alone, not in the record.
 */
#include "runtime/FileOps.h"

#include "platform/Clock.h"
#include "platform/Errno.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <thread>
#include <vector>

namespace kv6::core {
namespace {

// One record per thread, so no lock is needed, but a failure can be read only on the thread where
// it happened.
thread_local IoFailureRecord threadRecord;

int systemOpen(const char* path, int flags) { return ::open(path, flags); }
int systemSync(int fd) { return ::fsync(fd); }
void systemSleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Replaceable entry points, atomic because a swap may come from another thread. They serve the
// sync paths only: creating files and waiting for a lock call the system directly and are not
// affected by a swap.
std::atomic<int (*)(const char*, int)> opOpen { &systemOpen };
std::atomic<int (*)(int)> opSync { &systemSync };
std::atomic<void (*)(unsigned)> opSleep { &systemSleep };

const std::string& longerOf(const std::string& a, const std::string& b) { return b.size() > a.size() ? b : a; }

// Sorts a failed sync into 1, the file system cannot sync, or 2, a real error. writeFileAtomically
// compares against these numbers, so their order matters.
int fsyncClass(int error) { return platform::errnoMeansNotSupported(error) ? 1 : 2; }

FileHandle openTruncating(const std::string& path)
{
    // "e": close-on-exec, so a child process started meanwhile does not inherit it.
    return FileHandle(std::fopen(path.c_str(), "wbe"));
}

}  // namespace

IoFailureRecord& ioFailureRecord() noexcept { return threadRecord; }

void clearIoFailureRecord() noexcept { threadRecord = IoFailureRecord {}; }

void recordIoFailure(int error, std::string_view path, bool directory) noexcept
{
    // The first failure wins until the record is cleared, so follow-up errors from clean-up or
    // retries don't hide the cause. Zero marks an empty record and is therefore never stored as an
    // error.
    if (threadRecord.errorNumber != 0 || error == 0)
        return;
    threadRecord.errorNumber = error;
    threadRecord.pathLength = utf16Length(path);
    threadRecord.directoryFlag = directory ? 1 : 0;
}

void recordAppError(std::uint32_t appErrorNumber) noexcept
{
    if (threadRecord.appErrorNumber == 0)
        threadRecord.appErrorNumber = appErrorNumber;
}

// Counts lead bytes and skips continuation bytes (binary 10xxxxxx). The bytes C3 A9 give 1; F0 9F
// 98 80 give 2, all of it from the first byte. The input is not validated.
std::uint64_t utf16Length(std::string_view utf8) noexcept
{
    std::uint64_t n = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0xF0)
            n += 2;  // four-byte characters need a surrogate pair
        else if ((c & 0xC0) != 0x80)
            n += 1;
    }
    return n;
}

bool makeDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    // Copied at once because the stat below may overwrite errno, and the record should hold the
    // mkdir error.
    const int error = errno;
    struct stat st {};
    // An existing directory counts as success, also when reached through a link, since stat
    // follows links. Parents are not created: a missing one fails with ENOENT.
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    recordIoFailure(error, path, true);
    return false;
}

// Appends process id, address and clock bits and a counter to the whole path, so the new name
// stays in the same folder and a later rename does not cross file systems. The counter separates
// calls within one process, the process id separates running processes.
std::string uniqueSiblingName(std::string_view path)
{
    static const char anchor = 0;
    static std::atomic<unsigned> counter { 0 };
    // Address-space randomisation makes these bits differ between launches.
    const auto addressBits = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&anchor) & 0xFFFFFCu);
    const auto clockBits = static_cast<unsigned long long>(platform::monotonicNanos() & 0xFFFFFFFFu);
    const unsigned n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    char suffix[96];
    std::snprintf(suffix, sizeof suffix, "-%lu-%llx%llx-%u", static_cast<unsigned long>(::getpid()), addressBits,
                  clockBits, n);
    return std::string(path) + suffix;
}

FileHandle createExclusive(const std::string& path, int sharedMode)
{
    // The umask still narrows 0666; 0600 keeps the file to its owner.
    const mode_t mode = sharedMode == 1 ? 0666 : 0600;
    // O_EXCL with O_CREAT also refuses an existing symbolic link, so nobody can
    // redirect the new file by planting a link under its name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        recordIoFailure(errno, path);
        return nullptr;
    }
    FileHandle file(::fdopen(fd, "wb"));
    if (!file) {
        recordIoFailure(errno, path);
        ::close(fd);
        ::unlink(path.c_str());
    }
    return file;
}

// Tries up to four names and goes on only after a name collision, as another error would hit the
// next name too. After a failure path still holds the last name tried, which writeFileAtomically
// puts in its report.
FileHandle createUniqueSibling(const std::string& base, std::string& path, int sharedMode)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        path = uniqueSiblingName(base);
        errno = 0;
        if (FileHandle file = createExclusive(path, sharedMode))
            return file;
        if (errno != EEXIST)
            break;
    }
    return nullptr;
}

// Status tells which step worked: 0 opened directly, 1 after the retry, 2 after removing the old
// file, 3 under a sibling name, in which case path is changed to that name. When nothing works,
// path and status stay as they were and the record keeps the first cause.
FileHandle openForWriting(std::string& path, int* status)
{
    const IoFailureRecord saved = threadRecord;
    auto succeed = [&](FileHandle file, int code) {
        threadRecord = saved;  // a fall-back that worked leaves no failure behind
        if (status != nullptr)
            *status = code;
        return file;
    };

    if (FileHandle file = openTruncating(path)) {
        if (status != nullptr)
            *status = 0;
        return file;
    }
    recordIoFailure(errno, path);

    struct stat st {};
    // lstat looks at the link itself, so a symbolic link is neither given new permissions nor
    // removed here; it goes straight to the sibling name.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The mask strips the file type bits before chmod: a read-only 0444 becomes 0644.
        if ((st.st_mode & S_IWUSR) == 0)
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
        if (FileHandle file = openTruncating(path))
            return succeed(std::move(file), 1);
        recordIoFailure(errno, path);
        if (std::remove(path.c_str()) == 0) {
            if (FileHandle file = openTruncating(path))
                return succeed(std::move(file), 2);
        }
    }

    std::string sibling;
    if (FileHandle file = createUniqueSibling(path, sibling, 0)) {
        path = std::move(sibling);
        return succeed(std::move(file), 3);
    }
    return nullptr;
}

// Unlike the overload above, this one never truncates an existing file: it unlinks it and creates
// a new one, so a process that has the old file open keeps the old content. Codes are 0 created, 2
// created after the unlink, 3 sibling name stored in path, 4 nothing worked.
FileHandle openForWriting(std::string& path, int* code, int mode)
{
    const IoFailureRecord saved = threadRecord;
    const auto answer = [&](FileHandle file, int value) {
        if (file)
            threadRecord = saved;  // abandoned attempts leave no failure behind
        if (code != nullptr)
            *code = value;
        return file;
    };

    if (FileHandle file = createExclusive(path, mode))
        return answer(std::move(file), 0);

    // Only a regular file is ever removed: lstat does not follow a link.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::unlink(path.c_str()) == 0) {
            if (FileHandle file = createExclusive(path, mode))
                return answer(std::move(file), 2);
        } else {
            recordIoFailure(errno, path);
        }
    }

    std::string sibling;
    if (FileHandle file = createUniqueSibling(path, sibling, mode)) {
        path = std::move(sibling);
        return answer(std::move(file), 3);
    }
    return answer(nullptr, 4);
}

bool renamePath(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    // The record holds a path length, not the path, so the longer of the two is noted; on a tie it
    // is the source.
    recordIoFailure(errno, longerOf(from, to));
    return false;
}

int fsyncFile(std::FILE* file, const std::string& path)
{
    if (opSync.load()(::fileno(file)) == 0)
        return 0;
    const int error = errno;
    recordIoFailure(error, path);
    return fsyncClass(error);
}

// Returns 0 synced, 1 sync not supported, 2 error, 3 still busy after five attempts. Only EBUSY is
// retried, with four pauses of 100 ms between the attempts, so at most about 400 ms are spent
// sleeping.
int syncFileToDisk(const std::string& path)
{
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const int fd = opOpen.load()(path.c_str(), O_RDONLY | O_CLOEXEC);
        int error = 0;
        if (fd < 0) {
            error = errno;
            if (error != EBUSY) {
                recordIoFailure(error, path);
                return 2;
            }
        } else {
            const bool synced = opSync.load()(fd) == 0;
            // Saved before close, which may change errno.
            error = errno;
            ::close(fd);
            if (synced)
                return 0;
            if (error != EBUSY) {
                recordIoFailure(error, path);
                return fsyncClass(error);
            }
        }
        if (attempt < kAttempts)
            opSleep.load()(100);
    }
    return 3;
}

bool replaceFile(const std::string& tempPath, const std::string& targetPath)
{
    if (!renamePath(tempPath, targetPath))
        return false;
    // The rename is durable only once the folder entry is on disk, so the folder is synced as
    // well. "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".". This sync is best effort:
    // the rename has already happened, so its failure does not change the result.
    const auto sep = targetPath.find_last_of("/\\");
    std::string folder = sep == std::string::npos ? std::string() : targetPath.substr(0, sep);
    if (folder.empty())
        folder.assign(1, (!targetPath.empty() && (targetPath[0] == '/' || targetPath[0] == '\\')) ? '/' : '.');
    const int fd = opOpen.load()(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        opSync.load()(fd);
        ::close(fd);
    }
    return true;
}

// Works byte by byte: "a/b:c" becomes "a_b_c", and a two-byte UTF-8 character becomes two
// underscores. ".." turns into "__", while "..." is an ordinary name and stays.
std::string fileNameFromIdentifier(std::string_view identifier)
{
    std::string out(identifier);
    bool onlyDots = true;
    for (char& c : out) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'
                       || c == '_' || c == '.';
        if (!keep)
            c = '_';
        if (c != '.')
            onlyDots = false;
    }
    // "", "." and ".." would name the folder itself or its parent.
    if (out.empty())
        return "_";
    if (onlyDots && out.size() <= 2)
        return std::string(out.size(), '_');
    return out;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    // Without this check a self-move would release the lock it is meant to keep. Clearing the
    // source leaves one owner, so the descriptor is closed once.
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void FileLock::release() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);  // closing the descriptor releases the flock
        fd_ = -1;
    }
}

// Polls every 20 ms. A negative timeout waits without limit, zero makes a single try. Cancel is
// looked at after a failed try, so a free lock is granted even when cancel is already set. Each
// call opens its own descriptor, so flock also keeps threads of one process apart, and a holder
// that asks again for the same path waits on itself. The lock file stays on disk afterwards.
FileLock FileLock::acquire(const std::string& lockPath, const std::atomic<bool>* cancel, int timeoutMs)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        recordIoFailure(errno, lockPath);
        return {};
    }
    const std::uint64_t start = platform::monotonicNanos();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return FileLock(fd);
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            recordIoFailure(error, lockPath);
            break;
        }
        if (cancel != nullptr && cancel->load())
            break;
        if (timeoutMs >= 0 && platform::monotonicNanos() - start >= static_cast<std::uint64_t>(timeoutMs) * 1000000u)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return {};
}

int copyStream(FileHandle from, FileHandle to, const std::string& fromPath, const std::string& toPath)
{
    std::vector<char> block(65536);
    int result = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), from.get());
        // A short read means either error or end of file, and ferror tells them apart. 150000
        // bytes arrive as 65536, 65536 and 18928, and the last one ends the loop.
        if (got < block.size() && std::ferror(from.get()) != 0) {
            recordIoFailure(errno, fromPath);
            result = 1;
            break;
        }
        if (got > 0 && std::fwrite(block.data(), 1, got, to.get()) != got) {
            recordIoFailure(errno, toPath);
            result = 2;
            break;
        }
        if (got < block.size())
            break;
    }
    from.reset();
    // Buffered bytes may be written only here, so a full disk can first show up in fclose. An
    // earlier result is kept, as it is the cause. release() stops the handle from closing the
    // stream a second time.
    if (std::fclose(to.release()) != 0 && result == 0) {
        recordIoFailure(errno, toPath);
        result = 2;
    }
    return result;
}

bool writeFileAtomically(const std::string& target, const void* data, std::size_t size,
                         const AtomicWriteOptions& options)
{
    const auto failAt = [&](AtomicWriteReport::Step step, const std::string& file) {
        if (options.report != nullptr) {
            options.report->failed = step;
            options.report->file = file;
        }
        return false;
    };
    // Declared first so that it is destroyed last: the lock covers everything up to and including
    // the rename. It sits on a separate ".lock" file because the rename puts a different file
    // under the target's name.
    FileLock lock;
    if (options.waitForLock) {
        const std::string lockPath = target + ".lock";
        lock = FileLock::acquire(lockPath, options.cancel, options.lockTimeoutMs);
        if (!lock.held())
            return failAt(AtomicWriteReport::Step::Lock, lockPath);
    }

    std::string temp;
    FileHandle file = createUniqueSibling(target, temp, 1);
    if (!file)
        return failAt(AtomicWriteReport::Step::Create, temp);

    bool ok = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
    if (!ok)
        recordIoFailure(errno, temp);
    if (ok && std::fflush(file.get()) != 0) {
        recordIoFailure(errno, temp);
        ok = false;
    }
    // A file system that cannot sync at all still gets the atomic rename, unless
    // the caller counts that as a failure.
    ok = ok && fsyncFile(file.get(), temp) < (options.requireSync ? 1 : 2);
    // The rename would otherwise give the target the temporary's permissions, so those of an
    // existing target are copied over: a 0640 file stays 0640.
    struct stat st {};
    if (ok && ::stat(target.c_str(), &st) == 0)
        ::fchmod(::fileno(file.get()), st.st_mode & 07777);
    // Closed whether or not the earlier steps worked, and before beforeRename runs, so that
    // callback sees the complete file under its temporary name.
    if (std::fclose(file.release()) != 0 && ok) {
        recordIoFailure(errno, temp);
        ok = false;
    }
    // If beforeRename returns false, the target is left untouched, the temporary is deleted and
    // the step reported is Rename.
    const bool renamed = ok && (!options.beforeRename || options.beforeRename(temp)) && replaceFile(temp, target);
    if (renamed)
        return true;
    ::unlink(temp.c_str());
    return failAt(ok ? AtomicWriteReport::Step::Rename : AtomicWriteReport::Step::Write, temp);
}

namespace testhooks {

SyncOps systemSyncOps() noexcept { return { &systemOpen, &systemSync, &systemSleep }; }

// Returns the previous operations, so passing the result back restores them. The three are
// exchanged one after another; swap them while no sync is running, or it may see a mix.
SyncOps setSyncOps(const SyncOps& ops) noexcept
{
    return { opOpen.exchange(ops.openPath), opSync.exchange(ops.syncDescriptor), opSleep.exchange(ops.sleepMs) };
}

}  // namespace testhooks

}  // namespace kv6::core
