#pragma once
// What the community canvases share: the state panel shown while a list loads or after it
// failed, the empty-result panel, the rating star and the compact count. Painters run on
// the message thread inside paint calls; the text rules are pure and run on any thread.
#include "ui/community/logic/CommunityModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>

namespace kv6::ui::community {

// "999", "1k", "1.1k", "12k", "1M", "1.5M": truncated, never rounded up. Any thread.
std::string formatCompactCount(std::uint64_t n);

// The state panel's title and body for a failed status (3 offline, 4 not available, any
// other failure). Any thread.
const char* statusPanelTitle(std::uint8_t status) noexcept;
const char* statusPanelBody(std::uint8_t status) noexcept;
// "kick", "snare", "hi-hat", "tom", "cymbal", "percussion" for drum filters 1 to 6, else "".
const char* drumFilterWord(std::uint8_t drum) noexcept;
// The empty-result message: the search, then the count filters, then the drum, then the
// invitation. Any thread; allocates the text.
std::string emptyPanelText(const logic::CommunityModel& model);

// Draws "Loading…" (status 0 or 1) or the failure card with TRY AGAIN into the area.
// Answers the TRY AGAIN rectangle, empty while loading. Message thread.
juce::Rectangle<int> paintStatusPanel(juce::Graphics& g, std::uint8_t status, juce::Rectangle<int> area);
// Draws the empty-result message in a canvas of w x h, with "+ SHARE A ZEM" when
// `withShare`. Answers the share button's rectangle, empty without it. Message thread.
juce::Rectangle<int> paintEmptyPanel(juce::Graphics& g, const logic::CommunityModel& model, int w, int h,
                                     bool withShare);
// A five-pointed rating star in palette 4, its left `fill` share (0..1) in palette 15.
// Message thread.
void paintStar(juce::Graphics& g, juce::Point<float> centre, float radius, float fill);

// TRY AGAIN on the model: a failed later page keeps its rows and asks for the page again,
// a failed first page starts over, and every other failed fetch is due again. The pane
// then runs its after-click steps. Message thread.
void retryFailedFetches(logic::CommunityModel& model);
// 1 while the model shows a kit's page, else whether My Shares is shown. Any thread.
int browseSubPage(const logic::CommunityModel& model, bool mySharesShown) noexcept;

}  // namespace kv6::ui::community
