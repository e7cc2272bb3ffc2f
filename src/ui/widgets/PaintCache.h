#pragma once
// Image caches for the widgets that pages paint by the hundred. JUCE's software renderer
// spends most of a frame building edge tables for paths and finding glyphs; a widget
// whose look has not changed since its last paint is drawn again from the pixels it
// rendered then. Only JUCE's software renderer at a whole-number pixel scale uses them:
// there a cached image lands on the device's own pixel grid and gives the pixels of the
// drawing. Every other context (vector devices, native renderers, recorders, fractional
// scales) gets the drawing calls themselves.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kv6::ui::widgets {

// The device pixels per logical pixel a cache for `g` is rendered at: 1, 2, ... when `g`
// draws through JUCE's software renderer at that whole-number scale and caches are on;
// 0 when the widget must draw directly. Message thread.
int imageCacheScale(juce::Graphics& g);

// Switches every widget image cache on (the default) or off; off, widgets draw directly
// and keep no images. Message thread.
void setImageCachesEnabled(bool enabled);
// Message thread.
bool imageCachesEnabled();

// Bytes of pixels held by all widget image caches, the shared ones included.
// Message thread.
std::size_t imageCacheBytes();

// Bytes held by all kept pixels (KeptPixels, found and left). Message thread.
std::size_t keptPixelBytes();

// How many times a widget image cache has rendered its look, since start-up.
// Message thread.
std::uint64_t imageCacheRenders();

// Counts palette changes; cache keys hold it, so a theme switch re-renders every cached
// look at its next paint. Message thread.
std::uint32_t themeGeneration();

// The inputs of a cached look, written as bytes. A cache is current while the key written
// at paint time equals the one it was rendered with. Writing into a reused key does not
// allocate once it has grown.
class CacheKey {
public:
    // Message thread.
    void clear() { bytes.clear(); }
    CacheKey& add(float v) { return raw(&v, sizeof v); }
    CacheKey& add(double v) { return raw(&v, sizeof v); }
    CacheKey& add(int v) { return raw(&v, sizeof v); }
    CacheKey& add(std::uint32_t v) { return raw(&v, sizeof v); }
    CacheKey& add(bool v) { return add(v ? 1 : 0); }
    CacheKey& add(juce::Colour c) { return add(static_cast<std::uint32_t>(c.getARGB())); }
    CacheKey& add(const juce::String& s);
    bool operator==(const CacheKey& other) const { return bytes == other.bytes; }
    std::size_t size() const { return bytes.size(); }

private:
    CacheKey& raw(const void* data, std::size_t size);
    std::vector<unsigned char> bytes;
};

// The pixels a paint leaves in some device areas of a software renderer's target, kept
// with the pixels it found there. While the key, the device transform, the areas and the
// pixels found stay the same, the pixels it left are written back instead of painting:
// JUCE's renderer gives the same pixels for the same calls over the same pixels. When
// the pixels found move under the same key, those left are kept again only once the
// found ones have held for a paint. For
// paints that do not follow the device's pixel grid (a console drawn at a fractional
// scale), where the widget caches are off. The paint must touch nothing outside the areas
// given. Other contexts, rotated transforms and clips that are not whole over the areas
// within their bounds paint directly; so does everything while the tight fills are off
// (Painting.h).
class KeptPixels {
public:
    KeptPixels() = default;
    ~KeptPixels();
    KeptPixels(const KeptPixels&) = delete;
    KeptPixels& operator=(const KeptPixels&) = delete;

    // Paints through `paint` or writes back what it left, over `areas` (logical pixels of
    // `g`). The paint replaces every pixel of `opaque` whatever was there (an opaque fill
    // under it, say): the pixels found there are not compared. Message thread; allocates
    // when the pixels are kept anew.
    void paint(juce::Graphics& g, const CacheKey& key, const std::vector<juce::Rectangle<float>>& areas,
               const std::function<void(juce::Graphics&)>& paint, juce::Rectangle<float> opaque = {});
    // Drops the kept pixels. Message thread.
    void clear();
    // Bytes of the pixels kept (found and left). Message thread.
    std::size_t bytes() const { return found.size() + left.size(); }
    // Paints answered from the kept pixels, since this keeper was made. Message thread.
    std::uint64_t reuses() const { return reused; }

private:
    CacheKey keptKey;
    juce::AffineTransform keptTransform;
    std::vector<juce::Rectangle<int>> keptAreas;  // device pixels, inside the target
    juce::Rectangle<int> keptOpaque;              // device pixels wholly inside the opaque area
    int keptFormat = 0;
    // The areas' rows, one after another: found outside the opaque area, left whole.
    std::vector<unsigned char> found, left;
    bool haveFound = false;  // found and the inputs above are those of the last paint
    bool valid = false;      // left too
    std::uint64_t reused = 0;
};

// One widget's rendered look: an ARGB image of the widget's area at the device scale,
// and the runs of each row that hold painted pixels. Drawing blends only those, straight
// into the software renderer's pixels where its clip is a list of rectangles (JUCE's blit
// builds an edge table per image and blends pixel by pixel); elsewhere it blits the
// rectangles of the image that hold painted pixels. A look is rendered once it
// has held for two paints in a row: a control being dragged or automated changes every
// frame, and drawing it directly costs less than rendering and blitting it.
class WidgetImageCache {
public:
    WidgetImageCache() = default;
    explicit WidgetImageCache(bool keepPixels) : keepsPixels(keepPixels) {}
    ~WidgetImageCache();
    WidgetImageCache(const WidgetImageCache&) = delete;
    WidgetImageCache& operator=(const WidgetImageCache&) = delete;

    // Draws the look of `key` from the image, rendering it first through `paint` when
    // the same key came at the previous paint; returns false, leaving `g` untouched, when
    // the caller must draw directly (the key is new, or `scale` is 0). With
    // `keepsPixels`, at a scale of 0 in JUCE's software renderer the look is painted
    // through `paint` over the widget's area and kept as the pixels it left (KeptPixels),
    // and true is returned: the key must then be written at every paint. The widget's
    // area is width x height logical pixels at its origin. Message thread; allocates.
    bool paint(juce::Graphics& g, const CacheKey& key, int width, int height, int scale,
               const std::function<void(juce::Graphics&)>& paint);

    // True when the look was rendered with this key at this scale. Message thread.
    bool isCurrent(const CacheKey& key, int scale) const { return valid && scale == renderedScale && key == renderedKey; }
    // Paints `paint` (in logical pixels) into a cleared width x height area at `scale`
    // and keeps the key. Message thread; allocates.
    void render(const CacheKey& key, int width, int height, int scale,
                const std::function<void(juce::Graphics&)>& paint);
    // Draws the look at the widget's origin with full opacity, as blitting the image with
    // JUCE would. Message thread.
    void draw(juce::Graphics& g) const;
    // Drops the image. Message thread.
    void clear();
    // Message thread.
    std::size_t bytes() const;
    // The rectangles blitted through JUCE when the look cannot be written straight into
    // the target's pixels, in device pixels of the image. Message thread; allocates.
    std::vector<juce::Rectangle<int>> strips() const;
    // Pixels of the image blended into a software renderer per draw, the painted ones
    // among them. Message thread.
    long blendedPixels() const;
    // The rendered image (null before the first render). Message thread.
    const juce::Image& image() const { return pixels; }

private:
    struct Strip {
        juce::Rectangle<int> area;
        juce::Image pixels;  // shares the cache image's pixels
    };
    // Pixels of one row to blend: every painted pixel lies in a run.
    struct Run {
        int y, x, length;
    };
    // Writes the runs into the pixels of a software renderer whose clip is a list of
    // rectangles and whose transform puts the image's pixels on device pixels; false
    // when `g` is not such a context.
    bool blend(juce::Graphics& g) const;
    void makeStrips() const;
    CacheKey renderedKey;
    CacheKey lastKey;  // the key of the previous paint that found no current look
    KeptPixels left;   // the look's pixels where no image can be blitted
    bool keepsPixels = false;
    int lastScale = 0;
    juce::Image pixels;
    std::vector<Run> runs;
    // Made at the first draw that needs them.
    mutable std::vector<Strip> stripList;
    mutable bool stripsReady = false;
    int renderedScale = 0;
    bool valid = false;
};

// Rectangles that cover every pixel of an ARGB image with alpha above zero: bands of rows,
// each cut into column segments where the gap between painted columns is wide enough,
// chosen so that the pixels blitted plus a fixed cost per rectangle are least. Ordered by
// band from the top, left to right within a band. Any thread, allocates.
std::vector<juce::Rectangle<int>> paintedStrips(const juce::Image& image);

// A line of text in the graphics' current font, laid out once and drawn again from its
// glyphs while font, text and box stay the same. The drawing calls are those of the
// uncached drawTextUnshortened (Painting.h) and juce::Graphics::drawFittedText, without
// their per-call layout and JUCE's shared layout cache. Message thread.
class TextRun {
public:
    // As drawTextUnshortened(g, text, area, justification).
    void drawUnshortened(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification);
    // As g.drawFittedText(text, area, justification, maximumLines, minimumHorizontalScale).
    void drawFitted(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                    juce::Justification justification, int maximumLines, float minimumHorizontalScale);

private:
    bool matches(const juce::Font& f, const juce::String& t, juce::Rectangle<float> a, juce::Justification j,
                 int lines, float minScale) const;
    void keep(const juce::Font& f, const juce::String& t, juce::Rectangle<float> a, juce::Justification j, int lines,
              float minScale);
    juce::String text;
    juce::Rectangle<float> area;
    int justification = 0;
    int lines = 0;  // -1 for a single unshortened line
    float minScale = 0.0f;
    bool valid = false;
    juce::Rectangle<float> drawArea;  // the widened box of an unshortened line
    // Built at the first layout: widgets hold runs by the hundred, many never painted,
    // and a font and a glyph list each allocate.
    struct Laid {
        juce::Font font;
        juce::GlyphArrangement glyphs;
    };
    std::optional<Laid> laid;
};

}  // namespace kv6::ui::widgets
