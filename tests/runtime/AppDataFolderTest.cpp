/*
 * Checks that appDataFolder() puts its folder below XDG_DATA_HOME, creates missing parents, and
 * still returns the path when nothing can be created. The variable holds for the whole process, so
 * each test sets its own value before the first call.
 */
#include "runtime/AppDataFolder.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(AppDataFolder, CreatedWithMissingParentsBelowXdgData)
{
    const std::string data = kv6::test::makeTempDir("data") + "/not/yet";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const juce::File folder = kv6::appDataFolder();
    EXPECT_EQ(folder.getFullPathName().toStdString(), data + "/QuilloryLabs/Kolvaren6");
    EXPECT_TRUE(folder.isDirectory());
    // A second call finds it in place.
    EXPECT_EQ(kv6::appDataFolder(), folder);
}

TEST(AppDataFolder, FailureToCreateStillGivesThePath)
{
    const std::string root = kv6::test::makeTempDir("blocked");
    // A regular file stands where a directory is needed, so creation fails whatever rights the
    // user has.
    kv6::test::writeFile(root + "/file", "x");
    setenv("XDG_DATA_HOME", (root + "/file").c_str(), 1);
    const juce::File folder = kv6::appDataFolder();
    EXPECT_EQ(folder.getFullPathName().toStdString(), root + "/file/QuilloryLabs/Kolvaren6");
    EXPECT_FALSE(folder.exists());
}

}  // namespace
