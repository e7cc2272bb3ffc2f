/*
 * Opens a kit from a file, a converted legacy model or nothing, fills the working model from it,
 * and keeps the source for later reads of unchanged audio. Every way in runs reset first, then
 * fills the model, and sets loadState last. execute turns commands away unless that state is 1.
 * Before a save destroys what undo still reads, retainUndoSource moves the source onto a private
 * temporary copy, and the kit's real path lives on in savePath. Code that wants the kit's path
 * must therefore ask currentKitPath, not the source.
 */
#include "ui/zemedit/model/ZemEditViewModel.h"

#include "ui/zemedit/model/BandCentres.h"

#include "format/Save.h"
#include "library/core/CopyFile.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kv6::ui::zemedit::logic {

// Each row owns 2 * points_per_sample consecutive bytes, found by its position. With 4 points,
// position 3 covers bytes 24 to 31. A range that runs past the table gives an empty span and is
// not counted. The span is a view into the source's model and must not outlive it.
std::span<const std::uint8_t> ZemEditDataSource::peaks(std::uint32_t position)
{
    const fmt::PeakPart& peak = model().peak;
    const std::uint64_t points = peak.points_per_sample;
    if (points == 0)
        return {};
    const std::uint64_t length = 2 * points;
    const std::uint64_t start = static_cast<std::uint64_t>(position) * length;
    if (start + length > peak.data.size())
        return {};
    statistics.peakBytes += length;
    ++statistics.peakCalls;
    return {peak.data.data() + start, static_cast<std::size_t>(length)};
}

FileDataSource::FileDataSource(fmt::Zem6File f, std::string p) : file(std::move(f)), filePath(std::move(p))
{
    // Reads the member, because the parameter f has already been moved from.
    statistics.sampleRows = file.model.samples.size();
}

LegacyModelDataSource::LegacyModelDataSource(std::shared_ptr<const fmt::Zem6Model> m, std::string n)
    : kit(std::move(m)), name(std::move(n))
{
    statistics.sampleRows = kit->samples.size();
}

ZemEditViewModel::~ZemEditViewModel() { reset(); }

// On failure the caller's errorCode is always 3, while result.code keeps the reader's own code,
// which retainUndoSource passes on. On success the two output arguments are left untouched.
LoadResult ZemEditViewModel::buildFromKit(const std::string& path, const fmt::Zem6ReaderPolicy& policy,
                                          std::int16_t& errorCode, std::string& errorText)
{
    LoadResult result;
    auto opened = fmt::Zem6File::open(path, policy);
    if (opened.ok()) {
        result.source = std::make_unique<FileDataSource>(std::move(opened).value(), path);
        result.ok = true;
        return result;
    }
    errorCode = 3;
    errorText = opened.message();
    result.code = static_cast<std::int16_t>(opened.code());
    result.message = opened.message();
    return result;
}

bool ZemEditViewModel::load(const std::string& path, const fmt::Zem6ReaderPolicy& policy)
{
    errorCode = 0;
    errorText.clear();
    // The old source is released before the new file is opened, so a failed load cannot fall back
    // to it. This also runs before path is read, so path must not refer to a text that reset
    // clears, such as savePath.
    reset();
    std::int16_t slotCode = 0;
    std::string slotText;
    LoadResult result = buildFromKit(path, policy, slotCode, slotText);
    if (result.ok) {
        fileSource = std::move(result.source);
        model.fillFromSource(*fileSource);
        loadState = 1;
        return true;
    }
    if (slotCode != 0) {
        errorCode = slotCode;
        errorText = slotText;
    } else {
        errorCode = 3;
        errorText = result.message;
    }
    loadState = 2;
    return false;
}

void ZemEditViewModel::setSource(std::shared_ptr<const fmt::Zem6Model> kit, std::string name)
{
    errorCode = 0;
    errorText.clear();
    reset();
    if (kit == nullptr) {
        errorCode = 3;
        errorText = "legacy conversion unavailable for this zem";
        loadState = 2;
        return;
    }
    legacySource = std::make_unique<LegacyModelDataSource>(std::move(kit), std::move(name));
    model.fillFromSource(*legacySource);
    loadState = 1;
}

void ZemEditViewModel::reset()
{
    // Counters are raised, never set back to zero, so a number remembered from an earlier kit
    // cannot match again.
    ++loadGeneration;
    ++heldRevision;
    heldSamples.clear();
    heldPairs.clear();
    ++heldListRevision;
    auxMap.clear();
    fileSource.reset();
    legacySource.reset();
    borrowedSource = nullptr;
    borrowedOwner.reset();
    furtherOwned.reset();
    sharedObject.reset();
    sourceText.clear();
    savePath.clear();
    saveKind = 0;
    mustCopy = false;
    writtenWithoutSource = false;
    explicitSaveFolder.clear();
    previousFileSource.reset();
    previousLegacySource.reset();
    undoSourcePath.clear();
    // Drops this object's reference to the undo copy. The file is deleted now unless other work
    // still holds one. With undoSourcePath empty, the next kit can make its own copy.
    undoSourceHolder.reset();
    originAfterSave = 0;
    auxFlagA = 0;
    auxFlagB = 0;
    auxList.clear();
    addedAudio.clear();
    addedSampleIds.clear();
    editedAudio.clear();
}

void ZemEditViewModel::rebuildRows()
{
    ZemEditModel& m = model;
    m.clear();
    m.kitName = "Untitled";
    Def layer;
    layer.id = 1;
    layer.name = "Direct";
    layer.order = -1;
    layer.secondCode = 0;
    m.layers.push_back(std::move(layer));
    Def articulation;
    articulation.id = 1;
    articulation.name = "CENTER";
    articulation.order = -1;
    m.articulations.push_back(std::move(articulation));
    for (const char* name : {"Ghost", "Soft", "Medium", "Hard"}) {
        Band b;
        b.id = m.nextBandId++;
        b.name = name;
        b.centre = 0.0;
        m.bandOrder.push_back(b.id);
        m.bands.push_back(std::move(b));
    }
    m.refreshCenters();
    // Four bands need three boundaries.
    m.boundaries = {34, 68, 100};
    m.nextUid = 1;
    m.loaded = 1;
    ++m.structureRevision;
    ++m.editCount;
    ++m.contentRevision;
    ++m.samplesRevision;
    m.dropTargetBand = -1;
    m.draggedBoundary = -1;
    // Must follow the raise of editCount above, so that a new kit starts with no unsaved edits.
    m.savedCount = m.editCount;
    const BandCentersResult r = bandCentersFromBounds(m.boundaries);
    for (std::size_t k = 0; k < m.bands.size() && k < r.centres.size(); ++k)
        m.bands[k].centre = r.centres[k];
    if (!r.boundaries.empty())
        m.boundaries = r.boundaries;
    // Needed again because the centres, and possibly the boundaries, changed after the first call.
    m.refreshCenters();
}

void ZemEditViewModel::startNewKit()
{
    reset();
    rebuildRows();
    loadState = 1;
    errorCode = 0;
    errorText.clear();
}

// An empty path wins even when a converted model is given. Nothing is returned: a failure shows as
// loadState 2 with errorText.
void ZemEditViewModel::openKit(const std::string& path, std::shared_ptr<const fmt::Zem6Model> converted)
{
    if (path.empty())
        startNewKit();
    else if (converted != nullptr)
        setSource(std::move(converted), path);
    else
        load(path, zemEditReaderPolicy());
}

// The view model's own sources stay owned by it, so the pointer goes stale at the next reset.
// Fetch it again after retainUndoSource, which swaps the source.
ZemEditDataSource* ZemEditViewModel::dataSource() const
{
    if (fileSource != nullptr)
        return fileSource.get();
    if (legacySource != nullptr)
        return legacySource.get();
    return borrowedSource;
}

// An edited entry wins over added audio. With editedAudioIndex 2, entry 2 is returned; with -1 and
// savedAudioIndex 1, entry 0; with both negative, or an index past the list, the search goes on to
// the added audio.
std::shared_ptr<const ZemEditViewModel::AddedPcm> ZemEditViewModel::audioInMemory(const Sample& s) const
{
    if (const auto edited = editedAudio.find(s.uid); edited != editedAudio.end()) {
        // Once a save put an edit into the file, the audio from before the first edit
        // (the first entry) lives only here.
        const std::int32_t index = s.editedAudioIndex >= 0 ? s.editedAudioIndex : s.savedAudioIndex >= 0 ? 0 : -1;
        if (index >= 0 && static_cast<std::size_t>(index) < edited->second.size())
            return edited->second[static_cast<std::size_t>(index)];
    }
    if (const auto added = addedAudio.find(s.uid); added != addedAudio.end())
        return added->second;
    return nullptr;
}

std::string ZemEditViewModel::currentKitPath() const
{
    // Comes first because after retainUndoSource the source's own path is the temporary copy.
    if (!savePath.empty())
        return savePath;
    if (fileSource != nullptr)
        return fileSource->path();
    if (legacySource != nullptr)
        return legacySource->path();
    return {};
}

namespace {

// The holder of the undo copy: the file goes with its last reference.
std::shared_ptr<const std::string> holdUndoCopy(const std::string& path)
{
    // If the string allocation throws, no deleter exists yet and the catch removes the file. If
    // the shared_ptr constructor throws, it runs the deleter itself, and the second remove finds
    // nothing.
    try {
        return std::shared_ptr<const std::string>(new std::string(path), [](const std::string* p) {
            std::remove(p->c_str());
            delete p;
        });
    } catch (...) {
        std::remove(path.c_str());
        throw;
    }
}

}  // namespace

fmt::Result<fmt::Unit> ZemEditViewModel::retainUndoSource()
{
    // A second copy would be taken from the first one, so one per kit is enough.
    if (!undoSourcePath.empty() || (fileSource == nullptr && legacySource == nullptr))
        return fmt::success();
    const char* folder = std::getenv("TMPDIR");
    std::string copy = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/zem-edit-XXXXXX";
    // mkstemp creates the file and writes the chosen name into copy in place. From here on every
    // error path has to remove that file.
    const int fd = ::mkstemp(copy.data());
    if (fd < 0)
        return fmt::makeError(fmt::ErrorCode::WriteIo, "Cannot create the editor's undo file");
    ::close(fd);
    // Path and kind are read before the swap, since afterwards the source describes the copy.
    const std::string kitPath = currentKitPath();
    const std::int32_t kind = !savePath.empty()       ? saveKind
                              : fileSource != nullptr ? fileSource->sourceKind()
                                                      : legacySource->sourceKind();
    if (fileSource != nullptr) {
        const fmt::Zem6ReaderPolicy policy = zemEditReaderPolicy();
        if (auto written = fmt::rewriteZem6(fileSource->path(), copy, fileSource->model(), policy); !written) {
            std::remove(copy.c_str());
            return std::move(written).error();
        }
        std::int16_t code = 0;
        std::string text;
        // The copy is opened before any member changes, so an error leaves the editor on its
        // original source.
        LoadResult opened = buildFromKit(copy, policy, code, text);
        if (!opened.ok) {
            std::remove(copy.c_str());
            return fmt::makeError(static_cast<fmt::ErrorCode>(opened.code), opened.message);
        }
        // The replaced source is parked, not destroyed, so pointers and spans taken from it stay
        // valid until reset.
        previousFileSource = std::move(fileSource);
        fileSource = std::move(opened.source);
    } else {
        if (core::copyFile(legacySource->path(), copy) != 0) {
            std::remove(copy.c_str());
            return fmt::makeError(fmt::ErrorCode::WriteIo, "Cannot preserve the source for undo");
        }
        // Only the file's bytes are copied on disk. The converted rows are duplicated in memory,
        // and the new source pairs them with the copy's path.
        auto kit = std::make_shared<const fmt::Zem6Model>(legacySource->model());
        previousLegacySource = std::move(legacySource);
        legacySource = std::make_unique<LegacyModelDataSource>(std::move(kit), copy);
    }
    undoSourceHolder = holdUndoCopy(copy);
    undoSourcePath = copy;
    savePath = kitPath;
    saveKind = kind;
    mustCopy = kind == 1 || kind == 2 || kind == 4;
    return fmt::success();
}

void ZemEditViewModel::markSaved()
{
    model.savedCount = model.editCount;
    bool changed = false;
    for (auto& s : model.samples) {
        // model.samples can hold rows that are no longer live. A row counts as live only if the
        // index entry for its uid leads to this very element, so a stale row with the same uid is
        // skipped.
        const auto live = model.sampleIndex.find(s.uid);
        if (live == model.sampleIndex.end() || &model.samples[live->second] != &s || s.saved)
            continue;
        s.saved = true;
        changed = true;
    }
    if (changed)
        ++model.samplesRevision;
}

bool ZemEditViewModel::execute(std::unique_ptr<ZemCmd> command)
{
    // The count rises even when the command is then refused.
    ++model.editCount;
    // A failed load leaves the previous kit's tables behind, hidden: nothing edits them.
    if (!isLoaded())
        return false;
    // An active sink takes the command in place of the history. Whatever the sink leaves in the
    // pointer is destroyed on return.
    ZemHistorySink* sink = model.activeSink != nullptr ? model.activeSink : &model.history;
    return sink->record(command, *this);
}

}  // namespace kv6::ui::zemedit::logic
