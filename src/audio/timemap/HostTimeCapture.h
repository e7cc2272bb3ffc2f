#pragma once
// Turns the host position records the audio thread leaves in its ring into the
// published host time map: the message thread drains the ring into the tempo
// segment store (resetting it on a rate change or a timeline jump, truncating it
// when a covered span is re-played at another tempo, cutting tempo ramps into
// pieces, recording meters and covered ranges) and publishes a new map when the
// store moved. Bound to an ARA document, the map of the document's musical
// context wins; a plain 120 bpm 4/4 timeline from zero is not published.
#include "ara/AraDocument6.h"
#include "audio/block/HostPositionFeed.h"
#include "midi/HostTimeStore.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::ara {
class AraDocumentController6;
}

namespace kv6::render {

// The processor's time-map state. Everything but `published` belongs to the
// message thread.
struct HostTimeCapture {
    midi::HostTimeStore store;

    std::shared_ptr<const midi::HostTimeMap> ringMap;  // the last map built from the store
    std::uint64_t ringMapRevision = 0;
    bool ringMapBuilt = false;

    std::shared_ptr<midi::HostMeterTable> meterTableCache;
    std::uint64_t meterTableRevision = 0;

    std::shared_ptr<const midi::HostTimeMap> araMap;  // the last map of the ARA musical context
    std::uint64_t araContentCount = 0;
    std::uint64_t araEditCount = 0;
    double araSampleRate = 0.0;
    bool araBuilt = false;

    // The map other threads read (null: no map).
    midi::HostTimeMapSlot published;
};

// What a refresh reads of the processor besides the ring.
struct HostTimeRefreshInputs {
    bool standalone = false;  // the standalone application's wrapper
    double sampleRate = 0.0;  // the processor's
    bool araBound = false;
    const ara::AraDocumentController6* araController = nullptr;
    ara::AraScope araScope;  // the regions this instance works on
};

// Drains the ring into the store and publishes the current map. Message thread
// only; allocates; never blocks the ring's writer.
void refreshHostTimeMap(HostTimeCapture& capture, HostPositionRing& ring, const HostTimeRefreshInputs& in);

// The segments one record describes: one, or 1..32 pieces of a tempo ramp.
// Any thread; allocates.
std::vector<midi::HostTempoSegment> segmentsFromRecord(const HostPositionSample& r);

}  // namespace kv6::render
