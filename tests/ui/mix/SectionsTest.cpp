// The strip's sections over the real parameter table and the page's strip host,
// headless: switches and section frames, the value texts, the scope views and their
// repaint keys, the IR chip, the EQ curve editor with its band list and panel, the
// knob rows, the section factory and the synth chip; odd sizes and bad values.
#include "MixFixture.h"
#include "WidgetTest.h"

#include "audio/engine/RenderEngine.h"
#include "audio/ir/ReverbState.h"
#include "audio/params/ParamSlots.h"
#include "hosting/KVPluginHost.h"
#include "ui/mix/ChannelStrip.h"
#include "ui/mix/EqViews.h"
#include "ui/mix/MixView.h"
#include "ui/mix/ScopeViews.h"
#include "ui/mix/SectionZoom.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/UndoHost.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/GlyphPaths.h"
#include "ui/widgets/Painting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string_view>

#include "support/DrumWav.h"

namespace kv6::test {
namespace {

using namespace kv6::ui::mix;
using Kind = logic::SectionKind;

// Drives the strip's sections without a window, through synthetic mouse events, direct callbacks
// and recorded painting, and checks raw parameters, undo steps, drawing calls and pixels. The
// fixture joins a parameter state, a render engine, impulse slots and an undo host into one
// backend and page, and the page's adapter is the host the sections are built over. Tests write
// parameters raw, sync or refresh the widget so that it reads them, then act and read back. Live
// data takes another way in: it is pushed into the page's feed, into value rings for the scopes
// and spectrum taps for the EQ view.
void writeIr(const juce::File& file)
{
    juce::AudioBuffer<float> b(2, 64);
    b.clear();
    // A lone half-scale sample makes the file a valid impulse without any sound design; these
    // tests look at names, indices and menu entries, not at the reverb's tone.
    b.setSample(0, 0, 0.5f);
    ASSERT_TRUE(writeWav(file, b, 44100.0, 16));
}

// Holds the parts a section needs and the helpers that feed them. The id prefixes follow the lane
// numbers used below: kick is 0, snare 1 and hat 2.
class Sections : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        MixSession s;
        s.parameters = &processor.state;
        s.engine = &engine;
        // The lambdas answer for a processor that does not exist here: not prepared, 48 kHz, no
        // ARA. The sample rate matters to the EQ tests, which compute their reference curve from
        // it.
        s.prepared = [] { return false; };
        s.sampleRate = [] { return 48000.0; };
        s.irs = &irs;
        s.pluginHost = &pluginHost;
        s.araBound = [] { return false; };
        backend = std::make_unique<SessionMixBackend>(s);
        // Page and backend get the same undo host, so steps made by a view and steps made by the
        // backend can be counted in one history.
        backend->undoHost = &undoHost;
        page = std::make_unique<MixView>(&processor.state, &service);
        page->undo.host = &undoHost;
        page->setBackend(backend.get());
    }
    void TearDown() override
    {
        // The page goes before the backend it was given, and the pump lets messages already posted
        // by widgets run while the processor and the undo host still exist.
        page.reset();
        backend.reset();
        pumpMessages(10);
        WidgetTest::TearDown();
    }
    StripHost& host() { return page->adapter; }
    std::vector<std::string> undoNames()
    {
        std::vector<std::string> names;
        // Lists the steps that can still be undone, so a step taken back drops out of the count.
        // Tests compare sizes before and after an action to prove that it made exactly one step,
        // or none.
        for (const auto& d : undoHost.history.getUndoDescriptions())
            names.push_back(d.toStdString());
        return names;
    }
    void setBand(int b, int f, float v)
    {
        // Section parameters are numbered: 4 come first, then 40 for the pre-EQ (8 bands of 5
        // fields), then the post EQ. The fields are 0 on, 1 type, 2 frequency, 3 gain, 4 Q. The
        // gain of the second band is therefore 4 + 40 + 5 + 3 = 52. The lane is fixed to 1.
        processor.setRaw(params::laneParamId(1, sectionParamSuffix(4 + 40 + 5 * b + f)), v);
    }
    std::string lastUndo() { return undoHost.history.getUndoDescription().toStdString(); }
    LaneScope& scope(int lane) { return page->feed.lane(lane); }
    // Fills series s of a stage with `n` copies of v.
    void fill(int lane, bool pre, int s, float v, int n = 8192)
    {
        // scopeSeries hands out a const reference, but the ring belongs to the page's non-const
        // feed, so writing through the cast is defined.
        auto& ring = const_cast<ValueRing&>(scopeSeries(scope(lane), pre, s));
        for (int i = 0; i < n; ++i)
            ring.push(v);
    }
    void factoryIrs(std::initializer_list<const char*> names)
    {
        const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("IR Files");
        // The folder is emptied first, because leftovers of another test would add entries and
        // move the indices that the menu ids are built from.
        dir.deleteRecursively();
        dir.createDirectory();
        for (const char* n : names)
            writeIr(dir.getChildFile(juce::String(n) + ".wav"));
        // The scan runs over an emptied library, so the slots hold just the given names, with the
        // first at index 0.
        irs.library.clear();
        kv6::reverb::IrLibrary::scanFolder(irs, dir.getFullPathName().toStdString());
        irs.libraryScanned = true;
    }
    static bool anyNaN(const RecordingContext& r)
    {
        for (const auto& op : r.ops) {
            // Path operations carry their geometry in the path and the others in the rectangle.
            // Infinity counts as bad here as well as NaN.
            const auto b = op.kind == DrawOp::Kind::fillPath ? op.path.getBounds() : op.rect;
            if (!std::isfinite(b.getX()) || !std::isfinite(b.getY()) || !std::isfinite(b.getWidth()) ||
                !std::isfinite(b.getHeight()))
                return true;
        }
        return false;
    }

    // Everything down to the service is declared before the backend and page that point to it, so
    // it is destroyed after them.
    MixProcessor processor;
    kv6::render::RenderEngine engine;
    kv6::reverb::ReverbSlots irs;
    kv6::KVPluginHost pluginHost;
    ui::shell::UndoHost undoHost;
    ui::viz::K6VizService service;
    std::unique_ptr<SessionMixBackend> backend;
    std::unique_ptr<MixView> page;
};

// --- switches and sections ---------------------------------------------------------------------

TEST_F(Sections, ToggleTrackThumbRingsAndBadge)
{
    struct Size {
        float w, h, track, thumb;
    };
    // Both sizes have the 11:6 shape of the track, so it fills the height: 44 x 6 / 11 = 24 and 22
    // x 6 / 11 = 12.
    for (const Size s : {Size{44, 24, 24, 18}, Size{22, 12, 12, 9}}) {
        StripSection::UndoableToggle t;
        t.setBounds(0, 0, static_cast<int>(s.w), static_cast<int>(s.h));
        const auto box = ui::widgets::K6Toggle::trackBox(s.w, s.h);
        EXPECT_FLOAT_EQ(box.getHeight(), std::min(s.w * 6.0f / 11.0f, s.h)) << s.w;
        EXPECT_FLOAT_EQ(box.getHeight(), s.track);
        t.setToggleState(true, juce::dontSendNotification);
        // All thumb and ring sizes are multiples of u, which is 1 for the 24 px track and 0.5 for
        // the 12 px one. The small thumb is thus 9 px wide and sits 1.5 px from the end.
        const float u = s.track / 24.0f;
        auto r = record(t);
        // Thumb 18u, its right edge 3u inside the track's end.
        const juce::Rectangle<float> thumb(box.getRight() - 21.0f * u, box.getY() + 3.0f * u, 18.0f * u, 18.0f * u);
        EXPECT_PATH(r, ellipsePath(thumb));
        EXPECT_FLOAT_EQ(thumb.getWidth(), s.thumb);
        // Two rings 0.5u and 1.5u outside it, corner 9.5u and 10.5u, alphas 0.3 and 0.15.
        const auto ring1 = r.findPath(strokedRoundedRectPath(thumb.expanded(0.5f * u), 9.5f * u, u));
        const auto ring2 = r.findPath(strokedRoundedRectPath(thumb.expanded(1.5f * u), 10.5f * u, u));
        ASSERT_EQ(ring1.size(), 1u) << r.dump();
        ASSERT_EQ(ring2.size(), 1u);
        EXPECT_NEAR(ring1[0]->colour().getFloatAlpha(), 0.3f, 0.005f);
        EXPECT_NEAR(ring2[0]->colour().getFloatAlpha(), 0.15f, 0.005f);
        // Off: thumb at the left end.
        t.setToggleState(false, juce::dontSendNotification);
        r = record(t);
        EXPECT_PATH(r, ellipsePath({box.getX() + 3.0f * u, box.getY() + 3.0f * u, 18.0f * u, 18.0f * u}));
        // The badge: two rings of 2.34 at (W - 7.06, 3.94) and (W - 3.94, 7.06).
        t.linkHint = true;
        // The badge shows while Option is held over a toggle whose linkHint is set. Its rings are
        // not scaled by u: both toggle sizes get the same 4.68 px circles, placed from the right
        // edge.
        t.mouseMove(mouseAt(t, {2, 2}, juce::ModifierKeys::altModifier));
        r = record(t);
        const float W = s.w;
        EXPECT_PATH(r, ellipseOutlinePath({W - 7.06f - 2.34f, 3.94f - 2.34f, 4.68f, 4.68f}, 1.1f));
        EXPECT_PATH(r, ellipseOutlinePath({W - 3.94f - 2.34f, 7.06f - 2.34f, 4.68f, 4.68f}, 1.1f));
        t.modifierKeysChanged({});
        EXPECT_FALSE(t.linkMarkShowing()) << "releasing Option hides it at once";
    }
}

TEST_F(Sections, SectionHeightsRowsAlphaNamesAndTitleFit)
{
    auto s = makeStripSection(host(), 1, Kind::eq);
    juce::Component a, b;
    s->addRow(&a, 42, true);
    s->addRow(&b, 50, false);
    // 23 px for the header, 42 + 50 for the rows, a 6 px gap above each of the two and 6 px below
    // them: 23 + 92 + 12 + 6 = 133.
    EXPECT_EQ(s->preferredHeight(), 133);
    auto t = makeStripSection(host(), 1, Kind::shaper);
    juce::Component c, d;
    t->addRow(&c, 40, false);
    t->addRow(&d, 0, false);
    t->setBounds(0, 0, 200, 120);
    // The second row has no height of its own and takes the rest: 120 - 23 - 6 for the body is 91,
    // less 40 for the first row and 12 for the gaps leaves 39. It starts at 23 + 6 + 40 + 6 = 75.
    EXPECT_EQ(d.getHeight(), 39);
    EXPECT_EQ(d.getY(), 75);
    EXPECT_EQ(c.getY(), 29);
    // Off: rows at byte 38 of transparency; unavailable: 166 whatever the switch.
    EXPECT_FALSE(t->isOn());
    EXPECT_NEAR(c.getAlpha(), 0.85f, 0.002f);
    // JUCE keeps a component's alpha as one byte, so 0.85 comes back as 217/255, or about 0.851.
    // The byte is compared exactly and the alpha with a tolerance. An alpha of 0.35 gives 255 - 89
    // = 166 in the same way.
    EXPECT_EQ(juce::roundToInt((1.0f - c.getAlpha()) * 255.0f), 38);
    t->setUnavailableText("Not in ARA mode");
    EXPECT_EQ(juce::roundToInt((1.0f - c.getAlpha()) * 255.0f), 166);
    int expands = 0;
    // The callback is what a double-click on the section runs. It stays set while the section is
    // unavailable and works again once the text is cleared.
    t->setExpandable([&] { ++expands; });
    t->mouseDoubleClick(mouseAt(*t, {50, 50}, {}, 2));
    EXPECT_EQ(expands, 0) << "unavailable: the double-click does nothing";
    t->setUnavailableText("");
    t->mouseDoubleClick(mouseAt(*t, {50, 50}, {}, 2));
    EXPECT_EQ(expands, 1);
    EXPECT_NEAR(d.getAlpha(), 0.85f, 0.002f);

    // Names.
    auto g = makeStripSection(host(), 1, Kind::gate);
    g->setExpandable([] {});
    EXPECT_EQ(g->getName(), "GATE section");
    EXPECT_EQ(g->onOffToggle->getName(), "GATE on");
    EXPECT_EQ(g->expandButton->getName(), "GATE expand");
    ASSERT_NE(g->auditionButton, nullptr);
    EXPECT_EQ(g->auditionButton->getName(), "GATE PREVIEW");
    StripSection blank("SYNTH", 0, nullptr, {}, nullptr, "");
    EXPECT_EQ(blank.getName(), "SYNTH section");

    // Title fit: a header too narrow squeezes to no less than 0.72 of the natural scale.
    auto r = makeStripSection(host(), 1, Kind::reverb);
    const float T = ui::widgets::textWidth(ui::widgets::makeFont({11.0f, 800, 2.0f}), "REVERB").width;
    const float S = ui::widgets::textWidth(ui::widgets::makeFont({10.5f, 800, 1.5f}), "CONVOLUTION").width + 8.0f;
    // Builds a width that needs squeezing, but not down to the limit: the texts get 0.85 of their
    // natural width, plus 44 px for the margins and the toggle. For texts of 200 px that is 170 +
    // 44 = 214.
    const int squeezed = 8 + 28 + static_cast<int>(std::ceil(0.85f * (T + S))) + 8;
    for (const auto& [w, scaled] : {std::pair{400, false}, std::pair{squeezed, true}}) {
        r->setBounds(0, 0, w, 60);
        auto rec = record(*r);
        const DrawOp* title = rec.findText("REVERB");
        ASSERT_NE(title, nullptr) << rec.dump();
        if (scaled) {
            EXPECT_LT(title->font.getHorizontalScale(), 1.0f);
            EXPECT_GE(title->font.getHorizontalScale(), 0.72f - 1e-4f);
        } else {
            EXPECT_FLOAT_EQ(title->font.getHorizontalScale(), 1.0f);
            EXPECT_NE(rec.findText("CONVOLUTION"), nullptr);
        }
    }
    // Far too narrow: still never below 0.72.
    r->setBounds(0, 0, 70, 60);
    const auto narrow = record(*r);  // the runs point into it
    for (const DrawOp* run : narrow.textRuns())
        EXPECT_GE(run->font.getHorizontalScale(), 0.72f - 1e-4f) << run->text;
}

TEST_F(Sections, FactoryKindsSwitchesAndPreview)
{
    // Title and label differ for the two pre kinds, whose titles match those of the post kinds. In
    // `preview`, 0 means that the section has no audition button, and any other number is the
    // stage the button starts.
    struct Row {
        Kind kind;
        const char* title;
        const char* label;
        int preview;
        const char* secondary;
    };
    const Row rows[] = {{Kind::gate, "GATE", "GATE", 1, ""},
                        {Kind::preEq, "EQ", "PRE EQ", 2, ""},
                        {Kind::preShaper, "TRANSIENT SHAPER", "PRE TRANSIENT SHAPER", 3, ""},
                        {Kind::eq, "EQ", "EQ", 0, ""},
                        {Kind::shaper, "TRANSIENT SHAPER", "TRANSIENT SHAPER", 0, ""},
                        {Kind::reverb, "REVERB", "REVERB", 0, "CONVOLUTION"}};
    for (const Row& r : rows) {
        auto s = makeStripSection(host(), 1, r.kind);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->title, r.title);
        EXPECT_EQ(s->label, r.label);
        EXPECT_EQ(s->secondaryText, r.secondary);
        ASSERT_NE(s->onOffToggle, nullptr) << r.label;
        EXPECT_EQ(s->auditionButton != nullptr, r.preview != 0) << r.label;
        if (r.preview == 0)
            continue;
        // triggerClick posts a message instead of calling the handler, so the result exists only
        // after a pump.
        s->auditionButton->triggerClick();
        pumpMessages(5);
        EXPECT_EQ(host().previewStage(1), r.preview) << r.label;
        EXPECT_TRUE(s->auditionButton->active);
        // The kick's PREVIEW moves the single audition away from the snare.
        auto k = makeStripSection(host(), 0, r.kind);
        // The host keeps a single previewed lane and stage. Starting the kick's replaces the
        // snare's, which then reads 0, without the snare's button being touched.
        k->auditionButton->triggerClick();
        pumpMessages(5);
        EXPECT_EQ(host().previewStage(1), 0);
        EXPECT_EQ(host().previewStage(0), r.preview);
        k->auditionButton->triggerClick();
        pumpMessages(5);
        EXPECT_EQ(host().previewStage(0), 0) << "a second click stops it";
    }
    // The factory knows kinds 0 to 5. A value past them gives a null pointer, so a caller that
    // casts numbers has to check the result.
    EXPECT_EQ(makeStripSection(host(), 1, static_cast<Kind>(6)), nullptr);
}

TEST_F(Sections, PreEqSwitchIsOneStepAndOptionReachesAllLanes)
{
    auto s = makeStripSection(host(), 2, Kind::preEq);
    ASSERT_NE(s->stateToggle, nullptr);
    EXPECT_TRUE(s->onOffToggle->linkHint);
    // The switch treats its float parameter as on from 0.5 upwards, while its own writes are
    // exactly 0 or 1, as checked below.
    processor.setRaw("hat.preeq.on", 0.5f);
    s->refreshStates();
    EXPECT_TRUE(s->onOffToggle->getToggleState()) << "0.5 reads on";
    processor.setRaw("hat.preeq.on", 0.0f);
    s->refreshStates();
    // A plain click: this lane only, written as exactly 1.
    s->onOffToggle->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(processor.raw("hat.preeq.on"), 1.0f);
    EXPECT_EQ(processor.raw("kick.preeq.on"), 0.0f);
    EXPECT_EQ(lastUndo(), "PRE EQ on/off");
    undoHost.step(false);
    EXPECT_EQ(processor.raw("hat.preeq.on"), 0.0f);
    // The undo changes the parameter behind the widget's back, and refreshStates brings the toggle
    // into line with it.
    s->refreshStates();
    EXPECT_FALSE(s->onOffToggle->getToggleState()) << "the switch follows the undo";
    // Option at a mouse release: all six lanes, one step.
    const auto before = undoNames().size();
    auto& t = *s->onOffToggle;
    // Both flags are set by hand to stand for a mouse release with Option held. Reaching the other
    // lanes takes both: altAtClick alone, as at the end of this test, changes this lane and no
    // other.
    t.inMouseUp = t.altAtClick = true;
    t.setToggleState(true, juce::sendNotificationSync);
    t.inMouseUp = t.altAtClick = false;
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(processor.raw(params::laneParamId(lane, "preeq.on")), 1.0f) << lane;
    // Six parameters change inside one transaction. If each lane made its own step, the single
    // undo below would restore one lane and leave five on.
    EXPECT_EQ(undoNames().size(), before + 1);
    EXPECT_EQ(lastUndo(), "PRE EQ on/off");
    undoHost.step(false);
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(processor.raw(params::laneParamId(lane, "preeq.on")), 0.0f) << lane;
    s->refreshStates();
    // Option without a mouse release (a key press) stays on this lane.
    t.altAtClick = true;
    t.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(processor.raw("kick.preeq.on"), 0.0f);
}

// --- value texts -------------------------------------------------------------------------------

TEST(SectionTexts, Formatters)
{
    struct Row {
        juce::String (*f)(double);
        double x;
        const char* text;
    };
    // Halves round upwards, as floor(x + 0.5) does: 12.5 gives 13 but -2.5 gives -2. The plus sign
    // follows the unrounded value, so 0.3 is "+0" and 0.0 is "0". The number of decimals is also
    // chosen before rounding: 9.96 is below 10 and gets its tenth, "10.0", while 12.5 becomes
    // "13". NaN prints as 0.
    const Row rows[] = {
        {formatSignedWhole, 12.4, "+12"}, {formatSignedWhole, 0.3, "+0"},     {formatSignedWhole, -0.4, "0"},
        {formatSignedWhole, -0.6, "-1"},  {formatSignedWhole, 99.5, "+100"},  {formatSignedWhole, 0.0, "0"},
        {formatWhole, 12.5, "13"},         {formatWhole, -2.5, "-2"},          {formatWhole, 0.49, "0"},
        {formatWhole, -47.5, "-47"},      {formatWholeOrTenth, 2.34, "2.3"},  {formatWholeOrTenth, -0.04, "0.0"},
        {formatWholeOrTenth, 9.96, "10.0"}, {formatWholeOrTenth, 12.5, "13"}, {formatFreqKnob, 999.6, "1000"},
        {formatFreqKnob, 1000.0, "1.0k"}, {formatFreqKnob, 20000.0, "20.0k"}, {formatWhole, std::nan(""), "0"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.f(r.x), r.text) << r.x;
    // Three significant digits, with the form picked before rounding: 999.6 is still below 1000,
    // so it prints as "1000" and not as "1.00k".
    const std::pair<double, const char*> freqs[] = {{12000, "12.0k"}, {1500, "1.50k"}, {800, "800"},
                                                    {80, "80.0"},     {999.6, "1000"}, {1000, "1.00k"}};
    for (const auto& [x, text] : freqs)
        EXPECT_EQ(formatFrequency(x), text) << x;
}

// --- scopes ------------------------------------------------------------------------------------

TEST(ScopeColumns, ClampWindowsAndUnwrittenValues)
{
    // One column per pixel, held between 8 and 2048. A negative width counts as too small and
    // gives 8.
    for (const auto& [w, n] : {std::pair{5.0f, 8}, {100.0f, 100}, {4000.0f, 2048}, {-3.0f, 8}})
        EXPECT_EQ(scopeColumnCount(w), n) << w;
    ValueRing r;
    // Sixteen rising values make each column's maximum the last value in its window, so a window
    // that is off by one shows up at once.
    for (int i = 0; i < 16; ++i)
        r.push(static_cast<float>(i));
    float c[8];
    scopeColumns(r, 16, 8, c);  // windows of two: the larger of each pair
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c[i], static_cast<float>(2 * i + 1));
    // 32 values over 8 columns make windows of four. The 16 values never written fill columns 0 to
    // 3 with zeros, and the newest value, 15, ends column 7.
    scopeColumns(r, 32, 8, c);  // half the window not written yet: zeros on the left
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[3], 0.0f);
    EXPECT_EQ(c[7], 15.0f);
    scopeColumns(r, 0, 8, c);
    EXPECT_EQ(c[7], 0.0f);
    ValueRing nan;
    // NaN compares false with everything, so a maximum that starts from 0 never takes it. The
    // column stays at 0 and the drawing stays finite.
    for (int i = 0; i < 20; ++i)
        nan.push(std::nanf(""));
    scopeColumns(nan, 20, 8, c);
    EXPECT_EQ(c[3], 0.0f) << "a NaN never wins a column";
    const float v[3] = {1.0f, 0.0f, 1.0f};
    EXPECT_EQ(makeMirroredLevelPath(v, 3, 0.0f, 10.0f).isEmpty(), true);
    // Three points over 30 px lie at 0, 15 and 30. Level 0 sits on the bottom edge at 10, and
    // level 1 rises by 0.92 of the height to 10 - 9.2 = 0.8, which leaves a margin at the top.
    EXPECT_EQ(levelPoints(v, 3, 30.0f, 10.0f)[1], juce::Point<float>(15.0f, 10.0f));
    EXPECT_NEAR(levelPoints(v, 3, 30.0f, 10.0f)[0].y, 0.8f, 1e-5f);
}

TEST_F(Sections, ShaperBarsAndTheirColours)
{
    ShaperView v(host(), 1);
    v.setBounds(0, 0, 100, 40);
    // The span is the number of recent values the scope covers. At 0 the columns would all be
    // zero, and the bar checks below would say nothing.
    const int span = host().scopeSpan();
    ASSERT_GT(span, 0);
    // Level 1 with boost 1 (+6.02 dB): bars of 0.92 of the half height in the full positive colour.
    fill(1, false, 1, 1.0f);
    fill(1, false, 4, 1.0f);
    auto r = record(v);
    const auto bars = r.ofKind(DrawOp::Kind::fillRect);
    ASSERT_FALSE(bars.empty());
    const juce::Colour positive = dark(ui::ColourRole::good).withAlpha(static_cast<juce::uint8>(0xE6));
    int full = 0;
    for (const auto* b : bars)
        if (std::abs(b->rect.getHeight() - 2.0f * 20.0f * 0.92f) < 1e-3f && b->colour() == positive)
            ++full;
    EXPECT_EQ(full, 100);
    EXPECT_FALSE(anyNaN(r));
    // Cut 1: the full negative colour without the logarithm.
    fill(1, false, 4, 0.0f);
    fill(1, false, 5, 1.0f);
    r = record(v);
    EXPECT_EQ(r.inColour(dark(ui::ColourRole::bad).withAlpha(static_cast<juce::uint8>(0xE6))).size(), 100u);
    // Gate closed: background and outline only.
    v.liveGate = [] { return false; };
    // With its gate closed the view must not show the values still in the rings, although they
    // were loud a moment ago.
    r = record(v);
    EXPECT_TRUE(r.ofKind(DrawOp::Kind::fillRect).empty());
    EXPECT_EQ(r.ops.size(), 2u) << r.dump();
}

TEST_F(Sections, SteadyRingsDoNotRepaintAndAChangeDoes)
{
    ShaperView shaper(host(), 0);
    PreShaperCanvas pre(host(), 0);
    ReverbCanvas verb(host(), 0);
    GateView gate(host(), 0);
    // Both stages get the same constant in all six series, so whatever a view reads stays the same
    // from tick to tick.
    for (int s = 0; s < 6; ++s) {
        fill(0, false, s, 0.25f);
        fill(0, true, s, 0.25f);
    }
    const auto tickAll = [&] {
        shaper.tick(0), pre.tick(0), verb.tick(0), gate.tick(0);
    };
    tickAll();  // first key
    // The first tick has no earlier key to compare with and may repaint, so the counts start after
    // it.
    const int base[4] = {shaper.repaints, pre.repaints, verb.repaints, gate.repaints};
    for (int i = 0; i < 10; ++i)
        tickAll();
    EXPECT_EQ(shaper.repaints, base[0]);
    EXPECT_EQ(pre.repaints, base[1]);
    EXPECT_EQ(verb.repaints, base[2]);
    EXPECT_EQ(gate.repaints, base[3]);
    // One change in the post-trigger level: the post views repaint, the pre canvas not.
    fill(0, false, 1, 0.5f, 1);
    shaper.tick(0), pre.tick(0);
    // One new sample in a post series changes the key of the post views. The pre canvas reads the
    // other stage, so its count must stand still: a repaint here would mean it watches data that
    // it does not draw.
    EXPECT_EQ(shaper.repaints, base[0] + 1);
    EXPECT_EQ(pre.repaints, base[1]);
    // The gate view repaints once when its gate shuts, then stays quiet.
    gate.liveGate = [] { return false; };
    // Three ticks and one repaint: the shut gate clears the picture once, and its state belongs to
    // the key, so the next ticks find nothing new.
    gate.tick(0), gate.tick(0), gate.tick(0);
    EXPECT_EQ(gate.repaints, base[3] + 1);
}

TEST_F(Sections, GateLineGrabBandLabelAndUndo)
{
    GateView v(host(), 1);
    v.setBounds(0, 0, 200, 100);
    processor.setRaw("snare.gate.thresh", -48.0f);
    // 96 dB over 100 px puts -48 dB at y = 50. The line can be grabbed from 10 px above it up to,
    // but not including, 10 px below it.
    EXPECT_FLOAT_EQ(v.thresholdY(), 50.0f);
    EXPECT_FALSE(v.inGrabBand(39.9f));
    EXPECT_TRUE(v.inGrabBand(40.0f));
    EXPECT_TRUE(v.inGrabBand(59.9f));
    EXPECT_FALSE(v.inGrabBand(60.0f));
    EXPECT_TRUE(v.showsLabel());
    auto r = record(v);
    EXPECT_NE(r.findText("-48.0dB"), nullptr) << r.dump();
    v.setBounds(0, 0, 200, 59);
    EXPECT_FALSE(v.showsLabel());
    EXPECT_EQ(record(v).findText("-48.0dB"), nullptr);
    v.setBounds(0, 0, 200, 100);
    // Drag the line up by 25 px: +24 dB, one step.
    v.mouseDown(mouseAt(v, {100, 52}));
    // The drag is relative to the press. The pointer goes down 2 px beside the line and moves up
    // by 25 px, which is 24 dB, from -48 to -24. Taking the pointer's own position at y = 27 would
    // give about -26.
    v.mouseDrag(mouseAt(v, {100, 27}, {}, 1, true, {100, 52}));
    v.mouseUp(mouseAt(v, {100, 27}));
    EXPECT_NEAR(processor.raw("snare.gate.thresh"), -24.0f, 0.01f);
    EXPECT_EQ(lastUndo(), "Gate threshold");
    // Past the edges: 0 and -96 dB.
    v.mouseDown(mouseAt(v, {100, 25}));
    // Far outside the view the value stops at the ends of the range. The gesture goes on through
    // both ends without a new press.
    v.mouseDrag(mouseAt(v, {100, -400}, {}, 1, true));
    EXPECT_NEAR(processor.raw("snare.gate.thresh"), 0.0f, 0.01f);
    v.mouseDrag(mouseAt(v, {100, 900}, {}, 1, true));
    EXPECT_NEAR(processor.raw("snare.gate.thresh"), -96.0f, 0.01f);
    v.mouseUp(mouseAt(v, {100, 900}));
    // A double-click on the line: the table default, its own step.
    v.mouseDoubleClick(mouseAt(v, {100, v.thresholdY()}, {}, 2));
    EXPECT_NEAR(processor.raw("snare.gate.thresh"), params::rowDefault(params::findRow("snare.gate.thresh")), 0.01f);
    EXPECT_EQ(lastUndo(), "Gate threshold reset");
    // Bars: -48 dB in a 100 px view fills half of it, coloured by the gate value.
    fill(1, true, 0, std::pow(10.0f, -48.0f / 20.0f));
    fill(1, true, 2, 1.0f);
    r = record(v);
    const auto good = r.inColour(dark(ui::ColourRole::good).withAlpha(static_cast<juce::uint8>(0xE6)));
    ASSERT_FALSE(good.empty());
    EXPECT_NEAR(good[0]->rect.getHeight(), 50.0f, 0.01f);
    // A zero-size view writes nothing when dragged.
    GateView zero(host(), 2);
    const float t0 = processor.raw("hat.gate.thresh");
    // The height is 0, so pixels cannot be turned into dB by dividing. The drag has to leave the
    // parameter as it was.
    zero.mouseDown(mouseAt(zero, {0, 0}));
    zero.mouseDrag(mouseAt(zero, {0, -50}, {}, 1, true));
    zero.mouseUp(mouseAt(zero, {0, -50}));
    EXPECT_EQ(processor.raw("hat.gate.thresh"), t0);
}

// --- reverb ------------------------------------------------------------------------------------

TEST_F(Sections, IrChipMenuWidthChevronAndChoice)
{
    factoryIrs({"Alpha", "Beta"});
    const juce::File user = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Own Room.wav");
    writeIr(user);
    ASSERT_EQ(backend->selectUserIr(1, user.getFullPathName().toStdString()), "");
    IrChip chip(host(), 1);
    chip.setBounds(0, 0, 100, 26);
    const juce::PopupMenu menu = chip.buildMenu();
    // Ids carry the meaning of an entry: 10 + index for a factory impulse, 2 for the lane's own
    // file and 1 for loading one. The own file is in use, so it has the tick.
    std::vector<std::pair<int, bool>> items;  // id (0: separator), ticked
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        items.emplace_back(item.isSeparator ? 0 : item.itemID, item.isTicked);
    }
    const std::vector<std::pair<int, bool>> expected = {{10, false}, {11, false}, {0, false},
                                                        {2, true},   {0, false},  {1, false}};
    EXPECT_EQ(items, expected);
    // The menu is at least 180 px wide and grows with a wider chip, so 100 gives 180 and 300 gives
    // 300.
    EXPECT_EQ(chip.menuMinimumWidth(), 180);
    chip.setBounds(0, 0, 300, 26);
    EXPECT_EQ(chip.menuMinimumWidth(), 300);
    // Chevron: 7 wide, its right end 6.5 in, 15.5 reserved, so the text box is w - 32 wide.
    auto r = recordWith([](juce::Graphics& g) {
        // The return value is the width the chevron takes from the text, which the caller must
        // subtract before it lays out the name.
        EXPECT_FLOAT_EQ(ui::widgets::drawChipChevron(g, {0, 0}, {0, 0, 300, 26}), 15.5f);
    });
    ASSERT_EQ(r.ofKind(DrawOp::Kind::fillPath).size(), 1u);
    EXPECT_NEAR(r.ops[0].path.getBounds().getRight(), 300.0f - 6.5f, 0.8f);
    // Choosing id 11: one "Reverb impulse" step through selectIr.
    chip.applyMenuResult(11);
    EXPECT_EQ(backend->currentIr(1), 1);
    EXPECT_EQ(lastUndo(), "Reverb impulse");
    const auto steps = undoNames().size();
    // 0 is what JUCE reports for a dismissed menu, and 2 is the file already loaded. Neither may
    // reach the backend, or undo would gain a step that changes nothing.
    chip.applyMenuResult(0);
    chip.applyMenuResult(2);
    EXPECT_EQ(undoNames().size(), steps) << "dismissed or own file: nothing";
}

TEST_F(Sections, IrMenuOfNoneAndOf500Names)
{
    IrChip chip(host(), 0);
    // Without factory IRs: why, whole and not to be chosen, then "Load IR file…"; the chip's
    // tooltip holds the whole text too.
    const juce::PopupMenu none = chip.buildMenu();
    EXPECT_EQ(none.getNumItems(), 2);
    // The reason stands in the menu as a disabled item, so it can be read but never arrives as a
    // result.
    juce::PopupMenu::MenuItemIterator first(none);
    ASSERT_TRUE(first.next());
    EXPECT_EQ(first.getItem().text, "IR select: no factory IR directory (installed IR Files / Media/IR Files not found)");
    EXPECT_FALSE(first.getItem().isEnabled);
    (void) record(chip);
    EXPECT_EQ(chip.getTooltip(), first.getItem().text);
    // The path leads nowhere. Building the menu needs the names alone, and no impulse is opened
    // until one is chosen.
    for (int i = 0; i < 500; ++i)
        irs.library.push_back({i, "IR " + std::to_string(i), "/none"});
    irs.libraryScanned = true;
    EXPECT_EQ(chip.buildMenu().getNumItems(), 501) << "the 500 and the load entry: the old problem is gone";
    for (int w : {0, 1, -5, 10000}) {
        chip.setBounds(0, 0, w, 26);
        EXPECT_FALSE(anyNaN(record(chip))) << w;
    }
}

// --- EQ ----------------------------------------------------------------------------------------

class EqSections : public Sections {
protected:
    void SetUp() override
    {
        // The base class goes first, because host() reads the page that it creates.
        Sections::SetUp();
        // The last argument false selects the post EQ, the one setBand writes to. The 300 x 100
        // size is what the pixel numbers in these tests are worked out for.
        view = std::make_unique<EqView>(host(), 1, false);
        view->setBounds(0, 0, 300, 100);
    }
    void TearDown() override
    {
        // The view is built over the page's adapter, so it has to go before the base class frees
        // the page.
        view.reset();
        Sections::TearDown();
    }
    float band(int b, int f) { return view->bandValue(b, f); }
    std::unique_ptr<EqView> view;
};

TEST_F(EqSections, DefaultsAxesRadiusAndHitTest)
{
    EXPECT_EQ(view->selectedBand(), 1) << "band 2 selected when built";
    // Fields are on, type, frequency, gain and Q. Types run 0 bell, 1 low shelf, 2 high shelf, 3
    // low cut, 4 high cut, 5 notch. Three bands start switched on, with the shelves at a Q of
    // 1/sqrt(2); the other five are bells at 1 kHz, off.
    const EqBandState d[3] = {{true, 1, 100, 0, 0.70710677f}, {true, 0, 800, 0, 0.9f}, {true, 2, 8000, 0, 0.70710677f}};
    for (int b = 0; b < 8; ++b) {
        const EqBandState e = b < 3 ? d[b] : EqBandState{false, 0, 1000, 0, 0.9f};
        EXPECT_EQ(view->bandOn(b), e.on) << b;
        EXPECT_EQ(view->bandType(b), e.type) << b;
        EXPECT_FLOAT_EQ(band(b, 2), e.freq) << b;
        EXPECT_FLOAT_EQ(band(b, 4), e.q) << b;
    }
    // Converting there and back must give the frequency again, since a drag reads a node's
    // position and writes a value. The tolerance is relative because the axis is logarithmic.
    for (double f : {20.0, 63.0, 1000.0, 12345.0, 20000.0})
        EXPECT_NEAR(view->freqForX(view->xForFreq(f)), f, f * 1e-5) << f;
    for (double db : {-12.0, -3.5, 0.0, 7.0, 12.0})
        EXPECT_NEAR(view->dbForY(view->yForDb(db)), db, 1e-5) << db;
    // 12 dB take 0.38 of the height, so the top of the gain range lies at y = 12 and a boosted
    // node is not cut off by the edge.
    EXPECT_FLOAT_EQ(view->yForDb(12.0), 50.0f - 38.0f);
    EXPECT_FLOAT_EQ(view->xForFreq(5.0), 0.0f);
    for (const auto& [h, r] : {std::pair{20, 3.5f}, {100, 6.0f}, {500, 7.0f}}) {
        view->setBounds(0, 0, 300, h);
        EXPECT_FLOAT_EQ(view->nodeRadius(), r) << h;
    }
    view->setBounds(0, 0, 300, 100);
    // Catch radius r + 6 = 12 round the 800 Hz node at 0 dB.
    const float x2 = view->xForFreq(800.0);
    EXPECT_EQ(view->bandAt({x2 + 11.9f, 50.0f}), 1);
    EXPECT_EQ(view->bandAt({x2, 50.0f - 11.9f}), 1);
    // Off the node but within 8 px of the flat curve: the horizontally nearest node.
    EXPECT_EQ(view->bandAt({x2 + 30.0f, 57.5f}), 1);
    // 12 px below the flat curve and 30 px beside the node: too far from both, so the point counts
    // as empty space.
    EXPECT_EQ(view->bandAt({x2 + 30.0f, 62.0f}), -1);
    // Two nodes at the same distance: the lower band.
    setBand(1, 2, 1000.0f);
    setBand(2, 2, 1000.0f);
    setBand(2, 1, 0.0f);
    // After raw writes the view has to read the bands again before it can place its nodes.
    view->syncFromParams();
    EXPECT_EQ(view->bandAt({view->xForFreq(1000.0), 48.0f}), 1);
}

TEST_F(EqSections, DragWheelDoubleClickDeleteAndMenu)
{
    // A bell dragged up by 0.38 h: +12 dB, one step "EQ band".
    const float x2 = view->xForFreq(800.0);
    view->mouseDown(mouseAt(*view, {x2, 50}));
    // The press alone picks the band. Until the release, moves belong to that band even when the
    // pointer leaves its node.
    EXPECT_EQ(view->dragBand, 1);
    // The wheel during the drag is ignored.
    view->mouseWheelMove(mouseAt(*view, {x2, 50}), juce::MouseWheelDetails{0, 0.2f, false, false, false});
    // 38 px is 0.38 of the 100 px height, hence exactly 12 dB. The wheel event before it must not
    // open a second transaction inside the drag's.
    view->mouseDrag(mouseAt(*view, {x2, 50 - 38}, {}, 1, true, {x2, 50}));
    EXPECT_NEAR(band(1, 3), 12.0f, 1e-3f);
    EXPECT_NEAR(band(1, 4), 0.9f, 1e-4f) << "no wheel step nested in the drag";
    view->mouseDrag(mouseAt(*view, {x2, -500}, {}, 1, true, {x2, 50}));
    EXPECT_FLOAT_EQ(band(1, 3), 12.0f) << "clamped";
    view->mouseUp(mouseAt(*view, {x2, -500}));
    // Two drag events and one release make one step. It starts from the value at the press, so a
    // single undo brings back 0 dB.
    EXPECT_EQ(undoNames(), std::vector<std::string>{"EQ band"});
    undoHost.step(false);
    EXPECT_FLOAT_EQ(band(1, 3), 0.0f);
    // A low cut dragged up 40 px doubles its Q.
    setBand(1, 1, 3.0f);
    view->syncFromParams();
    // A cut has no gain to drag, so vertical motion sets its Q, doubling it for 40 px: 0.9 becomes
    // 1.8.
    const auto n = view->nodePositions()[1];
    view->mouseDown(mouseAt(*view, {n.x, n.y}));
    view->mouseDrag(mouseAt(*view, {n.x, n.y - 40}, {}, 1, true, {n.x, n.y}));
    view->mouseUp(mouseAt(*view, {n.x, n.y - 40}));
    EXPECT_NEAR(band(1, 4), 1.8f, 1e-4f);
    setBand(1, 1, 0.0f);
    setBand(1, 4, 0.9f);
    view->syncFromParams();
    // Wheel: q * 2^(5 dy), over empty space on the selected band.
    view->select(1);
    // The pointer is on no node, so the wheel goes to the selected band: 0.9 x 2^(5 x 0.2) = 1.8.
    view->mouseWheelMove(mouseAt(*view, {5, 5}), juce::MouseWheelDetails{0, 0.2f, false, false, false});
    EXPECT_NEAR(band(1, 4), 1.8f, 1e-4f);
    EXPECT_EQ(lastUndo(), "EQ band Q");
    // Double-click on empty space at the top: the first free band, a bell at +12 dB, Q 0.9.
    view->mouseDoubleClick(mouseAt(*view, {150, 0}, {}, 2));
    EXPECT_TRUE(view->bandOn(3));
    EXPECT_EQ(view->bandType(3), 0);
    // The click at y = 0 lies 50 px above the centre line, which would be about 15.8 dB, so the
    // gain stops at 12.
    EXPECT_FLOAT_EQ(band(3, 3), 12.0f);
    EXPECT_FLOAT_EQ(band(3, 4), 0.9f);
    // The middle of the width is the geometric middle of the range: 20 x sqrt(1000) is about 632
    // Hz.
    EXPECT_NEAR(band(3, 2), 20.0 * std::pow(1000.0, 0.5), 0.05);
    EXPECT_EQ(view->selectedBand(), 3);
    EXPECT_EQ(lastUndo(), "EQ band add");
    // Double-click its node: reset, off (band 4), selection cleared.
    const auto n4 = view->nodePositions()[3];
    view->mouseDoubleClick(mouseAt(*view, {n4.x, n4.y}, {}, 2));
    // A reset restores the band's default, and for the fourth band that means off. The same
    // gesture on one of the first three would leave it on.
    EXPECT_FALSE(view->bandOn(3));
    EXPECT_EQ(view->selectedBand(), -1);
    EXPECT_EQ(lastUndo(), "EQ band reset");
    // Delete and Backspace remove the selected band; shift passes the key on.
    view->select(2);
    // Returning false hands the key to the parent component, so a shortcut with Shift still works
    // while the view has focus.
    EXPECT_FALSE(view->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_FALSE(view->bandOn(2));
    EXPECT_EQ(lastUndo(), "EQ band remove");
    view->select(0);
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey)));
    EXPECT_FALSE(view->bandOn(0));
    view->select(4);
    // The same rule keeps Delete available to others when the selected band is off and there is
    // nothing to remove.
    EXPECT_FALSE(view->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey))) << "band 5 is off";
    // Menu results: the current type adds nothing; 1..6 set the type; 100 removes.
    const auto steps = undoNames().size();
    // Results are the type plus one, because 0 is kept for a dismissed menu. Result 1 on a bell
    // asks for the type it already has, so no step is made.
    view->applyBandMenuResult(1, 1);
    EXPECT_EQ(undoNames().size(), steps);
    for (int r = 2; r <= 6; ++r) {
        view->applyBandMenuResult(1, r);
        EXPECT_EQ(view->bandType(1), r - 1);
        EXPECT_EQ(lastUndo(), "EQ band type");
    }
    view->applyBandMenuResult(1, 0);
    EXPECT_EQ(view->bandType(1), 5);
    view->applyBandMenuResult(1, 100);
    EXPECT_FALSE(view->bandOn(1));
    // Results 2 to 6 made five type steps and the removal a sixth. The dismissed menu added none.
    EXPECT_EQ(undoNames().size(), steps + 6);
    // All six names of the view.
    std::set<std::string> names;
    for (const auto& s : undoNames())
        names.insert(s);
    // Collecting the names in a set drops repeats and order, so this line guards the wording: a
    // new or misspelled step name makes it fail.
    EXPECT_EQ(names, (std::set<std::string>{"EQ band", "EQ band Q", "EQ band add", "EQ band reset", "EQ band type",
                                            "EQ band remove"}));
    // Right-click on empty space: no menu and the selection stays.
    view->select(1);
    view->mouseDown(mouseAt(*view, {5, 5}, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(view->selectedBand(), 1);
    // A zero-size view ignores a drag.
    EqView zero(host(), 2, true);
    zero.mouseDown(mouseAt(zero, {0, 0}));
    const float f = zero.bandValue(1, 2);
    // With no width or height a pixel has no frequency or gain, so the drag must leave the band
    // alone.
    zero.mouseDrag(mouseAt(zero, {50, -50}, {}, 1, true));
    EXPECT_EQ(zero.bandValue(1, 2), f);
}

TEST_F(EqSections, ListenersTokensAndUnchangedSync)
{
    int calls = 0;
    const int token = view->addBandListener([&] { ++calls; });
    view->syncFromParams();
    // Listeners are called for a change and not for the sync itself. A page that syncs on each
    // tick would otherwise rebuild its lists for nothing.
    EXPECT_EQ(calls, 0) << "unchanged values and rate call no listener";
    setBand(0, 3, 3.0f);
    view->syncFromParams();
    EXPECT_EQ(calls, 1);
    // The token is the only handle on a listener, so whoever adds one has to keep it until it is
    // removed.
    view->removeBandListener(token);
    setBand(0, 3, 4.0f);
    view->syncFromParams();
    EXPECT_EQ(calls, 1);
    // A list and a panel torn down before their view: a later band change calls nothing freed.
    {
        // Both register with the view and are destroyed at the end of this block while the view
        // lives on. They must take their listeners with them, since the sync and select below
        // would otherwise call into freed objects. Reaching SUCCEED is the check.
        EqBandList list(*view, 1, EqBandList::Shape::Chips);
        EqBandPanel panel(host(), 1, *view);
    }
    setBand(0, 3, 5.0f);
    view->syncFromParams();
    view->select(0);
    SUCCEED();
}

TEST_F(EqSections, ResponseCurveMatchesAnIndependentBiquad)
{
    const double fs = host().sampleRate();
    for (int type = 0; type < 6; ++type) {
        setBand(1, 1, static_cast<float>(type));
        setBand(1, 3, 6.0f);
        setBand(1, 2, 1500.0f);
        setBand(1, 4, 1.3f);
        // The shelves on both sides are set to 0 dB, where they are flat, so the total level must
        // equal the level of the band under test.
        processor.setRaw("snare.eq.low", 0.0f);
        processor.setRaw("snare.eq.high", 0.0f);
        view->syncFromParams();
        // RBJ cookbook, computed here in double.
        const double A = std::pow(10.0, 6.0 / 40.0), w0 = 2 * std::numbers::pi * 1500.0 / fs;
        // A is the square root of the linear gain, about 1.41 for 6 dB, as the shelf and bell
        // formulas need it. alpha carries the Q, here 1.3.
        const double cw = std::cos(w0), alpha = std::sin(w0) / (2 * 1.3), sA = 2 * std::sqrt(A) * alpha;
        double b0, b1, b2, a0, a1, a2;
        // The cases follow the type numbers: bell, low shelf, high shelf, low cut, high cut, and
        // notch as the default. a0 is not divided out, which is harmless because the response is a
        // ratio.
        switch (type) {
        case 0: b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A; break;
        case 1:
            b0 = A * ((A + 1) - (A - 1) * cw + sA), b1 = 2 * A * ((A - 1) - (A + 1) * cw), b2 = A * ((A + 1) - (A - 1) * cw - sA);
            a0 = (A + 1) + (A - 1) * cw + sA, a1 = -2 * ((A - 1) + (A + 1) * cw), a2 = (A + 1) + (A - 1) * cw - sA;
            break;
        case 2:
            b0 = A * ((A + 1) + (A - 1) * cw + sA), b1 = -2 * A * ((A - 1) + (A + 1) * cw), b2 = A * ((A + 1) + (A - 1) * cw - sA);
            a0 = (A + 1) - (A - 1) * cw + sA, a1 = 2 * ((A - 1) - (A + 1) * cw), a2 = (A + 1) - (A - 1) * cw - sA;
            break;
        case 3: b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha; break;
        case 4: b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha; break;
        default: b0 = 1, b1 = -2 * cw, b2 = 1, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha; break;
        }
        for (int i = 0; i < 20; ++i) {
            // Twenty frequencies at equal logarithmic steps from 20 Hz to about 17.4 kHz. The
            // factor 0.98 stops short of the top edge.
            const double f = 20.0 * std::pow(1000.0, i / 19.0 * 0.98);
            // z stands for one sample of delay, e^(-jw), so the coefficients multiply rising
            // powers of it.
            const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * f / fs);
            const double ref = 20 * std::log10(std::abs((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z)));
            EXPECT_NEAR(view->bandLevel(1, f), ref, 0.01) << "type " << type << " at " << f;
            // Near a notch or deep in a cut the level runs towards minus infinity, and tiny
            // differences become many dB. The total is therefore compared only above -60 dB.
            if (std::abs(ref) < 60) {
                EXPECT_NEAR(view->totalLevel(f), ref, 0.01) << "type " << type << " at " << f;
            }
        }
        const auto pts = view->responseCurve(30, 100, 1);
        EXPECT_EQ(pts.size(), 41u) << "40 segments below 41 px";
    }
    // No width gives no points. A wide view gets one segment per pixel and so one point more than
    // pixels: 3000 gives 3001.
    EXPECT_EQ(view->responseCurve(0, 100, -1).size(), 0u);
    EXPECT_EQ(view->responseCurve(3000, 100, -1).size(), 3001u);
}

TEST_F(EqSections, BandListChipsAddDefaultsAndRemove)
{
    EqBandList list(*view, 1, EqBandList::Shape::Chips);
    list.setBounds(0, 0, 300, 20);
    int shown = 0;
    for (auto& r : list.rows)
        shown += r->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 3);
    // Chips are 42 px wide with gaps of 10, so they start at 0, 52 and 104. The add chip follows
    // at 3 x 52 = 156.
    EXPECT_EQ(list.rows[0]->getBounds(), juce::Rectangle<int>(0, 1, 42, 18));
    EXPECT_EQ(list.rows[1]->getX(), 52);
    EXPECT_EQ(list.addRow->getBounds(), juce::Rectangle<int>(156, 1, 18, 18));
    EXPECT_TRUE(list.addRow->isEnabled());
    EXPECT_EQ(list.addRow->getTooltip(), "Add a band: pick its type");
    // Add defaults per type, each into the first free band.
    struct Add {
        int r;
        float freq, q;
    };
    const Add adds[] = {{1, 1000, 0.9f}, {2, 100, 0.70710677f}, {3, 8000, 0.70710677f},
                        {4, 80, 0.70710677f}, {5, 12000, 0.70710677f}};
    for (int i = 0; i < 5; ++i) {
        // The result is the type plus one, and the band used is the first that is off. Bands 0 to
        // 2 are on, so the five adds fill 3 to 7 in turn and leave none free.
        list.applyAddMenuResult(adds[i].r);
        const int b = 3 + i;
        EXPECT_TRUE(view->bandOn(b)) << b;
        EXPECT_EQ(view->bandType(b), adds[i].r - 1);
        EXPECT_FLOAT_EQ(band(b, 2), adds[i].freq);
        EXPECT_FLOAT_EQ(band(b, 4), adds[i].q);
        EXPECT_EQ(view->selectedBand(), b);
        EXPECT_EQ(lastUndo(), "EQ band add");
    }
    // All eight in use: the add chip is disabled and says so; an add does nothing.
    EXPECT_FALSE(list.addRow->isEnabled());
    EXPECT_EQ(list.addRow->getTooltip(), "All 8 bands are in use");
    const auto steps = undoNames().size();
    // The chip is disabled by now, but a menu opened earlier could still deliver a result, so the
    // handler has to refuse it as well.
    list.applyAddMenuResult(6);
    EXPECT_EQ(undoNames().size(), steps);
    auto rec = record(*list.addRow);
    ASSERT_FALSE(rec.ofKind(DrawOp::Kind::beginLayer).empty());
    // The disabled look is one layer at 0.4 over the whole chip, so overlapping strokes do not
    // show through each other.
    EXPECT_FLOAT_EQ(rec.ofKind(DrawOp::Kind::beginLayer)[0]->opacity, 0.4f);
    // 200 px with 8 bands: chips of 28 with gaps of 5; chip 7 gets 2 px, chip 8 none.
    list.setBounds(0, 0, 200, 20);
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ(list.rows[static_cast<std::size_t>(b)]->getWidth(), 28) << b;
    // Six chips with their gaps use 6 x 33 = 198 of the 200 px. The seventh is cut to the 2 px
    // left, and what follows gets a width of 0 and not a negative one.
    EXPECT_EQ(list.rows[6]->getWidth(), 2);
    EXPECT_EQ(list.rows[7]->getWidth(), 0);
    EXPECT_EQ(list.addRow->getWidth(), 0);
    // The remove button: the band off, the selection cleared, one step.
    list.rows[1]->remove.triggerClick();
    pumpMessages(5);
    EXPECT_FALSE(view->bandOn(1));
    EXPECT_FALSE(list.rows[1]->isVisible());
    EXPECT_EQ(view->selectedBand(), -1);
    EXPECT_EQ(lastUndo(), "EQ band remove");
    // The zoom's list rows.
    EqBandList rowsList(*view, 1, EqBandList::Shape::List);
    rowsList.setBounds(0, 0, 260, 400);
    EXPECT_EQ(rowsList.rows[0]->getBounds(), juce::Rectangle<int>(0, 0, 260, 28));
    setBand(0, 1, 0.0f);
    setBand(0, 2, 800.0f);
    setBand(0, 3, 3.0f);
    view->syncFromParams();
    rec = record(*rowsList.rows[0]);
    // Here frequency and gain come as one run of text, with the sign always shown for a boost.
    EXPECT_NE(rec.findText("800Hz+3.0dB"), nullptr) << rec.dump();
}

TEST_F(EqSections, PanelEnablingTypeChipReadoutsAndKnobSteps)
{
    EqBandPanel panel(host(), 1, *view);
    panel.setBounds(0, 0, 200, 50);
    // The panel follows the view's selection through its band listener. With an unused band
    // selected there is nothing to edit, so the controls are disabled and the chip falls back to
    // type 0.
    view->select(3);  // off
    EXPECT_FALSE(panel.typeChip->isEnabled());
    EXPECT_FALSE(panel.freqKnob->isEnabled());
    EXPECT_EQ(panel.typeChip->type, 0);
    for (int t = 0; t < 6; ++t) {
        setBand(1, 1, static_cast<float>(t));
        view->syncFromParams();
        view->select(1);
        EXPECT_TRUE(panel.freqKnob->isEnabled());
        EXPECT_TRUE(panel.qKnob->isEnabled());
        // Gain means something for the bell and the two shelves, types 0 to 2. Cuts and the notch
        // keep frequency and Q.
        EXPECT_EQ(panel.gainKnob->isEnabled(), t <= 2) << t;
        // Selecting nothing makes the next select(1) a real change, so the panel is updated for
        // each type.
        view->select(-1);
    }
    // Readouts.
    setBand(1, 1, 0.0f);
    setBand(1, 2, 1200.0f);
    setBand(1, 3, 3.0f);
    setBand(1, 4, 0.9f);
    setBand(0, 1, 3.0f);
    setBand(0, 2, 80.0f);
    setBand(0, 4, 0.707f);
    EXPECT_EQ(view->readoutText(1), "1.20k Hz  +3.0 dB  Q 0.90");
    // The low cut leaves the gain out, and 0.707 is rounded to two places.
    EXPECT_EQ(view->readoutText(0), "80.0 Hz  Q 0.71");
    // A FREQ drag: one step "EQ band FREQ"; a refresh writes nothing back.
    view->syncFromParams();
    view->select(1);
    EXPECT_EQ(panel.freqKnob->getValue(), 1200.0);
    // The counter sees host writes. Refreshing moves the knobs to the parameter values, and if
    // that were reported as an edit, opening a band would already change the session.
    const int writes = processor.counter.writes;
    panel.refresh();
    EXPECT_EQ(processor.counter.writes, writes);
    // The three calls stand for one gesture: the start opens the transaction, the value is written
    // live and the end closes it as one step.
    panel.freqKnob->onDragStart();
    panel.freqKnob->setValue(2000.0, juce::sendNotificationSync);
    panel.freqKnob->onDragEnd();
    EXPECT_FLOAT_EQ(band(1, 2), 2000.0f);
    EXPECT_EQ(lastUndo(), "EQ band FREQ");
    // Option held at the release: the same band's value on all lanes.
    panel.qKnob->onDragStart();
    panel.qKnob->optionDown = true;
    panel.qKnob->setValue(4.0, juce::sendNotificationSync);
    panel.qKnob->onDragEnd();
    panel.qKnob->optionDown = false;
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_NEAR(processor.raw(params::laneParamId(lane, sectionParamSuffix(4 + 40 + 5 + 4))), 4.0f, 1e-4f) << lane;
    EXPECT_EQ(lastUndo(), "EQ band Q");
    // The type chip's short and long names and its menu.
    panel.typeChip->type = 1;
    panel.typeChip->setBounds(0, 0, 60, 20);
    EXPECT_NE(record(*panel.typeChip).findText("LSHF"), nullptr);
    panel.typeChip->setBounds(0, 0, 64, 20);
    const auto longRecord = record(*panel.typeChip);  // the runs point into it
    const auto longRuns = longRecord.textRuns();       // the long name, cut to its box
    ASSERT_FALSE(longRuns.empty());
    EXPECT_TRUE(longRuns[0]->text.startsWith("L-S")) << longRuns[0]->text;
    panel.typeChip->applyMenuResult(5);
    EXPECT_EQ(view->bandType(1), 4);
    EXPECT_EQ(lastUndo(), "EQ band type");
    // A 40 px panel: caption 10, chip 16, caption font 9.635294.
    panel.setBounds(0, 0, 200, 40);
    EXPECT_EQ(panel.captionBounds.getHeight(), 10);
    EXPECT_EQ(panel.typeChip->getHeight(), 16);
    const auto panelRecord = record(panel);  // the caption points into it
    const DrawOp* caption = panelRecord.findText("TYPE");
    ASSERT_NE(caption, nullptr);
    EXPECT_NEAR(caption->font.getHeight(), 9.635294f, 1e-3f);
}

TEST_F(EqSections, SpectrumOfABinCentredSineAndNonFiniteTaps)
{
    LaneSpectrum& tap = scope(1).tapB;
    std::vector<float> sine(4096);
    // Exactly 100 cycles in 4096 samples put the tone on the centre of bin 100, so a full-scale
    // sine reads 0 dB there without loss between bins.
    for (int n = 0; n < 4096; ++n)
        sine[static_cast<std::size_t>(n)] = static_cast<float>(std::sin(2 * std::numbers::pi * 100.0 * n / 4096.0));
    tap.push(sine.data(), sine.size());
    const auto gen = tap.generation;
    analyseSpectrum(tap);
    EXPECT_NEAR(tap.spectrumDb[100], 0.0f, 0.05f);
    EXPECT_GT(tap.generation, gen);
    EXPECT_FALSE(tap.dirty);
    // Silence: the peak falls by 1.4 dB per analysis and settles at -140.
    std::vector<float> zeros(4096, 0.0f);
    tap.push(zeros.data(), zeros.size());
    // The level falls slowly on purpose: after one analysis of silence the bin stands at 0 - 1.4
    // dB, although the input is already gone.
    analyseSpectrum(tap);
    EXPECT_NEAR(tap.spectrumDb[100], -1.4f, 0.05f);
    // 100 falls of 1.4 dB lead from 0 to -140, so 200 analyses are enough to reach the floor and
    // stay there.
    for (int i = 0; i < 200; ++i)
        analyseSpectrum(tap);
    EXPECT_EQ(tap.spectrumDb[100], -140.0f);
    const auto settled = tap.generation;
    analyseSpectrum(tap);
    // The generation tells a view whether the picture has changed. Once the levels rest on the
    // floor it must stop, or a silent lane would be redrawn for ever.
    EXPECT_EQ(tap.generation, settled) << "nothing changed";
    // NaN, +inf and 2^40 in the tap: finite levels, finite drawing.
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 1099511627776.0f}) {
        std::vector<float> b(4096, bad);
        tap.push(b.data(), b.size());
        analyseSpectrum(tap);
        for (float v : tap.spectrumDb)
            ASSERT_TRUE(std::isfinite(v)) << bad;
        // The tap remembers the tick of its last analysis. A value that is not the current tick
        // makes the view analyse again when it paints.
        tap.analysedTick = -5;
        EXPECT_FALSE(anyNaN(record(*view))) << bad;
    }
    // A gate that says no: not analysed by the view.
    view->spectrumGate = [] { return false; };
    tap.analysedTick = -5;
    record(*view);
    // The old tick is still there, which proves that painting skipped the analysis instead of
    // running it and hiding the result.
    EXPECT_EQ(tap.analysedTick, -5);
}

// --- knob rows ---------------------------------------------------------------------------------

TEST_F(Sections, KnobRowGridsAndPreKnobSteps)
{
    KnobRow gate(host(), 0, gateKnobSpecs(), 2);
    gate.setBounds(0, 0, 100, 90);
    EXPECT_EQ(gate.knobs[0]->getBounds(), juce::Rectangle<int>(0, 0, 50, 42));
    // Two columns of 50 px and two rows with a 6 px gap: (90 - 6) / 2 = 42, so the second row
    // starts at 48.
    EXPECT_EQ(gate.knobs[3]->getBounds(), juce::Rectangle<int>(50, 48, 50, 42));
    PreKnobRow pre(host(), 1, preShaperKnobSpecs());
    pre.setBounds(0, 0, 101, 50);
    // 101 / 2 is rounded down, so both knobs get the same 50 px and the odd pixel stays free at
    // the right.
    EXPECT_EQ(pre.knobs[0]->getBounds(), juce::Rectangle<int>(0, 0, 50, 50));
    EXPECT_EQ(pre.knobs[1]->getBounds(), juce::Rectangle<int>(50, 0, 50, 50));
    // Band-field double-click values: the band defaults of either EQ.
    const std::pair<int, double> defaults[] = {{0, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 100}, {8, 0.70710677},
                                               {10, 0}, {11, 800}, {12, 0}, {19, 0}, {26, 1000}, {44, 1},
                                               {46, 100}, {83, 0.9}, {84, 0}};
    for (const auto& [index, value] : defaults)
        EXPECT_NEAR(preKnobDefault(index), value, 1e-6) << index;
    // SUSTAIN 0 -> 40: one step "SUSTAIN".
    auto& sustain = *pre.knobs[1];
    sustain.onDragStart();
    sustain.setValue(40.0, juce::sendNotificationSync);
    sustain.onDragEnd();
    EXPECT_FLOAT_EQ(processor.raw("snare.preshaper.sustain"), 40.0f);
    EXPECT_EQ(lastUndo(), "SUSTAIN");
    // An Option-drag of ATTACK mirrors live on six lanes; releasing Option mid-drag
    // returns the others and commits this lane only.
    auto& attack = *pre.knobs[0];
    attack.onDragStart();
    attack.optionDown = true;
    // While Option is held, the value is written to the six lanes at once, before any step exists,
    // so the effect can be heard during the drag.
    attack.setValue(30.0, juce::sendNotificationSync);
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_FLOAT_EQ(processor.raw(params::laneParamId(lane, "preshaper.attack")), 30.0f) << lane;
    attack.optionDown = false;
    // The callback is called by hand, as the knob would when Option is released. The other lanes
    // go back to the values they had at the start, and the drag continues on this lane.
    attack.onAllLanesArmedChange();
    EXPECT_FLOAT_EQ(processor.raw("kick.preshaper.attack"), 0.0f);
    attack.onDragEnd();
    EXPECT_FLOAT_EQ(processor.raw("snare.preshaper.attack"), 30.0f);
    EXPECT_FLOAT_EQ(processor.raw("crash.preshaper.attack"), 0.0f);
    EXPECT_EQ(lastUndo(), "ATTACK");
    // One undo returns to the value before the gesture and not to some value in the middle of the
    // drag.
    undoHost.step(false);
    EXPECT_FLOAT_EQ(processor.raw("snare.preshaper.attack"), 0.0f);
    // Values set while syncing are not written back.
    processor.setRaw("snare.preshaper.attack", -20.0f);
    const int writes = processor.counter.writes;
    // The knob takes the new value silently. The count of writes must not move, or a host
    // automating the parameter would get its own value sent back.
    pre.syncFromHost();
    EXPECT_EQ(attack.getValue(), -20.0);
    EXPECT_EQ(processor.counter.writes, writes);
}

// --- synth -------------------------------------------------------------------------------------

TEST_F(Sections, SynthChipScaleClickAndTooltips)
{
    SynthSection s(host(), 2);
    s.setBounds(0, 0, 200, 50);
    s.glyph.setBounds(0, 0, 34, 24);
    // The wave parameter is an index into waveGlyphs, so 2 selects the third glyph, the one the
    // expected path is built from.
    processor.setRaw("hat.synth.wave", 2.0f);
    auto r = record(s.glyph);
    const auto expected = ui::widgets::glyphPath(ui::widgets::parseGlyphPath(ui::widgets::waveGlyphs()[2]));
    // Scale 1 with the design box at (5, 5).
    EXPECT_PATH(r, strokedPath([&] {
                                   juce::Path p = expected;
                                   p.applyTransform(juce::AffineTransform::translation(5.0f, 5.0f));
                                   return p;
                               }(),
                               juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)));
    int opened = -1;
    page->model.onOpenSynthEditor = [&](int lane) { opened = lane; };
    s.glyph.mouseUp(mouseAt(s.glyph, {10, 10}));
    EXPECT_EQ(opened, 2);
    opened = -1;
    // x = 40 lies outside the 34 px chip. As with a normal button, moving off before the release
    // cancels the click.
    s.glyph.mouseUp(mouseAt(s.glyph, {40, 10}));
    EXPECT_EQ(opened, -1) << "a release outside opens nothing";
    EXPECT_TRUE(s.mixKnob.getTooltip().startsWith("MIX: the crossfade between this lane's SAMPLE layer"));
    EXPECT_TRUE(s.morphKnob.getTooltip().startsWith("MORPH MIX: how far the sample is morphed"));
    EXPECT_TRUE(s.mixKnob.getTooltip().contains(juce::String::fromUTF8("\xe2\x8c\xa5")));
}

// --- bad input ---

TEST_F(Sections, MissingPreEqSwitchIsServedByTheBackend)
{
    // This processor is built without the lane's pre-EQ switch, and no backend is attached to its
    // page. The section must still come up with its toggle, and a click must not write to some
    // other parameter.
    MixProcessor dropped({"snare.preeq.on"});
    MixView other(&dropped.state, &service);
    auto s = makeStripSection(other.adapter, 1, Kind::preEq);
    ASSERT_NE(s->stateToggle, nullptr);
    s->setBounds(0, 0, 200, 100);
    const int writes = dropped.counter.writes;
    s->onOffToggle->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(dropped.counter.writes, writes) << "no host parameter to write";
    // A whole strip is also built and painted over the reduced table, since a section may look the
    // parameter up when it paints and not just when it is made.
    ChannelStrip strip(other.adapter, 1, true, service);
    strip.setBounds(0, 0, 219, 900);
    for (StripSection* sec : strip.visibleSections())
        EXPECT_FALSE(anyNaN(record(*sec)));
}

TEST_F(Sections, OddBoundsBadRingsAndOutOfRangeBands)
{
    // Rings of NaN, +inf and 2^40 everywhere.
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 1099511627776.0f}) {
        for (int s = 0; s < 6; ++s) {
            fill(1, false, s, bad, 100);
            fill(1, true, s, bad, 100);
        }
        // Band values out of range.
        setBand(1, 4, 0.0f);
        // Without the 40 in the index these reach the pre-EQ: index 10 is the type of its second
        // band and index 11 its frequency. Both values lie outside their ranges, like the post
        // band's Q of 0 set above.
        page->model.backend->setSectionParam(1, 4 + 5 + 1, 9.0f);
        page->model.backend->setSectionParam(1, 4 + 5 + 2, -5.0f);
        ChannelStrip strip(host(), 1, true, service);
        SectionZoom zoom(host(), 1, Kind::eq, [] {});
        // Counted after the bad values are in, so that any later write must come from painting or
        // layout.
        const int writes = processor.counter.writes;
        for (int w : {0, 1, -5, 10000}) {
            for (bool pre : {true, false}) {
                strip.setPreStage(pre);
                // Width and height take the same extremes. The height uses the absolute value, so
                // -5 tests a negative width together with a real height of 5.
                strip.setBounds(0, 0, w, std::abs(w));
                for (StripSection* sec : strip.visibleSections()) {
                    EXPECT_FALSE(anyNaN(record(*sec))) << w;
                    for (const auto& row : sec->rows) {
                        // Rows are also sized by hand, since the section's layout would clamp them
                        // and never pass on such bounds. The children are then painted at whatever
                        // their parent gave them.
                        row.component->setBounds(0, 0, w, w);
                        EXPECT_FALSE(anyNaN(record(*row.component))) << w << " " << row.component->getName();
                        for (auto* child : row.component->getChildren())
                            EXPECT_FALSE(anyNaN(record(*child))) << w << " " << child->getName();
                    }
                }
            }
            zoom.setBounds(0, 0, w, w);
        }
        EXPECT_EQ(processor.counter.writes, writes) << "painting and layout write nothing";
    }
    // Glyph texts that are not well formed.
    const char* texts[] = {"", "M", "C1 2", "M1 2 X 3 4", "L-", "M1 2 L3", "\xe2\x88\x92", "M1 2 L\xe2\x88\x92 4"};
    for (const char* t : texts)
        EXPECT_NO_THROW(ui::widgets::glyphPath(ui::widgets::parseGlyphPath(t))) << t;
    // A run of digits too long for any floating-point number. Without a command letter in front
    // nothing is parsed, and after an M it still counts as one command.
    const std::string digits(10240, '7');
    EXPECT_TRUE(ui::widgets::parseGlyphPath(digits).empty());
    EXPECT_EQ(ui::widgets::parseGlyphPath("M" + digits).size(), 1u);
}

// --- kept pictures -----------------------------------------------------------------------------

// The pixels of c painted alone into a software image, as its parent paints it.
juce::Image paintedPixels(juce::Component& c)
{
    // An image needs at least one pixel each way, hence the lower limits. The software type keeps
    // painting on the CPU, so the pixels can be read back and compared byte for byte.
    juce::Image image(juce::Image::ARGB, std::max(c.getWidth(), 1), std::max(c.getHeight(), 1), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}

// Number of pixels where a and b differ (all of them when the sizes differ).
long differingPixels(const juce::Image& a, const juce::Image& b)
{
    // Different sizes give the area plus one, which is above 0 even for an empty image, so a size
    // mismatch can never pass as equal.
    if (a.getBounds() != b.getBounds())
        return static_cast<long>(a.getWidth()) * a.getHeight() + 1;
    long n = 0;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly), db(b, juce::Image::BitmapData::readOnly);
    // Whole rows are compared, at 4 bytes a pixel, and each differing row adds one. The result is
    // therefore a count of rows, which serves the callers because they only ask whether it is 0.
    for (int y = 0; y < a.getHeight(); ++y)
        n += std::memcmp(da.getLinePointer(y), db.getLinePointer(y), static_cast<std::size_t>(a.getWidth() * 4)) != 0
                 ? 1
                 : 0;
    return n;
}

// The same drawing calls: kinds, fills and geometry.
void expectSameRecord(const RecordingContext& a, const RecordingContext& b)
{
    // The loop indexes both lists by the same number, so a different length has to stop here.
    ASSERT_EQ(a.ops.size(), b.ops.size());
    for (std::size_t i = 0; i < a.ops.size(); ++i) {
        const DrawOp &x = a.ops[i], &y = b.ops[i];
        EXPECT_EQ(x.kind, y.kind) << i;
        EXPECT_EQ(x.colour(), y.colour()) << i;
        EXPECT_EQ(x.rect, y.rect) << i;
        EXPECT_TRUE(x.path == y.path) << i;
        EXPECT_EQ(x.text, y.text) << i;
    }
}

void moveTap(LaneSpectrum& tap, int& seed)
{
    std::vector<float> v(2048);
    for (float& x : v) {
        seed = seed * 1103515245 + 12345;
        // 16 bits are mapped to -1 up to just below 1, so the tap gets full-range noise that moves
        // many bins of the spectrum.
        x = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    tap.push(v.data(), v.size());
}

TEST_F(EqSections, CurvesAreRebuiltForTheBandsAndKeptWhileOnlyTheSpectrumMoves)
{
    setBand(2, 0, 1.0f);
    setBand(2, 3, 6.0f);
    view->syncFromParams();
    int seed = 7;
    LaneSpectrum& tap = scope(1).tapB;
    moveTap(tap, seed);
    // The tick must move on, because the view analyses a tap once per tick and would otherwise
    // draw the old spectrum again.
    ++page->feed.ticks;
    const juce::Image first = paintedPixels(*view);
    EXPECT_EQ(view->curveBuilds, 1);
    // Only live data: the spectrum is drawn anew, the curves are not rebuilt.
    for (int frame = 0; frame < 3; ++frame) {
        moveTap(tap, seed);
        ++page->feed.ticks;
        // Comparing with the first frame shows that the spectrum really was drawn anew. An
        // unchanged build count alone would also fit a view that had stopped painting.
        const juce::Image next = paintedPixels(*view);
        EXPECT_GT(differingPixels(first, next), 0) << "the spectrum moved";
    }
    EXPECT_EQ(view->curveBuilds, 1);
    // Each input of the curves rebuilds them once.
    setBand(2, 3, -4.0f);
    view->syncFromParams();
    paintedPixels(*view);
    // The second paint is part of the check: the first one rebuilds for the new gain, and this one
    // has to use what was kept.
    paintedPixels(*view);
    EXPECT_EQ(view->curveBuilds, 2) << "band gain";
    view->select(2);
    paintedPixels(*view);
    EXPECT_EQ(view->curveBuilds, 3) << "selection";
    view->setBounds(0, 0, 280, 90);
    paintedPixels(*view);
    EXPECT_EQ(view->curveBuilds, 4) << "size";
    view->syncFromParams();
    paintedPixels(*view);
    EXPECT_EQ(view->curveBuilds, 4) << "an unchanged sync";
}

TEST_F(EqSections, KeptCurvesDrawWhatRebuildingThemDraws)
{
    // Several bands with boosts and a cut, one of them selected below, so that the kept curves
    // include more than a flat line.
    for (int b : {0, 3, 5}) {
        setBand(b, 0, 1.0f);
        setBand(b, 3, b == 3 ? -7.5f : 4.0f);
    }
    view->syncFromParams();
    view->select(3);
    int seed = 11;
    LaneSpectrum& tap = scope(1).tapB;
    for (int frame = 0; frame < 4; ++frame) {
        moveTap(tap, seed);
        ++page->feed.ticks;
        // Both modes are painted within one tick and from the same tap, so the kept curves are the
        // one thing that can differ between the two pictures.
        view->cacheCurves = true;
        const juce::Image kept = paintedPixels(*view);
        const RecordingContext keptRecord = record(*view);
        view->cacheCurves = false;
        const juce::Image rebuilt = paintedPixels(*view);
        const RecordingContext rebuiltRecord = record(*view);
        EXPECT_EQ(differingPixels(kept, rebuilt), 0) << frame;
        // The calls are compared besides the pixels, since a missing or doubled call that changes
        // no pixel would not show in the images.
        expectSameRecord(keptRecord, rebuiltRecord);
    }
}

// Each section painted again and again over its own last frame, nothing painted under
// it (a scope's old columns stay where the next frame finds them): once the anti-aliased
// corners have settled over themselves, the boxes are written back from their kept pixels
// while the scopes inside them move every frame (the scopes' edge columns lie next to the
// boxes' sides, within their corners' reach), and the sections give the pixels of
// painting everything, at whole and fractional scales.
TEST_F(Sections, SectionBoxesAreKeptWhileTheirScopesMove)
{
    ChannelStrip strip(page->adapter, 1, true, service);
    strip.setBounds(0, 0, 219, 900);
    for (const char* id : {"snare.gate.on", "snare.eq.on", "snare.shaper.on", "snare.verb.on", "snare.preeq.on",
                           "snare.preshaper.on", "snare.synth.on"})
        processor.setRaw(id, 1.0f);
    // The raw writes above bypass the widgets; without this refresh the sections would still be
    // painted as off.
    strip.refreshHostValues();
    const auto paint = [&strip](juce::Image& image, float scale, bool kept) {
        // The switch is global to the process, so the lambda turns it back on before it returns.
        ui::widgets::tight::setEnabled(kept);
        for (StripSection* s : strip.visibleSections()) {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            // The origin is set after the scale, so the section's position is scaled too and lands
            // where the strip would paint it.
            g.setOrigin(s->getPosition());
            s->paintEntireComponent(g, false);
        }
        ui::widgets::tight::setEnabled(true);
    };
    std::uint32_t seed = 3;
    const auto move = [&] {
        for (auto& ring : scope(1).rings)
            for (int i = 0; i < 300; ++i) {
                // The generator runs in unsigned arithmetic, where overflow wraps by definition.
                // The top 24 bits divided by 2^24 give levels from 0 to just below 1, the same on
                // each run.
                seed = seed * 1664525u + 1013904223u;
                ring.push(static_cast<float>(seed >> 8) / 16777216.0f);
            }
        ++page->feed.ticks;
    };
    const auto reuses = [&strip] {
        std::vector<std::uint64_t> n;
        for (StripSection* s : strip.visibleSections())
            n.push_back(s->frameReuses());
        return n;
    };
    for (const bool pre : {true, false}) {
        strip.setPreStage(pre);
        for (const float scale : {1.0f, 0.861f}) {
            const auto where = std::string(pre ? "pre" : "post") + " scale " + std::to_string(scale);
            juce::Image kept(juce::Image::ARGB, 219, 900, true, juce::SoftwareImageType());
            // Both images start from the same opaque colour, so a difference can only come from
            // the two ways of painting.
            kept.clear(kept.getBounds(), juce::Colour(0xff102030));
            juce::Image plain = kept.createCopy();
            // A corner pixel of low coverage blended over itself moves by a step a paint.
            for (int frame = 0; frame < 160; ++frame)
                paint(kept, scale, true);
            for (int frame = 0; frame < 160; ++frame)
                paint(plain, scale, false);
            EXPECT_EQ(differingPixels(kept, plain), 0) << where;
            // Taken after the settling paints, so reuses during that phase do not count for the
            // four frames below.
            const std::vector<std::uint64_t> before = reuses();
            juce::Image last = kept.createCopy();
            for (int frame = 0; frame < 4; ++frame) {
                move();
                paint(kept, scale, true);
                paint(plain, scale, false);
                EXPECT_EQ(differingPixels(kept, plain), 0) << where << " frame " << frame;
                // Without this check the test could pass with scopes that stand still, where
                // keeping the boxes proves little.
                EXPECT_GT(differingPixels(last, kept), 0) << where << ": the scopes must move";
                last = kept.createCopy();
            }
            const std::vector<std::uint64_t> after = reuses();
            for (std::size_t i = 0; i < after.size(); ++i)
                EXPECT_GE(after[i] - before[i], 3u) << where << ", " << strip.visibleSections()[i]->label
                                                    << ": the box must be written back";
        }
    }
}

// The dimmed rows' layers blended by the sections give JUCE's pixels: a strip with its
// sections off (rows at 0.85) and unavailable (0.35), both stages, at whole and fractional
// scales, moved off the pixel grid's origin and under a clip that cuts through rows.
TEST_F(Sections, DimmedRowsBlendAsJuceBlendsTheirLayers)
{
    ChannelStrip strip(page->adapter, 1, true, service);
    strip.setBounds(0, 0, 219, 900);
    struct Case {
        float scale;
        juce::Point<float> offset;
        juce::Rectangle<int> clip;
    };
    // Each case has a scale, an offset and a clip, where an empty clip means none. The fractional
    // scales and offsets put row edges between pixels, where rounding in the blending would show
    // first.
    const Case cases[] = {{1.0f, {0.0f, 0.0f}, {}},       {0.861f, {0.0f, 0.0f}, {}}, {1.5f, {3.0f, 7.0f}, {}},
                          {2.0f, {0.0f, 0.0f}, {}},       {0.861f, {11.3f, 4.6f}, {}},
                          {1.0f, {5.0f, 5.0f}, {40, 100, 90, 300}}, {0.75f, {0.0f, 0.0f}, {0, 250, 219, 61}}};
    const auto paint = [&strip](const Case& c, bool composed) {
        StripSection::composeDimmedRows = composed;
        // Large enough for most cases. At scale 2 the 900 px strip is 1800 px tall, and its lower
        // part is cut off in both pictures alike.
        juce::Image image(juce::Image::ARGB, 480, 1400, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff102030));
        g.addTransform(juce::AffineTransform::scale(c.scale).translated(c.offset));
        // Set after the transform, so the clip is in the strip's units: {40, 100, 90, 300} with
        // the offset of 5 covers x 45 to 135 and y 105 to 405 of the image.
        if (!c.clip.isEmpty())
            g.reduceClipRegion(c.clip);
        strip.paintEntireComponent(g, false);
        return image;
    };
    int dimmed = 0;
    for (const bool unavailable : {false, true}) {
        for (const bool pre : {true, false}) {
            strip.setPreStage(pre);
            for (StripSection* s : strip.visibleSections()) {
                s->setUnavailableText(unavailable ? "Not in ARA mode" : "");
                for (const auto& r : s->rows)
                    dimmed += r.component->getAlpha() < 1.0f ? 1 : 0;
            }
            for (const Case& c : cases) {
                // The widgets keep their looks as images from the second paint on: both
                // pictures are taken with the kept looks in place.
                paint(c, true);
                paint(c, true);
                EXPECT_EQ(differingPixels(paint(c, true), paint(c, false)), 0)
                    << (unavailable ? "unavailable" : "off") << (pre ? " pre" : " post") << " scale " << c.scale
                    << " offset " << c.offset.toString() << " clip " << c.clip.toString();
            }
        }
    }
    EXPECT_GT(dimmed, 20) << "the rows must be dimmed for the comparison to mean anything";
    // composeDimmedRows is static and shared by all sections, so it is put back for the tests that
    // follow.
    StripSection::composeDimmedRows = true;
}


// A dimmed row's layer is kept from one paint to the next and made again once anything in
// the row changes: after each change the strip gives JUCE's pixels, and the picture moved.
TEST_F(Sections, KeptDimmedLayersFollowTheirRows)
{
    ChannelStrip strip(page->adapter, 1, true, service);
    strip.setBounds(0, 0, 219, 900);
    strip.setPreStage(false);
    const auto paint = [&strip](bool composed) {
        StripSection::composeDimmedRows = composed;
        juce::Image image(juce::Image::ARGB, 219, 900, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff102030));
        g.addTransform(juce::AffineTransform::scale(0.861f));
        strip.paintEntireComponent(g, false);
        // Restored inside the lambda, so the steps between two paints run with the normal setting.
        StripSection::composeDimmedRows = true;
        return image;
    };
    std::vector<juce::Component*> dimmedRows;
    for (StripSection* s : strip.visibleSections())
        for (const auto& r : s->rows)
            if (r.component->getAlpha() < 1.0f)
                dimmedRows.push_back(r.component);
    ASSERT_GT(dimmedRows.size(), 4u) << "the sections must be off for their rows to be dimmed";
    const auto sliders = [&] {
        std::vector<juce::Slider*> out;
        std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
            // Sliders can sit at any depth below a row, so the whole tree is walked. The pointers
            // stay valid because the strip lives to the end of the test.
            if (auto* s = dynamic_cast<juce::Slider*>(&c))
                out.push_back(s);
            for (auto* child : c.getChildren())
                walk(*child);
        };
        for (auto* r : dimmedRows)
            walk(*r);
        return out;
    }();
    ASSERT_FALSE(sliders.empty());
    auto& theme = ui::Theme::get();
    // The steps build on one another: the palette changes with the knobs already moved, and so on.
    // Each one is compared with the picture before it and not with the first.
    const struct Step {
        const char* what;
        std::function<void()> apply;
    } steps[] = {
        {"nothing", [] {}},
        {"knob values",
         [&] {
             for (auto* s : sliders)
                 s->setValue(s->getMinimum() + 0.3 * (s->getMaximum() - s->getMinimum()));
         }},
        {"palette", [&] { theme.setThemeIndex(1); }},
        {"a row's child hidden", [&] { sliders.front()->setVisible(false); }},
        {"the section on", [&] {
             processor.setRaw("snare.gate.on", 1.0f);
             strip.refreshHostValues();
         }},
    };
    paint(true);
    // The second paint is the starting picture, taken once the widgets have their kept looks in
    // place.
    juce::Image before = paint(true);
    for (const Step& step : steps) {
        step.apply();
        // Initialised from left to right: the first paint after the change has to notice it, the
        // second may use the renewed layer, and the last lets JUCE blend everything.
        const juce::Image kept = paint(true), again = paint(true), plain = paint(false);
        EXPECT_EQ(differingPixels(kept, plain), 0) << step.what;
        EXPECT_EQ(differingPixels(again, plain), 0) << step.what << ", painted again";
        // The view compares the characters, where two plain pointers would be compared by address.
        // The first step changes nothing, so its picture need not move.
        if (std::string_view(step.what) != "nothing") {
            EXPECT_GT(differingPixels(before, kept), 0) << step.what << " must show";
        }
        before = kept;
    }
    // The theme outlives the test, so the dark palette is set again for the next one.
    theme.setThemeIndex(0);
}

}  // namespace
}  // namespace kv6::test
