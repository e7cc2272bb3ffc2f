#pragma once
// A single-writer, single-reader hand-over of a record without locks or waits:
// three copies, the published index and the reader's in-use index. The writer
// fills the lowest copy that is neither published nor being read and publishes
// it with an atomic exchange; the reader marks the published copy as in use,
// re-reads until both agree, copies and clears the mark.
#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::rt {

template <class T>
struct ThreeSlotExchange {
    std::array<T, 3> slots{};
    std::atomic<std::int32_t> published{0};
    std::atomic<std::int32_t> inUse{-1};
    std::atomic<std::uint64_t> publications{0};

    // The copy the next publication writes into.
    T& beginWrite() noexcept
    {
        const std::int32_t p = published.load();
        const std::int32_t u = inUse.load();
        for (std::int32_t s = 0; s < 3; ++s)
            if (s != p && s != u)
                return slots[static_cast<std::size_t>(s)];
        return slots[0];  // unreachable: three slots, at most two taken
    }

    void endWrite(const T& written) noexcept
    {
        published.exchange(static_cast<std::int32_t>(&written - slots.data()));
        publications.fetch_add(1);
    }

    void publish(const T& value) noexcept
    {
        T& slot = beginWrite();
        slot = value;
        endWrite(slot);
    }

    // Marks the published copy as in use and returns its index; the writer
    // leaves it alone until release. The one reader, wait-free.
    std::int32_t acquire() noexcept
    {
        std::int32_t p = published.load();
        for (;;) {
            inUse.exchange(p);
            const std::int32_t again = published.load();
            if (again == p)
                return p;
            p = again;
        }
    }

    // Ends the hold acquire took. The one reader, wait-free.
    void release() noexcept { inUse.store(-1); }

    template <class Use>
    void read(Use&& use) noexcept
    {
        const std::int32_t p = acquire();
        use(static_cast<const T&>(slots[static_cast<std::size_t>(p)]));
        release();
    }

    T readCopy() noexcept
    {
        T out{};
        read([&](const T& v) { out = v; });
        return out;
    }
};

}  // namespace kv6::rt
