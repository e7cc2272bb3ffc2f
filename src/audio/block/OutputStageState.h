#pragma once
// What the output stage keeps between blocks: the mixer's solo and suspend
// controls, the chain that threw, the full-kit output gain ramp, the block
// counters and the offline output peak. The block room holds one. The hosted
// plug-in's channel gains, ramps and meters are the host's and its chain's.
//
// Threads: the audio thread owns the plain members; the atomics are also
// written by the mixer view (solo word, suspend byte) or read by the message
// thread (counters, the offline peak).
#include <array>
#include <atomic>
#include <cstdint>

namespace kv6 {
class KVPluginHost;
}
namespace kv6::render {
struct MidiOutputState;
}

namespace kv6::block {

// The full-kit output gain: a raised-cosine ramp from gainFrom to gainTo over
// rampLen frames (rampLen 0: no ramp, gainNow holds). Only the full-kit path
// moves it; until it does the gain stays 1 and the output is untouched.
struct OutputGainRamp {
    float gainFrom = 1.0f;
    float gainTo = 1.0f;
    float gainNow = 1.0f;
    std::int32_t rampLen = 0;
    std::int32_t rampPos = 0;
};

struct OutputStageState {
    // Set where the processor builds its rooms; null: nothing is hosted.
    KVPluginHost* pluginHost = nullptr;
    // This block's MIDI output list (the hits as notes), when the block render keeps one.
    const render::MidiOutputState* midiOut = nullptr;

    // The mixer's solo: a strip index and a mode; 0 = no solo.
    std::atomic<std::uint32_t> soloWord{0};
    // Set while the hosted plug-in must not run (its editor or a reload holds it).
    std::atomic<std::uint8_t> suspendPlugin{0};
    // A chain that threw is not run again: each throw allocates its exception on
    // this thread. A newly published chain (a new serial) runs.
    std::uint64_t thrownSerial = ~std::uint64_t{0};

    OutputGainRamp fullKitGain{};

    std::atomic<std::uint64_t> mixBlocks{0};     // every block through the stage (read by the poll)
    std::atomic<std::uint64_t> skippedRuns{0};   // blocks a hosted chain was not heard while hosting was on
    std::atomic<std::uint64_t> failedRuns{0};    // of those: threw, changed channels or gave non-finite samples
    std::atomic<float> offlinePeak{0.0f};        // read and reset by the message thread
};

}  // namespace kv6::block
