#pragma once
// A six-lane session on the scriptable backend for the edit page's benchmarks: peak
// records of random levels, jittered hits at a fixed spacing, a three-layer kit on
// every lane and a mix of recorded edits.
#include "support/FakeEditBackend.h"

#include <cstdint>
#include <random>
#include <string>

namespace kv6::bench {

struct SixLaneShape {
    std::size_t records = 0;  // 256-sample peak records a lane
    std::size_t spare = 0;    // records reserved beyond them, for growth
    int hits = 0;             // a lane
    std::int64_t spacing = 0;  // samples from one hit to the next, before up to 500 of jitter
    int edits = 0;
};

inline void fillSixLanes(test::FakeEditBackend& fake, const SixLaneShape& shape, unsigned seed)
{
    namespace edit = ui::edit;
    std::mt19937 random(seed);
    for (int lane = 0; lane < 6; ++lane) {
        auto& frames = fake.laneFrameData[static_cast<std::size_t>(lane)];
        frames.reserve(shape.records + shape.spare);
        for (std::size_t i = 0; i < shape.records; ++i) {
            edit::AnalysisFrame f;
            f.level = static_cast<float>(random() % 1000) / 1000.0f;
            f.rms = f.level * 0.5f;
            frames.push_back(f);
        }
        fake.kitFrameData[static_cast<std::size_t>(lane)] = frames;
        // Frame revisions as the session backend keeps them.
        fake.laneFramesRev[static_cast<std::size_t>(lane)] = 0;
        fake.kitFramesRev[static_cast<std::size_t>(lane)] = 0;
        auto& hits = fake.banks[0].hits[static_cast<std::size_t>(lane)].hits;
        for (int i = 0; i < shape.hits; ++i)
            hits.push_back({static_cast<std::int64_t>(i) * shape.spacing + static_cast<std::int64_t>(random() % 500),
                            static_cast<float>(random() % 1000) / 1000.0f, 0, 0.3f, 0xffffffffu});
        fake.loadKit(lane, "Kit " + std::to_string(lane), {"Soft", "Medium", "Hard"});
    }
    auto& events = fake.banks[0].events;
    const auto span = static_cast<std::uint64_t>(shape.hits) * static_cast<std::uint64_t>(shape.spacing);
    for (int i = 0; i < shape.edits; ++i) {
        edit::HitEvent e;
        e.id = static_cast<std::uint32_t>(i + 1);
        e.kind = static_cast<std::uint8_t>(i % 4 == 0 ? 1 : i % 4 == 1 ? 0 : 3);
        e.lane = static_cast<std::uint8_t>(i % 6);
        e.frame = static_cast<std::int64_t>(random() % span);
        e.value = 0;
        e.velocity = 0.5f;
        events.push_back(e);
    }
    fake.banks[0].nextEventId = static_cast<std::uint32_t>(shape.edits + 1);
}

}  // namespace kv6::bench
