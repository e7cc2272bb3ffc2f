#pragma once
// Small path functions on UTF-8 byte strings. Both "/" and "\" separate; results use "/".
// And the one mapping of what the product writes to the user's folders.
#include <string>
#include <string_view>

namespace kv6::core {

// Everything the product writes lies in a folder of this name below the XDG base
// of its kind (bases from platform/Folders.h; each read from the environment on
// every call, absolute, without a trailing "/", nothing created):
//   settingsFolder   $XDG_CONFIG_HOME/QuilloryLabs/Kolvaren6: the app-wide settings,
//                    the standalone window's settings, and as supportFolder the
//                    telemetry (install id, session logs) and crash reports
//   dataFolder       $XDG_DATA_HOME/QuilloryLabs/Kolvaren6: the library's index and
//                    favorites, unsaved kits, the audio cache, the standalone workspace;
//                    the user's kits in "Zem Files" (kv6-starter-kits writes the starter
//                    kits to its "Starter kits" folder) and morph files in "Morph Files"
//   modelsFolder     dataFolder + "/Models": the neural models the user installs there
//                    (the product only reads them): "stems.model", the stem separator of
//                    Kit mode, and "kit.model", the kit classifier's container
//   temporaryFolder  $XDG_RUNTIME_DIR/QuilloryLabs/Kolvaren6 when that base is an
//                    absolute folder of this user, else $XDG_STATE_HOME/QuilloryLabs/
//                    Kolvaren6 (never the shared /tmp: its sweeps delete what they
//                    find): the MIDI drag export
// Not below them: the diagnostic log's opt-in folder on the Desktop, which only the
// user makes, and anonymous temporary files in $TMPDIR that have no name.
inline constexpr const char* kProductFolder = "QuilloryLabs/Kolvaren6";

// Any thread; allocates.
std::string settingsFolder();
std::string supportFolder();
std::string dataFolder();
std::string modelsFolder();
std::string temporaryFolder();

// a + "/" + b, without a second separator when a already ends in one; an empty
// part yields the other. A leading separator of b is kept.
std::string pathJoin(std::string_view a, std::string_view b);

// The path made absolute (a relative one is joined to the working folder) with
// empty, "." and ".." components resolved. Always starts with "/", never ends
// in one except for the root itself.
std::string pathAbsolute(std::string_view path);

// The part after the last separator; the whole path without one; empty when the
// path ends in a separator.
std::string pathFileName(std::string_view path);

// The last "." of the file name and what follows, A-Z lowered; empty when the
// name has no dot or its only dot is its first character.
std::string pathExtension(std::string_view path);

// The file name without pathExtension's part.
std::string pathStem(std::string_view path);

}  // namespace kv6::core
