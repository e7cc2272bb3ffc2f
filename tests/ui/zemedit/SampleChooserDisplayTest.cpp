// The sample chooser on the virtual display (run under xvfb-run): a four-group kit
// photographed and checked against the recorded layout, then a real click on a chip
// and a real Escape, which reach the chooser because it takes the keyboard focus
// when it shows. The screenshot goes to the build's screenshots folder.
#include "OverlayFixture.h"
#include "ScreenCompare.h"

#include "support/WindowShots.h"
#include "ui/zemedit/SampleChooser.h"

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test::zem {
namespace {

using ui::zemedit::SampleChooser;
using xserver::reportXError;

// Stands in for the edit view: an opaque page the chooser covers.
class Page : public juce::Component {
public:
    void paint(juce::Graphics& g) override { g.fillAll(role(ui::bgDeep)); }
};

class ChooserDisplay : public WidgetTest {
protected:
    std::unique_ptr<Page> page;
    std::unique_ptr<SampleChooser> chooser;
    std::vector<std::string> calls;
    juce::String wid;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(reportXError);
        KitSpec spec = spreadKit(16);
        spec.name = std::string("Snare Studio");
        spec.samples[5].name = "snare rimshot";
        ui::zemedit::SampleChooserDeps d;
        d.hooks.kitPath = writeZemKit(spec);
        d.currentSample = 6;
        d.pinned = true;
        d.onPick = [this](int pin) { calls.push_back("pick " + std::to_string(pin)); };
        d.onClose = [this] { calls.push_back("close"); };
        page = std::make_unique<Page>();
        page->setOpaque(true);
        page->setBounds(20, 20, 1000, 640);
        page->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        page->setVisible(true);
        chooser = std::make_unique<SampleChooser>(std::move(d));
        chooser->setVisible(true);
        page->addChildComponent(*chooser);
        chooser->setBounds(page->getLocalBounds());
        chooser->toFront(true);
        wid = windowIdOf(*page);
        runCommand({"xdotool", "windowfocus", "--sync", wid});
        pumpMessages(300);
    }
    void TearDown() override
    {
        chooser.reset();
        if (page != nullptr)
            page->removeFromDesktop();
        page.reset();
        WidgetTest::TearDown();
    }
    bool waitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 250 && !done(); ++i)
            pumpMessages(20);
        return done();
    }
};

TEST_F(ChooserDisplay, ScreenshotMatchesTheRecordedLayout)
{
    ASSERT_EQ(chooser->columns.size(), 4u);
    // 1000 x 640, four columns of four: e = 208, the panel 902 x 248 in the middle.
    EXPECT_EQ(chooser->panelBounds, juce::Rectangle<int>(49, 196, 902, 248));
    EXPECT_EQ(chooser->listBounds, juce::Rectangle<int>(63, 248, 874, 164));
    const juce::File shot = dumpFolder().getChildFile("sample-chooser-xvfb.png");
    const juce::Image drawn = page->createComponentSnapshot(page->getLocalBounds(), false);
    const auto inPage = [this](juce::Rectangle<int> r) { return r + chooser->getPosition(); };
    const auto ring = inPage(chooser->columns[1].chips[1].bounds);  // pin 6
    const juce::Image screen = shootShownWindowUntil(*page, shot, [&](const juce::Image& s) {
        return s.getWidth() == 1000 && differing(s, drawn, ring) == 0;
    });
    ASSERT_TRUE(screen.isValid());
    ASSERT_EQ(screen.getWidth(), 1000);
    ASSERT_EQ(screen.getHeight(), 640);

    juce::String geometry;
    geometry << "panel " << chooser->panelBounds.toString() << "\nlist " << chooser->listBounds.toString() << "\n";
    for (std::size_t i = 0; i < chooser->columns.size(); ++i) {
        const auto& column = chooser->columns[i];
        const int x = chooser->listBounds.getX() + static_cast<int>(i) * (chooser->columnWidth + 10);
        const auto header = inPage({x, chooser->listBounds.getY() - chooser->scroll, chooser->columnWidth, 34});
        geometry << "column " << juce::String(column.name) << " " << header.toString() << "\n";
        EXPECT_EQ(differing(screen, drawn, header), 0) << column.name;
        ASSERT_EQ(column.chips.size(), 4u);
        for (const auto& chip : column.chips) {
            const auto r = inPage(chip.bounds);
            geometry << "chip " << chip.pin << " " << juce::String(chip.label) << " " << r.toString() << "\n";
            EXPECT_EQ(differing(screen, drawn, r), 0) << chip.label;
            // Left of the label, inside the rounded body: the column colour under the
            // faint white gradient (the ringed chip has its white ring there).
            if (chip.pin == 6)
                continue;
            const juce::Colour body = screen.getPixelAt(r.getX() + 4, r.getCentreY());
            const juce::Colour c = SampleChooser::columnColour(static_cast<int>(i));
            const int distance = std::abs(body.getRed() - c.getRed()) + std::abs(body.getGreen() - c.getGreen()) +
                                 std::abs(body.getBlue() - c.getBlue());
            EXPECT_LT(distance, 60) << chip.label;
        }
    }
    // The current sample's ring is white at the chip's top edge.
    EXPECT_GT(screen.getPixelAt(ring.getCentreX(), ring.getY() + 1).getBrightness(), 0.9f);
    for (const juce::Component* part : std::initializer_list<const juce::Component*>{
             &chooser->titleLabel, &chooser->kitNameLabel, &chooser->hintLabel, &chooser->automaticButton,
             chooser->closeButton.get()}) {
        const auto r = part->getBounds() + chooser->getPosition();
        geometry << "part " << part->getName() << " " << r.toString() << "\n";
        ASSERT_FALSE(r.isEmpty());
        EXPECT_EQ(differing(screen, drawn, r), 0) << part->getName();
    }
    EXPECT_EQ(chooser->columns[1].chips[1].label, "snare rimshot");
    // The backdrop outside the panel is dimmed, not the page's own colour.
    EXPECT_NE(screen.getPixelAt(10, 10), role(ui::bgDeep));
    dumpFolder().getChildFile("sample-chooser-xvfb.txt").replaceWithText(geometry);
}

TEST_F(ChooserDisplay, ARealClickPicksAndARealEscapeCloses)
{
    ASSERT_TRUE(waitFor([this] { return chooser->hasKeyboardFocus(false); })) << "the chooser never took the focus";
    runCommand({"xdotool", "key", "--window", wid, "Escape"});
    ASSERT_TRUE(waitFor([this] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<std::string>{"close"}));

    calls.clear();
    const auto chip = chooser->columns[2].chips[3];  // Medium 4: kit position 14, pin 15
    const auto at = chip.bounds.getPosition() + chooser->getPosition() + juce::Point<int>(10, 11);
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(at.x), juce::String(at.y), "click", "1"});
    ASSERT_TRUE(waitFor([this] { return calls.size() >= 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"pick 15", "close"}));
    EXPECT_EQ(chooser->hoveredChip, 15);
}

}  // namespace
}  // namespace kv6::test::zem
