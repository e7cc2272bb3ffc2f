#pragma once
// One quantize run of the piano roll: the notes to move onto a grid, collected into one
// BatchCmd, in steps of at most 128 keys. Nothing touches the model before the commit,
// which is refused when the model, its hit map or the selection changed meanwhile.
// Message thread only.
#include "midi/HostTimeMap.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/midiview/logic/NoteCommands.h"
#include "ui/midiview/logic/NoteEditor.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv6::ui::midiview {

struct QuantizeJob {
    static constexpr std::size_t kStepKeys = 128;

    std::vector<edit::HitKey> keys;
    std::vector<edit::HitKey> resultKeys;
    std::vector<edit::HitKey> savedSelection;
    std::unordered_map<std::uint64_t, Note> noteIndex;
    std::unordered_set<std::uint64_t> occupied, claimed, vacated;
    std::unique_ptr<logic::cmds::BatchCmd> batch;
    edit::EditBackend* backend = nullptr;
    const edit::HitMap* mapState = nullptr;
    std::int32_t mapRevision = 0;
    std::uint64_t changeCounter = 0;
    std::uint64_t hitMapSerial = 0;
    std::uint8_t viewMode = 0;
    double gridSamples = 0.0;
    std::shared_ptr<const midi::HostTimeMap> hostTimeMap;
    double divisionBeats = 0.25;
    float strength = 1.0f;
    std::size_t next = 0;
    int moved = 0;
    bool quantizeSelected = false;
    bool stale = false;

    // Whether the model and the selection are as they were at the start.
    bool unchanged(edit::EditViewModel& model, const std::vector<edit::HitKey>& selection) const;
    // Processes up to 128 keys; true while keys remain (false and stale on a change).
    bool step(edit::EditViewModel& model, const std::vector<edit::HitKey>& selection);
    // Commits the batch and the new selection through the editor; false when nothing
    // was recorded.
    bool finish(logic::NoteEditor& editor);
};

}  // namespace kv6::ui::midiview
