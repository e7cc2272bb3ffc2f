/*
 * Gives the codecs one namespace for their byte types, a text-to-bytes view and the core
 * little-endian helpers.
 */
#pragma once
// Byte buffers and little-endian field access for the kit-file codecs.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Bytes.h"

namespace kv6::fmt {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Hash16 = std::array<std::uint8_t, 16>;

// Copies nothing: the view is valid only while the string's storage is.
inline ByteView asBytes(std::string_view s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

using core::readLe16;
using core::readLe32;
using core::readLe64;
using core::writeLe16;
using core::writeLe32;
using core::writeLe64;

}  // namespace kv6::fmt
