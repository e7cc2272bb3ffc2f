// The sample chip's hover name: the whole sample name over a chip too narrow for it.
#include "ui/edit/view/EditView.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::edit {

// Decides on each mouse move or entry whether the chip's text is cut off, and shows or withdraws
// the hover name to match. The text is measured in the chip's own font against the width left
// between its insets. Leaving the chip or pressing the mouse on it withdraws the name without
// measuring.
void EditView::SampleChipHover::update()
{
    widgets::K6Button* chip = view != nullptr ? view->sampleChip.get() : nullptr;
    if (chip == nullptr)
        return;
    if (chip->isVisible()) {
        const juce::Font font = chip->resolveFont();
        const juce::String text = chip->getButtonText();
        const double textW = widgets::textWidth(font, text.toRawUTF8()).width;
        const double room = std::max(0.0, chip->getWidth() - 2.0 * chip->textInset);
        // The half pixel keeps rounding in the measurement from raising a name over text that just
        // fits.
        if (textW > room + 0.5) {
            // Over the chip, from the top of the hit-velocity row to its bottom.
            const auto row = view->toolbarArea;
            // The rectangle is built in the view's coordinates and converted to the chip's own.
            const auto over = chip->getLocalArea(view, juce::Rectangle<int>(chip->getX(), row.getY(), chip->getWidth(),
                                                                            row.getHeight()));
            widgets::findHoverNameHost(chip, chip->getLocalBounds(), over, text, font,
                                       Theme::get().colour(textBright).getARGB());
            return;
        }
    }
    // Reached for a hidden chip as well as for text that fits, so a name raised earlier does not
    // linger.
    widgets::K6HoverName::dismissFor(chip);
}

void EditView::SampleChipHover::mouseMove(const juce::MouseEvent&) { update(); }

void EditView::SampleChipHover::mouseEnter(const juce::MouseEvent&) { update(); }

void EditView::SampleChipHover::mouseExit(const juce::MouseEvent&)
{
    if (view != nullptr)
        widgets::K6HoverName::dismissFor(view->sampleChip.get());
}

void EditView::SampleChipHover::mouseDown(const juce::MouseEvent&)
{
    if (view != nullptr)
        widgets::K6HoverName::dismissFor(view->sampleChip.get());
}

}  // namespace kv6::ui::edit
