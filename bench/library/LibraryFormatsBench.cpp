// Targets, each against its reference in the same run, one core:
// - decodeIndex of 100,000 audio records (about 130 MB) within 1.0 s, encodeIndex
//   within 0.6 s; the decoder's peak heap above what it returns at most 1.5 times
//   the decoded records (counter peak_over_records, from the counting allocator below);
// - 100,000 IndexStore upserts in random path order and a consolidate within 300 ms;
// - quickFileDigest at most 1.5 times a plain 64 KiB pread (counter ratio_to_pread).
//   The digest is BLAKE2b-128 of those 64 KiB, which alone costs about ten such
//   reads, so a second reference reads and hashes the same bytes (counter
//   ratio_to_pread_and_hash): what the digest itself adds. A third hashes
//   64 KiB already in memory (counter hash_alone_over_pread): the part of the
//   1.5 that no reading can win back.
#include "library/core/FileDigests.h"
#include "library/core/IndexFile.h"
#include "library/core/IndexStore.h"
#include "runtime/Checksums.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

std::atomic<long long> heapNow {0};
std::atomic<long long> heapPeak {0};

void noteAllocated(void* p)
{
    if (p == nullptr)
        return;
    const long long now = heapNow.fetch_add(static_cast<long long>(::malloc_usable_size(p))) +
                          static_cast<long long>(::malloc_usable_size(p));
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void noteFreed(void* p)
{
    if (p != nullptr)
        heapNow.fetch_sub(static_cast<long long>(::malloc_usable_size(p)));
}

}  // namespace

// Every C++ allocation of the program is counted, to measure the decoder's peak.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    noteAllocated(p);
    return p;
}
void operator delete(void* p) noexcept
{
    noteFreed(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    noteFreed(p);
    std::free(p);
}

namespace {

using kv6::lib::IndexArticulation;
using kv6::lib::IndexRecord;

constexpr std::size_t kRecords = 100000;

std::string pathOf(std::size_t i)
{
    char path[160];
    std::snprintf(path, sizeof path, "/home/user/Music/Samples/Drum Library %03zu/Snares/Bright Room/snare_%06zu_v%02zu.wav",
                  i % 97, i, i % 11);
    return path;
}

// An audio file measured into its row, with one articulation: about 1.3 KB in the file.
IndexRecord audioRecord(std::size_t i)
{
    IndexRecord r;
    r.path = pathOf(i);
    r.name = "snare_" + std::to_string(i);
    r.label = "USER";
    r.drumType = kv6::lib::DrumType::Snare;
    r.sourceKind = 3;
    r.fileSize = 400000 + i;
    r.mtimeSeconds = 1700000000 + static_cast<std::int64_t>(i);
    r.digest[0] = static_cast<std::uint8_t>(i);
    char row[128];
    std::snprintf(row, sizeof row, "/home/user/.local/share/Kolvaren 6/Library Measurements/%032zx.kvm", i * 2654435761u);
    r.measurementPath = row;
    r.measurementSize = 31000;
    r.mtimeNanoseconds = r.mtimeSeconds * 1000000000;
    r.hasDescriptor = true;
    for (std::size_t k = 0; k < r.descriptor.size(); ++k)
        r.descriptor[k] = static_cast<double>(i % 1000) * 0.001 + static_cast<double>(k);
    r.mapX = 0.5;
    r.mapY = -0.5;
    IndexArticulation a;
    a.name = "Default";
    a.isDefault = true;
    a.status = 0;
    a.descriptor = r.descriptor;
    a.fingerprintOffset = 1000;
    a.fingerprintLength = 29969;
    a.fingerprintCrc = static_cast<std::uint32_t>(i);
    r.articulations.push_back(a);
    return r;
}

const std::vector<IndexRecord>& records()
{
    static const std::vector<IndexRecord> all = [] {
        std::vector<IndexRecord> v;
        v.reserve(kRecords);
        for (std::size_t i = 0; i < kRecords; ++i)
            v.push_back(audioRecord(i));
        return v;
    }();
    return all;
}

const kv6::fmt::Bytes& image()
{
    static const kv6::fmt::Bytes bytes = kv6::lib::encodeIndex(records().data(), records().size());
    return bytes;
}

void memcpyImage(benchmark::State& state)
{
    const auto& src = image();
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void decodeIndex(benchmark::State& state)
{
    const auto& bytes = image();
    double peakOverRecords = 0;
    for (auto _ : state) {
        const long long before = heapNow.load();
        heapPeak.store(before);
        auto decoded = kv6::lib::decodeIndex(bytes.data(), bytes.size());
        const long long kept = heapNow.load() - before;
        const long long peak = heapPeak.load() - before;
        if (!decoded.ok() || decoded->size() != kRecords) {
            state.SkipWithError("the image does not decode");
            return;
        }
        peakOverRecords = static_cast<double>(peak) / static_cast<double>(kept);
        state.PauseTiming();
        decoded = kv6::lib::decodeIndex(nullptr, 0);  // frees the records outside the timing
        state.ResumeTiming();
    }
    state.counters["image_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["peak_over_records"] = peakOverRecords;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void encodeIndex(benchmark::State& state)
{
    const auto& all = records();
    for (auto _ : state) {
        auto bytes = kv6::lib::encodeIndex(all.data(), all.size());
        benchmark::DoNotOptimize(bytes.data());
        state.PauseTiming();
        bytes = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image().size()));
}

void storeUpsertRandomOrder(benchmark::State& state)
{
    std::vector<IndexRecord> shuffled = records();
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1234));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<IndexRecord> batch = shuffled;
        kv6::lib::IndexStore store;
        state.ResumeTiming();
        for (IndexRecord& r : batch)
            store.upsert(std::move(r));
        store.consolidate();
        benchmark::DoNotOptimize(store.sortedRecords.data());
        state.PauseTiming();
        store = {};
        batch = {};
        state.ResumeTiming();
    }
}

// The floor under the store's merges: every merge at 4096 pending records shifts
// the sorted part, so 100,000 random paths move about 1.2 million records. The
// same bytes moved with memmove, as a reference for storeUpsertRandomOrder.
void memmoveMergeTraffic(benchmark::State& state)
{
    const std::size_t record = sizeof(IndexRecord);
    std::vector<std::uint8_t> buffer((kRecords + kv6::lib::IndexStore::kMergeAt) * record);
    std::size_t moved = 0;
    for (auto _ : state) {
        moved = 0;
        for (std::size_t sorted = kv6::lib::IndexStore::kMergeAt; sorted < kRecords;
             sorted += kv6::lib::IndexStore::kMergeAt) {
            std::memmove(buffer.data() + kv6::lib::IndexStore::kMergeAt * record, buffer.data(), sorted * record);
            moved += sorted;
        }
        benchmark::ClobberMemory();
    }
    state.counters["records_moved"] = static_cast<double>(moved);
    state.counters["record_bytes"] = static_cast<double>(record);
}

// The same merges as moves of records rather than bytes, as the store must move
// them (a record owns strings, so its bytes cannot simply be copied): 1.2 million
// move assignments front to back between two vectors whose slots are warm.
void moveAssignMergeTraffic(benchmark::State& state)
{
    std::vector<IndexRecord> from(records().begin(), records().end());
    std::vector<IndexRecord> to(from.size());
    std::size_t moved = 0;
    for (auto _ : state) {
        moved = 0;
        for (std::size_t sorted = kv6::lib::IndexStore::kMergeAt; sorted < kRecords;
             sorted += kv6::lib::IndexStore::kMergeAt) {
            std::move(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(sorted), to.begin());
            std::swap(from, to);
            moved += sorted;
        }
        benchmark::ClobberMemory();
    }
    state.counters["records_moved"] = static_cast<double>(moved);
}

std::string sampleFile()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp != nullptr ? tmp : "/tmp") + "/kv6-library-bench-" +
                        std::to_string(::getpid()) + ".wav";
        std::vector<std::uint8_t> bytes(1 << 20);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        std::atexit([] { std::remove(sampleFile().c_str()); });
        return p;
    }();
    return path;
}

// Opens the sample file, reads its first 64 KiB with one pread and closes it,
// and with hash also digests the bytes read; seconds per iteration.
double timePread(benchmark::State& state, bool hash)
{
    const std::string path = sampleFile();
    std::vector<std::uint8_t> buffer(65536);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), 0));
        ::close(fd);
        if (hash)
            benchmark::DoNotOptimize(kv6::fmt::blake2b128(buffer.data(), buffer.size()));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

double preadSeconds = 0;
double preadAndHashSeconds = 0;
double hashSeconds = 0;

void blake2b64KiB(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer(65536 + 8);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(kv6::fmt::blake2b128(buffer.data(), buffer.size()));
    hashSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
}

void pread64KiB(benchmark::State& state) { preadSeconds = timePread(state, false); }

void pread64KiBAndHash(benchmark::State& state) { preadAndHashSeconds = timePread(state, true); }

void quickFileDigest(benchmark::State& state)
{
    const std::string path = sampleFile();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(kv6::lib::quickFileDigest(path));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(state.iterations());
    if (preadSeconds > 0)
        state.counters["ratio_to_pread"] = seconds / preadSeconds;
    if (preadAndHashSeconds > 0)
        state.counters["ratio_to_pread_and_hash"] = seconds / preadAndHashSeconds;
    if (preadSeconds > 0 && hashSeconds > 0)
        state.counters["hash_alone_over_pread"] = hashSeconds / preadSeconds;
}

}  // namespace

BENCHMARK(memcpyImage)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(encodeIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(memmoveMergeTraffic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(moveAssignMergeTraffic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(storeUpsertRandomOrder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pread64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(pread64KiBAndHash)->Unit(benchmark::kMicrosecond);
BENCHMARK(blake2b64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(quickFileDigest)->Unit(benchmark::kMicrosecond);
