#pragma once
// The detail lane's picture of its drum lane: coarse peaks, fine levels, a window of
// real samples with its eight-times oversampled copy, the display curve, a generation
// counter with a change log, and a one-entry cache of pixel columns; the tile
// renderer that draws those columns, and the tile cache that extends an existing tile
// when new peaks arrive. Message thread only; nothing here locks (the tap table is
// made once under a thread-safe one-time initialisation).
#include "ui/edit/lanes/WaveStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::ui::edit {

// 8 phases of 32 interpolation taps (a Lanczos kernel with a = 16), each phase summing
// to 1. Any thread; made once.
const std::array<std::array<float, 32>, 8>& oversampleTaps();

struct WaveCache {
    struct ChangeLogSlot {
        std::uint64_t generation = 0;
        std::uint64_t firstPeak = 0;
    };

    std::vector<float> peaks;
    std::vector<float> peakRms;
    std::vector<std::uint16_t> fineLevels;  // 16 per peak block, level = value / 65535
    std::vector<float> rawSamples;
    std::vector<float> oversampled;  // 8 per raw sample
    std::uint8_t oversampledValid = 0;
    std::int64_t rawStart = 0;
    float displayGain = 0.95f;
    float displayCurve = 0.39f;
    std::int32_t samplesPerPeak = 256;
    double sampleRate = 44100.0;
    std::uint64_t generation = 0;
    std::array<ChangeLogSlot, 16> changeLog{};
    std::uint64_t changeLogBase = 0;
    std::vector<float> columns;
    std::uint8_t columnsValid = 0;
    std::int64_t columnsOrigin = 0;
    double columnsSpp = 0.0;
    std::int32_t columnsCount = 0;
    std::uint64_t columnsGeneration = 0;
    std::uint64_t columnsComputed = 0;
    std::uint64_t columnRebuilds = 0;
    std::uint64_t incrementalUpdates = 0, peaksExamined = 0, unchangedUpdates = 0;

    // One level per column of [origin + j s, origin + (j + 1) s), from the best
    // source for the zoom. The reference stays valid until the next call. Allocates
    // on a cache miss.
    const std::vector<float>& buildColumns(std::int64_t origin, int count, double samplesPerColumn);
    // The level of [start, end) from the fine levels, else the peaks.
    float fallbackLevel(double start, double end) const;
    // Draws tile columns [0, tileWidth) of the waveform (body from `from` to `to`, -1
    // the last) one-sided from the bottom edge. viewMode and height are the paint
    // copies of the lane.
    void renderTile(juce::Graphics& g, int laneIndex, std::int64_t origin, int tileWidth, int from, double spp, int to,
                    std::uint8_t viewMode, int height);

    // The height of a level in pixels for the display curve.
    float levelHeight(float v, float maxHeight) const;

private:
    float peakLevel(double start, double end) const;
    float fineLevel(double start, double end) const;
    void oversample();
};

// The lane's rendered waveform and the strip cut from it.
struct WaveTiles {
    juce::Image tileImage;
    juce::Image tileScratch;
    TiledStrip tileStrip;
    std::uint64_t tileExtends = 0;

    // Re-renders from firstColumn to the end of the data, copies those device columns
    // into tileImage and refreshes the strip tiles that hold them. Allocates the
    // scratch image when the tile size changed.
    void extendTile(WaveCache& wave, float scale, int laneIndex, std::int64_t origin, double spp, int tileWidth,
                    int firstColumn, std::uint8_t viewMode, int height);
};

}  // namespace kv6::ui::edit
