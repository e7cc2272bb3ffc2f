/*
 * Collects three account values, hands them to the onSignIn callback and asks its owner to close
 * it through onClose. When sign-in isn't available it shows a note and a close button instead of
 * the fields. Signing in, cancelling, Escape and destruction all clear the fields. Painting and
 * layout both start from cardBounds and noteBounds, so the drawn texts and the child controls keep
 * their places relative to each other.
 */
#include "ui/community/CommunitySignInCard.h"

#include <algorithm>

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

namespace kv6::ui::community {

CommunitySignInCard::CommunitySignInCard(bool isAvailable)
    : available(isAvailable), cancel(isAvailable ? "CANCEL" : "CLOSE", widgets::K6Button::Outline)
{
    // paint draws this title as the heading, so screen readers and the eye get the same words.
    setTitle(available ? "Sign in to the Community" : "The Community is not available.");
    setWantsKeyboardFocus(true);
    if (available) {
        const std::pair<juce::TextEditor*, const char*> fields[] = {
            {&systemId, "System ID"}, {&email, "E-mail"}, {&signature, "Signature"}};
        const char* const hints[] = {"System ID of your store account", "E-mail address of your store account",
                                     "Signature of your store account"};
        int hint = 0;
        for (const auto& [field, name] : fields) {
            field->setTitle(name);
            field->setTextToShowWhenEmpty(hints[hint++], Theme::get().colour(ui::textMuted));
            addAndMakeVisible(*field);
        }
        // Masked, and JUCE copies nothing from a field with a password character.
        signature.setPasswordCharacter(juce::juce_wchar(0x2022));
        signIn.onClick = [this] {
            // Read before wipe, which empties the editors.
            std::string id = systemId.getText().toStdString(), mail = email.getText().toStdString(),
                        sig = signature.getText().toStdString();
            wipe();
            // Both callbacks are copied before either runs, and nothing after that touches a
            // member. A callback may therefore destroy the card, and its members with it, without
            // breaking the second call.
            auto handOver = onSignIn;
            auto close = onClose;
            if (handOver)
                handOver(std::move(id), std::move(mail), std::move(sig));
            if (close)
                close();
        };
        addAndMakeVisible(signIn);
    }
    cancel.onClick = [this] {
        wipe();
        if (auto close = onClose)
            close();
    };
    addAndMakeVisible(cancel);
    // Comes last because it calls resized, which places the child controls.
    setSize(440, cardHeight());
}

juce::Rectangle<int> CommunitySignInCard::cardBounds() const
{
    // Never larger than the component: at 800 px wide the box is 440 wide and starts at 180, while
    // in a narrower window it shrinks to fit.
    return getLocalBounds().withSizeKeepingCentre(std::min(440, getWidth()), std::min(cardHeight(), getHeight()));
}

juce::String CommunitySignInCard::note() const
{
    return available ? "Your Kolvaren store account gives you these three values. Kolvaren keeps them only while "
                       "this window is open."
                     : "No store address is set, so Kolvaren reaches no Community service. The Community opens "
                       "once the store's address (store.apiBase) is in Kolvaren's settings.";
}

CommunitySignInCard::~CommunitySignInCard() { wipe(); }

void CommunitySignInCard::wipe()
{
    // JUCE's clear also empties the editor's undo history, so undo can't bring a value back.
    for (auto* field : {&systemId, &email, &signature})
        field->clear();
}

void CommunitySignInCard::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const auto box = cardBounds();
    g.setColour(theme.colour(ui::bgRaised));
    g.fillRoundedRectangle(box.toFloat(), float(theme.radiusCard));
    g.setColour(theme.colour(ui::textBright));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawText(getTitle(), box.getX() + 24, box.getY() + 18, box.getWidth() - 48, 24, juce::Justification::centredLeft);
    g.setColour(theme.colour(ui::textMuted));
    g.setFont(widgets::makeFont({13.0f, 400, 0.0f}));
    g.drawFittedText(note(), noteBounds(), juce::Justification::topLeft, 3, 1.0f);
}

juce::Rectangle<int> CommunitySignInCard::noteBounds() const
{
    const auto box = cardBounds();
    return {box.getX() + 24, box.getY() + 48, box.getWidth() - 48, 50};
}

void CommunitySignInCard::resized()
{
    const auto box = cardBounds();
    int y = noteBounds().getBottom() + 10;
    // With the note ending 98 px below the box's top, the fields start at 108, 146 and 184: each
    // is 28 px high with a 10 px gap.
    for (auto* field : {&systemId, &email, &signature}) {
        field->setBounds(box.getX() + 24, y, box.getWidth() - 48, 28);
        y += 38;
    }
    // Buttons are placed from the bottom right corner, 20 px above the edge. In a 440 px box
    // sign-in covers 186 to 296 and cancel 306 to 416.
    const int by = box.getBottom() - 52;
    cancel.setBounds(box.getRight() - 24 - 110, by, 110, 32);
    signIn.setBounds(box.getRight() - 24 - 230, by, 110, 32);
}

bool CommunitySignInCard::keyPressed(const juce::KeyPress& key)
{
    // The share layer swallows every key, so Tab never reaches the window's own focus
    // order: the card steps through its fields itself.
    if (key.getKeyCode() == juce::KeyPress::tabKey && available) {
        juce::TextEditor* fields[] = {&systemId, &email, &signature};
        int at = -1;
        for (int i = 0; i < 3; ++i)
            if (fields[i]->hasKeyboardFocus(true))
                at = i;
        // Adding 2 modulo 3 is one step back without a negative remainder: Shift+Tab on the first
        // field goes to the third. With no field focused, either direction starts at the first.
        const int next = at < 0 ? 0 : (at + (key.getModifiers().isShiftDown() ? 2 : 1)) % 3;
        fields[next]->grabKeyboardFocus();
        return true;
    }
    if (key != juce::KeyPress::escapeKey)
        return false;
    // Runs the button's own handler, so Escape clears the fields and closes just as a click does.
    // The card may be gone afterwards, so only a constant is returned.
    cancel.onClick();
    return true;
}

}  // namespace kv6::ui::community
