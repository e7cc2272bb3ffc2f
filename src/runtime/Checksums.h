#pragma once
// Checksums and digests named by the file formats: CRC-32C (kit chunks, state
// blocks, index files), CRC-32/IEEE (zip-style records), BLAKE2b-128/-256 (content
// hashes, signed messages) and SHA-256 (downloads, derived names).
#include <array>
#include <cstddef>
#include <cstdint>

namespace kv6::fmt {

// CRC-32C (Castagnoli, reflected 0x82F63B78, init 0xFFFFFFFF, final inversion).
// Length 0 gives 0.
std::uint32_t crc32c(const void* bytes, std::size_t length) noexcept;

// Continues a CRC-32C without the initial value and the final inversion: start
// with 0xFFFFFFFF, update piece by piece, invert at the end.
std::uint32_t crc32cUpdate(std::uint32_t running, const void* bytes, std::size_t length) noexcept;

// Which implementation crc32c uses. Auto asks the processor once per process.
enum class Crc32cPath { Auto, Hardware, Table };

// True when the processor has the SSE4.2 CRC-32C instruction (checked once).
bool crc32cHardwareAvailable() noexcept;

// Test and benchmark hook: forces one path for every later CRC call of the
// process. Hardware is refused (returns false) when the processor lacks it.
bool forceCrc32cPath(Crc32cPath path) noexcept;

// The two paths directly; both give identical results for every input.
std::uint32_t crc32cUpdateTable(std::uint32_t running, const void* bytes, std::size_t length) noexcept;
std::uint32_t crc32cUpdateHardware(std::uint32_t running, const void* bytes, std::size_t length) noexcept;

// CRC-32 as used by zip, PNG and gzip (reflected 0xEDB88320, init 0xFFFFFFFF,
// final inversion). "123456789" gives 0xCBF43926.
std::uint32_t crc32Ieee(const void* bytes, std::size_t length) noexcept;
std::uint32_t crc32IeeeUpdate(std::uint32_t running, const void* bytes, std::size_t length) noexcept;

// Unkeyed BLAKE2b (RFC 7693) with a 16-byte and a 32-byte digest. The digest
// size enters the parameter block, so the 16-byte digest is not a prefix of a longer one.
std::array<std::uint8_t, 16> blake2b128(const void* bytes, std::size_t length) noexcept;
std::array<std::uint8_t, 32> blake2b256(const void* bytes, std::size_t length) noexcept;

}  // namespace kv6::fmt

namespace kv6::core {

// Which compression sha256 uses. Auto asks the processor once per process.
enum class Sha256Path { Auto, Hardware, Software };

// True when the processor has the SHA extensions and SSE4.1 (checked once).
bool sha256HardwareAvailable() noexcept;

// Test and benchmark hook: forces one path for every later SHA-256 of the process.
// Hardware is refused (returns false) when the processor lacks it.
bool forceSha256Path(Sha256Path path) noexcept;

// The running state of one SHA-256 computation (FIPS 180-4). Allocates nothing.
// Any thread; one computation per thread at a time.
struct Sha256 {
    std::uint32_t state[8];
    std::uint64_t byteCount = 0;  // message bytes absorbed so far
    std::uint8_t block[64] {};
    std::uint32_t blockFill = 0;  // 0..63 between calls

    Sha256() noexcept;

    // The compression function on `blocks` consecutive 64-byte blocks (does not touch
    // the buffer), on the path chosen for the process.
    void compress(const std::uint8_t* data, std::size_t blocks = 1) noexcept;

    // Absorbs bytes: buffers them and compresses each full block.
    void update(const void* bytes, std::size_t length) noexcept;

    // Pads, compresses the final block(s) and returns the digest. The state is
    // spent afterwards; start a new one for another message.
    std::array<std::uint8_t, 32> finish() noexcept;
};

std::array<std::uint8_t, 32> sha256(const void* bytes, std::size_t length) noexcept;

}  // namespace kv6::core
