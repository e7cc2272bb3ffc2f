/*
 * Decides whether a proposed (room, direct) pair has to be dropped, and writes the reason under
 * the room record. ruleLabelWords and oddOneOutMarks work on a whole rule, its room label and its
 * pairs; ruleCheckFails takes their results together with one pair and looks for naming evidence
 * against it. directContested and groupDoubtful look instead at rival claims on the direct and at
 * marks on the room's group. A reason is written only when a check returns true, and it replaces
 * any reason the room already had.
 */
#include "ui/roommatch/Withdrawal.h"

#include "ui/roommatch/Stems.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic::roommatch {

Words ruleLabelWords(const Words& roomLabel)
{
    Words out;
    for (const auto& w : roomLabel) {
        if (!micWord(w).empty() || allDigits(w) || (w.size() == 1 && isLetterByte(w[0])))
            continue;
        // ruleCheckFails compares these words with direct tokens whose leading zeros are gone, so
        // they have to lose theirs too.
        out.push_back(stripLeadingZeros(w));
    }
    return out;
}

ArenaHashMap<Record, std::int32_t> oddOneOutMarks(const std::vector<TokenList>& tokens, const Words& roomLabel,
                                                         const std::vector<RecordPair>& pairs)
{
    ArenaHashMap<Record, std::int32_t> marks;
    marks.max_load_factor(1.0f);
    std::uint64_t counts[3] = {0, 0, 0};
    for (const auto& [room, direct] : pairs) {
        const auto& t = tokens[room];
        const auto positions = findLabelPositions(t, roomLabel);
        // A room without the label, or below without any number, gets no mark and does not count
        // towards the total.
        if (positions.empty())
            continue;
        std::int64_t first = -1, last = -1;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (hasDigit(t[i].text)) {
                if (first < 0)
                    first = static_cast<std::int64_t>(i);
                last = static_cast<std::int64_t>(i);
            }
        if (first < 0)
            continue;
        const auto p = static_cast<std::int64_t>(positions.front());
        const auto e = p + static_cast<std::int64_t>(roomLabel.size());
        // 0: all numbers stand after the label; 1: all before it; 2: on both sides or inside it.
        // With the label "room", "snare room 02" has p = 1, e = 2, first = 2 and gives 0; "02
        // snare room" has p = 2, last = 0 and gives 1; "02 room 3" gives 2.
        const std::int32_t cls = first >= e ? 0 : (last < p ? 1 : 2);
        marks[room] = cls;
        ++counts[cls];
    }
    std::int32_t best = 0;
    for (std::int32_t c = 1; c < 3; ++c)
        if (counts[c] > counts[best])
            best = c;
    const std::uint64_t total = counts[0] + counts[1] + counts[2];
    // Two thirds in whole numbers: counts 4, 1, 1 pass (12 >= 12), counts 3, 2, 0 do not (9 < 10).
    // A tie for best never passes, so its preference for the lower class has no effect.
    if (counts[best] >= 2 && 3 * counts[best] >= 2 * total) {
        for (auto& [room, cls] : marks)
            if (cls == best)
                cls = -1;
    } else {
        marks.clear();
    }
    return marks;
}

// A room missing from a map has no evidence there, which is no objection; each list that does
// exist must leave this direct.
bool isSoleKeyCandidate(const ArenaHashMap<Record, std::vector<Record>>& byNewWords,
                        const ArenaHashMap<Record, std::vector<Record>>& byMarkers,
                        const ArenaHashSet<Record>& patternBreakers, Record room, Record direct)
{
    if (auto it = byNewWords.find(room); it != byNewWords.end() && !isLastOpenMember(patternBreakers, it->second, direct))
        return false;
    if (auto it = byMarkers.find(room); it != byMarkers.end())
        return isLastOpenMember(patternBreakers, it->second, direct);
    return true;
}

bool wordMatchDisputes(const WordMatch& entry, Record direct)
{
    // Two exact matches dispute even if the direct is one of them, while a single exact match on
    // it settles the matter whatever `plain` holds. For direct 7, exact {7} with plain {7, 9} is
    // fine, but no exact match with plain {7, 9} disputes.
    if (entry.exact.size() >= 2)
        return true;
    if (entry.exact.size() == 1 && entry.exact[0] == direct)
        return false;
    return std::any_of(entry.plain.begin(), entry.plain.end(), [&](Record d) { return d != direct; });
}

bool ruleCheckFails(RuleCheckContext& ctx, const Words& labelWords,
                    const ArenaHashMap<Record, std::int32_t>& marks, RecordPair pair)
{
    const auto [room, direct] = pair;
    const auto mark = marks.find(room);
    const bool oddOneOut = mark != marks.end() && mark->second >= 0;
    const auto fires = [&]() {
        if (oddOneOut)
            return true;
        const std::uint64_t band = ctx.samples[room].articulation;
        for (const auto& w : labelWords) {
            bool found = false;
            for (const auto& tok : ctx.nameTokens[direct])
                if (strippedView(tok.text) == w) {
                    found = true;
                    break;
                }
            if (found)
                continue;
            // A label word the direct lacks counts against it only if some direct of the same band
            // has it. The counts are built on the first need of a band and kept in the context, so
            // its directs and their tokens must not change while the cache lives.
            auto [counts, fresh] = ctx.bandWordCounts.try_emplace(band);
            if (fresh) {
                counts->second.max_load_factor(1.0f);
                if (auto ds = ctx.directsByArticulation.find(band); ds != ctx.directsByArticulation.end())
                    for (auto d : ds->second) {
                        // The set makes a word repeated within one name count once, so the number
                        // is of directs, not of tokens.
                        ArenaSet<std::string> seen;
                        for (const auto& tok : ctx.nameTokens[d])
                            seen.insert(stripLeadingZeros(tok.text));
                        for (const auto& s : seen)
                            ++counts->second[s];
                    }
            }
            if (auto c = counts->second.find(w); c != counts->second.end() && c->second > 0)
                return true;
        }
        if (ctx.patternBreakers.count(direct) != 0 && ctx.patternBreakers.count(room) == 0)
            return true;
        if (!isSoleKeyCandidate(ctx.candidatesByNewWords, ctx.candidatesByMarkers, ctx.patternBreakers, room, direct))
            return true;
        if (auto e = ctx.wordMatches.find(room); e != ctx.wordMatches.end() && wordMatchDisputes(e->second, direct))
            return true;
        // The same map may hold a second entry for this room under the shifted key; either one can
        // dispute.
        if (auto e = ctx.wordMatches.find(room + kVariantFlag); e != ctx.wordMatches.end()
                                                                  && wordMatchDisputes(e->second, direct))
            return true;
        // The callback is optional; calling an empty std::function would throw.
        if (ctx.readingsConflict && ctx.readingsConflict(room, direct))
            return true;
        const GroupKey group{ctx.samples[room].articulation, ctx.samples[room].channel};
        const auto keys = ctx.directKeyIndex.find(group);
        const auto roomKey = ctx.roomKeys.find(room);
        if (keys != ctx.directKeyIndex.end() && roomKey != ctx.roomKeys.end()) {
            if (auto list = keys->second.find(roomKey->second); list != keys->second.end())
                for (auto d : list->second)
                    if (d != direct)
                        return true;
        }
        return false;
    };
    if (!fires())
        return false;
    ctx.reasons[room] = WhyCode::Ambiguous;
    // Only pairs that broke the number arrangement are held; pairs failing another test leave just
    // their reason.
    if (oddOneOut)
        ctx.heldPairs.push_back(pair);
    return true;
}

bool directContested(ClaimContext& ctx, RecordPair pair)
{
    const auto [room, direct] = pair;
    // The key joins the direct's id with the room's channel, so rooms on different channels do not
    // compete for one direct.
    const DirectChannelKey key{ctx.samples[direct].id, ctx.samples[room].channel};
    if (ctx.claimedKeys.count(key) != 0 || ctx.assigned.count(key) != 0) {
        ctx.reasons[room] = WhyCode::DirectTaken;
        return true;
    }
    if (ctx.claimLists[key].size() >= 2) {
        ctx.reasons[room] = WhyCode::SharedDirect;
        return true;
    }
    return false;
}

bool groupDoubtful(GroupDoubtContext& ctx, RecordPair pair)
{
    const auto room = pair.first;
    const GroupKey key{ctx.samples[room].articulation, ctx.samples[room].channel};
    // A group without a mark is inserted here as 0, which reads as not doubtful.
    if (ctx.groupMarks[key] == 1 || ctx.flaggedRooms.count(room) != 0) {
        ctx.reasons[room] = WhyCode::Ambiguous;
        return true;
    }
    return false;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
