/*
 * Instances exchange track state through numbered slots: publishing raises a slot's revision, and
 * fetching compares it with the cursor's. Each fetch first tries to settle the document's pending
 * block, which arrives without a track.
 */
#include "ara/TrackStates.h"

#include "ara/AraDocument6.h"

namespace kv6::ara {

bool publishTrackState(AraDocumentController6& controller, const void* key, TrackStateCursor& cursor,
                       std::vector<std::uint8_t>&& block, bool force)
{
    TrackStateSlot& slot = controller.trackStates[key];
    if (!force && cursor.hasLastBlock && cursor.lastBlock == block)
        return false;
    cursor.hasLastBlock = true;
    // Copied before the move below, which would leave nothing to compare the next block with.
    cursor.lastBlock = block;
    slot.block = std::move(block);
    slot.writer = &cursor;
    ++slot.revision;
    return true;
}

namespace {

void adoptPending(AraDocumentController6& controller)
{
    AraDocumentController6& s = controller;
    if (!s.hasPendingState)
        return;
    const AraRegionSequence6* only = nullptr;
    int withRegions = 0;
    for (const AraRegionSequence6* track : controller.regionSequences)
        if (track != nullptr && !track->regions.empty()) {
            only = track;
            ++withRegions;
        }
    if (withRegions == 1) {
        TrackStateSlot& slot = s.trackStates[only];
        slot.block = std::move(s.pendingState);
        slot.writer = nullptr;
        ++slot.revision;
        s.pendingState.clear();
        s.hasPendingState = false;
    } else if (withRegions == 0) {
        // The copy is parked once, since parking it on each poll would raise the revision and hand
        // it out again. The pending block itself stays, so a track that gains regions later can
        // still take it.
        if (!s.pendingParked) {
            TrackStateSlot& slot = s.trackStates[nullptr];
            slot.block = s.pendingState;
            slot.writer = nullptr;
            ++slot.revision;
            s.pendingParked = true;
        }
    } else {
        // With several candidate tracks nothing tells which one the block belongs to.
        s.pendingState.clear();
        s.hasPendingState = false;
    }
}

}  // namespace

int fetchTrackState(AraDocumentController6& controller, const void* key, TrackStateCursor& cursor,
                    std::vector<std::uint8_t>& block, bool& ownerless)
{
    adoptPending(controller);
    const auto found = controller.trackStates.find(key);
    if (found == controller.trackStates.end())
        return 0;
    const TrackStateSlot& slot = found->second;
    // A slot at revision 1 is new to a cursor at 0 and old on its next poll; a writer never gets
    // its own block back.
    if (cursor.revisionSeen >= slot.revision || slot.writer == &cursor)
        return 0;
    // Marked before the empty test, so an empty block is reported only once.
    cursor.revisionSeen = slot.revision;
    ownerless = slot.writer == nullptr;
    if (slot.block.empty())
        return 1;
    block = slot.block;
    return 2;
}

}  // namespace kv6::ara
