/*
 * Draws widgets again from pixels or glyphs kept from an earlier paint while a byte key of their
 * inputs stays equal. WidgetImageCache renders a look into its own image, records the runs of
 * painted pixels and blends those into the target, or blits strips of the image where it cannot;
 * at scale 0 it can pass the work to KeptPixels, which saves and restores pixels of the target
 * itself. TextRun keeps laid-out glyphs instead. The switch, the byte totals and the render count
 * are plain statics without locks, so their users stay on the message thread.
 */
#include "ui/widgets/PaintCache.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/SoftwareState.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv6::ui::widgets {

namespace {

// Message-thread statics.
bool& enabledStore()
{
    static bool enabled = true;
    return enabled;
}

// Sum of bytes() over the image caches, moved by differences as images come and go. Code that
// replaces an image without updating it makes the unsigned total drift or wrap.
std::size_t& liveBytes()
{
    static std::size_t bytes = 0;
    return bytes;
}

std::size_t& keptBytesStore()
{
    static std::size_t bytes = 0;
    return bytes;
}

std::uint64_t& renderCount()
{
    static std::uint64_t renders = 0;
    return renders;
}

struct ThemeWatch final : Theme::Listener {
    std::uint32_t generation = 0;
    void themeChanged() override { ++generation; }
};

// The listener registers at the first call, so counting starts there. Earlier theme changes need
// no count, since no key can hold a number from before it.
ThemeWatch& themeWatch()
{
    // Never destroyed: widgets may paint or leave during static destruction.
    static auto* watch = [] {
        auto* w = new ThemeWatch();
        Theme::addListener(w);
        return w;
    }();
    return *watch;
}

// What a blit costs in JUCE's software renderer, in blended pixels: a fixed part for the
// clip region and edge table it sets up (about 40 pixels), and a part per row it walks
// (about 2). Measured with callgrind on JUCE 7.0.5.
constexpr long kStripCost = 40;
constexpr long kRowCost = 2;
// Rows one strip may span; bounds the search on tall widgets.
constexpr int kStripRows = 64;
// Transparent pixels a run of painted ones may span.
constexpr int kRunGap = 12;

}  // namespace

int imageCacheScale(juce::Graphics& g)
{
    if (!enabledStore())
        return 0;
    auto& context = g.getInternalContext();
    if (dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context) == nullptr)
        return 0;
    const float scale = context.getPhysicalPixelScaleFactor();
    const int whole = juce::roundToInt(scale);
    // The image must land on whole device pixels: 1.25 rounds to 1, misses by 0.25 and gives 0,
    // while 2.00005 passes as 2. The cap of 8 bounds an image at 64 times the widget's logical
    // area.
    if (whole < 1 || whole > 8 || std::abs(scale - static_cast<float>(whole)) > 1.0e-4f)
        return 0;
    return whole;
}

void setImageCachesEnabled(bool enabled)
{
    enabledStore() = enabled;
}

bool imageCachesEnabled()
{
    return enabledStore();
}

std::size_t imageCacheBytes()
{
    return liveBytes();
}

std::size_t keptPixelBytes()
{
    return keptBytesStore();
}

std::uint64_t imageCacheRenders()
{
    return renderCount();
}

std::uint32_t themeGeneration()
{
    return themeWatch().generation;
}

// Values go in as they lie in memory, so floats compare by their bits: 0.0 and -0.0 make different
// keys, and a NaN equals the same NaN.
CacheKey& CacheKey::raw(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return *this;
}

CacheKey& CacheKey::add(const juce::String& s)
{
    const auto size = s.getNumBytesAsUTF8();
    // The length goes first so that neighbouring strings cannot run together: "ab" then "c" would
    // otherwise write the same bytes as "a" then "bc".
    add(static_cast<int>(size));
    return raw(s.toRawUTF8(), size);
}

namespace {

// The painted columns of a band of rows, one bit per column.
class ColumnSet {
public:
    // Rounds up to whole words: 65 columns take two. The spare high bits of the last word stay
    // zero as long as set() gets columns below the width.
    explicit ColumnSet(int width) : words(static_cast<std::size_t>((width + 63) / 64), 0), columns(width) {}
    void clear() { std::fill(words.begin(), words.end(), 0); }
    void set(int x) { words[static_cast<std::size_t>(x / 64)] |= std::uint64_t{1} << (x % 64); }
    // `other` must hold size() words, one row of a set of the same width.
    void add(const std::uint64_t* other)
    {
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] |= other[i];
    }
    const std::uint64_t* data() const { return words.data(); }
    std::size_t size() const { return words.size(); }

    // The first column at or after x whose bit is `on`, or the width.
    int next(int x, bool on) const
    {
        while (x < columns) {
            const std::size_t w = static_cast<std::size_t>(x / 64);
            // Inverting the word turns the search for a clear bit into one for a set bit. The
            // spare bits past the width then read as set, which is why the result is capped at
            // `columns`.
            std::uint64_t bits = on ? words[w] : ~words[w];
            // Drops the bits below x in its own word. Later words are entered at a multiple of 64,
            // where the shift is 0 and nothing is dropped.
            bits &= ~std::uint64_t{0} << (x % 64);
            if (bits != 0)
                return std::min(columns, static_cast<int>(w) * 64 + __builtin_ctzll(bits));
            x = static_cast<int>(w + 1) * 64;
        }
        return columns;
    }

    // Calls out(left, right) for each run of painted columns, joining runs whose gap
    // costs less to blit across than a strip of its own for a band `rows` tall.
    template <typename Out>
    void segments(int rows, Out&& out) const
    {
        int x = next(0, true);
        while (x < columns) {
            const int left = x;
            int right = next(x, false);
            for (;;) {
                // With 10 rows the limit is 40 + 2 * 10 = 60 pixels: a gap of 6 columns costs 60
                // and is joined, a gap of 7 costs 70 and splits. A gap that reaches the right edge
                // is never joined, so a segment ends at a painted column.
                const int after = next(right, true);
                if (after >= columns || static_cast<long>(after - right) * rows > kStripCost + kRowCost * rows)
                    break;
                right = next(after, false);
            }
            out(left, right);
            x = next(right, true);
        }
    }

private:
    std::vector<std::uint64_t> words;
    int columns;
};

}  // namespace

// Works in three passes: a bit set of painted columns for each row, a search for the cheapest
// split of the rows into bands, and a walk back through the split to collect the rectangles.
std::vector<juce::Rectangle<int>> paintedStrips(const juce::Image& image)
{
    std::vector<juce::Rectangle<int>> out;
    // The alpha test below reads PixelARGB's layout, so an image of another format gives an empty
    // list, as a null image does.
    if (!image.isValid() || image.getFormat() != juce::Image::ARGB)
        return out;
    const int w = image.getWidth();
    const int h = image.getHeight();
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);

    // The painted columns of each row.
    ColumnSet row(w);
    const std::size_t words = row.size();
    std::vector<std::uint64_t> rows(words * static_cast<std::size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        const juce::uint8* alpha = data.getLinePointer(y) + juce::PixelARGB::indexA;
        auto* bits = rows.data() + words * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x)
            if (alpha[x * data.pixelStride] != 0)
                bits[x / 64] |= std::uint64_t{1} << (x % 64);
    }

    // Bands of rows [i, j), each cut into column segments; best[j] is the least cost of
    // rows [0, j). A band with nothing painted costs nothing.
    const auto bandCost = [](const ColumnSet& band, int height) {
        long cost = 0;
        band.segments(height, [&](int left, int right) {
            // A segment 10 columns wide in a band of 4 rows costs (10 + 2) * 4 + 40 = 88.
            cost += static_cast<long>(right - left + kRowCost) * height + kStripCost;
        });
        return cost;
    };
    // from[j] is the first row of the last band in the cheapest split of rows [0, j), which is all
    // the walk back needs.
    std::vector<long> best(static_cast<std::size_t>(h) + 1, std::numeric_limits<long>::max());
    std::vector<int> from(static_cast<std::size_t>(h) + 1, 0);
    best[0] = 0;
    ColumnSet band(w);
    for (int j = 1; j <= h; ++j) {
        band.clear();
        // Going upwards from row j - 1 grows the band by one row a step, so each step only adds
        // row i to the set instead of building it anew.
        for (int i = j - 1; i >= std::max(0, j - kStripRows); --i) {
            band.add(rows.data() + words * static_cast<std::size_t>(i));
            const long total = best[static_cast<std::size_t>(i)] + bandCost(band, j - i);
            // The strict comparison keeps the shortest last band on a tie. The first step always
            // stores a result, so from[j] is below j and the walk back ends.
            if (total < best[static_cast<std::size_t>(j)]) {
                best[static_cast<std::size_t>(j)] = total;
                from[static_cast<std::size_t>(j)] = i;
            }
        }
    }
    for (int j = h; j > 0;) {
        const int i = from[static_cast<std::size_t>(j)];
        band.clear();
        for (int y = i; y < j; ++y)
            band.add(rows.data() + words * static_cast<std::size_t>(y));
        std::vector<juce::Rectangle<int>> segments;
        band.segments(j - i, [&](int left, int right) { segments.emplace_back(left, i, right - left, j - i); });
        // Bands come out from the bottom up and the whole list is reversed at the end. Adding the
        // segments right to left here leaves them left to right afterwards.
        out.insert(out.end(), segments.rbegin(), segments.rend());
        j = i;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

WidgetImageCache::~WidgetImageCache()
{
    clear();
}

bool WidgetImageCache::paint(juce::Graphics& g, const CacheKey& key, int width, int height, int scale,
                             const std::function<void(juce::Graphics&)>& paintLook)
{
    // No image fits this context, so a held one is dropped. The call repeats at each paint at this
    // scale, and clear() spares the kept pixels when there was no image to drop.
    if (scale <= 0) {
        clear();
        if (!keepsPixels || !tight::enabled() || softwareRenderer(g) == nullptr)
            return false;
        left.paint(g, key, {juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(std::max(width, 0)),
                                                   static_cast<float>(std::max(height, 0)))},
                   paintLook);
        return true;
    }
    // Only key and scale are compared. Width and height are used when rendering, so the key must
    // cover them wherever they can change.
    if (!isCurrent(key, scale)) {
        // Dropping `valid` here makes a look that returns to an earlier key hold for two paints
        // again: keys A, A, B, A draw directly, render, draw directly and draw directly.
        if (scale != lastScale || !(key == lastKey)) {
            lastKey = key;
            lastScale = scale;
            valid = false;
            return false;
        }
        render(key, width, height, scale, paintLook);
    }
    draw(g);
    return true;
}

void WidgetImageCache::render(const CacheKey& key, int width, int height, int scale,
                              const std::function<void(juce::Graphics&)>& paint)
{
    ++renderCount();
    // Read before the image changes, because the shared total is moved by the difference at the
    // end.
    const std::size_t before = bytes();
    const int pw = std::max(0, width) * scale;
    const int ph = std::max(0, height) * scale;
    runs.clear();
    // The strips share the image's pixels and describe the old look, so they go before it is
    // painted over.
    stripList.clear();
    stripsReady = false;
    if (pw == 0 || ph == 0) {
        // A widget without area still counts as rendered: draw() returns at once on the null
        // image, and the caller need not draw directly.
        pixels = {};
    } else {
        // An image of the right size is used again. A new one is made uncleared, since the loop
        // below zeroes the rows in both cases; the software type keeps the pixels in plain memory.
        if (!pixels.isValid() || pixels.getWidth() != pw || pixels.getHeight() != ph)
            pixels = juce::Image(juce::Image::ARGB, pw, ph, false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData data(pixels, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < ph; ++y)
                std::memset(data.getLinePointer(y), 0, static_cast<std::size_t>(pw * data.pixelStride));
        }
        {
            juce::Graphics g(pixels);
            // The callback draws in logical pixels whatever the scale, so the scaling has to be in
            // place before it runs.
            if (scale != 1)
                g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
            paint(g);
        }
        const juce::Image::BitmapData data(pixels, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < ph; ++y) {
            const auto* row = reinterpret_cast<const juce::PixelARGB*>(data.getLinePointer(y));
            const auto painted = [row](int x) { return row[x].getAlpha() != 0; };
            int x = 0;
            while (x < pw) {
                if (!painted(x)) {
                    ++x;
                    continue;
                }
                const int start = x;
                // `end` is one past the last painted pixel, while x looks ahead of it. Pixels 0
                // and 13 painted, 12 clear ones between them, give one run of 14; pixels 0 and 14
                // give two runs.
                int end = x;
                // Blending a transparent pixel leaves the target as it was: short gaps
                // cost less blended than as a run of their own.
                while (x < pw && x - end <= kRunGap) {
                    if (painted(x))
                        end = x + 1;
                    ++x;
                }
                // Goes back to the end of the run, so the clear pixels looked at last are not part
                // of it. The outer loop steps over them again.
                x = end;
                runs.push_back({y, start, end - start});
            }
            // Whole groups of four pixels where the row has room, for the same reason.
            const auto first = std::find_if(runs.rbegin(), runs.rend(), [y](const Run& r) { return r.y != y; }).base();
            // `first` is the first run of row y: the search from the back stops at the last run of
            // an earlier row. For a row without runs it is the end of the list, and the loop does
            // nothing.
            for (auto run = first; run != runs.end(); ++run) {
                // A length of 5 becomes 8, or 6 where the row ends 6 pixels after the run's start.
                // The limit also keeps runs from overlapping, which would blend a pixel twice.
                const int limit = std::next(run) != runs.end() ? std::next(run)->x : pw;
                run->length = std::min(limit - run->x, (run->length + 3) / 4 * 4);
            }
        }
    }
    renderedKey = key;
    renderedScale = scale;
    valid = true;
    liveBytes() = liveBytes() - before + bytes();
}

void WidgetImageCache::makeStrips() const
{
    // A flag rather than an empty list marks the work as done, because a wholly transparent image
    // has no strips.
    if (stripsReady)
        return;
    stripList.clear();
    for (const auto& area : paintedStrips(pixels))
        stripList.push_back({area, pixels.getClippedImage(area)});
    stripsReady = true;
}

namespace {

using StateAccess = SoftwareStateAccess;

// The device position of a look's origin when its image pixels land one to one on the
// device's: the transform only moves, or scales by exactly `scale` and moves by whole
// pixels. Rounds as JUCE does when it blits an image at such a transform.
std::optional<juce::Point<int>> deviceOrigin(const juce::RenderingHelpers::TranslationOrTransform& t, int scale)
{
    // A pure move draws one logical pixel per device pixel, which fits only a look rendered at
    // scale 1.
    if (t.isOnlyTranslated)
        return scale == 1 ? std::optional(t.offset) : std::nullopt;
    const auto& m = t.complexTransform;
    const float s = static_cast<float>(scale);
    if (m.mat01 != 0.0f || m.mat10 != 0.0f || std::abs(m.mat00 - s) > 1.0e-4f * s || std::abs(m.mat11 - s) > 1.0e-4f * s)
        return std::nullopt;
    const float x = std::round(m.mat02);
    const float y = std::round(m.mat12);
    // An offset of 12.0004 counts as 12, while 12.01 is refused. The bound of 1e8 keeps the casts
    // to int in range.
    if (std::abs(m.mat02 - x) > 1.0e-3f || std::abs(m.mat12 - y) > 1.0e-3f || std::abs(x) > 1.0e8f || std::abs(y) > 1.0e8f)
        return std::nullopt;
    return juce::Point<int>(static_cast<int>(x), static_cast<int>(y));
}

// JUCE's own blend of a premultiplied pixel over another, for a whole run.
template <typename Dest>
void blendRun(Dest* dest, const juce::PixelARGB* src, int length)
{
    int i = 0;
#if defined(__SSE2__)
    // Only the four-byte format fits the vector code. PixelRGB targets go through the loop at the
    // end, pixel by pixel.
    if constexpr (std::is_same_v<Dest, juce::PixelARGB>) {
        // Four pixels at a time, to the bit as PixelARGB::blend: each channel of the
        // target times (256 - source alpha), shifted down by 8, plus the source channel,
        // saturated at 255.
        const __m128i zero = _mm_setzero_si128();
        const __m128i full = _mm_set1_epi16(256);
        for (; i + 4 <= length; i += 4) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i));
            const __m128i a = _mm_srli_epi32(s, 24);
            // Each 32-bit lane now holds 256 - alpha twice, in 16-bit halves. Unpacking it with
            // itself gives four copies a pixel, one for each channel.
            const __m128i keep = _mm_sub_epi16(full, _mm_or_si128(a, _mm_slli_epi32(a, 16)));
            // With a source alpha of 128, a target channel of 200 and a source channel of 50: 200
            // * 128 >> 8 = 100, and adding 50 gives 150. The largest product, 255 * 256 = 65280,
            // still fits an unsigned 16-bit lane, so the shift must be the logical one.
            const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(keep, keep)), 8);
            const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(keep, keep)), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), _mm_adds_epu8(s, _mm_packus_epi16(low, high)));
        }
    }
#endif
    // Takes the last zero to three pixels after the vector loop, or the whole run where that loop
    // is not used.
    for (; i < length; ++i)
        dest[i].blend(src[i]);
}

// How far ahead of the row being blended the target's pixels are asked for.
constexpr int kRowsAhead = 3;

}  // namespace

bool WidgetImageCache::blend(juce::Graphics& g) const
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
    if (renderer == nullptr)
        return false;
    auto& state = StateAccess::current(*renderer);
    // True means there is nothing left to do, so draw() does not go on to the strips.
    if (state.clip == nullptr)
        return true;  // nothing of the target is visible
    const auto* clip = dynamic_cast<const RectangleClip*>(state.clip.get());
    const auto origin = deviceOrigin(state.transform, renderedScale);
    const auto format = state.image.getFormat();
    // False sends draw() to JUCE's own blit. It is returned before any pixel is written, so
    // nothing is blended twice.
    if (clip == nullptr || !origin || !state.image.isValid() || (format != juce::Image::ARGB && format != juce::Image::RGB))
        return false;

    const juce::Rectangle<int> placed(origin->x, origin->y, pixels.getWidth(), pixels.getHeight());
    const juce::Image::BitmapData source(pixels, juce::Image::BitmapData::readOnly);
    visitClippedTarget(state, *clip, placed, [&](juce::Rectangle<int> area, juce::Image::BitmapData& target) {
        // Areas are in device pixels and runs in image pixels, so the origin is taken off: with
        // the origin at x = 100, an area from 110 to 130 covers image columns 10 to 30.
        const int left = area.getX() - origin->x;
        const int right = area.getRight() - origin->x;
        const int top = area.getY() - origin->y;
        const int bottom = area.getBottom() - origin->y;
        // The binary search relies on render() adding the runs row by row from the top.
        auto run = std::lower_bound(runs.begin(), runs.end(), top, [](const Run& r, int y) { return r.y < y; });
        // Rows of the target lie far apart, too far for the processor to see them coming:
        // ask for a row a few rows ahead as each row starts.
        const int bytes = target.pixelStride * (right - left);
        // Differs from every row of the area, so the first run found asks for a row ahead as well.
        int fetchedRow = top - 1;
        for (; run != runs.end() && run->y < bottom; ++run) {
            if (run->y != fetchedRow) {
                fetchedRow = run->y;
                const int ahead = run->y + kRowsAhead;
                // Asks only for rows inside the area, which also keeps the address within the
                // target's pixels.
                if (ahead < bottom) {
                    const auto* line = target.getPixelPointer(left + origin->x, ahead + origin->y);
                    for (int b = 0; b < bytes; b += 64)
                        __builtin_prefetch(line + b, 1);
                    // Steps of 64 bytes from an unaligned start can stop short of the cache line
                    // that holds the last byte.
                    __builtin_prefetch(line + bytes - 1, 1);
                }
            }
            const int x0 = std::max(left, run->x);
            const int x1 = std::min(right, run->x + run->length);
            if (x0 >= x1)
                continue;
            const auto* src = reinterpret_cast<const juce::PixelARGB*>(source.getPixelPointer(x0, run->y));
            auto* dest = target.getPixelPointer(x0 + origin->x, run->y + origin->y);
            if (format == juce::Image::ARGB)
                blendRun(reinterpret_cast<juce::PixelARGB*>(dest), src, x1 - x0);
            else
                blendRun(reinterpret_cast<juce::PixelRGB*>(dest), src, x1 - x0);
        }
    });
    return true;
}

void WidgetImageCache::draw(juce::Graphics& g) const
{
    if (!pixels.isValid())
        return;
    // The blend loop applies no opacity of its own while JUCE's image calls use the context's, so
    // both ways agree only at 1.
    g.setOpacity(1.0f);
    if (blend(g))
        return;
    makeStrips();
    if (renderedScale == 1) {
        for (const auto& strip : stripList)
            g.drawImageAt(strip.pixels, strip.area.getX(), strip.area.getY());
        return;
    }
    // Device pixels land one to one; low quality makes JUCE round the float
    // translation instead of resampling for a rounding error.
    const juce::Graphics::ScopedSaveState save(g);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // Strips are placed in logical pixels: at scale 2, one that starts at image column 6 is drawn
    // at x = 3 and at half size.
    const float inverse = 1.0f / static_cast<float>(renderedScale);
    for (const auto& strip : stripList)
        g.drawImageTransformed(strip.pixels, juce::AffineTransform::scale(inverse).translated(
                                                 static_cast<float>(strip.area.getX()) * inverse,
                                                 static_cast<float>(strip.area.getY()) * inverse));
}

void WidgetImageCache::clear()
{
    // Spares the kept pixels when no image was held: paint() comes through here at every paint at
    // scale 0, and dropping them each time would leave nothing to reuse.
    if (pixels.isValid() || valid)
        left.clear();
    // Has to come before the image goes, since bytes() measures it.
    liveBytes() -= bytes();
    stripList.clear();
    stripsReady = false;
    runs.clear();
    pixels = {};
    renderedKey.clear();
    lastKey.clear();
    renderedScale = 0;
    lastScale = 0;
    valid = false;
}

std::size_t WidgetImageCache::bytes() const
{
    if (!pixels.isValid())
        return 0;
    return static_cast<std::size_t>(pixels.getWidth()) * static_cast<std::size_t>(pixels.getHeight()) * 4u;
}

long WidgetImageCache::blendedPixels() const
{
    long total = 0;
    for (const auto& run : runs)
        total += run.length;
    return total;
}

std::vector<juce::Rectangle<int>> WidgetImageCache::strips() const
{
    makeStrips();
    std::vector<juce::Rectangle<int>> out;
    for (const auto& strip : stripList)
        out.push_back(strip.area);
    return out;
}

namespace {

// Copies the rows of `areas` of `data` into `bytes` (save), or back (restore), or
// compares them (false at the first difference); with `skip`, the part of each row
// inside it is left out.
enum class RowOp { save, restore, compare };
// The rows are packed without any index, so a restore or compare needs the areas, `skip` and pixel
// format of the save. A save appends, so the caller empties the vector first.
bool areaRows(const juce::Image::BitmapData& data, const std::vector<juce::Rectangle<int>>& areas,
              std::vector<unsigned char>& bytes, RowOp op, juce::Rectangle<int> skip = {})
{
    std::size_t at = 0;
    const auto run = [&](int x0, int x1, int y) {
        if (x1 <= x0)
            return true;
        const std::size_t length = static_cast<std::size_t>((x1 - x0) * data.pixelStride);
        auto* line = data.getPixelPointer(x0, y);
        if (op == RowOp::save)
            bytes.insert(bytes.end(), line, line + length);
        else if (op == RowOp::restore)
            std::memcpy(line, bytes.data() + at, length);
        else if (std::memcmp(line, bytes.data() + at, length) != 0)
            return false;
        at += length;
        return true;
    };
    for (const auto& r : areas) {
        for (int y = r.getY(); y < r.getBottom(); ++y) {
            if (skip.isEmpty() || y < skip.getY() || y >= skip.getBottom()) {
                if (!run(r.getX(), r.getRight(), y))
                    return false;
                continue;
            }
            // A row from 0 to 100 with a skip from 30 to 60 gives the pieces 0 to 30 and 60 to
            // 100. With the skip at 120 to 150 both a and b are 100: the first piece is the whole
            // row and the second is empty.
            const int a = std::min(r.getRight(), std::max(r.getX(), skip.getX()));
            const int b = std::max(r.getX(), std::min(r.getRight(), skip.getRight()));
            if (!run(r.getX(), a, y) || !run(b, r.getRight(), y))
                return false;
        }
    }
    return true;
}

}  // namespace

// Turns the areas into device pixels, then writes `left` back if key, geometry and found pixels
// all match, or paints and records anew. The early ways out leave the record as it was; a later
// paint compares the target with it again before using it.
void KeptPixels::paint(juce::Graphics& g, const CacheKey& key, const std::vector<juce::Rectangle<float>>& areas,
                       const std::function<void(juce::Graphics&)>& paintAreas, juce::Rectangle<float> opaque)
{
    auto* renderer = tight::enabled() ? softwareRenderer(g) : nullptr;
    if (renderer == nullptr) {
        paintAreas(g);
        return;
    }
    auto& state = StateAccess::current(*renderer);
    if (state.clip == nullptr)
        return;  // nothing of the target is visible
    const auto* clip = dynamic_cast<const RectangleClip*>(state.clip.get());
    const juce::AffineTransform t = state.transform.getTransformWith({});
    const auto format = state.image.getFormat();
    if (clip == nullptr || t.mat01 != 0.0f || t.mat10 != 0.0f || !state.image.isValid() ||
        (format != juce::Image::ARGB && format != juce::Image::RGB)) {
        paintAreas(g);
        return;
    }
    std::vector<juce::Rectangle<int>> device;
    device.reserve(areas.size());
    for (const auto& a : areas) {
        const auto d = a.transformedBy(t);
        // Keeps the conversion to int below in range; an area this far out or not finite is
        // painted directly.
        if (!std::isfinite(d.getX()) || !std::isfinite(d.getY()) || !std::isfinite(d.getRight()) ||
            !std::isfinite(d.getBottom()) || std::abs(d.getX()) > 1.0e7f || std::abs(d.getY()) > 1.0e7f ||
            d.getWidth() > 1.0e7f || d.getHeight() > 1.0e7f) {
            paintAreas(g);
            return;
        }
        // The paint reaches no pixel outside the clip's bounds.
        const auto r = d.getSmallestIntegerContainer().getIntersection(state.image.getBounds()).getIntersection(
            clip->clip.getBounds());
        if (r.isEmpty())
            continue;
        // Restoring writes whole rows, so a clip with only part of the area in it would have
        // pixels written outside it.
        if (!clip->clip.containsRectangle(r)) {
            paintAreas(g);
            return;
        }
        device.push_back(r);
    }
    juce::Rectangle<int> inside;
    if (!opaque.isEmpty()) {
        const auto d = opaque.transformedBy(t);
        // Rounds inwards, where the areas round outwards: 10.3 to 20.7 gives 11 to 20. Edge pixels
        // covered in part still mix with what was there, so they have to be compared.
        const float x0 = std::ceil(d.getX()), y0 = std::ceil(d.getY());
        const float x1 = std::floor(d.getRight()), y1 = std::floor(d.getBottom());
        if (x1 > x0 && y1 > y0 && std::abs(x0) < 1.0e7f && std::abs(y0) < 1.0e7f && std::abs(x1) < 1.0e7f &&
            std::abs(y1) < 1.0e7f)
            inside = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    }
    // The transform is compared besides the device areas, because a move by a fraction of a pixel
    // can leave the whole-pixel areas equal and still change the smoothed edges.
    const bool same = haveFound && inside == keptOpaque && keptFormat == static_cast<int>(format) && key == keptKey &&
                      device == keptAreas && t.mat00 == keptTransform.mat00 && t.mat11 == keptTransform.mat11 &&
                      t.mat02 == keptTransform.mat02 && t.mat12 == keptTransform.mat12;
    juce::Image target = state.image;  // the paint may replace the state
    const std::size_t before = bytes();
    bool foundHeld = false;
    if (same) {
        const juce::Image::BitmapData data(target, juce::Image::BitmapData::readWrite);
        foundHeld = areaRows(data, device, found, RowOp::compare, inside);
        if (foundHeld && valid) {
            areaRows(data, device, left, RowOp::restore);
            ++reused;
            return;
        }
    }
    // The found pixels must be saved before the paint covers them. When they held, the vector
    // already has them.
    if (!foundHeld) {
        found.clear();
        const juce::Image::BitmapData data(target, juce::Image::BitmapData::readOnly);
        areaRows(data, device, found, RowOp::save, inside);
    }
    {
        // Font, colour or clip changes made by the paint end here, as they would not happen at all
        // when pixels are written back.
        const juce::Graphics::ScopedSaveState save(g);
        paintAreas(g);
    }
    // A look over pixels that moved under the same key waits for them to hold one paint
    // before its pixels are kept: where they move every paint, keeping costs a copy.
    left.clear();
    // A first paint keeps its pixels. If the found ones then move, the next paint keeps none; the
    // one after, over unmoved pixels, paints and keeps; the following one writes them back.
    valid = !same || foundHeld;
    if (valid) {
        const juce::Image::BitmapData data(target, juce::Image::BitmapData::readOnly);
        areaRows(data, device, left, RowOp::save);
    }
    keptBytesStore() = keptBytesStore() - before + bytes();
    keptKey = key;
    keptAreas = std::move(device);
    keptOpaque = inside;
    keptTransform = t;
    keptFormat = static_cast<int>(format);
    haveFound = true;
}

KeptPixels::~KeptPixels()
{
    clear();
}

void KeptPixels::clear()
{
    keptBytesStore() -= bytes();
    valid = false;
    haveFound = false;
    found = {};
    left = {};
    keptAreas.clear();
    keptKey.clear();
}

bool TextRun::matches(const juce::Font& f, const juce::String& t, juce::Rectangle<float> a, juce::Justification j,
                      int l, float m) const
{
    // `valid` comes first because `laid` is empty until the first keep(). Colour takes no part,
    // since the glyphs are drawn in the graphics' current one.
    return valid && lines == l && minScale == m && justification == j.getFlags() && area == a && text == t &&
           laid->font == f;
}

void TextRun::keep(const juce::Font& f, const juce::String& t, juce::Rectangle<float> a, juce::Justification j, int l,
                   float m)
{
    if (!laid)
        laid.emplace();
    laid->font = f;
    text = t;
    area = a;
    justification = j.getFlags();
    lines = l;
    minScale = m;
    valid = true;
    // The layout calls append glyphs, so those of the previous text must go first. The caller has
    // to lay out the new text right after, as the run already counts as valid.
    laid->glyphs.clear();
}

void TextRun::drawUnshortened(juce::Graphics& g, const juce::String& t, juce::Rectangle<float> a,
                              juce::Justification j)
{
    if (t.isEmpty())
        return;
    const juce::Font& f = g.getCurrentFont();
    if (!matches(f, t, a, j, -1, 0.0f)) {
        keep(f, t, a, j, -1, 0.0f);
        drawArea = unshortenedArea(f, t, a, j);
        auto& glyphs = laid->glyphs;
        // Laid out from 0, 0 without an ellipsis, then moved into the box by the justification.
        glyphs.addCurtailedLineOfText(f, t, 0.0f, 0.0f, drawArea.getWidth(), false);
        glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), drawArea.getX(), drawArea.getY(), drawArea.getWidth(),
                             drawArea.getHeight(), j);
    }
    // Tested only after the layout, because the widened box is not known before it.
    if (!g.getInternalContext().clipRegionIntersects(drawArea.getSmallestIntegerContainer()))
        return;
    laid->glyphs.draw(g);
}

void TextRun::drawFitted(juce::Graphics& g, const juce::String& t, juce::Rectangle<int> a, juce::Justification j,
                         int maximumLines, float minimumHorizontalScale)
{
    // Text outside the clip is left before any layout, so a run that is never visible allocates
    // nothing here.
    if (t.isEmpty() || a.isEmpty() || !g.getInternalContext().clipRegionIntersects(a))
        return;
    const juce::Font& f = g.getCurrentFont();
    const auto af = a.toFloat();
    if (!matches(f, t, af, j, maximumLines, minimumHorizontalScale)) {
        keep(f, t, af, j, maximumLines, minimumHorizontalScale);
        laid->glyphs.addFittedText(f, t, af.getX(), af.getY(), af.getWidth(), af.getHeight(), j, maximumLines,
                                   minimumHorizontalScale);
    }
    laid->glyphs.draw(g);
}

}  // namespace kv6::ui::widgets
