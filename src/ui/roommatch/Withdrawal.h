#pragma once
// The checks that withdraw a pair a naming rule proposes, each writing the
// room's reason when it fires.
#include "ui/roommatch/EngineTables.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

using RecordPair = std::pair<Record, Record>;  // (room, direct)

// The room label's words that may tell directs apart: no mic words, no
// numbers, no single letters.
Words ruleLabelWords(const Words& roomLabel);

// Per room record, the class of where its numbers stand against the label
// when it breaks the arrangement that at least two thirds of the rule's room
// records share; -1 for those that keep it. Empty when no arrangement dominates.
ArenaHashMap<Record, std::int32_t> oddOneOutMarks(const std::vector<TokenList>& tokens, const Words& roomLabel,
                                                         const std::vector<RecordPair>& pairs);

struct RuleCheckContext {
    const std::vector<Sample>& samples;
    const std::vector<TokenList>& nameTokens;
    const ArenaMap<std::uint64_t, std::vector<Record>>& directsByArticulation;
    ArenaMap<std::uint64_t, ArenaHashMap<std::string, std::uint64_t>>& bandWordCounts;
    const ArenaHashSet<Record>& patternBreakers;
    const ArenaHashMap<Record, std::vector<Record>>& candidatesByNewWords;
    const ArenaHashMap<Record, std::vector<Record>>& candidatesByMarkers;
    const ArenaHashMap<Record, WordMatch>& wordMatches;
    std::function<bool(Record room, Record direct)> readingsConflict;
    const ArenaMap<GroupKey, ArenaHashMap<std::string, std::vector<Record>>>& directKeyIndex;
    const ArenaHashMap<Record, std::string>& roomKeys;
    ArenaMap<Record, WhyCode>& reasons;
    std::vector<RecordPair>& heldPairs;
};

// True (and the room's reason set to Ambiguous) when the pair must go.
bool ruleCheckFails(RuleCheckContext& ctx, const Words& labelWords,
                    const ArenaHashMap<Record, std::int32_t>& marks, RecordPair pair);

// Added-word test: the direct is the one candidate the added-word searches
// leave for the room once pattern breakers are set aside.
bool isSoleKeyCandidate(const ArenaHashMap<Record, std::vector<Record>>& byNewWords,
                        const ArenaHashMap<Record, std::vector<Record>>& byMarkers,
                        const ArenaHashSet<Record>& patternBreakers, Record room, Record direct);

// Word-search test on one WordMatch entry: true when it contradicts the direct.
bool wordMatchDisputes(const WordMatch& entry, Record direct);

struct ClaimContext {
    const std::vector<Sample>& samples;
    const ArenaSet<DirectChannelKey>& claimedKeys;
    const ArenaMap<DirectChannelKey, Record>& assigned;
    ArenaMap<DirectChannelKey, std::vector<Record>>& claimLists;
    ArenaMap<Record, WhyCode>& reasons;
};
bool directContested(ClaimContext& ctx, RecordPair pair);

struct GroupDoubtContext {
    ArenaMap<GroupKey, std::uint8_t>& groupMarks;
    const std::vector<Sample>& samples;
    const ArenaSet<Record>& flaggedRooms;
    ArenaMap<Record, WhyCode>& reasons;
};
bool groupDoubtful(GroupDoubtContext& ctx, RecordPair pair);

}  // namespace kv6::ui::zemedit::logic::roommatch
