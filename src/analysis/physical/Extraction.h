#pragma once
// Fingerprint extraction: one physical fingerprint ("KVPF" record) per
// articulation of a kit, from one or two recordings of its middle dynamic group.
// The stages below the kit level also fingerprint query sounds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/physical/Cd6.h"
#include "format/BrowseSampleAudio.h"
#include "format/Model.h"
#include "format/Result.h"
#include "format/instruments/DrumType.h"

namespace kv6::physical {

inline constexpr std::uint8_t kFingerprintMade = 0;
inline constexpr std::uint8_t kFingerprintNoRecording = 2;

struct ArticulationFingerprint {
    std::uint64_t articulation = 0;
    std::uint8_t fingerprintStatus = kFingerprintNoRecording;
    std::vector<std::uint64_t> sampleUids;  // the rows whose windows became the layers, in layer order
    std::vector<std::uint8_t> record;       // the KVPF record; empty with status 2
};

// Decodes the SMPL row of an index into mono samples and their rate.
using SampleLoader = std::function<fmt::Result<lib::Pa6>(unsigned long)>;
// Turns a finished fingerprint into its stored record.
using RecordEncoder = std::function<std::vector<std::uint8_t>(const Cd6&)>;

// One fingerprint per distinct articulation id, ascending. "E8250" (ModelInvalid)
// for a kit without rows or with more than 1024 articulations; a loader error ends
// the call with that error; an exception while resampling or finding the onset
// gives ModelInvalid with its message. Exceptions of the later stages and the
// encoder reach the caller. Calling thread only (plans are per thread); allocates.
fmt::Result<std::vector<ArticulationFingerprint>> fingerprintKit(const fmt::Zem6Model& model, lib::DrumType drumType,
                                                                 const SampleLoader& loader);
// The same with the record encoder given (fingerprintKit passes encodeKvpf); each
// fingerprint is encoded as soon as it is finished, so no more than one is held.
fmt::Result<std::vector<ArticulationFingerprint>> fingerprintKit(const fmt::Zem6Model& model, lib::DrumType drumType,
                                                                 const SampleLoader& loader,
                                                                 const RecordEncoder& encode);

// A recording as kit fingerprints analyse it: at 44.1 kHz from its onset,
// peak-normalised, at most 88200 samples; nothing when it is silent or too short.
// Throws the resampler's std::invalid_argument. Any thread; allocates.
std::optional<std::vector<float>> kitAnalysisWindow(const float* samples, std::size_t count, unsigned rate);

// The fingerprint of one or two such windows (count 1 or 2): the descriptor (the
// mean of both), one layer per window and the combined sonograms. Any thread
// (per-thread plans); allocates.
Cd6 fingerprintWindows(const std::vector<float>* windows, std::size_t count, lib::DrumType drumType);

// Samples to drop before the attack: the block of 22 with the largest energy
// rise, minus four blocks; 0 below 88 samples. Any thread; no allocation.
std::size_t findOnsetOffset(const float* samples, int count);

// The window as doubles divided by its peak (unchanged when the peak is at most
// 1e-9). Throws std::invalid_argument "E8219" for no samples or more than 88200,
// "E8220" for a sample that is not finite. Any thread; allocates.
std::vector<double> toNormalisedDoubles(const float* window, std::size_t count);

struct Sonogram {
    std::array<std::array<double, 32>, 48> levels{};  // band by slot, dB to the early peak; NaN: no frame
    std::array<double, 16> lateEnvelope{};              // slots 16..31, dB to the peak
    std::array<std::uint8_t, 32> slotFlags{};           // 1: the slot received a frame
};

// Band levels of 512-point frames (hop 64) in the class's 32 time slots, and the
// late peak envelope. Calling thread's plans; allocates.
Sonogram computeSonogram(const double* x, std::size_t n, std::uint8_t fingerprintClass);

// The record fields of one sonogram, or two (second may be null): slot levels,
// slot flags, late envelope and its flags, and the dynamic spread. Any thread.
void combineSonograms(const Sonogram& a, const Sonogram* b, Cd6& out);

// Upper bounds of the 32 time slots of a fingerprint class, in ms (class 5 as 3). Any thread.
std::array<double, 32> slotBounds(std::uint8_t fingerprintClass);

}  // namespace kv6::physical
