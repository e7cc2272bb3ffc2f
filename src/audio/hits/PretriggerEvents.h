#pragma once
// The synth pre-trigger events of a layer engine's block: hits the engine
// expects before their audio has arrived, sent to the lane's synth ahead of
// them when the lane plays early.
#include <cstdint>

namespace kv6::render {

struct HitProduction;

struct PretriggerEvent {
    std::int32_t offset = 0;  // in the block
    float velocity = 0.0f;
    std::int64_t position = -1;        // first position
    std::int64_t secondPosition = -1;  // the host position when known
    std::int64_t key = 0;
    std::int64_t reference = -1;  // the value after the second position
    std::uint8_t flags = 0;
};

struct PretriggerEventView {
    const PretriggerEvent* events = nullptr;
    std::int32_t count = 0;
};

// The block's pre-trigger events of an engine; empty until hit production
// makes them. Audio thread, wait-free.
PretriggerEventView pretriggerEvents(const HitProduction& production) noexcept;

}  // namespace kv6::render
