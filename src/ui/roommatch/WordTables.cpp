// Identity words of the pair's directs with their posting indexes, and the
// room word search that finds the directs whose words contain a room's words.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/WordSearch.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

bool tableWordMarked(const std::string& w) { return !w.empty() && w[0] == kWordMark; }

void plainWords(const Words& words, Words& out)
{
    out.clear();
    for (const auto& w : words)
        if (!tableWordMarked(w))
            out.push_back(w);
}

// The shortest posting list of the words' keys; an earlier word wins a tie.
// Null when some key has no list.
template <typename KeyOf>
const std::vector<Record>* shortestPosting(const Words& words, KeyOf keyOf)
{
    const std::vector<Record>* best = nullptr;
    for (const auto& w : words) {
        const std::vector<Record>* list = keyOf(w);
        // A direct has to match all the words, so one key without a list already leaves nothing to
        // scan.
        if (list == nullptr)
            return nullptr;
        if (best == nullptr || list->size() < best->size())
            best = list;
    }
    return best;
}

}  // namespace

// Builds the words with 0 as the step argument and, when all of them are marked although the name
// holds a digit, builds them again with 1. retryFlag reaches the second build alone. An empty
// first list takes the second build too, since all_of is true for it.
Words Run::identityWordsOf(const PairState& pair, Record record, WordSetRef vocabulary, WordSetRef markers,
                           std::vector<Words>* variants, bool retryFlag) const
{
    if (variants != nullptr)
        variants->clear();
    Words words = buildPairKey(*pair.identity, record, vocabulary, markers, 0, variants, false);
    const bool allMarked = std::all_of(words.begin(), words.end(), [](const std::string& w) { return isMarkedWord(w); });
    if (allMarked && hasDigit(samples[record].name)) {
        if (variants != nullptr)
            variants->clear();
        words = buildPairKey(*pair.identity, record, vocabulary, markers, 1, variants, retryFlag);
    }
    // Keeps one variant list per word, padding with empty lists, so that both can be read by the
    // same index.
    if (variants != nullptr)
        variants->resize(words.size());
    return words;
}

// The order of the parts matters: the number leads come first, then the identity context that is
// given them, then the directs' words, because identityWordsOf reads through pair.identity.
// hasNarrowingWord and searchRoomWords need the finished indexes.
void Run::buildDirectWordTables(PairState& pair)
{
    // Lead digits that the articulation's long all-digit direct numbers share.
    struct LongNumber {
        std::string commonLead;
        std::uint64_t count = 0;
    };
    ArenaMap<std::uint64_t, LongNumber> longNumberStats;
    for (auto d : *pair.directs)
        for (const auto& tok : nameTokens[d]) {
            if (!allDigits(tok.text) || tok.text.size() < 3)
                continue;
            auto [it, fresh] = longNumberStats.try_emplace(tok.text.size(), LongNumber{tok.text, 0});
            if (!fresh) {
                auto& lead = it->second.commonLead;
                std::size_t p = 0;
                while (p < lead.size() && p < tok.text.size() && lead[p] == tok.text[p])
                    ++p;
                // After 10361 and 10374 the lead is 103; a number with another first digit leaves
                // it empty for good.
                lead.resize(p);
            }
            ++it->second.count;
        }
    pair.numberLeadByLength.max_load_factor(1.0f);
    for (auto& [length, stats] : longNumberStats) {
        std::string lead = stats.commonLead;
        // A single number, or one that repeats, would become its own lead. Dropping the last digit
        // keeps the lead shorter than the number: 127 seen twice gives 12.
        if (lead.size() == length)
            lead.resize(length - 1);
        // 1001 and 1002 share 100, which shrinks to 1 here and is then too short to be stored.
        while (!lead.empty() && lead.back() == '0')
            lead.pop_back();
        // Leading zeros stay in the stored lead but do not count toward its two digits: 0127 and
        // 0128 share 012, z is 1, two digits remain, and 012 is stored under length 4.
        std::size_t z = 0;
        while (z < lead.size() && lead[z] == '0')
            ++z;
        if (stats.count >= 2 && lead.size() - z >= 2)
            pair.numberLeadByLength[length] = lead;
    }

    pair.numberFragments.max_load_factor(1.0f);
    for (const auto* set : {pair.directVarying, static_cast<const ArenaSet<std::string>*>(&pair.roomVarying)})
        for (const auto& token : *set)
            if (hasDigit(token))
                for (const auto& run : splitNumberRuns(token))
                    pair.numberFragments.insert(run.before + run.digits);

    pair.identity = std::make_unique<IdentityContext>(IdentityContext{
        nameTokens, *pair.directVaryingSlots, pair.roomVaryingSlots, *pair.classes, pair.directWordHistogram,
        *pair.directs, pair.numberLeadByLength, pair.directTokenCounts, pair.stemNumberPrefix, pair.pairPlainWords,
        &tokenMics});

    pair.wordIndex.max_load_factor(1.0f);
    pair.looseWordIndex.max_load_factor(1.0f);
    pair.layerNumberIndex.max_load_factor(1.0f);
    pair.directIdentityWords.max_load_factor(1.0f);
    pair.directWordVariants.max_load_factor(1.0f);
    // Each direct is posted once under each distinct key; the keys are views
    // of its words, sorted and made distinct.
    std::vector<std::string_view> keys;
    std::vector<std::string> layerKeys;
    // Posting a direct once per key is a rule other code counts on: hasNarrowingWord compares a
    // list's length with the number of directs. Lists keep the order of pair.directs. What the
    // views in keys point to must live until this returns.
    const auto postAll = [&](TextMap<std::vector<Record>>& index, Record d) {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (auto k : keys) {
            auto it = index.find(k);
            if (it == index.end())
                it = index.emplace(std::string(k), std::vector<Record>{}).first;
            it->second.push_back(d);
        }
    };
    for (auto d : *pair.directs) {
        std::vector<Words> variants;
        Words words = identityWordsOf(pair, d, nullptr, nullptr, &variants, false);
        keys.assign(words.begin(), words.end());
        postAll(pair.wordIndex, d);
        keys.assign(words.begin(), words.end());
        for (const auto& list : variants)
            keys.insert(keys.end(), list.begin(), list.end());
        // A word with a digit is also posted under its number alone, so a room word with the same
        // number but other letters can reach the direct.
        for (const auto& w : words)
            if (hasDigit(w))
                keys.push_back(strippedView(firstDigitRun(w)));
        postAll(pair.looseWordIndex, d);
        // Layer words are posted as prefix plus number. The variant search builds its key the same
        // way, so the two must change together.
        layerKeys.clear();
        for (const auto& w : words) {
            auto prefix = layerPrefixOf(w);
            if (!prefix.empty())
                layerKeys.push_back(prefix + firstNumber(w));
        }
        keys.assign(layerKeys.begin(), layerKeys.end());
        postAll(pair.layerNumberIndex, d);
        // Moved only now, because the keys posted above were views into words and variants.
        pair.directIdentityWords.try_emplace(d, std::move(words));
        pair.directWordVariants.try_emplace(d, std::move(variants));
    }
}

// Tells whether the room's words single out some of the directs. A posting list as long as
// pair.directs means all of them have the word: with 12 directs, a word posted 12 times does not
// narrow, one posted 5 times does. A word without a posting narrows too. With no words at all, the
// numbers in the room's name decide.
bool Run::hasNarrowingWord(const PairState& pair, Record room, const Words& words) const
{
    for (const auto& w : words) {
        if (pair.numberFragments.count(w) != 0)
            return true;
        auto it = pair.wordIndex.find(w);
        if (it == pair.wordIndex.end() || it->second.size() < pair.directs->size())
            return true;
    }
    bool found = false;
    for (const auto& tok : nameTokens[room])
        forEachNumberRun(tok.text, [&](std::string_view, std::string_view digits, std::size_t) {
            found = found || pair.numberFragments.count(digits) != 0;
        });
    return found;
}

namespace {

// What acceptsDirect reads from a direct's identity words.
constexpr std::uint8_t kNoWords = 1;
constexpr std::uint8_t kCopyWord = 2;
constexpr std::uint8_t kFragmentWord = 4;

// kNoWords is returned by itself, so the other two bits appear only for a direct that has words.
std::uint8_t directTraits(const PairState& pair, Record direct)
{
    const auto identity = pair.directIdentityWords.find(direct);
    if (identity == pair.directIdentityWords.end() || identity->second.empty())
        return kNoWords;
    const Words& words = identity->second;
    std::uint8_t traits = hasCopyWord(words) ? kCopyWord : 0;
    for (const auto& w : words)
        if (!w.empty() && !tableWordMarked(w) && pair.numberFragments.count(w) != 0) {
            traits |= kFragmentWord;
            break;
        }
    return traits;
}

// The order of the tests decides. A shared marker token refuses, then a copy direct is refused
// unless the room is a copy too, then a narrowing room accepts. What is left is a room that does
// not narrow, and it refuses a direct with a number fragment: traits of 4 pass with narrow set and
// fail without it.
bool acceptsWith(std::uint8_t traits, const Words& directTokens, const Words& roomMarkerTokens, bool roomCopy,
                 bool narrow)
{
    for (const auto& m : roomMarkerTokens)
        if (std::find(directTokens.begin(), directTokens.end(), m) != directTokens.end())
            return false;
    if (!roomCopy) {
        const bool directCopy = (traits & kCopyWord) != 0;
        if (narrow || directCopy)
            return !directCopy;
    } else if (narrow) {
        return true;
    }
    if ((traits & kNoWords) != 0)
        return true;
    return (traits & kFragmentWord) == 0;
}

}  // namespace

bool Run::acceptsDirect(const PairState& pair, Record direct, const Words& roomMarkerTokens, bool roomCopy, bool narrow)
{
    return acceptsWith(directTraits(pair, direct), tokenCache->get(direct).tokens, roomMarkerTokens, roomCopy, narrow);
}

// Gives each unpaired room two results: directs found by the words that the directs know, and
// directs found more loosely through variants and numbers. buildDirectWordTables must have run for
// the pair.
void Run::searchRoomWords(PairState& pair)
{
    const auto& all = *pair.directs;
    const auto& rooms = *pair.rooms;
    constexpr std::uint8_t kUnknown = 0xFF;
    std::vector<std::uint8_t> traitsMemo(n, kUnknown);
    // The matchBits of each direct's words and the words read for the
    // alignment, made on first use.
    std::vector<std::uint64_t> bitsMemo(n, 0);
    std::vector<const Words*> wordsMemo(n, nullptr);  // the direct's identity words; set with its bits
    std::vector<AlignWords> alignMemo(n);
    // Fills the three memos together. The pointer serves as the sign that they are filled, since 0
    // could be a real value of the bits. Each direct already has its table entries, so operator[]
    // finds them and inserts nothing.
    const auto know = [&](Record d) {
        if (wordsMemo[d] == nullptr) {
            const auto& D = pair.directIdentityWords[d];
            const auto& A = pair.directWordVariants[d];
            wordsMemo[d] = &D;
            bitsMemo[d] = matchBits(D, A);
            prepareAlignWords(D, A, alignMemo[d]);
        }
    };
    const auto directBits = [&](Record d) {
        know(d);
        return bitsMemo[d];
    };
    // Word lists of one room, kept across rooms for their capacity.
    Words computed, keptWords, variantWords, keptPlain, variantPlain, markerTokens;
    // Rooms of the pair that search with the same words, markers and flags
    // find the same directs: the first such room's search serves the others.
    ArenaHashMap<std::string, Record> searched;
    std::string searchKey;
    // Lengths precede the list and its words, so different lists cannot produce the same text: ab,
    // c gives 2:2:ab1:c while a, bc gives 2:1:a2:bc.
    const auto addList = [&](const Words& list) {
        searchKey += std::to_string(list.size());
        searchKey.push_back(':');
        for (const auto& w : list) {
            searchKey += std::to_string(w.size());
            searchKey.push_back(':');
            searchKey += w;
        }
    };
    for (std::size_t position = 0; position < rooms.size(); ++position) {
        const Record r = rooms[position];
        if (unpairedSet.count(r) == 0)
            continue;
        // roomIdentityWords may be shorter than rooms; the remaining rooms get their words here,
        // and roomWords then refers to computed.
        if (position >= pair.roomIdentityWords.size())
            computed = identityWordsOf(pair, r, &directVocabulary, pair.markers, nullptr, false);
        const Words& roomWords = position < pair.roomIdentityWords.size() ? pair.roomIdentityWords[position] : computed;
        // A plain word that no direct has is dropped, as it would otherwise empty the search.
        // Marked words stay for the exact test.
        keptWords.clear();
        for (const auto& w : roomWords)
            if (tableWordMarked(w) || pair.wordIndex.count(w) != 0)
                keptWords.push_back(w);
        variantWords = roomWords;
        const bool allMarked = std::all_of(roomWords.begin(), roomWords.end(), [](const std::string& w) { return tableWordMarked(w); });
        if (allMarked && hasDigit(samples[r].name))
            variantWords = identityWordsOf(pair, r, &directVocabulary, pair.markers, nullptr, true);
        // Looser than the kept list: a plain word also survives when its first digit run is a key
        // of the loose index.
        std::erase_if(variantWords, [&](const std::string& w) {
            return !tableWordMarked(w) && pair.wordIndex.count(w) == 0
                   && pair.looseWordIndex.count(firstDigitRun(w)) == 0;
        });
        plainWords(keptWords, keptPlain);
        plainWords(variantWords, variantPlain);
        const bool narrowKept = hasNarrowingWord(pair, r, keptPlain);
        const bool narrowVariant = hasNarrowingWord(pair, r, variantPlain);
        markerTokens.clear();
        for (const auto& t : tokenCache->get(r).tokens)
            if (pair.markers->count(t) != 0)
                markerTokens.push_back(t);
        auto& kept = wordMatches[r];
        auto& variant = wordMatches[r + kVariantFlag];
        const bool roomCopy = hasCopyWord(roomWords);
        searchKey.clear();
        addList(keptWords);
        addList(variantWords);
        addList(markerTokens);
        searchKey.push_back(narrowKept ? 'k' : '-');
        searchKey.push_back(narrowVariant ? 'v' : '-');
        searchKey.push_back(roomCopy ? 'c' : '-');
        // The earlier room's two entries were made before its key was stored, even if they stayed
        // empty, so at finds them.
        if (const auto [same, fresh] = searched.try_emplace(searchKey, r); !fresh) {
            kept = wordMatches.at(same->second);
            variant = wordMatches.at(same->second + kVariantFlag);
            continue;
        }

        // With marked words alone there is no posting list to start from, so the scan covers all
        // directs.
        const std::vector<Record>* keptPool = &all;
        if (!keptPlain.empty())
            keptPool = shortestPosting(keptPlain, [&](const std::string& w) -> const std::vector<Record>* {
                auto it = pair.wordIndex.find(w);
                return it == pair.wordIndex.end() ? nullptr : &it->second;
            });
        const std::vector<Record>* variantPool = &all;
        if (!variantPlain.empty())
            variantPool = shortestPosting(variantPlain, [&](const std::string& w) -> const std::vector<Record>* {
                const auto prefix = layerPrefixOf(w);
                const auto key = prefix + firstNumber(w);
                const auto& index = prefix.empty() ? pair.looseWordIndex : pair.layerNumberIndex;
                auto it = index.find(key);
                return it == index.end() ? nullptr : &it->second;
            });
        // The directs' identity words stay as they are through the search, so
        // what the acceptance reads of them is worked out once per direct.
        const auto accepts = [&](Record d, bool narrow) {
            auto& traits = traitsMemo[d];
            if (traits == kUnknown)
                traits = directTraits(pair, d);
            return acceptsWith(traits, tokenCache->get(d).tokens, markerTokens, roomCopy, narrow);
        };

        // A direct lacking one of the kept plain words is refused without a look at its words.
        std::uint64_t keptBits = 0;
        for (const auto& w : keptPlain)
            keptBits |= textBits(w);
        if (!keptWords.empty() && keptPool != nullptr)
            for (auto d : *keptPool) {
                // directBits has to come first because it fills wordsMemo[d], which the next test
                // dereferences. Matching bits mean only that the words may be there; isSubsequence
                // settles it, order included.
                if ((directBits(d) & keptBits) == keptBits && isSubsequence(keptPlain, *wordsMemo[d])
                    && accepts(d, narrowKept)) {
                    kept.plain.push_back(d);
                    if (isSubsequence(keptWords, *wordsMemo[d]))
                        kept.exact.push_back(d);
                }
                // Two exact directs end the scan, so plain may then lack directs from further down
                // the pool.
                if (kept.exact.size() >= 2)
                    break;
            }
        if (!variantWords.empty() && variantPool != nullptr) {
            // The plain words are the unmarked ones: one alignment tells both.
            const AlignQuery query(variantWords);
            for (auto d : *variantPool) {
                if (!query.mayAlign(directBits(d)))
                    continue;
                // The directBits call above has prepared alignMemo[d]. Level 1 counts as a plain
                // match and level 2 as an exact one as well.
                const int level = query.alignLevel(alignMemo[d]);
                if (level >= 1 && accepts(d, narrowVariant)) {
                    variant.plain.push_back(d);
                    if (level == 2)
                        variant.exact.push_back(d);
                }
                if (variant.exact.size() >= 2)
                    break;
            }
        }
    }
}

}  // namespace kv6::ui::zemedit::logic::roommatch
