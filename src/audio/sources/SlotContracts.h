#pragma once
// What kit loading needs from the processor around instruments, and the pieces of
// it that do not depend on the processor's own members.
//
// Processor operations (implemented with kit loading, on the processor):
// - retireInstrument(lane clamped to 0..5, owned instrument): nothing for null.
//   Under the engine mutex, RetireList::push the instrument with the lane list's
//   stamp onto the retired list of the lane's first stack-entry cell, copy the
//   current stamp into the install stamp, signal the render worker's wake
//   semaphore twice. The instrument is freed off the audio thread once the audio
//   side has passed the stamp (stamp + 2 <= the list's epoch). Callers never
//   delete an instrument the audio side may still read.
// - checkSlotRate(build): checkBuildRate below with the session rate.
// - completeWarmSlot(message): on the message thread; checkSlotRate, then under
//   the callback lock install the build's instrument in the warm slot (retiring
//   the previous one) or log the failure; every other case releases the build.
// - setLaneMorphBank(lane 0..5, path): cleanMorphBankPath, loadMorphBank into the
//   lane's reverb slot (an empty path clears it), store the cleaned path for the
//   state, return the load's message.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sources/AudioFileCache.h"
#include "format/instruments/Instrument.h"

namespace kv6 {

struct RetireEntry {
    std::unique_ptr<Instrument> instrument;
    std::uint64_t stamp = 0;
};

// A lane's retired instruments, oldest first.
struct RetireList {
    std::vector<RetireEntry> entries;
    std::uint64_t stamp = 0;  // the list's current stamp

    // Appends the entry; the caller holds the slot mutex.
    static void push(RetireList& list, RetireEntry entry);

    // Frees the entries the audio side has passed (stamp + 2 <= epoch); returns
    // how many. Never called on the audio thread.
    std::size_t freePassed(std::uint64_t epoch);
};

// The text of a rebuildAtRate error code.
std::string rebuildErrorText(int code, int rate);

// When the build's instrument was made for another rate than the session's,
// rebuilds it at that rate and swaps it in. On failure the build carries
// "sample-rate preparation: " + the rebuild's text, failure source 5 and the
// rebuild's code, and keeps no instrument. True when the build is usable.
bool checkBuildRate(core::SourceBuild& build, int sessionRate);

// A morph-bank path as the state keeps it: bytes below 0x20 and 0x7F dropped,
// at most 4096 bytes kept (bytes, so the path round-trips through the state
// exactly; a cut may split a multi-byte character).
std::string cleanMorphBankPath(std::string_view path);

inline constexpr std::size_t kMorphPathMaxBytes = 4096;
inline constexpr std::int32_t kRatePreparationFailure = 5;

}  // namespace kv6
