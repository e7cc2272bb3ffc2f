// How panel drags end and become one undo step, and the layers panel's model side:
// rows from room channels, the row selection, layer edits and the snapshot line.
#include "ui/edit/EditFixture.h"

#include "ui/edit/panels/LayerRows.h"
#include "ui/edit/panels/PanelGestures.h"
#include "ui/edit/panels/Panels.h"

#include <cmath>

namespace kv6::test {
namespace {

using edit::HitKey;

// Drives the edit model through a fake plugin side and reads back what was written, logged or put
// in the undo history. A drag test builds an open gesture by hand, lets the model or the velocity
// map end it, then counts callbacks or undo steps. The layer tests seed the fake's stacks, channel
// names and handles, then check how a lane, slot and key resolve to a kit, how channels become
// rows and where an edit lands.
class GesturesLayersTest : public EditModelTest {
protected:
    // A drag of lane `l`'s main kit that moved channel 0's attack from 10 to 30 ms and
    // left its curve where it was.
    void startDrag(int l, bool envelope = false)
    {
        // The gesture takes the fake's current layer serial, because the commit compares the two;
        // a test that wants the drag refused bumps the fake's serial afterwards.
        auto& g = model.panelGesture;
        g.active = true;
        g.isEnvelope = envelope;
        g.layerSerial = fake.layerSerialValue;
        edit::PanelGestureEntry e;
        e.ref = {l, -1};
        e.changed[0] = 1;
        // Marked as touched but with equal ends, so on its own this value gives the commit nothing
        // to record.
        e.before[0] = e.after[0] = 1.0f;
        e.changed[1] = 1;
        e.before[1] = 10.0f;
        e.after[1] = 30.0f;
        g.entries = {e};
        // The drag has already written its end value to the model, so the commit has only to
        // record the step, and undo has to bring back 10.
        model.panels.lanes[std::size_t(l)].layers[0].curveA = 30.0f;  // applied live
    }
};

TEST_F(GesturesLayersTest, VelocityMapDragEnds)
{
    struct Calls {
        std::vector<std::string> log;
    } calls;
    // Each hook writes one line of text, so a single comparison checks which hook ran, how often
    // and with what. The booleans print as 0 or 1: "A 1 110 1" is the upper range edge set to 110
    // with the alt flag on.
    const auto hooked = [&calls](edit::VelocityMap& d) {
        d.onRangeCommit = [&calls](bool upper, int v, bool alt) {
            calls.log.push_back("A " + std::to_string(upper) + " " + std::to_string(v) + " " + std::to_string(alt));
        };
        d.onSpreadCommit = [&calls](bool upper, int v, bool alt) {
            calls.log.push_back("B " + std::to_string(upper) + " " + std::to_string(v) + " " + std::to_string(alt));
        };
        // Scaled by 100 to log a whole number, so 2.5 reads "spread 250". The flag argument is not
        // logged.
        d.onCurveCommit = [&calls](double s, bool) { calls.log.push_back("spread " + std::to_string(int(s * 100))); };
    };
    // `handle` 1 and 2 are the low and high edge of A, 3 and 4 those of B, and 0 is no edge.
    // `start` is the value at press, which the end of the drag compares with the edge that handle
    // moves.
    struct Case {
        const char* what;
        int handle;
        bool moved, spreadDrag;
        int start, lowA, highA, lowB, highB;
        double spreadStart, spread;
        bool alt;
        std::vector<std::string> expected;
    };
    // A commit needs both the moved flag and a value that differs from the press. "low A not
    // moved" has 5 against a start of 0 and still logs nothing, while "high A back where it
    // started" did move but ends on its start of 100.
    const Case cases[] = {
        {"high A moved 100 to 110", 2, true, false, 100, 0, 110, 0, 127, 1, 1, true, {"A 1 110 1"}},
        {"high A back where it started", 2, true, false, 100, 0, 100, 0, 127, 1, 1, false, {}},
        {"low A not moved", 1, false, false, 0, 5, 127, 0, 127, 1, 1, false, {}},
        {"low B", 3, true, false, 0, 0, 127, 20, 127, 1, 1, false, {"B 0 20 0"}},
        {"high B", 4, true, false, 127, 0, 127, 0, 90, 1, 1, false, {"B 1 90 0"}},
        {"spread at its start", 0, true, true, 0, 0, 127, 0, 127, 1.5, 1.5, false, {}},
        {"spread moved", 0, true, true, 0, 0, 127, 0, 127, 1.0, 2.5, false, {"spread 250"}},
        {"spread not moved", 0, false, true, 0, 0, 127, 0, 127, 1.0, 2.5, false, {}},
        {"nothing dragged", 0, true, false, 0, 0, 127, 0, 127, 1, 2, false, {}},
    };
    for (const auto& c : cases) {
        edit::VelocityMap d;
        hooked(d);
        d.activeHandle = c.handle;
        d.dragChanged = c.moved;
        d.curveDragging = c.spreadDrag;
        d.pressValue = c.start;
        d.rangeLow = c.lowA;
        d.rangeHigh = c.highA;
        d.spreadLow = c.lowB;
        d.spreadHigh = c.highB;
        d.pressCurve = c.spreadStart;
        d.curve = c.spread;
        d.allLanes = c.alt;
        calls.log.clear();
        // Ending the drag must also clear the handle and the moved flag, or the second call below
        // would log the same commit again.
        d.endGesture();
        EXPECT_EQ(calls.log, c.expected) << c.what;
        EXPECT_FALSE(d.dragging()) << c.what;
        EXPECT_FALSE(d.dragChanged) << c.what;
        d.endGesture();  // a second end changes nothing
        EXPECT_EQ(calls.log, c.expected) << c.what;
    }
    // A gesture-end hook takes over: no range or spread hook.
    edit::VelocityMap d;
    hooked(d);
    int ends = 0;
    // The values set below are a high edge moved from 100 to 110, which logs an "A" commit when
    // this hook is absent. With it set, the owner of the hook gets one call and the range hook
    // stays silent.
    d.onGestureEnd = [&ends] { ++ends; };
    d.activeHandle = 2;
    d.dragChanged = true;
    d.rangeHigh = 110;
    d.pressValue = 100;
    calls.log.clear();
    d.endGesture();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(calls.log.empty());
    d.endGesture();  // no drag open: no second end
    EXPECT_EQ(ends, 1);
}

TEST_F(GesturesLayersTest, OneStepPerDrag)
{
    // The history is not cleared between the two rounds, so the envelope round ends with two
    // steps.
    for (const bool envelope : {false, true}) {
        startDrag(2, envelope);
        model.commitPanelGesture();
        model.commitPanelGesture();  // at most one step for two calls
        EXPECT_EQ(undoSteps(), envelope ? 2 : 1);
        EXPECT_EQ(history.getUndoDescription(), envelope ? "Envelope" : "Velocity");
        EXPECT_FALSE(model.panelGesture.active);
        EXPECT_EQ(model.panelGesture.anchorB, -1);
        EXPECT_EQ(model.panels.lanes[2].layers[0].curveA, 30.0f);  // the first perform only records
    }
    // Undoes the envelope step, the newer of the two. Both rounds recorded 10 to 30, so one undo
    // already shows 10.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(model.panels.lanes[2].layers[0].curveA, 10.0f);
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(model.panels.lanes[2].layers[0].curveA, 30.0f);

    // Every value back where it started: nothing.
    history.clearUndoHistory();
    startDrag(2);
    // Now both touched values end where they began, so no entry differs and no step is made.
    model.panelGesture.entries[0].after[1] = 10.0f;
    model.commitPanelGesture();
    EXPECT_FALSE(history.canUndo());
    // The layers changed under the drag: nothing, the live values stay.
    startDrag(2);
    // The gesture still holds the old serial, so the commit drops it: the gesture closes, but the
    // 30 already applied is not rolled back.
    ++fake.layerSerialValue;
    model.commitPanelGesture();
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(model.panelGesture.active);
    EXPECT_EQ(model.panels.lanes[2].layers[0].curveA, 30.0f);
    // Two NaNs count as a change.
    startDrag(2);
    // NaN never compares equal to itself, so the same NaN before and after still reads as
    // different. The attack is set back to 10 below to leave this as the only difference.
    model.panelGesture.entries[0].before[3] = model.panelGesture.entries[0].after[3] = std::nanf("");
    model.panelGesture.entries[0].changed[3] = 1;
    model.panelGesture.entries[0].after[1] = 10.0f;
    model.commitPanelGesture();
    EXPECT_TRUE(history.canUndo());
}

TEST_F(GesturesLayersTest, ALaneChangeMidDragCommitsForTheOldLane)
{
    model.selectLane(2);
    // Starts out not valid, so the first check has nothing to compare with: it captures the
    // context and reports no change.
    edit::GestureContext stored;
    EXPECT_FALSE(edit::checkGestureContext(model, stored, nullptr));  // the first refresh only stores
    EXPECT_TRUE(stored.valid);
    startDrag(2);
    EXPECT_FALSE(edit::checkGestureContext(model, stored, [] { FAIL(); }));  // nothing changed
    EXPECT_TRUE(model.panelGesture.active);
    std::vector<std::string> order;
    // The selection moves while lane 2's gesture is still open, so the commit has to take its lane
    // from the gesture's entries and not from the selection.
    model.selectLane(3);
    // The callback must run before the commit, while the gesture is open, so that widgets can end
    // their own drags first. The log line proves that order.
    EXPECT_TRUE(edit::checkGestureContext(model, stored, [&order, this] {
        order.push_back(model.panelGesture.active ? "drags ended, gesture open" : "gesture gone");
    }));
    EXPECT_EQ(order, std::vector<std::string>{"drags ended, gesture open"});
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(stored.lane, 3);
    // A marker value in the new lane. If the step had been recorded for lane 3, the undo below
    // would overwrite the 55.
    model.panels.lanes[3].layers[0].curveA = 55.0f;
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(model.panels.lanes[2].layers[0].curveA, 10.0f);
    EXPECT_EQ(model.panels.lanes[3].layers[0].curveA, 55.0f);
    // Each part of the context ends a drag: slot, channel, view mode, sample, layer, link.
    const std::vector<std::function<void()>> changes = {
        [this] { model.selectedChannel = 2; },
        [this] { model.setViewMode(1); },
        [this] { fake.articulation[3] = 4; },
        [this] { fake.handles[{3, -1}] = &fake; },
        [this] { model.panels.lanes[3].laneOption = 1; },
    };
    for (const auto& change : changes) {
        int ended = 0;
        change();
        // No gesture is open by now, yet the callback still runs once: it depends on the context
        // change alone.
        EXPECT_TRUE(edit::checkGestureContext(model, stored, [&ended] { ++ended; }));
        EXPECT_EQ(ended, 1);
    }
}

TEST_F(GesturesLayersTest, TheSelectedSlotFollowsItsKit)
{
    model.selectedLane = 2;
    // The indices have a gap, 2 and then 5, so that a lookup for 4 or 63 has to fall back to a
    // neighbour.
    fake.stacks[2] = {{.slot = 2, .name = "A", .key = 20}, {.slot = 5, .name = "B", .key = 50}};
    // A trim that marks slot 5, used at the end to show that its settings were loaded along with
    // the selection.
    fake.layers[std::make_pair(2, 5)].layers[0].trimDb = -7.0f;
    struct Case {
        const char* what;
        std::int32_t slot;
        std::uint64_t key;
        std::int32_t channel;
        std::int32_t slotAfter;
        std::uint64_t keyAfter;
        std::int32_t channelAfter;
    };
    // A key wins over the index: slot 2 with key 50 moves to slot 5 and keeps channel 3. Whenever
    // the selection lands on a kit that was not the one asked for, the channel goes back to 0,
    // even if the index stays the same, as with key 99 at slot 5.
    const Case cases[] = {
        {"main kit: the first slot, channel reset", -1, 0, 3, 2, 20, 0},
        {"by key", 2, 50, 3, 5, 50, 3},
        {"by index", 5, 0, 4, 5, 50, 4},
        {"a gone index: the last one not above it", 4, 0, 4, 2, 20, 0},
        {"above every index", 63, 0, 1, 5, 50, 0},
        {"a gone key: the nearest index", 5, 99, 2, 5, 50, 0},
    };
    for (const auto& c : cases) {
        model.selectedSlot = c.slot;
        model.selectedSlotKey = c.key;
        model.selectedChannel = c.channel;
        model.syncSelectedSlot();
        EXPECT_EQ(model.selectedSlot, c.slotAfter) << c.what;
        EXPECT_EQ(model.selectedSlotKey, c.keyAfter) << c.what;
        EXPECT_EQ(model.selectedChannel, c.channelAfter) << c.what;
    }
    EXPECT_EQ(model.slotSettings.layers[0].trimDb, -7.0f);  // slot 5's settings
    // Without stacking every lane counts as having no slots.
    model.selectedChannel = 3;
    model.stackingEnabled = [] { return false; };
    // Drops from slot 5 to the main kit, which is a change of kit and so resets the channel.
    model.syncSelectedSlot();
    EXPECT_EQ(model.selectedSlot, -1);
    EXPECT_EQ(model.selectedSlotKey, 0u);
    EXPECT_EQ(model.selectedChannel, 0);
    model.selectedChannel = 3;
    model.syncSelectedSlot();
    EXPECT_EQ(model.selectedChannel, 3);  // already the main kit: the channel stays
}

TEST_F(GesturesLayersTest, RowsFromRoomChannels)
{
    using Kind = edit::LayerRow::Kind;
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<bool> flags;
        std::vector<edit::LayerRow> rows;
        int real, shown;
    };
    // Rooms come first, then the direct row, then placeholders up to three rows. Channels count up
    // to the last flagged one: flags 1 1 0 drop "Far" and leave a placeholder, while 1 0 0 1 keep
    // channels 1 and 2 as unlit rooms. Without flags every channel counts as lit. An unnamed room
    // gets its letter from its channel, and at most three rooms get a row.
    const Case cases[] = {
        {"no channels", {}, {}, {{0, Kind::direct, false, "Direct"}, {1, Kind::placeholder, false, "Room A"},
                                 {2, Kind::placeholder, false, "Room B"}}, 1, 0},
        {"direct and two rooms, the second silent",
         {"Maple — Direct", "", "Far"}, {true, true, false},
         {{1, Kind::room, true, "Room A"}, {0, Kind::direct, true, "Direct"}, {2, Kind::placeholder, false, "Room B"}},
         2, 3},
        {"named room", {"Maple — Direct", "Close"}, {true, true},
         {{1, Kind::room, true, "Close"}, {0, Kind::direct, true, "Direct"}, {2, Kind::placeholder, false, "Room B"}},
         2, 3},
        {"channel 3 flagged", {"D", "", "", ""}, {true, false, false, true},
         {{1, Kind::room, false, "Room A"}, {2, Kind::room, false, "Room B"}, {3, Kind::room, true, "Room C"},
          {0, Kind::direct, true, "Direct"}},
         4, 4},
        {"seven names, flags not given", {"D", "a", "b", "c", "d", "e", "f"}, {},
         {{1, Kind::room, true, "a"}, {2, Kind::room, true, "b"}, {3, Kind::room, true, "c"},
          {0, Kind::direct, true, "Direct"}},
         4, 4},
        {"direct only", {"D"}, {true},
         {{0, Kind::direct, true, "Direct"}, {1, Kind::placeholder, false, "Room A"},
          {2, Kind::placeholder, false, "Room B"}},
         1, 3},
    };
    for (const auto& c : cases) {
        fake.channelNames[1] = c.names;
        fake.channelFlags[1] = c.flags;
        const auto channels = edit::readRoomChannels(fake, 1, -1);
        // The case with seven names is the one that tests this limit.
        EXPECT_LE(channels.count, 6);
        const auto rows = edit::layerRowsFrom(channels);
        EXPECT_EQ(rows.rows, c.rows) << c.what;
        EXPECT_EQ(rows.realRows, c.real) << c.what;
        EXPECT_EQ(rows.shownRows, c.shown) << c.what;
    }
    // A stacked slot's channels come from its own lists.
    fake.slotChannelNames[{1, 4}] = {"S", "Amb"};
    const auto slot = edit::layerRowsFrom(edit::readRoomChannels(fake, 1, 4));
    // Row 0 is channel 1, since the direct channel is listed after the rooms.
    EXPECT_EQ(slot.rows[0].name, "Amb");
    // No channels: nothing is selected.
    fake.channelNames[1].clear();
    EXPECT_EQ(edit::selectLayerRow(model, edit::layerRowsFrom(edit::readRoomChannels(fake, 1, -1))), -1);
}

TEST_F(GesturesLayersTest, RowSelectionFallsBackToRowZero)
{
    fake.channelNames[1] = {"D", "Room"};
    fake.channelFlags[1] = {true, true};
    const auto rows = edit::layerRowsFrom(edit::readRoomChannels(fake, 1, -1));
    // Channel 4 has no row, so the selection falls to row 0. What is stored is that row's channel,
    // 1, and not the row index.
    model.selectedChannel = 4;
    viewChanges = 0;
    EXPECT_EQ(edit::selectLayerRow(model, rows), 0);
    EXPECT_EQ(model.selectedChannel, 1);
    EXPECT_EQ(viewChanges, 1);
    EXPECT_EQ(edit::selectLayerRow(model, rows), 0);  // matches now: no notification
    model.selectedChannel = 0;
    EXPECT_EQ(edit::selectLayerRow(model, rows), 1);  // the direct row
    EXPECT_EQ(viewChanges, 1);
    // Inside a batch the notification waits.
    model.selectedChannel = 5;
    model.beginBatch();
    EXPECT_EQ(edit::selectLayerRow(model, rows), 0);
    EXPECT_EQ(viewChanges, 1);
    model.endBatch();
    EXPECT_EQ(viewChanges, 2);
}

TEST_F(GesturesLayersTest, PanelValueRouting)
{
    fake.stacks[1] = {{.slot = 2, .name = "Brass", .key = 77}};
    const edit::LayerRef stacked{1, 2};
    // Fields that are not layer fields always go to the lane's panel record.
    int panelWrites = 0;
    model.writePanels = [&panelWrites](const auto&, const auto&) { ++panelWrites; };
    // The reference names a stacked slot with a valid key, and these fields still land in lane 1's
    // panel record, one write each.
    for (const int field : {4, 10, 11, 12, 17})
        model.setPanelValue(stacked, 77, static_cast<std::uint8_t>(field), 0, 2.0f);
    EXPECT_EQ(panelWrites, 5);
    EXPECT_TRUE(fake.writes("setLayerBlock").empty());
    EXPECT_EQ(model.panels.lanes[1].laneScale, 2.0f);
    EXPECT_EQ(model.panels.lanes[1].zoneArticulation[0], 2);
    // A layer field follows the slot's key to where it moved.
    fake.moveSlot(77, 3, 6);
    // Selecting the slot's new place makes the model's own copy of its settings subject to the
    // write too, which is checked below.
    model.selectedLane = 3;
    model.selectedSlot = 6;
    // The reference still says lane 1, slot 2. Key 77 is now at lane 3, slot 6, and the write goes
    // there.
    model.setPanelValue(stacked, 77, 5, 1, 40.0f);
    EXPECT_EQ(fake.writes("setLayerBlock"), std::vector<std::string>{"setLayerBlock 3 6"});
    EXPECT_EQ(fake.layers[std::make_pair(3, 6)].layers[1].levelPercent, 40.0f);
    EXPECT_EQ(model.slotSettings.layers[1].levelPercent, 40.0f);  // the selected slot's copy
    // Refused or vanished: nothing written.
    fake.log.clear();
    model.setPanelValue({3, 6}, 77, 5, 1, std::nanf(""));
    // An unknown key is not replaced by the slot index in the reference, so the edit cannot land
    // on another kit. The two calls after it have key 0, which leaves only the reference to go by.
    model.setPanelValue(stacked, 1234, 5, 1, 40.0f);
    model.setPanelValue({3, 64}, 0, 5, 1, 40.0f);
    model.setPanelValue({6, 6}, 0, 5, 1, 40.0f);
    EXPECT_TRUE(fake.writes("setLayerBlock").empty());
    // The main kit's layer fields go to the panel record.
    model.setPanelValue({1, -1}, 0, 0, 2, -12.0f);
    EXPECT_EQ(model.panels.lanes[1].layers[2].trimDb, -12.0f);
}

TEST_F(GesturesLayersTest, TrimsInOneBatch)
{
    fake.stacks[2] = {{.slot = 0, .name = "A", .key = 5}};
    const int batches = fake.batchesRun;
    viewChanges = 0;
    // Six writes, one per channel, share one batch and one view notification. The last value is
    // above the limit and is stored as 6.
    model.applyLayerTrims({2, 0}, 5, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 60.0f});
    EXPECT_EQ(fake.batchesRun, batches + 1);
    EXPECT_EQ(fake.writes("setLayerBlock").size(), 6u);
    EXPECT_EQ(viewChanges, 1);
    EXPECT_EQ(model.layerTrims({2, 0}), (edit::Trims{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}));
    viewChanges = 0;
    // The main kit takes the same path for notifications, and the lower limit shows here: -60 is
    // stored as -40.
    model.applyLayerTrims({4, -1}, 0, {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -60.0f});
    EXPECT_EQ(viewChanges, 1);
    EXPECT_EQ(model.layerTrims({4, -1}), (edit::Trims{-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -40.0f}));
}

TEST_F(GesturesLayersTest, EditStillCurrent)
{
    // Only the addresses matter: they stand for the identity of a loaded kit.
    int a = 0, b = 0;
    fake.handles[{1, -1}] = &a;
    fake.handles[{3, 6}] = &b;
    fake.layerSerialValue = 9;
    fake.stacks[3] = {{.slot = 6, .name = "S", .key = 77}};
    model.viewMode = 1;
    struct Case {
        const char* what;
        edit::LayerEditContext stamp;
        edit::LayerRef ref;
        std::uint64_t key;
        bool current;
    };
    // A stamp holds lane, slot, view mode, kit identity and serial. With key 77 the kit is looked
    // up where it is now, lane 3 slot 6, so a stamp taken at lane 2 slot 0 stays current as long
    // as the identity there is `b`. Key 78 fails although the slot in the reference exists and
    // holds `b`.
    const Case cases[] = {
        {"main kit", {1, -1, 1, &a, 9}, {1, -1}, 0, true},
        {"another view mode", {1, -1, 0, &a, 9}, {1, -1}, 0, false},
        {"another serial", {1, -1, 1, &a, 8}, {1, -1}, 0, false},
        {"another kit loaded", {1, -1, 1, &b, 9}, {1, -1}, 0, false},
        {"stacked, found by key in lane 3", {2, 0, 1, &b, 9}, {2, 0}, 77, true},
        {"stacked, another identity", {2, 0, 1, &a, 9}, {2, 0}, 77, false},
        {"stacked, key gone", {3, 6, 1, &b, 9}, {3, 6}, 78, false},
        {"stacked without a key: its own lane and slot", {3, 6, 1, &b, 9}, {3, 6}, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.isEditCurrent(c.stamp, c.ref, c.key), c.current) << c.what;
    model.selectedLane = 3;
    model.selectedSlot = 6;
    EXPECT_EQ(model.captureContext(), (edit::LayerEditContext{3, 6, 1, &b, 9}));
}

TEST_F(GesturesLayersTest, SnapshotLineQuotesUserText)
{
    // A quote, a line break and a tab would each break a one-line log with quoted fields. The dash
    // is multi-byte UTF-8 and has to come through unchanged.
    fake.channelNames[3] = {"Kit \"A\"\nB \xe2\x80\x94 Direct", "Room\tOne"};
    fake.channelFlags[3] = {true, true};
    edit::LayersSnapshot s;
    s.model = 1;
    s.identity = 2;
    s.lane = 3;
    s.serial = 7;
    s.channels = edit::readRoomChannels(fake, 3, -1);
    const auto rows = edit::layerRowsFrom(s.channels);
    // Two channels give three rows with the placeholder. The snapshot's fourth row stays at its
    // default and prints as the empty text at the end of the quoted part.
    for (std::size_t i = 0; i < rows.rows.size(); ++i)
        s.rows[i] = rows.rows[i];
    s.shownRows = rows.shownRows;
    s.selectedRow = 0;
    const std::string channel = " 100 0 0 0 1 -1 -1 -1";
    std::string expected = "D 0x0850 1 2 3 -1 0 7 0 2 3 0 \"Kit 'A' B \xe2\x80\x94 Direct\" \"Room One\" \"Direct\" \"Room B\" \"\"";
    expected += " 1" + channel + " 1" + channel;
    // The line always carries six channel blocks, so the four without a channel are written with a
    // leading 0 and default values.
    for (int c = 2; c < 6; ++c)
        expected += " 0" + channel;
    EXPECT_EQ(edit::formatLayersSnapshot(s), expected);

    // Texts are cut to 160 characters (a UTF-8 character counts once).
    std::string accents;
    for (int i = 0; i < 20; ++i)
        accents += "\xc3\xa9";
    // 150 letters leave room for 10 of the 20 accents, and each takes two bytes, hence the 20
    // bytes expected. A cut by bytes would keep only five.
    const auto quoted = edit::quoteLogText(std::string(150, 'x') + accents);
    EXPECT_EQ(quoted, "\"" + std::string(150, 'x') + accents.substr(0, 20) + "\"");
    EXPECT_EQ(edit::quoteLogText(""), "\"\"");
    // Each control character becomes its own space, so "\r\n" gives two, and double quotes turn
    // into single ones.
    EXPECT_EQ(edit::quoteLogText("a\r\nb\t\"c\""), "\"a  b 'c'\"");
}

}  // namespace
}  // namespace kv6::test
