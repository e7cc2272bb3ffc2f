// The store's art files and placeholder: the cache file's name, the 45-day clean-up on a
// stepped clock, the monogram, the drum word's lane, the tile made from a row and the
// tile's painting, recorded.
#include "ui/store/StoreArt.h"
#include "ui/store/StoreArtPainter.h"

#include "RecordingContext.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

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

// The tile in a 200 x 160 box at (10, 20): the background runs from the lane's colour, the
// pictogram's shapes sit in the 100-unit grid centred in the tile (P = 90, u = 0.9), the
// title box and the badge's circle and triangle are where the layout puts them.
TEST(StoreArt, PlaceholderTileShapes)
{
    const float x = 10, y = 20, w = 200, h = 160;
    const float p = 0.5625f * h, u = p / 100.0f, ox = x + w / 2 - p / 2, oy = y + h / 2 - p / 2;
    const auto box = [&](float gx, float gy, float gw, float gh) {
        return juce::Rectangle<float>(ox + gx * u, oy + gy * u, gw * u, gh * u);
    };
    const Theme& theme = Theme::get();
    struct Row {
        std::int32_t lane;
        int colourLane;
        bool cymbal, badge;
    };
    for (const Row row : {Row{-3, 0, false, false}, Row{4, 4, true, true}, Row{9, 5, true, false}}) {
        SCOPED_TRACE(row.lane);
        test::RecordingContext rec;
        juce::Graphics g(rec);
        PlaceholderArt art;
        art.lane = row.lane;
        art.monogram = "KI";
        art.title = "NORTHERN DRUMS";
        art.cymbal = row.cymbal;
        paintPlaceholderArt(g, art, row.badge, x, y, w, h);

        const auto fills = rec.ofKind(test::DrawOp::Kind::fillRect);
        ASSERT_GE(fills.size(), 2u) << rec.dump();
        ASSERT_TRUE(fills[0]->isGradient());
        EXPECT_EQ(fills[0]->rect, juce::Rectangle<float>(x, y, w, h));
        const juce::ColourGradient& bg = *fills[0]->fill.gradient;
        EXPECT_EQ(bg.getColour(0),
                  theme.colour(laneKick + row.colourLane).interpolatedWith(theme.colour(onAccent), 0.45f));
        EXPECT_EQ(bg.getColour(bg.getNumColours() - 1), theme.colour(bgDeep));
        EXPECT_EQ(bg.point2, juce::Point<float>(x + 0.82f * w, y + 0.82f * h));
        const juce::ColourGradient& vignette = *fills[1]->fill.gradient;
        EXPECT_TRUE(vignette.isRadial);
        EXPECT_EQ(vignette.point1, juce::Point<float>(x + 0.3f * w, y + 0.2f * h));

        ASSERT_NE(rec.findText("KI"), nullptr);
        const test::DrawOp* title = rec.findText("NORTHERNDRUMS");
        ASSERT_NE(title, nullptr) << rec.dump();
        EXPECT_LE(title->rect.getBottom(), y + h - 12 + 0.5f);
        EXPECT_GE(title->rect.getX(), x + 12 - 0.5f);

        // The pictogram: its outline lies inside the grid square, and its first shape is
        // the head or the cymbal, stroked 1.5 units wide.
        const juce::Colour ink = theme.colour(textBright).withAlpha(static_cast<juce::uint8>(0x46));
        const auto strokes = rec.inColour(ink);
        ASSERT_EQ(strokes.size(), 1u) << rec.dump();
        juce::Path first;
        first.addEllipse(row.cymbal ? box(10, 37, 80, 26) : box(15, 20, 70, 24));
        const juce::Rectangle<float> shape = strokes[0]->path.getBounds();
        const juce::Rectangle<float> expectedWidth = first.getBounds().expanded(0.75f * u);
        EXPECT_NEAR(shape.getX(), expectedWidth.getX(), 0.05f);
        EXPECT_NEAR(shape.getRight(), expectedWidth.getRight(), 0.05f);
        EXPECT_NEAR(shape.getY(), row.cymbal ? oy + 30 * u : expectedWidth.getY(), 0.05f);
        EXPECT_NEAR(shape.getBottom(), row.cymbal ? oy + 63 * u + 0.75f * u : oy + 78 * u + 0.75f * u, 0.05f);

        const auto badge = rec.inColour(theme.colour(bgDeep).withAlpha(static_cast<juce::uint8>(0xc7)));
        const auto arrow = rec.inColour(theme.colour(textBright));
        if (row.badge) {
            ASSERT_EQ(badge.size(), 1u);
            EXPECT_EQ(badge[0]->path.getBounds(), juce::Rectangle<float>(x + w / 2 - 27, y + h / 2 - 27, 54, 54));
            ASSERT_EQ(arrow.size(), 1u);
            const float x0 = x + w / 2 - 0.42f * 12.4f;
            EXPECT_NEAR(arrow[0]->path.getBounds().getX(), x0, 1e-3f);
            EXPECT_NEAR(arrow[0]->path.getBounds().getWidth(), 12.4f, 1e-3f);
            EXPECT_NEAR(arrow[0]->path.getBounds().getHeight(), 14.0f, 1e-3f);
        } else {
            EXPECT_TRUE(badge.empty());
            EXPECT_TRUE(arrow.empty());
        }
    }
}

}  // namespace
}  // namespace kv6::ui::store
