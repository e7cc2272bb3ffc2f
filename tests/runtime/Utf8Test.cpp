/*
 * Holds the UTF-8 check and the UTF-8 repair to one table of byte strings. A row states whether
 * its bytes are well-formed and what the repair must return, so well-formed rows must come back
 * unchanged. The repaired text is then fed to the check again and must pass.
 */
#include "runtime/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Sequence {
    const char* name;
    std::string bytes;
    bool wellFormed;
    std::string repaired;  // what wellFormedUtf8 gives
};

// U+FFFD in UTF-8. The malformed rows expect one for every byte that is in no well-formed
// sequence, not one per broken sequence: E0 9F 80 gives three, and "ab" F1 80 80 keeps "ab" and
// gives three.
const std::string kReplacement = "\xEF\xBF\xBD";

// Each limit of the table of well-formed sequences from both sides.
TEST(Utf8, SequencesAtTheirLimits)
{
    // The NUL row passes its length, 3, because a plain literal would end at the NUL.
    const Sequence table[] = {
        {"empty", "", true, ""},
        {"ASCII with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"7F", "\x7F", true, "\x7F"},
        {"lone continuation 80", "\x80", false, kReplacement},
        {"C1 (overlong)", "\xC1\x80", false, kReplacement + kReplacement},
        {"C2 80", "\xC2\x80", true, "\xC2\x80"},
        {"DF BF", "\xDF\xBF", true, "\xDF\xBF"},
        {"E0 9F 80 (overlong)", "\xE0\x9F\x80", false, kReplacement + kReplacement + kReplacement},
        {"E0 A0 80", "\xE0\xA0\x80", true, "\xE0\xA0\x80"},
        {"ED 9F BF", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
        {"ED A0 80 (surrogate)", "\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},
        {"EF BF BF", "\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},
        {"F0 8F BF BF (overlong)", "\xF0\x8F\xBF\xBF", false, kReplacement + kReplacement + kReplacement + kReplacement},
        {"F0 90 80 80", "\xF0\x90\x80\x80", true, "\xF0\x90\x80\x80"},
        {"F4 8F BF BF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"F4 90 80 80 (above U+10FFFF)", "\xF4\x90\x80\x80", false,
         kReplacement + kReplacement + kReplacement + kReplacement},
        {"F5", "\xF5\x80\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement},
        {"cut off at the end", "ab\xF1\x80\x80", false, "ab" + kReplacement + kReplacement + kReplacement},
        {"a lead byte before ASCII", "\xE2" "a", false, kReplacement + "a"},
    };
    for (const Sequence& s : table) {
        EXPECT_EQ(kv6::core::isWellFormedUtf8(s.bytes), s.wellFormed) << s.name;
        EXPECT_EQ(kv6::core::wellFormedUtf8(s.bytes), s.repaired) << s.name;
        EXPECT_TRUE(kv6::core::isWellFormedUtf8(kv6::core::wellFormedUtf8(s.bytes))) << s.name;
    }
}

}  // namespace
