/*
 * Times decoding a directory that is encoded once before the clock runs, and a sample table's
 * encode and decode together in each pass.
 */
#include <benchmark/benchmark.h>

#include "format/Directory.h"
#include "format/Metadata.h"

using namespace kv6::fmt;

namespace {

// Offsets step by 4128: 64, 4192, 8320 and so on.
std::vector<DirEntry> entries(std::size_t n) {
    std::vector<DirEntry> out(n);
    std::uint64_t offset = 64;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast keeps the product's low 32 bits: i = 2 gives 1013904226.
        out[i] = DirEntry{0x49445541u, i + 1, offset, 4096, 1, std::uint32_t(i * 2654435761u), Hash16{}};
        offset += 4096 + 32;
    }
    return out;
}

// A directory of n entries decoded and checked (a kit of many samples).
void BM_DecodeDirectory(benchmark::State& state) {
    const auto list = entries(std::size_t(state.range(0)));
    const Bytes payload = encodeDirectory(list);
    // back() needs a non-empty list, so each Arg must be above zero. The 8192 covers the last
    // entry's 4128-byte step.
    const std::uint64_t fileLength = list.back().offset + 8192;
    for (auto _ : state) {
        auto d = decodeDirectory(payload, fileLength, Zem6ReaderPolicy{});
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeDirectory)->Arg(1000)->Arg(100000)->Arg(1000000);

void BM_SmplRoundTrip(benchmark::State& state) {
    std::vector<SmplEntry> rows(std::size_t(state.range(0)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].uid = i + 1;
        // Stays clear of the uid range, 1 to 20000 at the largest Arg, while there are fewer than
        // 100000 rows.
        rows[i].audi_uid = i + 100000;
        rows[i].name = "sample";
        rows[i].frames = 48000;
        rows[i].aux12 = 0.5;
    }
    for (auto _ : state) {
        auto bytes = encodeSmpl(rows);
        auto back = decodeSmpl(*bytes);
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SmplRoundTrip)->Arg(1000)->Arg(20000);

}  // namespace
