// The index hub's worker steps on a generated index of 100,000 audio records and
// 500 kits under one library location, one core, each beside a reference in the
// same run:
// - Core::publish of the whole index after one changed record (index and
//   location snapshot) within 300 ms; reference BM_CopyRecords, one plain copy of
//   the store's records (made and freed; the records are generated before the
//   clock runs); BM_Publish/1 is the publish that finds no list to reuse;
// - the worker's part of a browse of one folder of 2,000 records (the browse
//   target's forced publish on an unchanged store) within 20 ms;
// - loading the index file to the first location snapshot within 1.5 s;
//   reference BM_DecodeIndex, reading and decoding the same file.
#include "library/core/IndexFile.h"
#include "library/hub/LibraryServices.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using kv6::core::LibraryIndexHub;

std::vector<kv6::lib::IndexRecord> makeRecords()
{
    std::vector<kv6::lib::IndexRecord> records;
    records.reserve(100500);
    for (int i = 0; i < 100500; ++i) {
        kv6::lib::IndexRecord r;
        const bool kit = i >= 100000;
        char path[96];
        std::snprintf(path, sizeof path, "/lib/folder%03d/%s%06d.%s", (i % 100000) / 2000, kit ? "kit" : "hit", i,
                      kit ? "zem" : "wav");
        r.path = path;
        r.name = r.path.substr(r.path.rfind('/') + 1);
        r.fileSize = 1000 + static_cast<std::uint64_t>(i);
        for (int b = 0; b < 16; ++b)
            r.digest[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>((i >> (b % 4 * 8)) + b);
        if (!kit) {
            r.sourceKind = 3;
            r.measurementPath = "/rows/" + std::to_string(i) + ".kvm";
        }
        r.hasDescriptor = true;
        records.push_back(std::move(r));
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return records;
}

const std::vector<kv6::lib::IndexRecord>& records()
{
    static const auto all = makeRecords();
    return all;
}

std::shared_ptr<LibraryIndexHub::Core> makeCore(const std::string& indexPath)
{
    kv6::core::LibraryHubEnv env;
    env.nowMs = [] { return 0u; };
    auto core = std::make_shared<LibraryIndexHub::Core>(std::move(env), indexPath);
    const std::lock_guard<std::mutex> lock(core->handoff->mutex);
    core->handoff->locations = {"/lib"};
    core->handoff->locationStates = {1};
    return core;
}

void BM_CopyRecords(benchmark::State& state)
{
    const auto& source = records();  // made before the clock runs
    for (auto _ : state) {
        auto copy = std::make_shared<std::vector<kv6::lib::IndexRecord>>(source);
        benchmark::DoNotOptimize(copy->data());
    }
}
BENCHMARK(BM_CopyRecords)->Unit(benchmark::kMillisecond)->Iterations(5);

// Arg 0: every reader has let go of the list before the next publish, which then
// reuses it. Arg 1: a reader holds every published snapshot for the whole run, so
// each publish fills a new list (as the first one after a load does, or one while
// editors still keep the older snapshots).
void BM_Publish(benchmark::State& state)
{
    const bool held = state.range(0) != 0;
    auto core = makeCore("/nonexistent/library.kvidx");
    core->store.sortedRecords = records();
    core->publish(true, nullptr, 0, {});
    std::vector<std::shared_ptr<kv6::lib::IndexSnapshot>> readers;
    int round = 0;
    for (auto _ : state) {
        // One changed record, as after a reindex: the whole index is published again.
        state.PauseTiming();
        if (held) {
            const std::lock_guard<std::mutex> lock(core->handoff->mutex);
            readers.push_back(core->handoff->locationSnapshot);
        }
        auto changed = records()[static_cast<std::size_t>(round++) * 7919];
        changed.fileSize += 1;
        core->store.upsert(std::move(changed));
        core->store.consolidate();
        state.ResumeTiming();
        core->publish(false, nullptr, 0, {});
        benchmark::DoNotOptimize(core->handoff->locationSnapshot.get());
    }
    state.counters["records"] = static_cast<double>(records().size());
}
BENCHMARK(BM_Publish)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BrowseOneFolder(benchmark::State& state)
{
    auto core = makeCore("/nonexistent/library.kvidx");
    core->store.sortedRecords = records();
    auto client = std::make_shared<LibraryIndexHub::Client>();
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        core->clients.push_back(client);
    }
    core->publish(true, nullptr, 0, {});
    std::size_t delivered = 0;
    for (auto _ : state) {
        std::uint64_t g = 0;
        {
            const std::lock_guard<std::mutex> lock(client->mutex);
            g = client->browse.setFolder("/lib/folder017");
        }
        // The browse's forced publish, as the worker runs it after the walk.
        core->publish(true, client, g, {});
        const std::lock_guard<std::mutex> lock(client->mutex);
        delivered = client->browse.result->records->size();
    }
    state.counters["delivered"] = static_cast<double>(delivered);
}
BENCHMARK(BM_BrowseOneFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

// The index file lives in a folder of its own under TMPDIR, removed when the bench exits.
struct IndexImage {
    std::filesystem::path folder;
    std::string path;
    IndexImage()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kv6hubbenchXXXXXX";
        folder = ::mkdtemp(pattern.data());
        path = (folder / "library.kvidx").string();
        const auto image = kv6::lib::encodeIndex(records().data(), records().size());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    ~IndexImage()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void BM_DecodeIndex(benchmark::State& state)
{
    static const IndexImage image;
    const std::string& path = image.path;
    for (auto _ : state) {
        auto bytes = kv6::lib::readFileCapped(path, kv6::lib::kIndexFileCap);
        auto decoded = kv6::lib::decodeIndex(bytes->data(), bytes->size());
        benchmark::DoNotOptimize(decoded.ok());
    }
}
BENCHMARK(BM_DecodeIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadToFirstLocationSnapshot(benchmark::State& state)
{
    static const IndexImage image;
    const std::string& path = image.path;
    for (auto _ : state) {
        auto core = makeCore(path);
        core->loadIndex();
        core->publish(true, nullptr, 0, {});
        benchmark::DoNotOptimize(core->handoff->locationSnapshot.get());
    }
}
BENCHMARK(BM_LoadToFirstLocationSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
