// Kits loaded in the background into the kit store, so that an input-mode
// switch finds them decoded. Each request gets a new store generation; a result
// lands in its slot only while that generation is the slot's, or in its lane
// when the switch left a deferred install for it.
#include "state/kitload/ZemLoads.h"

#include "analysis/map/session/MapSession.h"
#include "audio/sources/SlotContracts.h"

#include <algorithm>
#include <new>
#include <sys/stat.h>

namespace kv6::state {

// Holds copies of all that the pool job needs, taken on the message thread, so the decode itself
// never touches the road. The weak reference is looked at only back on the message thread and
// gives null once the road is gone.
struct KitLoadRoad::StoreRequest {
    juce::WeakReference<KitLoadRoad> road;
    int mode = 0;
    int lane = 0;
    std::string path;
    std::uint64_t generation = 0;
    double sessionRate = 44100.0;
    bool keyValid = false;  // the lane engines were prepared: the key means something
    detect::Al6Key key{};
};

namespace {

constexpr std::uint16_t kEventStoreFailed = 0x0141;
constexpr std::uint16_t kEventStored = 0x0142;
constexpr std::uint16_t kEventDeferredInstall = 0x0149;
constexpr std::size_t kRememberedFailures = 32;

// The file's change time and size folded into one value; -1 when it cannot be read.
std::int64_t fileStamp(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return -1;
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    // Used only to test for equality. A size of 3 bytes and a time of 8 ns give 8 ^ 6 = 14, so a
    // rewrite that changes the time or the size normally gives another stamp.
    return ns ^ (static_cast<std::int64_t>(st.st_size) << 1);
}

// The callback lock, then the preparation lock; released backwards, and
// released and taken again around work that must run without them.
class StoreLocks {
public:
    explicit StoreLocks(const KitLoadHooks& h) : hooks(h) { take(); }
    ~StoreLocks() { release(); }
    void take()
    {
        // The held flag makes a second take or release do nothing, so a caller can release early
        // and still leave the destructor to run.
        if (held)
            return;
        if (hooks.lockCallback)
            hooks.lockCallback();
        if (hooks.lockPreparation)
            hooks.lockPreparation();
        held = true;
    }
    void release()
    {
        if (!held)
            return;
        if (hooks.unlockPreparation)
            hooks.unlockPreparation();
        if (hooks.unlockCallback)
            hooks.unlockCallback();
        held = false;
    }
    // A copy would unlock the same two locks a second time.
    StoreLocks(const StoreLocks&) = delete;
    StoreLocks& operator=(const StoreLocks&) = delete;

private:
    const KitLoadHooks& hooks;
    bool held = false;
};

// The path of the kit a slot's instrument was loaded from (an instrument is
// named after the path it was asked for); empty without one.
std::string heldKitPath(const ZemStoreSlot& slot)
{
    return slot.instrument != nullptr ? slot.instrument->name : std::string{};
}

}  // namespace

void KitLoadRoad::ensureLaneDetectorConfig(int lane, const Instrument* instrument)
{
    // The unsigned cast turns a negative lane into a huge number, so one comparison rejects both
    // ends of the range.
    if (instrument == nullptr || static_cast<unsigned>(lane) > 5u)
        return;
    refreshSite();
    voices::warmDetectorConfig(site, lane, -1, instrument);
}

bool KitLoadRoad::storeLoadFailed(const std::string& path) const
{
    const auto it = std::find_if(failedStorePaths.begin(), failedStorePaths.end(),
                                 [&](const FailedStorePath& f) { return f.path == path; });
    // A missing file is remembered with stamp -1 and still compares equal while it is missing;
    // once it appears, its stamp differs and the load is tried again.
    return it != failedStorePaths.end() && it->stamp == fileStamp(path);
}

// Keeps one entry per path. A repeated failure renews the stamp in place, and a new path arriving
// when 32 are held pushes out the entry at the front, the one added longest ago.
void KitLoadRoad::rememberStoreFailure(const std::string& path)
{
    const std::int64_t stamp = fileStamp(path);
    for (FailedStorePath& f : failedStorePaths)
        if (f.path == path) {
            f.stamp = stamp;
            return;
        }
    if (failedStorePaths.size() >= kRememberedFailures)
        failedStorePaths.erase(failedStorePaths.begin());
    failedStorePaths.push_back(FailedStorePath{path, stamp});
}

void KitLoadRoad::loadZemIntoStore(int mode, int lane, const std::string& path)
{
    if (static_cast<unsigned>(lane) > 5u || path.empty())
        return;
    ZemStoreSlot& slot = kitStore().slotFor(mode, lane);
    // The same kit is already on its way to this slot, so its request stands. A different path
    // goes on and takes over the slot's token.
    if (slot.loadPending != 0 && slot.path == path)
        return;
    slot.loadFlag = 0;
    if (mode == 2) {
        kitStripPaths[static_cast<std::size_t>(lane)] = path;
    } else {
        singlePendingPath = path;
        singlePendingLane = lane;
    }
    reloadArmed = true;
    // A kit that failed stays wanted, but is not decoded again until its file changes.
    if (storeLoadFailed(path))
        return;
    // An entry still found here has an outdated stamp, as the file has changed since. It goes now,
    // and a new failure is recorded afresh.
    const auto before = std::find_if(failedStorePaths.begin(), failedStorePaths.end(),
                                     [&](const FailedStorePath& f) { return f.path == path; });
    if (before != failedStorePaths.end())
        failedStorePaths.erase(before);

    // The slot names the wanted kit at once but keeps its old instrument until the result arrives.
    // If kit A is requested as generation 7 and kit B as 8 for the same slot, A's result finds
    // token 8 and is not stored.
    slot.loadPending = 1;
    slot.path = path;
    slot.loadToken = ++storeLoadGeneration;

    auto request = std::make_shared<StoreRequest>();
    request->road = this;
    request->mode = mode;
    request->lane = lane;
    request->path = path;
    request->generation = slot.loadToken;
    request->sessionRate = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    refreshSite();
    {
        // The prepared flag and the key are copied under one lock so that they belong together;
        // the pool job then uses the copies without the mutex.
        const std::lock_guard<std::mutex> lock(site.engineMutex);
        request->keyValid = site.prepared;
        request->key = site.instruments.detectors[static_cast<std::size_t>(lane)].key;
    }
    if (hooks.post)
        hooks.post([request] { decodeForStore(request); });
}

// Runs on the request alone. A failed load, an empty kit or exhausted memory becomes error text,
// so that completeStoreLoad still gets a result and can clear the slot's pending state.
void KitLoadRoad::decodeForStore(std::shared_ptr<StoreRequest> request)
{
    auto build = std::make_shared<ZemBuild>();
    try {
        core::SourceBuild source = core::AudioFileCache::acquireSource(request->sessionRate, request->path);
        build->instrument = std::move(source.instrument);
        build->kitInfo = std::move(source.kitInfo);
        build->error = std::move(source.error);
        build->failureSource = source.failureSource;
        build->failureCode = source.failureCode;
        // Without an instrument there is nothing to store: a failure like any other.
        if (build->error.empty() && build->instrument == nullptr)
            build->error = "load: the kit has no instrument";
        // The instrument can be read here because a null one has just set the error, which ends
        // the condition early.
        if (build->error.empty() && build->instrument->sampleCount <= 0)
            build->error = "load: the kit has no samples";
        if (build->error.empty() && request->keyValid)
            (void)voices::buildDetectorConfig(*build->instrument, request->key);  // enters its cache
    } catch (const std::bad_alloc&) {
        build->instrument.reset();
        build->error = "load: out of memory while decoding the kit";
    }
    // Without a message manager nobody can take the result, so it is dropped with the last
    // reference to the build.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    juce::MessageManager::callAsync([request, build] {
        if (KitLoadRoad* road = request->road.get())
            road->completeStoreLoad(*request, *build);
    });
}

// Gives the result to one taker at most: the slot still waiting for this generation, else the lane
// whose load mark carries it, else nobody. The rate rebuild and the detector configuration come
// before the locks, to keep that work out of the locked stretch.
void KitLoadRoad::completeStoreLoad(const StoreRequest& request, ZemBuild& build)
{
    // The rate is asked for again because it may have changed during the decode, say from 44100 to
    // 48000. The failure test comes after the rebuild so that an error left by it counts too.
    const double rate = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    if (build.error.empty())
        rebuildForRate(build, rate);
    const bool failed = !build.error.empty() || build.instrument == nullptr;
    if (!failed)
        ensureLaneDetectorConfig(request.lane, build.instrument.get());

    StoreLocks locks(hooks);
    const auto l = static_cast<std::size_t>(request.lane);
    const std::int64_t kitSlot = request.mode == 2 ? 1 : 0;
    LaneLoadMark& mark = loadMarks[l];
    const LaneKitRecord& kit = kits[l];
    refreshSite();
    // The lane takes the kit only if nothing has overtaken the mark: no further switch (a mark of
    // epoch 4 is void at epoch 5), no newer load, the same kit path and a cell that is still
    // empty. It must also be the input lane or have been marked pending.
    const bool laneWants = mark.token != 0 && mark.epoch == laneSwitchEpoch[l].load() &&
                           mark.generation == loads[l].loadGeneration.load() && kit.hasPath && !kit.path.empty() &&
                           kit.path == mark.path && site.instruments.lanes[l].load() == nullptr &&
                           (request.lane == *hooks.inputLane || mark.pending == 1);

    ZemStoreSlot& slot = kitStore().slotFor(request.mode, request.lane);
    if (slot.loadPending != 0 && slot.loadToken == request.generation) {
        slot.loadPending = 0;
        slot.loadToken = 0;
        if (failed) {
            log(kEventStoreFailed, diag::EventValues{}.add(kitSlot).add(request.lane).add(build.failureSource).add(build.failureCode),
                kitFileName(request.path));
            // The slot names the kit it holds, never one it failed to load.
            slot.path = heldKitPath(slot);
            rememberStoreFailure(request.path);
            return;
        }
        // The old instrument has to go before the site and lane below are overwritten, since it is
        // retired through the binding it was parked with. The old analysis is dropped as well, as
        // it does not belong to the new kit.
        slot.releaseInstrument();
        slot.instrument = std::move(build.instrument);
        slot.retireSite = &site;
        slot.retireLane = request.lane;
        slot.path = request.path;
        slot.kitInfo = std::move(build.kitInfo);
        slot.analysis.reset();
        log(kEventStored, diag::EventValues{}.add(kitSlot).add(request.lane), kitFileName(request.path));
        return;
    }
    if (laneWants && mark.token == request.generation) {
        // The mark is moved out and cleared before success or failure is known, so it is used
        // once; its path and flag live on in the local copy.
        LaneLoadMark taken = std::move(mark);
        mark = LaneLoadMark{};
        if (failed) {
            log(kEventStoreFailed, diag::EventValues{}.add(kitSlot).add(request.lane).add(build.failureSource).add(build.failureCode),
                kitFileName(taken.path));
            rememberStoreFailure(request.path);
            return;
        }
        installDeferred(request, std::move(taken), build);
        // The flag is read while the locks are held, but the drain runs after their release. The
        // destructor then finds nothing left to unlock.
        const bool mapEnabled = hooks.session != nullptr && hooks.session->enabled == 1;
        locks.release();
        if (mapEnabled)
            drainReanalysis();
        return;
    }
    // The lane no longer wants this result, and no other result will carry this generation, so the
    // mark would wait for nothing.
    if (mark.token == request.generation)
        mark = LaneLoadMark{};
}

// Called with both locks held and the mark already cleared. The instrument goes into the cell
// first, because the layer levels, the gains and the map rebuild that follow work from the lane's
// new kit.
void KitLoadRoad::installDeferred(const StoreRequest& request, LaneLoadMark mark, ZemBuild& build)
{
    const int lane = request.lane;
    const auto l = static_cast<std::size_t>(lane);
    ensureLaneDetectorConfig(lane, build.instrument.get());
    // The lane's previous instrument may still be read by the audio side.
    voices::retireInstrument(site, lane, exchangeLaneInstrument(site, static_cast<unsigned>(lane),
                                                                std::move(build.instrument)));
    LaneKitRecord& kit = kits[l];
    kit.kitInfo = std::move(build.kitInfo);
    kit.analysis.reset();
    // The build's pointer has been moved away, so the cell is asked what the lane now holds.
    const Instrument* now = site.instruments.lanes[l].load();
    kit.status = now == nullptr ? 0 : (mark.flag == 1 ? 3 : 5);

    bool fitted = false;
    if (hooks.parameters != nullptr && now != nullptr) {
        kit::LaneParamContext context{*hooks.parameters, layerTables, &quietScope};
        fitted = kit::refreshLaneLayerLevels(lane, now, context);
    }
    // Articulation is synchronised only when the level refresh reported true; the layer gains
    // below are refreshed either way.
    if (fitted && hooks.syncLaneArticulation)
        hooks.syncLaneArticulation(0);
    if (hooks.refreshLayerGains)
        hooks.refreshLayerGains(lane);
    log(kEventDeferredInstall,
        diag::EventValues{}.add(request.mode == 2 ? 1 : 0).add(lane).add(mark.flag).add(fitted ? 1 : 0),
        kitFileName(mark.path));

    if (hooks.session != nullptr && hooks.session->enabled == 1) {
        // The hook takes precedence over the direct call, with the same arguments. Latency is
        // reported after the rebuild because it includes the map's look-ahead.
        if (hooks.rebuildMapEngine)
            hooks.rebuildMapEngine(0, 0, 1);
        else
            hooks.session->rebuildEngine(0, 0, 1);
        reportLatency();
    }
}

}  // namespace kv6::state
