// The pair loop over every (articulation, room channel) with open room samples,
// and its first, exact stage: room and direct names that read the same once
// their mic labels are out, under every admissible reading of the flexible
// mic words.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <bit>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

bool loopNumberOrLetter(const std::string& t) { return allDigits(t) || (t.size() == 1 && isLetterByte(t[0])); }

// The limit itself is already refused, so at most 6 words are tried, which is 64 readings.
constexpr int kMaxFlexibleWords = 7;

}  // namespace

// Tells how the room letter of the record's own channel is written at this position: 1 when it
// ends the same token, 2 when it is the next token, 0 when there is none. Channels 1 to 3 stand
// for a to c, so on channel 2 "roomb" gives 1, "room" followed by "b" gives 2 and "rooma" gives 0.
// nameKey uses the result as the number of tokens the tag spans.
std::int32_t Run::channelTagAt(Record r, std::size_t position) const
{
    const auto c = samples[r].channel;
    if (c < 1 || c > 3)
        return 0;
    const auto& t = nameTokens[r];
    if (position >= t.size() || tokenMics.of(r)[position] != "room")
        return 0;
    const char letter = static_cast<char>('a' + c - 1);
    const auto& text = t[position].text;
    if (text.size() == 5)
        return text[4] == letter ? 1 : 0;
    if (text.size() == 4)
        return (position + 1 < t.size() && t[position + 1].text.size() == 1 && t[position + 1].text[0] == letter) ? 2 : 0;
    return 0;
}

// Decides per channel how each mic word behaves, from the suffixes that follow it. Side 0 counts
// the records of channel 0, side 1 those of the given channel. The result is computed once per
// channel and then served from the cache, so later changes to the samples would not show.
MicWordClasses& Run::micWordClassesFor(std::int32_t channel)
{
    auto [it, fresh] = micWordClassesCache.try_emplace(channel);
    if (!fresh)
        return it->second;
    for (int side = 0; side < 2; ++side) {
        ArenaMap<std::string, ArenaMap<std::string, std::uint64_t>> suffixCounts;
        ArenaMap<std::string, std::uint64_t> records;
        ArenaSet<std::string> attached;
        for (Record r = 0; r < n; ++r) {
            if (samples[r].channel != (side == 0 ? 0 : channel))
                continue;
            const auto& t = nameTokens[r];
            const auto mics = tokenMics.of(r);
            ArenaSet<std::string> seen;
            for (std::size_t i = 0; i < t.size(); ++i) {
                const std::string w(mics[i]);
                // A word counts once per record, at its first occurrence, so the record total is a
                // fair base for the share taken below.
                if (w.empty() || !seen.insert(w).second)
                    continue;
                // Stays empty when the word stands alone or is followed by an ordinary word; that
                // empty suffix is counted too and can win.
                std::string e;
                if (t[i].text == w) {
                    if (i + 1 < t.size() && !t[i + 1].text.empty()) {
                        const auto& next = t[i + 1].text;
                        if (allDigits(next))
                            e = stripLeadingZeros(next);
                        else if (next.size() == 1 && isLetterByte(next[0]))
                            e = next;
                    }
                } else {
                    e = stripLeadingZeros(std::string_view(t[i].text).substr(w.size()));
                    attached.insert(w);
                }
                ++suffixCounts[w][e];
                ++records[w];
            }
        }
        auto& out = it->second.side[side];
        for (const auto& [w, counts] : suffixCounts) {
            MicWordInfo info;
            for (const auto& [suffix, count] : counts) {
                // The strict comparison keeps the first suffix met when counts are equal.
                if (count > info.suffixCount) {
                    info.suffix = suffix;
                    info.suffixCount = count;
                }
                if (!suffix.empty()) {
                    if (allDigits(suffix))
                        info.digitSuffix = true;
                    else
                        info.letterSuffix = true;
                }
            }
            info.attached = attached.count(w) != 0;
            // Numbered means that the commonest suffix covers less than four fifths of the
            // records. With 10 records, 7 gives 40 > 35 and is Numbered; 8 gives 40 > 40, which
            // fails, so the word is Bare or Flexible depending on whether that suffix is empty.
            if (records[w] * 4 > info.suffixCount * 5)
                info.kind = MicWordKind::Numbered;
            else
                info.kind = info.suffix.empty() ? MicWordKind::Bare : MicWordKind::Flexible;
            out.emplace(w, std::move(info));
        }
    }
    return it->second;
}

// Returns what is left of a name once its mic labels are out, and collects the removed spans in
// label. Bit j of combination picks the reading of flexWords[j]: set, its usual suffix is part of
// the label; clear, the suffix stays in the key as a number. Both sides must be keyed with the
// same combination for their keys to be comparable.
std::string Run::nameKey(const PairState& pair, Record record, int side, std::uint64_t combination,
                         std::string* label, TagMode tagMode, VaryingMicWords* varying) const
{
    const auto& t = nameTokens[record];
    const auto mics = tokenMics.of(record);
    const auto& name = samples[record].name;
    const auto& sideMap = pair.classes->side[side];
    std::string key;
    std::size_t i = 0;
    while (i < t.size()) {
        const auto w = mics[i];
        // A mic word that varies among the directs or the rooms of the pair helps to tell names
        // apart, so it is kept like any other word.
        if (w.empty() || (varying != nullptr ? varying->varies(w) : !inNeitherSet(*pair.directVarying, pair.roomVarying, w))) {
            key += strippedView(t[i].text);
            // The mark after each piece keeps boundaries visible: "ab", "c" and "a", "bc" must not
            // give the same key.
            key.push_back(kWordMark);
            ++i;
            continue;
        }
        static const MicWordInfo bare;
        auto found = sideMap.find(w);
        const MicWordInfo& info = found == sideMap.end() ? bare : found->second;
        MicWordKind kind = info.kind;
        if (kind == MicWordKind::Flexible) {
            const auto j = static_cast<std::uint64_t>(
                std::find(pair.flexWords.begin(), pair.flexWords.end(), w) - pair.flexWords.begin());
            // A word missing from flexWords gets j equal to the list size, a bit that no
            // combination of the pair sets, so it reads as Numbered. The test against 64 keeps the
            // shift defined.
            kind = (j < 64 && ((combination >> j) & 1u) != 0) ? MicWordKind::Labelled : MicWordKind::Numbered;
        }
        if (tagMode != TagMode::Plain && side == 1) {
            const auto f = channelTagAt(record, i);
            if (f != 0) {
                if (tagMode == TagMode::TagWhole) {
                    appendNameSpan(label, name, t, i, f == 1 ? i : i + 1);
                    i += f == 1 ? 1 : 2;
                } else {
                    // Only the room word goes into the label here. A letter in the same token is
                    // added to the key at once; a letter in the next token is left for the next
                    // round of the loop.
                    appendNameSpan(label, name, t, i, i);
                    if (f == 1) {
                        key += t[i].text.substr(4);
                        key.push_back(kWordMark);
                    }
                    ++i;
                }
                continue;
            }
        }
        if (t[i].text == w) {
            // With usual suffix "3", the tokens "mic", "3" vanish together under the Labelled
            // reading. Under any other, only "mic" goes and the next round reads "3" on its own.
            if (kind == MicWordKind::Labelled && i + 1 < t.size() && loopNumberOrLetter(t[i + 1].text)
                && strippedView(t[i + 1].text) == info.suffix) {
                appendNameSpan(label, name, t, i, i + 1);
                i += 2;
            } else {
                appendNameSpan(label, name, t, i, i);
                ++i;
            }
            continue;
        }
        const auto s = strippedView(std::string_view(t[i].text).substr(w.size()));
        appendNameSpan(label, name, t, i, i);
        ++i;
        // For an attached suffix the same choice applies: "room3" leaves nothing when "3" is the
        // labelled suffix, and "3" otherwise.
        if (!(kind == MicWordKind::Labelled && s == info.suffix)) {
            key += s;
            key.push_back(kWordMark);
        }
    }
    return key;
}

// Fills the pair with its record lists, varying words, classes and flexible words. Returns false,
// leaving the pair untouched, when the articulation has no direct records.
bool Run::preparePair(const GroupKey& key, PairState& pair)
{
    const auto directs = directsByArticulation.find(key.first);
    if (directs == directsByArticulation.end())
        return false;
    pair.articulation = key.first;
    pair.channel = key.second;
    pair.directs = &directs->second;
    pair.rooms = &openRoomsByKey.at(key);
    // The varying words of the directs depend on the articulation alone, so they are shared
    // between its channels; those of the rooms are worked out for each pair.
    auto varying = directVaryingByArticulation.find(key.first);
    if (varying == directVaryingByArticulation.end())
        varying = directVaryingByArticulation
                      .emplace(key.first, varyingTokens(nameTokens, directs->second, &positionKeyTable, &tokenMics))
                      .first;
    pair.directVarying = &varying->second;
    pair.roomVarying = varyingTokens(nameTokens, *pair.rooms, &positionKeyTable, &tokenMics);
    pair.classes = &micWordClassesFor(key.second);
    // A word that is Flexible on either side takes a single bit for both, hence the search for
    // duplicates.
    for (int side = 0; side < 2; ++side)
        for (const auto& [w, info] : pair.classes->side[side])
            if (info.kind == MicWordKind::Flexible
                && std::find(pair.flexWords.begin(), pair.flexWords.end(), w) == pair.flexWords.end())
                pair.flexWords.push_back(w);
    // A position in this list is the word's bit number in each combination, so the order must not
    // change once keys are built.
    std::sort(pair.flexWords.begin(), pair.flexWords.end());
    return true;
}

void Run::pairLoop()
{
    tokenCache = std::make_unique<TokenCache>(digitSplitTokens);
    for (const auto& [key, rooms] : openRoomsByKey)
        if (!rooms.empty())
            pairKeys.insert(key);
    for (const auto& key : pairKeys) {
        PairState pair;
        if (!preparePair(key, pair))
            continue;
        // Too many readings to try: every room of the pair reads more than one way.
        if (pair.flexWords.size() >= kMaxFlexibleWords) {
            for (auto r : *pair.rooms)
                roomOutcomes[r].status = NameMatch::ReadingsConflict;
            continue;
        }
        pairByNameKeys(pair);
        buildCommonTokens(pair);
        buildPairingKeys(pair);
        buildAffixesAndMarkers(pair);
        searchAddedWords(pair);
        buildWordStatistics(pair);
        buildDirectWordTables(pair);
        buildSequenceTables(pair);
        searchRoomWords(pair);
        checkDisputes(pair);
        directVocabularyBuilt = true;
    }
}

// Keys every direct and room name under each of the 2^flex readings, strikes out readings that the
// hits speak against, then accepts a room only if all remaining readings lead to the same single
// direct. Rooms that fail this get a second try with their channel tag removed.
void Run::pairByNameKeys(PairState& pair)
{
    const auto& D = *pair.directs;
    const auto& R = *pair.rooms;
    const std::size_t flex = pair.flexWords.size();
    // The shift stays small because pairLoop turns away pairs with too many flexible words before
    // calling this.
    const std::uint64_t combos = std::uint64_t{1} << flex;
    const std::int32_t c = pair.channel;

    // A room letter of another channel anywhere in the pair's names makes
    // channel tags unreliable.
    const char letter = static_cast<char>('a' + c - 1);
    bool foreignLetter = false;
    // For channel 1, a "roomb" or a "room" followed by "b" in any name, direct or room, sets the
    // flag and ends the scan.
    const auto scanLetters = [&](const std::vector<Record>& list) {
        for (auto r : list) {
            const auto& t = nameTokens[r];
            const auto mics = tokenMics.of(r);
            for (std::size_t i = 0; i < t.size() && !foreignLetter; ++i) {
                if (mics[i] != "room")
                    continue;
                const auto& text = t[i].text;
                char found = 0;
                if (text.size() == 5 && isLetterByte(text[4]))
                    found = text[4];
                else if (text == "room" && i + 1 < t.size() && t[i + 1].text.size() == 1 && isLetterByte(t[i + 1].text[0]))
                    found = t[i + 1].text[0];
                if (found != 0 && found != letter)
                    foreignLetter = true;
            }
            if (foreignLetter)
                return;
        }
    };
    scanLetters(R);
    scanLetters(D);
    VaryingMicWords varying(pair);
    std::vector<std::uint8_t> channelTagged(R.size(), 0);
    if (!foreignLetter)
        for (std::size_t p = 0; p < R.size(); ++p) {
            const auto& t = nameTokens[R[p]];
            const auto mics = tokenMics.of(R[p]);
            // A tag counts only if its room word does not vary, since nameKey keeps varying words
            // before it ever looks for tags.
            for (std::size_t i = 0; i < t.size() && channelTagged[p] == 0; ++i)
                if (channelTagAt(R[p], i) != 0 && !varying.varies(mics[i]))
                    channelTagged[p] = 1;
        }

    // One cell per reading and room, at m * R.size() + p. In the status tables 0 means no direct
    // with that key, 1 exactly one, 2 several; the direct tables hold -1 unless the status is 1.
    const std::size_t rows = combos * R.size();
    std::vector<std::int32_t> comboDirect(rows, -1), tagDirect(rows, -1);
    std::vector<std::int32_t> comboStatus(rows, 0), tagStatus(rows, 0), tagLetterStatus(rows, 0);
    std::vector<std::uint64_t> comboHits(combos, 0);
    ArenaHashMap<std::string, std::vector<Record>> K;
    K.max_load_factor(1.0f);
    for (std::uint64_t m = 0; m < combos; ++m) {
        // The keys of the directs change with the reading, so the table is rebuilt each time.
        K.clear();
        for (auto d : D) {
            auto key = nameKey(pair, d, 0, m, nullptr, TagMode::Plain, &varying);
            // Names that consist of nothing but labels have an empty key and are left out, or they
            // would all match one another.
            if (!key.empty())
                K[std::move(key)].push_back(d);
        }
        for (std::size_t p = 0; p < R.size(); ++p) {
            const Record r = R[p];
            const std::size_t cell = m * R.size() + p;
            if (channelTagged[p] != 0) {
                const auto key1 = nameKey(pair, r, 1, m, nullptr, TagMode::TagWhole, &varying);
                if (auto it = K.find(key1); !key1.empty() && it != K.end()) {
                    if (it->second.size() == 1) {
                        tagDirect[cell] = static_cast<std::int32_t>(it->second.front());
                        tagStatus[cell] = 1;
                    } else {
                        tagStatus[cell] = 2;
                    }
                }
                // Tests the opposite view, in which the letter belongs to the name. If a direct
                // matches that too, the tag is ambiguous and the fallback at the end refuses it.
                const auto key2 = nameKey(pair, r, 1, m, nullptr, TagMode::TagLetterStays, &varying);
                if (auto it = K.find(key2); it != K.end())
                    tagLetterStatus[cell] = it->second.size() == 1 ? 1 : 2;
            }
            const auto key0 = nameKey(pair, r, 1, m, nullptr, TagMode::Plain, &varying);
            if (auto it = K.find(key0); !key0.empty() && it != K.end()) {
                auto& outcome = roomOutcomes[r];
                // Candidates gather from all readings, including ones that are struck out later.
                outcome.candidates.insert(it->second.begin(), it->second.end());
                if (it->second.size() == 1) {
                    comboDirect[cell] = static_cast<std::int32_t>(it->second.front());
                    comboStatus[cell] = 1;
                    ++comboHits[m];
                } else {
                    comboStatus[cell] = 2;
                }
            }
        }
    }

    // Which readings the evidence allows.
    std::vector<std::int32_t> forcedBits(flex, -1);
    std::uint64_t freeMask = 0;
    // A flexible word whose usual suffix was seen fewer than 3 times on a side is too thin as
    // evidence, so its bit is neither forced nor put in freeMask.
    const auto isWeak = [&](const std::string& w) {
        for (const auto& side : pair.classes->side) {
            auto it = side.find(w);
            if (it != side.end() && it->second.kind == MicWordKind::Flexible && it->second.suffixCount < 3)
                return true;
        }
        return false;
    };
    for (std::size_t j = 0; j < flex; ++j) {
        if (isWeak(pair.flexWords[j]))
            continue;
        freeMask |= std::uint64_t{1} << j;
        bool with = false, without = false;
        for (std::uint64_t m = 0; m < combos; ++m) {
            if (comboHits[m] == 0)
                continue;
            if (((m >> j) & 1u) != 0)
                with = true;
            else
                without = true;
        }
        // A bit is forced when every reading with a hit agrees on it. It stays open at -1 when
        // hits occur both ways or there are none.
        forcedBits[j] = with && !without ? 1 : (without && !with ? 0 : -1);
    }
    std::vector<std::uint8_t> allowed(combos, 0);
    for (std::uint64_t m = 0; m < combos; ++m) {
        bool ok = true;
        for (std::size_t j = 0; j < flex && ok; ++j)
            if (forcedBits[j] >= 0 && static_cast<std::int32_t>((m >> j) & 1u) != forcedBits[j])
                ok = false;
        allowed[m] = ok ? 1 : 0;
    }
    // Bits checked one by one can miss bad pairings. With two strong words and hits only in
    // readings 1 and 2, each bit is seen both ways and all four readings pass; grouping by the
    // strong bits then removes 0 and 3. Readings that differ only in weak bits share a group and
    // stand or fall together.
    if (std::popcount(freeMask) >= 2) {
        ArenaMap<std::uint64_t, bool> works;
        for (std::uint64_t m = 0; m < combos; ++m)
            if (allowed[m] != 0) {
                auto& w = works[m & freeMask];
                w = w || comboHits[m] > 0;
            }
        const bool anyWorks = std::any_of(works.begin(), works.end(), [](const auto& e) { return e.second; });
        // Without any hit there is nothing to judge by, so the allowed set is left as it is.
        if (anyWorks)
            for (std::uint64_t m = 0; m < combos; ++m)
                if (allowed[m] != 0 && !works[m & freeMask])
                    allowed[m] = 0;
    }
    // The lowest allowed reading serves only to cut the label text; the partner does not depend on
    // it.
    std::uint64_t chosen = combos;
    for (std::uint64_t m = 0; m < combos; ++m)
        if (allowed[m] != 0) {
            chosen = m;
            break;
        }

    for (std::size_t p = 0; p < R.size(); ++p) {
        const Record r = R[p];
        auto& outcome = roomOutcomes[r];
        ArenaSet<std::int32_t> S;
        bool one = false, all = true, several = false, anyAllowed = false;
        for (std::uint64_t m = 0; m < combos; ++m) {
            if (allowed[m] == 0)
                continue;
            anyAllowed = true;
            const std::size_t cell = m * R.size() + p;
            if (comboStatus[cell] == 1) {
                S.insert(comboDirect[cell]);
                one = true;
            } else {
                all = false;
            }
            if (comboStatus[cell] == 2)
                several = true;
        }
        // A reading without a hit counts against the room just like one with several, so a single
        // silent reading is enough to refuse the match.
        if (one && all && S.size() == 1) {
            outcome.partner = *S.begin();
            outcome.status = NameMatch::KeyMatched;
            // Called for the label it fills in; the returned key is not needed.
            nameKey(pair, r, 1, chosen, &outcome.roomLabel, TagMode::Plain, &varying);
            nameKey(pair, static_cast<Record>(outcome.partner), 0, chosen, &outcome.directLabel, TagMode::Plain, &varying);
            continue;
        }
        // A conflict means some reading found a single direct but the readings did not all agree
        // on it.
        outcome.status = one ? NameMatch::ReadingsConflict
                             : (several ? NameMatch::SeveralKeyMatches : NameMatch::NoKeyMatch);
        if (channelTagged[p] == 0 || !anyAllowed)
            continue;
        std::int32_t direct = -1;
        bool agree = true;
        for (std::uint64_t m = 0; m < combos && agree; ++m) {
            if (allowed[m] == 0)
                continue;
            const std::size_t cell = m * R.size() + p;
            // Each allowed reading must find one direct with the tag removed, the same one
            // throughout, and none with the letter kept. A failure ends the loop, so -1 never gets
            // through as partner.
            if (tagStatus[cell] != 1 || tagLetterStatus[cell] != 0 || (direct >= 0 && tagDirect[cell] != direct))
                agree = false;
            direct = tagDirect[cell];
        }
        if (!agree)
            continue;
        outcome.partner = direct;
        outcome.status = NameMatch::KeyMatched;
        // The plain keys may not have reached this direct, so it is added to keep the partner
        // among the candidates.
        outcome.candidates.insert(static_cast<Record>(direct));
        outcome.roomLabel.clear();
        outcome.directLabel.clear();
        nameKey(pair, r, 1, chosen, &outcome.roomLabel, TagMode::TagWhole, &varying);
        nameKey(pair, static_cast<Record>(direct), 0, chosen, &outcome.directLabel, TagMode::Plain, &varying);
    }
}

}  // namespace kv6::ui::zemedit::logic::roommatch
