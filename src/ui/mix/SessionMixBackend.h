#pragma once
// The mixer backend over the running processor: its parameters, its render
// engine's meter and scope rings, its IR slots and its plug-in host. The editor
// builds it, owns it and installs it in the mixer page. Message thread.
#include "audio/render/VizQueues.h"
#include "ui/mix/MixBackend.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6 {
class KVPluginHost;
}
namespace kv6::reverb {
struct ReverbSlots;
struct ResampledIr;
}
namespace kv6::render {
class RenderEngine;
}
namespace kv6::ui::shell {
struct UndoHost;
}

namespace kv6::ui::mix {

// What the backend reaches of the processor; the editor fills it.
struct MixSession {
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    render::RenderEngine* engine = nullptr;  // exists before it is prepared
    std::function<bool()> prepared;          // the render engine is prepared
    std::function<double()> sampleRate;      // the processor's current rate
    reverb::ReverbSlots* irs = nullptr;
    KVPluginHost* pluginHost = nullptr;
    std::function<bool()> araBound;  // bound to an ARA document
    std::function<bool()> hostingAvailable;  // empty: available
};

// One lane's pre-trigger effects, phase and both EQs as the strips edit them.
struct LaneFxSnapshot {
    bool phaseFlip = false;
    bool preEqOn = false;
    bool preShaperOn = false;
    float preShaperAttack = 0.0f;
    float preShaperSustain = 0.0f;
    std::array<EqBandState, 8> preEq{};
    std::array<EqBandState, 8> postEq{};

    // Band defaults in both EQs.
    LaneFxSnapshot();
};

// The read cursors of every queue, advanced by the drain alone.
struct VizCursors {
    std::array<std::array<std::uint64_t, 4>, render::kVizLanes> lanes{};
    std::uint64_t master = 0;
};

// Moves every pending entry of the queues into the sink: per lane value queue
// A (fields 1..6 of each record), B, sample queue A and B in chunks of 1024,
// then the master queue. An overrun keeps the newest capacity entries; after
// copying a chunk the write count is read again and the entries the writer may
// have overwritten meanwhile are dropped. A count that went back (a new
// preparation) restarts at it. Message thread; no allocation, no lock.
void drainQueues(const render::VizQueues& queues, VizCursors& cursors, LaneScopeSink& sink) noexcept;
// Every cursor to its write count. Message thread, wait-free.
void discardQueues(const render::VizQueues& queues, VizCursors& cursors) noexcept;

// A lane's IR choice: kind -2 for a user file (else the factory selection's id), the
// file, the prepared IR (null for none) and the rate it was prepared for.
struct LaneIrChoice {
    int kind = -1;
    std::string path;
    std::shared_ptr<const reverb::ResampledIr> ir;
    float rate = 0.0f;
    bool operator==(const LaneIrChoice&) const = default;
};

// The lane's current choice. Message thread.
LaneIrChoice laneIrChoiceOf(const reverb::ReverbSlots& slots, int lane);
// Installs a remembered choice in lane 0..5 (others: nothing): its kind, path and IR,
// loaded again from its file when it was made at another rate or holds no IR. Message
// thread; allocates; the lane's reverb takes the IR through its staging, never racing
// the audio thread.
void applyLaneIrChoice(reverb::ReverbSlots& slots, int lane, const LaneIrChoice& choice);

class SessionMixBackend final : public MixBackend {
public:
    // Message thread.
    explicit SessionMixBackend(MixSession session);

    // After an undo or redo installed a lane's IR choice again. Message thread.
    std::function<void(int lane)> onIrChanged;
    shell::UndoHost* undoHost = nullptr;

    bool drainViz(LaneScopeSink& sink) override;
    double vizRate() override;
    double sampleRate() override;
    void discardViz() override;
    IrNamesView factoryIrNames() override;
    int currentIr(int lane) override;
    std::string irFilePath(int lane) override;
    int defaultIr(int lane) override;
    std::string selectIr(int lane, int id) override;
    bool pollMeters(float levels[6], float& master) override;
    std::uint32_t masterOvers() override;
    MasterCaptions captions() override;
    int pmixChannelCount() override;
    host::PmixColumn pmixColumn(int channel) override;
    void setPmixGain(int channel, float gainDb) override;
    float pmixLevel(int channel) override;
    bool phase(int lane) override;
    void setPhase(int lane, bool on) override;
    float sectionParam(int lane, int index) override;
    void setSectionParam(int lane, int index, float value) override;
    void setPreview(int lane, int stage) override;
    bool isAraMode() override;

    // Runs op on the lane's IR state; an empty result that changed the state
    // becomes one undo step "Reverb impulse" (already live). Allocates.
    std::string editIr(int lane, const std::function<std::string()>& op);
    // Loads a user IR file into the lane through editIr: its error text, or ""
    // with the lane's id -2 and its path `path`. Allocates, reads the file.
    std::string selectUserIr(int lane, const std::string& path);

    // The raw value of "<lane>.<suffix>", or the fallback.
    float laneParamOr(int lane, const std::string& suffix, float fallback) const;
    LaneFxSnapshot captureLaneFx(int lane) const;
    // Writes only the parameters that differ from the snapshot, each as one gesture.
    void applyLaneFx(int lane, const LaneFxSnapshot& snapshot);

private:
    MixSession session_;
    std::vector<std::string> irNames_;
    VizCursors cursors_{};
    bool preparedNow() const;
};

}  // namespace kv6::ui::mix
