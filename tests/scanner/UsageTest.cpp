#include "scanner/Usage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

const char* const kUsage =
    "kv6scan \xE2\x80\x94 Kolvaren 6 out-of-process plugin scanner + hosting tool (M8)\n"
    "  --scan <path|dir|au:id>... [--cache-dir D] [--timeout-ms N] [--au-all] [--force]\n"
    "  --scan-file <path|au:id>      (child mode)\n"
    "  --list-au                     (child mode)\n"
    "  --smoke [--plugin <au:id|.vst3 path>]\n";

TEST(Kv6scanUsage, PrintsTheFiveLines)
{
    std::ostringstream out;
    kv6::scan::printUsage(out);
    EXPECT_EQ(out.str(), kUsage);
}

#ifdef KV6SCAN_PATH
// Until the scan modes exist, every input gets the usage text and a non-zero status.
TEST(Kv6scanUsage, ProgramPrintsUsageAndFails)
{
    for (const char* args : {"", " --help", " --scan /nowhere"}) {
        const std::string cmd = std::string("'") + KV6SCAN_PATH + "'" + args;
        FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        std::array<char, 256> buf{};
        while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe))
            text.append(buf.data(), n);
        const int status = ::pclose(pipe);
        EXPECT_EQ(text, kUsage) << args;
        ASSERT_TRUE(WIFEXITED(status)) << args;
        EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    }
}
#endif

}  // namespace
