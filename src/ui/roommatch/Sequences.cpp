// Word lists, sequence keys and the series tables of the pair loop; the room
// side's keys and the number shifts against the direct series.
#include "ui/roommatch/Sequences.h"

#include "ui/roommatch/Engine.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <unordered_map>

#include <tsl/robin_map.h>

namespace kv6::ui::zemedit::logic::roommatch {

Words micFreeWords(const TokenList& tokens, std::span<const std::string_view> mics)
{
    Words out;
    out.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& text = tokens[i].text;
        const auto m = mics[i];
        if (m.empty())
            out.push_back(stripLeadingZeros(text));
        else if (m.size() < text.size())
            out.push_back(stripLeadingZeros(std::string_view(text).substr(m.size())));
    }
    return out;
}

Words micFreeWords(const std::vector<TokenList>& tokens, std::uint32_t record)
{
    std::vector<std::string_view> mics;
    mics.reserve(tokens[record].size());
    for (const auto& tok : tokens[record])
        mics.push_back(micWord(tok.text));
    return micFreeWords(tokens[record], mics);
}

namespace {

// In how many lists a word stands: a word counts once per list, the list it
// was last counted in telling a repeat apart without sorting the list.
struct ListCount {
    std::size_t lists = 0;
    std::size_t lastList = 0;  // index + 1; 0: not counted yet
};
using ListCounts = tsl::robin_map<std::string_view, ListCount, QuickTextHash>;

void countInList(ListCounts& counts, std::string_view word, std::size_t list)
{
    auto& c = counts[word];
    if (c.lastList != list + 1) {
        c.lastList = list + 1;
        ++c.lists;
    }
}

}  // namespace

void dropCommonWords(std::vector<Words>& lists)
{
    const std::size_t n = lists.size();
    if (n < 2)
        return;
    // In how many lists each word stands; the keys view the lists' own words,
    // so every verdict is taken before any list changes.
    ListCounts counts;  // looked up, never walked
    for (std::size_t k = 0; k < n; ++k)
        for (const auto& w : lists[k])
            countInList(counts, w, k);
    std::vector<std::uint8_t> common;
    for (const auto& list : lists)
        for (const auto& w : list)
            common.push_back(5 * counts.find(std::string_view(w))->second.lists >= 4 * n ? 1 : 0);
    if (std::find(common.begin(), common.end(), 1) == common.end())
        return;
    std::size_t at = 0;
    for (auto& list : lists) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < list.size(); ++k, ++at)
            if (common[at] == 0) {
                if (kept != k)
                    list[kept] = std::move(list[k]);
                ++kept;
            }
        list.resize(kept);
    }
}

void dropCommonWords(WordViewLists& lists)
{
    const std::size_t n = lists.size();
    if (n < 2)
        return;
    // The same verdicts as for owned lists: counted over each list's distinct words.
    ListCounts counts;  // looked up, never walked
    for (std::size_t k = 0; k < n; ++k)
        for (auto w : lists[k])
            countInList(counts, w, k);
    const auto common = [&](std::string_view w) { return 5 * counts.find(w)->second.lists >= 4 * n; };
    if (std::none_of(lists.words.begin(), lists.words.end(), common))
        return;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t begin = lists.starts[k], end = lists.starts[k + 1];
        lists.starts[k] = kept;
        for (std::size_t i = begin; i < end; ++i)
            if (!common(lists.words[i]))
                lists.words[kept++] = lists.words[i];
    }
    lists.starts[n] = kept;
    lists.words.resize(kept);
}

bool numberTemplate(std::string_view word, std::string& templ, std::int64_t& number)
{
    if (word.empty() || word[0] == kWordMark || word[0] == kSlotMark)
        return false;
    const auto first = word.find_first_of("0123456789");
    if (first == std::string_view::npos)
        return false;
    std::size_t end = first;
    while (end < word.size() && isDigitByte(word[end]))
        ++end;
    if (end - first > 9)
        return false;
    number = 0;
    for (std::size_t i = first; i < end; ++i)
        number = number * 10 + (word[i] - '0');
    templ.assign(word.substr(0, first));
    templ.push_back('#');
    templ.append(word.substr(end));
    return true;
}

std::string sequenceKey(std::span<const std::string_view> words, std::size_t position, std::string_view templ)
{
    std::string key = std::to_string(position);
    key.push_back(kFieldSep);
    for (std::size_t k = 0; k < words.size(); ++k) {
        key += k == position ? templ : words[k];
        key.push_back(kFieldSep);
    }
    return key;
}

std::string sequenceKey(const Words& words, std::size_t position, const std::string& templ)
{
    const std::vector<std::string_view> views(words.begin(), words.end());
    return sequenceKey(views, position, templ);
}

namespace {

// Calls f(key, number) for every numbered word of the list.
template <typename F>
void forEachSequenceKey(std::span<const std::string_view> words, F f)
{
    std::string templ;
    std::int64_t number = 0;
    for (std::size_t p = 0; p < words.size(); ++p)
        if (numberTemplate(words[p], templ, number))
            f(sequenceKey(words, p, templ), number);
}

}  // namespace

void Run::buildSequenceTables(PairState& pair)
{
    const auto& D = *pair.directs;
    const auto& R = *pair.rooms;
    // The lists view words that stay put until the end of this stage: the
    // directs' identity words, the rooms' identity words and the mic-free
    // words made here.
    WordViewLists directIdentityLists, roomIdentityLists, roomMicFreeLists;
    for (auto d : D)
        directIdentityLists.add(pair.directIdentityWords.at(d));
    pair.roomIdentityWords.clear();
    pair.roomIdentityWords.reserve(R.size());
    for (auto r : R)
        pair.roomIdentityWords.push_back(identityWordsOf(pair, r, &directVocabulary, pair.markers, nullptr, false));
    for (const auto& list : pair.roomIdentityWords)
        roomIdentityLists.add(list);
    auto& micFreeOfRooms = pair.roomMicFreeLists;
    micFreeOfRooms.clear();
    micFreeOfRooms.reserve(R.size());
    for (auto r : R)
        micFreeOfRooms.push_back(micFreeWords(nameTokens[r], tokenMics.of(r)));
    for (const auto& list : micFreeOfRooms)
        roomMicFreeLists.add(list);
    dropCommonWords(directIdentityLists);
    dropCommonWords(roomIdentityLists);
    dropCommonWords(roomMicFreeLists);

    // Direct series of this pair, and per articulation for the whole run.
    pair.directSequenceKeys.max_load_factor(1.0f);
    for (std::size_t u = 0; u < D.size(); ++u)
        forEachSequenceKey(directIdentityLists[u], [&](std::string key, std::int64_t x) {
            pair.directSequenceKeys[std::move(key)].emplace_back(D[u], x);
        });
    // The directs' mic-free series are the same for every channel: made for
    // the first pair of the articulation that finds any.
    auto& micFree = micFreeSequenceCache[pair.articulation];
    if (micFree.empty()) {
        auto& micFreeOfDirects = pair.directMicFreeLists;
        micFreeOfDirects.clear();
        micFreeOfDirects.reserve(D.size());
        for (auto d : D)
            micFreeOfDirects.push_back(micFreeWords(nameTokens[d], tokenMics.of(d)));
        WordViewLists directMicFreeLists;
        for (const auto& list : micFreeOfDirects)
            directMicFreeLists.add(list);
        dropCommonWords(directMicFreeLists);
        for (std::size_t u = 0; u < D.size(); ++u)
            forEachSequenceKey(directMicFreeLists[u], [&](std::string key, std::int64_t x) {
                auto& entry = micFree[std::move(key)];
                entry.byNumber.max_load_factor(1.0f);
                entry.records.push_back(D[u]);
                entry.byNumber.try_emplace(x, D[u]);
            });
    }
    auto& identity = identitySequenceCache[pair.articulation];
    if (identity.empty() && !pair.directSequenceKeys.empty())
        for (const auto& [key, list] : pair.directSequenceKeys) {
            auto& entry = identity[key];
            entry.byNumber.max_load_factor(1.0f);
            entry.lowest = entry.highest = list.front().second;
            for (const auto& [d, x] : list) {
                entry.records.push_back(d);
                entry.byNumber.try_emplace(x, d);
                entry.lowest = std::min(entry.lowest, x);
                entry.highest = std::max(entry.highest, x);
            }
        }

    // The room side: its keys, the keys it shares with the directs, and the shifts.
    // Where this pair's identity keys of each room begin in its list (none: npos).
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> firstKey(R.size(), kNone);
    for (std::size_t h = 0; h < R.size(); ++h) {
        ArenaVector<KeyedNumber>* keys = nullptr;
        forEachSequenceKey(roomIdentityLists[h], [&](std::string key, std::int64_t x) {
            if (keys == nullptr) {
                keys = &roomIdentityKeys[R[h]];
                firstKey[h] = keys->size();
            }
            keys->push_back({std::move(key), x});
        });
        forEachSequenceKey(roomMicFreeLists[h], [&](std::string key, std::int64_t x) {
            roomMicFreeKeys[R[h]].push_back({std::move(key), x});
        });
    }
    constexpr std::size_t kMaxShiftDirects = 64;
    for (std::size_t b = 0; b < R.size(); ++b) {
        auto& shifts = numberShiftCandidates[R[b]];
        if (firstKey[b] == kNone)
            continue;
        const auto keys = roomIdentityKeys.find(R[b]);
        for (std::size_t k = firstKey[b]; k < keys->second.size(); ++k) {
            const auto& [key, x] = keys->second[k];
            const auto list = pair.directSequenceKeys.find(key);
            if (list == pair.directSequenceKeys.end())
                continue;
            roomSharedKeys[R[b]].push_back({key, x});
            if (list->second.size() > kMaxShiftDirects)
                continue;
            for (const auto& [d, y] : list->second)
                if (y != x)
                    shifts.push_back({key, d, x - y});
        }
    }
    pair.directSequenceKeys.clear();
    pair.roomMicFreeLists.clear();
    pair.directMicFreeLists.clear();
}

}  // namespace kv6::ui::zemedit::logic::roommatch
