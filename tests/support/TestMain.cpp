#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

// Every case after a process's first gets folders of its own.
class CaseFolders : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { kv6::test::enterCaseFolder(cases++); }
    int cases = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    // Make the private folders before any test (or static object) looks at HOME.
    (void) kv6::test::processRoot();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseFolders);
    return RUN_ALL_TESTS();
}
