#pragma once
// The lane card's parameter steps on the shell's parameter undo, as the editor records them.
#include "ui/edit/cards/ZemCard.h"
#include "ui/shell/ParamUndo.h"

namespace kv6::test {

class ShellParamSteps final : public ui::edit::ParamSteps {
public:
    explicit ShellParamSteps(ui::shell::ParamUndo& u) : undo(u) {}
    void setParameters(const juce::StringArray& ids) override { undo.setParameters(ids); }
    void commit(const juce::String& name, bool allLanes) override { undo.commit(name, allLanes); }
    void followValueChange() override { undo.enableEditedSections(); }
    void linkLanes(bool allLanes) override
    {
        undo.applyLaneLink(allLanes);
        undo.syncKeyedMirror(allLanes);
    }
    ui::shell::ParamUndo& undo;
};

}  // namespace kv6::test
