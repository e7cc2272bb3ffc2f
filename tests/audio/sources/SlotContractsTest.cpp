/*
 * Exercises how replaced objects are kept until the audio side can no longer be reading them. An
 * object swapped out of a slot goes on a retire list with the epoch at that moment, and is freed
 * once the list's epoch is at least two higher. reclaimRetired applies this to several lists at
 * once, behind a gate that also watches the worker's epoch, and sorts out handed-back pool
 * buffers. The last cases cover the cleaning of morph bank paths and the rebuild of an instrument
 * for another session rate.
 */
#include "audio/sources/SlotContracts.h"

#include <gtest/gtest.h>

#include "KitFixtures.h"

namespace kv6 {
namespace {

TEST(RetireList, FreesOnlyWhatTheAudioSideHasPassed)
{
    RetireList list;
    list.stamp = 10;
    RetireList::push(list, {std::make_unique<Instrument>(), 10});
    RetireList::push(list, {std::make_unique<Instrument>(), 11});
    RetireList::push(list, {nullptr, 12});
    // The oldest stamp is 10, so the epoch must reach 12 before anything goes; stamp 11 then has
    // to wait for 13.
    EXPECT_EQ(list.freePassed(11), 0u);  // stamp + 2 must be reached
    EXPECT_EQ(list.freePassed(12), 1u);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].stamp, 11u);
    // The entry without an object is removed and counted like the others.
    EXPECT_EQ(list.freePassed(100), 2u);
    EXPECT_TRUE(list.entries.empty());
}

// Counts its destructions; stands for any retired record type.
struct Counted {
    explicit Counted(int* c) : count(c) {}
    ~Counted() { ++*count; }
    int* count;
};

TEST(Reclamation, OneRoutineFreesEveryListByItsOwnEpoch)
{
    int analyses = 0, frames = 0;
    RetireList instruments, analysisList, frameList;
    RetireList::push(instruments, {std::make_unique<Instrument>(), 5});
    RetireList::push(analysisList, {std::make_unique<Counted>(&analyses), 5});
    RetireList::push(analysisList, {std::make_unique<Counted>(&analyses), 6});
    RetireList::push(frameList, {std::make_unique<Counted>(&frames), 0});
    // Each list is paired with its own current epoch. Instruments need 5 + 2 = 7 but are at 6. The
    // analyses are at 7, enough for stamp 5 but not for 6. The frame needs 2 and is at 1.
    const RetireSource lists[] = {{&instruments, 6}, {&analysisList, 7}, {&frameList, 1}};
    ReclaimGate gate;
    // Opens the worker gate, so the list epochs alone decide what is freed here.
    gate.workerEpoch = 2;
    const ReclaimResult r = reclaimRetired(lists, 3, nullptr, gate, nullptr);
    EXPECT_FALSE(r.blocked);
    EXPECT_EQ(r.freed, 1u);  // only the analysis retired at 5 has seen its epoch pass by 2
    EXPECT_EQ(analyses, 1);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(instruments.entries.size(), 1u);

    // Once the processor is released nothing can read a published pointer: all go.
    gate.audioStopped = true;
    EXPECT_EQ(reclaimRetired(lists, 3, nullptr, gate, nullptr).freed, 3u);
    EXPECT_EQ(analyses, 2);
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(instruments.entries.empty());
}

TEST(Reclamation, TheWorkerEpochGateWakesTheWorkerTwiceAndFreesNothing)
{
    struct Case {
        bool stopped, offline;
        std::int64_t workerEpoch, retireEpoch;
        bool blocked;
    };
    // The gate needs the worker two epochs past the retire epoch: 11 is short of 10 + 2, 12 is
    // enough. Offline or stopped, a worker epoch of 0 does not hold anything back.
    for (const Case c : {Case {false, false, 11, 10, true}, Case {false, false, 12, 10, false},
                         Case {false, true, 0, 10, false}, Case {true, false, 0, 10, false}}) {
        SCOPED_TRACE(testing::Message() << c.stopped << c.offline << c.workerEpoch);
        // Declared before the list, because an entry that stays blocked is destroyed with the list
        // and still counts up.
        int n = 0;
        RetireList list;
        RetireList::push(list, {std::make_unique<Counted>(&n), 0});
        // Epoch 100 is far past stamp 0, so if the entry survives it is the gate that kept it.
        const RetireSource src {&list, 100};
        platform::Semaphore wake;
        ReclaimGate gate {c.stopped, c.offline, c.workerEpoch, c.retireEpoch};
        const ReclaimResult r = reclaimRetired(&src, 1, nullptr, gate, &wake);
        EXPECT_EQ(r.blocked, c.blocked);
        EXPECT_EQ(n, c.blocked ? 0 : 1);
        // A blocked pass posts the semaphore twice, so two waits succeed and the third fails. An
        // open gate posts nothing, and all three fail.
        EXPECT_EQ(wake.tryWait(), c.blocked);
        EXPECT_EQ(wake.tryWait(), c.blocked);
        EXPECT_FALSE(wake.tryWait());
    }
}

TEST(Reclamation, HandedBackPoolIndices)
{
    BufferPool pool;
    // Indices 0 to 3 circulate through the free ring. The table is longer, and index 5 stands for
    // a one-use record whose buffers are freed on return.
    pool.size = 4;
    pool.records = std::vector<BufferPool::Record>(6);
    pool.records[5].first = std::make_unique<float[]>(8);
    pool.records[5].second = std::make_unique<float[]>(8);
    pool.records[5].inUse = 1;
    // Fill the free ring, then hand back: one index the ring has no room for, one
    // one-use record and one index past the table.
    for (std::uint32_t i = 0; i < PoolIndexRing::kCapacity; ++i)
        ASSERT_TRUE(pool.freeRing.push(i % 4));
    EXPECT_FALSE(pool.freeRing.push(1));
    ASSERT_TRUE(pool.returnRing.push(2));
    ASSERT_TRUE(pool.returnRing.push(5));
    ASSERT_TRUE(pool.returnRing.push(99));
    ReclaimGate gate;
    // Offline mode opens the gate, so the returned indices are handled without any worker epoch.
    gate.offlineMode = true;
    ReclaimResult r = reclaimRetired(nullptr, 0, &pool, gate, nullptr);
    EXPECT_EQ(r.poolReturned, 0u);
    // Index 2 is dropped because the free ring is full, and 99 because it lies past the six
    // records. Neither stops the pass: 5 is still freed and the return ring ends up empty.
    EXPECT_EQ(r.poolDropped, 2u);
    EXPECT_EQ(r.poolFreed, 1u);
    EXPECT_EQ(pool.records[5].first, nullptr);
    EXPECT_EQ(pool.records[5].second, nullptr);
    EXPECT_EQ(pool.records[5].inUse.load(), 0);
    EXPECT_EQ(pool.returnRing.size(), 0u);
    // With room the index goes back on the free ring.
    std::uint32_t w = 0;
    // Taking one index out makes room for the one handed back, so the ring is full again
    // afterwards.
    ASSERT_TRUE(pool.freeRing.pop(w));
    ASSERT_TRUE(pool.returnRing.push(3));
    r = reclaimRetired(nullptr, 0, &pool, gate, nullptr);
    EXPECT_EQ(r.poolReturned, 1u);
    EXPECT_EQ(pool.freeRing.size(), PoolIndexRing::kCapacity);
}

TEST(PublishSlot, RetiresTheReplacedObjectWithTheEpochAfterTheExchange)
{
    int n = 0;
    PublishSlot<Counted> slot;
    EXPECT_FALSE(slot.publish(std::make_unique<Counted>(&n)));  // empty slot: nothing retired
    EXPECT_TRUE(slot.retired.entries.empty());
    // Two passes bring the epoch to 2, which becomes the stamp of the object replaced below; it is
    // therefore freed at 4 and not at 3.
    slot.passEpoch();
    slot.passEpoch();
    // Kept to compare addresses, proving that the retired object is the old one and not the new.
    const Counted* first = slot.read();
    EXPECT_TRUE(slot.publish(std::make_unique<Counted>(&n)));
    ASSERT_EQ(slot.retired.entries.size(), 1u);
    EXPECT_EQ(slot.retired.entries[0].stamp, 2u);
    EXPECT_EQ(slot.retired.entries[0].instrument.get(), first);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(slot.retired.freePassed(3), 0u);
    EXPECT_EQ(slot.retired.freePassed(4), 1u);
    EXPECT_EQ(n, 1);
}

TEST(CleanMorphBankPath, DropsControlBytesAndCapsAtBytes)
{
    // Tab, delete and newline vanish without a replacement character, and the text around them
    // closes up.
    EXPECT_EQ(cleanMorphBankPath("/a/\tb\x7F/c\n.morph"), "/a/b/c.morph");
    const std::string longPath(5000, 'x');
    EXPECT_EQ(cleanMorphBankPath(longPath).size(), kMorphPathMaxBytes);
    // Control bytes do not count towards the cap.
    std::string mixed(10, '\x01');
    mixed.append(4096, 'y');
    mixed.push_back('z');
    EXPECT_EQ(cleanMorphBankPath(mixed), std::string(4096, 'y'));
    EXPECT_EQ(cleanMorphBankPath(""), "");
    EXPECT_EQ(cleanMorphBankPath("caf\xC3\xA9"), "caf\xC3\xA9");  // UTF-8 bytes are kept
}

TEST(CheckBuildRate, RebuildsForTheSessionRateOrReportsWhy)
{
    test::KitSpec spec;
    spec.rows = {{1, 1, 1, test::toneAudio(1000, 1, 0.5)}};
    const auto path = test::writeKit(spec, test::makeTempDir() + "/k.zem");
    auto build = core::AudioFileCache::acquireSource(44100.0, path);
    ASSERT_NE(build.instrument, nullptr);
    // A new instrument gets a new serial, so this number tells a rebuild from an instrument left
    // alone.
    const auto serial = build.instrument->serial;
    EXPECT_TRUE(checkBuildRate(build, 44100));
    EXPECT_EQ(build.instrument->serial, serial);  // already right: untouched
    EXPECT_TRUE(checkBuildRate(build, 48000));
    EXPECT_NE(build.instrument->serial, serial);
    EXPECT_TRUE(build.instrument->builtFor(48000));

    // On failure the build loses its instrument, although a usable one was there before, and
    // carries the message, the failing stage and the code instead. A caller must look at the
    // result before using the instrument.
    EXPECT_FALSE(checkBuildRate(build, 0));
    EXPECT_EQ(build.error, "sample-rate preparation: invalid sample rate 0");
    EXPECT_EQ(build.failureSource, kRatePreparationFailure);
    EXPECT_EQ(build.failureCode, core::AudioFileCache::RebuildInvalidRate);
    EXPECT_EQ(build.instrument, nullptr);
}

}  // namespace
}  // namespace kv6
