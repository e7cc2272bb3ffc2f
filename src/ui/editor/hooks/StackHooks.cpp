/*
 * Lists and edits the samples stacked in a lane, either in the live stack (view -1) or in a parked
 * set (0 or 1) kept for the other family. Settings changes share one path that checks the range,
 * picks the live or parked record and then publishes or logs. Adding and removing act on the live
 * stack instead, as undoable actions that carry a snapshot of the stack. Lanes run from 0 to 5 and
 * slots from 0 to 63, and both are checked before they index an array.
 */
#include "ui/editor/hooks/EditPageHooks.h"

#include "format/instruments/Instrument.h"
#include "ui/session/StackHistoryAction.h"

#include <algorithm>

namespace kv6::editorhooks {

namespace {

namespace kit = state::kit;

// Does not check lane or slot, so callers must have them in range. Null means no cells or nothing
// loaded in that slot.
const Instrument* loadedAt(const EditPageRoom& room, int lane, int slot)
{
    if (room.cells == nullptr)
        return nullptr;
    return room.cells->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(slot)].load();
}

std::string stem(const std::string& path)
{
    std::string name = kit::kitFileName(path);
    // Only the last dot counts: "snare.v2.wav" gives "snare.v2". A name that starts with its only
    // dot, such as ".wav", is kept whole, as cutting it would leave nothing to show.
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

ui::edit::EditBackend::StackSlotInfo infoOf(int slot, const kit::StackEntry& e, const Instrument* loaded)
{
    ui::edit::EditBackend::StackSlotInfo info;
    info.slot = slot;
    info.name = stem(e.path);
    info.model = loaded;
    info.level = e.data.level;
    // Keeps the low four bits, the same range setStackGroup writes: 0x13 is shown as 3.
    info.byteSetting = static_cast<std::uint8_t>(e.data.classMask & 15);
    info.key = e.data.value;
    info.ownTune = e.data.pitchOn != 0;
    info.pitch = e.data.pitch;
    info.speed = e.data.speed;
    info.locked = e.data.pitchLock != 0;
    return info;
}

// The parked stack a view of the other family edits: set 1 the lane's Kit stack, set
// 0 the single slot's, for the single-kit lane only; null when not captured.
kit::LaneStackState* parkedStack(const EditPageRoom& room, int set, int lane)
{
    if (room.stacks == nullptr || lane < 0 || lane > 5)
        return nullptr;
    kit::LaneStackState* s = nullptr;
    if (set == 1)
        s = &room.stacks->kitParked[static_cast<std::size_t>(lane)];
    else if (set == 0 && lane == room.singleLane())
        s = &room.stacks->singleParked;
    return s != nullptr && s->present != 0 ? s : nullptr;
}

// One settings change: live into the record and the render's tables, parked into the
// parked record with event 310.
template <class Change>
void changeSlot(const EditPageRoom& room, int viewed, int lane, int slot, bool levelTables, Change&& change)
{
    // Out-of-range requests end before any indexing and without an event.
    if (room.stacks == nullptr || lane < 0 || lane > 5 || slot < 0 || slot > 63)
        return;
    if (viewed == -1) {
        kit::LaneStack& stack = room.stacks->stacks[static_cast<std::size_t>(lane)];
        change(stack[static_cast<std::size_t>(slot)].data);
        // Follows the change because it works from the stack just edited, and precedes the publish
        // so that the lane is published once, with everything in place.
        if (levelTables && room.stacks->setParameter)
            kit::setStackLevel(stack, lane, slot, room.stacks->setParameter);
        room.stacks->publish(lane);
        return;
    }
    // A view that does not match the current mode changes nothing and logs nothing, unlike a
    // missing parked entry, which is logged as not written.
    if (!viewsParkedSet(viewed, room.kitMode()))
        return;
    bool written = false;
    if (kit::LaneStackState* parked = parkedStack(room, viewed, lane)) {
        kit::StackEntry& e = parked->entries[static_cast<std::size_t>(slot)];
        // Absent entries and class entries are left alone, the same ones the parked list hides.
        if (e.present != 0 && !e.isClassEntry()) {
            change(e.data);
            written = true;
        }
    }
    // The last two values are complements: a write to set 1, lane 2 logs 1, 3, 2, 1, 0, and one
    // that found no entry logs 1, 3, 2, 0, 1.
    room.log(kParkedWriteEvent,
             diag::EventValues().add(viewed).add(3).add(lane).add(written ? 1 : 0).add(written ? 0 : 1));
}

}  // namespace

core::StackEditSite stackEditSite(const EditPageRoom& room)
{
    core::StackEditSite site;
    site.stacks = room.stacks;
    // Kit mode as the input-mode parameter says (missing: Kit).
    site.kitModeNow = [params = room.parameters] {
        // Looked up at each call, so the answer follows a later mode switch. The parameter pointer
        // is captured by value and does not depend on the room's lifetime.
        const std::atomic<float>* mode = params != nullptr ? params->getRawParameterValue("input.mode") : nullptr;
        return mode == nullptr || mode->load() >= 1.5f;
    };
    // Captures the room by reference, so the room must outlive this site and whatever keeps the
    // callback, such as a host made from it.
    site.focusLane = [&room] { return room.singleLane(); };
    if (room.stacks != nullptr)
        site.sessionRate = room.stacks->sessionRate;
    site.event = room.event;
    return site;
}

std::vector<ui::edit::EditBackend::StackSlotInfo> stackSlotList(const EditPageRoom& room, int viewed, int lane)
{
    std::vector<ui::edit::EditBackend::StackSlotInfo> out;
    if (room.stacks == nullptr || lane < 0 || lane > 5)
        return out;
    const kit::LaneStack& live = room.stacks->stacks[static_cast<std::size_t>(lane)];
    if (viewed == -1) {
        for (int slot = 0; slot < 64; ++slot) {
            const kit::StackEntry& e = live[static_cast<std::size_t>(slot)];
            const Instrument* loaded = loadedAt(room, lane, slot);
            // A live slot is listed only once its instrument is loaded. Skipped slots leave gaps,
            // so use the slot number in the entry, not its position in the list.
            if (loaded == nullptr || e.path.empty() || e.isClassEntry())
                continue;
            out.push_back(infoOf(slot, e, loaded));
        }
        return out;
    }
    if (!viewsParkedSet(viewed, room.kitMode()))
        return out;
    const kit::LaneStackState* parked = parkedStack(room, viewed, lane);
    if (parked == nullptr)
        return out;
    for (int slot = 0; slot < 64; ++slot) {
        const kit::StackEntry& e = parked->entries[static_cast<std::size_t>(slot)];
        if (e.present == 0 || e.isClassEntry() || e.path.empty())
            continue;
        // The cells hold the live stack's instruments, so a parked entry may borrow one only when
        // the live slot has the same path. Otherwise it is still listed, with a null model.
        const bool same = live[static_cast<std::size_t>(slot)].path == e.path;
        out.push_back(infoOf(slot, e, same ? loadedAt(room, lane, slot) : nullptr));
    }
    return out;
}

void setStackLevel(const EditPageRoom& room, int viewed, int lane, int slot, int level)
{
    // Clamped before the narrowing: 300 becomes 100, where a bare cast would wrap it to 44.
    const auto v = static_cast<std::uint8_t>(std::clamp(level, 0, 100));
    changeSlot(room, viewed, lane, slot, true, [v](kit::StackEntryData& d) { d.level = v; });
}

void setStackVelocity(const EditPageRoom& room, int viewed, int lane, int slot, int low, int high)
{
    // The high end is settled first and then caps the low end, so the range never inverts: 90 to
    // 60 becomes 60 to 60, and -3 to 200 becomes 0 to 127.
    const int hi = std::clamp(high, 0, 127);
    const int lo = std::clamp(low, 0, hi);
    changeSlot(room, viewed, lane, slot, true, [lo, hi](kit::StackEntryData& d) {
        d.velLo = static_cast<std::uint8_t>(lo);
        d.velHi = static_cast<std::uint8_t>(hi);
    });
}

void setStackGroup(const EditPageRoom& room, int viewed, int lane, int slot, std::uint8_t group)
{
    const auto g = static_cast<std::uint8_t>(group & 15);
    // Passes false for the level tables, so a live change is published without recomputing levels.
    changeSlot(room, viewed, lane, slot, false, [g](kit::StackEntryData& d) { d.classMask = g; });
}

void stackEdit(const EditPageRoom& room, ui::shell::UndoHost& host, bool remove, int lane, int slot,
               std::function<void(const juce::String&)> onError, std::function<void()> onChanged)
{
    if (room.stacks == nullptr || lane < 0 || lane > 5)
        return;
    const kit::LaneStack& stack = room.stacks->stacks[static_cast<std::size_t>(lane)];
    // Only a removal needs a present, loaded slot; an add ignores the slot argument.
    if (remove && (slot < 0 || slot > 63 || stack[static_cast<std::size_t>(slot)].present == 0 ||
                   loadedAt(room, lane, slot) == nullptr))
        return;
    // Opened before the action is performed, so that the edit is an undo step of its own under
    // this name.
    host.history.beginNewTransaction(remove ? "Remove stacked sample" : "Add stacked sample");
    auto action = std::make_unique<core::StackHistoryAction>();
    const core::StackEditSite site = stackEditSite(room);
    action->host = core::makeStackHost(site);
    action->kind = remove ? core::StackHistoryAction::remove : core::StackHistoryAction::add;
    action->lane = lane;
    action->entryIndex = remove ? slot : -1;
    action->madeOutsideKitMode = !site.kitMode();
    action->onError = std::move(onError);
    action->onChanged = std::move(onChanged);
    if (room.cells != nullptr)
        action->before = core::StackHistoryAction::readStack(stack, *room.cells, lane);
    // The expected result is built by position, with later entries moving down one: removing slot
    // 1 from A, B, C leaves A, C. The size test also covers an empty snapshot, as when there are
    // no cells. For an add, the after list is not filled here.
    if (remove && slot < static_cast<int>(action->before.size())) {
        action->after = action->before;
        action->after.erase(action->after.begin() + slot);
    }
    performStep(host, std::move(action));
}

void performStep(ui::shell::UndoHost& host, std::unique_ptr<juce::UndoableAction> action)
{
    // The history takes over the action through the raw pointer, even when it fails, so the action
    // must not be touched afterwards.
    if (host.history.perform(action.release())) {
        host.history.runNote();
        if (host.onChange)
            host.onChange();
    }
    // Reached after success and failure alike, so the next action does not join this step.
    host.history.beginNewTransaction();
}

}  // namespace kv6::editorhooks
