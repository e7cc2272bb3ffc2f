// Every refusal of the state block and its chunk parsers: its code and exact
// text, and a target that stays as it was.
#include "StateTestSupport.h"
#include "state/SameState.h"
#include "state/StateChunks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kv6::state;
using namespace kv6::state::test;

namespace {

// Runs the parser of a tag on exactly these payload bytes.
StateReadResult parse(const std::string& tag, const Bytes& p, PluginStateModel& m)
{
    StateReadResult s;
    const std::uint8_t* d = p.data();
    const std::size_t L = p.size();
    if (tag == "PRM6") readParamChunk(d, L, m, s);
    else if (tag == "STMP") readTempoChunk(d, L, m, s);
    else if (tag == "ZEML") readZemLanes(d, L, m, s);
    else if (tag == "IRSL") readIrSlots(d, L, m, s);
    else if (tag == "EDTP") readEditPanel(d, L, m, s);
    else if (tag == "SYNP") readSynthChunk(d, L, m, s);
    else if (tag == "STAK") readStackChunk(d, L, m, s);
    else if (tag == "MSTP") readModeStrips(d, L, m, s);
    else if (tag == "MSTK") readModeStacks(d, L, m, s);
    else if (tag == "UNSV") readUnsavedEdit(d, L, m, s);
    else if (tag == "ILAN") readInputLaneChunk(d, L, m, s);
    else if (tag == "APHS") readPolarityChunk(d, L, m, s);
    else if (tag == "APSR") readStackPolarityChunk(d, L, m, s);
    else if (tag == "MZEM") readModeZemsChunk(d, L, m, s);
    else ADD_FAILURE() << "no parser for " << tag;
    return s;
}

Bytes cut(Bytes b, std::size_t n) { b.resize(n); return b; }
Bytes grow(Bytes b, std::size_t n) { b.resize(b.size() + n, 0); return b; }
Bytes with(Bytes b, std::size_t at, std::uint8_t v) { b[at] = v; return b; }
Bytes u16s(std::initializer_list<std::uint16_t> v) { Bytes b; for (auto x : v) putU16le(b, x); return b; }
Bytes cat(Bytes a, const Bytes& b) { putBytes(a, b); return a; }

template <typename W>
Bytes payloadOf(W write) { Bytes p; write(p); return p; }

// A model with one used stack entry in lane 0, for the stack-block sections.
Bytes stackPayload(int version)
{
    auto m = makeStateRecord();
    m->stacks.stackLanes[0][0].used = 1;
    m->stacks.stackLanes[0][0].path = "k.zem";
    Bytes p = payloadOf([&](Bytes& o) { writeStackPayload(o, m->stacks); });
    p[2] = static_cast<std::uint8_t>(version);
    return p;
}

Bytes tempo(double bpm) { Bytes b = u16s({1, 0}); putF64le(b, bpm); return b; }

}  // namespace

TEST(StateRefusal, BlockContainerCodesAndTexts)
{
    const Bytes abcd = frame("ABCD", {});
    Bytes flipped = block(abcd);
    flipped[16 + 17] ^= 0x01;  // a reserved byte: covered by the CRC
    Bytes odd = block(abcd);
    odd[16 + 8] = 20;
    odd[16 + 2] = 0;  // tag bytes 41 42 00 44; the length tests come before the CRC
    Bytes longer = block(abcd);
    longer[16 + 8] = 32;
    Bytes overP = block(abcd);
    overP[8] = static_cast<std::uint8_t>(overP.size() - 15);
    Bytes v4 = overP;
    v4[4] = 4;
    // The ARA instance link: "KV6S", u32 1, u64 length and an HMAP chunk.
    Bytes link;
    putBytes(link, "KV6S", 4);
    putU32le(link, 1);
    putU64le(link, 28);
    putBytes(link, frame("HMAP", {}));
    struct Case {
        const char* name;
        Bytes bytes;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"15 bytes", cut(block({}), 15), 1, "state shorter than its header"},
        {"lower-case s", with(block({}), 3, 's'), 2, "not a KV6S state block"},
        {"version 4 beats P", v4, 3, "KV6S version 4"},
        {"ARA link form", link, 3, "KV6S version 1"},
        {"P = size - 15", overP, 4, "payload length exceeds the block"},
        {"1 byte after the chunks", block(grow(abcd, 1)), 6, "trailing bytes shorter than a chunk header"},
        {"27 bytes after the chunks", block(grow(abcd, 27)), 6, "trailing bytes shorter than a chunk header"},
        {"L = 20, tag shown with ?", odd, 4, "AB?D: payload length is not a multiple of 16"},
        {"L beyond the payload", longer, 4, "ABCD: length exceeds the payload"},
        {"reserved byte flipped", flipped, 5, "ABCD: crc32c mismatch"},
        {"PRM6 inside a block", block(frame("PRM6", u16s({1, 0, 3, 0}))), 6, "PRM6: entry count exceeds the payload"},
    };
    for (const auto& c : cases) {
        auto target = makeStateRecord();
        target->tempoBpm = 99.0;
        target->params.push_back({"kept", 1.0f});
        auto before = makeStateRecord();
        copyStateRecord(*before, *target);
        const StateReadResult r = read(c.bytes, *target);
        EXPECT_EQ(r.ok, 0) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
        EXPECT_TRUE(sameState(*target, *before)) << c.name;
    }
    // A tag with a control byte prints as PR?6.
    EXPECT_EQ(tagText(0x36005250u), "PR?6");
}

TEST(StateRefusal, ChunkParsersCodesAndTexts)
{
    auto fresh = makeStateRecord();
    const Bytes zeml = payloadOf([&](Bytes& o) { writeZemLanesPayload(o, fresh->zemLanes); });
    const Bytes irsl = payloadOf([&](Bytes& o) { writeIrSlotsPayload(o, fresh->irSlots); });
    const Bytes edtp = payloadOf([&](Bytes& o) { writeEditPanelPayload(o, fresh->editPanel); });
    const Bytes synp = payloadOf([&](Bytes& o) { writeSynthPayload(o, fresh->synth); });
    ModeStrip strip;
    strip.values.push_back({"gate.thresh", 1.0f});
    strip.irPath = "ir";
    strip.morphPath = "mb";
    const Bytes stripBytes = payloadOf([&](Bytes& o) { writeModeStrip(o, strip); });  // 2+2+11+4 +4 +4 +4 = 31
    const Bytes mstp = cat(cat(u16s({1, 0}), Bytes{1, 0}), stripBytes);
    ModeStack stack;
    stack.present = 1;
    stack.phaseRows.push_back({3, 7, 1});
    const Bytes mstkStack = cat(cat(u16s({1, 0, 6}), Bytes{0, 1, 0, 0}), payloadOf([&](Bytes& o) { writeModeStack(o, stack); }));
    ModeArticulation art;
    art.values.push_back({"art.fit", 1.0f});
    const Bytes mstkArt = cat(cat(u16s({1, 0, 6}), Bytes{0, 0, 1, 0}), payloadOf([&](Bytes& o) { writeModeArticulation(o, art); }));
    UnsavedEdit u;
    u.instanceTag = "0123456789abcdef";
    u.editorSource = "src";
    u.editorSnapshot = "snap";
    u.dropSources[5] = {"drop.wav"};
    const Bytes unsv = payloadOf([&](Bytes& o) { writeUnsavedPayload(o, u); });
    const std::size_t tagEnd = 4 + 2 + 16;
    const std::size_t recEnd = tagEnd + 11;
    InputLaneState ilan;
    ilan.present = 1;
    const Bytes ilanB = payloadOf([&](Bytes& o) { writeInputLanePayload(o, ilan); });
    PhaseDecisionSet aphs;
    const Bytes aphsB = payloadOf([&](Bytes& o) { writePolarityPayload(o, aphs); });
    StackPhaseRows apsr;
    apsr.rows = {{0, 1, 2, 0}, {5, 63, 9, 1}};
    const Bytes apsrB = payloadOf([&](Bytes& o) { writeStackPolarityPayload(o, apsr); });
    ModeZems z;
    z.kitPaths[0] = "a.zem";
    z.singlePath = "s.zem";
    const Bytes mzem = payloadOf([&](Bytes& o) { writeModeZemsPayload(o, z); });  // 4 + 7 + 5*2 + 1 + 7 = 29

    struct Case {
        const char* tag;
        Bytes payload;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"PRM6", Bytes{1, 0, 0}, 6, "PRM6: truncated version fields"},
        {"PRM6", cat(u16s({1, 0, 3, 0}), Bytes(8, 0)), 6, "PRM6: entry count exceeds the payload"},
        {"PRM6", cat(u16s({1, 0, 1, 0}), Bytes(8, 0)), 6, "PRM6: truncated in entry 0"},
        {"PRM6", cat(u16s({1, 0, 2, 0}), Bytes{1, 0, 'a', 0, 0, 0x80, 0x3f, 10, 0, 'b', 'c', 'd', 'e', 'f'}), 6, "PRM6: truncated in entry 1"},
        {"PRM6", cat(u16s({1, 0, 0, 0}), Bytes(24, 0)), 4, "PRM6: trailing bytes after the entries"},
        {"STMP", Bytes{1, 0}, 6, "STMP: truncated version fields"},
        {"STMP", cut(tempo(120), 8), 6, "STMP: truncated tempo"},
        {"STMP", tempo(300.0001), 4, "STMP: invalid tempo record"},
        {"STMP", tempo(19.99), 4, "STMP: invalid tempo record"},
        {"STMP", tempo(std::nan("")), 4, "STMP: invalid tempo record"},
        {"STMP", grow(tempo(120), 16), 4, "STMP: invalid tempo record"},
        {"ZEML", Bytes{1, 0}, 6, "ZEML: truncated version fields"},
        {"ZEML", cut(zeml, 4), 6, "ZEML: truncated in lane 0"},
        {"ZEML", cut(zeml, 69), 6, "ZEML: truncated in lane 5"},
        {"ZEML", grow(zeml, 16), 4, "ZEML: trailing bytes after the lanes"},
        {"IRSL", Bytes{1}, 6, "IRSL: truncated version fields"},
        {"IRSL", cut(irsl, 4 + 12 + 3), 6, "IRSL: truncated in lane 2"},
        {"IRSL", grow(irsl, 16), 4, "IRSL: trailing bytes after the lanes"},
        {"EDTP", Bytes{1, 0, 13}, 6, "EDTP: truncated version fields"},
        {"EDTP", cut(edtp, 4 + 55 * 3 + 54), 6, "EDTP: truncated in lane 3"},
        {"EDTP", cut(edtp, 335), 6, "EDTP: truncated layer-level tail"},
        {"EDTP", cut(edtp, 371), 6, "EDTP: truncated dynamics-window tail"},
        {"EDTP", cut(edtp, 395), 6, "EDTP: truncated edit-window tail"},
        {"EDTP", cut(edtp, 399), 6, "EDTP: truncated envelope tail"},
        {"EDTP", cut(edtp, 471), 6, "EDTP: truncated layer-curve tail"},
        {"EDTP", cut(edtp, 1047), 6, "EDTP: truncated articulation tail"},
        {"EDTP", cut(edtp, 1053), 6, "EDTP: truncated routing tail"},
        {"EDTP", cut(edtp, 1179), 6, "EDTP: truncated ladder-order tail"},
        {"EDTP", cut(edtp, 1274), 6, "EDTP: truncated room-mix tail"},
        {"EDTP", grow(edtp, 16), 4, "EDTP: trailing bytes after the lanes"},
        {"SYNP", Bytes{1, 0}, 6, "SYNP: truncated version fields"},
        {"SYNP", cut(synp, 4 + 45 * 2 + 44), 6, "SYNP: truncated in lane 2"},
        {"SYNP", with(cut(synp, 274 + 4), 274 + 1, 0x10), 6, "SYNP: bad bank path in lane 0"},  // length 4096 + 0 bytes
        {"SYNP", with(with(synp, 274, 0x01), 275, 0x10), 6, "SYNP: bad bank path in lane 0"},   // length 4097
        {"SYNP", cut(synp, 298 + 54 * 4), 6, "SYNP: truncated overhaul tail in lane 4"},
        {"SYNP", cut(synp, 622 + 3), 6, "SYNP: truncated filter-mode tail in lane 3"},
        {"SYNP", cut(synp, 628 + 17 * 5 + 16), 6, "SYNP: truncated item-242 tail in lane 5"},
        {"SYNP", grow(synp, 16), 4, "SYNP: trailing bytes after the lanes"},
        {"STAK", Bytes{1, 0, 6}, 6, "STAK: truncated version fields"},
        {"STAK", cut(stackPayload(6), 4 + 1 + 2 + 5 + 8), 6, "STAK: truncated in lane 0"},
        {"STAK", cut(stackPayload(6), 26), 6, "STAK: truncated range tail in lane 0"},
        {"STAK", cut(stackPayload(6), 28 + 150), 6, "STAK: truncated layer-block tail in lane 0"},
        {"STAK", cut(stackPayload(6), 179), 6, "STAK: truncated class-mask tail in lane 0"},
        {"STAK", cut(stackPayload(6), 180 + 3), 6, "STAK: truncated selection-range tail in lane 0"},
        {"STAK", cut(stackPayload(6), 184 + 24), 6, "STAK: truncated room-mix tail"},
        {"STAK", cut(stackPayload(6), 209 + 9), 6, "STAK: truncated pitch tail in lane 0"},
        {"STAK", grow(stackPayload(6), 16), 4, "STAK: trailing bytes after the lanes"},
        {"MSTP", Bytes{1, 0, 0}, 6, "MSTP: truncated version fields"},
        {"MSTP", Bytes{1, 0, 0, 0, 0}, 6, "MSTP: truncated record mask"},
        {"MSTP", Bytes{1, 0, 0, 0, 64, 0}, 4, "MSTP: record mask out of range"},
        {"MSTP", Bytes{1, 0, 0, 0, 0, 2}, 4, "MSTP: record mask out of range"},
        {"MSTP", cut(mstp, 7), 6, "MSTP: truncated value count"},
        {"MSTP", cut(mstp, 8 + 5), 6, "MSTP: truncated suffix"},
        {"MSTP", cut(mstp, 8 + 13 + 2), 6, "MSTP: truncated record"},
        {"MSTP", cut(mstp, 8 + 17 + 3), 6, "MSTP: truncated record"},
        {"MSTP", cut(mstp, 8 + 21 + 3), 6, "MSTP: truncated IR path"},
        {"MSTP", cut(mstp, 8 + 25 + 3), 6, "MSTP: truncated morph path"},
        {"MSTP", grow(mstp, 16), 4, "MSTP: trailing bytes after the records"},
        {"MSTK", Bytes{1, 0, 0, 0, 6}, 6, "MSTK: truncated version fields"},
        {"MSTK", cat(u16s({1, 0, 2}), Bytes{0, 0, 0, 0}), 4, "MSTK: row layout out of range"},
        {"MSTK", cat(u16s({1, 0, 6}), Bytes{0, 0, 0}), 6, "MSTK: truncated record masks"},
        {"MSTK", cat(u16s({1, 0, 6}), Bytes{0, 0, 0, 64}), 4, "MSTK: record mask out of range"},
        {"MSTK", cat(u16s({1, 0, 6}), Bytes{0, 2, 0, 0}), 4, "MSTK: record mask out of range"},
        {"MSTK", cat(u16s({1, 0, 6}), Bytes{0, 1, 0, 0, 1}), 6, "MSTK: truncated in lane 0"},
        {"MSTK", cut(mstkStack, 11 + 1), 6, "MSTK: truncated phase count"},
        {"MSTK", with(cut(mstkStack, 13), 11, 65), 4, "MSTK: phase count out of range"},
        {"MSTK", cut(mstkStack, 13 + 5), 6, "MSTK: truncated phase record"},
        {"MSTK", with(mstkStack, 13, 64), 4, "MSTK: phase record out of range"},
        {"MSTK", with(mstkStack, 18, 2), 4, "MSTK: phase record out of range"},
        {"MSTK", cut(mstkArt, 11), 6, "MSTK: truncated value count"},
        {"MSTK", with(mstkArt, 10, 200), 6, "MSTK: value count exceeds the payload"},
        {"MSTK", cat(cut(mstkArt, 12 + 6), Bytes(3, 0)), 6, "MSTK: truncated suffix"},
        {"MSTK", cut(mstkArt, 12 + 13 + 36), 6, "MSTK: truncated articulation record"},
        {"MSTK", grow(mstkStack, 16), 4, "MSTK: trailing bytes after the records"},
        {"UNSV", Bytes{1, 0}, 6, "UNSV: truncated version fields"},
        {"UNSV", cut(unsv, 4 + 2 + 15), 6, "UNSV: truncated tag"},
        {"UNSV", with(unsv, 6 + 10, 'A'), 4, "UNSV: tag is not a 16-hex instance id"},
        {"UNSV", cut(unsv, tagEnd + 10), 6, "UNSV: truncated editor record"},
        {"UNSV", with(unsv, tagEnd, 6), 4, "UNSV: editor lane out of range"},
        {"UNSV", with(unsv, tagEnd + 1, 2), 4, "UNSV: dirty flag out of range"},
        {"UNSV", with(unsv, tagEnd + 2, 5), 4, "UNSV: provenance ordinal out of range"},
        {"UNSV", cut(unsv, recEnd + 4), 6, "UNSV: truncated editor source"},
        {"UNSV", cut(unsv, recEnd + 5 + 5), 6, "UNSV: truncated editor snapshot"},
        {"UNSV", cut(unsv, recEnd + 5 + 6 + 5 * 2 + 1), 6, "UNSV: truncated drop-source count"},
        {"UNSV", cut(unsv, unsv.size() - 1), 6, "UNSV: truncated drop source"},
        {"UNSV", grow(unsv, 16), 4, "UNSV: trailing bytes after the record"},
        {"ILAN", Bytes{1, 0, 0}, 6, "ILAN: truncated version fields"},
        {"ILAN", cut(ilanB, 5), 6, "ILAN: truncated body"},
        {"ILAN", with(ilanB, 4, 2), 4, "ILAN: bound flag out of range"},
        {"ILAN", with(ilanB, 5, 6), 4, "ILAN: lane out of range"},
        {"ILAN", grow(ilanB, 26), 4, "ILAN: trailing bytes after the record"},
        {"APHS", Bytes{1, 0}, 6, "APHS: truncated version fields"},
        {"APHS", cut(aphsB, 39), 6, "APHS: truncated body"},
        {"APHS", with(aphsB, 4 + 6 * 3 + 5, 2), 4, "APHS: flag out of range"},
        {"APHS", grow(aphsB, 16), 4, "APHS: trailing bytes after the record"},
        {"APSR", Bytes{1, 0, 0, 0, 1}, 6, "APSR: truncated version fields"},
        {"APSR", cat(u16s({1, 0, 385}), Bytes(16, 0)), 4, "APSR: too many rows"},
        {"APSR", cut(apsrB, 6 + 7 + 6), 6, "APSR: truncated body"},
        {"APSR", with(apsrB, 6 + 7 + 1, 64), 4, "APSR: field out of range"},
        {"APSR", with(apsrB, 6, 6), 4, "APSR: field out of range"},
        {"APSR", grow(apsrB, 16), 4, "APSR: trailing bytes after the record"},
        {"MZEM", Bytes{1, 0}, 6, "MZEM: truncated version fields"},
        {"MZEM", cut(mzem, 4 + 7 + 2 * 3 + 1), 6, "MZEM: truncated kit path"},
        {"MZEM", cut(mzem, 4 + 7 + 10), 6, "MZEM: truncated single lane"},
        {"MZEM", with(mzem, 4 + 7 + 10, 6), 4, "MZEM: single lane out of range"},
        {"MZEM", cut(mzem, mzem.size() - 1), 6, "MZEM: truncated single path"},
    };
    for (const auto& c : cases) {
        auto m = makeStateRecord();
        auto before = makeStateRecord();
        const StateReadResult s = parse(c.tag, c.payload, *m);
        EXPECT_EQ(s.code, c.code) << c.tag << " " << c.text;
        EXPECT_EQ(s.text, c.text) << c.tag;
        EXPECT_TRUE(sameState(*m, *before)) << c.tag << " " << c.text;
    }
}
