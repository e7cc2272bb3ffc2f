// Rebuilding the lanes' instruments at the session rate. A rebuilt instrument
// replaces the old one under the engine mutex; the old one goes onto a retire
// list and is freed only once the audio side has moved on.
#include "processor/prepare/Preparation.h"

#include "processor/prepare/EngineLock.h"
#include "audio/voices/LaneInstruments.h"

#include <algorithm>

namespace kv6::prepare {
namespace {

voices::InstallSite installSite(EngineCore& engine)
{
    return voices::InstallSite{engine.engineMutex, engine.renderEngine.worker, *engine.renderEngine.kitCells,
                               engine.renderEngine.prepared.load() != 0};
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
    RetireList& list = engine.renderEngine.kitCells->stacks[static_cast<std::size_t>(std::clamp(lane, 0, 5))][0].retired;
    const std::lock_guard<std::mutex> lock(engine.engineMutex);
    list.stamp = engine.renderEngine.worker.epoch.load();
    RetireList::push(list, RetireEntry{std::move(instrument), list.stamp});
    engine.renderEngine.kitCells->installStamp = list.stamp;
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
            RetireList& list = engine.renderEngine.kitCells->lanes[static_cast<std::size_t>(lane)].retired;
            const std::lock_guard<std::mutex> lock(engine.engineMutex);
            list.stamp = engine.renderEngine.worker.epoch.load();
            engine.renderEngine.worker.wake.signal();
            engine.renderEngine.worker.wake.signal();
            RetireList::push(list, RetireEntry{std::move(old), list.stamp});
        }
        record = std::move(rebuilt.instrument);
    }
    if (lane >= 0 && lane <= 5) {
        voices::InstallSite site = installSite(engine);
        voices::warmDetectorConfig(site, lane, 0, record.get());
    }
}

void Preparation::refreshLaneStackAtRate(int rate, int lane, prepare::WarmStackSlots& entries)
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
    voices::LaneInstruments& cells = *engine.renderEngine.kitCells;
    const auto swapIn = [this](voices::LaneInstrumentCell& cell, std::unique_ptr<Instrument> fresh, int lane, int layer) {
        {
            const prepare::EngineLock<EngineCore::CallbackLockHooks> lock(engine.callbackLockHooks, engine.engineMutex);
            // Stamped with the current epoch: an older stamp could free it while a block still reads it.
            cell.retired.stamp = engine.renderEngine.worker.epoch.load();
            voices::publishInstrument(cell, std::move(fresh));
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
        voices::LaneInstrumentCell& laneCell = cells.lanes[l];
        SlotInstrument rebuilt = rebuildInstrumentAtRate(rate, laneCell.load());
        if (rebuilt)
            swapIn(laneCell, std::move(rebuilt.instrument), lane, -1);

        for (int layer = 0; layer < prepare::kLayerSlotCount; ++layer) {
            voices::LaneInstrumentCell& cell = cells.stacks[l][static_cast<std::size_t>(layer)];
            SlotInstrument fresh = rebuildInstrumentAtRate(rate, cell.load());
            if (!fresh)
                continue;  // not due, or failed (logged): the cell keeps its instrument
            // The entry's level and velocity window do not depend on the rate: its layer record stays.
            swapIn(cell, std::move(fresh.instrument), lane, layer);
        }
        refreshKitStoreAtRate(rate, lane, services.laneSamples.kitStore.storeSlots[l].instrument);
    }
    const int focused = std::clamp(focusedLane, 0, 5);
    refreshKitStoreAtRate(rate, focused, services.laneSamples.kitStore.singleStoreSlot.instrument);
    for (int lane = 0; lane < 6; ++lane)
        refreshLaneStackAtRate(rate, lane, services.laneSamples.stacks[static_cast<std::size_t>(lane)]);
    refreshLaneStackAtRate(rate, focused, services.laneSamples.singleKitStack);
}

}  // namespace kv6::prepare
