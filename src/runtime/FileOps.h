#pragma once
// Crash-safe file primitives. The durable pattern built from them: write the new
// content to a temporary file in the target's own folder, flush it, force it to
// disk, then rename it over the target and force the folder entry to disk, so a
// crash leaves the old or the new target and never a half-written one.
// No primitive throws for file-system errors; each returns a small code and
// notes the first errno of the thread's unit of work in its IoFailureRecord.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv6::core {

// The first failure of a thread's unit of work (thread-local, zero at thread start).
struct IoFailureRecord {
    std::uint32_t appErrorNumber = 0;  // set by higher-level code (the 8000s) while still 0
    std::int32_t errorNumber = 0;      // the OS errno of the first failed primitive
    std::uint64_t pathLength = 0;      // in UTF-16 code units
    std::uint8_t directoryFlag = 0;    // 1 when creating a directory failed
};

// This thread's record. Jobs clear it before each item and copy it when the item fails.
IoFailureRecord& ioFailureRecord() noexcept;
void clearIoFailureRecord() noexcept;

// Records errno and the path (UTF-16 length) unless an errno is already held or error is 0.
void recordIoFailure(int error, std::string_view path, bool directory = false) noexcept;
// Records an application error number unless one is already held.
void recordAppError(std::uint32_t appErrorNumber) noexcept;

// Length of UTF-8 text in UTF-16 code units.
std::uint64_t utf16Length(std::string_view utf8) noexcept;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
// A buffered byte stream on an open descriptor; closing it closes the descriptor.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Creates one directory level (0755 less the umask). True when created or when
// the path already is a directory; missing parents are not created.
bool makeDirectory(const std::string& path);

// The truncating form, for files this process owns and rewrites in place.
// Opens the path for writing in byte mode, truncating. status (optional):
// 0 opened directly; 1 after making an existing read-only file owner-writable;
// 2 after removing the existing file; 3 opened a new unique sibling instead,
// whose name replaces path. A success leaves no failure in the record.
// Any thread; allocates.
FileHandle openForWriting(std::string& path, int* status = nullptr);

// The exclusive form, for new files beside ones another writer may hold: never
// opens or truncates an existing file. Creates the path with createExclusive
// (mode 1: 0666, else 0600, less the umask). code (optional): 0 created at the
// path; 2 a regular file was in the way and was removed first; 3 the name was
// taken by something else (a folder, a link, a special file, which are left
// alone) or the removal failed, so a unique sibling (uniqueSiblingName, up to
// four names while they exist) was created and path now holds its name; 4
// nothing was created (null), with the first failure kept in the record. A
// success leaves the record as it was before the call. Any thread; allocates.
FileHandle openForWriting(std::string& path, int* code, int mode);

// path + "-<pid>-<24 address bits><low 32 bits of the monotonic ns>-<counter>", hex in the middle.
std::string uniqueSiblingName(std::string_view path);

// Creates the file only if it does not exist (O_EXCL, close-on-exec, and never
// through a symbolic link); mode 0666 less the umask when sharedMode is 1, else 0600.
FileHandle createExclusive(const std::string& path, int sharedMode);

// Creates a new file named uniqueSiblingName(base) with createExclusive, trying
// new names while a name exists (four attempts). path then holds the name: the
// created one, or after a failure the last one tried.
FileHandle createUniqueSibling(const std::string& base, std::string& path, int sharedMode);

// Renames within one file system, replacing an existing target.
bool renamePath(const std::string& from, const std::string& to);

// Forces the open file's data to disk (the caller flushes its buffer first).
// 0 done; 1 the file system cannot sync (ENOTSUP/EOPNOTSUPP, ENOSYS, EINVAL); 2 other error.
int fsyncFile(std::FILE* file, const std::string& path);

// Opens the path read-only and forces it to disk, waiting 100 ms between up to
// five busy answers. 0 done; 1 cannot sync; 2 cannot open or other error; 3 still busy.
int syncFileToDisk(const std::string& path);

// Renames the temporary file onto the target, then forces the target's folder
// entry to disk (failures of that step are ignored). False only when the rename fails.
bool replaceFile(const std::string& tempPath, const std::string& targetPath);

// A file name made from an identifier: keeps 0-9 A-Z a-z '-' '_' '.', turns
// every other byte into '_'. Never "", "." or "..", so it stays inside its folder.
std::string fileNameFromIdentifier(std::string_view identifier);

// An exclusive advisory lock (flock) on a ".lock" file, held while the object lives.
// Lock files stay in place: deleting one while another process waits on it would
// let two writers in at once.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    bool held() const noexcept { return fd_ >= 0; }
    void release() noexcept;

    // Waits for the lock, retrying every 20 ms, until it is free, cancel becomes
    // true or timeoutMs passes (negative: no time limit). Refuses a symbolic link.
    static FileLock acquire(const std::string& lockPath, const std::atomic<bool>* cancel = nullptr,
                            int timeoutMs = -1);

private:
    explicit FileLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

// Copies `from` to `to` in 65,536-byte blocks and closes both. 0 copied; 1 reading the
// source failed; 2 writing or closing the destination failed (the errno is recorded
// against that path). Any thread but the audio thread; blocks on the disk.
int copyStream(FileHandle from, FileHandle to, const std::string& fromPath, const std::string& toPath);

// Where a failed writeFileAtomically call stopped, for callers whose texts name it.
struct AtomicWriteReport {
    enum class Step : std::uint8_t { None, Lock, Create, Write, Rename };
    Step failed = Step::None;
    // The file of that step: the lock file, or the temporary (also for Write and
    // Rename, which work on the temporary).
    std::string file;
};

struct AtomicWriteOptions {
    bool waitForLock = true;                   // serialise writers on target + ".lock"
    const std::atomic<bool>* cancel = nullptr; // stops the wait for the lock
    int lockTimeoutMs = -1;
    // Also fail when the file system cannot sync at all (fsyncFile 1).
    bool requireSync = false;
    AtomicWriteReport* report = nullptr;       // filled on failure when set
    // A last test right before the rename, given the temporary's path; false fails the
    // write at its Rename step and removes the temporary (callers re-check links there).
    std::function<bool(const std::string& temporary)> beforeRename;
};

// The whole durable pattern: waits on target + ".lock", writes the bytes to a new
// sibling created with O_EXCL, flushes and syncs it, gives it the target's
// permission bits when the target exists, and renames it over the target. On any
// failure the temporary file is removed and the target is untouched.
bool writeFileAtomically(const std::string& target, const void* data, std::size_t size,
                         const AtomicWriteOptions& options = {});

namespace testhooks {
// The system calls behind fsyncFile, syncFileToDisk and replaceFile's folder
// sync, replaceable so tests can answer busy or unsupported without waiting.
struct SyncOps {
    int (*openPath)(const char* path, int flags);
    int (*syncDescriptor)(int fd);
    void (*sleepMs)(unsigned milliseconds);
};
SyncOps systemSyncOps() noexcept;
// Installs ops for the whole process and returns the previous ones.
SyncOps setSyncOps(const SyncOps& ops) noexcept;
}  // namespace testhooks

}  // namespace kv6::core
