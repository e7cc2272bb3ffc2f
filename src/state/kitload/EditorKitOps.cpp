/*
 * Carries out the editor's kit operations on a lane: deleting unsaved copies, loading a kit at
 * once or asynchronously, ending a preview, parsing a legacy kit for reading and replacing one
 * layer of the stack. Deletions resolve paths first and go ahead only for regular files within the
 * unsaved folder concerned; the UnsavedEdit record tells which lane an editor snapshot belongs to.
 * Loads and previews share the lane's loadGeneration, where raising the number makes a result
 * still on its way stale. Single-layer loads bypass the road and write the lane stack directly.
 */
#include "state/kitload/EditorKitOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "runtime/AppDataFolder.h"
#include "state/StateModel.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/sources/AudioFiles.h"
#include "audio/voices/LaneInstruments.h"
#include "format/Container.h"
#include "format/instruments/Legacy.h"
#include "state/kitload/DropKit.h"
#include "state/kitload/ZemLoads.h"

namespace kv6::core {

// Accepts the stem, a dash, at least one character and ".zem". For the stem "Snare", "Snare-1.zem"
// passes, while "Snare-.zem" is too short and "Snare2-1.zem" has no dash after the stem. The first
// length test also keeps the index name[stem.size()] in range.
bool isUnsavedCopyName(const std::string& name, const std::string& stem)
{
    if (name.size() <= stem.size() + 4)
        return false;
    if (name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-')
        return false;
    if (name.size() < stem.size() + 1 + 1 + 4)
        return false;
    return name.compare(name.size() - 4, 4, ".zem") == 0;
}

// Returns the id at the front of a name made of 16 lowercase hex digits, a dash, decimal digits
// and ".zem", else an empty string: "0123456789abcdef-42.zem" gives "0123456789abcdef".
std::string unsavedSnapshotOwner(const std::string& name)
{
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zem") != 0)
        return {};
    const std::string rest = name.substr(0, name.size() - 4);
    // Eighteen characters are the id, the dash and at least one digit. The last dash must be at
    // index 16; an earlier one fails the hex check below.
    if (rest.size() < 18 || rest.find_last_of('-') != 16)
        return {};
    for (std::size_t i = 0; i < 16; ++i) {
        const char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    }
    for (std::size_t i = 17; i < rest.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9')
            return {};
    return rest.substr(0, 16);
}

std::string canonicalPath(const std::string& path)
{
    if (path.empty())
        return {};
    char buf[PATH_MAX];
    // realpath resolves links and ".." parts and fails for a path that does not exist, so an empty
    // result also means that nothing is there.
    if (::realpath(path.c_str(), buf) == nullptr)
        return {};
    return buf;
}

bool liesWithin(const std::string& path, const std::string& root, bool allowEqual)
{
    const std::string p = canonicalPath(path);
    const std::string r = canonicalPath(root);
    // Must come before the comparison: two paths that cannot be resolved are both empty and would
    // otherwise count as equal.
    if (p.empty() || r.empty())
        return false;
    if (p == r)
        return allowEqual;
    // The closing slash makes the match end at a folder boundary, so "/a/kits2" does not lie
    // within "/a/kits". The root "/" already has one.
    const std::string prefix = r == "/" ? r : r + "/";
    return p.compare(0, prefix.size(), prefix) == 0;
}

int deleteUnsavedCopies(const juce::File& folder, const std::string& stem, const juce::File& root)
{
    if (stem.empty() || !folder.isDirectory())
        return 0;
    const std::string dir = folder.getFullPathName().toStdString();
    if (!liesWithin(dir, root.getFullPathName().toStdString(), true))
        return 0;
    // The listing starts from the resolved folder, so the files found are under the location that
    // was just checked, not behind a link. Subfolders are not searched.
    const std::string real = canonicalPath(dir);
    int deleted = 0;
    for (const juce::File& f : juce::File(juce::String::fromUTF8(real.c_str()))
                                   .findChildFiles(juce::File::findFiles, false, "*.zem")) {
        const std::string path = f.getFullPathName().toStdString();
        struct stat st {};
        // Plain files only: a planted link is neither followed nor removed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!isUnsavedCopyName(f.getFileName().toStdString(), stem))
            continue;
        if (::unlink(path.c_str()) == 0)
            ++deleted;
    }
    return deleted;
}

int deleteLaneUnsavedCopies(state::UnsavedEdit& unsaved, const std::string& instanceId, int lane,
                            const std::string& stem, const UnsavedCopyHooks& hooks)
{
    if (hooks.revisionChanged)
        hooks.revisionChanged();
    // Decided before anything is cleared, since clearKitEditFields wipes both fields. The path
    // must be tested too, because lane 0 is also the cleared value of editorLane.
    const bool ownsSnapshot = !unsaved.editorSnapshot.empty() && unsaved.editorLane == lane;
    const juce::File instanceFolder = unsavedKitFolder(instanceId);
    int n = deleteUnsavedCopies(instanceFolder, stem, instanceFolder);
    if (ownsSnapshot) {
        const juce::File unsavedRoot = appDataFolder().getChildFile("Unsaved");
        // The snapshot may lie in a different folder from this instance's. A path that is not
        // absolute gives an empty File, which skips the second sweep.
        const juce::File snapshotFolder =
            unsaved.editorSnapshot.front() == '/'
                ? juce::File(juce::String::fromUTF8(unsaved.editorSnapshot.c_str())).getParentDirectory()
                : juce::File();
        // The snapshot folder must be strictly below "Unsaved", so the shared root is never swept
        // itself, and it must differ from the instance folder, which has been swept already.
        if (snapshotFolder != juce::File()
            && liesWithin(snapshotFolder.getFullPathName().toStdString(), unsavedRoot.getFullPathName().toStdString(),
                          false)
            && canonicalPath(snapshotFolder.getFullPathName().toStdString())
                   != canonicalPath(instanceFolder.getFullPathName().toStdString()))
            n += deleteUnsavedCopies(snapshotFolder, stem, unsavedRoot);
        clearKitEditFields(unsaved);
    }
    if (hooks.log)
        hooks.log(0x0210, {lane, n}, stem);
    return n;
}

// Resets only what describes the editor's open edit. The present flag and the dropped sources
// stay, so the record of a dropped kit outlives the edit.
void clearKitEditFields(state::UnsavedEdit& unsaved)
{
    unsaved.editorLane = 0;
    unsaved.dirty = 0;
    unsaved.provenance = 0;
    unsaved.stamp = 0;
    unsaved.editorSource.clear();
    unsaved.editorSnapshot.clear();
}

int nameUnsavedKit(state::UnsavedEdit& unsaved, int lane, const std::string& fileName, const std::string& path,
                   const UnsavedCopyHooks& hooks)
{
    int removed = 0;
    const juce::File unsavedRoot = appDataFolder().getChildFile("Unsaved");
    struct stat st {};
    // The tests run from left to right and unlink comes last, so a path that fails any of them is
    // left on disk. lstat does not follow a link, so a link is not taken for a regular file.
    if (!path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && liesWithin(path, unsavedRoot.getFullPathName().toStdString(), false) && ::unlink(path.c_str()) == 0)
        removed = 1;
    // The edit ends for this lane even when there was no file to remove; an edit that belongs to
    // another lane is kept.
    if (unsaved.editorLane == lane)
        clearKitEditFields(unsaved);
    if (hooks.revisionChanged)
        hooks.revisionChanged();
    if (hooks.log)
        hooks.log(528, {lane, removed}, fileName);
    return removed;
}

namespace {

std::string fileNameOf(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string loadZemNow(state::KitLoadRoad& road, double sessionRate, bool restoreUnsavedLoad, int lane,
                       const std::string& path)
{
    if (static_cast<unsigned>(lane) > 5u)
        return "load: lane out of range";
    state::LaneLoadState& load = road.loadState(lane);
    // Raised before the decode, which blocks the calling thread, so that an asynchronous load
    // already under way for this lane finds itself outdated.
    load.loadGeneration.fetch_add(1);
    // A restore keeps the pending preview fields; any other load replaces whatever preview was
    // waiting.
    if (!restoreUnsavedLoad) {
        load.pendingPreviewPath.clear();
        load.previewStartTime = 0.0;
    }
    SourceBuild source = AudioFileCache::acquireSource(sessionRate, path);
    state::ZemBuild build;
    build.instrument = std::move(source.instrument);
    build.reportText = std::move(source.reportText);
    build.reportLines = std::move(source.reportLines);
    build.reportValue = source.reportValue;
    build.kitInfo = std::move(source.kitInfo);
    build.error = std::move(source.error);
    build.failureSource = source.failureSource;
    build.failureCode = source.failureCode;
    build.noFile = source.noFile;
    // A decode that reports no error but brings no instrument gets its own text here, so the build
    // reaches applyZemBuild marked as failed.
    if (build.error.empty() && build.instrument == nullptr)
        build.error = "load: the kit has no instrument";
    return road.applyZemBuild(static_cast<unsigned>(lane), path, state::ZemLoadOrigin::System, build, std::nullopt)
        .message;
}

void endEditorPreview(state::KitLoadRoad& road, const state::ZemLaneRef& own, int lane,
                      const std::function<void(std::uint16_t, const std::vector<std::int64_t>&, const std::string&)>& log)
{
    if (static_cast<unsigned>(lane) > 5u)
        return;
    state::LaneLoadState& load = road.loadState(lane);
    // Zero means no preview load. Otherwise the preview is still on its way only while its number
    // is the lane's newest; this has to be read before a reload below moves the generation.
    const bool inFlight = load.previewGeneration != 0 && load.previewGeneration == load.loadGeneration.load();
    load.pendingPreviewPath.clear();
    load.previewStartTime = 0.0;
    // A preview already in the lane is replaced by loading the lane's own kit again. One still
    // loading only has to be outdated: with both numbers at 5, the generation becomes 6 and the
    // late result no longer matches.
    if (!road.laneKit(lane).previewPath.empty()) {
        if (log)
            log(0x0C07, {lane}, fileNameOf(own.path));
        if (own.loaded == 1 && !own.path.empty())
            road.loadZemAsync(lane, own.path, state::ZemLoadOrigin::System, {}, 0, {});
    } else if (inFlight) {
        load.loadGeneration.fetch_add(1);
    }
}

void loadZemAsyncText(state::KitLoadRoad& road, int lane, const std::string& path, int origin,
                      std::function<void(std::string)> done, int articulation)
{
    // Only the message text is passed on; the other parts of the outcome end here.
    road.loadZemAsync(lane, path, static_cast<state::ZemLoadOrigin>(origin),
                      [done = std::move(done)](state::ZemLoadOutcome outcome) { done(std::move(outcome.message)); },
                      articulation, {});
}

std::shared_ptr<const fmt::Zem6Model> acquireLaneKit(std::shared_ptr<const fmt::Zem6Model>& cache,
                                                     const state::ZemLaneRef& ref, int lane)
{
    if (static_cast<unsigned>(lane) > 5u)
        return nullptr;
    // A filled cache is returned without being compared with ref, so whoever changes the lane's
    // kit must reset it. Failures leave it empty, and the next call tries again.
    if (cache != nullptr)
        return cache;
    if (ref.loaded != 1 || ref.path.empty())
        return nullptr;
    if (isAudioFileExtension(lowerExtension(ref.path)))
        return nullptr;
    {
        // A file that opens with the superblock magic is not in the legacy format and is turned
        // away before the parser. The stream lives in its own block so that it is closed before
        // the parser opens the path. A file shorter than eight bytes goes on to the parser.
        std::ifstream in(ref.path, std::ios::binary);
        std::array<char, 8> head{};
        if (in && in.read(head.data(), 8) && in.gcount() == 8
            && std::memcmp(head.data(), fmt::kSuperblockMagic.data(), 8) == 0)
            return nullptr;
    }
    const fmt::Zem4BlobDecoder decoder = fmt::legacyBlobDecoder();
    fmt::LegacyParseOptions parse;
    // The options only point at the decoder, so the local above must live until parsing has
    // finished.
    parse.decoder = decoder ? &decoder : nullptr;
    const fmt::LegacyParseResult parsed = fmt::parseLegacyZem(ref.path, parse);
    if (!parsed.ok)
        return nullptr;
    fmt::LegacyConvertOptions convert;
    convert.headMs = 250;
    convert.split = false;
    fmt::LegacyConversion converted = fmt::legacyToZem6(parsed.kit, ref.path, convert);
    if (!converted.ok)
        return nullptr;
    cache = std::make_shared<const fmt::Zem6Model>(std::move(converted.model));
    return cache;
}

std::string loadLayerSample(voices::InstallSite& site, std::recursive_mutex* callbackLock, state::kit::LaneStack& entries,
                            const state::EditPanelLane& panel, double sessionRate, int lane, int slot,
                            const std::string& path)
{
    if (static_cast<unsigned>(lane) > 5u)
        return "stack load: lane out of range";
    if (static_cast<unsigned>(slot) >= entries.size())
        return "stack load: slot out of range";
    SourceBuild source = AudioFileCache::acquireSource(sessionRate, path);
    if (!source.error.empty())
        return source.error;
    if (source.instrument == nullptr)
        return "stack load: no instrument";
    // The lock is taken after the decode, so its other users do not wait for file reading. With no
    // lock given, this object owns nothing and the rest runs unlocked.
    std::unique_lock<std::recursive_mutex> lock;
    if (callbackLock != nullptr)
        lock = std::unique_lock<std::recursive_mutex>(*callbackLock);
    // Kept because the install may take the instrument out of source, while the layer levels are
    // derived from it further down.
    const Instrument* playing = source.instrument.get();
    // The entry is written only after the install succeeds, so a refused slot keeps its old path
    // and settings.
    if (!voices::setStackInstrument(site, lane, slot, source.instrument))
        return "stack load: slot out of range";
    state::kit::StackEntry& e = entries[static_cast<std::size_t>(slot)];
    e.present = 1;
    e.path = path;
    // The slot starts afresh with level 100, the full velocity range 0..127 and no pitch change,
    // whatever it held before; only the dynamics ranges come from the panel.
    e.data.value = 0;
    e.data.level = 100;
    e.data.velLo = 0;
    e.data.velHi = 127;
    e.data.pitchOn = 0;
    e.data.pitch = 0.0f;
    e.data.speed = 0.0f;
    e.data.pitchLock = 0;
    e.data.layers.dynLo = panel.dynLo;
    e.data.layers.dynHi = panel.dynHi;
    e.data.layers.dynInputLo = panel.dynInputLo;
    e.data.layers.dynInputHi = panel.dynInputHi;
    state::kit::deriveLayerBlockLevels(e.data.layers, *playing);
    // Published last and still under the lock when one was given, so the view is built from the
    // finished entry and its derived levels.
    state::kit::publishLaneStack(site.instruments.stackViews[static_cast<std::size_t>(lane)], entries, site.instruments,
                            lane);
    return {};
}

}  // namespace kv6::core
