/*
 * Turns the host's reported position into what a block needs to know: which timeline stretches it
 * covers, whether the host runs at another rate, and where playback was anchored. The segment
 * cursor and the rate tracker carry state from one block to the next, so blocks must be passed in
 * playing order, once each. The result and report are rewritten per call, while the anchor goes
 * into the analysis feed, which picks up the pending re-arm later.
 */
#include "audio/block/TransportSegments.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

namespace {

// Positions beyond +-2^61 samples (millions of years) are held there, so no
// sum of a position and a block length can overflow.
constexpr std::int64_t kPositionLimit = std::int64_t{1} << 61;

std::int64_t held(std::int64_t position) noexcept
{
    return std::clamp(position, -kPositionLimit, kPositionLimit);
}

}  // namespace

void planBlockSegments(BlockSegments& result, SegmentCursor& cursor, const TransportRecord& t, std::int64_t frames) noexcept
{
    // Old entries in segments are not cleared; count tells how many are meaningful.
    result.kind = 0;
    result.count = 0;
    if (t.playing == 0) {
        result.kind = 3;
        // Dropping the cursor makes the first block after a stop count as continuous wherever it
        // starts.
        cursor.valid = 0;
        return;
    }
    // A block without a host position carries on from the cursor, or from 0 when there is no
    // cursor either.
    std::int64_t p = held(t.positionValid != 0 ? t.position : (cursor.valid != 0 ? cursor.next : 0));
    const std::int64_t loopStart = held(t.loopStart);
    const std::int64_t loopEnd = held(t.loopEnd);
    const bool loopOn = t.loopValid != 0 && loopEnd > loopStart;

    if (loopOn && p == loopEnd && cursor.valid != 0 && p == cursor.next) {
        // The host stopped at the loop end without wrapping: the planner wraps.
        result.kind = 2;
        p = loopStart;
    } else if (cursor.valid != 0 && p != cursor.next) {
        result.kind = p < cursor.next ? 2 : 1;
    }

    // Frame counts beyond 32 bits never fit a segment record.
    frames = std::min<std::int64_t>(frames, 0x7fffffff);
    if (frames > 0 && loopOn) {
        std::int64_t offset = 0;
        std::int64_t next = p;
        while (result.count < 2) {
            const std::int64_t remaining = frames - offset;
            // A position at or past the loop end plays straight on without wrapping. With a loop
            // of 0 to 1000, a block of 256 at 900 becomes 100 frames at 900 and 156 frames at 0
            // with offset 100.
            const std::int64_t length = p < loopEnd ? std::min(loopEnd - p, remaining) : remaining;
            if (length <= 0)
                break;
            result.segments[static_cast<std::size_t>(result.count)] = {p, static_cast<std::int32_t>(length),
                                                                        static_cast<std::int32_t>(offset)};
            ++result.count;
            // A segment that reaches the loop end exactly at the block's end leaves the cursor on
            // loopEnd, not loopStart. The next block can then be seen as a wrap whether the host
            // reports the loop start or stays at the end.
            if (p >= loopEnd || p + length < loopEnd)
                next = p + length;
            else
                next = offset + length < frames ? loopStart : loopEnd;
            offset += length;
            p = next;
            if (offset >= frames)
                break;
        }
        cursor.next = next;
    } else if (frames > 0) {
        result.segments[0] = {p, static_cast<std::int32_t>(frames), 0};
        result.count = 1;
        cursor.next = p + frames;
    } else {
        cursor.next = p;
    }
    cursor.valid = 1;
}

void resetHostRate(HostRateTracker& tracker) noexcept
{
    tracker = HostRateTracker{};
}

// Compares the distance d the host moved with the length L of the previous block. With blocks of
// 512 and moves of 256, the first odd move makes a candidate of ratio 0.5 (state 1) and the next
// one locks it (state 2). The early returns leave the default report, which counts as settled.
void trackHostRate(HostRateReport& report, HostRateTracker& tr, bool playing, bool positionValid, std::int64_t position,
                   std::int64_t frames, bool continuous, bool reposition, std::int64_t latency) noexcept
{
    report = HostRateReport{};
    position = held(position);
    if (frames <= 0 || !positionValid || !playing) {
        resetHostRate(tr);
        return;
    }
    if (tr.valid == 0) {
        tr.valid = 1;
        tr.lastPosition = position;
        tr.lastLength = frames;
        tr.framesBefore = 0;
        return;
    }
    std::int64_t d = 0;
    if (__builtin_sub_overflow(position, tr.lastPosition, &d))
        d = 0;  // a step beyond 63 bits is no rate at all
    const std::int64_t L = tr.lastLength;
    // Frames played up to the start of this block, counted since tracking began; the clock that
    // positions are measured against.
    const std::int64_t F = tr.framesBefore + L;
    const double ratioSeen = L != 0 ? static_cast<double>(d) / static_cast<double>(L) : 0.0;
    const bool regular = continuous || d == L;
    const bool plausible = d > 0 && L > 0 && ratioSeen >= 0.1 && ratioSeen <= 4.0;

    bool suspect = false;
    if (tr.locked != 0) {
        const double expected = tr.ratio * static_cast<double>(L) + static_cast<double>(tr.lastPosition);
        if (std::fabs(static_cast<double>(position) - expected) <= 2.0) {
            report.state = 2;
            report.suppressMap = report.continuous = 1;
            // The ratio is averaged from the lock anchor rather than from the last block, so the
            // rounding of single positions weighs less as the run grows.
            if (tr.lockFrames < F)
                tr.ratio = static_cast<double>(position - tr.lockPosition) / static_cast<double>(F - tr.lockFrames);
            report.ratio = tr.ratio;
        } else if (!regular) {
            // An irregular move at a believable rate gives up the lock and becomes a new
            // candidate. Any other irregular move is taken as a jump: the ratio stays and the
            // anchor moves here.
            if (plausible) {
                tr.locked = 0;
                suspect = true;
            } else {
                report.state = 3;
                report.suppressMap = 1;
                tr.lockPosition = position;
                tr.lockFrames = F;
                report.ratio = tr.ratio;
            }
        } else {
            tr.locked = 0;
            report.state = 4;
            report.suppressMap = report.continuous = 1;
            tr.holding = 1;
            tr.holdRemaining = std::max<std::int64_t>(0, latency);
        }
    } else if (tr.candidate != 0 && d != L && plausible
               && std::fabs(static_cast<double>(d) - static_cast<double>(L) * tr.candidateRatio) <= 1.5) {
        tr.locked = 1;
        tr.candidate = 0;
        // The anchor is the start of the block that raised the suspicion, so the first ratio
        // already spans two blocks.
        tr.lockPosition = tr.candidatePosition;
        tr.lockFrames = tr.candidateFrames;
        tr.ratio = F != tr.candidateFrames ? static_cast<double>(position - tr.candidatePosition)
                                                 / static_cast<double>(F - tr.candidateFrames)
                                           : ratioSeen;
        report.state = 2;
        report.suppressMap = report.continuous = 1;
        report.ratio = tr.ratio;
    } else {
        suspect = !regular && plausible;
        if (!suspect)
            tr.candidate = 0;
    }
    if (suspect) {
        tr.candidate = 1;
        tr.candidatePosition = tr.lastPosition;
        tr.candidateFrames = tr.framesBefore;
        tr.candidateRatio = ratioSeen;
        report.state = 1;
        report.ratio = ratioSeen;
        report.restartFrom = tr.lastPosition;
        // restartTo is where rate one would have arrived, and is set just when the host fell short
        // of it.
        if (d < L)
            report.restartTo = tr.lastPosition + L;
    }

    // The hold after the return to rate one keeps the map quiet.
    // A hold that has run out ends, so the tracker settles again.
    if (tr.holding != 0 && report.state != 4) {
        if (tr.holdRemaining > 0) {
            if (report.state == 0)
                report.suppressMap = 1;
            tr.holdRemaining -= frames;
        }
        if (tr.holdRemaining <= 0) {
            tr.holdRemaining = 0;
            tr.holding = 0;
        }
    }
    if ((report.state == 0 || report.state == 1 || report.state == 3) && reposition) {
        tr.holding = 0;
        tr.holdRemaining = 0;
    }
    report.settled = report.state == 0 && tr.holding == 0 ? 1 : 0;
    tr.lastPosition = position;
    tr.lastLength = frames;
    tr.framesBefore = F;
}

void armPlayAnchor(AnalysisFeed& feed, std::int64_t position, const LaneInputSet& inputs) noexcept
{
    PlayAnchor& a = feed.anchor;
    a.position = position;
    a.armed.fill(1);
    a.firstHit.fill(-1);
    for (std::size_t k = 0; k < kFeedLanes; ++k) {
        const StereoInput& in = inputs.lanes[k];
        float peak = 0.0f;
        const std::int32_t n = std::min({4, in.frames, inputs.frames});
        // A lane with a missing channel or no frames is still armed, with a start peak of 0.
        // Non-finite samples count as 0 too.
        if (in.left != nullptr && in.right != nullptr && n > 0) {
            for (std::int32_t i = 0; i < n; ++i) {
                const float l = std::fabs(in.left[i]);
                const float r = std::fabs(in.right[i]);
                peak = std::max({peak, std::isfinite(l) ? l : 0.0f, std::isfinite(r) ? r : 0.0f});
            }
        }
        a.startPeak[k] = peak;
        // The feed's hold-off starts over from the anchor at the lane's next block.
        feed.rearmPending[k] = true;
        feed.rearmOrigin[k] = position;
        feed.rearmPeak[k] = peak;
    }
}

}  // namespace kv6::render
