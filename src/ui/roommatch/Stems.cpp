/*
 * Reduces sample names to the words left once mic words or a label phrase are removed, and builds
 * keys from them. stemWords takes one of two routes: without a phrase it splits the text cleaned
 * by stripMicWords, which relies on micWordEnd to find mic words; with one it drops the phrase's
 * first occurrence from the tokens. The label searches report token positions, and stemKey leaves
 * out a token range given by position.
 */
#include "ui/roommatch/Stems.h"

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

bool startsWith(std::string_view text, std::size_t pos, std::string_view word)
{
    // The size test comes first because compare throws when pos lies past the end.
    return text.size() >= pos + word.size() && text.compare(pos, word.size(), word) == 0;
}

bool endsWordAt(std::string_view text, std::size_t pos) { return pos == text.size() || isSeparator(text[pos]); }

}  // namespace

// Expects lower-case text and a pos at the start of a word. The result is where scanning resumes,
// which is always past pos.
std::optional<std::size_t> micWordEnd(std::string_view text, std::size_t pos)
{
    for (std::string_view word : {"direct", "close", "room", "oh", "overheads", "overhead"}) {
        if (!startsWith(text, pos, word))
            continue;
        if (word != "room") {
            if (endsWordAt(text, pos + word.size()))
                return pos + word.size();
            continue;
        }
        const std::size_t j = pos + 4;
        std::size_t k = j;
        while (k < text.size() && (text[k] == ' ' || text[k] == '-' || text[k] == '_'))
            ++k;
        if (k < text.size()) {
            const char c = text[k];
            // A one-character suffix belongs to room only if the word ends after it: room_a is
            // taken whole, while room_amb loses just room.
            const bool suffix = c == '1' || c == '2' || c == '3' || c == 'a' || c == 'b' || c == 'c';
            if (suffix && endsWordAt(text, k + 1))
                return k + 1;
        }
        if (k == text.size())
            return text.size();
        if (text[k] == '.')
            return k;
        // Stops on the last separator instead of after it, because stripMicWords recognises a
        // further mic word only behind a separator. Without any separator, as in rooms, there is
        // no match.
        if (k > j)
            return k - 1;
    }
    return std::nullopt;
}

std::string stripMicWords(std::string name)
{
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    // One pass: a mic word becomes a separator, and every separator run one space.
    std::string out;
    out.reserve(name.size());
    bool inSep = false;
    const auto put = [&](char c) {
        if (isSeparator(c)) {
            if (!inSep)
                out.push_back(' ');
            inSep = true;
        } else {
            out.push_back(c);
            inSep = false;
        }
    };
    std::size_t pos = 0;
    while (pos < name.size()) {
        if (pos == 0) {
            if (auto end = micWordEnd(name, 0)) {
                put(' ');
                pos = *end;
                continue;
            }
        }
        // The separator and the mic word together become one space, and put merges it with
        // neighbouring separators. Kick_Room-A.wav thus becomes kick wav, and kick_oh_room becomes
        // kick.
        if (isSeparator(name[pos]) && pos + 1 <= name.size()) {
            if (auto end = micWordEnd(name, pos + 1)) {
                put(' ');
                pos = *end;
                continue;
            }
        }
        put(name[pos]);
        ++pos;
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    out.erase(out.find_last_not_of(' ') + 1);
    out.erase(0, first);
    return out;
}

std::size_t firstLabelPosition(const TokenList& tokens, const Words& phrase, std::size_t from)
{
    // An empty phrase matches once, at position 0, so a search from any later position finds
    // nothing.
    if (phrase.empty())
        return from == 0 ? 0 : kNoPosition;
    if (phrase.size() > tokens.size())
        return kNoPosition;
    for (std::size_t i = from; i + phrase.size() <= tokens.size(); ++i) {
        bool all = true;
        for (std::size_t k = 0; k < phrase.size() && all; ++k)
            all = tokens[i + k].text == phrase[k];
        if (all)
            return i;
    }
    return kNoPosition;
}

// Overlapping matches are all reported: the phrase a a in a a a gives 0 and 1.
std::vector<std::uint64_t> findLabelPositions(const TokenList& tokens, const Words& phrase)
{
    std::vector<std::uint64_t> out;
    if (phrase.empty()) {
        out.push_back(0);
        return out;
    }
    if (phrase.size() > tokens.size())
        return out;
    for (std::size_t i = 0; i + phrase.size() <= tokens.size(); ++i) {
        bool all = true;
        for (std::size_t k = 0; k < phrase.size() && all; ++k)
            all = tokens[i + k].text == phrase[k];
        if (all)
            out.push_back(i);
    }
    return out;
}

Words stemWords(const std::vector<TokenList>& tokens, const std::vector<Sample>& samples, std::uint32_t index,
                const Words* phrase)
{
    Words out;
    // A null phrase and an empty one differ: null reads the sample's name, while empty keeps all
    // tokens.
    if (phrase != nullptr) {
        const auto& list = tokens[index];
        // Both bounds start at the list's end, so nothing is skipped when the phrase is not found.
        std::size_t skipFrom = list.size(), skipTo = list.size();
        if (!phrase->empty()) {
            if (const auto at = firstLabelPosition(list, *phrase); at != kNoPosition) {
                skipFrom = at;
                skipTo = skipFrom + phrase->size();
            }
        }
        for (std::size_t i = 0; i < list.size(); ++i)
            if (i < skipFrom || i >= skipTo)
                out.push_back(stripLeadingZeros(list[i].text));
        return out;
    }
    const std::string stripped = stripMicWords(samples[index].name);
    std::size_t i = 0;
    while (i < stripped.size()) {
        auto sp = stripped.find(' ', i);
        if (sp == std::string::npos)
            sp = stripped.size();
        out.push_back(stripLeadingZeros(std::string_view(stripped).substr(i, sp - i)));
        i = sp + 1;
    }
    return out;
}

// Tokens in [from, to) are left out, so from == to keeps them all. The slot mark keeps the band
// number apart from the first token; without it, band 1 with token 2 would read like band 12.
std::string stemKey(std::uint64_t bandId, const TokenList& tokens, std::uint64_t from, std::uint64_t to)
{
    std::string key = "v" + std::to_string(bandId);
    key.push_back(kSlotMark);
    bool first = true;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i >= from && i < to)
            continue;
        // Tracks kept tokens rather than i == 0, so a range cut from the front leaves no leading
        // word mark.
        if (!first)
            key.push_back(kWordMark);
        key += strippedView(tokens[i].text);
        first = false;
    }
    return key;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
