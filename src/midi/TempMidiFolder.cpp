/*
 * Sweeps old export folders out of the MIDI drag export's temporary root. The root itself is
 * checked first, then its direct entries are filtered by name and age, and what is left is removed
 * with its contents.
 */
#include "midi/TempMidiFolder.h"

#include "runtime/Paths.h"

#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kv6::midi {

bool isExportInstanceName(std::string_view name) noexcept
{
    if (name.size() != 32)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string tempMidiRoot() { return core::temporaryFolder() + "/Kolvaren6Midi"; }

int cleanTempMidiFolder(const std::string& root, const std::string& keepName, std::int64_t nowMs)
{
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0)
        return 0;
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return -1;

    DIR* dir = ::opendir(root.c_str());
    // A root that cannot be listed counts as nothing deleted, not as a refusal.
    if (dir == nullptr)
        return 0;
    constexpr std::int64_t kDayMs = 86400000;
    int deleted = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == keepName || !isExportInstanceName(name))
            continue;
        const std::string path = root + "/" + name;
        struct stat es {};
        if (::lstat(path.c_str(), &es) != 0)
            continue;
        const std::int64_t mtimeMs = static_cast<std::int64_t>(es.st_mtim.tv_sec) * 1000 + es.st_mtim.tv_nsec / 1000000;
        // An entry exactly 24 hours old stays: with nowMs 100000000 the limit is 13600000, so
        // 13600000 is kept and 13599999 goes.
        if (mtimeMs >= nowMs - kDayMs)
            continue;
        std::error_code ec;  // remove_all removes a link itself, never what it points at
        // A removal that fails partway is not counted, though some contents may be gone.
        if (std::filesystem::remove_all(path, ec) > 0 && !ec)
            ++deleted;
    }
    ::closedir(dir);
    return deleted;
}

}  // namespace kv6::midi
