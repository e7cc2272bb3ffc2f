// The unsaved-load gate's hooks: whether a lane's kit carries unsaved edits, what
// the prompt shows, saving and discarding the edits, and raising the prompt.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "runtime/AppDataFolder.h"
#include "runtime/DiagLog.h"
#include "runtime/Fnv1a.h"
#include "runtime/Paths.h"
#include "ui/library/LibraryLocations.h"
#include "state/kitload/EditorKitOps.h"
#include "state/kitload/LaneKits.h"
#include "ui/zemedit/model/ZemEditSave.h"

namespace kv6 {

using ui::shell::unsavedload::Answer;
using ui::shell::unsavedload::PromptFacts;

namespace {

// The notes on these event codes list the values in the order the calls add them; what follows a
// bar is passed as the separate text argument.
constexpr std::uint16_t kFactsLoadFailed = 3089;  // lane, error code
constexpr std::uint16_t kPromptShown = 3090;      // token, lane, askName
constexpr std::uint16_t kSaveNotEditLane = 3091;  // lane
constexpr std::uint16_t kSaveNotUnsaved = 3092;   // lane | file name
constexpr std::uint16_t kSaveLoadFailed = 3093;   // lane, error code
constexpr std::uint16_t kSaveFailed = 3095;       // lane, error code
constexpr std::uint16_t kSaved = 3096;            // lane | file name
constexpr std::uint16_t kKitEditCleared = 529;    // lane

// Both the prompt and the save use this test, so a name is asked for in the same cases in which
// the save takes one.
bool asksName(int kind) { return kind == 1 || kind == 2 || kind == 4; }

juce::File unsavedRoot() { return appDataFolder().getChildFile("Unsaved"); }

// The source kit, unless it is empty or lies inside "Unsaved" itself.
std::string usableSource(const KitEditFacts& facts)
{
    // An empty result makes the callers treat the work as a new kit: the prompt asks for a name
    // and the save goes out as kind 3. A source inside "Unsaved" is handled that way too, so it
    // does not become the save target.
    if (facts.sourcePath.empty()
        || core::liesWithin(facts.sourcePath, unsavedRoot().getFullPathName().toStdString(), true))
        return {};
    return facts.sourcePath;
}

// base, base_1 .. base_9999, else base_copy: the first whose kit file is not in the folder.
std::string firstFreeName(const juce::File& folder, const std::string& base)
{
    // With an empty folder no name counts as taken, so the base comes back unchanged.
    const auto taken = [&folder](const std::string& name) {
        return folder != juce::File() && folder.getChildFile(juce::String::fromUTF8(name.c_str()) + ".zem").exists();
    };
    if (!taken(base))
        return base;
    // With Kit.zem and Kit_1.zem in the folder, "Kit" fails the first test, "Kit_1" fails at n =
    // 1, and "Kit_2" is returned.
    for (int n = 1; n <= 9999; ++n) {
        const std::string candidate = base + "_" + std::to_string(n);
        if (!taken(candidate))
            return candidate;
    }
    return base + "_copy";
}

// The kit editor can sit in either overlay place, so the page is tried first and then the modal.
// Null means it is in neither, or that there is no shell.
ui::zemedit::ZemEditOverlay* zemEditorOf(ui::shell::ShellEditor* shell)
{
    if (shell == nullptr)
        return nullptr;
    if (auto* page = dynamic_cast<ui::zemedit::ZemEditOverlay*>(shell->overlayHost.page.get()))
        return page;
    return dynamic_cast<ui::zemedit::ZemEditOverlay*>(shell->overlayHost.modal.get());
}

}  // namespace

// The hooks capture this editor directly, so the gate must not call them once the editor is gone.
// The token given to showPrompt travels with the prompt and comes back through resolve, which ties
// an answer to its request.
void Kolvaren6AudioProcessorEditor::wireUnsavedLoadGate()
{
    auto& gate = loadGate;
    gate.log = [](const std::string& line) { diag::appendLine(line); };
    gate.isLaneDirty = [this](int lane) { return laneHasUnsavedEdits(lane); };
    gate.isKitEditorOpen = [this] { return zemEditorOf(shell.get()) != nullptr; };
    gate.promptFacts = [this](int lane) { return unsavedPromptFacts(lane); };
    gate.showPrompt = [this](unsigned token, int lane, const PromptFacts& facts) {
        showUnsavedLoadPrompt(token, lane, facts);
    };
    gate.saveLane = [this](int lane, const std::string& name) { return saveUnsavedLane(lane, name); };
    gate.discardLane = [this](int lane) { discardUnsavedLane(lane); };
    // A refused load says why: the kit being edited has to be saved or closed first.
    gate.onRefused = [this](int) {
        showEditorNotice("Cannot load that ZEM",
                         "The zem open in the kit editor has unsaved changes. Save it or close the kit editor "
                         "first, then load again.",
                         {});
    };
}

// A lane is dirty for one of three reasons: its own unsaved flag, an active edit session on it
// whose file is an unsaved kit, or a kit from a drop import. The range check comes first because
// the lane indexes arrays below.
bool Kolvaren6AudioProcessorEditor::laneHasUnsavedEdits(int lane)
{
    if (lane < 0 || lane > 5)
        return false;
    const KitEditFacts facts = links.kitEditFacts ? links.kitEditFacts() : KitEditFacts{};
    const auto l = static_cast<std::size_t>(lane);
    if (facts.laneUnsaved[l])
        return true;
    // All four conditions are needed; a session on lane 2, for example, does not make lane 3
    // dirty.
    if (facts.active && !facts.unsavedPath.empty() && facts.lane == lane && state::isUnsavedKitPath(facts.unsavedPath))
        return true;
    // A kit the drop import built for this lane lives only in "Unsaved".
    return facts.dropKitPresent && facts.laneDropSources[l] && state::isUnsavedKitPath(facts.laneKitPath[l]);
}

// A missing library folder is passed on as an empty File. The prompt's suggestion and the save of
// a kit without a source both use this folder, so the free name is looked for where the file will
// go.
juce::File Kolvaren6AudioProcessorEditor::unsavedSaveFolder() const
{
    const juce::String library = ui::library::firstExistingLibraryFolder(settingsStore.get());
    return ui::zemedit::pickSaveFolder(settingsStore->getValue("ui.zemedit.saveDir"),
                                       library.isEmpty() ? juce::File() : juce::File(library),
                                       ui::zemedit::userZemsFolder(), unsavedRoot());
}

PromptFacts Kolvaren6AudioProcessorEditor::unsavedPromptFacts(int lane)
{
    const KitEditFacts facts = links.kitEditFacts ? links.kitEditFacts() : KitEditFacts{};
    PromptFacts out;
    // With no session on this lane there is just a title to give, built from the lane's kit path:
    // a path ending in Drums.zem gives "Save changes to Drums?". No name is suggested.
    if (facts.unsavedPath.empty() || facts.lane != lane) {
        std::string name;
        if (lane >= 0 && lane <= 5)
            name = core::pathStem(facts.laneKitPath[static_cast<std::size_t>(lane)]);
        out.title = "Save changes to " + (name.empty() ? std::string("Untitled") : name) + "?";
        return out;
    }
    const std::string source = usableSource(facts);
    ui::zemedit::logic::ZemEditViewModel model;
    // The unsaved kit is read just when there is no usable source, because then its own name is
    // needed. A failed read is logged and the prompt facts are still returned.
    if (source.empty() && !model.load(facts.unsavedPath, ui::zemedit::logic::zemEditReaderPolicy()))
        diag::dlog(kFactsLoadFailed, diag::EventValues{}.add(lane).add(model.errorCode));
    const std::string name = !source.empty()          ? core::pathStem(source)
                             : !model.model.kitName.empty() ? model.model.kitName
                                                      : std::string("Untitled");
    out.title = "Save changes to " + name + "?";
    if (!source.empty()) {
        out.askName = asksName(facts.kind);
        // The name is asked for kinds 1, 2 and 4. For another kind with a source, the save runs
        // without a typed name.
        if (out.askName)
            out.suggestedName = ui::zemedit::defaultSavePath(source, facts.kind, ui::zemedit::userZemsFolder());
        return out;
    }
    out.askName = true;
    // Work without a source has no file to go back to, so a name is always asked for. The
    // suggestion avoids kit files already in the folder: if Untitled.zem exists, it is Untitled_1.
    out.suggestedName = firstFreeName(unsavedSaveFolder(), model.model.kitName.empty() ? "Untitled" : model.model.kitName);
    return out;
}

// Saves the lane's unsaved kit as a kit file and then asks for that file to be loaded into the
// lane. Each failure logs a code, shows a notice and returns false before afterSave and
// nameUnsavedKit, so the session is not handed on.
bool Kolvaren6AudioProcessorEditor::saveUnsavedLane(int lane, const std::string& name)
{
    const KitEditFacts facts = links.kitEditFacts ? links.kitEditFacts() : KitEditFacts{};
    const auto notice = [this](const ui::zemedit::SaveResult& result, bool noSamples) {
        const auto n = ui::zemedit::saveFailureNotice(result, noSamples);
        showEditorNotice(n.title, n.text, {});
    };
    if (facts.unsavedPath.empty() || facts.lane != lane) {
        diag::dlog(kSaveNotEditLane, diag::EventValues{}.add(lane));
        notice({}, false);
        return false;
    }
    if (!state::isUnsavedKitPath(facts.unsavedPath)) {
        diag::dlog(kSaveNotUnsaved, diag::EventValues{}.add(lane), core::pathFileName(facts.unsavedPath).c_str());
        notice({}, false);
        return false;
    }
    ui::zemedit::logic::ZemEditViewModel model;
    // The kit is read again from its unsaved file, so what gets saved is what that file holds, not
    // the state of an open kit editor.
    if (!model.load(facts.unsavedPath, ui::zemedit::logic::zemEditReaderPolicy())) {
        diag::dlog(kSaveLoadFailed, diag::EventValues{}.add(lane).add(model.errorCode));
        ui::zemedit::SaveResult failed;
        failed.errorCode = model.errorCode;
        failed.message = model.errorText;
        notice(failed, false);
        return false;
    }
    std::string unsavedName = core::pathFileName(facts.unsavedPath);
    // The editing session's key, as the kit editor names the same work.
    if (unsavedName.empty())
        unsavedName = ui::zemedit::logic::makeHexId(facts.sourcePath, model.model.kitName);
    const std::string source = usableSource(facts);
    const int kind = facts.kind;
    // A kit without a source goes to the picked save folder; one with a source uses the user's ZEM
    // folder as the request's folder.
    const juce::File folder = source.empty() ? unsavedSaveFolder() : ui::zemedit::userZemsFolder();
    ui::zemedit::SaveResult result;
    if (!model.isLoaded()) {
        result.errorCode = 1;
        result.message = "nothing to save";
    } else {
        const std::string kitName = model.model.kitName.empty() ? std::string("Untitled") : model.model.kitName;
        // Without a source, a kit with no name gets Untitled.zem in the save folder and kind 3.
        // With one, the source path and the session's kind are kept.
        model.savePath = source.empty() ? folder.getChildFile(juce::String::fromUTF8(kitName.c_str()) + ".zem")
                                                    .getFullPathName()
                                                    .toStdString()
                                              : source;
        model.saveKind = source.empty() ? 3 : kind;
        // Edited: the kit counts as unsaved whatever the load left.
        if (model.model.editCount == model.model.savedCount)
            ++model.model.editCount;
        std::string fileName;
        // The name given wins, and an empty one falls back to the suggestion the prompt facts
        // hold. For kinds that do not ask, the file name stays empty and a name passed in is not
        // used.
        if (source.empty() || asksName(kind))
            fileName = !name.empty() ? name : unsavedPromptFacts(lane).suggestedName;
        // The typed name becomes a file in the save folder: one that could leave it is refused.
        if (!fileName.empty() && !ui::shell::isSafeKitFileName(std::string_view(fileName))) {
            result.errorCode = 2;
            result.message = "that name cannot be a file name";
        } else {
            ui::zemedit::SaveRequest request;
            request.saveFolder = folder.getFullPathName().toStdString();
            request.name = fileName;
            result = ui::zemedit::buildSaveModel(model, request);
        }
    }
    // The refusals above and a failed build all end here. Whether the kit has any samples is
    // passed along because the notice depends on it.
    if (!result.ok) {
        diag::dlog(kSaveFailed, diag::EventValues{}.add(lane).add(result.errorCode));
        notice(result, model.model.samples.empty());
        return false;
    }
    diag::dlog(kSaved, diag::EventValues{}.add(lane), core::pathFileName(result.savedPath).c_str());
    // The facts are a copy taken on entry, so the unsaved path is still at hand for nameUnsavedKit
    // after the saved kit's load has been asked for.
    afterSave(lane, result.savedPath);
    if (links.nameUnsavedKit)
        links.nameUnsavedKit(lane, unsavedName, facts.unsavedPath);
    return true;
}

// Drops the lane's unsaved state without writing a kit. The edit generation is bumped before the
// facts are read, and this happens even when the session belongs to another lane.
void Kolvaren6AudioProcessorEditor::discardUnsavedLane(int lane)
{
    if (lane < 0 || lane > 5)
        return;
    if (links.bumpKitEditGeneration)
        links.bumpKitEditGeneration();
    const KitEditFacts facts = links.kitEditFacts ? links.kitEditFacts() : KitEditFacts{};
    // A session on another lane is left alone; this lane's unsaved flag is still cleared further
    // down.
    if (facts.active && !facts.unsavedPath.empty() && facts.lane == lane) {
        const std::string fileName = core::pathFileName(facts.unsavedPath);
        // Without a file name there is nothing to pass to nameUnsavedKit, so the session itself is
        // cleared. The log line belongs to this case alone.
        if (fileName.empty()) {
            if (links.clearKitEdit)
                links.clearKitEdit();
            diag::dlog(kKitEditCleared, diag::EventValues{}.add(lane));
        } else if (links.nameUnsavedKit) {
            links.nameUnsavedKit(lane, fileName, facts.unsavedPath);
        }
    }
    if (links.clearLaneUnsaved)
        links.clearLaneUnsaved(lane);
    // Comes last, so whoever reacts to the change finds the flag already cleared.
    if (links.laneStateChanged)
        links.laneStateChanged(lane);
}

void Kolvaren6AudioProcessorEditor::afterSave(int lane, const std::string& savedPath)
{
    // The saved kit is a kit file the kit editor wrote: the audio cache keeps it and
    // the library indexes it again.
    library.kitFileWritten(savedPath);
    // A load through the kit road: a load asked for later (the parked one) makes
    // this one stale, so the later request wins.
    if (links.loadLaneKit)
        links.loadLaneKit(lane, savedPath);
}

// Both showing the prompt and handling its answer are put off to a later message. The editor may
// be gone by then, so each callback goes through a weak reference and returns quietly when it is
// empty.
void Kolvaren6AudioProcessorEditor::showUnsavedLoadPrompt(unsigned token, int lane, const PromptFacts& facts)
{
    if (shell == nullptr)
        return;
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    ui::shell::UnsavedLoadPrompt::Hooks hooks;
    hooks.title = juce::String::fromUTF8(facts.title.c_str());
    hooks.askName = facts.askName;
    hooks.suggestedName = juce::String::fromUTF8(facts.suggestedName.c_str());
    hooks.onAnswer = [weak, token](Answer answer, const std::string& name) {
        auto* editor = weak.get();
        if (editor == nullptr || editor->shell == nullptr)
            return;
        // Remembers which overlay was up when the answer came. If the number differs by the time
        // the message runs, something else has taken the place and must not be dismissed.
        const int generation = editor->shell->overlayHost.generation;
        // Deferred because the answer arrives from inside the prompt's own callback, and
        // dismissing the prompt there could destroy it while its code is still running.
        juce::MessageManager::callAsync([weak, token, answer, name, generation] {
            auto* e = weak.get();
            if (e == nullptr || e->shell == nullptr)
                return;
            if (e->shell->overlayHost.generation == generation)
                e->shell->overlayHost.dismiss();
            // Resolving comes after the dismissal because it can lead to a save that shows a
            // notice of its own. It runs even when the overlay was left alone, so the request does
            // not stay open.
            e->loadGate.resolve(token, answer, name);
        });
    };
    // Closing the prompt without an answer counts as Cancel, with an empty name.
    hooks.onDismiss = [weak, token] {
        if (auto* editor = weak.get())
            editor->loadGate.resolve(token, Answer::Cancel, {});
    };
    // Logged when the prompt is requested, so the line appears even if the deferred call below
    // decides not to show it.
    diag::dlog(kPromptShown, diag::EventValues{}.add(token).add(lane).add(facts.askName ? 1 : 0));
    // The gate may have moved on before this message runs. The prompt is built just when its token
    // is still the pending one, so an outdated question does not appear.
    juce::MessageManager::callAsync([weak, token, hooks = std::move(hooks)]() mutable {
        auto* editor = weak.get();
        if (editor == nullptr || editor->shell == nullptr || editor->loadGate.pendingToken != token)
            return;
        auto prompt = std::make_unique<ui::shell::UnsavedLoadPrompt>(std::move(hooks));
        // Ownership moves to the overlay host on the next line; the plain pointer is kept for the
        // focus step right after it.
        auto* raw = prompt.get();
        editor->shell->overlayHost.show(std::move(prompt), 10);
        // JUCE expects a component to be on screen before it takes keyboard focus.
        if (raw->isShowing())
            raw->grabKeyboardFocus();
    });
}

}  // namespace kv6
