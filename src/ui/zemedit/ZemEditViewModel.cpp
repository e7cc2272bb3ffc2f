/*
 * Gives the kit editor's model its blank state and its failed-load state. The reset method puts
 * each field back to the default declared in the class, and load calls it first. Only then does
 * load record error code 1 with its text, because a later reset would wipe both.
 */
#include "ui/zemedit/ZemEditViewModel.h"

#include "runtime/Pending.h"

namespace kv6::ui::zemedit::logic {

void ZemEditViewModel::setSource(std::shared_ptr<const fmt::Zem6Model>, const std::string&)
{
    KV6_PENDING("ui/zemedit");
}

bool ZemEditViewModel::load(const std::string&, const fmt::Zem6ReaderPolicy&)
{
    // The kit editor's model reads kits with the kit editor.
    KV6_PENDING("ui/zemedit");
    reset();
    errorCode = 1;
    errorText = "kit editor not built";
    return false;
}

void ZemEditViewModel::reset()
{
    loaded = false;
    errorCode = 0;
    errorText.clear();
    kitName.clear();
    hasSamples = false;
    hasSomethingToSave = false;
    saveTargetPath.clear();
    saveTargetKind = 0;
    edited = false;
    rows.clear();
    shownRowIds.clear();
    rowTable = {};
}

void ZemEditViewModel::rebuildRows() { KV6_PENDING("ui/zemedit"); }

std::string rowLabel(const ZemRowTable&, const ZemRow&, int)
{
    KV6_PENDING("ui/zemedit");
    return {};
}

}  // namespace kv6::ui::zemedit::logic
