#include "ui/shell/PageOverlays.h"

#include "runtime/Pending.h"

namespace kv6::ui::store {

StorePage::StorePage(std::function<void()> closeHook) : close(std::move(closeHook))
{
    setName("Store");
    setTitle("Store");
    KV6_PENDING("ui/store");
}

}  // namespace kv6::ui::store

namespace kv6::ui::community {

ShareLayer::ShareLayer()
{
    setName("Community share");
    setTitle("Community share");
    setWantsKeyboardFocus(true);
    setVisible(false);
}

ShareLayer::~ShareLayer()
{
    sheet.reset();
    hook = nullptr;
}

void ShareLayer::show(std::unique_ptr<juce::Component>)
{
    KV6_PENDING("ui/community");
}

void ShareLayer::closeSoon() { KV6_PENDING("ui/community"); }

void ShareLayer::visibilityChanged()
{
    if (isShowing() && sheet != nullptr)
        sheet->grabKeyboardFocus();
}

bool ShareLayer::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && !key.getModifiers().isAnyModifierKeyDown())
        return sheet != nullptr ? sheet->keyPressed(key) : true;
    return true;
}

void ShareLayer::resized()
{
    if (sheet != nullptr)
        sheet->setBounds(getLocalBounds());
}

}  // namespace kv6::ui::community
