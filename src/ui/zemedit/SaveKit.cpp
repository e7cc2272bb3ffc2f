// Saving the working kit: the kit model built from the editor's model over the opened
// kit, its unsaved-work snapshot job, and the checked write through a temporary file.
#include "format/Payload.h"
#include "runtime/Checksums.h"
#include "ui/zemedit/RoomLinks.h"
#include "ui/zemedit/model/Snapshot.h"
#include "ui/zemedit/model/ZemEditSave.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace kv6::ui::zemedit {

namespace {

// The payload uid after every uid the source kit and the working model use.
std::uint64_t firstFreeUid(const fmt::Zem6Model& base, const logic::ZemEditModel& m)
{
    std::uint64_t high = std::max<std::uint64_t>(base.mtad.next_uid, 1) - 1;
    for (const auto& row : base.samples)
        high = std::max({high, row.uid, row.audi_uid, row.audt_uid.value_or(0)});
    for (const auto& s : m.samples)
        high = std::max(high, s.uid);
    return high + 1;
}

// The AUDI payload of float audio: codec 0, 32-bit float, the whole sample from frame 0,
// the BLAKE2b-128 of the floats' bytes.
fmt::Result<fmt::Bytes> floatPayload(const logic::ZemEditViewModel::AddedPcm& pcm)
{
    if (pcm.channels < 1 || pcm.rate < 1 || pcm.audio.empty())
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "audio without frames");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.audio.data());
    const std::size_t size = pcm.audio.size() * sizeof(float);
    fmt::PayloadHead head;
    head.codec = 0;
    head.bits = 32;
    head.sample_rate = static_cast<std::uint32_t>(pcm.rate);
    head.channels = static_cast<std::uint16_t>(std::min(pcm.channels, 0xFFFF));
    head.role = 0;
    head.flags = 1;
    head.first_frame = 0;
    head.frames = pcm.audio.size() / static_cast<std::size_t>(pcm.channels);
    head.plain_bytes = size;
    head.plain_hash = fmt::blake2b128(bytes, size);
    head.max_blocksize = 0;
    return fmt::buildPayload(head, fmt::ByteView(bytes, size));
}

bool isLive(const logic::ZemEditModel& m, const logic::Sample& s)
{
    const auto it = m.sampleIndex.find(s.uid);
    return it != m.sampleIndex.end() && it->second < m.samples.size() && &m.samples[it->second] == &s;
}

}  // namespace

fmt::Result<BuiltKit> buildKitModel(const logic::ZemEditViewModel& vm)
{
    const logic::ZemEditModel& m = vm.model;
    const logic::ZemEditDataSource* source = vm.dataSource();
    static const fmt::Zem6Model empty;
    const fmt::Zem6Model& base = source != nullptr ? source->model() : empty;

    BuiltKit out;
    fmt::Zem6Model& k = out.model;
    k.mtad = base.mtad;
    k.lgcy = base.lgcy;
    k.preserved_chunks = base.preserved_chunks;
    k.peak.points_per_sample = base.peak.points_per_sample;
    // The summary counts the opened rows; the reader checks it against the rows written.
    k.summ = {};
    k.mtad.instrument_name = m.kitName.empty() ? std::optional<std::string>() : std::optional<std::string>(m.kitName);
    k.mtad.authoring_tool = "Kolvaren 6 editor";

    std::map<std::uint64_t, const fmt::LayerEntry*> baseLayers;
    for (const auto& row : base.mtad.layers)
        baseLayers[row.id] = &row;
    k.mtad.layers.clear();
    for (const auto& d : m.layers) {
        const auto it = baseLayers.find(d.id);
        fmt::LayerEntry row = it != baseLayers.end() ? *it->second : fmt::LayerEntry{};
        row.id = d.id;
        row.name = d.name;
        row.room_channel = d.channelCode;
        if (d.defaultLevel)
            row.level = d.defaultLevel;
        else if (d.recordedLevel)
            row.level = d.recordedLevel;
        k.mtad.layers.push_back(std::move(row));
    }
    std::map<std::uint64_t, const fmt::ArticulationEntry*> baseArts;
    for (const auto& row : base.mtad.articulations)
        baseArts[row.id] = &row;
    k.mtad.articulations.clear();
    for (const auto& d : m.articulations) {
        const auto it = baseArts.find(d.id);
        fmt::ArticulationEntry row = it != baseArts.end() ? *it->second : fmt::ArticulationEntry{};
        row.id = d.id;
        row.name = d.name;
        k.mtad.articulations.push_back(std::move(row));
    }
    k.mtad.dynamics.clear();
    const std::size_t bandCount = m.bandOrder.size();
    for (std::size_t i = 0; i < bandCount; ++i) {
        const logic::Band* band = nullptr;
        for (const auto& b : m.bands)
            if (b.id == m.bandOrder[i])
                band = &b;
        fmt::DynamicsEntry row = band != nullptr && band->kitRecord ? *band->kitRecord : fmt::DynamicsEntry{};
        row.band = i + 1;
        if (band != nullptr)
            row.name = band->name;
        const double lo = i == 0 || i - 1 >= m.boundaries.size() ? 0.0 : m.boundaries[i - 1] / 127.0;
        const double hi = i + 1 == bandCount || i >= m.boundaries.size() ? 1.0 : m.boundaries[i] / 127.0;
        row.range_lo = lo;
        row.range_hi = hi;
        k.mtad.dynamics.push_back(std::move(row));
    }

    std::unordered_map<std::uint64_t, std::size_t> baseRows;
    for (std::size_t i = 0; i < base.samples.size(); ++i)
        baseRows[base.samples[i].uid] = i;
    const std::size_t stride = static_cast<std::size_t>(base.peak.points_per_sample) * 2;
    const bool withPeaks = !base.peak.data.empty() && stride != 0;
    std::uint64_t nextPayload = firstFreeUid(base, m);

    for (const auto& s : m.samples) {
        if (!isLive(m, s))
            continue;
        const auto at = baseRows.find(s.uid);
        const bool fromKit = at != baseRows.end();
        fmt::SmplEntry row = fromKit ? base.samples[at->second] : fmt::SmplEntry{};
        row.uid = s.uid;
        row.name = s.name;
        if (s.layer < 0 || static_cast<std::size_t>(s.layer) >= m.layers.size() || s.articulation < 0 ||
            static_cast<std::size_t>(s.articulation) >= m.articulations.size())
            return fmt::makeError(fmt::ErrorCode::ModelInvalid,
                                  "sample uid " + std::to_string(s.uid) + " has no room channel or articulation");
        row.layer = m.layers[static_cast<std::size_t>(s.layer)].id;
        row.articulation = m.articulations[static_cast<std::size_t>(s.articulation)].id;
        const std::int32_t position = m.bandPosition(s.bandId);
        row.band = position < 0 ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(position + 1);
        row.aux17 = s.mute != 0;
        row.aux18 = s.solo != 0;

        // Audio the kit file does not hold yet: an edited version, else the added buffer.
        std::shared_ptr<const logic::ZemEditViewModel::AddedPcm> pcm;
        if (s.editedAudioIndex >= 0) {
            const auto edited = vm.editedAudio.find(s.uid);
            if (edited == vm.editedAudio.end() ||
                static_cast<std::size_t>(s.editedAudioIndex) >= edited->second.size())
                return fmt::makeError(fmt::ErrorCode::ModelInvalid,
                                      "edited sample uid " + std::to_string(s.uid) + " has no audio payload");
            pcm = edited->second[static_cast<std::size_t>(s.editedAudioIndex)];
        } else if (!fromKit) {
            const auto added = vm.addedAudio.find(s.uid);
            if (added == vm.addedAudio.end())
                return fmt::makeError(fmt::ErrorCode::ModelInvalid,
                                      "added sample uid " + std::to_string(s.uid) + " has no audio payload");
            pcm = added->second;
        }
        if (pcm != nullptr) {
            fmt::PayloadBlob blob;
            blob.uid = nextPayload++;
            blob.type = fmt::chunk::AUDI;
            auto payload = floatPayload(*pcm);
            if (!payload)
                return fmt::makeError(fmt::ErrorCode::ModelInvalid,
                                      "sample uid " + std::to_string(s.uid) + ": " + payload.error().message);
            blob.bytes = std::move(payload).value();
            if (fromKit)
                out.replaced.push_back(row.audi_uid);
            row.audi_uid = blob.uid;
            row.codec = 0;
            row.audt_uid.reset();
            row.head_frames.reset();
            row.rate = static_cast<std::uint64_t>(pcm->rate);
            row.bits = 32;
            row.channels = static_cast<std::uint64_t>(pcm->channels);
            row.frames = pcm->audio.size() / static_cast<std::size_t>(std::max(1, pcm->channels));
            row.plain_hash.reset();
            row.aux12 = s.valueB;
            row.aux13 = s.valueA;
            out.staged.push_back(std::move(blob));
        }
        const std::uint64_t frames = row.frames.value_or(s.frames);
        if (s.playStart != 0 || (s.playEnd != 0 && s.playEnd != frames)) {
            row.playback_start = s.playStart;
            row.playback_end = s.playEnd == 0 ? frames : std::min<std::uint64_t>(s.playEnd, frames);
        } else if (pcm != nullptr) {
            row.playback_start.reset();
            row.playback_end.reset();
        }
        if (withPeaks) {
            if (fromKit && pcm == nullptr && (at->second + 1) * stride <= base.peak.data.size())
                k.peak.data.insert(k.peak.data.end(), base.peak.data.begin() + static_cast<std::ptrdiff_t>(at->second * stride),
                                   base.peak.data.begin() + static_cast<std::ptrdiff_t>((at->second + 1) * stride));
            else
                k.peak.data.insert(k.peak.data.end(), stride, 0);
        }
        k.samples.push_back(std::move(row));
    }
    if (k.samples.empty())
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "no samples to save");
    k.mtad.next_uid = std::max(nextPayload, firstFreeUid(base, m));
    // Room samples added or moved are linked to their direct samples, with the user's own pairs.
    std::map<std::uint64_t, std::uint64_t> choices(m.partnerOverrides.begin(), m.partnerOverrides.end());
    logic::linkPluginRoomSamples(k, base, nullptr, nullptr, choices);
    return out;
}

namespace {

// The job of the built kit: over the opened file's audio chunks when there is one.
logic::SnapshotJob jobOf(const logic::ZemEditViewModel& vm, BuiltKit built)
{
    logic::SnapshotJob job;
    job.model = std::move(built.model);
    job.staged = std::move(built.staged);
    job.replacedUids = std::move(built.replaced);
    if (vm.fileSource != nullptr) {
        job.kind = 1;
        job.sourcePath = vm.fileSource->path();
        job.readerPolicy = logic::zemEditReaderPolicy();
        job.payloadsChanged = true;
        job.structureChanged = true;
        job.sourceSampleCount = vm.fileSource->model().samples.size();
    }
    return job;
}

}  // namespace

fmt::Result<logic::SnapshotJob> buildSnapshotJob(const logic::ZemEditViewModel& vm, const std::string& zemPath)
{
    if (!vm.isLoaded())
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "nothing to snapshot");
    auto built = buildKitModel(vm);
    if (!built)
        return std::move(built).error();
    logic::SnapshotJob job = jobOf(vm, std::move(built).value());
    if (vm.dataSource() == nullptr)
        job.model.mtad.description = "Kolvaren 6 editor snapshot";
    job.editCount = vm.model.editCount;
    job.editedKitPath = zemPath;
    job.namePrefix = logic::makeHexId(zemPath, vm.model.kitName);
    return job;
}

SaveResult buildSaveModel(logic::ZemEditViewModel& vm, const juce::File& folder, const std::string& fileName)
{
    SaveResult r;
    const auto fail = [&r](std::string message) {
        r.ok = false;
        r.errorCode = 455;
        r.message = std::move(message);
        return r;
    };
    if (!vm.isLoaded())
        return fail("no kit is loaded");
    if (vm.legacySource != nullptr)
        return fail("a converted legacy kit cannot be saved yet");
    std::string name = juce::File::createLegalFileName(juce::String::fromUTF8(fileName.c_str())).toStdString();
    if (name.empty() || name == "." || name == "..")
        name = "Untitled";
    if (!juce::String(name).endsWithIgnoreCase(".zem"))
        name += ".zem";
    if (folder == juce::File() || !folder.isDirectory())
        return fail("the save folder does not exist");
    if (folder.getParentDirectory() == folder)
        return fail("a kit is never saved directly into the root folder");
    const juce::File destination = folder.getChildFile(juce::String::fromUTF8(name.c_str()));
    if (destination.isDirectory())
        return fail("'" + destination.getFullPathName().toStdString() + "' is a folder");

    auto built = buildKitModel(vm);
    if (!built)
        return fail(built.error().message);
    logic::SnapshotJob job = jobOf(vm, std::move(built).value());
    job.targetPath = destination.getFullPathName().toStdString();
    auto written = logic::writeSnapshot(job);
    if (!written)
        return fail(written.error().message);
    r.ok = true;
    r.savedPath = written.value();
    return r;
}

}  // namespace kv6::ui::zemedit
