// The lane card's pedal-ladder edits: the ribbon's cut drag as live writes and one
// "Pedal position" step, the double-click reset, the rung choice and the reorder as
// ladder steps. Message thread only.
#include "ui/edit/cards/ZemCard.h"
#include "ui/edit/model/Commands.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

using Cuts = std::array<std::uint8_t, 15>;
using Order = std::array<std::uint8_t, 16>;

// The cuts past the last gap of `rungs` rungs go back to their default (nothing to
// clear with 16 rungs: all 15 cuts are gaps then).
void clearUnusedCuts(Cuts& cuts, std::size_t rungs)
{
    // With 16 rungs the start index below would be 15, one past the last cut, so this return only
    // states the full case.
    if (rungs > 15)
        return;
    // A ladder of n rungs has n - 1 gaps, so 4 rungs keep cuts 0 to 2 and clear 3 to 14. The max
    // keeps an empty ladder from wrapping the unsigned index; it clears every cut, as one rung
    // does.
    for (std::size_t i = std::max<std::size_t>(rungs, 1) - 1; i < cuts.size(); ++i)
        cuts[i] = 0;
}

// The detector's normalisation of the cut bytes when the editor installed it; the
// bytes of 100 or more are no position either way.
Cuts normalisedCuts(const EditViewModel& model, const state::EditPanelLane& record, Cuts cuts)
{
    // The installed rule sees the whole record besides the cuts, so callers pass the record the
    // cuts were taken from.
    if (model.laneRules.layerCurveOrder)
        return model.laneRules.layerCurveOrder(record.zoneArticulation, record.ladderWord, cuts, record.ladderOrder);
    for (auto& c : cuts)
        if (c >= 100)
            c = 0;
    return cuts;
}

// Packs the rungs into the stored form: ids first, then zeros, so {3, 1} becomes 3, 1, 0, 0 and so
// on. The zero tail lets two orders be compared as whole arrays.
Order orderOf(const std::vector<int>& rungs)
{
    Order order{};
    for (std::size_t i = 0; i < rungs.size() && i < order.size(); ++i)
        order[i] = static_cast<std::uint8_t>(std::clamp(rungs[i], 0, 16));
    return order;
}

}  // namespace

// Limits come from the ladder as the model shows it now. With cuts at 30, 50 and 70, asking 68 for
// the middle one gives the range 34 to 66 and returns 66.
int ZemCard::constrainLadderCut(int cut, int percent) const
{
    const RibbonModel ladder = model.ribbonModel(lane);
    const int n = static_cast<int>(ladder.cuts.size());
    if (cut < 0 || ladder.rungs.size() < 2 || cut >= n)
        return 0;
    const auto at = [&ladder](int j) {
        const float p = ladder.cuts[static_cast<std::size_t>(j)];
        // A position that is not finite counts as 50, because rounding it to an integer has no
        // defined result.
        return static_cast<int>(std::lround(std::isfinite(p) ? p * 100.0f : 50.0f));
    };
    int low = cut == 0 ? 1 : at(cut - 1) + 4;
    int high = cut == n - 1 ? 99 : at(cut + 1) - 4;
    low = std::clamp(low, 1, 99);
    // Neighbours closer than 8 points would leave high below low, which std::clamp does not allow.
    // Low wins then: neighbours at 50 and 54 give low 54 and high 50, raised to 54.
    high = std::clamp(high, low, 99);
    return std::clamp(percent, low, high);
}

void ZemCard::ladderCutPressed(int)
{
    // An unfinished drag is put back first, or its live writes would become the "before" cuts of
    // this one.
    revertLadderDrag();
    model.refreshPanelState();
    ribbonGestureKey = ribbonKey();
    // Both snapshots start equal, so a press without a move records nothing on release and writes
    // nothing on cancel.
    ribbonCutsBefore = ribbonCutsAfter = model.panels.lanes[static_cast<std::size_t>(std::clamp(lane, 0, 5))].ladderCuts;
    ribbonGestureActive = true;
}

void ZemCard::revertLadderDrag()
{
    if (!ribbonGestureActive)
        return;
    ribbonGestureActive = false;
    model.refreshPanelState();
    // Only when nothing else wrote the ladder since the drag's last write.
    const auto& record = model.panels.lanes[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
    if (ribbonKey() == ribbonGestureKey && record.ladderCuts == ribbonCutsAfter && ribbonCutsAfter != ribbonCutsBefore)
        model.applyHatLadderCuts(lane, ribbonCutsBefore);
}

void ZemCard::ladderCutMoved(int cut, int percent)
{
    if (ribbonGestureActive) {
        model.refreshPanelState();
        if (ribbonKey() == ribbonGestureKey) {
            const state::EditPanelLane record = model.panels.lanes[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
            Cuts cuts = record.ladderCuts;
            clearUnusedCuts(cuts, ribbonGestureKey.rungs.size());
            // A percent below 1 stores 0, the default place; other values are held between the
            // neighbouring cuts.
            if (cut >= 0 && cut < static_cast<int>(cuts.size()))
                cuts[static_cast<std::size_t>(cut)] =
                    static_cast<std::uint8_t>(percent < 1 ? 0 : std::max(constrainLadderCut(cut, percent), 0));
            cuts = normalisedCuts(model, record, cuts);
            // Kept after normalisation, so that release and cancel compare against the bytes
            // handed to the model and not the raw drag value.
            ribbonCutsAfter = cuts;
            model.applyHatLadderCuts(lane, cuts);
            return;
        }
    }
    // The ladder changed under the drag: the ribbon forgets it and nothing goes back.
    pedalRibbon.cancelDrag();
}

void ZemCard::ladderCutReleased()
{
    if (!ribbonGestureActive)
        return;
    ribbonGestureActive = false;
    model.refreshPanelState();
    // If the lane, slot or rungs changed during the drag, no step is recorded and the cuts are
    // left as they are.
    if (!(ribbonKey() == ribbonGestureKey) || ribbonCutsAfter == ribbonCutsBefore)
        return;
    auto command = std::make_unique<cmds::HatBoundsGestureCmd>();
    command->lane = std::clamp(lane, 0, 5);
    command->cutsBefore = ribbonCutsBefore;
    command->cutsAfter = ribbonCutsAfter;
    // The moves have already written these cuts to the model, and the flag tells the command so.
    command->appliedLive = true;
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    model.run(owned, true, "Pedal position");
}

void ZemCard::ladderCutReset(int cut)
{
    model.refreshPanelState();
    const std::size_t count = model.ribbonModel(lane).rungs.size();
    // The last valid cut is count - 2: 4 rungs accept cuts 0 to 2, and a single rung has none to
    // reset.
    if (cut < 0 || static_cast<std::size_t>(cut) + 1 >= count)
        return;
    const state::EditPanelLane record = model.panels.lanes[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
    Cuts cuts = record.ladderCuts;
    clearUnusedCuts(cuts, count);
    if (static_cast<std::size_t>(cut) < cuts.size())
        cuts[static_cast<std::size_t>(cut)] = 0;
    cuts = normalisedCuts(model, record, cuts);
    commitLadder(record.ladderWord, cuts, record.ladderOrder, "Pedal position");
}

void ZemCard::toggleLadderRung(int a)
{
    model.refreshPanelState();
    const auto art = model.laneArticulation(lane);
    if (a < 1 || a > static_cast<int>(art.names.size()) || a > 16)
        return;
    // Articulation ids are 1-based while inUse is indexed from 0.
    if (static_cast<std::size_t>(a - 1) >= art.inUse.size() || !art.inUse[static_cast<std::size_t>(a - 1)])
        return;
    const auto candidates = model.rungCandidates(lane);
    if (std::find(candidates.begin(), candidates.end(), a) == candidates.end())
        return;
    std::vector<int> rungs = model.ribbonModel(lane).rungs;
    const char* name = nullptr;
    const auto at = std::find(rungs.begin(), rungs.end(), a);
    if (at == rungs.end()) {
        // The place is a count of smaller ids, not a sorted search, so a reordered ladder keeps
        // its order: adding 4 to 5, 1, 3 gives 5, 1, 4, 3.
        const auto smaller = std::count_if(rungs.begin(), rungs.end(), [a](int r) { return r < a; });
        rungs.insert(rungs.begin() + smaller, a);
        name = "Restore ladder rung";
    } else if (rungs.size() >= 2) {
        rungs.erase(at);
        name = "Drop ladder rung";
    } else {
        return;  // the last rung stays
    }
    const state::EditPanelLane record = model.panels.lanes[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
    const Order order = orderOf(rungs);
    if (order == record.ladderOrder)
        return;
    Cuts cuts = record.ladderCuts;
    // Uses the new rung count: dropping from 4 rungs to 3 clears cut 2, which no longer separates
    // anything.
    clearUnusedCuts(cuts, rungs.size());
    commitLadder(record.ladderWord, cuts, order, name);
}

void ZemCard::moveLadderSection(int from, int to)
{
    model.refreshPanelState();
    std::vector<int> rungs = model.ribbonModel(lane).rungs;
    const int count = static_cast<int>(rungs.size());
    if (from == to || from < 0 || to < 0 || from >= count || to >= count)
        return;
    const int moved = rungs[static_cast<std::size_t>(from)];
    rungs.erase(rungs.begin() + from);
    // The index applies after the erase, so moving 0 to 2 in 1, 2, 3, 4 gives 2, 3, 1, 4.
    rungs.insert(rungs.begin() + to, moved);
    const state::EditPanelLane record = model.panels.lanes[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
    const Order order = orderOf(rungs);
    if (order != record.ladderOrder)
        commitLadder(record.ladderWord, record.ladderCuts, order, "Reorder ladder");
}

void ZemCard::commitLadder(std::uint16_t mask, const Cuts& newCuts, const Order& newOrder, const char* name)
{
    // Copies first: the refresh below rewrites the record the caller may have passed.
    const Cuts cuts = newCuts;
    const Order order = newOrder;
    model.refreshPanelState();
    const int l = std::clamp(lane, 0, 5);
    const auto& record = model.panels.lanes[static_cast<std::size_t>(l)];
    if (record.ladderWord == mask && record.ladderCuts == cuts && record.ladderOrder == order)
        return;
    auto command = std::make_unique<cmds::HatLadderCmd>();
    command->lane = l;
    // The "before" values come from the record just refreshed, not from the caller. The splits
    // fields carry the cuts and the samples fields the rung order.
    command->maskBefore = record.ladderWord;
    command->splitsBefore = record.ladderCuts;
    command->samplesBefore = record.ladderOrder;
    command->maskAfter = mask;
    command->splitsAfter = cuts;
    command->samplesAfter = order;
    const std::string undoName = name != nullptr ? name : "Reorder ladder";
    command->undoName = undoName;
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    model.run(owned, true, undoName.c_str());
}

}  // namespace kv6::ui::edit
