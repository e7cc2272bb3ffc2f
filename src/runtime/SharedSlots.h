#pragma once
// Slots of a ring that one thread writes while another may read them: each
// access is a relaxed atomic one through std::atomic_ref, so a reader that a
// lapping writer overtakes sees old or new values, never a torn one, and the
// ring itself stays a plain array. Counts are published with release after
// their records and read with acquire before them.
#include <atomic>

namespace kv6::core {

// Any thread, wait-free.
template <typename T>
void putSlot(T& slot, T value) noexcept
{
    std::atomic_ref<T>(slot).store(value, std::memory_order_relaxed);
}

// Any thread, wait-free.
template <typename T>
T takeSlot(const T& slot) noexcept
{
    return std::atomic_ref<T>(const_cast<T&>(slot)).load(std::memory_order_relaxed);
}

// The writer, after the records the count covers. Any thread, wait-free.
template <typename T>
void publishCount(T& count, T value) noexcept
{
    std::atomic_ref<T>(count).store(value, std::memory_order_release);
}

// The reader, before the records. Any thread, wait-free.
template <typename T>
T acquireCount(const T& count) noexcept
{
    return std::atomic_ref<T>(const_cast<T&>(count)).load(std::memory_order_acquire);
}

}  // namespace kv6::core
