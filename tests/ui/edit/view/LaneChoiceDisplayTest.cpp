// The lane choice on the TRIGGER page of the standalone application, over the real
// processor and its real editor on the virtual display (run under xvfb-run). In the
// Kit view the lane overview shows the six lanes: an X click on a row makes that lane
// the shown one (the detail lane, the overview's marked row and the lane card follow),
// and the lane card's click then gives that lane a kit of its own through the editor's
// "Choose a zem" chooser, answered by a script with kits the kit writer made. The first
// and the last lane each get one; each keeps its own. Last, an X drag of the threshold
// line sets the lane's kit threshold as one undo step and the title bar's Undo takes
// it back. A kit row dragged out of the sample pane's list loads onto the lane card, an
// audio row starts no drag. The sample pane lists the library's kits of the lane an X
// click shows, fed by the editor from its index, and one of its rows loads into that
// lane. Screenshots go to
// build/screenshots; the rows' and the card's rectangles in the window are printed.
#include "WidgetTest.h"
#include "audio/LogLines.h"
#include "processor/block/DrumTrackRig.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"
#include "support/RunningApp.h"
#include "support/ScriptedChooser.h"
#include "support/WindowShots.h"
#include "ui/editor/ClockHubEnv.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/RealEditorFixture.h"

#include "../../../audio/sources/KitFixtures.h"
#include "library/hub/LibraryServices.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/edit/samples/SamplePaneLists.h"
#include "runtime/DiagLog.h"
#include "state/kitload/ZemLoads.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/edit/samples/ZemDrag.h"
#include "ui/widgets/Theme.h"

#include <iostream>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

// A one-row list as the library's ranked list is to the pane: a drag of its row hands
// the row to the pane once per press.
class RowList : public ui::edit::SamplePane::RankedView, public juce::Component {
public:
    ui::library::logic::ZemDrag row;
    int handed = 0;
    juce::Component& view() override { return *this; }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::darkslategrey);
        g.setColour(juce::Colours::white);
        g.drawText(juce::String::fromUTF8(row.name.c_str()), getLocalBounds().reduced(8, 0).removeFromTop(28),
                   juce::Justification::centredLeft);
    }
    void mouseDown(const juce::MouseEvent&) override { pressed = true; }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (!pressed || e.getDistanceFromDragStart() < 6)
            return;
        pressed = false;
        ++handed;
        if (onDragEntry)
            onDragEntry(row, *this);
    }

private:
    bool pressed = false;
};

class LaneChoiceDisplay : public RealEditorFixture {
protected:
    ui::edit::EditView* view = nullptr;
    ScriptedChooser* chooser = nullptr;
    juce::File kits;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        openEditor(drumrig::kRate, 256, false, juce::AudioProcessor::wrapperType_Standalone);
        if (editor == nullptr)
            return;
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        view = &page->view;
        auto scripted = std::make_unique<ScriptedChooser>();
        chooser = scripted.get();
        editor->setChooserLauncher(std::move(scripted));
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("lane-choice-kits");
        kits.deleteRecursively();
        ASSERT_TRUE(kits.createDirectory());
        showOnDesktop(*editor);
        pumpFor(300);
    }
    juce::String windowId() const { return windowIdOf(*editor); }
    void clickAt(juce::Point<int> p)
    {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y)});
        pumpFor(100);
        runCommand({"xdotool", "click", "1"});
        pumpFor(200);
    }
    juce::Rectangle<int> inWindow(juce::Component& c) const { return editor->getLocalArea(&c, c.getLocalBounds()); }
    // Row i of the overview, in window pixels (rows are h x 21 / 130 high).
    juce::Rectangle<int> rowRect(int i) const
    {
        auto& ov = view->laneOverview;
        const double r = ov.getHeight() * 21.0 / 130.0;
        const auto top = static_cast<int>(std::ceil(i * r)), bottom = static_cast<int>(std::floor((i + 1) * r));
        return editor->getLocalArea(&ov, juce::Rectangle<int>(0, top, ov.getWidth(), bottom - top));
    }
    juce::Image shoot(const juce::String& name) { return shootShownWindow(*editor, dumpFolder().getChildFile(name)); }
    // Kit mode with the lane card showing and the editor's drop hook installed.
    void showKitModeCard()
    {
        ASSERT_TRUE(editor->isShowing());
        setInputMode(2);
        ProcessorAccess::pollRoom(*processor).tick();
        ASSERT_TRUE(pumpUntil([&] { return view->model.viewMode == 0 && view->zemCard->isShowing(); }, 10000));
        ASSERT_TRUE(static_cast<bool>(view->onZemDroppedOnLane));
    }
    // Counts the kit drops on a lane that reach the editor's hook, which still loads them.
    void countLaneDrops(int& count)
    {
        const auto editorHook = view->onZemDroppedOnLane;
        view->onZemDroppedOnLane = [&count, editorHook](int l, const ui::library::logic::ZemDrag& d) {
            ++count;
            editorHook(l, d);
        };
    }
};

int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
           std::abs(a.getBlue() - b.getBlue());
}

TEST_F(LaneChoiceDisplay, AClickOnALaneRowShowsThatLaneAndItsCardGivesItAKit)
{
    ASSERT_TRUE(editor->isShowing());
    // Kit mode: every lane plays a kit of its own, and the page's Kit view shows the
    // lane overview above the detail lane.
    setInputMode(2);
    ProcessorAccess::pollRoom(*processor).tick();
    ASSERT_TRUE(pumpUntil([&] { return view->model.viewMode == 0 && view->laneOverview.isShowing(); }, 10000));
    auto& overview = view->laneOverview;
    auto& card = *view->zemCard;
    const int first = view->model.selectedLane;
    EXPECT_EQ(first, 1) << "the snare lane is shown first";
    EXPECT_TRUE(overview.state.rows[1].current);

    std::cout << "lane overview in the window: " << inWindow(overview).toString()
              << ", lane card: " << inWindow(card).toString() << "\n";
    for (int i = 0; i < 6; ++i)
        std::cout << "row " << i << ": " << rowRect(i).toString() << "\n";

    // A click below the six rows, on the divider band, chooses nothing.
    const auto ov = inWindow(overview);
    clickAt({ov.getCentreX(), ov.getBottom() - 1});
    EXPECT_EQ(view->model.selectedLane, 1);

    // The last lane, then the first: each click shows the lane and points its card at it,
    // and the card of a lane without a kit opens the chooser for that lane.
    struct Step {
        int lane;
        const char* kit;
    };
    const juce::Colour background = ui::Theme::get().colour(ui::plotBg);
    for (const Step step : {Step{5, "crash"}, Step{0, "kick"}}) {
        SCOPED_TRACE(step.kit);
        const juce::Rectangle<int> row = rowRect(step.lane);
        clickAt(row.getCentre());
        ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == step.lane; }, 5000));
        EXPECT_EQ(card.lane, step.lane);
        EXPECT_EQ(overview.state.currentLane, step.lane);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(overview.state.rows[static_cast<std::size_t>(i)].current, i == step.lane) << "row " << i;
        EXPECT_TRUE(card.zemInfo.missing);

        // On screen the chosen row carries the lane-coloured bar at its left edge; the
        // row shown before does not any more.
        const juce::Image picture = shoot(juce::String("lane-choice-") + step.kit + "-row.png");
        ASSERT_TRUE(picture.isValid());
        const juce::Colour lane = ui::Theme::get().colour(ui::laneKick + step.lane);
        const juce::Colour bar = picture.getPixelAt(row.getX() + 1, row.getCentreY());
        const juce::Rectangle<int> other = rowRect(step.lane == 5 ? 1 : 5);
        const juce::Colour otherBar = picture.getPixelAt(other.getX() + 1, other.getCentreY());
        EXPECT_LT(colourDistance(bar, lane), 90) << bar.toDisplayString(false);
        EXPECT_GT(colourDistance(otherBar, lane), colourDistance(bar, lane) + 60) << otherBar.toDisplayString(false);
        EXPECT_FALSE(nearColour(bar, background, 10));

        // The card's click: the chooser for this lane, answered with the lane's kit.
        const std::string kit = drumrig::writeKit(kits.getFullPathName().toStdString(), 0, step.kit);
        chooser->answers.push_back(juce::File(kit));
        const std::size_t launched = chooser->launches.size();
        clickAt(inWindow(card).getCentre());
        ASSERT_TRUE(pumpUntil([&] { return chooser->launches.size() == launched + 1; }, 5000));
        EXPECT_EQ(chooser->launches.back().title, "Choose a zem");
        ASSERT_TRUE(pumpUntil([&] { return lanePath(step.lane) == kit && !editor->userLoadInFlight(step.lane); }));
        const std::string loaded = "D 0x0708 " + std::to_string(step.lane) + " 0 0 0 | " + step.kit + ".zem";
        EXPECT_EQ(logLinesWith(loaded).size(), 1u) << loaded;
        view->refreshFromModel();
        EXPECT_FALSE(card.zemInfo.missing);
        shoot(juce::String("lane-choice-") + step.kit + "-kit.png");
    }
    // Each lane kept its own kit; the snare lane has none.
    EXPECT_EQ(juce::File(lanePath(5)).getFileName(), "crash.zem");
    EXPECT_EQ(juce::File(lanePath(0)).getFileName(), "kick.zem");
    EXPECT_EQ(lanePath(1), "");

    // A click on the row already shown changes nothing and opens nothing.
    const std::size_t launched = chooser->launches.size();
    clickAt(rowRect(0).getCentre());
    EXPECT_EQ(view->model.selectedLane, 0);
    EXPECT_EQ(chooser->launches.size(), launched);

    // A drag of the threshold line up changes the lane's kit threshold as one undo step;
    // the title bar's Undo puts it back. The detail line, drawn over it, is moved to the
    // top first.
    auto& line = view->thresholdOverlay.lineA;
    const auto field = ui::edit::EngineField::KitThreshold;
    view->model.setEngineField(ui::edit::EngineField::KitDetail, 0.0f);
    view->refreshFromModel();
    ASSERT_TRUE(pumpUntil([&] {
        return line.isShowing() && line.hasPosition &&
               view->thresholdOverlay.lineB.getY() + 44 < line.getY() + static_cast<int>(line.linePosition);
    }, 5000));
    pumpFor(200);
    const float before = view->model.engineField(field, 0);
    const juce::Rectangle<int> lineArea = inWindow(line);
    const juce::Point<int> grab{lineArea.getX() + lineArea.getWidth() / 3,
                                lineArea.getY() + std::min(static_cast<int>(std::lround(line.linePosition)), line.getHeight() - 3)};
    std::cout << "threshold line in the window: " << lineArea.toString() << ", grabbed at " << grab.toString() << "\n";
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(grab.x), juce::String(grab.y)});
    pumpFor(100);
    runCommand({"xdotool", "mousedown", "1"});
    pumpFor(100);
    for (int dy = 10; dy <= 50; dy += 10) {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(grab.x), juce::String(grab.y - dy)});
        pumpFor(60);
    }
    runCommand({"xdotool", "mouseup", "1"});
    auto& history = editor->getShell()->undoHost.history;
    ASSERT_TRUE(pumpUntil([&] { return history.getUndoDescription() == "Kit threshold"; }, 5000))
        << "the drag recorded " << history.getUndoDescriptions().joinIntoString(", ");
    const float dragged = view->model.engineField(field, 0);
    EXPECT_GT(dragged, before);
    const int steps = history.getUndoDescriptions().size();
    pumpFor(200);
    clickAt(inWindow(*editor->getShell()->titleBar.undoButton).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.engineField(field, 0) == before; }, 5000))
        << "Undo left " << view->model.engineField(field, 0) << " dB (dragged to " << dragged << ", from " << before << ")";
    EXPECT_EQ(history.getUndoDescriptions().size(), steps - 1);
}

// The drum view's lane is the input lane, which the Kit view's lane choice leaves alone:
// a snare lane with its kit, an X click on the Kit view's kick row, and back in the drum
// view the page shows the snare lane with its kit again, not an empty kick lane.
TEST_F(LaneChoiceDisplay, TheDrumViewKeepsItsLaneAfterAnotherRowIsShownInTheKitView)
{
    ASSERT_TRUE(editor->isShowing());
    const std::string snare = drumrig::writeKit(kits.getFullPathName().toStdString(), 1, "snare");
    ASSERT_NO_FATAL_FAILURE(loadInto(1, snare));
    auto& poll = ProcessorAccess::pollRoom(*processor);
    poll.tick();
    ASSERT_TRUE(pumpUntil([&] { return view->model.viewMode == 1 && view->model.selectedLane == 1; }, 10000))
        << "view mode " << view->model.viewMode << ", lane " << view->model.selectedLane;
    ASSERT_EQ(processor->focusLane(), 1);
    view->refreshFromModel();
    ASSERT_FALSE(view->zemCard->zemInfo.missing);

    setInputMode(2);
    poll.tick();
    ASSERT_TRUE(pumpUntil([&] { return view->model.viewMode == 0 && view->laneOverview.isShowing(); }, 10000));
    clickAt(rowRect(0).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == 0; }, 5000));
    // A few editor ticks in the Kit view with the kick row shown.
    pumpFor(800);
    EXPECT_EQ(processor->focusLane(), 1) << "the Kit view's row moved the input lane";

    setInputMode(1);
    poll.tick();
    ASSERT_TRUE(pumpUntil([&] { return view->model.viewMode == 1; }, 10000));
    pumpFor(800);
    EXPECT_EQ(processor->focusLane(), 1);
    EXPECT_EQ(view->model.selectedLane, 1);
    EXPECT_EQ(view->zemCard->lane, 1);
    EXPECT_EQ(lanePath(1), snare);
    view->refreshFromModel();
    EXPECT_FALSE(view->zemCard->zemInfo.missing) << "the drum view shows no kit";
    shoot("lane-choice-drum-view-after-kit-row.png");
}

// A kit dragged inside the editor and let go over the lane card: the page's drop
// hook, which the editor installs, loads it into the card's lane as a library row
// would. The drag starts from a real button press on the card and moves well past a
// click, so the card's own click does not open the chooser.
TEST_F(LaneChoiceDisplay, AKitDraggedOntoTheLaneCardLoadsIntoItsLane)
{
    ASSERT_NO_FATAL_FAILURE(showKitModeCard());
    ASSERT_TRUE(static_cast<bool>(view->onZemDroppedOnSlot));
    const int lane = view->model.selectedLane;
    ASSERT_EQ(lanePath(lane), "");
    const std::string kit = drumrig::writeKit(kits.getFullPathName().toStdString(), 0, "dragged");
    int lanes = 0;
    countLaneDrops(lanes);

    auto& card = *view->zemCard;
    const auto area = inWindow(card);
    const juce::Point<int> from{area.getX() + 40, area.getY() + 30}, to{area.getCentreX(), area.getY() + 60};
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(from.x), juce::String(from.y)});
    pumpFor(100);
    runCommand({"xdotool", "mousedown", "1"});
    ASSERT_TRUE(pumpUntil([] { return juce::Desktop::getInstance().getMainMouseSource().isDragging(); }, 5000));
    view->startDragging(ui::library::logic::describeZemDrag({kit, 0, lane, ""}), &card);
    ASSERT_TRUE(view->isDragAndDropActive());
    for (int k = 1; k <= 5; ++k) {
        const auto p = from + (to - from) * k / 5;
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y)});
        pumpFor(60);
    }
    ASSERT_TRUE(pumpUntil([&] { return card.dropOnCard; }, 5000)) << "the card never lit";
    shoot("kit-drag-over-card.png");
    runCommand({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return lanes == 1; }, 5000));
    EXPECT_FALSE(card.dropOnCard);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(lane) == kit && !editor->userLoadInFlight(lane); }));
    EXPECT_TRUE(chooser->launches.empty()) << "the press on the card opened the chooser";
}

TEST_F(LaneChoiceDisplay, AKitDraggedOutOfTheSamplePanesListLoadsOntoTheLaneCard)
{
    ASSERT_NO_FATAL_FAILURE(showKitModeCard());
    ui::edit::SamplePane& pane = *view->samplePane;
    RowList list;
    // The pane lets go of the list on every way out of the test.
    const std::unique_ptr<void, std::function<void(void*)>> detach(&pane, [&pane](void*) { pane.attachLibrary({}); });
    // Presses on the list's row and moves in steps to `to`; the button stays down.
    const auto dragFromList = [&](juce::Point<int> to) {
        const auto area = inWindow(list);
        const juce::Point<int> from{area.getX() + 40, area.getY() + 14};
        const auto moveTo = [&](juce::Point<int> p) {
            runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y)});
            pumpFor(60);
        };
        moveTo(from);
        runCommand({"xdotool", "mousedown", "1"});
        pumpFor(100);
        for (int k = 1; k <= 6; ++k)
            moveTo(from + (to - from) * k / 6);
    };
    const int lane = view->model.selectedLane;
    ASSERT_EQ(lanePath(lane), "");

    ui::edit::SamplePane::Library parts;
    parts.rankedList = &list;
    pane.attachLibrary(parts);
    ASSERT_TRUE(list.isShowing()) << "the ranked list shows on MATCH";
    EXPECT_EQ(list.getBounds(), pane.currentGeometry().rankedList);
    std::vector<juce::var> started;
    pane.onDragStarted = [&started](const juce::var& d, const juce::ScaledImage&) { started.push_back(d); };
    int drops = 0;
    countLaneDrops(drops);
    auto& card = *view->zemCard;
    const auto cardArea = inWindow(card);
    const juce::Point<int> over{cardArea.getCentreX(), cardArea.getY() + 60};

    // An audio row: the pane starts no drag, and letting go loads nothing.
    const juce::File wav = kits.getChildFile("Loose.wav");
    ASSERT_TRUE(wav.replaceWithText("not a kit"));
    list.row = {wav.getFullPathName().toStdString(), 0, lane, "Loose"};
    dragFromList(over);
    EXPECT_EQ(list.handed, 1);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(view->isDragAndDropActive());
    runCommand({"xdotool", "mouseup", "1"});
    pumpFor(200);
    EXPECT_EQ(drops, 0);

    // A kit row: the drag runs, lights the card and loads the kit on release.
    const std::string kit = drumrig::writeKit(kits.getFullPathName().toStdString(), 0, "pane kit");
    list.row = {kit, 0, lane, "pane kit"};
    list.repaint();
    dragFromList(over);
    ASSERT_EQ(started.size(), 1u);
    const auto described = ui::library::logic::parseZemDrag(started[0]);
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->path, kit);
    EXPECT_EQ(described->type, lane);
    EXPECT_TRUE(view->isDragAndDropActive());
    ASSERT_TRUE(pumpUntil([&] { return card.dropOnCard; }, 5000)) << "the card never lit";
    const juce::Image shot = shoot("sample-pane-drag.png");
    EXPECT_FALSE(shot.isNull());
    if (!shot.isNull())
        dumpFolder().getChildFile("sample-pane-drag.png").copyFileTo(
            juce::File(KV6_SCREENSHOT_DIR).getChildFile("sample-pane-drag-xvfb.png"));
    runCommand({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return drops == 1; }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return lanePath(lane) == kit && !editor->userLoadInFlight(lane); }));
    EXPECT_FALSE(card.dropOnCard);
}

TEST_F(LaneChoiceDisplay, TheSamplePaneListsTheLibrarysKitsOfTheShownLane)
{
    ASSERT_NO_FATAL_FAILURE(showKitModeCard());
    // A library of two kicks and a snare, published as the index hub publishes.
    auto hub = std::make_shared<core::LibraryIndexHub>(kits.getChildFile("library.kvidx").getFullPathName().toStdString(),
                                                       kits.getChildFile("library.kvfav").getFullPathName().toStdString(),
                                                       clockOnlyHubEnv());
    std::vector<lib::IndexRecord> records;
    for (const auto& [name, type] : {std::pair{"Deep Kick", lib::DrumType::Kick}, std::pair{"Big Kick", lib::DrumType::Kick},
                                     std::pair{"Dry Snare", lib::DrumType::Snare}}) {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(4410, 1, 0.5, 44100, static_cast<std::uint32_t>(records.size() + 1))});
        lib::IndexRecord r;
        r.path = writeKit(spec, kits.getChildFile(juce::String(name) + ".zem").getFullPathName().toStdString());
        r.name = name;
        r.drumType = type;
        records.push_back(std::move(r));
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    publishIndex(*hub, records, 1, [](auto&) {});
    const auto editorHub = editor->library.links.hub;
    const std::unique_ptr<void, std::function<void(void*)>> restore(editor, [this, editorHub](void*) {
        editor->library.links.hub = editorHub;
    });
    editor->library.links.hub = hub;
    ui::edit::SamplePane& pane = *view->samplePane;
    const auto names = [&pane] {
        std::vector<std::string> out;
        for (const auto& row : pane.matchModel->rows)
            out.push_back(row.name);
        return out;
    };
    // The editor's poll takes the publication: the snare lane shown lists the snare.
    ASSERT_TRUE(pumpUntil([&] { return names() == std::vector<std::string>{"Dry Snare"}; }, 5000));
    // An X click on the kick row shows the kick lane; the pane lists the kicks.
    clickAt(rowRect(0).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == 0; }, 5000));
    EXPECT_EQ(pane.laneShown, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Big Kick", "Deep Kick"}));
    EXPECT_EQ(pane.categories.selected, 0);  // "KICK" lit
    EXPECT_TRUE(pane.isShowing());
    const auto paneRect = inWindow(pane);
    EXPECT_GE(paneRect.getWidth(), 200);
    EXPECT_TRUE(editor->getLocalBounds().contains(paneRect));
    std::cout << "sample pane in the window: " << paneRect.toString() << "\n";
    shoot("sample-pane-kick-lane.png");

    // Its first row loads into the kick lane.
    pane.matchModel->loadEntry(pane.matchModel->drumClass(), pane.matchModel->rows[0].path, -1);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(0) == pane.matchModel->rows[0].path; }, 10000));
    EXPECT_EQ(editor->getNotice(), nullptr);
}

}  // namespace
}  // namespace kv6::test
