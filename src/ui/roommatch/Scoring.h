#pragma once
// The word-run score of a direct candidate for a room sample, and the test
// whether the candidate may be offered at all.
#include "ui/roommatch/EngineTables.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// 2 x L / (|a| + |b|), L the longest common subsequence of whole words; 0
// when either list is empty. The two rows are scratch space kept by the caller.
double wordRunScore(const Words& a, const Words& b, std::vector<std::uint64_t>& previous,
                    std::vector<std::uint64_t>& current);

struct ScoreContext {
    const std::vector<Sample>& samples;
    Record room;
    const Words& roomWords;
    const std::map<DirectChannelKey, Record>& taken;   // directs already holding a room, by channel
    const std::map<DirectChannelKey, Record>& linked;  // the room the engine proposes for a direct
    std::map<Record, std::set<Record>>& zeroScoreAllowed;
    std::int64_t expectedPartner;                      // -1 for none
    std::vector<std::uint64_t>& previous;
    std::vector<std::uint64_t>& current;
    std::vector<WhyCandidate>& out;
};

// Appends the candidate record and returns true, or refuses the candidate.
bool scoreCandidate(ScoreContext& ctx, Record candidate, const Words& candidateWords);

}  // namespace kv6::ui::zemedit::logic::roommatch
