// Two message-thread costs that should stay negligible next to the 33 ms poll:
// the tom split fit (collect, values, fit) over a song's worth of tom hits, and
// one block-history drain of a full ring that ends in the two-minute trim.
#include "analysis/map/records/BlockHistory.h"
#include "analysis/map/signal/TomSplitFit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// 2,000 tom hits over four toms with a little spread, plus edits.
kv6::map::MapStateRecord tomSong()
{
    kv6::map::MapStateRecord set;
    const float toms[4] = {85.0f, 115.0f, 155.0f, 215.0f};
    for (int i = 0; i < 2000; ++i) {
        kv6::map::MapHit h;
        h.frame = 44100LL * i / 4;
        h.lane = 3;
        h.level = 0.5f;
        h.measure = toms[i % 4] * (1.0f + 0.01f * std::sin(static_cast<float>(i)));
        set.lanes[3].hits.push_back(h);
    }
    for (int i = 0; i < 50; ++i) {
        kv6::map::HitEditEvent e;
        e.lane = 3;
        e.kind = static_cast<std::uint8_t>(i % 2 == 0 ? 1 : 6);
        e.frame = 44100LL * i;
        e.resolvedFrame = i % 2 == 0 ? -1 : 44100LL * i / 4;
        e.confidence = 130.0f;
        set.events.push_back(e);
    }
    return set;
}

void BM_TomSplitFit(benchmark::State& state)
{
    const kv6::map::MapStateRecord set = tomSong();
    std::vector<kv6::detect::TomPitch> records;
    kv6::detect::TomSplitFit fit;
    for (auto _ : state) {
        kv6::detect::collectTomPitches(records, set, nullptr, 0, 0.0f, 0.0f);
        const std::vector<float> pitches = kv6::detect::tomPitchValues(records.data(), records.size());
        kv6::detect::fitTomSplits(fit, pitches.data(), pitches.size());
        benchmark::DoNotOptimize(fit);
    }
    state.counters["clusters"] = fit.clusterCount;
}
BENCHMARK(BM_TomSplitFit)->Unit(benchmark::kMicrosecond);

// A history at its two-minute limit takes a full ring of blocks and marks and
// is trimmed back to one minute: the most one drain does.
void BM_BlockHistoryTrim(benchmark::State& state)
{
    auto ring = std::make_unique<kv6::BlockHistoryRing>();
    kv6::BlockHistory history;
    history.drain(*ring, 44100, false, 0, 0.0);
    std::int64_t next = 0;
    const auto fill = [&](std::int64_t blocks) {
        for (std::int64_t i = 0; i < blocks; ++i) {
            kv6::BlockRingRecord r;
            r.position = next;
            r.kind = kv6::kBlockRecord;
            if (i % 8 == 0) {
                kv6::BlockRingRecord m;
                m.kind = kv6::kMarkRecord;
                m.position = next * 256;
                ring->push(m);
            }
            ring->push(r);
            ++next;
        }
    };
    for (auto _ : state) {
        state.PauseTiming();
        while (static_cast<std::int64_t>(history.levels.size()) < 20671 - 3000) {
            fill(3000);
            history.drain(*ring, 44100, false, 0, 0.0);
        }
        fill(3500);
        state.ResumeTiming();
        history.drain(*ring, 44100, false, 0, 0.0);
        benchmark::DoNotOptimize(history.levels.data());
    }
}
BENCHMARK(BM_BlockHistoryTrim)->Unit(benchmark::kMicrosecond);

}  // namespace
