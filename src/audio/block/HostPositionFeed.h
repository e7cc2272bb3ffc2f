#pragma once
// Once per block the audio thread turns the host's play-head position into
// single-writer records that the message thread reads without locks: the
// transport position with a sequence counter, the ring of host position samples
// the tempo map is built from, a jump tracker, the start origin shown while a
// start runs through the latency pre-roll, and a short trace of every start.
#include "audio/block/TransportMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

inline constexpr std::uint32_t kHostRingSize = 1024;
inline constexpr int kStartTraceEntries = 24;
inline constexpr std::int64_t kStartTraceMicros = 300001;
inline constexpr std::int64_t kStopMemoryMicros = 1000001;

struct HostPositionRing {
    std::array<HostPositionSample, kHostRingSize> samples{};
    std::atomic<std::uint32_t> write{0};  // the audio thread's
    std::atomic<std::uint32_t> read{0};   // the reader's
    std::atomic<std::uint32_t> drops{0};

    // Reader side: the next sample, false when none is unread.
    bool pop(HostPositionSample& out) noexcept;
};

// A position and its time, readable as one pair.
struct TransportPositionRecord {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::int64_t> position{0};
    std::atomic<std::int64_t> timeMicros{0};

    void publish(std::int64_t pos, std::int64_t micros) noexcept;
    // Retries while a write is in progress; returns {position, time}.
    std::pair<std::int64_t, std::int64_t> read() const noexcept;
};

struct JumpTracker {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::int64_t> expected{-1};
    std::atomic<std::int64_t> missed{-1};
    std::atomic<std::int64_t> jumpedTo{-1};

    struct Values {
        std::int64_t expected = -1;
        std::int64_t missed = -1;
        std::int64_t jumpedTo = -1;
    };
    Values read() const noexcept;
};

struct StartTraceEntry {
    std::atomic<std::int64_t> position{0};
    std::atomic<std::int64_t> elapsedMicros{0};
    std::atomic<std::int32_t> numSamples{0};
    std::atomic<std::uint8_t> playing{0};
};

// Filled by the audio thread, read by the log writer once closed. Two are used
// alternately; the fields are relaxed atomics so a reader that lost the race to
// a refill reads stale numbers, never torn ones, and retries.
struct StartTrace {
    std::atomic<std::int64_t> stopPosition{-1};
    std::atomic<std::int64_t> startPosition{-1};
    std::atomic<std::int64_t> origin{-1};
    std::atomic<std::int64_t> startMicros{0};
    std::atomic<std::int32_t> count{0};
    std::atomic<std::uint8_t> complete{0};
    std::atomic<std::uint8_t> cutShort{0};
    std::array<StartTraceEntry, kStartTraceEntries> entries{};
};

// A plain copy of a closed trace.
struct StartTraceCopy {
    std::int64_t stopPosition = -1;
    std::int64_t startPosition = -1;
    std::int64_t origin = -1;
    std::int64_t startMicros = 0;
    std::int32_t count = 0;
    bool complete = false;
    bool cutShort = false;
    struct Entry {
        std::int64_t position = 0;
        std::int64_t elapsedMicros = 0;
        std::int32_t numSamples = 0;
        bool playing = false;
    };
    std::array<Entry, kStartTraceEntries> entries{};
};

// The host's settings that widen the start window in REAPER; the host probe
// fills them (defaults: no block delay, 200 ms anticipative lead).
struct ReaperTiming {
    std::int32_t blockDelay = 0;
    std::int32_t anticipativeLeadMs = 200;
};

// What a block's start tracking needs besides the position.
struct StartWindowInput {
    double sampleRate = 0.0;
    std::int32_t latency = 0;  // the reported latency
    bool standalone = false;
    bool reaper = false;
    bool anticipativeThread = false;
    ReaperTiming reaperTiming{};
};

struct HostPositionFeed {
    HostPositionRing ring;

    // Writer state.
    HostPositionSample pending{};
    bool pendingValid = false;
    std::int64_t lastPublishedEnd = 0;
    std::int64_t lastPublishedBlockStart = 0;
    LastBlockRecord last{};

    TransportPositionRecord transportRecord;
    bool transportPlaying = false;
    std::int64_t transportPosition = 0;
    bool transportKnown = false;  // a position has been seen since construction

    JumpTracker jumps;

    // Start state.
    std::int64_t stopPosition = -1;
    std::int64_t stopMicros = -1;
    bool previousPlaying = false;
    bool armed = false;
    std::int64_t origin = -1;
    std::int64_t lastInWindow = -1;
    std::atomic<std::int64_t> startOrigin{-1};
    std::atomic<std::uint8_t> startPending{0};

    std::array<StartTrace, 2> traces{};
    std::int32_t activeTrace = -1;
    std::atomic<std::uint32_t> traceCounter{0};  // lowest bit: the record the next trace fills
};

// The host position feed of one block (plug-in formats): runs the sample rules
// on the play head's answer. Without an answer nothing changes. Returns true when
// the answer carried a time in samples (the transport position was published).
bool feedHostPosition(HostPositionFeed& feed, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      double sampleRate, std::int32_t numSamples, std::int64_t nowMicros) noexcept;

// The standalone application's transport: the file feed's position and state.
void feedFilePosition(HostPositionFeed& feed, bool playing, std::int64_t position, std::int64_t nowMicros) noexcept;

// The start window in samples and half a second of samples for the rules below.
double startWindowSamples(const StartWindowInput& in) noexcept;

// Start tracking, the jump tracker and the start trace for one block.
void trackTransportStart(HostPositionFeed& feed, const StartWindowInput& in, std::int32_t numSamples,
                         std::int64_t nowMicros) noexcept;

// Reader side: copies the latest closed trace when the trace counter moved past
// `seenCounter` (which it then updates). False when nothing new was closed.
bool takeClosedTrace(const HostPositionFeed& feed, std::uint32_t& seenCounter, StartTraceCopy& out) noexcept;

}  // namespace kv6::render
