// The scan client's cost while a scan runs and its destructor's wait, with stub tools at the
// tool's place (shell scripts that sleep).
//   ScanThreadCost: CPU time of the thread "kv6 plugin scan" while the tool runs (two stat
//     calls at most every 250 ms, 50 ms sleeps), against the same loop without the stat calls
//     on a thread of the bench, in the same run. Counters: "client_cpu_us_per_s",
//     "reference_cpu_us_per_s" and "over_reference" (target at most 2).
//   DestructorWait: how long the message thread waits in the destructor when the tool ignores
//     the cancel file. Counter "wait_ms" (target at most 3100, the cancel wait plus one poll
//     step and one check).
#include "hosting/PluginScanClient.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

double threadCpuUs(pthread_t thread)
{
    clockid_t clock{};
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return 0.0;
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// "<root>/bin/app" with a tool script at "<root>/Resources/kv6scan".
juce::File programWithTool(const std::string& body)
{
    const fs::path root = fs::temp_directory_path() / ("kv6-scan-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "Resources");
    const fs::path tool = root / "Resources" / "kv6scan";
    std::ofstream(tool) << "#!/bin/sh\n" << body;
    fs::permissions(tool, fs::perms::owner_all);
    return juce::File((root / "bin" / "app").string());
}

// The client's poll loop as it runs, less the two stat calls.
void referenceLoop(const std::atomic<bool>& stop)
{
    juce::uint32 lookedAt = 0;
    bool looked = false;
    while (!stop.load()) {
        const juce::uint32 now = juce::Time::getMillisecondCounter();
        if (!looked || now - lookedAt >= 250u) {
            looked = true;
            lookedAt = now;
        }
        juce::Thread::sleep(50);
    }
}

void ScanThreadCost(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File program = programWithTool("exec sleep 30\n");
    constexpr int kWindowMs = 3000;
    for (auto _ : state) {
        kv6::PluginScanClient client({}, program);
        client.startScan(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the tool started
        const auto thread = static_cast<pthread_t>(reinterpret_cast<std::uintptr_t>(client.getThreadId()));
        const double clientStart = threadCpuUs(thread);
        std::atomic<bool> stop{false};
        std::thread reference([&] { referenceLoop(stop); });
        const double referenceStart = threadCpuUs(reference.native_handle());
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        const double clientUs = threadCpuUs(thread) - clientStart;
        const double referenceUs = threadCpuUs(reference.native_handle()) - referenceStart;
        stop.store(true);
        reference.join();
        const double seconds = kWindowMs / 1000.0;
        state.counters["client_cpu_us_per_s"] = clientUs / seconds;
        state.counters["reference_cpu_us_per_s"] = referenceUs / seconds;
        state.counters["over_reference"] = referenceUs > 0.0 ? clientUs / referenceUs : 0.0;
        // The client goes here: the stub ignores the cancel and is killed after 3000 ms.
    }
}
BENCHMARK(ScanThreadCost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void DestructorWait(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File program = programWithTool("exec sleep 30\n");
    for (auto _ : state) {
        auto client = std::make_unique<kv6::PluginScanClient>(juce::StringArray{}, program);
        client->startScan(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto before = std::chrono::steady_clock::now();
        client.reset();
        state.counters["wait_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    }
}
BENCHMARK(DestructorWait)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
