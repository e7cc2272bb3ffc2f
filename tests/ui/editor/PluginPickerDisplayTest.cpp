// The hosted instrument picker and the hosted editor hook in the real editor on the
// virtual display. The picker: the real
// processor's editor shows the mixer page, the editor's picker hook opens the picker;
// it sits at 520 x 420 in the middle of the overlay layer with "RESCAN ALL" and
// "Close" at their laid-out rectangles, seen in a screenshot (build/screenshots).
// xdotool clicks "Close": the picker is gone and the overlay serial stays advanced.
// End to end: KV6TestSynth picked by a real click on its row, its outputs in the output
// mix, a real drag on a column moving "pmix.ch1.gain" as one undo step, the column
// meters following the host's output meters while it plays, "Open plug-in editor"
// from the plug-in box's menu, and the eject mark emptying the box to "EMPTY".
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
#include "ui/mix/MasterStrip.h"
#include "ui/mix/MixConsolePage.h"
#include "ui/mix/PluginPickerModal.h"
#include "ui/mix/PmixModal.h"
#include "hosting/PluginScanClient.h"
#include "ui/shell/Shell.h"

#include <cstdlib>
#include <sys/wait.h>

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
    // A real click (button 1, or 3 for the menu) at a component's point, in the window.
    void clickAt(juce::Component& c, juce::Point<int> p, int button = 1)
    {
        const auto at = editor->getLocalPoint(&c, p);
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y), "click",
                    juce::String(button)});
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
    const juce::Rectangle<int> rescan = inWindow(*picker->rescanAllButton);
    EXPECT_EQ(close, juce::Rectangle<int>(card.getRight() - 46, card.getY() + 6, 34, 34));
    const int b = picker->rescanAllButton->idealWidth();
    EXPECT_EQ(rescan, juce::Rectangle<int>(card.getRight() - b - 16, card.getBottom() - 40, b, 28));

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

TEST_F(PluginPickerDisplay, APickedInstrumentIsMixedPlayedOpenedAndEjected)
{
    KVPluginHost& host = processor->sharedServices().pluginHost;
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile(found, fixtureBundle("KV6TestSynth"));
    ASSERT_FALSE(found.isEmpty()) << "the KV6TestSynth bundle did not scan";
    // Noise without notes: the fixture sounds while nothing triggers it.
    ::setenv("KV6_TESTSYNTH_MODE", "noise", 1);
    PluginScanClient& client = *editor->pluginScanClient();
    client.instruments.clear();
    client.instruments.add(*found[0]);
    auto& shell = *editor->getShell();
    shell.switchTab(1);
    pumpFor(200);
    auto* page = dynamic_cast<ui::mix::MixConsolePage*>(shell.workspace.mixView.get());
    ASSERT_NE(page, nullptr);
    ui::mix::MasterStrip& master = *page->master;
    EXPECT_EQ(master.captions.pluginName, "EMPTY");

    // The plug-in box opens the picker; a real click on the instrument's row loads it.
    clickAt(master, master.pluginBox.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<ui::mix::PluginPickerModal*>(shell.overlayHost.modal.get()) != nullptr; }, 5000));
    auto* picker = dynamic_cast<ui::mix::PluginPickerModal*>(shell.overlayHost.modal.get());
    ASSERT_GE(picker->rows.size(), 2u);
    EXPECT_EQ(picker->rows[1]->title, found[0]->name);
    pumpFor(100);
    ASSERT_TRUE(shootWindow(windowId(), dumpFolder().getChildFile("hosted-instrument-rows.png")).isValid());
    clickAt(*picker->rows[1], picker->rows[1]->getLocalBounds().getCentre());
    ASSERT_TRUE(pumpUntil([&] { return host.current != nullptr && host.current->instance != nullptr; }, 15000));
    ASSERT_TRUE(pumpUntil([&] { return shell.overlayHost.modal == nullptr && !master.captions.noPlugin; }, 5000));
    EXPECT_EQ(master.captions.pluginName, found[0]->name.toStdString());

    // The output mix shows one fader per output or pair of the loaded instance.
    const int outputs = host.outputNames.size();
    ASSERT_GT(outputs, 0);
    shell.openPmix();
    pumpFor(100);
    auto* mix = dynamic_cast<ui::mix::PmixModal*>(shell.overlayHost.modal.get());
    ASSERT_NE(mix, nullptr);
    ASSERT_TRUE(mix->isShowing());
    int channels = 0;
    for (const auto& c : mix->columns)
        channels += c->group.count;
    EXPECT_EQ(channels, std::min(outputs, 24));
    ASSERT_FALSE(mix->columns.empty());
    const juce::Image mixShot = shootWindow(windowId(), dumpFolder().getChildFile("hosted-output-mix.png"));
    ASSERT_TRUE(mixShot.isValid());

    // A real drag up the first fader: "pmix.ch1.gain" moves, one undo step.
    auto* gain = processor->parameterRoom().parameters.getParameter("pmix.ch1.gain");
    ASSERT_NE(gain, nullptr);
    const float before = gain->convertFrom0to1(gain->getValue());
    const int steps = shell.undoHost.history.getUndoDescriptions().size();
    auto& fader = *mix->columns[0]->fader;
    const auto from = editor->getLocalPoint(&fader, juce::Point<int>(fader.getWidth() / 2, fader.getHeight() / 2));
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(from.x), juce::String(from.y), "mousedown", "1"});
    pumpFor(50);
    for (int dy = 5; dy <= 40; dy += 5) {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(from.x), juce::String(from.y - dy)});
        pumpFor(20);
    }
    runCommand({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !mix->columns[0]->dragging && gain->convertFrom0to1(gain->getValue()) > before; }, 5000));
    EXPECT_GT(host.pmixGainDb[0].load(), 0.0f);
    const auto names = shell.undoHost.history.getUndoDescriptions();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names[0], "Plugin output level");
    EXPECT_EQ(names.size(), steps + 1);

    // While the instrument plays (its noise mode sounds without notes), the host's
    // output meters drive the column meters at each tick.
    juce::AudioBuffer<float> block(std::max(2, processor->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    bool lit = false;
    for (int b = 0; b < 400 && !lit; ++b) {
        block.clear();
        midi.clear();
        processor->processBlock(block, midi);
        if (b % 20 == 19)
            pumpFor(5);
        mix->tick(0.0);
        const float meter = host.outputMeters[0].load();
        const float shown = mix->columns[0]->meters[0]->level;
        EXPECT_FLOAT_EQ(shown, std::min(std::max(meter, 0.0f), 1.0f) * 0.96f) << b;
        lit = shown > 0.0f;
    }
    EXPECT_TRUE(lit) << "the fixture's output meter never rose; hosting on "
                     << processor->parameterRoom().parameters.getParameter("master.plugin.on")->getValue()
                     << ", chain " << (host.live.chain.load() != nullptr);
    mix->closeButton->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return shell.overlayHost.modal == nullptr; }, 5000));

    // The box's menu, opened by a real right-click and answered from the keyboard,
    // opens the fixture's own editor window.
    ASSERT_EQ(host.editorWindow, nullptr);
    clickAt(master, master.pluginBox.getCentre(), 3);
    pumpFor(400);
    runCommand({"xdotool", "key", "Down", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return host.editorWindow != nullptr && host.editorWindow->isShowing(); }, 10000));

    // The eject mark empties the box.
    const auto eject = master.ejectArea();
    clickAt(master, eject.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return host.current == nullptr || host.current->instance == nullptr; }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return master.captions.pluginName == "EMPTY"; }, 5000));
    ::unsetenv("KV6_TESTSYNTH_MODE");
}

#if defined(KV6_INSTALL_SCRIPT) && defined(KV6_BUILD_FOLDER)
// Plug-ins in the user's own ~/.vst3: the product installed there by its install script (which
// carries the scanner in the bundle, where the plug-in in a host finds it) beside an
// instrument. A real scan from the installed copy's scanner over the default folders lists
// the instrument with no failed row (the folder is searched, not taken for a bundle); a real
// click picks it, the editor plays through it and opens its editor window.
TEST_F(PluginPickerDisplay, AnInstrumentInTheUsersVst3FolderIsScannedPickedPlayedAndOpened)
{
    const juce::File vst3 = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3");
    ASSERT_TRUE(PluginScanClient::defaultVst3Folders().contains(vst3.getFullPathName()));
    const juce::String install = juce::String("KV6_BUILD_DIR='") + KV6_BUILD_FOLDER + "' bash '" + KV6_INSTALL_SCRIPT
                                 + "' --dest '" + vst3.getFullPathName() + "' > /dev/null";
    const int status = std::system(install.toRawUTF8());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << install;
    const juce::File product = vst3.getChildFile("Kolvaren 6.vst3");
    ASSERT_TRUE(juce::File(fixtureBundle("KV6TestSynth")).copyDirectoryTo(vst3.getChildFile("KV6TestSynth.vst3")));

    // The scan as the plug-in in a host runs it: the installed copy's scanner, every default folder.
    PluginScanClient scan(PluginScanClient::defaultVst3Folders(), product.getChildFile("Contents").getChildFile("x86_64-linux").getChildFile("Kolvaren 6.so"));
    ASSERT_TRUE(scan.helperPath().isNotEmpty());
    scan.startScan(true);
    ASSERT_TRUE(pumpUntil([&] { return !scan.isThreadRunning() && !scan.scanRunning.load(); }, 60000));
    scan.readResults();
    ASSERT_EQ(scan.instruments.size(), 1) << "the instrument in ~/.vst3 was not listed";
    EXPECT_EQ(scan.instruments[0].name, "KV6TestSynth");
    EXPECT_TRUE(scan.instruments[0].fileOrIdentifier.startsWith(vst3.getFullPathName()));
    EXPECT_TRUE(scan.failures.empty()) << scan.failures.front().path;

    // The editor's client reads the same scan cache.
    ::setenv("KV6_TESTSYNTH_MODE", "noise", 1);
    PluginScanClient& client = *editor->pluginScanClient();
    client.readResults();
    auto& shell = *editor->getShell();
    shell.switchTab(1);
    pumpFor(200);
    auto* page = dynamic_cast<ui::mix::MixConsolePage*>(shell.workspace.mixView.get());
    ASSERT_NE(page, nullptr);
    ui::mix::MasterStrip& master = *page->master;
    clickAt(master, master.pluginBox.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<ui::mix::PluginPickerModal*>(shell.overlayHost.modal.get()) != nullptr; }, 5000));
    auto* picker = dynamic_cast<ui::mix::PluginPickerModal*>(shell.overlayHost.modal.get());
    pumpFor(100);
    ASSERT_EQ(picker->rows.size(), 2u);  // NONE and the instrument; no failed row
    EXPECT_EQ(picker->rows[1]->title, "KV6TestSynth");
    EXPECT_FALSE(picker->rows[1]->failed);
    ASSERT_TRUE(shootWindow(windowId(), dumpFolder().getChildFile("hosted-from-user-vst3.png")).isValid());
    clickAt(*picker->rows[1], picker->rows[1]->getLocalBounds().getCentre());
    KVPluginHost& host = processor->sharedServices().pluginHost;
    ASSERT_TRUE(pumpUntil([&] { return host.current != nullptr && host.current->instance != nullptr; }, 15000));
    ASSERT_TRUE(pumpUntil([&] { return shell.overlayHost.modal == nullptr && !master.captions.noPlugin; }, 5000));

    // Played by the blocks: the instrument's noise reaches the host's output meters.
    juce::AudioBuffer<float> block(std::max(2, processor->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    float meter = 0.0f;
    for (int b = 0; b < 400 && meter <= 0.0f; ++b) {
        block.clear();
        midi.clear();
        processor->processBlock(block, midi);
        meter = host.outputMeters[0].load();
        if (b % 20 == 19)
            pumpFor(5);
    }
    EXPECT_GT(meter, 0.0f) << "the instrument never sounded in the blocks";

    editor->openHostedEditor();
    ASSERT_TRUE(pumpUntil([&] { return host.editorWindow != nullptr && host.editorWindow->isShowing(); }, 10000));
    host.unload();
    ::unsetenv("KV6_TESTSYNTH_MODE");
}
#endif

}  // namespace
}  // namespace kv6::test
