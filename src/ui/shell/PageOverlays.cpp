#include "ui/shell/PageOverlays.h"

#include "runtime/Pending.h"

namespace kv6::ui::midiview {

QuantizeModal::QuantizeModal()
{
    resolution = std::make_unique<widgets::K6DropChip>("Quantize resolution");
    quantizeButton = std::make_unique<widgets::K6Button>("Quantize");
    cancelButton = std::make_unique<widgets::K6Button>("Cancel");
    for (juce::Component* c : std::initializer_list<juce::Component*>{resolution.get(), quantizeButton.get(),
                                                                      cancelButton.get()})
        addAndMakeVisible(c);
    quantizeButton->onClick = [this] {
        const int id = resolution->getSelectedId();
        answer(id <= 0 ? 0 : juce::jlimit(0, 7, id - 1));
    };
    cancelButton->onClick = [this] { answer(std::nullopt); };
}

void QuantizeModal::answer(std::optional<logic::QuantizeDiv> value)
{
    if (answered)
        return;
    answered = true;
    if (onAnswer)
        onAnswer(value);
}

bool QuantizeModal::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && !key.getModifiers().isAnyModifierKeyDown()) {
        answer(std::nullopt);
        return true;
    }
    return false;
}

void QuantizeModal::resized()
{
    resolution->setBounds(20, 56, getWidth() - 40, 30);
    cancelButton->setBounds(getWidth() - 120, getHeight() - 50, 100, 30);
    quantizeButton->setBounds(getWidth() - 228, getHeight() - 50, 100, 30);
}

void QuantizeModal::paint(juce::Graphics& g)
{
    KV6_PENDING("ui/midiview");  // the dialog's card and title painting
    g.fillAll(juce::Colours::transparentBlack);
}

}  // namespace kv6::ui::midiview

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
