#include "scanner/CacheFiles.h"

#include "platform/Clock.h"
#include "runtime/AppDataFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kv6::scan {

namespace {

// What juce::File::replaceWithText does (a hidden temporary sibling moved over the target),
// but for bytes: entries read back from "cache.json" may hold any byte, which must come back
// unchanged. A failed write leaves the target as it was.
void replaceWithBytes(const juce::File& target, const std::string& bytes)
{
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temp.getFile());
        if (!out.openedOk() || !out.write(bytes.data(), bytes.size()))
            return;
        out.flush();
        if (out.getStatus().failed())
            return;
    }
    (void) temp.overwriteTargetFileWithTemporary();
}

// Every LF stored as CR LF (the cache text holds no other CR).
std::string withCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

juce::File defaultCacheFolder()
{
    return kv6::appDataFolder().getChildFile("PluginScan");
}

void writeProgress(const juce::File& progressFile, const ProgressRecord& record)
{
    replaceWithBytes(progressFile, progressText(record));
}

void saveCache(const juce::File& folder, const std::vector<CacheEntry>& entries, juce::KnownPluginList& known)
{
    (void) folder.createDirectory();
    replaceWithBytes(folder.getChildFile(kCacheFileName), withCrLf(cacheJsonText(entries)));
    if (const auto xml = known.createXml())
        (void) folder.getChildFile(kKnownPluginsFileName).replaceWithText(xml->toString(), false, false, "\r\n");
}

std::optional<std::vector<CacheEntry>> loadCacheFile(const juce::File& folder)
{
    const juce::File file = folder.getChildFile(kCacheFileName);
    juce::MemoryBlock data;
    if (!file.existsAsFile() || !file.loadFileAsData(data))
        return std::nullopt;
    std::string text(static_cast<const char*>(data.getData()), data.getSize());
    // As a text load would: a UTF-8 byte-order mark is not part of the text.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    return parseCacheJson(text);
}

juce::String lockNameFor(const juce::File& folder)
{
    return "kv6scan_" + juce::String::toHexString(folder.getFullPathName().hashCode64());
}

FolderLock::FolderLock(const juce::File& folder)
    : lockFile(folder.getChildFile("." + lockNameFor(folder) + ".lock"))
{
    // Close-on-exec: a child (and whatever a plug-in starts) must never hold the lock.
    fd = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

FolderLock::~FolderLock()
{
    if (fd >= 0) {
        if (held)
            (void) ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

bool FolderLock::tryEnter(int timeoutMs)
{
    if (fd < 0)
        return false;
    if (held)
        return true;
    const std::uint64_t end = platform::monotonicNanos() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // No later try could succeed either.
            ::close(fd);
            fd = -1;
            return false;
        }
        if (platform::monotonicNanos() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kv6::scan
