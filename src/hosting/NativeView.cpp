#include "hosting/NativeView.h"

namespace kv6::host {

EditorVisibility editorVisibility(const NativeView& view, bool auHostingService)
{
    if (!view.exists() || auHostingService)
        return EditorVisibility::undecided;
    if (view.window() != nullptr && view.windowShown() && !view.viewHidden())
        return EditorVisibility::visible;
    return EditorVisibility::hidden;
}

void* ComponentNativeView::window() const
{
    const juce::ComponentPeer* peer = c != nullptr ? c->getPeer() : nullptr;
    return peer != nullptr ? peer->getNativeHandle() : nullptr;
}

bool ComponentNativeView::windowShown() const
{
    juce::ComponentPeer* peer = c != nullptr ? c->getPeer() : nullptr;
    return peer != nullptr && peer->getComponent().isVisible() && !peer->isMinimised();
}

bool ComponentNativeView::viewHidden() const { return c == nullptr || !c->isShowing(); }

}  // namespace kv6::host
