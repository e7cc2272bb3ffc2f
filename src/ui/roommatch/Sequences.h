#pragma once
// Numbered sequences of names: word lists without mic words or common words,
// the sequence key of a numbered word (its position and the whole list with
// that word's number taken out), and the templates of numbered words.
#include "ui/roommatch/Names.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// The record's tokens without their mic words (oh2 -> 2, rooma -> a, room -> nothing).
Words micFreeWords(const std::vector<TokenList>& tokens, std::uint32_t record);
// The same, with the mic word of each token already worked out.
Words micFreeWords(const TokenList& tokens, std::span<const std::string_view> mics);

// Removes from every list the words found in at least four fifths of the lists.
void dropCommonWords(std::vector<Words>& lists);

// Word lists as views of words held elsewhere, one after another in one
// array: what the sequence tables read without copying the words.
struct WordViewLists {
    std::vector<std::string_view> words;
    std::vector<std::size_t> starts{0};  // list k: words[starts[k], starts[k + 1])

    template <typename List>
    void add(const List& list)
    {
        words.insert(words.end(), list.begin(), list.end());
        starts.push_back(words.size());
    }
    std::size_t size() const { return starts.size() - 1; }
    std::span<const std::string_view> operator[](std::size_t k) const
    {
        return {words.data() + starts[k], starts[k + 1] - starts[k]};
    }
};

// dropCommonWords over view lists.
void dropCommonWords(WordViewLists& lists);

// A word's first digit run (at most nine digits) taken out: vel3b4 gives
// vel#b4 and 3. False for marked words and words without a number.
bool numberTemplate(std::string_view word, std::string& templ, std::int64_t& number);

// The sequence key of the numbered word at `position` of `words`.
std::string sequenceKey(std::span<const std::string_view> words, std::size_t position, std::string_view templ);
std::string sequenceKey(const Words& words, std::size_t position, const std::string& templ);

}  // namespace kv6::ui::zemedit::logic::roommatch
