// The kit store of a real processor: its road loads into the processor's own
// store slots, with detector configurations for the lane's key, and the
// preparation for a new rate rebuilds what the slots hold.
#include "processor/ProcessorFixture.h"
#include "KitApplySupport.h"
#include "state/kitload/ClassSlotBuilds.h"

namespace kv6::state {
namespace {

using ProcessorKitStore = kv6::test::ProcessorFixture;

bool cachesKey(const Instrument& inst, const detect::Al6Key& key)
{
    const std::lock_guard<std::mutex> lock(inst.al6Cache.mutex);
    for (const Al6CacheEntry& e : inst.al6Cache.entries)
        if (e.key == key && e.config != nullptr)
            return true;
    return false;
}

TEST_F(ProcessorKitStore, StoreLoadsLandInTheProcessorsSlotsAndFollowTheRate)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("procstore");
    const std::string kitA = test::writeFixtureKit(dir, "a.zem", 3);
    const std::string kitB = test::writeFixtureKit(dir, "b.zem", 2);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    KitStoreSlots& store = Access::services(*p).laneSamples.kitStore;
    ASSERT_NE(engine.kitLoads, nullptr);
    ASSERT_EQ(&engine.kitLoads->kitStore(), &store);

    engine.kitLoads->loadZemIntoStore(2, 2, kitA);
    engine.kitLoads->loadZemIntoStore(1, 4, kitB);
    ASSERT_TRUE(test::pumpUntil([&] {
        return store.storeSlots[2].loadPending == 0 && store.singleStoreSlot.loadPending == 0;
    }));
    const Instrument* a = store.storeSlots[2].instrument.get();
    const Instrument* b = store.singleStoreSlot.instrument.get();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a->builtFor(48000));
    EXPECT_TRUE(b->builtFor(48000));
    // Each kit carries a detector configuration for the lane it is meant for.
    detect::Al6Key key2;
    detect::Al6Key key4;
    {
        const std::lock_guard<std::mutex> lock(engine.engineMutex);
        key2 = engine.renderEngine.kitCells->detectors[2].key;
        key4 = engine.renderEngine.kitCells->detectors[4].key;
    }
    EXPECT_TRUE(cachesKey(*a, key2));
    EXPECT_TRUE(cachesKey(*b, key4));
    // Nothing of the store reached a lane.
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(engine.renderEngine.kitCells->lanes[static_cast<std::size_t>(lane)].load(), nullptr);

    // A class-slot build asks the processor's entry states for its key and answers once.
    int answers = 0;
    engine.kitLoads->buildClassSlotAsync(2, 1, kitB, 3, [&](ZemLoadOutcome o, RetainedStackSlot built) {
        ++answers;
        EXPECT_TRUE(o.ok()) << o.message;
        EXPECT_EQ(built.slot.slotType, 2);
        EXPECT_EQ(built.slot.classBits, 2);
        engine.kitLoads->retireSlotBuild(2, built);
    });
    ASSERT_TRUE(test::pumpUntil([&] { return answers == 1; }));

    p->prepareToPlay(96000.0, 256);
    ASSERT_NE(store.storeSlots[2].instrument, nullptr);
    ASSERT_NE(store.singleStoreSlot.instrument, nullptr);
    EXPECT_TRUE(store.storeSlots[2].instrument->builtFor(96000));
    EXPECT_TRUE(store.singleStoreSlot.instrument->builtFor(96000));
    EXPECT_EQ(store.storeSlots[2].path, kitA);
    p->releaseResources();
    p.reset();  // the slots let their kits go while the engine still stands
}

}  // namespace
}  // namespace kv6::state
