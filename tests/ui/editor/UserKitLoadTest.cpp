// A user gives a lane a kit, over a real processor and its kit road with kits the
// kit writer made: the kit chosen in the chooser lands in the lane and the offline
// render plays its sample at the hit; the lane is marked while the load runs; the
// single-lane input modes drop other lanes' marks; a kit that cannot load leaves the
// lane's kit, shows the exact notice and never runs the caller's follow-up.
#include "EditorFixture.h"
#include "RealEditorFixture.h"

#include "../../audio/sources/KitFixtures.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/block/DrumTrackRig.h"
#include "state/kitload/ZemLoads.h"
#include "support/ProcessorAccess.h"
#include "support/ScriptedChooser.h"
#include "ui/editor/UserKitLoad.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/library/LibraryPageView.h"
#include "ui/shell/Pages.h"

namespace kv6::test {
namespace {

// A launcher the test keeps, so a pick can come after the editor is gone.
class ForwardingChooser final : public ui::shell::ChooserLauncher {
public:
    explicit ForwardingChooser(ScriptedChooser& to) : target(to) {}
    void launch(const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                Callback callback) override
    {
        target.launch(title, start, patterns, flags, std::move(callback));
    }

private:
    ScriptedChooser& target;
};

class UserKitLoad : public RealEditorFixture {
protected:
    static constexpr int kBlock = 64;
    ScriptedChooser* chooser = nullptr;
    juce::File kits;

    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(drumrig::kRate, kBlock, true);
        if (editor == nullptr)
            return;
        auto scripted = std::make_unique<ScriptedChooser>();
        chooser = scripted.get();
        editor->setChooserLauncher(std::move(scripted));
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("user-kits");
        kits.deleteRecursively();
        kits.createDirectory();
    }
    // The input mode, with the processor's poll run at once: a switch into or out of
    // Kit mode exchanges its strips and loads lanes again there and then.
    void switchMode(int index)
    {
        setInputMode(index);
        ProcessorAccess::pollRoom(*processor).tick();
    }
    std::string writeSmallKit(const char* name)
    {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(3000, 1, 0.5, 48000, 7)});
        return writeKit(spec, kits.getChildFile(name).getFullPathName().toStdString());
    }
    // A user load the test waits for; whether `done` ran.
    bool loadAndWait(int lane, const std::string& path)
    {
        bool done = false;
        editor->performUserLoad(lane, path, std::nullopt, [&] { done = true; }, nullptr, std::nullopt);
        EXPECT_TRUE(pumpUntil([&] { return !editor->userLoadInFlight(lane); }));
        return done;
    }
    ui::edit::EditView& editView()
    {
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        EXPECT_NE(page, nullptr);
        return page->view;
    }
};

TEST_F(UserKitLoad, TheChosenKitPlaysAtTheHit)
{
    switchMode(1);  // Drum: the lane given a kit plays the input
    const juce::File userKits = ui::library::userZemFolder();
    ASSERT_TRUE(userKits.createDirectory());
    const std::string kit = drumrig::writeKit(userKits.getFullPathName().toStdString());
    chooser->answers.push_back(juce::File(kit));
    chooser->holdAnswers = true;

    // The zem card's choose action, with the kick lane selected.
    auto& view = editView();
    view.model.selectLane(0);
    ASSERT_TRUE(view.zemCard->onChooseZem);
    view.zemCard->onChooseZem();
    ASSERT_EQ(chooser->launches.size(), 1u);
    EXPECT_EQ(chooser->launches[0].title, "Choose a zem");
    EXPECT_EQ(chooser->launches[0].patterns, "*.zem");
    EXPECT_EQ(chooser->launches[0].flags, ui::shell::kOpenFileFlags);
    EXPECT_EQ(chooser->launches[0].start, userKits);
    EXPECT_EQ(editor->laneLoadInFlight[0], 0);  // nothing picked yet
    ASSERT_TRUE(chooser->answer());
    EXPECT_EQ(editor->laneLoadInFlight[0], 1);  // in flight until the completion
    ASSERT_TRUE(pumpUntil([&] { return editor->laneLoadInFlight[0] == 0; }));
    EXPECT_EQ(lanePath(0), kit);
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_EQ(logLinesWith("D 0x0708 0 0 0 0 | drums.zem").size(), 1u);
    pumpFor(20);

    // One kick in the track: the lane's kit answers with its own kick sample, once,
    // at the hit's frame plus the latency the processor reports.
    const int latency = processor->getLatencySamples();
    const std::vector<drumrig::Hit> hit{{12000, false, 1.0f}};
    const std::size_t frames = (12000 + static_cast<std::size_t>(latency) + 12000) / kBlock * kBlock;
    const drumrig::Played played = drumrig::play(*processor, drumrig::makeTrack(hit, frames), kBlock);
    const auto onsets = drumrig::findOnsets(played.main, {drumrig::kickSample(), drumrig::snareSample()});
    ASSERT_EQ(onsets.size(), 1u) << drumrig::frameList(onsets);
    EXPECT_NEAR(static_cast<double>(onsets[0]), 12000.0 + latency, 1.0);
}

// The layers panel sits in the gap the card leaves for it: beside its controls a click is
// the card's, so a lane without a kit opens its chooser wherever its card is clicked.
TEST_F(UserKitLoad, AClickInTheMiddleOfACardWithoutAKitReachesTheCard)
{
    auto& view = editView();
    view.model.selectLane(1);
    view.resized();
    auto& card = *view.zemCard;
    juce::Component* rail = card.getParentComponent();
    ASSERT_NE(rail, nullptr);
    ASSERT_FALSE(card.getBounds().isEmpty());
    const juce::Rectangle<int> panel = view.layersPanel->getBounds();
    ASSERT_TRUE(card.getBounds().contains(panel.getCentre()))
        << "the panel " << panel.toString() << " lies outside the card " << card.getBounds().toString();
    juce::Component* hit = rail->getComponentAt(panel.getCentre());
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == &card || card.isParentOf(hit)) << hit->getName();
}

TEST_F(UserKitLoad, AKitThatCannotLoadKeepsTheLanesKit)
{
    const std::string good = writeSmallKit("Good.zem");
    ASSERT_TRUE(loadAndWait(5, good));  // the last lane
    ASSERT_EQ(lanePath(5), good);

    KitSpec none;
    const std::string empty = writeKit(none, kits.getChildFile("Empty.zem").getFullPathName().toStdString());
    const juce::File text = kits.getChildFile("Text.zem");
    ASSERT_TRUE(text.replaceWithText("just some text, no kit"));
    const std::string notZem = text.getFullPathName().toStdString();
    juce::MemoryBlock whole;
    ASSERT_TRUE(juce::File(good).loadFileAsData(whole));
    const juce::File cut = kits.getChildFile("Cut.zem");
    cut.replaceWithData(whole.getData(), whole.getSize() / 2);
    const std::string deleted = writeSmallKit("Gone.zem");
    juce::File(deleted).deleteFile();  // chosen, then deleted before the load

    const juce::String title = "Cannot load that ZEM";
    const juce::String damaged = "That ZEM could not be loaded. It may be damaged, or it may not be a Kolvaren ZEM. (Error 454)";
    struct Case {
        const char* name;
        std::string path;
        juce::String text;
    };
    const Case cases[] = {
        {"missing", kits.getChildFile("Nowhere.zem").getFullPathName().toStdString(),
         "That ZEM could not be loaded because its file is missing. (Error 454)"},
        {"deleted after choosing", deleted, "That ZEM could not be loaded because its file is missing. (Error 454)"},
        {"no samples", empty, "That ZEM has no samples, so it could not be loaded. (Error 454)"},
        {"not a kit", notZem, damaged},
        {"truncated", cut.getFullPathName().toStdString(), damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(loadAndWait(5, c.path)) << "done ran";
        ASSERT_NE(editor->getNotice(), nullptr);
        EXPECT_EQ(editor->getNotice()->title, title);
        EXPECT_EQ(editor->getNotice()->text, c.text);
        EXPECT_EQ(lanePath(5), good);
        EXPECT_EQ(editor->laneLoadInFlight[5], 0);
    }
    EXPECT_EQ(logLinesWith("D 0x0708 5 1").size(), 5u);
}

TEST_F(UserKitLoad, SingleLaneModesDropOtherLanesMarks)
{
    const std::string kit = writeSmallKit("Snare.zem");
    for (const int mode : {0, 1, 2}) {  // Live, Drum, Kit
        SCOPED_TRACE(mode);
        switchMode(mode);
        editor->laneLoadInFlight = {0, 0, 0, 0, 1, 0};  // lane 4 still loading
        editor->performUserLoad(1, kit, std::nullopt, {}, nullptr, std::nullopt);
        EXPECT_EQ(editor->laneLoadInFlight[1], 1);
        EXPECT_EQ(editor->laneLoadInFlight[4], mode == 2 ? 1 : 0);
        // The processor's own reaction to the mode switch may load the lane again and
        // supersede this load.
        ASSERT_TRUE(pumpUntil([&] { return !editor->userLoadInFlight(1); }));
        // The completion clears its own lane only.
        EXPECT_EQ(editor->laneLoadInFlight[4], mode == 2 ? 1 : 0);
    }
}

// A finished load reaches the LIBRARY page while it is not shown: the page follows the
// loaded lane and ranks against its new kit without waiting for its tab.
TEST_F(UserKitLoad, TheLibraryPageFollowsTheLoadedLanesNewKit)
{
    switchMode(2);  // Kit mode: any lane takes a kit
    auto* page = editor->libraryPageView();
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->isVisible());
    // The shell's own refresh for the new input mode comes first, so only the load's reaches it.
    ASSERT_TRUE(pumpUntil([&] { return page->kitMode; }));
    pumpFor(50);
    const std::string kit = writeSmallKit("Page Snare.zem");
    ASSERT_NE(page->mainModel.reference.path, kit);
    EXPECT_TRUE(loadAndWait(2, kit));
    ASSERT_EQ(lanePath(2), kit);
    EXPECT_TRUE(pumpUntil([&] { return page->mainModel.reference.path == kit; }))
        << "the page still ranks against \"" << page->mainModel.reference.path << "\"";
    EXPECT_EQ(page->followedLane(), 2);
}

// A load that a newer load of the lane, or a switch of Kit mode, makes stale never
// completes: the lane's mark still goes, so the automatic loading is not locked out.
TEST_F(UserKitLoad, ASupersededLoadReleasesItsMark)
{
    switchMode(2);
    const std::string mine = writeSmallKit("Mine.zem");
    const std::string newer = writeSmallKit("Newer.zem");
    editor->performUserLoad(1, mine, std::nullopt, {}, nullptr, std::nullopt);
    road->loadZemAsync(1, newer, state::ZemLoadOrigin::System, nullptr);
    ASSERT_TRUE(editor->userLoadInFlight(1) == false);
    EXPECT_EQ(editor->laneLoadInFlight[1], 0);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(1) == newer; }));
    pumpFor(100);
    EXPECT_EQ(logLinesWith("D 0x0708").size(), 0u);

    editor->performUserLoad(0, mine, std::nullopt, {}, nullptr, std::nullopt);
    EXPECT_TRUE(editor->userLoadInFlight(0));
    setInputMode(1);  // out of Kit mode before the load lands
    EXPECT_FALSE(editor->userLoadInFlight(0));
    EXPECT_EQ(editor->laneLoadInFlight[0], 0);
}

TEST_F(UserKitLoad, ArticulationsPastSixteenAreRefused)
{
    const std::string kit = writeSmallKit("Kick.zem");
    editor->performUserLoad(0, kit, 17ull, {}, nullptr, std::nullopt);
    ASSERT_NE(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getNotice()->title, "Articulation could not be selected");
    EXPECT_EQ(editor->getNotice()->text, "This articulation is outside the supported range.");
    EXPECT_EQ(editor->laneLoadInFlight[0], 0);
    pumpFor(100);
    EXPECT_EQ(lanePath(0), "");
    bool done = false;
    editor->performUserLoad(0, kit, 16ull, [&] { done = true; }, nullptr, std::nullopt);
    EXPECT_EQ(editor->laneLoadInFlight[0], 1);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(lanePath(0), kit);
}

TEST_F(UserKitLoad, RowsGoThroughTheGate)
{
    ui::library::ZemEntry row;
    row.path = writeSmallKit("Row.zem");
    ui::library::ZemEntry refused = row;
    refused.unavailable = true;
    ui::library::ZemEntry pathless;
    editor->loadListRow(2, refused, false);
    editor->loadListRow(2, pathless, false);
    EXPECT_EQ(logLinesWith("D 0x0704 2 1 0 | Row.zem").size(), 1u);
    EXPECT_EQ(logLinesWith("D 0x0704 2 0 1").size(), 1u);
    EXPECT_EQ(logLinesWith("D 0x0705").size(), 2u);
    EXPECT_EQ(editor->laneLoadInFlight[2], 0);
    row.articulation = 17;
    row.hasArticulation = true;
    editor->loadListRow(2, row, true);
    ASSERT_NE(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getNotice()->title, "Articulation could not be selected");
    row.articulation = 1;
    editor->loadListRow(2, row, true);
    EXPECT_EQ(editor->laneLoadInFlight[2], 1);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(2) == row.path; }));
}

TEST_F(UserKitLoad, TheChooserStartsAtHomeWithoutAKitFolderAndACancelDoesNothing)
{
    ui::library::userZemFolder().deleteRecursively();  // the program's own data folder
    editor->chooseZemForLane(3);
    ASSERT_EQ(chooser->launches.size(), 1u);
    EXPECT_EQ(chooser->launches[0].start, juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    EXPECT_EQ(editor->laneLoadInFlight, (std::array<std::uint8_t, 6>{}));
    EXPECT_EQ(logLinesWith("D 0x0708").size(), 0u);

    // A pick that arrives after the editor closed changes nothing.
    ScriptedChooser kept;
    kept.holdAnswers = true;
    kept.answers.push_back(juce::File(writeSmallKit("Late.zem")));
    editor->setChooserLauncher(std::make_unique<ForwardingChooser>(kept));
    editor->chooseZemForLane(3);
    made.reset();
    editor = nullptr;
    ASSERT_TRUE(kept.answer());
    pumpFor(200);
    EXPECT_EQ(lanePath(3), "");
}

// A press on the card of a lane without a kit opens the chooser when it is released where
// it was pressed, however long it was held: JUCE reports a press held over 300 ms as a drag,
// and a slow click (or a press and release reaching a busy X server apart) was ignored.
TEST_F(UserKitLoad, AHeldPressOnTheCardOfALaneWithoutAKitOpensTheChooser)
{
    auto& view = editView();
    view.model.selectLane(2);
    auto& card = *view.zemCard;
    ASSERT_TRUE(card.zemInfo.missing);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time now = juce::Time::getCurrentTime();
    // JUCE's own mouse-up: `dragged` is its long-press-or-drag flag.
    auto release = [&](juce::Point<float> down, juce::Point<float> up, bool dragged, int clicks) {
        card.mouseUp(juce::MouseEvent(source, up, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, 0.0f,
                                      0.0f, 0.0f, 0.0f, &card, &card, now, down,
                                      now - juce::RelativeTime::milliseconds(dragged ? 900 : 80), clicks, dragged));
    };
    const juce::Point<float> at{30.0f, 40.0f};
    struct Case {
        const char* what;
        juce::Point<float> up;
        bool dragged;
        int clicks;
        std::size_t launches;
    };
    const Case cases[] = {
        {"a quick click", at, false, 1, 1},
        {"a press held 900 ms", at, true, 1, 2},
        {"a press that moved 3 px", at + juce::Point<float>(3.0f, 0.0f), true, 1, 3},
        {"a drag of 4 px", at + juce::Point<float>(0.0f, 4.0f), true, 1, 3},
        {"a drag of 40 px", at + juce::Point<float>(40.0f, 0.0f), true, 1, 3},
        {"the second release of a double-click", at, false, 2, 3},
    };
    for (const Case& c : cases) {
        release(at, c.up, c.dragged, c.clicks);
        EXPECT_EQ(chooser->launches.size(), c.launches) << c.what;
    }
    for (const auto& l : chooser->launches)
        EXPECT_EQ(l.title, "Choose a zem");
}

// The notice's texts for every target, from the same rules the lane load uses.
TEST(LoadFailureText, TitlesAndSentences)
{
    using editor::LoadTarget;
    struct Case {
        LoadTarget target;
        const char* path;
        bool missing, noSamples;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {LoadTarget::TomSlot, "/k/Toms.zem", true, false, "Toms",
         "That ZEM could not be loaded for this tom because its file is missing. (Error 454)"},
        {LoadTarget::HatSlot, "/k/Hats.zem", false, true, "Hi-hats",
         "That ZEM has no samples, so it could not be loaded for these hi-hats. (Error 454)"},
        {LoadTarget::HatSlot, "/k/Hats.zem", false, false, "Hi-hats",
         "That ZEM could not be loaded for these hi-hats. It may be damaged, or it may not be a Kolvaren ZEM. (Error 454)"},
        {LoadTarget::Lane, "/k/Kick.zem", true, true, "Cannot load that ZEM",
         "That ZEM could not be loaded because its file is missing. (Error 454)"},
        {LoadTarget::Lane, "/k/kick.WAV", false, false, "Cannot load that audio file",
         "That audio file could not be loaded. It may be damaged. (Error 454)"},
        {LoadTarget::Lane, "/k/kick.flac", true, false, "Cannot load that audio file",
         "That audio file could not be loaded because it is missing. (Error 454)"},
        {LoadTarget::TomSlot, "/k/kick.aiff", false, true, "Toms",
         "That audio file could not be loaded for this tom. It may be damaged. (Error 454)"},
    };
    for (const Case& c : cases) {
        const auto n = editor::loadFailureText(c.target, c.path, c.missing, c.noSamples);
        EXPECT_EQ(n.title, c.title) << c.path;
        EXPECT_EQ(n.text, c.text) << c.path;
    }
}


// The editor's tick polls the input mode on every tick. A switch between Kit and the
// single-lane modes ends every load asked for before it, so a kit asked for right after
// "input.mode" moved, with a tick before its completion, must still land: the switch is
// carried out before the load starts, never after it.
TEST_F(UserKitLoad, AKitAskedForRightAfterAModeSwitchLandsWithTheEditorPollingEveryTick)
{
    processor->stopTimer();  // the editor's tick is the only poll
    const auto applied = [&] { return processor->preparationRoom().inputMode.appliedInputMode; };
    editor->timerCallback();
    setInputMode(2);
    editor->timerCallback();
    ASSERT_EQ(applied(), 2) << "the editor's tick carries the switch out";
    setInputMode(1);
    editor->timerCallback();
    ASSERT_EQ(applied(), 1);

    struct Step {
        int mode, lane;  // lane -1: the input lane of Drum mode
        const char* kit;
    };
    for (const Step& step : {Step{2, 3, "Kit Tom.zem"}, Step{1, -1, "Drum Kick.zem"}, Step{2, 1, "Kit Snare.zem"}}) {
        SCOPED_TRACE(step.kit);
        const std::string kit = writeSmallKit(step.kit);
        setInputMode(step.mode);
        const int lane = step.lane >= 0 ? step.lane : processor->preparationRoom().inputMode.inputLane;
        std::optional<state::ZemLoadOutcome> outcome;
        road->loadZemAsync(lane, kit, state::ZemLoadOrigin::User,
                           [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
        editor->timerCallback();  // a tick while the load is in flight
        ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); })) << "the load never completed";
        EXPECT_TRUE(outcome->ok()) << outcome->message;
        editor->timerCallback();
        EXPECT_EQ(applied(), step.mode);
        EXPECT_EQ(lanePath(lane), kit);
    }
}

// A switch between Kit and the single-lane modes that overtakes a user load ends it, and
// leaves no newer load of the lane to answer for it: the load's caller hears once that it
// was cancelled, and the editor clears the lane's mark without a failure notice.
TEST_F(UserKitLoad, ALoadAModeSwitchOvertakesAnswersOnceAsCancelled)
{
    processor->stopTimer();  // the test's switches are the only polls
    switchMode(1);
    const std::string kit = writeSmallKit("Drum Kick.zem");
    const int lane = processor->preparationRoom().inputMode.inputLane;

    int calls = 0;
    std::optional<state::ZemLoadOutcome> outcome;
    road->loadZemAsync(lane, kit, state::ZemLoadOrigin::User, [&](state::ZemLoadOutcome o) {
        ++calls;
        outcome = std::move(o);
    });
    switchMode(2);  // before the decoded kit reaches the message thread
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; })) << "the overtaken load never answered";
    pumpFor(50);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->message, "load: cancelled by an input mode switch");
    EXPECT_NE(lanePath(lane), kit);

    // The editor's own user load, the same way: the lane's mark goes, `done` never runs.
    switchMode(1);
    const int input = processor->preparationRoom().inputMode.inputLane;
    bool done = false;
    editor->performUserLoad(input, kit, std::nullopt, [&] { done = true; }, nullptr, std::nullopt);
    ASSERT_EQ(editor->laneLoadInFlight[static_cast<std::size_t>(input)], 1);
    switchMode(2);
    ASSERT_TRUE(pumpUntil([&] { return editor->laneLoadInFlight[static_cast<std::size_t>(input)] == 0; }));
    EXPECT_FALSE(done);
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_EQ(logLinesWith("D 0x0708 " + std::to_string(input) + " 1 0 0 | Drum Kick.zem").size(), 1u);
    EXPECT_NE(lanePath(input), kit);

    // A newer load of the same lane still ends an older one silently.
    int older = 0, newer = 0;
    road->loadZemAsync(3, kit, state::ZemLoadOrigin::User, [&](state::ZemLoadOutcome) { ++older; });
    road->loadZemAsync(3, kit, state::ZemLoadOrigin::User, [&](state::ZemLoadOutcome) { ++newer; });
    ASSERT_TRUE(pumpUntil([&] { return newer > 0; }));
    pumpFor(50);
    EXPECT_EQ(older, 0);
    EXPECT_EQ(lanePath(3), kit);
}

}  // namespace
}  // namespace kv6::test
