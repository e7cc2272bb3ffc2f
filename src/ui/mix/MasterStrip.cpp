/*
 * Draws and lays out the master strip of the mixer: a card with a scrolling envelope of the
 * output, a plugin section with a crossfade row, and a level fader with meter and readout. Audio
 * values arrive through the shared feed, which updateMeters polls to decide what to repaint;
 * plugin state arrives as a copy of the captions that syncHostedPlugin takes. resized computes the
 * rectangles that painting and mouse handling both read, so it has to run before either means
 * anything. Painting goes in three layers: a keyed card, the envelope drawn anew, and a keyed
 * lower part.
 */
#include "ui/mix/MasterStrip.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::ui::mix {

namespace {

constexpr widgets::FontSpec kMasterCaption{10.5f, 800, 1.5f};

// The caption occupies the rows from 7 to 23 px below the top of the frame. Content is therefore
// placed from 29 px down, as plotArea and layoutHosting do.
void paintSectionFrame(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& caption, bool dimmed)
{
    // The corner radius is capped at half the height, so a very low frame becomes a pill instead
    // of getting corners larger than itself.
    widgets::paintRoundedBox(g, bgPanel, borderSoft, area.toFloat(), std::min(static_cast<float>(area.getHeight()) / 2.0f, 10.0f));
    g.setColour(Theme::get().colour(dimmed ? textMuted : accent));
    g.setFont(widgets::makeFont({11.0f, 800, 2.0f}));
    g.drawText(caption, area.getX() + 8, area.getY() + 7, area.getWidth() - 16, 16, juce::Justification::centredLeft, true);
}

constexpr int kCardCorner = 16;

int measureCaption(const char* text)
{
    // These font values repeat kMasterCaption, the font paintLower draws the captions with. Change
    // both together, or the reserved widths no longer fit the text. Rounding up keeps the last
    // fraction of a pixel.
    return static_cast<int>(std::ceil(widgets::makeFont({10.5f, 800, 1.5f}).getStringWidthFloat(text)));
}

// The crossfade row's two captions, measured once: the layout and every paint ask.
int captionWidth(const char* text)
{
    // Function statics are initialised on the first call, so the widths stay as measured then,
    // even if the font setup changes later. Text other than these two is measured again on each
    // call.
    static const int kolvaren = measureCaption("KOLVAREN"), plugin = measureCaption("PLUGIN");
    if (std::strcmp(text, "KOLVAREN") == 0)
        return kolvaren;
    if (std::strcmp(text, "PLUGIN") == 0)
        return plugin;
    return measureCaption(text);
}

}  // namespace

// Rounds to one decimal and drops the sign of a negative zero: -0.04 rounds to -0.0, which would
// print as "-0.0" and is returned as "0.0".
juce::String formatTenths(double v)
{
    const double r = std::round(v * 10.0) / 10.0;  // halves away from zero
    juce::String t = juce::String::formatted("%.1f", r);
    return t == "-0.0" ? juce::String("0.0") : t;
}

// Number of ring values that cover 3.6 seconds at the given rate, for example 360 at 100 values
// per second.
int masterEnvelopeWindow(double rate) noexcept
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0 along with zero and negative rates.
    if (!(rate > 0.0))
        return 0;
    // The cap is applied while the value is still a double, so a huge or infinite rate cannot
    // overflow the conversion to int.
    return static_cast<int>(std::lround(std::min(3600.0 * rate / 1000.0, 1.0e9)));
}

// Reduces the newest n ring values to one peak per column, oldest at the left, then smooths the
// peaks lightly. The result has between 8 and 2048 columns whatever the width, so callers must
// scale by its size and not assume one column per pixel. With n at 0 or below all columns are 0.
std::vector<float> masterEnvelope(const ValueRing& ring, int n, int width)
{
    const int C = std::max(8, std::min(width, 2048));
    std::vector<float> cols(static_cast<std::size_t>(C), 0.0f);
    if (n <= 0)
        return cols;
    n = std::min(n, kValueRingLength);
    const std::uint64_t held = std::min<std::uint64_t>(ring.count, kValueRingLength);
    // Maps window position j to a ring value, where n - 1 is the newest. Positions older than what
    // the ring holds read as 0, so a fresh ring fills in from the right.
    const auto value = [&](int j) {
        const std::uint64_t age = static_cast<std::uint64_t>(n - 1 - j);
        if (age >= held)
            return 0.0f;
        // With count 100 and n 160, position 60 has age 99 and reads slot 0, while position 59 was
        // already answered with 0 above. The unsigned subtraction may wrap in between, but adding
        // j brings it back because age is below count.
        const std::uint64_t at = (ring.count - static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(j)) % kValueRingLength;
        const float v = ring.data[static_cast<std::size_t>(at)];
        // Negative values and NaN both fail the comparison and become 0.
        return v > 0.0f ? v : 0.0f;
    };
    for (int i = 0; i < C; ++i) {
        // The product is taken in 64 bits so it cannot overflow an int. For n 1000 and 300 columns
        // the first spans are 0 to 3, 3 to 6 and 6 to 10, end excluded, so no value is skipped.
        const int from = static_cast<int>(static_cast<std::int64_t>(i) * n / C);
        // Each column covers at least one value. With n 100 and 300 columns, neighbouring columns
        // repeat a value instead of coming out empty.
        const int to = std::min(n, std::max(from + 1, static_cast<int>(static_cast<std::int64_t>(i + 1) * n / C)));
        float m = 0.0f;
        for (int j = from; j < to; ++j)
            m = std::max(m, value(j));
        cols[static_cast<std::size_t>(i)] = m;
    }
    // The smoothing reads from an untouched copy; working in place would carry each smoothed
    // column into the next one.
    const std::vector<float> raw = cols;
    // Weights of 1/4, 1/2, 1/4 turn a lone peak of 1 into 0.25, 0.5, 0.25. The first and last
    // column have only one neighbour and keep their raw peak.
    for (int i = 1; i + 1 < C; ++i)
        cols[static_cast<std::size_t>(i)] = 0.25f * raw[static_cast<std::size_t>(i - 1)] +
                                            0.5f * raw[static_cast<std::size_t>(i)] + 0.25f * raw[static_cast<std::size_t>(i + 1)];
    return cols;
}

// --- the square button -------------------------------------------------------------------------

SqButton::SqButton(const juce::String& name, int k) : juce::Button(name), kind(k)
{
    setTitle(name);
    setTooltip(name);
}

// Kind 2 draws a power symbol and lights up in the warning colour, kind 1 draws three small
// faders, and other kinds draw a filled square. The hover state shows only in the edge, and only
// while the button is off.
void SqButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto& theme = Theme::get();
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // Dims the whole button as one layer, so overlapping shapes do not show through each other.
    // The layer must be closed under the same condition at the end of the method.
    if (widgets::isDisabledInTree(*this))
        g.beginTransparencyLayer(0.35f);
    const juce::Colour accentColour = theme.colour(kind == 2 ? warn : accent);
    const bool on = getToggleState();
    juce::Colour fill, edge;
    if (on && kind == 2) {
        fill = accentColour.withAlpha(static_cast<juce::uint8>(0x29));
        edge = accentColour;
    } else if (on) {
        fill = theme.colour(accentSoft);
        edge = theme.colour(accent);
    } else {
        fill = theme.colour(bgRaised);
        edge = theme.colour(highlighted ? borderBright : border);
    }
    const float r = std::min(H / 2.0f, 10.0f);
    g.setColour(fill);
    widgets::tight::fillRoundedRectangle(g, 0.0f, 0.0f, W, H, r);
    g.setColour(edge);
    // The half-pixel inset centres the 1 px line on the pixel grid and keeps it fully inside the
    // button.
    widgets::tight::drawRoundedRectangle(g, 0.5f, 0.5f, std::max(W - 1.0f, 0.0f), std::max(H - 1.0f, 0.0f), r, 1.0f);
    g.setColour(on ? accentColour : theme.colour(textMuted));
    const float cx = W / 2.0f, cy = H / 2.0f;
    if (kind == 2) {
        const float s = 0.27f * std::min(W, H);
        juce::Path arc;
        // JUCE measures these angles clockwise from the top, so the arc runs from 39.6 to 320.4
        // degrees and leaves a gap of about 79 degrees at the top, where the vertical bar goes.
        arc.addCentredArc(cx, cy + 0.08f * s, s, s, 0.0f, 0.6911504f, 5.5920353f, true);
        widgets::tight::strokePath(g, arc, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.drawLine(cx, cy - 1.05f * s, cx, cy + 0.15f * s, 1.6f);
    } else if (kind == 1) {
        const float x0 = cx - 6.0f, y0 = cy - 6.0f;
        for (float x : {2.5f, 6.0f, 9.5f})
            g.drawLine(x0 + x, y0 + 1.2f, x0 + x, y0 + 10.8f, 1.3f);
        // The three caps are centred on the lines at 2.5, 6 and 9.5, each at a different height,
        // inside a 12 px square around the button's centre.
        g.drawLine(x0 + 1.2f, y0 + 7.6f, x0 + 3.8f, y0 + 7.6f, 2.0f);
        g.drawLine(x0 + 4.7f, y0 + 3.6f, x0 + 7.3f, y0 + 3.6f, 2.0f);
        g.drawLine(x0 + 8.2f, y0 + 8.4f, x0 + 10.8f, y0 + 8.4f, 2.0f);
    } else {
        widgets::tight::fillRoundedRectangle(g, cx - 4.0f, cy - 4.0f, 8.0f, 8.0f, 2.0f);
    }
    if (widgets::isDisabledInTree(*this))
        g.endTransparencyLayer();
}

// --- the strip ---------------------------------------------------------------------------------

MasterStrip::MasterStrip(MixViewModel& m, MixVizFeed& f, juce::AudioProcessorValueTreeState* state)
    : model(m), feed(f), apvts(state)
{
    setName("Master strip");
    setTitle("Master strip");
    addAndMakeVisible(hostingButton);
    outputMixButton.onClick = [this] {
        if (onOutputMix)
            onOutputMix();
    };
    addAndMakeVisible(outputMixButton);
    addAndMakeVisible(xfadeSlider);
    // A double click, or a single click with Alt held, returns the fader to 0 dB.
    levelFader.setDoubleClickReturnValue(true, 0.0, juce::ModifierKeys::altModifier);
    // The readout is painted by the strip and not by the fader, so the strip has to repaint when
    // the value moves.
    levelFader.onValueChange = [this] { repaint(); };
    addAndMakeVisible(levelFader);
    meter.setName("Master output level");
    meter.setTitle("Master output level");
    // Its clip light holds until clicked, so an over between two looks is still seen.
    meter.setInterceptsMouseClicks(true, false);
    meter.onClick = [this] {
        // The feed holds the clip flag; clearing only the meter would let the next update light it
        // again.
        feed.masterClipped = false;
        updateMeters();
    };
    addAndMakeVisible(meter);
    // Without a parameter state, or when it lacks the id, the slider stays visible but unattached.
    // The same goes for the level fader.
    if (apvts != nullptr && apvts->getParameter("master.xfade") != nullptr)
        xfadeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(*apvts, "master.xfade", xfadeSlider);
    if (apvts != nullptr && apvts->getParameter("master.level") != nullptr)
        levelAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(*apvts, "master.level", levelFader);
    // This runs in the constructor and reads the captions from the model's backend, so the backend
    // must already be set when a strip is created.
    syncHostedPlugin();
}

MasterStrip::~MasterStrip()
{
    // The bindings refer to the controls, so they are released here while the controls still
    // exist, whatever the order of the members.
    hostingBinding.reset();
    levelAttachment.reset();
    xfadeAttachment.reset();
}

// Adds undo to the level, the crossfade and the plugin switch, and makes the level readout
// clickable for typing a value. It may run before or after the plugin binding is made: an existing
// binding gets the pointer here, a later one receives the stored paramUndo.
void MasterStrip::installUndoCapture(shell::ParamUndo* pu)
{
    shell::captureSliderGestures(levelFader, pu, "master.level", "Master level", nullptr, true);
    levelFader.unit = "dB";
    levelFader.valueFormatter = [](double v) { return juce::String(v, 2); };
    levelHotspot.bind(&levelFader, "Master level", [this] {
        levelFader.valueEntry.open(levelFader, levelFader.currentValueText(), "Master level", "dB", {});
    });
    addAndMakeVisible(levelHotspot);
    shell::captureSliderGestures(xfadeSlider, pu, "master.xfade", "Master crossfade", nullptr, true);
    paramUndo = pu;
    if (hostingBinding != nullptr)
        hostingBinding->undo = pu;
    resized();
}

// Takes a fresh copy of the captions, which painting and hit testing use until the next call, so
// call it after the hosted plugin changes. The plugin switch is bound once, when hosting is
// available and its parameter exists. If hosting goes away later the binding stays and only the
// button is disabled.
void MasterStrip::syncHostedPlugin()
{
    captions = model.backend->captions();
    if (hostingBinding == nullptr && captions.hostingAvailable && apvts != nullptr &&
        apvts->getParameter("master.plugin.on") != nullptr) {
        hostingButton.setClickingTogglesState(true);
        hostingBinding = std::make_unique<shell::ParameterButtonUndo>(*apvts, "master.plugin.on", hostingButton, paramUndo,
                                                                      "Plugin on/off", nullptr);
    }
    hostingButton.setEnabled(hostingBinding != nullptr && captions.hostingAvailable);
    hostingButton.setTooltip("Plugin hosting on/off");
    outputMixButton.setEnabled(captions.pluginLoaded);
    repaint();
}

// Copies the feed into the meter and repaints only what changed. The envelope plot is handled
// separately, since it keeps moving for a whole window after the last change of value.
void MasterStrip::updateMeters()
{
    const float v = std::clamp(feed.masterLevel, 0.0f, 1.0f);
    if (v != meter.level || feed.masterClipped != meter.clipped) {
        meter.level = v;
        if (feed.masterClipped != meter.clipped) {
            meter.clipped = feed.masterClipped;
            meter.setTooltip(meter.clipped ? juce::String::fromUTF8("The master went past 0 dBFS \xe2\x80\x94 click to clear")
                                           : juce::String());
        }
        meter.repaint();
    }
    const int n = masterEnvelopeWindow(feed.rate);
    const ValueRing& ring = feed.master;
    // While the last change still lies within the window the plot is scrolling, so each call
    // repaints it. With a window of 360 and a change at index 1000, this goes on until count
    // reaches 1360.
    if (ring.changed && ring.count < ring.changeIndex + static_cast<std::uint64_t>(std::min(n, 8192))) {
        // Marks the picture as outdated, so the first call after the scrolling ends repaints once
        // more and leaves the settled curve on screen.
        scopeReady = false;
        repaint(plotArea());
        return;
    }
    const float last = ring.newest();
    // Only the window length and the newest value vary in this key; on a settled ring they are
    // enough to tell whether the plot would look different.
    const auto key = std::make_tuple(n, 0, 1, last);
    if (scopeReady && scopeKey && *scopeKey == key)
        return;
    scopeKey = key;
    scopeReady = true;
    repaint(plotArea());
}

void MasterStrip::setWideLayout(bool wide)
{
    if (wide == wideLayout)
        return;
    wideLayout = wide;
    resized();
    repaint();
}

// The inside of the output frame: 8 px free at each side, 29 px above for the caption and 6 px
// below. A frame 100 px high gives a plot 65 px high, and one of 35 px or less gives an empty plot
// that paint skips.
juce::Rectangle<int> MasterStrip::plotArea() const
{
    return {outputArea.getX() + 8, outputArea.getY() + 29, std::max(outputArea.getWidth() - 16, 0),
            std::max(outputArea.getHeight(), 35) - 35};
}

// Hit area at the right end of the plugin box. A box 26 px high gives an area 21 px wide that
// stops 5 px before the edge. It must match the rectangle of the mark in paintLower. Without a
// plugin it is empty, so no position hits it.
juce::Rectangle<int> MasterStrip::ejectArea() const
{
    if (captions.noPlugin)
        return {};
    const int e = std::min(pluginBox.getHeight(), 30);
    return {pluginBox.getRight() - e, pluginBox.getY(), std::max(e - 5, 0), pluginBox.getHeight()};
}

// Places the contents of the hosting frame relative to hostingArea, so that has to be set first.
// Two 26 px buttons and the plugin box share the upper row, and the crossfade row follows 6 px
// below; with another 6 px of margin this makes the frame's 87 px.
void MasterStrip::layoutHosting()
{
    const auto [x, y, w, h] = std::make_tuple(hostingArea.getX(), hostingArea.getY(), hostingArea.getWidth(), hostingArea.getHeight());
    juce::ignoreUnused(h);
    hostingButton.setBounds(x + 8, y + 29, 26, 26);
    outputMixButton.setBounds(x + 39, y + 29, 26, 26);
    pluginBox = {x + 70, y + 29, w - 78, 26};
    xfadeRow = {x + 8, y + 61, w - 16, 20};
    // Each caption gets its text width plus a 9 px gap, limited to what the row has left, and the
    // slider takes the middle. A row of 160 with captions of 60 and 45 leaves 160 - 69 - 54 = 37
    // px.
    const int a = std::min(captionWidth("KOLVAREN") + 9, xfadeRow.getWidth());
    const int b = std::min(captionWidth("PLUGIN") + 9, xfadeRow.getWidth() - a);
    xfadeSlider.setBounds(xfadeRow.getX() + a, xfadeRow.getY(), std::max(xfadeRow.getWidth() - a - b, 15), 20);
}

void MasterStrip::resized()
{
    const int W = getWidth(), H = getHeight();
    const int inner = W - 16;
    if (wideLayout) {
        const int col = std::min(inner, 76);
        // Subtracts a gap of up to 7 px beside the fader column. At W 400 the inner width is 384,
        // the column 76 and the frames 301 wide.
        const int cw = inner - col - std::min(inner - col, 7);
        const int hs = std::min(H - 47, 87);
        // The output frame takes the height the hosting frame leaves. At H 300, rest is 166: the
        // output frame ends at 195 and the hosting frame starts at 202.
        const int rest = H - 47 - hs;
        hostingArea = {8, rest + 36, cw, hs};
        outputArea = {8, 36, cw, rest - std::min(rest, 7)};
        layoutHosting();
        readoutX = W - col - 8;
        readoutWidth = col;
        // The fader needs 132 px above and 72 px below it; this floor makes its height 0 on a low
        // strip instead of negative.
        const int Hc = std::max(H, 204);
        // Fader, gap and meter take 34 + 5 + 6 = 45 px, centred in the column.
        levelFader.setBounds(readoutX + (col - 45) / 2, 132, 34, Hc - 204);
        meter.setBounds(levelFader.getX() + 39, 132, 6, Hc - 204);
        readoutY = Hc - 72;
        levelHotspot.setBounds(readoutX, readoutY, readoutWidth, 16);
    } else {
        // The frames are stacked upwards from the fader block. At H 500, base is 370, the hosting
        // frame ends at 311 and the fader starts at 318. The floor of 280 keeps the output frame
        // at least 91 px high.
        const int base = std::max(H - 36 - 94, 280);
        hostingArea = {8, base - 146, W - 16, 87};
        outputArea = {8, 36, W - 16, base - 189};
        layoutHosting();
        readoutX = 8;
        readoutWidth = W - 16;
        const int c = (W - 61) / 2;
        levelFader.setBounds(c + 8, H - 182, 34, 110);
        meter.setBounds(c + 47, H - 182, 6, 110);
        readoutY = H - 72;
        levelHotspot.setBounds(8, H - 72, W - 16, 16);
    }
    boxY = H - 36;
}

// The part of the card that its fill covers completely, leaving out the border and rounded
// corners. It is empty when the card colour or the component is translucent, because then what
// lies behind still shows.
juce::Rectangle<int> MasterStrip::opaqueInterior() const
{
    if (!Theme::get().colour(bgRaised).isOpaque() || getAlpha() < 1.0f)
        return {};
    return getLocalBounds().reduced(kCardCorner + 1);
}

void MasterStrip::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const int W = getWidth(), H = getHeight();
    const juce::Rectangle<int> P = plotArea();
    const float corner = std::min(static_cast<float>(P.getHeight()) / 2.0f, 10.0f);
    const bool plot = P.getWidth() > 0 && P.getHeight() > 0;
    // Adds the theme's part to a key. A colour newly used in either keyed drawing has to join this
    // list, or a change of that colour would not show in the key.
    const auto colours = [&theme](widgets::CacheKey& key) {
        for (const auto role : {bgRaised, border, textBright, bgPanel, borderSoft, accent, textMuted, plotBg, bgInset, bad,
                                good, text})
            key.add(theme.colour(role));
        key.add(widgets::themeGeneration());
    };

    cardKey.clear();
    // The key has to describe all that the callback below draws: the size, both rectangles, the
    // two texts and the colours.
    cardKey.add(W).add(H).add(P.getX()).add(P.getY()).add(P.getWidth()).add(P.getHeight());
    cardKey.add(outputArea.getX()).add(outputArea.getY()).add(outputArea.getWidth()).add(outputArea.getHeight());
    cardKey.add(juce::String::fromUTF8(captions.title.c_str())).add(juce::String::fromUTF8(captions.subtitle.c_str()));
    colours(cardKey);
    cardPixels.paint(g, cardKey, {getLocalBounds().toFloat()}, [&](juce::Graphics& cg) {
        widgets::paintRoundedBox(cg, bgRaised, border, getLocalBounds().toFloat(), static_cast<float>(kCardCorner));
        cg.setColour(theme.colour(textBright));
        cg.setFont(widgets::makeFont(widgets::styles::heading16));
        cg.drawText(juce::String::fromUTF8(captions.title.c_str()), 10, 9, W - 16, 20, juce::Justification::centredLeft, true);
        paintSectionFrame(cg, outputArea, juce::String::fromUTF8(captions.subtitle.c_str()), false);
        if (plot) {
            cg.setColour(theme.colour(plotBg));
            widgets::tight::fillRoundedRectangle(cg, P.toFloat(), corner);
        }
    }, opaqueInterior().toFloat());

    if (plot) {
        {
            // The clip keeps the curve off the plot's border, and the saved state ends before the
            // border is drawn over it.
            juce::Graphics::ScopedSaveState clip(g);
            g.reduceClipRegion(P.reduced(1));
            const std::vector<float> cols = masterEnvelope(feed.master, masterEnvelopeWindow(feed.rate), P.getWidth());
            const float mid = static_cast<float>(P.getHeight()) / 2.0f;
            // Spreads the columns over the full width even when their number differs from the
            // pixels: a plot 5 px wide has 8 columns at steps of 5/7.
            const float step = static_cast<float>(P.getWidth()) / static_cast<float>(std::max<std::size_t>(cols.size() - 1, 1));
            juce::Path env;
            env.startNewSubPath(0.0f, mid);
            // The upper edge runs left to right and the loop after it returns along the mirrored
            // lower edge, giving one closed shape. In a plot 60 px high a level of 0.5 spans 15 to
            // 45; levels above 1 are held at the edge.
            for (std::size_t i = 0; i < cols.size(); ++i)
                env.lineTo(static_cast<float>(i) * step, mid - std::min(cols[i], 1.0f) * mid);
            for (std::size_t i = cols.size(); i-- > 0;)
                env.lineTo(static_cast<float>(i) * step, mid + std::min(cols[i], 1.0f) * mid);
            env.closeSubPath();
            env.applyTransform(juce::AffineTransform::translation(static_cast<float>(P.getX()), static_cast<float>(P.getY())));
            g.setColour(theme.colour(accent).withAlpha(static_cast<juce::uint8>(0x6B)));
            widgets::tight::fillPath(g, env);
            g.setColour(theme.colour(accent).withAlpha(static_cast<juce::uint8>(0xE6)));
            widgets::tight::strokePath(g, env, juce::PathStrokeType(1.0f));
        }
        g.setColour(theme.colour(borderSoft));
        widgets::tight::drawRoundedRectangle(g, P.toFloat().reduced(0.5f), corner, 1.0f);
    }

    // The hosting frame and the readout lie apart from the plot, on the card alone.
    const juce::String levelText = formatTenths(levelFader.getValue()) + " dB";
    lowerKey.clear();
    for (const auto& r : {hostingArea, pluginBox, xfadeRow})
        lowerKey.add(r.getX()).add(r.getY()).add(r.getWidth()).add(r.getHeight());
    // The key holds the level as text, so a move from -3.02 to -3.04 leaves it at "-3.0 dB" and
    // does not count as a change.
    lowerKey.add(readoutX).add(readoutY).add(readoutWidth).add(boxY).add(ejectHover).add(levelText);
    lowerKey.add(juce::String::fromUTF8(captions.pluginTitle.c_str())).add(juce::String::fromUTF8(captions.pluginName.c_str()));
    lowerKey.add(juce::String::fromUTF8(captions.outLabel.c_str())).add(captions.pluginOn).add(captions.noPlugin);
    lowerKey.add(captions.pluginMissing);
    colours(lowerKey);
    // These areas must enclose everything paintLower draws; the plugin box and the crossfade row
    // lie inside the hosting frame.
    const std::vector<juce::Rectangle<float>> lower{
        hostingArea.toFloat(), juce::Rectangle<int>(readoutX, readoutY, readoutWidth, 16).toFloat(),
        juce::Rectangle<int>(readoutX, boxY, readoutWidth, 24).toFloat()};
    lowerPixels.paint(g, lowerKey, lower, [&](juce::Graphics& lg) { paintLower(lg, levelText); });
    juce::ignoreUnused(H);
}

void MasterStrip::paintLower(juce::Graphics& g, const juce::String& levelText)
{
    const auto& theme = Theme::get();
    paintSectionFrame(g, hostingArea, juce::String::fromUTF8(captions.pluginTitle.c_str()), !captions.pluginOn);
    const juce::Rectangle<float> box = pluginBox.toFloat();
    const float bc = std::min(box.getHeight() / 2.0f, 10.0f);
    g.setColour(theme.colour(bgInset));
    widgets::tight::fillRoundedRectangle(g, box, bc);
    const juce::Font nameFont = widgets::makeFont({10.5f, 800, 1.0f});
    g.setFont(nameFont);
    const juce::String name = juce::String::fromUTF8(captions.pluginName.c_str());
    if (captions.noPlugin) {
        juce::Path outline;
        outline.addRoundedRectangle(box.reduced(0.5f), bc);
        juce::Path dashed;
        const float dashes[] = {3.0f, 3.0f};
        // The result is the outline of the dashes, 3 px on and 3 px off, so it is filled and not
        // stroked.
        juce::PathStrokeType(1.0f).createDashedStroke(dashed, outline, dashes, 2);
        g.setColour(theme.colour(borderSoft));
        widgets::tight::fillPath(g, dashed);
        g.setColour(theme.colour(textMuted));
        g.drawText(name, pluginBox, juce::Justification::centred, true);
    } else {
        g.setColour(theme.colour(borderSoft));
        widgets::tight::drawRoundedRectangle(g, box.reduced(0.5f), bc, 1.0f);
        g.setColour(theme.colour(captions.pluginMissing ? bad : good));
        widgets::tight::fillEllipse(g, box.getX() + 9.0f, box.getCentreY() - 2.5f, 5.0f, 5.0f);
        g.setColour(theme.colour(textBright));
        // The name starts after the status dot and gives up 30 px at the right, which keeps it
        // clear of the eject mark.
        g.drawText(name, pluginBox.getX() + 20, pluginBox.getY(), std::max(pluginBox.getWidth() - 50, 0), pluginBox.getHeight(),
                   juce::Justification::centredLeft, true);
        const int e = std::min(pluginBox.getHeight(), 30);
        const juce::Rectangle<float> markBox(static_cast<float>(pluginBox.getRight() - e), box.getY(),
                                             static_cast<float>(std::max(e, 5) - 5), box.getHeight());
        g.setColour(theme.colour(ejectHover ? textBright : text));
        widgets::tight::fillPath(g, widgets::makeIconPath(6, markBox, 14.0f));
    }
    const juce::Font caption = widgets::makeFont(kMasterCaption);
    g.setFont(caption);
    g.setColour(theme.colour(textMuted));
    const int kw = captionWidth("KOLVAREN"), pw = captionWidth("PLUGIN");
    g.drawText("KOLVAREN", xfadeRow.getX(), xfadeRow.getY(), kw, xfadeRow.getHeight(), juce::Justification::centredLeft, false);
    g.drawText("PLUGIN", xfadeRow.getRight() - pw, xfadeRow.getY(), pw, xfadeRow.getHeight(), juce::Justification::centredRight, false);

    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({13.0f, 700, 0.0f}));
    g.drawText(levelText, readoutX, readoutY, readoutWidth, 16, juce::Justification::centred, false);
    g.setColour(theme.colour(borderSoft));
    widgets::tight::drawRoundedRectangle(g, static_cast<float>(readoutX) + 0.5f, static_cast<float>(boxY) + 0.5f,
                           static_cast<float>(std::max(readoutWidth - 1, 0)), 23.0f, 10.0f, 1.0f);
    g.setColour(theme.colour(textMuted));
    g.setFont(caption);
    g.drawText(juce::String::fromUTF8(captions.outLabel.c_str()), readoutX, boxY, readoutWidth, 24, juce::Justification::centred, false);
}

bool MasterStrip::isMenuClick(const juce::MouseEvent& e)
{
    // JUCE counts Ctrl with the left button as a menu click only on macOS; the last test makes it
    // one on the other platforms too.
    return e.mods.isPopupMenu() || e.mods.isRightButtonDown() || (e.mods.isLeftButtonDown() && e.mods.isCtrlDown());
}

void MasterStrip::mouseMove(const juce::MouseEvent& e)
{
    // Repaints only when the pointer crosses the edge of the eject area, not on each move. The
    // flag is part of the lower key, so the mark changes colour.
    const bool hover = ejectArea().contains(e.getPosition());
    if (hover != ejectHover) {
        ejectHover = hover;
        repaint(pluginBox);
    }
}

void MasterStrip::mouseExit(const juce::MouseEvent&)
{
    if (ejectHover) {
        ejectHover = false;
        repaint(pluginBox);
    }
}

void MasterStrip::mouseUp(const juce::MouseEvent& e)
{
    if (!pluginBox.contains(e.getPosition()))
        return;
    // The menu test comes before the eject test, so a right click on the eject mark opens the menu
    // and does not eject.
    if (isMenuClick(e)) {
        if (captions.noPlugin)
            return;
        juce::PopupMenu menu;
        menu.addItem(1, "Open plug-in editor");
        // The strip may be gone when the menu answers.
        juce::Component::SafePointer<MasterStrip> self(this);
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(
                               localAreaToGlobal(pluginBox)),
                           [self](int chosen) {
                               // The menu answers after this method has returned, with 0 when it
                               // was dismissed, so the strip and its callback are both checked at
                               // that point.
                               if (chosen == 1 && self != nullptr && self->onOpenPluginEditor)
                                   self->onOpenPluginEditor();
                           });
        return;
    }
    // With no plugin the eject area is empty, so a plain click anywhere in the box goes on to the
    // picker.
    if (ejectArea().contains(e.getPosition())) {
        if (onEjectPlugin)
            onEjectPlugin();
    } else if (onPickPlugin) {
        onPickPlugin();
    }
}

}  // namespace kv6::ui::mix
