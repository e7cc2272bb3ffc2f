#pragma once
// Plain packed PCM (interleaved little-endian 16-bit, 24-bit or 32-bit float)
// to floats: the one conversion every kit reader uses, so a sample sounds the
// same whichever path delivered it.
#include <cstddef>
#include <cstdint>

namespace kv6::fmt {

// Writes n floats, keeping the interleaved order: 16-bit samples divided by
// 32767, 24-bit samples scaled by 2^-23, 32-bit floats copied. A sample whose
// bytes lie beyond byteCount gives 0, and so does every sample for any other
// bits value. Never fails.
void packedPcmToFloat(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t bits, std::size_t n,
                      float* out) noexcept;

// The same conversion, written de-interleaved: frame k, channel c of the packed
// bytes goes to out[c][k] for c below min(channels, outCount); the other
// channels are skipped. Exactly the values packedPcmToFloat gives. The bytes
// must hold frames x channels whole samples.
void packedPcmToChannels(const std::uint8_t* bytes, std::uint32_t bits, std::uint32_t channels, std::size_t frames,
                         float* const* out, std::uint32_t outCount) noexcept;

// Two planes of 24-bit values (as a FLAC decoder gives them) to interleaved
// little-endian three-byte samples: out holds frames x 6 bytes.
void interleaveStereo24(const std::int32_t* left, const std::int32_t* right, std::size_t frames,
                        std::uint8_t* out) noexcept;

}  // namespace kv6::fmt
