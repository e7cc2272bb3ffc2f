// The store's art files and placeholder: the cache file's name, the 45-day clean-up on a
// stepped clock, the monogram, the drum word's lane and the tile made from a row.
#include "ui/store/StoreArt.h"

#include "runtime/AppDataFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kv6::ui::store {
namespace {

void setUsedAt(const juce::File& f, std::int64_t ms)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    ASSERT_EQ(::utimensat(AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0), 0);
}

TEST(StoreArt, CacheFileAndPrune)
{
    const juce::File folder = storeArtFolder();
    ASSERT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder, appDataFolder().getChildFile("StoreArt"));
    // sha256("https://media.test/a.png") in hex, then ".art"; one byte more is another file.
    const juce::File a = artCacheFile("https://media.test/a.png");
    EXPECT_EQ(a.getParentDirectory(), folder);
    EXPECT_EQ(a.getFileName().length(), 68);
    EXPECT_TRUE(a.getFileName().endsWith(".art"));
    EXPECT_NE(a, artCacheFile("https://media.test/a.png?"));

    const std::int64_t now = 1767225600000;  // a fixed "now" the test steps from
    const juce::File old = folder.getChildFile("old.art"), recent = folder.getChildFile("recent.art"),
                     other = folder.getChildFile("notes.txt"), nested = folder.getChildFile("sub").getChildFile("x.art");
    for (const juce::File& f : {old, recent, other})
        ASSERT_TRUE(f.replaceWithText("x"));
    ASSERT_TRUE(nested.getParentDirectory().createDirectory());
    ASSERT_TRUE(nested.replaceWithText("x"));
    setUsedAt(old, now - kStoreArtKeepMs - 1);
    setUsedAt(recent, now - kStoreArtKeepMs + 1);
    for (const juce::File& f : {other, nested})
        setUsedAt(f, now - 10 * kStoreArtKeepMs);
    pruneStoreArt(folder, now);
    EXPECT_FALSE(old.exists());
    EXPECT_TRUE(recent.exists());
    EXPECT_TRUE(other.exists());
    EXPECT_TRUE(nested.exists());
    pruneStoreArt(folder.getChildFile("missing"), now);  // no folder: nothing
}

TEST(StoreArt, MonogramLaneAndTile)
{
    for (const auto& [title, mono] : std::vector<std::pair<std::string, const char*>>{
             {"808 Kit", "KI"}, {"2024", "Z6"}, {"", "Z6"}, {"\xC3\xA9l", "L"}, {"ab", "AB"}, {"x", "X"}})
        EXPECT_EQ(artMonogram(title), juce::String(mono)) << title;
    for (const auto& [word, lane] : std::vector<std::pair<std::string, int>>{
             {"kick", 0}, {"snare", 1}, {"hat", 2}, {"tom", 3}, {"ride", 4}, {"crash", 5},
             {"Kick", 6}, {"toms", 6}, {"hats", 6}, {"", 6}})
        EXPECT_EQ(laneIndexOfDrumWord(word), lane) << word;
    EXPECT_EQ(placeholderColourLane(9), 5);
    EXPECT_EQ(placeholderColourLane(-1), 0);
    EXPECT_EQ(placeholderColourLane(3), 3);

    core::store::CatalogLibrary row;
    row.title = "808 Kit";
    row.publisher = "Tape Co";
    PlaceholderArt art = placeholderFor(row, true);
    EXPECT_EQ(art.lane, 1);  // no drums: the snare's
    EXPECT_EQ(art.monogram, "KI");
    EXPECT_EQ(art.title, "TAPE CO");
    EXPECT_FALSE(art.cymbal);
    row.drums = {"ride", "kick"};
    EXPECT_TRUE(placeholderFor(row, true).cymbal);
    EXPECT_FALSE(placeholderFor(row, false).cymbal);  // never in the detail
    row.drums = {"toms"};
    art = placeholderFor(row, true);
    EXPECT_EQ(art.lane, 6);
    EXPECT_EQ(placeholderColourLane(art.lane), 5);  // the crash colour, with the drum
    EXPECT_FALSE(art.cymbal);
}

}  // namespace
}  // namespace kv6::ui::store
