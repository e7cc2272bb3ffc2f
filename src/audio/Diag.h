#pragma once
// Writing the processor's diagnostic events: a code, integer or real values in
// order, and an optional text.
#include "runtime/DiagLog.h"

#include <cstdint>
#include <exception>
#include <string>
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
inline constexpr std::uint16_t prepared = 0x0101;         // a full preparation ended
inline constexpr std::uint16_t latencyReported = 0x0102;
inline constexpr std::uint16_t busLayout = 0x0103;        // the buses a full preparation found
inline constexpr std::uint16_t constructed = 0x0104;
inline constexpr std::uint16_t layoutRefused = 0x0105;
inline constexpr std::uint16_t callbackFailed = 0x0106;   // a host callback caught an exception
inline constexpr std::uint16_t inputModeApplied = 0x0132;
inline constexpr std::uint16_t instrumentRebuildFailed = 0x0140;
inline constexpr std::uint16_t lightPrepared = 0x043D;    // the light road; also createEditor's re-preparation
inline constexpr std::uint16_t editorReprepare = lightPrepared;
inline constexpr std::uint16_t deviceState = 0x0A08;
inline constexpr std::uint16_t deviceDeferred = 0x0A0A;   // a preparation or release the export held back
inline constexpr std::uint16_t installLocation = 0x0A30;
}  // namespace event

// The text of an exception: what() of a std::exception, else "unknown
// exception". Any thread; allocates; the text lives until the next call on
// the same thread.
inline const char* describeException(const std::exception_ptr& e) noexcept
{
    static thread_local std::string text;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        try {
            text = x.what();
        } catch (...) {
            return "exception text lost: out of memory";
        }
    } catch (...) {
        return "unknown exception";
    }
    return text.c_str();
}

// Event 0x0106 for host callback `callback` (1 construction, 2 prepareToPlay,
// 3 processBlock, 4 createEditor, 5 releaseResources, 6 getStateInformation). Any thread but the
// audio thread; locks, allocates.
inline void logCallbackFailure(int callback, const char* what)
{
    logEvent(event::callbackFailed, {callback}, what);
}

}  // namespace kv6::audio
