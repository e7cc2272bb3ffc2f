/*
 * Decodes the kits named by parked stacks ahead of time and keeps them in warm slots.
 * warmStackStore picks the parked side opposite to the current mode, and warmState queues one job
 * for each entry that still needs a kit. The job decodes through the post hook, or inline without
 * one, and hands its result to completeWarmSlot. The queued marks and the generation kept in the
 * room tie both ends together: a mark set at queueing is cleared at landing, unless the generation
 * has moved on in between.
 */
#include "state/kitload/WarmStackStore.h"

#include "state/kitload/LaneSampleHolders.h"
#include "audio/sources/AudioFileCache.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kv6::state::kit {
namespace {

constexpr std::size_t kSingleMarks = 6;  // the single slot's row of queued bytes

// An out-of-range lane is clamped, not refused: -1 gives lane 0 and 9 gives lane 5.
std::size_t slotLane(int lane) noexcept { return static_cast<std::size_t>(std::clamp(lane, 0, 5)); }

prepare::WarmStackSlots& warmSlotsOf(LaneStackRoom& room, bool isKit, int lane)
{
    return isKit ? room.warm.stacks[slotLane(lane)] : room.warm.singleKitStack;
}

// Rows 0..5 belong to the Kit strips and row 6 to the single slot, whichever lane is passed with
// it.
std::array<std::uint8_t, voices::kStackEntries>& queuedOf(LaneStackRoom& room, bool isKit, int lane)
{
    return room.warmMarks.queued[isKit ? slotLane(lane) : kSingleMarks];
}

const LaneStackState& parkedOf(const LaneStackRoom& room, bool isKit, int lane)
{
    return isKit ? room.kitParked[slotLane(lane)] : room.singleParked;
}

// Never reached a cell, but it leaves like every kit of the store: through the
// retire lists, freed off the message thread once the audio side moved on.
void release(LaneStackRoom& room, int lane, std::unique_ptr<Instrument> instrument)
{
    if (instrument != nullptr)
        voices::retireInstrument(room.site, static_cast<int>(slotLane(lane)), std::move(instrument));
}

// Scoped use of the two optional callback hooks, so that each early return of completeWarmSlot
// unlocks as well. It keeps a reference to the hooks, which must outlive it.
struct CallbackLock {
    const WarmStoreHooks& hooks;
    explicit CallbackLock(const WarmStoreHooks& h) : hooks(h)
    {
        if (hooks.lockCallback)
            hooks.lockCallback();
    }
    ~CallbackLock()
    {
        if (hooks.unlockCallback)
            hooks.unlockCallback();
    }
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;
};

std::function<StackKitLoad(const std::string&)> loaderOf(const LaneStackRoom& room)
{
    if (room.loadKit)
        return room.loadKit;
    // The rate is read once on the calling thread and captured by value, so this loader can run in
    // a pool job without touching the room.
    const double rate = room.sessionRate ? room.sessionRate() : 44100.0;
    return [rate](const std::string& path) {
        core::SourceBuild b = core::AudioFileCache::acquireSource(rate, path);
        StackKitLoad out{std::move(b.instrument), std::move(b.error), b.failureSource, b.failureCode};
        if (out.instrument == nullptr && out.error.empty())
            out.error = "load: no instrument";
        return out;
    };
}

void warmState(LaneStackRoom& room, const WarmStoreHooks& hooks, bool isKit, int lane, const LaneStackState& state)
{
    prepare::WarmStackSlots& slots = warmSlotsOf(room, isKit, lane);
    auto& queued = queuedOf(room, isKit, lane);
    std::function<StackKitLoad(const std::string&)> loader;
    std::function<void(std::function<void()>)> deliver;
    // The detector configuration the lane will ask of the kit, built with the
    // decode on the pool: installing a warm kit then finds it cached.
    std::optional<detect::Al6Key> key;
    {
        // The key is copied under the engine mutex, which is let go before any job is posted. On
        // an unprepared site the key stays empty and the jobs skip the detector build.
        const std::lock_guard<std::mutex> lock(room.site.engineMutex);
        if (room.site.prepared)
            key = room.site.instruments.detectors[slotLane(lane)].key;
    }
    for (int e = 0; e < voices::kStackEntries; ++e) {
        const auto i = static_cast<std::size_t>(e);
        const StackEntry& entry = state.entries[i];
        if (entry.present == 0 || entry.path.empty() || queued[i] != 0)
            continue;
        // Already warm with this path, so nothing is queued. A slot warm with a different path
        // goes on, and the landing replaces its kit.
        if (slots[i] != nullptr && instrumentSourcePath(*slots[i]) == entry.path)
            continue;
        // Marked before the job is handed over: without a post hook the job runs right here and
        // may already land, which clears the mark, before the loop goes on.
        queued[i] = 1;
        // Resolved at the first entry that needs a decode, so a stack that is fully warm pays for
        // neither.
        if (!loader) {
            loader = loaderOf(room);
            deliver = room.deliver ? room.deliver
                                   : [](std::function<void()> f) { juce::MessageManager::callAsync(std::move(f)); };
        }
        std::weak_ptr<LaneStackRoom*> weak = room.anchor;
        // The generation is copied at queueing time; a family switch during the decode then shows
        // as a mismatch when the result lands.
        auto job = [weak, hooks, isKit, lane, e, path = entry.path, generation = room.warmMarks.generation, loader,
                    deliver, key] {
            // Shared, because std::function wants copyable closures and the result owns its
            // instrument through a unique_ptr.
            auto result = std::make_shared<WarmSlotLoad>();
            result->isKit = isKit;
            result->lane = lane;
            result->entry = e;
            result->path = path;
            result->generation = generation;
            result->load = loader(path);
            if (result->load.instrument == nullptr && result->load.error.empty())
                result->load.error = "load: no instrument";
            if (key && result->load.instrument != nullptr && result->load.instrument->sampleCount > 0)
                static_cast<void>(voices::buildDetectorConfig(*result->load.instrument, *key));
            // Dropped with its kit when the message manager is gone or the room was destroyed.
            deliver([weak, hooks, result] {
                if (auto anchor = weak.lock())
                    completeWarmSlot(**anchor, hooks, std::move(*result));
            });
        };
        if (room.post)
            room.post(std::move(job));
        else
            job();
    }
}

}  // namespace

void warmStackStore(LaneStackRoom& room, const WarmStoreHooks& hooks)
{
    if (room.warmMarks.armed == 0)
        return;
    const bool kitMode = hooks.kitMode ? hooks.kitMode() : true;
    if (kitMode) {
        if (room.singleParked.present == 1)
            warmState(room, hooks, false, hooks.singleLane ? hooks.singleLane() : 0, room.singleParked);
        return;
    }
    for (int k = 0; k < kStackLanes; ++k)
        if (room.kitParked[static_cast<std::size_t>(k)].present == 1)
            warmState(room, hooks, true, k, room.kitParked[static_cast<std::size_t>(k)]);
}

void completeWarmSlot(LaneStackRoom& room, const WarmStoreHooks& hooks, WarmSlotLoad&& result)
{
    std::unique_ptr<Instrument> kit = std::move(result.load.instrument);
    // A kit decoded before the session rate changed is made for the rate now.
    if (kit != nullptr && room.sessionRate) {
        // Done before the callback lock is taken, so a rebuild does not lengthen the time it is
        // held. An empty answer keeps the kit as it was decoded.
        const int rate = static_cast<int>(room.sessionRate());
        if (SlotInstrument rebuilt = prepare::rebuildInstrumentAtRate(rate, kit.get()))
            kit = std::move(rebuilt.instrument);
    }
    const CallbackLock lock(hooks);
    // For an older generation the queued mark is left as it is, since the row now describes
    // requests made after the switch. The entry range is checked here because the entry indexes
    // the marks and slots below.
    if (result.generation != room.warmMarks.generation || result.entry < 0 || result.entry >= voices::kStackEntries) {
        release(room, result.lane, std::move(kit));
        return;
    }
    const auto e = static_cast<std::size_t>(result.entry);
    queuedOf(room, result.isKit, result.lane)[e] = 0;
    if (kit == nullptr) {
        diag::EventValues v;
        v.add(result.isKit ? 1 : 0).add(result.lane).add(result.entry).add(result.load.failureSource).add(
            result.load.failureCode);
        room.emit(0x0145, v, kitFileName(result.path));
        return;
    }
    const LaneStackState& state = parkedOf(room, result.isKit, result.lane);
    const StackEntry& entry = state.entries[e];
    std::unique_ptr<Instrument>& slot = warmSlotsOf(room, result.isKit, result.lane)[e];
    // The stack may have been edited during the decode, so the result is matched with the entry as
    // it stands now: a kit decoded for a.kit is released when the entry names b.kit by this time.
    const bool wanted = state.present == 1 && entry.present != 0 && entry.path == result.path;
    if (!wanted || (slot != nullptr && instrumentSourcePath(*slot) == result.path)) {
        release(room, result.lane, std::move(kit));
        return;
    }
    release(room, result.lane, std::move(slot));
    slot = std::move(kit);
    diag::EventValues v;
    v.add(result.isKit ? 1 : 0).add(result.lane).add(result.entry);
    room.emit(0x0144, v, result.path);
}

}  // namespace kv6::state::kit
