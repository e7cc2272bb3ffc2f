#include "StandaloneSettings.h"

#include "audio/settings/AppSettings.h"
#include "runtime/LeftoverTemporaries.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Saves of both settings files killed between their temporary's creation and its rename
// (the writer still holding it open): the next start removes those temporaries, and
// nothing a live writer may still rename or that is not of JUCE's naming.
TEST_F(StandaloneSettings, AKilledSaveLeavesNoTemporaryAfterTheNextStart)
{
    setConfigHome(config);
    const auto options = kv6::app::standaloneSettingsOptions();
    const juce::File window = options.getDefaultFile();
    const juce::File app = kv6::settings::settingsFile();
    ASSERT_EQ(window.getParentDirectory(), app.getParentDirectory());
    const juce::File folder = app.getParentDirectory();
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(app.replaceWithText("<PROPERTIES/>"));
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        // JUCE's save: the XML into a TemporaryFile beside the target, then the rename.
        for (const juce::File& target : {app, window}) {
            auto* temporary = new juce::TemporaryFile(target);
            auto* out = new juce::FileOutputStream(temporary->getFile());
            if (!out->writeText("<?xml version=\"1.0\"?>\n<PROPERTIES>", false, false, "\n"))
                _exit(1);
            out->flush();
        }
        const char c = 'T';
        if (::write(toParent[1], &c, 1) != 1)
            _exit(2);
        for (;;)
            ::pause();
    }
    ASSERT_GT(writer, 0);
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    const auto leftovers = [&] {
        std::vector<std::string> out;
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*_temp*"))
            out.push_back(f.getFileName().toStdString());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> killed = leftovers();
    ASSERT_EQ(killed.size(), 2u);
    EXPECT_EQ(killed[0].rfind("Kolvaren 6_temp", 0), 0u) << killed[0];
    EXPECT_EQ(killed[1].rfind("Kolvaren6_temp", 0), 0u) << killed[1];
    // Written a minute ago, as at a later start.
    const auto age = [&](const std::string& name) {
        const std::time_t then = std::time(nullptr) - 60;
        const utimbuf t{then, then};
        ASSERT_EQ(::utime(folder.getChildFile(name).getFullPathName().toRawUTF8(), &t), 0) << name;
    };
    for (const auto& name : killed)
        age(name);
    // Still open in the live writer: kept.
    EXPECT_EQ(kv6::core::removeAbandonedJuceTemporaries(app.getFullPathName().toStdString()), 0);
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(leftovers(), killed);

    // Beside them: one closed a moment ago (its writer may be about to rename it), names
    // of other forms, and a link of the right form; all stay.
    ASSERT_TRUE(folder.getChildFile("Kolvaren6_temp5e1f.settings").replaceWithText("fresh"));
    for (const char* name : {"Kolvaren6_tempnotes.settings", "Kolvaren6_temp12.settings.bak", "Other_temp12.settings",
                             "Kolvaren6_temp.settings", "Kolvaren6_temp12.xml"}) {
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("kept"));
        age(name);
    }
    const juce::File elsewhere = juce::File(juce::String(kv6::test::makeTempDir("elsewhere"))).getChildFile("x");
    ASSERT_TRUE(elsewhere.replaceWithText("kept"));
    ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(),
                        folder.getChildFile("Kolvaren 6_tempab.settings").getFullPathName().toRawUTF8()), 0);
    const std::vector<std::string> others = {"Kolvaren 6_tempab.settings", "Kolvaren6_temp.settings",
                                             "Kolvaren6_temp12.settings.bak", "Kolvaren6_temp12.xml",
                                             "Kolvaren6_temp5e1f.settings", "Kolvaren6_tempnotes.settings",
                                             "Other_temp12.settings"};

    // The next start: the app-wide settings' first opening and the standalone's start.
    EXPECT_NE(kv6::settings::openSettings(), nullptr);
    kv6::app::prepareStandaloneSettingsFolder(options);
    EXPECT_EQ(leftovers(), others);
    EXPECT_EQ(app.loadFileAsString(), "<PROPERTIES/>");
    EXPECT_EQ(elsewhere.loadFileAsString(), "kept");
    ::close(toParent[0]);
    ::close(toParent[1]);
}

}  // namespace
