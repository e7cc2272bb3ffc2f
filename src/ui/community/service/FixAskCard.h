#pragma once
// The fix flow's question before the kit editor loads the share's kit onto the current
// lane: the editor ask card, with Escape as CANCEL. Message thread only.
#include "ui/community/EditorAskCard.h"
#include "ui/community/ShareService.h"

namespace kv6::ui::community {

class ShareService::FixAskCard : public EditorAskCard {
public:
    // A plain Escape runs the cancel action when there is one, and is then used.
    bool keyPressed(const juce::KeyPress& key) override;
};

}  // namespace kv6::ui::community
