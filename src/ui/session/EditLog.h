#pragma once
// The bookkeeping of a bank's edit log: the links an event keeps to the timeline
// segment under it (given back when an undone event is made again), the hits'
// refined positions edits carry, which edits survive a re-analysis, what a
// re-detect would drop, and the compaction of a log that keeps only the survivors.
// Message thread only.
#include "analysis/map/session/MapSession.h"
#include "ui/edit/model/EditBackend.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::ui::edit {

// After an event builder appended event `eventId` to the current bank: gives it back
// the link a deleted event of the same bank, lane, kind and frame had (following its
// segment when the segment moved), or links it to the segment under its frame.
// Allocates.
void relinkEvent(map::MapSession& session, std::uint32_t eventId);

// Writes the lane's refinement entry for frame t from a refined position p: nothing
// when p < 0, t < p, t - p is not a multiple of the bank's decimation or spans 2304
// decimated samples or more, the lane is above 5 or t is the largest int64.
// Allocates.
void setRefinement(map::MapStateRecord& bank, int lane, std::int64_t t, std::int64_t p);

// Before events of the current bank are deleted: keeps the links of the linked ones
// (at most 256, the oldest dropped). Allocates.
void rememberRemovedLinks(map::MapSession& session, const std::uint32_t* ids, std::size_t count);

// Whether an event is kept through a re-analysis. Wait-free.
bool survivesReanalysis(const std::vector<map::HitEditEvent>& events, const map::HitEditEvent& e) noexcept;

// The counts of edits a re-detect would drop (keptEdits only while keepEdits).
// Wait-free.
RedetectLoss countRedetectLoss(const std::vector<map::HitEditEvent>& events, bool keepEdits) noexcept;

// Replaces the log by its survivors, marked as carried over; returns their count.
// Allocates.
std::size_t compactEvents(map::MapStateRecord& bank, bool audioBank);

// The record a kit log is compacted in: 44,100 Hz, decimation 1, revision 0, no
// end, every lane enabled, holding a copy of the events. Allocates.
map::MapStateRecord scratchRecord(const std::vector<map::HitEditEvent>& events);

// While the session keeps edits and the kit bank has any: compacts the kit bank's
// log, starts its lane analysis again and puts the survivors back with their
// refinements; otherwise only starts the lane analysis again (0). Returns the new
// log's length. Allocates.
std::size_t rebuildKitEvents(map::MapSession& session);

// Applies a bank's log again: the kit bank through the session's event application,
// the audio bank with its analysis frames. Allocates.
void reapplyEvents(map::MapSession& session, int bank);

}  // namespace kv6::ui::edit
