#include "ui/zemedit/ZemEditViewModel.h"

#include "runtime/Pending.h"

namespace kv6::ui::zemedit::logic {

void ZemEditViewModel::setSource(std::shared_ptr<const fmt::Zem6Model>, const std::string&)
{
    KV6_PENDING("ui/zemedit");
}

void ZemEditViewModel::load(const std::string&, const fmt::Zem6ReaderPolicy&) { KV6_PENDING("ui/zemedit"); }

void ZemEditViewModel::reset()
{
    loaded = false;
    name.clear();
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
