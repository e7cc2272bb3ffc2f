// The community client, each against a reference in the same run:
// - fetchFile of 1 GiB from the loopback HTTPS store's live address into a staging file,
//   against the store's downloadFile of the same body (target >= 0.9x the throughput);
// - parseJson plus the row readers of a 100-row catalogue page with 1024-character waves,
//   against parseJson of the same text alone (target <= 2x its time).
#include "BenchFiles.h"
#include "StoreServer.h"

#include "services/community/CommunityBackend.h"
#include "services/store/StoreBackend.h"
#include "services/store/StoreJson.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kv6::core::store;
using kv6::bench::secondsSince;

// Both downloads use one transport and one server, and both addresses answer with the same
// generated size and seed, so the ratio compares the two clients rather than two bodies.
void BM_FetchFileAgainstDownloadFile(benchmark::State& state)
{
    kv6::test::StoreServer server;
    if (!server.ok()) {
        state.SkipWithError("the loopback store did not start");
        return;
    }
    // 1 << 30 is 1073741824, the size written in both generated answers below; the three must
    // change together.
    constexpr std::uint64_t big = 1ull << 30;
    // The store's side has an API answer that redirects to the file, while the community item
    // carries its file address itself.
    server.answer("GET", "/api/k6/download", R"({"status":302,"headers":[["Location","https://storage.test/p/Big.zip"]]})");
    server.answer("GET", "/p/Big.zip", R"({"gen":{"size":1073741824,"seed":2},"range":true})");
    server.answer("GET", "/community/live/Ab1/v1/Big.zem", R"({"gen":{"size":1073741824,"seed":2},"range":true})");
    JuceStoreTransport transport("https://store.test", server.options());
    HttpStoreBackend store(transport, kv6::test::StoreServer::addresses());
    community::HttpCommunityBackend backend(transport, store);
    const community::DownloadItem item{"Ab1", 1, "https://storage.test/community/live/Ab1/v1/Big.zem",
                                       std::string(64, 'a'), big, "", "Big.zem"};
    const fs::path dir = kv6::bench::benchFolder("kv6-community-bench");
    double communitySeconds = 0, storeSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        // Once ok is false, && skips the downloads that follow, and the failure is reported after
        // the loop.
        ok = ok && backend.fetchFile(item, (dir / "community.part").string(), 0, {}, nullptr).ok();
        communitySeconds = secondsSince(start);
        // Each part file is removed outside the timed span, so the second download does not need
        // another 1 GiB of disk.
        fs::remove(dir / "community.part");
        start = Clock::now();
        ok = ok && store.downloadFile("p", {"Big.zip", big, std::string(64, 'a')}, (dir / "store.part").string(), 0, {},
                                      nullptr).ok();
        storeSeconds = secondsSince(start);
        fs::remove(dir / "store.part");
    }
    if (!ok)
        state.SkipWithError("a download failed");
    state.counters["community_MiB_s"] = 1024.0 / communitySeconds;
    state.counters["store_MiB_s"] = 1024.0 / storeSeconds;
    // Throughput is the inverse of time, so the store's time stands on top: 8 s for the store and
    // 10 s for the community client give 0.8.
    state.counters["throughput_ratio"] = storeSeconds / communitySeconds;
}
BENCHMARK(BM_FetchFileAgainstDownloadFile)->Iterations(1)->Unit(benchmark::kSecond);

// The rows side parses the text again inside its own timed span, so the ratio includes one whole
// parse: 3 ms for parse and rows against 2 ms for the parse alone gives 1.5.
void BM_CatalogRowsAgainstParseJson(benchmark::State& state)
{
    const std::string wave(1024, 'Q');
    std::string text = R"({"status":"success","total":100,"page":1,"per_page":100,"items":[)";
    for (int i = 0; i < 100; ++i)
        text += std::string(i > 0 ? "," : "") + R"({"kind":"zem","id":"K)" + std::to_string(i)
              + R"(","name":"Kick )" + std::to_string(i)
              + R"(","drum":"kick","handle":"sam","version":3,"tags":["deep","tight","room"],)"
                R"("stats":{"samples":48,"articulations":3,"dynamic_groups":4,"round_robins":4,"size_bytes":123456,"rate":48000,"bits":24},)"
                R"("likes":12,"rating":{"avg":4.5,"count":8},"gets":99,"created":1700000000,"updated":1700000100,)"
                R"("wave":")" + wave + R"(","preview":{"art":0,"level":"f","url":"https://cdn.test/community-preview/K/0/f.flac"},)"
                R"("me":{"liked":true,"stars":4,"got_version":3}})";
    text += "]}";
    // The preview address in each row lies on cdn.test, one of the hosts given here, which
    // readCatalogItem receives along with the row.
    const StoreAddresses hosts{"https://store.test", "storage.test", "cdn.test"};
    double rowsSeconds = 0, parseSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            // The inner block ends before the clock is read, so freeing the parsed tree is part of
            // the time. The parse-only side has the same block, which keeps the two comparable.
            JsonValue v;
            benchmark::DoNotOptimize(parseJsonObject(text, v));
            std::size_t accepted = 0;
            for (const JsonValue& row : jsonMember(v, "items", 5)->items) {
                community::CatalogItem item;
                accepted += community::readCatalogItem(row, item, hosts) ? 1 : 0;
            }
            // Using the count keeps the row readers' work from being optimised away.
            benchmark::DoNotOptimize(accepted);
        }
        rowsSeconds = secondsSince(start);
        start = Clock::now();
        {
            JsonValue v;
            benchmark::DoNotOptimize(parseJsonObject(text, v));
        }
        parseSeconds = secondsSince(start);
    }
    // Both times are overwritten on each pass, so the counters describe the last iteration and not
    // a mean.
    state.counters["rows_ms"] = rowsSeconds * 1000.0;
    state.counters["parse_ms"] = parseSeconds * 1000.0;
    state.counters["time_ratio"] = rowsSeconds / parseSeconds;
}
BENCHMARK(BM_CatalogRowsAgainstParseJson)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
