/*
 * Turns the library model and the view into a picture of dots in three steps. buildScene copies
 * what shows into a MapDotScene: positions, ranks and theme colours. dotColours turns the ranks
 * into one colour per dot, and renderDots stamps the dots from ready-made sprites into an image at
 * device resolution and draws that image. mapImageKey goes through the model and view inputs
 * without building a scene and sums them up in one number, so an input added to the scene belongs
 * in the key as well.
 */
#include "ui/library/panes/MapDotScene.h"

#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/MapGeometry.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv6::ui::library {

namespace {

// A NaN or infinite position counts as no position, so it reaches neither the dots nor the
// reference point taken from the selection.
bool placed(const ZemEntry& row) noexcept
{
    return row.hasMapPos && std::isfinite(row.mapPos.x) && std::isfinite(row.mapPos.y);
}

// Takes 64 bits so that a huge unsigned class stays huge: 4294967295 gives 5, where a 32-bit int
// would see -1 and give 0.
int dotClass(std::int64_t c) noexcept { return static_cast<int>(std::clamp<std::int64_t>(c, 0, 5)); }

bool sceneRanksByScore(LibraryViewModel& model)
{
    // An anchor shown for the current class settles it; otherwise one placed row with a score
    // above 0 is enough. The filters are not asked here, so a visible row that listed() refuses
    // still counts. Reads visibleRows, so ensureVisibleRows must have run.
    const int cc = dotClass(model.currentClass);
    if (model.currentClass <= 5 && model.anchorShown[static_cast<std::size_t>(cc)])
        return true;
    for (std::size_t i = 0; i < model.visibleRows.size(); ++i) {
        const ZemEntry& row = model.visibleRows[i];
        if (placed(row) && row.score > 0.0)
            return true;
    }
    return false;
}

// Whether visible row i is listed: in the lasso set, if any, and through the filters.
std::uint64_t flagsWord(bool a, bool b, bool c)
{
    // Bits 0, 1 and 2 in the order of the arguments: true, false, true gives 5. mapImageKey puts
    // the lane score from bit 3 up, so a fourth flag would need that shift changed.
    return static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b) << 1 | static_cast<std::uint64_t>(c) << 2;
}

// A lasso set that is present but empty lists nothing; no set at all lists what passes the
// filters. visibleSource is read at the same index as visibleRows, and the first part of its entry
// is the row's class.
bool listed(LibraryViewModel& model, std::size_t i)
{
    if (model.multiSelection && model.multiSelection->count(static_cast<std::int32_t>(i)) == 0)
        return false;
    return model.passesFilters(model.visibleRows[i], static_cast<std::int32_t>(model.visibleSource[i].first));
}

}  // namespace

double MapDotScene::pixelScale() const noexcept { return mapBaseScale(width, height) * zoom; }

void MapKey::add(const std::string& s) noexcept
{
    // The length goes in first, so that two texts in a row cannot trade letters: "ab", "c" and
    // "a", "bc" give different sequences.
    add(static_cast<std::uint64_t>(s.size()));
    for (unsigned char c : s)
        add(static_cast<std::uint64_t>(c));
}

void setSceneLook(MapDotScene& scene, const MapSceneView& view, int currentClass)
{
    const Theme& theme = Theme::get();
    scene.width = view.width;
    scene.height = view.height;
    scene.zoom = view.zoom;
    scene.centreX = view.centreX;
    scene.centreY = view.centreY;
    scene.compact = view.compact;
    scene.plainColours = !view.heatmap;
    scene.colourSafe = theme.themeIndex() == 2 || theme.colourSafe();
    scene.halo = theme.themeIndex() != 1 || theme.colourSafe();
    scene.current = theme.colour(laneKick + dotClass(currentClass));
    scene.background = theme.colour(plotBg);
    scene.dim = theme.colour(neutral);
    for (int c = 0; c < 6; ++c)
        scene.classColours[static_cast<std::size_t>(c)] = theme.colour(laneKick + c);
    scene.currentRamp = contrastRamp(scene.current, scene.dim, scene.background, scene.colourSafe);
    for (int c = 0; c < 6; ++c) {
        // Class ramps matter only for plain colours in colour-safe mode, where dotColours reads
        // them; the other modes get a filler whose mix of 0 sets no floor.
        auto& ramp = scene.classRamps[static_cast<std::size_t>(c)];
        if (scene.plainColours && scene.colourSafe)
            ramp = contrastRamp(scene.classColours[static_cast<std::size_t>(c)], scene.dim, scene.background, true);
        else
            ramp = ContrastRamp{juce::Colours::white, juce::Colours::grey, 0.0f};
    }
}

MapDotScene buildScene(LibraryViewModel& model, const MapSceneView& view,
                       const std::vector<MapDotScene::PlainDot>& community)
{
    MapDotScene scene;
    setSceneLook(scene, view, static_cast<int>(std::min<std::uint32_t>(model.currentClass, 5)));
    // Must come before anything that reads visibleRows or visibleSource, which is from the next
    // line on.
    model.ensureVisibleRows();
    scene.rankByScore = sceneRanksByScore(model);
    const int cc = dotClass(model.currentClass);
    // Distances are measured from the selected row if it has a place, else from the current
    // class's shown anchor, else from the scene's default point. The selected row counts even if
    // the filters hide its dot.
    if (const ZemEntry* sel = model.visibleRowAt(model.selectedIndex); sel != nullptr && placed(*sel)) {
        scene.refX = sel->mapPos.x;
        scene.refY = sel->mapPos.y;
    } else if (model.currentClass <= 5 && model.anchorShown[static_cast<std::size_t>(cc)]) {
        scene.refX = model.anchor[static_cast<std::size_t>(cc)].x;
        scene.refY = model.anchor[static_cast<std::size_t>(cc)].y;
    }
    scene.dots.reserve(model.visibleRows.size());
    for (std::size_t i = 0; i < model.visibleRows.size(); ++i) {
        const ZemEntry& row = model.visibleRows[i];
        if (!placed(row) || !listed(model, i))
            continue;
        // The same choice of score holds for the whole scene, so ranks stay comparable. One that
        // is not finite becomes -1, so no NaN goes into the ranking.
        const double rank = scene.rankByScore ? row.score : static_cast<double>(row.laneScore);
        scene.dots.push_back({row.mapPos.x, row.mapPos.y, dotClass(model.visibleSource[i].first),
                              std::isfinite(rank) ? rank : -1.0, row.unclassified});
    }
    // Classes outside the current family become background dots. They come from the model's rows
    // per class and must pass the filters, but not the lasso test, since the lasso set holds
    // indices of visible rows.
    const int family = model.effectiveFamily();
    for (int c = 0; c < 6; ++c) {
        if (familyOfClass(c) == family)
            continue;
        for (const ZemEntry& row : model.rows[static_cast<std::size_t>(c)])
            if (placed(row) && model.passesFilters(row, c))
                scene.familyDots.push_back({row.mapPos.x, row.mapPos.y, c});
    }
    scene.communityDots = community;
    return scene;
}

std::vector<float> sceneRankFractions(const MapDotScene& scene)
{
    std::vector<RankedDot> ranked;
    ranked.reserve(scene.dots.size());
    // Pushed in the order of scene.dots, because dotColours reads the fractions by dot index.
    for (const auto& d : scene.dots)
        ranked.push_back({d.rank, std::hypot(d.x - scene.refX, d.y - scene.refY), d.unclassified});
    return rankFractions(ranked);
}

void drawDot(juce::Graphics& g, float radius, float outlineWidth, juce::Colour colour, juce::Point<float> centre,
             bool halo, juce::Colour background)
{
    // Painted from the bottom up: halo, disc, outline. The halo's line is 2 wide about radius + 1,
    // so it covers radius to radius + 2: 7 to 9 for a dot of 7. The outline is centred on the
    // disc's edge, so half of it covers the disc.
    if (halo) {
        juce::Path ring;
        ring.addCentredArc(centre.x, centre.y, radius + 1.0f, radius + 1.0f, 0.0f, 0.0f,
                           juce::MathConstants<float>::twoPi, true);
        ring.closeSubPath();
        g.setColour(colour.withMultipliedAlpha(0.25f));
        g.strokePath(ring, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    g.setColour(colour);
    g.fillEllipse(centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    g.setColour(background);
    g.drawEllipse(centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius, outlineWidth);
}

namespace {

// One dot (or community ring) of one colour, made once at device resolution and then
// blended into a layer for every dot of that colour: a vector dot per dot costs 30 us,
// the blend of its covered pixels a fraction of that. The shapes' coverage is drawn once
// (white on nothing); each colour's sprite is composed from it, as drawDot's layers
// would blend, without a vector pass of its own.
class DotSprites {
public:
    DotSprites(float radius, float deviceScale, bool halo, juce::Colour background, juce::Image& layer)
        : R(radius), scale(deviceScale), halo(halo), background(background.getPixelARGB()), layer(layer),
          target(layer, juce::Image::BitmapData::readWrite)
    {
        // The widest ink is the back of the community ring: radius R + 0.75 plus half of 3.5 is R
        // + 2.5. With R = 7 and scale 2 that is 19 pixels, and a spare one makes half 20 and size
        // 40.
        half = static_cast<int>(std::ceil((R + 2.5f) * scale)) + 1;
        size = 2 * half;
        const juce::Point<float> centre(static_cast<float>(half) / scale, static_cast<float>(half) / scale);
        const auto whiteOf = [&](auto&& draw) {
            juce::Image image(juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
            {
                juce::Graphics g(image);
                g.addTransform(juce::AffineTransform::scale(scale));
                g.setColour(juce::Colours::white);
                draw(g);
            }
            std::vector<std::uint8_t> mask(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
            const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    mask[static_cast<std::size_t>(y * size + x)] = bits.getPixelColour(x, y).getAlpha();
            return mask;
        };
        const float d = 2.0f * R, r = R + 0.75f;
        haloMask = whiteOf([&](juce::Graphics& g) {
            juce::Path ring;
            ring.addCentredArc(centre.x, centre.y, R + 1.0f, R + 1.0f, 0.0f, 0.0f, juce::MathConstants<float>::twoPi,
                               true);
            ring.closeSubPath();
            g.strokePath(ring, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        });
        discMask = whiteOf([&](juce::Graphics& g) { g.fillEllipse(centre.x - R, centre.y - R, d, d); });
        outlineMask = whiteOf([&](juce::Graphics& g) { g.drawEllipse(centre.x - R, centre.y - R, d, d, 1.5f); });
        ringBackMask = whiteOf([&](juce::Graphics& g) { g.drawEllipse(centre.x - r, centre.y - r, 2 * r, 2 * r, 3.5f); });
        ringMask = whiteOf([&](juce::Graphics& g) { g.drawEllipse(centre.x - r, centre.y - r, 2 * r, 2 * r, 1.5f); });
    }
    // Blends the sprite centred at a point in logical pixels, placed to the device pixel.
    void blit(juce::Colour c, bool ring, juce::Point<float> centre)
    {
        const Sprite& sprite = get(c, ring);
        // Rounding to whole device pixels lets one sprite serve all positions, at the price of a
        // shift of up to half a pixel. With scale 2 and half 20, x = 100.3 gives 201 - 20 = 181.
        const int x0 = static_cast<int>(std::lround(centre.x * scale)) - half;
        const int y0 = static_cast<int>(std::lround(centre.y * scale)) - half;
        // Clipped to the layer by rows here and by columns below: y0 = -5 starts at sprite row 5,
        // which lands in layer row 0.
        const int fromY = std::max(0, -y0), toY = std::min(size, target.height - y0);
        for (int sy = fromY; sy < toY; ++sy) {
            const auto [from, to] = sprite.spans[static_cast<std::size_t>(sy)];
            const int a = std::max(from, -x0), b = std::min(to, target.width - x0);
            if (a >= b)
                continue;
            // The layer is a software ARGB image, whose pixels are premultiplied 32-bit words like
            // the sprite's.
            auto* row = reinterpret_cast<std::uint32_t*>(target.getLinePointer(y0 + sy));
            const std::uint32_t* src = sprite.pixels.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(size);
            blendRun(src + a, row + (x0 + a), b - a);
        }
    }

private:
    struct Sprite {
        std::vector<std::uint32_t> pixels;  // premultiplied ARGB, size x size
        std::vector<std::pair<int, int>> spans;  // per row: the covered columns [from, to)
    };
    // Premultiplied source over destination, each channel d x (255 - a) / 255 rounded
    // (so a clear source leaves the destination as it was).
    static std::uint32_t over(std::uint32_t s, std::uint32_t d) noexcept
    {
        const std::uint32_t a = s >> 24;
        if (a == 255)
            return s;
        // Two channels go through each multiply, 16 bits apart. Adding 128 and then the value's
        // own high byte before the shift divides by 255 with rounding: 200 x 128 = 25600 gives
        // 100. The last sum cannot carry into the next channel, because a premultiplied source
        // channel is at most a and the scaled destination at most 255 - a.
        const std::uint32_t k = 255 - a;
        std::uint32_t rb = (d & 0x00ff00ffu) * k + 0x00800080u;
        rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
        std::uint32_t ag = ((d >> 8) & 0x00ff00ffu) * k + 0x00800080u;
        ag = ((ag + ((ag >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
        return s + (rb | (ag << 8));
    }
    // `over` along a run; four pixels at a time where SSE2 is there (the same arithmetic).
    static void blendRun(const std::uint32_t* src, std::uint32_t* dst, int n) noexcept
    {
        // i goes on into the loop after the vector part, which takes the last 0 to 3 pixels, or
        // the whole run without SSE2: for n = 10, two blocks and two single pixels.
        int i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), half8 = _mm_set1_epi16(0x80);
        for (; i + 4 <= n; i += 4) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
            const auto part = [&](__m128i s16, __m128i d16) {
                // Copies each pixel's alpha, the fourth 16-bit lane, over its four lanes. The
                // largest product, 255 x 255 + 128 = 65153, and the 254 added to it still fit an
                // unsigned lane, hence the logical shifts.
                __m128i a = _mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3));
                a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
                const __m128i k = _mm_sub_epi16(full, a);
                const __m128i t = _mm_add_epi16(_mm_mullo_epi16(d16, k), half8);
                return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
            };
            const __m128i lo = part(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
            const __m128i hi = part(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(s, _mm_packus_epi16(lo, hi)));
        }
#endif
        for (; i < n; ++i)
            dst[i] = over(src[i], dst[i]);
    }
    // A premultiplied pixel scaled by a coverage (0..255).
    static std::uint32_t scaled(juce::PixelARGB p, std::uint32_t cover) noexcept
    {
        const auto ch = [&](std::uint32_t v) { return (v * cover + 127) / 255; };
        return (ch(p.getAlpha()) << 24) | (ch(p.getRed()) << 16) | (ch(p.getGreen()) << 8) | ch(p.getBlue());
    }
    const Sprite& get(juce::Colour c, bool ring)
    {
        // A run of dots in one colour is answered from last without a lookup. The pointer stays
        // good when the map grows, because an unordered_map does not move its elements on a
        // rehash; removing sprites would break that.
        const std::uint64_t key = (static_cast<std::uint64_t>(c.getARGB()) << 1) | (ring ? 1u : 0u);
        if (last != nullptr && key == lastKey)
            return *last;
        auto it = sprites.find(key);
        if (it == sprites.end())
            it = sprites.emplace(key, make(c, ring)).first;
        lastKey = key;
        last = &it->second;
        return *last;
    }
    Sprite make(juce::Colour c, bool ring) const
    {
        const juce::PixelARGB colour = c.getPixelARGB(), faint = c.withMultipliedAlpha(0.25f).getPixelARGB();
        const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
        Sprite sprite;
        sprite.pixels.assign(n, 0u);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t v = 0;
            // The layers go on in the order of drawDot. A community ring is a band of background
            // 3.5 wide with a line of 1.5 along its middle, so 1 shows at each side, and the
            // inside stays clear.
            if (ring) {
                v = over(scaled(background, ringBackMask[i]), v);
                v = over(scaled(colour, ringMask[i]), v);
            } else {
                if (halo)
                    v = scaled(faint, haloMask[i]);
                v = over(scaled(colour, discMask[i]), v);
                v = over(scaled(background, outlineMask[i]), v);
            }
            sprite.pixels[i] = v;
        }
        for (int y = 0; y < size; ++y) {
            // A row without ink keeps from = size and ends as an empty span, which blit skips.
            // Clear pixels between the first and last covered column stay in the span; blending
            // them changes nothing.
            int from = size, to = 0;
            for (int x = 0; x < size; ++x)
                if ((sprite.pixels[static_cast<std::size_t>(y * size + x)] >> 24) != 0) {
                    from = std::min(from, x);
                    to = x + 1;
                }
            sprite.spans.emplace_back(from, std::max(from, to));
        }
        return sprite;
    }

    float R, scale;
    bool halo;
    juce::PixelARGB background;
    juce::Image& layer;
    juce::Image::BitmapData target;
    int half = 1, size = 2;
    std::vector<std::uint8_t> haloMask, discMask, outlineMask, ringBackMask, ringMask;
    std::unordered_map<std::uint64_t, Sprite> sprites;
    std::uint64_t lastKey = 0;
    const Sprite* last = nullptr;
};

// Fractions to 1/255: the colours they give are 8-bit anyway, and the sprites stay few.
float quantised(float f) noexcept { return f < 0.0f ? f : std::round(std::min(f, 1.0f) * 255.0f) / 255.0f; }

}  // namespace

// Picks one colour per dot, in the order of scene.dots. An unclassified dot is faint whatever its
// rank. A negative fraction means no rank and gives a flat colour, the current class's in heat
// mode and otherwise the dot's own. A ranked dot goes by its fraction: along a contrast ramp in
// colour-safe mode, else in colour and alpha together.
std::vector<juce::Colour> dotColours(const MapDotScene& scene)
{
    std::array<juce::Colour, 4> familyEnd{};
    for (int f = 0; f < 4; ++f)
        familyEnd[static_cast<std::size_t>(f)] = legibleColour(familyRampColour(f, 1.0f), scene.background);
    const auto endOf = [&](int drumClass) { return familyEnd[static_cast<std::size_t>(familyOfClass(drumClass))]; };
    const auto classColour = [&](int c) { return scene.classColours[static_cast<std::size_t>(dotClass(c))]; };
    const std::vector<float> fractions = sceneRankFractions(scene);
    const bool heat = !scene.plainColours;
    const auto alphaOf = [](float v) {
        // Low fractions stay visible: 0 gives alpha 115, 1 gives 255.
        return static_cast<juce::uint8>(std::clamp(std::lround((0.55f * v + 0.45f) * 255.0f), 0L, 255L));
    };
    std::vector<juce::Colour> out;
    out.reserve(scene.dots.size());
    // Legible family colours at each 1/255 step, made once.
    std::map<std::pair<int, int>, juce::Colour> legible;
    for (std::size_t i = 0; i < scene.dots.size(); ++i) {
        const auto& d = scene.dots[i];
        const float f = quantised(fractions[i]);
        juce::Colour c;
        if (d.unclassified) {
            c = scene.dim.withAlpha(static_cast<juce::uint8>(140));
        } else if (f >= 0.0f && heat) {
            // The ramp's mix is a floor that keeps a low fraction in the stretch that contrasts
            // with the background: f = 0 asks for 0.15, but a mix of 0.4 lifts it to 0.4.
            c = scene.colourSafe ? scene.currentRamp.at(std::max(scene.currentRamp.mix, 0.85f * f + 0.15f))
                                 : heatColour(f).withAlpha(alphaOf(f));
        } else if (f >= 0.0f) {
            const auto& ramp = scene.classRamps[static_cast<std::size_t>(dotClass(d.drumClass))];
            if (scene.colourSafe) {
                c = ramp.at(std::max(ramp.mix, 0.85f * f + 0.15f));
            } else {
                // legibleColour may try 65 steps, so its result is kept per family and step: at
                // most 4 x 256 entries, as f is already rounded to 1/255.
                const int family = familyOfClass(d.drumClass), step = static_cast<int>(std::lround(f * 255.0f));
                auto it = legible.find({family, step});
                if (it == legible.end())
                    it = legible.emplace(std::make_pair(family, step),
                                         legibleColour(familyRampColour(family, f), scene.background)).first;
                c = it->second.withAlpha(alphaOf(f));
            }
        } else if (heat) {
            c = scene.current;
        } else {
            c = scene.colourSafe ? classColour(d.drumClass) : endOf(d.drumClass);
        }
        out.push_back(c);
    }
    return out;
}

void renderDots(juce::Graphics& g, const MapDotScene& scene)
{
    const double s = scene.pixelScale();
    const auto screen = [&](double x, double y) {
        return juce::Point<float>(static_cast<float>(scene.width / 2.0 + (x - scene.centreX) * s),
                                  static_cast<float>(scene.height / 2.0 + (y - scene.centreY) * s));
    };
    // Dots wholly outside the image are skipped: nothing of them would show.
    const float R = scene.compact ? 5.0f : 7.0f, reach = R + 3.0f;
    // The reach of R + 3 is beyond the widest ink at R + 2.5. Points that are not finite are
    // tested by themselves, since a NaN makes the range comparisons false and would count as
    // inside.
    const auto outside = [&](juce::Point<float> p) {
        return !std::isfinite(p.x) || !std::isfinite(p.y) || p.x < -reach || p.y < -reach ||
               p.x > static_cast<float>(scene.width) + reach || p.y > static_cast<float>(scene.height) + reach;
    };
    const float scaleF = g.getInternalContext().getPhysicalPixelScaleFactor();
    const float deviceScale = std::isfinite(scaleF) && scaleF > 0.0f ? scaleF : 1.0f;
    const int dw = std::max(1, static_cast<int>(std::ceil(std::max(scene.width, 0) * deviceScale)));
    const int dh = std::max(1, static_cast<int>(std::ceil(std::max(scene.height, 0) * deviceScale)));
    juce::Image layer(juce::Image::ARGB, dw, dh, true, juce::SoftwareImageType());
    const auto endOf = [&](int drumClass) {
        return legibleColour(familyRampColour(familyOfClass(drumClass), 1.0f), scene.background);
    };
    const auto classColour = [&](int c) { return scene.classColours[static_cast<std::size_t>(dotClass(c))]; };
    std::array<juce::Colour, 6> familyColour{}, communityColour{};
    for (int c = 0; c < 6; ++c) {
        familyColour[static_cast<std::size_t>(c)] =
            (scene.colourSafe || !scene.plainColours ? classColour(c) : endOf(c)).withAlpha(static_cast<juce::uint8>(140));
        communityColour[static_cast<std::size_t>(c)] = !scene.plainColours || scene.colourSafe ? classColour(c) : endOf(c);
    }
    {
        // This block must end before the layer is drawn, because DotSprites keeps the layer's
        // pixels open for writing. Later dots cover earlier ones: other families at the bottom,
        // then the listed dots, then the community rings.
        DotSprites sprites(R, deviceScale, scene.halo, scene.background, layer);
        for (const auto& d : scene.familyDots)
            if (const auto p = screen(d.x, d.y); !outside(p))
                sprites.blit(familyColour[static_cast<std::size_t>(dotClass(d.drumClass))], false, p);
        const std::vector<juce::Colour> colours = dotColours(scene);
        for (std::size_t i = 0; i < scene.dots.size(); ++i)
            if (const auto p = screen(scene.dots[i].x, scene.dots[i].y); !outside(p))
                sprites.blit(colours[i], false, p);
        for (const auto& d : scene.communityDots)
            if (const auto p = screen(d.x, d.y); !outside(p))
                sprites.blit(communityColour[static_cast<std::size_t>(dotClass(d.drumClass))], true, p);
    }
    juce::Graphics::ScopedSaveState save(g);
    // Undoes the device scale, so that a layer pixel falls on a device pixel; the saved state puts
    // the caller's transform back.
    g.addTransform(juce::AffineTransform::scale(1.0f / deviceScale));
    g.drawImageAt(layer, 0, 0);
}

void addViewInputs(MapKey& k, const MapSceneView& view, double displayScale)
{
    const Theme& theme = Theme::get();
    k.add(view.width);
    k.add(view.height);
    k.add(displayScale);
    k.add(theme.colourSafe() ? 2 : theme.themeIndex());
    k.add(view.compact);
    k.add(view.roundedVariant);
    k.add(view.zoom);
    k.add(view.centreX);
    k.add(view.centreY);
    k.add(theme.themeIndex() != 1 || theme.colourSafe());
    k.add(view.heatmap);
    for (int c = 0; c < 6; ++c)
        k.add(static_cast<std::uint64_t>(theme.colour(laneKick + c).getARGB()));
}

std::uint64_t mapImageKey(LibraryViewModel& model, const MapSceneView& view, double displayScale,
                          const std::vector<MapDotScene::PlainDot>& community, const std::string& recordedLabel,
                          const std::string& caption)
{
    MapKey k;
    addViewInputs(k, view, displayScale);
    k.add(model.mapEnabled);
    // With the map off, class, selection and anchor are not added here. The position of an anchor
    // that is not shown is left out too, so moving it does not change the key.
    if (model.mapEnabled) {
        const int cc = dotClass(model.currentClass);
        k.add(static_cast<std::uint64_t>(model.currentClass));
        k.add(model.selectedIndex);
        const bool shown = model.currentClass <= 5 && model.anchorShown[static_cast<std::size_t>(cc)];
        k.add(shown);
        if (shown) {
            k.add(model.anchor[static_cast<std::size_t>(cc)].x);
            k.add(model.anchor[static_cast<std::size_t>(cc)].y);
            k.add(recordedLabel);
        }
    }
    if (!view.compact)
        k.add(caption);
    model.ensureVisibleRows();
    k.add(static_cast<std::uint64_t>(model.visibleRows.size()));
    for (std::size_t i = 0; i < model.visibleRows.size(); ++i) {
        // The flags and the second score share one word: the key's chain of multiplies
        // is most of a still frame's cost.
        const ZemEntry& row = model.visibleRows[i];
        // Going through signed and then unsigned 64 bits keeps the shift well defined for a
        // negative score. Flags of 3 with lane score 5 give 5 x 8 + 3 = 43.
        k.add(flagsWord(listed(model, i), row.hasMapPos, row.unclassified) |
              static_cast<std::uint64_t>(static_cast<std::int64_t>(row.laneScore)) << 3);
        k.add(row.mapPos.x);
        k.add(row.mapPos.y);
        k.add(row.score);
    }
    const int family = model.effectiveFamily();
    for (int c = 0; c < 6; ++c) {
        // A class of the current family adds just this flag, as buildScene takes no background
        // dots from it. The others add no scores, because background dots carry no rank.
        const bool inFamily = familyOfClass(c) == family;
        k.add(inFamily);
        if (inFamily)
            continue;
        const auto& rows = model.rows[static_cast<std::size_t>(c)];
        k.add(static_cast<std::uint64_t>(rows.size()));
        for (const ZemEntry& row : rows) {
            k.add(flagsWord(row.hasMapPos, model.passesFilters(row, c), false));
            k.add(row.mapPos.x);
            k.add(row.mapPos.y);
        }
    }
    k.add(static_cast<std::uint64_t>(community.size()));
    for (const auto& d : community) {
        k.add(d.drumClass);
        k.add(true);
        k.add(d.x);
        k.add(d.y);
    }
    return k.value();
}

}  // namespace kv6::ui::library
