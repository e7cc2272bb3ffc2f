#pragma once
// What the undoable stack edit reaches of the processor: the lanes' stack records and
// their loaded instruments to read, and the processor's operations that change them.
// The action changes a lane's records and instruments only through these, so a test
// can watch every call it makes. Message thread only.
#include "runtime/DiagLog.h"
#include "state/kitload/StackRecordMoves.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv6::core {

struct StackEditSite;

// Every operation: message thread. The reads are wait-free; the changes lock the
// engine's mutex and allocate, and loadLayerSample blocks while it decodes.
class StackHost {
public:
    virtual ~StackHost() = default;

    // --- reads
    // The lane's 64 records; null outside 0..5 or without a stack room.
    virtual const state::kit::LaneStack* laneRecords(int lane) const = 0;
    // The instrument loaded for a record, and the lane's own (main) instrument; null when none.
    virtual const Instrument* recordInstrument(int lane, int record) const = 0;
    virtual const Instrument* mainInstrument(int lane) const = 0;
    // Whether Kit mode plays now by the input-mode parameter.
    virtual bool kitModeNow() const = 0;
    // The lane the single-drum modes feed.
    virtual int focusLane() const = 0;
    // The processor's sample rate, truncated.
    virtual int sampleRate() const = 0;
    virtual void log(std::uint16_t code, const diag::EventValues& values) const = 0;

    // --- the processor's operations; each republishes what it changed.
    // Decodes the kit at the path into the record with the settings; the error text,
    // empty on success. Blocks while it decodes.
    virtual std::string loadLayerSample(int lane, int record, const std::string& path,
                                        const state::kit::StackEntryData& settings) = 0;
    // Makes the lane's loaded instruments follow its records.
    virtual void syncStackRecords(int lane) = 0;
    // Puts the instrument into the record's cell and hands back the previous one.
    virtual std::unique_ptr<Instrument> installLayerRecord(int lane, int record,
                                                           std::unique_ptr<Instrument> instrument) = 0;
    // Takes the record off; the records after it close up to the next empty or row
    // record. Answers how many moved down.
    virtual int eraseStackRecord(int lane, int record) = 0;
    // Moves a record's instrument to another cell.
    virtual void moveLayerRecord(int fromLane, int from, int toLane, int to) = 0;
    // Writes one record (in-use byte, path and settings) in place.
    virtual void setRecord(int lane, int record, const state::kit::StackEntry& entry) = 0;
    // Mirrors a record into the lane's stack parameters.
    virtual void setStackLevel(int lane, int record) = 0;
    // Hands the lane's changed stack to the render side.
    virtual void resetSlot(int lane) = 0;
    // Retires a record taken off with its instrument and clears it.
    virtual void retireRecordInstrument(int lane, state::kit::TakenStackRecord& saved) = 0;
    // Puts an instrument the caller holds on the lane's retire list.
    virtual void retire(int lane, std::unique_ptr<Instrument> instrument) = 0;
};

// The host over the processor's stack room and mode hooks that the site names (a
// site without a stack room reads empty and changes nothing). Message thread;
// allocates.
std::unique_ptr<StackHost> makeStackHost(const StackEditSite& site);

}  // namespace kv6::core
