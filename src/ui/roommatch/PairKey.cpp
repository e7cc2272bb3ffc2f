/*
 * Turns the tokens of one name into the list of words and numbers that identify it, walking the
 * tokens left to right and appending to one key. A null vocabulary means a direct record, where
 * near-miss readings of its numbers are gathered beside the key; a set vocabulary means a room
 * record, where words that cannot tell direct names apart are dropped. Each token passes through a
 * chain of cases in which the first that applies ends it. Word counts must exist before the first
 * token is read, and the alternatives list is kept index for index with the key.
 */
#include "ui/roommatch/PairKey.h"

#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <limits>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

// Upper bound for a range that starts at 0: a stored split falls inside it whatever its offset, so
// a number survives as soon as its token has a split entry.
constexpr std::uint64_t kWholeToken = std::numeric_limits<std::uint64_t>::max();

bool isWordToken(const std::string& k) { return !k.empty() && k[0] == kWordMark; }

struct Builder {
    const IdentityContext& ctx;
    Record s;
    WordSetRef vocabulary;
    WordSetRef labelWords;
    int mode;
    std::vector<Words>* alternatives;
    bool retry;

    Words key;
    // Must stay sorted by word, since ownCount searches it by bisection. The views point into
    // token text, which has to outlive the builder.
    std::vector<std::pair<std::string_view, std::uint64_t>> ownCounts;  // by word
    Words tokenAlternatives;

    const ArenaHashMap<std::uint64_t, std::uint64_t>& splits() const
    {
        return vocabulary != nullptr ? ctx.roomSplits : ctx.directSplits;
    }

    // The mic word of token i of this record, read from the run's table when there is one.
    std::string_view micWordAt(std::size_t i) const
    {
        return ctx.mics != nullptr ? ctx.mics->of(s)[i] : micWord(ctx.tokens[s][i].text);
    }

    bool hasLabelWord(std::string_view w) const { return labelWords != nullptr && labelWords->count(w) != 0; }
    bool inVocabulary(std::string_view w) const { return vocabulary != nullptr && vocabulary->count(w) != 0; }

    std::uint64_t ownCount(std::string_view w) const
    {
        const auto it = std::lower_bound(ownCounts.begin(), ownCounts.end(), w,
                                         [](const auto& e, std::string_view v) { return e.first < v; });
        return it != ownCounts.end() && it->first == w ? it->second : 0;
    }

    // A direct record keeps each word. A room record loses label words, words without a profile
    // and words whose profile entry for their own repeat count reaches the number of direct names.
    // With 5 directs and profile {5, 2}, a word occurring once reads 5 and is dropped; occurring
    // twice it reads 2 and stays.
    void pushWordToken(std::string_view w, std::string_view t)
    {
        if (vocabulary != nullptr) {
            if (hasLabelWord(strippedView(t)))
                return;
            auto profile = ctx.wordProfile.find(w);
            if (profile == ctx.wordProfile.end())
                return;
            const std::uint64_t k = ownCount(w);
            // The zero test comes first because k - 1 would wrap around. A word that was not among
            // the pieces counted in build has k = 0 and is dropped.
            if (k == 0 || profile->second.size() < k || profile->second[k - 1] >= ctx.directList.size())
                return;
        }
        std::string marked;
        marked.reserve(w.size() + 1);
        marked.push_back(kWordMark);
        marked.append(w);
        key.push_back(std::move(marked));
    }

    // True means the number or letter belongs to the mic label and stays out of the key. A word
    // that is Numbered on each side that knows it never swallows its number; otherwise the
    // recorded split decides, and only a split inside [b, e) saves the number. For a 4-letter mic
    // word in a 6-byte token the range is [4, 6): split 4 keeps the number, split 2 or no split
    // drops it.
    bool isMicLabelNumber(std::string_view w, std::size_t i, std::uint64_t b, std::uint64_t e) const
    {
        if (mode == 1)
            return false;
        bool anyKey = false, allNumbered = true;
        for (const auto& side : ctx.channelLabels.side) {
            auto it = side.find(w);
            if (it == side.end())
                continue;
            anyKey = true;
            allNumbered = allNumbered && it->second.kind == MicWordKind::Numbered;
        }
        if (anyKey && allNumbered)
            return false;
        // The low 16 bits hold the token index, so the lookup relies on fewer than 65536 tokens
        // per record.
        const auto it = splits().find((static_cast<std::uint64_t>(s) << 16) | i);
        if (it == splits().end())
            return true;
        return it->second < b || it->second >= e;
    }

    // Gives the alternatives of the token just read to each key entry that is not a marked word.
    // If the token left only words, or nothing at all, a slot entry is added first so that its
    // alternatives still have a place.
    void closeTokenSlot(std::size_t slotStart)
    {
        if (alternatives == nullptr)
            return;
        bool allWords = true;
        for (std::size_t j = slotStart; j < key.size(); ++j)
            allWords = allWords && isWordToken(key[j]);
        if (!tokenAlternatives.empty() && allWords)
            key.emplace_back(1, kSlotMark);
        alternatives->resize(key.size());
        for (std::size_t j = slotStart; j < key.size(); ++j)
            if (!isWordToken(key[j]))
                (*alternatives)[j] = tokenAlternatives;
    }

    // Collects other ways to read the numbers of a direct token, for closeTokenSlot to attach.
    void numberAlternatives(const std::string& t)
    {
        if (allDigits(t)) {
            auto h = ctx.lengthHeads.find(t.size());
            if (h != ctx.lengthHeads.end() && h->second.size() <= t.size() && t.compare(0, h->second.size(), h->second) == 0)
                tokenAlternatives.push_back(stripLeadingZeros(std::string_view(t).substr(h->second.size())));
        }
        // A token counted at least twice and at least half as often as there are directs gets no
        // cut variants: with 10 directs a count of 5 stops here, 4 goes on. A length-head reading
        // pushed above is kept either way.
        const auto count = ctx.tokenCounts.find(t);
        if (count != ctx.tokenCounts.end() && count->second >= 2 && 2 * count->second >= ctx.directList.size())
            return;
        std::size_t p = 0;
        while (p < t.size()) {
            if (!isDigitByte(t[p])) {
                ++p;
                continue;
            }
            std::size_t q = p;
            while (q < t.size() && isDigitByte(t[q]))
                ++q;
            std::size_t l = p;
            while (l > 0 && isLetterByte(t[l - 1]))
                --l;
            const std::string_view letters = std::string_view(t).substr(l, p - l);
            const std::string_view run = std::string_view(t).substr(p, q - p);
            bool variants;
            if (!letters.empty())
                variants = !(run.size() <= 3 && counterPrefixes().contains(letters));
            else
                variants = allDigits(t) && run.size() >= 4;
            // Drops up to four digits from the front, then up to four from the back, and leaves at
            // least one. 12345 gives 12345, 2345, 345, 45, 5, then 1234, 123, 12, 1.
            if (variants) {
                for (std::size_t k = 0; k <= 4 && k < run.size(); ++k)
                    tokenAlternatives.push_back(stripLeadingZeros(run.substr(k)));
                for (std::size_t k = 1; k <= 4 && k < run.size(); ++k)
                    tokenAlternatives.push_back(stripLeadingZeros(run.substr(0, run.size() - k)));
            }
            p = q;
        }
    }

    // Steps 4 to 10 for one token; returns when the token is done.
    void keyToken(std::size_t i)
    {
        const auto& toks = ctx.tokens[s];
        const std::string& t = toks[i].text;
        const bool digit = hasDigit(t);
        const bool nonDigit = !allDigits(t) && !t.empty();
        if (digit)
            forEachTokenWord(t, [&](std::string_view piece) { pushWordToken(piece, piece); });
        if (digit && nonDigit) {
            std::size_t p = 0;
            while (!isDigitByte(t[p]))
                ++p;
            std::size_t q = p;
            while (q < t.size() && isDigitByte(t[q]))
                ++q;
            auto h = ctx.prefixHeads.find(std::string_view(t).substr(0, p));
            // The strict size test leaves at least one digit after the head. With prefix "mk" and
            // head "24", "mk2405" yields "5", and the rest of the token is not read.
            if (h != ctx.prefixHeads.end() && h->second.size() < q - p && t.compare(p, h->second.size(), h->second) == 0) {
                key.push_back(stripLeadingZeros(std::string_view(t).substr(p + h->second.size(), q - p - h->second.size())));
                return;
            }
        }
        if (vocabulary != nullptr && digit && nonDigit) {
            const auto it = splits().find((static_cast<std::uint64_t>(s) << 16) | i);
            if (it != splits().end() && it->second > 0 && it->second < t.size()) {
                std::size_t a = it->second;
                // Moves the split back over zeros so they count as part of the number. For "sd05"
                // with split 3, a becomes 2; otherwise the letter scan would meet the 0, find no
                // letters and miss this case.
                while (a > 0 && t[a - 1] == '0' && a < t.size() && isDigitByte(t[a]))
                    --a;
                const std::string_view number = std::string_view(t).substr(a);
                std::size_t l = a;
                while (l > 0 && isLetterByte(t[l - 1]))
                    --l;
                const std::string_view letters = std::string_view(t).substr(l, a - l);
                if (allDigits(number) && !letters.empty() && (!inVocabulary(letters) || hasLabelWord(letters))) {
                    key.push_back(stripLeadingZeros(number));
                    return;
                }
            }
        }
        const auto previousIsMicWord = [&] {
            if (i == 0)
                return std::string_view();
            const auto& u = toks[i - 1].text;
            const auto m = micWordAt(i - 1);
            return (!m.empty() && m == u) ? m : std::string_view();
        };
        if (!digit) {
            if (t.size() == 1 && isLetterByte(t[0])) {
                const auto u = previousIsMicWord();
                // Text without digits has no inner position to compare, so the whole token is the
                // range.
                if (!u.empty() && isMicLabelNumber(u, i, 0, kWholeToken))
                    return;
            }
            const auto w = micWordAt(i);
            pushWordToken(w.empty() ? strippedView(t) : w, t);
            return;
        }
        if (const auto m = micWordAt(i); !m.empty()) {
            if (isMicLabelNumber(m, i, m.size(), t.size()))
                return;
            // The mic word is cut off first, so it cannot reach the key together with its number.
            forEachNumberRun(std::string_view(t).substr(m.size()),
                             [&](std::string_view before, std::string_view digits, std::size_t) {
                                 key.push_back(std::string(before).append(digits));
                             });
            return;
        }
        if (allDigits(t)) {
            const auto u = previousIsMicWord();
            if (!u.empty() && isMicLabelNumber(u, i, 0, kWholeToken))
                return;
            key.push_back(stripLeadingZeros(t));
            return;
        }
        forEachNumberRun(t, [&](std::string_view before, std::string_view digits, std::size_t position) {
            if (!before.empty() && micWords().contains(before)) {
                std::size_t e = position;
                while (e < t.size() && isDigitByte(t[e]))
                    ++e;
                if (!isMicLabelNumber(before, i, position, e))
                    key.emplace_back(digits);
                return;
            }
            // In a room record a number behind letters stays only if the direct names know those
            // letters and they are not label words; retry lifts this. The letters stay attached,
            // as in "tk7", unless the prefix is listed as bare, which gives "7".
            if (retry || vocabulary == nullptr || before.empty() || (inVocabulary(before) && !hasLabelWord(before)))
                key.push_back(ctx.bareNumberPrefixes.count(before) != 0 ? std::string(digits)
                                                                        : std::string(before).append(digits));
        });
    }

    Words build()
    {
        const auto& toks = ctx.tokens[s];
        key.reserve(toks.size() + 2);
        if (alternatives != nullptr)
            alternatives->reserve(toks.size() + 2);
        if (vocabulary != nullptr) {
            std::vector<std::string_view> pieces;
            pieces.reserve(toks.size() + 2);
            for (const auto& tok : toks)
                forEachTokenWord(tok.text, [&](std::string_view piece) { pieces.push_back(piece); });
            std::sort(pieces.begin(), pieces.end());
            // Equal pieces are adjacent after the sort, so each run becomes one entry: bd, bd, sn
            // gives (bd, 2), (sn, 1).
            for (std::size_t a = 0; a < pieces.size();) {
                std::size_t b = a + 1;
                while (b < pieces.size() && pieces[b] == pieces[a])
                    ++b;
                ownCounts.emplace_back(pieces[a], b - a);
                a = b;
            }
        }
        for (std::size_t i = 0; i < toks.size(); ++i) {
            tokenAlternatives.clear();
            // Trims the caller's list to the key length, which for the first token is zero, so old
            // content is discarded.
            if (alternatives != nullptr)
                alternatives->resize(key.size());
            const std::size_t slotStart = key.size();
            if (alternatives != nullptr && hasDigit(toks[i].text))
                numberAlternatives(toks[i].text);
            keyToken(i);
            closeTokenSlot(slotStart);
        }
        // Moves the key out, so a builder serves for one call.
        return std::move(key);
    }
};

}  // namespace

Words buildPairKey(const IdentityContext& ctx, Record s, WordSetRef directVocabulary, WordSetRef roomLabelWords,
                   int mode, std::vector<Words>* alternatives, bool retry)
{
    Builder b{ctx, s, directVocabulary, roomLabelWords, mode, alternatives, retry, {}, {}, {}};
    return b.build();
}

}  // namespace kv6::ui::zemedit::logic::roommatch
