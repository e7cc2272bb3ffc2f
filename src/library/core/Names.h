#pragma once
// Drum words and the normal form of library folder paths, shared by the index,
// the scan and the library views.
#include "format/instruments/DrumType.h"

#include <string>
#include <string_view>

namespace kv6::lib {

// "kick" Kick, "snare" Snare, "hh" or "hi-hat" Hat, "tom" or "toms" Tom,
// "cymbal" Cymbal; any other text (case counts) None. Any thread, no allocation.
DrumType drumTypeFromName(std::string_view word) noexcept;

// The text after the path's last "." in ASCII lower case, when that dot lies
// after the last "/" and is not the last character; empty otherwise. Any thread; allocates.
std::string libraryLowerExtension(std::string_view path);
// True for the audio extensions a library file may have: wav, wave, aif, aiff,
// aifc, flac, mp3, ogg, m4a, aac, caf (lower case, no dot). Any thread.
bool isLibraryAudioExtension(std::string_view extension) noexcept;

}  // namespace kv6::lib

namespace kv6::ui::library {

// The comparison key of library locations, scan requests and browse folders:
// empty stays empty; a relative path is made absolute (pathAbsolute); "/" and "\"
// both separate; the root is "C:/" for a drive, "//" for a network path (whose
// server and share ".." never removes), else "/"; empty and "." components go, ".."
// drops the one before; no trailing separator except a root alone; drive and network
// paths are lower-cased (ASCII). Applying it twice gives the same text. Any thread;
// allocates.
std::string normalizeFolderPath(std::string_view path);
// True when normalizeFolderPath would return the path unchanged and needs no
// working folder to tell: absolute, "/" separators only, no runs of them, no "." or
// ".." component and no trailing separator except for the root. Network paths
// ("//") always answer false. Any thread; no allocation.
bool isNormalFolderPath(std::string_view path) noexcept;

}  // namespace kv6::ui::library
