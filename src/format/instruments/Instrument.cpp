/*
 * Lookups on a built instrument and the source of its serial. The lookups check their arguments
 * and answer with null pointers when nothing fits, so callers must test the result.
 */
#include "format/instruments/Instrument.h"

namespace kv6 {

std::uint64_t Instrument::nextSerial() noexcept
{
    static std::atomic<std::uint64_t> counter {1};
    // Relaxed order is enough: the atomic increment alone keeps two threads from getting the same
    // number, and no other data is published through it.
    return counter.fetch_add(1, std::memory_order_relaxed);
}

Instrument::Instrument() : serial(nextSerial()) {}

Instrument::~Instrument() = default;

const float* Instrument::residentChannel(int i, int c) const noexcept
{
    if (i < 0 || static_cast<std::size_t>(i) >= samples.size() || c < 0 || c > 1)
        return nullptr;
    const auto& s = samples[static_cast<std::size_t>(i)];
    if (c >= s.channels || s.resident[static_cast<std::size_t>(c)].empty())
        return nullptr;
    return s.resident[static_cast<std::size_t>(c)].data();
}

std::shared_ptr<stream::TailReader> Instrument::streamReader() const
{
    for (const int slot : {3, 1, 2, 0})
        if (readers[static_cast<std::size_t>(slot)])
            return readers[static_cast<std::size_t>(slot)];
    return nullptr;
}

std::pair<const std::int32_t*, const std::int32_t*> SelectionTable::range(int band, int column) const noexcept
{
    if (band < 1 || band > bandCount || column < 1 || column > kArticulationColumns)
        return {nullptr, nullptr};
    // Band 2, column 3 gives 16 + 2 = 18, so the ids lie between index[18] and index[19].
    const auto lo = static_cast<std::size_t>((band - 1) * kArticulationColumns + (column - 1));
    if (lo + 1 >= index.size())
        return {nullptr, nullptr};
    const std::int32_t a = index[lo], b = index[lo + 1];
    // Equal boundaries are valid and give an empty range.
    if (a < 0 || b < a || static_cast<std::size_t>(b) > sampleIds.size())
        return {nullptr, nullptr};
    return {sampleIds.data() + a, sampleIds.data() + b};
}

}  // namespace kv6
