#pragma once
// The hit-map commands the edit view and the MIDI page share: folded edits of one hit
// (move, velocity, sample choice, note length), replacements of added hits, the lane
// reset, batches of hit commands with their selection, and the mouse drag of a
// detected hit. Each appends backend events, withdraws them by id, or both, and keeps
// what it needs to put the log back. Message thread only; nothing here locks.
//
// An undo or redo that finds the hit it acts on changed answers true, changes nothing
// and writes one log line: a false would make the undo manager clear the shared
// history, parameter and mixer steps included.
#include "ui/edit/model/EditCommands.h"
#include "ui/edit/model/EditViewModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::edit::cmds {

// One folded edit of a hit: kind 2 move, 3 velocity, 4 sample and drum choice,
// 5 note length. Later edits of the same kind and hit merge into one.
class FoldEditCmd final : public HitMapCmdBase {
public:
    FoldEditCmd(std::uint8_t k, const HitKey& at) : kind(k), key(at) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override;

    std::uint8_t kind;
    HitKey key;
    std::int64_t value = 0;  // applied: move offset, sample index or length
    float velocity = 0.0f;   // applied (kind 3)
    bool hadPrevious = false;
    std::int64_t previousValue = 0;
    float previousVelocity = 0.0f;
    std::uint32_t eventId = 0;
    bool prepared = false;
    std::int64_t delta = 0;  // kind 2 shift, kind 4 sample index, kind 5 length
    float velocityDelta = 0.0f;
    std::uint8_t drum = 0;
    bool drumGiven = false;
    std::uint8_t appliedDrum = 255;
    std::uint8_t previousDrum = 255;

    // Appends this kind's event with the given values; the new id, 0 when refused.
    std::uint32_t append(EditBackend& backend, std::int64_t v, float vel, std::uint8_t d) const;
    // Re-creates the event this edit replaced, under its old id where the backend
    // allows, after the backend refused the edit itself.
    void putBack(EditBackend& backend, std::uint32_t previousId) const;
};

// Replaces an added hit by one at a new key or with a new velocity or drum.
class ReplaceAddedCmd final : public HitMapCmdBase {
public:
    ReplaceAddedCmd(const HitKey& from, const HitKey& to, float v, const char* text)
        : oldKey(from), newKey(to), velocity(v), undoName(text)
    {
    }
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return undoName != nullptr ? undoName : ""; }

    HitKey oldKey, newKey;
    float velocity;
    std::uint8_t drum = 255;
    bool drumGiven = false;
    float savedVelocity = 0.55f;
    std::int64_t savedLength = 0;
    std::uint8_t savedDrum = 255;
    float savedFeature = -1.0f;
    bool saved = false;
    bool hadExactRemovals = false;
    const char* undoName;
};

// Resets every removal, move and velocity edit of one lane; added hits, choices and
// note lengths stay. Undo re-creates them under their old ids.
class RestoreRemovedCmd final : public HitMapCmdBase {
public:
    struct SavedEdit {
        std::uint8_t kind = 0;
        std::int64_t frame = 0;
        std::int64_t value = 0;
        float velocity = 0.0f;
        std::uint32_t id = 0;
    };
    explicit RestoreRemovedCmd(std::uint8_t l) : lane(l) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return resetName; }

    std::uint8_t lane;
    std::vector<SavedEdit> savedEdits;
    std::string resetName = "Reset hits";
    bool performed = false;
};

// Several hit commands as one step, with the selection to show after perform and undo
// (the first key the primary selection). A part that fails takes back the parts before
// it, so no applied edit is left without its undo step.
class HitBatchCmd final : public HitMapCmdBase {
public:
    explicit HitBatchCmd(std::string text) : batchName(std::move(text)) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return batchName; }

    std::string batchName;
    std::vector<std::unique_ptr<EditCmdBase>> parts;
    std::vector<HitKey> selectionKeys;
    bool performed = false;

private:
    void restoreSelection(EditViewModel& model) const;
};

// A mouse drag of a detected hit: a move by the time delta and an absolute velocity.
class DragCmd final : public HitMapCmdBase {
public:
    DragCmd(const HitKey& k, std::int64_t d, std::optional<float> v)
        : key(k), timeDelta(d), velocity(v.value_or(0.0f)), hasVelocity(v.has_value())
    {
    }
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Drag hit"; }

    HitKey key;
    std::int64_t timeDelta;
    float velocity;
    bool hasVelocity;
    std::unique_ptr<FoldEditCmd> moveCmd;
    std::unique_ptr<FoldEditCmd> velocityCmd;
    bool performed = false;
};

// The command that gives one hit a drum (-1 none, 0..3), or null when nothing would
// change: a fold of kind 4 back to the automatic sample for a detected hit, a
// replacement named `text` for an added one.
std::unique_ptr<EditCmdBase> makeChooseDrumCmd(EditViewModel& model, const HitKey& key, int drum, const char* text);

// The edit log's lookups; every scan runs over the whole log and the last match wins.
// The add event of a key (kind 1; also by creation frame when the backend moved it).
const HitEvent* addEventOf(const HitMap& map, const HitKey& key);
// The removal of a detected hit at the key (kind 0), by the same rule as the add event.
const HitEvent* removalEventOf(const HitMap& map, const HitKey& key);
// The last removal of an added hit at the key.
const HitEvent* exactRemovalOf(const HitMap& map, const HitKey& key);
// The last event of a kind at exactly the key.
const HitEvent* lastEventAt(const HitMap& map, std::uint8_t kind, const HitKey& key);

// The one log line of a step that found its hit changed.
void noteStaleStep(EditViewModel& model, const std::string& step, bool undoing);

}  // namespace kv6::ui::edit::cmds
