#pragma once
// The synth pre-trigger events of a layer engine's block: hits the engine
// knows before they sound, sent to the lane's synth `lead` samples ahead of
// them when the lane plays early (a negative timing offset).
#include <cstdint>

namespace kv6::render {

struct HitProduction;
struct HitQueue;

inline constexpr std::int32_t kPretriggerEvents = 64;
// Hits an engine can hold before they sound: its pending queue, scheduled
// queue and detector B's early hits, with room to spare.
inline constexpr std::int32_t kPretriggerHeld = 128;

// A hit as the synth trigger filter knows it: its source kind and identity.
struct PretriggerKey {
    std::uint8_t kind = 0;
    std::int64_t identity = 0;
};

struct PretriggerEvent {
    std::int32_t offset = 0;  // in the block: the hit's sound start - lead, never negative
    float velocity = 0.0f;    // the hit's clamped level
    std::int64_t position = -1;        // the hit's position on the engine timeline
    std::int64_t secondPosition = -1;  // its host position when known
    std::int64_t key = 0;              // the hit's identity: host position, else position
    std::int64_t reference = -1;       // its onset on the host timeline (-1 unknown)
    std::uint8_t flags = 0;            // the hit's source kind
};

struct PretriggerEventView {
    const PretriggerEvent* events = nullptr;
    std::int32_t count = 0;
};

// The block's pre-trigger events of an engine, in offset order; empty while
// the lane does not play early. Audio thread, wait-free.
PretriggerEventView pretriggerEvents(const HitProduction& production) noexcept;

// Makes the block's events from the hits the engine has produced or still
// holds (its output list, its pending queue `queue`, its scheduled queue and
// detector B's early hits) for a block of `frames` starting at the
// production's block start, with the production's lead. A hit gets one
// event: in the block its sound minus the lead falls in, or at offset 0 when
// the hit comes too late for that. Only hits the synth trigger filter knows
// when they arrive (detected hits and scored windows) get one. Events past 64
// are counted and lost. Audio thread, wait-free.
void collectPretriggerEvents(HitProduction& production, const HitQueue& queue, std::int32_t frames) noexcept;

}  // namespace kv6::render
