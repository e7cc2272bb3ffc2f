/*
 * Streams a whole track through the worker in blocks and turns what comes back into stems and hit
 * candidates. The plan fixes the sample counts. runKitPassStream alternates between pushing track
 * samples and pulling seven rows, drops the worker's pre-roll, writes six rows into the stems and
 * passes the seventh to the sink. kitPassBlockSink joins that row with the stems and two views of
 * the track, feeds the clone, then has collectKitCandidates take the clone's hits. The order
 * within a block matters, because the sink reads the stem samples written just before it.
 */
#include "processor/kitpass/KitPassStream.h"

#include "audio/fullkit/FullKitExchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace kv6::kitpass {

// A track of 1000 samples with latency 300 gives feedEnd 1300 and pushLimit 17684. Bad arguments
// return the default plan, whose valid of 0 keeps runKitPassStream from starting. remainderLane
// stays -1 here, so a caller that wants a remainder lane sets it afterwards.
KitPassStreamPlan makeKitPassStreamPlan(std::int64_t n, std::int64_t latency, std::int32_t block) noexcept
{
    KitPassStreamPlan plan;
    if (block <= 0 || latency < 0 || n <= 0)
        return plan;
    plan.n = n;
    plan.latency = latency;
    plan.margin = kStreamMargin;
    plan.feedEnd = n + latency;
    plan.pushLimit = n + latency + kStreamMargin;
    plan.block = block;
    plan.valid = 1;
    return plan;
}

KitPassWaits KitPassWaits::system()
{
    KitPassWaits w;
    w.nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    w.sleepMs = [](double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); };
    return w;
}

// The output needs two channels and room for count samples, as nothing here checks its size.
// Positions outside the track give zeros: with n 1000, from 768 and count 512, 232 samples are
// copied and 280 are zero. The push phase relies on this to go on feeding past the track's end,
// and the sink to look ahead by the latency.
void copyTrackBlock(const juce::AudioBuffer<float>& track, std::int64_t n, std::int64_t from, int count,
                    juce::AudioBuffer<float>& out) noexcept
{
    const int channels = track.getNumChannels();
    // The shorter of the stated length and the buffer, so a large n cannot read past the samples.
    const std::int64_t length = std::min<std::int64_t>(n, track.getNumSamples());
    for (int ch = 0; ch < 2; ++ch) {
        float* dst = out.getWritePointer(ch);
        const float* src = channels == 0 ? nullptr : track.getReadPointer(ch < channels ? ch : 0);
        for (int i = 0; i < count; ++i) {
            const std::int64_t at = from + i;
            dst[i] = src != nullptr && at >= 0 && at < length ? src[at] : 0.0f;
        }
    }
}

namespace {

// Waits in up to 50 windows of 200 ms, waking the worker at each, until
// `ready` answers true. False when the windows ran out, the worker stopped or
// began a reset, or the cancel flag was seen.
template <class Ready>
bool waitInWindows(Rsc6& worker, const std::atomic<bool>& cancel, const KitPassWaits& waits, Ready&& ready)
{
    for (int w = 0; w < kWaitWindows; ++w) {
        worker.notify();
        const double start = waits.nowMs();
        for (;;) {
            // Checked before ready(), so a cancel ends the wait even when the ring could go on.
            if (cancel.load(std::memory_order_acquire) || !kitsense::passesData(worker))
                return false;
            // ready() may do the work itself, as the feeding call does, so a true answer must end
            // the wait at once; another call would feed the block twice.
            if (ready())
                return true;
            if (waits.nowMs() - start >= kWaitWindowMs)
                break;
            waits.sleepMs(kWaitSleepMs);
        }
    }
    return false;
}

// Takes up to `wanted` samples of the worker's remaining pre-roll.
std::int64_t takePreRoll(Rsc6& worker, std::int64_t wanted) noexcept
{
    std::int32_t left = worker.preRollRemaining.load(std::memory_order_acquire);
    for (;;) {
        if (left <= 0 || wanted <= 0)
            return 0;
        const std::int32_t take = static_cast<std::int32_t>(std::min<std::int64_t>(wanted, left));
        // A failed exchange reloads left, so the next turn works out the share from the current
        // count. With 300 left and 512 wanted it takes 300 and leaves 0; later calls return 0.
        if (worker.preRollRemaining.compare_exchange_weak(left, left - take))
            return take;
    }
}

}  // namespace

void runKitPassStream(KitPassStreamOutcome& out, Rsc6& worker, const juce::AudioBuffer<float>& track,
                      const KitPassStreamPlan& plan, std::array<juce::AudioBuffer<float>, 6>& stems,
                      const std::atomic<bool>& cancel, const KitPassProgress& progress, const KitPassBlockSink& sink,
                      const KitPassWaits& waits)
{
    out = {};
    const std::int64_t n = plan.n;
    // JUCE buffers take an int length, so a longer track is refused. Returning here leaves status
    // 2 and the stems untouched.
    if (plan.valid == 0 || n > std::numeric_limits<std::int32_t>::max() || !kitsense::passesData(worker))
        return;

    const int P = plan.block;
    for (auto& stem : stems) {
        stem.setSize(2, static_cast<int>(n), false, false, false);
        // setSize was told neither to keep nor to clear the contents, so the zeros come from this
        // call.
        stem.clear();
    }
    juce::AudioBuffer<float> input(2, P);
    juce::AudioBuffer<float> row(2, P);

    // Pulling runs to n plus latency because the pre-roll takes up the first samples. With block
    // 512 and the plan 1000 + 300, the pulls are 512, 512 and 276.
    while (out.pulled < plan.feedEnd) {
        if (cancel.load(std::memory_order_acquire)) {
            out.status = 1;
            return;
        }
        if (!kitsense::passesData(worker)) {
            out.status = 3;
            return;
        }

        // Push phase: keep at most margin + P samples ahead of what was pulled.
        while (out.fed < plan.pushLimit && out.fed - out.pulled < plan.margin + P) {
            const int k = static_cast<int>(std::min<std::int64_t>(plan.pushLimit - out.fed, P));
            copyTrackBlock(track, n, out.fed, k, input);
            if (!waitInWindows(worker, cancel, waits, [&] { return kitsense::feedMainRing(worker, input, k, false); })) {
                out.status = 3;
                return;
            }
            out.fed += k;
        }

        // Pull phase: one block of every row once all seven hold it.
        const int k = static_cast<int>(std::min<std::int64_t>(plan.feedEnd - out.pulled, P));
        if (!waitInWindows(worker, cancel, waits, [&] { return kitsense::ringsReady(worker) >= k; })) {
            out.status = 3;
            return;
        }
        // Taken once per block and applied to every row, which keeps the rows aligned with each
        // other.
        const int drop = static_cast<int>(takePreRoll(worker, k));
        out.dropped += drop;
        // The samples of this block that belong to the track. With 300 of pre-roll and n 1000, the
        // three pulls write 212, 512 and 276 samples.
        const int m = drop < k ? static_cast<int>(std::min<std::int64_t>(n - out.written, k - drop)) : 0;
        // All seven rows are read even when m is 0, so the rings advance together. Row 6 comes
        // last on purpose: the buffer still holds it after the loop, for the remainder and the
        // sink.
        for (int r = 0; r < Rsc6::kStemRows; ++r) {
            if (!kitsense::readStemRow(worker, r, row, k)) {
                out.status = 3;
                return;
            }
            // The stems start cleared, so a silent row's copy clears its range.
            if (r < 6 && m > 0) {
                juce::AudioBuffer<float>& stem = stems[static_cast<std::size_t>(r)];
                for (int ch = 0; ch < 2; ++ch)
                    std::memcpy(stem.getWritePointer(ch, static_cast<int>(out.written)), row.getReadPointer(ch, drop),
                                static_cast<std::size_t>(m) * sizeof(float));
            }
        }
        // Runs before the sink, so the clone sees the remainder lane's stem with the remainder in
        // it.
        if (m > 0 && plan.remainderLane >= 0 && plan.remainderLane < 6 && track.getNumChannels() > 0) {
            const auto at = static_cast<int>(out.written);
            for (int ch = 0; ch < 2; ++ch) {
                std::array<const float*, Rsc6::kStemRows> rows{};
                for (std::size_t r = 0; r < 6; ++r)
                    rows[r] = stems[r].getReadPointer(ch, at);
                rows[6] = row.getReadPointer(ch, drop);
                render::addRemainder(stems[static_cast<std::size_t>(plan.remainderLane)].getWritePointer(ch, at),
                                     track.getReadPointer(std::min(ch, track.getNumChannels() - 1), at), rows.data(),
                                     Rsc6::kStemRows, m);
            }
        }
        if (m > 0) {
            // An empty sink is allowed. written moves only after the sink accepts the block, so a
            // refused block is not counted.
            if (sink && !sink(out.written, m, row.getReadPointer(0, drop), row.getReadPointer(1, drop))) {
                out.status = 3;
                return;
            }
            out.written += m;
        }
        out.pulled += k;
        if (progress) {
            const double f = plan.feedEnd <= 0 || out.pulled <= 0
                                 ? 0.0
                                 : (out.pulled < plan.feedEnd ? static_cast<double>(out.pulled) / static_cast<double>(plan.feedEnd) : 1.0);
            progress(f);
        }
    }
    // Status is still 2 only when the loop ran to its end. The totals are then compared with the
    // plan: 300 dropped and 1000 written give 0 in the example, anything else 4.
    if (out.status == 2 && out.pulled >= plan.feedEnd)
        out.status = out.dropped != plan.latency || out.written != n ? 4 : 0;
}

void collectKitCandidates(KitCandidateContext& c, std::int64_t position)
{
    if (c.clone == nullptr || c.candidates == nullptr)
        return;
    kitsense::KitClassifier& k = *c.clone->classifier;
    const std::array<double, kitsense::kKitLanes> thresholds = k.effectiveThresholds();
    for (std::size_t lane = 0; lane < kitsense::kKitLanes; ++lane) {
        std::shared_ptr<KitCandidates>& list = (*c.candidates)[lane];
        // The classifier answers some frames after an onset, later than the grace: the whole
        // track is at hand here, so a hit keeps its onset as long as it is not expired.
        const kitsense::LaneHitReach reach{k.maxHitAge, false};
        kitsense::takeLaneHits(k, lane, position, reach, [&](const kitsense::KitHitRecord& hit, kitsense::LaneHitFate fate) {
            if (fate == kitsense::LaneHitFate::TooEarly || fate == kitsense::LaneHitFate::Expired)
                return;
            // The stream feeds the clone ahead of the track's end, so a hit can lie outside it;
            // only frames from 0 to n - 1 are kept.
            if (hit.position < 0 || hit.position >= c.n)
                return;
            KitCandidateRow6 row;
            row.frame = hit.position;
            row.value = hit.score;
            // A negative extra means the hit carries no threshold of its own, and the lane's
            // effective one stands in.
            row.level = hit.extra < 0.0f ? static_cast<float>(thresholds[lane]) : hit.extra;
            row.extra = {hit.velocity, hit.hat};
            row.flag = hit.flag;
            // Made at the first kept hit, so a lane without hits can leave its pointer null and
            // readers must allow for that.
            if (list == nullptr)
                list = std::make_shared<KitCandidates>();
            list->push_back(row);
        });
    }
}

bool kitPassBlockSink(KitPassSinkContext& c, long long pos, int count, const float* row6Left, const float* row6Right)
{
    // Asked before any work on the block; false ends the stream with status 3.
    if (c.stillValid && !c.stillValid())
        return false;
    // Without a clone the stream still goes on, and only the stems are filled.
    if (c.clone == nullptr)
        return true;
    std::array<const float*, Rsc6::kStemRows> left{};
    std::array<const float*, Rsc6::kStemRows> right{};
    for (int r = 0; r < 6; ++r) {
        const juce::AudioBuffer<float>& stem = (*c.stems)[static_cast<std::size_t>(r)];
        left[static_cast<std::size_t>(r)] = stem.getReadPointer(0, static_cast<int>(pos));
        right[static_cast<std::size_t>(r)] = stem.getReadPointer(1, static_cast<int>(pos));
    }
    left[6] = row6Left;
    right[6] = row6Right;
    if (count >= 1) {
        copyTrackBlock(*c.track, c.n, pos, count, *c.blockA);
        // The same block read latency samples later, which turns to zeros near the track's end.
        copyTrackBlock(*c.track, c.n, pos + c.latency, count, *c.blockB);
    }
    c.clone->feedBlock(c.blockA->getReadPointer(0), c.blockA->getReadPointer(1), left.data(), right.data(), count, pos,
                       c.blockB->getReadPointer(0), c.blockB->getReadPointer(1));
    // Follows feedBlock, so the collection point is the end of the block the clone has just taken.
    collectKitCandidates(c.candidates, pos + count);
    return true;
}

}  // namespace kv6::kitpass
