/*
 * Converts a Cd6 to one bounded byte record and back. Encoding appends the body to a single vector
 * and adds the head last, since the head holds the total size and the checksum of the finished
 * body. Parsing checks the head and checksum before it writes to the Cd6, then walks the body with
 * a ByteReader. The blocks carry no tags or lengths, so the put calls and the get calls must run
 * in the same order with the same widths and scales.
 */
#include "analysis/physical/Kvpf.h"

#include "format/ErrorCode.h"
#include "runtime/Bytes.h"
#include "runtime/Checksums.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace kv6::physical {
namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'V', 'P', 'F'};
constexpr std::uint16_t kVersion = 1;

// Codes 8200 to 8209 come from reading and 8210 to 8218 from writing.
[[noreturn]] void fail(int code) { throw std::runtime_error(fmt::formatErrorCode(code)); }

// The limits are floats so that a quantised value can be compared before its conversion to int,
// which is undefined when out of range.
struct Codes {
    float lowest;
    float highest;
    int missing;
    std::size_t bytes;
};

// The missing code lies just outside lowest..highest, so no real value can be written as a missing
// one.
constexpr Codes codesOf(CodeWidth width) noexcept
{
    switch (width) {
    case CodeWidth::Signed16: return {-32767.0f, 32767.0f, -32768, 2};
    case CodeWidth::Signed8: return {-127.0f, 127.0f, -128, 1};
    case CodeWidth::Unsigned8: break;
    }
    return {0.0f, 254.0f, 255, 1};
}

// The stored pattern of a code: two's complement in the code's width.
std::uint64_t codeBits(int code, std::size_t bytes) noexcept
{
    // Going through uint32 makes negative codes wrap in a defined way: -1 becomes 0xFFFF or 0xFF,
    // and the 16-bit missing code becomes 0x8000.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(code)) & (bytes == 2 ? 0xFFFFu : 0xFFu);
}

// Narrowing to the signed type restores the sign, so 0xFF reads as -1 for Signed8 but stays 255,
// the missing code, for Unsigned8.
int codeFromBits(std::uint64_t bits, CodeWidth width) noexcept
{
    switch (width) {
    case CodeWidth::Signed16: return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
    case CodeWidth::Signed8: return static_cast<std::int8_t>(static_cast<std::uint8_t>(bits));
    case CodeWidth::Unsigned8: break;
    }
    return static_cast<int>(bits);
}

template <typename Rows>
const float* flat(const Rows& rows) noexcept
{
    static_assert(sizeof(Rows) == sizeof(rows[0]) * std::tuple_size_v<Rows>, "rows are contiguous");
    return rows[0].data();
}

template <typename Rows>
float* flat(Rows& rows) noexcept
{
    static_assert(sizeof(Rows) == sizeof(rows[0]) * std::tuple_size_v<Rows>, "rows are contiguous");
    return rows[0].data();
}

template <typename Rows>
constexpr std::size_t rowCount() noexcept
{
    return std::tuple_size_v<Rows>;
}

template <typename Rows>
constexpr std::size_t rowLength() noexcept
{
    return std::tuple_size_v<typename Rows::value_type>;
}

template <typename Rows>
void putRows(std::vector<std::uint8_t>& out, const Rows& rows, CodeWidth width, float scale)
{
    putQuantisedRows(out, flat(rows), rowCount<Rows>() * rowLength<Rows>(), rowCount<Rows>(), rowLength<Rows>(),
                     width, scale);
}

template <typename Rows>
void getRows(ByteReader& in, Rows& rows, CodeWidth width, float scale)
{
    getQuantisedRows(in, flat(rows), rowCount<Rows>() * rowLength<Rows>(), rowCount<Rows>(), rowLength<Rows>(),
                     width, scale);
}

// NaN fails here too: the dynamic spread, unlike the other blocks, may hold no missing value.
bool validSpread(float v) noexcept { return std::isfinite(v) && !(v < 0.0f); }

// Record row r of the slot block is time slot r; Cd6 keeps bands first.
using SlotRows = std::array<std::array<float, 48>, 32>;

// getLayer must mirror this sequence exactly; a block of another width would shift all that
// follows.
void putLayer(std::vector<std::uint8_t>& out, const Cd6::Layer& layer)
{
    putRows(out, layer.onsetSpectra, CodeWidth::Signed16, kQuarterDbScale);
    putQuantisedRows(out, layer.onsetLevels.data(), layer.onsetLevels.size(), 1, layer.onsetLevels.size(),
                     CodeWidth::Signed16, kQuarterDbScale);
    for (const Cd6::LayerBlock& block : layer.blocks) {
        // The scale is negative, so the unsigned codes 0..254 run from 0 down to -70, as 254 ×
        // 35/127 = 70.
        putRows(out, block.bandLevels, CodeWidth::Unsigned8, kBandLevelScale);
        putRows(out, block.bandSpread, CodeWidth::Unsigned8, kQuarterDbScale);
        putRows(out, block.autocorrelation, CodeWidth::Signed8, kCorrelationScale);
        putRows(out, block.envelopes, CodeWidth::Unsigned8, kEnvelopeScale);
    }
}

void getLayer(ByteReader& in, Cd6::Layer& layer)
{
    getRows(in, layer.onsetSpectra, CodeWidth::Signed16, kQuarterDbScale);
    getQuantisedRows(in, layer.onsetLevels.data(), layer.onsetLevels.size(), 1, layer.onsetLevels.size(),
                     CodeWidth::Signed16, kQuarterDbScale);
    for (Cd6::LayerBlock& block : layer.blocks) {
        getRows(in, block.bandLevels, CodeWidth::Unsigned8, kBandLevelScale);
        getRows(in, block.bandSpread, CodeWidth::Unsigned8, kQuarterDbScale);
        getRows(in, block.autocorrelation, CodeWidth::Signed8, kCorrelationScale);
        getRows(in, block.envelopes, CodeWidth::Unsigned8, kEnvelopeScale);
    }
}

}  // namespace

std::uint64_t ByteReader::read(std::size_t width)
{
    // Comparing with the bytes left avoids an overflow of pos_ + width. It relies on pos_ not
    // exceeding size_; parseKvpf seeks to 16 only after checking for at least 16 bytes.
    if (width > size_ - pos_)
        fail(8200);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += width;
    return value;
}

void putLE(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width)
{
    // The min keeps the subtraction from wrapping when out is already over the limit; the room
    // left is then 0.
    if (width > kKvpfMaxBytes - std::min(out.size(), kKvpfMaxBytes))
        fail(8210);
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putQuantisedRows(std::vector<std::uint8_t>& out, const float* values, std::size_t count, std::size_t rows,
                      std::size_t valuesPerRow, CodeWidth width, float scale)
{
    // The row mask has 32 bits, and 1u << r is defined only for r below 32.
    if (rows > 32 || count != rows * valuesPerRow)
        fail(8211);
    std::uint32_t mask = 0;
    // One finite value makes a row present. A row without any takes no bytes beyond its clear mask
    // bit.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t i = 0; i < valuesPerRow; ++i)
            if (std::isfinite(values[r * valuesPerRow + i])) {
                mask |= 1u << r;
                break;
            }
    putLE(out, mask, 4);
    const Codes codes = codesOf(width);
    for (std::size_t r = 0; r < rows; ++r) {
        if ((mask & (1u << r)) == 0)
            continue;
        for (std::size_t i = 0; i < valuesPerRow; ++i) {
            const float v = values[r * valuesPerRow + i];
            int code = codes.missing;
            if (!std::isnan(v)) {
                if (std::isinf(v))
                    fail(8214);
                // Ties to even, in float, as the reader's code × scale is in float too.
                const float q = std::nearbyint(v / scale);
                // This must come before the cast to int. With Signed16 and a scale of 0.25 the
                // reach is ±8191.75.
                if (!(q >= codes.lowest && q <= codes.highest))
                    fail(8212);
                // A value off the grid is refused, not rounded: 1.1 at scale 0.25 gives q = 4 and
                // 1.0, so it throws. What is read back therefore compares equal to what was passed
                // in.
                if (q * scale != v)
                    fail(8213);
                code = static_cast<int>(q);
            }
            putLE(out, codeBits(code, codes.bytes), codes.bytes);
        }
    }
}

void getQuantisedRows(ByteReader& in, float* values, std::size_t count, std::size_t rows, std::size_t valuesPerRow,
                      CodeWidth width, float scale)
{
    const auto mask = static_cast<std::uint32_t>(in.read(4));
    // A bit beyond the last row is an error. With 32 rows all bits are in use, and a shift by 32
    // would be undefined.
    if (rows < 32 && (mask >> rows) != 0)
        fail(8201);
    if (rows > 32 || count != rows * valuesPerRow)
        fail(8202);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = std::numeric_limits<float>::quiet_NaN();
    const Codes codes = codesOf(width);
    for (std::size_t r = 0; r < rows; ++r) {
        if ((mask & (1u << r)) == 0)
            continue;
        for (std::size_t i = 0; i < valuesPerRow; ++i) {
            const int code = codeFromBits(in.read(codes.bytes), width);
            if (code != codes.missing)
                values[r * valuesPerRow + i] = static_cast<float>(code) * scale;
        }
    }
}

std::vector<std::uint8_t> finishKvpf(std::uint8_t fingerprintClass, std::uint8_t layerCount,
                                     const std::vector<std::uint8_t>& body)
{
    if (body.size() > kKvpfMaxBytes - kKvpfHeadBytes)
        fail(8218);
    std::vector<std::uint8_t> record(kKvpfHeadBytes + body.size());
    std::memcpy(record.data(), kMagic, 4);
    core::writeLe16(record.data() + 4, kVersion);
    record[6] = fingerprintClass;
    record[7] = layerCount;
    core::writeLe32(record.data() + 8, static_cast<std::uint32_t>(record.size()));
    // The checksum covers the body alone; parseKvpf tests the head's fields one by one.
    core::writeLe32(record.data() + 12, fmt::crc32Ieee(body.data(), body.size()));
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
    if (!body.empty())
        std::memcpy(record.data() + kKvpfHeadBytes, body.data(), body.size());
    return record;
}

std::vector<std::uint8_t> encodeKvpf(const Cd6& fp)
{
    // The parser accepts the same ranges, and both numbers must fit the single bytes of the head.
    if (fp.fingerprintClass > 5 || fp.layers.empty() || fp.layers.size() > 2)
        fail(8215);
    std::vector<std::uint8_t> body;
    body.reserve(kKvpfMaxBytes - kKvpfHeadBytes);
    for (const double d : fp.descriptor) {
        if (!std::isfinite(d))
            fail(8216);
        putLE(body, std::bit_cast<std::uint64_t>(d), 8);
    }
    // With a time slot as the row, an empty slot costs one mask bit instead of 48 × 2 = 96 bytes.
    SlotRows slots;
    for (std::size_t band = 0; band < fp.slotLevels.size(); ++band)
        for (std::size_t slot = 0; slot < fp.slotLevels[band].size(); ++slot)
            slots[slot][band] = fp.slotLevels[band][slot];
    putRows(body, slots, CodeWidth::Signed16, kQuarterDbScale);
    // putRows would store a NaN as missing and a negative value as an ordinary code, so both are
    // caught first.
    for (const auto& row : fp.dynamicSpread)
        for (const float v : row)
            if (!validSpread(v))
                fail(8217);
    putRows(body, fp.dynamicSpread, CodeWidth::Signed16, kQuarterDbScale);
    putQuantisedRows(body, fp.lateEnvelope.data(), fp.lateEnvelope.size(), 1, fp.lateEnvelope.size(),
                     CodeWidth::Signed16, kQuarterDbScale);
    for (const Cd6::Layer& layer : fp.layers)
        putLayer(body, layer);
    return finishKvpf(fp.fingerprintClass, static_cast<std::uint8_t>(fp.layers.size()), body);
}

void parseKvpf(Cd6& fp, const std::uint8_t* bytes, std::size_t size)
{
    // The size comes first because the next checks read the head at fixed offsets.
    if (size < kKvpfHeadBytes || size > kKvpfMaxBytes)
        fail(8203);
    if (std::memcmp(bytes, kMagic, 4) != 0 || core::readLe16(bytes + 4) != kVersion)
        fail(8204);
    const std::uint8_t fingerprintClass = bytes[6];
    const std::uint8_t layerCount = bytes[7];
    // The stored size must equal the given one, so a shortened record and one with bytes appended
    // both fail.
    if (fingerprintClass > 5 || layerCount < 1 || layerCount > 2 || core::readLe32(bytes + 8) != size)
        fail(8205);
    if (fmt::crc32Ieee(bytes + kKvpfHeadBytes, size - kKvpfHeadBytes) != core::readLe32(bytes + 12))
        fail(8206);

    fp.fingerprintClass = fingerprintClass;
    fp.layers.clear();
    ByteReader in(bytes, size);
    in.seek(kKvpfHeadBytes);
    for (double& d : fp.descriptor) {
        d = std::bit_cast<double>(in.read(8));
        if (!std::isfinite(d))
            fail(8207);
    }
    SlotRows slots;
    getRows(in, slots, CodeWidth::Signed16, kQuarterDbScale);
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        // This flag is not stored. It is rebuilt as 1 when at least one band of the slot is
        // finite.
        fp.slotHasData[slot] = 0;
        for (std::size_t band = 0; band < slots[slot].size(); ++band) {
            fp.slotLevels[band][slot] = slots[slot][band];
            if (std::isfinite(slots[slot][band]))
                fp.slotHasData[slot] = 1;
        }
    }
    getRows(in, fp.dynamicSpread, CodeWidth::Signed16, kQuarterDbScale);
    for (const auto& row : fp.dynamicSpread)
        for (const float v : row)
            if (!validSpread(v))
                fail(8208);
    getQuantisedRows(in, fp.lateEnvelope.data(), fp.lateEnvelope.size(), 1, fp.lateEnvelope.size(),
                     CodeWidth::Signed16, kQuarterDbScale);
    for (std::size_t i = 0; i < fp.lateEnvelope.size(); ++i)
        fp.lateEnvelopeValid[i] = std::isfinite(fp.lateEnvelope[i]) ? 1 : 0;
    fp.layers.resize(layerCount);
    for (Cd6::Layer& layer : fp.layers)
        getLayer(in, layer);
    // The masks decide how long the blocks are, so only here do surplus bytes show.
    if (in.position() != size)
        fail(8209);
}

}  // namespace kv6::physical
