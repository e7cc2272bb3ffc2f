#pragma once
// The records preparation brings to a new rate and block size, and the sizes
// and values it derives from the rate r and the host's maximum block B. Every
// buffer the audio thread uses is sized here, so blocks never allocate.
#include "audio/snapshot/LaneSettings.h"
#include "runtime/ThreeSlotExchange.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kv6::prepare {

// max(16, B): the block every buffer is sized for.
inline constexpr std::int32_t preparedBlock(std::int32_t block) noexcept { return block < 16 ? 16 : block; }

// r rounded to the nearest integer, 44,100 when r is not above 0.
std::int32_t wholeRate(double rate) noexcept;

// A stereo buffer of n samples per channel; kept when it already has exactly
// that shape, otherwise allocated anew (cleared).
void sizeStereo(juce::AudioBuffer<float>& buffer, int samples);

// While the standalone export holds the audio device, preparation and release
// are only recorded; the export replays the last request when it completes.
struct ExportDeviceHold {
    enum Request : std::uint8_t { None = 0, Prepare = 1, Release = 2 };
    std::mutex mutex;
    bool held = false;
    std::uint8_t pendingRequest = None;
    double pendingRate = 0.0;
    std::int32_t pendingBlock = 0;
    std::int32_t deferredPrepares = 0;
    std::int32_t deferredReleases = 0;

    // Under the mutex: when held, records the request and returns true (the
    // caller logs event 0x0A0A after the unlock); else false.
    bool deferPrepare(double rate, std::int32_t block);
    bool deferRelease();
};

// The MIDI output scheduler's preparation: its rate (44,100 when r is not
// above 0), a default note length of 20 ms, an empty note-off queue and every
// note's state unset.
struct MidiOutScheduler {
    double rate = 44100.0;
    std::int32_t defaultNoteLength = 882;
    std::int32_t reserved = 0;
    std::int32_t pendingNoteOffs = 0;
    std::int32_t secondEventCount = 0;
    std::array<std::int8_t, 64> noteState{};
    std::uint8_t cleared = 0;
    double blockTimeRate = 44100.0;

    void prepare(double sampleRate);
};

// The hi-hat and tom articulation record the render reads through the
// articulation exchange.
struct ArticulationSettings {
    struct NoteChannel {
        std::uint8_t note = 0;
        std::uint8_t channel = 10;
        bool operator==(const NoteChannel&) const = default;
    };
    std::uint8_t changeCode = 0;
    std::uint8_t version = 1;
    std::uint8_t kind = 4;
    std::uint8_t reserved = 0;
    std::array<NoteChannel, 6> laneNotes{{{36, 10}, {38, 10}, {42, 10}, {45, 10}, {51, 10}, {49, 10}}};
    std::uint8_t tomAuto = 1;
    std::uint8_t hatAuto = 1;
    std::array<std::uint8_t, 4> tomNotes{41, 45, 47, 50};
    std::array<std::uint8_t, 3> hatNotes{42, 44, 46};
    std::uint8_t hatCc = 0;
    std::array<float, 3> tomSplits{115.0f, 155.0f, 210.0f};
    std::array<float, 2> hatSplits{0.465f, 0.798f};

    bool operator==(const ArticulationSettings&) const = default;

    // The factory values every preparation publishes first.
    static ArticulationSettings factory() { return ArticulationSettings{}; }
};

// Six lane settings records and their tail: one published set of the lane
// settings exchange.
struct LaneSettingsTail {
    std::array<std::int32_t, 5> lengths{6000, 6000, 6000, 6000, 6000};
    float step = 0.0078125f;
    std::int32_t count = 1;
};
struct LaneSettingsSet {
    std::array<render::LaneSettingsRecord, 6> lanes{};
    LaneSettingsTail tail{};
};

// The model worker's share of the processor: the buffers the block render
// exchanges with it and feeds it through, its delay lines, the kit timing
// windows and the kit feed state.
struct KitTimingWindows {
    std::int32_t fiveMs = 221;
    std::int32_t modelFrames = 35840;
    std::int32_t tenMs = 441;
    std::int32_t eightyMs = 3528;
    std::int32_t twentyFiveMs = 1103;
    double rate = 44100.0;
    std::int32_t fifthSecond = 8820;

    // The windows at rate r (r below 1 counts as 1).
    static KitTimingWindows at(double rate) noexcept;
};

struct KitFeedState {
    enum State : std::uint8_t { Idle = 0, Restarted = 2 };
    std::uint8_t state = Idle;
    std::int64_t counterA = 0;
    std::int64_t counterB = 0;
    std::uint8_t ready = 1;
    float gain = 1.0f;
    std::array<float, 2> gainPair{1.0f, 1.0f};
    std::uint8_t holdFlag = 0;
    std::uint32_t restarts = 0;
    std::array<std::uint8_t, 3> switches{1, 0, 1};
    std::vector<std::uint8_t> byteBlock;

    void resetIdle() noexcept;
    void restart() noexcept;

private:
    void clearCounters(State next) noexcept;
};

struct WorkerBuffers {
    static constexpr int kExchange = 9;
    static constexpr int kFeed = 13;

    juce::AudioBuffer<float> input;
    std::array<juce::AudioBuffer<float>, kExchange> exchange;
    std::array<juce::AudioBuffer<float>, kFeed> feed;
    std::array<std::vector<float>, 2> modelDelay;
    std::int32_t modelDelayWrite = 0;
    std::int64_t modelDelayPosition = -1;
    std::vector<float> gains;
};

// The ARA render buffers and tables, sized when the instance is bound to ARA.
struct AraBuffers {
    juce::AudioBuffer<float> render;
    std::vector<std::uint8_t> events;
    juce::AudioBuffer<float> scratch;
    std::vector<std::uint8_t> byteBlock;
    std::array<std::int64_t, 2> readPositions{-1, -1};
    std::array<std::uint8_t, 2> readFlags{};
    std::vector<std::int32_t> indexTable;
    std::array<std::vector<float>, 2> samples;
    std::vector<std::int64_t> positions;
    std::array<std::vector<float>, 2> levels;
    std::int64_t levelCounter = 0;
    std::array<std::int64_t, 4> windowMarks{-1, -1, -1, -1};

    void prepare(double rate, std::int32_t block);
};

// Grows a byte block to 6152 bytes when it holds fewer than 4096.
void ensureByteBlock(std::vector<std::uint8_t>& block);

// The detectors' look-ahead request: trunc(v x m / 44100) in integer
// arithmetic, m = 88 in the short mode (engine mode byte 1), else 3528.
std::int64_t lookAheadRequest(std::int64_t value, bool shortMode) noexcept;

}  // namespace kv6::prepare
