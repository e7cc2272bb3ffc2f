/*
 * Measures each block's processing time against the time its frames last, and hands summaries of
 * about one second of audio to a reader through a ring. A BlockStageRecord is opened, marked at
 * each change of stage and closed by endBlock, which adds it to the current summary and publishes
 * when that is complete. The ring takes no lock and relies on one thread publishing and one
 * reading.
 */
#include "processor/block/LoadMeter.h"

#include <algorithm>

namespace kv6 {

void BlockStageRecord::open(std::uint64_t nowNanos) noexcept
{
    active = true;
    startNanos = nowNanos;
    lastSwitchNanos = nowNanos;
    stage = 0;
    stageNanos.fill(0);
}

void BlockStageRecord::mark(std::int32_t next, std::uint64_t nowNanos) noexcept
{
    if (!active)
        return;
    const auto s = static_cast<std::size_t>(std::clamp(stage, 0, kBlockStages - 1));
    // The time goes to the stage being left, not to the next one; a clock that did not advance
    // adds nothing.
    if (nowNanos > lastSwitchNanos)
        stageNanos[s] += nowNanos - lastSwitchNanos;
    lastSwitchNanos = nowNanos;
    stage = std::clamp(next, 0, kBlockStages - 1);
}

void LoadMeter::endBlock(BlockStageRecord& record, std::uint64_t nowNanos, std::int64_t loggedBlocks,
                         std::int32_t numSamples, bool playing, std::int32_t inputMode, double sampleRate) noexcept
{
    if (!record.active)
        return;
    // Closing the record here makes a second endBlock without a new open do nothing.
    record.active = false;

    // A change of state closes the summary gathered so far.
    if (current.blocks > 0 && (current.mode != inputMode || (current.playing != 0) != playing))
        publish();

    // Without a rate (or frames) there is no budget: the block counts with no
    // load, and its summary closes only on a change of state.
    const bool timed = numSamples > 0 && sampleRate > 0.0;
    const double elapsed = nowNanos > record.startNanos ? static_cast<double>(nowNanos - record.startNanos) : 0.0;
    // 512 frames at 48000 Hz give about 10.67 ms, so a block that took 4 ms has a load of 37.5
    // percent.
    const double budget = timed ? static_cast<double>(numSamples) * 1e9 / sampleRate : 0.0;
    const double load = timed ? elapsed / budget * 100.0 : 0.0;
    latestLoad.store(load, std::memory_order_relaxed);
    totalBlocks.fetch_add(1, std::memory_order_relaxed);

    current.mode = inputMode;
    current.playing = playing ? 1 : 0;
    current.sampleRate = sampleRate;
    ++current.blocks;
    if (load > 50.0)
        ++current.over50;
    if (load > 100.0) {
        ++current.over100;
        ++over100Total;
    }
    current.longestBlock = std::max(current.longestBlock, std::max(numSamples, 0));
    // The first block always fills the peak fields, even with a load of 0.
    if (current.blocks == 1 || load > current.peakLoad) {
        current.peakLoad = load;
        current.blockAtPeak = numSamples;
        current.measuredAtPeak = loggedBlocks;
        for (int s = 0; s < kBlockStages; ++s)
            current.peakStagesMs[static_cast<std::size_t>(s)] = static_cast<double>(record.stageNanos[static_cast<std::size_t>(s)]) * 1e-6;
    }
    // Measured against the time since the previous block's start, so the very first block has no
    // interval.
    if (previousStartNanos != 0 && record.startNanos > previousStartNanos) {
        const double interval = static_cast<double>(record.startNanos - previousStartNanos);
        current.peakIntervalLoad = std::max(current.peakIntervalLoad, elapsed / interval * 100.0);
    }
    previousStartNanos = record.startNanos;
    if (!timed)
        return;
    elapsedNanos += elapsed;
    budgetNanos += budget;
    frames += numSamples;
    // At 48000 Hz with blocks of 512, the 94th block reaches 48128 frames and closes the summary.
    if (static_cast<double>(frames) >= sampleRate)
        publish();
}

void LoadMeter::publish() noexcept
{
    current.over100Total = over100Total;
    current.averageLoad = budgetNanos > 0.0 ? elapsedNanos / budgetNanos * 100.0 : 0.0;
    const std::uint32_t w = writeIndex.load(std::memory_order_relaxed);
    // The unsigned difference stays right when the indices wrap. A full ring drops the new summary
    // and counts it, as the writer never waits.
    if (w - loadRingRead.load(std::memory_order_acquire) >= kRingSize) {
        dropCount.fetch_add(1, std::memory_order_relaxed);
    } else {
        ring[w % kRingSize] = current;
        // Released after the slot is written, so a reader that sees the new index also sees the
        // data.
        writeIndex.store(w + 1, std::memory_order_release);
    }
    current = LoadMeterRecord{};
    frames = 0;
    elapsedNanos = 0.0;
    budgetNanos = 0.0;
}

bool LoadMeter::read(LoadMeterRecord& out) noexcept
{
    const std::uint32_t r = loadRingRead.load(std::memory_order_relaxed);
    if (r == writeIndex.load(std::memory_order_acquire))
        return false;
    out = ring[r % kRingSize];
    // The slot is given back only after the copy, or the writer could overwrite it meanwhile.
    loadRingRead.store(r + 1, std::memory_order_release);
    return true;
}

}  // namespace kv6
