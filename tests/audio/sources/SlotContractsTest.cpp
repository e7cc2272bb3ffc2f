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
    EXPECT_EQ(list.freePassed(11), 0u);  // stamp + 2 must be reached
    EXPECT_EQ(list.freePassed(12), 1u);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].stamp, 11u);
    EXPECT_EQ(list.freePassed(100), 2u);
    EXPECT_TRUE(list.entries.empty());
}

TEST(CleanMorphBankPath, DropsControlBytesAndCapsAtBytes)
{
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
    const auto serial = build.instrument->serial;
    EXPECT_TRUE(checkBuildRate(build, 44100));
    EXPECT_EQ(build.instrument->serial, serial);  // already right: untouched
    EXPECT_TRUE(checkBuildRate(build, 48000));
    EXPECT_NE(build.instrument->serial, serial);
    EXPECT_TRUE(build.instrument->builtFor(48000));

    EXPECT_FALSE(checkBuildRate(build, 0));
    EXPECT_EQ(build.error, "sample-rate preparation: invalid sample rate 0");
    EXPECT_EQ(build.failureSource, kRatePreparationFailure);
    EXPECT_EQ(build.failureCode, core::AudioFileCache::RebuildInvalidRate);
    EXPECT_EQ(build.instrument, nullptr);
}

}  // namespace
}  // namespace kv6
