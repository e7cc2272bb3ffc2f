// The synth editor overlay over the product's real parameter tree and the shell's undo
// host: construction, the controls from their tables, one named undo step per gesture,
// recipes, A/B, copy to lanes, SOLO, the re-read skipped during a gesture, the pad
// clock, the cards' small components and bad input of every kind. Floods from another
// thread: SynthThreadTest.cpp.
#include "SynthOverlayFixture.h"

#include <limits>

namespace kv6::ui::synthed {
namespace {

using test::mouseAt;

TEST_F(SynthOverlay, BuildsForTheLaneFromItsParameters)
{
    set("hat.synth.decay", 240.0f);
    SynthEditOverlay o(deps(2));
    EXPECT_EQ(o.getName(), "Synth editor");
    EXPECT_EQ(o.lane, 2);
    // These are the 34 record fields plus the layer's on, level, morph and solo.
    ASSERT_EQ(o.laneSynthIds.size(), 38);
    for (const auto& id : o.laneSynthIds)
        EXPECT_TRUE(id.startsWith("hat.synth.")) << id;
    EXPECT_FLOAT_EQ(o.record.decay, 240.0f);
    // Both A/B slots start as the opening record, so switching before an edit changes nothing in
    // the sound.
    EXPECT_TRUE(state::sameSynthSettings(o.abSlots[0], o.record));
    EXPECT_TRUE(state::sameSynthSettings(o.abSlots[1], o.record));
    EXPECT_EQ(o.titleLabel.getText(), juce::String::fromUTF8("Hi-Hat \xe2\x80\x94 Synth"));
    // An item's id is its lane plus 1, because a JUCE combo box keeps 0 for no selection. The
    // overlay's own lane is left out: this one edits lane 2, so id 3 is missing.
    const std::pair<const char*, int> copy[] = {{"Kick", 1}, {"Snare", 2}, {"Toms", 4}, {"Ride", 5}, {"Crash", 6},
                                                {"ALL LANES", 100}};
    ASSERT_EQ(o.copyChip.getNumItems(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(o.copyChip.getItemText(i), copy[i].first);
        EXPECT_EQ(o.copyChip.getItemId(i), copy[i].second);
    }
    EXPECT_EQ(o.copyChip.getText(), "COPY TO");
    EXPECT_EQ(o.recipeChip.getText(), "PRESET");
    EXPECT_EQ(o.noteLabel.getText(), "F3 -6c");
    EXPECT_EQ(o.cards[3]->getName(), juce::String::fromUTF8("FILTER \xc2\xb7 DRIVE card"));
    EXPECT_EQ(o.cards[7]->title, "MORPH|ENGINE");
    EXPECT_EQ(o.cards[3]->subtitle, "24 dB/OCT");
    EXPECT_EQ(o.heroScope.caption.rfind("ONE HIT", 0), 0u);
    EXPECT_TRUE(o.cards[2]->lit);   // noise 34
    EXPECT_TRUE(o.cards[1]->lit);   // drop 20
    // The peaks are taken from the overlay's own twin, so this pins the wording and order of the
    // line and not the computed levels. The closing OFFSET note depends on the input mode
    // parameter being below 0.5.
    EXPECT_EQ(o.blendLabel.getText(), juce::String::fromUTF8("SAMPLE 50 % \xc2\xb7 SYNTH 50 % \xc2\xb7 PEAK ") +
                                          juce::String::fromUTF8(formatPeakDb(o.twin.solidPeakDb).c_str()) +
                                          juce::String::fromUTF8(" @ 100 % \xc2\xb7 ") +
                                          juce::String::fromUTF8(formatPeakDb(o.twin.ghostPeakDb).c_str()) + " @ 50 %" +
                                          (value("input.mode") < 0.5f
                                               ? juce::String::fromUTF8(" \xc2\xb7 OFFSET < 0 acts as 0 here (Live / STEALTH; MIDI-in fires too)")
                                               : juce::String()));
}

TEST_F(SynthOverlay, KnobsFromTheirTables)
{
    SynthEditOverlay o(deps(0));
    const char* spec[] = {"FREQ", "DROP", "DECAY", "NOISE", "NOISE F"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(o.voiceKnobs[static_cast<std::size_t>(i)].label, spec[i]);
        EXPECT_TRUE(o.voiceKnobs[static_cast<std::size_t>(i)].getTooltip().isEmpty());
    }
    for (auto& k : o.filterKnobs)
        EXPECT_TRUE(k.getTooltip().isEmpty());
    // The loop variable hides the fixture's set() only inside this loop; the call further down is
    // the method again.
    for (auto* set : {&o.recordKnobs})
        for (auto& k : *set)
            EXPECT_FALSE(k.getTooltip().isEmpty()) << k.label;
    for (auto& k : o.oscKnobs)
        EXPECT_FALSE(k.getTooltip().isEmpty());
    // The record holds 3500 Hz and the knob shows kHz.
    EXPECT_DOUBLE_EQ(o.voiceKnobs[4].getValue(), 3.5);           // NOISE F in kHz
    EXPECT_DOUBLE_EQ(o.filterKnobs[0].getDoubleClickReturnValue(), 3.8);
    EXPECT_DOUBLE_EQ(o.filterKnobs[0].getMinimum(), 0.15);
    EXPECT_DOUBLE_EQ(o.recordKnobs[0].getMinimum(), -48.0);
    EXPECT_TRUE(o.recordKnobs[0].bipolar);
    EXPECT_FALSE(o.oscKnobs[0].bipolar);
    const std::tuple<widgets::K6Knob*, double, const char*> texts[] = {
        {&o.voiceKnobs[0], 2000, "2.0k"}, {&o.voiceKnobs[0], 999.6, "1000"}, {&o.voiceKnobs[0], 174, "174"},
        {&o.recordKnobs[5], 0, "LINK"},   {&o.recordKnobs[11], 0.04, "0.0"}, {&o.recordKnobs[11], 0.06, "+0.1"},
        {&o.recordKnobs[0], 12, "+12"},   {&o.recordKnobs[0], -12, "-12"},   {&o.mixKnob, 49.5, "50"}};
    // The formatter is called directly, so values can be tried without moving the knob or writing
    // a parameter.
    for (auto [k, v, text] : texts)
        EXPECT_EQ(k->valueFormatter(v), text) << k->label << " " << v;
    // A stored ratio of 7 selects OCTAVE, as 4 does.
    set("kick.synth.osc2ratio", 4.0f);
    // Parameter changes reach the controls through an asynchronous update, which is run here by
    // hand. Chip ids are the stored ratio plus 1, so 4 selects id 5.
    o.handleUpdateNowIfNeeded();
    EXPECT_EQ(o.ratioChip.getSelectedId(), 5);
}

// Covers which edits share an undo step. History is cleared between the parts so that each one
// counts from zero.
TEST_F(SynthOverlay, GesturesAreOneNamedStepEach)
{
    SynthEditOverlay o(deps(1));
    auto& decay = o.voiceKnobs[2];
    ASSERT_EQ(value("snare.synth.on"), 0.0f);

    // A DECAY drag: one "Synth edit" with the layer switched on inside it; no re-read
    // until it ends, exactly one after.
    const int before = o.rereads;
    decay.onDragStart();
    for (double v : {200.0, 250.0, 300.0}) {
        decay.setValue(v, juce::sendNotificationSync);
        // Each write leaves a re-read wanted. Running the update here shows that it is held back
        // while the drag is open, where it could pull the knob from under the user.
        o.handleUpdateNowIfNeeded();
    }
    EXPECT_EQ(o.rereads, before);
    // The parameter follows the drag live; only the re-read waits for the end.
    EXPECT_FLOAT_EQ(value("snare.synth.decay"), 300.0f);
    decay.onDragEnd();
    o.handleUpdateNowIfNeeded();
    EXPECT_EQ(o.rereads, before + 1);
    EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
    EXPECT_EQ(value("snare.synth.on"), 1.0f);
    // One undo takes back the decay and the layer switch together, since both were written inside
    // the same step.
    undo();
    // The undo changes only the parameters; the knob and the working record catch up when this
    // update runs.
    o.handleUpdateNowIfNeeded();
    EXPECT_FLOAT_EQ(value("snare.synth.decay"), 180.0f);
    EXPECT_EQ(value("snare.synth.on"), 0.0f);
    EXPECT_DOUBLE_EQ(decay.getValue(), 180.0);
    EXPECT_FLOAT_EQ(o.record.decay, 180.0f);
    host.history.clearUndoHistory();

    // A double-click reset is a write, and a step, of its own.
    o.filterKnobs[0].setValue(9.0, juce::sendNotificationSync);
    // The reset is imitated by setting the knob's return value. It was moved to 9.0 first because
    // a JUCE slider does not notify when the value stays the same. Back at 3.8 kHz the parameter
    // reads 3800.
    o.filterKnobs[0].setValue(o.filterKnobs[0].getDoubleClickReturnValue(), juce::sendNotificationSync);
    EXPECT_EQ(steps().size(), 2);
    EXPECT_FLOAT_EQ(value("snare.synth.cutoff"), 3800.0f);
    host.history.clearUndoHistory();

    // V->LEVEL and V->CUTOFF keep their flags.
    o.recordKnobs[7].setValue(0.0, juce::sendNotificationSync);
    // The flag has no parameter of its own. It follows the amount: off at 0 and on again at 40.
    EXPECT_EQ(o.record.velLevelOn, 0);
    o.recordKnobs[7].setValue(40.0, juce::sendNotificationSync);
    EXPECT_EQ(o.record.velLevelOn, 1);
    o.recordKnobs[6].setValue(20.0, juce::sendNotificationSync);
    EXPECT_EQ(o.record.velCutoffOn, 1);
    o.recordKnobs[6].setValue(0.0, juce::sendNotificationSync);
    EXPECT_EQ(o.record.velCutoffOn, 0);

    // Osc 2 ratio ids.
    const std::pair<int, int> ratios[] = {{1, 0}, {3, 2}, {5, 4}};
    for (auto [id, stored] : ratios) {
        o.ratioChip.setSelectedId(id, juce::sendNotificationSync);
        EXPECT_EQ(o.record.osc2ratio, stored);
        EXPECT_FLOAT_EQ(value("snare.synth.osc2ratio"), static_cast<float>(stored));
    }

    // A second begin while a canvas gesture is open is ignored: one step for both.
    host.history.clearUndoHistory();
    // The first begin opens the step, and the knob edits that follow join it instead of opening
    // their own.
    o.pitchCurve.onGestureBegin();
    o.recordKnobs[0].setValue(7.0, juce::sendNotificationSync);
    o.noiseShape.onGestureBegin();
    o.voiceKnobs[4].setValue(6.0, juce::sendNotificationSync);
    // The open gesture has no owner: this end closes it although the pitch curve began it.
    o.noiseShape.onGestureEnd();
    o.pitchCurve.onGestureEnd();  // an end without an open gesture does nothing
    EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
    EXPECT_FLOAT_EQ(value("snare.synth.noisef"), 6000.0f);
}

TEST_F(SynthOverlay, MorphPadAndVariations)
{
    SynthEditOverlay o(deps(5));
    // The pad gets its 128 px from the layout, so the bounds must be set before any mouse position
    // means anything.
    o.setBounds(0, 0, 1480, 844);
    ASSERT_EQ(value("crash.synth.morphon"), 0.0f);
    auto& pad = o.pad;
    ASSERT_EQ(pad.getWidth(), 128);
    // One drag, past the edges: hue and amount pinned, one step, morph switched on.
    pad.mouseDown(mouseAt(pad, {32.0f, 32.0f}));
    pad.mouseDrag(mouseAt(pad, {200.0f, -40.0f}, {}, 1, true));
    // Positions outside the pad are held to its edges: x of -20 gives hue 0 and y of 300 gives the
    // full amount of 100. The last position decides, not the earlier one at the top right.
    pad.mouseDrag(mouseAt(pad, {-20.0f, 300.0f}, {}, 1, true));
    pad.mouseUp(mouseAt(pad, {-20.0f, 300.0f}));
    o.handleUpdateNowIfNeeded();
    EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
    EXPECT_FLOAT_EQ(o.record.morphhue, 0.0f);
    EXPECT_FLOAT_EQ(value("crash.synth.morph"), 100.0f);
    EXPECT_EQ(value("crash.synth.morphon"), 1.0f);
    EXPECT_TRUE(o.morphToggle.getToggleState());
    // The equal-power alphas.
    const std::tuple<float, float, float> alphas[] = {{0.0f, 1.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f},
                                                      {0.25f, std::sqrt(0.5f), 0.0f}, {0.875f, 0.0f, std::sqrt(0.75f)}};
    for (auto [hue, a1, a2] : alphas) {
        const auto [g1, g2] = SynthEditOverlay::Pad::hueAlphas(hue);
        EXPECT_FLOAT_EQ(g1, a1) << hue;
        EXPECT_FLOAT_EQ(g2, a2) << hue;
    }
    // Variations: the bottom-right cell is 8; a release outside changes nothing.
    auto& v = o.variations;
    // The choice is made on release. Cells count from 1 at the top left, which is also how the
    // parameter stores them.
    v.mouseUp(mouseAt(v, {50.0f, 105.0f}));
    EXPECT_EQ(o.record.morphvariation, 8);
    EXPECT_FLOAT_EQ(value("crash.synth.morphvariation"), 8.0f);
    v.mouseUp(mouseAt(v, {10.0f, 200.0f}));
    EXPECT_EQ(o.record.morphvariation, 8);
    v.mouseUp(mouseAt(v, {5.0f, 5.0f}));
    EXPECT_EQ(o.record.morphvariation, 1);
    // The wave row: a click right of the seventh cell gives CLUSTER.
    auto& row = o.waveRow;
    ASSERT_GT(row.getWidth(), 7);
    // Seven cells may not fill the width exactly, so the pixels left over on the right must belong
    // to the last wave and not to an eighth.
    row.mouseUp(mouseAt(row, {static_cast<float>(row.getWidth() - 1), 5.0f}));
    EXPECT_EQ(o.record.wave, 6);
    EXPECT_EQ(row.waveAt(0), 0);
    // With fewer pixels than waves, a whole-number division would give cells of width 0; the width
    // is held to at least 1, so x 4 is wave 4.
    row.setSize(5, 10);  // cells of one pixel
    EXPECT_EQ(row.waveAt(3), 3);
    EXPECT_EQ(row.waveAt(4), 4);
}

TEST_F(SynthOverlay, RecipesAbAndChipTexts)
{
    SynthEditOverlay o(deps(1));
    set("snare.synth.morphon", 1.0f);
    set("snare.synth.morphhue", 0.8f);
    // The morph values must be in the working record before the recipe is applied, or there would
    // be nothing for it to keep.
    o.handleUpdateNowIfNeeded();
    o.nextButton->onClick();  // from no recipe: recipe 0
    EXPECT_EQ(o.recipeIndex, 0);
    EXPECT_EQ(o.recipeChip.getText(), "808 KICK");
    // A recipe replaces the sound and leaves the lane's morph settings alone.
    EXPECT_EQ(o.record.morphon, 1);
    EXPECT_FLOAT_EQ(o.record.morphhue, 0.8f);
    EXPECT_FLOAT_EQ(value("snare.synth.decay"), 480.0f);
    EXPECT_TRUE(o.recipeChip.getTooltip().contains("\n"));
    EXPECT_FALSE(o.recipeChip.getTooltip().contains("not undoable"));
    // Stepping wraps at both ends: back from 0 to 23, then forward from 23 to 0.
    o.previousButton->onClick();
    EXPECT_EQ(o.recipeIndex, 23);
    o.nextButton->onClick();
    EXPECT_EQ(o.recipeIndex, 0);
    o.voiceKnobs[2].setValue(300.0, juce::sendNotificationSync);
    // The edit keeps the recipe's name and adds a dot to show that the sound has moved away from
    // it.
    EXPECT_EQ(o.recipeChip.getText(), juce::String::fromUTF8("808 KICK \xc2\xb7"));
    EXPECT_EQ(steps().size(), 4);  // three recipes and one edit, each a "Synth edit"

    // A/B: B loads the record the overlay opened with, A brings the edits back.
    const state::LaneSynthState edited = o.record;
    // Leaving A stores the edits in its slot before B is loaded, which is why A can bring them
    // back below.
    o.abGroup.pick(1);
    EXPECT_EQ(o.abIndex, 1);
    EXPECT_TRUE(state::sameSynthSettings(o.record, o.abSlots[1]));
    EXPECT_FLOAT_EQ(o.record.decay, 180.0f);
    EXPECT_FLOAT_EQ(value("snare.synth.decay"), 180.0f);
    // The recipe index is worked out afresh from the loaded record, and the default sound matches
    // no recipe.
    EXPECT_EQ(o.recipeIndex, -1);
    EXPECT_EQ(o.recipeChip.getText(), "PRESET");
    o.abGroup.pick(1);  // the selected slot again: nothing
    EXPECT_EQ(o.abIndex, 1);
    o.abGroup.pick(0);
    EXPECT_FLOAT_EQ(o.record.decay, edited.decay);
    EXPECT_EQ(o.recipeIndex, -1);  // 300 ms matches no recipe
    // Undo acts on the parameters only: the slots stay.
    const auto slotB = o.abSlots[1];
    undo();
    o.handleUpdateNowIfNeeded();
    EXPECT_TRUE(state::sameSynthSettings(o.abSlots[1], slotB));
    EXPECT_EQ(o.abIndex, 0);
}

TEST_F(SynthOverlay, CopyToAllLanesKeepsTheTargetsSwitchesAndMorph)
{
    set("kick.synth.morphhue", 0.9f);
    set("ride.synth.morphvariation", 4.0f);
    SynthEditOverlay o(deps(1));
    // This edit gives the source lane a value to recognise. Its step is cleared next, so that the
    // undo further down reaches only the copy.
    o.voiceKnobs[0].setValue(420.0, juce::sendNotificationSync);
    host.history.clearUndoHistory();
    setLanes.clear();
    const float snareOn = value("snare.synth.on");
    o.copyChip.setSelectedId(100, juce::sendNotificationSync);
    // All lanes but the source are written, in ascending order.
    EXPECT_EQ(setLanes, (std::vector<int>{0, 2, 3, 4, 5}));
    // Five lanes share one step, so a single undo restores them all.
    EXPECT_EQ(steps(), juce::StringArray("Copy synth"));
    EXPECT_EQ(o.copyChip.getText(), "COPY TO");
    // The selection goes back to none, so choosing the same item again counts as a change and
    // copies again.
    EXPECT_EQ(o.copyChip.getSelectedId(), 0);
    for (const char* l : {"kick", "hat", "toms", "ride", "crash"}) {
        EXPECT_FLOAT_EQ(value(std::string(l) + ".synth.freq"), 420.0f) << l;
        // The copy carries the sound only: each target keeps its own switch and level, and its
        // morph settings as checked below.
        EXPECT_EQ(value(std::string(l) + ".synth.on"), 0.0f) << l;
        EXPECT_FLOAT_EQ(value(std::string(l) + ".synth.level"), 50.0f) << l;
    }
    EXPECT_FLOAT_EQ(value("kick.synth.morphhue"), 0.9f);
    EXPECT_FLOAT_EQ(value("ride.synth.morphvariation"), 4.0f);
    EXPECT_EQ(value("snare.synth.on"), snareOn);
    EXPECT_FALSE(o.gestureActive);
    undo();
    for (const char* l : {"kick", "crash"})
        EXPECT_FLOAT_EQ(value(std::string(l) + ".synth.freq"), 174.0f) << l;
    // The source keeps its 420, because its edit came before the history was cleared.
    EXPECT_FLOAT_EQ(value("snare.synth.freq"), 420.0f);
    // A single target.
    host.history.clearUndoHistory();
    setLanes.clear();
    // Id 6 is lane 5, one below the id.
    o.copyChip.setSelectedId(6, juce::sendNotificationSync);
    EXPECT_EQ(setLanes, std::vector<int>{5});
    EXPECT_EQ(o.copyChip.getText(), "COPY TO");
}

TEST_F(SynthOverlay, SoloAndEmptyDeps)
{
    {
        SynthEditOverlay o(deps(4));
        // A real click flips the button before calling onClick, so the state is set silently first
        // and the handler then reads it.
        o.soloButton.setToggleState(true, juce::dontSendNotification);
        o.soloButton.onClick();
        o.handleUpdateNowIfNeeded();
        EXPECT_EQ(value("ride.synth.solo"), 1.0f);
        EXPECT_TRUE(o.soloButton.getToggleState());
        EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
    }
    // Every hook empty, every pointer null: edits change only the working record; SOLO
    // falls back to off at the re-read.
    SynthEditOverlay bare{SynthEditDeps{}};
    EXPECT_EQ(bare.paramUndo, nullptr);
    EXPECT_TRUE(bare.laneSynthIds.isEmpty());
    bare.voiceKnobs[2].setValue(77.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(bare.record.decay, 77.0f);
    bare.soloButton.setToggleState(true, juce::dontSendNotification);
    bare.soloButton.onClick();
    // With no parameter behind it, the switch has nothing to confirm the click, and the re-read
    // turns it off again.
    bare.handleUpdateNowIfNeeded();
    EXPECT_FALSE(bare.soloButton.getToggleState());
    bare.copyChip.setSelectedId(100, juce::sendNotificationSync);
    EXPECT_EQ(bare.copyChip.getText(), "COPY TO");
    // Valid indices are 0 to 23, so these are the first value past either end. Both are ignored
    // and the index stays at none.
    bare.applyRecipe(24);
    bare.applyRecipe(-1);
    EXPECT_EQ(bare.recipeIndex, -1);
    // Closing with no hook set must simply do nothing.
    bare.closeButton->onClick();
    // Without hooks the twin falls back to a rate of 44100 and a seed of 1.
    EXPECT_EQ(bare.twin.sampleRate, 44100.0);
    EXPECT_EQ(bare.twin.seed, 1u);
}

TEST_F(SynthOverlay, LanesOutOfRangeAndCorruptParameters)
{
    for (int lane : {6, -1}) {
        SynthEditOverlay o(deps(lane));
        // The lane is held to 0..5 once, and the parameter ids are built from the corrected lane.
        EXPECT_EQ(o.lane, lane < 0 ? 0 : 5);
        EXPECT_TRUE(o.laneSynthIds[0].startsWith(lane < 0 ? "kick." : "crash."));
    }
    // Parameters a test sets to values that are not numbers.
    {
        // The bad values go straight to the parameter, because set() would first pass them through
        // the range conversion.
        tree().getParameter("toms.synth.freq")->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
        tree().getParameter("toms.synth.decay")->setValueNotifyingHost(std::numeric_limits<float>::infinity());
        SynthEditOverlay o(deps(3));
        EXPECT_TRUE(std::isfinite(o.record.freq));
        EXPECT_TRUE(std::isfinite(o.record.decay));
        EXPECT_TRUE(std::isfinite(o.twin.solidPeakDb));
        for (auto& k : o.voiceKnobs)
            EXPECT_TRUE(std::isfinite(k.getValue()));
        o.voiceKnobs[1].setValue(40.0, juce::sendNotificationSync);
        // An edit of another knob must leave a finite frequency in the tree, and it still counts
        // as one step.
        EXPECT_TRUE(std::isfinite(value("toms.synth.freq")));
        EXPECT_EQ(steps().size(), 1);
    }
    // A getter that hands NaN, inf, a wave of 200 and variations 0 and 9.
    for (std::uint8_t variation : {std::uint8_t{0}, std::uint8_t{9}}) {
        auto d = deps(3);
        // Only the getter is replaced. Writes still go to the real tree, which lets the last check
        // look for NaN leaking into it.
        d.getRecord = [variation](int) {
            state::LaneSynthState r;
            r.freq = std::numeric_limits<float>::quiet_NaN();
            r.decay = std::numeric_limits<float>::infinity();
            r.cutoff = -std::numeric_limits<float>::infinity();
            r.wave = 200;
            r.morphvariation = variation;
            return r;
        };
        for (double rate : {0.0, -1.0, 8000.0, 192000.0, 384000.0}) {
            d.sessionSampleRate = [rate] { return rate; };
            SynthEditOverlay o(d);
            o.setBounds(0, 0, 1480, 844);
            EXPECT_TRUE(std::isfinite(o.record.freq) && std::isfinite(o.record.decay) && std::isfinite(o.record.cutoff));
            EXPECT_TRUE(std::isfinite(o.twin.solidPeakDb));
            // The twin's voice falls back to wave 0 for a wave of 200, whereas waveName clamps to
            // the last name.
            EXPECT_EQ(o.twin.voiceParams.wave, 0);
            for (auto& k : o.voiceKnobs)
                EXPECT_TRUE(std::isfinite(k.getValue()));
            juce::Image image(juce::Image::ARGB, 1480, 844, true);
            juce::Graphics g(image);
            // Painting into an image runs the drawing code of the whole overlay with these values.
            // Nothing is compared; the point is to get through it.
            o.paintEntireComponent(g, true);
            o.voiceKnobs[2].setValue(100.0, juce::sendNotificationSync);
            EXPECT_FALSE(std::isnan(value("toms.synth.freq")));
        }
    }
}

TEST_F(SynthOverlay, AClosedOverlayRunsNoPendingUpdate)
{
    auto o = std::make_unique<SynthEditOverlay>(deps(0));
    // Counted after construction, which reads the record itself.
    const int calls = getCalls;
    set("kick.synth.decay", 99.0f);
    EXPECT_TRUE(o->isUpdatePending());
    o.reset();
    // The message loop runs for a while so that an update already posted would be delivered; the
    // read count shows that none reached the getter.
    test::pumpFor(20);
    EXPECT_EQ(getCalls, calls);
}

TEST_F(SynthOverlay, ThePadClockWrapsEvery61Frames)
{
    viz::K6VizService clock;
    // The clock is declared before the overlay and so outlives it, as the overlay registers itself
    // there.
    auto d = deps(0);
    d.viz = &clock;
    SynthEditOverlay o(d);
    ASSERT_EQ(clock.clients.size(), 1u);
    // The first tick sets the start; after that the frame is the number of whole 0.15 s steps
    // modulo 61. At 61 steps, 9.15 s in, it is 0 again. The added 0.001 keeps floating-point error
    // from landing a step short.
    const std::pair<double, int> ticks[] = {{10.0, 0}, {10.149, 0}, {10.15, 1}, {10.0 + 60 * 0.15 + 0.001, 60},
                                            {10.0 + 61 * 0.15 + 0.001, 0}, {10.0 + 62 * 0.15 + 0.001, 1}};
    for (auto [t, frame] : ticks) {
        o.tick(t);
        EXPECT_EQ(o.padFrame, frame) << t;
    }
    // Wrapping does not move the start, so later frames are still counted from the first tick.
    EXPECT_EQ(o.clockStart, 10.0);
}

TEST_F(SynthOverlay, CardsWellsAndLayout)
{
    SynthEditOverlay o(deps(1));
    o.setBounds(0, 0, 1480, 844);
    const auto L = logic::overlayLayout(1480, 844);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(o.cards[i]->getBounds(), L.cards[i]);
    EXPECT_EQ(o.heroScope.getBounds(), L.scope);
    EXPECT_EQ(o.closeButton->getBounds(), L.close);
    // Inside the TONE card: FREQ beside the note readout, OSC 2 and RATIO in the mini row.
    auto& tone = *o.cards[0];
    EXPECT_EQ(o.waveCycle.getBounds(), juce::Rectangle<int>(8, 32, 184, 120));
    // The 76 px knob in its 84 px slot and the 84 px readout are centred as a pair in the 184 px
    // content: m is 8, so the knob starts at 16 and the note at 100.
    const int m = (184 - 84 - 84) / 2;
    EXPECT_EQ(o.voiceKnobs[0].getBounds(), juce::Rectangle<int>(8 + m, 160, 76, 62));
    EXPECT_EQ(o.noteLabel.getBounds(), juce::Rectangle<int>(8 + m + 84, 160 + 20 - 4, 84, 22));
    // The ratio chip's need of 84 plus 8 is just the equal share of 184, so neither column gives
    // way. The chip then sits 4 px inside its column.
    EXPECT_EQ(tone.miniColumns(), (std::array<int, 3>{92, 92, 0}));
    EXPECT_EQ(o.ratioChip.getBounds(), juce::Rectangle<int>(8 + 92 + 4, 228 + 6 + 14, 84, 28));
    // The MORPH card: its header switch and contents in card pixels.
    EXPECT_EQ(o.morphToggle.getBounds(), juce::Rectangle<int>(280 - 27 - 8, 16 - 9 - 4, 27, 32));
    EXPECT_EQ(o.pad.getBounds(), juce::Rectangle<int>(8, 64, 128, 128));
    EXPECT_EQ(o.variations.getBounds(), juce::Rectangle<int>(146, 80, 54, 108));
    // A card keeps three mini entries of four.
    SynthCard card(0, 0);
    juce::Component a, b, c, e;
    card.setMiniRow({{&a, false, {}, 0}, {&b, true, "X", 40}, {&c, false, {}, 0}, {&e, false, {}, 0}});
    EXPECT_EQ(card.miniRow.size(), 3u);
    EXPECT_EQ(card.miniWidths, (std::array<int, 3>{0, 40, 0}));
    // The entry that did not fit is not made a child either, so it cannot appear unplaced on the
    // card.
    EXPECT_EQ(e.getParentComponent(), nullptr);
    card.lit = false;
    card.applyLit();
    EXPECT_NEAR(a.getAlpha(), 0.85f, 0.5f / 255.0f);  // JUCE keeps alpha in 8 bits
    // The well plot and its tick labels.
    const WellPlot p = wellPlot(300, 120);
    // The plot is 14 narrower and 22 lower than its well: 300 - 14 and 120 - 22. A well smaller
    // than that gives 0, never a negative size.
    EXPECT_FLOAT_EQ(p.pw, 286.0f);
    EXPECT_FLOAT_EQ(p.ph, 98.0f);
    EXPECT_EQ(wellPlot(10, 10).pw, 0.0f);
    EXPECT_EQ(wellPlot(10, 10).ph, 0.0f);
    // A label is a 44 px box centred on its tick and kept inside the plot, 7 to 293. Tick 28.4
    // would start at 6.4, so the box is pinned to 7 and the text aligned left; tick 29 starts at
    // exactly 7 and stays centred; tick 280 would end at 302, so the box ends at 293.
    const auto left = wellTickLabelPlace(28.4f, 286.0f, 103.0f);
    EXPECT_EQ(left.box, juce::Rectangle<int>(7, 103, 44, 12));
    EXPECT_EQ(left.justification, juce::Justification(juce::Justification::centredLeft));
    const auto mid = wellTickLabelPlace(29.0f, 286.0f, 103.0f);
    EXPECT_EQ(mid.box.getX(), 7);
    EXPECT_EQ(mid.justification, juce::Justification(juce::Justification::centred));
    const auto right = wellTickLabelPlace(280.0f, 286.0f, 103.0f);
    EXPECT_EQ(right.box, juce::Rectangle<int>(293 - 44, 103, 44, 12));
    // Wide: the eight cards in one row.
    o.setBounds(0, 0, 1900, 1000);
    EXPECT_EQ(o.cards[7]->getBounds(), juce::Rectangle<int>(1700, 736, 182, 250));
    EXPECT_EQ(o.chevrons[0], juce::Rectangle<int>(144, 741, 12, 22));
}

}  // namespace
}  // namespace kv6::ui::synthed

namespace kv6::ui::synthed {
namespace {

TEST_F(SynthOverlay, MorphCardNameLawHoversAndTheBrowsersVisibility)
{
    auto d = deps(1);
    std::string missing = "not found";
    d.laneMorphPath = [](int) { return std::string("/banks/Kit.morph"); };
    // Captured by reference, so clearing the string below changes the hook's answer without
    // building a new overlay.
    d.laneMorphMissing = [&missing](int) { return missing; };
    SynthEditOverlay o(d);
    o.setBounds(0, 0, 1480, 844);
    auto& morph = *o.cards[7];
    // The name is the path's file name without its extension, followed by the state in brackets
    // while the missing text is not empty.
    EXPECT_NE(test::record(morph).findText("Kit(missing)"), nullptr);
    missing.clear();
    // The recording is kept in a variable because the pointers returned by findText refer into it.
    const auto plain = test::record(morph);
    EXPECT_NE(plain.findText("Kit"), nullptr);
    EXPECT_EQ(plain.findText("Kit(missing)"), nullptr);
    EXPECT_EQ(o.morphBrowser.selectedPath, "/banks/Kit.morph");

    // The V-> knobs show their law on the velocity view while hovered.
    o.lawHovers[1].mouseEnter(mouseAt(o.recordKnobs[8], {5.0f, 5.0f}));
    // The second hover helper carries law 2, one more than its index; 0 means that no law is
    // shown.
    EXPECT_EQ(o.velocityCurve.hoveredLaw, 2);
    o.lawHovers[1].mouseExit(mouseAt(o.recordKnobs[8], {5.0f, 5.0f}));
    EXPECT_EQ(o.velocityCurve.hoveredLaw, 0);
    EXPECT_EQ(o.lawHovers[0].law, 1);
    EXPECT_EQ(o.lawHovers[2].law, 3);

    // "Select morph" toggles the browser; a press anywhere else closes it.
    ASSERT_FALSE(o.morphBrowser.isVisible());
    o.selectButton.onClick();
    EXPECT_TRUE(o.morphBrowser.isVisible());
    // The overlay sees presses on its children with the child named in the event, and decides from
    // that whether the press was outside the browser.
    o.mouseDown(mouseAt(o.morphBrowser, {4.0f, 4.0f}));
    EXPECT_TRUE(o.morphBrowser.isVisible());
    // A press on the button must not close the browser, or the click that follows would find it
    // closed and open it again.
    o.mouseDown(mouseAt(o.selectButton, {4.0f, 4.0f}));
    EXPECT_TRUE(o.morphBrowser.isVisible());
    o.mouseDown(mouseAt(o.pad, {4.0f, 4.0f}));
    EXPECT_FALSE(o.morphBrowser.isVisible());
    o.selectButton.onClick();
    o.selectButton.onClick();
    EXPECT_FALSE(o.morphBrowser.isVisible());
}

TEST_F(SynthOverlay, TheUnitChipSitsAtThePlotsBottomRight)
{
    const juce::Rectangle<float> plot{7.0f, 5.0f, 286.5f, 98.0f};
    auto rec = test::recordWith([&](juce::Graphics& g) { drawUnitChip(g, "Hz", 103, plot); });
    // The font has to equal the one the chip uses, since the box is sized from this text width
    // plus 6.
    const float tw = widgets::textWidth(widgets::makeFont({10.5f, 800, 1.5f}), "Hz").width;
    const auto fills = rec.inColour(Theme::get().colour(plotBg));
    ASSERT_EQ(fills.size(), 1u);
    const auto box = fills[0]->path.getBounds();
    // The plot ends at 7 + 286.5 = 293.5, and dropping the fraction gives 293. The box is 12 high
    // and ends at 103, the bottom of the plot.
    EXPECT_NEAR(box.getRight(), 293.0f, 0.01f);  // the plot's right edge, truncated
    EXPECT_NEAR(box.getX(), 293.0f - (tw + 6.0f), 0.01f);
    EXPECT_NEAR(box.getY(), 91.0f, 0.01f);
    EXPECT_NEAR(box.getHeight(), 12.0f, 0.01f);
    const test::DrawOp* text = rec.findText("Hz");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->colour(), Theme::get().colour(textMuted));
    EXPECT_LE(text->rect.getRight(), 291.0f);  // right-aligned in the 23 px box ending at 290
    EXPECT_GE(text->rect.getX(), 267.0f);
}

}  // namespace
}  // namespace kv6::ui::synthed
