/*
 * Builds and runs the synth editor for one lane around a working copy of that lane's synth record.
 * Most controls write a field of the copy and call recordChanged; MIX and solo are parameters
 * instead. Outside changes enter through parameterChanged, are deferred to the message thread and
 * end in reread, which reloads the copy and refreshes the controls without notifications. Controls
 * have to be set up before buildCards places them in the cards, and the wells and hero plots point
 * at state held here.
 */
#include "ui/synthed/SynthEditOverlay.h"

#include "audio/params/ParamTable.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::synthed {

namespace {

constexpr widgets::FontSpec kLabelFont{10.5f, 800, 1.5f};

// Adds 16 px to each label's text width and rounds the sum up, so the last segment is not cut:
// texts of 20.3 and 30.4 px give 82.7, hence 83.
int segmentGroupWidth(const juce::StringArray& labels)
{
    const juce::Font f = widgets::makeFont(kLabelFont);
    float w = 0.0f;
    for (const auto& l : labels)
        w += widgets::textWidth(f, l.toRawUTF8()).width + 16.0f;
    return static_cast<int>(std::ceil(w));
}

}  // namespace

// The order matters: the record is loaded before the controls take their values from it, the
// controls exist before the cards use them, and parameter listeners are added only when everything
// they refresh has been built.
SynthEditOverlay::SynthEditOverlay(SynthEditDeps d) : deps(std::move(d))
{
    setName("Synth editor");
    setTitle("Synth editor");
    lane = juce::jlimit(0, 5, deps.lane);
    if (deps.params != nullptr) {
        paramUndo = std::make_unique<shell::ParamUndo>(deps.params);
        paramUndo->host = deps.undoHost;
        // Collects the ids of this lane's synth parameters that really exist in the tree. The same
        // list serves to add the listeners here and to remove them in the destructor, so it must
        // not change in between.
        const std::string prefix = laneParamId(lane, "synth.");
        for (const params::ParamSpec& row : params::paramTable())
            if (row.id != nullptr && std::string_view(row.id).starts_with(prefix) &&
                deps.params->getParameter(row.id) != nullptr)
                laneSynthIds.add(row.id);
    }
    if (deps.getRecord)
        record = finiteSynthRecord(deps.getRecord(lane));
    // Both slots start with the same record, so A and B are equal until one of them is edited.
    abSlots = {record, record};
    recipeIndex = logic::matchRecipe(record);

    // This creates the close, previous and next buttons, whose pointers the list below reads;
    // called later, it would leave null pointers there.
    buildControls();
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &titleLabel, &enableToggle, closeButton.get(), &recipeChip, previousButton.get(), nextButton.get(), &abGroup,
             &copyChip})
        addAndMakeVisible(c);

    waveRow.owner = pad.owner = variations.owner = morphBrowser.owner = this;
    addChildComponent(morphBrowser);
    if (deps.laneMorphPath)
        morphBrowser.selectedPath = deps.laneMorphPath(lane);
    // The second argument extends the listening to nested children. mouseDown needs that to notice
    // a press on a knob or a card while the morph browser is open.
    addMouseListener(this, true);

    // The plots receive addresses, not copies, so they see an edit of the record at their next
    // paint. It also means that the record and the twin must stay in place as long as the plots
    // do.
    heroScope.twin = &twin;
    heroScope.lane = lane;
    heroSpectrum.twin = &twin;
    heroSpectrum.record = &record;
    heroSpectrum.lane = lane;
    addAndMakeVisible(heroScope);
    addAndMakeVisible(heroSpectrum);

    for (int i = 0; i < 8; ++i) {
        cards[static_cast<std::size_t>(i)] = std::make_unique<SynthCard>(i, lane);
        addAndMakeVisible(*cards[static_cast<std::size_t>(i)]);
    }

    double rate = deps.sessionSampleRate ? deps.sessionSampleRate() : 0.0;
    // NaN and values up to zero fail the first test, infinity needs the second; each leads to
    // 44100 Hz, so the curves have a usable rate.
    if (!(rate > 0.0) || !std::isfinite(rate))
        rate = 44100.0;
    for (SynthWell* w : std::initializer_list<SynthWell*>{&waveCycle, &pitchCurve, &noiseShape, &filterShape, &envClick,
                                                          &velocityCurve, &blendTimeline}) {
        w->record = &record;
        w->lane = lane;
        w->sampleRate = rate;
        w->repaint();
    }
    buildCards();

    // The two ids outside the synth prefix are named separately, here and in the destructor.
    if (deps.params != nullptr) {
        deps.params->addParameterListener("input.mode", this);
        deps.params->addParameterListener(laneParamId(lane, "stealth"), this);
        for (const auto& id : laneSynthIds)
            deps.params->addParameterListener(id, this);
    }

    refreshOffsetModes();
    renderTwin();
    refreshCards();
    syncRecipeChip();
    if (deps.viz != nullptr)
        deps.viz->addClient(this);
    themeFollower.owner = this;
    Theme::addListener(&themeFollower);
}

SynthEditOverlay::~SynthEditOverlay()
{
    Theme::removeListener(&themeFollower);
    cancelPendingUpdate();
    if (deps.params != nullptr) {
        deps.params->removeParameterListener("input.mode", this);
        deps.params->removeParameterListener(laneParamId(lane, "stealth"), this);
        for (const auto& id : laneSynthIds)
            deps.params->removeParameterListener(id, this);
    }
    if (deps.viz != nullptr)
        deps.viz->removeClient(this);
    // These are the knob and hover pairs that buildCards registers through its laws table; a
    // change to either list has to be made in both.
    recordKnobs[9].removeMouseListener(&lawHovers[0]);
    recordKnobs[8].removeMouseListener(&lawHovers[1]);
    recordKnobs[6].removeMouseListener(&lawHovers[2]);
    removeMouseListener(this);
}

// Parameters store a normalised 0..1 value, so this converts to the parameter's own range. Without
// a tree, or with an unknown id, the caller's fallback comes back.
float SynthEditOverlay::paramValue(const juce::String& id, float fallback) const
{
    auto* p = deps.params != nullptr ? deps.params->getParameter(id) : nullptr;
    return p != nullptr ? p->convertFrom0to1(p->getValue()) : fallback;
}

double SynthEditOverlay::mixValue() const { return mixKnob.getValue(); }

// Sets up one of the nine table-driven knobs: table 0 picks a voice row, any other value a filter
// row. Table and row are captured by value, so a later edit reaches the same field that the
// starting value was read from.
void SynthEditOverlay::setupSpecKnob(widgets::K6Knob& k, int table, int row)
{
    const logic::KnobSpec& spec =
        table == 0 ? logic::voiceKnobSpecs()[static_cast<std::size_t>(row)] : logic::filterKnobSpecs()[static_cast<std::size_t>(row)];
    const double def =
        table == 0 ? logic::voiceKnobDefaults()[static_cast<std::size_t>(row)] : logic::filterKnobDefaults()[static_cast<std::size_t>(row)];
    const juce::String label = juce::String::fromUTF8(spec.label);
    k.label = label;
    k.setName(label);
    k.setTitle(label);
    k.unit = juce::String::fromUTF8(spec.unit);
    k.laneIndex = lane;
    // The range has to come before the value, because a slider clamps the value to the range it
    // has at that moment.
    k.setRange(spec.min, spec.max, 0.0);
    const int format = spec.format;
    k.valueFormatter = [format](double v) { return juce::String(logic::specValueText(format, v)); };
    // No notification is sent and the change callback is not set yet, so loading the value cannot
    // write the record.
    k.setValue(logic::specKnobValue(record, table, row), juce::dontSendNotification);
    // A double-click, or a single click with Alt held, returns the knob to its default.
    k.setDoubleClickReturnValue(true, def, juce::ModifierKeys::altModifier);
    k.onValueChange = [this, &k, table, row] {
        const double v = k.getValue();
        if (!std::isfinite(v))
            return;
        logic::setSpecKnobValue(record, table, row, v);
        recordChanged();
    };
    captureRecordKnob(k);
}

// Sets up a knob bound to one record field. The oscillator knobs ignore the row's range, unit,
// format and bipolar flag and run from 0 to 100 %, while label, default, tooltip and field still
// come from the row.
void SynthEditOverlay::setupRecordKnob(widgets::K6Knob& k, const logic::RecordKnobSpec& spec, bool oscillator)
{
    const juce::String label = juce::String::fromUTF8(spec.label);
    k.label = label;
    k.setName(label);
    k.setTitle(label);
    k.unit = oscillator ? juce::String("%") : juce::String::fromUTF8(spec.unit);
    k.laneIndex = lane;
    k.setRange(oscillator ? 0.0 : spec.min, oscillator ? 100.0 : spec.max, 0.0);
    k.setDoubleClickReturnValue(true, spec.def, juce::ModifierKeys::altModifier);
    k.bipolar = !oscillator && spec.bipolar != 0;
    k.setTooltip(juce::String::fromUTF8(spec.tooltip));
    const int format = oscillator ? 0 : spec.format;
    k.valueFormatter = [format](double v) { return juce::String(formatKnobValue(format, v)); };
    const int field = spec.field;
    k.setValue(logic::readRecordField(record, field), juce::dontSendNotification);
    k.onValueChange = [this, &k, field] {
        const double v = k.getValue();
        if (!std::isfinite(v))
            return;
        logic::writeRecordField(record, field, static_cast<float>(v));
        // Two of the velocity amounts have a separate on flag, which must follow the amount:
        // turning the knob to 35 sets the flag, turning it back to 0 clears it.
        if (field == logic::velcutoff)
            record.velCutoffOn = v > 0.0 ? 1 : 0;
        if (field == logic::vellevel)
            record.velLevelOn = v > 0.0 ? 1 : 0;
        recordChanged();
    };
    captureRecordKnob(k);
}

// Brackets a drag with openStep and closeStep, so its many value changes belong to one step. The
// gestureActive tests keep a drag that starts inside an open step from opening another, and an end
// without an open step from closing one.
void SynthEditOverlay::captureRecordKnob(widgets::K6Knob& k)
{
    k.onDragStart = [this] {
        if (!gestureActive)
            openStep();
    };
    k.onDragEnd = [this] {
        if (gestureActive)
            closeStep();
    };
}

void SynthEditOverlay::buildControls()
{
    const juce::String titleText = juce::String::fromUTF8(laneDisplayName(lane)) + juce::String::fromUTF8(" \xe2\x80\x94 Synth");
    titleLabel.setName("Synth editor name");
    titleLabel.setText(titleText, juce::dontSendNotification);
    titleLabel.setTitle(titleText);
    titleLabel.setTooltip(juce::String::fromUTF8("Layered under the sample, pre-blend \xe2\x80\x94 retriggers with every detected hit"));
    titleLabel.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
    // With clicks switched off, a press on the title goes to the overlay behind it.
    titleLabel.setInterceptsMouseClicks(false, false);

    enableToggle.setName("Synth enable");
    enableToggle.setTooltip(juce::String::fromUTF8("Mirrors the strip\xe2\x80\x99s SYNTH switch"));
    // The binding needs an existing parameter; without one the toggle is shown but drives nothing.
    const juce::String onId = laneParamId(lane, "synth.on");
    if (deps.params != nullptr && deps.params->getParameter(onId) != nullptr)
        enableBinding = std::make_unique<shell::ParameterButtonUndo>(*deps.params, onId, enableToggle, paramUndo.get(),
                                                                     "Synth on/off", nullptr);

    closeButton = std::make_unique<widgets::K6IconButton>("Close synth editor", 0, 17);
    closeButton->onClick = [this] {
        if (deps.onClose)
            deps.onClose();
    };

    recipeChip.setTooltip(juce::String::fromUTF8(
        "Factory recipes by drum family; opens on this lane's family. Applying one is one record write."));
    const auto& recipes = logic::factoryRecipes();
    // Lists the recipes under their family headings. An item id is the recipe's index plus one,
    // because id 0 means no selection in a combo box: recipe 0 has id 1, and onChange subtracts
    // the one again. Rows with an empty name are left out but keep their index.
    for (int f = 0; f < 6; ++f) {
        recipeChip.addSectionHeading(logic::recipeFamilyHeadings()[static_cast<std::size_t>(f)]);
        for (std::size_t i = 0; i < recipes.size(); ++i)
            if (static_cast<int>(recipes[i].family) == f && recipes[i].name[0] != '\0')
                recipeChip.addItem(juce::String::fromUTF8(recipes[i].name), static_cast<int>(i) + 1);
    }
    recipeChip.onChange = [this] {
        const int id = recipeChip.getSelectedId();
        if (id > 0)
            applyRecipe(id - 1);
    };

    previousButton = std::make_unique<widgets::K6IconButton>("Previous preset", 1, 21);
    previousButton->setTooltip("Previous preset");
    // Adding 23 steps back by one without going negative: 5 gives 28 % 24 = 4, and 0 wraps to 23.
    // A negative index means no recipe matches, so previous starts from the last recipe and next
    // from the first.
    previousButton->onClick = [this] { applyRecipe(recipeIndex < 0 ? 23 : (recipeIndex + 23) % 24); };
    nextButton = std::make_unique<widgets::K6IconButton>("Next preset", 1, 22);
    nextButton->setTooltip("Next preset");
    nextButton->onClick = [this] { applyRecipe(recipeIndex < 0 ? 0 : (recipeIndex + 1) % 24); };

    abGroup.onChange = [this](int i) { switchAb(i); };

    copyChip.setTooltip(juce::String::fromUTF8("Copy this lane's synth record (DSP fields; the target keeps its MORPH settings) "
                                               "to another lane, or to all."));
    // Lane ids run from 1 to 6 without this lane's own, and 100 stands for all lanes: the editor
    // of lane 2 offers 1, 2, 4, 5, 6 and 100. copyToLanes receives this raw id, not a lane index.
    for (int l = 0; l < 6; ++l)
        if (l != lane)
            copyChip.addItem(laneDisplayName(l), l + 1);
    copyChip.addItem("ALL LANES", 100);
    copyChip.setText("COPY TO", juce::dontSendNotification);
    copyChip.onChange = [this] { copyToLanes(copyChip.getSelectedId()); };

    for (int i = 0; i < 5; ++i)
        setupSpecKnob(voiceKnobs[static_cast<std::size_t>(i)], 0, i);
    for (int i = 0; i < 4; ++i)
        setupSpecKnob(filterKnobs[static_cast<std::size_t>(i)], 1, i);
    for (std::size_t i = 0; i < recordKnobs.size(); ++i)
        setupRecordKnob(recordKnobs[i], logic::recordKnobSpecs()[i], false);
    for (std::size_t i = 0; i < oscKnobs.size(); ++i)
        setupRecordKnob(oscKnobs[i], logic::oscillatorKnobSpecs()[i], true);

    ratioChip.setTooltip(juce::String::fromUTF8(
        "OSC 2's pitch against FREQ: SUB an octave down \xc2\xb7 UNISON \xc2\xb7 FIFTH (the 909 toms' pair) \xc2\xb7 SNARE 330/180 "
        "(the 909 snare's pair) \xc2\xb7 OCTAVE."));
    const char* ratios[] = {"SUB", "UNISON", "FIFTH", "SNARE", "OCTAVE"};
    for (int i = 0; i < 5; ++i)
        ratioChip.addItem(ratios[i], i + 1);
    ratioChip.onChange = [this] {
        const int id = ratioChip.getSelectedId();
        if (id <= 0)
            return;
        // Ids 1..5 map to the stored values 0..4; syncControls does the reverse.
        record.osc2ratio = static_cast<std::uint8_t>(id <= 4 ? id - 1 : 4);
        recordChanged();
    };

    rangeRibbon.lane = lane;
    // The literal is split before the digits of 100 because a hex escape takes in all hex digits
    // that follow it, and would swallow them.
    rangeRibbon.setTooltip(juce::String::fromUTF8(
        "RANGE: the synth fires only for hits between these levels (0\xe2\x80\x93" "100 % of the detected hit level) \xe2\x80\x94 "
        "reinforce only the hard hits, or only the ghosts. Drag an end; double-click an end resets it."));
    rangeRibbon.onRangeChange = [this](double lo, double hi) {
        if (!std::isfinite(lo) || !std::isfinite(hi))
            return;
        record.velmin = static_cast<float>(lo);
        record.velmax = static_cast<float>(hi);
        recordChanged();
    };
    captureCanvas(rangeRibbon);

    // The callback is assigned after this selection, so the starting mode does not write the
    // record; syncControls then shows the record's own mode.
    noiseModeGroup.setSelected(2);
    noiseModeGroup.onChange = [this](int i) {
        record.noisemode = static_cast<std::uint8_t>(juce::jlimit(0, 2, i));
        recordChanged();
    };
    filterModeGroup.onChange = [this](int i) {
        record.fmode = static_cast<std::uint8_t>(juce::jlimit(0, 2, i));
        recordChanged();
    };

    noteLabel.setName("Note snap");
    noteLabel.setTitle("Nearest note");
    noteLabel.setFont(widgets::makeFont({12.0f, 700, 1.9f}));
    noteLabel.setJustificationType(juce::Justification::centred);
    noteLabel.setInterceptsMouseClicks(false, false);
    noteLabel.setText(nearestNoteText(record.freq), juce::dontSendNotification);

    mixKnob.label = "MIX";
    mixKnob.setName("MIX");
    mixKnob.setTitle("MIX");
    mixKnob.unit = "%";
    mixKnob.laneIndex = lane;
    mixKnob.setRange(0.0, 100.0, 0.0);
    mixKnob.setValue(50.0, juce::dontSendNotification);
    mixKnob.setDoubleClickReturnValue(true, 50.0, juce::ModifierKeys::altModifier);
    mixKnob.bipolar = true;
    mixKnob.setTooltip(juce::String::fromUTF8(
        "MIX: the crossfade between this lane's SAMPLE layer and its SYNTH layer. 0 % = the sample alone (the synth is silent) "
        "\xc2\xb7 50 % = both at half \xc2\xb7 100 % = the synth alone (the sample layer is silent). Linear, so the two legs sum "
        "flat; double-click returns to 50 %. The same knob as the strip's MIX."));
    mixKnob.valueFormatter = [](double v) { return juce::String(formatKnobValue(0, v)); };
    // MIX has no field in the record, so it does not call recordChanged. The attachment carries
    // the value to the parameter, and only the twin and the blend text have to follow here.
    mixKnob.onValueChange = [this] {
        renderTwin();
        updateBlendReadout();
    };
    const juce::String levelId = laneParamId(lane, "synth.level");
    if (deps.params != nullptr && deps.params->getParameter(levelId) != nullptr) {
        // Creating the attachment pushes the parameter's current value into the knob, so
        // onValueChange may already run here, before the constructor has made the cards.
        mixAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(*deps.params, levelId, mixKnob);
        mixGestureFinish = shell::captureSliderGestures(mixKnob, paramUndo.get(), [levelId] { return juce::StringArray{levelId}; },
                                                        "Synth mix", nullptr, nullptr, true);
    }

    for (widgets::K6Button* b : {&polarityButton, &soloButton}) {
        b->textInset = 14.0;
        b->setClickingTogglesState(true);
        // The button is drawn from selected, which is kept equal to the toggle state. This
        // callback also comes for hover and press changes, so it repaints only when the two
        // differ.
        b->onStateChange = [b] {
            if (b->selected != b->getToggleState()) {
                b->selected = b->getToggleState();
                b->repaint();
            }
        };
    }
    polarityButton.setName("Polarity flip");
    polarityButton.setTitle("Polarity flip");
    polarityButton.setTooltip(juce::String::fromUTF8(
        "Flip the synth layer's polarity (\xe2\x88\x92). Check the blend in mono against the sample's low end."));
    polarityButton.onClick = [this] {
        // The click has already flipped the toggle when onClick runs, so the new state can be read
        // directly.
        record.polarity = polarityButton.getToggleState() ? 1 : 0;
        recordChanged();
    };
    soloButton.setName("Synth solo");
    soloButton.setTitle("Synth solo");
    soloButton.setTooltip(juce::String::fromUTF8(
        "Audition the synth layer alone on this lane: samples, stack and dry muted; morph, reverb and the strip still run. "
        "Automatable."));
    soloButton.onClick = [this] { soloClicked(); };
    soloButton.setToggleState(paramValue(laneParamId(lane, "synth.solo"), 0.0f) >= 0.5f, juce::dontSendNotification);

    blendLabel.setName("Blend readout");
    blendLabel.setTitle("Blend readout");
    blendLabel.setJustificationType(juce::Justification::centredLeft);
    blendLabel.setInterceptsMouseClicks(false, false);
    blendLabel.setFont(widgets::makeFont(kLabelFont));

    morphToggle.setClickingTogglesState(true);
    // The card is repainted because its dimming layer depends on morphon.
    morphToggle.onClick = [this] {
        record.morphon = morphToggle.getToggleState() ? 1 : 0;
        writeRecord();
        cards[7]->repaint();
    };
    selectButton.onClick = [this] { toggleBrowser(); };
    applyThemeColours();
    // Comes last, so that every control set up above shows the loaded record, without
    // notifications.
    syncControls();
}

// Labels keep the colours they are given instead of asking the theme when they paint, so this has
// to run again whenever the theme changes.
void SynthEditOverlay::applyThemeColours()
{
    auto& theme = Theme::get();
    titleLabel.setColour(juce::Label::textColourId, theme.colour(textBright));
    noteLabel.setColour(juce::Label::textColourId, theme.colour(laneColourIndex(lane)));
    noteLabel.setColour(juce::Label::backgroundColourId, theme.colour(plotBg));
    noteLabel.setColour(juce::Label::outlineColourId, theme.colour(borderSoft));
    blendLabel.setColour(juce::Label::textColourId, theme.colour(textMuted));
    repaint();
}

// Wires the controls into the eight cards. Cards and wells receive plain pointers to members of
// the overlay and own none of them. Several wells also get the knobs of their own card, so the
// curve and the knob below it work on the same control.
void SynthEditOverlay::buildCards()
{
    using Mini = SynthCard::MiniEntry;
    auto& tone = *cards[0];
    tone.body = &waveCycle;
    tone.addAndMakeVisible(waveCycle);
    waveCycle.waveRow = &waveRow;
    waveCycle.addAndMakeVisible(waveRow);
    tone.companion = &noteLabel;
    tone.companionSize = {84, 22};
    tone.addAndMakeVisible(noteLabel);
    tone.setKnobs({&voiceKnobs[0]});
    tone.setMiniRow({Mini{&oscKnobs[0], false, {}, 0}, Mini{&ratioChip, true, "RATIO", 84}});

    auto& pitch = *cards[1];
    pitch.body = &pitchCurve;
    pitch.addAndMakeVisible(pitchCurve);
    pitch.setKnobs({&recordKnobs[0], &recordKnobs[1]});
    pitch.setMiniRow({Mini{&voiceKnobs[1], false, {}, 0}});
    pitchCurve.envTimeKnob = &recordKnobs[1];
    pitchCurve.pitchEnvKnob = &recordKnobs[0];

    auto& noise = *cards[2];
    noise.body = &noiseShape;
    noise.addAndMakeVisible(noiseShape);
    noise.setKnobs({&voiceKnobs[3], &voiceKnobs[4]});
    // Entries with a caption bring a width of their own, here measured from the segment labels;
    // the knobs carry their own label and pass 0.
    noise.setMiniRow({Mini{&noiseModeGroup, true, "NOISE MODE", segmentGroupWidth(noiseModeGroup.labels)},
                      Mini{&recordKnobs[5], false, {}, 0}, Mini{&oscKnobs[1], false, {}, 0}});
    noiseShape.noiseFreqKnob = &voiceKnobs[4];
    noiseShape.noiseLevelKnob = &voiceKnobs[3];

    auto& filter = *cards[3];
    filter.body = &filterShape;
    filter.addAndMakeVisible(filterShape);
    filter.setKnobs({&filterKnobs[0], &filterKnobs[1], &filterKnobs[2]});
    filter.setMiniRow({Mini{&filterModeGroup, true, "FILTER MODE", segmentGroupWidth(filterModeGroup.labels)},
                       Mini{&filterKnobs[3], false, {}, 0}});
    filterShape.cutoffKnob = &filterKnobs[0];
    filterShape.resoKnob = &filterKnobs[1];

    auto& env = *cards[4];
    env.body = &envClick;
    env.addAndMakeVisible(envClick);
    env.setKnobs({&voiceKnobs[2], &recordKnobs[3]});
    env.setMiniRow({Mini{&recordKnobs[2], false, {}, 0}, Mini{&recordKnobs[4], false, {}, 0}});
    envClick.decayKnob = &voiceKnobs[2];
    envClick.clickKnob = &recordKnobs[3];

    auto& dyn = *cards[5];
    dyn.body = &velocityCurve;
    dyn.addAndMakeVisible(velocityCurve);
    velocityCurve.rangeRibbon = &rangeRibbon;
    velocityCurve.addAndMakeVisible(rangeRibbon);
    dyn.setKnobs({&recordKnobs[7], &recordKnobs[10]});
    dyn.setMiniRow({Mini{&recordKnobs[9], false, {}, 0}, Mini{&recordKnobs[8], false, {}, 0},
                    Mini{&recordKnobs[6], false, {}, 0}});
    velocityCurve.levelKnob = &recordKnobs[7];

    auto& blend = *cards[6];
    blend.body = &blendTimeline;
    blend.addAndMakeVisible(blendTimeline);
    blend.setKnobs({&mixKnob, &recordKnobs[11], &recordKnobs[12]});
    blendRow.polarity = &polarityButton;
    blendRow.solo = &soloButton;
    blendRow.readout = &blendLabel;
    // The widths are measured once here and reused at each layout of the row, so a later change of
    // button text would need them measured again.
    blendRow.polarityWidth = polarityButton.idealWidth();
    blendRow.soloWidth = soloButton.idealWidth();
    blendRow.addAndMakeVisible(polarityButton);
    blendRow.addAndMakeVisible(soloButton);
    blendRow.addAndMakeVisible(blendLabel);
    blend.strip = &blendRow;
    blend.addAndMakeVisible(blendRow);
    blendTimeline.offsetKnob = &recordKnobs[11];
    blendTimeline.duckKnob = &recordKnobs[12];

    // Of the seven wells, waveCycle is the one that gets neither the gesture capture nor the write
    // hold.
    captureCanvas(pitchCurve);
    captureCanvas(noiseShape);
    captureCanvas(filterShape);
    captureCanvas(envClick);
    captureCanvas(velocityCurve);
    captureCanvas(blendTimeline);
    for (SynthWell* well : std::initializer_list<SynthWell*>{&pitchCurve, &noiseShape, &filterShape, &envClick,
                                                             &velocityCurve, &blendTimeline})
        well->onWrites = [this](bool begin) { holdWrites(begin); };

    // Knobs 9, 8 and 6 stand for laws 1, 2 and 3, in the order of the card's small row. Hovering
    // is observed by a listener on the knob, so the knob's own mouse handling stays as it is.
    const int laws[3] = {9, 8, 6};
    for (int i = 0; i < 3; ++i) {
        lawHovers[static_cast<std::size_t>(i)].law = i + 1;
        lawHovers[static_cast<std::size_t>(i)].target = &velocityCurve;
        recordKnobs[static_cast<std::size_t>(laws[i])].addMouseListener(&lawHovers[static_cast<std::size_t>(i)], false);
    }

    // The morph card has no body and no knob row. Its parts are a header, extras placed by the
    // overlay's resized, and texts drawn by the paint callback in areas that resized stores.
    auto& morph = *cards[7];
    morph.header = &morphToggle;
    morph.headerSize = {27, 32, 4, 19};
    morph.addAndMakeVisible(morphToggle);
    morph.addExtra(&selectButton);
    morph.addExtra(&pad);
    morph.addExtra(&variations);
    morph.paintCallback = [this](juce::Graphics& g) {
        auto& theme = Theme::get();
        widgets::paintRoundedBox(g, bgInset, border, morphNameBox.toFloat(),
                                 std::min(morphNameBox.getHeight() / 2.0f, static_cast<float>(theme.radiusControl)));
        // Reduces the path to a bare name, accepting both kinds of slash: kits/Deep.morph becomes
        // Deep. The length test leaves a file called just .morph unchanged instead of making its
        // name empty.
        std::string name = deps.laneMorphPath ? deps.laneMorphPath(lane) : std::string();
        if (const auto cut = name.find_last_of("/\\"); cut != std::string::npos)
            name = name.substr(cut + 1);
        if (name.size() > 6 && name.ends_with(".morph"))
            name.resize(name.size() - 6);
        const bool missing = !name.empty() && deps.laneMorphMissing && !deps.laneMorphMissing(lane).empty();
        if (missing)
            name += " (missing)";
        if (!name.empty()) {
            g.setColour(theme.colour(missing ? warn : textBright));
            g.setFont(widgets::makeFont({12.0f, 700, 1.9f}));
            g.drawText(juce::String::fromUTF8(name.c_str()),
                       juce::Rectangle<int>(morphNameBox.getX() + 8, morphNameBox.getY(), std::max(morphNameBox.getWidth() - 16, 0),
                                            std::max(morphNameBox.getHeight(), 0)),
                       juce::Justification::centredLeft, true);
        }
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont(kLabelFont));
        g.drawText("VARIATION", variationCaptionArea, juce::Justification::centredLeft, false);
        g.drawText(juce::String::fromUTF8("HUE \xe2\x86\x92 \xc2\xb7 MIX \xe2\x86\x93"), hueMixCaptionArea,
                   juce::Justification::centred, false);
    };
    // Runs after the children are painted, so it can lay black at about 42 % opacity over the pad
    // and the variations while MORPH is off. They are only dimmed here, not disabled.
    morph.overPaintCallback = [this](juce::Graphics& g) {
        if (record.morphon != 0)
            return;
        g.setColour(juce::Colour(0x6C000000));
        for (juce::Component* c : {static_cast<juce::Component*>(&pad), static_cast<juce::Component*>(&variations)}) {
            const auto b = c->getBounds().toFloat();
            g.fillRoundedRectangle(b, std::min(b.getHeight() / 2.0f, 10.0f));
        }
    };
}

// Places the parts from left to right with gaps of 6 and 8 px and gives the readout the rest. With
// buttons of 60 and 50 px in a 200 px row, solo starts at 66 and the readout at 124 with 76 px
// left; a row too narrow leaves it width 0.
void SynthEditOverlay::BlendRow::resized()
{
    int x = 0;
    const int h = getHeight();
    if (polarity != nullptr)
        polarity->setBounds(x, 0, polarityWidth, h), x += polarityWidth + 6;
    if (solo != nullptr)
        solo->setBounds(x, 0, soloWidth, h), x += soloWidth + 8;
    if (readout != nullptr)
        readout->setBounds(x, 0, std::max(getWidth() - x, 0), h);
}

// Dims the noise card when its level is zero and the pitch card when neither pitch law acts. The
// pitch envelope counts with either sign, the drop only above zero. Cards whose state is unchanged
// are skipped, so frequent calls cost no repaint.
void SynthEditOverlay::refreshCards()
{
    const bool noiseLit = record.noise > 0.0f;
    const bool pitchLit = record.pitchenv != 0.0f || std::isnan(record.pitchenv) || record.drop > 0.0f;
    for (auto [card, lit] : {std::pair{cards[2].get(), noiseLit}, std::pair{cards[1].get(), pitchLit}}) {
        if (card->lit == lit)
            continue;
        card->lit = lit;
        card->applyLit();
        card->repaint();
    }
}

// Copies the record into the controls. Sending no notifications is essential: otherwise each
// control would report its new value as an edit and write the record back while the others still
// show old values.
void SynthEditOverlay::syncControls()
{
    for (int i = 0; i < 5; ++i)
        voiceKnobs[static_cast<std::size_t>(i)].setValue(logic::specKnobValue(record, 0, i), juce::dontSendNotification);
    for (int i = 0; i < 4; ++i)
        filterKnobs[static_cast<std::size_t>(i)].setValue(logic::specKnobValue(record, 1, i), juce::dontSendNotification);
    for (std::size_t i = 0; i < recordKnobs.size(); ++i)
        recordKnobs[i].setValue(logic::readRecordField(record, logic::recordKnobSpecs()[i].field), juce::dontSendNotification);
    for (std::size_t i = 0; i < oscKnobs.size(); ++i)
        oscKnobs[i].setValue(logic::readRecordField(record, logic::oscillatorKnobSpecs()[i].field), juce::dontSendNotification);
    // Stored 0..3 select ids 1..4, and anything higher selects id 5, OCTAVE.
    ratioChip.setSelectedId(record.osc2ratio < 4 ? record.osc2ratio + 1 : 5, juce::dontSendNotification);
    rangeRibbon.lowValue.setValue(record.velmin, juce::dontSendNotification);
    rangeRibbon.highValue.setValue(record.velmax, juce::dontSendNotification);
    rangeRibbon.repaint();
    // The field is set directly, which does not run onChange, so the groups have to be repainted
    // by hand below.
    noiseModeGroup.selected = std::min<int>(record.noisemode, 2);
    filterModeGroup.selected = std::min<int>(record.fmode, 2);
    noiseModeGroup.repaint();
    filterModeGroup.repaint();
    polarityButton.setToggleState(record.polarity != 0, juce::dontSendNotification);
    morphToggle.setToggleState(record.morphon != 0, juce::dontSendNotification);
}

// The host may call this on any thread, even the audio thread, so it only posts a message. Changes
// that arrive before the message is handled merge into one reread.
void SynthEditOverlay::parameterChanged(const juce::String&, float) { triggerAsyncUpdate(); }

void SynthEditOverlay::handleAsyncUpdate() { reread(); }

// Reloads everything from the lane's stored record. The record has to be read first, because the
// controls, the note, the twin, the card states and the recipe are all derived from it.
void SynthEditOverlay::reread()
{
    refreshOffsetModes();
    // During a gesture the working copy is ahead of the stored record; reloading now would pull
    // the control back under the user's hand. Only the offset modes are refreshed.
    if (gestureActive)
        return;
    ++rereads;
    if (deps.getRecord)
        record = finiteSynthRecord(deps.getRecord(lane));
    syncControls();
    soloButton.setToggleState(paramValue(laneParamId(lane, "synth.solo"), 0.0f) >= 0.5f, juce::dontSendNotification);
    // Setting the toggle without a notification does not run onStateChange, so selected is copied
    // by hand.
    soloButton.selected = soloButton.getToggleState();
    soloButton.repaint();
    noteLabel.setText(nearestNoteText(record.freq), juce::dontSendNotification);
    renderTwin();
    refreshCards();
    syncRecipeChip();
    repaint();
}

// Drives the pad's animation. The first call fixes the zero of the clock; after that a frame lasts
// 150 ms and the count wraps after 61 frames, or 9.15 s. At 1000 ms the frame is 6. The wrap is
// done in floating point, so the conversion to int stays in range however long the editor is open.
void SynthEditOverlay::tick(double seconds)
{
    if (clockStart < 0.0)
        clockStart = seconds;
    const double elapsed = (seconds - clockStart) * 1000.0;
    const int frame = elapsed > 0.0 ? static_cast<int>(std::fmod(std::floor(elapsed / 150.0), 61.0)) : 0;
    if (frame != padFrame) {
        padFrame = frame;
        pad.repaint();
    }
}

void SynthEditOverlay::toggleBrowser()
{
    if (!morphBrowser.isVisible()) {
        // Rescanning before showing keeps the list current, and toFront(false) raises the browser
        // without taking the keyboard focus.
        morphBrowser.rescan();
        morphBrowser.toFront(false);
        morphBrowser.setVisible(true);
    } else {
        morphBrowser.setVisible(false);
    }
    repaint();
}

// Closes the open browser on a press outside it. Presses from nested children arrive here too,
// through the listener added in the constructor.
void SynthEditOverlay::mouseDown(const juce::MouseEvent& e)
{
    if (!morphBrowser.isVisible())
        return;
    juce::Component* c = e.eventComponent;
    // The select button is exempt because its click comes after this press: hiding the browser
    // here would make toggleBrowser open it again.
    if (c == &morphBrowser || morphBrowser.isParentOf(c) || c == &selectButton || selectButton.isParentOf(c))
        return;
    morphBrowser.setVisible(false);
    repaint();
}

// The layout's rectangles are in overlay coordinates. The parts of the morph card are its
// children, so their fixed positions below count from the card's own corner.
void SynthEditOverlay::resized()
{
    const logic::OverlayLayout L = logic::overlayLayout(getWidth(), getHeight());
    laneSquare = L.laneSquare;
    synthWordArea = L.synthWord;
    chevrons = L.chevrons;
    titleLabel.setBounds(L.title);
    recipeChip.setBounds(L.recipe);
    previousButton->setBounds(L.previous);
    nextButton->setBounds(L.next);
    abGroup.setBounds(L.ab);
    copyChip.setBounds(L.copyTo);
    enableToggle.setBounds(L.enable);
    closeButton->setBounds(L.close);
    heroScope.setBounds(L.scope);
    heroSpectrum.setBounds(L.spectrum);
    for (std::size_t i = 0; i < 8; ++i)
        cards[i]->setBounds(L.cards[i]);
    const int V = cards[7]->getWidth();
    selectButton.setBounds(8, 32, 120, 24);
    pad.setBounds(8, 64, 128, 128);
    variations.setBounds(146, 80, 54, 108);
    morphNameBox = {136, 32, 136, 24};
    hueMixCaptionArea = {8, 194, 128, 14};
    // The caption starts at 146 and ends 8 px before the card's right edge: 146 + V - 154 = V - 8.
    variationCaptionArea = {146, 64, V - 154, 14};
    const auto cb = cards[7]->getBounds();
    // The browser is a child of the overlay, so the card's origin is added. Its height stops at
    // 200 px: a card 240 px high gives 172, one of 300 px gives 200.
    morphBrowser.setBounds(cb.getX() + 8, cb.getY() + 60, cb.getWidth() - 16, std::min(cb.getHeight() - 68, 200));
}

// The overlay draws these because a shadow reaches beyond the bounds of its component, where the
// component itself is clipped. Parts without an area are skipped.
void SynthEditOverlay::paintShadows(juce::Graphics& g)
{
    const float corner = static_cast<float>(Theme::get().radiusCard);
    auto shadow = [&](const juce::Component& c) {
        if (c.getWidth() > 0 && c.getHeight() > 0)
            widgets::paintSoftShadow(g, c.getBounds().toFloat(), corner);
    };
    shadow(heroScope);
    shadow(heroSpectrum);
    for (auto& c : cards)
        shadow(*c);
}

void SynthEditOverlay::paint(juce::Graphics& g)
{
    auto& theme = Theme::get();
    const int scale = widgets::imageCacheScale(g);
    if (scale > 0) {
        // The key holds what the shadow image depends on: size, theme, corner radius, two colours
        // and the bounds of the plots and cards. Anything new that paintShadows reads must be
        // added here, or an outdated image stays on screen.
        shadowKey.clear();
        shadowKey.add(getWidth()).add(getHeight()).add(widgets::themeGeneration()).add(theme.radiusCard);
        shadowKey.add(theme.colour(30)).add(theme.colour(31));
        auto addBounds = [this](const juce::Component& c) {
            const auto b = c.getBounds();
            shadowKey.add(b.getX()).add(b.getY()).add(b.getWidth()).add(b.getHeight());
        };
        addBounds(heroScope);
        addBounds(heroSpectrum);
        for (auto& c : cards)
            addBounds(*c);
    }
    // When the cache reports that it drew nothing, the shadows are painted directly, so the result
    // does not depend on the cache.
    if (!shadowImage.paint(g, shadowKey, getWidth(), getHeight(), scale, [this](juce::Graphics& body) { paintShadows(body); }))
        paintShadows(g);
    g.setColour(theme.colour(laneColourIndex(lane)));
    g.fillRect(laneSquare);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({12.0f, 700, 1.9f}));
    g.drawText("SYNTH", synthWordArea, juce::Justification::centredRight, false);
    g.setColour(theme.colour(textMuted).withAlpha(static_cast<juce::uint8>(0xCC)));
    for (const auto& r : chevrons)
        g.fillPath(widgets::makeIconPath(static_cast<int>(widgets::IconKind::chevronRight), r.toFloat(), 16.0f));
}

std::unique_ptr<juce::AccessibilityHandler> SynthEditOverlay::createAccessibilityHandler()
{
    // The group role presents the editor to screen readers as a container of its controls.
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::synthed
