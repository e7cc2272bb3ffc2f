/*
 * Renders audio ahead of the playhead in background jobs, so that playback can continue from a
 * position already prepared. decide() takes the current facts, picks a target among region starts,
 * the loop start and the playhead, and schedules one of three jobs; araWarmPending admits one at a
 * time. A job renders short chunks, holding the callback lock and then the model's read gate, and
 * lets both go between chunks. Because a host block, an edit or a setting may come in between, it
 * checks its conditions again under the lock before going on. Results go into the shared
 * AraWarmUpRecord. The code also renews source readers and publishes the sample ranges that marked
 * regions own.
 */
#include "processor/ara/AraWarmUp.h"

#include "ara/SourceReaders.h"
#include "platform/Threads.h"
#include "processor/ara/AraTimeline.h"
#include "processor/block/BlockEntry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

namespace kv6::araside {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr const char* kWarmThreadName = "Kolvaren6 ARA Warm";
// Most samples rendered in one hold of the callback lock; at a rate of 48000 this is about 10.7 ms
// of audio.
constexpr int kChunk = 512;

// Clears the pending flag on every exit of a job.
struct PendingClear {
    std::atomic<bool>& pending;
    ~PendingClear() { pending.store(false); }
};

void raiseTo(std::atomic<float>& longest, float value) noexcept
{
    // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a
    // value at least as large.
    float seen = longest.load(relaxed);
    while (value > seen && !longest.compare_exchange_weak(seen, value, relaxed))
        ;
}

// No continuation until the job publishes its own.
void dropContinuation(block::AraWarmUpRecord& w) noexcept
{
    // Both callers hold the callback lock, so another holder of it never finds these four fields
    // half cleared.
    w.aheadNextPosition.store(-1, relaxed);
    w.aheadValid.store(0, relaxed);
    w.aheadLastBlock.store(0, relaxed);
    w.aheadLatency.store(-1, relaxed);
}

// Differences of positions that may be -1, INT64_MIN marks or far targets.
std::int64_t distanceOf(std::int64_t from, std::int64_t to) noexcept
{
    std::int64_t d = 0;
    // Saturates instead of overflowing: from -1 to the largest position gives the largest value,
    // not a negative one.
    if (__builtin_sub_overflow(to, from, &d))
        return to > from ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return d;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    // A sum can overflow only if both numbers have the same sign, so the sign of b alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

}  // namespace

// Only positions at or past the loop's end are folded. With a loop of 100 to 200, 250 becomes 150
// and 200 becomes 100, while 50, before the loop, stays 50.
std::int64_t foldIntoLoop(std::int64_t p, WarmLoop loop) noexcept
{
    if (!loop.valid() || p < loop.end)
        return p;
    const std::int64_t length = loop.end - loop.start;
    return loop.start + distanceOf(loop.start, p) % length;
}

// Forward distance from p to q, going round the loop's end if needed. In a loop of 100 to 200,
// from 180 to 120 is -60, which becomes 40. An empty loop would divide by zero, so callers check
// the loop first.
std::int64_t loopDistance(std::int64_t p, std::int64_t q, WarmLoop loop) noexcept
{
    const std::int64_t length = loop.end - loop.start;
    std::int64_t d = (q - p) % length;
    return d < 0 ? d + length : d;
}

// Keeps the nearest target ahead of c.from. If both positions lie in a loop being played, a target
// behind is still reached after the wrap and is measured that way; otherwise one behind is
// dropped.
void considerBridgeTarget(BridgeCandidates& c, std::int64_t q) noexcept
{
    const auto inLoop = [&c](std::int64_t x) { return x >= c.loop.start && x < c.loop.end; };
    std::int64_t d = distanceOf(c.from, q);
    if (c.looping && c.loop.valid() && inLoop(c.from) && inLoop(q)) {
        d = loopDistance(c.from, q, c.loop);
    } else if (d < 0) {
        return;
    }
    // A target of -1 means none yet. The strict comparison lets the first of two equally near
    // targets stay.
    if (c.target == -1 || d < c.distance) {
        c.target = q;
        c.distance = d;
    }
}

// The region as a half-open sample range. Times or a rate that are not finite give the empty range
// 0, 0, which contains no position.
std::pair<std::int64_t, std::int64_t> regionSamples(const ara::AraPlaybackRegion6& region, double rate) noexcept
{
    const auto sample = [rate](double t) {
        constexpr double kLimit = 4.0e18;
        const double v = std::floor(t * rate + 0.5);
        // Clamped before the cast, because converting a double outside the 64-bit range is
        // undefined.
        return static_cast<std::int64_t>(std::clamp(v, -kLimit, kLimit));
    };
    const double t = region.startInPlaybackTime;
    if (!std::isfinite(t) || !std::isfinite(region.durationInPlaybackTime) || !std::isfinite(rate))
        return {0, 0};
    const std::int64_t s = sample(t);
    // The end is rounded from the end time, not from a rounded duration, so a region that ends
    // where the next begins also meets it in samples. A negative duration gives an empty range at
    // s.
    const std::int64_t e = std::max(sample(std::max(t + region.durationInPlaybackTime, t)), s);
    return {s, e};
}

// ------------------------------------------------------------------------------------------------
// Readers and the timeline

int AraWarmUp::refreshWarmReaders(ara::AraPlaybackRenderer6& renderer, ara::ModelGate& gate, double nowMs)
{
    int made = 0;
    // The replaced readers die after the gate opens again.
    std::vector<std::unique_ptr<ara::WarmSourceReader>> old;
    {
        // The gate is held for writing while the reader table changes; an unprepared renderer is
        // left untouched.
        const ara::ScopedModelWrite write(gate);
        if (!renderer.prepared)
            return 0;
        ara::fillRendererReaders(renderer, ara::araReaderThread());
        for (const ara::AraPlaybackRegion6* region : renderer.regions) {
            const ara::AraAudioSource6* source = region != nullptr ? region->source() : nullptr;
            if (source == nullptr)
                continue;
            const auto found = renderer.readers.find(source);
            if (found == renderer.readers.end())
                continue;
            std::unique_ptr<ara::WarmSourceReader>& warm = found->second.warm;
            // One recorded failure is enough to count a reader as broken, as is a missing or
            // invalid inner reader.
            const bool broken = warm != nullptr
                && (warm->reader == nullptr || !warm->reader->isValid() || warm->failures.load() > 0);
            // A missing reader is made at once, but a broken one must be older than 500 ms, so a
            // source that keeps failing does not get a new reader on each call.
            if (warm != nullptr && !(broken && nowMs - warm->createdMs > 500.0))
                continue;
            auto fresh = std::make_unique<ara::WarmSourceReader>();
            fresh->reader = std::make_unique<ara::SourceReader>(*source);
            fresh->createdMs = nowMs;
            old.push_back(std::move(warm));
            warm = std::move(fresh);
            ++made;
        }
    }
    return made;
}

// Publishes the sample ranges owned by marked records and returns true if a new list went out. A
// fingerprint of times, order and marks spares the cutting when nothing changed.
bool AraWarmUp::publishTimeline(const std::vector<ara::AraRegionRecord>& records, const std::vector<bool>& marked)
{
    // A tick ends every use of a list read on this thread before it.
    pieces.passEpoch();
    std::uint64_t print = 0x14650fb0739d0383ull;
    const auto fold = [&print](std::uint64_t v) { print = (print ^ v) * 0x100000001b3ull; };
    std::int64_t lastEnd = 0;
    bool anySpan = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ara::AraRegionRecord& r = records[i];
        fold(static_cast<std::uint64_t>(r.playStart));
        fold(static_cast<std::uint64_t>(r.playEnd));
        fold(static_cast<std::uint64_t>(r.order));
        // A record without an entry in marked is treated as unmarked, here and in the selection
        // below.
        fold(i < marked.size() && marked[i] ? 1u : 2u);
        if (r.playEnd > r.playStart) {
            anySpan = true;
            lastEnd = std::max(lastEnd, r.playEnd);
        }
    }
    // Without piecesPublished, a first call whose fingerprint happened to equal the stored value
    // would publish nothing. Retired lists are freed on unchanged calls too.
    if (piecesPublished && print == araTimelineFingerprint) {
        pieces.retired.freePassed(pieces.epoch.load());
        return false;
    }
    araTimelineFingerprint = print;
    auto list = std::make_unique<std::vector<PieceRange>>();
    // The cut runs from 0 to lastEnd, so regions that end at or before 0 leave an empty list,
    // which is still published.
    if (anySpan && lastEnd > 0) {
        for (const ara::TimelinePiece& piece : ara::cutTimeline(records.data(), records.size(), lastEnd)) {
            if (piece.owner == nullptr)
                continue;
            // The owner points into records, so the pointer difference is the record's index and
            // finds its mark.
            const auto index = static_cast<std::size_t>(piece.owner - records.data());
            if (index >= marked.size() || !marked[index])
                continue;
            // Touching ranges merge even across different owners: 0 to 100 followed by 100 to 250
            // becomes 0 to 250.
            if (!list->empty() && list->back().end == piece.start)
                list->back().end = piece.end;
            else
                list->push_back({piece.start, piece.end});
        }
    }
    {
        const std::lock_guard<std::mutex> lock(piecesSwap);
        pieces.publish(std::move(list));
        piecesPublished = true;
    }
    pieces.retired.freePassed(pieces.epoch.load());
    return true;
}

std::int64_t AraWarmUp::rendererPiecesCount()
{
    const std::vector<PieceRange>* list = pieces.read();
    // -1 tells that no list was published yet, while 0 means a published list without ranges.
    const std::int64_t n = list != nullptr ? static_cast<std::int64_t>(list->size()) : -1;
    pieces.passEpoch();
    return n;
}

std::vector<PieceRange> AraWarmUp::rendererPieces()
{
    const std::vector<PieceRange>* list = pieces.read();
    // The list is copied before the epoch passes, because after that it may be freed.
    std::vector<PieceRange> out = list != nullptr ? *list : std::vector<PieceRange>{};
    pieces.passEpoch();
    return out;
}

// The values are loaded one after another while a job may be running, so they need not belong to
// the same moment. Counting the pieces also passes the epoch, which ends the use of a list read
// earlier on this thread.
AraWarmUp::Status AraWarmUp::status()
{
    Status st;
    st.pieces = rendererPiecesCount();
    st.bridgeStatus = araBridgeStatus.load();
    st.bridgePlayhead = araBridgePlayhead.load();
    st.started = araWarmStarted.load();
    st.completed = araWarmCompleted.load();
    st.abandoned = araWarmAbandoned.load();
    st.bridgesDone = araBridgesDone.load();
    st.jobsDone = araWarmJobsDone.load();
    st.reportPosition = araWarmReportPosition.load();
    st.reportLatency = araWarmReportLatency.load();
    st.pending = araWarmPending.load();
    return st;
}

// ------------------------------------------------------------------------------------------------
// Scheduling

bool AraWarmUp::enabled() const noexcept { return host.enabled != nullptr && host.enabled->load(relaxed); }

double AraWarmUp::now() const { return host.nowMs ? host.nowMs() : ara::araNowMs(); }

void AraWarmUp::pause(int ms) const
{
    if (host.sleepMs)
        host.sleepMs(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void AraWarmUp::yieldChunk() const
{
    if (host.yield)
        host.yield();
    else
        std::this_thread::yield();
}

// A post hook takes precedence. Otherwise a pool is made on first use, and its single thread runs
// the jobs one after another.
void AraWarmUp::schedule(std::function<void()> job)
{
    if (host.post) {
        host.post(std::move(job));
        return;
    }
    if (host.pool == nullptr)
        return;
    if (*host.pool == nullptr)
        *host.pool = std::make_unique<juce::ThreadPool>(1, 0, juce::Thread::Priority::normal);
    (*host.pool)->addJob([job = std::move(job)] {
        // JUCE names its pool threads "Pool"; the OS keeps 15 bytes of ours.
        platform::setCurrentThreadName(kWarmThreadName);
        job();
    });
}

// Works through its conditions in numbered steps and returns at the first that fails. The result
// speaks of the two jobs scheduled at the end; a bridge planned on the way returns false here.
bool AraWarmUp::decide(const WarmFacts& f, const ara::AraRenderer& renderer)
{
    const block::AraWarmUpRecord* record = host.record;
    // Stored ahead of the early returns, because a bridge job takes this hash as its token.
    currentStateHash.store(f.stateHash);
    if (record == nullptr || !(f.aax || !f.offline))
        return false;
    if (!f.classifierLatencyActive || !f.modelWorkerRunning || !f.modelStatusReady || !f.bound || !enabled()
        || araWarmPending.load())
        return false;
    const double t = now();
    // The state must have stood still for a second, so a run of quick changes does not start a job
    // for each of them. A hash of 0 counts as no state.
    if (f.stateHash == 0 || t - f.stateHashChangedMs < 1000.0 || !f.rendererPrepared)
        return false;
    // 1
    const bool fromTransport = f.transportPosition >= 0;
    // The transport's position is preferred; a negative one means it is not available, and the
    // render position with its own playing flag is used instead.
    const std::int64_t pos = fromTransport ? f.transportPosition : f.renderPosition;
    const bool playing = fromTransport ? f.transportPlaying : f.renderPlaying;
    if (pos < 0)
        return false;
    // 2
    if (!f.aax && (!fromTransport || playing || f.analysing || f.readersStale))
        return false;
    // 3
    const double idleMs = t - record->lastBlockMs.load(relaxed);
    const WarmLoop loop = f.loop;
    bool inLoop = false;
    if (!playing) {
        if (idleMs < 1000.0)
            return false;
    } else {
        // A bridge may be planned after 100 ms without a host block, while the other jobs need a
        // full second.
        if (loop.valid() && idleMs >= 100.0 && araPlanBridge(renderer, loop))
            return false;
        if (idleMs < 1000.0)
            return false;
        inLoop = loop.valid() && pos >= loop.start && pos < loop.end;
    }
    // 4
    BridgeCandidates c;
    c.looping = inLoop;
    c.from = pos;
    c.loop = loop;
    bool inside = false;
    for (const ara::AraPlaybackRegion6* region : renderer.regions) {
        if (region == nullptr)
            continue;
        const auto [s, e] = regionSamples(*region, f.rate);
        // Stopped inside a region, the playhead itself is the target and no later region can be
        // nearer, so the search ends.
        if (!playing && s <= pos && pos < e) {
            c.target = pos;
            c.distance = 0;
            inside = true;
            break;
        }
        // While looping, region starts anywhere in the loop qualify, since those behind the
        // playhead come round again; otherwise only starts at or after it do.
        if (inLoop ? (loop.valid() && s >= loop.start && s < loop.end) : s >= pos)
            considerBridgeTarget(c, s);
        // A region that began before the loop is entered at the loop's start on each pass. With a
        // loop of 1000 to 5000, a region from 500 to 3000 adds 1000 as a target; one from 500 to
        // 5000 covers the loop to its end and adds none.
        if (inLoop && s <= loop.start && loop.start < e && (loop.end <= s || e < loop.end))
            considerBridgeTarget(c, loop.start);
    }
    // 5
    const std::int64_t chosen = c.target;
    if (chosen < 0)
        return false;
    // While playing, the target must be 1.5 to 4 seconds away; at 48000 that is 72000 to 192000
    // samples, both included.
    if (playing && !inside && !(static_cast<double>(c.distance) >= 1.5 * f.rate && static_cast<double>(c.distance) <= 4.0 * f.rate))
        return false;
    // 6
    WarmLoop passed;
    bool wrap = false;
    // The loop is passed on only if the target lies in it. wrap says that the target is reached
    // after a jump back, either because it lies behind the playhead or because the loop has
    // already gone round.
    if (loop.start >= 0 && chosen >= loop.start && chosen < loop.end) {
        passed = loop;
        if (playing && pos >= loop.start && pos < loop.end)
            wrap = chosen < pos || f.loopCounter > 0;
    }
    // 7
    const std::int64_t latency = host.totalLatency ? host.totalLatency() : 0;
    // Target, latency and state all match the last report, so the same warm-up is not run again. A
    // change in one of them is enough for a new job.
    if (chosen == araWarmReportPosition.load() && latency == araWarmReportLatency.load()
        && f.stateHash == araWarmedStateHash.load())
        return false;
    // 8, 9
    araWarmPending.store(true);
    if (f.aax) {
        const AaxJob job{chosen, latency, f.stateHash, passed, wrap};
        lastScheduled = Scheduled{Kind::aax, {}, {}, job};
        schedule([this, job] { runAax(job); });
    } else {
        const StoppedStartJob job{chosen, latency, f.stateHash, pos};
        lastScheduled = Scheduled{Kind::stoppedStart, {}, job, {}};
        schedule([this, job] { runStoppedStart(job); });
    }
    return true;
}

// Plans rendering from where the last ahead run stopped to the next region start in the loop,
// across the gap between. The record is copied under the lock so its fields belong together; a
// busy lock means no plan this time, not a wait.
bool AraWarmUp::araPlanBridge(const ara::AraRenderer& renderer, WarmLoop loop)
{
    block::AraWarmUpRecord* w = host.record;
    if (w == nullptr || !tryLock())
        return false;
    const std::int64_t c0 = w->aheadNextPosition.load(relaxed);
    const bool valid = w->aheadValid.load(relaxed) != 0;
    const std::int64_t latency = w->aheadLatency.load(relaxed);
    const WarmLoop rendered{w->aheadLoopStart.load(relaxed), w->aheadLoopEnd.load(relaxed)};
    unlock();

    const std::int64_t s = loop.start, e = loop.end;
    const bool loopOk = s < e && s >= 0;
    // The continuation may have run past the loop's end, so it is brought back into the loop
    // before distances are taken.
    const std::int64_t folded = loopOk ? foldIntoLoop(c0, loop) : c0;
    const auto inLoop = [s, e](std::int64_t x) { return x >= s && x < e; };
    const double rate = host.rate ? host.rate() : 0.0;
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    std::int64_t target = -1;
    bool inside = false;
    for (const ara::AraPlaybackRegion6* region : renderer.regions) {
        if (region == nullptr)
            continue;
        const auto [t, o] = regionSamples(*region, rate);
        if (loopOk && s <= t && t < e && inLoop(folded)) {
            const std::int64_t d = loopDistance(folded, t, loop);
            // A distance of 0 is no target: with the continuation already at a region's start
            // there is nothing to bridge.
            if (d > 0 && static_cast<std::uint64_t>(d) < best) {
                best = static_cast<std::uint64_t>(d);
                target = t;
            }
        }
        if (t <= folded && folded < o)
            inside = true;
        // For a region reaching over the loop's start, the start of the loop is the point where
        // playback enters it.
        if (loopOk && t <= s && s < o && inLoop(folded)) {
            const std::int64_t d = loopDistance(folded, s, loop);
            if (d > 0 && static_cast<std::uint64_t>(d) < best) {
                best = static_cast<std::uint64_t>(d);
                target = s;
            }
        }
    }
    const std::int64_t total = host.totalLatency ? host.totalLatency() : 0;
    araBridgePlayhead.store(c0);
    // The first failing test sets the code: 1 no valid continuation, 2 no usable loop or a
    // continuation outside it, 3 already inside a region, 4 no target, 5 rendered with another
    // loop, 6 another latency, 7 more than three seconds away. 0 goes ahead; at 48000 a distance
    // of 144000 samples still passes.
    std::int32_t status = 7;
    if (!valid)
        status = 1;
    else if (!loopOk || !inLoop(folded))
        status = 2;
    else if (inside)
        status = 3;
    else if (target < 0)
        status = 4;
    else if (rendered.start != s || rendered.end != e)
        status = 5;
    else if (total != latency)
        status = 6;
    else if (static_cast<double>(best) <= 3.0 * rate)
        status = 0;
    araBridgeStatus.store(status);
    if (status != 0)
        return false;
    araWarmPending.store(true);
    const BridgeJob job{target, latency, loop, c0, currentStateHash.load()};
    lastScheduled = Scheduled{Kind::bridge, job, {}, {}};
    schedule([this, job] { runBridge(job); });
    return true;
}

// ------------------------------------------------------------------------------------------------
// The jobs

bool AraWarmUp::tryLock() const noexcept { return host.callbackLock != nullptr && host.callbackLock->tryEnter(); }

void AraWarmUp::unlock() const noexcept { host.callbackLock->exit(); }

// A true result must be paired with leaveGate. The jobs enter only while holding the callback lock
// and leave before releasing it, and this order must stay the same in all of them.
bool AraWarmUp::enterGate() const noexcept
{
    ara::AraDocumentController6* c = host.controller ? host.controller() : nullptr;
    return c != nullptr && c->modelGate.enterRead();
}

void AraWarmUp::leaveGate() const noexcept
{
    if (ara::AraDocumentController6* c = host.controller ? host.controller() : nullptr)
        c->modelGate.leaveRead();
}

// The smaller of the two host limits. A missing hook gives 0, on which the jobs stop before
// rendering.
int AraWarmUp::chunkLimit() const
{
    const int maxBlock = host.maxBlock ? host.maxBlock() : 0;
    const int scratch = host.scratchSamples ? host.scratchSamples() : 0;
    return std::min(maxBlock, scratch);
}

void AraWarmUp::refreshPlayingHint()
{
    // A negative hint means unknown and leaves the stored flag as it was.
    const int hint = host.playingHintSource ? host.playingHintSource() : -1;
    if (hint >= 0)
        renderPlayingHint.store(hint != 0);
}

void AraWarmUp::reportSettled(block::AraWarmUpRecord& record) const
{
    const bool settled = host.engineSettled && host.engineSettled();
    record.settledReported.store(settled ? 1 : 0, relaxed);
}

// Carries an earlier ahead run on to the target, and gives up without publishing if the host or
// the record has moved since it was planned.
void AraWarmUp::runBridge(const BridgeJob& job)
{
    const PendingClear clear{araWarmPending};
    block::AraWarmUpRecord* w = host.record;
    if (!enabled() || w == nullptr || !host.controller || host.controller() == nullptr)
        return;
    const double g = w->lastBlockMs.load(relaxed);
    const double start = now();
    const WarmLoop loop = job.loop;
    const std::int64_t a = job.target, b = job.latency, c0 = job.continuation;
    std::int64_t d = -1;
    const std::int64_t f = foldIntoLoop(c0, loop);
    if (loop.valid() && f >= loop.start && f < loop.end && a >= loop.start && a < loop.end)
        d = loopDistance(f, a, loop);
    // Rendering runs ahead by the latency. With a loop of 1000 to 10000, a continuation of 9000, a
    // target of 2000 and a latency of 500, the distance is 2000 and the range is 9500 to 11500. It
    // passes the loop's end on purpose, and renderAhead receives the loop with each chunk.
    const std::int64_t from = saturatingAdd(b, c0);
    const std::int64_t u = saturatingAdd(from, d);
    const int m = chunkLimit();
    if (m <= 0)
        return;
    for (;;) {
        if (!tryLock())
            return;
        // A new block time means the host has rendered again; the other tests make sure the record
        // still describes the run being continued. Checked on each round, as the lock was free in
        // between.
        if (w->lastBlockMs.load(relaxed) != g || !enabled() || w->aheadValid.load(relaxed) == 0
            || w->aheadNextPosition.load(relaxed) != c0 || w->aheadLatency.load(relaxed) != b
            || w->aheadLoopStart.load(relaxed) != loop.start || w->aheadLoopEnd.load(relaxed) != loop.end) {
            unlock();
            return;
        }
        // Progress lives in the record, so a bridge cut short can be resumed by a later job. A
        // value outside this job's range belongs to something else and is replaced by the
        // beginning.
        std::int64_t p = w->araBridgeProgress.load(relaxed);
        if (p < from || p > u)
            p = from;
        if (p >= u) {
            // The target becomes the position to continue from. Latency and loop are not written,
            // since they were just found equal to the job's own.
            w->aheadValid.store(1, relaxed);
            w->aheadNextPosition.store(a < 0 ? -1 : a, relaxed);
            w->aheadLastBlock.store(0, relaxed);
            w->araBridgeProgress.store(-1, relaxed);
            araWarmResultPosition.store(a);
            araWarmResultLatency.store(b);
            reportSettled(*w);
            unlock();
            araWarmReportPosition.store(a);
            araWarmReportLatency.store(b);
            araBridgesDone.fetch_add(1);
            raiseTo(araBridgeLongestMs, static_cast<float>(now() - start));
            araWarmPending.store(false);
            araWarmedStateHash.store(job.token);
            return;
        }
        const int n = static_cast<int>(std::min<std::int64_t>({m, kChunk, u - p}));
        // A refused gate ends the job, but the progress stored so far stays for the next one.
        if (n <= 0 || !enterGate()) {
            unlock();
            return;
        }
        if (host.renderAhead)
            host.renderAhead(p, n, loop.start, loop.end, false);
        w->araBridgeProgress.store(p + n, relaxed);
        leaveGate();
        unlock();
        yieldChunk();
    }
}

// Prepares a start from a stopped transport: it renders the stretch leading up to the start
// position, no faster than real time, and then marks the start as ready.
void AraWarmUp::runStoppedStart(const StoppedStartJob& job)
{
    const PendingClear clear{araWarmPending};
    block::AraWarmUpRecord* w = host.record;
    ara::AraDocumentController6* c = host.controller ? host.controller() : nullptr;
    if (!enabled() || w == nullptr || c == nullptr)
        return;
    const double start = now();
    const std::int32_t epoch = w->araTransportEpoch.load(relaxed);
    const std::int64_t x = job.start, b = job.latency;
    // The job holds as long as the epoch is unchanged and the playhead has not been moved. Once
    // playback runs the position may change, so it is no longer compared.
    const auto valid = [&] {
        return w->araTransportEpoch.load(relaxed) == epoch && enabled()
            && (c->transportPosition.load() == job.transportPosition || c->transportPlaying.load() != 0);
    };
    const auto latencyHolds = [&] { return (host.totalLatency ? host.totalLatency() : 0) == b; };
    const auto lock = [&] {
        // Retries with pauses of 1 ms, at most 50 of them, and stops early when the job is no
        // longer valid.
        for (int sleeps = 0;; ++sleeps) {
            if (tryLock())
                return true;
            if (!valid() || sleeps >= 50)
                return false;
            pause(1);
        }
    };
    // 2, 3
    if (!lock())
        return;
    if (!latencyHolds() || !valid()) {
        unlock();
        return;
    }
    // The old continuation goes first, so the record offers none while this job renders over
    // several holds of the lock.
    dropContinuation(*w);
    if (host.resetAheadRun)
        host.resetAheadRun();
    w->aheadLoopStart.store(-1, relaxed);
    w->aheadLoopEnd.store(-1, relaxed);
    const std::int64_t r = host.planAheadRange ? host.planAheadRange(b) : 0;
    w->araWarmStartPosition.store(x, relaxed);
    w->araWarmStartLatency.store(b, relaxed);
    // Ready stays 0 until the whole stretch is rendered; it is raised near the end, under the
    // lock.
    w->araWarmStartReady.store(0, relaxed);
    w->araWarmStartMark.store(std::numeric_limits<std::int64_t>::min(), relaxed);
    unlock();
    // From here on each exit counts as abandoned or completed. The returns above come before the
    // count and appear in neither.
    araWarmStarted.fetch_add(1);
    araWarmLastStart.store(x);
    const auto abandon = [this] { araWarmAbandoned.fetch_add(1); };

    // 4
    const double rate = host.rate ? host.rate() : 0.0;
    const int chunk = chunkLimit();
    if (chunk <= 0)
        return abandon();
    const std::int64_t u = saturatingAdd(x, b);
    // Begins a quarter second earlier than the planned range asks. With a start of 96000, a
    // latency of 1000, a range of 24000 and a rate of 48000, the end is 97000 and rendering begins
    // at 61000.
    std::int64_t p = saturatingAdd(u, -saturatingAdd(std::max<std::int64_t>(r, 0),
                                                     static_cast<std::int64_t>(std::max(rate, 0.0) * 0.25)));
    // 5
    std::int64_t written = 0;
    while (p < u) {
        for (;;) {
            if (!valid())
                return abandon();
            // Compares the audio rendered with the time spent: 24000 samples at 48000 are 500 ms,
            // so after 300 ms the job is 200 ms ahead. It then sleeps at most 5 ms at a time, so a
            // change of the transport is noticed soon.
            const double done = written > 0 && rate > 0.0 ? static_cast<double>(written) * 1000.0 / rate : 0.0;
            const double ahead = done + start - now();
            if (ahead <= 0.0)
                break;
            pause(static_cast<int>(std::clamp(std::ceil(ahead), 1.0, 5.0)));
        }
        if (!lock())
            return abandon();
        // A writer waiting for the model ends the job, so that an edit is not held up by further
        // chunks.
        if (!valid() || !latencyHolds() || c->modelGate.writerWaiting.load()) {
            unlock();
            return abandon();
        }
        if (!enterGate()) {
            unlock();
            return abandon();
        }
        const int n = static_cast<int>(std::min<std::int64_t>({chunk, u - p, kChunk}));
        if (n < 1) {
            leaveGate();
            unlock();
            return abandon();
        }
        if (host.renderAhead)
            host.renderAhead(p, n, -1, -1, true);
        refreshPlayingHint();
        leaveGate();
        unlock();
        yieldChunk();
        p += n;
        written += n;
    }
    // 6
    const double elapsed = now() - start;
    if (!lock())
        return abandon();
    // The transport or the latency may have changed since the last chunk, and a stretch rendered
    // for other values must not be offered.
    if (!valid() || !latencyHolds()) {
        unlock();
        return abandon();
    }
    w->aheadValid.store(1, relaxed);
    w->aheadNextPosition.store(x < 0 ? -1 : x, relaxed);
    w->aheadLastBlock.store(0, relaxed);
    w->aheadLatency.store(b, relaxed);
    w->aheadLoopStart.store(-1, relaxed);
    w->aheadLoopEnd.store(-1, relaxed);
    araWarmResultPosition.store(x);
    araWarmResultLatency.store(b);
    w->araWarmStartReady.store(1, relaxed);
    reportSettled(*w);
    // Priming the second after the rendered end is optional: with a writer waiting or the gate
    // refused it is left out, and the job still counts as completed.
    if (!c->modelGate.writerWaiting.load() && enterGate()) {
        if (ara::AraPlaybackRenderer6* renderer = host.renderer ? host.renderer() : nullptr)
            renderer->primeAhead(u, saturatingAdd(u, static_cast<std::int64_t>(rate)));
        leaveGate();
    }
    araWarmedStateHash.store(job.token);
    araWarmReportPosition.store(x);
    araWarmReportLatency.store(b);
    unlock();
    w->araWarmHandoffs.fetch_add(1, relaxed);
    araWarmJobsDone.fetch_add(1);
    araWarmCompleted.fetch_add(1);
    araWarmLastMs.store(static_cast<float>(elapsed));
    raiseTo(araWarmLongestMs, static_cast<float>(elapsed));
}

// Renders the planned range before the target and records a continuation there. A host block
// arriving meanwhile ends the job.
void AraWarmUp::runAax(const AaxJob& job)
{
    struct Clear {
        AraWarmUp& self;
        std::uint64_t token;
        ~Clear()
        {
            // Runs on every exit: it allows the next job and notes the state hash, also when the
            // job gave up. Report position and latency are set only on success, so a job that gave
            // up does not by itself mark its target as done.
            self.araWarmPending.store(false);
            self.araWarmedStateHash.store(token);
        }
    } clear{*this, job.token};
    block::AraWarmUpRecord* w = host.record;
    if (!enabled() || w == nullptr || !host.controller || host.controller() == nullptr)
        return;
    const double g = w->lastBlockMs.load(relaxed);
    const double start = now();
    const std::int64_t a = job.target, b = job.latency;
    const WarmLoop loop = job.loop;
    if (!tryLock())
        return;
    if (w->lastBlockMs.load(relaxed) != g || !enabled() || (host.totalLatency ? host.totalLatency() : 0) != b) {
        unlock();
        return;
    }
    // Cleared before the first chunk, so a job that stops halfway leaves no continuation behind.
    dropContinuation(*w);
    const std::int64_t r = host.planAheadRange ? host.planAheadRange(b) : 0;
    unlock();
    const int m = chunkLimit();
    if (m <= 0)
        return;
    const int chunk = std::min(m, kChunk);
    std::int64_t v = a;
    // A target reached after a wrap is rendered one loop length later, so that the lead-in comes
    // from the end of the loop. With a loop of 1000 to 9000, a target of 2000 and a latency of
    // 500, v is 10500 instead of 2500.
    if (job.wrap && loop.valid() && a >= loop.start && a < loop.end)
        v = saturatingAdd(a, loop.end - loop.start);
    v = saturatingAdd(v, b);
    // Nothing is rendered for a range of 0 or less, but the position is still published below.
    if (r > 0) {
        std::int64_t p = saturatingAdd(v, -r);
        do {
            if (!tryLock())
                return;
            if (w->lastBlockMs.load(relaxed) != g || !enabled() || !enterGate()) {
                unlock();
                return;
            }
            const int n = static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(chunk, v - p), 0, kChunk));
            if (n <= 0) {
                leaveGate();
                unlock();
                return;
            }
            if (host.renderAhead)
                host.renderAhead(p, n, loop.start, loop.end, false);
            leaveGate();
            unlock();
            yieldChunk();
            p += n;
        } while (p < v);
    }
    if (!tryLock())
        return;
    // Last check under the lock: a block since the final chunk would make the continuation out of
    // date.
    if (w->lastBlockMs.load(relaxed) != g || !enabled()) {
        unlock();
        return;
    }
    w->aheadValid.store(1, relaxed);
    w->aheadNextPosition.store(a < 0 ? -1 : a, relaxed);
    w->aheadLastBlock.store(0, relaxed);
    // araPlanBridge later compares this latency and these loop bounds with the current ones, and
    // refuses a bridge if they differ.
    w->aheadLatency.store(b, relaxed);
    w->aheadLoopStart.store(loop.start, relaxed);
    w->aheadLoopEnd.store(loop.end, relaxed);
    araWarmResultPosition.store(a);
    araWarmResultLatency.store(b);
    reportSettled(*w);
    refreshPlayingHint();
    unlock();
    // decide() reads these two back, together with the state hash, to avoid scheduling the same
    // target again.
    araWarmReportPosition.store(a);
    araWarmReportLatency.store(b);
    w->araWarmHandoffs.fetch_add(1, relaxed);
    araWarmJobsDone.fetch_add(1);
    raiseTo(araWarmLongestMs, static_cast<float>(now() - start));
}

}  // namespace kv6::araside
