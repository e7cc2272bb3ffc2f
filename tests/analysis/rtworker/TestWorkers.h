#pragma once
// Real-time model workers with test separators in place of the stem model (test doubles:
// nothing here separates anything). The rings, the conversion, the lifecycle and the run
// loop are the worker's own; only the separator calls, the loading step and the thread's
// launch are the test's.
#include "analysis/rtworker/Rsc6.h"
#include "analysis/rtworker/RunLoop.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv6::test {

// How long a test lets a worker take to stop: a bound far above a stop's real time, so a
// loaded machine never fails a stop that works.
inline constexpr int kStopWaitMs = 5000;

// Waits, in 1 ms sleeps, until done() holds or the limit passes; returns done().
template <class Done>
bool waitUntil(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A one-way gate a test opens once.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;

    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
    }
    bool waitReached(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return reached; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// A worker whose separator passes its input through: source s is the input times
// (s + 1), both channels. Its output stream lags the input by `shift` frames (zeros
// first; negative: its first -shift input frames never come out) and is handed out
// `lag` frames late (what a streaming separator holds back). The hooks run inside each
// separator call; the worker stops its thread before the test's members go.
class PassThroughWorker : public Rsc6 {
public:
    std::int32_t sources = 7;
    std::int32_t channels = 2;
    std::int32_t shift = 0;
    std::int32_t lag = 0;
    bool installed = true;
    int loadCode = 0;
    bool launchFails = false;
    std::function<void()> onSeparate;

    std::atomic<std::int64_t> calls{0};
    std::atomic<std::int64_t> resets{0};
    std::atomic<std::int64_t> loads{0};

    ~PassThroughWorker() override
    {
        stopRtWorker(0, false);
        while (isThreadRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopRtWorker(0, false);
    }

    // The loop's state on this worker, for driving its steps without the thread.
    Rsc6::RunLoop makeLoop()
    {
        Rsc6::RunLoop loop(*this);
        loop.allocate();
        return loop;
    }

    using Rsc6::primeOutputRings;

protected:
    bool launchThread() override { return !launchFails && Rsc6::launchThread(); }
    bool modelInstalled() const override { return installed; }
    int loadModel() override
    {
        loads.fetch_add(1);
        return loadCode;
    }
    bool separatorReady() const noexcept override { return true; }
    std::int32_t separate(const float* interleaved, std::int32_t frames) override
    {
        calls.fetch_add(1);
        if (onSeparate)
            onSeparate();
        for (std::int32_t i = 0; i < frames; ++i) {
            if (dropped < -shift) {
                ++dropped;
                continue;
            }
            pending.push_back({interleaved[2 * i], interleaved[2 * i + 1]});
        }
        const std::int32_t ready = std::max<std::int32_t>(0, static_cast<std::int32_t>(pending.size()) + leading - lag);
        output.assign(static_cast<std::size_t>(ready) * sources * channels, 0.0f);
        for (std::int32_t t = 0; t < ready; ++t) {
            std::array<float, 2> frame{0.0f, 0.0f};
            if (leading > 0) {
                --leading;  // the stream's leading zeros
            } else {
                frame = pending.front();
                pending.pop_front();
            }
            for (std::int32_t s = 0; s < sources; ++s)
                for (std::int32_t c = 0; c < channels; ++c)
                    output[(static_cast<std::size_t>(t) * sources + s) * channels + c] =
                        frame[static_cast<std::size_t>(c)] * static_cast<float>(s + 1);
        }
        return ready;
    }
    const float* separatorOutput() const noexcept override { return output.data(); }
    void resetSeparator() override
    {
        resets.fetch_add(1);
        pending.clear();
        leading = std::max(0, shift);
        dropped = 0;
    }
    std::int32_t separatorSources() const noexcept override { return sources; }
    std::int32_t separatorChannels() const noexcept override { return channels; }
    std::int32_t separatorShift() const noexcept override { return shift; }

private:
    std::deque<std::array<float, 2>> pending;
    std::vector<float> output;
    std::int32_t leading = 0;
    std::int32_t dropped = 0;
};

// A stereo block of frames, left and right from two functions of the frame index.
template <class Left, class Right>
juce::AudioBuffer<float> stereoBlock(std::int32_t frames, Left&& left, Right&& right)
{
    juce::AudioBuffer<float> b(2, frames);
    for (std::int32_t i = 0; i < frames; ++i) {
        b.setSample(0, i, left(i));
        b.setSample(1, i, right(i));
    }
    return b;
}

// A worker prepared for a rate and block and marked Running without its thread: the test
// plays the worker's side.
inline void runAt(Rsc6& w, double rate = 44100.0, std::int32_t block = 512)
{
    w.sampleRate.store(rate);
    w.hostBlockSize.store(block);
    w.configure(block, rate);
    w.state.store(Rsc6::Running);
}

// Empties every row, as reads that do not look would.
inline void drainRows(Rsc6& w)
{
    for (auto& c : w.rowCursors)
        c->readIndex.store(c->writeIndex.load());
}

// The worker's side played by the test: moves what the input ring holds into every row,
// row r taking the input times gain(r), as a separator that passes its input through.
template <class Gain>
void passInputToRows(Rsc6& w, Gain&& gain)
{
    const std::int32_t n = w.inputFill();
    if (n <= 0)
        return;
    static thread_local std::vector<float> chunk;
    static thread_local std::vector<float> out;
    w.readInputChunk(chunk, n);
    out.assign(static_cast<std::size_t>(n) * 2 * Rsc6::kStemRows, 0.0f);
    for (std::int32_t i = 0; i < n; ++i)
        for (int s = 0; s < Rsc6::kStemRows; ++s)
            for (int c = 0; c < 2; ++c)
                out[(static_cast<std::size_t>(i) * Rsc6::kStemRows + s) * 2 + c] =
                    chunk[2 * static_cast<std::size_t>(i) + c] * static_cast<float>(gain(s));
    for (int r = 0; r < Rsc6::kStemRows; ++r)
        w.writeOutputRow(r, out.data(), r, Rsc6::kStemRows, 2, n);
}
inline void passInputToRows(Rsc6& w)
{
    passInputToRows(w, [](int) { return 1.0f; });
}

}  // namespace kv6::test
