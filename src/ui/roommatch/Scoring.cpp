#include "ui/roommatch/Scoring.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic::roommatch {

double wordRunScore(const Words& a, const Words& b, std::vector<std::uint64_t>& previous,
                    std::vector<std::uint64_t>& current)
{
    if (a.empty() || b.empty())
        return 0.0;
    previous.assign(b.size() + 1, 0);
    current.assign(b.size() + 1, 0);
    for (const auto& wa : a) {
        for (std::size_t j = 0; j < b.size(); ++j)
            current[j + 1] = wa == b[j] ? previous[j] + 1 : std::max(previous[j + 1], current[j]);
        std::swap(previous, current);
    }
    const auto common = static_cast<double>(previous[b.size()]);
    return 2.0 * common / static_cast<double>(a.size() + b.size());
}

bool scoreCandidate(ScoreContext& ctx, Record candidate, const Words& candidateWords)
{
    const DirectChannelKey key{ctx.samples[candidate].id, ctx.samples[ctx.room].channel};
    const auto link = ctx.linked.find(key);
    if (ctx.taken.count(key) != 0 && link == ctx.linked.end())
        return false;
    const double score = wordRunScore(ctx.roomWords, candidateWords, ctx.previous, ctx.current);
    const bool expected = ctx.expectedPartner >= 0 && static_cast<Record>(ctx.expectedPartner) == candidate;
    if (score <= 0.0) {
        const auto& allowed = ctx.zeroScoreAllowed[ctx.room];
        if (allowed.count(candidate) == 0 && !expected)
            return false;
    }
    WhyCandidate c;
    c.directId = ctx.samples[candidate].id;
    c.score = score;
    c.holderRoomId = link == ctx.linked.end() ? 0 : ctx.samples[link->second].id;
    c.preferred = expected ? 1 : 0;
    ctx.out.push_back(c);
    return true;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
