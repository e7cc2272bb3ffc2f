#pragma once
// The phase log of a lane's hit production: the low 8 bits of each taken
// onset's distance from the phase reference, in a 64-entry ring the audio
// thread writes and the message thread's poll reads. It lives in the lane
// engine, so a rebuild that replaces the lane's layer engine keeps the poll's
// read position; the poll writes the entries to the log as line 0x0507.
#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

inline constexpr std::uint32_t kPhaseLogEntries = 64;

struct PhaseLog {
    std::int64_t reference = -1;  // set by the main render's rebase; negative: off
    std::array<std::atomic<std::uint16_t>, kPhaseLogEntries> entries{};
    std::atomic<std::uint32_t> written{0};
    std::uint32_t read = 0;  // the poll's position

    // Logs a taken candidate at `position` (engine timeline) with decimation
    // factor f. Does nothing while the reference is negative.
    // Audio thread, wait-free.
    void record(std::int64_t position, std::int32_t factor) noexcept;

    // Hands the entries written since the last drain (at most the last 64),
    // oldest first, to take(entry) and brings the read position up to the
    // write counter. Returns how many it gave.
    // Message thread; wait-free (take's own cost aside).
    template <typename Take>
    std::uint32_t drain(Take&& take)
    {
        const std::uint32_t w = written.load(std::memory_order_acquire);
        if (w - read > kPhaseLogEntries)
            read = w - kPhaseLogEntries;  // only the last 64 survive in the ring
        std::uint32_t given = 0;
        for (; read != w; ++read, ++given)
            take(entries[read % kPhaseLogEntries].load(std::memory_order_relaxed));
        return given;
    }
};

}  // namespace kv6::render
