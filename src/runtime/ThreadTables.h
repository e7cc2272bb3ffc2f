#pragma once
// The process-wide table of the audio threads (gettid ids) the product's callback ran
// on: 16 slots, a ring. Lock-free; the telemetry marker lists it beside the own-thread
// table that the thread-naming helper keeps (platform/Threads.h).
#include <cstddef>
#include <cstdint>

namespace kv6::rt {

inline constexpr std::size_t kAudioThreadSlots = 16;

// Records the calling thread's id in the audio-thread ring unless it is there
// already. Audio thread; never blocks or allocates.
void noteAudioThread() noexcept;

// Whether the id is among the noted audio threads; how many were inserted. Any thread.
bool isNotedAudioThread(std::uint64_t threadId) noexcept;
std::uint64_t audioThreadInsertions() noexcept;

// Copies the slots in slot order (0 for an empty slot) and returns the count copied.
// Any thread; wait-free.
std::size_t audioThreadSlots(std::uint64_t (&out)[kAudioThreadSlots]) noexcept;

}  // namespace kv6::rt
