// The library view's store panel over a list model of the test's own, recorded and
// clicked: its size by the parent's height, the button row's geometry (the action button
// never narrower than "DOWNLOADING 100%"), the action button's face and label by state,
// the sweep over the landed feed's ticks, requests only from an idle online row, load
// and close with their cancels, the monogram, and the view's open through its host.
#include "ui/store/StoreModal.h"

#include "RecordingContext.h"
#include "WidgetTest.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::library {
namespace {

juce::MouseEvent mouseAt(juce::Component& c, juce::Point<int> p)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, juce::Time(), p.toFloat(), juce::Time(), 1, false);
}

int measured(const juce::String& text)
{
    // The expected button bounds are built from this width, so the font given here has to match
    // the one the panel measures its labels with. Rounding up keeps the last fraction of a pixel
    // inside the button.
    return static_cast<int>(
        std::ceil(widgets::textWidth(widgets::makeFont({13.0f, 700, 1.5f}), text.toRawUTF8()).width));
}

juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

// A label as the record holds it: spaces dropped, a glyph outside ASCII as "?".
juce::String recorded(const juce::String& label)
{
    // "DOWNLOADING 37%" becomes "DOWNLOADING37%", and "INSTALLED" with its tick mark becomes
    // "INSTALLED?".
    juce::String out;
    for (const juce::juce_wchar c : label.removeCharacters(" "))
        out += c < 128 ? c : juce::juce_wchar('?');
    return out;
}

ZemEntry storeRow(const std::string& name, const std::string& id)
{
    // The row's available flag is left at its default. Tests that need a row that can be loaded
    // set it themselves.
    ZemEntry r;
    r.name = name;
    r.subtitle = "ROCK ROOM";
    r.author = "Northern Drums";
    r.storeItemId = id;
    return r;
}

// A model with two store rows on the snare lane, the first open, and the hooks recorded.
struct ModalFixture {
    LibraryViewModel model;
    viz::K6VizService viz;
    std::vector<std::pair<int, int>> requests, cancels;
    std::vector<std::pair<int, std::string>> loads;
    int ticks = 0, previews = 0, changes = 0;
    // The answer onStoreRequest gives to the panel; false plays a store that refuses the download.
    bool accept = true;
    // Declared last and so destroyed first: the panel refers to the model and is registered with
    // viz, and both must still exist when it goes.
    std::unique_ptr<StoreModal> modal;

    ModalFixture()
    {
        // Both rows sit on lane 1. The second has no name, which the monogram test needs for its
        // fallback.
        model.storeRows[1] = {storeRow("808 Kit", "rock"), storeRow("", "dust")};
        model.storeOnline = true;
        // The hooks capture this, so a fixture has to stay at the address where it was built.
        model.onStoreRequest = [this](int lane, int index, const ZemEntry&) {
            requests.emplace_back(lane, index);
            return accept;
        };
        model.onStoreTick = [this] { ++ticks; };
        model.onStoreCancel = [this](int lane, int index) { cancels.emplace_back(lane, index); };
        model.loadRow = [this](int lane, const ZemEntry& row) { loads.emplace_back(lane, row.name); };
        model.previewRow = [this](int, const ZemEntry&, int) { ++previews; };
        model.onChanged = [this] { ++changes; };
        // Lane 1, index 0 is opened before the panel is built, which is why requests and cancels
        // are expected as {1, 0}.
        model.openStoreDetail(1, 0);
        modal = std::make_unique<StoreModal>(model, &viz);
    }
    test::RecordingContext paint()
    {
        test::RecordingContext rec;
        juce::Graphics g(rec);
        // Calling paint directly draws the panel itself but not its child components. The state
        // pill, the slider and the close button are therefore checked through their properties and
        // not through the record.
        modal->paint(g);
        return rec;
    }
    // Sends one mouse-down at the area's centre straight to the panel, past JUCE's hit testing, so
    // it suits the parts the panel handles itself and not its child buttons.
    void click(juce::Rectangle<int> area) { modal->mouseDown(mouseAt(*modal, area.getCentre())); }
};

TEST(StoreModal, SizeFollowsTheParentsHeight)
{
    ModalFixture f;
    EXPECT_EQ(f.modal->getBounds(), juce::Rectangle<int>(0, 0, 816, 560));
    // The step lies between 639 and 640. A height of 0 counts as a parent without a size yet and
    // gives the full 560, while a height of 1 is already a real, small parent and gives 400.
    for (const auto& [parentHeight, height] : {std::pair{639, 400}, {640, 560}, {0, 560}, {1, 400}}) {
        juce::Component parent;
        parent.setSize(1200, parentHeight);
        f.modal->setTopLeftPosition(30, 20);
        // The parent has its size before the panel is added, so the panel must adapt on being
        // added. Its position of (30, 20) must survive the change of height.
        parent.addChildComponent(*f.modal);
        EXPECT_EQ(f.modal->getBounds(), juce::Rectangle<int>(30, 20, 816, height)) << "parent " << parentHeight;
        // The fixture owns the panel and the parent only borrows it, so the panel is detached
        // before the local parent is destroyed.
        parent.removeChildComponent(f.modal.get());
    }
    // A parent that grows past 639 px takes the panel to 560 px.
    juce::Component parent;
    parent.setSize(1200, 600);
    parent.addChildComponent(*f.modal);
    EXPECT_EQ(f.modal->getHeight(), 400);
    // Here the parent is resized with the panel already inside, so the panel has to follow a later
    // resize as well.
    parent.setSize(1200, 900);
    EXPECT_EQ(f.modal->getHeight(), 560);
    parent.removeChildComponent(f.modal.get());
}

TEST(StoreModal, ButtonRowAndControls)
{
    ModalFixture f;
    StoreModal& m = *f.modal;
    const int wide = measured("DOWNLOADING 100%") + 28;
    const int load = measured("LOAD ZEM");
    const int audition = measured(utf8("AUDITION \xe2\x96\xb6"));
    // The width holds while the download runs, whatever the label.
    for (std::uint8_t state : {0, 1, 2, 3}) {
        f.model.storeDetailState = state;
        f.model.storeDetailPercent = state == 2 ? 7 : 0;
        EXPECT_EQ(m.actionWidth(), wide) << int(state);
    }
    EXPECT_EQ(m.actionBounds(), juce::Rectangle<int>(816 - wide - 18, 560 - 63, wide, 34));
    // The row is laid out from the right: 54 is the 18 px margin, the 8 px gap and the button's
    // own 28 px of padding. The bounds exist even while the button is not painted.
    EXPECT_EQ(m.loadBounds(), juce::Rectangle<int>(816 - wide - load - 54, 497, load + 28, 34));
    EXPECT_EQ(m.loadBounds().getRight() + 8, m.actionBounds().getX());
    EXPECT_EQ(m.auditionBounds(), juce::Rectangle<int>(m.loadBounds().getX() - audition - 36, 497, audition + 28, 34));
    EXPECT_EQ(m.auditionBounds().getRight() + 8, m.loadBounds().getX());
    // The slider is 48 px wide with an 8 px gap to the audition button, hence 56. At 14 px high it
    // is centred on the 34 px row: 497 + 10 = 507.
    EXPECT_EQ(m.levelSlider->getBounds(), juce::Rectangle<int>(m.auditionBounds().getX() - 56, 507, 48, 14));
    EXPECT_EQ(m.levelSlider->getValue(), 0.75);
    EXPECT_EQ(m.levelSlider->getName(), "Preview level");
    const int pill = static_cast<int>(
        std::ceil(widgets::textWidth(widgets::makeFont({10.5f, 800, 1.5f}), "OFFLINE").width + 24.0f));
    EXPECT_EQ(m.statePill.getBounds(), juce::Rectangle<int>(26, 502, pill, 24));
    EXPECT_EQ(m.favoriteButton.getBounds(), juce::Rectangle<int>(722, 14, 34, 34));
    // The two header buttons are 8 px apart, 722 + 34 + 8 = 764, and the close button ends at 798,
    // 18 px from the panel's right edge.
    EXPECT_EQ(m.closeButton.getBounds(), juce::Rectangle<int>(764, 14, 34, 34));
    EXPECT_EQ(m.closeButton.getName(), "Close store detail");
    EXPECT_EQ(m.getTitle(), "Store detail");
    EXPECT_EQ(m.getName(), "Store modal");

    std::vector<float> levels;
    m.onLevel = [&](float v) { levels.push_back(v); };
    // The synchronous notification runs the slider's callback inside this call. An asynchronous
    // one would wait for a message loop and levels would still be empty below.
    m.levelSlider->setValue(0.25, juce::sendNotificationSync);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_FLOAT_EQ(levels[0], 0.25f);
}

TEST(StoreModal, ActionButtonByState)
{
    const Theme& theme = Theme::get();
    struct Case {
        std::uint8_t state;
        int percent;
        bool online;
        juce::String label;
        juce::Colour text;
    };
    const Case cases[] = {
        {0, 0, true, "DOWNLOAD", theme.colour(onAccent)},
        {0, 0, false, "DOWNLOAD", theme.colour(onAccent)},
        {1, 0, true, "QUEUED", theme.colour(ColourRole::text)},
        {2, 37, true, "DOWNLOADING 37%", theme.colour(textBright)},
        {3, 0, true, utf8("INSTALLED \xe2\x9c\x93"), theme.colour(good)},
    };
    // Every case gets a fresh fixture, so neither state nor percent carries over. The two idle
    // cases differ only in being online, which must change the face's alpha and the pill but not
    // the label or its colour.
    for (const Case& c : cases) {
        ModalFixture f;
        f.model.storeDetailState = c.state;
        f.model.storeDetailPercent = c.percent;
        f.model.storeOnline = c.online;
        EXPECT_EQ(f.modal->actionLabel(), c.label);
        const test::RecordingContext rec = f.paint();
        const test::DrawOp* label = rec.findText(recorded(c.label));
        ASSERT_NE(label, nullptr) << c.label << "\n" << rec.dump();
        EXPECT_EQ(label->colour(), c.text) << c.label;
        EXPECT_TRUE(f.modal->actionBounds().toFloat().contains(label->rect.getCentre())) << c.label;
        EXPECT_EQ(f.modal->statePill.isVisible(), !c.online);
        const juce::Rectangle<int> b = f.modal->actionBounds();
        if (c.state == 0) {
            const juce::Colour face =
                c.online ? theme.colour(accent) : theme.colour(accent).withAlpha(static_cast<std::uint8_t>(0x59));
            EXPECT_PATH(rec, test::roundedRectPath(b.toFloat(), 10.0f));
            EXPECT_FALSE(rec.inColour(face).empty()) << c.label;
        }
        // The bar's width is cut to whole pixels by integer division: a 190 px button at 37 %
        // gives 7030 / 100 = 70.
        if (c.state == 2) {
            // The bar: 37 % of the button in the accent at 0x66.
            const auto bar = test::roundedRectPath(b.toFloat().withWidth(static_cast<float>(37 * b.getWidth() / 100)), 10.0f);
            EXPECT_PATH(rec, bar);
            EXPECT_FALSE(rec.inColour(theme.colour(accent).withAlpha(static_cast<std::uint8_t>(0x66))).empty());
        }
    }
}

TEST(StoreModal, NamesMonogramAndLoadButton)
{
    ModalFixture f;
    test::RecordingContext rec = f.paint();
    EXPECT_NE(rec.findText("80"), nullptr) << rec.dump();  // digits kept, unlike the cards
    EXPECT_NE(rec.findText("808Kit"), nullptr);
    EXPECT_NE(rec.findText("ROCKROOM"), nullptr);
    EXPECT_NE(rec.findText("byNorthernDrums"), nullptr);
    EXPECT_NE(rec.findText("ZEM6"), nullptr);
    EXPECT_EQ(rec.findText("LOADZEM"), nullptr);
    // The row is changed behind the open panel, with no reopening. The next paint has to read it
    // from the model again.
    f.model.storeRows[1][0].available = true;
    rec = f.paint();
    EXPECT_NE(rec.findText("LOADZEM"), nullptr);

    f.model.closeStoreDetail();
    f.model.openStoreDetail(1, 1);  // no name
    rec = f.paint();
    EXPECT_NE(rec.findText("Z6"), nullptr) << rec.dump();

    // No row: the background alone.
    f.model.closeStoreDetail();
    rec = f.paint();
    EXPECT_EQ(rec.textRuns().size(), 0u);
    EXPECT_EQ(rec.ofKind(test::DrawOp::Kind::fillPath).size(), 2u);  // the box's fill and outline
}

TEST(StoreModal, SweepRunsFortyThreeTicks)
{
    ModalFixture f;
    const Theme& theme = Theme::get();
    // The panel registers itself with the feed when it is built. The assertion also guards the
    // clients.front() call below.
    ASSERT_EQ(f.viz.clients.size(), 1u);
    f.model.storeDetailState = 0;
    f.click({30, 30, 10, 10});  // the art box
    EXPECT_EQ(f.modal->sweep, 0);
    EXPECT_EQ(f.previews, 0);  // the row is not among the visible rows: nothing to play
    // Looks for the moving line by the lane's colour and its 2 px width, since other parts of the
    // panel may use the same colour. An empty result means that no sweep is drawn.
    auto sweepRect = [&](const test::RecordingContext& rec) -> std::optional<juce::Rectangle<float>> {
        for (const test::DrawOp* op : rec.inColour(theme.colour(laneSnare)))
            if (op->kind == test::DrawOp::Kind::fillRect && op->rect.getWidth() == 2.0f)
                return op->rect;
        return std::nullopt;
    };
    auto at = sweepRect(f.paint());
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, juce::Rectangle<float>(18.0f, 560.0f - 118.0f, 2.0f, 28.0f));
    // These ticks go through the feed's client list, as landed ticks would, and not to the panel
    // directly. From 0 they bring the sweep to 42, its last drawn position.
    for (int i = 0; i < 42; ++i)
        f.viz.clients.front()->tick(0.0);
    EXPECT_EQ(f.modal->sweep, 42);
    at = sweepRect(f.paint());
    ASSERT_TRUE(at.has_value());
    // The line has crossed 780 px, the panel's 816 less 18 at each side. Positions 0 to 42 make 43
    // steps, so the next tick ends the sweep and sets it to -1.
    EXPECT_EQ(at->getX(), 18.0f + 780.0f);
    f.modal->tick(0.0);
    EXPECT_EQ(f.modal->sweep, -1);
    EXPECT_FALSE(sweepRect(f.paint()).has_value());
    // A second click during a sweep starts it again at the left end.
    f.click(f.modal->auditionBounds());
    // Two ticks pass before the next click, so the 0 expected after it has to come from that
    // click.
    f.modal->tick(0.0);
    f.modal->tick(0.0);
    f.click({30, 30, 10, 10});
    EXPECT_EQ(f.modal->sweep, 0);
    EXPECT_EQ(f.ticks, 0);  // idle: the store's tick hook is not polled
    // Destroying the panel must take it off the client list, or the feed would go on ticking a
    // dead object.
    f.modal.reset();
    EXPECT_TRUE(f.viz.clients.empty());
}

TEST(StoreModal, DownloadAsksOnlyFromAnIdleOnlineRow)
{
    {
        ModalFixture f;
        f.model.storeOnline = false;
        f.click(f.modal->actionBounds());
        EXPECT_TRUE(f.requests.empty());
        EXPECT_EQ(f.model.storeDetailState, 0);
    }
    {
        ModalFixture f;  // refused: nothing changes
        f.accept = false;
        f.click(f.modal->actionBounds());
        EXPECT_EQ(f.requests.size(), 1u);
        EXPECT_EQ(f.model.storeDetailState, 0);
        EXPECT_FALSE(f.model.storeRows[1][0].pending);
    }
    {
        ModalFixture f;  // an available row loads, it never asks
        f.model.storeRows[1][0].available = true;
        f.click(f.modal->actionBounds());
        EXPECT_TRUE(f.requests.empty());
    }
    ModalFixture f;
    // Opening the row in the fixture may already have reported a change, so the count is compared
    // with its value just before the click.
    const int before = f.changes;
    f.click(f.modal->actionBounds());
    ASSERT_EQ(f.requests, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(f.model.storeDetailState, 1);
    EXPECT_TRUE(f.model.storeRows[1][0].pending);
    EXPECT_GT(f.changes, before);
    f.click(f.modal->actionBounds());  // under way: no second request
    EXPECT_EQ(f.requests.size(), 1u);
    // While requested or downloading every tick polls the store.
    f.modal->tick(0.0);
    // The tick hook here merely counts and moves no download along, so the test sets each state by
    // hand.
    f.model.storeDetailState = 2;
    f.modal->tick(0.0);
    EXPECT_EQ(f.ticks, 2);
    f.model.storeDetailState = 3;
    f.modal->tick(0.0);
    EXPECT_EQ(f.ticks, 2);
}

TEST(StoreModal, CloseCancelsOnlyARequest)
{
    for (std::uint8_t state : {1, 2}) {
        ModalFixture f;
        int closes = 0;
        f.modal->onClose = [&] { ++closes; };
        f.model.storeRows[1][0].pending = true;
        f.model.storeRows[1][0].storePercent = state == 2 ? 40 : 0;
        f.model.storeDetailState = state;
        // The button's callback is called directly, because the fixture's click reaches the panel
        // and not its children.
        f.modal->closeButton.onClick();
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(f.model.storeDetailOpen);
        EXPECT_EQ(f.model.storeDetailIndex, -1);
        // Closing clears the index but keeps the lane, so code that runs after a close must not
        // take a valid lane as a sign of an open row.
        EXPECT_EQ(f.model.storeDetailLane, 1);
        if (state == 1) {
            // The cancel carries index 0 although the model's index is -1 by now, so the row has
            // to be identified before the index is cleared.
            EXPECT_EQ(f.cancels, (std::vector<std::pair<int, int>>{{1, 0}}));
            EXPECT_FALSE(f.model.storeRows[1][0].pending);
        } else {
            EXPECT_TRUE(f.cancels.empty());
            EXPECT_TRUE(f.model.storeRows[1][0].pending);  // the download goes on
        }
    }
}

TEST(StoreModal, LoadGoesToTheRowsLaneThenCloses)
{
    for (const bool current : {false, true}) {
        ModalFixture f;
        int closes = 0;
        f.modal->onClose = [&] { ++closes; };
        // Lane 3 differs from the row's lane 1, so the recorded lane shows which of the two was
        // used: 3 with loadIntoCurrentLane set, otherwise 1.
        f.model.currentClass = 3;
        f.model.loadIntoCurrentLane = current;
        f.model.storeRows[1][0].available = true;
        // The fixture opened the row before it was available. Closing and opening it again makes
        // the model work out the state anew, now 3.
        f.model.closeStoreDetail();
        f.model.openStoreDetail(1, 0);
        EXPECT_EQ(f.model.storeDetailState, 3);
        f.click(f.modal->loadBounds());
        ASSERT_EQ(f.loads.size(), 1u);
        EXPECT_EQ(f.loads[0], std::make_pair(current ? 3 : 1, std::string("808 Kit")));
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(f.model.storeDetailOpen);
    }
}

TEST(StoreModal, ShownThroughTheViewsHost)
{
    LibraryViewModel model;
    model.storeRows[0] = {storeRow("Kick", "k")};
    // Takes ownership of the presented panel. It is declared after the model, so the panel is
    // destroyed while the model still exists.
    std::unique_ptr<juce::Component> shown;
    std::vector<std::string> calls;
    StoreModalHost host;
    // presentOverlay is still empty, and calling an empty std::function throws, so showStoreModal
    // has to return before it gets that far.
    showStoreModal(host, model, nullptr);  // no present hook: nothing
    host.presentOverlay = [&](std::unique_ptr<juce::Component> c) {
        calls.push_back("present");
        shown = std::move(c);
    };
    host.beforeOverlay = [&] { calls.push_back("before"); };
    host.closeOverlay = [&] { calls.push_back("close"); };
    host.refreshView = [&] { calls.push_back("refresh"); };
    model.onStoreDetailOpened = [&] { showStoreModal(host, model, nullptr); };
    model.openStoreDetail(0, 0);
    // The type is checked through a pointer first, since the reference cast below would throw on a
    // wrong type.
    ASSERT_NE(dynamic_cast<StoreModal*>(shown.get()), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "present"}));
    // The close hook just records its name and does not destroy the panel, so the panel stays
    // alive while its own callback runs. The host closes the overlay first and refreshes the view
    // after.
    dynamic_cast<StoreModal&>(*shown).onClose();
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "present", "close", "refresh"}));
    // A row without a store id opens nothing.
    model.storeRows[0][0].storeItemId.clear();
    calls.clear();
    model.openStoreDetail(0, 0);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kv6::ui::library
