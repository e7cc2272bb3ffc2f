#include "ui/widgets/Fonts.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv6::ui::widgets {

namespace {

juce::Font buildFont(const FontSpec& spec)
{
    juce::Font font(spec.size, juce::Font::plain);
    if (spec.weight >= 700)
        font = font.withStyle(font.getStyleFlags() | juce::Font::bold);
    if (spec.letterSpacing > 0.0f && spec.size > 0.0f)
        font.setExtraKerningFactor(spec.letterSpacing / spec.size);
    return font;
}

// Pages build and measure the same few styles and labels by the hundred every time an
// editor opens. Each style is built once per process, its typeface and ascent found
// once, and copies share that state until one is changed (JUCE copies on write); each
// text's width is laid out once per font.
std::mutex& cacheLock()
{
    static std::mutex lock;
    return lock;
}

// The styles of the pages are a few dozen; sizes computed at run time past this are
// built each time.
constexpr std::size_t kMaxFonts = 64;
static_assert(sizeof(FontSpec) == 2 * sizeof(float) + sizeof(int), "specs compare as bytes");

// The kept fonts and widths go when JUCE shuts down (the application's exit, the
// plug-in module's unload), before its typeface cache and leak counters: kept as plain
// statics they would outlive both. Afterwards every call builds and measures afresh.
struct Kept : juce::DeletedAtShutdown {
    ~Kept() override;
    std::vector<std::pair<FontSpec, juce::Font>> fonts;
    std::unordered_map<std::string, float> widths;
};
Kept* kept = nullptr;  // under cacheLock()
bool shutDown = false;  // under cacheLock()

Kept::~Kept()
{
    const std::lock_guard<std::mutex> guard(cacheLock());
    kept = nullptr;
    shutDown = true;
}

// The kept tables, made on first use; null once JUCE has shut down. Under cacheLock().
Kept* keptTables()
{
    if (kept == nullptr && !shutDown)
        kept = new Kept();
    return kept;
}

// Everything of a font that moves its glyphs, then the text.
std::string widthKey(const juce::Font& font, const char* utf8)
{
    const float numbers[] = {font.getHeight(), font.getHorizontalScale(), font.getExtraKerningFactor()};
    const juce::String name = font.getTypefaceName(), style = font.getTypefaceStyle();
    const char* parts[] = {name.toRawUTF8(), style.toRawUTF8(), utf8};
    std::size_t length = sizeof numbers + 2;
    for (const char* part : parts)
        length += std::strlen(part);
    std::string key;
    key.reserve(length);
    key.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    key.append(parts[0]).append(1, '\0').append(parts[1]).append(1, '\0').append(parts[2]);
    return key;
}

// Labels, values and names: a page set measures a few thousand at most. Past this
// the table starts again rather than grow with texts that come and go.
constexpr std::size_t kMaxWidths = 8192;

float layOutWidth(const juce::Font& font, const char* utf8)
{
    // JUCE's UTF-8 reader stops a broken sequence at the first byte that does not
    // continue it, so bad bytes cost a glyph each but never run past the terminator.
    const juce::String text{juce::CharPointer_UTF8(utf8)};
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

}  // namespace

juce::Font makeFont(const FontSpec& spec)
{
    const std::lock_guard<std::mutex> guard(cacheLock());
    Kept* tables = keptTables();
    if (tables != nullptr)
        for (const auto& [built, font] : tables->fonts)
            if (std::memcmp(&built, &spec, sizeof spec) == 0)
                return font;
    juce::Font font = buildFont(spec);
    if (tables != nullptr && tables->fonts.size() < kMaxFonts) {
        font.getAscent();  // finds the typeface, kept in the state the copies share
        tables->fonts.emplace_back(spec, font);
    }
    return font;
}

TextSize textWidth(const juce::Font& font, const char* utf8)
{
    if (utf8 == nullptr || *utf8 == '\0')
        return {};
    std::string key = widthKey(font, utf8);
    {
        const std::lock_guard<std::mutex> guard(cacheLock());
        if (Kept* tables = keptTables())
            if (const auto found = tables->widths.find(key); found != tables->widths.end())
                return {found->second, font.getHeight()};
    }
    const float width = layOutWidth(font, utf8);
    const std::lock_guard<std::mutex> guard(cacheLock());
    if (Kept* tables = keptTables()) {
        if (tables->widths.size() >= kMaxWidths)
            tables->widths.clear();
        tables->widths.emplace(std::move(key), width);
    }
    return {width, font.getHeight()};
}

}  // namespace kv6::ui::widgets
