/*
 * Turns the host's per-block position reports into tempo-consistent spans, and follows where
 * playback starts and jumps. feedHostPosition merges blocks into one pending span and pushes spans
 * into a ring that HostPositionRing::pop empties; feedFilePosition sets just the transport fields.
 * trackTransportStart reads those fields, so it has to run after the feed of the same block.
 * Readers on other threads get their data through the ring's indices, sequence counters that are
 * odd during a write, or the counter of closed start traces.
 */
#include "audio/block/HostPositionFeed.h"

#include "midi/HostTimeMap.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Rate and meter must be identical, while the tempo may differ by one part in 1e9, about
// 0.00000012 at 120 bpm, to absorb rounding.
bool samplesMatch(const HostPositionSample& p, const HostPositionSample& n) noexcept
{
    return n.sampleRate == p.sampleRate && n.numerator == p.numerator && n.denominator == p.denominator
        && std::fabs(n.bpm - p.bpm) <= 1e-9 * p.bpm && barAligned(p, n.lastBarPpq);
}

// |N.ppq - where P's tempo puts N.startSample| within one sample's beats.
bool onPendingTempo(const HostPositionSample& p, const HostPositionSample& n) noexcept
{
    const double b = beatsPerSample(p.bpm, p.sampleRate);
    const double predicted = p.ppq + static_cast<double>(n.startSample - p.startSample) * b;
    return std::fabs(n.ppq - predicted) <= b;
}

void publish(HostPositionFeed& f, const HostPositionSample& s) noexcept
{
    const std::uint32_t w = f.ring.write.load(relaxed);
    // The unsigned difference stays right when the indices wrap. The acquire pairs with pop's
    // release, so a slot is not rewritten before its reader is done. On a full ring the sample is
    // dropped and the published marks stay, which leaves the pending span due for another attempt.
    if (w - f.ring.read.load(std::memory_order_acquire) >= kHostRingSize) {
        f.ring.drops.fetch_add(1, relaxed);
        return;
    }
    f.ring.samples[w & (kHostRingSize - 1)] = s;
    f.ring.write.store(w + 1, std::memory_order_release);
    f.lastPublishedEnd = s.endSample;
    f.lastPublishedBlockStart = s.lastBlockStart;
}

// A sample that gathered blocks since its last publication.
bool pendingUnpublished(const HostPositionFeed& f) noexcept
{
    const HostPositionSample& p = f.pending;
    // A span of one block has equal startSample and lastBlockStart and is therefore not due. A
    // longer one is due when its end or its last block lies past what was published.
    return p.startSample < p.lastBlockStart
        && (f.lastPublishedEnd < p.endSample || f.lastPublishedBlockStart < p.lastBlockStart);
}

void restartPending(HostPositionFeed& f, const HostPositionSample& n) noexcept
{
    f.pending = n;
    f.pendingValid = true;
    // Setting both marks to the start means that nothing of this span counts as published yet.
    f.lastPublishedEnd = n.startSample;
    f.lastPublishedBlockStart = n.startSample;
    updateLastBlock(f.last, n);
}

// Whether the span from the last block to N looks like a tempo ramp.
bool rampBetween(const LastBlockRecord& last, const HostPositionSample& n) noexcept
{
    const HostPositionSample& l = last.sample;
    if (l.sampleRate != n.sampleRate)
        return false;
    const std::int64_t di = n.startSample - l.startSample;
    // The distance must match either the length summed over repeated calls at one position,
    // trusted for up to four repeats, or the length of the last call. Any other distance is
    // treated as a jump, not a ramp.
    if (di <= 0 || !((di == last.step && last.repeats <= 4) || di == last.lastStep))
        return false;
    const auto d = static_cast<double>(di);
    const double dp = n.ppq - l.ppq;
    const double b1 = beatsPerSample(1.0, n.sampleRate);
    const double tempo = dp / (d * b1);
    if (!std::isfinite(tempo) || tempo < 1.0 || tempo > 1000.0)
        return false;
    const auto within = [&](double a, double b) {
        const double lo = std::min(a, b);
        const double hi = std::max(a, b);
        // The beats covered must lie between what the lower tempo gives over d - 1 samples and the
        // higher over d + 1, which allows one sample of rounding at either end.
        return (d - 1.0) * lo * b1 <= dp && dp <= (d + 1.0) * hi * b1;
    };
    if (within(l.bpm, n.bpm))
        return true;
    if (!std::isfinite(last.slope))
        return false;
    const double predicted = last.slope * d + l.bpm;
    if (!(predicted >= 1.0 && predicted <= 1000.0))
        return false;
    // Compares the tempo at the middle of the span from two sides: the mean of the reported
    // tempos, and the earlier slope carried on. From 120 bpm with a slope of 0.002 per sample over
    // 512 samples, the second is 120.512.
    return within((n.bpm + l.bpm) / 2.0, last.slope * d / 2.0 + l.bpm);
}

// Sorts a block into one of the cases in order: first block, continuation, repeat of the same
// position, short gap, break, ramp. Except for the repeat, each case ends with the last-block
// record updated, directly or through restartPending.
void runSampleRules(HostPositionFeed& f, const HostPositionSample& n, std::int32_t numSamples) noexcept
{
    if (!f.pendingValid) {
        restartPending(f, n);
        return;
    }
    HostPositionSample& p = f.pending;
    const bool match = samplesMatch(p, n);
    const double b = beatsPerSample(p.bpm, p.sampleRate);

    if (n.startSample == p.endSample && match && onPendingTempo(p, n)) {
        p.endSample = n.endSample;
        p.lastBlockStart = n.startSample;
        // The span goes out when its second block arrives, then again once a quarter second has
        // been added. With blocks of 512 at 48000 Hz from 0, it is published at end 1024 and next
        // at 13312, the first end at least 12000 later.
        if (f.lastPublishedBlockStart <= p.startSample
            || static_cast<double>(p.endSample - f.lastPublishedEnd) >= 0.25 * n.sampleRate)
            publish(f, p);
        updateLastBlock(f.last, n);
        return;
    }

    // The host asked again for the position where the pending span starts. The span stays as it is
    // and the lengths are summed for rampBetween; repeats stops at 5, which is past the limit at
    // which the sum is still used.
    if (n.startSample == p.startSample && match && std::fabs(n.ppq - p.ppq) <= b) {
        if (f.last.repeats < 5) {
            f.last.step += numSamples;
            ++f.last.repeats;
        }
        f.last.lastStep = numSamples;
        return;
    }

    const bool ramp = rampBetween(f.last, n);
    // A gap is a forward skip of at most three block lengths that still lands on the pending
    // tempo. With blocks of 512 and a pending end of 1024, starts from 1024 to 2560 qualify.
    const bool gap = n.sampleRate == p.sampleRate && p.endSample <= n.startSample
        && n.startSample <= p.endSample + 3 * static_cast<std::int64_t>(numSamples) && onPendingTempo(p, n);

    if (gap && (!ramp || !confirmTempoRamp(f.last, n, n.bpm).confirmed)) {
        // Stretches the pending span across the gap up to the new block, so no hole is left
        // between spans. This makes even a span of one block due for publication.
        p.lastBlockStart = n.startSample;
        p.endSample = std::max(p.endSample, n.startSample);
        if (pendingUnpublished(f))
            publish(f, p);
        restartPending(f, n);
        return;
    }
    // A jump or a change that is no ramp: the old span is published as far as it got and a new one
    // begins here. A lone block is discarded, as pendingUnpublished is false for it.
    if (!gap && !ramp) {
        if (pendingUnpublished(f))
            publish(f, p);
        restartPending(f, n);
        return;
    }

    // A tempo ramp from the last block to this one.
    const HostPositionSample& l = f.last.sample;
    // The ramp starts at the last block, so the steady span before it is cut there. It must be
    // published first to keep the ring in time order.
    if (p.startSample < l.startSample && f.lastPublishedBlockStart < p.lastBlockStart) {
        HostPositionSample cut = p;
        cut.endSample = l.startSample;
        publish(f, cut);
    }
    HostPositionSample r{};
    r.sampleRate = l.sampleRate;
    r.startSample = l.startSample;
    r.endSample = n.startSample;
    r.ppq = l.ppq;
    const auto d = static_cast<double>(n.startSample - l.startSample);
    // The mean tempo over the ramp follows from the beats covered: 0.0214 beats in 512 samples at
    // 48000 Hz give 120.375 bpm.
    r.bpm = l.sampleRate * (n.ppq - l.ppq) * 60.0 / d;
    r.numerator = l.numerator;
    r.denominator = l.denominator;
    r.lastBarPpq = l.lastBarPpq;
    r.lastBlockStart = n.startSample;
    r.isRamp = 1;
    r.rampStartBpm = l.bpm;
    r.rampEndBpm = n.bpm;
    r.rampSlope = f.last.slope;
    publish(f, r);
    restartPending(f, n);
}

}  // namespace

// For one consumer thread. The acquire makes the writer's sample visible before it is copied, and
// the release hands the slot back after the copy. An empty ring leaves out untouched.
bool HostPositionRing::pop(HostPositionSample& out) noexcept
{
    const std::uint32_t r = read.load(relaxed);
    if (r == write.load(std::memory_order_acquire))
        return false;
    out = samples[r & (kHostRingSize - 1)];
    read.store(r + 1, std::memory_order_release);
    return true;
}

void TransportPositionRecord::publish(std::int64_t pos, std::int64_t micros) noexcept
{
    const std::uint32_t s = sequence.load(relaxed);
    // An odd sequence marks a write in progress, and the release fence keeps the field stores from
    // becoming visible ahead of it. The plain load and store of the counter allow a single writer.
    sequence.store(s + 1, relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    position.store(pos, relaxed);
    timeMicros.store(micros, relaxed);
    sequence.store(s + 2, std::memory_order_release);
}

// Retries while a write is in progress or the sequence moved during the copy, so position and time
// come from the same publish. The loop has no bound and depends on the writer finishing.
std::pair<std::int64_t, std::int64_t> TransportPositionRecord::read() const noexcept
{
    for (;;) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        const std::int64_t p = position.load(relaxed);
        const std::int64_t t = timeMicros.load(relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(relaxed) == before)
            return {p, t};
    }
}

// Same scheme as TransportPositionRecord::read: the three values belong to one publishJumps call.
JumpTracker::Values JumpTracker::read() const noexcept
{
    for (;;) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        Values v{expected.load(relaxed), missed.load(relaxed), jumpedTo.load(relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(relaxed) == before)
            return v;
    }
}

bool feedHostPosition(HostPositionFeed& feed, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      double sampleRate, std::int32_t numSamples, std::int64_t nowMicros) noexcept
{
    if (!position.hasValue())
        return false;
    const juce::AudioPlayHead::PositionInfo& info = *position;
    const bool playing = info.getIsPlaying();
    feed.transportPlaying = playing;

    const auto time = info.getTimeInSamples();
    const auto ppq = info.getPpqPosition();
    const auto bpm = info.getBpm();
    if (time.hasValue() && playing && ppq.hasValue() && bpm.hasValue()) {
        HostPositionSample n{};
        n.sampleRate = sampleRate;
        n.startSample = *time;
        n.endSample = *time + numSamples;
        n.ppq = *ppq;
        n.bpm = *bpm;
        n.lastBlockStart = n.startSample;
        // The bar start is taken over only along with a valid meter; otherwise the sample keeps
        // its default meter and bar.
        if (const auto sig = info.getTimeSignature(); sig.hasValue() && midi::meterValid(sig->numerator, sig->denominator)) {
            n.numerator = sig->numerator;
            n.denominator = sig->denominator;
            if (const auto bar = info.getPpqPositionOfLastBarStart(); bar.hasValue() && std::isfinite(*bar))
                n.lastBarPpq = *bar;
        }
        // The comparisons also reject a NaN tempo. A negative beat position passes only after
        // sample 0: -1.0 is refused at sample 0 and accepted at sample 480.
        const bool usable = std::isfinite(n.ppq) && std::isfinite(sampleRate) && sampleRate > 0.0 && numSamples > 0
            && n.bpm >= 1.0 && n.bpm <= 1000.0 && (n.startSample > 0 || n.ppq >= 0.0);
        if (usable)
            runSampleRules(feed, n, numSamples);
    }

    // A block whose tempo data was missing or refused still updates the transport position; only a
    // missing sample time ends here, after the playing state has been taken over.
    if (!time.hasValue())
        return false;
    feed.transportPosition = *time;
    feed.transportKnown = true;
    feed.transportRecord.publish(*time, nowMicros);
    return true;
}

void feedFilePosition(HostPositionFeed& feed, bool playing, std::int64_t position, std::int64_t nowMicros) noexcept
{
    feed.transportPlaying = playing;
    feed.transportPosition = position;
    feed.transportKnown = true;
    feed.transportRecord.publish(position, nowMicros);
}

// Gives how far past its origin a start still counts as one. At 48000 Hz with latency 512 the
// floor of 4512 wins; with a blockDelay of 512 and a lead of 200 ms in the reaper case it is 512 +
// 1792 + 9600 = 11904. Negative inputs count as 0, and without a usable rate the floor is 4145.
double startWindowSamples(const StartWindowInput& in) noexcept
{
    const double latency = std::max(0, in.latency);
    if (in.standalone)
        return latency;
    const double rate = in.sampleRate;
    const double floor = rate > 0.0 ? 0.094 * rate : 4145.0;
    double reaper = 0.0;
    if (in.reaper && rate > 0.0) {
        const double blockDelay = 3.5 * std::max(0, in.reaperTiming.blockDelay);
        const double lead = in.anticipativeThread
            ? std::min(std::max(0, in.reaperTiming.anticipativeLeadMs), 5000) * rate / 1000.0
            : 0.0;
        reaper = std::max(0.0, blockDelay + lead);
    }
    return std::max(latency + reaper, floor);
}

namespace {

void publishJumps(JumpTracker& j, std::int64_t expected, std::int64_t missed, std::int64_t jumpedTo) noexcept
{
    // Unchanged values leave the sequence alone, so readers are not made to retry for nothing.
    if (j.expected.load(relaxed) == expected && j.missed.load(relaxed) == missed && j.jumpedTo.load(relaxed) == jumpedTo)
        return;
    const std::uint32_t s = j.sequence.load(relaxed);
    j.sequence.store(s + 1, relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    j.expected.store(expected, relaxed);
    j.missed.store(missed, relaxed);
    j.jumpedTo.store(jumpedTo, relaxed);
    j.sequence.store(s + 2, std::memory_order_release);
}

void closeTrace(HostPositionFeed& f, bool cutShort) noexcept
{
    // Needs an open trace, since activeTrace is used as an index. The counter is raised last, with
    // release, so a reader that sees the new count also sees the finished record.
    StartTrace& t = f.traces[static_cast<std::size_t>(f.activeTrace)];
    t.complete.store(cutShort ? 0 : 1, relaxed);
    t.cutShort.store(cutShort ? 1 : 0, relaxed);
    f.activeTrace = -1;
    f.traceCounter.fetch_add(1, std::memory_order_release);
}

}  // namespace

void trackTransportStart(HostPositionFeed& f, const StartWindowInput& in, std::int32_t numSamples,
                         std::int64_t nowMicros) noexcept
{
    const std::int64_t pos = f.transportPosition;
    const bool playing = f.transportPlaying;
    // An unknown or negative position changes nothing but the remembered playing state, so an
    // armed start or an open trace stays as it was.
    if (!f.transportKnown || pos < 0) {
        f.previousPlaying = playing;
        return;
    }
    const double w = startWindowSamples(in);
    const double h = in.sampleRate > 0.0 ? 0.5 * in.sampleRate : 22050.0;
    const bool startEdge = playing && !f.previousPlaying;

    if (!playing) {
        f.stopPosition = pos;
        f.stopMicros = nowMicros;
        if (f.armed) {
            f.armed = false;
            f.startPending.store(0, relaxed);
        }
    } else {
        if (startEdge) {
            // A negative clock value on either side counts as recent, leaving the decision to the
            // distance alone.
            const bool recentStop = nowMicros - f.stopMicros < kStopMemoryMicros || nowMicros < 0 || f.stopMicros < 0;
            const bool nearStop = f.stopPosition >= 0 && std::fabs(static_cast<double>(pos - f.stopPosition)) <= h;
            // A start close to the stop keeps the stop position as its origin. At 48000 Hz,
            // stopping at 96000 and starting at 95000 gives 96000; starting at 200000 is beyond
            // the 24000 limit and gives 200000.
            f.origin = recentStop && nearStop ? f.stopPosition : pos;
            f.armed = true;
            f.lastInWindow = -1;
        } else if (!f.armed) {
            f.lastInWindow = pos;
        }
        if (f.armed) {
            const auto o = static_cast<double>(f.origin);
            const auto p = static_cast<double>(pos);
            // The position must stay inside the window and must not move backwards. For origin
            // 96000, w 4512 and h 24000 it may run from 72000 up to, but not including, 100512.
            if (p - w < o && o - h <= p && pos >= f.lastInWindow) {
                f.lastInWindow = pos;
                // The flag is raised on the first playing block only, so later blocks in the
                // window do not raise it again. The origin is stored before it, and the release
                // makes it visible to a reader that acquires the flag.
                if (startEdge) {
                    f.startOrigin.store(f.origin, relaxed);
                    f.startPending.store(1, std::memory_order_release);
                }
            } else {
                // Once the window is left, the start stays disarmed until playback stops and
                // starts again.
                f.armed = false;
                f.startPending.store(0, relaxed);
            }
        }
    }

    // Jump tracker.
    if (playing) {
        const std::int64_t expected = f.jumps.expected.load(relaxed);
        std::int64_t missed = f.jumps.missed.load(relaxed);
        std::int64_t jumpedTo = f.jumps.jumpedTo.load(relaxed);
        // An expected position of -1 means there was no playing block to continue. If 1024 was
        // expected and 4096 comes, missed is 1024 and jumpedTo 4096; both stay until the next jump
        // or a stop.
        if (expected >= 0 && pos != expected) {
            missed = expected;
            jumpedTo = pos;
        }
        publishJumps(f.jumps, pos + numSamples, missed, jumpedTo);
    } else {
        publishJumps(f.jumps, -1, -1, -1);
    }

    // Start trace.
    if (startEdge) {
        // Closing raises the counter, so this must come before the slot is chosen: the new trace
        // then takes the other record and the one just closed stays readable.
        if (f.activeTrace >= 0)
            closeTrace(f, true);
        f.activeTrace = static_cast<std::int32_t>(f.traceCounter.load(relaxed) & 1u);
        StartTrace& t = f.traces[static_cast<std::size_t>(f.activeTrace)];
        t.stopPosition.store(f.stopPosition, relaxed);
        t.startPosition.store(pos, relaxed);
        t.origin.store(f.origin, relaxed);
        t.startMicros.store(nowMicros, relaxed);
        t.count.store(0, relaxed);
        t.complete.store(0, relaxed);
        t.cutShort.store(0, relaxed);
        for (auto& e : t.entries) {
            e.position.store(0, relaxed);
            e.elapsedMicros.store(0, relaxed);
            e.numSamples.store(0, relaxed);
            e.playing.store(0, relaxed);
        }
    }
    if (f.activeTrace >= 0) {
        StartTrace& t = f.traces[static_cast<std::size_t>(f.activeTrace)];
        const std::int64_t elapsed = nowMicros - t.startMicros.load(relaxed);
        // A block arriving after the time limit closes the trace without being recorded.
        if (elapsed >= kStartTraceMicros) {
            closeTrace(f, false);
        } else {
            const std::int32_t c = t.count.load(relaxed);
            StartTraceEntry& e = t.entries[static_cast<std::size_t>(c)];
            e.position.store(pos, relaxed);
            e.elapsedMicros.store(elapsed, relaxed);
            e.numSamples.store(numSamples, relaxed);
            e.playing.store(playing ? 1 : 0, relaxed);
            t.count.store(c + 1, relaxed);
            // A full trace counts as complete even if this block is a stop. Closing here also
            // keeps the next index inside the entries. A stop before that is recorded as the last
            // entry and marks the trace as cut short.
            if (c + 1 >= kStartTraceEntries)
                closeTrace(f, false);
            else if (!playing)
                closeTrace(f, true);
        }
    }
    // Kept for the next call, which finds its start edge by comparing with it.
    f.previousPlaying = playing;
}

bool takeClosedTrace(const HostPositionFeed& feed, std::uint32_t& seenCounter, StartTraceCopy& out) noexcept
{
    for (;;) {
        const std::uint32_t counter = feed.traceCounter.load(std::memory_order_acquire);
        if (counter == seenCounter)
            return false;
        // The trace that raised the counter to its present value lies in the slot of the count
        // before: counter 5 reads slot 0. If several traces closed since the last call, only the
        // newest is returned.
        const StartTrace& t = feed.traces[(counter - 1u) & 1u];
        out.stopPosition = t.stopPosition.load(relaxed);
        out.startPosition = t.startPosition.load(relaxed);
        out.origin = t.origin.load(relaxed);
        out.startMicros = t.startMicros.load(relaxed);
        // The clamp keeps the count within the entries even if the copy overlaps a rewrite and is
        // thrown away below.
        out.count = std::clamp(t.count.load(relaxed), 0, kStartTraceEntries);
        out.complete = t.complete.load(relaxed) != 0;
        out.cutShort = t.cutShort.load(relaxed) != 0;
        for (int i = 0; i < kStartTraceEntries; ++i) {
            const StartTraceEntry& e = t.entries[static_cast<std::size_t>(i)];
            out.entries[static_cast<std::size_t>(i)] = StartTraceCopy::Entry{
                e.position.load(relaxed), e.elapsedMicros.load(relaxed), e.numSamples.load(relaxed), e.playing.load(relaxed) != 0};
        }
        // Keeps the copies above from moving past the second look at the counter, which decides
        // whether they are valid. If it changed, the loop copies the newer trace over this one.
        std::atomic_thread_fence(std::memory_order_acquire);
        // The writer refills this record only after starting the trace after next.
        if (feed.traceCounter.load(relaxed) == counter) {
            seenCounter = counter;
            return true;
        }
    }
}

}  // namespace kv6::render
