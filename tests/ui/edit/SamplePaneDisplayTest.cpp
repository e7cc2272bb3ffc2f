// The sample pane's kit drag in the standalone application's real editor over the real
// processor on the virtual display: a list inside the pane hands a kit row to the pane
// when the X pointer drags it, the pane starts the drag with its description and image,
// and letting go over the lane card loads the kit into the card's lane through the
// editor's drop hook. An audio row starts no drag. A screenshot of the drag over the card
// goes to the screenshot folder.
#include "WidgetTest.h"
#include "processor/block/DrumTrackRig.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"
#include "ui/editor/RealEditorFixture.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/edit/ZemDrag.h"
#include "ui/editor/EditPageAdapter.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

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

class SamplePaneDisplay : public RealEditorFixture {
protected:
    ui::edit::EditView* view = nullptr;
    juce::File kits;
    RowList list;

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
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("sample-pane-kits");
        kits.deleteRecursively();
        ASSERT_TRUE(kits.createDirectory());
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        if (view != nullptr)
            view->samplePane->attachLibrary({});
        RealEditorFixture::TearDown();
    }
    juce::String windowId() const { return windowIdOf(*editor); }
    juce::Rectangle<int> inWindow(juce::Component& c) const { return editor->getLocalArea(&c, c.getLocalBounds()); }
    void moveTo(juce::Point<int> p)
    {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y)});
        pumpFor(60);
    }
    // Presses on the list's row and moves in steps to `to`; the button stays down.
    void dragFromList(juce::Point<int> to)
    {
        const auto area = inWindow(list);
        const juce::Point<int> from{area.getX() + 40, area.getY() + 14};
        moveTo(from);
        runCommand({"xdotool", "mousedown", "1"});
        pumpFor(100);
        for (int k = 1; k <= 6; ++k)
            moveTo(from + (to - from) * k / 6);
    }
};

TEST_F(SamplePaneDisplay, AKitDraggedOutOfThePanesListLoadsOntoTheLaneCard)
{
    ASSERT_TRUE(editor->isShowing());
    setInputMode(2);
    ProcessorAccess::pollRoom(*processor).tick();
    ASSERT_TRUE(pumpUntil([&] { return view->model.viewMode == 0 && view->zemCard->isShowing(); }, 10000));
    ASSERT_TRUE(static_cast<bool>(view->onZemDroppedOnLane));
    ui::edit::SamplePane& pane = *view->samplePane;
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
    const auto editorHook = view->onZemDroppedOnLane;
    view->onZemDroppedOnLane = [&drops, editorHook](int l, const ui::library::logic::ZemDrag& d) {
        ++drops;
        editorHook(l, d);
    };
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
    const juce::Image shot = shootShownWindow(*editor, dumpFolder().getChildFile("sample-pane-drag.png"));
    EXPECT_FALSE(shot.isNull());
    if (!shot.isNull())
        dumpFolder().getChildFile("sample-pane-drag.png").copyFileTo(
            juce::File(KV6_SCREENSHOT_DIR).getChildFile("sample-pane-drag-xvfb.png"));
    runCommand({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return drops == 1; }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return lanePath(lane) == kit && !editor->userLoadInFlight(lane); }));
    EXPECT_FALSE(card.dropOnCard);
}

}  // namespace
}  // namespace kv6::test
