// The coordinator's cost, each figure against a reference measured in the same run:
//   cachedAgainstForced  a run over 50 copies of KV6TestSynth with every result cached, as a
//                        share of a forced run over the same folder (target: at most 5 %,
//                        and no child started)
//   peakWhileChildTalks  the coordinator's peak resident memory while one child writes
//                        100 MiB, above a run whose child writes nothing (target: at most
//                        32 MiB above)
#include "ScanFixtures.h"
#include "scanner/Coordinator.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "kv6scan-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
};

struct Outcome {
    double ms = 0.0;
    std::string out;
};

// One coordinator run in this process, its printed lines kept out of the benchmark's own.
Outcome coordinate(const std::string& tool, const juce::StringArray& args, const fs::path& scratch)
{
    const std::string file = (scratch / "stdout").string();
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(to, STDOUT_FILENO);
    ::close(to);
    const auto start = std::chrono::steady_clock::now();
    (void) kv6::scan::runCoordinator(juce::String::fromUTF8(tool.c_str()), args);
    const auto end = std::chrono::steady_clock::now();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::ifstream in(file);
    return { std::chrono::duration<double, std::milli>(end - start).count(),
             std::string(std::istreambuf_iterator<char>(in), {}) };
}

// Items started as children in a run: scanned less cached, from its SUMMARY line.
int childrenOf(const std::string& out)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("SUMMARY: scanned=(\\d+) .* cached=(\\d+)")))
        return -1;
    return std::stoi(m[1]) - std::stoi(m[2]);
}

void cachedAgainstForced(benchmark::State& state)
{
    Folder folder;
    const fs::path plugins = folder.path / "plugins";
    fs::create_directories(plugins);
    for (int i = 0; i < 50; ++i)
        fs::create_directory_symlink(kv6::test::fixtureBundle("KV6TestSynth"), plugins / ("Synth" + std::to_string(i) + ".vst3"));
    const juce::String cache = (folder.path / "cache").string();
    const juce::StringArray forced { "--force", plugins.string(), "--cache-dir", cache };
    const juce::StringArray cached { plugins.string(), "--cache-dir", cache };

    double forcedMs = 0.0, cachedMs = 0.0;
    int cachedChildren = 0;
    for (auto _ : state) {
        const Outcome f = coordinate(KV6SCAN_PATH, forced, folder.path);
        const Outcome c = coordinate(KV6SCAN_PATH, cached, folder.path);
        if (childrenOf(f.out) != 50) {
            state.SkipWithError("the forced run did not scan 50 items");
            return;
        }
        forcedMs += f.ms;
        cachedMs += c.ms;
        cachedChildren += childrenOf(c.out);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["forced_ms"] = forcedMs / n;
    state.counters["cached_ms"] = cachedMs / n;
    state.counters["cached_share_pct"] = 100.0 * cachedMs / forcedMs;
    state.counters["cached_children"] = cachedChildren;
}

// Resident peak since the last reset, in MiB (VmHWM).
double peakMib()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// Memory the allocator still holds from earlier runs goes back first, so each figure is the
// run's own.
bool resetPeak()
{
    ::malloc_trim(0);
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

void peakWhileChildTalks(benchmark::State& state)
{
    Folder folder;
    const auto stub = [&](const char* name, const std::string& body) {
        const fs::path p = folder.path / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\necho 'KV6SCAN-END 0'\nexit 2\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    };
    const std::string quiet = stub("quiet", ":");
    const std::string loud = stub("loud", "head -c 104857600 /dev/zero");
    fs::create_directories(folder.path / "Item.vst3");
    const juce::String item = (folder.path / "Item.vst3").string();
    const juce::String cache = (folder.path / "cache").string();
    const juce::StringArray args { "--force", item, "--cache-dir", cache };

    // A first run, so that what stays allocated afterwards counts in neither figure.
    (void) coordinate(quiet, args, folder.path);
    double idle = 0.0, talking = 0.0;
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak (/proc/self/clear_refs)");
            return;
        }
        (void) coordinate(quiet, args, folder.path);
        idle = peakMib();
        resetPeak();
        (void) coordinate(loud, args, folder.path);
        talking = peakMib();
    }
    state.counters["idle_peak_mib"] = idle;
    state.counters["talking_peak_mib"] = talking;
    state.counters["above_idle_mib"] = talking - idle;
}

}  // namespace

BENCHMARK(cachedAgainstForced)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(peakWhileChildTalks)->Unit(benchmark::kMillisecond)->Iterations(3);
