/*
 * Cuts sample names into lower-case tokens that remember their byte offsets, and derives from them
 * the forms in which names are compared. Numbers pass through strippedView before they are hashed
 * or compared, so 01 and 1 count as the same value. Position keys hash a name with one token left
 * out; varyingTokens groups by these keys to find the tokens in which otherwise equal names
 * differ. The two tables hold such per-token results for many records in one flat array with start
 * offsets, and must be built from the same token lists that are later read beside them.
 */
#include "ui/roommatch/Names.h"

#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <unordered_map>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

bool isWordByte(unsigned char c) { return isLetterByte(c) || (c >= '0' && c <= '9'); }
bool isLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Folds A-Z in the tail of s but not in ext, so ext must be given in lower case.
bool endsWithNoCase(std::string_view s, std::string_view ext)
{
    if (s.size() < ext.size())
        return false;
    auto tail = s.substr(s.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
        auto c = static_cast<unsigned char>(tail[i]);
        if (isUpper(c))
            c = static_cast<unsigned char>(c + 32);
        if (c != static_cast<unsigned char>(ext[i]))
            return false;
    }
    return true;
}

// The minimum lengths leave at least one byte before the extension: a.wav gives 1, while a bare
// .wav keeps its full length 4.
std::size_t lengthWithoutExtension(std::string_view name)
{
    const std::size_t n = name.size();
    if (n >= 5)
        for (auto ext : {".wav", ".aif", ".mp3", ".ogg", ".m4a", ".caf"})
            if (endsWithNoCase(name, ext))
                return n - 4;
    if (n >= 6)
        for (auto ext : {".wave", ".aiff", ".aifc", ".flac"})
            if (endsWithNoCase(name, ext))
                return n - 5;
    return n;
}

// std::hash is stable only within one run of the program, so keys built on it must not be stored
// or compared across runs.
std::uint64_t stringHash(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

// A token ends at a byte that is neither letter nor digit, where a lower-case letter meets an
// upper-case one, and, with splitDigits, where digits and letters meet. Snare2Top is the one token
// snare2top without splitDigits, and snare, 2, top with it.
std::vector<Token> tokenize(std::string_view name, bool splitDigits)
{
    std::vector<Token> out;
    const std::size_t len = lengthWithoutExtension(name);
    out.reserve(std::min<std::size_t>(len / 2 + 1, 16));
    std::size_t i = 0;
    while (i < len) {
        if (!isWordByte(static_cast<unsigned char>(name[i]))) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        ++i;
        while (i < len && isWordByte(static_cast<unsigned char>(name[i]))) {
            const auto prev = static_cast<unsigned char>(name[i - 1]);
            const auto cur = static_cast<unsigned char>(name[i]);
            // The break leaves i on the current byte, so the next round of the outer loop starts a
            // token there and nothing is lost.
            if (isLower(prev) && isUpper(cur))
                break;
            if (splitDigits) {
                const bool pd = prev >= '0' && prev <= '9';
                const bool cd = cur >= '0' && cur <= '9';
                if (pd != cd)
                    break;
            }
            ++i;
        }
        Token t;
        // Offsets index the name as written, and the lower-casing below keeps the length, so
        // appendNameSpan can cut the original spelling back out.
        t.begin = static_cast<std::uint32_t>(start);
        t.end = static_cast<std::uint32_t>(i);
        t.text.assign(name.substr(start, i - start));
        for (auto& c : t.text)
            if (isUpper(static_cast<unsigned char>(c)))
                c = static_cast<char>(c + 32);
        out.push_back(std::move(t));
    }
    return out;
}

std::string spacedName(std::string_view name)
{
    std::string out;
    for (const auto& t : tokenize(name, false)) {
        if (!out.empty())
            out.push_back(' ');
        out += t.text;
    }
    return out;
}

// When the value does not fit, from_chars leaves v untouched and the result is 0, as it is for
// text that does not start with a number; hence the limit of 18 digits.
std::int64_t parseDecimal(std::string_view digits)
{
    std::int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

std::string_view strippedView(std::string_view t)
{
    if (t.empty() || t[0] != '0' || !allDigits(t))
        return t;
    const auto nz = t.find_first_not_of('0');
    // Zeros only, such as 000, must not become empty, so a literal with static lifetime stands in.
    if (nz == std::string_view::npos)
        return "0";
    return t.substr(nz);
}

std::string stripLeadingZeros(std::string_view t) { return std::string(strippedView(t)); }

Words tokenPieces(std::string_view t)
{
    Words out;
    appendTokenPieces(t, out);
    return out;
}

// Adds at least one piece, an empty one for an empty token.
void appendTokenPieces(std::string_view t, Words& out)
{
    std::size_t e = 0;
    bool letterSeen = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool letter = isLetterByte(t[i]);
        // i > e keeps t[i - 1] inside the current piece and guards the first byte. letterSeen
        // stays set after a cut: 12a3b gives 12a3 and b, because its first digit-to-letter change
        // comes before any letter was seen.
        if (i > e && letter && isDigitByte(t[i - 1]) && letterSeen) {
            out.emplace_back(t.substr(e, i - e));
            e = i;
        }
        if (letter)
            letterSeen = true;
    }
    out.emplace_back(t.substr(e));
}

std::string_view micWord(std::string_view t)
{
    // Every mic word starts with a letter and is at most 9 bytes long.
    constexpr std::size_t kLongestMicWord = 9;
    if (t.empty() || !isLetterByte(t[0]))
        return {};
    // A longer token can still be a mic word followed by a number, so it is turned away early only
    // when it does not end in a digit.
    if (t.size() > kLongestMicWord && !isDigitByte(t.back()))
        return {};
    if (const auto* word = micWords().find(t))
        return *word;
    // The suffix here is a letter, so the digit trimming below would not catch it. The result is
    // dereferenced unchecked: the table has to contain room.
    if (t.size() == 5 && t.substr(0, 4) == "room" && (t[4] == 'a' || t[4] == 'b' || t[4] == 'c'))
        return *micWords().find("room");
    std::size_t p = 0;
    while (p < t.size() && isLetterByte(t[p]))
        ++p;
    if (t.empty() || p == t.size() || p == 0)
        return {};
    // Everything after the letters must be digits: oh2 goes on to look up oh, oh2a is no mic word.
    for (std::size_t i = p; i < t.size(); ++i)
        if (!isDigitByte(t[i]))
            return {};
    if (const auto* word = micWords().find(t.substr(0, p)))
        return *word;
    return {};
}

Words tokenWords(std::string_view t)
{
    Words out;
    forEachTokenWord(t, [&](std::string_view w) { out.emplace_back(w); });
    return out;
}

// Text after the last digit run is not reported: a01b2c gives (a, 1, 1) and (b, 2, 4), and the c
// is dropped.
std::vector<NumberRun> splitNumberRuns(std::string_view w)
{
    std::vector<NumberRun> out;
    forEachNumberRun(w, [&](std::string_view before, std::string_view digits, std::size_t position) {
        out.push_back({std::string(before), std::string(digits), position});
    });
    return out;
}

std::string_view firstDigitRun(std::string_view t)
{
    std::size_t s = 0;
    while (s < t.size() && !isDigitByte(t[s]))
        ++s;
    std::size_t e = s;
    while (e < t.size() && isDigitByte(t[e]))
        ++e;
    return t.substr(s, e - s);
}

std::string firstNumber(std::string_view t)
{
    auto run = firstDigitRun(t);
    return run.empty() ? std::string() : stripLeadingZeros(run);
}

namespace {

// positionKeys of the tokens, written to out[0 .. n); h, P and S are scratch.
void writePositionKeys(const TokenList& tokens, std::uint64_t* out, std::vector<std::uint64_t>& h,
                       std::vector<std::uint64_t>& P, std::vector<std::uint64_t>& S)
{
    // out needs room for n keys. The scratch vectors are sized or reset here, so one set can serve
    // many names.
    const std::size_t n = tokens.size();
    h.resize(n);
    P.assign(n + 1, 0);
    S.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        h[i] = stringHash(strippedView(tokens[i].text)) * 0x9E3779B97F4A7C15ull + 1;
    // P[i] covers the tokens before i and S[i + 1] those after it. Each step multiplies the
    // running value, which makes the order of tokens count; unsigned wrap-around is intended.
    for (std::size_t i = 0; i < n; ++i)
        P[i + 1] = (P[i] ^ h[i]) * 0x100000001B3ull + i;
    for (std::size_t i = n; i-- > 0;)
        S[i] = (S[i + 1] ^ h[i]) * 0xC2B2AE3D27D4EB4Full + i;
    // Token i itself is left out, while its position and the token count are mixed in. Thus snare
    // 1 top and snare 2 top share the key of position 1 but not those of positions 0 and 2.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = (static_cast<std::uint64_t>(i) | (static_cast<std::uint64_t>(n) << 32)) ^ (P[i] * 31 + S[i + 1]);
}

}  // namespace

std::vector<std::uint64_t> positionKeys(const TokenList& tokens)
{
    std::vector<std::uint64_t> keys(tokens.size()), h, P, S;
    writePositionKeys(tokens, keys.data(), h, P, S);
    return keys;
}

void MicWordTable::build(const std::vector<TokenList>& nameTokens)
{
    words_.clear();
    // start_ has one entry more than there are records, so of() can read start_[record + 1] for
    // the last one, and a record without tokens gets an empty span.
    start_.assign(1, 0);
    start_.reserve(nameTokens.size() + 1);
    for (const auto& t : nameTokens) {
        for (const auto& tok : t)
            words_.push_back(micWord(tok.text));
        start_.push_back(words_.size());
    }
}

void PositionKeyTable::build(const std::vector<TokenList>& nameTokens)
{
    std::size_t total = 0;
    for (const auto& t : nameTokens)
        total += t.size();
    // The array gets its full size first, because writePositionKeys writes through a raw pointer
    // into it and does not grow it.
    keys_.assign(total, 0);
    start_.assign(1, 0);
    start_.reserve(nameTokens.size() + 1);
    std::vector<std::uint64_t> h, P, S;
    for (const auto& t : nameTokens) {
        writePositionKeys(t, keys_.data() + start_.back(), h, P, S);
        start_.push_back(start_.back() + t.size());
    }
}

ArenaSet<std::string> varyingTokens(const std::vector<TokenList>& nameTokens, const std::vector<std::uint32_t>& records,
                                    const PositionKeyTable* table, const MicWordTable* mics)
{
    // (position key, value) of every token; a key met with two values varies.
    std::vector<std::pair<std::uint64_t, std::string_view>> seen;
    // Declared outside the loop body's branch because keys is a view of it while the record's
    // tokens are read.
    std::vector<std::uint64_t> own;
    for (auto r : records) {
        const auto& t = nameTokens[r];
        std::span<const std::uint64_t> keys;
        if (table != nullptr) {
            keys = table->of(r);
        } else {
            own = positionKeys(t);
            keys = own;
        }
        const auto micOf = mics != nullptr ? mics->of(r) : std::span<const std::string_view>();
        for (std::size_t i = 0; i < t.size(); ++i) {
            const auto m = mics != nullptr ? micOf[i] : micWord(t[i].text);
            // A mic token counts as its mic word, so oh1 and oh2 in the same place do not vary.
            // The views stay valid as long as nameTokens and the tables do.
            seen.emplace_back(keys[i], m.empty() ? strippedView(t[i].text) : m);
        }
    }
    std::sort(seen.begin(), seen.end());
    ArenaSet<std::string> out;
    for (std::size_t i = 0; i < seen.size();) {
        std::size_t j = i + 1;
        while (j < seen.size() && seen[j].first == seen[i].first)
            ++j;
        // Values are sorted within a key, so the group holds two different ones exactly when its
        // first and last differ. From snare 1 top and snare 2 top come 1 and 2; repeated identical
        // names add nothing.
        if (seen[j - 1].second != seen[i].second)
            for (std::size_t k = i; k < j; ++k)
                out.emplace(seen[k].second);
        i = j;
    }
    return out;
}

std::string firstKeyField(std::string_view key)
{
    const auto head = key.find(kHeadSep);
    const std::size_t start = head == std::string_view::npos ? 0 : head + 1;
    const auto end = key.find(kFieldSep, start);
    return std::string(key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

const std::string& NumberSignatures::of(std::uint32_t record)
{
    auto it = memo_.find(record);
    if (it != memo_.end())
        return it->second;
    std::string sig;
    // A record beyond the token lists gets an empty signature, which is remembered like the
    // others.
    if (record < tokens_.size())
        for (const auto& tok : tokens_[record]) {
            const std::string_view t = tok.text;
            walkDigitRuns(
                t, [](char) {},
                [&](std::size_t b, std::size_t e) {
                    sig += strippedView(t.substr(b, e - b));
                    // The space after each number keeps 1 followed by 2 apart from 12.
                    sig.push_back(' ');
                });
        }
    return memo_.emplace(record, std::move(sig)).first->second;
}

bool containsPair(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& first,
                  const std::string& second)
{
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const auto& p) { return p.first == first && p.second == second; });
}

bool inNeitherSet(const ArenaSet<std::string>& a, const ArenaSet<std::string>& b, std::string_view word)
{
    // Skips the string copy below, which is needed just for the lookups.
    if (a.empty() && b.empty())
        return true;
    const std::string key(word);
    return a.count(key) == 0 && b.count(key) == 0;
}

bool isLastOpenMember(const ArenaHashSet<std::uint32_t>& taken, const std::vector<std::uint32_t>& list,
                      std::uint32_t a)
{
    if (std::find(list.begin(), list.end(), a) == list.end())
        return false;
    // This test comes before the one on taken: a list holding a alone answers true even when a is
    // taken.
    if (list.size() == 1)
        return true;
    if (taken.count(a) != 0)
        return false;
    // With list 4, 7, 9 and 4 and 9 taken, 7 is the last open member.
    return std::all_of(list.begin(), list.end(), [&](std::uint32_t x) { return x == a || taken.count(x) != 0; });
}

void appendNameSpan(std::string* out, std::string_view name, const TokenList& tokens, std::size_t from,
                    std::size_t to)
{
    if (out == nullptr || from >= tokens.size() || to >= tokens.size())
        return;
    if (!out->empty())
        out->push_back(' ');
    // Clamped to the name, since substr throws when the start lies beyond the end.
    const std::size_t b = std::min<std::size_t>(tokens[from].begin, name.size());
    const std::size_t e = std::min<std::size_t>(tokens[to].end, name.size());
    if (e > b)
        out->append(name.substr(b, e - b));
}

std::uint64_t zeroPadSplit(const ArenaSet<std::string>& texts)
{
    if (texts.empty())
        return 0;
    const std::string& f = *texts.begin();
    std::size_t prefix = f.size();
    for (const auto& t : texts) {
        if (t.size() != f.size())
            return 0;
        std::size_t p = 0;
        while (p < prefix && p < t.size() && t[p] == f[p])
            ++p;
        // The common head is capped one byte short of the length, so the last byte always counts
        // as part of the counter, even with a single text.
        prefix = std::min(p, t.empty() ? 0 : t.size() - 1);
    }
    const auto d = f.find('0');
    // For 101, 102, 103 the common head is 2 bytes and the first zero is at 1, giving 1. For 110
    // and 120 the head is 1 byte and the zero at 2 lies outside it, giving 0. A leading zero has
    // no head before it, and also gives 0.
    if (f.size() >= 3 && d != std::string::npos && d >= 1 && d < prefix)
        return d;
    return 0;
}

std::string digitShape(std::string_view t)
{
    if (!hasDigit(t))
        return {};
    std::string out;
    walkDigitRuns(
        t, [&](char c) { out.push_back(c); },
        [&](std::size_t b, std::size_t e) {
            out.push_back('#');
            // Capped at 9 to stay one character, so runs of nine or more digits share a shape.
            out.push_back(static_cast<char>('0' + std::min<std::size_t>(e - b, 9)));
        });
    return out;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
