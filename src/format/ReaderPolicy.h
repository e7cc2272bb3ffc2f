#pragma once
// Limits and options of one kit open. Every caller starts from these defaults.
#include <array>
#include <cstdint>
#include <optional>

namespace kv6::fmt {

struct Zem6ReaderPolicy {
    std::uint64_t max_dir_entries = 1'000'000;
    std::uint64_t max_dir_bytes = 67'108'864;
    std::int32_t allow_modified = 0;
    // Root key for publisher certificates; none means the built-in root key.
    // Held by value so a copied policy never points at a dead buffer.
    std::optional<std::array<std::uint8_t, 32>> root_public_key;
    std::uint64_t max_metadata_bytes = 268'435'456;
    std::uint64_t max_signature_bytes = 67'108'864;
    std::uint64_t max_recovery_bytes = 268'435'456;
    std::uint64_t max_chunk_read_bytes = 537'919'488;
};

}  // namespace kv6::fmt
