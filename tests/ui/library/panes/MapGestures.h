#pragma once
// Gestures on a similarity map over a library model, shared by the pane and page tests.
#include "WidgetTest.h"

#include "ui/library/LibraryViewModel.h"
#include "ui/library/panes/SimilarityMapPane.h"

#include <string>

namespace kv6::test {

// Where the model's visible row of that name sits on the map, off the pane when none.
inline juce::Point<float> dotOfRow(ui::library::LibraryViewModel& library, const ui::library::panes::MapPane& map,
                                   const std::string& name)
{
    library.ensureVisibleRows();
    for (const auto& e : library.visibleRows)
        if (e.name == name)
            return map.toScreen(e.mapPos.x, e.mapPos.y);
    return {-100.0f, -100.0f};
}

// A press at from, a drag to to and the release there.
inline void pressDrag(ui::library::panes::MapPane& map, juce::Point<float> from, juce::Point<float> to,
                      juce::ModifierKeys mods = {})
{
    map.mouseDown(mouseAt(map, from, mods));
    map.mouseDrag(mouseAt(map, to, mods, 1, true, from));
    map.mouseUp(mouseAt(map, to, mods, 1, true, from));
}

} // namespace kv6::test
