#include "ui/widgets/Painting.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/SoftwareState.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv6::ui::widgets {

namespace {

bool& tightEnabled();

// JUCE's PixelARGB::blend of one premultiplied colour over a run of pixels.
void blendColourRun(juce::PixelARGB* dest, juce::PixelARGB colour, int length)
{
    int i = 0;
#if defined(__SSE2__)
    // Each channel times (256 - alpha), shifted down by 8, plus the colour's channel,
    // saturated at 255: four pixels at a time.
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - colour.getAlpha()));
    const __m128i s = _mm_set1_epi32(static_cast<int>(colour.getNativeARGB()));
    for (; i + 4 <= length; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i));
        const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), keep), 8);
        const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), keep), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), _mm_adds_epu8(s, _mm_packus_epi16(low, high)));
    }
#endif
    for (; i < length; ++i)
        dest[i].blend(colour);
}

// Fills r (logical pixels) as JUCE would, straight into the target's pixels; false when
// the call must go to JUCE (other renderers, transforms, clips, fills or formats).
bool fillRectDirect(juce::Graphics& g, juce::Rectangle<int> r)
{
    auto* renderer = softwareRenderer(g);
    if (renderer == nullptr || !tightEnabled())
        return false;
    auto& state = SoftwareStateAccess::current(*renderer);
    if (state.clip == nullptr)
        return true;
    const auto* clip = dynamic_cast<const RectangleClip*>(state.clip.get());
    if (clip == nullptr || !state.transform.isOnlyTranslated || !state.fillType.isColour() || !state.image.isValid()
        || state.image.getFormat() != juce::Image::ARGB)
        return false;
    const juce::PixelARGB colour = state.fillType.colour.getPixelARGB();
    if (colour.getAlpha() == 0xff || colour.getAlpha() == 0)
        return false;
    const auto placed = state.transform.translated(r);
    visitClippedTarget(state, *clip, placed, [&](juce::Rectangle<int> area, juce::Image::BitmapData& target) {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            blendColourRun(reinterpret_cast<juce::PixelARGB*>(target.getPixelPointer(area.getX(), y)), colour,
                           area.getWidth());
    });
    return true;
}

// The rows of a tall whole-pixel box between its corner bands, where the fill covers
// whole pixels edge to edge and the outline one whole column on each side: JUCE's
// software renderer at a whole-number scale shades them exactly as the path would.
// Only the bands need an edge table, which costs per row of the path. Empty when the
// box must be drawn as a path (other renderers, fractional scales or coordinates, a
// short box).
juce::Rectangle<float> straightRows(juce::Graphics& g, juce::Rectangle<float> box, float corner)
{
    auto& context = g.getInternalContext();
    if (dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context) == nullptr)
        return {};
    const float scale = context.getPhysicalPixelScaleFactor();
    if (scale < 1.0f || std::abs(scale - std::round(scale)) > 1.0e-4f)
        return {};
    if (box.toNearestInt().toFloat() != box || !(corner >= 0.0f) || corner > 1000.0f)
        return {};
    const float band = std::ceil(corner) + 1.0f;
    if (box.getHeight() < 2.0f * band + 16.0f || box.getWidth() < 2.0f * band + 2.0f)
        return {};
    return box.reduced(0.0f, band);
}

bool& tightEnabled()
{
    static bool enabled = true;  // message thread
    return enabled;
}

// Edge tables kept from earlier fills. A table stands for its path under one device
// transform, built over bounds cut from the clip's; it fills again while the path,
// the transforms, the stroke and those bounds are the same. A shape is kept from its
// second fill on, so a path that changes every frame costs one copy of it per fill.
struct KeptTable {
    std::uint64_t hash = 0;
    bool stroked = false;
    juce::Path path;  // the path given (for a stroke, the one stroked)
    juce::AffineTransform user, device;
    float thickness = 0.0f;
    int joint = 0, end = 0;
    juce::Rectangle<int> reach;   // the filled outline's pixels, device space
    juce::Rectangle<int> bounds;  // the table's
    SoftwareState::BaseRegionType::Ptr table;  // an edge table region, or null
    std::size_t bytes = 0;
};

// Fills the kept table through the renderer's clip. A clip that is a list of rectangles
// covering the table's bounds leaves the table as it is, and the table is handed over
// itself; any other clip cuts a copy. The kept table's rows are packed to their edges,
// and JUCE's clips, rewriting a table's rows in place, read one edge past a row's last
// (on the last row, into the scratch line they copy into): the copy is a table of
// JUCE's own row size, the kept one intersected into it (levels and edges as they are).
void fillTable(SoftwareState& state, const KeptTable& k)
{
    const auto* list = dynamic_cast<const RectangleClip*>(state.clip.get());
    if (list != nullptr && list->clip.containsRectangle(k.bounds)) {
        state.fillShape(k.table, false);
        return;
    }
    auto* copy = new SoftwareState::EdgeTableRegionType(k.bounds);
    copy->edgeTable.clipToEdgeTable(static_cast<const SoftwareState::EdgeTableRegionType&>(*k.table).edgeTable);
    state.fillShape(*copy, false);
}

struct TableStore {
    std::list<KeptTable> order;  // the most recently used first
    std::unordered_map<std::uint64_t, std::list<KeptTable>::iterator> index;
    std::size_t bytes = 0;
    static constexpr std::size_t budget = 24u << 20;

    void touch(std::list<KeptTable>::iterator it) { order.splice(order.begin(), order, it); }
    void resize(KeptTable& k, std::size_t bytesNow)
    {
        bytes = bytes - k.bytes + bytesNow;
        k.bytes = bytesNow;
        while (bytes > budget && order.size() > 1) {
            KeptTable& last = order.back();
            if (&last == &k)
                break;
            bytes -= last.bytes;
            index.erase(last.hash);
            order.pop_back();
        }
    }
};

TableStore& tableStore()
{
    // Never destroyed: components may paint during static destruction.
    static auto* store = new TableStore();
    return *store;
}

std::uint64_t mix(std::uint64_t h, float v)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return (h ^ bits) * 0x100000001b3ull;
}

std::uint64_t mix(std::uint64_t h, const juce::AffineTransform& t)
{
    for (float v : {t.mat00, t.mat01, t.mat02, t.mat10, t.mat11, t.mat12})
        h = mix(h, v);
    return h;
}

bool sameTransform(const juce::AffineTransform& a, const juce::AffineTransform& b)
{
    return a.mat00 == b.mat00 && a.mat01 == b.mat01 && a.mat02 == b.mat02 && a.mat10 == b.mat10 && a.mat11 == b.mat11 &&
           a.mat12 == b.mat12;
}

bool usable(const juce::Rectangle<float>& box)
{
    constexpr float limit = 1.0e7f;
    return std::isfinite(box.getX()) && std::isfinite(box.getY()) && std::isfinite(box.getRight()) &&
           std::isfinite(box.getBottom()) && std::abs(box.getX()) < limit && std::abs(box.getY()) < limit &&
           std::abs(box.getRight()) < limit && std::abs(box.getBottom()) < limit;
}

// JUCE's fill of `outline` (in user space after `user`) as Graphics::fillPath and the
// saved state run it, with the edge table's bounds cut to the outline's: a table clamps x
// only at its bounds' sides and keeps its rows as they are, so with the outline's box
// 2 px inside them every row and column it holds is the one JUCE's clip-sized table would
// hold. Keeps the table in `kept` when given. False when the outline cannot be placed
// (the caller fills it through JUCE).
bool fillOutline(SoftwareState& state, const juce::Path& outline, const juce::AffineTransform& user, KeptTable* kept)
{
    const juce::AffineTransform t = state.transform.getTransformWith(user);
    const juce::Rectangle<float> box = outline.getBoundsTransformed(t);
    if (!usable(box))
        return false;
    const juce::Rectangle<int> clipRect = state.clip->getClipBounds();
    const juce::Rectangle<int> reach = box.getSmallestIntegerContainer();
    const juce::Rectangle<int> bounds = clipRect.getIntersection(reach.expanded(2));
    if (kept != nullptr) {
        kept->reach = reach;
        kept->bounds = bounds;
        kept->table = nullptr;
    }
    if (!reach.intersects(clipRect) || bounds.isEmpty())
        return true;
    if (kept == nullptr) {
        state.fillShape(*new SoftwareState::EdgeTableRegionType(bounds, outline, t), false);
        return true;
    }
    auto* region = new SoftwareState::EdgeTableRegionType(bounds, outline, t);
    // JUCE sizes a table's rows for many more edges than a shape like a box has; a kept
    // table is read at every fill, and its rows packed to the edges they hold are read
    // from a fraction of the memory.
    region->edgeTable.optimiseTable();
    kept->table = *region;
    tableStore().resize(*kept, static_cast<std::size_t>(bounds.getHeight()) * 12u * sizeof(int) +
                                   sizeof(KeptTable) + 64u);
    fillTable(state, *kept);
    return true;
}

// Makes `k` stand for the shape, with no table yet.
void describe(KeptTable& k, const juce::Path& path, const juce::PathStrokeType* stroke, const juce::AffineTransform& user,
              const juce::AffineTransform& device)
{
    k.path = path;
    k.stroked = stroke != nullptr;
    k.user = user;
    k.device = device;
    k.thickness = stroke != nullptr ? stroke->getStrokeThickness() : 0.0f;
    k.joint = stroke != nullptr ? static_cast<int>(stroke->getJointStyle()) : 0;
    k.end = stroke != nullptr ? static_cast<int>(stroke->getEndStyle()) : 0;
    k.table = nullptr;
    k.reach = {};
    k.bounds = {};
}

// Fills `path` (stroked when `stroke` is given) as JUCE would, from a kept table when
// one stands for it. False when JUCE must draw it.
bool fillKept(juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType* stroke,
              const juce::AffineTransform& user)
{
    auto* renderer = tightEnabled() ? softwareRenderer(g) : nullptr;
    if (renderer == nullptr)
        return false;
    SoftwareState& state = SoftwareStateAccess::current(*renderer);
    if (state.clip == nullptr || path.isEmpty())
        return true;  // JUCE draws nothing either
    const juce::AffineTransform device = state.transform.getTransformWith({});
    const juce::Rectangle<float> own = path.getBounds();
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (float v : {own.getX(), own.getY(), own.getWidth(), own.getHeight()})
        h = mix(h, v);
    h = mix(mix(h, user), device);
    if (stroke != nullptr)
        h = mix(mix(mix(h, stroke->getStrokeThickness()), static_cast<float>(stroke->getJointStyle())),
                static_cast<float>(stroke->getEndStyle()) + 10.0f);
    TableStore& store = tableStore();
    auto found = store.index.find(h);
    KeptTable* k = nullptr;
    if (found != store.index.end()) {
        KeptTable& c = *found->second;
        const bool same = c.stroked == (stroke != nullptr) && sameTransform(c.user, user) &&
                          sameTransform(c.device, device) && c.path == path &&
                          (stroke == nullptr || (c.thickness == stroke->getStrokeThickness() &&
                                                 c.joint == static_cast<int>(stroke->getJointStyle()) &&
                                                 c.end == static_cast<int>(stroke->getEndStyle())));
        store.touch(found->second);
        if (same) {
            k = &c;
            const juce::Rectangle<int> clipRect = state.clip->getClipBounds();
            if (k->table != nullptr && clipRect.getIntersection(k->reach.expanded(2)) == k->bounds) {
                if (k->reach.intersects(clipRect))
                    fillTable(state, *k);
                return true;
            }
            if (k->table == nullptr && !k->reach.isEmpty() && !k->reach.intersects(clipRect) &&
                clipRect.getIntersection(k->reach.expanded(2)) == k->bounds)
                return true;  // kept as lying outside this clip
        } else {
            // Another shape of the same hash: this one takes the place.
            describe(c, path, stroke, user, device);
            store.resize(c, sizeof(KeptTable) + 64u);
        }
    } else {
        store.order.push_front({});
        KeptTable& c = store.order.front();
        c.hash = h;
        describe(c, path, stroke, user, device);
        store.index[h] = store.order.begin();
        store.resize(c, sizeof(KeptTable) + 64u);
    }
    // k: the second fill of this shape, its table made and kept now; otherwise a first.
    if (stroke == nullptr)
        return fillOutline(state, path, user, k);
    juce::Path outline;
    stroke->createStrokedPath(outline, path, user, renderer->getPhysicalPixelScaleFactor());
    if (outline.isEmpty())
        return true;
    return fillOutline(state, outline, {}, k);
}

}  // namespace

namespace tight {

void setEnabled(bool enabled)
{
    tightEnabled() = enabled;
}

bool enabled()
{
    return tightEnabled();
}

std::size_t keptBytes()
{
    return tableStore().bytes;
}

void fillPath(juce::Graphics& g, const juce::Path& path, const juce::AffineTransform& transform)
{
    if (!fillKept(g, path, nullptr, transform))
        g.fillPath(path, transform);
}

void strokePath(juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& stroke,
                const juce::AffineTransform& transform)
{
    if (!fillKept(g, path, &stroke, transform))
        g.strokePath(path, stroke, transform);
}

void fillRect(juce::Graphics& g, juce::Rectangle<int> r)
{
    if (!fillRectDirect(g, r))
        g.fillRect(r);
}

void fillRoundedRectangle(juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    juce::Path p;
    p.addRoundedRectangle(r, corner);
    fillPath(g, p);
}

void drawRoundedRectangle(juce::Graphics& g, juce::Rectangle<float> r, float corner, float thickness)
{
    juce::Path p;
    p.addRoundedRectangle(r, corner);
    strokePath(g, p, juce::PathStrokeType(thickness));
}

void fillEllipse(juce::Graphics& g, juce::Rectangle<float> r)
{
    juce::Path p;
    p.addEllipse(r);
    fillPath(g, p);
}

void drawEllipse(juce::Graphics& g, juce::Rectangle<float> r, float thickness)
{
    juce::Path p;
    if (r.getWidth() == r.getHeight()) {
        // a circle's ring as JUCE draws it: two circles, even-odd
        p.addEllipse(r.expanded(thickness * 0.5f));
        p.addEllipse(r.reduced(thickness * 0.5f));
        p.setUsingNonZeroWinding(false);
        fillPath(g, p);
        return;
    }
    p.addEllipse(r);
    strokePath(g, p, juce::PathStrokeType(thickness));
}

void drawLine(juce::Graphics& g, juce::Line<float> line, float thickness)
{
    juce::Path p;
    p.addLineSegment(line, thickness);
    fillPath(g, p);
}

}  // namespace tight

void paintRoundedBox(juce::Graphics& g, int fillRole, int outlineRole, juce::Rectangle<float> box,
                     float corner)
{
    const auto& theme = Theme::get();
    const juce::Rectangle<float> outline{box.getX() + 0.5f, box.getY() + 0.5f, juce::jmax(box.getWidth() - 1.0f, 0.0f),
                                         juce::jmax(box.getHeight() - 1.0f, 0.0f)};
    const juce::Colour fill = theme.colour(fillRole), edge = theme.colour(outlineRole);
    const auto middle = straightRows(g, box, corner);
    if (middle.isEmpty()) {
        g.setColour(fill);
        tight::fillRoundedRectangle(g, box, corner);
        g.setColour(edge);
        tight::drawRoundedRectangle(g, outline, corner, 1.0f);
        return;
    }
    // The bands reach past the sides: an edge table clamps the path to its clip's columns,
    // and the flattened corners stray a fraction of a pixel out of the box.
    const juce::Rectangle<int> top = box.withBottom(middle.getY()).expanded(4.0f, 0.0f).toNearestInt();
    const juce::Rectangle<int> bottom = box.withTop(middle.getBottom()).expanded(4.0f, 0.0f).toNearestInt();
    // Fill before outline in every row, as the two paths would paint them.
    for (const auto& band : {top, bottom}) {
        const juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(band);
        g.setColour(fill);
        tight::fillRoundedRectangle(g, box, corner);
        g.setColour(edge);
        tight::drawRoundedRectangle(g, outline, corner, 1.0f);
    }
    g.setColour(fill);
    g.fillRect(middle);
    g.setColour(edge);
    g.fillRect(middle.withWidth(1.0f));
    g.fillRect(middle.withLeft(middle.getRight() - 1.0f));
}

void paintSoftShadow(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    const juce::Colour c30 = Theme::get().colour(30), c31 = Theme::get().colour(31);
    const float a30 = c30.getFloatAlpha(), a31 = c31.getFloatAlpha();
    if (a30 == 0.0f && a31 == 0.0f)
        return;
    auto alpha = [](float a) {
        return static_cast<juce::uint8>(juce::jlimit(0, 255, static_cast<int>(std::lround(a * 255.0f))));
    };
    for (int k = 0; k < 6; ++k) {
        const float d = static_cast<float>(k) + 0.5f;
        const float t = 0.18f * static_cast<float>(6 - k) / 6.0f;
        const float b = 0.22f * static_cast<float>(6 - k) / 6.0f;
        const juce::Rectangle<float> ring(area.getX() - d, area.getY() - d, juce::jmax(area.getWidth() + 2 * d, 0.0f),
                                          juce::jmax(area.getHeight() + 2 * d, 0.0f));
        g.setGradientFill(juce::ColourGradient(c31.withAlpha(alpha(a31 * t)), ring.getTopLeft(),
                                               c30.withAlpha(alpha(a30 * b)), ring.getBottomRight(), false));
        tight::drawRoundedRectangle(g, ring, cornerRadius + d, 1.0f);
    }
}

std::vector<juce::Rectangle<float>> softShadowReach(juce::Rectangle<float> area, float cornerRadius)
{
    // Six rings out, a pixel of margin for their edges. Inside, a corner's rings keep at
    // least r - 1 from its centre (r in, r in), so they stay in a frame of depth t with
    // sqrt(2) (r - t) < r - 1, and a pixel of margin.
    const float out = 7.0f;
    const float r = std::max(cornerRadius, 0.0f);
    const float x = area.getX(), y = area.getY(), w = std::max(area.getWidth(), 0.0f), h = std::max(area.getHeight(), 0.0f);
    const float t = std::min({std::ceil(r - (r - 1.0f) / std::sqrt(2.0f)) + 1.0f, h / 2.0f + 1.0f, w / 2.0f + 1.0f});
    std::vector<juce::Rectangle<float>> reach{
        {x - out, y - out, w + 2 * out, out + t},
        {x - out, y + h - t, w + 2 * out, out + t},
    };
    const float middle = h - 2.0f * t;
    if (middle > 0.0f) {
        reach.push_back({x - out, y + t, out + t, middle});
        reach.push_back({x + w - t, y + t, out + t, middle});
    }
    return reach;
}

juce::Colour laneAccent(int laneIndex)
{
    const auto& theme = Theme::get();
    if (laneIndex < 0)
        return theme.colour(accent);
    return theme.colour(laneIndex >= 5 ? laneCrash : laneKick + laneIndex);
}

void paintSliderThumb(juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    const auto& theme = Theme::get();
    const juce::Colour c = theme.colour(curve);
    const float r = diameter / 2.0f;
    const juce::Rectangle<float> area(centre.x - r, centre.y - r, diameter, diameter);
    if (!theme.isLight()) {
        g.setColour(withAlphaTimes(c, 0.3f));
        tight::drawRoundedRectangle(g, {area.getX() - 0.75f, area.getY() - 0.75f, juce::jmax(diameter + 1.5f, 0.0f),
                                juce::jmax(diameter + 1.5f, 0.0f)},
                               r + 0.75f, 1.5f);
        g.setColour(withAlphaTimes(c, 0.15f));
        tight::drawRoundedRectangle(g, {area.getX() - 2.25f, area.getY() - 2.25f, juce::jmax(diameter + 4.5f, 0.0f),
                                juce::jmax(diameter + 4.5f, 0.0f)},
                               r + 2.25f, 1.5f);
    }
    g.setColour(c);
    tight::fillEllipse(g, area);
}

void paintAllLanesMark(juce::Graphics& g, float width)
{
    const float x0 = width - 10.0f;
    g.setColour(Theme::get().colour(accent).withAlpha(static_cast<juce::uint8>(0x99)));
    tight::drawEllipse(g, x0 + 0.6f, 1.6f, 4.68f, 4.68f, 1.1f);
    tight::drawEllipse(g, x0 + 3.72f, 4.72f, 4.68f, 4.68f, 1.1f);
    tight::drawLine(g, x0 + 2.94f, 3.94f, x0 + 6.06f, 7.06f, 1.1f);
}

bool isDisabledInTree(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled())
            return true;
    return false;
}

DisabledLayer::DisabledLayer(juce::Graphics& g, bool disabled) : graphics(g), active(disabled)
{
    if (active)
        graphics.beginTransparencyLayer(0.35f);
}

DisabledLayer::~DisabledLayer()
{
    if (active)
        graphics.endTransparencyLayer();
}

juce::Rectangle<float> unshortenedArea(const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                       juce::Justification justification)
{
    // JUCE's drawText drops the glyphs past the area's width; widen the area instead.
    const float needed = textWidth(font, text.toRawUTF8()).width + 1.0f;
    if (needed > area.getWidth()) {
        const float extra = needed - area.getWidth();
        if (justification.testFlags(juce::Justification::left))
            area = area.withWidth(needed);
        else if (justification.testFlags(juce::Justification::right))
            area = area.withLeft(area.getX() - extra);
        else
            area = area.expanded(extra / 2.0f, 0.0f);
    }
    return area;
}

void drawTextUnshortened(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification)
{
    if (text.isEmpty())
        return;
    g.drawText(text, unshortenedArea(g.getCurrentFont(), text, area, justification), justification, false);
}

float controlCorner(float h)
{
    return juce::jmin(h / 2.0f, static_cast<float>(Theme::get().radiusControl));
}

void styleTextField(juce::TextEditor& field, int focusedOutlineRole)
{
    const auto& theme = Theme::get();
    field.setColour(juce::TextEditor::backgroundColourId, theme.colour(bgInset));
    field.setColour(juce::TextEditor::textColourId, theme.colour(textBright));
    field.setColour(juce::TextEditor::outlineColourId, theme.colour(border));
    field.setColour(juce::TextEditor::focusedOutlineColourId, theme.colour(focusedOutlineRole));
    field.setColour(juce::TextEditor::highlightColourId, theme.colour(accentSoft));
    field.setColour(juce::CaretComponent::caretColourId, theme.colour(accent));
}

juce::Colour withAlphaTimes(juce::Colour c, float factor)
{
    const float a = std::round(static_cast<float>(c.getAlpha()) * factor);
    return c.withAlpha(static_cast<juce::uint8>(juce::jlimit(0.0f, 255.0f, a)));
}

}  // namespace kv6::ui::widgets
