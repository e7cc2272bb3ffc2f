// A complete "Keep similar" scan of one lane of n hits (n = 200, 1,000, 4,096 and
// 4,097, where the clusterer's distance cache changes from the full triangle to the
// row cache) on synthetic clustered feature records, driven in 12 ms slices as the
// edit page's frame tick drives it, as a ratio to one plain pass of the n²/2 dot
// products of 1,025 doubles in the same run (target: at most 3x). Reported beside it:
// the longest slice against the 12 ms budget (target: under 2x; in wall-clock time and
// in the thread's CPU time, which a loaded machine does not inflate; the last slice
// includes collecting the result and destroying the job), the CPU time of the message
// that then releases the job's memory, the classifier's work count and the process's
// peak resident memory after the run.
#include "support/FakeEditBackend.h"
#include "support/MessagePump.h"
#include "ui/edit/view/SimilarScan.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

namespace edit = kv6::ui::edit;
namespace logic = kv6::ui::edit::logic;
using Clock = std::chrono::steady_clock;

// This thread's CPU time in milliseconds: on a shared machine a wall-clock slice also
// holds the time the thread waited for a core.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
}

// Eight noisy groups of hits; records answered at once.
class Records : public kv6::test::FakeEditBackend {
public:
    std::vector<std::vector<float>> rows;
    std::int32_t hitFeatures(const edit::HitKey& key, float* out, std::size_t capacity) override
    {
        const auto i = static_cast<std::size_t>((key.frame - 10000) / 4800);
        if (i >= rows.size() || capacity < logic::kFeatureWidth)
            return 0;
        std::copy(rows[i].begin(), rows[i].end(), out);
        return 2;
    }
};

void fill(Records& b, int n)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(0.0f, 0.05f);
    for (int i = 0; i < n; ++i) {
        const int g = i % 8;
        const std::int64_t frame = 10000 + static_cast<std::int64_t>(i) * 4800;
        b.insertHit(1, frame, 0.5f, 200, 0, 0.2f + 0.1f * static_cast<float>(g % 3), 0);
        std::vector<float> r(logic::kFeatureWidth, 0.0f);
        for (int k = 0; k < 60; ++k)
            r[static_cast<std::size_t>(20 + 90 * g + k)] = 0.5f + noise(random);
        for (std::size_t k = 0; k < logic::kProfileWidth; ++k)
            r[logic::kProfileColumn + k] = (k % 8 == static_cast<std::size_t>(g) ? 1.0f : 0.1f) + noise(random);
        for (std::size_t k = 0; k < logic::kEmbeddingWidth; ++k)
            r[logic::kEmbeddingColumn + k] = (k % 8 == static_cast<std::size_t>(g) ? 1.0f : 0.0f) + noise(random);
        for (std::size_t k = 0; k < logic::kClassCount; ++k)
            r[logic::kClassColumn + k] = k == static_cast<std::size_t>(g % 7) ? (g < 4 ? 0.9f : 0.5f) : 0.05f;
        b.rows.push_back(std::move(r));
    }
}

std::vector<float> prototypes()
{
    std::vector<float> p(logic::kClassCount * logic::kEmbeddingWidth, 0.0f);
    for (std::size_t k = 0; k < logic::kClassCount; ++k)
        p[k * logic::kEmbeddingWidth + k] = 1.0f;
    return p;
}

// One plain pass over every unordered pair of rows: the dot product of their 1,025
// spectrum values as doubles.
double dotPassSeconds(const Records& b)
{
    const std::size_t n = b.rows.size();
    std::vector<double> v(n * logic::kSpectrumWidth);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < logic::kSpectrumWidth; ++c)
            v[i * logic::kSpectrumWidth + c] = b.rows[i][c];
    const auto t0 = Clock::now();
    double sink = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            double s = 0.0;
            const double* a = &v[i * logic::kSpectrumWidth];
            const double* c = &v[j * logic::kSpectrumWidth];
            for (std::size_t k = 0; k < logic::kSpectrumWidth; ++k)
                s += a[k] * c[k];
            sink += s;
        }
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_SimilarScan(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const int n = static_cast<int>(state.range(0));
    Records backend;
    fill(backend, n);
    edit::EditViewModel model;
    model.attachBackend(&backend);
    model.setViewMode(1);
    const auto table = prototypes();
    double scanSeconds = 0.0, longestSliceMs = 0.0, longestSliceCpuMs = 0.0;
    std::size_t similar = 0, slices = 0;
    std::uint64_t work = 0;
    double releaseCpuMs = 0.0;
    // The frame tick's clock.
    const std::function<double()> clockMs = [] {
        return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto job = std::make_unique<edit::SimilarScanJob>(model, edit::HitKey{1, 10000}, table.data());
        bool more = job->ok();
        while (more) {
            const auto s0 = Clock::now();
            const double c0 = threadCpuMs();
            more = job->runSlice(clockMs);
            if (!more) {
                // The last tick also collects the result and destroys the job.
                similar = job->finish().similar.size();
                work = job->classifier.workCount();
                job.reset();
            }
            longestSliceMs = std::max(longestSliceMs, std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
            longestSliceCpuMs = std::max(longestSliceCpuMs, threadCpuMs() - c0);
            ++slices;
        }
        // The job's memory, released by a message of its own after that tick.
        const double r0 = threadCpuMs();
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        releaseCpuMs = threadCpuMs() - r0;
        scanSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double reference = dotPassSeconds(backend);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["similar"] = static_cast<double>(similar);
    state.counters["work"] = static_cast<double>(work);
    state.counters["releaseCpuMs"] = releaseCpuMs;
    state.counters["slices"] = static_cast<double>(slices);
    state.counters["scanSeconds"] = scanSeconds;
    state.counters["dotPassSeconds"] = reference;
    state.counters["ratio"] = reference > 0.0 ? scanSeconds / reference : 0.0;
    state.counters["longestSliceMs"] = longestSliceMs;
    state.counters["sliceRatio"] = longestSliceMs / edit::SimilarScanJob::kSliceMs;
    state.counters["longestSliceCpuMs"] = longestSliceCpuMs;
    state.counters["sliceCpuRatio"] = longestSliceCpuMs / edit::SimilarScanJob::kSliceMs;
    state.counters["peakRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_SimilarScan)->Arg(200)->Arg(1000)->Arg(4096)->Arg(4097)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
