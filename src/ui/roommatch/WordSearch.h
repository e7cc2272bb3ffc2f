#pragma once
// Word tests of the room word search: layer keys, copy words and the
// alignment of a room's words onto a direct's identity words.
#include "ui/roommatch/Names.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// "" or the layer prefix of a plain word followed by '#' (take2 -> take#).
std::string layerPrefixOf(std::string_view w);

// Some marked word, without its mark, is a copy word.
bool hasCopyWord(const Words& words);

// Greedy in-order match of whole words: every word of `list` found in `in`.
bool isSubsequence(const Words& list, const Words& in);

// Can the room words R be laid onto the direct's words D (with their number
// variants A)? Lettered words match in any order, comparing numbers; words
// that begin with a digit and marked words must keep their order.
bool wordsAlign(const Words& D, const std::vector<Words>& A, const Words& R);

// A 64-bit summary of the texts a direct's words can be matched by (the words,
// their first numbers and their number variants), for a quick refusal.
std::uint64_t textBits(std::string_view text);
std::uint64_t matchBits(const Words& D, const std::vector<Words>& A);

// A direct's words read once for the alignment: views of D and A, which must outlive them.
struct AlignWord {
    std::string_view text;
    std::string_view number;   // first digit run as written
    std::string_view letters;  // the bytes before the first digit
    bool marked = false;
    const Words* variants = nullptr;
};
using AlignWords = std::vector<AlignWord>;
void prepareAlignWords(const Words& D, const std::vector<Words>& A, AlignWords& out);

// The same test with the room words read once, for a room tried against many
// directs. Holds views into R, which must outlive it.
class AlignQuery {
public:
    explicit AlignQuery(const Words& R);
    bool alignsWith(const Words& D, const std::vector<Words>& A) const;
    // 0: the room's plain (unmarked) words do not align; 1: they do, but the
    // marked words do not; 2: all of them align.
    int alignLevel(const AlignWords& D) const;
    // False only when no direct with these matchBits can align.
    bool mayAlign(std::uint64_t directBits) const;

private:
    // Each word that must meet a direct word, as the bits of either text that may meet it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> required_;
    struct Lettered {
        const std::string* word;
        std::string_view prefix;
        std::string number;  // first digit run without leading zeros
        bool layer;
    };
    std::vector<Lettered> lettered_;              // matched in any order
    struct Ordered {
        const std::string* word;
        std::string_view run;  // first digit run (digit-led words)
    };
    std::vector<Ordered> ordered_[2];  // digit-led words, then marked words, each in order
};

}  // namespace kv6::ui::zemedit::logic::roommatch
