// The KVMP map blob: refusals with their codes and texts, the worked
// examples, the frame and order checks on hits and edits, and round trips.
#include "StateTestSupport.h"
#include "state/MapBlob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace kv6::state;
using namespace kv6::state::test;

namespace {

// Writes map records to chunks, damages or inspects the bytes, and reads them back to check what
// the reader refuses, adjusts or keeps. Most tests go through chunkOf, payloadOf and decode, so
// they work on the bare payload and a changed byte reaches the payload checks without a checksum
// mismatch first. The frame checks and the random round trip call readMapChunk on the whole chunk
// instead. Edits have two parallel lists, events and editPayloads, matched by index;
// editPayloadsOf fills the second before a write and applyEditPayloads brings its values back into
// the events after a read.
Bytes chunkOf(const MapBlobRecord& main, const MapBlobRecord* second = nullptr, const MapSpanLists* spans = nullptr,
              const MapAuxRecord& aux = {}, const MapSpanLists* secondSpans = nullptr)
{
    Bytes c;
    writeMapChunk(c, main, spans != nullptr ? *spans : MapSpanLists{}, aux, second, secondSpans);
    return c;
}

// Drops the 24-byte frame header and the 4-byte checksum, so the chunk must have at least 28
// bytes. The zero bytes that pad the payload stay in.
Bytes payloadOf(const Bytes& chunk) { return Bytes(chunk.begin() + 24, chunk.end() - 4); }

// Holds one read's outcome together with the records it was given, so a test can check both the
// refusal and what it left untouched.
struct Decoded {
    MapChunkResult result;
    MapBlobRecord main, second;
    MapSpanLists first, secondSpans;
    MapAuxRecord aux;
};

Decoded decode(const Bytes& payload)
{
    Decoded d;
    d.main.headerWord = 0xDEAD;  // a sentinel that must survive every refusal
    // Passing the second record and its spans makes the second map's contents available to the
    // tests as well.
    readMapState(d.result, payload.data(), payload.size(), d.main, d.first, d.aux, &d.second, &d.secondSpans);
    return d;
}

kv6::map::MapHit hitAt(std::int64_t frame)
{
    kv6::map::MapHit h;
    h.frame = frame;
    return h;
}

// Overwrites eight bytes in little-endian order, as the format stores frames. The caller must make
// sure that at + 8 lies within b.
void setU64(Bytes& b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(MapBlob, RefusalsKeepTheRecordsAndNameTheirCause)
{
    // The valid payload that most cases below are cut or changed from. Its contents end at 238 and
    // two zero bytes pad it to 240.
    const Bytes empty = payloadOf(chunkOf(MapBlobRecord{}));
    ASSERT_EQ(empty.size(), 240u);
    auto cut = [&](std::size_t n) { return Bytes(empty.begin(), empty.begin() + static_cast<std::ptrdiff_t>(n)); };
    // Takes the payload by value, so each case changes its own copy and the shared one stays
    // valid.
    auto with = [](Bytes b, std::size_t at, std::uint8_t v) { b[at] = v; return b; };

    MapBlobRecord choices;
    choices.map.lanes[0].onsets = {{10, 1}, {20, 2}};
    Bytes backwards = payloadOf(chunkOf(choices));
    // The onset choices begin with a count at 162. Each entry is an 8-byte frame and a 4-byte
    // value, so the first lies at 166 and the second at 178. Writing 5 there gives the frames 10
    // then 5, an order the writer can't produce from a sorted map.
    setU64(backwards, 178, 5);
    MapBlobRecord hits;
    hits.map.lanes[0].hits = {hitAt(10), hitAt(20)};
    Bytes unsorted = payloadOf(chunkOf(hits));
    // The first hit lies at 46 and takes 50 bytes, so the second one's frame is at 96. The frames
    // then read 10, 5.
    setU64(unsorted, 96, 5);
    Bytes limit = payloadOf(chunkOf(hits));
    // The order is still ascending here, so the refusal comes from the frame's size alone.
    setU64(limit, 96, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    MapBlobRecord edit;
    edit.map.events.push_back({});
    // A valid kind and the default lane, so that the cases below can break one byte at a time. The
    // edit starts at 70 with a 4-byte sequence, which puts the kind at 74 and the lane at 75.
    edit.map.events[0].kind = 2;
    const Bytes withEdit = payloadOf(chunkOf(edit));
    MapBlobRecord second;
    second.nextEditId = 5;
    second.map.events.push_back({});
    second.map.events[0].kind = 3;
    // Lanes run from 0 to 5, so 6 is the first bad one. The same mistake gives code 6 in the main
    // map and code 3 in the second.
    second.map.events[0].lane = 6;
    Bytes secondLane = payloadOf(chunkOf(MapBlobRecord{}, &second));
    Bytes major18 = with(empty, 4, 18);
    // A different major is refused, but a higher minor is accepted, as the check after the loop
    // shows.
    Bytes minor9 = with(empty, 6, 9);

    struct Case {
        const char* name;
        Bytes payload;
        int code;
        std::string text;
    };
    // The cuts follow the order of the sections, each ending inside the one it names. The aux
    // count fills bytes 122 to 125, so 0x40 in the last of them asks for 0x40000000 entries with
    // 114 bytes left. For the trailing bytes, 14 more zeros after the two of padding make 16
    // behind the sentinel, one more than padding to a multiple of 16 can ever need.
    const Case cases[] = {
        {"3 bytes", cut(3), 6, "payload shorter than its magic"},
        {"magic", with(empty, 0, 'k'), 2, "payload magic is not KVMP"},
        {"7 bytes", cut(7), 6, "truncated in the version fields"},
        {"major 18", major18, 5, "major 18 (reader supports 17)"},
        {"header", cut(41), 6, "truncated in the map header"},
        {"hit count", cut(44), 6, "E8300"},
        {"hit count above the bytes", with(empty, 42, 1), 6, "E8300"},
        {"hits out of order", unsorted, 6, "E8300"},
        {"hit at the frame limit", limit, 6, "E8300"},
        {"edit count", cut(68), 6, "E8301"},
        {"edit kind 7", with(withEdit, 74, 7), 3, "unknown hit edit kind"},
        {"main edit lane 6", with(withEdit, 75, 6), 6, "E8301"},
        {"tuning", cut(80), 6, "E8302"},
        {"first spans", cut(90), 6, "E8303"},
        {"aux", cut(115), 6, "E8304"},
        {"aux count", with(empty, 125, 0x40), 6, "E8304"},
        {"second header", cut(128), 6, "E8309"},
        {"second hits", cut(140), 6, "E8310"},
        {"second edits", cut(160), 6, "E8311"},
        {"choices", cut(170), 6, "E8306"},
        {"second spans", cut(220), 6, "E8312"},
        {"sentinel cut", cut(236), 6, "payload end sentinel missing (truncated or corrupt)"},
        {"sentinel wrong", with(empty, 237, 'e'), 6, "payload end sentinel missing (truncated or corrupt)"},
        {"16 trailing bytes", [&] { Bytes b = empty; b.resize(b.size() + 14, 0); return b; }(), 7, "trailing bytes after the payload"},
        {"second nextEditId 0", with(empty, 130, 0), 3, "E8307"},
        {"second-map edit lane 6", secondLane, 3, "E8307"},
        {"choice frames 10 then 5", backwards, 3, "E8308"},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.payload);
        EXPECT_EQ(d.result.ok, 0) << c.name;
        EXPECT_EQ(d.result.code, c.code) << c.name;
        EXPECT_EQ(d.result.message, c.text) << c.name;
        // A reader that filled the record before it had checked everything would have overwritten
        // the sentinel.
        EXPECT_EQ(d.main.headerWord, 0xDEADu) << c.name;
    }
    EXPECT_EQ(decode(minor9).result.ok, 1);

    // The frame checks of the chunk.
    Bytes chunk = chunkOf(MapBlobRecord{});
    // The result and records are shared by all the checks below, so each call has to set the code
    // and message anew.
    MapChunkResult r;
    MapBlobRecord m;
    MapSpanLists s;
    MapAuxRecord a;
    auto check = [&](const Bytes& b) {
        readMapChunk(r, b.data(), b.size(), m, s, a, nullptr, nullptr);
        return std::pair<int, std::string>(r.code, r.message);
    };
    // 27 is one byte less than the smallest frame, 24 of header and 4 of checksum.
    EXPECT_EQ(check(Bytes(chunk.begin(), chunk.begin() + 27)), std::make_pair(1, std::string("chunk shorter than header + crc")));
    Bytes t = chunk;
    t[0] = 'X';
    EXPECT_EQ(check(t), std::make_pair(3, std::string("chunk type is not HMAP")));
    t = chunk;
    // The length's low byte goes from 240 to 20, which is not a multiple of 16.
    t[8] = 20;
    EXPECT_EQ(check(t), std::make_pair(7, std::string("payload length is not a multiple of 16")));
    t = chunk;
    // Setting the second byte makes the length 240 + 256 = 496. That is a multiple of 16, so only
    // the comparison with the chunk's 268 bytes can refuse it.
    t[9] = 1;
    EXPECT_EQ(check(t), std::make_pair(7, std::string("payload length exceeds the chunk")));
    t = chunk;
    // One flipped payload bit leaves the tag and length valid, so the checksum has to catch it.
    t[100] ^= 4;
    EXPECT_EQ(check(t), std::make_pair(4, std::string("crc32c mismatch")));
    // The untouched chunk still reads after all the refusals, and the code goes back to 0.
    EXPECT_EQ(check(chunk).first, 0);
}

TEST(MapBlob, WorkedExamples)
{
    MapBlobRecord rec;
    rec.tuning = {0.5f, 0.25f, 100.0f, 0.75f};
    Bytes p = payloadOf(chunkOf(rec));
    // The four values are stored in the order 0, 2, 1, 3, so 100 comes before 0.25 in the bytes.
    // The read below must undo this.
    EXPECT_EQ(toHex(Bytes(p.begin() + 70, p.begin() + 86)), "0000003f0000c8420000803e0000403f");
    EXPECT_EQ(decode(p).main.tuning, rec.tuning);
    // The first, second and last values are unusable and come back as their defaults, 0.187928, 0
    // and 0.187928. The third is held to its upper limit, so 500 becomes 400 and not the default
    // 42.
    rec.tuning = {0.0f, 2.0f, 500.0f, std::nanf("")};
    EXPECT_EQ(decode(payloadOf(chunkOf(rec))).main.tuning, (std::array<float, 4>{0.187928f, 0.0f, 400.0f, 0.187928f}));

    rec = {};
    kv6::map::MapHit h = hitAt(7);
    // Values the reader must tame: a measure below -1 becomes -1, a NaN rms becomes 0 and an onset
    // index out of range becomes -1. The profile id is not carried at all and returns as 0.
    h.measure = -7.0f;
    h.rms = std::nanf("");
    h.onsetIndex = 5000;
    h.profileId = 12;
    rec.map.lanes[3].hits.push_back(h);
    // 2303 is the highest choice that is kept. The entry with 2304 is dropped while its neighbour
    // survives, and the read still succeeds.
    rec.map.lanes[3].onsets = {{7, 2304}, {8, 2303}};
    const Decoded d = decode(payloadOf(chunkOf(rec)));
    ASSERT_EQ(d.result.ok, 1) << d.result.message;
    const kv6::map::MapHit& back = d.main.map.lanes[3].hits.at(0);
    EXPECT_EQ(back.measure, -1.0f);
    EXPECT_EQ(back.rms, 0.0f);
    EXPECT_EQ(back.onsetIndex, -1);
    EXPECT_EQ(back.profileId, 0);
    EXPECT_EQ(d.main.map.lanes[3].onsets, (std::map<std::int64_t, std::int32_t>{{8, 2303}}));

    // Kind 1 with gain and articulation; kind 3 drops its articulation; the
    // 0x40 flag survives every kind, and splits the fields only for kinds 0, 1 and 6.
    rec = {};
    for (std::uint8_t kind : {1, 3, 3, 6}) {
        kv6::map::HitEditEvent e;
        // One event each for kinds 1 and 6 and two for kind 3. All ask for articulation 2, so what
        // comes back shows which kinds keep it.
        e.kind = kind;
        e.sequence = kind;
        e.resolvedFrame = 99;
        e.signature = 0x1122334455667788ull;
        rec.map.events.push_back(e);
        MapEditPayload x;
        x.articulation = 2;
        x.gain = kind == 1 ? 0.5f : -1.0f;
        rec.editPayloads.push_back(x);
    }
    // Kind 3 with the 0x40 flag: the flag is kept, but the full signature and the resolved frame
    // return unchanged.
    rec.map.events[2].flags = 0x40;
    // Kind 6 with the same flag does split. Its signature field then holds two 32-bit halves, and
    // the split matched frame is stored where the resolved frame would go.
    rec.map.events[3].flags = 0x41;
    rec.editPayloads[3].signatureHigh = 0xAABBCCDD;
    rec.editPayloads[3].splitMatchedFrame = 1234;
    const Decoded e = decode(payloadOf(chunkOf(rec)));
    ASSERT_EQ(e.result.ok, 1) << e.result.message;
    EXPECT_EQ(e.main.editPayloads[0].gain, 0.5f);
    EXPECT_EQ(e.main.editPayloads[0].articulation, 2);
    EXPECT_EQ(e.main.editPayloads[1].articulation, 255);
    EXPECT_EQ(e.main.map.events[2].flags, 0x40);
    EXPECT_EQ(e.main.map.events[2].signature, 0x1122334455667788ull);
    EXPECT_EQ(e.main.map.events[2].resolvedFrame, 99);
    EXPECT_EQ(e.main.map.events[3].flags, 0x41);
    // Only the low 32 bits of 0x1122334455667788 remain; the high half now comes from
    // signatureHigh.
    EXPECT_EQ(e.main.map.events[3].signature, 0x55667788ull);
    EXPECT_EQ(e.main.editPayloads[3].signatureHigh, 0xAABBCCDDu);
    EXPECT_EQ(e.main.editPayloads[3].splitMatchedFrame, 1234);
    // The resolved frame of 99 had no room beside the split matched frame, so it reads as -1.
    EXPECT_EQ(e.main.map.events[3].resolvedFrame, -1);
}

TEST(MapBlob, RandomMapsRoundTrip)
{
    // A fixed seed gives the same 40 rounds on every run, so a failing round number can be
    // reproduced.
    std::mt19937_64 rng(31);
    // Gives 0 to n - 1, so n must not be 0.
    auto u = [&](std::uint64_t n) { return rng() % n; };
    for (int round = 0; round < 40; ++round) {
        MapBlobRecord main, second;
        MapSpanLists spans, secondSpans;
        MapAuxRecord aux;
        for (MapBlobRecord* r : {&main, &second}) {
            for (auto& lane : r->map.lanes) {
                std::int64_t frame = static_cast<std::int64_t>(u(100));
                for (std::uint64_t i = 0, n = u(20); i < n; ++i) {
                    kv6::map::MapHit h = hitAt(frame);
                    // Steps of at least 1 keep the frames strictly ascending, since the reader
                    // refuses hits out of order.
                    frame += 1 + static_cast<std::int64_t>(u(1000));
                    h.level = static_cast<float>(u(100)) / 100.0f;
                    h.class3 = rng();
                    h.lane = static_cast<std::uint8_t>(u(6));
                    h.flags = static_cast<std::uint8_t>(u(256));
                    h.measure = static_cast<float>(u(10)) - 1.0f;
                    h.rms = static_cast<float>(u(10));
                    // Covers -1, meaning no choice, up to 2303. Anything above would be written as
                    // -1 and fail the comparison.
                    h.onsetIndex = static_cast<std::int32_t>(u(2305)) - 1;
                    lane.hits.push_back(h);
                    if (u(2) != 0)
                        lane.onsets[h.frame] = static_cast<std::int32_t>(u(2304));
                }
            }
            // Well above the sequences of 1 to 9 given below, and not 0, which the second map's
            // check refuses.
            r->nextEditId = 1000;
            for (std::uint64_t i = 0, n = u(10); i < n; ++i) {
                kv6::map::HitEditEvent e;
                e.sequence = static_cast<std::int32_t>(i + 1);
                e.kind = static_cast<std::uint8_t>(u(7));
                e.lane = static_cast<std::uint8_t>(u(6));
                e.frame = static_cast<std::int64_t>(u(1u << 30));
                e.unresolved = static_cast<std::uint8_t>(u(2));
                // 0x21 leaves out the 0x40 bit, so no fields are split and signature and resolved
                // frame return whole for all kinds.
                e.flags = static_cast<std::uint8_t>(u(2) ? 0x21 : 0);
                MapEditPayload x;
                x.valueA = u(1000);
                x.valueB = std::bit_cast<std::uint32_t>(0.5f);
                x.loadedFrame = e.frame;
                // Kind 3, for one, loses its articulation on the way, so only kinds 1 and 4 are
                // given one here.
                if (e.kind == 1 || e.kind == 4)
                    x.articulation = static_cast<std::uint8_t>(u(4));
                // For kind 1 the gain takes the place of the signature in the bytes. The signature
                // is therefore set to the gain's bits, or the record read back would differ from
                // this one.
                if (e.kind == 1) {
                    x.gain = static_cast<float>(u(100));
                    e.signature = std::bit_cast<std::uint32_t>(x.gain);
                } else {
                    e.signature = rng();
                }
                e.resolvedFrame = static_cast<std::int64_t>(u(100)) - 1;
                r->map.events.push_back(e);
                r->editPayloads.push_back(x);
            }
        }
        main.map.rate = 48000;
        main.mapStamp = rng();
        main.headerWord = static_cast<std::uint32_t>(rng());
        main.map.length = static_cast<std::int64_t>(u(1u << 30));
        main.map.lanePresent = {1, 0, 1, 0, 1, 1};
        // All four lie within the accepted ranges, so none is replaced or limited on reading.
        main.tuning = {0.5f, 0.1f, 12.0f, 0.9f};
        // The second map's short header has no room for rate, stamp and length, so they are given
        // the main map's values here.
        second.map.rate = main.map.rate;
        second.mapStamp = main.mapStamp;
        second.map.length = main.map.length;
        // Spans need no order: the first two values are drawn independently, and a lane may have
        // none.
        for (MapSpanLists* s : {&spans, &secondSpans})
            for (auto& lane : *s)
                for (std::uint64_t i = 0, n = u(4); i < n; ++i)
                    lane.push_back({static_cast<std::int64_t>(u(1000)), static_cast<std::int64_t>(u(1000)),
                                    static_cast<kv6::map::SpanTag>(u(6)), static_cast<std::int32_t>(rng())});
        aux.value = static_cast<std::uint32_t>(rng());
        aux.wide = rng();
        aux.values.assign(u(5), 77);

        Bytes chunk;
        writeMapChunk(chunk, main, spans, aux, &second, &secondSpans);
        MapChunkResult r;
        MapBlobRecord m2, s2;
        MapSpanLists f2, ss2;
        MapAuxRecord a2;
        readMapChunk(r, chunk.data(), chunk.size(), m2, f2, a2, &s2, &ss2);
        ASSERT_EQ(r.ok, 1) << r.message;
        EXPECT_TRUE(sameMapRecord(m2, main)) << round;
        EXPECT_TRUE(sameMapRecord(s2, second)) << round;
        EXPECT_EQ(f2, spans);
        EXPECT_EQ(ss2, secondSpans);
        EXPECT_EQ(a2, aux);
        Bytes again;
        writeMapChunk(again, m2, f2, a2, &s2, &ss2);
        // Writing what was read must give the same bytes, which also catches a loss that
        // sameMapRecord does not compare.
        EXPECT_EQ(again, chunk);
    }
}

// The hit editor's part of each edit (a move's offset, an added hit's velocity, length,
// pitch and tier, a velocity edit's level, a drum choice and its tier) goes out in the
// edit payloads and comes back into the events, so a restored edit does what it did; an
// added hit's velocity is held to 0..1, which the second map's check asks for.
TEST(MapBlob, EditsKeepTheirValuesThroughThePayloads)
{
    // The fields ending in Back are what the event must hold after the round trip; the others go
    // in. They differ where a value is limited or dropped for its kind.
    struct Row {
        std::uint8_t kind;
        std::int64_t value;
        float level, confidence;
        std::uint8_t tier;
        float levelBack, confidenceBack;
        std::uint8_t tierBack;
    };
    const Row rows[] = {
        {1, 480, 0.8f, 221.5f, 2, 0.8f, 221.5f, 2},     // an added hit
        {1, 0, 1.5f, -1.0f, 255, 1.0f, -1.0f, 255},     // its velocity held to 1, no pitch, no tier
        {1, 0, 0.25f, 1000001.0f, 3, 0.25f, -1.0f, 3},  // a pitch out of range is none
        {2, -96, 0.0f, -1.0f, 255, 0.0f, -1.0f, 255},   // a move back by 96 frames
        {3, 0, 0.375f, -1.0f, 1, 0.375f, -1.0f, 255},   // a velocity edit: no tier
        {4, 2, 0.0f, -1.0f, 1, 0.0f, -1.0f, 1},         // a drum choice with its tier
        {5, 9600, 0.0f, -1.0f, 255, 0.0f, -1.0f, 255},  // a note length
    };
    MapBlobRecord main;
    main.map.rate = 48000;
    for (const Row& r : rows) {
        kv6::map::HitEditEvent e;
        // Taken before the push, so the sequences run from 1 to 7 and the frames rise in steps of
        // 48000.
        e.sequence = static_cast<std::int32_t>(main.map.events.size() + 1);
        e.kind = r.kind;
        e.lane = 5;
        e.frame = 48000 * static_cast<std::int64_t>(main.map.events.size() + 1);
        e.value = r.value;
        e.level = r.level;
        e.confidence = r.confidence;
        e.tier = r.tier;
        main.map.events.push_back(e);
    }
    MapBlobRecord second;
    // Above the copied event's sequence of 2. That event is the row with velocity 1.5, so the
    // second map is accepted only if the velocity has been limited before the write.
    second.nextEditId = 10;
    second.map.events = {main.map.events[1]};
    // Must run once the events are complete, because payload and event belong together by index.
    main.editPayloads = editPayloadsOf(main.map);
    second.editPayloads = editPayloadsOf(second.map);
    Decoded d = decode(payloadOf(chunkOf(main, &second)));
    ASSERT_EQ(d.result.ok, 1) << d.result.message;
    // Reading leaves these values in the payloads; this step puts them into the events that are
    // checked below.
    applyEditPayloads(d.main);
    applyEditPayloads(d.second);
    ASSERT_EQ(d.main.map.events.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const kv6::map::HitEditEvent& e = d.main.map.events[i];
        EXPECT_EQ(e.value, rows[i].value);
        EXPECT_EQ(e.level, rows[i].levelBack);
        EXPECT_EQ(e.confidence, rows[i].confidenceBack);
        EXPECT_EQ(e.tier, rows[i].tierBack);
        // The test never set originalFrame, so it has to come from the restored edit's own frame.
        EXPECT_EQ(e.originalFrame, e.frame);
    }
    ASSERT_EQ(d.second.map.events.size(), 1u);
    EXPECT_EQ(d.second.map.events[0].level, 1.0f);
}

// Edits that carry their audio identity (under ARA) travel in a minor-3
// chunk and come back; a chunk whose edits carry none stays minor 2 byte for
// byte, so saved states and older readers are unaffected; a minor-3 chunk cut
// inside the identity section is refused and keeps the records.
TEST(MapBlob, EditsKeepTheirAudioIdentity)
{
    MapBlobRecord plain;
    plain.map.rate = 48000;
    kv6::map::HitEditEvent e;
    e.kind = 2;
    e.lane = 1;
    e.frame = 72000;
    plain.map.events = {e, e};
    // Neither event has an identity, which sets the baseline for the minor version.
    const Bytes before = payloadOf(chunkOf(plain));
    EXPECT_EQ(before[6] | (before[7] << 8), 2) << "no identity: minor 2";

    MapBlobRecord second;
    second.map.events = {e};
    MapBlobRecord withIdentity = plain;
    // Only the second of the two events gets an identity, so the section must also cope with an
    // event that has none. The half in sourcePos shows that the fraction survives.
    withIdentity.map.events[1].sourceHash = 0x9de12180u;
    withIdentity.map.events[1].sourcePos = 24000.5;
    withIdentity.map.events[1].regionId = 7;
    withIdentity.map.events[1].needsRender = 1;
    // A negative region id checks that the sign is kept, and that the second map's edits carry
    // their identity too.
    second.map.events[0].regionId = -1;
    const Bytes payload = payloadOf(chunkOf(withIdentity, &second));
    EXPECT_EQ(payload[6] | (payload[7] << 8), 3);
    const Decoded d = decode(payload);
    ASSERT_EQ(d.result.ok, 1) << d.result.message;
    ASSERT_EQ(d.main.map.events.size(), 2u);
    // The event without identity keeps its zero and does not take over its neighbour's values.
    EXPECT_EQ(d.main.map.events[0].sourceHash, 0u);
    EXPECT_EQ(d.main.map.events[1].sourceHash, 0x9de12180u);
    EXPECT_EQ(d.main.map.events[1].sourcePos, 24000.5);
    EXPECT_EQ(d.main.map.events[1].regionId, 7);
    EXPECT_EQ(d.main.map.events[1].needsRender, 1);
    ASSERT_EQ(d.second.map.events.size(), 1u);
    EXPECT_EQ(d.second.map.events[0].regionId, -1);
    EXPECT_TRUE(sameMapRecord(d.main, decode(payload).main));
    MapBlobRecord moved = d.main;
    moved.map.events[1].regionId = 8;
    EXPECT_FALSE(sameMapRecord(d.main, moved)) << "the identity counts in the comparison";

    // The plain chunk reads back without identity.
    const Decoded old = decode(before);
    // A minor-2 payload has no identity section, so these fields must come back as zero and the
    // read must still succeed.
    ASSERT_EQ(old.result.ok, 1) << old.result.message;
    EXPECT_EQ(old.main.map.events[1].sourceHash, 0u);
    EXPECT_EQ(old.main.map.events[1].regionId, 0);

    // Cut inside the identity section: the sentinel and the last event's bytes go.
    std::size_t sentinel = payload.size() - 4;
    while (sentinel > 0 && std::memcmp(payload.data() + sentinel, "KVME", 4) != 0)
        --sentinel;
    // Also fails when the sentinel was not found, since the search then ends at 0, and keeps the
    // subtraction below from wrapping.
    ASSERT_GT(sentinel, 10u);
    Bytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(sentinel - 10));
    // Padded to a multiple of 16 again, as a framed payload must be, so that the missing bytes are
    // the only thing wrong.
    while (cut.size() % 16 != 0)
        cut.push_back(0);
    const Decoded refused = decode(cut);
    EXPECT_EQ(refused.result.ok, 0);
    EXPECT_EQ(refused.result.code, 6);
    EXPECT_EQ(refused.main.headerWord, 0xDEADu);
}
