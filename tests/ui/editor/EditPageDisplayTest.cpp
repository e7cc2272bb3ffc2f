// The editor on the virtual display (run under xvfb-run) with its own edit page over
// the scriptable backend: a kit on the kick lane, 40 hits, one selected. Screenshots of
// the page's states go to the dump folder (two of them to docs/screenshots), and every
// control's rectangle is checked against what the page draws: each caption's glyph
// run lies inside the control that shows it. xdotool moves the pointer over the kit
// caption: the hover label shows the stack names at its computed bounds and goes when
// the pointer leaves. The lane overview shows its six rows and the drop-target box, and
// a right-click on the threshold line opens its lock menu, whose choice reaches the hook.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/FakeEditBackend.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/ScriptedChooser.h"
#include "support/TableProcessor.h"

#include "ui/edit/lanes/LaneOverview.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using xserver::reportXError;

class EditPageDisplay : public WidgetTest {
protected:
    TableProcessor processor;
    FakeEditBackend fake;
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;
    EditPageAdapter* page = nullptr;
    ui::edit::EditView* view = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(reportXError);
        EditorLinks links;
        links.parameters = &processor.state;
        links.settings = std::make_unique<juce::PropertySet>();
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        view = &page->view;

        // The session: a kit on the kick lane, 40 hits with their peaks, one selected.
        fake.loadKit(0, "Maple Kick", {"Soft", "Medium", "Hard"});
        fake.articulation[0] = 2;
        for (std::size_t i = 0; i < 4000; ++i) {
            ui::edit::AnalysisFrame f;
            f.level = 0.2f + 0.6f * static_cast<float>((i * 7919) % 100) / 100.0f;
            f.rms = f.level / 2.0f;
            fake.laneFrameData[0].push_back(f);
            fake.kitFrameData[0].push_back(f);
        }
        for (int i = 0; i < 40; ++i)
            fake.banks[0].hits[0].hits.push_back(
                {24000 + i * 24000, 0.3f + 0.015f * static_cast<float>(i), 0, 0.4f, 0xffffffffu});
        fake.played.sampleNumber = 2;
        view->zemEditDepsHook = [](int) { return ui::zemedit::ZemEditDeps{}; };
        view->model.attachBackend(&fake);
        view->model.selectLane(0);
        view->model.selectHit(ui::edit::HitKey{0, 24000 * 5});

        showOnDesktop(*editor);
        // The page's states are set by the test: the poll would lock hit editing in the
        // Kit input mode.
        editor->stopTimer();
        pumpFor(300);
    }
    void TearDown() override
    {
        if (editor != nullptr) {
            view->model.attachBackend(nullptr);
            editor->removeFromDesktop();
        }
        editor.reset();
        WidgetTest::TearDown();
    }

    juce::String windowId() const
    {
        return juce::String(
            static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    }
    // The editor's window as the X server shows it.
    juce::Image screenshot(const juce::String& name, bool refresh = true)
    {
        if (refresh)
            view->refreshFromModel();
        editor->repaint();
        // Paint now rather than trust a loaded machine to have painted within the pump.
        if (auto* peer = editor->getPeer())
            peer->performAnyPendingRepaintsNow();
        pumpFor(250);
        const juce::File shot = dumpFolder().getChildFile(name + ".png");
        shot.deleteFile();
        runCommand({"import", "-window", windowId(), shot.getFullPathName()});
        return juce::ImageFileFormat::loadFrom(shot);
    }
    // A part of a screenshot, in the view's coordinates.
    void crop(const juce::Image& image, juce::Rectangle<int> inView, const juce::String& name)
    {
        const auto r = editor->getLocalArea(view, inView).getIntersection(image.getBounds());
        if (!r.isEmpty())
            writePng(image.getClippedImage(r), name);
    }
    // What the page draws, in the page's coordinates.
    RecordingContext drawn()
    {
        RecordingContext r;
        juce::Graphics g(r);
        view->paintEntireComponent(g, false);
        return r;
    }
    // The caption's glyph run lies inside the control (in view coordinates).
    void expectTextIn(const RecordingContext& r, const juce::String& text, const juce::Component& control)
    {
        expectTextIn(r, text, view->getLocalArea(&control, control.getLocalBounds()));
    }
    void expectTextIn(const RecordingContext& r, const juce::String& text, juce::Rectangle<int> area)
    {
        const auto* run = r.findText(text);
        ASSERT_NE(run, nullptr) << text << "\n" << r.dump();
        EXPECT_TRUE(area.toFloat().expanded(1.5f).contains(run->rect))
            << text << ": ink " << run->rect.toString() << " outside " << area.toString();
    }
};

TEST_F(EditPageDisplay, TheTriggerPageShowsTheLane)
{
    ASSERT_TRUE(editor->isShowing());
    ASSERT_TRUE(view->isShowing());
    auto& m = view->model;
    ASSERT_TRUE(m.selection.has_value());

    // View mode 0 (the Kit input mode): the stems, the chip, the velocity field.
    auto* mode = processor.state.getParameter("input.mode");
    mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));
    pumpFor(100);  // the shell's mode mirror runs its sync (and the poll) on the message thread
    editor->stopTimer();
    page->kitState = false;
    m.setKitMode(false);
    // The kit's own threshold and detail, apart: the lines show them in the Kit view.
    m.laneEngine[0].kitThreshold = -30.0f;
    m.laneEngine[0].kitDetail = 40.0f;
    m.selectHit(ui::edit::HitKey{0, 24000 * 5});
    ASSERT_EQ(m.viewMode, 0);
    ASSERT_TRUE(view->velocityField.isVisible());
    ASSERT_TRUE(view->muteStemButton.isVisible());
    auto kitShot = screenshot("trigger-mode0");
    ASSERT_TRUE(kitShot.isValid());
    EXPECT_EQ(kitShot.getWidth(), editor->getWidth());
    crop(kitShot, view->toolbarArea.expanded(0, 6), "trigger-toolbar-mode0");
#ifdef KV6_SCREENSHOT_DIR
    dumpFolder().getChildFile("trigger-mode0.png").copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("trigger-page-xvfb.png"));
#endif
    auto r = drawn();
    expectTextIn(r, "HIT VELOCITY:", view->hitVelocityLabel);
    expectTextIn(r, "#2", *view->sampleChip);
    expectTextIn(r, "M", view->muteStemButton);
    expectTextIn(r, "S", view->soloStemButton);
    expectTextIn(r, "REMOVE SIMILAR", view->hitBar.removeSimilar);
    expectTextIn(r, "KEEP SIMILAR", view->hitBar.keepSimilar);
    expectTextIn(r, "RESET", view->hitBar.resetButton);
    expectTextIn(r, "RETRIGGER", view->hitBar.drumLabel);
    expectTextIn(r, "42 ms", view->hitBar.retriggerValue);
    expectTextIn(r, "PEAK", view->zemCard->levelMatch);
    // The toolbar's fixed rectangles.
    const auto T = view->toolbarArea;
    const int y34 = T.getY() + (T.getHeight() - 34) / 2;
    EXPECT_EQ(view->zoomInButton->getBounds(), juce::Rectangle<int>(T.getRight() - 34, y34, 34, 34));
    EXPECT_EQ(view->muteStemButton.getBounds(),
              juce::Rectangle<int>(view->showAlignmentButton->getX() - 90, y34, 34, 34));

    // View mode 1: no stems, the chip next to the alignment button.
    mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));
    pumpFor(100);
    m.selectHit(ui::edit::HitKey{0, 24000 * 5});
    ASSERT_EQ(m.viewMode, 1);
    EXPECT_FALSE(view->muteStemButton.isVisible());
    EXPECT_EQ(view->sampleChip->getRight(), view->showAlignmentButton->getX() - 10);
    auto drumShot = screenshot("trigger-mode1");
    crop(drumShot, view->toolbarArea.expanded(0, 6), "trigger-toolbar-mode1");
    r = drawn();
    expectTextIn(r, "#2", *view->sampleChip);

    // The hit bar, normal and compact.
    crop(drumShot, view->hitBar.getBounds(), "trigger-hitbar");
    view->hitBar.compact = true;
    view->hitBar.layoutControls();
    EXPECT_EQ(view->hitBar.previousHit.getX(), 0);
    auto compactShot = screenshot("trigger-hitbar-compact-full");
    crop(compactShot, view->hitBar.getBounds(), "trigger-hitbar-compact");
    r = drawn();
    expectTextIn(r, "REMOVE SIMILAR", view->hitBar.removeSimilar);
    view->hitBar.compact = false;
    view->hitBar.layoutControls();

    // The threshold lines at one level: the detail label moves left of the threshold's.
    fake.banks[0].detection.mapThreshold = 0.5f;
    fake.banks[0].detection.detail = 0.5f;
    view->refreshFromModel();
    auto& o = view->thresholdOverlay;
    EXPECT_EQ(o.lineA.getY(), o.lineB.getY());
    EXPECT_EQ(o.lineB.labelShift, o.lineA.labelWidth(-1.0f).getWidth() + 6.0f);
    auto lines = screenshot("trigger-thresholds-full");
    crop(lines, o.getBounds(), "trigger-thresholds");
    r = drawn();
    const auto labelA = o.lineA.labelWidth(-1.0f).translated(0.0f, static_cast<float>(o.lineA.getY()));
    const auto labelB = o.lineB.labelWidth(-1.0f).translated(-o.lineB.labelShift, static_cast<float>(o.lineB.getY()));
    EXPECT_FALSE(labelA.intersects(labelB));
    const juce::String detailText = o.lineB.labelText();
    expectTextIn(r, detailText, view->getLocalArea(&o, labelB.toNearestInt()));

    // The status pills, one line and then two in a narrow lane.
    view->viewState.statusText = "Load an audio file";
    view->layoutStatusPills();
    EXPECT_TRUE(view->emptyDetailChip->isVisible());
    auto pills = screenshot("trigger-pill-one-line-full", false);
    crop(pills, view->emptyDetailChip->getBounds(), "trigger-pill-one-line");
    r = drawn();
    expectTextIn(r, "Load an audio file", *view->emptyDetailChip);
    const auto lane = view->detailLane.getBounds();
    view->detailLane.setBounds(lane.withWidth(220));
    view->viewState.statusText = "Play to capture waveform";
    view->layoutStatusPills();
    EXPECT_EQ(view->emptyDetailChip->getHeight(), 2 * 17 + 16);
    EXPECT_LT(view->emptyDetailChip->getWidth(), 220 - 32 + 1);
    pills = screenshot("trigger-pill-two-lines-full", false);
    crop(pills, view->emptyDetailChip->getBounds(), "trigger-pill-two-lines");
    r = drawn();
    // The whole text is drawn inside the pill on two lines: it wraps, it is not cut.
    {
        const auto pill = view->emptyDetailChip->getBounds().toFloat().expanded(1.5f);
        juce::String inked;
        juce::Rectangle<float> ink;
        for (const auto* run : r.textRuns())
            if (pill.intersects(run->rect)) {
                inked += run->text;
                ink = ink.isEmpty() ? run->rect : ink.getUnion(run->rect);
            }
        EXPECT_EQ(inked, "Playtocapturewaveform") << r.dump();
        EXPECT_TRUE(pill.contains(ink)) << ink.toString();
        EXPECT_GT(ink.getHeight(), 17.0f) << ink.toString();
    }
    view->detailLane.setBounds(lane);

    // The lane card with its kit, and without one.
    crop(drumShot, view->zemCard->getBounds(), "trigger-card-kit");
    EXPECT_EQ(ui::edit::transparencyOf(view->zemCard->blendSlider), 0);
    m.selectLane(4);
    EXPECT_EQ(ui::edit::transparencyOf(view->zemCard->blendSlider), 166);
    EXPECT_EQ(view->zemCard->getTooltip(), "Load a zem from the library");
    auto noKit = screenshot("trigger-card-no-kit-full");
    crop(noKit, view->zemCard->getBounds(), "trigger-card-no-kit");

    // A full stack: 64 rows, the add button off.
    m.selectLane(0);
    for (int i = 0; i < 64; ++i)
        fake.stacks[0].push_back({i, "Stack " + std::to_string(i + 1), nullptr, 100 - i, 0,
                                  static_cast<std::uint64_t>(i + 1)});
    view->refreshFromModel();
    EXPECT_EQ(view->stackPanel->rowsView.rows.size(), 64u);
    EXPECT_FALSE(view->stackPanel->addButton.isEnabled());
    auto stack = screenshot("trigger-stack-full");
    crop(stack, view->stackPanel->getBounds(), "trigger-stack");
    const auto& row0 = *view->stackPanel->rowsView.rows[0].level;
    EXPECT_TRUE(view->stackPanel->viewport.getBounds().contains(
        view->stackPanel->getLocalArea(&row0, row0.getLocalBounds()).getTopLeft()));
}

TEST_F(EditPageDisplay, TheLaneOverviewShowsSixLanesAndTheDropTargetRow)
{
    // Decaying hits on every lane of the kit bank, each lane at its own pace; the
    // overview's rows in the Kit view.
    for (std::size_t l = 0; l < 6; ++l) {
        fake.kitFrameData[l].clear();
        const std::size_t period = 20 + 7 * l;
        for (std::size_t i = 0; i < 4000; ++i) {
            ui::edit::AnalysisFrame f;
            f.level = (0.3f + 0.1f * static_cast<float>(l)) * std::exp(-static_cast<float>((i + 5 * l) % period) / 2.5f);
            f.rms = f.level / 2.0f;
            fake.kitFrameData[l].push_back(f);
        }
    }
    for (auto& bank : fake.banks)
        bank.length = 4000 * 256;
    auto* mode = processor.state.getParameter("input.mode");
    mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));
    // KIT reaches the page through the editor's poll: wait for its Kit view.
    ASSERT_TRUE(pumpUntil([&] { return view->model.viewMode == 0; }, 5000));
    editor->stopTimer();
    page->kitState = false;
    view->model.setKitMode(false);
    view->model.selectLane(0);
    ASSERT_EQ(view->model.viewMode, 0);
    auto& ov = view->laneOverview;
    ov.dropTargetLane = 2;
    auto shot = screenshot("trigger-overview-full");
    ASSERT_TRUE(shot.isValid());
    ASSERT_TRUE(ov.isShowing());
    // Its rectangle: the wave area's top 42 %.
    const auto wave = view->waveArea;
    EXPECT_EQ(ov.getBounds(),
              juce::Rectangle<int>(wave.getX(), wave.getY(), wave.getWidth(), static_cast<int>(wave.getHeight() * 0.42)));
    crop(shot, ov.getBounds(), "trigger-overview");
#ifdef KV6_SCREENSHOT_DIR
    dumpFolder().getChildFile("trigger-overview.png").copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("trigger-overview-xvfb.png"));
#endif
    // Six rows with their names, each label inside its row's label box.
    const auto lay = ui::edit::LaneOverview::layoutOf(ov.getWidth(), ov.getHeight(), ov.state.compact);
    const auto r = drawn();
    const char* names[] = {"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
    const bool windowSet = !ov.state.focusEmpty();
    EXPECT_TRUE(windowSet);
    for (int i = 0; i < 6; ++i) {
        const juce::Rectangle<int> box(static_cast<int>(12 * lay.s), static_cast<int>(std::floor(i * lay.r)),
                                       static_cast<int>(300 * lay.s), static_cast<int>(std::ceil(lay.r)));
        if (windowSet)  // drawn over the strips; without a window they are in the background image
            expectTextIn(r, names[i], view->getLocalArea(&ov, box));
    }
    // In the screenshot: the current row's bar (x 1) in the kick colour, and the accent
    // box's edge across the hi-hat row's top.
    const auto& theme = ui::Theme::get();
    const auto atOverview = [&](int x, int y) {
        const auto p = editor->getLocalPoint(&ov, juce::Point<int>(x, y));
        return shot.getPixelAt(p.x, p.y);
    };
    const auto near = [](juce::Colour a, juce::Colour b, int tolerance) {
        return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
               std::abs(a.getBlue() - b.getBlue()) <= tolerance;
    };
    const auto bar = atOverview(1, static_cast<int>(lay.r * 0.25));
    EXPECT_TRUE(near(bar, theme.colour(ui::laneKick), 40)) << bar.toDisplayString(true);
    const int boxTop = static_cast<int>(std::ceil(2 * lay.r + 1));
    const auto edge = atOverview(ov.getWidth() / 2, boxTop);
    EXPECT_TRUE(near(edge, theme.colour(ui::accent), 40)) << edge.toDisplayString(true);
    // No box without a drop target.
    ov.dropTargetLane = -1;
    auto plain = screenshot("trigger-overview-plain", false);
    const auto p = editor->getLocalPoint(&ov, juce::Point<int>(ov.getWidth() / 2, boxTop));
    EXPECT_NE(plain.getPixelAt(p.x, p.y), edge);
}

TEST_F(EditPageDisplay, ARightClickOnTheThresholdLineOpensItsLockMenu)
{
    auto& o = view->thresholdOverlay;
    std::vector<bool> asked;
    o.onLockChanged = [&](bool locked) { asked.push_back(locked); };
    juce::StringArray shown;
    const auto show = o.showMenu;  // the product's: at the pointer, asynchronously
    o.showMenu = [&shown, show](juce::PopupMenu menu, std::function<void(int)> chosen) {
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            shown.add(it.getItem().text);
        show(std::move(menu), std::move(chosen));
    };
    view->refreshFromModel();
    pumpFor(100);
    const auto& a = o.lineA;
    ASSERT_TRUE(a.isShowing());
    // An open popup menu is modal.
    const auto menuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };
    // Right-clicks at a point of the line, then (locked) of its label; the menu's one
    // item sits just below and right of the pointer.
    const auto chooseAt = [&](juce::Point<float> inLine) {
        const auto at = editor->getLocalPoint(&a, inLine.toInt());
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y)});
        pumpFor(100);
        runCommand({"xdotool", "click", "3"});
        if (!pumpUntil(menuOpen, 5000))
            return false;
        pumpFor(300);
        // The menu's window, inside the editor: the one item fills it but for its border.
        juce::Component* menu = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        if (menu == nullptr || !menu->isShowing())
            return false;
        EXPECT_EQ(menu->getParentComponent(), editor.get());
        runCommand({"import", "-window", "root", dumpFolder().getChildFile("trigger-lock-menu.png").getFullPathName()});
        const auto item = menu->getScreenBounds().getCentre();
        runCommand({"xdotool", "mousemove", juce::String(item.x), juce::String(item.y)});
        pumpFor(200);
        runCommand({"xdotool", "click", "1"});
        return true;
    };
    ASSERT_TRUE(chooseAt({40.0f, a.lineY()}));
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 1; }, 5000));
    EXPECT_EQ(shown, juce::StringArray{"Lock threshold"});
    EXPECT_TRUE(asked[0]);
    EXPECT_TRUE(pumpUntil([&] { return !menuOpen(); }, 5000));
    // The owner sets the lock (the frame tick shows the model's lock bits on the line);
    // now only the label answers, and the menu offers the unlock.
    view->model.detection.lockMask = 0xFF;
    o.setLocked(true);
    pumpFor(100);
    auto label = o.lineA.labelWidth(-1.0f).translated(-o.lineA.labelShift, 0.0f);
    ASSERT_TRUE(chooseAt(label.getCentre()));
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }, 5000));
    EXPECT_EQ(shown, (juce::StringArray{"Lock threshold", "Unlock threshold"}));
    EXPECT_FALSE(asked[1]);
    view->model.detection.lockMask = 0;
    o.setLocked(false);
}

TEST_F(EditPageDisplay, CaptionHoverShowsTheStackNames)
{
    auto& m = view->model;
    m.selectHit(std::nullopt);
    fake.stacks[0] = {{0, "Maple", nullptr, 100, 0, 1}, {1, "Brass", nullptr, 80, 0, 2}};
    view->refreshFromModel();
    ASSERT_TRUE(view->caption.stackMode);
    const std::string hover = view->caption.hoverText;
    EXPECT_EQ(hover, "Stack \xE2\x80\x94 Maple \xC2\xB7 Brass");
    auto r = drawn();
    expectTextIn(r, "SAMPLE:", view->sampleLabel);
    expectTextIn(r, "Stack", view->captionRect);

    // The pointer over the caption's text.
    const auto c = view->captionRect;
    const auto at = editor->getLocalPoint(view, juce::Point<int>(c.getX() + 3, c.getCentreY()));
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y)});
    ASSERT_TRUE(pumpUntil([&] { return view->hoverName.isVisible(); }, 5000));
    const juce::Font font = ui::widgets::makeFont({14.0f, 700, 0.0f});
    const int tw = static_cast<int>(std::ceil(ui::widgets::textWidth(font, hover.c_str()).width));
    const int width = std::min(std::max(c.getWidth() + 6, tw + 12), view->getWidth() - 8);
    const int x = std::max(4, std::min(view->getWidth() - width - 4, c.getX() - 6));
    EXPECT_EQ(view->hoverName.getBounds(), juce::Rectangle<int>(x, c.getY(), width, c.getHeight()));
    EXPECT_EQ(view->hoverName.text, juce::String::fromUTF8(hover.c_str()));
    pumpFor(200);
    const juce::File shot = dumpFolder().getChildFile("trigger-caption-hover.png");
    shot.deleteFile();
    runCommand({"import", "-window", windowId(), shot.getFullPathName()});
    ASSERT_TRUE(juce::ImageFileFormat::loadFrom(shot).isValid());
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("trigger-caption-hover-xvfb.png"));
#endif
    // Its glyphs are drawn inside the label.
    RecordingContext label;
    {
        juce::Graphics g(label);
        view->hoverName.paint(g);
    }
    const auto runs = label.textRuns();
    ASSERT_EQ(runs.size(), 1u) << label.dump();
    const auto* run = runs.front();
    EXPECT_TRUE(run->text.startsWith("Stack")) << label.dump();
    EXPECT_TRUE(view->hoverName.getLocalBounds().toFloat().contains(run->rect.getTopLeft()));

    // Past the caption's text (still over the page itself) the label goes.
    const auto away = editor->getLocalPoint(view, juce::Point<int>(c.getX() + view->captionEnd + 4, c.getCentreY()));
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(away.x), juce::String(away.y)});
    EXPECT_TRUE(pumpUntil([&] { return !view->hoverName.isVisible(); }, 5000));
}

// The lane card's gear on the tom lane, clicked with the X pointer: the editor's kit
// chooser for that lane opens (answered by the script: a cancel, so nothing loads).
TEST_F(EditPageDisplay, TheCardsChooseActionOpensTheKitChooser)
{
    auto scripted = std::make_unique<ScriptedChooser>();
    ScriptedChooser* chooser = scripted.get();
    editor->setChooserLauncher(std::move(scripted));
    fake.loadKit(3, "Rack Toms", {"Floor", "Low", "Mid", "High"});
    view->model.selectLane(3);
    view->refreshFromModel();
    pumpFor(100);
    auto& gear = view->zemCard->triggerRangesButton;
    ASSERT_TRUE(gear.isShowing());
    const auto centre = editor->getLocalPoint(&gear, gear.getLocalBounds().getCentre());
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(centre.x), juce::String(centre.y)});
    pumpFor(100);
    runCommand({"xdotool", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !chooser->launches.empty(); }, 5000));
    ASSERT_EQ(chooser->launches.size(), 1u);
    EXPECT_EQ(chooser->launches[0].title, "Choose a zem");
    EXPECT_EQ(chooser->launches[0].patterns, "*.zem");
    EXPECT_EQ(chooser->launches[0].flags, ui::shell::kOpenFileFlags);
    EXPECT_EQ(editor->laneLoadInFlight, (std::array<std::uint8_t, 6>{}));
    EXPECT_EQ(editor->getNotice(), nullptr);
}


// A lane without a kit gets its first one from its card: an X click on the card (its
// controls are dimmed and let the click through) opens the chooser for that lane; with a
// kit on the lane a single click does nothing and a double-click opens it again.
TEST_F(EditPageDisplay, AClickOnAnEmptyLanesCardOpensTheKitChooser)
{
    auto scripted = std::make_unique<ScriptedChooser>();
    ScriptedChooser* chooser = scripted.get();
    editor->setChooserLauncher(std::move(scripted));
    view->model.selectLane(1);
    view->refreshFromModel();
    pumpFor(100);
    auto& card = *view->zemCard;
    ASSERT_TRUE(card.isShowing());
    ASSERT_TRUE(card.zemInfo.missing);
    const auto click = [&](const char* count) {
        const auto centre = editor->getLocalPoint(&card, card.getLocalBounds().getCentre());
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(centre.x), juce::String(centre.y)});
        pumpFor(100);
        runCommand({"xdotool", "click", "--repeat", count, "--delay", "80", "1"});
        pumpFor(400);
    };
    click("1");
    ASSERT_TRUE(pumpUntil([&] { return !chooser->launches.empty(); }, 5000));
    EXPECT_EQ(chooser->launches[0].title, "Choose a zem");

    fake.loadKit(1, "Tight Snare", {"Snare"});
    view->refreshFromModel();
    pumpFor(100);
    ASSERT_FALSE(card.zemInfo.missing);
    click("1");
    EXPECT_EQ(chooser->launches.size(), 1u) << "a single click on a card with a kit chooses nothing";
    click("2");
    EXPECT_TRUE(pumpUntil([&] { return chooser->launches.size() == 2u; }, 5000));
}

}  // namespace
}  // namespace kv6::test
