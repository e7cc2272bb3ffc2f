// The store's wire client, each against a reference in the same run:
// - downloadFile of 1 GiB from the loopback HTTPS store into a staging file, against a bare
//   libcurl GET of the same body to the same disk (target >= 0.85x the throughput); peak
//   RSS growth over a 64 MiB download first must stay near 0 (memory does not follow size);
// - sha256FileHex of a 512 MiB file (page-cached), against the landed sha256 over the same
//   bytes in memory (target >= 0.8x);
// - parseJson of an 8 MiB catalogue, against juce::JSON::parse of the same text (target
//   <= 1.5x its time).
#include "BenchFiles.h"
#include "StoreServer.h"

#include "runtime/Checksums.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreBackend.h"
#include "services/store/StoreJson.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kv6::core::store;

using kv6::bench::secondsSince;

fs::path benchFolder() { return kv6::bench::benchFolder("kv6-store-wire-bench"); }

// Reads the process's peak resident size in KiB from the VmHWM line, which Linux raises but does
// not lower as memory is freed. strtol skips the padding after the six-character label and stops
// before the unit, so "VmHWM:   20480 kB" gives 20480. Returns -1 if the line is not found.
long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// libcurl compares the result with the byte count it passed in and aborts the transfer if they
// differ. fwrite counts items, hence the multiplication by size.
std::size_t toFile(char* data, std::size_t size, std::size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// The reference: one libcurl GET of the same address straight into a file.
double bareCurlSeconds(const kv6::net::TransportOptions& o, const std::string& url, const fs::path& to)
{
    std::FILE* out = std::fopen(to.c_str(), "wb");
    CURL* easy = curl_easy_init();
    curl_slist* mapping = nullptr;
    // Each entry tells libcurl to connect elsewhere for a given host, so the URL keeps its name
    // for TLS while the connection goes to the loopback server. The list is not copied by libcurl
    // and must stay alive until the transfer ends.
    for (const std::string& m : o.connectTo)
        mapping = curl_slist_append(mapping, m.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, o.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, mapping);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &toFile);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
    const auto start = Clock::now();
    curl_easy_perform(easy);
    // Closed before the clock is read, so flushing the last buffered bytes counts as part of the
    // download.
    std::fclose(out);
    const double seconds = secondsSince(start);
    curl_slist_free_all(mapping);
    curl_easy_cleanup(easy);
    return seconds;
}

void BM_DownloadFileAgainstBareCurl(benchmark::State& state)
{
    kv6::test::StoreServer server;
    if (!server.ok()) {
        state.SkipWithError("the loopback store did not start");
        return;
    }
    // Both sizes must equal the "size" values in the scripted answers below: 64 MiB is 67108864
    // and 1 GiB is 1073741824.
    constexpr std::uint64_t small = 64ull << 20, big = 1ull << 30;
    // The same path is scripted twice. This redirect is limited to one use, so the first download
    // gets Small.zip and the next one Big.zip; the downloads below depend on that order.
    server.answer("GET", "/api/k6/download", R"({"status":302,"headers":[["Location","https://storage.test/p/Small.zip"]],"times":1})");
    server.answer("GET", "/api/k6/download", R"({"status":302,"headers":[["Location","https://storage.test/p/Big.zip"]]})");
    server.answer("GET", "/p/Small.zip", R"({"gen":{"size":67108864,"seed":1},"range":true})");
    server.answer("GET", "/p/Big.zip", R"({"gen":{"size":1073741824,"seed":2},"range":true})");
    kv6::core::store::JuceStoreTransport transport("https://store.test", server.options());
    HttpStoreBackend backend(transport, kv6::test::StoreServer::addresses());
    const fs::path dir = benchFolder();
    double storeSeconds = 0, curlSeconds = 0;
    long rssGrowth = 0;
    bool ok = true;
    for (auto _ : state) {
        ok = ok && backend.downloadFile("p", {"Small.zip", small, std::string(64, 'a')}, (dir / "small.part").string(), 0, {},
                                        nullptr).ok();
        // Read after the small download, so buffers and connection state it already needed are in
        // the baseline. A growth near 0 then means that 16 times the data raised the peak no
        // further.
        const long before = peakRssKiB();
        const auto start = Clock::now();
        ok = ok && backend.downloadFile("p", {"Big.zip", big, std::string(64, 'a')}, (dir / "big.part").string(), 0, {},
                                        nullptr).ok();
        storeSeconds = secondsSince(start);
        rssGrowth = peakRssKiB() - before;
        // Removed before the reference starts, so the two 1 GiB files are not on disk together.
        fs::remove(dir / "big.part");
        curlSeconds = bareCurlSeconds(server.options(), "https://storage.test/p/Big.zip", dir / "curl.part");
        fs::remove(dir / "curl.part");
        fs::remove(dir / "small.part");
    }
    if (!ok)
        state.SkipWithError("a download failed");
    const double mib = static_cast<double>(big) / 1048576.0;
    state.counters["store_MiB_s"] = mib / storeSeconds;
    state.counters["curl_MiB_s"] = mib / curlSeconds;
    // Both transfers carry the same bytes, so the throughput ratio is the inverse time ratio: 2.0
    // s here against 1.8 s for curl gives 0.9.
    state.counters["throughput_ratio"] = curlSeconds / storeSeconds;
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(rssGrowth);
}
// One pass only: a second would find the single-use redirect spent and the peak already raised by
// the first.
BENCHMARK(BM_DownloadFileAgainstBareCurl)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Sha256FileAgainstMemory(benchmark::State& state)
{
    const fs::path file = benchFolder() / "hash.bin";
    std::vector<unsigned char> bytes(512ull << 20);
    // Takes bits 13 to 20 of the product as the byte, so the data varies yet is identical in each
    // run: it starts 0, 187, 119.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    {
        // The inner scope closes the stream, so the whole file is written out before it is hashed.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    (void) sha256FileHex(file.string(), nullptr);  // into the page cache
    // Overwritten on each pass, so the counters report the last one.
    double fileSeconds = 0, memorySeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(sha256FileHex(file.string(), nullptr));
        fileSeconds = secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(kv6::core::sha256(bytes.data(), bytes.size()));
        memorySeconds = secondsSince(start);
    }
    fs::remove(file);
    state.counters["file_MiB_s"] = 512.0 / fileSeconds;
    state.counters["memory_MiB_s"] = 512.0 / memorySeconds;
    state.counters["throughput_ratio"] = memorySeconds / fileSeconds;
}
BENCHMARK(BM_Sha256FileAgainstMemory)->Iterations(2)->Unit(benchmark::kSecond);

void BM_ParseJsonAgainstJuce(benchmark::State& state)
{
    std::string text = "{\"packs\":[";
    for (int i = 0; text.size() < (8u << 20) - 4096; ++i)
        text += std::string(i > 0 ? "," : "") + "{\"packId\":\"pack-" + std::to_string(i)
                + "\",\"title\":\"Rock Kit \\u00e9 " + std::to_string(i) + "\",\"publisher\":\"Kolvaren\",\"bytes\":"
                + std::to_string(1048576 + i) + ",\"drum\":\"kick\",\"sealed\":false,\"installTo\":\"morph\","
                  "\"highlights\":[\"deep\",\"tight\",\"room\"],\"meta\":\"24-bit, 48 kHz\"}";
    text += "]}";
    // Converted ahead of the loop so that building the juce::String is not charged to JUCE's parse
    // time.
    const juce::String juceText(text);
    double oursSeconds = 0, juceSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        JsonValue v;
        benchmark::DoNotOptimize(parseJsonObject(text, v));
        oursSeconds = secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(juce::JSON::parse(juceText));
        juceSeconds = secondsSince(start);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["ours_ms"] = oursSeconds * 1000.0;
    state.counters["juce_ms"] = juceSeconds * 1000.0;
    // A ratio of times, so lower is better, unlike the throughput ratios above.
    state.counters["time_ratio"] = oursSeconds / juceSeconds;
}
BENCHMARK(BM_ParseJsonAgainstJuce)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
