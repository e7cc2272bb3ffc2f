#include "ui/widgets/K6Chip.h"

#include "ui/widgets/Fonts.h"

#include <cmath>

namespace kv6::ui::widgets {

int K6Chip::idealWidth(const K6Chip& chip)
{
    static constexpr float kGlyphScales[] = {0.52f, 0.66f, 0.52f, 0.52f, 0.82f, 0.62f, 0.72f,
                                             0.34f, 0.34f, 0.36f, 0.22f, 0.72f, 0.56f};
    const juce::Font font = makeFont({10.5f, 800, 1.5f});
    float w = 0.0f;
    if (chip.isGlyph) {
        const bool known = chip.iconKind >= 0 && chip.iconKind < static_cast<int>(std::size(kGlyphScales));
        w = (known ? kGlyphScales[chip.iconKind] : 0.6f) * font.getHeight();
    } else {
        w = textWidth(font, chip.text.toRawUTF8()).width;
    }
    return static_cast<int>(std::ceil(w + (chip.dotLane >= 0 ? 24.0f : 12.0f) + 12.0f));
}

}  // namespace kv6::ui::widgets
