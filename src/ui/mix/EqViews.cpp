/*
 * Shows and edits an eight-band equaliser as a graph with draggable nodes over a live spectrum, a
 * list or chip row of the bands in use, and a knob panel for the selected band. The band values
 * live in the host's parameters. Graph, menu and list edits write them between beginPreFxGesture
 * and a commit, then call EqView::syncFromParams, which reads all bands back, redesigns the
 * filters and calls the band listeners. The list and the panel are such listeners; they hold a
 * reference to the view and unregister from it when destroyed, so the view must outlive both. The
 * selection is view state, not a parameter.
 */
#include "ui/mix/EqViews.h"

#include "analysis/dsp/RealFft.h"
#include "ui/mix/PanFaderSection.h"
#include "ui/mix/ScopeViews.h"
#include "ui/shell/ParamUndo.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/GlyphPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace kv6::ui::mix {

namespace {

juce::Colour eqPalette(int i) { return Theme::get().colour(i); }
juce::Colour eqLaneColour(int lane) { return eqPalette(laneKick + clampLane(lane)); }
// The corner radius is capped at half the height, so a low box ends in half circles: at height 10
// it is at most 5.
float eqPanelRadius(float h) { return std::min(h / 2.0f, static_cast<float>(Theme::get().radiusControl)); }
float eqChipRadius(float h) { return std::min(h / 2.0f, static_cast<float>(Theme::get().radiusSmall)); }
// Alpha here runs from 0 to 255. The cast picks JUCE's 8-bit overload; the float overload would
// take 0 to 1 instead.
juce::Colour eqByte(juce::Colour c, int a) { return c.withAlpha(static_cast<juce::uint8>(a)); }

// Natural logarithm of 20000 / 20, the span of the frequency axis. ln(f / 20) / kLn1000 is 0 at 20
// Hz and 1 at 20000 Hz.
constexpr double kLn1000 = 6.907755278982137;

struct FieldRange {
    float lo, hi;
};
// Indexed by field number: 0 on, 1 type, 2 frequency in Hz, 3 gain in dB, 4 Q. The type's upper
// end must stay the last index of kTypeItems.
constexpr FieldRange kFieldRanges[5] = {{0.0f, 1.0f}, {0.0f, 5.0f}, {20.0f, 20000.0f}, {-12.0f, 12.0f}, {0.1f, 20.0f}};

// Brings a value into its field's range before it reaches a parameter. NaN is caught first,
// because std::clamp compares with it, finds nothing true and hands it back; infinities end at lo
// or hi. A field outside 0..4 uses the nearest entry.
float eqClampField(int field, float v)
{
    const FieldRange r = kFieldRanges[std::clamp(field, 0, 4)];
    if (std::isnan(v))
        return r.lo;
    return std::clamp(v, r.lo, r.hi);
}

// The index is the type number stored in field 1. The menus use index + 1 as the item id, since
// JUCE reports 0 for a menu closed without a choice.
const char* const kTypeItems[6] = {"BELL", "LOW SHELF", "HIGH SHELF", "LOW CUT", "HIGH CUT", "NOTCH"};

juce::Font eqLabelFont() { return widgets::makeFont({10.5f, 800, 1.5f}); }

// Draws everything inside a transparency layer while `on`.
struct OpacityLayer {
    // Begins the layer in the constructor and ends it in the destructor, so begin and end stay
    // paired in paint code that returns early. Create it before the first drawing call that is to
    // be faded.
    OpacityLayer(juce::Graphics& graphics, bool on, float opacity) : g(graphics), active(on)
    {
        if (active)
            g.beginTransparencyLayer(opacity);
    }
    ~OpacityLayer()
    {
        if (active)
            g.endTransparencyLayer();
    }
    // A copy would end the same layer twice.
    OpacityLayer(const OpacityLayer&) = delete;
    OpacityLayer& operator=(const OpacityLayer&) = delete;
    juce::Graphics& g;
    bool active;
};

}  // namespace

// An out-of-range type reads as BELL, the same fallback bandType uses for a negative value. The
// arrays must keep the order of kTypeItems.
const char* eqTypeName(int type, bool shortName) noexcept
{
    static const char* const longNames[6] = {"BELL", "L-SHELF", "H-SHELF", "L-CUT", "H-CUT", "NOTCH"};
    static const char* const shortNames[6] = {"BELL", "LSHF", "HSHF", "LCUT", "HCUT", "NTCH"};
    if (type < 0 || type > 5)
        type = 0;
    return shortName ? shortNames[type] : longNames[type];
}

// Rounds to whole hertz below 1000 and shows one decimal of kilohertz from there: 440.4 gives 440
// and 1500 gives 1.5k. The unit is not part of the text.
juce::String formatFreqKnob(double hz)
{
    if (hz < 1000.0)
        return juce::String(static_cast<long long>(std::floor(hz + 0.5)));
    return juce::String(hz / 1000.0, 1) + "k";
}

// --- spectrum ----------------------------------------------------------------------------------

void analyseSpectrum(LaneSpectrum& s)
{
    // The plan is fetched once, at the first call. It and the scratch array below are shared by
    // all lanes, so two threads must not run this function at the same time.
    static const std::shared_ptr<const dsp::RealFftPlan> plan = dsp::RealFftPlan::shared(12);
    static std::array<float, kTapWindow + 2> bins{};
    float* re = s.work.data();
    // The samples form a ring indexed by the running count. With a full window the read starts at
    // count - kTapWindow; with fewer samples, missing zeros come first. For a count of 1000 the
    // last 1000 positions read samples 0 to 999 and everything before them is 0.
    const std::uint64_t start = s.count >= kTapWindow ? s.count - kTapWindow : 0;
    const std::uint64_t missing = s.count >= kTapWindow ? 0 : kTapWindow - s.count;
    for (int k = 0; k < kTapWindow; ++k) {
        const auto uk = static_cast<std::uint64_t>(k);
        // The test for missing comes first so that the unsigned start + uk - missing cannot wrap
        // below zero. The remainder then folds the running position into the ring.
        const float x = uk < missing ? 0.0f : s.samples[static_cast<std::size_t>((start + uk - missing) % kTapLength)];
        re[k] = x * s.window[static_cast<std::size_t>(k)];
    }
    plan->forwardBins(re, bins.data());
    bool changed = false;
    for (int k = 0; k < kSpectrumBins; ++k) {
        const float a = bins[static_cast<std::size_t>(2 * k)], b = bins[static_cast<std::size_t>(2 * k + 1)];
        // The bins hold real and imaginary parts in turn. The added 1e-9 keeps the logarithm
        // finite: an empty bin comes out at -180 dB and is then raised to the floor.
        const float m = std::sqrt(a * a + b * b) / 1024.0f + 1e-9f;
        float L = 20.0f * std::log10(m);
        if (!std::isfinite(L))
            L = kSpectrumFloorDb;
        float& level = s.spectrumDb[static_cast<std::size_t>(k)];
        // A level rises at once but falls by at most 1.4 dB per analysis: after -20 dB, silence
        // gives -21.4, then -22.8, down to the floor. A level that is not finite restarts from the
        // floor.
        const float held = std::isfinite(level) ? level - 1.4f : kSpectrumFloorDb;
        const float next = std::max({kSpectrumFloorDb, held, L});
        if (next != level) {
            level = next;
            changed = true;
        }
    }
    s.dirty = false;
    // The generation moves only if some bin changed. EqView::tick compares it, so a spectrum
    // resting at the floor causes no more repaints.
    if (changed)
        ++s.generation;
}

// --- EQ view -----------------------------------------------------------------------------------

EqView::EqView(StripHost& h, int l, bool p) : host(h), lane(l), pre(p)
{
    setName(pre ? "Pre EQ view" : "EQ view");
    setTitle(host.laneName(lane) + (pre ? " pre EQ view" : " EQ view"));
    setTooltip("Drag a node: frequency + gain (cut / notch: frequency + Q) - wheel: Q - double-click empty space: add a "
               "band - double-click a node: reset it - Delete: remove the selected band - right-click: band type");
    setWantsKeyboardFocus(true);
    // The first sync designs the filters before anything can paint or tick. The view registers
    // with the service after that, and does without it if the host has none.
    syncFromParams();
    if (auto* service = host.viz())
        service->addClient(this);
}

// Leaves the service so that it cannot tick a destroyed view. The host is asked for the service
// again here, so it must still exist at this point.
EqView::~EqView()
{
    if (auto* service = host.viz())
        service->removeClient(this);
    bandListeners.clear();
    spectrumGate = nullptr;
}

// Band and field are clamped, not rejected: band -1 would read band 0. Callers that can hold -1
// for no selection have to test for it first.
float EqView::bandValue(int band, int field) const
{
    return host.sectionParam(lane, paramIndex(std::clamp(band, 0, 7), std::clamp(field, 0, 4)));
}

// Turns the stored float into a type number. The negated comparison also catches NaN, which
// becomes 0 like a negative value; fractions are cut off, so 2.9 is type 2, and large values stop
// at 5.
int EqView::bandType(int band) const
{
    const float t = bandValue(band, 1);
    if (!(t >= 0.0f))
        return 0;
    return std::min(static_cast<int>(t), 5);
}

// The returned token is the handle for removeBandListener. Tokens count upward and are not handed
// out again, so a stale one cannot remove somebody else's listener.
int EqView::addBandListener(std::function<void()> listener)
{
    const int token = nextToken++;
    bandListeners.emplace_back(token, std::move(listener));
    return token;
}

void EqView::removeBandListener(int token)
{
    std::erase_if(bandListeners, [token](const auto& e) { return e.first == token; });
}

void EqView::notifyListeners()
{
    // A listener may remove others (or itself): call by token, looking each one up.
    std::vector<int> tokens;
    tokens.reserve(bandListeners.size());
    for (const auto& e : bandListeners)
        tokens.push_back(e.first);
    // The tokens are a snapshot: a listener removed by an earlier one is no longer found and is
    // skipped, and one added during the round waits for the next.
    for (int t : tokens) {
        auto it = std::find_if(bandListeners.begin(), bandListeners.end(), [t](const auto& e) { return e.first == t; });
        if (it != bandListeners.end() && it->second) {
            // Calls a copy, because a listener that removes itself destroys the stored function
            // while it would still be running.
            auto fn = it->second;
            fn();
        }
    }
}

// The one place where parameter values become filters. Edits call it right after their commit, and
// tick calls it to pick up changes made elsewhere, such as undo. With nothing changed it returns
// before the design, so frequent calls stay cheap.
void EqView::syncFromParams()
{
    std::array<EqBandParams, 8> now{};
    for (int b = 0; b < 8; ++b) {
        EqBandParams& e = now[static_cast<std::size_t>(b)];
        e.on = bandOn(b) ? 1 : 0;
        e.type = static_cast<std::uint8_t>(bandType(b));
        e.freq = bandValue(b, 2);
        e.gain = bandValue(b, 3);
        e.q = bandValue(b, 4);
    }
    const double rate = host.sampleRate();
    // The rate takes part because the coefficients depend on it. Without the built flag, a first
    // call whose values equal the initial contents of bands could skip the design.
    if (built && rate == lastRate && now == bands)
        return;
    built = true;
    if (rate != lastRate) {
        lastRate = rate;
        eq.prepare(rate);
    }
    bands = now;
    dsp::EqSettings settings;
    settings.on = 1;
    settings.bands = now;
    eq.design(settings);
    // buildCurves stores this number with its paths; paint rebuilds them when it differs.
    ++designCount;
    repaint();
    // Runs after bands is assigned, so a listener that leads back into this function finds equal
    // values and returns early instead of recursing.
    notifyListeners();
}

// Takes -1 for no selection and clamps the rest to 0..7. No parameter is written, so a selection
// makes no undo entry; the listeners still run because the list and the panel show the selected
// band.
void EqView::select(int band)
{
    band = std::clamp(band, -1, 7);
    if (band == selected)
        return;
    selected = band;
    repaint();
    notifyListeners();
}

int EqView::activeBandCount() const
{
    int n = 0;
    for (int b = 0; b < 8; ++b)
        n += bandOn(b) ? 1 : 0;
    return n;
}

// Opens one gesture over all five parameters of the band, so an edit that touches several of them
// is committed as a whole. It must be followed by a commitPreFxGesture before the next gesture
// begins.
void EqView::beginBand(int band)
{
    int idx[5];
    for (int f = 0; f < 5; ++f)
        idx[f] = paramIndex(band, f);
    host.beginPreFxGesture(lane, idx, 5);
}

void EqView::writeBand(int band, int field, float value)
{
    host.setSectionParam(lane, paramIndex(band, field), eqClampField(field, value));
}

// Writes all five fields, the on switch included, so the band ends up on or off as its default
// says. It needs an open gesture, from beginBand.
void EqView::writeDefaults(int band)
{
    const EqBandState d = bandDefault(band);
    for (int f = 0; f < 5; ++f)
        writeBand(band, f, bandField(d, f));
}

void EqView::setBandType(int band, int type)
{
    // Picking the type the band already has stops here, before a gesture is opened, so it leaves
    // no empty undo entry.
    if (band < 0 || band > 7 || bandType(band) == type)
        return;
    beginBand(band);
    writeBand(band, 1, static_cast<float>(std::clamp(type, 0, 5)));
    host.commitPreFxGesture("EQ band type");
    syncFromParams();
    repaint();
}

void EqView::removeBand(int band)
{
    if (band < 0 || band > 7)
        return;
    beginBand(band);
    writeDefaults(band);
    // Comes after the defaults because a band's default may be on; in the other order the band
    // could come back.
    writeBand(band, 0, 0.0f);
    host.commitPreFxGesture("EQ band remove");
    // Clears the selection whichever band was removed: removing band 3 by its cross while band 1
    // is selected leaves none selected.
    if (selected != -1)
        select(-1);
    syncFromParams();
    repaint();
}

// --- geometry ----------------------------------------------------------------------------------

float EqView::xForFreq(double f) const
{
    // Logarithmic axis, a third of the width per decade: at width 300, 20 Hz is at 0, 200 Hz at
    // 100, 2000 Hz at 200 and 20000 Hz at 300. Values outside stop at the edges, and NaN fails the
    // test below and lands at 0.
    const double w = getWidth();
    if (!(f > 20.0))
        return 0.0f;
    return static_cast<float>(w * std::log(std::min(f, 20000.0) / 20.0) / kLn1000);
}

// Inverse of xForFreq. Positions outside the view are clamped to 20 and 20000 Hz, and a view
// without width gives 20 Hz instead of dividing by zero.
double EqView::freqForX(float x) const
{
    const double w = getWidth();
    const double t = w > 0.0 ? std::clamp(static_cast<double>(x) / w, 0.0, 1.0) : 0.0;
    return 20.0 * std::pow(1000.0, t);
}

// 0 dB lies at mid height and 12 dB is 38 % of the height: at height 100, +12 dB is at 12 and -12
// dB at 88. Nothing is clamped, so +24 dB gives -26, above the view.
float EqView::yForDb(double db) const
{
    const double h = getHeight();
    return static_cast<float>(0.5 * h - 0.38 * h * db / 12.0);
}

// Inverse of yForDb, also unclamped: at height 100, y = 12 gives +12 dB. A view without height
// gives 0 dB.
double EqView::dbForY(float y) const
{
    const double h = getHeight();
    return h > 0.0 ? 12.0 * (0.5 * h - y) / (0.38 * h) : 0.0;
}

// Six percent of the height, held between 3.5 and 7: a view 80 high has nodes of radius 4.8.
// bandAt uses the same radius, so the catch area grows with the drawn node.
float EqView::nodeRadius() const { return std::clamp(0.06f * static_cast<float>(getHeight()), 3.5f, 7.0f); }

namespace {

// Gain of one second-order section at frequency f, with coefficients in the order b0, b1, b2, a1,
// a2 and a0 taken as 1. Both imaginary parts have their sign flipped, which does not alter the
// magnitude. A zero denominator gives a result that is not finite, so the callers test for that.
double eqMagnitude(const dsp::BiquadCoefficients& c, double f, double fs)
{
    const double w = 2.0 * std::numbers::pi * f / fs;
    const double c1 = std::cos(w), c2 = std::cos(2.0 * w), s1 = std::sin(w), s2 = std::sin(2.0 * w);
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    const double nr = b0 + b1 * c1 + b2 * c2, ni = b1 * s1 + b2 * s2;
    const double dr = 1.0 + a1 * c1 + a2 * c2, di = a1 * s1 + a2 * s2;
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

}  // namespace

// One band's gain in dB from the designed filter, so it follows the last syncFromParams, not a
// parameter written since. A band outside 0..7 or inactive counts as 0 dB.
double EqView::bandLevel(int band, double f) const
{
    if (band < 0 || band > 7 || !eq.bandActive(band))
        return 0.0;
    const double m = eqMagnitude(eq.coefficients(band), f, eq.rate());
    // A magnitude of 0 has no finite logarithm; it counts as 0 dB, as does a result that is not
    // finite.
    return std::isfinite(m) && m > 0.0 ? 20.0 * std::log10(m) : 0.0;
}

// Multiplies the magnitudes and takes one logarithm at the end, which equals adding the decibels:
// bands of +6 and -6 dB at the same frequency come out near 0.
double EqView::totalLevel(double f) const
{
    if (!eq.active())
        return 0.0;
    double m = 1.0;
    for (int b = 0; b < 8; ++b)
        if (eq.bandActive(b))
            m *= eqMagnitude(eq.coefficients(b), f, eq.rate());
    return std::isfinite(m) && m > 0.0 ? 20.0 * std::log10(m) : 0.0;
}

std::array<EqView::Node, 8> EqView::nodePositions() const
{
    std::array<Node, 8> out{};
    for (int b = 0; b < 8; ++b) {
        if (!bandOn(b))
            continue;
        const double f = bandValue(b, 2);
        const int t = bandType(b);
        // Types 0 to 2 have a gain, which sets the node's height. The cuts and the notch have
        // none, so their node sits on their own curve, limited to 12 dB either way to stay inside
        // the view.
        const double db = t <= 2 ? static_cast<double>(bandValue(b, 3)) : std::clamp(bandLevel(b, f), -12.0, 12.0);
        const float y = yForDb(std::isfinite(db) ? db : 0.0);
        out[static_cast<std::size_t>(b)] = {true, xForFreq(std::isfinite(f) ? f : 1000.0), y};
    }
    return out;
}

// Finds the band under a point in two passes, or returns -1. The nearest node within its radius
// plus 6 pixels wins; failing that, a point within 8 pixels of the total curve takes the band
// whose node is nearest sideways, however far away. On equal distances the lower band wins.
int EqView::bandAt(juce::Point<float> p) const
{
    const auto nodes = nodePositions();
    const float catchR = nodeRadius() + 6.0f;
    int best = -1;
    float bestD = 0.0f;
    for (int b = 0; b < 8; ++b) {
        const Node& n = nodes[static_cast<std::size_t>(b)];
        if (!n.present)
            continue;
        const float d = p.getDistanceFrom({n.x, n.y});
        if (d < catchR && (best < 0 || d < bestD)) {
            best = b;
            bestD = d;
        }
    }
    if (best >= 0)
        return best;
    if (getWidth() < 1 || getHeight() < 1)
        return -1;
    const float y = yForDb(totalLevel(freqForX(p.x)));
    if (std::abs(p.y - y) > 8.0f)
        return -1;
    // best is still -1 here, so the first node present replaces the unused bestD. With no band on,
    // the result stays -1 even right on the curve, which lets a double-click there add a band.
    for (int b = 0; b < 8; ++b) {
        const Node& n = nodes[static_cast<std::size_t>(b)];
        if (!n.present)
            continue;
        const float d = std::abs(n.x - p.x);
        if (best < 0 || d < bestD) {
            best = b;
            bestD = d;
        }
    }
    return best;
}

// Samples the curve at evenly spaced x, about one step per pixel, with 40 to 100000 steps and one
// point more: width 200 gives 201 points, width 10 gives 41. Band -1 means the total. The y
// formula is that of yForDb, but with the given height. A size that is zero, negative or NaN gives
// no points.
std::vector<juce::Point<double>> EqView::responseCurve(float w, float h, int band) const
{
    std::vector<juce::Point<double>> pts;
    if (!(w > 0.0f) || !(h > 0.0f))
        return pts;
    const double cw = std::ceil(static_cast<double>(w));
    const int N = cw < 41.0 ? 40 : static_cast<int>(std::min(cw, 100000.0));
    pts.reserve(static_cast<std::size_t>(N + 1));
    for (int i = 0; i <= N; ++i) {
        const double d = static_cast<double>(i) / N;
        const double f = 20.0 * std::pow(1000.0, std::min(d, 1.0));
        const double level = band == -1 ? totalLevel(f) : bandLevel(band, f);
        pts.emplace_back(d * w, 0.5 * h - 0.38 * h * level / 12.0);
    }
    return pts;
}

// The gain appears just for types 0 to 2, which have one: a bell ends in "+3.0 dB  Q 0.90", a cut
// in "Q 0.71".
juce::String EqView::readoutText(int band) const
{
    juce::String t = juce::String(formatFrequency(bandValue(band, 2))) + " Hz";
    char buf[48];
    if (bandType(band) <= 2) {
        std::snprintf(buf, sizeof buf, "%+.1f dB", static_cast<double>(bandValue(band, 3)));
        t << "  " << buf;
    }
    std::snprintf(buf, sizeof buf, "Q %.2f", static_cast<double>(bandValue(band, 4)));
    t << "  " << buf;
    return t;
}

// --- interaction -------------------------------------------------------------------------------

void EqView::mouseMove(const juce::MouseEvent& e)
{
    // A repaint is asked for only when the hovered band changes, not for every pixel the mouse
    // moves.
    const int b = bandAt(e.position);
    if (b != hoverBand) {
        hoverBand = b;
        repaint();
    }
    setMouseCursor(b >= 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void EqView::mouseExit(const juce::MouseEvent&)
{
    if (hoverBand != -1) {
        hoverBand = -1;
        repaint();
    }
}

// Press on a band: selects it and opens a gesture that stays open until mouseUp. Press on empty
// space: clears the selection and starts no drag. A popup click opens the menu and no gesture.
void EqView::mouseDown(const juce::MouseEvent& e)
{
    // Keyboard focus is what brings Delete and Backspace to keyPressed. JUCE expects a component
    // to be showing when it grabs focus.
    if (isShowing())
        grabKeyboardFocus();
    const int b = bandAt(e.position);
    // Ctrl with the left button counts as a right click, as is usual on macOS.
    const bool popup = e.mods.isRightButtonDown() || (e.mods.isCtrlDown() && e.mods.isLeftButtonDown());
    if (popup) {
        if (b < 0)
            return;
        select(b);
        showBandMenu(b);
        return;
    }
    select(b);
    dragBand = b;
    if (b < 0)
        return;
    // The drag is worked out from the values at the press, not from the previous move. Rounding
    // cannot add up, and a pointer that overshoots a limit and returns gives the same values as
    // before.
    anchorX = e.position.x;
    anchorY = e.position.y;
    anchorFreq = bandValue(b, 2);
    anchorGain = bandValue(b, 3);
    anchorQ = bandValue(b, 4);
    beginBand(b);
    repaint();
}

void EqView::mouseDrag(const juce::MouseEvent& e)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (w < 1.0f || h < 1.0f || dragBand < 0)
        return;
    const double f0 = std::clamp(static_cast<double>(anchorFreq), 20.0, 20000.0);
    // std::clamp lets NaN through, so an unusable start frequency is caught here and the drag
    // begins at 20 Hz.
    const double base = std::isfinite(f0) ? std::log(f0 / 20.0) / kLn1000 : 0.0;
    // Sideways motion is added on the logarithmic scale, so equal distances multiply the frequency
    // equally: at width 300, 100 pixels to the right turn 200 Hz into 2000 Hz.
    const double u = std::clamp(base + (e.position.x - anchorX) / w, 0.0, 1.0);
    writeBand(dragBand, 2, static_cast<float>(20.0 * std::pow(1000.0, u)));
    // For cuts and the notch, vertical motion doubles Q per 40 pixels upward: from 1 to 2, and
    // after 80 pixels to 4. Other types move the gain on the scale of yForDb, so the node keeps up
    // with the pointer: at height 100, 19 pixels up add 6 dB. writeBand applies the limits.
    if (bandType(dragBand) >= 3)
        writeBand(dragBand, 4, static_cast<float>(anchorQ * std::pow(2.0, (anchorY - e.position.y) / 40.0)));
    else
        writeBand(dragBand, 3, static_cast<float>(anchorGain + 12.0 * (anchorY - e.position.y) / (0.38 * h)));
    syncFromParams();
    repaint();
}

void EqView::mouseUp(const juce::MouseEvent&)
{
    // Only a press on a band opened a gesture, so there is nothing to commit after a popup click
    // or a press on empty space.
    if (dragBand < 0)
        return;
    host.commitPreFxGesture("EQ band");
    dragBand = -1;
    repaint();
}

// JUCE calls this after the second mouseUp, when the drag's gesture has been committed, so a new
// one can begin. On empty space it adds a bell at the pointer; on a band it restores the defaults.
void EqView::mouseDoubleClick(const juce::MouseEvent& e)
{
    const int b = bandAt(e.position);
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (b < 0) {
        int free = -1;
        for (int k = 0; k < 8 && free < 0; ++k)
            if (!bandOn(k))
                free = k;
        // All eight bands are in use, so nothing is added. Otherwise the lowest band that is off
        // is taken.
        if (free < 0)
            return;
        // A view without width places the new band in the middle of the axis, at about 632 Hz.
        const double t = w < 1.0f ? 0.5 : std::clamp(static_cast<double>(e.position.x) / w, 0.0, 1.0);
        const float freq = static_cast<float>(20.0 * std::pow(1000.0, t));
        const float gain = h < 1.0f ? 0.0f
                                    : static_cast<float>(std::clamp(12.0 * (0.5 * h - e.position.y) / (0.38 * h), -12.0, 12.0));
        beginBand(free);
        writeBand(free, 1, 0.0f);
        writeBand(free, 2, freq);
        writeBand(free, 3, gain);
        writeBand(free, 4, 0.9f);
        // The on switch is written last, so the band is not switched on while it still holds its
        // former frequency, gain and Q.
        writeBand(free, 0, 1.0f);
        host.commitPreFxGesture("EQ band add");
        select(free);
        syncFromParams();
        repaint();
        return;
    }
    beginBand(b);
    writeDefaults(b);
    host.commitPreFxGesture("EQ band reset");
    // The default may switch the band off. The selection is then dropped, as a band that is off
    // has no node and no enabled knobs.
    if (!bandOn(b) && selected != -1)
        select(-1);
    syncFromParams();
    repaint();
}

void EqView::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A wheel turn during a drag would nest a second gesture inside the drag's own.
    if (dragBand >= 0)
        return;
    int b = bandAt(e.position);
    // With no band under the pointer the wheel acts on the selected one.
    if (b < 0)
        b = selected;
    if (b < 0 || !bandOn(b) || wheel.deltaY == 0.0f || !std::isfinite(wheel.deltaY))
        return;
    beginBand(b);
    // Q is multiplied by 2 to the power 5 * deltaY: a turn of 0.2 doubles it and -0.2 halves it.
    // Each wheel event is a gesture of its own.
    writeBand(b, 4, static_cast<float>(bandValue(b, 4) * std::pow(2.0, 5.0 * wheel.deltaY)));
    host.commitPreFxGesture("EQ band Q");
    hoverBand = b;
    syncFromParams();
    repaint();
}

// Returns false for whatever it does not handle, so JUCE can offer the key to the parent
// components. A modifier held with Delete also counts as not handled.
bool EqView::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const auto m = key.getModifiers();
    if ((code != juce::KeyPress::deleteKey && code != juce::KeyPress::backspaceKey) || m.isShiftDown() ||
        m.isCtrlDown() || m.isAltDown() || m.isCommandDown())
        return false;
    if (selected < 0 || !bandOn(selected))
        return false;
    removeBand(selected);
    return true;
}

// Item ids are type + 1, and 100 removes the band; applyBandMenuResult must use the same numbers.
// For a band outside 0..7 no type is ticked.
juce::PopupMenu EqView::bandMenu(int band) const
{
    juce::PopupMenu m;
    const int t = band >= 0 && band <= 7 ? bandType(band) : -1;
    for (int i = 0; i < 6; ++i)
        m.addItem(i + 1, kTypeItems[i], true, t == i);
    m.addSeparator();
    m.addItem(100, "Remove band");
    return m;
}

void EqView::showBandMenu(int band)
{
    // The menu answers later, when the strip may be gone. The safe pointer is then null and the
    // answer is dropped.
    juce::Component::SafePointer<EqView> safe(this);
    bandMenu(band).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this), [safe, band](int r) {
        if (safe != nullptr)
            safe->applyBandMenuResult(band, r);
    });
}

void EqView::applyBandMenuResult(int band, int r)
{
    // A dismissed menu returns 0 and matches neither branch.
    if (r == 100)
        removeBand(band);
    else if (r >= 1 && r <= 6)
        setBandType(band, r - 1);
}

// --- ticking and drawing -----------------------------------------------------------------------

LaneSpectrum& EqView::spectrum() const
{
    // The page owns the record; the views analyse it in place (at most once per frame).
    auto& scope = const_cast<LaneScope&>(host.laneScope(lane));
    // Two taps are kept per lane: this view reads tapA before the trigger and tapB otherwise.
    return pre ? scope.tapA : scope.tapB;
}

void EqView::refreshSpectrum() const
{
    LaneSpectrum& s = spectrum();
    const int frame = host.scopeTicks();
    // The stamp is kept in the shared record, so tick and paint, or two views of one tap, analyse
    // it once per frame. A second run in the same frame would also lower the held levels twice, by
    // 2.8 dB instead of 1.4.
    if (s.analysedTick != frame) {
        s.analysedTick = frame;
        analyseSpectrum(s);
    }
}

bool EqView::isActive() { return isShowing() && host.isLive(); }

// Picks up parameter changes first, and syncFromParams repaints on its own if a band or the rate
// changed. What remains is the spectrum, which asks for a repaint when its generation moves or
// when it starts or stops being live, so a stale trace is cleared.
void EqView::tick(double)
{
    syncFromParams();
    const bool isLive = spectrumLive();
    std::uint64_t version = 0;
    if (isLive) {
        refreshSpectrum();
        version = spectrum().generation;
    }
    if (drawnValid && drawnLive == isLive && drawnVersion == version)
        return;
    drawnValid = true;
    drawnLive = isLive;
    drawnVersion = version;
    repaint();
}

// Works out once how each screen column reads the spectrum, so that paint needs no powers or
// logarithms per column. A column covers either a run of bins, first to last, or a point between
// two bins, marked by first = -1. Valid for this column count, width and rate.
void EqView::buildColumnMap(int N, float w, double fs)
{
    ColumnMap& m = columnMap;
    m.columns = N;
    m.width = w;
    m.rate = fs;
    const auto n = static_cast<std::size_t>(N);
    m.first.assign(n, -1);
    m.last.assign(n, -1);
    m.bin.assign(n, 0);
    m.t.assign(n, 0.0);
    m.centreTilt.assign(n, 0.0);
    m.binTilt.assign(static_cast<std::size_t>(kSpectrumBins), 0.0);
    // Raises the display by 4.5 dB per octave around 1000 Hz: 2000 Hz gets +4.5 and 500 Hz gets
    // -4.5. Frequency 0 has no logarithm and gets none.
    const auto tilt = [](double f) { return f > 0.0 ? 4.5 * std::log2(f / 1000.0) : 0.0; };
    for (int k = 0; k < kSpectrumBins; ++k)
        m.binTilt[static_cast<std::size_t>(k)] = tilt(k * fs / 4096.0);
    for (int i = 0; i < N; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const auto at = [&](double e) { return 20.0 * std::pow(1000.0, std::clamp(e, 0.0, 1.0)); };
        const double f0 = at(static_cast<double>(i) / N), f1 = at(static_cast<double>(i + 1) / N);
        const double fc = at((i + 0.5) / N);
        // Bin k lies at k * fs / 4096, about 10.8 Hz apart at 44100. With 300 columns, column 0
        // spans 20 to 20.5 Hz, giving k0 = 2 and k1 = 1, so it interpolates; column 299 covers
        // bins 1816 to 1857 and takes their maximum.
        const double k0 = std::ceil(f0 * 4096.0 / fs), k1 = std::floor(f1 * 4096.0 / fs);
        if (k0 < k1) {
            const int a = static_cast<int>(std::max(k0, 0.0)), b = static_cast<int>(std::min(k1, 2047.0));
            m.first[u] = a;
            m.last[u] = b;
        } else {
            // In the example above, column 0 has its centre at 20.23 Hz, position 1.88: bin 1 with
            // weight 0.12 and bin 2 with weight 0.88.
            const double p = std::clamp(fc * 4096.0 / fs, 0.0, 2047.0);
            const int k = static_cast<int>(p);
            m.bin[u] = k;
            m.t[u] = p - k;
            m.centreTilt[u] = tilt(fc);
        }
    }
}

// Turns the responses into ready outlines and records everything they depend on: the design
// number, size, selection and pixel scale. Paint compares these before reusing the paths, so
// anything new that affects a curve has to be recorded and compared as well.
void EqView::buildCurves(float w, float h, float pixelScale)
{
    ++curveBuilds;
    CurveCache& c = curves;
    c.valid = true;
    c.design = designCount;
    c.width = getWidth();
    c.height = getHeight();
    c.selected = selected;
    c.pixelScale = pixelScale;
    c.hasArea = false;
    c.hasTotal = false;
    c.area.clear();
    c.total.clear();
    // Reads pts[0] without a test, so it must get a list that is not empty; both callers check for
    // at least two points.
    const auto toPath = [](const std::vector<juce::Point<double>>& pts) {
        juce::Path p;
        p.preallocateSpace(3 * static_cast<int>(pts.size()) + 8);
        p.startNewSubPath(static_cast<float>(pts[0].x), static_cast<float>(pts[0].y));
        for (std::size_t i = 1; i < pts.size(); ++i)
            p.lineTo(static_cast<float>(pts[i].x), static_cast<float>(pts[i].y));
        return p;
    };
    const juce::PathStrokeType bandStroke(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    for (int b = 0; b < 8; ++b) {
        const auto u = static_cast<std::size_t>(b);
        // Old strokes are cleared before the band is tested, so a band that has become inactive
        // leaves no curve behind.
        c.band[u] = false;
        c.stroke[u].clear();
        if (!eq.bandActive(b))
            continue;
        const auto pts = responseCurve(w, h, b);
        if (pts.size() < 2)
            continue;
        const juce::Path p = toPath(pts);
        if (b == selected) {
            // The area of the selected band is closed along mid height, the 0 dB line, so a boost
            // fills upward and a cut downward.
            c.area = p;
            c.area.lineTo(static_cast<float>(pts.back().x), 0.5f * h);
            c.area.lineTo(static_cast<float>(pts.front().x), 0.5f * h);
            c.area.closeSubPath();
            c.hasArea = true;
        }
        bandStroke.createStrokedPath(c.stroke[u], p, {}, pixelScale);
        c.band[u] = true;
    }
    const auto total = responseCurve(w, h, -1);
    if (total.size() >= 2) {
        juce::PathStrokeType(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(c.total, toPath(total), {}, pixelScale);
        c.hasTotal = true;
    }
}

// Paints from back to front: grid, spectrum, band curves, total, nodes, readout and, after the
// clip is lifted, the border.
void EqView::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const juce::Colour acc = eqPalette(laneKick + clampLane(lane));
    paintScopeBackground(g, getLocalBounds());
    {
        juce::Graphics::ScopedSaveState save(g);
        // Keeps the contents one pixel inside the border; the limits at 0 avoid a negative size in
        // a tiny view.
        g.reduceClipRegion(1, 1, std::max(getWidth() - 2, 0), std::max(getHeight() - 2, 0));
        const juce::Font small = widgets::makeFont({10.0f, 700, 0.0f});
        // Frequency grid.
        static const double freqs[] = {50, 100, 200, 500, 1000, 2000, 5000, 10000};
        for (double f : freqs) {
            const bool bright = f == 100 || f == 1000 || f == 10000;
            const int x = static_cast<int>(xForFreq(f));
            g.setColour(eqByte(eqPalette(borderSoft), bright ? 0x8C : 0x46));
            g.fillRect(static_cast<float>(x), 0.0f, 1.0f, h);
            if (bright && h >= 60.0f) {
                const char* text = f == 100 ? "100" : (f == 1000 ? "1k" : "10k");
                g.setColour(eqPalette(textMuted));
                g.setFont(small);
                const float top = h - 14.0f;
                // A label that would cross the right edge goes to the left of its line: at width
                // 300 the 10 kHz line is at 269, and 269 + 33 is over 300.
                if (static_cast<float>(x) + 33.0f > w)
                    g.drawText(text, juce::Rectangle<float>(static_cast<float>(x) - 33.0f, top, 30.0f, 12.0f),
                               juce::Justification::centredRight, false);
                else
                    g.drawText(text, juce::Rectangle<float>(static_cast<float>(x) + 3.0f, top, 30.0f, 12.0f),
                               juce::Justification::centredLeft, false);
            }
        }
        // Gain grid.
        for (double db : {12.0, 6.0, -6.0, -12.0}) {
            g.setColour(eqByte(eqPalette(borderSoft), 0x46));
            g.fillRect(0.0f, static_cast<float>(static_cast<int>(yForDb(db))), w, 1.0f);
        }
        g.setColour(eqByte(eqPalette(borderSoft), 0xE6));
        g.fillRect(0.0f, 0.5f * h, w, 1.0f);
        if (h >= 60.0f) {
            g.setColour(eqPalette(textMuted));
            g.setFont(small);
            g.drawText("+12", juce::Rectangle<float>(4.0f, yForDb(12.0) - 6.0f, 26.0f, 12.0f),
                       juce::Justification::centredLeft, false);
            g.drawText("-12", juce::Rectangle<float>(4.0f, yForDb(-12.0) - 6.0f, 26.0f, 12.0f),
                       juce::Justification::centredLeft, false);
        }
        // Spectrum.
        if (spectrumLive() && w > 0.0f && h > 0.0f) {
            // Paint can come without a tick before it, for example after a resize, so the analysis
            // is asked for here too. If this frame already has one, the call does nothing.
            refreshSpectrum();
            const LaneSpectrum& s = spectrum();
            const double fs = s.sampleRate > 0.0 && std::isfinite(s.sampleRate) ? s.sampleRate : 44100.0;
            const int N = scopeColumnCount(w);
            if (columnMap.columns != N || columnMap.width != w || columnMap.rate != fs)
                buildColumnMap(N, w, fs);
            // N has to be from 1 to 2048: the buffer has 2048 places, and v[0] and v[N - 1] are
            // read below.
            std::array<float, 2048> v{};
            const ColumnMap& m = columnMap;
            for (int i = 0; i < N; ++i) {
                const auto u = static_cast<std::size_t>(i);
                double value;
                if (m.first[u] >= 0) {
                    // This start value remains when a column lies wholly above bin 2047, where
                    // first is greater than last and the loop does not run. That happens for the
                    // top columns at low rates such as 22050.
                    value = -140.0;
                    for (int k = m.first[u]; k <= m.last[u]; ++k)
                        value = std::max(value, s.spectrumDb[static_cast<std::size_t>(k)] +
                                                    m.binTilt[static_cast<std::size_t>(k)]);
                } else {
                    const int k = m.bin[u];
                    const double t = m.t[u];
                    // Mixes two neighbouring bins. At the last bin, k + 1 is held at 2047 to stay
                    // inside the array.
                    value = s.spectrumDb[static_cast<std::size_t>(k)] * (1.0 - t) +
                            s.spectrumDb[static_cast<std::size_t>(std::min(k + 1, 2047))] * t + m.centreTilt[u];
                }
                v[u] = std::isfinite(value) ? static_cast<float>(value) : -140.0f;
            }
            smoothColumns(v.data(), N);
            // The spectrum has its own scale, unrelated to the gain grid: 0 dB at the top, -84 dB
            // at the bottom and -42 dB at mid height, with values outside held at the edges.
            const auto yOf = [h](float value) {
                const float r = (value + 84.0f) / 84.0f;
                return r < 0.0f ? h : h * (1.0f - std::min(r, 1.0f));
            };
            juce::Path& fill = spectrumFill;
            juce::Path& line = spectrumLine;
            fill.clear();
            line.clear();
            fill.preallocateSpace(3 * N + 16);
            line.preallocateSpace(3 * N + 8);
            fill.startNewSubPath(0.0f, h);
            fill.lineTo(0.0f, yOf(v[0]));
            line.startNewSubPath(0.0f, yOf(v[0]));
            // The points sit at column centres, so the lines before and after this loop carry the
            // first and last values out to the two edges.
            for (int i = 0; i < N; ++i) {
                const float x = (static_cast<float>(i) + 0.5f) * w / static_cast<float>(N);
                fill.lineTo(x, yOf(v[static_cast<std::size_t>(i)]));
                line.lineTo(x, yOf(v[static_cast<std::size_t>(i)]));
            }
            fill.lineTo(w, yOf(v[static_cast<std::size_t>(N - 1)]));
            line.lineTo(w, yOf(v[static_cast<std::size_t>(N - 1)]));
            fill.lineTo(w, h);
            fill.closeSubPath();
            g.setColour(eqByte(acc, 0x2E));
            widgets::tight::fillPath(g, fill);
            g.setColour(eqByte(acc, 0xB8));
            // What strokePath does, into a path kept between frames.
            juce::PathStrokeType(1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath(spectrumStroke, line, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
            widgets::tight::fillPath(g, spectrumStroke);
        }
        // Band curves and the total: rebuilt only when the design, selection, size or
        // pixel scale changed.
        const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // With cacheCurves off the outlines are rebuilt at every paint. The pixel scale counts
        // because the strokes were flattened for one scale.
        if (!cacheCurves || !curves.valid || curves.design != designCount || curves.width != getWidth() ||
            curves.height != getHeight() || curves.selected != selected || curves.pixelScale != pixelScale)
            buildCurves(w, h, pixelScale);
        for (int b = 0; b < 8; ++b) {
            if (!curves.band[static_cast<std::size_t>(b)])
                continue;
            if (b == selected && curves.hasArea) {
                g.setColour(eqByte(acc, 0x1F));
                widgets::tight::fillPath(g, curves.area);
            }
            g.setColour(eqByte(acc, b == selected ? 0xE6 : 0x80));
            widgets::tight::fillPath(g, curves.stroke[static_cast<std::size_t>(b)]);
        }
        if (curves.hasTotal) {
            g.setColour(eqByte(acc, 0xF2));
            widgets::tight::fillPath(g, curves.total);
        }
        // Nodes.
        const auto nodes = nodePositions();
        const float r = nodeRadius();
        for (int b = 0; b < 8; ++b) {
            const Node& n = nodes[static_cast<std::size_t>(b)];
            // A position that is not finite is skipped before it reaches the drawing calls.
            if (!n.present || !std::isfinite(n.x) || !std::isfinite(n.y))
                continue;
            const bool hot = b == dragBand || b == hoverBand;
            const float R = hot ? r + 1.5f : r;
            g.setColour(eqPalette(plotBg));
            widgets::tight::fillEllipse(g, n.x - R - 1.5f, n.y - R - 1.5f, 2.0f * (R + 1.5f), 2.0f * (R + 1.5f));
            g.setColour(b == selected ? eqPalette(textBright) : acc);
            widgets::tight::fillEllipse(g, n.x - R, n.y - R, 2.0f * R, 2.0f * R);
            if (b == selected || hot) {
                g.setColour(b == selected ? acc : eqPalette(textBright));
                widgets::tight::drawEllipse(g, n.x - R, n.y - R, 2.0f * R, 2.0f * R, 1.2f);
            }
            // The number needs a radius of 6. In a view 80 high a node has 4.8 and shows none
            // until hovering or dragging enlarges it to 6.3.
            if (R >= 6.0f) {
                g.setColour(eqPalette(plotBg));
                g.setFont(eqLabelFont());
                g.drawText(juce::String(b + 1), juce::Rectangle<float>(n.x - R, n.y - R, 2.0f * R, 2.0f * R),
                           juce::Justification::centred, false);
            }
        }
        // Readout.
        const int rb = dragBand != -1 ? dragBand : hoverBand;
        // A drag takes precedence over hovering, so the readout stays with the dragged band even
        // if the pointer passes another node.
        if (rb >= 0 && rb <= 7 && nodes[static_cast<std::size_t>(rb)].present) {
            const Node& n = nodes[static_cast<std::size_t>(rb)];
            const juce::String text = readoutText(rb);
            const juce::Font f = widgets::makeFont({10.0f, 700, 0.0f});
            const float bw = widgets::textWidth(f, text.toRawUTF8()).width + 8.0f, bh = f.getHeight() + 5.0f;
            float left = n.x + r + 4.0f;
            // The box goes to the right of the node and above it; it flips to the left if it would
            // cross the edge and below if there is no room above. The test for the left edge
            // follows the flip, because in a narrow view the flipped box may stick out there.
            if (left + bw > w)
                left = n.x - r - 4.0f - bw;
            float top = n.y - r - bh - 2.0f;
            if (left < 1.0f)
                left = 1.0f;
            if (top < 1.0f)
                top = n.y + r + 2.0f;
            g.setColour(eqByte(eqPalette(plotBg), 0xE0));
            widgets::tight::fillRoundedRectangle(g, left, top, bw, bh, eqChipRadius(bh));
            g.setColour(eqPalette(textBright));
            g.setFont(f);
            g.drawText(text, juce::Rectangle<float>(left, top, bw, bh), juce::Justification::centred, false);
        }
    }
    // Drawn after the saved state is restored, as the inner clip would cut off the outer pixel.
    g.setColour(eqPalette(borderSoft));
    widgets::tight::drawRoundedRectangle(g, 0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), eqPanelRadius(h), 1.0f);
}

// --- band list ---------------------------------------------------------------------------------

EqBandList::BandRow::RemoveButton::RemoveButton(BandRow& r) : juce::Button("Remove EQ band " + juce::String(r.band + 1)), row(r)
{
    setTitle(getName());
    setTooltip("Remove this band");
}

void EqBandList::BandRow::RemoveButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float s = std::min(w, h), cx = w / 2.0f, cy = h / 2.0f;
    juce::Colour cross;
    if (highlighted) {
        g.setColour(eqByte(eqPalette(bad), 0x33));
        widgets::tight::fillEllipse(g, cx - s / 2.0f, cy - s / 2.0f, s, s);
        cross = eqPalette(bad);
    } else {
        // A selected chip is filled with the lane colour, so its cross takes the dark plot colour,
        // as its number does. A selected list row has just a light tint and keeps the muted cross.
        const bool selectedChip = row.list.shape == Shape::Chips && row.list.view.selectedBand() == row.band;
        cross = eqPalette(selectedChip ? plotBg : textMuted);
    }
    juce::Path p;
    p.startNewSubPath(cx - 0.2f * s, cy - 0.2f * s);
    p.lineTo(cx + 0.2f * s, cy + 0.2f * s);
    p.startNewSubPath(cx + 0.2f * s, cy - 0.2f * s);
    p.lineTo(cx - 0.2f * s, cy + 0.2f * s);
    g.setColour(cross);
    widgets::tight::strokePath(g, p, juce::PathStrokeType(std::max(0.08f * s, 1.1f), juce::PathStrokeType::mitered,
                                         juce::PathStrokeType::rounded));
}

// The cross is a child button and receives its own clicks, so removing a band does not select it
// first. Both actions go through the view, and its listeners then update the list.
EqBandList::BandRow::BandRow(EqBandList& l, int b)
    : juce::Button("EQ band " + juce::String(b + 1)), list(l), band(b), remove(*this)
{
    setTitle(getName());
    setTooltip("Click to edit this band");
    onClick = [this] { list.view.select(band); };
    remove.onClick = [this] { list.view.removeBand(band); };
    addAndMakeVisible(remove);
}

// Puts the cross in a square at the right end. A list row of 200 by 28 gets 22 by 22 at x = 175; a
// chip of 42 by 18 gets 16 by 16 at x = 25.
void EqBandList::BandRow::resized()
{
    const int w = getWidth(), h = getHeight(), s = std::min(w, h);
    if (list.shape == Shape::List)
        remove.setBounds(w - s + 3, 3, std::max(s - 6, 0), std::max(h - 6, 0));
    else
        remove.setBounds(w - s + 1, 1, std::max(s - 2, 0), std::max(h - 2, 0));
}

void EqBandList::BandRow::paintButton(juce::Graphics& g, bool over, bool)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const bool sel = list.view.selectedBand() == band;
    const juce::Colour lc = eqLaneColour(list.lane);
    const juce::String number(band + 1);
    if (list.shape == Shape::Chips) {
        const float r = eqChipRadius(h);
        juce::Colour text;
        if (sel) {
            g.setColour(lc);
            widgets::tight::fillRoundedRectangle(g, 0.0f, 0.0f, w, h, r);
            text = eqPalette(plotBg);
        } else {
            widgets::paintRoundedBox(g, bgInset, over ? borderBright : borderSoft, {0.0f, 0.0f, w, h}, r);
            text = eqPalette(ColourRole::text);
        }
        const float s = std::min(w, h);
        const float x = std::min(w - s, 5.0f);
        g.setColour(text);
        g.setFont(eqLabelFont());
        g.drawText(number, juce::Rectangle<float>(x, 0.0f, std::max(w - s - x, 0.0f), h), juce::Justification::centredLeft,
                   false);
        return;
    }
    const juce::Rectangle<float> box(1.0f, 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f));
    const float r = eqPanelRadius(box.getHeight());
    g.setColour(eqPalette(bgRaised));
    widgets::tight::fillRoundedRectangle(g, box, r);
    g.setColour(sel ? lc : eqPalette(over ? borderBright : borderSoft));
    widgets::tight::drawRoundedRectangle(g, 1.5f, 1.5f, std::max(w - 3.0f, 0.0f), std::max(h - 3.0f, 0.0f), r, 1.0f);
    if (sel) {
        g.setColour(eqByte(lc, 0x38));
        widgets::tight::fillRoundedRectangle(g, box, r);
    }
    // Shares the width between number disc, type name, value and the space kept for the cross. At
    // 200 by 28: disc 20, a = 156, gap 8, the name from 36 to 108 and the value from there to 164.
    // In narrow rows the minimums shrink the parts to 0 instead of letting them go negative.
    const float d = h - 8.0f;
    const float inner = std::max(w - 16.0f, 0.0f);
    const float a = inner - std::min(inner, h);
    const float e = std::min(a, d), gap = std::min(a - e, 8.0f);
    if (d > 0.0f) {
        g.setColour(sel ? lc : eqByte(lc, 0x8C));
        widgets::tight::fillEllipse(g, 8.0f + (e - d) / 2.0f, 4.0f, d, d);
        g.setColour(eqPalette(plotBg));
        g.setFont(eqLabelFont());
        g.drawText(number, juce::Rectangle<float>(8.0f + (e - d) / 2.0f, 4.0f, d, d), juce::Justification::centred, false);
    }
    const int type = list.view.bandType(band);
    const juce::Colour tc = eqPalette(sel || over ? textBright : ColourRole::text);
    const float tx = 8.0f + e + gap, tw = std::max(std::min(a - e - gap, 72.0f), 0.0f);
    g.setColour(tc);
    g.setFont(eqLabelFont());
    g.drawText(eqTypeName(type, false), juce::Rectangle<float>(tx, 0.0f, tw, h), juce::Justification::centredLeft, false);
    juce::String value = juce::String(formatFrequency(list.view.bandValue(band, 2))) + " Hz";
    // As in readoutText, the gain is shown just for the types that have one.
    if (type <= 2) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%+.1f dB", static_cast<double>(list.view.bandValue(band, 3)));
        value << "   " << buf;
    }
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    g.drawText(value, juce::Rectangle<float>(tx + tw, 0.0f, std::max(8.0f + a - tx - tw, 0.0f), h),
               juce::Justification::centredLeft, false);
}

EqBandList::AddRow::AddRow(EqBandList& l) : juce::Button("EQ add band"), list(l)
{
    setTitle("Add EQ band");
    onClick = [this] { list.showAddMenu(this); };
}

void EqBandList::AddRow::paintButton(juce::Graphics& g, bool over, bool)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const bool active = over && isEnabled();
    // Fades the button when all eight bands are in use and refresh has disabled it. The layer
    // lasts to the end of the function, so it covers the early return for chips too.
    const OpacityLayer layer(g, widgets::isDisabledInTree(*this), 0.4f);
    const juce::Colour lc = eqLaneColour(list.lane);
    const auto plus = [&](float cx, float cy, float arm, float width) {
        juce::Path p;
        p.startNewSubPath(cx - arm, cy);
        p.lineTo(cx + arm, cy);
        p.startNewSubPath(cx, cy - arm);
        p.lineTo(cx, cy + arm);
        g.setColour(lc);
        widgets::tight::strokePath(g, p, juce::PathStrokeType(width, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    };
    if (list.shape == Shape::Chips) {
        const float r = eqChipRadius(h), s = std::min(w, h);
        g.setColour(eqByte(lc, active ? 0x4C : 0x29));
        widgets::tight::fillRoundedRectangle(g, 0.0f, 0.0f, w, h, r);
        g.setColour(eqByte(lc, 0xE6));
        widgets::tight::drawRoundedRectangle(g, 0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), r, 1.0f);
        plus(w / 2.0f, h / 2.0f, 0.24f * s, std::max(0.09f * s, 1.2f));
        return;
    }
    const juce::Rectangle<float> box(1.0f, 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f));
    widgets::paintRoundedBox(g, bgRaised, active ? borderBright : borderSoft, box, eqPanelRadius(box.getHeight()));
    if (active) {
        g.setColour(eqByte(lc, 0x1A));
        widgets::tight::fillRoundedRectangle(g, box, eqPanelRadius(box.getHeight()));
    }
    const float d = h - 8.0f, a = std::max(w - 16.0f, 0.0f), e = std::min(a, d), gap = std::min(a - e, 8.0f);
    if (d > 0.0f) {
        const float x = 8.0f + (e - d) / 2.0f;
        g.setColour(eqByte(lc, over ? 0x47 : 0x29));
        widgets::tight::fillEllipse(g, x, 4.0f, d, d);
        g.setColour(lc);
        widgets::tight::drawEllipse(g, x, 4.0f, d, d, 1.0f);
        plus(x + d / 2.0f, 4.0f + d / 2.0f, 0.24f * d, std::max(0.09f * d, 1.2f));
    }
    g.setColour(eqPalette(active ? textBright : ColourRole::text));
    g.setFont(eqLabelFont());
    g.drawText("ADD BAND", juce::Rectangle<float>(8.0f + e + gap, 0.0f, std::max(a - e - gap, 0.0f), h),
               juce::Justification::centredLeft, false);
}

EqBandList::EqBandList(EqView& v, int l, Shape s) : view(v), lane(l), shape(s)
{
    setName(view.isPre() ? "Pre EQ band list" : "EQ band list");
    setTitle(view.isPre() ? "Pre-trigger EQ bands" : "EQ bands");
    // All eight rows are made once and then shown or hidden. A click on a row's cross therefore
    // does not destroy the button whose handler is still running.
    for (int b = 0; b < 8; ++b) {
        rows.push_back(std::make_unique<BandRow>(*this, b));
        addChildComponent(*rows.back());
    }
    addRow = std::make_unique<AddRow>(*this);
    addAndMakeVisible(*addRow);
    // The listener captures this list, so the destructor has to remove it by its token.
    listenerToken = view.addBandListener([this] { refresh(); });
    refresh();
}

EqBandList::~EqBandList() { view.removeBandListener(listenerToken); }

// Runs on every band or selection change. Visibility is set before the layout, which skips hidden
// rows, and resized is called by hand because showing or hiding a child does not change this
// component's size.
void EqBandList::refresh()
{
    for (int b = 0; b < 8; ++b) {
        rows[static_cast<std::size_t>(b)]->setVisible(view.bandOn(b));
        rows[static_cast<std::size_t>(b)]->repaint();
    }
    const int k = view.activeBandCount();
    addRow->setEnabled(k < 8);
    addRow->setTooltip(k < 8 ? "Add a band: pick its type" : "All 8 bands are in use");
    resized();
    repaint();
}

void EqBandList::resized()
{
    const int W = std::max(getWidth(), 0), H = std::max(getHeight(), 0);
    if (shape == Shape::List) {
        int y = 0;
        for (auto& r : rows) {
            if (!r->isVisible())
                continue;
            // Rows are 28 high while there is room, then get the rest: height 70 gives 28, 28, 14
            // and 0 for whatever follows, the add row included.
            const int h = std::min(H - y, 28);
            r->setBounds(0, y, W, std::max(h, 0));
            y += std::max(h, 0);
        }
        addRow->setBounds(0, y, W, std::max(std::min(H - y, 28), 0));
        return;
    }
    const int c = std::min(H, 18);
    const int y = (H - c) / 2;
    const int k = view.activeBandCount();
    int chipW = 42, gap = 10;
    // Chips are 42 wide with gaps of 10 if they fit beside the add button, else gaps of 5 and 28
    // to 42 wide. At 300 by 18, five bands leave 46 per chip and keep 42 and 10; eight leave 25,
    // so they get 30 and 5, which with the button takes 298.
    if (k > 0 && (W - c - 10 * k) / k <= 41) {
        chipW = std::clamp((W - c - 5 * k) / k, 28, 42);
        gap = 5;
    }
    int x = 0, remaining = W;
    for (auto& r : rows) {
        if (!r->isVisible())
            continue;
        // Below the minimum width of 28 the chips no longer fit; remaining then cuts the last
        // ones, down to 0, so that none passes the right edge.
        const int cw = std::max(std::min(remaining, chipW), 0);
        r->setBounds(x, y, cw, c);
        remaining -= cw;
        const int g = std::max(std::min(remaining, gap), 0);
        x += cw + g;
        remaining -= g;
    }
    addRow->setBounds(x, y, std::max(std::min(remaining, c), 0), c);
}

juce::PopupMenu EqBandList::addMenu() const
{
    juce::PopupMenu m;
    m.addSectionHeader("ADD BAND");
    for (int i = 0; i < 6; ++i)
        m.addItem(i + 1, kTypeItems[i]);
    return m;
}

void EqBandList::showAddMenu(juce::Component* target)
{
    // With all eight bands on there is none left to give a type to.
    if (view.activeBandCount() > 7)
        return;
    juce::Component::SafePointer<EqBandList> safe(this);
    addMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target), [safe](int r) {
        if (safe != nullptr)
            safe->applyAddMenuResult(r);
    });
}

// Switches on the lowest free band with the chosen type. The free band is looked up now, not when
// the menu opened, because bands may have changed while it was showing.
void EqBandList::applyAddMenuResult(int r)
{
    if (r == 0)
        return;
    int b = -1;
    for (int k = 0; k < 8 && b < 0; ++k)
        if (!view.bandOn(k))
            b = k;
    if (b < 0)
        return;
    StripHost& host = view.host;
    int idx[5];
    for (int f = 0; f < 5; ++f)
        idx[f] = view.paramIndex(b, f);
    host.beginPreFxGesture(view.lane, idx, 5);
    const int t = std::clamp(r - 1, 0, 5);
    // Starting frequency by type number. Item 2, for example, gives type 1, a low shelf at 100 Hz
    // with a Q of 1 / sqrt(2), while bell and notch start with 0.9. The gain is 0, so a new bell
    // or shelf starts level.
    static const float freqs[6] = {1000.0f, 100.0f, 8000.0f, 80.0f, 12000.0f, 1000.0f};
    const float q = (t == 0 || t == 5) ? 0.9f : 0.70710677f;
    const float values[5] = {1.0f, static_cast<float>(t), freqs[t], 0.0f, q};
    // The on switch, field 0, is written last, once the other four values are in place.
    for (int f : {1, 2, 3, 4, 0})
        host.setSectionParam(view.lane, idx[f], eqClampField(f, values[f]));
    host.commitPreFxGesture("EQ band add");
    view.select(b);
    view.syncFromParams();
    view.repaint();
}

// --- band panel --------------------------------------------------------------------------------

EqBandPanel::TypeChip::TypeChip() : juce::Button("EQ band type")
{
    setTitle("EQ band type");
    setTooltip("The selected band's filter type");
    onClick = [this] { showMenu(); };
}

juce::PopupMenu EqBandPanel::TypeChip::menu() const
{
    juce::PopupMenu m;
    for (int i = 0; i < 6; ++i)
        m.addItem(i + 1, kTypeItems[i], true, type == i);
    return m;
}

void EqBandPanel::TypeChip::showMenu()
{
    juce::Component::SafePointer<TypeChip> safe(this);
    menu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this), [safe](int r) {
        if (safe != nullptr)
            safe->applyMenuResult(r);
    });
}

void EqBandPanel::TypeChip::applyMenuResult(int r)
{
    if (r == 0)
        return;
    // The chip shows the pick at once; onPick then writes the parameter, and refresh sets the type
    // from there again.
    type = std::clamp(r - 1, 0, 5);
    repaint();
    if (onPick)
        onPick(type);
}

void EqBandPanel::TypeChip::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const bool disabled = widgets::isDisabledInTree(*this);
    const OpacityLayer layer(g, disabled, 0.45f);
    const float r = eqPanelRadius(h);
    g.setColour(eqPalette(bgInset));
    widgets::tight::fillRoundedRectangle(g, 0.0f, 0.0f, w, h, r);
    g.setColour(eqPalette(highlighted && !disabled ? borderBright : border));
    widgets::tight::drawRoundedRectangle(g, 0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), r, 1.0f);
    const float R = widgets::drawChipChevron(g, {0.0f, 0.0f}, {0.0f, 0.0f, w, h});
    g.setColour(eqPalette(textBright));
    g.setFont(widgets::makeFont({10.5f, 800, 1.0f}));
    // Short names are used under a width of 64. R is the room the chevron takes at the right.
    g.drawText(eqTypeName(type, w < 64.0f), juce::Rectangle<float>(5.0f, 0.0f, std::max(std::max(w - 10.0f, 0.0f) - R, 0.0f), h),
               juce::Justification::centredLeft, false);
}

// Builds a knob for one field of whichever band is selected at the moment of use, not of a fixed
// band. A drag opens a gesture, value changes write the parameter and the end of the drag commits,
// for this lane or, with Option held, for all lanes.
std::unique_ptr<widgets::K6Knob> EqBandPanel::makeKnob(const char* label, int field, const char* unit, bool bipolar,
                                                       std::function<juce::String(double)> format)
{
    auto knob = std::make_unique<widgets::K6Knob>();
    knob->label = label;
    knob->setName(label);
    knob->setTitle(label);
    if (unit != nullptr && *unit != 0)
        knob->unit = unit;
    knob->bipolar = bipolar;
    knob->laneIndex = clampLane(lane);
    knob->valueFormatter = std::move(format);
    const FieldRange range = kFieldRanges[field];
    knob->setRange(range.lo, range.hi, 0.0);
    // Value by field number that a double-click restores: 800 Hz, 0 dB and a Q of 0.9 for the
    // three knobs made here.
    static const double doubleClick[5] = {1.0, 0.0, 800.0, 0.0, 0.9};
    knob->setDoubleClickReturnValue(true, doubleClick[field]);
    enableAllLanesGesture(*knob);
    addAndMakeVisible(*knob);
    // Tells whether a drag has opened a gesture. The callbacks hold the same flag through the
    // shared pointer. It stays false when a drag begins without a selected band, and the end of
    // that drag then commits nothing.
    auto open = std::make_shared<bool>(false);
    auto* k = knob.get();
    const juce::String undoName = juce::String("EQ band ") + label;
    // Brings the link between lanes in line with the Option key. It runs at value changes and when
    // the key state changes, so Option can be pressed or released in the middle of a drag. The
    // undo object may be null.
    const auto relinkNow = [this, k] {
        if (auto* u = host.paramUndo()) {
            const bool a = k->allLanesCapable && k->optionDown;
            u->applyLaneLink(a);
            u->syncKeyedMirror(a);
        }
    };
    k->onDragStart = [this, open, field] {
        const int b = view.selectedBand();
        if (b < 0)
            return;
        const int idx = view.paramIndex(b, field);
        host.beginPreFxGesture(lane, &idx, 1);
        *open = true;
    };
    k->onValueChange = [this, k, open, field, relinkNow] {
        const int b = view.selectedBand();
        // updating is set while refresh moves the knobs, so showing a band's values cannot write
        // them back as an edit.
        if (updating || b < 0)
            return;
        host.setSectionParam(lane, view.paramIndex(b, field), static_cast<float>(k->getValue()));
        if (*open)
            relinkNow();
        // Redesigns the filters at once, so the graph follows the knob. The listeners also run,
        // and refresh then sets the knobs to the stored values.
        view.syncFromParams();
    };
    k->onAllLanesArmedChange = [open, relinkNow] {
        if (*open)
            relinkNow();
    };
    k->onDragEnd = [this, k, open, undoName] {
        if (!*open)
            return;
        *open = false;
        // What counts is whether Option is down at the end of the drag, not at its start.
        if (k->allLanesCapable && k->optionDown)
            host.commitPreFxGestureAllLanes(undoName);
        else
            host.commitPreFxGesture(undoName);
    };
    return knob;
}

EqBandPanel::EqBandPanel(StripHost& h, int l, EqView& v) : host(h), lane(l), view(v)
{
    setName(view.isPre() ? "Pre EQ band panel" : "EQ band panel");
    setTitle(host.laneName(lane) + (view.isPre() ? " pre EQ band panel" : " EQ band panel"));
    typeChip = std::make_unique<TypeChip>();
    typeChip->onPick = [this](int t) {
        if (view.selectedBand() >= 0)
            view.setBandType(view.selectedBand(), t);
    };
    addAndMakeVisible(*typeChip);
    freqKnob = makeKnob("FREQ", 2, "Hz", false, formatFreqKnob);
    // The midpoint is placed within the current range, so this has to follow the setRange in
    // makeKnob. It gives 1000 Hz the middle of the travel.
    freqKnob->setSkewFactorFromMidPoint(1000.0);
    gainKnob = makeKnob("GAIN", 3, "dB", true, [](double x) { return juce::String(x, 1); });
    qKnob = makeKnob("Q", 4, "", false, [](double x) { return juce::String(x, 2); });
    qKnob->setSkewFactorFromMidPoint(1.0);
    listenerToken = view.addBandListener([this] { refresh(); });
    refresh();
}

EqBandPanel::~EqBandPanel() { view.removeBandListener(listenerToken); }

// Shows the selected band. With no selection, or a band that is off, the controls are disabled and
// the knobs keep their last positions.
void EqBandPanel::refresh()
{
    updating = true;
    const int b = view.selectedBand();
    const bool shown = b >= 0 && view.bandOn(b);
    if (shown) {
        typeChip->type = view.bandType(b);
        freqKnob->setValue(view.bandValue(b, 2), juce::dontSendNotification);
        gainKnob->setValue(view.bandValue(b, 3), juce::dontSendNotification);
        qKnob->setValue(view.bandValue(b, 4), juce::dontSendNotification);
    } else {
        typeChip->type = 0;
    }
    typeChip->repaint();
    typeChip->setEnabled(shown);
    freqKnob->setEnabled(shown);
    qKnob->setEnabled(shown);
    // Depends on the type set above, so it has to come after it. Cuts and the notch have no gain,
    // so that knob is disabled for them.
    gainKnob->setEnabled(shown && typeChip->type <= 2);
    updating = false;
    repaint();
}

void EqBandPanel::resized()
{
    const int w = std::max(getWidth(), 0), h = std::max(getHeight(), 0);
    const juce::Font f = widgets::makeFont({10.5f, 800, 1.0f});
    float widest = 0.0f;
    for (const char* s : {"BELL", "LSHF", "HSHF", "LCUT", "HCUT", "NTCH"})
        widest = std::max(widest, widgets::textWidth(f, s).width);
    // The type column is a quarter of the panel, but at least wide enough for the widest short
    // name, whatever font is in use.
    const int C = std::max(static_cast<int>(std::ceil(widest + 24.0f)) + 4, w / 4);
    const int col = std::min(C, w);
    const int c = std::min(h >= 44 ? 14 : 10, h);
    captionBounds = {0, h - c, col, c};
    const int a = h - c;
    // The chip takes half the space above the caption, up to 26: at height 60 the caption is 14,
    // leaving 46, so the chip is 23 high at y = 11. Under 32 it is fixed at 16.
    const int chipH = a < 32 ? 16 : std::min(a / 2, 26);
    const int chipW = std::max(C, 40) - 4;
    typeChip->setBounds((col - chipW) / 2, (a - chipH) / 2, chipW, chipH);
    // FREQ and GAIN get a third each and Q the rest, so rounding leaves no gap: with w = 310 and C
    // = 77 they are 77, 77 and 79 wide. In a very narrow panel a third can be negative, which the
    // loop turns into 0.
    const int third = (w - C) / 3;
    int x = col, remaining = w - col;
    for (widgets::K6Knob* k : {freqKnob.get(), gainKnob.get()}) {
        const int kw = std::max(std::min(third, remaining), 0);
        k->setBounds(x, 0, kw, h);
        x += kw;
        remaining -= kw;
    }
    qKnob->setBounds(x, 0, std::max(remaining, 0), h);
}

void EqBandPanel::paint(juce::Graphics& g)
{
    juce::Font f = widgets::makeFont({10.5f, 800, 1.5f});
    // A panel under 44 high has a caption strip of at most 10 pixels, so the text is set smaller
    // to suit it.
    if (captionBounds.getHeight() < 14)
        f = widgets::makeFont({9.635294f, 800, 1.5f});
    g.setColour(eqPalette(textMuted));
    g.setFont(f);
    g.drawText("TYPE", captionBounds, juce::Justification::centred, false);
}

}  // namespace kv6::ui::mix
