#pragma once
// The shell's undo service: one history for the whole editor, an optional second
// history of an open page overlay, hooks around a step, and the records that hold a
// parameter edit made in the other input mode.
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <string>

namespace kv6::ui::shell {

// Where an undone or redone edit of the input-mode set that is not live goes.
class ParkedRecords {
public:
    virtual ~ParkedRecords() = default;
    // The record set that is live now: 0, or 1 in kit input mode. Message thread.
    virtual int activeIndex() = 0;
    // 0: stored in the parked set (leave the live parameter alone); 1: not parked
    // there (apply it live); 2: refused (not finite). `value` is in real units.
    // Message thread.
    virtual int storeParked(int recordIndex, const std::string& paramId, float value) = 0;
    // Write a lane's parked entry of the other record set. Message thread.
    virtual bool storeParkedLaneValue(int recordIndex, int lane, int value, const std::string& key) = 0;
    virtual bool storeParkedLaneText(int recordIndex, int lane, const std::string& key) = 0;
};

namespace logic {

// An undo history that also carries a note callback; whoever performs or steps it
// successfully runs the callback (the editor raises the processor's change flag).
template <typename History>
class NotingHistory : public History {
public:
    NotingHistory() : History(30000, 30) {}
    std::function<void()> note;

    // Runs the note callback when set. Message thread.
    void runNote()
    {
        if (note)
            note();
    }
};

}  // namespace logic

// One recorded step of a lane's state: the first perform is the change already made;
// redo and undo restore the states taken after and before it. A step recorded in the
// other input-mode family goes to that family's parked entry (`park`, true when it was
// parked there); otherwise `apply` puts the state on the live lane. Message thread;
// allocates only at construction.
template <typename State>
class LaneStateStep : public juce::UndoableAction {
public:
    LaneStateStep(int l, State from, State to, const std::shared_ptr<ParkedRecords>& parked)
        : lane(l), before(std::move(from)), after(std::move(to)), records(parked),
          family(parked != nullptr ? parked->activeIndex() : -1)
    {
    }
    bool perform() override
    {
        if (first) {
            first = false;
            return true;
        }
        restore(after);
        return true;
    }
    bool undo() override
    {
        restore(before);
        return true;
    }
    int getSizeInUnits() override { return 64; }

protected:
    virtual void park(ParkedRecords& parked, int recordIndex, const State& state) = 0;
    virtual void apply(const State& state) = 0;
    const int lane;

private:
    void restore(const State& state)
    {
        if (const auto parked = records.lock(); parked != nullptr && family >= 0 && parked->activeIndex() != family) {
            park(*parked, family, state);
            return;
        }
        apply(state);
    }

    State before, after;
    bool first = true;
    std::weak_ptr<ParkedRecords> records;  // replaced records: the step applies live
    int family = -1;
};

struct UndoHost {
    // Run whenever the undo target or state changes (the title bar refreshes).
    std::function<void()> onChange;
    // Shared so that recorded steps hold it weakly: a step recorded over records
    // that were replaced since does nothing.
    std::shared_ptr<ParkedRecords> parked;
    logic::NotingHistory<juce::UndoManager> history;
    // When set, Undo and Redo act on this history instead.
    juce::UndoManager* alternativeHistory = nullptr;
    std::function<void()> beforeStep;
    std::function<void()> afterStep;

    // One undo (redo false) or redo step: on the alternative history when set,
    // otherwise on `history` between the before and after hooks (the after hook is
    // copied first, as the step may replace it; it runs also when the step throws, and
    // the exception travels on), noting a successful step; then onChange. Message thread.
    void step(bool redo);
};

}  // namespace kv6::ui::shell
