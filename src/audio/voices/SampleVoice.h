#pragma once
// One sample voice: plays one kit sample for one hit, plainly through the windowed-sinc read
// (pitch and duration together) or, after a plain lead-in, through a stretch engine that
// sets pitch and duration independently. renderVoiceBlock adds a voice into a stereo block
// and advances all of its per-frame state.
#include "audio/voices/InterpolatedRead.h"
#include "audio/voices/stretch/StretchEngine.h"

#include <cstdint>
#include <memory>

namespace kv6::render {

// A stretch engine lent to one stretch-mode voice at a time, with the job fields of the
// grouped pass.
struct VoiceStretcher {
    std::uint8_t seekedThisBlock = 0;
    std::int32_t seekInputFrames = 0;
    std::int32_t blockInputFrames = 0;
    std::int32_t engineOutputFrames = 0;
    std::int32_t handOverReads = 0;
    std::int32_t handOverLeftAtStart = 0;
    std::int32_t endIndex = -1;
    std::unique_ptr<dsp::StretchEngine> engine;
    double pitchFactor = 1.0;
    double seekRate = 1.0;

    // Zeroes the job fields before a grouped preparation fills them. Audio thread, wait-free.
    void resetJob() noexcept;
};

struct SampleVoice {
    std::int32_t sample = 0;  // 1-based
    std::int64_t startedAt = 0;
    std::int64_t lengthLimit = 0;
    std::int64_t sampleFrames = 0;
    float gainA = 1.0f;
    double initialStep = 1.0;
    double startPosition = 0.0;
    std::int32_t attackLength = 0;
    std::int32_t holdLength = 0;
    std::int32_t decayLength = 0;
    double stretchRate = 1.0;
    std::int32_t leadInLength = 0;
    std::int32_t crossfadeLength = 0;
    std::uint8_t readQuality = 0;
    std::int32_t fadeInLength = 0;
    std::int32_t slot = 0;
    float mixGain = 1.0f;
    ReadCursor cursor{};
    std::int64_t framesRendered = 0;
    float releaseLevel = 1.0f;
    float releaseStep = 0.0f;
    std::uint8_t active = 0;
    float gainATarget = 1.0f;
    float gainAIncrement = 0.0f;
    std::int32_t gainASteps = 0;
    float gainB = 1.0f;
    float gainBTarget = 1.0f;
    float gainBIncrement = 0.0f;
    std::int32_t gainBSteps = 0;
    std::int32_t fadeInLeft = 0;
    std::uint8_t envelopeOn = 0;
    std::int64_t attackEnd = 0;
    std::int64_t holdEnd = 0;
    std::int64_t envelopeEnd = 0;
    float attackSlope = 0.0f;
    float decaySlope = 0.0f;
    VoiceStretcher* stretcher = nullptr;
    double engineReadPosition = 0.0;
    double engineCarry = 0.0;
    std::int32_t crossfadeLeft = 1;
    std::int32_t leadInLeft = 0;
    std::uint8_t stretchMode = 0;
    std::uint8_t enginePrimed = 0;
};

// The envelope factor of the voice's next frame (1 with the envelope off or in
// its hold). Any thread, wait-free.
float voiceEnvelope(const SampleVoice& v) noexcept;

// The gain of the voice's next frame from its state before the frame's updates; consumes one
// frame of fade-in. Audio thread, wait-free.
float voiceFrameGain(SampleVoice& v) noexcept;

// Advances the voice's state after one mixed frame. plainRead: the frame was a plain read
// (position advanced and, unless it was an engine hand-over, the sample end tested by the
// caller). Audio thread, wait-free.
void advanceVoiceFrame(SampleVoice& v, bool plainRead, bool leadIn) noexcept;

// The stretch engine's seek length for a voice's first engine block, 0 when not ready.
// Audio thread, wait-free.
std::int32_t stretchSeekLength(const SampleVoice& v) noexcept;

// Adds the voice into out[0 .. frames) of both channels. The channels are a window of the
// sample: element k holds source frame windowStart + k. Returns the voice's absolute position
// after the block. Null channels with length 0 advance the voice and add silence.
// Audio thread, wait-free.
double renderVoiceBlock(SampleVoice& v, const float* left, std::int64_t leftLength, const float* right,
                        std::int64_t rightLength, std::int64_t windowStart, std::int64_t sampleEnd, float* outLeft,
                        float* outRight, std::int32_t frames) noexcept;

// The stretch-mode work before the engine for a voice rendered in a grouped pass: seek and
// block input into stagedInput, lead-in and hand-over reads into plainReads, no gain.
// Does nothing unless the voice is in stretch mode. Audio thread, wait-free.
void prepareGroupedVoiceBlock(SampleVoice& v, const float* left, std::int64_t leftLength, const float* right,
                              std::int64_t rightLength, std::int64_t windowStart, std::int64_t sampleEnd,
                              std::int32_t frames) noexcept;

}  // namespace kv6::render
