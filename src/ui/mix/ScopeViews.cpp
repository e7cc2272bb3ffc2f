/*
 * Draws the scrolling level scopes, the impulse-response chip, the draggable gate threshold and
 * the pre-trigger knob row of a mixer strip. The scopes read value rings from the host's lane
 * scope: scopeColumns reduces the newest samples to peak columns, smoothColumns softens them for
 * the shaper and reverb views, and path or bar painters draw the result. Views register with the
 * host's viz service, and tick asks ScopeKey whether the picture would differ before it repaints,
 * so a steady signal costs no painting. Parameter edits go the other way, from mouse or knob
 * callbacks into the host and then to its undo object, which may be null. The list of series a
 * view hands to its key has to match the series its paint reads.
 */
#include "ui/mix/ScopeViews.h"

#include "audio/params/ParamSlots.h"
#include "audio/params/ParamTable.h"
#include "ui/mix/PanFaderSection.h"
#include "ui/shell/ParamUndo.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/GlyphPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::ui::mix {

namespace {

// Doubles as the fallback in IrChip::paint, which swaps it for the host's IR status while there is
// one.
const juce::String kIrChipTooltip = juce::String::fromUTF8("Impulse response \xe2\x80\x94 factory or any standard IR file");

const Theme& svTheme() { return Theme::get(); }
juce::Colour svPalette(int i) { return Theme::get().colour(i); }
juce::Colour svLaneColour(int lane) { return svPalette(laneKick + clampLane(lane)); }
// Capped at half the height, so a very low panel ends in semicircles and the corners cannot
// overlap.
float svPanelRadius(float h) { return std::min(h / 2.0f, static_cast<float>(svTheme().radiusControl)); }

void svOutline(juce::Graphics& g, float w, float h)
{
    g.setColour(svPalette(borderSoft));
    // The half-pixel inset puts the one-pixel stroke on pixel centres, which keeps it crisp at
    // scale 1. The clamps keep a component under one pixel in size from giving a negative width or
    // height.
    widgets::tight::drawRoundedRectangle(g, 0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), svPanelRadius(h), 1.0f);
}

float svPixelScale(juce::Graphics& g)
{
    // The floor keeps svSnap from dividing by zero when the context reports no scale.
    return std::max(0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
}

// Halves away from zero, on the device pixel grid.
float svSnap(float x, float s) { return std::round(x * s) / s; }

float svClamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN gives 0

// Maps a series number 0 to 5 to an index in LaneScope::rings, before and after processing. Series
// 3, for example, is ring 6 in the pre table and ring 9 in the post table.
constexpr int kPreRings[6] = {0, 1, 2, 6, 7, 8};
constexpr int kPostRings[6] = {3, 4, 5, 9, 10, 11};

}  // namespace

// --- value texts -------------------------------------------------------------------------------

juce::String formatSignedWhole(double x)
{
    // Halves round upward, towards plus infinity: 2.5 gives 3 and -2.5 gives -2. The plus sign is
    // decided from x before rounding, while a minus comes from the rounded integer itself.
    const double r = std::floor(x + 0.5);
    if (!std::isfinite(r))
        return "0";
    const auto n = static_cast<long long>(r);
    return (x > 0.0 ? "+" : "") + juce::String(n);
}

juce::String formatWhole(double x)
{
    // The finite test has to come before the cast, because converting NaN or infinity to an
    // integer is undefined behaviour.
    const double r = std::floor(x + 0.5);
    return std::isfinite(r) ? juce::String(static_cast<long long>(r)) : juce::String("0");
}

juce::String formatWholeOrTenth(double x)
{
    if (x >= 10.0)
        return formatWhole(x);
    juce::String t = juce::String::formatted("%.1f", x);
    // A small negative such as -0.04 formats as "-0.0"; the sign is dropped so that the readout
    // does not flicker around zero.
    return t == "-0.0" ? juce::String("0.0") : t;
}

std::string formatFrequency(double x)
{
    char buf[32];
    // Precision falls as the number grows, to keep the text short: 55 gives "55.0", 440 gives
    // "440", 1234 gives "1.23k" and 12345 gives "12.3k". The branch is chosen from the value
    // before rounding.
    if (x >= 10000.0)
        std::snprintf(buf, sizeof buf, "%.1fk", x / 1000.0);
    else if (x >= 1000.0)
        std::snprintf(buf, sizeof buf, "%.2fk", x / 1000.0);
    else if (x >= 100.0)
        std::snprintf(buf, sizeof buf, "%.0f", x);
    else
        std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
}

// --- scope painting ----------------------------------------------------------------------------

void paintScopeBackground(juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.setColour(svPalette(plotBg));
    widgets::tight::fillRoundedRectangle(g, bounds.toFloat(), svPanelRadius(static_cast<float>(bounds.getHeight())));
}

juce::Path makeMirroredLevelPath(const float* v, int n, float W, float H)
{
    juce::Path p;
    // The negated comparisons turn away NaN sizes as well as zero and negative ones. The caller
    // then gets an empty path, which fills nothing.
    if (!(W > 0.0f) || !(H > 0.0f) || n <= 0 || v == nullptr)
        return p;
    const float c = H / 2.0f;
    // The factor 0.92 leaves headroom at full level. With H = 100 the centre is 50, so level 1
    // lands at y = 4 and its mirror image at 96, while level 0 lies on the centre line.
    const auto y = [&](int i) { return c * (1.0f - 0.92f * svClamp01(v[i])); };
    const auto x = [&](int i) { return (static_cast<float>(i) + 0.5f) * W / static_cast<float>(n); };
    // Points sit at column centres, half a column in from the sides, so the first and last levels
    // are carried flat to x = 0 and x = W. The outline runs along the top from left to right, then
    // returns right to left with y reflected about the centre as 2c - y.
    p.startNewSubPath(0.0f, y(0));
    for (int i = 0; i < n; ++i)
        p.lineTo(x(i), y(i));
    p.lineTo(W, y(n - 1));
    p.lineTo(W, 2.0f * c - y(n - 1));
    for (int i = n - 1; i >= 0; --i)
        p.lineTo(x(i), 2.0f * c - y(i));
    p.lineTo(0.0f, 2.0f * c - y(0));
    p.closeSubPath();
    return p;
}

std::vector<juce::Point<float>> levelPoints(const float* v, int n, float width, float height)
{
    std::vector<juce::Point<float>> pts;
    if (!(width > 0.0f) || !(height > 0.0f) || n <= 0 || v == nullptr)
        return pts;
    // One-sided counterpart of the mirrored path: the level rises from the bottom edge, and full
    // level stops 8 percent of the height below the top. Invalid sizes or data give an empty
    // vector, which callers test before using front() or back().
    pts.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        pts.emplace_back((static_cast<float>(i) + 0.5f) * width / static_cast<float>(n),
                         height * (1.0f - 0.92f * svClamp01(v[i])));
    return pts;
}

juce::Path makeLevelAreaPath(const float* v, int n, float width, float height)
{
    juce::Path p;
    const auto pts = levelPoints(v, n, width, height);
    if (pts.empty())
        return p;
    // Starts and ends on the bottom edge so that closing the path runs along the baseline and
    // encloses the area under the curve.
    p.startNewSubPath(0.0f, height);
    p.lineTo(0.0f, pts.front().y);
    for (const auto& q : pts)
        p.lineTo(q);
    p.lineTo(width, pts.back().y);
    p.lineTo(width, height);
    p.closeSubPath();
    return p;
}

const ValueRing& scopeSeries(const LaneScope& scope, bool pre, int s) noexcept
{
    // An out-of-range series number falls back to the nearest valid one, so the table lookup stays
    // in bounds.
    const int i = std::clamp(s, 0, 5);
    return scope.rings[static_cast<std::size_t>(pre ? kPreRings[i] : kPostRings[i])];
}

int scopeColumnCount(float width) noexcept
{
    // One column per whole pixel, between 8 and 2048; a NaN width fails the comparison and gives
    // 8. The upper limit equals the size of the std::array buffers in the paint code, so the two
    // must change together.
    if (!(width >= 8.0f))
        return 8;
    return width >= 2048.0f ? 2048 : static_cast<int>(width);
}

void scopeColumns(const ValueRing& ring, int g, int n, float* out) noexcept
{
    // Spreads the newest g samples over n columns and keeps the peak of each, so a short transient
    // survives when many samples share a column. Callers clamp g to kValueRingLength, since older
    // samples have been overwritten in the ring.
    const auto count = static_cast<std::int64_t>(ring.count);
    for (int i = 0; i < n; ++i) {
        float m = 0.0f;
        if (g > 0) {
            // Integer bounds split the window without gaps. With g = 10 and n = 4 the columns take
            // samples 0-1, 2-4, 5-6 and 7-9. With fewer samples than columns, b is raised to a + 1
            // so that a column still reads one sample: g = 2 and n = 4 reads 0, 0, 1, 1.
            const std::int64_t a = static_cast<std::int64_t>(g) * i / n;
            std::int64_t b = std::max(static_cast<std::int64_t>(g) * (i + 1) / n, a + 1);
            b = std::min<std::int64_t>(b, g);
            for (std::int64_t j = a; j < b; ++j) {
                // Position in the whole stream, not in the ring. It is negative while fewer than g
                // samples have been written; those are skipped, so the unfilled left part of the
                // scope reads as zero.
                const std::int64_t idx = count - g + j;
                if (idx < 0)
                    continue;
                const float v = ring.data[static_cast<std::size_t>(idx % kValueRingLength)];
                // Starting from zero and testing with > drops negative and NaN samples.
                if (v > m)
                    m = v;
            }
        }
        out[i] = m;
    }
}

void smoothColumns(float* c, int n) noexcept
{
    if (n < 3)
        return;
    // Weights 1/4, 1/2, 1/4, worked in place. prev holds the left neighbour as it was before
    // smoothing; reading c[i - 1] instead would feed smoothed values forward and smear the curve
    // to the right. The columns 0, 1, 0, 0 become 0, 0.5, 0.25, 0. The two end columns keep their
    // values.
    float prev = c[0];
    for (int i = 1; i < n - 1; ++i) {
        const float cur = c[i];
        c[i] = 0.25f * prev + 0.5f * cur + 0.25f * c[i + 1];
        prev = cur;
    }
}

void paintShaperScope(juce::Graphics& g, const ValueRing& envelope, const ValueRing& level, const ValueRing& boost,
                      const ValueRing& cut, StripHost& host, float width, float height, int lane)
{
    const juce::Colour laneC = svLaneColour(lane), positive = svPalette(good), negative = svPalette(bad);
    // Clamped to what the ring can hold, which scopeColumns relies on for its modulo indexing.
    const int span = std::min(std::max(host.scopeSpan(), 0), kValueRingLength);
    const int n = scopeColumnCount(width);
    std::array<float, 2048> env{}, lev{}, up{}, down{};
    scopeColumns(envelope, span, n, env.data());
    scopeColumns(level, span, n, lev.data());
    scopeColumns(boost, span, n, up.data());
    scopeColumns(cut, span, n, down.data());
    smoothColumns(env.data(), n);
    smoothColumns(lev.data(), n);
    if (!(width > 0.0f) || !(height > 0.0f))
        return;
    juce::Graphics::ScopedSaveState save(g);
    // Keeps the one-pixel border free, because the callers have drawn the outline already.
    g.reduceClipRegion(1, 1, std::max(static_cast<int>(width) - 2, 0), std::max(static_cast<int>(height) - 2, 0));
    g.setColour(svPalette(textMuted).withAlpha(static_cast<juce::uint8>(0x47)));
    // The envelope goes down first as a faint backdrop, and the level bars are painted over it.
    widgets::tight::fillPath(g, makeMirroredLevelPath(env.data(), n, width, height));
    const float cw = width / static_cast<float>(n), c = height / 2.0f, s = svPixelScale(g);
    for (int k = 0; k < n; ++k) {
        const float a = svClamp01(lev[static_cast<std::size_t>(k)]);
        // Half the bar's height, on the same 0.92 scale as the envelope path so that the two can
        // be compared by eye. Silent columns are skipped.
        const float b = a * c * 0.92f;
        if (!(b > 0.0f))
            continue;
        const float P = std::max(up[static_cast<std::size_t>(k)], 0.0f), Q = std::max(down[static_cast<std::size_t>(k)], 0.0f);
        // u is how far the lane colour moves towards the boost or cut colour, reaching full tint
        // at 6 dB. The larger of P and Q decides, and a tie counts as boost; with both at zero the
        // bar keeps the plain lane colour. A boost of 0.5 means a gain of 1.5, about 3.5 dB, so u
        // is about 0.59.
        float u = 0.0f;
        juce::Colour target = positive;
        if (P >= Q) {
            if (P > 0.0f) {
                const double d = 20.0 * std::log10(static_cast<double>(P) + 1.0);
                u = static_cast<float>(std::min(1.0, std::abs(d) / 6.0));
                target = d >= 0.0 ? positive : negative;
            }
        } else if (1.0f - Q <= 0.001f) {
            // A cut this close to total is given full tint directly, which keeps zero and negative
            // arguments away from the logarithm below.
            target = negative;
            u = 1.0f;
        } else {
            // Q is the fraction taken away, so the remaining gain is 1 - Q. A cut of 0.2 leaves
            // 0.8, about -1.9 dB, and gives u of about 0.32.
            const double d = 20.0 * std::log10(1.0 - static_cast<double>(Q));
            u = d > -60.0 ? static_cast<float>(std::min(1.0, std::abs(d) / 6.0)) : 1.0f;
            target = negative;
        }
        // Both edges snap to the device pixel grid so that neighbouring bars meet without seams or
        // overlaps, which would show because the bars are translucent. A bar that collapses to no
        // width is skipped.
        const float x0 = svSnap(static_cast<float>(k) * cw, s);
        const float x1 = svSnap(static_cast<float>(k) * cw + cw, s);
        if (!(x1 > x0))
            continue;
        g.setColour(laneC.interpolatedWith(target, u).withAlpha(static_cast<juce::uint8>(0xE6)));
        g.fillRect(juce::Rectangle<float>(x0, c - b, x1 - x0, 2.0f * b));
    }
}

// Returns true when the scope has to be repainted. At most four series may be passed, as that is
// the room in the value arrays.
bool ScopeKey::update(const LaneScope& scope, bool pre, const int* s, int n, int span, bool isLive) noexcept
{
    std::array<float, 4> v{};
    // Same clamp as in the paint code, so the test below covers the stretch of samples that is
    // really drawn.
    const auto window = static_cast<std::uint64_t>(std::min(std::max(span, 0), kValueRingLength));
    if (isLive) {
        for (int i = 0; i < n && i < 4; ++i) {
            const ValueRing& r = scopeSeries(scope, pre, s[i]);
            // While the ring's last change still lies inside the window, the picture is scrolling
            // and must be redrawn. With a window of 200 and a changeIndex of 1000 this holds up to
            // a count of 1199. Clearing valid forces one more repaint once the change has scrolled
            // out, so the final flat picture gets drawn too.
            if (r.changed && r.count < window + r.changeIndex) {
                valid = false;
                return true;
            }
            // Past that test the window is constant, so the newest value can stand for the whole
            // of it in the comparison.
            v[static_cast<std::size_t>(i)] = r.newest();
        }
    }
    // A view that is not live compares no values. It repaints once when the live state flips, and
    // after that only if the span changes.
    const auto c = static_cast<std::uint8_t>(isLive ? n : 0);
    const auto sp = static_cast<std::uint64_t>(std::max(span, 0));
    bool same = valid && live == isLive && this->span == sp && count == c;
    for (int i = 0; same && i < c; ++i)
        same = values[static_cast<std::size_t>(i)] == v[static_cast<std::size_t>(i)];
    if (same)
        return false;
    valid = true;
    live = isLive;
    this->span = sp;
    count = c;
    values = v;
    return true;
}

// --- canvases ----------------------------------------------------------------------------------

ScopeCanvas::ScopeCanvas(StripHost& h, int l, bool p, std::vector<int> s, const juce::String& name,
                         const juce::String& titleSuffix)
    : host(h), lane(l), pre(p), series(std::move(s))
{
    setName(name);
    setTitle(host.laneName(lane) + titleSuffix);
    // The scope is display only; clicks pass through to whatever lies behind it.
    setInterceptsMouseClicks(false, false);
    if (auto* service = host.viz())
        service->addClient(this);
}

ScopeCanvas::~ScopeCanvas()
{
    // Deregisters before the members go, so the service is not left holding a pointer to a
    // destroyed view. The host has to outlive the canvas for this call.
    if (auto* service = host.viz())
        service->removeClient(this);
    liveGate = nullptr;
}

// Without a gate function the canvas counts as live.
bool ScopeCanvas::live() const { return !liveGate || liveGate(); }

bool ScopeCanvas::isActive() { return isShowing() && host.isLive(); }

void ScopeCanvas::tick(double)
{
    if (key.update(host.laneScope(lane), pre, series.data(), static_cast<int>(series.size()), host.scopeSpan(), live())) {
        // Counts the repaints requested here, not the calls to paint, which can also come from the
        // window system.
        ++repaints;
        repaint();
    }
}

// Series 3, 1, 4 and 5 are passed in paint as envelope, level, boost and cut. Leaving one out here
// would let its changes go by without a repaint.
ShaperView::ShaperView(StripHost& h, int l) : ScopeCanvas(h, l, false, {3, 1, 4, 5}, "Shaper view", " shaper view") {}

void ShaperView::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    paintScopeBackground(g, getLocalBounds());
    svOutline(g, w, h);
    // A view that is not live shows an empty well with its outline.
    if (!live())
        return;
    const LaneScope& s = host.laneScope(lane);
    paintShaperScope(g, scopeSeries(s, false, 3), scopeSeries(s, false, 1), scopeSeries(s, false, 4),
                     scopeSeries(s, false, 5), host, w, h, lane);
}

PreShaperCanvas::PreShaperCanvas(StripHost& h, int l)
    : ScopeCanvas(h, l, true, {3, 1, 4, 5}, "Pre shaper canvas", " pre shaper canvas")
{
}

void PreShaperCanvas::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    paintScopeBackground(g, getLocalBounds());
    svOutline(g, w, h);
    if (!live())
        return;
    // Same series numbers as ShaperView, but with pre set to true they resolve to rings 6, 1, 7
    // and 8 instead of 9, 4, 10 and 11.
    const LaneScope& s = host.laneScope(lane);
    paintShaperScope(g, scopeSeries(s, true, 3), scopeSeries(s, true, 1), scopeSeries(s, true, 4),
                     scopeSeries(s, true, 5), host, w, h, lane);
}

ReverbCanvas::ReverbCanvas(StripHost& h, int l) : ScopeCanvas(h, l, false, {0, 2}, "Reverb view", " reverb view") {}

void ReverbCanvas::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    paintScopeBackground(g, getLocalBounds());
    // The scoped save ends with this block, so the clip is lifted again before the outline is
    // drawn on top.
    if (live() && w > 0.0f && h > 0.0f) {
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(1, 1, std::max(getWidth() - 2, 0), std::max(getHeight() - 2, 0));
        const int n = scopeColumnCount(w);
        const int span = std::min(std::max(host.scopeSpan(), 0), kValueRingLength);
        const LaneScope& s = host.laneScope(lane);
        std::array<float, 2048> a{}, b{};
        scopeColumns(scopeSeries(s, false, 0), span, n, a.data());
        scopeColumns(scopeSeries(s, false, 2), span, n, b.data());
        smoothColumns(a.data(), n);
        smoothColumns(b.data(), n);
        const juce::Colour c = svLaneColour(lane);
        g.setColour(c.withAlpha(static_cast<juce::uint8>(0x52)));
        // Series 0 is filled first and series 2 over it. Both fills are translucent, so the first
        // shows through; the stroke below then traces the top edge of series 2 alone.
        widgets::tight::fillPath(g, makeLevelAreaPath(a.data(), n, w, h));
        g.setColour(c.withAlpha(static_cast<juce::uint8>(0x38)));
        widgets::tight::fillPath(g, makeLevelAreaPath(b.data(), n, w, h));
        const auto pts = levelPoints(b.data(), n, w, h);
        if (!pts.empty()) {
            juce::Path line;
            // Extended flat to both sides like the area path, so the stroke lies exactly on the
            // edge of the fill.
            line.startNewSubPath(0.0f, pts.front().y);
            for (const auto& p : pts)
                line.lineTo(p);
            line.lineTo(w, pts.back().y);
            g.setColour(c.withAlpha(static_cast<juce::uint8>(0xD9)));
            widgets::tight::strokePath(g, line, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }
    svOutline(g, w, h);
}

// --- IR chip -----------------------------------------------------------------------------------

IrChip::IrChip(StripHost& h, int l) : host(h), lane(l)
{
    setName("IR chip");
    setTitle(host.laneName(lane) + " impulse response");
    setTooltip(kIrChipTooltip);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

juce::PopupMenu IrChip::buildMenu()
{
    juce::PopupMenu m;
    const std::vector<IrMenuEntry> entries = host.irMenu(lane);
    // The lane's IR problem, whole: the chip has room for its start only.
    if (const juce::String status = host.irStatus(lane); status.isNotEmpty()) {
        // Id 3 is a disabled item, there to be read and not chosen.
        m.addItem(3, status, false, false);
        m.addSeparator();
    }
    for (const IrMenuEntry& e : entries) {
        if (e.kind != 0)
            m.addSeparator();
        // Ids below 10 are reserved for commands: kind 2 becomes 1, which loads a file, and kind 1
        // becomes 2. Factory entries are shifted by 10, so index 2 becomes 12; applyMenuResult
        // undoes the shift. Id 0 has to stay unused because JUCE returns it for a dismissed menu.
        const int id = e.kind == 2 ? 1 : (e.kind == 1 ? 2 : e.id + 10);
        if (e.kind == 0 && e.id < 0)
            continue;  // a factory entry without an index cannot be chosen
        m.addItem(id, juce::String::fromUTF8(e.label.c_str()), true, e.ticked);
    }
    return m;
}

void IrChip::showMenu()
{
    // The menu is asynchronous and the chip may be deleted while it is open, so the callback goes
    // through a SafePointer and does nothing if the chip is gone.
    juce::Component::SafePointer<IrChip> safe(this);
    buildMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withMinimumWidth(menuMinimumWidth()),
                              [safe](int r) {
                                  if (safe != nullptr)
                                      safe->applyMenuResult(r);
                              });
    repaint();
}

void IrChip::applyMenuResult(int r)
{
    // A result of 2 changes nothing in the host and merely repaints; 0, from a dismissed menu, is
    // ignored.
    if (r == 1)
        host.loadIrFile(lane);
    else if (r >= 10)
        host.selectIr(lane, r - 10);
    if (r == 1 || r == 2 || r >= 10)
        repaint();
}

void IrChip::mouseEnter(const juce::MouseEvent&) { repaint(); }
void IrChip::mouseExit(const juce::MouseEvent&) { repaint(); }

void IrChip::mouseUp(const juce::MouseEvent& e)
{
    // Opens on release, and only inside the chip, so a press can be cancelled by sliding off
    // before letting go.
    if (e.x >= 0 && e.y >= 0 && e.x < getWidth() && e.y < getHeight())
        showMenu();
}

void IrChip::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float r = svPanelRadius(h);
    g.setColour(svPalette(bgInset));
    widgets::tight::fillRoundedRectangle(g, 0.0f, 0.0f, w, h, r);
    g.setColour(svPalette(isMouseOver() ? borderBright : border));
    widgets::tight::drawRoundedRectangle(g, 0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), r, 1.0f);
    const float c = widgets::drawChipChevron(g, {0.0f, 0.0f}, {0.0f, 0.0f, w, h});
    // The text keeps 8 pixels clear on both sides and gives up the chevron's width, rounded up. A
    // chip 100 wide with c = 9.2 leaves 84 - 10 = 74 pixels. The inner std::min stops the result
    // going negative on a narrow chip.
    const int inner = std::max(getWidth() - 16, 0);
    const int t = inner - std::min(inner, static_cast<int>(std::ceil(c)));
    g.setColour(svPalette(textBright));
    g.setFont(widgets::makeFont({10.5f, 800, 1.0f}));
    g.drawText(host.irName(lane), 8, 0, t, getHeight(), juce::Justification::centredLeft, true);
    // A problem cut short on the chip reads whole in the tooltip.
    const juce::String status = host.irStatus(lane);
    const juce::String tip = status.isNotEmpty() ? status : kIrChipTooltip;
    // Set only when the text differs, so that ordinary repaints leave the tooltip alone.
    if (getTooltip() != tip)
        setTooltip(tip);
}

std::unique_ptr<juce::AccessibilityHandler> IrChip::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::button);
}

// --- gate view ---------------------------------------------------------------------------------

GateView::GateView(StripHost& h, int l) : host(h), lane(l)
{
    setName("Gate view");
    setTitle(host.laneName(lane) + " gate view");
    thresholdId = juce::String(params::laneParamId(clampLane(lane), "gate.thresh"));
    thresholdSlider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    thresholdSlider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    thresholdSlider.setRotaryParameters(3.926991f, 8.639380f, true);
    // The range must agree with the -96 to 0 scale written out in thresholdY, mouseDrag and the
    // bar heights in paint.
    thresholdSlider.setRange(-96.0, 0.0);
    // Repaints on value changes from the attachment as well as from dragging, so the line follows
    // automation.
    thresholdSlider.onValueChange = [this] { repaint(); };
    // Added without being made visible: the slider serves as value holder and link to the
    // parameter, while the view draws the line and handles the mouse itself.
    addChildComponent(thresholdSlider);
    if (const int row = params::findRow(thresholdId.toStdString()); row >= 0)
        thresholdDefault = params::rowDefault(row);
    // Without a state or a matching parameter there is no attachment, and the slider works as a
    // plain local value.
    if (auto* state = host.apvts(); state != nullptr && state->getParameter(thresholdId) != nullptr)
        thresholdAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(*state, thresholdId, thresholdSlider);
    if (auto* service = host.viz())
        service->addClient(this);
}

GateView::~GateView()
{
    if (auto* service = host.viz())
        service->removeClient(this);
    // The attachment listens to the slider, so it has to be released while the slider still
    // exists.
    thresholdAttachment.reset();
}

float GateView::thresholdY() const
{
    const float H = static_cast<float>(getHeight());
    const float v = static_cast<float>(thresholdSlider.getValue());
    // Maps -96 dB to the bottom and 0 dB to the top. At -24 dB p is 0.75, so a view 200 high puts
    // the line at y = 50.
    const float p = svClamp01((v + 96.0f) / 96.0f);
    return H - p * H;
}

bool GateView::inGrabBand(float y) const
{
    const float yt = thresholdY(), H = static_cast<float>(getHeight());
    // The band reaches a tenth of the height to either side of the line, its lower edge excluded.
    // In a view 100 high with the line at 50, it runs from 40 up to but not including 60.
    return y >= yt - 0.1f * H && y < yt + 0.1f * H;
}

void GateView::mouseMove(const juce::MouseEvent& e)
{
    setMouseCursor(inGrabBand(e.position.y) ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void GateView::mouseDown(const juce::MouseEvent& e)
{
    if (inGrabBand(e.position.y)) {
        // Remembers where in the band the line was grabbed so that it does not jump to the
        // pointer. Grabbed at 55 with the line at 50 the offset is 5, and dragging to 65 puts the
        // line at 60.
        dragOffset = e.position.y - thresholdY();
        dragging = true;
        setMouseCursor(juce::MouseCursor::DraggingHandCursor);
        repaint();
    }
    // Names the parameter to the undo object before a drag can change it; mouseUp makes the
    // matching commit.
    if (auto* u = host.paramUndo())
        u->setParameters(juce::StringArray{thresholdId});
}

void GateView::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    const float H = static_cast<float>(getHeight());
    // Inverse of thresholdY, clamped so that dragging outside the view stops at -96 or 0. A view
    // without height gives -96 instead of dividing by zero.
    const float v = H > 0.0f ? svClamp01(1.0f - (e.position.y - dragOffset) / H) * 96.0f - 96.0f : -96.0f;
    // Synchronous notification lets the slider's listeners finish before the undo object is called
    // on the next step.
    thresholdSlider.setValue(v, juce::sendNotificationSync);
    if (auto* u = host.paramUndo())
        u->enableEditedSections();
}

void GateView::mouseUp(const juce::MouseEvent&)
{
    if (dragging) {
        dragging = false;
        setMouseCursor(juce::MouseCursor::NormalCursor);
        repaint();
    }
    if (auto* u = host.paramUndo())
        u->commit("Gate threshold", false);
}

void GateView::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!inGrabBand(e.position.y))
        return;
    // The reset is committed under its own name, apart from an ordinary drag.
    thresholdSlider.setValue(thresholdDefault, juce::sendNotificationSync);
    if (auto* u = host.paramUndo())
        u->commit("Gate threshold reset", false);
}

bool GateView::isActive() { return isShowing() && host.isLive(); }

void GateView::tick(double)
{
    // The same two pre series that paint reads: 0 for the level and 2 for the gate.
    static constexpr int series[2] = {0, 2};
    if (key.update(host.laneScope(lane), true, series, 2, host.scopeSpan(), !liveGate || liveGate())) {
        ++repaints;
        repaint();
    }
}

void GateView::paint(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    paintScopeBackground(g, getLocalBounds());
    svOutline(g, W, H);
    // The well's rounded corners clip the bars only where they reach them: a path clip
    // for every one of the bars would cost more than all the rest of the strip.
    const float corner = std::max(svPanelRadius(H) - 1.0f, 0.0f);
    juce::Path clip;
    clip.addRoundedRectangle(1.0f, 1.0f, std::max(W - 2.0f, 0.0f), std::max(H - 2.0f, 0.0f), corner);
    // Under the path clip every shape is cut against all of the clip's rows; narrowing
    // the clip first to a band a few pixels clear of the shapes leaves their pixels as
    // they were and cuts them against that band only.
    constexpr int margin = 3;
    if ((!liveGate || liveGate()) && W > 0.0f && H > 0.0f) {
        const int n = scopeColumnCount(W);
        const int span = std::min(std::max(host.scopeSpan(), 0), kValueRingLength);
        const LaneScope& s = host.laneScope(lane);
        std::array<float, 2048> lev{}, gate{};
        scopeColumns(scopeSeries(s, true, 0), span, n, lev.data());
        scopeColumns(scopeSeries(s, true, 2), span, n, gate.data());
        const float px = svPixelScale(g);
        // Widest a snapped bar can be, rounded up. It widens the corner bands below so that a bar
        // which starts inside a corner is not cut off by its band.
        const int columnW = static_cast<int>(std::ceil(W / static_cast<float>(n))) + 1;
        const juce::Colour closed = svPalette(bad), open = svPalette(good);
        // pass 0: bars clear of the corners; 1 and 2: those in the left and right corners.
        for (int pass = 0; pass < 3; ++pass) {
            juce::Graphics::ScopedSaveState bars(g);
            if (pass == 0) {
                g.reduceClipRegion(1, 1, std::max(getWidth() - 2, 0), std::max(getHeight() - 2, 0));
            } else {
                g.reduceClipRegion(clip);
                // With corner = 5 and columnW = 2 this gives 6 + 2 + 3 = 11 pixels from the side.
                const int reach = static_cast<int>(std::ceil(1.0f + corner)) + columnW + margin;
                if (pass == 1)
                    g.reduceClipRegion(0, 0, reach, getHeight());
                else
                    g.reduceClipRegion(getWidth() - reach, 0, reach, getHeight());
            }
            for (int i = 0; i < n; ++i) {
                const float x0 = svSnap(static_cast<float>(i) * W / static_cast<float>(n), px);
                const float x1 = svSnap(static_cast<float>(i + 1) * W / static_cast<float>(n), px);
                if (!(x1 > x0))
                    continue;
                // Each bar belongs to one pass: its level is worked out in that one only.
                const bool left = x0 < 1.0f + corner, right = x1 > W - 1.0f - corner;
                // A bar touching both corners goes to pass 1 alone. Painting a bar in two passes
                // would darken it, because its colour is translucent.
                if (pass == 0 ? (left || right) : (pass == 1 ? !left : (left || !right)))
                    continue;
                const double L = std::min(static_cast<double>(lev[static_cast<std::size_t>(i)]), 1.0);
                // The tiny addend keeps the logarithm finite at zero level, and the result is then
                // raised to -96. A level of 0.1 is -20 dB and fills 76/96, about 79 percent, of
                // the height. The scale matches thresholdY, so a bar reaching the line is at the
                // threshold.
                const double dB = std::max(20.0 * std::log10(L + 1e-9), -96.0);
                const float height = static_cast<float>((dB + 96.0) / 96.0) * H;
                if (!(height > 0.0f))
                    continue;
                // The gate value blends from the closed colour at 0 to the open colour at 1.
                g.setColour(closed.interpolatedWith(open, svClamp01(gate[static_cast<std::size_t>(i)]))
                                .withAlpha(static_cast<juce::uint8>(0xE6)));
                g.fillRect(juce::Rectangle<float>(x0, H - height, x1 - x0, height));
            }
        }
    }
    // From here on the threshold is drawn even when the view is not live, so it can still be seen
    // and dragged.
    juce::Graphics::ScopedSaveState save(g);
    g.reduceClipRegion(clip);
    const float yt = thresholdY();
    juce::String text;
    juce::Font f;
    float x = 0.0f, y = 0.0f, bw = 0.0f;
    const float bh = 18.0f;
    float top = yt, bottom = yt;
    if (showsLabel()) {
        text = juce::String(thresholdSlider.getValue(), 1) + " dB";
        f = widgets::makeFont({10.5f, 800, 1.5f});
        bw = widgets::textWidth(f, text.toRawUTF8()).width + 16.0f;
        x = W - 10.0f - bw;
        // The label is centred on the line when it fits, else moved above it, else below. With H =
        // 100 and the line at 95, y = 86 would end at 104, so it becomes 75. With the line at 4, y
        // = -5 becomes 6.
        y = yt - 9.0f;
        if (y + 18.0f > H)
            y = yt - 20.0f;
        if (y < 0.0f)
            y = yt + 2.0f;
        top = std::min(top, y);
        bottom = std::max(bottom, y + bh);
    }
    // Guards the casts, as a non-finite position cannot be converted to int.
    if (std::isfinite(top) && std::isfinite(bottom)) {
        const int t = static_cast<int>(std::floor(top)) - margin, b = static_cast<int>(std::ceil(bottom)) + margin;
        g.reduceClipRegion(0, t, getWidth(), std::max(b - t, 0));
    }
    g.setColour(svPalette(accent).withAlpha(static_cast<juce::uint8>(dragging ? 0xFF : 0xBF)));
    const float dashes[] = {5.0f, 5.0f};
    g.drawDashedLine(juce::Line<float>(0.0f, yt, W, yt), dashes, 2, 1.0f);
    if (text.isNotEmpty()) {
        const float r = std::min(9.0f, static_cast<float>(svTheme().radiusSmall));
        g.setColour(svPalette(plotBg));
        widgets::tight::fillRoundedRectangle(g, x, y, bw, bh, r);
        g.setColour(svPalette(accent));
        widgets::tight::drawRoundedRectangle(g, x + 0.5f, y + 0.5f, bw - 1.0f, 17.0f, r, 1.0f);
        g.setFont(f);
        g.drawText(text, juce::Rectangle<float>(x, y, bw, bh), juce::Justification::centred, false);
    }
}

// --- pre-trigger knob row ----------------------------------------------------------------------

const std::vector<PreKnobRow::Spec>& preShaperKnobSpecs()
{
    // Built once and returned by reference. The indices 2 and 3 select the signed range in
    // svPreKnobRange, which suits the bipolar flag.
    static const std::vector<PreKnobRow::Spec> s = {
        {"ATTACK", 2, "", true, formatSignedWhole},
        {"SUSTAIN", 3, "", true, formatSignedWhole},
    };
    return s;
}

double preKnobDefault(int index) noexcept
{
    // Indices below 4 rest at zero, the middle of the signed range; later ones take the section's
    // own default.
    if (index < 4 || index >= kSectionParams)
        return 0.0;
    return sectionDefault(index);
}

namespace {

std::pair<double, double> svPreKnobRange(int index)
{
    if (index == 2 || index == 3)
        return {-100.0, 100.0};
    if (index < 4 || index >= kSectionParams)
        return {0.0, 1.0};
    // From index 4 on, parameters come in groups of five with the same ranges. Index 7, for
    // example, gives (7 - 4) % 5 = 3 and so -12 to 12.
    switch ((index - 4) % 5) {
    case 1: return {0.0, 5.0};
    case 2: return {20.0, 20000.0};
    case 3: return {-12.0, 12.0};
    case 4: return {0.1, 20.0};
    default: return {0.0, 1.0};
    }
}

bool svKnobAllLanes(const widgets::K6Knob& k) { return k.allLanesCapable && k.optionDown; }

void svRelink(StripHost& host, bool allLanes)
{
    if (auto* u = host.paramUndo()) {
        // The lane link is applied first and the keyed mirror synced after it, both with the same
        // flag. Without an undo object this does nothing.
        u->applyLaneLink(allLanes);
        u->syncKeyedMirror(allLanes);
    }
}

}  // namespace

PreKnobRow::PreKnobRow(StripHost& h, int l, std::vector<Spec> specs) : host(h), lane(l)
{
    setName("Pre knob row");
    setTitle(host.laneName(lane) + " pre-trigger knobs");
    for (const Spec& spec : specs) {
        auto knob = std::make_unique<widgets::K6Knob>();
        knob->label = spec.caption;
        knob->setName(spec.caption);
        knob->setTitle(spec.caption);
        if (spec.unit != nullptr && *spec.unit != 0)
            knob->unit = spec.unit;
        knob->bipolar = spec.bipolar;
        knob->laneIndex = clampLane(lane);
        if (spec.format != nullptr)
            knob->valueFormatter = spec.format;
        const auto [lo, hi] = svPreKnobRange(spec.index);
        // The range has to be set before the value, since the slider clamps to the range it has at
        // that moment.
        knob->setRange(lo, hi, 0.0);
        knob->setDoubleClickReturnValue(true, preKnobDefault(spec.index));
        // Silent, and before the callbacks are installed, so loading the host's value does not
        // write it back.
        knob->setValue(host.sectionParam(lane, spec.index), juce::dontSendNotification);
        enableAllLanesGesture(*knob);
        addAndMakeVisible(*knob);
        // One flag per knob, held by shared pointer because its four callbacks read and write the
        // same state. The raw pointer k is good for as long as they are, since the knob owns them.
        auto dragging = std::make_shared<bool>(false);
        auto* k = knob.get();
        const int index = spec.index;
        const juce::String caption = spec.caption;
        // Pressing or releasing the modifier in mid-drag relinks at once, without waiting for the
        // next value change.
        k->onAllLanesArmedChange = [this, k, dragging] {
            if (*dragging)
                svRelink(host, svKnobAllLanes(*k));
        };
        k->onValueChange = [this, k, dragging, index] {
            if (syncing)
                return;
            // The host gets the new value before the relink, so the link works from the current
            // setting.
            host.setSectionParam(lane, index, static_cast<float>(k->getValue()));
            if (*dragging)
                svRelink(host, svKnobAllLanes(*k));
        };
        k->onDragStart = [this, dragging, index] {
            // The gesture is opened before the flag is set, and so before value changes start to
            // relink.
            host.beginPreFxGesture(lane, &index, 1);
            *dragging = true;
        };
        k->onDragEnd = [this, k, dragging, caption] {
            // The flag is cleared before the commit, and an end without a matching start commits
            // nothing. The modifier state at release decides between one lane and all of them.
            const bool was = *dragging;
            *dragging = false;
            if (!was)
                return;
            if (svKnobAllLanes(*k))
                host.commitPreFxGestureAllLanes(caption);
            else
                host.commitPreFxGesture(caption);
        };
        // Kept in step with knobs: syncFromHost pairs the two vectors by position.
        indices.push_back(spec.index);
        knobs.push_back(std::move(knob));
    }
}

PreKnobRow::~PreKnobRow()
{
    // Destroys the knobs, last one first, while the host reference and the flags their callbacks
    // use still exist.
    while (!knobs.empty())
        knobs.pop_back();
    indices.clear();
}

void PreKnobRow::syncFromHost()
{
    // Together with the silent setValue, the flag keeps a refresh from the host from being written
    // back as an edit.
    syncing = true;
    for (std::size_t j = 0; j < knobs.size(); ++j)
        knobs[j]->setValue(host.sectionParam(lane, indices[j]), juce::dontSendNotification);
    syncing = false;
}

void PreKnobRow::resized()
{
    const int n = static_cast<int>(knobs.size());
    if (n == 0)
        return;
    // Equal whole-pixel widths; the remainder stays empty on the right. A row 101 wide with two
    // knobs gives 50 each and leaves one pixel.
    const int W = getWidth(), s = W / n;
    int x = 0;
    for (auto& k : knobs) {
        const int w = std::max(0, std::min(s, W - x));
        k->setBounds(x, 0, w, std::max(getHeight(), 0));
        x += w;
    }
}

}  // namespace kv6::ui::mix
