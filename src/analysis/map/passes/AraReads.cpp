/*
 * Connects block-wise audio reads and the scan over them to one AraReadPass, which carries the
 * stop state, time budget and progress counters. Around a block load, araBeforeBlockLoad decides
 * whether it may start, araFillBlock reads the samples and araAfterBlockLoad records the outcome;
 * the callables at the end bind these to a pass. The scan enters through araScanProgress and
 * araStopCheck. A stop is latched: this code writes 1 to the shared flag and never clears it.
 */
#include "analysis/map/passes/AraReads.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kv6::map {
namespace {

void setStop(ReadStopState& s) noexcept
{
    if (s.stop != nullptr)
        *s.stop = 1;
}

double budgetNow(const ReadBudget& b) noexcept { return b.now != nullptr ? *b.now : 0.0; }

void notify(ReadBudget& b, bool armed) noexcept
{
    try {
        if (b.notify)
            b.notify(armed);
    } catch (...) {
        // A listener that throws changes nothing about the reads.
    }
}

double meterNow(const finish::Fwk6& p) noexcept
{
    try {
        return p.now();
    } catch (...) {
        return p.lastClock[0];
    }
}

}  // namespace

// Job cancel and budget count only while checkJob is 1; the stop request counts in both modes.
// Reaching the limit exactly already stops. Without a stop flag the result is false whatever was
// requested.
bool updateStop(ReadStopState& s) noexcept
{
    const bool requested = s.stopRequested != nullptr && s.stopRequested->load() != 0;
    if (s.checkJob == 1) {
        const bool cancelled = s.jobCancel != nullptr && s.jobCancel->load() != 0;
        if (requested || cancelled)
            setStop(s);
        if (s.budget != nullptr && s.budget->enabled == 1 && s.budget->active == 1 && budgetNow(*s.budget) >= s.budget->limit)
            setStop(s);
    } else if (requested) {
        setStop(s);
    }
    return s.stop != nullptr && *s.stop != 0;
}

void araScanProgress(AraReadPass& pass, double fraction) noexcept
{
    if (pass.progress != nullptr) {
        const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        // Only growth is reported: with scanTotal 1000 and 250 reported, fraction 0.4 adds 150,
        // and a later 0.3 adds nothing.
        const std::int64_t done = std::min(pass.scanTotal, static_cast<std::int64_t>(static_cast<double>(pass.scanTotal) * f));
        if (done > pass.scanReported) {
            pass.progress->report(1, done - pass.scanReported, meterNow(*pass.progress));
            pass.scanReported = done;
        }
    }
    if (pass.state != nullptr)
        updateStop(*pass.state);
}

void araStopCheck(AraReadPass& pass, long long) noexcept
{
    if (pass.state != nullptr)
        updateStop(*pass.state);
}

bool araFillBlock(AraReadPass& pass, float* const* channels, int channelCount, std::int64_t start, std::int64_t count)
{
    if (pass.reader == nullptr || channels == nullptr || count < 0 || count > INT_MAX)
        return false;
    // The count guard above keeps this narrowing to int lossless.
    return pass.reader->read(channels, channelCount, start + pass.readerOffset, static_cast<int>(count));
}

bool araBeforeBlockLoad(AraReadPass& pass, std::int64_t) noexcept
{
    if (pass.state == nullptr)
        return true;
    ReadStopState& s = *pass.state;
    if (updateStop(s))
        return false;
    if (ReadBudget* b = s.budget; b != nullptr && b->enabled == 1) {
        bool allowed = false;
        if (b->active == 1) {
            allowed = budgetNow(*b) < b->limit;
        } else if (b->rearm == 1) {
            b->active = 1;
            notify(*b, true);
            // Both conditions are read afresh because the listener has just run; if it cleared
            // active itself, it gets no second call with false.
            if (b->active == 1 && budgetNow(*b) < b->limit) {
                allowed = true;
            } else if (b->active == 1) {
                b->active = 0;
                notify(*b, false);
            }
        }
        if (!allowed) {
            setStop(s);
            return false;
        }
    }
    if (pass.progress != nullptr) {
        finish::Fwk6& p = *pass.progress;
        const double now = meterNow(p);
        if (p.firstTaken[1] == 1) {
            p.busy[1] += std::max(0.0, now - p.lastClock[1]);
            p.lastClock[1] = now;
        }
        p.lastClock[0] = now;
    }
    return true;
}

bool araAfterBlockLoad(AraReadPass& pass, bool ok, std::int64_t newFrames) noexcept
{
    if (pass.state != nullptr) {
        // Unless keepArmed is set, the budget is armed for one block at a time: the next load must
        // arm it again through rearm, or it is refused and the pass stops.
        if (ReadBudget* b = pass.state->budget; b != nullptr && b->enabled == 1 && b->active == 1 && pass.keepArmed == 0) {
            b->active = 0;
            notify(*b, false);
        }
    }
    if (!ok)
        pass.readFailed = {1, 1};
    if (pass.progress != nullptr) {
        finish::Fwk6& p = *pass.progress;
        pass.newFramesTotal += std::max<std::int64_t>(0, newFrames);
        // Rounds the running total, not each block, so errors do not add up: at scale 0.5, two
        // blocks of 3 frames report 2 and then 1, 3 in all.
        const auto scaled = static_cast<std::int64_t>(std::llround(static_cast<double>(pass.newFramesTotal) * pass.scale));
        const double now = meterNow(p);
        p.report(0, std::max<std::int64_t>(0, scaled - pass.readReported), now);
        pass.readReported = std::max(pass.readReported, scaled);
        p.lastClock[1] = now;
    }
    return pass.state != nullptr && updateStop(*pass.state);
}

ChunkedReadSource::Fill araFillCallable(AraReadPass& pass)
{
    // Captures the pass by reference, so it must outlive the callable.
    return [&pass](float* const* channels, int channelCount, std::int64_t start, std::int64_t count) {
        return araFillBlock(pass, channels, channelCount, start, count);
    };
}

ChunkedReadSource::BeforeLoad araBeforeCallable(AraReadPass& pass)
{
    return [&pass](std::int64_t block) { return araBeforeBlockLoad(pass, block); };
}

ChunkedReadSource::AfterLoad araAfterCallable(AraReadPass& pass)
{
    // The stop result is dropped here; the latched flag makes the next araBeforeBlockLoad refuse
    // instead.
    return [&pass](bool ok, std::int64_t newFrames) { araAfterBlockLoad(pass, ok, newFrames); };
}

}  // namespace kv6::map
