#pragma once
// The get button every community page shows for a shared kit: the facts that decide it,
// its kind, its standard label and its painter. Message thread.
#include "ui/community/logic/CommunityModel.h"
#include "ui/widgets/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>

namespace kv6::ui::community {

struct GetStatus {
    bool signedIn = false;
    bool installed = false;
    std::uint64_t version = 0;
    std::uint64_t gotVersion = 0;
    // 0 none, 1 queued, 2 downloading, 3 waiting, 4 verifying and installing, 5 installed, 6 failed.
    std::uint8_t downloadState = 0;
    int percent = 0;
};

// Button kinds: 0 get, 2 sign in, 3 downloading, 4 in the library, 5 update, 6 try again.
enum GetButtonKind : int { getKind = 0, signInKind = 2, progressKind = 3, inLibraryKind = 4, updateKind = 5,
                           retryKind = 6 };

// The facts about one kit as the model holds them; all false or 0 for an unknown id.
// Message thread; reads only.
GetStatus getStatusOf(const logic::CommunityModel& model, const std::string& id);
// Any thread.
int getButtonKind(const GetStatus& status) noexcept;
// "GET", "SIGN IN", the percent clamped to 0..100 and "%", "IN LIBRARY", "UPDATE",
// "TRY AGAIN"; empty for any other kind. Any thread; allocates the text.
std::string getButtonLabel(int kind, int percent);
// The percent clamped to 0..100. Any thread.
constexpr int clampPercent(int percent) noexcept { return percent < 0 ? 0 : (percent > 100 ? 100 : percent); }
// Draws the button of the kind into the box: a pill, with a progress ring (kind 3) or a
// tick (kind 4) before the label. Message thread.
void paintGetButton(juce::Graphics& g, int kind, const juce::String& label, const widgets::FontSpec& font,
                    int percent, juce::Rectangle<float> box);
// paintGetButton in two steps: everything but the label, then the label alone (which
// overlaps nothing drawn after it). Message thread.
void paintGetButtonBody(juce::Graphics& g, int kind, const juce::String& label, const widgets::FontSpec& font,
                        int percent, juce::Rectangle<float> box);
void paintGetButtonLabel(juce::Graphics& g, int kind, const juce::String& label, const widgets::FontSpec& font,
                         juce::Rectangle<float> box);

}  // namespace kv6::ui::community
