// Kits built for one class row of a lane, and the disposal of built slots and
// instruments nobody installs.
#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "state/kitload/ClassSlotBuilds.h"

#include <optional>

namespace kv6::state {
namespace {

using test::ApplyRig;
using test::fakeInstrument;
using test::pumpFor;
using test::pumpUntil;
using test::writeFixtureKit;

struct Answer {
    ZemLoadOutcome outcome;
    RetainedStackSlot built;
};

// The counters are declared before the rig because the rig's hooks write to them: they exist
// before the hooks can run and outlive the rig on destruction.
struct ClassRig {
    std::atomic<int> jobs{0};
    std::vector<std::pair<int, int>> keyAsks;  // lane, entry
    ApplyRig rig{[this](KitLoadHooks& h) {
        // The rig's own post hook is copied first, since the next assignment replaces it; calling
        // h.post from inside the new hook would recurse without end.
        auto inner = h.post;
        h.post = [this, inner](std::function<void()> job) {
            ++jobs;
            inner(std::move(job));
        };
        // Answering with no key still lets a build of a fixture kit succeed, so the hook serves
        // only to record which lane and entry were asked for.
        h.entryDetectorKey = [this](int lane, int entry) -> std::optional<detect::Al6Key> {
            keyAsks.emplace_back(lane, entry);
            return std::nullopt;
        };
    }};
    std::optional<Answer> answer;
    int answers = 0;

    void build(int lane, int row, const std::string& path, int articulation)
    {
        // The callback captures this, so the ClassRig has to stay in place until the answer came
        // or the road is gone.
        rig.road->buildClassSlotAsync(lane, row, path, articulation, [this](ZemLoadOutcome o, RetainedStackSlot b) {
            ++answers;
            answer = Answer{std::move(o), std::move(b)};
        });
    }
    // Retired instruments are looked up in stack entry 0 of the lane, whatever row the build was
    // made for.
    std::size_t retired(int lane) const
    {
        return rig.cells->stacks[static_cast<std::size_t>(lane)][0].retired.entries.size();
    }
};

TEST(ClassSlotBuilds, EntryFieldsFollowTheLaneRowAndArticulation)
{
    struct Case {
        int lane, row, articulation;
        std::uint8_t slotType, classBits, storedArticulation;
        int entry;
    };
    // The class bit is 1 shifted by the row, so row 3 gives 8. Lane 2 counts its entries down from
    // 59 and the other lanes shown here from 63: lane 2 row 1 is 59 - 1 = 58, lane 3 row 3 is 63 -
    // 3 = 60. Articulation 16 is kept, while 17 is stored as 0.
    for (const Case& c : {Case{2, 1, 0, 2, 2, 0, 58}, Case{3, 3, 16, 1, 8, 16, 60}, Case{0, 0, 17, 1, 1, 0, 63},
                          Case{2, 2, 5, 2, 4, 5, 57}}) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane << " row " << c.row);
        const StackSlot s = builtClassSlot(c.lane, c.row, "/kits/k.zem", c.articulation);
        // The expectation starts from a default slot, so a further compared field that
        // builtClassSlot changed would fail the equality as well.
        StackSlot expect;
        expect.used = 1;
        expect.path = "/kits/k.zem";
        expect.block.roomMixMode = 0;
        expect.classBits = c.classBits;
        expect.slotType = c.slotType;
        expect.articulation = c.storedArticulation;
        EXPECT_EQ(s, expect);
        EXPECT_EQ(classSlotEntry(c.lane, c.row), c.entry);
    }
    const StackSlot empty = emptyClassSlot();
    EXPECT_EQ(empty.used, 0);
    EXPECT_EQ(empty.block.roomMixMode, 2);
    EXPECT_EQ(empty.level, 100);
    EXPECT_EQ(empty.rangeHi, 127);
}

TEST(ClassSlotBuilds, OutOfRangeRequestsAnswerBeforeReturningAndQueueNothing)
{
    struct Case {
        int lane, row;
        std::string path;
    };
    // Lane 2 has one row fewer than the others: row 3 is refused here but accepted for lane 3 in
    // the other tests. An empty path gets the same message and differs only in noFile being set.
    for (const Case& c : {Case{2, 3, "/k.zem"}, Case{1, 4, "/k.zem"}, Case{6, 0, "/k.zem"}, Case{-1, 0, "/k.zem"},
                          Case{3, -1, "/k.zem"}, Case{3, 0, ""}}) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane << " row " << c.row << " path '" << c.path << "'");
        ClassRig r;
        r.build(c.lane, c.row, c.path, 0);
        // No message has been pumped at this point, so the callback must have run inside the call.
        // The assert also protects the dereferences of the answer below.
        ASSERT_EQ(r.answers, 1);
        EXPECT_EQ(r.answer->outcome.message, "class slot: out of range");
        EXPECT_EQ(r.answer->outcome.noFile, c.path.empty());
        EXPECT_EQ(r.answer->built.slot, emptyClassSlot());
        EXPECT_EQ(r.answer->built.instrument, nullptr);
        EXPECT_EQ(r.jobs.load(), 0);
        EXPECT_TRUE(r.keyAsks.empty());
    }
}

TEST(ClassSlotBuilds, ABuildAnswersWithTheFilledSlotOrTheFailure)
{
    const std::string dir = kv6::test::makeTempDir("class");
    const std::string kit = writeFixtureKit(dir, "tom.zem", 3);
    struct Case {
        int lane, row;
        std::string path;
        int articulation;
        bool ok;
        bool noFile;
        int keyEntry;  // the stack entry whose key the build asked for
    };
    const std::vector<Case> cases{
        {3, 3, kit, 16, true, false, 60},
        {2, 1, kit, -4, true, false, 58},
        {1, 0, dir, 0, false, true, 63},                   // a folder
        {2, 0, dir + "/gone.zem", 0, false, true, 59},     // missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ClassRig r;
        r.build(c.lane, c.row, c.path, c.articulation);
        // The answer travels through the message queue, so it cannot arrive before pumpUntil
        // dispatches, even if the pool has already finished the job.
        EXPECT_EQ(r.answers, 0);  // not before the pool ran
        ASSERT_TRUE(pumpUntil([&] { return r.answers == 1; }));
        // The key is asked for exactly once per build, also when the path turns out to be a folder
        // or a missing file.
        EXPECT_EQ(r.keyAsks, (std::vector<std::pair<int, int>>{{c.lane, c.keyEntry}}));
        if (c.ok) {
            EXPECT_TRUE(r.answer->outcome.message.empty());
            // A negative articulation is stored as 0, so the case with -4 expects the slot built
            // with 0, while 16 passes through unchanged.
            EXPECT_EQ(r.answer->built.slot, builtClassSlot(c.lane, c.row, c.path, std::max(c.articulation, 0)));
            ASSERT_NE(r.answer->built.instrument, nullptr);
            EXPECT_EQ(r.answer->built.instrument->sampleCount, 3);
            EXPECT_TRUE(r.rig.eventsOf(0x0147).empty());
        } else {
            EXPECT_FALSE(r.answer->outcome.message.empty());
            EXPECT_EQ(r.answer->outcome.noFile, c.noFile);
            EXPECT_EQ(r.answer->built.slot, emptyClassSlot());
            EXPECT_EQ(r.answer->built.instrument, nullptr);
            // A failure is reported twice, in the answer and as one 0x0147 event whose first two
            // values are lane and row; a successful build logs no such event.
            const auto failed = r.rig.eventsOf(0x0147);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].text, kitFileName(c.path));
            ASSERT_GE(failed[0].values.size(), 2u);
            EXPECT_EQ(failed[0].values[0], c.lane);
            EXPECT_EQ(failed[0].values[1], c.row);
        }
    }
}

TEST(ClassSlotBuilds, NoAnswerOnceTheRoadIsGone)
{
    const std::string dir = kv6::test::makeTempDir("class");
    const std::string kit = writeFixtureKit(dir, "hat.zem", 2);
    ClassRig r;
    std::atomic<bool> ran{false};
    // The flag is atomic because it is set from the job's side while the test thread polls it.
    r.rig.afterJob = [&] { ran = true; };
    r.build(2, 0, kit, 0);
    // The answer is posted but not handled: no message is dispatched before the road goes.
    for (int waited = 0; !ran.load() && waited < 20000; ++waited)
        juce::Thread::sleep(1);
    // Without a finished job the missing answer would prove nothing, so the test stops here if the
    // wait of about 20 seconds ran out.
    ASSERT_TRUE(ran.load());
    // The road has to go before the first pump: pumpFor then dispatches the waiting answer, which
    // must notice that its road no longer exists. The kit is a valid one, so a delivered answer
    // would be counted.
    r.rig.road.reset();
    pumpFor(50);
    EXPECT_EQ(r.answers, 0);
}

TEST(ClassSlotBuilds, RetiringKeepsInstrumentsOffLanesOutsideTheRange)
{
    // retireSlotBuild: lanes 0..5 retire, others free at once; the slot is reset either way.
    for (const unsigned lane : {1u, 5u, 6u, 200u}) {
        SCOPED_TRACE(lane);
        ClassRig r;
        RetainedStackSlot built{builtClassSlot(1, 0, "/kits/k.zem", 0), fakeInstrument(2)};
        // The raw pointer is taken before the handover empties the owner; it is used only to
        // compare identity with the retired entry.
        const Instrument* inst = built.instrument.get();
        r.rig.road->retireSlotBuild(lane, built);
        EXPECT_EQ(built.instrument, nullptr);
        EXPECT_EQ(built.slot, emptyClassSlot());
        if (lane <= 5u) {
            ASSERT_EQ(r.retired(static_cast<int>(lane)), 1u);
            EXPECT_EQ(r.rig.cells->stacks[lane][0].retired.entries[0].instrument.get(), inst);
        } else {
            for (int l = 0; l < 6; ++l)
                EXPECT_EQ(r.retired(l), 0u);
        }
        // A build without an instrument still has its slot reset, so callers need not check for
        // null first.
        RetainedStackSlot empty{builtClassSlot(1, 0, "/kits/k.zem", 0), nullptr};
        r.rig.road->retireSlotBuild(lane, empty);
        EXPECT_EQ(empty.slot, emptyClassSlot());
    }

    // retireSlotInstrument: a lane outside 0..5 is refused and the caller keeps it.
    for (const int lane : {-1, 6, 0, 5}) {
        SCOPED_TRACE(lane);
        ClassRig r;
        auto inst = fakeInstrument(2);
        const Instrument* raw = inst.get();
        // Unlike retireSlotBuild, this call leaves ownership with the caller when the lane is
        // refused, so the return value must be looked at before the pointer is used again.
        const bool taken = r.rig.road->retireSlotInstrument(lane, inst);
        EXPECT_EQ(taken, lane >= 0 && lane <= 5);
        if (taken) {
            EXPECT_EQ(inst, nullptr);
            ASSERT_EQ(r.retired(lane), 1u);
            EXPECT_EQ(r.rig.cells->stacks[static_cast<std::size_t>(lane)][0].retired.entries[0].instrument.get(), raw);
        } else {
            EXPECT_EQ(inst.get(), raw);
            for (int l = 0; l < 6; ++l)
                EXPECT_EQ(r.retired(l), 0u);
        }
        // For a null instrument the result still depends on the lane alone; true therefore does
        // not mean that something was stored.
        std::unique_ptr<Instrument> none;
        EXPECT_EQ(r.rig.road->retireSlotInstrument(lane, none), lane >= 0 && lane <= 5);
    }
}

}  // namespace
}  // namespace kv6::state
