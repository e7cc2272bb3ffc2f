// The detail lane's painting: the waveform tile (kept across scrolls within its margin
// and extended when new peaks arrive), the replacement sample outlines, the retrigger
// shading, the hit markers, the rubber band, the playhead and the end bar.
#include "ui/edit/lanes/DetailLane.h"

#include "ui/widgets/Theme.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace kv6::ui::edit {

namespace {

// The number of pixel columns spanned by two tail windows, rounded up. The tile code steps back by
// this much from a changed peak, because smoothing lets a peak affect columns around it. The tiny
// lower bound prevents a division by zero.
double tailColumns(double spp)
{
    return std::ceil(2.0 * static_cast<double>(tailWindowSamples(spp)) / std::max(spp, 1e-9));
}

juce::Colour withAlphaByte(juce::Colour c, std::uint8_t a) { return c.withAlpha(a); }

// A cache key for the theme in force. Colour-safe mode gets the value 2 whatever the theme index;
// the tile and the marker layer both compare it to notice a colour change.
int themeKey()
{
    const auto& t = Theme::get();
    return t.colourSafe() ? 2 : t.themeIndex();
}

}  // namespace

// Brings the wave cache up to date with the lane state. paintWaveform calls it first, since its
// reuse decisions compare against waveCache.generation.
void DetailLane::syncWaveCache()
{
    const auto& p = state.peaks;
    // Mixes both counters into one value, so an unchanged lane returns after a single compare
    // instead of walking the raw samples on each paint.
    const std::uint64_t key = p.updateCounter * 1000003ull ^ state.waveGeneration;
    if (key == waveSyncKey)
        return;
    waveSyncKey = key;
    WaveCache& w = waveCache;
    // The peaks are copied when their own counter moved. A change of waveGeneration alone goes
    // straight on to the raw sample check.
    if (w.generation != p.updateCounter) {
        w.peaks = p.rowA;
        w.peakRms = p.rowB;
        w.fineLevels = p.fine;
        // A missing or negative block size falls back to 256, which keeps later products of peak
        // count and block size meaningful.
        w.samplesPerPeak = p.blockSize > 0 ? p.blockSize : 256;
        w.sampleRate = p.rate;
        w.generation = p.updateCounter;
        // The change ring is copied slot by slot, keeping its positions, because paintWaveform
        // looks a generation up at v % 16.
        for (std::size_t i = 0; i < p.ring.size(); ++i)
            w.changeLog[i] = {p.ring[i].counter, p.ring[i].first};
        w.changeLogBase = p.lastRebuild;
        w.columnsValid = 0;
    }
    // The sizes are compared before std::equal, since that form reads as many elements from the
    // second range as the first one holds.
    if (w.rawStart != state.rawFirst || w.rawSamples.size() != state.rawSamples.size() ||
        !std::equal(w.rawSamples.begin(), w.rawSamples.end(), state.rawSamples.begin())) {
        w.rawSamples = state.rawSamples;
        w.rawStart = state.rawFirst;
        w.oversampledValid = 0;
        w.columnsValid = 0;
    }
}

// Wraps the real painting in timing while a frame driver is attached. The latency and jitter it
// keeps feed back into when the driver requests its next repaint.
void DetailLane::paint(juce::Graphics& g)
{
    auto& d = state.driver;
    const double started = d.attachment != nullptr ? state.clock() : 0.0;
    paintCard(g);
    // With no driver, a pending request time is dropped, so a later attachment does not measure a
    // delay that spans the gap.
    if (d.attachment == nullptr) {
        d.repaintRequestedAt = -1.0;
        return;
    }
    // While frames run, the time from a frame's repaint request to this paint steers
    // when the driver asks for the next one.
    const double now = state.clock();
    const double took = std::max(0.0, now - started);
    ++d.paintCount;
    d.paintMsTotal += took;
    d.paintMsMax = std::max(d.paintMsMax, took);
    // A negative value means no frame asked for this paint, for example a hover or a resize. Its
    // cost is counted above, but it says nothing about latency.
    if (d.repaintRequestedAt < 0.0)
        return;
    const double latency = std::max(0.0, now - d.repaintRequestedAt);
    // Cleared once used, so a second paint for another reason is not measured against the same
    // request.
    d.repaintRequestedAt = -1.0;
    ++d.latencyCount;
    d.latencyMsTotal += latency;
    d.latencyMsMax = std::max(d.latencyMsMax, latency);
    // Moves the estimate by at most 0.05 ms per paint: with an estimate of 4.00 and a measured
    // 9.00 it becomes 4.05. One slow paint therefore barely shifts the frame timing.
    const auto towards = [](double from, double to) { return from + std::clamp(to - from, -0.05, 0.05); };
    d.latencyEstimateMs = std::clamp(towards(d.latencyEstimateMs, latency), 0.0, 2.0 * d.framePeriodMs);
    // Jitter is measured against the estimate just updated on the line above, so the order of
    // these two statements matters.
    d.latencyJitterMs =
        std::clamp(towards(d.latencyJitterMs, std::fabs(latency - d.latencyEstimateMs)), 0.0, d.framePeriodMs);
}

// Builds the context for one paint and runs paintBody through the corner clip plan. The context
// holds pointers to this function's locals, so it must not outlive the call.
void DetailLane::paintCard(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    // Shared by pointer across the runs of the body. paintBody clears it at its end, so the
    // overlay statistics are reported once per paint even if the plan runs the body several times.
    bool firstPass = true;
    PaintContext ctx;
    ctx.mouseOver = isMouseOver() ? 1 : 0;
    ctx.mouseDown = isMouseButtonDown() ? 1 : 0;
    ctx.disabled = isEnabled() ? 0 : 1;
    // The lane is drawn dimmed when any ancestor is disabled; the walk stops at the first one
    // found.
    for (auto* c = getParentComponent(); c != nullptr && ctx.disabled == 0; c = c->getParentComponent())
        ctx.disabled = c->isEnabled() ? 0 : 1;
    ctx.g = &g;
    ctx.lane = this;
    ctx.height = &H;
    ctx.width = &W;
    ctx.firstPass = &firstPass;
    if (W <= 0 || H <= 0)
        return;
    const CornerClipPlan plan = planCornerClip(g.getClipBounds(), card.enabled, card.box, card.radius);
    paintThroughPlan(g, plan, card.path, [&] { paintBody(ctx); });
}

// Draws from back to front: background, waveform, replacement outlines, retrigger shading,
// markers, rubber band, playhead. The waveform has to precede the outlines because it settles
// tileOrigin, on which their columns are based.
void DetailLane::paintBody(const PaintContext& ctx)
{
    juce::Graphics& g = *ctx.g;
    const int W = *ctx.width, H = *ctx.height;
    const auto& theme = Theme::get();
    // The layer opened here is closed by the matching test at the end, so an early return in
    // between would leave it open.
    if (ctx.disabled != 0)
        g.beginTransparencyLayer(0.35f);
    g.setColour(theme.colour(plotBg));
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H)));

    // The two factors multiply: an inactive lane that also has trigger marks shows its waveform at
    // 0.35 * 0.62, about 0.22. The dimming lets the outlines stand out.
    g.setOpacity((laneActive != 0 ? 1.0f : 0.35f) * (triggerMarks.empty() ? 1.0f : 0.62f));
    {
        // paintWaveform may narrow the clip at the live edge. Restoring the state here keeps that
        // clip off the outlines and markers.
        juce::Graphics::ScopedSaveState save(g);
        paintWaveform(g, W, H);
    }
    g.setOpacity(1.0f);

    if (!triggerMarks.empty()) {
        const OverlayPaintStats stats = paintOverlays(g, W, H);
        if (onOverlayPaintStats && *ctx.firstPass)
            onOverlayPaintStats(stats);
    }
    if (state.showRetrigger && state.retriggerAlpha > 0.0f)
        paintRetrigger(g, H);
    paintMarkers(g, W, H);

    const juce::Colour accentColour = theme.colour(accent);
    // The band appears once the pointer has passed the drag threshold, not at the Shift-press
    // itself.
    if (rangeArmed == 1 && rangeDragging == 1) {
        // Ordered first, because a drag to the left puts the end before the anchor and would give
        // a negative width.
        const double x1 = std::min(rangeAnchorX, rangeEndX), x2 = std::max(rangeAnchorX, rangeEndX);
        const juce::Rectangle<float> band(static_cast<float>(x1), 0.0f, static_cast<float>(x2 - x1), static_cast<float>(H));
        g.setColour(withAlphaByte(accentColour, 0x1F));
        g.fillRect(band);
        g.setColour(withAlphaByte(accentColour, 0x99));
        g.drawRect(band, 1.0f);
    }
    const double spp = state.samplesPerPixel();
    if (state.displayed >= 0) {
        // A live edge, when there is one, takes the place of the displayed position.
        const std::int64_t p = state.liveEdge >= 0 ? state.liveEdge : state.displayed;
        const auto x = static_cast<float>((static_cast<double>(p) - state.viewStart) / spp);
        if (x >= 0.0f && x <= static_cast<float>(W)) {
            g.setColour(withAlphaByte(theme.colour(good), 0xD9));
            // The bar is 1.6 px wide and centred on the position.
            g.fillRect(juce::Rectangle<float>(x - 0.8f, 0.0f, 1.6f, static_cast<float>(H)));
        }
    }
    // With no position to show in view mode 2, a 2 px bar marks the right edge instead.
    if (state.viewMode == 2 && state.displayed < 0) {
        g.setColour(withAlphaByte(theme.colour(good), 0xCC));
        g.fillRect(juce::Rectangle<float>(static_cast<float>(W) - 2.0f, 0.0f, 2.0f, static_cast<float>(H)));
    }
    if (ctx.disabled != 0)
        g.endTransparencyLayer();
    *ctx.firstPass = false;
}

// Draws the waveform from a cached tile wider than the view. The tile is reused while scrolling
// within its margin, extended on the right when new peaks arrive, and rebuilt when its size, zoom,
// theme, mode, lane or scale changes.
void DetailLane::paintWaveform(juce::Graphics& g, int W, int H)
{
    syncWaveCache();
    state.paintViewMode = state.viewMode;  // the view sets the mode without its paint copy
    const double spp = state.samplesPerPixel();
    if (state.liveEdge >= 0 && state.liveEdgeEnabled) {
        const std::int64_t covered = static_cast<std::int64_t>(waveCache.peaks.size()) * waveCache.samplesPerPeak;
        // The visible end is the smaller of what the peaks cover and the live edge, but not before
        // earliestLive. With 100 peaks of 256 samples and a live edge of 26000 it is 25600, so no
        // part without peaks is shown.
        const std::int64_t end = std::max(std::min(covered, state.liveEdge), state.earliestLive);
        // The largest 64-bit value stands for no limit, and the clip is then left alone.
        if (end != std::numeric_limits<std::int64_t>::max()) {
            const double x = (static_cast<double>(end) - state.viewStart) / spp;
            const int widthPx = state.layoutWidth;
            // Compared as a double before the cast, since converting a value outside int's range
            // would be undefined.
            const int clipX = x >= widthPx ? widthPx : (x <= 0.0 ? 0 : static_cast<int>(x));
            if (clipX < W)
                g.reduceClipRegion(juce::Rectangle<int>(0, 0, clipX, H));
        }
    }
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = std::max(1, state.layoutWidth), h = std::max(1, getHeight());
    // The tile follows the paint copies of the zoom and start, which refreshPaintCopies sets, not
    // the live values used for the clip above.
    const double sppP = state.paintSamplesPerPixel;
    const double startP = state.paintViewStart;
    // Half a view of margin on each side: a 1000 px lane gets a 2000 px tile, and scrolling stays
    // cheap while the view's left edge is within the first 1000 px of it.
    const int margin = std::max(1, static_cast<int>(std::lround(0.5 * w)));
    const int tileWidth = w + 2 * margin;
    const std::uint8_t mode = state.paintViewMode;
    const int laneIndex = state.lane;
    TiledStrip& strip = tiles.tileStrip;
    strip.tilingEnabled = 1;
    // Whatever changes the pixels of the tile has to be compared here and stored again at the end.
    // A new input to renderTile missing from both places would leave an outdated picture on
    // screen.
    const bool keysMatch = !strip.tiles.empty() && tileStripFlag == strip.tilingEnabled && tileScale == scale &&
                           tileWidthKey == w && tileHeightKey == h && tileThemeKey == themeKey() && tileModeKey == mode &&
                           tileLaneKey == laneIndex && tileSpp == sppP;
    // How far the view's left edge lies inside the tile, in pixels. A zoom of 0 gives -1, which
    // forces a rebuild.
    const double scrolled = sppP > 0.0 ? (startP - static_cast<double>(tileOrigin)) / sppP : -1.0;
    const bool reusable = keysMatch && sppP > 0.0 && scrolled >= 0.0 && scrolled <= 2.0 * margin;
    bool rebuild = !reusable;
    std::int64_t origin = tileOrigin;
    if (reusable && tileGeneration != waveCache.generation) {
        const std::uint64_t gen = waveCache.generation;
        // Extending needs a coarse enough zoom and an unbroken record of what changed. The log has
        // 16 slots, so a tile more than 16 generations behind cannot be traced, and a full rebuild
        // of the peaks after the tile's generation rules it out as well.
        bool extend = sppP >= 16.0 && gen >= tileGeneration && gen - tileGeneration <= 16 &&
                      waveCache.changeLogBase <= tileGeneration;
        std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
        for (std::uint64_t v = tileGeneration + 1; extend && v <= gen; ++v) {
            const auto& slot = waveCache.changeLog[v % 16];
            // A slot that holds another generation has been overwritten, or not yet written, so
            // the changed range is unknown and the tile is rebuilt.
            if (slot.generation != v)
                extend = false;
            else
                first = std::min(first, slot.firstPeak);
        }
        if (extend) {
            double c = static_cast<double>(tileWidth);
            if (first != std::numeric_limits<std::uint64_t>::max()) {
                const double at = (static_cast<double>(first) * waveCache.samplesPerPeak - static_cast<double>(tileOrigin)) / sppP;
                // Redrawing starts ahead of the first changed peak by the smoothing reach plus 6
                // columns. With peak 400 of 256 samples, origin 0 and 64 samples per pixel, the
                // change is at column 1600 and c is 1594 less the tail.
                c = std::clamp(std::floor(at), -1e9, 1e9) - tailColumns(sppP) - 6.0;
            }
            // If the change reaches back to the tile's first column, nothing is left to keep. A
            // start beyond the tile width means the change lies to the right of the tile, and
            // neither branch runs.
            if (c <= 0.0)
                rebuild = true;
            else if (c <= tileWidth)
                tiles.extendTile(waveCache, scale, laneIndex, tileOrigin, sppP, tileWidth, static_cast<int>(c), mode, h);
        } else {
            rebuild = true;
        }
    }
    if (rebuild) {
        // When new data alone forces the rebuild the old origin is kept; it moves only when the
        // tile no longer fits the view or its keys.
        if (!reusable) {
            // Starts one margin before the view: a start of 100000 at 50 samples per pixel with a
            // 500 px margin gives 75000. It is raised to 0 near the beginning of the content.
            double o = std::floor(startP - margin * sppP);
            if (o < 0.0 && startP >= 0.0)
                o = 0.0;
            // Snapped to a whole multiple of the zoom, so columns cover the same sample ranges
            // from one rebuild to the next and the waveform does not shimmer while scrolling.
            if (sppP > 0.0)
                o = std::floor(o / sppP) * sppP;
            // Limited to the range of a 64-bit integer before the cast, which would otherwise be
            // undefined for a huge value.
            origin = static_cast<std::int64_t>(std::clamp(o, -9.0e18, 9.0e18));
        }
        ++tileRebuilds;
        const int iw = std::max(1, static_cast<int>(std::ceil(tileWidth * scale)));
        const int ih = std::max(1, static_cast<int>(std::ceil(h * scale)));
        // The image is in physical pixels, and the scale transform below lets renderTile work in
        // logical units.
        tiles.tileImage = juce::Image(juce::Image::ARGB, iw, ih, true, juce::SoftwareImageType());
        {
            juce::Graphics tg(tiles.tileImage);
            tg.addTransform(juce::AffineTransform::scale(scale));
            waveCache.renderTile(tg, laneIndex, origin, tileWidth, 0, sppP, -1, mode, h);
        }
        int split = tiles.tileImage.getWidth();
        // Finds where the image can be divided between finished peaks and those that may still
        // change. The last two peaks are treated as unfinished, and the split sits a tail, 6
        // columns and 8 physical pixels before them. At finer zooms the split stays at the full
        // width.
        if (sppP >= 16.0) {
            const double peaksEnd =
                static_cast<double>(std::max<std::int64_t>(static_cast<std::int64_t>(waveCache.peaks.size()) - 2, 0)) *
                waveCache.samplesPerPeak;
            const double v = std::clamp(std::floor((peaksEnd - static_cast<double>(origin)) / sppP), -1e9, 1e9) -
                             tailColumns(sppP) - 6.0;
            const double px = std::floor(v * scale);
            split = px < 8.0 ? 0 : std::min(tiles.tileImage.getWidth(), static_cast<int>(px) - 8);
        }
        strip.rebuild(tiles.tileImage, split);
    }
    // Stored on every path, including plain reuse, so the next paint compares against what is now
    // on screen.
    tileGeneration = waveCache.generation;
    tileScale = scale;
    tileWidthKey = w;
    tileHeightKey = h;
    tileThemeKey = themeKey();
    tileModeKey = mode;
    tileLaneKey = laneIndex;
    tileOrigin = origin;
    tileSpp = sppP;
    tileStripFlag = strip.tilingEnabled;
    // The tile is drawn shifted left by this many pixels, which puts the view's start at x = 0.
    const auto offset = static_cast<float>(sppP > 0.0 ? (startP - static_cast<double>(tileOrigin)) / sppP : 0.0);
    strip.drawTo(g, *this, {-offset, 0.0f, static_cast<float>(tileWidth), static_cast<float>(h)});
}

// Shades a window after each retrigger time. Spans are cut to the lane and merged before filling,
// because the colour is translucent and overlapping fills would show as darker bands.
void DetailLane::paintRetrigger(juce::Graphics& g, int H)
{
    const double spp = state.samplesPerPixel();
    const int widthPx = state.layoutWidth;
    g.setColour(Theme::get().colour(good).withAlpha(alphaByte(state.retriggerAlpha * 0.28f)));
    // The window is at least 20 ms, converted to whole samples: 250 ms at 48000 Hz is 12000.
    const auto n = static_cast<double>(static_cast<std::int64_t>(std::max(20.0f, retriggerWindowMs) / 1000.0 * state.sampleRate));
    const double w = n / spp;
    std::vector<std::pair<double, double>> spans;
    for (const HitKey& hit : state.retriggerTimes) {
        const double x = (static_cast<double>(hit.frame) - state.viewStart) / spp;
        if (x < widthPx && x + w > 0.0)
            spans.emplace_back(x, x + w);
    }
    if (widthPx <= 0)
        return;
    std::vector<std::pair<double, double>> merged;
    for (auto& [a, b] : spans) {
        a = std::clamp(a, 0.0, static_cast<double>(widthPx));
        b = std::clamp(b, 0.0, static_cast<double>(widthPx));
    }
    // Clamping can shrink a span to nothing, and such spans are dropped before sorting.
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const auto& s) { return s.second <= s.first; }), spans.end());
    std::sort(spans.begin(), spans.end());
    for (const auto& s : spans) {
        // Relies on the sort by start. Spans that overlap or touch are joined: 10 to 40 and 30 to
        // 60 become 10 to 60.
        if (merged.empty() || s.first > merged.back().second)
            merged.push_back(s);
        else
            merged.back().second = std::max(merged.back().second, s.second);
    }
    // Scales the design height to the real one; the shading leaves 4 design units free at the top.
    const float s = static_cast<float>(H) / (state.viewMode == 0 ? 170.0f : 300.0f);
    for (const auto& [x1, x2] : merged)
        g.fillRect(juce::Rectangle<float>(static_cast<float>(x1), 4.0f * s, static_cast<float>(x2 - x1),
                                          static_cast<float>(H) - 4.0f * s));
}

// Draws the replacement sample's outline for each trigger mark in two steps. The loop refreshes
// the cached shapes and collects what is visible, then fillAll draws that list directly or into a
// cached layer. The returned figures describe this paint.
DetailLane::OverlayPaintStats DetailLane::paintOverlays(juce::Graphics& g, int W, int H)
{
    const auto started = std::chrono::steady_clock::now();
    OverlayPaintStats stats;
    stats.markCount = triggerMarks.size();
    // Entries are matched to trigger marks by index. New ones start out not valid or without peaks
    // and are filled in below.
    overlayCache.resize(triggerMarks.size());
    const juce::Colour outlineColour = juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x8C));
    g.setColour(outlineColour);
    OverlayLayerKey key;
    const double spp = state.samplesPerPixel();
    const int paintWidth = std::max(1, state.layoutWidth);
    // The same tile width as in paintWaveform. Shapes are stored in tile columns, so scrolling
    // inside the tile changes the offset and not the shapes.
    const std::int64_t tileWidth = paintWidth + 2 * std::max(1, static_cast<int>(std::lround(0.5 * paintWidth)));
    const double tileEnd = static_cast<double>(tileOrigin) + static_cast<double>(tileWidth) * spp;
    const double offsetPx =
        state.paintSamplesPerPixel > 0.0 ? (state.paintViewStart - static_cast<double>(tileOrigin)) / state.paintSamplesPerPixel : 0.0;
    const float R = state.viewMode == 0 ? 170.0f : 300.0f;
    const float s = static_cast<float>(H) / R;
    const float y0 = R * s, maxHeight = (R - 4.0f) * s;
    const std::int64_t window = tailWindowSamples(spp);
    if (tileWidth > 0 && spp > 0.0) {
        for (std::size_t m = 0; m < triggerMarks.size(); ++m) {
            const LaneTriggerMark& mark = triggerMarks[m];
            OverlayCacheEntry& e = overlayCache[m];
            // While a hit is dragged, its outline follows the preview: the shift is the sample
            // mouseUp would commit minus the hit's present start.
            std::int64_t delta = 0;
            // A refresh may have replaced `hits` under a press: the index must still hold.
            if (state.previewActive && state.pressedHit >= 0 && static_cast<std::size_t>(state.pressedHit) < state.hits.size() &&
                (mark.keyValid & 1) != 0 && state.hits[static_cast<std::size_t>(state.pressedHit)].key == mark.key)
                delta = std::max<std::int64_t>(0, std::llround(spp * previewX + state.viewStart)) -
                        state.hits[static_cast<std::size_t>(state.pressedHit)].start;
            if (overlayRate <= 0)
                continue;
            const std::int64_t pos = mark.frame + delta;
            const double start = static_cast<double>(pos) + mark.offset;
            // A mark is considered from its start until three seconds after it, against the tile
            // rather than the view. Written as a negated test, it also skips a start that is not a
            // number.
            if (!(start < tileEnd && start + 3.0 * overlayRate > static_cast<double>(tileOrigin)))
                continue;
            ++stats.inView;
            // Peaks are fetched on first need and then kept in the entry. An empty answer is not
            // remembered, so the next paint asks again.
            if (!e.peaks) {
                if (!replacementPeaks) {
                    ++stats.unavailable;
                    continue;
                }
                e.peaks = replacementPeaks(mark.sampleNumber);
                if (!e.peaks) {
                    ++stats.unavailable;
                    continue;
                }
                ++stats.fetched;
            }
            if (e.peaks->binPeaks.empty())
                continue;
            ++stats.withPeaks;
            // Lists everything the shape depends on. A new input to the calculation below has to
            // be added here and to the block that stores the values.
            const bool same = e.valid != 0 && e.peaksRef == e.peaks.get() && e.frame == pos && e.offset == mark.offset &&
                              e.gain == mark.gain && e.tileOrigin == tileOrigin && e.spp == spp && e.rate == overlayRate &&
                              e.tileWidth == tileWidth && e.displayGain == waveCache.displayGain &&
                              e.displayCurve == waveCache.displayCurve && e.maxHeight == maxHeight;
            if (!same) {
                const auto& pk = *e.peaks;
                const int bin = pk.framesPerBin;
                // The length is in the sample's own frames, taken from the per-frame peaks if
                // present and otherwise from the number of bins times their size.
                const double length = !pk.framePeaks.empty() ? static_cast<double>(pk.framePeaks.size())
                                                             : static_cast<double>(pk.binPeaks.size()) * bin;
                const double repRate = pk.sampleRate > 0 ? pk.sampleRate : 44100.0;
                const double sesRate = overlayRate > 0 ? overlayRate : 44100.0;
                // Converts session samples to sample frames: a 48000 Hz sample in a 96000 Hz
                // session gives 0.5, so at 100 samples per pixel one column covers 50 frames.
                const double ratio = repRate / sesRate;
                const double perPixel = ratio * spp;
                e.stepHigh.clear();
                e.stepLow.clear();
                e.firstColumn = 0;
                if (perPixel > 0.0 && length > 0.0) {
                    const double rel = (start - static_cast<double>(tileOrigin)) / spp;
                    // The columns the sound covers, cut to the tile: c0 is included, c1 is not.
                    const auto c0 = static_cast<std::int64_t>(std::max(0.0, std::floor(rel)));
                    const auto c1 = static_cast<std::int64_t>(
                        std::min(static_cast<double>(tileWidth), std::ceil(rel + length / perPixel)));
                    if (c1 > c0) {
                        // Per-frame peaks are used when a bin is wider than a pixel, where bins
                        // would show as blocks. With bins of 256 frames, 50 frames per pixel uses
                        // frames and 400 uses bins.
                        const bool frames = !pk.framePeaks.empty() && bin > perPixel;
                        const std::vector<float>& src = frames ? pk.framePeaks : pk.binPeaks;
                        const double b = frames ? 1.0 : bin;
                        const auto n = static_cast<std::size_t>(c1 - c0);
                        overlayScratch.assign(n, 0.0f);
                        for (std::size_t j = 0; j < n; ++j) {
                            const double cs = static_cast<double>(c0 + static_cast<std::int64_t>(j)) * spp +
                                              static_cast<double>(tileOrigin);
                            const double ce = cs + spp, end = (ce - start) * ratio;
                            float level = 0.0f;
                            if (end > 0.0) {
                                double a = std::floor((cs - start) * ratio / b);
                                // A column reads at least one entry, even when it is narrower than
                                // a bin, and never past the end of the source. The start is raised
                                // to 0 afterwards, for the column in which the sound begins.
                                const double hiB = std::min(std::max(std::floor(end / b), a + 1.0), static_cast<double>(src.size()));
                                a = std::max(a, 0.0);
                                for (double k = a; k < hiB; k += 1.0)
                                    level = std::max(level, src[static_cast<std::size_t>(k)]);
                            }
                            // The sign of the gain is dropped because it does not change a peak's
                            // height. The result then takes the waveform's own display gain and
                            // curve, so both can be compared by eye.
                            level *= std::fabs(mark.gain);
                            level = level > 0.0f ? std::pow(std::min(1.0f, std::min(1.0f, level) * waveCache.displayGain),
                                                            waveCache.displayCurve)
                                                 : 0.0f;
                            // Silent columns keep a height of 1 px, so the outline stays visible
                            // along its whole length.
                            overlayScratch[j] = std::max(std::clamp(level, 0.0f, 1.0f) * maxHeight, 1.0f);
                        }
                        if (spp >= 2.0)
                            overlayScratch = smoothPeakTail(overlayScratch.data(), n, window, spp);
                        buildStepArrays(overlayScratch.data(), n, e.stepHigh, e.stepLow);
                        e.firstColumn = c0;
                    }
                }
                // Stored even when no column was produced, so a shape known to be empty is not
                // calculated again on each paint.
                e.peaksRef = e.peaks.get();
                e.frame = pos;
                e.offset = mark.offset;
                e.gain = mark.gain;
                e.tileOrigin = tileOrigin;
                e.spp = spp;
                e.rate = overlayRate;
                e.tileWidth = tileWidth;
                e.displayGain = waveCache.displayGain;
                e.displayCurve = waveCache.displayCurve;
                e.maxHeight = maxHeight;
                e.valid = 1;
                // The layer key holds mark indices and column ranges but not heights, so a new
                // shape has to mark the layer as stale explicitly.
                overlayLayerStale = true;
            }
            if (e.stepHigh.empty())
                continue;
            const auto last = static_cast<std::int64_t>(e.stepHigh.size()) - 1;
            // The part of the shape inside the view, as indices into its step arrays. A shape
            // wholly to one side clamps to a single index at both ends and is skipped.
            const std::int64_t lo = std::clamp(static_cast<std::int64_t>(std::floor(offsetPx)) - e.firstColumn, std::int64_t{0}, last);
            const std::int64_t hi = std::clamp(static_cast<std::int64_t>(std::ceil(W + offsetPx)) - e.firstColumn, std::int64_t{0}, last);
            if (hi <= lo)
                continue;
            // Three numbers per outline: mark, first and last index. fillAll walks the list in the
            // same steps of three.
            key.draws.insert(key.draws.end(), {static_cast<std::int64_t>(m), lo, hi});
        }
    }
    // Each outline filled with the colour set above, at the view's offset.
    const auto fillAll = [&](juce::Graphics& target) {
        for (std::size_t d = 0; d + 2 < key.draws.size(); d += 3) {
            const OverlayCacheEntry& e = overlayCache[static_cast<std::size_t>(key.draws[d])];
            const std::int64_t lo = key.draws[d + 1], hi = key.draws[d + 2];
            const auto x0 = static_cast<float>(static_cast<double>(e.firstColumn) - offsetPx);
            overlayPath.clear();
            const auto fx = [&](std::int64_t i) { return x0 + static_cast<float>(i); };
            overlayPath.startNewSubPath(fx(lo), y0);
            overlayPath.lineTo(fx(lo), y0 - e.stepHigh[static_cast<std::size_t>(lo)]);
            // Each inner column boundary gets the low step, then the high step where the two
            // differ, which draws the vertical jump between neighbouring columns.
            for (std::int64_t i = lo + 1; i <= hi - 1; ++i) {
                overlayPath.lineTo(fx(i), y0 - e.stepLow[static_cast<std::size_t>(i)]);
                if (e.stepHigh[static_cast<std::size_t>(i)] != e.stepLow[static_cast<std::size_t>(i)])
                    overlayPath.lineTo(fx(i), y0 - e.stepHigh[static_cast<std::size_t>(i)]);
            }
            overlayPath.lineTo(fx(hi), y0 - e.stepLow[static_cast<std::size_t>(hi)]);
            overlayPath.lineTo(fx(hi), y0);
            overlayPath.closeSubPath();
            target.fillPath(overlayPath);
        }
    };
    if (!g.getClipBounds().isEmpty()) {
        const int scale = overlayLayerEnabled != 0 ? layerScale(g) : 0;
        if (scale == 0) {
            fillAll(g);
        } else {
            key.width = W;
            key.height = H;
            key.scale = scale;
            key.offsetPx = offsetPx;
            // Redrawn when a shape changed, when no image exists yet, or when size, scale, offset
            // or the list of outlines differs. Otherwise the finished layer is drawn as it is.
            if (overlayLayerStale || !overlayLayer.image().isValid() || !(key == overlayLayerKey)) {
                overlayLayer.render(overlayLayerCacheKey, W, H, scale, [&](juce::Graphics& layerGraphics) {
                    layerGraphics.setColour(outlineColour);
                    fillAll(layerGraphics);
                });
                // The key is moved only after rendering, because fillAll reads key.draws.
                overlayLayerKey = std::move(key);
                overlayLayerStale = false;
                ++overlayLayerRenders;
            }
            overlayLayer.draw(g);
        }
    }
    stats.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return stats;
}

int DetailLane::layerScale(juce::Graphics& g) const
{
    // Gives the scale for a cached layer, or 0 to draw directly. It must be a whole number from 1
    // to 8 with no transformed component above, so that layer pixels land exactly on screen
    // pixels: 2.0 gives 2, and 1.5 gives 0.
    const double f = g.getInternalContext().getPhysicalPixelScaleFactor();
    bool whole = f >= 1.0 - 1e-6 && f <= 8.0 && std::abs(f - std::round(f)) < 1e-6;
    for (const juce::Component* c = this; c != nullptr && whole; c = c->getParentComponent())
        whole = !c->isTransformed();
    return whole ? static_cast<int>(std::lround(f)) : 0;
}

void DetailLane::clearLayer(juce::Image& layer, int W, int H, int scale)
{
    // A new image is made only when the size changes. It is created without clearing, because the
    // next statement clears it either way.
    if (!layer.isValid() || layer.getWidth() != W * scale || layer.getHeight() != H * scale)
        layer = juce::Image(juce::Image::ARGB, W * scale, H * scale, false, juce::SoftwareImageType());
    layer.clear(layer.getBounds());
}

// Draws the markers through a cached layer where the scale allows, and directly otherwise. It also
// stores the display gain and curve that hitAt uses, so hit-testing follows the last paint.
void DetailLane::paintMarkers(juce::Graphics& g, int W, int H)
{
    if (!state.markerLayoutValid)
        ++markerRebuilds;
    const MarkerLayout layout = state.markerLayout();
    velocityDisplayGain = waveCache.displayGain;
    velocityDisplayCurve = waveCache.displayCurve;
    const auto& theme = Theme::get();
    // In view mode 0 the lane has its own colour, with lanes from 5 upwards sharing the last one.
    // The other modes use the accent colour.
    const std::uint32_t laneColour =
        (state.viewMode == 0 && state.lane >= 0 ? theme.colour(laneKick + std::min(state.lane, 5)) : theme.colour(accent)).getARGB();
    const float R = state.viewMode == 0 ? 170.0f : 300.0f;
    // The same horizontal scale and compact heights as in hitAt; the two have to stay equal for
    // clicks to match the markers.
    const double sx = compactLayout != 0 ? 0.856 : state.layoutWidth / 1000.0;
    const double B = compactLayout != 0 ? (state.viewMode == 0 ? 339.0 : 616.0) : static_cast<double>(H);
    const double sy = B / R;
    const float alpha = layout.alpha;
    const auto drawAll = [&](juce::Graphics& target) {
        const auto draw = [&](const std::vector<logic::LaneMarker>& list, bool skipPreview) {
            for (const logic::LaneMarker& m : list) {
                // The dragged hit is left out at its old place, because the preview stands in for
                // it. The preview comes last, so it lies on top of the others.
                if (skipPreview && state.previewActive && m.hitIndex == previewHit)
                    continue;
                if (static_cast<float>(m.x) > static_cast<float>(W) + 1.0f)
                    continue;
                paintHitMarker(target, m, laneColour, sx, sy, static_cast<float>(H), alpha);
            }
        };
        draw(layout.hitMarkers, true);
        draw(layout.suppressedMarkers, false);
        draw(layout.liveMarkers, false);
        if (state.previewActive) {
            logic::LaneMarker p;
            p.hitIndex = std::max(previewHit, 0);
            p.x = previewX;
            p.markerFlag = previewFlag;
            p.quiet = previewQuiet;
            p.selected = 1;
            p.velocity = previewVelocity;
            paintHitMarker(target, p, laneColour, sx, sy, static_cast<float>(H), alpha);
        }
    };
    const int s = markerLayerEnabled != 0 ? layerScale(g) : 0;
    if (s == 0) {
        drawAll(g);
        return;
    }
    // Holds what the layer's pixels depend on. The marker lists are represented by their build
    // count, so they need not be compared one by one.
    MarkerLayerKey key;
    key.builds = state.markerLists.builds;
    key.width = W;
    key.height = H;
    key.scale = s;
    key.theme = themeKey();
    key.lane = state.lane;
    key.layoutWidth = state.layoutWidth;
    key.viewMode = state.viewMode;
    key.compact = compactLayout;
    key.displayGain = velocityDisplayGain;
    key.displayCurve = velocityDisplayCurve;
    key.alpha = alpha;
    // The preview fields are filled in during a drag alone. Values left over from an earlier drag
    // then cannot make the layer look outdated.
    if (state.previewActive) {
        key.preview = 1;
        key.previewHit = previewHit;
        key.previewX = previewX;
        key.previewFlag = previewFlag;
        key.previewQuiet = previewQuiet;
        key.previewVelocity = previewVelocity;
    }
    // During a drag the key changes with the pointer, so the layer is redrawn as the preview
    // moves. At rest it is just copied to the screen.
    if (!markerLayer.isValid() || !(key == markerLayerKey)) {
        clearLayer(markerLayer, W, H, s);
        juce::Graphics layerGraphics(markerLayer);
        layerGraphics.addTransform(juce::AffineTransform::scale(static_cast<float>(s)));
        drawAll(layerGraphics);
        markerLayerKey = key;
        ++markerLayerRenders;
    }
    if (!g.getClipBounds().isEmpty()) {
        g.setOpacity(1.0f);  // an image is drawn at the alpha of the last colour
        g.drawImageTransformed(markerLayer, juce::AffineTransform::scale(1.0f / static_cast<float>(s)));
    }
}

// Draws one marker: a stem, then a head by markerFlag (a triangle for 0, a cross for 1, none for
// other values), then a lane symbol in the colour-safe theme and a halo when selected.
void DetailLane::paintHitMarker(juce::Graphics& g, const logic::LaneMarker& m, std::uint32_t laneColour, double sx,
                                double sy, float H, float alpha)
{
    const auto& theme = Theme::get();
    const bool tall = state.viewMode != 0;
    const double R = tall ? 300.0 : 170.0, T = tall ? 30.0 : 18.0;
    const double a = static_cast<double>(getHeight()) / R, b = sy;
    const float v = std::clamp(m.velocity, 0.0f, 1.0f);
    const double h = v == 0.0f ? 0.0 : std::pow(std::min(1.0f, v * velocityDisplayGain), velocityDisplayCurve);
    const double baseline = R * a;
    // The same height rule as in hitAt, written in design units. Changing one without the other
    // would separate the clickable box from the head.
    const auto top = static_cast<float>(std::min(baseline - 8.0 * b, std::max({13.5 * b, T * a, baseline - h * (R - 4.0) * a})));
    const juce::Colour lane(laneColour);
    const juce::Colour stem = m.markerFlag == 0 ? theme.colour(good) : (m.markerFlag == 1 ? theme.colour(bad) : lane);
    const bool selected = m.selected != 0;
    const float w = selected ? 1.6f : 1.0f;
    const auto x = static_cast<float>(m.x);
    const float L = H - top;
    // The top 7 units of the stem are drawn at a fixed strength and the rest at the layout's
    // alpha, so the tip stays readable when the markers are dimmed. The min keeps a short stem
    // from running below the lane.
    const float k = std::min(static_cast<float>(7.0 * sy), L);
    g.setColour(stem.withAlpha(static_cast<juce::uint8>(selected ? 0xF2 : 0xA6)));
    g.fillRect(juce::Rectangle<float>(x - w / 2, top, w, k));
    g.setColour(stem.withAlpha(alphaByte(selected ? 0.95f : alpha)));
    g.fillRect(juce::Rectangle<float>(x - w / 2, top + k, w, L - k));
    const bool quiet = m.velocity < 0.32f;
    // The half-width and height of the head. hitAt adds 4 px around these figures to make the
    // target easier to hit.
    const auto hw = static_cast<float>((quiet ? 3.0 : 4.2) * sx), hh = static_cast<float>((quiet ? 6.5 : 9.0) * sy);
    const bool clipEmpty = g.getClipBounds().isEmpty();
    if (m.markerFlag == 0 && !clipEmpty) {
        juce::Path head;
        head.addTriangle(x - hw, top - hh, x + hw, top - hh, x, top);
        g.setColour(lane.withAlpha(alphaByte(selected ? 1.0f : 0.85f)));
        g.fillPath(head);
    } else if (m.markerFlag == 1) {
        g.setColour(theme.colour(bad).withAlpha(alphaByte(selected ? 1.0f : 0.9f)));
        g.drawLine(x - hw, top - hh, x + hw, top, 1.6f);
        g.drawLine(x + hw, top - hh, x - hw, top, 1.6f);
    }
    // In the colour-safe theme a small shape beside the head names the lane, so it can be told
    // without its colour. Lanes from 5 upwards share the plus sign, as they share a colour, and
    // crossed-out markers get no shape.
    if (theme.colourSafe() && state.viewMode == 0 && state.lane >= 0 && m.markerFlag != 1 && !clipEmpty) {
        const float gx = x + hw + 4.0f, gy = top - 0.5f * hh;
        g.setColour(lane);
        juce::Path p;
        switch (std::min(state.lane, 5)) {
        case 0:
            g.fillEllipse(gx - 3.0f, gy - 3.0f, 6.0f, 6.0f);
            break;
        case 1:
            g.fillRect(juce::Rectangle<float>(gx - 3.0f, gy - 3.0f, 6.0f, 6.0f));
            break;
        case 2:
            p.addTriangle(gx, gy - 3.0f, gx + 3.0f, gy + 3.0f, gx - 3.0f, gy + 3.0f);
            g.fillPath(p);
            break;
        case 3:
            p.startNewSubPath(gx, gy - 3.0f);
            p.lineTo(gx + 3.0f, gy);
            p.lineTo(gx, gy + 3.0f);
            p.lineTo(gx - 3.0f, gy);
            p.closeSubPath();
            g.fillPath(p);
            break;
        case 4:
            p.startNewSubPath(gx - 3.0f, gy - 1.8f);
            p.lineTo(gx, gy + 1.8f);
            p.lineTo(gx + 3.0f, gy - 1.8f);
            g.strokePath(p, juce::PathStrokeType(1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            break;
        default:
            g.fillRect(juce::Rectangle<float>(gx - 0.7f, gy - 3.0f, 1.4f, 6.0f));
            g.fillRect(juce::Rectangle<float>(gx - 3.0f, gy - 0.7f, 6.0f, 1.4f));
            break;
        }
    }
    // The halo is a larger triangle around the head, so a selected marker with a cross goes
    // without it and shows its selection by a wider, stronger stem.
    if (selected && m.markerFlag != 1 && !clipEmpty) {
        juce::Path halo;
        halo.addTriangle(x - hw - static_cast<float>(3.0 * sx), top - hh - static_cast<float>(4.5 * sy),
                         x + hw + static_cast<float>(3.0 * sx), top - hh - static_cast<float>(4.5 * sy), x,
                         top + static_cast<float>(3.0 * sy));
        g.setColour(theme.colour(textBright).withAlpha(static_cast<juce::uint8>(0xBF)));
        g.strokePath(halo, juce::PathStrokeType(1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

}  // namespace kv6::ui::edit
