// The hero scope and spectrum: the engine twin drawn into a cached image once per
// render, size or palette, and copied on every other paint.
#include "ui/synthed/EngineTwin.h"
#include "ui/synthed/SynthLogic.h"
#include "ui/synthed/SynthWell.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::synthed {

namespace {

constexpr widgets::FontSpec kHeroFont{10.5f, 800, 1.5f};

class ImageAccessibility : public juce::AccessibilityHandler {
public:
    explicit ImageAccessibility(juce::Component& c) : juce::AccessibilityHandler(c, juce::AccessibilityRole::image) {}
};

// The lane is clamped to 0..5 before it is added to laneKick, so a lane number out of range
// borrows the nearest lane's colour instead of indexing some other theme colour.
juce::Colour heroLaneColour(int lane) { return Theme::get().colour(laneKick + std::clamp(lane, 0, 5)); }

// The plot of a hero view of W x H.
struct HeroPlot {
    float w = 0, h = 0, hh = 0, y0 = 0, ph = 0, y1 = 0;
    int yl = 0;
};

// Splits the view from top to bottom into a 6 px margin, a header of up to 12 px, the plot and a
// footer of up to 12 px. A 300 x 120 view gives w 284, h 108, y0 18, ph 84, y1 102 and yl 103.
// When height runs short the header is served first, then the footer: at H = 20, h is 8, the
// header takes all of it and ph is 0, never negative.
HeroPlot heroPlot(int W, int H)
{
    HeroPlot p;
    p.w = static_cast<float>(std::max(W - 16, 0));
    p.h = static_cast<float>(std::max(H - 12, 0));
    p.hh = std::min(p.h, 12.0f);
    p.y0 = 6.0f + p.hh;
    const float ff = std::min(p.h - p.hh, 12.0f);
    p.ph = p.h - p.hh - ff;
    p.y1 = p.y0 + p.ph;
    p.yl = static_cast<int>(p.y1) + 1;
    return p;
}

void drawFrame(juce::Graphics& g, const juce::Component& c)
{
    widgets::paintRoundedBox(g, plotBg, border, c.getLocalBounds().toFloat(), static_cast<float>(Theme::get().radiusCard));
}

void drawHeader(juce::Graphics& g, const juce::String& text, const HeroPlot& p)
{
    g.setColour(Theme::get().colour(textMuted));
    g.setFont(widgets::makeFont(kHeroFont));
    g.drawText(text, juce::Rectangle<int>(8, 6, static_cast<int>(std::lround(p.w)), static_cast<int>(std::lround(p.hh))),
               juce::Justification::centredLeft, false);
}

// Redraws the cache when it is stale; true when it was redrawn. The picture is drawn
// into the widget image cache, which then holds the cache's pixels. Message thread.
template <typename View>
bool refreshCache(View& v)
{
    const int W = v.getWidth(), H = v.getHeight();
    const int p = activePaletteNumber();
    // Size, palette and the dirty flag are the whole key. Anything else that changes the picture,
    // such as a new twin, lane or caption, has to set dirty or the old image stays on screen.
    if (!v.dirty && v.cache.isValid() && v.cache.getWidth() == W && v.cache.getHeight() == H && v.paletteId == p)
        return false;
    const widgets::CacheKey none;
    v.blit.render(none, W, H, 1, [&v](juce::Graphics& body) { v.drawView(body); });
    v.cache = v.blit.image();
    v.dirty = false;
    v.paletteId = p;
    return true;
}

// Copies the cache to g: through the widget image cache where it blends straight into a
// software renderer's pixels (to the bit as JUCE's blit, without its edge table), else
// with JUCE's blit. Message thread.
template <typename View>
void copyCache(View& v, juce::Graphics& g)
{
    if (g.isClipEmpty())
        return;
    if (widgets::imageCacheScale(g) == 1)
        v.blit.draw(g);
    else
        g.drawImageAt(v.cache, 0, 0);
}

}  // namespace

// Folds the theme state into one number for refreshCache to compare. Colour-safe mode wins over
// the theme index, so changing the theme while it is on does not by itself cause a redraw.
int activePaletteNumber()
{
    const Theme& t = Theme::get();
    return t.colourSafe() ? 2 : t.themeIndex();
}

// Keeps the tick count readable as the span s grows. The limits are strict: 250 ms still steps by
// 20 and gives 13 ticks (0 to 240), while 251 ms steps by 50 and gives 6.
int scopeTickStepMs(double s)
{
    if (s > 1500.0)
        return 250;
    if (s > 600.0)
        return 100;
    if (s > 250.0)
        return 50;
    if (s > 100.0)
        return 20;
    return 10;
}

// Spreads E frames over one-pixel columns and draws each column as a bar from its lowest to its
// highest sample, so short peaks survive however many samples share a pixel. N is the number of
// readable samples and may be less than E; columns past it get a bar of no height.
void drawScopeTrace(juce::Graphics& g, juce::Rectangle<float> plot, int E, float yc, const float* samples, int N,
                    juce::Colour colour, float opacity)
{
    const int n = std::max(1, static_cast<int>(plot.getWidth()));
    const float half = plot.getHeight() / 2.0f;
    juce::Path path;
    for (int i = 0; i < n; ++i) {
        const int a = static_cast<int>(static_cast<double>(i) / n * E);
        int b = static_cast<int>(static_cast<double>(i + 1) / n * E);
        // A column takes at least one sample even when there are more columns than frames: with E
        // = 64 over 284 columns, column 1 has a = 0 and b = 0, and b is raised to 1. The cap at N
        // keeps the read inside the buffer.
        b = std::min(std::max(b, a + 1), N);
        // Both extremes start at zero, so each bar touches the centre line: samples between 0.2
        // and 0.5 are drawn from 0 to 0.5. That keeps neighbouring bars joined into one filled
        // shape.
        float hi = 0.0f, lo = 0.0f;
        for (int k = std::max(a, 0); k < b; ++k) {
            const float s = samples[k];
            if (!std::isfinite(s))
                continue;
            hi = std::max(hi, s);
            lo = std::min(lo, s);
        }
        const float top = yc - hi * half;
        path.addRectangle(plot.getX() + static_cast<float>(i), top, 1.0f, yc - lo * half - top);
    }
    g.setColour(withOpacity(colour, opacity));
    if (!g.isClipEmpty() && !path.isEmpty())
        g.fillPath(path);
}

// Level of column k out of c on a log axis, where column edges lie at 20 * 1000^(k/c) Hz. High
// columns cover many bins and take their maximum, so a narrow peak is not averaged away; low
// columns are narrower than a bin and interpolate between two.
float spectrumColumnDb(const float* db, int B, double rate, int k, int c)
{
    // -84 is the bottom of the plotted range, so a missing spectrum draws as a flat line on the
    // floor.
    if (B <= 1 || c <= 0)
        return -84.0f;
    const double bw = rate / 8192.0;
    const auto at = [c](double pos) { return 20.0 * std::pow(1000.0, std::min(pos / c, 1.0)); };
    const double b0 = std::ceil(at(k) / bw), b1 = std::floor(at(k + 1) / bw);
    float value;
    // At 44100 Hz a bin is 5.38 Hz wide. With c = 284, column 0 spans 20 to 20.49 Hz, or bins 3.72
    // to 3.81, so b0 = 4 and b1 = 3 and it interpolates; column 283 holds bins 3626 to 3715 and
    // takes their peak.
    if (b1 > b0) {
        value = -200.0f;
        // At low rates 20 kHz lies above the last bin. Columns wholly beyond it run no iteration
        // and keep -200.
        const int last = static_cast<int>(std::min(b1, static_cast<double>(B - 1)));
        for (int i = static_cast<int>(std::max(b0, 0.0)); i <= last; ++i)
            if (std::isfinite(db[i]))
                value = std::max(value, db[i]);
    } else {
        // The column's centre decides the blend: column 0 of 284 at 44100 Hz has q = 3.76, which
        // gives 0.24 of bin 3 plus 0.76 of bin 4.
        const double q = std::clamp(at(k + 0.5) / bw, 0.0, static_cast<double>(B - 1));
        const int i = static_cast<int>(q);
        const int j = std::min(i + 1, B - 1);
        const double f = q - i;
        value = static_cast<float>((1.0 - f) * db[i] + f * db[j]);
    }
    return std::isfinite(value) ? value : -200.0f;
}

// ---- Scope -------------------------------------------------------------------------------

HeroScope::HeroScope()
{
    setName("Synth scope");
    setTitle("Synth output scope");
    setTooltip(juce::String::fromUTF8(
        "The engine twin: one hit rendered by the synth itself at velocity 100 % (solid) and 50 % (ghost), left channel "
        "(the right leg differs only in the noise stream). Drawn once per edit."));
    setInterceptsMouseClicks(false, false);
}

HeroScope::~HeroScope() = default;

std::unique_ptr<juce::AccessibilityHandler> HeroScope::createAccessibilityHandler()
{
    return std::make_unique<ImageAccessibility>(*this);
}

void HeroScope::paint(juce::Graphics& g)
{
    if (getWidth() < 2 || getHeight() < 2)
        return;
    // The hook fires only when the image was really redrawn, not on paints that just copy the
    // cache.
    if (refreshCache(*this) && onRendered)
        onRendered();
    copyCache(*this, g);
}

// Paints back to front: frame, centre line, caption, time grid, ghost, then the solid hit on top.
// Without a usable twin it stops after the caption, leaving an empty but framed scope.
void HeroScope::drawView(juce::Graphics& g) const
{
    const HeroPlot p = heroPlot(getWidth(), getHeight());
    drawFrame(g, *this);
    const float yc = p.y0 + p.ph / 2.0f;
    g.setColour(Theme::get().colour(borderSoft).withAlpha(static_cast<juce::uint8>(0xCC)));
    g.drawLine(8.0f, yc, 8.0f + p.w, yc, 1.0f);
    drawHeader(g, juce::String::fromUTF8(caption.c_str()), p);
    if (twin == nullptr || twin->frames < 2)
        return;
    const int N = std::min<int>(twin->frames, static_cast<int>(std::min(twin->solidLeft.size(), twin->ghostLeft.size())));
    if (N < 2)
        return;
    // The time axis spans the solid hit's length, with a floor of 64 frames that keeps s above
    // zero for the division by s below. E may exceed N, which drawScopeTrace allows for.
    const int E = twin->solidLength > 64 ? twin->solidLength : 64;
    const double rate = twin->sampleRate > 0.0 && std::isfinite(twin->sampleRate) ? twin->sampleRate : 44100.0;
    // 22050 frames at 44100 Hz make s = 500, so the step is 50 and the loop draws 11 ticks, 0 to
    // 500.
    const double s = E * 1000.0 / rate;
    const int step = scopeTickStepMs(s);
    for (int t = 0; t <= s; t += step) {
        const float x = 8.0f + static_cast<float>(t / s) * p.w;
        g.setColour(Theme::get().colour(borderSoft).withAlpha(static_cast<juce::uint8>(0x73)));
        g.drawLine(x, p.y0, x, p.y1, 1.0f);
        drawTickLabel(g, juce::String(t), p.yl, x, 8.0f, p.w);
    }
    const juce::Rectangle<float> plot{8.0f, p.y0, p.w, p.ph};
    drawUnitChip(g, "ms", p.yl, plot);
    // Both traces get the same E and centre line, so ghost and solid can be compared point by
    // point.
    drawScopeTrace(g, plot, E, yc, twin->ghostLeft.data(), N, Theme::get().colour(textMuted), 0.45f);
    drawScopeTrace(g, plot, E, yc, twin->solidLeft.data(), N, heroLaneColour(lane), 0.95f);
}

// ---- Spectrum ----------------------------------------------------------------------------

HeroSpectrum::HeroSpectrum()
{
    setName("Synth spectrum");
    setTitle("Synth one-hit spectrum");
    setTooltip(juce::String::fromUTF8(
        "The same one hit's spectrum (8192-point Hann, 0 dBFS = a full-scale sine) on a log axis 20 Hz\xe2\x80\x93" "20 kHz; "
        "markers at the fundamental, CUTOFF and NOISE F."));
    setInterceptsMouseClicks(false, false);
}

HeroSpectrum::~HeroSpectrum() = default;

std::unique_ptr<juce::AccessibilityHandler> HeroSpectrum::createAccessibilityHandler()
{
    return std::make_unique<ImageAccessibility>(*this);
}

void HeroSpectrum::paint(juce::Graphics& g)
{
    if (getWidth() < 2 || getHeight() < 2)
        return;
    if (refreshCache(*this))
        ++redraws;
    copyCache(*this, g);
}

void HeroSpectrum::drawView(juce::Graphics& g) const
{
    const HeroPlot p = heroPlot(getWidth(), getHeight());
    auto& theme = Theme::get();
    drawFrame(g, *this);
    drawHeader(g, juce::String::fromUTF8("SPECTRUM \xc2\xb7 8192 HANN \xc2\xb7 0 dBFS = full-scale sine"), p);
    const std::pair<double, const char*> grid[3] = {{100.0, "100"}, {1000.0, "1k"}, {10000.0, "10k"}};
    for (auto [f, label] : grid) {
        // The axis covers three decades from 20 Hz, hence the division by 3: 100 Hz falls at 0.233
        // of the width, 1 kHz at 0.566 and 10 kHz at 0.900. Curve and markers must keep to this
        // same mapping.
        const float x = 8.0f + p.w * static_cast<float>(std::log10(f / 20.0) / 3.0);
        g.setColour(theme.colour(borderSoft).withAlpha(static_cast<juce::uint8>(0x80)));
        g.drawLine(x, p.y0, x, p.y1, 1.0f);
        drawTickLabel(g, label, p.yl, x, 8.0f, p.w);
    }
    drawUnitChip(g, "Hz", p.yl, {8.0f, p.y0, p.w, p.ph});
    if (twin == nullptr || twin->spectrumDb.empty())
        return;
    const juce::Colour laneColour = heroLaneColour(lane);
    const int c = std::max(2, static_cast<int>(p.w));
    const int B = static_cast<int>(twin->spectrumDb.size());
    const double rate = twin->sampleRate > 0.0 && std::isfinite(twin->sampleRate) ? twin->sampleRate : 44100.0;
    // Two paths follow the same points. The area also runs down to the floor at both ends for
    // filling; the outline stays open so its stroke does not trace the sides and bottom.
    juce::Path outline, area;
    area.startNewSubPath(8.0f, p.y1);
    for (int k = 0; k < c; ++k) {
        const float v = spectrumColumnDb(twin->spectrumDb.data(), B, rate, k, c);
        // Maps -84..0 dB to the plot's bottom and top and clamps outside it: -42 dB lands at half
        // height, and the -200 of an empty column on the floor.
        const float y = p.y1 - std::clamp((v + 84.0f) / 84.0f, 0.0f, 1.0f) * p.ph;
        const float x = 8.0f + static_cast<float>(k);
        if (k == 0)
            outline.startNewSubPath(x, y);
        else
            outline.lineTo(x, y);
        area.lineTo(x, y);
    }
    area.lineTo(8.0f + static_cast<float>(c - 1), p.y1);
    area.closeSubPath();
    if (!g.isClipEmpty()) {
        g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(0x2E)));
        g.fillPath(area);
        g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(0xD9)));
        g.strokePath(outline, juce::PathStrokeType(1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    if (record == nullptr)
        return;
    const state::LaneSynthState r = finiteSynthRecord(*record);
    // CUTOFF sits 12 px lower than the other two labels, so it stays readable when its frequency
    // is close to one of theirs.
    const std::tuple<double, juce::String, int> markers[3] = {
        {r.freq, juce::String(nearestNoteText(r.freq)), static_cast<int>(p.y0)},
        {r.cutoff, "CUTOFF", static_cast<int>(p.y0) + 12},
        {r.noisef, "NOISE F", static_cast<int>(p.y0)}};
    const juce::Colour ink = theme.colour(text);
    for (const auto& [f, label, row] : markers) {
        // Frequencies outside 20 Hz..20 kHz stick to the nearer edge, so a marker never leaves the
        // axis. 632 Hz gives t = 0.5.
        const double t = f < 20.0 ? 0.0 : std::log(std::min(f, 20000.0) / 20.0) / std::log(1000.0);
        const float x = 8.0f + p.w * static_cast<float>(t);
        const float top = p.y0 + 12.0f;
        if (p.y1 - top >= 0.1f) {
            const float dashes[2] = {3.0f, 3.0f};
            g.setColour(ink.withAlpha(static_cast<juce::uint8>(0x8C)));
            g.drawDashedLine({x, top, x, p.y1}, dashes, 2, 1.0f);
        }
        g.setColour(ink);
        g.setFont(widgets::makeFont(kHeroFont));
        g.drawText(label, juce::Rectangle<int>(static_cast<int>(x) + 3, row, 80, 12), juce::Justification::centredLeft, false);
    }
}

}  // namespace kv6::ui::synthed
