#pragma once
// Small file helpers of the store tests: the case's own folder, whole-file reads and
// digests in the store's hex form.
#include "runtime/Checksums.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv6::test {

// A folder of this test case's own below its TMPDIR.
inline std::filesystem::path storeScratch()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir =
        std::filesystem::path(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") / test->name();
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string readWhole(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeWhole(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string sha256Text(const std::string& bytes)
{
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (const auto b : core::sha256(bytes.data(), bytes.size())) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace kv6::test
