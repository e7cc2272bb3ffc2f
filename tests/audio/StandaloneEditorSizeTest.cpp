// The built standalone application, started under an X display with a saved
// editor width, opens its editor at that width (fitted as the settings say).
#include "audio/EditorGeometry.h"
#include "audio/settings/AppSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

juce::String run(const juce::StringArray& args)
{
    juce::ChildProcess p;
    if (!p.start(args))
        return {};
    const auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish(10000);
    return out;
}

}  // namespace

TEST(StandaloneEditorSize, OpensAtTheSavedWidth)
{
    if (std::getenv("DISPLAY") == nullptr)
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
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(juce::StringArray{app.getFullPathName()}, 0));
    struct Stop {
        juce::ChildProcess& p;
        ~Stop()
        {
            p.kill();
            p.waitForProcessToFinish(5000);
        }
    } stop{process};
    juce::String wid;
    for (int i = 0; i < 150 && wid.isEmpty(); ++i) {
        wid = run({"xdotool", "search", "--name", "^Kolvaren 6$"}).trim().upToFirstOccurrenceOf("\n", false, false);
        if (wid.isEmpty())
            juce::Thread::sleep(200);
    }
    ASSERT_TRUE(wid.isNotEmpty()) << "no window";
    juce::Thread::sleep(2000);
    juce::StringPairArray g;
    for (const auto& line : juce::StringArray::fromLines(run({"xdotool", "getwindowgeometry", "--shell", wid})))
        if (line.contains("="))
            g.set(line.upToFirstOccurrenceOf("=", false, false), line.fromFirstOccurrenceOf("=", false, false));
    // The window is the editor plus the standalone frame's borders and bars.
    const int width = g["WIDTH"].getIntValue();
    const int height = g["HEIGHT"].getIntValue();
    EXPECT_GE(width, expected.width);
    EXPECT_LE(width, expected.width + 40);
    EXPECT_GE(height, expected.height);
    EXPECT_LE(height, expected.height + 120);
}
