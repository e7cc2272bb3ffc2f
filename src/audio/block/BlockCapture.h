#pragma once
// Diagnostic block capture: while the opt-in log is on, every block leaves a
// record of its input and output peaks and non-finite samples in a 128-record
// ring, with the gathered statistics about once a second of audio, on the first
// captured block and on every change of the playing state.
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::block {

struct DiagRecord {
    std::int32_t kind = 0;  // 0 block summary (engine snapshots and traces join with the layer engines)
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

    std::array<DiagRecord, kRingSize> ring{};
    std::atomic<std::uint32_t> writeCount{0};
    std::atomic<std::uint32_t> readCount{0};
    std::atomic<std::int64_t> droppedRecords{0};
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

// At the block's start: arms or disarms capture and measures the input.
// Audio thread, wait-free.
void updateCaptureSwitch(BlockCapture& c, const juce::AudioBuffer<float>& input) noexcept;
// At the block's end, only while armed: measures the output and writes the
// block's record. Audio thread, wait-free.
void finishCapture(BlockCapture& c, const juce::AudioBuffer<float>& output, const CaptureBlockInfo& info) noexcept;
// The next unread record, false when none. Message thread (one reader), wait-free.
bool readDiagRecord(BlockCapture& c, DiagRecord& out) noexcept;

}  // namespace kv6::block
