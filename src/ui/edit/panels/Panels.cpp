/*
 * Draws three editor panels and turns mouse drags on them into edits: a velocity curve with two
 * pairs of handles, an attack-hold-release envelope, and room channel rows with level, trim, solo
 * and mute. A press stores the starting values, a drag works out the new value from the press
 * point and reports it live, and the release closes the gesture or records one command. The first
 * two panels talk through optional hooks, and watchers end their gestures when they are hidden.
 * The third writes to a shared edit model and drops a drag once its captured context no longer
 * matches.
 */
#include "ui/edit/panels/Panels.h"

#include "runtime/DiagLog.h"
#include "ui/edit/panels/PanelCommands.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/LaneHints.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

// --- velocity map ---------------------------------------------------------------------------

namespace {

// The 12 px between kTop and kCurveTop are the strip of the top handles. hitTest and paintContent
// both build on these values, so what is drawn and what can be grabbed stay together.
constexpr float kLeft = 12.0f, kTop = 5.0f, kCurveTop = 17.0f;
constexpr const char* kGeneralTip =
    "Bands show the ZEM's dynamic groups in the selected articulation. The curve shows the selected velocity "
    "response and Dynamic Tracking; each sample trigger flashes a white dot inside the selected sample group's "
    "visible band. Drag the graph to bend the curve. Top handles restrict sample selection and darken excluded "
    "dynamics without moving the bands; bottom Dynamic Spread handles move the group dividers together. "
    "Double-click to reset the curve and both ranges.";

// Goes from 0 to 1 with zero slope at both ends, and 0.5 maps to 0.5. The input must already lie
// in 0..1, as the polynomial runs back down outside that range.
double smoothStep(double x) { return x * x * (3.0 - 2.0 * x); }

// Round half to even, as the handle drag rounds its value.
int roundHalfEven(double v) { return static_cast<int>(std::nearbyint(std::clamp(v, -1.0e6, 1.0e6))); }

}  // namespace

// The callback can run several times for one change of visibility, so it has to do nothing when no
// gesture is open. Both panels here meet that by checking their drag state first.
PanelGestureWatcher::PanelGestureWatcher(juce::Component& p, std::function<void()> endGesture)
    : juce::ComponentMovementWatcher(&p), panel(p), end(std::move(endGesture))
{
}

void PanelGestureWatcher::componentPeerChanged()
{
    if (!panel.isShowing())
        end();
}

void PanelGestureWatcher::componentVisibilityChanged()
{
    if (!panel.isShowing())
        end();
}

void PanelGestureWatcher::componentVisibilityChanged(juce::Component& changed)
{
    // The base class does its own bookkeeping in this overload, so it is called before the check
    // of the parent chain.
    juce::ComponentMovementWatcher::componentVisibilityChanged(changed);
    // Walks from the panel up to the top-level component, because hiding an ancestor hides the
    // panel while the panel's own visible flag stays true. One hidden link is enough, and the
    // return keeps the callback to one call.
    for (const juce::Component* c = &panel; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible()) {
            end();
            return;
        }
}

void PanelGestureWatcher::componentParentHierarchyChanged(juce::Component& changed)
{
    juce::ComponentMovementWatcher::componentParentHierarchyChanged(changed);
    // Ends the gesture without a visibility test: after a move to another parent, the press
    // position no longer belongs to the same layout, even if the panel can still be seen.
    end();
}

// The lambda keeps a reference to the map itself, not to the parameter. The map owns this watcher
// through gestureWatcher, so the reference holds for as long as the watcher exists.
VelocityMap::GestureVisibilityWatcher::GestureVisibilityWatcher(VelocityMap& owner)
    : PanelGestureWatcher(owner, [&owner] { owner.endGesture(); })
{
}

VelocityMap::VelocityMap() : gestureWatcher(std::make_unique<GestureVisibilityWatcher>(*this))
{
    setName("Velocity");
    setTooltip(kGeneralTip);
    widgets::appendAllLanesHint(*this);
}

VelocityMap::~VelocityMap() = default;

// Leaves 12 px on both sides. The floor of 1 keeps the divisions by this width in the drag and
// flash code defined for a panel that has no size yet.
float VelocityMap::plotWidth() const { return std::max(static_cast<float>(getWidth()) - 24.0f, 1.0f); }

// Takes off 5 px above the plot and 12 px below it for the label line.
float VelocityMap::plotHeight() const { return std::max(static_cast<float>(getHeight()) - 17.0f, 1.0f); }

// Takes off the two 12 px handle strips. A panel 100 px high has a plot of 83 and a curve area of
// 59, from y = 17 to y = 76.
float VelocityMap::curveHeight() const { return std::max(plotHeight() - 24.0f, 0.0f); }

// Maps a velocity in 0..1 to the height of the curve. Tracking blends the powered velocity with a
// flat 0.5, and the second factor bends the result from responseCurve towards curve; when the two
// are equal it is 1. With tracking 1, responseCurve 1 and curve 2, response(0.5) is 0.5 * 0.5 =
// 0.25. Inputs that are not finite fall back to neutral values, so painting gets a finite number.
double VelocityMap::response(double u) const
{
    u = std::isfinite(u) ? std::clamp(u, 0.0, 1.0) : 0.0;
    const double P = std::isfinite(responseCurve) ? responseCurve : 1.0;
    const double C = std::isfinite(curve) ? curve : 1.0;
    const double T = std::isfinite(tracking) ? static_cast<double>(tracking) : 1.0;
    // The exponent C - P can be negative, and zero to a negative power is infinite. The base is
    // therefore held at 0.02 or more and the exponent at -2.15 or more, which bounds the factor at
    // a few thousand.
    const double r = (std::pow(u, P) * T + (1.0 - T) * 0.5) * std::pow(std::max(0.02, u), std::max(-2.15, C - P));
    return std::isfinite(r) ? r : 0.0;
}

// Finds the peak of the curve and rounds it up to a power of two, so the vertical scale moves in
// whole doublings and not with each small bend. With curve 0.25, responseCurve 1 and tracking 0.5,
// the peak is about 4.9 at u = 0.02 and the scale becomes 8. The result is at least 1.
double VelocityMap::responseScale() const
{
    // 0.02 is sampled by itself because response() has its kink there and a falling curve peaks at
    // that point; the 1/256 grid steps over it.
    double m = std::max(1.0, response(0.02));
    for (int i = 0; i <= 256; ++i)
        m = std::max(m, response(std::min(1.0, i / 256.0)));
    if (!std::isfinite(m))
        return 1.0;
    return std::max(1.0, std::exp2(std::ceil(std::log2(m))));
}

// Returns where the two handles are drawn, which near the edges is not exactly where their values
// lie. With a plot width of 260 the full range 0..127 lies at 12 and 272, but the handles come out
// at 17.5 and 266.5, inside the rounded frame. The high handle keeps at least 9 px from the low
// one, so close values still show two handles.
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

// Handle codes used throughout the map: 1 and 2 are the low and high ends of the sample range, 3
// and 4 the low and high ends of the spread, 0 is none. The handle strips and the curve area are
// separate, so a press in a strip that misses both handles does not bend the curve.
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
        // Handles may be 9 px apart while the reach is 6 px, so their zones can overlap. The
        // nearer one wins and a tie goes to the low handle: 4 px right of the low handle is 5 px
        // from the high one and gives the low one.
        if (dLo <= 6.0f && (dLo <= dHi || dHi > 6.0f))
            return {base, false};
        if (dHi <= 6.0f)
            return {base + 1, false};
        return {};
    }
    const bool curveArea = x >= kLeft && x < kLeft + W && y >= kCurveTop && y < kCurveTop + curveHeight();
    return {0, curveArea};
}

// Turns the group levels into touching bands that cover 0..1. A divider starts as the midpoint of
// two neighbouring levels, is warped by bandCurve and is then squeezed into the spread window.
// Levels 0.2 and 0.6 give 0.4; a bandCurve of 2 makes it 0.632; a spread of 32..96 moves it to
// about 0.571. Without groups the list is empty, which paintContent shows as a message.
std::vector<VelocityMap::Band> VelocityMap::computeBands() const
{
    std::vector<GroupLevel> entries;
    entries.reserve(groupLevels.size());
    // Neighbours with the same level collapse into the first of them, since a band between equal
    // levels would have no width of its own. Equal levels that are not adjacent stay, so the order
    // of groupLevels matters.
    for (const auto& g : groupLevels)
        if (entries.empty() || !(entries.back().level == g.level))
            entries.push_back(g);
    float lo = static_cast<float>(spreadLow) / 127.0f, hi = static_cast<float>(spreadHigh) / 127.0f;
    // The same 4 steps that mouseDrag keeps between the handles, applied again here because the
    // fields can hold values that did not come from a drag.
    constexpr float gap = 4.0f / 127.0f;
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0.0f;
        hi = 1.0f;
    } else {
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
            // The inverse of raising to the power warp: the divider lands at the velocity whose
            // warped value equals the midpoint. A warp that is zero, negative or not a number
            // leaves the midpoint as it is, which also avoids dividing by zero.
            if (warp > 0.0f)
                m = std::pow(m, 1.0f / warp);
            if (!fullWindow)
                m = m * (hi - lo) + lo;
            end = m;
        }
        bands.push_back({entries[k].group, start, end});
        // The next band starts exactly where this one ends, so there are neither gaps nor overlaps
        // between bands.
        start = end;
    }
    return bands;
}

// Gives the span in which a trigger may be shown: the whole sample range for group 0 or below,
// otherwise the group's band cut to that range. The pair can be empty or reversed when the range
// excludes the band, so flashLevel tests second > first. A group without a band, such as one
// collapsed in computeBands, gives nullopt.
std::optional<std::pair<float, float>> VelocityMap::flashWindow(int group) const
{
    float start = static_cast<float>(rangeLow) / 127.0f, end = static_cast<float>(rangeHigh) / 127.0f;
    if (group <= 0)
        return std::pair{start, end};
    for (const auto& b : computeBands())
        if (b.group == group)
            return std::pair{std::max(start, b.start), std::min(end, b.end)};
    return std::nullopt;
}

// Brightness of the trigger dot in 0..1, worked out from its age on the clock of `now`. It rises
// from flashStartLevel to 1 within 0.02, then fades over the next 0.5; at an age of 0.27 the fade
// is halfway and the level is 0.5. A negative age, a cleared flash or an empty window gives 0.
float VelocityMap::flashLevel() const
{
    if (!std::isfinite(flashVelocity))
        return 0.0f;
    const auto window = flashWindow(flashGroup);
    if (!window || !(window->second > window->first) || !std::isfinite(now) || !flashValid)
        return 0.0f;
    const double a = now - flashTime;
    if (!std::isfinite(a) || a < 0.0 || a >= 0.52)
        return 0.0f;
    // Starting from flashStartLevel instead of 0 lets a trigger that arrives during an earlier
    // flash continue from that brightness without a dip.
    if (a < 0.02)
        return static_cast<float>(flashStartLevel + (1.0 - flashStartLevel) * smoothStep(a / 0.02));
    return static_cast<float>(1.0 - smoothStep(std::clamp((a - 0.02) * 2.0, 0.0, 1.0)));
}

// Sends the current value of whatever is being dragged and changes no state. A handle whose hook
// is empty reports nothing; it does not fall through to the curve hook.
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

// Closes the open gesture, whoever asks: the mouse release, the visibility watcher or a disabled
// panel. With onGestureEnd set, that hook alone is called and the commit hooks stay silent.
// Without it, a value is committed once, and only when it differs from the value at the press, so
// dragging out and back commits nothing.
void VelocityMap::endGesture()
{
    const int h = activeHandle;
    const bool changed = dragChanged, bending = curveDragging;
    // The state is cleared before the hooks run. A hook that hides or disables the panel leads
    // back here, and that second call then returns at the test below.
    activeHandle = 0;
    dragChanged = false;
    curveDragging = false;
    if (h == 0 && !bending)
        return;
    if (onGestureEnd) {
        onGestureEnd();
    } else if (h != 0 && changed) {
        const bool upper = h == 2 || h == 4;
        const int value = h == 1 ? rangeLow : h == 2 ? rangeHigh : h == 3 ? spreadLow : spreadHigh;
        const auto& hook = h >= 3 ? onSpreadCommit : onRangeCommit;
        if (value != pressValue && hook)
            hook(upper, value, allLanes);
    } else if (bending && changed && curve != pressCurve && onCurveCommit) {
        onCurveCommit(curve, allLanes);
    }
    repaint();
}

// The mouse handlers call this first, so allLanes follows the Alt key during a drag and a commit
// uses the state at the release. A repaint is asked for only when the mark appears or goes, not on
// every mouse move.
void VelocityMap::trackModifiers(const juce::ModifierKeys& mods)
{
    altHeld = allLanes = mods.isAltDown();
    const bool glow = hovering && altHeld && isEnabled();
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
    // setTooltip replaces the whole text, so the hint has to be added again after either branch.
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
    // Cleared before trackModifiers, which reads it to decide that the mark must go.
    hovering = false;
    trackModifiers(e.mods);
    updateHoverTooltip({});
}

// Starts a handle drag or a curve bend and keeps the values that the drag is measured from. A
// press in neither place leaves nothing active and calls no hook. Otherwise onGestureBegin is
// called even if the mouse does not move afterwards, and endGesture answers it with onGestureEnd.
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
        // Grabbing a handle removes a running flash, because the drag may change the window that
        // the flash is placed in. A press on the curve leaves the flash alone.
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
        if (!curveDragging)
            return;
    }
    if (onGestureBegin)
        onGestureBegin();
}

// Works out the new value from the press position, not from the last event, so rounding does not
// add up and a pointer that overshoots a limit picks the value up again at the same place on its
// way back.
void VelocityMap::mouseDrag(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
    // A position that is not a number moves nothing and reports nothing.
    if (!isEnabled() || std::isnan(e.position.x) || std::isnan(e.position.y))
        return;
    if (activeHandle != 0) {
        // The plot width stands for 127 steps. With a plot of 254 px, 10 px to the right is 5
        // steps, so a handle pressed at 20 goes to 25.
        const int g = roundHalfEven((e.position.x - pressX) * 127.0 / plotWidth() + pressValue);
        const bool spread = activeHandle >= 3;
        int& low = spread ? spreadLow : rangeLow;
        int& high = spread ? spreadHigh : rangeHigh;
        // The moving handle stops 4 steps short of the other one and does not push it along: with
        // the high end at 60, the low end stops at 56.
        if (activeHandle == 1 || activeHandle == 3)
            low = g < 0 ? 0 : std::min(g, high - 4);
        else
            high = g < low + 4 ? low + 4 : std::min(g, 127);
    } else if (curveDragging) {
        // Vertical distance acts as an exponent, so equal distances multiply the curve by equal
        // factors. Dragging 35 px down gives exp(0.7), about twice the value, and 35 px up gives
        // about half. The result stays within 0.25..4.
        double e0 = (static_cast<double>(e.position.y) - pressY) * 0.02;
        e0 = std::clamp(e0, -20.0, 20.0);  // NaN stays NaN and gives 1 below
        const double from = std::isfinite(pressCurve) ? std::clamp(pressCurve, 0.25, 4.0) : 1.0;
        const double c = std::exp(e0) * from;
        curve = std::isfinite(c) ? std::max(0.25, std::clamp(c, 0.25, 4.0)) : 1.0;
        // Linked curves follow during the drag: bandCurve moves the dividers, and responseCurve
        // equal to curve turns the second factor of response() into 1.
        if (linkBandCurve)
            bandCurve = curve;
        if (linkResponseCurve)
            responseCurve = curve;
    } else {
        return;
    }
    dragChanged = true;
    notifyLive();
    repaint();
}

void VelocityMap::mouseUp(const juce::MouseEvent& e)
{
    trackModifiers(e.mods);
    // Sends the last value once more before the gesture closes, so a change of the Alt key between
    // the last move and the release still reaches the live hook.
    if ((curveDragging || activeHandle != 0) && dragChanged)
        notifyLive();
    endGesture();
}

// Resets the curve, both ranges and the curves linked to it, and reports this through onReset
// instead of the commit hooks. Curves that are not linked keep their values.
void VelocityMap::mouseDoubleClick(const juce::MouseEvent& e)
{
    trackModifiers(e.mods);
    if (!isEnabled())
        return;
    // The drag state is dropped by hand, not through endGesture, which would commit the values.
    // The open gesture is cancelled before the new values are set.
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

// A disabled panel ignores further drag events, so the gesture is closed here at once. The Alt
// mark also depends on the enabled state and is worked out again.
void VelocityMap::enablementChanged()
{
    if (!isEnabled())
        endGesture();
    trackModifiers(juce::ModifierKeys::currentModifiers);
}

void VelocityMap::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    trackModifiers(mods);
    // The JUCE default passes this event up to the parent. An override has to do the same, or the
    // components above stop hearing about modifier keys.
    if (auto* parent = getParentComponent())
        parent->modifierKeysChanged(mods);
}

std::unique_ptr<juce::AccessibilityHandler> VelocityMap::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::slider);
}

void VelocityMap::paint(juce::Graphics& g) { paintContent(g, !isEnabled()); }

// Darkens one excluded end of the plot and hatches it. The test is written so that an empty,
// reversed or non-numeric span draws nothing.
void VelocityMap::paintExcludedRange(juce::Graphics& g, float start, float end)
{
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
    // The lines climb H px over H px, so the first one starts H to the left; otherwise the upper
    // left corner would have no hatching. The clip region cuts off what sticks out. The step is 7
    // px at a plot width of 260 and scales with the width, which is at least 1, so the loop ends.
    for (float x = start - H; x < end; x += step)
        g.drawLine(x, yB, x + H, kTop, 0.7f);
}

void VelocityMap::paintContent(juce::Graphics& g, bool disabled)
{
    // The layer is a named local so that it lives until the function returns and covers everything
    // painted below. As an unnamed temporary it would end on this line.
    const widgets::DisabledLayer layer(g, disabled);
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float W = plotWidth(), H = plotHeight(), D = curveHeight(), yB = kTop + H;
    const float radius = static_cast<float>(theme.radiusControl);
    if (!noBackground)
        widgets::paintRoundedBox(g, bgPanel, borderSoft, getLocalBounds().toFloat(), radius);
    widgets::paintRoundedBox(g, plotBg, borderSoft, {kLeft, kTop, W, H}, radius);
    const double S = responseScale();
    // Converts a velocity to a y position: a response of 0 lies at the bottom of the curve area
    // and a response equal to S at its top. The curve, the markers and the flash share it, so the
    // dots sit on the line.
    const auto yOf = [&](double u) { return kCurveTop + D * static_cast<float>(1.0 - response(u) / S); };
    const std::vector<Band> bands = computeBands();
    {
        const juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        // One pixel inside the plot box on all sides, so the bands do not cover its border.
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
                // The extra half pixel hides the seam that antialiasing would leave between two
                // bands; the next band is painted over it.
                g.fillRect(juce::Rectangle<float>(kLeft + b.start * W, kTop, (b.end - b.start) * W + 0.5f, H));
            }
            juce::Path path;
            // The number of points is fixed, so the curve has the same shape at each size. It is
            // stroked twice, wide in the dark ink and then narrow, to stay readable on both band
            // colours.
            for (int j = 0; j <= 260; ++j) {
                const double u = j / 260.0;
                const juce::Point<float> p{kLeft + static_cast<float>(u) * W, yOf(u)};
                if (j == 0)
                    path.startNewSubPath(p);
                else
                    path.lineTo(p);
            }
            g.setColour(theme.colour(curveInk));
            g.strokePath(path, juce::PathStrokeType(3.4f));
            g.setColour(theme.colour(curveHalo));
            g.strokePath(path, juce::PathStrokeType(1.8f));
            for (const float m : markers) {
                if (!std::isfinite(m))
                    continue;
                // The x position uses the marker as it is, while y is clamped. A marker outside
                // 0..1 therefore falls outside the plot and is clipped instead of piling up at the
                // edge.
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
            // The boundaries lie at the true values, unlike the handles, which are moved inwards
            // near the edges. Rounding x keeps the 1 px line sharp.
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
        auto [start, end] = flashWindow(flashGroup).value_or(std::pair{0.0f, 0.0f});
        // Pulls the window in by the 7.5 px radius of the halo, so the dot stays inside its own
        // band, but by no more than half the band. With W = 250 the inset is 0.03: a band 0.4..0.6
        // becomes 0.43..0.57, and a velocity of 0.59 is drawn at 0.57. Edges at 0 and 1 are not
        // pulled in.
        const float inset = std::min((end - start) / 2.0f, 7.5f / W);
        if (start > 0.0f)
            start += inset;
        if (end < 1.0f)
            end -= inset;
        const float v = std::isfinite(flashVelocity) ? flashVelocity : 0.0f;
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
    // The label line has one use at a time: the values of the dragged pair during a handle drag,
    // otherwise the vertical scale when it is above 1. The scale is a power of two, so the cast to
    // int loses nothing.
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

namespace {

// Height of the attack and hold handles; the release handle sits on the baseline instead.
constexpr float kEnvTop = 9.0f;
// A reach of 12 px, kept squared so that hitTestHandle can compare distances without a square
// root.
constexpr double kGrabRadius2 = 144.0;
constexpr const char* kEnvelopeTip =
    "Shape each triggered sample with Attack, Hold and Release. Drag the handles or time values; double-click or "
    "right-click a value to type milliseconds. Double-click the graph for the full sample.";

// Seconds as "%.1f s", never "-0.0 s".
juce::String tenthsOfSeconds(double seconds)
{
    juce::String text = juce::String::formatted("%.1f", seconds);
    if (text == "-0.0")
        text = "0.0";
    return text + " s";
}

// A time clamped to its limits; one that is not a number keeps `fallback`.
double clampOr(double v, double lo, double hi, double fallback) { return std::isnan(v) ? fallback : std::clamp(v, lo, hi); }

}  // namespace

EnvelopePanel::TimeField::TimeField(const juce::String& name, double minimum, double maximum, double midPoint)
    : juce::Slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox)
{
    setName(name);
    setTitle(name);
    setTooltip(name + " time. Drag to adjust; double-click or right-click to type milliseconds.");
    // The range has to be set before the skew, which is computed from the limits in force at that
    // moment.
    setRange(minimum, maximum, 0.1);
    setSkewFactorFromMidPoint(midPoint);
    // A drag moves the value from where it was, 180 px for the whole range.
    setSliderSnapsToMousePosition(false);
    setMouseDragSensitivity(180);
}

void EnvelopePanel::TimeField::openValueEntry()
{
    valueEntry.open(*this, juce::String(getValue(), 1), getName(), "ms", {});
}

// Text shown in the field. While no envelope is set it gives the meaning of the defaults and not
// the number in the slider: Hold reads "Full" and the release, held as 1 ms, reads "0 ms".
juce::String EnvelopePanel::TimeField::valueText() const
{
    if (showsDefault)
        return getName() == "Hold" ? "Full" : "0 ms";
    const double v = getValue();
    // Values that would round to 1000 ms change to seconds: 999.4 gives "999 ms", 999.5 gives "1.0
    // s" and 1500 gives "1.5 s".
    if (v < 999.5)
        return juce::String(static_cast<int>(std::lround(v))) + " ms";
    return tenthsOfSeconds(v / 1000.0);
}

void EnvelopePanel::TimeField::mouseDown(const juce::MouseEvent& e)
{
    // The slider does not see this press, so opening the entry does not start a drag or a gesture.
    if (e.mods.isCtrlDown() || e.mods.isPopupMenu()) {
        openValueEntry();
        return;
    }
    // A fresh press lifts the block that settleGesture set. Until then, movements of a button that
    // is still held are ignored by mouseDrag.
    dragBlocked = false;
    juce::Slider::mouseDown(e);
}

void EnvelopePanel::TimeField::mouseDrag(const juce::MouseEvent& e)
{
    if (dragBlocked || !isEnabled())
        return;
    juce::Slider::mouseDrag(e);
}

void EnvelopePanel::TimeField::mouseDoubleClick(const juce::MouseEvent&) { openValueEntry(); }

void EnvelopePanel::TimeField::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    widgets::paintRoundedBox(g, bgInset, border, getLocalBounds().toFloat(),
                             std::min(h / 2.0f, static_cast<float>(theme.radiusControl)));
    const float nameH = std::min(std::max(h - 6.0f, 0.0f), 13.0f);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({10.5f, 400, 0.0f}));
    g.drawText(getName(), juce::Rectangle<float>(2.0f, 3.0f, std::max(w - 4.0f, 0.0f), nameH),
               juce::Justification::centred, false);
    g.setColour(theme.colour(isEnabled() ? textBright : textMuted));
    g.setFont(widgets::makeFont({13.0f, 700, 0.0f}));
    g.drawText(valueText(), juce::Rectangle<float>(2.0f, 3.0f + nameH, std::max(w - 4.0f, 0.0f), std::max(h - 3.0f - nameH, 0.0f)),
               juce::Justification::centred, false);
}

EnvelopePanel::GestureVisibilityWatcher::GestureVisibilityWatcher(EnvelopePanel& owner)
    : PanelGestureWatcher(owner, [&owner] { owner.settleGesture(); })
{
}

EnvelopePanel::EnvelopePanel()
{
    setName("Envelope");
    setTooltip(kEnvelopeTip);
    widgets::appendAllLanesHint(*this);
    auto all = fields();
    // The index is captured by value, since the handlers run long after the loop has ended. All
    // three fields share the drag handlers, and only the value handler needs to know which time
    // changed.
    for (int i = 0; i < 3; ++i) {
        TimeField& f = *all[static_cast<std::size_t>(i)];
        f.onDragStart = [this] { fieldDragStarted(); };
        f.onValueChange = [this, i] { fieldValueChanged(i); };
        f.onDragEnd = [this] { fieldDragEnded(); };
        addAndMakeVisible(f);
    }
    refreshTimeField();
    gestureWatcher = std::make_unique<GestureVisibilityWatcher>(*this);
}

EnvelopePanel::~EnvelopePanel() = default;

// Below this height the time fields are hidden and the graph takes their place. refreshTimeField
// and fieldDragStarted test for more than 130, which is the same limit for whole pixels.
bool EnvelopePanel::fieldsShown() const { return getHeight() >= 131; }

float EnvelopePanel::graphHeight() const
{
    const float h = static_cast<float>(getHeight());
    // The difference of 42 px is the row of fields that resized() places at the bottom. At a
    // height of 131 the graph gets 63 px, at 130 it gets 104.
    return std::max(fieldsShown() ? h - 68.0f : h - 26.0f, 0.0f);
}

float EnvelopePanel::graphWidth() const { return std::max(static_cast<float>(getWidth()) - 24.0f, 1.0f); }

double EnvelopePanel::sampleSeconds() const { return sampleLength > 0.0 && std::isfinite(sampleLength) ? sampleLength : 1.0; }

// Seconds covered by the width of the graph: the sample length, or more if the envelope is longer.
// Dividing by 0.92 puts the release handle at 92 % of the width, so there is room to drag it
// further. An envelope of 1840 ms over a 1 s sample shows 2 s.
double EnvelopePanel::shownSpan() const
{
    // During a handle drag the span from the press is kept. Otherwise the scale would change with
    // the dragged time and the handle would slide away from the pointer.
    if (activeHandle != 0)
        return span;
    const double L = sampleSeconds();
    const double E = (attackMs + holdMs + releaseMs) / 1000.0 / 0.92;
    return envelopeSet && std::isfinite(E) && L < E ? E : L;
}

// Times past the ends land on the edge of the graph, and a span that is zero or not finite puts
// everything at the left edge instead of dividing by it.
float EnvelopePanel::timeX(double seconds, double across) const
{
    const double f = across > 0.0 && std::isfinite(across) ? seconds / across : 0.0;
    return kLeft + static_cast<float>(std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0) * graphWidth();
}

// Picks the grid distance from 0.01, 0.02, 0.05, 0.1 and so on up to 10 s, taking the first that
// gives at most six steps. For a span of 2 s, 0.2 would give ten steps, so 0.5 with four is used.
// The limit of 9.999 stops at 10 even if the products carry a rounding error.
double EnvelopePanel::gridStep(double across)
{
    double step = 0.01;
    constexpr double factors[] = {2.0, 2.5, 2.0};
    for (int i = 0; std::isfinite(across) && across / step > 6.0 && step < 9.999; ++i)
        step *= factors[i % 3];
    return step;
}

// Examples: 0.5 gives "500 ms", 2.0 gives "2 s" and 2.5 gives "2.5 s". The first limit keeps
// 0.9996 from being written as "1000 ms".
juce::String EnvelopePanel::gridLabel(double seconds)
{
    if (seconds < 0.9995)
        return juce::String(static_cast<int>(std::lround(seconds * 1000.0))) + " ms";
    const double whole = std::round(seconds);
    if (std::fabs(seconds - whole) < 1e-6)
        return juce::String(static_cast<juce::int64>(whole)) + " s";
    return tenthsOfSeconds(seconds);
}

// The envelope that stands for "not set": no attack, a hold over the whole sample up to 10 s, and
// the shortest release. Without a usable sample length the hold is 1000 ms.
std::array<double, 3> EnvelopePanel::defaultTimes() const
{
    const double hold = sampleLength > 0.0 ? clampOr(sampleLength * 1000.0, 0.0, 10000.0, 1000.0) : 1000.0;
    return {0.0, hold, 1.0};
}

// Returns 1 for attack, 2 for hold, 3 for release and 0 for none, taking the nearest handle within
// reach. While no envelope is set, the handles are tested where paintContent draws the defaults:
// at the start, and above each other at the end of the sample.
int EnvelopePanel::hitTestHandle(float x, float y) const
{
    const float G = graphHeight(), W = graphWidth();
    if (!(G > 0.0f && x >= 4.0f && y >= -3.0f && y < G + 13.0f && x < W + 20.0f))
        return 0;
    const double a = envelopeSet ? attackMs : 0.0;
    const double h = envelopeSet ? holdMs : sampleSeconds() * 1000.0;
    const double r = envelopeSet ? releaseMs : 0.0;
    const double across = shownSpan();
    const float yG = G + 5.0f;
    const auto d2 = [&](double ms, float hy) {
        const double dx = x - timeX(ms / 1000.0, across), dy = y - hy;
        return dx * dx + dy * dy;
    };
    const double dA = d2(a, kEnvTop), dH = d2(a + h, kEnvTop), dR = d2(a + h + r, yG);
    const double dR2 = std::min(dR, kGrabRadius2);
    // Ties go to attack, then hold, then release. With a hold of 0 both upper handles share a
    // point, and a press there takes the attack.
    if (dA <= std::min(dR2, dH))
        return 1;
    if (dH <= dR2)
        return 2;
    return dR <= kGrabRadius2 ? 3 : 0;
}

// The one place where the three times are limited on the way in. A negative attack means "not
// set", and so does one that is not a number, because the comparison is false for it. The times
// then take fixed values, so no old numbers remain behind the flag.
void EnvelopePanel::store(double attack, double hold, double release)
{
    envelopeSet = attack >= 0.0;
    if (!envelopeSet) {
        attackMs = holdMs = 0.0;
        releaseMs = 1.0;
        return;
    }
    attackMs = std::min(attack, 1000.0);
    holdMs = clampOr(hold, 0.0, 10000.0, 0.0);
    releaseMs = clampOr(release, 1.0, 10000.0, 1.0);
}

void EnvelopePanel::putDefaults()
{
    const auto d = defaultTimes();
    store(d[0], d[1], d[2]);
}

// Passes the envelope on in the hooks' form, where three times -1 stand for "not set".
void EnvelopePanel::report(const std::function<void(float, float, float, bool)>& hook, bool allLanesEdit) const
{
    if (!hook)
        return;
    if (!envelopeSet)
        hook(-1.0f, -1.0f, -1.0f, allLanesEdit);
    else
        hook(static_cast<float>(attackMs), static_cast<float>(holdMs), static_cast<float>(releaseMs), allLanesEdit);
}

// Finishes an edit along one of two paths. A listener with onGestureEnd gets a last live value and
// then the end; one without it gets a single onCommit. An edit is not delivered both ways.
void EnvelopePanel::commitEnvelope(bool allLanesEdit)
{
    if (onGestureEnd) {
        report(onLive, allLanesEdit);
        onGestureEnd();
    } else {
        report(onCommit, allLanesEdit);
    }
}

// Ends a handle or field drag without a mouse release, as when the panel is hidden, disabled or
// made too low for the fields. Changed values stay and are handed over. An untouched drag goes
// back to the state before the press, including "not set". With nothing open, no hook is called,
// so repeated calls from the watcher do no harm.
void EnvelopePanel::settleGesture()
{
    const bool handle = activeHandle != 0, field = fieldDragActive;
    const bool changed = (handle && dragged) || (field && fieldDragChanged);
    // A field drag that moved nothing may still have replaced "not set" with the defaults; the
    // pending values undo that. They are -1 in this case, which store() reads as "not set".
    if (field && !fieldDragChanged)
        store(pendingAttack, pendingHold, pendingRelease);
    else if (handle && !dragged && wasUnset)
        store(-1.0, -1.0, -1.0);
    activeHandle = 0;
    dragged = wasUnset = fieldDragActive = fieldDragChanged = false;
    for (auto* f : fields()) {
        // The button may still be down on a slider. The block keeps its remaining movements from
        // starting a new edit after this one has been settled.
        f->dragBlocked = true;
        f->valueEntry.close();
    }
    if (handle || field) {
        if (onGestureEnd)
            onGestureEnd();
        else if (changed)
            report(onCommit, allLanes);
    }
    refreshTimeField();
    repaint();
}

void EnvelopePanel::refreshTimeField()
{
    // During a field drag the slider itself holds the newest value, and setting it from here would
    // work against the hand that moves it.
    if (fieldDragActive)
        return;
    const std::array<double, 3> values = envelopeSet ? std::array{attackMs, holdMs, releaseMs} : defaultTimes();
    const bool enabled = !levels.empty() && getHeight() > 130;
    auto all = fields();
    for (std::size_t i = 0; i < all.size(); ++i) {
        TimeField& f = *all[i];
        f.setEnabled(enabled);
        // Without notification, because a change message would come back through fieldValueChanged
        // and be taken for an edit.
        f.setValue(values[i], juce::dontSendNotification);
        f.showsDefault = !envelopeSet;
        f.repaint();
    }
}

// Opens a gesture for a field and keeps the old times, so a drag that changes nothing can be taken
// back. An unset envelope is remembered as -1 and replaced with the defaults, because a single
// time can only be changed when all three are numbers.
void EnvelopePanel::fieldDragStarted()
{
    if (fieldDragActive || levels.empty() || getHeight() <= 130)
        return;
    if (onGestureBegin)
        onGestureBegin();
    if (envelopeSet) {
        pendingAttack = attackMs;
        pendingHold = holdMs;
        pendingRelease = releaseMs;
    } else {
        pendingAttack = pendingHold = pendingRelease = -1.0;
        putDefaults();
    }
    // Has to come before fieldDragActive is set, since refreshTimeField returns at once while that
    // flag is true and the fields would keep showing their default texts.
    refreshTimeField();
    fieldDragActive = true;
    fieldDragChanged = false;
}

// Handles both drags and single changes, such as a typed time. In a drag it stores and reports
// live, and fieldDragEnded finishes later. Without one it opens a gesture itself, reports, commits
// and closes in the same call, so a listener sees the same order of events either way.
void EnvelopePanel::fieldValueChanged(int field)
{
    auto all = fields();
    TimeField& f = *all[static_cast<std::size_t>(std::clamp(field, 0, 2))];
    if (widgets::isDisabledInTree(f))
        return;
    // Read before a drag begins: beginning refreshes the fields.
    const double v = f.getValue();
    const bool wasActive = fieldDragActive;
    if (!wasActive)
        fieldDragStarted();
    std::array<double, 3> times = envelopeSet ? std::array{attackMs, holdMs, releaseMs} : defaultTimes();
    // A value that is not finite keeps the old time of that field, so the other two and the
    // envelope stay valid.
    times[static_cast<std::size_t>(std::clamp(field, 0, 2))] = std::isfinite(v) ? v : times[static_cast<std::size_t>(field)];
    store(times[0], times[1], times[2]);
    fieldDragChanged = true;
    const bool alt = juce::ModifierKeys::currentModifiers.isAltDown();
    report(onLive, alt);
    if (!wasActive) {
        // Cleared before the commit and the refresh; the refresh would skip the fields while the
        // flag is set.
        fieldDragActive = false;
        fieldDragChanged = false;
        commitEnvelope(alt);
        refreshTimeField();
    }
    repaint();
}

void EnvelopePanel::fieldDragEnded()
{
    // settleGesture may already have closed this drag while the button was held. The slider still
    // reports its end, and that must not commit a second time.
    if (!fieldDragActive)
        return;
    fieldDragActive = false;
    const bool alt = juce::ModifierKeys::currentModifiers.isAltDown();
    if (fieldDragChanged) {
        fieldDragChanged = false;
        commitEnvelope(alt);
    } else {
        // Nothing moved, so the times from before the press come back. The gesture was opened,
        // however, and still needs its end.
        store(pendingAttack, pendingHold, pendingRelease);
        if (onGestureEnd)
            onGestureEnd();
    }
    refreshTimeField();
    repaint();
}

void EnvelopePanel::trackModifiers(const juce::ModifierKeys& mods)
{
    altHeld = allLanes = mods.isAltDown();
    // Unlike the velocity map, the mark also needs a loaded sample, because without levels the
    // mouse cannot edit anything here.
    const bool glow = hovering && altHeld && isEnabled() && !levels.empty();
    if (glow != glowShown) {
        glowShown = glow;
        repaint();
    }
}

void EnvelopePanel::mouseMove(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
    if (!levels.empty())
        setMouseCursor(hitTestHandle(e.position.x, e.position.y) != 0 ? juce::MouseCursor::LeftRightResizeCursor
                                                                      : juce::MouseCursor::NormalCursor);
}

void EnvelopePanel::mouseEnter(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
}

void EnvelopePanel::mouseExit(const juce::MouseEvent& e)
{
    hovering = false;
    trackModifiers(e.mods);
}

// Takes hold of a handle. An unset envelope is turned into the defaults so there are numbers to
// drag, and wasUnset lets mouseUp undo this after a plain click.
void EnvelopePanel::mouseDown(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
    if (!isEnabled() || levels.empty())
        return;
    activeHandle = hitTestHandle(e.position.x, e.position.y);
    if (activeHandle == 0)
        return;
    if (onGestureBegin)
        onGestureBegin();
    if (envelopeSet)
        store(attackMs, holdMs, releaseMs);  // an attack that is not a number counts as not set
    wasUnset = !envelopeSet;
    if (!envelopeSet)
        putDefaults();
    // Fixed once for the whole drag and used by shownSpan. A sample of 1 s with the defaults gives
    // 1.001 / 0.92, so the graph goes from 1 s to about 1.09 s when pressed and the handle gets
    // room to move to the right.
    span = std::max((attackMs + holdMs + releaseMs) / 1000.0 / 0.92, sampleSeconds());
    pressX = e.position.x;
    // The position of the handle on the time axis, not its duration: for the hold handle this is
    // attack plus hold. mouseDrag takes the earlier parts off again.
    const double t = activeHandle == 1 ? attackMs : activeHandle == 2 ? attackMs + holdMs : attackMs + holdMs + releaseMs;
    pressTime = t / 1000.0;
    dragged = false;
    repaint();
}

void EnvelopePanel::mouseDrag(const juce::MouseEvent& e)
{
    hovering = true;
    trackModifiers(e.mods);
    // A position that is not a number moves nothing and reports nothing.
    if (!isEnabled() || activeHandle == 0 || std::isnan(e.position.x))
        return;
    // A press that has not moved sideways does not count as a drag, so a shaky click does not turn
    // the defaults into a set envelope.
    if (!dragged && e.position.x == pressX)
        return;
    const double k = e.mods.isShiftDown() ? 0.2 : 1.0;
    // Shift scales the whole distance from the press, not just the part moved since the key went
    // down. With a graph of 200 px, a span of 2 s and a handle pressed at 0.5 s, 10 px gives 600
    // ms, or 520 ms with Shift.
    const double t = ((e.position.x - pressX) / graphWidth() * span * k + pressTime) * 1000.0;
    if (activeHandle == 1)
        attackMs = clampOr(t, 0.0, 1000.0, attackMs);
    else if (activeHandle == 2)
        holdMs = clampOr(t - attackMs, 0.0, 10000.0, holdMs);
    else
        releaseMs = clampOr(t - attackMs - holdMs, 1.0, 10000.0, releaseMs);
    dragged = true;
    refreshTimeField();
    report(onLive, allLanes);
    repaint();
}

// Reports a moved handle once more, or takes back the defaults that a plain click put in. The
// state is cleared before the closing hook, so a settleGesture caused by that hook finds nothing
// left to do.
void EnvelopePanel::mouseUp(const juce::MouseEvent& e)
{
    trackModifiers(e.mods);
    if (activeHandle == 0)
        return;
    const bool moved = dragged;
    if (moved)
        report(onLive, allLanes);
    else if (wasUnset)
        store(-1.0, -1.0, -1.0);
    activeHandle = 0;
    fieldDragActive = fieldDragChanged = dragged = wasUnset = false;
    if (onGestureEnd)
        onGestureEnd();
    else if (moved)
        commitEnvelope(allLanes);
    refreshTimeField();
    repaint();
}

// Removes the envelope, so the full sample plays. onCommit is called directly, even if
// onGestureEnd is set: the open gesture has just been cancelled and this is an edit of its own.
void EnvelopePanel::mouseDoubleClick(const juce::MouseEvent& e)
{
    trackModifiers(e.mods);
    if (!isEnabled() || levels.empty())
        return;
    activeHandle = 0;
    dragged = wasUnset = fieldDragActive = fieldDragChanged = false;
    if (onGestureCancel)
        onGestureCancel();
    store(-1.0, -1.0, -1.0);
    refreshTimeField();
    repaint();
    if (onCommit)
        onCommit(-1.0f, -1.0f, -1.0f, e.mods.isAltDown());
}

void EnvelopePanel::enablementChanged()
{
    if (!isEnabled())
        settleGesture();
    trackModifiers(juce::ModifierKeys::currentModifiers);
}

void EnvelopePanel::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    trackModifiers(mods);
    if (auto* parent = getParentComponent())
        parent->modifierKeysChanged(mods);
}

// Shows or hides the row of time fields according to the height. Hiding also closes an open text
// entry and ends a field drag, because a hidden slider could not finish it in view.
void EnvelopePanel::resized()
{
    if (!fieldsShown()) {
        if (fieldDragActive)
            settleGesture();
        for (auto* f : fields()) {
            f->dragBlocked = true;
            f->valueEntry.close();
            f->setVisible(false);
            f->setAccessible(false);
        }
    } else {
        const int F = std::max(getWidth() - 24, 0);
        // Three equal widths with two gaps of 6 px; the last field takes what the division leaves
        // over. A panel 241 px wide has 217 px to share, which gives 68, 68 and 69.
        const int each = std::max(std::min(F, (F - 12) / 3), 0);
        int x = 12, left = F;
        auto all = fields();
        for (std::size_t i = 0; i < all.size(); ++i) {
            const int width = i < 2 ? std::min(each, left) : left;
            all[i]->setBounds(x, getHeight() - 42, width, 36);
            all[i]->setVisible(true);
            all[i]->setAccessible(true);
            left -= width;
            const int gap = i < 2 ? std::min(6, left) : 0;
            x += width + gap;
            left -= gap;
        }
    }
    refreshTimeField();
}

std::unique_ptr<juce::AccessibilityHandler> EnvelopePanel::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::slider);
}

void EnvelopePanel::paint(juce::Graphics& g) { paintContent(g, !isEnabled()); }

void EnvelopePanel::paintHandle(juce::Graphics& g, juce::Point<float> centre, float alpha)
{
    const auto& theme = Theme::get();
    // The disc in the plot colour hides the envelope line behind the ring, so the handle looks
    // hollow.
    g.setColour(theme.colour(plotBg));
    g.fillEllipse(centre.x - 5.0f, centre.y - 5.0f, 10.0f, 10.0f);
    g.setColour(theme.colour(accent).withAlpha(alpha));
    g.drawEllipse(centre.x - 4.0f, centre.y - 4.0f, 8.0f, 8.0f, 2.0f);
}

void EnvelopePanel::paintContent(juce::Graphics& g, bool disabled)
{
    const widgets::DisabledLayer layer(g, disabled);
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float G = graphHeight(), W = graphWidth(), yG = G + 5.0f;
    const float radius = static_cast<float>(theme.radiusControl);
    if (!noBackground)
        widgets::paintRoundedBox(g, bgPanel, borderSoft, getLocalBounds().toFloat(), radius);
    const juce::Rectangle<float> card(kLeft, kTop, W, G + 15.0f);
    widgets::paintRoundedBox(g, plotBg, borderSoft, card, radius);
    const auto laneColour = [&](int lane, juce::Colour fallback) {
        // Relies on the theme's lane colours following laneKick in order. Lanes above 5 share the
        // last colour, and a negative lane uses the fallback.
        return lane >= 0 ? theme.colour(laneKick + std::min(lane, 5)) : fallback;
    };
    {
        const juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        clip.addRoundedRectangle(13.0f, 6.0f, std::max(W - 2.0f, 0.0f), G + 13.0f, std::max(radius - 1.0f, 0.0f));
        g.reduceClipRegion(clip);
        if (levels.empty()) {
            const juce::Colour muted = theme.colour(textMuted);
            g.setColour(muted.withAlpha(muted.getFloatAlpha() * 0.7f));
            g.setFont(widgets::makeFont({12.0f, 700, 0.0f}));
            g.drawText("NO ZEM LOADED", card, juce::Justification::centred, false);
        } else {
            const double across = shownSpan();
            // Grid: lines inside the span only, none at the card's right edge.
            const double step = gridStep(across);
            const juce::Colour line = theme.colour(borderSoft);
            const juce::Colour ink = theme.colour(textMuted);
            const juce::Font labelFont = widgets::makeFont({10.5f, 400, 0.0f});
            g.setFont(labelFont);
            float lastRight = -1.0e9f;
            for (int k = 1; k <= 1000 && k * step < 0.999 * across; ++k) {
                const double T = k * step;
                const float x = timeX(T, across);
                if (yG > 5.0f) {
                    g.setColour(line.withAlpha(line.getFloatAlpha() * 0.6f));
                    g.fillRect(juce::Rectangle<float>(x - 0.5f, 5.0f, 1.0f, yG - 5.0f));
                }
                const juce::String text = gridLabel(T);
                const float bw = std::ceil(labelFont.getStringWidthFloat(text)) + 4.0f;
                const float left = x - bw / 2.0f, right = left + bw;
                // Skips only the text, as the grid line is already drawn. A label needs more than
                // 4 px to the one before it and must end inside the card.
                if (left <= lastRight + 4.0f || right >= kLeft + W)
                    continue;
                g.setColour(ink.withAlpha(ink.getFloatAlpha() * 0.8f));
                g.drawText(text, juce::Rectangle<float>(left, yG + 1.0f, bw, 13.0f), juce::Justification::centred, false);
                lastRight = right;
            }
            // Level bars up to the sample's end, dimmed past the envelope's end.
            const float end = timeX(sampleLength > 0.0 ? sampleLength : 0.0, across);
            const float envEnd = timeX((attackMs + holdMs + releaseMs) / 1000.0, across);
            const juce::Colour bar = laneColour(levelColourLane, juce::Colour(0xFFF2C14Eu));
            const std::size_t n = levels.size();
            // The bars divide the drawn length of the sample, not the width of the graph, so they
            // get narrower when the envelope runs past the sample.
            const float each = (end - kLeft) / static_cast<float>(n);
            const bool peakOk = std::isfinite(peakLevel) && peakLevel > 0.0f;
            const float log16 = std::log(16.0f);
            for (std::size_t i = 0; i < n; ++i) {
                const float v = levels[i];
                const float x = kLeft + static_cast<float>(i) * each;
                const float u = peakOk && std::isfinite(v) ? std::clamp(v / peakLevel, 0.0f, 1.0f) : 0.0f;
                // Logarithmic height that keeps quiet parts visible: 0 stays 0, the peak fills the
                // graph, and a fifth of the peak gives log 4 / log 16, which is half the height. A
                // peak that is zero or not finite draws no bars.
                const float barH = G * std::log(1.0f + 15.0f * u) / log16;
                if (!(barH > 0.0f))
                    continue;
                g.setColour(bar.withAlpha(static_cast<juce::uint8>(envelopeSet && x >= envEnd ? 0x41 : 0xD9)));
                g.fillRect(juce::Rectangle<float>(x, yG - barH, std::max(each, 0.5f), barH));
            }
            const juce::Colour env = laneColour(envelopeColourLane, theme.colour(accent));
            if (envelopeSet) {
                const juce::Point<float> pa{timeX(attackMs / 1000.0, across), kEnvTop};
                const juce::Point<float> ph{timeX((attackMs + holdMs) / 1000.0, across), kEnvTop};
                const juce::Point<float> pr{envEnd, yG};
                juce::Path path;
                path.startNewSubPath(kLeft, yG);
                path.lineTo(pa);
                path.lineTo(ph);
                path.lineTo(pr);
                path.closeSubPath();
                g.setColour(env.withAlpha(static_cast<juce::uint8>(0x1A)));
                g.fillPath(path);
                g.setColour(env.withAlpha(static_cast<juce::uint8>(0xE6)));
                g.strokePath(path, juce::PathStrokeType(2.0f));
                paintHandle(g, pa, activeHandle == 1 ? 0.95f : 0.7f);
                paintHandle(g, ph, activeHandle == 2 ? 0.95f : 0.7f);
                paintHandle(g, pr, activeHandle == 3 ? 0.95f : 0.7f);
            } else {
                // Without an envelope, a flat line at full level and handles at the default points
                // show what can be grabbed. They match the positions that hitTestHandle tests.
                g.setColour(env.withAlpha(static_cast<juce::uint8>(0x73)));
                g.drawLine(kLeft, kEnvTop, kLeft + W, kEnvTop, 2.0f);
                const float xL = timeX(sampleSeconds(), across);
                paintHandle(g, {kLeft, kEnvTop}, 0.7f);
                paintHandle(g, {xL, kEnvTop}, 0.7f);
                paintHandle(g, {xL, yG}, 0.7f);
            }
        }
    }
    if (isEnabled() && !levels.empty() && hovering && altHeld) {
        const juce::Graphics::ScopedSaveState saved(g);
        // Moves the mark to the bottom of the panel; the velocity map draws it without such a
        // shift.
        g.addTransform(juce::AffineTransform::translation(0.0f, h - 12.0f));
        widgets::paintAllLanesMark(g, w);
    }
}

// --- layers panel ---------------------------------------------------------------------------

LayersPanel::LayersPanel(EditViewModel& m) : model(m)
{
    setName("Room channels");
    setTitle("Room channels");
    curveLink.setName("Curve link");
    curveLink.setTitle("Curve link");
    curveLink.setTooltip(juce::String::fromUTF8("Ganged edits \xE2\x80\x94 trims move together across layers"));
    // The second argument selects the setting. The numbers used in this panel are 0 for trim, 1
    // for solo, 2 for mute, 3 for the link of the curves and 5 for the level.
    curveLink.onClick = [this] { panelSetting(model, 3, 0, curveLink.getToggleState() ? 1.0f : 0.0f); };
    addAndMakeVisible(curveLink);
    for (int k = 0; k < 4; ++k) {
        auto& row = rows[static_cast<std::size_t>(k)];
        row.level = std::make_unique<widgets::K6RangeRibbon>("Room channel " + juce::String(k + 1) + " level",
                                                             widgets::K6RangeRibbon::level);
        row.level->setHelpText(juce::String::fromUTF8("Room channel level \xE2\x80\x94 0% silent, 100% unity"));
        row.level->onLevelDragStart = [this, k](const juce::MouseEvent&) { levelDragStarted(k); };
        row.level->onLevelChange = [this, k](double v) { levelChanged(k, v); };
        row.level->onLevelDragEnd = [this, k] { levelDragEnded(k); };
        for (const bool mute : {false, true}) {
            auto button = std::make_unique<widgets::K6Button>(mute ? "M" : "S", widgets::K6Button::Compact);
            button->customFont = widgets::FontSpec{14.0f, 700, 1.0f};
            // The button does not flip itself. flipChannelFlag writes the model and
            // refreshFromModel sets the lit state from it, so the button cannot show something the
            // model does not hold.
            button->setClickingTogglesState(false);
            button->onClick = [this, k, mute] { flipChannelFlag(k, mute); };
            // Added hidden: refreshFromModel shows as many rows as the selected slot needs.
            addChildComponent(*button);
            (mute ? row.mute : row.solo) = std::move(button);
        }
        addChildComponent(*row.level);
    }
}

LayersPanel::~LayersPanel() { stopTimer(); }

// Brings the panel in line with the model: rows, selection, switches and levels. It also cancels
// drags whose captured context is out of date, writes a diagnostic line when its text changes, and
// reports a changed row count last, when the panel already holds its new state.
void LayersPanel::refreshFromModel()
{
    EditBackend& backend = *model.backend;
    const int lane = std::clamp(model.selectedLane, 0, kEditLanes - 1);
    const int slot = model.selectedSlot;
    const int shownBefore = std::clamp(shown.shownRows, 3, 4);
    channels = readRoomChannels(backend, lane, slot);
    shown = layerRowsFrom(channels);
    const state::LayerBlock settings = model.shownLayerBlock();
    // The flag guards against re-entry. A refresh that arrives while selectLayerRow is running
    // leaves the selection to the outer call.
    if (!selecting) {
        const juce::ScopedValueSetter<bool> guard(selecting, true);
        selectedRow = selectLayerRow(model, shown);
    }
    curveLink.setToggleState(settings.layerOption != 0, juce::dontSendNotification);
    curveLink.setEnabled(!(model.isBusy && model.isBusy()));
    const LayerEditContext now = model.captureContext();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        auto& row = rows[k];
        const bool has = k < shown.rows.size();
        const LayerRow layerRow = has ? shown.rows[k] : LayerRow{};
        const int channel = std::clamp(std::max(0, layerRow.channel), 0, 5);
        row.level->lane = model.viewMode == 0 ? lane : -1;
        row.level->repaint();
        // A level being dragged is not overwritten with the stored value. The drag is cancelled if
        // the context changed, the row was disabled or the row now shows another channel, since it
        // would otherwise edit the wrong one.
        if (row.drag.active) {
            if (!(row.drag.stamp == now) || !layerRow.enabled || channel != row.drag.channel)
                cancelLevelGesture(row);
        } else {
            row.level->lowValue.setValue(settings.layers[static_cast<std::size_t>(channel)].levelPercent,
                                         juce::dontSendNotification);
        }
        row.solo->setToggleState(settings.layers[static_cast<std::size_t>(channel)].solo != 0, juce::dontSendNotification);
        row.mute->setToggleState(settings.layers[static_cast<std::size_t>(channel)].mute != 0, juce::dontSendNotification);
        // shownRows can exceed the number of real rows. The surplus rows are visible but disabled,
        // as `has` is false for them.
        const bool visible = static_cast<int>(k) < shown.shownRows;
        for (juce::Component* c : {static_cast<juce::Component*>(row.level.get()),
                                   static_cast<juce::Component*>(row.solo.get()),
                                   static_cast<juce::Component*>(row.mute.get())}) {
            c->setVisible(visible);
            c->setEnabled(has && layerRow.enabled);
        }
    }
    if (trimDrag->active && !(trimDrag->context == now)) {
        cancelTrimDrag();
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
        // Compares the formatted text, so a change that does not show in the line is not logged.
        // hasSnapshot lets the first one through.
        if (!hasSnapshot || line != formatLayersSnapshot(snapshot)) {
            snapshot = s;
            hasSnapshot = true;
            model.appendLogLine(line);
        }
    }
    repaint();
    if (std::clamp(shown.shownRows, 3, 4) != shownBefore && onRowCountChanged)
        onRowCountChanged();
}

void LayersPanel::timerCallback() { stopTimer(); }

// A row that does not exist gives channel 0, and others are limited to 0..5, so the result can
// index the layer arrays directly.
int LayersPanel::rowChannel(int row) const
{
    const bool has = row >= 0 && row < static_cast<int>(shown.rows.size());
    return has ? std::clamp(shown.rows[static_cast<std::size_t>(row)].channel, 0, 5) : 0;
}

// Rows repeat every 48 px from y = 36 but are 44 px high. The 4 px between them belong to no row:
// y = 79 is row 0, y = 82 gives -1 and y = 84 is row 1.
int LayersPanel::rowAt(float y) const
{
    for (int i = 0; i < std::min(shown.shownRows, 4); ++i) {
        const float top = 36.0f + 48.0f * static_cast<float>(i);
        if (y >= top && y < top + 44.0f)
            return i;
    }
    return -1;
}

// Gives level and trim together in dB, where 100 % adds 0 dB. A level of 50 % with a trim of +3 dB
// gives -6.02 + 3 and reads as 3.0 dB below zero. During a drag it uses the live level or trim, so
// the text follows the pointer. A level of zero or below, or one that is not finite, reads as
// minus infinity.
juce::String LayersPanel::readoutText(int row) const
{
    const int c = rowChannel(row);
    const state::LayerBlock settings = model.shownLayerBlock();
    const auto& ch = settings.layers[static_cast<std::size_t>(c)];
    const bool live = row >= 0 && row < 4 && rows[static_cast<std::size_t>(row)].drag.active;
    const double L = live ? rows[static_cast<std::size_t>(row)].liveLevel : static_cast<double>(ch.levelPercent);
    const juce::String minusInfinity = juce::String::fromUTF8("\xE2\x88\x92\xE2\x88\x9E dB");
    if (!(L > 0.0) || !std::isfinite(L))
        return minusInfinity;
    double T = ch.trimDb;
    if (trimDrag->active && (trimDrag->allChannels || trimDrag->channel == c))
        T = liveTrims(*trimDrag)[static_cast<std::size_t>(c)];
    if (!std::isfinite(T))
        T = 0.0;
    const double value = 20.0 * std::log10(std::min(L, 100.0) / 100.0) + T;
    if (!std::isfinite(value))
        return minusInfinity;
    juce::String text = juce::String::formatted("%.1f", value);
    if (text == "-0.0")
        text = "0.0";
    // Replaces the ASCII hyphen with the same minus sign that minusInfinity starts with.
    if (text.startsWithChar('-'))
        text = juce::String::fromUTF8("\xE2\x88\x92") + text.substring(1);
    return text + " dB";
}

// Drops a level drag and writes the starting level back, provided the captured target is still
// current. Nothing is recorded as a command. The slider itself may still be held, so `settling`
// makes levelChanged ignore it until the drag ends.
void LayersPanel::cancelLevelGesture(ChannelRow& row)
{
    row.drag.active = false;
    row.drag.ended = true;
    row.settling = true;
    if (row.drag.hasValue && model.isEditCurrent(row.drag.stamp, row.drag.ref, row.drag.key))
        model.setPanelValue(row.drag.ref, row.drag.key, 5, row.drag.channel, row.drag.value);
}

void LayersPanel::levelDragStarted(int k)
{
    if (k < 0 || k >= 4)
        return;
    auto& row = rows[static_cast<std::size_t>(k)];
    // The panel state is refreshed before the context, key and level are read, so they describe
    // the same moment. Later comparisons with the stamp depend on that.
    model.refreshPanelState();
    auto& d = row.drag;
    d.stamp = model.captureContext();
    d.ref = {model.selectedLane, model.selectedSlot};
    d.key = model.selectedSlot >= 0 ? model.selectedSlotKey : 0;
    d.channel = rowChannel(k);
    d.value = model.shownLayerBlock().layers[static_cast<std::size_t>(d.channel)].levelPercent;
    d.hasValue = true;
    d.active = true;
    d.ended = false;
    row.liveLevel = d.value;
    row.settling = false;
}

// Within a drag the value goes straight to the captured target, and levelDragEnded records one
// command for the whole movement. A change without a drag goes through panelSetting as an edit of
// its own.
void LayersPanel::levelChanged(int k, double v)
{
    if (k < 0 || k >= 4)
        return;
    auto& row = rows[static_cast<std::size_t>(k)];
    if (row.settling)
        return;
    if (row.drag.active) {
        if (!(row.drag.stamp == model.captureContext())) {
            cancelLevelGesture(row);
        } else {
            row.liveLevel = v;
            model.setPanelValue(row.drag.ref, row.drag.key, 5, row.drag.channel, static_cast<float>(v));
        }
    } else {
        row.liveLevel = v;
        panelSetting(model, 5, rowChannel(k), static_cast<float>(v));
    }
    repaint();
}

void LayersPanel::levelDragEnded(int k)
{
    if (k < 0 || k >= 4)
        return;
    auto& row = rows[static_cast<std::size_t>(k)];
    if (row.settling || !row.drag.active || !(row.drag.stamp == model.captureContext())) {
        if (row.drag.active)
            cancelLevelGesture(row);
    } else {
        row.drag.active = false;
        row.drag.ended = true;
        const auto live = static_cast<float>(row.liveLevel);
        // A drag that ends on its starting level records no command.
        if (live != row.drag.value) {
            auto command = std::make_unique<cmds::PanelCmd>();
            command->field = 5;
            command->row = row.drag.channel;
            command->target = row.drag.ref;
            command->key = row.drag.key;
            command->before = row.drag.value;
            command->after = live;
            // The live writes have already put the value into the model; the flag tells the
            // command so.
            command->appliedLive = true;
            // run() is handed a named pointer of the base type and not a temporary, so the command
            // is moved into one first.
            std::unique_ptr<EditCmdBase> owned = std::move(command);
            model.run(owned, true, "Panel setting");
        }
    }
    // Cleared on each way out, as a cancelled drag would otherwise block level changes until the
    // next press. The refresh then puts the slider back on the stored level.
    row.settling = false;
    refreshFromModel();
}

void LayersPanel::flipChannelFlag(int k, bool mute)
{
    // The flag is read after the refresh, so the click inverts the current state and not an older
    // one.
    model.refreshPanelState();
    const int c = rowChannel(k);
    const state::LayerBlock record = model.shownLayerBlock();
    const auto& ch = record.layers[static_cast<std::size_t>(c)];
    const bool on = (mute ? ch.mute : ch.solo) != 0;
    panelSetting(model, mute ? 2 : 1, c, on ? 0.0f : 1.0f);
    refreshFromModel();
}

bool LayersPanel::hitTest(int x, int y)
{
    if (shown.hasChannels)
        return true;
    // Without rows a lane without a kit opens its chooser under the panel; the
    // panel's own controls still take their clicks.
    for (auto* c : getChildren())
        if (c->isVisible() && c->getBounds().contains(x, y) && c->hitTest(x - c->getX(), y - c->getY()))
            return true;
    return false;
}

void LayersPanel::mouseDown(const juce::MouseEvent& e)
{
    // Ignores events from child components and clicks on disabled rows. What remains starts a trim
    // drag on the dB readout or selects the row.
    if (e.eventComponent != this || !shown.hasChannels)
        return;
    const int i = rowAt(e.position.y);
    if (i < 0 || i >= static_cast<int>(shown.rows.size()) || !shown.rows[static_cast<std::size_t>(i)].enabled)
        return;
    const float w = static_cast<float>(getWidth()), top = 36.0f + 48.0f * static_cast<float>(i);
    // The area of the dB readout as paint() draws it, with one extra pixel above and below. A
    // press here does not change the selected row.
    if (e.position.x >= w - 131.0f && e.position.x < w - 59.0f && e.position.y >= top + 3.0f && e.position.y < top + 23.0f) {
        startTrimDrag(i, e.position.y);
        return;
    }
    selectedRow = i;
    const int channel = std::max(shown.rows[static_cast<std::size_t>(i)].channel, 0);
    // Listeners are told only about a real change; clicking the selected channel again just
    // repaints.
    if (channel != model.selectedChannel) {
        model.selectedChannel = std::min(channel, 5);
        model.notifyChanged();
    }
    repaint();
}

void LayersPanel::mouseDrag(const juce::MouseEvent& e)
{
    if (e.eventComponent == this && trimDrag->active)
        moveTrimDrag(e.position.y);
}

void LayersPanel::mouseUp(const juce::MouseEvent& e)
{
    if (e.eventComponent == this && trimDrag->active)
        endTrimDrag();
}

// Captures everything a trim drag needs to finish or be undone: the target, the context and the
// trims of all channels. Whether channels move together is fixed here, so switching the link
// during a drag has no effect on it.
void LayersPanel::startTrimDrag(int k, float y)
{
    model.refreshPanelState();
    const state::LayerBlock record = model.shownLayerBlock();
    TrimDrag& d = *trimDrag;
    d = {};
    for (std::size_t c = 0; c < d.before.size(); ++c)
        d.before[c] = record.layers[c].trimDb;
    d.allChannels = record.layerOption != 0;
    d.context = model.captureContext();
    d.target = {model.selectedLane, model.selectedSlot};
    d.key = model.selectedSlot >= 0 ? model.selectedSlotKey : 0;
    d.channel = rowChannel(k);
    d.startY = std::isfinite(y) ? y : 0.0f;
    d.active = true;
}

void LayersPanel::moveTrimDrag(float y)
{
    TrimDrag& d = *trimDrag;
    if (!d.active)
        return;
    if (!(d.context == model.captureContext())) {
        cancelTrimDrag();
        repaint();
        return;
    }
    // Upward movement raises the trim. The offset is counted from the press and applied to the
    // starting trims, not added to the last result, so channels that hit a limit keep their
    // distance to the others when the pointer comes back.
    const float offset = (d.startY - y) * kTrimDbPerPixel;
    d.offsetDb = std::isfinite(offset) ? offset : 0.0f;
    const Trims live = liveTrims(d);
    if (d.allChannels)
        model.applyLayerTrims(d.target, d.key, live);
    else
        model.setPanelValue(d.target, d.key, 0, d.channel, live[static_cast<std::size_t>(std::clamp(d.channel, 0, 5))]);
    repaint();
}

void LayersPanel::endTrimDrag()
{
    // A set hook takes over the whole end of the drag. The drag state is left untouched and active
    // for it, and the code below does not run.
    if (onTrimDragEnd) {
        onTrimDragEnd();
        return;
    }
    const auto end = settleTrimDrag(model, *trimDrag, [this](const TrimDrag& d) {
        return model.isEditCurrent(d.context, d.target, d.key);
    });
    if (end == TrimDragEnd::settled)
        refreshFromModel();
    else if (end == TrimDragEnd::cancelled)
        repaint();
}

void LayersPanel::cancelTrimDrag()
{
    TrimDrag& d = *trimDrag;
    if (!d.active)
        return;
    // Cleared before the writes, so a refresh set off by them does not cancel the same drag again.
    d.active = false;
    // If the captured slot is no longer current, the starting trims would land in the wrong place,
    // so nothing is written.
    if (!model.isEditCurrent(d.context, d.target, d.key))
        return;
    if (d.allChannels)
        model.applyLayerTrims(d.target, d.key, d.before);
    else
        model.setPanelValue(d.target, d.key, 0, d.channel, d.before[static_cast<std::size_t>(std::clamp(d.channel, 0, 5))]);
}

// Applies the offset to the dragged channel, or to all when linked, and limits each one separately
// to -40..6 dB. Starting trims of 5 and -2 with an offset of 3 give 6 and 1; back at offset 0 they
// are 5 and -2 again, as the starting trims are not changed.
Trims liveTrims(const LayersPanel::TrimDrag& drag)
{
    Trims out = drag.before;
    const float offset = std::isfinite(drag.offsetDb) ? drag.offsetDb : 0.0f;
    for (int i = 0; i < 6; ++i)
        if (drag.allChannels || i == drag.channel)
            out[static_cast<std::size_t>(i)] = std::clamp(drag.before[static_cast<std::size_t>(i)] + offset, -40.0f, 6.0f);
    return out;
}

// Ends a trim drag and tells the caller what is left to do: `idle` means no drag was open,
// `cancelled` that the starting trims were put back if the target still exists, and `settled` that
// the result stands, with a command recorded if something changed.
TrimDragEnd settleTrimDrag(EditViewModel& m, LayersPanel::TrimDrag& drag,
                           const std::function<bool(const LayersPanel::TrimDrag&)>& targetExists)
{
    if (!drag.active)
        return TrimDragEnd::idle;
    if (!(m.captureContext() == drag.context)) {
        // The layer changed under the drag: put the start trims back, record nothing.
        const bool exists = targetExists && targetExists(drag);
        const LayersPanel::TrimDrag d = drag;
        drag = {};
        if (exists) {
            if (d.allChannels)
                m.applyLayerTrims(d.target, d.key, d.before);
            else
                m.setPanelValue(d.target, d.key, 0, std::clamp(d.channel, 0, 5),
                                d.before[static_cast<std::size_t>(std::clamp(d.channel, 0, 5))]);
        }
        return TrimDragEnd::cancelled;
    }
    // Works on a copy and resets the shared drag before calling the model, so a refresh during
    // those calls finds no active drag.
    const LayersPanel::TrimDrag d = drag;
    drag = {};
    const Trims after = liveTrims(d);
    if (d.allChannels) {
        // With no trim changed, because the pointer came back or the channels were at their
        // limits, no command is made.
        if (after == d.before)
            return TrimDragEnd::settled;
        auto command = std::make_unique<cmds::LayerTrimsCmd>();
        command->target = d.target;
        command->key = d.key;
        command->before = d.before;
        command->after = after;
        std::unique_ptr<EditCmdBase> owned = std::move(command);
        m.run(owned, true, "Channel trims");
        return TrimDragEnd::settled;
    }
    const auto i = static_cast<std::size_t>(std::clamp(d.channel, 0, 5));
    if (after[i] != d.before[i]) {
        // A channel's trim is the level field (0) of that channel.
        auto command = std::make_unique<cmds::PanelCmd>();
        command->field = 0;
        command->row = static_cast<std::int32_t>(i);
        command->target = d.target;
        command->key = d.key;
        command->before = d.before[i];
        command->after = after[i];
        command->appliedLive = true;
        std::unique_ptr<EditCmdBase> owned = std::move(command);
        m.run(owned, true, "Panel setting");
    }
    return TrimDragEnd::settled;
}

void LayersPanel::resized()
{
    const int w = getWidth();
    curveLink.setBounds(w - 33, 8, 29, 16);
    for (int i = 0; i < 4; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        // The same row grid of 36 + 48 * i is used in rowAt, mouseDown and paint. The four have to
        // change together, or clicks would miss what is drawn.
        const int y0 = 36 + 48 * i;
        row.level->setBounds(40, y0 + 21, std::max(w - 54, 0), 22);
        row.solo->setBounds(w - 53, y0 + 4, 18, 18);
        row.mute->setBounds(w - 32, y0 + 4, 18, 18);
    }
}

void LayersPanel::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    widgets::paintRoundedBox(g, bgRaised, borderSoft, getLocalBounds().toFloat(), static_cast<float>(theme.radiusControl));
    juce::Font caption = widgets::makeFont({10.5f, 800, 1.5f});
    caption.setHeight(7.875f);
    // The width of the caption decides how much room the header on the left may take, so the two
    // texts do not run into each other.
    const float G = std::ceil(caption.getStringWidthFloat("CURVE LINK"));
    juce::String header = "ROOM CHANNELS";
    if (model.selectedSlot >= 0)
        for (const auto& s : model.backend->stackSlots(static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1))))
            if (s.slot == model.selectedSlot && !s.name.empty())
                header << juce::String::fromUTF8(" \xC2\xB7 ") << juce::String::fromUTF8(s.name.c_str()).toUpperCase();
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({11.0f, 800, 2.0f}));
    g.drawText(header, juce::Rectangle<float>(14.0f, 4.0f, std::max(w - G - 59.0f, 0.0f), 24.0f), juce::Justification::centredLeft,
               true);
    g.setFont(caption);
    g.drawText("CURVE LINK", juce::Rectangle<float>(w - G - 39.0f, 4.0f, G, 24.0f), juce::Justification::centredRight, false);
    if (!shown.hasChannels)
        return;
    for (int i = 0; i < std::min(shown.shownRows, 4) && i < static_cast<int>(shown.rows.size()); ++i) {
        const LayerRow& row = shown.rows[static_cast<std::size_t>(i)];
        const float y0 = 36.0f + 48.0f * static_cast<float>(i);
        // A disabled row (a placeholder or an absent channel) is drawn through a layer
        // of opacity 0.38, not the 0.35 of a disabled widget.
        const bool dimmed = !row.enabled;
        // The layer must be ended further down under the same condition. The loop body has no
        // early exit between the two calls, and adding one would leave the layer open.
        if (dimmed)
            g.beginTransparencyLayer(0.38f);
        widgets::paintRoundedBox(g, bgInset, borderSoft, {14.0f, y0 + 4.0f, 18.0f, 18.0f},
                                 std::min(9.0f, static_cast<float>(theme.radiusSmall)));
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont({10.0f, 700, 0.0f}));
        g.drawText(juce::String(i + 1), juce::Rectangle<float>(14.0f, y0 + 4.0f, 18.0f, 18.0f), juce::Justification::centred, false);
        const bool selected = i == selectedRow && row.enabled;
        g.setColour(theme.colour(textBright).withMultipliedAlpha(selected ? 1.0f : 0.85f));
        g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
        // The name ends 8 px before the dB readout: from 40 it runs to w - 139, and the readout
        // starts at w - 131. Below a panel width of 190 it is given 10 px, so the width does not
        // become negative.
        g.drawText(juce::String::fromUTF8(row.name.c_str()),
                   juce::Rectangle<float>(40.0f, y0 + 4.0f, w < 190.0f ? 10.0f : w - 179.0f, 18.0f),
                   juce::Justification::centredLeft, true);
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont({13.5f, 400, 0.0f}));
        g.drawText(readoutText(i), juce::Rectangle<float>(w - 131.0f, y0 + 4.0f, 72.0f, 18.0f), juce::Justification::centredRight,
                   false);
        if (dimmed)
            g.endTransparencyLayer();
    }
}

std::unique_ptr<juce::AccessibilityHandler> LayersPanel::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::edit
