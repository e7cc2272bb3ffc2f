#include "runtime/LeftoverTemporaries.h"

#include "runtime/FileOps.h"
#include "runtime/Paths.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kv6::core {
namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

std::string folderOf(const std::string& path)
{
    const auto cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? std::string("/") : path.substr(0, cut);
}

std::vector<std::string> entryNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (Dir d{::opendir(folder.c_str())}) {
        while (const dirent* e = ::readdir(d.get()))
            names.emplace_back(e->d_name);
    }
    return names;
}

bool isDecimal(char c) noexcept { return c >= '0' && c <= '9'; }
bool isHex(char c) noexcept { return isDecimal(c) || (c >= 'a' && c <= 'f'); }

// A run of at least one and at most `most` characters that pass `test`, from `at`; its end
// or npos.
template <typename Test>
std::size_t runOf(std::string_view s, std::size_t at, std::size_t most, Test test) noexcept
{
    std::size_t end = at;
    while (end < s.size() && end - at < most && test(s[end]))
        ++end;
    return end == at ? std::string_view::npos : end;
}

// "<base>-<pid>-<hex>-<counter>": the writer's pid, or 0 when the name is not of that form.
long durablePid(std::string_view name, std::string_view base) noexcept
{
    if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base || name[base.size()] != '-')
        return 0;
    const std::size_t pidStart = base.size() + 1;
    const std::size_t pidEnd = runOf(name, pidStart, 10, isDecimal);
    if (pidEnd == std::string_view::npos || pidEnd >= name.size() || name[pidEnd] != '-')
        return 0;
    const std::size_t hexEnd = runOf(name, pidEnd + 1, 32, isHex);
    if (hexEnd == std::string_view::npos || hexEnd >= name.size() || name[hexEnd] != '-')
        return 0;
    if (runOf(name, hexEnd + 1, 10, isDecimal) != name.size())
        return 0;
    long pid = 0;
    for (std::size_t i = pidStart; i < pidEnd; ++i)
        pid = pid * 10 + (name[i] - '0');
    return pid;
}

// "<stem>_temp<hex><extension>", JUCE's name for a temporary of "<stem><extension>" (the
// digits JUCE adds when a name is taken are hexadecimal digits too).
bool isJuceTemporary(std::string_view name, std::string_view stem, std::string_view extension) noexcept
{
    constexpr std::string_view mark = "_temp";
    const std::size_t fixed = stem.size() + mark.size() + extension.size();
    if (name.size() <= fixed || name.substr(0, stem.size()) != stem || name.substr(stem.size(), mark.size()) != mark
        || name.substr(name.size() - extension.size()) != extension)
        return false;
    const std::size_t start = stem.size() + mark.size();
    return runOf(name, start, 32, isHex) == name.size() - extension.size();
}

// A regular file (not followed through a link) and its identity.
bool regularFile(const std::string& path, struct stat& st) noexcept
{
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether any process whose descriptors this one may read holds one of files open; those
// found are taken out of files. Another user's processes cannot be read, and cannot write
// in this user's folders either.
void dropOpenFiles(std::vector<std::pair<std::string, struct stat>>& files)
{
    for (const std::string& process : entryNames("/proc")) {
        if (files.empty())
            return;
        if (process.empty() || runOf(process, 0, 10, isDecimal) != process.size())
            continue;
        const std::string fdFolder = "/proc/" + process + "/fd";
        for (const std::string& fd : entryNames(fdFolder)) {
            struct stat open {};
            if (fd.empty() || fd[0] == '.' || ::stat((fdFolder + "/" + fd).c_str(), &open) != 0)
                continue;
            std::erase_if(files, [&](const auto& f) {
                return f.second.st_dev == open.st_dev && f.second.st_ino == open.st_ino;
            });
        }
    }
}

}  // namespace

bool processIsGone(long pid) noexcept
{
    if (pid <= 0 || pid == static_cast<long>(::getpid()))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int removeDeadWriterTemporaries(const std::string& target)
{
    const std::string folder = folderOf(target);
    const std::string base = pathFileName(target);
    if (base.empty())
        return 0;
    std::vector<std::string> dead;
    for (const std::string& name : entryNames(folder))
        if (processIsGone(durablePid(name, base)))
            dead.push_back(name);
    if (dead.empty())
        return 0;
    // A writer that is still at work holds the lock; what it writes is then left for later.
    const FileLock lock = FileLock::acquire(target + ".lock", nullptr, 0);
    if (!lock.held())
        return 0;
    int removed = 0;
    for (const std::string& name : dead) {
        const std::string path = pathJoin(folder, name);
        struct stat st {};
        if (regularFile(path, st) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

int removeAbandonedJuceTemporaries(const std::string& target, int settleSeconds)
{
    const std::string folder = folderOf(target);
    const std::string name = pathFileName(target);
    const auto dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    if (stem.empty())
        return 0;
    const std::time_t settled = std::time(nullptr) - settleSeconds;
    std::vector<std::pair<std::string, struct stat>> candidates;
    for (const std::string& entry : entryNames(folder)) {
        if (!isJuceTemporary(entry, stem, extension))
            continue;
        const std::string path = pathJoin(folder, entry);
        struct stat st {};
        if (regularFile(path, st) && st.st_mtime <= settled)
            candidates.emplace_back(path, st);
    }
    if (candidates.empty())
        return 0;
    dropOpenFiles(candidates);
    int removed = 0;
    for (const auto& [path, st] : candidates) {
        struct stat now {};
        // Still the file that was looked at: never one that a new writer made meanwhile.
        if (regularFile(path, now) && now.st_ino == st.st_ino && now.st_mtime == st.st_mtime
            && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace kv6::core
