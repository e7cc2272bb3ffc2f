#pragma once
// The hit editor's undo commands: the interface every change is made through, the
// wrappers that bind a command to the hit-map bank or input-mode family it was made
// in, and the bridge into a juce::UndoManager. Message thread only; nothing here
// locks. Commands are created by their callers and handed to EditViewModel::run.
#include "ui/edit/model/EditTypes.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv6::ui::edit {

class EditViewModel;

class EditCmdBase {
public:
    virtual ~EditCmdBase() = default;
    // True for every command that changes the hit map.
    virtual bool touchesHitMap() const { return false; }
    // True when the effect belongs to the input-mode family the command was made in.
    virtual bool modeScoped() const { return true; }
    virtual bool perform(EditViewModel& model) = 0;
    virtual bool undo(EditViewModel& model) = 0;
    // A command merging this one with a later one of the same kind, or null.
    virtual std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& /*later*/) const { return nullptr; }
    // The undo transaction name, UTF-8.
    virtual std::string name() const = 0;

    // The selection when the command was run; undo puts it back.
    std::optional<HitKey> selectionStamp;
    // The hit a hit-adding command added.
    std::optional<HitKey> addedKey;
};

// Base of every command that changes the hit map.
class HitMapCmdBase : public EditCmdBase {
public:
    bool touchesHitMap() const override { return true; }
};

// Where the runner records commands.
class HistorySink {
public:
    virtual ~HistorySink() = default;
    // Takes the command (leaving the pointer empty) or leaves it to the caller, who then
    // destroys it. name may be null. Message thread.
    virtual void record(std::unique_ptr<EditCmdBase>& command, EditViewModel& model, bool newTransaction,
                        const char* name) = 0;
    // True while the history undoes or redoes: a command recorded then would be lost.
    virtual bool replaying() const { return false; }
};

// Records into a juce::UndoManager: each command inside one VmAction; the change
// callback runs after every perform the manager accepted.
class JuceHistorySink final : public HistorySink {
public:
    JuceHistorySink(juce::UndoManager& history, std::function<void()> onPerformed = {})
        : undoManager(history), changed(std::move(onPerformed))
    {
    }
    void record(std::unique_ptr<EditCmdBase>& command, EditViewModel& model, bool newTransaction,
                const char* name) override;
    bool replaying() const override { return undoManager.isPerformingUndoRedo(); }

private:
    juce::UndoManager& undoManager;
    std::function<void()> changed;
};

// One command in the history. Every perform, undo and redo runs inside exactly one
// model batch, closed also when the command throws. Only the first perform may answer
// false (then the manager keeps no step): an undo or redo that fails is logged and
// answers true, since a false would make the manager clear the whole shared history.
// Message thread only; allocates the log line of a failure.
class VmAction final : public juce::UndoableAction {
public:
    VmAction(EditViewModel& m, std::unique_ptr<EditCmdBase> c) : model(&m), command(std::move(c)) {}
    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 16; }
    juce::UndoableAction* createCoalescedAction(juce::UndoableAction* next) override;

    EditViewModel* model;
    std::unique_ptr<EditCmdBase> command;
    bool performedOnce = false;

private:
    void noteFailedReplay(bool undoing) const;
};

// Binds a hit-map command to the bank that was current when it first ran.
class BankBoundEditCmd final : public EditCmdBase {
public:
    BankBoundEditCmd(std::unique_ptr<EditCmdBase> c, int b) : inner(std::move(c)), bank(b) {}
    bool perform(EditViewModel& model) override { return apply(model, false); }
    bool undo(EditViewModel& model) override { return apply(model, true); }
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override { return inner ? inner->name() : std::string(); }

    std::unique_ptr<EditCmdBase> inner;
    int bank;

private:
    bool apply(EditViewModel& model, bool undoing);
};

// Binds a lane-setting command to the input-mode family it was made in.
class ModeBoundEditCmd final : public EditCmdBase {
public:
    ModeBoundEditCmd(std::unique_ptr<EditCmdBase> c, int m) : inner(std::move(c)), mode(m) {}
    bool perform(EditViewModel& model) override { return apply(model, false); }
    bool undo(EditViewModel& model) override { return apply(model, true); }
    std::unique_ptr<EditCmdBase> coalesce(const EditCmdBase& later) const override;
    std::string name() const override { return inner ? inner->name() : std::string(); }

    std::unique_ptr<EditCmdBase> inner;
    int mode;

private:
    bool apply(EditViewModel& model, bool undoing);
};

}  // namespace kv6::ui::edit
