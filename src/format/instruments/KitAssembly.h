#pragma once
// Pieces every kit builder shares: uid allocation, sample payloads (whole or
// head and tail, raw or FLAC), and the summary and peak rows of a new kit.
#include <cstdint>
#include <string>
#include <vector>

#include "format/Bytes.h"
#include "format/Model.h"
#include "format/Result.h"
#include "format/Writer.h"

namespace kv6::fmt {

// One sample's plain packed PCM (interleaved little-endian 16- or 24-bit, or
// 32-bit float).
struct SampleAudio {
    Bytes pcm;
    std::uint32_t bits = 16;
    std::uint32_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint64_t frames = 0;
};

// The next uid of the model (next_uid rises past it).
std::uint64_t allocateUid(MtadRecord& mtad);

// Stages the sample's payloads and fills the row's audio fields (rate, bits,
// channels, frames, codec, plain_hash, audi_uid and, when split, audt_uid and
// head_frames). FLAC is used for 16- and 24-bit audio when asked; 32-bit float
// stays raw. headFrames 0, or not below the frames, keeps the sample whole.
Result<Unit> stageSampleAudio(MtadRecord& mtad, SmplEntry& row, std::vector<PayloadBlob>& blobs,
                              const SampleAudio& audio, bool flac, std::uint64_t headFrames);

// The SUMM counts of the sample rows (sample count, band, articulation and
// layer histograms, rates, bit depths, channel counts, total frames); the
// thumbnail and the kept keys stay as they are. Marks the record present.
void countSummaryRows(const std::vector<SmplEntry>& samples, SummRecord& summ);

// Fills the model's SUMM record and PEAK rows from its sample rows and their
// audio (one entry per row, in row order).
void summarizeKit(Zem6Model& model, const std::vector<const SampleAudio*>& audio);

// A dynamics entry's group_impulse (kept key 5, a float).
void setGroupImpulse(DynamicsEntry& entry, double impulse);

// Dynamic groups 1..N with ranges from integer thresholds on 0..127 (the first
// starting at 0, the last ending at 1) and the given group impulses.
std::vector<DynamicsEntry> makeDynamics(const std::vector<double>& impulses);

// The name the kit builders give articulation id: "Center", "Rim", "Sidestick",
// "Flam", "Ghost" for 1..5, else "Articulation".
std::string articulationName(std::uint64_t id);

}  // namespace kv6::fmt
