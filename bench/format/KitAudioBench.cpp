// Decoding speed of kit sample audio: the FLAC cursor and the kit sample
// source against libFLAC's own decoder on the same streams, and random short
// reads across a kit of many samples.
#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "format/Container.h"
#include "format/FlacPayload.h"
#include "format/FlacStreamCursor.h"
#include "format/KitSampleSource.h"
#include "format/PcmConversion.h"
#include "format/Writer.h"
#include "runtime/Checksums.h"

namespace {

using namespace kv6::fmt;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kFrames = 60ull * kRate;  // 60 s

// Stereo 24-bit audio shaped like a decaying drum hit over noise, so the
// encoder's predictors work as they do on real samples.
Bytes makeAudio(std::uint64_t frames) {
    Bytes pcm(frames * 2 * 3);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (std::uint64_t f = 0; f < frames; ++f) {
        const double t = double(f % (kRate * 2)) / kRate;
        const double hit = std::exp(-6.0 * t) * std::sin(2 * M_PI * 180.0 * t * (1.0 - 0.3 * t));
        for (int c = 0; c < 2; ++c) {
            const double v = 0.7 * hit + 0.01 * noise(rng);
            const auto s = static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 8388607.0));
            std::uint8_t* p = &pcm[(f * 2 + c) * 3];
            p[0] = std::uint8_t(s);
            p[1] = std::uint8_t(s >> 8);
            p[2] = std::uint8_t(s >> 16);
        }
    }
    return pcm;
}

const Bytes& stream() {
    static const Bytes s = [] {
        const Bytes pcm = makeAudio(kFrames);
        auto r = encodeFlacPayload(pcm.data(), pcm.size(), 24, 2, kRate, kFrames);
        return r.ok() ? std::move(*r) : Bytes{};
    }();
    return s;
}

PayloadHead streamHead() {
    PayloadHead h;
    h.codec = 1;
    h.bits = 24;
    h.channels = 2;
    h.sample_rate = kRate;
    h.frames = kFrames;
    h.plain_bytes = kFrames * 6;
    h.max_blocksize = 4096;
    return h;
}

// libFLAC alone: the whole stream through its decoder, nothing done with the samples.
double libFlacSeconds(const Bytes& s) {
    struct Ctx {
        const Bytes* s;
        std::size_t pos = 0;
        std::uint64_t samples = 0;
    } ctx{&s};
    const auto start = std::chrono::steady_clock::now();
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(d, false);
    FLAC__stream_decoder_init_stream(
        d,
        [](const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n, void* c) {
            auto& x = *static_cast<Ctx*>(c);
            const size_t k = std::min(*n, x.s->size() - x.pos);
            std::memcpy(b, x.s->data() + x.pos, k);
            x.pos += k;
            *n = k;
            return k ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        },
        nullptr, nullptr, nullptr, nullptr,
        [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const b[], void* c) {
            static_cast<Ctx*>(c)->samples += f->header.blocksize;
            benchmark::DoNotOptimize(b[0][0]);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        },
        nullptr, [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}, &ctx);
    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ctx.samples);
    return std::chrono::duration<double>(end - start).count();
}

// The kit path below the sample source: cursor reads of `block` frames, then
// floats per channel.
double cursorSeconds(const Bytes& s, std::uint32_t block, benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    MemoryFlacSource source(s);
    std::unique_ptr<FlacStreamCursor> cursor;
    if (!FlacStreamCursor::open(cursor, source, streamHead()).ok()) {
        state.SkipWithError("cursor open failed");
        return 1;
    }
    Bytes packed;
    std::vector<float> left(block), right(block);
    float* chans[2] = {left.data(), right.data()};
    for (std::uint64_t f = 0; f < kFrames; f += block) {
        auto r = cursor->read(f, block, packed);
        if (!r.ok()) {
            state.SkipWithError(r.message().c_str());
            return 1;
        }
        packedPcmToChannels(packed.data(), 24, 2, *r, chans, 2);
        benchmark::DoNotOptimize(left.data());
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// Both in one run: the "ratio" counter is libFLAC's time over ours (1.0 means
// as fast as libFLAC alone; the target is at least 0.9).
void cursorAgainstLibFlac(benchmark::State& state) {
    const Bytes& s = stream();
    const auto block = static_cast<std::uint32_t>(state.range(0));
    double lib = 0, ours = 0;
    for (auto _ : state) {
        lib += libFlacSeconds(s);
        ours += cursorSeconds(s, block, state);
    }
    state.counters["ratio"] = lib / ours;
    state.counters["libflac_Mframes_s"] = double(kFrames) * state.iterations() / lib / 1e6;
    state.counters["cursor_Mframes_s"] = double(kFrames) * state.iterations() / ours / 1e6;
}
BENCHMARK(cursorAgainstLibFlac)->Arg(64)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- through the kit sample source --------------------------------------

constexpr std::uint64_t kHeadFrames = 12'000;  // 250 ms resident head, the rest streamed

PayloadHead payloadHead(std::uint8_t role, std::uint64_t first, std::uint64_t frames, const Bytes& pcm) {
    PayloadHead h = streamHead();
    h.role = role;
    h.first_frame = first;
    h.frames = frames;
    h.plain_bytes = pcm.size();
    h.plain_hash = blake2b128(pcm.data(), pcm.size());
    return h;
}

struct BenchKit {
    std::string path;
    std::vector<Bytes> streams;  // every FLAC stream in the kit, for the libFLAC baseline
};

// A kit of `count` stereo 24-bit samples of `frames` frames each, every one a
// FLAC head of kHeadFrames and a FLAC tail.
BenchKit writeBenchKit(std::size_t count, std::uint64_t frames, const char* name) {
    BenchKit kit;
    static std::string dir = [] {
        char templ[] = "/tmp/kv6-kitaudio-bench-XXXXXX";
        const char* made = ::mkdtemp(templ);
        return std::string(made ? made : "/tmp");
    }();
    const Bytes pcm = makeAudio(frames);
    const Bytes headPcm(pcm.begin(), pcm.begin() + kHeadFrames * 6);
    const Bytes tailPcm(pcm.begin() + kHeadFrames * 6, pcm.end());
    auto headFlac = encodeFlacPayload(headPcm.data(), headPcm.size(), 24, 2, kRate, kHeadFrames);
    auto tailFlac = encodeFlacPayload(tailPcm.data(), tailPcm.size(), 24, 2, kRate, frames - kHeadFrames);
    if (!headFlac.ok() || !tailFlac.ok()) return kit;
    auto audi = buildPayload(payloadHead(1, 0, kHeadFrames, headPcm), *headFlac);
    auto audt = buildPayload(payloadHead(2, kHeadFrames, frames - kHeadFrames, tailPcm), *tailFlac);
    if (!audi.ok() || !audt.ok()) return kit;
    Zem6Model model;
    std::vector<PayloadBlob> blobs;
    for (std::size_t k = 0; k < count; ++k) {
        SmplEntry row;
        row.uid = 3 * k + 1;
        row.audi_uid = 3 * k + 2;
        row.audt_uid = 3 * k + 3;
        model.samples.push_back(row);
        blobs.push_back({row.audi_uid, chunk::AUDI, *audi});
        blobs.push_back({*row.audt_uid, chunk::AUDT, *audt});
    }
    model.mtad.next_uid = 3 * count + 1;
    auto bytes = writeZem6ToBytes(model, blobs);
    if (!bytes.ok()) return kit;
    kit.path = dir + "/" + name;
    std::ofstream(kit.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    kit.streams = {std::move(*headFlac), std::move(*tailFlac)};
    return kit;
}

// A whole 60 s sample read through a freshly made source (its head decoded and
// verified by make, its tail streamed), against libFLAC decoding the same two
// streams. "ratio" is libFLAC's time over ours.
void sampleSourceAgainstLibFlac(benchmark::State& state) {
    static const BenchKit kit = writeBenchKit(1, kFrames, "one-minute.zem");
    if (kit.path.empty()) {
        state.SkipWithError("bench kit could not be written");
        return;
    }
    const auto block = static_cast<std::uint32_t>(state.range(0));
    std::vector<float> left(block), right(block);
    float* chans[2] = {left.data(), right.data()};
    double lib = 0, ours = 0;
    for (auto _ : state) {
        for (const auto& s : kit.streams) lib += libFlacSeconds(s);
        const auto start = std::chrono::steady_clock::now();
        auto src = Zem6SampleSource::make(kit.path, {});
        if (!src.ok()) {
            state.SkipWithError(src.message().c_str());
            return;
        }
        for (std::uint64_t f = 0; f < kFrames; f += block) {
            const auto r = (*src)->read(0, f, block, chans, 2);
            if (r.status != kv6::stream::TailReadStatus::Ok) {
                state.SkipWithError((*src)->lastError().message.c_str());
                return;
            }
            benchmark::DoNotOptimize(left.data());
        }
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio"] = lib / ours;
    state.counters["source_Mframes_s"] = double(kFrames) * state.iterations() / ours / 1e6;
}
BENCHMARK(sampleSourceAgainstLibFlac)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Random 64-frame reads across a kit of 200 two-second samples: what an editor
// or analysis pass that jumps between samples pays per read.
void randomReadsAcrossKit(benchmark::State& state) {
    static const BenchKit kit = writeBenchKit(200, 2 * kRate, "two-hundred.zem");
    if (kit.path.empty()) {
        state.SkipWithError("bench kit could not be written");
        return;
    }
    auto src = Zem6SampleSource::make(kit.path, {});
    if (!src.ok()) {
        state.SkipWithError(src.message().c_str());
        return;
    }
    std::mt19937 rng(1);
    std::vector<float> left(64), right(64);
    float* chans[2] = {left.data(), right.data()};
    for (auto _ : state) {
        const auto sample = static_cast<std::uint32_t>(rng() % 200);
        const std::uint64_t frame = rng() % (2 * kRate - 64);
        const auto r = (*src)->read(sample, frame, 64, chans, 2);
        if (r.status != kv6::stream::TailReadStatus::Ok) {
            state.SkipWithError((*src)->lastError().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(randomReadsAcrossKit)->Unit(benchmark::kMicrosecond);

}  // namespace
