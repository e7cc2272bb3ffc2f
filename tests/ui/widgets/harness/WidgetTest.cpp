/*
 * Starts JUCE's GUI side once for the whole run and puts the shared theme back to palette 0 with
 * colour-safe mode off around each test, so no test inherits another's colours. The free functions
 * paint into a fresh recorder, look up colours and build mouse events; GestureCount counts what a
 * slider announces.
 */
#include "WidgetTest.h"

namespace kv6::test {

namespace {

class JuceGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// googletest takes ownership of the environment and deletes it, so the plain new needs no matching
// delete. Registering it in a static initialiser puts it in place before the tests run.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

}  // namespace

void WidgetTest::SetUp()
{
    auto& theme = ui::Theme::get();
    theme.setColourSafe(false);
    theme.setThemeIndex(0);
}

void WidgetTest::TearDown()
{
    auto& theme = ui::Theme::get();
    theme.setColourSafe(false);
    theme.setThemeIndex(0);
}

RecordingContext record(juce::Component& component)
{
    RecordingContext context;
    juce::Graphics g(context);
    component.paint(g);
    return context;
}

RecordingContext recordWith(const std::function<void(juce::Graphics&)>& paint)
{
    RecordingContext context;
    juce::Graphics g(context);
    paint(g);
    return context;
}

juce::Colour dark(int r)
{
    return juce::Colour(ui::Theme::darkPalette[static_cast<std::size_t>(r)]);
}

juce::Colour role(int r)
{
    return ui::Theme::get().colour(r);
}

}  // namespace kv6::test

namespace kv6::test {

juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> local, juce::ModifierKeys mods, int clicks,
                         bool dragged, juce::Point<float> downAt)
{
    const auto now = juce::Time::getCurrentTime();
    // The default downAt has x = -1.0e6, below this threshold, so an omitted press point becomes
    // the event's own position and the event shows no movement.
    const juce::Point<float> down = downAt.x < -1.0e5f ? local : downAt;
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, now, down, now, clicks,
                            dragged);
}

GestureCount::GestureCount(juce::Slider& slider)
{
    // Replaces callbacks set earlier; the lambdas hold this, so the counter must outlive further
    // slider activity.
    slider.onDragStart = [this] { ++starts; };
    slider.onDragEnd = [this] { ++ends; };
    slider.onValueChange = [this] { ++changes; };
}

}  // namespace kv6::test
