// Evidence tables of one pair of the pair loop: token statistics per channel,
// pairing keys and the direct key index, affix postings, room markers and the
// added-word search, varying slots and word statistics.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <array>
#include <functional>

#include <tsl/robin_map.h>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

std::uint64_t tokenHash(std::string_view s) { return std::hash<std::string_view>{}(s); }

// True for a number of any length or a single letter: the kind of token that can number the word
// before it.
bool evidenceNumberOrLetter(const std::string& t) { return allDigits(t) || (t.size() == 1 && isLetterByte(t[0])); }

// Turns a length and a rolling hash into one affix key, length + hash * kAffixMix.
// buildAffixesAndMarkers stores under this formula and searchAddedWords looks up with it, so both
// must change together.
constexpr std::uint64_t kAffixMix = 0x9e3779b97f4a7c15ull;

// Numeric order of digit texts: without leading zeros, shorter first, then bytes.
bool numericallyBelow(std::string_view a, std::string_view b)
{
    // Working on text keeps numbers of any length from overflowing. "007" is below "12" because
    // "7" is shorter than "12"; at equal length byte order is numeric order.
    const auto sa = strippedView(a);
    const auto sb = strippedView(b);
    if (sa.size() != sb.size())
        return sa.size() < sb.size();
    return sa < sb;
}

// Both tables count records, not occurrences: inAny those that hold the word at all, inTwice those
// that hold it two or more times.
struct SideTally {
    ArenaHashMap<std::string, std::uint64_t> inAny;
    ArenaHashMap<std::string, std::uint64_t> inTwice;
};

// mics: the record's mic word of every token (the run's MicWordTable);
// plain: scratch, kept by the caller for its capacity.
void tallyRecord(const TokenList& tokens, std::span<const std::string_view> mics, SideTally& tally,
                 ArenaSet<std::string>* micWordsOut, ArenaHashSet<std::string>* vocabulary,
                 std::vector<std::string_view>& plain)
{
    // The views gathered here point into this record's tokens, so nothing may read them once the
    // caller has moved to another record.
    plain.clear();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto norm = strippedView(tokens[i].text);
        // The vocabulary takes every token, mic words included, while the tallies below leave
        // tokens with a mic word out.
        if (vocabulary != nullptr)
            vocabulary->insert(std::string(norm));
        const auto m = mics[i];
        if (m.empty())
            plain.push_back(norm);
        else if (micWordsOut != nullptr)
            micWordsOut->insert(std::string(m));
    }
    std::sort(plain.begin(), plain.end());
    // Equal words stand together after the sort, so each run is one word of this record. For the
    // tokens "a b a" the run of a has length 2 and raises both tables; b raises inAny alone.
    for (std::size_t i = 0; i < plain.size();) {
        std::size_t j = i + 1;
        while (j < plain.size() && plain[j] == plain[i])
            ++j;
        const std::string word(plain[i]);
        ++tally.inAny[word];
        if (j - i >= 2)
            ++tally.inTwice[word];
        i = j;
    }
}

}  // namespace

// Keeps one filled bit per record, 64 to a word and rounded up, so 65 records take two words. The
// entries get their full number here and get() never adds one, so the references it hands out stay
// valid.
TokenCache::TokenCache(const std::vector<TokenList>& splitTokens)
    : splitTokens_(splitTokens), filled_((splitTokens.size() + 63) / 64, 0), entries_(splitTokens.size())
{
}

// Fills a record's entry on first use and returns the stored one afterwards. The record must be
// below the size given to the constructor, as nothing here checks it.
const TokenInfo& TokenCache::get(Record r)
{
    auto& info = entries_[r];
    if ((filled_[r / 64] >> (r % 64)) & 1u)
        return info;
    info.tokens.reserve(splitTokens_[r].size());
    for (const auto& t : splitTokens_[r])
        info.tokens.emplace_back(strippedView(t.text));
    const std::size_t n = info.tokens.size();
    // Index k covers k tokens: prefixHash[k] the first k, suffixHash[k] the last k. Index 0 stands
    // for no tokens and is 0 in both.
    info.prefixHash.assign(n + 1, 0);
    info.suffixHash.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        info.prefixHash[i + 1] = info.prefixHash[i] * 0x100000001b3ull + tokenHash(info.tokens[i]) + 1;
    // Runs from the last token towards the front, so names of different lengths with the same last
    // k tokens have the same suffixHash[k]. prefixHash does the same for equal beginnings.
    for (std::size_t j = 0; j < n; ++j)
        info.suffixHash[j + 1] = info.suffixHash[j] * 0xc2b2ae3d27d4eb4full + tokenHash(info.tokens[n - 1 - j]) + 1;
    filled_[r / 64] |= std::uint64_t{1} << (r % 64);
    return info;
}

// Returns the statistics over all records of a channel, built on the first request and cached.
// Side 0 holds the directs and side 1 the rooms of this channel.
const ChannelIndex& Run::indexForChannel(std::int32_t channel)
{
    auto [it, fresh] = channelIndexCache.try_emplace(channel);
    if (!fresh)
        return it->second;
    auto& index = it->second;
    const auto build = [&](ChannelIndex& target, int side) {
        target.stableTokens[side].max_load_factor(1.0f);
        target.micWordRecords[side].max_load_factor(1.0f);
        target.vocabulary[side].max_load_factor(1.0f);
        std::vector<Record> records;
        for (Record r = 0; r < n; ++r) {
            const auto c = samples[r].channel;
            // Side 0 takes the records of channel 0 whatever channel was asked for. Side 1 needs a
            // channel from 1 to 3, so any other request leaves the room side empty.
            if (side == 0 ? c == 0 : (c >= 1 && c <= 3 && c == channel))
                records.push_back(r);
        }
        target.sideCount[side] = records.size();
        SideTally tally;
        std::vector<std::string_view> plain;
        for (auto r : records) {
            // A set per record, so a mic word that stands twice in one name still counts that
            // record once.
            ArenaSet<std::string> mics;
            tallyRecord(nameTokens[r], tokenMics.of(r), tally, &mics, &target.vocabulary[side], plain);
            for (const auto& w : mics)
                ++target.micWordRecords[side][w];
        }
        // A token is stable when at least two records and at least half of the side hold it; level
        // 2 asks the same of the records that hold it twice. With 5 records, 3 holders pass (5 <=
        // 6) and 2 do not (5 <= 4 fails). Level 2 is tested first because such a token usually
        // passes level 1 as well.
        for (const auto& [token, a] : tally.inAny) {
            auto twice = tally.inTwice.find(token);
            const std::uint64_t b = twice == tally.inTwice.end() ? 0 : twice->second;
            if (b >= 2 && target.sideCount[side] <= 2 * b)
                target.stableTokens[side][token] = 2;
            else if (a >= 2 && target.sideCount[side] <= 2 * a)
                target.stableTokens[side][token] = 1;
        }
        target.varying[side] = varyingTokens(nameTokens, records, &positionKeyTable, &tokenMics);
    };
    // The direct side is the same for every channel: built once, copied.
    if (!directSideIndex) {
        directSideIndex = std::make_unique<ChannelIndex>();
        build(*directSideIndex, 0);
    }
    // These copies cover all the fields that build writes for a side. A new field there needs its
    // own copy here, or the direct side would hold it empty.
    index.stableTokens[0] = directSideIndex->stableTokens[0];
    index.micWordRecords[0] = directSideIndex->micWordRecords[0];
    index.sideCount[0] = directSideIndex->sideCount[0];
    index.varying[0] = directSideIndex->varying[0];
    index.vocabulary[0] = directSideIndex->vocabulary[0];
    build(index, 1);
    return index;
}

// Tells whether a word must stay in the pairing key because it may distinguish names. Reads
// pair.index, so buildCommonTokens has to set that first. Answers are cached for the pair and hold
// only while its varying sets stay unchanged.
bool Run::isKeepWord(PairState& pair, std::string_view word)
{
    if (auto it = pair.keepWordCache.find(word); it != pair.keepWordCache.end())
        return it->second;
    const std::string token(word);
    bool keep = false;
    // A word that varies in the pair or in the channel index, on either side, is kept at once.
    // Otherwise it has to be a variation word that is not all digits, and either a copy word or
    // known to both vocabularies. A number is therefore kept only through the varying sets.
    if (pair.directVarying->count(token) != 0 || pair.roomVarying.count(token) != 0
        || pair.index->varying[0].count(token) != 0 || pair.index->varying[1].count(token) != 0)
        keep = true;
    else if (isVariationWord(token))
        keep = !allDigits(token)
               && (isCopyWord(token)
                   || (pair.index->vocabulary[0].count(token) != 0 && pair.index->vocabulary[1].count(token) != 0));
    pair.keepWordCache.emplace(token, keep);
    return keep;
}

// Works out which words the names share. commonTokenLevel comes from the pair's own records and
// tells pairingKey what to drop; commonTokens and commonMicWords come from the channel index and
// tell breaksNamingPattern what a name should hold. It must run before either of them.
void Run::buildCommonTokens(PairState& pair)
{
    pair.index = &indexForChannel(pair.channel);
    pair.keepWordCache.max_load_factor(1.0f);
    pair.commonTokenLevel.max_load_factor(1.0f);
    const std::vector<Record>* sides[2] = {pair.directs, pair.rooms};
    std::vector<std::string_view> plain;
    for (const auto* records : sides) {
        SideTally tally;
        // Without an output set for them, mic words simply fall out of this tally, so they get no
        // common level.
        for (auto r : *records)
            tallyRecord(nameTokens[r], tokenMics.of(r), tally, nullptr, nullptr, plain);
        // Level 2 needs two records of one side that hold the word twice or more, level 1 two
        // records that hold it at all. A word in a single record per side gets no level, since the
        // sides are not added together.
        for (const auto& [token, a] : tally.inAny) {
            std::int32_t level = 0;
            if (auto twice = tally.inTwice.find(token); twice != tally.inTwice.end() && twice->second >= 2)
                level = 2;
            else if (a >= 2)
                level = 1;
            if (level == 0)
                continue;
            // A new entry starts at 0, so the higher level of the two sides wins: 1 among the
            // directs and 2 among the rooms gives 2.
            auto& stored = pair.commonTokenLevel[token];
            stored = std::max(stored, level);
        }
    }
    for (int s = 0; s < 2; ++s) {
        for (const auto& [token, level] : pair.index->stableTokens[s])
            if (!isKeepWord(pair, token))
                pair.commonTokens[s].push_back(token);
        // A mic word is common when two records and at least half of the side hold it and it is in
        // none of the four varying sets. isKeepWord is not asked here, as it would also hold back
        // words for being variation words.
        for (const auto& [w, k] : pair.index->micWordRecords[s])
            if (k >= 2 && 2 * k >= pair.index->sideCount[s] && pair.directVarying->count(w) == 0
                && pair.roomVarying.count(w) == 0 && pair.index->varying[0].count(w) == 0
                && pair.index->varying[1].count(w) == 0)
                pair.commonMicWords[s].push_back(w);
        // Readers use these as sets; a fixed order keeps every run alike.
        std::sort(pair.commonTokens[s].begin(), pair.commonTokens[s].end());
        std::sort(pair.commonMicWords[s].begin(), pair.commonMicWords[s].end());
    }
}

// Reduces a name to the words that should be equal in a room and its direct. Mic words go, with
// their numbers unless the class says the number matters; shared words go as often as their level
// allows; the rest stays in order. The saw flags tell the caller which other settings could give a
// different key for this name.
std::string Run::pairingKey(PairState& pair, Record record, int side, bool keepFlexible, bool dropNeighbours,
                            bool allMicWords, bool* sawFlexible, bool* sawLooseNeighbour, bool* sawVaryingMicWord,
                            VaryingMicWords* varying)
{
    const auto& t = nameTokens[record];
    const auto mics = tokenMics.of(record);
    const std::size_t n = t.size();
    // Views of the name's tokens and their marks; a readable name has at most
    // kMaxNameTokens, so the arrays on the stack nearly always do.
    constexpr std::size_t kOnStack = 2 * kMaxNameTokens;
    std::array<std::string_view, kOnStack> keptStack;
    // One block holds two flag arrays of length n, drop first and mic behind it, hence twice the
    // size.
    std::array<std::uint8_t, 2 * kOnStack> flagStack{};
    std::vector<std::string_view> keptHeap;
    std::vector<std::uint8_t> flagHeap;
    if (n > kOnStack) {
        keptHeap.resize(n);
        flagHeap.assign(2 * n, 0);
    }
    std::string_view* kept = n > kOnStack ? keptHeap.data() : keptStack.data();
    std::uint8_t* drop = n > kOnStack ? flagHeap.data() : flagStack.data();
    std::uint8_t* mic = drop + n;
    std::array<std::pair<std::string_view, std::int32_t>, kOnStack> seenStack;
    std::size_t seenCount = 0;
    std::vector<std::pair<std::string_view, std::int32_t>> seenHeap;
    const auto& sideMap = pair.classes->side[side];
    for (std::size_t i = 0; i < n; ++i) {
        const auto& text = t[i].text;
        const auto w = mics[i];
        // Both ways ask whether the mic word is in one of the pair's varying sets; the helper is
        // for callers that ask for many names.
        const bool varyingWord =
            !w.empty() && (varying != nullptr ? varying->varies(w) : !inNeitherSet(*pair.directVarying, pair.roomVarying, w));
        if (sawVaryingMicWord != nullptr && varyingWord)
            *sawVaryingMicWord = true;
        // A varying mic word skips this block unless allMicWords is set, and is then handled below
        // like a plain word.
        if (!w.empty() && (allMicWords || !varyingWord)) {
            bool numberMatters = false;
            // A word without a class, or of any other kind, leaves numberMatters false and loses
            // its number. Numbered always keeps it, Flexible only when keepFlexible is set.
            if (auto it = sideMap.find(w); it != sideMap.end()) {
                if (it->second.kind == MicWordKind::Numbered) {
                    numberMatters = true;
                } else if (it->second.kind == MicWordKind::Flexible) {
                    numberMatters = keepFlexible;
                    if (sawFlexible != nullptr)
                        *sawFlexible = true;
                }
            }
            mic[i] = 1;
            // The mic word stands alone, so its number is the next token. If the number does not
            // matter, that token is dropped too and ++i steps over it; if it does, the next round
            // treats it as a plain token.
            if (text == w) {
                drop[i] = 1;
                if (!numberMatters && i + 1 < n && evidenceNumberOrLetter(t[i + 1].text)) {
                    drop[i + 1] = 1;
                    mic[i + 1] = 1;
                    ++i;
                }
            } else if (numberMatters) {
                // Word and number are one token here. With the mic word "om", "om02" leaves "02",
                // which is stored as "2".
                kept[i] = strippedView(std::string_view(text).substr(w.size()));
            } else {
                drop[i] = 1;
            }
            continue;
        }
        // Leading zeros go, so a number matches whether or not a name pads it.
        kept[i] = strippedView(text);
        if (isKeepWord(pair, kept[i]))
            continue;
        auto level = pair.commonTokenLevel.find(kept[i]);
        if (level == pair.commonTokenLevel.end())
            continue;
        // How often the word was met before in this name.
        std::pair<std::string_view, std::int32_t>* c = nullptr;
        // The counts sit in a small array searched from the front, and seenHeap takes over only
        // when that is full. The pointer c is used up within this round, because a later
        // emplace_back may move the heap entries.
        for (std::size_t k = 0; k < seenCount && c == nullptr; ++k)
            if (seenStack[k].first == kept[i])
                c = &seenStack[k];
        for (std::size_t k = 0; k < seenHeap.size() && c == nullptr; ++k)
            if (seenHeap[k].first == kept[i])
                c = &seenHeap[k];
        if (c == nullptr) {
            if (seenCount < seenStack.size()) {
                seenStack[seenCount] = {kept[i], 0};
                c = &seenStack[seenCount++];
            } else {
                seenHeap.emplace_back(kept[i], 0);
                c = &seenHeap.back();
            }
        }
        // Drops the first occurrences up to the level and keeps the rest. At level 1 a word that
        // stands twice loses its first and keeps its second; at level 2 both go and a third would
        // stay.
        if (c->second < level->second)
            drop[i] = 1;
        ++c->second;
    }
    // Looks at the words directly beside each run of mic tokens. A loose one is neither a number,
    // a single letter nor a keep word; it is reported, and dropped only when dropNeighbours is
    // set.
    if (sawLooseNeighbour != nullptr || dropNeighbours) {
        std::size_t i = 0;
        while (i < n) {
            if (mic[i] == 0) {
                ++i;
                continue;
            }
            std::size_t e = i;
            while (e < n && mic[e] != 0)
                ++e;
            // n stands for no neighbour: on the left when the run opens the name, on the right
            // when e has reached the end. The first test below skips it.
            for (std::size_t j : {i == 0 ? n : i - 1, e}) {
                if (j >= n || mic[j] != 0 || drop[j] != 0)
                    continue;
                if (evidenceNumberOrLetter(t[j].text))
                    continue;
                // kept[j] has been filled for each token whose mic flag is 0, so it can be read
                // here.
                if (!isKeepWord(pair, kept[j])) {
                    if (sawLooseNeighbour != nullptr)
                        *sawLooseNeighbour = true;
                    if (dropNeighbours)
                        drop[j] = 1;
                }
            }
            i = e;
        }
    }
    std::string key;
    // Each word is closed by the mark, which keeps "ab" + "c" apart from "a" + "bc". A name whose
    // tokens were all dropped gives an empty key.
    for (std::size_t i = 0; i < n; ++i)
        if (drop[i] == 0) {
            key += kept[i];
            key.push_back(kWordMark);
        }
    return key;
}

// True when a name lacks something its side normally has: the padded width for a direct, or a
// common token or mic word on either side. Needs pair.padWidth and the lists of buildCommonTokens.
bool Run::breaksNamingPattern(const PairState& pair, Record record, int side) const
{
    const auto& t = nameTokens[record];
    // Only shorter numbers count as a break: with a width of 2, "7" breaks the pattern while "07"
    // and "123" do not.
    if (side == 0 && pair.padWidth != 0)
        for (const auto& tok : t)
            if (allDigits(tok.text) && tok.text.size() < pair.padWidth)
                return true;
    if (pair.commonTokens[side].empty() && pair.commonMicWords[side].empty())
        return false;
    ArenaHashSet<std::string> A, B;
    const auto mics = tokenMics.of(record);
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The common tokens are stored without leading zeros, so the name's tokens have to lose
        // theirs before the comparison.
        A.insert(stripLeadingZeros(t[i].text));
        if (!mics[i].empty())
            B.emplace(mics[i]);
    }
    for (const auto& w : pair.commonTokens[side])
        if (A.count(w) == 0)
            return true;
    for (const auto& w : pair.commonMicWords[side])
        if (B.count(w) == 0)
            return true;
    return false;
}

// Fills the direct key index and the room keys of the pair and notes the names that break its
// pattern. padWidth is settled first because breaksNamingPattern reads it.
void Run::buildPairingKeys(PairState& pair)
{
    // Do the articulation's direct names pad their numbers, and to what width?
    bool zeroPadSeen = false;
    // Directs with at least one number token. A direct enters widths only if all its numbers are
    // equally wide, but it is counted here either way.
    std::uint64_t numbered = 0;
    ArenaMap<std::uint64_t, std::uint64_t> widths;
    for (auto d : *pair.directs) {
        bool seen = false, sameWidth = true;
        std::size_t width = 0;
        for (const auto& tok : nameTokens[d]) {
            if (!allDigits(tok.text))
                continue;
            if (seen)
                sameWidth = sameWidth && tok.text.size() == width;
            width = tok.text.size();
            seen = true;
            if (!zeroPadSeen && tok.text.size() >= 2 && tok.text[0] == '0')
                zeroPadSeen = true;
        }
        if (seen) {
            ++numbered;
            if (sameWidth)
                ++widths[width];
        }
    }
    pair.padWidth = 0;
    // A width needs 2 digits, 3 directs and four fifths of the numbered ones, and some padded
    // number must have been seen. Of 10 numbered directs, 8 are enough (40 >= 40) and 7 are not
    // (35 < 40). Two widths cannot both reach four fifths, so the order of the walk does not
    // matter.
    for (const auto& [w, c] : widths)
        if (zeroPadSeen && w >= 2 && c >= 3 && 5 * c >= 4 * numbered)
            pair.padWidth = w;

    auto& index = directKeyIndex[{pair.articulation, pair.channel}];
    index.max_load_factor(1.0f);
    VaryingMicWords varying(pair);
    for (auto d : *pair.directs) {
        bool F = false, N = false, V = false;
        // The first key also sets the flags: F for a flexible mic word, N for a loose neighbour, V
        // for a varying mic word. A flag left false means that its setting would give this same
        // key again, so the calls below are skipped.
        Words keys{pairingKey(pair, d, 0, false, false, false, &F, &N, &V, &varying)};
        const auto add = [&](std::string k) {
            if (std::find(keys.begin(), keys.end(), k) == keys.end())
                keys.push_back(std::move(k));
        };
        if (N)
            add(pairingKey(pair, d, 0, false, true, false, nullptr, nullptr, nullptr, &varying));
        if (F)
            add(pairingKey(pair, d, 0, true, false, false, nullptr, nullptr, nullptr, &varying));
        if (F && N)
            add(pairingKey(pair, d, 0, true, true, false, nullptr, nullptr, nullptr, &varying));
        if (V)
            add(pairingKey(pair, d, 0, false, false, true, nullptr, nullptr, nullptr, &varying));
        for (auto& k : keys) {
            // A direct is listed under each of its different keys, so one key can lead to several
            // directs and one direct can be found by several keys.
            auto& list = index[k];
            if (std::find(list.begin(), list.end(), d) == list.end())
                list.push_back(d);
        }
    }
    for (auto d : *pair.directs)
        if (breaksNamingPattern(pair, d, 0))
            patternBreakers.insert(d);
    for (auto r : *pair.rooms) {
        // A room gets just the plain key. The other readings of a name are all on the direct side,
        // so a room needs one lookup.
        roomKeys[r] = pairingKey(pair, r, 1, false, false, false, nullptr, nullptr, nullptr, &varying);
        if (breaksNamingPattern(pair, r, 1))
            patternBreakers.insert(r);
    }
}

// Prepares what searchAddedWords reads: the directs by the beginnings and endings of their names,
// the vocabulary of the directs and the marker words of the rooms. Affixes are shared by an
// articulation, markers by an articulation and channel.
void Run::buildAffixesAndMarkers(PairState& pair)
{
    auto [affix, fresh] = affixIndex.try_emplace(pair.articulation);
    if (fresh) {
        affix->second.byPrefix.max_load_factor(1.0f);
        affix->second.bySuffix.max_load_factor(1.0f);
        for (auto d : *pair.directs) {
            const auto& info = tokenCache->get(d);
            // k runs up to the full length, so a whole name is also filed as its own prefix and
            // suffix. A room that only adds words at one end finds its direct that way.
            for (std::size_t k = 1; k <= info.tokens.size(); ++k) {
                affix->second.byPrefix[k + info.prefixHash[k] * kAffixMix].push_back(d);
                affix->second.bySuffix[k + info.suffixHash[k] * kAffixMix].push_back(d);
            }
        }
    }
    pair.affixes = &affix->second;

    // Takes in the directs of all articulations, not just this one, and is skipped once the set
    // holds a word.
    if (!directVocabularyBuilt && n > 0 && directVocabulary.empty())
        for (Record r = 0; r < n; ++r)
            if (isDirect(r))
                for (const auto& t : tokenCache->get(r).tokens)
                    directVocabulary.insert(t);

    auto [markers, newPair] = roomMarkers.try_emplace(GroupKey{pair.articulation, pair.channel});
    pair.markers = &markers->second;
    if (!newPair)
        return;
    markers->second.max_load_factor(1.0f);
    std::vector<Record> fullRooms;
    // Goes through all samples of the articulation and channel, as the result is stored for that
    // group and not for the list in pair.rooms.
    for (Record r = 0; r < n; ++r)
        if (samples[r].channel == pair.channel && samples[r].articulation == pair.articulation)
            fullRooms.push_back(r);
    const std::uint64_t nRoom = fullRooms.size();
    // In how many names of a side each token stands (views of the token cache).
    std::vector<std::string_view> distinct;
    // Sorting and removing repeats makes a token count once per name, however often it stands
    // there.
    const auto countDistinct = [&](const TokenInfo& info, auto& counts) {
        distinct.assign(info.tokens.begin(), info.tokens.end());
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (auto t : distinct)
            ++counts[t];
    };
    tsl::robin_map<std::string_view, std::uint64_t> roomTokenCounts;
    struct Slot {
        std::string_view first;
        bool seen = false;
        bool varies = false;
    };
    tsl::robin_map<std::uint64_t, Slot> slotVariation;
    // Two names share a slot when they have the same length and the same tokens before and after
    // position m. "a 1 b" and "a 2 b" share the slot at m = 1, which varies because 1 and 2
    // differ.
    const auto slotKey = [](const TokenInfo& info, std::size_t m) {
        const std::size_t len = info.tokens.size();
        return ((static_cast<std::uint64_t>(len) << 32) | m) ^ (info.prefixHash[m] * 31 + info.suffixHash[len - 1 - m]);
    };
    for (auto r : fullRooms) {
        const auto& info = tokenCache->get(r);
        countDistinct(info, roomTokenCounts);
        for (std::size_t m = 0; m < info.tokens.size(); ++m) {
            auto& slot = slotVariation[slotKey(info, m)];
            if (!slot.seen) {
                slot.seen = true;
                slot.first = info.tokens[m];
            } else if (!slot.varies && slot.first != info.tokens[m]) {
                slot.varies = true;
            }
        }
    }
    tsl::robin_map<std::string_view, bool, QuickTextHash> slotVaryingTokens;  // looked up, never walked
    // Needs a second walk, because a slot may turn out to vary only at the last room, after
    // earlier tokens of it have passed.
    for (auto r : fullRooms) {
        const auto& info = tokenCache->get(r);
        for (std::size_t m = 0; m < info.tokens.size(); ++m)
            if (slotVariation[slotKey(info, m)].varies)
                slotVaryingTokens.try_emplace(info.tokens[m], true);
    }
    std::uint64_t directCount = 0;
    tsl::robin_map<std::string_view, std::uint64_t, QuickTextHash> directCounts;  // looked up, never walked
    for (Record r = 0; r < n; ++r) {
        if (samples[r].channel != 0 || samples[r].articulation != pair.articulation)
            continue;
        ++directCount;
        countDistinct(tokenCache->get(r), directCounts);
    }
    // A marker stands in at least two rooms and half of them, and in no slot that varies.
    for (const auto& [token, count] : roomTokenCounts) {
        if (count < 2 || 2 * count < nRoom || slotVaryingTokens.count(token) != 0)
            continue;
        // It must also be missing from the directs or stand in fewer than a quarter of them. With
        // 8 directs, a token in 1 is still a marker (4 < 8), a token in 2 is not.
        auto dc = directCounts.find(token);
        if (dc == directCounts.end() || 4 * dc->second < directCount)
            markers->second.emplace(token);
    }
}

// For each unpaired room, takes out one run of added words at a time and looks for directs that
// begin with the words before it and end with the words after it. Relies on the affixes,
// vocabulary and markers of buildAffixesAndMarkers.
void Run::searchAddedWords(PairState& pair)
{
    // Rooms of the pair with the same tokens find the same directs: the
    // first such room's search serves the others.
    ArenaHashMap<std::string, Record> searched;
    std::string tokensKey;
    for (auto e : *pair.rooms) {
        if (unpairedSet.count(e) == 0)
            continue;
        const auto& R = tokenCache->get(e);
        // Hides the run's own n: inside this loop n is the number of tokens in the room's name.
        const std::size_t n = R.tokens.size();
        tokensKey.clear();
        for (const auto& t : R.tokens) {
            // The length before each token keeps different splits apart: "ab", "c" gives "2:ab1:c"
            // and "a", "bc" gives "1:a2:bc".
            tokensKey += std::to_string(t.size());
            tokensKey.push_back(':');
            tokensKey += t;
        }
        if (const auto [same, fresh] = searched.try_emplace(tokensKey, e); !fresh) {
            for (auto* table : {&candidatesByNewWords, &candidatesByMarkers})
                if (const auto found = table->find(same->second); found != table->end()) {
                    // Copied out before the insertion below, which may move the table's entries
                    // and leave found pointing nowhere.
                    auto list = found->second;
                    (*table)[e] = std::move(list);
                }
            continue;
        }
        for (int pass = 0; pass < 2; ++pass) {
            if (n == 0)
                break;
            std::vector<std::uint8_t> added(n);
            // Pass 0 takes the words that no direct uses as added, pass 1 the marker words of the
            // rooms.
            for (std::size_t i = 0; i < n; ++i)
                added[i] = pass == 0 ? directVocabulary.count(R.tokens[i]) == 0 : pair.markers->count(R.tokens[i]) != 0;
            std::vector<Record> found;
            std::size_t i = 0;
            while (i < n) {
                std::size_t s = i;
                while (s < n && added[s] == 0)
                    ++s;
                if (s == n)
                    break;
                std::size_t end = s + 1;
                while (end < n && added[end] != 0)
                    ++end;
                // The whole name is one added run, so no words are left to look for a direct with.
                if (s == 0 && end == n)
                    break;
                const std::vector<Record>* prefix = nullptr;
                const std::vector<Record>* suffix = nullptr;
                if (s > 0) {
                    auto it = pair.affixes->byPrefix.find(s + R.prefixHash[s] * kAffixMix);
                    if (it != pair.affixes->byPrefix.end())
                        prefix = &it->second;
                }
                if (end < n) {
                    auto it = pair.affixes->bySuffix.find((n - end) + R.suffixHash[n - end] * kAffixMix);
                    if (it != pair.affixes->bySuffix.end())
                        suffix = &it->second;
                }
                // With words on both sides of the run, both lists must exist and the shorter one
                // is walked; with words on one side, that side's list decides.
                const std::vector<Record>* chosen = nullptr;
                if (s > 0 && end < n)
                    chosen = (prefix == nullptr || suffix == nullptr) ? nullptr
                                                                      : (prefix->size() <= suffix->size() ? prefix : suffix);
                else
                    chosen = s > 0 ? prefix : suffix;
                if (chosen != nullptr)
                    for (auto d : *chosen) {
                        const auto& u = tokenCache->get(d).tokens;
                        // The direct needs room for both parts without overlap, and may have words
                        // of its own between them. For the room "a x b" with x added, "a b" and "a
                        // c b" pass, while "a" is too short.
                        if (u.size() < s + (n - end))
                            continue;
                        // Compares the tokens themselves: the list was found by hash, which can
                        // collide, and it vouches for one side at most.
                        if (!std::equal(R.tokens.begin(), R.tokens.begin() + static_cast<std::ptrdiff_t>(s), u.begin()))
                            continue;
                        if (!std::equal(R.tokens.begin() + static_cast<std::ptrdiff_t>(end), R.tokens.end(),
                                        u.end() - static_cast<std::ptrdiff_t>(n - end)))
                            continue;
                        found.push_back(d);
                    }
                i = end;
            }
            // Two added runs of one name can lead to the same direct, so repeats are removed
            // before the list is stored.
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            if (!found.empty())
                (pass == 0 ? candidatesByNewWords : candidatesByMarkers)[e] = std::move(found);
        }
    }
}

namespace {

// Token positions at which otherwise equal names differ, with the lead bytes a
// position's text shares with the other texts of its letter group there.
ArenaHashMap<std::uint64_t, std::uint64_t> buildVaryingSlots(const std::vector<TokenList>& nameTokens,
                                                                   const PositionKeyTable& positionKeyTable,
                                                                   const std::vector<Record>& records)
{
    // Every token as (position key, text), sorted: a slot's texts stand
    // together, and within them the texts of one letter group.
    struct Slot {
        std::uint64_t key;
        std::string_view text;
        std::uint64_t id;  // (record << 16) + token
    };
    std::vector<Slot> all;
    for (auto w : records) {
        const auto& x = nameTokens[w];
        const auto keys = positionKeyTable.of(w);
        // The token number has 16 bits in the id, so positions from 0xffff on are left out rather
        // than run into the record number.
        for (std::size_t g = 0; g < std::min<std::size_t>(x.size(), 0xffff); ++g)
            all.push_back({keys[g], strippedView(x[g].text), (static_cast<std::uint64_t>(w) << 16) + g});
    }
    std::sort(all.begin(), all.end(), [](const Slot& a, const Slot& b) {
        return a.key != b.key ? a.key < b.key : a.text < b.text;
    });
    // The bytes before the first digit, or the whole text if it has none: "om12" gives "om".
    const auto letters = [](std::string_view t) {
        return t.substr(0, static_cast<std::size_t>(
                               std::find_if(t.begin(), t.end(), [](char c) { return isDigitByte(c); }) - t.begin()));
    };
    ArenaHashMap<std::uint64_t, std::uint64_t> result;
    result.max_load_factor(1.0f);
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i + 1;
        while (j < all.size() && all[j].key == all[i].key)
            ++j;
        // The texts are sorted, so a first and last that are equal mean that all are. Such slots
        // get no entry, and a token missing from the result stands in a slot that does not vary or
        // past the position limit.
        if (all[j - 1].text != all[i].text)  // the slot varies
            for (std::size_t g = i; g < j;) {
                const auto group = letters(all[g].text);
                std::size_t h = g + 1;
                while (h < j && letters(all[h].text) == group)
                    ++h;
                // The lead the group's smallest and largest texts share.
                std::uint64_t lead = 0;
                const auto a = all[g].text;
                const auto b = all[h - 1].text;
                // In sorted order, what the first and last text share is shared by all between.
                // "om12", "om15" and "om19" give 3. A group with a single text gets 0, though its
                // slot varies.
                if (a != b && !a.empty())
                    while (lead < a.size() && lead < b.size() && a[lead] == b[lead])
                        ++lead;
                for (std::size_t k = g; k < h; ++k)
                    result.try_emplace(all[k].id, lead);
                g = h;
            }
        i = j;
    }
    return result;
}

}  // namespace

// Gathers the word counts, varying slots, stem numbers and plain words of the pair. Words and keys
// go through shared scratch buffers, cleared or overwritten for each name.
void Run::buildWordStatistics(PairState& pair)
{
    // Views into the names (or into the word tables), sorted so that equal
    // words stand together: a name's distinct words and their counts.
    std::vector<std::string_view> words;
    // Sorts the scratch list, then calls f once per different word with the number of times it
    // occurs.
    const auto forEachRun = [&](auto f) {
        std::sort(words.begin(), words.end());
        for (std::size_t i = 0; i < words.size();) {
            std::size_t j = i + 1;
            while (j < words.size() && words[j] == words[i])
                ++j;
            f(words[i], j - i);
            i = j;
        }
    };

    pair.directWordHistogram.max_load_factor(1.0f);
    std::string key;
    for (auto d : *pair.directs) {
        words.clear();
        for (const auto& tok : nameTokens[d])
            forEachTokenWord(tok.text, [&](std::string_view w) { words.push_back(w); });
        forEachRun([&](std::string_view w, std::size_t c) {
            key.assign(w);
            // list[k] is the number of directs that hold the word at least k + 1 times. One direct
            // with it once and another with it three times give 2, 1, 1.
            auto& list = pair.directWordHistogram[key];
            if (list.size() < c)
                list.resize(c, 0);
            for (std::size_t k = 0; k < c; ++k)
                ++list[k];
        });
    }

    // The direct side's slots are the same for every room channel of the articulation.
    auto slots = directVaryingSlotsByArticulation.find(pair.articulation);
    if (slots == directVaryingSlotsByArticulation.end())
        slots = directVaryingSlotsByArticulation
                    .emplace(pair.articulation, buildVaryingSlots(nameTokens, positionKeyTable, *pair.directs))
                    .first;
    pair.directVaryingSlots = &slots->second;
    // The rooms differ from channel to channel, so their slots are built for each pair and not
    // cached.
    pair.roomVaryingSlots = buildVaryingSlots(nameTokens, positionKeyTable, *pair.rooms);

    struct Range {
        std::string_view lowest, highest;
    };
    tsl::robin_map<std::string_view, Range> stemRanges;
    // Keeps the stems in the order first met, so the later walk does not depend on the order of
    // the hash map.
    std::vector<std::string_view> stemOrder;
    const std::vector<Record>* lists[2] = {pair.directs, pair.rooms};
    for (const auto* list : lists)
        for (auto r : *list)
            for (const auto& tok : nameTokens[r]) {
                const std::string_view x = tok.text;
                // The stem is what stands before the first digit; a token without digits or
                // starting with one has none. "ab12c3" gives the stem "ab" and the digits "12",
                // and the rest is ignored.
                const auto b = x.find_first_of("0123456789");
                if (b == std::string_view::npos || b == 0)
                    continue;
                std::size_t e = b;
                while (e < x.size() && isDigitByte(x[e]))
                    ++e;
                const auto stem = x.substr(0, b);
                const auto digits = x.substr(b, e - b);
                auto [it, fresh] = stemRanges.try_emplace(stem, Range{digits, digits});
                if (fresh) {
                    stemOrder.push_back(stem);
                    continue;
                }
                // Changes go through it.value(), since a robin_map iterator gives only const
                // access to the value by itself.
                if (numericallyBelow(digits, it->second.lowest))
                    it.value().lowest = digits;
                if (numericallyBelow(it->second.highest, digits))
                    it.value().highest = digits;
            }
    pair.stemNumberPrefix.max_load_factor(1.0f);
    for (const auto stem : stemOrder) {
        const auto& range = stemRanges.find(stem)->second;
        // Skips a stem whose numbers all have one value, even if written differently, such as "1"
        // and "01".
        if (!numericallyBelow(range.lowest, range.highest))
            continue;
        // Finds the leading digits that the lowest and highest number share as written, then takes
        // zeros off its end. "1201" and "1215" share "12", which is stored. "100" and "105" share
        // "10", which shrinks to "1" and is too short.
        std::size_t p = 0;
        while (p < range.lowest.size() && p < range.highest.size() && range.lowest[p] == range.highest[p])
            ++p;
        while (p > 0 && range.lowest[p - 1] == '0')
            --p;
        if (p >= 2)
            pair.stemNumberPrefix.try_emplace(std::string(stem), range.lowest.substr(0, p));
    }

    // Tokens of both sides without any digit, as written in the names.
    pair.pairPlainWords.max_load_factor(1.0f);
    for (const auto* list : lists)
        for (auto r : *list)
            for (const auto& tok : nameTokens[r])
                if (!hasDigit(tok.text))
                    pair.pairPlainWords.insert(tok.text);

    pair.directTokenCounts.max_load_factor(1.0f);
    for (auto d : *pair.directs) {
        words.clear();
        for (const auto& tok : nameTokens[d])
            words.push_back(tok.text);
        // The count within the name is ignored, so each direct adds one per different token. The
        // texts keep their leading zeros here, so "01" and "1" are counted apart.
        forEachRun([&](std::string_view t, std::size_t) {
            key.assign(t);
            ++pair.directTokenCounts[key];
        });
    }
}

}  // namespace kv6::ui::zemedit::logic::roommatch
