#pragma once
// Writing the processor's diagnostic events: a code, integer or real values in
// order, and an optional text.
#include "runtime/DiagLog.h"

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace kv6::audio {

struct EventArg {
    bool real = false;
    std::int64_t i = 0;
    double r = 0.0;

    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    EventArg(T v) : i(static_cast<std::int64_t>(v))
    {
    }
    template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    EventArg(T v) : real(true), r(static_cast<double>(v))
    {
    }
    EventArg(const void* p) : i(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p))) {}
};

inline void logEvent(std::uint16_t code, std::initializer_list<EventArg> values, const char* text = "")
{
    diag::EventValues v;
    for (const EventArg& a : values) {
        if (a.real)
            v.addReal(a.r);
        else
            v.add(a.i);
    }
    diag::dlog(code, v, text);
}

// Events of the processor shell.
namespace event {
inline constexpr std::uint16_t latencyReported = 0x0102;
inline constexpr std::uint16_t constructed = 0x0104;
inline constexpr std::uint16_t layoutRefused = 0x0105;
inline constexpr std::uint16_t callbackFailed = 0x0106;  // a host callback caught an exception
inline constexpr std::uint16_t editorReprepare = 0x043D;
inline constexpr std::uint16_t deviceState = 0x0A08;
inline constexpr std::uint16_t installLocation = 0x0A30;
}  // namespace event

}  // namespace kv6::audio
