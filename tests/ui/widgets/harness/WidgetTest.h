#pragma once
// What every widget test shares: JUCE's GUI side started once per process, the theme
// reset to the dark palette before each test, and painting into a recorder.
#include "RecordingContext.h"

#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

namespace kv6::test {

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Paints a component's own paint() (children excluded) into a fresh recorder.
RecordingContext record(juce::Component& component);
// Paints through a callback into a fresh recorder.
RecordingContext recordWith(const std::function<void(juce::Graphics&)>& paint);

// A palette colour of the dark palette, by role.
juce::Colour dark(int role);
juce::Colour role(int role);

}  // namespace kv6::test

#define EXPECT_PATH(recorder, expected)                                                        \
    EXPECT_FALSE((recorder).findPath(expected).empty())                                        \
        << "expected " << ::kv6::test::describePath(expected) << "\nrecorded:\n" << (recorder).dump()

namespace kv6::test {

// A mouse event on `component` at a local point, from the main mouse source.
juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> local, juce::ModifierKeys mods = {},
                         int clicks = 1, bool dragged = false, juce::Point<float> downAt = {-1.0e6f, -1.0e6f});

// Counts a slider's drag-start and drag-end announcements and its value changes.
struct GestureCount {
    explicit GestureCount(juce::Slider& slider);
    GestureCount(const GestureCount&) = delete;
    GestureCount& operator=(const GestureCount&) = delete;
    int starts = 0;
    int ends = 0;
    int changes = 0;
};

}  // namespace kv6::test
