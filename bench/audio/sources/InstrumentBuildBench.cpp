// Building an instrument from a generated kit of 200 samples, about 200 MB of
// 16-bit stereo audio (5.7 s each, stored as 250 ms heads and streamed tails):
// the time until the instrument is playable, and the process's peak resident
// memory afterwards. The kit is written once by a child process, so its making
// does not count towards the peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "audio/sources/AudioFileCache.h"
#include "format/Metadata.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"

namespace {

constexpr int kSamples = 200;
constexpr std::uint64_t kFrames = 250000;  // 1 MB of 16-bit stereo each

// Every failure here ends the process through _Exit with its own code: 2 for staging a sample, 3
// for building the bytes, 4 for writing the file. Call it only in the forked child, as in the
// benchmark process itself a failure would end the whole run.
void writeKit(const std::string& path)
{
    kv6::fmt::Zem6Model m;
    m.mtad.instrument_name = "Bench";
    m.mtad.drum_type = "snare";
    kv6::fmt::LayerEntry direct;
    direct.id = 1;
    direct.room_channel = 0;
    m.mtad.layers.push_back(direct);
    m.mtad.dynamics = kv6::fmt::makeDynamics({0.2, 0.4, 0.6, 0.8});
    std::vector<kv6::fmt::PayloadBlob> blobs;
    for (int s = 0; s < kSamples; ++s) {
        kv6::fmt::SampleAudio a;
        a.bits = 16;
        a.channels = 2;
        a.rate = 44100;
        a.frames = kFrames;
        a.pcm.resize(kFrames * 4);
        // The multiplier is odd, so modulo 2^32 each s gets a different seed and no two samples
        // start from the same noise state.
        std::uint32_t x = static_cast<std::uint32_t>(s) * 2654435761u + 1;
        for (std::uint64_t i = 0; i < kFrames * 2; ++i) {
            x = 1664525u * x + 1013904223u;
            // i counts interleaved values, so i / 2 is the frame and both channels share one
            // decay, falling from 1 to about 0.018 (e^-4) at the end.
            const double decay = std::exp(-4.0 * static_cast<double>(i / 2) / kFrames);
            // The upper 16 bits become a value from -10000 to just under 10000, scaled by the
            // decay, so the cast to 16 bits cannot overflow: 32768 gives 10000 - 10000 = 0.
            const auto v = static_cast<std::int16_t>(((x >> 16) & 0xFFFF) / 65536.0 * 20000.0 * decay - 10000.0 * decay);
            a.pcm[i * 2] = static_cast<std::uint8_t>(v & 0xFF);
            a.pcm[i * 2 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        }
        kv6::fmt::SmplEntry row;
        row.uid = kv6::fmt::allocateUid(m.mtad);
        row.band = static_cast<std::uint64_t>(s % 4 + 1);
        row.articulation = 1;
        row.layer = 1;
        // 11025 frames at 44100 Hz are the 250 ms head.
        if (!kv6::fmt::stageSampleAudio(m.mtad, row, blobs, a, false, 11025).ok())
            std::_Exit(2);
        m.samples.push_back(row);
    }
    auto bytes = kv6::fmt::writeZem6ToBytes(m, blobs);
    if (!bytes)
        std::_Exit(3);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The result of fclose counts too, since buffered bytes may reach the disk only then and a
    // full disk would show up there.
    if (f == nullptr || std::fwrite(bytes->data(), 1, bytes->size(), f) != bytes->size() || std::fclose(f) != 0)
        std::_Exit(4);
}

const std::string& kitPath()
{
    // Runs once per process. A kit left by an earlier run is reused as it is, so a change to
    // writeKit or its constants takes effect only after the old file is deleted.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv6-bench-200-samples.zem";
        if (!std::filesystem::exists(p)) {
            const pid_t child = ::fork();
            if (child == 0) {
                // The final name appears only through the rename, once the file is complete. A
                // child that stops halfway leaves just the .part file, which the exists check
                // above does not take for a kit.
                writeKit(p + ".part");
                std::_Exit(std::rename((p + ".part").c_str(), p.c_str()) == 0 ? 0 : 5);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        return p;
    }();
    return path;
}

void BM_BuildInstrumentFrom200MbKit(benchmark::State& state)
{
    const auto& path = kitPath();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("could not write the benchmark kit");
        return;
    }
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        auto build = kv6::core::AudioFileCache::acquireSource(rate, path);
        if (!build.instrument) {
            state.SkipWithError(build.error.c_str());
            return;
        }
        benchmark::DoNotOptimize(build.instrument->samples.data());
    }
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux and is a high-water mark that never falls, so a later run
    // in the same process reports at least the peak of the earlier ones.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["kit_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BuildInstrumentFrom200MbKit)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
