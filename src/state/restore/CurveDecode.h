#pragma once
// The hit curves of a saved state's curve set, decoded into the points and
// levels the map session keeps.
#include "analysis/map/session/MapSession.h"
#include "state/StateModel.h"

#include <cstdint>
#include <vector>

namespace kv6::state {

struct DecodedCurve {
    std::uint8_t mode = 0;
    std::uint8_t lane = 0;
    std::vector<map::MapSession::CurvePoint> points;
    std::vector<std::uint16_t> levels;  // 16 a point with format 8, else none
};

enum class CurveDecodeCode : int {
    ok = 0,
    stream = 1,  // a packed entry's stream gave fewer or more than rawSize bytes
    size = 2,    // the raw size, point count and format do not agree
};

struct CurveDecodeResult {
    CurveDecodeCode code = CurveDecodeCode::ok;
    std::uint64_t obtained = 0;  // bytes the stream gave (code stream)
    std::uint64_t rawSize = 0;   // the raw size that was checked
};

// The largest raw size an entry may claim: the save's budget for all its lists.
inline constexpr std::uint64_t kCurveRawLimit = 50331648;

// The 16-bit level of a saved level byte: round(65535 x (x / 255)^2).
// Any thread, wait-free.
std::uint16_t curveLevel(std::uint8_t x) noexcept;

// Decodes one entry: a packed one is inflated as a zlib stream into exactly
// rawSize bytes, a raw one must hold rawSize bytes; the raw size must be
// pointCount x 20 (format 0) or x 36 (format 8) and at most kCurveRawLimit.
// Any thread; allocates (never more than the bytes the stream gives).
CurveDecodeResult decodeCurveEntry(const CurveEntry& entry, DecodedCurve& out);

}  // namespace kv6::state
