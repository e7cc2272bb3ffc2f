#pragma once
// The tile a library shows while it has no cover: its lane's colour, its monogram, a drum
// or cymbal pictogram, a vignette, its title and an optional play badge.
#include "ui/store/StoreArt.h"

#include <juce_graphics/juce_graphics.h>

namespace kv6::ui::store {

// Paints the tile into (x, y, w, h) in the current palette. Message thread; allocates.
void paintPlaceholderArt(juce::Graphics& g, const PlaceholderArt& art, bool showPlayBadge, float x, float y,
                         float w, float h);

}  // namespace kv6::ui::store
