// The store page's detail mode through the real page: the header heights, the demo rows
// and their group headings, the statistics line, the sound groups opening and closing,
// the play buttons starting and stopping previews through recorded hooks, the action
// button by download state, the description box, and details that are empty or huge.
#include "ui/store/StorePage.h"

#include "RecordingContext.h"
#include "ui/store/StoreItems.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

namespace kv6::ui::store {
namespace {

using core::store::PackProgress;

juce::MouseEvent clickAt(juce::Component& c, juce::Point<int> p)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), p.toFloat(), juce::Time(), 1, false);
}

core::store::LibraryDetail detailOf(const std::string& id, int sounds, int highlights)
{
    core::store::LibraryDetail d;
    d.libraryId = id;
    d.title = "Studio " + id;
    d.publisher = "Northern Drums";
    d.tagline = "Dry kits";
    d.zemCount = 12;
    d.bytes = 1572864;
    for (int i = 0; i < highlights; ++i)
        d.highlights.push_back("Highlight " + std::to_string(i));
    d.description = "A long description of the library.";
    for (int i = 0; i < sounds; ++i)
        d.zems.push_back({"z" + std::to_string(i), "Kick " + std::to_string(i), "kick", i == 0 ? "44.1 kHz" : "",
                          "https://media.test/k" + std::to_string(i) + ".ogg"});
    return d;
}

struct DetailFixture {
    std::vector<std::string> installs, auditions;
    int stops = 0;
    StorePage page;

    DetailFixture() : page(hooks(this))
    {
        page.setSize(1600, 1000);
    }
    static StorePage::Hooks hooks(DetailFixture* f)
    {
        StorePage::Hooks h;
        h.install = [f](const std::string& id) { f->installs.push_back(id); };
        h.audition = [f](const std::string& a) { f->auditions.push_back(a); };
        h.stopAudition = [f] { ++f->stops; };
        return h;
    }
    // One library in the catalogue, opened; its detail applied when given.
    void open(const core::store::LibraryDetail& row, bool loaded, std::uint8_t state = PackProgress::Idle)
    {
        logic::StoreItem it;
        it.library = row;
        it.library.downloadable = true;
        it.progress.state = state;
        page.model.items = {it};
        page.model.catalogOk = true;
        page.model.applyFilter();
        page.updateChrome();
        page.canvas.mouseDown(clickAt(page.canvas, {40, 40}));
        ASSERT_EQ(page.model.selectedId, row.libraryId);
        if (loaded)
            page.model.applyDetail(row);
        page.updateChrome();
    }
};

TEST(StoreDetailView, HeaderHeights)
{
    DetailFixture f;
    f.open(detailOf("a", 0, 0), false);
    EXPECT_EQ(f.page.canvas.headerHeight(), 450);  // s = 39 + 58 + 55 = 152
    f.page.model.applyDetail(detailOf("a", 0, 0));
    EXPECT_EQ(f.page.canvas.headerHeight(), 450);  // hl = 8
    DetailFixture g;
    g.open(detailOf("b", 0, 12), true);
    EXPECT_EQ(g.page.canvas.headerHeight(), 498);  // 152 + 8 + 228 = 388
    // No matching library: 450, and nothing is painted.
    g.page.model.selectedId = "gone";
    EXPECT_EQ(g.page.canvas.headerHeight(), 450);
    test::RecordingContext rec;
    juce::Graphics gr(rec);
    g.page.canvas.paint(gr);
    EXPECT_TRUE(rec.ops.empty());
}

TEST(StoreDetailView, DemosStatisticsAndSections)
{
    DetailFixture f;
    core::store::LibraryDetail d = detailOf("a", 3, 0);
    d.demos = {{"1", "A", "Groove", "https://media.test/d1.ogg"},
               {"2", "A", "Fill", "https://media.test/d2.ogg"},
               {"3", "B", "Ballad", "https://media.test/d3.ogg"}};
    f.open(d, true);
    const int H = f.page.canvas.headerHeight();
    EXPECT_EQ(H, 450);
    EXPECT_EQ(f.page.demoRowTop(0), H + 48);
    EXPECT_EQ(f.page.demoRowTop(1), H + 86);
    EXPECT_EQ(f.page.demoRowTop(2), H + 146);
    EXPECT_EQ(demoSectionHeight(f.page.model.detailDemos), 210);
    EXPECT_EQ(libraryStatistics(d), juce::String::fromUTF8("12 zems \xC2\xB7 1 MB"));
    EXPECT_EQ(f.page.contentHeight(), H + 210 + 56 * static_cast<int>(f.page.model.detailRows.size()) + 40);

    test::RecordingContext rec;
    juce::Graphics g(rec);
    f.page.canvas.paint(g);
    const auto* sounds = rec.findText("SOUNDSINTHISLIBRARY");
    ASSERT_NE(sounds, nullptr) << rec.dump();
    EXPECT_NEAR(sounds->rect.getCentreY(), H + 184 + 8, 6.0f);
    ASSERT_NE(rec.findText("AUDIODEMOS"), nullptr);
    // The statistics line in muted text under the chips (its middle dot is one glyph).
    bool statistics = false;
    for (const auto* run : rec.textRuns())
        statistics = statistics || (run->text.startsWith("12zems") && run->text.endsWith("1MB") && run->text.length() == 10
                                    && run->colour() == Theme::get().colour(textMuted));
    EXPECT_TRUE(statistics) << rec.dump();
    // "A" once over the first demo, "B" over the third.
    int headings = 0;
    for (const auto* run : rec.textRuns())
        headings += run->text == "A" || run->text == "B" ? 1 : 0;
    EXPECT_EQ(headings, 2);
    // Demo play buttons: the first click starts, the second on the same one stops.
    const int bw = playButtonWidth();
    f.page.canvas.mouseDown(clickAt(f.page.canvas, {34 + bw / 2, H + 146 + 10}));
    EXPECT_EQ(f.auditions, std::vector<std::string>{"https://media.test/d3.ogg"});
    EXPECT_EQ(f.page.auditionAddress, "https://media.test/d3.ogg");
    f.page.canvas.mouseDown(clickAt(f.page.canvas, {34 + bw / 2, H + 146 + 10}));
    EXPECT_EQ(f.stops, 1);
    EXPECT_TRUE(f.page.auditionAddress.empty());
    // Right of the button nothing plays.
    f.page.canvas.mouseDown(clickAt(f.page.canvas, {34 + bw + 5, H + 48 + 10}));
    EXPECT_EQ(f.auditions.size(), 1u);
}

TEST(StoreDetailView, SoundGroupsAndPlayButtons)
{
    DetailFixture f;
    f.open(detailOf("a", 2, 0), true);
    logic::StorePageModel& m = f.page.model;
    const int top = f.page.canvas.headerHeight();
    ASSERT_FALSE(m.detailRows.empty());
    ASSERT_EQ(m.detailRows[0].kind(), 1);
    const bool openAtFirst = m.groupOpen[0];
    const std::size_t rowsAtFirst = m.detailRows.size();

    // Hover over the header gives the pointing hand; a sound row keeps the normal cursor.
    f.page.canvas.mouseMove(clickAt(f.page.canvas, {100, top + 20}));
    EXPECT_EQ(f.page.canvas.hoveredRow, 0);
    EXPECT_EQ(f.page.canvas.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    f.page.canvas.mouseMove(clickAt(f.page.canvas, {100, top + 45}));  // the gap under the header
    EXPECT_EQ(f.page.canvas.hoveredRow, -1);

    // The header toggles its group.
    f.page.canvas.mouseDown(clickAt(f.page.canvas, {100, top + 20}));
    EXPECT_NE(m.groupOpen[0], openAtFirst);
    if (!m.groupOpen[0])
        f.page.canvas.mouseDown(clickAt(f.page.canvas, {100, top + 20}));
    ASSERT_TRUE(m.groupOpen[0]);
    ASSERT_EQ(m.detailRows.size(), 3u);
    EXPECT_EQ(f.page.canvas.getHeight(), std::max(f.page.contentHeight(), f.page.listViewport.getHeight()));

    // A sound's play button: audition, then stopAudition on the second click.
    const juce::Rectangle<int> play = f.page.canvas.soundPlayBounds(1);
    EXPECT_EQ(play, juce::Rectangle<int>(58, top + 56 + 7, playButtonWidth(), 28));
    EXPECT_EQ(f.page.canvas.soundPlayBounds(0).getX(), 34);
    EXPECT_EQ(f.page.canvas.soundSlotBounds(1, {}), juce::Rectangle<int>(1456 - 116 - 10, top + 63, 116, 28));
    f.page.canvas.mouseDown(clickAt(f.page.canvas, play.getCentre()));
    EXPECT_EQ(f.auditions, std::vector<std::string>{"https://media.test/k0.ogg"});
    f.page.canvas.mouseDown(clickAt(f.page.canvas, play.getCentre()));
    EXPECT_EQ(f.stops, 1);
    // Elsewhere on the row nothing.
    f.page.canvas.mouseDown(clickAt(f.page.canvas, {800, top + 56 + 20}));
    EXPECT_EQ(f.auditions.size(), 1u);

    // A playing sound in a collapsed group lights the header in the accent colour.
    f.page.canvas.mouseDown(clickAt(f.page.canvas, play.getCentre()));
    f.page.canvas.mouseDown(clickAt(f.page.canvas, {100, top + 20}));
    ASSERT_FALSE(m.groupOpen[0]);
    EXPECT_EQ(m.detailRows.size(), rowsAtFirst - (openAtFirst ? 2 : 0));
    test::RecordingContext rec;
    juce::Graphics g(rec);
    f.page.canvas.paint(g);
    EXPECT_FALSE(rec.inColour(Theme::get().colour(accent)).empty());
    ASSERT_NE(rec.findText("2sounds"), nullptr) << rec.dump();
    ASSERT_NE(rec.findText("Kick"), nullptr);
}

TEST(StoreDetailView, ActionButtonByState)
{
    struct Row {
        std::uint8_t state;
        bool installs;
    };
    for (const Row row : {Row{PackProgress::Idle, true}, Row{PackProgress::Queued, false},
                          Row{PackProgress::Downloading, false}, Row{PackProgress::Waiting, false},
                          Row{PackProgress::Installing, false}, Row{PackProgress::Installed, true},
                          Row{PackProgress::Failed, true}}) {
        SCOPED_TRACE(static_cast<int>(row.state));
        DetailFixture f;
        f.open(detailOf("a", 1, 0), false, row.state);
        f.page.canvas.mouseMove(clickAt(f.page.canvas, {30, 340}));
        EXPECT_TRUE(f.page.canvas.actionHovered);
        f.page.canvas.mouseDown(clickAt(f.page.canvas, {30, 340}));
        EXPECT_EQ(f.installs.size(), row.installs ? 1u : 0u);
    }
}

TEST(StoreDetailView, LoadingOfflineAndDescription)
{
    DetailFixture f;
    f.open(detailOf("a", 1, 2), false);
    test::RecordingContext rec;
    juce::Graphics g(rec);
    f.page.canvas.paint(g);
    ASSERT_NE(rec.findText(juce::String::fromUTF8("Loadingdetails\xE2\x80\xA6")), nullptr) << rec.dump();
    EXPECT_FALSE(f.page.canvas.descriptionBox.isVisible());
    f.page.model.catalogOk = false;
    test::RecordingContext offline;
    juce::Graphics go(offline);
    f.page.canvas.paint(go);
    ASSERT_NE(offline.findText("Detailsareunavailableoffline."), nullptr);

    f.page.model.applyDetail(detailOf("a", 1, 2));
    f.page.updateChrome();
    ASSERT_TRUE(f.page.canvas.descriptionBox.isVisible());
    const int d = 152 + 8 + 19 * 2;
    EXPECT_EQ(f.page.canvas.descriptionBox.getBounds(),
              juce::Rectangle<int>(352, d, 1456 - 352, f.page.canvas.headerHeight() - d - 14));
    EXPECT_EQ(f.page.canvas.descriptionBox.text, "A long description of the library.");
    bool self = true, children = true;
    f.page.canvas.descriptionBox.body.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    // Back to the list: the box hides and Escape left the preview alone.
    f.page.showList();
    EXPECT_FALSE(f.page.canvas.descriptionBox.isVisible());
    EXPECT_EQ(f.stops, 0);
}

// 0 sounds, 300 in one group, demos without a group: what there is shows, nothing paints
// a rectangle of negative size, and the install button still answers.
TEST(StoreDetailView, EmptyAndHugeDetails)
{
    for (const int sounds : {0, 300}) {
        SCOPED_TRACE(sounds);
        DetailFixture f;
        core::store::LibraryDetail d = detailOf("a", sounds, 0);
        d.demos = {{"1", "", "Loose", "https://media.test/d1.ogg"}, {"2", "", "Tight", ""}};
        f.open(d, true);
        if (sounds > 0) {
            f.page.model.groupOpen[0] = true;
            f.page.model.rebuildDetailRows();
            f.page.relayoutCanvas();
        }
        EXPECT_EQ(f.page.canvas.getHeight(), std::max(f.page.contentHeight(), f.page.listViewport.getHeight()));
        test::RecordingContext rec;
        juce::Graphics g(rec);
        f.page.canvas.paint(g);
        for (const auto& op : rec.ops) {
            EXPECT_GE(op.rect.getWidth(), 0.0f);
            EXPECT_GE(op.rect.getHeight(), 0.0f);
        }
        EXPECT_EQ(rec.findText("SOUNDSINTHISLIBRARY") != nullptr, sounds > 0);
        f.page.canvas.mouseDown(clickAt(f.page.canvas, {30, 340}));
        EXPECT_EQ(f.installs.size(), 1u);
    }
}

}  // namespace
}  // namespace kv6::ui::store
