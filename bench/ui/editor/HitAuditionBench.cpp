// One hit audition at 48 kHz: a 2 s stereo clip placed at a hit (read from a fractional
// start, faded in), half and half over the 10 s track under it (read, converted, faded
// out), mixed and its tail trimmed; against a plain interpolating read of every frame of
// the same clip, in one run (the "ratio" counter; target: at most 4).
#include "../edit/BenchTiming.h"
#include "audio/voices/InterpolatedRead.h"
#include "ui/editor/hooks/HitAudition.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kClipFrames = 2 * kRate;
constexpr std::int64_t kTrackFrames = 10 * kRate;

// A decaying two-tone stereo hit, interleaved.
std::vector<float> makeClip()
{
    std::vector<float> clip(static_cast<std::size_t>(kClipFrames * 2));
    for (std::int64_t i = 0; i < kClipFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = 0.8 * std::exp(-t / 0.3);
        clip[static_cast<std::size_t>(2 * i)] = static_cast<float>(v * std::sin(2.0 * 3.14159265358979 * 180.0 * t));
        clip[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(v * std::sin(2.0 * 3.14159265358979 * 230.0 * t));
    }
    return clip;
}

// The track: a stereo noise bed with a click every half second.
std::vector<float> makeTrack()
{
    std::vector<float> track(static_cast<std::size_t>(kTrackFrames * 2));
    std::uint32_t seed = 12345;
    for (std::int64_t i = 0; i < kTrackFrames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.05f;
        const float click = i % (kRate / 2) < 64 ? 0.5f : 0.0f;
        track[static_cast<std::size_t>(2 * i)] = noise + click;
        track[static_cast<std::size_t>(2 * i + 1)] = noise - click;
    }
    return track;
}

void BM_HitAudition(benchmark::State& state)
{
    kv6::render::prepareKernelTables();
    const std::vector<float> clip = makeClip();
    const std::vector<float> track = makeTrack();
    const kv6::editor::LaneAudioReader read = [&track](std::int64_t start, std::int64_t count, int& channels) {
        channels = 2;
        const std::int64_t end = std::min(start + count, kTrackFrames);
        return std::vector<float>(track.begin() + 2 * start, track.begin() + 2 * std::max(start, end));
    };
    kv6::editor::AuditionRequest request;
    request.spanStart = 4 * kRate;
    request.clipGain = 0.9f;
    request.mix = 0.5f;
    request.withTrack = true;
    request.hitOffset = 24;
    request.preRoll = 0.37f;
    request.sourceRate = kRate;
    const auto audition = [&] {
        kv6::editor::AuditionRender r = kv6::editor::renderHitAudition(
            clip.data(), clip.size(), 2, kRate, request, static_cast<double>(kRate), read);
        benchmark::DoNotOptimize(r.stereo.data());
    };
    // The reference: every frame of both channels read once at the same kind of position.
    std::vector<float> left(static_cast<std::size_t>(kClipFrames)), right(left.size());
    for (std::int64_t i = 0; i < kClipFrames; ++i) {
        left[static_cast<std::size_t>(i)] = clip[static_cast<std::size_t>(2 * i)];
        right[static_cast<std::size_t>(i)] = clip[static_cast<std::size_t>(2 * i + 1)];
    }
    std::vector<float> out(clip.size());
    const auto plainRead = [&] {
        kv6::render::ReadCursor cursor;
        for (std::int64_t k = 0; k < kClipFrames; ++k) {
            cursor.position = 23.63 + static_cast<double>(k);
            out[static_cast<std::size_t>(2 * k)] = kv6::render::interpolatedRead(cursor, left.data(), kClipFrames);
            out[static_cast<std::size_t>(2 * k + 1)] = kv6::render::interpolatedRead(cursor, right.data(), kClipFrames);
        }
        benchmark::DoNotOptimize(out.data());
    };
    for (auto _ : state)
        audition();
    const double auditionSeconds = kv6::bench::secondsOf(audition, 5);
    const double readSeconds = kv6::bench::secondsOf(plainRead, 5);
    state.counters["ratio"] = readSeconds > 0.0 ? auditionSeconds / readSeconds : 0.0;
    state.counters["audition_ms"] = auditionSeconds * 1e3;
    state.counters["read_ms"] = readSeconds * 1e3;
}

BENCHMARK(BM_HitAudition)->Unit(benchmark::kMillisecond);

}  // namespace
