#include "state/kitload/ZemLoads.h"

#include "audio/sources/SlotContracts.h"
#include "audio/voices/StackViews.h"
#include "platform/Clock.h"

#include <new>
#include <sys/stat.h>

namespace kv6::state {

struct KitLoadRoad::Request {
    juce::WeakReference<KitLoadRoad> road;
    int lane = 0;
    std::string path;
    ZemLoadOrigin origin = ZemLoadOrigin::User;
    std::uint32_t generation = 0;
    bool kitMode = false;
    std::int32_t articulation = 0;
    double requestTime = 0.0;
    double sessionRate = 44100.0;
    Done done;
};

namespace {

bool pathMissing(const std::string& path)
{
    if (path.empty())
        return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
}

// Runs fn on the message thread; false when no message manager takes it (the
// call and what it holds are released then).
bool toMessageThread(std::function<void()> fn)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return false;
    return juce::MessageManager::callAsync(std::move(fn));
}

}  // namespace

ZemLoadOutcome failedOutcome(const ZemBuild& build)
{
    ZemLoadOutcome o;
    o.message = build.error.empty() ? std::string("load: the kit has no instrument") : build.error;
    o.noFile = build.noFile;
    o.failureSource = build.failureSource;
    o.failureCode = build.failureCode;
    return o;
}

KitLoadRoad::KitLoadRoad(voices::InstallSite& s, KitLoadHooks h) : site(s), hooks(std::move(h)) {}

KitLoadRoad::~KitLoadRoad()
{
    masterReference.clear();
}

bool KitLoadRoad::current(const Request& r) const
{
    return loads[static_cast<std::size_t>(r.lane)].loadGeneration.load() == r.generation;
}

void KitLoadRoad::loadZemAsync(int lane, const std::string& path, ZemLoadOrigin origin, Done done, int articulation)
{
    if (static_cast<unsigned>(lane) > 5u) {
        if (done) {
            ZemLoadOutcome o;
            o.message = "load: lane out of range";
            o.noFile = path.empty();
            done(std::move(o));
        }
        return;
    }
    const bool kitMode = hooks.kitMode ? hooks.kitMode() : true;
    auto request = std::make_shared<Request>();
    request->requestTime = platform::millisecondCounterHiRes();
    if (origin == ZemLoadOrigin::User && !kitMode)
        for (LaneLoadState& l : loads)
            l.loadGeneration.fetch_add(1);
    LaneLoadState& state = loads[static_cast<std::size_t>(lane)];
    const std::uint32_t g = state.loadGeneration.fetch_add(1) + 1;
    state.previewGeneration = previewRequestActive ? g : 0;
    if (!previewRequestActive) {
        state.pendingPreviewPath.clear();
        state.previewStartTime = 0.0;
    }
    if (origin == ZemLoadOrigin::User)
        state.userLoadGeneration.store(g);
    if (!kitMode && hooks.resetMapKitState)
        hooks.resetMapKitState();
    request->road = this;
    request->lane = lane;
    request->path = path;
    request->origin = origin;
    request->generation = g;
    request->kitMode = kitMode;
    request->articulation = articulation;
    request->sessionRate = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    request->done = std::move(done);
    // The job holds no pointer to the road: the way back checks the weak reference.
    hooks.post([request] { decode(request); });
}

void KitLoadRoad::decode(std::shared_ptr<Request> request)
{
    auto build = std::make_shared<ZemBuild>();
    try {
        const double t0 = platform::millisecondCounterHiRes();
        core::SourceBuild source = core::AudioFileCache::acquireSource(request->sessionRate, request->path);
        if (source.instrument != nullptr && source.error.empty())
            checkBuildRate(source, static_cast<int>(request->sessionRate));
        build->instrument = std::move(source.instrument);
        build->reportText = std::move(source.reportText);
        build->reportLines = std::move(source.reportLines);
        build->reportValue = source.reportValue;
        build->kitInfo = std::move(source.kitInfo);
        build->error = std::move(source.error);
        build->failureSource = source.failureSource;
        build->failureCode = source.failureCode;
        if (build->instrument != nullptr && build->instrument->sampleCount <= 0 && build->error.empty())
            build->error = "load: the kit has no samples";
        if (!build->error.empty() || build->instrument == nullptr)
            build->noFile = pathMissing(request->path);
        build->requestTime = request->requestTime;
        build->loadMillis = platform::millisecondCounterHiRes() - t0;
        build->articulation = request->articulation;
        if (build->instrument != nullptr && (request->origin != ZemLoadOrigin::System || request->articulation > 0))
            build->articulation = voices::chooseArticulation(build->instrument->selection, request->articulation,
                                                             request->lane == 2,
                                                             request->origin == ZemLoadOrigin::Auto);
    } catch (const std::bad_alloc&) {
        build->instrument.reset();
        build->error = "load: out of memory while decoding the kit";
    }
    toMessageThread([request, build] {
        KitLoadRoad* road = request->road.get();
        if (road == nullptr || !road->current(*request))
            return;
        const bool kitMode = road->hooks.kitMode ? road->hooks.kitMode() : true;
        if (kitMode != request->kitMode)
            return;
        road->prepareZemHandover(request, build);
    });
}

void KitLoadRoad::prepareZemHandover(std::shared_ptr<Request> request, std::shared_ptr<ZemBuild> build)
{
    if (!build->error.empty() || build->instrument == nullptr) {
        applyZemBuild(request->lane, request->generation, build, request->path, request->done);
        return;
    }
    detect::Al6Key key;
    bool secondary = false;
    {
        const std::lock_guard<std::mutex> lock(site.engineMutex);
        const voices::DetectorKit& d = site.instruments.detectors[static_cast<std::size_t>(request->lane)];
        key = d.key;
        secondary = d.hasSecondary;
    }
    hooks.post([request, build, key, secondary] {
        const double t0 = platform::millisecondCounterHiRes();
        try {
            build->detectorConfig = voices::buildDetectorConfig(*build->instrument, key);
            if (secondary)
                build->detectorConfigAlt = voices::buildDetectorConfig(*build->instrument, key);
        } catch (const std::bad_alloc&) {
            build->detectorConfig.reset();
            build->detectorConfigAlt.reset();
        }
        build->handoverMillis += platform::millisecondCounterHiRes() - t0;
        toMessageThread([request, build] {
            KitLoadRoad* road = request->road.get();
            if (road == nullptr || !road->current(*request))
                return;
            road->applyZemBuild(request->lane, request->generation, build, request->path, request->done);
        });
    });
}

void KitLoadRoad::applyZemBuild(int lane, std::uint32_t generation, std::shared_ptr<ZemBuild> build,
                                const std::string& path, Done& done)
{
    if (static_cast<unsigned>(lane) > 5u)
        return;
    LaneLoadState& state = loads[static_cast<std::size_t>(lane)];
    // Staleness first: a stale load changes nothing.
    if (state.loadGeneration.load() != generation)
        return;
    if (!build->error.empty() || build->instrument == nullptr) {
        if (done)
            done(failedOutcome(*build));
        return;
    }
    // The session rate may have moved since the decode.
    const double rate = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    if (!build->instrument->builtFor(static_cast<std::int32_t>(rate))) {
        core::SourceBuild again;
        again.instrument = std::move(build->instrument);
        if (!checkBuildRate(again, static_cast<int>(rate)) || again.instrument == nullptr) {
            build->error = again.error;
            build->failureSource = again.failureSource;
            build->failureCode = again.failureCode;
            if (done)
                done(failedOutcome(*build));
            return;
        }
        build->instrument = std::move(again.instrument);
        build->detectorConfig.reset();  // built for the old rate; the install builds anew
        build->detectorConfigAlt.reset();
    }
    try {
        std::unique_ptr<Instrument> instrument = std::move(build->instrument);
        voices::installLaneInstrument(site, lane, instrument, build->detectorConfig, build->detectorConfigAlt);
    } catch (const std::bad_alloc&) {
        // The instrument is in the cell; only the voices could not all be made.
        if (done) {
            ZemLoadOutcome o;
            o.message = "load: out of memory while preparing the lane's voices";
            done(std::move(o));
        }
        return;
    }
    LaneKitRecord& kit = kits[static_cast<std::size_t>(lane)];
    kit.path = path;
    kit.kitInfo = build->kitInfo;
    kit.articulation = build->articulation;
    kit.appliedGeneration = generation;
    if (state.userLoadGeneration.load() == generation)
        state.userLoadGeneration.store(0);
    if (done)
        done(ZemLoadOutcome{});
}

void KitLoadRoad::requestEditorPreview(int lane, const std::string& path, Done done)
{
    ++previewRequestCount;
    if (static_cast<unsigned>(lane) <= 5u) {
        LaneLoadState& state = loads[static_cast<std::size_t>(lane)];
        state.pendingPreviewPath.clear();
        state.previewStartTime = platform::millisecondCounterHiRes();
    }
    previewRequestActive = true;
    loadZemAsync(lane, path, ZemLoadOrigin::System, std::move(done), 0);
    previewRequestActive = false;
}

bool KitLoadRoad::previewInFlight(int lane, double nowMillis) const
{
    if (static_cast<unsigned>(lane) > 5u)
        return false;
    const LaneLoadState& state = loads[static_cast<std::size_t>(lane)];
    return state.previewStartTime > 0.0 && state.previewGeneration != 0 &&
           state.previewGeneration == state.loadGeneration.load() && nowMillis - state.previewStartTime < 10000.0;
}

}  // namespace kv6::state
