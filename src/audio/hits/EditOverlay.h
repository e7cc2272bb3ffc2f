#pragma once
// The user's hit edits as the render engine sees them: per lane a list of edits
// sorted by key position and a sorted list of removed positions. The overlay is
// plain data; its producer (the main render) or a test fills it and keeps it
// unchanged while a block reads it.
#include <array>
#include <cstdint>
#include <vector>

namespace kv6::render {

enum class EditType : std::uint8_t {
    Move = 2,       // value: delta in overlay samples
    Level = 3,      // level
    Choice = 4,     // value: 1-based sample index; position: articulation position
    Variation = 5,  // value
};

struct EditItem {
    std::int64_t key = 0;          // sort key (overlay timeline)
    std::int64_t hitPosition = 0;  // the hit it edits (overlay timeline)
    std::int64_t value = 0;
    float level = 0.0f;
    std::uint32_t sequence = 0;  // the newest edit of a type wins
    std::uint8_t type = 0;
    std::uint8_t position = 255;
    std::uint8_t onsetMatch = 0;  // may match by the hit's onset
    std::uint8_t proximity = 0;   // may match within the tolerance
};

struct LaneEdits {
    std::vector<EditItem> edits;        // sorted by key
    std::vector<std::int64_t> removed;  // sorted
};

inline constexpr std::int32_t kEditLanes = 6;

struct EditOverlay {
    std::array<LaneEdits, kEditLanes> lanes{};
    // Positions are scaled by rateA / rateB into the overlay's timeline; equal
    // rates, or either of them 0, mean no scaling.
    std::int64_t rateA = 0;
    std::int64_t rateB = 0;
    std::int64_t tolerance = 0;       // c: removed positions and proximity matches
    std::int64_t hitTolerance = 0;    // E: how far before the hit the scan starts
    std::int64_t onsetTolerance = 0;  // V: onset matches
};

struct EditLookup {
    std::uint8_t handled = 0;
    std::uint8_t removed = 0;
    float velocity = -1.0f;
    std::uint8_t hasChoice = 0;
    std::int32_t choice = 0;
    std::uint8_t position = 255;
    std::int32_t variation = -1;
    std::uint8_t moved = 0;
    std::int64_t newPosition = 0;  // overlay timeline
};

// A host position in the overlay's timeline (negative stays as it is).
// Any thread, wait-free.
std::int64_t toOverlayTime(const EditOverlay& overlay, std::int64_t position) noexcept;

// An overlay position back in the host timeline. Any thread, wait-free.
std::int64_t fromOverlayTime(const EditOverlay& overlay, std::int64_t position) noexcept;

// The edits of lane `lane` for the hit at hostPosition (onset: onsetHostPosition,
// negative when unknown). Finds nothing without an overlay, for a negative
// position, a lane outside 0..5 or a lane without edits. Audio thread, wait-free.
void lookupEdits(EditLookup& result, const EditOverlay* overlay, std::int32_t lane, std::int64_t hostPosition,
                 std::int64_t onsetHostPosition) noexcept;

// How far a moved hit moves in the host timeline (0 when not moved).
// Any thread, wait-free.
std::int64_t editMove(const EditOverlay* overlay, const EditLookup& lookup, std::int64_t hostPosition) noexcept;

}  // namespace kv6::render
