// Rebuilding the lanes' instruments at the session rate. A rebuilt instrument
// replaces the old one under the engine mutex; the old one goes onto a retire
// list and is freed only once the audio side has moved on.
#include "audio/prepare/Preparation.h"

#include "audio/prepare/EngineLock.h"
#include "runtime/Pending.h"

#include <algorithm>

namespace kv6::prepare {
namespace {

// Kit loading builds and refreshes an instrument's detector configuration
// for the lane's detection settings, and keeps the lane's layer records.
void warmDetectorConfig(int, const Instrument*)
{
    KV6_PENDING("state");
}

void updateLayerRecords(int, int, const Instrument&)
{
    KV6_PENDING("state");
}

}  // namespace

SlotInstrument Preparation::rebuildInstrumentAtRate(const int& rate, const Instrument* instrument)
{
    return prepare::rebuildInstrumentAtRate(rate, instrument);
}

void Preparation::retireInstrument(int lane, std::unique_ptr<Instrument> instrument)
{
    if (instrument == nullptr)
        return;
    RetireList& list = services.laneSamples.stackRetired[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
    const std::lock_guard<std::mutex> lock(engine.engineMutex);
    list.stamp = engine.renderEngine.worker.epoch.load();
    RetireList::push(list, RetireEntry{std::move(instrument), list.stamp});
    engine.renderEngine.worker.wake.signal();
    engine.renderEngine.worker.wake.signal();
}

void Preparation::refreshKitStoreAtRate(int rate, int lane, std::unique_ptr<Instrument>& record)
{
    SlotInstrument rebuilt = rebuildInstrumentAtRate(rate, record.get());
    if (rebuilt) {
        std::unique_ptr<Instrument> old = std::move(record);
        if (lane > 5 || lane < 0) {
            old.reset();
        } else {
            RetireList& list = services.laneSamples.lanes[static_cast<std::size_t>(lane)].retired;
            const std::lock_guard<std::mutex> lock(engine.engineMutex);
            list.stamp = engine.renderEngine.worker.epoch.load();
            engine.renderEngine.worker.wake.signal();
            engine.renderEngine.worker.wake.signal();
            RetireList::push(list, RetireEntry{std::move(old), list.stamp});
        }
        record = std::move(rebuilt.instrument);
    }
    warmDetectorConfig(lane, record.get());
}

void Preparation::refreshLaneStackAtRate(int rate, int lane, prepare::StackInstruments& entries)
{
    for (auto& entry : entries) {
        SlotInstrument rebuilt = rebuildInstrumentAtRate(rate, entry.get());
        if (!rebuilt)
            continue;
        retireInstrument(lane, std::move(entry));
        entry = std::move(rebuilt.instrument);
    }
}

void Preparation::prepareSamplesAtRate(double r)
{
    const int rate = static_cast<int>(r);
    // The callback lock is held; the render worker may still read an
    // instrument, so every replaced one is retired, never deleted here.
    const auto swapIn = [this](prepare::InstrumentSlot& slot, std::unique_ptr<Instrument> fresh, int lane, int layer) {
        {
            const prepare::EngineLock<EngineCore::CallbackLockHooks> lock(engine.callbackLockHooks, engine.engineMutex);
            std::swap(slot.instrument, fresh);
            // Stamped with the current epoch: an older stamp could free it while a block still reads it.
            slot.retired.stamp = engine.renderEngine.worker.epoch.load();
            RetireList::push(slot.retired, RetireEntry{std::move(fresh), slot.retired.stamp});
            if (layer >= 0 && engine.renderEngine.prepared.load() != 0) {
                engine.engineNeighbours->ensureLayerEngine(engine.renderEngine, lane, layer);
                engine.engineNeighbours->publishPrefetchSet(engine.renderEngine);
            }
            engine.renderEngine.worker.wake.signal();
            engine.renderEngine.worker.wake.signal();
        }
    };

    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        prepare::InstrumentSlot& laneSlot = services.laneSamples.lanes[l];
        SlotInstrument rebuilt = rebuildInstrumentAtRate(rate, laneSlot.instrument.get());
        if (rebuilt)
            swapIn(laneSlot, std::move(rebuilt.instrument), lane, -1);

        for (int layer = 0; layer < prepare::kLayerSlotCount; ++layer) {
            prepare::InstrumentSlot& slot = services.laneSamples.layers[l][static_cast<std::size_t>(layer)];
            SlotInstrument fresh = rebuildInstrumentAtRate(rate, slot.instrument.get());
            if (!fresh)
                continue;  // not due, or failed (logged): the slot keeps its instrument
            updateLayerRecords(lane, layer, *fresh.instrument);
            swapIn(slot, std::move(fresh.instrument), lane, layer);
        }
        refreshKitStoreAtRate(rate, lane, services.laneSamples.kitStore[l]);
    }
    const int focused = std::clamp(focusedLane, 0, 5);
    refreshKitStoreAtRate(rate, focused, services.laneSamples.singleKit);
    for (int lane = 0; lane < 6; ++lane)
        refreshLaneStackAtRate(rate, lane, services.laneSamples.stacks[static_cast<std::size_t>(lane)]);
    refreshLaneStackAtRate(rate, focused, services.laneSamples.singleKitStack);
}

}  // namespace kv6::prepare
