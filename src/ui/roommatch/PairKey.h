#pragma once
// The identity words of a name: what is left once the mic label, the words
// that mark the room channel and the words every direct name carries are
// gone; numbers without leading zeros, words marked with a leading 0x1F.
#include "ui/roommatch/EngineTables.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// The tables of the current (articulation, room channel) pair that the
// builder reads.
struct IdentityContext {
    const std::vector<TokenList>& tokens;
    const ArenaHashMap<std::uint64_t, std::uint64_t>& directSplits;  // (record << 16 | token) -> lead bytes
    const ArenaHashMap<std::uint64_t, std::uint64_t>& roomSplits;
    const MicWordClasses& channelLabels;
    const TextMap<std::vector<std::uint64_t>>& wordProfile;
    const std::vector<Record>& directList;
    const ArenaHashMap<std::uint64_t, std::string>& lengthHeads;
    const TextMap<std::uint64_t>& tokenCounts;
    const TextMap<std::string>& prefixHeads;
    const TextSet& bareNumberPrefixes;
    const MicWordTable* mics = nullptr;  // micWord of every token of `tokens`, when the run has them
};

using WordSetRef = const TextSet*;

// Builds the key of one record. A direct record is built without vocabulary
// and label words but with alternatives; a room record the other way round.
// Mode 1 keeps every number (the retry for names whose mode-0 key holds only
// words).
Words buildPairKey(const IdentityContext& ctx, Record s, WordSetRef directVocabulary, WordSetRef roomLabelWords,
                   int mode, std::vector<Words>* alternatives, bool retry);

inline bool isMarkedWord(std::string_view w) { return !w.empty() && (w[0] == kWordMark || w[0] == kSlotMark); }

}  // namespace kv6::ui::zemedit::logic::roommatch
