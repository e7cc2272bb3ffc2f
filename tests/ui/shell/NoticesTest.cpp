/*
 * Checks the notice helpers and components by their results: numbers parsed from message text,
 * codes looked up from titles, bounds computed from window sizes or font metrics, and drawing
 * operations captured by a recording context. The parsing cases need no component and run without
 * the widget fixture; the others build real components under it. The resize cases call beginDrag
 * and then dragTo, and read the outcome from the bounds of the ancestor that the grip resizes.
 */
#include "WidgetTest.h"

#include "support/StubProcessor.h"
#include "ui/shell/Notices.h"
#include "ui/widgets/Fonts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kv6::ui::shell;
using kv6::test::dark;

namespace {

class NoticesTest : public kv6::test::WidgetTest {};

TEST(NoticeText, ErrorNumbersAndCodes)
{
    struct Case {
        const char* text;
        int number;
    };
    const Case cases[] = {
        {"Could not read the file. (Error 413)", 413},
        {"error: 12", 12},
        {"ERROR #7", 7},
        {"error :# 99 later", 99},
        {"error 0", 0},
        {"error 1234", 0},
        {"error 0 then error 5", 5},
        {"error12345", 0},
        {"errors 8", 0},
        {"", 0},
        {"no number here", 0},
    };
    // Three digits are read but four are not: 413 is returned, while 1234 gives 0 rather than 123.
    // A zero does not end the search, so "error 0 then error 5" gives 5.
    for (const auto& c : cases)
        EXPECT_EQ(parseNoticeErrorCode(c.text), c.number) << c.text;
    // A ninth occurrence is not read.
    juce::String eight = juce::String::repeatedString("error x ", 8);
    EXPECT_EQ(parseNoticeErrorCode(eight + "error 42"), 0);
    // With seven unusable words in front, this is the eighth and is still read.
    EXPECT_EQ(parseNoticeErrorCode(juce::String::repeatedString("error x ", 7) + "error 42"), 42);
    // Twenty "error" words with 5-digit numbers, malformed UTF-8, a 10 KB text.
    EXPECT_EQ(parseNoticeErrorCode(juce::String::repeatedString("error 12345 ", 20)), 0);
    EXPECT_EQ(parseNoticeErrorCode(juce::String::fromUTF8("error \xff\xfe 3")), 0);
    EXPECT_EQ(parseNoticeErrorCode(juce::String::repeatedString("x", 10240) + " error 9"), 9);

    // The lookup is case-sensitive, and a title without a code gives 0.
    EXPECT_EQ(noticeCodeForTitle("Samples imported"), 10);
    EXPECT_EQ(noticeCodeForTitle("samples imported"), 0);
    EXPECT_EQ(noticeCodeForTitle("Toms"), 0);
    EXPECT_EQ(noticeCodeForTitle("There was not enough memory for Kit"), 108);
    EXPECT_EQ(noticeCodeForTitle({}), 0);
}

TEST_F(NoticesTest, NoticeCardGeometry)
{
    struct Case {
        int w, h;
        juce::Rectangle<int> card;
    };
    // A large window centres a 440 x 240 card: (1480 - 440) / 2 = 520 and (920 - 240) / 2 = 340.
    // Smaller ones keep a margin of 20 on each side, so 300 x 200 leaves 260 x 160.
    const Case cases[] = {{1480, 920, {520, 340, 440, 240}}, {60, 60, {20, 20, 20, 20}}, {300, 200, {20, 20, 260, 160}}};
    for (const auto& c : cases) {
        EditorNotice6 notice("Export failed", "The disk is full. (Error 28)", {});
        notice.setSize(c.w, c.h);
        EXPECT_EQ(EditorNotice6::cardFor(c.w, c.h), c.card) << c.w;
        const int ok = notice.okButton.idealWidth();
        // The button's right edge lies 20 inside the card and its top 46 above the card's bottom,
        // which leaves 16 below its height of 30.
        EXPECT_EQ(notice.okButton.getBounds(), juce::Rectangle<int>(c.card.getRight() - 20 - ok,
                                                                    c.card.getBottom() - 46, ok, 30));
        const auto ops = kv6::test::record(notice);
        EXPECT_EQ(ops.ops[0].colour(), dark(29));
    }
    // A 60 x 60 window: both text boxes have no width, so no glyph is drawn.
    EditorNotice6 tiny(juce::String::repeatedString("error ", 20), juce::String::repeatedString("x", 10240), {});
    tiny.setSize(60, 60);
    EXPECT_TRUE(kv6::test::record(tiny).textRuns().empty());
    EXPECT_EQ(tiny.getTitle(), "Notice: " + tiny.title);
    EXPECT_EQ(tiny.getName(), "Editor notice");
    // Empty texts and bad sizes paint without failing.
    EditorNotice6 empty({}, {}, {});
    for (const auto& size : {juce::Point<int>(0, 0), juce::Point<int>(1, 1)}) {
        empty.setSize(size.x, size.y);
        const auto ops = kv6::test::record(empty);
        for (const auto& op : ops.ops)
            EXPECT_TRUE(std::isfinite(op.path.getBounds().getWidth()));
    }
}

TEST_F(NoticesTest, KitNoticePlacement)
{
    const juce::Font titleFont = kv6::ui::widgets::makeFont({17.0f, 700, 0.0f});
    const juce::Font bodyFont = kv6::ui::widgets::makeFont({14.0f, 400, 0.0f});
    KitPrepareNotice6 notice;
    notice.placeIn(1480, {});
    // The text width is rounded up before the padding of 36 is added; the expected x then halves
    // the whole width as an integer, so an odd width drops its half pixel.
    const int w1 = static_cast<int>(std::ceil(kv6::ui::widgets::textWidth(titleFont, "Preparing Kit mode").width)) + 36;
    const int h1 = static_cast<int>(std::ceil(titleFont.getHeight())) + 28;
    EXPECT_EQ(notice.getBounds(), juce::Rectangle<int>(740 - w1 / 2, 96, w1, h1));
    // placeIn takes the size from the text of the current kind, so the kind is set first. Given a
    // non-empty area, the notice centres on it, here at (600, 400), instead of sitting at y 96.
    notice.kind = 3;
    notice.placeIn(1480, {100, 200, 1000, 400});
    using kv6::ui::widgets::textWidth;
    const float t3 = juce::jmax(textWidth(titleFont, KitPrepareNotice6::titleFor(3).toRawUTF8()).width,
                                textWidth(bodyFont, KitPrepareNotice6::bodyFor(3).toRawUTF8()).width);
    const int w3 = static_cast<int>(std::ceil(t3)) + 36;
    const int h3 = h1 + static_cast<int>(std::ceil(bodyFont.getHeight())) + 4;
    EXPECT_GT(w3, w1);
    EXPECT_EQ(notice.getBounds(), juce::Rectangle<int>(100 + 500 - w3 / 2, 200 + 200 - h3 / 2, w3, h3));
    // Narrower than 37 px: the text box has no width.
    notice.setSize(30, 20);
    const auto ops = kv6::test::record(notice);
    EXPECT_EQ(ops.ops.front().colour(), dark(25));
}

class GripHost : public juce::AudioProcessorEditor {
public:
    explicit GripHost(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) {}
};

TEST_F(NoticesTest, ResizeGrip)
{
    // No parent: nothing happens.
    K6ResizeGrip lone;
    lone.beginDrag(100);
    lone.dragTo(-1000000);
    SUCCEED();

    // The top-most ancestor when no plug-in editor is above.
    juce::Component top, middle;
    K6ResizeGrip grip;
    top.setBounds(10, 20, 1480, 920);
    top.addAndMakeVisible(middle);
    middle.addAndMakeVisible(grip);
    struct Case {
        int x;
        juce::Point<int> size;
    };
    // The width follows the drag distance and the height keeps the ratio: 1100 - 1000 adds 100,
    // and 1580 * 920 / 1480 gives 982. Extreme drags stop at 75 and 150 percent of the starting
    // size.
    const Case cases[] = {{-1000000, {1110, 690}}, {1000000, {2220, 1380}}, {1000, {1480, 920}}, {1100, {1580, 982}}};
    for (const auto& c : cases) {
        top.setSize(1480, 920);
        grip.beginDrag(1000);
        grip.dragTo(c.x);
        EXPECT_EQ(top.getBounds(), juce::Rectangle<int>(10, 20, c.size.x, c.size.y)) << c.x;
        EXPECT_EQ(middle.getWidth(), 0);  // only the target moves
    }

    // The triangle: the lower right is inside, the top left corner is not.
    grip.setSize(18, 18);
    // The points tested at 18 x 18 split by x + y: a sum of 14 is inside, 13 is outside.
    EXPECT_FALSE(grip.hitTest(0, 0));
    EXPECT_TRUE(grip.hitTest(17, 17));
    EXPECT_TRUE(grip.hitTest(0, 14));
    EXPECT_FALSE(grip.hitTest(0, 13));
    EXPECT_TRUE(grip.hitTest(17, 0));
    EXPECT_FALSE(grip.hitTest(9, 4));
    grip.setSize(0, 18);
    EXPECT_FALSE(grip.hitTest(0, 17));

    // A plug-in editor above the grip is the one resized, not the window around it.
    kv6::test::StubProcessor<> processor;
    juce::Component window;
    window.setBounds(0, 0, 3000, 3000);
    auto editor = std::make_unique<GripHost>(processor);
    editor->setBounds(5, 6, 1480, 920);
    window.addAndMakeVisible(*editor);
    K6ResizeGrip inner;
    editor->addAndMakeVisible(inner);
    inner.beginDrag(0);
    inner.dragTo(-370);
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(5, 6, 1110, 690));
    EXPECT_EQ(window.getBounds(), juce::Rectangle<int>(0, 0, 3000, 3000));
    // Destroying the editor detaches the inner grip without deleting it, as a child added by
    // reference is not owned. The processor is still alive here, which the editor's destructor
    // relies on.
    editor.reset();
}

}  // namespace
