#include "ara/AraDocument6.h"
#include "ara/AraJobRunner.h"

#include <gtest/gtest.h>

#include "support/FakeAraLink.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ara = kv6::ara;

namespace {

using TrackLink = kv6::test::FakeLink;

struct CountedJob : ara::AraAnalysisJob6 {
    std::vector<int>* destroyed;
    int id;
    CountedJob(std::vector<int>* log, int n) : destroyed(log), id(n) {}
    ~CountedJob() override { destroyed->push_back(id); }
};

}  // namespace

TEST(AraController, RegistrationNumbersStayWithTheirLinkAndTheFirstOnATrackIsTheLowest)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums, bass;
    TrackLink a, b, d, e;
    a.track = b.track = d.track = &drums;
    e.track = &bass;
    a.trackRole = b.trackRole = d.trackRole = e.trackRole = true;
    EXPECT_TRUE(c.registerInstance(&a));
    EXPECT_TRUE(c.registerInstance(&b));
    EXPECT_FALSE(c.registerInstance(&a));  // listed already: keeps place and number
    EXPECT_TRUE(c.registerInstance(&d));
    EXPECT_TRUE(c.registerInstance(&e));
    EXPECT_EQ(c.instances, (std::vector<ara::AraInstanceLink*>{&a, &b, &d, &e}));
    EXPECT_EQ(c.registrationNumbers.at(&a), 0u);
    EXPECT_EQ(c.registrationNumbers.at(&d), 2u);
    EXPECT_EQ(c.registrationCounter, 4u);

    EXPECT_TRUE(c.isFirstOnTrack(a));
    EXPECT_FALSE(c.isFirstOnTrack(b));
    EXPECT_TRUE(c.isFirstOnTrack(e));  // alone on its track

    // Only links with a track role count; a link without one is never first.
    a.trackRole = false;
    EXPECT_FALSE(c.isFirstOnTrack(a));
    EXPECT_TRUE(c.isFirstOnTrack(b));

    // Leaving removes only the leaver; the others keep order and numbers.
    c.unregisterInstance(&b);
    EXPECT_EQ(c.instances, (std::vector<ara::AraInstanceLink*>{&a, &d, &e}));
    EXPECT_EQ(c.registrationNumbers.count(&b), 0u);
    EXPECT_EQ(c.registrationNumbers.at(&d), 2u);
    EXPECT_TRUE(c.isFirstOnTrack(d));
    TrackLink stranger;
    stranger.track = &drums;
    EXPECT_FALSE(c.isFirstOnTrack(stranger));  // not registered
}

TEST(AraController, TheDepartedStoreGrowsByOneEntryBitAndRecordAtATime)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums;
    EXPECT_FALSE(c.matchDepartedTrack("Drums", {"Kit"}, 3));  // no matching rules yet: never a match
    ara::DepartedTrackInfo info;
    info.track = &drums;
    EXPECT_EQ(c.keepDepartedTrack({{1, 2, 3}, "Drums", {"Kit"}, 3}, info), 1u);
    EXPECT_EQ(c.keepDepartedTrack({{4}, "Toms", {}, 5}, {}), 2u);
    ASSERT_EQ(c.departed.size(), 2u);
    EXPECT_EQ(c.departedInfo.size(), 2u);
    EXPECT_EQ(c.departedBits, (std::vector<bool>{false, false}));
    EXPECT_EQ(c.departedGeneration, 2u);
    EXPECT_EQ(c.departed[0].stateBytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(c.departedInfo[0].track, &drums);
    EXPECT_EQ(c.departedInfo[1].weight, 1.0);
    EXPECT_TRUE(c.departedInfo[1].active);
}

TEST(AraController, DocumentWorkAndTrackMembership)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums;
    ara::AraAudioSource6 source;
    EXPECT_FALSE(c.hasWork());
    c.pendingChanges = true;
    EXPECT_TRUE(c.hasWork());
    c.pendingChanges = false;
    c.audioSources = {&source};
    EXPECT_TRUE(c.hasWork());
    EXPECT_FALSE(c.containsTrack(&drums));
    EXPECT_FALSE(c.containsTrack(nullptr));
    c.regionSequences = {&drums};
    EXPECT_TRUE(c.containsTrack(&drums));
}

TEST(AraJobRunner, CancelKeepsTheKeepItemsInOrderAndDropsTheOthersOutsideTheLock)
{
    std::vector<int> destroyed;
    auto runner = std::make_unique<ara::AraJobRunner>(nullptr);
    EXPECT_TRUE(runner->isThreadRunning());
    EXPECT_EQ(runner->getThreadName(), "Kolvaren6 ARA Analysis");
    runner->submit(nullptr, [] {}, false);  // no job: nothing queued
    EXPECT_EQ(runner->queued(), 0u);

    // The dropped items' completions note the queue's length as they go: the
    // queue is already split by then.
    struct Probe {
        ara::AraJobRunner* runner;
        std::vector<std::size_t>* seen;
        ~Probe()
        {
            if (runner != nullptr)
                seen->push_back(runner->queued());
        }
    };
    std::vector<std::size_t> seenQueued;
    for (int id = 1; id <= 4; ++id) {
        const bool keep = id == 2 || id == 4;
        std::shared_ptr<Probe> probe(new Probe{keep ? nullptr : runner.get(), &seenQueued});
        runner->submit(std::make_unique<CountedJob>(&destroyed, id), [probe] {}, keep);
    }
    EXPECT_EQ(runner->queued(), 4u);
    const std::int64_t generation = runner->generation.load();
    runner->cancelPending();
    EXPECT_EQ(runner->queued(), 2u);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 3}));
    EXPECT_EQ(seenQueued, (std::vector<std::size_t>{2, 2}));  // after the split, with the lock free
    EXPECT_EQ(runner->generation.load(), generation + 1);
    EXPECT_TRUE(runner->abort.load());

    // The kept ones go with the runner; its thread stops.
    runner.reset();
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3, 4}));
}
