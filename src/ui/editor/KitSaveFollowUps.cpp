// What follows a kit save from the kit editor: lanes and stacked samples that play the
// saved file load it again, the library learns of the file, and the edit page redraws.
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/state/RestoreState.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "state/kitload/EditorKitOps.h"
#include "state/kitload/LaneStacks.h"
#include "state/kitload/ZemLoads.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/UserKitLoad.h"
#include "ui/editor/hooks/EditPageHooks.h"
#include "ui/session/StackHost.h"
#include "ui/zemedit/model/KitPaths.h"

namespace kv6 {

namespace {

// Lanes run from 0 to 5, so -1 and 6 both fail. Callers test this before they use the lane as an
// array index or load into it.
bool isEditLane(int lane) { return lane >= 0 && lane <= 5; }

}  // namespace

namespace editor {

// Gives the path to look for on the lane after a save. When the editor worked on a working copy of
// an audio file, the saved path names that copy while the lane is compared by the audio file: with
// oldPath and workingCopy both "w.zem" and audioPath "kick.wav" the answer is "kick.wav". If
// either of the last two is empty, oldPath comes back unchanged.
std::string savedFromPath(const std::string& oldPath, const std::string& audioPath, const std::string& workingCopy)
{
    if (!audioPath.empty() && !workingCopy.empty() && ui::zemedit::logic::isSamePath(oldPath, workingCopy))
        return audioPath;
    return oldPath;
}

}  // namespace editor

// Loads the file into the lane before returning and answers with a text: empty means the load went
// through, anything else is the reason it did not. The callers here decide every follow-up by that
// emptiness.
std::string Kolvaren6AudioProcessorEditor::reloadLaneKit(int lane, const std::string& path)
{
    state::KitLoadRoad* road = kvProcessor != nullptr ? kvProcessor->kitLoadRoad() : nullptr;
    if (road == nullptr)
        return "load: this editor has no kit loads";
    const double rate = kvProcessor->engineRoom().publishedSessionRate.load(std::memory_order_relaxed);
    return core::loadZemNow(*road, rate, false, lane, path);
}

// Empty stands for three cases alike: no kit loads, a lane outside 0 to 5, and a lane whose kit
// has no path. Callers that compare paths must therefore be ready for an empty one.
std::string Kolvaren6AudioProcessorEditor::laneKitPathNow(int lane) const
{
    state::KitLoadRoad* road = kvProcessor != nullptr ? kvProcessor->kitLoadRoad() : nullptr;
    if (road == nullptr || !isEditLane(lane))
        return {};
    const auto& kit = road->laneKit(lane);
    return kit.hasPath ? kit.path : std::string();
}

void Kolvaren6AudioProcessorEditor::reapplyLaneRoutes(int lane)
{
    applyLaneRoutes(lane, ui::edit::AutoRouteReason::otherKitLoad);
}

// Only lanes 2 and 3 have automatic routes: lane 3 gets the tom routes, lane 2 the hat ladder, and
// any other lane returns untouched. The class tables are read afresh on each call, so this has to
// run after the lane's new kit is in.
void Kolvaren6AudioProcessorEditor::applyLaneRoutes(int lane, ui::edit::AutoRouteReason reason)
{
    if ((lane != 2 && lane != 3) || shell == nullptr || kvProcessor == nullptr)
        return;
    const ClassKitTables& tables = kvProcessor->classKitTables();
    auto& model = shell->workspace.editView->model();
    const auto code = static_cast<std::uint8_t>(reason);
    // The log call takes both outcomes; the one that does not belong to this lane stays as
    // constructed.
    ui::edit::AutoRouteOutcome tom;
    ui::edit::AutoRouteOutcome hat;
    if (lane == 3)
        tom = model.setTomRoutes(code, false, tables.tomRoutes != 0, tables.tomSplits, true, false);
    else
        hat = model.applyHatLadder(code, false, tables.hatLadder != 0, true, false);
    ui::edit::logAutoRouteOutcome(tom, hat);
}

// Runs after a successful reload only: both save paths check for an empty answer first. The lane
// refresh and the routes do not depend on the shell being there, the hit map and undo notices do.
void Kolvaren6AudioProcessorEditor::afterLaneKitReload(int lane, const std::string& path, bool tellUndoHost)
{
    if (shell != nullptr) {
        shell->workspace.editView->model().hitMapChanged();
        if (tellUndoHost && shell->undoHost.onChange)
            shell->undoHost.onChange();
    }
    refreshLaneAfterLoad(path);
    reapplyLaneRoutes(lane);
}

// The library hears of every written file, even when no lane follows it. The lane's hit map is
// redrawn whether or not the reload worked, but the routes are applied again only after a load
// that succeeded.
void Kolvaren6AudioProcessorEditor::kitFileWritten(int lane, const std::string& path)
{
    if (path.empty())
        return;
    // The cache's keep mark and the re-index live on the library side.
    library.kitFileWritten(path);
    // Byte for byte: only the lane that plays this very path follows it.
    if (!isEditLane(lane) || path.empty() || laneKitPathNow(lane) != path)
        return;
    const std::string text = reloadLaneKit(lane, path);
    if (shell != nullptr)
        shell->workspace.editView->model().hitMapChanged();
    if (text.empty())
        reapplyLaneRoutes(lane);
}

// The lane follows the save only if it still plays the kit the editor started from; a lane that
// has since moved to another kit is left alone.
void Kolvaren6AudioProcessorEditor::kitSavedInPlace(int lane, const std::string& audioPath,
                                                    const std::string& workingCopy, const std::string& oldPath,
                                                    const std::string& newPath)
{
    namespace logic = ui::zemedit::logic;
    const std::string from = editor::savedFromPath(oldPath, audioPath, workingCopy);
    if (!isEditLane(lane) || newPath.empty())
        return;
    const std::string lanePath = laneKitPathNow(lane);
    if (lanePath.empty() || !logic::isSamePath(lanePath, from))
        return;
    // A save can land on another path than the one playing, such as "kick.zem" for a lane playing
    // "kick.wav". Then only this lane moves over, since other users of the old file still have it
    // as it was.
    const bool sameFile = logic::isSamePath(newPath, lanePath);
    const std::string text = reloadLaneKit(lane, newPath);
    int reloaded = 0;
    if (sameFile) {
        // Every other use of the file: other lanes, then stacked samples.
        for (int other = 0; other <= 5; ++other)
            if (other != lane && logic::isSamePath(laneKitPathNow(other), newPath) &&
                reloadLaneKit(other, newPath).empty())
                ++reloaded;
        if (editPageRoom != nullptr && editPageRoom->stacks != nullptr) {
            const auto host = core::makeStackHost(editorhooks::stackEditSite(*editPageRoom));
            for (int l = 0; l <= 5; ++l)
                for (int slot = 0; slot < static_cast<int>(voices::kStackViewEntries); ++slot) {
                    // Taken by value, so the path and data handed to the load stay as read even if
                    // loading rewrites this slot.
                    const state::kit::StackEntry entry =
                        editPageRoom->stacks->stacks[static_cast<std::size_t>(l)][static_cast<std::size_t>(slot)];
                    // The order of the tests matters: the load is the last one, so it runs only
                    // for a filled slot that plays this file, and only a successful load is
                    // counted.
                    if (entry.present != 0 && logic::isSamePath(entry.path, newPath) &&
                        host->loadLayerSample(l, slot, newPath, entry.data).empty())
                        ++reloaded;
                }
        }
    }
    // Written for a failed reload too: the last value is 1 for success and 0 for failure, and the
    // count leaves out the edited lane itself.
    diag::dlog(0x0C08, diag::EventValues{}.add(lane).add(reloaded).add(text.empty() ? 1 : 0),
               core::pathFileName(newPath).c_str());
    // The undo host is told only when the lane's path changed; a save over the same file leaves
    // the path as it was.
    if (text.empty() && shell != nullptr)
        afterLaneKitReload(lane, newPath, !sameFile);
}

void Kolvaren6AudioProcessorEditor::kitSavedAs(int lane, const std::string& audioPath, const std::string& workingCopy,
                                               const std::string& oldPath, const std::string& newPath)
{
    namespace logic = ui::zemedit::logic;
    const std::string from = editor::savedFromPath(oldPath, audioPath, workingCopy);
    // The reverse of the in-place case: the new path must differ from the source, and the lane
    // must still play that source. Otherwise the lane keeps its kit and only the browsers below
    // are refreshed.
    if (isEditLane(lane) && !from.empty() && !newPath.empty() && logic::isSamePath(laneKitPathNow(lane), from) &&
        !logic::isSamePath(newPath, from)) {
        const std::string text = reloadLaneKit(lane, newPath);
        if (text.empty()) {
            if (kvProcessor != nullptr) {
                auto& room = kvProcessor->restoreRoom();
                // The lock covers just the clearing of the lane's drop sources and is released
                // before the page is refreshed. They are dropped only after a successful load, so
                // a failed one leaves the unsaved record intact.
                const std::lock_guard<std::mutex> lock(room.modelMutex);
                if (room.current != nullptr)
                    room.current->unsaved.dropSources[static_cast<std::size_t>(lane)].clear();
            }
            afterLaneKitReload(lane, newPath, true);
        }
        diag::dlog(0x0C05, diag::EventValues{}.add(lane).add(text.empty() ? 1 : 0), core::pathFileName(newPath).c_str());
    }
    // Outside the lane test, because the new file belongs in the lists even when no lane took it
    // up.
    if (shell != nullptr) {
        if (library.links.pageBrowser != nullptr)
            library.links.pageBrowser->refreshList();
        if (library.links.sampleBrowser != nullptr)
            library.links.sampleBrowser->refreshList();
    }
}

}  // namespace kv6
