#pragma once
// The per-track state store the instances of one document share: each
// track's latest state block with the revision and writer of its last store,
// a block that reached the document before any track was known, and the
// rendering instance's archived full states. Keys are opaque track pointers
// (a region sequence, or an instance's own link for an explicit region list),
// only ever compared.
//
// Threads: message thread only; no lock (every instance of a document polls
// on that thread).
#include <cstdint>
#include <vector>

namespace kv6::ara {

class AraDocumentController6;

// One instance's position in the store.
struct TrackStateCursor {
    std::int64_t revisionSeen = 0;  // the highest slot revision taken
    std::vector<std::uint8_t> lastBlock;
    bool hasLastBlock = false;
};

struct TrackStateSlot {
    std::vector<std::uint8_t> block;
    const TrackStateCursor* writer = nullptr;  // null: stored from the pending block
    std::int64_t revision = 0;
};

struct ArchivedTrackState {
    std::vector<std::uint8_t> block;  // a full plug-in state block
    std::int64_t revision = 0;        // 0: nothing stored yet
};

// Stores block for the track unless force is false and it equals the
// cursor's last block byte for byte (then false, nothing changes).
bool publishTrackState(AraDocumentController6& controller, const void* key, TrackStateCursor& cursor,
                       std::vector<std::uint8_t>&& block, bool force);

// Adopts a pending block first (one track with regions takes it, none parks
// a copy under the null key once, several discard it), then hands out the
// track's block when its revision is newer than the cursor's and another
// writer stored it: 0 nothing, 1 a newer but empty block, 2 block filled.
// ownerless tells whether the pending block was its source.
int fetchTrackState(AraDocumentController6& controller, const void* key, TrackStateCursor& cursor,
                    std::vector<std::uint8_t>& block, bool& ownerless);

}  // namespace kv6::ara
