#include "ui/community/ShareLayer.h"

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

void ShareLayer::show(std::unique_ptr<juce::Component> newSheet)
{
    ++generation;
    // The old sheet goes before the new one appears: it may still hold the model.
    sheet.reset();
    sheet = std::move(newSheet);
    if (sheet == nullptr) {
        setVisible(false);
        return;
    }
    sheet->setVisible(true);
    addAndMakeVisible(*sheet);
    sheet->setBounds(getLocalBounds());
    setVisible(true);
    toFront(true);
    if (isShowing())
        sheet->grabKeyboardFocus();
}

void ShareLayer::closeSoon()
{
    const auto asked = generation;
    juce::Component::SafePointer<ShareLayer> layer(this);
    juce::MessageManager::callAsync([layer, asked] {
        if (layer == nullptr || layer->generation != asked)
            return;
        ++layer->generation;
        layer->sheet.reset();
        layer->setVisible(false);
        if (layer->onClosed)
            layer->onClosed();
    });
}

void ShareLayer::visibilityChanged()
{
    if (isShowing() && sheet != nullptr)
        sheet->grabKeyboardFocus();
}

bool ShareLayer::keyPressed(const juce::KeyPress& key)
{
    // Keys a focused sheet left unhandled end here too: none reaches the editor behind.
    // Only a plain Escape is handed on, and only when the sheet did not see it already.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && !key.getModifiers().isAnyModifierKeyDown()
        && sheet != nullptr && !sheet->hasKeyboardFocus(true))
        sheet->keyPressed(key);
    return true;
}

void ShareLayer::resized()
{
    if (sheet != nullptr)
        sheet->setBounds(getLocalBounds());
}

}  // namespace kv6::ui::community
