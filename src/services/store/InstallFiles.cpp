/*
 * Supplies the low-level file steps of an install: checking content, creating staged files,
 * syncing, and moving or swapping names. The steps that change names or sync go through one
 * replaceable table of function pointers, while opening and reading use the system directly.
 * Failures come back as false or null, with no reason attached.
 */
#include "services/store/InstallFiles.h"

#include "format/Container.h"
#include "format/Reader.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreJson.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv6::core::store {

namespace {

int systemExchange(const char* first, const char* second)
{
    return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
}

int noCreateHook(const char*)
{
    return 0;
}

InstallFsOps& currentOps() noexcept
{
    // Filled with the system calls on first use, so the table is valid even if nothing has set it.
    static InstallFsOps ops = systemInstallFsOps();
    return ops;
}

}  // namespace

InstallFsOps systemInstallFsOps() noexcept
{
    return {&::link, &::unlink, &::rename, &systemExchange, &::fsync, &noCreateHook};
}

const InstallFsOps& installFsOps() noexcept
{
    return currentOps();
}

void setInstallFsOps(const InstallFsOps& ops) noexcept
{
    currentOps() = ops;
}

StagedFile::~StagedFile()
{
    struct stat st {};
    // lstat looks at the name itself: a link is removed as a link, its target stays, and a folder
    // is left alone.
    if (removeOnRelease && !path.empty() && ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        installFsOps().unlink(path.c_str());
}

bool matchesInstalledFile(const juce::File& path, const InstalledFile& expected, std::atomic<bool>* cancel,
                          const juce::File& root)
{
    struct stat st {};
    const std::string text = path.getFullPathName().toStdString();
    // The size is compared before hashing, so a file of the wrong length is rejected without being
    // read.
    if (!isLinkFreeWithin(path, root) || ::stat(text.c_str(), &st) != 0 || S_ISDIR(st.st_mode)
        || static_cast<std::uint64_t>(st.st_size) != expected.bytes)
        return false;
    const std::string digest = sha256FileHex(text, cancel);
    return !digest.empty() && digest == toLowerAscii(expected.sha256);
}

bool isVerifiedZem(const std::string& path, std::atomic<bool>* cancel)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    if (cancelled())
        return false;
    auto opened = fmt::Zem6File::open(path);
    if (!opened)
        return false;
    for (const fmt::DirEntry& entry : opened->directory) {
        if (cancelled())
            return false;
        // The chunk's content is dropped; reading it is what runs the check. Other chunk types are
        // not read here.
        if ((entry.type == fmt::chunk::AUDI || entry.type == fmt::chunk::AUDT) && !opened->readChunk(entry))
            return false;
    }
    return !cancelled();
}

FileHandle createStagedFile(const std::string& path, StagedFile& staged)
{
    if (installFsOps().create(path.c_str()) != 0)
        return nullptr;
    // openForWriting may change the name it is given, so the staged path is taken from `used` and
    // not from `path`.
    std::string used = path;
    int code = 4;
    FileHandle file = openForWriting(used, &code, 0);
    staged.path = used;
    staged.removeOnRelease = file != nullptr && code == 3;
    return file;
}

bool syncPath(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A read-only descriptor is enough for fsync and also works for a folder, whose entries need
    // their own sync to survive a power loss.
    const bool synced = installFsOps().fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool moveWithoutReplacing(const std::string& from, const std::string& to)
{
    // link fails if the target exists, where rename would overwrite it. Both names must be on the
    // same file system.
    if (installFsOps().link(from.c_str(), to.c_str()) != 0)
        return false;
    // The move counts as done once the link exists; if this removal fails, the file keeps both
    // names.
    installFsOps().unlink(from.c_str());
    return true;
}

bool exchangePaths(const std::string& first, const std::string& second)
{
    return installFsOps().exchange(first.c_str(), second.c_str()) == 0;
}

}  // namespace kv6::core::store
