// The store's library list, recorded and clicked: the grid's numbers, the edges of a
// card's hit area, what a click on the action button or elsewhere on a card does, the
// empty messages, and one card's painting.
#include "ui/store/StoreListCanvas.h"

#include "RecordingContext.h"
#include "ui/store/StoreItems.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

namespace kv6::ui::store {
namespace {

using core::store::PackProgress;

// The title is derived from the id, so "rock" gives "Title rock" and recorded texts are
// predictable. State, installed and downloadable are set independently, which allows pairs such as
// a failed download of a library that is not downloadable.
logic::StoreItem item(const std::string& id, std::uint8_t state, bool installed, bool downloadable)
{
    logic::StoreItem it;
    it.library.libraryId = id;
    it.library.title = "Title " + id;
    it.library.publisher = "Northern Drums";
    it.library.tagline = "Dry kits";
    it.library.categories = {"vintage"};
    it.library.downloadable = downloadable;
    it.installed = installed;
    it.progress.state = state;
    it.progress.packId = id;
    return it;
}

juce::MouseEvent mouseAt(juce::Component& c, juce::Point<int> p)
{
    // The point serves as both the current and the mouse-down position, with one click, no drag
    // and no modifier flags. A handler that required the left button's flag would ignore this
    // event.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), p.toFloat(), juce::Time(), 1, false);
}

TEST(StoreListCanvas, GridNumbers)
{
    // One pixel of width switches the result: 1899 still gives 1456, while 1900 gives 1900 - 24 =
    // 1876.
    EXPECT_EQ(storeContentWidth(1899), 1456);
    EXPECT_EQ(storeContentWidth(1900), 1876);
    // Columns are 484 apart, a 464 card plus a 20 gap, starting at x 24. Index 2 closes the first
    // row and ends exactly at the content width.
    const CardPlace third = cardPlace(2, 1456, false);
    EXPECT_EQ(third.card.getRight(), 24 + 2 * 484 + 464);
    EXPECT_EQ(third.card.getRight(), 1456);
    // Index 3 wraps to column 0 of the second row. The first row's cards end at y 384, so 40 px
    // lie between the rows.
    EXPECT_EQ(cardPlace(3, 1456, false).card, juce::Rectangle<int>(24, 424, 464, 374));
    EXPECT_EQ(cardPlace(0, 1456, false).x0, 38);
    // With three columns, index 4 is row 1, column 1 (4 / 3 and 4 % 3). Its x is 24 + 604 + 20 =
    // 648, and x0 sits 224 px further in, against 14 px in the other layout.
    const CardPlace wide = cardPlace(4, 1876, true);
    EXPECT_EQ(wide.card.getWidth(), (1872 - 60) / 3);
    EXPECT_EQ(wide.card.getWidth(), 604);
    EXPECT_EQ(wide.card, juce::Rectangle<int>(24 + 624, 240, 604, 210));
    EXPECT_EQ(wide.base, 394);
    EXPECT_EQ(wide.x0, 648 + 224);
    EXPECT_EQ(cardPlace(0, 300, true).card.getWidth(), 276);  // one column however narrow
    // The button keeps 14 px from the card's sides and bottom: 24 + 14 = 38, 464 - 28 = 436, and
    // 336 + 34 = 370 against a card bottom of 384.
    EXPECT_EQ(cardPlace(0, 1456, false).actionButton(), juce::Rectangle<int>(38, 336, 436, 34));
}

TEST(StoreListCanvas, ClicksAndHover)
{
    logic::StorePageModel model;
    // The flags separate the rules: "installed" is not downloadable, so being installed must be
    // enough for its click, and "busy" is downloadable, so its state alone must block it.
    model.items = {item("installed", PackProgress::Idle, true, false), item("busy", PackProgress::Downloading, false, true),
                   item("closed", PackProgress::Idle, false, false), item("failed", PackProgress::Failed, false, false)};
    model.catalogOk = true;
    model.applyFilter();
    // The click loop below uses 0 to 3 as card positions, which holds only if the filter kept all
    // four items.
    ASSERT_EQ(model.visible.size(), 4u);
    std::vector<std::string> installs, details;
    int before = 0, after = 0;
    StoreHooks hooks;
    hooks.install = [&](const std::string& id) { installs.push_back(id); };
    hooks.fetchDetail = [&](const std::string& id) { details.push_back(id); };
    StoreListCanvas::Links links;
    // Links takes plain pointers, so the model and the hooks are declared before the canvas and
    // outlive it.
    links.model = &model;
    links.hooks = &hooks;
    links.beforeOpen = [&] { ++before; };
    links.afterOpen = [&] { ++after; };
    StoreListCanvas canvas(links);
    canvas.setSize(1456, 900);

    // Edges: the right and bottom edges are outside.
    canvas.mouseMove(mouseAt(canvas, {24, 10}));
    EXPECT_EQ(canvas.hoveredCard, 0);
    // Card 0 spans x 24 to 487, so 488 is the first pixel of the gap before card 1 at 508.
    canvas.mouseMove(mouseAt(canvas, {488, 200}));
    EXPECT_EQ(canvas.hoveredCard, -1);
    canvas.mouseMove(mouseAt(canvas, {30, 384}));
    EXPECT_EQ(canvas.hoveredCard, -1);
    canvas.mouseMove(mouseAt(canvas, {1455, 383}));
    EXPECT_EQ(canvas.hoveredCard, 2);
    canvas.mouseExit(mouseAt(canvas, {0, 0}));
    EXPECT_EQ(canvas.hoveredCard, -1);

    // The action buttons: installed reinstalls, busy does nothing, neither installed nor
    // downloadable does nothing, failed retries.
    for (int i = 0; i < 4; ++i) {
        const juce::Rectangle<int> button = cardPlace(i, 1456, false).actionButton();
        canvas.mouseDown(mouseAt(canvas, button.getCentre()));
    }
    EXPECT_EQ(installs, (std::vector<std::string>{"installed", "failed"}));
    // A click on a button that does nothing must not fall through to the card and open its detail.
    EXPECT_TRUE(details.empty());
    EXPECT_TRUE(model.selectedId.empty());

    // Elsewhere on a card: the detail opens, reset, and its fetch is asked for.
    model.detailLoaded = true;
    // Leftovers of an earlier detail are planted here, so that the reset on opening another card
    // can be seen.
    model.detailRows = {logic::DetailRow::make(1, 0, 0)};
    model.groupOpen.fill(true);
    // Card 2 starts at x 24 + 2 * 484 = 992, so the click lands at (997, 15), well above the
    // button at y 336. The item cannot be installed, yet its detail opens.
    canvas.mouseDown(mouseAt(canvas, cardPlace(2, 1456, false).card.getTopLeft() + juce::Point<int>(5, 5)));
    EXPECT_EQ(model.selectedId, "closed");
    EXPECT_EQ(details, std::vector<std::string>{"closed"});
    EXPECT_FALSE(model.detailLoaded);
    EXPECT_TRUE(model.detailRows.empty());
    EXPECT_FALSE(model.groupOpen[0]);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    // Outside every card nothing happens.
    canvas.mouseDown(mouseAt(canvas, {5, 5}));
    EXPECT_EQ(details.size(), 1u);
}

TEST(StoreListCanvas, EmptyMessages)
{
    logic::StorePageModel model;
    StoreListCanvas::Links links;
    links.model = &model;
    struct Row {
        bool items, catalogOk, configured;
        juce::String text;
    };
    // The search text stays set for all four rows, so the first message must depend on there being
    // items that the filter hid, not on the search alone.
    const std::vector<Row> rows = {
        {true, true, true, "No libraries match that search."},
        {false, true, true, "The store has no libraries yet."},
        {false, false, true, juce::String::fromUTF8("The store is unreachable \xE2\x80\x94 check your connection.")},
        {false, false, false, "The store is not available."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        model.items.clear();
        if (row.items)
            model.items.push_back(item("a", PackProgress::Idle, false, true));
        model.catalogOk = row.catalogOk;
        model.search = "nothing like it";
        model.applyFilter();
        links.storeConfigured = row.configured;
        StoreListCanvas canvas(links);
        EXPECT_EQ(canvas.emptyMessage(), row.text);
        test::RecordingContext rec;
        juce::Graphics g(rec);
        canvas.paint(g);
        const auto runs = rec.textRuns();
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs[0]->colour(), Theme::get().colour(textMuted));
    }
}

// One installed card, hovered: its box, the art well's separator, the texts in order, the
// hovered action face, and the status line; no progress bar while idle.
TEST(StoreListCanvas, OneCardPainted)
{
    logic::StorePageModel model;
    model.items = {item("rock", PackProgress::Idle, true, true)};
    model.catalogOk = true;
    model.applyFilter();
    StoreListCanvas::Links links;
    links.model = &model;
    StoreListCanvas canvas(links);
    canvas.hoveredCard = 0;
    test::RecordingContext rec;
    juce::Graphics g(rec);
    canvas.paint(g);
    const Theme& theme = Theme::get();
    EXPECT_FALSE(rec.inColour(theme.colour(borderBright)).empty()) << rec.dump();
    bool separator = false;
    // The line runs one pixel inside the card on both sides: 24 + 1 = 25 and 464 - 2 = 462. It may
    // be recorded as a path or as a rectangle, and either form counts.
    for (const auto* op : rec.inColour(theme.colour(borderSoft)))
        separator = separator || op->path.getBounds() == juce::Rectangle<float>(25, 186, 462, 1)
                    || op->rect == juce::Rectangle<float>(25, 186, 462, 1);
    EXPECT_TRUE(separator) << rec.dump();
    ASSERT_NE(rec.findText("NorthernDrums"), nullptr);
    ASSERT_NE(rec.findText("Titlerock"), nullptr);
    ASSERT_NE(rec.findText("RE-DOWNLOAD"), nullptr) << rec.dump();
    // The literal is split after \x94 because the "c" that follows is a hex digit and would
    // otherwise be read as part of the escape.
    const auto* status = rec.findText(juce::String::fromUTF8("Inyourlibrary\xE2\x80\x94" "clicktoreinstall"));
    if (status == nullptr) {
        bool found = false;
        // The dash may be recorded in another form, so a run that begins with the words before it
        // is accepted too.
        for (const auto* run : rec.textRuns())
            found = found || run->text.startsWith("Inyourlibrary");
        EXPECT_TRUE(found) << rec.dump();
    }
    EXPECT_TRUE(rec.inColour(theme.colour(veil)).empty());  // no progress track
}

}  // namespace
}  // namespace kv6::ui::store
