#pragma once
// The hit classifier's trained tables as the program ships them: the file
// data/models/hit-classifier.bin (made by tools/models), assembled into the
// library. "KV6HITC\0", u32 version 1, u32 value count 170,176, the SHA-256 of
// the training manifest and of the trainer's sources, the values as
// little-endian floats in the order of HitClassifierTables, CRC-32C of all
// bytes before it.
#include "analysis/map/queue/HitClassifier.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::map {

namespace hitc {
inline constexpr std::uint32_t kTableVersion = 1;
inline constexpr std::size_t kTableValues = 170176;
inline constexpr std::size_t kTableHeader = 8 + 4 + 4 + 32 + 32;
}  // namespace hitc

struct HitClassifierModel {
    bool loaded = false;
    // Why the tables were refused ("not installed" for none); empty when loaded.
    std::string problem;
    std::vector<float> values;
    std::array<std::uint8_t, 32> manifestSha256{};
    std::array<std::uint8_t, 32> sourcesSha256{};

    // Pointers into values (null tables when not loaded); valid while the model lives unchanged.
    HitClassifierTables tables() const noexcept;
    const float* prototypes() const noexcept;
};

// Parses a table file; a refused one comes back not loaded with its reason.
// Any thread; allocates.
HitClassifierModel parseHitClassifierModel(const std::uint8_t* bytes, std::size_t size);

// The tables built into the program, parsed on first use (a refusal is logged
// once). Any thread; the first call allocates and takes a static's lock.
const HitClassifierModel& installedHitClassifierModel();
// Its tables, or null when they are not installed (nothing is then classified).
const HitClassifierTables* installedHitClassifierTables();
// Its 7 x 96 class prototypes, or null when not installed.
const float* installedHitClassifierPrototypes();

}  // namespace kv6::map
