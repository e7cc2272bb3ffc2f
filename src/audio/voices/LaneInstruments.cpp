/*
 * Swaps instruments into lane and stack cells while audio may be running, and keeps the lane
 * detectors, voice pool and streaming plan in step with them. A lane install takes the engine
 * mutex, tags the cell with the worker's epoch, exchanges the pointer and, once the site is
 * prepared, rebinds the detector, sizes the voice entries and refreshes the plan. A stack change
 * refreshes only the plan, because detectors and voice entries depend on the lane cells alone. The
 * tag has to be set before the exchange, since the replaced instrument is retired with it. Slow
 * work, such as building configurations or allocating rings, can be done ahead through the warm
 * and reserve functions.
 */
#include "audio/voices/LaneInstruments.h"

#include "audio/detect/DetectorBuild.h"
#include "audio/detect/KitAnalysis.h"
#include "audio/stream/RenderWorker.h"

#include <algorithm>

namespace kv6::voices {

LaneInstrumentCell::~LaneInstrumentCell()
{
    delete current.exchange(nullptr);
}

// The caller sets cell.retired.stamp beforehand, because the old instrument is filed under that
// value. A null instrument is valid and simply empties the cell.
void publishInstrument(LaneInstrumentCell& cell, std::unique_ptr<Instrument> instrument)
{
    // Reserve first so a full list cannot lose the old pointer once exchanged.
    cell.retired.entries.reserve(cell.retired.entries.size() + 1);
    // If the reserve above throws, the parameter still owns the new instrument and the cell is
    // unchanged. Ownership passes to the cell only here.
    Instrument* old = cell.current.exchange(instrument.release());
    if (old != nullptr)
        RetireList::push(cell.retired, RetireEntry{std::unique_ptr<Instrument>(old), cell.retired.stamp});
}

std::unique_ptr<Instrument> takeInstrument(LaneInstrumentCell& cell) noexcept
{
    return std::unique_ptr<Instrument>(cell.current.exchange(nullptr));
}

std::int32_t kitClassIndex(std::int32_t classByte) noexcept
{
    // Indexed by the class byte: 0 gives 2, 3 gives 4 and 4 gives 0. The range check below keeps 5
    // or -1 from reading outside the table.
    static constexpr std::int32_t kClassIndex[5] = {2, 3, 1, 4, 0};
    return classByte >= 0 && classByte <= 4 ? kClassIndex[classByte] : -1;
}

std::uint32_t kitIdentity(const Instrument* instrument) noexcept
{
    if (instrument == nullptr || instrument->name.empty())
        return 0;
    return detect::kitKey(*instrument);
}

// Empty cells contribute null, so the result has 6 * 65 = 390 entries at fixed places and readers
// must expect nulls. Entry 2 of lane 1 sits at 6 + 64 + 2 = 72.
std::vector<const Instrument*> LaneInstruments::published() const
{
    std::vector<const Instrument*> out;
    out.reserve(kKitLanes * (kStackEntries + 1));
    for (const LaneInstrumentCell& cell : lanes)
        out.push_back(cell.load());
    for (const auto& lane : stacks)
        for (const LaneInstrumentCell& cell : lane)
            out.push_back(cell.load());
    return out;
}

std::unique_ptr<detect::Al6> buildDetectorConfig(const Instrument& instrument, const detect::Al6Key& key)
{
    auto config = std::make_unique<detect::Al6>();
    const detect::Al6BuildResult result = detect::acquireAl6(instrument, *config, key);
    if (!result.ok())
        return nullptr;
    return config;
}

namespace {

// Converts the longest record from decimated units to undecimated ones: a length of 1000 at
// decimation 4 gives 4000. The product is formed in 64 bits so that a long record cannot wrap.
std::uint64_t longestSpanOf(const detect::Al6* config, const Instrument& instrument)
{
    if (config == nullptr)
        return 0;
    std::uint64_t longest = 0;
    const auto factor = static_cast<std::uint64_t>(std::max(config->decimation, 1));
    // Clamping at 0 comes before the cast, since a negative sample count would otherwise become a
    // huge size and the limit would be lost.
    const std::size_t n = std::min(config->records.size(), static_cast<std::size_t>(std::max(instrument.sampleCount, 0)));
    for (std::size_t i = 0; i < n; ++i)
        longest = std::max(longest, std::uint64_t{config->records[i].length} * factor);
    return longest;
}

}  // namespace

void setUpDetector(DetectorKit& d, render::RenderWorkerContext* pool, const Instrument* instrument,
                   std::unique_ptr<detect::Al6>& configA, std::unique_ptr<detect::Al6>& configB)
{
    // These counters and the epoch move on every bind, including one to null or to the same
    // instrument, whereas changeCount below moves only when a non-null pointer differs from the
    // bound one.
    ++d.configCounters[0];
    ++d.configCounters[1];
    d.pending.fill(DetectorKit::Pending{});
    d.marker = -1;
    d.epoch.fetch_add(1);
    d.kitIdentity = kitIdentity(instrument);
    if (pool != nullptr) {
        // The references must be released before the fill below overwrites them with -1, after
        // which the detector no longer knows which voices it held.
        for (std::int32_t& ref : d.voices)
            if (ref != -1)
                render::releaseVoice(*pool, ref);
    }
    d.voices.fill(-1);
    // Unbinding ends here, so configA and configB stay untouched with the caller.
    if (instrument == nullptr) {
        d.sampleCount = 0;
        d.instrument = nullptr;
        return;
    }
    if (instrument != d.instrument)
        ++d.changeCount;
    // The previous configurations go back to the caller, who frees them later.
    if (configA != nullptr)
        std::swap(d.primary, configA);
    else
        d.primary = buildDetectorConfig(*instrument, d.key);
    // Without a second analysis configB is left as it came, and the caller still owns it.
    if (d.hasSecondary) {
        if (configB != nullptr)
            std::swap(d.secondary, configB);
        else
            d.secondary = buildDetectorConfig(*instrument, d.key);
        d.secondaryA = 0;
        d.secondaryB = 0;
        d.secondaryC = 1;
        d.secondaryMarker = 0xF000000000000000ull;
        d.secondaryD = 0;
        d.secondaryE = 0;
    }
    // Measured after the primary has been replaced, so it describes the new configuration. A
    // failed build leaves primary null and the span 0.
    d.longestSpan = longestSpanOf(d.primary.get(), *instrument);
    d.instrument = instrument;
    d.sampleCount = instrument->sampleCount;
}

void resetLaneForInstrument(InstallSite& site, int lane, const Instrument* instrument,
                            std::unique_ptr<detect::Al6>& configA, std::unique_ptr<detect::Al6>& configB)
{
    resetLaneForInstrument(site.instruments, site.worker, lane, instrument, configA, configB);
}

void rebindLane(LaneInstruments& instruments, render::RenderWorkerContext& worker, int lane)
{
    if (lane < 0 || lane >= kKitLanes)
        return;
    // Empty configurations make the detector build its own. The instrument pointer is normally the
    // one already bound, in which case changeCount stays put while the configuration counters
    // advance.
    std::unique_ptr<detect::Al6> none, noneAlt;
    resetLaneForInstrument(instruments, worker, lane, instruments.lanes[static_cast<std::size_t>(lane)].load(), none,
                           noneAlt);
}

void resetLaneForInstrument(LaneInstruments& instruments, render::RenderWorkerContext& worker, int lane,
                            const Instrument* instrument, std::unique_ptr<detect::Al6>& configA,
                            std::unique_ptr<detect::Al6>& configB)
{
    if (lane < 0 || lane >= kKitLanes)
        return;
    LaneKitFields& f = instruments.fields[static_cast<std::size_t>(lane)];
    if (instrument != nullptr) {
        const std::int32_t c = instrument->drumClass;
        // Class 3 gives 3 for both fields, a classIndex of 4 and no kick; class 7 gives 6, -1 and
        // no kick.
        f.detectorClass = f.laneClass = c < 5 ? c : 6;
        f.classIndex = kitClassIndex(c);
        f.kick = c == 0 ? 1 : 0;
    } else {
        f.detectorClass = f.laneClass = 6;
        f.classIndex = -1;
        f.kick = 0;
    }
    DetectorKit& d = instruments.detectors[static_cast<std::size_t>(lane)];
    setUpDetector(d, &worker, instrument, configA, configB);
    if (d.resetMark != 0)
        ++d.resets;
    f.markers = {-1.0f, -1.0f};
    f.marks = {-1, -1};
    f.counter = 0;
}

int lanesWithInstrument(const LaneInstruments& instruments) noexcept
{
    int n = 0;
    for (const LaneInstrumentCell& cell : instruments.lanes)
        n += cell.load() != nullptr ? 1 : 0;
    return n;
}

void sizeVoicePool(InstallSite& site)
{
    // Only lane cells count towards the voice entries; filled stack entries add none.
    render::sizeActiveStreamEntries(site.worker, lanesWithInstrument(site.instruments));
    const std::vector<const Instrument*> all = site.instruments.published();
    core::updateStreamingPlan(site.instruments.plan, all, &site.worker.wake);
}

namespace {

// Copies the stamp and wakes the worker twice on every way out of an install.
struct InstallCompletion {
    InstallSite& site;
    ~InstallCompletion()
    {
        // Being in a destructor, this also runs when a step of the install throws. Users declare
        // the completion after the lock guard, so it is destroyed first and the stamp is written
        // with the engine mutex still held.
        site.instruments.installStamp = site.worker.epoch.load();
        site.worker.wake.signal();
        site.worker.wake.signal();
    }
};

}  // namespace

bool installLaneInstrument(InstallSite& site, int lane, std::unique_ptr<Instrument>& instrument,
                           std::unique_ptr<detect::Al6>& configA, std::unique_ptr<detect::Al6>& configB,
                           render::StreamRingReserve* rings)
{
    if (lane < 0 || lane >= kKitLanes)
        return false;
    const std::lock_guard<std::mutex> lock(site.engineMutex);
    const InstallCompletion completion{site};
    LaneInstrumentCell& cell = site.instruments.lanes[static_cast<std::size_t>(lane)];
    cell.retired.stamp = site.worker.epoch.load();
    // The raw pointer is kept because publishing empties the caller's unique_ptr, and the bind
    // below still needs the instrument.
    const Instrument* installed = instrument.get();
    publishInstrument(cell, std::move(instrument));
    // An unprepared site only gets the pointer published; the detector, voice entries and plan are
    // left alone, and both configurations stay with the caller.
    if (site.prepared) {
        resetLaneForInstrument(site, lane, installed, configA, configB);
        // Runs after publishing so that the lane just filled is included in the count.
        render::sizeActiveStreamEntries(site.worker, lanesWithInstrument(site.instruments), rings);
        const std::vector<const Instrument*> all = site.instruments.published();
        core::updateStreamingPlan(site.instruments.plan, all, &site.worker.wake);
    }
    return true;
}

render::StreamRingReserve reserveInstallRings(InstallSite& site, int lane)
{
    int missing = 0;
    if (lane >= 0 && lane < kKitLanes) {
        const std::lock_guard<std::mutex> lock(site.engineMutex);
        if (site.prepared) {
            const bool empty = site.instruments.lanes[static_cast<std::size_t>(lane)].load() == nullptr;
            // Predicts the lane count after the install: with three lanes loaded, filling an empty
            // one asks for four, while replacing an instrument asks for three.
            missing = render::streamSlotsToAllocate(site.worker, lanesWithInstrument(site.instruments) + (empty ? 1 : 0));
        }
    }
    // The rings are allocated after the lock is gone, so other users of the engine mutex do not
    // wait for it. A bad lane or an unprepared site asks for 0.
    return render::makeStreamRings(missing);
}

}  // namespace kv6::voices

namespace kv6::voices {

namespace {

bool inRange(int lane, int entry) noexcept
{
    return lane >= 0 && lane < kKitLanes && entry >= 0 && entry < kStackEntries;
}

// Does no bounds check; callers test with inRange or clamp first.
LaneInstrumentCell& stackCell(InstallSite& site, int lane, int entry)
{
    return site.instruments.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(entry)];
}

void afterStackChange(InstallSite& site)
{
    if (!site.prepared)
        return;
    const std::vector<const Instrument*> all = site.instruments.published();
    core::updateStreamingPlan(site.instruments.plan, all, &site.worker.wake);
}

}  // namespace

// The engine mutex and the cache mutex are taken one after the other, never together, and the
// build runs with neither held here. Callers must therefore not hold the engine mutex already.
void warmDetectorConfig(InstallSite& site, int lane, int entry, const Instrument* instrument)
{
    (void)entry;  // every entry of a lane asks with the lane's key
    if (instrument == nullptr || instrument->sampleCount <= 0 || lane < 0 || lane >= kKitLanes)
        return;
    detect::Al6Key key;
    {
        const std::lock_guard<std::mutex> lock(site.engineMutex);
        if (!site.prepared)
            return;
        key = site.instruments.detectors[static_cast<std::size_t>(lane)].key;
    }
    {
        const std::lock_guard<std::mutex> lock(instrument->al6Cache.mutex);
        // A hit needs the same key, the same sample count and a non-null configuration; an entry
        // lacking any of these leads to a build.
        for (const Al6CacheEntry& e : instrument->al6Cache.entries)
            if (e.key == key && e.sampleCount == static_cast<std::uint32_t>(instrument->sampleCount) && e.config)
                return;
    }
    (void)buildDetectorConfig(*instrument, key);  // enters the cache
}

bool setStackInstrument(InstallSite& site, int lane, int entry, std::unique_ptr<Instrument>& instrument)
{
    if (!inRange(lane, entry))
        return false;
    // Has to precede the lock below, because warming locks the same non-recursive mutex itself.
    warmDetectorConfig(site, lane, entry, instrument.get());
    const std::lock_guard<std::mutex> lock(site.engineMutex);
    const InstallCompletion completion{site};
    LaneInstrumentCell& cell = stackCell(site, lane, entry);
    cell.retired.stamp = site.worker.epoch.load();
    publishInstrument(cell, std::move(instrument));
    afterStackChange(site);
    return true;
}

bool moveStackInstrument(InstallSite& site, int laneA, int entryA, int laneB, int entryB)
{
    if (!inRange(laneA, entryA) || !inRange(laneB, entryB))
        return false;
    const std::lock_guard<std::mutex> lock(site.engineMutex);
    const InstallCompletion completion{site};
    // Moving an entry onto itself leaves the cell alone, so the audio thread never sees it briefly
    // empty. The stamp and wake-ups still happen through the completion.
    if (laneA == laneB && entryA == entryB)
        return true;
    LaneInstrumentCell& b = stackCell(site, laneB, entryB);
    b.retired.stamp = site.worker.epoch.load();
    // Reserving before the take matters: if it threw afterwards, the local unique_ptr would free
    // an instrument the audio thread may still be reading.
    b.retired.entries.reserve(b.retired.entries.size() + 1);
    std::unique_ptr<Instrument> moving = takeInstrument(stackCell(site, laneA, entryA));
    // When entry A was empty this publishes null, so B is cleared and its previous instrument
    // retired.
    publishInstrument(b, std::move(moving));
    afterStackChange(site);
    return true;
}

std::unique_ptr<Instrument> installLayerRecord(InstallSite& site, int lane, int entry,
                                               std::unique_ptr<Instrument> instrument)
{
    if (!inRange(lane, entry))
        return instrument;
    warmDetectorConfig(site, lane, entry, instrument.get());
    const std::lock_guard<std::mutex> lock(site.engineMutex);
    // The old pointer bypasses the retire list and goes back to the caller, so there is no cell
    // tag and no install stamp here.
    Instrument* old = stackCell(site, lane, entry).current.exchange(instrument.release());
    afterStackChange(site);
    return std::unique_ptr<Instrument>(old);
}

void retireInstrument(InstallSite& site, int lane, std::unique_ptr<Instrument> instrument)
{
    if (instrument == nullptr)
        return;
    // Clamping rather than rejecting means the instrument always finds a list: lane 9 uses lane 5
    // and lane -1 uses lane 0.
    const int l = std::clamp(lane, 0, kKitLanes - 1);
    const std::lock_guard<std::mutex> lock(site.engineMutex);
    const InstallCompletion completion{site};
    LaneInstrumentCell& cell = stackCell(site, l, 0);
    // The tag is refreshed so that the waiting period counts from now rather than from the cell's
    // last change.
    cell.retired.stamp = site.worker.epoch.load();
    RetireList::push(cell.retired, RetireEntry{std::move(instrument), cell.retired.stamp});
}

}  // namespace kv6::voices
