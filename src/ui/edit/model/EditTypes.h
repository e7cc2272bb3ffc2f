#pragma once
// The small records every part of the hit editor passes around: a hit's key, one
// cached hit of a lane as the user sees it, the address of a layer, a stack value.
// Plain values; any thread.
#include <cstdint>

namespace kv6::ui::edit {

inline constexpr int kEditLanes = 6;
inline constexpr int kStackSlotCount = 64;
// A length or sample position with no end (an open hit map, an unset dirty mark).
inline constexpr std::int64_t kInt64Max = INT64_MAX;

// A hit's identity throughout the hit editor: its lane (0..5) and its frame, the
// hit's time in session samples.
struct HitKey {
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    bool operator==(const HitKey&) const = default;
};

// One cached hit of a lane: detected hits minus the hidden ones, with the lane's
// edits applied.
struct LaneHit {
    HitKey key;
    std::int64_t start = 0;  // audible start: frame + lead-in (+ a move offset)
    float velocity = 0.0f;
    bool removed = false;
    bool added = false;
    std::int32_t choice = 0;  // the note length of add and note-length edits, 0 when none
    float level = -1.0f;      // a detected hit's level, an added hit's measure; -1 unset
    std::uint8_t sampleOverride = 255;  // the tier of add and drum edits; 255 none
    std::int64_t leadIn = 0;  // 0 or negative
    bool operator==(const LaneHit&) const = default;
};

// A detection drawn beside the hits: where its sample starts, its strength and its
// lead-in (detection time = time - offset, offset <= 0).
struct OverlayHit {
    std::int64_t time = 0;
    float value = 0.0f;
    std::int64_t offset = 0;
    bool operator==(const OverlayHit&) const = default;
};

// A layer of a lane: slot below 0 is the lane's main kit, 0..63 a stacked slot. Edits
// carry the layer's key besides (the key of its stack slot; 0 for none).
struct LayerRef {
    std::int32_t lane = 0;
    std::int32_t slot = -1;
    bool operator==(const LayerRef&) const = default;
};

// A stacked slot's setting travels as two 64-bit words, each read as a pair of int32
// (low word first).
struct StackWord {
    std::int32_t low = 0;
    std::int32_t high = 0;
    bool operator==(const StackWord&) const = default;
};

struct StackValue {
    StackWord value;
    StackWord extra;
    bool operator==(const StackValue&) const = default;
};

// A 64-bit word as its two halves, and back. Any thread, wait-free.
constexpr StackWord stackWord(std::int64_t word) noexcept
{
    const auto bits = static_cast<std::uint64_t>(word);
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xffffffffu)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32))};
}
constexpr std::int64_t packStackWord(std::int32_t low, std::int32_t high) noexcept
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
                                     static_cast<std::uint32_t>(low));
}

}  // namespace kv6::ui::edit
