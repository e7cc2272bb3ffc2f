#include "ui/community/CommunitySignInCard.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

namespace kv6::ui::community {

CommunitySignInCard::CommunitySignInCard(bool isAvailable)
    : available(isAvailable), cancel(isAvailable ? "CANCEL" : "CLOSE", widgets::K6Button::Outline)
{
    setTitle(available ? "Sign in to the Community" : "The Community is not available.");
    setWantsKeyboardFocus(true);
    if (available) {
        const std::pair<juce::TextEditor*, const char*> fields[] = {
            {&systemId, "System ID"}, {&email, "E-mail"}, {&signature, "Signature"}};
        for (const auto& [field, name] : fields) {
            field->setTitle(name);
            field->setTextToShowWhenEmpty(name, Theme::get().colour(ui::textMuted));
            addAndMakeVisible(*field);
        }
        // Masked, and JUCE copies nothing from a field with a password character.
        signature.setPasswordCharacter(juce::juce_wchar(0x2022));
        signIn.onClick = [this] {
            std::string id = systemId.getText().toStdString(), mail = email.getText().toStdString(),
                        sig = signature.getText().toStdString();
            wipe();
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
    setSize(440, available ? 260 : 140);
}

CommunitySignInCard::~CommunitySignInCard() { wipe(); }

void CommunitySignInCard::wipe()
{
    for (auto* field : {&systemId, &email, &signature})
        field->clear();
}

void CommunitySignInCard::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    g.setColour(theme.colour(ui::bgRaised));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), float(theme.radiusCard));
    g.setColour(theme.colour(ui::textBright));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawText(getTitle(), 24, 18, getWidth() - 48, 24, juce::Justification::centredLeft);
}

void CommunitySignInCard::resized()
{
    int y = 56;
    for (auto* field : {&systemId, &email, &signature}) {
        field->setBounds(24, y, getWidth() - 48, 28);
        y += 38;
    }
    const int by = getHeight() - 52;
    cancel.setBounds(getWidth() - 24 - 110, by, 110, 32);
    signIn.setBounds(getWidth() - 24 - 230, by, 110, 32);
}

bool CommunitySignInCard::keyPressed(const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    cancel.onClick();
    return true;
}

}  // namespace kv6::ui::community
