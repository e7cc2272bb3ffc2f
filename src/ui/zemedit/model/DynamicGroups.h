#pragma once
// The hit-strength measure of a sample and the dynamic-group ordering that reads it:
// a pure function from a flat sample list and the kit's boundaries to one proposed
// group per sample. It reads no model and changes nothing. Any thread.
#include <array>
#include <cstdint>
#include <compare>
#include <limits>
#include <optional>
#include <vector>

namespace kv6::ui::zemedit::logic {

// The attack-strength measure of one sample (extra entry 1002 when stored).
struct HitStrength {
    std::int32_t kind = 1;
    bool measured = false;  // the measure ran to a result, which may still be invalid
    bool valid = false;     // strengthDb is a finite number
    bool failed = false;    // the measure was cancelled
    double strengthDb = -std::numeric_limits<double>::infinity();
    std::uint64_t onsetFrame = 0;
    double peak10Db = -std::numeric_limits<double>::infinity();
    double peak25Db = -std::numeric_limits<double>::infinity();
    double peak50Db = -std::numeric_limits<double>::infinity();

    bool operator==(const HitStrength&) const = default;
};

// The identity of a measurement: a sample's audio version, bounds and geometry; ordered
// field by field, an absent hash first.
struct HitStrengthKey {
    std::uint64_t uid = 0;
    std::int32_t editedAudioIndex = -1;
    std::uint64_t trimStart = 0, trimEnd = 0, frameCount = 0;
    std::int32_t sampleRate = 0, channelCount = 0;
    std::optional<std::array<std::uint8_t, 16>> contentHash;
    auto operator<=>(const HitStrengthKey&) const = default;
};

// Measured: kind 1, ran, not cancelled. Any thread.
bool isMeasured(const HitStrength& s);
// Usable for sorting: measured, valid and finite. Any thread.
bool isUsable(const HitStrength& s);

// One sample as the ordering reads it, in the kit's row order.
struct GroupingSample {
    std::uint64_t uid = 0;          // 0 is invalid
    std::uint32_t articulation = 0;
    std::int64_t group = 0;         // position of the sample's band in the band order
    HitStrength strength;
    bool sortLock = false;
    bool savedPlacement = false;
    std::uint32_t channel = 0;
    bool isRoom = false;
    std::array<std::uint64_t, 3> partners{};  // a direct sample's paired room samples
};

// The proposal for one sample, in input order.
struct GroupingResult {
    std::int64_t group = 0;
    double velocity = 0.0;
    bool decided = false;
    bool moved = false;
};

// One result per sample; empty for an empty list, a zero uid or a repeated uid.
// Boundaries that are empty, not strictly increasing or outside 1..126 leave every
// sample where it is. Any thread; allocates.
std::vector<GroupingResult> assignDynamicGroups(const std::vector<GroupingSample>& samples,
                                                const std::vector<std::int32_t>& boundaries);

}  // namespace kv6::ui::zemedit::logic
