/*
 * Draws the shared base of the synth editor's curve wells and the helpers their curves use. A
 * paint first draws the rounded box, then either copies a cached picture of the curves or draws
 * them directly. The cache is used only when the graphics context is a software renderer whose
 * transform can be reproduced, because the picture is rendered at the well's exact device
 * position. Its key gathers what the drawing depends on, so a new input to the curves must also
 * enter the key or an old picture stays on screen. The helpers at the end turn plot sizes,
 * positions and opacities into pixels, and the view constructors set names, tooltips and cursors.
 */
#include "ui/synthed/SynthWell.h"

#include "ui/synthed/SynthLogic.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

namespace kv6::ui::synthed {

namespace {

// Shared by the labels and the unit chip. The chip measures its text with this font, and the
// labels sit in fixed boxes 12 px high, so a larger size needs those boxes changed too.
constexpr widgets::FontSpec kWellLabelFont{10.5f, 800, 1.5f};

// Announces a well as a slider to assistive technology.
class WellAccessibility : public juce::AccessibilityHandler {
public:
    explicit WellAccessibility(juce::Component& c) : juce::AccessibilityHandler(c, juce::AccessibilityRole::slider) {}
};

}  // namespace

SynthWell::SynthWell(const juce::String& name, const char* tooltip)
{
    setName(name);
    setTitle(name);
    // Decoded as UTF-8 because several tooltips contain multi-byte characters such as arrows and
    // superscripts.
    setTooltip(tooltip != nullptr ? juce::String::fromUTF8(tooltip) : juce::String());
}

SynthWell::~SynthWell() = default;

void SynthWell::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // The corner radius is capped at half the height, so a very low well becomes a pill.
    widgets::paintRoundedBox(g, plotBg, borderSoft, b,
                             std::min(0.5f * b.getHeight(), static_cast<float>(Theme::get().radiusControl)));
}

// Where a well lands on the device: the target's transform, and the device pixel of
// the well's origin when its pixels land one to one on the device's (as the image
// cache places its picture) and the origin lies on the device's surface.
struct DevicePlace {
    juce::RenderingHelpers::TranslationOrTransform transform{{}};
    juce::Point<int> origin;
};

namespace {

// Every field of the record as drawn.
void addRecord(widgets::CacheKey& key, const state::LaneSynthState& r)
{
    // A record field left out of these two lists could change without the cached picture being
    // rendered again.
    for (std::uint8_t b : {r.wave, r.velLevelOn, r.velCutoffOn, r.morphon, r.morphvariation, r.noisemode, r.polarity, r.fmode,
                           r.osc2ratio})
        key.add(static_cast<int>(b));
    for (float v : {r.freq, r.drop, r.decay, r.noise, r.noisef, r.cutoff, r.reso, r.drive, r.sweep, r.morphhue, r.pitchenv,
                    r.pitchtime, r.click, r.clicktone, r.noisedecay, r.attack, r.vellevel, r.velcutoff, r.velpitch, r.veldecay,
                    r.humanize, r.offset, r.duck, r.osc2, r.velmin, r.velmax, r.noisewidth})
        key.add(v);
}

using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;
using DeviceTransform = juce::RenderingHelpers::TranslationOrTransform;

// Reaches the renderer's protected state stack. A derived class may form a pointer to the
// inherited member, and that pointer has the base class's type, so it can be applied to a renderer
// that is not a StateAccess. No object of this struct is created.
struct StateAccess : juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SoftwareState> {
    static SoftwareState& current(juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        constexpr auto member = &StateAccess::stack;
        return *(renderer.*member);
    }
};

// Returns a place only if one picture pixel falls exactly on one device pixel; with an empty
// result the caller draws the curves directly.
std::optional<DevicePlace> devicePlace(juce::Graphics& g, int scale)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
    if (renderer == nullptr)
        return std::nullopt;
    DevicePlace place{StateAccess::current(*renderer).transform, {}};
    const DeviceTransform& t = place.transform;
    // For a pure translation only the whole-pixel offset counts, and that matches a picture of
    // scale 1 alone.
    if (t.isOnlyTranslated) {
        if (scale != 1)
            return std::nullopt;
        place.origin = t.offset;
        if (place.origin.x < 0 || place.origin.y < 0)
            return std::nullopt;
        return place;
    }
    const auto& m = t.complexTransform;
    const float sc = static_cast<float>(scale);
    // Exact comparison is intended: rotation, shear or a scale even slightly off the picture's
    // would resample it. At scale 2, factors of 2 with a shift of (15, 30) give the origin (15,
    // 30), while a shift of 15.5 is refused below.
    if (m.mat01 != 0.0f || m.mat10 != 0.0f || m.mat00 != sc || m.mat11 != sc)
        return std::nullopt;
    const float x = std::round(m.mat02), y = std::round(m.mat12);
    // A NaN shift differs from itself and is refused here. The size limit stops infinities and
    // values that would not fit the casts to int.
    if (x != m.mat02 || y != m.mat12 || std::abs(x) > 1.0e7f || std::abs(y) > 1.0e7f)
        return std::nullopt;
    place.origin = {static_cast<int>(x), static_cast<int>(y)};
    // The shifted surface begins at (0, 0) and ends at origin plus picture size, so it cannot
    // represent a negative origin.
    if (place.origin.x < 0 || place.origin.y < 0)
        return std::nullopt;
    return place;
}

// The pixels of an image seen as the part of a larger device surface that starts at
// `shift`: a renderer drawing through it with the device's own transform rasterises
// each edge exactly as on the device, so the picture holds the device's pixels. Only
// the image's own area may be drawn (the renderer is clipped to it).
class ShiftedPixels final : public juce::ImagePixelData {
public:
    // The surface claims the shift plus the image size but allocates no pixels of its own. A 200 x
    // 100 image at (300, 50) poses as a 500 x 150 surface. The source bitmap is opened from the
    // target, so the target must stay declared before it.
    ShiftedPixels(const juce::Image& image, juce::Point<int> shift)
        : juce::ImagePixelData(juce::Image::ARGB, shift.x + image.getWidth(), shift.y + image.getHeight()),
          target(image), at(shift), source(target, juce::Image::BitmapData::readWrite)
    {
    }
    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(this));
    }
    juce::ImagePixelData::Ptr clone() override { return {}; }
    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }
    void initialiseBitmapData(juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode) override
    {
        // Turns device coordinates into an offset in the real image. With the shift (300, 50), 4
        // bytes per pixel and 800 per line, device pixel (310, 52) is at 10 * 4 + 2 * 800 = 1640.
        // The arithmetic is signed because coordinates left of or above the shift give negative
        // differences.
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(x - at.x) * source.pixelStride
                                      + static_cast<std::ptrdiff_t>(y - at.y) * source.lineStride;
        bitmap.data = source.data + offset;
        bitmap.size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(source.height) * source.lineStride - offset);
        bitmap.pixelFormat = juce::Image::ARGB;
        bitmap.lineStride = source.lineStride;
        bitmap.pixelStride = source.pixelStride;
    }

private:
    juce::Image target;
    juce::Point<int> at;
    juce::Image::BitmapData source;
};

// Runs `draw` onto the image's pixels as the device at `place` would receive it.
void drawAsOnDevice(const juce::Image& image, const DevicePlace& place, const std::function<void(juce::Graphics&)>& draw)
{
    // The juce::Image takes shared ownership of the pixel object, so it is not deleted by hand.
    juce::Image shifted(new ShiftedPixels(image, place.origin));
    juce::LowLevelGraphicsSoftwareRenderer renderer(
        shifted, {}, juce::RectangleList<int>(juce::Rectangle<int>(place.origin.x, place.origin.y, image.getWidth(), image.getHeight())));
    // Set after construction, because the renderer starts without the device's transform. The clip
    // passed above is already in device pixels and is not moved by it.
    StateAccess::current(renderer).transform = place.transform;
    juce::Graphics g(renderer);
    draw(g);
}

}  // namespace

// The box is drawn on every paint, even without a record. The curves come from the picture, or
// from paintCurves when the picture could not be used or was emptied by renderPicture.
void SynthWell::paintWell(juce::Graphics& g)
{
    SynthWell::paint(g);
    if (record == nullptr)
        return;
    int scale = widgets::imageCacheScale(g);
    std::optional<DevicePlace> place;
    if (scale > 0 && getWidth() > 0 && getHeight() > 0)
        place = devicePlace(g, scale);
    // Scale 0 stands for no usable picture. The render callback below dereferences the place, so
    // it must run only with a scale above 0.
    if (!place)
        scale = 0;
    if (scale > 0) {
        const DeviceTransform& t = place->transform;
        pictureKey.clear();
        // The position is part of the key, so moving the well by one pixel renders the picture
        // again.
        pictureKey.add(t.isOnlyTranslated).add(t.offset.x).add(t.offset.y);
        const auto& m = t.complexTransform;
        pictureKey.add(m.mat00).add(m.mat01).add(m.mat02).add(m.mat10).add(m.mat11).add(m.mat12);
        const Theme& theme = Theme::get();
        pictureKey.add(getWidth()).add(getHeight()).add(widgets::themeGeneration()).add(activePaletteNumber());
        pictureKey.add(theme.radiusControl).add(theme.radiusSmall).add(lane).add(sampleRate);
        // The resolved colours are added besides the theme generation and palette number, so a
        // changed colour alone also renews the picture.
        for (int entry : {plotBg, borderSoft, textMuted, textBright, text, accent, curve})
            pictureKey.add(theme.colour(entry));
        pictureKey.add(wellLaneColour(lane));
        // Non-finite fields enter as their defaults, so NaN and infinity in the same field give
        // the same key.
        addRecord(pictureKey, finiteSynthRecord(*record));
        addPictureInputs(pictureKey);
    }
    // The box under the picture is drawn directly: only pixels the box made opaque are
    // copied, so each comes out as drawing onto the box would give it.
    if (!picture.paint(g, pictureKey, getWidth(), getHeight(), scale,
                       [&](juce::Graphics&) { renderPicture(*place); })
        || pictureDirect)
        paintCurves(g);
}

// Renders box and curves together, then keeps only the pixels where the box is a flat opaque area.
// The rest are made transparent, so the box already drawn on the page shows through. If a curve
// touched one of those, the whole picture is emptied and paintWell draws the curves directly.
void SynthWell::renderPicture(const DevicePlace& place)
{
    ++renders;
    juce::Image drawn = picture.image();  // shares the pixels being rendered
    const int w = drawn.getWidth(), h = drawn.getHeight();
    // Without an image there is nothing to copy, so the curves are drawn directly.
    if (!drawn.isValid()) {
        pictureDirect = true;
        return;
    }
    drawAsOnDevice(drawn, place, [this](juce::Graphics& body) {
        SynthWell::paint(body);
        paintCurves(body);
    });
    // The box alone over nothing and over white, to find the pixels it makes opaque.
    juce::Image box(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    // Created uncleared, since the next line fills it with white.
    juce::Image boxOnWhite(juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    boxOnWhite.clear(boxOnWhite.getBounds(), juce::Colours::white);
    for (juce::Image* under : {&box, &boxOnWhite})
        drawAsOnDevice(*under, place, [this](juce::Graphics& bg) { SynthWell::paint(bg); });
    const juce::Image::BitmapData boxData(box, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData whiteData(boxOnWhite, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData data(drawn, juce::Image::BitmapData::readWrite);
    const auto boxAt = [&](int x, int y) {
        return reinterpret_cast<const juce::PixelARGB*>(boxData.getLinePointer(y))[x].getNativeARGB();
    };
    const auto whiteAt = [&](int x, int y) {
        return reinterpret_cast<const juce::PixelARGB*>(whiteData.getLinePointer(y))[x].getNativeARGB();
    };
    // Copied: pixels inside a patch of one colour that the page does not show through.
    // A pixel next to an edge of the box can still shade with the page under it, so
    // those come from the box drawn on the page.
    const auto solid = [&](int x, int y) {
        // The outermost pixels lack a full ring of neighbours and count as not solid.
        if (x < 1 || y < 1 || x + 1 >= w || y + 1 >= h)
            return false;
        // Equal colours over nothing and over white mean the background does not show through. A
        // half-transparent edge pixel comes out lighter over white and fails. The whole 3 x 3
        // block must match the centre.
        const auto c = boxAt(x, y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (boxAt(x + dx, y + dy) != c || whiteAt(x + dx, y + dy) != c)
                    return false;
        return true;
    };
    bool reached = false;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<juce::PixelARGB*>(data.getLinePointer(y));
        for (int x = 0; x < w; ++x) {
            // The test reads only the two box images, so erasing pixels in the drawn picture does
            // not affect later neighbours.
            if (solid(x, y))
                continue;
            // Must come before the erase: a difference from the box alone means a curve was
            // painted on this pixel.
            reached = reached || row[x].getNativeARGB() != boxAt(x, y);
            row[x].setARGB(0, 0, 0, 0);
        }
    }
    // The result holds as long as the key does. Later paints then copy an empty picture and draw
    // the curves over the box.
    pictureDirect = reached;
    if (reached)
        drawn.clear(drawn.getBounds());
}

std::unique_ptr<juce::AccessibilityHandler> SynthWell::createAccessibilityHandler()
{
    return std::make_unique<WellAccessibility>(*this);
}

// A well of 200 x 120 gives pw = 200 - 2 - 12 = 186, ph = 120 - 2 - 8 - 12 = 98 and yb = 103,
// which leaves room for a 12 px label row below the plot. The clamps keep tiny wells at 0 rather
// than negative.
WellPlot wellPlot(int W, int H)
{
    WellPlot p;
    p.pw = static_cast<float>(std::max(0, std::max(0, W - 2) - 12));
    p.ph = static_cast<float>(std::max(0, std::max(0, std::max(0, H - 2) - 8) - 12));
    p.yb = 5.0f + p.ph;
    return p;
}

// Centres a 44 px box on x unless it would leave the plot. The limit 29 is the plot's left edge 7
// plus half a box. With pw = 186 the right edge is 193, so x = 180 would reach 202 and the box
// moves to 149..193. The left edge is tested first and wins in a very narrow plot.
TickLabelPlace wellTickLabelPlace(float x, float pw, float yb)
{
    const int xi = static_cast<int>(std::lround(x));
    const int right = 7 + static_cast<int>(pw);
    const int top = static_cast<int>(yb);
    if (xi < 29)
        return {{7, top, 44, 12}, juce::Justification::centredLeft};
    if (xi + 22 > right)
        return {{right - 44, top, 44, 12}, juce::Justification::centredRight};
    return {{xi - 22, top, 44, 12}, juce::Justification::centred};
}

void drawGridLine(juce::Graphics& g, float x1, float y1, float x2, float y2, float opacity)
{
    // The opacity replaces the palette colour's own alpha; 0.5 becomes 128.
    const int alpha = opacity <= 0.0f ? 0 : opacity >= 1.0f ? 255 : static_cast<int>(std::lround(opacity * 255.0f));
    g.setColour(Theme::get().colour(borderSoft).withAlpha(static_cast<juce::uint8>(alpha)));
    g.drawLine(x1, y1, x2, y2, 1.0f);
}

void drawWellLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                   juce::Justification justification, int paletteIndex)
{
    g.setColour(Theme::get().colour(paletteIndex));
    g.setFont(widgets::makeFont(kWellLabelFont));
    g.drawText(text, area.toFloat(), justification, false);
}

// The pill is the text width plus 6 px and ends at the plot's right edge. The text is
// right-aligned 3 px inside it: with the edge at 193 and a text 20 px wide, the pill spans
// 167..193 and the text ends at 190.
void drawUnitChip(juce::Graphics& g, const juce::String& text, int bottom, juce::Rectangle<float> plot)
{
    const juce::Font font = widgets::makeFont(kWellLabelFont);
    const float tw = widgets::textWidth(font, text.toRawUTF8()).width;
    const int right = static_cast<int>(plot.getX() + plot.getWidth());
    g.setColour(Theme::get().colour(plotBg));
    g.fillRoundedRectangle(static_cast<float>(right) - (tw + 6.0f), static_cast<float>(bottom - 12), tw + 6.0f, 12.0f,
                           std::min(6.0f, static_cast<float>(Theme::get().radiusSmall)));
    g.setColour(Theme::get().colour(textMuted));
    g.setFont(font);
    g.drawText(text, juce::Rectangle<float>(static_cast<float>(right - 26), static_cast<float>(bottom - 12), 23.0f, 12.0f),
               juce::Justification::centredRight, false);
}

// Follows the same rule as wellTickLabelPlace, but with the plot's left edge and the row given by
// the caller.
void drawTickLabel(juce::Graphics& g, const juce::String& text, int rowY, float x, float plotLeft, float plotWidth)
{
    const int xi = static_cast<int>(std::lround(x));
    const int left = static_cast<int>(plotLeft);
    const int right = static_cast<int>(plotLeft + plotWidth);
    juce::Rectangle<int> box{xi - 22, rowY, 44, 12};
    auto j = juce::Justification::centred;
    if (xi - 22 < left)
        box.setX(left), j = juce::Justification::centredLeft;
    else if (xi + 22 > right)
        box.setX(right - 44), j = juce::Justification::centredRight;
    drawWellLabel(g, text, box, j, textMuted);
}

void drawFrequencyGrid(juce::Graphics& g, float pw, float ph)
{
    // Positions on a logarithmic axis from 20 Hz to 20 kHz, three decades wide: log10(100 / 20) /
    // 3 = 0.23299, and each further decade adds a third. A curve drawn over this grid must use the
    // same axis.
    const float at[3] = {0.23299f, 0.56632334f, 0.89965665f};
    const char* labels[3] = {"100", "1k", "10k"};
    for (int i = 0; i < 3; ++i) {
        const float x = 7.0f + at[i] * pw;
        drawGridLine(g, x, 5.0f, x, 5.0f + ph, 0.5f);
        const TickLabelPlace place = wellTickLabelPlace(x, pw, 5.0f + ph);
        drawWellLabel(g, labels[i], place.box, place.justification, textMuted);
    }
}

juce::Colour withOpacity(juce::Colour c, double opacity)
{
    // The negated comparison also sends NaN to alpha 0, so it does not reach the rounding.
    const int alpha = !(opacity > 0.0) ? 0 : opacity >= 1.0 ? 255 : static_cast<int>(std::lround(opacity * 255.0));
    return c.withAlpha(static_cast<juce::uint8>(alpha));
}

// Adding the lane relies on the lane colours being consecutive palette entries.
juce::Colour wellLaneColour(int lane)
{
    return Theme::get().colour(lane < 0 ? laneKick : lane >= 5 ? laneCrash : laneKick + lane);
}

// A position that is not finite draws nothing, so a marker computed from a bad value is simply
// absent.
void drawMarkerDot(juce::Graphics& g, float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    g.setColour(Theme::get().colour(curve));
    g.fillEllipse(x - 3.5f, y - 3.5f, 7.0f, 7.0f);
}

// The view texts of the overlay's view table.
WaveCycleView::WaveCycleView()
    : SynthWell("Wave cycle", "One cycle of the selected shape at FREQ (CLUSTER: the six squares summed).")
{
}

PitchCurveView::PitchCurveView()
    : SynthWell("Pitch curve", "Pitch vs time about FREQ (DROP composed with PITCH ENV). Drag: height = PITCH ENV depth, "
                                 "x = ENV TIME. Double-click resets both.")
{
    // The crosshair marks a drag that uses both axes.
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

NoiseShapeView::NoiseShapeView()
    : SynthWell("Noise shape", "The noise leg's filter response at the session rate. Drag: x = NOISE F, y = NOISE level. "
                                 "Double-click resets both.")
{
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

FilterShapeView::FilterShapeView()
    : SynthWell("Filter shape", "The main 24 dB/oct pair's response (mode-aware, RESO peak); the shaded band is the SWEEP "
                                  "reach. Drag: x = CUTOFF, y = RESO. Double-click resets both.")
{
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

EnvClickView::EnvClickView()
    : SynthWell("Envelope and click",
                  "Amplitude envelope (ATTACK ramp, exponential decay; the tick is the e\xe2\x81\xbb\xc2\xb3 point = DECAY), the "
                  "noise envelope dashed when N DECAY is unlinked, the click as a spike at t = 0. Drag the tail = DECAY, drag "
                  "the spike = CLICK.")
{
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

VelocityCurveView::VelocityCurveView()
    : SynthWell("Velocity curve", "How the hit's level shapes the voice: solid = the level law (V\xe2\x86\x92LEVEL); hover a "
                                  "V\xe2\x86\x92 knob to see its law; the band is HUMANIZE's \xc2\xb1 dB. Drag the curve = "
                                  "V\xe2\x86\x92LEVEL.")
{
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

// The tooltip literal is split before 55 because a hex escape takes in all hex digits that follow
// it; joined, the digits would become part of the minus sign's last byte.
BlendTimelineView::BlendTimelineView()
    : SynthWell("Blend timeline",
                "The synth's true one-hit envelope against the detected HIT at 0 ms, shifted by OFFSET (\xe2\x88\x92" "55..+105 ms "
                "of timeline), with the DUCK scoop and polarity. A hatched span is one the engine does not simply honour: the "
                "whole negative side in Live / STEALTH, or \xe2\x80\x94 with OFFSET < 0 in Drum / Kit \xe2\x80\x94 the reach between "
                "the asked offset and the HIT, which each hit gets only as far as its own detection lead. Drag the envelope = "
                "OFFSET, drag the scoop's edge = DUCK.")
{
    // Both drags here move along time only, hence the horizontal cursor.
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

}  // namespace kv6::ui::synthed
