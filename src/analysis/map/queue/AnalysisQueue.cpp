// The single-hit analysis queue and its worker "kv6-t04".
#include "analysis/map/queue/AnalysisQueue.h"

#include "analysis/map/queue/HitClassifier.h"
#include "platform/Threads.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace kv6::map {

namespace {

constexpr int kLanes = 6;

// The key a submission is recorded under in `pending`.
AnalysisKey pendingKeyOf(const HitAnalysisJob& job) noexcept
{
    return {job.laneKeyed != 0 ? job.lane : job.laneTag, job.laneKeyed, job.hitFrame, job.onsetFrame, job.rate};
}

// The lane a finished job's result is filed under: the lane that now carries
// its tag, so a result follows its lane through swaps.
std::uint8_t resultLaneOf(const AnalysisQueue& q, std::uint8_t lane, std::uint8_t laneKeyed, std::uint8_t tag) noexcept
{
    if (laneKeyed != 0)
        return lane;
    for (int i = 0; i < kLanes; ++i)
        if (q.laneTag[static_cast<std::size_t>(i)] == tag)
            return static_cast<std::uint8_t>(i);
    return lane;
}

// Whether a job of the current generation still holds the latest submission of its key.
bool liveJob(const AnalysisQueue& q, std::uint64_t generation, const AnalysisKey& pendingKey, std::uint64_t sequence) noexcept
{
    if (generation != q.generation)
        return false;
    const auto it = q.pending.find(pendingKey);
    return it != q.pending.end() && it->second == sequence;
}

void logModelMissingOnce()
{
    static std::atomic<bool> told{false};
    if (told.exchange(true))
        return;
    diag::appendLine("hit classifier model not installed");
}

}  // namespace

AnalysisQueue::~AnalysisQueue()
{
    stopAnalysisQueue(*this);
}

void storeAnalysisResult(AnalysisQueue& q, const AnalysisKey& key, const HitAnalysis& body)
{
    const auto [it, inserted] = q.results.try_emplace(key, body);
    if (inserted) {
        try {
            q.resultOrder.push_back(key);
        } catch (...) {
            q.results.erase(it);
            throw;
        }
    } else {
        it->second = body;
    }
    while (q.results.size() > AnalysisQueue::kMaxResults && !q.resultOrder.empty()) {
        const AnalysisKey oldest = q.resultOrder.front();
        q.resultOrder.pop_front();
        const auto r = q.results.find(oldest);
        if (r == q.results.end())
            continue;
        AnalysisKey pk = oldest;
        if (pk.laneKeyed == 0 && pk.lane < kLanes)
            pk.lane = q.laneTag[pk.lane];
        if (const auto p = q.pending.find(pk); p != q.pending.end() && p->second == r->second.sequence)
            q.pending.erase(p);
        q.results.erase(r);
    }
}

bool submitAnalysisJob(AnalysisQueue& q, const AnalysisRequest& request)
{
    if (request.lane > 5 || request.count == 0 || request.samples == nullptr || request.rate < 8000 || request.rate > 768000 ||
        request.onsetIndex < 0 || static_cast<std::uint64_t>(request.onsetIndex) >= request.count)
        return false;
    std::unique_lock<std::mutex> lock(q.mutex);
    if (q.stopping)
        return false;
    HitAnalysisJob job;
    job.lane = request.lane;
    job.laneKeyed = request.laneKeyed;
    job.hitFrame = request.hitFrame;
    job.onsetFrame = request.onsetFrame;
    job.rate = request.rate;
    job.onsetIndex = request.onsetIndex;
    job.generation = q.generation;
    job.laneTag = q.laneTag[request.lane];
    job.sequence = ++q.sequenceCounter;
    q.pending[pendingKeyOf(job)] = job.sequence;
    const AnalysisKey key{job.lane, job.laneKeyed, job.hitFrame, job.onsetFrame, job.rate};
    if (q.jobs.size() >= AnalysisQueue::kMaxJobs) {
        HitAnalysis dropped;
        dropped.sequence = job.sequence;
        dropped.dropped = 1;
        storeAnalysisResult(q, key, dropped);
        return false;
    }
    try {
        job.samples.assign(request.samples, request.samples + request.count);
        q.jobs.push_back(std::move(job));
        if (!q.thread.joinable()) {
            if (q.startWorker)
                q.startWorker(q);
            else
                q.thread = std::thread([&q] { analysisWorkerMain(q); });
        }
    } catch (...) {
        // The last queued job is answered "not classified"; the others are lost
        // with the queue and read as unknown.
        const HitAnalysisJob& last = q.jobs.empty() ? job : q.jobs.back();
        HitAnalysis failed;
        failed.sequence = last.sequence;
        try {
            storeAnalysisResult(q, {last.lane, last.laneKeyed, last.hitFrame, last.onsetFrame, last.rate}, failed);
        } catch (...) {
            // Out of memory for the result too: the key reads as unknown.
        }
        q.jobs.clear();
        return false;
    }
    q.workAvailable.notify_one();
    return true;
}

void clearAnalysisQueue(AnalysisQueue& q)
{
    std::deque<HitAnalysisJob> released;
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        ++q.generation;
        released.swap(q.jobs);
        q.results.clear();
        q.resultOrder.clear();
        q.pending.clear();
        q.idle.notify_all();
    }
}

void stopAnalysisQueue(AnalysisQueue& q)
{
    std::deque<HitAnalysisJob> released;
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        q.stopping = true;
        released.swap(q.jobs);
    }
    q.workAvailable.notify_all();
    if (q.thread.joinable() && q.thread.get_id() != std::this_thread::get_id())
        q.thread.join();
}

void analysisWorkerMain(AnalysisQueue& q)
{
    platform::setCurrentThreadName("kv6-t04");
    std::unique_ptr<HitClassifier> classifier;
    std::vector<float> payload(kHitPayloadFloats);
    for (;;) {
        HitAnalysisJob job;
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            q.workAvailable.wait(lock, [&q] { return q.stopping || !q.jobs.empty(); });
            if (q.stopping)
                break;
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
            q.busy = true;
            q.current = {job.lane, job.laneKeyed, job.hitFrame, job.onsetFrame, job.rate, job.laneTag};
            q.currentGeneration = job.generation;
            q.currentSequence = job.sequence;
        }
        bool classified = false;
        std::fill(payload.begin(), payload.end(), 0.0f);
        try {
            if (q.analyser) {
                classified = q.analyser(job, payload.data());
            } else {
                if (classifier == nullptr)
                    classifier = std::make_unique<HitClassifier>(q.tables);
                if (!classifier->prepared || classifier->rate != job.rate)
                    classifier->prepare(job.rate);
                if (q.tables == nullptr)
                    logModelMissingOnce();
                classified = classifier->analyse(job, payload.data());
            }
        } catch (...) {
            // Out of memory while preparing: the job is not classified.
            classified = false;
        }
        {
            const std::lock_guard<std::mutex> lock(q.mutex);
            if (!q.stopping && liveJob(q, job.generation, pendingKeyOf(job), job.sequence)) {
                HitAnalysis body;
                if (classified)
                    std::copy(payload.begin(), payload.end(), body.payload.begin());
                body.classified = classified ? 1 : 0;
                body.sequence = job.sequence;
                try {
                    storeAnalysisResult(q, {resultLaneOf(q, job.lane, job.laneKeyed, job.laneTag), job.laneKeyed, job.hitFrame,
                                            job.onsetFrame, job.rate},
                                        body);
                } catch (...) {
                    // No room for the result: the key reads as unknown and may be asked again.
                }
            }
            q.busy = false;
            if (q.jobs.empty())
                q.idle.notify_all();
        }
    }
}

std::int32_t lookupAnalysisLocked(const AnalysisQueue& q, const AnalysisKey& key, float* out, std::size_t capacity)
{
    if (out == nullptr || capacity < kHitPayloadFloats || key.lane > 5)
        return kAnalysisUnknown;
    const auto matches = [&](std::uint64_t generation, std::uint64_t sequence, const AnalysisKey& pendingKey, std::uint8_t lane,
                             std::uint8_t tag) {
        const AnalysisKey resultKey{resultLaneOf(q, lane, pendingKey.laneKeyed, tag), pendingKey.laneKeyed, pendingKey.hitFrame,
                                    pendingKey.onsetFrame, pendingKey.rate};
        return liveJob(q, generation, pendingKey, sequence) && resultKey == key;
    };
    if (q.busy) {
        const auto& c = q.current;
        const AnalysisKey pk{c.laneKeyed != 0 ? c.lane : c.laneTag, c.laneKeyed, c.hitFrame, c.onsetFrame, c.rate};
        if (matches(q.currentGeneration, q.currentSequence, pk, c.lane, c.laneTag))
            return kAnalysisPending;
    }
    for (const HitAnalysisJob& job : q.jobs)
        if (matches(job.generation, job.sequence, pendingKeyOf(job), job.lane, job.laneTag))
            return kAnalysisPending;
    const auto it = q.results.find(key);
    if (it == q.results.end())
        return kAnalysisUnknown;
    if (it->second.classified != 0) {
        std::copy(it->second.payload.begin(), it->second.payload.end(), out);
        return kAnalysisReady;
    }
    return it->second.dropped != 0 ? kAnalysisUnknown : kAnalysisFailed;
}

std::int32_t lookupAnalysis(AnalysisQueue& q, const AnalysisKey& key, float* out, std::size_t capacity)
{
    const std::lock_guard<std::mutex> lock(q.mutex);
    return lookupAnalysisLocked(q, key, out, capacity);
}

bool analysisQueueOpen(AnalysisQueue& q)
{
    const std::lock_guard<std::mutex> lock(q.mutex);
    return !q.stopping && q.jobs.size() < AnalysisQueue::kMaxJobs;
}

void swapAnalysisLanesLocked(AnalysisQueue& q, int from, int to)
{
    if (from < 0 || from >= kLanes || to < 0 || to >= kLanes || from == to)
        return;
    std::swap(q.laneTag[static_cast<std::size_t>(from)], q.laneTag[static_cast<std::size_t>(to)]);
    const auto other = [&](std::uint8_t lane) {
        return static_cast<std::uint8_t>(lane == from ? to : lane == to ? from : lane);
    };
    std::map<AnalysisKey, HitAnalysis> renamed;
    for (auto& [key, body] : q.results) {
        AnalysisKey k = key;
        if (k.laneKeyed == 0)
            k.lane = other(k.lane);
        renamed.emplace(k, body);
    }
    for (AnalysisKey& k : q.resultOrder)
        if (k.laneKeyed == 0)
            k.lane = other(k.lane);
    q.results.swap(renamed);
}

}  // namespace kv6::map
