// The edit page's hooks over a real processor: the parked records answer by the
// input mode the processor plays, the page's panel record is the processor's, a panel
// change reaches the live parameters, and with the page showing the parked Kit strips
// the engine fields and panel rows land in the processor's parked strips instead.
#include "WidgetTest.h"
#include "support/MessagePump.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "state/kitload/ModeEntries.h"
#include "ui/editor/EditPageAdapter.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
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
