// The kit editor's command family on kits built in memory: every command applies,
// undoes to the whole starting model and redoes to the same result, through the
// overlay's real undo manager; the builders' refusals; the history's limits.
#include "CommandKits.h"

#include "ui/zemedit/model/BandCentres.h"
#include "ui/zemedit/commands/ZemCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace kv6::test::zem {
namespace {

using namespace cmdkit;

// Notes each command's label and footprint on its way into the overlay's sink.
struct RecordingSink : logic::ZemHistorySink {
    // The wrapped sink is held by reference and not owned, so it has to outlive this recorder. In
    // the table test the recorder wraps the kit's own sink and is declared after the kit for that
    // reason.
    explicit RecordingSink(logic::ZemHistorySink& inner) : inner(inner) {}
    bool record(std::unique_ptr<logic::ZemCmd>& command, logic::ZemEditViewModel& vm) override
    {
        // The raw pointer is taken before the command is passed on, because the inner sink
        // receives the owning pointer by reference and may move it out. The read after the call
        // relies on a sink that returned true keeping the command alive.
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

// Gives the id of the sample's band. The sample must be live, since the result of findSample is
// dereferenced unchecked. An id stays with its band, while the position that bandIndexOf returns
// shifts when a group before it is added or deleted.
std::uint64_t bandOf(Kit& k, std::uint64_t uid) { return k.m().findSample(uid)->bandId; }
std::int32_t bandIndexOf(Kit& k, std::uint64_t uid) { return k.m().bandPosition(bandOf(k, uid)); }

// Runs outside the undo history (the fixture's own edits).
void unrecorded(Kit& k, const std::function<void()>& edit)
{
    // With no active sink a command goes to the model's built-in history, so neither the undo
    // manager nor a RecordingSink sees it. A setup that deletes samples needs this: otherwise two
    // commands would be noted for its row and the test's count of one would fail.
    auto* sink = k.m().activeSink;
    k.m().activeSink = nullptr;
    edit();
    k.m().activeSink = sink;
}

TEST(ZemCommands, TheFamilyAppliesUndoesAndRedoesExactly)
{
    // One command of the table: setup prepares a fresh kit, the starting snapshot is taken, run
    // applies exactly one command, and check looks at the result. The lambdas get the kit as an
    // argument because a new one is built for each row.
    struct Row {
        const char* label;
        // Runs before the starting snapshot and before editCount is read, so its changes belong to
        // the state an undo must return to and are not counted as the row's edits.
        std::function<void(Kit&)> setup;
        std::function<bool(Kit&)> run;
        // Called twice, after the first apply and again after the redo, so it must only look at
        // the kit and hold in both cases.
        std::function<void(Kit&)> check;  // the expected change
        std::uint64_t footprint;          // 0: computed by the row's check
        // The two "Delete dynamic" rows and the clean-up row expect 3 instead of the default.
        std::uint64_t edits = 2;          // execute's count and the apply's own
        // What an undo leaves on purpose (sticky marks, selection not restored).
        std::function<void(Kit&, Snapshot&)> kept = [](Kit&, Snapshot&) {};
    };
    // Row i of the default kit has uid 100 + i, band position i % 4, channel i % 3 and
    // articulation (i / 2) % 3. So uidOf(4) is uid 104 in band 0 on channel 1 with articulation 2.
    // The numbers expected in the rows below follow from this layout.
    const auto uidOf = [](int i) { return static_cast<std::uint64_t>(100 + i); };
    const auto none = [](Kit&) {};
    std::vector<Row> rows = {
        {"Add sample", none,
         [](Kit& k) {
             logic::Sample s;
             s.uid = 500;
             s.name = "New";
             s.bandId = k.m().bandOrder[1];
             // The caller draws the serial itself, which places the sample after those already in
             // the band; advancing the counter keeps a later sample from getting the same one.
             s.serial = k.m().nextSerial++;
             s.saved = false;
             auto pcm = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
             // 1000 floats of 4 bytes are the 4000 passed to the command as its audio size. The
             // row's footprint is then 3 for the letters of "New", these 4000, and a fixed 288.
             pcm->audio.assign(1000, 0.25f);
             return k.vm.execute(std::make_unique<logic::AddSampleCmd>(s, 4000, pcm));
         },
         [](Kit& k) {
             ASSERT_NE(k.m().findSample(500), nullptr);
             // The twelve rows of the default kit and the new one.
             EXPECT_EQ(k.m().sampleIndex.size(), 13u);
             EXPECT_EQ(k.m().pending.count(500), 1u);  // not measured yet
             EXPECT_EQ(k.vm.addedAudio.count(500), 1u);
             // Adding uid 500 pushes the next free uid one past it, so a later sample can't
             // collide with it.
             EXPECT_EQ(k.m().nextUid, 501u);
         },
         3 + 4000 + 288},
        {"Edit sample audio", none,
         [&](Kit& k) {
             const logic::Sample& s = *k.m().findSample(uidOf(1));
             // Starting from the sample's present state means that the fields not named below are
             // equal before and after, and the command changes just the ones set here.
             auto after = logic::ReplaceAudioCmd::stateOf(s);
             after.frames = 50;
             after.playEnd = 50;
             after.level = 0.5;
             // An empty measure stands for audio that has not been analysed yet, which is why the
             // check expects the sample among the pending ones.
             after.measure = {};
             after.editedAudioIndex = 0;
             return k.vm.execute(
                 std::make_unique<logic::ReplaceAudioCmd>(s.uid, logic::ReplaceAudioCmd::stateOf(s), after));
         },
         [&](Kit& k) {
             const logic::Sample& s = *k.m().findSample(uidOf(1));
             EXPECT_EQ(s.frames, 50u);
             // The test sets no such mark in the new state; applying the command does it. An undo
             // leaves the mark standing, so this row's last lambda sets it in the expected start
             // as well.
             EXPECT_TRUE(s.trimEdited);
             EXPECT_EQ(s.editedAudioIndex, 0);
             EXPECT_EQ(k.m().pending.count(s.uid), 1u);
         },
         304, 2, [&](Kit&, Snapshot& start) { start.live.at(uidOf(1)).second.trimEdited = true; }},
        {"Move dynamics boundary", none, [](Kit& k) { return k.vm.setBounds({30, 70, 110}); },
         [](Kit& k) { EXPECT_EQ(k.m().boundaries, (std::vector<std::int32_t>{30, 70, 110})); }, 4 * 6 + 8 * 8 + 104},
        {"Move samples", none, [&](Kit& k) { return k.vm.moveSamples({uidOf(0), uidOf(1), uidOf(4)}, 2); },
         [&](Kit& k) {
             // The three samples come from bands 0, 1 and 0 and all end in band 2. A move by hand
             // also locks them against automatic sorting, though none was locked before. The
             // footprint counts 48 for each of the three and 32 for the command.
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
             // Twelve live samples less the two deleted. The counter follows live samples, so it
             // falls here even though the deleted rows stay in the model's vector.
             EXPECT_EQ(k.m().sampleCounter, 10u);
             EXPECT_TRUE(k.m().selection.empty());
             EXPECT_EQ(k.m().anchorId, 0u);
             // This mark is not part of the snapshot, so the comparison after the undo says
             // nothing about it.
             EXPECT_TRUE(k.m().samplesRemoved);
         },
         24 * 2 + 32, 2,
         [](Kit&, Snapshot& start) {
             // The setup selected sample 100, which the command deletes. An undo brings the sample
             // back but not its selection, so the expected state has an empty selection and no
             // anchor.
             start.selection.clear();
             start.anchorId = 0;
         }},
        {"Rename dynamic", none, [](Kit& k) { return k.vm.renameBand(1, " \tloud "); },
         [](Kit& k) { EXPECT_EQ(k.m().bands[1].name, "Loud"); }, 4 + 4 + 64},
        {"Delete dynamic", none, [](Kit& k) { return k.vm.deleteBand(1); },
         [](Kit& k) {
             // One group less always takes one boundary with it. The footprint is traced from the
             // same numbers: 3 moved samples at 48, the 4 letters of "Soft", 3 old and 2 new
             // boundaries at 4 bytes, 4 old and 3 new centres at 8 bytes, and a fixed 320, which
             // makes 544.
             EXPECT_EQ(k.m().bands.size(), 3u);
             EXPECT_EQ(k.m().boundaries.size(), 2u);
             EXPECT_EQ(logic::shownCount(k.m(), 0), 6);  // 3 of its own, 3 from the deleted band
         },
         320 + 48 * 3 + 4 + 4 * (3 + 2) + 8 * (4 + 3), 3},
        // A group of a loaded kit: the undo gives it back its kit record, the saved name and range.
        {"Delete dynamic",
         [](Kit& k) {
             // The snapshot compares the saved record of a band too, so this row fails if an undo
             // rebuilds the group from its name and centre alone. The record does not add to the
             // footprint, which is the same as in the row before.
             fmt::DynamicsEntry saved;
             saved.band = 2;
             saved.name = "Soft";
             saved.range_lo = 34.0 / 127;
             saved.range_hi = 68.0 / 127;
             k.m().bands[1].kitRecord = saved;
         },
         [](Kit& k) { return k.vm.deleteBand(1); },
         [](Kit& k) { EXPECT_EQ(k.m().bands.size(), 3u); },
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
             // The command finds its articulation by id 9, not by position, and here that is
             // position 1. The footprint is 3 letters of "Rim", 7 of "Rimshot" and 64.
             EXPECT_EQ(k.m().articulations[1].name, "Rimshot");
             EXPECT_TRUE(k.m().articulations[1].nameEdited);
         },
         3 + 7 + 64, 2, [](Kit&, Snapshot& start) { start.articulations[1].nameEdited = true; }},
        {"Delete room channel", none,
         [](Kit& k) { return k.vm.execute(logic::DeleteDefCmd::make(k.m(), true, 2)); },
         [](Kit& k) {
             // The builder takes a position in the list, not an id: 2 is Room B, whose id is 3.
             // Its footprint counts the 6 characters of that name and 8 bytes for each of the 4
             // samples deleted with it.
             EXPECT_EQ(k.m().layers.size(), 2u);
             EXPECT_EQ(k.m().sampleIndex.size(), 8u);  // rows 2, 5, 8, 11 were on Room B
         },
         6 + 8 * 4 + 168},
        {"Delete articulation", none,
         [](Kit& k) { return k.vm.execute(logic::DeleteDefCmd::make(k.m(), false, 1)); },
         [&](Kit& k) {
             // Samples hold a position in this list, so deleting position 1 removes rows 2, 3, 8
             // and 9 and shifts rows 4, 5, 10 and 11 from 2 to 1. These eight are the 8 * 8 in the
             // footprint.
             EXPECT_EQ(k.m().articulations.size(), 2u);
             EXPECT_EQ(k.m().findSample(uidOf(4))->articulation, 1);  // was 2
             EXPECT_EQ(k.m().findSample(uidOf(2)), nullptr);          // was 1
         },
         3 + 8 * 8 + 168},
        {"Add layer", none,
         [](Kit& k) { return k.vm.execute(std::make_unique<logic::AddDefCmd>(true, "Room C", 4, 3)); },
         [](Kit& k) {
             // An assertion that stops the row, because the next lines index the fourth channel
             // and would read past the end if it had not been added.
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
             // Rows 3, 7 and 11 are all the samples of the last band, "Hard", and each channel and
             // articulation still has others, so the clean-up finds a single thing to delete. Its
             // footprint is 64 of its own plus that of a band deletion without moved samples: 320
             // + 4 + 20 + 56.
             EXPECT_EQ(k.m().bands.size(), 3u);
             EXPECT_EQ(k.m().boundaries.size(), 2u);
         },
         64 + 320 + 4 + 4 * (3 + 2) + 8 * (4 + 3), 3},
        {"Number new articulations", [](Kit& k) { k.m().articulations[2].newMark = true; },
         [](Kit& k) {
             // The three vectors run parallel to the articulation list, one entry for each
             // position. Only the third is marked new, so it alone changes, from id 12 to 20. They
             // make up the footprint: three old ids at 8 bytes, three new ones, three one-byte
             // marks, and 80.
             auto c = std::make_unique<logic::NumberArticulationsCmd>();
             c->oldIds = {4, 9, 12};
             c->newIds = {4, 9, 20};
             c->wasNew = {0, 0, 1};
             return k.vm.execute(std::move(c));
         },
         [](Kit& k) {
             EXPECT_EQ(k.m().articulations[2].id, 20u);
             EXPECT_FALSE(k.m().articulations[2].newMark);
             // The number is also remembered as the preferred one. An undo takes back the id but
             // not this memory, so the row's last lambda puts it into the expected start.
             EXPECT_EQ(k.m().articulations[2].preferredId, 20u);
         },
         80 + 24 + 24 + 3, 2, [](Kit&, Snapshot& start) { start.articulations[2].preferredId = 20; }},
        {"Add dynamic", none, [](Kit& k) { return k.vm.addDynamic(); },
         [](Kit& k) {
             // The gaps from 0 to 34 and from 34 to 68 are equally wide, and the lower one wins
             // the tie, so the new boundary is its middle, 17. The added group takes the upper
             // half, from 17 to 34, which makes it position 1.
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
        // Placed before the setup, so that a setup which runs a command through the view model
        // would be noted as well, unless it uses unrecorded.
        RecordingSink recording(k.sink);
        k.m().activeSink = &recording;
        row.setup(k);
        const Snapshot start = snap(k.vm);
        const std::uint64_t edits = k.m().editCount;
        ASSERT_TRUE(row.run(k));
        // Shows that the builder under test sent one command and not several, which would leave
        // the user more than one undo step.
        ASSERT_EQ(recording.seen.size(), 1u);
        EXPECT_EQ(recording.seen[0].first, row.label);
        EXPECT_EQ(recording.seen[0].second, row.footprint);
        EXPECT_EQ(k.undo.getUndoDescription(), row.label);
        EXPECT_EQ(k.m().editCount, edits + row.edits);
        row.check(k);
        const Snapshot after = snap(k.vm);
        // Guards the comparisons below: if the snapshot didn't cover what this command changes, an
        // undo that did nothing would pass as exact.
        EXPECT_FALSE(after == start);
        ASSERT_TRUE(k.undo.undo());
        // The allowances go into a copy of the start, so the row's lambda names exactly what an
        // undo may leave behind and a difference anywhere else still fails.
        Snapshot expected = start;
        row.kept(k, expected);
        EXPECT_EQ(firstDifference(snap(k.vm), expected), "");
        ASSERT_TRUE(k.undo.redo());
        // No allowance is made for a redo: it has to match the state after the first apply in
        // full, the sticky marks included.
        EXPECT_EQ(firstDifference(snap(k.vm), after), "");
        row.check(k);
        labels.insert(row.label);
    }
    // The set drops repeats, so the second "Mute sample" row and the second "Delete dynamic" row
    // add nothing to the count. A new command, or a new label of an old one, needs a row above and
    // a higher number here.
    EXPECT_EQ(labels.size(), 26u);  // 21 commands, five of them with two labels
}


// Random builder calls and commands on a 300-sample, 4-group, 3-channel kit; undo all
// gives the start, redo all the end.
TEST(ZemCommands, RandomRoundTrip)
{
    Kit k(300, 4, 3);
    auto& m = k.m();
    // The fixed seed makes a failing run repeatable with the same build. The sequence can differ
    // between standard libraries and compilers, since neither the distribution's method nor the
    // order in which a call's arguments are drawn is fixed by the language.
    std::mt19937 rng(131);
    // Gives an index from 0 to n - 1. An empty list yields 0, because n - 1 would wrap round to
    // the largest value; the caller must still not index an empty list with it.
    const auto pick = [&rng](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    // Draws from the whole row vector, where deleted samples keep their rows, so the uid may
    // belong to no live sample. The builders then refuse, which is part of what the test
    // exercises.
    const auto anySample = [&] { return m.samples[pick(m.samples.size())].uid; };
    const auto coin = [&] { return pick(2) == 1; };
    const Snapshot start = snap(k.vm);
    int applied = 0;
    for (int step = 0; step < 2000; ++step) {
        bool ran = false;
        // Draws 0 to 18 have a case of their own; 19 lands in the default branch, the audio
        // replacement.
        switch (pick(20)) {
        case 0: ran = k.vm.setMuted(anySample(), coin()); break;
        case 1: ran = k.vm.setSoloed(anySample(), coin()); break;
        case 2: ran = k.vm.setSortLock(anySample(), coin()); break;
        case 3: {
            const bool layer = coin();
            // The draw may be one past the end of the list, which the builder has to refuse
            // without leaving an undo step.
            ran = k.vm.assignField(anySample(), layer ? 'l' : 'a',
                                   static_cast<std::uint32_t>(pick((layer ? m.layers.size() : m.articulations.size()) + 1)));
            break;
        }
        case 4: {
            std::vector<std::uint64_t> ids;
            // One to three ids, which may repeat or be dead. The target below may likewise be one
            // past the last band.
            for (std::size_t n = 1 + pick(3); n > 0; --n)
                ids.push_back(anySample());
            ran = k.vm.moveSamples(ids, static_cast<std::int32_t>(pick(m.bands.size() + 1)));
            break;
        }
        case 5: {
            std::vector<std::int32_t> b;
            std::int32_t v = 0;
            // Builds one boundary less than there are bands, each 1 to 20 above the last and so
            // strictly increasing. With eight bands the seventh can reach 140, beyond the allowed
            // range, and the call is then refused.
            for (std::size_t i = 0; i + 1 < m.bands.size(); ++i) {
                v += 1 + static_cast<std::int32_t>(pick(20));
                b.push_back(v);
            }
            ran = k.vm.setBounds(b);
            break;
        }
        case 6: ran = k.vm.renameBand(static_cast<std::int32_t>(pick(m.bands.size())), "g" + std::to_string(step)); break;
        case 7: ran = k.vm.removeSamples({anySample(), anySample()}); break;
        case 8: {
            logic::Sample s;
            // The next free uid can't be live, so the command isn't refused for a duplicate.
            s.uid = m.nextUid;
            s.name = "add " + std::to_string(step);
            s.layer = static_cast<std::int32_t>(pick(m.layers.size()));
            s.articulation = static_cast<std::int32_t>(pick(m.articulations.size()));
            s.bandId = m.bandOrder[pick(m.bandOrder.size())];
            s.serial = m.nextSerial++;
            // Given a measure from the start, because an unmeasured sample would be listed as
            // pending.
            s.measure = strengthOf(-30.0);
            ran = k.vm.execute(std::make_unique<logic::AddSampleCmd>(s, 64));
            break;
        }
        // This limit and the one on deleting keep the kit between two and eight groups. When the
        // limit is reached the call isn't made at all, so nothing counts as applied.
        case 9: ran = m.bands.size() < 8 && k.vm.addDynamic(); break;
        case 10: ran = m.bands.size() > 2 && k.vm.deleteBand(static_cast<std::int32_t>(pick(m.bands.size()))); break;
        case 11: ran = k.vm.execute(std::make_unique<logic::SetDrumTypeCmd>(m.drumType, static_cast<std::uint8_t>(pick(6)))); break;
        case 12: {
            std::vector<std::uint64_t> old, fresh;
            for (const auto& d : m.articulations)
                old.push_back(d.id);
            // The new ids are 1 to n in shuffled order, one for each position, so they stay
            // unique. Samples refer to articulations by position and are not touched.
            for (std::size_t i = 0; i < old.size(); ++i)
                fresh.push_back(i + 1);
            std::shuffle(fresh.begin(), fresh.end(), rng);
            ran = k.vm.execute(std::make_unique<logic::ReorderDefsCmd>(false, old, fresh));
            break;
        }
        case 13: {
            const auto& d = m.articulations[pick(m.articulations.size())];
            ran = k.vm.execute(std::make_unique<logic::RenameDefCmd>(d.id, d.name, "a" + std::to_string(step)));
            break;
        }
        case 14: {
            // One above the highest id in use, since earlier steps may have renumbered the list
            // and a fixed number could collide.
            std::uint64_t id = 0;
            for (const auto& d : m.articulations)
                id = std::max(id, d.id);
            ran = m.articulations.size() < 6 &&
                  k.vm.execute(std::make_unique<logic::AddDefCmd>(false, "new " + std::to_string(step), id + 1));
            break;
        }
        case 15:
            // The last articulation is never deleted, so the draws that index the list always find
            // an entry.
            ran = m.articulations.size() > 1 &&
                  k.vm.execute(logic::DeleteDefCmd::make(m, false, static_cast<std::uint32_t>(pick(m.articulations.size()))));
            break;
        case 16: ran = k.vm.setRoomPartners({{anySample(), coin() ? std::optional<std::uint64_t>(anySample()) : std::nullopt}}); break;
        case 17: {
            // A channel that never had a level passes 1.0 as its old value. An undo then leaves
            // 1.0 there instead of no level, which is why levels are evened out before the final
            // comparison.
            const auto layer = static_cast<std::uint32_t>(pick(m.layers.size()));
            ran = k.vm.execute(std::make_unique<logic::SetChannelLevelCmd>(
                layer, m.layers[layer].defaultLevel.value_or(1.0), static_cast<double>(pick(101)) / 100.0));
            break;
        }
        case 18: ran = k.vm.execute(std::make_unique<logic::ShowLayerCmd>(static_cast<std::uint32_t>(pick(m.layers.size())))); break;
        default: {
            // The uid may be that of a deleted sample, for which there is no state to start from;
            // the step then counts as not applied.
            const logic::Sample* s = m.findSample(anySample());
            if (s == nullptr)
                break;
            auto after = logic::ReplaceAudioCmd::stateOf(*s);
            after.frames += 10;
            after.playEnd = after.frames;
            ran = k.vm.execute(std::make_unique<logic::ReplaceAudioCmd>(s->uid, logic::ReplaceAudioCmd::stateOf(*s), after));
        }
        }
        applied += ran ? 1 : 0;
    }
    // Makes sure that the run did real work: if most of the calls were refused, the undo and redo
    // below would prove little.
    EXPECT_GT(applied, 1000);
    const Snapshot end = snap(k.vm);
    int undone = 0;
    while (k.undo.canUndo()) {
        ASSERT_TRUE(k.undo.undo()) << undone;
        ++undone;
    }
    EXPECT_EQ(undone, applied);  // every applied command is kept: far under the undo manager's units
    // Undo leaves sticky marks (edited trims, edited names, levels, preferred numbers)
    // and no selection: compare with those taken from the end.
    Snapshot expected = start;
    Snapshot now = snap(k.vm);
    // A sample that is missing from the start gets a plain false here; it isn't hidden by this,
    // since the live counts then differ.
    for (auto& [uid, row] : now.live)
        row.second.trimEdited = expected.live.count(uid) != 0 ? expected.live.at(uid).second.trimEdited : false;
    // Bounded by both sizes, so that a channel too many or too few reaches firstDifference as a
    // reported difference instead of an access past the end.
    for (std::size_t i = 0; i < now.layers.size() && i < expected.layers.size(); ++i)
        now.layers[i].defaultLevel = expected.layers[i].defaultLevel;
    for (std::size_t i = 0; i < now.articulations.size() && i < expected.articulations.size(); ++i) {
        now.articulations[i].nameEdited = expected.articulations[i].nameEdited;
        now.articulations[i].preferredId = expected.articulations[i].preferredId;
    }
    EXPECT_EQ(firstDifference(now, expected), "");
    while (k.undo.canRedo())
        ASSERT_TRUE(k.undo.redo());
    EXPECT_EQ(firstDifference(snap(k.vm), end), "");
}

TEST(ZemCommands, ExecuteCountsEveryCommandOnce)
{
    // A refused command still counts as an edit (open menus drop stale answers); one
    // that applies counts a second time in its apply, and again in its revert.
    Kit k;
    const std::uint64_t edits = k.m().editCount;
    // No sample has uid 999, so the count goes from n to n + 1 without an undo step. The valid
    // command below adds two, to n + 3, and its undo one, to n + 4.
    EXPECT_FALSE(k.vm.execute(std::make_unique<logic::SetFlagCmd>(999, 'm', false, true)));
    EXPECT_EQ(k.m().editCount, edits + 1);
    EXPECT_FALSE(k.undo.canUndo());
    EXPECT_TRUE(k.vm.execute(std::make_unique<logic::SetFlagCmd>(100, 'm', false, true)));
    EXPECT_EQ(k.m().editCount, edits + 3);
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(k.m().editCount, edits + 4);
}

TEST(ZemCommands, AddMeasureUndoRedoKeepsTheMeasure)
{
    Kit k;
    logic::Sample s;
    s.uid = 700;
    s.bandId = k.m().bandOrder[0];
    s.serial = k.m().nextSerial++;
    ASSERT_TRUE(k.vm.execute(std::make_unique<logic::AddSampleCmd>(s, 0)));
    EXPECT_EQ(k.m().pending.count(700), 1u);
    // The analysis measures it while it is in the kit.
    k.m().findSample(700)->measure = strengthOf(-12.0);
    // The test plays the part of the analysis here, so it has to take the sample off the pending
    // list itself.
    k.m().pending.erase(700);
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(k.m().findSample(700), nullptr);
    ASSERT_TRUE(k.undo.redo());
    ASSERT_NE(k.m().findSample(700), nullptr);
    // The command was built with an unmeasured sample. The undo must therefore pick up the measure
    // from the row, or the redo would bring the sample back unmeasured and pending.
    EXPECT_EQ(k.m().findSample(700)->measure, strengthOf(-12.0));
    EXPECT_EQ(k.m().pending.count(700), 0u);
    EXPECT_EQ(k.m().samples.size(), 13u);  // the redo reuses its row
}

TEST(ZemCommands, DeleteTwoAndUndoRestoresPlacesNotSelection)
{
    Kit k;
    auto& m = k.m();
    // Looks the sample up on each call, and needs it to be live. Once 104 and 108 are deleted it
    // may be asked about 100 only, until the undo.
    const auto ordinal = [&m](std::uint64_t uid) { return logic::ordinalInGroup(m, *m.findSample(uid)); };
    // 104 and 108 share band 0 with 100.
    const std::uint32_t before[] = {ordinal(100), ordinal(104), ordinal(108)};
    m.selection = {104, 108};
    m.anchorId = 108;
    ASSERT_TRUE(k.vm.removeSamples({104, 108}));
    EXPECT_EQ(ordinal(100), 0u);
    EXPECT_EQ(logic::shownCount(m, 0), 1);
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(ordinal(100), before[0]);
    EXPECT_EQ(ordinal(104), before[1]);
    EXPECT_EQ(ordinal(108), before[2]);
    EXPECT_EQ(bandIndexOf(k, 104), 0);
    EXPECT_TRUE(m.selection.empty());
    EXPECT_EQ(m.anchorId, 0u);
}

TEST(ZemCommands, AHandMoveSortLocksAndUndoRestoresTheLock)
{
    // Both earlier states are tried, since an undo that simply cleared the lock would pass for an
    // unlocked sample and lose the lock of one that was already locked.
    for (const bool wasLocked : {false, true}) {
        Kit k;
        auto& m = k.m();
        m.findSample(104)->sortLock = wasLocked ? 1 : 0;
        const std::uint32_t place = logic::ordinalInGroup(m, *m.findSample(104));
        ASSERT_TRUE(k.vm.moveSamples({104}, 3));
        EXPECT_EQ(bandIndexOf(k, 104), 3);
        EXPECT_EQ(m.findSample(104)->sortLock, 1);
        // Last in its new group: after 103, 107, 111.
        EXPECT_EQ(logic::ordinalInGroup(m, *m.findSample(104)), 3u);
        ASSERT_TRUE(k.undo.undo());
        EXPECT_EQ(bandIndexOf(k, 104), 0);
        EXPECT_EQ(logic::ordinalInGroup(m, *m.findSample(104)), place);
        EXPECT_EQ(m.findSample(104)->sortLock, wasLocked ? 1 : 0);
    }
}

TEST(ZemCommands, BuildersThatChangeNothingLeaveNoStep)
{
    struct Case {
        const char* what;
        std::function<bool(Kit&)> call;
    };
    // The refusals rest on the default kit: band 0 holds 100, 104 and 108, sample 100 has
    // articulation 0 and is neither muted nor locked, and 101 has no partner. Renaming to " ghost"
    // with a tab is no change because the name is trimmed and capitalised to "Ghost" first.
    const Case cases[] = {
        {"move into its own band", [](Kit& k) { return k.vm.moveSamples({100, 104}, 0); }},
        {"move to a band past the end", [](Kit& k) { return k.vm.moveSamples({100}, 4); }},
        {"move to band -1", [](Kit& k) { return k.vm.moveSamples({100}, -1); }},
        {"move no ids", [](Kit& k) { return k.vm.moveSamples({}, 1); }},
        {"move unknown and zero ids", [](Kit& k) { return k.vm.moveSamples({0, 999}, 1); }},
        {"assign the current articulation", [](Kit& k) { return k.vm.assignField(100, 'a', 0); }},
        {"assign past the articulations", [](Kit& k) { return k.vm.assignField(100, 'a', 3); }},
        {"assign past the channels", [](Kit& k) { return k.vm.assignField(100, 'l', 3); }},
        {"assign another field", [](Kit& k) { return k.vm.assignField(100, 'x', 0); }},
        {"mute as it is", [](Kit& k) { return k.vm.setMuted(100, false); }},
        {"solo an unknown id", [](Kit& k) { return k.vm.setSoloed(999, true); }},
        {"lock as it is", [](Kit& k) { return k.vm.setSortLock(100, false); }},
        {"bounds as they are", [](Kit& k) { return k.vm.setBounds({34, 68, 100}); }},
        {"bounds not increasing", [](Kit& k) { return k.vm.setBounds({34, 34, 100}); }},
        {"bounds at 0", [](Kit& k) { return k.vm.setBounds({0, 68, 100}); }},
        {"bounds at 127", [](Kit& k) { return k.vm.setBounds({34, 68, 127}); }},
        {"bounds of the wrong count", [](Kit& k) { return k.vm.setBounds({34, 68}); }},
        {"rename to the same name", [](Kit& k) { return k.vm.renameBand(0, " ghost\t"); }},
        {"rename to blanks", [](Kit& k) { return k.vm.renameBand(0, " \t "); }},
        {"rename past the end", [](Kit& k) { return k.vm.renameBand(4, "X"); }},
        {"delete a band past the end", [](Kit& k) { return k.vm.deleteBand(4); }},
        {"delete nothing", [](Kit& k) { return k.vm.removeSamples({0, 999}); }},
        {"partners of unknown rooms", [](Kit& k) { return k.vm.setRoomPartners({{999, 100}}); }},
        {"release a room without a partner", [](Kit& k) { return k.vm.setRoomPartners({{101, std::nullopt}}); }},
    };
    for (const Case& c : cases) {
        Kit k;
        const Snapshot start = snap(k.vm);
        const std::uint64_t edits = k.m().editCount;
        EXPECT_FALSE(c.call(k)) << c.what;
        EXPECT_FALSE(k.undo.canUndo()) << c.what;
        // The builder refuses before it makes a command. Had it handed one to execute, the count
        // would have gone up by one even for a refusal, as the next test expects.
        EXPECT_EQ(k.m().editCount, edits) << c.what;
        EXPECT_EQ(firstDifference(snap(k.vm), start), "") << c.what;
    }
}

TEST(ZemCommands, CommandsRefuseBadInputUntouched)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<logic::ZemCmd>(Kit&)> make;
    };
    // These commands are made directly, past the builders and their checks, so each must refuse in
    // its own apply. The kit is passed in for the cases that need a live sample or band id.
    const Case cases[] = {
        {"add uid 0", [](Kit&) { return std::make_unique<logic::AddSampleCmd>(logic::Sample{}, 0); }},
        {"add a live uid", [](Kit& k) { return std::make_unique<logic::AddSampleCmd>(*k.m().findSample(100), 0); }},
        {"replace audio of an unknown id", [](Kit&) { return std::make_unique<logic::ReplaceAudioCmd>(999, logic::ReplaceAudioCmd::AudioState{}, logic::ReplaceAudioCmd::AudioState{}); }},
        {"assign past the end", [](Kit&) { return std::make_unique<logic::AssignFieldCmd>(100, 'l', 0, 7, 1, 2); }},
        {"flag of an unknown id", [](Kit&) { return std::make_unique<logic::SetFlagCmd>(999, 's', false, true); }},
        {"lock of an unknown id", [](Kit&) { return std::make_unique<logic::SetSortLockCmd>(999, false, true); }},
        {"rename an unknown band", [](Kit&) { return std::make_unique<logic::RenameBandCmd>(999, "a", "b"); }},
        {"reorder with a wrong length", [](Kit&) { return std::make_unique<logic::ReorderDefsCmd>(false, std::vector<std::uint64_t>{4, 9}, std::vector<std::uint64_t>{1, 2}); }},
        {"rename a missing articulation", [](Kit&) { return std::make_unique<logic::RenameDefCmd>(5, "x", "y"); }},
        {"show a channel past the end", [](Kit&) { return std::make_unique<logic::ShowLayerCmd>(3); }},
        {"level past the end", [](Kit&) { return std::make_unique<logic::SetChannelLevelCmd>(3, 1.0, 0.5); }},
        {"number with a wrong count", [](Kit&) {
             // One entry in each vector, against three articulations in the kit. They agree with
             // each other, so the refusal comes from the comparison with the model's list.
             auto c = std::make_unique<logic::NumberArticulationsCmd>();
             c->oldIds = {4};
             c->newIds = {5};
             c->wasNew = {1};
             return c;
         }},
        {"add a band past the end", [](Kit&) {
             auto c = std::make_unique<logic::AddBandCmd>();
             c->insertPosition = 9;
             c->newId = 50;
             return c;
         }},
        {"add a band with a live id", [](Kit& k) {
             // Only the id is at fault here: a second band under an id in use would make lookups
             // by id ambiguous.
             auto c = std::make_unique<logic::AddBandCmd>();
             c->newId = k.m().bandOrder[0];
             return c;
         }},
        {"delete a band of an unknown key", [](Kit& k) {
             // The move of sample 104 names two bands that exist, so a command that moved its
             // samples before checking the key of the deleted band would show up as a difference
             // from the starting snapshot.
             auto c = std::make_unique<logic::DeleteBandCmd>();
             c->bandKey = 999;
             c->targetBandKey = k.m().bandOrder[0];
             c->moves.entries.push_back({104, k.m().bandOrder[0], k.m().bandOrder[1], 1, 1000, false, false, false});
             return c;
         }},
        {"delete a band towards an unknown key", [](Kit& k) {
             // The reverse case: band and sample are real and the serial is the sample's present
             // one, but the target isn't there. A late refusal would leave the sample in a band
             // that doesn't exist.
             auto c = std::make_unique<logic::DeleteBandCmd>();
             c->bandKey = k.m().bandOrder[1];
             c->targetBandKey = 999;
             c->moves.entries.push_back({101, k.m().bandOrder[1], 999, k.m().findSample(101)->serial, 1000, false, false, false});
             return c;
         }},
    };
    for (const Case& c : cases) {
        Kit k;
        const Snapshot start = snap(k.vm);
        const std::uint64_t edits = k.m().editCount;
        EXPECT_FALSE(k.vm.execute(c.make(k))) << c.what;
        EXPECT_FALSE(k.undo.canUndo()) << c.what;
        EXPECT_EQ(k.m().editCount, edits + 1) << c.what;  // only execute's count
        EXPECT_EQ(firstDifference(snap(k.vm), start), "") << c.what;
    }
}

TEST(ZemCommands, TheBuiltInHistoryKeepsSixtyAndOneHugeCommandAlone)
{
    Kit k;
    // Without a sink, execute records into the model's own history, whose limits are tested here.
    k.m().activeSink = nullptr;
    // Even passes mute and odd ones unmute, so every call changes something and is recorded. The
    // 61st pushes out pass 0, and the oldest left is pass 1, which sets the flag to false.
    for (int i = 0; i < 61; ++i)
        ASSERT_TRUE(k.vm.setMuted(100, i % 2 == 0));
    ASSERT_EQ(k.m().history.undoEntries().size(), 60u);
    // The first mute went: the oldest kept is the first unmute.
    const auto* oldest = dynamic_cast<const logic::SetFlagCmd*>(k.m().history.undoEntries().front().command.get());
    ASSERT_NE(oldest, nullptr);
    EXPECT_FALSE(oldest->newValue);
    k.m().history.clear();
    logic::Sample s;
    s.uid = 800;
    s.bandId = k.m().bandOrder[0];
    s.serial = k.m().nextSerial++;
    // The size is only declared: 17 MiB with no audio attached. One command beyond the byte limit
    // is still kept when it is the newest, so the last edit can be undone.
    ASSERT_TRUE(k.vm.execute(std::make_unique<logic::AddSampleCmd>(s, 17u << 20)));
    ASSERT_EQ(k.m().history.undoEntries().size(), 1u);
    EXPECT_GT(k.m().history.undoEntries().front().footprint, logic::ZemEditHistory::kMaxBytes);
    // Turns the flag to whatever it isn't, since a call that changes nothing would leave no step.
    // The new entry pushes out the huge one, and 24 bytes remain.
    ASSERT_TRUE(k.vm.setMuted(100, k.m().findSample(100)->mute == 0));
    ASSERT_EQ(k.m().history.undoEntries().size(), 1u);
    EXPECT_EQ(k.m().history.undoEntries().front().footprint, 24u);
}

TEST(ZemCommands, SetBoundsWithMoreCentresThanBands)
{
    Kit k;
    // A copy, because the command changes the model's list.
    const std::vector<double> old = k.m().centres;
    // Six centres for four bands: the first four are used and the other two dropped, so no band is
    // added for them.
    ASSERT_TRUE(k.vm.execute(std::make_unique<logic::SetBoundsCmd>(
        k.m().boundaries, std::vector<std::int32_t>{30, 60, 90}, old, std::vector<double>{0.1, 0.3, 0.6, 0.8, 0.95, 0.99})));
    EXPECT_EQ(k.m().centres, (std::vector<double>{0.1, 0.3, 0.6, 0.8}));
    EXPECT_EQ(k.m().bands.size(), 4u);
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(k.m().centres, old);
    EXPECT_EQ(k.m().boundaries, (std::vector<std::int32_t>{34, 68, 100}));
}

TEST(ZemCommands, DeleteBandMovesEveryPageAndUndoesExactly)
{
    // The first band, one in the middle and the last, as the first has no lower neighbour to take
    // its samples.
    for (const std::int32_t b : {0, 1, 3}) {
        SCOPED_TRACE(b);
        Kit k;
        auto& m = k.m();
        m.layerFilter = 1;  // pages other than the shown one move too
        m.articulationFilter = 2;
        const Snapshot start = snap(k.vm);
        // The samples go to the band below, or from band 0 to the one above it.
        const std::int32_t target = b > 0 ? b - 1 : 1;
        // Kept as an id, because the deletion shifts the positions: after band 0 goes, its target
        // moves from position 1 to 0.
        const std::uint32_t targetKey = m.bandOrder[static_cast<std::size_t>(target)];
        std::vector<std::uint64_t> moved, resident;
        for (const auto& [uid, position] : m.sampleIndex)
            (m.samples[position].bandId == m.bandOrder[static_cast<std::size_t>(b)] ? moved : resident).push_back(uid);
        std::vector<std::int32_t> bounds = m.boundaries;
        // Takes out the boundary between the deleted band and its target. From 34, 68, 100 the
        // deletion of band 1 or band 0 leaves 68, 100, and that of band 3 leaves 34, 68.
        bounds.erase(bounds.begin() + (b > 0 ? b - 1 : 0));
        ASSERT_TRUE(k.vm.deleteBand(b));
        EXPECT_EQ(k.undo.getUndoDescription(), "Delete dynamic");
        EXPECT_EQ(m.bands.size(), 3u);
        EXPECT_EQ(m.boundaries, bounds);
        EXPECT_EQ(m.centres, logic::bandCentersFromBounds(bounds).centres);
        // The first starts at the lowest and the second at the highest value, so that any serial
        // replaces them in the maximum and the minimum taken below.
        std::uint64_t lastResident = 0, firstMoved = ~0ull;
        for (const std::uint64_t uid : moved) {
            EXPECT_EQ(m.findSample(uid)->bandId, targetKey) << uid;
            firstMoved = std::min(firstMoved, m.findSample(uid)->serial);
        }
        for (const std::uint64_t uid : resident)
            if (m.findSample(uid)->bandId == targetKey)
                lastResident = std::max(lastResident, m.findSample(uid)->serial);
        EXPECT_GT(firstMoved, lastResident);  // after the target's own samples
        EXPECT_EQ(m.dropTargetBand, -1);
        EXPECT_EQ(m.draggedBoundary, -1);
        ASSERT_TRUE(k.undo.undo());
        EXPECT_EQ(firstDifference(snap(k.vm), start), "");
    }
}

// ------------------------------------------------------------------- definitions

TEST(ZemCommands, ReorderDeleteAndFilters)
{
    Kit k;
    auto& m = k.m();
    // Ids 4, 9, 12 with the last put first: by vector position 2, 3, 1.
    ASSERT_TRUE(k.vm.execute(std::make_unique<logic::ReorderDefsCmd>(false, std::vector<std::uint64_t>{4, 9, 12},
                                                                     std::vector<std::uint64_t>{2, 3, 1})));
    EXPECT_EQ(m.articulations[0].id, 2u);
    EXPECT_EQ(m.articulations[1].id, 3u);
    EXPECT_EQ(m.articulations[2].id, 1u);
    // The sample names its articulation by position and not by id, so the new numbers leave it
    // alone.
    EXPECT_EQ(m.findSample(104)->articulation, 2);  // indices stay
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(m.articulations[0].id, 4u);
    EXPECT_EQ(m.articulations[1].id, 9u);
    EXPECT_EQ(m.articulations[2].id, 12u);

    // Deleting articulation 1 of 3: its samples go, index 2 becomes 1, a filter of 1
    // becomes -1 and one of 2 becomes 1; undo restores both filters as they were when
    // the delete was made, not focus or selection.
    for (const std::int32_t filter : {1, 2}) {
        m.articulationFilter = filter;
        m.layerFilter = 2;
        // Sample 102 has articulation 1 and is deleted with it, so its selection is dropped and
        // must still be empty after the undo.
        m.selection = {102};
        m.anchorId = 102;
        ASSERT_TRUE(k.vm.execute(logic::DeleteDefCmd::make(m, false, 1)));
        EXPECT_EQ(m.articulationFilter, filter == 1 ? -1 : 1);
        EXPECT_EQ(m.findSample(102), nullptr);
        EXPECT_EQ(m.findSample(104)->articulation, 1);
        EXPECT_EQ(m.findSample(100)->articulation, 0);
        m.layerFilter = 0;  // the room filter changes meanwhile
        ASSERT_TRUE(k.undo.undo());
        EXPECT_EQ(m.articulationFilter, filter);
        EXPECT_EQ(m.layerFilter, 2);
        EXPECT_EQ(m.findSample(102)->articulation, 1);
        EXPECT_EQ(m.findSample(104)->articulation, 2);
        EXPECT_TRUE(m.selection.empty());
        EXPECT_EQ(m.anchorId, 0u);
        m.selection.clear();
    }
}

TEST(ZemCommands, AddedArticulationsComeBackAsUndone)
{
    Kit k;
    auto& m = k.m();
    ASSERT_TRUE(k.vm.execute(std::make_unique<logic::AddDefCmd>(false, "Flam", 13)));
    // Position 3 is the articulation just added, so the undo removes the one the filter points at
    // and has to reset the filter to -1.
    m.articulationFilter = 3;
    m.articulations[3].newMark = false;  // numbered meanwhile
    m.articulations[3].preferredId = 7;
    const std::uint64_t filters = m.filterRevision;
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(m.articulations.size(), 3u);
    EXPECT_EQ(m.articulationFilter, -1);  // it was the selected filter
    EXPECT_EQ(m.filterRevision, filters + 1);
    // The command keeps the definition as it stood when undone, not as first made; otherwise the
    // number given meanwhile would be lost and the mark come back.
    ASSERT_TRUE(k.undo.redo());
    EXPECT_FALSE(m.articulations[3].newMark);
    EXPECT_EQ(m.articulations[3].preferredId, 7u);
}

TEST(ZemCommands, DrumTypeAndShownChannel)
{
    // The selector's item id less one is the stored value; undo restores it exactly.
    for (std::uint8_t value = 0; value <= 5; ++value) {
        Kit k;
        // Any value but the one about to be set, wrapping round at the end: for 5 it is 0. So both
        // the command and its undo make a visible change.
        k.m().drumType = static_cast<std::uint8_t>((value + 1) % 6);
        const std::uint8_t old = k.m().drumType;
        ASSERT_TRUE(k.vm.execute(std::make_unique<logic::SetDrumTypeCmd>(old, value)));
        EXPECT_EQ(k.m().drumType, value);
        ASSERT_TRUE(k.undo.undo());
        EXPECT_EQ(k.m().drumType, old);
    }
    Kit k;
    ASSERT_TRUE(k.vm.execute(std::make_unique<logic::ShowLayerCmd>(1)));
    EXPECT_EQ(k.m().layers[1].keepListed, 1);
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(k.m().layers[1].keepListed, 0);
    EXPECT_EQ(k.m().sampleIndex.size(), 12u);  // its samples stay
}

// ------------------------------------------------------------------- adding a group

TEST(ZemCommands, AddDynamicSplitsTheWidestGap)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> bounds;
        std::vector<std::int32_t> expected;  // empty: nothing added
        std::int32_t position;
    };
    // Eleven boundaries, 11, 22 and so on to 121, make twelve groups with no gap wider than 11,
    // which is too narrow to split.
    std::vector<std::int32_t> narrow;
    for (std::int32_t v = 11; v <= 121; v += 11)
        narrow.push_back(v);
    const Case cases[] = {
        {"40, 90", {40, 90}, {40, 65, 90}, 2},
        {"no boundaries", {}, {64}, 1},
        {"a tie takes the lowest", {20, 60, 100}, {20, 40, 60, 100}, 2},
        {"gaps all 11 or less", narrow, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kit k(0, static_cast<int>(c.bounds.size()) + 1);
        auto& m = k.m();
        m.boundaries = c.bounds;
        // The fixture can only take away from its four bands, so the narrow case, with twelve,
        // needs eight more. The order list and the band list must grow together, each band with an
        // id of its own.
        while (m.bands.size() < c.bounds.size() + 1) {
            logic::Band b;
            b.id = m.nextBandId++;
            m.bandOrder.push_back(b.id);
            m.bands.push_back(b);
        }
        const auto r = logic::bandCentersFromBounds(c.bounds);
        for (std::size_t i = 0; i < m.bands.size(); ++i)
            m.bands[i].centre = r.centres[i];
        m.refreshCenters();
        const auto bands = m.bands.size();
        // The id the next band will get, read before the call, so that the new band can be
        // recognised by it.
        const std::uint32_t id = m.nextBandId;
        EXPECT_EQ(k.vm.addDynamic(), !c.expected.empty());
        if (c.expected.empty()) {
            EXPECT_FALSE(k.undo.canUndo());
            continue;
        }
        EXPECT_EQ(m.boundaries, c.expected);
        EXPECT_EQ(m.bandOrder[static_cast<std::size_t>(c.position)], id);
        EXPECT_EQ(k.undo.getUndoDescription(), "Add dynamic");
        ASSERT_TRUE(k.undo.undo());
        EXPECT_EQ(m.bands.size(), bands);
        EXPECT_EQ(m.boundaries, c.bounds);
        ASSERT_TRUE(k.undo.redo());
        // A redo brings the band back under the same id, so later steps in the history that name
        // the band still find it.
        EXPECT_EQ(m.bandOrder[static_cast<std::size_t>(c.position)], id);
    }
    // A kit with no group gets one, centred.
    Kit k(0, 1);
    k.m().bands.clear();
    k.m().bandOrder.clear();
    k.m().boundaries.clear();
    k.m().refreshCenters();
    ASSERT_TRUE(k.vm.addDynamic());
    ASSERT_EQ(k.m().bands.size(), 1u);
    EXPECT_EQ(k.m().centres, (std::vector<double>{0.5}));
    EXPECT_TRUE(k.m().boundaries.empty());
}

// ------------------------------------------------------------------- the history bridge

TEST(JuceZemHistorySink, UnitsStepsAndGrouping)
{
    // A command that does nothing but report a chosen size and has no name, so the unit count can
    // be checked apart from any real edit.
    struct Sized : logic::ZemCmd {
        std::uint64_t bytes;
        explicit Sized(std::uint64_t b) : bytes(b) {}
        bool apply(logic::ZemEditViewModel&) override { return true; }
        bool revert(logic::ZemEditViewModel&) override { return true; }
        std::uint64_t footprint() const override { return bytes; }
        const char* name() const override { return nullptr; }
    };
    logic::ZemEditViewModel vm;
    // A unit is 1024 bytes, rounded down but at least 1: 2047 bytes give 1, 2048 give 2, and an
    // empty footprint still gives 1.
    for (const auto& [bytes, units] : std::vector<std::pair<std::uint64_t, int>>{{1023, 1}, {2047, 1}, {2048, 2}, {0, 1}, {1u << 20, 1024}}) {
        ui::zemedit::ZemCmdAction action(std::make_unique<Sized>(bytes), vm);
        EXPECT_EQ(action.getSizeInUnits(), units) << bytes;
    }
    // An action without a command must not dereference it: it still counts as one unit, and both
    // directions report failure.
    ui::zemedit::ZemCmdAction empty(nullptr, vm);
    EXPECT_EQ(empty.getSizeInUnits(), 1);
    EXPECT_FALSE(empty.perform());
    EXPECT_FALSE(empty.undo());

    // Two commands in a row are two named steps, also of one type.
    Kit k;
    ASSERT_TRUE(k.vm.setMuted(100, true));
    ASSERT_TRUE(k.vm.setMuted(101, true));
    EXPECT_EQ(k.undo.getNumActionsInCurrentTransaction(), 1);
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(k.m().findSample(101)->mute, 0);
    EXPECT_EQ(k.m().findSample(100)->mute, 1);
    EXPECT_EQ(k.undo.getUndoDescription(), "Mute sample");
    ASSERT_TRUE(k.undo.undo());
    EXPECT_FALSE(k.undo.canUndo());

    // Under grouping: one step under the opened name, undone last first (the move's
    // undo needs the band the add made, which only the reverse order still has).
    k.undo.beginNewTransaction("Add samples");
    // While this is set the sink opens no step of its own, so the commands join the one opened by
    // the caller just before. The caller also has to reset it and begin a new step, or later
    // commands would join the group.
    k.sink.grouping = true;
    ASSERT_TRUE(k.vm.addDynamic());
    // Position 1 is the group that addDynamic has just inserted.
    ASSERT_TRUE(k.vm.moveSamples({100}, 1));
    ASSERT_TRUE(k.vm.setMuted(102, true));
    k.sink.grouping = false;
    k.undo.beginNewTransaction();
    EXPECT_EQ(k.undo.getUndoDescription(), "Add samples");
    ASSERT_TRUE(k.undo.undo());
    EXPECT_FALSE(k.undo.canUndo());
    EXPECT_EQ(k.m().bands.size(), 4u);
    EXPECT_EQ(bandIndexOf(k, 100), 0);
    EXPECT_EQ(k.m().findSample(102)->mute, 0);
}

// ------------------------------------------------------------------- clean-up at save

TEST(ZemCommands, PruneEmptyGroups)
{
    // Five groups, 2 and 4 (numbered from 1) empty: 4 goes first, then 2.
    Kit k(0, 4);
    auto& m = k.m();
    ASSERT_TRUE(k.vm.addDynamic());
    ASSERT_EQ(m.bands.size(), 5u);
    // Drops the step that added the group, so that the undo below can only take back the clean-up.
    k.undo.clearUndoHistory();
    std::uint64_t uid = 1;
    for (const std::size_t band : {0, 2, 4, 0, 2, 4}) {
        // With uids 1 to 6 this gives 1, 2, 0, 1, 2, 0: every channel and articulation has a
        // sample, so the empty groups are all there is to remove.
        const auto page = static_cast<std::int32_t>(uid % 3);
        addRow(m, uid++, band, page, page);
    }
    const std::uint32_t second = m.bandOrder[1], fourth = m.bandOrder[3];
    const Snapshot start = snap(k.vm);
    EXPECT_TRUE(logic::hasEmptyGroups(m));
    auto prune = std::make_unique<logic::PruneEmptyGroupsCmd>();
    // Ownership moves into the undo history with the next call, so this pointer is good only as
    // long as the history keeps the command.
    auto* raw = prune.get();
    ASSERT_TRUE(k.vm.execute(std::move(prune)));
    EXPECT_EQ(k.undo.getUndoDescription(), "Remove empty groups");
    ASSERT_EQ(raw->subCommands.size(), 2u);
    // Deleting from the top down leaves the positions of the groups below unchanged. The cast to a
    // reference throws if the step is of another kind.
    EXPECT_EQ(dynamic_cast<logic::DeleteBandCmd&>(*raw->subCommands[0]).bandKey, fourth);
    EXPECT_EQ(dynamic_cast<logic::DeleteBandCmd&>(*raw->subCommands[1]).bandKey, second);
    EXPECT_EQ(m.bands.size(), 3u);
    EXPECT_EQ(m.boundaries.size(), 2u);
    EXPECT_FALSE(logic::hasEmptyGroups(m));
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(firstDifference(snap(k.vm), start), "");
    ASSERT_TRUE(k.undo.redo());
    EXPECT_EQ(m.bands.size(), 3u);

    // Nothing empty: the first apply makes no sub-command and is not recorded.
    Kit full;
    EXPECT_FALSE(logic::hasEmptyGroups(full.m()));
    EXPECT_FALSE(full.vm.execute(std::make_unique<logic::PruneEmptyGroupsCmd>()));
    EXPECT_FALSE(full.undo.canUndo());
}

TEST(ZemCommands, PruneKeepsTheDirectChannelAndNumbersNewArticulations)
{
    // No sample on Direct or on Room A: Room A goes, Direct stays; an unused
    // articulation goes after the channel; a new one gets its number.
    Kit k(0, 1);
    auto& m = k.m();
    addRow(m, 1, 0, 2, 0);
    addRow(m, 2, 0, 2, 2);
    m.articulations[2].newMark = true;
    // Maps provisional ids to final numbers. Articulation 12 is marked as new and becomes 2; 4
    // isn't marked, so its entry is passed over.
    auto prune = std::make_unique<logic::PruneEmptyGroupsCmd>(std::map<std::uint64_t, std::uint64_t>{{12, 2}, {4, 40}});
    auto* raw = prune.get();
    ASSERT_TRUE(k.vm.execute(std::move(prune)));
    ASSERT_EQ(raw->subCommands.size(), 3u);
    EXPECT_STREQ(raw->subCommands[0]->name(), "Delete room channel");
    EXPECT_STREQ(raw->subCommands[1]->name(), "Delete articulation");
    EXPECT_STREQ(raw->subCommands[2]->name(), "Number new articulations");
    ASSERT_EQ(m.layers.size(), 2u);
    EXPECT_EQ(m.layers[0].name, "Direct");
    EXPECT_EQ(m.layers[1].name, "Room B");
    ASSERT_EQ(m.articulations.size(), 2u);
    EXPECT_EQ(m.articulations[0].id, 4u);  // not new: keeps its id
    EXPECT_EQ(m.articulations[1].id, 2u);
    // It was 2 before the unused articulation at position 1 went. In the same way sample 1 goes
    // from channel 2 to 1 once Room A is gone.
    EXPECT_EQ(m.findSample(2)->articulation, 1);
    EXPECT_EQ(m.findSample(1)->layer, 1);
    // Undo brings back the provisional id and the mark; the number stays preferred.
    ASSERT_TRUE(k.undo.undo());
    ASSERT_EQ(m.articulations.size(), 3u);
    EXPECT_EQ(m.articulations[2].id, 12u);
    EXPECT_TRUE(m.articulations[2].newMark);
    EXPECT_EQ(m.articulations[2].preferredId, 2u);
    EXPECT_EQ(m.layers.size(), 3u);
    // Redone after the articulation count changed, the numbering refuses.
    auto number = std::make_unique<logic::NumberArticulationsCmd>();
    number->oldIds = {4, 9, 12};
    number->newIds = {4, 9, 2};
    number->wasNew = {0, 0, 1};
    // Leaves two articulations against the three entries in the command. The command is applied
    // directly, as no history is needed to show the refusal.
    m.articulations.pop_back();
    EXPECT_FALSE(number->apply(k.vm));
}

TEST(ZemCommands, UndoOfAFirstChannelLevelLeavesTheOldLevelPresent)
{
    Kit k;
    ASSERT_FALSE(k.m().layers[1].defaultLevel.has_value());
    ASSERT_TRUE(k.vm.execute(std::make_unique<logic::SetChannelLevelCmd>(1, 0.0, 0.6)));
    ASSERT_TRUE(k.undo.undo());
    // The command stores its old level as a plain number, 0.0 here, so an undo writes that back
    // and can't return the channel to having no level.
    EXPECT_EQ(k.m().layers[1].defaultLevel, std::optional<double>(0.0));
}

}  // namespace
}  // namespace kv6::test::zem
