// The detail lane's drawing, each as a ratio to a reference in the same run:
// - a repaint while playing (tiles reused, the playhead moving a pixel a frame, 5,000
//   hits) against one drawImageAt of a same-size ARGB image into the lane's graphics
//   (target: at most 4x);
// - extendTile of the last 100 columns against a full renderTile of 2,000 columns
//   (target: at most 0.1x);
// - warm paintOverlays with 200 marks against cold ones (target: at most 0.1x; warm
//   composites the cached outline layer, cold rebuilds and fills every outline), and
//   the same under an empty clip (nothing filled);
// - the decode of a FLAC kit sample's peaks ("kv6-t22"'s work) against the kit
//   reader's plain read of the same frames (target: at most 1.25x).
#include <gtest/gtest.h>  // the kit fixtures check their own steps

#include "audio/sources/KitFixtures.h"
#include "ui/edit/DetailLaneScene.h"
#include "ui/edit/lanes/DetailLane.h"
#include "ui/session/SessionBackend.h"

#include "format/KitSampleSource.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

namespace edit = kv6::ui::edit;
using kv6::bench::secondsOf;

juce::Image laneImage() { return juce::Image(juce::Image::ARGB, 1000, 170, true, juce::SoftwareImageType()); }

double drawImageSeconds()
{
    auto target = laneImage();
    auto source = laneImage();
    source.clear(source.getBounds(), juce::Colours::darkblue);
    juce::Graphics g(target);
    return secondsOf([&] { g.drawImageAt(source, 0, 0); }, 400);
}

// A lane of 5,000 hits over 10 s (one every 88 samples in the view's 5 s).
void fillMany(edit::DetailLane& lane)
{
    kv6::test::lanescene::fill(lane);
    std::vector<edit::LaneHit> hits;
    std::mt19937 random(3);
    for (int i = 0; i < 5000; ++i) {
        const std::int64_t t = static_cast<std::int64_t>(i) * 88;
        hits.push_back({{1, t}, t, static_cast<float>(random() % 1000) / 1000.0f});
    }
    lane.state.setHits(hits);
}

void BM_DetailLaneRepaintPlaying(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    edit::DetailLane lane;
    lane.setBounds(0, 0, 1000, 170);
    fillMany(lane);
    lane.triggerMarks.clear();
    auto img = laneImage();
    juce::Graphics g(img);
    const double spp = lane.state.samplesPerPixel();
    std::int64_t frame = 0;
    const auto once = [&] {
        lane.state.displayed = static_cast<std::int64_t>(static_cast<double>(frame++ % 1000) * spp);
        lane.state.markerLayoutValid = frame % 15 == 0 ? false : lane.state.markerLayoutValid;
        lane.paint(g);
    };
    for (auto _ : state)
        once();
    const auto rebuilds = lane.tileRebuilds;
    const double paint = secondsOf(once, 200);
    const double reference = drawImageSeconds();
    state.counters["tileRebuilds"] = static_cast<double>(lane.tileRebuilds - rebuilds);
    state.counters["paintUs"] = paint * 1e6;
    state.counters["ratio"] = reference > 0 ? paint / reference : 0.0;
}
BENCHMARK(BM_DetailLaneRepaintPlaying)->Unit(benchmark::kMicrosecond);

void BM_ExtendTileTail(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    edit::WaveCache wave;
    std::mt19937 random(5);
    for (int i = 0; i < 4000; ++i)
        wave.peaks.push_back(static_cast<float>(random() % 1000) / 1000.0f);
    const int tileWidth = 2000, H = 170;
    const double spp = 512.0;
    edit::WaveTiles tiles;
    tiles.tileImage = juce::Image(juce::Image::ARGB, tileWidth, H, true, juce::SoftwareImageType());
    tiles.tileStrip.tilingEnabled = 1;
    tiles.tileStrip.rebuild(tiles.tileImage, 1800);
    const auto extend = [&] {
        ++wave.generation;  // new peaks: the column cache misses
        tiles.extendTile(wave, 1.0f, 0, 0, spp, tileWidth, tileWidth - 100, 0, H);
    };
    const auto full = [&] {
        ++wave.generation;
        tiles.tileImage.clear(tiles.tileImage.getBounds());
        juce::Graphics g(tiles.tileImage);
        wave.renderTile(g, 0, 0, tileWidth, 0, spp, -1, 0, H);
    };
    for (auto _ : state)
        extend();
    const double e = secondsOf(extend, 200);
    const double f = secondsOf(full, 100);
    state.counters["extendUs"] = e * 1e6;
    state.counters["ratio"] = f > 0 ? e / f : 0.0;
}
BENCHMARK(BM_ExtendTileTail)->Unit(benchmark::kMicrosecond);

void BM_OverlaysWarmAgainstCold(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    edit::DetailLane lane;
    lane.setBounds(0, 0, 1000, 170);
    kv6::test::lanescene::fill(lane);
    const auto peaks = kv6::test::lanescene::replacement();
    lane.replacementPeaks = [peaks](int) { return peaks; };
    lane.triggerMarks.resize(200);
    for (int i = 0; i < 200; ++i) {
        lane.triggerMarks[static_cast<std::size_t>(i)].frame = static_cast<std::int64_t>(i) * 1100;
        lane.triggerMarks[static_cast<std::size_t>(i)].sampleNumber = 1;
    }
    auto img = laneImage();
    juce::Graphics g(img);
    lane.paint(g);  // the tile and origin settle
    const auto warm = [&] { benchmark::DoNotOptimize(lane.paintOverlays(g, 1000, 170).withPeaks); };
    const auto cold = [&] {
        lane.overlayCache.clear();
        benchmark::DoNotOptimize(lane.paintOverlays(g, 1000, 170).withPeaks);
    };
    for (auto _ : state)
        warm();
    const auto renders = lane.overlayLayerRenders;
    const double w = secondsOf(warm, 200);
    state.counters["warmLayerRenders"] = static_cast<double>(lane.overlayLayerRenders - renders);
    const double c = secondsOf(cold, 100);
    state.counters["warmUs"] = w * 1e6;
    state.counters["coldUs"] = c * 1e6;
    state.counters["ratio"] = c > 0 ? w / c : 0.0;
    // The same passes under an empty clip, where nothing is filled or composited: the
    // outlines' own building against the cache's checks.
    g.reduceClipRegion(juce::Rectangle<int>());
    const double wn = secondsOf(warm, 200);
    const double cn = secondsOf(cold, 100);
    state.counters["ratioWithoutFills"] = cn > 0 ? wn / cn : 0.0;
}
BENCHMARK(BM_OverlaysWarmAgainstCold)->Unit(benchmark::kMicrosecond);

// A 4 s, 48 kHz, 24-bit stereo FLAC sample whose tail streams from the file.
std::string flacKit()
{
    kv6::fmt::SampleAudio a;
    a.bits = 24;
    a.channels = 2;
    a.rate = 48000;
    a.frames = 4 * 48000;
    std::mt19937 random(11);
    for (std::uint64_t i = 0; i < a.frames * 2; ++i) {
        const auto v = static_cast<std::int32_t>(std::lround(
            (static_cast<double>(random() % 20001) / 10000.0 - 1.0) * 7000000.0 * std::exp(-static_cast<double>(i / 2) / 80000.0)));
        for (int b = 0; b < 3; ++b)
            a.pcm.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xFF));
    }
    kv6::test::KitSpec spec;
    kv6::test::KitRow row{1, 1, 1, a};
    row.flac = true;
    row.headFrames = 4800;
    spec.rows.push_back(row);
    const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("kv6-peaks-bench", "");
    dir.createDirectory();
    return kv6::test::writeKit(spec, dir.getChildFile("flac.zem").getFullPathName().toStdString());
}

void BM_DecodePeaksAgainstPlainRead(benchmark::State& state)
{
    auto made = kv6::fmt::Zem6SampleSource::make(flacKit(), {});
    if (!made.ok()) {
        state.SkipWithError("the kit could not be opened");
        return;
    }
    std::shared_ptr<kv6::stream::TailReader> reader(std::move(*made));
    edit::SessionBackend::DecodeShared shared;
    edit::SessionBackend::DecodeRequest request;
    request.source = reader;
    request.sampleIndex = 0;
    request.loadedSamples = 1;
    request.sampleRate = 48000;
    const auto decode = [&] { benchmark::DoNotOptimize(edit::SessionBackend::decodePeaks(shared, request)); };
    const std::uint64_t n = 3 * 48000;
    std::vector<float> left(n), right(n);
    const auto plain = [&] {
        for (std::uint64_t at = 0; at < n; at += 8192) {
            float* ptrs[2] = {left.data() + at, right.data() + at};
            reader->read(0, at, static_cast<std::uint32_t>(std::min<std::uint64_t>(8192, n - at)), ptrs, 2);
        }
        benchmark::DoNotOptimize(left.data());
    };
    for (auto _ : state)
        decode();
    const double d = secondsOf(decode, 10);
    const double p = secondsOf(plain, 10);
    state.counters["decodeMs"] = d * 1e3;
    state.counters["ratio"] = p > 0 ? d / p : 0.0;
}
BENCHMARK(BM_DecodePeaksAgainstPlainRead)->Unit(benchmark::kMillisecond);

}  // namespace
