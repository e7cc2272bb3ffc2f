/*
 * Tests whether the words of a room name can be laid onto the words of a direct name. An
 * AlignQuery sorts the room words once into lettered, digit-led and marked ones; prepareAlignWords
 * does the matching preparation for a direct, and alignLevel compares the two. Before that,
 * mayAlign can refuse a direct cheaply by the bits matchBits made of it. Whatever alignLevel
 * accepts for an unmarked word must therefore also be in matchBits, or good directs would be
 * refused. Both prepared forms hold views, so the word lists must stay alive and unchanged.
 */
#include "ui/roommatch/WordSearch.h"

#include "ui/roommatch/PairKey.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

bool isMarked(const std::string& w) { return !w.empty() && w[0] == kWordMark; }

// Equal texts; most words that differ differ in length or first byte, which
// is told without a call to memcmp.
inline bool same(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a.compare(b) == 0));
}

// "take2" gives "take", a word without digits gives itself, and a digit-led word gives an empty
// view.
std::string_view letterPrefix(std::string_view w)
{
    const auto d = w.find_first_of("0123456789");
    return d == std::string_view::npos ? w : w.substr(0, d);
}

bool holds(const Words& list, std::string_view w)
{
    for (const auto& v : list)
        if (same(v, w))
            return true;
    return false;
}

}  // namespace

std::string layerPrefixOf(std::string_view w)
{
    if (w.empty() || w[0] == kWordMark || w[0] == kSlotMark)
        return {};
    const auto p = letterPrefix(w);
    // "take" and "take2" both give "take#", while "snare2" gives "" because its letters are no
    // counter prefix.
    if (p.empty() || !counterPrefixes().contains(p))
        return {};
    return std::string(p) + '#';
}

bool hasCopyWord(const Words& words)
{
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& w) { return isMarked(w) && isCopyWord(std::string_view(w).substr(1)); });
}

bool isSubsequence(const Words& list, const Words& in)
{
    // Taking the earliest match for each word is enough to find a subsequence if there is one. An
    // empty list is found in anything.
    std::size_t k = 0;
    for (const auto& w : in)
        if (k < list.size() && same(w, list[k]))
            ++k;
    return k == list.size();
}

bool wordsAlign(const Words& D, const std::vector<Words>& A, const Words& R) { return AlignQuery(R).alignsWith(D, A); }

std::uint64_t textBits(std::string_view text)
{
    const auto h = quickHash(text);
    // Two bit positions from the low twelve hash bits: h = 197 gives 197 & 63 = 5 and 197 >> 6 =
    // 3, so the result is 0x28. Both may fall on the same bit.
    return (std::uint64_t{1} << (h & 63)) | (std::uint64_t{1} << ((h >> 6) & 63));
}

std::uint64_t matchBits(const Words& D, const std::vector<Words>& A)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < D.size(); ++i) {
        bits |= textBits(D[i]);
        if (const auto run = firstDigitRun(D[i]); !run.empty())
            bits |= textBits(run);
        if (i < A.size())
            for (const auto& v : A[i])
                bits |= textBits(v);
    }
    return bits;
}

AlignQuery::AlignQuery(const Words& R)
{
    for (const auto& r : R) {
        const bool marked = isMarked(r);
        const auto prefix = letterPrefix(r);
        // "take02" is lettered, with prefix "take", number "2" and the layer flag set; "3a" is
        // digit-led with run "3". Marked words add nothing to required_, since they may also match
        // by their ending, which matchBits does not cover.
        if (!marked && !prefix.empty()) {
            lettered_.push_back({&r, prefix, firstNumber(r), counterPrefixes().contains(prefix)});
            // It meets a direct word equal to it or, with a number, one that
            // carries the number or has it as a variant.
            const auto& number = lettered_.back().number;
            required_.emplace_back(textBits(r), number.empty() ? textBits(r) : textBits(number));
        } else {
            const auto run = marked ? std::string_view() : firstDigitRun(r);
            ordered_[marked ? 1 : 0].push_back({&r, run});
            if (!marked)
                required_.emplace_back(textBits(r), run.empty() ? textBits(r) : textBits(run));
        }
    }
}

bool AlignQuery::mayAlign(std::uint64_t directBits) const
{
    // Different texts can share bits, so true is only a maybe; a missing bit proves that the text
    // is absent.
    for (const auto& [word, number] : required_)
        if ((directBits & word) != word && (directBits & number) != number)
            return false;
    return true;
}

void prepareAlignWords(const Words& D, const std::vector<Words>& A, AlignWords& out)
{
    static const Words none;
    out.resize(D.size());
    for (std::size_t i = 0; i < D.size(); ++i) {
        auto& w = out[i];
        w.text = D[i];
        w.number = firstDigitRun(D[i]);
        w.letters = letterPrefix(D[i]);
        w.marked = isMarked(D[i]);
        // Words beyond the end of A get the shared empty list, so alignLevel can follow the
        // pointer without a null check.
        w.variants = i < A.size() ? &A[i] : &none;
    }
}

bool AlignQuery::alignsWith(const Words& D, const std::vector<Words>& A) const
{
    AlignWords words;
    prepareAlignWords(D, A, words);
    return alignLevel(words) == 2;
}

int AlignQuery::alignLevel(const AlignWords& D) const
{
    // Positions of D already taken by a room word; names have few words, so
    // one machine word holds them nearly always.
    std::uint64_t usedBits = 0;
    std::vector<std::uint8_t> usedList;
    // Shifting a 64-bit value by 64 or more is undefined, so longer names use the byte list.
    const bool small = D.size() <= 64;
    if (!small)
        usedList.assign(D.size(), 0);
    const auto used = [&](std::size_t i) { return small ? ((usedBits >> i) & 1u) != 0 : usedList[i] != 0; };
    const auto use = [&](std::size_t i) {
        if (small)
            usedBits |= std::uint64_t{1} << i;
        else
            usedList[i] = 1;
    };
    // Each lettered word takes the first free unmarked word that fits and keeps it, so no direct
    // word serves two room words.
    for (const auto& r : lettered_) {
        const std::string& S = r.number;
        std::size_t found = D.size();
        for (std::size_t i = 0; i < D.size() && found == D.size(); ++i) {
            const auto& d = D[i];
            if (used(i) || d.marked)
                continue;
            bool match = same(d.text, *r.word);
            // Outside the layer words the number alone is enough: "tom2" can meet "floor2".
            if (!match && !r.layer && !S.empty())
                match = same(d.number, S) || holds(*d.variants, S);
            // A layer word needs the same letters as well, so "v2" does not meet "take2" although
            // the numbers agree.
            if (!match && r.layer && !S.empty())
                match = same(d.letters, r.prefix) && holds(*d.variants, S);
            if (match)
                found = i;
        }
        if (found == D.size())
            return 0;
        use(found);
    }
    // Pass 1 lays the digit-led words, pass 2 the marked ones. Neither needs to call use(): p only
    // moves forward, and the two passes look at separate direct words.
    for (int pass = 1; pass <= 2; ++pass) {
        const auto& relevant = ordered_[pass - 1];
        std::size_t i = 0;
        for (std::size_t p = 0; p < D.size() && i < relevant.size(); ++p) {
            const auto& d = D[p];
            if (used(p) || d.marked != (pass == 2))
                continue;
            const std::string& r = *relevant[i].word;
            bool match = same(d.text, r);
            if (!match && pass == 1) {
                const auto run = relevant[i].run;
                match = !run.empty() && (same(run, d.number) || holds(*d.variants, run));
            }
            // A marked word of at least three bytes after the mark also matches the end of a
            // longer marked word, as "rim" does "bigrim".
            if (!match && pass == 2)
                match = r.size() >= 4 && d.text.size() > r.size()
                        && d.text.substr(d.text.size() - (r.size() - 1)) == std::string_view(r).substr(1);
            if (match)
                ++i;
        }
        // Failing in pass 1 gives level 0, failing in pass 2 gives level 1.
        if (i < relevant.size())
            return pass - 1;
    }
    return 2;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
