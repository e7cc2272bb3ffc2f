#pragma once
// Events from threads that must not lock or allocate (the audio thread above
// all), handed to the message thread, which writes them to the diagnostic log.
//
// A fixed ring of fixed-size records: a 16-bit code, up to six numbers and an
// optional text that must have static storage (a literal). Any number of
// threads push; one thread drains.
//
// push() is wait-free: a bounded reservation, one ticket, a copy and a release
// store; no loop, lock or allocation. When every record is taken the new one is
// dropped and counted. The reader takes records in ticket order and stops at a
// record whose writer has not finished yet; it gets it on the next drain.
#include "runtime/DiagLog.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>

namespace kv6::rt {

struct AudioEvent {
    static constexpr std::size_t kMaxValues = 6;

    // One number: an integer, or a real when built from a floating-point value.
    struct Value {
        bool real = false;
        std::int64_t i = 0;
        double r = 0.0;

        template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
        constexpr Value(T v) noexcept : i(static_cast<std::int64_t>(v))
        {
        }
        template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
        constexpr Value(T v) noexcept : real(true), r(static_cast<double>(v))
        {
        }
    };

    std::uint16_t code = 0;
    std::uint8_t count = 0;
    std::uint8_t realMask = 0;  // bit k: value k is a real
    std::array<std::uint64_t, kMaxValues> bits{};
    const char* text = nullptr;  // static storage only; never freed, never copied

    AudioEvent() = default;
    AudioEvent(std::uint16_t c, std::initializer_list<Value> values, const char* staticText = nullptr) noexcept
        : code(c), text(staticText)
    {
        for (const Value& v : values)
            add(v);
    }

    // Values past six are ignored.
    void add(const Value& v) noexcept
    {
        if (count >= kMaxValues)
            return;
        if (v.real) {
            std::memcpy(&bits[count], &v.r, sizeof(double));
            realMask = static_cast<std::uint8_t>(realMask | (1u << count));
        } else {
            bits[count] = static_cast<std::uint64_t>(v.i);
        }
        ++count;
    }

    bool isReal(std::size_t k) const noexcept { return ((realMask >> k) & 1u) != 0; }
    std::int64_t integer(std::size_t k) const noexcept { return static_cast<std::int64_t>(bits[k]); }
    double real(std::size_t k) const noexcept
    {
        double d;
        std::memcpy(&d, &bits[k], sizeof(double));
        return d;
    }

    // The values as the diagnostic log takes them.
    diag::EventValues values() const noexcept
    {
        diag::EventValues out;
        for (std::size_t k = 0; k < count; ++k) {
            if (isReal(k))
                out.addReal(real(k));
            else
                out.add(integer(k));
        }
        return out;
    }
};

template <std::size_t Capacity>
class AudioEventQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    AudioEventQueue() = default;
    AudioEventQueue(const AudioEventQueue&) = delete;
    AudioEventQueue& operator=(const AudioEventQueue&) = delete;

    static constexpr std::size_t capacity() noexcept { return Capacity; }

    // Any thread. False when the queue is full: the event is dropped and counted.
    bool push(const AudioEvent& event) noexcept
    {
        if (reserved.fetch_add(1, std::memory_order_acq_rel) >= Capacity) {
            reserved.fetch_sub(1, std::memory_order_acq_rel);
            overflows.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The reservation guarantees that the record this ticket maps to has
        // been drained: at most Capacity tickets are ever ahead of the reader.
        // Both counters are read-modify-writes with acquire and release, so the
        // reader's release of that record happens before this write.
        const std::uint64_t ticket = writeTicket.fetch_add(1, std::memory_order_acq_rel);
        Cell& cell = cells[ticket & (Capacity - 1)];
        cell.event = event;
        cell.filledFor.store(ticket + 1, std::memory_order_release);
        return true;
    }

    bool push(std::uint16_t code, std::initializer_list<AudioEvent::Value> values, const char* staticText = nullptr) noexcept
    {
        return push(AudioEvent(code, values, staticText));
    }

    // The one reading thread: hands at most maxEvents finished records to sink,
    // in ticket order, and returns how many it handed on.
    template <class Sink>
    std::size_t drain(Sink&& sink, std::size_t maxEvents = Capacity)
    {
        std::size_t n = 0;
        while (n < maxEvents) {
            Cell& cell = cells[readTicket & (Capacity - 1)];
            if (cell.filledFor.load(std::memory_order_acquire) != readTicket + 1)
                break;  // not written yet (or nothing there)
            const AudioEvent event = cell.event;
            ++readTicket;
            reserved.fetch_sub(1, std::memory_order_acq_rel);
            ++n;
            sink(event);
        }
        return n;
    }

    // Reader: writes the events to the diagnostic log.
    std::size_t drainToLog(std::size_t maxEvents = Capacity)
    {
        return drain([](const AudioEvent& e) { diag::dlog(e.code, e.values(), e.text != nullptr ? e.text : ""); }, maxEvents);
    }

    std::uint64_t overflowCount() const noexcept { return overflows.load(std::memory_order_relaxed); }
    std::uint64_t pushedCount() const noexcept { return writeTicket.load(std::memory_order_relaxed); }

private:
    struct alignas(64) Cell {
        AudioEvent event{};
        std::atomic<std::uint64_t> filledFor{0};  // ticket + 1 once written
    };

    std::array<Cell, Capacity> cells{};
    alignas(64) std::atomic<std::uint64_t> writeTicket{0};
    alignas(64) std::atomic<std::uint64_t> reserved{0};
    std::atomic<std::uint64_t> overflows{0};
    alignas(64) std::uint64_t readTicket = 0;  // the reader's alone
};

}  // namespace kv6::rt
