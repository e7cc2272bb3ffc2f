#pragma once
// The tom and hi-hat class slots of a lane: what one holds, and the undoable change
// that puts a newly built kit into one or takes its kit out so the class plays from
// the lane's main kit again. The action holds the kit that is to go in; after every
// run it holds what it replaced, so undo and redo swap the two, each first checking
// that the class slot still holds what the other direction left there.
#include "state/kitload/ClassSlotBuilds.h"
#include "ui/edit/model/EditBackend.h"
#include "ui/session/StackHistoryAction.h"
#include "ui/shell/UndoHost.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>

namespace kv6::core {

// The record of the class slot (lane, classIndex): the first record in use of the
// lane's class kind (2 on the hi-hat lane, 1 elsewhere) whose lowest class bit is
// the class; -1 when there is none or the pair has no class slot. Message thread.
int classSlotRecord(const state::kit::LaneStackRoom& stacks, int lane, int classIndex) noexcept;
// The serial of the kit in that class slot; 0 when none. Message thread.
std::uint64_t classSlotIdentity(const state::kit::LaneStackRoom& stacks, int lane, int classIndex) noexcept;
// What the class slot holds: kit name without extension, the stored articulation and,
// for a kit with two or more articulations with samples, the name of the one it
// plays. Anything out of range or absent gives the empty info. Message thread.
ui::edit::EditBackend::ClassSlotInfo classSlotInfo(const state::kit::LaneStackRoom& stacks, int lane,
                                                    int classIndex);

class ClassSlotHistoryAction final : public juce::UndoableAction {
public:
    StackEditSite site;
    int lane = 0;
    int classIndex = 0;
    bool isHat = false;
    bool createdOutsideKit = false;
    bool firstRun = true;
    bool dead = false;
    std::function<void(const juce::String&)> onRefused;
    std::function<void()> onChanged;
    state::RetainedStackSlot held;
    std::uint64_t expectBeforePerform = 0;
    std::uint64_t expectBeforeUndo = 0;

    ClassSlotHistoryAction() = default;
    // What `held` still owns goes to the lane's retire list. Message thread.
    ~ClassSlotHistoryAction() override;

    // Message thread; locks, allocates (a rate rebuild decodes).
    bool perform() override { return apply(expectBeforePerform, true); }
    bool undo() override { return apply(expectBeforeUndo, false); }
    int getSizeInUnits() override { return 10; }
    bool apply(std::uint64_t expected, bool isPerform);

private:
    bool refuse(bool wasFirst);
};

// Records one class-slot change in the undo host: "Hi-hat ZEM" / "Tom ZEM" for a
// record in use, "Hi-hat back on the ZEM" / "Tom back on the ZEM" for a clear.
// A pair without a class slot retires the slot's kit and records nothing; so does
// a clear of a class slot that holds no kit. Message thread; locks, allocates.
void applyClassSlotEdit(const StackEditSite& site, ui::shell::UndoHost& host, int lane, int classIndex,
                        state::RetainedStackSlot slot, std::function<void(const juce::String&)> onRefused,
                        std::function<void()> onChanged);

}  // namespace kv6::core
