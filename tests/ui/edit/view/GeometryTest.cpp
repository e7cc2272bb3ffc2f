// Where the page puts things: the toolbar strip in view modes 0 and 1 and at 100 px,
// the caption's hover label, the hit bar's layout, glyph buttons, the status pills,
// the threshold lines and their labels, the stack rows' touch areas and the legend.
#include "PageFixture.h"

#include "ui/widgets/Fonts.h"

#include <cmath>

namespace kv6::test {
namespace {

// Measures with the same widget font code that the expected positions depend on, so the tests
// state gaps and padding exactly without fixing any text width in pixels. The result is rounded
// up, so a text 61.2 px wide counts as 62.
int ceilWidth(const widgets::FontSpec& spec, const char* text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text).width));
}
// Under the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. A
// helper that rounds halves away from zero would differ by a pixel whenever a position falls
// exactly on a half.
int roundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Every test starts with a two-articulation kit on lane 1 and one hit at sample 48000, with no hit
// selected. The toolbar tests depend on that: the strip shows the kit's caption until a test
// selects the hit.
class GeometryTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // The second name is padded with spaces on purpose: the caption is expected to show it
        // trimmed, as " (Rim)". The articulation value 2 set next picks this second entry, so the
        // numbering starts at 1.
        fake.loadKit(1, "Maple Snare", {"Center", "  Rim  "});
        fake.articulation[1] = 2;
        detected(1, 48000);
        refresh();
    }
    // The strip laid out in `area`.
    void layout(juce::Rectangle<int> area)
    {
        // The layout takes its strip from this field, so it has to be stored before the call.
        // Tests that change the caption's inputs call this helper again before they read the
        // caption.
        page->toolbarArea = area;
        page->layoutToolbar();
    }
};

TEST_F(GeometryTest, ToolbarInViewModes0And1)
{
    for (const int mode : {0, 1}) {
        viewMode(mode);
        // The strip's right edge is 316 + 870 = 1186 and the buttons are packed leftwards from
        // there: 1186 - 34 = 1152, then a 4 px gap to 1114, then 10 px gaps to 1070 and 1026.
        const juce::Rectangle<int> T(316, 32, 870, 34);
        layout(T);
        // A 28 px control is centred in the 34 px strip: 32 + (34 - 28) / 2 = 35.
        const int y34 = 32, y28 = 35;
        EXPECT_EQ(page->zoomInButton->getBounds(), juce::Rectangle<int>(1152, y34, 34, 34)) << mode;
        EXPECT_EQ(page->zoomOutButton->getBounds(), juce::Rectangle<int>(1114, y34, 34, 34));
        EXPECT_EQ(page->redetectButton->getBounds(), juce::Rectangle<int>(1070, y34, 34, 34));
        EXPECT_EQ(page->showAlignmentButton->getBounds(), juce::Rectangle<int>(1026, y34, 34, 34));
        // Holds the left edge of the leftmost fixed block, from which the chip, the velocity
        // controls and the caption are all measured. It is the alignment button in mode 1 and the
        // stem backdrop in mode 0.
        int x0 = 1026;
        if (mode == 0) {
            // The backdrop ends 10 px left of the alignment button (932 + 84 = 1016) and reaches 4
            // px beyond its two buttons on every side: 4 + 34 + 8 + 34 + 4 = 84 wide and 34 + 8 =
            // 42 high.
            EXPECT_EQ(page->stemBackdrop, juce::Rectangle<int>(932, 28, 84, 42));
            EXPECT_EQ(page->muteStemButton.getBounds(), juce::Rectangle<int>(936, y34, 34, 34));
            EXPECT_EQ(page->soloStemButton.getBounds(), juce::Rectangle<int>(978, y34, 34, 34));
            x0 = 932;
        } else {
            EXPECT_TRUE(page->stemBackdrop.isEmpty());
            EXPECT_EQ(page->muteStemButton.getBounds(), juce::Rectangle<int>());
            EXPECT_EQ(page->soloStemButton.getBounds(), juce::Rectangle<int>());
        }
        // The chip's ideal width is held between 90 and 200 px, so an ideal of 60 gives 90 and one
        // of 250 gives 200.
        const int w = std::max(std::min(page->sampleChip->idealWidth(), 200), 90);
        EXPECT_EQ(page->sampleChip->getBounds(), juce::Rectangle<int>(x0 - w - 10, y28, w, 28));
        // This is 10 px left of the chip's left edge. The velocity controls run leftwards from it:
        // the down button, 4 px, the up button, 6 px, then the 40 px field.
        const int r = x0 - w - 20;
        EXPECT_EQ(page->velocityDownButton->getBounds(), juce::Rectangle<int>(r - 28, y28, 28, 28));
        EXPECT_EQ(page->velocityUpButton->getBounds(), juce::Rectangle<int>(r - 60, y28, 28, 28));
        EXPECT_EQ(page->velocityField.getBounds(), juce::Rectangle<int>(r - 106, y28, 40, 28));
        const int hw = ceilWidth({10.5f, 800, 1.5f}, "HIT VELOCITY:");
        // The label is 2 px wider than its rounded text and ends 8 px before the velocity field,
        // at r - 114.
        EXPECT_EQ(page->hitVelocityLabel, juce::Rectangle<int>(r - 106 - hw - 10, 32, hw + 2, 34));
        // No hit selected: the caption of the lane's kit, from 10 px into the strip.
        const int ws = ceilWidth({10.5f, 800, 1.5f}, "SAMPLE:");
        // The caption may run to 10 px short of x0, across the bounds of the chip and velocity
        // controls, which are placed even with no hit selected. In mode 0 this is 932 - 10 - 326 =
        // 596 px, in mode 1 it is 690.
        const int width = x0 - 10 - (T.getX() + 10);
        EXPECT_EQ(page->sampleLabel, juce::Rectangle<int>(T.getX() + 10, 32, ws, 34));
        EXPECT_EQ(page->captionRect, juce::Rectangle<int>(T.getX() + 10 + ws + 8, 32, width - ws - 8, 34));
        EXPECT_EQ(page->caption.primary, "Maple Snare");
        EXPECT_EQ(page->caption.secondary, " (Rim)");
        EXPECT_TRUE(page->caption.hoverText.empty());
        const int wp = ceilWidth({14.0f, 700, 0.0f}, "Maple Snare");
        const int wsec = ceilWidth({14.0f, 700, 0.0f}, " (Rim)");
        EXPECT_EQ(page->primaryWidth, wp);
        // The end is an offset from the caption's left edge, not a page coordinate. It sums two
        // widths rounded up separately, so it can be a pixel more than the whole text measured in
        // one piece.
        EXPECT_EQ(page->captionEnd, wp + wsec);
    }
    // A drum-choice button takes its place left of the chip when it shows.
    viewMode(1);
    page->drumChip->setVisible(true);
    page->drumChip->setButtonText("TOM \xE2\x96\xBE");
    layout({316, 32, 870, 34});
    const int w = std::max(std::min(page->sampleChip->idealWidth(), 200), 90);
    const int dw = std::max(std::min(page->drumChip->idealWidth(), 200), 64);
    EXPECT_EQ(page->drumChip->getBounds(), juce::Rectangle<int>(1026 - w - 10 - 10 - dw, 35, dw, 28));
    // The drum button and its 10 px gap push the velocity controls further left by dw + 10; the
    // chip itself stays where it was.
    EXPECT_EQ(page->velocityDownButton->getX(), 1026 - w - 20 - dw - 10 - 28);
}

TEST_F(GeometryTest, NarrowToolbarStillPlacesEverything)
{
    // Buttons are not squeezed or clamped to the strip: packing leftwards from 100 gives 66, 28,
    // -16 and -60. Text areas behave differently, as their widths stop at 0 instead of going
    // negative.
    layout({0, 0, 100, 34});
    EXPECT_EQ(page->zoomInButton->getBounds(), juce::Rectangle<int>(66, 0, 34, 34));
    EXPECT_EQ(page->showAlignmentButton->getX(), -60);
    EXPECT_LT(page->sampleChip->getX(), 0);
    EXPECT_EQ(page->sampleLabel.getWidth(), 0);
    EXPECT_EQ(page->captionRect.getWidth(), 0);
    EXPECT_EQ(page->primaryWidth, 0);
    // Kit view: the caption ends 10 px left of the stem backdrop (the strip's width less
    // 254 px), 10 px in from the strip's left edge. When the name and suffix fit exactly
    // there is no hover text; one pixel less and the hover text is the whole caption.
    const int need = ceilWidth({14.0f, 700, 0.0f}, "Maple Snare (Rim)");
    const int ws = ceilWidth({10.5f, 800, 1.5f}, "SAMPLE:");
    // The 282 px are the 254 px up to the stem backdrop, 10 px margins at both ends of the caption
    // area and the 8 px gap after "SAMPLE:".
    const int exact = need + ws + 282;
    layout({0, 0, exact, 34});
    EXPECT_EQ(page->captionRect.getWidth(), need);
    EXPECT_TRUE(page->caption.hoverText.empty());
    layout({0, 0, exact - 1, 34});
    EXPECT_EQ(page->captionRect.getWidth(), need - 1);
    EXPECT_EQ(page->caption.hoverText, "Maple Snare (Rim)");
    // A selected hit takes the caption's place.
    model().selectHit(edit::HitKey{1, 48000});
    layout({0, 0, exact, 34});
    EXPECT_TRUE(page->captionRect.isEmpty());
    EXPECT_TRUE(page->caption.primary.empty());
}

TEST_F(GeometryTest, StackCaptionHoverLabel)
{
    fake.stacks[1] = {{4, "Maple", nullptr, 100, 0, 41}, {9, "Brass", nullptr, 80, 0, 42}};
    refresh();
    const juce::Rectangle<int> T(316, 32, 870, 34);
    layout(T);
    EXPECT_TRUE(page->caption.stackMode);
    EXPECT_EQ(page->caption.primary, "Stack");
    EXPECT_EQ(page->caption.hoverText, "Stack \xE2\x80\x94 Maple \xC2\xB7 Brass");
    // The edited entry is found by its stack id, not by its position in the list. The caption is
    // built during layout, so the strip must be laid out again before the new text can be read.
    page->stackPanel->editedStackId = 9;
    layout(T);
    EXPECT_EQ(page->caption.primary, "Stack (editing: Brass)");

    const auto c = page->captionRect;
    // One pixel inside the caption horizontally, and y 40 lies within the strip's 32 to 66, so the
    // label has to appear.
    page->updateCaptionHover({c.getX() + 1, 40});
    ASSERT_TRUE(page->hoverName.isVisible());
    const juce::Font font = widgets::makeFont({14.0f, 700, 0.0f});
    const int tw = static_cast<int>(std::ceil(widgets::textWidth(font, page->caption.hoverText.c_str()).width));
    // The label takes the wider of the caption area plus 6 and the text plus 12, but at most 1480
    // - 8 = 1472. At that limit the formula for x leaves exactly 4, so a 4 px margin remains on
    // both sides.
    const int width = std::min(std::max(c.getWidth() + 6, tw + 12), 1480 - 8);
    const int x = std::max(4, std::min(1480 - width - 4, c.getX() - 6));
    EXPECT_EQ(page->hoverName.getBounds(), juce::Rectangle<int>(x, 32, width, 34));
    EXPECT_EQ(page->hoverName.text, juce::String::fromUTF8(page->caption.hoverText.c_str()));
    // Past the caption's text the label goes.
    page->updateCaptionHover({c.getX() + page->captionEnd + 1, 40});
    EXPECT_FALSE(page->hoverName.isVisible());
    // The report line: stack mode, two stacks, the edited name.
    juce::String report;
    // The hook captures the line before the first publish. Clearing the captured text later is
    // what lets the second publish show that nothing was sent.
    page->layoutReportHook = [&report](const juce::String& line) { report = line; };
    page->publishToolbarState();
    EXPECT_TRUE(report.startsWith("D 0x0816 14 1 2 ")) << report;
    EXPECT_TRUE(report.endsWith(" | Brass")) << report;
    report.clear();
    page->publishToolbarState();
    EXPECT_TRUE(report.isEmpty());  // the same line is not sent twice
}

TEST_F(GeometryTest, HitBarLayout)
{
    edit::HitBar bar;
    bar.retriggerSlider.setValue(42.0);
    // The value label's text must be current before the layout, because the right group's position
    // depends on that label's ideal width.
    bar.refreshRetriggerField();
    for (const bool compact : {false, true}) {
        // The mode decides the side padding (0 or 12 px), so it is set before the controls are
        // laid out.
        bar.compact = compact;
        bar.setBounds(0, 0, compact ? 400 : 1200, 48);
        bar.layoutControls();
        const int pad = compact ? 0 : 12;
        const int y34 = 7;
        const double dW = bar.drumLabel.idealWidth(), vW = bar.retriggerValue.idealWidth();
        const int wS = bar.removeSimilar.idealWidth(), wK = bar.keepSimilar.idealWidth(),
                  wR = bar.resetButton.idealWidth();
        // The right group is aligned to the bar's right padding. Its parts are the drum label (dW
        // + 5), an 8 px gap, the 64 px slider, a 7 px gap and the value label.
        const double right = bar.getWidth() - pad - (vW + dW + 5 + 8 + 64 + 7);
        const int x = pad;
        EXPECT_EQ(bar.previousHit.getBounds(), juce::Rectangle<int>(x, y34, 34, 34)) << compact;
        EXPECT_EQ(bar.nextHit.getBounds(), juce::Rectangle<int>(x + 42, y34, 34, 34));
        ASSERT_EQ(bar.separators.size(), 2u);
        // Each separator is 1 px wide with 8 px on either side: the next button ends at x + 76,
        // the line is at x + 84 and the following button starts at x + 93.
        EXPECT_EQ(bar.separators[0], juce::Rectangle<float>(x + 84, 15, 1, 18));
        EXPECT_EQ(bar.removeHit.getX(), x + 93);
        EXPECT_EQ(bar.addHit.getX(), x + 135);
        EXPECT_EQ(bar.separators[1], juce::Rectangle<float>(x + 177, 15, 1, 18));
        EXPECT_EQ(bar.removeSimilar.getBounds(), juce::Rectangle<int>(x + 186, y34, wS, 34));
        EXPECT_EQ(bar.keepSimilar.getX(), x + 186 + wS + 8);
        EXPECT_EQ(bar.resetButton.getX(), x + 186 + wS + wK + 16);
        const int afterReset = x + 186 + wS + wK + wR + 24;
        EXPECT_EQ(bar.alignment.getBounds(), juce::Rectangle<int>(afterReset, y34, 34, 34));
        // The right group never starts closer than 8 px after the 34 px alignment button. In a bar
        // too narrow for both groups it therefore gives up its right alignment rather than overlap
        // the left group.
        double f = std::max(right, static_cast<double>(afterReset + 42));
        // The running position stays fractional and each edge is rounded on its own. Adding up
        // rounded positions instead could drift by a pixel from the page's layout.
        EXPECT_EQ(bar.drumLabel.getBounds(), juce::Rectangle<int>(roundEven(f), y34, roundEven(dW + 5), 34));
        f += dW + 13;
        EXPECT_EQ(bar.retriggerSlider.getBounds(), juce::Rectangle<int>(roundEven(f), 13, 64, 22));
        EXPECT_EQ(bar.retriggerValue.getBounds(), juce::Rectangle<int>(roundEven(f + 71), y34, roundEven(vW), 34));
        // The hotspot starts 2 px left of the value label and ends 4 px right of it, before
        // rounding.
        EXPECT_EQ(bar.retriggerHotspot.getBounds(), juce::Rectangle<int>(roundEven(f + 69), 15, roundEven(vW + 6), 18));
    }
    // A preferred start moves the left group; separators off close their gaps.
    bar.compact = false;
    bar.preferredStartX = 300.0f;
    bar.separatorsOff = true;
    bar.setBounds(0, 0, 2400, 48);
    bar.layoutControls();
    EXPECT_EQ(bar.previousHit.getX(), 300);
    EXPECT_TRUE(bar.separators.empty());
    // With separators on, this button would start at 300 + 93 = 393. Without them it moves into
    // the first separator's place at 300 + 84.
    EXPECT_EQ(bar.removeHit.getX(), 384);
    // The value label is one bold run: 2 + its bold width.
    const juce::Font bold = widgets::makeFont({10.5f, 800, 1.5f});
    EXPECT_FLOAT_EQ(bar.retriggerValue.idealWidth(), 2.0f + widgets::textWidth(bold, "42 ms").width);
}

TEST_F(GeometryTest, GlyphButtonWidths)
{
    struct Case {
        int glyph;
        int width;
    };
    // The glyph numbers are not sizes: 10 gives 19 px while 0 gives 23, and -1 still yields a
    // width. The label is empty, so no text contributes.
    for (const Case c : {Case{10, 19}, Case{13, 24}, Case{-1, 24}, Case{0, 23}}) {
        widgets::K6Button b("", widgets::K6Button::Outline);
        b.isGlyph = true;
        b.glyph = c.glyph;
        b.textInset = 8.0;
        EXPECT_EQ(b.idealWidth(), c.width) << c.glyph;
    }
}

TEST_F(GeometryTest, StatusPills)
{
    auto& state = page->viewState;
    // Stores the lane's bounds and both texts before the layout, so each call describes a complete
    // state and nothing carries over from the previous case.
    const auto place = [&](juce::Rectangle<int> lane, const juce::String& processing, const juce::String& status) {
        page->detailLane.setBounds(lane);
        state.processingText = processing;
        state.statusText = status;
        page->layoutStatusPills();
    };
    const widgets::FontSpec font{17.0f, 700, 0.0f};
    const auto single = [&](const char* text) { return ceilWidth(font, text) + 24; };
    place({100, 200, 600, 300}, {}, "Load an audio file");
    const int ws = single("Load an audio file");
    // The pill is centred on the lane: 100 + 600 / 2 = 400 across, and 200 + 267 / 2 = 333 down
    // with integer division. Halving an odd width also drops the half pixel, so the expectation
    // must divide in the same way.
    EXPECT_EQ(page->emptyDetailChip->getBounds(), juce::Rectangle<int>(400 - ws / 2, 200 + (300 - 33) / 2, ws, 33));
    EXPECT_FALSE(page->processingChip->isVisible());

    const juce::String reading = juce::String::fromUTF8("Reading audio from the DAW\xE2\x80\xA6");
    place({100, 200, 600, 300}, reading, "Play to capture waveform");
    const int wp = single("Reading audio from the DAW\xE2\x80\xA6"), ws2 = single("Play to capture waveform");
    // The two pills and the 8 px between them are centred as one block: (300 - 74) / 2 = 113, so
    // the first is at 313 and the second 33 + 8 = 41 px lower, at 354.
    const int top = 200 + (300 - 33 - 33 - 8) / 2;
    EXPECT_EQ(page->processingChip->getBounds(), juce::Rectangle<int>(400 - wp / 2, top, wp, 33));
    EXPECT_EQ(page->emptyDetailChip->getBounds(), juce::Rectangle<int>(400 - ws2 / 2, top + 41, ws2, 33));
    // "Processing" under the processing pill is not said twice.
    place({100, 200, 600, 300}, reading, "Processing");
    EXPECT_TRUE(page->processingChip->isVisible());
    EXPECT_FALSE(page->emptyDetailChip->isVisible());
    // Two lines in a narrow lane.
    const juce::String longText = "Play to capture waveform from every lane of this kit";
    place({0, 0, 200, 300}, {}, longText);
    EXPECT_EQ(page->emptyDetailChip->lineCount(page->emptyDetailChip->getWidth()), 2);
    EXPECT_EQ(page->emptyDetailChip->getHeight(), 2 * 17 + 16);
    // A pill may be at most the lane's width less 32 px, here 200 - 32 = 168. The same rule gives
    // 1 px for a 33 px lane and 0 for 32, and a 20 px lane stops at 0 instead of -12.
    EXPECT_LE(page->emptyDetailChip->getWidth(), 168);
    // A 20 px lane: no room for any pill; 33 px gives one pixel.
    place({0, 0, 20, 300}, {}, "Load an audio file");
    EXPECT_EQ(page->emptyDetailChip->getWidth(), 0);
    place({0, 0, 33, 300}, {}, "Load an audio file");
    EXPECT_EQ(page->emptyDetailChip->getWidth(), 1);
    place({0, 0, 32, 300}, {}, "Load an audio file");
    EXPECT_EQ(page->emptyDetailChip->getWidth(), 0);
}

TEST_F(GeometryTest, ThresholdLinePlacementAndLabel)
{
    edit::ThresholdOverlay o;
    o.setBounds(0, 0, 600, 300);
    auto& a = o.lineA;
    struct Case {
        double db;
        bool compact;
        int y;
    };
    for (const Case c : {Case{0.0, false, 30}, Case{0.0, true, 148}, Case{-96.0, false, 300}}) {
        o.compactRange = c.compact;
        a.slider.setValue(c.db, juce::dontSendNotification);
        o.placeLine(a, 300, 600);
        // The line's component is 44 px high and centred on the line, but kept inside the overlay,
        // whose last possible top is 300 - 44 = 256. For y = 30 the top is 8 and the line sits at
        // 22 inside it; for y = 300 the top is held at 256 and the line sits at 44.
        const int top = std::clamp(c.y - 22, 0, 256);
        EXPECT_EQ(a.getBounds(), juce::Rectangle<int>(0, top, 600, 44)) << c.db << " " << c.compact;
        EXPECT_EQ(a.linePosition, static_cast<float>(c.y - top));
    }
    o.compactRange = false;
    // Label: 9 px above the line, above it near the bottom, below it at the top.
    const juce::Font font = widgets::makeFont({10.5f, 800, 1.5f});
    a.slider.setValue(0.0, juce::dontSendNotification);
    o.placeLine(a, 300, 600);
    const float w = widgets::textWidth(font, a.labelText().toRawUTF8()).width + 16.0f;
    EXPECT_EQ(a.labelText(), "THRESHOLD 0.0 dB");
    // The line is at 22 inside its component, so the label's top is 22 - 9 = 13. Its right edge
    // keeps 10 px from the overlay's edge, and w includes 16 px of padding around the text.
    EXPECT_EQ(a.labelWidth(-1.0f), juce::Rectangle<float>(600.0f - 10.0f - w, 13.0f, w, 18.0f));
    a.slider.setValue(-96.0, juce::dontSendNotification);
    o.placeLine(a, 300, 600);
    // Nine pixels above a line at 44 would put the 18 px label past the component's bottom, so it
    // is held 2 px clear of it: 44 - 18 - 2 = 24.
    EXPECT_EQ(a.labelWidth(-1.0f).getY(), 44.0f - 20.0f);
    o.customRange = true;
    // A custom range up to 100 percent maps 0 dB to the very top of the overlay, unlike the
    // default range, which leaves 30 px above it.
    o.customRangePercent = {0.0, 100.0};
    a.slider.setValue(0.0, juce::dontSendNotification);
    o.placeLine(a, 300, 600);
    EXPECT_EQ(a.linePosition, 0.0f);
    EXPECT_EQ(a.labelWidth(-1.0f).getY(), 2.0f);
    o.customRange = false;
    // The lock mark widens the label.
    a.locked = true;
    EXPECT_FLOAT_EQ(a.labelWidth(-1.0f).getWidth(), w + 0.56f * font.getHeight() + 4.0f);
    a.locked = false;
    // A 30 px overlay: the line component is 30 px high at the top.
    o.placeLine(a, 30, 600);
    EXPECT_EQ(a.getBounds(), juce::Rectangle<int>(0, 0, 600, 30));
    // The cut-out follows the label box, moved by the line's top.
    o.labelBox = {10.5f, 40.25f, 100.0f, 50.0f};
    o.labelBoxRadius = 6.0f;
    a.slider.setValue(0.0, juce::dontSendNotification);
    o.placeLine(a, 300, 600);
    // The line's top is 8, so the box spans 32.25 to 82.25 vertically and 10.5 to 110.5 across.
    // The cut-out is the smallest whole-pixel rectangle around that, hence 101 by 51 rather than
    // 100 by 50.
    EXPECT_EQ(a.cutOut, juce::Rectangle<int>(10, 32, 101, 51));
    EXPECT_FALSE(a.cutOutPath.isEmpty());
}

TEST_F(GeometryTest, ThresholdTexts)
{
    // A value that rounds to zero loses its sign, so no "minus 0.0" appears.
    EXPECT_EQ(widgets::formatDecibels(-0.04), "0.0 dB");
    // The sign is the Unicode minus, not a hyphen. The literal is split after its last byte
    // because the digits of "12.0" would otherwise be read as part of the hex escape.
    EXPECT_EQ(widgets::formatDecibels(-12.0), "\xE2\x88\x92" "12.0 dB");
    // 3.25 is exactly representable, so this is a true tie, and it goes to the even digit 2 rather
    // than up to 3.3.
    EXPECT_EQ(widgets::formatDecibels(3.25), "3.2 dB");
    // The lane name goes after the word and before the value; an empty name leaves the text
    // untouched.
    EXPECT_EQ(widgets::joinLineLabel("THRESHOLD \xE2\x88\x92" "12.0 dB", "KICK"),
              "THRESHOLD (KICK) \xE2\x88\x92" "12.0 dB");
    EXPECT_EQ(widgets::joinLineLabel("DETAIL", "KICK"), "DETAIL (KICK)");
    EXPECT_EQ(widgets::joinLineLabel("DETAIL 50%", ""), "DETAIL 50%");
    widgets::K6ThresholdLine detail("Detail", 1);
    detail.slider.setValue(-6.0, juce::dontSendNotification);
    // The detail line shows its level as a linear share: -6 dB is 10^(-6/20), about 0.501, which
    // reads as 50%.
    EXPECT_EQ(detail.labelText(), "DETAIL 50%");
    detail.setLaneName("KICK");
    EXPECT_EQ(detail.labelText(), "DETAIL (KICK) 50%");
    // The component's title keeps the capitals it was constructed with, whereas the painted label
    // is in upper case.
    EXPECT_EQ(detail.getTitle(), "Detail (KICK)");
    widgets::K6ThresholdLine threshold("Threshold", 0);
    threshold.slider.setValue(-12.0, juce::dontSendNotification);
    threshold.setLaneName("KICK");
    EXPECT_EQ(threshold.labelText(), juce::String::fromUTF8("THRESHOLD (KICK) \xE2\x88\x92" "12.0 dB"));
}

TEST_F(GeometryTest, ThresholdGainsAndLabelCollision)
{
    // Zero gain has no finite decibel value, so the conversion returns -120 as its floor.
    EXPECT_DOUBLE_EQ(edit::gainToDb(0.0f), -120.0);
    edit::ThresholdOverlay o;
    o.setBounds(0, 0, 600, 300);
    o.setGains(false, 0.0f, 0.0f);
    EXPECT_EQ(o.lineA.slider.getValue(), -96.0);  // -120 dB within the slider's range
    EXPECT_EQ(o.lineB.slider.getValue(), -96.0);
    // Without force an unchanged call keeps what the sliders hold ... unless they moved.
    o.lineA.slider.setValue(-20.0, juce::dontSendNotification);
    o.setGains(false, 0.0f, 0.0f);
    EXPECT_EQ(o.lineA.slider.getValue(), -96.0);
    // Both lines at one height: their labels collide unless they only touch.
    o.setGains(true, 0.5f, 0.5f);
    const float wB = o.lineB.labelWidth(-1.0f).getWidth();
    o.lineA.defaultLabelMargin = wB;
    o.layoutLabels();
    EXPECT_EQ(o.lineB.labelShift, 0.0f);  // A's right edge on B's left edge
    // One pixel less margin moves A's label right into B's. B's label then moves aside by A's full
    // label width plus a 6 px gap.
    o.lineA.defaultLabelMargin = wB - 1.0f;
    o.layoutLabels();
    EXPECT_EQ(o.lineB.labelShift, o.lineA.labelWidth(-1.0f).getWidth() + 6.0f);
    o.lineA.defaultLabelMargin = 0.0f;
    // Gains of 1 and 0.0001 are 0 dB and -80 dB, so the lines are far apart vertically. The labels
    // may then share the same horizontal span, and the earlier shift has to return to 0.
    o.setGains(true, 1.0f, 0.0001f);
    EXPECT_EQ(o.lineB.labelShift, 0.0f);
    // A zero-sized overlay stores the values but places nothing.
    edit::ThresholdOverlay empty;
    empty.setGains(false, 0.5f, 0.5f);
    EXPECT_TRUE(empty.hasGains);
    EXPECT_FALSE(empty.lineA.hasPosition);
    // The lock: no resize cursor while locked.
    o.setLocked(true);
    EXPECT_EQ(o.lineA.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    o.setLocked(false);
    EXPECT_EQ(o.lineA.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::UpDownResizeCursor));
}

TEST_F(GeometryTest, StackRowTouchSurfaceAndLegend)
{
    fake.stacks[1] = {{0, "a", nullptr, 100, 0, 1}};
    refresh();
    auto& slider = *page->stackPanel->rowsView.rows.at(0).level;
    slider.setBounds(10, 20, 100, 16);
    auto& surface = slider.getTouchTarget().surface();
    // The touch surface is a child of the rows view, not of the slider, which lets it extend 5 px
    // beyond the slider on every side. It also means that hiding the slider does not hide it by
    // parentage, so its visibility has to follow the slider's, as checked below.
    EXPECT_EQ(surface.getParentComponent(), &page->stackPanel->rowsView);
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(5, 15, 110, 26));
    EXPECT_TRUE(surface.isVisible());
    slider.setVisible(false);
    EXPECT_FALSE(surface.isVisible());

    // The right edge stays 13 px inside the area (800 - 13 = 787) whatever the width: 180 px
    // starts at 607, and zero width starts at 787 itself. The top is 70 when 60 is passed, and 41,
    // which is 11 px below the area's top, when 0 is passed.
    EXPECT_EQ(edit::EditView::legendBounds({0, 30, 800, 200}, 60, 180), juce::Rectangle<int>(607, 70, 180, 24));
    EXPECT_EQ(edit::EditView::legendBounds({0, 30, 800, 200}, 0, 0), juce::Rectangle<int>(787, 41, 0, 24));
    // A hidden legend is placed zero wide 13 px in from the right edge.
    page->waveLegend.setVisible(false);
    page->processingMessage = "Analyzing";
    page->updateStatusText();
    EXPECT_EQ(page->waveLegend.getWidth(), 0);
    EXPECT_EQ(page->waveLegend.getRight(), page->waveArea.getRight() - 13);
}

}  // namespace
}  // namespace kv6::test
