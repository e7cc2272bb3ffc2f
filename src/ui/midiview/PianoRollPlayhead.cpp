// The piano roll's playhead: smoothing between reports, the follow rules and the
// repaint of the strip the line moved across.
#include "ui/midiview/PianoRoll.h"

#include "ui/edit/model/HitSelection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::ui::midiview {

namespace {

// Converts a computed position to a sample index without overflow: std::llround has no defined
// result outside the 64-bit range, so the value is clamped just inside it first. NaN fails v < 0
// and so becomes the maximum, as does +infinity, while -infinity becomes -1, a negative position
// like the ones setPlayhead treats as no playhead.
std::int64_t roundTo(double v)
{
    if (!std::isfinite(v))
        return v < 0 ? -1 : std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -9.2e18, 9.2e18)));
}

}  // namespace

// Returns at most one span, running from the earliest hit start to the latest hit end of a lane,
// with gaps ignored. The selected lane wins; if it is empty, the first lane with hits is used. The
// result is empty only when lanes 0 to 5 hold nothing.
std::vector<std::pair<std::int64_t, std::int64_t>> PianoRoll::clampSpans()
{
    const auto spansOf = [this](int lane) {
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        const auto& hits = model.hitsOf(lane);
        if (!hits.empty()) {
            const std::int64_t fallback = defaultNoteLength();
            std::int64_t first = hits.front().start, last = first;
            for (const auto& h : hits) {
                // Hits need not be sorted. One without a positive choice counts with the default
                // length: starts 1000 (choice 0, default 500) and 4000 (choice 200) give {1000,
                // 4200}.
                const std::int64_t t = h.start;
                first = std::min(first, t);
                last = std::max(last, t + (h.choice > 0 ? h.choice : fallback));
            }
            spans.emplace_back(first, last);
        }
        return spans;
    };
    auto spans = spansOf(std::clamp(model.selectedLane, 0, 5));
    for (int lane = 0; spans.empty() && lane < 6; ++lane)
        spans = spansOf(lane);
    return spans;
}

// Takes a position report, updates the smoothing anchor that displayTick extrapolates from, then
// decides whether the view has to move. A negative p always counts as stopped and leaves before
// the follow state is touched.
void PianoRoll::setPlayhead(std::int64_t p, bool isPlaying, bool exact)
{
    if (p < 0)
        isPlaying = false;
    const auto rate = model.backend->sampleRate();
    playheadRate = rate > 0 ? static_cast<double>(rate) : 44100.0;
    // Must be taken before the members are overwritten below, since they decide what gets
    // repainted.
    const bool changed = p != playheadPos || isPlaying != playing;
    const std::int64_t oldShown = shownPlayhead;
    if (isPlaying != playing) {
        // Dropping the anchor on start and stop makes the next smoothed report begin exactly at p.
        // The vblank callback exists only while playing.
        smoothing = false;
        if (!isPlaying)
            vblank.reset();
        else
            vblank = std::make_unique<juce::VBlankAttachment>(this, [this] { displayTick(); });
    }
    const double now = clockMs();
    if (!isPlaying || exact) {
        shownPlayhead = p;
        smoothing = false;
        playheadPos = p;
        playing = isPlaying;
        if (p < 0) {
            if (changed)
                repaintPlayhead(oldShown, shownPlayhead);
            return;
        }
    } else if (changed || !smoothing) {
        lastReportPos = p;
        lastReportMs = now;
        double anchor = static_cast<double>(p);
        if (smoothing) {
            // Small drift is eased out instead of jumping. At 44100 Hz with anchor 0, a report of
            // 5000 after 100 ms meets a prediction of 4410, so the new anchor is 4410 + 0.12 * 590
            // = 4480.8. An error above half a second snaps to p.
            const double prediction = (now - anchorMs) * 0.001 * playheadRate + anchorPos;
            if (std::abs(static_cast<double>(p) - prediction) <= 0.5 * playheadRate)
                anchor = prediction + 0.12 * (static_cast<double>(p) - prediction);
        }
        anchorPos = anchor;
        anchorMs = now;
        smoothing = true;
        shownPlayhead = roundTo(anchor);
        playheadPos = p;
        playing = true;
    }
    if (dragging) {
        if (changed)
            repaintPlayhead(oldShown, shownPlayhead);
        return;
    }
    // Following.
    const auto spans = playing ? std::vector<std::pair<std::int64_t, std::int64_t>>{} : clampSpans();
    const auto visible = static_cast<std::int64_t>(gridWidth * samplesPerPixel);
    const std::int64_t maxStart = std::max<std::int64_t>(timelineLength - visible, 0);
    const bool open = openEnd();
    if (playing) {
        // Playback start turns following on, and so does the playhead reaching the last 7.5% of
        // the view: with 100000 samples visible from 0, that is 92500 to 99999.
        if (!wasPlaying)
            followOn = true;
        else if (static_cast<double>(viewStart) + 0.925 * static_cast<double>(visible) <= static_cast<double>(p) &&
                 p < viewStart + visible)
            followOn = true;
        wasPlaying = true;
    } else {
        wasPlaying = false;
    }
    const double r = std::max(playheadRate, 1.0);
    if (prevPos >= 0) {
        const double moved = static_cast<double>(prevPos) + std::max(0.0, (now - prevPosMs) * 0.001) * r;
        // A jump must differ by over half a second both from the previous report and from where
        // steady playback would be. The first test keeps a parked playhead from counting as a
        // jump, the second keeps late reports during playback from doing so.
        if (std::abs(static_cast<double>(p - prevPos)) > 0.5 * r && std::abs(static_cast<double>(p) - moved) > 0.5 * r)
            followOn = true;
    }
    prevPos = p;
    prevPosMs = now;
    const auto limitToSpans = [&](std::int64_t t) {
        if (spans.empty())
            return t;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires.
        return std::clamp(t, spans.front().first, std::max(spans.front().first, spans.back().second - 1));
    };
    std::optional<std::int64_t> target;
    std::int64_t newStart = viewStart;
    std::int64_t newLength = timelineLength;
    bool first = false;
    // The initial placement happens once, and only after the grid has a width.
    if (!viewPlaced && hasWidth()) {
        viewPlaced = true;
        first = true;
        if (followOn)
            target = playing ? p : limitToSpans(p);
    } else if (followOn) {
        if (playing) {
            // Running off the right edge puts the playhead at 98.5% of the view: p = 250000 with
            // 100000 visible gives a start of 151500. A playhead left of the view is centred.
            if (p >= viewStart + visible)
                newStart = std::clamp<std::int64_t>(p - static_cast<std::int64_t>(0.985 * visible), 0, maxStart);
            else if (p < viewStart)
                newStart = std::clamp<std::int64_t>(p - visible / 2, 0, maxStart);
        } else if (p >= viewStart && p < viewStart + visible) {
            // Remembering the parked position means repeated reports of it don't pull the view
            // back after it has been scrolled away; only a new off-screen position recentres.
            parkedPos = p;
        } else if (p != parkedPos) {
            parkedPos = p;
            target = limitToSpans(p);
        }
    }
    if (target) {
        const std::int64_t t = *target;
        if (first && placeAtStart) {
            newStart = std::max<std::int64_t>(t, 0);
            if (!open)
                newStart = std::min(newStart, maxStart);
            else if (newStart > maxStart)
                newLength = visible + newStart;
        } else {
            // With length 100000 and 40000 visible, centring 90000 wants start 70000, past the
            // limit of 60000. An open end grows the length to 110000; otherwise the start is held
            // at 60000.
            newStart = t - visible / 2;
            if (open && newStart > maxStart)
                newLength = visible + newStart;
            else
                newStart = std::clamp<std::int64_t>(newStart, 0, maxStart);
        }
    }
    zoomed = true;
    if (newStart != viewStart || newLength != timelineLength) {
        viewStart = newStart;
        timelineLength = newLength;
        repaint();
        if (onViewChanged)
            onViewChanged();
    } else if (changed) {
        repaintPlayhead(oldShown, shownPlayhead);
    }
}

// Advances the drawn line between reports by extrapolating from the anchor at the sample rate.
void PianoRoll::displayTick()
{
    if (!playing || playheadPos < 0 || overlayShown)
        return;
    if (!isShowing()) {
        // Forces the next playing report to set a fresh anchor, even if its position is unchanged.
        smoothing = false;
        return;
    }
    if (!smoothing)
        return;
    const double now = clockMs();
    double at = (now - anchorMs) * 0.001 * playheadRate + anchorPos;
    // Once reports have been absent for over 500 ms, the line may run at most half a second past
    // the last one.
    const double limit = static_cast<double>(lastReportPos) + 0.5 * playheadRate;
    if (now - lastReportMs > 500.0 && at > limit)
        at = limit;
    const std::int64_t shown = roundTo(at);
    if (shown == shownPlayhead)
        return;
    const std::int64_t old = shownPlayhead;
    shownPlayhead = shown;
    // applyView repaints everything when it moves the view, so the strip is needed only when it
    // returns false.
    if (!dragging && followOn && applyView(followView(shown, openEnd(), {viewStart, samplesPerPixel, gridWidth, timelineLength})))
        return;
    repaintPlayhead(old, shown);
}

// Computes a view without touching members. It only ever scrolls right, holding p at 98.5% of the
// span; a playhead further left leaves the view unchanged.
PianoRoll::View PianoRoll::followView(std::int64_t p, bool open, View view) const
{
    if (p < 0)
        return view;
    std::int64_t length = std::max<std::int64_t>(view.length, 1);
    const auto spanFor = [&](std::int64_t len) {
        return std::clamp(static_cast<double>(view.gridWidth) * view.samplesPerPixel, std::min<double>(static_cast<double>(len), 16.0),
                          static_cast<double>(len));
    };
    double span = spanFor(length);
    const std::int64_t start = std::clamp<std::int64_t>(view.start, 0, std::max<std::int64_t>(length - static_cast<std::int64_t>(span), 0));
    const auto s = static_cast<std::int64_t>(span);
    std::int64_t target = p - static_cast<std::int64_t>(static_cast<double>(s) * 0.985);
    const std::int64_t end = target + s;
    // For span 100000, length 160000 and p = 159000, the target 60500 ends at 160500. An open end
    // extends the length to that; a fixed one pulls the target back to 60000.
    if (end > length) {
        if (open) {
            length = end;
            span = spanFor(length);
        } else {
            target = std::max<std::int64_t>(length - s, 0);
        }
    }
    if (start < target) {
        view.start = std::clamp<std::int64_t>(target, 0, std::max<std::int64_t>(length - static_cast<std::int64_t>(span), 0));
        view.length = length;
    }
    return view;
}

bool PianoRoll::applyView(const View& view)
{
    // Comparing start and length is enough for followView's results, as it changes nothing else.
    if (view.start == viewStart && view.length == timelineLength)
        return false;
    viewStart = view.start;
    samplesPerPixel = view.samplesPerPixel;
    gridWidth = view.gridWidth;
    timelineLength = view.length;
    repaint();
    if (onViewChanged)
        onViewChanged();
    return true;
}

void PianoRoll::repaintPlayhead(std::int64_t from, std::int64_t to)
{
    juce::Rectangle<int> extent;
    for (const auto& r : {rulerArea, gridArea, velArea})
        if (!r.isEmpty())
            extent = extent.isEmpty() ? r : extent.getUnion(r);
    if (extent.isEmpty() || !(samplesPerPixel > 0.0))
        return;
    // A negative end has no line to draw or erase, so the strip collapses onto the other position.
    if (from < 0)
        from = to;
    if (to < 0)
        to = from;
    const auto xOf = [this](std::int64_t t) {
        const double x = static_cast<double>(t - viewStart) / samplesPerPixel;
        // Clamping before the cast keeps far-off positions within int range and the strip near the
        // grid.
        return static_cast<int>(std::floor(std::clamp(x, -4.0, static_cast<double>(gridWidth) + 4.0)));
    };
    const int a = xOf(from), b = xOf(to);
    // The margins cover the line's surroundings: x from 200 to 203 repaints 196 up to 208,
    // relative to the grid.
    const int left = gridArea.getX() + std::min(a, b) - 4;
    const int right = gridArea.getX() + std::max(a, b) + 5;
    const auto strip = juce::Rectangle<int>(left, extent.getY(), right - left, extent.getHeight())
                           .getIntersection(extent)
                           .getIntersection(getLocalBounds());
    if (!strip.isEmpty())
        repaint(strip);
}

void PianoRoll::returnToStart(bool notifyScroll)
{
    // With following back on, a playhead running beyond the view can scroll it away from the start
    // again.
    followOn = true;
    viewStart = 0;
    repaint();
    if (notifyScroll && onViewChanged)
        onViewChanged();
}

}  // namespace kv6::ui::midiview
