// The community canvases' shared pieces: the compact count, the panel texts, TRY AGAIN on
// the model, the get button's kind and label rules, and the painters drawn into a recorder
// (exact shapes) and into images at their recorded rectangles.
#include "ui/community/pane/CommunityPanels.h"
#include "ui/community/pane/GetButton.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

namespace kv6::test {
namespace community_panels_test {

namespace uc = kv6::ui::community;
using uc::logic::CommunityModel;
using PanelsPaint = WidgetTest;

// The compact form has three rules: the number as it is below 1000, k and M above, and one decimal
// only while the scaled number is below ten and the decimal is not zero.
TEST(CommunityPanels, CompactCountTruncatesAndNeverRoundsUp)
{
    // The pairs stand on both sides of each change of form. 1099 is 1.099 thousand, cut to 1.0 and
    // shown as 1k, and 1100 is the first count that shows a decimal. From 10000 on the decimal
    // goes, so 12345 gives 12k, and 999999 stays 999k because rounding up would claim a million.
    const std::pair<std::uint64_t, const char*> table[] = {
        {0, "0"},          {999, "999"},     {1000, "1k"},     {1099, "1k"},       {1100, "1.1k"},
        {1234, "1.2k"},    {2000, "2k"},     {9900, "9.9k"},   {9999, "9.9k"},     {10000, "10k"},
        {12345, "12k"},    {999999, "999k"}, {1000000, "1M"},  {1099999, "1M"},    {1100000, "1.1M"},
        {1500000, "1.5M"}, {2000000, "2M"},
    };
    for (const auto& [n, text] : table)
        EXPECT_EQ(uc::formatCompactCount(n), text) << n;
}

// Offline (3) and not available (4) have texts of their own. The empty list's text depends on
// which search or filter is set.
TEST(CommunityPanels, PanelTextsByStatusAndFilter)
{
    EXPECT_STREQ(uc::statusPanelTitle(3), "You\xE2\x80\x99re offline");
    EXPECT_STREQ(uc::statusPanelBody(3),
                 "ZEMs you already got still work. The Community comes back when you\xE2\x80\x99re connected.");
    EXPECT_STREQ(uc::statusPanelTitle(4), "The Community isn\xE2\x80\x99t available right now");
    EXPECT_STREQ(uc::statusPanelBody(4), "ZEMs you already got still work.");
    // 5, 6 and the unknown 200 share one general text, so an unexpected status still gives a
    // filled panel.
    for (std::uint8_t other : {5, 6, 200}) {
        EXPECT_STREQ(uc::statusPanelTitle(other), "The Community didn\xE2\x80\x99t answer");
        EXPECT_STREQ(uc::statusPanelBody(other), "ZEMs you already got still work. Try again in a moment.");
    }
    // The model is not reset between the steps below, so each new text also proves its rank: a
    // search beats the round robin filter, which beats the drum, which beats the plain invitation.
    CommunityModel m;
    EXPECT_EQ(uc::emptyPanelText(m), "Be the first to share a ZEM!");
    const char* drums[] = {"kick", "snare", "hi-hat", "tom", "cymbal", "percussion"};
    for (std::uint8_t d = 1; d <= 6; ++d) {
        // drumFilter counts from 1, so 1 reads drums[0], kick, and 6 reads drums[5], percussion.
        m.drumFilter = d;
        EXPECT_EQ(uc::emptyPanelText(m), std::string("No ") + drums[d - 1] + " ZEMs yet");
    }
    // 9 is past the last drum: the name comes out empty, which leaves two spaces in the text, and
    // nothing is read beyond the name table.
    m.drumFilter = 9;
    EXPECT_EQ(uc::emptyPanelText(m), "No  ZEMs yet");
    // The drum filter is still 9 here. A second kind of filter switches to the general wording,
    // which names no drum.
    m.minRoundRobins = 2;
    EXPECT_EQ(uc::emptyPanelText(m), "No ZEMs match these filters");
    m.searchText = "caj\xC3\xB3n";  // shown unchanged between the curly quotes
    // The literal is split after \x9C because a hex escape takes every hex digit that follows, and
    // the c and a of the search word would be read as part of it.
    EXPECT_EQ(uc::emptyPanelText(m), "No ZEMs match \xE2\x80\x9C" "caj\xC3\xB3n\xE2\x80\x9D");
}

// A retry only puts states back so that the next fetch round picks them up. What it does to the
// list depends on whether a page has already arrived.
TEST(CommunityPanels, RetryKeepsLaterPagesAndStartsAFirstPageOver)
{
    CommunityModel m;
    m.listIds = {"a", "b"};
    // Two rows and nextPage 2 describe a list whose first page came and whose second page failed.
    m.nextPage = 2;
    m.listState = uc::logic::offline;
    m.trendingState = uc::logic::failed;
    m.collectionsState = uc::logic::notAvailable;
    // loaded here and loading in topState are the controls: a retry must touch neither.
    m.matchState = uc::logic::loaded;
    m.detailState = uc::logic::offline;
    m.countState = uc::logic::failed;
    m.topState = uc::logic::loading;
    uc::retryFailedFetches(m);
    EXPECT_EQ(m.listState, uc::logic::loaded);
    // The list goes back to loaded with wantMore set, so the next page is asked for again and the
    // two rows stay on screen. State 0 would fetch from the beginning.
    EXPECT_TRUE(m.wantMore);
    EXPECT_EQ(m.listIds.size(), 2u);
    EXPECT_EQ(m.trendingState, 0);
    EXPECT_EQ(m.collectionsState, 0);
    EXPECT_EQ(m.matchState, uc::logic::loaded);
    EXPECT_EQ(m.detailState, 0);
    EXPECT_EQ(m.countState, 0);
    EXPECT_EQ(m.topState, uc::logic::loading);

    CommunityModel first;
    // With nextPage still 1 there is nothing to keep. The state returns to 0, and the wantMore
    // left over is cleared, since a later page makes no sense before the first.
    first.nextPage = 1;
    first.wantMore = true;
    first.listState = uc::logic::failed;
    uc::retryFailedFetches(first);
    EXPECT_EQ(first.listState, 0);
    EXPECT_FALSE(first.wantMore);
    // A list still loading is left alone.
    first.listState = uc::logic::loading;
    uc::retryFailedFetches(first);
    EXPECT_EQ(first.listState, uc::logic::loading);
}

// The kinds are numbers shared by getButtonKind, getButtonLabel and paintGetButton, so a changed
// number must change in all three.
TEST(GetButton, KindPrecedenceAndLabels)
{
    struct Row {
        bool signedIn, installed;
        std::uint64_t version, got;
        std::uint8_t download;
        int kind;
    };
    // The order the rows prove: a running download, then one just finished, then an installed kit
    // (update or in library), then sign in, then a failed download, then GET. So a failed download
    // (6) shows TRY AGAIN only to a signed-in user without the kit. Signed out it is SIGN IN, and
    // with version 3 over a got version 2 it is UPDATE.
    const Row rows[] = {
        {true, false, 1, 0, 0, 0},   // can be got
        {false, false, 1, 0, 0, 2},  // sign in first
        {true, true, 3, 2, 2, 3},    // a running download overrides everything
        {false, true, 3, 2, 4, 3},
        {false, false, 0, 0, 1, 3},
        {false, false, 0, 0, 5, 4},  // just installed
        {true, true, 3, 0, 0, 4},    // installed, the per-user part says nothing
        {false, true, 3, 2, 0, 4},   // newer version, signed out
        {true, true, 3, 2, 0, 5},    // newer version, signed in
        {true, true, 2, 2, 0, 4},
        {true, true, 2, 3, 0, 4},    // a got version above the row's is no update
        {true, false, 1, 0, 6, 6},   // failed download
        {false, false, 1, 0, 6, 2},
        {true, true, 3, 2, 6, 5},
    };
    for (const Row& r : rows) {
        uc::GetStatus s;
        s.signedIn = r.signedIn;
        s.installed = r.installed;
        s.version = r.version;
        s.gotVersion = r.got;
        s.downloadState = r.download;
        // The message joins the inputs without separators: 11320 is signed in, installed, version
        // 3, got 2, download 0.
        EXPECT_EQ(uc::getButtonKind(s), r.kind) << r.signedIn << r.installed << r.version << r.got << int(r.download);
    }
    EXPECT_EQ(uc::getButtonLabel(0, 0), "GET");
    EXPECT_EQ(uc::getButtonLabel(2, 0), "SIGN IN");
    EXPECT_EQ(uc::getButtonLabel(3, 42), "42%");
    // The percent is clamped to 0..100 before it is printed, so 130 and -5 give the end values.
    EXPECT_EQ(uc::getButtonLabel(3, 130), "100%");
    EXPECT_EQ(uc::getButtonLabel(3, -5), "0%");
    EXPECT_EQ(uc::getButtonLabel(4, 0), "IN LIBRARY");
    EXPECT_EQ(uc::getButtonLabel(5, 0), "UPDATE");
    EXPECT_EQ(uc::getButtonLabel(6, 0), "TRY AGAIN");
    // Kind 1 has no label and gives an empty string.
    EXPECT_EQ(uc::getButtonLabel(1, 0), "");
}

// getStatusOf collects the button's inputs from four places in the model: the sign-in flag, the
// item store, the installed ids and the downloads.
TEST(GetButton, StatusFromTheModel)
{
    CommunityModel m;
    EXPECT_EQ(uc::getButtonKind(uc::getStatusOf(m, "nobody")), 2);
    // An id the model does not know gives zeros and false in every field, so the lookup needs no
    // check by the caller.
    const auto none = uc::getStatusOf(m, "nobody");
    EXPECT_FALSE(none.signedIn || none.installed || none.version || none.gotVersion || none.downloadState || none.percent);
    m.signedIn = true;
    core::store::community::CatalogItem item;
    item.id = "K1";
    item.version = 4;
    // The third mark is the version this user got. 3 against the item's 4 is what makes the kit an
    // UPDATE below.
    item.me = core::store::community::ViewerMarks{false, 0, 3};
    m.itemStore["K1"] = item;
    m.installedIds.insert("K1");
    const auto s = uc::getStatusOf(m, "K1");
    EXPECT_TRUE(s.signedIn && s.installed);
    EXPECT_EQ(s.version, 4u);
    EXPECT_EQ(s.gotVersion, 3u);
    EXPECT_EQ(uc::getButtonKind(s), 5);
    // State 2 at 25 percent is added on top of the pending update, and the kind moves from 5 to 3.
    m.downloads["K1"] = {2, 25};
    const auto running = uc::getStatusOf(m, "K1");
    EXPECT_EQ(running.downloadState, 2);
    EXPECT_EQ(running.percent, 25);
    EXPECT_EQ(uc::getButtonKind(running), 3);
}

TEST_F(PanelsPaint, StatePanelShapesAndRetryBounds)
{
    using juce::Justification;
    const juce::Rectangle<int> area{0, 60, 800, 500};
    // The rectangle starts non-empty, so the check after the loading panel proves that an empty
    // one was returned and not just left in place.
    juce::Rectangle<int> retry{1, 1, 1, 1};
    auto loading = recordWith([&](juce::Graphics& g) { retry = uc::paintStatusPanel(g, 1, area); });
    EXPECT_TRUE(retry.isEmpty());
    EXPECT_NE(loading.findText(juce::String::fromUTF8("Loading\xE2\x80\xA6")), nullptr) << loading.dump();
    // The recorder gives text without its spaces, hence the joined words in these searches.
    EXPECT_EQ(loading.findText("TRYAGAIN"), nullptr);

    auto offline = recordWith([&](juce::Graphics& g) { retry = uc::paintStatusPanel(g, 3, area); });
    // cw = 440, centre (400, 310): card (180, 210, 440, 200); button at (345, 363).
    EXPECT_EQ(retry, juce::Rectangle<int>(345, 363, 110, 30));
    EXPECT_NE(offline.findText("TRYAGAIN"), nullptr);
    // The recorder reads the typographic apostrophe back as another glyph: match around it.
    const auto runs = offline.textRuns();
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const DrawOp* op) {
        return op->text.startsWith("You") && op->text.endsWith("reoffline");
    })) << offline.dump();
    juce::Path icon;
    // The icon box is 34 wide and centred on the card: 180 + 220 - 17 = 383. The other numbers are
    // fractions of 34, such as the radii at 0.17, 0.34 and 0.51, and the arcs' centre at 0.8 of
    // the height.
    const float bx = 180.0f + 220.0f - 17.0f, by = 233.0f;
    for (const float r : {5.78f, 11.56f, 17.34f})
        icon.addCentredArc(bx + 17.0f, by + 27.2f, r, r, 0.0f, -0.8f, 0.8f, true);
    // The slash runs from 0.1 to 0.9 of the box. It belongs to the same path as the arcs, because
    // the whole icon is expected as a single stroke.
    icon.startNewSubPath(bx + 3.4f, by + 3.4f);
    icon.lineTo(bx + 30.6f, by + 30.6f);
    EXPECT_PATH(offline, strokedPath(icon, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved,
                                                                juce::PathStrokeType::rounded)));
    EXPECT_PATH(offline, roundedRectPath({180.0f, 210.0f, 440.0f, 200.0f}, 10.0f));

    auto unavailable = recordWith([&](juce::Graphics& g) { retry = uc::paintStatusPanel(g, 4, area); });
    // Status 4 keeps the card's button in the same place but must not show the offline icon.
    EXPECT_TRUE(unavailable.findPath(strokedPath(icon, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved,
                                                                           juce::PathStrokeType::rounded)))
                    .empty());
    EXPECT_EQ(retry, juce::Rectangle<int>(345, 363, 110, 30));

    for (std::uint8_t status : {1, 3, 4, 5}) {
        // A height of 560 is 60 + 500, so the area ends at the image's lower edge. This loop
        // expects nothing: it writes the images and prints the rectangles that belong to them.
        juce::Image image(juce::Image::ARGB, 800, 560, true);
        juce::Graphics g(image);
        g.fillAll(role(ui::bgPanel));
        const auto r = uc::paintStatusPanel(g, status, area);
        writePng(image, "community-state-panel-" + juce::String(int(status)));
        std::cout << "geometry community-state-panel-" << int(status) << ": area " << area.toString().toStdString()
                  << " retry " << r.toString().toStdString() << "\n";
    }
}

TEST_F(PanelsPaint, EmptyPanelShareButtonOnlyWithTheHook)
{
    CommunityModel m;
    juce::Rectangle<int> share;
    // The last argument says whether sharing is offered. Without it the panel keeps its text and
    // returns an empty rectangle, so there is nothing to click.
    auto without = recordWith([&](juce::Graphics& g) { share = uc::paintEmptyPanel(g, m, 600, 400, false); });
    EXPECT_TRUE(share.isEmpty());
    EXPECT_NE(without.findText("BethefirsttoshareaZEM!"), nullptr) << without.dump();
    auto with = recordWith([&](juce::Graphics& g) { share = uc::paintEmptyPanel(g, m, 600, 400, true); });
    EXPECT_EQ(share.getY(), 207);
    EXPECT_EQ(share.getHeight(), 30);
    // 300 is half of the 600 width. The button's own width is left open here.
    EXPECT_EQ(share.getCentreX(), 300);
    EXPECT_NE(with.findText("+SHAREAZEM"), nullptr);
}

TEST_F(PanelsPaint, StarFillClipsTheSecondFill)
{
    // The star is filled once in the border colour, then again in the warn colour when the fill is
    // above zero. 3.0 is more than a full star and must still give exactly two fills.
    for (const float fill : {0.0f, 0.5f, 1.0f, 3.0f}) {
        auto rec = recordWith([&](juce::Graphics& g) { uc::paintStar(g, {50.0f, 50.0f}, 10.0f, fill); });
        const auto fills = rec.ofKind(DrawOp::Kind::fillPath);
        // This must be an ASSERT, as the lines below index into the list.
        ASSERT_EQ(fills.size(), fill > 0.0f ? 2u : 1u) << rec.dump();
        EXPECT_EQ(fills[0]->colour(), role(ui::border));
        if (fill > 0.0f) {
            EXPECT_EQ(fills[1]->colour(), role(ui::warn));
        }
    }
    juce::Image image(juce::Image::ARGB, 120, 30, true);
    juce::Graphics g(image);
    // The centres run from 12 to 108 in steps of 24, with fills of 0, 0.25, 0.5, 0.75 and 1.
    for (int i = 0; i < 5; ++i)
        uc::paintStar(g, {12.0f + 24.0f * float(i), 15.0f}, 10.0f, float(i) * 0.25f);
    writePng(image, "community-stars");
}

TEST_F(PanelsPaint, GetButtonKinds)
{
    const ui::widgets::FontSpec font{10.5f, 800, 1.5f};
    const juce::Rectangle<float> box{10.0f, 10.0f, 120.0f, 30.0f};
    // Kind 1 is left out: its label is empty, so there would be no text to find.
    for (int kind : {0, 2, 3, 4, 5, 6}) {
        const auto label = juce::String(uc::getButtonLabel(kind, 25));
        auto rec = recordWith([&](juce::Graphics& g) { uc::paintGetButton(g, kind, label, font, 25, box); });
        EXPECT_NE(rec.findText(label.removeCharacters(" ")), nullptr) << kind << rec.dump();
        juce::Image image(juce::Image::ARGB, 140, 50, true);
        juce::Graphics g(image);
        g.fillAll(role(ui::bgPanel));
        uc::paintGetButton(g, kind, label, font, 25, box);
        writePng(image, "community-get-button-" + juce::String(kind));
        std::cout << "geometry community-get-button-" << kind << ": " << box.toString().toStdString() << "\n";
    }
    // The ring at 25 %: the track circle and a quarter arc from 12 o'clock.
    const auto t = ui::widgets::textWidth(ui::widgets::makeFont(font), "25%").width;
    // Ring, a gap of 6 and the text are centred as one group. For the height of 30, d is 19.2 and
    // gy is 10 + 5.4 = 15.4.
    const float d = 0.64f * 30.0f, gx = 10.0f + (120.0f - (d + 6.0f + t)) * 0.5f, gy = 10.0f + (30.0f - d) * 0.5f;
    // The inset of 1.2 is half the line width of 2.4, so the stroke's outer edge stays inside the
    // d by d square.
    const juce::Rectangle<float> ring{gx + 1.2f, gy + 1.2f, d - 2.4f, d - 2.4f};
    juce::Path arc;
    // JUCE measures these angles clockwise from 12 o'clock, so 25 % of a turn runs from 0 to half
    // pi.
    arc.addCentredArc(ring.getCentreX(), ring.getCentreY(), ring.getWidth() / 2, ring.getWidth() / 2, 0.0f, 0.0f,
                      juce::MathConstants<float>::halfPi, true);
    auto rec = recordWith([&](juce::Graphics& g) { uc::paintGetButton(g, 3, "25%", font, 25, box); });
    EXPECT_PATH(rec, ellipseOutlinePath(ring, 2.4f));
    EXPECT_PATH(rec, strokedPath(arc, juce::PathStrokeType(2.4f, juce::PathStrokeType::curved,
                                                           juce::PathStrokeType::rounded)));
    // Clamped: -5 draws the track and no arc; a zero-height button draws no ring at all.
    auto none = recordWith([&](juce::Graphics& g) { uc::paintGetButton(g, 3, "0%", font, -5, box); });
    EXPECT_TRUE(none.inColour(role(ui::accent)).empty()) << none.dump();
    // Both buttons go into one recorder, so a single shape in either colour from either of them
    // fails the checks.
    auto flat = recordWith([&](juce::Graphics& g) {
        uc::paintGetButton(g, 3, "50%", font, 50, {10.0f, 10.0f, 120.0f, 0.0f});
        uc::paintGetButton(g, 4, "IN LIBRARY", font, 0, {10.0f, 10.0f, 120.0f, 0.0f});
    });
    EXPECT_TRUE(flat.inColour(role(ui::borderSoft)).empty());
    EXPECT_TRUE(flat.inColour(role(ui::accent)).empty());
}

}  // namespace community_panels_test
}  // namespace kv6::test
