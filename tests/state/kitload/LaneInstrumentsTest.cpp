// Lane and stack-entry cells, the kit identity, the detector binding and the
// voice pool sizing behind a kit install.
#include <gtest/gtest.h>

#include "audio/stream/RenderWorker.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/voices/LaneInstruments.h"
#include "runtime/Fnv1a.h"
#include "support/TestEnv.h"
#include "../../audio/sources/KitFixtures.h"

#include <memory>
#include <mutex>

namespace kv6::voices {
namespace {

// The path goes into the name field, which kitIdentity hashes together with the count. No audio is
// attached: the tests that use this helper follow pointers, stamps and class fields, and none of
// them plays the instrument.
std::unique_ptr<Instrument> fakeInstrument(std::string path, std::int32_t count, std::uint8_t drumClass = 1)
{
    auto inst = std::make_unique<Instrument>();
    inst->name = std::move(path);
    inst->sampleCount = count;
    inst->drumClass = drumClass;
    return inst;
}

// The site is built from the mutex, the worker and the cells, and members initialise in
// declaration order, so it has to stay declared after all three.
struct Engines {
    std::mutex engineMutex;
    std::unique_ptr<render::RenderWorkerContext> worker = std::make_unique<render::RenderWorkerContext>();
    std::unique_ptr<LaneInstruments> cells = std::make_unique<LaneInstruments>();
    InstallSite site{engineMutex, *worker, *cells, false};

    // The prepared state is held twice, in the site and in the cells' plan, and both are set to
    // the same value here. The pool size bounds how many stream entries a test can see active.
    explicit Engines(bool prepared, std::int32_t pool = 2)
    {
        render::StreamPoolSettings settings;
        settings.poolSize = pool;
        settings.enabled = 1;
        render::resetWorkerContext(*worker, settings);
        site.prepared = prepared;
        cells->plan.prepared = prepared ? 1 : 0;
    }

    // Offers no detector configuration made ahead. Whatever the install leaves in a or b is
    // destroyed on return, so a test that checks what is handed back calls installLaneInstrument
    // itself.
    bool install(int lane, std::unique_ptr<Instrument>& inst)
    {
        std::unique_ptr<detect::Al6> a, b;
        return installLaneInstrument(site, lane, inst, a, b);
    }
};

TEST(LaneInstruments, KitIdentityHashesPathAndCount)
{
    auto a = fakeInstrument("/kits/snare.zem", 8);
    auto b = fakeInstrument("/kits/snare.zem", 8);
    auto c = fakeInstrument("/kits/snare.zem", 9);
    auto empty = fakeInstrument("", 8);
    // Two separate objects with equal path and count must agree, so the identity comes from the
    // content and not the address. The third differs in the count alone, 9 against 8.
    EXPECT_EQ(kitIdentity(a.get()), kitIdentity(b.get()));
    EXPECT_NE(kitIdentity(a.get()), kitIdentity(c.get()));
    // An empty path gives 0 even with a count of 8, the same value as no instrument at all, so 0
    // can't tell these two apart.
    EXPECT_EQ(kitIdentity(empty.get()), 0u);
    EXPECT_EQ(kitIdentity(nullptr), 0u);
    // FNV-1a 32 of "a" followed by the count 1 (01 00 00 00).
    const unsigned char a1[5] = {'a', 1, 0, 0, 0};
    auto one = fakeInstrument("a", 1);
    EXPECT_EQ(kitIdentity(one.get()), rt::fnv1a32Bytes(rt::kFnv1a32Basis, a1, sizeof a1));
}

TEST(LaneInstruments, InstallRetiresTheReplacedInstrumentAndRefusesLaneSix)
{
    Engines e(false);
    auto first = fakeInstrument("/k/a.zem", 1);
    // A successful install takes ownership and leaves the caller's pointer null, so the address
    // has to be noted before the call.
    const Instrument* firstPtr = first.get();
    ASSERT_TRUE(e.install(0, first));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(e.cells->lanes[0].load(), firstPtr);
    EXPECT_TRUE(e.cells->lanes[0].retired.entries.empty());

    // Set between the two installs so that the stamp can be traced: the retired entry and
    // installStamp must both read 7.
    e.worker->epoch.store(7);
    auto second = fakeInstrument("/k/b.zem", 1);
    ASSERT_TRUE(e.install(0, second));
    ASSERT_EQ(e.cells->lanes[0].retired.entries.size(), 1u);
    EXPECT_EQ(e.cells->lanes[0].retired.entries[0].instrument.get(), firstPtr);
    EXPECT_EQ(e.cells->lanes[0].retired.entries[0].stamp, 7u);
    EXPECT_EQ(e.cells->installStamp, 7u);
    // Freed only once the epoch has moved on by two.
    EXPECT_EQ(e.cells->lanes[0].retired.freePassed(8), 0u);
    EXPECT_EQ(e.cells->lanes[0].retired.freePassed(9), 1u);

    // Valid lanes are 0 to 5. A refusal must leave the instrument and the offered configuration
    // with the caller; taking either would lose it on a wrong lane number.
    for (int lane : {6, -1, 100}) {
        auto kept = fakeInstrument("/k/c.zem", 1);
        std::unique_ptr<detect::Al6> a = std::make_unique<detect::Al6>(), b;
        EXPECT_FALSE(installLaneInstrument(e.site, lane, kept, a, b));
        EXPECT_NE(kept, nullptr) << lane;
        EXPECT_NE(a, nullptr) << lane;
    }
}

TEST(LaneInstruments, ResetSetsClassFieldsPerDrumClass)
{
    struct Case {
        std::uint8_t drumClass;
        std::int32_t laneClass, classIndex;
        std::uint8_t kick;
    };
    // Class 0 gives lane class 0, index 2 and the kick flag, which the other rows leave at 0.
    // Class 5 breaks the pattern: it maps to lane class 6 with index -1, the same pair that an
    // empty lane gets below.
    const Case cases[] = {{0, 0, 2, 1}, {1, 1, 3, 0}, {2, 2, 1, 0}, {3, 3, 4, 0}, {4, 4, 0, 0}, {5, 6, -1, 0}};
    for (const Case& c : cases) {
        Engines e(true);
        auto inst = fakeInstrument("/k/x.zem", 0, c.drumClass);
        ASSERT_TRUE(e.install(1, inst));
        const LaneKitFields& f = e.cells->fields[1];
        EXPECT_EQ(f.laneClass, c.laneClass) << int(c.drumClass);
        EXPECT_EQ(f.detectorClass, c.laneClass);
        EXPECT_EQ(f.classIndex, c.classIndex);
        EXPECT_EQ(f.kick, c.kick);
        // inst is null by now, so the expected identity is computed from the instrument in the
        // lane cell.
        EXPECT_EQ(e.cells->detectors[1].kitIdentity, kitIdentity(e.cells->lanes[1].load()));
    }
    Engines e(true);
    // A null instrument is a valid install and returns true: the lane falls back to class 6, index
    // -1 and identity 0.
    std::unique_ptr<Instrument> none;
    ASSERT_TRUE(e.install(2, none));
    EXPECT_EQ(e.cells->fields[2].laneClass, 6);
    EXPECT_EQ(e.cells->fields[2].classIndex, -1);
    EXPECT_EQ(e.cells->detectors[2].kitIdentity, 0u);
}

TEST(LaneInstruments, VoicePoolFollowsLoadedLanes)
{
    // Two loaded lanes ask for 2 x 256 = 512 entries, so a pool of 3 is the limit that shows.
    Engines e(true, 3);
    for (int lane = 0; lane < 2; ++lane) {
        auto inst = fakeInstrument("/k/l.zem", 0);
        ASSERT_TRUE(e.install(lane, inst));
    }
    EXPECT_EQ(lanesWithInstrument(*e.cells), 2);
    // 256 per loaded lane, capped by the pool: all three entries active.
    EXPECT_EQ(e.worker->activeEntries, 3);
    Engines none(true, 3);
    std::unique_ptr<Instrument> empty;
    // The call succeeds but loads no lane, and 0 x 256 leaves no entry active whatever the pool
    // size.
    ASSERT_TRUE(none.install(0, empty));
    EXPECT_EQ(none.worker->activeEntries, 0);
}

// What a kit install needs is made before the callback lock: the voice rings
// come from the reserve, and the detector's previous configuration goes back
// to the caller, to be freed outside the lock.
TEST(LaneInstruments, InstallTakesWhatWasMadeAheadAndHandsBackTheOldConfiguration)
{
    Engines e(true, 3);
    render::StreamRingReserve rings = reserveInstallRings(e.site, 1);
    ASSERT_EQ(rings.rings.size(), 3u);  // no slot of the pool has its rings yet
    // The buffer's address is kept to prove that rings are moved and not copied: entry 0 must end
    // up with the set that was last in the reserve.
    const float* firstRing = rings.rings.back()[0].data();
    auto inst = fakeInstrument("/k/a.zem", 0);
    auto config = std::make_unique<detect::Al6>();
    const detect::Al6* configPtr = config.get();
    std::unique_ptr<detect::Al6> noSecond;
    ASSERT_TRUE(installLaneInstrument(e.site, 1, inst, config, noSecond, &rings));
    EXPECT_TRUE(rings.rings.empty());
    EXPECT_EQ(e.worker->activeEntries, 3);
    EXPECT_EQ(e.worker->entries[0]->rings[0].data(), firstRing);
    EXPECT_EQ(e.cells->detectors[1].primary.get(), configPtr);
    EXPECT_EQ(config, nullptr);  // the detector held none before

    // Every slot has its rings now; the replaced configuration comes back.
    EXPECT_TRUE(reserveInstallRings(e.site, 2).rings.empty());
    auto next = fakeInstrument("/k/b.zem", 0);
    auto newer = std::make_unique<detect::Al6>();
    const detect::Al6* newerPtr = newer.get();
    // No reserve is passed, because each of the three slots kept its rings from the first install.
    // The detector takes the newer configuration and puts the old one into the same pointer, so
    // the caller now owns what it has to free.
    ASSERT_TRUE(installLaneInstrument(e.site, 1, next, newer, noSecond));
    EXPECT_EQ(newer.get(), configPtr);
    EXPECT_EQ(e.cells->detectors[1].primary.get(), newerPtr);

    // Unprepared engines, or a lane out of range, need nothing made ahead.
    Engines cold(false, 3);
    EXPECT_TRUE(reserveInstallRings(cold.site, 0).rings.empty());
    EXPECT_TRUE(reserveInstallRings(e.site, 6).rings.empty());
}

TEST(LaneInstruments, DetectorBindingReleasesVoicesAndCountsChanges)
{
    Engines e(true, 2);
    // Makes one entry active before acquiring, so that the detector holds a real entry index,
    // which the install then has to give up.
    render::sizeActiveStreamEntries(*e.worker, 1);
    DetectorKit& d = e.cells->detectors[3];
    d.voices[5] = render::acquireStreamEntry(*e.worker);
    ASSERT_GE(d.voices[5], 0);
    auto inst = fakeInstrument("/k/v.zem", 0);
    ASSERT_TRUE(e.install(3, inst));
    // -1 marks a voice without a stream entry. Binding another instrument resets it, so no voice
    // keeps an entry acquired for the old one.
    EXPECT_EQ(d.voices[5], -1);
    EXPECT_EQ(d.changeCount, 1u);
    EXPECT_EQ(d.configCounters[0], 1u);
    // The same instrument again is no change.
    std::unique_ptr<detect::Al6> a, b;
    // Binds the instrument already in the cell. configCounters[0] goes from 1 to 2 because it
    // counts each binding, while changeCount stays at 1 because the instrument is the same.
    setUpDetector(d, e.worker.get(), e.cells->lanes[3].load(), a, b);
    EXPECT_EQ(d.changeCount, 1u);
    EXPECT_EQ(d.configCounters[0], 2u);
}

TEST(StackCells, PutMoveHandBackAndRetire)
{
    Engines e(false);
    auto a = fakeInstrument("/k/a.zem", 1);
    auto b = fakeInstrument("/k/b.zem", 1);
    const Instrument* aPtr = a.get();
    const Instrument* bPtr = b.get();
    ASSERT_TRUE(setStackInstrument(e.site, 2, 3, a));
    ASSERT_TRUE(setStackInstrument(e.site, 2, 7, b));
    // Null into an empty entry changes nothing but the stamps.
    std::unique_ptr<Instrument> none;
    // A fresh epoch shows that a null put still writes installStamp, though it retires nothing.
    e.worker->epoch.store(4);
    ASSERT_TRUE(setStackInstrument(e.site, 2, 9, none));
    EXPECT_TRUE(e.cells->stacks[2][9].retired.entries.empty());
    EXPECT_EQ(e.cells->installStamp, 4u);

    // Arguments are source lane and entry, then target lane and entry. The moved instrument lives
    // on in entry 7, so the source retires nothing; the one it displaces is retired in the
    // target's list.
    ASSERT_TRUE(moveStackInstrument(e.site, 2, 3, 2, 7));
    EXPECT_EQ(e.cells->stacks[2][3].load(), nullptr);
    EXPECT_EQ(e.cells->stacks[2][7].load(), aPtr);
    ASSERT_EQ(e.cells->stacks[2][7].retired.entries.size(), 1u);
    EXPECT_EQ(e.cells->stacks[2][7].retired.entries[0].instrument.get(), bPtr);
    EXPECT_TRUE(e.cells->stacks[2][3].retired.entries.empty());

    EXPECT_FALSE(moveStackInstrument(e.site, 2, 7, 6, 0));
    // Entries run from 0 to 63, so 64 is refused as a source, just as lane 6 is refused as a
    // target above.
    EXPECT_FALSE(moveStackInstrument(e.site, 2, 64, 2, 0));

    auto c = fakeInstrument("/k/c.zem", 1);
    const Instrument* cPtr = c.get();
    // Entry 64 is out of range, so the record comes straight back to the caller.
    std::unique_ptr<Instrument> back = installLayerRecord(e.site, 2, 64, std::move(c));
    EXPECT_EQ(back.get(), cPtr);
    back = installLayerRecord(e.site, 2, 7, std::move(back));
    EXPECT_EQ(back.get(), aPtr);  // handed back, not retired
    EXPECT_EQ(e.cells->stacks[2][7].retired.entries.size(), 1u);
    // Lane 9 doesn't exist, yet the instrument isn't dropped: it is parked in the retired list of
    // lane 5, entry 0.
    retireInstrument(e.site, 9, std::move(back));
    EXPECT_EQ(e.cells->stacks[5][0].retired.entries.size(), 1u);

    auto d = fakeInstrument("/k/d.zem", 1);
    // As with lanes, a refused put leaves the instrument with the caller.
    EXPECT_FALSE(setStackInstrument(e.site, 6, 0, d));
    EXPECT_NE(d, nullptr);
}

TEST(StackCells, TwoInstallsOfOneKitBuildOneDetectorConfiguration)
{
    const std::string dir = test::makeTempDir("stackwarm");
    test::KitSpec spec;
    for (int i = 0; i < 2; ++i)
        spec.rows.push_back(test::KitRow{1, 1, 1, test::toneAudio(4000, 1, 0.5, 44100, static_cast<std::uint32_t>(i + 1))});
    const std::string path = test::writeKit(spec, dir + "/warm.zem");
    core::SourceBuild build = core::AudioFileCache::acquireSource(44100.0, path);
    ASSERT_NE(build.instrument, nullptr) << build.error;
    Instrument& inst = *build.instrument;

    Engines e(true);
    // The cache belongs to the instrument, not to the stack entry, so warming it for entry 0 and
    // then entry 5 of the same lane builds once and reuses the result.
    warmDetectorConfig(e.site, 1, 0, &inst);
    warmDetectorConfig(e.site, 1, 5, &inst);
    EXPECT_EQ(inst.al6Cache.builds.load(), 1u);
    {
        // The entries are guarded by the cache's own mutex, while the build counter is atomic and
        // is read without it.
        const std::lock_guard<std::mutex> lock(inst.al6Cache.mutex);
        EXPECT_EQ(inst.al6Cache.entries.size(), 1u);
    }
    // Unprepared engines build nothing.
    core::SourceBuild other = core::AudioFileCache::acquireSource(44100.0, path);
    ASSERT_NE(other.instrument, nullptr);
    // The second acquire of the same path has a cache of its own, so its count of 0 isn't affected
    // by the build above.
    Engines cold(false);
    warmDetectorConfig(cold.site, 1, 0, other.instrument.get());
    EXPECT_EQ(other.instrument->al6Cache.builds.load(), 0u);
}

}  // namespace
}  // namespace kv6::voices
