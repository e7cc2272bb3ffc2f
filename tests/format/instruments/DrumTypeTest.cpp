/*
 * Pins the mappings between lanes, drum types and fingerprint classes, including what out-of-range
 * numbers give.
 */
#include "format/instruments/DrumType.h"

#include <gtest/gtest.h>

namespace {

using kv6::lib::DrumType;

TEST(DrumType, LanesToDrumTypes)
{
    // Lanes 4 and 5 both give Cymbal, so a lane cannot be recovered from its type.
    const DrumType expected[] = {DrumType::Kick, DrumType::Snare, DrumType::Hat,
                                 DrumType::Tom,  DrumType::Cymbal, DrumType::Cymbal};
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(kv6::lib::laneDrumType(lane), expected[lane]) << lane;
    EXPECT_EQ(kv6::lib::laneDrumType(-1), DrumType::None);
    EXPECT_EQ(kv6::lib::laneDrumType(6), DrumType::None);
}

// Fingerprint classes: 0 kick, 1 snare, 2 toms, 3 cymbals, 4 hat, 5 unknown.
TEST(DrumType, FingerprintClassesBothWays)
{
    // One table serves both directions, so the two functions must stay exact inverses.
    const std::pair<DrumType, std::uint8_t> pairs[] = {
        {DrumType::Kick, 0}, {DrumType::Snare, 1}, {DrumType::Hat, 4},
        {DrumType::Tom, 2},  {DrumType::Cymbal, 3}, {DrumType::None, 5},
    };
    for (const auto& [type, fingerprintClass] : pairs) {
        EXPECT_EQ(kv6::lib::fingerprintClassOf(type), fingerprintClass);
        EXPECT_EQ(kv6::lib::drumTypeOfFingerprintClass(fingerprintClass), type);
    }
    // Unknown values on either side fall back to the none pair, None and 5, instead of failing.
    EXPECT_EQ(kv6::lib::fingerprintClassOf(static_cast<DrumType>(9)), 5);
    EXPECT_EQ(kv6::lib::drumTypeOfFingerprintClass(6), DrumType::None);
    EXPECT_EQ(kv6::lib::drumTypeOfFingerprintClass(255), DrumType::None);
}

}  // namespace
