// The wave view and the overview strip of the sample editor: painting and the drags.
#include "ui/zemedit/sampleedit/SampleEditor.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit {


namespace {

// Draws the sample editor's large wave and its overview strip and turns mouse input on them into
// view changes and edits. Both components keep only hover and drag data of their own; the document
// state, view range and measured offsets live in the editor that owns them, and painting reads
// these afresh each time. A press fixes the zone and the starting values, a drag writes a live
// preview into the editor's state, and the release hands the result over as one undo step. Panning
// and zooming go through the editor's view methods and leave the document alone.
juce::Colour viewColour(int role) { return Theme::get().colour(role); }

// The lane's processed sample at source frame f, as the wave draws it.
float laneSample(const SampleEditor& e, int lane, std::int64_t f)
{
    // Order matters here: reverse picks the source frame, then the channel mode picks or sums
    // channels, and the DC offset is taken from each source channel before any summing. Gain and
    // fades are not included; paint multiplies them in through the envelope. The frame must lie in
    // 0 to frames - 1, since the PCM is indexed without a check.
    const auto& s = e.state;
    const int n = e.deps.channels;
    // Mirrors only inside the half-open trim region. With a trim of 100 to 200, frame 100 reads
    // 199 and frame 199 reads 100, while frames outside keep their place.
    if (s.reverse && f >= s.trimStart && f < s.trimEnd)
        f = s.trimStart + s.trimEnd - 1 - f;
    const float* x = e.deps.pcm.data() + f * n;
    // Offsets are held for the first eight channels only; later channels are drawn uncorrected.
    // The values are read as the editor last stored them, not measured here.
    const auto m = [&e](int c) { return c < 8 ? e.dcOffset[static_cast<std::size_t>(c)] : 0.0; };
    if (s.channelMode == ChannelMode::sumToMono) {
        // Every lane shows the same averaged signal in this mode. Dividing by the channel count
        // keeps the sum in range: 0.5 and 0.25 give 0.375.
        double sum = 0.0;
        for (int c = 0; c < n; ++c)
            sum += static_cast<double>(x[c]) - m(c);
        return static_cast<float>(sum / n);
    }
    int c = std::min(lane, n - 1);
    // Only the first two lanes trade places; in a file with more channels the others keep their
    // own data.
    if (s.channelMode == ChannelMode::swapLR && n >= 2 && lane < 2)
        c = 1 - lane;
    return static_cast<float>(static_cast<double>(x[c]) - m(c));
}

}  // namespace

void SampleEditor::Wave::mouseMove(const juce::MouseEvent& e)
{
    const auto z = zoneAt(editor.state, editor.deps.sampleRate, {editor.viewStart, editor.viewLength}, getWidth(),
                          e.x, e.y);
    // The comparison relies on the order of the WaveZone values: both handles and both tabs must
    // stay contiguous from startHandle to fadeOutTab. mouseUp depends on the same order.
    setMouseCursor(z >= WaveZone::startHandle && z <= WaveZone::fadeOutTab ? juce::MouseCursor::LeftRightResizeCursor
                                                                           : juce::MouseCursor::DraggingHandCursor);
    // Repaints only when the zone changes, because a full wave paint may scan every visible frame.
    if (z != hoverZone) {
        hoverZone = z;
        repaint();
    }
}

void SampleEditor::Wave::mouseExit(const juce::MouseEvent&)
{
    hoverZone = WaveZone::none;
    repaint();
}

void SampleEditor::Wave::mouseDown(const juce::MouseEvent& e)
{
    editor.grabKeyboardFocus();
    // The zone is fixed at the press and kept until release, so a drag that crosses another handle
    // goes on editing the one it began with.
    dragZone = zoneAt(editor.state, editor.deps.sampleRate, {editor.viewStart, editor.viewLength}, getWidth(), e.x, e.y);
    if (dragZone == WaveZone::startHandle)
        editor.lastHandle = 0;
    if (dragZone == WaveZone::endHandle)
        editor.lastHandle = 1;
    // mouseUp needs this snapshot to undo the live preview before committing, and the pan branch
    // needs the view start as its fixed origin.
    dragStartState = editor.state;
    panAnchor = editor.viewStart;
    repaint();
}

void SampleEditor::Wave::mouseDrag(const juce::MouseEvent& e)
{
    const double w = std::max(getWidth(), 1);
    if (dragZone == WaveZone::pan) {
        // Measured from the press position and the stored anchor rather than from the last event,
        // so rounding to whole pixels never accumulates. Dragging right shows earlier audio: 80
        // pixels right in an 800 pixel view of 8000 frames moves the start back by 800 frames.
        editor.setView(panAnchor - std::round(e.position.x - e.mouseDownPosition.x) / w * editor.viewLength,
                       editor.viewLength);
        return;
    }
    if (dragZone == WaveZone::none)
        return;
    auto& s = editor.state;
    const double exact = e.position.x / w * editor.viewLength + editor.viewStart;
    // Non-finite positions become 0 and huge ones are limited before llround, whose result is
    // unspecified outside the integer range. The upper bound is the frame count itself, since the
    // trim end is exclusive.
    const std::int64_t t = std::clamp<std::int64_t>(
        std::isfinite(exact) ? std::llround(std::clamp(exact, -1e15, 1e15)) : 0, 0, editor.frames);
    if (dragZone == WaveZone::startHandle || dragZone == WaveZone::endHandle) {
        std::int64_t u = t;
        // Shift inverts the snap setting for as long as it is held: it turns snapping off when
        // SNAP is on, and on when SNAP is off.
        if (editor.snap != e.mods.isShiftDown())
            u = snapToZeroCrossing(editor.view(), t, editor.viewLength, getWidth());
        // Each handle stops one frame short of the other, so the region keeps at least one frame
        // and the handles cannot swap roles. With the end at 500, the start goes no further than
        // 499.
        if (dragZone == WaveZone::startHandle)
            s.trimStart = std::min(u, s.trimEnd - 1);
        else
            s.trimEnd = std::max(u, s.trimStart + 1);
    } else {
        // A fade lies inside the trimmed sample: its tab stops at the other end.
        const std::int64_t inside = std::clamp(t, s.trimStart, std::max(s.trimStart, s.trimEnd));
        // Fades are stored in milliseconds, counted inwards from their own trim edge. At 44100 Hz,
        // a tab 4410 frames inside the start gives a fade of 100 ms.
        if (dragZone == WaveZone::fadeInTab)
            s.fadeInMs = static_cast<double>(inside - s.trimStart) * 1000.0 / editor.deps.sampleRate;
        else
            s.fadeOutMs = static_cast<double>(s.trimEnd - inside) * 1000.0 / editor.deps.sampleRate;
    }
    // The state is written directly, without commit, so moving the mouse adds no undo steps.
    // Clamping on every move means painting never sees an out-of-range preview.
    s = clampEditState(s, editor.frames);
    editor.refresh();
    repaint();
    editor.overview.repaint();
}

void SampleEditor::Wave::mouseUp(const juce::MouseEvent&)
{
    if (dragZone >= WaveZone::startHandle && dragZone <= WaveZone::fadeOutTab) {
        const EditState dragged = editor.state;
        // The old state has to be back in place before commit, which compares the new state with
        // the current one and records nothing when they are equal. Without this line the whole
        // drag would look like no change and could not be undone.
        editor.state = dragStartState;
        editor.commit(dragZone <= WaveZone::endHandle ? "Trim" : "Fade", dragged);
        // Runs even when commit found nothing to record, since the state was swapped underneath
        // the controls.
        editor.refresh();
    }
    dragZone = WaveZone::none;
    repaint();
}

void SampleEditor::Wave::mouseDoubleClick(const juce::MouseEvent& e)
{
    const auto z = zoneAt(editor.state, editor.deps.sampleRate, {editor.viewStart, editor.viewLength}, getWidth(), e.x, e.y);
    // Double-clicks on a handle or tab are ignored, so two quick grabs at one do not throw away
    // the current zoom.
    if (z != WaveZone::pan)
        return;
    editor.showWholeSample();
}

double SampleEditor::Wave::frameAt(double x) const
{
    // Inverse of the mapping used in paint. The result may lie outside the sample; it serves as a
    // zoom anchor, not as an index.
    return x / std::max(getWidth(), 1) * editor.viewLength + editor.viewStart;
}

void SampleEditor::Wave::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& d)
{
    // Shift or a mainly horizontal wheel movement scrolls, using the larger axis as the amount. A
    // delta of 0.2 moves the view 0.1 of its length towards the start.
    if (e.mods.isShiftDown() || std::abs(d.deltaX) > std::abs(d.deltaY)) {
        const double delta = std::abs(d.deltaX) > std::abs(d.deltaY) ? d.deltaX : d.deltaY;
        editor.setView(editor.viewStart - 0.5 * delta * editor.viewLength, editor.viewLength);
        return;
    }
    // The exponential makes equal and opposite wheel steps cancel out: a delta of 0.25 gives a
    // factor of about 1.68 and -0.25 gives its reciprocal.
    editor.zoomAround(std::pow(2.0, 3.0 * d.deltaY), frameAt(e.position.x));
}

void SampleEditor::Wave::mouseMagnify(const juce::MouseEvent& e, float scaleFactor)
{
    if (scaleFactor > 0.0f)
        editor.zoomAround(scaleFactor, frameAt(e.position.x));
}

void SampleEditor::Wave::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 1 || h < 1)
        return;
    const auto& theme = Theme::get();
    const auto& s = editor.state;
    const ViewRange view{editor.viewStart, editor.viewLength};
    const juce::Colour accent(editor.deps.accent);
    const float corner = static_cast<float>(theme.radiusCard);
    const auto bounds = getLocalBounds().toFloat();
    juce::Path clip;
    clip.addRoundedRectangle(bounds, corner);
    g.saveState();
    g.reduceClipRegion(clip);
    g.fillAll(viewColour(26));
    // Maps a frame to a pixel without limiting it, so positions outside the view come out negative
    // or beyond the width. Fills that use them either clamp their sizes or rely on the clip
    // region.
    const auto xOf = [&](double f) { return static_cast<float>((f - view.start) / view.length * w); };
    const float xs = xOf(static_cast<double>(s.trimStart)), xe = xOf(static_cast<double>(s.trimEnd));
    g.setColour(accent.withAlpha(static_cast<std::uint8_t>(0x0F)));
    g.fillRect(juce::Rectangle<float>(xs, 18.0f, std::max(xe - xs, 0.0f), h - 18.0f));

    const int lanes = std::max(editor.deps.channels, 1);
    // The 26 pixels set aside hold the 18 pixel ruler and 4 pixel margins above and below the
    // lanes. A height of 226 with two channels gives lanes of 100 pixels, centred at 72 and 172.
    const int L = (h - 26) / lanes;
    // From one frame per pixel upwards each pixel column shows a minimum and maximum; below that
    // the frames are joined by a line. 44100 frames over 800 pixels is about 55 per column.
    const bool columns = view.length / w >= 1.0;
    const bool audio = !editor.deps.pcm.empty() && editor.deps.channels >= 1;
    const auto cover = [&](std::uint8_t alpha) {
        g.setColour(viewColour(26).withAlpha(alpha));
        g.fillRect(juce::Rectangle<float>(0.0f, 18.0f, std::max(xs, 0.0f), h - 18.0f));
        g.fillRect(juce::Rectangle<float>(xe, 18.0f, std::max(w - xe, 0.0f), h - 18.0f));
    };
    const widgets::FontSpec rulerSpec{10.5f, 800, 1.5f};
    const juce::Font rulerFont = widgets::makeFont(rulerSpec);
    for (int i = 0; i < lanes; ++i) {
        const float cy = (i + 0.5f) * L + 22.0f;
        g.setColour(viewColour(5));
        g.fillRect(0.0f, cy, static_cast<float>(w), 1.0f);
        const auto yOf = [&](double v) { return cy - static_cast<float>(std::clamp(v, -1.0, 1.0)) * 0.47f * L; };
        if (audio && columns) {
            for (int x = 0; x < w; ++x) {
                auto p = static_cast<std::int64_t>(std::floor(x / double(w) * view.length + view.start));
                // Forces at least one frame per column before clamping. Columns past the end of
                // the sample then collapse to an empty range and are skipped.
                auto q = std::max(static_cast<std::int64_t>(std::floor((x + 1) / double(w) * view.length + view.start)), p + 1);
                p = std::clamp<std::int64_t>(p, 0, editor.frames);
                q = std::clamp<std::int64_t>(q, 0, editor.frames);
                if (p >= q)
                    continue;
                float lo = 1e30f, hi = -1e30f;
                // Reads every frame of the column, so short peaks stay visible at any zoom, but a
                // paint of the whole sample costs frames times lanes.
                for (std::int64_t f = p; f < q; ++f) {
                    const float v = laneSample(editor, i, f);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                const bool inside = p >= s.trimStart && p < s.trimEnd;
                // One envelope value, taken at the first frame, stands for the whole column, and
                // that frame also decides whether the column counts as inside the trim. Audio
                // outside is drawn without gain or fades.
                const double k = inside ? editor.envelope(p) : 1.0;
                const float top = yOf(k * hi), bottom = yOf(k * lo);
                const juce::Colour c = inside ? accent : accent.withAlpha(static_cast<std::uint8_t>(0x47));
                // The topmost pixel is drawn at full strength and the rest slightly fainter. Its
                // height shrinks with columns shorter than one pixel.
                const float e = std::clamp(bottom - top, 0.0f, 1.0f);
                g.setColour(c);
                g.fillRect(static_cast<float>(x), top, 1.0f, e);
                g.setColour(c.withMultipliedAlpha(0.85f));
                g.fillRect(static_cast<float>(x), top + e, 1.0f, std::max(bottom - top - e, 0.0f));
                // Tests the unclamped value, because yOf limits the drawn bar to full scale and
                // would hide the overshoot. A sample of 0.8 with an envelope of 1.5 reaches 1.2
                // and gets a mark at the lane's edge.
                if (inside && k * hi > 1.0) {
                    g.setColour(viewColour(14));
                    g.fillRect(static_cast<float>(x), cy - 0.47f * L - 2.0f, 1.0f, 2.0f);
                }
                if (inside && k * lo < -1.0) {
                    g.setColour(viewColour(14));
                    g.fillRect(static_cast<float>(x), cy + 0.47f * L, 1.0f, 2.0f);
                }
            }
        } else if (audio) {
            // Takes extra frames on both sides of the view so that the line runs on past the edges
            // instead of stopping at the last visible frame.
            const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(view.start)) - 1, 0);
            const auto last = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(view.start + view.length)) + 2,
                                                     editor.frames);
            juce::Path line;
            for (std::int64_t f = first; f < last; ++f) {
                const juce::Point<float> pt(xOf(static_cast<double>(f)), yOf(editor.envelope(f) * laneSample(editor, i, f)));
                f == first ? line.startNewSubPath(pt) : line.lineTo(pt);
                // Single frames get dots once they are more than five pixels apart.
                if (view.length / w < 0.2) {
                    const bool inside = f >= s.trimStart && f < s.trimEnd;
                    g.setColour(inside ? accent : accent.withAlpha(static_cast<std::uint8_t>(0x66)));
                    g.fillEllipse(pt.x - 2.0f, pt.y - 2.0f, 4.0f, 4.0f);
                }
            }
            g.setColour(accent.withAlpha(static_cast<std::uint8_t>(0xD9)));
            g.strokePath(line, juce::PathStrokeType(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            cover(0x8C);  // once per lane, as it always did
        }
        if (lanes >= 2) {
            g.setColour(viewColour(9));
            g.setFont(rulerFont);
            g.drawText(i == 0 ? juce::String("L") : i == 1 ? juce::String("R") : juce::String(i + 1), 6, i * L + 24, 20,
                       12, juce::Justification::centredLeft);
        }
    }
    if (columns)
        cover(0x73);

    // Ruler and ticks.
    g.setColour(viewColour(2));
    g.fillRect(0, 0, w, 18);
    g.setColour(viewColour(4));
    g.fillRect(0, 17, w, 1);
    const double rate = std::max(editor.deps.sampleRate, 1);
    // Milliseconds per pixel, from which the tick spacing is chosen. One second at 44100 Hz across
    // 800 pixels gives 1.25.
    const double m = view.length / w * 1000.0 / rate;
    const double major = tickStepMs(m), minor = major / 5.0;
    const double startMs = view.start * 1000.0 / rate, endMs = (view.start + view.length) * 1000.0 / rate;
    g.setFont(rulerFont);
    // Starts on the multiple of the minor step at or before the left edge, so ticks stay tied to
    // sample time while the view scrolls.
    for (double t = std::floor(startMs / minor) * minor; t <= endMs; t += minor) {
        const float x = static_cast<float>((t - startMs) / m);
        // Adding up fractional steps drifts, so a major tick is recognised by being within a
        // hundredth of a minor step of a multiple, not by equality.
        if (std::abs(std::remainder(t, major)) < 0.01 * minor) {
            g.setColour(viewColour(8));
            g.fillRect(x, 8.0f, 1.0f, 9.0f);
            const juce::String label = t >= 1000.0 ? juce::String(t / 1000.0, major >= 1000.0 ? 0 : 2) + " s"
                                                   : juce::String(t, major < 1.0 ? 2 : 0) + " ms";
            g.drawText(label, std::max(static_cast<int>(x), 20) + 3, 0, 60, 12, juce::Justification::centredLeft);
        } else {
            g.setColour(viewColour(5));
            g.fillRect(x, 13.0f, 1.0f, 4.0f);
        }
    }

    // Fade curves (uncapped lengths) and tabs.
    const std::int64_t fi = std::llround(s.fadeInMs * 0.001 * editor.deps.sampleRate);
    const std::int64_t fo = std::llround(0.001 * s.fadeOutMs * editor.deps.sampleRate);
    const auto curve = [&](std::int64_t a, std::int64_t b, bool in) {
        const float x0 = xOf(static_cast<double>(a)), x1 = xOf(static_cast<double>(b));
        if (x0 >= x1)
            return;
        // Between 8 and 200 segments, depending on the width: short fades still look curved and
        // long ones stay cheap to draw.
        int n = std::min(static_cast<int>(x1 - x0), 200);
        if (n < 9)
            n = 8;
        juce::Path p;
        for (int i = 0; i <= n; ++i) {
            const double t = static_cast<double>(i) / n;
            // One rising shape serves both fades; the fade-out walks it backwards, from 1 at its
            // left end to 0 at the trim end.
            const double v = fadeShapeAt(s.fadeShape, std::clamp(in ? t : 1.0 - t, 0.0, 1.0));
            const juce::Point<float> pt(x0 + static_cast<float>(t) * (x1 - x0), 22.0f + static_cast<float>(1.0 - v) * (h - 26));
            i == 0 ? p.startNewSubPath(pt) : p.lineTo(pt);
        }
        g.setColour(viewColour(8).withAlpha(static_cast<std::uint8_t>(0xCC)));
        g.strokePath(p, juce::PathStrokeType(1.0f));
    };
    // The drawn curve stops at the opposite trim edge even when the stored fade is longer than the
    // region.
    if (fi > 0)
        curve(s.trimStart, std::min(s.trimStart + fi, s.trimEnd), true);
    if (fo > 0)
        curve(std::max(s.trimEnd - fo, s.trimStart), s.trimEnd, false);
    for (const bool in : {true, false}) {
        const float x = static_cast<float>(fadeTabX(s, editor.deps.sampleRate, view, w, in));
        const auto zone = in ? WaveZone::fadeInTab : WaveZone::fadeOutTab;
        g.setColour(viewColour(hoverZone == zone || dragZone == zone ? 7 : 8));
        juce::Path tri;
        tri.addTriangle(x - 6.0f, 1.0f, x + 6.0f, 1.0f, x, 15.0f);
        g.fillPath(tri);
    }

    // Trim handles.
    const float small = std::min(7.0f, static_cast<float>(theme.radiusSmall));
    for (const bool start : {true, false}) {
        const float x = start ? xs : xe;
        const auto zone = start ? WaveZone::startHandle : WaveZone::endHandle;
        const juce::Colour c = viewColour(hoverZone == zone || dragZone == zone ? 7 : 28);
        g.setColour(c);
        g.fillRect(x - 1.0f, 18.0f, 2.0f, h - 18.0f);
        // Each grip lies on the inner side of its edge, so both remain visible when the trim
        // covers the whole sample and the view shows all of it.
        g.fillRoundedRectangle(start ? x : x - 12.0f, h - 22.0f, 12.0f, 14.0f, small);
        g.setColour(viewColour(26));
        const float sign = start ? 1.0f : -1.0f;
        g.fillRect(x + sign * 4.0f - 0.5f, h - 18.0f, 1.0f, 6.0f);
        g.fillRect(x + sign * 7.0f - 0.5f, h - 18.0f, 1.0f, 6.0f);
    }

    // Playhead.
    if (editor.playing && editor.playheadFrame >= 0) {
        const float x = xOf(static_cast<double>(editor.playheadFrame));
        if (x >= 0.0f && x <= w) {
            g.setColour(viewColour(7));
            g.fillRect(x - 0.5f, 18.0f, 1.0f, h - 18.0f);
            juce::Path tri;
            tri.addTriangle(x - 5.0f, 12.0f, x + 5.0f, 12.0f, x, 18.0f);
            g.fillPath(tri);
        }
    }
    // The rounded clip is dropped before the border is drawn, otherwise it would cut into the
    // outline.
    g.restoreState();
    g.setColour(viewColour(4));
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), corner, 1.0f);
}

void SampleEditor::Overview::mouseMove(const juce::MouseEvent&) { setMouseCursor(juce::MouseCursor::DraggingHandCursor); }

void SampleEditor::Overview::mouseDown(const juce::MouseEvent& e)
{
    editor.grabKeyboardFocus();
    const double n = static_cast<double>(std::max<std::int64_t>(editor.frames, 1));
    const double W = std::max(getWidth(), 1);
    const double wx = editor.viewStart / n * W;
    // A press inside the window only picks it up. Elsewhere the view is centred on the click: in a
    // 500 pixel strip over 100000 frames, pixel 250 with a view of 10000 asks for a start of
    // 45000.
    if (e.position.x >= wx && e.position.x <= wx + editor.viewLength / n * W) {
        panAnchor = editor.viewStart;
        return;
    }
    editor.setView(e.position.x / W * n - 0.5 * editor.viewLength, editor.viewLength);
    // Read back after setView rather than computed, so a drag that follows continues from the
    // start the editor really holds.
    panAnchor = editor.viewStart;
}

void SampleEditor::Overview::mouseDrag(const juce::MouseEvent& e)
{
    const double n = static_cast<double>(std::max<std::int64_t>(editor.frames, 1));
    // Pixels here span the whole sample, not the view, and the sign is opposite to the wave's pan:
    // dragging right moves the window to later audio.
    editor.setView(std::round(e.position.x - e.mouseDownPosition.x) / std::max(getWidth(), 1) * n + panAnchor,
                   editor.viewLength);
}

void SampleEditor::Overview::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& d)
{
    const double n = static_cast<double>(std::max<std::int64_t>(editor.frames, 1));
    editor.zoomAround(std::pow(2.0, 3.0 * d.deltaY), e.position.x / std::max(getWidth(), 1) * n);
}

void SampleEditor::Overview::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    if (W < 1 || H < 1)
        return;
    const auto& theme = Theme::get();
    const auto& s = editor.state;
    const float corner = std::min(H / 2.0f, static_cast<float>(theme.radiusControl));
    juce::Path clip;
    clip.addRoundedRectangle(getLocalBounds().toFloat(), corner);
    g.saveState();
    g.reduceClipRegion(clip);
    g.fillAll(viewColour(26));
    const juce::Colour accent(editor.deps.accent);
    // The strip applies gain but no fades, and only to columns whose first frame lies inside the
    // trim; the others keep their source level and are drawn fainter.
    const double gain = baseGain(s, editor.level.peak);
    const bool audio = !editor.deps.pcm.empty() && editor.deps.channels >= 1;
    const PcmView pcm = editor.view();
    for (int x = 0; audio && x < W; ++x) {
        const auto [a, b] = overviewColumn(x, W, editor.frames);
        const float peak = overviewPeak(s, pcm, editor.dcOffset, a, b);
        const bool inside = a >= s.trimStart && a < s.trimEnd;
        const double factor = inside ? gain : 1.0;
        const auto alpha = static_cast<std::uint8_t>(inside ? 255 : std::lround(0.3 * 255));
        // Half the bar's height, mirrored around the middle line. In a strip 50 pixels high, a
        // level of 0.5 gives 10.5 pixels each way, and anything above full scale stops at 21.
        const float d = static_cast<float>(std::clamp(factor * peak, 0.0, 1.0) * 0.42 * H);
        const float e = std::clamp(2.0f * d, 0.0f, 1.0f);
        g.setColour(accent.withAlpha(alpha));
        g.fillRect(static_cast<float>(x), H / 2.0f - d, 1.0f, e);
        g.setColour(accent.withAlpha(alpha).withMultipliedAlpha(0.85f));
        g.fillRect(static_cast<float>(x), H / 2.0f - d + e, 1.0f, std::max(2.0f * d - e, 0.0f));
    }
    const double n = static_cast<double>(std::max<std::int64_t>(editor.frames, 1));
    const float wx = static_cast<float>(editor.viewStart / n * W);
    // Keeps the window marker at least 4 pixels wide, so it can still be seen at deep zoom.
    const float ww = std::max(static_cast<float>(editor.viewLength / n * W), 4.0f);
    g.setColour(viewColour(26).withAlpha(static_cast<std::uint8_t>(0x73)));
    if (wx > 0.0f)
        g.fillRect(0.0f, 0.0f, wx, static_cast<float>(H));
    if (wx + ww < W)
        g.fillRect(wx + ww, 0.0f, W - wx - ww, static_cast<float>(H));
    g.setColour(viewColour(28));
    g.drawRoundedRectangle(wx, 1.0f, ww, H - 2.0f,
                           std::min({ww / 2.0f, (H - 2) / 2.0f, static_cast<float>(theme.radiusSmall)}), 1.0f);
    g.restoreState();
    g.setColour(viewColour(4));
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(W - 1.0f, 0.0f), std::max(H - 1.0f, 0.0f), corner, 1.0f);
}

}  // namespace kv6::ui::zemedit
