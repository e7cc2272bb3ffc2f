#pragma once
// Small operations on names, tokens and numbers that every phase of the
// pairing engine shares. All pure, apart from the memo of numberSignature.
#include "ui/roommatch/RoomMatch.h"
#include "ui/roommatch/CallArena.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

using TokenList = std::vector<Token>;
using Words = std::vector<std::string, ArenaAllocator<std::string>>;

// Separator and mark bytes inside the engine's built texts; never in a token.
inline constexpr char kFieldSep = '\x1D';
inline constexpr char kWordMark = '\x1F';
inline constexpr char kSlotMark = '\x1E';
inline constexpr char kHeadSep = '\x1C';

// A fast hash of a short text, for the engine's own indexes and filters that
// compare the texts themselves on a hit. Never for a container whose order of
// iteration reaches a result: those keep the standard hash.
inline std::uint64_t quickHash(std::string_view s) noexcept
{
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (s.size() * 0xff51afd7ed558ccdull);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, s.data() + i, 8);
        h = (h ^ v) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    std::uint64_t v = 0;
    std::memcpy(&v, s.data() + i, s.size() - i);
    h = (h ^ v) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

struct QuickTextHash {
    std::size_t operator()(std::string_view s) const noexcept { return quickHash(s); }
};

// Walks a text: onByte(c) for every byte outside a digit run, onRun(begin, end)
// for every maximal run of ASCII digits.
template <typename OnByte, typename OnRun>
void walkDigitRuns(std::string_view t, OnByte onByte, OnRun onRun)
{
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] < '0' || t[i] > '9') {
            onByte(t[i]);
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        onRun(begin, i);
    }
}

// For every position i of a name's tokens, a 64-bit key that stands for
// "position i of an n-token name whose other tokens are these" (numbers
// compared without leading zeros). Equal keys are taken as equal names.
std::vector<std::uint64_t> positionKeys(const TokenList& tokens);

// The mic word of every token of every record, worked out once per run.
class MicWordTable {
public:
    void build(const std::vector<TokenList>& nameTokens);
    std::span<const std::string_view> of(std::uint32_t record) const
    {
        return {words_.data() + start_[record], start_[record + 1] - start_[record]};
    }

private:
    std::vector<std::string_view> words_;
    std::vector<std::size_t> start_;
};

// positionKeys of every record's tokens, worked out once per run.
class PositionKeyTable {
public:
    void build(const std::vector<TokenList>& nameTokens);
    std::span<const std::uint64_t> of(std::uint32_t record) const
    {
        return {keys_.data() + start_[record], start_[record + 1] - start_[record]};
    }

private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::size_t> start_;
};

// The value of a run of at most 18 ASCII digits.
std::int64_t parseDecimal(std::string_view digits);

// A token of digits only loses its leading zeros ("0" for zeros only).
std::string stripLeadingZeros(std::string_view t);
// The same as a view of t (or of a constant "0"), for readers that keep no copy.
std::string_view strippedView(std::string_view t);

// The token cut into pieces where a digit meets a letter after the first letter
// (kick12a -> kick12, a; 12a stays whole).
Words tokenPieces(std::string_view t);
void appendTokenPieces(std::string_view t, Words& out);

// The mic word a token names (oh2 -> oh, rooma -> room), or "". The view is
// of a constant table, never of the token.
std::string_view micWord(std::string_view t);

// The words of one token: its letter runs when it holds a digit, else its mic
// word, else the token itself.
Words tokenWords(std::string_view t);

// Calls f(word) for each word tokenWords lists, as a view (of t or of a constant table).
template <typename F>
void forEachTokenWord(std::string_view t, F f);

struct NumberRun {
    std::string before;   // text since the previous digit run
    std::string digits;   // the run without leading zeros
    std::uint64_t position = 0;

    bool operator==(const NumberRun&) const = default;
};
std::vector<NumberRun> splitNumberRuns(std::string_view w);
// The same runs as views: f(before, digits without leading zeros, position).
template <typename F>
void forEachNumberRun(std::string_view w, F f)
{
    std::size_t i = 0, last = 0;
    while (i < w.size()) {
        if (w[i] < '0' || w[i] > '9') {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9')
            ++i;
        f(w.substr(last, begin - last), strippedView(w.substr(begin, i - begin)), begin);
        last = i;
    }
}

// The first digit run as written, and the same without leading zeros.
std::string_view firstDigitRun(std::string_view t);
std::string firstNumber(std::string_view t);

// The token values that vary between names that are otherwise equal.
ArenaSet<std::string> varyingTokens(const std::vector<TokenList>& nameTokens, const std::vector<std::uint32_t>& records,
                                    const PositionKeyTable* keys = nullptr, const MicWordTable* mics = nullptr);

// The text between the first 0x1C (or the start) and the next 0x1D.
std::string firstKeyField(std::string_view key);

// The numbers written in a record's name ("3 12 " for snare vel3 012), kept per record.
class NumberSignatures {
public:
    explicit NumberSignatures(const std::vector<TokenList>& tokens) : tokens_(tokens) { memo_.max_load_factor(1.0f); }
    const std::string& of(std::uint32_t record);

private:
    const std::vector<TokenList>& tokens_;
    ArenaHashMap<std::uint32_t, std::string> memo_;
};

bool containsPair(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& first,
                  const std::string& second);
bool inNeitherSet(const ArenaSet<std::string>& a, const ArenaSet<std::string>& b, std::string_view word);

// d is the only acceptable member of the list once the taken (excused) records
// are set aside.
bool isLastOpenMember(const ArenaHashSet<std::uint32_t>& taken, const std::vector<std::uint32_t>& list,
                      std::uint32_t a);

// Appends (after one space when the text is not empty) the name as written from
// token `from` to token `to`, both included.
void appendNameSpan(std::string* out, std::string_view name, const TokenList& tokens, std::size_t from,
                    std::size_t to);

// Offset of a zero-padded counter behind a fixed head (1 for 101, 102, 103), 0 for none.
std::uint64_t zeroPadSplit(const ArenaSet<std::string>& texts);

// The token with every digit run written as '#' and its length (take0012b -> take#4b).
std::string digitShape(std::string_view t);

// Byte order with a proper prefix first, as every text order of the engine.
inline int compareBytes(std::string_view a, std::string_view b) { return a.compare(b); }

template <typename F>
void forEachTokenWord(std::string_view t, F f)
{
    const auto isLetter = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
    };
    bool digit = false;
    for (char c : t)
        digit = digit || (c >= '0' && c <= '9');
    if (digit) {
        std::size_t i = 0;
        while (i < t.size()) {
            if (!isLetter(t[i])) {
                ++i;
                continue;
            }
            const std::size_t s = i;
            while (i < t.size() && isLetter(t[i]))
                ++i;
            f(t.substr(s, i - s));
        }
        return;
    }
    const auto m = micWord(t);
    f(m.empty() ? t : m);
}

}  // namespace kv6::ui::zemedit::logic::roommatch
