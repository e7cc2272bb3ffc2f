/*
 * Draws a piece through its kept image, or directly when the context has no usable cache scale,
 * and then trims the store. Each paint that reaches the store stamps its piece from a rising
 * counter, and trimming reads those stamps as ages.
 */
#include "ui/community/pane/PieceImages.h"

#include <algorithm>
#include <vector>

namespace kv6::ui::community {

void PieceImages::paint(juce::Graphics& g, const std::string& id, const widgets::CacheKey& key,
                        juce::Rectangle<int> area, const std::function<void(juce::Graphics&)>& paintPiece)
{
    const int scale = widgets::imageCacheScale(g);
    if (scale == 0)
        return paintPiece(g);
    if (!g.clipRegionIntersects(area))
        return;
    auto& piece = pieces[id];
    if (!piece)
        piece = std::make_unique<Piece>();
    piece->used = ++clock;
    bool cached = false;
    {
        const juce::Graphics::ScopedSaveState save(g);
        g.setOrigin(area.getPosition());
        // Painted at its own coordinates, moved onto the image: the same calls as drawn directly.
        cached = piece->image.paint(g, key, area.getWidth(), area.getHeight(), scale, [&](juce::Graphics& look) {
            look.setOrigin(-area.getPosition());
            paintPiece(look);
        });
    }
    // The saved state is restored by now, so the origin is g's own again and the direct drawing
    // lands in the right place.
    if (!cached)
        paintPiece(g);
    trim();
}

void PieceImages::trim()
{
    if (pieces.size() <= limit)
        return;
    // Drop the oldest quarter at once: one scan per many paints.
    std::vector<std::uint64_t> ages;
    ages.reserve(pieces.size());
    for (const auto& [id, piece] : pieces)
        ages.push_back(piece->used);
    // With a limit of 100 and 101 pieces the cut is at 101 - 75 = 26: the 26 oldest go and 75
    // stay. Stamps are unique, so no ties blur the count.
    const auto cut = ages.begin() + static_cast<std::ptrdiff_t>(pieces.size() - limit * 3 / 4);
    std::nth_element(ages.begin(), cut, ages.end());
    const std::uint64_t keepFrom = *cut;
    for (auto it = pieces.begin(); it != pieces.end();)
        it = it->second->used < keepFrom ? pieces.erase(it) : std::next(it);
}

}  // namespace kv6::ui::community
