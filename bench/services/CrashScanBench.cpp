// The crash records' costs, each as a ratio to a reference in the same run:
// - scrubDumpBytes on a 20 MiB dump against one memchr pass over it (target <= 8x);
// - readIpsReport on a 4 MiB report against parseJsonValue alone on its body (<= 1.5x).
#include "services/telemetry/CrashReports.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Random bytes with home-folder paths in 8-bit and UTF-16LE form now and then.
std::string dumpBytes()
{
    std::string b(20971520, '\0');
    std::mt19937 random(7);
    for (char& c : b)
        c = static_cast<char>(random() & 0xFF);
    const std::string path = "/home/jane/.local/share/Kolvaren 6/kit.zem";
    std::string wide;
    for (char c : std::string("C:\\Users\\jane\\Music"))
        wide += std::string{c, '\0'};
    for (std::size_t at = 4096; at + 64 < b.size(); at += 65536) {
        b.replace(at, path.size(), path);
        b.replace(at + 128, wide.size(), wide);
    }
    return b;
}

// A 4 MiB .ips report: a header line and a body of threads with frames and images.
std::string ipsBytes()
{
    std::string body = R"({"procName":"Host","faultingThread":3,"usedImages":[)";
    for (int i = 0; i < 2000; ++i)
        body += std::string(i == 0 ? "" : ",") + R"({"name":"lib)" + std::to_string(i) + R"(","path":"/usr/lib/lib)"
                + std::to_string(i) + R"(.dylib","uuid":"0123456789abcdef","base":)" + std::to_string(4096 * i) + "}";
    body += R"(],"threads":[)";
    for (int t = 0; body.size() < 4194304 - 200; ++t) {
        body += std::string(t == 0 ? "" : ",") + R"({"id":)" + std::to_string(t) + R"(,"frames":[)";
        for (int f = 0; f < 64; ++f)
            body += std::string(f == 0 ? "" : ",") + R"({"imageIndex":)" + std::to_string(f % 2000) + R"(,"imageOffset":)"
                    + std::to_string(f * 16) + R"(,"symbol":"function_name_)" + std::to_string(f) + "\"}";
        body += "]}";
    }
    body += "]}";
    return body;
}

void BM_ScrubDumpAgainstMemchr(benchmark::State& state)
{
    const std::string original = dumpBytes();
    const std::vector<std::string> extras =
        state.range(0) == 0 ? std::vector<std::string>{} : std::vector<std::string>{"jane's session notes", "0123456789abcdef"};
    double scrubMs = 0, memchrMs = 0;
    for (auto _ : state) {
        std::string copy = original;
        auto t = Clock::now();
        // The reference: one memchr pass over the same bytes, stopping at every '/'.
        std::size_t slashes = 0;
        const char* end = copy.data() + copy.size();
        for (const char* p = copy.data(); (p = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
            ++slashes;
        benchmark::DoNotOptimize(slashes);
        memchrMs += msSince(t);
        t = Clock::now();
        kv6::telem::scrubDumpBytes(copy, extras);
        scrubMs += msSince(t);
        benchmark::DoNotOptimize(copy.data());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["scrub_ms"] = scrubMs / n;
    state.counters["memchr_ms"] = memchrMs / n;
    state.counters["ratio"] = scrubMs / memchrMs;  // target <= 8
}
BENCHMARK(BM_ScrubDumpAgainstMemchr)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadIpsAgainstJsonReader(benchmark::State& state)
{
    const std::string body = ipsBytes();
    const std::string report = std::string(R"({"app_name":"Host","bug_type":"309"})") + "\n" + body;
    double readMs = 0, parseMs = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        kv6::telem::JsonCursor c{body.data(), body.size(), 0, 0, false};
        benchmark::DoNotOptimize(kv6::telem::parseJsonValue(c));
        parseMs += msSince(t);
        t = Clock::now();
        benchmark::DoNotOptimize(kv6::telem::readIpsReport(report.data(), report.size()));
        readMs += msSince(t);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = readMs / n;
    state.counters["parse_ms"] = parseMs / n;
    state.counters["ratio"] = readMs / parseMs;  // target <= 1.5
}
BENCHMARK(BM_ReadIpsAgainstJsonReader)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
