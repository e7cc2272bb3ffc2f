// The kit editor's record for a lane: the lane's kit and folders, the preview player,
// the save folder, the choosers and the preview hooks. Built fresh each time the shell
// opens the kit editor (or the edit page asks for a lane's kit hooks).
#include "audio/prepare/PassWiring.h"
#include "audio/preview/PreviewPlayer.h"
#include "audio/settings/AppSettings.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/sources/AudioFiles.h"
#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/hub/LibraryServices.h"
#include "library/scan/KitMeasure.h"
#include "state/kitload/DropKit.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/block/MonoCapture.h"
#include "processor/state/RestoreState.h"
#include "runtime/AppDataFolder.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "ui/library/LibraryLocations.h"
#include "state/kitload/EditorKitOps.h"
#include "state/kitload/ZemLoads.h"
#include "format/instruments/Instrument.h"
#include "ui/edit/view/EditView.h"
#include "ui/edit/panels/LiveRoomLevels.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/UserKitLoad.h"
#include "ui/zemedit/model/KitPaths.h"
#include "ui/zemedit/model/Snapshot.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <array>
#include <tuple>

namespace kv6 {

namespace editor {

namespace {

// The lane's inline engine is made again by each wiring of the pass: it is looked
// up for every call, under the engine mutex the wiring holds.
template <typename F>
void withPlayedFeed(Kolvaren6AudioProcessor& p, int lane, F&& use)
{
    auto& core = p.engineRoom();
    const std::lock_guard<std::mutex> lock(core.engineMutex);
    // Without wiring, with a lane out of range or with no engine, use is not called at all.
    // Callers must therefore set their result beforehand, as the read hook does with n = 0.
    prepare::PassWiring* wiring = core.renderEngine.passWiring.get();
    if (wiring == nullptr || lane < 0 || lane >= prepare::kWiredLanes)
        return;
    // Runs with the engine mutex held. Keep use short, and do not lock that mutex again inside it:
    // std::mutex is not recursive.
    if (render::LayerEngine* engine = wiring->lanes[static_cast<std::size_t>(lane)].engine.get())
        use(engine->sampleLog);
}

// The room-level slider's 100 % of a row: the lane instrument's own level (row 0) and its
// room channels' default levels, 1.0 while the lane has no instrument. Message thread;
// locks the engine mutex.
double fullRoomLevel(Kolvaren6AudioProcessor& p, int lane, int row)
{
    // Rows run from 0 to 12. Anything outside gets the neutral 1.0, so a slider can ask before a
    // kit is bound.
    if (lane < 0 || lane > 5 || row < 0 || row > 12)
        return 1.0;
    auto& core = p.engineRoom();
    const std::lock_guard<std::mutex> lock(core.engineMutex);
    prepare::PassWiring* wiring = core.renderEngine.passWiring.get();
    if (wiring == nullptr || lane >= prepare::kWiredLanes)
        return 1.0;
    const Instrument* instrument = wiring->lanes[static_cast<std::size_t>(lane)].boundTo;
    if (instrument == nullptr)
        return 1.0;
    // The main level can raise the slider's full mark but not lower it: 2.5 stays 2.5, while 0.4
    // or a non-finite gain gives 1.0.
    if (row == 0)
        return std::isfinite(instrument->kitMainGain) ? std::max(1.0, static_cast<double>(instrument->kitMainGain)) : 1.0;
    // A row past the instrument's own room channels, or past the gain table, has no default level
    // to read. This test also guards the index below.
    if (row > instrument->roomChannelCount || row > kRoomFactors)
        return 1.0;
    // Row 0 is the main level, so room row 1 reads slot 0.
    const float gain = instrument->kitSlotGains[static_cast<std::size_t>(row - 1)];
    const double level = std::isfinite(gain) && gain > 0.0f ? gain : 0.0;
    // Rows 1 to 5 have a floor of 1.0 and later rows keep the kit's value. A gain of 0.4 gives 1.0
    // on row 3 but 0.4 on row 8; a negative or NaN gain gives 1.0 and 0.0.
    return row <= 5 ? std::max(1.0, level) : level;
}

}  // namespace

std::string zemEditSaveFolder(const std::string& kitPath, const std::string& libraryFolder,
                              const std::string& userZems, const std::string& refusedRoot)
{
    namespace logic = ui::zemedit::logic;
    // Both separators count. A path without one names no folder, so the search moves straight on
    // to the library folder.
    const auto cut = kitPath.find_last_of("/\\");
    if (cut != std::string::npos) {
        // For "/kick.zem" the cut is at 0 and substr would give an empty string, so the root is
        // named outright.
        const std::string kitFolder = cut == 0 ? std::string("/") : kitPath.substr(0, cut);
        if (logic::isUsableSaveFolder(refusedRoot, kitFolder))
            return kitFolder;
    }
    if (logic::isUsableSaveFolder(refusedRoot, libraryFolder))
        return libraryFolder;
    // The refused root is tested before the folder is created, so that no directory is made in a
    // place that would then be turned down.
    if (!userZems.empty() && !(!refusedRoot.empty() && logic::isSameOrInside(userZems, refusedRoot))) {
        // The user kits folder is made on first use, so it qualifies before it exists.
        const juce::File folder(userZems);
        // Existing or being created is not enough; the folder must still pass the same usability
        // test as the two candidates before it.
        if (folder.isDirectory() || folder.createDirectory().wasOk())
            if (logic::isUsableSaveFolder(refusedRoot, userZems))
                return userZems;
    }
    return {};
}

void armCapture(block::MonoCaptureRing& ring, bool arm)
{
    if (arm) {
        // Arming twice changes nothing. Moving the read index again would throw away samples the
        // running capture has gathered.
        if (ring.enabled.load(std::memory_order_acquire) != 0)
            return;
        // Samples left from an earlier capture are skipped, not read.
        ring.readIndex.store(ring.writeIndex.load(std::memory_order_acquire), std::memory_order_release);
        // Enabled last: if the writer started before the read index had moved, the first new
        // samples would be skipped along with the old ones.
        ring.enabled.store(1, std::memory_order_release);
        return;
    }
    // The writer is told to stop before the unread samples are dropped. In the other order, a
    // block written in between would stay in the ring.
    ring.enabled.store(0, std::memory_order_release);
    // Only the read index is ours: a block still writing finds the ring empty and
    // publishes its samples after this, which the next arming skips.
    ring.readIndex.store(ring.writeIndex.load(std::memory_order_acquire), std::memory_order_release);
}

void drainCapture(block::MonoCaptureRing& ring, std::vector<float>& out)
{
    if (ring.enabled.load(std::memory_order_acquire) == 0)
        return;
    constexpr std::int32_t kChunk = 4096;
    for (;;) {
        const std::size_t at = out.size();
        // Grows by a full chunk, reads straight into the new space, then cuts back to what
        // arrived. With 10000 samples waiting, the rounds bring 4096, 4096 and 1808, and the short
        // one ends the loop.
        out.resize(at + kChunk);
        const std::int32_t got = block::readMonoCapture(ring, out.data() + at, kChunk);
        out.resize(at + static_cast<std::size_t>(got));
        if (got < kChunk)
            return;
    }
}

namespace {

// The audio cache's entry for the file under the current auto-trim setting.
std::string workingCopyEntry(const std::string& audioPath)
{
    return core::AudioFileCache::cacheEntryPath(audioPath, lib::autoTrimOnImport.load(), lib::autoTrimStartDb(),
                                                lib::autoTrimEndDb());
}

}  // namespace

bool isWorkingCopyOf(const std::string& audioPath, const std::string& kitPath)
{
    // The cheap tests come first; the name of the cache entry is worked out just for an audio file
    // paired with a kit path.
    if (!core::isAudioFileExtension(core::lowerExtension(audioPath)) || kitPath.empty())
        return false;
    const std::string unsaved = appDataFolder().getChildFile("Unsaved").getFullPathName().toStdString();
    // "Inside or same" also accepts the folder itself, which is no kit, so that case is taken out
    // separately.
    if (!ui::zemedit::logic::isSameOrInside(kitPath, unsaved) || ui::zemedit::logic::isSamePath(kitPath, unsaved))
        return false;
    const std::string entry = workingCopyEntry(audioPath);
    // File names are compared, not whole paths: the cache entry and the working copy lie in
    // different folders. A copy in another instance's unsaved folder therefore matches too.
    return !entry.empty() && core::pathFileName(entry) == core::pathFileName(kitPath);
}

std::string audioWorkingCopy(const std::string& audioPath, const std::string& instanceId)
{
    const bool trim = lib::autoTrimOnImport.load();
    const int startDb = lib::autoTrimStartDb();
    const int endDb = lib::autoTrimEndDb();
    const std::string entry = workingCopyEntry(audioPath);
    // Without an entry name or an instance id there is no name or no folder for the copy.
    // zemEditDeps takes the empty result as "no working copy" and keeps the audio path.
    if (entry.empty() || instanceId.empty())
        return {};
    const juce::File folder = core::unsavedKitFolder(instanceId);
    if (!folder.isDirectory())
        return {};
    // Takes just the file name from the cache entry and places it in the instance's folder.
    // isWorkingCopyOf relies on this shared name.
    const juce::File target = folder.getChildFile(juce::File(juce::String::fromUTF8(entry.c_str())).getFileName());
    // An existing copy is returned before the audio is opened, so later openings of the kit editor
    // decode and write nothing.
    if (target.existsAsFile())
        return target.getFullPathName().toStdString();
    auto wav = core::readAudioFile(audioPath);
    if (!wav)
        return {};
    // The kit's name comes from the target's file name without its extension, so that the written
    // file can be found again by the existence check above.
    const lib::FolderSample sample(core::pathStem(audioPath), target.getFileNameWithoutExtension().toStdString(),
                                   lib::guessDrumClass(audioPath), trim, startDb, endDb);
    std::vector<lib::NamedRecording> recordings;
    recordings.push_back({std::move(wav).value(), sample.name});
    const auto written =
        lib::writeZemFromSamples(recordings, folder.getFullPathName().toStdString(), sample.options());
    // Returns the path the writer reports, not the target worked out earlier, and an empty string
    // if the write failed.
    return written.ok ? written.path : std::string();
}

void armPlayedFeed(render::SampleLog& feed, bool arm)
{
    // The skip happens just on the change from off to on, so arming an armed feed keeps its unread
    // samples. It comes before the enabling store, so samples played after arming are not skipped.
    if (arm && (feed.enabled.load(std::memory_order_acquire) & 1) == 0)
        feed.readCount.store(feed.writeCount.load(std::memory_order_acquire), std::memory_order_release);
    feed.enabled.store(arm ? 1 : 0, std::memory_order_release);
}

int readPlayedFeed(render::SampleLog& feed, int* out, int capacity)
{
    // The size is taken from the array's type, so the modulo below follows if the feed is resized.
    constexpr std::uint64_t kSize = std::tuple_size_v<decltype(feed.entries)>;
    if (capacity < 1 || out == nullptr)
        return 0;
    const std::uint64_t read = feed.readCount.load(std::memory_order_relaxed);
    // Acquire here goes with a release by the writer: the entries behind the count are then
    // visible before they are read. The read count is relaxed because this thread is the one that
    // moves it.
    const std::uint64_t written = feed.writeCount.load(std::memory_order_acquire);
    // The counts keep rising and are not ring positions. In a 64-entry feed with 100 read and 110
    // written, a capacity of 64 yields 10 samples, from slots 36 to 45.
    const auto n = static_cast<int>(std::min<std::uint64_t>({static_cast<std::uint64_t>(capacity), written - read, kSize}));
    std::array<std::int32_t, kSize> samples{};
    for (int i = 0; i < n; ++i)
        samples[static_cast<std::size_t>(i)] = feed.entries[(read + static_cast<std::uint64_t>(i)) % kSize].sample;
    // The read count moves on after the entries have been copied to the local array. Publishing it
    // earlier would offer the writer slots that are still being read.
    feed.readCount.store(read + static_cast<std::uint64_t>(n), std::memory_order_release);
    std::copy(samples.begin(), samples.begin() + n, out);
    return n;
}

std::string resumableUnsavedPath(const state::UnsavedEdit& work, const state::ZemLaneRef& laneKit, int lane)
{
    // The checks on the record come before the one on the path, so a record for another lane or
    // without a snapshot is turned down first.
    if (lane < 0 || lane > 5 || work.present != 1 || work.editorLane != lane || work.editorSnapshot.empty() ||
        !state::isUnsavedKitPath(work.editorSnapshot))
        return {};
    // Work that has a source resumes just over that source. If the lane now holds another kit, or
    // none, the edits are not offered on top of it.
    if (work.editorSource.empty() || (laneKit.loaded == 1 && laneKit.path == work.editorSource))
        return work.editorSnapshot;
    return {};
}

bool previewKitSample(lib::PreviewPlayer& player, const std::string& path, int uid)
{
    if (player.previewKitSample(path, uid))
        return true;
    diag::appendLine("kit sample preview: " + core::pathFileName(path) + " sample " + std::to_string(uid) + ": " +
                     player.lastError());
    return false;
}

}  // namespace editor

std::string Kolvaren6AudioProcessorEditor::storedZemSaveDir() const
{
    // Without a settings store this is an empty string, the same as when nothing has been saved
    // yet.
    return settingsStore != nullptr ? settingsStore->getValue("ui.zemedit.saveDir").toStdString() : std::string();
}

void Kolvaren6AudioProcessorEditor::storeZemSaveDir(const std::string& path)
{
    if (settingsStore == nullptr)
        return;
    settingsStore->setValue("ui.zemedit.saveDir", juce::String::fromUTF8(path.c_str()));
    // A file-backed store is written to disk at once instead of waiting for a later save. A plain
    // property set holds the value in memory.
    if (auto* file = dynamic_cast<juce::PropertiesFile*>(settingsStore.get()))
        file->saveIfNeeded();
}

void Kolvaren6AudioProcessorEditor::chooseZemSavePath(const std::string& folder, const std::string& name,
                                                      std::function<void(const std::string&)> onChosen)
{
    // Characters that are not allowed in file names are removed first, so a separator in a kit's
    // name cannot turn into a subfolder.
    const juce::String legal = juce::File::createLegalFileName(juce::String::fromUTF8(name.c_str()));
    juce::File start;
    // Just a folder beginning with "~" or "/" becomes the starting place, since juce::File expects
    // an absolute path. Otherwise the chooser gets an empty start and the suggested name is not
    // passed on.
    if (!folder.empty() && (folder[0] == '~' || folder[0] == '/'))
        start = juce::File(juce::String::fromUTF8(folder.c_str())).getChildFile(legal);
    chooserLauncher().launch("Save zem", start, "*.zem", ui::shell::kSaveFileFlags,
                             [done = std::move(onChosen)](const juce::File& picked) {
                                 // Cancelling also calls back, with an empty path, so the caller
                                 // can end its waiting state.
                                 if (done)
                                     done(picked == juce::File() ? std::string()
                                                                 : picked.getFullPathName().toStdString());
                             });
}

void Kolvaren6AudioProcessorEditor::chooseZemAudioFile(std::function<void(const juce::File&)> onChosen)
{
    chooserLauncher().launch("Add hits from an audio file", juce::File(),
                             "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf",
                             ui::shell::kOpenFileFlags, [done = std::move(onChosen)](const juce::File& picked) {
                                 // A cancelled chooser passes on an empty File; the receiver has
                                 // to test for it.
                                 if (done)
                                     done(picked);
                             });
}

// Builds the record in dependent steps: the lane's path, the working copy, then the folders and
// names, then the hooks. Hooks that capture this or the processor pointer need both to be alive
// when called, and without a processor many of them stay unset.
ui::zemedit::ZemEditDeps Kolvaren6AudioProcessorEditor::zemEditDeps(int lane, bool liveLane)
{
    ui::zemedit::ZemEditDeps d;
    d.lane = lane;
    const bool inRange = lane >= 0 && lane <= 5;
    state::KitLoadRoad* road = kvProcessor != nullptr ? kvProcessor->kitLoadRoad() : nullptr;
    // Describes the lane's kit as loaded and is left alone when d.kitPath is redirected to a
    // working copy. The source model and the resume check both use it.
    state::ZemLaneRef own;
    if (inRange && road != nullptr) {
        const auto& kit = road->laneKit(lane);
        if (kit.hasPath) {
            own.loaded = 1;
            own.path = kit.path;
        }
        d.kitPath = own.path;
    }
    // An audio-file lane edits a one-sample kit made from the file, kept in the
    // instance's unsaved folder.
    std::string audioPath;
    if (kvProcessor != nullptr && core::isAudioFileExtension(core::lowerExtension(d.kitPath))) {
        d.workingCopyPath = editor::audioWorkingCopy(d.kitPath, kvProcessor->instanceId());
        // Set only when a working copy exists. If the copy could not be made, this stays empty and
        // the record keeps the audio file as its kit path.
        if (!d.workingCopyPath.empty())
            audioPath = d.kitPath;
    }

    d.userZemsFolder = ui::zemedit::userZemsFolder().getFullPathName().toStdString();
    d.unsavedFolder = appDataFolder().getChildFile("Unsaved").getFullPathName().toStdString();
    // The first of the user's library folders that exists ("" none).
    d.libraryFolder = ui::library::firstExistingLibraryFolder(settingsStore.get()).toStdString();
    // Taken from the lane's own path, before the swap below. For "/Samples/snare.wav" that
    // suggests "/Samples", if usable, and the name "snare", not the unsaved folder and the copy's
    // cache name.
    d.saveFolder = editor::zemEditSaveFolder(d.kitPath, d.libraryFolder, d.userZemsFolder, d.workingCopyPath);
    d.kitName = core::pathStem(d.kitPath);
    // From here on the record edits the copy. Steps that need the lane's original path must come
    // earlier or use own or audioPath.
    if (!d.workingCopyPath.empty())
        d.kitPath = d.workingCopyPath;

    if (kvProcessor != nullptr) {
        std::shared_ptr<const fmt::Zem6Model> cache;
        d.sourceModel = core::acquireLaneKit(cache, own, lane);
        d.preview = &kvProcessor->sharedServices().previewPlayer;
        // The rate the engine was prepared at (the host's rate is not always told).
        const double rate = kvProcessor->engineRoom().publishedSessionRate.load(std::memory_order_relaxed);
        // Until the engine has published a rate the value is not positive, and 44100 stands in, so
        // the kit editor has a usable rate from the start.
        d.sampleRate = rate > 0.0 ? rate : 44100.0;
    }
    // The preview service's own play (a kit's articulation), for callers that know no
    // sample of the kit.
    if (lib::PreviewService* player = d.preview) {
        d.playPreview = [player](const std::string& path, int articulation) {
            return player->play(path, articulation);
        };
        d.playPreviewBuffer = [player](std::span<const float> samples, int channels, int rate) {
            return player->playBuffer(samples.data(), samples.size(), channels, rate);
        };
    }
    if (kvProcessor != nullptr) {
        lib::PreviewPlayer* player = &kvProcessor->sharedServices().previewPlayer;
        // Drops the bool result: the helper has already logged why nothing played.
        d.previewKitSample = [player](const std::string& path, int uid) { editor::previewKitSample(*player, path, uid); };
        d.previewPlayhead = [player] {
            const lib::PreviewPlayer::Playhead head = player->playhead();
            return ui::zemedit::ZemEditDeps::PreviewPlayhead{head.playing, head.position, head.length};
        };
    }
    // SHARE goes where a list's "Share to Community…" goes: the share sheet of the saved
    // kit, or the card saying the community is not available.
    d.shareKit = [share = makeShareKitAction()](const std::string& path) {
        share(juce::File(juce::String::fromUTF8(path.c_str())));
    };
    d.loadSaveDir = [this] { return storedZemSaveDir(); };
    d.storeSaveDir = [this](const std::string& path) { storeZemSaveDir(path); };
    d.chooseSavePath = [this](const std::string& folder, const std::string& name,
                              std::function<void(const std::string&)> onChosen) {
        chooseZemSavePath(folder, name, std::move(onChosen));
    };
    d.chooseAudioFile = [this](std::function<void(const juce::File&)> onChosen) {
        chooseZemAudioFile(std::move(onChosen));
    };
    d.readAudio = [](const juce::File& file) { return core::readAudioFile(file); };
    // Reads the settings at each call, so a change made while the kit editor is open applies to
    // the next file. An empty result means trimming is off.
    d.autoTrim = []() -> std::optional<lib::trim::Thresholds> {
        if (!lib::autoTrimOnImport.load())
            return std::nullopt;
        return lib::trim::Thresholds{lib::autoTrimStartDb(), lib::autoTrimEndDb()};
    };
    d.liveLane = liveLane;
    // Captures the audio path and the copy by value. They describe the lane as it was when the
    // record was built, even if another kit is loaded before the save.
    d.kitSavedInPlace = [this, lane, audioPath, copy = d.workingCopyPath](const std::string& oldPath,
                                                                         const std::string& newPath) {
        kitSavedInPlace(lane, audioPath, copy, oldPath, newPath);
    };
    d.kitSavedAs = [this, lane, audioPath, copy = d.workingCopyPath](const std::string& oldPath,
                                                                    const std::string& newPath) {
        kitSavedAs(lane, audioPath, copy, oldPath, newPath);
    };
    d.kitFileWritten = [this, lane](const std::string& path) { kitFileWritten(lane, path); };
    d.measureKit = [](const std::string& path, int drumType) {
        // What a killed save left beside the kit goes before this one adds its own.
        lib::removeDeadSaveTemps(juce::File(juce::String::fromUTF8(path.c_str())).getParentDirectory().getFullPathName().toStdString());
        return lib::measureZemFile(path, lib::drumTypeFromInt(drumType));
    };
    std::string resumedPath;
    // Must run before the snapshot hook is made, because that hook copies resumedPath. A record
    // that is not for a live lane takes over no unsaved work.
    if (liveLane && inRange)
        resumedPath = resumeLaneWork(d, lane, own, audioPath);
    d.runSnapshot = [this, lane, audioPath, copy = d.workingCopyPath, resumedPath](
                        ui::zemedit::logic::SnapshotJob job, std::function<void(const std::string&)> done) {
        runKitSnapshot(lane, audioPath, copy, resumedPath, std::move(job), std::move(done));
    };
    if (kvProcessor != nullptr) {
        // The session's snapshots, by their key, go from the instance's unsaved folder.
        const juce::File folder = core::unsavedKitFolder(kvProcessor->instanceId());
        Kolvaren6AudioProcessor* p = kvProcessor;
        // Captures the processor, not the editor. The files go first, without a lock; the model
        // mutex is taken afterwards, just for the record.
        d.discardSnapshots = [folder, p, lane](const std::string& key) {
            if (key.empty())
                return;
            // Looks in the instance's folder without its subfolders and deletes just the kits
            // whose series id equals the key. Snapshots of other sessions stay.
            for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.zem"))
                if (ui::zemedit::logic::snapshotSeriesId(file.getFileName().toStdString()) == key)
                    file.deleteFile();
            // The record of the lane's unsaved work goes with its files: the lane holds
            // no unsaved edits any more (a load on it asks nothing).
            auto& room = p->restoreRoom();
            const std::lock_guard<std::mutex> lock(room.modelMutex);
            if (room.current == nullptr)
                return;
            state::UnsavedEdit& u = room.current->unsaved;
            // The record is cleared only if it belongs to this lane and names a snapshot of the
            // same series. Work kept for another lane, or by a newer session, is left in place.
            if (u.editorLane == lane && !u.editorSnapshot.empty() &&
                ui::zemedit::logic::snapshotSeriesId(core::pathFileName(u.editorSnapshot)) == key)
                core::clearKitEditFields(u);
        };
    }
    if (kvProcessor != nullptr) {
        // The ring belongs to the processor and is not tied to a lane, so these hooks are set for
        // records that are not live as well.
        block::MonoCaptureRing* ring = &kvProcessor->blockRoom().monoCapture;
        d.setCaptureArmed = [ring](bool arm) { editor::armCapture(*ring, arm); };
        d.drainCapture = [ring](std::vector<float>& out) { editor::drainCapture(*ring, out); };
    }
    if (liveLane && kvProcessor != nullptr && inRange) {
        Kolvaren6AudioProcessor* p = kvProcessor;
        d.armPlayedFeed = [p, lane](bool arm) {
            // Looks the feed up again on every call instead of keeping a reference, which the next
            // wiring of the pass would leave dangling.
            editor::withPlayedFeed(*p, lane, [arm](render::SampleLog& feed) { editor::armPlayedFeed(feed, arm); });
        };
        d.readPlayedFeed = [p, lane](int* out, int capacity) {
            // Stays 0 when the lane has no engine at the moment, which the kit editor sees as
            // nothing played.
            int n = 0;
            editor::withPlayedFeed(*p, lane, [&](render::SampleLog& feed) { n = editor::readPlayedFeed(feed, out, capacity); });
            return n;
        };
    }
    // A live lane's room-level drags move the hit editor's layer level with them.
    auto* page = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
    // Needs the real edit page, since the hooks work on its model. In other cases the three
    // live-level hooks stay unset.
    if (liveLane && inRange && page != nullptr && kvProcessor != nullptr) {
        Kolvaren6AudioProcessor* p = kvProcessor;
        auto hooks = ui::edit::makeLiveRoomLevelHooks(page->view.model, lane,
                                                      [p, lane](int row) { return editor::fullRoomLevel(*p, lane, row); });
        d.liveLevelBegin = std::move(hooks.liveLevelBegin);
        d.liveLevelSet = std::move(hooks.liveLevelSet);
        d.liveLevelEnd = std::move(hooks.liveLevelEnd);
    }
    if (road != nullptr) {
        juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
        // Uses a weak reference, so a report that comes after the editor has closed is ignored.
        d.setUnsavedEdits = [weak, lane](bool edits) {
            if (auto* editor = weak.get())
                editor->setLaneUnsavedEdits(lane, edits);
        };
    }
    if (road != nullptr && inRange) {
        Kolvaren6AudioProcessor* p = kvProcessor;
        d.endPreview = [road, p, lane] {
            state::ZemLaneRef ref;
            {
                auto& room = p->restoreRoom();
                const std::lock_guard<std::mutex> lock(room.modelMutex);
                // Reads the lane's reference from the current model at call time, not from when
                // the record was built. The copy lets the mutex go before endEditorPreview does
                // its work.
                if (room.current != nullptr)
                    ref = room.current->zemLanes[static_cast<std::size_t>(lane)];
            }
            // The callback turns the plain list of values into the log's own type, so the core
            // function needs no knowledge of the log.
            core::endEditorPreview(*road, ref, lane,
                                   [](std::uint16_t code, const std::vector<std::int64_t>& values, const std::string& text) {
                                       diag::EventValues v;
                                       for (const auto value : values)
                                           v.add(value);
                                       diag::dlog(code, v, text.c_str());
                                   });
        };
    }
    return d;
}

// Fills the resumed fields of the record and returns the snapshot's path. With nothing to resume
// it returns an empty string and leaves the record as it was.
std::string Kolvaren6AudioProcessorEditor::resumeLaneWork(ui::zemedit::ZemEditDeps& d, int lane,
                                                          const state::ZemLaneRef& own, const std::string& audioPath)
{
    if (kvProcessor == nullptr)
        return {};
    // Copied under the mutex and examined afterwards: the check reads the file system, which
    // should not hold up others waiting for the model.
    state::UnsavedEdit work;
    {
        auto& room = kvProcessor->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        if (room.current != nullptr)
            work = room.current->unsaved;
    }
    const std::string resumed = editor::resumableUnsavedPath(work, own, lane);
    if (resumed.empty())
        return {};
    d.resumed = true;
    d.resumedSource = work.editorSource;
    // Work begun on an older working copy of the lane's audio file resumes on today's.
    if (!d.workingCopyPath.empty() && editor::isWorkingCopyOf(audioPath, work.editorSource))
        d.resumedSource = d.workingCopyPath;
    d.resumedTag = work.provenance;
    // Work without a source, such as a kit not yet saved anywhere, is logged with the snapshot's
    // name alone.
    const bool hasSource = !work.editorSource.empty();
    std::string text = core::pathFileName(resumed);
    if (hasSource)
        text += " ; " + core::pathFileName(work.editorSource);
    diag::dlog(0x0C01, diag::EventValues{}.add(lane).add(hasSource ? 1 : 0), text.c_str());
    return resumed;
}

void Kolvaren6AudioProcessorEditor::setLaneUnsavedEdits(int lane, bool edits)
{
    // The range test must stay ahead of laneKit, which is called with the lane as it comes.
    // Without a processor or a road the report is dropped.
    state::KitLoadRoad* road = kvProcessor != nullptr ? kvProcessor->kitLoadRoad() : nullptr;
    if (road != nullptr && lane >= 0 && lane <= 5)
        road->laneKit(lane).unsavedEdits = edits ? 1 : 0;
}

// Installs the factory and also registers its removal, because the factory captures this and the
// shell could otherwise call it after the editor has gone.
void Kolvaren6AudioProcessorEditor::installZemEditDeps()
{
    // The shell opens the kit editor with the record; the edit page asks for a lane's
    // kit hooks (its sample chooser) through the shell, which asks the same factory.
    shell->makeZemEditDeps = [this](int lane, bool liveLane) { return zemEditDeps(lane, liveLane); };
    if (auto* page = dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get())) {
        // The page hook goes through the shell and captures it by plain pointer. The page is part
        // of that shell's workspace.
        ui::shell::ShellEditor* s = shell.get();
        page->view.zemEditDepsHook = [s](int lane) { return s->depsForLane(lane); };
    }
    registrations.add([this] {
        // The shell may already be gone when the clean-up runs, and its hooks with it. The page is
        // looked up again rather than kept, since the view could have been replaced.
        if (shell == nullptr)
            return;
        shell->makeZemEditDeps = nullptr;
        if (auto* page = dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()))
            page->view.zemEditDepsHook = nullptr;
    });
}

}  // namespace kv6
