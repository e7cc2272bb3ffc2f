/*
 * Adapts the processor's stack site to the StackHost calls of the undoable stack edit. Each call
 * tests the site's stacks pointer where it needs it, checks lane or record where it indexes an
 * array itself, and hands the real work to the kit and voices functions. Record data and
 * instruments live in separate arrays under the same lane and record indices, so an edit changes
 * each through its own call. Changed records are handed on by resetSlot, which publishes the lane.
 */
#include "ui/session/StackHost.h"

#include "ui/session/StackHistoryAction.h"

namespace kv6::core {

namespace {

namespace kit = state::kit;

// Both indices are cast to size_t before they index an array, so a negative one has to be refused
// here. The upper bounds are exclusive: record kStackEntries - 1 passes, kStackEntries does not.
bool validRecord(int lane, int record) noexcept
{
    return lane >= 0 && lane < kit::kStackLanes && record >= 0 && record < voices::kStackEntries;
}

// The processor's stack room: its records, cells and retire lists.
class RoomStackHost final : public StackHost {
public:
    explicit RoomStackHost(StackEditSite s) : site(std::move(s)) {}

    const kit::LaneStack* laneRecords(int lane) const override
    {
        if (site.stacks == nullptr || lane < 0 || lane >= kit::kStackLanes)
            return nullptr;
        return &site.stacks->stacks[static_cast<std::size_t>(lane)];
    }
    const Instrument* recordInstrument(int lane, int record) const override
    {
        if (site.stacks == nullptr || !validRecord(lane, record))
            return nullptr;
        // The cell is read with load(), and the pointer is only borrowed: the caller must not
        // delete it.
        return site.stacks->site.instruments.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)]
            .load();
    }
    const Instrument* mainInstrument(int lane) const override
    {
        if (site.stacks == nullptr || lane < 0 || lane >= kit::kStackLanes)
            return nullptr;
        return site.stacks->site.instruments.lanes[static_cast<std::size_t>(lane)].load();
    }
    bool kitModeNow() const override { return site.kitMode(); }
    // The focusLane hook may be unset. The -1 answered then is a lane that laneRecords and
    // mainInstrument turn into null.
    int focusLane() const override { return site.focusLane ? site.focusLane() : -1; }
    int sampleRate() const override { return site.sessionRateInt(); }
    void log(std::uint16_t code, const diag::EventValues& values) const override { site.log(code, values); }

    std::string loadLayerSample(int lane, int record, const std::string& path,
                                const kit::StackEntryData& settings) override
    {
        if (site.stacks == nullptr)
            return "stack load: no stack";
        return kit::loadStackRecord(*site.stacks, lane, record, path, settings);
    }
    void syncStackRecords(int lane) override
    {
        if (site.stacks != nullptr)
            kit::syncLaneStack(*site.stacks, lane);
    }
    std::unique_ptr<Instrument> installLayerRecord(int lane, int record,
                                                   std::unique_ptr<Instrument> instrument) override
    {
        // Without a stack room the instrument goes straight back to the caller, so ownership is
        // not lost.
        if (site.stacks == nullptr)
            return instrument;
        return voices::installLayerRecord(site.stacks->site, lane, record, std::move(instrument));
    }
    int eraseStackRecord(int lane, int record) override
    {
        if (site.stacks == nullptr || !validRecord(lane, record))
            return 0;
        return kit::removeStackEntry(site.stacks->stacks[static_cast<std::size_t>(lane)], record);
    }
    void moveLayerRecord(int fromLane, int from, int toLane, int to) override
    {
        if (site.stacks != nullptr)
            voices::moveStackInstrument(site.stacks->site, fromLane, from, toLane, to);
    }
    void setRecord(int lane, int record, const kit::StackEntry& entry) override
    {
        if (site.stacks != nullptr && validRecord(lane, record))
            site.stacks->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)] = entry;
    }
    void setStackLevel(int lane, int record) override
    {
        // Needs the setParameter hook besides the stacks, since the values are passed on through
        // it.
        if (site.stacks != nullptr && site.stacks->setParameter && lane >= 0 && lane < kit::kStackLanes)
            kit::setStackLevel(site.stacks->stacks[static_cast<std::size_t>(lane)], lane, record,
                               site.stacks->setParameter);
    }
    void resetSlot(int lane) override
    {
        if (site.stacks == nullptr)
            return;
        // The lane is published before the stackLoaded hook runs; keep this order when adding
        // steps.
        site.stacks->publish(lane);
        // Records that now hold a kit get their render states.
        if (site.stacks->stackLoaded && lane >= 0 && lane < kit::kStackLanes)
            site.stacks->stackLoaded(lane);
    }
    void retireRecordInstrument(int lane, kit::TakenStackRecord& saved) override
    {
        if (site.stacks != nullptr)
            kit::retireStackRecord(*site.stacks, lane, saved);
    }
    void retire(int lane, std::unique_ptr<Instrument> instrument) override
    {
        if (site.stacks != nullptr && instrument != nullptr)
            voices::retireInstrument(site.stacks->site, lane, std::move(instrument));
    }

private:
    // A copy taken at construction: later changes to the caller's own site object do not show
    // here.
    StackEditSite site;
};

}  // namespace

std::unique_ptr<StackHost> makeStackHost(const StackEditSite& site) { return std::make_unique<RoomStackHost>(site); }

}  // namespace kv6::core
