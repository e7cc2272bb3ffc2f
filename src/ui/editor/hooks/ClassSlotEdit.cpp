/*
 * Changes one class slot of a lane as an undoable step and answers questions about what such a
 * slot holds. A new edit is checked, wrapped in an action together with the kit to install, and
 * handed to the undo host. Each run of the action goes through the same routine, which compares
 * the slot's current identity with the one expected, finds a record, swaps the instruments,
 * publishes the lane and keeps what came out for the opposite direction. Instruments that leave
 * use go to a lane's retire list instead of simply being dropped.
 */
#include "ui/editor/hooks/ClassSlotEdit.h"

#include "audio/sources/AudioFileCache.h"
#include "state/kitload/SavedStacks.h"
#include "ui/editor/hooks/EditPageHooks.h"

#include <algorithm>

namespace kv6::core {

namespace {

namespace kit = state::kit;

constexpr std::uint16_t kRateRebuildFailed = 323;
constexpr std::uint16_t kClassSlotChanged = 328;

// A mask with several bits belongs to its lowest class alone: 0b0110 gives 1. An empty mask gives
// -1, which matches no valid class index.
int lowestClassBit(std::uint8_t mask) noexcept
{
    for (int b = 0; b < 7; ++b)
        if ((mask & (1u << b)) != 0)
            return b;
    return (mask & 0x80u) != 0 ? 7 : -1;
}

const Instrument* cellAt(const kit::LaneStackRoom& stacks, int lane, int record) noexcept
{
    return stacks.site.instruments.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)].load();
}

std::string stemOf(const std::string& path)
{
    std::string name = kit::kitFileName(path);
    // Only the last extension is cut, so "a.b.kit" becomes "a.b". A name whose only dot comes
    // first is kept whole, as cutting it would leave nothing.
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Leaves the slot empty afterwards, so releasing it a second time retires nothing. The lane is
// clamped to 0..5 because callers may pass one that was never validated.
void releaseSlot(const StackEditSite& site, int lane, state::RetainedStackSlot& slot)
{
    if (site.stacks != nullptr && slot.instrument != nullptr)
        voices::retireInstrument(site.stacks->site, std::clamp(lane, 0, 5), std::move(slot.instrument));
    slot.instrument.reset();
    slot.slot = state::emptyClassSlot();
}

}  // namespace

int classSlotRecord(const kit::LaneStackRoom& stacks, int lane, int classIndex) noexcept
{
    // Must come before the indexing below, which casts the lane to an unsigned index.
    if (!state::classSlotRowInRange(lane, classIndex))
        return -1;
    const std::uint8_t kind = lane == 2 ? 2 : 1;
    const kit::LaneStack& entries = stacks.stacks[static_cast<std::size_t>(lane)];
    for (int r = 0; r < voices::kStackEntries; ++r) {
        const kit::StackEntry& e = entries[static_cast<std::size_t>(r)];
        if (e.present != 0 && e.data.classMode == kind && lowestClassBit(e.data.classMask) == classIndex)
            return r;
    }
    return -1;
}

// A record that is in use but has no instrument loaded also yields 0, the same as an empty slot.
std::uint64_t classSlotIdentity(const kit::LaneStackRoom& stacks, int lane, int classIndex) noexcept
{
    const int r = classSlotRecord(stacks, lane, classIndex);
    const Instrument* inst = r >= 0 ? cellAt(stacks, lane, r) : nullptr;
    return inst != nullptr ? inst->serial : 0;
}

ui::edit::EditBackend::ClassSlotInfo classSlotInfo(const kit::LaneStackRoom& stacks, int lane, int classIndex)
{
    ui::edit::EditBackend::ClassSlotInfo info;
    const int r = classSlotRecord(stacks, lane, classIndex);
    if (r < 0)
        return info;
    const kit::StackEntry& e = stacks.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(r)];
    info.found = true;
    info.option = e.data.classArticulation;
    info.fileName = stemOf(e.path);
    const Instrument* inst = cellAt(stacks, lane, r);
    // Without a valid selection the result still carries the option and file name, just no
    // articulation name.
    if (inst == nullptr || inst->selection.valid == 0)
        return info;
    std::vector<int> withSamples;
    // Articulations count from 1. The break leaves the layer loop at the first non-empty range, so
    // each articulation is listed once however many layers have samples.
    for (int a = 1; a <= kArticulationColumns; ++a)
        for (int layer = 1; layer <= inst->selection.bandCount; ++layer) {
            const auto [first, last] = inst->selection.range(layer, a);
            if (first != last) {
                withSamples.push_back(a);
                break;
            }
        }
    if (withSamples.size() < 2)
        return info;
    const int stored = e.data.classArticulation;
    // A stored 0 is never in the list, so it takes the fallback below, as does a stored
    // articulation without samples.
    int plays = std::find(withSamples.begin(), withSamples.end(), stored) != withSamples.end() ? stored : 0;
    if (plays == 0) {
        // The first with samples; for hi-hats the first that is not a pedal sound.
        plays = withSamples.front();
        // Articulation a is bit a - 1 of the pedal mask. With samples in 3 and 5 and a mask of
        // 0b100, 3 is a pedal sound and 5 is chosen; if all are pedal sounds, the front one stays.
        if (lane == 2)
            for (const int a : withSamples)
                if ((inst->pedalMask & (1u << (a - 1))) == 0) {
                    plays = a;
                    break;
                }
    }
    info.articulationName = inst->articulationNames[static_cast<std::size_t>(plays - 1)];
    return info;
}

ClassSlotHistoryAction::~ClassSlotHistoryAction() { releaseSlot(site, lane, held); }

// The first run returns false to report that the edit failed. Later runs return true although
// nothing changed, because a juce::UndoManager clears its history when an undo or redo fails. Once
// dead, the action does nothing on further runs.
bool ClassSlotHistoryAction::refuse(bool wasFirst)
{
    const char* text = wasFirst ? "There is no room on this lane for another ZEM."
                       : isHat  ? "The hi-hats changed since this edit. This undo or redo could not be applied."
                                : "The toms changed since this edit. This undo or redo could not be applied.";
    if (onRefused)
        onRefused(juce::String(text));
    dead = true;
    return !wasFirst;
}

bool ClassSlotHistoryAction::apply(std::uint64_t expected, bool isPerform)
{
    const bool wasFirst = firstRun;
    firstRun = false;
    if (dead)
        return true;
    // The flag was set to the opposite of kitMode() at creation, so equality means the mode has
    // switched since then.
    if (site.stacks == nullptr || site.kitMode() == createdOutsideKit)
        return refuse(wasFirst);
    kit::LaneStackRoom& stacks = *site.stacks;
    if (createdOutsideKit && site.focusLane)
        lane = site.focusLane();
    if (!state::classSlotRowInRange(lane, classIndex))
        return refuse(wasFirst);
    if (classSlotIdentity(stacks, lane, classIndex) != expected)
        return refuse(wasFirst);
    const bool installing = held.slot.used != 0;
    if (installing && held.instrument == nullptr)
        return refuse(wasFirst);
    const int index = classSlotRecord(stacks, lane, classIndex);
    if (!installing && index < 0)
        return refuse(wasFirst);
    kit::LaneStack& entries = stacks.stacks[static_cast<std::size_t>(lane)];
    int target = index;
    // With no record to reuse, the preferred entry is tried first, then free entries from the last
    // down to 2. The scan never takes entries 0 and 1.
    if (target < 0) {
        const int preferred = state::classSlotEntry(lane, classIndex);
        if (entries[static_cast<std::size_t>(preferred)].present == 0)
            target = preferred;
        else
            for (int r = voices::kStackEntries - 1; r >= 2 && target < 0; --r)
                if (entries[static_cast<std::size_t>(r)].present == 0)
                    target = r;
    }
    if (target < 0)
        return refuse(wasFirst);
    if (installing) {
        // The session rate may have changed while the kit was held. Rebuilding happens before any
        // record is touched, so a failure leaves the lane as it was.
        const int rate = site.sessionRateInt();
        if (!held.instrument->builtFor(rate)) {
            int code = 0;
            SlotInstrument rebuilt = AudioFileCache::rebuildAtRate(*held.instrument, rate, code);
            if (!rebuilt) {
                site.log(kRateRebuildFailed, diag::EventValues{}.add(lane).add(target).add(code));
                return refuse(wasFirst);
            }
            voices::retireInstrument(stacks.site, lane, std::move(held.instrument));
            held.instrument = std::move(rebuilt.instrument);
        }
        // Kind and class bit are set to what classSlotRecord searches for, so the entry can be
        // found again: class 2 gives bits 0b100. An articulation outside 1..16 becomes 0.
        state::StackSlot fresh;
        fresh.path = held.slot.path;
        fresh.stamp = held.slot.stamp;
        fresh.used = 1;
        fresh.classBits = static_cast<std::uint8_t>(1u << classIndex);
        fresh.slotType = isHat ? 2 : 1;
        fresh.articulation = held.slot.articulation >= 1 && held.slot.articulation <= 16 ? held.slot.articulation : 0;
        held.slot = std::move(fresh);
    }
    state::RetainedStackSlot previous{state::emptyClassSlot(), nullptr};
    std::string removedPath;
    if (index >= 0) {
        // The saved form has to be taken before the entry is overwritten, since undo restores from
        // it.
        previous.slot = state::savedStackSlot(entries[static_cast<std::size_t>(index)]);
        removedPath = previous.slot.path;
        previous.instrument = voices::installLayerRecord(stacks.site, lane, index, nullptr);
        entries[static_cast<std::size_t>(index)] = kit::StackEntry{};
    }
    const std::string installedPath = installing ? held.slot.path : std::string();
    const int articulation = installing ? held.slot.articulation : 0;
    if (installing) {
        entries[static_cast<std::size_t>(target)] = state::liveStackEntry(held.slot);
        voices::retireInstrument(stacks.site, lane,
                                 voices::installLayerRecord(stacks.site, lane, target, std::move(held.instrument)));
    }
    stacks.publish(lane);
    if (stacks.stackLoaded)
        stacks.stackLoaded(lane);
    diag::EventValues values;
    values.add(lane).add(classIndex).add(installing ? 1 : 2).add(target).add(articulation);
    const std::string name = kit::kitFileName(installing ? installedPath : removedPath);
    if (site.event)
        site.event(kClassSlotChanged, values);
    else
        diag::dlog(kClassSlotChanged, values, name.c_str());
    // The held instrument has already moved into the lane, so this assignment loses nothing. If
    // the slot was empty before, the opposite run becomes a clear.
    held = std::move(previous);
    // Read again after each perform, because a rate rebuild can put a different instrument in the
    // slot than the one first held.
    if (isPerform)
        expectBeforeUndo = installing ? classSlotIdentity(stacks, lane, classIndex) : 0;
    if (onChanged)
        onChanged();
    return true;
}

void applyClassSlotEdit(const StackEditSite& site, ui::shell::UndoHost& host, int lane, int classIndex,
                        state::RetainedStackSlot slot, std::function<void(const juce::String&)> onRefused,
                        std::function<void()> onChanged)
{
    // The hi-hat lane has classes 0..2 and the others 0..3, so class 3 is accepted on lane 0 and
    // rejected on lane 2.
    if (classIndex < 0 || lane > 5 || classIndex >= (lane == 2 ? 3 : 4) || site.stacks == nullptr) {
        releaseSlot(site, std::max(lane, 0), slot);
        return;
    }
    const bool installing = slot.slot.used != 0;
    if (!installing && classSlotRecord(*site.stacks, lane, classIndex) < 0) {
        releaseSlot(site, lane, slot);
        return;
    }
    const bool hat = lane == 2;
    host.history.beginNewTransaction(installing ? (hat ? "Hi-hat ZEM" : "Tom ZEM")
                                                : (hat ? "Hi-hat back on the ZEM" : "Tom back on the ZEM"));
    auto action = std::make_unique<ClassSlotHistoryAction>();
    action->site = site;
    action->lane = lane;
    action->classIndex = classIndex;
    action->isHat = hat;
    action->createdOutsideKit = !site.kitMode();
    action->onRefused = std::move(onRefused);
    action->onChanged = std::move(onChanged);
    action->held = std::move(slot);
    // Must be read before the step runs, as the first perform compares the slot against it.
    action->expectBeforePerform = classSlotIdentity(*site.stacks, lane, classIndex);
    editorhooks::performStep(host, std::move(action));
}

}  // namespace kv6::core
