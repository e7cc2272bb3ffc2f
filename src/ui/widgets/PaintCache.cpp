#include "ui/widgets/PaintCache.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv6::ui::widgets {

namespace {

// Message-thread statics.
bool& enabledStore()
{
    static bool enabled = true;
    return enabled;
}

std::size_t& liveBytes()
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

std::uint64_t imageCacheRenders()
{
    return renderCount();
}

std::uint32_t themeGeneration()
{
    return themeWatch().generation;
}

CacheKey& CacheKey::raw(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return *this;
}

CacheKey& CacheKey::add(const juce::String& s)
{
    const auto size = s.getNumBytesAsUTF8();
    add(static_cast<int>(size));
    return raw(s.toRawUTF8(), size);
}

namespace {

// The painted columns of a band of rows, one bit per column.
class ColumnSet {
public:
    explicit ColumnSet(int width) : words(static_cast<std::size_t>((width + 63) / 64), 0), columns(width) {}
    void clear() { std::fill(words.begin(), words.end(), 0); }
    void set(int x) { words[static_cast<std::size_t>(x / 64)] |= std::uint64_t{1} << (x % 64); }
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
            std::uint64_t bits = on ? words[w] : ~words[w];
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

std::vector<juce::Rectangle<int>> paintedStrips(const juce::Image& image)
{
    std::vector<juce::Rectangle<int>> out;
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
            cost += static_cast<long>(right - left + kRowCost) * height + kStripCost;
        });
        return cost;
    };
    std::vector<long> best(static_cast<std::size_t>(h) + 1, std::numeric_limits<long>::max());
    std::vector<int> from(static_cast<std::size_t>(h) + 1, 0);
    best[0] = 0;
    ColumnSet band(w);
    for (int j = 1; j <= h; ++j) {
        band.clear();
        for (int i = j - 1; i >= std::max(0, j - kStripRows); --i) {
            band.add(rows.data() + words * static_cast<std::size_t>(i));
            const long total = best[static_cast<std::size_t>(i)] + bandCost(band, j - i);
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
    if (scale <= 0) {
        clear();
        return false;
    }
    if (!isCurrent(key, scale)) {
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
    const std::size_t before = bytes();
    const int pw = std::max(0, width) * scale;
    const int ph = std::max(0, height) * scale;
    stripList.clear();
    if (pw == 0 || ph == 0) {
        pixels = {};
    } else {
        if (!pixels.isValid() || pixels.getWidth() != pw || pixels.getHeight() != ph)
            pixels = juce::Image(juce::Image::ARGB, pw, ph, false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData data(pixels, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < ph; ++y)
                std::memset(data.getLinePointer(y), 0, static_cast<std::size_t>(pw * data.pixelStride));
        }
        {
            juce::Graphics g(pixels);
            if (scale != 1)
                g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
            paint(g);
        }
        for (const auto& area : paintedStrips(pixels))
            stripList.push_back({area, pixels.getClippedImage(area)});
    }
    renderedKey = key;
    renderedScale = scale;
    valid = true;
    liveBytes() = liveBytes() - before + bytes();
}

void WidgetImageCache::draw(juce::Graphics& g) const
{
    if (stripList.empty())
        return;
    g.setOpacity(1.0f);
    if (renderedScale == 1) {
        for (const auto& strip : stripList)
            g.drawImageAt(strip.pixels, strip.area.getX(), strip.area.getY());
        return;
    }
    // Device pixels land one to one; low quality makes JUCE round the float
    // translation instead of resampling for a rounding error.
    const juce::Graphics::ScopedSaveState save(g);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    const float inverse = 1.0f / static_cast<float>(renderedScale);
    for (const auto& strip : stripList)
        g.drawImageTransformed(strip.pixels, juce::AffineTransform::scale(inverse).translated(
                                                 static_cast<float>(strip.area.getX()) * inverse,
                                                 static_cast<float>(strip.area.getY()) * inverse));
}

void WidgetImageCache::clear()
{
    liveBytes() -= bytes();
    stripList.clear();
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

std::vector<juce::Rectangle<int>> WidgetImageCache::strips() const
{
    std::vector<juce::Rectangle<int>> out;
    for (const auto& strip : stripList)
        out.push_back(strip.area);
    return out;
}

bool TextRun::matches(const juce::Font& f, const juce::String& t, juce::Rectangle<float> a, juce::Justification j,
                      int l, float m) const
{
    return valid && lines == l && minScale == m && justification == j.getFlags() && area == a && text == t && font == f;
}

void TextRun::keep(const juce::Font& f, const juce::String& t, juce::Rectangle<float> a, juce::Justification j, int l,
                   float m)
{
    font = f;
    text = t;
    area = a;
    justification = j.getFlags();
    lines = l;
    minScale = m;
    valid = true;
    glyphs.clear();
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
        glyphs.addCurtailedLineOfText(f, t, 0.0f, 0.0f, drawArea.getWidth(), false);
        glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), drawArea.getX(), drawArea.getY(), drawArea.getWidth(),
                             drawArea.getHeight(), j);
    }
    if (!g.getInternalContext().clipRegionIntersects(drawArea.getSmallestIntegerContainer()))
        return;
    glyphs.draw(g);
}

void TextRun::drawFitted(juce::Graphics& g, const juce::String& t, juce::Rectangle<int> a, juce::Justification j,
                         int maximumLines, float minimumHorizontalScale)
{
    if (t.isEmpty() || a.isEmpty() || !g.getInternalContext().clipRegionIntersects(a))
        return;
    const juce::Font& f = g.getCurrentFont();
    const auto af = a.toFloat();
    if (!matches(f, t, af, j, maximumLines, minimumHorizontalScale)) {
        keep(f, t, af, j, maximumLines, minimumHorizontalScale);
        glyphs.addFittedText(f, t, af.getX(), af.getY(), af.getWidth(), af.getHeight(), j, maximumLines,
                             minimumHorizontalScale);
    }
    glyphs.draw(g);
}

}  // namespace kv6::ui::widgets
