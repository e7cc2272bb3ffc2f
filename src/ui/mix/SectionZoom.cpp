/*
 * Builds the enlarged copy of one strip section on a centred card, with the header and close
 * button above it. The constructor picks the views for the section kind, keeps them in ownedViews
 * and adds them to the section as rows by raw pointer. The views also point at each other and at
 * the section, so the destructor has to take them down in a fixed order. Host changes are pulled
 * in by refreshHostValues and refreshBlockReason, while each way of closing just calls onClose.
 * All layout is worked out in resized, and paint reuses the stored rectangles.
 */
#include "ui/mix/SectionZoom.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::mix {

EqEditorBody::EqEditorBody(juce::Component& view, juce::Component& list) : eqView(view), bandList(list)
{
    setName("EQ editor body");
    setTitle("EQ editor body");
    addAndMakeVisible(bandList);
    addAndMakeVisible(eqView);
}

EqEditorBody::~EqEditorBody() = default;

void EqEditorBody::resized()
{
    // The list gets up to 280 px less a 10 px gap, and the curve takes the rest. In a width of 200
    // the list is 190 wide and the curve 0; the inner max keeps the list from going negative below
    // 10.
    const int lw = std::min(getWidth(), 280);
    bandList.setBounds(0, 0, std::max(lw, 10) - 10, getHeight());
    eqView.setBounds(lw, 0, getWidth() - lw, getHeight());
}

SectionZoom::LeftBox::LeftBox() { setName("IR chip box"); }
SectionZoom::LeftBox::~LeftBox() = default;
void SectionZoom::LeftBox::resized()
{
    // The chip is set after construction, so a resize may come before there is one.
    if (chip != nullptr)
        chip->setBounds(0, 0, std::min(getWidth(), 320), getHeight());
}

SectionZoom::SectionZoom(StripHost& h, int l, logic::SectionKind k, std::function<void()> close)
    : host(&h), lane(l), kind(k), onClose(std::move(close))
{
    setName("Section zoom");
    setTitle(zoomTitle());
    setWantsKeyboardFocus(true);
    section = makeStripSection(h, l, k);
    // An empty section stands in when none could be made, so the code below and the later
    // refreshes can use section without a null test.
    if (section == nullptr)
        section = std::make_unique<StripSection>("", l, nullptr, juce::String(), h.paramUndo(), "");
    section->metrics = SectionMetrics::zoomed();
    closeButton = std::make_unique<widgets::K6IconButton>("Close", widgets::K6IconButton::framed, widgets::K6IconButton::close);
    closeButton->setTooltip("Shrink back to the console");
    closeButton->onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(*closeButton);

    // The raw pointer is taken before the move, which empties view. It stays valid as long as the
    // entry in ownedViews does.
    const auto own = [this](auto view) {
        auto* raw = view.get();
        ownedViews.push_back(std::move(view));
        return raw;
    };
    const auto knobs = [&](const std::vector<KnobRow::Spec>& specs) {
        return own(std::make_unique<KnobRow>(h, l, specs, 0));
    };
    // A scope draws while the zoomed section is switched on and available.
    StripSection* sec = section.get();
    // Captures the section by raw pointer, so no gated view may outlive the section; the
    // destructor sees to that.
    const auto sectionLive = [sec] { return sec->isOn() && sec->unavailableText.isEmpty(); };
    const auto eqBody = [&](bool pre) {
        // The curve is created first because the list, the body and the panel all receive a
        // reference to it. Its earlier place in ownedViews also makes it the last of the four to
        // be destroyed.
        auto* view = own(std::make_unique<EqView>(h, l, pre));
        view->spectrumGate = sectionLive;
        auto* list = own(std::make_unique<EqBandList>(*view, l, EqBandList::Shape::List));
        section->addRow(own(std::make_unique<EqEditorBody>(*view, *list)), 0, false);
        section->addRow(own(std::make_unique<EqBandPanel>(h, l, *view)), 132, false);
    };
    switch (k) {
    case logic::SectionKind::gate: {
        auto* view = own(std::make_unique<GateView>(h, l));
        view->liveGate = sectionLive;
        section->addRow(view, 0, false);
        section->addRow(knobs(gateKnobSpecs()), 132, false);
        break;
    }
    case logic::SectionKind::preEq: eqBody(true); break;
    case logic::SectionKind::eq: eqBody(false); break;
    case logic::SectionKind::preShaper: {
        auto* canvas = own(std::make_unique<PreShaperCanvas>(h, l));
        canvas->liveGate = sectionLive;
        section->addRow(canvas, 0, false);
        section->addRow(own(std::make_unique<PreKnobRow>(h, l, preShaperKnobSpecs())), 132, false);
        break;
    }
    case logic::SectionKind::shaper: {
        auto* view = own(std::make_unique<ShaperView>(h, l));
        view->liveGate = sectionLive;
        section->addRow(view, 0, false);
        section->addRow(knobs(shaperKnobSpecs()), 132, false);
        break;
    }
    case logic::SectionKind::reverb: {
        auto box = std::make_unique<LeftBox>();
        box->setTitle(h.laneName(l) + " impulse response box");
        box->chip = std::make_unique<IrChip>(h, l);
        box->addAndMakeVisible(*box->chip);
        section->addRow(own(std::move(box)), 30, false);
        auto* canvas = own(std::make_unique<ReverbCanvas>(h, l));
        canvas->liveGate = sectionLive;
        section->addRow(canvas, 0, false);
        section->addRow(knobs(reverbKnobSpecs()), 132, false);
        break;
    }
    default: break;
    }
    // The two knob row kinds are tried one after the other through casts. textScale is a plain
    // field, so the repaint has to be asked for here.
    for (auto& v : ownedViews)
        if (auto* row = dynamic_cast<KnobRow*>(v.get()))
            for (auto& knob : row->knobs) {
                knob->textScale = 0.8f;
                knob->repaint();
            }
        else if (auto* pre = dynamic_cast<PreKnobRow*>(v.get()))
            for (auto& knob : pre->knobs) {
                knob->textScale = 0.8f;
                knob->repaint();
            }
    addAndMakeVisible(*section);
    refreshBlockReason();
}

SectionZoom::~SectionZoom()
{
    // Views go before the section whose rows they are, and from last to first, since later ones
    // refer to earlier ones: the band panel must be gone before its EqView.
    for (auto i = ownedViews.size(); i-- > 0;)
        ownedViews[i].reset();
    closeButton.reset();
    section.reset();
}

void SectionZoom::refreshHostValues()
{
    section->refreshStates();
    // Views of other kinds match no cast and are passed over. A band panel with its updating flag
    // set is left alone, so a refresh does not cut into its own update.
    for (auto& v : ownedViews) {
        if (auto* pre = dynamic_cast<PreKnobRow*>(v.get()))
            pre->syncFromHost();
        else if (auto* eq = dynamic_cast<EqView*>(v.get()))
            eq->syncFromParams();
        else if (auto* panel = dynamic_cast<EqBandPanel*>(v.get()); panel != nullptr && !panel->updating)
            panel->refresh();
    }
}

juce::String SectionZoom::zoomTitle() const
{
    return host->laneName(lane) + " " + logic::sectionFullName(kind) + " editor";
}

void SectionZoom::refreshBlockReason()
{
    const juce::String r = host->sectionBlockReason(kind);
    // An unchanged reason is not set again, so this can be called often.
    if (r != section->unavailableText)
        section->setUnavailableText(r);
}

void SectionZoom::mouseDown(const juce::MouseEvent& e)
{
    if (!cardBounds.contains(e.getPosition()) && onClose)
        onClose();
}

bool SectionZoom::keyPressed(const juce::KeyPress& key)
{
    // Only plain Escape is taken. With a modifier held, or for another key, false lets the press
    // travel on to the parent component.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (onClose)
        onClose();
    return true;
}

void SectionZoom::resized()
{
    const int W = getWidth(), H = getHeight();
    // At 1200 x 800, w is 1088 and the card is 1040 x 752 at (80, 24). Taking the maximum before
    // each subtraction keeps the card at least 1 px in size.
    const int w = std::min(W, 1088);
    const int cw = std::max(w, 49) - 48, ch = std::max(H, 49) - 48;
    cardBounds = {(W - cw) / 2, (H - ch) / 2, cw, ch};
    // The inner area is the card less 14 px on each side: 1012 x 724 for the 1040 x 752 card, and
    // 0 once there is no room.
    const int iw = std::max(w, 76) - 76, ih = std::max(H, 76) - 76;
    const int hh = std::min(ih, 24);
    headerBounds = {cardBounds.getX() + 14, cardBounds.getY() + 14, iw, hh};
    closeButton->setBounds(cardBounds.getRight() - 44, cardBounds.getY() + 10, 34, 34);
    // Ends the header text 60 px before the card's right edge, clear of the close button that
    // starts 44 px before it.
    headerBounds.setWidth(headerBounds.getWidth() - std::min(headerBounds.getWidth(), 46));
    // Header and gap give way first in a low card: an inner height of 28 leaves a gap of 4 and a
    // section height of 0, never a negative one.
    const int g = std::min(ih - hh, 8);
    section->setBounds(cardBounds.getX() + 14, cardBounds.getY() + 14 + hh + g, iw, ih - hh - g);
}

void SectionZoom::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    g.fillAll(theme.colour(scrim));
    const float r = static_cast<float>(theme.radiusCard);
    const juce::Rectangle<int> clip = g.getClipBounds();
    // A repaint that lies wholly within the card, such as one asked for by a scope view, skips the
    // shadow.
    if (!cardBounds.contains(clip) && clip.intersects(cardBounds.expanded(6)))
        widgets::paintSoftShadow(g, cardBounds.toFloat(), r);
    const juce::Colour laneColour = theme.colour(laneKick + clampLane(lane));
    g.setColour(theme.colour(bgPanel));
    widgets::tight::fillRoundedRectangle(g, cardBounds.toFloat(), r);
    g.setColour(laneColour);
    // Half a pixel in and one pixel smaller, so the 1 px stroke covers whole pixels along the
    // inside of the edge.
    widgets::tight::drawRoundedRectangle(g, cardBounds.toFloat().getX() + 0.5f, cardBounds.toFloat().getY() + 0.5f,
                           std::max(cardBounds.getWidth() - 1.0f, 0.0f), std::max(cardBounds.getHeight() - 1.0f, 0.0f), r, 1.0f);
    int x = headerBounds.getX();
    // rest is the width still free. Each piece takes at most that much, so a narrow header
    // squeezes the later pieces to nothing: of 60 px, dot and gap leave 43, a 30 px name leaves
    // 13, and the next gap leaves 1 for the stage text.
    int rest = headerBounds.getWidth();
    const int d = std::min(rest, 9);
    widgets::tight::fillEllipse(g, static_cast<float>(x - (9 - d) / 2), static_cast<float>(headerBounds.getCentreY()) - 4.5f, 9.0f, 9.0f);
    x += d;
    rest -= d;
    const int gap1 = std::min(rest, 8);
    x += gap1;
    rest -= gap1;
    const juce::Font nameFont = widgets::makeFont(widgets::styles::heading16);
    const juce::String name = host->laneName(lane);
    const int nw = std::min(rest, static_cast<int>(std::ceil(nameFont.getStringWidthFloat(name) + 2.0f)));
    g.setColour(theme.colour(textBright));
    g.setFont(nameFont);
    g.drawText(name, x, headerBounds.getY(), nw, headerBounds.getHeight(), juce::Justification::centredLeft, false);
    x += nw;
    rest -= nw;
    const int gap2 = std::min(rest, 12);
    x += gap2;
    rest -= gap2;
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont(widgets::styles::label10_5x800s1_5));
    // Relies on the enum order, in which gate, preEq and preShaper are 0 to 2.
    g.drawText(static_cast<int>(kind) <= 2 ? "PRE-TRIGGER" : "POST-TRIGGER", x, headerBounds.getY(), rest,
               headerBounds.getHeight(), juce::Justification::centredLeft, false);
}

std::unique_ptr<juce::AccessibilityHandler> SectionZoom::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

}  // namespace kv6::ui::mix
