#pragma once
// The hit editor's undo commands. Each is built by its caller and handed to
// EditViewModel::run. Commands marked appliedLive record a drag whose values are
// already in place: their first perform only records. Message thread only.
#include "ui/edit/model/EditCommands.h"
#include "ui/edit/model/EditViewModel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::edit::cmds {

// Adds or removes one hit: kind 0 remove a hit, 1 add a hit, 2 remove an added hit.
class SimpleEditCmd final : public HitMapCmdBase {
public:
    SimpleEditCmd(std::uint8_t k, std::uint8_t l, std::int64_t t, float v = 0.0f) : kind(k), lane(l), time(t), velocity(v) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override;

    std::uint8_t kind;
    std::uint8_t lane;
    std::int64_t time;
    float velocity;
    std::int64_t addValue = 0;
    std::uint32_t editId = 0;
};

// A velocity-map or envelope drag over one or more layers.
class PanelGestureCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return isEnvelope ? "Envelope" : "Velocity"; }

    std::vector<PanelGestureEntry> entries;
    bool appliedLive = false;
    bool isEnvelope = false;
};

class HatLadderCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return undoName; }

    std::int32_t lane = 0;
    std::uint16_t maskBefore = 0, maskAfter = 0;
    std::array<std::uint8_t, 15> splitsBefore{}, splitsAfter{};
    std::array<std::uint8_t, 16> samplesBefore{}, samplesAfter{};
    std::string undoName = "Reorder ladder";
};

// A pedal-ladder cut drag: the lane's 15 cut bytes before and after it.
class HatBoundsGestureCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Pedal position"; }

    std::int32_t lane = 0;
    std::array<std::uint8_t, 15> cutsBefore{}, cutsAfter{};
    bool appliedLive = true;  // the drag already wrote the after cuts
};

class TomAutoRoutesCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Tom sounds"; }

    std::int32_t lane = 3;
    std::array<std::uint8_t, 4> routesBefore{}, routesAfter{};
};

// One engine field of a lane. Fields 6 and 7 (kit threshold and detail) belong to no
// input-mode family.
class EngineCmd final : public EditCmdBase {
public:
    EngineCmd(EngineField f, std::int32_t l, float b, float a, bool live = false)
        : field(static_cast<std::uint8_t>(f)), lane(l), before(b), after(a), appliedLive(live)
    {
    }
    bool modeScoped() const override { return field != 6 && field != 7; }
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Zem setting"; }

    std::uint8_t field;
    std::int32_t lane;
    float before, after;
    bool appliedLive;
};

// One value of a stacked slot; the slot is found again by its key when it moved.
class StackValueCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Stack setting"; }

    std::int32_t lane = 0;
    std::int32_t slot = 0;
    std::int32_t kind = 0;
    StackValue before, after;
    bool appliedLive = false;
    std::uint64_t key = 0;
};

// One panel field of a layer (setPanelValue's routing).
class PanelCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override { return "Panel setting"; }

    std::uint8_t field = 0;
    std::int32_t row = 0;  // the channel
    LayerRef target;
    std::uint64_t key = 0;
    float before = 0.0f, after = 0.0f;
    bool appliedLive = false;
};

// The six channel levels of a layer.
class LayerTrimsCmd final : public EditCmdBase {
public:
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override { return "Channel trims"; }

    LayerRef target;
    std::uint64_t key = 0;
    Trims before{}, after{};
    bool skipFirstPerform = true;
};

// A re-detect of one lane over a range; undo swaps the stored map back or detects
// again. No input-mode family.
class RedetectCmd final : public EditCmdBase {
public:
    bool modeScoped() const override { return false; }
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Re-detect"; }

    std::uint8_t lane = 0;
    std::int64_t start = 0, end = 0;
    DetectSettings settings;
};

// The detector settings of a re-detect from the backend's detection values and options.
DetectSettings redetectSettingsFrom(EditBackend& backend);

}  // namespace kv6::ui::edit::cmds
