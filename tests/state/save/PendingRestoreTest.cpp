// The restore entry's thread handling: blocks parked off the message thread by a
// wrapper that defers (AAX), the gate they close, the saves that return them
// unchanged, and the calls every other wrapper restores at once.
#include "state/save/PendingRestore.h"

#include "audio/LogLines.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv6::state;

namespace {

// Follows a restore block from enterRestore to the restore hook, either directly or by way of
// PendingRestore. A parked block sets the gate to 1 and asks for a posted run; runPendingRestore
// later hands the block to the restore hook and opens the gate again. The gate and the refusal
// count belong to the fixture and are held by reference, so they are declared before pending,
// which is built from them. The flags start as an off-thread call from a wrapper that defers.
struct RestoreEntry : ::testing::Test {
    std::atomic<std::uint8_t> gate{0};
    std::atomic<std::int32_t> refusals{0};
    PendingRestore pending{gate, refusals};
    bool messageThread = false;
    bool managerRuns = true;
    bool postWorks = true;
    bool defers = true;  // the AAX wrapper
    int posts = 0;
    int resends = 0;
    std::vector<std::string> restored;  // each restore's bytes, as text
    RestoreEntryHooks hooks;

    void SetUp() override
    {
        kv6::diag::testhooks::reset();
        hooks.onMessageThread = [this] { return messageThread; };
        hooks.messageManagerRuns = [this] { return managerRuns; };
        hooks.defersOffMessageThread = [this] { return defers; };
        // Only counts the request and never runs anything; tests call runPendingRestore
        // themselves, which lets them act between parking and running.
        hooks.postRun = [this] {
            ++posts;
            return postWorks;
        };
        hooks.restore = [this](const void* data, int size) {
            // A null block is recorded as empty text, because a string must not be built from a
            // null pointer even when the size is 4.
            restored.emplace_back(data != nullptr ? static_cast<const char*>(data) : "", data != nullptr ? size : 0);
            return 0;
        };
        hooks.resendParameters = [this] { ++resends; };
    }
    void enter(const std::string& block) { enterRestore(pending, hooks, block.data(), static_cast<int>(block.size())); }
    std::string parked()
    {
        Bytes b;
        EXPECT_TRUE(pending.parkedBytes(b));
        return std::string(b.begin(), b.end());
    }
};

TEST_F(RestoreEntry, OffThreadBlockIsParkedAndSavedBackExactly)
{
    // The explicit length is needed because the fifth byte is zero: without it the string would
    // end after four characters, and the test would miss a block cut at a zero byte.
    const std::string block("KV6S\0\x01\xff tail", 12);
    enter(block);
    EXPECT_TRUE(restored.empty());
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(gate.load(), 1);
    EXPECT_EQ(parked(), block);
    EXPECT_EQ(kv6::test::eventLines(0x0174), std::vector<std::string>{"D 0x0174 12"});

    // The last argument decides whether the parameters are sent again after the restore: true here
    // gives one resend, while false in the next test gives none.
    runPendingRestore(pending, hooks, true);
    EXPECT_EQ(restored, std::vector<std::string>{block});
    EXPECT_EQ(gate.load(), 0);
    EXPECT_EQ(resends, 1);
    Bytes none;
    EXPECT_FALSE(pending.parkedBytes(none));
    EXPECT_EQ(kv6::test::eventLines(0x0175).size(), 1u);

    // Nothing waits: a second run does nothing.
    runPendingRestore(pending, hooks, true);
    EXPECT_EQ(restored.size(), 1u);
}

TEST_F(RestoreEntry, TwoParkedBlocksThenOneRunAppliesOnlyTheSecond)
{
    enter("first");
    refusals.store(3);  // the audio path refused blocks meanwhile
    enter("second");
    EXPECT_EQ(refusals.load(), 3);  // a block replacing a waiting one keeps the count
    EXPECT_EQ(parked(), "second");
    runPendingRestore(pending, hooks, false);
    EXPECT_EQ(restored, std::vector<std::string>{"second"});
    EXPECT_EQ(resends, 0);
    const auto ran = kv6::test::eventLines(0x0175);
    ASSERT_EQ(ran.size(), 1u);
    // Checks that the line ends in " 3", the refusals counted during the wait; what stands before
    // it is left open.
    EXPECT_EQ(ran[0].rfind(" 3"), ran[0].size() - 2) << ran[0];

    // A new wait starts the refusal count again.
    enter("third");
    EXPECT_EQ(refusals.load(), 0);
}

TEST_F(RestoreEntry, BlockParkedDuringTheRestoreStaysPending)
{
    enter("first");
    hooks.restore = [this](const void* data, int size) {
        restored.emplace_back(static_cast<const char*>(data), size);
        // Still off the message thread, so this block is parked while the first is being restored.
        // The size check limits it to the first restore; otherwise the second run would park again
        // and the gate would never open.
        if (restored.size() == 1)
            enter("late");
        return 0;
    };
    runPendingRestore(pending, hooks, true);
    // The run may open the gate only if no newer block arrived during the restore, or "late" would
    // wait behind an open gate.
    EXPECT_EQ(gate.load(), 1);
    EXPECT_EQ(parked(), "late");
    runPendingRestore(pending, hooks, true);
    EXPECT_EQ(restored, (std::vector<std::string>{"first", "late"}));
    EXPECT_EQ(gate.load(), 0);
}

TEST_F(RestoreEntry, MessageThreadRestoreSupersedesAndClearsTheGate)
{
    enter("parked");
    messageThread = true;
    // Read after the first block was parked, so the step of one below belongs to the direct
    // restore alone.
    const std::uint64_t before = pending.serial();
    enter("direct");
    EXPECT_EQ(restored, std::vector<std::string>{"direct"});
    EXPECT_EQ(gate.load(), 0);
    // The direct restore replaced a waiting block, so it sends the parameters again just as a run
    // would.
    EXPECT_EQ(resends, 1);
    EXPECT_EQ(pending.serial(), before + 1);
    Bytes none;
    EXPECT_FALSE(pending.parkedBytes(none));
    // The posted run then finds nothing to do.
    runPendingRestore(pending, hooks, true);
    EXPECT_EQ(restored.size(), 1u);

    // Without a parked block nothing is re-sent.
    enter("again");
    EXPECT_EQ(resends, 1);
}

TEST_F(RestoreEntry, OffThreadRoadsThatRestoreAtOnce)
{
    struct Case {
        const char* name;
        bool nullData;
        int size;
        bool managerRuns;
        bool postWorks;
        bool defers;
        int posts;
    };
    // Each row has one reason not to park, except "size 1", which also has a wrapper that does not
    // defer. Only "posting fails" gets as far as asking for a run, hence its single post.
    const Case cases[] = {
        {"null data", true, 4, true, true, true, 0},
        {"size 0", false, 0, true, true, true, 0},
        {"size 1", false, 1, true, true, false, 0},
        {"no message manager", false, 4, false, true, true, 0},
        {"posting fails", false, 4, true, false, true, 1},
        {"a wrapper that does not defer (VST3, standalone)", false, 4, true, true, false, 0},
    };
    for (const Case& c : cases) {
        restored.clear();
        posts = 0;
        managerRuns = c.managerRuns;
        postWorks = c.postWorks;
        defers = c.defers;
        enterRestore(pending, hooks, c.nullData ? nullptr : "abcd", c.size);
        EXPECT_EQ(posts, c.posts) << c.name;
        ASSERT_EQ(restored.size(), 1u) << c.name;
        // After a failed post the block must not stay parked: no run would come to open the gate.
        // As pending is shared by all rows, a leftover would also spoil the next one.
        EXPECT_EQ(gate.load(), 0) << c.name;
        Bytes none;
        EXPECT_FALSE(pending.parkedBytes(none)) << c.name;
    }
}

TEST_F(RestoreEntry, ParkedEmptyBlockIsReportedAsParked)
{
    // Filled beforehand so that an empty result proves the call replaced the contents. park is
    // called directly because enterRestore restores a block of size 0 at once.
    Bytes out{1, 2, 3};
    pending.park(nullptr, 0);
    EXPECT_TRUE(pending.parkedBytes(out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
