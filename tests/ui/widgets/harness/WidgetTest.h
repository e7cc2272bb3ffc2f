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
