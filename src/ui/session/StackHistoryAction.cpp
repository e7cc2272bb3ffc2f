#include "ui/session/StackHistoryAction.h"

#include "audio/sources/AudioFileCache.h"
#include "format/instruments/Instrument.h"

namespace kv6::core {

namespace {

namespace kit = state::kit;

constexpr std::uint16_t kRateRebuildFailed = 323;

bool kitLane(int lane) noexcept { return lane >= 0 && lane < kit::kStackLanes; }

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
    for (std::size_t r = 0; r < entries.size(); ++r) {
        const state::kit::StackEntry& e = entries[r];
        if (e.present == 0 || e.isClassEntry())
            continue;
        const Instrument* loaded = cells.stacks[static_cast<std::size_t>(lane)][r].load();
        out.push_back({loaded != nullptr ? loaded->serial : 0, e.path, e.data.value});
    }
    return out;
}

StackHistoryAction::~StackHistoryAction()
{
    if (site.stacks != nullptr)
        kit::retireStackRecord(*site.stacks, lane, held);
}

std::vector<StackHistoryAction::StackEntry> StackHistoryAction::stackOf(int l) const
{
    if (site.stacks == nullptr || !kitLane(l))
        return {};
    return readStack(site.stacks->stacks[static_cast<std::size_t>(l)], site.stacks->site.instruments, l);
}

void StackHistoryAction::fail()
{
    dead = true;
    if (onError)
        onError(kStackChangedText);
}

bool StackHistoryAction::locate(const std::vector<StackEntry>& expected)
{
    if (site.stacks != nullptr && site.kitMode() != madeOutsideKitMode) {
        if (expected.empty()) {
            const int l = madeOutsideKitMode && site.focusLane ? site.focusLane() : lane;
            if (kitLane(l) && stackOf(l).empty()) {
                lane = l;
                offset = 0;
                return true;
            }
        } else {
            for (int l = 0; l < kit::kStackLanes; ++l) {
                const auto s = stackOf(l);
                if (s.size() < expected.size())
                    continue;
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
    if (site.stacks == nullptr || !kitLane(l))
        return out;
    const kit::LaneStack& entries = site.stacks->stacks[static_cast<std::size_t>(l)];
    for (std::size_t r = 0; r < entries.size(); ++r)
        if (entries[r].present != 0 && !entries[r].isClassEntry())
            out.push_back(static_cast<int>(r));
    return out;
}

bool StackHistoryAction::recordIs(int record, const StackEntry& expected) const
{
    const kit::LaneStack& entries = site.stacks->stacks[static_cast<std::size_t>(lane)];
    if (record < 0 || record >= static_cast<int>(entries.size()) || record >= voices::kStackEntries)
        return false;
    const kit::StackEntry& e = entries[static_cast<std::size_t>(record)];
    const Instrument* loaded =
        site.stacks->site.instruments.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)].load();
    return e.present != 0 && !e.isClassEntry() && loaded != nullptr && loaded->serial == expected.identity &&
           e.path == expected.path;
}

void StackHistoryAction::removeEntry(const std::vector<StackEntry>& list)
{
    if (!locate(list))
        return;
    const int i = entryIndex;
    if (i >= 0 && i < static_cast<int>(list.size()) && list[static_cast<std::size_t>(i)].identity != 0) {
        // The snapshot counts stack entries only; a tom or hi-hat row record among them
        // makes the record index differ, so the record is found by its place among the
        // entries and must be the expected one before anything changes.
        const std::vector<int> records = entryRecords(lane);
        const std::size_t at = static_cast<std::size_t>(offset + i);
        if (at >= records.size() || !recordIs(records[at], list[static_cast<std::size_t>(i)])) {
            fail();
            return;
        }
        kit::TakenStackRecord taken = kit::takeStackRecord(*site.stacks, lane, records[at]);
        kit::retireStackRecord(*site.stacks, lane, held);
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
    const int e = offset + entryIndex;
    const std::vector<int> records = entryRecords(lane);
    const int n = static_cast<int>(records.size());
    kit::LaneStack& entries = site.stacks->stacks[static_cast<std::size_t>(lane)];
    if (entryIndex < 0 || e < 0 || e > n || n >= voices::kStackEntries || held.entry.present == 0 ||
        held.instrument == nullptr) {
        fail();
        return;
    }
    // The record the entry goes back to: the one holding the entry now at its place
    // (which must be the expected one), else the first record after the last entry
    // that is not a row record.
    int r;
    if (e < n) {
        r = records[static_cast<std::size_t>(e)];
        const std::size_t expected = static_cast<std::size_t>(e - offset);
        if (expected < list.size() && !recordIs(r, list[expected])) {
            fail();
            return;
        }
    } else {
        r = n == 0 ? 0 : records.back() + 1;
        while (r < voices::kStackEntries && entries[static_cast<std::size_t>(r)].isClassEntry())
            ++r;
    }
    // Opening the gap moves the records from r up to the first free one: none of
    // them may be a row record.
    int freeRecord = r;
    while (freeRecord < voices::kStackEntries && entries[static_cast<std::size_t>(freeRecord)].present != 0) {
        if (entries[static_cast<std::size_t>(freeRecord)].isClassEntry()) {
            fail();
            return;
        }
        ++freeRecord;
    }
    if (r >= voices::kStackEntries || freeRecord >= voices::kStackEntries) {
        fail();
        return;
    }
    const std::int32_t rate = site.sessionRateInt();
    if (!held.instrument->builtFor(rate)) {
        int code = 0;
        SlotInstrument rebuilt = AudioFileCache::rebuildAtRate(*held.instrument, rate, code);
        if (!rebuilt) {
            site.log(kRateRebuildFailed, diag::EventValues{}.add(lane).add(r).add(code));
            fail();
            return;
        }
        voices::retireInstrument(site.stacks->site, lane, std::move(held.instrument));
        held.instrument = std::move(rebuilt.instrument);
    }
    if (!kit::insertStackRecord(*site.stacks, lane, r, held)) {
        fail();
        return;
    }
    if (onChanged)
        onChanged();
}

bool StackHistoryAction::firstAdd()
{
    std::string error;
    const Instrument* main = site.stacks != nullptr && kitLane(lane)
                                 ? site.stacks->site.instruments.lanes[static_cast<std::size_t>(lane)].load()
                                 : nullptr;
    if (!kitLane(lane))
        error = "stack add: lane out of range";
    else if (site.stacks == nullptr || main == nullptr || kit::instrumentSourcePath(*main).empty())
        error = "stack add: no zem loaded";
    else if (kit::firstFreeStackRecord(*site.stacks, lane) < 0)
        error = "stack add: stack full";
    if (error.empty()) {
        const std::string path =
            !main->alternatePath.empty() ? main->alternatePath : kit::instrumentSourcePath(*main);
        error = kit::loadStackRecord(*site.stacks, lane, kit::firstFreeStackRecord(*site.stacks, lane), path, newSlot);
    }
    if (!error.empty()) {
        if (onError)
            onError(juce::String::fromUTF8(error.c_str()));
        return false;
    }
    after = stackOf(lane);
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
    if (dead)
        return true;
    const bool wasFirst = firstPerform;
    firstPerform = false;
    if (kind == remove) {
        removeEntry(before);
        return true;
    }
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
    if (kind == add)
        removeEntry(after);
    else
        reinsertEntry(after);
    return true;
}

}  // namespace kv6::core
