/*
 * Saves a kit by writing it to a temporary file, reading it back as proof, syncing it and only
 * then touching the target. The final step is a rename where possible, or a copy into the existing
 * file where its identity must survive or the rename fails. The temporary file deletes itself on
 * scope exit unless told to stay, so an early return leaves no debris. Rewriting streams audio
 * chunks from an open source kit through the same path. Writing directly to a given path skips
 * target resolution, syncing and the rename.
 */
#include "format/Save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "format/Reader.h"
#include "runtime/FileOps.h"

namespace kv6::fmt {

namespace detail {

namespace {

// Keeps temporary names distinct between threads; the process id in the name does so between
// processes.
std::atomic<std::uint32_t> gTempCounter{0};

// Bounds the walk, so links that point at each other cannot loop forever.
constexpr int kMaxLinkSteps = 32;
constexpr std::size_t kMaxLinkText = 1024;
constexpr std::size_t kCopyBlock = 1 << 20;
constexpr int kTempNameAttempts = 16;

Error writeError(std::string message) { return Error(ErrorCode::WriteIo, std::move(message)); }

// Reads errno, so it has to run before any call that may change it.
void noteError(const std::string& path) { core::recordIoFailure(errno, path); }

// Keeps the slash: "kits/a.zem" gives "kits/", while "a.zem" gives an empty prefix, meaning the
// current folder.
std::string folderPrefixOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Follows links by hand so that a later rename replaces the file at the end of the chain, not the
// link itself. A missing target is no error; it comes back with exists unset.
Result<SaveTarget> resolveSaveTarget(const std::string& original) {
    std::string path = original;
    for (int step = 0; step < kMaxLinkSteps; ++step) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char text[kMaxLinkText];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        if (n <= 0) break;
        // readlink adds no terminating zero, so the length must come from n; the check above also
        // guarantees that link[0] exists.
        const std::string link(text, std::size_t(n));
        // A relative link counts from the folder holding it: "/k/a.zem" pointing to "b/c.zem"
        // becomes "/k/b/c.zem".
        if (link[0] == '/')
            path = link;
        else
            path = folderPrefixOf(path) + link;
    }
    SaveTarget t;
    t.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return t;
    t.exists = true;
    if (!S_ISREG(st.st_mode)) return t;
    // A rename needs write permission on the folder only, so without this test a read-only kit
    // would be replaced.
    if (::access(path.c_str(), W_OK) != 0) {
        noteError(path);
        return writeError("'" + original + "' is read-only");
    }
    t.isRegular = true;
    // A rename would detach the file's other hard links, or hand another user's file to the saving
    // user; both cases are overwritten in place instead.
    t.inPlace = st.st_nlink >= 2 || st.st_uid != ::geteuid();
    return t;
}

std::string makeTempName(const std::string& folderPrefix) {
    const std::uint32_t n = gTempCounter.fetch_add(1) + 1;
    return folderPrefix + ".kv6w-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
}

std::string userTempFolder() {
    const char* env = std::getenv("TMPDIR");
    // The test for a leading slash rejects relative and empty values, so folder is not empty when
    // back() is called.
    std::string folder = (env && env[0] == '/' && std::strlen(env) <= kMaxLinkText) ? env : "/tmp";
    if (folder.back() != '/') folder.push_back('/');
    return folder;
}

}  // namespace detail

namespace {

using detail::SaveTarget;
using detail::writeError;

// A temporary file created new (O_EXCL, never through a link) and removed
// unless it was moved into place.
class TempFile {
public:
    // In the target's folder: ".kv6w-<pid>-<n>.tmp", the next n when a name is taken.
    bool createBeside(const std::string& folderPrefix) {
        for (int i = 0; i < detail::kTempNameAttempts; ++i) {
            std::string name = detail::makeTempName(folderPrefix);
            // Cleared so that an EEXIST left by an earlier call is not taken for a used name.
            errno = 0;
            file_ = core::createExclusive(name, 1);
            if (file_) {
                path_ = std::move(name);
                return true;
            }
            // Only a taken name is worth another try; other failures, such as a folder without
            // write permission, would repeat.
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // In the shared temporary folder a random name, so nobody can guess it.
    bool createInUserTemp() {
        std::string name = detail::userTempFolder() + ".kv6w-" + std::to_string(::getpid()) + "-XXXXXX";
        // Replaces the X characters inside name itself, so name holds the real path afterwards.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            core::recordIoFailure(errno, name);
            return false;
        }
        file_.reset(::fdopen(fd, "wb"));
        // The stream owns the descriptor only once fdopen succeeds, and path_ is still unset, so
        // the destructor would clean up neither descriptor nor file.
        if (!file_) {
            ::close(fd);
            ::unlink(name.c_str());
            return false;
        }
        path_ = std::move(name);
        return true;
    }

    // At a path of the caller's choosing, created or truncated.
    bool createAt(const std::string& path) {
        file_.reset(std::fopen(path.c_str(), "wbe"));
        if (!file_) {
            core::recordIoFailure(errno, path);
            return false;
        }
        // From here the destructor removes the caller's path too, unless keep() is called.
        path_ = path;
        return true;
    }

    std::FILE* file() const { return file_.get(); }
    const std::string& path() const { return path_; }

    // Closes the stream; false when buffered bytes could not be written.
    bool close() {
        if (!file_) return true;
        // Released first because fclose ends the stream even when it fails; the destructor must
        // not close it again.
        const bool ok = std::fclose(file_.release()) == 0;
        if (!ok) core::recordIoFailure(errno, path_);
        return ok;
    }

    // Disarms the destructor; call it once the file has been moved away or is itself the finished
    // result.
    void keep() { path_.clear(); }

    ~TempFile() {
        if (file_) std::fclose(file_.release());
        if (!path_.empty()) ::unlink(path_.c_str());
    }

private:
    core::FileHandle file_;
    std::string path_;
};

// Borrows the stream, so the TempFile that owns it must outlive the sink.
class FileSink final : public Zem6Sink {
public:
    FileSink(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}

    Result<Unit> append(const std::uint8_t* bytes, std::size_t length) override {
        // An empty append succeeds without touching bytes.
        if (length && std::fwrite(bytes, 1, length, file_) != length) return shortWrite();
        return Unit{};
    }
    Result<Unit> overwriteHead(const std::uint8_t* bytes, std::size_t length) override {
        if (std::fseek(file_, 0, SEEK_SET) != 0) return shortWrite();
        if (std::fwrite(bytes, 1, length, file_) != length) return shortWrite();
        // Returns to the end so that a later append does not overwrite what follows the head.
        if (std::fseek(file_, 0, SEEK_END) != 0) return shortWrite();
        return Unit{};
    }

private:
    Error shortWrite() {
        // Recorded before the message is built, since that may allocate and change errno.
        core::recordIoFailure(errno, path_);
        return writeError("short write to '" + path_ + "'");
    }

    std::FILE* file_;
    std::string path_;
};

using WriteInto = std::function<Result<Unit>(Zem6Sink&)>;

// Writes the kit into the temporary file and proves it with the reader.
Result<Unit> writeTemp(TempFile& temp, const WriteInto& write) {
    FileSink sink(temp.file(), temp.path());
    auto written = guardAllocation("write zem", "zem", [&] { return write(sink); });
    if (!written) return written;
    // The reader opens the file by path, so buffered bytes must have left the stream first. If the
    // flush fails, the stream stays open for the destructor to close.
    if (std::fflush(temp.file()) != 0 || !temp.close()) return writeError("short write to '" + temp.path() + "'");
    // Never report success for a kit the reader would refuse.
    auto check = Zem6File::open(temp.path());
    // The check runs under the reader's default policy, even when rewriteZem6 opened its source
    // with another.
    if (!check) return std::move(check).error();
    return Unit{};
}

// Best effort: a refused attribute does not fail the save.
void copyFileAttributes(const std::string& target, const std::string& temp) {
    struct stat ts {};
    if (::stat(target.c_str(), &ts) != 0) return;
    struct stat tmp {};
    if (::stat(temp.c_str(), &tmp) == 0 && tmp.st_gid != ts.st_gid)
        static_cast<void>(::chown(temp.c_str(), uid_t(-1), ts.st_gid));
    // Runs after chown, which may clear the set-id bits. The mask drops the file type: 0100640
    // becomes 0640.
    static_cast<void>(::chmod(temp.c_str(), ts.st_mode & 07777));
    // Extended attributes, POSIX ACLs among them (system.posix_acl_access).
    const ssize_t listSize = ::listxattr(target.c_str(), nullptr, 0);
    if (listSize <= 0) return;
    std::string names(std::size_t(listSize), '\0');
    const ssize_t got = ::listxattr(target.c_str(), names.data(), names.size());
    if (got <= 0) return;
    // Names lie back to back, each ended by a zero: with "user.a" first, p moves from 0 to 7.
    for (std::size_t p = 0; p < std::size_t(got);) {
        const char* name = names.c_str() + p;
        p += std::strlen(name) + 1;
        const ssize_t valueSize = ::getxattr(target.c_str(), name, nullptr, 0);
        if (valueSize < 0) continue;
        std::string value(std::size_t(valueSize), '\0');
        const ssize_t n = ::getxattr(target.c_str(), name, value.data(), value.size());
        if (n < 0) continue;
        static_cast<void>(::setxattr(temp.c_str(), name, value.data(), std::size_t(n), 0));
    }
}

// Overwrites the contents but keeps the inode, and with it owner, mode and hard links. The old
// contents are lost as it proceeds, so temp must already be complete and proven.
Result<Unit> copyIntoExisting(const std::string& temp, const std::string& target) {
    core::FileHandle in(std::fopen(temp.c_str(), "rbe"));
    if (!in) return writeError("cannot read '" + temp + "'");
    // "r+" opens without emptying the file and fails if it is missing.
    core::FileHandle out(std::fopen(target.c_str(), "r+be"));
    if (!out) {
        core::recordIoFailure(errno, target);
        return writeError("cannot open '" + target + "' for writing");
    }
    std::vector<std::uint8_t> block(detail::kCopyBlock);
    std::uint64_t copied = 0;
    bool ok = true;
    while (true) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), in.get());
        if (n > 0 && std::fwrite(block.data(), 1, n, out.get()) != n) {
            ok = false;
            break;
        }
        copied += n;
        // A short read means end or error. A file of exactly two blocks takes a third read, which
        // returns 0.
        if (n < block.size()) break;
    }
    // Tells a read error from the end of the file, so a partial copy is not reported as success.
    if (ok && std::ferror(in.get())) ok = false;
    if (ok && std::fflush(out.get()) != 0) ok = false;
    // Cuts the old tail: a 3 MB kit over a 5 MB one would otherwise keep 2 MB of old bytes.
    if (ok && ::ftruncate(::fileno(out.get()), off_t(copied)) != 0) ok = false;
    if (ok && core::fsyncFile(out.get(), target) == 2) ok = false;
    // Comes before fclose, which may change errno.
    if (!ok) core::recordIoFailure(errno, target);
    const bool closed = std::fclose(out.release()) == 0;
    if (!ok || !closed) return writeError("short write to '" + target + "'");
    return Unit{};
}

// Until the copy or rename at the end the target is untouched, so a failed or cancelled write
// leaves the old kit as it was.
Result<Unit> save(const std::string& path, const WriteInto& write) {
    auto resolved = detail::resolveSaveTarget(path);
    if (!resolved) return std::move(resolved).error();
    const SaveTarget& target = *resolved;

    TempFile temp;
    bool inPlace = target.inPlace;
    if (!temp.createBeside(detail::folderPrefixOf(target.path))) {
        if (!target.exists) return writeError("cannot open '" + target.path + "' for writing");
        // With no room beside the target, only an existing regular file can still be saved, by
        // copying into it.
        if (!target.isRegular || !temp.createInUserTemp()) return writeError("cannot write '" + path + "'");
        inPlace = true;  // the temporary file lives elsewhere: copy it into the kit
    }

    if (auto ok = writeTemp(temp, write); !ok) return ok;

    // Only a file that reached the disk may take the target's place.
    const int synced = core::syncFileToDisk(temp.path());
    if (synced == 2 || synced == 3) return writeError("cannot write '" + path + "'");

    if (inPlace) return copyIntoExisting(temp.path(), target.path);

    // Done before the rename, so the new kit appears under its name with the old permissions
    // already set.
    if (target.isRegular) copyFileAttributes(target.path, temp.path());
    if (core::replaceFile(temp.path(), target.path)) {
        // The temporary name is gone after the move, so there is nothing left to remove.
        temp.keep();
        return Unit{};
    }
    // The folder may refuse the rename while the file itself is still writable.
    if (target.isRegular) return copyIntoExisting(temp.path(), target.path);
    return writeError(target.exists ? "cannot replace '" + path + "'" : "cannot write '" + path + "'");
}

}  // namespace

// Truncates path at once and writes there directly; on failure the file is removed.
Result<Unit> writeZem6ToPath(const std::string& path, const Zem6Model& model, const std::vector<StagedPayload>& staged,
                             const PayloadSupplier& supplier, const Zem6WriteOptions& options) {
    TempFile file;
    if (!file.createAt(path)) return writeError("cannot open '" + path + "' for writing");
    if (auto ok = writeTemp(file, [&](Zem6Sink& sink) { return writeZem6Core(model, staged, supplier, options, sink); });
        !ok)
        return ok;
    file.keep();
    return Unit{};
}

Result<Unit> writeZem6(const std::string& targetPath, const Zem6Model& model, const std::vector<PayloadBlob>& blobs,
                       const Zem6WriteOptions& options) {
    const auto staged = stagedOf(blobs);
    const auto supplier = fetchFrom(blobs);
    // Capturing by reference works because save runs the callback before it returns.
    return save(targetPath, [&](Zem6Sink& sink) { return writeZem6Core(model, staged, supplier, options, sink); });
}

void CopiedChunks::add(const DirEntry& e) {
    // Stores the address, so the directory that holds e must not change or go away while this
    // object is in use.
    entries_.push_back(&e);
    // The read checks the chunk against this hash; framed with the same header (the writer
    // marks audio critical), it hashes the same.
    StagedPayload s{e.type, e.uid, std::nullopt, false};
    // Compared for equality: an entry with further flags is passed on as bare payload, without its
    // old hash.
    if (e.flags == kChunkCritical) {
        s.framedHash = e.hash;
        s.framed = true;
    }
    staged_.push_back(s);
}

Result<ByteView> CopiedChunks::fetch(std::size_t i) {
    // The view lies in the shared buffer, so the next fetch invalidates it.
    auto chunk = source_.readFramedChunk(*entries_[i], buffer_);
    if (!chunk || staged_[i].framed) return chunk;
    // Drops the header in front and the CRC trailer behind.
    return chunk->subspan(kChunkHeaderBytes, entries_[i]->length);
}

Result<Unit> rewriteZem6(const std::string& sourcePath, const std::string& targetPath, const Zem6Model& model,
                         const Zem6ReaderPolicy& policy, const std::atomic<bool>* cancel) {
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    return save(targetPath, [&](Zem6Sink& sink) -> Result<Unit> {
        // Source and target may be the same path: the source is read only inside this callback,
        // before save changes the target.
        auto source = Zem6File::open(sourcePath, policy);
        if (!source) return std::move(source).error();
        CopiedChunks chunks(*source);
        for (const DirEntry& e : source->directory)
            if (e.type == chunk::AUDI || e.type == chunk::AUDT) chunks.add(e);
        // Every audio chunk is proven before the new kit is begun.
        for (std::size_t i = 0; i < chunks.staged().size(); ++i) {
            if (cancelled()) return writeError("the save was cancelled");
            auto proven = chunks.fetch(i);
            if (!proven) return std::move(proven).error();
        }
        Zem6WriteOptions options;
        // The model does not supply this mark here, so it is carried over from the old superblock.
        options.legacyMark = (source->superblock.flags & kSuperblockLegacyMark) != 0;
        // Fetches again from disk, so each chunk is proven a second time as it is handed to the
        // writer. The Bytes argument stays unused because the view points into the chunk buffer.
        PayloadSupplier supplier = [&](std::size_t i, Bytes&) -> Result<ByteView> {
            if (cancelled()) return writeError("the save was cancelled");
            return chunks.fetch(i);
        };
        return writeZem6Core(model, chunks.staged(), supplier, options, sink);
    });
}

}  // namespace kv6::fmt
