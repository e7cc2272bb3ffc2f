/*
 * Sets HOME and the XDG variables and checks the path each folder function returns: a default
 * below home, the variable's value or, for the desktop, an entry in user-dirs.dirs. Tests change
 * the environment and call the same function again, so a result kept from an earlier call would
 * fail them.
 */
#include "platform/Folders.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Each test case runs in its own process, so changing the environment is local to it.
class Folders : public ::testing::Test {
protected:
    // Clears whatever the surrounding session has set, so each test starts from the defaults and
    // sets only what it needs.
    void SetUp() override
    {
        home = kv6::test::makeTempDir("home");
        setenv("HOME", home.c_str(), 1);
        for (const char* v : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                               "XDG_DESKTOP_DIR", "TMPDIR" })
            unsetenv(v);
    }
    std::string home;
};

TEST_F(Folders, DefaultsBelowHome)
{
    EXPECT_EQ(kv6::platform::homeFolder(), home);
    EXPECT_EQ(kv6::platform::userDataFolder(), home + "/.local/share");
    EXPECT_EQ(kv6::platform::applicationSupportFolder(), home + "/.config");
    EXPECT_EQ(kv6::platform::logsFolder(), home + "/.local/state");
    EXPECT_EQ(kv6::platform::cacheFolder(), home + "/.cache");
    EXPECT_EQ(kv6::platform::desktopFolder(), home + "/Desktop");
    EXPECT_EQ(kv6::platform::tempFolder(), "/tmp");
}

TEST_F(Folders, AbsoluteXdgVariablesWinRelativeOnesAreIgnored)
{
    // The trailing slash is dropped from the result, as it is for TMPDIR below.
    setenv("XDG_DATA_HOME", "/data/x/", 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    setenv("XDG_STATE_HOME", "/state", 1);
    setenv("TMPDIR", "/scratch/tmp/", 1);
    EXPECT_EQ(kv6::platform::userDataFolder(), "/data/x");
    EXPECT_EQ(kv6::platform::applicationSupportFolder(), home + "/.config");
    EXPECT_EQ(kv6::platform::logsFolder(), "/state");
    EXPECT_EQ(kv6::platform::tempFolder(), "/scratch/tmp");
    // Absolute like the value before it, but 1101 characters long, and tempFolder falls back to
    // /tmp.
    setenv("TMPDIR", ("/" + std::string(1100, 'x')).c_str(), 1);
    EXPECT_EQ(kv6::platform::tempFolder(), "/tmp");
}

TEST_F(Folders, DesktopFromUserDirsFileOrEnvironment)
{
    const std::string config = kv6::test::makeTempDir("config");
    // The file is looked up in the config folder, so this variable decides which one is read.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    kv6::test::writeFile(config + "/user-dirs.dirs",
                         "# written by xdg-user-dirs-update\n"
                         "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(kv6::platform::desktopFolder(), home + "/Schreibtisch");

    kv6::test::writeFile(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk/\"\n");
    EXPECT_EQ(kv6::platform::desktopFolder(), "/srv/desk");

    // A value that is neither $HOME-relative nor absolute is not trusted.
    kv6::test::writeFile(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"Desk\"\n");
    EXPECT_EQ(kv6::platform::desktopFolder(), home + "/Desktop");

    // The file still holds the refused Desk, so the path can only come from the variable.
    setenv("XDG_DESKTOP_DIR", "/env/desk", 1);
    EXPECT_EQ(kv6::platform::desktopFolder(), "/env/desk");
}

}  // namespace
