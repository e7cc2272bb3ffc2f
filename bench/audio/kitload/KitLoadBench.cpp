// The road of a kit into a lane (decode, detector configuration, install into
// the lane's cell) for generated kits, against reading the same files' bytes
// with pread in the same run; how long an install holds the engine mutex; and
// the kit analysis on one thread against shared with its helpers.
#include "audio/detect/KitAnalysis.h"
#include "audio/stream/RenderWorker.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/voices/LaneInstruments.h"
#include "BenchKits.h"
#include "format/FlacPayload.h"
#include "format/Metadata.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"

#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

std::string writeKit(int n, bool flac) { return kv6::bench::writeBenchKit("kv6-kitload-bench-", n, flac); }

struct Engines {
    std::mutex engineMutex;
    std::unique_ptr<kv6::render::RenderWorkerContext> worker = std::make_unique<kv6::render::RenderWorkerContext>();
    std::unique_ptr<kv6::voices::LaneInstruments> cells = std::make_unique<kv6::voices::LaneInstruments>();
    kv6::voices::InstallSite site{engineMutex, *worker, *cells, true};
    Engines()
    {
        kv6::render::StreamPoolSettings settings;
        settings.poolSize = 1;
        kv6::render::resetWorkerContext(*worker, settings);
        cells->plan.prepared = 1;
    }
    void drain()
    {
        for (auto& cell : cells->lanes)
            cell.retired.entries.clear();
    }
};

void road(benchmark::State& state, bool flac)
{
    const std::string path = writeKit(static_cast<int>(state.range(0)), flac);
    Engines e;
    for (auto _ : state) {
        kv6::core::SourceBuild build = kv6::core::AudioFileCache::acquireSource(48000.0, path);
        auto config = kv6::voices::buildDetectorConfig(*build.instrument, e.cells->detectors[1].key);
        std::unique_ptr<kv6::detect::Al6> alt;
        kv6::voices::installLaneInstrument(e.site, 1, build.instrument, config, alt);
        state.PauseTiming();
        e.drain();
        state.ResumeTiming();
    }
    std::remove(path.c_str());
}

void BM_RoadPcm(benchmark::State& state) { road(state, false); }
void BM_RoadFlac(benchmark::State& state) { road(state, true); }
// Wall-clock time: the kit analysis shares its samples with helper threads,
// whose time the calling thread's CPU time leaves out.
BENCHMARK(BM_RoadPcm)->Arg(8)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadFlac)->Arg(8)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: the same file's bytes read with pread into a buffer.
void readRaw(benchmark::State& state, bool flac)
{
    const std::string path = writeKit(static_cast<int>(state.range(0)), flac);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
    std::vector<char> buffer(size);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(fd, buffer.data() + done, size - done, static_cast<off_t>(done));
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    std::remove(path.c_str());
}
void BM_PreadPcm(benchmark::State& state) { readRaw(state, false); }
BENCHMARK(BM_PreadPcm)->Arg(8)->Arg(200)->Unit(benchmark::kMillisecond);

// The road's steps one at a time on the PCM kit, to show where its time goes:
// 0 decode (kit file to instrument), 1 detector configuration (the kit
// analysis), 2 install into the lane's cell.
void BM_RoadStep(benchmark::State& state)
{
    const std::string path = writeKit(static_cast<int>(state.range(1)), false);
    Engines e;
    const int step = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (step != 0)
            state.PauseTiming();
        kv6::core::SourceBuild build = kv6::core::AudioFileCache::acquireSource(48000.0, path);
        if (step == 0)
            state.PauseTiming();
        if (step == 1)
            state.ResumeTiming();
        auto config = kv6::voices::buildDetectorConfig(*build.instrument, e.cells->detectors[1].key);
        if (step == 1)
            state.PauseTiming();
        if (step == 2)
            state.ResumeTiming();
        std::unique_ptr<kv6::detect::Al6> alt;
        kv6::voices::installLaneInstrument(e.site, 1, build.instrument, config, alt);
        if (step == 2)
            state.PauseTiming();
        e.drain();
        state.ResumeTiming();
    }
    std::remove(path.c_str());
}
// Fixed counts: the untimed steps dwarf the install, so an adaptive count would run for minutes.
BENCHMARK(BM_RoadStep)->ArgsProduct({{0, 1, 2}, {8}})->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadStep)->ArgsProduct({{0, 1, 2}, {200}})->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The FLAC heads' reference: libFLAC decoding the same streams the kit stores
// (each sample encoded as the kit writer encodes it), from memory, nothing kept.
struct FlacMemory {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::uint64_t frames = 0;
};
FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user)
{
    auto& m = *static_cast<FlacMemory*>(user);
    const std::size_t n = std::min(*bytes, m.size - m.at);
    std::memcpy(buffer, m.data + m.at, n);
    m.at += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}
FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const planes[], void* user)
{
    static_cast<FlacMemory*>(user)->frames += frame->header.blocksize;
    benchmark::DoNotOptimize(planes[0][0]);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void BM_FlacDecodeRaw(benchmark::State& state)
{
    const auto n = static_cast<int>(state.range(0));
    std::vector<kv6::fmt::Bytes> streams;
    for (int i = 0; i < n; ++i) {
        const kv6::fmt::SampleAudio a = kv6::bench::benchTone(12000, static_cast<std::uint32_t>(i + 1));
        auto s = kv6::fmt::encodeFlacPayload(a.pcm.data(), a.pcm.size(), a.bits, a.channels, a.rate, a.frames);
        if (!s) {
            state.SkipWithError("encode failed");
            return;
        }
        streams.push_back(std::move(*s));
    }
    std::uint64_t frames = 0;
    for (auto _ : state) {
        for (const kv6::fmt::Bytes& bytes : streams) {
            FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
            FlacMemory m{bytes.data(), bytes.size()};
            FLAC__stream_decoder_init_stream(d, flacRead, nullptr, nullptr, nullptr, nullptr, flacWrite, nullptr,
                                             flacError, &m);
            FLAC__stream_decoder_process_until_end_of_stream(d);
            FLAC__stream_decoder_delete(d);
            frames += m.frames;
        }
    }
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FlacDecodeRaw)->Arg(8)->Arg(200)->Unit(benchmark::kMillisecond);

// The longest time one install holds the engine mutex, each into a fresh
// lane engine (the first install of a lane sizes its stream slots), while a
// dummy audio thread tries the mutex every 64-sample block at 48 kHz. Second
// argument 1: the voice rings are reserved before the mutex is taken, as the
// kit-load road does; 0: the install allocates them under the mutex.
// longestInstallMs is the whole install call (an upper bound of the hold),
// longestWaitMs the dummy thread's longest wait for the mutex when it found it
// taken. (Timing every lock of the dummy thread, as this bench once did, showed
// waits of 2.9-5.9 ms beside installs of 0.07 ms: the dummy thread preempted.)
void BM_InstallMutexHold(benchmark::State& state)
{
    const std::string path = writeKit(static_cast<int>(state.range(0)), false);
    const bool reserve = state.range(1) != 0;
    double longestWaitMs = 0.0, longestInstallMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto e = std::make_unique<Engines>();
        kv6::core::SourceBuild build = kv6::core::AudioFileCache::acquireSource(48000.0, path);
        auto config = kv6::voices::buildDetectorConfig(*build.instrument, e->cells->detectors[1].key);
        std::unique_ptr<kv6::detect::Al6> alt;
        kv6::render::StreamRingReserve rings;
        if (reserve)
            rings = kv6::voices::reserveInstallRings(e->site, 1);
        std::atomic<bool> stop{false};
        std::atomic<double> worst{0.0};
        std::thread audio([&] {
            while (!stop.load()) {
                // Only a try that finds the mutex taken waits: timing every lock would
                // count this thread's own preemptions on a busy machine as holds.
                if (e->engineMutex.try_lock()) {
                    e->engineMutex.unlock();
                } else {
                    const auto t0 = std::chrono::steady_clock::now();
                    { const std::lock_guard<std::mutex> lock(e->engineMutex); }
                    const double waited =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                    if (waited > worst.load())
                        worst.store(waited);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(1333));
            }
        });
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        kv6::voices::installLaneInstrument(e->site, 1, build.instrument, config, alt, reserve ? &rings : nullptr);
        const double installMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        stop.store(true);
        audio.join();
        longestWaitMs = std::max(longestWaitMs, worst.load());
        longestInstallMs = std::max(longestInstallMs, installMs);
        e->drain();
        e.reset();
        state.ResumeTiming();
    }
    state.counters["longestWaitMs"] = longestWaitMs;
    state.counters["longestInstallMs"] = longestInstallMs;
    std::remove(path.c_str());
}
BENCHMARK(BM_InstallMutexHold)->ArgsProduct({{8, 200}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(20);

// The kit analysis of the 200-sample kit alone, its samples measured by the
// caller only (0) or shared with the kit analysis helpers (1), wall-clock time.
void BM_KitAnalysis(benchmark::State& state)
{
    const std::string path = writeKit(static_cast<int>(state.range(1)), false);
    const auto threads =
        state.range(0) != 0 ? kv6::detect::KitAnalysisThreads::helpers : kv6::detect::KitAnalysisThreads::callerOnly;
    kv6::core::SourceBuild build = kv6::core::AudioFileCache::acquireSource(48000.0, path);
    Engines e;
    const kv6::detect::Al6Key key = e.cells->detectors[1].key;
    for (auto _ : state) {
        state.PauseTiming();
        kv6::detect::Al6 config;
        if (!config.init(key, build.instrument->sampleCount).ok()) {
            state.SkipWithError("init failed");
            return;
        }
        state.ResumeTiming();
        const kv6::detect::Al6BuildResult r = kv6::detect::analyseKitSamples(*build.instrument, config, threads);
        benchmark::DoNotOptimize(r.analysed);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_KitAnalysis)->ArgsProduct({{0, 1}, {200}})->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
