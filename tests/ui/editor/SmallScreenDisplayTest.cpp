// The real editor over the real processor on a 640 x 480 virtual display, a screen too
// small for even its smallest size: it opens at 1110 x 690 (the shell drawn at three
// quarters), stays so once shown on the desktop, and leaves the settings file it read
// exactly as it was.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"

#include "audio/settings/AppSettings.h"
#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

// The stored values as a fresh read finds them.
juce::StringPairArray storedValues(const juce::File& file)
{
    juce::StringPairArray values;
    if (!file.existsAsFile())
        return values;
    return settings::openSettings()->getAllProperties();
}

class SmallScreen : public RealEditorFixture {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
    }
};

TEST_F(SmallScreen, OpensAtTheSmallestSizeAndWritesNothing)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(display->totalArea.getWidth(), 640);
    ASSERT_EQ(display->totalArea.getHeight(), 480);

    // Saved sizes that do not fit: none, the design size, and the largest one, each
    // chosen by the user.
    const juce::File file = settings::settingsFile();
    for (const int saved : {0, 1480, 2220}) {
        file.deleteFile();
        if (saved > 0) {
            auto s = settings::openSettings();
            s->setValue("ui.window.w", saved);
            s->setValue("ui.window.h", editor::heightForWidth(saved));
            s->setValue("ui.window.deliberate", 1);
            ASSERT_TRUE(s->saveIfNeeded());
        }
        const juce::StringPairArray before = storedValues(file);

        openEditor(48000.0, 512);
        EXPECT_EQ(editor->getWidth(), 1110) << "saved " << saved;
        EXPECT_EQ(editor->getHeight(), 690) << "saved " << saved;
        showOnDesktop(*editor);
        pumpFor(300);
        EXPECT_EQ(editor->getBounds().getWidth(), 1110) << "saved " << saved;
        EXPECT_EQ(editor->getBounds().getHeight(), 690) << "saved " << saved;
        // The shell keeps its design size, scaled to the window.
        const auto* shell = editor->getShell();
        ASSERT_NE(shell, nullptr);
        EXPECT_EQ(shell->getBounds(), juce::Rectangle<int>(0, 0, 1480, 920));
        EXPECT_EQ(editor->getLocalArea(shell, shell->getLocalBounds()), juce::Rectangle<int>(0, 0, 1110, 690));
        made->removeFromDesktop();
        made.reset();
        processor->releaseResources();
        processor.reset();

        // The clamped size was the editor's own: no size, no scale, nothing else stored.
        EXPECT_EQ(storedValues(file), before) << "saved " << saved;
    }
}

}  // namespace
}  // namespace kv6::test
