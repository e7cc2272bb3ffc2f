// The tom and hi-hat class slots from the edit page: what a class slot holds, the
// chooser of the library's tom or hi-hat kits for one class slot, putting the kit
// picked there (or dropped on the row) into the slot with undo, and clearing it.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "audio/preview/PreviewService.h"
#include "library/hub/LibraryServices.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "ui/edit/cards/StackPanel.h"
#include "ui/edit/cards/TomZemChooser.h"
#include "ui/edit/cards/ZemCard.h"
#include "ui/edit/view/EditView.h"
#include "ui/editor/UserKitLoad.h"
#include "ui/editor/hooks/ClassSlotEdit.h"
#include "ui/editor/hooks/ClassSlotPick.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/hooks/EditPageHooks.h"
#include "ui/session/SessionBackend.h"
#include "ui/shell/Shell.h"

namespace kv6 {

namespace {

constexpr int kClassSlotChooserOverlay = 11;
constexpr std::uint16_t kPreviewStarted = 0x0707;

// Gives null when the shell is missing or its edit page is not an EditPageAdapter, so callers must
// check the result before use.
ui::edit::EditView* editViewOf(ui::shell::ShellEditor* shell)
{
    auto* page = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
    return page != nullptr ? &page->view : nullptr;
}

}  // namespace

// Lane 2 lists hi-hat kits and any other lane tom kits; records without a path are skipped, as a
// pick loads by path. The choices are sorted at the end, so index order does not matter.
std::vector<ui::edit::tomzem::Choice> Kolvaren6AudioProcessorEditor::classSlotChoices(
    const std::vector<lib::IndexRecord>& records, int lane)
{
    const auto wanted = lane == 2 ? lib::DrumType::Hat : lib::DrumType::Tom;
    std::vector<ui::edit::tomzem::Choice> out;
    for (const lib::IndexRecord& r : records) {
        if (r.drumType != wanted || r.path.empty())
            continue;
        ui::edit::tomzem::Choice base;
        base.path = r.path;
        base.zemName = r.name;
        base.isProtected = r.kitFlag1;
        base.previewClips = r.previewCount;
        // A kit with several articulations becomes one choice for each: three give three rows
        // titled with kit and articulation name, each with the detail "3 sounds". A kit with one
        // or none becomes a single row, with articulation 0 when it has none.
        if (r.articulations.size() > 1) {
            const std::string caption = std::to_string(r.articulations.size()) + " sounds";
            for (const lib::IndexArticulation& a : r.articulations) {
                ui::edit::tomzem::Choice c = base;
                c.articulation = static_cast<int>(a.id);
                c.articulationName = a.name;
                c.title = r.name + " \xC2\xB7 " + a.name;
                c.detail = caption;
                out.push_back(std::move(c));
            }
        } else {
            base.articulation = r.articulations.empty() ? 0 : static_cast<int>(r.articulations.front().id);
            base.title = r.name;
            out.push_back(std::move(base));
        }
    }
    ui::edit::tomzem::sortChoices(out);
    return out;
}

// Brings the page in line after a slot edit. The model is told first, before the card and the
// stack panel refresh, and the layout and repaint come last so that they follow the updated parts.
void Kolvaren6AudioProcessorEditor::refreshAfterClassSlot()
{
    ui::edit::EditView* view = editViewOf(shell.get());
    if (view == nullptr)
        return;
    view->model.hitMapChanged();
    if (view->zemCard != nullptr) {
        view->zemCard->attachLanePitch();
    }
    if (view->stackPanel != nullptr)
        view->stackPanel->refreshFromModel();
    view->resized();
    view->repaint();
}

// The returned callback holds the editor weakly, so it does nothing if it is called after the
// editor has been deleted.
std::function<void(const juce::String&)> Kolvaren6AudioProcessorEditor::classSlotRefusal(int lane)
{
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    return [weak, lane](const juce::String& text) {
        if (auto* editor = weak.get())
            editor->showEditorNotice(lane == 2 ? "Hi-hats" : "Toms", text, {});
    };
}

// Checks the shell as well as the editor at the time of the call, because either may be gone by
// then.
std::function<void()> Kolvaren6AudioProcessorEditor::classSlotRefresh()
{
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    return [weak] {
        if (auto* editor = weak.get(); editor != nullptr && editor->shell != nullptr)
            editor->refreshAfterClassSlot();
    };
}

// Starts an asynchronous build of the slot and leaves the edit to completeRowZem. A negative
// option means that no articulation was chosen: the build then uses 0 and the completion picks one
// from the loaded instrument.
void Kolvaren6AudioProcessorEditor::pickRowZem(int lane, int row, const std::string& path, int option)
{
    // What the completion needs to tell whether the pick is still current.
    struct PickContext {
        juce::WeakReference<Kolvaren6AudioProcessorEditor> editor;
        int lane = 0, row = 0;
        std::string path;
        int option = 0;
        std::uint64_t restoreEpoch = 0;
        bool kitMode = true;
        int inputLane = 0;
    };
    PickContext context;
    context.editor = this;
    context.lane = lane;
    context.row = row;
    context.path = path;
    context.option = option;
    // The state is recorded before the build starts, so the completion can compare it with the
    // state it finds. A hook that is not set counts as 0 on both sides and never makes a pick
    // stale.
    context.restoreEpoch = links.stateRestoreCount ? links.stateRestoreCount() : 0;
    context.kitMode = kitMode();
    context.inputLane = links.focusLane ? links.focusLane() : 0;
    if (!links.buildClassSlotAsync) {
        diag::appendLine("row kit pick: no kit road");
        return;
    }
    links.buildClassSlotAsync(lane, row, path, std::max(option, 0),
                              [context](state::ZemLoadOutcome outcome, state::RetainedStackSlot built) {
                                  auto* editor = context.editor.get();
                                  bool stale = true;
                                  if (editor != nullptr) {
                                      const std::uint64_t epoch =
                                          editor->links.stateRestoreCount ? editor->links.stateRestoreCount() : 0;
                                      const bool kit = editor->kitMode();
                                      const int input = editor->links.focusLane ? editor->links.focusLane() : 0;
                                      // A restored state or a switched mode makes the pick stale.
                                      // The input lane counts only outside kit mode: moving the
                                      // focus from lane 3 to 4 during the build drops the pick
                                      // there, but not in kit mode.
                                      stale = epoch != context.restoreEpoch || kit != context.kitMode ||
                                              (!kit && input != context.inputLane);
                                  }
                                  if (editor != nullptr)
                                      editor->completeRowZem(context.lane, context.row, context.path, context.option,
                                                             stale, std::move(outcome), std::move(built));
                              });
}

void Kolvaren6AudioProcessorEditor::completeRowZem(int lane, int row, const std::string& path, int option, bool stale,
                                                   state::ZemLoadOutcome outcome, state::RetainedStackSlot built)
{
    // Hands a build that will not be used to the retire hook, with a negative lane raised to 0.
    const auto release = [this, lane](state::RetainedStackSlot& slot) {
        if (links.retireSlotBuild)
            links.retireSlotBuild(std::max(lane, 0), slot);
    };
    // Every way out here retires the build first. Only a failed load of a current pick shows a
    // message; a stale pick ends silently, even if its load failed as well.
    if (shell == nullptr || !outcome.ok() || stale || editPageRoom == nullptr || editPageRoom->stacks == nullptr) {
        release(built);
        if (!stale && !outcome.ok())
            showLoadFailure(lane == 2 ? 2 : 1, path, outcome.noFile, editor::outcomeHasNoSamples(outcome));
        return;
    }
    // Only a pick without a chosen articulation gets here, and only with an instrument to choose
    // from. The clamp keeps the result within 0..16 before it is narrowed to a byte, so -1 becomes
    // 0.
    if (option < 0 && built.instrument != nullptr) {
        ui::edit::EditView* view = editViewOf(shell.get());
        const bool hatOption = view != nullptr && view->model.articulationMap(2).excludeClaimed != 0;
        const int pick = core::pickClassSlotArticulation(*built.instrument, lane == 2, row, hatOption);
        built.slot.articulation = static_cast<std::uint8_t>(std::clamp(pick, 0, 16));
    }
    // Receives the undo host and takes over the build, so the change can be undone. The two
    // callbacks report a refusal and refresh the page.
    core::applyClassSlotEdit(editorhooks::stackEditSite(*editPageRoom), shell->undoHost, lane, row,
                             std::move(built), classSlotRefusal(lane), classSlotRefresh());
}

// Opens the chooser on the index rows published at this moment; if none are published it opens
// with an empty list.
void Kolvaren6AudioProcessorEditor::openClassSlotChooser(int lane, int classIndex)
{
    if (shell == nullptr || library.links.hub == nullptr || library.links.hub->core == nullptr)
        return;
    const auto published = library.links.hub->core->handoff->published();
    std::vector<ui::edit::tomzem::Choice> choices;
    if (published.rows != nullptr)
        choices = classSlotChoices(*published.rows, lane);
    const unsigned char kind = lane == 2 ? 1 : lane == 3 ? 2 : 0;
    auto chooser = std::make_unique<ui::edit::TomZemChooser>(classIndex, std::move(choices), kind);
    ui::shell::OverlayHost* host = &shell->overlayHost;
    chooser->onClose = [host] { host->dismiss(); };
    if (lib::PreviewService* preview = library.links.preview)
        chooser->onPreview = [preview](const ui::edit::tomzem::Choice& c) {
            // The player gets -1 when the choice has no articulation above 0.
            const int articulation = c.articulation > 0 ? c.articulation : -1;
            const bool started = preview->playFile(c.path, articulation);
            diag::dlog(kPreviewStarted,
                       diag::EventValues{}.add(started ? 1 : 0).add(articulation).add(
                           static_cast<std::int64_t>(juce::Time::getMillisecondCounter())),
                       core::pathFileName(c.path).c_str());
        };
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    // The overlay's generation is read at the click, while the rest is posted to run after the
    // chooser's callback has returned. Path and articulation are copied, because the reference to
    // the choice may not outlive the callback.
    chooser->onPick = [weak, host, lane, classIndex](const ui::edit::tomzem::Choice& c) {
        const int generation = host->generation;
        juce::MessageManager::callAsync([weak, generation, lane, classIndex, path = c.path, art = c.articulation] {
            auto* editor = weak.get();
            if (editor == nullptr || editor->shell == nullptr)
                return;
            // Dismisses only the overlay the pick came from. If the generation has changed in
            // between, the overlay now open is left alone, but the pick still goes ahead.
            if (editor->shell->overlayHost.generation == generation)
                editor->shell->overlayHost.dismiss();
            editor->pickRowZem(lane, classIndex, path, art);
        });
    };
    // Rows are built while the chooser is still held here; the next line moves it to the host and
    // leaves this pointer null.
    chooser->rebuildRows();
    host->show(std::move(chooser), kClassSlotChooserOverlay);
}

// Puts an empty slot with no instrument through the same edit as a pick, so clearing shares its
// undo, refusal and refresh. With nothing to load, it runs at once.
void Kolvaren6AudioProcessorEditor::clearClassSlot(int lane, int classIndex)
{
    if (shell == nullptr || editPageRoom == nullptr)
        return;
    core::applyClassSlotEdit(editorhooks::stackEditSite(*editPageRoom), shell->undoHost, lane, classIndex,
                             state::RetainedStackSlot{state::emptyClassSlot(), nullptr}, classSlotRefusal(lane),
                             classSlotRefresh());
}

void Kolvaren6AudioProcessorEditor::wireClassSlotHooks()
{
    ui::edit::EditView* view = editViewOf(shell.get());
    auto* backend = view != nullptr ? dynamic_cast<ui::edit::SessionBackend*>(view->ownedBackend.get()) : nullptr;
    if (backend == nullptr || editPageRoom == nullptr)
        return;
    // The hooks capture this editor directly, so the backend must not call them after the editor
    // is gone. The stacks are checked on each call, and a default info is returned while there are
    // none.
    backend->classSlotHook = [this](int lane, int classIndex) {
        if (editPageRoom->stacks == nullptr)
            return ui::edit::EditBackend::ClassSlotInfo{};
        return core::classSlotInfo(*editPageRoom->stacks, lane, classIndex);
    };
    backend->openRowZemChooserHook = [this](int lane, int classIndex) { openClassSlotChooser(lane, classIndex); };
    backend->resetRowZemHook = [this](int lane, int classIndex) { clearClassSlot(lane, classIndex); };
}

}  // namespace kv6
