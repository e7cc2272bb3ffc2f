#pragma once
// TEST DOUBLE of the real-time model worker. No trained model exists, so
// nothing here separates anything: the test mixes a kit track from per-lane
// source signals and hands the fake those sources; each "stem" the fake
// delivers is its lane's source, delayed by the fake's latency. No claim about
// separation quality can rest on it.
//
// What it keeps exactly is the worker's interface as the block render uses
// it: the state codes, the resync flags and generation, the pre-roll count,
// the latency, and seven stem rows whose fill is counted in
// 44.1 kHz frames (at another session rate a row of F frames answers
// floor((F - 2) x rate / 44,100) through ringsReady, and a read of n frames
// needs ceil(n x 44,100 / rate) + 2). Its "resampling" is exact: a read hands
// out the session-rate source itself. Underruns are scripted: a stalled feed
// produces nothing until the next one catches up.
//
// The worker's own thread is not run: the test plays it, calling
// serviceRestart() between blocks where a worker thread would see the request.
// Only the ring primitives are scripted: the ring functions the render calls
// (feedMainRing, ringsReady, readStemRow, readAllRows) are the worker's own.
#include "analysis/rtworker/Rsc6.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace kv6::test {

class FakeModelWorker final : public Rsc6 {
public:
    static constexpr int kRows = Rsc6::kStemRows;
    static constexpr std::int64_t kRowCapacity = 1 << 18;  // session frames per row

    explicit FakeModelWorker(double sessionRate, std::int32_t block = 512) : lead(block + 8)
    {
        sampleRate.store(sessionRate);
        hostBlockSize.store(block);
        configure(block, sessionRate);
        for (auto& row : rows)
            for (auto& ch : row.samples)
                ch.assign(static_cast<std::size_t>(kRowCapacity), 0.0f);
    }
    ~FakeModelWorker() override = default;

    // ---- The script ----
    // Per row the source signal on the session's timeline (null: silence).
    std::array<const std::vector<float>*, kRows> sources{};
    // Per row a right-channel source (null: the row's source on both channels).
    std::array<const std::vector<float>*, kRows> rightSources{};
    std::int64_t delay = 0;          // session frames the stems lag the fed input
    // Frames a feed produces beyond its own block: a worker that keeps one
    // block ahead, as the real-time wait expects (it waits for two blocks).
    std::int64_t lead;
    std::int64_t feedTime = 0;       // the session time of the next fed block; each feed advances it
    std::int32_t startupFrames = 0;  // the countdown a (re)start sets
    std::set<std::int64_t> stalledFeeds;  // feed numbers (from 0) that produce nothing
    std::int64_t stallEvery = 0;          // also every this many feeds (0: never)
    bool loopSources = false;             // the sources repeat (for long runs)
    std::array<bool, kRows> rowAbsent{};
    std::array<bool, kRows> rowEmpty{};   // the row never fills
    bool inputRefuses = false;
    float stemValue = std::numeric_limits<float>::quiet_NaN();  // written into every stem while poisonStems
    bool poisonStems = false;

    // ---- What the fake saw ----
    std::int64_t feeds = 0;
    std::int64_t restarts = 0;
    std::int64_t nonFiniteFed = 0;
    float fedPeak = 0.0f;

    // The worker starts running, its rows empty.
    void start()
    {
        clearRows();
        state.store(Rsc6::Running);
        preRollRemaining.store(startupFrames);
    }

    // What the worker's thread does when it sees a restart request: the rows
    // cleared when asked (else what they hold stays ahead of the new stream),
    // the countdown set, the pending flag cleared.
    bool serviceRestart()
    {
        if (!resyncRequested.exchange(false))
            return false;
        if (fullResetRequested.exchange(false)) {
            clearRows();
        } else {
            anchored = false;  // what the rows still hold comes first
            owed = 0;
        }
        preRollRemaining.store(startupFrames);
        blocked.store(false);
        ++restarts;
        return true;
    }

    std::int64_t rowFrames(int row) const { return rows[static_cast<std::size_t>(row)].write - rows[static_cast<std::size_t>(row)].read; }

    // ---- The worker's rings ----
    bool writeInputRing(const float* left, const float* right, std::int32_t frames) noexcept override
    {
        if (inputRefuses)
            return false;
        for (std::int32_t i = 0; i < frames; ++i)
            for (const float v : {left != nullptr ? left[i] : 0.0f, right != nullptr ? right[i] : 0.0f}) {
                if (!std::isfinite(v))
                    ++nonFiniteFed;
                else
                    fedPeak = std::max(fedPeak, std::abs(v));
            }
        const std::int64_t t = feedTime;
        feedTime += frames;
        const std::int64_t number = feeds++;
        if (stalledFeeds.count(number) != 0 || (stallEvery > 0 && number % stallEvery == stallEvery - 1)) {
            owed += frames;  // taken, but the model falls behind
            return true;
        }
        // Each feed puts out its own block (the first after a (re)start also
        // the lead), and what stalled feeds owed: the stems of the fed times,
        // `delay` earlier. A jump in the fed times is a jump in what comes out.
        const std::int64_t end = t + frames - delay + lead;
        const std::int64_t count = anchored ? frames + owed : frames + lead;
        produce(end - count, count);
        anchored = true;
        owed = 0;
        return true;
    }

    std::int32_t stemRowFill(int r) const noexcept override
    {
        if (rowAbsent[static_cast<std::size_t>(r)])
            return -1;
        const std::int64_t held = rowFrames(r);
        if (kitsense::atModelRate(sampleRate.load()))
            return static_cast<std::int32_t>(held);
        // A real resampler keeps two frames of look-ahead beyond what it can hand out.
        return static_cast<std::int32_t>(std::floor(static_cast<double>(held) * kModelRate / sampleRate.load())) + 2;
    }

    bool moveStemRow(int r, float* left, float* right, std::int32_t frames) noexcept override
    {
        if (rowFrames(r) < frames)
            return false;
        take(r, left, right, frames);
        return true;
    }

    void syncResamplers() noexcept override { ++resamplerSyncs; }
    std::int32_t resamplerBlockCapacity() const noexcept override { return 1 << 16; }
    std::size_t resamplerScratchFloats() const noexcept override { return 1 << 18; }
    void resampleStemRows(int first, int count, juce::AudioBuffer<float>* const* stems, std::int32_t frames) noexcept override
    {
        for (int k = first; k < first + count; ++k) {
            juce::AudioBuffer<float>& b = *stems[k - first];
            take(k, b.getWritePointer(0), b.getWritePointer(1), std::min<std::int32_t>(frames, static_cast<std::int32_t>(rowFrames(k))));
        }
    }

    std::int64_t resamplerSyncs = 0;

private:
    struct Row {
        std::array<std::vector<float>, 2> samples;
        std::int64_t read = 0;
        std::int64_t write = 0;
    };
    std::array<Row, kRows> rows{};
    bool anchored = false;  // a feed since the last (re)start
    std::int64_t owed = 0;  // frames stalled feeds did not put out

    void clearRows()
    {
        for (Row& row : rows)
            row.read = row.write = 0;
        anchored = false;
        owed = 0;
    }

    // Appends the sources' frames of times [from, from + count) to every row.
    void produce(std::int64_t from, std::int64_t count) noexcept
    {
        for (std::int64_t time = from; time < from + count; ++time)
            for (int k = 0; k < kRows; ++k) {
                Row& row = rows[static_cast<std::size_t>(k)];
                if (rowEmpty[static_cast<std::size_t>(k)] || row.write - row.read >= kRowCapacity)
                    continue;
                const auto at = [&](const std::vector<float>* src) {
                    if (poisonStems)
                        return stemValue;
                    const auto size = src != nullptr ? static_cast<std::int64_t>(src->size()) : 0;
                    return size > 0 && time >= 0 && (loopSources || time < size) ? (*src)[static_cast<std::size_t>(time % size)] : 0.0f;
                };
                const std::vector<float>* leftSource = sources[static_cast<std::size_t>(k)];
                const std::vector<float>* rightSource = rightSources[static_cast<std::size_t>(k)];
                const auto slot = static_cast<std::size_t>(row.write % kRowCapacity);
                row.samples[0][slot] = at(leftSource);
                row.samples[1][slot] = at(rightSource != nullptr ? rightSource : leftSource);
                ++row.write;
            }
    }

    void take(int r, float* left, float* right, std::int32_t frames) noexcept
    {
        Row& row = rows[static_cast<std::size_t>(r)];
        for (std::int32_t i = 0; i < frames; ++i) {
            const auto slot = static_cast<std::size_t>((row.read + i) % kRowCapacity);
            left[i] = row.samples[0][slot];
            right[i] = row.samples[1][slot];
        }
        row.read += frames;
    }
};

}  // namespace kv6::test
