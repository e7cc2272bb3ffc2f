/*
 * Puts a level into a layer's default and takes it back on undo, raising contentRevision both
 * ways; the five other commands leave the model alone and return false from apply.
 */
#include "ui/zemedit/ZemCommands.h"

#include "runtime/Pending.h"
#include "ui/zemedit/ZemEditModel.h"

namespace kv6::ui::zemedit::logic {

bool SetChannelLevelCmd::apply(ZemEditModel& model)
{
    if (layer >= model.layers.size())
        return false;
    Def& d = model.layers[layer];
    // Captured once only: a redo runs apply again, and before may rightly be an absent level, so
    // an empty optional can't mean "not captured".
    if (!captured) {
        before = d.defaultLevel;
        captured = true;
    }
    d.defaultLevel = level;
    ++model.contentRevision;
    return true;
}

void SetChannelLevelCmd::revert(ZemEditModel& model)
{
    if (layer >= model.layers.size())
        return;
    model.layers[layer].defaultLevel = before;
    ++model.contentRevision;
}

bool SetFlagCmd::apply(ZemEditModel&)
{
    KV6_PENDING("ui/zemedit");  // the kit edit commands
    return false;
}

bool RenameBandCmd::apply(ZemEditModel&)
{
    KV6_PENDING("ui/zemedit");
    return false;
}

bool SetBoundsCmd::apply(ZemEditModel&)
{
    KV6_PENDING("ui/zemedit");
    return false;
}

bool MoveSamplesCmd::apply(ZemEditModel&)
{
    KV6_PENDING("ui/zemedit");
    return false;
}

bool DeleteBandCmd::apply(ZemEditModel&)
{
    KV6_PENDING("ui/zemedit");
    return false;
}

}  // namespace kv6::ui::zemedit::logic
