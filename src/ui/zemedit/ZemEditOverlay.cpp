/*
 * Builds the kit editor's overlay around one view-model: host hooks go in at construction, and
 * clicks, menus and drags come back as selection changes or edits. Edits end in checkStructure,
 * which refreshes the existing columns or rebuilds them. editCount and savedCount are the shared
 * measure of unsaved work, read by the dirty report, the snapshot timer and doNew. Menu and delete
 * answers come later, so their callbacks hold a SafePointer with uids or an edit count, not
 * pointers into the model. The destructor takes the wiring down again and waits for the sorting
 * thread.
 */
#include "ui/zemedit/ZemEditOverlay.h"

#include "ui/widgets/Fonts.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/model/BandCentres.h"
#include "ui/zemedit/model/ZemEditSave.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit {

ZemEditOverlay::Operations::Operations()
    : match([](const logic::roommatch::MatchInput& input) { return logic::roommatch::match(input); }),
      assignDynamicGroups(logic::assignDynamicGroups),
      analyzeHitFeatures(logic::analyzeHitFeatures),
      contentHashes(logic::contentHashes),
      cutHitAudio(logic::cutHitAudio),
      addSampleFromPcm(logic::addSampleFromPcm),
      addAudio(logic::addAudio)
{
}

ZemEditOverlay::CaptionPanel::CaptionPanel(const CaptionRecord& r) : record(r)
{
    setName("Sample caption");
    // The panel itself lets clicks fall through to what lies under it; the second argument keeps
    // its children, such as the strip, clickable.
    setInterceptsMouseClicks(false, true);
    addAndMakeVisible(strip);
}

juce::Font ZemEditOverlay::DrumTypeLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    // withHeight comes last and replaces the 10.5 size, so the combo text gets a height of
    // 16.058825 and keeps the rest of what makeFont built.
    return widgets::makeFont({10.5f, 800, 1.0f}).withHeight(16.058825f);
}

// Closes the open level panel on a press elsewhere. isParentOf looks through the whole chain of
// parents, so a press on a control nested deep in the panel still counts as inside.
void ZemEditOverlay::LevelPanelDismisser::mouseDown(const juce::MouseEvent& e)
{
    if (overlay.levelPanel == nullptr)
        return;
    const juce::Component* c = e.eventComponent;
    // The button's own click toggles; presses inside the panel are its own.
    if (c == nullptr || c == &overlay.levelsButton || overlay.levelsButton.isParentOf(c) ||
        c == overlay.levelPanel.get() || overlay.levelPanel->isParentOf(c))
        return;
    overlay.closeLevelPanel(true);
}


std::string ZemEditOverlay::newKitSaveTarget(const std::string& folder, const std::string& kitName)
{
    // The name comes from the kit file: it must not lead out of the folder.
    juce::String name = juce::File::createLegalFileName(juce::String::fromUTF8(kitName.c_str())).trim();
    // createLegalFileName drops separators but leaves dots, so "../kick" arrives here as "..kick"
    // and becomes "Untitled", as does an empty name. A name like "Tom..2" is replaced too.
    if (name.isEmpty() || name.contains("..") || name.containsOnly("."))
        name = "Untitled";
    return juce::File(juce::String::fromUTF8(folder.c_str())).getChildFile(name + ".zem").getFullPathName().toStdString();
}

// The initialisers read deps and not d, which has been moved from by then, so deps must stay
// declared ahead of the members built from it. Live levels need a begin hook and are off in maker
// mode.
ZemEditOverlay::ZemEditOverlay(ZemEditDeps d)
    : deps(std::move(d)),
      makerMode(deps.makerMode),
      liveLevels(!deps.makerMode && deps.liveLevelBegin != nullptr),
      autoSortButton("AUTO-SORT"),
      newButton("NEW"),
      resetButton("RESET"),
      addAudioButton("FROM TRACK"),
      saveButton("SAVE"),
      shareButton("SHARE"),
      addBandButton("K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::plus),
      closeButton("K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::close),
      zoomOutButton("K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::minus),
      zoomInButton("K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::plus),
      levelsButton("Room channel default levels", widgets::K6IconButton::framed, widgets::K6IconButton::sliders),
      accent(deps.lane)
{
    setName("Kit editor");
    setTitle("Kit editor");
    setWantsKeyboardFocus(true);
    // The model keeps a plain pointer to historySink, so the sink must live as long as edits can
    // be made.
    viewModel.model.activeSink = &historySink;
    // Auditions of stored samples: the kit's own sample player when the host has one,
    // else the preview player with the sample's articulation (-1 for a gone sample).
    viewModel.storedPreview = [this](const std::string& path, std::uint64_t id) {
        if (!deps.playPreview)
            return;
        const auto& m = viewModel.model;
        const logic::Sample* s = m.findSample(id);
        if (s != nullptr && deps.previewKitSample) {
            // kitPosition counts from 0 and the hook from 1, so position 4 plays sample 5.
            deps.previewKitSample(path, s->kitPosition + 1);
            return;
        }
        // The articulation index is checked against the list before its id is read; a negative or
        // too large one plays with -1, like a sample that is gone.
        const bool known = s != nullptr && s->articulation >= 0 &&
                           static_cast<std::size_t>(s->articulation) < m.articulations.size();
        deps.playPreview(path, known ? static_cast<int>(m.articulations[static_cast<std::size_t>(s->articulation)].id) : -1);
    };
    // Auditions of audio added in this session, which has no kit file yet.
    viewModel.bufferPreview = [this](std::span<const float> samples, std::int32_t channels, std::int32_t rate) {
        if (deps.playPreviewBuffer)
            deps.playPreviewBuffer(samples, channels, rate);
    };
    // Files added to the kit are decoded and trimmed as the host program says.
    if (deps.readAudio)
        decode = [read = deps.readAudio](const juce::String& path) {
            // The lambda owns a copy of the hook and doesn't reach back into the overlay. A failed
            // read passes on the reader's message and leaves the format fields untouched.
            DecodeResult r;
            auto wav = read(juce::File(path));
            if (!wav.ok()) {
                r.error = wav.message();
                return r;
            }
            r.bits = static_cast<std::int32_t>(wav->bitsPerSample);
            r.channels = static_cast<std::int32_t>(wav->channels);
            r.rate = static_cast<std::int32_t>(wav->sampleRate);
            r.data = std::move(wav->bytes);
            r.ok = true;
            return r;
        };
    if (deps.autoTrim)
        autoTrim = [trim = deps.autoTrim] {
            AutoTrim t;
            // While auto-trim is off the hook returns none, and t goes back with its defaults.
            if (const auto levels = trim()) {
                t.startDb = levels->startDb;
                t.endDb = levels->endDb;
                t.on = true;
            }
            return t;
        };
    // The preview, decode and trim hooks are in place before the kit opens; the resume step after
    // it needs the loaded model for its name and counts.
    viewModel.openKit(deps.kitPath, nullptr);
    if (deps.resumed && viewModel.isLoaded()) {
        // With a known source, savePath goes back to it under the resumed tag; without one, the
        // path is made from the kit's name in the user's kit folder.
        if (!deps.resumedSource.empty()) {
            viewModel.savePath = deps.resumedSource;
            viewModel.saveKind = deps.resumedTag;
        } else {
            viewModel.savePath = newKitSaveTarget(deps.userZemsFolder, viewModel.model.kitName);
            viewModel.saveKind = 3;
        }
        // A kit taken up again counts as unsaved from the start.
        if (viewModel.model.editCount == viewModel.model.savedCount)
            ++viewModel.model.editCount;
    }
    buildChrome();
    history.addChangeListener(this);
    rebuildStructure();
    reportUnsaved();
    if (deps.runSnapshot || deps.setUnsavedEdits) {
        // A live lane is polled every 30 ms and sends new edits without a quiet period; otherwise
        // 500 ms is enough, since snapshotTick waits two seconds after the last edit anyway.
        snapshotTimer.run = [this] { snapshotTick(); };
        snapshotTimer.startTimer(deps.liveLane ? 30 : 500);
    }
    if (deps.armPlayedFeed)
        deps.armPlayedFeed(true);
    if (deps.viz != nullptr)
        deps.viz->addClient(this);
    sortPollTick.run = [this] { pollHitAnalysis(); };
    sortPollTick.startTimer(100);
}

void ZemEditOverlay::changeListenerCallback(juce::ChangeBroadcaster*)
{
    if (viewModel.isLoaded())
        checkStructure();
    reportUnsaved();
    syncContentFlag();
}

// Calls the host on a change only: reportedDirty remembers the last answer, so the timer and the
// change callback can both run this often. If the two counts meet again, the next call reports
// false.
void ZemEditOverlay::reportUnsaved()
{
    const bool dirty = viewModel.isLoaded() && viewModel.model.editCount != viewModel.model.savedCount;
    if (deps.setUnsavedEdits && dirty != reportedDirty) {
        reportedDirty = dirty;
        deps.setUnsavedEdits(dirty);
    }
}

// Sends a snapshot when there is unsaved work not yet sent, one job at a time. Outside a live
// lane, an edit seen at 10000 ms goes out at the first tick from 12000 ms on, unless another edit
// restarts the wait.
void ZemEditOverlay::snapshotTick()
{
    reportUnsaved();
    if (!deps.runSnapshot || !viewModel.isLoaded())
        return;
    const auto& m = viewModel.model;
    const std::uint64_t edits = m.editCount;
    const std::uint32_t now = snapshotClock();
    const bool fast = deps.liveLane;
    // When a live lane's count is back at the saved one, the last-sent count is set to it too. A
    // later return to the count sent before, say 7 after a saved 5, then counts as new and is sent
    // again.
    if (fast && snapshotSentFast && edits == m.savedCount) {
        snapshotSentFast = false;
        lastSnapshotCount = edits;
    }
    // A new count restarts the quiet period. Outside a live lane the tick ends here, as no time
    // has passed yet.
    if (edits != lastSeenEditCount) {
        lastSeenEditCount = edits;
        lastEditTime = now;
        if (!fast)
            return;
    }
    // The unsigned difference stays right when the clock wraps: a last edit at 4294967290 and a
    // now of 1994 give 2000, which is long enough to send.
    if (edits == m.savedCount || snapshotInFlight || edits == lastSnapshotCount ||
        (!fast && static_cast<std::uint32_t>(now - lastEditTime) < 2000u))
        return;
    auto job = buildSnapshotJob(viewModel, currentZemPath());
    // A failed build is tried again only after the next edit.
    lastSnapshotCount = edits;
    if (!job)
        return;
    // Set before the call, so that a hook that answers at once can still clear it. Edits made
    // while the job runs aren't lost: their count differs from lastSnapshotCount, and a later tick
    // sends them.
    snapshotInFlight = true;
    snapshotSentFast = snapshotSentFast || fast;
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    // The flag is cleared after a failure too, as the path is not looked at; otherwise one failed
    // write would stop the snapshots for good.
    deps.runSnapshot(std::move(job).value(), [self](const std::string&) {
        if (self != nullptr)
            self->snapshotInFlight = false;
    });
}

ZemEditOverlay::~ZemEditOverlay()
{
    // An open sample editor goes first, the shell's undo back on the kit's history.
    if (sampleEditor != nullptr) {
        if (deps.onUndoTarget)
            deps.onUndoTarget(&history);
        removeChildComponent(sampleEditor.get());
        sampleEditor.reset();
    }
    closeLevelPanel(false);
    sortPollTick.stopTimer();
    // Asking for the cancel first keeps the join short, as long as the worker looks at the flag.
    if (hitSortWork != nullptr)
        hitSortWork->cancel.store(true);
    // The worker holds its own copies, but it ends with the overlay all the same.
    if (hitSortThread.joinable())
        hitSortThread.join();
    hitSortProgress.reset();
    drumTypeChip.onChange = nullptr;
    // The chip lets go of its look-and-feel here, since JUCE wants none still in use when it is
    // destroyed.
    drumTypeChip.setLookAndFeel(nullptr);
    if (deps.viz != nullptr)
        deps.viz->removeClient(this);
    if (deps.armPlayedFeed)
        deps.armPlayedFeed(false);
    // A host that was told of unsaved edits gets a closing false; one whose last answer was false
    // is not called again.
    if (reportedDirty && deps.setUnsavedEdits)
        deps.setUnsavedEdits(false);
    snapshotTimer.stopTimer();
    snapshotTimer.run = nullptr;
    // A capture in progress stops with the overlay; the ring stays as the host left it.
    captureTimer.stopTimer();
    captureTimer.run = nullptr;
    listeningBox.reset();
    history.removeChangeListener(this);
    hScrollBar.removeListener(this);
    vScrollBar.removeListener(this);
    levelsButton.onClick = nullptr;
    bandColumns.clear();
    boundaryEditors.clear();
}

// With no kit loaded, or with equal counts, there is nothing to lose and the new zem starts at
// once; otherwise startNewZem waits as the question's continuation.
void ZemEditOverlay::doNew()
{
    if (!viewModel.isLoaded() || viewModel.model.editCount == viewModel.model.savedCount) {
        startNewZem();
        return;
    }
    askAboutUnsaved("The loaded zem has unsaved changes. Save them before starting a new zem?", [this] { startNewZem(); });
}

// Three numbers stand for the column layout: the structure revision, the band count and the
// boundary count. An edit that changes none of them can keep the columns it has.
bool ZemEditOverlay::structureMatches() const
{
    const auto& m = viewModel.model;
    return structureSignature[0] == m.structureRevision && structureSignature[1] == m.bands.size() &&
           structureSignature[2] == m.boundaries.size();
}

// The common end of the edits made here. The samples are reindexed first, so that both the refresh
// and the rebuild work from current indexes.
void ZemEditOverlay::checkStructure()
{
    reindexSamples(viewModel.model);
    if (structureMatches())
        refreshFromModel();
    else
        rebuildStructure();
}

// ------------------------------------------------------------------- column hooks

std::int64_t ZemEditOverlay::visibleSelectionCount() const
{
    const auto& m = viewModel.model;
    // In select-all mode the stored set is not the measure: the shown samples of each band are
    // added up instead, and 0 here means that mode is off.
    if (m.selectAll == 0)
        return static_cast<std::int64_t>(m.selection.size());
    std::int64_t n = 0;
    for (std::size_t g = 0; g < m.bands.size(); ++g)
        n += logic::shownCount(m, static_cast<std::int32_t>(g));
    return n;
}

// Returns 0 for none or several. In select-all mode one shown sample can go with a stored set of
// another size, and the anchor then stands in for it.
std::uint64_t ZemEditOverlay::singleSelected() const
{
    const auto& m = viewModel.model;
    if (visibleSelectionCount() != 1)
        return 0;
    return m.selection.size() == 1 ? *m.selection.begin() : m.anchorId;
}

// Command or Ctrl toggles one sample and Shift selects a range inside the anchor's band; anything
// else, also Shift without an anchor in that band, selects just the clicked one. The Shift branch
// leaves anchorId alone, so further Shift clicks stretch from the same start.
void ZemEditOverlay::selectByClick(std::uint64_t id, juce::ModifierKeys mods)
{
    auto& m = viewModel.model;
    const logic::Sample* s = m.findSample(id);
    if (s == nullptr)
        return;
    m.selectAll = 0;
    if (mods.isCommandDown() || mods.isCtrlDown()) {
        // erase returns 0 when the id was not selected, which decides between taking out and
        // putting in. The anchor moves even when the click deselects.
        if (m.selection.erase(id) == 0)
            m.selection.insert(id);
        m.anchorId = id;
    } else if (const logic::Sample* anchor = m.findSample(m.anchorId);
               mods.isShiftDown() && anchor != nullptr && anchor->bandId == s->bandId) {
        // The ends may come in either order: ordinals 7 and 3 give a start of 3 and a count of 5.
        // shownPositions gives indexes into samples, turned into uids below because the selection
        // holds those.
        const std::uint32_t a = logic::ordinalInGroup(m, *anchor);
        const std::uint32_t b = logic::ordinalInGroup(m, *s);
        std::vector<std::uint32_t> range;
        logic::shownPositions(m, m.bandPosition(s->bandId), static_cast<std::int32_t>(std::min(a, b)),
                              static_cast<std::int32_t>(std::max(a, b) - std::min(a, b) + 1), range);
        m.selection.clear();
        for (const std::uint32_t p : range)
            m.selection.insert(m.samples[p].uid);
    } else {
        m.selection = {id};
        m.anchorId = id;
    }
    m.recentClicks.push_back(id);
    m.recentClicks.push_back(m.anchorId);
    refreshFromModel();
}

// True when the kit file can be played in place of the edited sample: no edited audio, no trim
// edit, nothing in memory, and a play range equal to the stored one.
bool ZemEditOverlay::playsAsStored(const logic::Sample& s) const
{
    if (s.editedAudioIndex != -1 || s.trimEdited || viewModel.audioInMemory(s) != nullptr)
        return false;
    std::uint64_t start = 0, end = s.frames;
    if (const auto* source = viewModel.dataSource(); source != nullptr) {
        const auto& rows = source->model().samples;
        // The row at kitPosition counts only if its uid matches; otherwise the range is the whole
        // sample. A missing limit falls back the same way: a 48000-frame sample with neither is
        // compared against 0 and 48000.
        const auto k = static_cast<std::size_t>(std::max(s.kitPosition, 0));
        if (k < rows.size() && rows[k].uid == s.uid) {
            start = rows[k].playback_start.value_or(0);
            end = rows[k].playback_end.value_or(s.frames);
        }
    }
    return s.playStart == start && s.playEnd == end;
}

// Audio in memory wins over the kit file. In that case out gets a view and not a copy, so it must
// be used before that audio can change or go.
bool ZemEditOverlay::readEditableAudio(std::uint64_t id, EditableAudio& out) const
{
    const auto pcm = [&out](const logic::ZemEditViewModel::AddedPcm& p) {
        out.samples = std::span<const float>(p.audio);
        out.channels = p.channels;
        out.rate = p.rate;
        // auditionSample divides by the channel count, so audio in memory without channels is
        // reported as unreadable.
        return p.channels > 0;
    };
    const logic::Sample* s = viewModel.model.findSample(id);
    if (s == nullptr)
        return false;
    if (const auto held = viewModel.audioInMemory(*s); held != nullptr)
        return pcm(*held);
    return readKitAudioInto(id, out);
}

void ZemEditOverlay::auditionSample(std::uint64_t id)
{
    const logic::Sample* s = viewModel.model.findSample(id);
    if (s == nullptr)
        return;
    if (playsAsStored(*s)) {
        if (const auto* source = viewModel.dataSource(); source != nullptr && viewModel.storedPreview)
            viewModel.storedPreview(source->path(), id);
        return;
    }
    EditableAudio audio;
    if (!readEditableAudio(id, audio) || !viewModel.bufferPreview)
        return;
    const auto channels = static_cast<std::uint64_t>(audio.channels);
    // The play range is in frames and the buffer is interleaved: stereo frames 100 to 400 become
    // an offset of 200 and a length of 600 values.
    const std::uint64_t frames = audio.samples.size() / channels;
    // An empty or overlong range has to stop here, since a subspan that reaches past the end is
    // undefined behaviour.
    if (s->playStart >= s->playEnd || s->playEnd > frames)
        return;
    viewModel.bufferPreview(audio.samples.subspan(s->playStart * channels, (s->playEnd - s->playStart) * channels),
                            audio.channels, audio.rate);
}

void ZemEditOverlay::setSampleMuted(std::uint64_t id, bool muted)
{
    viewModel.setMuted(id, muted);
    checkStructure();
}

void ZemEditOverlay::dragChip(std::uint64_t id, juce::Point<int> screen)
{
    auto& m = viewModel.model;
    const logic::Sample* s = m.findSample(id);
    if (s == nullptr)
        return;
    // The ghost is set up on the first move of a drag, or when another sample takes over; later
    // moves leave its text, colour and size alone. Its count covers the selection when the dragged
    // chip is one of two or more selected samples.
    if (!dragLabelShown || draggedId != id) {
        dragGhost.text = s->name.empty() ? juce::String("Sample") : juce::String::fromUTF8(s->name.c_str());
        dragGhost.count = m.selection.count(id) != 0 && m.selection.size() >= 2 ? static_cast<int>(m.selection.size()) : 1;
        dragGhost.colour = chipColour(m.bandPosition(s->bandId));
        const int first = bandColumns.empty() ? 0 : bandColumns.front()->getWidth();
        dragGhost.setSize(std::clamp(first - 6, 120, 220), 22);
        addAndMakeVisible(dragGhost);
        dragGhost.toFront(false);
        dragLabelShown = true;
    }
    const auto local = getLocalPoint(nullptr, screen);
    dragGhost.setCentrePosition(local);
    draggedId = id;
    if (!bandColumns.empty()) {
        const auto inContent = bandContent.getLocalPoint(nullptr, screen);
        // The last column is the starting guess, which serves a pointer right of the columns, and
        // one left of the first gives 0. A drop beside the columns thus still has a target.
        std::int32_t target = static_cast<std::int32_t>(bandColumns.size()) - 1;
        if (inContent.x < bandColumns.front()->getX())
            target = 0;
        for (std::size_t i = 0; i < bandColumns.size(); ++i) {
            const auto& c = *bandColumns[i];
            if (inContent.x >= c.getX() && inContent.x < c.getRight()) {
                target = static_cast<std::int32_t>(i);
                break;
            }
        }
        m.dropTargetBand = target;
    }
    layoutBands();
}

void ZemEditOverlay::endChipDrag(std::uint64_t id, bool commit)
{
    auto& m = viewModel.model;
    // The target is read before it is cleared. The drag state is cleared on a cancel as well, so
    // that the next drag sets up its own ghost.
    const std::int32_t target = m.dropTargetBand;
    m.dropTargetBand = -1;
    dragGhost.setVisible(false);
    removeChildComponent(&dragGhost);
    dragLabelShown = false;
    draggedId = 0;
    const logic::Sample* s = m.findSample(id);
    // A drop on the sample's own band makes no edit. A chip that is part of a multiple selection
    // takes the selection along; one outside it moves alone.
    if (commit && target >= 0 && s != nullptr && target != m.bandPosition(s->bandId)) {
        std::vector<std::uint64_t> ids{id};
        if (m.selection.count(id) != 0 && m.selection.size() >= 2)
            ids.assign(m.selection.begin(), m.selection.end());
        viewModel.moveSamples(ids, target);
        checkStructure();
        return;
    }
    refreshFromModel();
}

// The item ids carry the choice: 1 to 5 are fixed actions, then come 100 + group, 400 + channel
// and 65536 + articulation. chipMenuChosen decodes the same bases, so both must change together; 0
// stays free, as JUCE returns it for a dismissed menu.
juce::PopupMenu ZemEditOverlay::buildChipMenu(std::uint64_t id, const std::vector<std::uint64_t>& targets) const
{
    const auto& m = viewModel.model;
    juce::PopupMenu menu;
    const logic::Sample* s = m.findSample(id);
    if (s == nullptr)
        return menu;
    const bool multi = targets.size() >= 2;
    menu.addItem(4, juce::String::fromUTF8("Edit sample\xE2\x80\xA6"), !multi);
    menu.addSeparator();
    menu.addItem(1, multi ? "Delete " + juce::String(static_cast<int>(targets.size())) + " samples" : "Delete sample");
    menu.addSeparator();
    menu.addItem(2, s->mute != 0 ? "Unmute" : "Mute", true, s->mute != 0);
    menu.addItem(3, s->solo != 0 ? "Unsolo" : "Solo", true, s->solo != 0);
    menu.addSeparator();
    juce::PopupMenu groups;
    const std::int32_t own = m.bandPosition(s->bandId);
    for (std::size_t i = 0; i < m.bands.size(); ++i)
        groups.addItem(100 + static_cast<int>(i), "Dynamic group " + juce::String(static_cast<int>(i) + 1),
                       static_cast<std::int32_t>(i) != own, static_cast<std::int32_t>(i) == own);
    menu.addSubMenu("Move to group", groups);
    menu.addItem(5, s->sortLock != 0 ? "Include in Auto Sort" : "Keep in this dynamic group");
    juce::PopupMenu arts, rooms;
    for (const std::int32_t a : articulationOrder)
        arts.addItem(65536 + a, juce::String::fromUTF8(m.articulations[static_cast<std::size_t>(a)].name.c_str()), true,
                     a == s->articulation);
    menu.addSubMenu("Articulation", arts);
    for (const std::int32_t c : channelOrder)
        rooms.addItem(400 + c,
                      juce::String::fromUTF8(logic::channelLabel(m.layers[static_cast<std::size_t>(c)].name).c_str()),
                      true, c == s->layer);
    menu.addSubMenu("Room channel", rooms);
    return menu;
}

void ZemEditOverlay::popUp(juce::PopupMenu menu, juce::Point<int> screen, std::function<void(int)> onResult)
{
    // A set openMenu takes the menu in place of the real popup. Otherwise the menu opens without
    // blocking, and the result arrives after this method has returned.
    if (openMenu) {
        openMenu(menu, screen, std::move(onResult));
        return;
    }
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({screen.x, screen.y, 1, 1}),
                       [onResult = std::move(onResult)](int result) {
                           if (onResult)
                               onResult(result);
                       });
}

void ZemEditOverlay::showChipMenu(std::uint64_t id, juce::Point<int> screen)
{
    const auto& m = viewModel.model;
    if (m.findSample(id) == nullptr || m.samples.empty())
        return;
    // The target list is fixed now: the answer acts on these uids, which no later edit
    // can give to another sample.
    std::vector<std::uint64_t> targets{id};
    if (m.selection.count(id) != 0 && m.selection.size() >= 2)
        targets.assign(m.selection.begin(), m.selection.end());
    juce::PopupMenu menu = buildChipMenu(id, targets);
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    const std::uint64_t clicked = id;
    popUp(std::move(menu), screen, [self, targets, clicked](int result) {
        if (self != nullptr && result != 0)
            self->chipMenuChosen(clicked, targets, result);
    });
}

void ZemEditOverlay::chipMenuChosen(std::uint64_t clicked, const std::vector<std::uint64_t>& targets, int result)
{
    auto& m = viewModel.model;
    if (targets.empty() || m.samples.empty())
        return;
    const logic::Sample* first = m.findSample(targets.front());
    if (first == nullptr)
        return;
    // The toggles follow the sample the menu was opened on, as its labels did.
    const logic::Sample* shown = m.findSample(clicked);
    if (shown == nullptr)
        shown = first;
    if (result == 1) {
        confirmDelete(targets);
    } else if (result == 2 || result == 3) {
        // The state is read once before the loop, so a mixed selection ends up uniform: if the
        // clicked sample is muted, each target is unmuted.
        const bool on = result == 2 ? shown->mute != 0 : shown->solo != 0;
        for (const std::uint64_t id : targets)
            result == 2 ? viewModel.setMuted(id, !on) : viewModel.setSoloed(id, !on);
        checkStructure();
    } else if (result == 4) {
        openSampleEditor(targets.size() == 1 ? targets.front() : clicked);
    } else if (result == 5) {
        const bool locked = shown->sortLock != 0;
        // JUCE's UndoManager joins the actions between two beginNewTransaction calls, so the whole
        // loop is undone in one step. grouping must go back to false afterwards, or it would still
        // hold for later edits.
        history.beginNewTransaction("Set dynamic placement");
        historySink.grouping = true;
        for (const std::uint64_t id : targets)
            viewModel.setSortLock(id, !locked);
        checkStructure();
        historySink.grouping = false;
        history.beginNewTransaction();
    } else if (result >= 65536) {
        // The bases are tested from the largest down, because a large id would pass the smaller
        // tests too: 65538 is articulation 2, 402 is channel 2, and 103 is group 3, which the menu
        // shows as 4.
        for (const std::uint64_t id : targets)
            viewModel.assignField(id, 'a', static_cast<std::uint32_t>(result - 65536));
        checkStructure();
    } else if (result >= 400) {
        for (const std::uint64_t id : targets)
            viewModel.assignField(id, 'l', static_cast<std::uint32_t>(result - 400));
        checkStructure();
    } else if (result >= 100) {
        viewModel.moveSamples(targets, result - 100);
        checkStructure();
    }
}

juce::MessageBoxOptions ZemEditOverlay::deleteSamplesBox(const std::vector<std::uint64_t>& ids) const
{
    // Several samples are named by their number and a single one by its quoted name; one that is
    // nameless or gone becomes "this sample".
    juce::String subject = juce::String(static_cast<int>(ids.size())) + " samples";
    if (ids.size() == 1) {
        const logic::Sample* s = viewModel.model.findSample(ids.front());
        subject = s != nullptr && !s->name.empty() ? "\"" + juce::String::fromUTF8(s->name.c_str()) + "\""
                                                   : juce::String("this sample");
    }
    return juce::MessageBoxOptions()
        .withIconType(juce::MessageBoxIconType::WarningIcon)
        .withTitle(ids.size() == 1 ? "Delete sample" : "Delete samples")
        .withMessage("Delete " + subject + " from this zem? You can undo this.")
        .withButton("Delete")
        .withButton("Cancel")
        .withAssociatedComponent(const_cast<ZemEditOverlay*>(this));
}

void ZemEditOverlay::confirmDelete(const std::vector<std::uint64_t>& ids)
{
    if (ids.empty())
        return;
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    ask(deleteSamplesBox(ids), [self, ids](int answer) {
        if (answer != 1 || self == nullptr)
            return;
        // Samples an undo took away meanwhile are skipped; none left records nothing.
        self->viewModel.removeSamples(ids);
        self->checkStructure();
    });
}

void ZemEditOverlay::clearSelection()
{
    auto& m = viewModel.model;
    if (m.selection.empty())
        return;
    m.selection.clear();
    m.selectAll = 0;
    m.anchorId = 0;
    refreshFromModel();
}

BandColumn::Pairing ZemEditOverlay::pairingOfSample(std::uint64_t id) const
{
    BandColumn::Pairing p;
    if (!matchResult || matchResult->roomCount == 0)
        return p;
    p.partner = partnerHighlights.count(id) != 0;
    const std::int32_t slot = roomSlotOfSample(id);
    // A sample in slots 1 to 3 gets kind 1 when the match lists alternatives for it, else 2. In
    // slot 0 one nonzero partner id is enough: 0, 57, 0 gives kind 1, while 0, 0, 0 gives 0. Other
    // slots keep the default kind.
    if (slot >= 1 && slot <= 3) {
        const auto it = matchResult->alternatives.find(id);
        p.kind = it != matchResult->alternatives.end() && !it->second.empty() ? 1 : 2;
    } else if (slot == 0) {
        const auto it = matchResult->roomsOfDirect.find(id);
        const bool any = it != matchResult->roomsOfDirect.end() &&
                         std::any_of(it->second.begin(), it->second.end(), [](std::uint64_t v) { return v != 0; });
        p.kind = any ? 1 : 0;
    }
    return p;
}

juce::MessageBoxOptions ZemEditOverlay::deleteBandBox(std::int32_t group) const
{
    // group counts from 0 and the text from 1, so group 3 reads as 4 and its samples go to the one
    // before, shown as 3. The first group has none before it and names group 2.
    const int target = group > 0 ? group : 2;
    return juce::MessageBoxOptions()
        .withIconType(juce::MessageBoxIconType::WarningIcon)
        .withTitle("Delete dynamic group")
        .withMessage("Delete dynamic group " + juce::String(group + 1) +
                     "? Its samples on every room channel and articulation page will move to dynamic group " +
                     juce::String(target) + ". You can undo this.")
        .withButton("Delete")
        .withButton("Cancel")
        .withAssociatedComponent(const_cast<ZemEditOverlay*>(this));
}

void ZemEditOverlay::confirmDeleteBand(std::int32_t group)
{
    const auto& m = viewModel.model;
    // A single remaining group is refused, as its samples would have no group to move to.
    if (group < 0 || static_cast<std::size_t>(group) >= m.bands.size() || m.bands.size() < 2)
        return;
    const std::uint64_t edits = m.editCount;
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    ask(deleteBandBox(group), [self, group, edits](int answer) {
        if (answer != 1 || self == nullptr)
            return;
        const auto& model = self->viewModel.model;
        // An edit, undo or redo since the box opened may have renumbered the groups.
        if (model.editCount != edits || static_cast<std::size_t>(group) >= model.bands.size() || model.bands.size() < 2)
            return;
        self->viewModel.deleteBand(group);
        self->checkStructure();
    });
}

void ZemEditOverlay::showBandMenu(std::int32_t group, juce::Point<int> screen)
{
    const auto& m = viewModel.model;
    if (group < 0 || static_cast<std::size_t>(group) >= m.bands.size())
        return;
    const std::uint64_t edits = m.editCount;
    juce::PopupMenu menu;
    menu.addItem(1, "Delete dynamic group...", m.bands.size() >= 2);
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    popUp(std::move(menu), screen, [self, group, edits](int result) {
        // The menu is tied to a group number, which an edit may shift, so a changed editCount
        // drops the answer. confirmDeleteBand then takes a fresh count for its own question.
        if (self != nullptr && result == 1 && self->viewModel.model.editCount == edits)
            self->confirmDeleteBand(group);
    });
}

void ZemEditOverlay::renameGroup(std::int32_t group, const juce::String& name)
{
    viewModel.renameBand(group, name.toStdString());
    checkStructure();
}

void ZemEditOverlay::drumTypeChanged()
{
    // Item ids start at 1 because JUCE's combo box uses 0 for no selection, so item 1 is drum type
    // 0. Choosing the type the model already has makes no command.
    const int item = drumTypeChip.getSelectedId();
    if (item <= 0)
        return;
    const auto value = static_cast<std::uint8_t>(item - 1);
    if (viewModel.isLoaded() && viewModel.model.drumType != value)
        viewModel.execute(std::make_unique<logic::SetDrumTypeCmd>(viewModel.model.drumType, value));
    checkStructure();
}

// Maps the content's width onto 0 to 127, clamped at the edges: at a width of 1000, x = 250 gives
// 31.75 and so 32. A width under 2 is taken as 1, which rules out a division by zero.
std::int32_t ZemEditOverlay::velocityAtX(float x) const
{
    const int width = bandContent.getWidth();
    const double w = width < 2 ? 1.0 : static_cast<double>(width);
    return static_cast<std::int32_t>(std::lround(std::clamp(static_cast<double>(x) / w, 0.0, 1.0) * 127.0));
}

void ZemEditOverlay::beginBoundaryDrag(std::int32_t index)
{
    auto& m = viewModel.model;
    if (index < 0 || static_cast<std::size_t>(index) >= m.boundaries.size())
        return;
    m.draggedBoundary = index;
    // The drag works on this copy. boundaries keeps the committed values until the end, where they
    // become the command's old side.
    m.pendingBoundaries = m.boundaries;
}

void ZemEditOverlay::dragBoundary(std::int32_t index, std::int32_t velocity)
{
    auto& m = viewModel.model;
    if (m.draggedBoundary < 0 || index < 0 || static_cast<std::size_t>(index) >= m.pendingBoundaries.size())
        return;
    auto& b = m.pendingBoundaries;
    const auto k = static_cast<std::size_t>(index);
    // Neighbours stay 6 apart, and the outer limits are 6 and 121. Between neighbours at 40 and
    // 80, a velocity of 78 becomes 74. When both gaps don't fit, the lower limit wins: between 60
    // and 64 the result is 66, past the upper neighbour, and it stays so until the commit.
    const std::int32_t low = k == 0 ? 6 : b[k - 1] + 6;
    const std::int32_t high = k + 1 < b.size() ? b[k + 1] - 6 : 121;
    b[k] = std::max(low, std::min(velocity, high));
    layoutBands();
    // The chips are synced only while the columns still fit the model, as the loop pairs column i
    // with band i.
    if (!structureMatches())
        return;
    std::int32_t budget = kChipBudget;
    const auto top = static_cast<std::int32_t>(vScrollBar.getCurrentRangeStart());
    const std::int32_t height = contentArea.getHeight();
    for (std::size_t i = 0; i < bandColumns.size(); ++i)
        bandColumns[i]->syncChips(m, viewModel.dataSource(), static_cast<std::int32_t>(i), top, top + height, height,
                                  budget);
}

void ZemEditOverlay::commitBoundaryDrag(std::int32_t)
{
    auto& m = viewModel.model;
    if (m.draggedBoundary >= 0) {
        // The drag state is cleared ahead of the checks, so a drag that records nothing still
        // ends. The clear is needed because a moved-from vector has no promised contents.
        std::vector<std::int32_t> moved = std::move(m.pendingBoundaries);
        m.pendingBoundaries.clear();
        m.draggedBoundary = -1;
        // n bands have n - 1 boundaries; a list of another length no longer fits the bands and is
        // dropped.
        if (moved != m.boundaries && moved.size() + 1 == m.bands.size()) {
            // "Lo wins" can leave crossing boundaries; the centres' own boundaries repair them.
            logic::BandCentersResult r = logic::bandCentersFromBounds(moved);
            if (!r.exact && !r.boundaries.empty())
                moved = r.boundaries;
            // The repair can lead back to the committed values, so they are compared once more
            // before a command is made. The command carries the old and new boundaries together
            // with the old and new centres.
            if (moved != m.boundaries)
                viewModel.execute(std::make_unique<logic::SetBoundsCmd>(m.boundaries, std::move(moved), m.centres,
                                                                        std::move(r.centres)));
        }
    }
    // Runs even when nothing was recorded, so that the views follow the committed boundaries again
    // after a dropped drag.
    checkStructure();
}

}  // namespace kv6::ui::zemedit
