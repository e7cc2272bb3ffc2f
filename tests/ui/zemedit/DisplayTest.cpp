// The test overlay on the virtual display (run under xvfb-run): a four-group kit of 40
// samples, one muted and one selected, photographed and checked against the recorded
// layout; a real right-click opens the chip menu, a double-click on a group header gives
// the rename editor the keyboard focus, and the duplicate notice shows as a message box.
// The screenshot goes to the build's screenshots folder.
#include "OverlayFixture.h"
#include "ScreenCompare.h"

#include "support/RunningApp.h"

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test::zem {
namespace {

using xserver::reportXError;

// The test overlay with an opaque background, so the window and a snapshot agree.
class ShownOverlay : public TestOverlay {
public:
    using TestOverlay::TestOverlay;
    void paint(juce::Graphics& g) override { g.fillAll(role(ui::bgDeep)); }
};

bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 250 && !done(); ++i)
        pumpMessages(20);
    return done();
}

juce::String windowOf(juce::Component& c)
{
    return juce::String(static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(c.getPeer()->getNativeHandle())));
}

class ZemDisplay : public WidgetTest {
protected:
    std::unique_ptr<ShownOverlay> overlay;
    juce::String wid;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(reportXError);
        KitSpec spec = spreadKit(40);
        spec.name = std::string("Snare Studio");
        spec.samples[5].mute = true;
        spec.samples[9].name = "snare rimshot";
        overlay = std::make_unique<ShownOverlay>(depsFor(writeZemKit(spec)));
        overlay->setOpaque(true);
        overlay->setBounds(20, 20, 1270, 720);
        overlay->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        overlay->setVisible(true);
        overlay->selectByClick(overlay->viewModel.model.samples[2].uid, {});
        wid = windowOf(*overlay);
        pumpMessages(300);
    }
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(50);
        if (overlay != nullptr)
            overlay->removeFromDesktop();
        overlay.reset();
        WidgetTest::TearDown();
    }

    // Rectangles of the layout, in overlay pixels.
    juce::Rectangle<int> inOverlay(const juce::Component& c) const
    {
        return c.getScreenBounds() - overlay->getScreenPosition();
    }
    std::vector<const ui::zemedit::ZemChip*> shownChips() const
    {
        std::vector<const ui::zemedit::ZemChip*> out;
        for (const auto& column : overlay->bandColumns)
            for (const auto& chip : column->chips)
                if (chip->isVisible())
                    out.push_back(chip.get());
        return out;
    }
    void click(juce::Point<int> at, int button, int repeat = 1)
    {
        runCommand({"xdotool", "mousemove", "--window", wid, juce::String(at.x), juce::String(at.y), "click",
                    "--repeat", juce::String(repeat), "--delay", "80", juce::String(button)});
    }
};

TEST_F(ZemDisplay, ScreenshotMatchesTheRecordedLayout)
{
    ASSERT_EQ(overlay->bandColumns.size(), 4u);
    const auto chips = shownChips();
    ASSERT_EQ(chips.size(), 40u);
    const juce::File shot = dumpFolder().getChildFile("zem-editor-xvfb.png");
    shot.deleteFile();
    runCommand({"import", "-window", wid, shot.getFullPathName()});
    const juce::Image screen = juce::ImageFileFormat::loadFrom(shot);
    ASSERT_TRUE(screen.isValid());
    ASSERT_EQ(screen.getWidth(), 1270);
    ASSERT_EQ(screen.getHeight(), 720);
    const juce::Image drawn = overlay->createComponentSnapshot(overlay->getLocalBounds(), false);

    // The recorded layout: four columns on the velocity scale under the 120-px header.
    juce::String geometry;
    const int x[] = {0, 340, 680, 1000};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto r = inOverlay(*overlay->bandColumns[i]);
        EXPECT_EQ(r.getX(), x[i]);
        EXPECT_EQ(r.getY(), TestOverlay::kHeaderHeight);
        geometry << "column " << juce::String(static_cast<int>(i)) << " " << r.toString() << "\n";
        EXPECT_EQ(differing(screen, drawn, r.withHeight(120)), 0) << "column " << i;
    }
    int selected = 0, silenced = 0;
    for (const auto* chip : chips) {
        const auto r = inOverlay(*chip);
        geometry << "chip " << chip->label << " " << r.toString() << "\n";
        ASSERT_TRUE(screen.getBounds().contains(r));
        EXPECT_EQ(differing(screen, drawn, r), 0) << chip->label;
        // Inside the rounded body, left of the label: the group's colour under the
        // gradient (and under the transparency layer of a muted chip).
        const juce::Colour body = screen.getPixelAt(r.getX() + 3, r.getCentreY());
        const juce::Colour expected = ui::zemedit::chipColour(chip->groupIndex);
        const int distance = std::abs(body.getRed() - expected.getRed()) + std::abs(body.getGreen() - expected.getGreen()) +
                             std::abs(body.getBlue() - expected.getBlue());
        if (chip->silenced != 0) {
            ++silenced;
            EXPECT_GT(distance, 40) << chip->label;
        } else {
            EXPECT_LT(distance, 60) << chip->label;
        }
        if (chip->selected != 0) {
            ++selected;
            EXPECT_EQ(screen.getPixelAt(r.getCentreX(), r.getY()).getBrightness() > 0.9f, true) << chip->label;
        }
    }
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(silenced, 1);
    for (const juce::Component* header : std::initializer_list<const juce::Component*>{
             &overlay->titleLabel, &overlay->subtitleLabel, &overlay->saveButton, &overlay->closeButton,
             &overlay->autoSortButton}) {
        const auto r = inOverlay(*header);
        geometry << "header " << header->getName() << " " << r.toString() << "\n";
        ASSERT_FALSE(r.isEmpty()) << header->getName();
        EXPECT_EQ(differing(screen, drawn, r), 0) << header->getName();
    }
    EXPECT_EQ(overlay->titleLabel.getText(), "Snare Studio");
    dumpFolder().getChildFile("zem-editor-xvfb.txt").replaceWithText(geometry);
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("zem-editor-xvfb.png"));
}

TEST_F(ZemDisplay, RightClickOpensTheChipMenu)
{
    auto& m = overlay->viewModel.model;
    const ui::zemedit::ZemChip* target = nullptr;
    for (const auto* chip : shownChips())
        if (chip->sampleId == m.samples[9].uid)
            target = chip;
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->selected, 0);
    click(inOverlay(*target).getCentre().translated(-40, 0), 3);
    // The right-click selected the chip first, then the menu opened.
    EXPECT_TRUE(waitFor([&] { return m.selection == std::set<std::uint64_t>{m.samples[9].uid}; }));
    pumpMessages(200);
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "no menu was showing";
    EXPECT_EQ(overlay->caption.sampleLabel, "snare rimshot");
}

TEST_F(ZemDisplay, DoubleClickOnAGroupHeaderFocusesTheRenameEditor)
{
    runCommand({"xdotool", "windowfocus", "--sync", wid});
    pumpMessages(100);
    auto& column = *overlay->bandColumns[1];
    const auto r = inOverlay(column);
    click({r.getX() + 60, r.getY() + 6}, 1, 2);
    ASSERT_TRUE(waitFor([&] { return column.nameEditor.isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return column.nameEditor.hasKeyboardFocus(true); }));
    EXPECT_EQ(column.nameEditor.getText(), "Soft");
    EXPECT_EQ(column.nameEditor.getBounds(), juce::Rectangle<int>(4, 1, 110, 12));
    // Escape drops the rename.
    runCommand({"xdotool", "key", "--window", wid, "Escape"});
    EXPECT_TRUE(waitFor([&] { return !column.nameEditor.isVisible(); }));
    EXPECT_EQ(overlay->viewModel.model.bands[1].name, "Soft");
}

TEST_F(ZemDisplay, DuplicateNoticeShowsAsAMessageBox)
{
    overlay->duplicates = {"kick.wav", "snare.wav"};
    overlay->showDuplicateNotice();
    EXPECT_TRUE(overlay->duplicates.empty());
    juce::AlertWindow* alert = nullptr;
    const auto find = [&alert] {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
                if (w->getName() == "Already in this ZEM" && w->isShowing())
                    alert = w;
        return alert != nullptr;
    };
    ASSERT_TRUE(waitFor(find));
    EXPECT_EQ(alert->getNumButtons(), 1);
    EXPECT_TRUE(overlay->getScreenBounds().contains(alert->getScreenBounds().getCentre()));
    alert->triggerButtonClick("OK");
    EXPECT_TRUE(waitFor([] {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)) != nullptr)
                return false;
        return true;
    }));
    // An empty list shows nothing.
    overlay->showDuplicateNotice();
    pumpMessages(100);
    alert = nullptr;
    EXPECT_FALSE(find());
}

TEST_F(ZemDisplay, AQuestionIsAnsweredThroughTheModalManager)
{
    // No notice hook: the overlay shows a real alert window; the modal manager answers.
    struct Case {
        juce::StringArray buttons;
        int button;  // the one pressed
        int result;
    };
    const Case cases[] = {{{"Save", "Discard", "Cancel"}, 1, 2}, {{"Save", "Discard", "Cancel"}, 2, 0},
                          {{"Delete", "Cancel"}, 1, 0}, {{"Delete", "Cancel"}, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons.joinIntoString(",") + " " + juce::String(c.button));
        auto options = juce::MessageBoxOptions().withTitle("Question").withMessage("Go on?").withAssociatedComponent(overlay.get());
        for (const auto& b : c.buttons)
            options = options.withButton(b);
        int answer = -1;
        overlay->ask(options, [&answer](int r) { answer = r; });
        juce::AlertWindow* alert = nullptr;
        ASSERT_TRUE(waitFor([&] {
            auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
            alert = dynamic_cast<juce::AlertWindow*>(modal);
            return alert != nullptr && alert->isShowing();
        }));
        EXPECT_EQ(alert->getNumButtons(), c.buttons.size());
        alert->triggerButtonClick(c.buttons[c.button]);
        EXPECT_TRUE(waitFor([&] { return answer != -1; }));
        EXPECT_EQ(answer, c.result);
        EXPECT_TRUE(waitFor([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    }
}

}  // namespace
}  // namespace kv6::test::zem
