// The editor on the virtual display (run under xvfb-run) with a version page server
// on 127.0.0.1 that names a newer version: the title bar shows the notice, right-
// aligned in (760, 14, w - 1130, 28) in 12 px muted text, the pixels there change and
// nowhere beside it, and xdotool's click on it opens the version page through the
// browser launcher. The picture goes to build/screenshots.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/TableProcessor.h"
#include "support/VersionPageServer.h"
#include "support/WindowShots.h"

#include "services/update/UpdateChecker6.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using xserver::reportXError;

class UpdateNoticeDisplay : public WidgetTest {
protected:
    VersionPageServer server;
    TableProcessor processor;
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;
    std::vector<juce::String> opened;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(reportXError);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(server.setMode("newer"));
        core::updatecheck::setBrowserLauncher([this](const juce::String& a) { opened.push_back(a); });
        EditorLinks links;
        links.parameters = &processor.state;
        links.settings = std::make_unique<juce::PropertySet>();
        links.settings->setValue("update.host", juce::String(server.host()));
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        showOnDesktop(*editor);
        editor->stopTimer();
        pumpFor(300);
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        core::updatecheck::setBrowserLauncher({});
        WidgetTest::TearDown();
    }

    juce::String windowId() const
    {
        return juce::String(
            static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    }
    juce::Image screenshot(const juce::String& name)
    {
        editor->repaint();
        if (auto* peer = editor->getPeer())
            peer->performAnyPendingRepaintsNow();
        pumpFor(250);
        return shootWindow(windowId(), dumpFolder().getChildFile(name + ".png"));
    }
};

TEST_F(UpdateNoticeDisplay, TitleBarShowsTheNoticeInItsPlaceAndAClickOpensThePage)
{
    auto& shell = *editor->getShell();
    auto& bar = shell.titleBar;
    const auto before = screenshot("update-notice-before");
    ASSERT_TRUE(before.isValid());

    auto* checker = editor->getUpdateChecker();
    ASSERT_NE(checker, nullptr);
    ASSERT_TRUE(checker->worker.joinable());
    checker->worker.join();
    editor->timerCallback();
    const juce::String notice = "A newer version is available: 6.0.14";
    ASSERT_EQ(shell.titleText, notice);
    ASSERT_NE(shell.titleNotice, nullptr);
    auto& label = *shell.titleNotice;
    const juce::Rectangle<int> area(760, 14, bar.getWidth() - 1130, 28);
    EXPECT_EQ(label.getBounds(), area);
    EXPECT_TRUE(label.isShowing());

    // The drawing: one 12 px run in the muted colour, inside the area, at its right.
    const auto drawn = record(label);
    const auto* run = drawn.findText(notice.removeCharacters(" "));
    ASSERT_NE(run, nullptr) << drawn.dump();
    EXPECT_FLOAT_EQ(run->font.getHeight(), 12.0f);
    EXPECT_EQ(run->colour(), dark(ui::textMuted));
    const auto ink = run->rect.translated(static_cast<float>(area.getX()), static_cast<float>(area.getY()));
    EXPECT_TRUE(area.toFloat().contains(ink)) << ink.toString();
    EXPECT_GT(ink.getRight(), static_cast<float>(area.getRight()) - 4.0f) << ink.toString();
    EXPECT_GT(ink.getX(), static_cast<float>(area.getX()) + 20.0f) << ink.toString();

    // The pixels: the area changed, the bar on either side of it did not.
    const auto after = screenshot("update-notice-after");
    ASSERT_TRUE(after.isValid());
    const auto inWindow = editor->getLocalArea(&bar, area);
    auto changed = [&](juce::Rectangle<int> r) {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += before.getPixelAt(x, y) != after.getPixelAt(x, y) ? 1 : 0;
        return n;
    };
    EXPECT_GT(changed(inWindow), 100);
    EXPECT_EQ(changed(inWindow.withX(inWindow.getX() - 60).withWidth(60)), 0);
    EXPECT_EQ(changed(inWindow.withX(inWindow.getRight()).withWidth(12)), 0);
    EXPECT_EQ(changed(inWindow.withY(inWindow.getBottom()).withHeight(8)), 0);
#ifdef KV6_SCREENSHOT_DIR
    const auto strip = after.getClippedImage(editor->getLocalArea(&bar, bar.getLocalBounds()));
    juce::File shot = juce::File(KV6_SCREENSHOT_DIR).getChildFile("title-update-notice-xvfb.png");
    shot.deleteFile();
    if (auto out = shot.createOutputStream())
        juce::PNGImageFormat().writeImageToStream(strip, *out);
#endif

    // A real click on the notice opens the configured host's version page.
    const auto centre = inWindow.getCentre().withX(inWindow.getRight() - 40);
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(centre.x), juce::String(centre.y),
                "click", "1"});
    EXPECT_TRUE(pumpUntil([this] { return !opened.empty(); }, 10000));
    const juce::String address = "http://" + juce::String(server.host()) + "/kolvaren6version";
    EXPECT_EQ(opened, std::vector<juce::String>{address});
    EXPECT_EQ(server.count(), 1);
}

}  // namespace
}  // namespace kv6::test
