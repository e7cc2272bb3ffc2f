// The library follows the hit editor's lane: both library models move to it, the
// list feeds capture the lane's recorded drum as their reference, and the panes follow
// the reference file.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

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

ui::library::LibraryViewModel* libraryModel(ui::shell::ShellEditor* shell, int which)
{
    if (shell == nullptr || shell->workspace.libraryView == nullptr)
        return nullptr;
    return dynamic_cast<ui::library::LibraryViewModel*>(shell->workspace.libraryView->models[which]);
}

}  // namespace

void Kolvaren6AudioProcessorEditor::setLibraryLane(int lane)
{
    if (shell == nullptr)
        return;
    ui::library::LibraryViewModel* pair[] = {libraryModel(shell.get(), 0), libraryModel(shell.get(), 1)};
    const auto c = static_cast<std::uint32_t>(std::clamp(lane, 0, 5));
    const auto atLane = [c](const ui::library::LibraryViewModel* m) { return m == nullptr || m->currentClass == c; };
    if (lane == libraryLane && atLane(pair[0]) && atLane(pair[1]))
        return;
    const bool laneChanged = lane != libraryLane;
    libraryLane = lane;
    const LaneReference ref = laneReferenceHook ? laneReferenceHook(lane) : LaneReference{};
    const bool pathSet = !ref.path.empty();
    const bool fileOk = isPlainFile(ref.path);
    for (auto* m : pair) {
        if (m == nullptr || m->currentClass == c)
            continue;
        // The lane's class lists its family; a family picked for another lane ends.
        m->currentClass = c;
        m->familyOverride.reset();
        m->visibleDirty = true;
        m->refresh(!laneChanged, !laneChanged);
    }
    if (laneChanged && pathSet) {
        // The main lists rank against the lane's recorded drum from the next capture.
        library.rebuildListFeeds();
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
    auto* main = libraryModel(shell.get(), 0);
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

namespace kv6 {

void Kolvaren6AudioProcessorEditor::startScoringWorkers()
{
    captureSource = std::make_unique<ui::library::SessionCaptureSource>();
    feedCache = std::make_unique<ui::library::FeedCache>();
    laneMatchBoard = std::make_unique<ui::library::LaneMatchBoard>();
    scoring = std::make_unique<ui::library::LibraryScoring>();
    library.links.captureSource = captureSource.get();
    library.links.feedCache = feedCache.get();
    library.links.board = laneMatchBoard.get();
    // The lists rank each lane against the kit it holds: the board's answer for it.
    ui::library::LaneMatchBoard* board = laneMatchBoard.get();
    if (!library.links.laneScores)
        library.links.laneScores = [board](int lane) { return board->matchesOf(lane); };
    // The maps place the library as the first browse worker last did.
    ui::library::LibraryScoring* workers = scoring.get();
    library.links.mapScoring = [workers] { return workers->browseResult(); };
    library.links.mapScoringFlag = [workers] { return workers->browseStarted(); };
    // The lists' maps wait until a lane's kit has gone to the lane worker.
    library.links.scoringFlag = [workers] { return workers->laneStarted(); };
}

void Kolvaren6AudioProcessorEditor::serviceScoring()
{
    if (scoring == nullptr)
        return;
    // New answers are read by the next tick's library steps (their logs and rebuilds).
    (void) scoring->serviceBoard(*laneMatchBoard);
    (void) scoring->serviceFeedCache(*feedCache);
}

}  // namespace kv6
