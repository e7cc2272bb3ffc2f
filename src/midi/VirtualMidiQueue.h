#pragma once
// The virtual MIDI output's queue between the block render and the sender
// thread "kv6-t08". The block render pushes under a try-lock only and never
// grows the queue (its capacity is reserved by the owner); the sender takes
// the entries and sends each at its time.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kv6 {

struct VirtualMidiQueue {
    struct Entry {
        double timeMs = 0.0;  // of the high-resolution millisecond clock
        std::int32_t size = 0;
        std::array<std::uint8_t, 16> bytes{};
    };
    std::uint8_t enabled = 0;
    std::mutex mutex;
    std::vector<Entry> queue;
    std::atomic<std::uint64_t> drops{0};
    std::condition_variable wakeUp;
    std::uint8_t pending = 0;
    std::uint8_t wake = 0;
};

}  // namespace kv6
