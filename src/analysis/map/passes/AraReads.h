#pragma once
// The small callables an ARA analysis pass hands its chunked source and its
// lane scan: when to stop, keeping the host reads within a time budget, and
// splitting the job's wall time between the two meters of its progress record
// (meter 0 reading, meter 1 analysis). The pass owns the records they point to;
// every callable runs on the pass's thread.
#include "analysis/map/session/FinishStage.h"
#include "analysis/map/signal/PcmSources.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace juce {
class AudioFormatReader;
}

namespace kv6::map {

struct ReadBudget {
    std::function<void(bool)> notify;  // true when armed, false when released
    const double* now = nullptr;       // the clock value compared with the limit
    double limit = 0.0;
    std::uint8_t active = 0;
    std::uint8_t rearm = 0;    // an unarmed budget may be armed again before a load
    std::uint8_t enabled = 0;  // the budget is in force at all
};

struct ReadStopState {
    const std::atomic<std::uint8_t>* jobCancel = nullptr;  // the ARA job's cancel byte
    const std::atomic<std::uint8_t>* stopRequested = nullptr;
    std::uint8_t* stop = nullptr;  // only ever set to 1
    ReadBudget* budget = nullptr;
    std::uint8_t checkJob = 0;  // 1: the job's cancel flag and the budget stop the pass too
};

// What the callables keep of the pass.
struct AraReadPass {
    ReadStopState* state = nullptr;
    finish::Fwk6* progress = nullptr;
    juce::AudioFormatReader* reader = nullptr;
    std::int64_t readerOffset = 0;  // the source's start in the reader
    std::uint8_t keepArmed = 0;
    std::array<std::uint8_t, 2> readFailed{};
    std::int64_t scanTotal = 0;     // frames the scan's progress fraction is taken of
    std::int64_t scanReported = 0;
    std::int64_t newFramesTotal = 0;
    double scale = 1.0;             // reader frames to analysis frames
    std::int64_t readReported = 0;
};

// The stop rule; returns the stop byte. Any thread (the pass's), wait-free.
bool updateStop(ReadStopState& state) noexcept;

// The scan's progress fraction on meter 1, then the stop rule.
// Any thread (the pass's), wait-free.
void araScanProgress(AraReadPass& pass, double fraction) noexcept;
// Only the stop rule. Any thread (the pass's), wait-free.
void araStopCheck(AraReadPass& pass, long long count) noexcept;

// Reads a block from the host's reader (false without a reader or for counts
// beyond one read). Any thread (the pass's); locks, allocates (as the reader does).
bool araFillBlock(AraReadPass& pass, float* const* channels, int channelCount, std::int64_t start, std::int64_t count);

// The source's consultation before a block load: stop rule and budget; starts
// meter 0's interval on an allowed load. Any thread (the pass's), wait-free.
bool araBeforeBlockLoad(AraReadPass& pass, std::int64_t block) noexcept;

// The source's report after a load: releases the budget, records read failures
// and moves the loaded frames to meter 0; returns the stop rule.
// Any thread (the pass's), wait-free.
bool araAfterBlockLoad(AraReadPass& pass, bool ok, std::int64_t newFrames) noexcept;

// The three callables of a ChunkedReadSource bound to a pass (which must
// outlive the source). Any thread, allocates.
ChunkedReadSource::Fill araFillCallable(AraReadPass& pass);
ChunkedReadSource::BeforeLoad araBeforeCallable(AraReadPass& pass);
ChunkedReadSource::AfterLoad araAfterCallable(AraReadPass& pass);

}  // namespace kv6::map
