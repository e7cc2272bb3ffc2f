#pragma once
// The kit-editor commands the overlay's own hooks run. Message thread only.
#include "ui/zemedit/ZemCmd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic {

// "Set room channel default level": the layer's default level becomes the new level;
// undo restores what the layer held before (also an absent level).
class SetChannelLevelCmd final : public ZemCmd {
public:
    SetChannelLevelCmd(std::uint32_t layerPosition, double level) : layer(layerPosition), level(level) {}
    bool apply(ZemEditModel& model) override;
    void revert(ZemEditModel& model) override;
    std::uint64_t footprint() const override { return 32; }
    const char* name() const override { return "Set room channel default level"; }

private:
    std::uint32_t layer;
    double level;
    std::optional<double> before;
    bool captured = false;
};

// Commands whose bodies belong to the kit edit commands: until they exist they change
// nothing, and the view-model records nothing for them.
class SetFlagCmd final : public ZemCmd {
public:
    SetFlagCmd(std::uint64_t sampleId, char field, bool value) : id(sampleId), field(field), value(value) {}
    bool apply(ZemEditModel& model) override;
    void revert(ZemEditModel&) override {}
    std::uint64_t footprint() const override { return sizeof(*this); }
    const char* name() const override { return field == 's' ? "Solo sample" : "Mute sample"; }

    std::uint64_t id;
    char field;  // 'm' mute, 's' solo
    bool value;
};

class RenameBandCmd final : public ZemCmd {
public:
    RenameBandCmd(std::int32_t groupIndex, std::string newName) : group(groupIndex), text(std::move(newName)) {}
    bool apply(ZemEditModel& model) override;
    void revert(ZemEditModel&) override {}
    std::uint64_t footprint() const override { return sizeof(*this) + text.size(); }
    const char* name() const override { return "Rename dynamic group"; }

    std::int32_t group;
    std::string text;
};

class SetBoundsCmd final : public ZemCmd {
public:
    explicit SetBoundsCmd(std::vector<std::int32_t> newBounds) : bounds(std::move(newBounds)) {}
    bool apply(ZemEditModel& model) override;
    void revert(ZemEditModel&) override {}
    std::uint64_t footprint() const override { return sizeof(*this) + bounds.size() * sizeof(std::int32_t); }
    const char* name() const override { return "Move dynamics boundary"; }

    std::vector<std::int32_t> bounds;
};

class MoveSamplesCmd final : public ZemCmd {
public:
    MoveSamplesCmd(std::vector<std::uint64_t> sampleIds, std::int32_t targetGroup)
        : ids(std::move(sampleIds)), group(targetGroup) {}
    bool apply(ZemEditModel& model) override;
    void revert(ZemEditModel&) override {}
    std::uint64_t footprint() const override { return sizeof(*this) + ids.size() * sizeof(std::uint64_t); }
    const char* name() const override { return "Move samples"; }

    std::vector<std::uint64_t> ids;
    std::int32_t group;
};

class DeleteBandCmd final : public ZemCmd {
public:
    explicit DeleteBandCmd(std::int32_t groupIndex) : group(groupIndex) {}
    bool apply(ZemEditModel& model) override;
    void revert(ZemEditModel&) override {}
    std::uint64_t footprint() const override { return sizeof(*this); }
    const char* name() const override { return "Delete dynamic group"; }

    std::int32_t group;
};

}  // namespace kv6::ui::zemedit::logic
