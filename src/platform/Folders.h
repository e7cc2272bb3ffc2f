#pragma once
// Where the per-user folders of the program live on Linux (XDG base and user
// directories). The program's own names stay below them:
//   user application data ("~/Library")      -> $XDG_DATA_HOME   (~/.local/share)
//   Application Support                        -> $XDG_CONFIG_HOME (~/.config)
//   Logs ("~/Library/Logs")                    -> $XDG_STATE_HOME  (~/.local/state)
//   Desktop                                    -> XDG_DESKTOP_DIR  (~/Desktop)
//   user temporary folder                      -> $TMPDIR          (/tmp)
// Every result is an absolute path without a trailing "/"; nothing is created.
#include <string>

namespace kv6::platform {

std::string homeFolder();
std::string userDataFolder();
std::string applicationSupportFolder();
std::string logsFolder();
std::string cacheFolder();
std::string desktopFolder();
std::string tempFolder();

}  // namespace kv6::platform
