#pragma once
// Which departed track a newly bound track takes over: the matching of a
// track's identity (name, order index, audio modification ids) against the
// controller's departed entries and the claim of the one it picks. Entries
// whose modifications are still in the document go only to a track that
// shares their ids; a reserved entry goes only to the instances it names.
//
// Threads: message thread only (the controller's departed store).
#include "ara/AraDocument6.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ara {

// The claimant track.
struct TrackDescriptor {
    std::string name;                          // its region sequence's name, may be empty
    std::int64_t orderIndex = 0;
    std::vector<std::string> modificationIds;  // empty strings are ignored
};

struct DepartedClaim {
    std::vector<std::uint8_t> stateBlock;  // moved out of the claimed entry
    bool keep = false;                     // the entry's strictMatch
    std::vector<IdRemap> remapPairs;
    bool reserved = false;
    bool found = false;
};

// Set only when the claim and the looser matching disagree.
struct ClaimNote {
    bool made = false;
    bool trackNew = false;
    bool nameMatched = false;
    std::int64_t orderIndex = 0;
};

struct DepartedPick {
    std::size_t index = 0;
    bool found = false;
};

// The candidate the track takes: the one sharing most ids (with strict set,
// ties go by name, then order index, then fewest extra ids), else, sharing
// none, one neither excluded nor guarded by name, then by order index.
// Bits beyond a vector count as clear. Pure; allocates nothing.
DepartedPick pickDepartedCandidate(const TrackDescriptor& track, const std::vector<DepartedTrack>& candidates,
                                   const std::vector<bool>& excluded, const std::vector<bool>& guard, bool strict);

// The two matchings over the controller's open entries: v for the claim, w
// the loose one for the note. link null: reserved entries are not eligible.
struct DepartedMatch {
    DepartedPick v;
    DepartedPick w;
    bool trackKnown = true;
};
DepartedMatch matchDepartedEntries(AraDocumentController6& controller, const TrackDescriptor& track,
                                   const std::vector<const AraRegionSequence6*>& scopeTracks,
                                   AraInstanceLink* link);

// Claims the entry the track matches: its bit set, the open count down, the
// block moved out. found false changes nothing but the presence cache.
// note may be null. Allocates.
void claimDepartedTrack(DepartedClaim& claim, AraDocumentController6& controller, const TrackDescriptor& track,
                        const std::vector<const AraRegionSequence6*>& scopeTracks, ClaimNote* note,
                        AraInstanceLink* link);

}  // namespace kv6::ara
