/*
 * Captures the whole usage text in a string stream and compares it with one literal, so a changed
 * space, option or final newline fails the test; \xE2\x80\x94 is the em dash in UTF-8.
 */
#include "scanner/Usage.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(Kv6scanUsage, PrintsTheFiveLines)
{
    std::ostringstream out;
    kv6::scan::printUsage(out);
    EXPECT_EQ(out.str(),
              "kv6scan \xE2\x80\x94 Kolvaren 6 out-of-process plugin scanner + hosting tool (M8)\n"
              "  --scan <path|dir|au:id>... [--cache-dir D] [--timeout-ms N] [--au-all] [--force]\n"
              "  --scan-file <path|au:id>      (child mode)\n"
              "  --list-au                     (child mode)\n"
              "  --smoke [--plugin <au:id|.vst3 path>]\n");
}

}  // namespace
