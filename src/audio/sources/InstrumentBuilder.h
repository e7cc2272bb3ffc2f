#pragma once
// Builds a playable instrument from a kit's model and a reader of its samples:
// resident audio at the playback rate, tails streamed from the reader through the
// instrument's tail source, and the selection, slot and gain tables.
#include <cstdint>
#include <memory>

#include "format/Result.h"
#include "format/TailReader.h"
#include "format/instruments/Instrument.h"

namespace kv6 {

struct InstrumentBuildOptions {
    std::int32_t playbackRate = 44100;
    std::int32_t taps = 64;
    // A sample the kit stores as a head and a tail payload keeps its head resident
    // and streams the tail, unless it is at most this long. Samples stored whole
    // are held wholly resident: reading a whole payload decodes all of it anyway.
    double wholeResidentSeconds = 0.5;
};

// Refusals: NoSamples for a kit without samples; ModelInvalid for dynamic groups
// not numbered exactly 1..N, a group without group_impulse, a sample naming an
// unknown group or a reader that disagrees with the sample table; ReadIo when a
// sample's audio cannot be read.
fmt::Result<std::unique_ptr<Instrument>> buildInstrument(std::shared_ptr<const KitSource> source,
                                                         std::shared_ptr<stream::TailReader> reader,
                                                         const InstrumentBuildOptions& options);

// The group_impulse of a dynamics entry (kept key 5, a CBOR float).
bool groupImpulse(const fmt::DynamicsEntry& entry, double& value);

// The drum class of a kit's MTAD drum_type word; -1 for none or an unknown word.
int drumClassOfWord(const std::string& word);

}  // namespace kv6
