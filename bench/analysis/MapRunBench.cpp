// A lane's map run over a 5-minute 48 kHz synthesised drum track: the lane
// scan unfiltered, through the streaming pre-chain source and over a filtered
// whole buffer, each as x real time and as a ratio to the bare detector front
// end over the same samples (target: at most 2x the front end, unfiltered);
// the peak extra resident memory of each path (streaming also through the
// bounded ring longer tracks use), measured in a child process;
// and a re-run of the unchanged lane served from the stage cache against the
// computed run (target: at least 20x faster).
#include "analysis/detect/DetectorFrontEnd.h"
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/PreChainSource.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/map/signal/PcmSources.h"
#include "detect/DrumTrack.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 300.0;
constexpr int kBlock = 1024;  // the block size of map runs

const kv6::test::DrumTrack& track()
{
    // Built on the first call and shared by every benchmark here, so that call also pays for the
    // synthesis. The bar count is (300 - 1) / 2 cut to 149.
    static const kv6::test::DrumTrack t = [] {
        const int bars = static_cast<int>((kSeconds - 1.0) / 2.0);
        return kv6::test::makeDrumTrack(kRate, kSeconds, kv6::test::groove(0.25, bars));
    }();
    return t;
}

// The bare front end, the lane scan and the map run's host all take this configuration, so the
// ratios compare the same detector. A change here moves both sides of them.
kv6::detect::DetectorConfig laneConfig()
{
    kv6::detect::DetectorConfig c;
    c.rate = static_cast<float>(kRate);
    c.adaptive = 1;
    c.trackPeakOdf = 1;
    c.quietBeforeCheck = 1;
    c.quietBeforeStrict = 1;
    c.silenceRescue = 1;
    return c;
}

kv6::map::LaneScanSettings scanSettings(bool filtered, bool streamed)
{
    kv6::map::LaneScanSettings s;
    s.detector = laneConfig();
    s.blockSize = kBlock;
    // Unfiltered settings keep the filter's defaults; filtered ones switch on gate, EQ and shaper
    // together, so the filtered rows carry the cost of all three.
    if (filtered) {
        s.filter.gate.on = 1;
        s.filter.gate.thresholdDb = -50.0f;
        s.filter.preEq.on = 1;
        s.filter.preEq.bands[3] = {1, 3, 40.0f, 0.0f, 0.7f};
        s.filter.preShaper.on = 1;
        s.filter.preShaper.attack = 25.0f;
    }
    s.streamFilter = streamed ? 1 : 0;
    return s;
}

std::size_t frontEndPass()
{
    const auto& t = track();
    kv6::detect::DetectorFrontEnd fe;
    fe.prepare(laneConfig(), kBlock);
    fe.seek(0, -1);
    std::size_t hits = 0;
    // Only whole blocks are processed. A track of 300 s * 48,000 = 14,400,000 samples makes 14,062
    // blocks and leaves the last 512 samples out.
    for (std::size_t at = 0; at + kBlock <= t.samples.size(); at += kBlock) {
        // The mono track serves as both input channels.
        const kv6::detect::DetectorOutput o = fe.process(t.samples.data() + at, t.samples.data() + at, kBlock);
        for (std::uint64_t i = 0; i < o.candidateCount; ++i)
            hits += o.candidates[i].accepted;
    }
    return hits;
}

// Seconds of the bare front end over the track: the best of three passes.
double frontEndSeconds()
{
    // Measured once per process, so all rows divide by the same baseline. Taking the minimum also
    // discards a first pass that had to synthesise the track.
    static const double seconds = [] {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(frontEndPass());
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    }();
    return seconds;
}

// streamed: 0 whole buffer, 1 streaming (a 5-minute track is short enough to be
// kept whole in the ring), 2 streaming through the bounded ring longer tracks use.
std::size_t scanOnce(bool filtered, int streamed)
{
    const auto& t = track();
    kv6::map::BufferPcmSource source(t.samples.data(), nullptr, static_cast<std::int64_t>(t.samples.size()));
    // Store and result are new for each scan, so no scan finds profiles left by an earlier one.
    kv6::map::ProfileStore store;
    kv6::map::LaneScanResult result;
    const kv6::map::LaneScanSettings settings = scanSettings(filtered, streamed != 0);
    // The track is too short to get the bounded ring by itself, so this branch builds the source
    // by hand with keepAllFrames off. The other cases leave the choice of path to
    // scanWithPreChain, which reads the filter and streamFilter from the settings.
    if (filtered && streamed == 2) {
        kv6::map::PreChainSource::Limits bounded;
        bounded.keepAllFrames = 0;
        // The block size and rate given here must agree with those in the settings, which
        // scanLaneSource gets separately.
        kv6::map::PreChainSource pre(source, settings.filter, kBlock, kRate, bounded);
        kv6::map::scanLaneSource(result, pre, 0, settings, &store, {});
    } else {
        kv6::map::scanWithPreChain(result, source, 0, settings, &store, {});
    }
    return result.hits.size();
}

const char* pathLabel(bool filtered, int streamed)
{
    if (!filtered)
        return "unfiltered";
    return streamed == 2 ? "pre-chain streaming, bounded ring"
           : streamed == 1 ? "pre-chain streaming" : "pre-chain whole buffer";
}

void BM_FrontEndPass(benchmark::State& state)
{
    std::size_t hits = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(hits = frontEndPass());
    // A rate counter divides by the measured time, CPU time by default: three passes are 900 s of
    // audio, so 1.5 s of work reads 600.
    state.counters["xRealTime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FrontEndPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LaneScan(benchmark::State& state)
{
    const bool filtered = state.range(0) != 0;
    const int streamed = static_cast<int>(state.range(1));
    // Taken before the loop, so the front end's three passes stay out of the row's time.
    const double baseline = frontEndSeconds();
    std::size_t hits = 0;
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(hits = scanOnce(filtered, streamed));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double perRun = total / static_cast<double>(state.iterations());
    state.counters["xRealTime"] = kSeconds / perRun;
    // A scan of 1.2 s against a front end of 0.8 s reads 1.5, inside the target of 2.
    state.counters["vsFrontEnd"] = perRun / baseline;
    state.counters["hits"] = static_cast<double>(hits);
    state.SetLabel(pathLabel(filtered, streamed));
}
// The pairs are filtered, then streamed as scanOnce takes it.
BENCHMARK(BM_LaneScan)->Args({0, 0})->Args({1, 1})->Args({1, 2})->Args({1, 0})->Unit(benchmark::kMillisecond)->Iterations(3);

long residentKiB()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The second field of statm is the resident size in pages; with 4096-byte pages, 1,000 of
        // them are 4,000 KiB. If the file can't be opened or parsed, the result is 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Peak resident memory a path adds, measured in a child of its own so the paths
// do not share one high-water mark.
void BM_PeakMemory(benchmark::State& state)
{
    const bool filtered = state.range(0) != 0;
    const int streamed = static_cast<int>(state.range(1));
    // The track must exist before the fork: the child then inherits it as part of its starting
    // size, and its synthesis doesn't count towards the path's peak.
    track();
    // Stays at -1 when the pipe fails or no complete value arrives.
    long extraKiB = -1;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0)
            break;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            const long before = residentKiB();
            scanOnce(filtered, streamed);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            // On Linux ru_maxrss is in KiB too, so the two subtract directly.
            const long extra = usage.ru_maxrss - before;
            if (write(fds[1], &extra, sizeof extra) != static_cast<ssize_t>(sizeof extra))
                _exit(1);
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // could otherwise print its pending output a second time.
            _exit(0);
        }
        // The parent has to close its write end before reading. If the child dies without writing,
        // the read then ends at once instead of blocking forever.
        close(fds[1]);
        if (read(fds[0], &extraKiB, sizeof extraKiB) != static_cast<ssize_t>(sizeof extraKiB))
            extraKiB = -1;
        close(fds[0]);
        // Reaps the child, so no zombie is left behind.
        waitpid(child, nullptr, 0);
    }
    state.counters["peakExtraMiB"] = static_cast<double>(extraKiB) / 1024.0;
    // The track's own size, to set the extra against: 14,400,000 floats are about 54.9 MiB.
    state.counters["trackMiB"] = static_cast<double>(track().samples.size() * sizeof(float)) / (1024.0 * 1024.0);
    state.SetLabel(pathLabel(filtered, streamed));
}
BENCHMARK(BM_PeakMemory)->Args({0, 0})->Args({1, 1})->Args({1, 2})->Args({1, 0})->Unit(benchmark::kMillisecond)->Iterations(1);

// A processor stand-in whose lane 0 runs the map.
struct Host : kv6::map::MapRunHost {
    std::uint8_t mapSpanOnly() const noexcept override { return 0; }
    std::uint8_t mapResultsBlocked() const noexcept override { return 0; }
    // Every lane index gets the same view, with the detector configuration the front-end baseline
    // uses.
    kv6::map::LaneEngineView laneEngine(int) const noexcept override
    {
        kv6::map::LaneEngineView v;
        v.config = laneConfig();
        v.quietCheck = 1;
        return v;
    }
};

// The live map source over the track, as interleaved stereo.
std::shared_ptr<const kv6::map::finish::Fsa6> liveSource()
{
    // Static, so the reader lambda below can use it without capturing it, and it outlives any
    // session holding the source.
    static const std::vector<float> frames = [] {
        std::vector<float> f;
        f.reserve(track().samples.size() * 2);
        for (float s : track().samples) {
            f.push_back(s);
            f.push_back(s);
        }
        return f;
    }();
    auto s = std::make_shared<kv6::map::finish::Fsa6>();
    const std::int64_t length = static_cast<std::int64_t>(frames.size() / 2);
    s->captureGeneration = 1;
    // Whatever span is asked for, the answer is the whole track under one unchanging key, so
    // repeated runs see the same audio.
    s->capturedSpans = [length](const kv6::map::FrameSpan&, std::vector<kv6::map::finish::KeyedSpan>& out,
                                const std::atomic<bool>*) {
        out = {{0, length, 42}};
        return true;
    };
    s->readCaptured = [length](std::int64_t start, std::int64_t count, std::vector<float>& out, const std::atomic<bool>*) {
        // A read past the end is shortened: start 14,399,488 with count 1024 in a track of
        // 14,400,000 frames yields 512. A negative start, or one at or past the end, returns 0 and
        // leaves out untouched.
        const std::int64_t n = std::min(count, length - start);
        if (start < 0 || n <= 0)
            return 0;
        // Positions count stereo frames, hence the factor of two into the interleaved samples.
        out.assign(frames.begin() + 2 * start, frames.begin() + 2 * (start + n));
        return 1;
    };
    return s;
}

void prepare(kv6::map::MapSession& session, std::shared_ptr<kv6::map::StageCache> cache)
{
    const auto length = static_cast<std::int64_t>(track().samples.size());
    session.sampleRate = static_cast<std::int32_t>(kRate);
    // The id 1 is the one BM_MapRun passes to registerJobId; the two must stay equal.
    session.attachStageCache(std::move(cache), 1);
    kv6::map::resetSpanSet(session.spanSets[0], length);
    // Tags the whole track for lane 0, the lane runMap maps.
    kv6::map::tagLaneSpans(session.spanSets[0], 0, 0, length, 1);
    const auto source = liveSource();
    // The lambda owns a reference to the source, so it lives as long as the provider does.
    session.finishingStageProvider = [source](unsigned char) { return source; };
}

// Times only runLaneMap itself, over the full track.
double runMap(kv6::map::MapSession& session, Host& host)
{
    const auto t0 = std::chrono::steady_clock::now();
    session.runLaneMap(host, 0, 0, static_cast<std::int64_t>(track().samples.size()), false, 0.187928f, 23.0f, 0.5f);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double computedRunSeconds()
{
    // Uses a session and cache of its own, both empty, so nothing stored can shorten the reference
    // run.
    static const double seconds = [] {
        Host host;
        kv6::map::MapSession session;
        prepare(session, std::make_shared<kv6::map::StageCache>());
        return runMap(session, host);
    }();
    return seconds;
}

void BM_MapRun(benchmark::State& state)
{
    const bool cached = state.range(0) != 0;
    Host host;
    kv6::map::MapSession session;
    auto cache = std::make_shared<kv6::map::StageCache>();
    prepare(session, cache);
    // Evaluated before the cache is filled and the loop starts, so the reference run isn't part of
    // the row's time.
    const double computed = computedRunSeconds();
    // Without this run the first of the three iterations would be computed and spoil the cached
    // mean.
    if (cached)
        runMap(session, host);  // fills the cache
    double total = 0.0;
    for (auto _ : state) {
        if (!cached)
            kv6::map::MapSession::registerJobId(*cache, 1);  // the audio "changed": computed again
        // Only runMap's own time is summed, so the counters leave out the registerJobId call,
        // while the benchmark's reported time includes it.
        total += runMap(session, host);
    }
    const double perRun = total / static_cast<double>(state.iterations());
    state.counters["xRealTime"] = kSeconds / perRun;
    // A computed run of 2 s against 0.08 s from the cache reads 25, above the target of 20; the
    // computed row should read about 1.
    state.counters["speedup"] = computed / perRun;
    state.counters["hits"] = static_cast<double>(session.mapStates[0].lanes[0].hits.size());
    // Read after the loop, so it describes the last run and shows whether the row took the path
    // its label names.
    state.counters["fromCache"] = static_cast<double>(session.laneStats[0].fromCache);
    state.SetLabel(cached ? "served from the stage cache" : "computed");
}
BENCHMARK(BM_MapRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
