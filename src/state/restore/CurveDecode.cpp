/*
 * Turns one saved curve entry into the points and 16-bit levels of a DecodedCurve.
 * decodeCurveEntry gets the raw bytes by inflating or copying them, then checks size, point count
 * and format against each other before it reads a record, which keeps the fixed offsets further
 * down inside the buffer. All point records come first; with format 8 the level bytes follow in
 * one block.
 */
#include "state/restore/CurveDecode.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::state {
namespace {

// Little-endian: bytes 01 02 00 00 give 513. The caller must ensure that at + 3 is inside b.
std::uint32_t u32At(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8
        | static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Inflates into out, reading at most limit + 1 bytes so a longer stream shows.
void inflate(const Bytes& packed, std::uint64_t limit, Bytes& out)
{
    juce::MemoryInputStream source(packed.data(), packed.size(), false);
    juce::GZIPDecompressorInputStream zip(&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
    std::array<std::uint8_t, 65536> chunk{};
    while (out.size() <= limit) {
        // Cannot wrap, as the loop condition keeps out.size() at or below limit.
        const auto want = static_cast<int>(std::min<std::uint64_t>(chunk.size(), limit + 1 - out.size()));
        const int got = zip.read(chunk.data(), want);
        if (got <= 0)
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
}

}  // namespace

std::uint16_t curveLevel(std::uint8_t x) noexcept
{
    const double r = static_cast<double>(x) / 255.0;
    // For example x = 51 gives 65535 x 0.04 = 2621.4, so 2621.
    const double v = std::nearbyint(65535.0 * r * r);
    return v < 1.0 ? 0 : static_cast<std::uint16_t>(std::min(v, 65535.0));
}

CurveDecodeResult decodeCurveEntry(const CurveEntry& e, DecodedCurve& out)
{
    CurveDecodeResult result;
    // Cleared first, so a failed decode leaves just mode and lane set.
    out = DecodedCurve{};
    out.mode = e.mode;
    out.lane = e.lane;
    const std::uint64_t claimed = e.rawSize;
    Bytes raw;
    if (e.packed != 0) {
        // A claim beyond any save's budget is refused before anything is inflated.
        if (claimed > kCurveRawLimit) {
            result.code = CurveDecodeCode::size;
            result.rawSize = claimed;
            return result;
        }
        inflate(e.data, claimed, raw);
        // A stream longer than claimed stops at claimed + 1 bytes, so obtained shows that it was
        // longer, not by how much.
        if (raw.size() != claimed) {
            result.code = CurveDecodeCode::stream;
            result.obtained = raw.size();
            result.rawSize = claimed;
            return result;
        }
    } else {
        if (e.data.size() != claimed) {
            result.code = CurveDecodeCode::size;
            result.rawSize = e.data.size();
            return result;
        }
        raw = e.data;
    }
    result.rawSize = raw.size();
    const std::uint64_t record = e.format == 0 ? 20 : e.format == 8 ? 36 : 0;
    // The zero test guards the division, and the division keeps pointCount * record from wrapping
    // in the comparison after it.
    if (record == 0 || e.pointCount > kCurveRawLimit / record || raw.size() != e.pointCount * record
        || raw.size() > kCurveRawLimit) {
        result.code = CurveDecodeCode::size;
        return result;
    }
    const auto n = static_cast<std::size_t>(e.pointCount);
    out.points.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The stride is 20 for format 8 too: 3 points take 108 bytes, with levels from byte 60.
        const std::size_t at = i * 20;
        map::MapSession::CurvePoint& p = out.points[i];
        p.a = u32At(raw, at);
        p.b = u32At(raw, at + 4);
        p.c = u32At(raw, at + 8);
        p.d = u32At(raw, at + 12);
        p.e = static_cast<std::uint16_t>(raw[at + 16] | raw[at + 17] << 8);
        p.f = raw[at + 18];
        p.g = raw[at + 19];
    }
    if (e.format == 8) {
        out.levels.resize(n * 16);
        for (std::size_t i = 0; i < n * 16; ++i)
            out.levels[i] = curveLevel(raw[n * 20 + i]);
    }
    return result;
}

}  // namespace kv6::state
