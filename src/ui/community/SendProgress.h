#pragma once
// The send and result steps of the one-kit share sheet: the kit as others will see it,
// then the upload with its bytes and time left, or the result. Reads the session, calls
// the sheet's hooks, never changes the session. Message thread only.
#include "ui/community/logic/ShareModels.h"
#include "ui/widgets/K6Button.h"

#include <array>

namespace kv6::ui::community {

struct SendStep {
    const char* number;
    const char* title;
    const char* text;
};

inline constexpr std::array<SendStep, 3> kSendSteps{{
    {"1", "Live in a minute or two", "As soon as it\xE2\x80\x99s processed, everyone can find it in the Community."},
    {"2", "Kolvaren tells you when it\xE2\x80\x99s live", "A note appears on the Library tab, and My Shares shows its gets and likes."},
    {"3", "Share a new version any time", "Share the same ZEM again; everyone who got it sees UPDATE."},
}};


class SendProgress : public juce::Component {
public:
    SendProgress(logic::ShareSheetModel& sheetModel, const ShareSheetHooks* sheetHooks);

    // The panel's visibility, caption and buttons from the model, then layout and repaint.
    void refresh();
    void resized() override;
    void paint(juce::Graphics& g) override;

    logic::ShareSheetModel& model;
    const ShareSheetHooks* hooks;
    juce::Rectangle<int> card;
    widgets::K6Button closeButton{"CLOSE"};
    widgets::K6Button viewButton{"VIEW IT", widgets::K6Button::Primary};
    widgets::K6Button mySharesButton{"VIEW IN MY SHARES"};

private:
    void view();
};

}  // namespace kv6::ui::community
