// Bad sizes, captions and ranges: every widget paints without a crash and without NaN
// or infinite geometry.
#include "WidgetTest.h"

#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/K6RangeRibbon.h"
#include "ui/widgets/K6ViewTabs.h"

#include <cmath>

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Only NaN and infinity fail here. An empty box or one with a negative size passes, because odd
// sizes are exactly what the tests feed in.
bool finite(juce::Rectangle<float> r)
{
    return std::isfinite(r.getX()) && std::isfinite(r.getY()) && std::isfinite(r.getWidth())
           && std::isfinite(r.getHeight());
}

// Checks the box of every recorded op, the points of filled paths and the recorded origins. The
// path check is an ASSERT, so the first bad segment returns from this helper, while the calling
// test carries on with its next case.
void expectFiniteGeometry(const RecordingContext& rec, const std::string& what)
{
    for (const auto& op : rec.ops) {
        EXPECT_TRUE(finite(op.rect)) << what << "\n" << rec.dump();
        if (op.kind == DrawOp::Kind::fillPath) {
            // All six numbers are checked whatever the element type. A line sets only x1 and y1,
            // and the rest then hold earlier values or their initial zero.
            juce::Path::Iterator it(op.path);
            while (it.next())
                ASSERT_TRUE(std::isfinite(it.x1) && std::isfinite(it.y1) && std::isfinite(it.x2) && std::isfinite(it.y2)
                            && std::isfinite(it.x3) && std::isfinite(it.y3))
                    << what;
        }
        for (auto p : op.origins)
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << what;
    }
}

// Holds a factory instead of a finished widget, so that each mix of caption and size starts from a
// fresh component and carries no state over from the last.
struct Sample {
    std::string name;
    std::function<std::unique_ptr<juce::Component>(const juce::String& caption)> make;
};

// Besides the caption, several entries push a field of their own out of the ordinary: a meter
// level of 2.5, a glyph of -3, a dotMask of -1 with every bit set. The tabs get the same caption
// three times. The chip swaps an empty caption for "x", since JUCE's ComboBox asserts on an item
// without text.
std::vector<Sample> samples()
{
    return {
        {"knob", [](const juce::String& c) { auto k = std::make_unique<K6Knob>(); k->label = c; k->unit = c; return k; }},
        {"bipolar knob", [](const juce::String& c) { auto k = std::make_unique<K6Knob>(); k->label = c; k->bipolar = true; k->textScale = 0.5f; return k; }},
        {"hslider", [](const juce::String& c) { return std::make_unique<K6HSlider>(c, K6HSlider::Fill::fromCentre); }},
        {"fader", [](const juce::String& c) { return std::make_unique<K6Fader>(c); }},
        {"meter", [](const juce::String&) { auto m = std::make_unique<K6Meter>(); m->level = 2.5f; return m; }},
        {"button", [](const juce::String& c) { auto b = std::make_unique<K6Button>(c, 0); b->elideText = true; return b; }},
        {"glyph button", [](const juce::String& c) { auto b = std::make_unique<K6Button>(c, 2); b->isGlyph = true; b->glyph = -3; return b; }},
        {"toggle", [](const juce::String&) { auto t = std::make_unique<K6Toggle>(); t->setToggleState(true, juce::dontSendNotification); return t; }},
        {"chip", [](const juce::String& c) { auto d = std::make_unique<K6DropChip>(c); d->addItem(c.isEmpty() ? "x" : c, 1); return d; }},
        {"icon button", [](const juce::String& c) { auto b = std::make_unique<K6IconButton>("i", 0, 99); b->label = c; return b; }},
        {"tabs", [](const juce::String& c) { auto t = std::make_unique<K6ViewTabs>(juce::StringArray{c, c, c}); t->dotMask = -1; return t; }},
        {"state pill", [](const juce::String& c) { auto p = std::make_unique<K6StatePill>(c, "p"); p->maxLines = 3; return p; }},
        {"back pill", [](const juce::String& c) { return std::make_unique<K6BackPill>(c, ""); }},
        {"close", [](const juce::String&) { return std::make_unique<K6CloseButton>("c"); }},
        {"level ribbon", [](const juce::String& c) { return std::make_unique<K6RangeRibbon>(c, K6RangeRibbon::level); }},
        {"range ribbon", [](const juce::String& c) { return std::make_unique<K6RangeRibbon>(c, K6RangeRibbon::range); }},
        {"hover name", [](const juce::String& c) { auto h = std::make_unique<K6HoverName>(); h->text = c; return h; }},
    };
}

class BadInputTest : public WidgetTest {};

// Runs 17 samples with 3 captions at 6 sizes, 306 components in all, and paints each one twice.
TEST_F(BadInputTest, OddSizesCaptionsAndRanges)
{
    K6LookAndFeel lf;
    // Nothing at all, 540 characters (18 times 30), and characters outside ASCII.
    const juce::String captions[] = {"", juce::String::repeatedString("VERY LONG CAPTION ", 30),
                                     juce::String::fromUTF8("\xE2\x88\x9E \xE2\x80\x94 \xC3\xA9")};
    // JUCE clamps a negative width or height to 0 in setBounds, so the -5 case also checks that
    // path. The two thin boxes leave almost no room on one axis only.
    const juce::Rectangle<int> sizes[] = {{0, 0, 0, 0}, {0, 0, -5, -5}, {0, 0, 1, 1}, {0, 0, 3, 200}, {0, 0, 500, 2},
                                          {0, 0, 40, 40}};
    for (const auto& sample : samples())
        for (const auto& caption : captions)
            for (const auto& size : sizes) {
                auto c = sample.make(caption);
                c->setLookAndFeel(&lf);
                c->setBounds(size);
                // Only the slider-based samples take a range; the cast gives null for the others
                // and they skip this step. With start equal to end, a plain (3 - 3) / (3 - 3)
                // would be NaN, which is what the geometry check looks for.
                if (auto* s = dynamic_cast<juce::Slider*>(c.get())) {
                    s->setNormalisableRange({3.0, 3.0});  // an empty range
                    s->setValue(3.0, juce::dontSendNotification);
                }
                // Ten characters of the caption are enough to tell the three apart without filling
                // the log.
                const std::string what = sample.name + " " + size.toString().toStdString() + " '"
                                         + caption.substring(0, 10).toStdString() + "'";
                RecordingContext rec;
                {
                    juce::Graphics g(rec);
                    // Paints the children too, and ignores the component's own alpha.
                    c->paintEntireComponent(g, true);
                }
                expectFiniteGeometry(rec, what);
                // The image renderer takes the same paint without trouble.
                juce::Image image(juce::Image::ARGB, std::max(1, size.getWidth()), std::max(1, size.getHeight()), true);
                juce::Graphics ig(image);
                c->paintEntireComponent(ig, true);
                c->setLookAndFeel(nullptr);
            }
}

TEST_F(BadInputTest, OutOfRangeAndNonFiniteValuesStayFinite)
{
    // The first two are finite doubles but far beyond what a float can hold; the last two are not
    // finite to begin with. The checks concern the drawn geometry only, not which value the widget
    // settles on.
    for (double v : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        // The widgets are made anew for each value, so a bad value can't linger and hide or cause
        // a failure in the next pass.
        K6Knob knob;
        knob.setSize(56, 70);
        knob.label = "X";
        knob.setRange(0.0, 1.0);
        knob.setValue(v, juce::dontSendNotification);
        expectFiniteGeometry(record(knob), "knob " + std::to_string(v));
        K6Fader fader("f");
        fader.setSize(30, 200);
        fader.setRange(-60.0, 6.0);
        fader.setValue(v, juce::dontSendNotification);
        expectFiniteGeometry(record(fader), "fader " + std::to_string(v));
        // No range is set here, so this one meets the bad values with the range it was built with.
        K6HSlider slider("s", K6HSlider::Fill::gradient);
        slider.setSize(200, 20);
        slider.setValue(v, juce::dontSendNotification);
        expectFiniteGeometry(record(slider), "slider " + std::to_string(v));
    }
}

}  // namespace
}  // namespace kv6::test
