// Draws every widget in its states in each palette into PNG sheets under the build
// folder (widget-dumps/), for people to look at. Nothing here compares pixels.
#include "WidgetTest.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/K6RangeRibbon.h"
#include "ui/widgets/K6ViewTabs.h"

namespace kv6::test {
namespace {

using namespace ui::widgets;

// A sheet of labelled cells, each painted by a callback at its own origin.
class Sheet {
public:
    // Every row is 14 px taller than its cell to hold the caption strip. Five columns of 90 by two
    // rows of 90 give an image of 450 by 208. The row count must cover all the cells added later,
    // since a cell past the last row falls outside the image.
    Sheet(int columns, int cellW, int cellH, int rows) : cols(columns), w(cellW), h(cellH),
        image(juce::Image::ARGB, columns * cellW, rows * (cellH + 14), true), g(image)
    {
        // The background colour is read here, once, so the palette must be chosen before the sheet
        // is constructed.
        g.fillAll(ui::Theme::get().colour(ui::bgDeep));
    }
    // Takes the next free cell, left to right and then down, writes the caption above it and runs
    // the paint callback at once with the origin at the widget's top left corner. The callback is
    // not kept, so it may capture widgets that go out of scope right after the call.
    void cell(const juce::String& caption, int cw, int ch, const std::function<void(juce::Graphics&)>& paint)
    {
        // With 5 columns of 90 by 90 cells, index 7 is column 2 of row 1, which gives x 180 and y
        // 104.
        const int x = (index % cols) * w;
        const int y = (index / cols) * (h + 14);
        ++index;
        g.setColour(ui::Theme::get().colour(ui::textMuted));
        g.setFont(makeFont({10.0f, 400, 0.0f}));
        g.drawText(caption, x + 4, y, w - 8, 14, juce::Justification::centredLeft, true);
        // Restores the clip and the origin at the end of the call. Without it, the next cell would
        // start from this cell's origin and be cut off by its clip.
        juce::Graphics::ScopedSaveState save(g);
        // The clip is given in sheet coordinates, so it has to be set before the origin moves. It
        // keeps a widget that paints too far out of its neighbours and out of the caption.
        g.reduceClipRegion(x, y + 14, w, h);
        // Centres the widget in the cell: one of 56 by 70 in a 90 by 90 cell starts 17 px in and
        // 10 px below the caption strip.
        g.setOrigin(x + (w - cw) / 2, y + 14 + (h - ch) / 2);
        paint(g);
    }
    juce::File write(const juce::String& name) { return writePng(image, name); }

private:
    int cols, w, h, index = 0;
    juce::Image image;
    // Declared after the image because it draws into it: members are built in this order and
    // destroyed in reverse, so the image exists for as long as the context does.
    juce::Graphics g;
};

struct Palette {
    const char* name;
    int index;
    bool safe;
};
// The colour-safe palette is the dark theme index with the safe flag on, not a third theme index.
const Palette kPalettes[] = {{"dark", 0, false}, {"light", 1, false}, {"colour-safe", 0, true}};

class PngDumps : public WidgetTest {};

TEST_F(PngDumps, EveryWidgetInEveryPalette)
{
    std::vector<juce::File> files;
    for (const auto& palette : kPalettes) {
        auto& theme = ui::Theme::get();
        // The theme is shared by the whole program, so both settings are written on each pass.
        // Otherwise the third palette would keep the light index left by the second.
        theme.setThemeIndex(palette.index);
        theme.setColourSafe(palette.safe);
        // Declared ahead of the widgets that use it, so that they are destroyed first. JUCE
        // asserts when a look-and-feel goes away while components still refer to it.
        K6LookAndFeel lf;
        const juce::String suffix = juce::String("-") + palette.name;

        {  // knobs
            Sheet sheet(5, 90, 90, 2);
            struct K {
                const char* caption;
                double value;
                bool bipolar, disabled, armed;
                int lane;
                const char* unit;
            };
            for (const K k : {K{"min", 0, false, false, false, -1, "%"}, K{"mid", 50, false, false, false, 0, "%"},
                              K{"max", 100, false, false, false, 4, "%"}, K{"bipolar centre", 50, true, false, false, -1, ""},
                              K{"bipolar low", 20, true, false, false, 1, "dB"}, K{"disabled", 70, false, true, false, 2, "ms"},
                              K{"all lanes", 40, false, false, true, 5, "%"}, K{"long text", 99999999, false, false, false, 3, "Hz"}}) {
                K6Knob knob;
                knob.setLookAndFeel(&lf);
                knob.setSize(56, 70);
                knob.label = "GAIN";
                knob.unit = k.unit;
                knob.bipolar = k.bipolar;
                knob.laneIndex = k.lane;
                // The long text case needs an upper limit of 1e8 for its value of 99999999 to lie
                // in range. The others use 0 to 100, which puts the bipolar centre at 50. The
                // range is set before the value so that the value is applied to the right limits.
                knob.setRange(0, k.value > 100 ? 1e8 : 100);
                knob.setValue(k.value, juce::dontSendNotification);
                knob.setEnabled(!k.disabled);
                knob.allLanesCapable = k.armed;
                // No mouse or key events reach these widgets, so the hover and modifier state is
                // set by hand. It is on for the "all lanes" knob alone.
                knob.hovering = knob.optionDown = k.armed;
                sheet.cell(k.caption, 56, 70, [&](juce::Graphics& g) { knob.paint(g); });
            }
            K6Knob small;
            small.setSize(40, 40);
            small.label = "PAN";
            small.setRange(-100, 100);
            small.setValue(-30);
            small.bipolar = true;
            sheet.cell("40x40 caption", 40, 40, [&](juce::Graphics& g) { small.paint(g); });
            files.push_back(sheet.write("knobs" + suffix));
        }
        {  // sliders, faders, meters, ribbons
            Sheet sheet(4, 230, 60, 4);
            for (auto fill : {K6HSlider::Fill::gradient, K6HSlider::Fill::fromCentre, K6HSlider::Fill::flat}) {
                // In a range of -12 to 12 these values are the left end, the centre and three
                // quarters of the way along, which shows how the three fills differ, above all the
                // one that starts from the centre.
                for (double v : {-12.0, 0.0, 6.0}) {
                    K6HSlider s("s", fill);
                    s.setLookAndFeel(&lf);
                    s.setSize(200, 20);
                    s.setRange(-12, 12);
                    s.setValue(v, juce::dontSendNotification);
                    // Using the fill's number as the lane gives each fill style its own lane.
                    s.laneIndex = static_cast<int>(fill);
                    sheet.cell("fill " + juce::String(static_cast<int>(fill)) + " value " + juce::String(v), 200, 20,
                               [&](juce::Graphics& g) { s.paint(g); });
                }
            }
            K6HSlider dis("d", K6HSlider::Fill::gradient);
            dis.setSize(200, 20);
            dis.setValue(5);
            dis.setEnabled(false);
            sheet.cell("disabled", 200, 20, [&](juce::Graphics& g) { dis.paint(g); });
            K6RangeRibbon range("r", K6RangeRibbon::range), level("l", K6RangeRibbon::level);
            range.setSize(200, 20);
            range.lowValue.setValue(20, juce::dontSendNotification);
            range.highValue.setValue(70, juce::dontSendNotification);
            range.lane = 1;
            level.setSize(200, 20);
            level.lowValue.setValue(65, juce::dontSendNotification);
            sheet.cell("range ribbon", 200, 20, [&](juce::Graphics& g) { range.paint(g); });
            sheet.cell("level ribbon", 200, 20, [&](juce::Graphics& g) { level.paint(g); });
            files.push_back(sheet.write("sliders" + suffix));
        }
        {
            // Four faders, the meter and the disabled fader fill this single row exactly, so
            // another cell would need a larger sheet.
            Sheet sheet(6, 60, 210, 1);
            for (double v : {-60.0, -6.0, 0.0, 6.0}) {
                K6Fader f("f");
                f.setSize(30, 200);
                f.setRange(-60, 6);
                f.setValue(v, juce::dontSendNotification);
                // Only the 6 dB fader gets lane 0; the other three pass -1.
                f.laneIndex = v > 0 ? 0 : -1;
                sheet.cell(juce::String(v) + " dB", 30, 200, [&](juce::Graphics& g) { f.paint(g); });
            }
            K6Meter m;
            m.setSize(6, 200);
            m.level = 0.6f;
            m.laneIndex = 3;
            sheet.cell("meter", 6, 200, [&](juce::Graphics& g) { m.paint(g); });
            K6Fader off("off");
            off.setSize(30, 200);
            off.setEnabled(false);
            sheet.cell("disabled", 30, 200, [&](juce::Graphics& g) { off.paint(g); });
            files.push_back(sheet.write("faders" + suffix));
        }
        {  // buttons, toggles, chips
            Sheet sheet(5, 130, 40, 5);
            // Five states in five columns put each style on a row of its own.
            for (int style : {0, 1, 2})
                for (int state = 0; state < 5; ++state) {
                    K6Button b(style == 2 ? "SAVE" : "OPEN", style);
                    b.setSize(110, 26);
                    // Selected and danger are fields of the button, while hover and down are
                    // passed to paintButton. The five states therefore come from two places, and
                    // the names below must stay in the order of the state numbers.
                    b.selected = state == 3;
                    b.tone = state == 4 ? 1 : 0;
                    const char* names[] = {"idle", "hover", "down", "selected", "danger"};
                    sheet.cell(juce::String(style) + " " + names[state], 110, 26,
                               [&](juce::Graphics& g) { b.paintButton(g, state == 1, state == 2); });
                }
            // The states are off, off with hover, on, and on with the link hint while the pointer
            // and the alt key are active. Captions tell only on from off, so two cells share each
            // one.
            for (int state = 0; state < 4; ++state) {
                K6Toggle t;
                t.setSize(40, 22);
                t.setToggleState(state >= 2, juce::dontSendNotification);
                t.linkHint = state == 3;
                t.mouseOver = t.altDown = state == 3;
                sheet.cell(state >= 2 ? "toggle on" : "toggle off", 40, 22,
                           [&](juce::Graphics& g) { t.paintButton(g, state == 1, false); });
            }
            K6DropChip chip("chip");
            chip.setLookAndFeel(&lf);
            chip.addItem("ARTICULATION", 1);
            chip.setSelectedId(1, juce::dontSendNotification);
            chip.setSize(120, 24);
            // Draws child components as well as the chip itself. A JUCE combo box shows its
            // selected text in a child label, which paint alone would leave out.
            sheet.cell("drop chip", 120, 24, [&](juce::Graphics& g) { chip.paintEntireComponent(g, false); });
            chip.setLookAndFeel(nullptr);
            files.push_back(sheet.write("buttons" + suffix));
        }
        {  // icons and icon buttons
            // The 54 cells hold 13 icons and the labelled button, which leaves room for 40 glyphs.
            Sheet sheet(9, 60, 46, 6);
            for (int kind = 0; kind <= 12; ++kind)
                sheet.cell("icon " + juce::String(kind), 40, 40, [&](juce::Graphics& g) {
                    g.setColour(ui::Theme::get().colour(ui::text));
                    g.fillPath(makeIconPath(kind, {0, 0, 40, 40}, 30));
                });
            // The loop ends at letter and includes it, so a glyph numbered above it would not
            // appear on the sheet.
            for (int glyph = 0; glyph <= K6IconButton::letter; ++glyph) {
                // The variations run on different cycles so that they mix across the glyphs. Glyph
                // 5, for example, passes 2 as its second argument and is both active (5 % 5 is 0)
                // and hovered (5 % 4 is 1).
                K6IconButton b("b", glyph % 3, glyph);
                b.character = 'M';
                b.active = glyph % 5 == 0;
                b.danger = glyph == 17;
                b.setSize(32, 32);
                sheet.cell("glyph " + juce::String(glyph), 32, 32, [&](juce::Graphics& g) { b.paintButton(g, glyph % 4 == 1, false); });
            }
            K6IconButton labelled("l", 0, K6IconButton::download);
            labelled.label = "GET";
            labelled.setSize(56, 28);
            sheet.cell("labelled", 56, 28, [&](juce::Graphics& g) { labelled.paintButton(g, false, false); });
            files.push_back(sheet.write("icons" + suffix));
        }
        {  // tabs, pills, close, hover name and the look-and-feel's controls
            Sheet sheet(2, 320, 50, 6);
            K6ViewTabs tabs({"TRIGGER", "MIX", "MIDI", "LIBRARY"});
            tabs.setSize(300, 28);
            tabs.dotMask = 0b1000;
            sheet.cell("view tabs", 300, 28, [&](juce::Graphics& g) { tabs.paint(g); });
            K6StatePill pill("OFFLINE", "p");
            pill.setSize(90, 22);
            sheet.cell("state pill", 90, 22, [&](juce::Graphics& g) { pill.paint(g); });
            K6BackPill back("Back to all libraries", "");
            back.setSize(200, 28);
            sheet.cell("back pill (hover)", 200, 28, [&](juce::Graphics& g) { back.paintButton(g, true, false); });
            K6CloseButton close("Close store");
            close.setSize(28, 28);
            sheet.cell("close button", 28, 28, [&](juce::Graphics& g) { close.paintButton(g, false, false); });
            K6HoverName hover;
            hover.setSize(160, 24);
            hover.text = "Snare Top Room 01 (long name)";
            hover.colour = ui::Theme::get().colour(ui::text).getARGB();
            sheet.cell("hover name", 160, 24, [&](juce::Graphics& g) { hover.paint(g); });
            // The tooltip, and further down the combo box, radio toggle, scroll bar and popup
            // background, are drawn by calling the look-and-feel directly, so no window or popup
            // has to be opened.
            sheet.cell("tooltip", 160, 21, [&](juce::Graphics& g) { lf.drawTooltip(g, "Snare level", 160, 21); });
            juce::ComboBox combo;
            combo.setLookAndFeel(&lf);
            sheet.cell("combo box", 140, 24, [&](juce::Graphics& g) { lf.drawComboBox(g, 140, 24, false, 0, 0, 0, 0, combo); });
            combo.setLookAndFeel(nullptr);
            juce::ToggleButton radio("Radio option");
            // A non-zero group id is what makes a JUCE toggle button part of a radio group.
            radio.setRadioGroupId(1, juce::dontSendNotification);
            radio.setSize(140, 22);
            radio.setToggleState(true, juce::dontSendNotification);
            sheet.cell("radio toggle", 140, 22, [&](juce::Graphics& g) { lf.drawToggleButton(g, radio, false, false); });
            juce::ScrollBar bar(true);
            // The thumb starts at 5 and is 30 long in a 40 px vertical bar, leaving 5 px of track
            // at each end.
            sheet.cell("scroll thumb", 20, 40, [&](juce::Graphics& g) { lf.drawScrollbar(g, bar, 0, 0, 20, 40, true, 5, 30, false, false); });
            sheet.cell("popup background", 200, 40, [&](juce::Graphics& g) { lf.drawPopupMenuBackgroundWithOptions(g, 200, 40, {}); });
            files.push_back(sheet.write("chrome" + suffix));
        }
    }
    for (const auto& f : files) {
        EXPECT_TRUE(f.existsAsFile()) << f.getFullPathName();
        // A size above 100 bytes shows that something was written, not that the drawing is right.
        EXPECT_GT(f.getSize(), 100) << f.getFullPathName();
    }
    // Six sheets in three palettes make 18 files. Adding a sheet or a palette changes this number.
    EXPECT_EQ(files.size(), 18u);
}

}  // namespace
}  // namespace kv6::test
