/*
 * Gives a reader one uniform view of float rings that other parts of the engine own and write.
 * vizQueues fills in pointers, record layout and the kind of write count for each ring; VizRing
 * then reads the count and the records through them without copying the ring or keeping a read
 * position. A reader takes written() first and then fetches records below that count with at() or
 * copyOut(). The preview word is a separate value kept in the engine record.
 */
#include "audio/render/VizQueues.h"

#include "audio/engine/RenderEngine.h"
#include "audio/pass/LanePass.h"
#include "runtime/SharedSlots.h"

#include <algorithm>

namespace kv6::render {

std::uint64_t VizRing::written() const noexcept
{
    if (slots == nullptr || count == nullptr)
        return 0;
    // count is untyped, so kind must name the real type of the counter behind it; vizQueues sets
    // the two together.
    switch (kind) {
    case Count::Unsigned:
        return static_cast<const std::atomic<std::uint64_t>*>(count)->load(std::memory_order_acquire);
    case Count::Signed: {
        const auto c = static_cast<const std::atomic<std::int64_t>*>(count)->load(std::memory_order_acquire);
        // A negative count would turn into a huge unsigned one, so it reads as nothing written.
        return c < 0 ? 0 : static_cast<std::uint64_t>(c);
    }
    case Count::PlainSigned: {
        const auto c = core::acquireCount(*static_cast<const std::int64_t*>(count));
        return c < 0 ? 0 : static_cast<std::uint64_t>(c);
    }
    }
    return 0;
}

float VizRing::at(std::uint64_t i, int f) const noexcept
{
    // With capacity 4 and stride 6, field 2 of record 9 is at (9 % 4) * 6 + 2 = 8. There is no
    // check for an absent ring, nor that the record is written and not yet overwritten; that is up
    // to the caller.
    return core::takeSlot(slots[(i % capacity) * static_cast<std::uint64_t>(stride) + static_cast<std::uint64_t>(f)]);
}

void VizRing::copyOut(std::uint64_t i, std::uint64_t n, int f, float* out) const noexcept
{
    const auto step = static_cast<std::uint64_t>(stride);
    std::uint64_t slot = i % capacity;
    for (std::uint64_t done = 0; done < n;) {
        // Each run stops at the ring's end. For i = 6, n = 5 and capacity 8, the first run takes
        // slots 6 and 7, the second slots 0 to 2.
        const std::uint64_t run = std::min(n - done, capacity - slot);
        const float* from = slots + slot * step + static_cast<std::uint64_t>(f);
        for (std::uint64_t k = 0; k < run; ++k)
            out[done + k] = core::takeSlot(from[k * step]);
        done += run;
        slot = 0;
    }
}

// A source that is absent at this moment leaves its ring at the defaults, which written() reports
// as 0. Rings created later show up only in a view taken again.
VizQueues vizQueues(RenderEngine& engine) noexcept
{
    VizQueues q;
    EngineRecord* pass = engine.engineRecord.get();
    for (int k = 0; k < kVizLanes; ++k) {
        const auto i = static_cast<std::size_t>(k);
        LaneVizQueues& lane = q.lanes[i];
        if (pass != nullptr) {
            PeakWindowRing& windows = pass->fronts[i].peaks;
            lane.valuesA = {&windows.records[0][0], map::kPeakChannels, map::kPeakChannels, kPeakWindowRecords,
                            &windows.written, VizRing::Count::PlainSigned};
        }
        LaneChainState& chain = engine.lanes[i].chain;
        if (chain.stagePeaks)
            lane.valuesB = {&chain.stagePeaks->history[0][0], 6, 6, kStripHistory, &chain.stagePeaks->historyCount,
                            VizRing::Count::Unsigned};
        if (const dsp::ChainScope* scope = engine.lanes[i].inputChain.scope)
            lane.samplesA = {scope->monoRing.data(), 1, 1, dsp::kScopeRingLength, &scope->ringWrite,
                             VizRing::Count::PlainSigned};
        if (const ScopeSink* sink = chain.scopeSink.get())
            lane.samplesB = {sink->ring.data(), 1, 1, ScopeSink::kRingLength, &sink->ringCount,
                             VizRing::Count::Unsigned};
        q.laneLevels[i] = &chain.meterLevel;
    }
    OutputMeterRing& out = engine.outputs.meterRing;
    q.master = {out.peaks.data(), 1, 1, OutputMeterRing::kSlots, &out.counter, VizRing::Count::Signed};
    q.masterLeft = &engine.outputs.peakLeft;
    q.masterOvers = &engine.outputs.overs;
    q.masterRight = &engine.outputs.peakRight;
    // Copied once rather than pointed to, so a later change needs a new view; without an engine
    // record the default of 256 stays.
    if (pass != nullptr)
        q.laneInterval = core::takeSlot(pass->fronts[0].peaks.windowLength);
    return q;
}

void writePreviewWord(RenderEngine& engine, std::uint16_t word) noexcept
{
    // Without an engine record the word is dropped, and previewWord reads 0. Lane 2 with stage 3
    // is stored as 3 * 256 + 3 = 771.
    if (EngineRecord* pass = engine.engineRecord.get())
        pass->scopeFocus.store(word, std::memory_order_relaxed);
}

std::uint16_t previewWord(const RenderEngine& engine) noexcept
{
    const EngineRecord* pass = engine.engineRecord.get();
    return pass != nullptr ? pass->scopeFocus.load(std::memory_order_relaxed) : std::uint16_t{0};
}

}  // namespace kv6::render
