#pragma once
// What the block render leaves for the message thread's poll to log: when the
// first sound went in and came out after play started, the lanes' hits
// (counts, first times, positions in the host loop), a trace of the blocks
// after a transport discontinuity in full-kit mode, and a trace of the lanes'
// detection records. None of it changes the audio. Every feed has one writer,
// the audio thread; ring entries are written before their write count moves
// (release), and counters the poll resets are atomic.
#include "audio/block/BlockTransport.h"
#include "audio/hits/CandidateScoring.h"
#include "audio/midi/MidiOutput.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kv6::render {

inline constexpr int kDiagLanes = 6;
inline constexpr int kDiagSlots = 64;            // stack entries per lane with their own detection ring
inline constexpr std::uint32_t kHitMarkers = 64;
inline constexpr std::uint32_t kDiscontinuityEntries = 512;
inline constexpr std::int32_t kDiscontinuityBlocks = 250;  // blocks traced after a discontinuity
inline constexpr std::uint32_t kDetectionTraceEntries = 512;
inline constexpr std::uint32_t kDetectionRingRecords = 64;
inline constexpr std::uint8_t kLaneOwnRing = 255;  // the trace's slot index of the lane's own ring

// First-sound probe of the direct path: positions count from the play start.
struct FirstSoundProbe {
    std::uint8_t playingBefore = 0;
    std::atomic<std::int64_t> samplesSinceStart{0};
    std::atomic<std::int64_t> firstInput{-1};
    std::atomic<std::int64_t> firstOutput{-1};
    std::atomic<std::int64_t> playStart{-1};
    std::atomic<float> inputPeak{0.0f};
    std::atomic<float> outputPeak{0.0f};
    std::atomic<std::uint64_t> blocks{0};
    float blockInputPeak = 0.0f;  // kept from the input side to the output side of a block
};

struct HitMarker {
    std::uint8_t lane = 0;
    std::int64_t position = -1;  // in the host loop, from its start; -1 without a loop
};

struct DiscontinuityEntry {
    std::int64_t livePosition = -1;
    std::int64_t delayedPosition = -1;
    std::int32_t frames = 0;
    float inputPeak = 0.0f;
    float stem1Peak = 0.0f;
    float stem6Peak = 0.0f;
    float stem6First = 0.0f;
    float stem6Last = 0.0f;
    float outputPeak = 0.0f;
    float outputFirst = 0.0f;
    float outputLast = 0.0f;
    std::uint32_t outputGainWord = 0;
    std::int64_t debt = 0;
    std::int32_t waitedMicros = 0;  // waited for the model since the previous entry
    std::uint32_t sinceMicros = 0;  // since the previous entry; 0 for the first
    std::uint8_t playing = 0;
    std::uint8_t delayedPlaying = 0;
    std::uint8_t stemsValid = 0;
    std::uint8_t modelPath = 0;
    std::uint8_t jumpPending = 0;
    std::uint8_t jumpBackward = 0;
    std::uint8_t discontinuity = 0;  // this block started the trace (again)
};

// One block of the full-kit path as the discontinuity trace records it.
struct DiscontinuityBlock {
    TransportRecord live{};
    TransportRecord delayed{};
    std::int32_t frames = 0;
    float inputPeak = 0.0f;
    const float* stem1 = nullptr;  // left channels; null reads as silence
    const float* stem6 = nullptr;
    const float* output = nullptr;
    std::uint32_t outputGainWord = 0;
    std::int64_t debt = 0;
    std::uint64_t waitedMicrosTotal = 0;  // the exchange's running total
    std::uint64_t nowMicros = 0;
    std::uint8_t stemsValid = 0;
    std::uint8_t modelPath = 0;
    std::uint8_t jumpPending = 0;
    std::uint8_t jumpBackward = 0;
};

struct DetectionTraceEntry {
    std::uint8_t lane = 0;
    std::uint8_t slot = kLaneOwnRing;
    float inputLevel = 0.0f;
    detect::DetectionRecord record{};  // its window pointer is never copied
};

// A 64-record ring of one lane or stack entry: the lane processing writes it,
// the block render drains it once per block. Audio thread only.
struct DetectionRing {
    std::array<detect::DetectionRecord, kDetectionRingRecords> records{};
    std::uint32_t write = 0;
    std::uint32_t read = 0;
};

// Writes one record (the oldest is lost once 64 are pending). Audio thread, wait-free.
void pushDetectionRecord(DetectionRing& ring, const detect::DetectionRecord& record) noexcept;

// The lane's own ring and one per stack entry.
struct LaneDetectionRings {
    DetectionRing own{};
    std::array<DetectionRing, kDiagSlots> slots{};
};

// Where the trace reads a lane's input level: its analysis history ring.
struct LaneInputHistory {
    const float* data = nullptr;
    std::int64_t length = 0;   // the ring's length
    std::int64_t written = 0;  // samples ever written
    double rate = 44100.0;
    std::uint8_t rateFlagged = 0;  // the lane analyses a reduced rate above 50 kHz
};

// The peak of the last min(length, 9,600 / d, written) history samples,
// d = 1, or 2, 4, 8 above 50, 100 and 200 kHz for a flagged rate; 0 for an
// empty history. Any thread, wait-free.
float laneInputLevel(const LaneInputHistory& history) noexcept;

struct BlockDiagnostics {
    // Allocates the detection rings. Message thread; allocates.
    BlockDiagnostics();

    FirstSoundProbe probe;
    std::array<std::atomic<std::int32_t>, kDiagLanes> laneHits{};
    std::array<std::atomic<double>, kDiagLanes> firstHitMs{};  // negative: none since the last reset

    std::array<HitMarker, kHitMarkers> markers{};
    std::atomic<std::uint32_t> markerWrites{0};

    std::array<DiscontinuityEntry, kDiscontinuityEntries> discontinuities{};
    std::atomic<std::uint32_t> discontinuityWrites{0};
    std::int32_t countdown = 0;
    std::uint8_t lastKnown = 0;  // the previous block's position was valid
    std::int64_t lastPosition = -1;
    std::int32_t lastFrames = 0;
    std::uint64_t lastTraceMicros = 0;
    std::uint64_t lastWaitedMicros = 0;
    std::uint8_t traced = 0;  // an entry was written since the start

    std::unique_ptr<std::array<LaneDetectionRings, kDiagLanes>> detectionRings;
    std::array<DetectionTraceEntry, kDetectionTraceEntries> detections{};
    std::atomic<std::uint32_t> detectionWrites{0};
    std::atomic<std::uint64_t> detectionsDropped{0};

    std::atomic<std::int32_t> blocksWithStems{0};
    std::atomic<std::int32_t> blocksWithoutStems{0};
    // Heard full-kit blocks that ended with the model still owing frames, and
    // heard full-kit blocks with a transport jump the input has not yet heard.
    std::atomic<std::int32_t> blocksOwed{0};
    std::atomic<std::int32_t> blocksAfterJump{0};
};

// First-sound probe, input side (before the lanes): on a play start resets
// the probe; while playing stores the first non-zero input sample of channel
// 0. Audio thread, wait-free.
void probeFirstSoundInput(FirstSoundProbe& probe, const TransportRecord& transport, const float* input,
                          std::int32_t frames) noexcept;

// First-sound probe, output side (after the lanes): the first non-zero output
// sample; advances the count since the start and stores the block's peaks.
// Audio thread, wait-free.
void probeFirstSoundOutput(FirstSoundProbe& probe, const TransportRecord& transport, const float* output,
                           std::int32_t frames) noexcept;

// Lane first-hit times: a lane whose time is negative takes `nowMs` at its
// first hit. Audio thread, wait-free.
void noteFirstHits(BlockDiagnostics& d, const HitRecord* hits, std::int32_t count, double nowMs) noexcept;

// Full-kit hit counts and markers of one segment's hits (offsets from the
// segment's start, `delayed` the segment's transport). Audio thread, wait-free.
void countAndMarkHits(BlockDiagnostics& d, const HitRecord* hits, std::int32_t count, const TransportRecord& delayed) noexcept;

// The position of a hit in the delayed transport's host loop, from its start;
// -1 without a usable loop or position. Any thread, wait-free.
std::int64_t hitMarkerPosition(const TransportRecord& delayed, std::int64_t offset) noexcept;

// Discontinuity trace of one full-kit block: a live position that does not
// follow the previous block starts 250 blocks of entries. Audio thread, wait-free.
void traceDiscontinuity(BlockDiagnostics& d, const DiscontinuityBlock& block) noexcept;

// Detection trace: drains every lane's own ring and the rings of its stack
// entries that exist (`slotExists[lane][slot]`), newest 64 per ring, the rest
// counted as dropped. Audio thread, wait-free.
void traceDetections(BlockDiagnostics& d, const std::array<LaneInputHistory, kDiagLanes>& histories,
                     const std::array<std::array<std::uint8_t, kDiagSlots>, kDiagLanes>& slotExists) noexcept;

// Counts a full-kit block by whether its stems were valid. Audio thread, wait-free.
void countStemBlock(BlockDiagnostics& d, bool stemsValid) noexcept;

// Counts a heard full-kit block that ended owing model frames and one with a
// transport jump pending. Audio thread, wait-free.
void countKitPathBlock(BlockDiagnostics& d, bool owed, bool afterJump) noexcept;

class RenderEngine;

// The feeds after the lanes of every block: the lanes' first-hit times from
// the engine's hit list, then the detection trace with each lane's analysis
// history and the stack entries that hold a render state. Audio thread, wait-free.
void traceLaneFeeds(BlockDiagnostics& d, const RenderEngine& engine, double nowMs) noexcept;

}  // namespace kv6::render
