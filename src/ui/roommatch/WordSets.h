#pragma once
// The fixed word tables of the pairing engine and the token tests built on
// them. Tokens arrive with ASCII capitals lowered; accented capitals may
// remain, and a test retries once with them folded.
#include "runtime/Fnv1a.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// A set of words that point into constant tables; built once, only read.
// Open addressing with a short hash: the engine asks it about every token
// many times over, and nearly always about a word it does not hold.
class WordSet {
public:
    explicit WordSet(std::span<const std::string_view> words);
    bool contains(std::string_view token) const { return find(token) != nullptr; }
    // The table's own copy of the token, or null.
    const std::string_view* find(std::string_view token) const
    {
        if (token.empty() || token.size() > longest_)
            return nullptr;
        for (std::size_t i = hashOf(token) & mask_;; i = (i + 1) & mask_) {
            const auto* slot = slots_[i];
            if (slot == nullptr)
                return nullptr;
            if (*slot == token)
                return slot;
        }
    }
    std::size_t size() const { return size_; }

private:
    static std::uint64_t hashOf(std::string_view token)
    {
        const std::uint64_t h = rt::fnv1a64Bytes(rt::kFnv1a64Basis ^ token.size(), token.data(), token.size());
        return h ^ (h >> 29);
    }
    std::vector<const std::string_view*> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    std::size_t longest_ = 0;
};

const WordSet& micWords();          // 43 mic and channel words
const WordSet& dynamicsWords();     // 207 dynamics, velocity and layer words
const WordSet& takeWords();         // 45 take, round-robin and session words
const WordSet& articulationWords(); // 225 entries, 224 distinct hit words
const WordSet& counterPrefixes();   // 18 prefixes of a numbered mark (vel in vel3)

// Scanned in table order.
std::span<const std::string_view> counterStems();       // the 18 prefixes, then ""
std::span<const std::string_view> plainDynamicsWords(); // 27 words

// The raw tables, for their sizes.
std::span<const std::string_view> micWordTable();
std::span<const std::string_view> dynamicsWordTable();
std::span<const std::string_view> takeWordTable();
std::span<const std::string_view> articulationWordTable();
std::span<const std::string_view> counterPrefixTable();

inline bool isLetterByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
inline bool isLetterByte(char c) { return isLetterByte(static_cast<unsigned char>(c)); }
inline bool isDigitByte(char c) { return c >= '0' && c <= '9'; }
bool hasDigit(std::string_view t);
bool allDigits(std::string_view t);  // non-empty and only 0-9

// Accented capitals of two-byte UTF-8 (Latin-1 Supplement, Latin Extended-A)
// turned into their small letters.
std::string foldAccents(std::string_view token);
bool needsFold(std::string_view token);

bool isArticulationWord(std::string_view token);
bool isVariationWord(std::string_view token);
bool isCounterPrefix(std::string_view token);
bool isNumberedMicWord(std::string_view token);
bool isVariationMark(std::string_view token);
bool isCopyWord(std::string_view token);

}  // namespace kv6::ui::zemedit::logic::roommatch
