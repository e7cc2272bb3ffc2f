#pragma once
// The save side of the processor's state: the live state turned into a state
// model (the groups a save refreshes, in their fixed order), the map snapshot
// and the whole save with its thread handling. Works on the processor's rooms,
// never on the processor itself.
#include "state/save/StateRoom.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6 {
class ProcessorParameters;
class SharedServices;
struct EngineCore;
namespace prepare {
class Preparation;
}
namespace host {
class HostAdapters;
}
namespace map {
class MapSession;
}
}  // namespace kv6

namespace kv6::state {

struct CaptureRooms {
    ProcessorParameters& params;
    SharedServices& services;
    EngineCore& engine;
    prepare::Preparation& preparation;
    host::HostAdapters& host;
    StateRoom& room;
    juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined;
    std::int64_t identity = 0;  // the processor's address, as the value log names it
};

// out = one complete HMAP chunk of the session's two maps and their span lists.
// Message thread; allocates.
void snapshotMapState(Bytes& out, const map::MapSession& session);

// Brings the lanes' derived records in step with the parameters before a capture
// (a pending input-mode switch, on the message thread, and the lane settings
// sync). Message thread; takes the callback lock, then the
// sync's mutex: never under room.modelMutex, which comes after them.
void syncBeforeCapture(CaptureRooms& rooms);

// The capture model of the live state (the whole save but the write): the live
// model's copy with the parameters, synth lanes, tempo, IR slots, hosted plug-in,
// input lane, unsaved record, map, reference pitch, similarity references, lock
// bits and the three encoded parts refreshed. Writes the synth lanes, IR slots,
// hosted plug-in and input lane back into the live model. syncBeforeCapture runs
// first. Message thread, under room.modelMutex; locks, allocates.
void captureModel(PluginStateModel& c, CaptureRooms& rooms);

enum class SaveOutcome {
    nothing,  // nothing to hand over: the host's block stays as it was
    parked,   // out is the parked block of a waiting restore (possibly empty)
    written,  // out is a new block
};

// getStateInformation: the parked block while a restore waits; otherwise the
// capture on the message thread (off it, posted there with a bounded wait; a
// message thread that does not answer gets the last saved block), the write and,
// unless the ARA side's state snapshot asks from this thread, the value log of
// what was written. Any thread; locks, allocates.
SaveOutcome saveState(Bytes& out, CaptureRooms& rooms);

}  // namespace kv6::state
