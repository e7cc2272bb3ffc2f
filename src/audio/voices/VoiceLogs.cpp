/*
 * Keeps two logs with opposite policies when full: the level monitor refuses new entries, while
 * the trigger log overwrites its oldest records. Each append reads its write count, fills a slot
 * and then publishes the raised count, which allows one writer per log. Trigger records also carry
 * a stamp per slot, by which readTriggerLog drops copies that the writer touched meanwhile.
 */
#include "audio/voices/VoiceLogs.h"

#include "runtime/SharedSlots.h"

#include <algorithm>
#include <atomic>

namespace kv6::render {

namespace {

// Field by field through atomic references: the writer and a reader on another
// thread may touch the same slot at once, and only a completed, unchanged copy is
// kept (the slot's stamp tells).
template <typename T>
void put(T& field, T value) noexcept
{
    core::putSlot(field, value);
}

template <typename T>
T take(const T& field) noexcept
{
    return core::takeSlot(field);
}

void store(TriggerLogRecord& r, const TriggerLogRecord& v) noexcept
{
    put(r.hostStart, v.hostStart);
    put(r.sample, v.sample);
    put(r.subSample, v.subSample);
    put(r.finalGain, v.finalGain);
    put(r.lateBy, v.lateBy);
    put(r.hostPosition, v.hostPosition);
    put(r.layerGeneration, v.layerGeneration);
    put(r.levelClamped, v.levelClamped);
    put(r.sourceKind, v.sourceKind);
    put(r.levelMeasured, v.levelMeasured);
    put(r.level, v.level);
    put(r.rawLevel, v.rawLevel);
}

TriggerLogRecord load(const TriggerLogRecord& r) noexcept
{
    TriggerLogRecord v;
    v.hostStart = take(r.hostStart);
    v.sample = take(r.sample);
    v.subSample = take(r.subSample);
    v.finalGain = take(r.finalGain);
    v.lateBy = take(r.lateBy);
    v.hostPosition = take(r.hostPosition);
    v.layerGeneration = take(r.layerGeneration);
    v.levelClamped = take(r.levelClamped);
    v.sourceKind = take(r.sourceKind);
    v.levelMeasured = take(r.levelMeasured);
    v.level = take(r.level);
    v.rawLevel = take(r.rawLevel);
    return v;
}

}  // namespace

bool appendLevelEntry(LevelMonitor& monitor, const LevelMonitorEntry& entry) noexcept
{
    const std::uint64_t w = monitor.writeCount.load(std::memory_order_relaxed);
    // With 8 slots, a write count of 10 and a read count of 2, all are taken: the entry is refused
    // and no unread one is lost.
    if (w - monitor.readCount.load(std::memory_order_acquire) >= monitor.entries.size())
        return false;
    monitor.entries[w % monitor.entries.size()] = entry;
    // Published after the entry is filled, so a reader that acquires the new count sees the whole
    // entry.
    monitor.writeCount.store(w + 1, std::memory_order_release);
    return true;
}

void appendTriggerRecord(TriggerLog& log, const TriggerLogRecord& record) noexcept
{
    const std::int32_t w = log.writeCount.load(std::memory_order_relaxed);
    const auto index = static_cast<std::uint64_t>(static_cast<std::uint32_t>(w));
    const std::size_t slot = index % TriggerLog::kCapacity;
    // Odd while being written, even when complete: record 5 stamps 11, then 12. The index is part
    // of the stamp, so a later record in the same slot cannot pass for this one.
    log.stamps[slot].store(2 * index + 1, std::memory_order_relaxed);
    // Keeps the odd stamp ahead of the field writes; a reader that picks up a new field then also
    // finds the stamp changed.
    std::atomic_thread_fence(std::memory_order_release);
    store(log.records[slot], record);
    log.stamps[slot].store(2 * index + 2, std::memory_order_release);
    log.writeCount.store(w + 1, std::memory_order_release);
}

void readTriggerLog(const TriggerLog& log, std::vector<TriggerLogRecord>& out)
{
    out.clear();
    const auto written = static_cast<std::uint64_t>(static_cast<std::uint32_t>(log.writeCount.load(std::memory_order_acquire)));
    // Only the last kCapacity records can still be present; older slots have been reused.
    const std::uint64_t first = written > TriggerLog::kCapacity ? written - TriggerLog::kCapacity : 0;
    out.reserve(static_cast<std::size_t>(written - first));
    for (std::uint64_t index = first; index < written; ++index) {
        const std::size_t slot = index % TriggerLog::kCapacity;
        const std::uint64_t before = log.stamps[slot].load(std::memory_order_acquire);
        if (before != 2 * index + 2)
            continue;  // overwritten already, or being written
        const TriggerLogRecord copy = load(log.records[slot]);
        // Keeps the field reads before the second stamp check, which would otherwise prove nothing
        // about the copy.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (log.stamps[slot].load(std::memory_order_relaxed) != before)
            continue;
        // Skipped records leave no gap, so the result is oldest first but may be shorter than the
        // range.
        out.push_back(copy);
    }
}

}  // namespace kv6::render
