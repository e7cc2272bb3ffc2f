// The oscillator and filter wells: one wave cycle, the pitch sweep, and the noise and
// main filter responses on the 20 Hz .. 20 kHz axis, with the drags onto their knobs.
#include "ui/synthed/SynthCurves.h"
#include "ui/synthed/SynthLogic.h"
#include "ui/synthed/SynthWell.h"
#include "ui/synthed/WellDrag.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::synthed {

namespace {

const juce::String kMinus = juce::String::fromUTF8("\xe2\x88\x92");
const juce::String kDot = juce::String::fromUTF8(" \xc2\xb7 ");

// About one point per pixel. The floor of 16 also keeps the callers' division by N valid when the
// plot has no width.
int curvePoints(float pw) { return std::max(16, static_cast<int>(pw)); }

// Zero, negative, NaN and infinite rates all become 44100, since NaN fails the first comparison.
double rateOf(double r) { return r > 0.0 && std::isfinite(r) ? r : 44100.0; }

void strokeCurve(juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    g.setColour(colour.withAlpha(static_cast<juce::uint8>(0xF2)));
    g.strokePath(path, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void tickLabel(juce::Graphics& g, const juce::String& text, float x, const WellPlot& p)
{
    const TickLabelPlace place = wellTickLabelPlace(x, p.pw, p.yb);
    drawWellLabel(g, text, place.box, place.justification, textMuted);
}

void unitChip(juce::Graphics& g, const char* unit, const WellPlot& p)
{
    drawUnitChip(g, unit, 5 + static_cast<int>(p.ph), {7.0f, 5.0f, p.pw, p.ph});
}

// A level in dB on the -48..+12 dB axis.
float levelY(double db, const WellPlot& p)
{
    // -48 dB is the bottom edge and +12 the top, so 0 dB lies at 48 / 60 = 0.8 of the height.
    // Levels beyond the axis are held at its edge.
    const double L = std::clamp((db + 48.0) / 60.0, 0.0, 1.0);
    return p.yb - static_cast<float>(L) * p.ph;
}

// Equal steps in i are equal frequency ratios: i = 0 gives 20 Hz, the middle about 632 Hz and i =
// N 20 kHz.
double axisFrequency(int i, int N) { return 20.0 * std::exp(std::min(1.0, static_cast<double>(i) / N) * kLn1000); }

// The inverse of axisFrequency: 632 Hz lands at mid-plot. The cap at 20 kHz keeps a marker from
// passing the right edge.
float axisX(double hz, const WellPlot& p)
{
    return 7.0f + static_cast<float>(std::log(std::min(hz, 20000.0) / 20.0) / kLn1000) * p.pw;
}

void zeroDbLine(juce::Graphics& g, const WellPlot& p)
{
    // Must agree with levelY, which puts 0 dB at 0.8 of the height; a change to the dB range has
    // to change both.
    const float y0 = p.yb - 0.8f * p.ph;
    drawGridLine(g, 7.0f, y0, 7.0f + p.pw, y0, 0.8f);
    drawWellLabel(g, "0 dB", {10, static_cast<int>(y0) - 13, 40, 12}, juce::Justification::centredLeft, textMuted);
}

void readout(juce::Graphics& g, const juce::String& text, const WellPlot& p)
{
    drawWellLabel(g, text, {51, 5, std::max(static_cast<int>(p.pw) - 46, 0), 12}, juce::Justification::centredRight,
                  textMuted);
}

// The two frequency/level drags: u across the log axis, v up the plot.
struct AxisDrag {
    // Stays false for a plot without area, a disabled view or a result that is not finite; the
    // callers then write no knob.
    bool usable = false;
    double kHz = 0.0, percent = 0.0;
};

AxisDrag axisDrag(const juce::Component& c, juce::Point<float> at)
{
    AxisDrag d;
    const WellPlot p = wellPlot(c.getWidth(), c.getHeight());
    // Written as a negated test so that a NaN size is refused too.
    if (!(p.pw > 0.0f && p.ph > 0.0f) || !enabledInTree(c))
        return d;
    // Positions outside the plot are held at its edges, so a drag that leaves the well pins the
    // knobs at their ends. With pw = 400, x = 207 gives u = 0.5.
    const double u = std::clamp((at.x - 7.0) / p.pw, 0.0, 1.0);
    const double v = std::clamp((5.0 + p.ph - at.y) / p.ph, 0.0, 1.0);
    // The knobs are set in kHz, while the curves below read the record's frequencies in Hz: the
    // middle of the axis is 0.632 here.
    d.kHz = 20.0 * std::exp(u * kLn1000) / 1000.0;
    d.percent = v * 100.0;
    d.usable = std::isfinite(d.kHz) && std::isfinite(d.percent);
    return d;
}

}  // namespace

// ---- Wave cycle --------------------------------------------------------------------------

void WaveCycleView::resized()
{
    if (waveRow != nullptr)
        waveRow->setBounds(4, 4, std::max(getWidth() - 8, 0), std::min(std::max(getHeight() - 8, 0), 30));
}

void WaveCycleView::paint(juce::Graphics& g) { paintWell(g); }

void WaveCycleView::paintCurves(juce::Graphics& g)
{
    // Draws from the copy that finiteSynthRecord returns, not from the live record, which must be
    // non-null by now.
    const state::LaneSynthState r = finiteSynthRecord(*record);
    const int W = getWidth(), H = getHeight();
    // Splits the height into wave row, plot and label. H = 120 leaves 76 after the row: 64 for the
    // plot from y = 39 and 12 for the label. In a short well the label and plot shrink to 0
    // instead of going negative.
    const int inner = std::max(H - 2, 0);
    const int rowHeight = std::min(inner, 34);
    const int rest = std::max(inner - rowHeight - 8, 0);
    const int labelHeight = std::min(rest, 12);
    const int plotHeight = rest - labelHeight;
    const int top = rowHeight + 5;
    const float plotWidth = static_cast<float>(std::max(std::max(W - 2, 0) - 12, 0));
    const float y0 = static_cast<float>(top) + 0.5f * static_cast<float>(plotHeight);
    drawGridLine(g, 7.0f, y0, 7.0f + plotWidth, y0, 0.6f);
    const int N = curvePoints(plotWidth);
    juce::Path path;
    // Runs to N inclusive, so the last point falls on t = 1 at the right edge.
    for (int i = 0; i <= N; ++i) {
        const double t = static_cast<double>(i) / N;
        const double s = waveShapeValue(r.wave, t);
        const float x = 7.0f + static_cast<float>(t) * plotWidth;
        // 0.48 instead of half the height leaves a small margin: with 64 px a full swing reaches
        // 30.72 of the 32 available.
        const float y = y0 - 0.48f * static_cast<float>(plotHeight) * static_cast<float>(s);
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    g.setColour(wellLaneColour(lane).withAlpha(static_cast<juce::uint8>(0xF2)));
    g.strokePath(path, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    const juce::String label = juce::String::fromUTF8("ONE CYCLE \xc2\xb7 ") + frequencyText(r.freq) + " Hz";
    drawWellLabel(g, label, {7, top + plotHeight, static_cast<int>(std::lround(plotWidth)), labelHeight},
                  juce::Justification::centredRight, textMuted);
}

// ---- Pitch curve -------------------------------------------------------------------------

void PitchCurveView::mouseDown(const juce::MouseEvent& e) { mouseDrag(e); }

void PitchCurveView::mouseDrag(const juce::MouseEvent& e)
{
    const WellPlot p = wellPlot(getWidth(), getHeight());
    if (!(p.pw > 0.0f && p.ph > 0.0f) || !enabledInTree(*this))
        return;
    // Zero semitones is the centre line. With ph = 100, h is 50 and y = 30 gives (55 - 30) / 50 *
    // 48 = +24.
    const double h = 0.5 * p.ph;
    // Named so that it lasts to the end of the function and spans both writes; an unnamed
    // temporary would end at once.
    const WriteBatch batch(*this);
    if (pitchEnvKnob != nullptr)
        setKnob(pitchEnvKnob, std::clamp((5.0 + h - e.position.y) / h * 48.0, -48.0, 48.0));
    // The axis starts at 0 ms but the value written is never below 20, so the leftmost 4% of the
    // plot all gives 20 ms.
    if (envTimeKnob != nullptr)
        setKnob(envTimeKnob, std::max(std::clamp((e.position.x - 7.0) / p.pw * 500.0, 0.0, 500.0), 20.0));
}

void PitchCurveView::mouseDoubleClick(const juce::MouseEvent&)
{
    const WriteBatch batch(*this);
    resetKnob(pitchEnvKnob);
    resetKnob(envTimeKnob);
}

void PitchCurveView::paint(juce::Graphics& g) { paintWell(g); }

void PitchCurveView::paintCurves(juce::Graphics& g)
{
    const state::LaneSynthState r = finiteSynthRecord(*record);
    const WellPlot p = wellPlot(getWidth(), getHeight());
    const float h = 0.5f * p.ph, yc = 5.0f + h;
    // Nine lines a quarter of the half height apart, so 12 semitones each; the zero line is drawn
    // stronger.
    for (float k : {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, -0.25f, -0.5f, -0.75f, -1.0f}) {
        const float y = yc + k * h;
        drawGridLine(g, 7.0f, y, 7.0f + p.pw, y, k == 0.0f ? 0.9f : 0.4f);
    }
    drawWellLabel(g, "+48", {9, 5, 34, 12}, juce::Justification::centredLeft, textMuted);
    drawWellLabel(g, kMinus + "48", {9, 5 + static_cast<int>(p.ph) - 12, 34, 12}, juce::Justification::centredLeft,
                  textMuted);
    // Each position is the label's share of the 500 ms axis: 100 / 500 = 0.2.
    const std::pair<float, const char*> ticks[3] = {{0.2f, "100"}, {0.5f, "250"}, {1.0f, "500"}};
    for (auto [at, label] : ticks) {
        const float x = 7.0f + at * p.pw;
        drawGridLine(g, x, 5.0f, x, 5.0f + p.ph, 0.4f);
        tickLabel(g, label, x, p);
    }
    const int N = curvePoints(p.pw);
    juce::Path path;
    for (int i = 0; i <= N; ++i) {
        const double u = static_cast<double>(i) / N;
        const float x = 7.0f + static_cast<float>(u) * p.pw;
        // Screen y grows downwards, hence the subtraction: +48 semitones is one half height above
        // the centre.
        const float y = yc - static_cast<float>(pitchCurveSemitones(r, u * 500.0) / 48.0) * h;
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    strokeCurve(g, path, wellLaneColour(lane), 2.0f);
    const double t = std::max(static_cast<double>(r.pitchtime), 0.0);
    // Uses the same function as the curve, so the dot lies on it at the envelope time: 250 ms is
    // mid-plot.
    drawMarkerDot(g, 7.0f + static_cast<float>(r.pitchtime / 500.0) * p.pw,
                  yc - static_cast<float>(pitchCurveSemitones(r, t) / 48.0) * h);
    unitChip(g, "ms", p);
}

// ---- Noise shape -------------------------------------------------------------------------

void NoiseShapeView::mouseDown(const juce::MouseEvent& e) { mouseDrag(e); }

void NoiseShapeView::mouseDrag(const juce::MouseEvent& e)
{
    const AxisDrag d = axisDrag(*this, e.position);
    if (!d.usable)
        return;
    // Both knobs follow the one pointer position, across for frequency and up for level, inside a
    // single batch.
    const WriteBatch batch(*this);
    setKnob(noiseFreqKnob, d.kHz);
    setKnob(noiseLevelKnob, d.percent);
}

void NoiseShapeView::mouseDoubleClick(const juce::MouseEvent&)
{
    const WriteBatch batch(*this);
    resetKnob(noiseFreqKnob);
    resetKnob(noiseLevelKnob);
}

void NoiseShapeView::paint(juce::Graphics& g) { paintWell(g); }

void NoiseShapeView::paintCurves(juce::Graphics& g)
{
    const state::LaneSynthState r = finiteSynthRecord(*record);
    const WellPlot p = wellPlot(getWidth(), getHeight());
    const double fs = rateOf(sampleRate);
    drawFrequencyGrid(g, p.pw, p.ph);
    zeroDbLine(g, p);
    const int N = curvePoints(p.pw);
    // Two paths over the same points: area runs down to the baseline so it can be filled, while
    // outline stays open so that the stroke does not trace the sides and bottom.
    juce::Path outline, area;
    area.startNewSubPath(7.0f, p.yb);
    for (int i = 0; i <= N; ++i) {
        const float x = 7.0f + static_cast<float>(static_cast<double>(i) / N) * p.pw;
        const float y = levelY(noiseFilterResponseDb(r.noisemode, r.noisef, axisFrequency(i, N), fs), p);
        if (i == 0)
            outline.startNewSubPath(x, y);
        else
            outline.lineTo(x, y);
        area.lineTo(x, y);
    }
    area.lineTo(7.0f + p.pw, p.yb);
    area.closeSubPath();
    const double level = std::clamp(r.noise / 100.0, 0.0, 1.0);
    const juce::Colour laneColour = wellLaneColour(lane);
    // A silent noise layer still shows faintly: the opacity runs from 0.08 at level 0 through 0.19
    // at 50% to 0.30 at 100%.
    g.setColour(withOpacity(laneColour, 0.22 * level + 0.08));
    g.fillPath(area);
    g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(0xF2)));
    g.strokePath(outline, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    const double nf = filterFrequencyLimit(r.noisef, fs);
    // The dot's height is the noise level, not the response in dB, so it matches the height a drag
    // writes: 50% is mid-plot. Its frequency is the limited one, which the readout shows too.
    drawMarkerDot(g, axisX(nf, p), p.yb - static_cast<float>(level) * p.ph);
    // Any value other than 0 or 1 reads as HP, whereas the main filter's label below falls back to
    // LP.
    const char* mode = r.noisemode == 0 ? "LP" : r.noisemode == 1 ? "BP" : "HP";
    readout(g, juce::String(mode) + " @ " + frequencyText(nf) + " Hz", p);
    unitChip(g, "Hz", p);
}

// ---- Filter shape ------------------------------------------------------------------------

void FilterShapeView::mouseDown(const juce::MouseEvent& e) { mouseDrag(e); }

// Height sets the resonance although the axis is in dB. The dot is drawn at the response level, so
// it need not sit under the pointer.
void FilterShapeView::mouseDrag(const juce::MouseEvent& e)
{
    const AxisDrag d = axisDrag(*this, e.position);
    if (!d.usable)
        return;
    const WriteBatch batch(*this);
    setKnob(cutoffKnob, d.kHz);
    setKnob(resoKnob, d.percent);
}

void FilterShapeView::mouseDoubleClick(const juce::MouseEvent&)
{
    const WriteBatch batch(*this);
    resetKnob(cutoffKnob);
    resetKnob(resoKnob);
}

void FilterShapeView::paint(juce::Graphics& g) { paintWell(g); }

void FilterShapeView::paintCurves(juce::Graphics& g)
{
    const state::LaneSynthState r = finiteSynthRecord(*record);
    const WellPlot p = wellPlot(getWidth(), getHeight());
    const double fs = rateOf(sampleRate);
    drawFrequencyGrid(g, p.pw, p.ph);
    zeroDbLine(g, p);
    const double fc = filterFrequencyLimit(r.cutoff, fs);
    const double sweep = std::clamp(r.sweep / 100.0, 0.0, 1.0);
    // A full sweep reaches two octaves down: with fc = 1000 Hz, 100% gives 250, 50% gives 500, and
    // 0 leaves fc itself.
    const double low = fc * std::exp2(-2.0 * sweep);
    const int N = curvePoints(p.pw);
    // Both curves take their points from here, so equal indices share the same x and the filled
    // band between them lines up.
    const auto pointAt = [&](int i, double override) {
        return juce::Point<float>(7.0f + static_cast<float>(static_cast<double>(i) / N) * p.pw,
                                  levelY(filterPairResponseDb(r, axisFrequency(i, N), fs, override), p));
    };
    const juce::Colour laneColour = wellLaneColour(lane);
    juce::Path curvePath;
    for (int i = 0; i <= N; ++i) {
        const auto pt = pointAt(i, 0.0);
        if (i == 0)
            curvePath.startNewSubPath(pt);
        else
            curvePath.lineTo(pt);
    }
    // A sweep that moves the cutoff by no more than 0.1% counts as none, and then neither the band
    // nor the sweep text appears.
    const bool band = 0.999 * fc > low;
    if (band) {
        // Starts as a copy so that curvePath stays open for the stroke. It then returns along the
        // swept curve from right to left, which makes the closed shape the area between the two; a
        // left-to-right return would cross it.
        juce::Path reach(curvePath);
        for (int i = N; i >= 0; --i)
            reach.lineTo(pointAt(i, low));
        reach.closeSubPath();
        g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(0x24)));
        g.fillPath(reach);
    }
    // Stroked after the fill so that the line stays on top of the band.
    strokeCurve(g, curvePath, laneColour, 2.0f);
    // Evaluated at fc with the same override of 0.0 as the main curve, so the dot follows that
    // curve's level at the cutoff.
    drawMarkerDot(g, axisX(fc, p), levelY(filterPairResponseDb(r, fc, fs, 0.0), p));
    const char* mode = r.fmode == 1 ? "BP" : r.fmode == 2 ? "HP" : "LP";
    juce::String text = juce::String(mode) + " @ " + frequencyText(fc) + " Hz";
    if (band)
        text << kDot << juce::String::fromUTF8("sweep \xe2\x86\x92 ") << frequencyText(low);
    readout(g, text, p);
    unitChip(g, "Hz", p);
}

}  // namespace kv6::ui::synthed
