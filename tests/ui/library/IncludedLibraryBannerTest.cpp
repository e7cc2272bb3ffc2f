// The LIBRARY page's included-library banner, recorded: its preferred heights, which
// state changes ask for a layout, the normal and the stacked layout's rectangles, the
// title, the text column and the progress bar, and list names cut by the binary search
// to fit beside their sizes. Both layouts are painted to PNGs for review.
#include "ui/library/IncludedLibraryBanner.h"

#include "RecordingContext.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::library {
namespace {

float detailWidth(const juce::String& text)
{
    return widgets::textWidth(widgets::makeFont({13.5f, 400, 0.0f}), text.toRawUTF8()).width;
}

juce::String dot(const char* rest) { return juce::String::fromUTF8(" \xc2\xb7 ") + rest; }

BannerState downloading()
{
    BannerState s;
    s.visible = true;
    s.title = "Included ZEM library";
    s.detail = "1.2 GB of 3.4 GB" + dot("37%");
    s.pauseVisible = true;
    s.progress = 0.37f;
    return s;
}

BannerState offered()
{
    BannerState s;
    s.visible = true;
    s.title = "Included ZEM library";
    s.detail = "Download the full included ZEM library" + dot("3.4 GB");
    s.buttonLabel = "DOWNLOAD";
    s.primaryEnabled = true;
    return s;
}

TEST(IncludedLibraryBanner, PreferredHeightsAndLayoutRequests)
{
    IncludedLibraryBanner banner;
    EXPECT_EQ(banner.getTitle(), "Included ZEM library");
    EXPECT_EQ(banner.closeButton.getName(), "Hide");
    EXPECT_FALSE(banner.isVisible());
    BannerState one = offered();
    one.detail.clear();
    one.lines = {{"Rock Room", dot("1 MB")}};
    EXPECT_TRUE(banner.setState(one));  // shown
    EXPECT_EQ(banner.preferredHeight(), 64);
    BannerState three = one;
    three.lines.push_back({"Dust Room", {}});
    three.detail = "and 3 more";
    EXPECT_TRUE(banner.setState(three));  // 17 x 3 + 40
    EXPECT_EQ(banner.preferredHeight(), 91);
    EXPECT_FALSE(banner.setState(three));  // equal: nothing

    // Progress alone repaints, never lays out.
    IncludedLibraryBanner running;
    BannerState s = downloading();
    EXPECT_TRUE(running.setState(s));
    s.progress = 0.5f;
    EXPECT_FALSE(running.setState(s));
    EXPECT_EQ(running.state.progress, 0.5f);
    s.visible = false;
    EXPECT_TRUE(running.setState(s));
    EXPECT_FALSE(running.isVisible());

    // An empty label hides the primary button even when it is enabled.
    IncludedLibraryBanner noLabel;
    BannerState e = offered();
    e.buttonLabel.clear();
    noLabel.setState(e);
    EXPECT_FALSE(noLabel.primaryButton.isVisible());
    EXPECT_TRUE(noLabel.primaryButton.isEnabled());
}

TEST(IncludedLibraryBanner, NormalLayoutAndPaint)
{
    const Theme& theme = Theme::get();
    IncludedLibraryBanner banner;
    BannerState s = offered();
    s.closeVisible = true;
    s.pauseVisible = true;
    s.progress = 1.5f;
    banner.setState(s);
    const int W = 900, H = 64;
    banner.setSize(W, H);
    const int p = banner.primaryButton.idealWidth(), q = banner.pauseButton.idealWidth();
    EXPECT_EQ(banner.closeButton.getBounds(), juce::Rectangle<int>(W - 38, (H - 24) / 2, 24, 24));
    // A = W - 28 - 32; the primary at its right end, 8 px, then the pause button.
    const int a = W - 28 - 32;
    EXPECT_EQ(banner.primaryButton.getBounds(), juce::Rectangle<int>(a - p + 14, (H - 30) / 2, p, 30));
    EXPECT_EQ(banner.pauseButton.getBounds(), juce::Rectangle<int>(a - p - 8 - q + 14, 17, q, 30));

    test::RecordingContext rec;
    {
        juce::Graphics g(rec);
        banner.paint(g);
    }
    const int T = (W - 28) - (p + 8 + q + 8 + 32);
    const test::DrawOp* title = rec.findText("IncludedZEMlibrary");
    ASSERT_NE(title, nullptr) << rec.dump();
    EXPECT_EQ(title->colour(), theme.colour(textBright));
    EXPECT_GE(title->rect.getX(), 14.0f);
    EXPECT_LE(title->rect.getRight(), 14.0f + static_cast<float>(T));
    EXPECT_GE(title->rect.getY(), 10.0f);
    EXPECT_LE(title->rect.getBottom(), 30.5f);
    // 1.5 fills the track: both rectangles the whole (14, H - 5, W - 28, 2).
    const juce::Rectangle<float> track(14.0f, static_cast<float>(H - 5), static_cast<float>(W - 28), 2.0f);
    int full = 0;
    for (const test::DrawOp* op : rec.ofKind(test::DrawOp::Kind::fillRect))
        if (op->rect == track && (op->colour() == theme.colour(accentSoft) || op->colour() == theme.colour(accent)))
            ++full;
    EXPECT_EQ(full, 2) << rec.dump();

    // The PNG for review.
    juce::Image image(juce::Image::ARGB, W, H, true);
    {
        juce::Graphics g(image);
        banner.paintEntireComponent(g, false);
    }
    test::writePng(image, "included-banner-normal");
}

TEST(IncludedLibraryBanner, CompactLayoutTable)
{
    struct Case {
        const char* what;
        BannerState state;
        int width;
        int titleHeight, detailY, detailHeight, buttonRowY, progressY, height;
    };
    BannerState narrowText = offered();
    narrowText.detail = "Short";
    BannerState wideText = offered();  // wider than 300 - 28 in the detail font
    BannerState bare = narrowText;
    bare.buttonLabel.clear();
    BannerState withBar = downloading();
    withBar.detail = "Short";
    BannerState list = offered();
    list.detail = "and 3 more";
    list.lines = {{"Rock Room", dot("1 MB")}, {"Dust Room", {}}};
    list.closeVisible = true;
    BannerState longTitle = list;
    longTitle.title = "Update available to your sample library";
    ASSERT_GT(detailWidth(wideText.detail), 272.0f);
    const Case cases[] = {
        {"short detail, button", narrowText, 300, 20, 30, 17, 55, -1, 95},
        {"wide detail, button", wideText, 300, 20, 30, 34, 72, -1, 112},
        {"short detail, no row", bare, 300, 20, 30, 17, -1, -1, 57},
        {"pause row and bar", withBar, 300, 20, 30, 17, 55, 93, 105},
        {"list of three", list, 300, 20, 30, 51, 89, -1, 129},
        {"list, title in two rows", longTitle, 240, 40, 50, 51, 109, -1, 149},
    };
    for (const Case& c : cases) {
        IncludedLibraryBanner banner;
        banner.compact = true;
        banner.setState(c.state);
        const auto m = banner.layoutForWidth(c.width);
        EXPECT_EQ(m.titleY, 10) << c.what;
        EXPECT_EQ(m.titleHeight, c.titleHeight) << c.what;
        EXPECT_EQ(m.detailY, c.detailY) << c.what;
        EXPECT_EQ(m.detailHeight, c.detailHeight) << c.what;
        EXPECT_EQ(m.buttonRowY, c.buttonRowY) << c.what;
        EXPECT_EQ(m.progressY, c.progressY) << c.what;
        EXPECT_EQ(m.height, c.height) << c.what;
    }

    // The stacked controls: the primary at the right of the row, the close glyph at the
    // title's height.
    IncludedLibraryBanner banner;
    banner.compact = true;
    banner.setState(list);
    banner.setSize(300, banner.layoutForWidth(300).height);
    EXPECT_EQ(banner.preferredHeight(), 129);
    const int p = std::min(272, banner.primaryButton.idealWidth());
    EXPECT_EQ(banner.primaryButton.getBounds(), juce::Rectangle<int>(300 - p - 14, 89, p, 30));
    EXPECT_EQ(banner.closeButton.getBounds(), juce::Rectangle<int>(262, 8, 24, 24));
    juce::Image image(juce::Image::ARGB, 300, banner.getHeight(), true);
    {
        juce::Graphics g(image);
        banner.paintEntireComponent(g, false);
    }
    test::writePng(image, "included-banner-compact");
}

TEST(IncludedLibraryBanner, ListNamesCutToFitBesideTheirSizes)
{
    const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");
    const juce::String name = "The Very Long Name Of A Library Pack Recorded In A Large Hall";
    for (const float room : {40.0f, 90.0f, 160.0f, 233.5f}) {
        const juce::String cut = IncludedLibraryBanner::fitListName(name, room);
        ASSERT_TRUE(cut.endsWith(ellipsis)) << cut;
        EXPECT_LE(detailWidth(cut), room) << cut;
        // One character more (trimmed, with the ellipsis) no longer fits.
        const int kept = cut.length() - 1;
        int next = kept + 1;
        while (next < name.length() && name.substring(0, next).trimEnd().length() <= kept)
            ++next;
        EXPECT_GT(detailWidth(name.substring(0, next).trimEnd() + ellipsis), room) << cut;
        EXPECT_FALSE(cut.dropLastCharacters(1).endsWithChar(' ')) << cut;
    }
    EXPECT_EQ(IncludedLibraryBanner::fitListName("Rock Room", 500.0f), "Rock Room");

    // Painted: the cut name, then its size right after it.
    IncludedLibraryBanner banner;
    BannerState s = offered();
    s.buttonLabel.clear();
    s.detail.clear();
    s.lines = {{name, dot("12 MB")}, {"Rock Room", dot("1 MB")}};
    banner.setState(s);
    banner.setSize(360, banner.preferredHeight());
    test::RecordingContext rec;
    {
        juce::Graphics g(rec);
        banner.paint(g);
    }
    // The record runs a name and its size together (the middle dot records as "?").
    const juce::String cut = IncludedLibraryBanner::fitListName(name, 332.0f - detailWidth(dot("12 MB")));
    ASSERT_TRUE(cut.endsWith(ellipsis));
    const test::DrawOp* first = rec.findText(cut.removeCharacters(" ") + "?12MB");
    ASSERT_NE(first, nullptr) << cut << "\n" << rec.dump();
    EXPECT_LE(first->rect.getRight(), 14.0f + 332.0f + 0.5f);
    EXPECT_NE(rec.findText("RockRoom?1MB"), nullptr) << rec.dump();  // fits: whole
}

}  // namespace
}  // namespace kv6::ui::library
