// Files dropped on the editor: what a drag would do (the overlay and the lane or
// ladder-row highlight), and the drop itself: a kit into a ladder row, a file into
// a lane, samples into the open kit editor, or a new kit from several audio files
// built on the drop-import pool.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "audio/settings/AppSettings.h"
#include "audio/sources/AudioFiles.h"
#include "format/Result.h"
#include "library/hub/LibraryServices.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "state/kitload/ClassSlotBuilds.h"
#include "state/kitload/DropKit.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/editor/kits/DropTargets.h"
#include "ui/editor/UserKitLoad.h"
#include "ui/widgets/Painting.h"
#include "platform/Threads.h"

#include <algorithm>

namespace kv6 {

namespace {

using editor::currentZemEditor;

// Drop diagnostics.
constexpr std::uint16_t kDropSkipped = 1904;     // skipped
// Logged when a drop yields neither a usable nor a skipped path, such as an empty folder.
constexpr std::uint16_t kDropNothing = 1905;
constexpr std::uint16_t kDropNotAdded = 1906;    // paths
constexpr std::uint16_t kDropAdded = 1907;       // added, paths
constexpr std::uint16_t kDropLoad = 1908;        // lane | path
constexpr std::uint16_t kImportStart = 1909;     // paths, lane, instance id
constexpr std::uint16_t kImportSkipped = 1910;   // skipped
constexpr std::uint16_t kImportFailed = 1911;    // lane, sources, skipped

// The text after the last "." when it follows the last "/" and is not the last
// character, lower-cased; empty otherwise.
std::string dropExtension(const std::string& path)
{
    // In "/kits.v2/kick" the last dot is at 5 and the last slash at 8, so the dot belongs to a
    // folder and the result is empty. "Kick.WAV" gives "wav".
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 >= path.size())
        return {};
    std::string ext = path.substr(dot + 1);
    // Only the ASCII letters A to Z change, so the bytes of a UTF-8 name stay intact.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Returns the folder at the path, or an empty juce::File when the path is relative, missing or a
// plain file. Callers compare with juce::File() to tell the cases apart. The absolute check comes
// first because juce::File expects a full path.
juce::File existingFolder(const juce::String& path)
{
    if (!juce::File::isAbsolutePath(path))
        return {};
    const juce::File f(path);
    return f.isDirectory() ? f : juce::File();
}

// Reads the leading hex digits of an id into a number for the log, stopping at the first other
// character: "1f-2" gives 31 and an empty id gives 0. Past 16 digits the earliest ones are shifted
// out, so the last 16 read remain.
std::int64_t hexValue(const std::string& id)
{
    std::uint64_t v = 0;
    for (const char c : id) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    return static_cast<std::int64_t>(v);
}

// Names a ladder row for the overlay text. Lane 2 uses the hi-hat words and any other lane the tom
// words; a row outside the table gives an empty string, never null, so the result can go straight
// into a juce::String.
const char* rowWord(int lane, int row)
{
    static const char* const hat[] = {"CLOSED", "HALF-OPEN", "OPEN"};
    static const char* const toms[] = {"FLOOR", "LOW", "MID", "HIGH"};
    if (lane == 2)
        return row >= 0 && row < 3 ? hat[row] : "";
    return row >= 0 && row < 4 ? toms[row] : "";
}

// Returns null when there is no shell, no library view, or the first model is of another type, so
// callers must test the result before using it.
ui::library::LibraryViewModel* libraryListModel(ui::shell::ShellEditor* shell)
{
    if (shell == nullptr || shell->workspace.libraryView == nullptr)
        return nullptr;
    return dynamic_cast<ui::library::LibraryViewModel*>(shell->workspace.libraryView->models[0]);
}

}  // namespace

// --- planning ------------------------------------------------------------------------------

Kolvaren6AudioProcessorEditor::DropPlan Kolvaren6AudioProcessorEditor::planDrop(const juce::StringArray& dropped)
{
    // Planning runs in three steps: folders are expanded into a flat list, the list is split by
    // extension into audio, kits and skipped, and the counts then pick one kind of drop. Dropped
    // items keep their order, and a repeated path is kept twice.
    std::vector<std::string> listed;
    for (const auto& path : dropped) {
        const juce::File folder = existingFolder(path);
        // Anything that is not an existing folder is taken as a file path as it stands, without
        // checking that it exists.
        if (folder == juce::File()) {
            listed.push_back(path.toStdString());
            continue;
        }
        // One level only, and names only: nothing is opened or decoded here.
        auto files = folder.findChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*");
        // Natural order of the full paths. They share everything before their last "/", so
        // comparing from that "/" on gives the same order without walking the folder's path
        // in every comparison.
        struct Named {
            juce::String tail;
            int index;
        };
        // Sorting small name and index pairs leaves the File array in place; the index leads back
        // to the full path once the order is known.
        std::vector<Named> names;
        names.reserve(static_cast<std::size_t>(files.size()));
        for (int i = 0; i < files.size(); ++i) {
            const juce::String& full = files.getReference(i).getFullPathName();
            names.push_back({full.substring(full.lastIndexOfChar('/')), i});
        }
        std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) { return a.tail.compareNatural(b.tail) < 0; });
        for (const auto& n : names)
            listed.push_back(files.getReference(n.index).getFullPathName().toStdString());
    }
    DropPlan plan;
    std::vector<std::string> audio, kits;
    for (auto& path : listed) {
        // The extension is taken before the path is moved into one of the lists, since the string
        // must not be read after that.
        const std::string ext = dropExtension(path);
        if (!ext.empty() && core::isAudioFileExtension(ext))
            audio.push_back(std::move(path));
        else if (ext == "zem")
            kits.push_back(std::move(path));
        else
            ++plan.skipped;
    }
    // The selected lane is the default target, or lane 1 without a shell. filesDropped replaces it
    // when the pointer is over a lane row.
    plan.lane = shell != nullptr ? shell->workspace.editView->model().selectedLane : 1;
    // An open kit editor takes precedence: audio files go to it and kits count as skipped.
    // Dropping three kits and no audio leaves the kind at its default with skipped raised by 3.
    if (currentZemEditor(shell.get()) != nullptr) {
        plan.skipped += static_cast<int>(kits.size());
        if (!audio.empty()) {
            plan.kind = DropPlan::AddToKitEditor;
            plan.paths = std::move(audio);
        }
    } else if (kits.empty()) {
        // One audio file is loaded directly, while two or more become a new kit. With none, the
        // kind keeps its default.
        if (audio.size() == 1) {
            plan.kind = DropPlan::LoadAudio;
            plan.paths = std::move(audio);
        } else if (audio.size() >= 2) {
            plan.kind = DropPlan::ImportSamples;
            plan.paths = std::move(audio);
        }
    } else {
        plan.kind = DropPlan::LoadZem;
        // One kit wins over everything else in the drop: with 2 kits and 3 audio files the first
        // kit is loaded and 2 - 1 + 3 = 4 paths are added to skipped.
        plan.skipped += static_cast<int>(kits.size() - 1 + audio.size());
        plan.paths = {kits.front()};
    }
    return plan;
}

// One usable path is enough to accept the whole drag; planDrop sorts out the rest. A folder is
// accepted without looking inside, so it may still turn out to hold nothing usable.
bool Kolvaren6AudioProcessorEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    for (const auto& path : files) {
        const std::string ext = dropExtension(path.toStdString());
        if ((!ext.empty() && core::isAudioFileExtension(ext)) || ext == "zem" || existingFolder(path) != juce::File())
            return true;
    }
    return false;
}

// Looks at the dropped paths themselves and not inside folders, so a kit within a dropped folder
// never takes the ladder-row route. The length test turns away a path that is just ".zem", which
// has 4 characters.
std::string Kolvaren6AudioProcessorEditor::firstZemFile(const juce::StringArray& paths)
{
    for (const auto& p : paths)
        if (p.length() >= 5 && p.endsWithIgnoreCase(".zem"))
            return p.toStdString();
    return {};
}

// Takes a point in the view's coordinates and returns the ladder row there, or -1. The topmost
// component at the point must be the lane card or something inside it, so a component covering the
// card blocks the row beneath. The point is converted to card coordinates before the row lookup.
int Kolvaren6AudioProcessorEditor::ladderRowAtPoint(ui::shell::EditPage& view, juce::Point<int> p)
{
    juce::Component* card = view.laneCard();
    juce::Component* under = view.getComponentAt(p);
    if (card == nullptr || under == nullptr || (under != card && !card->isParentOf(under)))
        return -1;
    return view.laneAtPoint(card->getLocalPoint(&view, p));
}

// Tells whether a kit may go into this row. The drag asks again on each pointer move, so the
// library lookup of the kit's drum type is cached by path and repeated only when the path differs;
// lane and row are resolved afresh each time.
bool Kolvaren6AudioProcessorEditor::acceptsZemOnLadderRow(int lane, int row, const std::string& path)
{
    if (shell == nullptr)
        return false;
    if (path != cachedZemPath) {
        cachedZemClass = static_cast<std::uint8_t>(core::itemDrumType(libraryListModel(shell.get()), path));
        cachedZemPath = path;
    }
    const core::ZemDropResult r =
        core::resolveZemDropTarget({path, 0, cachedZemClass}, {1, lane, row});
    return r.kind == 1;
}

// --- the drag ------------------------------------------------------------------------------

juce::Point<int> Kolvaren6AudioProcessorEditor::toEditView(int x, int y) const
{
    // Dereferences the shell without a test, so callers check it first.
    return shell->workspace.editView->getLocalPoint(this, juce::Point<int>(x, y));
}

// Shows the overlay with this text, or hides it when the text is empty. It is raised to the front
// without taking keyboard focus.
void Kolvaren6AudioProcessorEditor::showDropText(const juce::String& text)
{
    if (dropAffordance == nullptr)
        return;
    if (text.isEmpty()) {
        dropAffordance->setVisible(false);
        return;
    }
    dropAffordance->text = text;
    dropAffordance->repaint();
    dropAffordance->setVisible(true);
    dropAffordance->toFront(false);
}

// Clears both highlights, the ladder row's and the lane's, since a drag can switch from one to the
// other between two moves.
void Kolvaren6AudioProcessorEditor::clearDropHighlights()
{
    if (shell == nullptr)
        return;
    auto& view = *shell->workspace.editView;
    view.setCardRowHighlight(-1);
    view.setLaneHighlight(-1);
}

void Kolvaren6AudioProcessorEditor::fileDragEnter(const juce::StringArray& files, int x, int y)
{
    // The plan is made once on entry and reused by the moves, because planning lists the contents
    // of dropped folders.
    dropPlan = planDrop(files);
    hasDropPlan = true;
    // Clearing the cached path makes the first row test look the kit up again. The class value set
    // beside it is replaced by that lookup before it is read.
    cachedZemPath.clear();
    cachedZemClass = 5;
    fileDragMove(files, x, y);
}

void Kolvaren6AudioProcessorEditor::fileDragMove(const juce::StringArray& files, int x, int y)
{
    if (shell != nullptr) {
        auto& view = *shell->workspace.editView;
        const int row = ladderRowAtPoint(view, toEditView(x, y));
        const std::string kit = firstZemFile(files);
        // A kit over a ladder row is settled here, whether or not the row accepts it. The return
        // below keeps a refused row from offering the whole-lane drop instead.
        if (row >= 0 && !kit.empty()) {
            const int lane = view.model().selectedLane;
            if (acceptsZemOnLadderRow(lane, row, kit)) {
                view.setCardRowHighlight(row);
                view.setLaneHighlight(-1);
                showDropText(lane == 2 ? "DROP FOR " + juce::String(rowWord(lane, row)) + " HI-HATS"
                                       : "DROP FOR THE " + juce::String(rowWord(lane, row)) + " TOM");
            } else {
                clearDropHighlights();
                showDropText({});
            }
            return;
        }
    }
    // Covers a move that arrives with no plan in hand. The kit cache is reset along with it, as on
    // entry.
    if (!hasDropPlan) {
        dropPlan = planDrop(files);
        hasDropPlan = true;
        cachedZemPath.clear();
        cachedZemClass = 5;
    }
    const int kind = dropPlan.kind;
    if (shell != nullptr) {
        auto& view = *shell->workspace.editView;
        // Only the three kinds that load into a lane light one up. For the others, or away from a
        // lane row, -1 removes the highlight.
        int lane = -1;
        if (kind == DropPlan::LoadZem || kind == DropPlan::LoadAudio || kind == DropPlan::ImportSamples) {
            const ui::edit::DropSpot spot = view.laneAt(toEditView(x, y));
            lane = spot.kind == ui::edit::DropSpot::LaneRow ? spot.lane : -1;
        }
        view.setCardRowHighlight(-1);
        view.setLaneHighlight(lane);
    }
    switch (kind) {
    case DropPlan::LoadZem:
    case DropPlan::LoadAudio:
        showDropText("DROP TO LOAD SAMPLE");
        return;
    case DropPlan::ImportSamples:
        showDropText("DROP " + juce::String(static_cast<int>(dropPlan.paths.size()))
                     + juce::String::fromUTF8(" FILES \xe2\x80\x94 NEW ZEM"));
        return;
    case DropPlan::AddToKitEditor: {
        // The kit editor can refuse samples even while it is open; the empty text then hides the
        // overlay.
        const auto* editor = currentZemEditor(shell.get());
        showDropText(editor != nullptr && editor->acceptsAddedSamples() ? "DROP TO ADD TO ZEM" : "");
        return;
    }
    case DropPlan::Nothing:
        break;
    }
    showDropText({});
}

void Kolvaren6AudioProcessorEditor::fileDragExit(const juce::StringArray&)
{
    hasDropPlan = false;
    showDropText({});
    clearDropHighlights();
}

void Kolvaren6AudioProcessorEditor::filesDropped(const juce::StringArray& files, int x, int y)
{
    // The drag state is cleared before anything else, so no return below can leave the overlay or
    // a highlight on screen.
    hasDropPlan = false;
    showDropText({});
    clearDropHighlights();
    if (shell != nullptr) {
        auto& view = *shell->workspace.editView;
        const int row = ladderRowAtPoint(view, toEditView(x, y));
        const std::string kit = firstZemFile(files);
        // Same precedence as during the drag: over a ladder row a kit is picked for that row or
        // ignored, and never falls through to a lane load.
        if (row >= 0 && !kit.empty()) {
            const int lane = view.model().selectedLane;
            if (acceptsZemOnLadderRow(lane, row, kit))
                pickRowZem(lane, row, kit, -1);
            return;
        }
    }
    // The plan is made anew instead of taken from the drag, so folder contents are read as they
    // are at the drop.
    DropPlan plan = planDrop(files);
    const bool laneLoad = plan.kind == DropPlan::LoadZem || plan.kind == DropPlan::LoadAudio
                          || plan.kind == DropPlan::ImportSamples;
    if (shell != nullptr && laneLoad) {
        const ui::edit::DropSpot spot = shell->workspace.editView->laneAt(toEditView(x, y));
        // Away from a lane row the plan keeps the selected lane, so the drop still loads although
        // no lane was highlighted.
        if (spot.kind == ui::edit::DropSpot::LaneRow && spot.lane >= 0)
            plan.lane = spot.lane;
    }
    if (plan.skipped >= 1)
        diag::dlog(kDropSkipped, diag::EventValues{}.add(plan.skipped));
    // Counted now, while the plan still owns its paths; the import branch moves them out.
    const auto count = static_cast<std::int64_t>(plan.paths.size());
    switch (plan.kind) {
    case DropPlan::Nothing:
        // If paths were skipped, that has already been logged, so this entry marks a drop that
        // held nothing at all.
        if (plan.skipped == 0)
            diag::dlog(kDropNothing, diag::EventValues{});
        return;
    case DropPlan::AddToKitEditor: {
        auto* editor = currentZemEditor(shell.get());
        if (editor != nullptr && editor->acceptsAddedSamples()) {
            juce::StringArray paths;
            // The paths are held as UTF-8, so they are decoded explicitly to keep accented names
            // correct.
            for (const auto& p : plan.paths)
                paths.add(juce::String::fromUTF8(p.c_str()));
            const int added = editor->addDroppedFiles(paths);
            diag::dlog(kDropAdded, diag::EventValues{}.add(added).add(count));
        } else {
            diag::dlog(kDropNotAdded, diag::EventValues{}.add(count));
        }
        return;
    }
    case DropPlan::LoadZem:
    case DropPlan::LoadAudio: {
        auto* model = libraryListModel(shell.get());
        // Without a library model or its load callback there is nothing to hand the file to, and
        // the drop ends here.
        if (model == nullptr || !model->loadRow)
            return;
        const std::string& path = plan.paths.front();
        diag::dlog(kDropLoad, diag::EventValues{}.add(plan.lane), path.c_str());
        ui::library::ZemEntry entry;
        entry.name = core::pathStem(path);
        entry.path = path;
        model->loadRow(plan.lane, entry);
        return;
    }
    case DropPlan::ImportSamples: {
        // The gate holds the request, so the callback keeps a weak reference and does nothing if
        // the editor has gone by the time it runs.
        juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
        const int lane = plan.lane;
        // The lambda is mutable so that the paths it owns can be moved on into the import rather
        // than copied.
        loadGate.request(lane, [weak, lane, paths = std::move(plan.paths)]() mutable {
            if (auto* editor = weak.get())
                editor->runDropImport(std::move(paths), lane);
        });
        return;
    }
    }
}

// --- the overlay ---------------------------------------------------------------------------

Kolvaren6AudioProcessorEditor::DropAffordance::DropAffordance()
{
    setName("Drop files");
    // Neither the overlay nor its children take the mouse, so pointer events reach the components
    // underneath.
    setInterceptsMouseClicks(false, false);
    setVisible(false);
}

Kolvaren6AudioProcessorEditor::DropAffordance::~DropAffordance() = default;

// Centres the pill in a w by h area, with 24 pixels of padding at each side of the text and 12
// above and below. Text measuring 200 by 20 in an 800 by 600 area gives a 248 by 44 pill at (276,
// 278).
juce::Rectangle<float> Kolvaren6AudioProcessorEditor::DropAffordance::pillFor(int w, int h) const
{
    const juce::Font font = ui::widgets::makeFont({16.0f, 700, 0.0f});
    const auto size = ui::widgets::textWidth(font, text.toRawUTF8());
    const float pw = size.width + 48.0f, ph = size.height + 24.0f;
    return {static_cast<float>(w) / 2.0f - pw / 2.0f, static_cast<float>(h) / 2.0f - ph / 2.0f, pw, ph};
}

void Kolvaren6AudioProcessorEditor::DropAffordance::paint(juce::Graphics& g)
{
    auto& theme = ui::Theme::get();
    const int w = getWidth(), h = getHeight();
    const float corner = static_cast<float>(theme.radiusCard);
    g.setColour(theme.colour(ui::accent));
    // The frame sits 8 pixels in from each edge; the lower limit of 0 keeps its size from going
    // negative on a tiny overlay.
    g.drawRoundedRectangle(juce::Rectangle<float>(8.0f, 8.0f, static_cast<float>(std::max(w - 16, 0)),
                                                  static_cast<float>(std::max(h - 16, 0))),
                           corner, 3.0f);
    // This must be the same font that pillFor measures with, or the text will not fit its pill.
    const juce::Font font = ui::widgets::makeFont({16.0f, 700, 0.0f});
    const auto pill = pillFor(w, h);
    // A radius of half the height makes the ends full half-circles.
    const float radius = pill.getHeight() / 2.0f;
    g.setColour(theme.colour(ui::bgPanel));
    g.fillRoundedRectangle(pill, radius);
    g.setColour(theme.colour(ui::accent));
    g.drawRoundedRectangle(pill.reduced(0.5f).withWidth(std::max(pill.getWidth() - 1.0f, 0.0f))
                               .withHeight(std::max(pill.getHeight() - 1.0f, 0.0f)),
                           radius, 1.5f);
    g.setColour(theme.colour(ui::textBright));
    g.setFont(font);
    g.drawText(text, pill.toNearestInt(), juce::Justification::centred, true);
}

// --- the drop import -----------------------------------------------------------------------

void Kolvaren6AudioProcessorEditor::runDropImport(std::vector<std::string> paths, int lane)
{
    // The instance id names the folder the new kit is built in, so an unset callback or an empty
    // id ends the import after the start entry is logged.
    const std::string id = links.instanceId ? links.instanceId() : std::string();
    diag::dlog(kImportStart, diag::EventValues{}.add(static_cast<std::int64_t>(paths.size())).add(lane).add(hexValue(id)));
    if (id.empty() || dropImportPool == nullptr) {
        diag::appendLine("drop import: no instance id or no import pool; nothing imported");
        return;
    }
    // Only lanes 0 to 5 index the pending counters. The flag travels with the job so that the
    // decrement matches this increment; a lane outside the range is imported without being
    // counted.
    const bool counted = lane >= 0 && lane <= 5;
    if (counted)
        ++dropImportsPending[static_cast<std::size_t>(lane)];
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    // Reading and building run on the pool so the message thread stays free. The job carries its
    // own copies of what it needs and only passes the weak reference along; the editor itself is
    // touched in the message-thread callback.
    dropImportPool->addJob([weak, paths = std::move(paths), lane, id, counted] {
        platform::setCurrentThreadName(kDropImportThreadName);
        const juce::File folder = core::unsavedKitFolder(id);
        // The trim settings are read when the job runs, not when the files were dropped. The
        // shared pointer lets the callback be copied without copying the build result.
        auto build = std::make_shared<core::DropZemBuild>(core::buildDropZem(
            paths, folder, lib::autoTrimOnImport.load(), lib::autoTrimStartDb(), lib::autoTrimEndDb()));
        // With no message manager there is no thread to deliver the result to, so the job stops
        // here.
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        (void)juce::MessageManager::callAsync([weak, build, lane, counted] {
            // The editor may have closed during the build, so the weak reference is resolved here,
            // on the message thread.
            auto* editor = weak.get();
            if (editor == nullptr)
                return;
            // Done before the result is examined, so that failed and successful builds both
            // release the lane's count.
            if (counted)
                --editor->dropImportsPending[static_cast<std::size_t>(lane)];
            if (build->unreadable > 0)
                diag::dlog(kImportSkipped, diag::EventValues{}.add(build->unreadable));
            // Either a message or a missing output path counts as failure. Unreadable sources
            // alone do not: they are logged above, and the kit made from the rest is still loaded.
            if (!build->message.empty() || build->builtPath.empty()) {
                diag::dlog(kImportFailed, diag::EventValues{}
                                              .add(lane)
                                              .add(static_cast<std::int64_t>(build->sources.size()))
                                              .add(build->unreadable));
                // Code 414 with its general text is the fallback; status 2 switches to 411, status
                // 4 to 413, and any other status keeps 414.
                int code = 414;
                const char* text = "Those samples could not be made into a zem. Kolvaren imports mono or stereo "
                                   "audio recorded at 8 kHz to 384 kHz.";
                if (build->status == 2) {
                    code = 411;
                    text = "None of those audio files could be read.";
                } else if (build->status == 4) {
                    code = 413;
                    text = "The new zem could not be written. Check that your disk has free space.";
                }
                editor->showEditorNotice("Cannot import samples",
                                         juce::String::fromUTF8(core::withErrorCode(text, code).c_str()), {});
                if (editor->links.markLaneUserKit)
                    editor->links.markLaneUserKit(lane);
                return;
            }
            // The sources are reported for the lane before the load of the built kit is requested.
            if (editor->links.noteUnsavedDropKit)
                editor->links.noteUnsavedDropKit(lane, build->sources);
            // The model is looked up now because the shell's state may have changed while the
            // build ran. The finished kit then goes through the same loadRow callback as a single
            // dropped file.
            auto* model = libraryListModel(editor->shell.get());
            if (model != nullptr && model->loadRow) {
                ui::library::ZemEntry entry;
                entry.name = core::pathStem(build->builtPath);
                entry.path = build->builtPath;
                model->loadRow(lane, entry);
            }
        });
    });
}

}  // namespace kv6
