#include "ui/community/service/FixAskCard.h"

namespace kv6::ui::community {

bool ShareService::FixAskCard::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown() || !onCancel)
        return false;
    onCancel();
    return true;
}

}  // namespace kv6::ui::community
