// The hooks the library views call: previews and row loads, favourites, and the
// refreshes after a new index snapshot or a store catalogue fetch.
#include "ui/editor/kits/EditorLibrary.h"

#include "audio/sources/AudioFileCache.h"
#include "audio/sources/AudioFiles.h"
#include "audio/sources/MemorySampleSource.h"
#include "library/core/CacheReconcile.h"
#include "library/core/FileDigests.h"
#include "library/core/Names.h"
#include "platform/Clock.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"

#include <algorithm>

namespace kv6::editor {

namespace lib_ui = kv6::ui::library;

namespace {

// The record of this path in records sorted by path (bytes unsigned), or null.
const lib::IndexRecord* recordAt(const lib::IndexSnapshot& snapshot, const std::string& path)
{
    // Without a record list every path reads as not indexed, and the callers take null as exactly
    // that.
    if (snapshot.records == nullptr)
        return nullptr;
    const auto& rows = *snapshot.records;
    // The search needs the records in ascending path order under the same comparison. It yields
    // the first record not below the path: with "a.zem" and "c.zem" indexed, a search for "b.zem"
    // lands on "c.zem", which the equality test below rejects.
    auto it = std::lower_bound(rows.begin(), rows.end(), path,
                               [](const lib::IndexRecord& r, const std::string& p) { return r.path < p; });
    // The pointer leads into the snapshot's own record vector, so the caller has to keep its
    // snapshot while using the record, as both callers do with a local one.
    return it != rows.end() && it->path == path ? &*it : nullptr;
}

// The ids have to be sorted ascending by the hash's own order; in an unsorted list the binary
// search can miss an id that is present.
bool idListed(const std::vector<fmt::Hash16>& ids, const fmt::Hash16& id)
{
    return std::binary_search(ids.begin(), ids.end(), id);
}

constexpr std::uint64_t kPreviewClipBytes = 12582912;  // 12 MiB of stored audio

}  // namespace

// --- Previews ---

PreviewDecode decodePreviewClip(const PreviewSource& source)
{
    PreviewDecode out;
    if (source.rows.empty() || source.samples == nullptr) {
        out.error = "zem has no such sample";
        return out;
    }
    // Row 0 stays the choice when each row carries both flags. One flag alone does not rule a row
    // out: for flag pairs (1,1), (1,0), (0,0) the loop stops at the second row.
    const PreviewSource::Row* row = &source.rows.front();
    for (const auto& r : source.rows)
        if (!(r.flagA && r.flagB)) {
            row = &r;
            break;
        }
    const fmt::MemorySampleSource& samples = *source.samples;
    // The index comes from the kit's row, so it is checked before frames, bits and channels are
    // asked for with it.
    if (row->sample >= samples.sampleCount()) {
        out.error = "zem has no such sample";
        return out;
    }
    const std::uint64_t frames = samples.frames(row->sample);
    // Whole bytes only: 24 bits give 3 and 16 give 2, while a depth below 8 gives 0 and is refused
    // by the bounds check.
    const std::uint64_t bytesPerSample = samples.bits(row->sample) / 8u;
    const std::uint64_t channels = samples.channels(row->sample);
    const std::uint64_t start = row->start.value_or(0);
    const std::uint64_t end = row->end.value_or(frames);
    // The end is exclusive, and a missing start or end means the sample's first frame or its full
    // length. Passing this test guarantees that end - start is at least 1 and that the division
    // below has a non-zero divisor. A sample of 0 frames fails here.
    if (!(start < end && end <= frames && channels > 0 && bytesPerSample * channels > 0)) {
        out.error = "invalid sample playback bounds";
        return out;
    }
    const std::uint64_t perFrame = bytesPerSample * channels;
    // The cap counts stored bytes, not the floats decoded from them. Stereo 16-bit audio takes 4
    // bytes a frame, so at most 12582912 / 4 = 3145728 frames are read, which become 24 MiB of
    // floats. A longer region loses its tail. The count is at most 12582912, so the 32-bit cast in
    // the read call loses nothing.
    const std::uint64_t count = perFrame > kPreviewClipBytes ? 0 : std::min(kPreviewClipBytes / perFrame, end - start);
    if (count == 0) {
        out.error = "empty preview decode";
        return out;
    }
    // The reader fills one plane per channel through an array of pointers. The planes must not be
    // resized once those pointers are taken.
    std::vector<std::vector<float>> planes(channels, std::vector<float>(count));
    std::vector<float*> pointers;
    for (auto& plane : planes)
        pointers.push_back(plane.data());
    auto& reader = const_cast<fmt::MemorySampleSource&>(samples);
    const auto read = reader.read(row->sample, start, static_cast<std::uint32_t>(count), pointers.data(),
                                  static_cast<int>(channels));
    // A short read is a failure too, so a returned clip holds exactly count frames and not a tail
    // of the zeros the planes were filled with.
    if (read.status != stream::TailReadStatus::Ok || read.frames < count) {
        out.error = "preview read failed";
        return out;
    }
    PreviewClip clip;
    clip.channels = static_cast<unsigned>(channels);
    clip.rate = samples.rate(row->sample);
    clip.samples.resize(count * channels);
    // Frame f of channel c goes to f * channels + c: in stereo, frame 2 of channel 1 is element 5.
    for (std::uint64_t f = 0; f < count; ++f)
        for (std::uint64_t c = 0; c < channels; ++c)
            clip.samples[f * channels + c] = planes[c][f];
    out.clip = std::move(clip);
    return out;
}

fmt::Result<PreviewSource> loadAudioPreviewSource(const std::string& path, const std::string& cacheKey)
{
    // The key is only tested for being empty; the audio itself is read from the path.
    // previewAudioFile stops on an empty key before it gets here.
    if (cacheKey.empty())
        return fmt::makeError(fmt::ErrorCode::ReadIo, "audio file not found: " + path);
    auto wav = core::readAudioFile(path);
    if (!wav)
        return std::move(wav).error();
    lib::WavData data = std::move(wav).value();
    // The stored bytes are moved over unconverted together with their bit depth, so the decode's
    // byte cap applies to the audio as the file holds it.
    fmt::MemorySampleSource::Sample sample;
    sample.frames = data.frames;
    sample.rate = data.sampleRate;
    sample.channels = static_cast<std::uint16_t>(data.channels);
    sample.bits = static_cast<std::uint16_t>(data.bitsPerSample);
    sample.pcm = std::move(data.bytes);
    std::vector<fmt::MemorySampleSource::Sample> samples;
    samples.push_back(std::move(sample));
    PreviewSource source;
    source.samples = std::make_shared<fmt::MemorySampleSource>(std::move(samples));
    // A default row points at sample 0 with both flags clear and no bounds, so decodePreviewClip
    // picks it and plays from the first frame to the end or the cap.
    source.rows.push_back({});
    return source;
}

lib_ui::logic::ListPreviewTransport EditorLibrary::transport()
{
    // A query that is not linked reads as 0, the same as one that answers false; valid is 1 either
    // way.
    lib_ui::logic::ListPreviewTransport t;
    t.valid = 1;
    t.standalone = links.standalone && links.standalone() ? 1 : 0;
    t.hostPlaying = links.hostPlaying && links.hostPlaying() ? 1 : 0;
    t.transportPlaying = links.transportPlaying && links.transportPlaying() ? 1 : 0;
    return t;
}

bool EditorLibrary::autoPreview()
{
    return links.settings != nullptr && links.settings->getBoolValue("ui.library.autoPreview", false);
}

bool EditorLibrary::sameContent(const std::string& a, const std::string& b)
{
    // A file without a fingerprint matches nothing, not even itself. The second file is only
    // looked at once the first has a fingerprint.
    const auto first = lib::contentFingerprint(a);
    if (!first)
        return false;
    const auto second = lib::contentFingerprint(b);
    return second && *first == *second;
}

bool EditorLibrary::previewAudioFile(const std::string& path)
{
    if (links.preview == nullptr)
        return false;
    std::string key;
    // A linked key function takes precedence. Otherwise the key is formed from the path, the
    // auto-trim switch and the two thresholds, which are -60 and -90 when no settings are linked
    // or nothing is stored.
    if (links.previewCacheKey)
        key = links.previewCacheKey(path);
    else {
        const int startDb = links.settings != nullptr ? links.settings->getIntValue("ui.library.autoTrimStartDb", -60) : -60;
        const int endDb = links.settings != nullptr ? links.settings->getIntValue("ui.library.autoTrimEndDb", -90) : -90;
        key = core::AudioFileCache::cacheEntryPath(path, lib::autoTrimOnImport.load(), startDb, endDb);
    }
    if (key.empty())
        return false;
    // A clip the service can already play under this key spares the file load and the decode. On a
    // miss the decoded clip is handed over under the same key.
    if (links.preview->playCached(key))
        return true;
    auto source = links.loadPreviewSource ? links.loadPreviewSource(path, key) : loadAudioPreviewSource(path, key);
    if (!source)
        return false;
    const PreviewDecode decoded = decodePreviewClip(source.value());
    if (!decoded.clip)
        return false;
    const PreviewClip& clip = *decoded.clip;
    // The size is the number of floats over all channels, not of frames. The samples belong to a
    // local of this function, so the service must be done with the pointer when the call returns.
    return links.preview->playBuffer(key, clip.samples.data(), clip.samples.size(), clip.channels, clip.rate);
}

void EditorLibrary::onPreviewRow(const lib_ui::ZemEntry& row, int mode)
{
    if (row.unavailable || row.path.empty())
        return;
    const std::string name = core::pathFileName(row.path);
    // Audio files are told apart by extension alone and go through the decode above, where the
    // mode plays no part; a failure is only logged. Any other file goes to the preview service
    // with the mode, and its failure also warns the user.
    if (core::isAudioFileExtension(core::lowerExtension(row.path))) {
        if (!previewAudioFile(row.path))
            diag::dlog(0x0706, diag::EventValues{}.add(0), name.c_str());
        return;
    }
    // An absent preview service counts as a failed play, so it is logged and warned about like
    // one.
    const bool ok = links.preview != nullptr && links.preview->play(row.path, mode);
    const std::uint32_t counter = links.millisecondCounter ? links.millisecondCounter() : juce::Time::getMillisecondCounter();
    diag::dlog(0x0707, diag::EventValues{}.add(ok ? 1 : 0).add(mode).add(static_cast<std::int64_t>(counter)), name.c_str());
    if (ok)
        return;
    const juce::String title("Preview unavailable");
    const juce::String text("This zem could not be previewed. A protected zem needs an included preview clip.");
    if (links.showWarning)
        links.showWarning(title, text);
    else
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text);
}

void EditorLibrary::onLoadRow(lib_ui::LibraryViewModel* model, int lane, const lib_ui::ZemEntry& row)
{
    // A null model counts as a list that is not limited to favourites.
    if (links.loadListRow)
        links.loadListRow(lane, row, model != nullptr && model->favouritesOnly);
}

void EditorLibrary::onMapLoadRow(lib_ui::FileBrowserPane* browser, int lane, const lib_ui::ZemEntry& row)
{
    // Loads from either map mark the row as loaded on the page's list model and its partner,
    // before the load is requested. The clamp to 0..5 serves this reference only; the load request
    // gets the lane as passed.
    if (lib_ui::LibraryViewModel* m = links.pageListModel; m != nullptr) {
        lib_ui::RowRef loaded;
        loaded.drumClass = std::clamp(lane, 0, 5);
        loaded.path = row.path;
        loaded.name = row.name;
        m->loadedRef = loaded;
        if (m->partner != nullptr)
            m->partner->loadedRef = loaded;
    }
    if (links.loadListRow)
        links.loadListRow(lane, row, browser != nullptr && browser->favoritesView);
}

void EditorLibrary::onFolderChanged(const juce::String& path)
{
    // A path that is not an existing folder is ignored, so the browse path stays as it was.
    if (links.restoreBrowsePath && juce::File(path).isDirectory())
        links.restoreBrowsePath(path.toStdString());
}

void EditorLibrary::installModelHooks(lib_ui::LibraryViewModel& model)
{
    // The hooks capture this object and, in part, the model's address, so neither may move or go
    // away while the model can still call them.
    model.previewTransport = [this] { return transport(); };
    model.nowMs = [] { return static_cast<std::uint32_t>(juce::Time::getMillisecondCounter()); };
    model.autoPreviewEnabled = [this] { return autoPreview(); };
    model.sameContent = [](const std::string& a, const std::string& b) { return sameContent(a, b); };
    model.onFavouriteToggled = [this, m = &model](std::int32_t lane, std::int32_t row) {
        onFavouriteToggled(*m, lane, row);
    };
    // The model's role is found by comparing its address with the links, so the links must be set
    // before this call. The preview hooks go to the page's list model alone; on another model they
    // are left untouched.
    if (&model == links.pageListModel) {
        model.previewRow = [this](std::int32_t, const lib_ui::ZemEntry& row, std::int32_t mode) {
            onPreviewRow(row, mode);
        };
        model.stopPreviews = [this] {
            if (links.preview != nullptr)
                links.preview->stopAll();
        };
    }
    // A model that is neither of the two lists is treated as a map, and its loads take the
    // favourites filter from a browser instead of from the model.
    if (&model == links.pageListModel || &model == links.sampleListModel)
        model.loadRow = [this, m = &model](std::int32_t lane, const lib_ui::ZemEntry& row) { onLoadRow(m, lane, row); };
    else {
        // The browser is read at each load: the sample pane's is linked after its model.
        const bool page = &model == links.pageMapModel;
        model.loadRow = [this, page](std::int32_t lane, const lib_ui::ZemEntry& row) {
            onMapLoadRow(page ? links.pageBrowser : links.sampleBrowser, lane, row);
        };
    }
}

// --- Favourites ---

int EditorLibrary::countFavourites(const std::vector<juce::File>& files)
{
    if (links.hub == nullptr || files.empty())
        return 0;
    // The digests come from the index, so nothing is hashed here and a file that is not indexed is
    // not counted. Files are counted, not ids: two copies of one favourite kit count as 2.
    const lib::IndexSnapshot snapshot = links.hub->latestSnapshot();
    const auto ids = links.hub->favorites.ids();
    int count = 0;
    for (const juce::File& file : files)
        if (const auto* record = recordAt(snapshot, core::pathAbsolute(file.getFullPathName().toStdString())))
            if (idListed(*ids, record->digest))
                ++count;
    return count;
}

std::vector<juce::File> EditorLibrary::listFavourites()
{
    std::vector<juce::File> out;
    if (links.hub == nullptr)
        return out;
    const lib::IndexSnapshot snapshot = links.hub->latestSnapshot();
    const auto ids = links.hub->favorites.ids();
    if (snapshot.records == nullptr || ids->empty())
        return out;
    // The result follows the index's path order and lists each path whose content is a favourite,
    // so one id can bring several files.
    for (const auto& record : *snapshot.records)
        if (idListed(*ids, record.digest))
            out.emplace_back(juce::String::fromUTF8(record.path.c_str()));
    return out;
}

int EditorLibrary::favouriteLaneOf(const std::string& absolutePath)
{
    // The selected lane wins, then in Kit mode the lowest lane with this kit, otherwise the input
    // mode's lane. With one kit on lanes 1 and 4, selecting 4 gives 4, while selecting 2 in Kit
    // mode gives 1. A lane without a kit cannot match, even for an empty path.
    const int selected = links.selectedLane ? links.selectedLane() : -1;
    if (selected >= 0 && selected <= 5 && !laneKit(selected).empty() && laneKit(selected) == absolutePath)
        return selected;
    if (kitMode()) {
        for (int lane = 0; lane < 6; ++lane)
            if (!laneKit(lane).empty() && laneKit(lane) == absolutePath)
                return lane;
        return -1;
    }
    const int inputLane = links.inputModeLane ? links.inputModeLane() : -1;
    if (inputLane >= 0 && inputLane <= 5 && !laneKit(inputLane).empty() && laneKit(inputLane) == absolutePath)
        return inputLane;
    return -1;
}

void EditorLibrary::setFavourite(const fmt::Hash16& id, const std::string& path, bool on)
{
    if (links.hub == nullptr)
        return;
    auto& favourites = links.hub->favorites;
    // The stored entry is read and altered rather than built anew, so that its other fields
    // survive.
    lib::FavEntry entry = favourites.find(id);
    entry.favorite = on;
    // Tracks of this id are dropped first, whichever way the star goes. After a set, the id is
    // followed on one lane at most, and after a clear on none.
    for (FavouriteTrack& track : favouriteTracks)
        if (track.tracked && track.id == id)
            track = {};
    if (!on)
        entry.settings.clear();
    // Settings are captured only when a lane holds the kit. For a kit that is on no such lane the
    // entry keeps the settings it already had.
    if (on && !path.empty()) {
        const int lane = favouriteLaneOf(core::pathAbsolute(path));
        if (lane >= 0) {
            std::vector<std::uint8_t> payload =
                links.laneSettingsPayload ? links.laneSettingsPayload(lane) : std::vector<std::uint8_t>{};
            // The entry takes a copy before the payload is moved into the track, so both start out
            // equal; the other way round the entry would store an emptied vector.
            entry.settings = payload;
            favouriteTracks[static_cast<std::size_t>(lane)] = {id, laneKit(lane), std::move(payload), true};
        }
    }
    // Writing the favourites out is left to the callers, which lets applyFavourites save once for
    // a whole batch.
    favourites.set(id, entry);
}

void EditorLibrary::kitFileWritten(const std::string& path)
{
    // The marker is attempted only if the cache folder exists; the reindex request does not depend
    // on it.
    const std::string cache = core::AudioFileCache::cacheFolder();
    if (juce::File(juce::String::fromUTF8(cache.c_str())).isDirectory())
        core::markKeptCacheKit(cache, path);
    if (links.hub != nullptr && links.hub->core != nullptr)
        links.hub->core->requestReindex(path);
}

void EditorLibrary::applyFavourites(const std::vector<juce::File>& files, bool on)
{
    if (links.hub == nullptr || !shellPresent())
        return;
    // One snapshot serves the whole loop, so the reindex requests made on the way do not change
    // which records are compared.
    const lib::IndexSnapshot snapshot = links.hub->latestSnapshot();
    for (const juce::File& file : files) {
        const std::string path = file.getFullPathName().toStdString();
        auto digest = lib::quickFileDigest(path);
        const lib::IndexRecord* record = recordAt(snapshot, core::pathAbsolute(path));
        // Starring needs the digest of the file as it is now, so an unreadable file is skipped. A
        // kit that is already a favourite keeps its entry and stored settings, but is still queued
        // for indexing.
        if (on) {
            if (!digest)
                continue;
            if (!links.hub->favorites.find(digest.value()).favorite)
                setFavourite(digest.value(), path, true);
            links.hub->core->requestReindex(path);
            continue;
        }
        // A file may have changed since it was indexed. If the index holds digest A and the file
        // now gives B, both are cleared, or the star would remain on A. Equal digests are cleared
        // once, and an unreadable file still loses the indexed one.
        std::vector<fmt::Hash16> clear;
        if (digest)
            clear.push_back(digest.value());
        if (record != nullptr && (!digest || record->digest != digest.value()))
            clear.push_back(record->digest);
        for (const auto& id : clear)
            setFavourite(id, path, false);
    }
    // The save comes after the whole batch, and the views are refreshed once after it, not per
    // file.
    saveFavourites();
    if (links.pageBrowser != nullptr)
        links.pageBrowser->refreshList();
    if (pageListFeed != nullptr && links.pageListModel != nullptr)
        pageListFeed->rebuild(*links.pageListModel);
    if (links.sampleBrowser != nullptr)
        links.sampleBrowser->refreshList();
    if (sampleListFeed != nullptr && links.sampleListModel != nullptr)
        sampleListFeed->rebuild(*links.sampleListModel);
    if (pageMapFeed != nullptr && links.pageMapModel != nullptr)
        pageMapFeed->rebuild(*links.pageMapModel);
    if (sampleMapFeed != nullptr && links.sampleMapModel != nullptr)
        sampleMapFeed->rebuild(*links.sampleMapModel);
    for (lib_ui::MapPane* map : {links.pageMap, links.sampleMap})
        if (map != nullptr)
            map->syncCommunityControls();
    // The page too: a star set in the sample pane or a browser shows on its lists.
    refreshLibraryViews();
    if (links.syncLibraryPanes)
        links.syncLibraryPanes();
}

void EditorLibrary::onFavouriteToggled(lib_ui::LibraryViewModel& model, int lane, int row)
{
    if (row < 0 || links.hub == nullptr)
        return;
    // The lane is clamped to 0..5, while a row beyond that lane's list is ignored, not clamped to
    // another kit.
    const auto& rows = model.rows[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
    if (static_cast<std::size_t>(row) >= rows.size())
        return;
    const lib_ui::ZemEntry& entry = rows[static_cast<std::size_t>(row)];
    if (entry.path.empty())
        return;
    auto digest = lib::quickFileDigest(entry.path);
    if (!digest)
        return;
    // The row's flag is taken as the wanted state, so the model must have flipped it before
    // calling this hook.
    setFavourite(digest.value(), entry.path, entry.isFavourite);
    saveFavourites();
    if (links.pageBrowser != nullptr)
        links.pageBrowser->refreshList();
}

// --- Index and store refreshes ---

std::vector<lib_ui::Location> EditorLibrary::locationRows(const std::vector<std::string>& folders)
{
    // Labels are matched to folders by position; a folder beyond the end of the labels shows its
    // own file name.
    std::vector<juce::String> labels = links.locationLabels ? links.locationLabels(folders) : std::vector<juce::String>{};
    const auto status = links.hub != nullptr ? links.hub->core->handoff->folderStatus()
                                             : std::vector<core::LibraryIndexHub::Core::Handoff::FolderStatus>{};
    std::vector<lib_ui::Location> rows;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        lib_ui::Location row;
        row.path = juce::String::fromUTF8(folders[i].c_str());
        row.name = i < labels.size() ? labels[i] : juce::File(row.path).getFileName();
        // The status records are compared by normalised path, so the folder is normalised the same
        // way first. A folder without a record keeps the row's default availability.
        const std::string normal = lib_ui::normalizeFolderPath(folders[i]);
        for (const auto& s : status)
            if (s.path == normal)
                row.available = s.available;  // the last record decides
        rows.push_back(std::move(row));
    }
    return rows;
}

void EditorLibrary::onIndexChanged(const lib::IndexSnapshot&)
{
    rebuildListFeeds();
    if (shellPresent() && links.hub != nullptr) {
        const std::vector<std::string> folders = links.libraryFolders ? links.libraryFolders() : std::vector<std::string>{};
        const auto rows = locationRows(folders);
        // The sample browser's current locations serve as the reference for both browsers. Without
        // that browser there is nothing to compare with, so the page browser is given the rows on
        // each index change.
        if (links.sampleBrowser == nullptr || rows != links.sampleBrowser->locations) {
            if (links.pageBrowser != nullptr)
                links.pageBrowser->setLocations(rows);
            if (links.sampleBrowser != nullptr)
                links.sampleBrowser->setLocations(rows);
        }
    }
    if (links.pageBrowser != nullptr)
        links.pageBrowser->refreshList();
    syncLibraryFeed();
}

std::uint64_t EditorLibrary::storeSteadyMs() const
{
    // Nanoseconds are divided down to whole milliseconds, dropping the rest, so both sources count
    // in the same unit.
    return links.steadyMs ? links.steadyMs() : platform::monotonicNanos() / 1000000u;
}

void EditorLibrary::armStorePreviewCheck()
{
    storePreviewCheck.blocks = links.previewProcessedBlocks ? links.previewProcessedBlocks() : 0;
    // 0 stands for no pending check, so the deadline is kept at 1 or more. Armed at 10000, the
    // check falls due at 10600.
    storePreviewCheck.deadline = std::max<std::uint64_t>(storeSteadyMs() + 600, 1);
}

void EditorLibrary::onStoreCatalogue()
{
    // The store's rows in the lists come with the store's row actions; the flag is kept.
    storeAvailableCopy = links.storeCatalogueAvailable && links.storeCatalogueAvailable();
    if (pageListFeed != nullptr && links.pageListModel != nullptr)
        pageListFeed->rebuild(*links.pageListModel);
    refreshLibraryViews();
    ui::shell::StorePage* page = links.storePage ? links.storePage() : nullptr;
    if (page == nullptr)
        return;
    // The deadline is tested only when this function runs, and an early run leaves the check
    // pending. A due check is cleared before the counts are compared, so arming once gives at most
    // one notice. If the count was 500 when armed and is still 500, no block was processed in
    // between.
    if (storePreviewCheck.deadline != 0) {
        if (storeSteadyMs() >= storePreviewCheck.deadline) {
            storePreviewCheck.deadline = 0;
            const std::uint64_t blocks = links.previewProcessedBlocks ? links.previewProcessedBlocks() : 0;
            if (blocks == storePreviewCheck.blocks) {
                if (links.setStoreNotice)
                    links.setStoreNotice(juce::String::fromUTF8(
                        "No audio is reaching the host \xE2\x80\x94 previews play through this plug-in's output, so "
                        "check the track is not muted, the plug-in is not bypassed, and the host's audio engine is "
                        "running."));
                diag::dlog(0x0722, diag::EventValues{});
            }
        }
    }
    if (links.syncStoreAudition)
        links.syncStoreAudition();
    // The page is refreshed last, after the notice and the audition state have been brought up to
    // date.
    page->refreshFromModel();
}

}  // namespace kv6::editor
