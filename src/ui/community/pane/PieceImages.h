#pragma once
// Pieces of a long canvas (a card's wave band, a row's cells) drawn again from the pixels
// they rendered while what they show is unchanged: one widget image cache per piece id,
// the least recently painted dropped once more than `limit` are kept. Contexts the image
// caches do not serve (recorders, vector devices, fractional scales) get the drawing
// calls themselves.
#include "ui/widgets/PaintCache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace kv6::ui::community {

class PieceImages {
public:
    explicit PieceImages(std::size_t limit) : limit(limit) {}

    // Paints piece `id`, which touches only `area` (logical pixels of `g`), through
    // `paint` (in g's coordinates) or from its image while `key` is the one it was
    // rendered with; the key must hold the theme generation and all the piece shows.
    // Pieces outside the clip are skipped. Message thread; allocates.
    void paint(juce::Graphics& g, const std::string& id, const widgets::CacheKey& key, juce::Rectangle<int> area,
               const std::function<void(juce::Graphics&)>& paint);
    // Message thread.
    void clear() { pieces.clear(); }
    std::size_t size() const { return pieces.size(); }

private:
    struct Piece {
        widgets::WidgetImageCache image;
        std::uint64_t used = 0;
    };
    void trim();
    std::unordered_map<std::string, std::unique_ptr<Piece>> pieces;
    std::uint64_t clock = 0;
    std::size_t limit;
};

}  // namespace kv6::ui::community
