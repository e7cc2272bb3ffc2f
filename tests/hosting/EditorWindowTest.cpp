// The hosted plug-in's editor window on an X display (run under Xvfb): the child-window and
// level rules and the follow of the processor's editor against a recording native view, the
// change attribution across the window's life, and real windows with KV6TestSynth's editor:
// the transient-for link, a screenshot with both windows' geometry, hiding with the processor
// window and the close and reopen with the processor's editor.
#include "hosting/KVPluginHost.h"

#include "../audio/LogLines.h"
#include "FakeHostedPlugin.h"
#include "ScanFixtures.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Last: X11 defines macros (None, Status, Bool) that the headers above use as names.
#include "../ui/widgets/harness/BareXServer.h"

#include <X11/Xutil.h>

namespace {

using kv6::KVPluginHost;
namespace host = kv6::host;
using Lines = std::vector<std::string>;

// ---- A plug-in with an editor, and a native view that records ----

class EditorPlugin final : public kv6::test::FakeHostedPlugin {
public:
    EditorPlugin() : FakeHostedPlugin(2)
    {
        // A plain parameter: what a plug-in reports is all the host watches.
        static_cast<juce::AudioProcessor*>(this)->addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "Gain", 0.0f, 1.0f, 0.5f));
    }
    bool hasEditor() const override { return editorKind != Editor::none; }
    juce::AudioProcessorEditor* createEditor() override;

    enum class Editor { normal, none, nullEditor, touchesGain };
    Editor editorKind = Editor::normal;
    juce::AudioParameterFloat* gain = nullptr;
};

class SmallEditor final : public juce::AudioProcessorEditor {
public:
    explicit SmallEditor(EditorPlugin& p) : juce::AudioProcessorEditor(p) { setSize(240, 120); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkslategrey); }
};

juce::AudioProcessorEditor* EditorPlugin::createEditor()
{
    if (editorKind == Editor::nullEditor)
        return nullptr;
    if (editorKind == Editor::touchesGain)
        gain->setValueNotifyingHost(0.9f);  // an editor that sets a parameter while it is built
    return new SmallEditor(*this);
}

constexpr std::uintptr_t kOwn = 0x10, kHost = 0x20, kOther = 0x30;

// Native windows by number: the hosted window is kOwn, the processor editor's kHost.
struct RecordingView final : host::NativeView {
    std::map<const juce::Component*, std::uintptr_t> windowOf;
    std::map<std::uintptr_t, std::uintptr_t> parentOf;
    std::map<std::uintptr_t, int> levelOf;
    std::map<std::uintptr_t, bool> visibleOf;
    bool hostViewHidden = false;
    Lines calls;
    mutable int queries = 0;  // window, visibility and hidden-view questions asked

    static void* h(std::uintptr_t w) { return reinterpret_cast<void*>(w); }
    static std::uintptr_t n(void* w) { return reinterpret_cast<std::uintptr_t>(w); }

    void* window(const juce::Component& c) const override
    {
        ++queries;
        const auto it = windowOf.find(&c);
        if (it != windowOf.end())
            return h(it->second);
        return dynamic_cast<const KVPluginHost::EditorWindow*>(&c) != nullptr ? h(kOwn) : nullptr;
    }
    bool isVisible(void* w) const override
    {
        ++queries;
        const auto it = visibleOf.find(n(w));
        return it != visibleOf.end() && it->second;
    }
    bool viewHidden(const juce::Component& c) const override
    {
        ++queries;
        return windowOf.count(&c) != 0 && hostViewHidden;
    }
    void* parentWindow(void* w) const override
    {
        const auto it = parentOf.find(n(w));
        return it != parentOf.end() ? h(it->second) : nullptr;
    }
    void addChildWindow(void* parent, void* child) override
    {
        calls.push_back("add " + std::to_string(n(parent)) + " " + std::to_string(n(child)));
        parentOf[n(child)] = n(parent);
    }
    void removeChildWindow(void* parent, void* child) override
    {
        calls.push_back("remove " + std::to_string(n(parent)) + " " + std::to_string(n(child)));
        parentOf.erase(n(child));
    }
    int level(void* w) const override
    {
        const auto it = levelOf.find(n(w));
        return it != levelOf.end() ? it->second : 0;
    }
    void setLevel(void* w, int level) override
    {
        calls.push_back("level " + std::to_string(n(w)) + " " + std::to_string(level));
        levelOf[n(w)] = level;
    }
};

// The processor's editor: a component inside a desktop window of its own.
struct PaintedEditor final : juce::Component {
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff5a6470));
        g.setColour(juce::Colours::white);
        g.drawText("processor editor", getLocalBounds().removeFromTop(40), juce::Justification::centred);
    }
};

struct ProcessorEditor {
    juce::Component window;
    PaintedEditor editor;
    ProcessorEditor()
    {
        window.setSize(600, 400);
        window.addAndMakeVisible(editor);
        editor.setBounds(0, 0, 600, 400);
        window.setTopLeftPosition(60, 60);
        window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        window.setVisible(true);
    }
};

class EditorWindowTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<KVPluginHost> host = std::make_unique<KVPluginHost>();
    RecordingView view;
    EditorPlugin* plugin = nullptr;

    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(kv6::test::xserver::reportXError);
        kv6::diag::testhooks::reset();
        host->nativeView = &view;
        host->prepareNow(48000.0, 512);
        load();
    }

    // A fresh plug-in instance in the chain.
    void load(EditorPlugin::Editor kind = EditorPlugin::Editor::normal)
    {
        auto p = std::make_unique<EditorPlugin>();
        p->editorKind = kind;
        plugin = p.get();
        std::unique_ptr<juce::AudioPluginInstance> instance = std::move(p);
        host->loadedDesc.name = "Fake hosted plug-in";
        ASSERT_EQ(host->negotiateBuses(instance, {}), "");
    }

    // The processor editor's window as the view sees it.
    void showHost(ProcessorEditor& pe, bool visible, int level = 0)
    {
        view.windowOf[&pe.window] = kHost;
        view.windowOf[&pe.editor] = kHost;
        view.visibleOf[kHost] = visible;
        view.levelOf[kHost] = level;
        host->hostComponent = &pe.editor;
    }

    static Lines events(std::uint16_t code) { return kv6::test::eventLines(code); }
};

// ---- The rules ----

// Each row: how the processor's editor stands, whether the hosted window already has a
// parent, and whether the call comes from opening → the mode, the native calls, on top, and
// the attachment event.
TEST_F(EditorWindowTest, AttachmentModeCallsAndEventPerCase)
{
    enum class Host { none, visible, notVisible };
    struct Row {
        const char* why;
        Host processor;
        int hostLevel;
        std::uintptr_t parentBefore;  // 0: none
        bool opening;
        int mode;
        Lines calls;
        bool onTop;
        Lines event;  // the 0x091A lines of the call
    };
    const std::string own = std::to_string(kOwn), hw = std::to_string(kHost), other = std::to_string(kOther);
    const Row rows[] = {
        {"no processor editor, opening: on top", Host::none, 0, 0, true, 1, {"level " + own + " 0"}, true, {"D 0x091A 1 0"}},
        {"no processor editor, from the poll: normal level, unchanged", Host::none, 0, 0, false, 2,
         {"level " + own + " 0"}, false, {}},
        {"its window not visible: no parent", Host::notVisible, 0, 0, true, 1, {"level " + own + " 0"}, true, {"D 0x091A 1 0"}},
        {"a visible window: its child at its level", Host::visible, 5, 0, true, 0,
         {"level " + own + " 5", "add " + hw + " " + own}, false, {"D 0x091A 0 5"}},
        {"a negative level: level 0", Host::visible, -3, 0, true, 0, {"level " + own + " 0", "add " + hw + " " + own},
         false, {"D 0x091A 0 -3"}},
        {"the child of another window: moved over", Host::visible, 0, kOther, false, 0,
         {"remove " + other + " " + own, "level " + own + " 0", "add " + hw + " " + own}, false, {"D 0x091A 0 0"}},
        {"already the host window's child: not added again", Host::visible, 0, kHost, false, 0, {"level " + own + " 0"},
         false, {"D 0x091A 0 0"}},
        {"no parent now, but the child of another: released", Host::none, 0, kOther, true, 1,
         {"remove " + other + " " + own, "level " + own + " 0"}, true, {"D 0x091A 1 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        host->closeEditorWindow();
        host->hostComponent = nullptr;
        view = RecordingView{};
        ProcessorEditor pe;
        if (row.processor != Host::none)
            showHost(pe, row.processor == Host::visible, row.hostLevel);
        // The window exists first (opened with the processor's editor not known), then the case.
        const juce::Component::SafePointer<juce::Component> keep = host->hostComponent;
        host->hostComponent = nullptr;
        host->openEditorWindow(false);
        ASSERT_NE(host->editorWindow, nullptr);
        host->hostComponent = keep;
        host->attachMode = 2;
        host->attachedParent = nullptr;
        host->editorWindow->setAlwaysOnTop(!row.onTop);
        if (row.parentBefore != 0)
            view.parentOf[kOwn] = row.parentBefore;
        view.calls.clear();
        kv6::diag::testhooks::reset();

        host->attachEditorToHostWindow(row.opening);
        EXPECT_EQ(host->attachMode, row.mode);
        EXPECT_EQ(view.calls, row.calls);
        EXPECT_EQ(host->editorWindow->isAlwaysOnTop(), row.onTop);
        EXPECT_EQ(events(host::event::editorAttached), row.event);
        EXPECT_EQ(host->attachedParent, row.mode == 0 ? RecordingView::h(kHost) : nullptr);
    }
    host->closeEditorWindow();
}

TEST_F(EditorWindowTest, OpeningLogsWhatItCouldNotShow)
{
    ProcessorEditor pe;
    showHost(pe, true);

    host->openEditorWindow(true);
    ASSERT_NE(host->editorWindow, nullptr);
    const Lines opened = events(host::event::editorOpened);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "D 0x0907 240 120 1 1 | Fake hosted plug-in");
    EXPECT_EQ(host->editorWindow->getName(), "Fake hosted plug-in");
    EXPECT_TRUE(host->editorShown.load());
    EXPECT_TRUE(host->changeWatch.editorOpen);
    EXPECT_EQ(host->attachMode, 0);

    // Twice: the window is raised, nothing new is made.
    KVPluginHost::EditorWindow* first = host->editorWindow.get();
    host->hiddenWithHost = true;
    host->openEditorWindow(true);
    EXPECT_EQ(host->editorWindow.get(), first);
    EXPECT_EQ(events(host::event::editorRaised), Lines{"D 0x0904"});
    EXPECT_FALSE(host->hiddenWithHost);
    EXPECT_EQ(events(host::event::editorOpened).size(), 1u);

    // The close button: closed, fields reset, the close time kept.
    host->editorWindow->closeButtonPressed();
    EXPECT_EQ(host->editorWindow, nullptr);
    EXPECT_FALSE(host->editorShown.load());
    EXPECT_EQ(host->attachMode, 2);
    EXPECT_EQ(host->attachedParent, nullptr);
    EXPECT_GE(host->changeWatch.editorClosedAtMs, 0.0);

    // No editor, and an editor that does not come: only logged.
    load(EditorPlugin::Editor::none);
    host->openEditorWindow(true);
    EXPECT_EQ(host->editorWindow, nullptr);
    EXPECT_EQ(events(host::event::editorNone), Lines{"D 0x0905 | Fake hosted plug-in"});
    load(EditorPlugin::Editor::nullEditor);
    host->openEditorWindow(true);
    EXPECT_EQ(host->editorWindow, nullptr);
    EXPECT_EQ(events(host::event::editorNotCreated), Lines{"D 0x0906 | Fake hosted plug-in"});

    // Nothing loaded: 0x0903 with loadFailed, and the name asked for after a failure.
    host->unload();
    host->openEditorWindow(true);
    host->requested.name = "Gone Synth";
    host->loadFailed = true;
    host->openEditorWindow(true);
    EXPECT_EQ(events(host::event::editorNothingLoaded), (Lines{"D 0x0903 0", "D 0x0903 1 | Gone Synth"}));
    EXPECT_EQ(host->editorWindow, nullptr);
}

TEST_F(EditorWindowTest, FollowsTheProcessorsEditorAwayAndBack)
{
    auto pe = std::make_unique<ProcessorEditor>();
    showHost(*pe, true);
    host->openEditorWindow(true);
    ASSERT_NE(host->editorWindow, nullptr);
    host->followHostWindow();
    EXPECT_TRUE(events(host::event::editorFollowed).empty());

    // Hidden with the host window, once; shown again and attached anew.
    view.visibleOf[kHost] = false;
    host->followHostWindow();
    host->followHostWindow();
    EXPECT_FALSE(host->editorWindow->isVisible());
    EXPECT_TRUE(host->hiddenWithHost);
    EXPECT_EQ(events(host::event::editorFollowed), Lines{"D 0x091B 2"});
    kv6::diag::testhooks::reset();
    view.visibleOf[kHost] = true;
    view.hostViewHidden = true;  // a parent of the editor hidden: still hidden
    host->followHostWindow();
    EXPECT_TRUE(events(host::event::editorFollowed).empty());
    kv6::diag::testhooks::reset();
    view.hostViewHidden = false;
    host->followHostWindow();
    EXPECT_TRUE(host->editorWindow->isVisible());
    EXPECT_EQ(events(host::event::editorFollowed), Lines{"D 0x091B 3"});
    EXPECT_EQ(events(host::event::editorAttached), Lines{"D 0x091A 0 0"});  // attached anew

    // The processor's editor moves to another window: re-attached by the poll.
    kv6::diag::testhooks::reset();
    view.calls.clear();
    view.windowOf[&pe->window] = kOther;
    view.windowOf[&pe->editor] = kOther;
    view.visibleOf[kOther] = true;
    host->followHostWindow();
    EXPECT_EQ(view.calls, (Lines{"remove " + std::to_string(kHost) + " " + std::to_string(kOwn),
                                 "level " + std::to_string(kOwn) + " 0",
                                 "add " + std::to_string(kOther) + " " + std::to_string(kOwn)}));
    EXPECT_EQ(host->attachedParent, RecordingView::h(kOther));

    // The processor's editor goes: the window closes with it, to come back for this instance.
    kv6::diag::testhooks::reset();
    host->editorClosing(&pe->window);  // not the editor the host follows: nothing
    EXPECT_NE(host->editorWindow, nullptr);
    host->editorClosing(&pe->editor);
    pe.reset();
    EXPECT_EQ(host->editorWindow, nullptr);
    EXPECT_EQ(host->reopenFor, plugin);
    EXPECT_EQ(events(host::event::editorFollowed), Lines{"D 0x091B 0"});
    host->followHostWindow();  // no processor editor: nothing reopens
    EXPECT_EQ(host->editorWindow, nullptr);

    // A new processor editor, same instance: reopened without focus.
    pe = std::make_unique<ProcessorEditor>();
    showHost(*pe, true);
    host->followHostWindow();
    ASSERT_NE(host->editorWindow, nullptr);
    EXPECT_EQ(host->reopenFor, nullptr);
    EXPECT_EQ(events(host::event::editorFollowed), (Lines{"D 0x091B 0", "D 0x091B 1"}));

    // Awaiting reopen while no window holds the processor's editor: hidden, nothing yet.
    host->editorClosing(&pe->editor);
    host->hostComponent = &pe->editor;
    view.windowOf.clear();
    host->followHostWindow();
    EXPECT_EQ(host->editorWindow, nullptr);

    // Awaiting reopen, then unloaded: nothing reopens, also with the editor back.
    showHost(*pe, true);
    host->unload();
    EXPECT_EQ(host->reopenFor, nullptr);
    host->followHostWindow();
    EXPECT_EQ(host->editorWindow, nullptr);

    // Awaiting reopen, then another instance: not the one asked for.
    load();
    host->openEditorWindow(false);
    host->editorClosing(&pe->editor);
    load();
    showHost(*pe, true);
    host->followHostWindow();
    EXPECT_EQ(host->editorWindow, nullptr);
}

// The poll asks the windowing system nothing while there is neither a hosted window to
// follow nor one to reopen; with either it asks again.
TEST_F(EditorWindowTest, FollowingAsksNothingWithoutAWindowToFollowOrReopen)
{
    auto pe = std::make_unique<ProcessorEditor>();
    showHost(*pe, true);
    view.queries = 0;
    host->followHostWindow();
    EXPECT_EQ(view.queries, 0);
    EXPECT_EQ(host->editorWindow, nullptr);

    host->openEditorWindow(true);
    ASSERT_NE(host->editorWindow, nullptr);
    view.queries = 0;
    host->followHostWindow();
    EXPECT_GT(view.queries, 0);

    // Closed with the processor's editor: awaiting reopen, the poll looks again.
    host->editorClosing(&pe->editor);
    ASSERT_EQ(host->editorWindow, nullptr);
    ASSERT_EQ(host->reopenFor, plugin);
    host->hostComponent = &pe->editor;  // the processor's editor shows again
    view.queries = 0;
    host->followHostWindow();
    EXPECT_GT(view.queries, 0);
    EXPECT_NE(host->editorWindow, nullptr);
}

// A parameter change marks the project (flag 1) while the hosted editor is open and within
// 1500 ms after it closed, not while the host builds the editor.
TEST_F(EditorWindowTest, ChangesCountWhileTheEditorIsOpenAndJustAfter)
{
    static double nowMs = 10000.0;
    host->clock.hiResMs = [] { return nowMs; };
    host->takeChangeFlags();

    plugin->gain->setValueNotifyingHost(0.2f);  // never opened
    EXPECT_EQ(host->takeChangeFlags(), 0u);

    host->openEditorWindow(true);
    plugin->gain->setValueNotifyingHost(0.3f);
    EXPECT_EQ(host->takeChangeFlags(), 1u);

    host->editorWindow->closeButtonPressed();
    nowMs += 1000.0;
    plugin->gain->setValueNotifyingHost(0.4f);
    EXPECT_EQ(host->takeChangeFlags(), 1u);
    nowMs += 499.0;  // 1499 ms after
    plugin->gain->setValueNotifyingHost(0.45f);
    EXPECT_EQ(host->takeChangeFlags(), 1u);
    nowMs += 1.0;  // 1500 ms after
    plugin->gain->setValueNotifyingHost(0.5f);
    EXPECT_EQ(host->takeChangeFlags(), 0u);

    // A change made while the editor is built is the host's, not the user's.
    load(EditorPlugin::Editor::touchesGain);
    host->takeChangeFlags();
    host->openEditorWindow(true);
    ASSERT_NE(host->editorWindow, nullptr);
    EXPECT_EQ(plugin->gain->get(), 0.9f);
    EXPECT_EQ(host->takeChangeFlags(), 0u);
    host->clock.hiResMs = nullptr;
}

// ---- Real windows: KV6TestSynth's editor beside a processor editor on the X display ----

struct XDisplay {
    Display* d = XOpenDisplay(nullptr);
    ~XDisplay()
    {
        if (d != nullptr)
            XCloseDisplay(d);
    }
    ::Window id(void* handle) const { return static_cast<::Window>(reinterpret_cast<std::uintptr_t>(handle)); }
    ::Window transientFor(::Window w) const
    {
        ::Window parent = 0;
        return XGetTransientForHint(d, w, &parent) != 0 ? parent : 0;
    }
    bool viewable(::Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
    }
    juce::Rectangle<int> geometry(::Window w) const
    {
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
};

TEST(EditorWindowOnX, TheSynthsEditorStaysWithTheProcessorsWindow)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    XSetErrorHandler(kv6::test::xserver::reportXError);
    kv6::diag::testhooks::reset();
    ::unsetenv("KV6_TESTSYNTH_MODE");
    XDisplay x;
    ASSERT_NE(x.d, nullptr);

    KVPluginHost h;
    h.prepareNow(48000.0, 512);
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile(found, kv6::test::fixtureBundle("KV6TestSynth"));
    ASSERT_EQ(found.size(), 1);
    std::optional<juce::String> loaded;
    h.loadAsync(*found[0], [&](juce::String e) { loaded = e; });
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return loaded.has_value(); }, 10000));
    ASSERT_EQ(*loaded, "");

    auto pe = std::make_unique<ProcessorEditor>();
    h.hostComponent = &pe->editor;
    host::NativeView& view = host::x11NativeView();
    ASSERT_TRUE(kv6::test::pumpUntil([&] {
        void* w = view.window(pe->window);
        return w != nullptr && view.isVisible(w);
    }, 10000));
    const ::Window processorWindow = x.id(view.window(pe->window));

    h.openEditorWindow(true);
    ASSERT_NE(h.editorWindow, nullptr);
    EXPECT_EQ(kv6::test::eventLines(host::event::editorOpened), Lines{"D 0x0907 320 160 1 1 | KV6TestSynth"});
    EXPECT_EQ(h.attachMode, 0);
    const ::Window synthWindow = x.id(view.window(*h.editorWindow));
    EXPECT_EQ(x.transientFor(synthWindow), processorWindow);
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return x.viewable(synthWindow); }, 10000));

    // The picture, with where each window is. Taken again until both windows show their own
    // paint: on a loaded machine the first frame can reach the server after the map.
    const juce::File shots(KV6_SCREENSHOT_DIR);
    const juce::File shot = shots.getChildFile("hosted-editor-beside-processor.png");
    const juce::Rectangle<int> pg = x.geometry(processorWindow), sg = x.geometry(synthWindow);
    std::ofstream(shots.getChildFile("hosted-editor-beside-processor.txt").getFullPathName().toStdString())
        << "processor " << pg.toString() << "\nhosted " << sg.toString() << "\n";
    RecordProperty("processorWindow", pg.toString().toStdString());
    RecordProperty("hostedWindow", sg.toString().toStdString());
    EXPECT_EQ(pg.getWidth(), 600);
    EXPECT_EQ(pg.getHeight(), 400);
    EXPECT_EQ(sg.getWidth(), 320);
    EXPECT_EQ(sg.getHeight(), 160);
    juce::Image picture;
    const auto synthPixel = [&] { return picture.getPixelAt(sg.getX() + 5, sg.getY() + 5).withAlpha(1.0f); };
    const auto processorPixel = [&] { return picture.getPixelAt(pg.getX() + 5, pg.getBottom() - 5).withAlpha(1.0f); };
    kv6::test::pumpUntil([&] {
        kv6::test::pumpFor(100);
        shot.deleteFile();
        kv6::test::runCommand({"import", "-window", "root", shot.getFullPathName()});
        picture = juce::ImageFileFormat::loadFrom(shot);
        return picture.isValid() && synthPixel() == juce::Colour(0xff20303a) && processorPixel() == juce::Colour(0xff5a6470);
    }, 10000);
    EXPECT_TRUE(shot.existsAsFile());
    ASSERT_TRUE(picture.isValid());
    // The synth's editor paints its own colour inside its window, above the processor's.
    EXPECT_EQ(synthPixel(), juce::Colour(0xff20303a));
    EXPECT_EQ(processorPixel(), juce::Colour(0xff5a6470));

    // The processor window unmapped (as a window manager minimises it): the synth hides; mapped
    // again: it returns, attached anew.
    XUnmapWindow(x.d, processorWindow);
    XSync(x.d, False);
    ASSERT_TRUE(kv6::test::pumpUntil([&] {
        h.followHostWindow();
        return h.hiddenWithHost;
    }, 10000));
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return !x.viewable(synthWindow); }, 10000));
    XMapWindow(x.d, processorWindow);
    XSync(x.d, False);
    ASSERT_TRUE(kv6::test::pumpUntil([&] {
        h.followHostWindow();
        return !h.hiddenWithHost;
    }, 10000));
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return x.viewable(synthWindow); }, 10000));
    EXPECT_EQ(kv6::test::eventLines(host::event::editorFollowed), (Lines{"D 0x091B 2", "D 0x091B 3"}));
    EXPECT_EQ(x.transientFor(synthWindow), processorWindow);

    // The processor's editor closes: so does the synth's window; a new one brings it back.
    h.editorClosing(&pe->editor);
    pe.reset();
    EXPECT_EQ(h.editorWindow, nullptr);
    h.followHostWindow();
    EXPECT_EQ(h.editorWindow, nullptr);
    pe = std::make_unique<ProcessorEditor>();
    h.hostComponent = &pe->editor;
    ASSERT_TRUE(kv6::test::pumpUntil([&] {
        h.followHostWindow();
        return h.editorWindow != nullptr;
    }, 10000));
    EXPECT_EQ(x.transientFor(x.id(view.window(*h.editorWindow))), x.id(view.window(pe->window)));
    EXPECT_EQ(kv6::test::eventLines(host::event::editorFollowed),
              (Lines{"D 0x091B 2", "D 0x091B 3", "D 0x091B 0", "D 0x091B 1"}));
    h.editorClosing(&pe->editor);
}

}  // namespace
