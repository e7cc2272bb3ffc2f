/*
 * Draws and lays out the shell's two notices and its resize grip, and turns notice titles and
 * texts into numbers. In both notices paint() repeats the margins that the layout code reserves,
 * so the two must change together. The Kit-mode notice derives its wording from kind at sizing and
 * again at painting, so placeIn() has to run after kind is set or changed. The grip keeps its
 * target and starting width from beginDrag(), and dragTo() works from those until the next press.
 */
#include "ui/shell/Notices.h"

#include "runtime/Paths.h"
#include "services/telemetry/TelemetryService6.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::shell {

namespace {

juce::Colour paletteColour(int entry) { return Theme::get().colour(entry); }

// The width is the base of the grip's drag scale, and the pair gives the height that belongs to a
// width.
constexpr int kDesignW = 1480;
constexpr int kDesignH = 920;

}  // namespace

int parseNoticeErrorCode(const juce::String& text) { return telem::parseErrorNumber(text); }

// The match includes case and punctuation, so a title reworded where it is raised needs the same
// change here or it yields 0. Code 5 has no entry.
int noticeCodeForTitle(const juce::String& title)
{
    static const std::pair<int, const char*> table[] = {
        {1, "Stack"},
        {2, "Cannot import samples"},
        {3, "Two copies of Kolvaren 6 are installed"},
        {4, "Articulation could not be selected"},
        {6, "Cannot load that file"},
        {7, "Export failed"},
        {8, "The export had already finished"},
        {9, "Some samples were not imported"},
        {10, "Samples imported"},
        {11, "Import stopped"},
        {12, "Cannot load that ZEM"},
        {13, "Cannot load that audio file"},
        {101, "Kit is not available here"},
        {102, "Load a file first"},
        {103, "Kit is not available on this instance"},
        {104, "Kit could not start processing"},
        {105, "Kit is still starting"},
        {106, "That track is too long for Kit"},
        {107, "Kit processing stopped responding"},
        {108, "There was not enough memory for Kit"},
    };
    for (const auto& [code, text] : table)
        if (title == text)
            return code;
    return 0;
}

// --- notice card -----------------------------------------------------------------------------

EditorNotice6::EditorNotice6(const juce::String& t, const juce::String& body, std::function<void()> close)
    : title(t), text(body), onClose(std::move(close))
{
    for (auto* b : {&okButton, &laterButton}) {
        b->customFont = widgets::FontSpec{14.0f, 700, 0.0f};
        b->setTitle(b->getButtonText());
        b->setName(b->getButtonText());
    }
    setTitle("Notice: " + title);
    setDescription(text);
    setName("Editor notice");
    okButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(okButton);
    // LATER starts hidden and resized() skips it while hidden, so whoever shows it must lay the
    // notice out again afterwards.
    addChildComponent(laterButton);
    // Clicks beside the card land on the notice too, where the empty mouseDown() swallows them
    // instead of letting them reach what lies beneath.
    setInterceptsMouseClicks(true, true);
}

// The card is at most 440 x 240 and keeps 20 px to the edges of a smaller notice. 1480 x 920 puts
// it at 520, 340; 400 x 200 gives 360 x 160 at 20, 20. A side under 40 px gives a negative size.
juce::Rectangle<int> EditorNotice6::cardFor(int w, int h)
{
    const int cw = juce::jmin(w, 480) - 40, ch = juce::jmin(h, 280) - 40;
    return {(w - cw) / 2, (h - ch) / 2, cw, ch};
}

void EditorNotice6::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll(paletteColour(29));
    const auto card = cardFor(w, h);
    const float r = static_cast<float>(Theme::get().radiusCard);
    widgets::paintSoftShadow(g, card.toFloat(), r);
    widgets::paintRoundedBox(g, 25, 4, card.toFloat(), r);
    const int x0 = card.getX() + 20, y0 = card.getY() + 16;
    // The text area is the card less 20 px left and right and 16 px above and below, held at 0
    // when the notice is too small.
    const int tw = juce::jmax(juce::jmin(w, 480) - 80, 0);
    const int a = juce::jmax(juce::jmin(h, 280) - 72, 0);
    const int th = juce::jmin(a, 26);
    g.setColour(paletteColour(7));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawText(title, x0, y0, tw, th, juce::Justification::centredLeft, true);
    // Height is handed out from the top, and no part takes more than is left. A full card has a =
    // 208: 26 for the title, 6 for the gap, and 176 - 42 = 134 for the body. The 42 px are the 30
    // px button plus 12 px above it.
    const int gap = juce::jmin(a - th, 6);
    const int rest = a - th - gap;
    const int bh = rest - juce::jmin(rest, 42);
    g.setColour(paletteColour(8));
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    g.drawFittedText(text, x0, y0 + th + gap, tw, bh, juce::Justification::topLeft, 10, 0.0f);
}

void EditorNotice6::resized()
{
    const auto card = cardFor(getWidth(), getHeight());
    // The 46 px are the button's 30 plus 16 below it, the same margin paint() leaves above the
    // title.
    const int top = card.getBottom() - 46;
    const int okW = okButton.idealWidth();
    okButton.setBounds(card.getRight() - 20 - okW, top, okW, 30);
    // LATER is placed from OK's left edge, so OK's bounds must be set first.
    if (laterButton.isVisible()) {
        const int lw = laterButton.idealWidth();
        laterButton.setBounds(okButton.getX() - 8 - lw, top, lw, 30);
    }
}

std::unique_ptr<juce::AccessibilityHandler> EditorNotice6::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

// --- Kit-mode notice -------------------------------------------------------------------------

juce::String KitPrepareNotice6::titleFor(int k)
{
    if (k == 2)
        return "This computer can't keep up with Kit mode";
    if (k == 3)
        return "This event plays differently from its audio file";
    if (k == 4)
        return "Kit mode's separation model is not installed";
    // Kind 1 and any value outside 2 to 4 end here.
    return "Preparing Kit mode";
}

juce::String KitPrepareNotice6::bodyFor(int k)
{
    if (k == 2)
        return "Kit mode stays silent until it catches up. Drum and Live modes still work.";
    if (k == 3)
        return "Kolvaren plays the audio file as it is. Bounce the event before adding Kolvaren.";
    if (k == 4)
        return missingModelAdvice() + "\nWithout it only the input lane plays in Kit mode. Drum and Live modes still work.";
    // An empty body makes placeIn() and paint() treat the notice as a title alone.
    return {};
}

juce::String KitPrepareNotice6::missingModelAdvice()
{
    return "Copy stems.model into " + juce::String(core::modelsFolder()) + " and Kit mode finds it.";
}

// Measures with the same two fonts paint() draws with; a font changed in one place only would cut
// the text or leave it loose.
void KitPrepareNotice6::placeIn(int shellWidth, juce::Rectangle<int> area)
{
    const juce::Font titleFont = widgets::makeFont({17.0f, 700, 0.0f});
    const juce::Font bodyFont = widgets::makeFont({14.0f, 400, 0.0f});
    const juce::StringArray body = juce::StringArray::fromLines(bodyFor(kind));
    float w = widgets::textWidth(titleFont, titleFor(kind).toRawUTF8()).width;
    for (const juce::String& line : body)
        w = juce::jmax(w, widgets::textWidth(bodyFont, line.toRawUTF8()).width);
    // Widths and heights are rounded up so a fractional size does not clip the text. The 36 px are
    // 18 on either side and the 28 px are 14 above and below. Two body lines of 17 px add 2 * 17 +
    // 4 = 38 to the height.
    const int width = static_cast<int>(std::ceil(juce::jmax(w, 0.0f))) + 36;
    int height = static_cast<int>(std::ceil(titleFont.getHeight())) + 28;
    if (!body.isEmpty())
        height += body.size() * static_cast<int>(std::ceil(bodyFont.getHeight())) + 4;
    int x = 0, y = 0;
    if (area.getWidth() <= 0 || area.getHeight() <= 0) {
        x = shellWidth / 2 - width / 2;
        y = 96;
    } else {
        x = area.getX() + area.getWidth() / 2 - width / 2;
        y = area.getY() + area.getHeight() / 2 - height / 2;
    }
    setBounds(x, y, width, height);
}

void KitPrepareNotice6::paint(juce::Graphics& g)
{
    widgets::paintRoundedBox(g, 25, 4, getLocalBounds().toFloat(), static_cast<float>(Theme::get().radiusControl));
    g.setColour(paletteColour(7));
    const int t = juce::jmax(getWidth() - 36, 0);
    int u = juce::jmax(getHeight() - 28, 0);
    const juce::Font titleFont = widgets::makeFont({17.0f, 700, 0.0f});
    const juce::String body = bodyFor(kind);
    g.setFont(titleFont);
    // Without a body the title is centred in the whole inner height rather than in its own line.
    if (body.isEmpty()) {
        g.drawText(titleFor(kind), 18, 14, t, u, juce::Justification::centred, false);
        return;
    }
    const int th = juce::jmin(u, static_cast<int>(std::ceil(titleFont.getHeight())));
    g.drawText(titleFor(kind), 18, 14, t, th, juce::Justification::centred, false);
    u -= th;
    const int gap = juce::jmin(u, 4);
    const juce::Font bodyFont = widgets::makeFont({14.0f, 400, 0.0f});
    g.setFont(bodyFont);
    const juce::StringArray lines = juce::StringArray::fromLines(body);
    const int lh = static_cast<int>(std::ceil(bodyFont.getHeight()));
    int y = 14 + th + gap;
    for (const juce::String& line : lines) {
        g.drawText(line, 18, y, t, lh, juce::Justification::centred, false);
        y += lh;
    }
}

// --- resize grip -----------------------------------------------------------------------------

void K6ResizeGrip::mouseDown(const juce::MouseEvent& e) { beginDrag(e.getScreenX()); }

void K6ResizeGrip::mouseDrag(const juce::MouseEvent& e) { dragTo(e.getScreenX()); }

void K6ResizeGrip::beginDrag(int screenX)
{
    // Forgetting the previous target first means a press on a grip without a parent leaves
    // dragTo() with nothing to resize.
    target = nullptr;
    if (getParentComponent() == nullptr)
        return;
    juce::Component* top = nullptr;
    // The climb stops at the plug-in editor so that the components wrapped around it are not
    // resized in its place.
    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent()) {
        top = c;
        if (dynamic_cast<juce::AudioProcessorEditor*>(c) != nullptr)
            break;
    }
    target = top;
    startWidth = top->getWidth();
    startX = screenX;
}

// The width is worked out from the press, not from the last step, so rounding does not build up
// during a drag. Starting at 1480 and moving 148 px right gives scale 1.1, hence 1628 x 1012; the
// top left corner stays put.
void K6ResizeGrip::dragTo(int screenX)
{
    if (target == nullptr)
        return;
    const double scale = juce::jlimit(0.75, 1.5, static_cast<double>(screenX + startWidth - startX) / kDesignW);
    const int w = static_cast<int>(std::lround(scale * kDesignW));
    const int h = static_cast<int>(std::lround(static_cast<double>(w) * kDesignH / kDesignW));
    target->setBounds(target->getX(), target->getY(), w, h);
}

// The active area is the lower right part below a slanted line. In a 16 x 16 grip, x = 0 needs y
// >= 12, x = 8 needs y >= 4, and from x = 12 on the full height counts. The width test comes first
// to avoid dividing by zero.
bool K6ResizeGrip::hitTest(int x, int y)
{
    const int w = getWidth(), h = getHeight();
    return w > 0 && y >= h - h / 4 - x * h / w;
}

void K6ResizeGrip::paint(juce::Graphics& g)
{
    getLookAndFeel().drawCornerResizer(g, getWidth(), getHeight(), isMouseOverOrDragging(), isMouseButtonDown());
}

std::unique_ptr<juce::AccessibilityHandler> K6ResizeGrip::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::button);
}

}  // namespace kv6::ui::shell
