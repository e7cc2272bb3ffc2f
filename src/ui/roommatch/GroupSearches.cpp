// The group searches: each (articulation, room channel) group of room samples
// is looked at as a whole, for a rival naming series among the directs, for
// paired rooms that stand in the way of a numbered series, for series shifted
// against each other, and for samples whose mic words put them on the wrong side.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/Signatures.h"
#include "ui/roommatch/Withdrawal.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <optional>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

// Bits tested against strategyMask. kSeriesSearches gates two searches, findSeriesConflicts and
// findMislabelledSamples, so clearing it turns both off.
constexpr std::uint32_t kRivalSeriesSearch = 0x20;
constexpr std::uint32_t kSeriesSearches = 0x40;
constexpr std::uint32_t kShiftedSeriesSearch = 0x80;
// Series with more records than this are not walked offset by offset in findShiftedSeries; three
// offsets taken from the range ends stand in for the full set, which bounds the work per series.
constexpr std::size_t kMaxWalkedSeries = 64;

// Offsets can be negative, so the value is made unsigned before the multiplication, which then
// wraps instead of overflowing. The shift brings well-mixed higher bits down to where a
// power-of-two table takes its bucket index.
struct OffsetHash {
    std::size_t operator()(std::int64_t v) const { return static_cast<std::size_t>(static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull >> 16); }
};

}  // namespace

// Fills the per-sample tables the searches read, so it has to run before them: hasRivalSeries
// dereferences digitSignatures, and findMislabelledSamples indexes exactMicWordsBySample by record
// number.
void Run::prepareGroupSearches()
{
    pairKeys.clear();
    for (Record i = 0; i < n; ++i)
        if (isRoom(i))
            roomChannels.insert(samples[i].channel);
    misplacementMemo.assign(static_cast<std::size_t>(n) * 4, -1);
    micWordsBySample.assign(n, {});
    exactMicWordsBySample.assign(n, {});
    for (Record i = 0; i < n; ++i) {
        const auto mics = tokenMics.of(i);
        for (std::size_t k = 0; k < mics.size(); ++k) {
            // The mic views run parallel to the tokens of the same name, so index k addresses both
            // lists; an empty view marks a token without a mic word.
            const auto m = mics[k];
            if (m.empty())
                continue;
            // A mic word counts as exact when it spans its whole token. A token "oh" goes into
            // both tables, while "oh1" with the mic part "oh" (2 characters against 3) goes into
            // micWordsBySample alone.
            if (m.size() == nameTokens[i][k].text.size())
                exactMicWordsBySample[i].emplace_back(m);
            micWordsBySample[i].emplace_back(m);
        }
    }
    // Names without a number keep nameKeys at -1 and are left out, so keysByArticulation holds the
    // skeletons of numbered names only.
    for (Record i = 0; i < n; ++i)
        if (nameKeys[i].number >= 0)
            keysByArticulation[samples[i].articulation].insert(nameKeys[i].skeleton);
    digitSignatures = std::make_unique<NumberSignatures>(nameTokens);
}

// Side 0 stands for the direct records, as findMislabelledSamples uses it. The histograms count
// exact mic words, so a word glued to a suffix does not add to them.
const DocCounts& Run::micWordHistogram(std::int32_t side)
{
    return channelDocCounts(micWordHistograms, samples, exactMicWordsBySample, side);
}

// The record may be a room or a direct: findMislabelledSamples asks about both kinds against the
// channel of the group it is working on. The channel index is passed as a callback, so it is
// looked up for the channel that is asked for.
bool Run::misplaced(Record record, std::int32_t channel)
{
    ForeignMarkContext ctx{samples,
                           exactMicWordsBySample,
                           micWordsBySample,
                           roomChannels,
                           [this](std::int32_t c) -> const ChannelIndex& { return indexForChannel(c); },
                           micWordHistograms,
                           misplacementMemo};
    return hasForeignMarks(ctx, record, channel);
}

// Judges the tentative pairs while they can still be disputed. Two copies of each group are built:
// one holds every tentative pair, the other leaves out pairs whose room is in checkFailedRooms.
// The searches report rooms and evidence, which end up in disputedRooms, roomOutcomes,
// disputeSourcesByRoom and contestedPairs; the tentative pairs themselves stay as they are.
void Run::groupSearchesBefore()
{
    ArenaMap<std::uint64_t, ChannelGroups> tentativeGroups, cleanGroups;
    ArenaSet<GroupKey> rivalSeriesKeys;
    for (const auto& [key, rooms] : openRoomsByKey) {
        auto& tentative = tentativeGroups[key.first][key.second];
        auto& clean = cleanGroups[key.first][key.second];
        tentative.members = rooms;
        clean.members = rooms;
        std::vector<Record> chosen;
        // Counts rooms without a usable pair: those with no tentative pair and those whose pair
        // failed its check. Five rooms with one unpaired and one failed give open = 2 and three
        // chosen directs.
        std::int64_t open = 0;
        for (auto x : rooms) {
            const auto t = tentativePairs.find(x);
            if (t == tentativePairs.end()) {
                ++open;
                continue;
            }
            // The failed pair is still recorded here, because the shift and mislabel searches look
            // at the tentative groups, where such a pair is something to explain.
            tentative.pairs[x] = t->second;
            if (checkFailedRooms.count(x) != 0) {
                ++open;
            } else {
                chosen.push_back(t->second);
                clean.pairs[x] = t->second;
            }
        }
        if ((strategyMask & kRivalSeriesSearch) != 0 && hasRivalSeries(key.first, open, chosen))
            rivalSeriesKeys.insert(key);
    }
    Evidence searchEvidence;
    for (const auto& [a, groups] : cleanGroups) {
        ArenaSet<Record> out;
        if ((strategyMask & kSeriesSearches) != 0) {
            // Each search starts by clearing out, so its rooms must be copied to disputedRooms
            // before the next call. This search takes the groups without failed pairs; the two
            // after it take the tentative ones, which exist for the same articulations because
            // both maps were filled together.
            findSeriesConflicts(out, groups);
            disputedRooms.insert(out.begin(), out.end());
        }
        if ((strategyMask & kShiftedSeriesSearch) != 0) {
            findShiftedSeries(out, a, tentativeGroups[a], searchEvidence);
            disputedRooms.insert(out.begin(), out.end());
        }
        if ((strategyMask & kSeriesSearches) != 0) {
            findMislabelledSamples(out, a, tentativeGroups[a], searchEvidence);
            disputedRooms.insert(out.begin(), out.end());
        }
    }
    // A rival series puts a whole group in question, but a pair whose two spaced names are equal
    // is not disputed on that ground.
    for (const auto& [x, d] : tentativePairs)
        if (rivalSeriesKeys.count({samples[x].articulation, samples[x].channel}) != 0 && spacedNames[x] != spacedNames[d])
            disputedRooms.insert(x);
    // Evidence can also name rooms that have no pair, since alignSeries records directs for open
    // rooms. Such a room gets candidates here without having its status changed by the loop below.
    for (const auto& [x, directs] : searchEvidence) {
        roomOutcomes[x].candidates.insert(directs.begin(), directs.end());
        disputeSourcesByRoom[x].insert(directs.begin(), directs.end());
    }
    for (auto x : disputedRooms) {
        auto& o = roomOutcomes[x];
        o.status = NameMatch::SeveralKeyMatches;
        // The partner test comes before the cast: -1 means no partner and would become a huge
        // index into samples.
        if (unpairedSet.count(x) != 0 && o.partner >= 0)
            contestedPairs.push_back({{samples[static_cast<Record>(o.partner)].id, samples[x].channel}, x});
    }
    // Adds tentative pairs of rooms that have left unpairedSet and have no entry in candidates,
    // userDecided or whyOf. The loop above requires membership in unpairedSet and this one its
    // absence, so no room is added by both.
    for (const auto& [x, d] : tentativePairs)
        if (unpairedSet.count(x) == 0 && candidates.count(x) == 0 && userDecided.count(x) == 0 && whyOf.count(x) == 0)
            contestedPairs.push_back({{samples[d].id, samples[x].channel}, x});
}

// Repeats the searches on the pairs that now stand, from pairingOf and rulePairs together, and
// then removes doubtful entries from rulePairs. Pairs in pairingOf take part as context but are
// not removed here. The evidence the searches collect is dropped.
void Run::groupSearchesAfter()
{
    ArenaMap<GroupKey, std::int64_t> openCount;
    ArenaMap<GroupKey, std::vector<Record>> chosenDirects;
    ArenaMap<GroupKey, std::uint8_t> rivalSeries;
    // The count starts with the unpaired rooms of a group, and choose takes one off for each pair.
    // Five unpaired rooms, two of which get a pair, leave 3; a result of 0 makes hasRivalSeries
    // answer false.
    for (auto x : unpairedRooms)
        ++openCount[{samples[x].articulation, samples[x].channel}];
    const auto choose = [&](Record x, Record d) {
        const GroupKey k{samples[x].articulation, samples[x].channel};
        chosenDirects[k].push_back(d);
        --openCount[k];
    };
    for (const auto& [x, pairing] : pairingOf)
        choose(x, pairing.direct);
    for (const auto& [key, list] : rulePairs)
        for (const auto& [x, d] : list)
            choose(x, d);
    // Only groups with at least one chosen direct get an entry in rivalSeries. The value is 1 or
    // 0, so an entry alone does not mean that a rival was found.
    for (const auto& [k, chosen] : chosenDirects) {
        const auto open = openCount.find(k);
        rivalSeries[k] = (strategyMask & kRivalSeriesSearch) != 0
                                 && hasRivalSeries(k.first, open == openCount.end() ? 0 : open->second, chosen)
                             ? 1
                             : 0;
    }
    ArenaMap<std::uint64_t, ChannelGroups> groups;
    for (auto x : unpairedRooms)
        groups[samples[x].articulation][samples[x].channel].members.push_back(x);
    // try_emplace keeps the first pair of a room. Pairs from pairingOf are added before those from
    // rulePairs, so they win when both name the same room; swapping the loops would change that.
    const auto addPair = [&](Record x, Record d) {
        groups[samples[x].articulation][samples[x].channel].pairs.try_emplace(x, d);
    };
    for (const auto& [x, pairing] : pairingOf)
        addPair(x, pairing.direct);
    for (const auto& [key, list] : rulePairs)
        for (const auto& [x, d] : list)
            addPair(x, d);
    ArenaSet<Record> flaggedRooms;
    Evidence unused;
    for (const auto& [a, channelGroups] : groups) {
        ArenaSet<Record> out;
        if ((strategyMask & kSeriesSearches) != 0) {
            findSeriesConflicts(out, channelGroups);
            flaggedRooms.insert(out.begin(), out.end());
        }
        if ((strategyMask & kShiftedSeriesSearch) != 0) {
            findShiftedSeries(out, a, channelGroups, unused);
            flaggedRooms.insert(out.begin(), out.end());
        }
        if ((strategyMask & kSeriesSearches) != 0) {
            findMislabelledSamples(out, a, channelGroups, unused);
            flaggedRooms.insert(out.begin(), out.end());
        }
    }
    GroupDoubtContext doubt{rivalSeries, samples, flaggedRooms, whyOf};
    // Entries are erased inside each list, after the searches have finished with them. A list may
    // end up empty while its key stays in rulePairs.
    for (auto& [key, list] : rulePairs)
        std::erase_if(list, [&](const std::pair<Record, Record>& p) { return groupDoubtful(doubt, p); });
}

// ---- rival series ------------------------------------------------------------

const std::string& Run::nameShape(Record record)
{
    // Reduces a name to its shape by replacing each digit run with one "#": the tokens "snare" and
    // "rr12" give "snare rr#", and so do "snare" and "rr3". Names that differ just in their
    // numbers therefore fall into one tally in hasRivalSeries. The result is kept per articulation
    // and record.
    auto& memo = shapeMemo[samples[record].articulation];
    if (auto it = memo.find(record); it != memo.end())
        return it->second;
    std::string shape;
    for (const auto& tok : nameTokens[record]) {
        if (!shape.empty())
            shape.push_back(' ');
        walkDigitRuns(
            tok.text, [&](char c) { shape.push_back(c); }, [&](std::size_t, std::size_t) { shape.push_back('#'); });
    }
    return memo.emplace(record, std::move(shape)).first->second;
}

// Looks for a group of directs with one name shape that the current pairs do not touch at all and
// that is large enough to be the series the rooms really belong to. The callers pass the number of
// open rooms as runFlag, and just its being zero or not matters.
bool Run::hasRivalSeries(std::uint64_t articulation, std::int64_t runFlag, const std::vector<Record>& chosen)
{
    if (chosen.empty() || runFlag == 0)
        return false;
    const auto directs = directsByArticulation.find(articulation);
    if (directs == directsByArticulation.end())
        return false;
    const ArenaHashSet<Record> chosenSet(chosen.begin(), chosen.end());
    ArenaHashSet<std::string> signatures;
    // A direct that shares its digit signature with a chosen one is treated as related, so it does
    // not count towards a rival series.
    for (auto c : chosen)
        signatures.insert(digitSignatures->of(c));
    struct Tally {
        std::uint64_t samples = 0, chosen = 0, unrelated = 0;
    };
    ArenaMap<std::string, Tally> tally;
    for (auto j : directs->second) {
        auto& t = tally[nameShape(j)];
        ++t.samples;
        if (chosenSet.count(j) != 0)
            ++t.chosen;
        else if (signatures.count(digitSignatures->of(j)) == 0)
            ++t.unrelated;
    }
    // The rival needs as many unrelated directs as there are chosen ones, but at least two: one
    // chosen direct asks for 2, five ask for 5. A single stray name therefore cannot cast doubt on
    // a group.
    const std::uint64_t threshold = chosen.size() >= 3 ? chosen.size() : 2;
    return std::any_of(tally.begin(), tally.end(),
                       [&](const auto& e) { return e.second.chosen == 0 && e.second.unrelated >= threshold; });
}

// ---- series conflicts ----------------------------------------------------------

void Run::findSeriesConflicts(ArenaSet<Record>& out, const ChannelGroups& groups)
{
    // Finds paired rooms that block a shifted numbering. Open rooms vote for the shifts listed in
    // numberShiftCandidates; paired rooms that support the winning shift, or sit in a gap between
    // open numbers, become suspects. They reach out only when the open rooms' votes are at least
    // as many as the suspects.
    out.clear();
    // Collected over all channels of the articulation, so a direct that is paired in one channel
    // gives no shift votes in another.
    ArenaHashSet<Record> usedDirects;
    for (const auto& [c, g] : groups)
        for (const auto& [room, direct] : g.pairs)
            usedDirects.insert(direct);
    ArenaMap<std::string, std::uint64_t> openCount, pairedCount;
    ArenaMap<std::string, ArenaSet<std::int64_t>> openNumbers;
    ArenaMap<std::string, ArenaMap<std::int64_t, Record>> pairedAt;
    ArenaMap<std::string, ArenaMap<std::int64_t, std::uint64_t>> openVotes;
    ArenaMap<std::string, ArenaMap<std::int64_t, ArenaSet<Record>>> pairedVotes;
    for (const auto& [c, g] : groups) {
        if (g.pairs.empty() || g.members.empty())
            continue;
        // The channel number heads each table key, which keeps votes and counts of two channels
        // apart even when their name keys are equal.
        const std::string channelHead = std::to_string(c) + kHeadSep;
        for (auto m : g.members) {
            const bool paired = g.pairs.count(m) != 0;
            if (auto shared = roomSharedKeys.find(m); shared != roomSharedKeys.end()) {
                // The counts are in rooms, not entries. A room that lists one key with numbers 3
                // and 4 raises the count by 1, while both numbers are recorded below.
                ArenaSet<std::string_view> seen;  // views of the room's own keys
                for (const auto& e : shared->second) {
                    const std::string k = channelHead + e.key;
                    if (seen.insert(e.key).second)
                        ++(paired ? pairedCount : openCount)[k];
                    if (paired)
                        pairedAt[k][e.number] = m;
                    else
                        openNumbers[k].insert(e.number);
                }
            }
            if (auto shifts = numberShiftCandidates.find(m); shifts != numberShiftCandidates.end()) {
                // A room votes once for each key and shift, however many directs lead it there.
                // The views stay valid because they point into the candidate list, which is not
                // changed here.
                ArenaSet<std::pair<std::string_view, std::int64_t>> seen;  // views of the room's own keys
                for (const auto& s : shifts->second) {
                    if (usedDirects.count(s.direct) != 0 || !seen.insert({s.key, s.shift}).second)
                        continue;
                    const std::string k = channelHead + s.key;
                    if (paired)
                        pairedVotes[k][s.shift].insert(m);
                    else
                        ++openVotes[k][s.shift];
                }
            }
        }
    }
    ArenaMap<std::string, std::uint64_t> shiftWeight;
    ArenaMap<std::string, ArenaSet<Record>> shiftSuspects;
    for (const auto& [k, votes] : openVotes) {
        std::uint64_t top = 0;
        for (const auto& [shift, count] : votes)
            top = std::max(top, count);
        // At least half of the open rooms must agree on one shift. With a top vote of 3, six open
        // rooms pass and seven do not, since 7 > 2 * 3.
        const auto open = openCount.find(k);
        if ((open == openCount.end() ? 0 : open->second) > 2 * top)
            continue;
        const std::string p = firstKeyField(k);
        // The weight is added before the paired votes are looked up, so a key without paired
        // voters still lends strength to others with the same first field.
        shiftWeight[p] += top;
        const auto paired = pairedVotes.find(k);
        if (paired == pairedVotes.end())
            continue;
        // Shifts that tie for the top vote are all followed, so the paired rooms behind each of
        // them become suspects.
        for (const auto& [shift, count] : votes)
            if (count == top)
                if (auto rooms = paired->second.find(shift); rooms != paired->second.end())
                    shiftSuspects[p].insert(rooms->second.begin(), rooms->second.end());
        ArenaSet<Record> reachable;
        for (const auto& [shift, rooms] : paired->second)
            reachable.insert(rooms.begin(), rooms.end());
        // A paired room that supports some shift is also suspect when it fills a hole in the open
        // numbers, such as a room paired at 5 while 4 and 6 are open.
        const auto& numbers = openNumbers[k];
        for (const auto& [x, r] : pairedAt[k])
            if (reachable.count(r) != 0 && numbers.count(x - 1) != 0 && numbers.count(x + 1) != 0)
                shiftSuspects[p].insert(r);
    }
    for (const auto& [p, w] : shiftWeight) {
        const auto& s = shiftSuspects[p];
        // Drops the result when the suspects outnumber the votes: five suspects against a weight
        // of 4 flag nothing, and the whole-series step below is skipped as well.
        if (w == 0 || s.size() > w)
            continue;
        out.insert(s.begin(), s.end());
        // Extends the result to keys with no open rooms at all. There a shift counts only if every
        // paired room of that key supports it, and then the whole series is reported, because a
        // fully paired series has no open rooms to vote against it.
        for (const auto& [k, shifts] : pairedVotes) {
            if (firstKeyField(k) != p)
                continue;
            if (auto open = openCount.find(k); open != openCount.end() && open->second != 0)
                continue;
            const auto pc = pairedCount.find(k);
            const std::uint64_t count = pc == pairedCount.end() ? 0 : pc->second;
            for (const auto& [shift, rooms] : shifts)
                if (rooms.size() == count)
                    out.insert(rooms.begin(), rooms.end());
        }
    }
}

// ---- shifted series ------------------------------------------------------------

void Run::findShiftedSeries(ArenaSet<Record>& out, std::uint64_t articulation, const ChannelGroups& groups,
                            Evidence& sources)
{
    // Runs two tests per channel: one compares leftover words of the series keys, the other moves
    // open numbers onto unpaired direct series. out is emptied first, but sources is added to, so
    // evidence from earlier calls survives. Without an identity sequence for the articulation the
    // result is empty.
    out.clear();
    const auto identity = identitySequenceCache.find(articulation);
    if (identity == identitySequenceCache.end() || groups.empty())
        return;
    struct SeriesOfKey {
        std::vector<std::int64_t> openNumbers;
        std::vector<std::pair<std::int64_t, Record>> pairedEntries;
    };
    const auto micFree = micFreeSequenceCache.find(articulation);
    // (room, direct) pairs already put in `out` and `sources`: most are met many times.
    // The room sits in the high half: its bits must reach the low bits of the hash.
    struct PairHash {
        std::size_t operator()(std::uint64_t v) const
        {
            return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 32);
        }
    };
    tsl::robin_set<std::uint64_t, PairHash> foundPairs;
    for (const auto& [c, g] : groups) {
        if (g.pairs.empty())
            continue;
        // Unlike usedDirects in findSeriesConflicts, this covers the current channel alone: a
        // direct paired in another channel still counts as free here.
        ArenaHashSet<Record> pairedDirects;
        for (const auto& [room, direct] : g.pairs)
            pairedDirects.insert(direct);
        ArenaMap<std::string, SeriesOfKey> identitySeries, micFreeSeries;
        // Sorts the numbers of each key into open and paired ones. A room can add several entries,
        // and keys without any paired entry are passed over later by the shift test.
        const auto collect = [&](const ArenaHashMap<Record, ArenaVector<KeyedNumber>>& table,
                                 ArenaMap<std::string, SeriesOfKey>& series) {
            for (auto m : g.members) {
                const auto entries = table.find(m);
                if (entries == table.end())
                    continue;
                const bool paired = g.pairs.count(m) != 0;
                for (const auto& e : entries->second) {
                    auto& s = series[e.key];
                    if (paired)
                        s.pairedEntries.emplace_back(e.number, m);
                    else
                        s.openNumbers.push_back(e.number);
                }
            }
        };
        collect(roomIdentityKeys, identitySeries);
        collect(roomMicFreeKeys, micFreeSeries);

        // Word test: the words the two sides' series keys leave over disagree both ways.
        const ChannelIndex& index = indexForChannel(c);
        // Removes the words that the given side knows as stable tokens or mic words. Room
        // signatures are checked against side 0, the directs, and direct signatures against side
        // 1, the rooms, so what remains is foreign to the opposite side. A signature with nothing
        // left is dropped.
        const auto stripWords = [](std::vector<GroupSignature>& list, const GroupSignature& sig, int side,
                                   const ChannelIndex& x) {
            GroupSignature kept{{}, sig.count};
            for (const auto& w : sig.fields)
                if (x.stableTokens[side].count(w) == 0 && x.micWordRecords[side].count(w) == 0)
                    kept.fields.push_back(w);
            if (!kept.fields.empty())
                list.push_back(std::move(kept));
        };
        // Holds pointers to the keys of micFreeSeries, so that map must not lose entries before
        // the loop that dereferences them.
        std::vector<const std::string*> wordless;
        std::vector<GroupSignature> roomKeyWords, directKeyWords;
        for (const auto& [k, s] : micFreeSeries) {
            std::vector<std::int64_t> numbers = s.openNumbers;
            for (const auto& [number, room] : s.pairedEntries)
                numbers.push_back(number);
            for (const auto& sig : groupSignatures(k, numbers)) {
                if (sig.fields.empty())
                    wordless.push_back(&k);
                else
                    stripWords(roomKeyWords, sig, 0, index);
            }
        }
        // The direct side matters only when some room series is wordless.
        ArenaHashSet<Record> wordlessDirects;
        if (!wordless.empty() && micFree != micFreeSequenceCache.end())
            for (const auto& [k, e] : micFree->second) {
                std::vector<std::int64_t> numbers;
                for (const auto& [number, record] : e.byNumber)
                    numbers.push_back(number);
                // byNumber is a hash map with no useful order, so the numbers are sorted before
                // they go to groupSignatures.
                std::sort(numbers.begin(), numbers.end());
                for (const auto& sig : groupSignatures(k, numbers)) {
                    if (sig.fields.empty())
                        wordlessDirects.insert(e.records.begin(), e.records.end());
                    else
                        stripWords(directKeyWords, sig, 1, index);
                }
            }
        // Both sides must have words the other does not cover; a difference in one direction is
        // not enough. Then pairs that join a wordless room series to a wordless direct are
        // reported, without any direct being named in sources.
        if (!wordless.empty() && !wordlessDirects.empty() && hasUncoveredSignature(roomKeyWords, directKeyWords)
            && hasUncoveredSignature(directKeyWords, roomKeyWords))
            for (const auto* k : wordless)
                for (const auto& [number, r] : micFreeSeries[*k].pairedEntries)
                    if (auto d = g.pairs.find(r); d != g.pairs.end() && wordlessDirects.count(d->second) != 0)
                        out.insert(r);

        // Shift test: the open numbers, moved by one offset, land on a free direct series.
        std::vector<const SequenceEntry*> candidates;
        // A direct series qualifies with at least two records and none of them paired in this
        // channel. One paired record rules out the whole series.
        for (const auto& [k, e] : identity->second)
            if (e.records.size() >= 2
                && std::none_of(e.records.begin(), e.records.end(), [&](Record d) { return pairedDirects.count(d) != 0; }))
                candidates.push_back(&e);
        // Votes of an offset: the pairs (direct number, open number) it joins.
        // Only offsets that move a paired number onto the series are ever
        // read, so only those are counted.
        tsl::robin_map<std::int64_t, std::uint64_t, OffsetHash> votes;
        // An offset here is direct number minus room number, so direct = room + offset.
        // alignSeries stores its shifts the other way round, as room minus direct; the two must
        // not be mixed.
        std::vector<std::int64_t> offsets;
        for (auto& [k, s] : identitySeries) {
            auto& O = s.openNumbers;
            const auto& P = s.pairedEntries;
            // The open numbers have to be at least as many as the paired ones, otherwise the
            // evidence for moving the pairs is too thin.
            if (O.empty() || P.empty() || O.size() < P.size())
                continue;
            // Sorting is needed twice below: front and back give the range ends, and the binary
            // searches for inRange rely on the order.
            std::sort(O.begin(), O.end());
            for (const auto* series : candidates) {
                votes.clear();
                offsets.clear();
                if (series->records.size() > kMaxWalkedSeries) {
                    std::int64_t low = O.front(), high = O.back();
                    for (const auto& [p, r] : P) {
                        low = std::min(low, p);
                        high = std::max(high, p);
                    }
                    // Tries no shift, then the two low ends aligned, then the two high ends. For
                    // room numbers 1 to 70 and a direct series from 10 to 80 the offsets are 0, 9
                    // and 10.
                    offsets = {0, series->lowest - low, series->highest - high};
                    for (auto off : offsets) {
                        std::uint64_t count = 0;
                        for (auto o : O)
                            count += series->byNumber.count(o + off);
                        votes[off] = count;
                    }
                } else {
                    for (const auto& [x, d] : series->byNumber)
                        for (const auto& [p, r] : P)
                            offsets.push_back(x - p);
                    // Offsets are entered with zero votes first, so the counting loop can skip any
                    // difference that is not already in the table. Paired number 1 against directs
                    // 3, 4 and 5 gives the offsets 2, 3 and 4.
                    for (auto off : offsets)
                        votes.try_emplace(off, 0);
                    for (const auto& [x, d] : series->byNumber)
                        for (auto o : O)
                            if (auto v = votes.find(x - o); v != votes.end())
                                ++v.value();
                }
                // Many number pairs give the same offset. Removing repeats saves testing it again,
                // and sorting makes the order independent of the hash map.
                std::sort(offsets.begin(), offsets.end());
                offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
                for (auto off : offsets) {
                    const auto v = votes.find(off);
                    if (v == votes.end() || v->second == 0)
                        continue;
                    // O is sorted: the open numbers the series covers at this offset.
                    const auto inRange = static_cast<std::uint64_t>(
                        std::upper_bound(O.begin(), O.end(), series->highest - off)
                        - std::lower_bound(O.begin(), O.end(), series->lowest - off));
                    // At least half of the open numbers inside the moved range must hit a direct.
                    // For directs 11 and 14 at offset 10 the range is 1 to 4: open numbers 1, 2,
                    // 3, 4 hit twice and pass (4 against 4), while 1, 2, 3 hit once and fail (2
                    // against 3).
                    if (2 * v->second < inRange)
                        continue;
                    // Paired rooms whose moved number exists in the free series are reported, with
                    // the direct they would land on as evidence. Record is 32 bits wide, so room
                    // and direct fit side by side in one 64-bit key.
                    for (const auto& [p, r] : P)
                        if (auto d = series->byNumber.find(p + off); d != series->byNumber.end())
                            if (foundPairs.insert((std::uint64_t{r} << 32) | d->second).second) {
                                out.insert(r);
                                sources[r].insert(d->second);
                            }
                }
            }
        }
    }
}

// ---- mislabelled channels --------------------------------------------------------

void Run::findMislabelledSamples(ArenaSet<Record>& out, std::uint64_t articulation, const ChannelGroups& groups,
                                 Evidence& sources)
{
    // Finds samples whose mic words place them on the other side of the group, builds numbered
    // series for both sides with those samples handed over, and lets alignSeries test the pairs
    // against them.
    out.clear();
    const auto directs = directsByArticulation.find(articulation);
    if (directs == directsByArticulation.end())
        return;
    for (const auto& [c, g] : groups) {
        if (g.pairs.empty())
            continue;
        const DocCounts& directHistogram = micWordHistogram(0);
        std::vector<std::string> dominant;
        // A word is dominant when at least three quarters of the counted directs carry it: 6 of 8
        // is enough, 5 of 8 is not.
        for (const auto& [w, count] : directHistogram.docs)
            if (4 * count >= 3 * directHistogram.count)
                dominant.push_back(w);
        std::vector<Record> roomsLikeDirects;
        for (auto m : g.members) {
            if (!misplaced(m, c))
                continue;
            const auto& words = exactMicWordsBySample[m];
            // A misplaced room joins the directs only if it has all the dominant words. Without
            // exact mic words of its own it joins just when there is no dominant word to miss.
            const bool joins = words.empty() ? dominant.empty()
                                             : std::all_of(dominant.begin(), dominant.end(), [&](const std::string& w) {
                                                   return std::find(words.begin(), words.end(), w) != words.end();
                                               });
            if (joins)
                roomsLikeDirects.push_back(m);
        }
        std::vector<Record> directsLikeRooms;
        for (auto d : directs->second) {
            if (!misplaced(d, c))
                continue;
            std::optional<std::int32_t> channelOfName;
            for (const auto& w : exactMicWordsBySample[d]) {
                for (auto ch : roomChannels) {
                    const ChannelIndex& x = indexForChannel(ch);
                    // The word must be held by at least half of the channel's rooms and by no more
                    // than a quarter of the directs. With 20 rooms and 40 directs that means 10 or
                    // more rooms and 10 or fewer directs. The first word and channel that fit
                    // decide.
                    const auto held = x.micWordRecords[1].find(w);
                    const auto onDirects = x.micWordRecords[0].find(w);
                    if (held != x.micWordRecords[1].end() && 2 * held->second >= x.sideCount[1]
                        && (onDirects == x.micWordRecords[0].end() || 4 * onDirects->second <= x.sideCount[0])) {
                        channelOfName = ch;
                        break;
                    }
                }
                if (channelOfName)
                    break;
            }
            // An empty channelOfName never equals c, so a direct whose words point to no channel
            // is not handed to the rooms.
            if (channelOfName == c)
                directsLikeRooms.push_back(d);
        }
        SidesOfGroup sides{articulation, g, {}, {}, {}, {}, false, false};
        const auto foreign = [&](Record r) { return misplaced(r, c); };
        // The misplaced samples go to the opposite side as extra members. A direct series can
        // therefore contain room records, which is why alignSeries checks isDirect before it names
        // one as evidence.
        groupSeries(sides.directSeries, nameKeys, directs->second, roomsLikeDirects, foreign);
        groupSeries(sides.roomSeries, nameKeys, g.members, directsLikeRooms, foreign);
        // The cleaned maps are meaningful together with their flags: alignSeries reads cleanDirect
        // or cleanRoom only where the matching flag is true.
        sides.directCleanOk = distinctSeries(sides.directSeries, sides.cleanDirect);
        sides.roomCleanOk = distinctSeries(sides.roomSeries, sides.cleanRoom);
        alignSeries(sides, out, sources);
    }
}

// First matches each room series to a direct series, then runs four checks in order. The first two
// report pairs at once; the third fills prevOffsets, shiftOffsets and continuation, which the
// fourth applies to the pairs. Shifts are room number minus direct number, so the expected direct
// is num(r) - shift.
void Run::alignSeries(const SidesOfGroup& sides, ArenaSet<Record>& out, Evidence& sources)
{
    const auto& g = sides.group;
    const SeriesMap& RSmap = sides.roomSeries;
    const SeriesMap& DSmap = sides.directSeries;
    const auto num = [&](Record x) { return nameKeys[x].number; };
    const auto skel = [&](Record x) -> const std::string& { return nameKeys[x].skeleton; };
    const auto find = [](const SeriesMap& map, const std::string& key) -> const Series* {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    };
    // A direct record named as evidence against a room's pair.
    const auto name = [&](Record r, const Series& series, std::int64_t number, bool notCurrent) {
        // Does nothing when the series has no sample at that number or the sample there is not a
        // direct, so callers can try offsets freely.
        const auto it = series.firstSample.find(number);
        if (it == series.firstSample.end() || !isDirect(it->second))
            return;
        // The direct a room is already paired with is no evidence against that pair.
        if (notCurrent)
            if (auto current = g.pairs.find(r); current != g.pairs.end() && current->second == it->second)
                return;
        sources[r].insert(it->second);
    };

    const auto commonDirect = commonKeyParts(DSmap);
    const auto commonRoom = commonKeyParts(RSmap);
    // An empty optional marks a reduced key that two or more direct series share. The entry stays
    // in the map, so a third series cannot claim it, and a lookup yields no match instead of an
    // arbitrary one.
    ArenaMap<std::string, std::optional<std::string>> directByStripped;
    ArenaMap<ArenaSet<std::string>, std::optional<std::string>> directByWords;
    for (const auto& [k, s] : DSmap) {
        auto [a, freshA] = directByStripped.try_emplace(withoutCommonParts(k, commonDirect), k);
        if (!freshA)
            a->second.reset();
        auto [b, freshB] = directByWords.try_emplace(keyPartSet(k), k);
        if (!freshB)
            b->second.reset();
    }

    struct Match {
        std::optional<std::string> direct;
        std::uint64_t pairCount = 0;
    };
    ArenaMap<std::string, Match> skeletonMatch;
    ArenaSet<std::string> wordConfirmed;
    // Picks the direct series for a room series by falling confidence: where its pairs already
    // point, then an equal skeleton, then equality after common parts are removed, then the same
    // set of key parts. Three pairs into one direct skeleton and one into another select the
    // first.
    for (const auto& [rk, R] : RSmap) {
        ArenaMap<std::string, std::uint64_t> histogram;
        for (const auto& [number, x] : R.members)
            if (auto p = g.pairs.find(x); p != g.pairs.end() && num(p->second) >= 0)
                ++histogram[skel(p->second)];
        Match m;
        // The strict comparison keeps the earlier skeleton on a tie, in map order. Skeletons
        // without a direct series are ignored.
        for (const auto& [sk, count] : histogram)
            if (count > m.pairCount && DSmap.count(sk) != 0) {
                m.direct = sk;
                m.pairCount = count;
            }
        if (!m.direct) {
            m.pairCount = 0;
            if (DSmap.count(rk) != 0) {
                m.direct = rk;
            } else if (auto it = directByStripped.find(withoutCommonParts(rk, commonRoom)); it != directByStripped.end()) {
                m.direct = it->second;
            }
        }
        std::optional<std::string> w;
        if (auto it = directByWords.find(keyPartSet(rk)); it != directByWords.end())
            w = it->second;
        // Also reached when the stripped key was ambiguous, since that lookup leaves m.direct
        // empty.
        if (!m.direct)
            m.direct = w;
        if (w && w == m.direct)
            wordConfirmed.insert(rk);
        skeletonMatch[rk] = m;
    }

    // Check 1: each pair against the offsets of its two series.
    for (const auto& [r, d] : g.pairs) {
        if (num(r) < 0 || num(d) < 0)
            continue;
        const Series* RS = find(RSmap, skel(r));
        const Series* DS = find(DSmap, skel(d));
        if (RS == nullptr || DS == nullptr || RS->members.size() <= 2 || DS->members.size() <= 2)
            continue;
        const auto sm = skeletonMatch.find(skel(r));
        if (sm == skeletonMatch.end() || sm->second.direct != skel(d))
            continue;
        // A pair fits if its shift is zero or aligns either end of the two series. Rooms 5 to 8
        // against directs 1 to 4 have both end shifts at 4, so room 6 paired with direct 3 (shift
        // 3) is reported. Of the numbers tried, 6 and 2, just 2 exists and is named.
        const std::int64_t delta = num(r) - num(d);
        const std::int64_t lowDiff = RS->lo - DS->lo;
        const std::int64_t highDiff = RS->hi - DS->hi;
        if (delta == 0 || delta == lowDiff || delta == highDiff)
            continue;
        out.insert(r);
        for (auto o : {std::int64_t{0}, lowDiff, highDiff})
            name(r, *DS, num(r) - o, true);
    }

    // Check 2: several room series on one direct series; all but the strongest give way.
    struct Competitor {
        bool confirmed;
        std::uint64_t pairCount;
        std::string key;
    };
    ArenaMap<std::string, std::vector<Competitor>> competitors;
    for (const auto& [rk, R] : RSmap) {
        const auto& m = skeletonMatch[rk];
        if (R.members.size() > 1 && m.direct)
            competitors[*m.direct].push_back({wordConfirmed.count(rk) != 0, m.pairCount, rk});
    }
    // Collects the direct series that no room series with more than one member has claimed.
    // Without such a spare series the rivalry below is not acted on, as the weaker rooms would
    // have nowhere else to go.
    std::vector<const Series*> unmatched;
    for (const auto& [dk, D] : DSmap)
        if (D.members.size() > 1 && competitors.count(dk) == 0)
            unmatched.push_back(&D);
    if (!unmatched.empty())
        for (auto& [dk, list] : competitors) {
            if (list.size() < 2)
                continue;
            // Word agreement ranks above the number of pairs. The key breaks ties, so the winner
            // does not depend on how the sort treats equal elements.
            std::sort(list.begin(), list.end(), [](const Competitor& a, const Competitor& b) {
                if (a.confirmed != b.confirmed)
                    return a.confirmed;
                if (a.pairCount != b.pairCount)
                    return a.pairCount > b.pairCount;
                return a.key < b.key;
            });
            // Starts at 1 because the strongest series keeps its pairs.
            for (std::size_t i = 1; i < list.size(); ++i) {
                const Series& RS = RSmap.at(list[i].key);
                for (const auto& [number, x] : RS.members) {
                    if (g.pairs.count(x) == 0)
                        continue;
                    out.insert(x);
                    // Carries the position within the room series over to the spare one: room 13
                    // in a series starting at 11 maps to number 3 in a direct series starting at
                    // 1.
                    for (const auto* U : unmatched)
                        name(x, *U, number - RS.lo + U->lo, false);
                }
            }
        }

    // Check 3: the ranges of corresponding series.
    ArenaMap<std::string, ShiftRecord> prevOffsets, shiftOffsets;
    // Tells which side counts on from an earlier series: 0 for none so far, 1 for rooms, -1 for
    // directs, 2 once both have occurred. The value 2 is final, because it equals neither 0 nor a
    // side.
    std::int32_t continuation = 0;
    const auto previousOf = [](const SeriesMap& map, const std::string& skip, std::int64_t below,
                               const std::function<bool(const std::string&)>& alike) -> const Series* {
        const Series* best = nullptr;
        // Among the series that end before the given number, the one ending last is the
        // predecessor. A null result means there is none.
        for (const auto& [k, s] : map)
            if (k != skip && s.hi < below && alike(k) && (best == nullptr || s.hi > best->hi))
                best = &s;
        return best;
    };
    const auto anyKey = [](const std::string&) { return true; };
    // Dense means that twice the member count exceeds the span. Five members from 1 to 10 pass
    // with 10 against 9; four members fail with 8.
    const auto dense = [](const Series& s) { return 2 * static_cast<std::int64_t>(s.members.size()) > s.hi - s.lo; };
    for (const auto& [rk, R] : RSmap) {
        const auto& m = skeletonMatch[rk];
        if (R.members.size() <= 1 || !m.direct)
            continue;
        const std::string& M = *m.direct;
        const Series* D = find(DSmap, M);
        if (D == nullptr || D->members.size() <= 1)
            continue;
        const std::int64_t lowDiff = R.lo - D->lo;
        const std::int64_t highDiff = R.hi - D->hi;
        const Series* prevR = previousOf(RSmap, rk, R.lo, anyKey);
        const Series* prevD = previousOf(DSmap, M, D->lo, anyKey);
        // A weaker finding, used by check 4 only if no shift is found at all. It needs differing
        // ranges, a predecessor on both sides and no other series overlapping either range, and it
        // keeps three shifts: from the starts, the ends and the ends of the predecessors.
        if ((R.lo != D->lo || R.hi != D->hi) && prevR != nullptr && prevD != nullptr
            && !otherRangeOverlaps(RSmap, rk, R.lo, R.hi) && !otherRangeOverlaps(DSmap, M, D->lo, D->hi))
            prevOffsets[rk] = {M, {lowDiff, highDiff, prevR->hi - prevD->hi}};
        const bool bothLong = R.members.size() >= 3 && D->members.size() >= 3;
        // Both ends must move the same way, one by at least 2, and differ by at most 2. Rooms 5 to
        // 12 against directs 1 to 9 give 4 and 3, which is consistent but not exact.
        const bool consistentShift = ((lowDiff > 0 && highDiff > 0) || (lowDiff < 0 && highDiff < 0))
                                     && std::max(std::abs(lowDiff), std::abs(highDiff)) >= 2
                                     && std::abs(lowDiff - highDiff) <= 2 && bothLong && dense(R) && dense(*D);
        const bool exactShift = consistentShift && lowDiff == highDiff;

        // Continued numbering: one side counts on from a like series before it.
        const auto continued = [&]() -> bool {
            int side = 0;
            // Picks the side that may have counted on: rooms 9 to 16 against directs 1 to 8 give
            // side 1, the mirrored case gives -1. If the upper end does not decide, a start
            // difference of 2 or more between long series does.
            if (R.lo >= D->lo && (R.hi > D->hi || (lowDiff >= 2 && bothLong)))
                side = 1;
            else if (R.lo < D->lo && (R.hi <= D->hi || (lowDiff <= -2 && bothLong)))
                side = -1;
            if (side == 0 || !(side == 1 ? sides.roomCleanOk : sides.directCleanOk))
                return false;
            const SeriesMap& clean = side == 1 ? sides.cleanRoom : sides.cleanDirect;
            const std::string& xKey = side == 1 ? rk : M;
            const Series* X = find(clean, xKey);
            if (X == nullptr || X->members.size() <= 1)
                return false;
            // The predecessor must also have a compatible key, so an unrelated series that merely
            // ends earlier does not count as the start of the numbering.
            const Series* predX =
                previousOf(clean, xKey, X->lo, [&](const std::string& k) { return keysCompatible(k, xKey); });
            if (predX == nullptr)
                return false;
            const Series& other = side == 1 ? *D : R;
            const SeriesMap& otherSide = side == 1 ? DSmap : RSmap;
            const std::string& otherKey = side == 1 ? M : rk;
            // Looks for the lowest start among other series that overlap the opposite one. If
            // there is none, the opposite series itself serves, provided it starts between 0 and
            // the end of the predecessor.
            std::optional<std::int64_t> start;
            for (const auto& [k, s] : otherSide)
                if (k != otherKey && s.lo <= other.hi && s.hi >= other.lo && (!start || s.lo < *start))
                    start = s.lo;
            if (!start) {
                if (other.lo < 0 || other.lo > predX->hi)
                    return false;
                start = other.lo;
            }
            const std::int64_t mm = std::min(*start, other.lo);
            // Makes the first number after the predecessor meet the start on the other side. With
            // room series 1 to 8 and 9 to 16 and directs 1 to 8, the shift is 8 - 1 + 1 = 8, so
            // room 9 maps to direct 1. With the sides swapped it is 1 - 8 - 1 = -8, and room 1
            // maps to direct 9.
            const std::int64_t offset = side == 1 ? predX->hi - mm + 1 : mm - predX->hi - 1;
            shiftOffsets[rk] = {M, {lowDiff, offset}};
            // The stronger finding replaces the weaker one, so a room series is not left in both
            // maps by this step.
            prevOffsets.erase(rk);
            continuation = (continuation == 0 || continuation == side) ? side : 2;
            return true;
        };
        if (continued())
            continue;
        ShiftContext ctx{consistentShift, lowDiff, highDiff, DSmap, RSmap, M, rk, D->lo, D->hi, R.lo, R.hi,
                         shiftOffsets, rk, M, prevOffsets, continuation, exactShift, keysByArticulation,
                         sides.articulation};
        noteShiftedMatch(ctx);
    }

    // Check 4: the pairs against what check 3 found.
    if (shiftOffsets.empty()) {
        // With no shift found, just the pairs whose room series is in prevOffsets are reported,
        // and the return skips the evidence for open rooms at the end.
        for (const auto& [r, d] : g.pairs) {
            if (num(r) < 0)
                continue;
            const auto prev = prevOffsets.find(skel(r));
            if (prev == prevOffsets.end())
                continue;
            out.insert(r);
            if (const Series* D = find(DSmap, prev->second.series))
                for (auto o : prev->second.shifts)
                    name(r, *D, num(r) - o, true);
        }
        return;
    }
    const SeriesMap& roomMap = sides.roomCleanOk ? sides.cleanRoom : RSmap;
    const SeriesMap& directMap = sides.directCleanOk ? sides.cleanDirect : DSmap;
    for (const auto& [r, d] : g.pairs) {
        // Once some series is shifted, every pair has to prove itself, and a room without a number
        // cannot.
        if (num(r) < 0) {
            out.insert(r);
            continue;
        }
        if (const auto shift = shiftOffsets.find(skel(r)); shift != shiftOffsets.end()) {
            out.insert(r);
            if (const Series* D = find(DSmap, shift->second.series))
                for (auto o : shift->second.shifts)
                    name(r, *D, num(r) - o, true);
            continue;
        }
        // Without a numbered direct, or when the findings do not agree on one continuing side,
        // there is no series to test the pair against, so it is reported.
        if (num(d) < 0 || (continuation != 1 && continuation != -1)) {
            out.insert(r);
            continue;
        }
        const bool roomSide = continuation == 1;
        const SeriesMap& own = roomSide ? roomMap : directMap;
        const SeriesMap& ownUncleaned = roomSide ? RSmap : DSmap;
        const std::string& key = roomSide ? skel(r) : skel(d);
        const Series* partner = roomSide ? find(DSmap, skel(d)) : find(RSmap, skel(r));
        const SeriesMap& otherSide = roomSide ? DSmap : RSmap;
        // A series may be absent from the cleaned map, so the uncleaned one is tried next. If both
        // lack it, the pair counts as disputed.
        const Series* S = find(own, key);
        if (S == nullptr)
            S = find(ownUncleaned, key);
        bool disputed = S == nullptr;
        // A pair survives only if its series comes first: no series on the other side may start
        // lower, and no other series on its own side may end before it.
        if (!disputed)
            for (const auto& [k, s] : otherSide)
                disputed = disputed || s.lo < S->lo;
        if (!disputed)
            for (const auto& [k, s] : own)
                disputed = disputed || (k != key && s.hi < S->lo);
        if (!disputed) {
            // The next series on the same side must also start after the partner ends. With a
            // partner of 1 to 8 and a next series from 9 the pair stays; with a partner of 1 to 10
            // it is reported, as 9 <= 10.
            const Series* next = nullptr;
            for (const auto& [k, s] : own)
                if (k != key && s.lo > S->hi && (next == nullptr || s.lo < next->lo))
                    next = &s;
            disputed = next != nullptr && partner != nullptr && next->lo <= partner->hi;
        }
        if (disputed)
            out.insert(r);
    }
    // Open rooms of shifted series get the directs at the shifted numbers as evidence. They are
    // not added to out, which in this method receives paired rooms only.
    for (auto m : g.members) {
        if (g.pairs.count(m) != 0 || num(m) < 0)
            continue;
        const auto shift = shiftOffsets.find(skel(m));
        if (shift == shiftOffsets.end())
            continue;
        if (const Series* D = find(DSmap, shift->second.series))
            for (auto o : shift->second.shifts)
                name(m, *D, num(m) - o, false);
    }
}

}  // namespace kv6::ui::zemedit::logic::roommatch
