/*
 * Works out how many bytes the render worker should read ahead, from what the instruments keep
 * resident and what resampling costs on this machine. updateStreamingPlan rebuilds the totals and
 * records, gets a cost from the override or from a timing run made once per process, and passes
 * both to computeReadAhead. The result is then published under planMutex and the worker is woken.
 * The totals and records must be filled before the computation, which reads them from the plan.
 */
#include "audio/sources/StreamingPlan.h"

#include "audio/sources/SincResampler.h"
#include "platform/Clock.h"
#include "platform/Semaphore.h"

#include <algorithm>
#include <cmath>

namespace kv6::core {
namespace {

std::once_flag costOnce;
double measuredCost = 0.0;

void measureNow()
{
    std::vector<float> noise(44100);
    // A fixed seed gives the same noise in every process. The top 24 bits scaled by 2^-23, minus
    // 1, land in -1 up to just below 1.
    std::uint32_t x = 0x12345678u;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        x = 1664525u * x + 1013904223u;
        noise[i] = static_cast<float>(static_cast<double>(x >> 8) * std::ldexp(1.0, -23) - 1.0);
    }
    double best = 1e300;
    std::vector<float> out;
    for (int run = 0; run < 8; ++run) {
        const std::uint64_t t0 = platform::monotonicNanos();
        resampleSamples(out, noise.data(), noise.size(), 44100, 48000, 64);
        const std::uint64_t t1 = platform::monotonicNanos();
        if (out.empty())
            continue;
        best = std::min(best, static_cast<double>(t1 - t0) / (static_cast<double>(out.size()) * 64.0));
    }
    // If every run came back empty, best still holds its start value and a cost of 1 ns is used
    // instead.
    measuredCost = best >= 1e29 ? 1.0 : best;
}

}  // namespace

double measureResamplerCost()
{
    std::call_once(costOnce, measureNow);
    return measuredCost;
}

std::int64_t computeReadAhead(const StreamingPlan& plan, double cost, double& costFigure) noexcept
{
    costFigure = 0.0;
    std::int64_t entries = 0;
    double seconds = 0.0;
    for (const StreamingRecord& r : plan.records) {
        if (r.taps <= 0 || r.streamedEntries <= 0)
            continue;
        entries += r.streamedEntries;
        seconds += static_cast<double>(r.taps) * static_cast<double>(r.streamedSamples) * cost * 1e-9;
    }
    if (entries == 0)
        return 0;
    // One entry with 1,000,000 streamed samples and 64 taps at 1 ns takes 0.064 s, so f is 0.512.
    // The entry count is above zero here, so the division is defined.
    const double f = seconds * 8.0 / static_cast<double>(entries);
    costFigure = f;
    if (plan.streamedBytes == 0 || f <= 0.001)
        return 0;
    const double streamed = static_cast<double>(plan.streamedBytes);
    // The share read ahead grows from nothing at f = 0.001 towards all streamed bytes: with f =
    // 0.004 and 1,000,000 bytes, o is 750,000. The early return above keeps the factor positive.
    const auto o = static_cast<std::int64_t>(std::floor(streamed * (1.0 - 0.001 / f) + 0.5));
    // The comparison comes first because an unsigned difference below zero would wrap to a huge
    // byte count.
    const std::uint64_t notResident = plan.totalBytes > plan.residentBytes ? plan.totalBytes - plan.residentBytes : 0;
    std::uint64_t t = std::min(notResident, plan.streamedBytes);
    if (plan.byteBudget > 0)
        t = std::min(t, plan.byteBudget / 16);
    return std::min(static_cast<std::int64_t>(t), o);
}

void updateStreamingPlan(StreamingPlan& plan, std::span<const Instrument* const> instruments,
                         platform::Semaphore* wake)
{
    if (plan.prepared == 0)
        return;
    std::vector<std::uint64_t> ids;
    std::vector<const render::TailSource*> stores;
    plan.records.clear();
    plan.streamedBytes = plan.totalBytes = plan.residentBytes = 0;
    for (const Instrument* inst : instruments) {
        if (inst == nullptr || inst->samples.empty())
            continue;
        ids.push_back(inst->serial);
        stores.push_back(&inst->tailSource);
        StreamingRecord rec;
        std::uint64_t streamed = 0;
        for (const InstrumentSample& s : inst->samples) {
            // Clamped so that frames - resident cannot wrap when a sample reports more resident
            // frames than it has.
            const std::uint64_t resident = std::min(s.residentFrames, s.frames);
            plan.totalBytes += s.frames * 8;
            plan.residentBytes += std::uint64_t{s.channels} * s.residentFrames * 4;
            streamed += (s.frames - resident) * s.channels * 4;
            rec.streamedSamples += static_cast<std::int64_t>((s.frames - resident) * s.channels);
            if (s.residentFrames < s.frames)
                ++rec.streamedEntries;
        }
        // A complete instrument still counts in the totals, identifiers and stores, but adds no
        // streamed bytes and no record, so it has no effect on the cost figure.
        if (!(inst->complete == 1 && inst->completeData == 1)) {
            plan.streamedBytes += streamed;
            rec.taps = inst->taps;
            plan.records.push_back(rec);
        }
    }
    std::int64_t readAhead = 0;
    plan.costFigure = 0.0;
    if (plan.planEnabled == 0) {
        readAhead = 0;
    } else if (plan.fixedReadAhead >= 0) {
        readAhead = plan.fixedReadAhead;
    } else {
        bool anyStreams = false;
        for (const StreamingRecord& r : plan.records)
            anyStreams = anyStreams || (r.taps > 0 && r.streamedEntries > 0);
        // The measurement is only paid for when something streams.
        const double cost = plan.costOverride > 0.0 ? plan.costOverride : (anyStreams ? measureResamplerCost() : 0.0);
        readAhead = computeReadAhead(plan, cost, plan.costFigure);
    }
    plan.budget = plan.byteBudget;
    std::sort(ids.begin(), ids.end());
    if (plan.keepStoreList == 0)
        stores.clear();
    {
        // The lists are built and sorted beforehand, so the lock covers only assignments and
        // moves, and the worker sees the new fields together or not at all.
        const std::lock_guard<std::mutex> lock(plan.planMutex);
        plan.readAhead = readAhead;
        plan.identifiers = std::move(ids);
        plan.stores = std::move(stores);
        plan.planChanged = 1;
        plan.readAheadWanted = (readAhead > 0 && !plan.stores.empty()) ? 1 : 0;
    }
    // Signalled after the lock's scope ends, so the woken worker does not run straight into a
    // mutex still held here.
    if (wake != nullptr)
        wake->signal();
}

}  // namespace kv6::core
