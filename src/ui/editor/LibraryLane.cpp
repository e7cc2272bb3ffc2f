// The library follows the hit editor's lane: both library models move to it, the
// main one takes the lane's recorded drum as its reference, and the panes follow the
// reference file.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "runtime/Pending.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace kv6 {

namespace {

// An existing path that is not a folder.
bool isPlainFile(const std::string& path)
{
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

void Kolvaren6AudioProcessorEditor::setLibraryLane(int lane)
{
    if (shell == nullptr)
        return;
    auto& models = shell->workspace.libraryView->models;
    ui::library::ShellLibraryModel* pair[] = {models[0], models[1]};
    const int c = std::clamp(lane, 0, 5);
    const auto atLane = [c](const ui::library::ShellLibraryModel* m) { return m == nullptr || m->lane == c; };
    if (lane == libraryLane && atLane(pair[0]) && atLane(pair[1]))
        return;
    const bool laneChanged = lane != libraryLane;
    libraryLane = lane;
    const LaneReference ref = laneReferenceHook ? laneReferenceHook(lane) : LaneReference{};
    const bool pathSet = !ref.path.empty();
    const bool fileOk = isPlainFile(ref.path);
    for (auto* m : pair) {
        if (m == nullptr || m->lane == c)
            continue;
        if (m->deferredGroup) {
            m->lane = c;
        } else {
            const int old = ui::library::drumGroupOf(m->lane);
            m->lane = c;
            if (ui::library::drumGroupOf(c) != old) {
                const auto defer = [m, old] {
                    m->deferredGroupValue = old;
                    m->deferredGroup = true;
                };
                if (laneChanged) {
                    defer();
                } else {
                    ++m->groupChanges;
                    if (m->hold)
                        defer();
                    else
                        m->scoreCache = {};
                }
            }
        }
        const bool recompute = laneChanged ? false : !m->hold;
        m->refresh(recompute, recompute);
    }
    if (laneChanged && pathSet) {
        if (pair[0] != nullptr)
            pair[0]->setRecordedSource(lane, ref.path, ref.position, ref.value, ref.block, ref.byte);
        if (fileOk)
            followReferenceFile(juce::String::fromUTF8(ref.path.c_str()), ref.value, ref.byte);
        if (libraryLaneChanged)
            libraryLaneChanged(lane);
    }
    syncLibraryPanes();
}

void Kolvaren6AudioProcessorEditor::followReferenceFile(const juce::String& path, std::int32_t value,
                                                        std::uint8_t byte)
{
    auto* main = shell != nullptr ? shell->workspace.libraryView->models[0] : nullptr;
    if (main != nullptr && libraryBrowserMode) {
        const std::vector<std::string> listed = browserListing ? browserListing() : std::vector<std::string>{};
        const bool isListed = std::find(listed.begin(), listed.end(), path.toStdString()) != listed.end();
        if (!isListed) {
            libraryBrowserMode = false;
            main->refresh(false, false);
            if (browserRunPendingWalk)
                browserRunPendingWalk();
        }
    }
    if (rankedSetQuery)
        rankedSetQuery(path, value, byte);
    if (browserRevealFile)
        browserRevealFile(path);
}

void Kolvaren6AudioProcessorEditor::syncLibraryPanes()
{
    if (shell != nullptr && shell->workspace.editView != nullptr)
        shell->workspace.editView->syncLibraryPanes();
}

}  // namespace kv6
