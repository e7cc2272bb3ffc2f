#pragma once
// Properties shared by the state fuzz targets and the corpus replay test.
// Each check returns false when a property breaks; refusing input is fine.
#include "state/MapBlob.h"
#include "state/SameState.h"
#include "state/StateBlock.h"

#include "runtime/Checksums.h"

#include <memory>

namespace kv6::state::fuzz {

// Mutated inputs almost never keep a valid CRC, which would stop them at the
// frame. The checks therefore recompute the CRC of every frame whose lengths
// fit, so the mutations reach the parsers; a zero first byte of the CRC field
// keeps the input's own CRC, so mismatches are still explored.
inline Bytes withFreshCrcs(const std::uint8_t* data, std::size_t size, std::size_t start)
{
    Bytes b(data, data + size);
    std::size_t at = start;
    while (at + 28 <= b.size()) {
        const std::uint64_t L = loadU64(b.data() + at + 8);
        if (L > b.size() - at - 28)
            break;
        const std::size_t crcAt = at + 24 + static_cast<std::size_t>(L);
        if (b[crcAt] != 0) {
            const std::uint32_t crc = fmt::crc32c(b.data() + at, 24 + static_cast<std::size_t>(L));
            for (int i = 0; i < 4; ++i)
                b[crcAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
        at = crcAt + 4;
    }
    return b;
}

// A refused block leaves the target as it was; an accepted one, written and
// read again, settles: the second write gives the bytes of the first.
inline bool checkBlockInput(const std::uint8_t* raw, std::size_t rawSize)
{
    const Bytes fixed = withFreshCrcs(raw, rawSize, 16);
    const std::uint8_t* data = fixed.data();
    const std::size_t size = fixed.size();
    auto target = makeStateRecord();
    target->tempoBpm = 77.0;  // a value no block can produce without STMP
    StateReadResult r;
    readStateBlock(r, data, size, *target);
    if (r.ok != 1) {
        if (r.code < 1 || r.code > 6 || r.text.empty())
            return false;
        auto expect = makeStateRecord();
        expect->tempoBpm = 77.0;
        return sameState(*target, *expect);
    }
    Bytes once;
    writeStateBlock(once, *target);
    auto again = makeStateRecord();
    readStateBlock(r, once.data(), once.size(), *again);
    if (r.ok != 1)
        return false;
    Bytes twice;
    writeStateBlock(twice, *again);
    return twice == once;
}

// The same for one HMAP chunk and its KVMP payload, with every output passed.
inline bool checkMapInput(const std::uint8_t* raw, std::size_t rawSize)
{
    const Bytes fixed = withFreshCrcs(raw, rawSize, 0);
    const std::uint8_t* data = fixed.data();
    const std::size_t size = fixed.size();
    MapChunkResult r;
    MapBlobRecord main, second;
    main.headerWord = 0xC0FFEE;
    MapSpanLists first, secondSpans;
    MapAuxRecord aux;
    readMapChunk(r, data, size, main, first, aux, &second, &secondSpans);
    if (r.ok != 1)
        return r.code >= 1 && r.code <= 7 && !r.message.empty() && main.headerWord == 0xC0FFEE && main.map.events.empty();
    Bytes once;
    writeMapChunk(once, main, first, aux, &second, &secondSpans);
    MapBlobRecord m2, s2;
    MapSpanLists f2, ss2;
    MapAuxRecord a2;
    readMapChunk(r, once.data(), once.size(), m2, f2, a2, &s2, &ss2);
    if (r.ok != 1)
        return false;
    Bytes twice;
    writeMapChunk(twice, m2, f2, a2, &s2, &ss2);
    return twice == once;
}

}  // namespace kv6::state::fuzz
