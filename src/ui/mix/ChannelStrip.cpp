/*
 * Builds and lays out one lane's mixer strip. The constructor creates both stages at once, three
 * pre sections and four post sections plus the pan fader, and preStage decides which set is
 * visible and placed. Knobs here are bound to parameters through slider attachments, while the two
 * pre sections without a switch parameter toggle through StripHost callbacks; refreshHostValues
 * re-reads such state. Sections are lent raw pointers to rows the strip owns, and callbacks hold
 * the host by pointer or reference, so the host must outlive the strip.
 */
#include "ui/mix/ChannelStrip.h"

#include "audio/params/ParamSlots.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/GlyphPaths.h"
#include "ui/widgets/LaneHints.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kv6::ui::mix {

namespace {

juce::String stripParamId(int lane, const char* suffix)
{
    return juce::String(params::laneParamId(clampLane(lane), suffix));
}

// getDefaultValue is normalised to 0..1 while the slider works in the parameter's own units, so
// the value is converted first. An unknown id leaves the slider as it is.
void setDefaultOnDoubleClick(juce::AudioProcessorValueTreeState& state, const juce::String& id, juce::Slider& s)
{
    if (auto* p = state.getParameter(id))
        s.setDoubleClickReturnValue(true, p->convertFrom0to1(p->getDefaultValue()));
}


}  // namespace

// --- knob rows ---------------------------------------------------------------------------------

const std::vector<KnobRow::Spec>& gateKnobSpecs()
{
    // The table is static, so it is built on the first call and the returned reference stays
    // valid. The suffix must match a parameter of the lane, or KnobRow shows the knob without
    // binding it.
    static const std::vector<KnobRow::Spec> s = {
        {"THRESH", "gate.thresh", "dB", false, formatWhole},
        {"ATTACK", "gate.attack", "ms", false, formatWholeOrTenth},
        {"HOLD", "gate.hold", "ms", false, formatWhole},
        {"RELEASE", "gate.release", "ms", false, formatWhole},
    };
    return s;
}
const std::vector<KnobRow::Spec>& shaperKnobSpecs()
{
    static const std::vector<KnobRow::Spec> s = {
        {"ATTACK", "shaper.attack", "", true, formatSignedWhole},
        {"SUSTAIN", "shaper.sustain", "", true, formatSignedWhole},
    };
    return s;
}
const std::vector<KnobRow::Spec>& reverbKnobSpecs()
{
    static const std::vector<KnobRow::Spec> s = {
        {"SIZE", "verb.size", "%", false, formatWhole},
        {"PRE-DLY", "verb.predelay", "ms", false, formatWhole},
        {"MIX", "verb.mix", "%", false, formatWhole},
    };
    return s;
}

// Ties each knob to its lane parameter for value, double-click default and undo capture.
// host.apvts() must not be null, as it is dereferenced at once. cols is the largest number of
// knobs in a row; below 1 it means a single row.
KnobRow::KnobRow(StripHost& host, int lane, std::vector<Spec> specs, int cols) : columns(cols)
{
    setName("Knob row");
    setTitle(host.laneName(lane) + " knobs");
    auto& state = *host.apvts();
    for (const Spec& spec : specs) {
        auto knob = std::make_unique<widgets::K6Knob>();
        knob->label = spec.label;
        knob->setName(spec.label);
        knob->setTitle(spec.label);
        knob->unit = spec.unit;
        knob->bipolar = spec.bipolar;
        knob->laneIndex = clampLane(lane);
        if (spec.format != nullptr)
            knob->valueFormatter = spec.format;
        addAndMakeVisible(*knob);
        const juce::String id = stripParamId(lane, spec.suffix);
        setDefaultOnDoubleClick(state, id, *knob);
        if (state.getParameter(id) != nullptr)
            attachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *knob));
        enableAllLanesGesture(*knob);
        // The callback keeps a raw pointer to the knob. The knob lives on the heap, so its address
        // does not change when the unique_ptr moves into knobs or that vector grows.
        auto* k = knob.get();
        shell::captureSliderGestures(*knob, host.paramUndo(), id, spec.label,
                                     [k] { return k->allLanesCapable && k->optionDown; }, true);
        knobs.push_back(std::move(knob));
    }
}

// A SliderAttachment refers to its slider, so the attachments are dropped while the knobs still
// exist, whatever order the members are declared in.
KnobRow::~KnobRow() { attachments.clear(); }

void KnobRow::resized()
{
    const int n = static_cast<int>(knobs.size());
    if (n == 0)
        return;
    // Four knobs in two columns give c = 2 and r = 2; at a height of 118 each row gets (118 - 6) /
    // 2 = 56 pixels and the second starts at 62. c is at most the number of knobs, so no column is
    // left empty in the first row.
    const int c = std::max(1, columns < 1 ? n : std::min(n, columns));
    const int r = (n + c - 1) / c;
    const int gap = r >= 2 ? 6 : 0;
    const int rowH = (getHeight() - (r - 1) * gap) / r;
    const int colW = getWidth() / c;
    for (int i = 0; i < n; ++i) {
        const int row = i / c, col = i % c;
        const int x = col * colW, y = row * (rowH + gap);
        knobs[static_cast<std::size_t>(i)]->setBounds(x, y, std::max(0, std::min(colW, getWidth() - x)),
                                                      std::max(0, std::min(rowH, getHeight() - y)));
    }
}

// --- synth -------------------------------------------------------------------------------------

SynthSection::GlyphChip::GlyphChip(StripHost& h, int l) : host(h), lane(l)
{
    setName("Wave glyph");
    setTitle(host.laneName(lane) + " wave glyph");
    setTooltip("Open the synth editor");
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void SynthSection::GlyphChip::mouseUp(const juce::MouseEvent& e)
{
    // JUCE sends mouseUp to the component that was pressed even when the pointer has left it, so
    // this test lets the user cancel by dragging off.
    if (e.x >= 0 && e.y >= 0 && e.x < getWidth() && e.y < getHeight())
        host.openSynthEditor(lane);
}

void SynthSection::GlyphChip::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    widgets::paintRoundedBox(g, bgInset, border, {0.0f, 0.0f, w, h},
                             std::min(h / 2.0f, static_cast<float>(Theme::get().radiusControl)));
    // The glyph is designed in a 24 by 14 box, scaled to fit inside a 5 pixel margin and centred.
    // At the 34 by 24 size set in SynthSection::resized, iw = 24 and ih = 14, so s = 1 and the
    // offset is 5, 5.
    const float iw = std::max(w - 10.0f, 0.0f), ih = std::max(h - 10.0f, 0.0f);
    const float s = std::min(iw / 24.0f, ih / 14.0f);
    const float tx = 5.0f + iw / 2.0f - 12.0f * s, ty = 5.0f + ih / 2.0f - 7.0f * s;
    const juce::Path glyphPath = widgets::glyphPath(widgets::parseGlyphPath(widgets::waveGlyphFor(host.synthWave(lane))));
    g.setColour(Theme::get().colour(laneKick + clampLane(lane)));
    widgets::tight::strokePath(g, glyphPath, juce::PathStrokeType(1.8f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                 juce::AffineTransform::scale(s).translated(tx, ty));
}

std::unique_ptr<juce::AccessibilityHandler> SynthSection::GlyphChip::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::button);
}

SynthSection::SynthSection(StripHost& host, int lane) : glyph(host, lane)
{
    setName("Synth section");
    setTitle(host.laneName(lane) + " synth");
    addAndMakeVisible(glyph);
    auto& state = *host.apvts();
    const struct {
        widgets::K6Knob* knob;
        const char* caption;
        const char* suffix;
        const char* undoName;
        bool bipolar;
    } rows[] = {{&mixKnob, "MIX", "synth.level", "Synth mix", true}, {&morphKnob, "MORPH MIX", "synth.morph", "Synth morph", false}};
    // fromUTF8 is needed because the text holds non-ASCII bytes, which juce::String's plain char
    // constructor does not accept. A hex escape takes in every hex digit after it, so a digit or a
    // letter from a to f must not directly follow one.
    mixKnob.setTooltip(juce::String::fromUTF8(
        "MIX: the crossfade between this lane's SAMPLE layer and its SYNTH layer. 0 % = the sample alone (the synth is silent) "
        "\xc2\xb7 50 % = both at half \xc2\xb7 100 % = the synth alone (the sample layer is silent). Linear, so the two legs sum "
        "flat; double-click returns to 50 %. The same knob as the strip's MIX."));
    morphKnob.setTooltip(juce::String::fromUTF8(
        "MORPH MIX: how far the sample is morphed toward the original drum\xe2\x80\x99s tone. This is the same control as MIX on "
        "the morph pad in the synth editor \xe2\x80\x94 not the MIX beside it, which crossfades the sample and synth layers."));
    for (const auto& r : rows) {
        r.knob->label = r.caption;
        r.knob->setName(r.caption);
        r.knob->setTitle(r.caption);
        r.knob->unit = "%";
        r.knob->laneIndex = clampLane(lane);
        r.knob->bipolar = r.bipolar;
        r.knob->valueFormatter = formatWhole;
        addAndMakeVisible(*r.knob);
        const juce::String id = stripParamId(lane, r.suffix);
        setDefaultOnDoubleClick(state, id, *r.knob);
        // Stays null when the parameter does not exist. The line below stores it in the member
        // that belongs to this knob, so the destructor can release both before the sliders go.
        auto attachment = state.getParameter(id) != nullptr
                              ? std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *r.knob)
                              : nullptr;
        (r.knob == &mixKnob ? mixAttachment : morphAttachment) = std::move(attachment);
        enableAllLanesGesture(*r.knob);
        auto* k = r.knob;
        shell::captureSliderGestures(*r.knob, host.paramUndo(), id, r.undoName,
                                     [k] { return k->allLanesCapable && k->optionDown; }, true);
    }
}

SynthSection::~SynthSection()
{
    morphAttachment.reset();
    mixAttachment.reset();
}

void SynthSection::resized()
{
    const int w = getWidth(), h = getHeight();
    // The chip takes 34 pixels and the knobs share the rest, the odd pixel going to morphKnob: a
    // width of 201 leaves r = 167, split into 83 and 84. Below 34 the chip shifts left by half the
    // shortage, so it stays centred and is cropped on both sides.
    const int c = std::min(w, 34);
    glyph.setBounds(-(34 - c) / 2, (h - 24) / 2, 34, 24);
    const int r = w - c;
    const int half = std::min(r, r / 2);
    mixKnob.setBounds(c, 0, half, h);
    morphKnob.setBounds(c + half, 0, r - half, h);
}

// --- header ------------------------------------------------------------------------------------

ChannelStrip::Header::Header(StripHost& h, int l) : host(h), lane(l)
{
    setName("Strip header");
    setTitle(host.laneName(lane) + " header");
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void ChannelStrip::Header::mouseUp(const juce::MouseEvent& e)
{
    if (e.x >= 0 && e.y >= 0 && e.x < getWidth() && e.y < getHeight())
        host.selectLane(lane);
}

void ChannelStrip::Header::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const int w = getWidth(), h = getHeight();
    // m is the room for the 7 pixel marker and shrinks on a very narrow header. From a width of 17
    // up, m = 7, the marker starts at x = 2 and the name at 7 + 2 + 6 = 15.
    const int m = std::min(std::max(w - 4, 0), 7);
    const float x0 = static_cast<float>(m / 2 - 1), y0 = static_cast<float>((h - 7) / 2);
    const juce::Colour laneColour = theme.colour(laneKick + clampLane(lane));
    g.setColour(laneColour);
    // In the colour-safe theme each lane also has a shape of its own, so lanes can be told apart
    // without relying on colour.
    if (!theme.colourSafe()) {
        widgets::tight::fillEllipse(g, x0, y0, 7.0f, 7.0f);
    } else {
        juce::Path p;
        switch (clampLane(lane)) {
        case 0: p.addEllipse(x0, y0, 7.0f, 7.0f); break;
        case 1: p.addRectangle(x0, y0, 7.0f, 7.0f); break;
        case 2: p.addTriangle(x0 + 3.5f, y0, x0 + 7.0f, y0 + 7.0f, x0, y0 + 7.0f); break;
        case 3:
            p.startNewSubPath(x0 + 3.5f, y0);
            p.lineTo(x0 + 7.0f, y0 + 3.5f);
            p.lineTo(x0 + 3.5f, y0 + 7.0f);
            p.lineTo(x0, y0 + 3.5f);
            p.closeSubPath();
            break;
        case 4: {
            juce::Path c;
            c.startNewSubPath(x0, y0);
            c.lineTo(x0 + 3.5f, y0 + 3.5f);
            c.lineTo(x0, y0 + 7.0f);
            c.startNewSubPath(x0 + 3.5f, y0);
            c.lineTo(x0 + 7.0f, y0 + 3.5f);
            c.lineTo(x0 + 3.5f, y0 + 7.0f);
            // The chevrons are open lines, so they are stroked here; p stays empty and the fill
            // after the switch draws nothing for this lane.
            widgets::tight::strokePath(g, c, juce::PathStrokeType(1.6f));
            break;
        }
        default:
            p.addRectangle(x0, y0 + 3.5f - 1.05f, 7.0f, 2.1f);
            p.addRectangle(x0 + 3.5f - 1.05f, y0, 2.1f, 7.0f);
            break;
        }
        widgets::tight::fillPath(g, p);
    }
    const int textX = m + 2 + std::min(std::max(w - 4, 0) - m, 6);
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(widgets::styles::heading16));
    g.drawText(host.laneName(lane), textX, 0, std::max(0, w - 2 - textX), h, juce::Justification::centredLeft, true);
}

// Kinds 1 and 2 have no switch parameter and toggle through the host, as host parameter indices 0
// and 1; the others bind to the lane's switch parameter. A value above 5 gives null.
std::unique_ptr<StripSection> makeStripSection(StripHost& host, int lane, logic::SectionKind kind)
{
    // Indexed by the numeric value of kind, so the order must follow the enum. Entries 1 and 2 are
    // placeholders that the branch below does not read.
    static const char* const switches[] = {"gate.on", "", "", "eq.on", "shaper.on", "verb.on"};
    const auto k = static_cast<unsigned>(kind);
    if (k > 5)
        return nullptr;
    const juce::String label = logic::sectionFullName(kind);
    const juce::String undoName = label + " on/off";
    std::unique_ptr<StripSection> s;
    if (k == 1 || k == 2) {
        const int i = static_cast<int>(k) - 1;
        s = std::make_unique<StripSection>(logic::sectionTitle(kind), lane, nullptr, juce::String(), host.paramUndo(), label);
        StripHost* h = &host;
        // In order, the callbacks read the state, write it, open an undo gesture on this one
        // index, commit it, and commit it for all lanes. They capture a host pointer and copies of
        // the rest, so they stay usable after this function returns.
        s->enableStateToggle([h, lane, i] { return h->sectionParam(lane, i) >= 0.5f; },
                             [h, lane, i](bool on) { h->setSectionParam(lane, i, on ? 1.0f : 0.0f); },
                             [h, lane, i] { h->beginPreFxGesture(lane, &i, 1); },
                             [h, undoName] { h->commitPreFxGesture(undoName); },
                             [h, undoName] { h->commitPreFxGestureAllLanes(undoName); });
    } else {
        s = std::make_unique<StripSection>(logic::sectionTitle(kind), lane, host.apvts(), stripParamId(lane, switches[k]),
                                           host.paramUndo(), label);
    }
    if (kind == logic::SectionKind::reverb) {
        s->secondaryText = "CONVOLUTION";
        s->repaint();
    }
    if (k <= 2) {
        const int m = static_cast<int>(k) + 1;
        StripHost* h = &host;
        // Kinds 0 to 2 are audition stages 1 to 3. Pressing the stage already auditioned asks for
        // 0, while pressing another switches straight over: with stage 2 active, the third section
        // requests 3. A lane outside 0 to 5 also requests 0.
        s->enablePreAudition([h, lane, m] { return h->previewStage(lane) == m; },
                             [h, lane, m] {
                                 int requested = 0;
                                 if (m >= 1 && m <= 3 && lane >= 0 && lane <= 5)
                                     requested = h->previewStage(lane) == m ? 0 : m;
                                 h->setPreviewStage(lane, requested);
                             });
    }
    return s;
}

// --- the strip ---------------------------------------------------------------------------------

ChannelStrip::ChannelStrip(StripHost& h, int l, bool pre, viz::K6VizService& service)
    : host(h), lane(l), preStage(pre), header(h, l)
{
    // Each row is created as an object the strip owns and then lent to its section with a height.
    // An EQ view has to exist before its band list and panel, which are built on a reference to
    // it.
    const juce::String L = host.laneName(lane);
    setName(L + " strip");
    setTitle(L + " channel strip");
    addAndMakeVisible(header);
    auto* state = host.apvts();
    shell::ParamUndo* undo = host.paramUndo();
    gateSection = makeStripSection(host, lane, logic::SectionKind::gate);
    gateView = std::make_unique<GateView>(host, lane);
    gateKnobs = std::make_unique<KnobRow>(host, lane, gateKnobSpecs(), 2);
    gateSection->addRow(gateView.get(), 42, true);
    // Two rows of knobs: 2 * 62 - 6 = 118 pixels, which KnobRow::resized splits into two rows of
    // 56 and a gap of 6.
    gateSection->addRow(gateKnobs.get(), 2 * 62 - 6, false);

    preEqSection = makeStripSection(host, lane, logic::SectionKind::preEq);
    preEqView = std::make_unique<EqView>(host, lane, true);
    preEqBands = std::make_unique<EqBandList>(*preEqView, lane, EqBandList::Shape::Chips);
    preEqPanel = std::make_unique<EqBandPanel>(host, lane, *preEqView);
    preEqSection->addRow(preEqView.get(), 42, true);
    preEqSection->addRow(preEqBands.get(), 20, false);
    preEqSection->addRow(preEqPanel.get(), 50, false);

    preShaperSection = makeStripSection(host, lane, logic::SectionKind::preShaper);
    preShaperCanvas = std::make_unique<PreShaperCanvas>(host, lane);
    preShaperKnobs = std::make_unique<PreKnobRow>(host, lane, preShaperKnobSpecs());
    preShaperSection->addRow(preShaperCanvas.get(), 42, true);
    preShaperSection->addRow(preShaperKnobs.get(), 50, false);

    eqSection = makeStripSection(host, lane, logic::SectionKind::eq);
    eqView = std::make_unique<EqView>(host, lane, false);
    eqBands = std::make_unique<EqBandList>(*eqView, lane, EqBandList::Shape::Chips);
    eqPanel = std::make_unique<EqBandPanel>(host, lane, *eqView);
    eqSection->addRow(eqView.get(), 42, true);
    eqSection->addRow(eqBands.get(), 20, false);
    eqSection->addRow(eqPanel.get(), 50, false);

    shaperSection = makeStripSection(host, lane, logic::SectionKind::shaper);
    shaperView = std::make_unique<ShaperView>(host, lane);
    shaperKnobs = std::make_unique<KnobRow>(host, lane, shaperKnobSpecs(), 0);
    shaperSection->addRow(shaperView.get(), 42, false);
    shaperSection->addRow(shaperKnobs.get(), 50, false);

    reverbSection = makeStripSection(host, lane, logic::SectionKind::reverb);
    irChip = std::make_unique<IrChip>(host, lane);
    reverbCanvas = std::make_unique<ReverbCanvas>(host, lane);
    reverbKnobs = std::make_unique<KnobRow>(host, lane, reverbKnobSpecs(), 0);
    reverbSection->addRow(irChip.get(), 26, false);
    reverbSection->addRow(reverbCanvas.get(), 42, false);
    reverbSection->addRow(reverbKnobs.get(), 50, false);

    // A scope draws while its section is switched on and available.
    const auto sectionLive = [](StripSection* sec) {
        // The state is read at each call, so the gate follows later toggles. It holds the section
        // by raw pointer and must not be called once the section is gone.
        return [sec] { return sec->isOn() && sec->unavailableText.isEmpty(); };
    };
    gateView->liveGate = sectionLive(gateSection.get());
    preEqView->spectrumGate = sectionLive(preEqSection.get());
    preShaperCanvas->liveGate = sectionLive(preShaperSection.get());
    eqView->spectrumGate = sectionLive(eqSection.get());
    shaperView->liveGate = sectionLive(shaperSection.get());
    reverbCanvas->liveGate = sectionLive(reverbSection.get());

    const std::pair<StripSection*, logic::SectionKind> expandable[] = {
        {gateSection.get(), logic::SectionKind::gate},     {preEqSection.get(), logic::SectionKind::preEq},
        {preShaperSection.get(), logic::SectionKind::preShaper}, {eqSection.get(), logic::SectionKind::eq},
        {shaperSection.get(), logic::SectionKind::shaper}, {reverbSection.get(), logic::SectionKind::reverb},
    };
    for (const auto& [s, kind] : expandable) {
        // kind is copied because expandable is local to the constructor, so a reference to it
        // would dangle by the time the callback runs.
        s->setExpandable([&hh = host, ln = lane, k = kind] { hh.openZoom(ln, k); });
        addAndMakeVisible(*s);
    }

    // Built directly and not through makeStripSection, whose switch table has no synth entry; it
    // expands into the synth editor instead of a zoom view.
    synthSection = std::make_unique<StripSection>("SYNTH", lane, state, stripParamId(lane, "synth.on"), undo, "");
    synthMix = std::make_unique<SynthSection>(host, lane);
    synthSection->addRow(synthMix.get(), 50, false);
    synthSection->setExpandable([&hh = host, ln = lane] { hh.openSynthEditor(ln); });
    addAndMakeVisible(*synthSection);

    panFader = std::make_unique<PanFaderSection>(host, lane, service);
    addAndMakeVisible(*panFader);
    applyStageVisibility();
    refreshUnavailableReasons();
}

ChannelStrip::~ChannelStrip()
{
    // Rows go before their sections, each band list and panel before its view.
    preEqPanel.reset();
    preEqBands.reset();
    eqPanel.reset();
    eqBands.reset();
    preEqView.reset();
    eqView.reset();
    gateView.reset();
    preShaperCanvas.reset();
    preShaperKnobs.reset();
    shaperView.reset();
    irChip.reset();
    reverbCanvas.reset();
}

// preStage has to change first, since the calls below read it. resized is called by hand because
// the component's own bounds have not changed, so JUCE would not call it.
void ChannelStrip::setPreStage(bool pre)
{
    if (pre == preStage)
        return;
    preStage = pre;
    applyStageVisibility();
    resized();
    repaint();
}

// The pan fader is told before the layout, so it already has its new mode when it gets its bounds.
// preferredHeight depends on wide too, but the strip does not resize itself; its owner has to ask
// again.
void ChannelStrip::setWide(bool w)
{
    if (w == wide)
        return;
    wide = w;
    panFader->setWide(w);
    resized();
    repaint();
}

void ChannelStrip::setHighlighted(bool on)
{
    if (on == highlighted)
        return;
    highlighted = on;
    repaint();
}

// Exactly one of the two sets is visible. The casts give the second list a single element type, as
// it mixes StripSection and PanFaderSection pointers.
void ChannelStrip::applyStageVisibility()
{
    for (StripSection* s : {gateSection.get(), preEqSection.get(), preShaperSection.get()})
        s->setVisible(preStage);
    for (juce::Component* s : {static_cast<juce::Component*>(eqSection.get()), static_cast<juce::Component*>(shaperSection.get()),
                               static_cast<juce::Component*>(reverbSection.get()), static_cast<juce::Component*>(synthSection.get()),
                               static_cast<juce::Component*>(panFader.get())})
        s->setVisible(!preStage);
}

// Passes on only a changed text. The reason depends on the kind and not on the lane, and the eq
// and synth sections are not asked about. The live gates set in the constructor treat an empty
// text as available, so a reason also stops that section's scope.
void ChannelStrip::refreshUnavailableReasons()
{
    const std::pair<StripSection*, logic::SectionKind> checked[] = {
        {gateSection.get(), logic::SectionKind::gate},         {preEqSection.get(), logic::SectionKind::preEq},
        {preShaperSection.get(), logic::SectionKind::preShaper}, {shaperSection.get(), logic::SectionKind::shaper},
        {reverbSection.get(), logic::SectionKind::reverb},
    };
    for (const auto& [s, kind] : checked) {
        const juce::String reason = host.sectionBlockReason(kind);
        if (reason != s->unavailableText)
            s->setUnavailableText(reason);
    }
}

// The three pre sections are the ones whose audition buttons, and for two of them the on/off
// switch, read the host through callbacks. Views are synced before the panels built on them, and a
// panel with its updating flag set is left alone.
void ChannelStrip::refreshHostValues()
{
    for (StripSection* s : {gateSection.get(), preEqSection.get(), preShaperSection.get()})
        s->refreshStates();
    preShaperKnobs->syncFromHost();
    preEqView->syncFromParams();
    eqView->syncFromParams();
    if (!preEqPanel->updating)
        preEqPanel->refresh();
    if (!eqPanel->updating)
        eqPanel->refresh();
}

std::vector<StripSection*> ChannelStrip::visibleSections() const
{
    if (preStage)
        return {gateSection.get(), preEqSection.get(), preShaperSection.get()};
    return {eqSection.get(), shaperSection.get(), reverbSection.get(), synthSection.get()};
}

// Row heights for the wide layout. Gate and pre EQ sit side by side, so the first row takes the
// taller; the pre shaper has the second row to itself.
std::pair<int, int> ChannelStrip::preRowHeights() const
{
    return {std::max(gateSection->preferredHeight(), preEqSection->preferredHeight()), preShaperSection->preferredHeight()};
}

std::pair<int, int> ChannelStrip::postRowHeights() const
{
    return {std::max(eqSection->preferredHeight(), reverbSection->preferredHeight()),
            std::max(shaperSection->preferredHeight(), synthSection->preferredHeight())};
}

// The result does not depend on preStage, so switching stage asks for no new height. Wide mode
// takes the taller stage: 14 is two gaps of 7, and 40 is the margins of 9 and 11 plus the 20 pixel
// header. Totals up to 268 give the minimum of 308, which is 268 + 40, so the two cases meet
// without a jump.
int ChannelStrip::preferredHeight() const
{
    if (wide) {
        const auto [a, b] = preRowHeights();
        const auto [c, d] = postRowHeights();
        const int A = b != 0 ? a + b + 14 : a + 7;
        const int h = std::max(A, c + d + 14);
        return h < 269 ? 308 : h + 40;
    }
    // 303 is the same 40, five gaps of 7 and 228 pixels left over for the pan fader.
    return eqSection->preferredHeight() + shaperSection->preferredHeight() + reverbSection->preferredHeight() +
           synthSection->preferredHeight() + 303;
}

void ChannelStrip::resized()
{
    // y is the next free line and R the height left, and gap and place keep their sum constant.
    // Each step takes no more than R, so when the strip is too short the later items shrink to 0
    // instead of running past the bottom margin.
    const int W = getWidth(), H = getHeight();
    const int t = std::min(H, 9);
    const int bottom = std::min(H - t, 11);
    const int C = std::max(H - t - bottom, 0);
    const int w = std::max(W - 16, 0);
    const int hh = std::min(C, 20);
    header.setBounds(8, t, w, hh);
    int y = t + hh;
    int R = C - hh;
    const auto gap = [&] {
        const int g = std::min(R, 7);
        y += g;
        R -= g;
    };
    const auto place = [&](juce::Component& c, int height) {
        gap();
        const int h = std::min(R, height);
        c.setBounds(8, y, w, h);
        y += h;
        R -= h;
    };
    if (!wide) {
        if (preStage) {
            StripSection* s[] = {gateSection.get(), preEqSection.get(), preShaperSection.get()};
            int target[3] = {s[0]->preferredHeight(), s[1]->preferredHeight(), s[2]->preferredHeight()};
            // 61 is the 40 pixels of margins and header plus three gaps of 7. Spare height is
            // shared equally and the remainder goes to the last section: E = 8 adds 2, 2 and 4.
            // With none to spare the preferred heights stand and place cuts off what does not fit.
            const int E = H - target[0] - target[1] - target[2] - 61;
            if (E >= 1) {
                for (int& v : target)
                    v += E / 3;
                target[2] += E - 3 * (E / 3);
            }
            for (int i = 0; i < 3; ++i)
                place(*s[i], target[i]);
        } else {
            for (StripSection* s : {eqSection.get(), shaperSection.get(), reverbSection.get(), synthSection.get()})
                place(*s, s->preferredHeight());
            gap();
            // The fader has no fixed height here; it takes all that the sections leave.
            panFader->setBounds(8, y, w, R);
        }
        return;
    }
    const int g = std::min(R, 7);
    const int y0 = t + hh + g;
    const int R0 = R - g;
    if (preStage) {
        const auto [a, b] = preRowHeights();
        // The second row takes whatever is left below the first, so its preferred height matters
        // only to preferredHeight.
        juce::ignoreUnused(b);
        const int top = std::min(R0, a);
        const int lw = std::min(w, (w - 7) / 2);
        const int cg = std::min(w - lw, 7);
        gateSection->setBounds(8, y0, lw, top);
        preEqSection->setBounds(8 + lw + cg, y0, w - lw - cg, top);
        const int rg = std::min(R0 - top, 7);
        preShaperSection->setBounds(8, y0 + top + rg, w, R0 - top - rg);
    } else {
        // The fader takes a column of 76 at the right over the full height. W = 300 gives w = 284,
        // w1 = 208 and a fader at x = 216; w2 = 201 then splits into 97, a gap of 7 and 97, with
        // the right column at x = 112.
        const int pw = std::min(w, 76);
        int w1 = w - pw;
        panFader->setBounds(8 + w1, y0, pw, R0);
        const int w2 = w1 - std::min(w1, 7);
        const int lw = std::min(w2, (w2 - 7) / 2);
        const int cg = std::min(w2 - lw, 7);
        const int rx = 8 + lw + cg, rw = w2 - lw - cg;
        const auto [c, d] = postRowHeights();
        juce::ignoreUnused(d);
        const int top = std::min(R0, c);
        const int rg = std::min(R0 - top, 7);
        const int bottomH = R0 - top - rg;
        eqSection->setBounds(8, y0, lw, top);
        shaperSection->setBounds(8, y0 + top + rg, lw, bottomH);
        reverbSection->setBounds(rx, y0, rw, top);
        synthSection->setBounds(rx, y0 + top + rg, rw, bottomH);
    }
}

// The area that paint covers with opaque pixels, or an empty rectangle when the panel colour or
// the component's alpha lets something through. The rounded corners reach in by the radius, so the
// inset is the radius rounded up plus one: a radius of 8 gives 9 on each side.
juce::Rectangle<int> ChannelStrip::opaqueInterior() const
{
    const auto& theme = Theme::get();
    if (!theme.colour(bgPanel).isOpaque() || getAlpha() < 1.0f)
        return {};
    return getLocalBounds().reduced(static_cast<int>(std::ceil(static_cast<float>(theme.radiusCard))) + 1);
}

void ChannelStrip::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const float r = static_cast<float>(theme.radiusCard);
    g.setColour(theme.colour(bgPanel));
    widgets::tight::fillRoundedRectangle(g, 0.0f, 0.0f, W, H, r);
    g.setColour(highlighted ? theme.colour(laneKick + clampLane(lane)) : theme.colour(border));
    // The half-pixel inset centres the 1 pixel line on the pixels at the edge, so the border is
    // not cut off by the component's bounds.
    widgets::tight::drawRoundedRectangle(g, 0.5f, 0.5f, std::max(W - 1.0f, 0.0f), std::max(H - 1.0f, 0.0f), r, 1.0f);
}

}  // namespace kv6::ui::mix
