// The engine rebuild and the render worker's streaming.
//
// BM_EngineRebuild: one full rebuild with six lanes holding instruments (all 1536
// stream slots active) at 44.1, 96 and 192 kHz. Counters: rssMiB (resident after
// the rebuild), peakRssMiB (the process's peak so far; run one rate per process
// with --benchmark_filter for a clean figure) and committedMiB (float memory the
// rebuild made usable: convolver spectra, delay lines, IR regions and slot rings;
// mapped pages count towards the resident set only once written).
//
// BM_StreamRefill: frames of streamed sample tails delivered per second by the
// worker's cycle, with 64 streams read as fast as the audio side would, at 1:1
// and resampled 48 -> 44.1 kHz.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/engine/EngineRebuild.h"
#include "audio/stream/RenderWorker.h"
#include "format/TailReader.h"

namespace {

using namespace kv6::render;

class SixLanes : public EngineNeighbours {
public:
    int lanesWithInstrument(const RenderEngine&) override { return 6; }
};

double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakMiB()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double committedMiB(const RenderEngine& e)
{
    std::uint64_t floats = 0;
    const auto reverb = [&](const ConvolutionReverb& r) {
        const PartitionedConvolver& c = r.convolver;
        for (const auto& slot : c.slots)
            for (const auto& ch : slot.channels)
                for (int s = 0; s < kConvolverStages; ++s)
                    floats += ch.spectraRe[s].committed() + ch.spectraIm[s].committed();
        for (const auto& ch : c.channels)
            for (const auto& st : ch.stages)
                floats += st.historyRe.committed() + st.historyIm.committed();
        floats += r.irInputs.left.committed() + r.irInputs.right.committed();
    };
    for (const auto& lane : e.lanes) {
        reverb(lane.synthMorph);
        reverb(lane.laneReverb);
    }
    for (const auto& slot : e.worker.entries)
        floats += slot->rings[0].size() + slot->rings[1].size();
    return static_cast<double>(floats) * sizeof(float) / (1024.0 * 1024.0);
}

void BM_EngineRebuild(benchmark::State& state)
{
    auto engine = std::make_unique<RenderEngine>();
    SixLanes neighbours;
    EngineConfig config;
    config.sampleRate = static_cast<float>(state.range(0));
    config.maxBlock = 512;
    for (auto _ : state)
        rebuildEngines(*engine, config, neighbours);
    state.counters["rssMiB"] = residentMiB();
    state.counters["peakRssMiB"] = peakMiB();
    state.counters["committedMiB"] = committedMiB(*engine);
}
BENCHMARK(BM_EngineRebuild)->Arg(44100)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond)->Iterations(3);

class ToneReader : public kv6::stream::TailReader {
public:
    explicit ToneReader(std::uint64_t frames) : audio_(static_cast<std::size_t>(frames))
    {
        for (std::size_t i = 0; i < audio_.size(); ++i)
            audio_[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    }
    kv6::stream::TailReadResult read(std::uint32_t, std::uint64_t frame, std::uint32_t count, float* const* channels,
                                     int channelCount) override
    {
        if (frame >= audio_.size())
            return kv6::stream::TailReadResult::outOfRange();
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, audio_.size() - frame));
        for (int ch = 0; ch < channelCount; ++ch)
            std::memcpy(channels[ch], audio_.data() + frame, n * sizeof(float));
        return kv6::stream::TailReadResult::ok(n);
    }
    std::uint64_t frames(std::uint32_t) const override { return audio_.size(); }
    std::uint32_t channels(std::uint32_t) const override { return 2; }

private:
    std::vector<float> audio_;
};

void BM_StreamRefill(benchmark::State& state)
{
    constexpr int kStreams = 64;
    auto ctx = std::make_unique<RenderWorkerContext>();
    StreamPoolSettings s;
    s.poolSize = kStreams;
    s.rate = 44100.0f;
    s.enabled = 1;
    resetWorkerContext(*ctx, s);
    sizeActiveStreamEntries(*ctx, 1);
    ToneReader reader(1u << 22);
    TailSource source;
    source.reader = &reader;
    source.sourceRate = static_cast<std::uint32_t>(state.range(0));
    source.outputRate = 44100;
    source.taps = 32;
    source.samples.push_back({1u << 22, 0, 0, 0, 2});

    std::vector<std::int32_t> handles;
    for (int i = 0; i < kStreams; ++i) {
        handles.push_back(acquireStreamEntry(*ctx));
        requestStream(*ctx, &source, 0, handles.back());
    }
    std::uint64_t delivered = 0;
    for (auto _ : state) {
        runWorkCycle(*ctx);
        // The audio side takes everything written.
        for (auto& h : handles) {
            StreamEntry& slot = *ctx->entries[static_cast<std::size_t>(h)];
            const std::int64_t w = slot.writePos.load();
            delivered += static_cast<std::uint64_t>(w - slot.readPos.load());
            slot.readPos.store(w);
            if (slot.endPos.load() >= 0) {
                // An ended stream starts again on a fresh slot.
                releaseVoice(*ctx, h);
                ctx->epoch.fetch_add(2);
                purgeExpiredEvents(*ctx);
                h = acquireStreamEntry(*ctx);
                requestStream(*ctx, &source, 0, h);
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
    state.SetLabel("frames per second of streamed tails");
}
BENCHMARK(BM_StreamRefill)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace
