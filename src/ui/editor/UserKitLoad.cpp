// The user's kit for a lane: a kit file chosen in a chooser or a library row goes
// through the kit road into the lane; the lane is marked while its load is under way,
// and the completion brings the edit page and the library along or shows why it failed.
#include "ui/editor/UserKitLoad.h"

#include "audio/sources/AudioFileCache.h"
#include "audio/sources/AudioFiles.h"
#include "format/Result.h"
#include "library/core/FileDigests.h"
#include "library/hub/LibraryServices.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "state/kitload/ZemLoads.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/kits/LaneSettingsPayload.h"
#include "ui/zemedit/ZemEditOverlay.h"

namespace kv6 {

namespace editor {

// Combines two independent choices: the file's kind picks the title for a lane, and the target
// adds its phrase in the middle of the sentence. A missing kit for a tom slot reads "That ZEM
// could not be loaded for this tom because its file is missing."
LoadFailureText loadFailureText(LoadTarget target, const std::string& path, bool missing, bool noSamples)
{
    // The kind is judged by the file extension alone, so a damaged or absent .wav still gets the
    // audio wording.
    const bool audio = core::isAudioFileExtension(core::lowerExtension(path));
    LoadFailureText out;
    switch (target) {
    case LoadTarget::TomSlot:
        out.title = "Toms";
        break;
    case LoadTarget::HatSlot:
        out.title = "Hi-hats";
        break;
    case LoadTarget::Lane:
        out.title = audio ? "Cannot load that audio file" : "Cannot load that ZEM";
        break;
    }
    std::string text;
    // A missing file outranks missing samples, and an audio file gets its own opening whatever
    // noSamples says. The closing phrase further down tests the same flags in the same order, so
    // change both chains together.
    if (audio)
        text = "That audio file could not be loaded";
    else if (missing || !noSamples)
        text = "That ZEM could not be loaded";
    else
        text = "That ZEM has no samples, so it could not be loaded";
    if (target == LoadTarget::TomSlot)
        text += " for this tom";
    else if (target == LoadTarget::HatSlot)
        text += " for these hi-hats";
    // The endings carry their own leading space or full stop, because the text so far ends without
    // punctuation. The no-samples opening has already given its reason, so it just gets the full
    // stop.
    if (missing)
        text += audio ? " because it is missing." : " because its file is missing.";
    else if (noSamples && !audio)
        text += ".";
    else
        text += audio ? ". It may be damaged." : ". It may be damaged, or it may not be a Kolvaren ZEM.";
    out.text = juce::String::fromUTF8(core::withErrorCode(text, 454).c_str());
    return out;
}

bool outcomeHasNoSamples(const state::ZemLoadOutcome& outcome)
{
    // The instrument build refuses a kit without samples; a kit whose instrument came
    // out empty is refused by the road itself.
    if (outcome.failureSource == core::AudioFileCache::InstrumentBuild &&
        outcome.failureCode == static_cast<std::int32_t>(fmt::ErrorCode::NoSamples))
        return true;
    // This case is known by its exact message text. If the wording changes where the message is
    // made, the notice falls back to "It may be damaged" without any compile error.
    return outcome.failureSource == 0 && outcome.message == "load: the kit has no samples";
}

ui::zemedit::ZemEditOverlay* currentZemEditor(ui::shell::ShellEditor* shell)
{
    // A missing shell counts as no kit editor, so callers need to test just the result. The docked
    // page is tried before the modal; dynamic_cast gives null for an empty slot or for another
    // kind of overlay.
    if (shell == nullptr)
        return nullptr;
    auto& host = shell->overlayHost;
    if (auto* page = dynamic_cast<ui::zemedit::ZemEditOverlay*>(host.page.get()))
        return page;
    return dynamic_cast<ui::zemedit::ZemEditOverlay*>(host.modal.get());
}

}  // namespace editor

namespace {

// Lanes index six-element state after a cast to size_t, where a negative lane would turn into a
// huge index. Test with this before such a cast.
bool laneInRange(int lane) { return lane >= 0 && lane <= 5; }

// The kit's file name for the log: what follows the last "/" or "\".
std::string kitFileName(const std::string& path)
{
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace


void Kolvaren6AudioProcessorEditor::chooseZemForLane(int lane)
{
    const juce::File folder = ui::library::userZemFolder();
    const juce::File start =
        folder.isDirectory() ? folder : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // The chooser answers later, when the editor may already be closed. The weak reference then
    // gives null and the pick is dropped.
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    chooserLauncher().launch("Choose a zem", start, "*.zem", ui::shell::kOpenFileFlags,
                             [weak, lane](const juce::File& picked) {
                                 auto* editor = weak.get();
                                 // An empty File means the user cancelled; the lane keeps its kit
                                 // and no notice appears.
                                 if (editor == nullptr || picked == juce::File())
                                     return;
                                 editor->performUserLoad(lane, picked.getFullPathName().toStdString(), std::nullopt,
                                                         {}, nullptr, std::nullopt);
                             });
}

// Settles the articulation, the favourite's saved settings and its id first, then hands the
// finished request to the load gate. The gate decides when performUserLoad runs.
void Kolvaren6AudioProcessorEditor::loadListRow(int lane, const ui::library::ZemEntry& entry, bool recallSaved)
{
    const std::string name = kitFileName(entry.path);
    diag::dlog(0x0704, diag::EventValues{}.add(lane).add(entry.unavailable ? 1 : 0).add(entry.path.empty() ? 1 : 0),
               name.c_str());
    // A row without a usable file is logged and dropped here, before the gate is asked and before
    // the lane is marked as loading.
    if (entry.unavailable || entry.path.empty()) {
        diag::dlog(0x0705, diag::EventValues{});
        return;
    }
    std::shared_ptr<const core::favorites::LaneSettings> settings;
    std::optional<std::array<std::uint8_t, 16>> favoriteId;
    std::optional<unsigned long long> articulation;
    if (entry.hasArticulation)
        articulation = entry.articulation;
    core::LibraryIndexHub* hub = library.links.hub.get();
    // Without a hub, or before its favourites are loaded, the row loads as an ordinary kit: no
    // settings, no favourite id, and the articulation of the row itself.
    if (recallSaved && hub != nullptr && hub->favoritesLoaded) {
        // A file whose digest cannot be read (gone since it was listed) is no favourite.
        if (const auto digest = lib::quickFileDigest(entry.path)) {
            const lib::FavEntry fav = hub->favorites.find(digest.value());
            if (fav.favorite) {
                // The id stays whatever the payload holds; a damaged payload only loses the settings.
                favoriteId = digest.value();
                if (auto decoded = core::favorites::decodeLaneSettings(fav.settings))
                    settings = std::make_shared<const core::favorites::LaneSettings>(std::move(*decoded));
            }
        }
    }
    // Saved settings take precedence over the articulation the row carried. Without them the row's
    // choice stands, or no choice at all, which performUserLoad turns into 0.
    if (settings != nullptr)
        articulation = core::favorites::savedArticulation(*settings);
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    // The path is copied because entry is the caller's reference and may be gone by the time the
    // gate runs the request.
    const std::string path = entry.path;
    loadGate.request(lane, [weak, lane, path, articulation, settings, favoriteId] {
        if (auto* editor = weak.get())
            editor->performUserLoad(lane, path, articulation, {}, settings, favoriteId);
    });
}

// Marks the lane, asks for the load and notes which load it was. The result arrives in
// finishUserLoad, which removes the mark; userLoadInFlight uses the note to spot a mark that has
// gone stale.
void Kolvaren6AudioProcessorEditor::performUserLoad(int lane, const std::string& path,
                                                    std::optional<unsigned long long> articulation,
                                                    std::function<void()> done,
                                                    std::shared_ptr<const core::favorites::LaneSettings> settings,
                                                    std::optional<std::array<std::uint8_t, 16>> favoriteId)
{
    // Articulations 0 to 16 pass. A refusal comes before the lane is marked, so there is no mark
    // to undo, and done is not called.
    if (articulation && *articulation >= 17) {
        showEditorNotice("Articulation could not be selected", "This articulation is outside the supported range.",
                         {});
        return;
    }
    // The single-lane input modes feed one lane: an older load elsewhere no longer matters.
    if (!kitMode())
        laneLoadInFlight.fill(0);
    if (laneInRange(lane)) {
        // The mark has to be set before the load is requested. Set afterwards, it could outlive a
        // completion that had already run and cleared it.
        laneLoadInFlight[static_cast<std::size_t>(lane)] = 1;
        scout.lanePendingLoad[static_cast<std::size_t>(lane)] = false;
    }
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    // Owns copies of everything it needs, since the load may end after this call has returned. If
    // the editor is gone by then, neither finishUserLoad nor done runs.
    auto completion = [weak, lane, path, done = std::move(done), favoriteId](state::ZemLoadOutcome outcome) {
        if (auto* editor = weak.get())
            editor->finishUserLoad(lane, path, outcome, done, favoriteId);
    };
    const int requested = articulation ? static_cast<int>(*articulation) : 0;
    if (links.loadZemAsync) {
        const bool kit = kitMode();
        links.loadZemAsync(lane, path, requested, std::move(settings), std::move(completion));
        // The generation is read after the request, so it stands for this load, and a different
        // number seen later means the lane has moved on. The kit mode was read before the request
        // for the same comparison.
        if (laneInRange(lane) && links.laneLoadGeneration)
            userLoadStarts[static_cast<std::size_t>(lane)] = {links.laneLoadGeneration(lane), kit, true};
        return;
    }
    // Without a loader the same completion runs at once with a message in its outcome, so the mark
    // set above is still cleared through finishUserLoad.
    state::ZemLoadOutcome none;
    none.message = "load: this editor has no kit loads";
    completion(std::move(none));
}

// Not a pure query: it also clears a mark whose load has been overtaken, so a completion that
// stays away cannot leave the lane busy for good.
bool Kolvaren6AudioProcessorEditor::userLoadInFlight(int lane)
{
    if (!laneInRange(lane))
        return false;
    const auto l = static_cast<std::size_t>(lane);
    if (laneLoadInFlight[l] == 0)
        return false;
    const UserLoadStart& start = userLoadStarts[l];
    // A load noted at generation 7 stops counting once the lane reports 8, or once the kit mode
    // differs from the one it began in. Without a note or a generation source, the mark alone
    // decides.
    if (start.known && links.laneLoadGeneration &&
        (links.laneLoadGeneration(lane) != start.generation || kitMode() != start.kitMode)) {
        laneLoadInFlight[l] = 0;
        return false;
    }
    return true;
}

// Clears the lane's marks on every outcome, then splits: a cancelled load ends silently, a failed
// one shows its notice, and a successful one updates the views. The done callback belongs to the
// successful path alone.
void Kolvaren6AudioProcessorEditor::finishUserLoad(int lane, const std::string& path,
                                                   const state::ZemLoadOutcome& outcome,
                                                   const std::function<void()>& done,
                                                   const std::optional<std::array<std::uint8_t, 16>>& favoriteId)
{
    const bool failed = !outcome.ok();
    if (laneInRange(lane)) {
        const auto l = static_cast<std::size_t>(lane);
        laneLoadInFlight[l] = 0;
        if (!failed) {
            // Routes are applied before the settings payload is read below, so the payload
            // describes the lane as it stands after the load.
            applyLaneRoutes(lane, ui::edit::AutoRouteReason::userKitLoad);
            auto& track = library.favouriteTracks[l];
            if (favoriteId) {
                std::vector<std::uint8_t> payload =
                    library.links.laneSettingsPayload ? library.links.laneSettingsPayload(lane) : std::vector<std::uint8_t>{};
                track = {*favoriteId, path, std::move(payload), true};
            } else {
                // A kit that did not come from a favourite resets the record; otherwise the lane
                // would stay tied to the favourite loaded before it.
                track = {};
            }
        }
        scout.lanePendingLoad[l] = false;
    }
    const std::string name = kitFileName(path);
    diag::dlog(0x0708,
               diag::EventValues{}.add(lane).add(failed ? 1 : 0).add(outcome.failureCode).add(outcome.failureSource),
               name.c_str());
    if (outcome.cancelled)
        return;  // the user switched modes: nothing failed, nothing to tell
    if (failed) {
        showLoadFailure(static_cast<int>(editor::LoadTarget::Lane), path, outcome.noFile,
                        editor::outcomeHasNoSamples(outcome));
        return;
    }
    // Sets one bit and leaves the others as they are, so flags raised elsewhere but not yet read
    // survive.
    if (links.changeFlags != nullptr)
        links.changeFlags->fetch_or(4u, std::memory_order_relaxed);
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && !mm->hasStopMessageBeenSent()) {
        juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
        // The lists are rebuilt from the message loop after this call has returned, not in the
        // middle of it. The editor can close in between, hence the second weak reference.
        juce::MessageManager::callAsync([weak] {
            auto* editor = weak.get();
            if (editor == nullptr)
                return;
            auto& lib = editor->library;
            if (lib.pageListFeed != nullptr && lib.links.pageListModel != nullptr)
                lib.pageListFeed->rebuild(*lib.links.pageListModel);
            lib.refreshLibraryViews();
        });
    }
    if (shell != nullptr) {
        auto& model = shell->workspace.editView->model();
        model.selectLane(lane);
        model.hitMapChanged();
    }
    refreshLaneAfterLoad(path);
    // Runs last, so the caller finds the lane selected and the page already refreshed.
    if (done)
        done();
}

void Kolvaren6AudioProcessorEditor::showLoadFailure(int targetKind, const std::string& path, bool missing,
                                                    bool noSamples)
{
    // The kind arrives as a plain int and is clamped before the cast, so 7 becomes HatSlot and -1
    // becomes Lane.
    const auto target = static_cast<editor::LoadTarget>(std::clamp(targetKind, 0, 2));
    const editor::LoadFailureText notice = editor::loadFailureText(target, path, missing, noSamples);
    showEditorNotice(notice.title, notice.text, {});
}

// Needs the shell and its edit view to exist already, since both are dereferenced here. The hooks
// hold a plain this and must not be called after the editor is gone.
void Kolvaren6AudioProcessorEditor::wireUserKitLoads()
{
    library.links.loadListRow = [this](int lane, const ui::library::ZemEntry& row, bool recallSaved) {
        loadListRow(lane, row, recallSaved);
    };
    scoutHost.laneLoadInFlight = [this](int lane) { return userLoadInFlight(lane); };
    // An edit view of another type simply gets no chooser hook.
    if (auto* page = dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()))
        page->view.onChooseZemRequested = [this](int lane) { chooseZemForLane(lane); };
}

}  // namespace kv6
