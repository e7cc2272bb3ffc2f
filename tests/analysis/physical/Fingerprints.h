#pragma once
// Fingerprints for the record and table tests: a description of every quantised
// block of a Cd6 written from the record layout (independent of the codec), on-grid
// random content, a reference writer of the layout, and NaN-aware comparison.
#include "analysis/physical/Cd6.h"
#include "analysis/physical/Kvpf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kv6::test::physical {

using kv6::physical::Cd6;
using kv6::physical::CodeWidth;

struct Block {
    float* values;  // rows × perRow, row by row as the record stores them
    int rows;
    int perRow;
    CodeWidth width;
    float scale;
};

inline int lowestCode(CodeWidth w) { return w == CodeWidth::Signed16 ? -32767 : w == CodeWidth::Signed8 ? -127 : 0; }
inline int highestCode(CodeWidth w) { return w == CodeWidth::Signed16 ? 32767 : w == CodeWidth::Signed8 ? 127 : 254; }
inline int missingCode(CodeWidth w) { return w == CodeWidth::Signed16 ? -32768 : w == CodeWidth::Signed8 ? -128 : 255; }
inline int codeBytes(CodeWidth w) { return w == CodeWidth::Signed16 ? 2 : 1; }

// The quantised blocks in record order, except the slot block (the record stores
// it transposed: one row per time slot); slots gets that block's rows.
inline std::vector<Block> blocksOf(Cd6& fp, std::vector<float>& slots)
{
    constexpr float q = 0.25f;
    constexpr float level = -35.0f / 127.0f;
    constexpr float unit = 1.0f / 127.0f;
    constexpr float envelope = -30.0f / 127.0f;
    slots.assign(32 * 48, 0.0f);
    for (int band = 0; band < 48; ++band)
        for (int slot = 0; slot < 32; ++slot)
            slots[slot * 48 + band] = fp.slotLevels[band][slot];
    std::vector<Block> blocks {
        {slots.data(), 32, 48, CodeWidth::Signed16, q},
        {fp.dynamicSpread[0].data(), 2, 48, CodeWidth::Signed16, q},
        {fp.lateEnvelope.data(), 1, 16, CodeWidth::Signed16, q},
    };
    for (auto& layer : fp.layers) {
        blocks.push_back({layer.onsetSpectra[0].data(), 9, 96, CodeWidth::Signed16, q});
        blocks.push_back({layer.onsetLevels.data(), 1, 9, CodeWidth::Signed16, q});
        for (auto& b : layer.blocks) {
            blocks.push_back({b.bandLevels[0].data(), 12, 96, CodeWidth::Unsigned8, level});
            blocks.push_back({b.bandSpread[0].data(), 12, 96, CodeWidth::Unsigned8, q});
            blocks.push_back({b.autocorrelation[0].data(), 27, 83, CodeWidth::Signed8, unit});
            blocks.push_back({b.envelopes[0].data(), 28, 128, CodeWidth::Unsigned8, envelope});
        }
    }
    return blocks;
}

// Writes the slot rows back into the Cd6 after they were changed through blocksOf.
inline void storeSlots(Cd6& fp, const std::vector<float>& slots)
{
    for (int band = 0; band < 48; ++band)
        for (int slot = 0; slot < 32; ++slot)
            fp.slotLevels[band][slot] = slots[slot * 48 + band];
}

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A fingerprint on its grids. presentShare: chance that a row is present;
// nanShare: chance that a value of a present row is missing. dynamicSpread is
// always whole and non-negative, as the codec demands.
inline Cd6 randomCd6(std::uint32_t seed, int layers, double presentShare = 1.0, double nanShare = 0.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Cd6 fp;
    fp.fingerprintClass = static_cast<std::uint8_t>(seed % 6);
    for (double& d : fp.descriptor)
        d = std::ldexp(unit(rng) - 0.5, static_cast<int>(rng() % 40) - 20);
    fp.layers.resize(static_cast<std::size_t>(layers));
    std::vector<float> slots;
    auto blocks = blocksOf(fp, slots);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const Block& b = blocks[k];
        const bool spread = k == 1;
        std::uniform_int_distribution<int> code(spread ? 0 : lowestCode(b.width), spread ? 400 : highestCode(b.width));
        for (int r = 0; r < b.rows; ++r) {
            const bool present = spread || unit(rng) < presentShare;
            bool any = false;
            for (int i = 0; i < b.perRow; ++i) {
                float& v = b.values[r * b.perRow + i];
                if (!present || (!spread && unit(rng) < nanShare)) {
                    v = kNaN;
                } else {
                    v = static_cast<float>(code(rng)) * b.scale;
                    any = true;
                }
            }
            if (present && !any)
                b.values[r * b.perRow] = 0.0f;
        }
    }
    storeSlots(fp, slots);
    return fp;
}

// Only the descriptor and the two dynamicSpread rows: the smallest record.
inline Cd6 minimalCd6()
{
    Cd6 fp = randomCd6(7, 1, 0.0);
    fp.fingerprintClass = 1;
    return fp;
}

// The record as the layout describes it, written without the codec.
inline std::vector<std::uint8_t> referenceRecord(Cd6 fp)
{
    std::vector<std::uint8_t> body;
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const double d : fp.descriptor) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put(bits, 8);
    }
    std::vector<float> slots;
    for (const Block& b : blocksOf(fp, slots)) {
        std::uint32_t mask = 0;
        for (int r = 0; r < b.rows; ++r)
            for (int i = 0; i < b.perRow; ++i)
                if (std::isfinite(b.values[r * b.perRow + i]))
                    mask |= 1u << r;
        put(mask, 4);
        for (int r = 0; r < b.rows; ++r) {
            if ((mask >> r & 1u) == 0)
                continue;
            for (int i = 0; i < b.perRow; ++i) {
                const float v = b.values[r * b.perRow + i];
                const int code = std::isnan(v) ? missingCode(b.width) : static_cast<int>(std::lround(v / b.scale));
                put(static_cast<std::uint32_t>(code), codeBytes(b.width));
            }
        }
    }
    std::vector<std::uint8_t> record {'K', 'V', 'P', 'F', 1, 0, fp.fingerprintClass,
                                      static_cast<std::uint8_t>(fp.layers.size())};
    const std::uint32_t size = static_cast<std::uint32_t>(16 + body.size());
    for (int i = 0; i < 4; ++i)
        record.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    // zlib's CRC-32, bit by bit.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : body) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        record.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// Equal values and NaN in the same places (−0 equals +0).
inline bool sameValues(const float* a, const float* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(a[i]) != std::isnan(b[i]) || (!std::isnan(a[i]) && a[i] != b[i]))
            return false;
    return true;
}

inline bool sameFingerprint(Cd6 a, Cd6 b)
{
    if (a.fingerprintClass != b.fingerprintClass || a.descriptor != b.descriptor || a.layers.size() != b.layers.size())
        return false;
    std::vector<float> sa, sb;
    const auto ba = blocksOf(a, sa);
    const auto bb = blocksOf(b, sb);
    for (std::size_t k = 0; k < ba.size(); ++k)
        if (!sameValues(ba[k].values, bb[k].values, static_cast<std::size_t>(ba[k].rows * ba[k].perRow)))
            return false;
    return true;
}

// Recomputes the head's size field and CRC after an edit of the body.
inline void resealRecord(std::vector<std::uint8_t>& record)
{
    const auto size = static_cast<std::uint32_t>(record.size());
    for (int i = 0; i < 4; ++i)
        record[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t p = 16; p < record.size(); ++p) {
        crc ^= record[p];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        record[12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// The text of the runtime error fn throws, "" when it returns.
inline std::string thrownText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace kv6::test::physical
