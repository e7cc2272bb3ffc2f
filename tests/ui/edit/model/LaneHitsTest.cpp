// The lane hit caches, the lookups over them, single-hit commands, queued adds and the
// velocity of a new hit.
#include "ui/edit/EditFixture.h"

#include <limits>

namespace kv6::test {
namespace {

using edit::HitKey;
using edit::LaneHit;

class LaneHitsTest : public EditModelTest {};

// Builds an expected hit on lane 1. The defaults equal what a plain detected hit has in these
// tests, because the comparison covers whole hits: a field left wrong here fails a case that is
// about something else.
LaneHit lh(std::int64_t frame, std::int64_t start, float velocity, bool removed = false, bool added = false,
           std::int32_t choice = 0, float level = 0.25f, std::uint8_t tier = 255, std::int64_t leadIn = 0)
{
    LaneHit h;
    h.key = {1, frame};
    h.start = start;
    h.velocity = velocity;
    h.removed = removed;
    h.added = added;
    h.choice = choice;
    h.level = level;
    h.sampleOverride = tier;
    h.leadIn = leadIn;
    return h;
}

TEST_F(LaneHitsTest, EditKindsApplyToTheCache)
{
    // A resolved frame of -1 means that the event was matched to no other frame, so it applies at
    // its own. With unresolved set to 1 the event is skipped altogether.
    struct Ev {
        std::uint8_t kind;
        std::int64_t frame, value = 0;
        float velocity = 0.0f;
        std::int64_t resolved = -1;
        std::uint8_t unresolved = 0, tier = 255, lane = 1;
        float measure = -1.0f;
    };
    struct Case {
        const char* what;
        std::vector<Ev> events;
        std::vector<LaneHit> expected;
    };
    const LaneHit a = lh(1000, 1000, 0.5f), b = lh(2000, 2000, 0.5f);
    // Takes the hit by value, so a and b stay as they are for the other cases.
    const auto with = [](LaneHit h, auto change) {
        change(h);
        return h;
    };
    // More than a 32-bit choice can hold; the cache must stop at the largest value instead of
    // wrapping round.
    const std::int64_t big = 30000000000;
    // Events apply in log order. An add after a removal brings the detected hit back with the
    // add's velocity and choice, but keeps its own level and tier; an add where no hit was
    // detected takes both from the event. Negative choices become 0, as -4 and -9 show. A matched
    // frame wins over the event's own, so a removal at 1990 matched to 2000 hides b. The list
    // follows the start, so a, moved from 1000 to 2500, comes after b.
    const Case cases[] = {
        {"none", {}, {a, b}},
        {"0 remove", {{0, 1000}}, {with(a, [](LaneHit& h) { h.removed = true; }), b}},
        {"0 remove, matched elsewhere", {{0, 1990, 0, 0.0f, 2000}}, {a, with(b, [](LaneHit& h) { h.removed = true; })}},
        {"0 remove of an added hit",
         {{1, 3000, 0, 0.7f}, {0, 3000}},
         {a, b, lh(3000, 3000, 0.7f, true, true, 0, -1.0f)}},
        {"1 add over a removed detected hit",
         {{0, 1000}, {1, 1000, 5, 0.9f, -1, 0, 2, 1, 0.4f}},
         {with(a, [](LaneHit& h) { h.velocity = 0.9f; h.choice = 5; }), b}},
        {"1 add of a new hit",
         {{1, 3000, -4, 0.7f, -1, 0, 2, 1, 0.4f}},
         {a, b, lh(3000, 3000, 0.7f, false, true, 0, 0.4f, 2)}},
        {"1 add twice: the added hit takes the second",
         {{1, 3000, 7, 0.7f, -1, 0, 2, 1, 0.4f}, {1, 3000, big, 0.3f, -1, 0, 1, 1, 0.6f}},
         {a, b, lh(3000, 3000, 0.3f, false, true, std::numeric_limits<std::int32_t>::max(), 0.6f, 1)}},
        {"2 move", {{2, 1000, 50}}, {with(a, [](LaneHit& h) { h.start = 1050; }), b}},
        {"2 move past the next hit", {{2, 1000, 1500}}, {b, with(a, [](LaneHit& h) { h.start = 2500; })}},
        {"3 velocity", {{3, 2000, 0, 0.1f}}, {a, with(b, [](LaneHit& h) { h.velocity = 0.1f; })}},
        {"4 drum: its tier", {{4, 2000, 3, 0.0f, -1, 0, 1}}, {a, with(b, [](LaneHit& h) { h.sampleOverride = 1; })}},
        {"5 note length", {{5, 1000, 123}}, {with(a, [](LaneHit& h) { h.choice = 123; }), b}},
        {"5 note length, clamped", {{5, 1000, -9}}, {a, b}},
        {"6 exact on a detected hit needs a match", {{6, 2000}}, {a, b}},
        {"6 exact, matched", {{6, 2000, 0, 0.0f, 2000}}, {a, with(b, [](LaneHit& h) { h.removed = true; })}},
        {"6 exact on an added hit",
         {{1, 3000, 0, 0.7f}, {6, 3000}},
         {a, b, lh(3000, 3000, 0.7f, true, true, 0, -1.0f)}},
        {"7 and above: ignored", {{7, 1000, 0, 0.9f}}, {a, b}},
        {"unresolved: ignored", {{3, 1000, 0, 0.9f, -1, 1}}, {a, b}},
        {"another lane: ignored", {{3, 1000, 0, 0.9f, -1, 0, 255, 2}}, {a, b}},
        {"no hit at the frame: nothing", {{3, 1500, 0, 0.9f}}, {a, b}},
    };
    for (const auto& c : cases) {
        fake.banks[0] = {};
        detected(1, 1000);
        detected(1, 2000);
        for (const auto& ev : c.events) {
            // The remaining fields are set after the event is logged. That works because the lane
            // is read only once all events of the case are complete.
            auto& e = event(ev.kind, ev.lane, ev.frame, ev.value);
            e.velocity = ev.velocity;
            e.resolvedFrame = ev.resolved;
            e.unresolved = ev.unresolved;
            e.tier = ev.tier;
            e.measure = ev.measure;
        }
        EXPECT_EQ(model.hitsOf(1), c.expected) << c.what;
    }
}

// The lead-in is the offset less 2303, times the decimation factor, and never positive. For offset
// 2000 that is -303, or -909 at factor 3, so the hit at 10000 starts at 9091. Offset 2304 gives 0
// and not 3, a factor of 0 counts as 1, and kNoOffset gives no lead-in.
TEST_F(LaneHitsTest, LeadIns)
{
    struct Case {
        int factor;
        std::uint32_t offset;
        std::int64_t leadIn;
    };
    const Case cases[] = {
        {3, 2000, -909}, {1, 2000, -303}, {3, 2303, 0}, {3, 2304, 0}, {3, 2302, -3},
        {3, 0, -6909},   {0, 2000, -303}, {3, kNoOffset, 0},
    };
    for (const auto& c : cases) {
        fake.banks[0] = {};
        fake.decimation = c.factor;
        detected(1, 10000, 0.5f, c.offset);
        ASSERT_EQ(model.hitsOf(1).size(), 1u);
        EXPECT_EQ(model.hitsOf(1)[0].leadIn, c.leadIn) << c.factor << " " << c.offset;
        EXPECT_EQ(model.hitsOf(1)[0].start, 10000 + c.leadIn);
        EXPECT_EQ(model.hitLeadIn(1, 10000), c.leadIn);
    }
    // An added hit's offset comes from the lane's added-hit map; -1 is not refined.
    fake.decimation = 3;
    fake.banks[0].hits[1].added[5000] = {2000};
    fake.banks[0].hits[1].added[6000] = {-1};
    // Added hits use the same arithmetic as detected ones: offset 2000 at factor 3 gives -909
    // again. A lane outside the map gives 0.
    EXPECT_EQ(model.hitLeadIn(1, 5000), -909);
    EXPECT_EQ(model.hitLeadIn(1, 6000), 0);
    EXPECT_EQ(model.hitLeadIn(6, 5000), 0);
    // A move in bank 1 takes the lead-in of the frame it names.
    fake.activeBank = 1;
    // Recorded in bank 1, as is the move below; the lead-in must be looked up there. The start
    // becomes 20000 + 100 - 909 = 19191.
    detected(1, 20000, 0.5f, 2000, 0, 0.25f, 1);
    event(2, 1, 20000, 100, 1);
    EXPECT_EQ(model.hitsOf(1)[0].start, 20000 + 100 - 909);
}

// Hits are ordered by start, and those that start together by the frame of their key. Four of the
// hits are brought to start at 1000 beside the one detected there... so after 900 the order 800,
// 1000, 1100, 1200 can come only from the key.
TEST_F(LaneHitsTest, OrderFilterAndLock)
{
    detected(1, 800);
    detected(1, 900);
    detected(1, 1000);
    detected(1, 1100, 0.5f, 2203);  // starts at 1000
    detected(1, 1200, 0.5f, 2103);  // starts at 1000
    detected(1, 1300, 0.5f, kNoOffset, edit::kHiddenHit);
    detected(1, 1400);
    event(2, 1, 800, 200);  // moved to 1000
    // Frame 1400 is withheld by the backend's suppression list, while 1300 above is left out by
    // its hidden flag. Neither may reach the cache.
    fake.suppressed[1] = {1400};
    event(3, 1, 1400).velocity = 0.9f;  // an edit of a hidden hit shows nothing
    EXPECT_EQ(keysOf(1), (std::vector<HitKey>{{1, 900}, {1, 800}, {1, 1000}, {1, 1100}, {1, 1200}}));
    for (const auto& h : model.hitsOf(1))
        EXPECT_TRUE(h.key.frame == 900 || h.start == 1000);
    // kitMode and the live view show no cached hits.
    model.setKitMode(true);
    EXPECT_TRUE(model.hitsOf(1).empty());
    model.setKitMode(false);
    model.setViewMode(2);
    EXPECT_TRUE(model.hitsOf(1).empty());
    model.setViewMode(1);
    // Going back to view mode 1 shows the same five hits, so leaving it did not lose them.
    EXPECT_EQ(model.hitsOf(1).size(), 5u);
}

TEST_F(LaneHitsTest, FindHitAndTheSelectedHitsSample)
{
    detected(1, 1000, 0.5f, 2000);
    detected(3, 50);
    ASSERT_NE(model.findHit(HitKey{1, 1000}), nullptr);
    EXPECT_EQ(model.findHit(HitKey{1, 999}), nullptr);
    // Lane 6 finds nothing and does not even read the serial.
    const auto generation = model.cacheGeneration;
    ++fake.serial;
    EXPECT_EQ(model.findHit(HitKey{6, 1000}), nullptr);
    EXPECT_EQ(model.cacheGeneration, generation);
    // A change rebuilds only the lane asked for.
    const auto rebuilds = model.laneRebuilds;
    ASSERT_NE(model.findHit(HitKey{1, 1000}), nullptr);
    EXPECT_EQ(model.laneRebuilds, rebuilds + 1);
    // The new serial marked lane 3 as out of date as well, but it stays that way until somebody
    // asks for it.
    EXPECT_TRUE(model.laneDirty[3]);

    // The sample: asked at the hit's own frame (start less lead-in); kind-4 edits pin it.
    EXPECT_EQ(model.selectedHitSample().sampleNumber, 0);  // no selection
    model.selectHit(HitKey{1, 1000});
    // What the backend answers for the sample. It stays the same for all cases, so only the pinned
    // flag depends on the events.
    fake.played = {"Maple", 3, 0};
    struct Case {
        std::vector<std::int64_t> drums;
        bool pinned;
    };
    // The last drum event of the hit decides. With 3 and then 0 the hit is back on the automatic
    // sample and not pinned; with 0 and then 3 it is pinned.
    for (const Case& c : {Case{{}, false}, Case{{3, 0}, false}, Case{{0, 3}, true}, Case{{2}, true}}) {
        fake.banks[0].events.clear();
        for (const auto d : c.drums)
            event(4, 1, 1000, d);
        // Logged last on purpose: a search that took the lane's latest event without comparing
        // frames would report every case as pinned.
        event(4, 1, 1001, 5);  // another hit's pin
        // Emptied so that the check below sees just the one query. The offset of 2000 makes the
        // hit start at 697, and the query must still name 1000.
        fake.log.clear();
        const auto facts = model.selectedHitSample();
        EXPECT_EQ(facts.pinned, c.pinned) << c.drums.size();
        EXPECT_EQ(facts.sampleNumber, 3);
        EXPECT_EQ(facts.kitPath, "Maple");
        EXPECT_EQ(fake.log, std::vector<std::string>{"hitSampleName 1 1000 1000"});
    }
    model.selection = HitKey{1, 12345};  // vanished
    EXPECT_EQ(model.selectedHitSample().sampleNumber, 0);
}

// The velocity is the peak level of a few records around the frame, held within 0.06 to 1.0. When
// the peak lies below -90 dB or the records cannot be read, the result is 0.55 and is marked as
// not measured, so a caller can tell a real 0.55 from the fallback.
TEST_F(LaneHitsTest, VelocityOfANewHit)
{
    const auto frames = [](std::size_t count, float level) { return std::vector<edit::AnalysisFrame>(count, {0, level}); };
    struct Case {
        const char* what;
        std::uint32_t rate;
        int factor;
        std::int64_t frame;
        std::vector<edit::AnalysisFrame> data;
        float velocity;
        bool measured;
    };
    auto window = frames(300, 0.9f);  // loud outside 185..194, quiet inside
    for (int i = 185; i <= 194; ++i)
        window[static_cast<std::size_t>(i)].level = 0.2f;
    auto small = frames(300, 0.0f);
    for (int i = 185; i <= 194; ++i)
        small[static_cast<std::size_t>(i)].level = 0.01f;
    auto floorAt = frames(300, 0.0f);
    // This is -90 dB as a linear level, since 20 log10(3.1622778e-5) is -90. The limit itself
    // still counts as measured; 3.1e-5 just below it does not.
    floorAt[190].level = 3.1622778e-5f;
    auto belowFloor = frames(300, 0.0f);
    belowFloor[190].level = 3.1e-5f;
    auto lastRecord = frames(300, 0.0f);
    lastRecord[194].level = 0.3f;
    auto halved = frames(300, 0.0f);
    // Record 195 lies one past the window of the factor 1 cases, so finding its 0.5 shows that the
    // factor shifted the window.
    halved[195].level = 0.5f;
    // With 187 records the last index is 186 and the frame counts as beyond them. One record more
    // makes index 187 available, and the peak is then taken from the part of the window that
    // exists. At time 0 the window is likewise cut at the start.
    const Case cases[] = {
        {"records 185..194", 48000, 1, 48000, window, 0.2f, true},
        {"peak 0.01", 48000, 1, 48000, small, 0.06f, true},
        {"-90 dB exactly", 48000, 1, 48000, floorAt, 0.06f, true},
        {"below -90 dB", 48000, 1, 48000, belowFloor, 0.55f, false},
        {"silence", 48000, 1, 48000, frames(300, 0.0f), 0.55f, false},
        {"loud", 48000, 1, 48000, frames(300, 2.0f), 1.0f, true},
        {"the last record of the window", 48000, 1, 48000, lastRecord, 0.3f, true},
        {"factor 2: records 186..195", 48000, 2, 96000, halved, 0.5f, true},
        {"beyond the records", 48000, 1, 48000, frames(187, 0.9f), 0.55f, false},
        {"the record count reached", 48000, 1, 48000, frames(188, 0.9f), 0.9f, true},
        {"negative time", 48000, 1, -1, frames(300, 0.9f), 0.55f, false},
        {"no rate", 0, 1, 48000, frames(300, 0.9f), 0.55f, false},
        {"time 0", 48000, 1, 0, frames(300, 0.4f), 0.4f, true},
    };
    model.setViewMode(1);
    for (const auto& c : cases) {
        fake.rate = c.rate;
        fake.decimation = c.factor;
        fake.laneFrameData[2] = c.data;
        const auto v = model.velocityForNewHit(2, c.frame);
        EXPECT_FLOAT_EQ(v.velocity, c.velocity) << c.what;
        EXPECT_EQ(v.measured, c.measured) << c.what;
    }
    // The view mode picks the records: kit frames in view mode 0, the live window in 2.
    fake.rate = 48000;
    fake.decimation = 1;
    // The three sources hold different levels, 0.7, 0.8 and the 0.4 left by the last case, so a
    // read from the wrong one cannot pass.
    fake.kitFrameData[2] = frames(300, 0.7f);
    fake.liveFrameData = frames(300, 0.8f);
    model.setViewMode(0);
    EXPECT_FLOAT_EQ(model.velocityForNewHit(2, 48000).velocity, 0.7f);
    model.setViewMode(2);
    EXPECT_FLOAT_EQ(model.velocityForNewHit(2, 48000).velocity, 0.8f);
    model.setViewMode(1);
    EXPECT_FALSE(model.velocityForNewHit(6, 48000).measured);  // lane 6 has no records
}

// An add selects the new hit and clears the extra selection; undo returns the primary selection to
// the earlier hit. A removal leaves the detected hit in the list and only flags it, which is why
// findHit still returns it.
TEST_F(LaneHitsTest, AddAndRemoveCommands)
{
    detected(2, 500);
    detected(2, 900);
    model.setViewMode(1);
    model.selectHit(HitKey{2, 500});
    model.rangeSelection = {HitKey{2, 500}};
    fake.measure[2] = 0.4f;
    run(addHit(2, 700, 0.8f), true, "Add hit");
    EXPECT_EQ(history.getUndoDescription(), "Add hit");
    EXPECT_EQ(model.selection, (HitKey{2, 700}));
    EXPECT_TRUE(model.rangeSelection.empty());
    ASSERT_EQ(fake.banks[0].events.size(), 1u);
    EXPECT_EQ(fake.banks[0].events[0].measure, 0.4f);  // the session's measure at the frame
    EXPECT_EQ(model.performCount, 1u);
    const auto* added = model.findHit(HitKey{2, 700});
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->added);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(model.selection, (HitKey{2, 500}));
    EXPECT_EQ(model.findHit(HitKey{2, 700}), nullptr);
    // A redo re-creates the edit under a new id; the next undo finds it by lane and frame.
    ASSERT_TRUE(history.redo());
    // The id differs from the first one, so the undo that follows cannot rely on the id stored at
    // the first perform.
    EXPECT_EQ(fake.banks[0].events[0].id, 2u);
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(fake.banks[0].events.empty());

    run(std::make_unique<edit::cmds::SimpleEditCmd>(0, 2, 900), true, "Remove hit");
    EXPECT_TRUE(model.findHit(HitKey{2, 900})->removed);
    ASSERT_TRUE(history.undo());
    EXPECT_FALSE(model.findHit(HitKey{2, 900})->removed);
    // A refused add is not recorded.
    fake.refuseEdits = true;
    // Cleared after the refusal is switched on, so that canUndo could be true only through the
    // refused add.
    history.clearUndoHistory();
    run(addHit(2, 1000));
    EXPECT_FALSE(history.canUndo());
}

// Each queued add becomes a step of its own on the selected lane and selects its hit. Undoing them
// therefore walks the selection back from 3000 to 2000 and, after the third undo, to the hit at
// 100 that was selected before the flush.
TEST_F(LaneHitsTest, QueuedAddsBecomeOneStepEach)
{
    model.setViewMode(1);
    detected(4, 100);
    model.selectHit(HitKey{4, 100});
    model.selectedLane = 4;
    model.pendingAdds = {{1000, 7}, {2000, 0}, {3000, 0}};
    model.flushPendingAdds();
    EXPECT_TRUE(model.pendingAdds.empty());
    EXPECT_EQ(history.getUndoDescriptions(), juce::StringArray({"Add hit", "Add hit", "Add hit"}));
    ASSERT_EQ(fake.banks[0].events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fake.banks[0].events[i].frame, 1000 * static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(fake.banks[0].events[i].lane, 4);
    }
    EXPECT_EQ(model.selection, (HitKey{4, 3000}));
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(model.selection, (HitKey{4, 2000}));
    ASSERT_TRUE(history.undo());
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(model.selection, (HitKey{4, 100}));
    // Under the edit lock or kitMode queued adds are dropped, not kept.
    model.pendingAdds = {{5000, 0}};
    // The queue has to be emptied under the lock too. If it were kept, the adds would appear
    // later, when the lock is released and the user no longer expects them.
    model.isEditLocked = [] { return true; };
    model.flushPendingAdds();
    // Released before the checks, so that they see the result of the flush and not of the lock.
    model.isEditLocked = nullptr;
    EXPECT_TRUE(model.pendingAdds.empty());
    EXPECT_EQ(fake.banks[0].events.size(), 0u);
}

TEST_F(LaneHitsTest, UndoNames)
{
    struct Case {
        std::unique_ptr<edit::EditCmdBase> command;
        const char* name;
    };
    // Built before the table because the envelope flag must be set first; the unique pointers are
    // then moved in.
    auto gesture = std::make_unique<edit::cmds::PanelGestureCmd>();
    auto envelope = std::make_unique<edit::cmds::PanelGestureCmd>();
    envelope->isEnvelope = true;
    Case cases[] = {
        {std::make_unique<edit::cmds::SimpleEditCmd>(0, 1, 0), "Remove hit"},
        {std::make_unique<edit::cmds::SimpleEditCmd>(1, 1, 0), "Add hit"},
        {std::make_unique<edit::cmds::SimpleEditCmd>(2, 1, 0), "Remove hit"},
        {std::make_unique<edit::cmds::SimpleEditCmd>(3, 1, 0), "Edit"},
        {std::move(envelope), "Envelope"},
        {std::move(gesture), "Velocity"},
        {std::make_unique<edit::cmds::HatLadderCmd>(), "Reorder ladder"},
        {std::make_unique<edit::cmds::TomAutoRoutesCmd>(), "Tom sounds"},
        {engine(edit::EngineField::Hand, 0, 0, 1), "Zem setting"},
        {engine(edit::EngineField::KitThreshold, 0, 0, 1), "Zem setting"},
        {std::make_unique<edit::cmds::StackValueCmd>(), "Stack setting"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.command->name(), c.name);
    // The command calls itself "Zem setting" whatever its field. The name specific to a field
    // comes from engineUndoName, which falls back to that same text for a field such as Stealth.
    EXPECT_STREQ(edit::engineUndoName(edit::EngineField::KitThreshold), "Kit threshold");
    EXPECT_STREQ(edit::engineUndoName(edit::EngineField::KitDetail), "Kit detail");
    EXPECT_STREQ(edit::engineUndoName(edit::EngineField::Stealth), "Zem setting");
}

}  // namespace
}  // namespace kv6::test
