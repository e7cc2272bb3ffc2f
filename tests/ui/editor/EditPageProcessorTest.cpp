// The edit page's hooks over a real processor: the parked records answer by the
// input mode the processor plays, the page's panel record is the processor's, a panel
// change reaches the live parameters, and with the page showing the parked Kit strips
// the engine fields and panel rows land in the processor's parked strips instead.
#include "WidgetTest.h"
#include "support/MessagePump.h"

#include "format/instruments/Instrument.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "state/kitload/ModeEntries.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/hooks/EditPageHooks.h"
#include "ui/session/SessionBackend.h"

namespace kv6::test {
namespace {

class EditPageProcessor : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ui::edit::EditView* view = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay(44100.0, 256);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        view = &page->view;
    }
    void TearDown() override
    {
        made.reset();
        if (processor != nullptr)
            processor->releaseResources();
        processor.reset();
        WidgetTest::TearDown();
    }
    float param(const char* id)
    {
        return state::kit::currentParameterValue(processor->parameterRoom().parameters, id);
    }
    // The parked-write events (310) the room logs from now on, their values.
    std::vector<std::vector<std::int64_t>> parkedEvents;
    const std::vector<std::vector<std::int64_t>>& recordParkedEvents()
    {
        editor->editPageRoom->event = [this](std::uint16_t code, const diag::EventValues& v) {
            if (code != 310)
                return;
            std::vector<std::int64_t> values;
            for (std::size_t i = 0; i < v.count; ++i)
                values.push_back(v.values[i].integer);
            parkedEvents.push_back(values);
        };
        return parkedEvents;
    }
    // Sets the input mode and waits for the processor's poll to play it.
    void playInputMode(int mode)
    {
        auto* p = processor->parameterRoom().parameters.getParameter("input.mode");
        p->setValueNotifyingHost(p->convertTo0to1(static_cast<float>(mode)));
        ASSERT_TRUE(pumpUntil([&] { return processor->preparationRoom().inputMode.appliedInputMode == mode; }, 10000));
    }
};

TEST_F(EditPageProcessor, LivePanelChangesReachTheProcessor)
{
    playInputMode(1);
    auto& parked = *editor->getShell()->undoHost.parked;
    EXPECT_EQ(parked.activeIndex(), 0);
    // The page's record is the processor's.
    state::EditPanelState stored;
    {
        auto& room = processor->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        stored = room.current->editPanel;
    }
    auto& m = view->model;
    EXPECT_EQ(m.readPanels().lanes[5].dynHi, stored.lanes[5].dynHi);
    auto before = m.readPanels();
    auto after = before;
    after.lanes[5].layers[5].levelPercent = 42.0f;  // crash, layer 6
    m.writePanels(before, after);
    EXPECT_EQ(param("crash.layer6.level"), 42.0f);
    EXPECT_EQ(m.readPanels().lanes[5].layers[5].levelPercent, 42.0f);
    // The threshold-line mask is kept for the saved state and marks the state changed.
    processor->hostAdapters().changeFlags.store(0);
    m.writeViewFlags(0x81);
    EXPECT_EQ(m.readViewFlags(), 0x81);
    EXPECT_NE(processor->hostAdapters().changeFlags.load() & 2u, 0u);
    // The backend the page reads is the processor's session.
    auto* backend = dynamic_cast<ui::edit::SessionBackend*>(view->ownedBackend.get());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(&backend->session(), processor->mapSession());
}

TEST_F(EditPageProcessor, TheParkedKitStripsTakeTheEditsOfTheirView)
{
    playInputMode(1);  // Drum: the Kit strips are parked
    auto& strips = processor->preparationRoom().modeStrips;
    strips.kitEntries[0].present = true;
    strips.kitArticulation[0].present = true;
    editor->viewedStripSet = 1;
    auto& m = view->model;
    const float liveStealth = param("kick.stealth");
    ASSERT_TRUE(m.applyEngineField);
    EXPECT_TRUE(m.applyEngineField(ui::edit::EngineField::Stealth, 0, 0.3f));
    EXPECT_EQ(param("kick.stealth"), liveStealth);
    EXPECT_EQ(m.queryEngineField(ui::edit::EngineField::Stealth, 0), 1.0f);
    auto before = m.readPanels();
    auto after = before;
    after.lanes[0].layers[1].levelPercent = 33.0f;
    const float live = param("kick.layer2.level");
    m.writePanels(before, after);
    EXPECT_EQ(param("kick.layer2.level"), live);
    EXPECT_EQ(m.readPanels().lanes[0].layers[1].levelPercent, 33.0f);
    // The shell's records write the same parked set, which a switch to Kit brings in.
    auto& parked = *editor->getShell()->undoHost.parked;
    EXPECT_EQ(parked.storeParked(1, "kick.layer3.level", 21.0f), 0);
    EXPECT_EQ(parked.storeParked(0, "kick.layer3.level", 21.0f), 1);  // plays
    playInputMode(2);
    EXPECT_EQ(param("kick.layer2.level"), 33.0f);
    EXPECT_EQ(param("kick.layer3.level"), 21.0f);
    EXPECT_EQ(param("kick.stealth"), 1.0f);
    EXPECT_EQ(parked.activeIndex(), 1);
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

TEST_F(EditPageProcessor, StackedSamplesListAndTakeTheirClampedSettings)
{
    playInputMode(2);  // Kit
    auto* stacks = processor->preparationRoom().laneStacks.get();
    ASSERT_NE(stacks, nullptr);
    auto& cells = stacks->site.instruments;
    auto& lane3 = stacks->stacks[3];
    const auto put = [&](int slot, const char* path, std::uint8_t classMode, bool loaded) {
        lane3[static_cast<std::size_t>(slot)].present = 1;
        lane3[static_cast<std::size_t>(slot)].path = path;
        lane3[static_cast<std::size_t>(slot)].data.classMode = classMode;
        if (loaded) {
            auto* instrument = new Instrument();
            instrument->name = path;
            // The cell owns what it holds and frees it when it goes.
            cells.stacks[3][static_cast<std::size_t>(slot)].current.store(instrument);
        }
    };
    put(0, "/kits/Brass Snare.zem", 0, true);
    put(1, "/kits/Tom Row.zem", 1, true);  // a tom class row, not a stacked sample
    put(2, "/kits/Unloaded.zem", 0, false);
    put(63, "/kits/Last One.zem", 3, true);
    auto* backend = dynamic_cast<ui::edit::SessionBackend*>(view->ownedBackend.get());
    ASSERT_NE(backend, nullptr);
    const auto list = backend->stackSlots(3);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].slot, 0);
    EXPECT_EQ(list[0].name, "Brass Snare");
    EXPECT_EQ(list[1].slot, 63);
    EXPECT_EQ(list[1].name, "Last One");
    EXPECT_TRUE(backend->stackSlots(9).empty());

    backend->setStackLevel(3, 0, 250);
    EXPECT_EQ(lane3[0].data.level, 100);
    backend->setStackLevel(3, 63, -4);
    EXPECT_EQ(lane3[63].data.level, 0);
    backend->setStackRange(3, 0, 90, 200);
    EXPECT_EQ(lane3[0].data.velLo, 90);
    EXPECT_EQ(lane3[0].data.velHi, 127);
    backend->setStackRange(3, 0, 120, 100);
    EXPECT_EQ(lane3[0].data.velLo, 100);
    EXPECT_EQ(lane3[0].data.velHi, 100);
    backend->setStackFlag(3, 0, 0x1F);
    EXPECT_EQ(lane3[0].data.classMask, 15);
    // The first two records mirror into the lane's stack parameters.
    EXPECT_EQ(param("toms.stack1.level"), 100.0f);

    // The parked Live/Drum stack of a lane that is not the single-kit lane: a skip.
    const auto& events = recordParkedEvents();
    editor->viewedStripSet = 0;
    const int single = processor->focusLane();
    const int other = single == 3 ? 4 : 3;
    backend->setStackLevel(static_cast<std::uint8_t>(other), 0, 50);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::vector<std::int64_t>{0, 3, other, 0, 1}));
    EXPECT_NE(lane3[0].data.level, 50);
    editor->viewedStripSet = -1;

    // Removals the stack cannot take name no step: slot 64, an empty slot, a record
    // without a loaded kit.
    auto& history = editor->getShell()->undoHost.history;
    history.clearUndoHistory();
    backend->removeStackSlot(3, 64);
    backend->removeStackSlot(3, 10);
    backend->removeStackSlot(3, 2);
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.getCurrentTransactionName(), "");
    EXPECT_TRUE(lane3[0].present);
    EXPECT_TRUE(lane3[2].present);
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

TEST_F(EditPageProcessor, StackPitchLayersArticulationAndTheViewedSet)
{
    playInputMode(2);  // Kit plays: set 0 is the parked one
    auto* stacks = processor->preparationRoom().laneStacks.get();
    ASSERT_NE(stacks, nullptr);
    auto& lane3 = stacks->stacks[3];
    lane3[5].present = 1;
    lane3[5].path = "/kits/Roomy Tom.zem";
    auto* instrument = new Instrument();
    instrument->name = "/kits/Roomy Tom.zem";
    instrument->roomChannelCount = 3;
    instrument->roomChannelNames = {"", "", ""};
    instrument->roomChannelFlags = {0, 1, 0};
    stacks->site.instruments.stacks[3][5].current.store(instrument);
    auto* backend = dynamic_cast<ui::edit::SessionBackend*>(view->ownedBackend.get());
    ASSERT_NE(backend, nullptr);
    const auto& events = recordParkedEvents();

    // Own pitch: 20 is 12, a speed that is not a number is 0.
    backend->setStackMix(3, 5, true, 20.0f, std::nanf(""), true);
    EXPECT_EQ(lane3[5].data.pitch, 12.0f);
    EXPECT_EQ(lane3[5].data.speed, 0.0f);
    EXPECT_EQ(lane3[5].data.pitchOn, 1);
    EXPECT_EQ(lane3[5].data.pitchLock, 1);
    // Layer blocks travel as the panels show them.
    state::LayerBlock block = backend->layerBlock(3, 5);
    block.layers[5].levelPercent = 61.0f;
    block.dynHi = 99;
    backend->setLayerBlock(3, 5, block);
    EXPECT_EQ(lane3[5].data.layers.layers[5].level, 61.0f);
    EXPECT_EQ(backend->layerBlock(3, 5).dynHi, 99);
    // The direct channel and the one room channel a sample uses; the names.
    EXPECT_EQ(backend->stackChannelPresence(3, 5), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(backend->stackChannelNames(3, 5),
              (std::vector<std::string>{"Roomy Tom \xE2\x80\x94 Direct", "Room A", "Room B", "Room C"}));

    // The viewed set: the active one is -1, a request outside 0..1 too.
    EXPECT_EQ(backend->currentModeScope(), 1);
    EXPECT_EQ(backend->bindModeScope(1), -1);
    EXPECT_EQ(editor->viewedStripSet, -1);
    EXPECT_EQ(backend->bindModeScope(0), -1);
    EXPECT_EQ(editor->viewedStripSet, 0);
    EXPECT_EQ(backend->bindModeScope(5), 0);
    EXPECT_EQ(editor->viewedStripSet, -1);
    // A view of the set that plays changes nothing and logs nothing.
    editor->viewedStripSet = 1;
    backend->setStackMix(3, 5, false, 3.0f, 3.0f, false);
    backend->setStackLevel(3, 5, 10);
    EXPECT_EQ(lane3[5].data.pitch, 12.0f);
    EXPECT_NE(lane3[5].data.level, 10);
    EXPECT_TRUE(events.empty());

    // Articulation: parked "art.sel" values round to the nearest, ties to even.
    auto& strips = processor->preparationRoom().modeStrips;
    auto& strip = strips.singleArticulation[3];
    strip.present = true;
    editor->viewedStripSet = 0;
    for (const auto& [stored, shown] : {std::pair{0.4f, 1}, {16.6f, 16}, {2.5f, 2}, {3.5f, 4}}) {
        strip.values = {{"art.sel", stored}};
        EXPECT_EQ(backend->currentArticulation(3), shown) << stored;
    }
    editor->viewedStripSet = -1;
    backend->setCurrentArticulation(3, 40);
    EXPECT_EQ(param("toms.art.sel"), 16.0f);
    EXPECT_EQ(backend->currentArticulation(3), 16);
    {
        auto& room = processor->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        EXPECT_EQ(room.current->editPanel.lanes[3].articulationCount, 16);
    }
    // The lane's pitch; outside the lanes the bare suffixes, which do not exist.
    const auto pitch = editorhooks::lanePitch(*editor->editPageRoom, 3);
    EXPECT_EQ(pitch.pitch, param("toms.pitch"));
    const auto none = editorhooks::lanePitch(*editor->editPageRoom, 6);
    EXPECT_EQ(none.pitch, 0.0f);
    EXPECT_EQ(none.speed, 0.0f);
    EXPECT_FALSE(none.pitchLock);
}

}  // namespace
}  // namespace kv6::test
