#pragma once
// The undo commands of the velocity map, the envelope panel and the detection edits,
// and the operations that build them from the panels' final values. Every operation
// reads the panel records afresh first and records nothing when the value is already
// stored. Message thread only; nothing here locks, most of it allocates.
#include "ui/edit/model/Commands.h"
#include "ui/edit/model/EditViewModel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::edit {

// Fields 0..3, 5..9 and 13..16 belong to a layer's settings record.
bool isLayerField(std::uint8_t field);
// A field's value in a layer's settings record (fields the record lacks read 0).
float layerFieldValue(const state::LayerBlock& block, std::uint8_t field, std::int32_t sub);
// A field's value in the model's copy of a lane's panel record. Lane and sub-index are
// clamped to 0..5 (the routing table's sub-index to 0..3); fields outside 1..17 read 0.
float readPanelValue(EditViewModel& model, std::int32_t lane, std::uint8_t field, std::int32_t sub);
// One field of the shown layer (the selected layer for layer fields, else the lane) as a
// "Panel setting" step, or of all six lanes as "Panel setting (all lanes)".
void panelSetting(EditViewModel& model, std::uint8_t field, std::int32_t sub, float value);
void panelSettingAllLanes(EditViewModel& model, std::uint8_t field, std::int32_t sub, float value);
// The envelope panel's final values (a negative attack clears the envelope) as an
// "Envelope" step for the shown layer and channel, or "Envelope (all lanes)".
void commitEnvelope(EditViewModel& model, float attack, float hold, float release, bool allLanes);
// The velocity map's reset: the selected channel's curve back to 1 and the four handles
// to 0, 127, 0, 127, on the shown layer or on every lane, as one "Reset velocity" step.
void resetVelocity(EditViewModel& model, bool allLanes);
// Writes six channel curves and the four handles into a lane record (layer below 0)
// or a stacked layer found again by its key. False when the layer is gone.
bool applyVelocityReset(EditViewModel& model, std::int32_t lane, std::int32_t layer, std::uint64_t layerKey,
                        const std::array<float, 6>& curves, const std::array<std::int32_t, 4>& handles);

// --- detection
// The detector settings of a re-detection with these params (sanitised).
DetectSettings detectSettingsFor(EditBackend& backend, const DetectionParams& params);
// The retrigger window in samples: trunc(max(20, ms) / 1000 x (rate / decimation)).
std::int64_t retriggerWindowSamples(EditBackend& backend, float retriggerMs);
// Threshold, detail and retrigger window bitwise equal.
bool sameDetectionFields(const DetectionParams& a, const DetectionParams& b);
bool sameDetectSettings(const DetectSettings& a, const DetectSettings& b);
// Whether a change of params needs the hits detected again.
bool needsRedetect(EditViewModel& model, const DetectionParams& before, const DetectionParams& after);
// Detects every enabled lane with analysis frames again, inside the window when it is
// valid, else over the whole timeline; remembers the settings and the window.
void redetectLanes(EditViewModel& model, const DetectionParams& params, const DetectionWindow& window);
// Ends the analysis hold once no preview remains.
void releaseAnalysisHold(EditViewModel& model);
// The lock mask with `bit` set or cleared; the hook and the change callbacks hear of a
// change.
void setDetectionLockBit(EditViewModel& model, int bit, bool locked);

namespace cmds {

class EnvelopeCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override { return "Envelope"; }

    float oldAttack = -1.0f, oldHold = -1.0f, oldRelease = -1.0f;
    float newAttack = -1.0f, newHold = -1.0f, newRelease = -1.0f;
    std::int32_t channel = 0;
    std::int32_t lane = 0;
    std::int32_t layer = -1;
    std::uint64_t layerKey = 0;
};

// The envelope of one channel on all six lanes: the channel the panel shows, so a clear
// leaves every lane's panel unset.
class EnvelopeAllLanesCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override { return "Envelope (all lanes)"; }

    std::array<std::array<float, 3>, 6> oldValues{};
    float newAttack = -1.0f, newHold = -1.0f, newRelease = -1.0f;
    std::int32_t channel = 0;
};

class PanelAllLanesCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override { return "Panel setting (all lanes)"; }

    std::uint8_t field = 0;
    std::int32_t sub = 0;
    std::array<float, 6> oldValues{};
    float newValue = 0.0f;
};

struct VelocityResetEntry {
    std::int32_t lane = 0;
    std::int32_t layer = -1;
    std::uint64_t layerKey = 0;
    std::array<float, 6> beforeCurves{}, afterCurves{};
    std::array<std::int32_t, 4> beforeHandles{}, afterHandles{};
};

class VelocityResetCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Reset velocity"; }

    std::vector<VelocityResetEntry> entries;
};

// A change of the map's detection params; not bound to the input mode.
class DetectionCmd final : public EditCmdBase {
public:
    bool modeScoped() const override { return false; }
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override { return "Detection profile"; }

    DetectionParams before, after;
};

}  // namespace cmds

// A detection command from the params before the drag (the preview's base while one
// runs); the preview ends. The caller sets the new value in `after`.
std::unique_ptr<cmds::DetectionCmd> detectionCommand(EditViewModel& model);
// Records a detection commit (merged into the previous step when the model says so),
// or, when its value is unchanged, drops it: the params from before the drag come back
// and a ranged re-detection is done over the whole timeline.
void recordDetection(EditViewModel& model, std::unique_ptr<cmds::DetectionCmd> command, bool wasPreviewing,
                     bool differs, const char* name);

}  // namespace kv6::ui::edit
