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

// The value of one hex digit (either case), or -1 for any other character. Any thread.
constexpr int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace kv6::core
