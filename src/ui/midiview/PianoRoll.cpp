/*
 * Builds the piano roll's toolbar and rows, places its areas, and turns time and pitch rows into
 * pixels and back. Changes of size, shown tempo label or chips end in layout(), which fixes the
 * areas and the row height, then normalises the view and places the sliders. The view is viewStart
 * plus samplesPerPixel over gridWidth, and the geometry methods read these with rows, rowHeight
 * and noteMap, so those must be current before a note is measured or hit-tested. refresh() pulls
 * length, notes and selection from the model, and repaints according to what differs from before.
 * Tempo enters through syncTiming(), while typed tempo leaves through a hook.
 */
#include "ui/midiview/PianoRoll.h"

#include "ui/midiview/NoteNames.h"
#include "ui/midiview/RollWords.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/ValueEntry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::ui::midiview {

namespace {

// Doubles as the marker for a hit map without a length, which openEnd() compares against.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Keeps a view of visible samples inside the timeline: with length 1000 and visible 400, a start
// of 900 becomes 600. When the view is longer than the timeline the upper bound is held at 0,
// which also keeps std::clamp's bounds in order.
std::int64_t clampStart(std::int64_t start, std::int64_t length, std::int64_t visible)
{
    return std::clamp<std::int64_t>(start, 0, std::max<std::int64_t>(length - visible, 0));
}

// Rounds to the nearest sample without leaving the 64-bit range, since llround gives no defined
// value for a result that doesn't fit.
std::int64_t llroundSafe(double v)
{
    // NaN compares false with 0 and so ends up at kMax together with plus infinity; minus infinity
    // gives 0.
    if (!std::isfinite(v))
        return v < 0 ? 0 : kMax;
    // The limit of 9.2e18 sits just under 2^63, about 9.223e18, so the rounded value still fits.
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -9.2e18, 9.2e18)));
}

}  // namespace

// The toolbar comes first because layout() dereferences its widgets, and the rows come before the
// chips because there is one chip per row.
PianoRoll::PianoRoll(juce::AudioProcessorValueTreeState* parameters, edit::EditViewModel& m)
    : apvts(parameters), model(m), edits(m)
{
    setName("Piano roll");
    setTitle("Piano roll");
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    // Held as a function so that the time source can be replaced.
    clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    buildToolbar();
    buildRows();
    rebuildVelChips();
    // A new component normally has no size yet. The sliders then get their visibility from the
    // rows here, and their final place from the layout() that resized() runs later.
    if (!getLocalBounds().isEmpty())
        layout();
    else
        placeVeloSliders();
    Theme::addListener(this);
    // Sets the tempo field's font and colours for the theme already in force; the listener added
    // above reports later changes.
    lookAndFeelChanged();
}

PianoRoll::~PianoRoll()
{
    // Theme, timer and display callbacks are cut off before any member goes. Left to member
    // destruction, vblank would outlive the toolbar widgets, which are declared after it and so
    // destroyed before it.
    Theme::removeListener(this);
    stopTimer();
    vblank.reset();
}

// Shape 0 is returned as a closed path to be filled. The other two are drawn as centre lines and
// converted to the outline of a 1.35 wide stroke, so that filling them gives lines and not a solid
// shape.
juce::Path PianoRoll::makeToolIcon(int t)
{
    juce::Path p;
    if (t == 0) {
        p.startNewSubPath(2, 1);
        for (const auto& [x, y] : {std::pair{2.0f, 14.0f}, {5.4f, 10.7f}, {8.0f, 15.0f}, {10.0f, 13.8f}, {7.3f, 9.5f}, {12.0f, 9.0f}})
            p.lineTo(x, y);
        p.closeSubPath();
        return p;
    }
    if (t == 1) {
        p.startNewSubPath(2, 14);
        for (const auto& [x, y] : {std::pair{3.0f, 10.5f}, {11.5f, 2.0f}, {14.0f, 4.5f}, {5.5f, 13.0f}})
            p.lineTo(x, y);
        p.closeSubPath();
        p.startNewSubPath(9.7f, 3.8f);
        p.lineTo(12.2f, 6.3f);
        p.startNewSubPath(3.0f, 10.5f);
        p.lineTo(5.5f, 13.0f);
    } else {
        p.startNewSubPath(4.8f, 13);
        for (const auto& [x, y] : {std::pair{1.5f, 9.7f}, {8.8f, 2.4f}, {14.0f, 7.6f}, {8.6f, 13.0f}})
            p.lineTo(x, y);
        p.closeSubPath();
        p.startNewSubPath(5.6f, 5.6f);
        p.lineTo(10.8f, 10.8f);
        p.startNewSubPath(8.6f, 13.0f);
        p.lineTo(14.0f, 13.0f);
    }
    juce::Path stroked;
    juce::PathStrokeType(1.35f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath(stroked, p);
    return stroked;
}

// Note 36 reads "C1 · 36". The pieces go through fromUTF8 because sharps and the middle dot are
// outside ASCII.
juce::String PianoRoll::noteText(int note) { return juce::String::fromUTF8(noteName(note).c_str()) + juce::String::fromUTF8(" \xC2\xB7 ") + juce::String(note); }

void PianoRoll::buildToolbar()
{
    toolGroup = std::make_unique<widgets::K6SegmentGroup>(juce::StringArray{"POINTER", "DRAW", "ERASE"}, 2, "Edit tool");
    toolGroup->tooltips = {"Pointer (1): select and move notes", "Draw (2): add notes", "Erase (3): remove notes"};
    toolGroup->nameTips = {"Pointer", "Draw", "Erase"};
    for (int i = 0; i < 3; ++i)
        toolGroup->icons.push_back(makeToolIcon(i));
    toolGroup->setDescription("Edit tool: Pointer (1), Draw (2), Erase (3)");
    toolGroup->sizing = 1;
    // A click on a segment and a direct call both end in setTool(), which keeps the group, the
    // tool and the cursor in step.
    toolGroup->onChange = [this](int i) { setTool(i); };

    snapToggle = std::make_unique<widgets::K6Toggle>();
    snapToggle->setName("Snap to grid");
    snapToggle->setTitle("Snap to grid");
    snapToggle->setToggleState(true, juce::dontSendNotification);
    snapToggle->onClick = [this] { repaint(); };

    gridChip = std::make_unique<widgets::K6DropChip>("Grid division");
    // The ids handed out below are the index plus one, so "AUTO" is 1 and "1/16T" is 9.
    // gridChipId() passes them unchanged to the grid functions, so the order of this list matters.
    const char* items[] = {"AUTO", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/8T", "1/16T"};
    for (int i = 0; i < 9; ++i)
        gridChip->addItem(items[i], i + 1);
    gridChip->setSelectedId(1, juce::dontSendNotification);
    gridChip->onChange = [this] { repaint(); };

    widgets::makeButton(quantizeButton, "QUANTIZE", 1);
    quantizeButton->setTooltip("Choose quantize options (Q); selected notes, or all active notes with no selection");
    quantizeButton->onClick = [this] { openQuantizeOptions(); };

    tempoLabel.setName("Standalone tempo");
    tempoLabel.setTitle("Tempo in BPM");
    tempoLabel.setTooltip("Set the recording tempo for the MIDI grid, snap, quantize and exported MIDI");
    // One click opens the editor, a double click adds nothing, and losing the focus keeps the
    // typed text instead of discarding it.
    tempoLabel.setEditable(true, false, false);
    tempoLabel.setJustificationType(juce::Justification::centred);
    tempoLabel.setText("120", juce::dontSendNotification);
    tempoLabel.onEditorShow = [this] {
        if (auto* editor = tempoLabel.getCurrentTextEditor())
            editor->selectAll();
    };
    tempoLabel.onTextChange = [this] { tempoTyped(tempoLabel.getText()); };

    zoomOutButton = std::make_unique<widgets::K6IconButton>("Zoom out", 1, 1);
    zoomOutButton->setTitle("Zoom out");
    zoomOutButton->onClick = [this] { zoomBy(-1); };
    zoomInButton = std::make_unique<widgets::K6IconButton>("Zoom in", 1, 0);
    zoomInButton->setTitle("Zoom in");
    zoomInButton->onClick = [this] { zoomBy(1); };
    widgets::makeButton(fitButton, "FIT", 1);
    // The literal is split before the 0 because a hex escape takes in every hex digit that
    // follows, and would swallow it.
    fitButton->setTooltip(juce::String::fromUTF8("Zoom to the whole timeline (\xE2\x8C\x98" "0)"));
    fitButton->onClick = [this] { zoomToFit(); };

    for (juce::Component* c : std::initializer_list<juce::Component*>{toolGroup.get(), snapToggle.get(), gridChip.get(),
                                                                      quantizeButton.get(), &tempoLabel, zoomOutButton.get(),
                                                                      zoomInButton.get(), fitButton.get()})
        addAndMakeVisible(c);
    // All six lanes get a slider whether shown or not; placeVeloSliders() decides which are
    // visible, so changing the rows needs no new sliders.
    for (int lane = 0; lane < 6; ++lane) {
        auto& slider = veloSliders[static_cast<std::size_t>(lane)];
        slider = std::make_unique<VeloSlider>(apvts, lane);
        slider->onChange = [this] { repaint(); };
        addAndMakeVisible(*slider);
    }
}

// Runs from the constructor, from JUCE and from themeChanged(), so it must be repeatable; it sets
// each colour anew.
void PianoRoll::lookAndFeelChanged()
{
    const juce::Font font = widgets::makeFont({12.0f, 700, 1.0f});
    if (tempoLabel.getFont() != font)
        tempoLabel.setFont(font);
    const auto& theme = Theme::get();
    const juce::Colour fill = theme.colour(bgInset), ink = theme.colour(textBright), outline = theme.colour(border);
    tempoLabel.setColour(juce::Label::backgroundColourId, fill);
    tempoLabel.setColour(juce::Label::backgroundWhenEditingColourId, fill);
    // The TextEditor colours are set on the label because JUCE hands a label's explicitly set
    // colours to the editor it opens.
    tempoLabel.setColour(juce::TextEditor::backgroundColourId, fill);
    tempoLabel.setColour(juce::Label::textColourId, ink);
    tempoLabel.setColour(juce::Label::textWhenEditingColourId, ink);
    tempoLabel.setColour(juce::TextEditor::textColourId, ink);
    tempoLabel.setColour(juce::Label::outlineColourId, outline);
    tempoLabel.setColour(juce::Label::outlineWhenEditingColourId, outline);
    tempoLabel.setColour(juce::TextEditor::outlineColourId, outline);
    tempoLabel.setColour(juce::TextEditor::focusedOutlineColourId, outline);
}

void PianoRoll::setTool(int index)
{
    // Out-of-range indices are limited to the three tools: 0 pointer, 1 draw, 2 erase.
    tool = std::clamp(index, 0, 2);
    // The group is written just when it shows another segment, as when the tool was changed by
    // something other than a click on it.
    if (toolGroup->selected != tool && tool < toolGroup->segmentCount)
        toolGroup->setSelected(tool);
    // The cursor depends on the tool, so it is worked out again under a resting pointer instead of
    // waiting for the next mouse move.
    updateCursor(getMouseXYRelative().toFloat());
    repaint();
}

// --- tempo ------------------------------------------------------------------------------------

void PianoRoll::updateTempoLabel()
{
    // An open editor keeps what the user is typing, even if the host's tempo changes meanwhile.
    if (tempoLabel.isBeingEdited())
        return;
    // Sending a notification here would run onTextChange, and the rounded display text would come
    // back through tempoTyped() as a new tempo.
    tempoLabel.setText(juce::String(widgets::formatSliderValue(tempo.bpm, 3)), juce::dontSendNotification);
}

void PianoRoll::tempoTyped(const juce::String& text)
{
    // The string is kept in a local because the parser gets a pointer into it.
    const auto utf8 = text.toStdString();
    const auto [ok, value] = widgets::parseTypedValue(utf8.c_str(), utf8.size());
    // Typing 500 sends 300 and typing 5 sends 20; text that doesn't parse sends nothing.
    if (ok && std::isfinite(value) && onTempoChange)
        onTempoChange(std::clamp(value, 20.0, 300.0));
    // Runs in every case, so rejected text is replaced by the record's tempo. An accepted value
    // stays on show if the hook has brought it back through syncTiming().
    updateTempoLabel();
}

void PianoRoll::setTempoLabelShown(bool shown)
{
    // The label's own visibility is the state, and layout() reads it too, so it has to be set
    // before the toolbar is laid out again.
    if (shown == tempoLabel.isVisible())
        return;
    if (!shown)
        tempoLabel.hideEditor(true);
    tempoLabel.setVisible(shown);
    layout();
    repaint();
}

void PianoRoll::syncTiming(std::optional<double> bpm, std::optional<std::pair<int, int>> meter,
                           std::shared_ptr<const midi::HostTimeMap> map)
{
    // A missing, non-finite or non-positive tempo becomes 120 before the clamp, so 0 gives 120 and
    // not 20.
    double b = bpm.value_or(120.0);
    if (!std::isfinite(b) || b <= 0.0)
        b = 120.0;
    b = std::clamp(b, 20.0, 300.0);
    int num = 4, den = 4;
    // Numerator and denominator are checked separately: 7/6 becomes 7/4, and 40/8 becomes 4/8.
    if (meter) {
        num = meter->first >= 1 && meter->first <= 32 ? meter->first : 4;
        const int d = meter->second;
        den = d == 1 || d == 2 || d == 4 || d == 8 || d == 16 ? d : 4;
    }
    const auto rate = model.backend->sampleRate();
    const double sr = rate > 0 ? static_cast<double>(rate) : 44100.0;
    // This may be called repeatedly with the same values and then costs no repaint. The host map
    // is compared by pointer, so a new map object counts as a change even with equal contents.
    if (b == tempo.bpm && num == tempo.numerator && den == tempo.denominator && sr == tempo.sampleRate &&
        map == tempo.hostTimeMap)
        return;
    tempo = {b, num, den, sr, std::move(map)};
    updateTempoLabel();
    repaint();
}

// --- layout -----------------------------------------------------------------------------------

void PianoRoll::buildRows()
{
    // A row is a position in this list and a lane is the value stored there. The two differ as
    // soon as a lane is hidden: without lane 0, row 0 holds lane 1.
    rows.clear();
    for (std::uint32_t lane = 0; lane < 6; ++lane)
        if (laneShown[lane])
            rows.push_back(lane);
}

void PianoRoll::resized() { layout(); }

// Each part takes its width or height from what is left, capped at the remainder, so a small
// window shrinks parts to nothing instead of giving negative sizes. The toolbar fills from both
// ends, and the rest of the height is divided from the overview strip upwards.
void PianoRoll::layout()
{
    const int W = getWidth(), H = getHeight();
    const int T = std::min(H, 36);
    toolbarArea = {0, 0, W, T};
    const int C = std::max(T - 6, 0);
    const int E = std::max(T - 6, 2) - 2;
    int R = std::max(W - 16, 0);
    // Zoom cluster, right-aligned.
    int G = std::min(R, fitButton->idealWidth() + 2 * C + 10);
    R -= G;
    int x = R + 8;
    int rest = G;
    zoomOutButton->setBounds(x, 4, std::min(E, rest), E);
    int used = std::min(rest, C);
    rest -= used;
    const int gap1 = std::min(rest, 4);
    rest -= gap1;
    x += used + gap1;
    zoomInButton->setBounds(x, 4, std::min(E, rest), E);
    used = std::min(rest, C);
    rest -= used;
    const int gap2 = std::min(rest, 6);
    rest -= gap2;
    x += used + gap2;
    fitButton->setBounds(x, 4, rest, E);
    R -= std::min(R, 24);
    int segments = 0;
    for (int i = 0; i < toolGroup->segmentCount; ++i)
        segments += toolGroup->segmentWidth(i);
    const int toolW = std::min(R, segments);
    toolGroup->setBounds(8, 4, toolW, E);
    R -= toolW;
    x = 8 + toolW;
    // Hands out up to w pixels from the left and returns start and width granted. The order of the
    // calls is the order on screen, and once R is used up the later items get width 0.
    const auto take = [&](int w) {
        const int t = std::min(w, R);
        R -= t;
        const int at = x;
        x += t;
        return std::pair{at, t};
    };
    const juce::Font caption = widgets::makeFont({10.5f, 800, 1.5f});
    take(24);
    {
        const auto [cx, cw] = take(static_cast<int>(std::ceil(widgets::textWidth(caption, "SNAP").width)) + 6);
        snapCaptionArea = {cx, 3, cw, C};
    }
    {
        const auto [sx, sw] = take(40);
        const int h = std::min(C, 22);
        snapToggle->setBounds(sx - (40 - sw) / 2, (C - h) / 2 + 3, sw, h);
    }
    take(6);
    {
        const auto [gx, gw] = take(72);
        gridChip->setBounds(gx, 4, gw, E);
    }
    take(24);
    {
        const auto [qx, qw] = take(quantizeButton->idealWidth());
        quantizeButton->setBounds(qx, 4, qw, E);
    }
    take(24);
    // Hiding the label also removes its caption and gap, so the status text moves left into the
    // space.
    if (tempoLabel.isVisible()) {
        const auto [bx, bw] = take(static_cast<int>(std::ceil(widgets::textWidth(caption, "BPM").width)) + 6);
        bpmCaptionArea = {bx, 3, bw, C};
        const auto [lx, lw] = take(72);
        tempoLabel.setBounds(lx, 4, lw, E);
        take(24);
    } else {
        bpmCaptionArea = {};
    }
    // The status text gets whatever the controls have left over, which can be nothing.
    statusArea = {x, 3, R, C};
    if (quantizeProgress != nullptr)
        quantizeProgress->setBounds(W / 2 - 210, H / 2 - 75, 420, 150);

    int L = H - T;
    const int O = std::min(L, 10);
    overviewArea = {158, T + L - O, W >= 169 ? W - 168 : 0, O};
    L -= O;
    const int P = std::min(L, 22);
    const int S = std::min(W, 158);
    rulerArea = {S, T, W - S, P};
    cornerArea = {0, T, S, P};
    L -= P;
    // Height is counted in units and not rows, since an expanded lane takes three or four.
    int U = 0;
    for (const auto lane : rows)
        U += rowUnits(static_cast<int>(lane));
    const int A = L - 28;
    // Rows get at least 26 per unit and the velocity area 24 to 72, plus the remainder of the
    // division. With 404 to share and 6 units, V is cut from 248 to 72, rowHeight is 332 / 6 = 55,
    // and the velocity area gets 404 - 330 = 74.
    if (U >= 2) {
        int V = A - 26 * U;
        if (V < 25)
            V = 24;
        V = std::min(V, 72);
        rowHeight = (A - V) / U;
        if (rowHeight < 27)
            rowHeight = 26;
        const int left = A - U * rowHeight;
        // At the minimum row height nothing may be left over; the velocity area then keeps V, and
        // the rows need more height than the grid has.
        velAreaHeight = left > 0 ? left : V;
    } else {
        // A single unit would make one huge row, so it shares the height equally with the velocity
        // area, within the same minimums.
        int V = A / 2;
        if (V < 25)
            V = 24;
        velAreaHeight = V;
        rowHeight = A - V;
        if (rowHeight < 27)
            rowHeight = 26;
    }
    const int B = std::min(L, velAreaHeight + 28);
    const int y0 = T + P + L - B;
    const int head = std::min(B, 28);
    velHeaderArea = {0, y0, W, head};
    velLabelArea = {0, y0 + head, S, B - head};
    velArea = {S, y0 + head, W - S, B - head};
    labelArea = {0, T + P, S, L - B};
    gridArea = {S, T + P, W - S, L - B};
    // At least 1 because the zoom divides by it, even when the label column takes the full width.
    gridWidth = std::max(W - S, 1);
    // The fitting zoom depends on gridWidth, and the sliders depend on labelArea, gridArea and
    // rowHeight, so both calls have to follow the assignments above.
    normaliseView();
    placeVeloSliders();
    int chipX = velHeaderArea.getX() + 162;
    for (auto& chip : velChips) {
        const int w = widgets::K6Chip::idealWidth(*chip);
        chip->setBounds(chipX, velHeaderArea.getY() + 3, w, 22);
        chipX += w + 6;
    }
}

// --- velocity chips and sliders -----------------------------------------------------------------

void PianoRoll::rebuildVelChips()
{
    // The rows must be up to date before this runs. With fewer than two there is nothing to choose
    // between, and no chips are made.
    while (!velChips.empty())
        velChips.pop_back();
    if (rows.size() < 2)
        return;
    addVelChip(-1, "ALL");
    for (const auto lane : rows)
        addVelChip(static_cast<int>(lane), kRollLaneNames[std::min<std::uint32_t>(lane, 5)]);
    pickVelLane(-2, false);  // the states only
    // New chips have no bounds until layout() places them; before the first sizing, resized() will
    // do it.
    if (getWidth() > 0 && getHeight() > 0)
        layout();
}

void PianoRoll::addVelChip(int lane, const juce::String& text)
{
    auto chip = std::make_unique<VelChip>(lane, text);
    chip->repaint();
    chip->onPick = [this](int l, bool additive) { pickVelLane(l, additive); };
    addAndMakeVisible(*chip);
    velChips.push_back(std::move(chip));
}

void PianoRoll::pickVelLane(int lane, bool additive)
{
    // Lane -1 turns everything on, 0 to 5 picks one lane or, when additive, flips it. Any other
    // value leaves the flags alone and just brings the chips in line with them.
    if (lane == -1) {
        velLaneOn.fill(true);
    } else if (lane >= 0 && lane <= 5) {
        if (additive) {
            velLaneOn[static_cast<std::size_t>(lane)] = !velLaneOn[static_cast<std::size_t>(lane)];
        } else {
            velLaneOn.fill(false);
            velLaneOn[static_cast<std::size_t>(lane)] = true;
        }
    }
    // The velocity lane is not left without a shown lane: if lane 2 alone is on and an additive
    // click turns it off, all lanes come back on.
    const bool anyShown = std::any_of(rows.begin(), rows.end(), [this](std::uint32_t l) { return velLaneOn[std::min<std::uint32_t>(l, 5)]; });
    if (!anyShown)
        velLaneOn.fill(true);
    // Hidden lanes don't count here. When all shown ones are on, "ALL" lights alone and the lane
    // chips go dark, so lighting the last lane chip switches the display to "ALL".
    const bool all = std::all_of(rows.begin(), rows.end(), [this](std::uint32_t l) { return velLaneOn[std::min<std::uint32_t>(l, 5)]; });
    for (auto& chip : velChips)
        chip->setToggleState(chip->lane < 0 ? all : (!all && velLaneOn[static_cast<std::size_t>(std::clamp(chip->lane, 0, 5))]),
                             juce::dontSendNotification);
    if (lane != -2)
        repaint((velArea.isEmpty() ? velHeaderArea : velHeaderArea.getUnion(velArea)).getIntersection(getLocalBounds()));
}

void PianoRoll::placeVeloSliders()
{
    // Hiding all sliders first means that a lane which has left the rows loses its slider without
    // being tracked.
    for (auto& s : veloSliders)
        if (s != nullptr)
            s->setVisible(false);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int lane = static_cast<int>(rows[r]);
        auto& slider = veloSliders[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
        if (slider == nullptr)
            continue;
        float top = static_cast<float>(gridArea.getY());
        for (std::size_t i = 0; i < r; ++i)
            top += static_cast<float>(rowHeight * rowUnits(static_cast<int>(rows[i])));
        // In an expanded lane 17 is the middle of the 34 pixel header that slotBand() reserves;
        // otherwise the slider is centred on the row.
        const int m = rowUnits(lane) > 1 ? 17 : rowHeight / 2;
        slider->drumColour = drumMode;
        slider->setBounds(labelArea.getX() + labelArea.getWidth() - 62, static_cast<int>(top) + m - 5, 54, 10);
        slider->setVisible(true);
    }
}

// --- zoom and scroll ---------------------------------------------------------------------------

double PianoRoll::fitZoom() const
{
    // Samples per pixel that show the whole timeline: 44100 samples over 800 pixels give 55.125.
    // The floor of 0.25, four pixels per sample, means that a very short timeline doesn't fill the
    // width.
    return std::max(0.25, static_cast<double>(std::max<std::int64_t>(timelineLength, 1)) / std::max(gridWidth, 1));
}

void PianoRoll::normaliseView()
{
    // Width and length are repaired first since fitZoom() and the clamps build on them. The zoom
    // then stays between 0.25 and the fitting value, so the view can't zoom out past the whole
    // timeline.
    gridWidth = std::max(gridWidth, 1);
    timelineLength = std::max<std::int64_t>(timelineLength, 1);
    const double fit = fitZoom();
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    if (!(samplesPerPixel > 0.0) || !std::isfinite(samplesPerPixel))
        samplesPerPixel = fit;
    samplesPerPixel = std::clamp(samplesPerPixel, 0.25, fit);
    const std::int64_t visible = llroundSafe(gridWidth * samplesPerPixel);
    viewStart = clampStart(viewStart, timelineLength, visible);
}

bool PianoRoll::openEnd() const { return model.viewMode == 2 || model.backend->hitMap().length == kMax; }

void PianoRoll::zoomBy(int direction)
{
    // From here on refresh() keeps the user's zoom instead of fitting the timeline again.
    zoomed = true;
    // Half the visible span is taken before the zoom changes, so the centre can be held. At 800
    // pixels and 100 samples per pixel it is 40000; zooming in gives 62.5 and a new half of 25000,
    // so viewStart moves on by 15000 unless the timeline's ends limit it.
    const std::int64_t half = llroundSafe(samplesPerPixel * gridWidth * 0.5);
    // The factors are reciprocals, so one step in and one step out cancel unless a limit was
    // reached.
    const double factor = direction >= 1 ? 1.6 : 0.625;
    const double fit = fitZoom();
    samplesPerPixel = std::clamp(samplesPerPixel / factor, 0.25, fit);
    const std::int64_t visible = llroundSafe(gridWidth * samplesPerPixel);
    viewStart = clampStart(viewStart + half - llroundSafe(gridWidth * 0.5 * samplesPerPixel), timelineLength, visible);
    // Exact comparison works here because the clamp returns fit itself when the limit is reached.
    if (samplesPerPixel == fit && openEnd() && !playing && followOn) {
        viewPlaced = false;
        placeAtStart = false;
    }
    repaint();
    if (onViewChanged)
        onViewChanged();
}

void PianoRoll::zoomToFit()
{
    // Lets refresh() fit the view again each time, so it keeps up with a timeline that grows.
    zoomed = false;
    gridWidth = std::max(gridWidth, 1);
    timelineLength = std::max<std::int64_t>(timelineLength, 1);
    viewStart = 0;
    samplesPerPixel = fitZoom();
    if (openEnd() && !playing && followOn) {
        viewPlaced = false;
        placeAtStart = false;
    }
    repaint();
    if (onViewChanged)
        onViewChanged();
}

// --- refresh ----------------------------------------------------------------------------------

std::int64_t PianoRoll::modelTimelineLength() const
{
    // In live view the length comes from the analysis frames, 256 times the decimation each: 100
    // frames at a decimation of 1 are 25600 samples. With no frames yet it is one second, so the
    // grid has a span to show.
    std::int64_t length = 0;
    if (model.viewMode == 2) {
        const auto frames = static_cast<std::int64_t>(model.backend->liveFrames().size());
        const std::int64_t hop = std::max<std::int64_t>(model.backend->analysisDecimation(), 1);
        const auto rate = model.backend->sampleRate();
        length = frames > 0 ? frames * 256 * hop : (rate > 0 ? static_cast<std::int64_t>(rate) : 44100);
    } else {
        length = model.timelineLength();
    }
    // The page's stored length is a lower limit, and the 1 keeps later divisions meaningful.
    return std::max<std::int64_t>({length, model.viewGeometry.timelineLength, 1});
}

void PianoRoll::refresh()
{
    // While an edit operation holds this flag the notes stay as they are; whoever sets it has to
    // refresh after clearing it.
    if (holdRefresh)
        return;
    // The painted state before, kept by moving the old lists aside rather than copying.
    std::vector<Note> oldNotes = std::move(notes);
    const std::vector<edit::HitKey> oldSelection = edits.selection;
    const std::vector<std::uint32_t> oldRows = rows;
    const auto oldView = std::make_tuple(viewStart, samplesPerPixel, gridWidth);
    const std::int64_t lengthBefore = timelineLength;
    timelineLength = modelTimelineLength();
    // A view the user hasn't zoomed follows the length, so it must be fitted before the comparison
    // with oldView below.
    if (!zoomed) {
        samplesPerPixel = fitZoom();
        viewStart = 0;
    }
    normaliseView();
    notes = edits.collectNotes(rows);
    // Keys whose note is gone leave the selection.
    if (!edits.selection.empty()) {
        const std::size_t had = edits.selection.size();
        // A short selection is searched directly. A longer one goes through a hash set of packed
        // lane and frame keys, so the work doesn't grow as selection size times note count.
        if (had <= 32) {
            std::erase_if(edits.selection, [&](const edit::HitKey& k) {
                return std::none_of(notes.begin(), notes.end(), [&](const Note& n) { return n.key == k; });
            });
        } else {
            std::unordered_set<std::uint64_t> present;
            present.max_load_factor(1.0f);
            present.reserve(notes.size());
            for (const auto& n : notes)
                present.insert(logic::packKey(n.key.lane, n.key.frame));
            std::erase_if(edits.selection,
                          [&](const edit::HitKey& k) { return present.count(logic::packKey(k.lane, k.frame)) == 0; });
        }
        if (edits.selection.size() != had)
            edits.publishSelection();
    }
    // The model's selection decides: a key missing from the list is selected here, and no key in
    // the model empties the list. It is read after the pruning above has been published.
    if (model.selection.has_value()) {
        if (std::find(edits.selection.begin(), edits.selection.end(), *model.selection) == edits.selection.end())
            edits.select(*model.selection, false);
    } else if (!edits.selection.empty()) {
        edits.selection.clear();
        edits.publishSelection();
    }
    const bool same = oldNotes == notes && oldSelection == edits.selection && oldRows == rows &&
                      oldView == std::make_tuple(viewStart, samplesPerPixel, gridWidth);
    if (same) {
        // With notes, rows, selection and view unchanged, a new length shows in the overview strip
        // alone, so the grid isn't repainted.
        if (lengthBefore != timelineLength)
            repaint(overviewArea.getIntersection(getLocalBounds()));
        return;
    }
    repaint();
}

// --- grid -------------------------------------------------------------------------------------

int PianoRoll::gridChipId() const { return gridChip->getSelectedId(); }

double PianoRoll::gridStep() const
{
    // Works on a copy without the host map, so the step comes from the record's own tempo and
    // meter.
    TempoRecord own = tempo;
    own.hostTimeMap.reset();
    return grid::gridStep(gridChipId(), own, samplesPerPixel);
}

std::int64_t PianoRoll::snapTime(std::int64_t time, juce::ModifierKeys mods) const
{
    // Unlike gridStep() this passes the record with its host map.
    return grid::snapTime(time, snapToggle->getToggleState(), mods.isCommandDown(), gridChipId(), tempo, samplesPerPixel);
}

// --- geometry ---------------------------------------------------------------------------------

int PianoRoll::rowUnits(int lane) const
{
    // Lanes 2 and 3 open into three and four sub-rows, and just while their articulation is
    // switched on in the note map. Every place that adds up row heights multiplies by this value,
    // so they stay in agreement.
    if (lane == 2 && laneExpanded[2] && noteMap.hatAuto != 0)
        return 3;
    if (lane == 3 && laneExpanded[3] && noteMap.tomsAuto != 0)
        return 4;
    return 1;
}

// Points above the grid give the first row and points below the rows give the last, so -1 means
// that there are no rows. Callers that must reject such points check the bounds themselves.
int PianoRoll::rowAt(float y) const
{
    if (rows.empty() || rowHeight <= 0)
        return -1;
    if (y < static_cast<float>(gridArea.getY()))
        return 0;
    float bottom = static_cast<float>(gridArea.getY());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bottom += static_cast<float>(rowHeight * rowUnits(static_cast<int>(rows[i])));
        if (bottom > y)
            return static_cast<int>(i);
    }
    return static_cast<int>(rows.size()) - 1;
}

// Slots count from the bottom up, below a 34 pixel header. With the grid at y 58 and rowHeight 26,
// an expanded lane 2 in row 0 is 78 high, leaving 44 for three slots: slot 0 spans about 121.3 to
// 136 and slot 2 spans 92 to 106.7. An invalid row gives one plain row at the top of the grid.
std::pair<float, float> PianoRoll::slotBand(int row, int lane, int slot) const
{
    float top = static_cast<float>(gridArea.getY());
    const bool valid = row >= 0 && row < static_cast<int>(rows.size());
    if (valid)
        for (int i = 0; i < row; ++i)
            top += static_cast<float>(rowHeight * rowUnits(static_cast<int>(rows[static_cast<std::size_t>(i)])));
    const float band = static_cast<float>(valid ? rowHeight * rowUnits(static_cast<int>(rows[static_cast<std::size_t>(row)])) : rowHeight);
    float header = 0.0f;
    int count = 1;
    if (valid && rowUnits(lane) == 3) {
        header = 34.0f;
        count = 3;
    } else if (valid && rowUnits(lane) == 4) {
        header = 34.0f;
        count = 4;
    }
    slot = std::clamp(slot, 0, count - 1);
    const float h = (band - header) / static_cast<float>(count);
    const float bottom = top + header + static_cast<float>(count - slot) * h;
    return {bottom - h, bottom};
}

int PianoRoll::measureSlot(const midi::NoteMap& map, int lane, float measure)
{
    // A measure equal to a split belongs to the slot above it, here and for the toms.
    if (lane == 2)
        return measure < map.hatSplits[0] ? 0 : measure < map.hatSplits[1] ? 1 : 2;
    // A tom measure of exactly 0 takes slot 2 without consulting the splits.
    if (measure == 0.0f)
        return 2;
    for (int i = 0; i < 3; ++i)
        if (measure < map.tomSplitsHz[static_cast<std::size_t>(i)])
            return i;
    return 3;
}

int PianoRoll::slotFor(const midi::NoteMap& map, int lane, int drum, int units, float measure)
{
    // The order of the sources matters: an explicit drum wins, then a measure, then the slot whose
    // note equals the lane's own note, and finally slot 0. Negative drum and measure values mean
    // that none is given. A lane with one unit has just slot 0.
    if (units < 2 || lane > 5 || lane < 0)
        return 0;
    // Limited to the existing sub-rows: drum 3 in a lane of three goes to slot 2.
    if (drum >= 0)
        return std::min(drum, units - 1);
    if (measure >= 0.0f)
        return lane == 2 || lane == 3 ? measureSlot(map, lane, measure) : 0;
    const std::uint8_t own = map.laneNotes[static_cast<std::size_t>(lane)].note;
    for (int s = 0; s < units; ++s) {
        const std::uint8_t n = lane == 2 ? (s < 3 ? map.hatNotes[static_cast<std::size_t>(s)] : 0)
                                         : (s < 4 ? map.tomNotes[static_cast<std::size_t>(s)] : 0);
        if ((lane == 2 || lane == 3) && n == own)
            return s;
    }
    return 0;
}

std::int64_t PianoRoll::defaultNoteLength() const
{
    const auto rate = model.backend->sampleRate();
    // Twenty milliseconds: 960 samples at 48000, and the fallback of 882 is the same time at
    // 44100.
    return rate > 0 ? static_cast<std::int64_t>(0.02 * rate) : 882;
}

float PianoRoll::timeToX(std::int64_t time) const
{
    // The difference is taken in whole samples and divided as a double before the cast to float,
    // so late times lose no precision that a float can't hold.
    return static_cast<float>(gridArea.getX() + static_cast<double>(time - viewStart) / samplesPerPixel);
}

std::int64_t PianoRoll::xToTime(float x) const
{
    // The inverse of timeToX(), to the nearest sample; left of the grid it can give times before
    // viewStart, even negative ones.
    return viewStart + llroundSafe((x - static_cast<float>(gridArea.getX())) * samplesPerPixel);
}

juce::Rectangle<float> PianoRoll::noteRect(const Note& note) const
{
    const auto it = std::find(rows.begin(), rows.end(), note.lane);
    const int row = it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
    // A note without a length is drawn and hit-tested with the default one.
    const double length = note.length > 0 ? note.length : static_cast<double>(defaultNoteLength());
    const int lane = static_cast<int>(note.lane);
    const int slot = slotFor(noteMap, lane, note.drum, rowUnits(lane), note.measure);
    const auto [top, bottom] = slotBand(row, lane, slot);
    const float h = bottom - top;
    const float inset = h >= 40.0f ? 6.0f : h >= 22.0f ? 4.0f : 2.0f;
    const float x = timeToX(note.time);
    // Short notes stay visible and clickable: 882 samples at 200 per pixel would be 4.4 pixels and
    // are widened to 7, so a rectangle can reach past the note's real end.
    const float w = std::max(static_cast<float>(std::max(length, 1.0) / samplesPerPixel), 7.0f);
    return {x, top + inset, w, h - 2.0f * inset};
}

PianoRoll::NoteHit PianoRoll::noteAt(juce::Point<float> p) const
{
    const int row = rowAt(p.y);
    if (row < 0)
        return {};
    const std::uint32_t lane = rows[static_cast<std::size_t>(row)];
    NoteHit hit;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].lane != lane)
            continue;
        const auto r = noteRect(notes[i]);
        // The loop goes on after a match, so of overlapping notes the last in the list wins. The
        // right 6 pixels are the length handle if the note is at least 16 wide; a narrower one is
        // all body, so that it can still be moved.
        if (p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom())
            hit = {r.getRight() - p.x <= 6.0f && r.getWidth() >= 16.0f ? 2 : 1, static_cast<int>(i)};
    }
    return hit;
}

std::vector<PianoRoll::NoteChip> PianoRoll::noteChips(int row) const
{
    std::vector<NoteChip> chips;
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return chips;
    const int lane = static_cast<int>(rows[static_cast<std::size_t>(row)]);
    const bool articulated = (lane == 2 && noteMap.hatAuto != 0) || (lane == 3 && noteMap.tomsAuto != 0);
    int x = labelArea.getX() + (articulated ? 22 : 12);
    // Both cases end 66 pixels before the column's right edge, 4 short of the velocity slider that
    // starts at 62.
    int maxW = std::max(labelArea.getWidth() - (articulated ? 88 : 78), 0);
    const juce::Font font = widgets::makeFont({10.5f, 400, 0.0f});
    const auto chip = [&](int y, const juce::String& text, int slot) {
        const float tw = widgets::textWidth(font, text.toRawUTF8()).width;
        const int w = std::min(static_cast<int>(std::ceil(tw)) + 12, maxW);
        chips.push_back({{x, y, w, 12}, text, slot, tw});
    };
    const int units = rowUnits(lane);
    const auto [bandTop, unused] = slotBand(row, lane, units - 1);
    juce::ignoreUnused(unused);
    if (articulated && units > 1) {
        // Indents the chips of the sub-rows; the width shrinks by the same 2 so that the right
        // edge stays put.
        x += 2;
        maxW = std::max(maxW - 2, 0);
        for (int s = 0; s < units; ++s) {
            const auto [top, bottom] = slotBand(row, lane, s);
            const float mid = (top + bottom) * 0.5f;
            // The chip is 12 high: in a band under 24 it is centred, in a taller one it starts at
            // the middle.
            const int y = bottom - top >= 24.0f ? static_cast<int>(mid) : static_cast<int>(mid - 6.0f);
            const int n = lane == 2 ? noteMap.hatNotes[static_cast<std::size_t>(s)] : noteMap.tomNotes[static_cast<std::size_t>(s)];
            chip(y, noteText(n), s);
        }
        return chips;
    }
    float top = static_cast<float>(gridArea.getY());
    for (int i = 0; i < row; ++i)
        top += static_cast<float>(rowHeight * rowUnits(static_cast<int>(rows[static_cast<std::size_t>(i)])));
    const int band = rowHeight * units;
    const int y = static_cast<int>(top) + band / 2 + 1;
    // A collapsed articulated lane shows all its notes in one chip, joined by slashes and marked
    // -2, as it stands for no single slot.
    if (articulated) {
        juce::StringArray parts;
        if (lane == 2)
            for (const auto n : noteMap.hatNotes)
                parts.add(juce::String(n));
        else
            for (const auto n : noteMap.tomNotes)
                parts.add(juce::String(n));
        chip(y, parts.joinIntoString("/"), -2);
    } else {
        // A plain lane's number comes from laneNotes and not from the note map.
        chip(y, noteText(laneNotes[static_cast<std::size_t>(lane)]), -1);
    }
    juce::ignoreUnused(bandTop);
    return chips;
}

std::optional<PianoRoll::NoteChip> PianoRoll::noteChipAt(juce::Point<float> p) const
{
    // Without the hook a chip has nothing to change, so it isn't found and the cursor doesn't
    // offer it.
    if (!onLaneNoteChange || !labelArea.toFloat().contains(p))
        return std::nullopt;
    const int row = rowAt(p.y);
    if (row < 0)
        return std::nullopt;
    // rowAt() gives the last row for anything below it, so its true bottom, that of slot 0, is
    // checked here. rows.back() is valid because a row was found.
    const auto [lastTop, lastBottom] = slotBand(static_cast<int>(rows.size()) - 1, static_cast<int>(rows.back()), 0);
    juce::ignoreUnused(lastTop);
    if (p.y >= lastBottom)
        return std::nullopt;
    // The enlarged target makes the 12 pixel chip 16 high to the pointer.
    for (const auto& c : noteChips(row))
        if (c.bounds.toFloat().expanded(3.0f, 2.0f).contains(p))
            return c;
    return std::nullopt;
}

juce::MouseCursor PianoRoll::cursorFor(juce::Point<float> p) const
{
    // The draw tool shows its crosshair over notes too, so it is tested before any hit test. The
    // resize cursor appears for the pointer and erase tools, the dragging hand for the pointer
    // alone.
    if (gridArea.toFloat().contains(p)) {
        if (tool == 1)
            return juce::MouseCursor::CrosshairCursor;
        const NoteHit hit = noteAt(p);
        if (hit.index >= 0 && hit.zone == 2 && (tool == 0 || tool == 2))
            return juce::MouseCursor::LeftRightResizeCursor;
        if (hit.index >= 0 && tool == 0)
            return juce::MouseCursor::DraggingHandCursor;
        return {};
    }
    if (velArea.toFloat().contains(p) || rulerArea.toFloat().contains(p))
        return juce::MouseCursor::PointingHandCursor;
    return noteChipAt(p).has_value() ? juce::MouseCursor(juce::MouseCursor::PointingHandCursor) : juce::MouseCursor();
}

void PianoRoll::updateCursor(juce::Point<float> p) { setMouseCursor(cursorFor(p)); }

}  // namespace kv6::ui::midiview
