#pragma once
// The lane stacks as the processor holds them, made small: the lanes' cells, a
// render worker, the install site over them, the warm slots and a stack room,
// with a log that records the events. The stack and input-move tests share it.
#include "audio/stream/RenderWorker.h"
#include "state/kitload/LaneStackPark.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::state::test {

struct RecordedEvent {
    std::uint16_t code = 0;
    std::vector<std::int64_t> values;
    std::string text;
};

inline kit::StackEntry stackEntry(const std::string& path, std::uint8_t classMode = 0, std::uint8_t classMask = 0)
{
    kit::StackEntry e;
    e.present = 1;
    e.path = path;
    e.data.classMode = classMode;
    e.data.classMask = classMask;
    return e;
}

// An instrument that stands for the kit at path (its name is the path).
inline std::unique_ptr<Instrument> kitNamed(const std::string& path)
{
    auto inst = std::make_unique<Instrument>();
    inst->name = path;
    inst->sampleCount = 1;
    return inst;
}

struct StackRoomRig {
    std::mutex engineMutex;
    std::unique_ptr<render::RenderWorkerContext> worker = std::make_unique<render::RenderWorkerContext>();
    std::unique_ptr<voices::LaneInstruments> cells = std::make_unique<voices::LaneInstruments>();
    voices::InstallSite site{engineMutex, *worker, *cells, false};
    std::unique_ptr<prepare::LaneSampleHolders> warm = std::make_unique<prepare::LaneSampleHolders>();
    std::unique_ptr<kit::LaneStackRoom> room = std::make_unique<kit::LaneStackRoom>(site, *warm);
    std::vector<RecordedEvent> events;

    StackRoomRig()
    {
        render::StreamPoolSettings settings;
        settings.poolSize = 2;
        settings.enabled = 1;
        render::resetWorkerContext(*worker, settings);
        room->log = [this](std::uint16_t code, const diag::EventValues& v, const std::string& text) {
            RecordedEvent e{code, {}, text};
            for (std::uint64_t i = 0; i < v.count; ++i)
                e.values.push_back(v.values[i].integer);
            events.push_back(std::move(e));
        };
    }

    kit::LaneStack& stack(int lane) { return room->stacks[static_cast<std::size_t>(lane)]; }
    const Instrument* cell(int lane, int e) const
    {
        return cells->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(e)].load();
    }
    // The entry, with an instrument for its path in its cell.
    void put(int lane, int e, const kit::StackEntry& entry)
    {
        stack(lane)[static_cast<std::size_t>(e)] = entry;
        auto inst = kitNamed(entry.path);
        ASSERT_TRUE(voices::setStackInstrument(site, lane, e, inst));
    }
    void put(int lane, int e, const std::string& path) { put(lane, e, stackEntry(path)); }
    // Instruments retired through the lane (they sit on its first entry cell's list).
    std::size_t retiredOn(int lane) const { return cells->stacks[static_cast<std::size_t>(lane)][0].retired.entries.size(); }
    std::vector<RecordedEvent> eventsOf(std::uint16_t code) const
    {
        std::vector<RecordedEvent> out;
        for (const RecordedEvent& e : events)
            if (e.code == code)
                out.push_back(e);
        return out;
    }
    std::size_t count(std::uint16_t code) const { return eventsOf(code).size(); }
};

}  // namespace kv6::state::test
