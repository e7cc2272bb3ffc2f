/*
 * Draws one row per lane with a name and a peak envelope, and turns clicks into lane choices and
 * the wheel into a timeline position. paint brings the cached images up to date and then composes
 * them. The background holds the row tints and lines, and without a focus range also the envelopes
 * of the whole timeline and the names. With a focus range, each lane has a strip image with a
 * margin of about half a view on both sides, so scrolling mostly shifts finished pictures. New
 * peak data redraws the strip from the changed sample on.
 */
#include "ui/edit/lanes/LaneOverview.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::ui::edit {

namespace {

// Stands in dirtyFrom for "nothing to redraw".
constexpr std::int64_t kNoPending = std::numeric_limits<std::int64_t>::max();

int overviewThemeKey()
{
    const auto& t = Theme::get();
    // The colour-safe palette takes key 2 whatever the theme index, so 2 must not be a theme index
    // as well.
    return t.colourSafe() ? 2 : t.themeIndex();
}

std::uint64_t stripKey(const LaneOverviewState& s, int k)
{
    // A change of either revision gives a new key and so a full redraw of the strip: 2 and 5 make
    // 2000011.
    return s.revision * 1000003u + s.lanes[static_cast<std::size_t>(k)].revision;
}

// A sample floored to the grid of whole columns of spc samples.
std::int64_t floorToColumns(std::int64_t v, double spc)
{
    if (!(spc > 0.0))
        return v;
    // 1000 at 300 samples per column gives 900. The outer floor returns to whole samples when spc
    // is a fraction: 13 at 2.5 is column 5, sample 12.5, so 12. Negative positions go down too,
    // -10 at 300 giving -300.
    return static_cast<std::int64_t>(std::floor(std::floor(static_cast<double>(v) / spc) * spc));
}

}  // namespace

LaneOverview::LaneOverview()
{
    setName("LaneOverview");
    state.sink = this;
}

// Leaves the state without a pointer to a destroyed component.
LaneOverview::~LaneOverview() { state.sink = nullptr; }

LaneOverview::Layout LaneOverview::layoutOf(double w, double h, bool compact) noexcept
{
    // At 1000 by 130, not compact: s = 1, rows r = 21 high, L = 104, X = 896 waveform columns and
    // half = 9.24. L is whole for drawing, while labelWidth keeps the fraction for the pointer
    // position. A width below the label area gives X = 0, which the painting code checks before
    // dividing by it.
    Layout l;
    l.s = compact ? 0.856 : w / 1000.0;
    l.r = h * 21.0 / 130.0;
    l.L = compact ? 89 : static_cast<int>(std::floor(104.0 * l.s));
    l.X = std::max(0, static_cast<int>(std::ceil(w)) - l.L);
    l.half = h * 9.24 / 130.0;
    l.labelWidth = compact ? 89.024 : 104.0 * w / 1000.0;
    return l;
}

void LaneOverview::resized()
{
    state.width = getWidth();
    state.height = getHeight();
}

void LaneOverview::repaintAll() { repaint(); }

void LaneOverview::repaintColumns(int left, int right) { repaint(left, 0, right - left, getHeight()); }

juce::Colour LaneOverview::laneColour(int row) const
{
    const int lane = state.rows[static_cast<std::size_t>(row)].lane;
    // Relies on the lane colours following laneKick one after another in lane order; a lane
    // outside 0..5 takes the nearest end's colour.
    return Theme::get().colour(laneKick + std::clamp(lane, 0, 5));
}

float LaneOverview::maskFactor(int row) const
{
    const int lane = state.rows[static_cast<std::size_t>(row)].lane;
    if (lane < 0 || lane > 5)
        return 1.0f;
    // Bit n of the mask belongs to lane n: with mask 5, lane 2 is drawn in full and lane 1 at
    // 0.35.
    return (state.audibleMask >> lane & 1u) != 0 ? 1.0f : 0.35f;
}

// --- input -----------------------------------------------------------------------------------

void LaneOverview::mouseUp(const juce::MouseEvent& e)
{
    if (!isEnabled())  // false also when a parent is disabled
        return;
    const double h = getHeight();
    const Layout lay = layoutOf(getWidth(), h, state.compact);
    if (!(lay.r > 0.0))
        return;
    const double y = e.position.y;
    const auto row = static_cast<int>(std::floor(y / lay.r));
    // The rows end at 126 of 130 height units. At height 260 a row is 42 high, so y = 100 picks
    // row 2, and anything below 252 is ignored.
    if (row < 0 || row >= kEditLanes || y > h * 126.0 / 130.0)
        return;
    // Rows and lanes are different numbers: the row's entry says which lane it shows.
    const int lane = state.rows[static_cast<std::size_t>(row)].lane;
    if (lane == state.currentLane)
        return;
    if (onLaneChosen)
        onLaneChosen(lane);
}

void LaneOverview::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!isEnabled() || !onWheel)
        return;
    const double w = getWidth();
    const Layout lay = layoutOf(w, getHeight(), state.compact);
    const double x = e.position.x;
    // Fraction across the waveform area, with the labels counting as its left edge: at width 1000,
    // x = 552 is (552 - 104) / 896 = 0.5.
    double f = w <= lay.labelWidth ? 0.0 : std::clamp((x - lay.labelWidth) / (w - lay.labelWidth), 0.0, 1.0);
    std::int64_t sample = 0;
    if (!state.focusEmpty()) {
        sample = state.focusStart +
                 static_cast<std::int64_t>(std::llround(static_cast<double>(state.focusEnd - state.focusStart) * f));
        // The sample keeps the fraction of the waveform area, but the hook then gets one of the
        // full width. With a focus of 48000..96000 and x = 552 it receives sample 72000 and 0.552;
        // without a focus range the fraction stays 0.5.
        if (w > 0.0)
            f = std::clamp(x / w, 0.0, 1.0);
    } else {
        sample = static_cast<std::int64_t>(std::llround(static_cast<double>(state.timelineLength) * f));
    }
    onWheel(sample, f, wheel.deltaX, wheel.deltaY);
}

std::unique_ptr<juce::AccessibilityHandler> LaneOverview::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

// --- painting --------------------------------------------------------------------------------

void LaneOverview::drawLabels(juce::Graphics& g, const Layout& lay) const
{
    g.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
    for (int i = 0; i < kEditLanes; ++i) {
        const juce::Colour c = laneColour(i);
        const float alpha = std::min(1.0f, c.getFloatAlpha() * maskFactor(i));
        g.setColour(c.withAlpha(alpha));
        const juce::Rectangle<int> box(static_cast<int>(12.0 * lay.s), static_cast<int>(std::floor(i * lay.r)),
                                       static_cast<int>(300.0 * lay.s), static_cast<int>(std::ceil(lay.r)));
        g.drawText(juce::String::fromUTF8(state.rows[static_cast<std::size_t>(i)].name.c_str()).toUpperCase(), box,
                   juce::Justification::centredLeft, false);
    }
}

void LaneOverview::renderBackground(const Layout& lay, double p, int theme, bool windowSet)
{
    const double w = getWidth(), h = getHeight();
    // Sized in physical pixels, so the picture is sharp at scale p; the transform below lets the
    // drawing go on in component units.
    const int iw = std::max(1, static_cast<int>(std::ceil(p * w))), ih = std::max(1, static_cast<int>(std::ceil(p * h)));
    background = juce::Image(juce::Image::ARGB, iw, ih, true);
    juce::Graphics g(background);
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(p)));
    const auto& t = Theme::get();
    g.setColour(t.colour(plotBg));
    g.fillRect(juce::Rectangle<double>(0.0, 0.0, w, h).toFloat());
    const double r = lay.r, s = lay.s;
    for (int i = 0; i < kEditLanes; ++i) {
        const auto& row = state.rows[static_cast<std::size_t>(i)];
        const juce::Colour c = laneColour(i);
        if (row.current) {
            g.setColour(c.withAlpha(static_cast<juce::uint8>(0x12)));
            g.fillRect(juce::Rectangle<double>(0.0, i * r, w, r).toFloat());
            g.setColour(c.withAlpha(static_cast<juce::uint8>(0xE6)));
            g.fillRect(juce::Rectangle<double>(0.0, i * r, 3.0 * s, r).toFloat());
        }
        g.setColour(c.withAlpha(static_cast<juce::uint8>(0x33)));
        g.fillRect(juce::Rectangle<double>(96.0 * s, i * r + r / 2.0 - 0.4, w - 96.0 * s, 0.8).toFloat());
        // With a focus range the strips supply the envelopes, so none may be drawn here. Without
        // one the audible mask is painted into this image, and since the key does not hold the
        // mask, a new mask shows here once state.revision changes.
        if (!windowSet && lay.X > 0) {
            const auto& lane = state.lanes[static_cast<std::size_t>(i)];
            const std::int64_t length = std::max<std::int64_t>(state.timelineLength, 0);
            const auto cols =
                binPeakColumns(lane.rowA.data(), lane.rowA.size(), lane.samplesPerRecord, 0, length, lay.X);
            paintPeakEnvelope(g, cols.data(), lay.X, c.getARGB(), 0, lane.drawing[0], lane.drawing[1],
                              static_cast<float>(lay.L), static_cast<float>(i * r + r / 2.0),
                              static_cast<float>(lay.half), (row.current ? 1.0f : 0.85f) * maskFactor(i),
                              static_cast<double>(length) / lay.X, -1);
        }
    }
    if (!windowSet)
        drawLabels(g, lay);
    g.setColour(t.colour(border));
    g.fillRect(juce::Rectangle<double>(0.0, 127.0 * h / 130.0, w, 1.0).toFloat());
    // Must list the same parts as the key built in paint, or the image is redrawn on every paint.
    backgroundKey = {state.revision, p, getWidth(), getHeight(), theme, windowSet};
    backgroundValid = true;
    ++backgroundRenders;
}

void LaneOverview::renderLaneColumns(juce::Graphics& g, int k, int first, int last) const
{
    const Layout lay = layoutOf(getWidth(), getHeight(), state.compact);
    if (lay.X <= 0)
        return;
    const LaneStrip& strip = strips[static_cast<std::size_t>(k)];
    const auto& lane = state.lanes[static_cast<std::size_t>(k)];
    // Margin in columns on both sides of the view. syncStrips, startLaneStrip, rerenderFrom and
    // paintContent work it out the same way and have to stay in step.
    const int F = std::max(1, static_cast<int>(std::lround(lay.X / 2.0)));
    // The margin in samples: with X = 896, F = 448 and a length of 89600 it is 44800, so 1792
    // columns cover 179200 samples, 100 each.
    const std::int64_t e = std::llround(static_cast<double>(F) * static_cast<double>(strip.length) / lay.X);
    const int columns = lay.X + 2 * F;
    const auto cols = binPeakColumns(lane.rowA.data(), lane.rowA.size(), lane.samplesPerRecord, strip.start,
                                     strip.start + strip.length + 2 * e, columns);
    // Drawn without the mask factor, which paintContent applies as opacity, so muting a lane needs
    // no new strip.
    const bool current = state.rows[static_cast<std::size_t>(k)].current;
    paintPeakEnvelope(g, cols.data(), columns, laneColour(k).getARGB(), first, lane.drawing[0], lane.drawing[1], 0.0f,
                      static_cast<float>(k * lay.r + lay.r / 2.0), static_cast<float>(lay.half), current ? 1.0f : 0.85f,
                      static_cast<double>(strip.length + 2 * e) / columns, last);
}

void LaneOverview::startLaneStrip(int k, std::int64_t start, std::int64_t length, double p, int theme)
{
    const Layout lay = layoutOf(getWidth(), getHeight(), state.compact);
    LaneStrip& strip = strips[static_cast<std::size_t>(k)];
    auto& cache = state.lanes[static_cast<std::size_t>(k)].cache;
    const int F = std::max(1, static_cast<int>(std::lround(lay.X / 2.0)));
    // The strip reaches 4 above its row and about 5 below, so envelope edges that spill over are
    // kept: row 1 at r = 21 spans 21..42 and its strip 17..47.
    strip.top = static_cast<int>(std::floor(k * lay.r)) - 4;
    strip.stripHeight = static_cast<int>(std::ceil(lay.r)) + 9;
    const int iw = std::max(1, static_cast<int>(std::ceil(p * (lay.X + 2 * F))));
    const int ih = std::max(1, static_cast<int>(std::ceil(p * strip.stripHeight)));
    cache.image = juce::Image(juce::Image::ARGB, iw, ih, true, juce::SoftwareImageType());
    strip.start = start;
    strip.length = length;
    cache.key = stripKey(state, k);
    strip.scale = p;
    strip.width = getWidth();
    strip.height = getHeight();
    strip.theme = theme;
    // The full render below covers whatever change was pending.
    cache.dirtyFrom = kNoPending;
    strip.exists = true;
    {
        juce::Graphics g(cache.image);
        // Moves the strip's top to 0 first and then scales to pixels; the other order would shift
        // by unscaled units.
        g.addTransform(juce::AffineTransform::translation(0.0f, static_cast<float>(-strip.top)).scaled(static_cast<float>(p)));
        renderLaneColumns(g, k, 0, -1);
    }
    // The block above has ended its Graphics, so the drawing is finished before the tiles take the
    // image.
    strip.tiled.stats = uploadStats;
    strip.tiled.rebuild(cache.image, cache.image.getWidth());
    ++stripRestarts;
}

void LaneOverview::rerenderFrom(int k, std::int64_t P, const Layout& lay)
{
    LaneStrip& strip = strips[static_cast<std::size_t>(k)];
    auto& cache = state.lanes[static_cast<std::size_t>(k)].cache;
    const auto& lane = state.lanes[static_cast<std::size_t>(k)];
    const int F = std::max(1, static_cast<int>(std::lround(lay.X / 2.0)));
    const int columns = lay.X + 2 * F;
    const std::int64_t m = std::llround(static_cast<double>(strip.length) * F / lay.X);
    const double spc = static_cast<double>(strip.length + 2 * m) / columns;
    if (!(spc > 0.0))
        return;
    const auto window = static_cast<double>(tailWindowSamples(spc));
    // A column's picture can depend on samples up to two tail windows away. If the window is 4000
    // samples at 100 per column, J is 80.
    const double J = std::ceil(2.0 * window / spc);
    // With J = 80 and a change 50000 samples into the strip, redrawing starts at column 500 - 80 -
    // 6 = 414.
    const double firstD = std::max(std::floor(static_cast<double>(P - strip.start) / spc) - J - 6.0, 0.0);
    // The change lies right of the strip, so nothing in it is stale. Written this way round, the
    // test also stops on NaN.
    if (!(firstD < columns))
        return;
    const auto first = static_cast<int>(firstD);
    const double covered = static_cast<double>(lane.rowA.size()) * lane.samplesPerRecord;
    // Peak records end at covered, so columns well past that point are left alone. The clamp keeps
    // last between first and the strip's end.
    const int last = static_cast<int>(
        std::clamp(std::ceil((covered - static_cast<double>(strip.start)) / spc) + J + 8.0, static_cast<double>(first),
                   static_cast<double>(columns)));
    const double p = strip.scale;
    juce::Image& image = cache.image;
    const int a = std::clamp(static_cast<int>(std::floor(first * p)), 0, image.getWidth());
    const int b = std::clamp(static_cast<int>(std::ceil(last * p)), a, image.getWidth());
    if (b <= a || image.getHeight() <= 0)
        return;
    // One scratch image serves the lanes in turn and is replaced when the strip size changes.
    if (!scratch.isValid() || scratch.getWidth() != image.getWidth() || scratch.getHeight() != image.getHeight())
        scratch = juce::Image(juce::Image::ARGB, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType());
    // Drawing starts about 8 pixels left of the part that is copied. The first copied column is
    // then painted with its neighbours in place, and no seam shows at the join.
    const int clearFrom = std::max(a, 8) - 8;
    // The envelope may be translucent, so what an earlier redraw left here has to go first.
    scratch.clear({clearFrom, 0, b - clearFrom, scratch.getHeight()});
    {
        juce::Graphics g(scratch);
        g.addTransform(juce::AffineTransform::translation(0.0f, static_cast<float>(-strip.top)).scaled(static_cast<float>(p)));
        renderLaneColumns(g, k, std::max(first - static_cast<int>(std::ceil(8.0 / p)), 0), last);
    }
    copyImageColumns(scratch, image, a, b - a, image.getHeight());
    // drawTo paints from the tiles, so they need the same columns as the image.
    strip.tiled.refreshColumns(image, a, b - a, image.getHeight());
    ++partialRenders;
}

void LaneOverview::syncStrips(const Layout& lay, double p, int theme)
{
    const std::int64_t rangeStart = state.focusStart;
    const std::int64_t length = state.focusEnd - state.focusStart;
    // Needs X > 0, which paint checks before calling.
    const double spc = static_cast<double>(length) / lay.X;
    const int F = std::max(1, static_cast<int>(std::lround(lay.X / 2.0)));
    const std::int64_t margin = std::llround(static_cast<double>(length) * F / lay.X);
    const std::int64_t previous = previousRangeStart;
    previousRangeStart = rangeStart;
    const bool movedRight = rangeStart > previous;
    bool restarted = false;
    int candidate = -1;
    double best = -1.0;
    // The factor says how many margins the strip starts left of the view. With a margin of 44800,
    // 100 samples per column and a view at 500000, 1.0 centres it, 0.1 starts at 495500 (nearly
    // all spare room on the right) and 1.9 at 414800 (room on the left).
    const auto startFor = [&](double factor) {
        std::int64_t start = rangeStart - std::llround(factor * static_cast<double>(margin));
        // A view that starts at or after 0 gets no strip reaching before 0.
        if (rangeStart >= 0)
            start = std::max<std::int64_t>(start, 0);
        return floorToColumns(start, spc);
    };
    for (int k = 0; k < kEditLanes; ++k) {
        LaneStrip& strip = strips[static_cast<std::size_t>(k)];
        auto& cache = state.lanes[static_cast<std::size_t>(k)].cache;
        // How many columns the view has moved into the strip; 0..2F means the view is fully
        // covered. A changed length is a changed zoom and gives -1, which fails that test.
        const double offset = strip.length == length ? static_cast<double>(rangeStart - strip.start) / spc : -1.0;
        const bool geometry = strip.exists && strip.width == getWidth() && strip.height == getHeight() &&
                              offset >= 0.0 && offset <= 2.0 * F;
        const bool current =
            geometry && cache.key == stripKey(state, k) && strip.scale == p && strip.theme == theme && cache.image.isValid();
        if (current) {
            if (cache.dirtyFrom != kNoPending) {
                rerenderFrom(k, cache.dirtyFrom, lay);
                cache.dirtyFrom = kNoPending;
            }
            // The view is past three quarters of the spare room, over 672 of 896 columns when F =
            // 448. The strip still covers it, so it is noted for an early restart rather than
            // restarted now.
            if (movedRight && offset > 1.5 * F && offset > best) {
                best = offset;
                candidate = k;
            }
            continue;
        }
        // This strip is about to be rendered whole, so a partial redraw would be wasted.
        cache.dirtyFrom = kNoPending;
        std::int64_t start = 0;
        if (geometry) {
            start = strip.start;  // only the key, the scale or the theme changed
        } else if (strip.exists && strip.height == getHeight() && strip.length == length && offset < 0.0) {
            // The view left the strip on the left, so the new one keeps its room there for further
            // scrolling that way; the next case mirrors it.
            start = startFor(1.9);
        } else if (strip.exists && strip.height == getHeight() && strip.length == length && offset > 2.0 * F) {
            start = startFor(0.1);
        } else {
            start = startFor(1.0);
        }
        startLaneStrip(k, start, length, p, theme);
        restarted = true;
    }
    // At most one strip is moved ahead per paint, and none when a restart has already cost time.
    // The lanes scroll together, so without this they would run out of margin in the same frame.
    if (!restarted && candidate >= 0) {
        startLaneStrip(candidate, startFor(0.1), length, p, theme);
        ++recentres;
    }
}

void LaneOverview::paintContent(juce::Graphics& g, const Layout& lay, bool disabled)
{
    const double w = getWidth(), h = getHeight();
    // The layer fades the finished picture as a whole, so overlapping parts do not show through
    // each other.
    if (disabled)
        g.beginTransparencyLayer(0.35f);
    g.setOpacity(1.0f);
    // The image size was rounded up to whole pixels, so the scale comes from its real size and not
    // from p: width 333 at 1.5 gives 500 pixels, drawn at 333 / 500.
    g.drawImageTransformed(background, juce::AffineTransform::scale(static_cast<float>(w / background.getWidth()),
                                                                    static_cast<float>(h / background.getHeight())));
    if (!state.focusEmpty() && lay.X > 0) {
        const double spc = static_cast<double>(state.focusEnd - state.focusStart) / lay.X;
        const int F = std::max(1, static_cast<int>(std::lround(lay.X / 2.0)));
        for (int k = 0; k < kEditLanes; ++k) {
            LaneStrip& strip = strips[static_cast<std::size_t>(k)];
            if (!strip.exists)
                continue;
            juce::Graphics::ScopedSaveState save(g);
            // Keeps the strip's margins out of the label area and off the rows beyond its own
            // band.
            g.reduceClipRegion(lay.L, strip.top, lay.X, strip.stripHeight);
            g.setOpacity(maskFactor(k));
            // A strip starting at 495500 under a view at 500000, 100 samples per column, begins 45
            // columns left of L.
            const double x = lay.L - static_cast<double>(state.focusStart - strip.start) / spc;
            strip.tiled.drawTo(g, *this,
                               juce::Rectangle<double>(x, strip.top, lay.X + 2 * F, strip.stripHeight).toFloat());
        }
        // Right edge of the label boxes, 12 + 300 units; 312 x 0.856 rounds up to the compact 268.
        // A repaint that starts further right skips the text.
        const int limit = state.compact ? 268 : static_cast<int>(std::ceil(312.0 * lay.s));
        if (g.getClipBounds().getX() <= limit)
            drawLabels(g, lay);
    }
    if (disabled)
        g.endTransparencyLayer();
}

void LaneOverview::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 1 || h < 1)
        return;
    const double p = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int theme = overviewThemeKey();
    const Layout lay = layoutOf(w, h, state.compact);
    const bool windowSet = !state.focusEmpty();
    // Holds the pixel scale, so moving to a display with another scale redraws the background; the
    // strips compare theirs in syncStrips.
    const BackgroundKey key{state.revision, p, w, h, theme, windowSet};
    if (!backgroundValid || !background.isValid() || !(key == backgroundKey))
        renderBackground(lay, p, theme, windowSet);
    // Has to come before paintContent, which draws the strips as it finds them.
    if (windowSet && lay.X > 0)
        syncStrips(lay, p, theme);
    const bool disabled = !isEnabled();
    const CornerClipPlan plan = planCornerClip(g.getClipBounds(), card.enabled, card.box, card.radius);
    paintThroughPlan(g, plan, card.path, [&] { paintContent(g, lay, disabled); });
}

void LaneOverview::paintOverChildren(juce::Graphics& g)
{
    const double w = getWidth(), h = getHeight();
    // A negative lane means nothing is being dropped.
    if (dropTargetLane < 0 || h <= 0.0)
        return;
    const double r = h * 21.0 / 130.0;
    for (int i = 0; i < kEditLanes; ++i)
        if (state.rows[static_cast<std::size_t>(i)].lane == dropTargetLane) {
            // Inset by 1 on each side. At height 130 the box is 19 high with a corner radius of
            // 9.5; taller rows stop at 10.
            const double bh = std::max(r - 2.0, 0.0);
            paintAccentBox(g, juce::Rectangle<double>(1.0, i * r + 1.0, std::max(w - 2.0, 0.0), bh).toFloat(),
                           static_cast<float>(std::min(bh / 2.0, 10.0)));
        }
}

}  // namespace kv6::ui::edit
