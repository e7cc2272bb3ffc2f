#pragma once
// Drum classes guessed from file and folder names.
#include <string>
#include <string_view>
#include <vector>

namespace kv6::core {

// The ASCII-letter words of a name, lower-cased; digits and other bytes separate
// words. With camelSplit, "KickDrum" gives kick, drum and "HHOpen" hh, open.
std::vector<std::string> splitNameWords(std::string_view name, bool camelSplit);

bool isHatWord(std::string_view word) noexcept;

// 0 kick, 1 snare, 2 hat, 3 toms, 4 cymbals from the first word that names one
// ("bass" counts when "drum" or "drums" follows); 5 when none does.
int guessDrumClassFromName(std::string_view name);

}  // namespace kv6::core

namespace kv6::lib {

// From the words of the file stem, then of its parent folders (nearest first,
// at most three); 5 when nothing matches.
int guessDrumClass(std::string_view path);

}  // namespace kv6::lib

namespace kv6::fmt {

// The same rule for a kit path.
int guessKitDrumClass(std::string_view kitPath);

}  // namespace kv6::fmt
