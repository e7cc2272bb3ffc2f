#pragma once
// The phase log of a layer engine: the low 8 bits of each taken onset's
// distance from the phase reference, in a 64-entry ring the audio thread
// writes and the message thread's poll reads. The poll hands the entries to
// the audio event queue as event 0x0507, which writes them to the log.
#include "runtime/AudioEventQueue.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

inline constexpr std::uint16_t kPhaseLogEvent = 0x0507;
inline constexpr std::uint32_t kPhaseLogEntries = 64;
inline constexpr std::int32_t kPhaseLogLanes = 6;

struct PhaseLog {
    std::int64_t reference = -1;  // set by the main render's rebase; negative: off
    std::array<std::atomic<std::uint16_t>, kPhaseLogEntries> entries{};
    std::atomic<std::uint32_t> written{0};
    std::uint32_t read = 0;  // the poll's position

    // Logs a taken candidate at `position` (engine timeline) with decimation
    // factor f. Does nothing while the reference is negative.
    // Audio thread, wait-free.
    void record(std::int64_t position, std::int32_t factor) noexcept;
};

struct PhaseLogSet {
    std::array<PhaseLog, kPhaseLogLanes> lanes{};
};

// Pushes the entries written since the last poll (at most the last 64 per
// lane) as 0x0507 events: [lane, first entry's sequence, count, then up to
// three values of four 16-bit entries each, first entry in the low bits].
// Returns how many entries it pushed. Message thread.
std::uint32_t pollPhaseLogs(PhaseLogSet& logs, rt::AudioEventQueue<256>& queue) noexcept;

}  // namespace kv6::render
