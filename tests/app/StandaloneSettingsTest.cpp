#include "StandaloneSettings.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// Each test case runs in its own process, so changing the environment is local to it.
class StandaloneSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = kv6::test::makeTempDir("home");
        config = kv6::test::makeTempDir("xdg-config");
        ::setenv("HOME", home.c_str(), 1);
    }

    static void setConfigHome(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv("XDG_CONFIG_HOME", value->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    std::string home;
    std::string config;
};

TEST_F(StandaloneSettings, FileFollowsXdgConfigHome)
{
    struct Case {
        const char* what;
        std::optional<std::string> configHome;
        std::string expected;
    };
    const Case cases[] = {
        {"set", config, config + "/QuilloryLabs/Kolvaren6/Kolvaren 6.settings"},
        {"set with a trailing slash", config + "/", config + "/QuilloryLabs/Kolvaren6/Kolvaren 6.settings"},
        {"unset", std::nullopt, home + "/.config/QuilloryLabs/Kolvaren6/Kolvaren 6.settings"},
        {"empty", std::string(), home + "/.config/QuilloryLabs/Kolvaren6/Kolvaren 6.settings"},
        {"relative (ignored)", std::string("relative/config"), home + "/.config/QuilloryLabs/Kolvaren6/Kolvaren 6.settings"},
    };
    for (const auto& c : cases) {
        setConfigHome(c.configHome);
        EXPECT_EQ(kv6::app::standaloneSettingsFile().getFullPathName().toStdString(), c.expected) << c.what;
    }
}

TEST_F(StandaloneSettings, SavedFileLandsInXdgConfigHomeAndNotInHome)
{
    setConfigHome(config);
    auto options = kv6::app::standaloneSettingsOptions();
    options.millisecondsBeforeSaving = -1;  // saved below, not from a timer
    juce::PropertiesFile settings(options);
    settings.setValue("audioSetup", "device");
    ASSERT_TRUE(settings.save());

    EXPECT_TRUE(std::filesystem::is_regular_file(config + "/QuilloryLabs/Kolvaren6/Kolvaren 6.settings"));
    EXPECT_FALSE(std::filesystem::exists(home + "/.config/QuilloryLabs/Kolvaren6/Kolvaren 6.settings"));

    juce::PropertiesFile reread(options);
    EXPECT_EQ(reread.getValue("audioSetup"), "device");
}

}  // namespace
