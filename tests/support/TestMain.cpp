#include "support/TestEnv.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Make the private folders before any test (or static object) looks at HOME.
    (void) kv6::test::processRoot();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
