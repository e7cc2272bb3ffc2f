/*
 * Runs the sample editor's controls, playback and closing dialog around one value, `state`, which
 * describes the edits while the source audio stays untouched. A control copies `state`, changes
 * the copy and hands it to commit, which limits it and records an undo step; install then puts it
 * in place and refresh rewrites the fields and buttons from it. Playback and the final apply both
 * render from the source and `state`, sharing one kept measurement of the region. A timer maps the
 * playback position back to source frames and decides when to loop or stop. The view, the
 * threshold and the play switches lie outside the undo history.
 */
#include "ui/zemedit/sampleedit/SampleEditor.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/hits/HitFeatures.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit {


namespace {

juce::Colour editorColour(int role) { return Theme::get().colour(role); }

// Sends no change notification, so styling a field cannot trigger an edit. The zero border leaves
// the full label width to the text, which the width sums in resized rely on.
void styleLabel(juce::Label& l, const juce::String& text, widgets::FontSpec font, int colour,
                juce::Justification just)
{
    l.setText(text, juce::dontSendNotification);
    l.setFont(widgets::makeFont(font));
    l.setColour(juce::Label::textColourId, editorColour(colour));
    l.setJustificationType(just);
    l.setBorderSize({});
}

void styleField(juce::Label& l, const juce::String& tip)
{
    styleLabel(l, {}, {13.0f, 700, 0.0f}, 7, juce::Justification::centred);
    l.setColour(juce::Label::backgroundColourId, editorColour(3));
    l.setColour(juce::Label::outlineColourId, editorColour(4));
    l.setColour(juce::TextEditor::textColourId, editorColour(7));
    l.setColour(juce::TextEditor::backgroundColourId, editorColour(3));
    l.setColour(juce::TextEditor::highlightColourId, editorColour(11));
    // One click or a double click opens the field. The last argument is false, so losing the focus
    // keeps the typed text and reports it through onTextChange instead of dropping it.
    l.setEditable(true, true, false);
    l.setTooltip(tip);
}

// Rounds up, so a fractional width never makes a label a pixel too narrow for its text.
int textW(const juce::Font& f, const juce::String& s)
{
    return static_cast<int>(std::ceil(widgets::textWidth(f, s.toRawUTF8()).width));
}

// U+2212, the sign the fields show for negative values. readTypedNumber accepts it as well as the
// ASCII hyphen, so a displayed text can be edited and read back.
const juce::String kMinus = juce::String::fromUTF8("\xe2\x88\x92");

}  // namespace

// One undo step, holding the complete state before and after instead of a difference, so undo and
// redo are each a single install. The editor is held weakly: once it is gone, both directions
// report failure instead of writing to a dead object.
struct SampleEditor::StateAction final : juce::UndoableAction {
    StateAction(SampleEditor& e, EditState b, EditState a) : editor(&e), before(b), after(a) {}
    bool perform() override
    {
        if (editor == nullptr)
            return false;
        editor->install(after);
        return true;
    }
    bool undo() override
    {
        if (editor == nullptr)
            return false;
        editor->install(before);
        return true;
    }
    int getSizeInUnits() override { return 1; }
    juce::WeakReference<SampleEditor> editor;
    EditState before, after;
};

// Sets up the controls first, then derives the frame count and the opening state, and only then
// calls refresh, which needs both. The timer starts last, when everything it reads is in place.
SampleEditor::SampleEditor(SampleEditorDeps d) : deps(std::move(d))
{
    setName("Sample editor");
    setTitle("Sample editor");
    wave.setName("Waveform");
    overview.setName("Overview");
    setOpaque(true);
    setWantsKeyboardFocus(true);
    // The answer arrives later, after this call has returned, so whoever passes a callback must
    // guard against the editor having been deleted meanwhile, as requestClose does with a weak
    // reference.
    ask = [this](const juce::MessageBoxOptions& o, std::function<void(int)> answer) {
        juce::AlertWindow::showAsync(o.withAssociatedComponent(this),
                                     juce::ModalCallbackFunction::create([answer](int r) { answer(r); }));
    };

    const auto left = juce::Justification::centredLeft;
    const widgets::FontSpec caption{12.0f, 700, 1.9f};
    styleLabel(title, "EDIT SAMPLE", {17.0f, 700, 0.0f}, 7, left);
    styleLabel(nameLabel, juce::String::fromUTF8(deps.name.c_str()), {16.0f, 700, 1.0f}, 7, left);
    styleLabel(fadeInCaption, "FADE IN", caption, 9, juce::Justification::centredRight);
    styleLabel(fadeOutCaption, "FADE OUT", caption, 9, juce::Justification::centredRight);
    styleLabel(shapeCaption, "SHAPE", caption, 9, juce::Justification::centredRight);
    styleLabel(thrCaption, "THR", caption, 9, juce::Justification::centredRight);
    styleLabel(gainCaption, "GAIN", caption, 9, juce::Justification::centredRight);
    styleField(fadeInField, "Fade-in, ms (drag the fade handle on the ruler too)");
    styleField(fadeOutField, "Fade-out, ms (drag the fade handle on the ruler too)");
    styleField(thrField, "TRIM SILENCE floor, dBFS: the first and last sample at or above it bound the trim");
    styleField(gainField, "Gain, dB");
    styleLabel(readout, {}, {13.0f, 700, 0.0f}, 8, left);
    // No Command key here: the undo shortcut is Ctrl+Z.
    styleLabel(hint,
               juce::String::fromUTF8(
                   "Drag the edges to trim (\xe2\x87\xa7 inverts SNAP)  \xc2\xb7  \xe2\x86\x90 \xe2\x86\x92 nudge the "
                   "last handle a sample, \xe2\x87\xa7 10 ms  \xc2\xb7  [ ] set it at the playhead  \xc2\xb7  drag the "
                   "fade tabs on the ruler  \xc2\xb7  wheel / pinch zooms, \xe2\x87\xa7 wheel or drag pans, "
                   "double-click fits  \xc2\xb7  space plays / stops, L loops, A all  \xc2\xb7  Ctrl+Z undo"),
               {10.5f, 800, 1.5f}, 9, left);
    // These run only for text the user enters, because refresh writes the fields without
    // notification. Otherwise each refresh would commit again what it had just displayed.
    fadeInField.onTextChange = [this] { typedFade(true, fadeInField.getText()); };
    fadeOutField.onTextChange = [this] { typedFade(false, fadeOutField.getText()); };
    gainField.onTextChange = [this] { typedGain(gainField.getText()); };
    thrField.onTextChange = [this] { typedThreshold(thrField.getText()); };

    closeButton.setTooltip("Close");
    closeButton.onClick = [this] { requestClose(); };
    done.setTooltip("Close the sample editor (asks to apply or discard changes)");
    done.onClick = [this] { requestClose(); };
    playButton.setTooltip("Play the trimmed sample (space)");
    playButton.onClick = [this] { playing ? stop() : play(); };
    stopButton.setTooltip("Stop");
    stopButton.onClick = [this] { stop(); };
    loopButton.setTooltip("Repeat the trimmed sample while playing (L)");
    // Takes effect at the end of the current pass, where timerCallback reads `looping`; the
    // running playback is not restarted.
    loopButton.onClick = [this] {
        looping = !looping;
        loopButton.selected = looping;
        loopButton.repaint();
    };
    allButton.setTooltip("Play the whole sample as it is on disk, ignoring the trim and every edit (A)");
    allButton.onClick = [this] {
        playWhole = !playWhole;
        allButton.selected = playWhole;
        allButton.repaint();
        // The two modes play different buffers and the timer maps their positions differently, so
        // a running playback starts over with the right one.
        if (playing)
            play();
    };
    autoTrimButton.setTooltip("Trim to the loudest hit: attack-exact start, decay-complete end (the ADD FROM AUDIO law)");
    autoTrimButton.onClick = [this] { autoTrim(); };
    trimSilenceButton.setTooltip(
        "Start at the first sample above THR, with no lead-in; keep 10 ms after the last sample above THR");
    trimSilenceButton.onClick = [this] { trimSilence(); };
    snapButton.setTooltip("Snap the trim handles to the nearest zero crossing (\xe2\x87\xa7 while dragging inverts it)");
    snapButton.selected = true;
    snapButton.onClick = [this] {
        snap = !snap;
        snapButton.selected = snap;
        snapButton.repaint();
    };
    processButton.setTooltip(juce::String::fromUTF8(
        "Reverse, remove DC offset, swap L/R, sum to mono \xe2\x80\x94 each a toggle, each an undo step"));
    processButton.onClick = [this] { showProcessMenu(); };
    normalizeButton.setTooltip(juce::String::fromUTF8("Peak-normalize the trimmed sample to \xe2\x88\x92" "0.3 dBFS"));
    normalizeButton.onClick = [this] {
        EditState n = state;
        n.normalize = !n.normalize;
        commit("Normalize", n);
    };
    shape.sizing = 1;
    shape.setTooltip("The curve both fades follow: smooth (raised cosine), linear, or exponential (slow start, fast finish)");
    shape.onChange = [this](int index) {
        EditState n = state;
        // The segment order matches the FadeShape values (0 smooth, 1 linear, 2 exponential), and
        // refresh casts the value back to select the segment. A change to either order has to be
        // made in both places.
        n.fadeShape = index == 1 ? FadeShape::linear : index == 2 ? FadeShape::exponential : FadeShape::smooth;
        commit("Fade shape", n);
    };
    gain.setRange(-24.0, 24.0, 0.1);
    gain.setValue(0.0, juce::dontSendNotification);
    gain.setDoubleClickReturnValue(true, 0.0, juce::ModifierKeys::altModifier);
    gain.setTooltip("Gain applied to the trimmed sample, dB (double-click resets)");
    // A drag changes `state` live, without undo steps, so the state before it is kept here to
    // become the "before" of the single step made on release.
    gain.onDragStart = [this] { gestureState = state; };
    gain.onValueChange = [this] {
        // Rounds to tenths of a dB, so 3.14 from the slider becomes 3.1. The refresh that follows
        // may set the slider to the rounded value, but without notification, so this handler is
        // not entered again.
        state.gainDb = std::round(gain.getValue() * 10.0) / 10.0;
        refresh();
        wave.repaint();
    };
    gain.onDragEnd = [this] {
        const EditState live = state;
        // Goes back to the state before the drag so that commit sees a difference and records it.
        // Without this, `live` would equal `state` and commit would return without an undo step. A
        // drag that ends where it began still leaves none.
        state = gestureState;
        commit("Gain", live);
    };
    zoomOutButton.setTooltip(juce::String::fromUTF8("Zoom out (\xe2\x88\x92)"));
    zoomOutButton.onClick = [this] { zoomAround(0.5, viewStart + viewLength / 2); };
    zoomInButton.setTooltip("Zoom in (+)");
    zoomInButton.onClick = [this] { zoomAround(2.0, viewStart + viewLength / 2); };
    fitButton.setTooltip("Show the whole sample (F, or double-click the wave)");
    fitButton.onClick = [this] { showWholeSample(); };
    trimButton.setTooltip("Zoom the view to the trimmed region (S)");
    trimButton.onClick = [this] { zoomToTrim(); };

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &title, &nameLabel, &facts, &fadeInCaption, &fadeOutCaption, &fadeInField, &fadeOutField, &shapeCaption,
             &thrCaption, &thrField, &gainCaption, &gainField, &readout, &hint, &done, &loopButton, &allButton,
             &autoTrimButton, &trimSilenceButton, &snapButton, &processButton, &normalizeButton, &fitButton,
             &trimButton, &shape, &closeButton, &playButton, &stopButton, &zoomOutButton, &zoomInButton, &gain,
             &overview, &wave})
        addAndMakeVisible(c);

    // Whole frames only: 7 samples in 2 channels give 3 frames. Fewer than one channel gives 0
    // instead of a division by zero.
    frames = deps.channels < 1 ? 0 : static_cast<std::int64_t>(deps.pcm.size()) / deps.channels;
    // A trim end below 1 stands for the whole sample, and a larger one is cut to the audio's
    // length.
    state.trimEnd = deps.trimEnd < 1 ? frames : std::min(frames, deps.trimEnd);
    // Depends on trimEnd being settled above: the start is held to at most one frame before it,
    // and to 0 when there is no audio. With an end of 1000, a given start of 1500 becomes 999.
    state.trimStart = deps.trimStart < 0 ? 0 : std::min(std::max<std::int64_t>(state.trimEnd - 1, 0), deps.trimStart);
    // Taken after the limits were applied, so merely correcting the incoming bounds does not count
    // as a change when the editor closes.
    openedState = state;
    viewStart = 0.0;
    viewLength = static_cast<double>(std::max<std::int64_t>(frames, 1));
    // The peak of the entire source, not of the trim. autoTrim uses it to set its threshold when
    // no hit is found.
    for (const float x : deps.pcm)
        sourcePeak = std::max(sourcePeak, std::abs(x));
    styleLabel(facts,
               factsLine(deps.sampleRate, deps.bitsPerSample, deps.channels, frames,
                         juce::String::fromUTF8(deps.detail.c_str())),
               {13.5f, 400, 0.0f}, 8, left);
    refresh();
    // Keeps the focus on the editor when a button or slider is clicked, so the shortcuts in
    // keyPressed go on working.
    for (auto* c : getChildren())
        c->setWantsKeyboardFocus(false);
    // About 30 calls a second, which is how often the playhead moves; the callback returns at once
    // while nothing plays.
    startTimer(33);
}

// Ends the playback directly instead of through stop, which would also repaint child components
// during destruction.
SampleEditor::~SampleEditor()
{
    stopTimer();
    if (playing && deps.stopPlayback)
        deps.stopPlayback();
}

// Points into deps.pcm without copying, so the view is valid only as long as that vector is
// neither changed nor destroyed.
PcmView SampleEditor::view() const
{
    return {deps.pcm.empty() ? nullptr : deps.pcm.data(), frames, deps.channels, deps.sampleRate};
}

// The way an edit enters the undo history. The limits are applied before the comparison, so a
// request that ends up at the current state, such as nudging the end beyond the last frame, adds
// no empty step.
void SampleEditor::commit(const char* stepName, EditState next)
{
    next = clampEditState(next, frames);
    if (next == state)
        return;
    // Starts a transaction for each commit; without it, successive edits would be joined and
    // undone together.
    undo.beginNewTransaction(stepName);
    // The undo manager takes ownership of the action and performs it at once, so `state` has
    // already changed through install when this returns.
    undo.perform(new StateAction(*this, state, next), stepName);
}

// Used for doing, undoing and redoing alike. The state has to be assigned first, since refresh and
// the repaints read it.
void SampleEditor::install(const EditState& s)
{
    state = s;
    refresh();
    wave.repaint();
    overview.repaint();
}

// Measures the region again only when an input of the measurement changed, which spares two passes
// over the audio on the others. The reference is to a member that the next call may overwrite, so
// it must be used before `state` changes again.
const RegionMeasure& SampleEditor::measured()
{
    if (!keptValid || !RegionMeasure::sameInputs(keptFor, state)) {
        keptMeasure = RegionMeasure::of(state, view());
        keptFor = state;
        keptValid = true;
    }
    return keptMeasure;
}

// Brings everything derived from `state` up to date: the DC offsets, the level, the texts and the
// button marks. Code that changes `state` without install, as the gain drag does, has to call this
// itself.
void SampleEditor::refresh()
{
    const RegionMeasure& m = measured();
    dcOffset = m.dc;
    level = m.level;
    const double factor = baseGain(state, level.peak);
    readout.setText(readoutLine(state, deps.sampleRate, level, factor, clips), juce::dontSendNotification);
    readout.setColour(juce::Label::textColourId, editorColour(clips ? 14 : 8));
    fadeInField.setText(juce::String(state.fadeInMs, 1) + " ms", juce::dontSendNotification);
    fadeOutField.setText(juce::String(state.fadeOutMs, 1) + " ms", juce::dontSendNotification);
    gainField.setText((state.gainDb < 0 ? kMinus : juce::String("+")) + juce::String(std::abs(state.gainDb), 1) + " dB",
                      juce::dontSendNotification);
    thrField.setText((thresholdDb < 0 ? kMinus : juce::String()) + juce::String(std::abs(thresholdDb)) + " dB",
                     juce::dontSendNotification);
    // The slider is written only on a real difference; the tolerance absorbs rounding noise
    // between its value and the stored tenths.
    if (std::abs(gain.getValue() - state.gainDb) > 1e-6)
        gain.setValue(state.gainDb, juce::dontSendNotification);
    normalizeButton.selected = state.normalize;
    processButton.selected = state.reverse || state.removeDc || state.channelMode != ChannelMode::none;
    normalizeButton.repaint();
    processButton.repaint();
    shape.setSelected(static_cast<int>(state.fadeShape));
    overview.repaint();
}

// A negative sign is not accepted here, and commit limits the value to the permitted fade range.
void SampleEditor::typedFade(bool in, const juce::String& text)
{
    EditState n = state;
    (in ? n.fadeInMs : n.fadeOutMs) = readTypedNumber(text, false);
    commit("Edit sample", n);
    // commit does nothing when the limited value equals the current one, so the field would keep
    // the raw text. Typing 5000 when the fade is already 2000 ms shows "2000.0 ms" again thanks to
    // this call.
    refresh();
}

void SampleEditor::typedGain(const juce::String& text)
{
    EditState n = state;
    n.gainDb = std::clamp(readTypedNumber(text, true), -24.0, 24.0);
    commit("Edit sample", n);
}

// The threshold is not part of the edited state, so typing one makes no undo step and changes no
// audio until trimSilence uses it.
void SampleEditor::typedThreshold(const juce::String& text)
{
    thresholdDb = std::clamp(readTypedNumber(text, true), -120.0, 0.0);
    refresh();
}

// Every argument goes through limitView, so callers may pass a start before the audio or a length
// beyond it. An unchanged result returns early and saves the repaints.
void SampleEditor::setView(double start, double length)
{
    const ViewRange v = limitView(start, length, frames, wave.getWidth());
    if (v.start == viewStart && v.length == viewLength)
        return;
    viewStart = v.start;
    viewLength = v.length;
    wave.repaint();
    overview.repaint();
}

// Keeps the anchor frame at the same relative place in the view. With a view of 4000 frames from
// 1000 and the anchor at 2000, f is 0.25; factor 2 gives a length of 2000 and a start of 2000 -
// 500 = 1500. A factor below 1 zooms out.
void SampleEditor::zoomAround(double factor, double anchor)
{
    const double f = viewLength > 0 ? (anchor - viewStart) / viewLength : 0.5;
    const double length = viewLength / factor;
    setView(anchor - f * length, length);
}

// Leaves a margin of 4 % of the trim on either side. A trim from 5000 to 6000 asks for a start of
// 4960 and a length of 1080, so the view ends at 6040.
void SampleEditor::zoomToTrim()
{
    const double len = static_cast<double>(state.trimEnd - state.trimStart);
    setView(static_cast<double>(state.trimStart) - 0.04 * len, 1.08 * len);
}

// Also called while playing, to start over after a mode switch or for the next loop pass. It
// renders from the current state each time.
void SampleEditor::play()
{
    if (!deps.playBuffer)
        return;
    std::vector<float> buffer = playWhole ? deps.pcm : renderEdit(state, view(), measured());
    if (buffer.empty())
        return;
    // The buffer is local and is freed when play returns, so the receiver has to take its own copy
    // during this call if it needs the samples longer.
    deps.playBuffer(std::span<const float>(buffer), deps.channels, deps.sampleRate);
    playing = true;
    playStartMs = clock();
    playButton.active = true;
    playButton.repaint();
    wave.repaint();
    overview.repaint();
}

// Does nothing when idle, so callers need not check first. Clearing the playhead frame to -1 also
// disables the bracket keys.
void SampleEditor::stop()
{
    if (!playing)
        return;
    playing = false;
    if (deps.stopPlayback)
        deps.stopPlayback();
    playButton.active = false;
    playheadFrame = -1;
    playButton.repaint();
    wave.repaint();
    overview.repaint();
}

void SampleEditor::requestClose()
{
    // Comes before the question, so the sound does not go on behind the dialog.
    stop();
    // Compares the values and not the undo history: reversing twice, or undoing back to the start,
    // closes without a question.
    if (state == openedState) {
        if (deps.close)
            deps.close();
        return;
    }
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::QuestionIcon)
                             .withTitle("Sample change")
                             .withMessage("Apply the changes to \"" + juce::String::fromUTF8(deps.name.c_str()) +
                                          "\"? (Undo in the zem editor can still take them back.)")
                             .withButton("Apply")
                             .withButton("Discard")
                             .withButton("Cancel");
    juce::WeakReference<SampleEditor> self(this);
    ask(options, [self](int result) {
        if (auto* e = self.get())
            e->closeAnswered(result);
    });
}

// 1 applies and 2 discards. Any other answer, a dismissed dialog included, returns before the
// close and leaves the edits as they were.
void SampleEditor::closeAnswered(int result)
{
    if (result == 1) {
        if (deps.apply) {
            // Empty when only the bounds or the fade shape changed, which is why the bounds are
            // passed separately in the call below.
            std::vector<float> audio = composeAppliedAudio(state, view(), measured());
            if (deps.apply(std::move(audio), deps.channels, deps.sampleRate, state.trimStart, state.trimEnd))
                openedState = state;
        } else {
            openedState = state;
        }
    } else if (result != 2) {
        return;
    }
    // No member is read after this call, and that should stay so in case the owner deletes the
    // editor in it.
    if (deps.close)
        deps.close();
}

void SampleEditor::trimSilence()
{
    // Searches the full source, not the present trim, so the bounds can also grow. The dB value
    // becomes an amplitude first: -60 dB gives 10^(-3) = 0.001.
    const auto [start, end] = silenceBounds(view(), std::pow(10.0, thresholdDb / 20.0));
    EditState n = state;
    n.trimStart = start;
    n.trimEnd = end;
    commit("Trim silence", n);
}

// Looks for hits in a mono mix and trims to the one with the highest peak, or falls back to a
// level threshold when there are none. Sources under 4096 frames are left alone.
void SampleEditor::autoTrim()
{
    if (deps.channels < 1 || frames < 4096)
        return;
    std::vector<float> mono(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < deps.channels; ++c)
            sum += deps.pcm[static_cast<std::size_t>(f * deps.channels + c)];
        // Dividing by the channel count gives the average, so the mix cannot exceed the loudest
        // channel.
        mono[static_cast<std::size_t>(f)] = sum / static_cast<float>(deps.channels);
    }
    logic::HitFeatureContext context;
    context.sampleRate = deps.sampleRate;
    const auto hits = logic::analyzeHitFeatures(context, mono.data(), mono.size(), deps.sampleRate);
    EditState n = state;
    if (!hits.empty()) {
        const auto best = std::max_element(hits.begin(), hits.end(),
                                           [](const auto& a, const auto& b) { return a.peak < b.peak; });
        n.trimStart = best->start;
        n.trimEnd = best->end;
        // Short fades soften the new edges; they replace the fades set before and belong to the
        // same undo step as the trim.
        n.fadeInMs = 0.5;
        n.fadeOutMs = 8.0;
    } else {
        // A threshold 60 dB below the source peak: a peak of 0.5 is about -6 dB, so -66 dB, or
        // 0.0005. The floor of 1e-6 keeps the logarithm finite for digital silence.
        const double t = std::pow(10.0, (20.0 * std::log10(std::max(sourcePeak, 1e-6f)) - 60.0) / 20.0);
        std::tie(n.trimStart, n.trimEnd) = silenceBounds(view(), t);
    }
    commit("Auto-trim", n);
}

// The numbers are the item ids given out in processMenu, and the two must be kept in step.
void SampleEditor::processChosen(int item)
{
    EditState n = state;
    switch (item) {
    case 1:
        n.reverse = !n.reverse;
        commit("Reverse", n);
        break;
    case 2:
        n.removeDc = !n.removeDc;
        commit("Remove DC offset", n);
        break;
    case 3:
        // Choosing the active mode turns it off. Both modes share one field, so choosing swap
        // while mono is on replaces it, and the other way round.
        n.channelMode = n.channelMode == ChannelMode::swapLR ? ChannelMode::none : ChannelMode::swapLR;
        commit("Swap L/R", n);
        break;
    case 4:
        n.channelMode = n.channelMode == ChannelMode::sumToMono ? ChannelMode::none : ChannelMode::sumToMono;
        commit("Sum to mono", n);
        break;
    default:
        return;
    }
    // The menu can take the keyboard focus, so it is brought back for the shortcuts.
    grabKeyboardFocus();
}

juce::PopupMenu SampleEditor::processMenu() const
{
    juce::PopupMenu menu;
    const bool multi = deps.channels >= 2;
    menu.addItem(1, "Reverse", true, state.reverse);
    menu.addItem(2, "Remove DC offset", true, state.removeDc);
    menu.addSeparator();
    menu.addItem(3, "Swap L/R", multi, state.channelMode == ChannelMode::swapLR);
    menu.addItem(4, "Sum to mono", multi, state.channelMode == ChannelMode::sumToMono);
    return menu;
}

void SampleEditor::showProcessMenu()
{
    // The menu answers after this method has returned, by which time the editor may be gone; the
    // weak reference then reads null. An answer of 0 means it was dismissed.
    juce::WeakReference<SampleEditor> self(this);
    processMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&processButton).withMinimumWidth(180),
                       [self](int r) {
                           if (auto* e = self.get(); e != nullptr && r != 0)
                               e->processChosen(r);
                       });
}

void SampleEditor::mouseDown(const juce::MouseEvent&) { grabKeyboardFocus(); }

void SampleEditor::visibilityChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

// Needed beside visibilityChanged: a component can be visible before its parents are on screen,
// and isShowing turns true only when it is attached to them.
void SampleEditor::parentHierarchyChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

void SampleEditor::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(editorColour(23), 0.0f, 0.0f, editorColour(24), 0.0f,
                                           static_cast<float>(getHeight()), false));
    // The editor is declared opaque, so the fill has to cover all of it; nothing behind it gets
    // painted.
    g.fillAll();
    // The wave's halo, skipped when the repaint stays clear of it or inside the wave.
    const auto box = wave.getBounds();
    const int corner = Theme::get().radiusCard;
    const auto clip = g.getClipBounds();
    if (box.isEmpty() || !clip.intersects(box.expanded(6)) || box.reduced(corner).contains(clip))
        return;
    widgets::paintSoftShadow(g, box.toFloat(), static_cast<float>(corner));
}

// Moves the handle used last and keeps at least one frame in the trim. With a trim from 100 to
// 105, a step of -10 on the end gives 101 and not 95.
void SampleEditor::nudge(std::int64_t step)
{
    EditState n = state;
    if (lastHandle == 0)
        n.trimStart = std::clamp<std::int64_t>(n.trimStart + step, 0, n.trimEnd - 1);
    else
        n.trimEnd = n.trimEnd + step <= n.trimStart ? n.trimStart + 1 : std::min(n.trimEnd + step, frames);
    commit("Nudge", n);
}

// Relies on keyPressed having checked that playback runs and the playhead is known. A playhead
// beyond the other handle leaves a trim of one frame: with the end at 500 and the playhead at 700,
// the start becomes 499. The handle set here is the one the arrow keys move next.
void SampleEditor::bracket(bool start)
{
    EditState n = state;
    if (start) {
        n.trimStart = std::min(n.trimEnd - 1, playheadFrame);
        lastHandle = 0;
    } else {
        n.trimEnd = n.trimStart >= playheadFrame ? n.trimStart + 1 : std::min(frames, playheadFrame);
        lastHandle = 1;
    }
    commit("Trim at playhead", n);
}

// Returns true for the keys it uses; with false, the key is offered to the parent components.
bool SampleEditor::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if (mods.isCommandDown() && (code == 'Z' || code == 'z')) {
        mods.isShiftDown() ? undo.redo() : undo.undo();
        return true;
    }
    if (code == 'A' || code == 'a') {
        allButton.onClick();
        return true;
    }
    if (code == 'L' || code == 'l') {
        loopButton.onClick();
        return true;
    }
    if (code == juce::KeyPress::escapeKey) {
        requestClose();
        return true;
    }
    if (code == juce::KeyPress::spaceKey) {
        // A space within 80 ms of the previous one is ignored. The time is stored for ignored
        // presses too, so a run of repeats 30 ms apart toggles the playback only once.
        const double now = clock();
        if (now - lastSpaceMs > 80.0)
            playing ? stop() : play();
        lastSpaceMs = now;
        return true;
    }
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
        // With Shift the step is 10 ms in source frames, 441 at 44100 Hz.
        const std::int64_t step = mods.isShiftDown() ? std::llround(deps.sampleRate * 0.01) : 1;
        nudge(code == juce::KeyPress::leftKey ? -step : step);
        return true;
    }
    if (code == '+' || code == '=') {
        zoomAround(2.0, viewStart + viewLength / 2);
        return true;
    }
    if (code == '-') {
        zoomAround(0.5, viewStart + viewLength / 2);
        return true;
    }
    if (code == 'F' || code == 'f') {
        showWholeSample();
        return true;
    }
    if (code == 'S' || code == 's') {
        zoomToTrim();
        return true;
    }
    if (code == '[' || code == ']') {
        // Without a known playhead there is no frame to set, so the key is passed on unused.
        if (!playing || playheadFrame < 0)
            return false;
        bracket(code == '[');
        return true;
    }
    if (code == juce::KeyPress::homeKey) {
        setView(0.0, viewLength);
        return true;
    }
    if (code == juce::KeyPress::endKey) {
        setView(static_cast<double>(frames) - viewLength, viewLength);
        return true;
    }
    return false;
}

// Follows the playback by its reported position or, when none is known, by the clock since play
// was called.
void SampleEditor::timerCallback()
{
    if (!playing)
        return;
    const std::int64_t offset = playWhole ? 0 : state.trimStart;
    const std::int64_t length = playWhole ? frames : state.trimEnd - state.trimStart;
    // Keeps the division below from running with a rate of zero.
    const double rate = deps.sampleRate < 2 ? 1.0 : deps.sampleRate;
    const double duration = static_cast<double>(length) * 1000.0 / rate;
    bool ended = false;
    SampleEditorDeps::Playhead p;
    if (deps.playhead)
        p = deps.playhead();
    if (p.known && p.length != 0) {
        // The position counts frames at the preview rate and is converted to the source's. With a
        // 44100 Hz source and a 48000 Hz preview, position 24000 is half a second, so 22050 frames
        // after the offset.
        std::int64_t f = offset + std::llround(deps.sampleRate * static_cast<double>(p.position) /
                                               std::max(deps.previewRate, 1.0));
        // The rendered buffer runs backwards through the source, so the frame is mirrored within
        // the trim: for 100 to 200, frame 100 becomes 199 and 199 becomes 100. The whole-sample
        // mode plays the source forwards and skips this.
        if (!playWhole && state.reverse && f >= state.trimStart && f < state.trimEnd)
            f = state.trimStart + state.trimEnd - 1 - f;
        playheadFrame = f;
        ended = p.position >= p.length;
    } else {
        playheadFrame = -1;
        // Allows 40 ms beyond the computed duration, so one second of audio ends after 1040 ms.
        // With no position there is no playhead to draw either.
        ended = clock() - playStartMs >= duration + 40.0;
    }
    if (!ended) {
        wave.repaint();
        return;
    }
    // A loop pass goes through play and renders anew, so edits made during one pass are heard in
    // the next.
    looping ? play() : stop();
}

// Cuts a row off the top of `area`, which shrinks for the caller. In a window that is too low, the
// row gets what is left, down to nothing.
juce::Rectangle<int> SampleEditor::rowLayout(juce::Rectangle<int>& area, int height)
{
    return area.removeFromTop(std::min(area.getHeight(), height));
}

// Places the rows from the top, then the hint and readout from the bottom, and gives the wave what
// remains. The order of the cuts is the layout: moving one shifts everything after it.
void SampleEditor::resized()
{
    auto area = getLocalBounds().reduced(10);
    const auto gap = [&area](int px) { area.removeFromTop(std::min(area.getHeight(), px)); };
    const auto take = [](juce::Rectangle<int>& row, int w) { return row.removeFromLeft(std::min(row.getWidth(), w)); };
    const auto skip = [](juce::Rectangle<int>& row, int w) { row.removeFromLeft(std::min(row.getWidth(), w)); };
    const auto labelW = [](juce::Label& l) { return textW(l.getFont(), l.getText()) + 4; };
    // Sized for the widest text the field is meant to show, so the row does not depend on the
    // current value.
    const auto fieldW = [](juce::Label& l, const char* widest) {
        return textW(l.getFont(), juce::String::fromUTF8(widest)) + 24;
    };
    const auto button = [&take](juce::Rectangle<int>& row, widgets::K6Button& b, int y, int h) {
        const auto r = take(row, b.idealWidth());
        b.setBounds(r.getX(), y, r.getWidth(), h);
    };
    const auto icon = [&take](juce::Rectangle<int>& row, juce::Component& c) {
        const auto r = take(row, 34);
        c.setBounds(r.withSizeKeepingCentre(r.getWidth(), std::min(34, row.getHeight())));
    };

    // Header.
    auto header = rowLayout(area, 36);
    const int rh = header.getHeight();
    auto right = header.removeFromRight(std::min(header.getWidth(), 34));
    closeButton.setBounds(right.withSizeKeepingCentre(34, std::min(34, rh)));
    header.removeFromRight(std::min(header.getWidth(), 8));
    const auto doneBox = header.removeFromRight(std::min(header.getWidth(), done.idealWidth()));
    // The header starts at y 10, so 13 and a height of rh - 6 centre the button in it: 30 px in a
    // 36 px row.
    done.setBounds(doneBox.getX(), 13, doneBox.getWidth(), rh - 6);
    title.setBounds(take(header, labelW(title) + 8));
    // Text widths are held between 108 and 348 px before the 12 px gap; a 400 px name gets 360 px,
    // which leaves room for the facts beside it.
    nameLabel.setBounds(take(header, std::clamp(textW(nameLabel.getFont(), nameLabel.getText()), 108, 348) + 12));
    facts.setBounds(header);

    // Transport.
    gap(6);
    auto row = rowLayout(area, 34);
    int y = row.getY(), h = row.getHeight();
    icon(row, playButton);
    skip(row, 4);
    icon(row, stopButton);
    skip(row, 8);
    button(row, loopButton, y + 2, h - 4);
    skip(row, 8);
    button(row, allButton, y + 2, h - 4);
    skip(row, 18);
    button(row, autoTrimButton, y + 2, h - 4);
    skip(row, 8);
    button(row, trimSilenceButton, y + 2, h - 4);
    skip(row, 8);
    thrCaption.setBounds(take(row, labelW(thrCaption)));
    skip(row, 4);
    thrField.setBounds(take(row, fieldW(thrField, "\xe2\x88\x92" "120 dB")).withY(y + 3).withHeight(h - 6));
    skip(row, 8);
    button(row, snapButton, y + 2, h - 4);
    skip(row, 18);
    button(row, normalizeButton, y + 2, h - 4);
    skip(row, 8);
    button(row, processButton, y + 2, h - 4);

    // Fades and gain, the view buttons from the right.
    gap(6);
    row = rowLayout(area, 34);
    y = row.getY();
    h = row.getHeight();
    // These buttons are cut from the right before the fields are placed, so in a narrow window the
    // fields and slider give way first. The first call ends up outermost.
    const auto rightButton = [&](widgets::K6Button& b) {
        const auto r = row.removeFromRight(std::min(row.getWidth(), b.idealWidth()));
        b.setBounds(r.getX(), y + 2, r.getWidth(), h - 4);
        row.removeFromRight(std::min(row.getWidth(), 8));
    };
    rightButton(trimButton);
    rightButton(fitButton);
    auto zi = row.removeFromRight(std::min(row.getWidth(), 34));
    zoomInButton.setBounds(zi.withSizeKeepingCentre(zi.getWidth(), std::min(34, h)));
    row.removeFromRight(std::min(row.getWidth(), 4));
    auto zo = row.removeFromRight(std::min(row.getWidth(), 34));
    zoomOutButton.setBounds(zo.withSizeKeepingCentre(zo.getWidth(), std::min(34, h)));
    fadeInCaption.setBounds(take(row, labelW(fadeInCaption)));
    skip(row, 4);
    fadeInField.setBounds(take(row, fieldW(fadeInField, "9999.9 ms")).withY(y + 3).withHeight(h - 6));
    skip(row, 10);
    fadeOutCaption.setBounds(take(row, labelW(fadeOutCaption)));
    skip(row, 4);
    fadeOutField.setBounds(take(row, fieldW(fadeOutField, "9999.9 ms")).withY(y + 3).withHeight(h - 6));
    skip(row, 10);
    shapeCaption.setBounds(take(row, labelW(shapeCaption)));
    skip(row, 4);
    int segments = 0;
    for (int i = 0; i < shape.segmentCount; ++i)
        segments += shape.segmentWidth(i);
    shape.setBounds(take(row, segments).withY(y + 2).withHeight(h - 4));
    skip(row, 18);
    gainCaption.setBounds(take(row, labelW(gainCaption)));
    skip(row, 6);
    gain.setBounds(take(row, 130).withY(y + 5).withHeight(h - 10));
    skip(row, 4);
    gainField.setBounds(take(row, fieldW(gainField, "\xe2\x88\x92" "24.0 dB")).withY(y + 3).withHeight(h - 6));

    // Overview, wave, readout and hint.
    gap(6);
    hint.setBounds(area.removeFromBottom(std::min(area.getHeight(), 18)));
    readout.setBounds(area.removeFromBottom(std::min(area.getHeight(), 24)));
    area.removeFromBottom(std::min(area.getHeight(), 6));
    overview.setBounds(rowLayout(area, 48));
    gap(6);
    wave.setBounds(area);
    // The limits depend on the wave's width, which has just changed, so the old view is checked
    // again once the wave has its bounds.
    const ViewRange v = limitView(viewStart, viewLength, frames, wave.getWidth());
    viewStart = v.start;
    viewLength = v.length;
}

}  // namespace kv6::ui::zemedit
