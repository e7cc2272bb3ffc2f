#pragma once
// The record moves of a lane's stack that an undoable edit needs: a kit decoded
// into a free record, a record taken off the stack with its instrument (the
// records after it close up, their instruments with them), and such a record put
// back at its place (the records from there on move up). Every move republishes
// the lane and mirrors the first two records into the lane's stack parameters.
#include "state/kitload/LaneStackPark.h"

#include <memory>
#include <string>

namespace kv6::state::kit {

// One record off the stack and the instrument it had in its cell.
struct TakenStackRecord {
    StackEntry entry;
    std::unique_ptr<Instrument> instrument;
};

// The first record of the lane not in use, -1 when all 64 are. Message thread.
int firstFreeStackRecord(const LaneStackRoom& room, int lane) noexcept;

// Decodes the kit at `path` (the room's loader, else the audio file cache at the
// session rate) and puts it into record `record`, which takes `settings`; the
// layer levels are seeded from the kit. Answers the error text, empty on success;
// on failure nothing changed. Message thread; blocks while it decodes, locks,
// allocates.
std::string loadStackRecord(LaneStackRoom& room, int lane, int record, const std::string& path,
                            const StackEntryData& settings);

// Takes record `record` off the stack: its entry and instrument come back, the
// records after it close up to the next empty or class record. Nothing happens
// (an empty result) outside lane 0..5 / record 0..63 or for a record not in use.
// Message thread; locks, allocates.
TakenStackRecord takeStackRecord(LaneStackRoom& room, int lane, int record);

// Puts a taken record back at `record`: the records from there up to the first
// free one move up by one. False, with `taken` untouched, outside lane 0..5 /
// record 0..63, for an entry not in use, or when no free record follows.
// Message thread; locks, allocates.
bool insertStackRecord(LaneStackRoom& room, int lane, int record, TakenStackRecord& taken);

// Retires the taken record's instrument on the lane (clamped to 0..5) and
// resets the entry. Message thread; locks, allocates.
void retireStackRecord(LaneStackRoom& room, int lane, TakenStackRecord& taken);

}  // namespace kv6::state::kit
