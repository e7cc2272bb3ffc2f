// The MORPH card's pad and variations, the wave row, the law hovers and the two small
// buttons of the synth editor (the browser: MorphBrowser.cpp).
#include "ui/synthed/SynthEditOverlay.h"

#include "ui/synthed/PadArt.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/GlyphPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::synthed {

namespace {

// The role is a template argument, so each createAccessibilityHandler override below only names
// the role it reports and adds no handler class of its own.
template <juce::AccessibilityRole Role>
class RoleHandler : public juce::AccessibilityHandler {
public:
    explicit RoleHandler(juce::Component& c) : juce::AccessibilityHandler(c, Role) {}
};

// Looks the parameter up afresh on each call, because the id contains the owner's current lane; a
// kept pointer would go on addressing the old lane. Returns null without a parameter tree or when
// the id is unknown, so callers test the result.
juce::RangedAudioParameter* laneParameter(SynthEditOverlay& o, const char* name)
{
    return o.deps.params != nullptr ? o.deps.params->getParameter(laneParamId(o.lane, name)) : nullptr;
}

}  // namespace

// ---- Pad ---------------------------------------------------------------------------------

SynthEditOverlay::Pad::Pad()
{
    setName("Morph pad");
    setTitle("Morph pad");
    // The dash is written as UTF-8 bytes and must go through fromUTF8, since a plain char literal
    // is taken as ASCII by juce::String.
    setTooltip(juce::String::fromUTF8("Drag \xe2\x80\x94 HUE across, MIX down"));
}

std::pair<float, float> SynthEditOverlay::Pad::hueAlphas(float h)
{
    // True only for NaN, which jlimit would pass through and sqrt would then return as an alpha.
    if (!(h == h))
        h = 0.0f;
    h = juce::jlimit(0.0f, 1.0f, h);
    if (h <= 0.5f)
        return {std::sqrt(1.0f - 2.0f * h), 0.0f};
    return {0.0f, std::sqrt(2.0f * h - 1.0f)};
}

// Splits one pointer position between two stores: the hue goes into the lane record, the mix into
// the host parameter. On a pad 200 wide and 100 high, the point (50, 80) gives hue 0.25 and mix
// 80. A drag beyond the pad sticks to its edge. The owner must not be null; both callers test it.
void SynthEditOverlay::Pad::apply(juce::Point<float> p)
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // A pad that has not been laid out yet has zero size and yields 0 instead of a division by
    // zero.
    float u = W > 0.0f ? p.x / W : 0.0f;
    float v = H > 0.0f ? p.y / H : 0.0f;
    u = std::isfinite(u) ? juce::jlimit(0.0f, 1.0f, u) : 0.0f;
    v = std::isfinite(v) ? juce::jlimit(0.0f, 1.0f, v) : 0.0f;
    owner->record.morphhue = u;
    if (auto* mix = laneParameter(*owner, "synth.morph")) {
        mix->beginChangeGesture();
        // The parameter's own range is in percent, while the host call takes the normalised value,
        // hence the conversion.
        mix->setValueNotifyingHost(mix->convertTo0to1(v * 100.0f));
        mix->endChangeGesture();
    }
    // Writes the record without the twin render and view refresh that recordChanged adds, so the
    // pad has to repaint itself.
    owner->writeRecord();
    repaint();
}

void SynthEditOverlay::Pad::mouseDown(const juce::MouseEvent& e)
{
    if (owner == nullptr)
        return;
    // The step is opened before the first write, so that the press and every following drag write
    // land in one undo step. An open gesture is joined, not opened a second time.
    if (!owner->gestureActive)
        owner->openStep();
    apply(e.position);
}

void SynthEditOverlay::Pad::mouseDrag(const juce::MouseEvent& e)
{
    if (owner != nullptr)
        apply(e.position);
}

void SynthEditOverlay::Pad::mouseUp(const juce::MouseEvent&)
{
    // Closes only a step that is still open; the last drag position has already been written by
    // then.
    if (owner != nullptr && owner->gestureActive)
        owner->closeStep();
}

void SynthEditOverlay::Pad::paint(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const float r = std::min(H / 2.0f, static_cast<float>(Theme::get().radiusControl));
    g.setColour(Theme::get().colour(plotBg));
    g.fillRoundedRectangle(0.0f, 0.0f, W, H, r);
    if (owner == nullptr)
        return;
    float mix = 0.0f;
    // Brings the percent value back to 0..1 for placing the marker. Without the parameter the mix
    // stays 0 and the marker sits on the top edge.
    if (auto* p = laneParameter(*owner, "synth.morph"))
        mix = p->convertFrom0to1(p->getValue()) / 100.0f;
    const float hue = owner->record.morphhue;
    {
        juce::Graphics::ScopedSaveState save(g);
        juce::Path clip;
        clip.addRoundedRectangle(0.0f, 0.0f, W, H, r);
        g.reduceClipRegion(clip);
        // Each base image is a vertical strip of 61 square frames with sides of 103 pixels, so
        // frame 2 starts at source row 206. The clamp keeps the source rectangle within those
        // frames.
        const int f = juce::jlimit(0, 60, owner->padFrame);
        const auto drawBase = [&](int which, float opacity) {
            const juce::Image& img = padBaseImage(which);
            if (!img.isValid())
                return;
            g.setOpacity(opacity);
            g.drawImage(img, 0, 0, getWidth(), getHeight(), 0, 103 * f, 103, 103);
        };
        // The opaque base must come first, as the hue images are blended over it.
        drawBase(0, 1.0f);
        const auto [a1, a2] = hueAlphas(hue);
        if (a1 > 0.0f)
            drawBase(1, a1);
        if (a2 > 0.0f)
            drawBase(2, a2);
        // There is one marker picture per variation, 1 to 8; a stored value outside that range is
        // clamped before the lookup.
        const juce::Image& marker = padMarkerImage(juce::jlimit(1, 8, static_cast<int>(owner->record.morphvariation)));
        if (marker.isValid() && std::isfinite(hue)) {
            // Both marker sides scale with the pad's width, which keeps its proportions: a pad 206
            // wide doubles it to 76 by 82. It is centred on the hue and mix point, and the rounded
            // clip cuts whatever hangs over the edge.
            const float s = W / 103.0f;
            const float mw = 38.0f * s, mh = 41.0f * s;
            g.setOpacity(1.0f);
            g.drawImage(marker, {hue * W - mw / 2.0f, mix * H - mh / 2.0f, mw, mh});
        }
    }
    // Drawn after the saved state is restored, so the outline is not cut by the rounded clip and
    // lies on top of the images.
    g.setColour(Theme::get().colour(borderSoft));
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(W - 1.0f, 0.0f), std::max(H - 1.0f, 0.0f), r, 1.0f);
}

std::unique_ptr<juce::AccessibilityHandler> SynthEditOverlay::Pad::createAccessibilityHandler()
{
    return std::make_unique<RoleHandler<juce::AccessibilityRole::slider>>(*this);
}

// ---- Variations --------------------------------------------------------------------------

SynthEditOverlay::Variations::Variations()
{
    setName("Morph variations");
    setTitle("Morph variations");
}

// Numbers the two columns and four rows across first, then down. In a 100 by 80 grid the point
// (60, 45) is in row 2, column 1, which makes cell 5.
int SynthEditOverlay::Variations::cellAt(juce::Point<float> p) const
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // The condition is written as a negated "inside" test so that NaN coordinates also end up as
    // -1.
    if (!(p.x >= 0.0f && p.x < W && p.y >= 0.0f && p.y < H && W >= 1.0f && H >= 1.0f))
        return -1;
    // The cap guards against float rounding that would lift a point just above the bottom edge
    // into a fifth row.
    const int row = std::min(static_cast<int>(p.y / H * 4.0f), 3);
    const int column = p.x >= W / 2.0f ? 1 : 0;
    return row * 2 + column;
}

void SynthEditOverlay::Variations::mouseMove(const juce::MouseEvent& e)
{
    const int i = cellAt(e.position);
    // Repaints only when the pointer crosses into another cell, not on each move.
    if (i != hoverIndex) {
        hoverIndex = i;
        repaint();
    }
}

void SynthEditOverlay::Variations::mouseEnter(const juce::MouseEvent& e) { mouseMove(e); }

void SynthEditOverlay::Variations::mouseExit(const juce::MouseEvent&)
{
    if (hoverIndex != -1) {
        hoverIndex = -1;
        repaint();
    }
}

// The choice is made by where the button is released, so dragging off the grid before letting go
// cancels it.
void SynthEditOverlay::Variations::mouseUp(const juce::MouseEvent& e)
{
    if (owner == nullptr)
        return;
    const auto ip = e.getPosition();
    if (ip.x < 0 || ip.y < 0 || ip.x >= getWidth() || ip.y >= getHeight())
        return;
    const int i = cellAt(e.position);
    if (i < 0)
        return;
    // Cells count from 0, the record from 1: cell 5 is stored as variation 6.
    owner->record.morphvariation = static_cast<std::uint8_t>(i + 1);
    owner->writeRecord();
    // The pad picks its marker picture by variation, so it would show the old one until its next
    // repaint.
    owner->pad.repaint();
    owner->cards[7]->repaint();
    repaint();
}

void SynthEditOverlay::Variations::paint(juce::Graphics& g)
{
    if (owner == nullptr || getWidth() < 2 || getHeight() < 2)
        return;
    g.setFont(widgets::makeFont({13.0f, 700, 1.5f}));
    // Each cell gives up one pixel on every side, leaving two-pixel gaps. A 100 by 80 grid has
    // cells of 48 by 18 with a corner radius of 9.
    const float cw = getWidth() / 2.0f, ch = getHeight() / 4.0f;
    const float iw = std::max(cw - 2.0f, 0.0f), ih = std::max(ch - 2.0f, 0.0f);
    const float r = std::min(ih / 2.0f, 10.0f);
    for (int i = 0; i < 8; ++i) {
        const float x = (i % 2) * cw + 1.0f, y = (i / 2) * ch + 1.0f;
        const bool selected = i + 1 == owner->record.morphvariation;
        // Selection wins over hover, so the chosen cell keeps its look under the pointer.
        const bool hovered = i == hoverIndex && !selected;
        g.setColour(juce::Colour(selected ? 0xFF54EAFFu : 0xFF172124u));
        g.fillRoundedRectangle(x, y, iw, ih, r);
        g.setColour(juce::Colour(selected ? 0x59FFFFFFu : hovered ? 0x8054EAFFu : 0x1AFFFFFFu));
        g.drawRoundedRectangle(x + 0.5f, y + 0.5f, std::max(iw - 1.0f, 0.0f), std::max(ih - 1.0f, 0.0f), r, 1.0f);
        g.setColour(juce::Colour(selected ? 0xFF0A0E0Fu : hovered ? 0xFFE1F0F3u : 0xFF869BA0u));
        g.drawText(juce::String(i + 1), juce::Rectangle<float>(x, y, iw, ih), juce::Justification::centred, false);
    }
}

std::unique_ptr<juce::AccessibilityHandler> SynthEditOverlay::Variations::createAccessibilityHandler()
{
    return std::make_unique<RoleHandler<juce::AccessibilityRole::radioButton>>(*this);
}

// ---- Wave row ----------------------------------------------------------------------------

SynthEditOverlay::WaveRow::WaveRow()
{
    setName("Wave selector");
    setTitle("Waveform selector");
}

// Uses the same whole-pixel cell width as paint, so clicks match what is drawn. At width 100 a
// cell is 14 wide: x 30 picks wave 2, and x 99 would give 7 but is capped to 6, so the leftover
// pixels belong to the last wave. The minimum of 1 avoids dividing by zero in a very narrow row.
int SynthEditOverlay::WaveRow::waveAt(int x) const
{
    const int cw = std::max(getWidth() / 7, 1);
    return std::min(std::max(x, 0) / cw, 6);
}

juce::String SynthEditOverlay::WaveRow::getTooltip()
{
    // Asks for the pointer position at the time of the call, so the text follows the wave under it
    // and falls back to the general hint elsewhere.
    const auto p = getMouseXYRelative();
    if (p.x >= 0 && p.y >= 0 && p.x < getWidth() && p.y < getHeight())
        return waveName(waveAt(p.x));
    return "Wave shape: the six classic shapes and CLUSTER, the 808 six-square metal cluster.";
}

void SynthEditOverlay::WaveRow::mouseUp(const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (owner == nullptr || p.x < 0 || p.y < 0 || p.x >= getWidth() || p.y >= getHeight())
        return;
    owner->record.wave = static_cast<std::uint8_t>(waveAt(p.x));
    // Unlike the morph edits, a new wave goes through recordChanged, which also refreshes the twin
    // and the views after the write.
    owner->recordChanged();
    repaint();
}

void SynthEditOverlay::WaveRow::paint(juce::Graphics& g)
{
    if (owner == nullptr)
        return;
    auto& theme = Theme::get();
    const int cw = getWidth() / 7;
    // Two pixels of margin on either side; a cell too narrow for that gets a box of zero width,
    // never a negative one.
    const float bw = cw >= 5 ? static_cast<float>(cw - 4) : 0.0f;
    const float bh = static_cast<float>(std::max(getHeight() - 4, 0));
    const float r = std::min(bh / 2.0f, static_cast<float>(theme.radiusSmall));
    // A corrupt wave above 6 plays EXPONENTIAL, so it is shown as that.
    const int current = owner->record.wave < 7 ? owner->record.wave : 0;
    const juce::Colour laneColour = theme.colour(laneColourIndex(owner->lane));
    for (int i = 0; i < 7; ++i) {
        const float x = static_cast<float>(cw * i + 2);
        const bool selected = i == current;
        if (selected) {
            g.setColour(theme.colour(bgInset));
            g.fillRoundedRectangle(x, 2.0f, bw, bh, r);
            g.setColour(laneColour);
            // Insetting by half the 1.5 pixel stroke keeps the whole outline inside the box.
            g.drawRoundedRectangle(x + 0.75f, 2.75f, std::max(bw - 1.5f, 0.0f), std::max(bh - 1.5f, 0.0f), r, 1.5f);
        } else {
            widgets::paintRoundedBox(g, bgRaised, border, {x, 2.0f, bw, bh}, r);
        }
        const float ib = std::max(bw - 8.0f, 0.0f), ih = std::max(bh - 8.0f, 0.0f);
        // Glyphs are placed as 24 by 14 drawings, and the tighter direction decides the scale. A
        // 40 by 30 box leaves 32 by 22, so s is min(1.57, 1.33) = 1.33.
        const float s = std::min(ih / 14.0f, ib / 24.0f);
        juce::Path glyph = widgets::glyphPath(widgets::parseGlyphPath(widgets::waveGlyphs()[static_cast<std::size_t>(i)]));
        // Moves the glyph's midpoint (12, 7), once scaled, onto the centre of the box.
        glyph.applyTransform(juce::AffineTransform::scale(s).translated(x + 4.0f + ib / 2.0f - 12.0f * s, 6.0f + ih / 2.0f - 7.0f * s));
        g.setColour(selected ? laneColour : theme.colour(textMuted));
        g.strokePath(glyph, juce::PathStrokeType(1.8f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

std::unique_ptr<juce::AccessibilityHandler> SynthEditOverlay::WaveRow::createAccessibilityHandler()
{
    return std::make_unique<RoleHandler<juce::AccessibilityRole::radioButton>>(*this);
}

// ---- Law hover ---------------------------------------------------------------------------

void SynthEditOverlay::LawHover::mouseEnter(const juce::MouseEvent&)
{
    // Zero stands for "no law hovered", as mouseExit sets it; a negative law is turned into that
    // before the unsigned cast.
    const auto wanted = static_cast<std::uint32_t>(std::max(law, 0));
    if (target != nullptr && target->hoveredLaw != wanted) {
        target->hoveredLaw = wanted;
        target->repaint();
    }
}

void SynthEditOverlay::LawHover::mouseExit(const juce::MouseEvent&)
{
    if (target != nullptr && target->hoveredLaw != 0) {
        target->hoveredLaw = 0;
        target->repaint();
    }
}

// ---- Buttons -----------------------------------------------------------------------------

SynthEditOverlay::SelectButton::SelectButton() : juce::Button("Select morph") { setTitle("Select morph"); }

void SynthEditOverlay::SelectButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float r = std::min(h / 2.0f, static_cast<float>(theme.radiusControl));
    g.setColour(theme.colour(bgInset));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, r);
    g.setColour(theme.colour(highlighted ? borderBright : border));
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), r, 1.0f);
    widgets::drawChipChevron(g, {0.0f, down ? 1.0f : 0.0f}, {0.0f, 0.0f, w, h});
    // The text margin is a twelfth of the width, at least 2 pixels: a button 120 wide leaves 100
    // for the text.
    const int inset = std::max(getWidth() / 12, 2);
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({12.0f, 700, 1.9f}));
    g.drawText("Select...", juce::Rectangle<int>(inset, 0, std::max(getWidth() - 2 * inset, 0), getHeight()),
               juce::Justification::centredLeft, false);
}

std::unique_ptr<juce::AccessibilityHandler> SynthEditOverlay::SelectButton::createAccessibilityHandler()
{
    return std::make_unique<RoleHandler<juce::AccessibilityRole::button>>(*this);
}

SynthEditOverlay::SkinToggle::SkinToggle() : juce::Button("Morph enable") { setTitle("Morph enable"); }

void SynthEditOverlay::SkinToggle::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    // All geometry is in units of 1/32 of the height, so at height 64 the box starts at 8 and is
    // 38 wide. The component's width plays no part.
    const float s = getHeight() / 32.0f;
    const bool on = getToggleState();
    const float r = std::min(9.5f * s, static_cast<float>(Theme::get().radiusControl));
    const juce::Rectangle<float> box{4.0f * s, 4.0f * s, 19.0f * s, 19.0f * s};
    // These are the same fixed colours as in Variations::paint and do not follow the palette; only
    // the corner radius is taken from the theme.
    g.setColour(juce::Colour(on ? 0xff54eaffu : 0xff172124u));
    g.fillRoundedRectangle(box, r);
    g.setColour(juce::Colour(on ? 0x59ffffffu : highlighted ? 0x8054eaffu : 0x1affffffu));
    g.drawRoundedRectangle(box.reduced(0.5f), r, 1.0f);
    juce::Path glyph;
    // JUCE measures arc angles clockwise from the top, so running from 0.72 to 2 pi - 0.72 leaves
    // an even gap there.
    glyph.addCentredArc(13.5f * s, 14.0f * s, 4.0f * s, 4.0f * s, 0.0f, 0.72f, 5.5631857f, true);
    // A new sub-path lifts the pen; otherwise a line would join the arc's end to the upright
    // stroke in the gap.
    glyph.startNewSubPath(13.5f * s, 8.5f * s);
    glyph.lineTo(13.5f * s, 13.5f * s);
    g.setColour(juce::Colour(on ? 0xff0a0e0fu : highlighted ? 0xffe1f0f3u : 0xff869ba0u));
    g.strokePath(glyph, juce::PathStrokeType(std::max(1.6f * s, 1.2f), juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}

}  // namespace kv6::ui::synthed
