/*
 * Draws and edits the velocity response, holds the envelope's time fields and shows the layer
 * rows. In the velocity map, a press stores the starting value, drags compute from that start and
 * report live, and a single end routine commits, whether the mouse is released or the map is
 * disabled or hidden. The envelope panel passes its ending to its drag state and then updates the
 * fields. The layers panel rebuilds its rows from the model on each refresh and writes back drags
 * or trims left over from an earlier layer state.
 */
#include "ui/edit/Panels.h"

#include "runtime/DiagLog.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/LaneHints.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

// --- velocity map ---------------------------------------------------------------------------

namespace {

constexpr float kLeft = 12.0f, kTop = 5.0f, kCurveTop = 17.0f;
constexpr const char* kGeneralTip =
    "Bands show the ZEM's dynamic groups in the selected articulation. The curve shows the selected velocity "
    "response and Dynamic Tracking; each sample trigger flashes a white dot inside the selected sample group's "
    "visible band. Drag the graph to bend the curve. Top handles restrict sample selection and darken excluded "
    "dynamics without moving the bands; bottom Dynamic Spread handles move the group dividers together. "
    "Double-click to reset the curve and both ranges.";

// Eases from 0 to 1 with no slope at either end: 0.25 gives about 0.156 and 0.5 gives 0.5. Callers
// keep x within 0..1.
double smoothStep(double x) { return x * x * (3.0 - 2.0 * x); }

// Round half to even, as the handle drag rounds its value.
int roundHalfEven(double v) { return static_cast<int>(std::nearbyint(std::clamp(v, -1.0e6, 1.0e6))); }

}  // namespace

VelocityMap::GestureVisibilityWatcher::GestureVisibilityWatcher(VelocityMap& owner)
    : juce::ComponentMovementWatcher(&owner), map(owner)
{
}

void VelocityMap::GestureVisibilityWatcher::componentPeerChanged()
{
    // A map that is no longer on screen may not receive the mouse-up, so the drag is ended here.
    if (!map.isShowing())
        map.endGesture();
}

void VelocityMap::GestureVisibilityWatcher::componentVisibilityChanged()
{
    if (!map.isShowing())
        map.endGesture();
}

void VelocityMap::GestureVisibilityWatcher::componentVisibilityChanged(juce::Component& changed)
{
    juce::ComponentMovementWatcher::componentVisibilityChanged(changed);
    // Walks up through the parents, so hiding any ancestor ends the drag, not just hiding the map
    // itself.
    for (const juce::Component* c = &map; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible()) {
            map.endGesture();
            return;
        }
}

void VelocityMap::GestureVisibilityWatcher::componentParentHierarchyChanged(juce::Component& changed)
{
    juce::ComponentMovementWatcher::componentParentHierarchyChanged(changed);
    // Ends the drag on any change of parent without checking visibility. With no drag open,
    // endGesture returns at once.
    map.endGesture();
}

VelocityMap::VelocityMap() : gestureWatcher(std::make_unique<GestureVisibilityWatcher>(*this))
{
    setName("Velocity");
    setTooltip(kGeneralTip);
    widgets::appendAllLanesHint(*this);
}

VelocityMap::~VelocityMap() = default;

// Leaves 12 pixels on each side. The minimum of 1 matters because the drag and the flash inset
// divide by this width.
float VelocityMap::plotWidth() const { return std::max(static_cast<float>(getWidth()) - 24.0f, 1.0f); }

float VelocityMap::plotHeight() const { return std::max(static_cast<float>(getHeight()) - 17.0f, 1.0f); }

// Takes 12 pixels off the plot at the top and 12 at the bottom for the handle strips. In a very
// low panel it becomes 0.
float VelocityMap::curveHeight() const { return std::max(plotHeight() - 24.0f, 0.0f); }

// Maps an input level in 0..1 to the drawn response; values that are not finite fall back to
// neutral ones. With responseCurve, curve and tracking all 1 the result equals u. With curve 2 and
// the others 1, u = 0.5 gives 0.5 * 0.5 = 0.25. Tracking 0 replaces the first factor with a
// constant 0.5.
double VelocityMap::response(double u) const
{
    u = std::isfinite(u) ? std::clamp(u, 0.0, 1.0) : 0.0;
    const double P = std::isfinite(responseCurve) ? responseCurve : 1.0;
    const double C = std::isfinite(curve) ? curve : 1.0;
    const double T = std::isfinite(tracking) ? static_cast<double>(tracking) : 1.0;
    // The second factor can have a negative exponent, so its base is kept at 0.02 or more and the
    // exponent at -2.15 or more; otherwise u = 0 would give infinity.
    const double r = (std::pow(u, P) * T + (1.0 - T) * 0.5) * std::pow(std::max(0.02, u), std::max(-2.15, C - P));
    return std::isfinite(r) ? r : 0.0;
}

// The vertical scale is the peak response rounded up to a power of two: a peak of 1.3 gives 2 and
// a peak of 5 gives 8. It does not go below 1, so an ordinary curve keeps its full height.
double VelocityMap::responseScale() const
{
    // 0.02 is tested separately because the floor inside response can put a peak there, between
    // two of the evenly spaced points below.
    double m = std::max(1.0, response(0.02));
    for (int i = 0; i <= 256; ++i)
        m = std::max(m, response(std::min(1.0, i / 256.0)));
    if (!std::isfinite(m))
        return 1.0;
    return std::max(1.0, std::exp2(std::ceil(std::log2(m))));
}

// Gives the handle centres as drawn and as hit. They are kept inside the plot and at least 9
// pixels apart, so they can differ from the exact value. At a plot width of 260, values 0 and 127
// sit at 17.5 and 266.5, while 60 and 64 sit at about 134.8 and 143.8 instead of 143.0.
std::pair<float, float> VelocityMap::handlePositions(bool bottom) const
{
    const float W = plotWidth();
    const int lo = bottom ? spreadLow : rangeLow;
    const int hi = bottom ? spreadHigh : rangeHigh;
    const float xl = kLeft + static_cast<float>(lo) / 127.0f * W;
    const float xh = kLeft + static_cast<float>(hi) / 127.0f * W;
    const float posLo = xl < 17.5f ? 17.5f : std::min(xl, W - 2.5f);
    const float t = posLo + 9.0f;
    const float posHi = xh < t ? t : std::min(xh, W + 6.5f);
    return {posLo, posHi};
}

// Handle 1 is the low and 2 the high end of the sample range, 3 and 4 are the same for the spread,
// and 0 means none. These numbers are used throughout the drag code. A point in a handle strip but
// away from both handles hits nothing, not even the curve.
VelocityMap::Hit VelocityMap::hitTest(float x, float y) const
{
    const float W = plotWidth();
    const float yB = kTop + plotHeight();
    const bool inTop = y >= kTop && y < kCurveTop;
    const bool inBottom = y > yB - 12.0f && y <= yB;
    if (x >= 6.0f && x <= W + 18.0f && (inTop || inBottom)) {
        const auto [posLo, posHi] = handlePositions(inBottom);
        const float dLo = std::fabs(x - posLo), dHi = std::fabs(x - posHi);
        const int base = inBottom ? 3 : 1;
        // Each handle reaches 6 pixels, so two handles 9 pixels apart overlap. The nearer one
        // wins, and an exact tie goes to the low one.
        if (dLo <= 6.0f && (dLo <= dHi || dHi > 6.0f))
            return {base, false};
        if (dHi <= 6.0f)
            return {base + 1, false};
        return {};
    }
    const bool curveArea = x >= kLeft && x < kLeft + W && y >= kCurveTop && y < kCurveTop + curveHeight();
    return {0, curveArea};
}

// Divides 0..1 into one band per group, with dividers halfway between neighbouring levels: 0.2,
// 0.6 and 1.0 give dividers at 0.4 and 0.8. When neighbours have the same level, the first group
// is kept. No groups means no bands.
std::vector<VelocityMap::Band> VelocityMap::computeBands() const
{
    std::vector<GroupLevel> entries;
    entries.reserve(groupLevels.size());
    for (const auto& g : groupLevels)
        if (entries.empty() || !(entries.back().level == g.level))
            entries.push_back(g);
    float lo = static_cast<float>(spreadLow) / 127.0f, hi = static_cast<float>(spreadHigh) / 127.0f;
    constexpr float gap = 4.0f / 127.0f;
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0.0f;
        hi = 1.0f;
    } else {
        // The window stays at least 4 steps of 127 wide, the same distance the handle drag keeps.
        // The high end is settled first because the low end is limited by it.
        hi = hi < gap ? gap : std::min(hi, 1.0f);
        lo = lo < 0.0f ? 0.0f : std::min(lo, hi - gap);
    }
    const bool fullWindow = lo == 0.0f && hi == 1.0f;
    const auto warp = static_cast<float>(bandCurve);
    std::vector<Band> bands;
    bands.reserve(entries.size());
    float start = 0.0f;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        float end = 1.0f;
        if (k + 1 < entries.size()) {
            float m = (entries[k].level + entries[k + 1].level) / 2.0f;
            m = std::isfinite(m) ? std::clamp(m, 0.0f, 1.0f) : 0.0f;
            // A band curve of 2 moves a divider from 0.25 to 0.5. Zero or negative values skip the
            // warp, which also avoids dividing by zero.
            if (warp > 0.0f)
                m = std::pow(m, 1.0f / warp);
            // The spread squeezes the dividers into its window: with lo 0.25 and hi 0.75, a
            // divider at 0.4 moves to 0.45. The outer edges of the first and last band stay at 0
            // and 1.
            if (!fullWindow)
                m = m * (hi - lo) + lo;
            end = m;
        }
        bands.push_back({entries[k].group, start, end});
        start = end;
    }
    return bands;
}

namespace {

// The window the flash may light: the sample range, narrowed to the flash group's
// band when there is one; empty when that group has no band.
std::pair<float, float> flashWindow(const VelocityMap& map, bool& found)
{
    float start = static_cast<float>(map.rangeLow) / 127.0f, end = static_cast<float>(map.rangeHigh) / 127.0f;
    found = true;
    if (map.flashGroup > 0) {
        found = false;
        for (const auto& b : map.computeBands())
            if (b.group == map.flashGroup) {
                start = std::max(start, b.start);
                end = std::min(end, b.end);
                found = true;
                break;
            }
    }
    return {start, end};
}

}  // namespace

// Brightness of the flash at the current time. It rises from flashStartLevel to 1 over the first
// 0.02, then fades over 0.5: at an age of 0.27 it is 0.5, and from 0.52 on it is 0. A flash whose
// group has no band, or whose visible window is empty, stays dark.
float VelocityMap::flashLevel() const
{
    if (!std::isfinite(flashVelocity))
        return 0.0f;
    bool found = false;
    const auto [start, end] = flashWindow(*this, found);
    // Written as !(end > start) so that a window with a NaN edge also counts as empty.
    if (!found || !(end > start) || !std::isfinite(now) || !flashValid)
        return 0.0f;
    const double a = now - flashTime;
    if (!std::isfinite(a) || a < 0.0 || a >= 0.52)
        return 0.0f;
    if (a < 0.02)
        return static_cast<float>(flashStartLevel + (1.0 - flashStartLevel) * smoothStep(a / 0.02));
    return static_cast<float>(1.0 - smoothStep(std::clamp((a - 0.02) * 2.0, 0.0, 1.0)));
}

// Reports the value being dragged, with a flag for the upper handle. It reads activeHandle and
// curveDragging, so it has to run before endGesture clears them.
void VelocityMap::notifyLive()
{
    const bool upper = activeHandle == 2 || activeHandle == 4;
    if (activeHandle == 1 || activeHandle == 2) {
        if (onRangeLive)
            onRangeLive(upper, upper ? rangeHigh : rangeLow, allLanes);
    } else if (activeHandle == 3 || activeHandle == 4) {
        if (onSpreadLive)
            onSpreadLive(upper, upper ? spreadHigh : spreadLow, allLanes);
    } else if (curveDragging && onCurveLive) {
        onCurveLive(curve, allLanes);
    }
}

// The single way out of a drag, called on mouse-up, on disabling or hiding, and by the page when
// it is destroyed.
void VelocityMap::endGesture()
{
    const int h = activeHandle;
    const bool changed = dragChanged, bending = curveDragging;
    // The state is cleared before any hook runs, so a hook that hides the map or ends the gesture
    // again gets the early return below.
    activeHandle = 0;
    dragChanged = false;
    curveDragging = false;
    if (h == 0 && !bending)
        return;
    // A gesture-end hook takes over completely; the separate commit hooks are used only when there
    // is none.
    if (onGestureEnd) {
        onGestureEnd();
    } else if (h != 0 && changed) {
        const bool upper = h == 2 || h == 4;
        const int value = h == 1 ? rangeLow : h == 2 ? rangeHigh : h == 3 ? spreadLow : spreadHigh;
        const auto& hook = h >= 3 ? onSpreadCommit : onRangeCommit;
        // A handle dragged away and back to its starting value commits nothing.
        if (value != pressValue && hook)
            hook(upper, value, allLanes);
    } else if (bending && changed && curve != pressCurve && onCurveCommit) {
        onCurveCommit(curve, allLanes);
    }
    repaint();
}

void VelocityMap::trackModifiers(const juce::ModifierKeys& mods)
{
    altHeld = allLanes = mods.isAltDown();
    const bool glow = hovering && altHeld && isEnabled();
    // Modifier updates arrive with each mouse move, so a repaint is requested only when the mark
    // actually appears or disappears.
    if (glow != glowShown) {
        glowShown = glow;
        repaint();
    }
}

void VelocityMap::updateHoverTooltip(const Hit& hit)
{
    if (hit.handle == 0) {
        setTooltip(kGeneralTip);
    } else {
        const bool range = hit.handle <= 2;
        const int value = hit.handle == 1 ? rangeLow : hit.handle == 2 ? rangeHigh : hit.handle == 3 ? spreadLow : spreadHigh;
        setTooltip(juce::String(range ? "Sample range: " : "Dynamic Spread: ") + juce::String(value) +
                   (range ? ". Limit the softest or loudest sample dynamics that can play."
                          : ". Move the lower handles inward to bring the dynamic-group dividers together."));
    }
    // Setting the tooltip replaces the whole text, so the hint has to be added again each time.
    widgets::appendAllLanesHint(*this);
}

void VelocityMap::mouseMove(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
    const Hit hit = hitTest(e.position.x, e.position.y);
    setMouseCursor(hit.handle != 0 ? juce::MouseCursor::LeftRightResizeCursor
                   : hit.curveArea ? juce::MouseCursor::UpDownResizeCursor
                                   : juce::MouseCursor::NormalCursor);
    updateHoverTooltip(hit);
}

void VelocityMap::mouseEnter(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
}

void VelocityMap::mouseExit(const juce::MouseEvent& e)
{
    hovering = false;
    trackModifiers(e.mods);
    updateHoverTooltip({});
}

// Stores the start of the drag: the handle's value, the curve and the mouse position. The drag
// computes from these, so the value does not jump to the pointer when a handle is caught
// off-centre.
void VelocityMap::mouseDown(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
    if (!isEnabled())
        return;
    const Hit hit = hitTest(e.position.x, e.position.y);
    activeHandle = hit.handle;
    curveDragging = false;
    pressValue = 0;
    if (hit.handle != 0) {
        // Catching a handle puts out a running flash; with flashValid off, flashLevel returns 0.
        flashTime = 0.0;
        flashVelocity = 0.0f;
        flashStartLevel = 0.0f;
        flashValid = false;
        repaint();
        pressValue = hit.handle == 1 ? rangeLow : hit.handle == 2 ? rangeHigh : hit.handle == 3 ? spreadLow : spreadHigh;
    }
    pressCurve = curve;
    pressX = e.position.x;
    pressY = e.position.y;
    dragChanged = false;
    if (hit.handle == 0) {
        curveDragging = hit.curveArea;
        // A press on neither a handle nor the curve begins no gesture, so the begin hook is not
        // called for it.
        if (!curveDragging)
            return;
    }
    if (onGestureBegin)
        onGestureBegin();
}

void VelocityMap::mouseDrag(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
    // A position that is not a number moves nothing and reports nothing.
    if (!isEnabled() || std::isnan(e.position.x) || std::isnan(e.position.y))
        return;
    if (activeHandle != 0) {
        // Pixels become steps of 127 relative to the press. At a plot width of 260, moving 26
        // pixels from a value of 40 gives 40 + 12.7, rounded to 53.
        const int g = roundHalfEven((e.position.x - pressX) * 127.0 / plotWidth() + pressValue);
        const bool spread = activeHandle >= 3;
        int& low = spread ? spreadLow : rangeLow;
        int& high = spread ? spreadHigh : rangeHigh;
        // The ends stay at least 4 steps apart and do not push each other: with high at 64,
        // dragging low towards 70 stops it at 60. computeBands relies on the same gap for the
        // spread.
        if (activeHandle == 1 || activeHandle == 3)
            low = g < 0 ? 0 : std::min(g, high - 4);
        else
            high = g < low + 4 ? low + 4 : std::min(g, 127);
    } else if (curveDragging) {
        // Dragging down raises the curve exponentially, so equal distances multiply it by equal
        // factors. From 1.0, 50 pixels down give e, about 2.72, and 50 up give about 0.37. The
        // result stays within 0.25 to 4.
        double e0 = (static_cast<double>(e.position.y) - pressY) * 0.02;
        e0 = std::clamp(e0, -20.0, 20.0);  // NaN stays NaN and gives 1 below
        const double from = std::isfinite(pressCurve) ? std::clamp(pressCurve, 0.25, 4.0) : 1.0;
        const double c = std::exp(e0) * from;
        curve = std::isfinite(c) ? std::max(0.25, std::clamp(c, 0.25, 4.0)) : 1.0;
        // Linked exponents follow during the drag itself, so bands and curve bend together before
        // anything is committed.
        if (linkBandCurve)
            bandCurve = curve;
        if (linkResponseCurve)
            responseCurve = curve;
    } else {
        return;
    }
    // Set even when the clamped value did not move; endGesture compares with the pressed value
    // before its own commit hooks run.
    dragChanged = true;
    notifyLive();
    repaint();
}

void VelocityMap::mouseUp(const juce::MouseEvent& e)
{
    trackModifiers(e.mods);
    // Sends one last live value with the modifier state at release. It has to come before
    // endGesture, which clears the handle.
    if ((curveDragging || activeHandle != 0) && dragChanged)
        notifyLive();
    endGesture();
}

// Resets the curve, any linked exponents and both ranges. The drag state is dropped and the cancel
// hook called first, so the reset is not also committed as a drag; it is reported once through
// onReset.
void VelocityMap::mouseDoubleClick(const juce::MouseEvent& e)
{
    trackModifiers(e.mods);
    if (!isEnabled())
        return;
    activeHandle = 0;
    dragChanged = false;
    curveDragging = false;
    if (onGestureCancel)
        onGestureCancel();
    curve = 1.0;
    if (linkBandCurve)
        bandCurve = 1.0;
    if (linkResponseCurve)
        responseCurve = 1.0;
    rangeLow = 0;
    rangeHigh = 127;
    spreadLow = 0;
    spreadHigh = 127;
    if (onReset)
        onReset(allLanes);
    repaint();
}

void VelocityMap::enablementChanged()
{
    if (!isEnabled())
        endGesture();
    // No mouse event comes with this change, so the modifiers are read from the keyboard's current
    // state to update the mark.
    trackModifiers(juce::ModifierKeys::currentModifiers);
}

void VelocityMap::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    trackModifiers(mods);
    // Overriding this replaces JUCE's own forwarding, so the parent has to be told explicitly.
    if (auto* parent = getParentComponent())
        parent->modifierKeysChanged(mods);
}

std::unique_ptr<juce::AccessibilityHandler> VelocityMap::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::slider);
}

void VelocityMap::paint(juce::Graphics& g) { paintContent(g, !isEnabled()); }

void VelocityMap::paintExcludedRange(juce::Graphics& g, float start, float end)
{
    // Nothing is excluded at this end, for example when rangeLow is 0 and both edges coincide.
    if (!(end > start))
        return;
    const float W = plotWidth(), H = plotHeight(), yB = kTop + H;
    const juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(juce::Rectangle<float>(start, kTop, end - start, H).getSmallestIntegerContainer());
    const juce::Colour plot = Theme::get().colour(plotBg);
    const auto scale = [](juce::uint8 c) { return static_cast<juce::uint8>(static_cast<float>(c) * 0.6060606f); };
    g.setColour(juce::Colour(scale(plot.getRed()), scale(plot.getGreen()), scale(plot.getBlue()), static_cast<juce::uint8>(0x80)));
    g.fillRect(juce::Rectangle<float>(start, kTop, end - start, H));
    const juce::Colour line = Theme::get().colour(borderSoft);
    g.setColour(line.withAlpha(line.getFloatAlpha() * 0.55f));
    const float step = W * 7.0f / 260.0f;
    // Each line climbs to the right across the full height, so the first starts H to the left of
    // the area to cover its top-left corner. The clip set above cuts off what sticks out.
    for (float x = start - H; x < end; x += step)
        g.drawLine(x, yB, x + H, kTop, 0.7f);
}

// Paints back to front: box, bands, curve, markers, excluded ranges and handles inside a rounded
// clip, then the flash and the labels outside it.
void VelocityMap::paintContent(juce::Graphics& g, bool disabled)
{
    const widgets::DisabledLayer layer(g, disabled);
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float W = plotWidth(), H = plotHeight(), D = curveHeight(), yB = kTop + H;
    const float radius = static_cast<float>(theme.radiusControl);
    if (!noBackground)
        widgets::paintRoundedBox(g, bgPanel, borderSoft, getLocalBounds().toFloat(), radius);
    widgets::paintRoundedBox(g, plotBg, borderSoft, {kLeft, kTop, W, H}, radius);
    const double S = responseScale();
    // Higher responses give smaller y. With a scale of 2, a response of 1 lies halfway up the
    // curve area.
    const auto yOf = [&](double u) { return kCurveTop + D * static_cast<float>(1.0 - response(u) / S); };
    const std::vector<Band> bands = computeBands();
    {
        const juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        clip.addRoundedRectangle(13.0f, 6.0f, std::max(W - 2.0f, 0.0f), std::max(H - 2.0f, 0.0f), std::max(radius - 1.0f, 0.0f));
        g.reduceClipRegion(clip);
        if (bands.empty()) {
            g.setColour(theme.colour(textMuted));
            g.setFont(widgets::makeFont({10.5f, 800, 0.0f}));
            g.drawText("NO SAMPLES", juce::Rectangle<float>(kLeft, kCurveTop, W, D), juce::Justification::centred, false);
        } else {
            const juce::Colour even = juce::Colour(0xFFF2C14Eu).interpolatedWith(theme.colour(plotBg), 0.18f);
            for (std::size_t k = 0; k < bands.size(); ++k) {
                const auto& b = bands[k];
                g.setColour(k % 2 == 0 ? even : theme.colour(bandAlt));
                // The extra half pixel overlaps the next band and hides the seam that antialiasing
                // would leave between them.
                g.fillRect(juce::Rectangle<float>(kLeft + b.start * W, kTop, (b.end - b.start) * W + 0.5f, H));
            }
            juce::Path path;
            for (int j = 0; j <= 260; ++j) {
                const double u = j / 260.0;
                const juce::Point<float> p{kLeft + static_cast<float>(u) * W, yOf(u)};
                if (j == 0)
                    path.startNewSubPath(p);
                else
                    path.lineTo(p);
            }
            // The wide stroke goes down first and the narrower one on top, which gives the curve
            // an outline that stays visible over either band colour.
            g.setColour(theme.colour(curveInk));
            g.strokePath(path, juce::PathStrokeType(3.4f));
            g.setColour(theme.colour(curveHalo));
            g.strokePath(path, juce::PathStrokeType(1.8f));
            for (const float m : markers) {
                if (!std::isfinite(m))
                    continue;
                // Only the height uses the clamped level; a marker outside 0..1 keeps its own x
                // and falls to the clip.
                const float x = kLeft + m * W, y = yOf(std::clamp(m, 0.0f, 1.0f));
                g.setColour(theme.colour(curveInk));
                g.fillEllipse(x - 2.8f, y - 2.8f, 5.6f, 5.6f);
                g.setColour(theme.colour(curveHalo));
                g.fillEllipse(x - 2.0f, y - 2.0f, 4.0f, 4.0f);
            }
        }
        if (rangeLow > 0 || rangeHigh < 127) {
            const float xl = kLeft + static_cast<float>(rangeLow) / 127.0f * W;
            const float xh = kLeft + static_cast<float>(rangeHigh) / 127.0f * W;
            paintExcludedRange(g, kLeft, xl);
            paintExcludedRange(g, xh, kLeft + W);
            const bool kick = theme.isLight() && !theme.colourSafe();
            g.setColour(theme.colour(kick ? laneKick : accent).withAlpha(static_cast<juce::uint8>(0x8C)));
            for (const float x : {xl, xh})
                g.fillRect(juce::Rectangle<float>(std::round(x), 11.0f, 1.0f, std::max(kCurveTop + D - 11.0f, 0.0f)));
        }
        const auto tab = [&](float x, float y, bool active) {
            g.setColour(theme.colour(curveInk));
            g.fillRoundedRectangle(x - 4.3f, y - 0.8f, 8.6f, 7.6f, 2.8f);
            g.setColour(theme.colour(curveHalo).withAlpha(active ? 1.0f : 0.85f));
            g.fillRoundedRectangle(x - 3.5f, y, 7.0f, 6.0f, 2.0f);
        };
        const auto [topLo, topHi] = handlePositions(false);
        const auto [botLo, botHi] = handlePositions(true);
        tab(topLo, 7.0f, activeHandle == 1);
        tab(topHi, 7.0f, activeHandle == 2);
        tab(botLo, yB - 8.0f, activeHandle == 3);
        tab(botHi, yB - 8.0f, activeHandle == 4);
    }
    const float L = bands.empty() ? 0.0f : flashLevel();
    if (L > 0.0f) {
        bool found = false;
        auto [start, end] = flashWindow(*this, found);
        // Pulls the window in by the glow's radius of 7.5 pixels so the dot does not spill into a
        // neighbouring band. At a plot width of 260, a window of 0.25 to 0.75 becomes about 0.279
        // to 0.721, and a velocity of 0.9 is drawn at 0.721. Edges at 0 or 1 are not pulled in.
        const float inset = std::min((end - start) / 2.0f, 7.5f / W);
        if (start > 0.0f)
            start += inset;
        if (end < 1.0f)
            end -= inset;
        const float v = std::isfinite(flashVelocity) ? flashVelocity : 0.0f;
        // In a narrow window the inset is half its width, so rounding could swap the edges;
        // std::clamp needs them in order.
        const double u = std::clamp(v, std::min(start, end), std::max(start, end));
        const float x = kLeft + static_cast<float>(u) * W, y = yOf(u);
        g.setColour(theme.colour(curveHalo).withAlpha(0.22f * L));
        g.fillEllipse(x - 7.5f, y - 7.5f, 15.0f, 15.0f);
        g.setColour(theme.colour(curveInk).withAlpha(0.6f * L));
        g.fillEllipse(x - 5.5f, y - 5.5f, 11.0f, 11.0f);
        g.setColour(juce::Colours::white.withAlpha(L));
        g.fillEllipse(x - 4.5f, y - 4.5f, 9.0f, 9.0f);
    }
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({10.5f, 800, 0.0f}));
    const juce::Rectangle<float> labels(kLeft, std::floor(yB), w - 24.0f, 12.0f);
    // While a handle is held the label shows its range. At other times the scale appears, and only
    // when the curve had to be shrunk, for example as "2x".
    if (activeHandle != 0) {
        const bool range = activeHandle <= 2;
        g.drawText(juce::String(range ? "SAMPLE RANGE  " : "SPREAD  ") + juce::String(range ? rangeLow : spreadLow) + " - " +
                       juce::String(range ? rangeHigh : spreadHigh),
                   labels, juce::Justification::centred, false);
    } else if (S > 1.0) {
        g.drawText(juce::String(static_cast<int>(S)) + "x", labels, juce::Justification::centredRight, false);
    }
    if (hovering && altHeld && isEnabled())
        widgets::paintAllLanesMark(g, w);
}

// --- envelope panel -------------------------------------------------------------------------

EnvelopePanel::TimeField::TimeField(const juce::String& name) : juce::Slider(juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft)
{
    setName(name);
    setTitle(name);
    setRange(0.0, 10000.0, 1.0);
}

void EnvelopePanel::TimeField::mouseDown(const juce::MouseEvent& e)
{
    // A press marks the value as no longer the default before the slider handles the click.
    defaultValue = false;
    juce::Slider::mouseDown(e);
}

EnvelopePanel::EnvelopePanel()
{
    setName("Envelope panel");
    for (auto* f : {&startField, &lengthField, &curveField})
        addChildComponent(*f);
}

EnvelopePanel::~EnvelopePanel() = default;

void EnvelopePanel::refreshTimeField()
{
    // Leaves the fields alone while a handle is held. settleGesture clears the handle before it
    // calls this.
    if (drag.draggedHandle != 0)
        return;
    std::array<double, 3> values{};
    if (drag.set) {
        values = {drag.env2, drag.env3, drag.env4};
    } else {
        const double t = curveLength;
        values = {0.0, t <= 0.0 || !(t == t) ? 1000.0 : std::clamp(t * 1000.0, 0.0, 10000.0), 1.0};
    }
    const bool enabled = !curve.empty() && getHeight() > 130;
    std::array<TimeField*, 3> fields{&startField, &lengthField, &curveField};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto& f = *fields[i];
        f.setEnabled(enabled);
        // Sent without notification, so showing a value is not taken for an edit.
        f.setValue(values[i], juce::dontSendNotification);
        f.defaultValue = !drag.set;
        f.repaint();
    }
}

void EnvelopePanel::settleGesture()
{
    // The drag reports false when there was nothing to settle, so the many events that lead here
    // cost nothing when idle.
    if (drag.settleGesture()) {
        refreshTimeField();
        repaint();
    }
}

void EnvelopePanel::mouseUp(const juce::MouseEvent&) { settleGesture(); }

void EnvelopePanel::resized() { settleGesture(); }

void EnvelopePanel::enablementChanged() { settleGesture(); }

void EnvelopePanel::visibilityChanged()
{
    if (!isVisible())
        settleGesture();
}

// --- layers panel ---------------------------------------------------------------------------

LayersPanel::LayersPanel(EditViewModel& m) : model(m)
{
    setName("Layers panel");
    // It sits in the gap the lane card leaves for it: a click beside its controls is a
    // click on the card (a lane without a kit opens its chooser there).
    setInterceptsMouseClicks(false, true);
    for (auto& row : rows) {
        row.knob = std::make_unique<widgets::K6Knob>();
        row.knob->setRange(0.0, 100.0, 0.0);
        row.toggleA = std::make_unique<widgets::K6Toggle>();
        row.toggleB = std::make_unique<widgets::K6Toggle>();
        addChildComponent(*row.knob);
        addChildComponent(*row.toggleA);
        addChildComponent(*row.toggleB);
    }
    roomSwitch.setName("Curve link");
    addAndMakeVisible(roomSwitch);
}

LayersPanel::~LayersPanel() { stopTimer(); }

// Reads channels, rows and settings afresh, then brings each control into line with them. Edits
// begun under an earlier layer stamp are finished or dropped here, and the page is asked for a new
// layout last.
void LayersPanel::refreshFromModel()
{
    EditBackend& backend = *model.backend;
    const int lane = std::clamp(model.selectedLane, 0, kEditLanes - 1);
    const int slot = model.selectedSlot;
    const int shownBefore = std::clamp(shown.shownRows, 3, 4);
    channels = readRoomChannels(backend, lane, slot);
    shown = layerRowsFrom(channels);
    const state::LayerBlock settings = model.shownLayerBlock();
    // Choosing a row may change the model and lead back into this refresh. The nested call then
    // skips the choice, and the guard resets the flag even if an exception is thrown.
    if (!selecting) {
        const juce::ScopedValueSetter<bool> guard(selecting, true);
        selectedRow = selectLayerRow(model, shown);
    }
    roomSwitch.setToggleState(settings.layerOption != 0, juce::dontSendNotification);
    roomSwitch.setEnabled(!(model.isBusy && model.isBusy()));
    const LayerEditStamp now = model.currentLayerStamp();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        auto& row = rows[k];
        const bool has = k < shown.rows.size();
        const LayerRow layerRow = has ? shown.rows[k] : LayerRow{};
        // Used as an index into the six layer settings, so a negative channel is read as 0 and one
        // above 5 as 5.
        const int channel = std::clamp(std::max(0, layerRow.channel), 0, 5);
        row.knob->laneIndex = model.viewMode == 0 ? lane : -1;
        row.knob->repaint();
        if (row.drag.active) {
            // A drag ends when the layer's stamp changes, its row is disabled or the row now shows
            // another channel. While it remains active the knob is not overwritten from the model.
            if (!(row.drag.stamp == now) || !layerRow.enabled || channel != row.drag.channel) {
                row.drag.active = false;
                row.drag.ended = true;
                // The last value goes to the layer recorded in the drag, not to the one now
                // selected, and is dropped when that edit is no longer current.
                if (row.drag.hasValue && model.isEditCurrent(row.drag.stamp, row.drag.ref, row.drag.key))
                    model.setPanelValue(row.drag.ref, row.drag.key, 5, row.drag.channel, row.drag.value);
            }
        } else {
            row.knob->setValue(settings.layers[static_cast<std::size_t>(channel)].levelPercent,
                               juce::dontSendNotification);
        }
        row.toggleA->setToggleState(settings.layers[static_cast<std::size_t>(channel)].solo != 0,
                                    juce::dontSendNotification);
        row.toggleB->setToggleState(settings.layers[static_cast<std::size_t>(channel)].mute != 0,
                                    juce::dontSendNotification);
        // Visibility follows the row count and enabling follows the row itself, so a visible row
        // without an enabled channel keeps its place but is greyed out.
        const bool visible = static_cast<int>(k) < shown.shownRows;
        for (juce::Component* c : {static_cast<juce::Component*>(row.knob.get()),
                                   static_cast<juce::Component*>(row.toggleA.get()),
                                   static_cast<juce::Component*>(row.toggleB.get())}) {
            c->setVisible(visible);
            c->setEnabled(has && layerRow.enabled);
        }
    }
    if (pendingTrims.pending && !(pendingTrims.stamp == now)) {
        // Cleared before the trims are written, because writing may refresh this panel again and
        // would otherwise apply them twice.
        pendingTrims.pending = false;
        if (model.isEditCurrent(pendingTrims.stamp, pendingTrims.ref, pendingTrims.key)) {
            if (pendingTrims.allSix)
                model.applyLayerTrims(pendingTrims.ref, pendingTrims.key, pendingTrims.trims);
            else
                model.setPanelValue(pendingTrims.ref, pendingTrims.key, 0, pendingTrims.channel,
                                    pendingTrims.trims[static_cast<std::size_t>(std::clamp(pendingTrims.channel, 0, 5))]);
        }
        repaint();
    }
    // The diagnostic snapshot, when it changed.
    if (diag::loggingEnabled() && model.appendLogLine) {
        LayersSnapshot s;
        s.model = reinterpret_cast<std::uintptr_t>(&model);
        s.identity = reinterpret_cast<std::uintptr_t>(now.identity);
        s.lane = lane;
        s.slot = slot;
        s.stamp = slot >= 0 ? backend.slotStamp(static_cast<std::uint8_t>(lane), slot) : 0;
        s.serial = now.serial;
        s.mode = model.viewMode;
        s.channels = channels;
        for (std::size_t k = 0; k < s.rows.size() && k < shown.rows.size(); ++k)
            s.rows[k] = shown.rows[k];
        s.shownRows = shown.shownRows;
        s.selectedRow = selectedRow;
        s.settings = settings;
        const std::string line = formatLayersSnapshot(s);
        // Compares the formatted lines, so a refresh that would print the same text adds nothing
        // to the log.
        if (!hasSnapshot || line != formatLayersSnapshot(snapshot)) {
            snapshot = s;
            hasSnapshot = true;
            model.appendLogLine(line);
        }
    }
    repaint();
    // Runs after the controls are up to date. Going from 3 to 4 rows makes the page raise this
    // panel from 180 to 228 pixels where there is room.
    if (std::clamp(shown.shownRows, 3, 4) != shownBefore && layoutHook)
        layoutHook();
}

void LayersPanel::timerCallback() { stopTimer(); }

}  // namespace kv6::ui::edit
