// The image caches of the knob and the fader: the cached look gives the pixels of the
// direct drawing, it is rendered again when any input changes, recorders still get the
// drawing calls, and the strips cover every painted pixel.
#include "WidgetTest.h"

#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/Painting.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Paints `widget` at the image's origin over an opaque gradient, at `scale` device pixels
// per logical pixel, clipped to its bounds as a parent paints it. The origin matters:
// JUCE flattens curves in device coordinates, so the same path filled at another
// device position may shade a few edge pixels differently, drawn directly or not.
juce::Image paintOnce(juce::Component& widget, float scale)
{
    // Rounded to whole pixels, as 43 * 1.5 = 64.5 has no exact image size. The image below is at
    // least 1x1, so a widget without a size still gives a valid one.
    const int w = juce::roundToInt(static_cast<float>(widget.getWidth()) * scale);
    const int h = juce::roundToInt(static_cast<float>(widget.getHeight()) * scale);
    juce::Image image(juce::Image::ARGB, std::max(1, w), std::max(1, h), true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff203040), 0.0f, 0.0f, juce::Colour(0xffd0c0a0),
                                           static_cast<float>(w), static_cast<float>(h), false));
    g.fillAll();
    // The scale comes before the clip, so that the widget's bounds are read in logical units and
    // cover the whole scaled picture.
    g.addTransform(juce::AffineTransform::scale(scale));
    g.reduceClipRegion(widget.getLocalBounds());
    // paint() is called directly, so child components are not part of the picture.
    widget.paint(g);
    return image;
}

// Largest difference of any channel between two images of one size.
int maxDifference(const juce::Image& a, const juce::Image& b)
{
    // Both images must have the same size, since only the first one's width and height are read.
    // The channels are bytes, but their difference is an int, so it can be negative before abs.
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            worst = std::max({worst, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                              std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha())});
        }
    return worst;
}

// Compares a widget's look through its image cache with its direct drawing, and checks how often
// the cache rendered. The switch for the caches and the render counter are global, so tests read
// the counter as a difference and leave the switch on.
class PaintCacheTest : public WidgetTest {
protected:
    void TearDown() override
    {
        // A fatal check can end a test while the caches are off, and later tests would then never
        // use them.
        setImageCachesEnabled(true);
        WidgetTest::TearDown();
    }

    // The widget painted three times through its cache (a new look is drawn directly,
    // then rendered and blitted, then blitted), then painted directly; switching the
    // caches off drops the image, so the direct paint comes last.
    struct Frames {
        juce::Image direct;
        juce::Image cached[3];
        // Renders made during each cached paint; expectSameLook wants 0, 1, 0.
        std::uint64_t renders[3] = {};
    };
    static Frames paintBothWays(juce::Component& widget, float scale)
    {
        Frames f;
        for (int i = 0; i < 3; ++i) {
            // The counter covers all caches, so only its change across this one paint belongs to
            // this widget.
            const auto before = imageCacheRenders();
            f.cached[i] = paintOnce(widget, scale);
            f.renders[i] = imageCacheRenders() - before;
        }
        setImageCachesEnabled(false);
        f.direct = paintOnce(widget, scale);
        setImageCachesEnabled(true);
        return f;
    }

    // Cached frames no further than two steps per channel from the direct drawing: the
    // image blends the widget's own shapes before they meet the background, and JUCE's
    // blend rounds at each step.
    static void expectSameLook(juce::Component& widget, float scale, const std::string& what)
    {
        const auto f = paintBothWays(widget, scale);
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(maxDifference(f.direct, f.cached[i]), 2) << what << " paint " << i << " at scale " << scale;
        // The counts give the pixel check its worth: if the cache were bypassed, the frames would
        // match without testing anything. A second render in the third paint would mean that the
        // key changed although the look did not.
        EXPECT_EQ(f.renders[0], 0u) << what;
        EXPECT_EQ(f.renders[1], 1u) << what;
        EXPECT_EQ(f.renders[2], 0u) << what;
    }
};

// One knob setup, copied field by field by setUp(). An empty label means no caption, and a lane of
// -1 means no lane.
struct KnobCase {
    const char* name;
    int w, h;
    const char* label;
    const char* unit;
    double lo, hi, value;
    bool bipolar;
    int lane;
    float textScale;
};

// The first entry is also the base knob of later tests, which rely on its 56x70 size for byte
// counts and image sizes, on its "GAIN" label, and on its differing from each change they apply.
// Add new cases at the end.
const KnobCase kKnobs[] = {
    {"56x70 caption", 56, 70, "GAIN", "dB", -50, 50, -12, false, 0, 1.0f},
    {"56x70 no caption", 56, 70, "", "%", 0, 100, 100, false, 3, 1.0f},
    {"40x40 small caption", 40, 40, "PAN", "", -100, 100, -30, true, -1, 1.0f},
    {"30x43", 30, 43, "Q", "Hz", 0, 20000, 12345, false, 5, 1.0f},
    {"bipolar centre", 48, 60, "WIDTH", "%", -1, 1, 0, true, 2, 1.0f},
    {"long text shrunk", 40, 40, "", "Hz", 0, 99999999, 12345678, false, 1, 0.9f},
    {"long text", 40, 52, "LONG", "Hz", 0, 99999999, 99999999, false, 4, 1.0f},
    {"empty range", 44, 56, "X", "", 5, 5, 5, false, 0, 1.0f},
    {"tiny", 12, 9, "T", "", 0, 1, 1, false, 0, 1.0f},
};

void setUp(K6Knob& knob, const KnobCase& c)
{
    knob.label = c.label;
    knob.unit = c.unit;
    knob.bipolar = c.bipolar;
    knob.laneIndex = c.lane;
    knob.textScale = c.textScale;
    // An empty range such as 5..5 is opened to 5..6 while the value is set, and collapsed again
    // two steps later.
    knob.setNormalisableRange({c.lo, c.hi > c.lo ? c.hi : c.lo + 1.0});
    knob.setValue(c.value, juce::dontSendNotification);
    if (!(c.hi > c.lo))
        knob.setNormalisableRange({c.lo, c.lo});
    knob.setSize(c.w, c.h);
}

// Three palettes, nine knobs and two scales make 54 looks. The theme is a singleton, so both of
// its settings are written for each palette and none is left over from the one before.
TEST_F(PaintCacheTest, CachedKnobsLookAsDrawnInEveryPaletteAndScale)
{
    struct Look {
        int index;
        bool safe;
    };
    for (const Look look : {Look{0, false}, Look{1, false}, Look{0, true}}) {
        ui::Theme::get().setThemeIndex(look.index);
        ui::Theme::get().setColourSafe(look.safe);
        for (const auto& c : kKnobs)
            for (const float scale : {1.0f, 2.0f}) {
                // A new knob for each scale, because expectSameLook expects to begin with a look
                // that has not been painted yet.
                K6Knob knob;
                setUp(knob, c);
                expectSameLook(knob, scale, std::string(c.name) + " palette " + std::to_string(look.index)
                                                + (look.safe ? " safe" : ""));
            }
    }
}

// The values take in both ends of the range, where the moving part comes closest to the widget's
// edge and a cached image would be the first to cut it off.
TEST_F(PaintCacheTest, CachedFadersLookAsDrawn)
{
    struct Case {
        const char* name;
        int w, h;
        double lo, hi, value;
        int lane;
    };
    const Case cases[] = {
        {"decibels bottom", 30, 200, -60, 6, -60, 0},  {"decibels top", 30, 200, -60, 6, 6, 3},
        {"decibels mid", 24, 120, -60, 6, -7.5, -1},   {"linear", 36, 160, 0, 1, 0.3, 5},
        {"short", 20, 30, -60, 6, 0, 2},
    };
    for (const auto& c : cases)
        for (const float scale : {1.0f, 2.0f}) {
            K6Fader fader("f");
            fader.setRange(c.lo, c.hi);
            fader.setValue(c.value, juce::dontSendNotification);
            fader.laneIndex = c.lane;
            fader.setSize(c.w, c.h);
            expectSameLook(fader, scale, c.name);
        }
}

TEST_F(PaintCacheTest, DisabledAndAllLanesLookAsDrawn)
{
    juce::Component parent;
    K6Knob knob;
    setUp(knob, kKnobs[0]);
    parent.addAndMakeVisible(knob);
    knob.setEnabled(false);
    expectSameLook(knob, 1.0f, "disabled knob");

    knob.setEnabled(true);
    knob.allLanesCapable = true;
    knob.hovering = true;
    knob.optionDown = true;
    // The compared look is the special one only if all three fields together arm it; without this
    // check an ordinary knob would pass unnoticed.
    ASSERT_TRUE(knob.allLanesArmed());
    expectSameLook(knob, 1.0f, "all-lanes knob");

    K6Fader fader("f");
    parent.addAndMakeVisible(fader);
    fader.setBounds(0, 0, 30, 160);
    fader.setRange(-60.0, 6.0);
    // The fader itself stays enabled. JUCE reports a component as disabled when its parent is, so
    // the look has to follow the effective state and not the fader's own flag.
    parent.setEnabled(false);
    expectSameLook(fader, 1.0f, "fader in a disabled parent");
}

// Every input of the knob's look, changed after its look was cached: the next paints
// show the new look, never the cached one.
TEST_F(PaintCacheTest, KnobRendersAgainWhenAnyInputChanges)
{
    struct Change {
        const char* name;
        std::function<void(K6Knob&)> apply;
    };
    // Each entry changes one input of the base knob. Going from -12 to -11.8 moves the arc by only
    // 0.2 percent of the range, about half a degree, so the cache must react to the value itself
    // and not just to the text shown. The palette entries leave the knob alone and change the
    // theme.
    const Change changes[] = {
        {"value", [](K6Knob& k) { k.setValue(31.0, juce::dontSendNotification); }},
        {"value within one text", [](K6Knob& k) { k.setValue(-11.8, juce::dontSendNotification); }},
        {"range", [](K6Knob& k) { k.setRange(-500.0, 500.0); }},
        {"unit", [](K6Knob& k) { k.unit = "ms"; }},
        {"label", [](K6Knob& k) { k.label = "DRIVE"; }},
        {"no label", [](K6Knob& k) { k.label = ""; }},
        {"bipolar", [](K6Knob& k) { k.bipolar = true; }},
        {"lane", [](K6Knob& k) { k.laneIndex = 4; }},
        {"text scale", [](K6Knob& k) { k.textScale = 0.7f; }},
        {"size", [](K6Knob& k) { k.setSize(40, 52); }},
        {"formatter", [](K6Knob& k) { k.valueFormatter = [](double v) { return juce::String(v, 1) + "x"; }; }},
        {"light palette", [](K6Knob&) { ui::Theme::get().setThemeIndex(1); }},
        {"colour-safe palette", [](K6Knob&) { ui::Theme::get().setColourSafe(true); }},
    };
    for (const auto& change : changes) {
        // The palette entries change the shared theme, so each round starts from the dark palette
        // again.
        ui::Theme::get().setThemeIndex(0);
        ui::Theme::get().setColourSafe(false);
        K6Knob knob;
        setUp(knob, kKnobs[0]);
        paintOnce(knob, 1.0f);
        paintOnce(knob, 1.0f);  // the old look is cached now
        change.apply(knob);
        // If the key missed this input, the first frame here would be the old image and differ
        // from the direct drawing, and the second paint would not render.
        expectSameLook(knob, 1.0f, change.name);
    }
}

// The same check as for the knob: two paints put the old look in the cache, one input changes, and
// the next paint must already show the new look.
TEST_F(PaintCacheTest, FaderRendersAgainWhenAnyInputChanges)
{
    struct Change {
        const char* name;
        std::function<void(K6Fader&)> apply;
    };
    // The skew entry keeps both range and value but changes how a value maps to a position. The
    // linear range also clamps the value from -20 to 0, as setRange keeps the value inside the new
    // range.
    const Change changes[] = {
        {"value", [](K6Fader& f) { f.setValue(-3.0, juce::dontSendNotification); }},
        {"range", [](K6Fader& f) { f.setRange(-30.0, 12.0); }},
        {"linear range", [](K6Fader& f) { f.setRange(0.0, 1.0); }},
        {"skew", [](K6Fader& f) { f.setSkewFactor(0.3); }},
        {"lane", [](K6Fader& f) { f.laneIndex = 1; }},
        {"size", [](K6Fader& f) { f.setSize(24, 140); }},
        {"light palette", [](K6Fader&) { ui::Theme::get().setThemeIndex(1); }},
    };
    for (const auto& change : changes) {
        ui::Theme::get().setThemeIndex(0);
        K6Fader fader("f");
        fader.setRange(-60.0, 6.0);
        fader.setValue(-20.0, juce::dontSendNotification);
        fader.setSize(30, 200);
        paintOnce(fader, 1.0f);
        paintOnce(fader, 1.0f);
        change.apply(fader);
        expectSameLook(fader, 1.0f, change.name);
    }
}

// imageCacheScale gives the whole number of device pixels per logical pixel, or 0 when no image
// may be used: at fractional scales, with the caches off, or when drawing into a recorder, which
// has no pixels to blit to.
TEST_F(PaintCacheTest, OnlyTheSoftwareRendererAtWholeScalesUsesImages)
{
    K6Knob knob;
    setUp(knob, kKnobs[0]);
    // Recorders get the drawing calls, however often the knob paints.
    for (int i = 0; i < 3; ++i) {
        auto rec = record(knob);
        EXPECT_TRUE(rec.ofKind(DrawOp::Kind::image).empty()) << rec.dump();
        EXPECT_FALSE(rec.ofKind(DrawOp::Kind::fillPath).empty());
        EXPECT_NE(rec.findText("GAIN"), nullptr);
    }

    juce::Image image(juce::Image::ARGB, 100, 100, true);
    juce::Graphics g(image);
    EXPECT_EQ(imageCacheScale(g), 1);
    {
        // Transforms add up in a Graphics. Without restoring the state here, the 1.5 below would
        // multiply the 2 to a scale of 3, which is whole again.
        const juce::Graphics::ScopedSaveState save(g);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        EXPECT_EQ(imageCacheScale(g), 2);
    }
    {
        const juce::Graphics::ScopedSaveState save(g);
        g.addTransform(juce::AffineTransform::scale(1.5f));
        EXPECT_EQ(imageCacheScale(g), 0);
    }
    setImageCachesEnabled(false);
    EXPECT_EQ(imageCacheScale(g), 0);
    // Must be on again before the last check; with the caches off, no render would be counted
    // whatever the scale.
    setImageCachesEnabled(true);

    // At a fractional scale the knob draws directly every time and keeps no image.
    const auto before = imageCacheRenders();
    for (int i = 0; i < 3; ++i)
        paintOnce(knob, 1.5f);
    EXPECT_EQ(imageCacheRenders(), before);
}

// Kept pixels give the pixels of painting: written back only while the key, transform,
// clip and the pixels under the areas are those they were made over; under an opaque
// part a change is no reason to paint again.
TEST_F(PaintCacheTest, KeptPixelsGiveThePixelsOfThePaintOverWhatLiesUnder)
{
    // Everything that can differ between two paints. The defaults are the base frame, and each
    // step below changes a copy. The ink is translucent, so the pixels underneath show through and
    // matter to the result.
    struct Frame {
        juce::Colour under = juce::Colour(0xff203040), ink = juce::Colour(0x9fe08020);
        juce::Colour inside = juce::Colour(0xff203040);  // under the opaque part only
        float scale = 0.861f;
        bool halfClip = false, tightOn = true, opaquePaint = false;
    };
    const juce::Rectangle<float> area(10.0f, 10.0f, 80.0f, 50.0f), opaque(30.0f, 25.0f, 40.0f, 20.0f);
    const auto look = [&](juce::Graphics& g, const Frame& f) {
        // The fill reaches 2 units beyond the part declared opaque, so that at a fractional scale
        // the edge pixels of that part are fully covered too.
        if (f.opaquePaint) {
            g.setColour(juce::Colours::darkslategrey);
            g.fillRect(opaque.expanded(2.0f));
        }
        g.setColour(f.ink);
        tight::fillRoundedRectangle(g, area.reduced(0.3f), 9.0f);
        g.setColour(juce::Colours::white);
        g.setFont(14.0f);
        g.drawText("KEPT", area, juce::Justification::centred, false);
    };
    KeptPixels kept;
    CacheKey key;
    // Paints one frame into a new image, through the kept pixels or directly. Only the kept way
    // touches `kept`, so the reference picture can be painted between steps without disturbing
    // what is stored.
    const auto paint = [&](const Frame& f, bool keep) {
        // The direct paint runs with tight fills on in every frame. The step that turns them off
        // therefore also shows that both kinds of fill give the same pixels.
        tight::setEnabled(f.tightOn || !keep);
        juce::Image image(juce::Image::ARGB, 110, 80, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.fillAll(f.under);
        g.setColour(f.inside);
        // Drawn before the transform is set, so the rectangle is converted to device pixels by
        // hand. Rounding outwards and then taking off 2 keeps it inside the opaque part: 28.83 to
        // 63.27 across becomes 28 to 64 and then 30 to 62.
        g.fillRect(opaque.transformedBy(juce::AffineTransform::scale(f.scale).translated(3.0f, 2.0f))
                       .getSmallestIntegerContainer()
                       .reduced(2));
        g.addTransform(juce::AffineTransform::scale(f.scale).translated(3.0f, 2.0f));
        // Cuts the area, which spans 10 to 90, at x = 50.
        if (f.halfClip)
            g.reduceClipRegion(0, 0, 50, 80);
        if (keep) {
            key.clear();
            // Only the ink and the opaque flag go into the key. Background, scale, clip and the
            // tight switch are left out on purpose of the test: the kept pixels must notice those
            // by themselves.
            key.add(f.ink).add(f.opaquePaint);
            kept.paint(g, key, {area}, [&](juce::Graphics& kg) { look(kg, f); }, f.opaquePaint ? opaque : juce::Rectangle<float>());
        } else {
            look(g, f);
        }
        tight::setEnabled(true);
        return image;
    };
    Frame f;
    const Frame opaqueFrame = [] {
        Frame o;
        o.opaquePaint = true;
        return o;
    }();
    // The order of the steps matters, since `reused` depends on what the step before left behind.
    // After a new key the pixels are kept at once, so the same frame again is reused. If only the
    // pixels underneath change, the first paint keeps nothing, the second keeps, and the third is
    // the first to reuse.
    const struct Step {
        const char* what;
        Frame frame;
        bool reused;
    } steps[] = {
        {"first", f, false},
        {"again", f, true},
        {"other pixels under", [f] { Frame o = f; o.under = juce::Colour(0xff405060); return o; }(), false},
        // Moved under the same key: kept once they hold for a paint.
        {"those pixels under again", [f] { Frame o = f; o.under = juce::Colour(0xff405060); return o; }(), false},
        {"those pixels under a third time", [f] { Frame o = f; o.under = juce::Colour(0xff405060); return o; }(), true},
        {"other pixels under the middle", [f] { Frame o = f; o.under = juce::Colour(0xff405060); o.inside = juce::Colour(0xff900000); return o; }(), false},
        {"another key", [f] { Frame o = f; o.ink = juce::Colour(0x9f20e080); return o; }(), false},
        {"another scale", [f] { Frame o = f; o.ink = juce::Colour(0x9f20e080); o.scale = 0.9f; return o; }(), false},
        {"a clip cutting the area", [f] { Frame o = f; o.halfClip = true; return o; }(), false},
        {"the same cut clip", [f] { Frame o = f; o.halfClip = true; return o; }(), true},
        {"tight fills off", [f] { Frame o = f; o.halfClip = true; o.tightOn = false; return o; }(), false},
        {"an opaque part", opaqueFrame, false},
        {"an opaque part again", opaqueFrame, true},
        {"other pixels under the opaque part", [opaqueFrame] { Frame o = opaqueFrame; o.inside = juce::Colour(0xff900000); return o; }(), true},
        {"other pixels round the opaque part", [opaqueFrame] { Frame o = opaqueFrame; o.under = juce::Colour(0xff405060); return o; }(), false},
    };
    for (const Step& step : steps) {
        const auto before = kept.reuses();
        const juce::Image got = paint(step.frame, true);
        // The counter shows whether the pixels were written back or painted, which the picture
        // alone cannot tell, as both must look the same.
        EXPECT_EQ(kept.reuses() - before, step.reused ? 1u : 0u) << step.what;
        EXPECT_EQ(maxDifference(got, paint(step.frame, false)), 0) << step.what;
    }
    EXPECT_GT(kept.bytes(), 0u);
    // The total covers all kept pixels in the program, so after clear() it must fall by exactly
    // this object's share.
    const std::size_t all = keptPixelBytes(), own = kept.bytes();
    EXPECT_GE(all, own);
    kept.clear();
    EXPECT_EQ(kept.bytes(), 0u);
    EXPECT_EQ(keptPixelBytes(), all - own) << "the bytes given back are counted";
}

// The switches and icon buttons keep their looks as the pixels they left: after each
// change of what they show they give the pixels of painting, and the change shows.
TEST_F(PaintCacheTest, KeptButtonLooksFollowWhatTheyShow)
{
    K6Toggle toggle;
    toggle.setSize(22, 12);
    K6IconButton icon("Expand", K6IconButton::framed, K6IconButton::expand);
    icon.setSize(60, 18);
    juce::Component parent;
    parent.addAndMakeVisible(toggle);
    parent.addAndMakeVisible(icon);
    // Captured by reference, so a step can turn it on for all later paints.
    bool hover = false;
    // Generic because the two buttons have different types. The plain picture is taken with tight
    // drawing switched off, and the switch is put back before returning.
    const auto paintAs = [&](auto& b, bool kept) {
        tight::setEnabled(kept);
        const float scale = 0.861f;
        juce::Image image(juce::Image::ARGB, 60, 20, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xff203040), 0.0f, 0.0f, juce::Colour(0xffd0c0a0), 60.0f,
                                               20.0f, false));
        g.fillAll();
        g.addTransform(juce::AffineTransform::scale(scale).translated(0.4f, 0.3f));
        g.reduceClipRegion(b.getLocalBounds());
        b.paintButton(g, hover, false);
        tight::setEnabled(true);
        return image;
    };
    auto& theme = Theme::get();
    // The steps build on each other: hover, for instance, stays on after its own step. Each must
    // change the look of both buttons, or the check that the change shows fails.
    const struct Step {
        const char* what;
        std::function<void()> apply;
    } steps[] = {
        {"on", [&] { toggle.setToggleState(true, juce::dontSendNotification); icon.active = true; }},
        {"hover", [&] { hover = true; }},
        {"palette", [&] { theme.setThemeIndex(1); }},
        {"disabled", [&] { parent.setEnabled(false); }},
        {"enabled, off", [&] { parent.setEnabled(true); toggle.setToggleState(false, juce::dontSendNotification); icon.active = false; }},
        {"another glyph and label, on",
         [&] {
             icon.glyph = K6IconButton::collapse;
             icon.label = "OPEN";
             toggle.setToggleState(true, juce::dontSendNotification);
         }},
        {"all lanes", [&] { toggle.linkHint = toggle.mouseOver = toggle.altDown = true; icon.danger = true; }},
    };
    const auto paint = [&](int k, bool kept) { return k == 0 ? paintAs(toggle, kept) : paintAs(icon, kept); };
    juce::Image before[2] = {paint(0, true), paint(1, true)};
    for (const Step& step : steps) {
        step.apply();
        for (int k = 0; k < 2; ++k) {
            // The order is needed: the first paint meets the change, the second may use what the
            // first one left, and the plain one is the reference for both.
            const juce::Image first = paint(k, true), again = paint(k, true), plain = paint(k, false);
            EXPECT_EQ(maxDifference(first, plain), 0) << step.what << " " << k;
            EXPECT_EQ(maxDifference(again, plain), 0) << step.what << " " << k << ", painted again";
            // Guards the step itself: if a change altered nothing visible, a stale look would
            // match the plain picture and go unnoticed.
            EXPECT_GT(maxDifference(before[k], first), 0) << step.what << " " << k << " must show";
            // Each step is compared with the one just before it, not with the starting look.
            before[k] = first;
        }
    }
    theme.setThemeIndex(0);
}

TEST_F(PaintCacheTest, MemoryIsCountedAndGivenBack)
{
    // Other widgets may hold images, so all counts are relative to this one.
    const auto base = imageCacheBytes();
    {
        K6Knob knob;
        setUp(knob, kKnobs[0]);
        paintOnce(knob, 1.0f);
        EXPECT_EQ(imageCacheBytes(), base);  // a new look is drawn directly
        paintOnce(knob, 1.0f);
        // Four bytes for each ARGB pixel: 56 * 70 * 4 = 15680.
        EXPECT_EQ(imageCacheBytes(), base + 56u * 70u * 4u);
        paintOnce(knob, 2.0f);
        paintOnce(knob, 2.0f);
        // The image for scale 2 replaces the one for scale 1 instead of joining it: 112 * 140 * 4
        // = 62720 and no more.
        EXPECT_EQ(imageCacheBytes(), base + 112u * 140u * 4u);

        setImageCachesEnabled(false);
        paintOnce(knob, 2.0f);
        // By the first paint with the caches off the image is gone, so a knob does not hold on to
        // memory it cannot use.
        EXPECT_EQ(imageCacheBytes(), base);
        setImageCachesEnabled(true);
        paintOnce(knob, 1.0f);
        paintOnce(knob, 1.0f);
        EXPECT_EQ(imageCacheBytes(), base + 56u * 70u * 4u);
    }
    // The knob has been destroyed at the end of the block, and its image with it.
    EXPECT_EQ(imageCacheBytes(), base);
}

TEST_F(PaintCacheTest, ThemeChangesAreCounted)
{
    const auto before = themeGeneration();
    ui::Theme::get().setThemeIndex(1);
    ui::Theme::get().setThemeIndex(1);  // no change, no notification
    ui::Theme::get().setColourSafe(true);
    // The index and the colour-safe switch each count once. This needs a theme that does not start
    // at index 1, as setting the current index again adds nothing.
    EXPECT_EQ(themeGeneration(), before + 2u);
}

// Into JUCE's software renderer a cached look is written straight into the target's
// pixels where it can be: the result must be the pixels JUCE's own blit of the image gives,
// to the bit, whatever the target's format, clip, layer, scale and position, and the
// contexts it cannot serve that way still get the blit.
TEST_F(PaintCacheTest, DrawingALookGivesThePixelsOfBlittingItsImage)
{
    struct Case {
        const char* name;
        int scale;
        juce::Image::PixelFormat format;
        std::function<void(juce::Graphics&)> setUp;
    };
    const Case cases[] = {
        {"moved", 1, juce::Image::ARGB, [](juce::Graphics& g) { g.setOrigin(13, 7); }},
        {"past the top left", 1, juce::Image::ARGB, [](juce::Graphics& g) { g.setOrigin(-21, -9); }},
        {"past the bottom right", 1, juce::Image::ARGB, [](juce::Graphics& g) { g.setOrigin(90, 100); }},
        {"clip with a hole", 1, juce::Image::ARGB,
         [](juce::Graphics& g) {
             g.setOrigin(5, 5);
             g.reduceClipRegion(3, 2, 40, 60);
             g.excludeClipRegion({10, 20, 17, 9});
         }},
        {"transparency layer", 1, juce::Image::ARGB,
         [](juce::Graphics& g) {
             g.setOrigin(11, 3);
             g.beginTransparencyLayer(0.35f);
         }},
        {"RGB target", 1, juce::Image::RGB, [](juce::Graphics& g) { g.setOrigin(4, 30); }},
        {"translucent fill colour", 1, juce::Image::ARGB,
         [](juce::Graphics& g) {
             g.setColour(juce::Colours::red.withAlpha(0.2f));
             g.setOrigin(2, 2);
         }},
        {"nothing visible", 1, juce::Image::ARGB, [](juce::Graphics& g) { g.reduceClipRegion(500, 500, 4, 4); }},
        {"scale 2", 2, juce::Image::ARGB,
         [](juce::Graphics& g) {
             g.addTransform(juce::AffineTransform::scale(2.0f));
             g.setOrigin(6, 9);
         }},
        {"scale 2 clipped", 2, juce::Image::RGB,
         [](juce::Graphics& g) {
             g.addTransform(juce::AffineTransform::scale(2.0f));
             g.setOrigin(-3, 1);
             g.reduceClipRegion(0, 4, 30, 50);
         }},
        {"clipped to a path", 1, juce::Image::ARGB,
         [](juce::Graphics& g) {
             juce::Path p;
             p.addEllipse(0.0f, 0.0f, 60.0f, 55.0f);
             g.setOrigin(9, 9);
             g.reduceClipRegion(p);
         }},
    };
    K6Knob knob;
    setUp(knob, kKnobs[0]);
    // The knob brings soft, translucent edges, and the two bars bring fully opaque pixels, so both
    // kinds of pixel are in the image.
    const auto look = [&knob](juce::Graphics& g) {
        knob.paint(g);
        g.setColour(juce::Colours::orange);
        g.fillRect(0, 0, 56, 3);  // an opaque run along the top edge
        g.fillRect(50, 10, 6, 30);
    };
    for (const auto& c : cases) {
        // A new cache for each case, so that no image rendered at another scale can be reused.
        WidgetImageCache cache;
        CacheKey key;
        key.add(c.scale);
        cache.render(key, 56, 70, c.scale, look);
        // Fatal, because drawing from an image that does not belong to this key would make the
        // comparison below meaningless.
        ASSERT_TRUE(cache.isCurrent(key, c.scale)) << c.name;
        // Called twice to get two equal but separate targets. The gradient starts half
        // transparent, so in ARGB targets the alpha channel has to be blended correctly as well.
        const auto background = [&c] {
            juce::Image image(c.format, 120, 130, true);
            juce::Graphics g(image);
            g.setGradientFill(juce::ColourGradient(juce::Colour(0x80203040), 0.0f, 0.0f, juce::Colour(0xffd0c0a0),
                                                   120.0f, 130.0f, false));
            g.fillAll();
            return image;
        };
        juce::Image drawn = background();
        juce::Image blitted = background();
        {
            juce::Graphics g(drawn);
            c.setUp(g);
            cache.draw(g);
        }
        {
            juce::Graphics g(blitted);
            c.setUp(g);
            // JUCE draws images with the opacity of the current fill. The case with the
            // translucent colour would fade this blit to 20 percent, while draw() has to ignore
            // that colour.
            g.setOpacity(1.0f);
            // Image pixels and device pixels match one to one here, so no smoothing is wanted.
            g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
            // The image is `scale` times larger than the widget. Shrinking it by the inverse
            // cancels the scale of the context: at scale 2 the half and the double give 1.
            g.drawImageTransformed(cache.image(), juce::AffineTransform::scale(1.0f / static_cast<float>(c.scale)));
        }
        EXPECT_EQ(maxDifference(drawn, blitted), 0) << c.name;
        EXPECT_GT(cache.blendedPixels(), 0) << c.name;
    }
}

// The strips cover every painted pixel and blit back the image unchanged; shapes far
// apart get strips of their own, and a narrow column keeps narrow strips beside a wide
// part.
// One text run drawn again and again as its inputs change gives the pixels of the
// uncached drawing each time: a change of font, text, box, justification or line rule
// lays it out anew, and a run never drawn before holds nothing to draw from.
TEST_F(PaintCacheTest, TextRunsDrawAsTheUncachedCalls)
{
    const juce::Font bold = makeFont({13.0f, 700, 1.5f});
    const juce::Font plain = makeFont({14.0f, 400, 0.0f});
    // The inputs of one call. A step with lines of 0 uses drawUnshortened, any other uses
    // drawFitted with that number of lines.
    struct Step {
        const char* what;
        juce::Font font;
        const char* text;
        juce::Rectangle<int> box;
        juce::Justification justification;
        int lines;  // 0: one unshortened line
    };
    // Nearly every step changes a single input against the one before it, so a run that missed
    // that input would draw the previous text again. The second step changes nothing and tests the
    // reuse.
    const Step steps[] = {
        {"first", bold, "KICK", {4, 4, 80, 20}, juce::Justification::centred, 0},
        {"same again", bold, "KICK", {4, 4, 80, 20}, juce::Justification::centred, 0},
        {"font", plain, "KICK", {4, 4, 80, 20}, juce::Justification::centred, 0},
        {"text", plain, "SNARE WIDE TEXT", {4, 4, 80, 20}, juce::Justification::centred, 0},
        {"box", plain, "SNARE WIDE TEXT", {10, 12, 60, 18}, juce::Justification::centred, 0},
        {"justification", plain, "SNARE", {10, 12, 60, 18}, juce::Justification::right, 0},
        {"fitted", plain, "SNARE WIDE TEXT", {10, 12, 60, 30}, juce::Justification::centred, 2},
        {"fitted, one line", plain, "SNARE WIDE TEXT", {10, 12, 60, 30}, juce::Justification::centred, 1},
        {"back to a line", bold, "KICK", {4, 4, 80, 20}, juce::Justification::left, 0},
    };
    const auto canvas = [] {
        juce::Image image(juce::Image::ARGB, 120, 48, true);
        return image;
    };
    // One run for all steps; a new one for each would never hold an outdated layout.
    TextRun run;
    for (const auto& step : steps) {
        // Two calls, because copies of a JUCE image share their pixels and both drawings would
        // land in one picture.
        auto direct = canvas(), cached = canvas();
        const auto draw = [&step](juce::Image& image, const std::function<void(juce::Graphics&)>& text) {
            juce::Graphics g(image);
            g.fillAll(juce::Colour(0xff102030));
            g.setColour(juce::Colours::white);
            // The run is not given a font; it has to take it from the context, and so notice when
            // the font there changes.
            g.setFont(step.font);
            text(g);
        };
        draw(direct, [&step](juce::Graphics& g) {
            if (step.lines == 0)
                drawTextUnshortened(g, step.text, step.box.toFloat(), step.justification);
            else
                g.drawFittedText(step.text, step.box, step.justification, step.lines, 0.7f);
        });
        draw(cached, [&step, &run](juce::Graphics& g) {
            if (step.lines == 0)
                run.drawUnshortened(g, step.text, step.box.toFloat(), step.justification);
            else
                run.drawFitted(g, step.text, step.box, step.justification, step.lines, 0.7f);
        });
        EXPECT_EQ(maxDifference(direct, cached), 0) << step.what;
    }
    // Nothing to draw: a fresh run draws nothing and lays nothing out.
    TextRun fresh;
    auto empty = canvas(), untouched = canvas();
    {
        juce::Graphics g(empty);
        g.setFont(bold);
        // Two ways of having nothing to draw: an empty text in a real box, then a real text in an
        // empty box. Neither may leave a mark or fail on a run without a layout.
        fresh.drawUnshortened(g, "", {0.0f, 0.0f, 50.0f, 20.0f}, juce::Justification::centred);
        fresh.drawFitted(g, "KICK", {}, juce::Justification::centred, 1, 1.0f);
    }
    EXPECT_EQ(maxDifference(empty, untouched), 0);
}

// Looks for the rectangles that contain paint, so that a blit can skip the empty space between
// them. They must cover all painted pixels, stay below an area limit and not overlap.
TEST_F(PaintCacheTest, StripsCoverThePaintedPixels)
{
    struct Case {
        const char* name;
        int w, h;
        std::function<void(juce::Graphics&)> paint;
        int strips;  // -1: not fixed
        // Upper limit for the area of all strips together. The two bars may take 2 * 30 * 4 = 240
        // pixels, while one rectangle round both would take 33 * 181 = 5973.
        int maxArea;
    };
    const Case cases[] = {
        {"empty", 20, 20, [](juce::Graphics&) {}, 0, 0},
        {"one pixel", 20, 20, [](juce::Graphics& g) { g.fillRect(7, 9, 1, 1); }, 1, 1},
        {"full", 16, 16, [](juce::Graphics& g) { g.fillAll(juce::Colours::red.withAlpha(0.5f)); }, 1, 256},
        {"two bars far apart", 40, 200,
         [](juce::Graphics& g) {
             g.fillRect(2, 3, 30, 4);
             g.fillRect(5, 180, 30, 4);
         },
         2, 2 * 30 * 4},
        {"narrow column with a wide cap", 40, 300,
         [](juce::Graphics& g) {
             g.fillRect(18, 0, 4, 300);
             g.fillRect(0, 140, 40, 20);
         },
         -1, 4 * 280 + 40 * 20},
        {"ring", 60, 60, [](juce::Graphics& g) { g.drawEllipse(5.5f, 5.5f, 49.0f, 49.0f, 4.0f); }, -1, 54 * 54 * 2 / 3},
        {"two blobs side by side", 120, 30,
         [](juce::Graphics& g) {
             g.fillEllipse(2.0f, 2.0f, 20.0f, 20.0f);
             g.fillEllipse(95.0f, 5.0f, 20.0f, 20.0f);
         },
         -1, 2 * 23 * 26},
    };
    for (const auto& c : cases) {
        juce::Image image(juce::Image::ARGB, c.w, c.h, true);
        {
            juce::Graphics g(image);
            // Set before the case paints, so a case only has to give its shapes.
            g.setColour(juce::Colours::white);
            c.paint(g);
        }
        const auto strips = paintedStrips(image);
        if (c.strips >= 0) {
            EXPECT_EQ(static_cast<int>(strips.size()), c.strips) << c.name;
        }
        int area = 0;
        juce::Image copy(juce::Image::ARGB, c.w, c.h, true);
        {
            juce::Graphics g(copy);
            for (const auto& s : strips) {
                area += s.getWidth() * s.getHeight();
                // The strip goes back to the place it was cut from, on an empty image, so a
                // painted pixel outside the strips would be missing in the copy.
                g.drawImageAt(image.getClippedImage(s), s.getX(), s.getY());
            }
        }
        EXPECT_LE(area, c.maxArea) << c.name;
        EXPECT_EQ(maxDifference(image, copy), 0) << c.name;
        // Checks each pair once. A pixel in two strips would be blended twice: half transparent
        // red would come out at 75 percent instead of 50.
        for (std::size_t i = 0; i < strips.size(); ++i)
            for (std::size_t k = i + 1; k < strips.size(); ++k)
                EXPECT_FALSE(strips[i].intersects(strips[k])) << c.name;
    }
}

}  // namespace
}  // namespace kv6::test
