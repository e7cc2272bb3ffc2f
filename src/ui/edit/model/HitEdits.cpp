// Single hits added and removed, queued adds, and the velocity a new hit gets.
#include "ui/edit/model/Commands.h"

#include <algorithm>

namespace kv6::ui::edit {

namespace cmds {

bool SimpleEditCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    switch (kind) {
        case 0: editId = b.removeHit(lane, time); break;
        case 1: {
            const float level = b.measureHitAt(lane, time);
            editId = b.addHitFull(lane, time, addValue, -1, velocity, level);
            break;
        }
        case 2: editId = b.removeHitExact(lane, time); break;
        default: break;
    }
    model.hitMapChanged();
    ++model.performCount;
    if (kind == 1) {
        addedKey = HitKey{lane, time};
        model.selection = addedKey;
        model.deferredSelectionPending = false;
        model.deferredSelection.reset();
        model.rangeSelection.clear();
        model.notifyChanged();
    }
    return editId != 0;
}

bool SimpleEditCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const std::uint8_t eventKind = kind == 0 ? 0 : kind == 1 ? 1 : 6;
    // The edit is found again by lane and frame: a redo re-creates it under a new id.
    std::uint32_t id = 0;
    bool present = false;
    for (const auto& e : b.hitMap().events) {
        if (e.kind == eventKind && e.lane == lane && e.frame == time) {
            id = e.id;
            present = true;
        } else if (!present && e.id == editId && editId != 0) {
            id = editId;
            present = true;
        }
    }
    // An edit that is gone leaves nothing to undo; the rest of the history stays.
    const bool ok = present ? b.removeEdit(id) : true;
    model.hitMapChanged();
    model.selectHit(selectionStamp);
    return ok;
}

std::string SimpleEditCmd::name() const
{
    switch (kind) {
        case 0:
        case 2: return "Remove hit";
        case 1: return "Add hit";
        default: return "Edit";
    }
}

}  // namespace cmds

void EditViewModel::flushPendingAdds()
{
    if (pendingAdds.empty())
        return;
    const std::vector<PendingAdd> queued = std::move(pendingAdds);
    pendingAdds.clear();
    for (const auto& request : queued) {
        if ((isEditLocked && isEditLocked()) || kitMode)
            continue;
        const float velocity = velocityForNewHit(selectedLane, request.frame).velocity;
        std::unique_ptr<EditCmdBase> command = std::make_unique<cmds::SimpleEditCmd>(
            1, static_cast<std::uint8_t>(selectedLane), request.frame, velocity);
        run(command, true, "Add hit");
    }
}

NewHitVelocity EditViewModel::velocityForNewHit(int lane, std::int64_t frame)
{
    const auto l = static_cast<std::uint8_t>(lane);
    const std::span<const AnalysisFrame> frames =
        viewMode == 0 ? backend->kitLaneFrames(l) : viewMode == 2 ? backend->liveFrames() : backend->laneFrames(l);
    const std::int64_t rate = backend->sampleRate();
    const std::int64_t factor = std::max<std::int32_t>(1, backend->analysisDecimation());
    if (frame < 0 || rate <= 0)
        return {};
    const std::int64_t t = frame / factor;
    const auto lead = static_cast<std::int64_t>(static_cast<double>(rate) / static_cast<double>(factor) * 0.01 + 0.5);
    const std::int64_t from = t - lead;
    const std::int64_t first = std::max<std::int64_t>(from, 0) / 256;
    const std::int64_t last = from < -2303 ? -1 : (from + 2303) / 256;
    const auto count = static_cast<std::int64_t>(frames.size());
    if (t / 256 >= count || first > last || first >= count)
        return {};
    float peak = 0.0f;
    for (std::int64_t i = first; i <= last && i < count; ++i)
        peak = std::max(peak, frames[static_cast<std::size_t>(i)].level);
    if (peak >= 3.1622778e-5f)
        return {std::clamp(peak, 0.06f, 1.0f), true};
    return {};
}

}  // namespace kv6::ui::edit
