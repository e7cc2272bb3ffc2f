/*
 * Turns one lane's settings into a flat byte payload and back, and picks the saved articulation
 * out of them. Encoding appends the fields in a fixed order and decoding reads them in that same
 * order through a cursor, so a change to one side needs the same change on the other. The encoder
 * does not check the total size; payloadFitsFavourite does that separately. Decoding is all or
 * nothing: a caller gets a complete record or none.
 */
#include "ui/editor/kits/LaneSettingsPayload.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kv6::core::favorites {

namespace {

constexpr std::size_t kMaxEntries = 65535;
// A favourite's list never holds more than this many entries on reading.
constexpr std::size_t kMaxReadEntries = 512;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putFloat(std::vector<std::uint8_t>& out, float value)
{
    // The bits are copied, not converted, so a NaN keeps its pattern; 1.0f is 0x3F800000 and goes
    // out as 00 00 80 3F.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(out, bits);
}

void putList(std::vector<std::uint8_t>& out, const std::vector<state::kit::ParamValue>& values, const char* which)
{
    // Capped before the count is written, because a larger one would wrap in its two bytes: 65,537
    // would read back as 1.
    const std::size_t n = std::min(values.size(), kMaxEntries);
    if (n < values.size())
        diag::appendLine("lane settings: " + std::to_string(values.size() - n) + " " + which +
                         " entries past 65535 left out");
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = values[i].suffix;
        const std::size_t length = std::min<std::size_t>(name.size(), 255);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
        putFloat(out, values[i].value);
    }
}

// Reads the payload front to back; every read fails once the bytes run out.
class PayloadReader {
public:
    // Keeps a reference, so the vector must outlive the reader. The cursor never passes the end,
    // which keeps the unsigned `data.size() - at` from wrapping.
    explicit PayloadReader(const std::vector<std::uint8_t>& bytes) : data(bytes) {}

    bool u8(std::uint8_t& v)
    {
        if (at >= data.size())
            return false;
        v = data[at++];
        return true;
    }
    bool u16(std::uint16_t& v)
    {
        std::uint8_t lo = 0, hi = 0;
        if (!u8(lo) || !u8(hi))
            return false;
        v = static_cast<std::uint16_t>(lo | (hi << 8));
        return true;
    }
    bool f32(float& v)
    {
        if (data.size() - at < 4)
            return false;
        std::uint32_t bits = 0;
        // Each byte is widened before its shift, since 0x80 or more shifted by 24 would not fit an
        // int.
        for (int i = 0; i < 4; ++i)
            bits |= static_cast<std::uint32_t>(data[at++]) << (8 * i);
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    bool bytes(std::uint8_t* out, std::size_t n)
    {
        if (data.size() - at < n)
            return false;
        std::memcpy(out, data.data() + at, n);
        at += n;
        return true;
    }
    bool list(std::vector<state::kit::ParamValue>& out)
    {
        std::uint16_t count = 0;
        // The cap is tested before reserve, so a huge count in a short payload costs no memory.
        // After a later failure `out` keeps the entries read so far; decodeLaneSettings drops the
        // whole record.
        if (!u16(count) || count > kMaxReadEntries)
            return false;
        out.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint8_t length = 0;
            if (!u8(length) || data.size() - at < length)
                return false;
            state::kit::ParamValue v;
            v.suffix.assign(reinterpret_cast<const char*>(data.data() + at), length);
            at += length;
            if (!f32(v.value))
                return false;
            out.push_back(std::move(v));
        }
        return true;
    }
    bool atEnd() const { return at == data.size(); }

private:
    const std::vector<std::uint8_t>& data;
    std::size_t at = 0;
};

}  // namespace

std::vector<std::uint8_t> encodeLaneSettings(const LaneSettings& record)
{
    // With both lists empty the result is 43 bytes: the version, two 2-byte counts, the present
    // byte and the 37-byte trailer.
    std::vector<std::uint8_t> out;
    out.push_back(1);
    putList(out, record.values, "parameter");
    out.push_back(record.strip.present ? 1 : 0);
    putList(out, record.strip.values, "strip");
    putFloat(out, record.strip.articulationValue);
    out.insert(out.end(), record.strip.articulationBytes.begin(), record.strip.articulationBytes.end());
    return out;
}

bool payloadFitsFavourite(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() < kPayloadLimit)
        return true;
    diag::appendLine("favourite lane settings not stored: " + std::to_string(payload.size()) +
                     " bytes, a favourite applies only below 4096");
    return false;
}

std::optional<LaneSettings> decodeLaneSettings(const std::vector<std::uint8_t>& payload)
{
    if (payload.empty() || payload.size() > kPayloadLimit || payload[0] != 1)
        return std::nullopt;
    PayloadReader in(payload);
    LaneSettings s;
    std::uint8_t version = 0, present = 0;
    // The operands stand in byte order and the first failed read stops the rest. The version,
    // checked above, is read again only to move the cursor past it.
    if (!in.u8(version) || !in.list(s.values) || !in.u8(present) || !in.list(s.strip.values) ||
        !in.f32(s.strip.articulationValue) ||
        !in.bytes(s.strip.articulationBytes.data(), s.strip.articulationBytes.size()) || !in.atEnd())
        return std::nullopt;
    s.strip.present = present != 0;
    return s;
}

unsigned long long savedArticulation(const LaneSettings& settings) noexcept
{
    // The first match decides: 3.9 gives 3, 20 gives 16, -5 gives 1, and infinity gives 1, not 16.
    for (const state::kit::ParamValue& v : settings.strip.values) {
        if (v.suffix != "art.sel")
            continue;
        if (!std::isfinite(v.value))
            return 1;
        const double t = std::trunc(static_cast<double>(v.value));
        // Both bounds apply before the cast, because converting a double outside the integer's
        // range is undefined.
        const double capped = std::min(t, 16.0);
        return capped < 2.0 ? 1 : static_cast<unsigned long long>(capped);
    }
    return 1;
}

}  // namespace kv6::core::favorites
