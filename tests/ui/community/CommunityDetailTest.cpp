// The shared kit page: its pure rules, the order of its press rules, the like, rate and
// report answers, Escape, the report card, bad answers, and the recorded geometry of the
// card and side column at the reference and the smallest editor sizes.
#include "ui/community/CommunityPaint.h"
#include "ui/community/detail/CommunityDetail.h"
#include "ui/community/detail/DetailRules.h"
#include "ui/community/detail/ReportDialog.h"
#include "ui/community/pane/PaneRules.h"
#include "ui/widgets/IconPaths.h"

#include "DetailKit.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace kv6::test {
namespace community_detail_test {

namespace cs = core::store::community;
using ui::community::CommunityDetail;
using ui::community::PreviewChoice;
using ui::community::ReportDialog;
using ui::community::logic::CommunityModel;
using Kind = cs::CommunityStatus::Kind;
using detail_kit::articulation;
using detail_kit::kitRow;

// A page over a model that holds one kit (row and, when asked, its full detail), with a
// hooks record that keeps every like, rate and report and its completion.
struct Page {
    CommunityModel model;
    ui::community::CommunityHooks hooks;
    std::vector<std::pair<std::string, bool>> likes;
    std::vector<std::pair<std::string, int>> rates;
    struct Report {
        std::string id, reason, note;
    };
    std::vector<Report> reports;
    ui::community::CommunityHooks::Done<cs::LikeAnswer> likeDone;
    ui::community::CommunityHooks::Done<cs::RateAnswer> rateDone;
    ui::community::CommunityHooks::StatusDone reportDone;
    int changed = 0, back = 0;
    std::vector<std::pair<std::string, bool>> gets;
    std::vector<std::string> auditions, searches;
    std::string playing;
    std::unique_ptr<CommunityDetail> page;

    explicit Page(bool withRow = true, bool withDetail = true, int w = 1480, int h = 920)
    {
        model.view = 2;
        model.detailId = "kit1";
        model.detailState = withDetail ? 2 : 1;
        model.signedIn = true;
        if (withRow)
            model.itemStore["kit1"] = kitRow("kit1");
        if (withDetail) {
            auto& d = model.detailStore["kit1"];
            d.item = kitRow("kit1");
            d.description = "Recorded in a small room.";
            d.articulations = {articulation(0, "Center", 5, {"soft", "medium", "hard"}),
                               articulation(1, "Rim", 3, {"hard"})};
            model.articulationRow = 0;
        }
        hooks.like = [this](std::string id, bool on, auto done) {
            likes.emplace_back(id, on);
            likeDone = std::move(done);
        };
        hooks.rate = [this](std::string id, int stars, auto done) {
            rates.emplace_back(id, stars);
            rateDone = std::move(done);
        };
        hooks.report = [this](std::string id, std::string reason, std::string note, auto done) {
            reports.push_back({id, reason, note});
            reportDone = std::move(done);
        };
        hooks.loadOnLane = [](int, const std::string&) {};
        CommunityDetail::Callbacks calls;
        calls.onBack = [this] { ++back; };
        calls.onChanged = [this] { ++changed; };
        calls.onGet = [this](const std::string& id, bool load) { gets.emplace_back(id, load); };
        calls.onAudition = [this](const std::string& a) { auditions.push_back(a); };
        calls.auditioningAddress = [this] { return playing; };
        calls.onSearch = [this](const std::string& s) { searches.push_back(s); };
        page = std::make_unique<CommunityDetail>(model, hooks, std::move(calls));
        page->setSize(w, h);
    }
    void press(int x, int y) { page->mouseDown(mouseAt(*page, {static_cast<float>(x), static_cast<float>(y)})); }
    int A() const { return std::max(page->getWidth() - 12, 0); }
    int cx() const { return A() - std::min(A(), 372) + 6; }
};

using CommunityDetailRules = WidgetTest;

TEST_F(CommunityDetailRules, PreviewsFollowTheDynamicGroups)
{
    struct Row {
        std::uint32_t groups;
        std::vector<std::string> levels;
        std::vector<unsigned> want;
    };
    const Row rows[] = {
        {1, {"soft", "medium", "hard"}, {1}},         // one group: only hard
        {2, {"soft", "medium", "hard"}, {1, 2}},      // two: medium dropped
        {5, {"hard", "medium", "soft"}, {1, 3, 5}},   // five: 1, 3, 5, sorted
        {0, {"soft", "hard"}, {}},
        {4, {"loud", "hard"}, {4}},                   // unknown words skipped
    };
    for (const Row& r : rows) {
        const auto got = ui::community::previewsOf(articulation(0, "a", r.groups, r.levels));
        std::vector<unsigned> groups;
        for (const PreviewChoice& p : got)
            groups.push_back(p.group);
        EXPECT_EQ(groups, r.want) << r.groups;
    }
    auto empty = articulation(0, "a", 5, {"hard"});
    empty.previews[0].url.clear();
    EXPECT_TRUE(ui::community::previewsOf(empty).empty());
}

TEST_F(CommunityDetailRules, VelocityPicksTheNearestGroupTiesUp)
{
    Page p;  // Center: previews at groups 1, 3 and 5
    const std::pair<int, int> rows[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {0, 0}, {99, 2}};
    for (const auto& [wanted, index] : rows) {
        ui::community::pickVelocity(p.model, wanted);
        EXPECT_EQ(p.model.secondRow, index) << wanted;
    }
    EXPECT_EQ(ui::community::chosenPreviewAddress(p.model),
              "https://content.test/community-preview/k/Center/hard.flac");
    // A chosen index beyond the list falls back to the hardest preview.
    p.model.secondRow = 7;
    EXPECT_EQ(ui::community::selectedPreviewIndex(p.model), 2);
    // Without previews nothing is chosen.
    p.model.articulationRow = 5;
    ui::community::pickVelocity(p.model, 3);
    EXPECT_EQ(p.model.secondRow, -1);
    EXPECT_EQ(ui::community::selectedPreviewIndex(p.model), -1);
    EXPECT_EQ(ui::community::chosenPreviewAddress(p.model), "");

    // The strip's press: left edge group 1, right end group n.
    EXPECT_EQ(ui::community::velocityGroupAt(5, 100, 100, 200), 1);
    EXPECT_EQ(ui::community::velocityGroupAt(5, 299, 100, 200), 5);
    EXPECT_EQ(ui::community::velocityGroupAt(5, 180, 100, 200), 3);
    EXPECT_EQ(ui::community::velocityGroupAt(5, 90, 100, 200), 1);
}

TEST_F(CommunityDetailRules, VelocityStripBars)
{
    const juce::Rectangle<int> strip(300, 354, 400, 40);
    const auto forty = ui::community::velocityBars(strip, 40, 0, {});
    ASSERT_EQ(forty.size(), 40u);
    const int b = (400 - 39) / 40;
    EXPECT_EQ(forty[1].box.getX() - forty[0].box.getRight(), 1.0f);
    EXPECT_EQ(forty[0].box.getWidth(), static_cast<float>(b));
    EXPECT_FLOAT_EQ(forty[39].box.getHeight(), 40.0f);
    EXPECT_FLOAT_EQ(forty[39].box.getBottom(), 394.0f);
    EXPECT_EQ(ui::community::velocityBars(strip, 100, 0, {}).size(), 64u);
    const auto few = ui::community::velocityBars(strip, 5, 3, {{"soft", 1, "a"}, {"medium", 3, "b"}});
    ASSERT_EQ(few.size(), 5u);
    EXPECT_EQ(few[1].box.getX() - few[0].box.getRight(), 4.0f);
    EXPECT_EQ(few[2].role, ui::accent);
    EXPECT_EQ(few[0].role, ui::borderBright);
    EXPECT_EQ(few[4].role, ui::borderSoft);
    EXPECT_TRUE(few[0].dot);
    EXPECT_FALSE(few[2].dot);  // the chosen group carries no dot
    EXPECT_FLOAT_EQ(few[0].box.getHeight(), (0.75f / 5 + 0.25f) * 40);
    // A strip too narrow for its gaps gives empty bars, never ones running backwards.
    for (const auto& bar : ui::community::velocityBars({300, 354, 10, 40}, 40, 0, {}))
        EXPECT_GE(bar.box.getWidth(), 0.0f);
}

TEST_F(CommunityDetailRules, Texts)
{
    using namespace ui::community;
    EXPECT_EQ(sharedDateText(1709164800), "Shared February 29, 2024");
    EXPECT_EQ(sharedDateText(0), "");
    EXPECT_EQ(sharedDateText(86399), "Shared January 1, 1970");
    EXPECT_EQ(getsText(1), "1 get");
    EXPECT_EQ(getsText(1234), "1,234 gets");
    EXPECT_EQ(getsText(0), "0 gets");
    EXPECT_EQ(formatText(24, 44100), "24-bit \xC2\xB7 44.1 kHz");
    EXPECT_EQ(formatText(0, 48000), "48 kHz");
    EXPECT_EQ(formatText(16, 0), "16-bit");
    EXPECT_EQ(formatText(0, 0), "");
    EXPECT_EQ(rangeText(3, 5), "3 to 5");
    EXPECT_EQ(rangeText(4, 4), "4");
    EXPECT_EQ(sizeText(0), "0 MB");
    EXPECT_EQ(sizeText(400'000), "1 MB");
    EXPECT_EQ(sizeText(2'500'000), "3 MB");
    EXPECT_EQ(sizeText(2'499'999), "2 MB");
    EXPECT_EQ(ratingText(3, 4.25), "4.3");
    EXPECT_EQ(ratingText(3, 4.249), "4.2");
    EXPECT_EQ(ratingText(1, 0.05), "0.1");
    EXPECT_EQ(ratingText(0, 4.0), "\xE2\x80\x93");
    EXPECT_EQ(ratingCountText(1), "1 rating");
    EXPECT_EQ(ratingCountText(0), "0 ratings");
    EXPECT_EQ(formatThousands(1234567), "1,234,567");
    EXPECT_EQ(detailMetaLine(kitRow("k")),
              "Shared February 29, 2024  \xC2\xB7  Version 2  \xC2\xB7  1 get");
    auto undated = kitRow("k");
    undated.created = 0;
    EXPECT_EQ(detailMetaLine(undated), "Version 2  \xC2\xB7  1 get");
    EXPECT_EQ(moreFromTextOf("Ringo_é"), "MORE FROM RINGO_é");
    EXPECT_EQ(matchesRecordedText(2), "MATCHES YOUR RECORDED HI-HAT");
    EXPECT_EQ(articulationCountsText(1, 1), "1 dynamic group \xC2\xB7 1 round robin");
    EXPECT_EQ(articulationCountsText(5, 3), "5 dynamic groups \xC2\xB7 3 round robins");
    EXPECT_EQ(articulationTitle(articulation(3, "", 1, {})), "Articulation 3");
    logic::ZemDetailEntry d;
    d.articulations = {articulation(0, "Center hit", 5, {})};
    EXPECT_EQ(waveCaption(d), "CENTER HIT \xC2\xB7 DYNAMIC GROUP 5 OF 5 \xC2\xB7 ROUND ROBIN 1");
    auto row = kitRow("k");
    row.collectionName = "Vintage";
    EXPECT_EQ(savedPathText(row),
              "Saved to Zem Files \xE2\x80\xBA Community \xE2\x80\xBA ringo \xE2\x80\xBA Vintage");
    EXPECT_STREQ(detailStateMessage(3), "You\xE2\x80\x99re offline. ZEMs you already got still work.");
    EXPECT_STREQ(detailStateMessage(4), "The Community isn\xE2\x80\x99t available right now.");
    EXPECT_STREQ(detailStateMessage(5), "This ZEM could not be loaded.");
    for (std::uint8_t state : {0, 1, 2, 6})
        EXPECT_STREQ(detailStateMessage(state), "Loading\xE2\x80\xA6");
    EXPECT_STREQ(kReportSent, "Report sent. Thank you, we\xE2\x80\x99ll take a look.");
    const char* const codes[] = {"store_samples", "misleading", "offensive", "other"};
    const char* const labels[] = {"Contains samples from a Store library", "Not what the name says",
                                  "Offensive name or image", "Something else"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(reportReasonCode(i), codes[i]);
        EXPECT_STREQ(reportReasonLabel(i), labels[i]);
    }
}

TEST_F(CommunityDetailRules, OwnAndGotKits)
{
    Page p;
    using ui::community::hasGotKit;
    using ui::community::isOwnKit;
    EXPECT_FALSE(isOwnKit(p.model, "kit1"));
    p.model.handle = "ringo";
    EXPECT_TRUE(isOwnKit(p.model, "kit1"));
    p.model.handle.clear();
    p.model.itemStore["kit1"].handle.clear();
    EXPECT_FALSE(isOwnKit(p.model, "kit1"));  // an empty handle is nobody's
    p.model.ownIds.insert("kit1");
    EXPECT_TRUE(isOwnKit(p.model, "kit1"));
    p.model.ownIds.clear();
    p.model.refusedOwnIds.insert("kit1");
    EXPECT_TRUE(isOwnKit(p.model, "kit1"));

    EXPECT_FALSE(hasGotKit(p.model, "kit1"));
    p.model.downloads["kit1"].state = 4;
    EXPECT_FALSE(hasGotKit(p.model, "kit1"));
    p.model.downloads["kit1"].state = 5;
    EXPECT_TRUE(hasGotKit(p.model, "kit1"));
    p.model.downloads.clear();
    p.model.installedIds.insert("kit1");
    EXPECT_TRUE(hasGotKit(p.model, "kit1"));
    p.model.installedIds.clear();
    p.model.itemStore["kit1"].me = cs::ViewerMarks{false, 0, 3};
    EXPECT_TRUE(hasGotKit(p.model, "kit1"));
}

using CommunityDetailPage = WidgetTest;

TEST_F(CommunityDetailPage, ConstructionAndGeometry)
{
    Page p;
    CommunityDetail& d = *p.page;
    EXPECT_EQ(d.getName(), "Community detail");
    EXPECT_EQ(d.getTitle(), "Community ZEM");
    EXPECT_TRUE(d.backPill.isVisible());
    EXPECT_EQ(d.backPill.getName(), "Back to the Community");
    EXPECT_EQ(d.backPill.getTitle(), "Back to the Community");
    EXPECT_EQ(d.backPill.getButtonText(), "Community");
    EXPECT_FALSE(d.reportDialog.isVisible());
    EXPECT_EQ(d.reportDialog.getBounds(), d.getLocalBounds());
    EXPECT_EQ(d.backPill.getBounds(),
              juce::Rectangle<int>(6, 0, ui::community::textWidthUp({13.0f, 700, 1.5f}, "Community") + 48, 32));
    const int C = 1480 - 12 - 428;
    const int t = ui::community::textWidthUp(ui::community::kFontCaption, "MORE FROM RINGO");
    EXPECT_EQ(d.moreFromText(), "MORE FROM RINGO");
    EXPECT_EQ(d.moreFromBounds(), juce::Rectangle<int>(C - t, 64, t + 28, 34));
    EXPECT_EQ(d.moreFromBounds().getRight(), C + 28);
    const int lt = ui::community::textWidthUp(ui::community::kFontCaption, "1,234");
    EXPECT_EQ(d.likeBounds(), juce::Rectangle<int>(C - t - lt - 54, 64, lt + 46, 34));
    EXPECT_EQ(d.moreFromBounds().getX() - d.likeBounds().getRight(), 8);
    const int c = ui::community::textWidthUp(ui::widgets::styles::caps12, "AUDITION AT VELOCITY");
    const int r = C - 54 - (c + 14);
    EXPECT_EQ(d.velocityStripBounds(), juce::Rectangle<int>(28 + 54 + c + 14, 354, r - 56, 40));
    EXPECT_EQ(d.playPillWidth(), ui::community::textWidthUp(ui::widgets::styles::buttonSmall12, "PLAY") + 36);
    // A long handle caps the MORE FROM pill at 260, still ending at C + 28.
    p.model.itemStore["kit1"].handle = std::string(80, 'w');
    EXPECT_EQ(d.moreFromBounds().getWidth(), 260);
    EXPECT_EQ(d.moreFromBounds().getRight(), C + 28);
}

// Rule A: without the row, only TRY AGAIN answers, at its place, whatever the state.
TEST_F(CommunityDetailPage, RuleAOnlyTryAgain)
{
    Page p(false, false);
    const auto retry = p.page->retryBounds();
    EXPECT_EQ(retry, juce::Rectangle<int>((1480 - 12 - 384) / 2 - 54, (920 - 50) / 2 + 69, 120, 30));
    p.model.detailState = 5;
    p.model.listState = 4;
    p.model.nextPage = 3;
    p.press(200, 300);
    EXPECT_EQ(p.changed, 0);
    EXPECT_EQ(p.model.detailState, 5);
    p.press(retry.getX(), retry.getY());
    EXPECT_EQ(p.changed, 1);
    EXPECT_EQ(p.model.detailState, 0);
    EXPECT_EQ(p.model.listState, 2);  // a failed later page keeps its rows
    EXPECT_TRUE(p.model.wantMore);
    // Honoured while loading too, with no pill drawn.
    p.model.detailState = 1;
    p.press(retry.getCentreX(), retry.getCentreY());
    EXPECT_EQ(p.changed, 2);
    EXPECT_EQ(p.model.detailState, 1);
    // The like and side column places do nothing yet.
    p.press(p.page->likeBounds().getCentreX(), 80);
    p.press(p.cx() + 40, 80);
    EXPECT_TRUE(p.likes.empty());
    EXPECT_TRUE(p.gets.empty());
}

TEST_F(CommunityDetailPage, RulesBInOrder)
{
    Page p;
    CommunityDetail& d = *p.page;
    const auto like = d.likeBounds();
    // B1: no per-user part sends true; a liked kit sends false.
    p.press(like.getX(), like.getY());
    p.model.itemStore["kit1"].me = cs::ViewerMarks{true, 0, 0};
    p.press(like.getRight() - 1, like.getBottom() - 1);
    ASSERT_EQ(p.likes.size(), 2u);
    EXPECT_EQ(p.likes[0], std::make_pair(std::string("kit1"), true));
    EXPECT_EQ(p.likes[1], std::make_pair(std::string("kit1"), false));
    // Signed out, or the user's own kit: the press goes on and sends nothing.
    p.model.signedIn = false;
    p.press(like.getCentreX(), like.getCentreY());
    p.model.signedIn = true;
    p.model.ownIds.insert("kit1");
    p.press(like.getCentreX(), like.getCentreY());
    EXPECT_EQ(p.likes.size(), 2u);
    p.model.ownIds.clear();
    // An empty like hook consumes the press and sends nothing.
    auto kept = std::move(p.hooks.like);
    p.hooks.like = nullptr;
    p.press(like.getCentreX(), like.getCentreY());
    EXPECT_EQ(p.changed, 0);
    p.hooks.like = std::move(kept);

    // B2: MORE FROM searches the handle.
    p.press(d.moreFromBounds().getCentreX(), 80);
    EXPECT_EQ(p.searches, std::vector<std::string>{"ringo"});

    // B3: get, and get and load while signed in with a lane loader.
    const int cx = p.cx(), A = p.A();
    p.press(cx + 18, 62);
    p.press(A - 13, 109);
    p.press(A - 12, 80);  // right of the buttons: nothing
    p.press(cx + 40, 120);
    ASSERT_EQ(p.gets.size(), 3u);
    EXPECT_EQ(p.gets[0], std::make_pair(std::string("kit1"), false));
    EXPECT_EQ(p.gets[1], std::make_pair(std::string("kit1"), false));
    EXPECT_EQ(p.gets[2], std::make_pair(std::string("kit1"), true));
    p.hooks.loadOnLane = nullptr;
    p.press(cx + 40, 140);
    p.model.signedIn = false;
    p.hooks.loadOnLane = [](int, const std::string&) {};
    p.press(cx + 40, 161);  // signed out the load press goes on (SIGN IN kind)
    EXPECT_EQ(p.gets.size(), 3u);
    p.model.signedIn = true;

    // B4: stars react only once the kit was got.
    p.press(A - 58, 260);
    EXPECT_TRUE(p.rates.empty());
    p.model.installedIds.insert("kit1");
    const std::pair<int, int> stars[] = {{A - 130, 1}, {A - 106 + 21, 2}, {A - 82, 3}, {A - 58, 4}, {A - 34 + 21, 5}};
    for (const auto& [x, n] : stars)
        p.press(x, 252);
    p.press(A - 108, 273);  // the 2 px between cells
    p.press(A - 34, 274);   // below the cells
    ASSERT_EQ(p.rates.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p.rates[static_cast<std::size_t>(i)].second, i + 1);

    // B5: the report link opens the card afresh.
    d.reportDialog.reason = 2;
    d.reportDialog.status = "old";
    d.reportDialog.note.setText("old note");
    d.reportDialog.send.setEnabled(false);
    p.press(cx, 920 - 24);
    EXPECT_TRUE(d.reportOpen);
    EXPECT_TRUE(d.reportDialog.isVisible());
    EXPECT_EQ(d.reportDialog.reason, 0);
    EXPECT_TRUE(d.reportDialog.status.isEmpty());
    EXPECT_TRUE(d.reportDialog.note.isEmpty());
    EXPECT_TRUE(d.reportDialog.send.isEnabled());
    EXPECT_EQ(d.reportDialog.getBounds(), d.getLocalBounds());
    d.closeReport();
    p.press(cx + 160, 920 - 20);  // right of the link: nothing
    EXPECT_FALSE(d.reportOpen);

    // B7: the audition button plays the chosen (default: hardest) preview.
    p.press(28, 354);
    p.press(67, 393);
    ASSERT_EQ(p.auditions.size(), 2u);
    EXPECT_EQ(p.auditions[0], "https://content.test/community-preview/k/Center/hard.flac");

    // B8: the strip's left edge asks for group 1, its right end for group 5.
    const auto strip = d.velocityStripBounds();
    p.press(strip.getX(), 360);
    EXPECT_EQ(p.auditions.back(), "https://content.test/community-preview/k/Center/soft.flac");
    p.press(strip.getRight() - 1, 393);
    EXPECT_EQ(p.auditions.back(), "https://content.test/community-preview/k/Center/hard.flac");
    p.press(strip.getX() + strip.getWidth() / 2, 370);
    EXPECT_EQ(p.auditions.back(), "https://content.test/community-preview/k/Center/medium.flac");

    // B9: another row is chosen with its preview reset; PLAY then plays its hardest.
    const int L = d.playPillWidth();
    const int changedBefore = p.changed;
    p.press(600, 436 + 54 + 40);
    EXPECT_EQ(p.model.articulationRow, 1);
    EXPECT_EQ(p.model.secondRow, -1);
    EXPECT_EQ(p.changed, changedBefore + 1);
    const std::size_t played = p.auditions.size();
    p.press(40, 436 + 54 + 9);
    ASSERT_EQ(p.auditions.size(), played + 1);
    EXPECT_EQ(p.auditions.back(), "https://content.test/community-preview/k/Rim/hard.flac");
    // A preview pill of the first row: chooses the row and that preview.
    p.press(L + 234 + 82 * 1 + 10, 436 + 12);
    EXPECT_EQ(p.model.articulationRow, 0);
    EXPECT_EQ(p.auditions.back(), "https://content.test/community-preview/k/Center/medium.flac");
    EXPECT_EQ(p.model.secondRow, 1);

    // B10: anything else does nothing.
    const int changedNow = p.changed;
    const std::size_t auditioned = p.auditions.size();
    p.press(300, 420);
    p.press(20, 600);
    EXPECT_EQ(p.changed, changedNow);
    EXPECT_EQ(p.auditions.size(), auditioned);
}

// B6: with the row but no full detail, the lower part answers only TRY AGAIN.
TEST_F(CommunityDetailPage, RuleB6WithoutFullDetail)
{
    Page p(true, false);
    p.model.detailState = 4;
    p.press(28, 360);  // the audition place
    p.press(p.page->velocityStripBounds().getX(), 360);
    EXPECT_TRUE(p.auditions.empty());
    EXPECT_EQ(p.changed, 0);
    p.press(p.page->retryBounds().getX(), p.page->retryBounds().getY());
    EXPECT_EQ(p.model.detailState, 0);
    EXPECT_EQ(p.changed, 1);
    // The rules above it still answer.
    p.press(p.cx() + 40, 80);
    EXPECT_EQ(p.gets.size(), 1u);
}

TEST_F(CommunityDetailPage, LikeAndRateAnswers)
{
    struct Row {
        Kind kind;
        bool applied, refused;
    };
    const Row rows[] = {{Kind::Ok, true, false}, {Kind::OwnZem, false, true}, {Kind::Offline, false, false},
                        {Kind::Malformed, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(cs::kindName(r.kind));
        Page p;
        const auto like = p.page->likeBounds();
        p.press(like.getCentreX(), like.getCentreY());
        ASSERT_TRUE(p.likeDone);
        p.likeDone(cs::CommunityStatus::make(r.kind), cs::LikeAnswer{"kit1", true, 1300});
        EXPECT_EQ(p.changed, 1);
        EXPECT_EQ(p.model.itemStore["kit1"].likes, r.applied ? 1300u : 1234u);
        EXPECT_EQ(p.model.detailStore["kit1"].item.likes, r.applied ? 1300u : 1234u);
        EXPECT_EQ(p.model.itemStore["kit1"].me.has_value(), r.applied);
        if (r.applied) {
            EXPECT_TRUE(p.model.itemStore["kit1"].me->liked);
            EXPECT_EQ(p.model.itemStore["kit1"].me->stars, 0u);
            EXPECT_TRUE(p.model.detailStore["kit1"].item.me->liked);
        }
        EXPECT_EQ(ui::community::isOwnKit(p.model, "kit1"), r.refused);

        p.model.installedIds.insert("kit1");
        p.model.refusedOwnIds.clear();
        p.press(p.A() - 82, 260);
        ASSERT_TRUE(p.rateDone);
        p.rateDone(cs::CommunityStatus::make(r.kind), cs::RateAnswer{"kit1", 3, 3.75, 4});
        EXPECT_EQ(p.changed, 2);
        EXPECT_EQ(p.model.itemStore["kit1"].ratingCount, r.applied ? 4u : 3u);
        EXPECT_DOUBLE_EQ(p.model.detailStore["kit1"].item.ratingAvg, r.applied ? 3.75 : 4.25);
        if (r.applied) {
            EXPECT_EQ(p.model.itemStore["kit1"].me->stars, 3u);
        }
        EXPECT_EQ(ui::community::isOwnKit(p.model, "kit1"), r.refused);
        // Kind 12 turns like, stars and report inactive from then on.
        if (r.refused) {
            const std::size_t sent = p.likes.size();
            p.press(like.getCentreX(), like.getCentreY());
            p.press(p.A() - 82, 260);
            p.press(p.cx(), 920 - 24);
            EXPECT_EQ(p.likes.size(), sent);
            EXPECT_EQ(p.rates.size(), 1u);
            EXPECT_FALSE(p.page->reportOpen);
        }
    }
    // An answer after the page is gone changes nothing.
    Page p;
    p.press(p.page->likeBounds().getCentreX(), 80);
    auto done = std::move(p.likeDone);
    p.page.reset();
    done(cs::CommunityStatus::make(Kind::Ok), cs::LikeAnswer{"kit1", true, 9});
    EXPECT_EQ(p.model.itemStore["kit1"].likes, 1234u);
    EXPECT_EQ(p.changed, 0);
}

TEST_F(CommunityDetailPage, ReportSendAndAnswers)
{
    struct Row {
        Kind kind;
        const char* status;
        bool closed;
    };
    const Row rows[] = {
        {Kind::Ok, "", true},
        {Kind::Offline, "You\xE2\x80\x99re offline. Try again when you\xE2\x80\x99re connected.", false},
        {Kind::Cancelled, "You\xE2\x80\x99re offline. Try again when you\xE2\x80\x99re connected.", false},
        {Kind::BadRequest, "The report could not be sent. Try again.", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(cs::kindName(r.kind));
        Page p;
        CommunityDetail& d = *p.page;
        p.press(p.cx() + 10, 920 - 10);
        ASSERT_TRUE(d.reportOpen);
        d.reportDialog.reason = 1;
        d.reportDialog.note.setText("line one\nline two");
        d.reportDialog.send.triggerClick();
        d.reportDialog.pressSend();
        ASSERT_EQ(p.reports.size(), 1u);
        EXPECT_EQ(p.reports[0].id, "kit1");
        EXPECT_EQ(p.reports[0].reason, "misleading");
        EXPECT_EQ(p.reports[0].note, "line one\nline two");
        EXPECT_FALSE(d.reportDialog.send.isEnabled());
        p.reportDone(cs::CommunityStatus::make(r.kind));
        EXPECT_TRUE(d.reportDialog.send.isEnabled());
        EXPECT_EQ(d.reportOpen, !r.closed);
        EXPECT_EQ(d.reportDialog.isVisible(), !r.closed);
        EXPECT_EQ(d.reportDialog.status.toStdString(), r.status);
        EXPECT_EQ(d.reportNote.toStdString(), r.closed ? "Report sent. Thank you, we\xE2\x80\x99ll take a look." : "");
        if (r.closed) {
            // The thank-you line still opens the card.
            p.press(p.cx() + 10, 920 - 10);
            EXPECT_TRUE(d.reportOpen);
        }
    }
    // Without the report hook nothing is sent and SEND REPORT stays enabled.
    Page p;
    p.hooks.report = nullptr;
    p.page->sendReport("other", "x");
    EXPECT_TRUE(p.page->reportDialog.send.isEnabled());
    // An answer after closing still re-enables SEND REPORT.
    Page q;
    q.page->openReport();
    q.page->sendReport("store_samples", "");
    q.page->closeReport();
    q.reportDone(cs::CommunityStatus::make(Kind::Ok));
    EXPECT_TRUE(q.page->reportDialog.send.isEnabled());
    EXPECT_FALSE(q.page->reportDialog.isVisible());
    EXPECT_EQ(q.reports[0].note, "");
}

TEST_F(CommunityDetailPage, EscapeClosesTheCardThenGoesBack)
{
    Page p;
    CommunityDetail& d = *p.page;
    d.openReport();
    EXPECT_TRUE(d.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(d.reportOpen);
    EXPECT_FALSE(d.reportDialog.isVisible());
    EXPECT_EQ(p.back, 0);
    EXPECT_TRUE(d.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(p.back, 1);
    EXPECT_FALSE(d.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE(d.keyPressed(juce::KeyPress('a')));
    EXPECT_EQ(p.back, 1);
    d.backPill.triggerClick();
    pumpMessages(20);
    EXPECT_EQ(p.back, 2);
}

using ReportCard = WidgetTest;

TEST_F(ReportCard, DefaultsBandsAndNoteLimit)
{
    ReportDialog dialog;
    dialog.setSize(1000, 700);
    EXPECT_EQ(dialog.getName(), "Community report");
    EXPECT_EQ(dialog.getTitle(), "Report this ZEM");
    EXPECT_EQ(dialog.cardBounds(), juce::Rectangle<int>(280, 185, 440, 330));
    std::vector<std::pair<std::string, std::string>> sent;
    int cancels = 0;
    dialog.onSend = [&](std::string code, std::string note) { sent.emplace_back(code, note); };
    dialog.onCancel = [&] { ++cancels; };
    dialog.pressSend();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(std::string("store_samples"), std::string()));

    const int L = 300;
    const auto press = [&](int x, int y) { dialog.mouseDown(mouseAt(dialog, {float(x), float(y)})); };
    // Each band starts 1 px above its painted row.
    press(L + 399, 350 - 113 + 30 * 3);
    EXPECT_EQ(dialog.reason, 3);
    press(L + 200, 350 - 84 + 30 * 1);
    EXPECT_EQ(dialog.reason, 1);
    press(L + 200, 350 - 113 + 30 * 2);
    EXPECT_EQ(dialog.reason, 2);
    press(L + 200, 350 + 10);  // between the reasons and the note
    press(281, 186);
    EXPECT_EQ(dialog.reason, 2);
    EXPECT_EQ(cancels, 0);
    press(279, 300);  // the dimmed area
    press(500, 515);
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(cancels, 3);
    EXPECT_FALSE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    dialog.cancel.triggerClick();
    pumpMessages(20);
    EXPECT_EQ(cancels, 4);
    dialog.note.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));  // typed in the note
    EXPECT_TRUE(pumpUntil([&] { return cancels == 5; }, 2000));
    dialog.onCancel = nullptr;
    EXPECT_TRUE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));  // still consumed
    // The field takes the palette in force when the card shows again.
    ui::Theme::get().setThemeIndex(1);
    dialog.setVisible(false);
    dialog.setVisible(true);
    EXPECT_EQ(dialog.note.findColour(juce::TextEditor::backgroundColourId), role(ui::bgInset));
    EXPECT_NE(role(ui::bgInset), dark(ui::bgInset));

    // Layout: note, SEND REPORT at the form's right edge, CANCEL 10 px to its left.
    EXPECT_EQ(dialog.note.getBounds(), juce::Rectangle<int>(L, 350 + 17, 400, 62));
    EXPECT_EQ(dialog.send.getBounds(),
              juce::Rectangle<int>(700 - dialog.send.idealWidth(), 467, dialog.send.idealWidth(), 32));
    EXPECT_EQ(dialog.cancel.getRight(), dialog.send.getX() - 10);

    // 1,000 characters typed, then 5,000 pasted: the field keeps 1,000, and even four-byte
    // characters stay within the service's 4,000 bytes.
    dialog.note.insertTextAtCaret(juce::String::repeatedString("a", 1000));
    dialog.note.insertTextAtCaret(juce::String::repeatedString("b", 5000));
    EXPECT_EQ(dialog.note.getTotalNumChars(), 1000);
    dialog.note.clear();
    dialog.note.insertTextAtCaret(juce::String::repeatedString(juce::String::fromUTF8("\xF0\x9F\xA5\x81"), 5000));
    dialog.reason = 0;
    dialog.onSend = [&](std::string code, std::string note) { sent.emplace_back(code, note); };
    dialog.pressSend();
    EXPECT_EQ(sent.back().second.size(), 4000u);
}

TEST_F(ReportCard, CardImage)
{
    ReportDialog dialog;
    dialog.setSize(1000, 700);
    dialog.reason = 1;
    auto ops = record(dialog);
    ASSERT_FALSE(ops.ops.empty());
    EXPECT_EQ(ops.ops.front().colour(), dark(ui::scrim));
    EXPECT_PATH(ops, strokedRoundedRectPath({280.5f, 185.5f, 439, 329}, 16, 1));
    EXPECT_PATH(ops, ellipseOutlinePath({300.75f, 350 - 112 + 30 + 7.75f, 14.5f, 14.5f}, 1.5f));
    EXPECT_PATH(ops, ellipsePath({304, 350 - 112 + 30 + 11, 8, 8}));
    const auto* heading = ops.findText("REPORTTHISZEM");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->colour(), dark(ui::accent));
    EXPECT_TRUE(juce::Rectangle<float>(300, 350 - 157, 400, 44).contains(heading->rect));
    for (const char* label : {"ContainssamplesfromaStorelibrary", "Notwhatthenamesays", "Offensivenameorimage",
                              "Somethingelse"})
        EXPECT_NE(ops.findText(label), nullptr) << label;
    EXPECT_EQ(ops.findText("Thereportcouldnotbesent.Tryagain."), nullptr);
    // A long status is cut with an ellipsis before CANCEL.
    dialog.status = juce::String::repeatedString("The report could not be sent. ", 8);
    ops = record(dialog);
    bool found = false;
    for (const auto* run : ops.textRuns())
        if (run->colour() == dark(ui::warn)) {
            found = true;
            EXPECT_LE(run->rect.getRight(), static_cast<float>(dialog.cancel.getX() - 10) + 0.5f);
            EXPECT_GE(run->rect.getX(), 300.0f);
        }
    EXPECT_TRUE(found);
}

// The card and side column at the reference size and at the smallest editor size: the
// boxes at their recorded rectangles, the texts inside their boxes.
TEST_F(CommunityDetailPage, CardAndSideColumnImages)
{
    for (const auto& [w, h] : {std::pair{1480, 920}, std::pair{1110, 690}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        Page p(true, true, w, h);
        p.model.installedIds.insert("kit1");  // the user's stars show
        p.model.itemStore["kit1"].me = cs::ViewerMarks{true, 4, 2};
        p.model.matchScores["kit1"] = 86.6;
        p.model.matchEnabled = true;
        p.model.recordedLane = 1;
        auto ops = record(*p.page);
        bool matchCaption = false;
        for (const auto* run : ops.textRuns())
            matchCaption = matchCaption || (run->text.contains("MATCHESYOURRECORDEDSNARE") && run->rect.getY() >= 0
                                            && run->rect.getBottom() <= 32 && run->colour() == dark(ui::textMuted));
        EXPECT_TRUE(matchCaption) << ops.dump();
        const int A = w - 12, cw = std::min(A, 372), cx = A - cw + 6;
        const int cardW = std::max(w - 12, 384) - 384, cardH = h - 50, C = std::max(w - 12, 428) - 428;
        EXPECT_PATH(ops, strokedRoundedRectPath({6.5f, 44.5f, cardW - 1.0f, cardH - 1.0f}, 16, 1));
        EXPECT_PATH(ops, strokedRoundedRectPath({28.5f, 188.5f, C - 1.0f, 149}, 10, 1));
        const juce::Rectangle<float> sideBoxes[] = {{float(cx), 44, float(cw), 164},
                                                   {float(cx), 220, float(cw), 66},
                                                   {float(cx), 298, float(cw), 140},
                                                   {float(cx), 450, float(cw), 78}};
        for (const auto& box : sideBoxes)
            EXPECT_PATH(ops, strokedRoundedRectPath(box.reduced(0.5f), 16, 1));
        // The like button liked: accent outline, half-height corners.
        const auto like = p.page->likeBounds().toFloat();
        EXPECT_PATH(ops, strokedRoundedRectPath(like.reduced(0.5f), 17, 1));
        // Articulation rows: the chosen one washed in the accent, the other a plain box.
        EXPECT_PATH(ops, roundedRectPath({28, 436, float(C), 46}, 10));
        EXPECT_PATH(ops, strokedRoundedRectPath({28.5f, 490.5f, C - 1.0f, 45}, 10, 1));
        const auto inside = [&](const char* text, juce::Rectangle<float> box) {
            const auto* run = ops.findText(text);
            ASSERT_NE(run, nullptr) << text << "\n" << ops.dump();
            EXPECT_TRUE(box.expanded(0.5f).contains(run->rect)) << text << " at " << run->rect.toString();
        };
        inside("DryMapleSnare", {28, 98, float(std::max(w - 12, 488) - 448), 40});
        inside("ringo", {66, 144, 200, 28});
        inside("AUDITIONATVELOCITY", {82, 354, 400, 40});
        inside("ARTICULATIONS", {28, 412, float(C), 16});
        inside("Center", {float(p.page->playPillWidth() + 54), 436, 170, 46});
        inside("87%MATCH", {28, 64, 400, 24});
        inside("COMMUNITY", {28, 64, 600, 24});
        inside("MOREFROMRINGO", p.page->moreFromBounds().toFloat());
        inside("1,234", like);
        inside("YOURRATING", {float(cx + cw - 140), 232, 122, 16});
        inside("4.3", {float(cx + 18), 220, 80, 66});
        inside("SAMPLES", {float(cx + 18), 312, (cw - 52) / 2.0f, 14});
        inside("96", {float(cx + 18), 327, (cw - 52) / 2.0f, 18});
        inside("FORMAT", {float(cx + 18) + 16 + (cw - 52) / 2.0f, 388, (cw - 52) / 2.0f, 14});
        inside("Useitanywhereinyourmusic", {float(cx + 16), 462, float(cw - 32), 18});
        inside("DRY", {float(cx), 540, float(cw), 24});
        inside("REPORTTHISZEM", {float(cx + 18), float(h - 24), 142, 18});
        // The creator's words only on pages 651 px high or more.
        EXPECT_EQ(ops.findText("FROMTHECREATOR") != nullptr, h >= 651);
        // The chosen preview's group: the hard one, 5 of 5.
        const auto strip = p.page->velocityStripBounds();
        inside("5", {float(strip.getRight() + 8), 354, 48, 40});
        // A picture for people, with the page's own children.
        writePng(p.page->createComponentSnapshot(p.page->getLocalBounds(), true, 1.0f),
                 "community-detail-" + juce::String(w) + "x" + juce::String(h));
    }
}

TEST_F(CommunityDetailPage, StateImages)
{
    // Loading without a row: "Loading…" and nothing else, no side column, no caption.
    {
        Page p(false, false);
        auto ops = record(*p.page);
        EXPECT_EQ(ops.findText("TRYAGAIN"), nullptr);
        EXPECT_EQ(ops.findText("SNARE"), nullptr);
        EXPECT_EQ(ops.findText("REPORTTHISZEM"), nullptr);
        const auto* loading = ops.findText(juce::String::fromUTF8("Loading\xE2\x80\xA6"));
        ASSERT_NE(loading, nullptr) << ops.dump();
        EXPECT_TRUE(juce::Rectangle<float>(6, 44 + (870 - 24) / 2, 1480 - 12 - 384, 24).contains(loading->rect));
        int muted = 0;
        for (const auto* run : ops.textRuns())
            muted += run->colour() == dark(ui::textMuted) ? 1 : 0;
        EXPECT_EQ(muted, 1);
    }
    // The row held, the detail failed as unavailable: the upper card, side column and
    // ARTICULATIONS drawn, the message below, TRY AGAIN 25 px below the card's middle.
    {
        Page p(true, false);
        p.model.detailState = 4;
        auto ops = record(*p.page);
        EXPECT_NE(ops.findText("ARTICULATIONS"), nullptr);
        EXPECT_NE(ops.findText("REPORTTHISZEM"), nullptr);
        const auto* retry = ops.findText("TRYAGAIN");
        ASSERT_NE(retry, nullptr);
        EXPECT_TRUE(p.page->retryBounds().toFloat().contains(retry->rect));
        EXPECT_EQ(p.page->retryBounds().getY(), 44 + (920 - 50) / 2 + 25);
        const auto* message = ops.findText("TheCommunity?isn?tavailablerightnow.");
        const auto* plain = message != nullptr ? message : ops.findText("TheCommunityisn?tavailablerightnow.");
        ASSERT_NE(plain, nullptr) << ops.dump();
        const int m = 44 + 870 - 412;
        EXPECT_TRUE(juce::Rectangle<float>(6, 412 + (m - 24) / 2.0f, 1480 - 12 - 384, 24).contains(plain->rect));
    }
    // Signed out: no load button, no stars of the user's, no report link.
    {
        Page p;
        p.model.signedIn = false;
        p.model.installedIds.insert("kit1");
        auto ops = record(*p.page);
        EXPECT_EQ(ops.findText("YOURRATING"), nullptr);
        EXPECT_EQ(ops.findText("REPORTTHISZEM"), nullptr);
        EXPECT_EQ(ops.findText("GET&LOADONSNARE"), nullptr);
        EXPECT_EQ(ops.findText("LOADONSNARE"), nullptr);
    }
}

// A kit of 0 bytes without ratings, with a tag too wide for the column, and the user's own
// kit's like button.
TEST_F(CommunityDetailPage, SideColumnEdgeCases)
{
    Page p;
    auto& row = p.model.itemStore["kit1"];
    row.sizeBytes = 0;
    row.ratingCount = 0;
    row.ratingAvg = 0;
    row.tags = {"a", std::string(60, 'w'), "b"};
    auto ops = record(*p.page);
    const int cx = p.cx(), cw = std::min(p.A(), 372);
    const auto inBox = [&](const char* text, juce::Rectangle<float> box) {
        const auto* run = ops.findText(juce::String::fromUTF8(text));
        ASSERT_NE(run, nullptr) << text << "\n" << ops.dump();
        EXPECT_TRUE(box.expanded(0.5f).contains(run->rect)) << text << " at " << run->rect.toString();
    };
    inBox("GET?0MB", {float(cx + 18), 62, float(cw - 36), 48});  // "GET · 0 MB"
    inBox("GET&LOADONSNARE", {float(cx + 18), 120, float(cw - 36), 42});
    inBox("\xE2\x80\x93", {float(cx + 18), 220, 40, 66});
    inBox("0ratings", {float(cx), 256, float(cw), 18});
    inBox("0MB", {float(cx + 18), 403, (cw - 52) / 2.0f, 18});
    // No star carries the rating colour, and YOUR RATING waits for the kit to be got.
    EXPECT_TRUE(ops.inColour(dark(ui::warn)).empty());
    EXPECT_EQ(ops.findText("YOURRATING"), nullptr);
    inBox("A", {float(cx), 540, float(cw), 24});
    EXPECT_EQ(ops.findText("B"), nullptr);  // dropped after the first that does not fit

    // The user's own kit: a palette 5 outline and an accent heart; no stars, no link.
    p.model.handle = "ringo";
    p.model.installedIds.insert("kit1");
    ops = record(*p.page);
    const auto like = p.page->likeBounds().toFloat();
    bool outline = false;
    for (const auto* op : ops.findPath(strokedRoundedRectPath(like.reduced(0.5f), 17, 1)))
        outline = outline || op->colour() == dark(ui::borderSoft);
    EXPECT_TRUE(outline);
    const auto heart = ui::widgets::makeIconPath(static_cast<int>(ui::widgets::IconKind::heart),
                                                 {like.getX() + 8, like.getY(), 34, 34},
                                                 ui::widgets::makeFont(ui::community::kFontCaption).getHeight());
    const auto hearts = ops.findPath(heart);
    ASSERT_FALSE(hearts.empty());
    EXPECT_EQ(hearts.front()->colour(), dark(ui::accent));
    EXPECT_EQ(ops.findText("YOURRATING"), nullptr);
    EXPECT_EQ(ops.findText("REPORTTHISZEM"), nullptr);
    EXPECT_NE(ops.findText("LOADONSNARE"), nullptr);  // installed: kind 4
}

TEST_F(CommunityDetailPage, BadAnswersStayInTheirBoxes)
{
    Page p;
    auto& detail = p.model.detailStore["kit1"];
    auto& row = p.model.itemStore["kit1"];
    // 256 articulations: rows stop at the page's bottom; 512 wave levels; a 16 KiB
    // description; a name of 256 code points with right-to-left marks.
    detail.articulations.clear();
    for (std::uint32_t i = 0; i < 256; ++i)
        detail.articulations.push_back(articulation(i, "Art" + std::to_string(i), 100, {"soft", "hard"}));
    detail.description = std::string(16 * 1024, 'x');
    row.wave.assign(512, 255);
    std::string name;
    for (int i = 0; i < 128; ++i)
        name += "\xE2\x80\x8F\xD7\x90";  // RLM, alef
    row.name = name;
    row.handle = name;
    row.tags.assign(16, std::string(96, 't'));
    auto ops = record(*p.page);
    int rows = 0;
    for (std::uint32_t i = 0; i < 256; ++i)
        rows += ops.findText("Art" + juce::String(i)) != nullptr ? 1 : 0;
    EXPECT_EQ(rows, (920 - 6 - 436) / 54 + 1);
    const juce::Rectangle<float> page(0, 0, 1480, 920);
    for (const auto& op : ops.ops) {
        if (op.kind == DrawOp::Kind::glyphs) {
            EXPECT_TRUE(page.contains(op.rect)) << op.text << " at " << op.rect.toString();
        }
    }
    // The strip draws 64 bars for 100 groups, inside the strip; the chosen hard preview
    // (group 100) lies past the last bar drawn, so all 64 read as below it.
    const auto strip = p.page->velocityStripBounds().toFloat();
    int bars = 0;
    for (const auto* op : ops.inColour(dark(ui::borderBright)))
        if (op->kind == DrawOp::Kind::fillPath && strip.expanded(0.5f).contains(op->path.getBounds()))
            ++bars;
    EXPECT_EQ(bars, 64);
    ASSERT_NE(ops.findText("100"), nullptr);
    EXPECT_TRUE(juce::Rectangle<float>(strip.getRight() + 8, 354, 48, 40).contains(ops.findText("100")->rect));
    // No wave levels at all draws no art and still paints the page.
    row.wave.clear();
    EXPECT_FALSE(record(*p.page).ops.empty());
}

TEST_F(CommunityDetailPage, LateAndForeignDetailAnswers)
{
    // The user left the page: the detail answer is stored but changes no shown state.
    Page p(true, false);
    p.model.view = 0;
    cs::ZemDetail answer;
    answer.kit = kitRow("kit1");
    answer.articulations = {articulation(0, "Center", 5, {"hard"})};
    p.model.applyDetail("kit1", cs::CommunityStatus::make(Kind::Ok), answer);
    EXPECT_EQ(p.model.detailState, 1);
    // A failure for another kit does not touch the open one.
    p.model.view = 2;
    p.model.applyDetail("other", cs::CommunityStatus::make(Kind::Offline), {});
    EXPECT_EQ(p.model.detailState, 1);
    EXPECT_FALSE(record(*p.page).ops.empty());
    EXPECT_NE(ui::community::fullDetail(p.model), nullptr);
}

}  // namespace community_detail_test
}  // namespace kv6::test
