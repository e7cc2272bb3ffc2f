#include "audio/hits/PhaseLog.h"

#include <algorithm>

namespace kv6::render {

void PhaseLog::record(std::int64_t position, std::int32_t factor) noexcept
{
    if (reference < 0)
        return;
    std::int64_t off = position - reference;
    if (factor > 1) {
        std::int64_t q = off / factor;
        if (off % factor != 0 && off < 0)
            --q;
        off = q;
    }
    const std::uint32_t w = written.load(std::memory_order_relaxed);
    entries[w % kPhaseLogEntries].store(static_cast<std::uint16_t>(off & 0xFF), std::memory_order_relaxed);
    written.store(w + 1, std::memory_order_release);
}

std::uint32_t pollPhaseLogs(PhaseLogSet& logs, rt::AudioEventQueue<256>& queue) noexcept
{
    std::uint32_t pushed = 0;
    for (std::int32_t lane = 0; lane < kPhaseLogLanes; ++lane) {
        PhaseLog& log = logs.lanes[static_cast<std::size_t>(lane)];
        const std::uint32_t w = log.written.load(std::memory_order_acquire);
        std::uint32_t from = log.read;
        if (w - from > kPhaseLogEntries)
            from = w - kPhaseLogEntries;  // only the last 64 survive in the ring
        while (from != w) {
            const std::uint32_t n = std::min<std::uint32_t>(12, w - from);
            rt::AudioEvent event(kPhaseLogEvent, {lane, from, n});
            for (std::uint32_t v = 0; v < n; v += 4) {
                std::uint64_t packed = 0;
                for (std::uint32_t k = 0; k < 4 && v + k < n; ++k)
                    packed |= static_cast<std::uint64_t>(
                                  log.entries[(from + v + k) % kPhaseLogEntries].load(std::memory_order_relaxed))
                              << (16 * k);
                event.add(static_cast<std::int64_t>(packed));
            }
            if (!queue.push(event))
                break;
            from += n;
            pushed += n;
        }
        log.read = from;
    }
    return pushed;
}

}  // namespace kv6::render
