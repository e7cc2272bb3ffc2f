#pragma once
// The piano roll's commands over the hit map's edit log: add a note, delete or mute
// an added one, unmute, move an added note by re-adding it, move a detected hit to
// another lane, and batches of these as one undo step. Each appends backend events,
// withdraws them by id, or both, and keeps what it needs to put the log back. The
// folded edits and the replacement of added hits the hit editor shares are in
// ui/edit/model/HitMapCommands.h.
//
// Message thread only; nothing here locks. An undo or redo that finds its note
// changed by another edit answers true, changes nothing and writes one log line: a
// false would make the undo manager clear the shared history.
#include "ui/edit/model/EditCommands.h"
#include "ui/edit/model/EditViewModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::midiview::logic::cmds {

using edit::EditViewModel;
using edit::HitKey;

// What a command keeps of the add event it withdraws, to put the note back as it was.
struct SavedAdd {
    float velocity = 100.0f / 127.0f;
    std::int64_t length = 0;
    float feature = -1.0f;
    std::int32_t drum = -1;
    bool saved = false;
    bool hadExactRemovals = false;
    std::uint32_t id = 0;  // given back by undo
};

class AddNoteCmd final : public edit::HitMapCmdBase {
public:
    AddNoteCmd(const HitKey& k, float v, std::int64_t len, std::int32_t d) : key(k), velocity(v), length(len), drum(d) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Add note"; }

    HitKey key;
    float velocity;
    std::int64_t length;
    std::int32_t drum;  // -1 none
    std::uint32_t eventId = 0;
    bool performed = false;
};

// Deletes an added note; undo brings it back, muted when it was.
class RemoveAddCmd final : public edit::HitMapCmdBase {
public:
    explicit RemoveAddCmd(const HitKey& k) : key(k) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Delete note"; }

    HitKey key;
    SavedAdd kept;
};

// Withdraws the removal of a muted note; undo re-appends it under its old id.
class UnmuteCmd final : public edit::HitMapCmdBase {
public:
    explicit UnmuteCmd(const HitKey& k) : key(k) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Unmute note"; }

    HitKey key;
    std::uint32_t removalId = 0;
    std::uint8_t removalKind = 0;
    bool performed = false;
};

// Moves an added note to a new lane and time (or gives it a new velocity and length)
// by re-adding it.
class ReplaceAddCmd final : public edit::HitMapCmdBase {
public:
    ReplaceAddCmd(const HitKey& from, const HitKey& to, float v, std::int64_t len)
        : oldKey(from), newKey(to), velocity(v), length(len)
    {
    }
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Edit note"; }

    HitKey oldKey, newKey;
    float velocity;
    std::int64_t length;
    SavedAdd kept;
};

// Moves a detected hit to another lane: a removal at the old key and an add at the new.
// Its makers place it inside a BatchCmd, which holds the backend batch.
class RelaneDetectedCmd final : public edit::HitMapCmdBase {
public:
    RelaneDetectedCmd(const HitKey& from, const HitKey& to, float v, std::int64_t len)
        : oldKey(from), newKey(to), velocity(v), length(len)
    {
    }
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return "Move note"; }

    HitKey oldKey, newKey;
    float velocity;
    std::int64_t length;
    std::uint32_t removalId = 0;
    std::uint32_t addId = 0;
    bool performed = false;
};

// Several note commands as one undo step. A first perform that fails in any child
// takes back the children before it, so no applied edit is left without its step.
class BatchCmd final : public edit::HitMapCmdBase {
public:
    BatchCmd() = default;
    ~BatchCmd() override;
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return batchName; }

    std::string batchName = "Edit notes";
    std::vector<std::unique_ptr<edit::EditCmdBase>> children;
    bool selectAfter = false;
    HitKey selectKey;
    bool selectKeyFlag = false;
    // Receives the first perform's result, then is cleared (the runner's caller reads it).
    bool* firstResult = nullptr;
    bool performed = false;
};

// The undo name of a batch over `count` notes: "<verb> note" or "<verb> <count> notes".
std::string notesName(const char* verb, std::size_t count);

}  // namespace kv6::ui::midiview::logic::cmds
