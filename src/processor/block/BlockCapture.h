#pragma once
// Diagnostic block capture: while the opt-in log is on, every block leaves a
// record of its input and output peaks and non-finite samples in a 128-record
// ring, with the gathered statistics about once a second of audio, on the first
// captured block and on every change of the playing state. Each block also
// hands on the trigger traces of every layer engine and, with each summary, a
// snapshot of each engine's voices.
#include "audio/voices/VoiceLogs.h"
#include "runtime/DiagLog.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {
struct LayerEngine;
struct LaneHandover;
class RenderEngine;
}  // namespace kv6::render

namespace kv6::block {

inline constexpr int kCaptureLanes = 6;
inline constexpr std::size_t kSourceNameLength = 127;

// What a kind 1 record tells of one layer engine's voices.
struct EngineSnapshot {
    std::uint64_t voiceState = 0;  // identity of the engine's adopted instrument
    std::int64_t layerGeneration = 0;
    std::uint8_t snapshotValid = 0;
    std::int32_t voices = 0;        // active voices
    std::int32_t silentVoices = 0;  // active voices whose gain pair is zero
    float loudest = 0.0f;           // largest |gain x level x envelope| of the active voices
    // Hits triggered, voices stolen, voices choked, underruns, starts dropped.
    std::array<std::uint64_t, 5> counters{};
    // Last block end, last choice position, tail frames left, voice slots in use.
    std::array<std::int64_t, 4> positions{};
    std::uint64_t kitIdentity = 0;  // the lane's kit, for the inline engine only
    std::array<char, kSourceNameLength + 1> sourceName{};
};

struct DiagRecord {
    std::int32_t kind = 0;  // 0 block summary, 1 engine snapshot, 2 trigger trace
    std::int64_t serial = 0;
    std::uint8_t playing = 0;
    std::uint8_t bypassStyle = 0;
    std::int32_t callerFlag = 0;
    float inputMode = -1.0f;
    std::int32_t length = 0;
    double rate = 0.0;
    std::uint8_t summary = 0;  // the statistics below are filled
    std::int64_t frames = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    std::int64_t nonFinite = 0;
    std::int64_t processorCount = 0;
    // Kinds 1 and 2: the engine's lane and slot (-1 for the lane's inline engine).
    std::int32_t lane = -1;
    std::int32_t slot = -1;
    EngineSnapshot engine{};      // kind 1
    render::TraceRecord trace{};  // kind 2
};

struct BlockCapture {
    static constexpr std::uint32_t kRingSize = 128;

    std::uint8_t logging = 0;  // bit 0, mirrored from the poll's flag
    std::uint8_t armed = 0;
    std::atomic<std::int64_t> serial{0};
    std::int64_t lastSerial = 0;
    std::uint8_t lastPlaying = 0;

    // Statistics, cleared after each summary.
    std::int64_t frames = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    std::int64_t nonFinite = 0;
    std::int64_t processorCount = 0;

    std::array<DiagRecord, kRingSize> diagRing{};
    std::atomic<std::uint32_t> diagRingWrite{0};
    std::atomic<std::uint32_t> diagRingRead{0};
    std::atomic<std::int64_t> droppedRecords{0};
    std::atomic<std::int64_t> droppedTraces{0};  // traces the engines lost before they were drained
};

// What finishing a block knows besides the output.
struct CaptureBlockInfo {
    std::int32_t callerFlag = 0;
    bool playing = false;
    bool bypassStyle = false;
    float inputMode = -1.0f;
    double rate = 0.0;
    std::int64_t processorCount = 0;
};

// One lane's layer engines as the capture reads them.
struct CaptureLane {
    render::LayerEngine* inlineEngine = nullptr;    // null: the lane has no kit
    const render::LaneHandover* stacked = nullptr;  // its slots hold the stacked engines; null: none
    const char* sourcePath = nullptr;               // the lane kit's sample source; null: unknown
    std::uint64_t kitIdentity = 0;
};
using CaptureLanes = std::array<CaptureLane, kCaptureLanes>;

// The render engine's lanes: each lane's inline engine and its hand-over slots.
// Audio thread, wait-free.
CaptureLanes captureLanesOf(render::RenderEngine& engine) noexcept;

// The text after the last '/' or '\' of a path, at most 127 characters, CR and
// LF replaced by '_'; empty for a null path. Any thread, wait-free.
std::array<char, kSourceNameLength + 1> sourceNameOf(const char* path) noexcept;

// At the block's start: arms or disarms capture and measures the input.
// Audio thread, wait-free.
void updateCaptureSwitch(BlockCapture& c, const juce::AudioBuffer<float>& input) noexcept;
// The same, first switching every layer engine's capture to the logging flag:
// an engine whose flag changes forgets its trace ring. Audio thread, wait-free.
void updateCaptureSwitch(BlockCapture& c, const juce::AudioBuffer<float>& input, const CaptureLanes& lanes) noexcept;
// At the block's end, only while armed: measures the output and writes the
// block's record. Audio thread, wait-free.
void finishCapture(BlockCapture& c, const juce::AudioBuffer<float>& output, const CaptureBlockInfo& info) noexcept;
// The same, then every lane's engines in turn (the inline one first, then the
// stacked ones in slot order) through captureEngine. Audio thread, wait-free.
void finishCapture(BlockCapture& c, const juce::AudioBuffer<float>& output, const CaptureBlockInfo& info,
                   const CaptureLanes& lanes) noexcept;
// One engine: its waiting trigger traces become kind 2 records (a full ring
// counts the loss; the traces are taken either way) and its lost-trace count
// moves to the capture's; with a summary due and a voice state, a kind 1
// snapshot follows. slot -1 is the lane's inline engine. Audio thread, wait-free.
void captureEngine(BlockCapture& c, render::LayerEngine& engine, const CaptureLane& lane, std::int32_t laneIndex,
                   std::int32_t slot, bool summaryDue) noexcept;
// The next unread record, false when none. Message thread (one reader), wait-free.
bool readDiagRecord(BlockCapture& c, DiagRecord& out) noexcept;

// One record as the log line's values, each kind with its own fields after
// the kind and the serial, the ring's lost-record count last; `text` receives
// the text after the values (a snapshot's source name, else ""; it points
// into the record). The poll logs them under the block-capture code.
// Any thread, wait-free.
diag::EventValues diagRecordValues(const DiagRecord& d, std::int64_t droppedRecords, const char*& text) noexcept;

}  // namespace kv6::block
