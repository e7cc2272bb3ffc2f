// The store page's chrome, recorded and driven: where its controls go below and from a
// 1900 px page, which pills show for the model, the canvas's height for lists and an
// open library, the title and notice, Escape with and without a library or a modifier,
// the search and category filters, and the page squeezed or stretched.
#include "ui/store/StorePage.h"

#include "RecordingContext.h"
#include "support/MessagePump.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::store {
namespace {

using core::store::PackProgress;

logic::StoreItem pageItem(const std::string& id, const std::string& category)
{
    logic::StoreItem it;
    it.library.libraryId = id;
    it.library.title = "Title " + id;
    it.library.categories = {category};
    it.library.downloadable = true;
    it.progress.packId = id;
    return it;
}

// The page fed by a syncModel hook that copies `source` in, as the store wiring does.
struct PageFixture {
    logic::StorePageModel source;
    int closes = 0, syncs = 0;
    std::vector<std::string> details;
    std::unique_ptr<StorePage> page;

    explicit PageFixture(int w = 1600, int h = 1000)
    {
        StorePage::Hooks hooks;
        hooks.close = [this] { ++closes; };
        hooks.fetchDetail = [this](const std::string& id) { details.push_back(id); };
        hooks.syncModel = [this](logic::StorePageModel& m) {
            ++syncs;
            m.items = source.items;
            m.catalogOk = source.catalogOk;
            m.applyFilter();
        };
        page = std::make_unique<StorePage>(std::move(hooks));
        page->setSize(w, h);
    }
};

int statePillWidth(const StorePage& page)
{
    const float w = widgets::textWidth(widgets::makeFont(widgets::FontSpec{10.5f, 800, 1.5f}), "OFFLINE").width;
    EXPECT_EQ(page.statePill.fontSpec().size, 10.5f);
    return static_cast<int>(std::ceil(w + 24.0f));
}

TEST(StorePage, ChromeBelowAndFrom1900)
{
    struct Row {
        int width, contentWidth;
        bool wide;
    };
    for (const Row row : {Row{1600, 1456, false}, Row{1899, 1456, false}, Row{1900, 1876, true}, Row{2400, 2376, true}}) {
        SCOPED_TRACE(row.width);
        PageFixture f(row.width, 1000);
        StorePage& p = *f.page;
        EXPECT_EQ(p.contentWidth, row.contentWidth);
        EXPECT_EQ(p.wide, row.wide);
        EXPECT_EQ(p.backPill.getBounds(), juce::Rectangle<int>(24, 16, 92, 34));
        EXPECT_EQ(p.closeButton.getBounds(), juce::Rectangle<int>(row.contentWidth - 34, 16, 34, 34));
        const int g = statePillWidth(p);
        EXPECT_EQ(p.statePill.getBounds(), juce::Rectangle<int>(row.contentWidth - 46 - g, 21, g, 24));
        EXPECT_EQ(p.searchBox.getBounds(), juce::Rectangle<int>(row.contentWidth - 46 - g - 310, 19, 300, 28));
        int segments = 0;
        for (int i = 0; i < 8; ++i)
            segments += p.categoryFilter.segmentWidth(i);
        EXPECT_EQ(p.categoryFilter.getBounds(),
                  juce::Rectangle<int>(24, 78, std::min(row.contentWidth - 24, segments), 28));
        EXPECT_EQ(p.listViewport.getBounds(), juce::Rectangle<int>(0, 118, row.contentWidth + 15, 864));
    }
    PageFixture f;
    EXPECT_EQ(f.page->getName(), "Store page");
    EXPECT_EQ(f.page->getTitle(), "Store");
    EXPECT_EQ(f.page->categoryFilter.labels,
              juce::StringArray({"ALL", "ACOUSTIC", "VINTAGE", "PERCUSSION", "ELECTRONIC", "PROCESSED", "DRIVE", "ROOM"}));
    EXPECT_EQ(f.page->categoryFilter.selected, 0);
    EXPECT_EQ(f.page->closeButton.getName(), "Close store");
    EXPECT_EQ(f.page->backPill.getName(), "Back to all libraries");
    EXPECT_EQ(f.page->canvas.getName(), "Store canvas");
}

TEST(StorePage, PillsFollowTheModel)
{
    PageFixture f;
    StorePage& p = *f.page;
    EXPECT_FALSE(p.backPill.isVisible());
    EXPECT_FALSE(p.statePill.isVisible());  // until the first chrome update
    p.refresh();
    EXPECT_EQ(f.syncs, 1);
    EXPECT_TRUE(p.statePill.isVisible());
    EXPECT_EQ(p.statePill.caption, "OFFLINE");
    f.source.catalogOk = true;
    f.source.items = {pageItem("a", "vintage")};
    p.refreshFromModel();  // the editor's poll
    EXPECT_EQ(f.syncs, 2);
    EXPECT_FALSE(p.statePill.isVisible());
    EXPECT_FALSE(p.backPill.isVisible());
    p.model.selectedId = "a";
    p.updateChrome();
    EXPECT_EQ(f.syncs, 2);
    EXPECT_TRUE(p.backPill.isVisible());
}

// The title moves right of the back pill; the notice goes in amber after it, only when set.
TEST(StorePage, TitleAndNotice)
{
    PageFixture f;
    StorePage& p = *f.page;
    const auto paintRuns = [&p] {
        auto rec = std::make_unique<test::RecordingContext>();
        juce::Graphics g(*rec);
        p.paint(g);
        return rec;
    };
    auto rec = paintRuns();
    const auto* title = rec->findText("STORE");
    ASSERT_NE(title, nullptr) << rec->dump();
    EXPECT_EQ(title->colour(), Theme::get().colour(textBright));
    EXPECT_NEAR(title->origins.front().x, 24.0f, 1.0f);
    EXPECT_EQ(rec->textRuns().size(), 1u);
    EXPECT_TRUE(rec->inColour(Theme::get().colour(warn)).empty());

    p.model.selectedId = "x";
    p.notice = "No audio";
    p.updateChrome();
    rec = paintRuns();
    title = rec->findText("STORE");
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(title->origins.front().x, 132.0f, 1.0f);
    const auto* notice = rec->findText("Noaudio");
    ASSERT_NE(notice, nullptr) << rec->dump();
    EXPECT_EQ(notice->colour(), Theme::get().colour(warn));
    const float storeWidth =
        widgets::textWidth(widgets::makeFont(widgets::FontSpec{20.0f, 800, 3.0f}), "STORE").width;
    EXPECT_NEAR(notice->origins.front().x, 132.0f + std::ceil(storeWidth) + 16.0f, 1.0f);
}

TEST(StorePage, CanvasHeight)
{
    struct Row {
        int pageWidth, cards, height;
    };
    // Three 374 px cards with 40 px between rows; from 1900 px three wide 210 px cards a
    // row with 20 px between; 30 px below the last row; never under the viewport.
    const std::vector<Row> rows = {{1600, 0, 30}, {1600, 1, 444}, {1600, 4, 858}, {1600, 9, 1272},
                                   {1900, 4, 490}, {2600, 4, 260}, {1900, 0, 30}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.pageWidth << " " << row.cards);
        PageFixture f(row.pageWidth, 1000);
        f.source.catalogOk = true;
        for (int i = 0; i < row.cards; ++i)
            f.source.items.push_back(pageItem(std::to_string(i), "vintage"));
        f.page->refresh();
        EXPECT_EQ(f.page->contentHeight(), row.height);
        EXPECT_EQ(f.page->canvas.getHeight(), std::max(row.height, f.page->listViewport.getHeight()));
        EXPECT_EQ(f.page->canvas.getWidth(),
                  std::max(f.page->contentWidth, f.page->listViewport.getWidth() - 8));
    }
    PageFixture f;
    f.page->model.selectedId = "a";
    f.page->model.detailRows.resize(3);
    // An open library that is not (or no longer) in the catalogue: the 450 px header.
    EXPECT_EQ(f.page->contentHeight(), 450 + 3 * 56 + 40);
}

TEST(StorePage, EscapeAndItsModifiers)
{
    PageFixture f;
    StorePage& p = *f.page;
    f.source.catalogOk = true;
    f.source.items = {pageItem("a", "vintage"), pageItem("b", "drive")};
    p.refresh();
    const juce::KeyPress escape(juce::KeyPress::escapeKey);
    for (const juce::ModifierKeys mods : {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                                          juce::ModifierKeys::altModifier})
        EXPECT_FALSE(p.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, mods, 0)));
    EXPECT_FALSE(p.keyPressed(juce::KeyPress('a')));
    EXPECT_EQ(f.closes, 0);

    // A card opens its library; Escape returns to the list and keeps the page open.
    p.canvas.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {40.0f, 40.0f}, {}, 0.0f,
                                        0.0f, 0.0f, 0.0f, 0.0f, &p.canvas, &p.canvas, juce::Time(), {40.0f, 40.0f},
                                        juce::Time(), 1, false));
    EXPECT_EQ(p.model.selectedId, "a");
    EXPECT_EQ(f.details, std::vector<std::string>{"a"});
    EXPECT_TRUE(p.backPill.isVisible());
    EXPECT_TRUE(p.keyPressed(escape));
    EXPECT_TRUE(p.model.selectedId.empty());
    EXPECT_FALSE(p.backPill.isVisible());
    EXPECT_EQ(f.closes, 0);
    // On the list Escape closes.
    EXPECT_TRUE(p.keyPressed(escape));
    EXPECT_EQ(f.closes, 1);
    // The close button closes too; an empty close hook is skipped.
    p.closeButton.triggerClick();
    test::pumpUntil([&f] { return f.closes == 2; }, 2000);
    EXPECT_EQ(f.closes, 2);
    p.hooks.close = nullptr;
    EXPECT_TRUE(p.keyPressed(escape));
}

TEST(StorePage, SearchAndCategory)
{
    PageFixture f;
    StorePage& p = *f.page;
    f.source.catalogOk = true;
    f.source.items = {pageItem("rock", "vintage"), pageItem("jazz", "drive"), pageItem("Roomy", "room-control")};
    p.refresh();
    ASSERT_EQ(p.model.visible.size(), 3u);
    // The field tells its owner a little later, as it does for typing.
    p.searchBox.editor.setText(juce::String::fromUTF8("R\xC3\x96"), true);
    ASSERT_TRUE(test::pumpUntil([&p] { return !p.model.search.empty(); }, 2000));
    EXPECT_EQ(p.model.search, "r\xC3\x96");  // only ASCII letters are lowered
    EXPECT_TRUE(p.model.visible.empty());
    p.searchBox.editor.setText("RO", true);
    ASSERT_TRUE(test::pumpUntil([&p] { return p.model.search == "ro"; }, 2000));
    EXPECT_EQ(p.model.visible.size(), 2u);
    p.searchBox.editor.setText("", true);
    ASSERT_TRUE(test::pumpUntil([&p] { return p.model.search.empty(); }, 2000));
    p.categoryFilter.onChange(7);
    EXPECT_EQ(p.model.category, 7);
    EXPECT_EQ(p.model.visible, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(p.canvas.getHeight(), std::max(444, p.listViewport.getHeight()));
}

// A detail answer that arrives after Escape closed the page reaches nothing: the hooks'
// completions find the page through a handle that empties with it.
TEST(StorePage, LateDetailReachesNoClosedPage)
{
    PageFixture f;
    std::function<void()> late;
    f.page->hooks.fetchDetail = [&f, &late](const std::string&) {
        late = [open = f.page->handle()] {
            if (open.updateChrome)
                open.updateChrome();
        };
    };
    f.source.catalogOk = true;
    f.source.items = {pageItem("a", "vintage")};
    f.page->refresh();
    f.page->canvas.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {40.0f, 40.0f}, {},
                                              0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &f.page->canvas, &f.page->canvas,
                                              juce::Time(), {40.0f, 40.0f}, juce::Time(), 1, false));
    ASSERT_TRUE(late);
    const juce::KeyPress escape(juce::KeyPress::escapeKey);
    EXPECT_TRUE(f.page->keyPressed(escape));
    EXPECT_TRUE(f.page->keyPressed(escape));
    EXPECT_EQ(f.closes, 1);
    f.page.reset();  // the overlay host deletes it
    late();          // nothing to reach, nothing happens
}

// Squeezed and stretched pages with an unruly card keep every control's rectangle
// non-negative, nothing paints a rectangle of negative size, and the long title stays
// inside its card.
TEST(StorePage, SqueezedAndStretched)
{
    for (const juce::Point<int> size : {juce::Point<int>{300, 200}, juce::Point<int>{4000, 2500}}) {
        SCOPED_TRACE(size.toString());
        PageFixture f(size.x, size.y);
        // A card with a 2,000-character title and tagline, 40 categories and no art.
        logic::StoreItem odd = pageItem("odd", "vintage");
        odd.library.title = std::string(2000, 'T');
        odd.library.tagline = std::string(2000, 'g');
        for (int i = 0; i < 40; ++i)
            odd.library.categories.push_back("category " + std::to_string(i));
        f.source.catalogOk = true;
        f.source.items = {odd, pageItem("b", "drive")};
        f.page->refresh();
        ASSERT_EQ(f.page->model.visible.size(), 2u);
        for (auto* child : f.page->getChildren()) {
            EXPECT_GE(child->getWidth(), 0) << child->getName();
            EXPECT_GE(child->getHeight(), 0) << child->getName();
        }
        EXPECT_GE(f.page->listViewport.getHeight(), 0);
        test::RecordingContext rec;
        juce::Graphics g(rec);
        f.page->paint(g);
        f.page->canvas.paint(g);
        for (const auto& op : rec.ops) {
            EXPECT_GE(op.rect.getWidth(), 0.0f);
            EXPECT_GE(op.rect.getHeight(), 0.0f);
        }
        // The long title is cut to its card: no glyph run reaches past the card's edge.
        const CardPlace place = cardPlace(0, f.page->contentWidth, f.page->wide);
        bool title = false;
        for (const auto* run : rec.textRuns())
            if (run->text.startsWith("TTTT")) {
                title = true;
                EXPECT_LE(run->rect.getRight(), static_cast<float>(place.card.getRight())) << run->text.length();
                EXPECT_LT(run->text.length(), 2000);
            }
        EXPECT_TRUE(title);
    }
}

}  // namespace
}  // namespace kv6::ui::store
