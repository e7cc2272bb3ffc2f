// The mixer page in the real editor over the real processor, headless: the page's
// input mode, stage, focused lane and preview are one state, so the shell's rules (an
// input-mode or lane change, the stage tab, hiding the page, the processor's ARA flag)
// end a stage preview that a strip started, in the render engine too, and a page with
// nothing previewed calls the backend for none of them. Also the page's names.
#include "RealEditorFixture.h"
#include "support/MessagePump.h"

#include "audio/render/VizQueues.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/mix/MixConsolePage.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

using Pair = std::pair<std::int32_t, std::int32_t>;
constexpr Pair kNone{-1, 0};

// The session backend with its preview calls counted and the ARA flag scripted; every
// preview goes on to the real backend, hence to the render engine.
struct CountingBackend final : ui::mix::EmptyMixBackend {
    ui::mix::MixBackend* real = nullptr;
    std::vector<Pair> calls;
    bool ara = false;
    void setPreview(int lane, int stage) override
    {
        calls.emplace_back(lane, stage);
        real->setPreview(lane, stage);
    }
    bool isAraMode() override { return ara; }
};

class PagePreview : public RealEditorFixture {
protected:
    ui::mix::MixConsolePage* page = nullptr;
    ui::shell::ShellEditor* shell = nullptr;
    CountingBackend backend;

    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(48000.0, 256);
        editor->setBounds(0, 0, 1480, 920);
        shell = editor->getShell();
        shell->switchTab(1);  // MIX
        pumpFor(50);
        page = dynamic_cast<ui::mix::MixConsolePage*>(shell->workspace.mixView.get());
        ASSERT_NE(page, nullptr);
        ASSERT_NE(editor->getMixBackend(), nullptr);
        backend.real = editor->getMixBackend();
    }
    void TearDown() override
    {
        if (page != nullptr)
            page->view.setBackend(editor->getMixBackend());
        RealEditorFixture::TearDown();
    }
    // The input mode (0 LIVE, 1 DRUM, 2 KIT) and the focused lane as the shell sets them.
    void setScope(int inputMode, int lane)
    {
        setInputMode(inputMode);
        shell->syncMixViewMode();
        shell->selectLane(lane);
        shell->syncMixViewMode();
    }
    std::uint16_t engineWord() { return render::previewWord(processor->engineRoom().renderEngine); }
};

TEST_F(PagePreview, TheShellsRulesEndAStripsPreview)
{
    EXPECT_EQ(page->getName(), "MIX view");
    EXPECT_EQ(page->getTitle(), "MIX view");
    EXPECT_EQ(page->stageTabs->getName(), "Stage tabs");
    EXPECT_EQ(page->stageTabs->getTooltip(), "Pre-trigger processes the input feeding detection; post-trigger the lane output");

    page->view.setBackend(&backend);
    ui::mix::StripHost& host = page->view.adapter;
    struct Row {
        const char* what;
        int inputMode, lane;
        Pair preview;  // started from a strip's PREVIEW toggle
        std::function<void()> act;
        bool kept;
    };
    const Row rows[] = {
        {"KIT: another lane focused", 2, 0, {3, 2}, [&] { shell->selectLane(4); shell->syncMixViewMode(); }, true},
        {"KIT to DRUM on lane 1", 2, 1, {3, 2}, [&] { setInputMode(1); shell->syncMixViewMode(); }, false},
        {"KIT to DRUM on the previewed lane", 2, 3, {3, 2}, [&] { setInputMode(1); shell->syncMixViewMode(); }, true},
        {"DRUM: another lane", 1, 3, {3, 2}, [&] { shell->selectLane(1); shell->syncMixViewMode(); }, false},
        {"LIVE: lane 7 is lane 5", 0, 5, {5, 1}, [&] { shell->selectLane(7); shell->syncMixViewMode(); }, true},
        {"the POST-TRIGGER tab", 2, 0, {3, 2}, [&] { page->stageTabs->onChange(1); }, false},
        {"the PRE-TRIGGER tab again", 2, 0, {3, 2}, [&] { page->stageTabs->onChange(0); }, true},
        {"the page hidden", 2, 0, {2, 3}, [&] { shell->switchTab(0); }, false},
    };
    for (const Row& r : rows) {
        shell->switchTab(1);
        page->setStagePre(true);
        setScope(r.inputMode, r.lane);
        ASSERT_TRUE(page->isVisible()) << r.what;
        host.setPreviewStage(r.preview.first, r.preview.second);
        ASSERT_EQ(page->sectionFocus, r.preview) << r.what << ": the strip's preview is the shell's section focus";
        ASSERT_NE(engineWord(), 0) << r.what;
        backend.calls.clear();
        r.act();
        EXPECT_EQ(page->sectionFocus, r.kept ? r.preview : kNone) << r.what;
        EXPECT_EQ(host.previewStage(r.preview.first), r.kept ? r.preview.second : 0) << r.what;
        EXPECT_EQ(backend.calls, r.kept ? std::vector<Pair>{} : std::vector<Pair>{kNone}) << r.what;
        EXPECT_EQ(engineWord() != 0, r.kept) << r.what << ": the engine previews only a kept preview";
        // Without a preview the same change makes no backend call.
        shell->switchTab(1);
        page->setStagePre(true);
        setScope(r.inputMode, r.lane);
        host.setPreviewStage(-1, 0);
        backend.calls.clear();
        r.act();
        EXPECT_TRUE(backend.calls.empty()) << r.what << ", nothing previewed";
        EXPECT_EQ(page->sectionFocus, kNone) << r.what;
    }
    EXPECT_FALSE(shell->undoHost.history.canUndo()) << "no rule makes an undo step";
}

// The processor's ARA flag, as the editor's poll reads it from the backend: turning on
// ends a preview (the backend hears (-1, 0)) and refreshes the page; turning off only
// refreshes it.
TEST_F(PagePreview, TheAraFlagEndsAPreviewAndRefreshes)
{
    page->view.setBackend(&backend);
    setScope(2, 0);
    page->view.adapter.setPreviewStage(2, 1);
    ASSERT_NE(engineWord(), 0);
    backend.calls.clear();
    struct Row {
        bool ara;
        std::vector<Pair> calls;
    };
    for (const Row& r : {Row{true, {kNone}}, Row{false, {}}}) {
        const int refreshes = page->refreshes;
        backend.ara = r.ara;
        ASSERT_TRUE(pumpUntil([&] { return page->refreshes > refreshes; }, 5000)) << r.ara;
        EXPECT_EQ(page->view.model.araMode, r.ara);
        EXPECT_EQ(page->sectionFocus, kNone) << r.ara;
        EXPECT_EQ(backend.calls, r.calls) << r.ara;
        EXPECT_EQ(engineWord(), 0) << r.ara;
        backend.calls.clear();
    }
}

// A backend swapped in the way the editor attaches one, while a zoom is open, closes the
// zoom, rebuilds the strips over the new backend, drops its stale values and makes no
// undo step; the session's backend again after it, the same.
TEST_F(PagePreview, ABackendSwapClosesAnOpenZoom)
{
    using Kind = ui::mix::logic::SectionKind;
    setScope(2, 1);
    struct Other final : ui::mix::EmptyMixBackend {
        int discards = 0;
        void discardViz() override { ++discards; }
    } other;
    shell->undoHost.history.clearUndoHistory();
    for (ui::mix::MixBackend* next : {static_cast<ui::mix::MixBackend*>(&other), backend.real}) {
        page->openZoom(1, Kind::preEq);
        ASSERT_NE(page->zoom, nullptr);
        page->strips.front()->getProperties().set("before the swap", true);
        attachMixBackend(page->view, next);
        EXPECT_FALSE(page->zoom != nullptr && page->zoom->isVisible()) << "hidden at once";
        pumpFor(20);
        EXPECT_EQ(page->zoom, nullptr);
        ASSERT_EQ(page->strips.size(), 6u);
        EXPECT_FALSE(page->strips.front()->getProperties().contains("before the swap")) << "rebuilt over the new backend";
        EXPECT_EQ(page->view.model.backend, next);
    }
    EXPECT_EQ(other.discards, 1) << "the new backend's stale values are dropped";
    EXPECT_FALSE(shell->undoHost.history.canUndo());
}

}  // namespace
}  // namespace kv6::test
