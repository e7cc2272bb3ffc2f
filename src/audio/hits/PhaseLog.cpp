/*
 * Floors a position's distance from the reference to decimated steps, then publishes its low byte.
 */
#include "audio/hits/PhaseLog.h"

namespace kv6::render {

void PhaseLog::record(std::int64_t position, std::int32_t factor) noexcept
{
    if (reference < 0)
        return;
    std::int64_t off = position - reference;
    if (factor > 1) {
        std::int64_t q = off / factor;
        // -5 / 4 truncates to -1; the floor is -2.
        if (off % factor != 0 && off < 0)
            --q;
        off = q;
    }
    const std::uint32_t w = written.load(std::memory_order_relaxed);
    entries[w % kPhaseLogEntries].store(static_cast<std::uint16_t>(off & 0xFF), std::memory_order_relaxed);
    // Release makes the entry visible to drain() before the new count.
    written.store(w + 1, std::memory_order_release);
}

}  // namespace kv6::render
