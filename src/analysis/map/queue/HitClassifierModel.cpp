/*
 * Checks the table bytes linked into the program and copies them into one float vector, which the
 * accessors then hand out as pointers. Parsing goes from cheap header checks to checksum and then
 * values, and each failure returns a fresh model carrying only a reason. The installed model is
 * parsed once in a function static, and the installed tables and prototypes point into that
 * model's vector.
 */
#include "analysis/map/queue/HitClassifierModel.h"

#include "runtime/Checksums.h"
#include "runtime/DiagLog.h"

#include <cmath>
#include <cstring>

extern "C" const unsigned char kv6_hit_classifier_begin[];
extern "C" const unsigned char kv6_hit_classifier_end[];

namespace kv6::map {

namespace {

// Lengths in the file's order, which is also the field order of HitClassifierTables; they add up
// to 170,176. The dense bias (96) comes before the dense weights, so swapping two entries would
// shift the pointers without any error.
constexpr std::size_t kPartSizes[11] = {16 * 2 * 9, 16, 32 * 16 * 9, 32, 48 * 32 * 9, 48, 64 * 48 * 9, 64, 96, 96 * 1280, 7 * 96};
constexpr std::size_t kPrototypeOffset = hitc::kTableValues - 7 * 96;

// Assembles the bytes by shifts, so the result depends on neither the host's byte order nor the
// alignment of p.
std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

HitClassifierModel refused(std::string why)
{
    HitClassifierModel m;
    m.problem = std::move(why);
    return m;
}

}  // namespace

HitClassifierTables HitClassifierModel::tables() const noexcept
{
    HitClassifierTables t;
    if (!loaded || values.size() != hitc::kTableValues)
        return t;
    const float* p[11];
    std::size_t at = 0;
    for (int i = 0; i < 11; ++i) {
        p[i] = values.data() + at;
        at += kPartSizes[i];
    }
    // Positional initialisation: p[i] lands in the i-th field, so the struct's field order must
    // match kPartSizes.
    t = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10]};
    return t;
}

const float* HitClassifierModel::prototypes() const noexcept
{
    return loaded && values.size() == hitc::kTableValues ? values.data() + kPrototypeOffset : nullptr;
}

HitClassifierModel parseHitClassifierModel(const std::uint8_t* bytes, std::size_t size)
{
    const std::size_t expected = hitc::kTableHeader + 4 * hitc::kTableValues + 4;
    if (bytes == nullptr || size == 0)
        return refused("not installed");
    // Header plus checksum is 84 bytes; from here on the fixed header fields can be read.
    if (size < hitc::kTableHeader + 4)
        return refused("file of " + std::to_string(size) + " bytes is too short");
    if (std::memcmp(bytes, "KV6HITC\0", 8) != 0)
        return refused("not a hit classifier table file");
    const std::uint32_t version = readU32(bytes + 8);
    if (version != hitc::kTableVersion)
        return refused("version " + std::to_string(version) + " is not supported (expected 1)");
    const std::uint32_t count = readU32(bytes + 12);
    if (count != hitc::kTableValues)
        return refused(std::to_string(count) + " values where 170176 are expected");
    // Exactly 80 + 4 x 170,176 + 4 = 680,788 bytes; this bounds the value reads below and puts the
    // checksum in the last four.
    if (size != expected)
        return refused("file of " + std::to_string(size) + " bytes where " + std::to_string(expected) + " are expected");
    if (fmt::crc32c(bytes, size - 4) != readU32(bytes + size - 4))
        return refused("checksum mismatch");
    HitClassifierModel m;
    std::memcpy(m.manifestSha256.data(), bytes + 16, 32);
    std::memcpy(m.sourcesSha256.data(), bytes + 48, 32);
    m.values.resize(hitc::kTableValues);
    const std::uint8_t* v = bytes + hitc::kTableHeader;
    for (std::size_t i = 0; i < hitc::kTableValues; ++i) {
        const std::uint32_t bits = readU32(v + 4 * i);
        std::memcpy(&m.values[i], &bits, 4);
        if (!std::isfinite(m.values[i]))
            return refused("value " + std::to_string(i) + " is not finite");
    }
    for (int c = 0; c < 7; ++c) {
        double length = 0.0;
        for (int j = 0; j < 96; ++j) {
            const double x = m.values[kPrototypeOffset + static_cast<std::size_t>(c) * 96 + static_cast<std::size_t>(j)];
            length += x * x;
        }
        // The sum runs in double; a length of 1.00005 passes, 1.0002 is refused.
        if (std::fabs(std::sqrt(length) - 1.0) > 1e-4)
            return refused("prototype " + std::to_string(c) + " is not of unit length");
    }
    m.loaded = true;
    return m;
}

const HitClassifierModel& installedHitClassifierModel()
{
    static const HitClassifierModel model = [] {
        const std::size_t size = static_cast<std::size_t>(kv6_hit_classifier_end - kv6_hit_classifier_begin);
        HitClassifierModel m = parseHitClassifierModel(kv6_hit_classifier_begin, size);
        // The text "not installed" doubles as the marker for an empty table, so it must stay the
        // same here and in the parser.
        if (!m.loaded && m.problem != "not installed")
            diag::appendLine("Hit classifier tables did not load (" + m.problem + ")");
        return m;
    }();
    return model;
}

const HitClassifierTables* installedHitClassifierTables()
{
    // Built from the static model, which is finished first and destroyed later, so these pointers
    // stay valid.
    static const HitClassifierTables tables = installedHitClassifierModel().tables();
    return installedHitClassifierModel().loaded ? &tables : nullptr;
}

const float* installedHitClassifierPrototypes()
{
    return installedHitClassifierModel().prototypes();
}

}  // namespace kv6::map
