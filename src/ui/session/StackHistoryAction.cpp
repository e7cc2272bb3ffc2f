/*
 * Replays the add or removal of one stacked sample by moving its record and instrument between the
 * host's lane and held. perform and undo pick firstAdd, removeEntry or reinsertEntry; the latter
 * two first call locate, which rebinds lane and offset to where the expected stack sits now. A
 * removal fills held and a reinsertion empties it, so the two have to alternate. Snapshots count
 * stack entries while the host works on record indexes, and entryRecords translates between them.
 * A mismatch ends in fail, after which perform and undo succeed without touching anything.
 */
#include "ui/session/StackHistoryAction.h"

#include "audio/sources/AudioFileCache.h"
#include "format/instruments/Instrument.h"

#include <algorithm>

namespace kv6::core {

namespace {

namespace kit = state::kit;

// Event code logged with the lane, the record and the rebuild's error code when a held instrument
// cannot be brought to the session rate.
constexpr std::uint16_t kRateRebuildFailed = 323;

bool kitLane(int lane) noexcept { return lane >= 0 && lane < kit::kStackLanes; }

// The kit path a lane's main instrument stacks: its alternate path, else its source.
std::string stackPathOf(const Instrument* main)
{
    if (main == nullptr)
        return {};
    return !main->alternatePath.empty() ? main->alternatePath : kit::instrumentSourcePath(*main);
}

}  // namespace

void StackEditSite::log(std::uint16_t code, const diag::EventValues& values) const
{
    if (event)
        event(code, values);
    else
        diag::dlog(code, values);
}

std::vector<StackHistoryAction::StackEntry> StackHistoryAction::readStack(const state::kit::LaneStack& entries,
                                                                          const voices::LaneInstruments& cells,
                                                                          int lane)
{
    std::vector<StackEntry> out;
    if (!kitLane(lane))
        return out;
    // Class rows are skipped, so a place in the result is not a record index: with a class row in
    // record 1, records 0 and 2 become entries 0 and 1.
    for (std::size_t r = 0; r < entries.size(); ++r) {
        const state::kit::StackEntry& e = entries[r];
        if (e.present == 0 || e.isClassEntry())
            continue;
        const Instrument* loaded = cells.stacks[static_cast<std::size_t>(lane)][r].load();
        out.push_back({loaded != nullptr ? loaded->serial : 0, e.path, e.data.value});
    }
    return out;
}

std::vector<StackHistoryAction::StackEntry> StackHistoryAction::readStack(const StackHost& host, int lane)
{
    std::vector<StackEntry> out;
    const kit::LaneStack* entries = kitLane(lane) ? host.laneRecords(lane) : nullptr;
    if (entries == nullptr)
        return out;
    // Must keep the same filter as the overload above and as entryRecords, because places found in
    // one list are used in the other.
    for (std::size_t r = 0; r < entries->size(); ++r) {
        const kit::StackEntry& e = (*entries)[r];
        if (e.present == 0 || e.isClassEntry())
            continue;
        const Instrument* loaded = host.recordInstrument(lane, static_cast<int>(r));
        out.push_back({loaded != nullptr ? loaded->serial : 0, e.path, e.data.value});
    }
    return out;
}

StackHistoryAction::~StackHistoryAction()
{
    // An instrument still held after the last removal is handed to the host here, while host still
    // exists; the members are destroyed only after this body.
    if (host != nullptr)
        host->retireRecordInstrument(lane, held);
}

std::vector<StackHistoryAction::StackEntry> StackHistoryAction::stackOf(int l) const
{
    if (host == nullptr)
        return {};
    return readStack(*host, l);
}

void StackHistoryAction::fail()
{
    // Set before the callback runs, so a perform or undo started from inside it already finds the
    // action dead.
    dead = true;
    if (onError)
        onError(kStackChangedText);
}

bool StackHistoryAction::locate(const std::vector<StackEntry>& expected)
{
    // A Kit-mode flag equal to "made outside Kit mode" means the input mode moved
    // between Kit and a single-drum mode since the edit.
    if (host != nullptr && host->kitModeNow() != madeOutsideKitMode) {
        // An empty stack has no entries to recognise, so only one lane is tried: the current focus
        // lane for an edit made outside Kit mode, else the remembered lane. It must be entirely
        // empty.
        if (expected.empty()) {
            const int l = madeOutsideKitMode ? host->focusLane() : lane;
            if (kitLane(l) && stackOf(l).empty()) {
                lane = l;
                offset = 0;
                return true;
            }
        } else {
            // Searches the lanes from 0 up for the expected entries as an unbroken run and binds
            // to the first match. Expecting A, B while lane 2 holds X, A, B sets lane to 2 and
            // offset to 1. Serial, path and settings must all agree, so a changed setting also
            // prevents a match.
            for (int l = 0; l < kit::kStackLanes; ++l) {
                const auto s = stackOf(l);
                if (s.size() < expected.size())
                    continue;
                // Written as a sum because the sizes are unsigned; the test above has already
                // ruled out stacks shorter than the expected run.
                for (std::size_t p = 0; p + expected.size() <= s.size(); ++p)
                    if (std::equal(expected.begin(), expected.end(), s.begin() + static_cast<std::ptrdiff_t>(p))) {
                        lane = l;
                        offset = static_cast<int>(p);
                        return true;
                    }
            }
        }
    }
    fail();
    return false;
}

std::vector<int> StackHistoryAction::entryRecords(int l) const
{
    std::vector<int> out;
    const kit::LaneStack* entries = host != nullptr && kitLane(l) ? host->laneRecords(l) : nullptr;
    if (entries == nullptr)
        return out;
    // The element at position i is the record index of stack entry i: records 0 and 2 in use
    // around a class row in 1 give the list 0, 2.
    for (std::size_t r = 0; r < entries->size(); ++r)
        if ((*entries)[r].present != 0 && !(*entries)[r].isClassEntry())
            out.push_back(static_cast<int>(r));
    return out;
}

bool StackHistoryAction::recordIs(int record, const StackEntry& expected) const
{
    const kit::LaneStack* entries = host != nullptr ? host->laneRecords(lane) : nullptr;
    // The index is used on both the record table and the instrument cells, so it has to be within
    // both sizes.
    if (entries == nullptr || record < 0 || record >= static_cast<int>(entries->size()) ||
        record >= voices::kStackEntries)
        return false;
    const kit::StackEntry& e = (*entries)[static_cast<std::size_t>(record)];
    const Instrument* loaded = host->recordInstrument(lane, record);
    // An entry without a loaded instrument never matches, even when the snapshot also has serial
    // 0. Settings are not compared here; locate has already done that.
    return e.present != 0 && !e.isClassEntry() && loaded != nullptr && loaded->serial == expected.identity &&
           e.path == expected.path;
}

int StackHistoryAction::checkedRecord(std::size_t at, const StackEntry& expected) const
{
    // The snapshot counts stack entries only; a tom or hi-hat row record among them
    // makes the record index differ, so the record is found by its place among the
    // entries and must be the expected one before anything changes.
    const std::vector<int> records = entryRecords(lane);
    if (at >= records.size() || !recordIs(records[at], expected))
        return -1;
    return records[at];
}

void StackHistoryAction::removeEntry(const std::vector<StackEntry>& list)
{
    if (!locate(list))
        return;
    const int i = entryIndex;
    // Serial 0 marks an entry that had no instrument when the snapshot was taken; such an entry is
    // not taken off the stack.
    if (i >= 0 && i < static_cast<int>(list.size()) && list[static_cast<std::size_t>(i)].identity != 0) {
        const int r = checkedRecord(static_cast<std::size_t>(offset + i), list[static_cast<std::size_t>(i)]);
        if (r < 0) {
            fail();
            return;
        }
        kit::TakenStackRecord taken;
        // The record is copied out and its cell emptied before the erase, since the erase shifts
        // later records over this index.
        taken.entry = (*host->laneRecords(lane))[static_cast<std::size_t>(r)];
        taken.instrument = host->installLayerRecord(lane, r, nullptr);
        const int moved = host->eraseStackRecord(lane, r);
        // The cells follow the records the erase has moved down. Going upwards, each target was
        // vacated by the step before: with r = 1 and two records moved, cell 2 goes to 1, then 3
        // to 2.
        for (int k = 0; k < moved; ++k)
            host->moveLayerRecord(lane, r + k + 1, lane, r + k);
        // Each record from r on may now hold a different sample or none, so its level is set anew
        // up to the end of the stack.
        for (int j = r; j < voices::kStackEntries; ++j)
            host->setStackLevel(lane, j);
        host->resetSlot(lane);
        // What an earlier removal left here never goes back now.
        host->retireRecordInstrument(lane, held);
        held = std::move(taken);
    }
    if (held.instrument != nullptr) {
        if (onChanged)
            onChanged();
        return;
    }
    fail();
}

void StackHistoryAction::reinsertEntry(const std::vector<StackEntry>& list)
{
    if (!locate(list))
        return;
    // entryIndex counts within the snapshot and offset places the snapshot in the lane: offset 1
    // and entryIndex 2 mean entry 3 of the lane.
    const int e = offset + entryIndex;
    const std::vector<int> records = entryRecords(lane);
    const int n = static_cast<int>(records.size());
    const kit::LaneStack* entries = host->laneRecords(lane);
    // e may equal n, which appends. A stack already holding kStackEntries samples is refused, and
    // so is an action with nothing held.
    if (entries == nullptr || entryIndex < 0 || e < 0 || e > n || n >= voices::kStackEntries ||
        held.entry.present == 0 || held.instrument == nullptr) {
        fail();
        return;
    }
    const auto recordAt = [entries](int r) -> const kit::StackEntry& { return (*entries)[static_cast<std::size_t>(r)]; };
    // The record the entry goes back to: the one holding the entry now at its place
    // (which must be the expected one), else the first record after the last entry
    // that is not a row record.
    int r;
    if (e < n) {
        r = records[static_cast<std::size_t>(e)];
        const std::size_t expected = static_cast<std::size_t>(e - offset);
        // The list is the stack without the held sample. When the sample belongs at the end of
        // that run but the lane has further entries, there is nothing to compare: a list A, B with
        // entryIndex 2 on a lane A, B, C displaces C unchecked.
        if (expected < list.size() && !recordIs(r, list[expected])) {
            fail();
            return;
        }
    } else {
        r = n == 0 ? 0 : records.back() + 1;
        while (r < voices::kStackEntries && recordAt(r).isClassEntry())
            ++r;
    }
    // Opening the gap moves the records from r up to the first free one: none of
    // them may be a row record.
    int freeRecord = r;
    // With r = 1, records 1 and 2 in use and 3 free, this stops at 3, so two records will move up
    // by one.
    while (freeRecord < voices::kStackEntries && recordAt(freeRecord).present != 0) {
        if (recordAt(freeRecord).isClassEntry()) {
            fail();
            return;
        }
        ++freeRecord;
    }
    // The last way out for want of room. All refusals, the rebuild below included, come before the
    // first record moves, so a failure leaves the stack as it was.
    if (r >= voices::kStackEntries || freeRecord >= voices::kStackEntries) {
        fail();
        return;
    }
    const std::int32_t rate = host->sampleRate();
    // The session rate can change while the instrument is held, so it is rebuilt for the current
    // rate before it returns to a lane. The old one is retired only once the rebuild has
    // succeeded.
    if (!held.instrument->builtFor(rate)) {
        int code = 0;
        SlotInstrument rebuilt = AudioFileCache::rebuildAtRate(*held.instrument, rate, code);
        if (!rebuilt) {
            host->log(kRateRebuildFailed, diag::EventValues{}.add(lane).add(r).add(code));
            fail();
            return;
        }
        host->retire(lane, std::move(held.instrument));
        held.instrument = std::move(rebuilt.instrument);
    }
    // Runs from the free record downwards so that each record is copied up before it is
    // overwritten; the other direction would spread the record at r over the whole range.
    for (int j = freeRecord; j > r; --j) {
        // Taken by value because entries points into the host's own table, which setRecord writes
        // to.
        const kit::StackEntry below = recordAt(j - 1);
        host->setRecord(lane, j, below);
        if (host->recordInstrument(lane, j - 1) != nullptr)
            host->moveLayerRecord(lane, j - 1, lane, j);
    }
    host->setRecord(lane, r, held.entry);
    // The cell at the gap is empty after the moves; anything still there is retired.
    host->retire(lane, host->installLayerRecord(lane, r, std::move(held.instrument)));
    // With present cleared, another reinsertion is refused until a removal fills held again.
    held.entry = kit::StackEntry{};
    for (int j = r; j <= std::max(r, freeRecord); ++j)
        host->setStackLevel(lane, j);
    host->resetSlot(lane);
    if (onChanged)
        onChanged();
}

bool StackHistoryAction::firstAdd()
{
    std::string error;
    const Instrument* main = host != nullptr && kitLane(lane) ? host->mainInstrument(lane) : nullptr;
    if (!kitLane(lane))
        error = "stack add: lane out of range";
    else if (main == nullptr || kit::instrumentSourcePath(*main).empty())
        error = "stack add: no zem loaded";
    if (error.empty()) {
        // Copied before the sync, which can replace the lane's main instrument; after it the path
        // is read through a fresh mainInstrument call and main is not used again.
        const std::string before0 = stackPathOf(main);
        host->syncStackRecords(lane);
        const std::string now = stackPathOf(host->mainInstrument(lane));
        // The kit the lane played before the sync goes on the stack too when the sync
        // changed it and the stack does not hold it yet.
        bool stackBefore = !before0.empty() && before0 != now;
        for (const StackEntry& s : stackOf(lane))
            stackBefore = stackBefore && s.path != before0;
        const kit::LaneStack* entries = host->laneRecords(lane);
        // Searched anew for each load, because the first load may take the record that was free
        // before.
        const auto firstFree = [entries] {
            for (int r = 0; entries != nullptr && r < voices::kStackEntries; ++r)
                if ((*entries)[static_cast<std::size_t>(r)].present == 0)
                    return r;
            return -1;
        };
        int free = 0;
        for (int r = 0; entries != nullptr && r < voices::kStackEntries; ++r)
            free += (*entries)[static_cast<std::size_t>(r)].present == 0 ? 1 : 0;
        // Room for both loads is checked up front: if the sync turned kit A into B and A is not
        // stacked, A and B each need a free record.
        if (free == 0 || (stackBefore && free < 2))
            error = "stack add: stack full";
        if (error.empty() && stackBefore)
            error = host->loadLayerSample(lane, firstFree(), before0, newSlot);
        if (error.empty())
            error = now.empty() ? "stack add: no zem loaded" : host->loadLayerSample(lane, firstFree(), now, newSlot);
    }
    // Returning false tells the undo manager that nothing was done, so it does not keep this
    // action.
    if (!error.empty()) {
        if (onError)
            onError(juce::String::fromUTF8(error.c_str()));
        return false;
    }
    after = stackOf(lane);
    // Undo needs exactly one new entry behind the unchanged earlier ones. Any other outcome, such
    // as two samples loaded, leaves the lane as it is and retires the action through fail.
    if (after.size() == before.size() + 1 && std::equal(before.begin(), before.end(), after.begin())) {
        entryIndex = static_cast<int>(before.size());
        if (onChanged)
            onChanged();
        return true;
    }
    fail();  // the sample stays on the stack
    return true;
}

bool StackHistoryAction::perform()
{
    // A dead action still reports success, because JUCE's undo manager clears its whole history
    // when an undo or redo returns false.
    if (dead)
        return true;
    const bool wasFirst = firstPerform;
    firstPerform = false;
    // A removal does the same work the first time and on redo, so it needs no first-run case.
    if (kind == remove) {
        removeEntry(before);
        return true;
    }
    // Redoing an add puts back the instrument that undo took off instead of loading the kit again;
    // before is the stack without that sample.
    if (!wasFirst) {
        reinsertEntry(before);
        return true;
    }
    return firstAdd();
}

bool StackHistoryAction::undo()
{
    if (dead)
        return true;
    // after is the stack as the edit left it: with the sample for an add, so it can be found and
    // removed, and without it for a removal, so the gap can be found and filled.
    if (kind == add)
        removeEntry(after);
    else
        reinsertEntry(after);
    return true;
}

}  // namespace kv6::core
