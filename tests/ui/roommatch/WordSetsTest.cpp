#include "ui/roommatch/WordSets.h"

#include <gtest/gtest.h>

namespace rm = kv6::ui::zemedit::logic::roommatch;

TEST(WordSets, Sizes)
{
    EXPECT_EQ(rm::micWords().size(), 43u);
}
