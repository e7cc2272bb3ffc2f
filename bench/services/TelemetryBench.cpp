// The telemetry service's costs, each against a reference in the same run:
// - how long logTailText holds the log store's lock (logTailBytes) on a full store, against a memcpy
//   of 163,744 bytes (target <= 3x): audio threads that log take the same lock;
// - the longest loop turn, as the gap between marker writes, with 8 queued notices and
//   an endpoint that takes the connection and never answers (target <= 0.5 x
//   deadAfterMs). Reported as measured.
#include "runtime/DiagLog.h"
#include "services/telemetry/TelemetryService6.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void fillLogStore()
{
    kv6::diag::testhooks::reset();
    const std::string filler(120, 'x');
    for (int i = 0; i < 6000; ++i) {
        if (i % 10 == 0)
            kv6::diag::dlog(0x0B01, kv6::diag::EventValues().add(i), filler.c_str());  // notable
        else
            kv6::diag::dlog(0x0160, kv6::diag::EventValues().add(i), filler.c_str());  // routine
    }
}

void BM_LogTailLockAgainstMemcpy(benchmark::State& state)
{
    fillLogStore();
    std::vector<char> from(163744, 'a'), to(163744);
    double tailMs = 0, copyMs = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        copyMs += msSince(t);
        t = Clock::now();
        const std::string tail = kv6::telem::logTailBytes();  // all of it under the lock
        tailMs += msSince(t);
        bytes = tail.size();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tail_us"] = 1000.0 * tailMs / n;
    state.counters["memcpy_us"] = 1000.0 * copyMs / n;
    state.counters["ratio"] = tailMs / copyMs;  // target <= 3
    state.counters["tail_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LogTailLockAgainstMemcpy)->Unit(benchmark::kMicrosecond)->Iterations(200);

// A port on 127.0.0.1 that accepts connections into its backlog and never answers.
struct Blackhole {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Blackhole()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Blackhole() { ::close(fd); }
};

std::int64_t beatOf(const juce::File& marker)
{
    const std::string text = marker.loadFileAsString().toStdString();
    kv6::telem::JsonCursor c{text.data(), text.size(), 0, 0, false};
    const kv6::telem::JsonValue v = kv6::telem::parseJsonValue(c);
    return c.failed ? 0 : kv6::telem::signedField(v.member("beatMs"));
}

void BM_LongestLoopTurnWithABlackholedEndpoint(benchmark::State& state)
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kv6-telemetry-bench");
    Blackhole hole;
    double longest = 0;
    kv6::telem::TelemetryService6::Timing timing;
    timing.markerIntervalMs = 1000;
    timing.firstScanDelayMs = 86400000;
    for (auto _ : state) {
        folder.deleteRecursively();
        auto service = std::make_shared<kv6::telem::TelemetryService6>();
        service->setTiming(timing);
        kv6::telem::TelemetryConfig c;
        c.version = "6.0.14";
        c.hostPath = "/usr/bin/ardour8";
        service->configure(c, folder, {},
                           {true, "http://127.0.0.1:" + juce::String(hole.port), "42", "0123456789abcdef0123456789abcdef"});
        juce::File marker;
        for (int i = 0; i < 400 && marker == juce::File(); ++i) {
            const auto found = folder.findChildFiles(juce::File::findFiles, false, "marker-*.json");
            if (found.isEmpty())
                juce::Thread::sleep(10);
            else
                marker = found[0];
        }
        for (int code = 1; code <= 8; ++code)
            service->reportErrorDialog("Export failed", "Error " + juce::String(code), {});
        // Watch the heartbeat until all eight envelopes were tried at least once (or 10 minutes).
        std::int64_t lastBeat = beatOf(marker);
        auto lastChange = Clock::now();
        const auto start = Clock::now();
        for (;;) {
            const std::int64_t beat = beatOf(marker);
            if (beat != 0 && beat != lastBeat) {
                longest = std::max(longest, msSince(lastChange));
                lastBeat = beat;
                lastChange = Clock::now();
            }
            const juce::File outbox = folder.getChildFile("outbox");
            const int queued = outbox.findChildFiles(juce::File::findFiles, false, "*.env").size();
            const int untried = outbox.findChildFiles(juce::File::findFiles, false, "*.0.env").size()
                                + outbox.findChildFiles(juce::File::findFiles, false, "*.sending").size();
            if ((queued == 8 && untried == 0) || msSince(start) > 600000.0)
                break;
            juce::Thread::sleep(20);
        }
        longest = std::max(longest, msSince(lastChange));
        service.reset();
    }
    folder.deleteRecursively();
    state.counters["longest_turn_ms"] = longest;
    state.counters["dead_after_ms"] = static_cast<double>(timing.deadAfterMs);
    state.counters["ratio"] = longest / static_cast<double>(timing.deadAfterMs);  // target <= 0.5
}
BENCHMARK(BM_LongestLoopTurnWithABlackholedEndpoint)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
