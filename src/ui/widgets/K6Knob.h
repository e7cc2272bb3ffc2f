#pragma once
// The rotary knob: a 270-degree ring with a value arc, the value and unit inside the
// ring and an optional caption under it. One drag mode serves every knob of the process.
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/SliderFamily.h"

#include <vector>

namespace kv6::ui::widgets {

class K6Knob : public K6SliderBase {
public:
    struct KnobTextLayout {
        juce::Font valueFont;
        juce::Font unitFont;
        double valueWidth = 0.0;
        double unitWidth = 0.0;
        bool stacked = false;
    };

    // Ring, centre and caption strip of a knob of a given size.
    struct Geometry {
        float strip = 0.0f;
        float face = 0.0f;
        juce::Point<float> centre;
    };

    juce::String label;
    bool bipolar = false;
    float textScale = 1.0f;

    // Joins the live knobs with the style of the current mode. Message thread.
    K6Knob();
    ~K6Knob() override;

    // Stores the mode (1 circular, 2 linear, else both directions) and restyles every
    // live knob whose style differs. Message thread.
    static void setKnobMode(int mode);
    // Message thread.
    static int knobMode();
    // The knobs constructed and not yet destroyed, in construction order. Message thread.
    static const std::vector<K6Knob*>& liveKnobs();
    // The slider style of a drag mode. Any thread, wait-free.
    static SliderStyle styleForMode(int mode);

    juce::String currentValueText() const override;
    juce::String valueText(double value) const override;
    juce::String entryName() const override { return label; }

    // Message thread.
    Geometry geometry() const;
    // Fonts and widths of a value text at a face diameter. Message thread; allocates.
    KnobTextLayout layoutValueText(const juce::String& text, double face) const;
    // The value font (14 px bold) and unit font (10 px bold) at scale s times
    // textScale. Message thread.
    std::pair<juce::Font, juce::Font> makeValueFonts(double s) const;
    // The box around the value text that opens typed entry on double-click.
    // Message thread.
    juce::Rectangle<int> valueTextBox() const;
    // The value arc's start and end angles in radians. Message thread.
    std::pair<float, float> valueArc() const;

    void paint(juce::Graphics&) override;
    double snapValue(double attemptedValue, DragMode dragMode) override;

protected:
    void doubleClick(const juce::MouseEvent& e) override;

private:
    // Pages repaint hundreds of knobs per frame. Drawing directly, the stroked ring, the
    // stroked value arc, the text layout, the fonts and the laid-out glyphs are kept until
    // their inputs change. Into JUCE's software renderer the whole face is drawn from an
    // image rendered by paintFace, until one of the inputs in its key changes.
    struct PaintCache {
        float face = -1.0f;
        juce::Point<float> centre;
        juce::Path track;
        float arcFrom = 0.0f, arcTo = 0.0f;
        juce::Path arc;
        juce::String text, unit, minText, maxText;
        double layoutFace = -1.0;
        float layoutScale = 0.0f;
        KnobTextLayout layout;
        bool captionReady = false;
        bool smallCaption = false;
        juce::Font caption;
        TextRun valueRun, unitRun, captionRun;
        CacheKey key;
        WidgetImageCache image{true};
    };
    // Everything but the all-lanes mark, drawn directly. Message thread.
    void paintFace(juce::Graphics& g);
    const KnobTextLayout& cachedLayout(const juce::String& text, double face, const juce::String& minText,
                                       const juce::String& maxText) const;
    mutable PaintCache cache;
};

}  // namespace kv6::ui::widgets
