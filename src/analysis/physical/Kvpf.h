#pragma once
// The "KVPF" record: the stored form of a Cd6. A 16-byte head (magic, version 1,
// class, layer count, total size, zlib CRC-32 of the body), the 57 descriptor
// doubles, then quantised row blocks: a u32 row mask and, for each present row,
// one code per value with value = code × scale in 32-bit float. At most 61440
// bytes. Both directions throw std::runtime_error whose text is "E82xx".
// Everything here may run on any thread and takes no lock; the codec allocates
// the record and the layers, the supporting operations only grow their buffer.
#include "analysis/physical/Cd6.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::physical {

inline constexpr std::size_t kKvpfHeadBytes = 16;
inline constexpr std::size_t kKvpfMaxBytes = 61440;

// The grids: the nearest floats to 0.25, −35/127, 1/127 and −30/127.
inline constexpr float kQuarterDbScale = 0.25f;
inline constexpr float kBandLevelScale = -35.0f / 127.0f;
inline constexpr float kCorrelationScale = 1.0f / 127.0f;
inline constexpr float kEnvelopeScale = -30.0f / 127.0f;

// Code widths: −32767..32767 (missing −32768), −127..127 (missing −128), 0..254 (missing 255).
enum class CodeWidth : std::uint8_t { Signed16, Signed8, Unsigned8 };

// Parses one record into fp, replacing all its content; fp is unspecified after
// a throw. Any thread; allocates the layers.
void parseKvpf(Cd6& fp, const std::uint8_t* bytes, std::size_t size);

// The record of fp. Every stored value must already lie on its grid. Any thread; allocates.
std::vector<std::uint8_t> encodeKvpf(const Cd6& fp);

// Little-endian reads within one record; reading past its end throws "E8200".
class ByteReader {
public:
    ByteReader(const std::uint8_t* bytes, std::size_t size) noexcept : bytes_(bytes), size_(size) {}

    // width 1, 2, 4 or 8.
    std::uint64_t read(std::size_t width);
    std::size_t position() const noexcept { return pos_; }
    std::size_t size() const noexcept { return size_; }
    void seek(std::size_t position) noexcept { pos_ = position; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Appends value as width (1, 2, 4 or 8) little-endian bytes; throws "E8210" when
// out would grow beyond 61440 bytes.
void putLE(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width);

// One quantised row block of rows × valuesPerRow values (count must equal that:
// "E8211" / "E8202"). The reader fills absent rows and missing codes with NaN.
void putQuantisedRows(std::vector<std::uint8_t>& out, const float* values, std::size_t count, std::size_t rows,
                      std::size_t valuesPerRow, CodeWidth width, float scale);
void getQuantisedRows(ByteReader& in, float* values, std::size_t count, std::size_t rows, std::size_t valuesPerRow,
                      CodeWidth width, float scale);

// The head in front of a finished body: "E8218" when the two exceed 61440 bytes.
std::vector<std::uint8_t> finishKvpf(std::uint8_t fingerprintClass, std::uint8_t layerCount,
                                     const std::vector<std::uint8_t>& body);

}  // namespace kv6::physical
