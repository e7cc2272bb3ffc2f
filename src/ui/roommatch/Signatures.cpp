/*
 * Turns a series key and its numbers into word groups with member counts, and tests whether one
 * set of groups has a counterpart in another. groupSignatures skips the key's first field and
 * collects words from the rest; a counter word splits the result by leading digit.
 * hasUncoveredSignature then compares such lists through loose word matching and a size limit.
 */
#include "ui/roommatch/Signatures.h"

#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <map>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

// Greedy subsequence test: snr fits snare because its letters appear there in order.
bool isAbbreviation(const std::string& shorter, const std::string& longer)
{
    std::size_t k = 0;
    for (char c : longer)
        if (k < shorter.size() && c == shorter[k])
            ++k;
    return k == shorter.size();
}

bool wordsMatch(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    // Words with digits must match exactly, so vel1 never passes for vel12.
    if (a.empty() || b.empty() || a[0] != b[0] || hasDigit(a) || hasDigit(b))
        return false;
    return a.size() < b.size() ? isAbbreviation(a, b) : isAbbreviation(b, a);
}

bool covers(const GroupSignature& b, const GroupSignature& a)
{
    // A lone member covers nothing, and 3 members cover a group of at most 6. One matching word is
    // then enough; a signature without fields is never covered.
    if (b.count < 2 || a.count > 2 * b.count)
        return false;
    for (const auto& fa : a.fields)
        for (const auto& fb : b.fields)
            if (wordsMatch(fa, fb))
                return true;
    return false;
}

}  // namespace

std::vector<GroupSignature> groupSignatures(const std::string& key, const std::vector<std::int64_t>& values)
{
    const auto firstSep = key.find(kFieldSep);
    if (key.empty() || firstSep == std::string::npos)
        return {GroupSignature{{}, values.size()}};
    Words words;
    std::string counter;
    bool hasCounter = false;
    std::size_t start = firstSep + 1;
    while (start <= key.size()) {
        auto end = key.find(kFieldSep, start);
        if (end == std::string::npos)
            end = key.size();
        std::string field = key.substr(start, end - start);
        start = end + 1;
        const auto lead = field.find_first_not_of(std::string{kSlotMark, kWordMark});
        field = lead == std::string::npos ? std::string() : field.substr(lead);
        if (field.empty() || std::none_of(field.begin(), field.end(), [](char c) { return isLetterByte(c); }))
            continue;
        const auto hash = field.find('#');
        if (hash == std::string::npos) {
            words.push_back(field);
            continue;
        }
        // Text on both sides of # is used: vel#b4 adds b4 as a word and tests vel as a counter. If
        // several counters occur, the last one wins.
        if (hash + 1 < field.size())
            words.push_back(field.substr(hash + 1));
        if (hash == 0)
            continue;
        const std::string before = field.substr(0, hash);
        if (isCounterPrefix(before)) {
            counter = before;
            hasCounter = true;
        } else {
            words.push_back(before);
        }
    }
    if (!hasCounter) {
        std::sort(words.begin(), words.end());
        return {GroupSignature{std::move(words), values.size()}};
    }
    // Numbers 1, 12 and 40 under vel give vel1 with count 2 and vel4 with count 1. Without values,
    // a counter key yields no signatures at all.
    ArenaMap<signed char, std::uint64_t> byFirst;
    for (auto v : values)
        ++byFirst[static_cast<signed char>(std::to_string(v)[0])];
    std::vector<GroupSignature> out;
    for (const auto& [c, n] : byFirst) {
        GroupSignature sig{words, n};
        sig.fields.push_back(counter + static_cast<char>(c));
        std::sort(sig.fields.begin(), sig.fields.end());
        out.push_back(std::move(sig));
    }
    return out;
}

// An empty range gives false; a filled range against empty others gives true.
bool hasUncoveredSignature(std::span<const GroupSignature> range, const std::vector<GroupSignature>& others)
{
    for (const auto& a : range) {
        const bool covered = std::any_of(others.begin(), others.end(), [&](const GroupSignature& b) { return covers(b, a); });
        if (!covered)
            return true;
    }
    return false;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
