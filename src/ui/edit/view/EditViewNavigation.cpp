// The edit page's navigation: zoom buttons, the overview's wheel, the lane's view
// changes, re-applying the remembered view and the outline paint log.
#include "ui/edit/view/EditView.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// The shortest view: 16 samples, or the whole timeline when it is shorter.
double minimumSpan(double total) { return std::min(16.0, total); }

double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

// Zooms about the centre of the view; a factor above 1 zooms in. With 48000 samples in all, a view
// of 8000 from 4000 and a factor of 2, the span becomes 4000 and the start 4000 + 4000 - 2000 =
// 6000, so sample 8000 stays in the middle.
void EditView::zoomBy(double factor)
{
    auto& s = detailLane.state;
    const double total = static_cast<double>(s.totalSamples);
    const double span = s.visibleSamples;
    const double next = std::clamp(span / factor, minimumSpan(total), total);
    viewState.userZoomed = true;
    detailLane.zoomTouched = 1;
    // Set only when this very step reaches the whole timeline; a step that leaves the span as it
    // was clears it.
    detailLane.zoomedToFit = next != span && next == total ? 1 : 0;
    double start = next < total ? s.viewStart + span / 2.0 - next / 2.0 : 0.0;
    start = std::clamp(start, 0.0, std::max(total - next, 0.0));
    // The window is set before the hooks run, because onViewGesture is handed the start sample
    // read back from the state.
    s.setViewWindow(next, start);
    s.previewActive = false;
    if (total / next != total / span && detailLane.onZoomChanged)
        detailLane.onZoomChanged(total / next);
    if (detailLane.onViewGesture)
        detailLane.onViewGesture(total / next, s.viewStartSample, false);
}

// The larger wheel axis decides: sideways scrolls, vertical zooms around the anchor, and a tie
// counts as vertical.
void EditView::overviewWheel(std::int64_t anchor, double fraction, double dx, double dy)
{
    // A wheel that reports no number moves nothing.
    dx = finiteOr0(dx);
    dy = finiteOr0(dy);
    auto& s = detailLane.state;
    const double total = static_cast<double>(s.totalSamples);
    const double span = s.visibleSamples;
    double next = span;
    double start = s.viewStart;
    bool scrollOnly = false;
    if (std::fabs(dy) < std::fabs(dx)) {
        scrollOnly = true;
        detailLane.zoomedToFit = 0;
        // One wheel unit equals 120 px against the sign of dx. At 10 samples per pixel, a dx of
        // 0.5 moves the start back by 600 samples, as far as the timeline allows.
        start = std::clamp(start + s.samplesPerPixel() * (dx * -120.0), 0.0, std::max(total - span, 0.0));
    } else if (dy != 0.0) {
        // The zoom is exponential, so equal and opposite turns cancel out away from the limits: a
        // dy of 1 divides the span by 8, and -1 multiplies it by 8.
        next = std::clamp(span / std::exp2(3.0 * dy), minimumSpan(total), total);
        viewState.userZoomed = true;
        detailLane.zoomTouched = 1;
        const double q = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        if (next != span) {
            detailLane.zoomedToFit = next == total ? 1 : 0;
            // Keeps the anchor at the same fraction of the view. An anchor of 10000 at 0.25 with a
            // new span of 4000 gives a start of 9000.
            start = next == total ? 0.0 : static_cast<double>(anchor) - q * next;
        } else {
            detailLane.zoomedToFit = 0;
            // At a zoom limit the span can't change, but the view still moves to the anchor.
            start = static_cast<double>(anchor) - q * next;
        }
        start = std::clamp(start, 0.0, std::max(total - next, 0.0));
        if (total / next != total / span && detailLane.onZoomChanged)
            detailLane.onZoomChanged(total / next);
    } else {
        return;
    }
    s.setViewWindow(next, start);
    if (detailLane.onViewGesture)
        detailLane.onViewGesture(total / s.visibleSamples, s.viewStartSample, scrollOnly);
}

void EditView::viewChanged(double ratio, std::int64_t start, bool scrollOnly)
{
    auto& s = detailLane.state;
    EditBackend& b = *model.backend;
    if (uiLogHook)
        uiLogHook(diag::formatEvent(0x0813, diag::EventValues{}
                                                .add(scrollOnly ? 1 : 0)
                                                .addReal(ratio)
                                                .addReal(s.viewStart)
                                                .add(viewState.follow ? 1 : 0)
                                                .add(b.isLiveCapture() ? 1 : 0)
                                                .add(b.playheadPosition())));
    lastZoomRatio = ratio;
    // Only a pure scroll ends following; a zoom leaves it as it was.
    if (scrollOnly)
        viewState.follow = false;
    juce::ignoreUnused(start);
    viewState.updateFocusWindow();
    viewState.ensureWaveCache(static_cast<std::uint8_t>(selectedLaneClamped()));
    viewState.rememberView();
}

void EditView::reapplyView(int value)
{
    if (value == 0)
        return;
    auto& s = detailLane.state;
    const auto& remembered = model.viewGeometry;
    // Written as a negation so that a NaN scale is refused along with zero and negative ones. A
    // lane without width can't turn the scale into a span either.
    if (!(remembered.samplesPerPixel > 0.0) || s.widthPx <= 0)
        return;
    const double total = static_cast<double>(s.totalSamples);
    // The scale is what gets restored, not the span: 10 samples per pixel show 8000 samples in an
    // 800 px lane and 12000 in a 1200 px one.
    const double span = std::clamp(remembered.samplesPerPixel * s.widthPx, minimumSpan(total), total);
    // Compared before setViewWindow replaces the current start; afterwards the difference would be
    // lost.
    if (remembered.viewStart != s.viewStartSample)
        viewState.follow = false;
    s.setViewWindow(span, static_cast<double>(remembered.viewStart));
    viewState.updateFocusWindow();
    viewState.ensureWaveCache(static_cast<std::uint8_t>(selectedLaneClamped()));
    lastPanelTimeScale = -1.0f;  // stale: the hooks hear the scale again
    panelTimeScale();
}

void EditView::paintLog(const DetailLane::OverlayPaintStats& stats)
{
    // The carried time is added to one paint and then cleared, even if no line is written. A paint
    // of 1.5 ms with 0.8 ms carried over passes the 2 ms limit.
    const double total = stats.elapsedMs + carriedPaintMs;
    carriedPaintMs = 0.0;
    if (total > 2.0 && model.appendLogLine)
        model.appendLogLine(diag::formatEvent(0x0814, diag::EventValues{}
                                                          .add(static_cast<std::int64_t>(stats.markCount))
                                                          .add(static_cast<std::int64_t>(stats.inView))
                                                          .add(static_cast<std::int64_t>(stats.withPeaks))
                                                          .add(static_cast<std::int64_t>(stats.fetched))
                                                          .add(static_cast<std::int64_t>(stats.unavailable))
                                                          .addReal(total)));
}

}  // namespace kv6::ui::edit
