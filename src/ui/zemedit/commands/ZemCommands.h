#pragma once
// The kit editor's command family: every change to the working kit is one of these,
// run through ZemEditViewModel::execute. Each captures at build time what it needs to
// do and undo its change; apply and revert bump the revisions the overlay watches.
// A command whose sample, band or entry is gone refuses (false) and changes nothing.
// Message thread only; apply and revert may allocate.
//
// The model's names against the command descriptions: rows are `samples`, the id
// index `sampleIndex`, band keys `bandOrder`, placement buckets `Cell`, stamps
// `serial`, room channels `layers`, the unmeasured set `pending`, touched ids
// `changedSamples`, the live count `sampleCounter`; the placement revision is
// `samplesRevision` (what re-indexing watches) and the sample-set revision
// `contentRevision`.
#include "ui/zemedit/model/ZemCmd.h"
#include "ui/zemedit/model/ZemEditModel.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic {

// The steps the commands share. Message thread.
// Bumps the band's revision when the key is in the band order.
void bumpBand(ZemEditModel& model, std::uint32_t bandKey);
void bumpAllBands(ZemEditModel& model);
// Appends the id to the touched list (not 0).
void touchSample(ZemEditModel& model, std::uint64_t id);
// The definition commands' sequence: structure, edit count, sample-set and placement
// revisions, cached row.
void bumpCounters(ZemEditModel& model);
// The 64-bit filter selection: room channel in the low half, articulation in the high.
std::uint64_t packFilter(const ZemEditModel& model);
void unpackFilter(ZemEditModel& model, std::uint64_t packed);

// "Set room channel default level": the default level becomes the new level; undo
// writes the old one, also present when the channel had none before.
class SetChannelLevelCmd final : public ZemCmd {
public:
    SetChannelLevelCmd(std::uint32_t layerPosition, double oldLevel, double newLevel)
        : layer(layerPosition), oldLevel(oldLevel), newLevel(newLevel) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, newLevel); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, oldLevel); }
    std::uint64_t footprint() const override { return 32; }
    const char* name() const override { return "Set room channel default level"; }

private:
    bool write(ZemEditViewModel& vm, double level) const;
    std::uint32_t layer;
    double oldLevel, newLevel;
};

class AddSampleCmd final : public ZemCmd {
public:
    // The row carries its uid, band and stamp; `audio` is the added buffer (may be
    // null), kept in the view model while the sample is in the kit.
    AddSampleCmd(Sample row, std::uint64_t audioBytes,
                 std::shared_ptr<const ZemEditViewModel::AddedPcm> audio = nullptr)
        : row(std::move(row)), audioBytes(audioBytes), audio(std::move(audio)) {}
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override { return row.name.size() + audioBytes + 288; }
    const char* name() const override { return "Add sample"; }

    Sample row;
    std::uint64_t audioBytes = 0;
    std::int64_t rowIndex = -1;
    std::shared_ptr<const ZemEditViewModel::AddedPcm> audio;
};

class ReplaceAudioCmd final : public ZemCmd {
public:
    struct AudioState {
        std::uint64_t rate = 44100, bits = 16, channels = 1, frames = 0;
        double level = 0.0;
        std::int32_t editedAudioIndex = -1;
        std::uint64_t playStart = 0, playEnd = 0;
        fmt::Hash16 contentHash{};
        bool hasContentHash = false;
        HitStrength measure;
        double peak = 0.0;
    };
    // The sample's current audio state. Message thread.
    static AudioState stateOf(const Sample& s);

    ReplaceAudioCmd(std::uint64_t id, AudioState before, AudioState after)
        : id(id), before(std::move(before)), after(std::move(after)) {}
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override { return 304; }
    const char* name() const override { return "Edit sample audio"; }

    std::uint64_t id;
    AudioState before, after;

private:
    bool write(ZemEditViewModel& vm, const AudioState& state);
};

class SetBoundsCmd final : public ZemCmd {
public:
    SetBoundsCmd(std::vector<std::int32_t> oldBounds, std::vector<std::int32_t> newBounds,
                 std::vector<double> oldCentres, std::vector<double> newCentres)
        : oldBounds(std::move(oldBounds)), newBounds(std::move(newBounds)), oldCentres(std::move(oldCentres)),
          newCentres(std::move(newCentres)) {}
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override
    {
        return 4 * (oldBounds.size() + newBounds.size()) + 8 * (oldCentres.size() + newCentres.size()) + 104;
    }
    const char* name() const override { return "Move dynamics boundary"; }

    std::vector<std::int32_t> oldBounds, newBounds;
    std::vector<double> oldCentres, newCentres;
};

class MoveSamplesCmd final : public ZemCmd {
public:
    struct Entry {
        std::uint64_t id = 0;
        std::uint32_t fromBand = 0, toBand = 0;
        std::uint64_t fromStamp = 0, toStamp = 0;
        bool fromLocked = false, toLocked = false;
        bool applyLock = false;
    };
    explicit MoveSamplesCmd(std::vector<Entry> entries) : entries(std::move(entries)) {}
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override { return 48 * entries.size() + 32; }
    const char* name() const override { return "Move samples"; }

    std::vector<Entry> entries;
};

class AssignFieldCmd final : public ZemCmd {
public:
    AssignFieldCmd(std::uint64_t id, char field, std::uint32_t oldValue, std::uint32_t newValue,
                   std::uint64_t oldStamp, std::uint64_t newStamp)
        : id(id), field(field), oldValue(oldValue), newValue(newValue), oldStamp(oldStamp), newStamp(newStamp) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, newValue, newStamp); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, oldValue, oldStamp); }
    std::uint64_t footprint() const override { return 56; }
    const char* name() const override { return "Reassign sample"; }

    std::uint64_t id;
    char field;  // 'l' room channel, 'a' articulation
    std::uint32_t oldValue, newValue;
    std::uint64_t oldStamp, newStamp;

private:
    bool write(ZemEditViewModel& vm, std::uint32_t value, std::uint64_t stamp) const;
};

class SetFlagCmd final : public ZemCmd {
public:
    SetFlagCmd(std::uint64_t id, char field, bool oldValue, bool newValue)
        : id(id), field(field), oldValue(oldValue), newValue(newValue) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, newValue); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, oldValue); }
    std::uint64_t footprint() const override { return 24; }
    // Names the flag, not the direction: unmuting is "Mute sample" too.
    const char* name() const override { return field == 's' ? "Solo sample" : "Mute sample"; }

    std::uint64_t id;
    char field;  // 'm' mute, 's' solo
    bool oldValue, newValue;

private:
    bool write(ZemEditViewModel& vm, bool value) const;
};

class SetSortLockCmd final : public ZemCmd {
public:
    SetSortLockCmd(std::uint64_t id, bool oldValue, bool newValue) : id(id), oldValue(oldValue), newValue(newValue) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, newValue); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, oldValue); }
    std::uint64_t footprint() const override { return 24; }
    const char* name() const override { return newValue ? "Preserve dynamic assignment" : "Allow automatic sorting"; }

    std::uint64_t id;
    bool oldValue, newValue;

private:
    bool write(ZemEditViewModel& vm, bool value) const;
};

class RemoveSamplesCmd final : public ZemCmd {
public:
    struct Entry {
        std::uint64_t id = 0;
        std::uint32_t bandKey = 0;
        std::uint64_t stamp = 0;
    };
    explicit RemoveSamplesCmd(std::vector<Entry> entries) : entries(std::move(entries)) {}
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override { return 24 * entries.size() + 32; }
    const char* name() const override { return "Delete sample"; }

    std::vector<Entry> entries;
};

class RenameBandCmd final : public ZemCmd {
public:
    RenameBandCmd(std::uint32_t bandKey, std::string oldName, std::string newName)
        : bandKey(bandKey), oldName(std::move(oldName)), newName(std::move(newName)) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, newName); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, oldName); }
    std::uint64_t footprint() const override { return oldName.size() + newName.size() + 64; }
    const char* name() const override { return "Rename dynamic"; }

    std::uint32_t bandKey;
    std::string oldName, newName;

private:
    bool write(ZemEditViewModel& vm, const std::string& text) const;
};

class DeleteBandCmd final : public ZemCmd {
public:
    DeleteBandCmd() : moves({}) {}
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override
    {
        return 320 + 48 * moves.entries.size() + bandName.size() + 4 * (oldBounds.size() + newBounds.size()) +
               8 * (oldCentres.size() + newCentres.size());
    }
    const char* name() const override { return "Delete dynamic"; }

    std::int32_t index = 0;
    std::uint32_t bandKey = 0;
    std::uint32_t targetBandKey = 0;
    std::string bandName;
    double bandCentre = 0.0;
    std::optional<fmt::DynamicsEntry> bandRecord;
    MoveSamplesCmd moves;
    std::vector<std::int32_t> oldBounds, newBounds;
    std::vector<double> oldCentres, newCentres;
};

class AddBandCmd final : public ZemCmd {
public:
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override
    {
        return sizeof(*this) + bandName.size() + 4 * (oldBounds.size() + newBounds.size()) +
               8 * (oldCentres.size() + newCentres.size());
    }
    const char* name() const override { return "Add dynamic"; }

    std::int32_t insertPosition = 0;
    std::uint32_t newId = 0;
    std::string bandName;
    std::vector<std::int32_t> oldBounds, newBounds;
    std::vector<double> oldCentres, newCentres;
};

class SetRoomPartnersCmd final : public ZemCmd {
public:
    struct Change {
        std::uint64_t roomId = 0;
        std::optional<std::uint64_t> before, after;
    };
    explicit SetRoomPartnersCmd(std::vector<Change> changes) : changes(std::move(changes)) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, true); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, false); }
    std::uint64_t footprint() const override { return 40 * changes.size() + 32; }
    const char* name() const override { return "Pair room samples"; }

    std::vector<Change> changes;

private:
    bool write(ZemEditViewModel& vm, bool forward) const;
};

class ReorderDefsCmd final : public ZemCmd {
public:
    ReorderDefsCmd(bool roomChannels, std::vector<std::uint64_t> oldIds, std::vector<std::uint64_t> newIds)
        : roomChannels(roomChannels), oldIds(std::move(oldIds)), newIds(std::move(newIds)) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, newIds); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, oldIds); }
    std::uint64_t footprint() const override { return 8 * (oldIds.size() + newIds.size()) + 64; }
    const char* name() const override { return roomChannels ? "Reorder room channels" : "Reorder articulations"; }

    bool roomChannels;
    std::vector<std::uint64_t> oldIds, newIds;

private:
    bool write(ZemEditViewModel& vm, const std::vector<std::uint64_t>& ids) const;
};

class RenameDefCmd final : public ZemCmd {
public:
    RenameDefCmd(std::uint64_t id, std::string oldName, std::string newName)
        : id(id), oldName(std::move(oldName)), newName(std::move(newName)) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, newName); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, oldName); }
    std::uint64_t footprint() const override { return oldName.size() + newName.size() + 64; }
    const char* name() const override { return "Rename articulation"; }

    std::uint64_t id;
    std::string oldName, newName;

private:
    bool write(ZemEditViewModel& vm, const std::string& text) const;
};

class DeleteDefCmd final : public ZemCmd {
public:
    // Row index in the low 32 bits; bit 32 set when the sample belongs to the entry.
    using AffectedSample = std::uint64_t;
    static constexpr std::uint64_t kBelongs = std::uint64_t{1} << 32;

    // The command for deleting entry `index` of the list as the model stands: every live
    // sample at or above the index, in row order. Message thread; allocates.
    static std::unique_ptr<DeleteDefCmd> make(const ZemEditModel& model, bool roomChannels, std::uint32_t index,
                                              bool onlyAbove = false);

    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override { return savedEntry.name.size() + 8 * affected.size() + 168; }
    const char* name() const override { return roomChannels ? "Delete room channel" : "Delete articulation"; }

    bool roomChannels = false;
    std::uint32_t index = 0;
    Def savedEntry;
    std::vector<AffectedSample> affected;
    std::uint64_t savedSelection = 0;
};

class AddDefCmd final : public ZemCmd {
public:
    AddDefCmd(bool roomChannels, std::string text, std::uint64_t id, std::optional<std::uint64_t> roomSlot = {},
              bool numbered = false, std::uint64_t preferredNumber = 0)
        : roomChannels(roomChannels), text(std::move(text)), id(id), roomSlot(roomSlot), numbered(numbered),
          preferredNumber(preferredNumber) {}
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override { return text.size() + 80; }
    const char* name() const override { return roomChannels ? "Add layer" : "Add articulation"; }

    bool roomChannels;
    std::string text;
    std::uint64_t id;
    std::optional<std::uint64_t> roomSlot;
    bool numbered;
    std::uint64_t preferredNumber;
};

class ShowLayerCmd final : public ZemCmd {
public:
    explicit ShowLayerCmd(std::uint32_t layerPosition) : layer(layerPosition) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, 1); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, 0); }
    std::uint64_t footprint() const override { return 16; }
    const char* name() const override { return "Add room channel"; }

    std::uint32_t layer;

private:
    bool write(ZemEditViewModel& vm, std::uint8_t shown) const;
};

class SetDrumTypeCmd final : public ZemCmd {
public:
    SetDrumTypeCmd(std::uint8_t oldType, std::uint8_t newType) : oldType(oldType), newType(newType) {}
    bool apply(ZemEditViewModel& vm) override { return write(vm, newType); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, oldType); }
    std::uint64_t footprint() const override { return 16; }
    const char* name() const override { return "Set drum type"; }

    std::uint8_t oldType, newType;

private:
    bool write(ZemEditViewModel& vm, std::uint8_t type) const;
};

class NumberArticulationsCmd final : public ZemCmd {
public:
    bool apply(ZemEditViewModel& vm) override { return write(vm, false); }
    bool revert(ZemEditViewModel& vm) override { return write(vm, true); }
    std::uint64_t footprint() const override { return 80 + 8 * oldIds.size() + 8 * newIds.size() + wasNew.size(); }
    const char* name() const override { return "Number new articulations"; }

    std::vector<std::uint64_t> oldIds, newIds;
    std::vector<std::uint8_t> wasNew;

private:
    bool write(ZemEditViewModel& vm, bool reverting) const;
};

class PruneEmptyGroupsCmd final : public ZemCmd {
public:
    explicit PruneEmptyGroupsCmd(std::map<std::uint64_t, std::uint64_t> targets = {})
        : articulationTargets(std::move(targets)) {}
    // First apply: whether anything was pruned; later applies replay the same steps.
    bool apply(ZemEditViewModel& vm) override;
    bool revert(ZemEditViewModel& vm) override;
    std::uint64_t footprint() const override;
    const char* name() const override { return "Remove empty groups"; }

    std::vector<std::unique_ptr<ZemCmd>> subCommands;
    bool built = false;
    std::map<std::uint64_t, std::uint64_t> articulationTargets;
};

// Whether a group has no live sample, or a room channel or articulation is used by no
// live sample. Message thread.
bool hasEmptyGroups(const ZemEditModel& model);

}  // namespace kv6::ui::zemedit::logic
