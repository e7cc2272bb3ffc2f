// The real-time model worker's costs:
// - the audio thread's share per 512-frame block (feedMainRing and the read of all seven
//   rows, converting at 48 and 96 kHz; at 44.1 kHz for reference) as a share of the block
//   period; target 3 %;
// - the worker's own cost per hop around the separator (ring read, history, peaks, silence
//   gate, row writes) with a pass-through separator, as a share of the 23.22 ms hop;
//   target 5 %;
// - the identity model at the inference benchmark's description, run by the worker's own
//   thread from a model file: its rtfAveragePermille against 1,000 (real time); the same
//   for the shipped separator (data/models/stems.model; target 500, run on one core with
//   taskset -c N), and for the file KV6_BENCH_STEM_MODEL names (a new shape's).
#include "analysis/rtworker/RunLoop.h"
#include "analysis/rtworker/TestWorkers.h"
#include "runtime/Paths.h"
#include "support/StemModelBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <thread>

namespace {

constexpr int kBlock = 512;
constexpr double kHopMicros = 1024.0 * 1e6 / 44100.0;

std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> stemBuffers()
{
    std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> bufs;
    for (int r = 0; r < Rsc6::kStemRows; ++r)
        bufs[static_cast<std::size_t>(r)].setSize(2, kBlock);
    return bufs;
}

// feedMainRing and the seven-row read of one block; the worker's side (moving the input
// into the rows) runs outside the timing.
void BM_AudioSidePerBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    kv6::test::PassThroughWorker w;
    kv6::test::runAt(w, rate, kBlock);
    w.primeOutputRings();
    kv6::kitsense::StemBuffers stems{};
    auto bufs = stemBuffers();
    for (int r = 0; r < Rsc6::kStemRows; ++r)
        stems[static_cast<std::size_t>(r)] = &bufs[static_cast<std::size_t>(r)];
    juce::AudioBuffer<float> input(2, kBlock);
    for (int i = 0; i < kBlock; ++i) {
        input.setSample(0, i, 0.3f * std::sin(0.05f * static_cast<float>(i)));
        input.setSample(1, i, 0.2f * std::sin(0.031f * static_cast<float>(i)));
    }
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        kv6::kitsense::feedMainRing(w, input, true);
        const std::int32_t got = kv6::kitsense::readAllRows(w, stems, kBlock);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(got);
        const double s = std::chrono::duration<double>(t1 - t0).count();
        seconds += s;
        state.SetIterationTime(s);
        kv6::test::passInputToRows(w);  // the worker's part, untimed
    }
    const double period = kBlock / rate;
    state.counters["shareOfBlockPercent"] = 100.0 * seconds / static_cast<double>(state.iterations()) / period;
}
BENCHMARK(BM_AudioSidePerBlock)->Arg(44100)->Arg(48000)->Arg(96000)->UseManualTime();

// One hop through the loop's own steps around a pass-through separator.
void BM_WorkerHop(benchmark::State& state)
{
    kv6::test::PassThroughWorker w;
    kv6::test::runAt(w);
    Rsc6::RunLoop loop(w);
    loop.allocate();
    juce::AudioBuffer<float> hop(2, 1024);
    for (int i = 0; i < 1024; ++i) {
        hop.setSample(0, i, 0.3f * std::sin(0.05f * static_cast<float>(i)));
        hop.setSample(1, i, 0.2f * std::sin(0.031f * static_cast<float>(i)));
    }
    double seconds = 0.0;
    for (auto _ : state) {
        kv6::kitsense::feedMainRing(w, hop, true);  // the audio side's, untimed
        const auto t0 = std::chrono::steady_clock::now();
        loop.processChunk();
        const auto t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        seconds += s;
        state.SetIterationTime(s);
        kv6::test::drainRows(w);
    }
    state.counters["shareOfHopPercent"] = 100.0 * seconds * 1e6 / static_cast<double>(state.iterations()) / kHopMicros;
}
BENCHMARK(BM_WorkerHop)->UseManualTime();

// The worker's own thread on the model file `bytes`, fed one hop an iteration at 44.1 kHz;
// the rows are read as the audio thread would.
void runModelChunks(benchmark::State& state, const std::vector<std::uint8_t>& bytes)
{
    const std::string root = (std::filesystem::temp_directory_path() / "kv6-rtworker-bench").string();
    std::filesystem::remove_all(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    std::filesystem::create_directories(kv6::core::modelsFolder());
    {
        std::ofstream f(kv6::core::pathJoin(kv6::core::modelsFolder(), Rsc6::kStemModelFile), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Rsc6 w;
    if (!w.startRtWorker() || !kv6::test::waitUntil([&] { return w.state.load() != Rsc6::Starting; }, std::chrono::seconds(120))
        || w.state.load() != Rsc6::Running) {
        state.SkipWithError(w.copyStatusText().toRawUTF8());
        return;
    }
    kv6::kitsense::StemBuffers stems{};
    auto bufs = stemBuffers();
    for (int r = 0; r < Rsc6::kStemRows; ++r)
        stems[static_cast<std::size_t>(r)] = &bufs[static_cast<std::size_t>(r)];
    juce::AudioBuffer<float> input(2, kBlock);
    std::int64_t at = 0;
    for (auto _ : state) {
        for (int b = 0; b < 2; ++b) {
            for (int i = 0; i < kBlock; ++i, ++at) {
                input.setSample(0, i, 0.3f * std::sin(0.05f * static_cast<float>(at)));
                input.setSample(1, i, 0.2f * std::sin(0.031f * static_cast<float>(at)));
            }
            kv6::kitsense::feedMainRing(w, input, true);
            if (kv6::kitsense::ringsReady(w) >= kBlock)
                kv6::kitsense::readAllRows(w, stems, kBlock);
        }
        kv6::test::waitUntil([&] { return w.inputFill() < 1024; }, std::chrono::seconds(10));
    }
    state.counters["rtfAveragePermille"] = w.rtfAveragePermille.load();
    state.counters["rtfPeakPermille"] = w.rtfPeakPermille.load();
    state.counters["threads"] = w.currentThreads.load();
    w.stopRtWorker(1000, false);
    std::filesystem::remove_all(root);
}

// The identity model at the inference benchmark's size.
void BM_IdentityModelChunk(benchmark::State& state)
{
    kv6::nnrt::StreamSettings stream = kv6::test::hannStream(2048, 1024, 1, 7);
    stream.sourceOrder.assign(Rsc6::kSourceRows.begin(), Rsc6::kSourceRows.end());
    runModelChunks(state,
                   kv6::test::StemModelBuilder::identity(kv6::test::describe(kv6::test::representativeShape()), stream).bytes());
}
BENCHMARK(BM_IdentityModelChunk)->Iterations(200)->UseRealTime();

// The separator the project ships.
void BM_ShippedModelChunk(benchmark::State& state)
{
    std::ifstream in(std::string(KV6_SHIPPED_MODELS_DIR) + "/stems.model", std::ios::binary);
    if (!in) {
        state.SkipWithError("no data/models/stems.model");
        return;
    }
    runModelChunks(state, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}
BENCHMARK(BM_ShippedModelChunk)->Iterations(400)->UseRealTime();

// A separator of another shape before a run trains it (an export of any network of that
// shape): the file KV6_BENCH_STEM_MODEL names, against the same target.
void BM_StemModelFileChunk(benchmark::State& state)
{
    const char* path = std::getenv("KV6_BENCH_STEM_MODEL");
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in) {
        state.SkipWithError("KV6_BENCH_STEM_MODEL names no readable file");
        return;
    }
    runModelChunks(state, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}
BENCHMARK(BM_StemModelFileChunk)->Iterations(400)->UseRealTime();

}  // namespace

