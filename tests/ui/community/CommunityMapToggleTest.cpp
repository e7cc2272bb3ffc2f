// The library map's Community toggle painted into an image: its icon in palette entry 8
// whenever it is on (highlighted or not), else 7 highlighted and 9 at rest; its role.
#include "ui/community/CommunityMapToggle.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace community_map_toggle_test {

// The pixel on the top of the first figure's head of a 96 x 96 toggle: (9, 5.3) in the
// design box, shrunk 0.71 about its centre and scaled by 4.
juce::Colour headPixel(ui::community::CommunityMapToggle& toggle, bool highlighted)
{
    juce::Image image(juce::Image::ARGB, 96, 96, true);
    juce::Graphics g(image);
    toggle.paintButton(g, highlighted, false);
    const float x = (12.0f + (9.0f - 12.0f) * 0.71f) * 4.0f, y = (12.0f + (5.3f - 12.0f) * 0.71f) * 4.0f;
    return image.getPixelAt(int(x), int(y));
}

TEST(CommunityMapToggle, TheIconTakesEntryEightWheneverItIsOn)
{
    auto& theme = ui::Theme::get();
    ui::community::CommunityMapToggle toggle;
    toggle.setBounds(0, 0, 96, 96);
    EXPECT_EQ(toggle.getTitle(), "Community");
    const std::tuple<bool, bool, int> rows[] = {
        {true, false, ui::text}, {true, true, ui::text}, {false, true, ui::textBright}, {false, false, ui::textMuted}};
    for (const auto& [on, highlighted, role] : rows) {
        toggle.setToggleState(on, juce::dontSendNotification);
        EXPECT_EQ(headPixel(toggle, highlighted).getARGB(), theme.colour(role).getARGB())
            << "on " << on << " highlighted " << highlighted;
    }
    // Clicking toggles it; its accessible role is a toggle button.
    toggle.setToggleState(false, juce::dontSendNotification);
    toggle.triggerClick();
    auto handler = toggle.createAccessibilityHandler();
    EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::toggleButton);
}

}  // namespace community_map_toggle_test
}  // namespace kv6::test
