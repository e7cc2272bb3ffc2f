// The committed class statistics: every value the system fixes is in the table verbatim,
// and the table names the committed manifest it was fitted from. The fitted values
// themselves are not asserted here (the fit's own CTest reproduces them).
#include "analysis/physical/ClassModels.h"
#include "runtime/Checksums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace kv6::physical;

// Binary mode keeps the bytes as they are on disk, which the hash below depends on. A file that
// cannot be opened comes back as an empty string, with no error of its own.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The weights are shared by the five classes with one exception: value 52 has weight 0 in class 0.
double fixedWeight(std::size_t type, std::size_t j)
{
    static const double byValue[57] = {
        1.2, 1.2, 0.8, 1.0, 1.4, 1.2, 0.6, 0.8,                     // 0-7
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,                     // frame means
        0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5,                     // frame spreads
        0.4, 0.4, 0.4, 0.4,                                         // early and late
        1.3, 1.3, 1.3, 1.3, 1.3, 1.3, 1.3, 1.3, 1.3,                // band shares
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.7, 0.7, 0.7, 0.7, 0.7,  // cepstrum
        1.2, 0.8, 0.8, 0.8, 0.4, 0.5, 0.5,                          // 50-56
    };
    return (type == 0 && j == 52) ? 0.0 : byValue[j];
}

TEST(ClassModelsData, TheFixedValuesAreVerbatim)
{
    const double tau[5] = {22.505750859135507, 17.549274305834103, 19.003349360979033, 19.77496154846572,
                           22.062298656146954};
    struct MeanScale {
        std::size_t value;
        double mean[5], scale[5];
    };
    // Each array is indexed by class, so one row pins the same descriptor value across the five
    // classes. The comparisons are exact, without a tolerance.
    const MeanScale telling[] = {
        {0, {-2.2717, -2.6225, -2.4944, -2.4816, -2.4717}, {0.4917, 0.4428, 0.5184, 0.4628, 0.8101}},
        {4, {0.349, 0.2549, 0.3909, 0.4555, 1.0499}, {0.1641, 0.0888, 0.2659, 0.1691, 0.3267}},
        {28, {-0.3216, -3.6587, -2.5798, -2.0681, -4.5574}, {0.169, 1.1274, 1.7696, 1.1875, 1.3097}},
        {53, {5.9637, 7.9195, 7.2972, 6.9764, 8.5942}, {0.3282, 0.465, 0.9745, 0.4846, 0.5474}},
        {56, {-41.0182, -3.8535, -19.3899, -36.8315, 8.9128}, {16.2505, 9.3937, 23.1192, 16.468, 10.0222}},
    };
    for (std::size_t c = 0; c < kClassCount; ++c) {
        const ClassModelRow& row = kClassModels[c];
        EXPECT_EQ(row[kDistanceScaleAt], tau[c]) << c;
        for (std::size_t j = 0; j < kDescriptorValues; ++j)
            EXPECT_EQ(row[kWeightAt + j], fixedWeight(c, j)) << "class " << c << " weight " << j;
        for (const MeanScale& t : telling) {
            EXPECT_EQ(row[kMeanAt + t.value], t.mean[c]) << "class " << c << " mean " << t.value;
            EXPECT_EQ(row[kScaleAt + t.value], t.scale[c]) << "class " << c << " scale " << t.value;
        }
    }
    struct Threshold {
        std::size_t type, position;
        double value;
    };
    // A position is 3 * rule + condition: 4 is condition 1 of rule 1, and 15 is condition 0 of
    // rule 5. Position 16 of type 0 belongs to a condition in use whose threshold happens to be
    // 0.0, so it is not an empty slot.
    const Threshold given[] = {
        {0, 0, 0.6524042490804518},    {0, 1, 0.10623772710611956},     {0, 3, -0.04205852103041538},
        {0, 4, -0.37191091050385083},  {0, 5, 1.2341405877485507},      {0, 15, -0.0041318789294781414},
        {0, 16, 0.0},                  {2, 0, -0.9811518978706355},     {4, 15, -1.166512490917126},
    };
    for (const Threshold& t : given)
        EXPECT_EQ(kClassModels[t.type][kRuleThresholdsAt + t.position], t.value) << t.type << " " << t.position;
}

TEST(ClassModelsData, UnusedThresholdsAreZeroAndTheAxesUnitLength)
{
    // Condition counts per rule, in bit order.
    const int counts[5][6] = {{2, 3, 2, 1, 2, 2}, {2, 2, 2, 3, 2, 3}, {1, 2, 3, 3, 1, 2},
                              {1, 1, 2, 3, 2, 3}, {3, 3, 1, 2, 2, 1}};
    for (std::size_t c = 0; c < kClassCount; ++c) {
        // Each rule has three slots, and those past its condition count must hold 0. Rule 3 of
        // class 0 has one condition, so positions 10 and 11 are checked.
        for (int r = 0; r < 6; ++r)
            for (int j = counts[c][r]; j < 3; ++j)
                EXPECT_EQ(kClassModels[c][kRuleThresholdsAt + 3 * r + j], 0.0) << c << " " << r << " " << j;
        for (std::size_t axis : {kAxisXAt, kAxisYAt}) {
            double norm = 0.0, biggest = 0.0;
            for (std::size_t j = 0; j < kDescriptorValues; ++j) {
                const double v = kClassModels[c][axis + j];
                norm += v * v;
                // Keeps the sign of the component with the largest magnitude. An axis and its
                // negation have the same length, so requiring this component to be positive
                // settles which of the two is stored and keeps the map from flipping.
                if (std::fabs(v) > std::fabs(biggest))
                    biggest = v;
                // A value without weight must not contribute to the axes either; with the weights
                // above this concerns value 52 of class 0.
                if (kClassModels[c][kWeightAt + j] == 0.0) {
                    EXPECT_EQ(v, 0.0) << "a weight-0 value moves the map";
                }
            }
            EXPECT_NEAR(norm, 1.0, 1e-12) << c;
            EXPECT_GT(biggest, 0.0) << c;
        }
    }
}

TEST(ClassModelsData, ThePooledRowIsTheHatRow)
{
    // Compares the first kPooledModelRowSize entries with class 2, so the two tables have to be
    // updated together.
    for (std::size_t j = 0; j < kPooledModelRowSize; ++j)
        EXPECT_EQ(kPooledModel[j], kClassModels[2][j]) << j;
}

TEST(ClassModelsData, TheTableNamesTheCommittedManifest)
{
    // The build must define KV6_SOURCE_DIR as a string literal, because the path is formed by
    // joining adjacent literals.
    const std::string table = readText(KV6_SOURCE_DIR "/src/analysis/physical/ClassModelsData.inc");
    const std::string manifest = readText(KV6_SOURCE_DIR "/tools/physical-models/manifest.tsv");
    // An empty string has a valid digest too, so an unreadable manifest would otherwise be
    // reported as a mismatch with the table.
    ASSERT_FALSE(manifest.empty());
    const auto digest = kv6::core::sha256(manifest.data(), manifest.size());
    std::string hex;
    // Two hex digits and the terminator. The format keeps leading zeros, so a byte of 10 is
    // written as 0a.
    char buf[3];
    for (std::uint8_t b : digest) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    // The newline in the search text makes the digest end its line. Changing a single byte of the
    // manifest fails this check until the table carries the new digest.
    EXPECT_NE(table.find("// manifest sha256: " + hex + "\n"), std::string::npos)
        << "the table was not fitted from the committed manifest (" << hex << ")";
    EXPECT_NE(table.find("// numpy "), std::string::npos);
    EXPECT_NE(table.find("// command: tools/physical-models/fit.sh\n"), std::string::npos);
}

}  // namespace
