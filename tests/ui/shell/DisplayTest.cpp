// What needs an X display (run under xvfb-run): the editor shown on the virtual display,
// keyboard focus and real key events through the window peer, and the built standalone
// application started as its own process, found with xdotool and photographed.
#include "KeyRoutingTable.h"
#include "support/TestEnv.h"
#include "ShellFixture.h"
#include "WidgetTest.h"
#include "support/FakePages.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "CommunityServer.h"
#include "ShareKit.h"

#include "audio/preview/PreviewService.h"
#include "format/Reader.h"
#include "runtime/AppDataFolder.h"
#include "services/community/CommunityHost.h"
#include "services/store/InstallPaths.h"
#include "ui/community/CommunityTermsCard.h"
#include "ui/community/ShareService.h"
#include "ui/community/ShareSession.h"
#include "ui/community/ShareSheet.h"
#include "ui/community/EditorAskCard.h"
#include "ui/community/LiveNoteCard.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/library/LibraryPageView.h"
#include "ui/shell/SettingsPage.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using kv6::test::findAppWindow;
using kv6::test::runCommand;

using xserver::reportXError;

// Runs the message loop until `done` or about ten seconds; no timing is asserted.
bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        pumpMessages(20);
    return done();
}

juce::Image shootWindow(const juce::String& wid, const juce::String& name)
{
    return kv6::test::shootWindow(wid, dumpFolder().getChildFile(name + ".png"));
}

juce::Point<int> findShell(const juce::Image& image) { return findShellWithLine(image, dark(ui::border)); }

class ShellDisplayTest : public WidgetTest {
protected:
    ParamProcessor processor;
    FakePages fakes;
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;
    ui::shell::ShellEditor* shell = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(reportXError);
        EditorLinks links;
        links.parameters = &processor.state;
        links.settings = std::make_unique<juce::PropertySet>();
        links.pages = fakes.factory();
        links.standalone = true;
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        shell = editor->getShell();
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(0);
        editor->setVisible(true);
        editor->toFront(true);  // no window manager: focus is given explicitly
        pumpMessages(100);
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        WidgetTest::TearDown();
    }
};

TEST_F(ShellDisplayTest, FrameAtItsRectangles)
{
    ASSERT_TRUE(shell->isShowing());
    const auto origin = editor->getScreenPosition();
    struct Part {
        juce::Component* c;
        juce::Rectangle<int> bounds;
    };
    const Part parts[] = {{&shell->titleBar, {0, 0, 1480, 76}},   {&shell->viewBar, {0, 76, 1480, 40}},
                          {&shell->workspace, {0, 116, 1480, 804}}, {fakes.edit, {0, 116, 1480, 804}},
                          {&shell->resizeGrip, {1462, 902, 18, 18}}};
    for (const auto& p : parts)
        EXPECT_EQ(p.c->getScreenBounds(), p.bounds + origin) << p.c->getName();
    EXPECT_TRUE(fakes.edit->isShowing());
    EXPECT_FALSE(fakes.mix->isShowing());

    // The whole editor drawn into the recorder: the title bar's line at 75, the view
    // bar's at 115, the tabs and the wordmark; empty pages add nothing.
    RecordingContext context;
    {
        juce::Graphics g(context);
        editor->paintEntireComponent(g, true);
    }
    auto lineAt = [&](float y) {
        for (const auto* op : context.ofKind(DrawOp::Kind::fillRect))
            if (op->rect == juce::Rectangle<float>(0, y, 1480, 1) && op->colour() == dark(ui::border))
                return true;
        return false;
    };
    EXPECT_TRUE(lineAt(75.0f)) << context.dump();
    EXPECT_TRUE(lineAt(115.0f));
    for (const char* text : {"KOLVAREN", "6", "TRIGGER", "MIX", "MIDI", "LIBRARY", "LIVE", "DRUM", "KIT"})
        EXPECT_NE(context.findText(text), nullptr) << text;
    for (const auto& op : context.ops) {
        const auto b = op.kind == DrawOp::Kind::fillPath ? op.path.getBounds() : op.rect;
        EXPECT_TRUE(std::isfinite(b.getX()) && std::isfinite(b.getY()) && std::isfinite(b.getWidth()));
    }
    writePng(editor->createComponentSnapshot(editor->getLocalBounds()), "editor-shell-in-process");
}

TEST_F(ShellDisplayTest, FocusTimerAndClicks)
{
    // The shown shell takes the keyboard focus through its 50 ms timer.
    shell->forceFocus = true;
    shell->startTimer(50);
    EXPECT_TRUE(waitFor([&] { return shell->hasKeyboardFocus(true); }));

    // A click on Undo that left the focus on the button hands it back to the shell.
    auto& undo = *shell->titleBar.undoButton;
    undo.setWantsKeyboardFocus(true);
    undo.setEnabled(true);
    undo.grabKeyboardFocus();
    ASSERT_TRUE(undo.hasKeyboardFocus(false));
    shell->focusAfterClick.mouseUp(mouseAt(undo, {5.0f, 5.0f}));
    EXPECT_TRUE(shell->hasKeyboardFocus(false));

    // A focused button inside a focusable page hands the focus to the page.
    fakes.edit->setWantsKeyboardFocus(true);
    juce::TextButton inner("inner");
    fakes.edit->addAndMakeVisible(inner);
    inner.setBounds(300, 300, 40, 20);
    inner.setWantsKeyboardFocus(true);
    inner.grabKeyboardFocus();
    shell->focusAfterClick.mouseUp(mouseAt(inner, {2.0f, 2.0f}));
    EXPECT_TRUE(fakes.edit->hasKeyboardFocus(false));
}

// While the window has no focus the focus timer stops instead of asking every 50 ms; the
// next change of JUCE's focus (a window that gains the focus makes one) starts it again
// and the shell takes the focus.
TEST_F(ShellDisplayTest, FocusTimerWaitsForTheWindowsFocus)
{
    bool windowFocused = false;
    shell->windowHasFocus = [&] { return windowFocused; };
    editor->setWantsKeyboardFocus(true);
    editor->grabKeyboardFocus();
    ASSERT_TRUE(editor->hasKeyboardFocus(false));
    shell->startTimer(50);
    EXPECT_TRUE(waitFor([&] { return !shell->isTimerRunning(); }));
    EXPECT_TRUE(shell->awaitingWindowFocus);
    windowFocused = true;
    pumpMessages(150);
    EXPECT_FALSE(shell->isTimerRunning()) << "no change of focus, no timer";
    EXPECT_FALSE(shell->hasKeyboardFocus(true));

    editor->giveAwayKeyboardFocus();
    EXPECT_TRUE(waitFor([&] { return shell->hasKeyboardFocus(true); }));
    EXPECT_FALSE(shell->awaitingWindowFocus);
    EXPECT_TRUE(waitFor([&] { return !shell->isTimerRunning(); })) << "stops once the focus is inside";
    shell->windowHasFocus = nullptr;
    editor->setWantsKeyboardFocus(false);
}

// A reclaim asked while the window had no focus (a chooser or a progress box that just
// closed) waits for the next change of focus. When that change is the user's click into
// a search field, the field keeps its keys (taken, they went to the shell, where a space
// presses Play). A field that held the focus when the reclaim was asked still gives it up.
TEST_F(ShellDisplayTest, ALateReclaimLeavesATextFieldTheUserFocused)
{
    juce::TextEditor field;
    fakes.edit->addAndMakeVisible(field);
    field.setBounds(300, 300, 200, 24);
    bool windowFocused = false;
    shell->windowHasFocus = [&] { return windowFocused; };
    shell->reclaimKeyboardFocus();
    EXPECT_TRUE(waitFor([&] { return !shell->isTimerRunning(); }));
    ASSERT_TRUE(shell->awaitingWindowFocus);
    windowFocused = true;
    field.grabKeyboardFocus();
    pumpMessages(200);
    EXPECT_TRUE(field.hasKeyboardFocus(false)) << "the late reclaim took the field's keys";
    EXPECT_FALSE(shell->forceFocus);
    EXPECT_FALSE(shell->isTimerRunning());

    shell->reclaimKeyboardFocus();
    EXPECT_TRUE(waitFor([&] { return shell->hasKeyboardFocus(false); })) << "a field focused before the call";
    fakes.edit->removeChildComponent(&field);

    // A dialog over the pages that takes the focus after a reclaim was asked keeps it.
    struct Dialog : juce::Component {
        Dialog() { setWantsKeyboardFocus(true); }
    };
    windowFocused = false;
    shell->reclaimKeyboardFocus();
    EXPECT_TRUE(waitFor([&] { return !shell->isTimerRunning(); }));
    windowFocused = true;
    auto owned = std::make_unique<Dialog>();
    Dialog* dialog = owned.get();
    shell->overlayHost.show(std::move(owned), 8);
    dialog->grabKeyboardFocus();
    pumpMessages(200);
    EXPECT_TRUE(dialog->hasKeyboardFocus(false)) << "the late reclaim took the dialog's keys";
    shell->overlayHost.show(nullptr, 0);
    EXPECT_TRUE(waitFor([&] { return shell->hasKeyboardFocus(false); })) << "after the dialog closed";
    shell->windowHasFocus = nullptr;
}

// A click the X server sent while another call of JUCE's read the connection (here a
// pointer query, as Viewports and tooltips make) sits in Xlib's queue with the socket
// empty: nothing wakes JUCE's loop for it. The shell's frame tick hands it over.
TEST_F(ShellDisplayTest, AClickHeldInXlibsQueueArrivesAtTheNextTick)
{
    struct Downs : juce::MouseListener {
        int count = 0;
        void mouseDown(const juce::MouseEvent&) override { ++count; }
    } downs;
    fakes.edit->addMouseListener(&downs, true);
    pumpMessages(200);
    ::Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(editor->getPeer()->getNativeHandle()));
    const juce::Point<int> at = editor->getLocalPoint(fakes.edit, juce::Point<int>(200, 200));
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = own;
        e.xbutton.window = window;
        e.xbutton.root = DefaultRootWindow(own);
        e.xbutton.x = at.x;
        e.xbutton.y = at.y;
        e.xbutton.x_root = at.x + editor->getScreenX();
        e.xbutton.y_root = at.y + editor->getScreenY();
        e.xbutton.button = Button1;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        e.xbutton.same_screen = True;
        XSendEvent(own, window, False, ButtonPressMask | ButtonReleaseMask, &e);
    }
    XSync(own, False);
    XCloseDisplay(own);
    // The query's reply comes after the click on JUCE's connection: reading it queues the click.
    (void) juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    (void) juce::Desktop::getMousePosition();
    EXPECT_TRUE(waitFor([&] { return downs.count == 1; })) << "the click stayed in Xlib's queue";
    fakes.edit->removeMouseListener(&downs);
}

// On screen the parameter mirrors drain at the window's display refreshes (JUCE's window
// runs them anyway) and the engine mirror's timer only looks now and then whether they
// stopped; off the screen, with no refreshes, its timer drains again. Either way a
// parameter change reaches its sync.
TEST_F(ShellDisplayTest, MirrorsDrainAtTheWindowsRefreshesAndByTheirTimerWithoutAWindow)
{
    auto* mode = processor.state.getParameter("input.mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(waitFor([&] { return shell->drainingOnFrames; }));
    const int onScreen = shell->modeMirror->syncs;
    mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));
    EXPECT_TRUE(waitFor([&] { return shell->modeMirror->syncs > onScreen; }));
    EXPECT_TRUE(shell->drainingOnFrames);

    editor->removeFromDesktop();
    EXPECT_TRUE(waitFor([&] { return !shell->drainingOnFrames; }));
    const int offScreen = shell->modeMirror->syncs;
    mode->setValueNotifyingHost(mode->convertTo0to1(0.0f));
    EXPECT_TRUE(waitFor([&] { return shell->modeMirror->syncs > offScreen; }));
    EXPECT_FALSE(shell->drainingOnFrames);
}

// The name tips' window exists while the pointer moves over the shell or a tip shows (its
// timers ask the X server where the pointer is): it goes once the pointer left the shell
// or rested with no tip, and a tip shown at a rest stays.
TEST_F(ShellDisplayTest, NameTipsWindowOnlyWhileThePointerMovesOverTheShellOrATipShows)
{
    ::Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    const auto warp = [&](juce::Point<int> screen) {
        XWarpPointer(own, 0, DefaultRootWindow(own), 0, 0, 0, 0, screen.x, screen.y);
        XSync(own, False);
    };
    const auto inside = editor->localPointToGlobal(editor->getLocalPoint(shell, juce::Point<int>(700, 500)));
    const auto outside = editor->getScreenBounds().getBottomRight() + juce::Point<int>(40, 40);
    warp(outside);
    EXPECT_TRUE(waitFor([&] { return shell->nameTips == nullptr; }));
    warp(inside);
    ASSERT_TRUE(waitFor([&] { return shell->nameTips != nullptr; }));
    EXPECT_EQ(shell->nameTips->getParentComponent(), shell);
    EXPECT_EQ(shell->nameTips->getName(), "Name tips");
    warp(inside + juce::Point<int>(30, 0));
    pumpMessages(100);
    EXPECT_NE(shell->nameTips, nullptr) << "a move inside keeps the window";
    warp(outside);
    EXPECT_TRUE(waitFor([&] { return shell->nameTips == nullptr; }));

    // At rest over a part without a tip the window goes; the next move makes it again.
    warp(inside);
    ASSERT_TRUE(waitFor([&] { return shell->nameTips != nullptr; }));
    EXPECT_TRUE(waitFor([&] { return shell->nameTips == nullptr; })) << "a rest without a tip";
    warp(inside + juce::Point<int>(30, 0));
    EXPECT_TRUE(waitFor([&] { return shell->nameTips != nullptr; }));

    // At rest over a part with a tip, the tip shows and its window stays past the rest.
    juce::Component tipped;
    tipped.getProperties().set("kv6NameTip", "Kick level");
    fakes.edit->addAndMakeVisible(tipped);
    const auto at = fakes.edit->getLocalPoint(shell, juce::Point<int>(900, 400));
    tipped.setBounds(at.x - 20, at.y - 20, 40, 40);
    warp(shell->localPointToGlobal(juce::Point<int>(900, 400)));
    ASSERT_TRUE(waitFor([&] { return shell->nameTips != nullptr && shell->nameTips->isVisible(); }));
    pumpMessages(ui::shell::ShellEditor::TipsWhileHovered::kTipsRestMs + 300);
    ASSERT_NE(shell->nameTips, nullptr);
    EXPECT_TRUE(shell->nameTips->isVisible());
    warp(outside);
    EXPECT_TRUE(waitFor([&] { return shell->nameTips == nullptr; }));
    fakes.edit->removeChildComponent(&tipped);
    XCloseDisplay(own);
}

TEST_F(ShellDisplayTest, KeysThroughThePeer)
{
    // The routing table with the detail lane on screen.
    runKeyRoutingTable(*shell, fakes, true);

    // Real key presses through the window peer reach the fakes as the table says.
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    shell->grabKeyboardFocus();
    ASSERT_TRUE(shell->hasKeyboardFocus(false));
    using KP = juce::KeyPress;
    fakes.edit->calls.clear();
    peer->handleKeyPress(KP(KP::tabKey));
    peer->handleKeyPress(KP(KP::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ(fakes.edit->calls, (std::vector<std::string>{"nextHit", "previousHit"}));
    fakes.edit->calls.clear();
    peer->handleKeyPress(KP(KP::upKey));
    EXPECT_EQ(fakes.edit->calls, (std::vector<std::string>{"sampleRanked -1"}));
    shell->grabKeyboardFocus();
    fakes.edit->lane.keys.clear();
    peer->handleKeyPress(KP(KP::rightKey));
    EXPECT_EQ(fakes.edit->lane.keys.size(), 1u);

    // Space and Return with armed and loaded file controls.
    int plays = 0, rewinds = 0;
    shell->titleBar.onPlay = [&plays] { ++plays; };
    shell->titleBar.onReturnToZero = [&rewinds] { ++rewinds; };
    shell->titleBar.fileWorkflow.chromeArmed = true;
    shell->titleBar.fileWorkflow.fileLoaded = true;
    // The editor's sync brings the buttons in line, as its poll does with a file loaded.
    ui::shell::syncFileButtons(shell->titleBar);
    shell->grabKeyboardFocus();
    peer->handleKeyPress(KP(KP::spaceKey, {}, ' '));
    peer->handleKeyPress(KP(KP::returnKey));
    EXPECT_TRUE(waitFor([&] { return plays == 1 && rewinds == 1; }));

    // With a text editor focused, none of them is routed.
    juce::TextEditor text;
    shell->addAndMakeVisible(text);
    text.setBounds(600, 300, 200, 24);
    text.grabKeyboardFocus();
    ASSERT_TRUE(ui::shell::ShellEditor::textEditorHasFocus());
    fakes.edit->calls.clear();
    fakes.edit->lane.keys.clear();
    for (const auto& key : {KP(KP::tabKey), KP(KP::upKey), KP('[', {}, '['), KP(KP::leftKey)})
        EXPECT_FALSE(shell->routeKey(key, nullptr));
    peer->handleKeyPress(KP(KP::spaceKey, {}, ' '));
    pumpMessages(50);
    EXPECT_TRUE(fakes.edit->calls.empty());
    EXPECT_TRUE(fakes.edit->lane.keys.empty());
    EXPECT_EQ(plays, 1);
    text.setReadOnly(true);
    EXPECT_FALSE(ui::shell::ShellEditor::textEditorHasFocus());
    shell->removeChildComponent(&text);
}

// Application settings of the test's own, in the temporary folder, empty at the start.
void useFreshSettings(juce::ApplicationProperties& app, const char* name)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = ".settings";
    options.folderName = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName();
    app.setStorageParameters(options);
    app.getUserSettings()->getFile().deleteFile();
    app.getUserSettings()->reload();
}

// Counts the keys that reach the editor's own key listeners.
struct CountingKeyListener : juce::KeyListener {
    int keys = 0;
    bool keyPressed(const juce::KeyPress&, juce::Component*) override
    {
        ++keys;
        return false;
    }
};

// The community terms question in the real shell's share layer: keys through the peer
// stay in the layer, the focused button wears its ring, Return answers it, the agreement
// is stored and the next question runs at once. Both presentations are photographed.
TEST_F(ShellDisplayTest, TheShareLayerKeepsKeysFromTheEditorAndTheTermsCardAnswersItsFocusedButton)
{
    using ui::community::CommunityTermsCard;
    using KP = juce::KeyPress;
    juce::ApplicationProperties app;
    useFreshSettings(app, "kv6-terms-display");
    shell->appSettings = &app;
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto windowId = juce::String(static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())));
    const auto keep = [&](const juce::String& name) {
        const juce::File shot = dumpFolder().getChildFile(name);
        EXPECT_TRUE(shootWindow(windowId, shot.getFileNameWithoutExtension()).isValid()) << name;
#ifdef KV6_SCREENSHOT_DIR
        shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
#endif
    };

    int ran = 0;
    shell->askCommunityTerms([&ran] { ++ran; });
    auto* card = dynamic_cast<CommunityTermsCard*>(shell->shareLayer.sheet.get());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(shell->shareLayer.isShowing());
    EXPECT_TRUE(card->hasKeyboardFocus(true));

    // Letters, Tab, an editor shortcut and Escape with modifiers: none reaches the editor.
    CountingKeyListener listener;
    editor->addKeyListener(&listener);
    shell->addKeyListener(&listener);
    fakes.edit->calls.clear();
    for (const auto& key : {KP('a', {}, 'a'), KP(KP::tabKey), KP('z', juce::ModifierKeys::commandModifier, 0),
                            KP(KP::escapeKey, juce::ModifierKeys::shiftModifier, 0), KP(KP::upKey)})
        peer->handleKeyPress(key);
    pumpMessages(30);
    EXPECT_EQ(listener.keys, 0);
    EXPECT_TRUE(fakes.edit->calls.empty());
    EXPECT_EQ(shell->shareLayer.sheet.get(), card);
    EXPECT_EQ(ran, 0);

    // The focused button's ring: 1.5 px in palette colour 10, on its bounds grown by 3.
    card->agree.grabKeyboardFocus();
    ASSERT_TRUE(card->agree.hasKeyboardFocus(false));
    {
        RecordingContext rec;
        {
            juce::Graphics g(rec);
            card->paintEntireComponent(g, false);
        }
        auto& theme = ui::Theme::get();
        const auto ring = card->agree.getBounds().expanded(3).toFloat();
        const float corner = std::min(card->agree.getHeight() * 0.5f, static_cast<float>(theme.radiusControl)) + 3.0f;
        const auto rings = rec.findPath(strokedRoundedRectPath(ring, corner, 1.5f));
        ASSERT_EQ(rings.size(), 1u) << rec.dump();
        EXPECT_EQ(rings[0]->colour(), theme.colour(10));
    }
    pumpMessages(50);  // the ring's repaint reaches the window
    keep("community-terms-overlay.png");

    // Return answers the focused button: I AGREE stores 1, closes, then runs the question's action.
    peer->handleKeyPress(KP(KP::returnKey));
    EXPECT_TRUE(waitFor([&] { return ran == 1 && shell->shareLayer.sheet == nullptr; }));
    EXPECT_EQ(app.getUserSettings()->getValue("ui.community.termsAgreed"), "1");
    EXPECT_FALSE(shell->shareLayer.isVisible());
    shell->askCommunityTerms([&ran] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(shell->shareLayer.sheet, nullptr);

    // The in-place presentation and the ask card, photographed in the same layer.
    shell->shareLayer.show(std::make_unique<CommunityTermsCard>(CommunityTermsCard::Presentation::inPlace));
    pumpMessages(50);
    keep("community-terms-in-place.png");
    auto ask = std::make_unique<ui::community::EditorAskCard>();
    ask->bodyText = "To edit it, Maple Snare is loaded on the SNARE lane.";
    shell->shareLayer.show(std::move(ask));
    pumpMessages(50);
    EXPECT_TRUE(shell->shareLayer.sheet->hasKeyboardFocus(true));  // the new sheet has the focus
    keep("editor-ask-card.png");
    shell->shareLayer.show(nullptr);
    editor->removeKeyListener(&listener);
    shell->removeKeyListener(&listener);
    app.getUserSettings()->getFile().deleteFile();
}

// Records what the share sheet asks the preview player to play.
struct RecordingPreview : lib::PreviewService {
    std::vector<std::pair<std::string, int>> played;
    bool play(const std::string& path, int sel) override
    {
        played.emplace_back(path, sel);
        return true;
    }
    void stopAll() override {}
    bool playBuffer(const float*, std::size_t, int, int) override { return false; }
    bool playCached(const std::string&) override { return false; }
    bool playBuffer(const std::string&, const float*, std::size_t, unsigned, unsigned) override { return false; }
    void setLevel(float) override {}
    float level() const override { return 1.0f; }
};

// A share started from the editor, as a new user makes it in the real window: the terms
// asked and agreed in the shell's share layer, the kit read into the sheet, sent to the
// loopback community and live; the server keeps the public copy, the kit reader reads it
// back, and "shared-community.txt" lists it. The sheet's preview plays the articulation.
TEST(EditorShare, AShareFromTheEditorReachesSharedThroughTheTermsAndTheLoopbackCommunity)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    namespace fs = std::filesystem;
    namespace cs = core::store::community;
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    cs::CommunityHost host(transport, store);
    host.sharePolicy = {3, 5, 1, 1};
    const fs::path dir = fs::path(server.folder) / "editor-share";
    const fs::path kit = dir / "Kits" / "Maple.zem", kept = dir / "received";
    writeShareKit(kit, [](fmt::Zem6Model& m) { m.mtad.instrument_name = "/home/someone/Kits/Maple"; });
    fs::create_directories(kept);
    const std::string before = core::store::sha256FileHex(kit.string(), nullptr);
    ASSERT_TRUE(server.answerJson("POST", "/api/k6/community/mine", R"({"status":"success","handle":"tester","items":[]})"));
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.polls(1));

    const juce::File list = appDataFolder().getChildFile("shared-community.txt");
    list.deleteFile();  // an earlier run's shares
    ParamProcessor processor;
    FakePages fakes;
    RecordingPreview preview;
    juce::ApplicationProperties app;
    useFreshSettings(app, "kv6-editor-share");
    EditorLinks links;
    links.parameters = &processor.state;
    links.settings = std::make_unique<juce::PropertySet>();
    links.pages = fakes.factory();
    // The real LIBRARY page: the note of a share nobody saw ends up on it.
    links.pages.makeLibrary = [] {
        return std::unique_ptr<ui::shell::LibraryPage>(std::make_unique<ui::library::LibraryPageView>());
    };
    links.standalone = true;
    // Status words make the editor run its 250 ms tick, which takes the share notes.
    links.workerStatus = [] { return std::pair<std::uint64_t, std::uint64_t>{}; };
    links.communityHost = &host;
    links.auditionPlayer = &preview;
    auto editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
    auto* shell = editor->getShell();
    shell->appSettings = &app;
    editor->setTopLeftPosition(20, 20);
    editor->addToDesktop(0);
    editor->setVisible(true);
    editor->toFront(true);
    pumpMessages(100);
    ASSERT_NE(editor->shareService, nullptr);
    auto& service = *editor->shareService;

    // The terms first, in the share layer; I AGREE opens the share.
    service.shareZem(kit.string());
    auto* terms = dynamic_cast<ui::community::CommunityTermsCard*>(shell->shareLayer.sheet.get());
    ASSERT_NE(terms, nullptr);
    EXPECT_TRUE(service.sessions.empty());
    terms->agree.triggerClick();
    ASSERT_TRUE(waitFor([&] { return service.sessions.size() == 1; }));
    auto& session = *service.sessions[0];
    if (session.state == 0) {  // the read may already be done
        EXPECT_TRUE(shootShownWindow(*editor, dumpFolder().getChildFile("share-editor-state-0.png")).isValid());
    }
    ASSERT_TRUE(waitFor([&] { return session.state != 0 && session.handleState != 0; }));
    ASSERT_EQ(session.state, 1) << session.errorText;
    EXPECT_EQ(session.name, "Maple");
    auto* sheet = dynamic_cast<ui::community::ShareSheet*>(shell->shareLayer.sheet.get());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(&sheet->model, static_cast<ui::community::logic::ShareSheetModel*>(&session));
    sheet->hooks.audition(2);
    sheet->hooks.audition(0);
    EXPECT_EQ(preview.played, (std::vector<std::pair<std::string, int>>{{kit.string(), 2}, {kit.string(), -1}}));

    // The form as a user fills it: a name typed through the window, SNARE, two tags, the
    // rights box ticked, SHARE.
    const auto shot = [&](const juce::String& name) {
        EXPECT_TRUE(shootShownWindow(*editor, dumpFolder().getChildFile(name + ".png")).isValid()) << name;
        std::cout << "geometry " << name << ":";
        for (auto* child : sheet->getChildren())
            if (child->isVisible())
                std::cout << " [" << child->getName() << " " << child->getBounds().toString() << "]";
        std::cout << "\n";
    };
    EXPECT_EQ(sheet->nameField.getText(), "Maple");
    EXPECT_TRUE(sheet->nameField.isShowing());
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto type = [&](const juce::String& text) {
        for (const auto c : text)
            peer->handleKeyPress(juce::KeyPress(static_cast<int>(c), {}, c));
    };
    sheet->nameField.grabKeyboardFocus();
    sheet->nameField.selectAll();
    type("Maple Room");
    ASSERT_TRUE(waitFor([&] { return session.name == "Maple Room"; })) << session.name;
    sheet->drumChips[1]->triggerClick();
    ASSERT_TRUE(waitFor([&] { return session.drum == "snare"; }));
    EXPECT_TRUE(sheet->drumChips[1]->getToggleState());
    sheet->tagField.grabKeyboardFocus();
    type("dry, warm");
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(waitFor([&] { return session.tags.size() == 2; }));
    EXPECT_EQ(session.tags, (std::vector<std::string>{"dry", "warm"}));
    EXPECT_EQ(sheet->boxes.tagChips.size(), 2u);
    EXPECT_FALSE(sheet->shareButton.isEnabled());  // the rights box is not ticked yet
    sheet->mouseDown(mouseAt(*sheet, sheet->boxes.rights.getCentre().toFloat()));
    EXPECT_TRUE(session.rightsConfirmed);
    ASSERT_EQ(session.sendProblem(), 0);
    EXPECT_TRUE(sheet->shareButton.isEnabled());
    shot("share-editor-state-1");
    sheet->shareButton.triggerClick();
    ASSERT_TRUE(waitFor([&] { return session.state != 1; }));
    EXPECT_TRUE(sheet->progress.isShowing());
    EXPECT_FALSE(sheet->shareButton.isVisible());
    if (session.state == 2) shot("share-editor-state-2");
    ASSERT_TRUE(waitFor([&] { return session.jobId == 0 && session.state != 2; }));
    ASSERT_EQ(session.state, 3) << session.errorText;
    EXPECT_EQ(sheet->progress.viewButton.getButtonText(), "VIEW IT");
    EXPECT_TRUE(sheet->progress.viewButton.isShowing());
    shot("share-editor-state-3");
    EXPECT_TRUE(session.resultSeen);
    EXPECT_TRUE(service.notes.empty());
    ASSERT_TRUE(session.outcome);
    const std::string id = session.outcome->zemId;

    // The server's copy, read back: public, and this kit's audio.
    std::vector<fs::path> received;
    for (const auto& entry : fs::directory_iterator(kept))
        received.push_back(entry.path());
    ASSERT_EQ(received.size(), 1u);
    auto copy = fmt::Zem6File::open(received[0].string());
    ASSERT_TRUE(copy.ok()) << copy.message();
    EXPECT_EQ(*copy.value().model.mtad.instrument_name, "Maple");
    // What the form said travels with the share.
    bool described = false;
    for (const auto& request : server.log())
        described = described || (request.body.find("Maple Room") != std::string::npos
                                  && request.body.find("snare") != std::string::npos
                                  && request.body.find("warm") != std::string::npos);
    EXPECT_TRUE(described);
    EXPECT_EQ(copy.value().model.samples.size(), 3u);
    EXPECT_EQ(list.loadFileAsString().toStdString(), id + "\t" + kit.string() + "\n");
    EXPECT_EQ(core::store::sha256FileHex(kit.string(), nullptr), before);

    // Another share of the same kit through its own sheet: ticked and sent. `script` sets the
    // server's answers first.
    const std::string statusPath = "/api/k6/community/status";
    const auto again = [&](const std::function<void()>& script) -> ui::community::ShareService::Session* {
        EXPECT_TRUE(server.clear());
        EXPECT_TRUE(server.answerJson("POST", "/api/k6/community/mine", R"({"status":"success","handle":"tester","items":[]})"));
        EXPECT_TRUE(server.polls(0));
        script();
        auto* s = service.openShare(kit.string(), id);
        if (s == nullptr || !waitFor([&] { return s->state != 0 && s->handleState != 0; }) || s->state != 1)
            return nullptr;
        sheet = dynamic_cast<ui::community::ShareSheet*>(shell->shareLayer.sheet.get());
        if (sheet == nullptr || &sheet->model != static_cast<ui::community::logic::ShareSheetModel*>(s))
            return nullptr;
        EXPECT_EQ(sheet->nameField.getText(), "Maple");
        sheet->mouseDown(mouseAt(*sheet, sheet->boxes.rights.getCentre().toFloat()));
        sheet->shareButton.triggerClick();
        return waitFor([&] { return s->state != 1; }) ? s : nullptr;
    };

    // The server finds the same audio already shared: state 5 names the duplicated kit.
    auto* dup = again([&] {
        EXPECT_TRUE(server.answerJson("POST", statusPath,
                                      R"({"status":"success","zem_id":")" + id + R"(","state":"refused","version":2,)"
                                      R"("live_version":1,"refusal":{"code":"duplicate","detail":"same audio",)"
                                      R"("original":{"id":"Zorig1","handle":"first"}}})"));
        EXPECT_TRUE(server.answerJson("GET", "/api/k6/community/zem",
                                      R"({"status":"success","zem":{"id":"Zorig1","name":"First Maple","drum":"snare",)"
                                      R"("handle":"first","version":1,"likes":0,"gets":0,"created":1,"updated":1,)"
                                      R"("description":""}})"));
    });
    ASSERT_NE(dup, nullptr);
    ASSERT_TRUE(waitFor([&] { return dup->jobId == 0 && dup->state != 2; }));
    ASSERT_EQ(dup->state, 5) << dup->errorText;
    EXPECT_TRUE(waitFor([&] { return !dup->duplicateOfName.empty(); }));
    EXPECT_EQ(dup->duplicateOfName, "First Maple");
    EXPECT_EQ(sheet->progress.viewButton.getButtonText(), "VIEW");
    shot("share-editor-state-5");

    // The storage is offline for every attempt: state 6 says so and offers TRY AGAIN.
    auto* offline = again([&] { EXPECT_TRUE(server.answer("PUT", "/community/incoming/*", R"({"status":503,"times":3})")); });
    ASSERT_NE(offline, nullptr);
    ASSERT_TRUE(waitFor([&] { return offline->jobId == 0 && offline->state != 2; }));
    ASSERT_EQ(offline->state, 6);
    EXPECT_FALSE(offline->errorText.empty());
    EXPECT_EQ(offline->errorAction, 1);
    EXPECT_EQ(sheet->progress.viewButton.getButtonText(), "TRY AGAIN");
    EXPECT_TRUE(sheet->progress.viewButton.isShowing());
    shot("share-editor-state-6");
    sheet->progress.viewButton.triggerClick();
    EXPECT_TRUE(waitFor([&] { return offline->state == 1; }));  // back at the form

    // The sheet closed while the share waits for its status: the share still ends, and one
    // note on the LIBRARY page says how, the LIBRARY tab marked until the note is seen.
    auto* page = dynamic_cast<ui::library::LibraryPageView*>(shell->workspace.libraryView.get());
    ASSERT_NE(page, nullptr);
    auto* note = dynamic_cast<ui::community::LiveNoteCard*>(page->liveNote.get());
    ASSERT_NE(note, nullptr);
    auto& tabs = shell->viewBar.tabs;
    ASSERT_NE(editor->liveNotes, nullptr);
    EXPECT_TRUE(editor->liveNotes->queue.empty());
    EXPECT_EQ(tabs.dotMask & 8, 0);
    EXPECT_FALSE(note->isVisible());
    auto* closed = again([&] {
        EXPECT_TRUE(server.answer("POST", statusPath,
                                  "{\"gate\":\"late\",\"status\":200,\"body\":"
                                      + core::store::jsonQuote(R"({"status":"success","zem_id":")" + id
                                                               + R"(","state":"live","version":2,"live_version":2})")
                                      + "}"));
    });
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->state, 2);
    EXPECT_TRUE(sheet->progress.isShowing());
    EXPECT_TRUE(sheet->progress.closeButton.isShowing());
    shot("share-editor-state-2-waiting");
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(waitFor([&] { return shell->shareLayer.sheet == nullptr; }));
    EXPECT_NE(closed->jobId, 0u);
    ASSERT_TRUE(server.open("late"));
    ASSERT_TRUE(waitFor([&] { return closed->jobId == 0; }));
    EXPECT_EQ(closed->state, 3);
    // The editor's tick takes the note from the service.
    ASSERT_TRUE(waitFor([&] { return !editor->liveNotes->queue.empty() && service.notes.empty(); }));
    pumpMessages(600);  // more ticks add nothing
    const auto& queue = editor->liveNotes->queue;
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_FALSE(queue[0].nothingShared);
    EXPECT_EQ(queue[0].detail, id);
    EXPECT_EQ(queue[0].key.rfind("share:", 0), 0u);
    EXPECT_FALSE(queue[0].seen);
    EXPECT_EQ(tabs.dotMask & 8, 8);
    EXPECT_FALSE(page->isShowing());
    EXPECT_TRUE(note->note.shown);
    EXPECT_EQ(note->note.name, "Maple");
    EXPECT_EQ(note->getTitle(), "Maple is live");
    EXPECT_TRUE(shootShownWindow(*editor, dumpFolder().getChildFile("share-editor-note-tab-marked.png")).isValid());

    // The LIBRARY tab clicked: the card sits above the header, full width; once shown the note
    // is seen and the mark goes.
    tabs.mouseDown(mouseAt(tabs, tabs.getLocalBounds().toFloat().withTrimmedLeft(3.0f * (tabs.tabWidth() + 4)).getCentre()));
    ASSERT_TRUE(waitFor([&] { return page->isShowing() && note->isShowing(); }));
    const int contentX = page->compactLayout ? 16 : 18, contentW = page->getWidth() - 2 * contentX;
    EXPECT_EQ(note->getBounds(), juce::Rectangle<int>(contentX, 16, contentW, 58));
    EXPECT_EQ(page->layoutFor(page->getWidth(), page->getHeight()).header.getY(), 16 + 58 + 12);
    ASSERT_TRUE(waitFor([&] { return (tabs.dotMask & 8) == 0; }));
    EXPECT_TRUE(queue.at(0).seen);
    const auto card = editor->getLocalArea(note, note->getLocalBounds());
    const auto image = shootShownWindow(*editor, dumpFolder().getChildFile("share-editor-note-library.png"));
    ASSERT_TRUE(image.isValid());
    std::cout << "geometry share-editor-note-library: [" << note->getName() << " " << card.toString() << "]\n";
    // The card's box against the page's ground in the gap under it.
    EXPECT_NE(image.getPixelAt(card.getX() + 6, card.getCentreY()), image.getPixelAt(card.getX() + 6, card.getBottom() + 6));

    // Another page in front: the seen note goes and the card empties.
    tabs.mouseDown(mouseAt(tabs, {tabs.tabWidth() / 2.0f, tabs.getHeight() / 2.0f}));
    ASSERT_TRUE(waitFor([&] { return queue.empty(); }));
    EXPECT_FALSE(note->note.shown);
    EXPECT_EQ(note->getTitle(), "Community note");
    EXPECT_EQ(tabs.dotMask & 8, 0);

    editor->removeFromDesktop();
    editor.reset();
    app.getUserSettings()->getFile().deleteFile();
}

TEST_F(ShellDisplayTest, PromptAndSettingsTakeFocus)
{
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    // The settings page takes the focus when shown; Escape through the peer closes it.
    shell->openSettings();
    ASSERT_NE(shell->settingsPage.getComponent(), nullptr);
    EXPECT_TRUE(waitFor([&] { return shell->settingsPage != nullptr && shell->settingsPage->hasKeyboardFocus(false); }));
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_TRUE(waitFor([&] { return shell->overlayHost.kind == 0; }));

    // The re-detect prompt takes it too; Return and Escape both cancel.
    auto& backend = fakes.edit->backend;
    backend.committed = true;
    backend.loss = {1, 0, 0, 0};
    fakes.edit->viewModel.viewMode = 0;
    for (const int key : {juce::KeyPress::returnKey, juce::KeyPress::escapeKey}) {
        backend.calls.clear();
        fakes.edit->onRedetect();
        auto* prompt = shell->overlayHost.modal.get();
        ASSERT_NE(prompt, nullptr);
        EXPECT_TRUE(waitFor([&] { return prompt->hasKeyboardFocus(false); }));
        peer->handleKeyPress(juce::KeyPress(key));
        EXPECT_TRUE(waitFor([&] { return shell->overlayHost.kind == 0; }));
        EXPECT_EQ(backend.calls, std::vector<std::string>{"loss map"});
    }
}

// Real wheel clicks (X buttons 4 and 5 through xdotool) over a slider of the settings
// page: the page scrolls and the value stays; with the keyboard focus the slider
// takes the wheel and the page stays.
TEST_F(ShellDisplayTest, WheelOverASettingsSlider)
{
    shell->openSettings();
    auto* page = dynamic_cast<ui::shell::SettingsPage*>(shell->settingsPage.getComponent());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->isShowing(); }));
    auto& choke = *page->controlsFor(10)->slider;
    ASSERT_GT(page->canvas.getHeight(), page->viewport.getHeight());
    const juce::String wid(static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(
        editor->getPeer()->getNativeHandle())));
    auto wheelOverSlider = [&](const char* button) {
        ASSERT_TRUE(page->viewport.getScreenBounds().contains(choke.getScreenBounds()));
        const auto at = choke.getScreenBounds().getCentre() - editor->getScreenPosition();
        runCommand({"xdotool", "mousemove", "--window", wid, juce::String(at.x), juce::String(at.y)});
        runCommand({"xdotool", "click", button});
    };

    page->viewport.setViewPosition(0, 0);
    choke.setValue(50.0, juce::dontSendNotification);
    wheelOverSlider("5");
    EXPECT_TRUE(waitFor([&] { return page->viewport.getViewPositionY() > 0; })) << "the page did not scroll";
    EXPECT_EQ(choke.getValue(), 50.0);

    page->viewport.setViewPosition(0, 0);
    choke.setValue(50.0, juce::dontSendNotification);
    choke.setWantsKeyboardFocus(true);
    choke.grabKeyboardFocus();
    ASSERT_TRUE(choke.hasKeyboardFocus(false));
    wheelOverSlider("4");
    EXPECT_TRUE(waitFor([&] { return choke.getValue() > 50.0; })) << "the focused slider ignored the wheel";
    EXPECT_EQ(page->viewport.getViewPositionY(), 0);
    choke.setWantsKeyboardFocus(false);
}

// The built application: a click on Settings opens the settings page (photographed),
// Escape closes it and a second click on Settings while it is open closes it again.
TEST(StandaloneDisplay, SettingsPage)
{
    if (!kv6::test::displayGiven())
        GTEST_SKIP() << "no display";
    const juce::File app(KV6_STANDALONE_APP);
    ASSERT_TRUE(app.existsAsFile()) << app.getFullPathName();
    kv6::test::RunningApp running;
    ASSERT_TRUE(running.start(app));
    const juce::String wid = findAppWindow();
    ASSERT_TRUE(wid.isNotEmpty()) << "no window";
    juce::Thread::sleep(2500);
    const auto before = shootWindow(wid, "settings-before-xvfb");
    ASSERT_TRUE(before.isValid());
    const auto shellAt = findShell(before);
    ASSERT_GE(shellAt.y, 0) << "no title-bar line";
    // The page's rule under its title: shell y = 76 + 66, from x = 22.
    const juce::Point<int> rule = shellAt + juce::Point<int>(700, 142);
    const juce::Colour ruleColour = dark(ui::borderSoft);
    auto pageShown = [&](const juce::Image& image) {
        return image.isValid() && image.getPixelAt(rule.x, rule.y).withAlpha(1.0f) == ruleColour;
    };
    EXPECT_FALSE(pageShown(before));
    auto clickSettings = [&] {
        const auto p = shellAt + juce::Point<int>(1480 - 32, 28);
        runCommand({"xdotool", "mousemove", "--window", wid, juce::String(p.x), juce::String(p.y), "click", "1"});
    };
    // The window as it looks once the page is (or is not) shown, waiting up to
    // 30 s for the app to catch up: a loaded machine repaints late (6 s was once short).
    auto shotOnce = [&](const juce::String& name, bool shown) {
        juce::Image image = shootWindow(wid, name);
        for (int i = 0; i < 150 && pageShown(image) != shown; ++i) {
            juce::Thread::sleep(200);
            image = shootWindow(wid, name);
        }
        return image;
    };
    // A click that lands while the app is busy repainting can be lost on a loaded machine:
    // the Settings button is clicked once more when the page has not changed within 20 s
    // (sooner, a late first click and the second would toggle the page back).
    auto clickUntil = [&](const juce::String& name, bool shown) {
        clickSettings();
        juce::Image image = shootWindow(wid, name);
        for (int i = 0; i < 100 && pageShown(image) != shown; ++i) {
            juce::Thread::sleep(200);
            image = shootWindow(wid, name);
        }
        if (pageShown(image) == shown)
            return image;
        clickSettings();
        return shotOnce(name, shown);
    };

    const auto opened = clickUntil("settings-xvfb", true);
    EXPECT_TRUE(pageShown(opened)) << "the settings page did not open";
#ifdef KV6_SCREENSHOT_DIR
    if (pageShown(opened))
        dumpFolder().getChildFile("settings-xvfb.png").copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("settings-xvfb.png"));
#endif

    // Escape closes the page (the page holds the keyboard focus).
    runCommand({"xdotool", "windowfocus", "--sync", wid});
    runCommand({"xdotool", "key", "--window", wid, "Escape"});
    EXPECT_FALSE(pageShown(shotOnce("settings-escaped-xvfb", false))) << "Escape left the page open";

    // Settings opens it again; Settings while it is open closes it.
    EXPECT_TRUE(pageShown(clickUntil("settings-reopened-xvfb", true)));
    EXPECT_FALSE(pageShown(clickUntil("settings-toggled-xvfb", false))) << "a second click did not close the page";
}

// The built application on the virtual display: its window, size, a screenshot and a
// few pixels against the palette.
TEST(StandaloneDisplay, ShowsTheShell)
{
    if (!kv6::test::displayGiven())
        GTEST_SKIP() << "no display";
    const juce::File app(KV6_STANDALONE_APP);
    ASSERT_TRUE(app.existsAsFile()) << app.getFullPathName();
    kv6::test::RunningApp running;
    ASSERT_TRUE(running.start(app));
    const juce::String wid = findAppWindow();
    ASSERT_TRUE(wid.isNotEmpty()) << "no window";
    juce::Thread::sleep(2500);  // let it paint
    const auto [winW, winH] = kv6::test::windowGeometry(wid);
    const juce::File shot = dumpFolder().getChildFile("editor-shell-xvfb.png");
    runCommand({"import", "-window", wid, shot.getFullPathName()});
    ASSERT_TRUE(shot.existsAsFile());
    const juce::Image image = juce::ImageFileFormat::loadFrom(shot);
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.getWidth(), winW);
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("editor-shell-xvfb.png"));
#endif

    // The window holds the editor inside JUCE's frame (a border on each side, its title
    // bar and the standalone notification bar above). Find the shell by its title-bar
    // line: two rows of the border colour 40 px apart (y = 75 and 115 of the shell).
    const juce::Colour line = dark(ui::border);
    const int x = winW / 2;
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt(x, y).withAlpha(1.0f) == line)
            rows.push_back(y);
    int top = -1;
    for (size_t i = 0; i + 1 < rows.size() && top < 0; ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            if (rows[j] - rows[i] == 40) {
                top = rows[i] - 75;
                break;
            }
    ASSERT_GE(top, 0) << "no title-bar line";
    int left = 0;
    while (left < winW && image.getPixelAt(left, top + 75).withAlpha(1.0f) != line)
        ++left;
    int right = winW - 1;
    while (right > left && image.getPixelAt(right, top + 75).withAlpha(1.0f) != line)
        --right;
    EXPECT_EQ(right - left + 1, 1480) << "client width";
    EXPECT_EQ(winH - top - (winW - 1480) / 2, 920) << "client height";
    // The selected tab's accent mark sits in the tab strip, under TRIGGER.
    int accentPixels = 0;
    for (int y = top + 76; y < top + 116; ++y)
        for (int xx = left + 18; xx < left + 18 + 105; ++xx)
            accentPixels += image.getPixelAt(xx, y).withAlpha(1.0f) == dark(ui::accent) ? 1 : 0;
    EXPECT_GT(accentPixels, 0);
}

}  // namespace
}  // namespace kv6::test
