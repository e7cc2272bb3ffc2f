#include "ui/midiview/MidiViewHooks.h"

#include "ui/midiview/QuantizeModal.h"

#include "runtime/Pending.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <utility>

namespace kv6::ui::midiview {

namespace {

// Ticks of the page (the visualisation rate); the drag token is compared every eighth.

}  // namespace

MidiView::MidiView(juce::AudioProcessorValueTreeState* parameters) : apvts(parameters)
{
    setName("MIDI page");
    setTitle("MIDI view");
    virtualPortToggle.setName("Virtual MIDI port");
    virtualPortToggle.setTitle("Virtual MIDI port");
    virtualPortToggle.setButtonText("Virtual MIDI port");
    virtualPortToggle.setToggleState(true, juce::dontSendNotification);
    virtualPortToggle.onClick = [this] {
        if (hooks_.setVirtualMidiOutputEnabled)
            hooks_.setVirtualMidiOutputEnabled(virtualPortToggle.getToggleState());
        // A port the system cannot open stays off: the toggle shows what the port did.
        if (hooks_.virtualMidiOutputEnabled)
            virtualPortToggle.setToggleState(hooks_.virtualMidiOutputEnabled(), juce::dontSendNotification);
    };
    addAndMakeVisible(virtualPortToggle);
    dragChip.fileProvider = [this] { return dragExport(); };
    addAndMakeVisible(dragChip);
    syncFromModel();
}

MidiView::~MidiView() { ticker.stopTimer(); }

void MidiView::setHooks(Hooks record)
{
    hooks_ = std::move(record);
    // The piano roll's tempo editor closes with its label; the roll comes with the page.
    tempoLabelShown_ = static_cast<bool>(hooks_.setTempo);
    if (roll != nullptr)
        roll->setTempoLabelShown(tempoLabelShown_);
    syncFromModel();
}

void MidiView::setLane(int lane)
{
    lane_ = std::clamp(lane, 0, 5);
    syncRoll();
}

void MidiView::attachModel(edit::EditViewModel& model)
{
    if (roll != nullptr)
        return;
    roll = std::make_unique<PianoRoll>(apvts, model);
    roll->setTempoLabelShown(tempoLabelShown_);
    roll->onTempoChange = [this](double bpm) {
        if (hooks_.setTempo)
            hooks_.setTempo(bpm);
        syncRoll();
    };
    roll->onOpenQuantize = [this](logic::QuantizeDiv current, std::function<void(std::optional<logic::QuantizeDiv>)> done) {
        if (onQuantizeDialog)
            onQuantizeDialog(current, std::move(done));
    };
    roll->onCursorTime = [this](std::int64_t t) {
        if (onSeek)
            onSeek(t);
    };
    roll->onRangeChange = [this](std::int64_t a, std::int64_t b, bool on) {
        if (onCycle)
            onCycle(a, b, on);
    };
    addAndMakeVisible(*roll);
    if (getWidth() > 0)
        resized();
    syncRoll();
}

std::unique_ptr<juce::Component> MidiView::makeQuantizeDialog(logic::QuantizeDiv initial,
                                                              std::function<void(std::optional<logic::QuantizeDiv>)> onResult)
{
    auto dialog = std::make_unique<QuantizeModal>(initial);
    dialog->onResult = std::move(onResult);
    return dialog;
}

void MidiView::returnToStart(bool notifyScroll)
{
    if (roll != nullptr)
        roll->returnToStart(notifyScroll);
}

void MidiView::syncRoll()
{
    if (roll == nullptr)
        return;
    const bool kit = kitView();
    bool rowsChanged = false;
    for (int l = 0; l < 6; ++l) {
        const bool shown = kit || l == lane_;
        rowsChanged = rowsChanged || roll->laneShown[static_cast<std::size_t>(l)] != shown;
        roll->laneShown[static_cast<std::size_t>(l)] = shown;
    }
    roll->noteMap = shownMap.map;
    for (int l = 0; l < 6; ++l)
        roll->laneNotes[static_cast<std::size_t>(l)] = shownMap.map.laneNotes[static_cast<std::size_t>(l)].note;
    if (rowsChanged) {
        roll->buildRows();
        roll->rebuildVelChips();
        roll->layout();
    }
    roll->syncTiming(hooks_.tempo ? std::optional<double>(hooks_.tempo()) : std::nullopt,
                     hooks_.meter ? std::optional<std::pair<int, int>>(hooks_.meter()) : std::nullopt,
                     hooks_.hostTimeMap ? hooks_.hostTimeMap() : nullptr);
    roll->refresh();
}

bool MidiView::kitView() const { return hooks_.focusedLane ? hooks_.focusedLane() < 0 : true; }

bool MidiView::liveMode() const
{
    const std::atomic<float>* mode = apvts != nullptr ? apvts->getRawParameterValue("input.mode") : nullptr;
    return mode != nullptr && mode->load() < 0.5f;
}

void MidiView::syncFromModel()
{
    shownMap = hooks_.readNoteMap ? hooks_.readNoteMap() : midi::NoteMapState{};
    const bool portOn = hooks_.virtualMidiOutputEnabled ? hooks_.virtualMidiOutputEnabled() : true;
    virtualPortToggle.setToggleState(portOn, juce::dontSendNotification);
    const bool available = hooks_.virtualMidiOutputAvailable ? hooks_.virtualMidiOutputAvailable() : true;
    virtualPortToggle.setVisible(available || !portOn);
    if (getWidth() > 0)
        resized();
    dragChip.fileName = kitView() ? "Kit.mid" : "Drum.mid";
    dragChip.label = dragChipLabel();
    dragChip.repaint();
    updateDragChipState();
    syncRoll();
    // The note-map table and the INPUT card read the record here once built.
    KV6_PENDING("ui/midiview");
}

juce::File MidiView::dragExport()
{
    if (liveMode()) {
        dragChip.setState(MidiDragChip::State::LiveMode);
        return {};
    }
    const juce::File file = hooks_.midiDragFile ? hooks_.midiDragFile(lane_) : juce::File();
    if (file.getFullPathName().isNotEmpty() && file.existsAsFile()) {
        dragChip.setState(MidiDragChip::State::Ready);
        return file;
    }
    const bool hits = hooks_.hasExportableHits && hooks_.hasExportableHits();
    dragChip.setState(hits ? MidiDragChip::State::WriteFailed : MidiDragChip::State::NoHits);
    return file;
}

void MidiView::updateDragChipState()
{
    if (liveMode())
        dragChip.setState(MidiDragChip::State::LiveMode);
    else if (hooks_.midiDragFileCurrent && hooks_.midiDragFileCurrent())
        dragChip.setState(MidiDragChip::State::Ready);
    else
        dragExport();
    seenExportSerial = hooks_.dragChangeToken ? hooks_.dragChangeToken()
                       : hooks_.changeToken   ? hooks_.changeToken()
                                              : 0u;
}

void MidiView::vizTick()
{
    handPlayhead();
    advanceTicks(1);
}

void MidiView::handPlayhead()
{
    if (roll == nullptr || roll->model.backend == nullptr)
        return;
    roll->overlayShown = rollPageOverlay;
    roll->smoothing = roll->smoothing && rollHover != 0;
    edit::EditBackend& b = *roll->model.backend;
    const std::int64_t position = b.playheadPosition();
    const bool exact = hooks_.isPlayheadInCapture ? hooks_.isPlayheadInCapture() : false;
    roll->setPlayhead(position, b.isPlaying() && position >= 0, exact);
    rollHover = roll->smoothing ? 1 : 0;
}

bool MidiView::playheadMoving() const noexcept
{
    return roll != nullptr && roll->playing;
}

void MidiView::advanceTicks(unsigned ticks)
{
    const unsigned before = tickCount;
    tickCount += ticks;
    if (tickCount / kTicksPerCheck == before / kTicksPerCheck)
        return;
    const unsigned token = hooks_.dragChangeToken ? hooks_.dragChangeToken()
                           : hooks_.changeToken   ? hooks_.changeToken()
                                                  : 0u;
    if (token != seenExportSerial)
        updateDragChipState();
}

void MidiView::visibilityChanged()
{
    // Shown, the page starts still: the timer's first wake finds out whether the
    // playhead moves and picks the rate.
    if (isVisible())
        ticker.startTimer(kTickMs * static_cast<int>(kTicksPerCheck));
    else
        ticker.stopTimer();
}

void MidiView::openTriggerRanges(int)
{
    KV6_PENDING("ui/midiview");
}

int MidiView::noteMapRowsHeight(bool kit) const
{
    // The rows of the note-map table: kit view lists every lane, else the lane shown;
    // the hi-hat and toms have a header and an articulation row per slot while their
    // articulation notes are on, else one note row.
    int height = 0;
    for (int lane = kit ? 0 : lane_; lane <= (kit ? 5 : lane_); ++lane) {
        if (lane == 2 || lane == 3) {
            const bool slots = lane == 2 ? shownMap.map.hatAuto != 0 : shownMap.map.tomsAuto != 0;
            height += 28 + (slots ? (lane == 2 ? 3 : 4) * 26 : 26);
        } else {
            height += 28;
        }
    }
    return height;
}

namespace {

// One card of the page: its shadowed box and its title.
void paintPageCard(juce::Graphics& g, juce::Rectangle<int> card, const juce::String& title)
{
    const auto clip = g.getClipBounds();
    if (card.getWidth() <= 0 || card.getHeight() <= 0 || !clip.intersects(card.expanded(6)))
        return;
    if (card.reduced(16).contains(clip)) {
        g.setColour(Theme::get().colour(bgPanel));
        g.fillRect(clip);
    } else {
        widgets::paintSoftShadow(g, card.toFloat(), 16.0f);
        widgets::paintRoundedBox(g, bgPanel, border, card.toFloat(), 16.0f);
    }
    g.setColour(Theme::get().colour(textMuted));
    g.setFont(widgets::makeFont({11.0f, 800}));
    g.drawText(title, card.getX() + 12, card.getY() + 10, std::max(card.getWidth() - 24, 0),
               std::min(std::max(card.getHeight() - 20, 0), 16), juce::Justification::topLeft, true);
}

}  // namespace

void MidiView::paint(juce::Graphics& g)
{
    g.fillAll(Theme::get().colour(bgDeep));
    paintPageCard(g, outputPanel, "OUTPUT");
    // The first row of the card, where the toggle sits at the right.
    const int inner = std::max(outputPanel.getHeight() - 20, 0);
    const int title = std::min(inner, 24);
    g.setColour(Theme::get().colour(textBright));
    g.setFont(widgets::makeFont(widgets::styles::body14));
    g.drawText("Virtual MIDI port", outputPanel.getX() + 12, outputPanel.getY() + title + 10,
               std::max(outputPanel.getWidth() - 24, 0), std::min(inner - title, 34), juce::Justification::centredLeft,
               true);
}

void MidiView::resized()
{
    // The normal arrangement: the cards in one left column, the piano roll beside it.
    const bool kit = kitView();
    const int W = getWidth(), H = getHeight();
    const int C = std::min(W, 322);
    const int T = std::max(C - 36, 0);
    const int F = std::max(H - 32, 0);
    const int cc = kit || lane_ == 2 ? 32 : 0;
    noteMapPanel = {18, 16, T, std::min(F, noteMapRowsHeight(kit) + cc + 80)};

    // The INPUT and OUTPUT cards below it.
    const int cardGap = std::min(F - noteMapPanel.getHeight(), 10);
    const int x = 18, y = 16 + noteMapPanel.getHeight() + cardGap, w = T, h = F - noteMapPanel.getHeight() - cardGap;
    const int d = std::min(h, 112);
    inputPanel = {x, y, w, d};
    const int e = std::max(w - 24, 0);
    const int r = x + e + 12;
    const int m = std::min(e, 40);
    const int toggleX = r - m - (40 - m) / 2;

    // The clip row is shown while articulations are available or in kit view.
    const int outGap = std::min(h - d, 10);
    const int y2 = y + d + outGap;
    outputPanel = {x, y2, w, std::min(h - d - outGap, 158)};
    const int o = std::max(outputPanel.getHeight() - 20, 0);
    const int t = std::min(o, 24);
    const int r1 = std::min(o - t, 34);
    virtualPortToggle.setBounds(toggleX, y2 + t + (r1 - 22) / 2 + 10, 40, 22);
    int top = y2 + t + r1 + 10;
    int A = o - t - r1;
    const int B = std::min(A, 34);
    top += B;
    A -= B;
    const int G = std::min(A, 12);
    dragChip.setBounds(x + 12, top + G, e, std::max(std::min(A - G, 34), 0));
    if (roll != nullptr)
        roll->setBounds(std::min(C, W), 16, std::max(W - C - 18, 0), F);
}

}  // namespace kv6::ui::midiview
