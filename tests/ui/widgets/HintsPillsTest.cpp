// The all-lanes hint under a tooltip, and how a state pill measures its caption.
#include "WidgetTest.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/LaneHints.h"

#include <cmath>

namespace kv6::test {
namespace {

using namespace ui::widgets;

class HintsPillsTest : public WidgetTest {};

TEST_F(HintsPillsTest, AllLanesHintIsAddedOnce)
{
    const juce::String hint = juce::String::fromUTF8("\xE2\x8C\xA5-drag: all lanes.");
    EXPECT_EQ(std::string(allLanesHint()).size(), 20u);
    struct Case {
        const char* before;
        juce::String after;
    };
    const Case cases[] = {
        {"", hint},
        {"Blend", "Blend\n" + hint},
        {"Blend\n\xE2\x8C\xA5-drag: all lanes.", "Blend\n" + hint},
        {"Level \xE2\x8C\xA5-drag: all lanes.", juce::String::fromUTF8("Level \xE2\x8C\xA5-drag: all lanes.")},
        {"-drag: all lanes.", juce::String("-drag: all lanes.\n") + hint},
    };
    for (const auto& c : cases) {
        juce::TextButton control;
        control.setTooltip(juce::String::fromUTF8(c.before));
        appendAllLanesHint(control);
        EXPECT_EQ(control.getTooltip(), c.after) << c.before;
        appendAllLanesHint(control);
        EXPECT_EQ(control.getTooltip(), c.after) << c.before;
    }
}

TEST_F(HintsPillsTest, StatePillMeasures)
{
    K6StatePill pill("Load an audio file", "Empty detail chip");
    pill.font = FontSpec{17.0f, 700, 0.0f};
    pill.maxLines = 2;
    const juce::Font font = makeFont(*pill.font);
    const int single = static_cast<int>(std::ceil(textWidth(font, "Load an audio file").width + 24.0f));
    EXPECT_EQ(pill.idealWidth(1000), single);
    EXPECT_EQ(pill.idealWidth(single), single);
    EXPECT_EQ(pill.lineCount(single), 1);
    // One pixel short: two lines, each narrower than the one-line width.
    EXPECT_EQ(pill.lineCount(single - 1), 2);
    EXPECT_LT(pill.idealWidth(single - 1), single);
    EXPECT_EQ(pill.idealWidth(0), 0);
    // One line allowed: never wrapped, only cut to the width.
    pill.maxLines = 1;
    EXPECT_EQ(pill.lineCount(10), 1);
    EXPECT_EQ(pill.idealWidth(50), 50);
    // Three words in a narrow pill stay at the pill's two lines.
    pill.maxLines = 2;
    pill.caption = "Play to capture stems";
    EXPECT_EQ(pill.lineCount(40), 2);
    // The default font spec.
    K6StatePill plain("x", "p");
    EXPECT_EQ(plain.fontSpec().size, 10.5f);
    EXPECT_EQ(plain.fontSpec().weight, 800);
}

}  // namespace
}  // namespace kv6::test
