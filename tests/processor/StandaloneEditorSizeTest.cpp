// The built standalone application, started under an X display with a saved
// editor width, opens its editor at that width (fitted as the settings say).
#include "processor/EditorGeometry.h"
#include "support/TestEnv.h"
#include "audio/settings/AppSettings.h"
#include "support/RunningApp.h"

#include <gtest/gtest.h>

#include <cstdlib>

using kv6::test::findAppWindow;

TEST(StandaloneEditorSize, OpensAtTheSavedWidth)
{
    if (!kv6::test::displayGiven())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    const juce::ScopedJuceInitialiser_GUI juce;
    {
        // The child process shares this process's private XDG folders.
        auto settings = kv6::settings::openSettings();
        settings->setValue("ui.window.w", 1200);
        settings->setValue("ui.window.deliberate", 1);
        ASSERT_TRUE(settings->saveIfNeeded());
    }
    const kv6::editor::EditorSize expected = kv6::editor::savedEditorSize();
    ASSERT_EQ(expected.width, 1200);

    const juce::File app(KV6_STANDALONE_APP);
    ASSERT_TRUE(app.existsAsFile()) << app.getFullPathName();
    kv6::test::RunningApp running;
    ASSERT_TRUE(running.start(app));
    const juce::String wid = findAppWindow();
    ASSERT_TRUE(wid.isNotEmpty()) << "no window";
    juce::Thread::sleep(2000);
    // The window is the editor plus the standalone frame's borders and bars.
    const auto [width, height] = kv6::test::windowGeometry(wid);
    EXPECT_GE(width, expected.width);
    EXPECT_LE(width, expected.width + 40);
    EXPECT_GE(height, expected.height);
    EXPECT_LE(height, expected.height + 120);
}
