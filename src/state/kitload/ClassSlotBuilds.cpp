// Class-slot builds: a kit decoded on the kit-load pool for one class row of a
// lane, handed to the caller as a filled stack entry. Nothing of the lane
// changes here; placing the entry (with undo) is the caller's work.
#include "state/kitload/ClassSlotBuilds.h"

#include "audio/sources/SlotContracts.h"

#include <new>
#include <sys/stat.h>

namespace kv6::state {

// The job runs after buildClassSlotAsync has returned, so the request owns copies of all its
// inputs. The road is held weakly because it can go away during the decode; the pool job never
// resolves it, only the message-thread callback does.
struct KitLoadRoad::ClassSlotRequest {
    juce::WeakReference<KitLoadRoad> road;
    int lane = 0;
    int row = 0;
    std::string path;
    int articulation = 0;
    double sessionRate = 44100.0;
    bool keyValid = false;
    detect::Al6Key key{};
    ClassSlotDone done;
};

namespace {

constexpr std::uint16_t kEventClassSlotFailed = 0x0147;

// An empty path, a failing stat and a directory all count as missing, so a folder given as a kit
// is reported as no file.
bool pathMissing(const std::string& path)
{
    struct stat st {};
    return path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
}

}  // namespace

StackSlot emptyClassSlot()
{
    return StackSlot{};
}

StackSlot builtClassSlot(int lane, int row, const std::string& path, int articulation)
{
    StackSlot s;
    s.used = 1;
    s.path = path;
    s.block.roomMixMode = 0;
    // The mask keeps the shift within the eight bits of the field: row 2 gives 1 << 2 = 4.
    s.classBits = static_cast<std::uint8_t>(1u << static_cast<unsigned>(row & 7));
    s.slotType = lane == 2 ? 2 : 1;
    // The unsigned cast lets one comparison reject both ends: -1 becomes a huge value and 17
    // exceeds 16, so both store 0.
    s.articulation = static_cast<unsigned>(articulation) <= 16u ? static_cast<std::uint8_t>(articulation) : 0;
    return s;
}

bool classSlotRowInRange(int lane, int row) noexcept
{
    return static_cast<unsigned>(lane) <= 5u && row >= 0 && row < (lane == 2 ? 3 : 4);
}

int classSlotEntry(int lane, int row) noexcept
{
    // Lane 2 uses entries 59, 58 and 57, the other lanes 63 down to 60. Nothing is checked here,
    // so the row must have passed classSlotRowInRange first.
    return (lane == 2 ? 59 : 63) - row;
}

void KitLoadRoad::buildClassSlotAsync(int lane, int row, const std::string& path, int articulation,
                                      ClassSlotDone done)
{
    // A refused request calls done before this method returns, so callers must be ready for a
    // synchronous answer. The message is the same for both causes; noFile is what tells an empty
    // path from a bad row.
    if (!classSlotRowInRange(lane, row) || path.empty()) {
        if (done) {
            ZemLoadOutcome o;
            o.message = "class slot: out of range";
            o.noFile = path.empty();
            done(std::move(o), RetainedStackSlot{emptyClassSlot(), nullptr});
        }
        return;
    }
    // As for a kit load: a pick asked for in a new mode must not land in the old mode's
    // lanes and be swapped away when the poll carries the switch out.
    settleInputModeSwitch();
    auto request = std::make_shared<ClassSlotRequest>();
    request->road = this;
    request->lane = lane;
    request->row = row;
    request->path = path;
    request->articulation = articulation < 0 ? 0 : articulation;
    request->sessionRate = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    request->done = std::move(done);
    refreshSite();
    // The key of the render state of the entry this row's kit is written to,
    // else the lane's own.
    std::optional<detect::Al6Key> entryKey;
    if (hooks.entryDetectorKey)
        entryKey = hooks.entryDetectorKey(lane, classSlotEntry(lane, row));
    {
        // The prepared flag and the lane key are read under one lock so that they belong to the
        // same state. The hook above runs before the lock is taken, and the range check at the top
        // keeps the lane index valid.
        const std::lock_guard<std::mutex> lock(site.engineMutex);
        request->keyValid = site.prepared;
        request->key = entryKey.value_or(site.instruments.detectors[static_cast<std::size_t>(lane)].key);
    }
    if (hooks.post)
        hooks.post([request] { decodeClassSlot(request); });
}

// Runs on the pool without a road: it reads the request and fills a build that nobody else sees
// until the callback is queued.
void KitLoadRoad::decodeClassSlot(std::shared_ptr<ClassSlotRequest> request)
{
    auto build = std::make_shared<ZemBuild>();
    try {
        core::SourceBuild source = core::AudioFileCache::acquireSource(request->sessionRate, request->path);
        build->instrument = std::move(source.instrument);
        build->error = std::move(source.error);
        build->failureSource = source.failureSource;
        build->failureCode = source.failureCode;
        // The file is looked at only after a failure, to tell a missing kit from one that could
        // not be decoded.
        if (!build->error.empty() || build->instrument == nullptr)
            build->noFile = pathMissing(request->path);
        else if (request->keyValid && build->instrument->sampleCount > 0)
            (void)voices::buildDetectorConfig(*build->instrument, request->key);  // enters its cache
    } catch (const std::bad_alloc&) {
        // Dropping the instrument and setting an error sends completeClassSlot down its failure
        // branch, so a half-finished decode is never handed over.
        build->instrument.reset();
        build->error = "class slot: out of memory while decoding the kit";
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    // The weak reference is resolved on the message thread. If the road has gone, done is not
    // called and the instrument is freed with the build.
    juce::MessageManager::callAsync([request, build] {
        if (KitLoadRoad* road = request->road.get())
            road->completeClassSlot(*request, *build);
    });
}

void KitLoadRoad::completeClassSlot(ClassSlotRequest& request, ZemBuild& build)
{
    // The rate is asked for again because the session may have changed while the pool was
    // decoding. A kit decoded for 44100 that finds the session at 48000 goes through
    // checkBuildRate before it is handed over.
    const double rate = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    if (build.error.empty() && build.instrument != nullptr &&
        !build.instrument->builtFor(static_cast<std::int32_t>(rate))) {
        core::SourceBuild again;
        again.instrument = std::move(build.instrument);
        if (!checkBuildRate(again, static_cast<int>(rate))) {
            build.error = again.error;  // "sample-rate preparation: ..." with source 5
            build.failureSource = again.failureSource;
            build.failureCode = again.failureCode;
        }
        // The instrument comes back whether or not the check succeeded; after a failure the error
        // set above decides the outcome.
        build.instrument = std::move(again.instrument);
    }
    if (!build.error.empty() || build.instrument == nullptr) {
        log(kEventClassSlotFailed,
            diag::EventValues{}.add(request.lane).add(request.row).add(build.failureSource).add(build.failureCode),
            kitFileName(request.path));
        if (request.done) {
            ZemLoadOutcome o;
            o.message = build.error.empty() ? std::string("class slot: nothing built") : build.error;
            o.noFile = build.noFile;
            o.failureSource = build.failureSource;
            o.failureCode = build.failureCode;
            request.done(std::move(o), RetainedStackSlot{emptyClassSlot(), nullptr});
        }
        return;
    }
    RetainedStackSlot built{builtClassSlot(request.lane, request.row, request.path, request.articulation),
                            std::move(build.instrument)};
    // With no callback there is no one to own the finished instrument, so it is retired here.
    if (request.done)
        request.done(ZemLoadOutcome{}, std::move(built));
    else
        retireSlotBuild(static_cast<unsigned>(request.lane), built);
}

void KitLoadRoad::retireSlotBuild(unsigned lane, RetainedStackSlot& built)
{
    // The instrument leaves the record first, so the record ends empty on every path. For a lane
    // above 5 nothing is retired and the instrument is freed here.
    std::unique_ptr<Instrument> instrument = std::move(built.instrument);
    if (lane <= 5u && instrument != nullptr)
        voices::retireInstrument(site, static_cast<int>(lane), std::move(instrument));
    instrument.reset();
    built.slot = emptyClassSlot();
}

bool KitLoadRoad::retireSlotInstrument(int lane, std::unique_ptr<Instrument>& instrument)
{
    // Unlike retireSlotBuild, a bad lane leaves the instrument with the caller. An empty pointer
    // on a valid lane still counts as success.
    if (static_cast<unsigned>(lane) > 5u)
        return false;
    if (instrument != nullptr)
        voices::retireInstrument(site, lane, std::move(instrument));
    instrument.reset();
    return true;
}

}  // namespace kv6::state
