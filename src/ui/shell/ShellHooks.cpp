// The shell's hooks into its pages and overlays: the openers and the deferred close,
// the chrome probe, the library hooks and settings cross-sync, the channel-trims drag,
// the library caption and the alignment toggle.
#include "runtime/DiagLog.h"
#include "ui/edit/model/Commands.h"
#include "ui/edit/view/ViewTexts.h"
#include "ui/community/CommunityTermsCard.h"
#include "ui/shell/Shell.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::shell {

namespace {

bool storedBool(const ViewState& state, const char* key, bool fallback) { return state.getBool(key, fallback); }

// A null toggle is accepted, so callers can pass one that has not been built. The state is set
// without notification, because a click callback here would report the change back to the page it
// came from.
void setToggle(juce::Button* toggle, bool on)
{
    if (toggle != nullptr)
        toggle->setToggleState(on, juce::dontSendNotification);
}

}  // namespace

// The page references are bound without null checks, so the workspace must already hold its edit,
// mix, MIDI and library pages when this runs.
void ShellEditor::installHooks()
{
    auto& edit = *workspace.editView;
    auto& mix = *workspace.mixView;
    auto& midi = *workspace.midiView;
    auto& library = *workspace.libraryView;

    overlayHost.onChanged = [this] {
        const bool pageShown = overlayHost.showsPage();
        workspace.mixView->pageShown = pageShown;
        auto& m = *workspace.midiView;
        // Only a real change of state gets past this test, so replacing one page overlay with
        // another leaves rollHover as it is.
        if (m.pageOverlay != pageShown) {
            m.pageOverlay = pageShown;
            m.rollPageOverlay = pageShown;
            m.rollHover = 0;
        }
        // overlayChanged is held back while a modal is up and fires on the next change that leaves
        // none showing.
        if (!overlayHost.showsModal() && overlayChanged)
            overlayChanged();
        repaint();
    };
    overlayHost.probe = [this](juce::Point<int> p) { return probeChrome(p); };

    library.showOverlay = [this](std::unique_ptr<juce::Component> c) { overlayHost.show(std::move(c), 4); };
    // Called from the overlay's own buttons: the close waits for the loop.
    library.closeOverlay = deferredOverlayClose();
    // These four hooks cross over: a change on one page refreshes the toggle on the other. The
    // bool argument is ignored and the sync reads the stored setting, so the setting has to be
    // written before the hook fires.
    library.onAutoPreviewChanged = [this](bool) { syncPaneAutoPreview(); };
    edit.onPaneAutoPreviewChanged = [this](bool) { syncLibraryAutoPreview(); };
    library.onHeatmapChanged = [this](bool) { syncPaneHeatmap(); };
    edit.onPaneHeatmapChanged = [this](bool) { syncLibraryHeatmap(); };
    library.openStore = [this] { openStore(); };
    library.editZem = [this] {
        auto& e = *workspace.editView;
        if (!e.onOpenZemEditor)
            return;
        // The same missing flag disables the edit button in syncLibraryCaption. Testing it again
        // here covers a call that comes by another route.
        if (e.model().laneZemInfo().missing)
            return;
        e.onOpenZemEditor();
    };
    library.newZem = [this] {
        // The returned pointer is used at once and not kept, since the overlay host owns the
        // editor and can delete it when it closes.
        auto* overlay = openZemEditor();
        if (overlay->onNewZem)
            overlay->onNewZem();
        else
            overlay->doNew();
    };
    library.askCommunityTerms = [this](std::function<void()> then) { askCommunityTerms(std::move(then)); };

    edit.onOpenZemEditor = [this] { openZemEditor(); };
    edit.depsForLane = [this](int lane) { return depsForLane(lane); };
    edit.onOpenTriggerRanges = [this](int lane) { workspace.midiView->openTriggerRanges(lane); };
    edit.onSyncMidi = [this] { workspace.midiView->syncFromModel(); };
    edit.onSelectLane = [this](int lane) { selectLane(lane); };
    edit.onRedetect = [this] { requestRedetect(); };
    edit.onToggleAlignment = [this] { toggleAlignment(); };
    edit.onEditChange = [this] {
        syncRedetectButton();
        syncLibraryCaption();
    };
    auto& model = edit.model();
    // The shell owns the sink and the model gets only a raw pointer to it, so editHistory must
    // stay alive for as long as the model can record edits.
    editHistory = std::make_unique<edit::JuceHistorySink>(undoHost.history, [this] { undoHost.history.runNote(); });
    model.historySink = editHistory.get();
    // An undo or redo replays its transaction's hit edits as one batch of the page's model:
    // the backend sees one begin and end, the hit map is read once and the page refreshes
    // once. The hooks reach the page only while it exists.
    juce::Component::SafePointer<EditPage> page(&edit);
    undoHost.beforeStep = [page] {
        if (auto* p = page.getComponent())
            p->model().beginBatch();
    };
    undoHost.afterStep = [page] {
        if (auto* p = page.getComponent())
            p->model().endBatch();
    };
    model.queryEngineField = [this](edit::EngineField f, int lane) { return engineParamValue(f, lane); };
    model.applyEngineField = [this](edit::EngineField f, int lane, float v) { return setEngineParam(f, lane, v); };

    mix.onOpenPmix = [this] { openPmix(); };
    // The MIDI page is given the edit page's own model, so both pages work on the same hits and
    // selection.
    midi.attachModel(model);
    midi.onQuantizeDialog = [this](midiview::logic::QuantizeDiv current,
                                   std::function<void(std::optional<midiview::logic::QuantizeDiv>)> done) {
        openQuantizeDialog(current, std::move(done));
    };
}

// --- overlays --------------------------------------------------------------------------------

std::function<void()> ShellEditor::deferredOverlayClose()
{
    // The returned closure holds only a weak reference, so it may outlive the shell and then does
    // nothing.
    juce::WeakReference<ShellEditor> weak(this);
    return [weak] {
        auto* shell = weak.get();
        if (shell == nullptr)
            return;
        // The generation is read when the close is requested, not when the closure is made, so the
        // closure can be handed to an overlay before that overlay is shown. If the click sees
        // generation 7 and another overlay has moved it to 8 before the message runs, the newer
        // overlay stays open.
        const int generation = shell->overlayHost.generation;
        juce::MessageManager::callAsync([weak, generation] {
            // The shell is looked up a second time because it can be destroyed between the click
            // and the queued message.
            auto* s = weak.get();
            if (s != nullptr && s->overlayHost.generation == generation)
                s->overlayHost.dismiss();
        });
    };
}

// Fills in whatever the factory left out, docks the editor and returns a non-owning pointer to it.
// The pointer is good only while the host keeps the overlay.
zemedit::ZemEditOverlay* ShellEditor::openZemEditor()
{
    auto& model = workspace.editView->model();
    const int selected = model.selectedLane;
    zemedit::ZemEditDeps deps;
    if (makeZemEditDeps)
        deps = makeZemEditDeps(selected, true);
    else
        deps.lane = selected;
    // Velocities supplied by the factory are kept. Otherwise they are gathered from the hit map
    // without the suppressed hits, and the list stays empty if the lane has none left.
    if (deps.laneHitVelocities.empty()) {
        // The clamp protects the array index: a lane of -1 reads lane 0 and a lane of 9 reads lane
        // 5. deps.lane itself is not changed.
        const auto lane = static_cast<std::uint8_t>(juce::jlimit(0, 5, deps.lane));
        const auto removed = model.backend->laneSuppressedFrames(lane);
        for (const auto& hit : model.backend->hitMap().hits[lane].hits)
            if (!std::binary_search(removed.begin(), removed.end(), hit.frame))
                deps.laneHitVelocities.push_back(hit.velocity);
    }
    if (!deps.onClose)
        deps.onClose = deferredOverlayClose();
    // Set unconditionally, unlike onClose and viz, so a handler from the factory is replaced. The
    // shell's undo host follows the history the editor names, and onChange tells its listeners
    // that the target has moved.
    deps.onUndoTarget = [this](juce::UndoManager* history) {
        undoHost.alternativeHistory = history;
        if (undoHost.onChange)
            undoHost.onChange();
    };
    if (deps.viz == nullptr)
        deps.viz = &viz;
    if (logLine) {
        // The limits start crossed so that the first velocity can move both. Velocities 0.3 and
        // 0.8 log 0.3 and 0.8, while an empty list logs 1 and 0, a low above the high, which marks
        // it as having no range.
        double lo = 1.0, hi = 0.0;
        for (const float v : deps.laneHitVelocities) {
            lo = std::min(lo, static_cast<double>(v));
            hi = std::max(hi, static_cast<double>(v));
        }
        const auto line = diag::formatEvent(0x0831, diag::EventValues{}
                                                        .add(deps.lane)
                                                        .add(static_cast<std::int64_t>(deps.laneHitVelocities.size()))
                                                        .addReal(lo)
                                                        .addReal(hi));
        logLine(juce::String(line));
    }
    auto overlay = std::make_unique<zemedit::ZemEditOverlay>(deps);
    // The raw pointer is taken before the move, because the unique_ptr is null afterwards. The
    // history passed to the host is a member of the overlay and lives exactly as long as it does.
    auto* raw = overlay.get();
    overlayHost.showDocked(std::move(overlay), &raw->history, 5);
    return raw;
}

// Returns the factory's values as they are, asking with false where openZemEditor asks with true.
// No velocities, close handler or undo target are filled in here.
zemedit::ZemEditDeps ShellEditor::depsForLane(int lane)
{
    zemedit::ZemEditDeps deps;
    if (makeZemEditDeps)
        deps = makeZemEditDeps(lane, false);
    else
        deps.lane = lane;
    return deps;
}

void ShellEditor::openQuantizeDialog(midiview::logic::QuantizeDiv current,
                                     std::function<void(std::optional<midiview::logic::QuantizeDiv>)> done)
{
    // The page builds its dialog; the shell shows it, takes its first answer, closes it
    // and hands the answer on, unless another overlay has replaced it meanwhile.
    juce::WeakReference<ShellEditor> weak(this);
    // The flag is shared because copying a std::function copies its captures. With a plain bool
    // each copy of the answer would keep its own flag, and a second answer could get through.
    auto taken = std::make_shared<bool>(false);
    auto answer = [weak, done, taken](std::optional<midiview::logic::QuantizeDiv> value) {
        auto* shell = weak.get();
        if (shell == nullptr || *taken)
            return;
        *taken = true;
        const int generation = shell->overlayHost.generation;
        juce::MessageManager::callAsync([weak, generation, value, done] {
            auto* s = weak.get();
            // The kind must still be the 8 that the dialog is shown with below. If the dialog has
            // gone or been replaced, done is not called at all.
            if (s == nullptr || s->overlayHost.generation != generation || s->overlayHost.kind != 8)
                return;
            // The dialog is dismissed before done runs, so an overlay that done opens is not the
            // one closed here.
            s->overlayHost.dismiss();
            if (done)
                done(value);
        });
    };
    auto dialog = workspace.midiView->makeQuantizeDialog(current, std::move(answer));
    if (dialog == nullptr)
        return;
    auto* raw = dialog.get();
    overlayHost.show(std::move(dialog), 8);
    // JUCE can give keyboard focus only to a component that is on screen, so the request is
    // skipped when the host is not visible.
    if (raw->isShowing())
        raw->grabKeyboardFocus();
}

void ShellEditor::openPmix()
{
    if (!makePmixModal)
        return;
    // Closed from its own button: deleting it inside that handler would pull the
    // component out from under the running click, so the close waits for the loop.
    auto modal = makePmixModal(viz, deferredOverlayClose());
    if (modal == nullptr)
        return;
    overlayHost.show(std::move(modal), 3);
}

// Does nothing without a factory, and a factory may also decline by returning null.
void ShellEditor::openSynthEditor(int lane)
{
    if (!makeSynthEditor)
        return;
    auto page = makeSynthEditor(lane, viz, deferredOverlayClose());
    if (page != nullptr)
        overlayHost.showDocked(std::move(page), nullptr, 6);
}

void ShellEditor::openStore()
{
    if (!makeStorePage)
        return;
    std::unique_ptr<StorePage> page = makeStorePage(deferredOverlayClose());
    if (page == nullptr)
        return;
    // Ownership moves to the host below, which leaves page null, so the refresh after docking goes
    // through this pointer.
    StorePage* shown = page.get();
    storePage = shown;
    overlayHost.showDocked(std::move(page), nullptr, 4);
    shown->refreshFromModel();
}

namespace {

// Agreed only when the stored text is a whole number of 1 or more: a damaged value asks again.
bool termsAgreed(const juce::PropertySet* store)
{
    if (store == nullptr) return false;
    const auto text = store->getValue(community::kTermsAgreedKey).trim();
    // Nine digits are at most 999999999, which fits a 32-bit int, so the conversion below cannot
    // overflow. "1" and "007" count as agreed; "0", "-1", "1.5" and "true" do not.
    if (text.isEmpty() || text.length() > 9 || !text.containsOnly("0123456789")) return false;
    return text.getIntValue() >= 1;
}

}  // namespace

// The user settings come first, then the common ones, and the view state's store only when there
// are no application settings. The agreement is both read and written through this choice, so the
// two use the same store. The result can be null, and callers check for it.
juce::PropertySet* ShellEditor::communitySettings() const
{
    if (appSettings != nullptr) {
        if (auto* user = appSettings->getUserSettings())
            return user;
        return appSettings->getCommonSettings(true);
    }
    return viewState.settings;
}

bool ShellEditor::communityTermsAgreed() const { return termsAgreed(communitySettings()); }

// If the terms are already agreed, then runs before this call returns. Otherwise it runs later
// from the message loop, so callers must cope with both timings.
void ShellEditor::askCommunityTerms(std::function<void()> then, std::function<void()> declined)
{
    if (communityTermsAgreed()) {
        if (then) then();
        return;
    }
    auto card = std::make_unique<community::CommunityTermsCard>(community::CommunityTermsCard::Presentation::overlay);
    juce::Component::SafePointer<ShellEditor> self(this);
    card->onAgree = [self, then] {
        if (self == nullptr) return;
        // The agreement is stored before the callbacks run, so one that asks communityTermsAgreed
        // already sees the new answer.
        if (juce::PropertySet* target = self->communitySettings()) {
            target->setValue(community::kTermsAgreedKey, 1);
            // Only a PropertiesFile has something on disk to save; for a plain PropertySet the
            // cast gives null and the value stays in memory.
            if (auto* file = dynamic_cast<juce::PropertiesFile*>(target)) file->saveIfNeeded();
        }
        if (self->onTermsAgreed) self->onTermsAgreed(1);
        if (self->refreshCommunityState) self->refreshCommunityState();
        self->shareLayer.closeSoon();
        // The follow-up is queued so that it starts after the card's button handler has returned,
        // and it is dropped if the shell has gone by then.
        juce::MessageManager::callAsync([self, then] {
            if (self != nullptr && then) then();
        });
    };
    card->onNotNow = [self, declined] {
        if (self != nullptr) self->shareLayer.closeSoon();
        // This runs inside the button handler and outside the shell check, so declined must guard
        // whatever it captures itself.
        if (declined) declined();
    };
    shareLayer.show(std::move(card));
}

void ShellEditor::openSettings()
{
    SettingsPage::Hooks h;
    h.appSettings = appSettings;
    h.store = viewState.settings;
    h.close = deferredOverlayClose();
    h.handSwitching = [this] {
        auto& m = workspace.editView->model();
        // The selected lane is clamped to 0 to 5, so with -1 selected lane 0 is read. Any value
        // other than 0 counts as on.
        return m.engineField(edit::EngineField::Hand, juce::jlimit(0, 5, m.selectedLane)) != 0.0f;
    };
    h.setHandSwitching = [this](bool on) {
        workspace.editView->model().setEngineField(edit::EngineField::Hand, on ? 1.0f : 0.0f);
    };
    // The shell's callback is looked up when the hook fires, so one assigned after the page opens
    // is still reached.
    h.engineSettingsChanged = [this] {
        if (engineSettingsChanged)
            engineSettingsChanged();
    };
    h.readEngineSettings = readEngineSettings;
    h.applyEngineSettings = applyEngineSettings;
    h.parameters = &parameters;
    h.undoHost = &undoHost;
    h.libraryLocations = libraryLocations;
    h.addLibraryLocation = addLibraryLocation;
    h.removeLibraryLocation = removeLibraryLocation;
    h.relinkLibraryLocation = relinkLibraryLocation;
    h.duckingReceiving = duckingReceiving;
    h.autoTrim = autoTrim;
    h.updateText = updateText;
    h.openUpdatePage = openUpdatePage;
    auto page = std::make_unique<SettingsPage>(std::move(h));
    settingsPage = page.get();
    overlayHost.showDocked(std::move(page), nullptr, 1);
    // The check starts once the page is docked and settingsPage is set, so its result finds the
    // page in place.
    if (checkForUpdates)
        checkForUpdates();
}

// --- chrome probe ----------------------------------------------------------------------------

OverlayHost::ChromeHit ShellEditor::probeChrome(juce::Point<int> p)
{
    // In the room layout the view bar lies over the title bar: it is asked first.
    juce::Component* area = nullptr;
    if (viewBar.getBounds().contains(p))
        area = &viewBar;
    else if (titleBar.getBounds().contains(p))
        area = &titleBar;
    if (area == nullptr)
        return {};
    // getComponentAt wants coordinates local to the bar and returns the deepest component at that
    // point. Over the bar's bare background it returns the bar itself, which counts as no hit.
    juce::Component* c = area->getComponentAt(area->getLocalPoint(this, p));
    if (c == nullptr || c == area)
        return {};
    // Inert chrome is reported as 1 with no component, which keeps it distinct from the empty
    // result for a miss. Only the component that was hit is tested, not its parents.
    if (c->getProperties().contains("kv6InertChrome"))
        return {nullptr, 1, 0};
    const bool undoOrRedo = c == titleBar.undoButton.get() || c == titleBar.redoButton.get();
    // The undo button gives {undoButton, 3, 0}, the settings button {settingsButton, 2, 1}, and
    // other live controls get 2 and 0.
    return {c, undoOrRedo ? 3 : 2, c == titleBar.settingsButton.get() ? 1 : 0};
}

// --- settings cross-sync ---------------------------------------------------------------------

void ShellEditor::syncPaneAutoPreview()
{
    setToggle(workspace.editView->paneAutoPreview, storedBool(viewState, "ui.library.autoPreview", false));
}

// Uses the same key and the same default as syncPaneAutoPreview; if they differed, the two toggles
// would disagree until the setting was first stored.
void ShellEditor::syncLibraryAutoPreview()
{
    setToggle(workspace.libraryView->autoPreviewToggle, storedBool(viewState, "ui.library.autoPreview", false));
}

void ShellEditor::syncPaneHeatmap()
{
    auto& e = *workspace.editView;
    const bool h = storedBool(viewState, "ui.library.mapHeatmap", true);
    // The page keeps its own copy of the setting for drawing, so the copy must be updated along
    // with the repaint and the toggles. With nothing stored, the heatmap is on.
    e.paneMapHeatmap = h;
    if (e.paneMap != nullptr)
        e.paneMap->repaint();
    for (auto* t : e.paneHeatmapToggles)
        setToggle(t, h);
    if (e.paneExtra != nullptr)
        e.paneExtra->repaint();
}

void ShellEditor::syncLibraryHeatmap()
{
    auto& l = *workspace.libraryView;
    const bool h = storedBool(viewState, "ui.library.mapHeatmap", true);
    l.mapHeatmap = h;
    if (l.map != nullptr)
        l.map->repaint();
    setToggle(l.heatmapToggle, h);
    if (l.extra != nullptr)
        l.extra->repaint();
}

// --- library caption and alignment -----------------------------------------------------------

void ShellEditor::syncLibraryCaption()
{
    auto& e = *workspace.editView;
    auto& l = *workspace.libraryView;
    const edit::LaneZemInfo info = e.model().laneZemInfo();
    std::vector<std::string> names;
    std::string editing;
    for (const auto& slot : e.stackSlots) {
        names.push_back(slot.name);
        // If no slot matches the edited id, editing stays empty.
        if (slot.slot == e.stackEditedId)
            editing = slot.name;
    }
    std::string first, second, line;
    bool stack = false;
    // The caption is blank only when the lane's zem is missing and the stack has no slots; a stack
    // alone is enough to compose one.
    if (!(info.missing && names.empty())) {
        const edit::SampleCaption caption =
            edit::composeSampleCaption(info.kitName, edit::sampleCaptionSuffix(info), names, editing, true);
        first = caption.primary;
        second = caption.secondary;
        line = caption.hoverText;
        stack = caption.stackMode;
    }
    // onEditChange brings this here after edits, so an unchanged caption skips the repaint and the
    // new layout.
    if (!(l.captionFirst == first && l.captionSecond == second && l.captionIsStack == stack)) {
        l.captionFirst = first;
        l.captionSecond = second;
        l.captionLine = line;
        l.captionIsStack = stack;
        if (auto* c = l.captionComponent) {
            c->setDescription(juce::String(first) + juce::String(second));
            c->repaint();
        }
        l.resized();
    }
    // Kept outside the comparison above, because missing can change while the caption stays the
    // same.
    if (l.editZemButton != nullptr)
        l.editZemButton->setEnabled(!info.missing);
}

void ShellEditor::toggleAlignment()
{
    auto& e = *workspace.editView;
    auto& m = e.model();
    m.showAlignment = !m.showAlignment;
    // The flag is flipped first, so whatever responds to the notification reads the new value.
    m.hitMapChanged();
    if (e.alignmentButton != nullptr) {
        // Set without notification, since a click callback could lead back here through
        // onToggleAlignment and undo the toggle.
        e.alignmentButton->setToggleState(m.showAlignment, juce::dontSendNotification);
        e.alignmentButton->repaint();
    }
}

}  // namespace kv6::ui::shell

namespace kv6::ui::shell {

// --- the seek hook and the return to the start -----------------------------------------------

void EditPage::setSeekHook(std::function<void(long long)> hook)
{
    seekHook = std::move(hook);
    // The old state is kept so that the waveform is repainted only when seeking turns on or off.
    // Swapping one hook for another in the same view mode leaves it on and repaints nothing here.
    const bool before = seekEnabled;
    if (seekHook) {
        // Having a hook is not enough: seeking stays off in view mode 2.
        seekEnabled = model().viewMode != 2;
        seekHookChanged();
    } else {
        clearSeekPosition();
        seekEnabled = false;
    }
    if (seekEnabled != before)
        repaintWaveform();
}

void MidiPage::returnToStart(bool)
{
    // A page without a piano roll has no scroll to reset.
}

// --- the channel-trims drag ------------------------------------------------------------------

void EditPage::finishTrimDrag()
{
    // The page's isEditCurrent reads the drag, so it is asked before the drag is cleared.
    const auto end = edit::settleTrimDrag(model(), trimDrag, [this](const TrimDrag&) { return isEditCurrent(); });
    // A settled drag may have changed the model, so the page reloads from it. A cancelled one
    // needs only its layers redrawn, and any other outcome leaves the page alone.
    if (end == edit::TrimDragEnd::settled)
        refreshFromModel();
    else if (end == edit::TrimDragEnd::cancelled)
        repaintLayers();
}

}  // namespace kv6::ui::shell
