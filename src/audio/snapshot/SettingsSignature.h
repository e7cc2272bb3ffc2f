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
    // The snapshot's change count when the signature was last built.
    std::uint64_t changesSeen = 0;
    std::uint8_t changesSeenValid = 0;
    std::uint64_t unbuilt = 0;  // skips that did not build the signature
    // The snapshot's count of notes that named their row, as last seen.
    std::uint64_t rowNotesSeen = 0;
    std::uint64_t rowSnapshots = 0;  // snapshots that reread only the noted rows
    // Blocks whose notes did not all name a row: every input was compared.
    std::uint64_t fullChecks = 0;
};

using SnapshotExchange = rt::ThreeSlotExchange<SnapshotWorking>;

// The snapshot step of a block. Does nothing unless the snapshot is ready;
// returns true when a snapshot was taken and published.
bool snapshotIfChanged(SettingsSignature& sig, ParamSnapshot& snap, SnapshotExchange& exchange) noexcept;

// The block's snapshot step: snapshotIfChanged, except that while the
// snapshot's change count stands and the stack entries' words are those last
// copied, nothing can differ and the signature is not built. Same result as
// snapshotIfChanged as long as every writer notes its changes. When every
// note since the last block named its row, only those rows are compared and
// only the parts that read them rebuilt. Audio thread
// (or a preparation that holds the audio thread off), wait-free.
bool snapshotIfNoted(SettingsSignature& sig, ParamSnapshot& snap, SnapshotExchange& exchange) noexcept;

}  // namespace kv6::render
