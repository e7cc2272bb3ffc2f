#pragma once
// The parsed physical fingerprint of one drum articulation of a kit or audio
// file: what a "KVPF" record holds. Every value except the descriptor lies on a
// fixed quantisation grid; NaN stands for a missing value.
#include "analysis/physical/PhysicalDescriptor.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::physical {

struct Cd6 {
    // One analysis of a recording at one length (8129 floats).
    struct LayerBlock {
        // Row = FFT size × 4 + time segment; dB relative to the size's loudest row, −70..0.
        std::array<std::array<float, 96>, 12> bandLevels;
        // The same rows; standard deviation in dB, 0..63.5.
        std::array<std::array<float, 96>, 12> bandSpread;
        // Row = signal variant × 9 + length; 83 lags, −1..1.
        std::array<std::array<float, 83>, 27> autocorrelation;
        // Row = kind (spectrum, LPC 12, 24, 48) × 7 + length; 128 frequencies, −60..0 dB.
        std::array<std::array<float, 128>, 28> envelopes;
    };

    // One analysed recording (25260 floats).
    struct Layer {
        // 9 window lengths × 96 ERB bands, dB relative to the layer's maximum.
        std::array<std::array<float, 96>, 9> onsetSpectra;
        std::array<float, 9> onsetLevels;
        // The whole recording (at most 88200 samples), its first 2304 and its first 1058 samples.
        std::array<LayerBlock, 3> blocks;
    };

    // 0 kick, 1 snare, 2 toms, 3 cymbals, 4 hi-hat, 5 unknown (fingerprintClassOf).
    std::uint8_t fingerprintClass = 5;
    PhysicalDescriptor descriptor {};
    // Band (first index) by time slot, dB relative to the early peak.
    std::array<std::array<float, 32>, 48> slotLevels;
    // Per band: row 0 slots 0..15, row 1 slots 16..31; never negative, never NaN.
    std::array<std::array<float, 48>, 2> dynamicSpread;
    // Slots 16..31, dB relative to the recording's peak.
    std::array<float, 16> lateEnvelope;
    // Derived by the reader: a slot with a finite level, a finite late envelope value.
    std::array<std::uint8_t, 32> slotHasData;
    std::array<std::uint8_t, 16> lateEnvelopeValid;
    // One layer per analysed recording: 1 or 2.
    std::vector<Layer> layers;
};

}  // namespace kv6::physical
