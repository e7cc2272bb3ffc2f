/*
 * Turns names into drum class numbers by cutting them into lower-case words and comparing those
 * with fixed word lists. The path guess feeds the file stem and then the enclosing folders through
 * the same name guess, and stops at the first result other than 5. The kit guess forwards to the
 * path guess.
 */
#include "format/instruments/DrumClassGuess.h"

#include <array>

namespace kv6::core {

namespace {
// Plain ASCII ranges keep the result independent of the locale, and bytes of a multi-byte UTF-8
// character count as separators.
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(char c) { return isUpper(c) || isLower(c); }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares whole words, so "tomato" is not taken for "tom". The words must already be lower-case.
template <std::size_t N>
bool among(std::string_view w, const std::array<std::string_view, N>& words)
{
    for (auto x : words)
        if (w == x)
            return true;
    return false;
}
}  // namespace

std::vector<std::string> splitNameWords(std::string_view name, bool camelSplit)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < name.size()) {
        if (!isLetter(name[i])) {
            ++i;  // digits and every other byte separate words
            continue;
        }
        std::string word(1, lower(name[i]));
        ++i;
        while (i < name.size() && isLetter(name[i])) {
            const char c = name[i];
            if (camelSplit && isUpper(c)) {
                // Reading name[i - 1] is in range because the word's first letter was consumed
                // before this loop. A break leaves i on the capital, which the next outer round
                // takes as the first letter of a new word, so the scan still advances.
                const bool afterLower = isLower(name[i - 1]);
                const bool beforeLower = i + 1 < name.size() && isLower(name[i + 1]);
                if (afterLower || beforeLower)
                    break;
            }
            word.push_back(lower(c));
            ++i;
        }
        words.push_back(std::move(word));
    }
    return words;
}

bool isHatWord(std::string_view word) noexcept
{
    static constexpr std::array<std::string_view, 5> hats {"hh", "hat", "hats", "hihat", "hihats"};
    return among(word, hats);
}

// Word order decides, not list order: "Snare with kick" gives 1 because the snare word comes
// first.
int guessDrumClassFromName(std::string_view name)
{
    static constexpr std::array<std::string_view, 4> kicks {"bd", "kick", "kicks", "bassdrum"};
    static constexpr std::array<std::string_view, 3> snares {"sd", "snare", "snares"};
    static constexpr std::array<std::string_view, 2> toms {"tom", "toms"};
    static constexpr std::array<std::string_view, 8> cymbals {"cym",  "cyms",  "cymbal", "cymbals",
                                                              "ride", "rides", "crash",  "crashes"};
    const auto words = splitNameWords(name, false);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (among(w, kicks) || w == "bassdrums")
            return 0;
        // A lone "bass" decides nothing and the scan goes on, so "bass snare" still gives 1.
        if (w == "bass" && i + 1 < words.size() && (words[i + 1] == "drum" || words[i + 1] == "drums"))
            return 0;
        if (among(w, snares))
            return 1;
        if (isHatWord(w))
            return 2;
        if (among(w, toms))
            return 3;
        if (among(w, cymbals))
            return 4;
    }
    return 5;
}

}  // namespace kv6::core

namespace kv6::lib {

namespace {

// Splits "a/b/c.wav" into its folder part and its file name; "/" and "\" separate.
std::pair<std::string_view, std::string_view> splitLast(std::string_view path)
{
    // Without this, "a/b/" would yield an empty name instead of "b".
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.remove_suffix(1);
    const auto sep = path.find_last_of("/\\");
    if (sep == std::string_view::npos)
        return {{}, path};
    return {path.substr(0, sep), path.substr(sep + 1)};
}

std::string_view stemOf(std::string_view fileName)
{
    // Only the last extension goes: "Kick.v2.wav" becomes "Kick.v2". A leading dot does not start
    // an extension, so ".kick" stays whole.
    const auto dot = fileName.rfind('.');
    return (dot == std::string_view::npos || dot == 0) ? fileName : fileName.substr(0, dot);
}

}  // namespace

int guessDrumClass(std::string_view path)
{
    auto [folder, file] = splitLast(path);
    int c = core::guessDrumClassFromName(stemOf(file));
    // For "Snare/Tight/01.wav" the stem has no letters and "Tight" matches nothing, so the second
    // round finds "Snare" and returns 1. Folder names are used whole, with no extension removed.
    for (int level = 0; c == 5 && level < 3 && !folder.empty(); ++level) {
        auto [parent, name] = splitLast(folder);
        c = core::guessDrumClassFromName(name);
        folder = parent;
    }
    return c;
}

}  // namespace kv6::lib

namespace kv6::fmt {

int guessKitDrumClass(std::string_view kitPath) { return lib::guessDrumClass(kitPath); }

}  // namespace kv6::fmt
