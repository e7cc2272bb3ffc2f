/*
 * Builds a complete plugin state from one seed: make() fills the sections one after another and
 * hands nested records to the private helpers. They all draw from the same engine, so the seed and
 * the order of the draws together decide the result, and adding, removing or moving a draw changes
 * everything generated after it. Many sections sit behind a coin flip, u(2), so a run over several
 * seeds mixes present and absent ones. Values that depend on each other are drawn in a fixed order
 * or sorted, compacted or derived afterwards.
 */
#pragma once
// Random state models whose every field already has the form a reader gives
// back, so write -> read must reproduce them exactly.
#include "state/MapBlob.h"
#include "state/StateChunks.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kv6::state::test {

class RandomModel {
public:
    explicit RandomModel(std::uint64_t seed) : rng_(seed) {}

    // Each call continues the engine's stream, so a second call on the same object gives a
    // different model. The caller owns the result.
    std::unique_ptr<PluginStateModel> make()
    {
        // Fields that are not drawn below keep what makeStateRecord() put in them.
        auto m = makeStateRecord();
        // The count, 0 to 11, is drawn once in the loop's initialiser and not again per pass.
        // Braces evaluate left to right, so the id is drawn before its value.
        for (std::uint64_t i = 0, n = u(12); i < n; ++i)
            m->params.push_back({text(1 + u(12)), f(-100, 100)});
        // Ids as short as one character can repeat; the stable sort leaves equal ids in the order
        // they were drawn.
        std::stable_sort(m->params.begin(), m->params.end(), [](const ParamValue& a, const ParamValue& b) { return a.id < b.id; });
        // The map chunk comes from the real writer, given a record with one hit in lane 1, rather
        // than from random bytes.
        if (u(2)) {
            MapBlobRecord rec;
            rec.map.lanes[1].hits.push_back({});
            rec.map.lanes[1].hits[0].frame = 44;
            writeMapChunk(m->mapChunk, rec, MapSpanLists{}, MapAuxRecord{}, nullptr, nullptr);
        }
        // Lengths run from 0 to 39, so empty chunks occur too.
        m->hidnBytes = bytes(u(40));
        m->stptBytes = bytes(u(40));
        if (u(2)) {
            m->curves.curveRate = 48000;
            for (int k = 0; k < 4; ++k) {
                CurveEntry e;
                e.mode = static_cast<std::uint8_t>(u(2));
                e.lane = static_cast<std::uint8_t>(u(6));
                e.format = u(2) ? 8 : 0;
                e.pointCount = 1 + u(3);
                // The size follows from the two draws above: 36 bytes a point for format 8,
                // otherwise 20. Three points of format 8 give 108.
                e.rawSize = static_cast<std::uint32_t>(e.pointCount * (e.format == 8 ? 36 : 20));
                e.packed = static_cast<std::uint8_t>(u(2));
                // Unpacked data must be exactly rawSize bytes long. Packed data has a length of
                // its own, 1 to 30 bytes, while rawSize still gives the size by point count.
                e.data = bytes(e.packed ? 1 + u(30) : e.rawSize);
                m->curves.addEntry(std::move(e));
            }
        }
        for (auto& z : m->zemLanes)
            z = {static_cast<std::uint8_t>(u(2)), text(u(20)), rng_()};
        // The cast comes before the subtraction, so a draw of 0 becomes a signed -1; the range is
        // -1 to 8.
        for (auto& s : m->irSlots)
            s = {static_cast<std::int32_t>(u(10)) - 1, text(u(20))};
        for (auto& lane : m->editPanel.lanes)
            editLane(lane);
        // Either exactly 0 or at least 0.5; nothing in between is generated.
        m->editPanel.editWindow = u(2) ? f(0.5f, 10) : 0.0f;
        noteMap(m->noteMap);
        if (u(2)) {
            m->hasTempo = 1;
            // Hundredths from 20.00 to 299.99: a draw of 10050 gives 120.5.
            m->tempoBpm = 20.0 + static_cast<double>(u(28000)) / 100.0;
        }
        if (u(2)) {
            auto& h = m->hostedPlugin;
            h.present = 1;
            h.enabled = static_cast<std::uint8_t>(u(2));
            // Takes 0, 1 or 2, so it must be kept as a number and not reduced to true or false.
            h.isAudioUnit = static_cast<std::uint8_t>(u(3));
            h.identifier = text(u(30));
            // Narrowing keeps the low 32 bits, so negative ids occur.
            h.uid = static_cast<std::int32_t>(rng_());
            h.name = text(u(30));
            for (std::uint64_t i = 0, n = u(8); i < n; ++i)
                h.pmixGainsDb.push_back(f(-1, 1));
            h.stateBlob = bytes(u(100));
        }
        for (int l = 0; l < kLanes; ++l) {
            synth(m->synth.synthLanes[static_cast<std::size_t>(l)]);
            m->synth.bankPaths[static_cast<std::size_t>(l)] = text(u(30));
        }
        // The lane index goes along because lane 2 gets a different kind of class-slot row.
        for (int l = 0; l < kLanes; ++l)
            stack(m->stacks.stackLanes[static_cast<std::size_t>(l)], l);
        if (u(2))
            m->ilan = {1, static_cast<std::uint8_t>(u(2)), static_cast<std::uint8_t>(u(6)), 0, {}};
        if (u(2)) {
            m->aphs.present = 1;
            for (auto& d : m->aphs.decisions)
                d = {static_cast<std::uint32_t>(rng_()), static_cast<std::uint8_t>(u(2)), static_cast<std::uint8_t>(u(2))};
        }
        if (u(2)) {
            m->apsr.present = 1;
            for (std::uint64_t i = 0, n = u(10); i < n; ++i)
                m->apsr.rows.push_back({static_cast<std::uint8_t>(u(6)), static_cast<std::uint8_t>(u(64)),
                                        static_cast<std::uint32_t>(rng_()), static_cast<std::uint8_t>(u(2))});
        }
        if (u(2)) {
            m->modeZems.present = 1;
            for (auto& p : m->modeZems.kitPaths)
                p = text(u(20));
            m->modeZems.singleLane = static_cast<std::uint8_t>(u(6));
            m->modeZems.singlePath = text(u(20));
        }
        if (u(2)) {
            m->modeStrips.present = 1;
            // Each strip flips its own coin, so a present section can hold any mix of filled and
            // default strips, even none filled.
            for (auto& s : m->modeStrips.kitStrips)
                if (u(2))
                    strip(s);
            if (u(2))
                strip(m->modeStrips.singleStrip);
        }
        if (u(2)) {
            auto& ms = m->modeStacks;
            ms.present = 1;
            for (int l = 0; l < kLanes; ++l)
                if (u(2))
                    modeStack(ms.kitStacks[static_cast<std::size_t>(l)], l);
            // The single stack belongs to no fixed lane; passing 0 gives it the class-slot rows of
            // every lane but 2.
            if (u(2))
                modeStack(ms.singleStack, 0);
            for (auto* set : {&ms.kitArticulation, &ms.singleArticulation})
                for (auto& a : *set)
                    if (u(2))
                        articulation(a);
        }
        if (u(2))
            m->kitPitch = {1, f(68, 320), 0, {}};
        // No coin here: similar() decides lane by lane, and a set may end up empty.
        similar(m->ksim);
        similar(m->dsim);
        // The value runs from 1 to 255, so a present lock never carries 0.
        if (u(2))
            m->lock = {1, static_cast<std::uint8_t>(1 + u(255)), 0, {}};
        if (u(2)) {
            auto& un = m->unsaved;
            un.present = 1;
            // The tag is either left as it was or filled with exactly 16 lowercase hex digits.
            if (u(2))
                for (int i = 0; i < 16; ++i)
                    un.instanceTag.push_back("0123456789abcdef"[u(16)]);
            un.editorLane = static_cast<std::uint8_t>(u(6));
            un.dirty = static_cast<std::uint8_t>(u(2));
            un.provenance = static_cast<std::uint8_t>(u(5));
            un.stamp = rng_();
            un.editorSource = text(u(20));
            un.editorSnapshot = text(u(20));
            for (auto& list : un.dropSources)
                for (std::uint64_t i = 0, n = u(3); i < n; ++i)
                    list.push_back(text(u(15)));
        }
        for (std::uint64_t i = 0, n = u(3); i < n; ++i) {
            Bytes payload = bytes(u(40)), chunk;
            // At most two chunks are made, so the tags differ. The hex escape ends at the
            // following z, which is no hex digit, so the second tag is four characters with a
            // control byte among them.
            writeChunk(chunk, i == 0 ? "ABCD" : "zz\x01z", payload);
            // The id is loaded from the start of the written chunk, not spelled out again, and the
            // chunk is stored whole as writeChunk produced it.
            m->unknownChunks.push_back({loadU32(chunk.data()), chunk});
        }
        if (u(2)) {
            m->take = {1, static_cast<std::uint16_t>(1 + u(2)), f(8000, 192000), 1 + u(1u << 30), {}};
            for (auto& b : m->take.digest)
                b = static_cast<std::uint8_t>(u(256));
        }
        return m;
    }

    // Gives 0 to n - 1. For n == 0 it returns 0 without touching the engine, which also avoids a
    // modulo by zero. Plain modulo rather than a standard distribution keeps the values the same
    // on every standard library.
    std::uint64_t u(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    // Picks one of 1001 evenly spaced values, both ends included: f(-1, 1) with a draw of 250
    // gives -0.5. NaN and infinity cannot come out for finite bounds.
    float f(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(u(1001)) / 1000.0f; }

private:
    std::string text(std::uint64_t n)
    {
        std::string s;
        // Characters run from '!' to 'z': printable ASCII without spaces or NUL, but with quotes
        // and slashes. A length of 0 gives an empty string.
        for (std::uint64_t i = 0; i < n; ++i)
            s.push_back(static_cast<char>('!' + u(90)));
        return s;
    }
    Bytes bytes(std::uint64_t n)
    {
        Bytes b(n);
        for (auto& v : b)
            v = static_cast<std::uint8_t>(rng_());
        return b;
    }
    void curveTriple(float& a, float& b, float& c)
    {
        // One time in three the whole triple is -1; otherwise all three are drawn and none is
        // negative. The two forms are never mixed within a triple.
        if (u(3) == 0) {
            a = b = c = -1.0f;
            return;
        }
        a = f(0, 1000);
        b = f(0, 10000);
        c = f(1, 10000);
    }
    void layer(EditPanelLayer& l, bool stackLayer)
    {
        l.trimDb = f(-24, 24);
        l.solo = static_cast<std::uint8_t>(u(2));
        l.mute = static_cast<std::uint8_t>(u(2));
        l.levelPercent = f(0, 100);
        l.velocityCurve = f(0.25f, 4);
        curveTriple(l.curveA, l.curveB, l.curveC);
        (void) stackLayer;
    }
    void window(std::uint8_t& lo, std::uint8_t& hi)
    {
        // hi comes first because it bounds lo: the window is always at least 4 wide. With hi = 10,
        // lo falls in 0 to 6, and the smallest hi, 4, forces lo to 0.
        hi = static_cast<std::uint8_t>(4 + u(124));
        lo = static_cast<std::uint8_t>(u(static_cast<std::uint64_t>(hi - 4 + 1)));
    }
    void ladder(std::array<std::uint8_t, 16>& order)
    {
        for (auto& v : order)
            v = static_cast<std::uint8_t>(u(18));
        // The draws above can repeat values, so the array is compacted in place before it counts
        // as finished.
        compactLadderOrder(order);
    }
    void editLane(EditPanelLane& lane)
    {
        for (auto& l : lane.layers)
            layer(l, false);
        lane.laneOption = static_cast<std::uint8_t>(u(256));
        lane.roomMixMode = static_cast<std::uint8_t>(u(3));
        lane.laneScale = f(-5, 5);
        lane.dynLo = static_cast<std::uint8_t>(u(256));
        lane.dynHi = static_cast<std::uint8_t>(u(256));
        window(lane.dynInputLo, lane.dynInputHi);
        curveTriple(lane.envelopeA, lane.envelopeB, lane.envelopeC);
        lane.articulationCount = static_cast<std::uint8_t>(1 + u(16));
        // 0 to 16, drawn independently of articulationCount.
        for (auto& z : lane.zoneArticulation)
            z = static_cast<std::uint8_t>(u(17));
        lane.ladderWord = static_cast<std::uint16_t>(rng_());
        for (auto& c : lane.ladderCuts)
            c = static_cast<std::uint8_t>(u(100));
        ladder(lane.ladderOrder);
    }
    void noteMap(midi::NoteMap& n)
    {
        n.mode = static_cast<std::uint8_t>(u(4));
        n.switchA = static_cast<std::uint8_t>(u(2));
        n.switchB = static_cast<std::uint8_t>(u(2));
        n.switchC = static_cast<std::uint8_t>(u(2));
        n.opennessCc = static_cast<std::uint8_t>(u(128));
        // The first number covers the whole byte, also above 127; the second stays in 1 to 16.
        for (auto& p : n.laneNotes)
            p = {static_cast<std::uint8_t>(u(256)), static_cast<std::uint8_t>(1 + u(16))};
        n.tomsAuto = static_cast<std::uint8_t>(u(2));
        n.hatAuto = static_cast<std::uint8_t>(u(2));
        for (auto& t : n.tomNotes)
            t = static_cast<std::uint8_t>(u(128));
        for (auto& t : n.hatNotes)
            t = static_cast<std::uint8_t>(u(128));
        for (auto& s : n.tomSplitsHz)
            s = f(70, 320);
        // The splits are drawn independently, so they must be sorted to ascend; equal neighbours
        // remain possible. The hat splits below get the same treatment.
        std::sort(n.tomSplitsHz.begin(), n.tomSplitsHz.end());
        for (auto& s : n.hatSplits)
            s = f(0, 1);
        std::sort(n.hatSplits.begin(), n.hatSplits.end());
    }
    void synth(LaneSynthState& s)
    {
        s.wave = static_cast<std::uint8_t>(u(256));
        // The order of this list is the order of the draws, so moving a name changes which value
        // each field gets.
        for (float* v : {&s.freq, &s.drop, &s.decay, &s.noise, &s.noisef, &s.cutoff, &s.reso, &s.drive, &s.sweep, &s.morphhue,
                         &s.pitchenv, &s.pitchtime, &s.click, &s.clicktone, &s.noisedecay, &s.attack, &s.vellevel, &s.velcutoff,
                         &s.velpitch, &s.veldecay, &s.humanize, &s.offset, &s.duck, &s.osc2, &s.velmin, &s.velmax, &s.noisewidth})
            *v = f(-10, 1000);
        s.morphon = static_cast<std::uint8_t>(u(256));
        s.morphvariation = static_cast<std::uint8_t>(u(256));
        s.noisemode = static_cast<std::uint8_t>(u(256));
        s.polarity = static_cast<std::uint8_t>(u(256));
        s.fmode = static_cast<std::uint8_t>(u(3));
        s.osc2ratio = static_cast<std::uint8_t>(u(5));
        // Both switches are derived from the floats drawn above, so they must come after the loop;
        // drawn on their own they could contradict the values. A draw of 9 gives -0.91 and
        // switches off, a draw of 10 gives 0.1 and switches on.
        s.velLevelOn = s.vellevel > 0 ? 1 : 0;
        s.velCutoffOn = s.velcutoff > 0 ? 1 : 0;
    }
    StackSlot ordinary()
    {
        StackSlot s;
        s.used = 1;
        s.path = text(u(20));
        s.stamp = rng_();
        s.level = static_cast<std::uint8_t>(u(101));
        for (auto& l : s.block.layers) {
            layer(l, true);
            l.levelPercent = f(0, 100);
        }
        s.block.layerOption = static_cast<std::uint8_t>(u(2));
        s.block.roomMixMode = static_cast<std::uint8_t>(u(3));
        window(s.block.dynLo, s.block.dynHi);
        window(s.block.dynInputLo, s.block.dynInputHi);
        // The upper end is drawn first and the + 1 lets the lower end equal it; rangeHi = 0 leaves
        // only rangeLo = 0.
        s.rangeHi = static_cast<std::uint8_t>(u(128));
        s.rangeLo = static_cast<std::uint8_t>(u(static_cast<std::uint64_t>(s.rangeHi) + 1));
        s.classBits = static_cast<std::uint8_t>(u(16));
        s.pitchOn = static_cast<std::uint8_t>(u(2));
        s.pitch = f(-12, 12);
        s.speed = f(-12, 12);
        s.pitchLock = static_cast<std::uint8_t>(u(2));
        return s;
    }
    // Ordinary entries packed from slot 0, then class-slot rows above them.
    void stack(LaneStackState& st, int lane)
    {
        // Zero to four ordinary entries, filling slots 0 to n - 1 without gaps.
        const int n = static_cast<int>(u(5));
        for (int i = 0; i < n; ++i)
            st[static_cast<std::size_t>(i)] = ordinary();
        // Lane 2 has three rows of type 2, the other lanes four rows of type 1. Each row is
        // present half the time, so there can be gaps between them.
        const int type = lane == 2 ? 2 : 1;
        const int rows = type == 1 ? 4 : 3;
        for (int row = 0; row < rows; ++row) {
            if (u(2) == 0)
                continue;
            StackSlot s;
            s.block.roomMixMode = 0;
            s.used = 1;
            // The prefix keeps the path non-empty and distinct per row, even when text() returns
            // nothing.
            s.path = "row" + std::to_string(row) + text(u(10));
            s.stamp = rng_();
            // One bit per row: row 2 gives 4.
            s.classBits = static_cast<std::uint8_t>(1u << row);
            s.slotType = static_cast<std::uint8_t>(type);
            s.articulation = static_cast<std::uint8_t>(u(17));
            // Rows start at slot 12 or higher, clear of the ordinary entries: n = 0 puts row 0 in
            // slot 12, n = 4 puts row 3 in slot 17, so the stack needs at least 18 slots.
            st[static_cast<std::size_t>(std::max(n, 2) + 10 + row)] = s;
        }
    }
    void strip(ModeStrip& s)
    {
        s.present = 1;
        // Unlike the parameters of the model, these values stay in the order drawn.
        for (std::uint64_t i = 0, n = u(4); i < n; ++i)
            s.values.push_back({text(1 + u(10)), f(-1, 1)});
        s.irIndex = static_cast<std::int32_t>(u(5)) - 1;
        s.irPath = text(u(10));
        s.morphPath = text(u(10));
        // The mode is drawn only together with its flag; without the flag it keeps its default.
        if (u(2)) {
            s.hasRoomMixMode = 1;
            s.roomMixMode = static_cast<std::uint8_t>(u(3));
        }
    }
    void modeStack(ModeStack& s, int lane)
    {
        s.present = 1;
        stack(s.entries, lane);
        for (std::uint64_t i = 0, n = u(5); i < n; ++i)
            s.phaseRows.push_back({static_cast<std::uint8_t>(u(64)), static_cast<std::uint32_t>(rng_()), static_cast<std::uint8_t>(u(2))});
    }
    void articulation(ModeArticulation& a)
    {
        a.present = 1;
        for (std::uint64_t i = 0, n = u(3); i < n; ++i)
            a.values.push_back({text(1 + u(8)), f(0, 1)});
        for (auto& z : a.zoneArticulation)
            z = static_cast<std::uint8_t>(u(17));
        a.ladderWord = static_cast<std::uint16_t>(rng_());
        for (auto& c : a.ladderCuts)
            c = static_cast<std::uint8_t>(u(100));
        ladder(a.ladderOrder);
    }
    void similar(SimilarRefSet& set)
    {
        for (int lane = 0; lane < kLanes; ++lane) {
            // Each lane has a one in four chance, so refs holds at most one entry per lane, in
            // ascending lane order.
            if (u(4) != 0)
                continue;
            SimilarRef r;
            r.lane = static_cast<std::uint8_t>(lane);
            r.hitId = static_cast<std::int64_t>(u(100000));
            r.selectionValue = static_cast<std::int32_t>(rng_());
            r.selectionLevel = f(0, 5);
            r.profileRate = 44100;
            r.profileKind = static_cast<std::uint8_t>(u(3));
            // 2304 to 2403 values, so the length varies and has to be restored along with the
            // contents.
            r.profile.resize(2304 + u(100));
            for (auto& v : r.profile)
                v = f(-1, 1);
            set.refs.push_back(std::move(r));
        }
    }

    // The only state shared by the helpers; every draw advances it.
    std::mt19937_64 rng_;
};

}  // namespace kv6::state::test
