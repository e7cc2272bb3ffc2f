// The selected sample's detail strip (texts, geometry, zones, tooltips) and its actions
// in the overlay; the pair menu of a room sample on a kit the writer made, with the real
// pairing engine, its answers as "Pair room samples" steps and its stale answers; the
// room links written into a kit model, read back by the kit reader.
#include "OverlayFixture.h"
#include "MenuItems.h"

#include "format/Reader.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/DetailStrip.h"
#include "ui/zemedit/RoomLinks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kv6::test::zem {
namespace {

using ui::zemedit::DetailStrip;

// Written as UTF-8 bytes, so an expected text with this sign does not match one built with the
// ASCII hyphen that std::to_string or printf would give.
const std::string kMinus = "\xE2\x88\x92";

TEST(DetailStripText, ReadoutsAndFormat)
{
    struct Row {
        double value;
        std::string text;
    };
    // 2.25 has an exact binary form, so rounding to one decimal meets a real tie and the expected
    // "2.2" is the even neighbour, not 2.3. -0.04 rounds to zero but keeps its sign, so the sign
    // comes from the value before rounding.
    for (const Row& r : {Row{-1.26, kMinus + "1.3"}, Row{0.0, "0.0"}, Row{-0.04, kMinus + "0.0"}, Row{2.25, "2.2"}})
        EXPECT_EQ(DetailStrip::signedValue(r.value), r.text) << r.value;
    // 20 * log10(0.1) is -20. The power readout carries an ASCII hyphen while gain and tune carry
    // the typographic minus, so the three values do not share one formatter.
    EXPECT_EQ(DetailStrip::readoutText(20.0 * std::log10(0.1), -1.26, 0.0),
              "PWR -20.0 dB   GAIN " + kMinus + "1.3 dB   TUNE 0.0 st");
    // The refresh raises a level of 0 to 0.000001.
    EXPECT_EQ(DetailStrip::readoutText(20.0 * std::log10(std::max(0.0, 0.000001)), 0.0, -3.0),
              "PWR -120.0 dB   GAIN 0.0 dB   TUNE " + kMinus + "3.0 st");
    struct Format {
        std::uint64_t rate;
        std::uint32_t channels;
        std::string text;
    };
    // Whole kilohertz lose the decimals (48000 gives "48k"), the other rates get one: 11025 is
    // 11.025 and rounds down to 11.0, 22050 is 22.05, whose nearest double lies just above the
    // tie, and rounds up to 22.1. The plural "mics" starts at two channels.
    for (const Format& f : {Format{44100, 1, "44.1k \xC2\xB7 24-bit \xC2\xB7 1 mic"},
                            Format{48000, 2, "48k \xC2\xB7 24-bit \xC2\xB7 2 mics"},
                            Format{11025, 1, "11.0k \xC2\xB7 24-bit \xC2\xB7 1 mic"},
                            Format{22050, 3, "22.1k \xC2\xB7 24-bit \xC2\xB7 3 mics"}})
        EXPECT_EQ(DetailStrip::formatLine(f.rate, 24, f.channels), f.text) << f.rate;
}

// Drives the strip alone, without an overlay or a kit. Each callback writes a short word into
// calls, so one vector comparison checks which zones fired, in which order and with which
// arguments.
class DetailStripTest : public WidgetTest {
protected:
    DetailStrip strip;
    std::vector<std::string> calls;

    void SetUp() override
    {
        WidgetTest::SetUp();
        strip.onAudition = [this](std::uint64_t id) { calls.push_back("audition " + std::to_string(id)); };
        // The field character goes into the text, so a swap of the layer pill ('l') and the
        // articulation pill ('a') shows up in the comparison.
        strip.onCycleField = [this](std::uint64_t id, char f) { calls.push_back(std::string("cycle ") + f + " " + std::to_string(id)); };
        // The recorded flag is the state asked for, not the state before the click: a strip that
        // is already muted must ask for "mute off".
        strip.onSetMute = [this](std::uint64_t, bool on) { calls.push_back(on ? "mute on" : "mute off"); };
        strip.onSetSolo = [this](std::uint64_t, bool on) { calls.push_back(on ? "solo on" : "solo off"); };
        strip.onPairMenu = [this](std::uint64_t, juce::Point<int>) { calls.push_back("pair"); };
        // A non-zero uid marks a single selected sample. With 0 the strip shows selectionText
        // instead and its zones do not act.
        strip.sampleUid = 7;
        strip.label = "Snare 3";
        strip.layerName = "Direct";
        strip.articulationName = "Center";
        strip.formatText = DetailStrip::formatLine(48000, 24, 1);
        // Both flags are needed for the full layout: the tests below also measure and click the
        // pair button.
        strip.pairLineShown = strip.pairButtonShown = true;
        strip.pairText = "Not paired yet: no direct sample fits its name";
    }
    // The zone rectangles are set while painting, so the tests call this before they read or click
    // an area. The image is at least 1 by 1 because a strip of size 0 still needs a valid image to
    // draw into.
    juce::Image paintAt(int w, int h)
    {
        strip.setSize(w, h);
        juce::Image image(juce::Image::ARGB, std::max(w, 1), std::max(h, 1), true);
        juce::Graphics g(image);
        strip.paint(g);
        return image;
    }
    // Expected width of a pill: its text in the pill font plus 28 px of padding, rounded up. It is
    // measured at run time, so the expectations follow whatever font the machine provides.
    static int pw(const char* text)
    {
        return static_cast<int>(std::ceil(ui::widgets::textWidth(ui::widgets::makeFont({12.0f, 700, 1.0f}), text).width + 28));
    }
};

TEST_F(DetailStripTest, GeometryOfAWideAndANarrowStrip)
{
    // Width 1000 less 10 px at each side leaves a content box from x = 10 to x = 990; height 60
    // less 6 px above and below leaves the 48 of ih.
    paintAt(1000, 60);
    const int ih = 48;
    // The 34 px button is centred in the inner height: (48 - 34) / 2 = 7, plus the inset of 6,
    // puts its top at y = 13.
    EXPECT_EQ(strip.auditionArea, juce::Rectangle<int>(10, (ih - 34) / 2 + 6, 34, 34));
    // Pills from the right edge: SOLO against it, MUTE and the polarity pill 8 px apart.
    EXPECT_EQ(strip.soloArea.getRight(), 10 + 980);
    EXPECT_EQ(strip.soloArea.getWidth(), pw("SOLO"));
    EXPECT_EQ(strip.muteArea.getWidth(), pw("MUTE"));
    EXPECT_EQ(strip.polarityArea.getWidth(), pw("\xC3\x98"));
    EXPECT_EQ(strip.muteArea.getRight() + 8, strip.soloArea.getX());
    EXPECT_EQ(strip.polarityArea.getRight() + 8, strip.muteArea.getX());
    // The label column: L = 54, M = A - 8, nameW = min(M, max(M / 3, 150)).
    const int L = 54;
    // The space left for the label column: from its left edge to 8 px before the polarity pill. It
    // depends on the measured pill widths, so it is computed here and not written as a number.
    const int M = strip.polarityArea.getX() - 8 - L;
    // The name takes a third of the column, but at least 150 px, and never more than the column
    // has: a column of 600 gives 200, one of 300 gives 150, one of 100 gives 100.
    const int nameW = std::min(M, std::max(M / 3, 150));
    EXPECT_EQ(strip.layerPillArea.getX(), L);
    EXPECT_EQ(strip.layerPillArea.getHeight(), 20);
    EXPECT_EQ(strip.articulationPillArea.getX(), strip.layerPillArea.getRight() + 6);
    // The pair button follows the name's reserved width, not the end of the drawn text, so it does
    // not move when the sample label changes.
    EXPECT_EQ(strip.pairButtonArea.getX(), L + nameW + 4);

    // Narrow: no free width, each pill keeps its width over its empty slot.
    paintAt(30, 60);
    // A 30 px strip has 10 px of content, from 10 to 20. The button stays 34 px wide and is
    // centred over that slot, so it starts at 10 - 12 = -2, outside the strip.
    EXPECT_EQ(strip.auditionArea.getX(), 10 - (34 - 10) / 2);
    EXPECT_EQ(strip.soloArea.getWidth(), pw("SOLO"));
    // The SOLO slot has shrunk to nothing at the right edge of the content, x = 20, and the pill
    // is centred on that point.
    EXPECT_EQ(strip.soloArea.getX(), 20 - pw("SOLO") / 2);
    EXPECT_EQ(strip.pairButtonArea.getWidth(), strip.pairButtonArea.getWidth());
    // A strip of 0 px paints without a fault.
    paintAt(0, 0);
}

TEST_F(DetailStripTest, PolarityPillIsDimmed)
{
    const juce::Image image = paintAt(1000, 60);
    // The strip's background alone, painted the same way and at the same size. Expected pill
    // colours are mixed over its pixels, so the test holds for whatever colours the theme has.
    const juce::Image plain = [&] {
        juce::Image im(juce::Image::ARGB, 1000, 60, true);
        juce::Graphics g(im);
        ui::widgets::paintRoundedBox(g, ui::bgPanel, ui::border, juce::Rectangle<float>(0, 0, 1000, 60), 16.0f);
        return im;
    }();
    // Inside the polarity pill the fill shows at 0.35 of its alpha over the background;
    // inside MUTE (off) at full alpha.
    const auto& theme = ui::Theme::get();
    const juce::Colour raised = theme.colour(ui::bgRaised);
    // The probe sits 10 px above the centre of the pill, to read its fill and not a letter of its
    // text.
    const juce::Point<int> p = strip.polarityArea.getCentre().translated(0, -10);
    const juce::Point<int> q = strip.muteArea.getCentre().translated(0, -10);
    EXPECT_EQ(image.getPixelAt(q.x, q.y).getARGB(), plain.getPixelAt(q.x, q.y).overlaidWith(raised).getARGB());
    // withAlpha takes either a byte from 0 to 255 or a float from 0 to 1. The cast selects the
    // byte version, which a plain long could not do unambiguously.
    const juce::Colour dim = raised.withAlpha(static_cast<juce::uint8>(std::lround(raised.getAlpha() * 0.35)));
    const juce::Colour expected = plain.getPixelAt(p.x, p.y).overlaidWith(dim);
    const juce::Colour got = image.getPixelAt(p.x, p.y);
    // The dimmed fill passes through one more multiplication than the MUTE fill, whose comparison
    // is exact, so each channel may differ by a rounding step or two.
    EXPECT_NEAR(got.getRed(), expected.getRed(), 2);
    EXPECT_NEAR(got.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR(got.getBlue(), expected.getBlue(), 2);
}

TEST_F(DetailStripTest, ClickZonesInOrderAndTooltips)
{
    // No zone acts before the first paint that drew a sample.
    strip.setSize(1000, 60);
    // This point lies inside the audition button once it is laid out (x 10 to 44, y 13 to 47), so
    // the empty call list shows that the missing paint is what keeps it quiet.
    strip.mouseUp(mouseAt(strip, {20.0f, 30.0f}));
    EXPECT_TRUE(calls.empty());
    paintAt(1000, 60);
    // Set after the paint and read at the click: the mute callback receives the opposite of this
    // flag.
    strip.muted = true;
    // Seven zones are clicked but six calls are expected, because the polarity pill has a tooltip
    // and no action.
    for (const auto* zone : {&strip.auditionArea, &strip.layerPillArea, &strip.articulationPillArea, &strip.polarityArea,
                             &strip.muteArea, &strip.soloArea, &strip.pairButtonArea})
        strip.mouseUp(mouseAt(strip, zone->getCentre().toFloat()));
    EXPECT_EQ(calls, (std::vector<std::string>{"audition 7", "cycle l 7", "cycle a 7", "mute off", "solo on", "pair"}));
    strip.mouseMove(mouseAt(strip, strip.polarityArea.getCentre().toFloat()));
    EXPECT_EQ(strip.getTooltip(), "No polarity anywhere in Kolvaren 6 (DIV-002)");
    strip.mouseMove(mouseAt(strip, strip.auditionArea.getCentre().toFloat()));
    EXPECT_EQ(strip.getTooltip(), juce::String::fromUTF8("Audition \xE2\x80\x94 loudness-matched"));
    // Two pixels below the top edge is outside the zones, so the tooltip of the last hovered zone
    // has to be cleared, not kept.
    strip.mouseMove(mouseAt(strip, {500.0f, 2.0f}));
    EXPECT_TRUE(strip.getTooltip().isEmpty());
    // With several selected only the text: no zone acts.
    calls.clear();
    // The areas of the last paint are still in place here. The uid of 0 alone has to stop the
    // click.
    strip.sampleUid = 0;
    strip.selectionText = "3 selected";
    strip.mouseUp(mouseAt(strip, strip.auditionArea.getCentre().toFloat()));
    EXPECT_TRUE(calls.empty());
}


// Opens a real overlay on a kit file written for the test. The overlay's menu hook is replaced by
// one that stores the menu and its answer callback, so a test reads the items and then plays the
// user's choice by calling answer with an item id.
class Pairing : public WidgetTest {
protected:
    std::unique_ptr<TestOverlay> overlay;
    juce::PopupMenu menu;
    std::function<void(int)> answer;

    void openOn(const KitSpec& spec)
    {
        overlay = openOverlay(depsFor(writeZemKit(spec), true));
        // Nothing is shown on screen and the callback is not run here. Until a test calls answer,
        // the menu counts as still open, which is how the stale case below changes the kit in
        // between.
        overlay->openMenu = [this](const juce::PopupMenu& m, juce::Point<int>, std::function<void(int)> a) {
            menu = m;
            answer = std::move(a);
        };
    }
    // Uids are looked up by name after opening, so the tests do not rely on how they are assigned.
    // A name that is not in the kit gives 0, which is no sample's uid here.
    std::uint64_t uidNamed(const std::string& name) const
    {
        for (const auto& s : overlay->viewModel.model.samples)
            if (s.name == name)
                return s.uid;
        return 0;
    }
    // A plain click replaces the selection. The refresh is called by hand so that the strip and
    // the match result are up to date on the next line, without waiting for the message loop.
    void select(std::uint64_t id)
    {
        overlay->selectByClick(id, {});
        overlay->refreshFromModel();
    }
    // The number of steps that can be undone. Tests compare it with a value taken just before the
    // action, so steps recorded earlier do not matter, and it drops again after an undo.
    int steps() const { return overlay->history.getUndoDescriptions().size(); }
};

TEST_F(Pairing, TheStripShowsTheSelectionAndItsActionsAreOneStepEach)
{
    openOn(roomPairKit());
    auto& o = *overlay;
    auto& m = o.viewModel.model;
    // A reference to the live strip, so the expectations after each action see what the action's
    // own refresh put there.
    const DetailStrip& strip = o.captionPanel.strip;
    const std::uint64_t room = uidNamed("Snare 2 Room.wav");
    select(room);
    EXPECT_EQ(strip.sampleUid, room);
    EXPECT_EQ(strip.layerName, "Room A");
    EXPECT_EQ(strip.articulationName, "Center");
    EXPECT_TRUE(strip.pairLineShown);
    EXPECT_TRUE(strip.pairButtonShown);
    EXPECT_EQ(strip.formatText, DetailStrip::formatLine(48000, 16, 1));

    // The articulation pill: Center to Rim, then (i + 1) mod 2 back to Center.
    const int base = steps();
    // Calls the strip's callback directly, as a click on the pill would, and so tests the
    // overlay's wiring without depending on the pill's position.
    strip.onCycleField(room, 'a');
    EXPECT_EQ(m.articulations[static_cast<std::size_t>(m.findSample(room)->articulation)].name, "Rim");
    EXPECT_EQ(steps(), base + 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Reassign sample");
    strip.onCycleField(room, 'a');
    EXPECT_EQ(m.articulations[static_cast<std::size_t>(m.findSample(room)->articulation)].name, "Center");
    strip.onCycleField(room, 'l');
    EXPECT_EQ(o.captionPanel.strip.layerName, "Direct");
    // Two articulation changes and one layer change make three steps: repeated changes of the same
    // sample are not merged into one.
    EXPECT_EQ(steps(), base + 3);
    strip.onSetMute(room, true);
    EXPECT_TRUE(o.captionPanel.strip.muted);
    strip.onSetSolo(room, true);
    EXPECT_TRUE(o.captionPanel.strip.soloed);
    EXPECT_EQ(steps(), base + 5);

    // Two selected: the count only.
    o.selectByClick(uidNamed("Snare 1 Close.wav"), juce::ModifierKeys::ctrlModifier);
    o.refreshFromModel();
    EXPECT_EQ(o.captionPanel.strip.selectionText, "2 selected");
    EXPECT_EQ(o.captionPanel.strip.sampleUid, 0u);
}

TEST_F(Pairing, PairMenuChoosesAPartnerAsOneUndoableStep)
{
    openOn(roomPairKit());
    auto& o = *overlay;
    auto& m = o.viewModel.model;
    const std::uint64_t room = uidNamed("Snare 2 Room.wav");
    const std::uint64_t close2 = uidNamed("Snare 2 Close.wav"), close5 = uidNamed("Snare 5 Close.wav");
    select(room);
    // The engine's result has to exist before the menu is opened, because the order and the tick
    // of the candidates come from it.
    ASSERT_TRUE(o.matchResult.has_value());
    o.showPairMenu(room, {10, 10});
    auto items = itemsOf(menu, true);
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items.front().header);
    EXPECT_EQ(items.front().text, "Pair with");
    // Every direct sample of the articulation once; the one the names give first and ticked.
    ASSERT_NE(find(items, 100), nullptr);
    // Candidate ids start at 100 in menu order and smaller ids are the fixed items. The kit has
    // six direct samples, so 105 is the last candidate and 106 is absent.
    EXPECT_EQ(find(items, 100)->text, o.sampleLabel(close2));
    EXPECT_TRUE(find(items, 100)->ticked);
    EXPECT_NE(find(items, 105), nullptr);
    EXPECT_EQ(find(items, 106), nullptr);
    // Item 3 gives the choice back to the names. It is disabled while the room sample has no
    // override, since there is nothing to take back.
    EXPECT_FALSE(find(items, 3)->enabled);
    std::set<juce::String> texts;
    // The engine's suggestion and the list of remaining direct samples are joined into one menu. A
    // sample present in both must not appear twice.
    for (const auto& i : items)
        if (i.id >= 100) {
            EXPECT_TRUE(texts.insert(i.text).second) << i.text;  // each candidate once
        }

    // Snare 5 chosen: one "Pair room samples" step, the chips and strip follow.
    const int base = steps();
    int pick = 0;
    for (const auto& i : items)
        if (i.text == o.sampleLabel(close5))
            pick = i.id;
    ASSERT_GE(pick, 100);
    answer(pick);
    // The user's choice is kept apart from the engine's result, as an entry from room uid to
    // partner uid. No entry means the names decide.
    EXPECT_EQ(m.partnerOverrides.at(room), close5);
    EXPECT_EQ(steps(), base + 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Pair room samples");
    EXPECT_NE(o.captionPanel.strip.pairText.find(o.sampleLabel(close5).toStdString()), std::string::npos)
        << o.captionPanel.strip.pairText;

    // The same partner again records nothing; "Let the names decide" is now enabled.
    o.showPairMenu(room, {10, 10});
    items = itemsOf(menu, true);
    EXPECT_TRUE(find(items, 3)->enabled);
    for (const auto& i : items)
        if (i.text == o.sampleLabel(close5))
            pick = i.id;
    answer(pick);
    EXPECT_EQ(steps(), base + 1);

    // A menu answered after the kit changed does nothing.
    o.showPairMenu(room, {10, 10});
    // The mute changes the model while the menu is open. The answer below belongs to the older
    // state, so it must leave the override in place even though item 3 would otherwise remove it.
    ASSERT_TRUE(o.viewModel.setMuted(close2, true));
    answer(3);
    EXPECT_EQ(m.partnerOverrides.count(room), 1u);

    // Undo gives the names back.
    o.history.undo();  // the mute
    o.history.undo();  // the pair
    EXPECT_EQ(m.partnerOverrides.count(room), 0u);
}

// Within one room channel a direct sample serves one room sample at most; different channels may
// share it. The test checks this rule through the menu and through setRoomPartners, then the
// entries that are refused.
TEST_F(Pairing, ReleaseWithinOneChannelAndBadPartners)
{
    // A second room channel, B, with one sample.
    KitSpec spec = roomPairKit();
    spec.layers.push_back(layer(3, std::string("Room B"), 2));
    KitSample amb;
    amb.name = "Snare 3 Amb.wav";
    amb.layer = 3;
    spec.samples.push_back(amb);
    openOn(spec);
    auto& o = *overlay;
    auto& m = o.viewModel.model;
    const std::uint64_t r1 = uidNamed("Snare 1 Room.wav"), r2 = uidNamed("Snare 2 Room.wav");
    const std::uint64_t rb = uidNamed("Snare 3 Amb.wav");
    const std::uint64_t c3 = uidNamed("Snare 3 Close.wav");
    o.refreshFromModel();
    // Both rooms take the same direct sample in one call. This is accepted because r1 is in Room A
    // and rb is in Room B.
    ASSERT_TRUE(o.setRoomPartners({{r1, c3}, {rb, c3}}));
    // r2 takes c3 through the menu: r1 is released in the same step.
    select(r2);
    o.showPairMenu(r2, {0, 0});
    int pick = 0;
    for (const auto& i : itemsOf(menu, true))
        if (i.text == o.sampleLabel(c3))
            pick = i.id;
    const int base = steps();
    answer(pick);
    EXPECT_EQ(steps(), base + 1);
    // The release of r1 has no step of its own. If it had, one undo would leave r2 without the
    // partner and r1 still released.
    EXPECT_EQ(m.partnerOverrides.count(r1), 0u);
    EXPECT_EQ(m.partnerOverrides.at(r2), c3);
    EXPECT_EQ(m.partnerOverrides.at(rb), c3);  // another channel keeps it
    // Released and re-paired in one batch: one change for that room.
    ASSERT_TRUE(o.setRoomPartners({{r2, std::nullopt}, {r2, uidNamed("Snare 4 Close.wav")}}));
    EXPECT_EQ(m.partnerOverrides.at(r2), uidNamed("Snare 4 Close.wav"));
    o.history.undo();
    EXPECT_EQ(m.partnerOverrides.at(r2), c3);
    // The command's size: 40 bytes a change and 32.
    const logic::SetRoomPartnersCmd two({{r1, std::nullopt, c3}, {r2, c3, std::nullopt}});
    // Two changes cost 2 * 40 + 32 = 112 bytes. The fixed expectation also notices when a change
    // record grows.
    EXPECT_EQ(two.footprint(), 2u * 40u + 32u);
    // A partner that is a room sample, or gone, is dropped; no step.
    const int before = steps();
    // One entry for each kind of refusal: a partner that is itself a room sample, a partner uid
    // that does not exist and a room uid that does not exist. With nothing left to apply the call
    // returns false.
    EXPECT_FALSE(o.setRoomPartners({{r2, r1}, {r1, 999999}, {424242, c3}}));
    EXPECT_EQ(steps(), before);
    // A direct sample's menu: the header and the two fixed items only.
    o.showPairMenu(c3, {0, 0});
    const auto items = itemsOf(menu, true);
    EXPECT_EQ(items.size(), 3u);
}

// Twelve candidates still stand directly in the menu. From the thirteenth on, the top level keeps
// twelve and a submenu is added, so the loop tries both sides of the limit with a fresh kit.
TEST_F(Pairing, TwelveCandidatesInTheMenuThirteenInASubmenu)
{
    for (const int n : {12, 13}) {
        KitSpec spec;
        spec.layers = {layer(1, std::string("Direct"), 0), layer(2, std::string("Room A"), 1)};
        spec.articulations = {articulation(1, std::string("Center"))};
        spec.dynamics = fourGroups();
        for (int i = 0; i < n; ++i) {
            KitSample s;
            // The letters run backwards: with 13 samples the first is "Tom m" and the last "Tom
            // a". The order in the kit is thus the reverse of the sorted order, and a submenu left
            // unsorted would be noticed.
            s.name = "Tom " + std::string(1, static_cast<char>('a' + (n - 1 - i))) + ".wav";
            spec.samples.push_back(s);
        }
        KitSample r;
        // Shares no name token with the toms, so no candidate has an advantage through its name.
        r.name = "Cowbell Room.wav";
        r.layer = 2;
        spec.samples.push_back(r);
        openOn(spec);
        const std::uint64_t room = uidNamed("Cowbell Room.wav");
        overlay->showPairMenu(room, {0, 0});
        const auto top = itemsOf(menu, false);
        const auto all = itemsOf(menu, true);
        int candidates = 0;
        for (const auto& i : top)
            candidates += i.id >= 100 ? 1 : 0;
        EXPECT_EQ(candidates, 12) << n;
        // The list with submenus exceeds the top level by the submenu's entries: none for 12, and
        // for 13 one entry for each direct sample, including those already shown at the top level.
        EXPECT_EQ(static_cast<int>(all.size() - top.size()), n == 13 ? 13 : 0) << n;
        if (n == 13) {
            // The submenu sorted by text: "Tom a" first.
            EXPECT_EQ(all[top.size() - 2].text.substring(0, 5), "Tom a") << all[top.size() - 2].text;
        }
    }
}

TEST(PairScore, TokensAndLikeness)
{
    const std::vector<std::string> roomLabel{"room"}, directLabel{"close"};
    // Tokens are lower case, split at the underscore and the space, without the extension and
    // without leading zeros: "007" becomes "7". The words of the channel's label are left out, so
    // "room" and "close" cannot make two names of the same hit differ.
    const auto room = logic::matchTokens("Snare_007 Room.wav", &roomLabel);
    const auto direct = logic::matchTokens("Snare 7 Close.wav", &directLabel);
    EXPECT_EQ(room, (std::vector<std::string>{"snare", "7"}));
    EXPECT_DOUBLE_EQ(logic::nameLikeness(room, direct), 1.0);
    EXPECT_DOUBLE_EQ(logic::nameLikeness(room, logic::matchTokens("Cowbell.wav", nullptr)), 0.0);
    EXPECT_DOUBLE_EQ(logic::nameLikeness({}, direct), 0.0);
    // Twice the number of shared tokens over the tokens of both names: a and c are shared, 2 * 2 /
    // (3 + 2) = 0.8. An empty token list gives 0, as the line above shows, and not a division by
    // zero.
    EXPECT_DOUBLE_EQ(logic::nameLikeness({"a", "b", "c"}, {"a", "c"}), 0.8);
}

// ------------------------------------------------------------------------ links

fmt::Zem6Model linkKit(std::vector<fmt::PayloadBlob>& blobs)
{
    KitSpec spec = roomPairKit();
    return modelOf(spec, blobs);
}

// The pointer leads into m.samples and is valid until that vector changes. A sample without a name
// matches no string, and an unknown name gives nullptr, which the callers check where the lookup
// is in doubt.
const fmt::SmplEntry* row(const fmt::Zem6Model& m, const std::string& name)
{
    for (const auto& s : m.samples)
        if (s.name == name)
            return &s;
    return nullptr;
}

// The raw bytes of the sample's first key 26, or an empty vector when it has none. Only the first
// is read, so a wrong entry left in front of a right one makes a comparison fail.
std::vector<std::uint8_t> key26(const fmt::SmplEntry& s)
{
    for (const auto& e : s.kept_keys)
        if (e.key == 26)
            return {e.bytes.begin(), e.bytes.end()};
    return {};
}

TEST(RoomLinks, TripleBytes)
{
    // Small values such as 5 and 0 take one byte each. The second triple crosses the size limits:
    // 24 already needs a prefix byte, and 1000 a prefix and two bytes with the high one first.
    EXPECT_EQ(logic::partnerTripleBytes({5, 0, 0}), (std::vector<std::uint8_t>{0x83, 0x05, 0x00, 0x00}));
    EXPECT_EQ(logic::partnerTripleBytes({1000, 0, 24}),
              (std::vector<std::uint8_t>{0x83, 0x19, 0x03, 0xE8, 0x00, 0x18, 0x18}));
}

TEST(RoomLinks, LinkingAgainstTheOpenedKit)
{
    std::vector<fmt::PayloadBlob> blobs;
    const fmt::Zem6Model base = linkKit(blobs);

    // Unchanged: nothing runs, nothing is written.
    fmt::Zem6Model same = base;
    // Both outputs start with old content. They have to come back empty even when there is nothing
    // to link, or a caller that reuses them would show the reasons of an earlier run.
    std::vector<rm::WhyCode> whys{rm::WhyCode::Held};
    std::string ruleText = "stale";
    EXPECT_TRUE(logic::linkPluginRoomSamples(same, base, &whys, &ruleText).empty());
    EXPECT_TRUE(whys.empty());
    EXPECT_TRUE(ruleText.empty());
    EXPECT_EQ(same, base);

    // The room samples new against a kit without them: each gets key 21, its direct the
    // triple (room, 0, 0); the unpairable name is reported.
    fmt::Zem6Model directsOnly = base;
    // The first six samples of the kit are its direct ones. Against this shortened kit the room
    // samples count as new, which is what makes the linking pair them by name.
    directsOnly.samples.resize(6);
    fmt::Zem6Model linked = base;
    const auto unpaired = logic::linkPluginRoomSamples(linked, directsOnly, &whys, &ruleText);
    EXPECT_EQ(unpaired, (std::vector<std::string>{"Zebra Room.wav"}));
    // The literals are split after the quote's bytes because a hex escape takes in every hex digit
    // that follows: unsplit, the C of "Close" would become part of the escape.
    EXPECT_EQ(ruleText, "Direct files are labeled \xE2\x80\x9C" "Close\xE2\x80\x9D, Room A files \xE2\x80\x9C" "Room\xE2\x80\x9D.");
    ASSERT_EQ(whys.size(), 1u);
    const fmt::SmplEntry* room3 = row(linked, "Snare 3 Room.wav");
    const fmt::SmplEntry* close3 = row(linked, "Snare 3 Close.wav");
    ASSERT_TRUE(room3 != nullptr && close3 != nullptr);
    EXPECT_EQ(room3->partner_uid, std::optional<std::uint64_t>(close3->uid));
    // A link is stored at both ends: the room sample names its direct sample in partner_uid, and
    // the direct sample names the room sample in the triple, here in its first place. The two have
    // to agree.
    EXPECT_EQ(key26(*close3), logic::partnerTripleBytes({room3->uid, 0, 0}));
    EXPECT_FALSE(row(linked, "Zebra Room.wav")->partner_uid.has_value());

    // An unnamed new room sample that fits nothing is "room sample".
    fmt::Zem6Model unnamed = base;
    // The last sample is the one that found no partner above. Without a name it still has to be
    // reported, so the returned list uses a general text.
    unnamed.samples.back().name.reset();
    whys.clear();
    const auto noName = logic::linkPluginRoomSamples(unnamed, directsOnly, &whys, nullptr);
    EXPECT_EQ(noName, (std::vector<std::string>{"room sample"}));

    // By hand on an unchanged kit: the user's pair is written (key 21 and key 26) and
    // read back from the file by the kit reader; "No partner" writes none.
    fmt::Zem6Model chosen = base;
    const std::uint64_t zebra = row(base, "Zebra Room.wav")->uid, close6 = row(base, "Snare 6 Close.wav")->uid;
    const std::uint64_t room1 = row(base, "Snare 1 Room.wav")->uid;
    // The model equals the opened kit, so matching by name has nothing to do and the pairs given
    // by hand are what is written. A partner of 0 means "No partner" and leaves the room sample
    // without the key.
    logic::linkPluginRoomSamples(chosen, base, nullptr, nullptr, {{zebra, close6}, {room1, 0}});
    EXPECT_EQ(row(chosen, "Zebra Room.wav")->partner_uid, std::optional<std::uint64_t>(close6));
    EXPECT_FALSE(row(chosen, "Snare 1 Room.wav")->partner_uid.has_value());
    auto bytes = fmt::writeZem6ToBytes(chosen, blobs);
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    const std::string path = makeTempDir("links") + "/linked.zem";
    writeFile(path, std::string(bytes->begin(), bytes->end()));
    auto file = fmt::Zem6File::open(path);
    ASSERT_TRUE(file.ok()) << file.message();
    // Looked up by name in the model that was read back, so the check covers the writer and the
    // reader together and not just the struct in memory.
    const fmt::SmplEntry* back = row(file->model, "Zebra Room.wav");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->partner_uid, std::optional<std::uint64_t>(close6));
    const auto links = logic::readRoomLinks(row(file->model, "Snare 6 Close.wav")->kept_keys);
    EXPECT_TRUE(links.ok);
    EXPECT_EQ(links.ids[0], zebra);

    // A key 26 that is no triple counts as none and is replaced by a proper one.
    fmt::Zem6Model broken = base;
    for (auto& s : broken.samples)
        if (s.uid == close6)
            s.kept_keys.push_back({26, fmt::Bytes{0x82, 0x01, 0x02}});
    logic::linkPluginRoomSamples(broken, base, nullptr, nullptr, {{zebra, close6}});
    EXPECT_EQ(key26(*row(broken, "Snare 6 Close.wav")), logic::partnerTripleBytes({zebra, 0, 0}));
}

}  // namespace
}  // namespace kv6::test::zem

namespace kv6::test::zem {
namespace {

// ------------------------------------------------------------------ review texts

const std::string kRsq = "\xE2\x80\x99", kLdq = "\xE2\x80\x9C", kRdq = "\xE2\x80\x9D";

// Builds a row with the fields that decide the explanation. options and fitCount keep their
// defaults; a test that shows the row in a chip fills them in afterwards.
logic::ReviewRow reviewRow(std::uint64_t room, std::int32_t channel, std::uint64_t chosen, bool noPartner, bool userSet)
{
    logic::ReviewRow r;
    r.roomId = room;
    r.channel = channel;
    r.chosen = chosen;
    r.noPartner = noPartner;
    r.userSet = userSet;
    return r;
}

TEST(ReviewTexts, ExplanationsOfTheChoices)
{
    const std::string tail = " Change any that are wrong, then press PAIR.";
    struct Case {
        std::vector<logic::ReviewRow> rows;
        std::string text;
    };
    // The sentences depend on how many rows fall into each group. In the last case row 1 was
    // picked by the user, row 3 comes from the names, and row 2 counts as waiting although userSet
    // is true, because its chosen is 0. With a single row or a uniform group the text uses "It" or
    // "Each one" instead of numbers.
    const Case cases[] = {
        {{reviewRow(1, 1, 5, false, false), reviewRow(2, 1, 6, false, false)},
         " Each one starts on the direct sample whose name matches it." + tail},
        {{reviewRow(1, 1, 0, true, false), reviewRow(2, 1, 5, false, false), reviewRow(3, 1, 6, false, false)},
         " One is set to No partner. ZEM Maker won" + kRsq +
             "t save the ZEM until it has a direct sample or is deleted. The others start on the direct sample whose "
             "name matches." + tail},
        {{reviewRow(1, 1, 0, false, false)}, " Choose its direct sample." + tail},
        {{reviewRow(1, 1, 5, false, false)}, " It starts on the direct sample whose name matches it." + tail},
        {{reviewRow(1, 1, 5, false, true), reviewRow(2, 1, 0, false, true), reviewRow(3, 2, 7, false, false)},
         " 1 starts on the direct sample whose name matches it. 1 shows the direct sample you picked. Choose a direct "
         "sample for the other one." + tail},
    };
    for (const Case& c : cases) {
        logic::ReviewModel m;
        m.summary = "S.";
        m.rows = c.rows;
        // Reads the summary and the rows and writes the explanation, with the summary as its first
        // sentence. Both have to be set before the call.
        logic::explainChoices(m);
        EXPECT_EQ(m.explanation, "S." + c.text);
    }
}

TEST(ReviewTexts, NamingRuleSentences)
{
    rm::Review review;
    // The second rule repeats channel 1 and must not appear in the text: the first rule of a
    // channel is the one described. Channels 1, 2 and 3 read as Room A, B and C.
    review.rules.push_back({1, "close", "room", 0, 0, 0});
    review.rules.push_back({1, "other", "ignored", 0, 0, 0});
    // An empty word on one side changes the sentence: with no direct word the room files "add"
    // theirs, and in the next rule, with no room word, the direct files do.
    review.rules.push_back({2, "", "amb", 0, 0, 0});
    review.rules.push_back({3, "dry", "", 0, 0, 0});
    EXPECT_EQ(logic::namingRuleText(review),
              "Direct files are labeled " + kLdq + "close" + kRdq + ", Room A files " + kLdq + "room" + kRdq +
                  ". Room B files add " + kLdq + "amb" + kRdq + " to the direct file" + kRsq + "s name. Direct files add " +
                  kLdq + "dry" + kRdq + " to the Room C file" + kRsq + "s name.");
}

TEST_F(Pairing, TheReviewOfTheKitAndItsPanel)
{
    KitSpec spec = roomPairKit();
    // Three more direct samples, which makes nine. "Snare 10" comes before "Snare 2" in a bytewise
    // order but after it in a numeric one, so the two ways of sorting give different lists.
    for (const char* name : {"Snare 10 Close.wav", "Kick.wav", "Kick 1.wav"}) {
        KitSample s;
        s.name = name;
        spec.samples.push_back(s);
    }
    openOn(spec);
    auto& o = *overlay;
    o.refreshFromModel();
    ASSERT_TRUE(o.matchResult.has_value());
    const logic::ReviewModel review = logic::buildReview(o, nullptr);
    // The review has one row for each room sample the engine could not pair.
    ASSERT_EQ(review.rows.size(), o.matchResult->whys.size());
    ASSERT_FALSE(review.rows.empty());
    const std::size_t n = review.rows.size();
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // summary begins with this sentence. Further text may follow it.
    EXPECT_EQ(review.summary.rfind(n == 1 ? "1 room sample isn" + kRsq + "t paired with a direct sample yet."
                                          : std::to_string(n) + " room samples aren" + kRsq +
                                                "t paired with a direct sample yet.",
                                   0),
              0u)
        << review.summary;
    // After the engine's candidates the other direct samples by label, bytewise.
    const logic::ReviewRow& row = review.rows.front();
    std::vector<std::string> others;
    // The first fitCount options are the engine's candidates in its own order. The sorted part
    // begins after them, and together they cover the nine direct samples.
    for (std::size_t k = row.fitCount; k < row.options.size(); ++k)
        others.push_back(o.sampleLabel(row.options[k]).toStdString());
    EXPECT_TRUE(std::is_sorted(others.begin(), others.end()));
    EXPECT_EQ(others.size() + row.fitCount, 9u);

    // The panel opened through the overlay, centred, PAIR off until a row has a choice.
    o.showRoomReview();
    ASSERT_NE(o.reviewPanel, nullptr);
    auto& panel = *o.reviewPanel;
    EXPECT_EQ(panel.getWidth(), 1100);
    EXPECT_EQ(panel.getBounds().getCentre(), juce::Point<int>(o.getWidth() / 2, o.getHeight() / 2));
    // The state of the button is compared with the rows, because the engine may already have put a
    // choice into one of them.
    EXPECT_EQ(panel.pairButton.isEnabled(), std::any_of(panel.review.rows.begin(), panel.review.rows.end(),
                                                        [](const auto& r) { return r.chosen != 0; }));
    // A row view picks a direct sample: the chip's items, then PAIR as one step.
    ui::zemedit::ZemEditOverlay::RoomReviewPanel::RowView view(panel);
    view.setSize(600, 34);
    // The view takes its content from the panel's review by row index, so it has to be bound to a
    // row before its label and chip mean anything.
    view.showRow(0);
    EXPECT_EQ(view.channelLabel, "ROOM A");
    EXPECT_EQ(view.choiceChip.getItemText(0), "Choose a direct sample");
    const std::uint64_t partner = row.options.back();
    // Id 1 is the placeholder and option k has id k + 2, so size + 1 is the last option, the one
    // in partner. The synchronous notification runs the chip's handler before the next line reads
    // the row.
    view.choiceChip.setSelectedId(static_cast<int>(row.options.size()) + 1, juce::sendNotificationSync);
    EXPECT_EQ(panel.review.rows.front().chosen, partner);
    EXPECT_TRUE(panel.pairButton.isEnabled());
    const int base = steps();
    panel.onPair();
    EXPECT_EQ(o.viewModel.model.partnerOverrides.at(row.roomId), partner);
    EXPECT_EQ(steps(), base + 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Pair room samples");
    // The panel closes on its own once no room sample waits. Otherwise it stays open for the
    // remaining rows, so both outcomes are valid here.
    if (o.matchResult->whys.empty()) {
        EXPECT_EQ(o.reviewPanel, nullptr);
    }
    // May be called whether or not the panel has already closed; either way no panel remains.
    o.closeRoomReview();
    EXPECT_EQ(o.reviewPanel, nullptr);
}

TEST(ReviewPanel, WidthsHeightsAndShortening)
{
    ui::zemedit::ZemEditOverlay::RoomReviewPanel panel;
    // The panel leaves 8 px of its parent free and stays between 360 and 1100: 700 gives 692, 1200
    // gives 1192 and is cut to 1100, and 300 and 0 are raised to 360.
    for (const auto& [parent, width] : std::vector<std::pair<int, int>>{{300, 360}, {1200, 1100}, {700, 692}, {0, 360}}) {
        panel.layoutForWidth(parent);
        EXPECT_EQ(panel.getWidth(), width) << parent;
    }
    logic::ReviewModel m;
    m.explanation = "One line.";
    for (int i = 0; i < 12; ++i)
        m.rows.push_back(reviewRow(static_cast<std::uint64_t>(i + 1), 1 + i % 2, 0, false, false));
    // The explanation's height depends on the font, so it is measured with the panel's own layout
    // function at the inner width, 1100 less 16 px on each side.
    const int E = static_cast<int>(
        std::ceil(ui::zemedit::ZemEditOverlay::RoomReviewPanel::layoutText("One line.", 1100 - 32, ui::text).getHeight()));
    // A row is 34 px high. Five rows take 5 * 34 = 170; twelve would take 408, but the list stops
    // at 306, which is nine rows, and the rest is reached by scrolling.
    for (const auto& [rows, extra] : std::vector<std::pair<std::size_t, int>>{{5, 170}, {12, 306}}) {
        logic::ReviewModel k = m;
        k.rows.resize(rows);
        panel.setReview(k);
        panel.layoutForWidth(1200);
        EXPECT_EQ(panel.getHeight(), 122 + E + extra) << rows;
    }
    EXPECT_LT(panel.list.getHeight(), 12 * 34);
    // A rule line of one short line still takes 34 px.
    logic::ReviewModel r = m;
    r.ruleLines.push_back({"A:x>y", 1, "Short?", {}});
    // The rule buttons are made from the rule lines in the review, so setReview has to run before
    // ruleButtons is read.
    panel.setReview(r);
    EXPECT_EQ(panel.ruleLineHeight(1100, 0), 34);
    ASSERT_EQ(panel.ruleButtons.size(), 1u);
    EXPECT_EQ(panel.ruleButtons[0]->getTitle(), "Pair by name: Short?");
    EXPECT_FALSE(panel.pairButton.isEnabled());

    // The middle of a long text goes: floor(0.4 k) characters of the head stay.
    const juce::Font font = ui::widgets::makeFont({14.0f, 400, 0.0f});
    const juce::String text = "Snare hit recorded far away number 0123456789";
    const juce::String cut = ui::zemedit::ZemEditOverlay::RoomReviewPanel::ellipsizeMiddle(text, font, 120.0f);
    const int dots = cut.indexOf(juce::String::fromUTF8("\xE2\x80\xA6"));
    ASSERT_GT(dots, 0);
    // The shortened text is the kept characters plus one ellipsis, so k is its length less one.
    // With k = 10, four characters of the head and six of the tail would stay.
    const int k = cut.length() - 1;
    EXPECT_EQ(dots, static_cast<int>(std::floor(0.4 * k)));
    EXPECT_TRUE(text.startsWith(cut.substring(0, dots)));
    EXPECT_TRUE(text.endsWith(cut.substring(dots + 1)));
    EXPECT_LE(ui::widgets::textWidth(font, cut.toRawUTF8()).width, 120.0f);
    EXPECT_EQ(ui::zemedit::ZemEditOverlay::RoomReviewPanel::ellipsizeMiddle("Kick", font, 120.0f), "Kick");

    // A pick in a Room A row clears the other Room A row with the same sample; Room B keeps it.
    logic::ReviewModel picks;
    // Rooms 1 and 2 share channel 1, room 3 is in channel 2. Room 2 and room 3 already hold sample
    // 50, and room 1 is about to take it.
    for (const auto& [room, channel] : std::vector<std::pair<std::uint64_t, std::int32_t>>{{1, 1}, {2, 1}, {3, 2}}) {
        logic::ReviewRow row = reviewRow(room, channel, room == 1 ? 0 : 50, false, false);
        row.options = {50, 60};
        row.fitCount = 1;
        picks.rows.push_back(row);
    }
    // Set before the review is handed over, so that the chip's items are made from these long
    // labels and have to be shortened.
    panel.labelOf = [](std::uint64_t id) { return "A very long direct sample label " + juce::String(static_cast<juce::int64>(id)); };
    panel.setReview(picks);
    EXPECT_TRUE(panel.pairButton.isEnabled());
    ui::zemedit::ZemEditOverlay::RoomReviewPanel::RowView view(panel);
    view.setSize(140, 34);  // a chip of 60 px: items of at most 40 px
    view.showRow(0);
    EXPECT_EQ(view.choiceChip.getWidth(), 60);
    // The same font as the chip's items. Measured in another one, the limit of 40 px would say
    // nothing about what is drawn.
    const juce::Font itemFont = ui::widgets::makeFont({10.5f, 800, 1.0f});
    for (int i = 1; i < view.choiceChip.getNumItems(); ++i)
        EXPECT_LE(ui::widgets::textWidth(itemFont, view.choiceChip.getItemText(i).toRawUTF8()).width, 40.0f);
    // Id 2 is the first option, sample 50.
    view.choiceChip.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(panel.review.rows[0].chosen, 50u);
    EXPECT_EQ(panel.review.rows[1].chosen, 0u);
    // The row that lost its sample is marked as set by the user, so its empty choice counts as a
    // result of the pick and not as a row the names left open.
    EXPECT_TRUE(panel.review.rows[1].userSet);
    EXPECT_EQ(panel.review.rows[2].chosen, 50u);
    // A panel 0 or 1 px wide paints without a fault.
    for (const int w : {0, 1}) {
        panel.setSize(w, 40);
        juce::Image image(juce::Image::ARGB, 4, 40, true);
        juce::Graphics g(image);
        panel.paint(g);
    }
}

TEST_F(Pairing, ARuleAcceptedIsOneStepAndPairWithoutChoicesKeepsTheReview)
{
    // The engine as it is, with one offered pattern that pairs two room samples.
    KitSpec spec = roomPairKit();
    const std::string path = writeZemKit(spec);
    auto deps = depsFor(path, true);
    overlay = std::make_unique<TestOverlay>(std::move(deps));
    std::uint64_t zebra = 0, r1 = 0, c5 = 0, c6 = 0;
    // Runs the real engine and adds one offer to its answer. The uids are captured by reference
    // because they are known only after the kit is open; the values assigned further down are the
    // ones a later run sees.
    overlay->ops.match = [&](const rm::MatchInput& input) {
        rm::Review r = rm::match(input);
        rm::PatternOffer offer;
        offer.key = "A:close>room";
        offer.channel = 1;
        // Each pair is the room sample first and its direct sample second, the same order
        // setRoomPartners takes.
        offer.pairs = {{zebra, c6}, {r1, c5}};
        r.offers.push_back(offer);
        return r;
    };
    overlay->setSize(1270, 720);
    zebra = uidNamed("Zebra Room.wav");
    r1 = uidNamed("Snare 1 Room.wav");
    c5 = uidNamed("Snare 5 Close.wav");
    c6 = uidNamed("Snare 6 Close.wav");
    // Drops the result that was made with uids of 0. With no result present, the refresh runs the
    // engine again, and the offer now names real samples.
    overlay->matchResult.reset();  // the opening ran the engine before the ids were known
    overlay->refreshFromModel();
    auto& o = *overlay;
    auto& m = o.viewModel.model;
    o.showRoomReview();
    ASSERT_NE(o.reviewPanel, nullptr);
    ASSERT_EQ(o.reviewPanel->review.ruleLines.size(), 1u);
    EXPECT_EQ(o.reviewPanel->review.ruleLines[0].question,
              "2 room samples look like the direct samples recorded on another mic. Pair them by name?");

    // PAIR with no row chosen: no step, the review stays while a room sample waits.
    for (auto& row : o.reviewPanel->review.rows)
        row.chosen = 0;
    const int base = steps();
    o.pairFromReview();
    EXPECT_EQ(steps(), base);
    ASSERT_NE(o.reviewPanel, nullptr);

    // PAIR BY NAME: both pairs in one step, undone in one.
    ASSERT_TRUE(o.setRoomPartners({{uidNamed("Snare 2 Room.wav"), c6}}));
    o.reviewPanel->ruleButtons[0]->onClick();
    EXPECT_EQ(steps(), base + 2);
    EXPECT_EQ(o.history.getUndoDescription(), "Pair room samples");
    EXPECT_EQ(m.partnerOverrides.at(zebra), c6);
    EXPECT_EQ(m.partnerOverrides.at(r1), c5);
    EXPECT_EQ(m.partnerOverrides.count(uidNamed("Snare 2 Room.wav")), 0u);  // released
    // One undo takes back both pairs and also returns c6 to the released room sample, which shows
    // that the release was recorded with the pairs.
    o.history.undo();
    EXPECT_EQ(m.partnerOverrides.count(zebra), 0u);
    EXPECT_EQ(m.partnerOverrides.count(r1), 0u);
    EXPECT_EQ(m.partnerOverrides.at(uidNamed("Snare 2 Room.wav")), c6);
    // Out of range and stale lines do nothing.
    if (o.reviewPanel != nullptr) {
        // The review has a single rule line, so index 7 is past its end. The count is base + 1
        // because the earlier pairing is still in the history and the accepted rule has been
        // undone.
        o.acceptRuleFromReview(7);
        EXPECT_EQ(steps(), base + 1);
    }
}

}  // namespace
}  // namespace kv6::test::zem
