#pragma once
// Decides per block whether the parameter snapshot must run: a signature of
// everything the snapshot reads is compared with the last one, word by word as
// raw bits, and the snapshot runs only when something changed. A snapshot is
// handed to the stage driver through a three-slot exchange.
#include "audio/snapshot/ParamSnapshot.h"

#include <array>
#include <cstdint>

namespace kv6::render {

// 1254 + 2 + 6 x (5 + 13 + 18 + 64 x 54 + 14): every layer slot enabled.
inline constexpr int kSignatureWords = 22292;

struct SettingsSignature {
    std::array<std::uint32_t, kSignatureWords> words{};
    std::uint64_t wordCount = 0;
    std::uint8_t complete = 0;
    std::uint64_t snapshots = 0;
    std::uint64_t skips = 0;
};

using SnapshotExchange = rt::ThreeSlotExchange<SnapshotWorking>;

// The snapshot step of a block. Does nothing unless the snapshot is ready;
// returns true when a snapshot was taken and published.
bool snapshotIfChanged(SettingsSignature& sig, ParamSnapshot& snap, SnapshotExchange& exchange) noexcept;

}  // namespace kv6::render
