// Pins whole Reviews of generated kits: every naming style over many seeds
// and sizes, and the benchmark's worst cases, each reduced to a hash of its
// canonical text. Work on the engine's speed must leave every digest as it is;
// a change of behaviour that is meant shows here and updates the table.
#include "KitGenerator.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

using namespace roommatch_test;

namespace {

// Matches generated kits and compares a hash of each Review with a stored value. Each row of
// kDigests is one case: kitOf turns it into an input, rm::match makes the Review, and reviewDigest
// reduces that to the number compared. The cases share no state, so each can run alone. The
// generators are part of what is pinned: if a seed starts to yield other names, digests move
// although the matching has not changed. A mismatch tells that something differs, not what, and
// prints the row as it would now read.
struct DigestCase {
    const char* kit;  // a KitStyle name, "NoExtras", or a worst case
    std::size_t size;
    unsigned seed;
    std::uint64_t digest;
};

// GoogleTest finds this through the namespace of DigestCase and prints a failing parameter with
// it, as in SpacedPlain_1000_s3; without it the message would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const DigestCase& c)
{
    return os << c.kit << "_" << c.size << "_s" << c.seed;
}

rm::MatchInput kitOf(const DigestCase& c)
{
    // Styles are tried before the fixed names below, so a style named like one of those would win.
    // Both names are C strings, hence strcmp: == would compare addresses.
    for (const auto& style : kKitStyles)
        if (std::strcmp(style.name, c.kit) == 0)
            return generateKit(c.seed, c.size, true, style);
    const std::string kit = c.kit;
    // The same generator without a style and with its third argument false, which leaves out the
    // extras that the styled kits ask for with true.
    if (kit == "NoExtras")
        return generateKit(c.seed, c.size, false);
    // This and the kits below are built from the size alone. The seed is not read, and their rows
    // have 0 there.
    if (kit == "OneLongSeries")
        return oneLongSeries(c.size);
    if (kit == "SixFlexibleWords")
        return sixFlexibleWords(c.size);
    if (kit == "LongNames")
        return longNames(c.size);
    if (kit == "RulesAndShiftedSeries")
        return rulesAndShiftedSeries(c.size);
    // Names the unknown kit, so a misspelt row shows as more than a wrong digest. The failure is
    // not fatal, which a function returning a value needs; the test goes on with an empty input.
    ADD_FAILURE() << "unknown kit " << kit;
    return {};
}

// The seeded style at the property tests' size; every fixed style at 1,000
// and 4,000 samples (the seeded style at those sizes repeats one of them);
// kits without stored partners, choices or held samples; the worst cases.
const DigestCase kDigests[] = {
    {"Seeded", 160, 1, 0xe70440bf0d6076ad},
    {"Seeded", 160, 2, 0xdbf55df7ab75b326},
    {"Seeded", 160, 3, 0xafbbe15518dd10d9},
    {"Seeded", 160, 4, 0x66841a29cc82ea8a},
    {"Seeded", 160, 5, 0xdab0843b2334029b},
    {"Seeded", 160, 6, 0x2fa3c510aa984479},
    {"Seeded", 160, 7, 0x06c62dd615c299f8},
    {"Seeded", 160, 8, 0x1661dbdaddf75db8},
    {"Seeded", 160, 9, 0xc3c57183db228d63},
    {"Seeded", 160, 10, 0xf6a6e0d76c732b01},
    {"Seeded", 160, 11, 0x6f75bb8e9ef65be3},
    {"Seeded", 160, 12, 0x91e70d33f44246f6},
    {"Seeded", 160, 13, 0x8f5f6702fc584762},
    {"Seeded", 160, 14, 0x7fab53ea1be4566d},
    {"Seeded", 160, 15, 0x2822639e19528dcd},
    {"Seeded", 160, 16, 0xa48099e7eb0a0430},
    {"Seeded", 160, 17, 0xf950df39071594ee},
    {"Seeded", 160, 18, 0x5f72bc617783fd77},
    {"Seeded", 160, 19, 0x22abe94b222a8caf},
    {"Seeded", 160, 20, 0x17eda02896199a21},
    {"Seeded", 160, 21, 0xd5e76fc0b21fbb46},
    {"Seeded", 160, 22, 0x0e55a2c631061ac3},
    {"Seeded", 160, 23, 0x484fc9d4daa2dd00},
    {"Seeded", 160, 24, 0x9a5d90f081761de1},
    {"NoExtras", 160, 1, 0x21d79d7b75a679f3},
    {"NoExtras", 160, 2, 0x663731e4c2b11dee},
    {"NoExtras", 160, 3, 0x665c6bffd54c6a9e},
    {"NoExtras", 160, 4, 0xf88536058cf06483},
    {"NoExtras", 160, 5, 0xd158cf3efcb8b5f3},
    {"NoExtras", 160, 6, 0xdc85386582315f48},
    {"SpacedPlain", 1000, 1, 0x1a645a3306943451},
    {"SpacedPlain", 1000, 2, 0xba15d863c833a705},
    {"SpacedPlain", 1000, 3, 0x032f20821848c802},
    {"SpacedPlain", 1000, 4, 0x83ce1c7e023e8379},
    {"SpacedPlain", 1000, 5, 0xac424eb2b71856a1},
    {"SpacedPlain", 1000, 6, 0x438e1b75dd712632},
    {"SpacedPlain", 1000, 7, 0x124b8e00978c30dd},
    {"SpacedPlain", 1000, 8, 0x432cbcf21de83ebc},
    {"UnderscorePadded", 1000, 1, 0x90d766861e86cc34},
    {"UnderscorePadded", 1000, 2, 0x24fbe6adb978707e},
    {"UnderscorePadded", 1000, 3, 0x6aedd18e2277acd8},
    {"UnderscorePadded", 1000, 4, 0x31a2ad37f593b58f},
    {"UnderscorePadded", 1000, 5, 0x927379a02870ad70},
    {"UnderscorePadded", 1000, 6, 0x2b5c0e490ddbfdb4},
    {"UnderscorePadded", 1000, 7, 0x6c160ded4d6fe22e},
    {"UnderscorePadded", 1000, 8, 0xb47216453ef80f21},
    {"DashLayers", 1000, 1, 0xb60d181f7f50dfe3},
    {"DashLayers", 1000, 2, 0x93ab1582f92f0f20},
    {"DashLayers", 1000, 3, 0xb93229d6b061449a},
    {"DashLayers", 1000, 4, 0xccafa9b2ffaa7e76},
    {"DashLayers", 1000, 5, 0x352cd0edf100ff57},
    {"DashLayers", 1000, 6, 0xee11dd4053e0441f},
    {"DashLayers", 1000, 7, 0xf6484621ce2e5509},
    {"DashLayers", 1000, 8, 0x0bbe0a918b5489e5},
    {"GluedPadded", 1000, 1, 0x79b475502c001481},
    {"GluedPadded", 1000, 2, 0x9e0ec7d4bec33cc0},
    {"GluedPadded", 1000, 3, 0x5784d0a242ad4aa5},
    {"GluedPadded", 1000, 4, 0x1c6916ae94dc4668},
    {"GluedPadded", 1000, 5, 0x6fabbe96c5bd9b26},
    {"GluedPadded", 1000, 6, 0xd251d9edec4c8959},
    {"GluedPadded", 1000, 7, 0x4fd4787aea993de4},
    {"GluedPadded", 1000, 8, 0x9d0eca9e4158efa0},
    {"DottedPaddedLayers", 1000, 1, 0xd9cca81f656aa5c2},
    {"DottedPaddedLayers", 1000, 2, 0xda3dc751c0bb5f86},
    {"DottedPaddedLayers", 1000, 3, 0x573abfbaa11a0938},
    {"DottedPaddedLayers", 1000, 4, 0xba1afc381869163c},
    {"DottedPaddedLayers", 1000, 5, 0x5c38c3727980ee05},
    {"DottedPaddedLayers", 1000, 6, 0xaaaf84af4b14f059},
    {"DottedPaddedLayers", 1000, 7, 0x2cdc8a2eff693f0b},
    {"DottedPaddedLayers", 1000, 8, 0x718e3ee322b51287},
    {"NoExtras", 1000, 1, 0x06a5d18fea543614},
    {"NoExtras", 1000, 2, 0xb11632df8ec58f78},
    {"NoExtras", 1000, 3, 0xea22d2a3e7c83db1},
    {"NoExtras", 1000, 4, 0xefb6f44f45b89933},
    {"SpacedPlain", 4000, 1, 0xfee84aec3d6dd360},
    {"SpacedPlain", 4000, 2, 0x18fbd57601bd97ae},
    {"UnderscorePadded", 4000, 1, 0xf2f383214394c8a8},
    {"UnderscorePadded", 4000, 2, 0xb4bfc848861a0573},
    {"DashLayers", 4000, 1, 0x3fe37ffbfadebb26},
    {"DashLayers", 4000, 2, 0xfc16e4ae8fa6b510},
    {"GluedPadded", 4000, 1, 0xf09426d2fb2e125c},
    {"GluedPadded", 4000, 2, 0xeb567baa5fbe7ff5},
    {"DottedPaddedLayers", 4000, 1, 0xf1c3895008ca5701},
    {"DottedPaddedLayers", 4000, 2, 0xb54b939af6736e1d},
    {"OneLongSeries", 500, 0, 0xd1416b7eddb3347d},
    {"SixFlexibleWords", 200, 0, 0x186fa801e34a4e10},
    {"LongNames", 100, 0, 0xa496f4f0a97968d9},
    {"RulesAndShiftedSeries", 1000, 0, 0xfbdedc3de27092a3},
};

// Needs no set-up of its own, as each test builds everything from the row that GetParam returns.
class RoomMatchReviewDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(RoomMatchReviewDigest, ReviewIsUnchanged)
{
    const auto& c = GetParam();
    const auto input = kitOf(c);
    const auto review = rm::match(input);
    const auto digest = reviewDigest(review);
    // Ample for a row: the longest in the table, RulesAndShiftedSeries, takes 55 characters.
    // snprintf would cut a longer one short, not write past the end.
    char line[160];
    // Prints the row in the form used in kDigests. PRIx64 is the right conversion for a 64-bit
    // value on each platform, and %016 keeps leading zeros, so a digest such as 0x06c62dd615c299f8
    // has all 16 digits.
    std::snprintf(line, sizeof line, "{\"%s\", %zu, %u, 0x%016" PRIx64 "},", c.kit, c.size, c.seed, digest);
    // After an intended change the printed row can replace the old one in the table as it stands.
    EXPECT_EQ(digest, c.digest) << "now: " << line;
}

// ValuesIn makes one test of each row, so adding a row is enough to add a case.
INSTANTIATE_TEST_SUITE_P(Kits, RoomMatchReviewDigest, ::testing::ValuesIn(kDigests),
                         [](const ::testing::TestParamInfo<DigestCase>& kit) {
                             // GoogleTest wants names that are unique and made of letters, digits
                             // and underscores. So no two rows may agree in kit, size and seed,
                             // and a kit name must not contain spaces or dashes.
                             return std::string(kit.param.kit) + "_" + std::to_string(kit.param.size) + "_s"
                                    + std::to_string(kit.param.seed);
                         });

}  // namespace
