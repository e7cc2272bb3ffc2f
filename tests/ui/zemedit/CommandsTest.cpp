// The kit editor's command family on kits built in memory: every command applies,
// undoes to the whole starting model and redoes to the same result, through the
// overlay's real undo manager; the builders' refusals; the history's limits.
#include "CommandKits.h"

#include "ui/zemedit/BandCentres.h"
#include "ui/zemedit/ZemCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace kv6::test::zem {
namespace {

using namespace cmdkit;

// Notes each command's label and footprint on its way into the overlay's sink.
struct RecordingSink : logic::ZemHistorySink {
    explicit RecordingSink(logic::ZemHistorySink& inner) : inner(inner) {}
    bool record(std::unique_ptr<logic::ZemCmd>& command, logic::ZemEditViewModel& vm) override
    {
        logic::ZemCmd* raw = command.get();
        if (raw != nullptr)
            seen.push_back({raw->name(), raw->footprint()});
        const bool kept = inner.record(command, vm);
        // What the command holds once applied (the clean-up builds its steps then).
        if (kept)
            seen.back().second = raw->footprint();
        return kept;
    }
    logic::ZemHistorySink& inner;
    std::vector<std::pair<std::string, std::uint64_t>> seen;
};

std::uint64_t bandOf(Kit& k, std::uint64_t uid) { return k.m().findSample(uid)->bandId; }
std::int32_t bandIndexOf(Kit& k, std::uint64_t uid) { return k.m().bandPosition(bandOf(k, uid)); }

// Runs outside the undo history (the fixture's own edits).
void unrecorded(Kit& k, const std::function<void()>& edit)
{
    auto* sink = k.m().activeSink;
    k.m().activeSink = nullptr;
    edit();
    k.m().activeSink = sink;
}

TEST(ZemCommands, TheFamilyAppliesUndoesAndRedoesExactly)
{
    struct Row {
        const char* label;
        std::function<void(Kit&)> setup;
        std::function<bool(Kit&)> run;
        std::function<void(Kit&)> check;  // the expected change
        std::uint64_t footprint;          // 0: computed by the row's check
        std::uint64_t edits = 2;          // execute's count and the apply's own
        // What an undo leaves on purpose (sticky marks, selection not restored).
        std::function<void(Kit&, Snapshot&)> kept = [](Kit&, Snapshot&) {};
    };
    const auto uidOf = [](int i) { return static_cast<std::uint64_t>(100 + i); };
    const auto none = [](Kit&) {};
    std::vector<Row> rows = {
        {"Add sample", none,
         [](Kit& k) {
             logic::Sample s;
             s.uid = 500;
             s.name = "New";
             s.bandId = k.m().bandOrder[1];
             s.serial = k.m().nextSerial++;
             s.saved = false;
             auto pcm = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
             pcm->audio.assign(1000, 0.25f);
             return k.vm.execute(std::make_unique<logic::AddSampleCmd>(s, 4000, pcm));
         },
         [](Kit& k) {
             ASSERT_NE(k.m().findSample(500), nullptr);
             EXPECT_EQ(k.m().sampleIndex.size(), 13u);
             EXPECT_EQ(k.m().pending.count(500), 1u);  // not measured yet
             EXPECT_EQ(k.vm.addedAudio.count(500), 1u);
             EXPECT_EQ(k.m().nextUid, 501u);
         },
         3 + 4000 + 288},
        {"Edit sample audio", none,
         [&](Kit& k) {
             const logic::Sample& s = *k.m().findSample(uidOf(1));
             auto after = logic::ReplaceAudioCmd::stateOf(s);
             after.frames = 50;
             after.playEnd = 50;
             after.level = 0.5;
             after.measure = {};
             after.editedAudioIndex = 0;
             return k.vm.execute(
                 std::make_unique<logic::ReplaceAudioCmd>(s.uid, logic::ReplaceAudioCmd::stateOf(s), after));
         },
         [&](Kit& k) {
             const logic::Sample& s = *k.m().findSample(uidOf(1));
             EXPECT_EQ(s.frames, 50u);
             EXPECT_TRUE(s.trimEdited);
             EXPECT_EQ(s.editedAudioIndex, 0);
             EXPECT_EQ(k.m().pending.count(s.uid), 1u);
         },
         304, 2, [&](Kit&, Snapshot& start) { start.live.at(uidOf(1)).second.trimEdited = true; }},
        {"Move dynamics boundary", none, [](Kit& k) { return k.vm.setBounds({30, 70, 110}); },
         [](Kit& k) { EXPECT_EQ(k.m().boundaries, (std::vector<std::int32_t>{30, 70, 110})); }, 4 * 6 + 8 * 8 + 104},
        {"Move samples", none, [&](Kit& k) { return k.vm.moveSamples({uidOf(0), uidOf(1), uidOf(4)}, 2); },
         [&](Kit& k) {
             for (const int i : {0, 1, 4}) {
                 EXPECT_EQ(bandIndexOf(k, uidOf(i)), 2) << i;
                 EXPECT_EQ(k.m().findSample(uidOf(i))->sortLock, 1) << i;
             }
         },
         48 * 3 + 32},
        {"Reassign sample", none, [&](Kit& k) { return k.vm.assignField(uidOf(0), 'a', 2); },
         [&](Kit& k) { EXPECT_EQ(k.m().findSample(uidOf(0))->articulation, 2); }, 56},
        {"Mute sample", none, [&](Kit& k) { return k.vm.setMuted(uidOf(0), true); },
         [&](Kit& k) { EXPECT_EQ(k.m().findSample(uidOf(0))->mute, 1); }, 24},
        {"Mute sample", [&](Kit& k) { k.m().findSample(uidOf(1))->mute = 1; },
         [&](Kit& k) { return k.vm.setMuted(uidOf(1), false); },
         [&](Kit& k) { EXPECT_EQ(k.m().findSample(uidOf(1))->mute, 0); }, 24},
        {"Solo sample", none, [&](Kit& k) { return k.vm.setSoloed(uidOf(2), true); },
         [&](Kit& k) { EXPECT_EQ(k.m().findSample(uidOf(2))->solo, 1); }, 24},
        {"Preserve dynamic assignment", none, [&](Kit& k) { return k.vm.setSortLock(uidOf(0), true); },
         [&](Kit& k) { EXPECT_EQ(k.m().findSample(uidOf(0))->sortLock, 1); }, 24},
        {"Allow automatic sorting", [&](Kit& k) { k.m().findSample(uidOf(1))->sortLock = 1; },
         [&](Kit& k) { return k.vm.setSortLock(uidOf(1), false); },
         [&](Kit& k) { EXPECT_EQ(k.m().findSample(uidOf(1))->sortLock, 0); }, 24},
        {"Delete sample", [&](Kit& k) { k.m().selection = {uidOf(0)}; k.m().anchorId = uidOf(0); },
         [&](Kit& k) { return k.vm.removeSamples({uidOf(0), uidOf(5)}); },
         [&](Kit& k) {
             EXPECT_EQ(k.m().findSample(uidOf(0)), nullptr);
             EXPECT_EQ(k.m().findSample(uidOf(5)), nullptr);
             EXPECT_EQ(k.m().sampleCounter, 10u);
             EXPECT_TRUE(k.m().selection.empty());
             EXPECT_EQ(k.m().anchorId, 0u);
             EXPECT_TRUE(k.m().samplesRemoved);
         },
         24 * 2 + 32, 2,
         [](Kit&, Snapshot& start) {
             start.selection.clear();
             start.anchorId = 0;
         }},
        {"Rename dynamic", none, [](Kit& k) { return k.vm.renameBand(1, " \tloud "); },
         [](Kit& k) { EXPECT_EQ(k.m().bands[1].name, "Loud"); }, 4 + 4 + 64},
        {"Delete dynamic", none, [](Kit& k) { return k.vm.deleteBand(1); },
         [](Kit& k) {
             EXPECT_EQ(k.m().bands.size(), 3u);
             EXPECT_EQ(k.m().boundaries.size(), 2u);
             EXPECT_EQ(logic::shownCount(k.m(), 0), 6);  // 3 of its own, 3 from the deleted band
         },
         320 + 48 * 3 + 4 + 4 * (3 + 2) + 8 * (4 + 3), 3},
        {"Pair room samples", none, [&](Kit& k) { return k.vm.setRoomPartners({{uidOf(1), uidOf(0)}}); },
         [&](Kit& k) { EXPECT_EQ(k.m().partnerOverrides.at(uidOf(1)), uidOf(0)); }, 40 + 32},
        {"Reorder room channels", none,
         [](Kit& k) { return k.vm.execute(std::make_unique<logic::ReorderDefsCmd>(true, std::vector<std::uint64_t>{1, 2, 3}, std::vector<std::uint64_t>{3, 1, 2})); },
         [](Kit& k) { EXPECT_EQ(k.m().layers[0].id, 3u); }, 8 * 6 + 64},
        {"Reorder articulations", none,
         [](Kit& k) { return k.vm.execute(std::make_unique<logic::ReorderDefsCmd>(false, std::vector<std::uint64_t>{4, 9, 12}, std::vector<std::uint64_t>{2, 3, 1})); },
         [](Kit& k) { EXPECT_EQ(k.m().articulations[2].id, 1u); }, 8 * 6 + 64},
        {"Rename articulation", none,
         [](Kit& k) { return k.vm.execute(std::make_unique<logic::RenameDefCmd>(9, "Rim", "Rimshot")); },
         [](Kit& k) {
             EXPECT_EQ(k.m().articulations[1].name, "Rimshot");
             EXPECT_TRUE(k.m().articulations[1].nameEdited);
         },
         3 + 7 + 64, 2, [](Kit&, Snapshot& start) { start.articulations[1].nameEdited = true; }},
        {"Delete room channel", none,
         [](Kit& k) { return k.vm.execute(logic::DeleteDefCmd::make(k.m(), true, 2)); },
         [](Kit& k) {
             EXPECT_EQ(k.m().layers.size(), 2u);
             EXPECT_EQ(k.m().sampleIndex.size(), 8u);  // rows 2, 5, 8, 11 were on Room B
         },
         6 + 8 * 4 + 168},
        {"Delete articulation", none,
         [](Kit& k) { return k.vm.execute(logic::DeleteDefCmd::make(k.m(), false, 1)); },
         [&](Kit& k) {
             EXPECT_EQ(k.m().articulations.size(), 2u);
             EXPECT_EQ(k.m().findSample(uidOf(4))->articulation, 1);  // was 2
             EXPECT_EQ(k.m().findSample(uidOf(2)), nullptr);          // was 1
         },
         3 + 8 * 8 + 168},
        {"Add layer", none,
         [](Kit& k) { return k.vm.execute(std::make_unique<logic::AddDefCmd>(true, "Room C", 4, 3)); },
         [](Kit& k) {
             ASSERT_EQ(k.m().layers.size(), 4u);
             EXPECT_EQ(k.m().layers[3].channelCode, std::optional<std::uint64_t>(3));
             EXPECT_EQ(k.m().layers[3].keepListed, 1);
         },
         6 + 80},
        {"Add articulation", none,
         [](Kit& k) { return k.vm.execute(std::make_unique<logic::AddDefCmd>(false, "Flam", 13)); },
         [](Kit& k) {
             ASSERT_EQ(k.m().articulations.size(), 4u);
             EXPECT_TRUE(k.m().articulations[3].newMark);
         },
         4 + 80},
        {"Set room channel default level", none,
         [](Kit& k) { return k.vm.execute(std::make_unique<logic::SetChannelLevelCmd>(1, 0.0, 0.6)); },
         [](Kit& k) { EXPECT_EQ(k.m().layers[1].defaultLevel, std::optional<double>(0.6)); }, 32, 2,
         [](Kit&, Snapshot& start) { start.layers[1].defaultLevel = 0.0; }},
        {"Add room channel", none, [](Kit& k) { return k.vm.execute(std::make_unique<logic::ShowLayerCmd>(2)); },
         [](Kit& k) { EXPECT_EQ(k.m().layers[2].keepListed, 1); }, 16},
        {"Set drum type", none, [](Kit& k) { return k.vm.execute(std::make_unique<logic::SetDrumTypeCmd>(5, 1)); },
         [](Kit& k) { EXPECT_EQ(k.m().drumType, 1); }, 16},
        {"Remove empty groups",
         [&](Kit& k) { unrecorded(k, [&] { k.vm.removeSamples({uidOf(3), uidOf(7), uidOf(11)}); }); },
         [](Kit& k) { return k.vm.execute(std::make_unique<logic::PruneEmptyGroupsCmd>()); },
         [](Kit& k) {
             EXPECT_EQ(k.m().bands.size(), 3u);
             EXPECT_EQ(k.m().boundaries.size(), 2u);
         },
         64 + 320 + 4 + 4 * (3 + 2) + 8 * (4 + 3), 3},
        {"Number new articulations", [](Kit& k) { k.m().articulations[2].newMark = true; },
         [](Kit& k) {
             auto c = std::make_unique<logic::NumberArticulationsCmd>();
             c->oldIds = {4, 9, 12};
             c->newIds = {4, 9, 20};
             c->wasNew = {0, 0, 1};
             return k.vm.execute(std::move(c));
         },
         [](Kit& k) {
             EXPECT_EQ(k.m().articulations[2].id, 20u);
             EXPECT_FALSE(k.m().articulations[2].newMark);
             EXPECT_EQ(k.m().articulations[2].preferredId, 20u);
         },
         80 + 24 + 24 + 3, 2, [](Kit&, Snapshot& start) { start.articulations[2].preferredId = 20; }},
        {"Add dynamic", none, [](Kit& k) { return k.vm.addDynamic(); },
         [](Kit& k) {
             EXPECT_EQ(k.m().boundaries, (std::vector<std::int32_t>{17, 34, 68, 100}));
             EXPECT_EQ(k.m().bands.size(), 5u);
             EXPECT_TRUE(k.m().bands[1].name.empty());
         },
         sizeof(logic::AddBandCmd) + 4 * (3 + 4) + 8 * (4 + 5)},
    };
    std::set<std::string> labels;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Kit k;
        RecordingSink recording(k.sink);
        k.m().activeSink = &recording;
        row.setup(k);
        const Snapshot start = snap(k.vm);
        const std::uint64_t edits = k.m().editCount;
        ASSERT_TRUE(row.run(k));
        ASSERT_EQ(recording.seen.size(), 1u);
        EXPECT_EQ(recording.seen[0].first, row.label);
        EXPECT_EQ(recording.seen[0].second, row.footprint);
        EXPECT_EQ(k.undo.getUndoDescription(), row.label);
        EXPECT_EQ(k.m().editCount, edits + row.edits);
        row.check(k);
        const Snapshot after = snap(k.vm);
        EXPECT_FALSE(after == start);
        ASSERT_TRUE(k.undo.undo());
        Snapshot expected = start;
        row.kept(k, expected);
        EXPECT_EQ(firstDifference(snap(k.vm), expected), "");
        ASSERT_TRUE(k.undo.redo());
        EXPECT_EQ(firstDifference(snap(k.vm), after), "");
        row.check(k);
        labels.insert(row.label);
    }
    EXPECT_EQ(labels.size(), 26u);  // 21 commands, five of them with two labels
}

}  // namespace
}  // namespace kv6::test::zem
