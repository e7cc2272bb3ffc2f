#include "ui/zemedit/model/ZemEditViewModel.h"

#include "ui/zemedit/model/BandCentres.h"

namespace kv6::ui::zemedit::logic {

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
    statistics.sampleRows = file.model.samples.size();
}

LegacyModelDataSource::LegacyModelDataSource(std::shared_ptr<const fmt::Zem6Model> m, std::string n)
    : kit(std::move(m)), name(std::move(n))
{
    statistics.sampleRows = kit->samples.size();
}

ZemEditViewModel::~ZemEditViewModel() { reset(); }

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
    m.boundaries = {34, 68, 100};
    m.nextUid = 1;
    m.loaded = 1;
    ++m.structureRevision;
    ++m.editCount;
    ++m.contentRevision;
    ++m.samplesRevision;
    m.dropTargetBand = -1;
    m.draggedBoundary = -1;
    m.savedCount = m.editCount;
    const BandCentersResult r = bandCentersFromBounds(m.boundaries);
    for (std::size_t k = 0; k < m.bands.size() && k < r.centres.size(); ++k)
        m.bands[k].centre = r.centres[k];
    if (!r.boundaries.empty())
        m.boundaries = r.boundaries;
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

void ZemEditViewModel::openKit(const std::string& path, std::shared_ptr<const fmt::Zem6Model> converted)
{
    if (path.empty())
        startNewKit();
    else if (converted != nullptr)
        setSource(std::move(converted), path);
    else
        load(path, zemEditReaderPolicy());
}

ZemEditDataSource* ZemEditViewModel::dataSource() const
{
    if (fileSource != nullptr)
        return fileSource.get();
    if (legacySource != nullptr)
        return legacySource.get();
    return borrowedSource;
}

bool ZemEditViewModel::execute(std::unique_ptr<ZemCmd> command)
{
    ++model.editCount;
    // A failed load leaves the previous kit's tables behind, hidden: nothing edits them.
    if (!isLoaded())
        return false;
    ZemHistorySink* sink = model.activeSink != nullptr ? model.activeSink : &model.history;
    return sink->record(command, *this);
}

}  // namespace kv6::ui::zemedit::logic
