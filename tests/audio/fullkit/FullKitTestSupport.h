#pragma once
// What the full-kit tests share: a model clock the test steps (a sleep moves
// it on and may let the fake worker do something), and the buffers of the
// model path at a given block size.
#include "audio/fullkit/FullKitExchange.h"
#include "support/FakeModelWorker.h"

#include <functional>
#include <memory>

namespace kv6::test {

// The clock of the model waits: now is a counter; a sleep adds to it, counts,
// and calls onSleep (the worker's thread, as the test plays it).
struct SteppedModelClock {
    std::uint64_t now = 1'000'000'000;
    std::uint64_t sleeps = 0;
    std::uint64_t slept = 0;
    std::uint64_t lateBy = 0;  // every sleep wakes this late, as a loaded scheduler makes it
    std::function<void()> onSleep;

    render::ModelClock clock()
    {
        render::ModelClock c;
        c.context = this;
        c.nowNanos = [](void* self) noexcept { return static_cast<SteppedModelClock*>(self)->now; };
        c.sleepNanos = [](void* self, std::uint64_t nanos) noexcept {
            auto* s = static_cast<SteppedModelClock*>(self);
            s->now += nanos + s->lateBy;
            s->slept += nanos + s->lateBy;
            ++s->sleeps;
            if (s->onSleep)
                s->onSleep();
        };
        return c;
    }
};

// The model path's buffers, stereo, `frames` long, and the dry delay line.
struct ModelPathBuffers {
    std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> stems;
    std::array<juce::AudioBuffer<float>, render::kFullKitLanes> copies;
    std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> crossfade;
    juce::AudioBuffer<float> scratch, input, delayed;
    std::array<std::vector<float>, 2> rings;
    std::int32_t write = 0;

    ModelPathBuffers(std::int32_t frames, std::int64_t latency)
    {
        for (auto& b : stems)
            b.setSize(2, frames);
        for (auto& b : copies)
            b.setSize(2, frames);
        for (auto& b : crossfade)
            b.setSize(2, frames);
        scratch.setSize(2, frames);
        input.setSize(2, frames);
        delayed.setSize(2, frames);
        for (auto& r : rings)
            r.assign(static_cast<std::size_t>(frames + latency + 1), 0.0f);
    }

    render::FullKitBuffers view()
    {
        render::FullKitBuffers b;
        for (std::size_t k = 0; k < stems.size(); ++k)
            b.stems[k] = &stems[k];
        for (std::size_t k = 0; k < copies.size(); ++k)
            b.stemCopies[k] = &copies[k];
        for (std::size_t k = 0; k < crossfade.size(); ++k)
            b.crossfade[k] = &crossfade[k];
        b.scratch = &scratch;
        b.inputCopy = &input;
        b.delayedDry = &delayed;
        b.delayRings = {&rings[0], &rings[1]};
        b.delayWrite = &write;
        return b;
    }
};

// A rising ramp (value = frame index) as a source: a read shows which frames it got.
inline std::vector<float> rampSignal(std::size_t frames)
{
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
        v[i] = static_cast<float>(i);
    return v;
}

}  // namespace kv6::test
