// The audition archive's costs.
//
// BM_ArchiveProducer: the audio thread's share per block, seven streams
//   (the six lanes and the full input), at 48 and 192 kHz; the ring is
//   emptied between blocks as a writer that keeps up would. Counters: ns per
//   block and the share of the block's real-time budget.
// BM_WriterDrain: the writer "kv6-t03" taking 2048 ring entries of seven
//   interleaved streams into the temporary file, against a plain sequential
//   fwrite of the same bytes to a temporary file with the same 64 KiB buffer,
//   both timed in the same iteration. Counters: writer_MBps, fwrite_MBps and
//   ratio (writer / fwrite; the target is 0.8 or more).
// BM_DropsWhileReading: the producer paced in real time at 192 kHz with seven
//   streams and the writer running, while a reader thread pulls pages of
//   65,536 frames of the full input in a loop. Counters: dropped entries,
//   producer stalls, pages read, and the ratio of entries dropped.
#include "audio/archive/AuditionArchive.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using kv6::OriginalAuditionCache;
namespace audition = kv6::audition;
namespace render = kv6::render;

struct Rig {
    std::unique_ptr<render::InputArchiveFeed> feed = std::make_unique<render::InputArchiveFeed>();
    std::unique_ptr<OriginalAuditionCache> cache = std::make_unique<OriginalAuditionCache>(*feed);
    std::vector<float> samples;
    std::array<const float*, render::kArchiveChannels> channels{};
    render::TransportRecord transport;

    explicit Rig(std::int64_t frames) : samples(static_cast<std::size_t>(frames))
    {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
        channels.fill(samples.data());
        transport.playing = 1;
        transport.positionValid = 1;
    }
    ~Rig() { cache.reset(); }

    // One block of the six lanes and the full input.
    void block(std::int64_t position, std::int64_t frames)
    {
        transport.position = position;
        render::archiveInputAudio(*feed, 0, channels, channels, 63, transport, frames, true);
        render::archiveInputAudio(*feed, 1, channels, channels, 64, transport, frames, true);
    }
};

void BM_ArchiveProducer(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const std::int64_t frames = state.range(1);
    Rig rig(frames);
    rig.feed->enabled = 1;
    std::int64_t position = 0;
    double busy = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rig.block(position, frames);
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        position += frames;
        rig.feed->ring->read.store(rig.feed->ring->write.load());  // a writer that keeps up
    }
    const double blocks = static_cast<double>(state.iterations());
    state.counters["ns_per_block"] = blocks > 0.0 ? 1e9 * busy / blocks : 0.0;
    state.counters["budget_pct"] = blocks > 0.0 ? 100.0 * busy / (blocks * static_cast<double>(frames) / rate) : 0.0;
    state.counters["dropped"] = static_cast<double>(rig.feed->dropped.load());
}
BENCHMARK(BM_ArchiveProducer)->ArgNames({"rate", "frames"})->Args({48000, 512})->Args({192000, 2048});

void BM_WriterDrain(benchmark::State& state)
{
    constexpr std::int64_t kFrames = 256 * 292;  // 2044 entries of seven streams: one ring's worth a fill
    Rig rig(kFrames);
    rig.feed->enabled = 1;
    double writer = 0.0;
    double plain = 0.0;
    double bytes = 0.0;
    std::int64_t position = 0;
    std::vector<float> payload(2 * 256);
    std::vector<char> buffer(OriginalAuditionCache::kFileBuffer);
    std::FILE* reference = std::tmpfile();
    if (reference == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::setvbuf(reference, buffer.data(), _IOFBF, buffer.size());
    for (auto _ : state) {
        state.PauseTiming();
        // A new archive every 64 fills keeps the file at 256 MiB or less.
        if (position >= 64 * kFrames) {
            rig.cache->invalidate();
            position = 0;
            std::rewind(reference);
        }
        rig.block(position, kFrames);
        position += kFrames;
        const std::uint64_t entries = rig.feed->ring->write.load() - rig.feed->ring->read.load();
        state.ResumeTiming();

        const auto t0 = std::chrono::steady_clock::now();
        audition::serviceAuditionRing(*rig.cache);
        const auto t1 = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < entries; ++i)
            std::fwrite(payload.data(), sizeof(float), payload.size(), reference);
        std::fflush(reference);
        const auto t2 = std::chrono::steady_clock::now();
        writer += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
        bytes += static_cast<double>(entries) * 2048.0;
    }
    // The writer's buffered bytes reach the file too, as the reference's do.
    if (rig.cache->archive != nullptr && rig.cache->archive->file != nullptr) {
        const auto t0 = std::chrono::steady_clock::now();
        std::fflush(rig.cache->archive->file);
        writer += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::fclose(reference);
    const double mb = bytes / (1024.0 * 1024.0);
    state.counters["writer_MBps"] = writer > 0.0 ? mb / writer : 0.0;
    state.counters["fwrite_MBps"] = plain > 0.0 ? mb / plain : 0.0;
    state.counters["ratio"] = writer > 0.0 && plain > 0.0 ? (mb / writer) / (mb / plain) : 0.0;
}
BENCHMARK(BM_WriterDrain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DropsWhileReading(benchmark::State& state)
{
    constexpr int kRate = 192000;
    constexpr std::int64_t kBlock = 2048;
    const auto period = std::chrono::nanoseconds(1000000000LL * kBlock / kRate);
    double dropped = 0.0;
    double stalls = 0.0;
    double pages = 0.0;
    double entries = 0.0;
    for (auto _ : state) {
        Rig rig(kBlock);
        rig.feed->enabled = 0;
        if (!audition::ensureAuditionWriter(*rig.cache)) {
            state.SkipWithError("no writer");
            return;
        }
        std::atomic<bool> done{false};
        std::atomic<std::int64_t> recorded{0};
        std::thread reader([&] {
            std::vector<float> out;
            std::int64_t at = 0;
            while (!done.load()) {
                if (at + 65536 > recorded.load()) {
                    at = 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (audition::readCachedAudio(*rig.cache, OriginalAuditionCache::kLiveStream, at, 65536, out, nullptr) == 0)
                    pages += 1.0;
                at += 65536;
            }
        });
        // Three seconds of audio, one block per period.
        const std::int64_t blocks = 3 * kRate / kBlock;
        auto next = std::chrono::steady_clock::now();
        for (std::int64_t b = 0; b < blocks; ++b) {
            rig.block(b * kBlock, kBlock);
            recorded.store((b + 1) * kBlock);
            next += period;
            std::this_thread::sleep_until(next);
        }
        done.store(true);
        reader.join();
        dropped += static_cast<double>(rig.feed->dropped.load());
        stalls += static_cast<double>(rig.feed->waits.load());
        entries += static_cast<double>(rig.cache->submittedSequence());
    }
    state.counters["dropped"] = dropped;
    state.counters["stalls"] = stalls;
    state.counters["pages_read"] = pages;
    state.counters["drop_ratio"] = entries > 0.0 ? dropped / (dropped + entries) : 0.0;
}
BENCHMARK(BM_DropsWhileReading)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
