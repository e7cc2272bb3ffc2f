#include "ara/AraDocument6.h"

#include <gtest/gtest.h>

#include "support/FakeAraLink.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ara = kv6::ara;

namespace {

using TrackLink = kv6::test::FakeLink;

}  // namespace

TEST(AraController, RegistrationNumbersStayWithTheirLinkAndThePrimaryOnATrackIsTheFirstRegistered)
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

    EXPECT_TRUE(ara::isPrimaryInstance(c, &a));
    EXPECT_FALSE(ara::isPrimaryInstance(c, &b));
    EXPECT_TRUE(ara::isPrimaryInstance(c, &e));  // alone on its track
    EXPECT_FALSE(ara::isPrimaryInstance(c, nullptr));

    // Only links with a track role count; a link without one is never first.
    a.trackRole = false;
    EXPECT_FALSE(ara::isPrimaryInstance(c, &a));
    EXPECT_TRUE(ara::isPrimaryInstance(c, &b));

    // Leaving removes only the leaver; the others keep order and numbers.
    c.unregisterInstance(&b);
    EXPECT_EQ(c.instances, (std::vector<ara::AraInstanceLink*>{&a, &d, &e}));
    EXPECT_EQ(c.registrationNumbers.count(&b), 0u);
    EXPECT_EQ(c.registrationNumbers.at(&d), 2u);
    EXPECT_TRUE(ara::isPrimaryInstance(c, &d));
    TrackLink stranger;
    stranger.track = &drums;
    EXPECT_FALSE(ara::isPrimaryInstance(c, &stranger));  // not registered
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

TEST(AraController, TrackMembership)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums;
    EXPECT_FALSE(c.containsTrack(&drums));
    EXPECT_FALSE(c.containsTrack(nullptr));
    c.regionSequences = {&drums};
    EXPECT_TRUE(c.containsTrack(&drums));
}

