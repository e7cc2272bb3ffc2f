/*
 * Checks how a drum class is guessed from text, in three layers: a name is split into lower-case
 * words, the first word that matches decides the class, and for a path the file stem is tried
 * before its parent folders.
 */
#include "format/instruments/DrumClassGuess.h"

#include <gtest/gtest.h>

namespace kv6 {
namespace {

TEST(SplitNameWords, CamelAndSeparators)
{
    using W = std::vector<std::string>;
    EXPECT_EQ(core::splitNameWords("HHOpen2x", true), (W {"hh", "open", "x"}));
    EXPECT_EQ(core::splitNameWords("KickDrum", true), (W {"kick", "drum"}));
    EXPECT_EQ(core::splitNameWords("KickDrum", false), (W {"kickdrum"}));
    EXPECT_EQ(core::splitNameWords("Snare_01-top 2", false), (W {"snare", "top"}));
    EXPECT_EQ(core::splitNameWords("123 -_", true), W {});
}

TEST(GuessDrumClassFromName, FirstMatchingWordDecides)
{
    // The classes are 0 kick, 1 snare, 2 hat, 3 tom, 4 cymbal and 5 unknown. "KickDrum" gives 5
    // because it stays one word here, and "bass" counts as a kick with "drum" but not with
    // "guitar".
    const struct {
        const char* name;
        int drum;
    } cases[] = {
        {"Bass Drum 1", 0}, {"HiHat_open", 2}, {"Crashes", 4}, {"KickDrum", 5}, {"bass guitar", 5},
        {"SD rim", 1},      {"Tom 3 low", 3},  {"ride bell", 4}, {"snr", 5},    {"hh kick", 2},
        {"bassdrums", 0},   {"", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::guessDrumClassFromName(c.name), c.drum) << c.name;
}

TEST(GuessDrumClass, StemThenParentFolders)
{
    EXPECT_EQ(lib::guessDrumClass("/lib/Snares/sn-01.wav"), 1);
    EXPECT_EQ(lib::guessDrumClass("/lib/Kicks/hard/x1.wav"), 0);  // two folders up
    EXPECT_EQ(lib::guessDrumClass("/Toms/a/b/c/x1.wav"), 5);      // beyond three folders
    EXPECT_EQ(lib::guessDrumClass("/lib/Snares/Kick 1.wav"), 0);  // the stem wins
    EXPECT_EQ(lib::guessDrumClass("C:\\Drums\\Hats\\closed.wav"), 2);
    EXPECT_EQ(fmt::guessKitDrumClass("/kits/Ride Kit.zem"), 4);
    EXPECT_EQ(lib::guessDrumClass(""), 5);
}

}  // namespace
}  // namespace kv6
