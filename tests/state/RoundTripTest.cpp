// Random models through the block and back; blocks of a newer writer kept
// byte for byte; damaged and hostile blocks refused without touching the target.
#include "RandomModel.h"
#include "StateTestSupport.h"
#include "state/SameState.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kv6::state;
using namespace kv6::state::test;

namespace {

Bytes blockOf(const PluginStateModel& m)
{
    Bytes b;
    writeStateBlock(b, m);
    return b;
}

// The offsets of the chunks of a block.
std::vector<std::size_t> chunkOffsets(const Bytes& b)
{
    std::vector<std::size_t> out;
    for (std::size_t at = 16; at + 28 <= b.size(); at += 28 + static_cast<std::size_t>(loadU64(b.data() + at + 8)))
        out.push_back(at);
    return out;
}

}  // namespace

TEST(StateRoundTrip, RandomModelsReadBackTheSame)
{
    RandomModel gen(2026);
    for (int round = 0; round < 60; ++round) {
        auto m = gen.make();
        const Bytes b = blockOf(*m);
        auto back = makeStateRecord();
        const StateReadResult r = read(b, *back);
        ASSERT_EQ(r.ok, 1) << r.text;
        ASSERT_TRUE(sameState(*back, *m)) << "round " << round;
        EXPECT_EQ(blockOf(*back), b);
        // A deep copy is equal and independent.
        auto copy = makeStateRecord();
        copyStateRecord(*copy, *back);
        EXPECT_TRUE(sameState(*copy, *back));
        copy->stacks.stackLanes[0][0].path += "x";
        EXPECT_FALSE(sameState(*copy, *back));
    }
}

TEST(StateRoundTrip, ComparisonRules)
{
    auto a = makeStateRecord();
    auto b = makeStateRecord();
    EXPECT_TRUE(sameState(*a, *b));
    a->editPanel.lanes[0].laneScale = 0.0f;
    b->editPanel.lanes[0].laneScale = -0.0f;
    EXPECT_TRUE(sameState(*a, *b));
    a->editPanel.lanes[0].laneScale = std::numeric_limits<float>::quiet_NaN();
    b->editPanel.lanes[0].laneScale = a->editPanel.lanes[0].laneScale;
    EXPECT_FALSE(sameState(*a, *b));
    a = makeStateRecord();
    b = makeStateRecord();
    b->tempoBpm = 121;
    EXPECT_FALSE(sameState(*a, *b)) << "the tempo counts even without hasTempo";
    b = makeStateRecord();
    a->params = {{"x", 1.0f}};
    EXPECT_FALSE(sameState(*a, *b));
    a->params.clear();
    a->unknownChunks = {{1, {1}}, {2, {2}}};
    b->unknownChunks = {{2, {2}}, {1, {1}}};
    EXPECT_FALSE(sameState(*a, *b));
}

TEST(StateRoundTrip, BlockOfANewerWriterSurvivesByteForByte)
{
    RandomModel gen(7);
    auto m = gen.make();
    m->synth.synthVersion = 5;
    m->synth.extraBytes = {1, 2, 3};
    m->stacks.stackVersion = 9;
    m->stacks.extraBytes = {4, 5};
    m->curves.curveRate = 44100;
    m->curves.version = 3;
    m->curves.tail = {6};
    CurveEntry e;
    e.pointCount = 1;
    e.rawSize = 20;
    e.data.assign(20, 1);
    m->curves.addEntry(e);
    m->ilan = {1, 1, 2, 3, {7, 7}};
    m->aphs.present = 1;
    m->aphs.revision = 2;
    m->aphs.extraBytes = {8};
    m->apsr.present = 1;
    m->apsr.revision = 1;
    m->hostedPlugin.tailFormat = 4;
    m->hostedPlugin.tailBytes = {9, 9};
    m->noteMap.revision = 6;
    m->noteMap.extraBytes = {1};
    m->modeStrips.present = 1;
    m->modeStrips.extension = 1;
    m->modeStrips.tail = {2, 2};
    m->modeStacks.present = 1;
    m->modeStacks.extension = 5;
    m->kitPitch = {1, 100.0f, 3, {1, 2}};
    m->lock = {1, 0x0C, 2, {3}};
    m->unsaved.present = 1;
    m->unsaved.extension = 7;
    m->unsaved.tail = {5};
    m->ksim.refs.clear();
    m->ksim.extension = 1;
    const Bytes newer = blockOf(*m);

    auto read1 = makeStateRecord();
    ASSERT_EQ(read(newer, *read1).ok, 1);
    EXPECT_EQ(blockOf(*read1), newer);
    EXPECT_EQ(read1->synth.synthVersion, 5);
    EXPECT_EQ(read1->stacks.stackVersion, 9);
    EXPECT_FALSE(read1->unknownChunks.empty());
}

TEST(StateRoundTrip, DamagedBlocksAreRefusedAndChangeNothing)
{
    RandomModel gen(99);
    auto m = gen.make();
    m->unsaved.present = 1;
    m->modeStacks.present = 1;
    m->modeStacks.kitStacks[2].present = 1;
    const Bytes good = blockOf(*m);
    auto target = gen.make();
    auto before = makeStateRecord();
    copyStateRecord(*before, *target);
    // The target is only copied afresh after a read that took a block; a
    // refusal must leave it exactly as it was.
    auto expectRefusedOrRead = [&](const Bytes& b, const char* what, std::size_t where) {
        const StateReadResult r = read(b, *target);
        if (r.ok == 1) {
            copyStateRecord(*target, *before);
            return true;
        }
        EXPECT_TRUE(r.code >= 1 && r.code <= 6) << what << " at " << where;
        EXPECT_FALSE(r.text.empty()) << what << " at " << where;
        EXPECT_TRUE(sameState(*target, *before)) << what << " at " << where;
        return false;
    };
    const auto offsets = chunkOffsets(good);
    // Cut at every offset, with P lowered so the walk meets the cut.
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        if (n >= 16)
            for (int i = 0; i < 8; ++i)
                b[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((n - 16) >> (8 * i));
        const bool whole = n == 16 || std::find(offsets.begin(), offsets.end(), n) != offsets.end();
        const bool accepted = expectRefusedOrRead(b, "cut", n);
        if (!whole) {
            EXPECT_FALSE(accepted) << "cut inside a chunk at " << n;
        }
    }
    // One flipped bit: refused by the CRC (or the header checks).
    std::mt19937_64 rng(5);
    for (int i = 0; i < 300; ++i) {
        Bytes b = good;
        const std::size_t at = 16 + rng() % (good.size() - 16);
        b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        EXPECT_FALSE(expectRefusedOrRead(b, "flip", at));
    }
    // Flipped bits with the CRC recomputed: read or refused, never a crash.
    for (int i = 0; i < 3000; ++i) {
        Bytes b = good;
        const std::size_t chunk = offsets[rng() % offsets.size()];
        const std::size_t L = static_cast<std::size_t>(loadU64(b.data() + chunk + 8));
        if (L == 0)
            continue;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
            b[chunk + 24 + rng() % L] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        refreshCrc(b, chunk);
        expectRefusedOrRead(b, "flip with CRC", chunk);
    }
}

TEST(StateRoundTrip, NaNInEveryFloatFieldReadsAndSettles)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    RandomModel gen(3);
    auto m = gen.make();
    for (auto& p : m->params)
        p.value = nan;
    for (auto& lane : m->editPanel.lanes) {
        for (auto& l : lane.layers)
            l.trimDb = l.levelPercent = l.velocityCurve = l.curveA = l.curveB = l.curveC = nan;
        lane.laneScale = lane.envelopeA = lane.envelopeB = lane.envelopeC = nan;
    }
    m->editPanel.editWindow = nan;
    m->noteMap.tomSplitsHz[1] = nan;
    m->tempoBpm = std::numeric_limits<double>::quiet_NaN();
    m->hasTempo = 1;
    m->hostedPlugin.pmixGainsDb = {nan};
    for (auto& s : m->synth.synthLanes)
        s.freq = s.vellevel = s.velcutoff = s.noisewidth = nan;
    for (auto& st : m->stacks.stackLanes) {
        for (auto& slot : st) {
            if (slot.used == 0)
                continue;
            for (auto& l : slot.block.layers)
                l.trimDb = l.levelPercent = l.velocityCurve = l.curveA = nan;
            slot.pitch = slot.speed = nan;
        }
    }
    m->kitPitch = {1, nan, 0, {}};
    const Bytes b = blockOf(*m);
    auto back = makeStateRecord();
    const StateReadResult r = read(b, *back);
    // The tempo is the one float whose NaN ends the read.
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.text, "STMP: invalid tempo record");
    m->hasTempo = 0;
    const Bytes b2 = blockOf(*m);
    ASSERT_EQ(read(b2, *back).ok, 1);
    EXPECT_EQ(back->editPanel.lanes[0].layers[0].levelPercent, 100.0f);
    EXPECT_EQ(back->editPanel.lanes[0].envelopeA, -1.0f);
    EXPECT_EQ(back->editPanel.editWindow, 0.0f);
    EXPECT_EQ(back->kitPitch.present, 0);
    EXPECT_TRUE(sameNoteMap(back->noteMap, kv6::midi::NoteMap{})) << "a NaN split drops the note map";
    // Normalised once, the model settles: a second pass gives the same bytes.
    auto again = makeStateRecord();
    ASSERT_EQ(read(blockOf(*back), *again).ok, 1);
    EXPECT_EQ(blockOf(*again), blockOf(*back));
}
