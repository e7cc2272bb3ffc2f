#pragma once
// The MIX page: the stage selector over a viewport that shows the console, the
// lane strips of the lanes in scope followed by the master strip, and the section
// zoom while one is open. It owns the mixer's view (backend, feed, strip host and
// parameter undo), ticks it with the visualisation service and follows the lane
// parameters it listens to. Message thread only, except the parameter callback,
// which only posts a refresh.
#include "ui/mix/ChannelStrip.h"
#include "ui/mix/MasterStrip.h"
#include "ui/mix/MixView.h"
#include "ui/mix/SectionZoom.h"
#include "ui/shell/Pages.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6SegmentGroup.h"
#include "ui/widgets/PaintCache.h"

#include <array>
#include <memory>
#include <vector>

namespace kv6::ui::mix {

class MixConsolePage final : public shell::MixPage,
                             public viz::K6VizService::Client,
                             private juce::AudioProcessorParameter::Listener,
                             private juce::AsyncUpdater {
public:
    // The strips' parent: draws the soft shadows round the lanes band and the master.
    class Console final : public juce::Component {
    public:
        Console() { setName("Console"); }
        void paint(juce::Graphics&) override;
        juce::Rectangle<int> laneBlock, masterBlock;
        // The blocks' shadows as last painted: they lie on the page's plain background
        // and stay the same from frame to frame.
        widgets::KeptPixels shadows[2];
    };

    // The stage selector; its tooltip is the group's own.
    class StageTabs final : public widgets::K6SegmentGroup {
    public:
        using K6SegmentGroup::K6SegmentGroup;
    };

    // Message thread; allocates. Without parameters the page shows an empty console.
    // With deferStrips the page builds no strips until releaseStrips: an owner that
    // gives the meters' service and the backend next builds them once, after both.
    explicit MixConsolePage(juce::AudioProcessorValueTreeState* parameters, bool deferStrips = false);
    ~MixConsolePage() override;

    // Ticks with `service` from now on (null: none) and rebuilds the strips, whose
    // meters register with it; it must outlive the page or be replaced first. With
    // rebuildNow false the strips keep their old service until the next rebuildStrips
    // or the page's end, whichever comes first, and that service must last till then.
    // Message thread.
    void setVizService(viz::K6VizService* service, bool rebuildNow = true);
    // Ends the constructor's deferral; the strips come with the next rebuildStrips.
    // Message thread, no allocation.
    void releaseStrips() noexcept { stripsDeferred = false; }

    shell::ParamUndo& paramUndo() override { return view.undo; }
    void setStageSetting(bool pre) override { setStagePre(pre); }
    MixView* mixView() override { return &view; }

    // Shows the pre-trigger (true) or post-trigger sections on every strip. Message
    // thread.
    void setStagePre(bool pre);
    void setWideLayout(bool wide);
    void setPaused(bool paused);
    // Recreates the strips for the lanes in scope. Message thread; allocates.
    void rebuildStrips();
    // Brings the strips in line with the model (a changed scope rebuilds them).
    // Message thread.
    void refresh();
    // Sizes and scales the console inside the viewport. Message thread.
    void layoutConsole();
    // Hides the zoom at once and deletes it on the next turn of the message loop.
    // Message thread.
    void closeZoom();
    // Replaces any zoom with one of (lane, kind) over the viewport. Message thread.
    void openZoom(int lane, logic::SectionKind kind);
    // The master strip's captions and hosting switch from the backend. Message thread.
    void syncHostedPlugin();

    // The strip of a lane, or null when it is not in scope. Message thread.
    ChannelStrip* stripOf(int lane) const;

    void tick(double clockSeconds) override;
    bool isActive() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void setRoomLayout(bool on) override;

    std::function<void()> onOpenOutputMix;
    std::function<void(bool)> onStageChanged;
    // Listened to on the parameters themselves: through the tree, each registration
    // and removal searches its id table.
    std::vector<juce::AudioProcessorParameter*> listenedParams;
    MixView view;
    viz::K6VizService idleViz;  // the meters' service until the shell's is given
    viz::K6VizService* service = nullptr;
    std::unique_ptr<StageTabs> stageTabs;
    juce::Viewport viewport;
    juce::Component consoleHolder;
    Console console;
    std::vector<std::unique_ptr<ChannelStrip>> strips;
    std::array<int, kMixLanes> stripLanes{-1, -1, -1, -1, -1, -1};
    std::unique_ptr<MasterStrip> master;
    std::unique_ptr<SectionZoom> zoom;
    bool wideLayout = false;
    // False fills the whole background, under the strips too: the same pixels, for the
    // tests that compare the two.
    bool fillRoundStrips = true;
    bool stripsDeferred = false;
    int refreshes = 0;  // refresh runs, for the parameter coalescing

private:
    void parameterValueChanged(int index, float value) override;
    void parameterGestureChanged(int, bool) override {}
    void handleAsyncUpdate() override;
    // The model's scope from the shell's mode and focus, then a refresh.
    void followShell();
    void stageClicked(int index);
    std::shared_ptr<MixConsolePage*> alive = std::make_shared<MixConsolePage*>(this);
};

// Whether a changed parameter id refreshes the page: the pre-trigger EQ bands and
// switches, the pre-trigger shaper, a lane's phase and the hosting switch. Any
// thread, no allocation.
bool mixPageListens(const juce::String& id);

}  // namespace kv6::ui::mix
