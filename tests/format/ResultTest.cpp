/*
 * Checks the error names, the value-or-error result type, the allocation guard and the
 * error-number suffix by calling each directly and comparing codes and texts. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "format/Result.h"

using namespace kv6::fmt;

TEST(ErrorNames, KnownCodesAndFallback) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "BadMagic"},          {1, "BadSuperblockCrc"}, {19, "UnknownCriticalChunk"},
        {21, "CborNonCanonical"}, {26, "ModelInvalid"},    {38, "ReadIo"},
        {59, "MetadataPolicyBytes"}, {62, "AllocationFailed"}, {63, "ChunkReadPolicyBytes"},
        {64, "NoSamples"},        {65, "UnknownErrorCode"}, {65535, "UnknownErrorCode"},
    };
    for (auto [code, name] : cases) EXPECT_EQ(errorName(code), name) << code;
    EXPECT_EQ(errorName(ErrorCode::SignMissing), "SignMissing");
}

TEST(ErrorNames, EveryCodeHasItsOwnPascalCaseName) {
    std::vector<std::string_view> seen;
    // The bound is inclusive, so the last code is tested too. The loop ends because kLastErrorCode
    // is below 65535; at 65535 the 16-bit counter would wrap to 0.
    for (std::uint16_t c = 0; c <= kLastErrorCode; ++c) {
        const auto name = errorName(c);
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z') << name;
        EXPECT_EQ(name.find(' '), std::string_view::npos) << name;
        EXPECT_NE(name, "UnknownErrorCode");
        for (auto s : seen) EXPECT_NE(s, name);
        seen.push_back(name);
    }
}

TEST(ResultType, ValueCarriesDefaultErrorRecord) {
    Result<int> r = 7;
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 7);
    // A successful result still has a readable error record, equal to a default Error. Its code is
    // ReadIo, so a code alone does not show failure: ask ok() first.
    EXPECT_EQ(r.error().code, ErrorCode::ReadIo);
    EXPECT_TRUE(r.error().message.empty());
    Error defaultError;
    EXPECT_EQ(defaultError.code, ErrorCode::ReadIo);
}

TEST(ResultType, ErrorMovesIntoOtherValueTypeUnchanged) {
    Result<std::vector<int>> failed = Error(ErrorCode::ChunkTruncated, "no room");
    ASSERT_FALSE(failed);
    // Only the error crosses over, so a failure can be passed up through functions with different
    // value types.
    Result<std::string> moved = std::move(failed).error();
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.code(), ErrorCode::ChunkTruncated);
    EXPECT_EQ(moved.message(), "no room");
}

TEST(ResultType, ExhaustedMemoryBecomesAllocationFailed) {
    // The first text completes the out-of-memory message; the second begins the message for an
    // impossible size.
    auto r = guardAllocation("read zem chunk", "zem chunk", []() -> Result<int> { throw std::bad_alloc(); });
    EXPECT_EQ(r.code(), ErrorCode::AllocationFailed);
    EXPECT_EQ(r.message(), "not enough memory to read zem chunk");
    auto tooBig = guardAllocation("read zem chunk", "zem chunk", []() -> Result<int> {
        std::vector<long> v;
        // One element over max_size() makes resize throw std::length_error before it requests any
        // memory.
        v.resize(v.max_size() + 1ull);
        return 0;
    });
    EXPECT_EQ(tooBig.code(), ErrorCode::AllocationFailed);
    EXPECT_EQ(tooBig.message(), "zem chunk allocation exceeds this machine's limits");
}

TEST(WithErrorCode, AppendsSuffixNumberAndParenthesis) {
    EXPECT_EQ(kv6::core::withErrorCode("Could not save the kit.", 413), "Could not save the kit. (Error 413)");
    EXPECT_EQ(kv6::core::withErrorCode("", 439), " (Error 439)");
}
