#pragma once
// Well-formed UTF-8 (Unicode's table of well-formed byte sequences: no overlong forms, no
// surrogates, nothing above U+10FFFF), for text read from outside that is handed to
// juce::String, whose UTF-8 reads run past the end of a cut-off sequence.
#include <string>
#include <string_view>

namespace kv6::core {

// Whether every byte belongs to a well-formed sequence. Any thread; no allocation.
bool isWellFormedUtf8(std::string_view bytes) noexcept;

// The bytes with each byte that does not belong to a well-formed sequence replaced by
// U+FFFD. Any thread; allocates.
std::string wellFormedUtf8(std::string_view bytes);

}  // namespace kv6::core
