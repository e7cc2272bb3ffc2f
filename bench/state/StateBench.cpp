// Writing and reading the state block of a large model, each against one
// CRC-32C pass over the same bytes, and the peak heap of a read.
#include "runtime/Checksums.h"
#include "state/MapBlob.h"
#include "state/StateBlock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Heap accounting for the peak-memory counters: every operator new of the
// process is counted; the bench reads the peak above the level at its start.
std::atomic<std::int64_t> gLive{0};
std::atomic<std::int64_t> gPeak{0};

void noteAlloc(std::size_t n)
{
    const std::int64_t now = gLive.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
    std::int64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// The replacements pair malloc with free themselves; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    void* p = std::malloc(n + 16);
    if (p == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    noteAlloc(n);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    char* base = static_cast<char*>(p) - 16;
    gLive.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(base)));
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using namespace kv6::state;

// Six lanes x 64 stack entries with 1 KiB paths, 100,000 hits with edits and
// choices in the map chunk, a full CURV (twelve entries) and the other groups
// at their defaults.
const Bytes& largeBlock()
{
    static const Bytes block = [] {
        auto m = makeStateRecord();
        for (auto& lane : m->stacks.stackLanes)
            for (auto& slot : lane) {
                slot.used = 1;
                slot.path.assign(1024, 'p');
            }
        for (int mode = 0; mode < 2; ++mode)
            for (int lane = 0; lane < 6; ++lane) {
                CurveEntry e;
                e.mode = static_cast<std::uint8_t>(mode);
                e.lane = static_cast<std::uint8_t>(lane);
                e.pointCount = 4096;
                e.rawSize = 4096 * 20;
                e.data.assign(e.rawSize, static_cast<std::uint8_t>(lane));
                m->curves.addEntry(std::move(e));
            }
        m->curves.curveRate = 48000;
        MapBlobRecord map;
        for (int i = 0; i < 100000; ++i) {
            kv6::map::MapHit h;
            h.frame = 1000 + static_cast<std::int64_t>(i) * 97;
            h.onsetIndex = i % 2304;
            h.lane = static_cast<std::uint8_t>(i % 6);
            map.map.lanes[static_cast<std::size_t>(i % 6)].hits.push_back(h);
            map.map.lanes[static_cast<std::size_t>(i % 6)].onsets[h.frame] = i % 2304;
            if (i % 5 == 0) {
                kv6::map::HitEditEvent e;
                e.sequence = i;
                e.kind = static_cast<std::uint8_t>(i % 7);
                e.lane = h.lane;
                e.frame = h.frame;
                map.map.events.push_back(e);
            }
        }
        writeMapChunk(m->mapChunk, map, MapSpanLists{}, MapAuxRecord{}, nullptr, nullptr);
        Bytes out;
        writeStateBlock(out, *m);
        return out;
    }();
    return block;
}

void BM_StateCrc32cPass(benchmark::State& state)
{
    const Bytes& b = largeBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(kv6::fmt::crc32c(b.data(), b.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
    state.counters["block_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_StateCrc32cPass);

void BM_WriteStateBlock(benchmark::State& state)
{
    const Bytes& b = largeBlock();
    auto m = makeStateRecord();
    StateReadResult r;
    readStateBlock(r, b.data(), b.size(), *m);
    if (r.ok != 1)
        state.SkipWithError(r.text.c_str());
    Bytes out;
    for (auto _ : state) {
        writeStateBlock(out, *m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
}
BENCHMARK(BM_WriteStateBlock);

void BM_ReadStateBlock(benchmark::State& state)
{
    const Bytes& b = largeBlock();
    auto target = makeStateRecord();
    StateReadResult r;
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t base = gLive.load();
        gPeak.store(base);
        readStateBlock(r, b.data(), b.size(), *target);
        peak = std::max(peak, gPeak.load() - base);
        if (r.ok != 1)
            state.SkipWithError(r.text.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
    state.counters["peak_heap_per_block"] = static_cast<double>(peak) / static_cast<double>(b.size());
}
BENCHMARK(BM_ReadStateBlock);

// The map chunk decoded on its own, as the restore does after the block read.
void BM_ReadMapChunk(benchmark::State& state)
{
    const Bytes& b = largeBlock();
    auto m = makeStateRecord();
    StateReadResult r;
    readStateBlock(r, b.data(), b.size(), *m);
    const Bytes chunk = m->mapChunk;
    std::int64_t peak = 0;
    for (auto _ : state) {
        MapChunkResult mr;
        MapBlobRecord main;
        MapSpanLists first;
        MapAuxRecord aux;
        const std::int64_t base = gLive.load();
        gPeak.store(base);
        readMapChunk(mr, chunk.data(), chunk.size(), main, first, aux, nullptr, nullptr);
        peak = std::max(peak, gPeak.load() - base);
        if (mr.ok != 1)
            state.SkipWithError(mr.message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
    state.counters["peak_heap_per_chunk"] = static_cast<double>(peak) / static_cast<double>(chunk.size());
}
BENCHMARK(BM_ReadMapChunk);

}  // namespace
