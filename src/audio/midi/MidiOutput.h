#pragma once
// The hits the lanes made in a block, as MIDI: a note-on per hit (and the
// hi-hat openness controller), the note-off after the note length, hits whose
// note-on falls after the block kept for later, and everything flushed at a
// transport stop or jump. The messages go into the block's MIDI buffer and, in
// the standalone application, into the virtual MIDI output's queue.
#include "audio/midi/MidiNoteMap.h"
#include "runtime/AudioEventQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6 {
class VirtualMidiOutputPort;
}

namespace kv6::render {

inline constexpr int kMaxBlockHits = 128;
inline constexpr int kMaxPendingNoteOffs = 128;
inline constexpr int kMaxScheduledHits = 128;
inline constexpr int kMaxMidiEvents = 384;
inline constexpr int kMaxOrderedHits = 256;

// Audio event: virtual MIDI messages lost to a busy sender [this block, so far].
inline constexpr std::uint16_t kVirtualMidiLostEvent = 0x0861;

struct HitRecord {
    std::uint8_t lane = 0;
    std::uint8_t articulation = 255;  // 255 none
    std::uint8_t layer = 0;
    std::uint8_t exclusion = 0;       // set: stays out of the articulation status
    std::int32_t offset = 0;          // from the block start
    float velocity = 0.0f;            // 0..1
    float articulationValue = -1.0f;  // hi-hat openness or tom value; negative none
    std::int32_t length = 0;          // samples; 0 or less: the default
    std::int32_t delay = 0;           // output delay in samples
};

struct PendingNoteOff {
    std::int64_t time = 0;
    std::uint8_t status = 0;
    std::uint8_t note = 0;
};

struct ScheduledHit {
    std::int64_t time = 0;
    HitRecord hit{};
};

struct MidiOutEvent {
    std::int32_t offset = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

struct MidiOutputState {
    std::uint8_t flush = 0;
    std::uint8_t transitionMute = 0;
    std::array<PendingNoteOff, kMaxPendingNoteOffs> pendingOffs{};
    std::int32_t pendingCount = 0;
    std::array<ScheduledHit, kMaxScheduledHits> scheduled{};
    std::int32_t scheduledCount = 0;
    std::int64_t blockStart = 0;
    std::array<MidiOutEvent, kMaxMidiEvents> events{};
    std::int32_t eventCount = 0;
    std::int64_t defaultNoteLength = 882;
    std::array<std::int32_t, 16> lastController{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::atomic<std::uint32_t> auditionRequest{0};
    std::atomic<std::int64_t> auditionTimeNs{0};  // steady clock
    // The last hi-hat and tom hit as the MIDI page shows it: the block writes, the
    // editor reads; the value is stored before the word (release), read after it.
    std::array<std::atomic<std::uint32_t>, 2> articulationStatus{};  // hi-hat, toms
    std::array<std::atomic<float>, 2> lastArticulationValue{-1.0f, -1.0f};
    std::atomic<std::uint64_t> overflow{0};
    std::atomic<std::uint64_t> eventsDropped{0};
    std::atomic<std::uint64_t> virtualLost{0};
    double outputRate = 44100.0;
};

struct MidiOutputBlock {
    HitRecord* hits = nullptr;  // room for kMaxBlockHits + 1 (the audition)
    std::int32_t* hitCount = nullptr;
    std::int32_t frames = 0;
    double rate = 44100.0;
    bool realtime = true;
    bool offlineHint = false;
    bool transitionMutes = false;  // the full-kit transition mutes the output this block
    bool repositioned = false;     // the stage driver's last transport kind was 1
    bool flushRequested = false;   // a transport stop or a request
    std::array<float, 6> velocityOffset{};
    std::int64_t lastRealtimeBlockNs = 0;  // 0: not known
    std::int64_t nowNs = 0;
    juce::MidiBuffer* buffer = nullptr;  // with room for kMaxMidiEvents 3-byte events
    VirtualMidiOutputPort* virtualPort = nullptr;  // the shared virtual output; null: none
    rt::AudioEventQueue<256>* audioEvents = nullptr;
};

// The full-kit mute test of a block: the full-kit path with a model that has
// not failed and is not live, and its transition in state 1 or 2, or in state
// 0 with a gain target of 0. Audio thread, wait-free.
bool fullKitMutesOutput(bool fullKitMode, bool modelFailed, bool modelLive, int transitionState, float gainTo) noexcept;

// prepareToPlay's part: block start 0, lists emptied, flush cleared, the
// default note length 20 ms, no controller value sent, the output rate.
// Message thread, wait-free.
void prepareMidiOutput(MidiOutputState& state, double rate) noexcept;

// The editor's audition word for a hit of a lane. Any thread, wait-free.
std::uint32_t auditionWord(int lane, int articulation, float velocity) noexcept;

// One block of MIDI output. Audio thread, wait-free (the virtual port by
// try-lock only).
void writeMidiOutput(MidiOutputState& state, MidiNoteMapExchange& noteMap, const MidiOutputBlock& block) noexcept;

}  // namespace kv6::render
