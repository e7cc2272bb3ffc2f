// The similarity map's dot image: the scene taken from a library model, the rank
// fractions and colours renderDots draws (through the drawing record), the key over
// every input, the overlay's label, legend and hover-card layout, and the image paths
// (4,000 rows at once, 4,001 on the feed builder's thread, a stale or late result
// dropped).
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"

#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/MapDotScene.h"
#include "ui/library/panes/MapOverlay.h"
#include "ui/library/panes/SimilarityMapPane.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>

namespace kv6::test {
namespace {

namespace L = ui::library;

L::ZemEntry placedRow(const std::string& name, double x, double y, double score = -1.0)
{
    L::ZemEntry e;
    e.name = name;
    e.path = "/lib/" + name + ".zem";
    e.mapPos = {x, y};
    e.hasMapPos = true;
    e.score = score;
    return e;
}

// A snare-class model: n placed snares on a grid, one kick (another family).
void fill(L::LibraryViewModel& m, int n)
{
    m.currentClass = 1;
    m.anchorShown = {false, false, false, false, false, false};
    m.rows = {};
    for (int i = 0; i < n; ++i)
        m.rows[1].push_back(placedRow("snare " + std::to_string(i), 100.0 + (i % 80) * 10.0, 60.0 + (i / 80) * 8.0 + 0.0,
                                      -1.0));
    m.rows[0].push_back(placedRow("kick", 900, 400));
    m.visibleDirty = true;
    ++m.generation;
}

L::MapSceneView viewOf(int w = 400, int h = 208) { return {w, h, 1.0, 500.0, 260.0, true, true, false}; }

class MapDotScene : public WidgetTest {};

TEST_F(MapDotScene, TheSceneTakesTheListedPlacedRowsTheOtherFamiliesAndTheReference)
{
    L::LibraryViewModel m;
    fill(m, 3);
    m.rows[1][1].mapPos = {NAN, 10};  // a NaN point has no dot
    m.rows[1].push_back(placedRow("plain", 50, 50));
    m.rows[1].back().hasMapPos = false;
    m.visibleDirty = true;
    m.selectedIndex = 2;
    const auto s = L::buildScene(m, viewOf(), {{700, 300, 1}});
    ASSERT_EQ(s.dots.size(), 2u);
    EXPECT_EQ(s.dots[1].x, 120.0);
    ASSERT_EQ(s.familyDots.size(), 1u);
    EXPECT_EQ(s.familyDots[0].drumClass, 0);
    ASSERT_EQ(s.communityDots.size(), 1u);
    EXPECT_FALSE(s.rankByScore) << "no score above 0, no anchor shown";
    EXPECT_EQ(s.refX, 120.0) << "the selected row is the reference";
    EXPECT_EQ(s.current, role(ui::laneSnare));
    // Without a selection the shown anchor is the reference, and ranking is by score.
    m.selectedIndex = 99;
    m.anchorShown[1] = true;
    m.anchor[1] = {333, 111};
    const auto t = L::buildScene(m, viewOf(), {});
    EXPECT_TRUE(t.rankByScore);
    EXPECT_EQ(t.refX, 333.0);
    m.anchorShown[1] = false;
    EXPECT_EQ(L::buildScene(m, viewOf(), {}).refX, 500.0) << "else the field's middle";
}

// Rank fractions: scores first, then second scores, then nearness to the reference;
// unclassified dots never rank.
TEST_F(MapDotScene, RankFractionsFollowScoreThenSecondScoreThenDistance)
{
    L::MapDotScene s;
    s.refX = 0;
    s.refY = 0;
    s.dots = {{10, 0, 1, 0.2, false}, {20, 0, 1, 0.9, false}, {30, 0, 1, 0.5, false}, {5, 0, 1, 1.0, true}};
    EXPECT_EQ(L::sceneRankFractions(s), (std::vector<float>{0.0f, 1.0f, 0.5f, -1.0f}));
    for (auto& d : s.dots)
        d.rank = -1.0;
    EXPECT_EQ(L::sceneRankFractions(s), (std::vector<float>{1.0f, 0.5f, 0.0f, -1.0f})) << "the closest is brightest";
    s.dots.resize(1);
    s.dots[0].rank = 0.0;
    EXPECT_EQ(L::sceneRankFractions(s), (std::vector<float>{1.0f})) << "a single entry gets 1";
}

TEST_F(MapDotScene, EachKindOfDotTakesItsColourAndRendersAtItsPlace)
{
    L::MapDotScene s;
    L::setSceneLook(s, viewOf(1000, 520), 1);
    s.rankByScore = true;
    s.dots = {{100, 100, 1, 0.9, false}, {200, 100, 1, 0.1, false}, {300, 100, 1, -1.0, true}};
    s.familyDots = {{400, 100, 0}};
    s.communityDots = {{500, 100, 1}};
    // Heatmap on: the best dot in the heat ramp's top, opaque; the other at its bottom
    // with alpha 0.45; the unclassified one dim at 140.
    const auto heat = L::dotColours(s);
    ASSERT_EQ(heat.size(), 3u);
    EXPECT_EQ(heat[0], L::heatColour(1.0f));
    EXPECT_EQ(heat[1], L::heatColour(0.0f).withAlpha(static_cast<juce::uint8>(115)));
    EXPECT_EQ(heat[2], role(ui::neutral).withAlpha(static_cast<juce::uint8>(140)));
    // Heatmap off: the family ramp made legible against the background.
    s.plainColours = true;
    const auto bg = role(ui::plotBg);
    EXPECT_EQ(L::dotColours(s)[0], L::legibleColour(L::familyRampColour(1, 1.0f), bg));
    s.plainColours = false;
    // Rendered: each disc's middle in its colour at its screen point (scale 1 here, 2 on
    // a dense display), the other family's dot at alpha 140, the community ring's
    // middle empty.
    for (const float scale : {1.0f, 2.0f}) {
        juce::Image image(juce::Image::ARGB, static_cast<int>(1000 * scale), static_cast<int>(520 * scale), true);
        {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            L::renderDots(g, s);
        }
        const auto at = [&](int x, int y) {
            return image.getPixelAt(static_cast<int>(x * scale), static_cast<int>(y * scale));
        };
        EXPECT_TRUE(nearColour(at(100, 100), L::heatColour(1.0f), 2)) << scale << at(100, 100).toDisplayString(true);
        EXPECT_EQ(at(400, 100).getAlpha(), 140) << scale;
        EXPECT_EQ(at(500, 100).getAlpha(), 0) << "a ring";
        EXPECT_EQ(at(150, 100).getAlpha(), 0) << "nothing between dots";
        EXPECT_EQ(at(100, 110).getAlpha(), 0) << "radius 5 (compact) and its halo end before 10";
    }
    // Dots at NaN or far away are skipped.
    s.dots.push_back({NAN, 5, 1, 0.5, false});
    s.dots.push_back({1e300, 5, 1, 0.5, false});
    juce::Image small(juce::Image::ARGB, 10, 10, true);
    juce::Graphics g(small);
    L::renderDots(g, s);
    // drawDot's own strokes: the halo ring, the disc and its outline.
    auto rec = recordWith([&](juce::Graphics& r) { L::drawDot(r, 7.0f, 1.5f, juce::Colours::red, {50, 50}, true, bg); });
    EXPECT_FALSE(rec.inColour(juce::Colours::red.withMultipliedAlpha(0.25f)).empty()) << rec.dump();
    EXPECT_FALSE(rec.inColour(bg).empty());
}

// Every input of the image reaches its key.
TEST_F(MapDotScene, ChangingAnyInputChangesTheKey)
{
    L::LibraryViewModel m;
    fill(m, 5);
    m.communityRows[1].push_back(placedRow("c", 10, 10));
    const auto view = viewOf();
    const auto keyOf = [&](const L::MapSceneView& v, double scale = 1.0,
                           std::vector<L::MapDotScene::PlainDot> community = {{1, 2, 1}}) {
        return L::mapImageKey(m, v, scale, community, "RECORDED SNARE", "caption");
    };
    const std::uint64_t base = keyOf(view);
    EXPECT_EQ(keyOf(view), base);
    const std::vector<std::pair<const char*, std::function<void(L::MapSceneView&)>>> viewCases = {
        {"width", [](auto& v) { ++v.width; }},       {"height", [](auto& v) { ++v.height; }},
        {"zoom", [](auto& v) { v.zoom *= 2; }},      {"centre", [](auto& v) { v.centreX += 1; }},
        {"compact", [](auto& v) { v.compact = false; }}, {"heatmap", [](auto& v) { v.heatmap = false; }},
        {"rounded", [](auto& v) { v.roundedVariant = true; }},
    };
    for (const auto& [what, change] : viewCases) {
        auto v = view;
        change(v);
        EXPECT_NE(keyOf(v), base) << what;
    }
    EXPECT_NE(keyOf(view, 2.0), base) << "display scale";
    EXPECT_NE(keyOf(view, 1.0, {{1, 3, 1}}), base) << "a community dot";
    const std::vector<std::pair<const char*, std::function<void()>>> modelCases = {
        {"a score", [&] { m.visibleRows[2].score = 0.5; }},
        {"a second score", [&] { m.visibleRows[2].laneScore = 3; }},
        {"a position", [&] { m.visibleRows[2].mapPos.x += 1; }},
        {"a position flag", [&] { m.visibleRows[2].hasMapPos = false; }},
        {"unclassified", [&] { m.visibleRows[2].unclassified = true; }},
        {"the search filter", [&] { m.searchText = "snare 3"; }},
        {"the selection", [&] { m.selectedIndex = 3; }},
        {"the anchor shown", [&] { m.anchorShown[1] = true; }},
        {"another family's row", [&] { m.rows[0][0].mapPos.y += 1; }},
        {"the map switch", [&] { m.mapEnabled = false; }},
    };
    for (const auto& [what, change] : modelCases) {
        L::LibraryViewModel saved;
        fill(m, 5);
        m.ensureVisibleRows();
        const std::uint64_t before = keyOf(view);
        change();
        EXPECT_NE(keyOf(view), before) << what;
        m.searchText.clear();
        m.mapEnabled = true;
        m.selectedIndex = 0;
    }
}

TEST_F(MapDotScene, OverlayLabelsLegendAndHoverCardKeepTheirPlaces)
{
    // The recorded label: outside the pane at (9, 9); else 16 right of the marker, left
    // when that overflows, clamped into the 9 px margins.
    const struct {
        juce::Point<float> marker;
        int textW, W, H;
        juce::Rectangle<int> box;
    } labels[] = {
        {{-5, 50}, 82, 400, 200, {9, 9, 100, 18}},
        {{100, 50}, 82, 400, 200, {116, 41, 100, 18}},
        {{350, 50}, 82, 400, 200, {234, 41, 100, 18}},   // flipped left of the marker
        {{100, 195}, 82, 400, 200, {116, 173, 100, 18}}, // y clamped to H - 27
        {{60, 5}, 82, 150, 30, {41, 9, 100, 18}},        // the left overflows more: right, clamped
        {{5, 5}, 200, 100, 20, {9, 9, 218, 18}},         // ranges empty: 9
    };
    for (const auto& c : labels)
        EXPECT_EQ(L::recordedLabelBox(c.marker, c.textW, c.W, c.H), c.box) << c.marker.toString();
    // The legend: 9 + 2R + 6 + texts + 12 + 2R + 6 + 9 wide, drawn only when it fits.
    const auto legend = L::mapLegendBox(400, 200, false, 60, 55);
    ASSERT_TRUE(legend.has_value());
    EXPECT_EQ(*legend, juce::Rectangle<float>(14, 200 - 34 - 18, 9 + 14 + 6 + 60 + 12 + 14 + 6 + 55 + 9, 18));
    EXPECT_EQ(L::mapLegendBox(400, 200, true, 60, 55)->getY(), 200 - 8 - 18);
    EXPECT_FALSE(L::mapLegendBox(14 + 185 + 8 - 1, 200, false, 60, 55).has_value());
    EXPECT_TRUE(L::mapLegendBox(14 + 185 + 8, 200, false, 60, 55).has_value());
    // The hover card keeps 4 px inside the pane however close its dot is to an edge.
    for (const auto dot : {juce::Point<float>(2, 2), juce::Point<float>(398, 198), juce::Point<float>(200, 100)}) {
        const auto card = L::hoverCardLayout(dot, 400, 200, 120, 40).card;
        EXPECT_GE(card.getX(), 4.0f);
        EXPECT_GE(card.getY(), 4.0f);
        EXPECT_LE(card.getRight(), 396.0f);
        EXPECT_LE(card.getBottom(), 196.0f);
        EXPECT_EQ(card.getWidth(), 120 + 40 + 6 + 42);
    }
    const auto mid = L::hoverCardLayout({100, 100}, 400, 200, 120, 40);
    EXPECT_EQ(mid.card.getPosition(), juce::Point<float>(114, 66));
    EXPECT_EQ(mid.title, juce::Rectangle<float>(146, 66, 120, 26));
    EXPECT_EQ(mid.subtitle, juce::Rectangle<float>(272, 66, 40, 26));
    EXPECT_EQ(L::hoverCardLayout({0, 0}, 1, 1, 500, 0).card.getWidth(), 1.0f) << "never wider than the pane";
    EXPECT_EQ(L::mapGlyphOf(2, false), 3) << "the hi-hat";
    EXPECT_EQ(L::mapGlyphOf(3, false), 2) << "the toms";
    EXPECT_EQ(L::mapGlyphOf(1, true), 5);
}

// What the map draws above its dots, read from the drawing record of the background
// path (there the overlay is painted live): the legend only with a placed community dot
// and only where it fits, the recorded label beside the marker (at (9, 9) when the
// marker is off the pane) naming the recorded lane, the caption naming what the map
// shows, and RANDOMIZE only where shown and while the map is on.
TEST_F(MapDotScene, TheOverlayDrawsTheLegendMarkerCaptionAndRandomizeInTheirPlaces)
{
    const auto widthOf = [](const ui::widgets::FontSpec& f, const char* t) {
        return static_cast<int>(std::ceil(ui::widgets::textWidth(ui::widgets::makeFont(f), t).width));
    };
    const ui::widgets::FontSpec legendFont{10.5f, 400, 0.0f}, recordedFont{9.45f, 800, 1.5f};
    const struct {
        const char* what;
        int W, H;
        bool compact, community, anchor, recordedKick, randomize, mapOn;
        L::MapPoint at;  // the anchor (world)
    } cases[] = {
        {"everything", 560, 208, false, true, true, false, true, true, {500, 260}},
        {"compact", 560, 208, true, true, true, true, true, true, {500, 260}},
        {"too narrow for the legend", 150, 208, false, true, true, false, false, true, {500, 260}},
        {"no community dot, marker off the pane", 560, 208, false, false, true, true, false, true, {-400, 260}},
        {"no anchor", 560, 208, false, true, false, false, true, true, {500, 260}},
        {"map off", 560, 208, false, true, true, false, true, false, {500, 260}},
    };
    ui::edit::IndexListModel list;
    for (const auto& c : cases) {
        L::LibraryViewModel m;
        fill(m, 4001);  // the background path
        m.mapEnabled = c.mapOn;
        if (c.community) {
            L::ZemEntry ring = placedRow("shared", 700, 100);
            m.communityRows[1].push_back(ring);
        }
        m.anchorShown[1] = c.anchor;
        m.anchor[1] = c.at;
        if (c.recordedKick)
            m.recordedClass = 0;
        L::panes::MapPane pane(list);
        pane.library = &m;
        pane.compact = c.compact;
        pane.randomizeShown = c.randomize;
        pane.setHeatmap(true);
        pane.setBounds(0, 0, c.W, c.H);
        pane.fitPending = pane.autoFit = false;
        const auto rec = record(pane);
        const float R = c.compact ? 5.0f : 7.0f;
        const auto near = [](juce::Point<float> a, juce::Point<float> b, float tol) { return a.getDistanceFrom(b) <= tol; };
        const auto dotIn = [&](juce::Colour colour, juce::Point<float> centre, float r) {
            for (const DrawOp* op : rec.inColour(colour))
                if (op->kind == DrawOp::Kind::fillPath && near(op->path.getBounds().getCentre(), centre, 0.51f) &&
                    std::abs(op->path.getBounds().getWidth() - 2.0f * r) < 0.51f)
                    return true;
            return false;
        };
        // The legend.
        const DrawOp* yours = rec.findText("Yourlibrary");
        const DrawOp* shared = rec.findText("Community");
        const auto legend = L::mapLegendBox(c.W, c.H, c.compact, widthOf(legendFont, "Your library"),
                                            widthOf(legendFont, "Community"));
        if (c.community && legend && c.mapOn) {
            ASSERT_NE(yours, nullptr) << c.what << "\n" << rec.dump();
            ASSERT_NE(shared, nullptr) << c.what;
            const float textX = legend->getX() + 9.0f + 2.0f * R + 6.0f;
            EXPECT_NEAR(yours->origins.front().x, textX, 1.0f) << c.what;
            EXPECT_NEAR(shared->origins.front().x, textX + widthOf(legendFont, "Your library") + 12.0f + 2.0f * R + 6.0f, 1.0f)
                << c.what;
            EXPECT_TRUE(legend->contains(yours->rect.getCentre())) << c.what;
            EXPECT_TRUE(dotIn(role(ui::laneSnare), {legend->getX() + 9.0f + R, legend->getCentreY()}, R))
                << c.what << ": the legend's dot in the community dot's class colour";
        } else {
            EXPECT_EQ(yours, nullptr) << c.what;
            EXPECT_EQ(shared, nullptr) << c.what;
        }
        // The recorded marker and its label.
        const char* label = c.recordedKick ? "RECORDED KICK" : "RECORDED SNARE";
        const DrawOp* recorded = rec.findText(c.recordedKick ? "RECORDEDKICK" : "RECORDEDSNARE");
        if (c.anchor && c.mapOn) {
            ASSERT_NE(recorded, nullptr) << c.what << "\n" << rec.dump();
            const juce::Point<float> marker = pane.toScreen(c.at.x, c.at.y);
            const auto box = L::recordedLabelBox(marker, widthOf(recordedFont, label), c.W, c.H);
            if (c.at.x < 0) {
                EXPECT_EQ(box.getPosition(), juce::Point<int>(9, 9)) << c.what;
            } else {
                if (c.W > 400) {
                    EXPECT_EQ(box.getX(), static_cast<int>(std::lround(marker.x)) + 16) << c.what;
                }
                EXPECT_TRUE(dotIn(role(ui::textBright), marker, R)) << c.what << ": the marker's dot";
            }
            EXPECT_NEAR(recorded->origins.front().x, box.getX() + 9.0f, 1.0f) << c.what;
            EXPECT_TRUE(box.toFloat().contains(recorded->rect.getCentre())) << c.what;
        } else {
            EXPECT_EQ(recorded, nullptr) << c.what;
        }
        // The caption (not on a compact map) says what the distances mean.
        if (c.W > 400) {
            const char* tail = c.recordedKick ? "CLOSER=MORESIMILAR" : "AUDIOCHARACTERISTICS";
            const DrawOp* caption = nullptr;
            for (const DrawOp* run : rec.textRuns())
                if (run->text.startsWith("SIMILARITYMAP") && run->text.endsWith(tail))
                    caption = run;
            EXPECT_EQ(caption != nullptr, !c.compact && c.mapOn) << c.what << "\n" << rec.dump();
            if (caption != nullptr) {
                EXPECT_NEAR(caption->origins.front().x, 14.0f, 1.0f) << c.what;
            }
        }
        // RANDOMIZE, centred in its box.
        const DrawOp* button = rec.findText("RANDOMIZE");
        if (c.randomize && c.mapOn) {
            ASSERT_NE(button, nullptr) << c.what;
            EXPECT_TRUE(near(button->rect.getCentre(), L::randomizeBox(c.W, c.H).getCentre(), 2.0f))
                << c.what << ": " << button->rect.toString();
            EXPECT_EQ(button->colour(), role(ui::textMuted));
        } else {
            EXPECT_EQ(button, nullptr) << c.what;
        }
    }
    pumpFor(100);  // the requests left in flight find no pane
}

// RANDOMIZE: the pointer over the button hovers no dot; a press picks the listed row at
// floor(r x count) of those that do not just open a store detail (r from the model, 0
// without one, clamped into the list), tells onMapInteraction, loads nothing and ends
// the gesture; a quick second press picks again and never fits the view.
TEST_F(MapDotScene, RandomizePicksAnEligibleListedRowAndLoadsNothing)
{
    ui::edit::IndexListModel list;
    L::LibraryViewModel m;
    fill(m, 5);
    m.rows[1][0].pinned = true;  // a store row that opens its detail
    m.visibleDirty = true;
    std::vector<std::string> loads;
    m.loadRow = [&](std::int32_t, const L::ZemEntry& e) { loads.push_back(e.name); };
    L::panes::MapPane map(list);
    map.library = &m;
    map.randomizeShown = true;
    map.setBounds(0, 0, 1000, 520);
    map.autoFit = map.fitPending = false;
    int interactions = 0;
    map.onMapInteraction = [&] { ++interactions; };
    const juce::Point<float> button = L::randomizeBox(1000, 520).getCentre();
    // A dot under the button's corner would be hovered anywhere else.
    const auto under = map.toWorld(L::randomizeBox(1000, 520).getTopLeft() + juce::Point<float>(2, 2));
    m.rows[1][1].mapPos = {under.x, under.y};
    m.visibleDirty = true;
    map.mouseMove(mouseAt(map, L::randomizeBox(1000, 520).getTopLeft() + juce::Point<float>(2, 2)));
    EXPECT_TRUE(map.overRandomize);
    EXPECT_FALSE(map.hoverRef.found()) << "nothing is hit-tested over the button";
    m.ensureVisibleRows();
    std::vector<std::string> eligible;
    for (const std::int32_t v : m.visibleOrder())
        if (!m.visibleRows[static_cast<std::size_t>(v)].pinned)
            eligible.push_back(m.visibleRows[static_cast<std::size_t>(v)].name);
    ASSERT_EQ(eligible.size(), 4u);
    const struct {
        std::optional<double> r;
        int pick;
    } draws[] = {{std::nullopt, 0}, {0.0, 0}, {0.5, 2}, {0.999, 3}, {1.0, 3}, {-2.0, 0}, {NAN, 0}};
    const double zoom = map.zoom;
    for (const auto& d : draws) {
        m.nextRandom = d.r ? std::function<double()>([r = *d.r] { return r; }) : std::function<double()>();
        m.selectedIndex = -1;
        const int before = interactions;
        map.mouseDown(mouseAt(map, button));
        EXPECT_EQ(map.mode, 4) << "the press is consumed";
        map.mouseUp(mouseAt(map, button));
        const L::ZemEntry* picked = m.visibleRowAt(m.selectedIndex);
        ASSERT_NE(picked, nullptr) << (d.r ? *d.r : -99);
        EXPECT_EQ(picked->name, eligible[static_cast<std::size_t>(d.pick)]) << (d.r ? *d.r : -99);
        EXPECT_EQ(interactions, before + 1);
    }
    map.mouseDoubleClick(mouseAt(map, button));
    EXPECT_EQ(map.zoom, zoom) << "a double press on the button does not fit";
    EXPECT_TRUE(loads.empty()) << "a pick only selects";
    // Without the button the same press is an ordinary one.
    map.randomizeShown = false;
    m.selectedIndex = -1;
    map.mouseDown(mouseAt(map, button));
    EXPECT_EQ(map.mode, 1);
    map.mouseUp(mouseAt(map, button));
    EXPECT_EQ(m.selectedIndex, -1);
}

// Up to 4,000 rows the image renders during the paint, once per key; 4,001 render on
// the worker while the pane paints the background; a pane gone before its result
// arrives takes nothing.
TEST_F(MapDotScene, SmallLibrariesRenderAtOnceLargeOnesInTheBackground)
{
    ui::edit::IndexListModel list;
    L::LibraryViewModel m;
    fill(m, 3999);  // with the kick: 4,000 rows
    {
        L::panes::MapPane pane(list);
        pane.library = &m;
        pane.setBounds(0, 0, 400, 208);
        pane.fitPending = pane.autoFit = false;
        record(pane);
        EXPECT_TRUE(pane.syncImage.isValid());
        EXPECT_EQ(pane.imageGeneration, 1u);
        EXPECT_EQ(pane.lastDotCount, 3999);
        record(pane);
        EXPECT_EQ(pane.imageGeneration, 1u) << "an unchanged key draws the cached image";
        pane.zoom = 2.0;
        record(pane);
        EXPECT_EQ(pane.imageGeneration, 2u);
        EXPECT_FALSE(pane.pendingKey.has_value());
    }
    m.rows[1].push_back(placedRow("one more", 10, 10));
    m.visibleDirty = true;
    {
        L::panes::MapPane pane(list);
        pane.library = &m;
        pane.setBounds(0, 0, 400, 208);
        pane.fitPending = pane.autoFit = false;
        record(pane);
        EXPECT_FALSE(pane.syncImage.isValid());
        ASSERT_TRUE(pane.pendingKey.has_value());
        const std::uint64_t first = *pane.pendingKey;
        pane.zoom = 1.5;  // a newer request replaces the first
        record(pane);
        const std::uint64_t second = *pane.pendingKey;
        EXPECT_NE(first, second);
        ASSERT_TRUE(pumpUntil([&] { return pane.asyncImage.isValid() && pane.asyncKey == second; }, 20000));
        EXPECT_FALSE(pane.pendingKey.has_value());
        EXPECT_EQ(pane.asyncImage.getWidth(), 400);
        const auto again = pane.imageGeneration;
        record(pane);
        EXPECT_EQ(pane.imageGeneration, again) << "the installed image's key asks for nothing new";
        pane.zoom = 3.0;
        record(pane);  // a request left in flight when the pane goes
    }
    pumpFor(200);  // its result finds no pane
}

// A frame painted a second time with the same inputs is kept and drawn from then on:
// the kept frame (opaque inside the box, the corners blended) gives the pixels of the
// frame painted directly, on both image paths at display scale 2, and a change of view
// paints afresh.
TEST_F(MapDotScene, TheKeptFrameMatchesTheDirectPaint)
{
    ui::edit::IndexListModel list;
    L::LibraryViewModel m;
    for (const int rows : {40, 4001}) {
        fill(m, rows);
        m.anchorShown[1] = true;
        m.anchor[1] = {300, 200};
        L::panes::MapPane pane(list);
        pane.library = &m;
        pane.setBounds(0, 0, 300, 160);
        pane.fitPending = pane.autoFit = false;
        const auto paintAt2 = [&pane] {
            juce::Image image(juce::Image::ARGB, 600, 320, true, juce::SoftwareImageType());
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(2.0f));
            pane.paint(g);
            return image;
        };
        if (rows > 4000) {
            paintAt2();  // asks the worker
            ASSERT_TRUE(pumpUntil([&] { return pane.asyncImage.isValid() && !pane.pendingKey; }, 20000));
        }
        const juce::Image direct = paintAt2();
        EXPECT_FALSE(pane.frameImage.isValid()) << rows << " rows: painted once with these inputs";
        paintAt2();  // the second paint keeps it
        ASSERT_TRUE(pane.frameImage.isValid()) << rows;
        const juce::Image kept = paintAt2();
        int differing = 0;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 600; ++x)
                differing += direct.getPixelAt(x, y) != kept.getPixelAt(x, y);
        EXPECT_EQ(differing, 0) << rows << " rows";
        EXPECT_EQ(kept.getPixelAt(0, 0).getAlpha(), 0) << "the rounded corner stays clear";
        const auto before = pane.frameKey;
        pane.centreX += 10.0;  // 3 px at this size, 6 device pixels
        const juce::Image panned = paintAt2();
        EXPECT_EQ(pane.frameKey, before) << "a pan paints directly and keeps nothing new";
        if (rows < 4000)
            continue;
        // Until the worker's next image arrives the last one moves along, dots and
        // overlay alike; a pan by a fraction of a device pixel moves it by a whole one.
        const auto shifted = [&](const juce::Image& a, const juce::Image& b, int dx, juce::Rectangle<int> area) {
            int n = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    n += a.getPixelAt(x, y) != b.getPixelAt(x + dx, y);
            return n;
        };
        EXPECT_EQ(shifted(panned, direct, 6, {24, 24, 540, 272}), 0);
        EXPECT_EQ(panned.getPixelAt(594, 160), ui::Theme::get().colour(ui::plotBg))
            << "the strip the pan uncovers shows the box";
        pane.centreX += 1.0;  // 0.6 device pixels
        const juce::Image nudged = paintAt2();
        EXPECT_EQ(shifted(nudged, panned, 1, {440, 200, 130, 100}), 0) << "away from the overlay";
    }
    pumpFor(200);
}

// Over a library model the map's hover, click and lasso act on the model: a dot the
// pointer rests on previews its row once after 90 ms and shows its card (a community
// row without a name as "Community ZEM"), a click selects and loads, a lasso sets the
// model's set and an empty one clears it. Odd sizes, scales and NaN points paint.
TEST_F(MapDotScene, OverALibraryModelTheMapActsOnTheModel)
{
    ui::edit::IndexListModel list;
    L::LibraryViewModel m;
    fill(m, 3);  // snares at (100, 60), (110, 60), (120, 60)
    L::ZemEntry community;
    community.hasMapPos = true;
    community.mapPos = {300, 200};
    community.communityState = 1;
    community.communityId = "K9";
    m.communityRows[1].push_back(community);
    std::vector<std::string> previews, loads;
    m.previewRow = [&](std::int32_t, const L::ZemEntry& e, std::int32_t) { previews.push_back(e.name); };
    m.loadRow = [&](std::int32_t, const L::ZemEntry& e) { loads.push_back(e.name); };
    L::panes::MapPane map(list);
    map.library = &m;
    map.setBounds(0, 0, 1000, 520);  // scale 1
    map.autoFit = map.fitPending = false;
    const auto at = [&](double x, double y) { return map.toScreen(x, y); };
    map.mouseMove(mouseAt(map, at(110, 60)));
    EXPECT_EQ(map.hoverRef, (L::MapDotRef{1, 1, false}));
    const auto card = map.hoverCard();
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->title, "snare 1");
    ASSERT_TRUE(pumpUntil([&] { return !previews.empty(); }, 5000));
    pumpFor(150);
    EXPECT_EQ(previews, std::vector<std::string>{"snare 1"});
    map.mouseMove(mouseAt(map, at(300, 200)));
    ASSERT_TRUE(map.hoverRef.community);
    EXPECT_EQ(map.hoverCard()->title, "Community ZEM");
    EXPECT_EQ(map.hoverCard()->subtitle, "Details on the way");
    // A click selects the dot's row and loads it.
    map.mouseDown(mouseAt(map, at(120, 60)));
    map.mouseUp(mouseAt(map, at(120, 60)));
    EXPECT_EQ(m.selectedIndex, 2);
    EXPECT_EQ(loads, std::vector<std::string>{"snare 2"});
    // A community dot's click hands its entry on and neither selects nor loads.
    std::vector<std::string> chosen;
    map.onCommunityEntryChosen = [&](const L::ZemEntry& e) { chosen.push_back(e.communityId); };
    map.mouseDown(mouseAt(map, at(300, 200)));
    map.mouseUp(mouseAt(map, at(300, 200)));
    EXPECT_EQ(chosen, std::vector<std::string>{"K9"});
    EXPECT_EQ(m.selectedIndex, 2);
    EXPECT_EQ(loads.size(), 1u);
    // A shift lasso round the first two sets the model's set; an empty one clears it.
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    const auto lasso = [&](juce::Point<float> from, juce::Point<float> to) {
        map.mouseDown(mouseAt(map, from, shift));
        map.mouseDrag(mouseAt(map, to, shift, 1, true, from));
        map.mouseUp(mouseAt(map, to, shift, 1, true, from));
    };
    lasso(at(95, 50), at(112, 70));
    ASSERT_TRUE(m.multiSelection.has_value());
    EXPECT_EQ(*m.multiSelection, (std::set<std::int32_t>{0, 1}));
    lasso(at(600, 400), at(700, 500));
    EXPECT_FALSE(m.multiSelection.has_value());
    EXPECT_EQ(loads.size(), 1u) << "a lasso loads nothing";
    // Bad sizes and points: nothing drawn is NaN, nothing throws.
    m.rows[1][0].mapPos = {NAN, NAN};
    m.visibleDirty = true;
    for (const auto& size : {juce::Point<int>(0, 0), juce::Point<int>(1, 1), juce::Point<int>(20000, 40)}) {
        map.setSize(size.x, size.y);
        for (const float scale : {0.0f, 1.0f, 3.0f}) {
            juce::Image image(juce::Image::ARGB, 64, 64, true);
            juce::Graphics g(image);
            if (scale > 0.0f)
                g.addTransform(juce::AffineTransform::scale(scale));
            map.paint(g);
        }
        const auto rec = record(map);
        for (const auto& op : rec.ops)
            EXPECT_TRUE(std::isfinite(op.path.getBounds().getX()) && std::isfinite(op.rect.getX())) << size.toString();
    }
}

}  // namespace
}  // namespace kv6::test
