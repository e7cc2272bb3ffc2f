#include "ui/midiview/MidiViewHooks.h"

#include "ui/midiview/QuantizeModal.h"
#include "ui/midiview/TriggerRangeOverlay.h"

#include "ui/shell/UndoHost.h"


#include <algorithm>
#include <cmath>
#include <utility>

namespace kv6::ui::midiview {

namespace {

// The three fixed presets; CUSTOM (3) keeps whatever the map holds.
midi::NoteMap presetMap(int index)
{
    midi::NoteMap m;  // the GM column
    index = std::clamp(index, 0, 2);
    m.mode = static_cast<std::uint8_t>(index);
    m.switchA = 1;
    m.opennessCc = 4;
    m.switchB = index == 0 ? 0 : 1;
    m.laneNotes = {{{36, 10}, {38, 10}, {42, 10}, {static_cast<std::uint8_t>(index == 0 ? 45 : 47), 10}, {51, 10}, {49, 10}}};
    m.tomsAuto = 1;
    m.hatAuto = 1;
    m.tomNotes = index == 0 ? std::array<std::uint8_t, 4>{41, 45, 47, 50} : std::array<std::uint8_t, 4>{41, 43, 47, 48};
    m.hatNotes = {42, 44, 46};
    m.tomSplitsHz = {115.0f, 155.0f, 210.0f};
    m.hatSplits = {0.465f, 0.798f};
    return m;
}

std::uint8_t noteByte(int note) { return static_cast<std::uint8_t>(std::clamp(note, 0, 127)); }

}  // namespace

void MidiView::ViewListener::operator()(const std::int32_t& source) const
{
    if (page != nullptr)
        page->viewFromModel(source);
}

float articulationFlash(int sequence, std::uint32_t nowMs, std::uint32_t startMs) noexcept
{
    if (sequence == 0)
        return 0.0f;
    const std::uint32_t t = nowMs - startMs;
    if (t <= 69)
        return static_cast<float>(t) / 70.0f;
    if (t <= 349)
        return 1.0f;
    if (t <= 829)
        return 1.0f - static_cast<float>(t - 350) / 480.0f;
    return 0.0f;
}

MidiView::MidiView(juce::AudioProcessorValueTreeState* parameters) : paramUndo(parameters), apvts(parameters)
{
    setName("MIDI page");
    setTitle("MIDI view");

    presetGroup.sizing = 1;
    presetGroup.onChange = [this](int index) { applyPreset(index); };
    addAndMakeVisible(presetGroup);

    ccToggle = widgets::makeToggle("Hi-hat openness CC4");
    ccToggle->onClick = [this] {
        const bool on = ccToggle->getToggleState();
        editMap([on](midi::NoteMapState& s) { s.map.switchA = on ? 1 : 0; });
    };
    addAndMakeVisible(*ccToggle);
    hatAutoToggle = widgets::makeToggle("Hi-hat auto articulation");
    tomsAutoToggle = widgets::makeToggle("Toms auto articulation");
    for (auto* t : {hatAutoToggle.get(), tomsAutoToggle.get()}) {
        t->onClick = [this, t] {
            const bool on = t->getToggleState();
            const bool hat = t == hatAutoToggle.get();
            if (!hooks_.readNoteMap || !hooks_.applyNoteMap)
                return;
            midi::NoteMapState s = hooks_.readNoteMap();
            (hat ? s.map.hatAuto : s.map.tomsAuto) = on ? 1 : 0;
            s.map.mode = 3;
            hooks_.applyNoteMap(s);
            // The rows change with the switch: laid out from the new map before the sync.
            (hat ? noteMap.hatAuto : noteMap.tomsAuto) = on ? 1 : 0;
            resized();
            syncFromModel();
        };
        addChildComponent(*t);
    }

    triggerToggle = widgets::makeToggle("Trigger from MIDI");
    addAndMakeVisible(*triggerToggle);
    channelChip.addItem("ANY", 1);
    for (int c = 1; c <= 16; ++c)
        channelChip.addItem(juce::String(c), c + 1);
    addAndMakeVisible(channelChip);
    if (apvts != nullptr) {
        if (auto* p = apvts->getParameter("input.midiTrigger")) {
            triggerAttachment = std::make_unique<juce::ParameterAttachment>(*p, [this](float v) {
                triggerToggle->setToggleState(v >= 0.5f, juce::dontSendNotification);
            });
            triggerAttachment->sendInitialUpdate();
        }
        if (auto* p = apvts->getParameter("input.midiChannel")) {
            channelAttachment = std::make_unique<juce::ParameterAttachment>(*p, [this](float v) {
                // The n-th item that has an id; a value past the items clears the choice.
                const int n = static_cast<int>(std::lround(std::isfinite(v) ? v : -1.0f));
                int seen = 0, id = 0;
                for (int i = 0; i < channelChip.getNumItems(); ++i) {
                    if (channelChip.getItemId(i) == 0)
                        continue;
                    if (seen++ == n) {
                        id = channelChip.getItemId(i);
                        break;
                    }
                }
                if (id != 0)
                    channelChip.setSelectedId(id, juce::dontSendNotification);
                else
                    channelChip.setSelectedId(0, juce::dontSendNotification);
            });
            channelAttachment->sendInitialUpdate();
        }
    }
    triggerToggle->onClick = [this] {
        if (triggerAttachment == nullptr)
            return;
        paramUndo.setParameters({"input.midiTrigger"});
        triggerAttachment->setValueAsCompleteGesture(triggerToggle->getToggleState() ? 1.0f : 0.0f);
        paramUndo.commit("Trigger from MIDI", false);
    };
    channelChip.onChange = [this] { channelChipChanged(); };

    clipGroup.sizing = 1;
    clipGroup.onChange = [this](int index) { editMap([index](midi::NoteMapState& s) { s.oneTrack = index == 0; }); };
    addAndMakeVisible(clipGroup);

    virtualPortToggle.setName("Virtual MIDI port");
    virtualPortToggle.setTitle("Virtual MIDI port");
    virtualPortToggle.setClickingTogglesState(true);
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

    if (apvts != nullptr) {
        apvts->addParameterListener("input.mode", this);
        apvts->addParameterListener("input.midiTrigger", this);
    }
    syncFromModel();
}

MidiView::~MidiView()
{
    ticker.stopTimer();
    syncSoon.stopTimer();
    cancelPendingUpdate();
    if (model != nullptr) {
        model->onMidiChanged = nullptr;
        auto& listeners = model->viewListeners;
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [this](const auto& f) {
                                           const auto* mine = f.template target<ViewListener>();
                                           return mine != nullptr && mine->page == this;
                                       }),
                        listeners.end());
    }
    if (apvts != nullptr) {
        apvts->removeParameterListener("input.mode", this);
        apvts->removeParameterListener("input.midiTrigger", this);
    }
}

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

void MidiView::setRoomLayout(bool on)
{
    wideLayout = on;
    ShellPage::setRoomLayout(on);
}

void MidiView::attachModel(edit::EditViewModel& m)
{
    if (roll != nullptr)
        return;
    model = &m;
    roll = std::make_unique<PianoRoll>(apvts, m);
    roll->setTempoLabelShown(tempoLabelShown_);
    roll->onLaneNoteChange = [this](int lane, int note) { setLaneNote(lane, note); };
    roll->onSlotNoteChange = [this](int lane, int slot, int note) { setSlotNote(lane, slot, note); };
    roll->onViewChanged = [this] { publishView(); };
    m.viewListeners.push_back(ViewListener{this});
    roll->onAudition = [this](int lane, float velocity, int slot) {
        if (hooks_.auditionHit)
            hooks_.auditionHit(lane, velocity, slot);
    };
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
    m.onMidiChanged = [safe = juce::Component::SafePointer<MidiView>(this)] {
        if (safe != nullptr && safe->isVisible() && safe->roll != nullptr)
            safe->roll->refresh();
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
    const int shownLane = currentLane();
    bool rowsChanged = false;
    for (int l = 0; l < 6; ++l) {
        const bool shown = kit || l == shownLane;
        rowsChanged = rowsChanged || roll->laneShown[static_cast<std::size_t>(l)] != shown;
        roll->laneShown[static_cast<std::size_t>(l)] = shown;
    }
    // The page's copy: without kit analysis the roll shows no articulation rows either.
    roll->noteMap = noteMap;
    for (int l = 0; l < 6; ++l)
        roll->laneNotes[static_cast<std::size_t>(l)] = noteMap.laneNotes[static_cast<std::size_t>(l)].note;
    if (roll->drumMode != !kit) {
        roll->drumMode = !kit;
        rowsChanged = true;
    }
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

bool MidiView::kitView() const
{
    bool kit = true;
    if (hooks_.focusedLane) {
        kit = hooks_.focusedLane() < 0;
    } else if (apvts != nullptr) {
        const std::atomic<float>* mode = apvts->getRawParameterValue("input.mode");
        kit = mode == nullptr || mode->load() >= 1.5f;
    }
    return kit && (!hooks_.kitAnalysisAvailable || hooks_.kitAnalysisAvailable());
}

int MidiView::currentLane() const
{
    const int single = hooks_.focusedLane ? hooks_.focusedLane() : -1;
    return single >= 0 && single <= 5 ? single : std::clamp(lane_, 0, 5);
}

bool MidiView::liveMode() const
{
    const std::atomic<float>* mode = apvts != nullptr ? apvts->getRawParameterValue("input.mode") : nullptr;
    return mode != nullptr && mode->load() < 0.5f;
}

MidiLayoutKey MidiView::currentLayoutKey() const
{
    const bool kit = kitView();
    return {kit, kit ? -1 : currentLane(), autoArtAvailable, noteMap.hatAuto != 0, noteMap.tomsAuto != 0};
}

bool MidiView::ccToggleShown() const
{
    if (!autoArtAvailable)
        return false;
    return kitView() || currentLane() == 2;
}

void MidiView::updateAutoToggle(juce::Button& toggle, int lane)
{
    if (model == nullptr) {
        toggle.setEnabled(true);
        toggle.setTooltip({});
        return;
    }
    const edit::EditViewModel::LaneArticulation art = model->laneArticulation(lane);
    toggle.setEnabled(model->laneHasArticulations(lane));
    const auto flags = static_cast<int>(std::count(art.inUse.begin(), art.inUse.end(), true));
    if (art.names.empty())
        toggle.setTooltip("Load a zem from the library");
    else if (flags < 2)
        toggle.setTooltip("AUTO follows the detected articulation for STACK and MIDI; this zem has one articulation");
    else
        toggle.setTooltip({});
}

void MidiView::syncFromModel()
{
    ++syncCount;
    shownMap = hooks_.readNoteMap ? hooks_.readNoteMap() : midi::NoteMapState{};
    const midi::NoteMap& read = shownMap.map;
    if (read.mode < presetGroup.segmentCount && presetGroup.selected != read.mode) {
        presetGroup.setSelected(read.mode);
        presetGroup.repaint();
    }
    ccToggle->setToggleState(read.switchA != 0, juce::dontSendNotification);
    noteMap = read;
    autoArtAvailable = !hooks_.kitAnalysisAvailable || hooks_.kitAnalysisAvailable();
    if (!autoArtAvailable) {
        // Shown off only: the processor's map keeps its switches.
        noteMap.tomsAuto = 0;
        noteMap.hatAuto = 0;
    }
    hatAutoToggle->setToggleState(noteMap.hatAuto != 0, juce::dontSendNotification);
    tomsAutoToggle->setToggleState(noteMap.tomsAuto != 0, juce::dontSendNotification);
    updateAutoToggle(*hatAutoToggle, 2);
    updateAutoToggle(*tomsAutoToggle, 3);
    if (currentLayoutKey() != layoutKey && getWidth() > 0)
        resized();

    const bool kit = kitView();
    const bool oneTrack = hooks_.readNoteMap ? hooks_.readNoteMap().oneTrack : false;
    clipGroup.setSelected(oneTrack ? 0 : 1);
    clipGroup.repaint();
    clipGroup.setEnabled(kit);
    const bool clipShown = autoArtAvailable || kit;
    if (clipGroup.isVisible() != clipShown) {
        clipGroup.setVisible(clipShown);
        if (getWidth() > 0)
            resized();
    }
    ccToggle->setVisible(ccToggleShown());

    const bool portOn = hooks_.virtualMidiOutputEnabled ? hooks_.virtualMidiOutputEnabled() : true;
    virtualPortToggle.setToggleState(portOn, juce::dontSendNotification);
    const bool available = hooks_.virtualMidiOutputAvailable ? hooks_.virtualMidiOutputAvailable() : true;
    virtualPortToggle.setVisible(available || !portOn);
    dragChip.fileName = kit ? "Kit.mid" : "Drum.mid";
    dragChip.label = dragChipLabel();
    dragChip.repaint();
    updateDragChipState();
    if (hooks_.changeToken)
        seenMapSerial = hooks_.changeToken();
    syncRoll();
    repaint();
}

void MidiView::editMap(const std::function<void(midi::NoteMapState&)>& change)
{
    // Without both hooks nothing is written; the controls go back to what the map holds.
    if (!hooks_.readNoteMap || !hooks_.applyNoteMap) {
        syncFromModel();
        return;
    }
    midi::NoteMapState s = hooks_.readNoteMap();
    change(s);
    hooks_.applyNoteMap(s);
    syncFromModel();
}

void MidiView::applyPreset(int index)
{
    editMap([index](midi::NoteMapState& s) {
        if (index > 2)
            s.map.mode = 3;
        else {
            // The saved form's revision and the bytes after the known fields stay the map's own.
            midi::NoteMap m = presetMap(index);
            m.switchC = s.map.switchC;
            m.revision = s.map.revision;
            m.extraBytes = s.map.extraBytes;
            s.map = std::move(m);
        }
    });
}

void MidiView::setLaneNote(int lane, int note)
{
    editMap([lane, note](midi::NoteMapState& s) {
        if (lane < 0 || lane > 5)
            return;
        s.map.laneNotes[static_cast<std::size_t>(lane)].note = noteByte(note);
        s.map.mode = 3;
    });
}

void MidiView::setSlotNote(int lane, int slot, int note)
{
    if (lane != 2 && lane != 3)
        return;
    editMap([lane, slot, note](midi::NoteMapState& s) {
        if (lane == 3 && slot >= 0 && slot <= 3)
            s.map.tomNotes[static_cast<std::size_t>(slot)] = noteByte(note);
        else if (lane == 2 && slot >= 0 && slot <= 2)
            s.map.hatNotes[static_cast<std::size_t>(slot)] = noteByte(note);
        else
            return;
        s.map.mode = 3;
    });
}

void MidiView::channelChipChanged()
{
    if (channelAttachment == nullptr)
        return;
    const int index = channelChip.getSelectedItemIndex();
    if (index < 0)
        return;
    paramUndo.setParameters({"input.midiChannel"});
    channelAttachment->setValueAsCompleteGesture(static_cast<float>(index));
    paramUndo.commit("MIDI input channel", false);
}

void MidiView::parameterChanged(const juce::String&, float)
{
    // Any thread: one pending sync however many changes arrive before it runs.
    triggerAsyncUpdate();
}

void MidiView::handleAsyncUpdate()
{
    resized();
    syncFromModel();
}

juce::File MidiView::dragExport()
{
    dragChip.unread = false;
    if (liveMode()) {
        dragChip.setState(MidiDragChip::State::LiveMode);
        return {};
    }
    const int lane = kitView() ? std::clamp(lane_, 0, 5) : currentLane();
    const juce::File file = hooks_.midiDragFile ? hooks_.midiDragFile(lane) : juce::File();
    if (file.getFullPathName().isNotEmpty() && file.existsAsFile()) {
        dragChip.setState(MidiDragChip::State::Ready);
        return file;
    }
    // A processor busy preparing told nothing: the last state stands until a later try reads it.
    const auto busy = [this] { return hooks_.midiDragBusy && hooks_.midiDragBusy(); };
    if (busy()) {
        dragChip.unread = true;
        return file;
    }
    const bool hits = hooks_.hasExportableHits && hooks_.hasExportableHits();
    if (busy()) {
        dragChip.unread = true;
        return file;
    }
    dragChip.setState(hits ? MidiDragChip::State::WriteFailed : MidiDragChip::State::NoHits);
    return file;
}

void MidiView::updateDragChipState()
{
    if (liveMode()) {
        dragChip.unread = false;
        dragChip.setState(MidiDragChip::State::LiveMode);
    } else if (hooks_.midiDragFileCurrent && hooks_.midiDragFileCurrent()) {
        dragChip.unread = false;
        dragChip.setState(MidiDragChip::State::Ready);
    } else {
        dragExport();
    }
    seenExportSerial = hooks_.dragChangeToken ? hooks_.dragChangeToken()
                       : hooks_.changeToken   ? hooks_.changeToken()
                                              : 0u;
}

std::uint32_t MidiView::nowMs() const { return clockMs ? clockMs() : juce::Time::getMillisecondCounter(); }

float MidiView::flashOf(int lane, int slot, std::uint32_t now) const
{
    const bool hat = lane == 2;
    if ((hat ? hatFlashSlot : tomFlashSlot) != slot)
        return 0.0f;
    return articulationFlash(hat ? hatFlashSeq : tomFlashSeq, now, hat ? hatFlashStartMs : tomFlashStartMs);
}

void MidiView::flashTick()
{
    if (!hooks_.lastArticulation)
        return;
    const std::uint32_t now = nowMs();
    const auto take = [&](int lane, int& seq, std::uint32_t& start, int& slot) {
        const LastArticulationInfo info = hooks_.lastArticulation(lane);
        if (info.serial != seq) {
            seq = info.serial;
            start = now;
            // The word's articulation is valid only when the hit chose one (its flag).
            slot = info.fromSplits ? info.articulation : -1;
        }
        return articulationFlash(seq, now, start) > 0.0f;
    };
    const bool hatLit = take(2, hatFlashSeq, hatFlashStartMs, hatFlashSlot);
    const bool tomLit = take(3, tomFlashSeq, tomFlashStartMs, tomFlashSlot);
    const bool lit = hatLit || tomLit;
    if (lit || flashing)
        repaint(noteMapPanel);
    flashing = lit;
}

void MidiView::vizTick()
{
    if (roll != nullptr)
        roll->syncTiming(hooks_.tempo ? std::optional<double>(hooks_.tempo()) : std::nullopt,
                         hooks_.meter ? std::optional<std::pair<int, int>>(hooks_.meter()) : std::nullopt,
                         hooks_.hostTimeMap ? hooks_.hostTimeMap() : nullptr);
    flashTick();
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
    const unsigned mapSerial = hooks_.changeToken ? hooks_.changeToken() : 0u;
    if (mapSerial != seenMapSerial || currentLayoutKey() != layoutKey) {
        syncFromModel();
        return;
    }
    const unsigned token = hooks_.dragChangeToken ? hooks_.dragChangeToken() : mapSerial;
    if (token != seenExportSerial || dragChip.unread)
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

void MidiView::publishView()
{
    if (roll == nullptr || model == nullptr || !(roll->samplesPerPixel > 0.0))
        return;
    auto& g = model->viewGeometry;
    if (roll->timelineLength >= 0)
        g.timelineLength = roll->timelineLength;
    if (g.revision != 0 && std::fabs(g.samplesPerPixel - roll->samplesPerPixel) <= 1e-9 && g.viewStart == roll->viewStart)
        return;
    g.samplesPerPixel = roll->samplesPerPixel;
    g.viewStart = roll->viewStart;
    g.reserved = 1;
    ++g.revision;
    const std::int32_t source = 1;
    for (const auto& listener : std::vector(model->viewListeners))
        if (listener)
            listener(source);
}

void MidiView::viewFromModel(std::int32_t source)
{
    if (source == 1 || roll == nullptr || model == nullptr)
        return;
    const auto& g = model->viewGeometry;
    if (!(g.samplesPerPixel > 0.0))
        return;
    edit::EditBackend& b = *model->backend;
    const std::int64_t position = b.playheadPosition();
    roll->viewPlaced = true;
    if (position >= 0)
        roll->parkedPos = position;
    if (std::fabs(roll->samplesPerPixel - g.samplesPerPixel) <= 1e-9 && roll->viewStart == g.viewStart)
        return;
    roll->zoomed = true;
    std::int64_t v = 0;
    if (model->viewMode == 2) {
        // LIVE: the live frames' span, a second while there are none.
        const auto frames = static_cast<std::int64_t>(b.liveFrames().size());
        v = frames < 1 ? static_cast<std::int64_t>(b.sampleRate()) : frames * std::max<std::int64_t>(model->recordSamples(), 1);
    } else {
        v = model->timelineLength();
    }
    roll->timelineLength = std::max({v, g.timelineLength, std::int64_t{1}});
    double zoom = g.samplesPerPixel;
    std::int64_t start = g.viewStart;
    if (roll->gridWidth > 0) {
        zoom = std::clamp(zoom, 0.25, std::max(static_cast<double>(roll->timelineLength) / roll->gridWidth, 0.25));
        start = std::clamp<std::int64_t>(
            start, 0,
            std::max<std::int64_t>(roll->timelineLength - static_cast<std::int64_t>(std::llround(roll->gridWidth * zoom)), 0));
    }
    roll->samplesPerPixel = zoom;
    roll->viewStart = start;
    roll->repaint();
}

void MidiView::openTriggerRanges(int lane)
{
    if (!hooks_.showOverlay || !autoArtAvailable || (lane != 2 && lane != 3))
        return;
    TriggerRangeOverlay::Deps d;
    d.lane = lane;
    if (hooks_.detectionRate)
        d.sampleRate = hooks_.detectionRate();
    else if (model != nullptr && model->backend != nullptr)
        d.sampleRate = model->backend->sampleRate();
    d.getNoteMap = [this] { return hooks_.readNoteMap ? hooks_.readNoteMap().map : noteMap; };
    d.setNoteMap = [this](const midi::NoteMap& m) {
        if (!hooks_.readNoteMap || !hooks_.applyNoteMap)
            return;
        midi::NoteMapState s = hooks_.readNoteMap();
        s.map = m;
        hooks_.applyNoteMap(s);
        // The processor hears the map at once; the page's own sync, which may rewrite
        // the drag file, follows within one visualisation tick.
        if (!syncSoon.isTimerRunning())
            syncSoon.startTimer(kTickMs);
    };
    d.beginEdit = hooks_.beginNoteMapEdit;
    d.commitEdit = hooks_.commitNoteMapEdit;
    d.tap = hooks_.classVizTap ? hooks_.classVizTap(lane) : nullptr;
    d.close = [this] {
        if (hooks_.dismissOverlay)
            hooks_.dismissOverlay();
    };
    if (auto* history = paramUndo.host)
        d.stepHistory = [history](bool redo) { history->step(redo); };
    if (lane == 3) {
        d.isFitToSong = hooks_.tomFitEnabled;
        d.setFitToSong = hooks_.setTomFitEnabled;
        d.song = hooks_.tomRangesSong;
    }
    if (vizService == nullptr && ownViz == nullptr)
        ownViz = std::make_unique<viz::K6VizService>();
    auto overlay = std::make_unique<TriggerRangeOverlay>(vizService != nullptr ? *vizService : *ownViz, std::move(d));
    hooks_.showOverlay(std::move(overlay), kTriggerRangeOverlayKind);
}

}  // namespace kv6::ui::midiview
