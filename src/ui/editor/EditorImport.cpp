// The editor's import entry into the process-wide import runner, its stop, and the
// library locations: the settings page's rows read from the hub's location snapshot,
// its add, remove and relink hooks, their save and apply.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "audio/settings/AppSettings.h"
#include "format/Result.h"
#include "runtime/DiagLog.h"
#include "ui/library/FolderLabels.h"
#include "ui/library/LibraryLocations.h"

namespace kv6 {

namespace {

// The shared title of the three refusals in startLibraryImport; the text and its error code tell
// them apart.
constexpr const char* kImportRefused = "Cannot import samples";

}  // namespace

// The checks run before the runner is given anything, and each failed one returns. An empty list
// or an absent runner ends the call silently, while a missing folder, an unwritable one or a
// running import is told to the user.
void Kolvaren6AudioProcessorEditor::startLibraryImport(std::vector<std::string> paths)
{
    // Empty strings are removed first, so a list made only of them counts as nothing to import.
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); }),
                paths.end());
    if (paths.empty() || importLink == nullptr || importLink->runner == nullptr)
        return;
    const juce::File root = ui::library::userZemFolder();
    // The root folder is only tested and not created, so a moved library leads to the relink
    // notice and not to a new empty folder at the old place. Only the subfolder below is created.
    if (!root.isDirectory()) {
        showEditorNotice(kImportRefused,
                         juce::String::fromUTF8(core::withErrorCode(
                             "Your Zem Files folder is missing. In Settings, press RELINK beside it under Sample "
                             "library and choose where it is now, or reinstall Kolvaren 6.",
                             453).c_str()),
                         {});
        return;
    }
    const juce::File destination = root.getChildFile("User Zems");
    // A failed create is accepted if the folder is there all the same, so the refusal appears only
    // when there is no destination to write to.
    if (!destination.createDirectory() && !destination.isDirectory()) {
        showEditorNotice(kImportRefused,
                         juce::String::fromUTF8(core::withErrorCode(
                             "Could not write to the installed Zem Files folder. Reinstall Kolvaren 6 to repair access.",
                             417).c_str()),
                         {});
        return;
    }
    core::ImportRunner& runner = *importLink->runner;
    if (runner.progress().running) {
        showEditorNotice(kImportRefused,
                         juce::String::fromUTF8(core::withErrorCode(
                             "An import is already running. Wait for it to finish, then import again.", 416).c_str()),
                         {});
        return;
    }
    core::ImportRequest request;
    request.paths = std::move(paths);
    request.destination = destination.getFullPathName().toStdString();
    request.options.drumClass = 5;
    request.options.dynamicGroups = 4;
    request.options.compressed = 1;
    // The trim settings are copied into the request here, so a change made while the import runs
    // does not alter the values in this request.
    request.options.autoTrim = lib::autoTrimOnImport.load() ? 1 : 0;
    request.options.trimStartDb = lib::autoTrimStartDb();
    request.options.trimEndDb = lib::autoTrimEndDb();
    runner.startImport(std::move(request));
    // Shows the new state at once instead of up to 250 ms later.
    syncDropImport();
}

// Only asks the runner to stop and does not wait for it. The outcome arrives through
// syncDropImport, here or on a later tick, the same way as for an import that ran to its end.
void Kolvaren6AudioProcessorEditor::stopLibraryImport()
{
    if (importLink != nullptr && importLink->runner != nullptr)
        importLink->runner->requestStop();
    syncDropImport();
}

// Without a hub the view is returned as built, with no rows and no note.
ui::shell::SettingsPage::Hooks::LibraryLocationsView Kolvaren6AudioProcessorEditor::libraryLocationsView() const
{
    ui::shell::SettingsPage::Hooks::LibraryLocationsView view;
    if (hubAttachment == nullptr || hubAttachment->hub == nullptr)
        return view;
    const auto status = hubAttachment->hub->core->handoff->folderStatus();
    std::vector<std::string> paths;
    paths.reserve(status.size());
    for (const auto& s : status)
        paths.push_back(s.path);
    // The labels are made from the whole list in one call and read back by index below, so paths
    // must keep the order and length of status.
    const auto labels = ui::library::folderLabels(paths);
    for (std::size_t i = 0; i < status.size(); ++i) {
        ui::shell::LibraryLocation row;
        row.name = labels[i];
        row.path = juce::String::fromUTF8(status[i].path.c_str());
        // A row without a path counts as missing whatever the snapshot says, and a missing row
        // shows "Not found" in place of its counts.
        row.missing = status[i].path.empty() || status[i].missing;
        row.status = row.missing ? juce::String("Not found") : ui::library::locationCountText(status[i].kits, status[i].audioFiles);
        row.permanent = i == 0;  // the root folder stays
        view.locations.push_back(std::move(row));
    }
    view.note = locationsNotice;
    return view;
}

std::vector<std::string> Kolvaren6AudioProcessorEditor::libraryFolderList() const
{
    // The user's library locations: the default kit folder (or its stand-in) and the
    // folders added to it.
    const auto locations = ui::library::LibraryLocations::load(settingsStore.get());
    const bool defaultExists = juce::File(juce::String::fromUTF8(locations.defaultFolder.c_str())).isDirectory();
    std::vector<std::string> out;
    for (const ui::library::LibraryFolder& f : locations.listFolders(defaultExists))
        out.push_back(f.path);
    return out;
}

// Reads the folder list back from the settings store, so a changed record must be saved before
// this is called. The hub gets the new list before any scan is requested, then the scoring and the
// shared cache are reset, and the settings page is refreshed last, because its rows come from the
// hub.
void Kolvaren6AudioProcessorEditor::applyLibraryLocations(bool requestScans)
{
    const std::vector<std::string> folders = libraryFolderList();
    if (hubAttachment != nullptr && hubAttachment->hub != nullptr) {
        hubAttachment->hub->core->setLibraryLocations(folders, hubAttachment->client);
        // The check at start passes false and only sets the locations. Adding, removing and
        // relinking pass true and request a scan of each folder in the list, not just of the one
        // that changed.
        if (requestScans)
            for (const std::string& folder : folders)
                hubAttachment->hub->core->requestScan(folder, false);
    }
    // What was scored belongs to the old locations.
    if (scoring != nullptr)
        scoring->reset();
    if (feedCache != nullptr)
        ui::library::resetSharedCache(*feedCache);
    if (shell != nullptr)
        if (auto* page = dynamic_cast<ui::shell::SettingsPage*>(shell->settingsPage.getComponent()))
            page->refreshLocations();
}

// The reason is 0 for the summary at start, 1 for an add and 2 for a remove, while a relink starts
// from 3. A saved record is logged with code 0 and a refused one with the code of its check. The
// values are positional, so their order must stay.
void Kolvaren6AudioProcessorEditor::logLibraryLocations(int reason, const ui::library::LibraryLocations& record,
                                                        int code, const std::string& text) const
{
    diag::dlog(0x0716, diag::EventValues{}
                           .add(reason)
                           .add(static_cast<std::int64_t>(record.folders.size()))
                           .add(record.standIn.empty() ? 0 : 1)
                           .add(ui::library::defaultLibraryFolder(settingsStore.get()) ? 1 : 0)
                           .add(code),
               text.c_str());
}

// Without a settings store nothing is saved and nothing is logged.
void Kolvaren6AudioProcessorEditor::saveLibraryLocations(const ui::library::LibraryLocations& record, int reason,
                                                         const std::string& text)
{
    if (settingsStore == nullptr)
        return;
    record.store(*settingsStore);
    // The store may be any property set, and only a PropertiesFile has a file to write. Saving now
    // keeps the change even if the host ends the process soon after.
    if (auto* file = dynamic_cast<juce::PropertiesFile*>(settingsStore.get()))
        file->saveIfNeeded();
    logLibraryLocations(reason, record, 0, text);
}

// Lets startUpCheck look at the record and saves it only if a reason comes back. The record is
// then logged with reason 0 in either case, so a start that changed something leaves two lines. It
// is applied without requesting scans.
void Kolvaren6AudioProcessorEditor::checkLibraryLocationsAtStart()
{
    auto record = ui::library::LibraryLocations::load(settingsStore.get());
    const bool defaultExists = ui::library::defaultLibraryFolder(settingsStore.get());
    // Tells a list that was never stored from one that was stored empty, which the loaded record
    // alone may not show.
    const bool listStored = settingsStore != nullptr && settingsStore->containsKey("ui.library.locations");
    if (const int reason = record.startUpCheck(defaultExists, listStored); reason != 0)
        saveLibraryLocations(record, reason, {});
    logLibraryLocations(0, record, 0, {});
    applyLibraryLocations(false);
}

void Kolvaren6AudioProcessorEditor::chooseLibraryLocation(const juce::String& title,
                                                          std::function<void(const juce::File&)> onChosen)
{
    const juce::File start(ui::library::firstExistingLibraryFolder(settingsStore.get()));
    // The choice comes back after this method has returned, and the editor may be closed by then.
    // The callbacks passed in capture a plain this, so the weak reference must be tested before
    // onChosen runs.
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    chooserLauncher().launch(title, start, {},
                             juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [weak, onChosen = std::move(onChosen)](const juce::File& chosen) {
                                 if (weak.get() != nullptr && chosen.getFullPathName().isNotEmpty())
                                     onChosen(chosen);
                             });
}

// A refusal without a conflicting folder gets an empty label. The notice is stored before the page
// is refreshed, because libraryLocationsView hands it out as the note of the view.
void Kolvaren6AudioProcessorEditor::showLocationRefusal(const ui::library::LocationCheck& refusal)
{
    juce::String label;
    if (!refusal.conflict.empty()) {
        const auto record = ui::library::LibraryLocations::load(settingsStore.get());
        label = ui::library::refusalLabel(record, ui::library::defaultLibraryFolder(settingsStore.get()),
                                          refusal.conflict);
    }
    locationsNotice = ui::library::locationRefusalText(refusal.code, label);
    if (shell != nullptr)
        if (auto* page = dynamic_cast<ui::shell::SettingsPage*>(shell->settingsPage.getComponent()))
            page->refreshLocations();
}

void Kolvaren6AudioProcessorEditor::addLibraryLocation()
{
    locationsNotice.clear();
    chooseLibraryLocation("Choose a folder to add to your sample library", [this](const juce::File& folder) {
        // The record is loaded after the choice and not before the dialog opens, so a change made
        // in the meantime is not overwritten by an old copy.
        auto record = ui::library::LibraryLocations::load(settingsStore.get());
        const bool defaultExists = ui::library::defaultLibraryFolder(settingsStore.get());
        const std::string path = folder.getFullPathName().toStdString();
        // Starts as a refusal, so a choice that is not a folder is turned down without touching
        // the record.
        ui::library::LocationCheck check{ui::library::LocationCheck::Unusable, {}};
        if (folder.isDirectory())
            check = record.add(defaultExists, ui::library::candidateFor(path));
        if (check.code == ui::library::LocationCheck::Ok) {
            locationsNotice.clear();
            // Saving comes first, because applyLibraryLocations loads the folders from the store
            // and would otherwise apply the old list.
            saveLibraryLocations(record, 1, path);
            applyLibraryLocations(true);
            return;
        }
        logLibraryLocations(1, record, check.code, path);
        showLocationRefusal(check);
    });
}

// Needs no dialog, so it runs through in one call. A refused removal returns before the save, so
// the stored record stays as it was.
void Kolvaren6AudioProcessorEditor::removeLibraryLocation(const juce::String& path)
{
    auto record = ui::library::LibraryLocations::load(settingsStore.get());
    const ui::library::LocationCheck check =
        record.remove(ui::library::defaultLibraryFolder(settingsStore.get()), path.toStdString());
    locationsNotice.clear();
    if (check.code != ui::library::LocationCheck::Ok) {
        showLocationRefusal(check);
        return;
    }
    saveLibraryLocations(record, 2, path.toStdString());
    applyLibraryLocations(true);
}

// The old path is captured by value, because the reference may be gone when the dialog answers.
void Kolvaren6AudioProcessorEditor::relinkLibraryLocation(const juce::String& oldPath)
{
    locationsNotice.clear();
    chooseLibraryLocation("Choose where this folder is now", [this, oldPath](const juce::File& folder) {
        auto record = ui::library::LibraryLocations::load(settingsStore.get());
        const bool defaultExists = ui::library::defaultLibraryFolder(settingsStore.get());
        const std::string path = folder.getFullPathName().toStdString();
        // Handed to relink and then read from the variable by both the save and the refusal's log
        // line, so that they report the same reason.
        int reason = 3;
        // Whether the choice is a folder is passed on as an argument here, where
        // addLibraryLocation tests it beforehand, so relink gives the verdict on that too.
        const ui::library::LocationCheck check = record.relink(
            defaultExists, oldPath.toStdString(), ui::library::candidateFor(path), folder.isDirectory(), reason);
        if (check.code == ui::library::LocationCheck::Ok) {
            locationsNotice.clear();
            saveLibraryLocations(record, reason, path);
            applyLibraryLocations(true);
            return;
        }
        logLibraryLocations(reason, record, check.code, path);
        showLocationRefusal(check);
    });
}

}  // namespace kv6
