// The strip's sections in a window on the virtual display: lane 1's sections in
// console metrics (both stages at 219 px) and all six zoomed, each pictured in the
// dark, light and colour-safe palettes; every child rectangle checked against the
// section's layout rules; and real mouse events through the window's peer: an EQ node
// dragged 40 px and undone, the gate line dragged, an Option-click on PRE EQ, and the
// IR chip's pop-up opened with its second entry picked.
#include "MixFixture.h"
#include "WidgetTest.h"

#include "audio/engine/RenderEngine.h"
#include "audio/ir/ReverbState.h"
#include "audio/params/ParamSlots.h"
#include "hosting/KVPluginHost.h"
#include "ui/mix/ChannelStrip.h"
#include "ui/mix/MixView.h"
#include "ui/mix/SectionZoom.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/UndoHost.h"
#include "ui/viz/K6VizService.h"
#include "support/DrumWav.h"
#include "ui/widgets/K6LookAndFeel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using namespace kv6::ui::mix;
using Kind = logic::SectionKind;

// Puts strip sections built over a parameter state, a render engine and a session backend into one
// on-screen window, then checks them by geometry, by snapshot and by input sent through the
// window's peer. The fixture builds the impulse files, the backend, the page and the strips in
// that order and takes the objects down in reverse, because the strips are built over the page's
// adapter and the page over the backend. One test measures and pictures the sections. The other
// drives the views with mouse and key events and reads the outcome from the raw parameters, the
// backend and the undo history.
void writeIr(const juce::File& file)
{
    juce::AudioBuffer<float> b(2, 64);
    b.clear();
    // One half-scale sample in the left channel. 64 frames at 44.1 kHz last about 1.5 ms, so the
    // file is tiny but still holds a signal.
    b.setSample(0, 0, 0.5f);
    // A failed ASSERT returns from this helper alone. The caller goes on, with the failure
    // recorded.
    ASSERT_TRUE(writeWav(file, b, 44100.0, 16));
}

class SectionsDisplay : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // Without a display there is no peer to send events to. The skip returns from SetUp here
        // and the test body does not run, but TearDown still does.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        // Xlib's default handler for protocol errors ends the whole process, so one bad request
        // would take the other tests down with it.
        XSetErrorHandler(xserver::reportXError);
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
        const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("IR Files");
        // Files left by an earlier run would shift the impulse indices, and the pop-up test
        // expects Beta at index 1.
        dir.deleteRecursively();
        dir.createDirectory();
        for (const char* n : {"Alpha", "Beta", "Gamma"})
            writeIr(dir.getChildFile(juce::String(n) + ".wav"));
        kv6::reverb::IrLibrary::scanFolder(irs, dir.getFullPathName().toStdString());
        irs.libraryScanned = true;
        // The session holds the addresses of fixture members, so those must outlive the backend.
        // The lambdas stand for a processor that is not prepared, runs at 48 kHz and is not bound
        // to ARA.
        MixSession s;
        s.parameters = &processor.state;
        s.engine = &engine;
        s.prepared = [] { return false; };
        s.sampleRate = [] { return 48000.0; };
        s.irs = &irs;
        s.pluginHost = &pluginHost;
        s.araBound = [] { return false; };
        backend = std::make_unique<SessionMixBackend>(s);
        // Backend and page share one undo host, so an impulse chosen through the backend and a
        // drag in a view land in the same history, the one lastUndo() reads.
        backend->undoHost = &undoHost;
        page = std::make_unique<MixView>(&processor.state, &service);
        page->undo.host = &undoHost;
        page->setBackend(backend.get());
        // PRE EQ is not in this list on purpose of the Option-click test: its click has to turn
        // that switch from off to on.
        for (const char* id : {"snare.gate.on", "snare.eq.on", "snare.shaper.on", "snare.verb.on", "snare.synth.on"})
            processor.setRaw(id, 1.0f);
        window.setOpaque(true);
        window.setBounds(0, 0, 1700, 960);
        pre = std::make_unique<ChannelStrip>(page->adapter, 1, true, service);
        post = std::make_unique<ChannelStrip>(page->adapter, 1, false, service);
        zoom = std::make_unique<SectionZoom>(page->adapter, 1, Kind::eq, [] {});
        // The casts give the braced list one element type; three different pointer types would not
        // deduce.
        for (juce::Component* c : {static_cast<juce::Component*>(pre.get()), static_cast<juce::Component*>(post.get()),
                                   static_cast<juce::Component*>(zoom.get())})
            window.addAndMakeVisible(c);
        // The strips take x 0 to 219 and 229 to 448, the zoom 458 to 1658. Nothing overlaps, so a
        // mouse event at a point of one component cannot hit another.
        pre->setBounds(0, 0, 219, 940);
        post->setBounds(229, 0, 219, 940);
        zoom->setBounds(458, 0, 1200, 700);
        // The window (1700 x 960 at the top left of a 1920 x 1200 screen) maps away from the pointer.
        ASSERT_TRUE(xserver::parkPointer(1910, 1190));
        window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible(true);
        // Mapping a window is asynchronous under X, so its events are pumped before the peer is
        // used.
        pumpMessages(300);
        ASSERT_NE(window.getPeer(), nullptr);
    }
    void TearDown() override
    {
        // A menu left open by a failed assertion is closed, and its messages handled, while the
        // strips still exist. After a skip the pointers below are null and their resets do
        // nothing.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(50);
        window.removeFromDesktop();
        zoom.reset();
        post.reset();
        pre.reset();
        page.reset();
        backend.reset();
        // The default look is a plain pointer shared by the process; it must stop pointing at lf
        // before the fixture is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        WidgetTest::TearDown();
    }
    // One mouse event through the window's peer at a point of `c`.
    void mouse(juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods)
    {
        // The peer takes window coordinates and JUCE finds the target by hit-testing, so `c` must
        // be visible and uncovered at this point. Press and release are told from the change in
        // the button flag between two events.
        const auto at = window.getLocalPoint(&c, local);
        window.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                           juce::MouseInputSource::defaultPressure,
                                           juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        pumpMessages(20);
    }
    void drag(juce::Component& c, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys extra = {})
    {
        // A hover comes first, then the press, four moves at 25, 50, 75 and 100 % of the way, and
        // the release. A 40 px drag thus arrives as steps of 10 px, as a hand would make it.
        mouse(c, from, extra);
        mouse(c, from, extra.withFlags(juce::ModifierKeys::leftButtonModifier));
        for (int i = 1; i <= 4; ++i)
            mouse(c, from + (to - from) * (static_cast<float>(i) / 4.0f), extra.withFlags(juce::ModifierKeys::leftButtonModifier));
        mouse(c, to, extra);
    }
    std::string lastUndo() { return undoHost.history.getUndoDescription().toStdString(); }

    // Members are destroyed in reverse order, so everything the backend and page point to is
    // declared above them.
    ui::widgets::K6LookAndFeel lf;
    MixProcessor processor;
    kv6::render::RenderEngine engine;
    kv6::reverb::ReverbSlots irs;
    kv6::KVPluginHost pluginHost;
    ui::shell::UndoHost undoHost;
    ui::viz::K6VizService service;
    std::unique_ptr<SessionMixBackend> backend;
    std::unique_ptr<MixView> page;
    juce::Component window;
    std::unique_ptr<ChannelStrip> pre, post;
    std::unique_ptr<SectionZoom> zoom;
};

// Every row of a section where its layout rules put it.
void expectRowsLaidOut(const StripSection& s)
{
    const SectionMetrics& m = s.metrics;
    const int W = s.getWidth(), H = s.getHeight();
    // The body starts below the header; the clamps keep it at zero height in a section too short
    // for its header.
    const int top = std::min(H, m.headerTop + m.headerHeight);
    const int bodyH = std::max(0, H - top - m.bottomPad);
    // A row of height 0 or less lives on the share alone, while a flexible row gets its own height
    // plus a share, so it counts in both sums.
    int fixed = 0, sharing = 0;
    for (const auto& r : s.rows) {
        fixed += std::max(r.height, 0);
        sharing += (r.height <= 0 || r.flexible) ? 1 : 0;
    }
    const int n = static_cast<int>(s.rows.size());
    // With 91 px of body, rows of 40 and 0 and gaps of 6, the share is 91 - 40 - 12 = 39. Integer
    // division can leave a few pixels unused at the bottom.
    const int share = sharing > 0 ? std::max(0, (bodyH - fixed - n * m.rowGap) / sharing) : 0;
    int y = top, left = bodyH;
    for (const auto& r : s.rows) {
        const int gap = std::min(left, m.rowGap);
        y += gap;
        left -= gap;
        // What is left of the body caps both gap and height, so rows that no longer fit shrink to
        // 0 instead of running over the bottom pad.
        const int h = std::min(std::max(r.height, 0) + ((r.height <= 0 || r.flexible) ? share : 0), left);
        EXPECT_EQ(r.component->getBounds(), juce::Rectangle<int>(m.sidePad, y, std::max(0, W - 2 * m.sidePad), h))
            << s.getName() << " / " << r.component->getName();
        y += h;
        left -= h;
    }
    // The header's controls are centred on this line, with the toggle at the left, the audition
    // button 6 px after it and the expand button at the right edge. A section may lack any of
    // them, hence the null checks.
    const int centre = m.headerTop + m.headerHeight / 2;
    if (s.onOffToggle != nullptr) {
        EXPECT_EQ(s.onOffToggle->getBounds(),
                  juce::Rectangle<int>(m.sidePad, centre - static_cast<int>(m.toggleHeight) / 2,
                                       static_cast<int>(m.toggleWidth), static_cast<int>(m.toggleHeight)))
            << s.getName();
    }
    if (s.expandButton != nullptr) {
        EXPECT_EQ(s.expandButton->getBounds(), juce::Rectangle<int>(W - m.sidePad - m.buttonSize, centre - m.buttonSize / 2,
                                                                   m.buttonSize, m.buttonSize))
            << s.getName();
    }
    if (s.auditionButton != nullptr) {
        EXPECT_EQ(s.auditionButton->getBounds(), juce::Rectangle<int>(m.sidePad + static_cast<int>(m.toggleWidth) + 6,
                                                                     centre - m.buttonSize / 2, m.buttonSize, m.buttonSize))
            << s.getName();
    }
}

TEST_F(SectionsDisplay, PicturesInThreePalettesAndTheRowRectangles)
{
    std::vector<StripSection*> sections = pre->visibleSections();
    for (StripSection* s : post->visibleSections())
        sections.push_back(s);
    sections.push_back(zoom->section.get());
    // Seven console sections and the zoomed EQ. The picture names below rely on this count: index
    // 7 and up get "-zoom".
    ASSERT_EQ(sections.size(), 8u);
    for (StripSection* s : sections) {
        EXPECT_EQ(s->getWidth(), s == zoom->section.get() ? s->getWidth() : 203) << s->getName();
        expectRowsLaidOut(*s);
    }
    EXPECT_EQ(zoom->section->metrics.headerHeight, 30);
    // The EQ chips and panel of the console EQ, by their own rules.
    EXPECT_EQ(post->eqBands->addRow->getBounds(), juce::Rectangle<int>(156, 1, 18, 18));
    EXPECT_EQ(post->eqPanel->typeChip->getHeight(), 18);  // min((50 - 14) / 2, 26)
    // The other five kinds zoomed, each in the window in turn.
    std::vector<std::unique_ptr<SectionZoom>> zooms;
    // These zooms lie on top of each other at the first one's place. That does no harm, since a
    // snapshot paints its own component and not what the window shows.
    for (Kind k : {Kind::gate, Kind::preEq, Kind::preShaper, Kind::shaper, Kind::reverb}) {
        zooms.push_back(std::make_unique<SectionZoom>(page->adapter, 1, k, [] {}));
        window.addAndMakeVisible(*zooms.back());
        zooms.back()->setBounds(458, 0, 1200, 700);
        expectRowsLaidOut(*zooms.back()->section);
        EXPECT_EQ(zooms.back()->section->getBounds(), zoom->section->getBounds()) << zooms.back()->getTitle();
        sections.push_back(zooms.back()->section.get());
    }
    pumpMessages(50);
    struct Palette {
        const char* name;
        int index;
        bool safe;
    };
    // Colour-safe is a flag beside the theme index, so the third palette is index 0 with the flag
    // set.
    for (const Palette p : {Palette{"dark", 0, false}, Palette{"light", 1, false}, Palette{"colour-safe", 0, true}}) {
        ui::Theme::get().setColourSafe(p.safe);
        ui::Theme::get().setThemeIndex(p.index);
        pumpMessages(50);
        for (std::size_t i = 0; i < sections.size(); ++i) {
            StripSection* s = sections[i];
            const juce::Image shot = s->createComponentSnapshot(s->getLocalBounds(), true, 1.0f);
            const juce::String name = "sections-" + juce::String(p.name) + "-" +
                                      s->getName().replaceCharacter(' ', '-').toLowerCase() + (i >= 7 ? "-zoom" : "");
            EXPECT_TRUE(writePng(shot, name).existsAsFile()) << name;
        }
    }
    // The theme is shared by the whole process, so later tests need it put back.
    ui::Theme::get().setColourSafe(false);
    ui::Theme::get().setThemeIndex(0);
    for (auto& z : zooms)
        window.removeChildComponent(z.get());
}

TEST_F(SectionsDisplay, RealMouseEventsThroughThePeer)
{
    // An EQ node dragged up 40 px: one "EQ band" step that undo takes back.
    EqView& eq = *post->eqView;
    const auto node = eq.nodePositions()[1];
    ASSERT_TRUE(node.present);
    const float h = static_cast<float>(eq.getHeight());
    drag(eq, {node.x, node.y}, {node.x, node.y - 40.0f});
    // 12 dB take 0.38 of the view's height, and the gain stops at 12. In a 100 px view 38 px would
    // already reach the limit, so 40 px would give 12 and not 12.6.
    EXPECT_NEAR(processor.raw("snare.eq.mid"), std::min(12.0f, 12.0f * 40.0f / (0.38f * h)), 0.05f);
    EXPECT_EQ(lastUndo(), "EQ band");
    undoHost.step(false);
    EXPECT_EQ(processor.raw("snare.eq.mid"), 0.0f);

    // The gate line dragged down 10 px.
    GateView& gate = *pre->gateView;
    const float before = processor.raw("snare.gate.thresh");
    const float y = gate.thresholdY();
    drag(gate, {40.0f, y}, {40.0f, y + 10.0f});
    // The view's height spans 96 dB: in a 60 px view, 10 px down would lower the threshold by 16
    // dB.
    EXPECT_NEAR(processor.raw("snare.gate.thresh"), before - 96.0f * 10.0f / static_cast<float>(gate.getHeight()), 0.2f);
    EXPECT_EQ(lastUndo(), "Gate threshold");

    // Option-click on PRE EQ: all six lanes in one step.
    auto& toggle = *pre->preEqSection->onOffToggle;
    const juce::Point<float> centre = toggle.getLocalBounds().getCentre().toFloat();
    // The peer takes keyboard modifiers from the process-wide state, as the X event loop sets it.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::altModifier);
    mouse(toggle, centre, juce::ModifierKeys::altModifier);
    mouse(toggle, centre, juce::ModifierKeys(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier));
    mouse(toggle, centre, juce::ModifierKeys::altModifier);
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(processor.raw(params::laneParamId(lane, "preeq.on")), 1.0f) << lane;
    EXPECT_EQ(lastUndo(), "PRE EQ on/off");
    // The modifier state is global; left set, it would turn the clicks below into Option-clicks.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    mouse(toggle, {-50.0f, -50.0f}, {});

    // The IR chip's pop-up: the second entry.
    IrChip& chip = *post->irChip;
    const juce::Point<float> c = chip.getLocalBounds().getCentre().toFloat();
    mouse(chip, c, {});
    mouse(chip, c, juce::ModifierKeys::leftButtonModifier);
    mouse(chip, c, {});
    // The menu opens from the message loop after the click, so it is waited for before the modal
    // component is read.
    pumpMessages(300);
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(menu, nullptr) << "the pop-up is open";
    EXPECT_GE(menu->getWidth(), 180);
    // The first Down lands on the first entry and the second Down on the second. Return comes last
    // because the menu may be gone after it.
    for (const auto& key : {juce::KeyPress(juce::KeyPress::downKey), juce::KeyPress(juce::KeyPress::downKey),
                            juce::KeyPress(juce::KeyPress::returnKey)}) {
        menu->keyPressed(key);
        pumpMessages(50);
    }
    pumpMessages(200);
    EXPECT_EQ(backend->currentIr(1), 1) << "Beta";
    EXPECT_EQ(lastUndo(), "Reverb impulse");
}

}  // namespace
}  // namespace kv6::test
