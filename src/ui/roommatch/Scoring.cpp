/*
 * Decides whether a direct may be offered for a room and appends the accepted ones as WhyCandidate
 * records. scoreCandidate takes the whole path of link, score and offer, while linkOf and
 * offerCandidate also serve callers that already have a link or a score.
 */
#include "ui/roommatch/Scoring.h"

namespace kv6::ui::zemedit::logic::roommatch {

DirectLink linkOf(const std::vector<Sample>& samples, std::int32_t channel, Record candidate,
                  const ArenaMap<DirectChannelKey, Record>& taken, const ArenaMap<DirectChannelKey, Record>& linked)
{
    const DirectChannelKey key{samples[candidate].id, channel};
    const auto link = linked.find(key);
    DirectLink out;
    // A taken direct is still offered if the engine itself proposes a room for it; that room is
    // then reported as the holder.
    out.refused = taken.count(key) != 0 && link == linked.end();
    out.holderRoomId = link == linked.end() ? 0 : samples[link->second].id;
    return out;
}

bool offerCandidate(const std::vector<Sample>& samples, Record candidate, const DirectLink& link, double score,
                    bool expected, const ArenaSet<Record>& zeroScoreAllowed, std::vector<WhyCandidate>& out)
{
    if (link.refused)
        return false;
    // A direct that shares no word with the room passes only if it is expected or listed for that
    // room.
    if (score <= 0.0 && zeroScoreAllowed.count(candidate) == 0 && !expected)
        return false;
    WhyCandidate c;
    c.directId = samples[candidate].id;
    c.score = score;
    c.holderRoomId = link.holderRoomId;
    c.preferred = expected ? 1 : 0;
    out.push_back(c);
    return true;
}

bool scoreCandidate(ScoreContext& ctx, Record candidate, const Words& candidateWords)
{
    const auto link = linkOf(ctx.samples, ctx.samples[ctx.room].channel, candidate, ctx.taken, ctx.linked);
    if (link.refused)
        return false;
    // Room words "kick 3" against "kick 3 soft" share two words, giving 2 x 2 / 5 = 0.8.
    const double score = wordRunScore(ctx.roomWords, candidateWords, ctx.previous, ctx.current);
    // The sign is tested before the cast, as -1 means no expected partner.
    const bool expected = ctx.expectedPartner >= 0 && static_cast<Record>(ctx.expectedPartner) == candidate;
    return offerCandidate(ctx.samples, candidate, link, score, expected, ctx.zeroScoreAllowed[ctx.room], ctx.out);
}

}  // namespace kv6::ui::zemedit::logic::roommatch
