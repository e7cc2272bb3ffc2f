// The piano roll painted with the software renderer in the dark, light and colour-safe
// palettes over a real map session and the product's parameters: the panel and
// toolbar line, the tempo corner, ruler ticks and markers, row tints and grid lines,
// note boxes (width, body colour, glow, muted symbol, number), the velocity lane, the
// overview thumb, the lane offsets and the status readouts.
#include "RollFixture.h"

#include "support/TableProcessor.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::test {
namespace {

using edit::HitKey;
using ui::midiview::PianoRoll;

struct Palette {
    const char* name;
    int index;
    bool safe;
};
constexpr Palette kPalettes[] = {{"dark", 0, false}, {"light", 1, false}, {"colour-safe", 0, true}};

class PianoRollPaintTest : public RollFixture {
protected:
    TableProcessor processor;
    std::unique_ptr<PianoRoll> roll;

    void SetUp() override
    {
        RollFixture::SetUp();
        hits(1, {44100, 88200 + 22050});
        hits(0, {66150});
        roll = std::make_unique<PianoRoll>(&processor.state, model);
        roll->setSize(1200, 560);
        roll->refresh();
    }
    void TearDown() override
    {
        roll.reset();
        ui::Theme::get().setColourSafe(false);
        ui::Theme::get().setThemeIndex(0);
        RollFixture::TearDown();
    }
    // The roll painted at a display scale: a scaled context over an image that many
    // times larger, as a HiDPI screen would give it.
    juce::Image image(float scale = 1.0f)
    {
        juce::Image img(juce::Image::ARGB, static_cast<int>(std::lround(roll->getWidth() * scale)),
                        static_cast<int>(std::lround(roll->getHeight() * scale)), true);
        juce::Graphics g(img);
        g.addTransform(juce::AffineTransform::scale(scale));
        roll->paint(g);
        return img;
    }
    static bool near(juce::Colour a, juce::Colour b, int tol = 3)
    {
        return std::abs(a.getRed() - b.getRed()) <= tol && std::abs(a.getGreen() - b.getGreen()) <= tol &&
               std::abs(a.getBlue() - b.getBlue()) <= tol;
    }
    static juce::Colour P(int role) { return ui::Theme::get().colour(role); }
    // What a colour with alpha looks like over an opaque one.
    static juce::Colour over(juce::Colour under, juce::Colour top) { return under.overlaidWith(top); }
    void setOffset(const char* id, float value)
    {
        auto* p = processor.state.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
};

TEST_F(PianoRollPaintTest, FrameRulerGridAndNotesInEachPalette)
{
    for (const auto& pal : kPalettes) {
        SCOPED_TRACE(pal.name);
        ui::Theme::get().setThemeIndex(pal.index);
        ui::Theme::get().setColourSafe(pal.safe);
        const juce::Image img = image();
        // The tempo field follows the palette (primary text on the pill fill).
        EXPECT_EQ(roll->tempoLabel.findColour(juce::Label::textColourId), P(ui::textBright));
        EXPECT_EQ(roll->tempoLabel.findColour(juce::Label::backgroundColourId), P(ui::bgInset));
        // Panel fill inside, outline at the edge, the toolbar line from x + 8 to w - 8.
        EXPECT_TRUE(near(img.getPixelAt(40, 20), P(ui::bgPanel)));
        EXPECT_TRUE(near(img.getPixelAt(600, 0), P(ui::border), 40));
        const int line = roll->toolbarArea.getBottom() - 1;
        EXPECT_TRUE(near(img.getPixelAt(8, line), P(ui::borderSoft)));
        EXPECT_TRUE(near(img.getPixelAt(roll->getWidth() - 9, line), P(ui::borderSoft)));
        EXPECT_FALSE(near(img.getPixelAt(roll->getWidth() - 4, line), P(ui::borderSoft), 0));
        // The ruler: P2 fill, the bar tick of bar 2 in P4 from top + 6.
        const auto& ruler = roll->rulerArea;
        EXPECT_TRUE(near(img.getPixelAt(ruler.getX() + 20, ruler.getY() + 3), P(ui::bgRaised)));
        const int bar2 = static_cast<int>(roll->timeToX(88200));
        EXPECT_TRUE(near(img.getPixelAt(bar2, ruler.getY() + 8), P(ui::border)));
        EXPECT_TRUE(near(img.getPixelAt(bar2, ruler.getY() + 3), P(ui::bgRaised)));
        // The grid: the bar line, P6 at D9, over the snap line there (P4 at 8C) over the row.
        const int rowY = roll->gridArea.getY() + roll->rowHeight / 2;
        const juce::Colour lineColour = over(over(img.getPixelAt(bar2 + 3, rowY), P(ui::border).withAlpha((std::uint8_t)0x8C)),
                                             P(ui::borderBright).withAlpha((std::uint8_t)0xD9));
        EXPECT_TRUE(near(img.getPixelAt(bar2, rowY), lineColour, 6));
        // The snare note at 44100: its body is the lane colour overlaid with P32.
        ui::midiview::Note snare;
        for (const auto& n : roll->notes)
            if (n.key.frame == 44100)
                snare = n;
        const auto box = roll->noteRect(snare);
        EXPECT_FLOAT_EQ(box.getWidth(), std::max(7.0f, static_cast<float>(882.0 / roll->samplesPerPixel)));
        const int v = roll->shownVelocity(snare);
        const juce::Colour glow = P(ui::glowPale);
        const juce::Colour body = P(ui::laneSnare).withAlpha((std::uint8_t)255).overlaidWith(glow.withAlpha(
            static_cast<std::uint8_t>(std::min(255.0f, glow.getAlpha() * (0.10f + 0.14f * v / 127.0f)))));
        EXPECT_TRUE(near(img.getPixelAt(static_cast<int>(box.getCentreX()), static_cast<int>(box.getCentreY())), body, 4));
        // The velocity lane's 64 line.
        const auto& vel = roll->velArea;
        const int y64 = static_cast<int>((vel.getHeight() - 6) * 63.0 / 127.0 + vel.getY() + 3);
        const juce::Colour plot = P(ui::plotBg);
        EXPECT_TRUE(near(img.getPixelAt(vel.getX() + 5, y64), over(plot, P(ui::border).withAlpha((std::uint8_t)0xD9)), 6));
        EXPECT_TRUE(near(img.getPixelAt(vel.getX() + 5, y64 + 2), plot));
    }
}

// At 1.5 and 2 the same geometry lands at the scaled positions: the panel, the toolbar
// line's ends, the bar tick, a note's body and edge, and the velocity lane's 64 line.
TEST_F(PianoRollPaintTest, TheRollPaintsTheSameGeometryAtDisplayScales)
{
    ui::midiview::Note snare;
    for (const auto& n : roll->notes)
        if (n.key.frame == 44100)
            snare = n;
    const auto box = roll->noteRect(snare);
    const int v = roll->shownVelocity(snare);
    const juce::Colour glow = P(ui::glowPale);
    const juce::Colour body = P(ui::laneSnare).withAlpha((std::uint8_t)255).overlaidWith(
        glow.withAlpha(static_cast<std::uint8_t>(std::min(255.0f, glow.getAlpha() * (0.10f + 0.14f * v / 127.0f)))));
    const float bar2 = std::floor(roll->timeToX(88200));  // the tick's whole-pixel column
    const auto& ruler = roll->rulerArea;
    const auto& vel = roll->velArea;
    const float y64 = static_cast<float>(static_cast<int>((vel.getHeight() - 6) * 63.0 / 127.0 + vel.getY() + 3));
    const float line = static_cast<float>(roll->toolbarArea.getBottom() - 1);
    for (const float scale : {1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        const juce::Image img = image(scale);
        ASSERT_EQ(img.getWidth(), static_cast<int>(std::lround(1200 * scale)));
        // A logical point's pixel: the centre of the device pixels it covers.
        const auto at = [&](float x, float y) {
            return img.getPixelAt(static_cast<int>(std::floor((x + 0.5f) * scale)), static_cast<int>(std::floor((y + 0.5f) * scale)));
        };
        EXPECT_TRUE(near(at(40, 20), P(ui::bgPanel)));
        EXPECT_TRUE(near(at(8, line), P(ui::borderSoft), 12));
        EXPECT_TRUE(near(at(1200 - 9, line), P(ui::borderSoft), 12));
        EXPECT_FALSE(near(at(1200 - 4, line), P(ui::borderSoft), 0));
        EXPECT_TRUE(near(at(bar2, static_cast<float>(ruler.getY() + 8)), P(ui::border), 12));
        EXPECT_TRUE(near(at(bar2, static_cast<float>(ruler.getY() + 3)), P(ui::bgRaised)));
        EXPECT_TRUE(near(at(box.getCentreX(), box.getCentreY()), body, 4));
        // Just outside the box's right edge the body colour is gone.
        EXPECT_FALSE(near(at(box.getRight() + 2.0f, box.getCentreY()), body, 4));
        const juce::Colour plot = P(ui::plotBg);
        EXPECT_TRUE(near(at(static_cast<float>(vel.getX() + 5), y64), over(plot, P(ui::border).withAlpha((std::uint8_t)0xD9)), 12));
        EXPECT_TRUE(near(at(static_cast<float>(vel.getX() + 5), y64 + 2), plot));
    }
}

TEST_F(PianoRollPaintTest, GlowFollowsThePaletteAndMutedNotesGetTheirSymbol)
{
    roll->samplesPerPixel = 20.0;  // an 882-sample note is 44 px wide
    roll->viewStart = 44100 - 4000;
    roll->zoomed = true;
    roll->refresh();
    ui::midiview::Note snare;
    for (const auto& n : roll->notes)
        if (n.key.frame == 44100)
            snare = n;
    const auto box = roll->noteRect(snare);
    const int gx = static_cast<int>(box.getCentreX()), gy = static_cast<int>(box.getY() - 1.0f);
    std::vector<bool> glowing;
    for (const auto& pal : kPalettes) {
        ui::Theme::get().setThemeIndex(pal.index);
        ui::Theme::get().setColourSafe(pal.safe);
        const juce::Image img = image();
        const auto kept = roll->notes;
        roll->notes.clear();
        const juce::Image bare = image();
        roll->notes = kept;
        glowing.push_back(!near(img.getPixelAt(gx, gy), bare.getPixelAt(gx, gy), 0));
    }
    EXPECT_EQ(glowing, (std::vector<bool>{true, false, true}));

    ui::Theme::get().setThemeIndex(0);
    backend->removeHit(1, 44100);
    model.hitMapChanged();
    roll->refresh();
    const juce::Image muted = image();
    // Hollow: the middle left of the box shows the row, the symbol sits at the right end.
    const auto row = muted.getPixelAt(static_cast<int>(box.getX()) + 6, static_cast<int>(box.getCentreY()));
    EXPECT_FALSE(near(row, P(ui::laneSnare), 20));
    const float s = std::min({box.getWidth() - 2.0f, box.getHeight() - 2.0f, 13.0f});
    const float left = box.getRight() - s - 3.0f;
    EXPECT_TRUE(near(muted.getPixelAt(static_cast<int>(left + 0.15f * s), static_cast<int>(box.getCentreY())), P(ui::laneSnare), 30));
}

TEST_F(PianoRollPaintTest, TheTempoCornerOffsetsAndStatusTexts)
{
    setOffset("kick.midi.veloff", 3.4f);
    setOffset("snare.midi.veloff", -2.6f);
    roll->rowHeight = 40;  // offsets show from 34 px rows
    roll->laneShown = {true, true, true, false, false, false};
    roll->buildRows();
    const RecordingContext rec = record(*roll);
    EXPECT_NE(rec.findText(juce::String::fromUTF8("120.0 BPM  4/4")), nullptr);
    EXPECT_NE(rec.findText("+3"), nullptr);
    EXPECT_NE(rec.findText("-3"), nullptr);
    EXPECT_NE(rec.findText("0"), nullptr);
    EXPECT_NE(rec.findText("SNARE"), nullptr);
    EXPECT_NE(rec.findText("VELOCITY"), nullptr);
    roll->drumMode = true;  // one lane shown as the drum: still named as its lane
    EXPECT_NE(record(*roll).findText("SNARE"), nullptr);
    EXPECT_EQ(record(*roll).findText("DRUM"), nullptr);
    roll->drumMode = false;

    // Status readouts: two notes, the hi-hat articulation, muted, lengths.
    roll->edits.selection = {{0, 66150}, {1, 44100}};
    EXPECT_TRUE(roll->statusText().startsWith(juce::String::fromUTF8("2 NOTES \xC2\xB7 SNARE \xC2\xB7 ")));
    EXPECT_TRUE(roll->statusText().endsWith("20 ms"));
    backend->addHit(2, 1000, 44100, 0.5f);
    backend->addHit(2, 3000, 44000, 0.5f);
    backend->removeHitExact(2, 3000);
    model.hitMapChanged();
    roll->refresh();
    roll->edits.selection = {{2, 1000}};
    roll->notes[0].drum = 1;
    for (auto& n : roll->notes)
        if (n.key == HitKey{2, 1000})
            n.drum = 1;
    const juce::String hat = roll->statusText();
    EXPECT_TRUE(hat.startsWith(juce::String::fromUTF8("HI-HAT \xC2\xB7 HALF G\xE2\x99\xAF" "1 44"))) << hat;
    EXPECT_TRUE(hat.endsWith("1.000 s")) << hat;
    roll->edits.selection = {{2, 3000}};
    const juce::String muted = roll->statusText();
    EXPECT_TRUE(muted.endsWith(juce::String::fromUTF8("998 ms \xC2\xB7 MUTED"))) << muted;
    roll->edits.selection.clear();
    roll->hovering = true;
    roll->mousePos = {static_cast<float>(roll->labelArea.getCentreX()), static_cast<float>(roll->labelArea.getCentreY())};
    EXPECT_TRUE(roll->statusText().isEmpty());
}

TEST_F(PianoRollPaintTest, TheOverviewThumbIsAtLeastTwelvePixels)
{
    roll->setSize(500, 560);  // 2 % of the strip is under 12 px
    model.viewGeometry.timelineLength = 44100LL * 3600;
    roll->refresh();
    roll->zoomed = true;
    roll->samplesPerPixel = 1.0;
    const juce::Image img = image();
    const auto& o = roll->overviewArea;
    const int y = o.getCentreY();
    int lit = 0;
    for (int x = o.getX(); x < o.getRight(); ++x)
        lit += near(img.getPixelAt(x, y), img.getPixelAt(o.getRight() - 2, y), 2) ? 0 : 1;
    EXPECT_GE(lit, 11);
    EXPECT_LE(lit, 14);
}

}  // namespace
}  // namespace kv6::test
