// The threshold lines over the page's detail lane, driven by presses on the lines: the
// view mode gives their range and the gain a double-click resets to, the lock menu
// asks the page for a lock that the overlay shows only when the lock mask comes back,
// and the menu opens inside the editor.
#include "PageFixture.h"

#include <cmath>

namespace kv6::test {
namespace {

// The scriptable backend with stored detection params.
class StoringBackend : public SuppressingBackend {
public:
    void setDetectionParams(const ui::edit::DetectionParams& p) override { banks[0].detection = p; }
    void applyDetectionParams(const ui::edit::DetectionParams& p) override { banks[0].detection = p; }
};

// An editor window around the page, as the plug-in's and the standalone app's are.
struct HostEditor : juce::AudioProcessorEditor {
    explicit HostEditor(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) {}
};

class ThresholdLinesTest : public PageTest {
protected:
    StoringBackend det;
    double nowMs = 1000.0;

    void SetUp() override
    {
        PageTest::SetUp();
        model().attachBackend(&det);
        page->clockMs = [this] { return nowMs; };
        det.banks[0].length = 48000 * 600;
    }
    edit::ThresholdOverlay& overlay() { return page->thresholdOverlay; }
    // The line's y in the overlay.
    static int lineAt(const widgets::K6ThresholdLine& line) { return line.getY() + static_cast<int>(line.lineY()); }
    // A press and release at y of the overlay, as the component dispatch runs them: the
    // line, then its listener the overlay; a second click ends with the double-click.
    void click(widgets::K6ThresholdLine& line, float y, int clicks = 1,
               juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto e = mouseAt(line, {40.0f, y - static_cast<float>(line.getY())}, mods, clicks);
        line.mouseDown(e);
        overlay().mouseDown(e);
        line.mouseUp(e);
        overlay().mouseUp(e);
        if (clicks >= 2)
            line.mouseDoubleClick(e);
    }
    void tickAt(double seconds)
    {
        nowMs = 1000.0 + seconds * 1000.0;
        page->tick(seconds);
    }
};

TEST_F(ThresholdLinesTest, TheViewModeGivesTheRangeAndTheResetGain)
{
    auto& o = overlay();
    const struct {
        int mode;
        bool threshold;
        double topPercent, returnDb;
        float reset;
    } cases[] = {
        {0, true, 148.0 / 3.0, -96.0, 0.0f},          {0, false, 148.0 / 3.0, -96.0, 0.0f},
        {1, true, 10.0, -14.520169883042035, 0.187928f}, {1, false, 10.0, -96.0, 0.0f},
        {2, true, 10.0, -14.520169883042035, 0.187928f}, {0, true, 148.0 / 3.0, -96.0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.threshold ? " threshold" : " detail"));
        viewMode(c.mode);
        model().selectLane(2);
        refresh();
        auto& line = c.threshold ? o.lineA : o.lineB;
        const int H = o.getHeight();
        ASSERT_GT(H, 100);
        // A gain of 1 sits at the range's top; a press there reads 0 dB.
        c.threshold ? page->commitThreshold(1.0f) : page->commitDetail(1.0f);
        refresh();
        EXPECT_EQ(lineAt(line), static_cast<int>(std::lround(H * c.topPercent / 100.0)));
        EXPECT_NEAR(line.valueFromPosition(c.topPercent / 100.0), 0.0, 1e-9);
        EXPECT_DOUBLE_EQ(line.valueFromPosition(1.0), -96.0);
        // A double-click halfway down ends at the mode's reset gain.
        c.threshold ? page->commitThreshold(0.5f) : page->commitDetail(0.5f);
        refresh();
        click(line, static_cast<float>(H) * 0.75f, 1);
        click(line, static_cast<float>(H) * 0.75f, 2);
        EXPECT_DOUBLE_EQ(line.slider.getDoubleClickReturnValue(), c.returnDb);
        EXPECT_NEAR(line.slider.getValue(), c.returnDb, 1e-4);
        EXPECT_NEAR(page->currentDetectionValue(c.threshold ? 1 : 0), c.reset, 1e-6f);
        const double level = c.reset * (100.0 - c.topPercent);
        EXPECT_EQ(lineAt(line), std::min(H, static_cast<int>(std::lround(H * (100.0 - level) / 100.0))));
    }
}

TEST_F(ThresholdLinesTest, TheLockChangesOnlyWhenTheMaskComesBack)
{
    auto& o = overlay();
    // The processor's copy of the lock mask: what the page writes arrives later.
    std::uint8_t applied = 0;
    std::vector<std::uint8_t> written;
    model().readViewFlags = [&] { return applied; };
    model().detection.readLocks = [&] { return applied; };
    model().detection.writeLocks = [&](std::uint8_t m) { written.push_back(m); };
    juce::StringArray shown;
    std::function<void(int)> chosen;
    o.showMenu = [&](juce::PopupMenu menu, std::function<void(int)> done) {
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            shown.add(it.getItem().text);
        chosen = std::move(done);
    };
    viewMode(0);
    model().selectLane(2);
    refresh();
    const double before = o.lineA.slider.getValue();

    click(o.lineA, static_cast<float>(lineAt(o.lineA)), 1, juce::ModifierKeys::rightButtonModifier);
    ASSERT_EQ(shown, juce::StringArray{"Lock threshold"});
    ASSERT_TRUE(chosen);
    chosen(1);
    EXPECT_EQ(written, std::vector<std::uint8_t>{1u << 4});  // lane 2's kit threshold
    // The page refreshed and the frame ran, but the mask has not come back.
    tickAt(1.0);
    EXPECT_FALSE(o.lockedA);
    EXPECT_FALSE(o.lineA.locked);
    applied = written.back();
    tickAt(1.033);
    EXPECT_TRUE(o.lockedA);
    EXPECT_TRUE(o.lineA.locked);
    EXPECT_TRUE(o.lineA.getMouseCursor() == juce::MouseCursor::NormalCursor);
    // Locked, a press on the line neither moves nor commits it.
    click(o.lineA, static_cast<float>(o.getHeight()) * 0.8f, 2);
    EXPECT_EQ(o.lineA.slider.getValue(), before);

    // The menu opened while locked offers the unlock; the mask comes back unlocked
    // (another editor) before the choice, which still asks for the unlock and so
    // writes nothing new.
    const auto label = o.lineA.labelWidth(-1.0f).getCentre();
    click(o.lineA, static_cast<float>(o.lineA.getY()) + label.y, 1,
          juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ(shown, (juce::StringArray{"Lock threshold", "Unlock threshold"}));
    applied = 0;
    tickAt(1.066);
    EXPECT_FALSE(o.lockedA);
    chosen(1);
    EXPECT_EQ(written.size(), 1u);
    tickAt(1.1);
    EXPECT_FALSE(o.lockedA);
    EXPECT_TRUE(o.lineA.getMouseCursor() == juce::MouseCursor::UpDownResizeCursor);
}

TEST_F(ThresholdLinesTest, TheLockMenuOpensInsideTheEditor)
{
    auto& o = overlay();
    EXPECT_EQ(o.menuParent(), page.get());  // no editor: the top-level component
    {
        HostEditor host(processor);
        host.setSize(1480, 804);
        host.addAndMakeVisible(*page);
        EXPECT_EQ(o.menuParent(), &host);
        EXPECT_EQ(o.lockMenuOptions().getParentComponent(), &host);
        host.removeChildComponent(page.get());
    }
    EXPECT_EQ(o.lockMenuOptions().getParentComponent(), page.get());
}

}  // namespace
}  // namespace kv6::test
