#pragma once
// The mixer page's state and its strip host: the view model with the
// installed backend (never null), the scope feed, the parameter undo and the
// adapter every strip talks to. The page's drawing lives with its components.
// Message thread only.
#include "ui/mix/MixBackend.h"
#include "ui/mix/MixVizFeed.h"
#include "ui/mix/StripHost.h"
#include "ui/shell/Pages.h"
#include "ui/shell/ParamUndo.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::mix {

class MixViewModel {
    // The scope, stage and preview of a view that has no page to hold them.
    struct Own {
        std::uint8_t mode = 0;
        bool stagePre = true;
        int lane = 0;
        std::pair<std::int32_t, std::int32_t> preview{-1, 0};
    } own;

public:
    // A model over its own scope, stage and preview. Message thread.
    MixViewModel() : mode(own.mode), stagePre(own.stagePre), lane(own.lane), preview(own.preview) {}
    // A model over the page's: the page's input mode, stage setting, focused lane and
    // section focus are the model's mode, stagePre, lane and preview, one state that the
    // shell's rules and the strips read and write alike. Message thread.
    explicit MixViewModel(shell::MixPage& page)
        : mode(page.stageMode), stagePre(page.stagePre), lane(page.focusLane), preview(page.sectionFocus)
    {
    }
    MixViewModel(const MixViewModel&) = delete;
    MixViewModel& operator=(const MixViewModel&) = delete;

    MixBackend* backend = &empty;
    EmptyMixBackend empty;
    std::uint8_t& mode;  // 2: all six lanes shown
    bool& stagePre;
    int& lane;  // not clamped: readers clamp it to 0..5
    // The previewed (lane, stage): (-1, 0) when none.
    std::pair<std::int32_t, std::int32_t>& preview;
    bool araMode = false;
    std::array<std::string, kMixLanes> irStatus{};
    std::function<void(int)> onSelectLane;
    std::function<void(int)> onOpenSynthEditor;
    std::function<void(int)> onLoadIrFile;
    std::function<void()> onChanged;

    void changed()
    {
        if (onChanged)
            onChanged();
    }
};

class MixView {
public:
    // Message thread; allocates (the feed's lanes).
    MixView(juce::AudioProcessorValueTreeState* state, viz::K6VizService* service);
    // The same over the page's scope, stage and preview (the page outlives the view).
    // Message thread; allocates.
    MixView(juce::AudioProcessorValueTreeState* state, viz::K6VizService* service, shell::MixPage& page);
    ~MixView();

    class HostAdapter final : public StripHost {
    public:
        explicit HostAdapter(MixView& page) : owner(&page) {}
        MixView* owner;
        std::vector<juce::RangedAudioParameter*> heldParameters;

        juce::AudioProcessorValueTreeState* apvts() override;
        viz::K6VizService* viz() override;
        double sampleRate() override;
        juce::String laneName(int lane) override;
        void selectLane(int lane) override;
        std::pair<const float*, int> meterHistory(int lane) override;
        bool isLive() override;
        const LaneScope& laneScope(int lane) override;
        int scopeSpan() override;
        int scopeTicks() override;
        juce::String irName(int lane) override;
        juce::String irStatus(int lane) override;
        std::vector<IrMenuEntry> irMenu(int lane) override;
        void selectIr(int lane, int id) override;
        void loadIrFile(int lane) override;
        int synthWave(int lane) override;
        void openSynthEditor(int lane) override;
        void openZoom(int lane, logic::SectionKind kind) override;
        shell::ParamUndo* paramUndo() override;
        bool phaseInverted(int lane) override;
        void togglePhase(int lane) override;
        float sectionParam(int lane, int index) override;
        void setSectionParam(int lane, int index, float value) override;
        void beginPreFxGesture(int lane, const int* indices, int count) override;
        void commitPreFxGesture(const juce::String& name) override;
        int previewStage(int lane) override;
        void setPreviewStage(int lane, int stage) override;
        juce::String araBlockReason() override;
        juce::String sectionBlockReason(logic::SectionKind kind) override;
        void commitPreFxGestureAllLanes(const juce::String& name) override;

        // The host parameter of (lane, index) (lane not clamped), or null. Message
        // thread; allocates only the first time a pair is asked for.
        juce::RangedAudioParameter* findSectionParam(int lane, int index) const;

    private:
        // The lookups by id, once per pair: paints ask for the same parameters every
        // frame. Valid for `resolvedFor`, whose parameter set never changes.
        mutable const juce::AudioProcessorValueTreeState* resolvedFor = nullptr;
        mutable std::vector<juce::RangedAudioParameter*> resolved;
        mutable std::vector<bool> isResolved;
        void storePreview(int lane, int stage);
        void commitPreFx(const juce::String& name, bool allLanes);
    };

    // Installs a backend (null: the empty one): clears the feed and drops the
    // backend's pending queue entries. Message thread.
    void setBackend(MixBackend* backend);
    // setBackend(nullptr) without the feed's clear, for a view that is going (its
    // feed goes with it). Message thread, no allocation.
    void releaseBackend();
    // The page's tick over the feed, at `nowMs` on a steady millisecond clock:
    // after a pause of more than 500 ms the feed is cleared and the backend's
    // pending entries dropped; then the meter poll (a tick that brought levels
    // shifts each lane's history one place and appends the level clamped to
    // 0..1, sets the master level and counts in `ticks`), the value rate, the
    // session sample rate (into the feed and its twelve taps when it changed)
    // and the drain. Message thread; no allocation, no lock.
    void tick(double nowMs);

    // Recreates the lane strips for the lanes the model's mode and lane select (the old ones
    // destroyed from the last to the first). Message thread; allocates.
    void rebuildStrips();

    juce::AudioProcessorValueTreeState* parameters;
    viz::K6VizService* vizService;
    MixViewModel model;
    MixVizFeed feed;
    shell::ParamUndo undo;
    bool showing = false;
    bool paused = false;
    double lastTickMs = -1.0;  // -1: no tick yet
    std::function<void(int, logic::SectionKind)> zoom;  // opens a section zoom
    // The page's strip rebuild and hosted plug-in sync (empty: no page).
    std::function<void()> rebuild, syncHosted;
    // The editor's plug-in box actions: pick an instrument, eject the hosted one, open
    // its editor window.
    std::function<void()> pickPlugin, ejectPlugin, openPluginEditor;

    // Renews the master strip's captions and hosting switch. Message thread.
    void syncHostedPlugin();
    HostAdapter adapter{*this};
    // Expires with the page: keyed undo hooks hold it weakly.
    std::shared_ptr<MixView*> self = std::make_shared<MixView*>(this);
};

}  // namespace kv6::ui::mix
