// The save step of the kit editor: which writer a save goes through (the kit's own file,
// its undo copy, a legacy kit's file, a new kit), where it goes, and what the editor
// reads afterwards, so that undo keeps finding the audio it brings back.
#include "runtime/Paths.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/model/KitPaths.h"
#include "ui/zemedit/model/ZemEditSave.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <unordered_map>

namespace kv6::ui::zemedit {

namespace {

using logic::ZemEditViewModel;

SaveResult failed(std::string message)
{
    SaveResult r;
    r.errorCode = 455;
    r.message = std::move(message);
    return r;
}

// The text before the last separator; empty when there is none.
std::string folderOf(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Why a destination takes no kit; empty when it does.
std::string destinationProblem(const std::string& destination, const SaveRequest& request)
{
    const std::string folder = folderOf(destination);
    if (core::pathFileName(destination).empty())
        return "no destination";
    if (folder.empty())
        return destination[0] == '/' ? "a kit is never saved directly into the root folder" : "no destination";
    // Unsaved work is deleted when a session ends: a save there would go with it.
    if (!request.refusedFolder.empty() && logic::isSameOrInside(destination, request.refusedFolder))
        return "That folder holds unsaved work. Choose a folder in your zem library.";
    struct stat st {};
    if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "'" + destination + "' is a folder";
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the save folder does not exist";
    return {};
}

// The common tail: the job written to the destination through "<destination>.kv6tmp",
// measured there and committed; the temporary never survives.
SaveResult writeJob(const ZemEditViewModel& vm, logic::SnapshotJob job, const BuiltKit& built,
                    const std::string& destination, bool newFile, const SaveRequest& request)
{
    if (const std::string problem = destinationProblem(destination, request); !problem.empty())
        return failed(problem);
    job.targetPath = destination;
    job.importLegacy = request.importLegacy;
    if (request.measure)
        job.beforeCommit = [&request, drum = static_cast<int>(vm.model.drumType)](const std::string& temporary) {
            return request.measure(temporary, drum);
        };
    auto written = logic::writeSnapshot(job);
    if (!written)
        return failed(written.error().message);
    SaveResult r;
    r.ok = true;
    r.savedPath = written.value();
    r.newFile = newFile;
    r.unpairedNames = built.unpairedNames;
    r.unpairedReasons = built.unpairedReasons;
    r.pairingRule = built.pairingRule;
    return r;
}

// The built kit for a writer: new articulations in number order, as the reader numbers
// them, and a given name as the kit's.
fmt::Result<BuiltKit> builtFor(const ZemEditViewModel& vm, const std::string& name)
{
    auto built = buildKitModel(vm);
    if (!built)
        return built;
    auto& arts = built->model.mtad.articulations;
    std::stable_sort(arts.begin(), arts.end(),
                     [](const fmt::ArticulationEntry& a, const fmt::ArticulationEntry& b) { return a.id < b.id; });
    if (!name.empty())
        built->model.mtad.instrument_name = name;
    return built;
}

// Each sample's file version is the one just written.
void markVersionsSaved(ZemEditViewModel& vm)
{
    for (auto& s : vm.model.samples)
        s.savedAudioIndex = s.editedAudioIndex;
}

// The editor reads the written file from now on: its rows are the samples' rows, the
// added audio lives there. When it does not open the old source stays and the save
// still counts. Returns whether the file became the source.
bool readWrittenFile(ZemEditViewModel& vm, const std::string& path)
{
    std::int16_t code = 0;
    std::string text;
    logic::LoadResult opened = ZemEditViewModel::buildFromKit(path, logic::zemEditReaderPolicy(), code, text);
    if (!opened.ok)
        return false;
    vm.fileSource = std::move(opened.source);
    std::unordered_map<std::uint64_t, std::int32_t> rows;
    const auto& written = vm.fileSource->model().samples;
    for (std::size_t i = 0; i < written.size(); ++i)
        rows.emplace(written[i].uid, static_cast<std::int32_t>(i));
    for (auto& s : vm.model.samples)
        if (const auto at = rows.find(s.uid); at != rows.end())
            s.kitPosition = at->second;
    for (auto& d : vm.model.articulations)
        d.nameEdited = false;
    for (auto& d : vm.model.layers)
        d.nameEdited = false;
    vm.model.definitionsChanged = false;
    vm.addedSampleIds.clear();
    vm.addedAudio.clear();
    return true;
}

// The legal name a save names its file with: no separators, no ".zem", never "." or "..".
std::string legalName(const std::string& typed)
{
    if (typed.empty())
        return {};
    juce::String name = juce::File::createLegalFileName(juce::String::fromUTF8(typed.c_str()));
    if (name.endsWithIgnoreCase(".zem"))
        name = name.dropLastCharacters(4);
    if (name.isEmpty() || name == "." || name == "..")
        return "Untitled";
    return name.toStdString();
}

// saveNewKit, told whether the kit had empty groups before the save's clean-up.
SaveResult writeNewKit(ZemEditViewModel& vm, const std::string& folder, const std::string& name,
                       const SaveRequest& request, bool emptyGroups)
{
    const std::string kitName = !name.empty() ? name : !vm.model.kitName.empty() ? vm.model.kitName : "Untitled";
    auto built = builtFor(vm, kitName);
    if (!built)
        return failed(built.error().message);
    BuiltKit kit = std::move(built).value();
    auto& mtad = kit.model.mtad;
    mtad.spec_version = 1;
    mtad.authoring_tool = "Kolvaren 6 editor";
    static const char* const kDrumWords[] = {"kick", "snare", "hh", "tom", "cymbal"};
    if (vm.model.drumType < 5)
        mtad.drum_type = kDrumWords[vm.model.drumType];
    else if (vm.model.drumType == 5)
        mtad.drum_type.reset();
    else
        mtad.drum_type = "unknown";
    if (folder.empty())
        return failed("no destination");
    if (!exists(folder) && ::mkdir(folder.c_str(), 0777) != 0)
        return failed("cannot create '" + folder + "'");
    const std::string destination = core::pathJoin(folder, kitName + ".zem");
    logic::SnapshotJob job = kitJobOf(vm, kit);
    job.kind = 0;
    SaveResult r = writeJob(vm, std::move(job), kit, destination, true, request);
    if (!r.ok)
        return r;
    vm.markSaved();
    if (vm.model.samplesRemoved || emptyGroups) {
        // Removed samples keep their audio only in memory: every later save writes the
        // whole kit again.
        vm.writtenWithoutSource = true;
        vm.savePath = destination;
        vm.saveKind = 0;
        return r;
    }
    markVersionsSaved(vm);
    if (readWrittenFile(vm, destination))
        vm.writtenWithoutSource = false;
    return r;
}

}  // namespace

SaveResult saveThroughZemSource(ZemEditViewModel& vm, const logic::SaveTarget& target, const SaveRequest& request)
{
    if (vm.fileSource == nullptr)
        return failed("nothing to save");
    auto built = builtFor(vm, request.name);
    if (!built)
        return failed(built.error().message);
    // A new file is not the publisher's: its certificate stays with the original.
    if (target.newFile)
        std::erase_if(built->model.mtad.kept_keys, [](const fmt::CborMapEntry& e) { return e.key == 15; });
    BuiltKit kit = std::move(built).value();
    logic::SnapshotJob job = kitJobOf(vm, kit);
    return writeJob(vm, std::move(job), kit, target.path, target.newFile, request);
}

SaveResult saveToSourceLocation(ZemEditViewModel& vm, const SaveRequest& request)
{
    if (vm.fileSource == nullptr)
        return failed("nothing to save");
    const logic::SaveTarget target = logic::resolveSaveTarget(vm.fileSource->path(), vm.fileSource->sourceKind(),
                                                              request.saveFolder, request.name, request.copyFolder);
    SaveResult r = saveThroughZemSource(vm, target, request);
    if (r.ok)
        vm.markSaved();
    return r;
}

SaveResult saveFromLegacySource(ZemEditViewModel& vm, const std::optional<logic::SaveTarget>& given,
                                const SaveRequest& request)
{
    if (vm.legacySource == nullptr || vm.fileSource != nullptr)
        return failed("nothing to save");
    const logic::SaveTarget target =
        given ? *given
              : logic::resolveSaveTarget(vm.legacySource->path(), vm.legacySource->sourceKind(), request.saveFolder,
                                         request.name, {});
    auto built = builtFor(vm, request.name);
    if (!built)
        return failed(built.error().message);
    BuiltKit kit = std::move(built).value();
    logic::SnapshotJob job = kitJobOf(vm, kit);
    SaveResult r = writeJob(vm, std::move(job), kit, target.path, target.newFile, request);
    if (r.ok)
        vm.markSaved();
    return r;
}

SaveResult saveNewKit(ZemEditViewModel& vm, const std::string& folder, const std::string& name,
                      const SaveRequest& request)
{
    return writeNewKit(vm, folder, name, request, logic::hasEmptyGroups(vm.model));
}

SaveResult buildSaveModel(ZemEditViewModel& vm, const SaveRequest& given)
{
    if (!vm.isLoaded())
        return failed("nothing to save");
    if (vm.model.sampleIndex.empty())
        return failed("no samples to save");
    SaveRequest request = given;
    request.name = legalName(given.name);
    const bool emptyGroups = logic::hasEmptyGroups(vm.model);
    // What undo reads of the source goes to a private copy before the save can take it away.
    if (emptyGroups || vm.model.samplesRemoved)
        if (auto kept = vm.retainUndoSource(); !kept)
            return failed(kept.error().message);

    // The file holds only used groups and new articulations carry their numbers: the
    // clean-up is applied for the write, and once the write succeeded it is the history's.
    std::map<std::uint64_t, std::uint64_t> targets;
    const std::vector<std::uint64_t> numbers = logic::numberArticulations(vm);
    for (std::size_t i = 0; i < numbers.size() && i < vm.model.articulations.size(); ++i)
        if (vm.model.articulations[i].newMark && numbers[i] != 0)
            targets[vm.model.articulations[i].id] = numbers[i];
    const bool renumbered = std::any_of(targets.begin(), targets.end(), [](const auto& t) { return t.first != t.second; });
    std::unique_ptr<logic::PruneEmptyGroupsCmd> cleanUp;
    if (emptyGroups || renumbered) {
        cleanUp = std::make_unique<logic::PruneEmptyGroupsCmd>(std::move(targets));
        if (!cleanUp->apply(vm))
            cleanUp.reset();
    }

    SaveResult r;
    const bool toCopy = !vm.undoSourcePath.empty();
    if (toCopy) {
        logic::SaveTarget target = logic::resolveSaveTarget(vm.savePath, vm.saveKind, request.saveFolder, request.name,
                                                            request.copyFolder);
        target.newFile = target.newFile || vm.mustCopy;
        r = vm.fileSource != nullptr ? saveThroughZemSource(vm, target, request)
                                     : saveFromLegacySource(vm, target, request);
        if (r.ok) {
            // The source stays on the copy, so its audio and the added audio are written
            // again by every later save.
            vm.markSaved();
            vm.savePath = r.savedPath;
            vm.saveKind = 3;
        }
    } else if (vm.writtenWithoutSource) {
        r = writeNewKit(vm, folderOf(vm.savePath), request.name.empty() ? core::pathStem(vm.savePath) : request.name,
                         request, emptyGroups);
    } else if (vm.fileSource != nullptr) {
        const bool toTarget = !vm.savePath.empty();
        r = toTarget ? saveThroughZemSource(vm, logic::resolveSaveTarget(vm.savePath, vm.saveKind, request.saveFolder,
                                                                          request.name, request.copyFolder),
                                            request)
                     : saveToSourceLocation(vm, request);
        if (r.ok) {
            vm.markSaved();
            markVersionsSaved(vm);
            readWrittenFile(vm, r.savedPath);
            vm.savePath.clear();
            vm.saveKind = 0;
        }
    } else if (vm.legacySource != nullptr) {
        r = saveFromLegacySource(vm, std::nullopt, request);
        if (r.ok) {
            markVersionsSaved(vm);
            readWrittenFile(vm, r.savedPath);
        }
    } else if (!vm.savePath.empty()) {
        r = failed("nothing to save");
    } else {
        r = writeNewKit(vm, request.saveFolder, request.name, request, emptyGroups);
    }

    if (!r.ok) {
        if (cleanUp != nullptr)
            cleanUp->revert(vm);
        return r;
    }
    // A save under a name names the kit as its file does.
    if (!request.name.empty())
        vm.model.kitName = request.name;
    if (cleanUp != nullptr) {
        // Handed to the history, which applies it again.
        cleanUp->revert(vm);
        vm.execute(std::move(cleanUp));
    }
    for (auto& d : vm.model.articulations)
        d.newMark = false;
    vm.markSaved();
    return r;
}

}  // namespace kv6::ui::zemedit
