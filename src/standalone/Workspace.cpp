/*
 * Manages the folders exports work in: it makes one per export, names and stamps it with a process
 * id, and clears away those whose process has ended. secureWorkingSpace drives the flow: it
 * sweeps, measures free space, creates a job folder and hands it back inside a guard whose
 * destruction deletes it. The name built there must keep the form jobFolderPid parses, because
 * removal and sweeping both refuse other names. No state stays in memory between calls; the names
 * and stamps on disk carry what a later process needs.
 */
#include "standalone/Workspace.h"

#include "runtime/AppDataFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

namespace kv6::standalone {
namespace {

constexpr std::string_view kStampHeader = "kv6-workspace 1\n";
constexpr std::size_t kStampReadLimit = 4096;  // a stamp is three short lines

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) noexcept { return isDigit(c) || (c >= 'a' && c <= 'f'); }

std::string pathOf(const juce::File& f) { return f.getFullPathName().toStdString(); }

// The start of a regular file without following a link; empty when it is none.
std::string readStampStart(const std::string& path)
{
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO under this name from
    // blocking the sweep until a writer turns up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string text;
    struct stat st {};
    // The type is tested on the open descriptor, so the file checked is the one read even if the
    // name is replaced in between.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(kStampReadLimit);
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    return text;
}

// Signal 0 delivers nothing and just tests for the process. EPERM means it exists under another
// user, so ESRCH alone counts as gone. The pid must be positive and fit pid_t, since kill gives 0
// and negative values a group meaning; sweepWorkspace checks that first.
bool processIsGone(std::int64_t pid) noexcept { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

juce::File workspaceFolder() { return appDataFolder().getChildFile(kWorkspaceFolderName); }

std::int64_t jobFolderPid(std::string_view name) noexcept
{
    const std::size_t dash = name.find('-');
    // Eighteen digits stay below 10^18, so the sum built below cannot overflow. A second dash
    // needs no test here: it fails the hex check.
    if (dash == std::string_view::npos || dash == 0 || dash > 18 || name.size() != dash + 1 + 32)
        return -1;
    if (name[0] == '0' && dash > 1)
        return -1;
    std::int64_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (!isDigit(name[i]))
            return -1;
        pid = pid * 10 + (name[i] - '0');
    }
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (!isLowerHex(name[i]))
            return -1;
    return pid;
}

bool removeJobFolder(const juce::File& folder)
{
    const juce::String path = folder.getFullPathName();
    if (path.isEmpty() || !folder.isDirectory() || folder.getParentDirectory() != workspaceFolder())
        return false;
    if (jobFolderPid(folder.getFileName().toStdString()) < 0)
        return false;
    // remove_all takes a link away as a link and never descends through one.
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing; a folder removed in part
    // gives false.
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ec);
    return !ec;
}

bool readStampValue(std::string_view text, std::string_view key, std::int64_t& value) noexcept
{
    // The leading newline ties the key to the start of a line, so "pid" does not match inside a
    // longer word. In "kv6-workspace 1\npid 42\n" the digits start right after "\npid " and give
    // 42.
    std::string needle = "\n";
    needle.append(key);
    needle.push_back(' ');
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos)
        return false;
    std::size_t i = at + needle.size();
    const bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    std::int64_t v = 0;
    std::size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (++digits > 18)
            return false;
        v = v * 10 + (text[i] - '0');
    }
    if (digits == 0 || (i < text.size() && text[i] != '\n' && text[i] != '\r'))
        return false;
    value = negative ? -v : v;
    return true;
}

std::string ownerStampText(std::int64_t pid, std::int64_t createdMs)
{
    std::string text(kStampHeader);
    text.append("pid ").append(std::to_string(pid));
    text.append("\ncreated ").append(std::to_string(createdMs)).push_back('\n');
    return text;
}

std::int64_t stampOwnerPid(const juce::File& folder)
{
    struct stat st {};
    if (::lstat(pathOf(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    const std::string text = readStampStart(pathOf(folder.getChildFile(kOwnerStampName)));
    if (text.compare(0, kStampHeader.size(), kStampHeader) != 0)
        return -1;
    std::int64_t pid = -1;
    std::int64_t created = 0;
    // The creation time is not used further, but it must parse, so a stamp cut off after its pid
    // line names no owner.
    if (!readStampValue(text, "pid", pid) || !readStampValue(text, "created", created))
        return -1;
    return pid < 0 ? -1 : pid;
}

int sweepWorkspace(std::int64_t ownPid)
{
    const juce::File workspace = workspaceFolder();
    if (!workspace.isDirectory())
        return 0;
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(pathOf(workspace), ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        std::error_code kindError;
        if (!entry.is_directory(kindError))  // through a link: a link to a folder is listed too
            continue;
        const juce::File folder(juce::String(entry.path().string()));
        const std::int64_t namePid = jobFolderPid(entry.path().filename().string());
        // A name may hold 18 digits, more than pid_t takes: 4294967297 would be cut to 1 and the
        // wrong process asked. A pid of 0 would address the caller's own process group.
        if (namePid < 1 || namePid > std::numeric_limits<std::int32_t>::max() || namePid == ownPid)
            continue;
        if (!processIsGone(namePid))
            continue;  // alive, or there but not ours to signal
        const std::int64_t owner = stampOwnerPid(folder);
        // Without a readable stamp (-1) the name alone decides, so a folder left behind before its
        // stamp was written still goes.
        if (owner != -1 && owner != namePid)
            continue;
        if (removeJobFolder(folder))
            ++removed;
    }
    return removed;
}

juce::String formatByteCount(std::int64_t bytes)
{
    if (bytes < 0)
        return "an unknown amount";
    if (bytes < 1000)
        return juce::String(bytes) + " B";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
    std::int64_t unit = 1000;
    int u = 0;
    // The unit grows while the count holds 1000 or more of it, stopping at PB. For 1234567 it ends
    // at 1000000 with u = 1.
    while (u < 4 && bytes / unit >= 1000) {
        unit *= 1000;
        ++u;
    }
    // Tenths, with half a tenth going up, in integers so large counts stay exact.
    const std::int64_t whole = bytes / unit;
    const std::int64_t rest = (bytes % unit) * 10;
    std::int64_t tenths = whole * 10 + rest / unit;
    // The carry can reach the whole part: 1960000 gives 19 tenths with 600000 left over, which
    // rounds to 20 and prints "2.0 MB".
    if ((rest % unit) * 2 >= unit)
        ++tenths;
    return juce::String(tenths / 10) + "." + juce::String(tenths % 10) + " " + kUnits[u];
}

std::int64_t workingSpaceNeeded(std::int64_t frames, std::int64_t latency, std::int64_t kitLatency,
                                double renderRate) noexcept
{
    const double tailFrames = kWorkspaceTailSeconds * renderRate;
    // Converting a non-finite or out-of-range double to an integer is undefined, so a rate that
    // gives no finite positive tail counts as 0. At 48000 the tail is 1440000 frames; with 480000
    // frames and no latency the result is 8 * 1920000 + 67108864 = 82468864.
    const auto tail = std::isfinite(tailFrames) && tailFrames > 0.0 ? static_cast<std::int64_t>(tailFrames) : 0;
    const std::int64_t sum = frames + latency + std::max<std::int64_t>(kitLatency, 0) + tail;
    return 8 * sum + kWorkspaceHeadroomBytes;
}

std::int64_t freeSpaceBytes(const juce::File& folder) noexcept
{
    struct statvfs s {};
    if (::statvfs(folder.getFullPathName().toRawUTF8(), &s) != 0)
        return 0;
    std::uint64_t bytes = 0;
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A product too large for the signed result is reported as the largest int64 rather than
    // wrapping to a small or negative size.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(s.f_frsize), static_cast<std::uint64_t>(s.f_bavail), &bytes)
        || bytes > kLargest)
        return static_cast<std::int64_t>(kLargest);
    return static_cast<std::int64_t>(bytes);
}

JobFolderGuard& JobFolderGuard::operator=(JobFolderGuard&& other) noexcept
{
    if (this != &other) {
        // The folder held so far is removed before the new one is taken over, or it would stay on
        // disk without an owner. The self-test above keeps a self-assignment from deleting the
        // folder.
        release();
        folder_ = std::exchange(other.folder_, juce::File());
    }
    return *this;
}

void JobFolderGuard::release()
{
    // folder_ is emptied before the removal, so a second release, or the destructor after one,
    // finds nothing to do.
    if (holds())
        removeJobFolder(std::exchange(folder_, juce::File()));
}

WorkingSpace secureWorkingSpace(std::int64_t neededBytes)
{
    const auto pid = static_cast<std::int64_t>(::getpid());
    // Sweeping comes before the measurement below, so space won back from dead jobs counts as
    // free.
    sweepWorkspace(pid);

    WorkingSpace space;
    space.neededBytes = neededBytes;
    const auto noFolder = [&space] {
        space.status = 3;
        space.message = "Kolvaren could not create its working folder, so nothing was written. Check that the data "
                        "folder exists and can be written to.";
        // The lambda captures space by reference, and the guard makes WorkingSpace move-only, so
        // the explicit move is required.
        return std::move(space);
    };

    const juce::File workspace = workspaceFolder();
    if (!workspace.exists())
        workspace.createDirectory();
    // The folder's presence decides, not the result of createDirectory, so it does not matter if
    // another process made it first.
    if (!workspace.isDirectory())
        return noFolder();

    space.freeBytes = freeSpaceBytes(workspace);
    if (neededBytes < 0 || space.freeBytes < neededBytes) {
        space.status = 2;
        space.message = "This export needs " + formatByteCount(neededBytes) + " of working space; the volume has "
                      + formatByteCount(space.freeBytes)
                      + " free. Nothing was written. Free some space on that volume, then export again.";
        return space;
    }

    // Uuid::toString gives 32 hex digits without dashes, the form jobFolderPid expects after the
    // pid.
    const juce::File job = workspace.getChildFile(juce::String(pid) + "-" + juce::Uuid().toString());
    job.createDirectory();
    if (!job.isDirectory())
        return noFolder();
    // The guard takes the folder before the stamp is written, so a failed write leaves no folder
    // behind.
    JobFolderGuard guard(job);
    const std::int64_t createdMs = juce::Time::currentTimeMillis();
    if (!job.getChildFile(kOwnerStampName).replaceWithText(ownerStampText(pid, createdMs), false, false, "\n"))
        return noFolder();  // the guard removes the job folder

    space.ok = true;
    space.jobFolder = job;
    // From here the folder lives as long as the returned guard; dropping the result deletes it.
    space.guard = std::move(guard);
    return space;
}

}  // namespace kv6::standalone
