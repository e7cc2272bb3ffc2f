/*
 * Connects the edit page to the processor in two stages. makeEditPageRoom fills a shared room with
 * closures and pointers into the processor, and wireEditPageHooks then hangs the view model, the
 * note-map undo keeper and the session backend on that room, so a click on the page travels from
 * view to hook to room to processor. The wiring goes from the general to the specific and stops
 * early when there is no room, no view or no session backend; whatever was set before that point
 * stays in place. Model data is reached under the model mutex, while lane operations on the
 * preparation use the callback lock.
 */
#include "ui/editor/hooks/EditPageHooks.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/ara/AraPlanner.h"
#include "state/kitload/ModeGroups.h"
#include "ui/edit/view/EditView.h"
#include "ui/midiview/NoteMapUndo.h"
#include "ui/session/SessionBackend.h"
#include "ui/shell/Shell.h"

#include <algorithm>
#include <chrono>

namespace kv6::editorhooks {

namespace {

// Scales the tick count by the clock's period in floating point, so fractions of a millisecond
// survive: with nanosecond ticks, 2500000 ticks give 2.5. The epoch is arbitrary, so only
// differences between two readings mean anything.
double steadyMs()
{
    return static_cast<double>(std::chrono::steady_clock::now().time_since_epoch().count()) *
           std::chrono::steady_clock::period::num / std::chrono::steady_clock::period::den * 1000.0;
}

// Same clock as steadyMs, but cut down to whole microseconds; the two share an epoch and can be
// compared after scaling.
std::int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The closures capture the raw processor pointer and look up most state anew at each call. The
// parameters, strips, stacks, cells and change flags are instead pointers taken once here, so
// those objects must stay where they are for as long as the room is used.
std::shared_ptr<EditPageRoom> makeEditPageRoom(Kolvaren6AudioProcessor& processor)
{
    auto room = std::make_shared<EditPageRoom>();
    Kolvaren6AudioProcessor* p = &processor;  // outlives its editor
    prepare::Preparation& prep = p->preparationRoom();
    room->parameters = &p->parameterRoom().parameters;
    room->strips = &prep.modeStrips;
    room->kitModeActive = [p] {
        return state::kitModeActive(p->preparationRoom().inputMode.appliedInputMode,
                                    p->parameterRoom().parameters.getRawParameterValue("input.mode"));
    };
    room->singleKitLane = [p] { return p->focusLane(); };
    room->readPanelState = [p] {
        auto& r = p->restoreRoom();
        // The returned copy is made before the lock is released, so the caller owns a consistent
        // panel state. Without a current model it gets a default one.
        const std::lock_guard<std::mutex> lock(r.modelMutex);
        return r.current != nullptr ? r.current->editPanel : state::EditPanelState{};
    };
    // The edit runs with the model mutex held. The mutex is not recursive, so the callback must
    // not read or store panels or the note map through this room, or it would lock up. Without a
    // current model the edit is not called at all.
    room->editPanelState = [p](const std::function<void(state::EditPanelState&)>& edit) {
        auto& r = p->restoreRoom();
        const std::lock_guard<std::mutex> lock(r.modelMutex);
        if (r.current != nullptr)
            edit(r.current->editPanel);
    };
    // The preparation's lane operations run under the callback lock.
    room->syncLaneArticulation = [p](bool all) {
        const juce::ScopedLock lock(p->getCallbackLock());
        p->preparationRoom().syncLaneArticulation(all);
    };
    room->refreshLaneLayerGains = [p](int lane) {
        const juce::ScopedLock lock(p->getCallbackLock());
        p->preparationRoom().refreshLaneLayerGains(lane);
    };
    room->syncLaneParameters = [p](int lane) { p->parameterRoom().syncLaneParameters(lane); };
    room->readLineMask = [p] { return p->restoreRoom().lockBits; };
    room->storeLineMask = [p](std::uint8_t mask) { p->restoreRoom().lockBits = mask; };
    // The state is joined from two places: the map from the current model, under its mutex, and
    // the one-track flag from the export room. Without a model the map stays at its default, but
    // the flag is still read.
    room->readNoteMap = [p] {
        midi::NoteMapState s;
        {
            auto& r = p->restoreRoom();
            const std::lock_guard<std::mutex> lock(r.modelMutex);
            if (r.current != nullptr)
                s.map = r.current->noteMap;
        }
        // Only the low byte decides: 0x0100 reads as false and 0x0101 as true.
        s.oneTrack = (p->midiExportRoom().oneTrack & 0xFF) != 0;
        return s;
    };
    // The reverse of readNoteMap. Without a current model the map is dropped while the one-track
    // flag is still stored. Handing the map to the block side is a separate step, publishNoteMap.
    room->storeNoteMap = [p](const midi::NoteMapState& s) {
        {
            auto& r = p->restoreRoom();
            const std::lock_guard<std::mutex> lock(r.modelMutex);
            if (r.current != nullptr)
                r.current->noteMap = s.map;
        }
        p->midiExportRoom().oneTrack = s.oneTrack ? 1 : 0;
    };
    room->publishNoteMap = [p](const midi::NoteMap& map) { render::publishNoteMap(p->blockRoom().midiNoteMap, map); };
    room->applyTomSplits = [p] { static_cast<void>(p->parameterRoom().buildTriggerSettings(3)); };
    // Gathers a snapshot by value so that the position helpers work on one set of numbers instead
    // of reading the processor again. The atomics are loaded one after another, so the fields are
    // not guaranteed to come from the same block.
    room->transport = [p] {
        TransportFacts t;
        const block::BlockState& b = p->blockRoom();
        const render::HostPositionFeed& feed = b.hostFeed;
        t.playhead = feed.transportRecord.position.load(std::memory_order_acquire);
        t.hostPlaying = p->hostTransportPlaying();
        // Copied from the line above, so the two fields never differ in a snapshot made here.
        t.lastBlockPlaying = t.hostPlaying;
        // A start running through the latency pre-roll shows its origin.
        t.held = feed.startPending.load(std::memory_order_acquire) != 0;
        // Filled even when no start is pending; it has to be read together with held.
        t.heldPosition = feed.startOrigin.load(std::memory_order_acquire);
        t.sampleRate = p->getSampleRate();
        t.reportedLatency = p->getLatencySamples();
        t.standalone = p->wrapperType == juce::AudioProcessor::wrapperType_Standalone;
        return t;
    };
    room->mapSpan = [p] {
        const auto loop = p->hostLoop();
        return ui::edit::Span{loop.first, loop.second};
    };
    // Returns null while the processor has no map session. The backend gets a reference to the
    // session and a pointer to the render engine, both still owned by the processor side.
    room->makeBackend = [p](const EditPageRoom&) -> std::unique_ptr<ui::edit::EditBackend> {
        map::MapSession* session = p->mapSession();
        if (session == nullptr)
            return nullptr;
        return std::make_unique<ui::edit::SessionBackend>(*session, &p->engineRoom().renderEngine);
    };
    room->restartBlockHistory = [p] {
        if (map::MapSession* session = p->mapSession()) {
            // Whatever the ring still holds is from before this editor.
            std::vector<BlockRingRecord> stale;
            // Draining is the way to empty the ring; the records land in a local vector and go
            // away with it.
            session->historyRing->drainInto(stale);
        }
    };
    room->stacks = prep.laneStacks.get();
    // Points into the stacks object, so it is null exactly when stacks is, and a check of cells is
    // enough before indexing.
    room->cells = room->stacks != nullptr ? &room->stacks->site.instruments : nullptr;
    // Just one of the two audio sources is set, and the wiring later picks its input reader by
    // which one it finds.
    if (p->wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        room->loadedAudio = [p]() -> std::shared_ptr<const juce::AudioBuffer<float>> {
            return p->standaloneWorkflow().sfLoadedAudio;
        };
    else
        room->documentAudio = [p](std::int64_t start, std::int64_t count, std::vector<float>& out, bool average) {
            return p->readAraAudioRange(start, count, out, average);
        };
    room->changeFlags = &p->hostAdapters().changeFlags;
    // Captured by value below, because the planner wants the host kind as an argument.
    const bool standalone = p->wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    room->showsLiveCapture = [p, standalone] { return p->araSideRoom().planner->showsLiveCapture(standalone); };
    room->isAraInstance = [p, standalone] { return p->araSideRoom().planner->isAraInstance(standalone); };
    room->reanalyseDocument = [p] { return p->araSideRoom().planner->reanalyseDocument(); };
    return room;
}

// The closures made here keep references to the room and to w.viewedStripSet, and the undo keeper
// points at the shell's undo host. All of these must stay alive, at the same address, for as long
// as the view, its backend or the undo keeper can call a hook.
void wireEditPageHooks(EditPageWiring& w)
{
    if (w.room == nullptr)
        return;
    const EditPageRoom& room = *w.room;
    int& viewed = w.viewedStripSet;
    // The shell's parked-record store.
    w.shell.undoHost.parked = std::make_shared<Records>(w.room);
    if (w.view == nullptr)
        return;
    ui::edit::EditView& view = *w.view;
    ui::edit::EditViewModel& m = view.model;
    m.readPanels = [&room, &viewed] { return panelStateFor(room, viewed); };
    // The model's present setter is moved into the parked one, which then takes its place and can
    // still pass edits on to it. The getter below is wrapped in the same way. A view should be
    // wired once, since a second pass would wrap the wrapper.
    m.applyEngineField = parkedEngineFieldSetter(room, viewed, std::move(m.applyEngineField));
    m.queryEngineField = parkedEngineFieldGetter(room, viewed, std::move(m.queryEngineField));
    m.readViewFlags = [&room] { return room.readLineMask ? room.readLineMask() : std::uint8_t{0}; };
    m.writeViewFlags = [&room](std::uint8_t mask) { storeLineMask(room, mask); };
    m.writePanels = [&room, &viewed](const state::EditPanelState& before, const state::EditPanelState& after) {
        applyPanelChange(room, viewed, before, after);
    };
    // Fills the model at once through the same function as readPanels, so the page does not start
    // from default panels.
    m.panels = panelStateFor(room, viewed);

    // The note map: one undo keeper for this page and the MIDI page.
    auto undo = std::make_shared<ui::midiview::NoteMapUndo>();
    // A raw pointer: the shell must outlive the undo keeper.
    undo->host = &w.shell.undoHost;
    undo->readState = [&room] { return room.readNoteMap ? room.readNoteMap() : midi::NoteMapState{}; };
    undo->writeState = [&room](const midi::NoteMapState& s) { writeNoteMap(room, s); };
    view.zemCard->getNoteMap = [&room] { return room.readNoteMap ? room.readNoteMap().map : midi::NoteMap{}; };
    // A missing parameter store or an unknown id counts as on; otherwise 0.5 and above is on,
    // which matches the 1 and 0 that writeFit stores.
    undo->readFit = [&room] {
        const std::atomic<float>* fit =
            room.parameters != nullptr ? room.parameters->getRawParameterValue("toms.art.fit") : nullptr;
        return fit == nullptr || fit->load() >= 0.5f;
    };
    undo->writeFit = [&room](bool on) {
        if (room.parameters != nullptr)
            state::kit::setParameterIfChanged(*room.parameters, "toms.art.fit", on ? 1.0f : 0.0f);
    };
    // Turns null when the view is deleted. The undo keeper is also held by w and may live longer
    // than the page, so callbacks that use the page test it first.
    juce::Component::SafePointer<ui::edit::EditView> page(&view);
    undo->onCommitted = [page](const midi::NoteMapState& before, const midi::NoteMapState& after) {
        if (page == nullptr)
            return;
        auto& model = page->model;
        // The model gets the automatic flag from both states, so it can tell a switch from an
        // unchanged setting, while the split frequencies come from the new state alone. The hat
        // ladder below is treated alike.
        const auto routes = model.setTomRoutes(static_cast<std::uint8_t>(ui::edit::AutoRouteReason::noteMapSwitch), before.map.tomsAuto != 0,
                                               after.map.tomsAuto != 0, after.map.tomSplitsHz, false, false);
        const auto ladder = model.applyHatLadder(static_cast<std::uint8_t>(ui::edit::AutoRouteReason::noteMapSwitch), before.map.hatAuto != 0,
                                                 after.map.hatAuto != 0, false, false);
        static_cast<void>(routes);
        static_cast<void>(ladder);
    };
    // Handed out before the backend is made, so the undo keeper is available even if the wiring
    // stops below.
    w.noteMapUndo = undo;

    // The session backend and its transport hooks.
    if (!room.makeBackend)
        return;
    std::unique_ptr<ui::edit::EditBackend> made = room.makeBackend(room);
    // The typed pointer has to be taken before ownership moves into the view. From then on the
    // view owns the backend and this pointer only borrows it.
    auto* backend = dynamic_cast<ui::edit::SessionBackend*>(made.get());
    // Attached whatever came back, null included; the hooks below are set only for a
    // SessionBackend.
    view.attachBackend(std::move(made));
    if (backend == nullptr)
        return;
    // callAsync queues the job, so it runs later from the message loop and not inside the posting
    // call.
    backend->postToMessageThread = [](std::function<void()> job) {
        juce::MessageManager::callAsync(std::move(job));
    };
    // Each hook holds its own copy of this closure and takes a fresh snapshot per call. A room
    // without a transport gives default facts, so the hooks need no check of their own.
    const auto facts = [&room] { return room.transport ? room.transport() : TransportFacts{}; };
    backend->playPositionHook = [facts] { return displayPosition(facts()); };
    backend->playheadHook = [facts, &room] { return mappedPosition(facts(), room.mappedPair); };
    backend->playingHook = [facts] { return transportPlaying(facts()); };
    backend->loopSpanHook = [&room] { return room.mapSpan ? room.mapSpan() : ui::edit::Span{}; };
    // The backend's clock is in seconds, hence the division.
    backend->clockHook = [] { return steadyMs() / 1000.0; };
    if (room.restartBlockHistory)
        room.restartBlockHistory();

    // The stacked samples of the lanes, and their undoable add and remove.
    backend->stackSlotsHook = [&room, &viewed](int lane) { return stackSlotList(room, viewed, lane); };
    // The hooks capture this pointer by value, since the local itself is gone once the wiring
    // returns.
    auto* host = &w.shell.undoHost;
    const auto changed = [page] {
        if (page != nullptr)
            page->model.hitMapChanged();
    };
    // Keeps its own copy of the notice function; replacing w.showNotice later has no effect here.
    const auto failed = [notice = w.showNotice](const juce::String& text) {
        if (notice)
            notice("Stack", text);
    };
    backend->addStackSlotHook = [&room, host, changed, failed](int lane) {
        // The bool chooses removal over adding, and -1 stands in for the slot because none exists
        // yet. The failed and changed callbacks are passed along so that stackEdit can report the
        // outcome.
        stackEdit(room, *host, false, lane, -1, failed, changed);
    };
    backend->removeStackSlotHook = [&room, host, changed, failed](int lane, int slot) {
        stackEdit(room, *host, true, lane, slot, failed, changed);
    };
    // Level, range and group changes go to the viewed strip set and, unlike add and remove, are
    // not given the undo host.
    backend->setStackLevelHook = [&room, &viewed](int lane, int slot, int level) {
        setStackLevel(room, viewed, lane, slot, level);
    };
    backend->setStackRangeHook = [&room, &viewed](int lane, int slot, int low, int high) {
        setStackVelocity(room, viewed, lane, slot, low, high);
    };
    backend->setStackFlagHook = [&room, &viewed](int lane, int slot, std::uint8_t group) {
        setStackGroup(room, viewed, lane, slot, group);
    };

    // Stack pitch, layer blocks and channels, the lane's pitch and articulation, and
    // the strip set the page shows.
    backend->setStackMixHook = [&room, &viewed](int lane, int slot, bool own, float pitch, float speed, bool lock) {
        setStackSlotPitch(room, viewed, lane, slot, own, pitch, speed, lock);
    };
    backend->lanePitchHook = [&room](int lane) { return lanePitch(room, lane); };
    backend->layerBlockHook = [&room, &viewed, page](int lane, int slot) {
        // The lane is clamped before indexing, so lane 9 reads lane 5. A page that is already gone
        // yields a default block.
        if (slot < 0)  // the lane's main kit: its panel record
            return page != nullptr ? ui::edit::layerBlockOf(page->model.panels.lanes[static_cast<std::size_t>(
                                         std::clamp(lane, 0, 5))])
                                   : state::LayerBlock{};
        return stackLayerBlock(room, viewed, lane, slot);
    };
    backend->setLayerBlockHook = [&room, &viewed](int lane, int slot, const state::LayerBlock& block) {
        // A negative slot means the main kit, whose block this hook does not write; such a call
        // does nothing.
        if (slot >= 0)
            setStackLayerBlock(room, viewed, lane, slot, block);
    };
    backend->stackChannelsHook = [&room](int lane, int slot) {
        // Limits the index to six lanes of 64 slots before the array is touched; anything outside
        // gives an empty vector.
        if (room.cells == nullptr || lane < 0 || lane > 5 || slot < 0 || slot > 63)
            return std::vector<bool>{};
        return ui::edit::SessionBackend::channelPresenceOf(
            room.cells->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(slot)].load());
    };
    backend->articulationHook = [&room, &viewed](int lane) { return articulationSelect(room, viewed, lane); };
    backend->setArticulationHook = [&room, &viewed](int lane, int value) {
        setArticulationSelect(room, viewed, lane, value);
    };
    // The track's audio: the standalone application's loaded file; a host document's
    // audio comes through the ARA reads.
    backend->blendHook = [&room](int lane) { return laneBlend(room, lane); };
    // The source is chosen once, at wiring time. With neither source set, the input hook is left
    // as it was.
    if (room.loadedAudio)
        backend->readInputHook = [&room](std::int64_t start, std::int64_t count, std::vector<float>& out) {
            // The local shared pointer keeps the buffer alive for the whole read, even if another
            // file is loaded meanwhile.
            const auto audio = room.loadedAudio();
            return readTrackAudio(audio.get(), start, count, out);
        };
    else if (room.documentAudio)
        backend->readInputHook = [&room](std::int64_t start, std::int64_t count, std::vector<float>& out) {
            return readDocumentAudio(room, start, count, out, true);
        };
    // Set next to the input hook for the same audio; the two reads differ only in the last
    // argument.
    if (room.documentAudio)
        backend->readDocumentAudioHook = [&room](std::int64_t start, std::int64_t count, std::vector<float>& out) {
            return readDocumentAudio(room, start, count, out, false);
        };
    // The host-read hooks are the ARA side's: the re-analyse request, being an
    // ARA instance, and the host's audio as the source (no live capture shown).
    if (room.reanalyseDocument) {
        // Only reanalyseDocument is tested above, so a room that sets it must also set
        // isAraInstance and showsLiveCapture, which are called here unchecked.
        backend->requestHostReadHook = [&room] { return room.reanalyseDocument(); };
        backend->canRequestHostReadHook = [&room] { return room.isAraInstance(); };
        backend->hostSourceHook = [&room] { return room.isAraInstance() && !room.showsLiveCapture(); };
    }
    backend->modeScopeHook = [&room] { return room.kitMode() ? 1 : 0; };
    backend->bindModeScopeHook = [&room, &viewed](int mode) { return setViewedStripSet(room, viewed, mode); };
    view.playheadJumpHook = [facts] { return holdWindow(facts()); };
    view.playheadAgeHook = [facts, &room](std::int64_t position) {
        // The room's playStart is shared between calls, and the microsecond clock supplies the
        // present time for measuring against it.
        return playElapsed(facts(), position, room.playStart, steadyMicros());
    };
    // Comes last, so that a refresh which asks the hooks finds them all set.
    view.refreshSafely();
}

}  // namespace kv6::editorhooks
