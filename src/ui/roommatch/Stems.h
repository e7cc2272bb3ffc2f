#pragma once
// What is left of a name once its mic-position words are gone: the words that
// the candidate scoring compares, and the grouping key of a name with one run
// of tokens cut out.
#include "ui/roommatch/Names.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// Index just past the mic-position word (direct, close, room[ suffix], oh,
// overheads, overhead) that starts at pos of a lower-case text, or none.
std::optional<std::size_t> micWordEnd(std::string_view text, std::size_t pos);

// The name lower-cased, its mic-position words and separator runs turned into
// single spaces, trimmed.
std::string stripMicWords(std::string name);

// The first start position of the phrase as consecutive tokens at or after
// `from` (the empty phrase stands at position 0 only), or kNoPosition.
inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);
std::size_t firstLabelPosition(const TokenList& tokens, const Words& phrase, std::size_t from = 0);

// Every start position of the phrase as consecutive tokens; the empty phrase
// stands at position 0 only.
std::vector<std::uint64_t> findLabelPositions(const TokenList& tokens, const Words& phrase);

// The stem words of a sample: with a phrase, its tokens less the first run of
// the phrase; without, the words of stripMicWords; numbers without leading zeros.
Words stemWords(const std::vector<TokenList>& tokens, const std::vector<Sample>& samples, std::uint32_t index,
                const Words* phrase);

// "v" + band + 0x1E + the tokens outside [from, to), joined by 0x1F.
std::string stemKey(std::uint64_t bandId, const TokenList& tokens, std::uint64_t from, std::uint64_t to);

}  // namespace kv6::ui::zemedit::logic::roommatch
