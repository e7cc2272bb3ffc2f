// Sample voices and their streamed tails at 48 kHz.
//
// BM_PlainVoices/<quality>/<block>: 256 plain voices of one layer (unit step, a fractional
//   start, resident heads) through sampleVoices. Counter budgetShare: time per block over
//   the block's real-time budget (block / 48000 s).
// BM_StreamingUnderLoad/<voices>: voices started together, each with a streamed 44.1 kHz
//   tail, played in real time in blocks of 512 for one second while the render worker thread
//   streams from a tail reader that sleeps 1 ms per read; heads hold 100 ms. Counters:
//   underruns (voices that ran short and faded), streamFailures.
// BM_Refill/<cached>: tail output frames per second delivered by the worker's refill of a
//   resampled (44.1 -> 48 kHz) stereo tail, read and resampled (0) or served from the chunk
//   cache (1). The read case resamples; the 1:1 pass-through figure of the engine benchmark
//   (BM_StreamRefill) is the ceiling for plain copies.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "audio/stream/RenderWorker.h"
#include "audio/voices/LayerEngine.h"
#include "format/TailReader.h"

namespace {

using namespace kv6::render;

// A tail reader over generated audio that may sleep on every read.
class ToneReader : public kv6::stream::TailReader {
public:
    // One mono sine buffer is built up front and serves every channel, so a later read costs only
    // the optional sleep and a copy.
    ToneReader(std::uint64_t frames, std::chrono::microseconds sleep) : sleep_(sleep), data_(frames)
    {
        for (std::uint64_t i = 0; i < frames; ++i)
            data_[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    }
    // The sample index is ignored. The sleep comes before the range check, so a read past the end
    // takes as long as a good one.
    kv6::stream::TailReadResult read(std::uint32_t, std::uint64_t frame, std::uint32_t count, float* const* channels,
                                     int channelCount) override
    {
        if (sleep_.count() > 0)
            std::this_thread::sleep_for(sleep_);
        if (frame >= data_.size())
            return kv6::stream::TailReadResult::outOfRange();
        // The check above keeps this unsigned subtraction from wrapping. Near the end the read is
        // short: with 176400 frames, a request for 1000 at frame 176000 copies 400 and reports
        // 400.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, data_.size() - frame));
        for (int c = 0; c < channelCount && c < 2; ++c)
            std::memcpy(channels[c], data_.data() + frame, n * sizeof(float));
        return kv6::stream::TailReadResult::ok(n);
    }
    std::uint64_t frames(std::uint32_t) const override { return data_.size(); }
    std::uint32_t channels(std::uint32_t) const override { return 2; }

    const std::vector<float>& data() const { return data_; }

private:
    std::chrono::microseconds sleep_;
    std::vector<float> data_;
};

// Voices are written straight into the slots instead of being triggered, which fixes their
// positions and step. The head covers the whole sample, so no tail source is set.
void BM_PlainVoices(benchmark::State& state)
{
    const auto quality = static_cast<std::uint8_t>(state.range(0));
    const auto block = static_cast<std::int32_t>(state.range(1));
    // 20 s leaves room for the last voice: with 256 slots it starts near frame 766000 and moves on
    // by about 143000 before the restart, ending near 909000 of 960000.
    const std::int64_t frames = 48000 * 20;
    std::vector<float> head(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < head.size(); ++i)
        head[i] = static_cast<float>(std::sin(0.013 * static_cast<double>(i)));
    VoiceInstrument inst;
    inst.sampleCount = 1;
    VoiceSampleData d;
    d.outputLength = frames;
    d.headLength = frames;
    d.channels = 2;
    // Both channels point into the local buffer, which has to outlive the engine's use of the
    // instrument.
    d.head[0] = d.head[1] = head.data();
    inst.samples = {d};
    auto engine = std::make_unique<LayerEngine>();
    engine->sampleRate = 48000.0f;
    engine->setUpRenderState({48000.0f, block, 0, 0.12f, 0.03f});
    engine->setInstrument(&inst);
    engine->resync();
    const auto restart = [&] {
        for (std::int32_t k = 0; k < kVoiceSlots; ++k) {
            SampleVoice& v = engine->voices[static_cast<std::size_t>(k)];
            v = SampleVoice{};
            v.sample = 1;
            v.active = 1;
            v.lengthLimit = frames;
            // Starts are 3000 frames apart, so voices read different parts of the head: slot 0 at
            // 999.63, slot 1 at 3999.63. The unit step keeps the fraction at 0.63 throughout.
            v.cursor = {1000.0 + 3000.0 * k - 0.37, 1.0, quality};
            v.gainA = 0.01f;
        }
        engine->voiceSlotCount = kVoiceSlots;
    };
    restart();
    std::vector<float> l(static_cast<std::size_t>(block));
    std::vector<float> r(static_cast<std::size_t>(block));
    std::int64_t at = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        // Slot 0 stands for all voices, since they advance together. In blocks of 512 it passes
        // 144000 after 280 blocks, and the refill of the slots is kept out of the timing.
        if (engine->voices[0].cursor.position > 48000.0 * 3) {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        // A separate clock spans just the sampleVoices call, so budgetShare leaves out the restart
        // check and the loop's own cost.
        const auto t0 = std::chrono::steady_clock::now();
        sampleVoices(*engine, nullptr, 0, at, l.data(), r.data(), block);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        at += block;
        benchmark::DoNotOptimize(l.data());
    }
    // A block of 512 has 10.67 ms and one of 64 has 1.33 ms. A share of 1.0 means rendering takes
    // as long as the audio lasts.
    const double budget = static_cast<double>(block) / 48000.0;
    state.counters["budgetShare"] = seconds / static_cast<double>(state.iterations()) / budget;
    state.SetItemsProcessed(state.iterations() * block * kVoiceSlots);
}

// A stereo 44.1 kHz tone streamed for a 48 kHz voice, its tail starting at tailStart.
void setUpToneSource(TailSource& source, ToneReader& reader, std::int32_t length, std::int32_t tailStart)
{
    // The source keeps a plain pointer, so the reader must outlive it. The caller still has to
    // fill source.heads.
    source.reader = &reader;
    source.sourceRate = 44100;
    source.outputRate = 48000;
    source.taps = 32;
    TailSourceSample s;
    // Length and tail start count frames at 44.1 kHz, not output frames: a tailStart of 4410 is
    // 100 ms, or 4800 frames at 48 kHz.
    s.nativeLength = length;
    s.tailStart = tailStart;
    s.channels = 2;
    source.samples = {s};
}

void BM_StreamingUnderLoad(benchmark::State& state)
{
    const auto voices = static_cast<std::int32_t>(state.range(0));
    ToneReader reader(44100 * 4, std::chrono::microseconds(1000));
    TailSource source;
    setUpToneSource(source, reader, 44100 * 4, 4410);
    source.heads = {{std::vector<float>(reader.data().begin(), reader.data().begin() + 4410),
                     std::vector<float>(reader.data().begin(), reader.data().begin() + 4410)}};
    // This is the same 100 ms as the 4410 source frames, counted at the output rate. Its constant
    // level is enough because only the counters are reported, not the sound.
    std::vector<float> head(4800, 0.1f);
    VoiceInstrument inst;
    inst.sampleCount = 1;
    inst.tailSource = &source;
    VoiceSampleData d;
    d.outputLength = 48000 * 4;
    d.headLength = 4800;
    d.channels = 2;
    d.head[0] = d.head[1] = head.data();
    inst.samples = {d};

    std::uint64_t underruns = 0;
    std::uint64_t failures = 0;
    for (auto _ : state) {
        // Declared before the layers, so it is destroyed after them; each layer holds a plain
        // pointer to it.
        auto ctx = std::make_unique<RenderWorkerContext>();
        StreamPoolSettings settings;
        settings.poolSize = 1536;
        settings.rate = 48000.0f;
        settings.enabled = 1;
        resetWorkerContext(*ctx, settings);
        sizeActiveStreamEntries(*ctx, 6);
        startRenderWorker(*ctx);
        std::vector<std::unique_ptr<LayerEngine>> layers;
        // Voices are split into layers of at most kVoiceSlots: with 256 slots, 768 voices make
        // three full layers and 64 make one part-filled layer.
        for (std::int32_t i = 0; i < voices; i += kVoiceSlots) {
            auto e = std::make_unique<LayerEngine>();
            e->sampleRate = 48000.0f;
            e->streamPool = ctx.get();
            e->setUpRenderState({48000.0f, 512, 0, 0.12f, 0.03f});
            e->setInstrument(&inst);
            e->resync();
            VoiceHit h;
            h.sample = 1;
            h.level = 1.0f;
            h.levelClamped = 1.0f;
            for (std::int32_t k = 0; k < std::min(kVoiceSlots, voices - i); ++k)
                triggerHit(*e, h, 0);
            layers.push_back(std::move(e));
        }
        std::vector<float> l(512);
        std::vector<float> r(512);
        const auto start = std::chrono::steady_clock::now();
        // 94 blocks of 512 are 48128 frames, just over one second. At unit step the heads run out
        // within the tenth block, and from there the voices depend on the worker.
        for (int b = 0; b < 94; ++b) {
            // Deadlines are counted from the common start, so a late block does not shift the ones
            // after it. 10667 us is 512 / 48000 s, rounded.
            std::this_thread::sleep_until(start + std::chrono::microseconds(b * 10667));
            for (auto& e : layers)
                sampleVoices(*e, nullptr, 0, static_cast<std::int64_t>(b) * 512, l.data(), r.data(), 512);
        }
        // The worker is stopped before the counters are read and before its context goes away.
        stopRenderWorker(*ctx);
        for (auto& e : layers)
            underruns += e->underruns;
        failures += ctx->streamFailures.load();
    }
    state.counters["underruns"] = static_cast<double>(underruns) / static_cast<double>(state.iterations());
    state.counters["streamFailures"] = static_cast<double>(failures) / static_cast<double>(state.iterations());
}

// No worker thread is started: the work cycles run on this thread, so the figure holds the refill
// work without waiting or hand-over between threads.
void BM_Refill(benchmark::State& state)
{
    const bool cached = state.range(0) != 0;
    ToneReader reader(44100 * 10, std::chrono::microseconds(0));
    TailSource source;
    setUpToneSource(source, reader, 44100 * 10, 0);
    // The tail starts at frame 0, so the one sample has an empty head entry.
    source.heads = {{}};
    auto ctx = std::make_unique<RenderWorkerContext>();
    StreamPoolSettings settings;
    settings.poolSize = 8;
    settings.rate = 48000.0f;
    settings.enabled = 1;
    resetWorkerContext(*ctx, settings);
    sizeActiveStreamEntries(*ctx, 1);
    // With a budget of 0 each pass reads and resamples again; the large budget lets later passes
    // be served from the cache.
    ctx->cache.budgetInUse = cached ? (512u << 20) : 0;

    // Plays one whole tail, standing in for both the worker and the voice that consumes it, and
    // returns the output frames delivered.
    const auto streamOnce = [&]() -> std::int64_t {
        std::int32_t h = acquireStreamEntry(*ctx);
        requestStream(*ctx, &source, 0, h);
        StreamEntry& e = *ctx->entries[static_cast<std::size_t>(h)];
        std::int64_t delivered = 0;
        // endPos stays negative until the end of the stream is known. Frames written by the cycle
        // that sets it are still counted, as the test comes before the next cycle.
        while (e.endPos.load() < 0) {
            runWorkCycle(*ctx);
            const std::int64_t w = e.writePos.load();
            // Moving readPos up to writePos marks everything as consumed and makes room for the
            // next cycle. If writePos goes from 2048 to 4096 with readPos at 2048, this adds 2048.
            delivered += w - e.readPos.load();
            e.readPos.store(w);
        }
        // Each call acquires an entry from a pool of 8, so it must be given back for the loop to
        // go on. The epoch moves between the release and the purge.
        releaseVoice(*ctx, h);
        ctx->epoch.fetch_add(2);
        purgeExpiredEvents(*ctx);
        return delivered;
    };
    if (cached)
        streamOnce();  // fills the cache
    std::int64_t frames = 0;
    for (auto _ : state)
        frames += streamOnce();
    state.SetItemsProcessed(frames);
    // The total covers the whole run, including the untimed pass that fills the cache.
    state.counters["cacheHits"] = static_cast<double>(ctx->cache.hits.load());
}

BENCHMARK(BM_PlainVoices)->ArgsProduct({{0, 1}, {64, 512}})->Unit(benchmark::kMicrosecond);
// One iteration is about a second of paced playback, mostly sleep, so the counters are the result
// here rather than the time.
BENCHMARK(BM_StreamingUnderLoad)->Arg(64)->Arg(256)->Arg(768)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
