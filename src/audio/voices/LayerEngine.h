#pragma once
// The sample-voice side of one kit layer of a lane: 256 voice slots, their stream handles,
// the chokes the lane chain posts, and the fade-out tail that hides an instrument change.
// sampleVoices plays one block of the layer.
#include "audio/render/RenderWorkerContext.h"
#include "audio/voices/SampleVoice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::render {

inline constexpr std::int32_t kVoiceSlots = 256;
inline constexpr std::int32_t kMaxChokes = 64;
inline constexpr std::int32_t kWindowMarginBefore = 66;
inline constexpr std::int32_t kWindowMarginAfter = 69;

// One sample of the layer's instrument as the voices read it: lengths in output-rate frames
// and the resident head's channels (a mono head serves both sides).
struct VoiceSampleData {
    std::int64_t outputLength = 0;
    std::int64_t headLength = 0;
    std::uint16_t channels = 0;
    const float* head[2] = {nullptr, nullptr};
};

// What the voices read of a layer's instrument (the kit loading fills it).
struct VoiceInstrument {
    std::int32_t sampleCount = 0;
    std::vector<VoiceSampleData> samples;  // sample s at index s - 1; may be shorter than sampleCount
    const TailSource* tailSource = nullptr;
};

struct ChokeEntry {
    std::int32_t offset = 0;
    std::int32_t voiceLayer = -1;
    std::int32_t fade = 0;
};

struct StreamHandle {
    std::int32_t entry = -1;
    std::uint32_t generation = 0;
};

struct LayerEngine {
    float sampleRate = 44100.0f;
    const VoiceInstrument* instrument = nullptr;
    const VoiceInstrument* rememberedInstrument = nullptr;
    std::int64_t layerGeneration = 0;

    std::array<SampleVoice, kVoiceSlots> voices{};
    std::int32_t voiceSlotCount = 0;
    std::array<std::int8_t, kVoiceSlots> voiceLayerBySlot{};
    std::array<std::uint8_t, kVoiceSlots> groupedThisBlock{};
    std::array<std::int32_t, kVoiceSlots> groupBySlot{};
    RenderWorkerContext* streamPool = nullptr;
    std::array<StreamHandle, kVoiceSlots> streamHandleBySlot{};

    std::array<ChokeEntry, kMaxChokes> chokes{};
    std::int32_t chokeCount = 0;

    float lastOutput[2] = {0.0f, 0.0f};
    float tailFrom[2] = {0.0f, 0.0f};
    std::int32_t tailLength = 0;
    std::int32_t tailLeft = 0;

    std::int64_t lastBlockEnd = 0;
    std::vector<float> windowLeft;
    std::vector<float> windowRight;

    std::uint64_t chokedVoices = 0;
    std::uint64_t underruns = 0;
    std::uint64_t hitsTriggered = 0;

    LayerEngine();

    // Sizes the window buffers for blocks of up to maxBlock frames plus the stretch margin.
    // Message thread; allocates.
    void prepareWindows(std::int32_t maxBlock, std::int32_t stretchMargin = 0);

    // Installs a new instrument and counts the change. Message thread, under the callback lock.
    void setInstrument(const VoiceInstrument* next) noexcept;
};

// The window of source frames voice k may read over n output frames from its position (the
// margins and the cap of the source-window rules): [start, end). Audio thread, wait-free.
struct VoiceWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
VoiceWindow voiceWindow(const SampleVoice& v, std::int64_t outputLength, std::int32_t n) noexcept;

// Renders voice slot k over n output frames into out (already offset to the segment): builds
// its source window from the resident head, or from head and stream entry, counts an
// underrun and starts a 20 ms fade when the tail is short, and releases consumed tail frames.
// Audio thread, wait-free in asynchronous mode; in synchronous mode it streams inline.
void renderVoiceSegment(LayerEngine& engine, std::int32_t k, std::int32_t n, float* outLeft, float* outRight) noexcept;

// Releases every playing voice of a voice layer above L over F frames (a choke). Audio
// thread, wait-free.
void applyChoke(LayerEngine& engine, const ChokeEntry& choke) noexcept;

}  // namespace kv6::render
