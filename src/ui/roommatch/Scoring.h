#pragma once
// The word-run score of a direct candidate for a room sample, and the test
// whether the candidate may be offered at all.
#include "ui/roommatch/EngineTables.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// 2 x L / (|a| + |b|), L the longest common subsequence of whole words; 0
// when either list is empty. The two rows are scratch space kept by the caller.
// Words may be texts or numbers standing for texts.
template <typename WordList>
double wordRunScore(const WordList& a, const WordList& b, std::vector<std::uint64_t>& previous,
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

struct ScoreContext {
    const std::vector<Sample>& samples;
    Record room;
    const Words& roomWords;
    const ArenaMap<DirectChannelKey, Record>& taken;   // directs already holding a room, by channel
    const ArenaMap<DirectChannelKey, Record>& linked;  // the room the engine proposes for a direct
    ArenaMap<Record, ArenaSet<Record>>& zeroScoreAllowed;
    std::int64_t expectedPartner;                      // -1 for none
    std::vector<std::uint64_t>& previous;
    std::vector<std::uint64_t>& current;
    std::vector<WhyCandidate>& out;
};

// What the offer of a direct on one room channel depends on besides the score.
struct DirectLink {
    bool refused = false;           // it holds a room the engine does not propose for it
    std::uint64_t holderRoomId = 0; // the room the engine proposes for it, 0 for none
};
DirectLink linkOf(const std::vector<Sample>& samples, std::int32_t channel, Record candidate,
                  const ArenaMap<DirectChannelKey, Record>& taken, const ArenaMap<DirectChannelKey, Record>& linked);

// Appends the offer of a candidate whose link and score are known and returns
// true, or refuses the candidate.
bool offerCandidate(const std::vector<Sample>& samples, Record candidate, const DirectLink& link, double score,
                    bool expected, const ArenaSet<Record>& zeroScoreAllowed, std::vector<WhyCandidate>& out);

// Appends the candidate record and returns true, or refuses the candidate.
bool scoreCandidate(ScoreContext& ctx, Record candidate, const Words& candidateWords);

}  // namespace kv6::ui::zemedit::logic::roommatch
