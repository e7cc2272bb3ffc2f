/*
 * Works out per-user folders from the environment, with fixed fallbacks below the home folder. The
 * base folders share one lookup, while the desktop also consults user-dirs.dirs in the
 * configuration folder. Nothing is cached, so a changed variable shows in the next call.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace kv6::platform {
namespace {

std::string trimTrailingSlashes(std::string p)
{
    // Stops at one character so that the root "/" survives.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// XDG variables count only when set to an absolute path; anything else is ignored.
const char* absoluteEnv(const char* name)
{
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] == '/') ? v : nullptr;
}

std::string xdgBase(const char* variable, const char* homeRelative)
{
    if (const char* v = absoluteEnv(variable))
        return trimTrailingSlashes(v);
    return homeFolder() + "/" + homeRelative;
}

// Reads one entry of user-dirs.dirs: lines like XDG_DESKTOP_DIR="$HOME/Desktop".
std::string userDirFromFile(const std::string& file, std::string_view key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        // substr clamps at the end, so a line shorter than the key simply fails to match.
        if (l.empty() || l.front() == '#' || l.substr(0, key.size()) != key)
            continue;
        l.remove_prefix(key.size());
        // Rejects longer names that merely begin with the key, such as XDG_DESKTOP_DIR2.
        if (l.empty() || l.front() != '=')
            continue;
        l.remove_prefix(1);
        // The first line that assigns the key decides: if its value is malformed the result is
        // empty and later lines are not read.
        if (l.size() < 2 || l.front() != '"')
            return {};
        const auto close = l.find('"', 1);
        if (close == std::string_view::npos)
            return {};
        std::string_view value = l.substr(1, close - 1);
        if (value.substr(0, 5) == "$HOME") {
            const std::string_view rest = value.substr(5);
            // "$HOME/Desktop" leaves "/Desktop" and is joined to the home folder, "$HOME" alone
            // gives the home folder, and "$HOMEX" is refused.
            if (!rest.empty() && rest.front() != '/')
                return {};
            return trimTrailingSlashes(homeFolder() + std::string(rest));
        }
        if (!value.empty() && value.front() == '/')
            return trimTrailingSlashes(std::string(value));
        return {};
    }
    // Also reached when the file cannot be opened, as getline then fails at once.
    return {};
}

}  // namespace

std::string homeFolder()
{
    if (const char* h = absoluteEnv("HOME"))
        return trimTrailingSlashes(h);
    // Without a usable HOME, the password entry of the real user id is asked.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
        return trimTrailingSlashes(pw->pw_dir);
    return "/";
}

std::string userDataFolder() { return xdgBase("XDG_DATA_HOME", ".local/share"); }
std::string applicationSupportFolder() { return xdgBase("XDG_CONFIG_HOME", ".config"); }
std::string logsFolder() { return xdgBase("XDG_STATE_HOME", ".local/state"); }
std::string cacheFolder() { return xdgBase("XDG_CACHE_HOME", ".cache"); }

std::string desktopFolder()
{
    if (const char* v = absoluteEnv("XDG_DESKTOP_DIR"))
        return trimTrailingSlashes(v);
    const std::string fromFile = userDirFromFile(applicationSupportFolder() + "/user-dirs.dirs", "XDG_DESKTOP_DIR");
    if (!fromFile.empty())
        return fromFile;
    return homeFolder() + "/Desktop";
}

std::string tempFolder()
{
    const char* t = absoluteEnv("TMPDIR");
    // A TMPDIR of 1024 characters or more is passed over for /tmp.
    if (t != nullptr && std::string_view(t).size() < 1024)
        return trimTrailingSlashes(t);
    return "/tmp";
}

}  // namespace kv6::platform
