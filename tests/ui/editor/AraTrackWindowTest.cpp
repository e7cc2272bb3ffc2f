// The ARA track window over instances the test makes: the room it lends the
// hosted editor, its hints per host, the "KV6A" message, the track shown in
// another window, and an owner that goes away.
#include "ui/editor/AraTrackWindow6.h"

#include "processor/EditorFactory.h"
#include "processor/Kolvaren6AudioProcessor.h"

#include "support/FakeAraLink.h"
#include "support/MessagePump.h"
#include "support/StubProcessor.h"
#include "support/WindowShots.h"
#include "ui/shell/HostRoomTarget.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace ara = kv6::ara;
using kv6::ui::FrameSize;

namespace {

// The room calls the hosted editor hears.
struct RecordingEditor : juce::AudioProcessorEditor, kv6::ui::shell::HostRoomTarget {
    // The fixed 700 x 300 is what the tests' position sums start from. The editor records the room
    // calls and never resizes itself in answer, so a lent room moves it without changing its size.
    explicit RecordingEditor(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) { setSize(700, 300); }
    // Calls that switch the room off are recorded as well, so rooms.back() is the latest state and
    // its flag says whether a fixed room is in force.
    void setHostRoom(std::pair<int, int> size, bool on) override { rooms.push_back({size, on}); }
    void setSizeHint(std::pair<int, int> size, bool on) override { hints.push_back({size, on}); }
    std::vector<std::pair<std::pair<int, int>, bool>> rooms, hints;
};

// Stands for the plug-in instance on a track. Its editor comes back as a bare pointer for the
// caller to own, and being a RecordingEditor it can be found again by dynamic_cast.
struct OwnerProcessor : kv6::test::StubProcessor<> {
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new RecordingEditor(*this); }
};

// The window's own instance: an ARA editor view, no renderer.
struct ViewProcessor : kv6::test::StubProcessor<>, ara::ProcessorAraExtension {
    // No document controller is bound here, because the tests hand theirs to the window's
    // constructor.
    ViewProcessor() { bindToARA(nullptr, nullptr, nullptr, true); }
};

// Answers the native frame questions from two plain fields. A window asks through the base class,
// so a test can change the fields between two timerCallback calls to play a host resizing its
// frames. The object must outlive the windows given it.
struct Frames : kv6::ui::NativeWindowOps {
    FrameSize superview, window;
    FrameSize superviewSize(const juce::Component&) const override { return superview; }
    FrameSize windowSize(const juce::Component&) const override { return window; }
};

// Collects what a window reports. The callbacks from hooks() capture this, so a Reports must stay
// in place and outlive each window that holds them.
struct Reports {
    std::vector<std::tuple<const juce::AudioProcessor*, std::int64_t, int>> owners;
    std::vector<std::array<double, 11>> geometry;
    kv6::editor::TrackWindowCallbacks hooks()
    {
        kv6::editor::TrackWindowCallbacks c;
        c.owner = [this](const juce::AudioProcessor* p, std::int64_t v, int s) { owners.emplace_back(p, v, s); };
        // The eleven values become one row of doubles that tests read by index: 0 and 1 are the
        // two leading integers, 2 and 3 the width and height, 4 to 9 the six further integers, and
        // 10 the flag as 1.0 or 0.0.
        c.view = [this](int a, int b, double w, double h, int c1, int c2, int c3, int c4, int c5, int c6, bool f) {
            geometry.push_back({double(a), double(b), w, h, double(c1), double(c2), double(c3), double(c4), double(c5),
                                double(c6), f ? 1.0 : 0.0});
        };
        return c;
    }
};

// Tests hold their windows as locals, which are gone before these members. That keeps the
// controller, processors, frames and reports alive for as long as a window refers to them.
class AraTrackWindow : public ::testing::Test {
protected:
    // Declared first so that JUCE is up before the members below are built and shuts down after
    // they are destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    ara::AraDocumentController6 controller;
    ara::AraRegionSequence6 drums, bass;
    ViewProcessor viewProcessor;
    OwnerProcessor drumsProcessor, bassProcessor;
    kv6::test::FakeLink drumsLink, bassLink;
    Frames frames;
    Reports reports;

    // Drums gets the lower order index, so it is the track a window falls back on when nothing is
    // selected. Tests that select bass therefore show that the selection wins over the order.
    void SetUp() override
    {
        drums.orderIndex = 1;
        bass.orderIndex = 2;
        // The first element spells out the tuple type and the second, a bare braced list, is
        // converted to it. Each link has its track, role and owner filled in before it is
        // registered.
        for (auto [link, track, p] : {std::tuple{&drumsLink, &drums, &drumsProcessor}, {&bassLink, &bass, &bassProcessor}}) {
            link->track = track;
            link->trackRole = true;
            link->owner = p;
            controller.registerInstance(link);
        }
    }
    // The constructor already picks a track and lends the room, so the selection and the frames
    // must be set before this is called. Each call makes new callbacks, but they all write to the
    // same reports.
    std::unique_ptr<ara::AraTrackWindow6> window(ara::AraHostType host = {}, bool driven = false,
                                                 kv6::editor::EditorSize size = {800, 500})
    {
        return std::make_unique<ara::AraTrackWindow6>(viewProcessor, controller, reports.hooks(), driven, host, frames, size);
    }
};

TEST(AraTrackWindowRoom, FixedFreeOrNone)
{
    // The own size is given as 1 x 1 where the superview should decide, so a result of 1200 x 400
    // can only have come from the superview. A frame of -1 x -1 means that the size is unknown.
    const struct {
        const char* what;
        bool driven, reaper;
        FrameSize own, superview, window;
        ara::HostRoomDecision room;
    } rows[] = {
        {"a wide superview in a window just larger: free", false, false, {1, 1}, {1200, 400}, {1210, 450},
         {false, {0, 0}, true, {1200, 400}}},
        {"the same in a clearly larger window: fixed", false, false, {1, 1}, {1200, 400}, {1600, 900},
         {true, {1200, 400}, false, {0, 0}}},
        {"not wide: free", false, false, {1, 1}, {1000, 500}, {1600, 900}, {false, {0, 0}, true, {1000, 500}}},
        {"REAPER: none", false, true, {1, 1}, {1200, 400}, {1600, 900}, {}},
        {"no superview: none", false, false, {800, 500}, {-1, -1}, {-1, -1}, {}},
        {"host-driven, window unknown, wide: fixed", true, false, {1200, 400}, {-1, -1}, {-1, -1},
         {true, {1200, 400}, false, {0, 0}}},
        {"host-driven, window unknown: free", true, false, {800, 500}, {-1, -1}, {-1, -1},
         {false, {0, 0}, true, {800, 500}}},
        {"host-driven, wide in a larger window: fixed", true, false, {1200, 400}, {-1, -1}, {1300, 500},
         {true, {1200, 400}, false, {0, 0}}},
        {"host-driven, wide in a snug window: free", true, false, {1200, 400}, {-1, -1}, {1210, 420},
         {false, {0, 0}, true, {1200, 400}}},
        {"host-driven, no size: none", true, false, {0, 400}, {-1, -1}, {-1, -1}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Compares the whole decision: a fixed room leaves the free half off at 0 x 0, a free room
        // does the reverse, and no room equals a default decision. Among the rows 1200 x 400
        // counts as wide and 1000 x 500 does not.
        EXPECT_EQ(ara::decideHostRoom(row.driven, row.reaper, row.own, row.superview, row.window), row.room);
    }
}

// -1 is the one answer for empty, so negative input, as a number or as text, must not pass through
// as a size. Text has to be a number as a whole: "640.5" is read, while "1.2.3" is refused rather
// than cut to 1.2.
TEST(AraTrackWindowRoom, TheWrappersPropertiesReadAsNumbersOrEmpty)
{
    EXPECT_EQ(ara::roomProperty(juce::var(1200)), 1200.0);
    EXPECT_EQ(ara::roomProperty(juce::var("640.5")), 640.5);
    EXPECT_EQ(ara::roomProperty(juce::var()), -1.0);
    EXPECT_EQ(ara::roomProperty(juce::var("wide")), -1.0);
    EXPECT_EQ(ara::roomProperty(juce::var("-3")), -1.0);
    EXPECT_EQ(ara::roomProperty(juce::var(-3)), -1.0);
    EXPECT_EQ(ara::roomProperty(juce::var("1.2.3")), -1.0);
}

TEST(AraTrackWindowRoom, OneHintPerHost)
{
    ara::AraHostType none, cubase, studio, reaper;
    cubase.cubaseOrNuendo = true;
    studio.studioOne = true;
    reaper.reaper = true;
    EXPECT_STREQ(ara::trackWindowHint(false, cubase, false),
                 "Choose Kolvaren 6 under Audio > Extensions for an audio event to edit it here.");
    EXPECT_STREQ(ara::trackWindowHint(false, studio, false),
                 "Add Kolvaren 6 to an audio event as an Event FX to edit it here.");
    EXPECT_STREQ(ara::trackWindowHint(false, none, true), "Apply Kolvaren 6 to audio as an ARA plug-in to edit it here.");
    EXPECT_STREQ(ara::trackWindowHint(false, reaper, false),
                 "Choose Kolvaren 6 in a track's Elastic Audio/ARA menu to edit that track here.");
    // The first argument outranks the host: with Cubase set, the text is still the one about the
    // other window.
    EXPECT_STREQ(ara::trackWindowHint(true, cubase, true),
                 "This track is open in another Kolvaren window. Click here to show it in this one.");
}

TEST_F(AraTrackWindow, HostsTheSelectedTracksEditorAndLendsItTheRoom)
{
    // The window is only 10 pixels larger than the superview each way, so the room is free and
    // goes to the editor as a size hint, not as a fixed room.
    frames.superview = {2000, 920};
    frames.window = {2010, 930};
    viewProcessor.setViewSelection({{&bass}, {}});
    auto w = window();
    ASSERT_NE(w->hostedEditor(), nullptr);
    EXPECT_EQ(w->shownOwner(), &bassLink);
    EXPECT_EQ(controller.windowOwners.at(w.get()), &bassLink);
    EXPECT_EQ(controller.trackWindows, std::vector<ara::AraDocumentController6::TrackWindow*>{w.get()});
    auto* hosted = dynamic_cast<RecordingEditor*>(w->hostedEditor());
    ASSERT_NE(hosted, nullptr);
    ASSERT_FALSE(hosted->hints.empty());
    // The hint keeps the editor's proportions inside the free room. Here the height of 920 is the
    // limit and the width comes down from 2000 to 1480. In the 1000 x 1000 room below the width is
    // the limit, and 1000 x 920 / 1480 gives about 622.
    EXPECT_EQ(hosted->hints.back(), std::make_pair(std::make_pair(1480, 920), true)) << "fitted to 1480 x 920";
    EXPECT_EQ(hosted->rooms.back().second, false);
    EXPECT_EQ(w->getWidth(), 2000) << "the free room before fitting";
    // The window takes the whole 2000 while the editor stays 700 wide, which leaves 650 on either
    // side.
    EXPECT_EQ(hosted->getX(), (2000 - 700) / 2) << "centred";
    ASSERT_FALSE(reports.owners.empty());
    // The last number is the state: 1 while the track is hosted here, 2 while it is shown in
    // another window, and 0 with a null owner and -1 when there is none.
    EXPECT_EQ(reports.owners.back(), std::make_tuple(static_cast<const juce::AudioProcessor*>(&bassProcessor),
                                                     std::int64_t{0}, 1));

    // Free room of 1000 x 1000 reaches the editor as 1000 x 622.
    frames.superview = {1000, 1000};
    frames.window = {1600, 1600};
    // The tick is called directly, so the new frames are taken up at once without running the
    // message loop.
    w->timerCallback();
    EXPECT_EQ(hosted->hints.back(), std::make_pair(std::make_pair(1000, 622), true));

    // A wide superview in a clearly larger window: fixed room.
    frames.superview = {1200, 400};
    frames.window = {1600, 900};
    w->timerCallback();
    EXPECT_EQ(hosted->rooms.back(), std::make_pair(std::make_pair(1200, 400), true));
    EXPECT_EQ(hosted->hints.back().second, false);
    EXPECT_EQ(w->getWidth(), 1200);

    // Another selection: the other track's editor.
    viewProcessor.setViewSelection({{&drums}, {}});
    // This tick replaces the bass editor, so the hosted pointer taken from it must not be used
    // from here on.
    w->timerCallback();
    EXPECT_EQ(w->shownOwner(), &drumsLink);
    EXPECT_EQ(controller.windowOwners.at(w.get()), &drumsLink);
    // The controller keeps raw pointers to its windows. The destructor has to remove both entries,
    // or they would point at a destroyed window.
    w.reset();
    EXPECT_TRUE(controller.trackWindows.empty());
    EXPECT_TRUE(controller.windowOwners.empty());
    EXPECT_FALSE(viewProcessor.trackWindowShowsView);
}

TEST_F(AraTrackWindow, UnderReaperTheWindowFollowsTheHostedEditor)
{
    ara::AraHostType reaper;
    reaper.reaper = true;
    // These are the frames that give a fixed room of 1200 x 400 in the test above, so the host
    // type alone makes the difference here.
    frames.superview = {1200, 400};
    frames.window = {1600, 900};
    auto w = window(reaper);
    ASSERT_NE(w->hostedEditor(), nullptr);
    EXPECT_EQ(w->hostRoom(), ara::HostRoomDecision{});
    EXPECT_EQ(w->getWidth(), 700);
    EXPECT_EQ(w->getHeight(), 300);
    EXPECT_EQ(w->hostedEditor()->getX(), 0);
    w->hostedEditor()->setSize(640, 280);
    EXPECT_EQ(w->getWidth(), 640) << "the window follows its editor";
}

TEST_F(AraTrackWindow, OnlyKv6aReadsTheWrappersProperties)
{
    auto w = window();
    w->getProperties().set("kv6.aaxMaxViewW", 1400);
    w->getProperties().set("kv6.aaxMaxViewH", "bad");
    w->getProperties().set("kv6.aaxNoteType", 3);
    w->getProperties().set("kv6.aaxNoteBytes", 12);
    // Drops whatever the window reported while it was being built, so that the count of one below
    // belongs to the command.
    reports.geometry.clear();
    // Differs from the right command in its last letter only. The properties are already set by
    // now, so maxViewW staying at -1 shows that setting them is not enough to have them read.
    w->handleCommandMessage(('K' << 24) | ('V' << 16) | ('6' << 8) | 'B');
    w->handleCommandMessage(1);
    EXPECT_EQ(w->maxViewW, -1.0);
    EXPECT_TRUE(reports.geometry.empty());
    w->handleCommandMessage(ara::kTrackWindowCommand);
    EXPECT_EQ(w->maxViewW, 1400.0);
    EXPECT_EQ(w->maxViewH, -1.0) << "not a number: empty";
    ASSERT_EQ(reports.geometry.size(), 1u);
    EXPECT_EQ(reports.geometry[0][0], 3.0);
    EXPECT_EQ(reports.geometry[0][1], 12.0);
    EXPECT_EQ(reports.geometry[0][2], 1400.0);
}

TEST_F(AraTrackWindow, ATrackShownElsewhereShowsTheFirstHintUntilAClickTakesItBack)
{
    ara::AraHostType cubase;
    cubase.cubaseOrNuendo = true;
    viewProcessor.setViewSelection({{&drums}, {}});
    auto first = window(cubase);
    ASSERT_EQ(first->shownOwner(), &drumsLink);
    ViewProcessor secondView;
    // Declared before the second window because its callbacks point here, and locals are destroyed
    // in reverse order. Separate reports also keep the first window's last entry readable below.
    Reports secondReports;
    auto second = std::make_unique<ara::AraTrackWindow6>(secondView, controller, secondReports.hooks(), false, cubase, frames,
                                                         kv6::editor::EditorSize{800, 500});
    secondView.setViewSelection({{&drums}, {}});
    // The second window was built before its view had a selection, so the change is announced by
    // hand. Taking the track over also makes the first window drop its editor.
    second->onNewSelection();
    ASSERT_NE(second->hostedEditor(), nullptr);
    EXPECT_EQ(first->hostedEditor(), nullptr) << "taken over";
    EXPECT_TRUE(first->isShownElsewhere());
    EXPECT_EQ(first->hintText(), "This track is open in another Kolvaren window. Click here to show it in this one.");
    // The report still names the drums processor; only the state changes, from 1 to 2.
    EXPECT_EQ(reports.owners.back(), std::make_tuple(static_cast<const juce::AudioProcessor*>(&drumsProcessor),
                                                     std::int64_t{0}, 2));
    // If a tick could take the track back, two windows with the same selection would keep pulling
    // it from each other.
    first->timerCallback();
    EXPECT_EQ(first->hostedEditor(), nullptr) << "the timer leaves the hint";
    const juce::Point<float> at{10.0f, 10.0f};
    first->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                      0.0f, first.get(), first.get(), juce::Time(), at, juce::Time(), 1, false));
    EXPECT_NE(first->hostedEditor(), nullptr) << "a click takes it back";
    EXPECT_TRUE(second->isShownElsewhere());

    // Hosting nothing in Cubase: the Cubase hint.
    ViewProcessor thirdView;
    // No instance is registered with this controller, so the window has nothing to host and falls
    // to the hint for its host.
    ara::AraDocumentController6 empty;
    auto lonely = std::make_unique<ara::AraTrackWindow6>(thirdView, empty, reports.hooks(), false, cubase, frames,
                                                         kv6::editor::EditorSize{800, 500});
    EXPECT_EQ(lonely->hostedEditor(), nullptr);
    EXPECT_EQ(lonely->hintText(), "Choose Kolvaren 6 under Audio > Extensions for an audio event to edit it here.");
    second.reset();
}

TEST_F(AraTrackWindow, AnOwnerGoingAwayPostsARefreshThatADestroyedWindowIgnores)
{
    viewProcessor.setViewSelection({{&drums}, {}});
    auto w = window();
    ASSERT_EQ(w->shownOwner(), &drumsLink);
    w->trackOwnerGoingAway(&bassLink);
    EXPECT_EQ(w->shownOwner(), &drumsLink) << "not its owner";
    // Unregistered before the notice, so the refresh can no longer find drums. Although the
    // selection still names that track, the window moves on to bass.
    controller.unregisterInstance(&drumsLink);
    w->trackOwnerGoingAway(&drumsLink);
    // The editor must go within the call itself, since the processor it belongs to is about to
    // disappear. Only the search for another track waits for the message loop.
    EXPECT_EQ(w->hostedEditor(), nullptr);
    EXPECT_EQ(reports.owners.back(), std::make_tuple(static_cast<const juce::AudioProcessor*>(nullptr),
                                                     std::int64_t{-1}, 0));
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return w->hostedEditor() != nullptr; }, 2000)) << "the posted refresh";
    EXPECT_EQ(w->shownOwner(), &bassLink);

    // Destroyed before the posted refresh runs: nothing happens.
    controller.unregisterInstance(&bassLink);
    w->trackOwnerGoingAway(&bassLink);
    // The window goes while its refresh is still queued. Pumping afterwards lets that message run,
    // and it must notice that the window no longer exists.
    w.reset();
    kv6::test::pumpFor(50);
    EXPECT_TRUE(controller.windowOwners.empty());
}

// The hint window as it paints: its size and the text inside the 24-pixel inset.
TEST_F(AraTrackWindow, TheHintWindowPaintsItsLineInsideTheInset)
{
    // A controller without instances makes the window paint its hint instead of hosting the drums
    // editor. It is declared before the window so that it outlives it.
    ara::AraDocumentController6 empty;
    ara::AraHostType studio;
    studio.studioOne = true;
    auto w = std::make_unique<ara::AraTrackWindow6>(viewProcessor, empty, reports.hooks(), false, studio, frames,
                                                    kv6::editor::EditorSize{480, 160});
    ASSERT_EQ(w->getWidth(), 480);
    // The snapshot paints the component without a desktop window. At scale 1.0 one image pixel is
    // one component unit, so the inset can be checked in pixels.
    const juce::Image image = w->createComponentSnapshot(w->getLocalBounds(), true, 1.0f);
    ASSERT_EQ(image.getWidth(), 480);
    ASSERT_EQ(image.getHeight(), 160);
    // The top left pixel serves as the background colour, as it lies well outside the inset where
    // the text belongs.
    const juce::Rectangle<int> ink = kv6::test::inkBounds(image, image.getPixelAt(0, 0));
    ASSERT_FALSE(ink.isEmpty()) << "the hint is painted";
    // For 480 x 160 the inset leaves 432 x 112, from 24 to 456 across and from 24 to 136 down.
    EXPECT_TRUE(image.getBounds().reduced(24).contains(ink)) << ink.toString();
}

// The processor's editor for an ARA editor view without a renderer is the
// track window, which shows the track of the document's playback instance.
TEST_F(AraTrackWindow, TheProcessorOpensItsEditorViewAsTheTrackWindow)
{
    // The factory is a setting shared by the whole program, so it is cleared again at the end of
    // the test.
    kv6::setTrackWindowFactory(&ara::createAraTrackWindow);
    auto processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    // Here the controller is bound to the processor, because the window is made by createEditor
    // and the test has no other way to pass it in.
    processor->bindToARA(&controller, nullptr, nullptr, true);
    std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
    auto* trackWindow = dynamic_cast<ara::AraTrackWindow6*>(made.get());
    ASSERT_NE(trackWindow, nullptr);
    EXPECT_EQ(trackWindow->shownOwner(), &drumsLink) << "the first by order";
    EXPECT_TRUE(processor->trackWindowShowsView);
    // The editor refers to its processor and has to be destroyed first. Its going also clears the
    // processor's trackWindowShowsView.
    made.reset();
    EXPECT_FALSE(processor->trackWindowShowsView);
    kv6::setTrackWindowFactory(nullptr);
    processor.reset();
}

}  // namespace
