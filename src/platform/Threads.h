#pragma once
// Thread names, priorities and ids on Linux.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv6::platform {

// Linux keeps at most 15 bytes of a thread name (16 with the terminator) and
// refuses longer ones outright. This cuts a name to that limit, never inside a
// UTF-8 character.
std::string osThreadName(std::string_view fullName);

// Names the calling thread: the OS gets osThreadName(name); the full name is kept
// for this thread's logs and crash events.
void setCurrentThreadName(std::string_view name);

// The full name given to setCurrentThreadName on this thread; when none was
// given, the name the OS reports.
std::string currentThreadName();

// Lowers the calling thread to background priority (the counterpart of a
// background quality-of-service class). Returns false when the OS refused.
bool setCurrentThreadBackground();

// A system-wide id of the calling thread (gettid), widened to 64 bits.
std::uint64_t currentThreadId();

}  // namespace kv6::platform
