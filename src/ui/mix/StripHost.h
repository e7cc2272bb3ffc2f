#pragma once
// The one interface through which every piece of a lane strip reaches the
// page: parameters, meters and scopes, IR choice, the stage preview, undo
// gestures and navigation. Message thread only.
#include "ui/mix/MixVizFeed.h"
#include "ui/mix/SectionParams.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::viz {
class K6VizService;
}
namespace kv6::ui::shell {
class ParamUndo;
}

namespace kv6::ui::mix {

struct IrMenuEntry {
    int id = -1;
    std::string label;
    bool ticked = false;
    std::uint8_t kind = 0;  // 0 a factory IR, 1 the lane's IR file, 2 "Load IR file…"
};

class StripHost {
public:
    virtual ~StripHost() = default;
    virtual juce::AudioProcessorValueTreeState* apvts() = 0;
    virtual viz::K6VizService* viz() = 0;
    virtual double sampleRate() = 0;
    virtual juce::String laneName(int lane) = 0;
    virtual void selectLane(int lane) = 0;
    virtual std::pair<const float*, int> meterHistory(int lane) = 0;
    virtual bool isLive() = 0;
    virtual const LaneScope& laneScope(int lane) = 0;
    virtual int scopeSpan() = 0;
    virtual int scopeTicks() = 0;
    virtual juce::String irName(int lane) = 0;
    // The lane's IR problem in full (what irName shows when it has one), empty when none.
    virtual juce::String irStatus(int) { return {}; }
    virtual std::vector<IrMenuEntry> irMenu(int lane) = 0;
    virtual void selectIr(int lane, int id) = 0;
    virtual void loadIrFile(int lane) = 0;
    virtual int synthWave(int lane) = 0;
    virtual void openSynthEditor(int lane) = 0;
    virtual void openZoom(int lane, logic::SectionKind kind) = 0;
    virtual shell::ParamUndo* paramUndo() = 0;
    virtual bool phaseInverted(int lane) = 0;
    virtual void togglePhase(int lane) = 0;
    virtual float sectionParam(int lane, int index) = 0;
    virtual void setSectionParam(int lane, int index, float value) = 0;
    virtual void beginPreFxGesture(int lane, const int* indices, int count) = 0;
    virtual void commitPreFxGesture(const juce::String& name) = 0;
    virtual int previewStage(int lane) = 0;
    virtual void setPreviewStage(int lane, int stage) = 0;
    virtual juce::String araBlockReason() = 0;
    virtual juce::String sectionBlockReason(logic::SectionKind kind) = 0;
    virtual void commitPreFxGestureAllLanes(const juce::String& name) = 0;
};

// "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash" (lane clamped).
juce::String laneDisplayName(int lane);
// The last path part without its extension (a leading point stays); "IR file"
// when that is empty.
juce::String irFileDisplayName(const std::string& path);
// 3600 * rate / 1000 rounded; 0 when rate is not above 0.
int scopeSpanFor(double rate) noexcept;
// The all-lanes expansion of a key: the same index on the other five lanes.
std::vector<int> sameIndexOtherLanes(int key);

}  // namespace kv6::ui::mix
