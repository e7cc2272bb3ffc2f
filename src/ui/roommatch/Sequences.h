#pragma once
// Numbered sequences of names: word lists without mic words or common words,
// the sequence key of a numbered word (its position and the whole list with
// that word's number taken out), and the templates of numbered words.
#include "ui/roommatch/Names.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// The record's tokens without their mic words (oh2 -> 2, rooma -> a, room -> nothing).
Words micFreeWords(const std::vector<TokenList>& tokens, std::uint32_t record);

// Removes from every list the words found in at least four fifths of the lists.
void dropCommonWords(std::vector<Words>& lists);

// A word's first digit run (at most nine digits) taken out: vel3b4 gives
// vel#b4 and 3. False for marked words and words without a number.
bool numberTemplate(const std::string& word, std::string& templ, std::int64_t& number);

// The sequence key of the numbered word at `position` of `words`.
std::string sequenceKey(const Words& words, std::size_t position, const std::string& templ);

}  // namespace kv6::ui::zemedit::logic::roommatch
