/*
 * Checks the conversion of packed PCM to float and the packing of stereo planes into 24-bit PCM.
 * packedPcmToFloat is tested first against a table of exact values, and its output then serves as
 * the reference for packedPcmToChannels. Buffers are filled beforehand with values the conversion
 * would not produce, so a sample left unwritten or a write past the end becomes visible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AudioFixtures.h"
#include "Hex.h"
#include "format/PcmConversion.h"

using namespace kv6::fmt;
using kv6::fmt::testing::hex;

namespace {

struct ConversionCase {
    const char* name;
    std::uint32_t bits;
    const char* bytes;            // packed input, hex
    std::uint64_t byteCount;      // may cut the input short
    std::vector<float> expected;  // n = expected.size()
};

TEST(PackedPcmToFloat, ValueTable) {
    // The two integer depths scale differently. 16-bit divides by 32767, so 0x7fff gives exactly
    // 1.0 and 0x8000 falls slightly below -1. 24-bit divides by 8388608, so the lowest value gives
    // exactly -1 and the highest stays just under 1. A sample cut off by the byte count becomes 0:
    // 3 bytes of 16-bit input give one sample and one zero.
    const ConversionCase cases[] = {
        {"16 full scale", 16, "ff7f 0080 0000 0100", 8, {1.0f, -32768.0f / 32767.0f, 0.0f, 1.0f / 32767.0f}},
        {"16 short byte count", 16, "ff7f ff7f", 3, {1.0f, 0.0f}},
        {"16 n beyond bytes", 16, "ff7f", 2, {1.0f, 0.0f, 0.0f}},
        {"24 full scale",
         24,
         "000080 ffff7f 010000 ffffff",
         12,
         {-1.0f, 8388607.0f / 8388608.0f, 1.0f / 8388608.0f, -1.0f / 8388608.0f}},
        {"24 short byte count", 24, "ffff7f ffff7f", 5, {8388607.0f / 8388608.0f, 0.0f}},
        {"32 float copied", 32, "0000803f 000000bf", 8, {1.0f, -0.5f}},
        {"32 short byte count", 32, "0000803f 000000bf", 7, {1.0f, 0.0f}},
        {"8 bits gives silence", 8, "7f80ff01", 4, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"20 bits gives silence", 20, "ffffffffffff", 6, {0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        const Bytes in = hex(c.bytes);
        // 123 marks slots that the conversion must overwrite, including those it fills with
        // silence.
        std::vector<float> out(c.expected.size(), 123.0f);
        packedPcmToFloat(in.data(), c.byteCount, c.bits, out.size(), out.data());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << c.name << " sample " << i;
    }
}

TEST(PackedPcmToFloat, FloatBitsSurviveUnchanged) {
    // NaN payloads and negative zero are copied, never normalised.
    const std::uint32_t words[] = {0x7fc00001u, 0x80000000u, 0x00000001u};
    std::vector<float> out(3);
    packedPcmToFloat(reinterpret_cast<const std::uint8_t*>(words), sizeof words, 32, 3, out.data());
    for (int i = 0; i < 3; ++i) {
        // The comparison is made on the bits, because a NaN is unequal to itself and -0.0 equals
        // 0.0.
        std::uint32_t got;
        std::memcpy(&got, &out[i], 4);
        EXPECT_EQ(got, words[i]);
    }
}

TEST(PackedPcmToFloat, ZeroCountWritesNothing) {
    float sentinel = 5.0f;
    // With a count of 0 a null input is allowed and the output stays untouched.
    packedPcmToFloat(nullptr, 0, 16, 0, &sentinel);
    EXPECT_EQ(sentinel, 5.0f);
}

// The de-interleaving form must give exactly the interleaved conversion's values.
TEST(PackedPcmToChannels, AgreesWithInterleavedConversion) {
    for (std::uint32_t bits : {16u, 24u, 32u}) {
        for (std::uint32_t channels : {1u, 2u, 3u}) {
            // The counts lie on both sides of 4 and 8, so code working in blocks is tried with and
            // without a remainder.
            for (std::size_t frames : {1, 2, 3, 4, 5, 7, 8, 9, 1000}) {
                // Filling with 0x3f makes each 32-bit sample 0x3f3f3f3f, about 0.75. It is not a
                // NaN, so plain equality works.
                const Bytes pcm = bits == 32 ? Bytes(frames * channels * 4, 0x3f)
                                             : kv6::fmt::testing::makePcm(bits, channels, frames, 7);
                std::vector<float> inter(frames * channels);
                packedPcmToFloat(pcm.data(), pcm.size(), bits, inter.size(), inter.data());
                for (std::uint32_t outCount : {0u, 1u, 2u, 3u}) {
                    std::vector<std::vector<float>> planes(3, std::vector<float>(frames, -7.0f));
                    float* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
                    packedPcmToChannels(pcm.data(), bits, channels, frames, ptrs, outCount);
                    for (std::uint32_t c = 0; c < 3; ++c) {
                        // Planes beyond the source channels are left alone, not silenced. With
                        // mono input and outCount 3, planes 1 and 2 still hold -7, so a caller has
                        // to clear such planes itself.
                        const bool written = c < std::min(channels, outCount);
                        for (std::size_t k = 0; k < frames; ++k) {
                            const float want = written ? inter[k * channels + c] : -7.0f;
                            ASSERT_EQ(planes[c][k], want) << bits << "b " << channels << "ch out " << outCount << " c "
                                                          << c << " k " << k << " of " << frames;
                        }
                    }
                }
            }
        }
    }
}

TEST(InterleaveStereo24, PacksBothPlanesExactly) {
    for (std::size_t frames : {0, 1, 3, 4, 5, 8, 13, 4096}) {
        std::vector<std::int32_t> l(frames), r(frames);
        for (std::size_t k = 0; k < frames; ++k) {
            l[k] = std::int32_t(k * 2654435761u) >> 8;  // any 24-bit value, negative ones included
            // -l - 1 flips the bits of l and so stays within 24 bits even for -8388608, where -l
            // would not fit. For k = 1, l is -6408327 and r is 6408326.
            r[k] = -l[k] - 1;
        }
        // Eight guard bytes follow the packed frames; with 0 frames they are the whole buffer.
        Bytes out(frames * 6 + 8, 0xEE);
        interleaveStereo24(l.data(), r.data(), frames, out.data());
        for (std::size_t k = 0; k < frames; ++k) {
            for (int c = 0; c < 2; ++c) {
                const auto v = static_cast<std::uint32_t>(c ? r[k] : l[k]);
                const std::uint8_t* p = &out[k * 6 + 3 * c];
                // The low byte comes first, left before right. For k = 1 the left bytes are 79 37
                // 9E.
                ASSERT_EQ(p[0] | (p[1] << 8) | (p[2] << 16), int(v & 0xFFFFFF)) << frames << " " << k;
            }
        }
        for (std::size_t i = frames * 6; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote past the end";
    }
}

}  // namespace
