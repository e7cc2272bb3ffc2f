// The tom class slots as the user meets them in the real editor window on the virtual
// display (run under xvfb-run): the lane card's route chip opens the chooser of the
// library's tom kits over the TRIGGER page, its rows name each kit's sounds, and a
// click on a row (an X pointer click) puts that sound's kit into the class slot as one
// undo step. Screenshots of the open chooser go to build/screenshots; the chooser's and
// its rows' rectangles in the window are recorded.
#include "ClockHubEnv.h"
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/FakeEditBackend.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"
#include "../../audio/sources/KitFixtures.h"

#include "library/hub/LibraryServices.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "state/kitload/ZemLoads.h"
#include "ui/edit/cards/TomZemChooser.h"
#include "ui/edit/cards/ZemCard.h"
#include "ui/edit/model/RouteModels.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/ClassSlotEdit.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/hooks/EditPageHooks.h"
#include "ui/zemedit/SampleChooser.h"

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

// A 16-bit mono decaying sine.
fmt::SampleAudio chooserTone(double hz, double seconds)
{
    fmt::SampleAudio a;
    a.bits = 16;
    a.channels = 1;
    a.rate = 44100;
    a.frames = static_cast<std::uint64_t>(seconds * 44100.0);
    for (std::uint64_t i = 0; i < a.frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const double v = 0.8 * std::exp(-t / 0.3) * std::sin(2.0 * 3.14159265358979 * hz * t);
        const auto q = static_cast<std::int16_t>(std::lround(v * 32767));
        a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
        a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
    }
    return a;
}

juce::Component* childNamed(juce::Component& root, const juce::String& name)
{
    if (root.getName() == name)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = childNamed(*child, name))
            return found;
    return nullptr;
}

class ClassSlotChooserWindow : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ui::edit::EditView* view = nullptr;
    std::shared_ptr<core::LibraryIndexHub> hub;
    juce::File kits;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay(44100.0, 512);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        view = &page->view;
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("chooser-kits");
        kits.deleteRecursively();
        kits.createDirectory();
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }
    // A tom kit of three sounds and its library record.
    lib::IndexRecord tomKit(const std::string& name, double base)
    {
        KitSpec spec;
        spec.articulations = {{1, "Rack 1"}, {2, "Rack 2"}, {3, "Floor"}};
        for (int a = 0; a < 3; ++a)
            spec.rows.push_back(KitRow{1, static_cast<std::uint64_t>(a + 1), 1, chooserTone(base * (3 - a), 0.4)});
        lib::IndexRecord r;
        r.path = writeKit(spec, kits.getChildFile(name + ".zem").getFullPathName().toStdString());
        r.name = name;
        r.drumType = lib::DrumType::Tom;
        r.articulationCount = 3;
        for (const auto& [id, text] : spec.articulations) {
            lib::IndexArticulation a;
            a.id = id;
            a.name = text;
            r.articulations.push_back(a);
        }
        return r;
    }
    void publish(std::vector<lib::IndexRecord> records)
    {
        hub = std::make_shared<core::LibraryIndexHub>(kits.getChildFile("library.kvidx").getFullPathName().toStdString(),
                                                      kits.getChildFile("library.kvfav").getFullPathName().toStdString(),
                                                      clockOnlyHubEnv());
        publishIndex(*hub, std::move(records), 1, [](auto& h) { h.rowsId = 1; });
    }
    juce::String windowId() const { return windowIdOf(*editor); }
    juce::Image shoot(const juce::String& name) { return shootShownWindow(*editor, dumpFolder().getChildFile(name)); }
    void clickAt(juce::Point<int> p)
    {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y), "click", "1"});
    }
};

TEST_F(ClassSlotChooserWindow, TheRouteChipOpensTheChooserAndARowClickFillsTheSlot)
{
    ASSERT_TRUE(editor->isShowing());
    // The tom lane with a kit of its own and AUTO on shows its four route chips. The lane is
    // shown before its kit comes, as a user picks it: in a single-lane mode the editor hands
    // the input to the shown lane and unloads the others, a kit loaded into another lane too.
    view->model.selectLane(3);
    view->refreshFromModel();
    ASSERT_TRUE(pumpUntil([&] { return processor->focusLane() == 3; }));
    {
        std::optional<state::ZemLoadOutcome> outcome;
        KitSpec main;
        main.rows.push_back(KitRow{1, 1, 1, chooserTone(120.0, 0.3)});
        const std::string mainKit = writeKit(main, kits.getChildFile("Main Tom.zem").getFullPathName().toStdString());
        processor->kitLoadRoad()->loadZemAsync(3, mainKit, state::ZemLoadOrigin::User,
                                               [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(outcome->ok()) << outcome->message;
    }
    midi::NoteMapState map = editor->editPageRoom->readNoteMap();
    map.map.tomsAuto = 1;
    editorhooks::writeNoteMap(*editor->editPageRoom, map);
    publish({tomKit("Studio Toms", 60.0), tomKit("Arena Toms", 50.0)});
    editor->library.links.hub = hub;
    view->model.selectLane(3);
    view->refreshFromModel();
    // The chips come once the editor's tick has learnt the lane's kit and the note map.
    const auto routeChip = [&] {
        return dynamic_cast<juce::ComboBox*>(childNamed(*view->zemCard, "floor articulation route"));
    };
    const bool chipShown = pumpUntil([&] { return routeChip() != nullptr && routeChip()->isShowing(); });

    auto* chip = routeChip();
    ASSERT_TRUE(chipShown) << "selected lane " << view->model.selectedLane << ", lane's kit "
                           << (view->model.laneZemInfo().missing ? "missing" : "shown") << ", toms AUTO "
                           << int(editor->editPageRoom->readNoteMap().map.tomsAuto) << ", card showing "
                           << view->zemCard->isShowing();
    ASSERT_NE(chip, nullptr);
    ASSERT_TRUE(chip->isShowing());
    // The chip's last item, as the user picks it from its menu.
    ASSERT_EQ(chip->getItemText(chip->getNumItems() - 1), juce::String::fromUTF8("CHOOSE A ZEM\xE2\x80\xA6"));
    chip->setSelectedId(ui::edit::kChipChooseZem, juce::sendNotificationSync);

    auto& overlays = editor->getShell()->overlayHost;
    ASSERT_EQ(overlays.kind, 11);
    auto* chooser = dynamic_cast<ui::edit::TomZemChooser*>(overlays.modal.get());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->getName(), "Tom ZEM chooser");
    EXPECT_EQ(chooser->getWidth(), 520);
    EXPECT_EQ(chooser->getHeight(), 460);
    EXPECT_EQ(chooser->searchBox.getTextToShowWhenEmpty(), juce::String::fromUTF8("Search 6 tom sounds\xE2\x80\xA6"));
    EXPECT_EQ(chooser->titleText(), "CHOOSE A ZEM FOR THE FLOOR TOM");
    ASSERT_EQ(chooser->rows.size(), 6u);
    // Arena before Studio; each kit's sounds in the kit's order.
    const char* titles[] = {"Arena Toms \xC2\xB7 Rack 1", "Arena Toms \xC2\xB7 Rack 2", "Arena Toms \xC2\xB7 Floor",
                            "Studio Toms \xC2\xB7 Rack 1", "Studio Toms \xC2\xB7 Rack 2", "Studio Toms \xC2\xB7 Floor"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(chooser->rows[i]->title, juce::String::fromUTF8(titles[i])) << i;
        EXPECT_EQ(chooser->rows[i]->detail, "3 sounds") << i;
    }

    // The picture of the open chooser, and where it and its rows are in the window.
    const auto panel = editor->getLocalArea(chooser, chooser->getLocalBounds());
    const auto third = editor->getLocalArea(chooser->rows[2].get(), chooser->rows[2]->getLocalBounds());
    const auto& theme = ui::Theme::get();
    const auto panelShown = [&](const juce::Image& i) {
        return nearColour(i.getPixelAt(panel.getX() + 8, panel.getBottom() - 8), theme.colour(ui::popup), 12);
    };
    const juce::Image image =
        shootShownWindowUntil(*editor, dumpFolder().getChildFile("class-slot-chooser-xvfb.png"), panelShown);
    ASSERT_TRUE(image.isValid());
    std::cout << "chooser in the window: " << panel.toString() << "; third row: " << third.toString() << "\n";
    ASSERT_TRUE(image.getBounds().contains(panel));
    EXPECT_EQ(panel.getWidth(), 520);
    EXPECT_EQ(panel.getHeight(), 460);
    EXPECT_TRUE(panel.contains(third));
    // The panel's fill shows inside it, the rows' raised fill inside a row.
    EXPECT_TRUE(nearColour(image.getPixelAt(panel.getX() + 8, panel.getBottom() - 8), theme.colour(ui::popup), 12));
    EXPECT_TRUE(nearColour(image.getPixelAt(third.getX() + 20, third.getY() + 4), theme.colour(ui::bgRaised), 12));
    EXPECT_GT(pixelsOffBackground(image, third.withTrimmedLeft(12).withWidth(120), third.getX() + 4), 20);

    // A click on the third row: the chooser closes and Arena's floor tom plays the
    // floor class as one step.
    auto& history = editor->getShell()->undoHost.history;
    history.clearUndoHistory();
    clickAt(third.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return history.canUndo() || editor->getNotice() != nullptr; }, 10000));
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_EQ(history.getUndoDescription(), "Tom ZEM");
    EXPECT_EQ(overlays.modal, nullptr);
    const auto info = view->model.backend->classSlot(3, 0);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.fileName, "Arena Toms");
    EXPECT_EQ(info.option, 3);
    EXPECT_EQ(info.articulationName, "Floor");
    auto* stacks = processor->preparationRoom().laneStacks.get();
    ASSERT_NE(stacks, nullptr);
    EXPECT_EQ(core::classSlotRecord(*stacks, 3, 0), 63);
    // The chip now names the slot's own kit and offers the lane's kit back.
    view->refreshFromModel();
    pumpFor(100);
    EXPECT_EQ(chip->getText(), juce::String::fromUTF8("ARENA TOMS \xC2\xB7 FLOOR"));
    chip->setSelectedId(ui::edit::kChipUseLaneZem, juce::sendNotificationSync);
    EXPECT_EQ(history.getUndoDescription(), "Tom back on the ZEM");
    EXPECT_FALSE(view->model.backend->classSlot(3, 0).found);
    shoot("class-slot-back-on-lane-kit-xvfb.png");
}

TEST_F(ClassSlotChooserWindow, AnEmptyLibraryShowsTheEmptyChooser)
{
    publish({});
    editor->library.links.hub = hub;
    view->model.backend->openRowZemChooser(2, 5);
    auto* chooser = dynamic_cast<ui::edit::TomZemChooser*>(editor->getShell()->overlayHost.modal.get());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->getName(), "Hi-hat ZEM chooser");
    EXPECT_EQ(chooser->searchBox.getTextToShowWhenEmpty(), juce::String::fromUTF8("Search 0 hi-hat sounds\xE2\x80\xA6"));
    EXPECT_EQ(chooser->titleText(), "CHOOSE A ZEM FOR  HI-HATS");
    EXPECT_EQ(chooser->emptyText(), "There are no hi-hat ZEMs in your sample library yet.");
    EXPECT_EQ(chooser->listContent.getHeight(), 1);
    const juce::Image image = shoot("class-slot-chooser-empty-xvfb.png");
    ASSERT_TRUE(image.isValid());
    // Its close button dismisses it.
    auto* close = chooser->closeButton.get();
    clickAt(editor->getLocalArea(close, close->getLocalBounds()).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return editor->getShell()->overlayHost.modal == nullptr; }, 5000));
}

// The sample chip of the real editor: a click opens the sample chooser over the page,
// made from the record the editor builds for the lane, on the kit the processor's
// lane holds. The hits the page selects come from a scripted backend; the kit record
// and its preview player are the processor's own.
TEST_F(ClassSlotChooserWindow, TheSampleChipOpensTheChooserOnTheLanesKit)
{
    ASSERT_TRUE(editor->isShowing());
    KitSpec spec;
    spec.groups = 2;
    for (int i = 0; i < 4; ++i)
        spec.rows.push_back(KitRow{static_cast<std::uint64_t>(i % 2 + 1), 1, 1, chooserTone(80.0 + 20.0 * i, 0.2)});
    const std::string kit = writeKit(spec, kits.getChildFile("Chip Kick.zem").getFullPathName().toStdString());
    ASSERT_FALSE(kit.empty());
    std::optional<state::ZemLoadOutcome> outcome;
    processor->kitLoadRoad()->loadZemAsync(0, kit, state::ZemLoadOrigin::User,
                                           [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->ok()) << outcome->message;

    // The record for the lane names the processor's kit and its preview player (the editor
    // learns the lane's kit on its own tick after the load answers).
    ASSERT_TRUE(pumpUntil([&] { return editor->getShell()->depsForLane(0).kitPath == kit; }));
    const ui::zemedit::ZemEditDeps deps = editor->getShell()->depsForLane(0);
    EXPECT_EQ(deps.kitPath, kit);
    EXPECT_EQ(deps.kitName, "Chip Kick");
    EXPECT_EQ(deps.saveFolder, kits.getFullPathName().toStdString());
    EXPECT_EQ(deps.preview, &processor->sharedServices().previewPlayer);
    EXPECT_TRUE(deps.playPreview);
    EXPECT_FALSE(deps.liveLane);
    EXPECT_DOUBLE_EQ(deps.sampleRate, 44100.0);

    // Hits to select, as the scripted backend holds them; the poll would take the page back.
    editor->stopTimer();
    FakeEditBackend fake;
    fake.loadKit(0, "Chip Kick", {"Soft", "Hard"});
    for (int i = 0; i < 8; ++i)
        fake.banks[0].hits[0].hits.push_back({24000 + i * 24000, 0.6f, 0, 0.4f, 0xffffffffu});
    fake.played.sampleNumber = 2;
    view->model.attachBackend(&fake);
    const std::unique_ptr<void, std::function<void(void*)>> restore(
        view, [this](void*) { view->model.attachBackend(view->ownedBackend.get()); });
    view->model.selectLane(0);
    view->model.selectHit(ui::edit::HitKey{0, 24000 * 3});
    view->refreshFromModel();
    pumpFor(200);
    ASSERT_TRUE(view->sampleChip->isShowing());

    const auto chipArea = editor->getLocalArea(view->sampleChip.get(), view->sampleChip->getLocalBounds());
    clickAt(chipArea.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->sampleChooser != nullptr; }, 10000));
    auto* chooser = view->sampleChooser.get();
    EXPECT_EQ(chooser->getParentComponent(), view);
    EXPECT_EQ(chooser->getBounds(), view->getLocalBounds());
    EXPECT_EQ(chooser->hooks.kitPath, kit);
    EXPECT_EQ(chooser->currentSample, 2);
    EXPECT_EQ(chooser->columns.size(), 2u);
    const juce::Image image = shoot("sample-chooser-real-editor-xvfb.png");
    ASSERT_TRUE(image.isValid());
    const auto area = editor->getLocalArea(chooser, chooser->getLocalBounds());
    std::cout << "sample chooser in the window: " << area.toString() << "\n";
    EXPECT_TRUE(image.getBounds().contains(area));

    // Escape closes it on the next turn.
    runCommand({"xdotool", "key", "--window", windowId(), "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return view->sampleChooser == nullptr; }, 10000));
}

}  // namespace
}  // namespace kv6::test
