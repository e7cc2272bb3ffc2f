// The page under input it must survive: a backend that answers nothing, tiny and zero
// sizes, a 100 px strip, names of 300 characters with line breaks, a kit file that
// cannot be read, 64 stacked kits and gains that are not numbers.
#include "PageFixture.h"

#include <cmath>

namespace kv6::test {
namespace {

// Every child's bounds inside sane limits (no overflow from a NaN or an infinity).
void expectSaneBounds(juce::Component& c)
{
    for (auto* child : c.getChildren()) {
        const auto b = child->getBounds();
        EXPECT_LT(std::abs(b.getX()), 1000000) << child->getName();
        EXPECT_LT(std::abs(b.getY()), 1000000) << child->getName();
        EXPECT_GE(b.getWidth(), 0) << child->getName();
        EXPECT_GE(b.getHeight(), 0) << child->getName();
        expectSaneBounds(*child);
    }
}

class BadInputTest : public PageTest {};

TEST_F(BadInputTest, EmptyBackendAtEverySize)
{
    model().attachBackend(nullptr);
    for (const auto& size : {juce::Rectangle<int>(0, 0, 0, 0), juce::Rectangle<int>(0, 0, 20, 804),
                             juce::Rectangle<int>(0, 0, 1480, 20), juce::Rectangle<int>(0, 0, 100, 100),
                             juce::Rectangle<int>(0, 0, 1480, 804)}) {
        page->setBounds(size);
        for (const int mode : {0, 1, 2}) {
            viewMode(mode);
            page->updateStatusText();
            expectSaneBounds(*page);
        }
    }
    EXPECT_TRUE(lane().hits.empty());
    EXPECT_TRUE(page->zemCard->zemInfo.missing);
    // The edit lock and a selection that names nothing.
    model().isEditLocked = [] { return true; };
    model().selection = edit::HitKey{9, 12};
    refresh();
    EXPECT_FALSE(model().selection.has_value());
}

TEST_F(BadInputTest, LongNamesAndManyStacks)
{
    std::string longName(300, 'x');
    longName += "\nsecond line\r\t";
    fake.loadKit(1, longName, {longName, "b"});
    fake.articulation[1] = 1;
    for (int i = 0; i < 64; ++i)
        fake.stacks[1].push_back({i, longName + std::to_string(i), nullptr, 100, 0, static_cast<std::uint64_t>(i + 1)});
    refresh();
    EXPECT_EQ(page->stackPanel->rowsView.rows.size(), 64u);
    EXPECT_TRUE(page->caption.stackMode);
    EXPECT_LE(page->primaryWidth, page->captionRect.getWidth());
    EXPECT_LE(page->captionEnd, page->captionRect.getWidth());
    page->updateCaptionHover({page->captionRect.getX() + 1, page->captionRect.getCentreY()});
    ASSERT_TRUE(page->hoverName.isVisible());
    EXPECT_LE(page->hoverName.getWidth(), page->getWidth() - 8);
    EXPECT_GE(page->hoverName.getX(), 4);
    // 65 stacked kits (more than a lane holds): still 64 rows.
    fake.stacks[1].push_back({64, "extra", nullptr, 100, 0, 65});
    refresh();
    EXPECT_EQ(page->stackPanel->rowsView.rows.size(), 64u);
    // Without stacks the long kit name is shortened to the caption's width.
    fake.stacks[1].clear();
    refresh();
    EXPECT_FALSE(page->caption.stackMode);
    EXPECT_FALSE(page->caption.hoverText.empty());
    EXPECT_GE(page->primaryWidth, 0);
    EXPECT_LE(page->captionEnd, page->captionRect.getWidth());
    // A strip 100 px wide.
    page->toolbarArea = {0, 0, 100, 34};
    page->layoutToolbar();
    EXPECT_EQ(page->captionRect.getWidth(), 0);
    expectSaneBounds(*page);
}

TEST_F(BadInputTest, UnreadableKitFallsBackToItsNumber)
{
    const juce::File bad = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("bad.zem");
    ASSERT_TRUE(bad.replaceWithText("not a kit"));
    int asked = 0;
    page->zemEditDepsHook = [&](int) {
        ++asked;
        zemedit::ZemEditDeps d;
        d.kitPath = bad.getFullPathName().toStdString();
        return d;
    };
    EXPECT_EQ(page->sampleLabelFor(2), "#2");
    const auto* model1 = page->sampleLabelModel.get();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(page->sampleLabelFor(2), "#2");
    EXPECT_EQ(page->sampleLabelModel.get(), model1);  // built once for its key
    EXPECT_EQ(asked, 51);
}

TEST_F(BadInputTest, GainsThatAreNotNumbers)
{
    fake.banks[0].detection.mapThreshold = NAN;
    fake.banks[0].detection.detail = std::numeric_limits<float>::infinity();
    fake.banks[0].detection.retriggerMs = NAN;
    viewMode(1);
    auto& o = page->thresholdOverlay;
    EXPECT_EQ(o.gainA, 0.0f);
    EXPECT_EQ(o.gainB, 0.0f);
    EXPECT_TRUE(std::isfinite(o.lineA.slider.getValue()));
    EXPECT_EQ(page->hitBar.retriggerSlider.getValue(), 0.0);
    model().laneEngine[1].kitThreshold = NAN;
    model().laneEngine[1].kitDetail = -std::numeric_limits<float>::infinity();
    viewMode(0);
    EXPECT_TRUE(std::isfinite(o.gainA));
    EXPECT_TRUE(std::isfinite(o.gainB));
    // A NaN display scale still places both lines inside the overlay.
    lane().verticalScale = {NAN, NAN};
    refresh();
    EXPECT_GE(o.lineA.getY(), 0);
    EXPECT_LE(o.lineA.getBottom(), o.getHeight());
    EXPECT_LE(o.lineB.getBottom(), o.getHeight());
    model().panels.lanes[1].layers[0].velocityCurve = NAN;
    model().panels.lanes[1].layers[0].curveA = NAN;
    model().panels.editWindow = NAN;
    refresh();
    EXPECT_DOUBLE_EQ(page->velocityMap.curve, 1.0);
    EXPECT_FALSE(page->envelopePanel.envelopeSet);
    expectSaneBounds(*page);
}

}  // namespace
}  // namespace kv6::test
