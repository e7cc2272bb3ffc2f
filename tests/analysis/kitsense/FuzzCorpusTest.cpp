// Replays the model-file fuzz corpora (seeds and every input the fuzzers kept), and the
// shipped "kit.model" with cut and damaged copies of it.
#include "fuzz/ModelFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

TEST(ModelFuzzCorpus, ModelFilesKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_ANALYSIS_CORPUS_DIR,
        {{"stem_model", kv6::analysis::fuzz::checkStemModelInput},
         {"kit_container", kv6::analysis::fuzz::checkKitContainerInput},
         {"kit_model_set", kv6::analysis::fuzz::checkKitModelSetInput}});
}

namespace {

// The reader's code for bytes, 0 when they load; a refusal must leave the bank as it was.
int refusal(const std::vector<std::uint8_t>& bytes)
{
    kv6::kitsense::ModelBank bank;
    try {
        kv6::kitsense::buildModelBank(bank, bytes.data(), bytes.size());
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(kv6::analysis::fuzz::sameAsFresh(bank)) << e.what();
        return kv6::kitsense::codeFromError(e);
    }
    return 0;
}

}  // namespace

// The file the product ships loads whole; cut anywhere, or with a weight that is not finite,
// it is refused with a code of the model-1 reader, and the bank stays as it was.
TEST(ModelFuzzCorpus, ShippedKitModelAndDamagedCopies)
{
    std::ifstream in(std::string(KV6_SHIPPED_MODELS_DIR) + "/kit.model", std::ios::binary);
    ASSERT_TRUE(in) << "no data/models/kit.model";
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_TRUE(kv6::analysis::fuzz::checkKitContainerInput(bytes.data(), bytes.size()));
    EXPECT_EQ(refusal(bytes), 0);

    std::uint32_t headerLength = 0;
    std::memcpy(&headerLength, bytes.data() + 4, 4);
    const std::size_t tensors = 8 + headerLength;
    for (const std::size_t cut : {std::size_t{4}, std::size_t{8}, std::size_t{200}, tensors - 1, tensors, tensors + 4,
                                  bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        const int code = refusal(part);
        EXPECT_GE(code, 7300);
        EXPECT_LT(code, 7400);
        EXPECT_TRUE(kv6::analysis::fuzz::checkKitContainerInput(part.data(), part.size()));
    }
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<std::uint8_t> damaged = bytes;
        std::memcpy(damaged.data() + damaged.size() - 4, &bad, 4);
        EXPECT_EQ(refusal(damaged), 7353);
    }
}

// The same for the shipped "stems.model": it loads and builds its separator; cut anywhere,
// or with a weight that is not finite, it is refused as a malformed file (E7205).
TEST(ModelFuzzCorpus, ShippedStemModelAndDamagedCopies)
{
    std::ifstream in(std::string(KV6_SHIPPED_MODELS_DIR) + "/stems.model", std::ios::binary);
    ASSERT_TRUE(in) << "no data/models/stems.model";
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_TRUE(kv6::analysis::fuzz::checkStemModelInput(bytes.data(), bytes.size()));
    const auto code = [](const std::vector<std::uint8_t>& b) {
        try {
            (void)kv6::nnrt::readStemModel(std::span<const std::uint8_t>(b.data(), b.size()));
        } catch (const std::runtime_error& e) {
            return kv6::kitsense::codeFromError(e);
        }
        return 0;
    };
    EXPECT_EQ(code(bytes), 0);
    for (const std::size_t cut : {std::size_t{3}, std::size_t{16}, std::size_t{64}, bytes.size() / 3, bytes.size() / 2,
                                  bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(code(part), 7205);
        EXPECT_TRUE(kv6::analysis::fuzz::checkStemModelInput(part.data(), part.size()));
    }
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        std::vector<std::uint8_t> damaged = bytes;
        std::memcpy(damaged.data() + damaged.size() - 4, &bad, 4);
        EXPECT_EQ(code(damaged), 7205);
    }
}
