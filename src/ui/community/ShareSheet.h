#pragma once
// The one-kit share sheet as the share service shows it: the session's model and the hooks
// it acts through. Its drawing and controls come with the sheet itself; the service and
// its tests read the model.
#include "ui/community/logic/ShareModels.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::community {

class ShareSheet : public juce::Component {
public:
    // The model outlives the sheet (the service owns it). Message thread.
    ShareSheet(logic::ShareSheetModel& sheetModel, ShareSheetHooks sheetHooks);

    // Rebuilds the sheet's contents from the model. Message thread.
    void rebuildArtChips();

    logic::ShareSheetModel& model;
    ShareSheetHooks hooks;
    int rebuilds = 0;  // how often the model was read back
};

}  // namespace kv6::ui::community
