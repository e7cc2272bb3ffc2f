/*
 * Builds one lane's column of phase chip, pan knob, level fader with meter, and mute and solo
 * buttons, and ties the controls to the lane's parameters. Attachments carry the slider values and
 * shell bindings the button states; the undo hooks get a callback that says whether Alt was held,
 * which marks an all-lanes gesture. The button looks go through keyed image caches. resized()
 * hands out height from the top while paint() places the level text from the bottom, so their
 * numbers have to agree.
 */
#include "ui/mix/PanFaderSection.h"

#include "audio/params/ParamSlots.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/LaneHints.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::mix {

namespace {

juce::String laneParam(int lane, const char* suffix)
{
    return juce::String(params::laneParamId(clampLane(lane), suffix));
}

// getDefaultValue() is in the parameter's 0..1 range, while a slider's double-click value is in
// real units, hence the conversion. An unknown id gives 0.
double paramDefault(juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* p = state.getParameter(id);
    return p != nullptr ? p->convertFrom0to1(p->getDefaultValue()) : 0.0;
}

}  // namespace

// Rounds halves upwards, so -0.5 is "C" while 0.5 is "R1"; -12.6 gives "L13".
juce::String panText(double v)
{
    const int n = static_cast<int>(std::floor(v + 0.5));
    if (n == 0)
        return "C";
    return n < 0 ? "L" + juce::String(-n) : "R" + juce::String(n);
}

juce::String levelReadout(double dB)
{
    // The sign is tested after formatting, since a level such as -0.04 only becomes "-0.0" once
    // rounded.
    juce::String t = juce::String::formatted("%.1f", dB);
    if (t == "-0.0")
        t = "0.0";
    return t + " dB";
}

// Frees Alt for the all-lanes gesture: a JUCE slider otherwise swaps drag modes while a modifier
// is held and resets on Alt-click. Call it after the default value is set and the attachment is
// made, since a later two-argument setDoubleClickReturnValue would bring Alt-click back.
void enableAllLanesGesture(widgets::K6SliderBase& control)
{
    control.allLanesCapable = true;
    control.setVelocityBasedMode(false);
    control.setVelocityModeParameters(1.0, 1, 0.0, false, juce::ModifierKeys::noModifiers);
    control.setDoubleClickReturnValue(control.isDoubleClickReturnEnabled(), control.getDoubleClickReturnValue(),
                                      juce::ModifierKeys::noModifiers);
    widgets::appendAllLanesHint(control);
}

// --- M and S -----------------------------------------------------------------------------------

PanFaderSection::MsButton::MsButton(const juce::String& c, const juce::String& accessibleName) : caption(c)
{
    setName(accessibleName);
    setTitle(accessibleName);
    setClickingTogglesState(true);
}

// The badge state is taken before the fields change, so a mouse move repaints only when the badge
// appears or goes.
void PanFaderSection::MsButton::track(const juce::ModifierKeys& mods, bool hover)
{
    const bool was = badgeVisible();
    optionDown = optionAtEvent = mods.isAltDown();
    hovered = hover;
    if (was != badgeVisible())
        repaint();
}

void PanFaderSection::MsButton::mouseMove(const juce::MouseEvent& e)
{
    track(e.mods, true);
    ToggleButton::mouseMove(e);
}
void PanFaderSection::MsButton::mouseEnter(const juce::MouseEvent& e)
{
    track(e.mods, true);
    ToggleButton::mouseEnter(e);
}
void PanFaderSection::MsButton::mouseDown(const juce::MouseEvent& e)
{
    track(e.mods, true);
    ToggleButton::mouseDown(e);
}
void PanFaderSection::MsButton::mouseUp(const juce::MouseEvent& e)
{
    track(e.mods, true);
    // JUCE fires the click from inside this base call, and the solo and mute undo callbacks test
    // inClick. A toggle from elsewhere, such as automation, then isn't taken for an all-lanes
    // click because Alt was down at an earlier event.
    inClick = true;
    ToggleButton::mouseUp(e);
    inClick = false;
}
void PanFaderSection::MsButton::mouseExit(const juce::MouseEvent& e)
{
    track(e.mods, false);
    ToggleButton::mouseExit(e);
}
void PanFaderSection::MsButton::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    track(mods, hovered);
    // This override replaces JUCE's default, which hands the change to the parent, so it has to do
    // that itself.
    if (auto* p = getParentComponent())
        p->modifierKeysChanged(mods);
}

void PanFaderSection::MsButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto& theme = Theme::get();
    // Everything the look is drawn from.
    lookKey.clear();
    lookKey.add(getWidth()).add(getHeight()).add(getToggleState()).add(highlighted).add(caption).add(badgeVisible());
    for (const auto role : {bgRaised, borderBright, border, textBright, ColourRole::text, warn, accent, plotBg, onAccent})
        lookKey.add(theme.colour(role));
    lookKey.add(theme.radiusControl).add(widgets::themeGeneration());
    // paintLook draws from the values in the key; a new input there has to join the key too, or a
    // picture made from its old value could be reused.
    look.paint(g, lookKey, {getLocalBounds().toFloat()}, [&](juce::Graphics& lg) { paintLook(lg, highlighted); });
}

void PanFaderSection::MsButton::paintLook(juce::Graphics& g, bool highlighted)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const juce::Rectangle<float> box{1.0f, 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f)};
    const float corner = std::min(static_cast<float>(theme.radiusControl), (h - 2.0f) / 2.0f);
    // The caption does more than label: "M" selects the warning colour for the on state, anything
    // else the accent.
    const bool mute = caption == "M";
    juce::Colour ink;
    if (!getToggleState()) {
        widgets::paintRoundedBox(g, bgRaised, highlighted ? borderBright : border, box, corner);
        ink = theme.colour(highlighted ? textBright : ColourRole::text);
    } else {
        g.setColour(theme.colour(mute ? warn : accent).withAlpha(static_cast<juce::uint8>(0xF2)));
        widgets::tight::fillRoundedRectangle(g, box, corner);
        ink = theme.colour(mute ? plotBg : onAccent);
    }
    g.setColour(ink);
    g.setFont(widgets::makeFont({(h - 2.0f) * 0.58f, 700, 1.5f}));
    g.drawText(caption, getLocalBounds(), juce::Justification::centred, false);
    if (badgeVisible())
        widgets::paintAllLanesMark(g, w);
}

// --- phase chip --------------------------------------------------------------------------------

PanFaderSection::PhaseChip::PhaseChip(StripHost& h, int l) : juce::Button("Phase"), host(h), lane(l)
{
    setTitle(host.laneName(lane) + " phase flip");
    setTooltip(juce::String::fromUTF8("Flips the replacement's polarity \xe2\x80\x94 alignment follows the flipped sample"));
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The chip keeps no toggle state of its own: the host holds the flag, and painting asks for it
    // each time.
    onClick = [this] {
        host.togglePhase(lane);
        repaint();
    };
}

void PanFaderSection::PhaseChip::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto& theme = Theme::get();
    // Everything the look is drawn from.
    lookKey.clear();
    lookKey.add(getWidth()).add(getHeight()).add(host.phaseInverted(lane)).add(highlighted).add(down);
    // Lane colours are found by adding the lane index to laneKick, so those roles must stay
    // consecutive and in lane order.
    lookKey.add(theme.colour(laneKick + clampLane(lane)));
    for (const auto role : {bgRaised, bgInset, borderBright, border, textBright, ColourRole::text, textMuted})
        lookKey.add(theme.colour(role));
    lookKey.add(theme.radiusControl).add(widgets::themeGeneration());
    look.paint(g, lookKey, {getLocalBounds().toFloat()}, [&](juce::Graphics& lg) { paintLook(lg, highlighted, down); });
}

void PanFaderSection::PhaseChip::paintLook(juce::Graphics& g, bool highlighted, bool down)
{
    const auto& theme = Theme::get();
    const int w = getWidth(), h = getHeight();
    const bool flipped = host.phaseInverted(lane);
    const juce::Colour laneColour = theme.colour(laneKick + clampLane(lane));
    // At the usual 48 by 35 the box sits at x 10, y 0, and the caption takes the 13 below it. When
    // the chip is under 22 high, y goes negative to keep the box centred: h 10 gives y -6.
    const float x = static_cast<float>((w - 28) / 2);
    const float y = -static_cast<float>(22 - std::min(h, 22)) / 2.0f;
    const float r = std::min(static_cast<float>(theme.radiusControl), 11.0f);
    g.setColour(flipped ? laneColour.withAlpha(static_cast<juce::uint8>(down ? 0x57 : 0x38))
                        : theme.colour(down ? bgRaised : bgInset));
    widgets::tight::fillRoundedRectangle(g, x, y, 28.0f, 22.0f, r);
    // The half-pixel inset puts the 1-pixel outline on whole pixels inside the 28 by 22 box.
    g.setColour(flipped ? laneColour : theme.colour(highlighted ? borderBright : border));
    widgets::tight::drawRoundedRectangle(g, x + 0.5f, y + 0.5f, 27.0f, 21.0f, r, 1.0f);
    const juce::Colour ink = flipped ? laneColour : theme.colour(highlighted ? textBright : ColourRole::text);
    const float cx = x + 14.0f, cy = y + 11.0f;
    juce::Path symbol;
    symbol.addEllipse(cx - 4.5f, cy - 4.5f, 9.0f, 9.0f);
    symbol.startNewSubPath(cx - 6.0f, cy + 6.0f);
    symbol.lineTo(cx + 6.0f, cy - 6.0f);
    g.setColour(ink);
    widgets::tight::strokePath(g, symbol, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour(flipped ? laneColour : theme.colour(textMuted));
    g.setFont(widgets::makeFont(widgets::styles::label10_5x800s1_5));
    const int top = std::min(h, 22);
    g.drawText("PHASE", 0, top, w, h - top, juce::Justification::centred, false);
}

// --- the section -------------------------------------------------------------------------------

PanFaderSection::PanFaderSection(StripHost& host, int lane, viz::K6VizService& service)
    : phaseChip(host, lane),
      soloButton("S", host.laneName(lane) + " solo"),
      muteButton("M", host.laneName(lane) + " mute"),
      fader(host.laneName(lane) + " level"),
      meter(service,
            [&host, lane] {
                // An empty or null history reads as 0. Both callbacks hold the host by reference,
                // so the host must outlive the section.
                const auto [values, count] = host.meterHistory(lane);
                return count > 0 && values != nullptr ? values[count - 1] : 0.0f;
            },
            [&host] { return host.isLive(); })
{
    const juce::String L = host.laneName(lane);
    meter.setName(L + " meter");
    meter.setTitle(L + " meter");
    meter.bar.laneIndex = clampLane(lane);
    setName("Pan/fader section");
    setTitle(L + " pan and fader");
    addAndMakeVisible(phaseChip);

    auto& state = *host.apvts();
    shell::ParamUndo* undo = host.paramUndo();
    panKnob.bipolar = true;
    panKnob.laneIndex = clampLane(lane);
    panKnob.setName(L + " pan");
    panKnob.setTitle(L + " pan");
    panKnob.valueFormatter = [](double v) { return panText(v); };
    addAndMakeVisible(panKnob);
    const juce::String panId = laneParam(lane, "pan");
    panKnob.setDoubleClickReturnValue(true, paramDefault(state, panId));
    panAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, panId, panKnob);
    enableAllLanesGesture(panKnob);
    shell::captureSliderGestures(panKnob, undo, panId, "Pan",
                                 [this] { return panKnob.allLanesCapable && panKnob.optionDown; }, true);

    fader.laneIndex = clampLane(lane);
    addAndMakeVisible(fader);
    addAndMakeVisible(meter);
    const juce::String levelId = laneParam(lane, "level");
    fader.setDoubleClickReturnValue(true, paramDefault(state, levelId));
    levelAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, levelId, fader);
    // The level text is drawn by the section's paint(), not by the fader, so a value change has to
    // repaint the section.
    fader.onValueChange = [this] { repaint(); };
    enableAllLanesGesture(fader);
    shell::captureSliderGestures(fader, undo, levelId, "Level",
                                 [this] { return fader.allLanesCapable && fader.optionDown; }, true);

    addAndMakeVisible(muteButton);
    addAndMakeVisible(soloButton);
    soloBinding = std::make_unique<shell::ParameterButtonUndo>(state, laneParam(lane, "solo"), soloButton, undo, "Solo", [this] {
        return soloButton.inClick && soloButton.allLanes && soloButton.optionAtEvent;
    });
    muteBinding = std::make_unique<shell::ParameterButtonUndo>(state, laneParam(lane, "mute"), muteButton, undo, "Mute", [this] {
        return muteButton.inClick && muteButton.allLanes && muteButton.optionAtEvent;
    });
    for (MsButton* b : {&soloButton, &muteButton}) {
        b->allLanes = true;
        widgets::appendAllLanesHint(*b);
    }
}

PanFaderSection::~PanFaderSection()
{
    // The attachments and bindings hold on to the controls and unregister from them on
    // destruction, so they go first, whatever order the members are declared in.
    muteBinding.reset();
    soloBinding.reset();
    levelAttachment.reset();
    panAttachment.reset();
}

void PanFaderSection::setWide(bool w)
{
    if (w == wide)
        return;
    wide = w;
    // The size hasn't changed, so JUCE wouldn't call this by itself.
    resized();
    repaint();
}

// Height goes to the pan knob first (57), then the buttons (32) and the level text (29); the fader
// takes the rest and is the first to shrink. Height 300 gives a fader of 182 and buttons at y 274,
// ending at 300. Wide mode takes the chip's 39 out of the fader, leaving 143, with the buttons
// still at 274.
void PanFaderSection::resized()
{
    const int w = getWidth();
    int h = getHeight();
    int t = 0;
    if (wide) {
        phaseChip.setBounds(w / 2 - 29, 0, 48, 35);
        t = std::min(h, 39);
        h -= t;
    } else {
        phaseChip.setBounds(2, 11, 48, 35);
    }
    const int k = std::min(h, 57);
    panKnob.setBounds(w / 2 - 26, t + 2, 42, 42);
    panCaptionArea = {w / 2 - 35, t + k - 12, 60, 13};
    int left = h - k;
    const int b = std::min(left, 32);
    left -= b;
    const int r = std::min(left, 29);
    const int f = left - r;
    const int y = t + k + f + r + 6;
    muteButton.setBounds(w / 2 - 35, y, 26, 26);
    soloButton.setBounds(w / 2 - 1, y, 26, 26);
    // Fader 34, gap 5 and meter 6 make up the 45 that is centred.
    fader.setBounds((w - 45) / 2, t + k, 34, f);
    meter.setBounds((w - 45) / 2 + 39, t + k, 6, f);
}

void PanFaderSection::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const int w = getWidth(), h = getHeight();
    const juce::Font caption = widgets::makeFont(widgets::styles::label10_5x800s1_5);
    g.setFont(caption);
    g.setColour(theme.colour(textMuted));
    g.drawText("PAN", panCaptionArea, juce::Justification::centred, false);
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({13.0f, 700, 0.0f}));
    // Counted from the bottom edge to land in the 29 that resized() leaves under the fader: at
    // height 300 the fader ends at 239, this text starts there and "MAIN" at 256, above the
    // buttons at 274.
    g.drawText(levelReadout(fader.getValue()), w / 2 - 40, h - 61, 70, 16, juce::Justification::centred, false);
    g.setColour(theme.colour(textMuted));
    g.setFont(caption);
    g.drawText("MAIN", w / 2 - 40, h - 44, 70, 13, juce::Justification::centred, false);
}

}  // namespace kv6::ui::mix
