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

}  // namespace kv6::lib

namespace kv6::ui::library {

// The comparison key of library locations, scan requests and browse folders:
// empty stays empty; a relative path is made absolute (pathAbsolute); runs of
// separators become one "/" and a trailing one is dropped except for the root.
// Applying it twice gives the same text. Any thread; allocates.
std::string normalizeFolderPath(std::string_view path);

}  // namespace kv6::ui::library
