#pragma once
// The account's sign-in card in the share layer: the identity that the configured
// service issued (system ID, e-mail, signature) with SIGN IN and CANCEL, or, with no
// service address, "The Community is not available.", why, and CLOSE. The values live only in
// the fields and are wiped when the card hands them over or goes. Message thread.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace kv6::ui::community {

class CommunitySignInCard : public juce::Component {
public:
    explicit CommunitySignInCard(bool available);
    ~CommunitySignInCard() override;

    // SIGN IN with the three values (the fields are wiped first); then the card closes.
    std::function<void(std::string systemId, std::string email, std::string signature)> onSignIn;
    // Either button or Escape.
    std::function<void()> onClose;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    // The card's own 440-wide box, centred in whatever area the layer gives it.
    juce::Rectangle<int> cardBounds() const;
    // The line under the title: where the three values come from, or why the Community
    // is not available.
    juce::String note() const;
    juce::Rectangle<int> noteBounds() const;

    const bool available;
    juce::TextEditor systemId, email, signature;
    widgets::K6Button signIn{"SIGN IN", widgets::K6Button::Primary};
    widgets::K6Button cancel;

private:
    void wipe();
    int cardHeight() const { return available ? 310 : 190; }
};

}  // namespace kv6::ui::community
