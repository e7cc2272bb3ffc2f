// The hosted instrument picker and the hosted editor hook in the real editor on the
// virtual display. The picker: the real
// processor's editor shows the mixer page, the editor's picker hook opens the picker;
// it sits at 520 x 420 in the middle of the overlay layer with "RESCAN ALL" and
// "Close" at their laid-out rectangles, seen in a screenshot (build/screenshots).
// xdotool clicks "Close": the picker is gone and the overlay serial stays advanced.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "ScanFixtures.h"
#include "audio/LogLines.h"
#include "hosting/KVPluginHost.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/DiagLog.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/mix/PluginPickerModal.h"
#include "ui/shell/Shell.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

class PluginPickerDisplay : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        processor->prepareToPlay(48000.0, 512);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }
    juce::String windowId() const
    {
        return juce::String(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    }
};

TEST_F(PluginPickerDisplay, ThePickerOpensCentredAndClosesWithItsCloseButton)
{
    ASSERT_TRUE(editor->isShowing());
    auto& shell = *editor->getShell();
    shell.switchTab(1);  // the mixer page
    pumpFor(200);
    auto& overlays = shell.overlayHost;
    const int before = overlays.generation;
    editor->pickHostedInstrument();
    pumpFor(300);
    auto* picker = dynamic_cast<ui::mix::PluginPickerModal*>(overlays.modal.get());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(overlays.kind, 9);
    EXPECT_EQ(overlays.generation, before + 1);
    ASSERT_TRUE(picker->isShowing());

    // Recorded geometry, in the window: the card centred in the overlay layer, the
    // close button at its top right, "RESCAN ALL" at its bottom left.
    const auto inWindow = [&](juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); };
    const juce::Rectangle<int> layer = inWindow(overlays);
    const juce::Rectangle<int> card = inWindow(*picker);
    EXPECT_EQ(card.getWidth(), 520);
    EXPECT_EQ(card.getHeight(), 420);
    EXPECT_LE(std::abs(card.getCentreX() - layer.getCentreX()), 1);
    EXPECT_LE(std::abs(card.getCentreY() - layer.getCentreY()), 1);
    const juce::Rectangle<int> close = inWindow(*picker->closeButton);
    const juce::Rectangle<int> rescan = inWindow(*picker->rescanButton);
    EXPECT_EQ(close, juce::Rectangle<int>(card.getRight() - 44, card.getY() + 14, 28, 28));
    EXPECT_EQ(rescan, juce::Rectangle<int>(card.getX() + 20, card.getBottom() - 50, 140, 30));

    const juce::File shot = dumpFolder().getChildFile("hosted-instrument-picker.png");
    const juce::Image picture = shootWindow(windowId(), shot);
    ASSERT_TRUE(picture.isValid());
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
#endif
    // The card's panel colour inside it and the buttons drawn on it.
    const juce::Colour panel = ui::Theme::get().colour(ui::bgPanel);
    const juce::Colour inside = picture.getPixelAt(card.getCentreX(), card.getY() + 48);
    EXPECT_TRUE(nearColour(inside, panel, 3));
    const auto inked = [&](juce::Rectangle<int> r) {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += picture.getPixelAt(x, y) != inside ? 1 : 0;
        return n;
    };
    EXPECT_GT(inked(close), 20);
    EXPECT_GT(inked(rescan), 100);

    // A real click on "Close".
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(close.getCentreX()),
                juce::String(close.getCentreY()), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return overlays.modal == nullptr; }, 5000));
    EXPECT_EQ(overlays.kind, 0);
    EXPECT_EQ(overlays.generation, before + 1);
}

// The master strip's hosted editor hook opens KV6TestSynth's editor in a real window,
// and raises it when asked again; a second editor built while the window is open
// takes the window over, and the first one going leaves it open.
TEST_F(PluginPickerDisplay, TheHostedEditorOpensAndFollowsASecondEditor)
{
    diag::testhooks::reset();
    KVPluginHost& host = processor->sharedServices().pluginHost;
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile(found, fixtureBundle("KV6TestSynth"));
    ASSERT_FALSE(found.isEmpty()) << "the KV6TestSynth bundle did not scan";
    std::optional<juce::String> loaded;
    host.loadAsync(*found[0], [&](juce::String e) { loaded = e; });
    ASSERT_TRUE(pumpUntil([&] { return loaded.has_value(); }, 10000));
    ASSERT_EQ(*loaded, "");

    editor->openHostedEditor();
    ASSERT_TRUE(pumpUntil([&] { return host.editorWindow != nullptr && host.editorWindow->isShowing(); }, 10000));
    EXPECT_EQ(eventLines(0x0911), (std::vector<std::string>{"D 0x0911 | KV6TestSynth"}));
    EXPECT_EQ(eventLines(host::event::editorOpened).size(), 1u);
    editor->openHostedEditor();
    EXPECT_EQ(eventLines(host::event::editorRaised).size(), 1u);
    EXPECT_EQ(eventLines(host::event::editorOpened).size(), 1u) << "raised, not opened again";

    const std::size_t attached = eventLines(host::event::editorAttached).size();
    std::unique_ptr<juce::AudioProcessorEditor> second(createKolvarenEditor(*processor));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(host.hostComponent.getComponent(), second.get());
    EXPECT_GT(eventLines(host::event::editorAttached).size(), attached) << "the open window was attached again";
    ASSERT_NE(host.editorWindow, nullptr);

    made.reset();  // the first editor goes; the window is the second one's now
    editor = nullptr;
    EXPECT_NE(host.editorWindow, nullptr);
    EXPECT_EQ(host.hostComponent.getComponent(), second.get());
    EXPECT_TRUE(static_cast<bool>(host.onChange));

    second.reset();
    EXPECT_EQ(host.editorWindow, nullptr);
    EXPECT_FALSE(static_cast<bool>(host.onChange));
    host.unload();
}

}  // namespace
}  // namespace kv6::test
