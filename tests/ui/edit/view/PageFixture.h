#pragma once
// The edit page over the scriptable backend and the real parameter table, sized as
// in the editor (1480 x 804), with its repaints recorded: the detail lane's and the
// overview's through their sinks, every other part through the page's probe.
#include "WidgetTest.h"
#include "support/FakeEditBackend.h"
#include "ui/edit/SuppressingBackend.h"
#include "support/TableProcessor.h"
#include "ui/edit/view/EditView.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kv6::test {

namespace edit = ui::edit;
namespace widgets = ui::widgets;
namespace zemedit = ui::zemedit;

class PageTest : public WidgetTest {
protected:
    TableProcessor processor;
    SuppressingBackend fake;
    std::unique_ptr<edit::EditView> page;
    juce::UndoManager history{30000, 30};
    std::unique_ptr<edit::JuceHistorySink> sink;
    edit::RecordingRepaintSink laneRepaints, overviewRepaints;
    std::vector<juce::Component*> repainted;
    int refreshes = 0;

    void SetUp() override
    {
        WidgetTest::SetUp();
        page = std::make_unique<edit::EditView>(processor.state);
        sink = std::make_unique<edit::JuceHistorySink>(history);
        model().historySink = sink.get();
        page->onRefreshed = [this] { ++refreshes; };
        model().attachBackend(&fake);
        page->setBounds(0, 0, 1480, 804);
    }
    void TearDown() override
    {
        page.reset();
        WidgetTest::TearDown();
    }

    edit::EditViewModel& model() { return page->model; }
    edit::DetailLaneState& lane() { return page->detailLane.state; }

    // Repaints from now on are recorded instead of reaching the components.
    void recordRepaints()
    {
        lane().sink = &laneRepaints;
        page->laneOverview.state.sink = &overviewRepaints;
        page->repaintProbe = [this](juce::Component& c) { repainted.push_back(&c); };
        laneRepaints.areas.clear();
        overviewRepaints.areas.clear();
        repainted.clear();
    }
    bool wasRepainted(const juce::Component& c) const
    {
        return std::find(repainted.begin(), repainted.end(), &c) != repainted.end();
    }

    // A detected hit of bank 0.
    void detected(int lane, std::int64_t frame, float velocity = 0.5f, float level = 0.25f)
    {
        fake.insertHit(lane, frame, velocity, 0xffffffffu, 0, level, 0);
    }
    edit::HitEvent& event(std::uint8_t kind, int lane, std::int64_t frame, std::int64_t value = 0, int bank = 0)
    {
        return fake.logEvent(kind, lane, frame, value, bank);
    }
    // One analysis frame per `count` with a level and rms.
    static std::vector<edit::AnalysisFrame> frames(std::size_t count, float level = 0.5f)
    {
        std::vector<edit::AnalysisFrame> out(count);
        for (auto& f : out) {
            f.level = level;
            f.rms = level / 2.0f;
        }
        return out;
    }
    // A parameter set to a plain value.
    void setParameter(const juce::String& id, float value)
    {
        auto* p = processor.state.getParameter(id);
        ASSERT_NE(p, nullptr) << id;
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    void refresh() { page->refreshFromModel(); }
    // The view mode, as the shell's input-mode sync sets it.
    void viewMode(int mode)
    {
        model().setViewMode(mode);
        refresh();
    }
};

}  // namespace kv6::test
