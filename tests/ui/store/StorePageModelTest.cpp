// The store page model: the category and search filter as one table, the drum groups and
// their rows across first and repeated loads, and the packed detail row.
#include "ui/store/StorePageModel.h"

#include <gtest/gtest.h>

namespace kv6::ui::store::logic {
namespace {

using core::store::CatalogLibrary;
using core::store::LibraryDetail;
using core::store::LibraryZem;

StoreItem item(std::string title, std::vector<std::string> categories, std::string publisher = {},
               std::string tagline = {})
{
    StoreItem i;
    i.library.libraryId = title.empty() ? "untitled" : title;
    i.library.title = std::move(title);
    i.library.categories = std::move(categories);
    i.library.publisher = std::move(publisher);
    i.library.tagline = std::move(tagline);
    return i;
}

TEST(StorePageModel, FilterTable)
{
    std::vector<std::string> many;
    for (int i = 0; i < 63; ++i)
        many.push_back("cat" + std::to_string(i));
    many.push_back("room-control");
    StorePageModel m;
    m.items = {item("Big Drums", {"percussion"}), item("Plain", {}),
               item("Tape Set", {"vintage"}, "Studio Kit Co"), item("Warm", {"acoustic"}, "", "Vintage KIT sounds"),
               item("", {"electronic"}), item("Wide", many)};
    struct Row {
        const char* name;
        std::uint8_t category;
        std::string search;
        std::vector<std::int32_t> visible;
    };
    const std::vector<Row> rows{
        {"everything, in order", 0, "", {0, 1, 2, 3, 4, 5}},
        {"percussion and a title word", 3, "drum", {0}},
        {"another category hides it", 6, "drum", {}},
        {"publisher or folded tagline only", 0, "kit", {2, 3}},
        {"no categories: hidden under any category", 1, "", {3}},
        {"an untitled row still filters", 4, "", {4}},
        {"the 64th category", 7, "", {5}},
        {"a category with no match", 5, "", {}},
        {"a value past the table selects all", 9, "", {0, 1, 2, 3, 4, 5}},
        {"the search is not folded", 0, "KIT", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m.category = row.category;
        m.search = row.search;
        m.applyFilter();
        EXPECT_EQ(m.visible, row.visible);
    }
}

LibraryDetail detailOf(const std::vector<std::string>& drums)
{
    LibraryDetail d;
    d.libraryId = "lib";
    d.description = "about";
    for (std::size_t i = 0; i < drums.size(); ++i)
        d.zems.push_back(LibraryZem{"z" + std::to_string(i), "Sound", drums[i], {}, {}});
    return d;
}

TEST(StorePageModel, GroupsAndRows)
{
    StorePageModel m;
    // "Kick" and "KICK" group together; "toms" is no tom. Two groups: nothing opens.
    m.applyDetail(detailOf({"Kick", "KICK", "toms"}));
    EXPECT_TRUE(m.detailLoaded);
    EXPECT_EQ(m.detailDescription, "about");
    EXPECT_EQ(m.groups[0], (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(m.groups[4], (std::vector<std::int32_t>{2}));
    EXPECT_EQ(m.groupOpen, (std::array<bool, 5>{}));
    EXPECT_EQ(m.detailRows, (std::vector<DetailRow>{DetailRow::make(1, 0, -1), DetailRow::make(1, 4, -1)}));

    // The user opens group 4; the same library fetched again keeps it open.
    m.groupOpen[4] = true;
    m.applyDetail(detailOf({"Kick", "KICK", "toms"}));
    EXPECT_TRUE(m.groupOpen[4]);
    EXPECT_EQ(m.detailRows.size(), 3u);
    // A group that became empty closes.
    m.applyDetail(detailOf({"kick"}));
    EXPECT_FALSE(m.groupOpen[4]);

    // A fresh detail of snares alone opens group 1: one header, a row per sound.
    StorePageModel s;
    s.applyDetail(detailOf({"snare", "Snare"}));
    EXPECT_TRUE(s.groupOpen[1]);
    EXPECT_EQ(s.detailRows, (std::vector<DetailRow>{DetailRow::make(1, 1, -1), DetailRow::make(0, 1, 0),
                                                    DetailRow::make(0, 1, 1)}));
    // No sounds: no rows, every group closed.
    StorePageModel e;
    e.groupOpen.fill(true);
    e.applyDetail(detailOf({}));
    EXPECT_TRUE(e.detailRows.empty());
    EXPECT_EQ(e.groupOpen, (std::array<bool, 5>{}));
    for (const auto& [drum, group] : std::vector<std::pair<std::string, int>>{
             {"tom", 2}, {"HAT", 3}, {"ride", 3}, {"Crash", 3}, {"", 4}, {"cymbal", 4}})
        EXPECT_EQ(drumGroupOf(drum), group) << drum;
}

TEST(StorePageModel, DetailRowPacking)
{
    for (std::uint8_t kind : {0, 1})
        for (std::uint8_t group = 0; group < 5; ++group)
            for (std::int32_t index : {-1, 0, 1, 65535, 2147483647}) {
                const DetailRow r = DetailRow::make(kind, group, index);
                EXPECT_EQ(r.kind(), kind);
                EXPECT_EQ(r.group(), group);
                EXPECT_EQ(r.index(), index);
                EXPECT_EQ(r.bits & 0xFFFF0000ull, 0u);  // bits 16-31 stay clear
            }
    EXPECT_EQ(DetailRow::make(1, 3, -1).bits, 0xFFFFFFFF00000301ull);
}

}  // namespace
}  // namespace kv6::ui::store::logic
