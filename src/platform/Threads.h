#pragma once
// Thread names, priorities and ids on Linux.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv6::platform {

// Linux keeps at most 15 bytes of a thread name (16 with the terminator) and
// refuses longer ones outright. This cuts a name to that limit, never inside a
// UTF-8 character.
std::string osThreadName(std::string_view fullName);

// Names the calling thread: the OS gets osThreadName(name); the full name is kept
// for this thread's logs and crash events. A name beginning "kv6-" also registers
// the thread in the own-thread table.
void setCurrentThreadName(std::string_view name);

// The product's own threads (32 slots, a ring of gettid ids): the calling thread is
// added unless it is listed. Any thread; wait-free, no allocation.
inline constexpr std::size_t kOwnThreadSlots = 32;
void registerOwnThread() noexcept;
// Copies the slots in slot order (0 for an empty one). Any thread; wait-free.
void ownThreadSlots(std::uint64_t (&out)[kOwnThreadSlots]) noexcept;

// The full name given to setCurrentThreadName on this thread; when none was
// given, the name the OS reports.
std::string currentThreadName();

// Lowers the calling thread to background priority (the counterpart of a
// background quality-of-service class). Returns false when the OS refused.
bool setCurrentThreadBackground();

// A system-wide id of the calling thread (gettid), widened to 64 bits.
std::uint64_t currentThreadId();

}  // namespace kv6::platform
