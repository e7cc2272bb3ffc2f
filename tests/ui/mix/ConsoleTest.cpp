// The console page over the real parameter table, headless: strip and console
// geometry from the layout rules, the master strip's rectangles and envelope, the
// section zoom's card, the value texts, the refresh coalescing of the listened ids,
// and one undo step per strip click (all six lanes with Option).
#include "MixFixture.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"

#include "audio/params/ParamSlots.h"
#include "ui/mix/MixConsolePage.h"

#include "ui/widgets/Painting.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

using ui::mix::ChannelStrip;
using ui::mix::MixConsolePage;
using Kind = ui::mix::logic::SectionKind;

class Console : public WidgetTest {
protected:
    MixProcessor processor;
    ui::shell::UndoHost undoHost;
    std::unique_ptr<MixConsolePage> page;

    void SetUp() override
    {
        WidgetTest::SetUp();
        page = std::make_unique<MixConsolePage>(&processor.state);
        page->paramUndo().host = &undoHost;
    }
    void TearDown() override
    {
        page.reset();
        pumpFor(20);
        WidgetTest::TearDown();
    }
    // The whole page painted into a new image at `scale`.
    juce::Image paintPage(float scale)
    {
        juce::Image image(juce::Image::ARGB, juce::roundToInt(static_cast<float>(page->getWidth()) * scale),
                          juce::roundToInt(static_cast<float>(page->getHeight()) * scale), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        page->paintEntireComponent(g, false);
        return image;
    }
    static long differing(const juce::Image& a, const juce::Image& b)
    {
        long n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return n;
    }
    // Shows `mode` (2: all lanes) with `lane` focused in a viewport of w x h.
    void show(int mode, int lane, int w, int h)
    {
        page->stageMode = static_cast<std::uint8_t>(mode);
        page->focusLane = lane;
        page->onFocusChanged();
        page->setBounds(0, 0, w + 36, h + 36 + 30);
    }
    std::vector<std::string> undoNames()
    {
        std::vector<std::string> names;
        for (const auto& d : undoHost.history.getUndoDescriptions())
            names.push_back(d.toStdString());
        return names;
    }
};

TEST(ConsoleTexts, PanLevelTenthsAndMeterHeight)
{
    struct Row {
        double value;
        const char* pan;
        const char* level;
        const char* tenths;
    };
    const Row rows[] = {
        {-0.4, "C", "-0.4 dB", "-0.4"},  {-0.6, "L1", "-0.6 dB", "-0.6"},   {50.0, "R50", "50.0 dB", "50.0"},
        {-50.0, "L50", "-50.0 dB", "-50.0"}, {-0.04, "C", "0.0 dB", "0.0"}, {-0.05, "C", "-0.1 dB", "-0.1"},
        {-60.0, "L60", "-60.0 dB", "-60.0"}, {0.5, "R1", "0.5 dB", "0.5"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ui::mix::panText(r.value), r.pan) << r.value;
        EXPECT_EQ(ui::mix::formatTenths(r.value), r.tenths) << r.value;
        if (r.value != -0.05) {  // printf's rounding of a value just above the half
            EXPECT_EQ(ui::mix::levelReadout(r.value), r.level) << r.value;
        }
    }
    const std::pair<float, float> meters[] = {{1.7f, 0.96f}, {1.0f, 0.96f}, {0.0f, 0.08f}, {-0.2f, 0.08f},
                                              {0.5f, 0.52f}, {std::nanf(""), 0.08f}};
    for (const auto& [level, shown] : meters)
        EXPECT_NEAR(ui::mix::MeterView::displayedLevel(level), shown, 1e-6f) << level;
}

TEST_F(Console, StripHeightsAndTheWidePostTriggerColumns)
{
    show(2, 1, 1600, 900);
    ASSERT_EQ(page->strips.size(), 6u);
    ChannelStrip& strip = *page->strips.front();
    EXPECT_EQ(strip.preferredHeight(), 845);
    strip.setWide(true);
    EXPECT_EQ(strip.preferredHeight(), 388);
    strip.setPreStage(false);
    strip.setBounds(0, 0, 392, 600);  // inner width 376
    EXPECT_EQ(strip.panFader->getBounds(), juce::Rectangle<int>(308, 36, 76, 553));
    EXPECT_EQ(strip.eqSection->getX(), 8);
    EXPECT_EQ(strip.eqSection->getWidth(), 143);
    EXPECT_EQ(strip.reverbSection->getX(), 158);
    EXPECT_EQ(strip.reverbSection->getWidth(), 143);
    // Each stage shows its own sections only.
    EXPECT_FALSE(strip.gateSection->isVisible());
    EXPECT_TRUE(strip.synthSection->isVisible());
    strip.setPreStage(true);
    EXPECT_TRUE(strip.gateSection->isVisible());
    EXPECT_FALSE(strip.panFader->isVisible());
    EXPECT_FALSE(strip.eqSection->isVisible());
}

// The wide strip's height from the row heights: 308 while the taller stage's rows need
// less than 269, their need plus 40 from 269 on. The rows are shrunk and the EQ's first
// row then sets the post-trigger need.
TEST_F(Console, WideHeightFloorAtTheRowsNeedOf269)
{
    show(2, 1, 1600, 900);
    ChannelStrip& strip = *page->strips.front();
    strip.setWide(true);
    for (auto* section : {strip.gateSection.get(), strip.preEqSection.get(), strip.preShaperSection.get(), strip.eqSection.get(),
                          strip.shaperSection.get(), strip.reverbSection.get(), strip.synthSection.get()})
        for (auto& row : section->rows)
            row.height = 0;
    const auto need = [&] {
        const auto [c, d] = strip.postRowHeights();
        return c + d + 14;
    };
    const int base = need();
    ASSERT_LT(base, 200);
    const auto [a, b] = strip.preRowHeights();
    ASSERT_LT(b != 0 ? a + b + 14 : a + 7, 200) << "the pre-trigger rows stay below";
    const std::pair<int, int> rows[] = {{200, 308}, {268, 308}, {269, 309}, {270, 310}, {400, 440}};
    for (const auto& [h, height] : rows) {
        strip.eqSection->rows.front().height = 0;
        strip.eqSection->rows.front().height = h - base;
        ASSERT_EQ(need(), h);
        EXPECT_EQ(strip.preferredHeight(), height) << h;
    }
}

TEST_F(Console, LayoutOfAllLanesOneLaneAndScopesOutsideTheLanes)
{
    show(2, 1, 1600, 900);
    ASSERT_EQ(page->viewport.getBounds(), juce::Rectangle<int>(18, 48, 1600, 900));
    const int xs[] = {6, 234, 462, 690, 918, 1146};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(page->strips[static_cast<std::size_t>(i)]->getBounds(), juce::Rectangle<int>(xs[i], 6, 219, 845)) << i;
        EXPECT_EQ(page->strips[static_cast<std::size_t>(i)]->lane, i);
    }
    EXPECT_EQ(page->master->getBounds(), juce::Rectangle<int>(1374, 6, 219, 845));
    EXPECT_EQ(page->console.laneBlock, juce::Rectangle<int>(6, 6, 1359, 845));
    EXPECT_TRUE(page->strips[1]->highlighted);
    EXPECT_FALSE(page->strips[0]->highlighted);

    // One lane (LIVE and DRUM): the focused lane, clamped.
    const std::pair<int, int> focus[] = {{1, 1}, {7, 5}, {-3, 0}};
    for (const int mode : {0, 1})
        for (const auto& [asked, shown] : focus) {
            show(mode, asked, 1600, 900);
            ASSERT_EQ(page->strips.size(), 1u) << mode << " " << asked;
            EXPECT_EQ(page->strips[0]->lane, shown) << mode << " " << asked;
            EXPECT_EQ(page->strips[0]->getBounds(), juce::Rectangle<int>(475, 6, 320, 845)) << asked;
            EXPECT_EQ(page->master->getX(), 475 + 320 + 9);
        }
    // A second layout changes nothing: no component is moved or resized.
    struct Moves final : juce::ComponentListener {
        int n = 0;
        void componentMovedOrResized(juce::Component&, bool, bool) override { ++n; }
    } moves;
    for (juce::Component* c : {static_cast<juce::Component*>(&page->console), static_cast<juce::Component*>(&page->consoleHolder),
                               static_cast<juce::Component*>(page->master.get()), static_cast<juce::Component*>(page->strips[0].get())})
        c->addComponentListener(&moves);
    const auto band = page->console.laneBlock;
    const auto transform = page->console.getTransform();
    page->layoutConsole();
    EXPECT_EQ(page->console.laneBlock, band);
    EXPECT_EQ(moves.n, 0);
    EXPECT_TRUE(page->console.getTransform() == transform);
    for (juce::Component* c : {static_cast<juce::Component*>(&page->console), static_cast<juce::Component*>(&page->consoleHolder),
                               static_cast<juce::Component*>(page->master.get()), static_cast<juce::Component*>(page->strips[0].get())})
        c->removeComponentListener(&moves);

    // A narrow viewport scrolls 150-wide strips.
    show(2, 0, 600, 900);
    EXPECT_EQ(page->strips[0]->getWidth(), 150);
    EXPECT_GT(page->consoleHolder.getWidth(), 600);
}

TEST_F(Console, WideLayoutFitsTheWholeConsoleIntoTheViewport)
{
    page->setWideLayout(true);
    // m is 10 in the wide layout: the viewport is the page less 20 and the selector row.
    const std::pair<int, int> rooms[] = {{2400, 800}, {1600, 600}, {3600, 700}};
    for (const auto& [w, h] : rooms) {
        page->stageMode = 2;
        page->onFocusChanged();
        page->setBounds(0, 0, w + 20, h + 20 + 30);
        ASSERT_EQ(page->viewport.getWidth(), w);
        ASSERT_EQ(page->strips.size(), 6u);
        EXPECT_TRUE(page->strips[0]->wide);
        EXPECT_EQ(page->strips[0]->preferredHeight(), 388);
        const float s = page->console.getTransform().mat00;
        EXPECT_LE(s, 1.0f);
        for (auto& strip : page->strips) {
            EXPECT_GE(strip->getWidth(), 374) << w;
            EXPECT_LE(strip->getWidth(), 550) << w;
        }
        // Nothing scrolls: the scaled console is no wider than the viewport and shows the master.
        EXPECT_EQ(page->consoleHolder.getWidth(), w);
        const float masterRight = static_cast<float>(page->master->getRight()) * s;
        EXPECT_LE(masterRight, static_cast<float>(w) + 1.0f) << w;
        EXPECT_GE(static_cast<float>(page->console.getHeight()) * s, static_cast<float>(h) - 2.0f) << w;
    }
}

TEST_F(Console, PageWithoutParametersAndOddSizes)
{
    MixConsolePage empty(nullptr);
    empty.setBounds(0, 0, 1636, 966);
    EXPECT_TRUE(empty.strips.empty());
    EXPECT_EQ(empty.console.laneBlock, juce::Rectangle<int>());
    EXPECT_EQ(empty.console.getHeight(), 845 + 12);
    // The selector row and viewport: 100 px gives 30 and 34, 30 px gives 0 and 0.
    const std::tuple<int, int, int> pages[] = {{100, 30, 34}, {30, 0, 0}, {1, 0, 0}, {60, 24, 0}};
    for (const auto& [height, row, viewport] : pages) {
        page->setBounds(0, 0, 400, height);
        EXPECT_EQ(page->viewport.getY(), 18 + row) << height;
        EXPECT_EQ(page->viewport.getHeight(), viewport) << height;
    }
    for (const auto& [w, h] : {std::pair{1, 1}, {60, 60}, {4000, 400}}) {
        show(2, 0, w, h);
        for (auto& s : page->strips)
            EXPECT_GE(s->getWidth(), 0);
        EXPECT_GE(page->master->getHeight(), 0);
    }
    EXPECT_EQ(undoHost.history.getNumActionsInCurrentTransaction(), 0);
    EXPECT_FALSE(undoHost.history.canUndo()) << "no layout makes an undo step";
}

TEST_F(Console, MasterStripRectanglesEnvelopeAndEject)
{
    ui::mix::MasterStrip& m = *page->master;
    m.setWideLayout(true);
    m.setBounds(0, 0, 300, 600);
    EXPECT_EQ(m.outputArea, juce::Rectangle<int>(8, 36, 201, 459));
    EXPECT_EQ(m.hostingArea, juce::Rectangle<int>(8, 502, 201, 87));
    EXPECT_EQ(m.levelFader.getBounds(), juce::Rectangle<int>(231, 132, 34, 396));
    EXPECT_EQ(m.meter.getBounds(), juce::Rectangle<int>(270, 132, 6, 396));
    EXPECT_EQ(juce::Rectangle<int>(m.readoutX, m.readoutY, m.readoutWidth, 16), juce::Rectangle<int>(216, 528, 76, 16));
    EXPECT_EQ(m.boxY, 564);
    m.setWideLayout(false);
    m.setBounds(0, 0, 200, 600);
    EXPECT_EQ(m.outputArea, juce::Rectangle<int>(8, 36, 184, 281));
    EXPECT_EQ(m.hostingArea, juce::Rectangle<int>(8, 324, 184, 87));
    EXPECT_EQ(m.levelFader.getBounds(), juce::Rectangle<int>(77, 418, 34, 110));
    EXPECT_EQ(m.meter.getBounds(), juce::Rectangle<int>(116, 418, 6, 110));

    // Eject: from 26 px to 5 px before the box's right edge, only with a plug-in.
    EXPECT_TRUE(m.ejectArea().isEmpty()) << "no plug-in: the whole box picks";
    m.captions.noPlugin = false;
    const juce::Rectangle<int> e = m.ejectArea();
    EXPECT_EQ(e.getX(), m.pluginBox.getRight() - 26);
    EXPECT_EQ(e.getRight(), m.pluginBox.getRight() - 5);
    int picks = 0, ejects = 0;
    m.onPickPlugin = [&] { ++picks; };
    m.onEjectPlugin = [&] { ++ejects; };
    for (int dx : {26, 6}) {
        const juce::Point<float> at(static_cast<float>(m.pluginBox.getRight() - dx), static_cast<float>(m.pluginBox.getCentreY()));
        m.mouseUp(mouseAt(m, at));
    }
    for (int dx : {27, 5, 1})
        m.mouseUp(mouseAt(m, {static_cast<float>(m.pluginBox.getRight() - dx), static_cast<float>(m.pluginBox.getCentreY())}));
    EXPECT_EQ(ejects, 2);
    EXPECT_EQ(picks, 3);
    // The menu gesture (right button, or Ctrl with the left) neither picks nor ejects;
    // on an empty box it does nothing (the menu itself needs a display).
    m.captions.noPlugin = true;
    const struct {
        juce::ModifierKeys mods;
        bool menu;
    } gestures[] = {{juce::ModifierKeys::rightButtonModifier, true},
                    {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier), true},
                    {juce::ModifierKeys::leftButtonModifier, false},
                    {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier), false}};
    for (const auto& g : gestures) {
        const auto ev = mouseAt(m, {static_cast<float>(m.pluginBox.getRight() - 10), static_cast<float>(m.pluginBox.getCentreY())}, g.mods);
        EXPECT_EQ(ui::mix::MasterStrip::isMenuClick(ev), g.menu);
        if (g.menu)
            m.mouseUp(ev);
    }
    EXPECT_EQ(ejects, 2);
    EXPECT_EQ(picks, 3);

    // The envelope: its window, its column count, and a short history at the right.
    EXPECT_EQ(ui::mix::masterEnvelopeWindow(1000.0), 3600);
    EXPECT_EQ(ui::mix::masterEnvelopeWindow(3000.0), 10800);
    EXPECT_EQ(ui::mix::masterEnvelopeWindow(0.0), 0);
    ui::mix::ValueRing ring;
    EXPECT_EQ(ui::mix::masterEnvelope(ring, 3600, 4).size(), 8u);
    EXPECT_EQ(ui::mix::masterEnvelope(ring, 3600, 5000).size(), 2048u);
    for (int i = 0; i < 100; ++i)
        ring.push(0.5f);
    const auto cols = ui::mix::masterEnvelope(ring, 3600, 360);
    EXPECT_EQ(cols.front(), 0.0f);
    EXPECT_EQ(cols[300], 0.0f);
    EXPECT_FLOAT_EQ(cols.back(), 0.5f);
    EXPECT_FLOAT_EQ(cols[355], 0.5f);
    EXPECT_EQ(ui::mix::masterEnvelope(ring, 8192 * 2, 100).size(), 100u) << "the window is capped at the ring";
}

TEST_F(Console, MasterGesturesAreNamedSteps)
{
    ui::mix::MasterStrip& m = *page->master;
    struct Row {
        juce::Slider* slider;
        const char* id;
        double to;
        const char* name;
    };
    const Row rows[] = {{&m.levelFader, "master.level", -12.0, "Master level"}, {&m.xfadeSlider, "master.xfade", 40.0, "Master crossfade"}};
    for (const Row& r : rows) {
        const float before = processor.raw(r.id);
        r.slider->onDragStart();
        r.slider->setValue(r.to, juce::sendNotificationSync);
        r.slider->onDragEnd();
        EXPECT_FLOAT_EQ(processor.raw(r.id), static_cast<float>(r.to)) << r.id;
        EXPECT_EQ(undoHost.history.getUndoDescription(), r.name);
        undoHost.step(false);
        EXPECT_FLOAT_EQ(processor.raw(r.id), before) << r.id;
    }
    // The hosting switch is bound once, with its own step name.
    ASSERT_NE(m.hostingBinding, nullptr);
    m.syncHostedPlugin();
    m.hostingButton.setToggleState(!m.hostingButton.getToggleState(), juce::sendNotificationSync);
    EXPECT_EQ(undoHost.history.getUndoDescription(), "Plugin on/off");
    EXPECT_FALSE(m.outputMixButton.isEnabled()) << "no plug-in loaded";
}

// The M and S buttons: off, the raised box with the text colour; on, mute in the warning
// colour with the plot background's caption, solo in the accent with its own caption,
// both fills at alpha 0xF2. Read from the pixels of a painted 26 x 26 button.
TEST_F(Console, MuteAndSoloColours)
{
    show(2, 1, 1600, 900);
    page->setStagePre(false);
    auto& pf = *page->strips.front()->panFader;
    const auto& theme = ui::Theme::get();
    struct Row {
        juce::Button* button;
        bool on;
        juce::Colour fill, caption;
    };
    const Row rows[] = {
        {&pf.muteButton, false, theme.colour(ui::bgRaised), theme.colour(ui::text)},
        {&pf.soloButton, false, theme.colour(ui::bgRaised), theme.colour(ui::text)},
        {&pf.muteButton, true, theme.colour(ui::warn).withAlpha(static_cast<juce::uint8>(0xF2)), theme.colour(ui::plotBg)},
        {&pf.soloButton, true, theme.colour(ui::accent).withAlpha(static_cast<juce::uint8>(0xF2)), theme.colour(ui::onAccent)},
    };
    for (const Row& r : rows) {
        r.button->setToggleState(r.on, juce::dontSendNotification);
        ASSERT_EQ(r.button->getWidth(), 26);
        juce::Image image(juce::Image::ARGB, 26, 26, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        r.button->paintEntireComponent(g, false);
        const juce::String what = r.button->getName() + (r.on ? " on" : " off");
        const juce::Colour filled = image.getPixelAt(13, 3);
        EXPECT_TRUE(nearColour(filled, r.fill, 3)) << what << " " << filled.toString();
        EXPECT_NEAR(filled.getAlpha(), r.fill.getAlpha(), 2) << what;
        int ink = 0;
        for (int y = 6; y < 20; ++y)
            for (int x = 6; x < 20; ++x)
                ink += nearColour(image.getPixelAt(x, y).withAlpha(1.0f), r.caption.withAlpha(1.0f), 12) ? 1 : 0;
        EXPECT_GT(ink, 4) << what << ": the caption's colour";
    }
}

// The master strip's square buttons draw at 35 % opacity while they or a parent are
// disabled: every pixel's alpha is 0.35 of the enabled picture's.
TEST_F(Console, SquareButtonsDrawAt35PercentWhileDisabled)
{
    const auto alphaOf = [](juce::Component& c) {
        juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        c.paintEntireComponent(g, false);
        std::vector<int> alpha;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                alpha.push_back(image.getPixelAt(x, y).getAlpha());
        return alpha;
    };
    for (const int kind : {1, 2})
        for (const bool on : {false, true})
            for (const bool byParent : {false, true}) {
                juce::Component parent;
                ui::mix::SqButton button("B", kind);
                parent.addAndMakeVisible(button);
                parent.setBounds(0, 0, 40, 40);
                button.setBounds(0, 0, 40, 40);
                button.setToggleState(on, juce::dontSendNotification);
                const std::vector<int> lit = alphaOf(button);
                (byParent ? static_cast<juce::Component&>(parent) : button).setEnabled(false);
                const std::vector<int> dim = alphaOf(button);
                ASSERT_EQ(lit.size(), dim.size());
                int drawn = 0;
                for (std::size_t i = 0; i < lit.size(); ++i) {
                    drawn += lit[i] > 0 ? 1 : 0;
                    EXPECT_NEAR(dim[i], 0.35 * lit[i], 2.0) << "kind " << kind << (on ? " on" : " off")
                                                            << (byParent ? " parent" : " self") << " pixel " << i;
                    if (std::abs(dim[i] - 0.35 * lit[i]) > 2.0)
                        break;
                }
                EXPECT_GT(drawn, 100) << kind;
            }
}

TEST_F(Console, StripClicksAreOneUndoStepEachAndOptionReachesAllLanes)
{
    show(2, 0, 1600, 900);
    page->setStagePre(false);
    ChannelStrip& kick = *page->stripOf(0);
    ChannelStrip& crash = *page->stripOf(5);
    // A plain click changes its lane only; the undo puts it back.
    struct Row {
        juce::Button* button;
        const char* id;
        const char* name;
    };
    const Row rows[] = {{&kick.panFader->muteButton, "kick.mute", "Mute"},
                        {&crash.panFader->soloButton, "crash.solo", "Solo"},
                        {kick.eqSection->onOffToggle.get(), "kick.eq.on", "EQ on/off"},
                        {crash.reverbSection->onOffToggle.get(), "crash.verb.on", "REVERB on/off"},
                        {kick.synthSection->onOffToggle.get(), "kick.synth.on", "SYNTH on/off"},
                        {crash.shaperSection->onOffToggle.get(), "crash.shaper.on", "TRANSIENT SHAPER on/off"}};
    for (const Row& r : rows) {
        ASSERT_NE(r.button, nullptr) << r.id;
        EXPECT_EQ(processor.raw(r.id), 0.0f) << r.id << ": off by default";
        EXPECT_FALSE(r.button->getToggleState()) << r.id;
        r.button->setToggleState(true, juce::sendNotificationSync);
        EXPECT_EQ(processor.raw(r.id), 1.0f) << r.id;
        EXPECT_EQ(undoHost.history.getUndoDescription(), r.name);
        undoHost.step(false);
        EXPECT_EQ(processor.raw(r.id), 0.0f) << r.id;
        EXPECT_FALSE(r.button->getToggleState()) << r.id << ": the control follows the undo";
    }
    // Option held at the click: all six lanes, one step.
    auto& mute = kick.panFader->muteButton;
    mute.inClick = mute.optionAtEvent = true;
    mute.setToggleState(true, juce::sendNotificationSync);
    mute.inClick = mute.optionAtEvent = false;
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(processor.raw(params::laneParamId(lane, "mute")), 1.0f) << lane;
    EXPECT_EQ(undoHost.history.getUndoDescription(), "Mute");
    undoHost.step(false);
    EXPECT_EQ(processor.raw("crash.mute"), 0.0f);
    EXPECT_TRUE(crash.panFader->muteButton.getToggleState() == false);
}

TEST_F(Console, ListenedIdsCoalesceIntoOneRefresh)
{
    show(2, 0, 1600, 900);
    pumpFor(30);
    struct Row {
        std::vector<const char*> ids;
        int refreshes;
    };
    const Row rows[] = {{{"kick.eq.pre.b1.gain", "kick.preeq.on", "kick.preshaper.attack"}, 1},
                        {{"kick.shaper.on"}, 0},
                        {{"crash.phase"}, 1},
                        {{"master.plugin.on"}, 1}};
    for (const Row& r : rows) {
        const int before = page->refreshes;
        for (int k = 0; k < 3; ++k)
            for (const char* id : r.ids)
                processor.setRaw(id, k == 1 ? 0.0f : 1.0f);
        pumpFor(30);
        EXPECT_EQ(page->refreshes - before, r.refreshes) << r.ids.front();
    }
}

TEST_F(Console, ZoomCardEscapeReplacementAndClosing)
{
    show(2, 1, 1600, 900);
    page->openZoom(1, Kind::preEq);
    ASSERT_NE(page->zoom, nullptr);
    EXPECT_EQ(page->zoom->getTitle(), "Snare PRE EQ editor");
    EXPECT_EQ(page->zoom->getBounds(), page->viewport.getBounds());
    auto& zoom = *page->zoom;
    const std::tuple<int, int, juce::Rectangle<int>, juce::Rectangle<int>> sizes[] = {
        {1200, 700, {80, 24, 1040, 652}, {94, 70, 1012, 592}}, {1000, 600, {24, 24, 952, 552}, {38, 70, 924, 492}}};
    for (const auto& [w, h, card, section] : sizes) {
        zoom.setBounds(0, 0, w, h);
        EXPECT_EQ(zoom.cardBounds, card) << w;
        EXPECT_EQ(zoom.section->getBounds(), section) << w;
    }
    zoom.setBounds(0, 0, 1200, 700);
    EXPECT_EQ(zoom.headerBounds, juce::Rectangle<int>(94, 38, 966, 24));
    EXPECT_EQ(zoom.closeButton->getBounds(), juce::Rectangle<int>(1076, 34, 34, 34));
    for (const auto& [w, h] : {std::pair{1, 1}, {60, 60}, {4000, 400}}) {
        zoom.setBounds(0, 0, w, h);
        EXPECT_GE(zoom.cardBounds.getWidth(), 1);
        EXPECT_GE(zoom.section->getHeight(), 0);
    }

    // The EQ body: the band list beside the curve.
    juce::Component view, list;
    ui::mix::EqEditorBody body(view, list);
    for (const auto& [w, listW, viewW] : {std::tuple{250, 240, 0}, {600, 270, 320}}) {
        body.setBounds(0, 0, w, 100);
        EXPECT_EQ(list.getWidth(), listW);
        EXPECT_EQ(view.getWidth(), viewW);
    }

    // Shift-Escape and a press inside the card keep it; Escape closes it.
    EXPECT_FALSE(zoom.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    zoom.mouseDown(mouseAt(zoom, zoom.cardBounds.getCentre().toFloat()));
    EXPECT_TRUE(zoom.isVisible());
    EXPECT_TRUE(zoom.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(zoom.isVisible()) << "hidden at once";
    EXPECT_NE(page->zoom, nullptr) << "deleted on the next turn of the loop";
    page->closeZoom();
    pumpFor(20);
    EXPECT_EQ(page->zoom, nullptr);

    // A second zoom replaces the first; the reverb's rows.
    page->openZoom(0, Kind::eq);
    page->openZoom(2, Kind::reverb);
    ASSERT_NE(page->zoom, nullptr);
    EXPECT_EQ(page->zoom->kind, Kind::reverb);
    EXPECT_EQ(page->getNumChildComponents(), 3) << "tabs, viewport and one zoom";
    ASSERT_EQ(page->zoom->section->rows.size(), 3u);
    EXPECT_EQ(page->zoom->section->rows[0].height, 30);
    EXPECT_EQ(page->zoom->section->rows[2].height, 132);

    // A stage switch closes it; a close after the page is gone does nothing.
    page->setStagePre(false);
    EXPECT_FALSE(page->zoom->isVisible());
    page->openZoom(3, Kind::gate);
    page->closeZoom();
    page.reset();
    pumpFor(20);
}

// The background filled round the strips' opaque insides gives the pixels of the whole
// fill: both stages, all lanes and one, the console scaled down and at full size, a
// painting scale of 1.5, a scrolled console, and the three palettes.
TEST_F(Console, BackgroundRoundTheStripsGivesThePixelsOfTheWholeFill)
{
    const auto paint = [this](bool round, float scale) {
        page->fillRoundStrips = round;
        return paintPage(scale);
    };
    struct Case {
        int mode, w, h;
        bool pre;
        float scale;
        int scroll;
    };
    const Case cases[] = {
        {2, 1444, 738, false, 1.0f, 0}, {2, 1444, 738, true, 1.0f, 0},  {2, 1444, 738, false, 1.5f, 0},
        {0, 900, 1000, false, 1.0f, 0}, {2, 1200, 1000, true, 1.0f, 0}, {2, 700, 900, false, 1.0f, 333},
    };
    auto& theme = ui::Theme::get();
    for (const auto& [index, safe] : {std::pair{0, false}, std::pair{1, false}, std::pair{0, true}}) {
        theme.setThemeIndex(index);
        theme.setColourSafe(safe);
        for (const Case& c : cases) {
            show(c.mode, 1, c.w, c.h);
            page->setStagePre(c.pre);
            page->viewport.setViewPosition(c.scroll, 0);
            // The widgets keep their looks as images from the second paint on: both
            // pictures are taken with the kept looks in place.
            paint(true, c.scale);
            paint(true, c.scale);
            const juce::Image round = paint(true, c.scale), whole = paint(false, c.scale);
            EXPECT_EQ(differing(round, whole), 0)
                << "palette " << index << (safe ? " safe" : "") << ", " << c.w << "x" << c.h << " mode " << c.mode
                << " scale " << c.scale << " scroll " << c.scroll;
        }
    }
    theme.setThemeIndex(0);
    theme.setColourSafe(false);
    page->fillRoundStrips = true;
}

// The tight fills with their kept tables give the page the pixels of JUCE's own calls:
// the console at its fitted scale of about 0.861 (a 1480 x 804 page) and at full size,
// painted at scales 1 and 1.5, both stages, and again after a section switched.
TEST_F(Console, TightFillsGiveThePixelsOfJucesOwnCalls)
{
    const auto paint = [this](bool tightOn, float scale) {
        ui::widgets::tight::setEnabled(tightOn);
        juce::Image image = paintPage(scale);
        ui::widgets::tight::setEnabled(true);
        return image;
    };
    struct Case {
        int w, h;
        bool pre;
        float scale;
    };
    for (const Case& c : {Case{1444, 738, false, 1.0f}, Case{1444, 738, true, 1.0f}, Case{1444, 738, false, 1.5f},
                          Case{1600, 900, false, 1.0f}}) {
        show(2, 1, c.w, c.h);
        page->setStagePre(c.pre);
        for (int pass = 0; pass < 3; ++pass) {
            paint(true, c.scale);  // the shapes' tables are kept from their second fill on
            const juce::Image kept = paint(true, c.scale), juce = paint(false, c.scale);
            EXPECT_EQ(differing(kept, juce), 0) << c.w << "x" << c.h << (c.pre ? " pre" : " post") << " scale " << c.scale
                                                << " pass " << pass;
            for (const char* id : {"snare.gate.on", "kick.preeq.on"})
                processor.setRaw(id, static_cast<float>(pass % 2));
            page->refresh();
        }
    }
}

// The pictures kept from frame to frame (the blocks' shadows, the sections' boxes and
// titles, the knobs' and faders' looks) and the panel left unfilled under the sections
// give the page the pixels of painting it all: the console at its fitted scale of about
// 0.861 and at full size, after each change, and the kept pictures are used.
TEST_F(Console, KeptPicturesGiveThePixelsOfPaintingEverything)
{
    const auto paint = [this](bool kept) {
        ui::widgets::tight::setEnabled(kept);
        for (auto& s : page->strips)
            s->fillRoundSections = kept;
        juce::Image image = paintPage(1.0f);
        ui::widgets::tight::setEnabled(true);
        for (auto& s : page->strips)
            s->fillRoundSections = true;
        return image;
    };
    auto& theme = ui::Theme::get();
    const struct Step {
        const char* what;
        std::function<void()> apply;
        bool shows;
    } steps[] = {
        {"nothing", [] {}, false},
        {"a section switched",
         [&] {
             const float on = processor.state.getRawParameterValue("snare.eq.on")->load();
             processor.setRaw("snare.eq.on", on > 0.5f ? 0.0f : 1.0f);
             page->refresh();
         },
         true},
        {"a knob turned", [&] { processor.setRaw("snare.shaper.attack", 40.0f); page->refresh(); }, true},
        {"a mute and a solo on, a phase flipped",
         [&] {
             auto& strip = *page->strips[1];
             strip.panFader->muteButton.setToggleState(true, juce::dontSendNotification);
             page->strips[2]->panFader->soloButton.setToggleState(true, juce::dontSendNotification);
             strip.panFader->phaseChip.onClick();
         },
         true},
        {"the palette", [&] { theme.setThemeIndex(1); }, true},
        {"the other stage", [&] { page->setStagePre(true); }, true},
        {"a smaller page", [&] { show(2, 1, 1200, 700); }, true},
        {"full size", [&] { show(2, 1, 1600, 900); }, true},
    };
    show(2, 1, 1444, 738);
    page->setStagePre(false);
    paint(true);
    juce::Image before = paint(true);
    const std::uint64_t shadowsBefore = page->console.shadows[0].reuses();
    for (const Step& step : steps) {
        step.apply();
        const juce::Image first = paint(true), again = paint(true), plain = paint(false);
        // At full size the widgets' image caches take over from their second paint, and a
        // look drawn directly may differ from its image by a rounding step.
        if (page->console.getTransform().mat00 < 1.0f) {
            EXPECT_EQ(differing(first, plain), 0) << step.what;
        }
        EXPECT_EQ(differing(again, plain), 0) << step.what << ", painted again";
        if (step.shows && before.getBounds() == first.getBounds()) {
            EXPECT_GT(differing(before, first), 0) << step.what << " must show";
        }
        before = first;
    }
    EXPECT_GE(page->console.shadows[0].reuses() - shadowsBefore, 4u) << "the shadows must be written back";
    theme.setThemeIndex(0);
}

}  // namespace
}  // namespace kv6::test
