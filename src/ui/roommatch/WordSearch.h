#pragma once
// Word tests of the room word search: layer keys, copy words and the
// alignment of a room's words onto a direct's identity words.
#include "ui/roommatch/Names.h"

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

}  // namespace kv6::ui::zemedit::logic::roommatch
