#pragma once
// Where the running program lies relative to the per-user and the system-wide
// plug-in folders, and whether a second installed copy exists. On Linux the
// folders are VST3's: "~/.vst3/" and "/usr/lib/vst3/".
#include <cstdint>
#include <string>
#include <string_view>

namespace kv6::core {

inline constexpr const char* kSystemPluginFolder = "/usr/lib/vst3/";

struct InstalledCopies {
    std::int32_t kind = 0;  // 0 outside the plug-in folders; 1 one copy; 2 user copy + system copy; 3 system copy + user copy
    std::string ownBundle;
    std::string otherBundle;
    std::string ownModifiedText;
    std::string otherModifiedText;
    std::int64_t ownModifiedSeconds = 0, otherModifiedSeconds = 0;
    std::int64_t ownSize = 0, otherSize = 0;
};

// The user's plug-in folder ("<home>/.vst3/"), or empty when the home folder is empty or "/".
std::string userPluginFolder(std::string_view home);

// 1 inside the user's plug-in folder, else 2 inside the system one, else 0.
int classifyPluginPath(std::string_view path, std::string_view home, std::string_view systemFolder = kSystemPluginFolder);

// The shortest leading part ending in a ".vst3", ".component" or ".vst" name; empty when none.
std::string pluginBundleRoot(std::string_view path);

void scanInstalledCopies(InstalledCopies& out, std::string_view executable, std::string_view home,
    std::string_view systemFolder = kSystemPluginFolder);

// The process-wide record, filled on the first call from the running executable.
const InstalledCopies& installedCopies();

}  // namespace kv6::core
