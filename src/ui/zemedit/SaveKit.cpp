// Saving the working kit: the kit model built from the editor's model over the opened
// kit, its unsaved-work snapshot job, and the checked write through a temporary file;
// the overlay's save flow (the save dialog, the save chooser's routes, the hooks after a
// save) and closing with unsaved edits.
#include "format/Payload.h"
#include "runtime/Paths.h"
#include "ui/zemedit/ZemEditOverlay.h"
#include "runtime/Checksums.h"
#include "ui/zemedit/RoomLinks.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/model/Snapshot.h"
#include "ui/zemedit/model/ZemEditSave.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace kv6::ui::zemedit {

namespace {

// The payload uid after every uid the source kit and the working model use.
std::uint64_t firstFreeUid(const fmt::Zem6Model& base, const logic::ZemEditModel& m)
{
    // The stored counter is a lower bound and the rows can raise it. With next_uid 50 and a
    // highest row uid of 80 the result is 81; with next_uid 0 and no rows it is 1, so uid 0 is not
    // handed out.
    std::uint64_t high = std::max<std::uint64_t>(base.mtad.next_uid, 1) - 1;
    for (const auto& row : base.samples)
        high = std::max({high, row.uid, row.audi_uid, row.audt_uid.value_or(0)});
    for (const auto& s : m.samples)
        high = std::max(high, s.uid);
    return high + 1;
}

// The AUDI payload of float audio: codec 0, 32-bit float, the whole sample from frame 0,
// the BLAKE2b-128 of the floats' bytes. It refers to the audio, which never changes.
fmt::Result<logic::FloatStage> floatPayload(std::uint64_t uid,
                                            const std::shared_ptr<const logic::ZemEditViewModel::AddedPcm>& shared)
{
    const logic::ZemEditViewModel::AddedPcm& pcm = *shared;
    // Rejecting zero channels here also protects the frame division further down.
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
    // Frames are counted per channel: 96000 interleaved floats in 2 channels make 48000 frames.
    head.frames = pcm.audio.size() / static_cast<std::size_t>(pcm.channels);
    head.plain_bytes = size;
    // A hash already stored with the buffer is reused, which saves a pass over the audio on
    // repeated saves and snapshots.
    head.plain_hash = pcm.hash ? *pcm.hash : fmt::blake2b128(bytes, size);
    head.max_blocksize = 0;
    if (auto valid = fmt::PayloadHead::validate(head); !valid)
        return std::move(valid).error();
    logic::FloatStage stage;
    stage.uid = uid;
    stage.head = fmt::PayloadHead::write(head);
    // This shares ownership of the whole AddedPcm while pointing at its audio vector. The floats
    // are not copied, and they stay alive as long as the stage does.
    stage.audio = std::shared_ptr<const std::vector<float>>(shared, &pcm.audio);
    return stage;
}

// Compares addresses, so s must be a reference into m.samples; a copy would be reported as not
// live. If uid 7 sits in rows 2 and 5 and the index names row 5, row 2 is left out of the saved
// kit.
bool isLive(const logic::ZemEditModel& m, const logic::Sample& s)
{
    const auto it = m.sampleIndex.find(s.uid);
    return it != m.sampleIndex.end() && it->second < m.samples.size() && &m.samples[it->second] == &s;
}

}  // namespace

// Starts from the opened kit's records and lays the editor's groups and samples over them, so
// fields the editor does not carry survive. Linking room samples comes last, on the finished rows.
// The first sample that cannot be written fails the whole build, and the view model itself is not
// changed.
fmt::Result<BuiltKit> buildKitModel(const logic::ZemEditViewModel& vm)
{
    const logic::ZemEditModel& m = vm.model;
    const logic::ZemEditDataSource* source = vm.dataSource();
    // Static because base refers to it for the rest of the function. With no source, the lookups
    // below find nothing and each row starts blank.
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
        // A layer known to the kit keeps its other fields from the opened row; a new one begins
        // with defaults.
        fmt::LayerEntry row = it != baseLayers.end() ? *it->second : fmt::LayerEntry{};
        row.id = d.id;
        row.name = d.name;
        row.room_channel = d.channelCode;
        // The default level takes precedence over the recorded one. With neither set, a level
        // copied from the opened row stays.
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
    // Bands are renumbered from 1 in bandOrder, so a reordered or removed band leaves no gap in
    // the numbers.
    for (std::size_t i = 0; i < bandCount; ++i) {
        const logic::Band* band = nullptr;
        for (const auto& b : m.bands)
            if (b.id == m.bandOrder[i])
                band = &b;
        fmt::DynamicsEntry row = band != nullptr && band->kitRecord ? *band->kitRecord : fmt::DynamicsEntry{};
        row.band = i + 1;
        if (band != nullptr)
            row.name = band->name;
        // Boundaries are on a 0 to 127 scale and are stored as fractions. Three bands with
        // boundaries 42 and 84 get 0 to 0.331, 0.331 to 0.661 and 0.661 to 1. The outer edges are
        // fixed at 0 and 1, which are also used where a boundary is missing.
        const double lo = i == 0 || i - 1 >= m.boundaries.size() ? 0.0 : m.boundaries[i - 1] / 127.0;
        const double hi = i + 1 == bandCount || i >= m.boundaries.size() ? 1.0 : m.boundaries[i] / 127.0;
        row.range_lo = lo;
        row.range_hi = hi;
        k.mtad.dynamics.push_back(std::move(row));
    }

    std::unordered_map<std::uint64_t, std::size_t> baseRows;
    for (std::size_t i = 0; i < base.samples.size(); ++i)
        baseRows[base.samples[i].uid] = i;
    // Each sample owns one block of this many consecutive values in peak.data: 100 points give a
    // block of 200.
    const std::size_t stride = static_cast<std::size_t>(base.peak.points_per_sample) * 2;
    const bool withPeaks = !base.peak.data.empty() && stride != 0;
    // New payloads are numbered upward from here, beyond the uids used by the source rows and the
    // working samples, so none of them collides.
    std::uint64_t nextPayload = firstFreeUid(base, m);

    for (const auto& s : m.samples) {
        if (!isLive(m, s))
            continue;
        const auto at = baseRows.find(s.uid);
        const bool fromKit = at != baseRows.end();
        fmt::SmplEntry row = fromKit ? base.samples[at->second] : fmt::SmplEntry{};
        row.uid = s.uid;
        row.name = s.name;
        // The model refers to groups by index and the file by id. An index out of range has no id
        // to write, so it stops the save before the lookups below.
        if (s.layer < 0 || static_cast<std::size_t>(s.layer) >= m.layers.size() || s.articulation < 0 ||
            static_cast<std::size_t>(s.articulation) >= m.articulations.size())
            return fmt::makeError(fmt::ErrorCode::ModelInvalid,
                                  "sample uid " + std::to_string(s.uid) + " has no room channel or articulation");
        row.layer = m.layers[static_cast<std::size_t>(s.layer)].id;
        row.articulation = m.articulations[static_cast<std::size_t>(s.articulation)].id;
        const std::int32_t position = m.bandPosition(s.bandId);
        // Positions count from 0 and stored bands from 1, so position 2 is written as band 3. A
        // sample outside the band order gets no band.
        row.band = position < 0 ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(position + 1);
        row.aux17 = s.mute != 0;
        row.aux18 = s.solo != 0;

        // Audio the kit file does not hold yet: another version than the file's, else an
        // added sample's buffer.
        std::shared_ptr<const logic::ZemEditViewModel::AddedPcm> pcm;
        // A kit sample whose version index equals the saved one keeps pointing at its payload in
        // the file. Going back to the saved version therefore needs no new payload, while an added
        // sample needs its buffer in memory.
        if (s.editedAudioIndex != s.savedAudioIndex || !fromKit) {
            pcm = vm.audioInMemory(s);
            if (pcm == nullptr)
                return fmt::makeError(fmt::ErrorCode::ModelInvalid,
                                      (fromKit ? "edited sample uid " : "added sample uid ") + std::to_string(s.uid) +
                                          " has no audio payload");
        }
        if (pcm != nullptr) {
            auto payload = floatPayload(nextPayload++, pcm);
            if (!payload)
                return fmt::makeError(fmt::ErrorCode::ModelInvalid,
                                      "sample uid " + std::to_string(s.uid) + ": " + payload.error().message);
            // The old payload uid must be noted before the next assignment overwrites it; kitJobOf
            // passes this list on as the replaced payloads.
            if (fromKit)
                out.replaced.push_back(row.audi_uid);
            row.audi_uid = payload->uid;
            row.codec = 0;
            // These two fields were copied from the opened row and describe the former payload, so
            // they are cleared along with the switch to the new one.
            row.audt_uid.reset();
            row.head_frames.reset();
            row.rate = static_cast<std::uint64_t>(pcm->rate);
            row.bits = 32;
            row.channels = static_cast<std::uint64_t>(pcm->channels);
            row.frames = pcm->audio.size() / static_cast<std::size_t>(std::max(1, pcm->channels));
            row.plain_hash.reset();
            row.aux12 = s.valueB;
            row.aux13 = s.valueA;
            out.floats.push_back(std::move(payload).value());
        }
        // The row's own count comes first, since new audio has just set it; the model's count
        // fills in when the row has none.
        const std::uint64_t frames = row.frames.value_or(s.frames);
        // An end of 0 stands for the end of the sample. With 48000 frames, bounds 0 to 48000 store
        // nothing, 100 to 0 stores 100 to 48000, and 0 to 60000 is cut to 0 to 48000.
        if (s.playStart != 0 || (s.playEnd != 0 && s.playEnd != frames)) {
            row.playback_start = s.playStart;
            row.playback_end = s.playEnd == 0 ? frames : std::min<std::uint64_t>(s.playEnd, frames);
        } else {
            // The whole sample plays: a trim taken back leaves no bounds behind.
            row.playback_start.reset();
            row.playback_end.reset();
        }
        // The model's hash decides in both directions, so a hash copied from the opened row does
        // not outlast audio it no longer matches.
        if (s.hasContentHash)
            row.plain_hash = s.contentHash;
        else
            row.plain_hash.reset();
        logic::storeHitStrength(row, s.measure);
        logic::storeSortLock(row, s.sortLock != 0);
        // One block is appended per written row, which keeps peak.data in step with k.samples.
        // With a stride of 200, an unchanged sample from source row 3 copies values 600 to 799.
        // New audio, or a source block that is cut short, gets zeros to hold its place.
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
    // Every definition once, never id 0: the reader would take the first of two.
    const auto distinct = [](const auto& list, auto idOf) {
        std::set<std::uint64_t> seen;
        for (const auto& e : list)
            if (idOf(e) == 0 || !seen.insert(idOf(e)).second)
                return false;
        return true;
    };
    // Band numbers, articulation ids and layer ids are checked separately, so the same number may
    // appear once in each list.
    if (!distinct(k.mtad.dynamics, [](const fmt::DynamicsEntry& e) { return e.band; }) ||
        !distinct(k.mtad.articulations, [](const fmt::ArticulationEntry& e) { return e.id; }) ||
        !distinct(k.mtad.layers, [](const fmt::LayerEntry& e) { return e.id; }))
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "duplicate or missing group definition");
    // Covers the payload uids just handed out: if numbering began at 120 and two payloads were
    // made, 122 is stored and the next session starts there.
    k.mtad.next_uid = std::max(nextPayload, firstFreeUid(base, m));
    // Room samples added or moved are linked to their direct samples, with the user's own pairs.
    std::map<std::uint64_t, std::uint64_t> choices(m.partnerOverrides.begin(), m.partnerOverrides.end());
    std::vector<logic::roommatch::WhyCode> whys;
    // Needs the complete row list, because it pairs samples within k. The names it could not pair
    // and the rule it used go back to the caller in out, for the notice after a save.
    out.unpairedNames = logic::linkPluginRoomSamples(k, base, &whys, &out.pairingRule, choices);
    for (const logic::roommatch::WhyCode why : whys)
        out.unpairedReasons.push_back(static_cast<std::uint8_t>(why));
    return out;
}

// Takes the built kit by value and moves its parts into the job, so the audio buffers are handed
// over and not duplicated. With neither kind of source open, kind, sourcePath and the change flags
// keep their defaults.
logic::SnapshotJob kitJobOf(const logic::ZemEditViewModel& vm, BuiltKit built)
{
    logic::SnapshotJob job;
    // Read before the moves below, which leave the lists in built emptied.
    const bool newAudio = !built.floats.empty() || !built.staged.empty();
    job.model = std::move(built.model);
    job.staged = std::move(built.staged);
    job.floats = std::move(built.floats);
    job.replacedUids = std::move(built.replaced);
    // The copy the source may be keeps its file while the job reads it.
    job.shared = vm.undoSourceHolder;
    if (vm.fileSource != nullptr) {
        job.kind = 1;
        job.sourcePath = vm.fileSource->path();
        job.readerPolicy = logic::zemEditReaderPolicy();
        job.sourceSampleCount = vm.fileSource->model().samples.size();
        // Without new audio and with the same rows only the metadata is written again.
        job.payloadsChanged = newAudio;
        // Comparing counts is enough beside payloadsChanged: one sample added and one removed
        // leave the count equal, but the added one brings a float payload and sets that flag.
        job.structureChanged = job.model.samples.size() != job.sourceSampleCount;
    } else if (vm.legacySource != nullptr) {
        // The converted kit's audio is imported from its file again; replaced payloads stay out.
        job.kind = 2;
        job.sourcePath = vm.legacySource->path();
        // Copied from the job, since built.replaced has already been moved into it.
        job.droppedUids = job.replacedUids;
    }
    return job;
}

// Builds the same model as a save but writes nothing itself. It fails when no kit is loaded or
// when buildKitModel refuses the current state, for example a kit with no samples.
fmt::Result<logic::SnapshotJob> buildSnapshotJob(const logic::ZemEditViewModel& vm, const std::string& zemPath)
{
    if (!vm.isLoaded())
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "nothing to snapshot");
    auto built = buildKitModel(vm);
    if (!built)
        return std::move(built).error();
    logic::SnapshotJob job = kitJobOf(vm, std::move(built).value());
    if (vm.dataSource() == nullptr)
        job.model.mtad.description = "Kolvaren 6 editor snapshot";
    // Records which state of the work the snapshot holds, as the count can go up again while the
    // job is being processed.
    job.editCount = vm.model.editCount;
    job.editedKitPath = zemPath;
    // Derived from the path and kit name, the same inputs the save routes use for sessionKey.
    // finishSave relies on that match to discard the right snapshots, so the two must change
    // together.
    job.namePrefix = logic::makeHexId(zemPath, vm.model.kitName);
    return job;
}

// ------------------------------------------------------------- the overlay's save flow

namespace {

juce::String saveText(const std::string& s)
{
    return juce::String::fromUTF8(s.c_str());
}

// The part before the last separator; empty when there is none or it is the first character.
std::string saveFolderPart(const std::string& path)
{
    // Both separators count: "C:/Kits/A.zem" gives "C:/Kits", while "A.zem" and "/A.zem" give an
    // empty string, which saveToChosen treats as no destination.
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

// base, then base_1 .. base_9999, then base_copy: the first without a file in the folder.
std::string firstFreeSaveName(const std::string& folder, const std::string& base)
{
    const auto taken = [&folder](const std::string& name) {
        return juce::File(saveText(core::pathJoin(folder, name + ".zem"))).exists();
    };
    if (!taken(base))
        return base;
    // If Snare.zem and Snare_1.zem exist, the result is Snare_2. The name comes back without the
    // extension, as the save request expects it.
    for (int n = 1; n <= 9999; ++n)
        if (!taken(base + "_" + std::to_string(n)))
            return base + "_" + std::to_string(n);
    return base + "_copy";
}

}  // namespace

ZemEditOverlay::SaveDialogContent::SaveDialogContent(bool canOverwrite, const juce::String& defaultName)
{
    // Sharing a radio group makes the two toggles exclusive, so the save callback needs to read
    // just the overwrite one.
    overwriteToggle.setRadioGroupId(1);
    saveAsToggle.setRadioGroupId(1);
    overwriteToggle.setEnabled(canOverwrite);
    (canOverwrite ? overwriteToggle : saveAsToggle).setToggleState(true, juce::dontSendNotification);
    // Set without a notification and before onTextChange is attached; otherwise filling in the
    // default name would count as typing and switch the choice to a new file.
    nameEditor.setText(defaultName, false);
    nameEditor.setSelectAllWhenFocused(true);
    // Typing a name means a new file.
    nameEditor.onTextChange = [this] { saveAsToggle.setToggleState(true, juce::dontSendNotification); };
    addAndMakeVisible(overwriteToggle);
    addAndMakeVisible(saveAsToggle);
    addAndMakeVisible(nameEditor);
    setSize(360, 92);
}

void ZemEditOverlay::SaveDialogContent::resized()
{
    const int w = getWidth(), h = getHeight();
    // Each size is limited by what is left, so a small window gives zero heights and not negative
    // ones. At 360 by 92 the overwrite row is 26 high, the second toggle sits at y 32 with height
    // 28, and the name field covers x 92 to 360 at y 34 with height 24.
    const int row1 = std::min(h, 26);
    overwriteToggle.setBounds(0, 0, w, row1);
    const int gap = std::min(h - row1, 6);
    const int labelWidth = std::min(w, 92);
    const int row2 = std::min(h - row1 - gap, 28);
    saveAsToggle.setBounds(0, row1 + gap, labelWidth, row2);
    nameEditor.setBounds(labelWidth, row1 + gap + 2, std::max(0, w - labelWidth), std::max(0, row2 - 4));
}

// The target of an earlier save outranks the opened source, because that file is what a further
// save would overwrite. A result of -1 means a new kit with no file behind it.
int ZemEditOverlay::contentClass() const
{
    if (!viewModel.savePath.empty())
        return viewModel.saveKind;
    if (viewModel.fileSource != nullptr)
        return viewModel.fileSource->sourceKind();
    if (viewModel.legacySource != nullptr)
        return viewModel.legacySource->sourceKind();
    return -1;
}

std::string ZemEditOverlay::saveAsCopyFolder() const
{
    // Set by saveToChosen for the length of one copy save; it overrides the rule below for that
    // call.
    if (!viewModel.explicitSaveFolder.empty())
        return viewModel.explicitSaveFolder;
    const std::string current = currentZemPath();
    // A kit opened from inside the working copy's folder saves its copies to the configured save
    // folder. All the paths involved must be known; otherwise the empty result means that no copy
    // folder applies.
    if (!deps.workingCopyPath.empty() && !deps.saveFolder.empty() && !current.empty() &&
        logic::isSameOrInside(current, deps.workingCopyPath))
        return deps.saveFolder;
    return {};
}

std::string ZemEditOverlay::saveDialogName() const
{
    const std::string userZems =
        deps.userZemsFolder.empty() ? userZemsFolder().getFullPathName().toStdString() : deps.userZemsFolder;
    const juce::File userFolder(saveText(userZems));
    // A copy folder takes precedence over the target and source paths, so the suggested name is
    // one that is still free in the folder where the copy will go.
    if (const std::string copies = saveAsCopyFolder(); !copies.empty())
        return firstFreeSaveName(copies, deps.kitName.empty() ? "Untitled" : deps.kitName);
    if (!viewModel.savePath.empty())
        return defaultSavePath(viewModel.savePath, viewModel.saveKind, userFolder);
    if (viewModel.fileSource != nullptr)
        return defaultSavePath(viewModel.fileSource->path(), viewModel.fileSource->sourceKind(), userFolder);
    if (viewModel.legacySource != nullptr)
        return defaultSavePath(viewModel.legacySource->path(), viewModel.legacySource->sourceKind(), userFolder);
    return firstFreeSaveName(userZems, viewModel.model.kitName.empty() ? "Untitled" : viewModel.model.kitName);
}

void ZemEditOverlay::showSaveFailure()
{
    const SaveNotice notice = saveFailureNotice({}, viewModel.model.sampleIndex.empty());
    ask(juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::WarningIcon)
            .withTitle(notice.title)
            .withMessage(notice.text)
            .withButton("OK")
            .withAssociatedComponent(this),
        nullptr);
}

// Picks the route and returns before the save is finished, since the dialog and the chooser answer
// later. afterSave runs after a successful write; cancelling, a refused folder or a failed save
// drops it.
void ZemEditOverlay::doSave(std::function<void()> afterSave)
{
    if (!viewModel.isLoaded())
        return;
    if (viewModel.model.sampleIndex.empty()) {
        lastSaveMessage = "no samples to save";
        showSaveFailure();
        return;
    }
    if (deps.chooseSavePath) {
        // Resumed work without a known source file counts as having no path, so it goes to the
        // chooser. So does a kit inside the unsaved-work folder, because that is not a place for a
        // finished kit.
        const std::string path = deps.resumed && deps.resumedSource.empty() ? std::string() : currentZemPath();
        if (path.empty() || (!deps.unsavedFolder.empty() && logic::isSameOrInside(path, deps.unsavedFolder))) {
            chooseSaveLocation(std::move(afterSave));
            return;
        }
    }
    const int kind = contentClass();
    // Kinds 1, 2 and 4 may not be overwritten, nor may a new kit with kind -1. Kind 3, which
    // saveToChosen sets for a chosen file, may.
    const bool canOverwrite = kind >= 0 && kind != 1 && kind != 2 && kind != 4;
    const char* message = canOverwrite ? "Overwrite the loaded zem, or save a new one:"
                          : kind >= 0  ? "This zem is factory content: it is saved as a new zem."
                                       : "A new zem: name it.";
    auto* window = new juce::AlertWindow("Save zem", message, juce::MessageBoxIconType::NoIcon, this);
    auto* content = new SaveDialogContent(canOverwrite, saveText(saveDialogName()));
    window->addCustomComponent(content);
    window->addButton("Save", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    saveDialog = window;
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    // The last argument tells the window not to delete itself when dismissed. The callback still
    // has to read the toggle and the name, and then deletes the content and the window itself.
    window->enterModalState(
        true,
        juce::ModalCallbackFunction::create([self, window, content, then = std::move(afterSave)](int result) mutable {
            std::string name;
            bool save = result == 1 && self != nullptr;
            // An empty name passed on from here means overwrite, so a typed name that comes out
            // empty must cancel the save and not fall through to the overwrite.
            if (save && !content->overwriteToggle.getToggleState()) {
                name = savedNameOf(content->nameEditor.getText());
                save = !name.empty();
            }
            // The content goes first, as it is a child of the window and the window does not own
            // it.
            delete content;
            delete window;
            if (!save)
                return;
            // A named copy goes through the chooser when a copy folder applies and a chooser
            // exists; otherwise the save runs at once with the name or as an overwrite.
            if (!name.empty() && !self->saveAsCopyFolder().empty() && self->deps.chooseSavePath)
                self->chooseSaveAsCopy(name, std::move(then));
            else
                self->saveInPlace(name, std::move(then));
        }),
        false);
}

std::string ZemEditOverlay::savedNameOf(const juce::String& typed)
{
    // Spaces at the ends and characters not allowed in file names go first, then one typed
    // extension in any letter case: " Kit.ZEM " becomes "Kit", and ".zem" becomes empty and ends
    // the save.
    juce::String name = juce::File::createLegalFileName(typed.trim());
    if (name.endsWithIgnoreCase(".zem"))
        name = name.dropLastCharacters(4);
    return name.toStdString();
}

SaveRequest ZemEditOverlay::saveRequest(const std::string& saveFolder, const std::string& name) const
{
    SaveRequest request;
    request.saveFolder = saveFolder;
    request.name = name;
    // Read at the moment of the call, so a caller with its own copy folder must set
    // explicitSaveFolder before building the request.
    request.copyFolder = saveAsCopyFolder();
    request.refusedFolder = deps.unsavedFolder;
    request.measure = deps.measureKit;
    return request;
}

std::string ZemEditOverlay::userZemsPath() const
{
    return deps.userZemsFolder.empty() ? userZemsFolder().getFullPathName().toStdString() : deps.userZemsFolder;
}

void ZemEditOverlay::saveInPlace(const std::string& name, std::function<void()> then)
{
    // The path, the session key and the old path are taken before buildSaveModel runs, so they
    // describe the session as it was before this save.
    const std::string current = currentZemPath();
    const std::string sessionKey = logic::makeHexId(current, viewModel.model.kitName);
    // Empty for resumed work without a source, so the hooks are not told that a snapshot's path is
    // the kit being replaced.
    const std::string oldPath = deps.resumed && deps.resumedSource.empty() ? std::string() : current;
    std::string folder = userZemsPath();
    if (current.empty() && viewModel.dataSource() == nullptr) {
        // A new kit: into the save folder the chooser would start in.
        folder = pickSaveFolder(deps.loadSaveDir ? saveText(deps.loadSaveDir()) : juce::String(),
                                juce::File(saveText(deps.libraryFolder)), juce::File(saveText(folder)),
                                juce::File(saveText(deps.unsavedFolder)))
                     .getFullPathName()
                     .toStdString();
    }
    const SaveResult result = buildSaveModel(viewModel, saveRequest(folder, name));
    finishSave(SaveRoute::inPlace, oldPath, sessionKey, result, std::move(then));
}

void ZemEditOverlay::chooseSaveLocation(std::function<void()> then)
{
    // A copy folder is offered directly; otherwise the start folder is picked from the last used
    // folder, the library, the user's folder and the unsaved-work folder.
    std::string folder = saveAsCopyFolder();
    if (folder.empty())
        folder = pickSaveFolder(deps.loadSaveDir ? saveText(deps.loadSaveDir()) : juce::String(),
                                juce::File(saveText(deps.libraryFolder)),
                                deps.userZemsFolder.empty() ? userZemsFolder() : juce::File(saveText(deps.userZemsFolder)),
                                juce::File(saveText(deps.unsavedFolder)))
                     .getFullPathName()
                     .toStdString();
    const std::string file = (viewModel.model.kitName.empty() ? std::string("Untitled") : viewModel.model.kitName) + ".zem";
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    // The answer may come after the overlay is gone. The safe pointer then drops it, and the
    // continuation with it.
    deps.chooseSavePath(folder, file, [self, then = std::move(then)](const std::string& chosen) mutable {
        if (self != nullptr)
            self->saveToChosen(SaveRoute::location, chosen, std::move(then));
    });
}

void ZemEditOverlay::chooseSaveAsCopy(const std::string& name, std::function<void()> then)
{
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    deps.chooseSavePath(saveAsCopyFolder(), name + ".zem", [self, then = std::move(then)](const std::string& chosen) mutable {
        if (self != nullptr)
            self->saveToChosen(SaveRoute::copy, chosen, std::move(then));
    });
}

void ZemEditOverlay::saveToChosen(SaveRoute route, const std::string& chosen, std::function<void()> then)
{
    const logic::ChosenSavePath r = logic::resolveChosenSavePath(chosen, deps.unsavedFolder);
    // Code 1 ends the save without a message and code 2 leads to the refusal below. Nothing in the
    // view model has changed at this point.
    if (r.code == 1)
        return;
    // A copy never goes over the converted audio file's own kit either.
    const bool ownKit = route == SaveRoute::copy && !deps.workingCopyPath.empty() &&
                        logic::isSameOrInside(r.path, deps.workingCopyPath);
    if (r.code == 2 || ownKit) {
        ask(juce::MessageBoxOptions()
                .withIconType(juce::MessageBoxIconType::NoIcon)
                .withTitle("Save zem")
                .withMessage(route == SaveRoute::copy
                                 ? "That folder is for Kolvaren's own files. Choose another folder."
                                 : "That folder holds unsaved work. Choose a folder in your zem library.")
                .withButton("OK")
                .withAssociatedComponent(this),
            nullptr);
        return;
    }
    const std::string current = currentZemPath();
    const std::string oldPath = deps.resumed && deps.resumedSource.empty() ? std::string() : current;
    const std::string sessionKey = logic::makeHexId(current, viewModel.model.kitName);
    const std::string folder = saveFolderPart(r.path);
    // The chosen file keeps its own extension ("Kit.ZEM" stays).
    const std::string stem = core::pathStem(r.path);
    SaveResult result;
    // A path with no folder or no file name is turned into a failed result and not an early
    // return, so finishSave reports it like other failures.
    if (folder.empty() || stem.empty()) {
        result.errorCode = 455;
        result.message = "no destination";
    } else if (route == SaveRoute::copy) {
        // The copy goes into the chosen folder: the target rule takes it as its copy folder.
        viewModel.explicitSaveFolder = folder;
        // saveRequest picks up the chosen folder through saveAsCopyFolder, so this call must stay
        // between setting and clearing explicitSaveFolder. Left set, the folder would redirect
        // later saves too.
        result = buildSaveModel(viewModel, saveRequest(userZemsPath(), stem));
        viewModel.explicitSaveFolder.clear();
    } else if (viewModel.fileSource != nullptr || viewModel.writtenWithoutSource) {
        // The chosen file becomes the kit's target.
        const std::string oldTarget = viewModel.savePath;
        const std::int32_t oldKind = viewModel.saveKind;
        // The target is changed before the build because the build takes its destination from the
        // view model. The old path and kind are put back if the save fails, so a later save does
        // not aim at a file that was not written.
        viewModel.savePath = r.path;
        viewModel.saveKind = 3;
        result = buildSaveModel(viewModel, saveRequest(folder, stem));
        if (!result.ok) {
            viewModel.savePath = oldTarget;
            viewModel.saveKind = oldKind;
        }
    } else if (viewModel.legacySource != nullptr || !viewModel.savePath.empty()) {
        // A converted kit, or one with an earlier target but no open source file, is not given a
        // new location on this route.
        result.errorCode = 455;
        result.message = "a converted zem saves through SAVE";
    } else {
        // What remains is a new kit with no source and no earlier target; the chosen folder and
        // name go in through the request alone.
        result = buildSaveModel(viewModel, saveRequest(folder, stem));
    }
    finishSave(route, oldPath, sessionKey, result, std::move(then));
}

void ZemEditOverlay::finishSave(SaveRoute route, const std::string& oldPath, const std::string& sessionKey,
                                const SaveResult& result, std::function<void()> then)
{
    lastSaveMessage = result.ok ? std::string() : result.message;
    // A failure keeps the session and its snapshots and does not run the continuation, so a close
    // that waited for this save does not go ahead.
    if (!result.ok) {
        checkStructure();
        reportUnsaved();
        showSaveFailure();
        return;
    }
    // The folder is remembered when the user picked it in the chooser; an in-place save leaves the
    // remembered one alone.
    if (route != SaveRoute::inPlace && deps.storeSaveDir)
        deps.storeSaveDir(saveFolderPart(result.savedPath));
    // The location route reports that the kit has moved to a new path. A copy is reported through
    // the same hook as an in-place save.
    if (route == SaveRoute::location) {
        if (deps.kitSavedAs)
            deps.kitSavedAs(oldPath, result.savedPath);
    } else if (deps.kitSavedInPlace) {
        deps.kitSavedInPlace(oldPath, result.savedPath);
    }
    if (deps.kitFileWritten)
        deps.kitFileWritten(result.savedPath);
    // The saved file holds the work: the session's unsaved-work snapshots go.
    if (deps.discardSnapshots)
        deps.discardSnapshots(sessionKey);
    // The editor reads the written file now; the history stays, its undo reading the
    // audio a save took away from the kit's undo copy.
    deps.kitPath = result.savedPath;
    deps.sourceModel.reset();
    // From now on resumed work has a real file, so the next save no longer treats it as having no
    // path and need not open the chooser for that reason.
    if (deps.resumed)
        deps.resumedSource = result.savedPath;
    checkStructure();
    syncContentFlag();
    reportUnsaved();
    showRoomPairingNotice(result);
    // Kept last because the continuation may close the editor; nothing after it touches the
    // overlay.
    if (then)
        then();
}

void ZemEditOverlay::showRoomPairingNotice(const SaveResult& result)
{
    const std::string text = roomPairingNoticeText(result);
    if (text.empty())
        return;
    ask(juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::InfoIcon)
            .withTitle("Match room samples")
            .withMessage(juce::String::fromUTF8(text.c_str()))
            .withButton("OK")
            .withAssociatedComponent(this),
        nullptr);
}

void ZemEditOverlay::doClose()
{
    const auto close = [this] {
        if (deps.onClose)
            deps.onClose();
    };
    // Equal counts mean that nothing has changed since the last save, so the editor closes without
    // asking.
    if (viewModel.model.editCount == viewModel.model.savedCount) {
        close();
        return;
    }
    askAboutUnsaved("The loaded zem has unsaved changes. Save them before closing the editor?", close);
}

void ZemEditOverlay::askAboutUnsaved(const char* message, std::function<void()> next)
{
    // The question is answered later, so the overlay is held through a safe pointer and checked
    // again both here and after the save that may follow.
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    ask(juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::QuestionIcon)
            .withTitle("Unsaved changes")
            .withMessage(message)
            .withButton("Save")
            .withButton("Discard")
            .withButton("Cancel")
            .withAssociatedComponent(this),
        [self, next = std::move(next)](int answer) {
            if (self == nullptr)
                return;
            // Answer 1 saves and passes the next step on as the continuation, and answer 2
            // discards. Any other answer, such as Cancel, does nothing and leaves the editor open
            // with its edits.
            if (answer == 1) {
                // Only after a save that wrote the kit.
                self->doSave([self, next] {
                    if (self != nullptr)
                        next();
                });
            } else if (answer == 2) {
                // The session ends before the next step, since that step may close the overlay and
                // leave nothing to call this on.
                self->endSession();
                next();
            }
        });
}

}  // namespace kv6::ui::zemedit
