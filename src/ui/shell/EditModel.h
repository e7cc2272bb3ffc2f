#pragma once
// What the shell uses of the hit editor's model: the selected lane and view mode, the
// batch and change callbacks, the per-lane engine cache with its hooks and gesture, the
// command runner over an undo history, the layer trims, and the backend's re-detect
// operations. The hit editor builds its own view on this model. Message thread only.
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::map {

// What a re-detect would throw away; the backend computes it.
struct RedetectLoss {
    std::int64_t handAdded = 0;
    std::int64_t similarRemoved = 0;
    std::int64_t otherEdits = 0;
    std::int64_t kept = 0;
};

}  // namespace kv6::map

namespace kv6::ui::edit {

class EditViewModel;

// The record handed unchanged to the backend's range detection.
struct RedetectSettings {
    float level = 0.187928f;
    float spread = 0.5f;
    float holdMs = 42.0f;
    int sampleRate = 44100;
    std::uint8_t flagA = 0;
    int channels = 1;
    std::uint8_t flagB = 0;
    std::array<std::uint8_t, 6> options{};
};

// A layer of a lane: two ints and a 64-bit key.
struct LayerAddress {
    int lane = 0;
    int slot = 0;
    std::int64_t key = 0;
    bool operator==(const LayerAddress&) const = default;
};

using Trims = std::array<float, 6>;

// One hit of the map as the shell reads it.
struct HitRecord {
    std::int64_t frame = 0;
    float velocity = 0.0f;
};

// The hit editor's backend, as far as the shell asks it. The defaults answer empty.
class EditBackend {
public:
    struct StackSlotInfo {
        int id = 0;
        std::string name;
    };
    virtual ~EditBackend() = default;
    // Message thread.
    virtual bool isLiveCapture() { return false; }
    virtual bool isCaptureEmpty() { return true; }
    virtual bool clearCapture() { return false; }
    virtual bool hasCommittedMap() { return false; }
    virtual bool reanalyseMap() { return false; }
    virtual map::RedetectLoss redetectLoss(bool /*mapCase*/) { return {}; }
    virtual bool swapStoredMap() { return false; }
    virtual void detectRange(int /*lane*/, std::int64_t /*start*/, std::int64_t /*end*/, const RedetectSettings&) {}
    virtual int sampleRate() { return 44100; }
    virtual int secondCount() { return 1; }
    // The detection panel's three values.
    virtual std::array<float, 3> panelValues() { return {0.0f, 0.0f, 0.0f}; }
    virtual std::array<std::uint8_t, 6> optionFlags() { return {}; }
    // The lane's hits in frame order, and its removed frames (sorted).
    virtual std::vector<HitRecord> laneHits(int /*lane*/) { return {}; }
    virtual std::vector<std::int64_t> removedFrames(int /*lane*/) { return {}; }
    // The zem setting of a lane.
    virtual int zemSetting(int /*lane*/) { return 0; }
    virtual void setZemSetting(int /*lane*/, int /*value*/) {}
    // Two values of the selected layer that a trims drag compares.
    virtual std::pair<std::int64_t, std::int64_t> layerValues() { return {0, 0}; }
    // The view's Kit state, and whether its mode is 0.
    virtual void setKitState(bool /*kit*/, bool /*modeZero*/) {}
};

// The zem caption of a lane.
struct LaneZemInfo {
    std::string name = "No zem loaded";
    bool noZem = true;
    int entryCount = 0;
    std::string entryName;
};

// The undo-command interface of the edit page.
class EditCmdBase {
public:
    virtual ~EditCmdBase() = default;
    virtual bool touchesHitMap() const { return false; }
    virtual bool modeScoped() const { return true; }
    virtual bool perform(EditViewModel& model) = 0;
    virtual bool undo(EditViewModel& model) = 0;
    // A command merging this one with a later one of the same type and target, or null.
    virtual std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& /*later*/) const { return nullptr; }
    virtual juce::String name() const = 0;

    // The selection the runner stamped in.
    int stampLane = 0;
    std::int64_t stampHit = -1;
    int boundMode = -1;
};

class EditViewModel {
public:
    enum class EngineField : std::uint8_t {
        ZemSetting = 0,
        Hand,
        RoundRobin,
        Stealth,
        DetGauge,
        AlignMode,
        KitThreshold,
        KitDetail
    };
    struct EngineEntry {
        int zemSetting = 0;
        int zemSettingClamped = 1;
        bool hand = false, roundRobin = false, stealth = false, detGauge = false, alignMode = false;
        float kitThreshold = 0.0f, kitDetail = 0.0f;
    };
    struct Gesture {
        bool active = false;
        EngineField field = EngineField::ZemSetting;
        int lane = 0;
        float start = 0.0f, last = 0.0f;
    };

    // Message thread.
    explicit EditViewModel(EditBackend* backend = nullptr);
    virtual ~EditViewModel() = default;

    EditBackend* backend = nullptr;
    // The history commands land in; may be null (commands are performed, not recorded).
    juce::UndoManager* history = nullptr;
    int selectedLane = 0;
    int viewMode = 1;
    bool busy = false;
    int batchDepth = 0;
    bool notificationsHeld = false;
    bool pendingChange = false;
    std::uint64_t changeCounter = 0;
    bool showAlignment = false;
    int selectedLayerSlot = 0;
    std::uint8_t modeByte = 0;
    std::uint64_t editCounter = 0;
    std::uint64_t detections = 0;
    std::uint8_t redetectStatus = 0;
    std::int64_t selectedHit = -1;
    bool rangeSelected = false;
    std::vector<std::int64_t> multiSelection;
    std::array<EngineEntry, 6> engine{};
    std::function<bool(EngineField, int, float)> engineWrite;
    std::function<std::optional<float>(EngineField, int)> engineRead;
    Gesture gesture;
    bool joinTransaction = false;
    std::function<void()> onChange, onChangeSecond;
    // Queued add-hit requests become commands; the hit editor fills this in.
    std::function<void()> onFlushPendingAdds;
    // The trims of a layer as the backend holds them.
    std::array<Trims, 6> laneTrims{};

    // Message thread.
    void setViewMode(int mode);
    void flushPendingAdds();
    void clearSelection();
    void clearRangeSelection() { rangeSelected = false; }
    // All six lanes changed: one pending change inside a batch, else the counter and
    // both callbacks (pending while held or busy).
    void notifyAllLanesChanged();
    void fireChange();
    void setEngineField(EngineField field, float value);
    float engineField(EngineField field, int lane) const;
    void writeEngineField(EngineField field, int lane, float value);
    // Runs an owned command as the runner does: refuses hit-map commands while busy,
    // stamps the selection, performs and records it under `undoName`. Message thread.
    void run(std::unique_ptr<EditCmdBase> command, bool newTransaction, const juce::String& undoName);
    void selectHit(int lane, std::int64_t hit);
    std::int64_t timelineLength() const;
    LaneZemInfo laneZemInfo() const;
    virtual void applyLayerTrims(const LayerAddress& address, const Trims& trims);
    virtual void setPanelValue(int field, const LayerAddress& address, float value);
    // The layer's trims (message thread).
    Trims layerTrims(const LayerAddress& address) const;

    // A lane's zem caption, as the hit editor fills it.
    std::function<LaneZemInfo(int)> zemInfoFor;
    // The history action of the last command recorded, while it is alive and not undone.
    void* lastRecorded = nullptr;
    std::function<std::int64_t()> timelineLengthHook;
};

using EngineField = EditViewModel::EngineField;

// The lane id ("kick" ... "crash") of a lane clamped to 0..5. Any thread, wait-free.
const char* laneId(int lane);
// The parameter suffix of an engine field (".hand" ...), or null for the zem setting and
// unknown fields. Any thread, wait-free.
const char* engineSuffix(EngineField field);
// The undo name of an engine field. Any thread, wait-free.
const char* engineUndoName(EngineField field);

namespace cmds {

class EngineCmd final : public EditCmdBase {
public:
    EngineCmd(EngineField f, int l, float before, float after) : field(f), lane(l), oldValue(before), newValue(after) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    juce::String name() const override { return engineUndoName(field); }
    EngineField field;
    int lane;
    float oldValue, newValue;
};

class RedetectCmd final : public EditCmdBase {
public:
    bool modeScoped() const override { return false; }
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    juce::String name() const override { return "Re-detect"; }
    std::uint8_t lane = 0;
    std::int64_t start = 0, end = 0;
    RedetectSettings settings;
};

// The settings record of a re-detect from the backend's panel and counts.
RedetectSettings redetectSettingsFrom(EditBackend& backend);

class LayerTrimsCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    juce::String name() const override { return "Channel trims"; }
    LayerAddress address;
    Trims before{}, after{};
    bool skipFirstPerform = true;
};

class PanelCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    juce::String name() const override { return "Panel setting"; }
    int field = 0;
    LayerAddress address;
    float before = 0.0f, after = 0.0f;
    bool skipFirstPerform = true;
};

}  // namespace cmds

// The channel-trims drag of the layers panel.
struct TrimDrag {
    struct Context {
        int lane = 0, slot = 0;
        std::uint8_t mode = 0;
        std::pair<std::int64_t, std::int64_t> values{};
        bool operator==(const Context&) const = default;
    };
    Context context;
    LayerAddress address;
    Trims before{};
    float offsetDb = 0.0f;
    bool allChannels = false;
    int channel = 0;
    bool active = false;
};

// The six trims a drag previews: clamp(before + offset) to [-40, +6] dB for the dragged
// channels. Any thread, wait-free.
Trims liveTrims(const TrimDrag& drag);

// The current drag context of a model. Message thread.
TrimDrag::Context trimContextOf(EditViewModel& model);

}  // namespace kv6::ui::edit
