// The synth editor's hero views and curve wells painted into the drawing record at fixed
// sizes for fixed records and twins: their caches, ticks, markers, curves, readouts and
// captions, the drags onto their knobs, and bad sizes, twins and records. The filter
// drag end to end through the real overlay, parameters and undo host.
#include "SynthOverlayFixture.h"

#include "ui/synthed/SynthCurves.h"

#include <limits>

namespace kv6::ui::synthed {
namespace {

using test::DrawOp;
using test::mouseAt;
using test::RecordingContext;

// The text as the record holds it: spaces dropped, characters the recorder cannot name
// as '?'.
juce::String glyphs(const char* utf8)
{
    // The set is built once, on the first call: the printable ASCII characters from 0x21 to 0x7E
    // and seven further signs. The middle dot, the arrow, the times sign and the slashed O are
    // outside it, so "ONE CYCLE · 174 Hz" becomes "ONECYCLE?174Hz". A sign added to the recorder's
    // own set has to be added here too, or the expected text and the recorded text no longer
    // agree.
    static const juce::String known = [] {
        juce::String s;
        for (juce::juce_wchar c = 0x21; c < 0x7F; ++c)
            s += juce::String::charToString(c);
        return s + juce::String::fromUTF8("\xE2\x80\xA6\xE2\x80\x93\xE2\x80\x94\xE2\x88\x92\xE2\x88\x9E\xC2\xB0\xC2\xB5");
    }();
    juce::String out;
    for (auto c : juce::String::fromUTF8(utf8))
        if (c != ' ')
            out += known.containsChar(c) ? juce::String::charToString(c) : juce::String("?");
    return out;
}

// The expected text goes through the same folding as the recorded one, so callers write captions
// as they appear on screen, with spaces and UTF-8 signs.
bool hasText(const RecordingContext& rec, const char* utf8) { return rec.findText(glyphs(utf8)) != nullptr; }

// The runs come in the order in which they were drawn, so a comparison with a whole StringArray
// checks order, count and repeats as well as the words.
juce::StringArray allTexts(const RecordingContext& rec)
{
    juce::StringArray out;
    for (const auto* op : rec.textRuns())
        out.add(op->text);
    return out;
}

bool finitePoint(juce::Point<float> p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Every coordinate of the record is a finite number.
bool finiteRecord(const RecordingContext& rec)
{
    // All three point pairs are read for every element kind. A pair that a line or a start does
    // not use is zero or left over from an element already checked, so it cannot cause a false
    // alarm. The corners of the rectangle are tested instead of its size, because an infinite or
    // NaN width shows up in the bottom right point.
    for (const auto& op : rec.ops) {
        for (juce::Path::Iterator it(op.path); it.next();)
            if (!finitePoint({it.x1, it.y1}) || !finitePoint({it.x2, it.y2}) || !finitePoint({it.x3, it.y3}))
                return false;
        if (!finitePoint(op.rect.getPosition()) || !finitePoint(op.rect.getBottomRight()))
            return false;
        if (!finitePoint(op.line.getStart()) || !finitePoint(op.line.getEnd()))
            return false;
        for (auto p : op.origins)
            if (!finitePoint(p))
                return false;
    }
    return true;
}

// The points of a recorded path.
std::vector<juce::Point<float>> pointsOf(const juce::Path& p)
{
    // Curves and close commands give no point, so the index of a point is its place among the
    // starts and line ends. For a filled curve drawn as an area, index 0 is the corner on the
    // baseline and index 1 is the first point of the curve; several tests below count on that.
    std::vector<juce::Point<float>> out;
    for (juce::Path::Iterator it(p); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            out.push_back({it.x1, it.y1});
    return out;
}

std::vector<const DrawOp*> fillsIn(const RecordingContext& rec, juce::Colour c)
{
    // The result points at operations held by the record, so the record must outlive it. Tests
    // that read a path in a later statement therefore keep the record in a named variable, as with
    // oneRec, twoRec and lateRec.
    std::vector<const DrawOp*> out;
    for (const auto* op : rec.inColour(c))
        if (op->kind == DrawOp::Kind::fillPath)
            out.push_back(op);
    return out;
}

// This relies on the lane colours being consecutive palette entries that start at laneKick. The
// cast picks the byte overload of withAlpha; the other overload takes a float from 0 to 1, and a
// plain int would fit neither better.
juce::Colour laneAt(int lane, int alpha) { return Theme::get().colour(laneKick + lane).withAlpha(static_cast<juce::uint8>(alpha)); }

// A twin of fixed contents: a decaying 100 Hz burst of `frames` at 44.1 kHz.
void fillTwin(EngineTwin& t, int frames, int solidLength)
{
    // The lengths are stored as given, even when they exceed or contradict the samples written
    // below, because the bad twin cases need such values. The phase step of 0.0142 per sample is
    // about 100 Hz at 44.1 kHz, and the level falls by a factor of e in 20000 samples, about 454
    // ms.
    t.sampleRate = 44100.0;
    t.frames = frames;
    t.solidLength = solidLength;
    // The second bound keeps the writes inside the buffers. Samples from `frames` onwards keep
    // what an earlier fill left there, which matters where one twin is filled several times.
    for (int i = 0; i < frames && i < kTwinCapacity; ++i) {
        const float s = std::sin(static_cast<float>(i) * 0.0142f) * std::exp(-static_cast<float>(i) / 20000.0f);
        t.solidLeft[static_cast<std::size_t>(i)] = s;
        // The ghost is the same wave at half the height, so the two traces differ in size but not
        // in shape.
        t.ghostLeft[static_cast<std::size_t>(i)] = 0.5f * s;
    }
    // The spectrum is taken from the samples just written, so this comes after the loop. Here
    // `frames` is not cut to the capacity; callers pass at most kTwinCapacity.
    twinSpectrum(t.solidLeft.data(), frames, t.fft, t.spectrumDb);
}

// Tests on this fixture build the view, its record and its twin themselves. Those that need knobs
// bound to parameters and an undo history use SynthOverlay instead.
class SynthViews : public test::WidgetTest {};

// ---- Hero scope and spectrum -------------------------------------------------------------

TEST_F(SynthViews, HeroViewsDrawNothingBelowTwoByTwoAndCopyTheirCacheOtherwise)
{
    auto twin = std::make_unique<EngineTwin>();
    fillTwin(*twin, 46000, 46000);
    HeroScope scope;
    scope.twin = twin.get();
    int rendered = 0;
    scope.onRendered = [&rendered] { ++rendered; };
    // One side below 2 px is enough to suppress drawing, as 1x50 and 50x1 show. The render counter
    // must stay at 0 too, so a view this small does not even build a cache.
    for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {1, 50}, {50, 1}}) {
        scope.setSize(w, h);
        EXPECT_TRUE(test::record(scope).ops.empty()) << w << "x" << h;
    }
    EXPECT_EQ(rendered, 0);
    // This is the smallest size that draws. It costs the first render, and since the counter is
    // never reset, the expected values from here on are running totals: 1 now, 2 at 600x300, 3 at
    // 640x300.
    scope.setSize(2, 2);
    EXPECT_EQ(test::record(scope).ofKind(DrawOp::Kind::image).size(), 1u);
    EXPECT_EQ(rendered, 1);

    scope.setSize(600, 300);
    const auto first = test::record(scope);
    ASSERT_EQ(first.ops.size(), 1u);  // the cache, copied
    EXPECT_EQ(first.ops[0].kind, DrawOp::Kind::image);
    EXPECT_EQ(first.ops[0].rect, juce::Rectangle<float>(0, 0, 600, 300));
    EXPECT_EQ(rendered, 2);
    test::record(scope);
    test::record(scope);
    EXPECT_EQ(rendered, 2);  // repaints copy the cache
    scope.setSize(640, 300);
    test::record(scope);
    EXPECT_EQ(rendered, 3);  // a resize redraws once
    test::record(scope);
    // The repaint just before, at an unchanged size, adds nothing to the total of 3, so switching
    // the palette gives 4 and switching back gives 5. The theme is a shared object, and restoring
    // it also keeps the later tests on the default colours.
    Theme::get().setColourSafe(true);
    test::record(scope);
    EXPECT_EQ(scope.paletteId, 2);
    Theme::get().setColourSafe(false);
    test::record(scope);
    EXPECT_EQ(rendered, 5);  // each palette change redraws once
    // Size and palette are unchanged here, so the flag alone forces the sixth render. A change
    // inside the twin needs this flag as well, since the view cannot notice it through its
    // pointer.
    scope.dirty = true;
    test::record(scope);
    EXPECT_EQ(rendered, 6);

    HeroSpectrum spectrum;
    spectrum.twin = twin.get();
    spectrum.setSize(400, 300);
    test::record(spectrum);
    test::record(spectrum);
    // The spectrum keeps its own count of cache redraws, so no callback is needed. Two paints give
    // one redraw, and the theme change adds the second.
    EXPECT_EQ(spectrum.redraws, 1);
    Theme::get().setThemeIndex(1);
    test::record(spectrum);
    EXPECT_EQ(spectrum.redraws, 2);
    EXPECT_EQ(spectrum.paletteId, 1);
    // Put back for the tests that follow, because the theme outlives this one.
    Theme::get().setThemeIndex(0);
}

TEST_F(SynthViews, ScopeTicksFollowTheSpan)
{
    auto twin = std::make_unique<EngineTwin>();
    HeroScope scope;
    scope.twin = twin.get();
    scope.setSize(900, 300);
    // Calling drawView directly goes round the cache, so refilling the twin needs no dirty flag.
    // The unit label is taken out of the list, which leaves the tick numbers in drawing order.
    const auto ticksOf = [&](int frames, int solid) {
        fillTwin(*twin, frames, solid);
        juce::StringArray t = allTexts(test::recordWith([&](juce::Graphics& g) { scope.drawView(g); }));
        t.removeString("ms");
        return t;
    };
    // A silent render spans 64 samples: about 1.45 ms, one tick.
    EXPECT_EQ(ticksOf(2000, 0), juce::StringArray("0"));
    juce::StringArray hundreds;
    for (int t = 0; t <= 1000; t += 100)
        hundreds.add(juce::String(t));
    // 46000 samples at 44.1 kHz last about 1043 ms. That is above 600 and not above 1500, so the
    // step is 100 ms and the last tick that fits is 1000.
    EXPECT_EQ(ticksOf(46000, 46000), hundreds);
    juce::StringArray twenties;
    for (int t = 0; t <= 220; t += 20)
        twenties.add(juce::String(t));
    // 10000 samples last about 227 ms, which falls between 100 and 250, so the step is 20 ms and
    // the ticks end at 220.
    EXPECT_EQ(ticksOf(10000, 10000), twenties);
    // The pairs sit on both sides of each threshold. A span equal to a threshold keeps the finer
    // step: 1500 ms gives 100 while 1501 ms gives 250. At 100 ms and below the step stays at 10,
    // however short the span is.
    const std::pair<double, int> steps[] = {{1501, 250}, {1500, 100}, {601, 100}, {600, 50}, {251, 50}, {250, 20}, {101, 20}, {100, 10}, {1.45, 10}};
    for (auto [s, g] : steps)
        EXPECT_EQ(scopeTickStepMs(s), g) << s;

    // The caption in the header and the zero line at the plot's middle.
    scope.caption = "ONE HIT";
    fillTwin(*twin, 1, 1);  // under 2 frames: frame, zero line and caption only
    const auto rec = test::recordWith([&](juce::Graphics& g) { scope.drawView(g); });
    EXPECT_EQ(allTexts(rec), juce::StringArray("ONEHIT"));
    // The plot starts at 18 and is 300 - 12 - 24 = 264 px high, so its middle is 18 + 132 = 150.
    // The line runs from 8 px inside the left edge to 8 px inside the right edge of the 900 px
    // view.
    const float yc = 18.0f + (300.0f - 12.0f - 24.0f) / 2.0f;
    EXPECT_PATH(rec, test::thickLinePath(8.0f, yc, 892.0f, yc, 1.0f));
}

TEST_F(SynthViews, TheScopeTraceHasOneSegmentPerColumn)
{
    // Eight samples over a 4 px wide plot put two in each column. The plot is 100 px high about y
    // 70, so a value of 1 is 50 px. The first column holds 0.5 and -0.25 and must span from y 45
    // to y 82.5, a bar 37.5 px high.
    const float samples[8] = {0.5f, -0.25f, 1.0f, 0.0f, -1.0f, 0.2f, 0.1f, 0.0f};
    const auto rec = test::recordWith([&](juce::Graphics& g) {
        drawScopeTrace(g, {8.0f, 20.0f, 4.0f, 100.0f}, 8, 70.0f, samples, 8, juce::Colours::red, 0.95f);
    });
    // All columns are gathered in one path and filled at once, so a single operation is expected.
    // An opacity of 0.95 becomes the alpha byte 242, from 0.95 x 255 = 242.25.
    ASSERT_EQ(rec.ops.size(), 1u);
    EXPECT_EQ(rec.ops[0].colour(), juce::Colours::red.withAlpha(static_cast<juce::uint8>(242)));
    juce::Path expected;
    const float hi[4] = {0.5f, 1.0f, 0.2f, 0.1f}, lo[4] = {-0.25f, 0.0f, -1.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
        expected.addRectangle(8.0f + i, 70.0f - hi[i] * 50.0f, 1.0f, (hi[i] - lo[i]) * 50.0f);
    EXPECT_TRUE(test::pathsMatch(rec.ops[0].path, expected)) << test::describePath(rec.ops[0].path);
}

TEST_F(SynthViews, TheSpectrumsHeaderGridCurveAndMarkers)
{
    auto twin = std::make_unique<EngineTwin>();
    fillTwin(*twin, 46000, 46000);
    state::LaneSynthState r{};
    HeroSpectrum spectrum;
    spectrum.lane = 3;
    spectrum.setSize(516, 300);  // w = 500
    // Each call draws afresh without the cache, so the changes made below to the twin pointer, the
    // record pointer and the record's fields show up at once.
    const auto draw = [&] { return test::recordWith([&](juce::Graphics& g) { spectrum.drawView(g); }); };

    // No twin: frame, header, grid, labels and unit chip, no curve and no markers.
    auto bare = draw();
    EXPECT_TRUE(hasText(bare, "SPECTRUM \xc2\xb7 8192 HANN \xc2\xb7 0 dBFS = full-scale sine"));
    for (const char* label : {"100", "1k", "10k", "Hz"})
        EXPECT_TRUE(hasText(bare, label)) << label;
    // These are the places of 100 Hz, 1 kHz and 10 kHz on a logarithmic axis from 20 Hz to 20 kHz.
    // For 100 Hz it is ln(5) / ln(1000) = 0.23299, which puts the line at x = 8 + 116.5 = 124.5 in
    // the 500 px plot.
    const float fractions[3] = {0.23299f, 0.566323f, 0.899657f};
    const float y0 = 18.0f, y1 = 18.0f + 264.0f;
    for (float f : fractions)
        EXPECT_PATH(bare, test::thickLinePath(8.0f + 500.0f * f, y0, 8.0f + 500.0f * f, y1, 1.0f));
    EXPECT_TRUE(fillsIn(bare, laneAt(3, 0x2E)).empty());

    // With the twin: the curve; without the record: no markers.
    spectrum.twin = twin.get();
    auto curveOnly = draw();
    EXPECT_EQ(fillsIn(curveOnly, laneAt(3, 0x2E)).size(), 1u);
    EXPECT_FALSE(hasText(curveOnly, "CUTOFF"));

    // Markers below 20 Hz sit at the plot's left edge, above 20 kHz at its right edge.
    spectrum.record = &r;
    r.freq = 10.0f, r.cutoff = 30000.0f, r.noisef = 1000.0f;
    auto marked = draw();
    const juce::Colour ink = Theme::get().colour(text).withAlpha(static_cast<juce::uint8>(0x8C));
    // A marker may be drawn as several line pieces with the same x, so an x is kept the first time
    // it appears. The list then follows the drawing order, which has to be FREQ, CUTOFF and NOISE
    // F to match the wanted values.
    std::vector<float> xs;
    for (const auto* op : marked.ofKind(DrawOp::Kind::line))
        if (op->colour() == ink && std::find(xs.begin(), xs.end(), op->line.getStartX()) == xs.end())
            xs.push_back(op->line.getStartX());
    // 1000 Hz lies at ln(50) / ln(1000) = 0.566 of the axis, so the third marker is expected near
    // x 291.2. The first two are the clamped ends.
    std::vector<float> wanted = {8.0f, 508.0f, 8.0f + 500.0f * static_cast<float>(std::log(50.0) / std::log(1000.0))};
    ASSERT_EQ(xs.size(), 3u) << marked.dump();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(xs[i], wanted[i], 0.01f);
    const auto* cutoff = marked.findText("CUTOFF");
    ASSERT_NE(cutoff, nullptr);
    // The label starts 3 px right of its marker even when the marker stands on the right edge of
    // the plot.
    EXPECT_NEAR(cutoff->rect.getX(), 508.0f + 3.0f, 1.5f);
    EXPECT_TRUE(hasText(marked, "NOISE F"));
    EXPECT_TRUE(hasText(marked, nearestNoteText(10.0).c_str()));
}

TEST_F(SynthViews, NarrowSpectraKeepTwoColumnsAndOneBinLiesOnTheBottom)
{
    auto twin = std::make_unique<EngineTwin>();
    // The single bin is at 0 Hz, below the axis, so its 0 dB must not leak into a column. The
    // floor of -84 dB is expected instead.
    twin->spectrumDb = {0.0f};
    EXPECT_EQ(spectrumColumnDb(twin->spectrumDb.data(), 1, 44100.0, 0, 2), -84.0f);
    HeroSpectrum spectrum;
    spectrum.twin = twin.get();
    // The side margins take 16 px, which leaves a plot 1 px wide. The curve still gets two
    // columns, at x 8 and x 9, so the area has a width.
    spectrum.setSize(17, 40);  // a 1 px plot
    const auto rec = test::recordWith([&](juce::Graphics& g) { spectrum.drawView(g); });
    const auto areas = fillsIn(rec, laneAt(0, 0x2E));
    ASSERT_EQ(areas.size(), 1u);
    const auto pts = pointsOf(areas[0]->path);
    ASSERT_EQ(pts.size(), 4u);  // bottom, two columns, bottom
    // In the 40 px high view the plot is 4 px high and ends at y 22. All four points lie there,
    // because both columns are on the floor.
    const float y1 = 6.0f + 12.0f + (28.0f - 12.0f - 12.0f);
    for (auto p : pts)
        EXPECT_FLOAT_EQ(p.y, y1);
    EXPECT_FLOAT_EQ(pts[2].x, 9.0f);
    // Bins: a wide column takes the largest bin, a narrow one interpolates.
    const float db[5] = {-10.0f, -20.0f, -5.0f, -40.0f, -30.0f};
    EXPECT_EQ(spectrumColumnDb(db, 5, 8192.0 * 20.0, 0, 1), -5.0f);  // bins of 20 Hz: bins 1..4 in 20 Hz..20 kHz
    // The column's centre is half a column into 2000, a frequency ratio of about 1.0017 over 20
    // Hz. That is just past bin 1, so the value moves 0.0017 of the way from -20 to -5 dB, to
    // about -19.974.
    const double q = 20.0 * std::pow(1000.0, 0.5 / 2000.0) / 20.0;  // between bins 1 and 2
    EXPECT_NEAR(spectrumColumnDb(db, 5, 8192.0 * 20.0, 0, 2000), -20.0 + 15.0 * (q - 1.0), 1e-4);
}

// ---- Wave and pitch ----------------------------------------------------------------------

TEST_F(SynthViews, TheWaveCycleLabelAndShape)
{
    state::LaneSynthState r{};
    WaveCycleView v;
    v.record = &r;
    v.setSize(200, 120);
    // The switch to the k form looks at the frequency itself and not at its rounded text: 999.6 is
    // printed as 1000 Hz, while exactly 1000 becomes 1.0k Hz.
    const std::pair<float, const char*> labels[] = {{174.0f, "ONE CYCLE \xc2\xb7 174 Hz"}, {2000.0f, "ONE CYCLE \xc2\xb7 2.0k Hz"},
                                                    {999.6f, "ONE CYCLE \xc2\xb7 1000 Hz"}, {1000.0f, "ONE CYCLE \xc2\xb7 1.0k Hz"}};
    for (auto [f, text] : labels) {
        r.freq = f;
        EXPECT_TRUE(hasText(test::record(v), text)) << text;
    }
    // The curve: 0.48 of the plot height per unit about the centre line.
    r.wave = 5;
    const auto rec = test::record(v);
    // With a height of 120 the selector row takes 34 px, which leaves 76 below it and a plot of
    // 64. The centre line is at 34 + 5 + 32 = 71, and one unit of the wave is 0.48 x 64 = 30.72
    // px.
    const int inner = 118, rowHeight = 34, rest = inner - rowHeight - 8, plotHeight = rest - 12;
    const float y0 = rowHeight + 5 + 0.5f * plotHeight;
    juce::Path expected;
    // The plot is 200 - 14 = 186 px wide, and the curve has a point at every pixel including both
    // ends, 187 in all. i / 186 is thus the phase in the cycle, from 0 to 1.
    for (int i = 0; i <= 186; ++i) {
        const float y = y0 - 0.48f * plotHeight * static_cast<float>(waveShapeValue(5, i / 186.0));
        if (i == 0)
            expected.startNewSubPath(7.0f, y);
        else
            expected.lineTo(7.0f + i / 186.0f * 186.0f, y);
    }
    EXPECT_PATH(rec, test::strokedPath(expected, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved,
                                                                     juce::PathStrokeType::rounded)));
    // The selector row's bounds follow the view.
    juce::Component row;
    // The pointer is set before the resize because the resize lays the row out. At a height of 20
    // the row keeps a 4 px margin on all sides and shrinks to 12 px.
    v.waveRow = &row;
    v.setSize(300, 20);
    EXPECT_EQ(row.getBounds(), juce::Rectangle<int>(4, 4, 292, 12));
}

// A press, drags and the release on a view wrapped in its gesture control, at plot
// fractions of the view's standard plot.
template <typename C>
void dragOn(C& view, std::initializer_list<juce::Point<float>> fractions)
{
    // Fractions count from the plot's top left corner, so y 0 is the highest value and y 1 the
    // lowest. Values outside 0 to 1 are allowed and place the pointer beyond the plot. The plot
    // comes from wellPlot, so the helper does not suit a view whose own plot is smaller, unless
    // the vertical position does not matter.
    const WellPlot p = wellPlot(view.getWidth(), view.getHeight());
    const auto at = [&](juce::Point<float> f) { return juce::Point<float>(7.0f + f.x * p.pw, 5.0f + f.y * p.ph); };
    // The list must not be empty. With one point the gesture is a press and a release with no drag
    // between, which already sets the values in the absolute views.
    auto it = fractions.begin();
    const juce::Point<float> down = at(*it);
    view.mouseDown(mouseAt(view, down));
    juce::Point<float> last = down;
    for (++it; it != fractions.end(); ++it)
        view.mouseDrag(mouseAt(view, last = at(*it), {}, 1, true, down));
    // The release is at the last dragged position, or at the press if there was no drag, so it
    // brings no new value of its own.
    view.mouseUp(mouseAt(view, last, {}, 1, true, down));
}

TEST_F(SynthOverlay, PitchDragsReachTheKnobLimitsInOneStepEach)
{
    struct Case {
        juce::Point<float> at;
        float pitchenv, pitchtime;
    };
    // Height maps to PITCH ENV with 0 in the middle and 48 at the top, width to 500 ms of PITCH
    // TIME. The points outside the plot must stop at the knob limits: y 1.3 gives -48, x -0.2
    // gives 20 ms and x 1.4 gives 500 ms.
    const Case cases[] = {{{0.5f, 0.0f}, 48.0f, 250.0f}, {{0.5f, 1.3f}, -48.0f, 250.0f}, {{-0.2f, 0.5f}, 0.0f, 20.0f},
                          {{1.4f, 0.5f}, 0.0f, 500.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        // The host and its history are shared by the cases, so the history is emptied to make the
        // step counts below start from nothing.
        host.history.clearUndoHistory();
        SynthEditOverlay o(deps(1));
        o.setBounds(0, 0, 1480, 844);
        dragOn(o.pitchCurve, {{0.3f, 0.3f}, c.at});
        EXPECT_FLOAT_EQ(o.record.pitchenv, c.pitchenv);
        EXPECT_NEAR(o.record.pitchtime, c.pitchtime, 1e-3);
        EXPECT_NEAR(value("snare.synth.pitchenv"), c.pitchenv, 1e-3);
        EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
        // The double-click resets both knobs as one more step.
        o.pitchCurve.mouseDoubleClick(mouseAt(o.pitchCurve, {20.0f, 20.0f}, {}, 2));
        EXPECT_EQ(o.record.pitchenv, 0.0f);
        EXPECT_EQ(o.record.pitchtime, 60.0f);
        EXPECT_EQ(steps().size(), 2);
    }
}

TEST_F(SynthOverlay, NoiseAndFilterDragsClampToTheKnobRanges)
{
    SynthEditOverlay o(deps(1));
    o.setBounds(0, 0, 1480, 844);
    dragOn(o.filterShape, {{0.0f, 0.0f}});  // 20 Hz asked; the knob keeps 0.15 kHz; RESO 100
    EXPECT_FLOAT_EQ(o.record.cutoff, 150.0f);
    EXPECT_FLOAT_EQ(o.record.reso, 100.0f);
    dragOn(o.filterShape, {{1.0f, 1.0f}});  // 20 kHz asked; the knob keeps 18 kHz; RESO 0
    EXPECT_FLOAT_EQ(o.record.cutoff, 18000.0f);
    EXPECT_FLOAT_EQ(o.record.reso, 0.0f);
    // Up and left of the plot, NOISE F stops at 100 Hz and NOISE at 100 %. In the next gesture y
    // 0.75 is a quarter of the height above the bottom, hence 25 %.
    dragOn(o.noiseShape, {{-0.5f, -0.5f}});
    EXPECT_FLOAT_EQ(o.record.noisef, 100.0f);
    EXPECT_FLOAT_EQ(o.record.noise, 100.0f);
    dragOn(o.noiseShape, {{1.5f, 0.75f}});
    EXPECT_FLOAT_EQ(o.record.noisef, 18000.0f);
    EXPECT_NEAR(o.record.noise, 25.0f, 1e-3);
    dragOn(o.noiseShape, {{0.5f, 0.5f}});
    // Half the width of a logarithmic axis is the geometric middle: 20 x sqrt(1000) is about 632
    // Hz, not 10 kHz.
    EXPECT_NEAR(o.record.noisef, 20.0f * std::sqrt(1000.0f), 0.01f);
    // Five separate gestures were made, and each left one step although it moved two knobs.
    EXPECT_EQ(steps().size(), 5);
    EXPECT_FLOAT_EQ(value("snare.synth.noisef"), o.record.noisef);
}

TEST_F(SynthOverlay, OneFilterDragEndToEnd)
{
    SynthEditOverlay o(deps(1));
    o.setBounds(0, 0, 1480, 844);
    // The first paint fills the cache, so the redraw counts below start from a known 1. The
    // spectrum is copied afterwards, so that it can be compared once the twin has been
    // overwritten.
    test::record(o.heroSpectrum);
    ASSERT_EQ(o.heroSpectrum.redraws, 1);
    const std::vector<float> spectrumBefore = o.twin.spectrumDb;
    const float cutoff = value("snare.synth.cutoff"), reso = value("snare.synth.reso");
    ASSERT_FLOAT_EQ(cutoff, 3800.0f);

    dragOn(o.filterShape, {{0.3f, 0.5f}, {0.45f, 0.3f}, {0.6f, 0.2f}});
    // The factor 6.9077553 is ln(1000). The last drag point alone sets the result: 0.6 of the
    // width gives about 1262 Hz, and a height fraction of 0.2 gives a RESO of 80.
    const float moved = 20.0f * std::exp(0.6f * 6.9077553f);
    EXPECT_NEAR(value("snare.synth.cutoff"), moved, 1.0f);
    EXPECT_NEAR(value("snare.synth.reso"), 80.0f, 0.01f);
    EXPECT_NEAR(o.record.cutoff, moved, 1.0f);
    EXPECT_NE(o.twin.spectrumDb, spectrumBefore);  // re-rendered per step
    test::record(o.heroSpectrum);
    test::record(o.heroSpectrum);
    EXPECT_EQ(o.heroSpectrum.redraws, 2);  // the cache once, however many steps
    EXPECT_EQ(steps(), juce::StringArray("Synth edit"));

    undo();
    // The undo changes the parameters, but the overlay re-reads them in a posted update. Running
    // that update here is what brings the record, the knobs and the twin back before they are
    // checked.
    o.handleUpdateNowIfNeeded();
    EXPECT_FLOAT_EQ(value("snare.synth.cutoff"), cutoff);
    EXPECT_FLOAT_EQ(value("snare.synth.reso"), reso);
    EXPECT_FLOAT_EQ(o.record.cutoff, cutoff);
    EXPECT_FLOAT_EQ(o.record.reso, reso);
    // The cutoff knob works in kHz while the parameter and the record hold Hz, so 3800 in the
    // record reads as 3.8 on the knob.
    EXPECT_DOUBLE_EQ(o.filterKnobs[0].getValue(), 3.8);
    EXPECT_DOUBLE_EQ(o.filterKnobs[1].getValue(), reso);
    // The comparison is exact, so rendering from the restored record has to reproduce the earlier
    // spectrum bit for bit.
    EXPECT_EQ(o.twin.spectrumDb, spectrumBefore);
    test::record(o.heroSpectrum);
    EXPECT_EQ(o.heroSpectrum.redraws, 3);
}

// The knob writes of one mouse event on a two-knob view render the twin once, after
// the last write: the twin is the one rendered from the final record, the parameters
// and the undo steps are those of the writes. A single knob still renders per write.
TEST_F(SynthOverlay, ATwoKnobDragStepRendersTheTwinOnce)
{
    // The view is chosen through a function because the overlay is created anew for every case.
    // The lambdas state SynthWell& as their return type; without it they would try to return a
    // copy of the view.
    struct Case {
        const char* what;
        std::function<SynthWell&(SynthEditOverlay&)> view;
        std::function<std::pair<float, float>(const state::LaneSynthState&)> fields;
    };
    const Case cases[] = {
        {"filter", [](SynthEditOverlay& o) -> SynthWell& { return o.filterShape; },
         [](const state::LaneSynthState& r) { return std::make_pair(r.cutoff, r.reso); }},
        {"noise", [](SynthEditOverlay& o) -> SynthWell& { return o.noiseShape; },
         [](const state::LaneSynthState& r) { return std::make_pair(r.noisef, r.noise); }},
        {"pitch", [](SynthEditOverlay& o) -> SynthWell& { return o.pitchCurve; },
         [](const state::LaneSynthState& r) { return std::make_pair(r.pitchenv, r.pitchtime); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.history.clearUndoHistory();
        SynthEditOverlay o(deps(1));
        o.setBounds(0, 0, 1480, 844);
        SynthWell& view = c.view(o);
        const WellPlot p = wellPlot(view.getWidth(), view.getHeight());
        const auto at = [&](float fx, float fy) { return juce::Point<float>(7.0f + fx * p.pw, 5.0f + fy * p.ph); };
        const auto before = c.fields(o.record);
        // The count is read after the overlay has been built and laid out, so renders made until
        // then do not matter. Each expectation below that writes ++renders allows exactly one
        // more.
        int renders = o.twinRenders;

        const juce::Point<float> down = at(0.3f, 0.4f);
        view.mouseDown(mouseAt(view, down));
        EXPECT_EQ(o.twinRenders, ++renders);
        const auto pressed = c.fields(o.record);
        // Without this check a press that moved a single knob would also pass the render count.
        // The press point is chosen so that both fields leave their starting values.
        EXPECT_NE(pressed.first, before.first);  // both knobs moved in the one event
        EXPECT_NE(pressed.second, before.second);
        for (const auto& f : {std::make_pair(0.6f, 0.2f), std::make_pair(0.45f, 0.7f)}) {
            view.mouseDrag(mouseAt(view, at(f.first, f.second), {}, 1, true, down));
            EXPECT_EQ(o.twinRenders, ++renders);
        }
        view.mouseUp(mouseAt(view, at(0.45f, 0.7f), {}, 1, true, down));
        // The release closes the gesture but writes no knob, so it must not render again.
        EXPECT_EQ(o.twinRenders, renders);
        EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
        // The record is read back from the stored state for lane 1, which shows that both
        // held-back writes reached the parameters and not just the overlay's copy.
        state::LaneSynthState written;
        state::readLaneSynthState(written, &tree(), 1);
        EXPECT_EQ(c.fields(written), c.fields(o.record));

        // The twin equals one rendered after both writes.
        EngineTwin fresh;
        // The level is passed on its own, taken from its parameter. The buffers are compared
        // exactly, so this twin has to be rendered with the same inputs as the overlay's; a render
        // made between the two knob writes would show up as a difference.
        renderEngineTwin(fresh, o.record, value("snare.synth.level"), 48000.0, 31ull + 1 + 1);
        EXPECT_EQ(o.twin.solidLeft, fresh.solidLeft);
        EXPECT_EQ(o.twin.ghostLeft, fresh.ghostLeft);
        EXPECT_EQ(o.twin.spectrumDb, fresh.spectrumDb);
        EXPECT_EQ(o.twin.envelopeMs, fresh.envelopeMs);
        EXPECT_EQ(o.twin.caption, fresh.caption);
        // The scope's caption and the blend view's envelope come from the twin too, so they must
        // belong to the same final render.
        EXPECT_EQ(o.heroScope.caption, fresh.caption);
        EXPECT_EQ(o.blendTimeline.envelope, fresh.envelopeMs);

        // The double-click resets both knobs with one render.
        view.mouseDoubleClick(mouseAt(view, at(0.5f, 0.5f), {}, 2));
        EXPECT_EQ(o.twinRenders, ++renders);
        EngineTwin reset;
        renderEngineTwin(reset, o.record, value("snare.synth.level"), 48000.0, 31ull + 1 + 1);
        EXPECT_EQ(o.twin.spectrumDb, reset.spectrumDb);
    }

    // Single-knob edits render per write, as before: a knob, a typed value, a one-knob view.
    host.history.clearUndoHistory();
    SynthEditOverlay o(deps(1));
    o.setBounds(0, 0, 1480, 844);
    int renders = o.twinRenders;
    // With a synchronous notification the knob's callback has finished when setValue returns, so
    // the render can be counted on the next line.
    o.filterKnobs[2].setValue(40.0, juce::sendNotificationSync);
    EXPECT_EQ(o.twinRenders, ++renders);
    o.recordKnobs[0].setValue(12.0, juce::sendNotificationSync);
    EXPECT_EQ(o.twinRenders, ++renders);
    dragOn(o.velocityCurve, {{0.5f, 0.3f}, {0.5f, 0.1f}});
    // The gesture has a press and one drag, and each writes the one knob once, which makes two
    // renders.
    EXPECT_EQ(o.twinRenders, renders + 2);
    // Held writes nest; the record is shown once when the last hold ends.
    renders = o.twinRenders;
    o.holdWrites(true);
    o.holdWrites(true);
    // Two holds are open during this write. The first release leaves one of them, so the count has
    // to stay as it was, and the second release gives the single render.
    o.filterKnobs[2].setValue(10.0, juce::sendNotificationSync);
    o.holdWrites(false);
    EXPECT_EQ(o.twinRenders, renders);
    o.holdWrites(false);
    EXPECT_EQ(o.twinRenders, renders + 1);
    o.holdWrites(false);  // an unmatched release does nothing
    EXPECT_EQ(o.twinRenders, renders + 1);
}

TEST_F(SynthOverlay, ViewDragsOfVelocityEnvelopeAndBlend)
{
    SynthEditOverlay o(deps(1));
    o.setBounds(0, 0, 1480, 844);
    // Velocity: above the plot 0 %, below it 200 %, through a point in between its law.
    auto& vel = o.velocityCurve;
    // The view's own plot is asked for instead of wellPlot, since the range ribbon takes some
    // height away from it. velAt takes a fraction for x but a pixel position for y.
    const WellPlot vp = vel.plot();
    const auto velAt = [&](float fx, float y) { return juce::Point<float>(7.0f + fx * vp.pw, y); };
    // y 1 is above the plot's top at y 5, so the asked level is full at any hit strength. That is
    // an amount of 0, and the velocity-to-level switch goes off with it.
    vel.mouseDown(mouseAt(vel, velAt(0.5f, 1.0f)));
    vel.mouseUp(mouseAt(vel, velAt(0.5f, 1.0f)));
    EXPECT_EQ(o.record.vellevel, 0.0f);
    EXPECT_EQ(o.record.velLevelOn, 0);
    vel.mouseDown(mouseAt(vel, velAt(0.5f, vp.yb + 3.0f)));
    vel.mouseUp(mouseAt(vel, velAt(0.5f, vp.yb + 3.0f)));
    EXPECT_EQ(o.record.vellevel, 200.0f);
    vel.mouseDown(mouseAt(vel, velAt(0.5f, vp.yb - 0.25f * vp.ph)));
    vel.mouseUp(mouseAt(vel, velAt(0.5f, vp.yb - 0.25f * vp.ph)));
    EXPECT_NEAR(o.record.vellevel, 200.0f, 0.01f);  // ln 0.25 / ln 0.5 = 2
    // The hit level is held at 0.02 or more, as the logarithm has no value at or below 0. Half
    // height there gives ln(0.5) / ln(0.02) = 0.177, or about 17.7 %.
    vel.mouseDown(mouseAt(vel, velAt(-1.0f, vp.yb - 0.5f * vp.ph)));  // far left: hit level 0.02
    vel.mouseUp(mouseAt(vel, velAt(-1.0f, vp.yb - 0.5f * vp.ph)));
    EXPECT_NEAR(o.record.vellevel, 100.0f * std::log(0.5) / std::log(0.02), 0.01f);

    // Envelope: a press at x 22 drives CLICK, at 23 the tail.
    auto& env = o.envClick;
    const WellPlot ep = wellPlot(env.getWidth(), env.getHeight());
    // The press decides which knob the gesture drives, and dragsClick keeps that answer after the
    // release, so it can be read here. A height of 0.45 of the plot is a CLICK of 50.
    env.mouseDown(mouseAt(env, {22.0f, ep.yb - 0.45f * ep.ph}));
    env.mouseUp(mouseAt(env, {22.0f, ep.yb - 0.45f * ep.ph}));
    EXPECT_TRUE(env.dragsClick);
    EXPECT_NEAR(o.record.click, 50.0f, 0.01f);
    const float decay = o.record.decay;
    env.mouseDown(mouseAt(env, {23.0f, 5.0f}));
    env.mouseUp(mouseAt(env, {23.0f, 5.0f}));
    EXPECT_FALSE(env.dragsClick);
    EXPECT_EQ(o.record.click, 50.0f);
    EXPECT_NE(o.record.decay, decay);
    dragOn(env, {{0.5f, 0.5f}, {1.2f, 0.5f}});
    // The axis covers 560 ms and the decay counts from the end of the attack, so the right edge
    // asks for 560 minus ATTACK. The knob's own limit of 500 ms applies if that is lower. Past the
    // left edge the knob's minimum of 2 ms holds.
    EXPECT_FLOAT_EQ(o.record.decay, std::min(560.0f - o.record.attack, 500.0f));
    dragOn(env, {{0.5f, 0.5f}, {-0.2f, 0.5f}});
    EXPECT_FLOAT_EQ(o.record.decay, 2.0f);

    // Blend: relative drags; one plot width is 160 ms.
    auto& blend = o.blendTimeline;
    const WellPlot bp = wellPlot(blend.getWidth(), blend.getHeight());
    // The drag covers 0.125 of the width, and 0.125 x 160 is 20 ms, added to an OFFSET of 0. The
    // next drag covers two widths, which asks for 320 ms more and stops at the limit of 50.
    dragOn(blend, {{0.5f, 0.5f}, {0.625f, 0.5f}});
    EXPECT_NEAR(o.record.offset, 20.0f, 0.01f);
    dragOn(blend, {{0.5f, 0.5f}, {2.5f, 0.5f}});
    EXPECT_FLOAT_EQ(o.record.offset, 50.0f);
    EXPECT_FALSE(blend.dragsDuck);
    EXPECT_EQ(o.record.duck, 0.0f);
    const int before = steps().size();
    blend.mouseDoubleClick(mouseAt(blend, {20.0f, 20.0f}, {}, 2));
    EXPECT_EQ(o.record.offset, 0.0f);
    EXPECT_EQ(steps().size(), before + 1);
    // With DUCK above 0 a press within 8 px of the scoop's edge drives DUCK.
    o.recordKnobs[12].setValue(10.0, juce::sendNotificationSync);
    ASSERT_EQ(o.record.duck, 10.0f);
    // The edge is the place of 10 ms on the timeline. The reach of 8 px includes its end: 8.5 px
    // away leaves DUCK alone and 8.0 px takes it. The drag then adds a full width of 160 ms and
    // stops at the maximum of 30.
    const float edge = BlendTimelineView::timeX(10.0, bp.pw);
    blend.mouseDown(mouseAt(blend, {edge + 8.5f, 20.0f}));
    blend.mouseUp(mouseAt(blend, {edge + 8.5f, 20.0f}));
    EXPECT_FALSE(blend.dragsDuck);
    blend.mouseDown(mouseAt(blend, {edge + 8.0f, 20.0f}));
    blend.mouseDrag(mouseAt(blend, {edge + 8.0f + bp.pw, 20.0f}, {}, 1, true));
    blend.mouseUp(mouseAt(blend, {edge + 8.0f + bp.pw, 20.0f}));
    EXPECT_TRUE(blend.dragsDuck);
    EXPECT_FLOAT_EQ(o.record.duck, 30.0f);
}

// ---- Filter and noise pictures -----------------------------------------------------------

TEST_F(SynthViews, FilterAndNoiseReadoutsBandsAndMarkers)
{
    state::LaneSynthState r{};
    FilterShapeView f;
    f.record = &r;
    f.lane = 1;
    f.setSize(300, 120);
    EXPECT_TRUE(hasText(test::record(f), "LP @ 3.8k Hz \xc2\xb7 sweep \xe2\x86\x92 2.7k"));
    EXPECT_EQ(fillsIn(test::record(f), laneAt(1, 0x24)).size(), 1u);
    r.sweep = 0.0f;
    auto flat = test::record(f);
    EXPECT_TRUE(hasText(flat, "LP @ 3.8k Hz"));
    EXPECT_TRUE(fillsIn(flat, laneAt(1, 0x24)).empty());
    // At full SWEEP the cutoff ends at a quarter of its start: 3800 / 4 = 950. Below 1000 the
    // target is printed without the k.
    r.sweep = 100.0f;
    EXPECT_TRUE(hasText(test::record(f), "LP @ 3.8k Hz \xc2\xb7 sweep \xe2\x86\x92 950"));
    r.sweep = 0.0f, r.cutoff = 18000.0f;
    EXPECT_TRUE(hasText(test::record(f), "LP @ 18.0k Hz"));
    // The shown cutoff is limited to 0.45 of the sample rate. At 32 kHz that is 14.4 kHz, below
    // the knob's 18 kHz; at 44.1 kHz it is 19.8 kHz, and the full 18.0k appears again.
    f.sampleRate = 32000.0;
    EXPECT_TRUE(hasText(test::record(f), "LP @ 14.4k Hz"));
    f.sampleRate = 44100.0;
    r.fmode = 2;
    EXPECT_TRUE(hasText(test::record(f), "HP @ 18.0k Hz"));
    // The 0 dB line at 0.8 of the plot and its label; RESO 100 pins the marker to the top line.
    r.fmode = 0, r.cutoff = 3800.0f, r.reso = 100.0f;
    const WellPlot p = wellPlot(300, 120);
    auto loud = test::record(f);
    // The vertical axis runs from -48 to +12 dB, 60 dB in all, so 0 dB is 48 / 60 = 0.8 of the
    // height above the bottom.
    EXPECT_PATH(loud, test::thickLinePath(7.0f, p.yb - 0.8f * p.ph, 7.0f + p.pw, p.yb - 0.8f * p.ph, 1.0f));
    EXPECT_TRUE(hasText(loud, "0 dB"));
    const float mx = 7.0f + static_cast<float>(std::log(3800.0 / 20.0) / kLn1000) * p.pw;
    EXPECT_PATH(loud, test::ellipsePath({mx - 3.5f, 5.0f - 3.5f, 7.0f, 7.0f}));
    r.reso = 0.0f;
    // With RESO at 0 the response at the cutoff is -6.02 dB, and (48 - 6.02) / 60 puts the marker
    // at about 0.70 of the height.
    const float y6 = p.yb - static_cast<float>((-6.0206 + 48.0) / 60.0) * p.ph;
    EXPECT_PATH(test::record(f), test::ellipsePath({mx - 3.5f, y6 - 3.5f, 7.0f, 7.0f}));

    NoiseShapeView n;
    n.record = &r;
    n.setSize(300, 120);
    auto hp = test::record(n);
    EXPECT_TRUE(hasText(hp, "HP @ 3.5k Hz"));
    // The area's alpha follows NOISE (34 %: 0.22 x 0.34 + 0.08).
    EXPECT_EQ(fillsIn(hp, withOpacity(laneAt(0, 255), 0.22 * 0.34 + 0.08)).size(), 1u);
    // LP and HP mirror around NOISE F while the marker stays.
    const float nx = 7.0f + static_cast<float>(std::log(3500.0 / 20.0) / kLn1000) * p.pw;
    // The marker's height is the NOISE amount, 34 % of the plot, and not a point on the response.
    // That is why it can stay in place when the mode changes the curve.
    const float ny = p.yb - 0.34f * p.ph;
    EXPECT_PATH(hp, test::ellipsePath({nx - 3.5f, ny - 3.5f, 7.0f, 7.0f}));
    r.noisemode = 0;
    auto lp = test::record(n);
    EXPECT_TRUE(hasText(lp, "LP @ 3.5k Hz"));
    EXPECT_PATH(lp, test::ellipsePath({nx - 3.5f, ny - 3.5f, 7.0f, 7.0f}));
    // Index 0 of the area is its corner on the baseline, so the curve starts at index 1. Both
    // lookups use at(), so a missing area or point throws and fails the test instead of reading
    // past the end.
    const auto leftY = [&](const RecordingContext& rec) {
        const auto area = fillsIn(rec, withOpacity(laneAt(0, 255), 0.22 * 0.34 + 0.08));
        return pointsOf(area.at(0)->path).at(1).y;  // the curve's first point, at 20 Hz
    };
    EXPECT_LT(leftY(lp), p.yb - 0.7f * p.ph);  // LP passes 20 Hz near 0 dB
    EXPECT_FLOAT_EQ(leftY(hp), p.yb);          // HP is far below -48 dB there
}

// ---- Velocity and envelope pictures ------------------------------------------------------

TEST_F(SynthViews, VelocityLawsBandsAndHoveredLaws)
{
    state::LaneSynthState r{};
    VelocityCurveView v;
    v.record = &r;
    v.lane = 2;
    v.setSize(300, 140);
    const WellPlot full = v.plot();
    juce::Component ribbon;
    v.rangeRibbon = &ribbon;
    // Setting the ribbon pointer alone takes 18 px from the plot, before any resize.
    EXPECT_FLOAT_EQ(full.ph - v.plot().ph, 18.0f);
    // JUCE calls resized() when the size really changes, so the height goes to 141 to have the
    // ribbon laid out. Its top is then 131 - 18 + 5 = 118. The next call returns to the height the
    // checks below use.
    v.setSize(300, 141);
    EXPECT_EQ(ribbon.getBounds(), juce::Rectangle<int>(7, 131 - 18 + 5, 286, 16));
    v.setSize(300, 140);
    const WellPlot p = v.plot();
    auto plain = test::record(v);
    for (const char* caption : {"level", "0", "hit level \xe2\x86\x92", "100 %"})
        EXPECT_TRUE(hasText(plain, caption)) << caption;
    EXPECT_TRUE(fillsIn(plain, laneAt(2, 0x1F)).empty());  // HUMANIZE 0: no band

    // HUMANIZE 100 %: +-3 dB about the diagonal, clipped to the top.
    r.humanize = 100.0f;
    auto banded = test::record(v);
    const auto band = fillsIn(banded, laneAt(2, 0x1F));
    ASSERT_EQ(band.size(), 1u);
    const auto pts = pointsOf(band[0]->path);
    // The band's outline runs along its upper edge from left to right and back along its lower
    // edge, with n + 1 points each way. Column n / 2 is therefore point n / 2 above and point n +
    // 1 + (n - n / 2) below.
    const int n = static_cast<int>(p.pw);
    ASSERT_EQ(pts.size(), static_cast<std::size_t>(2 * (n + 1)));
    // 3 dB is a factor of 1.413 up and 0.708 down, applied to the half level in the middle column.
    // At the right end 1.413 would leave the plot, so the edge is held at its top, y 5.
    EXPECT_NEAR(pts[static_cast<std::size_t>(n / 2)].y, p.yb - 1.413f * 0.5f * p.ph, 0.05f);
    EXPECT_NEAR(pts[static_cast<std::size_t>(n + 1 + n - n / 2)].y, p.yb - 0.708f * 0.5f * p.ph, 0.05f);
    EXPECT_FLOAT_EQ(pts[static_cast<std::size_t>(n)].y, 5.0f);

    // The hovered laws: dashed in palette 10, captioned, the level law dimmed.
    const juce::Colour dash = Theme::get().colour(accent).withAlpha(static_cast<juce::uint8>(0xE6));
    // The string is split after the minus sign because a hex escape takes in every hex digit that
    // follows, and the 4 would become part of it.
    const char* captions[3] = {"decay \xc3\x97 (0..4)", "pitch depth \xc3\x97", "cutoff oct (\xe2\x88\x92" "4..0)"};
    // The laws count from 1, and 0 means that none is hovered, hence the index law - 1. Hovering
    // lowers the level law's alpha from 0xF2 to 0x73; both are tested, so a dimmed curve drawn
    // over the full one would fail.
    for (std::uint32_t law = 1; law <= 3; ++law) {
        v.hoveredLaw = law;
        auto rec = test::record(v);
        EXPECT_TRUE(hasText(rec, captions[law - 1])) << law;
        EXPECT_FALSE(fillsIn(rec, dash).empty()) << law;
        EXPECT_FALSE(fillsIn(rec, laneAt(2, 0x73)).empty()) << law;
        EXPECT_TRUE(fillsIn(rec, laneAt(2, 0xF2)).empty()) << law;
    }
    v.hoveredLaw = 0;
    EXPECT_TRUE(fillsIn(test::record(v), dash).empty());
}

TEST_F(SynthOverlay, ALawHoverFromACardDashesTheLawAndDimsTheLevelLaw)
{
    SynthEditOverlay o(deps(0));
    o.setBounds(0, 0, 1480, 844);
    // The hover object is called directly with an event placed on the knob. It is the third law,
    // so the cutoff caption must appear on the velocity view, and leaving the knob must bring the
    // level law back to full strength.
    o.lawHovers[2].mouseEnter(mouseAt(o.recordKnobs[6], {5.0f, 5.0f}));
    auto rec = test::record(o.velocityCurve);
    EXPECT_TRUE(hasText(rec, "cutoff oct (\xe2\x88\x92" "4..0)"));
    EXPECT_FALSE(fillsIn(rec, Theme::get().colour(accent).withAlpha(static_cast<juce::uint8>(0xE6))).empty());
    EXPECT_FALSE(fillsIn(rec, laneAt(0, 0x73)).empty());
    o.lawHovers[2].mouseExit(mouseAt(o.recordKnobs[6], {5.0f, 5.0f}));
    EXPECT_FALSE(fillsIn(test::record(o.velocityCurve), laneAt(0, 0xF2)).empty());
}

TEST_F(SynthViews, TheEnvelopeItsNoiseLegAndTheClick)
{
    state::LaneSynthState r{};
    EnvClickView v;
    v.record = &r;
    v.setSize(300, 120);
    const WellPlot p = wellPlot(300, 120);
    const juce::Colour area = laneAt(0, 0x29), noiseInk = Theme::get().colour(textMuted).withAlpha(static_cast<juce::uint8>(0xCC));
    r.attack = 0.0f;
    auto rec = test::record(v);
    for (const char* t : {"100", "200", "300", "400", "500", "DECAY"})
        EXPECT_TRUE(hasText(rec, t)) << t;
    const auto a = fillsIn(rec, area);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_NEAR(pointsOf(a[0]->path).at(1).y, p.yb - 0.9f * p.ph, 1e-3f);  // attack 0: full level at t = 0
    EXPECT_TRUE(fillsIn(rec, noiseInk).empty());                             // N DECAY 0 is LINK
    r.noisedecay = 1.0f;
    // Both records are kept by name because the paths compared below live inside them.
    const auto oneRec = test::record(v);
    const auto one = fillsIn(oneRec, noiseInk);
    r.noisedecay = 2.0f;
    const auto twoRec = test::record(v);
    const auto two = fillsIn(twoRec, noiseInk);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_TRUE(test::pathsMatch(one[0]->path, two[0]->path));  // 1 ms is drawn as 2 ms

    // The click spike reaches 81 % of the plot at full CLICK; no spike at 0.
    r.click = 100.0f, r.clicktone = 100.0f;
    auto clicked = test::record(v);
    EXPECT_PATH(clicked, test::thickLinePath(8.0f, p.yb, 8.0f, p.yb - 0.81f * p.ph, 2.5f));
    EXPECT_FALSE(clicked.inColour(laneAt(0, 255)).empty());  // a bright tone: the lane colour
    // The sign of the tone chooses the colour of the spike. With CLICK at 0 nothing in the view
    // uses the text colour, which the last check confirms, so finding it here means the spike was
    // drawn with it.
    r.clicktone = -100.0f;
    EXPECT_FALSE(test::record(v).inColour(Theme::get().colour(text)).empty());  // a dark tone: entry 8
    r.click = 0.0f;
    auto none = test::record(v);
    EXPECT_TRUE(none.inColour(Theme::get().colour(text)).empty());
}

// ---- Blend pictures ----------------------------------------------------------------------

TEST_F(SynthViews, TheBlendTimeline)
{
    state::LaneSynthState r{};
    BlendTimelineView v;
    v.record = &r;
    v.lane = 4;
    v.setSize(334, 100);  // pw 320
    const WellPlot p = wellPlot(334, 100);
    // The axis runs from -55 to +105 ms, 160 ms over 320 px, so 1 ms is 2 px. Time 0 lies 55 / 160
    // = 0.34375 of the way along, at x 117.
    EXPECT_FLOAT_EQ(BlendTimelineView::timeX(0.0, p.pw), 7.0f + 0.34375f * p.pw);
    EXPECT_FLOAT_EQ(BlendTimelineView::timeX(105.0, p.pw) - BlendTimelineView::timeX(-55.0, p.pw), p.pw);
    // The opacity tells two states apart. At 0.14 the time before the hit is in use by a negative
    // OFFSET; at 0.25 it cannot be used, because of live input or stealth.
    const juce::Colour hatch14 = withOpacity(Theme::get().colour(text), 0.14), hatch25 = withOpacity(Theme::get().colour(text), 0.25);
    v.envelope.assign(200, 1.0f);

    auto plain = test::record(v);
    EXPECT_PATH(plain, test::thickLinePath(7.0f + 0.34375f * p.pw, 5.0f, 7.0f + 0.34375f * p.pw, p.yb, 1.5f));
    for (const char* t : {"HIT", "0", "\xe2\x88\x92" "50", "\xe2\x88\x92" "25", "+25", "+50", "+75", "+100", "synth (offset 0.0 ms)"})
        EXPECT_TRUE(hasText(plain, t)) << t;
    EXPECT_TRUE(plain.inColour(hatch14).empty());

    r.offset = -20.0f;
    auto early = test::record(v);
    EXPECT_FALSE(early.inColour(hatch14).empty());
    EXPECT_TRUE(early.inColour(hatch25).empty());
    const auto env = fillsIn(early, laneAt(4, 0x8C));
    ASSERT_EQ(env.size(), 1u);
    // The envelope starts at -20 ms, which is x 77. With live input the same OFFSET counts as 0,
    // so the start moves to the hit line at x 117.
    EXPECT_NEAR(env[0]->path.getBounds().getX(), BlendTimelineView::timeX(-20.0, p.pw), 1e-3f);
    v.liveInput = true;
    auto live = test::record(v);
    EXPECT_FALSE(live.inColour(hatch25).empty());
    EXPECT_TRUE(live.inColour(hatch14).empty());
    EXPECT_NEAR(fillsIn(live, laneAt(4, 0x8C)).at(0)->path.getBounds().getX(), BlendTimelineView::timeX(0.0, p.pw), 1e-3f);
    v.liveInput = false;
    v.stealthOn = true;
    EXPECT_FALSE(test::record(v).inColour(hatch25).empty());
    v.stealthOn = false;

    // OFFSET +50: only the first 55 ms of the envelope, closed at +105.
    r.offset = 50.0f;
    const auto lateRec = test::record(v);
    const auto late = fillsIn(lateRec, laneAt(4, 0x8C));
    ASSERT_EQ(late.size(), 1u);
    // The path has a corner on the baseline, one point for each millisecond from 0 to 55
    // inclusive, and a closing corner. The envelope holds 200 values, so the cut comes from the
    // end of the axis at +105 ms.
    EXPECT_EQ(pointsOf(late[0]->path).size(), 1u + 56u + 1u);
    EXPECT_NEAR(late[0]->path.getBounds().getRight(), BlendTimelineView::timeX(105.0, p.pw), 1e-3f);

    // Polarity: the lighter fill below the baseline and the caption's mark.
    r.offset = 0.0f, r.polarity = 1;
    auto flipped = test::record(v);
    const auto lobe = fillsIn(flipped, laneAt(4, 0x59));
    ASSERT_EQ(lobe.size(), 1u);
    EXPECT_GT(lobe[0]->path.getBounds().getBottom(), p.yb + 10.0f);
    EXPECT_TRUE(hasText(flipped, "synth (offset 0.0 ms) \xc2\xb7 \xc3\x98 polarity"));
    r.polarity = 0;
    // The sign follows the rounded number: 0.04 is shown as 0.0 with no plus, while 0.06 becomes
    // +0.1.
    const std::pair<float, const char*> captions[] = {{0.04f, "synth (offset 0.0 ms)"}, {0.06f, "synth (offset +0.1 ms)"},
                                                      {-3.26f, "synth (offset -3.3 ms)"}};
    for (auto [offset, caption] : captions) {
        r.offset = offset;
        EXPECT_TRUE(hasText(test::record(v), caption)) << caption;
    }
    // The duck marker and label move with the effective offset.
    r.offset = -20.0f, r.duck = 12.0f;
    v.liveInput = true;
    auto ducked = test::record(v);
    EXPECT_TRUE(hasText(ducked, "duck 12 ms"));
    // With live input the OFFSET of -20 counts as 0, so the marker stands at 12 ms, x 141.
    // Applying the raw offset would place it at -8 ms.
    const float dx = BlendTimelineView::timeX(12.0, p.pw);
    EXPECT_PATH(ducked, test::thickLinePath(dx, 17.0f, dx, p.yb, 1.5f));
}

TEST_F(SynthViews, HatchingIsClippedToItsArea)
{
    auto rec = test::recordWith([](juce::Graphics& g) { paintHatch(g, {10.0f, 5.0f, 30.0f, 20.0f}, 0.25f); });
    const auto lines = rec.inColour(withOpacity(Theme::get().colour(text), 0.25));
    // The lines lean across the 20 px height, so they start that far left of the area, at 10 - 20
    // = -10, and follow every 6 px up to its right edge at 40. That makes nine. An area without
    // width draws nothing.
    EXPECT_EQ(lines.size(), 9u);  // s = -10, -4, .. 38
    EXPECT_TRUE(test::recordWith([](juce::Graphics& g) { paintHatch(g, {10.0f, 5.0f, 0.0f, 20.0f}, 0.25f); }).ops.empty());
    // A far-off start draws only the lines that can show.
    auto wide = test::recordWith([](juce::Graphics& g) {
        g.reduceClipRegion(0, 0, 400, 100);
        paintHatch(g, {-1.0e6f, 5.0f, 1.0e6f + 100.0f, 20.0f}, 0.14f);
    });
    EXPECT_LT(wide.ops.size(), 30u);
}

// ---- Bad input ---------------------------------------------------------------------------

struct AllViews {
    // The wells and the spectrum all point at this one record, so a test sets a field here and
    // every picture sees it. The knobs and the record are declared before the views, and the twin
    // before the hero views, so they are destroyed after the views that point at them.
    state::LaneSynthState r{};
    juce::Slider knobs[12];
    WaveCycleView wave;
    PitchCurveView pitch;
    NoiseShapeView noise;
    FilterShapeView filter;
    EnvClickView env;
    VelocityCurveView velocity;
    BlendTimelineView blend;
    std::unique_ptr<EngineTwin> twin = std::make_unique<EngineTwin>();
    HeroScope scope;
    HeroSpectrum spectrum;
    int changes = 0;
    AllViews()
    {
        // The wide range keeps the knobs from limiting what the views write. The start value is
        // set silently and before the callback is attached, so `changes` begins at 0 and counts
        // writes from the views.
        for (auto& k : knobs) {
            k.setRange(-1000.0, 1000.0);
            k.setValue(1.0, juce::dontSendNotification);
            k.onValueChange = [this] { ++changes; };
        }
        pitch.pitchEnvKnob = &knobs[0], pitch.envTimeKnob = &knobs[1];
        noise.noiseFreqKnob = &knobs[2], noise.noiseLevelKnob = &knobs[3];
        filter.cutoffKnob = &knobs[4], filter.resoKnob = &knobs[5];
        env.decayKnob = &knobs[6], env.clickKnob = &knobs[7];
        velocity.levelKnob = &knobs[8];
        blend.offsetKnob = &knobs[9], blend.duckKnob = &knobs[10];
        for (SynthWell* w : wells())
            w->record = &r;
        scope.twin = spectrum.twin = twin.get();
        spectrum.record = &r;
        blend.envelope.assign(300, 0.7f);
    }
    std::vector<SynthWell*> wells() { return {&wave, &pitch, &noise, &filter, &env, &velocity, &blend}; }
    std::vector<juce::Component*> all()
    {
        std::vector<juce::Component*> out;
        for (SynthWell* w : wells())
            out.push_back(w);
        out.push_back(&scope);
        out.push_back(&spectrum);
        return out;
    }
    // Every view painted, the hero views through their cache drawing as well.
    bool paintsFinite()
    {
        // The loop also paints the hero views, but such a paint may be just a copied image, which
        // hides the coordinates inside it. That is why drawView is run on both afterwards.
        for (juce::Component* c : all())
            if (!finiteRecord(test::record(*c)))
                return false;
        return finiteRecord(test::recordWith([&](juce::Graphics& g) { scope.drawView(g); })) &&
               finiteRecord(test::recordWith([&](juce::Graphics& g) { spectrum.drawView(g); }));
    }
};

TEST_F(SynthViews, BadSizesDrawFiniteAndDragsOnThemWriteNothing)
{
    AllViews v;
    fillTwin(*v.twin, 46000, 46000);
    // Besides very small views the list has some with one usable side, such as 5000x20 and 13x300.
    // The pointer positions include one at 1e9, and the counter has to stay at 0 across all sizes,
    // as it is never reset.
    for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {2, 2}, {5000, 20}, {13, 300}, {300, 21}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        for (juce::Component* c : v.all())
            c->setSize(w, h);
        EXPECT_TRUE(v.paintsFinite());
        for (SynthWell* c : v.wells())
            for (juce::Point<float> at : {juce::Point<float>{0, 0}, {3, 1}, {1e9f, -1e9f}, {-5, 7}}) {
                c->mouseDown(mouseAt(*c, at));
                c->mouseDrag(mouseAt(*c, at + juce::Point<float>(40, 40), {}, 1, true, at));
                c->mouseUp(mouseAt(*c, at));
            }
        EXPECT_EQ(v.changes, 0);
    }
    // A usable size does write (the counter sees real drags).
    for (SynthWell* c : v.wells())
        c->setSize(300, 120);
    // The press sets CUTOFF and RESO, which makes two changes. The disabled pitch view would drive
    // two knobs as well, so an unchanged 2 shows that it wrote neither.
    v.filter.mouseDown(mouseAt(v.filter, {100, 50}));
    EXPECT_EQ(v.changes, 2);
    // A disabled view writes nothing either.
    v.pitch.setEnabled(false);
    v.pitch.mouseDown(mouseAt(v.pitch, {100, 50}));
    EXPECT_EQ(v.changes, 2);
}

TEST_F(SynthViews, BadTwinsDrawFinite)
{
    AllViews v;
    for (juce::Component* c : v.all())
        c->setSize(600, 200);
    // The functions run in turn on the same twin. fillTwin restores the rate and the first 5000
    // samples, so the last case still has NaN samples behind them, left by the case before it.
    const std::function<void(EngineTwin&)> twins[] = {
        [](EngineTwin& t) { fillTwin(t, 0, 0); },
        [](EngineTwin& t) { fillTwin(t, 1, 1); },
        [](EngineTwin& t) { fillTwin(t, kTwinCapacity, kTwinCapacity); },
        [](EngineTwin& t) {
            fillTwin(t, 5000, 5000);
            const float nan = std::numeric_limits<float>::quiet_NaN();
            std::fill(t.solidLeft.begin(), t.solidLeft.end(), nan);
            std::fill(t.ghostLeft.begin(), t.ghostLeft.end(), nan);
            std::fill(t.spectrumDb.begin(), t.spectrumDb.end(), nan);
            t.sampleRate = nan;
        },
        [](EngineTwin& t) {
            fillTwin(t, 5000, 5000);
            t.solidLength = 99999999;  // past the buffers
            t.frames = 4;
        },
    };
    for (std::size_t i = 0; i < std::size(twins); ++i) {
        twins[i](*v.twin);
        // Size and palette do not change between the cases, so without the flags the hero views
        // would copy the picture of the previous twin.
        v.scope.dirty = v.spectrum.dirty = true;
        EXPECT_TRUE(v.paintsFinite()) << "twin " << i;
    }
}

TEST_F(SynthViews, RecordsAtAndBeyondTheRangeEdgesDrawFinite)
{
    AllViews v;
    fillTwin(*v.twin, 46000, 46000);
    for (juce::Component* c : v.all())
        c->setSize(320, 140);
    // Pointers to members let one loop set any field by itself. The record is reset before each
    // value, so a failure belongs to the field and value at hand.
    float state::LaneSynthState::*const floats[] = {
        &state::LaneSynthState::freq, &state::LaneSynthState::drop, &state::LaneSynthState::decay, &state::LaneSynthState::noise,
        &state::LaneSynthState::noisef, &state::LaneSynthState::cutoff, &state::LaneSynthState::reso, &state::LaneSynthState::drive,
        &state::LaneSynthState::sweep, &state::LaneSynthState::morphhue, &state::LaneSynthState::pitchenv,
        &state::LaneSynthState::pitchtime, &state::LaneSynthState::click, &state::LaneSynthState::clicktone,
        &state::LaneSynthState::noisedecay, &state::LaneSynthState::attack, &state::LaneSynthState::vellevel,
        &state::LaneSynthState::velcutoff, &state::LaneSynthState::velpitch, &state::LaneSynthState::veldecay,
        &state::LaneSynthState::humanize, &state::LaneSynthState::offset, &state::LaneSynthState::duck,
        &state::LaneSynthState::osc2, &state::LaneSynthState::velmin, &state::LaneSynthState::velmax,
        &state::LaneSynthState::noisewidth};
    std::uint8_t state::LaneSynthState::*const bytes[] = {&state::LaneSynthState::wave, &state::LaneSynthState::noisemode,
                                                          &state::LaneSynthState::fmode, &state::LaneSynthState::polarity};
    const float inf = std::numeric_limits<float>::infinity();
    // Values near 3.0e38 are finite but can overflow in a product or a sum, and NaN fails every
    // ordered comparison, so a clamp written with comparisons may let it through. The zeros and
    // the negative values reach logarithms and divisions.
    const float extremes[] = {0.0f, -0.0f, 0.01f, -1.0f, 2.0f, 500.0f, 20000.0f, -50.0f, 1.0e9f, -1.0e9f, 3.0e38f, -3.0e38f, inf,
                              std::numeric_limits<float>::quiet_NaN()};
    // Every field alone at each extreme, then all of them at once.
    for (auto field : floats)
        for (float x : extremes) {
            v.r = {};
            v.r.*field = x;
            ASSERT_TRUE(v.paintsFinite()) << x;
        }
    // The larger values match no ordinary mode, and 255 is the highest a byte can hold, so a table
    // indexed by the field without a limit would be read out of bounds.
    for (auto field : bytes)
        for (std::uint8_t b : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{7}, std::uint8_t{255}}) {
            v.r = {};
            v.r.*field = b;
            ASSERT_TRUE(v.paintsFinite()) << int(b);
        }
    // Setting all fields together reaches results that depend on several of them, such as a cutoff
    // combined with its sweep.
    for (float x : extremes) {
        v.r = {};
        for (auto field : floats)
            v.r.*field = x;
        EXPECT_TRUE(v.paintsFinite()) << x;
    }
    // Each field of the knob table at its edges and one range beyond them.
    const std::pair<const char*, float state::LaneSynthState::*> named[] = {
        {"freq", &state::LaneSynthState::freq},           {"drop", &state::LaneSynthState::drop},
        {"decay", &state::LaneSynthState::decay},         {"noise", &state::LaneSynthState::noise},
        {"noisef", &state::LaneSynthState::noisef},       {"cutoff", &state::LaneSynthState::cutoff},
        {"reso", &state::LaneSynthState::reso},           {"drive", &state::LaneSynthState::drive},
        {"sweep", &state::LaneSynthState::sweep},         {"morphhue", &state::LaneSynthState::morphhue},
        {"pitchenv", &state::LaneSynthState::pitchenv},   {"pitchtime", &state::LaneSynthState::pitchtime},
        {"click", &state::LaneSynthState::click},         {"clicktone", &state::LaneSynthState::clicktone},
        {"noisedecay", &state::LaneSynthState::noisedecay}, {"attack", &state::LaneSynthState::attack},
        {"vellevel", &state::LaneSynthState::vellevel},   {"velcutoff", &state::LaneSynthState::velcutoff},
        {"velpitch", &state::LaneSynthState::velpitch},   {"veldecay", &state::LaneSynthState::veldecay},
        {"humanize", &state::LaneSynthState::humanize},   {"offset", &state::LaneSynthState::offset},
        {"duck", &state::LaneSynthState::duck},           {"osc2", &state::LaneSynthState::osc2},
        {"velmin", &state::LaneSynthState::velmin},       {"velmax", &state::LaneSynthState::velmax},
        {"noisewidth", &state::LaneSynthState::noisewidth}};
    // Counts the table rows that found their field. A name that matches no row would otherwise be
    // skipped without a sound; the final check asks for all 27 names in the list.
    int edges = 0;
    for (const SynthFieldRow& row : synthFieldRows())
        for (const auto& [name, field] : named)
            if (std::string_view(row.suffix) == name) {
                // The span gives one full range beyond either end: limits of 20 and 500 would also
                // test -460 and 980. The string_view above compares the letters of the names and
                // not their addresses.
                const float span = row.max - row.min;
                for (float x : {row.min, row.max, row.min - span, row.max + span}) {
                    v.r = {};
                    v.r.*field = x;
                    ASSERT_TRUE(v.paintsFinite()) << name << " " << x;
                }
                ++edges;
            }
    EXPECT_EQ(edges, 27);
}

}  // namespace
}  // namespace kv6::ui::synthed
