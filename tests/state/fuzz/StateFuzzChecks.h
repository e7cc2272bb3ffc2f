#pragma once
// Properties shared by the state fuzz targets and the corpus replay test.
// Each check returns false when a property breaks; refusing input is fine.
#include "state/MapBlob.h"
#include "state/SameState.h"
#include "state/StateBlock.h"

#include <memory>

namespace kv6::state::fuzz {

// A refused block leaves the target as it was; an accepted one, written and
// read again, settles: the second write gives the bytes of the first.
inline bool checkBlockInput(const std::uint8_t* data, std::size_t size)
{
    static const std::unique_ptr<PluginStateModel> pristine = makeStateRecord();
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
inline bool checkMapInput(const std::uint8_t* data, std::size_t size)
{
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
