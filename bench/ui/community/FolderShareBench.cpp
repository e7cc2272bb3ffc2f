// The folder share's reads and state file. Reading a generated folder of 500 sample files
// of mixed lengths with the share decoder (length and digest as the listing needs them)
// against decoding the same files with the plain audio file reader: target at most 1.3x
// the wall time, and the peak resident size at most two files' decoded size above the
// baseline. Writing the state file of 500 members against the crash-safe writer writing
// the same bytes: target at most 1.2x. Files live under $TMPDIR and are removed after.
// The share read is the decode (about a quarter of the plain read: the bytes as stored)
// plus BLAKE2b-128 over the decoded bytes, which the listing needs to find repeats and
// which alone costs about 1.2x the plain read (digest_cpu_ratio): the read stays above 1.3x.
#include "audio/sources/AudioFiles.h"
#include "runtime/Checksums.h"
#include "runtime/FileOps.h"
#include "support/DrumWav.h"
#include "ui/community/FolderFiles.h"
#include "ui/community/FolderState.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace uc = kv6::ui::community;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// This thread's CPU time (user and system): the time the core spent on the work, whatever
// else the machine runs.
double cpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

fs::path benchFolder(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / (std::string(name) + std::to_string(::getpid()));
}

long peakKb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FolderReadAgainstThePlainReader(benchmark::State& state)
{
    const fs::path dir = benchFolder("kv6-folder-bench-");
    fs::create_directories(dir);
    std::vector<std::string> files;
    std::uint64_t largest = 0;
    for (int i = 0; i < 500; ++i) {
        const int frames = 2205 + (i * 7919) % 88200;  // 0.05 s to 2 s
        const auto file = kv6::test::writeDrumWav(juce::File((dir / ("hit " + std::to_string(i) + ".wav")).string()),
                                                  frames, 2, 44100.0);
        files.push_back(file.getFullPathName().toStdString());
        largest = std::max<std::uint64_t>(largest, std::uint64_t(frames) * 2 * 3);
    }
    double shareSeconds = 1e9, plainSeconds = 1e9, decodeSeconds = 1e9;
    double shareCpu = 1e9, plainCpu = 1e9, decodeCpu = 1e9, digestCpu = 1e9;
    long growthKb = 0;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu = cpuSeconds();
        for (const auto& f : files) {
            auto wav = kv6::core::readAudioFile(f);
            ok = ok && wav.ok();
            benchmark::DoNotOptimize(wav);
        }
        plainSeconds = std::min(plainSeconds, secondsSince(start));
        plainCpu = std::min(plainCpu, cpuSeconds() - cpu);
        start = Clock::now();
        cpu = cpuSeconds();
        for (const auto& f : files)
            benchmark::DoNotOptimize(uc::readWavForShare(f));
        decodeSeconds = std::min(decodeSeconds, secondsSince(start));
        decodeCpu = std::min(decodeCpu, cpuSeconds() - cpu);
        const long before = peakKb();
        start = Clock::now();
        cpu = cpuSeconds();
        double digest = 0.0;
        for (const auto& f : files) {
            auto wav = uc::readWavForShare(f);
            ok = ok && wav.ok();
            if (wav.ok()) {
                const double d = cpuSeconds();
                benchmark::DoNotOptimize(kv6::fmt::blake2b128(wav.value().bytes.data(), wav.value().bytes.size()));
                digest += cpuSeconds() - d;
            }
        }
        shareSeconds = std::min(shareSeconds, secondsSince(start));
        shareCpu = std::min(shareCpu, cpuSeconds() - cpu);
        digestCpu = std::min(digestCpu, digest);
        growthKb = std::max(growthKb, peakKb() - before);
    }
    fs::remove_all(dir);
    if (!ok)
        state.SkipWithError("a read failed");
    state.counters["share_read_ms"] = shareSeconds * 1000.0;
    state.counters["plain_read_ms"] = plainSeconds * 1000.0;
    state.counters["decode_only_ms"] = decodeSeconds * 1000.0;
    state.counters["time_ratio"] = shareSeconds / plainSeconds;
    // The same in CPU time, with the digest's own share: BLAKE2b over the decoded bytes.
    state.counters["cpu_ratio"] = shareCpu / plainCpu;
    state.counters["digest_cpu_ratio"] = digestCpu / plainCpu;
    state.counters["decode_cpu_ratio"] = decodeCpu / plainCpu;
    state.counters["peak_growth_kb"] = static_cast<double>(growthKb);
    state.counters["two_files_kb"] = static_cast<double>(2 * largest) / 1024.0;
}
BENCHMARK(BM_FolderReadAgainstThePlainReader)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FolderStateFileAgainstTheCrashSafeWriter(benchmark::State& state)
{
    const fs::path dir = benchFolder("kv6-folder-state-bench-");
    fs::create_directories(dir);
    kv6::ui::community::logic::FolderShareModel model;
    model.folder = "/home/someone/Samples/My Hits";
    model.name = "My Hits";
    model.drum = "mixed";
    model.collectionId = "Col1";
    model.tags = {"dry", "room"};
    for (std::size_t i = 0; i < 500; ++i) {
        kv6::ui::community::logic::FolderShareRow row;
        row.path = model.folder + "/sub/hit " + std::to_string(i) + ".wav";
        row.rel = "sub/hit " + std::to_string(i) + ".wav";
        row.name = "hit " + std::to_string(i);
        row.guessedDrum = "kick";
        row.state = static_cast<std::uint8_t>(i % 7);
        row.zemId = i % 2 ? "Z" + std::to_string(i) : "";
        model.members.push_back(i);
        model.rows.push_back(std::move(row));
    }
    const std::string statePath = (dir / "folder-share.json").string(), plainPath = (dir / "plain.json").string();
    const std::string bytes = uc::folderShareStateText(model);
    double stateSeconds = 1e9, plainSeconds = 1e9, textCpu = 1e9;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < 20; ++i)
            ok = kv6::core::writeFileAtomically(plainPath, bytes.data(), bytes.size()) && ok;
        plainSeconds = std::min(plainSeconds, secondsSince(start) / 20);
        start = Clock::now();
        for (int i = 0; i < 20; ++i)
            ok = uc::writeFolderShareStateText(statePath, uc::folderShareStateText(model)) && ok;
        stateSeconds = std::min(stateSeconds, secondsSince(start) / 20);
        const double cpu = cpuSeconds();
        for (int i = 0; i < 20; ++i)
            benchmark::DoNotOptimize(uc::folderShareStateText(model));
        textCpu = std::min(textCpu, (cpuSeconds() - cpu) / 20);
    }
    fs::remove_all(dir);
    if (!ok)
        state.SkipWithError("a write failed");
    state.counters["state_write_ms"] = stateSeconds * 1000.0;
    state.counters["plain_write_ms"] = plainSeconds * 1000.0;
    state.counters["time_ratio"] = stateSeconds / plainSeconds;
    state.counters["bytes"] = static_cast<double>(bytes.size());
    // What the state file adds to the writer: building its text.
    state.counters["text_ms"] = textCpu * 1000.0;
}
BENCHMARK(BM_FolderStateFileAgainstTheCrashSafeWriter)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
