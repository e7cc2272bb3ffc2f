/*
 * Lays out and paints one boxed section of a lane strip: a header with title and optional buttons
 * above a stack of rows. The on/off toggle is either bound to a parameter in the constructor or
 * driven by callbacks through enableStateToggle, which replaces it. Changes of on state or
 * availability end in refreshAlpha, whose row opacity decides how DimmedRowPainter, attached to
 * rows by addRow, draws them. resized and paint derive the header from the same metrics and must
 * agree on the space the buttons take. The callback-driven states do not announce changes, so
 * refreshStates has to be called to pick them up.
 */
#include "ui/mix/StripSection.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/LaneHints.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv6::ui::mix {

// Starts from the default metrics, so a field not assigned here keeps its default in the zoomed
// section too.
SectionMetrics SectionMetrics::zoomed() noexcept
{
    SectionMetrics m;
    m.headerTop = 12;
    m.sidePad = 14;
    m.bottomPad = 12;
    m.headerHeight = 30;
    m.rowGap = 10;
    m.buttonSize = 22;
    m.titleHeight = 18.117647f;
    m.textSize = 12.0f;
    m.toggleWidth = 44.0f;
    m.toggleHeight = 24.0f;
    return m;
}

void StripSection::UndoableToggle::mouseUp(const juce::MouseEvent& e)
{
    // JUCE runs the click handler inside the base mouseUp, so the flag is true just while a real
    // mouse release is handled. Handlers test it before altAtClick, which keeps its last value and
    // would otherwise leak into a later keyboard click.
    inMouseUp = true;
    altAtClick = e.mods.isAltDown();
    K6Toggle::mouseUp(e);
    inMouseUp = false;
}

// JUCE calls this for hover and press changes as well as toggling, so the hook must be cheap and
// bear repeated calls.
void StripSection::UndoableToggle::buttonStateChanged()
{
    K6Toggle::buttonStateChanged();
    if (onStateChanged)
        onStateChanged();
}

StripSection::StateToggle::~StateToggle() = default;

namespace {

using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;

// JUCE's PixelARGB::blend(src, extra) over a run: each channel of the source times extra,
// shifted down by 8, plus the target's channel times (256 - that alpha), shifted down by
// 8, saturated at 255. Transparent source pixels leave the target as it is.
void blendRun(juce::PixelARGB* d, const juce::PixelARGB* s, int length, juce::uint32 extra)
{
    // The index is shared by both loops: a run of 10 pixels takes two vector passes, then the
    // scalar loop finishes pixels 8 and 9. Without SSE2 the scalar loop does the whole run.
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(256);
    // extra may be as high as 256. The largest product, 255 * 256 = 65280, still fits 16 unsigned
    // bits, which is why the low half of the multiply and a logical shift are enough.
    const __m128i by = _mm_set1_epi16(static_cast<short>(extra));
    for (; i + 4 <= length; i += 4) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Skips a group when its four pixels are all transparent. In a mixed group a transparent
        // pixel gives t = 0 and keep = 256, and d * 256 >> 8 is d again, so the target is still
        // unchanged.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(src, zero)) == 0xffff)
            continue;
        const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const auto half = [&](__m128i s16, __m128i d16) {
            const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(s16, by), 8);
            // the alpha lane (3 of each pixel's four) spread over the pixel's lanes
            const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xff), 0xff);
            // The alpha used here is already scaled by extra. With source alpha 255 and extra 218
            // it is 55590 >> 8 = 217, which keeps 39/256 of the target.
            const __m128i keep = _mm_sub_epi16(full, a);
            return _mm_add_epi16(t, _mm_srli_epi16(_mm_mullo_epi16(d16, keep), 8));
        };
        const __m128i low = half(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero));
        const __m128i high = half(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero));
        // The pack saturates each sum at 255 and puts the two halves back in their original pixel
        // order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < length; ++i)
        if (s[i].getNativeARGB() != 0)
            d[i].blend(s[i], extra);
}

// The software renderer keeps its current state to itself; a class derived from its base
// may name the member.
struct RendererState : juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SoftwareState> {
    // Reads the renderer's current state afresh on each call. Opening or closing a transparency
    // layer replaces that state, so a reference obtained earlier must not be used afterwards.
    static SoftwareState& of(juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        // The pointer is named through the derived class, which gives access, but its type belongs
        // to the base. It can therefore be applied to a renderer that is no RendererState, without
        // a cast.
        constexpr auto member = &RendererState::stack;
        return *(renderer.*member);
    }
};

// Paints a dimmed row as JUCE does, into a transparency layer of the clip's bounds, and
// blends the layer into the target itself. JUCE blends every pixel of the layer through
// an edge table, the transparent ones too; here those are skipped (a transparent pixel
// leaves the target as it is), and the others get JUCE's own blend with JUCE's levels:
// the first pixel of each row with the layer's opacity byte plus one, the rest with
// (255 * (byte + 1)) >> 8. The layer is kept and blended again until the row repaints.
class DimmedRowPainter final : public juce::CachedComponentImage {
public:
    explicit DimmedRowPainter(juce::Component& c) : row(c) {}

    // Works in three stages: hand over to JUCE where the shortcut does not apply, obtain the layer
    // (kept or newly painted), then blend it row by row into the target's pixels.
    void paint(juce::Graphics& g) override
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
        const float opacity = row.getAlpha();
        if (opacity <= 0.0f)
            return;  // as JUCE: a fully transparent component paints nothing
        // The blend below writes ARGB pixels directly, so it needs the software renderer and an
        // ARGB target. A row with a component effect, or at full opacity, also goes through JUCE's
        // normal path.
        if (!StripSection::composeDimmedRows || renderer == nullptr || opacity >= 1.0f || row.getComponentEffect() != nullptr ||
            RendererState::of(*renderer).image.getFormat() != juce::Image::ARGB) {
            if (opacity >= 1.0f)
                kept = {};  // not dimmed: nothing to keep
            // With false JUCE applies the row's own alpha. The layer path below passes true
            // instead, because there the opacity is applied in the blend and would otherwise count
            // twice.
            row.paintEntireComponent(g, false);
            return;
        }
        SoftwareState& target = RendererState::of(*renderer);
        if (target.clip == nullptr)
            return;  // JUCE's layer would hold nothing
        // The layer holds the row painted on transparent pixels, whatever lies under it:
        // while the row and everything in it asked for no repaint, and the layer would be
        // made under the same transform, clip and palette, the one kept is the same. The
        // widgets inside draw their looks from images from their second paint alike on,
        // so only a layer made twice in a row alike is kept.
        const auto* list = dynamic_cast<const RectangleClip*>(target.clip.get());
        const juce::AffineTransform device = target.transform.getTransformWith({});
        const std::uint32_t palette = widgets::themeGeneration();
        // A clip that is not a rectangle list cannot be compared, so it never matches and its
        // layer is painted anew each time.
        const bool same = !stale && kept.pixels.isValid() && list != nullptr && sameClip(kept.clip, list->clip) &&
                          sameTransform(kept.device, device) && kept.palette == palette;
        juce::Image pixels;
        // With nothing changing, the first paint keeps a layer with settled false, the second
        // paints it again and keeps it with settled true, and the third is the first to reuse it.
        if (same && kept.settled) {
            pixels = kept.pixels;
        } else {
            stale = false;  // a repaint asked for while the row paints makes the next paint fresh
            g.beginTransparencyLayer(opacity);
            row.paintEntireComponent(g, true);
            // While the layer is open the current state is the layer's own, so its image and clip
            // have to be read before endTransparencyLayer. The image is reference counted and
            // outlives that state.
            SoftwareState& layer = RendererState::of(*renderer);
            pixels = layer.image;
            const bool blend = layer.clip != nullptr && pixels.isValid();
            layer.transparencyLayerAlpha = 0.0f;  // JUCE's own blend draws nothing at opacity 0
            g.endTransparencyLayer();
            // Dropped before the early return, so a layer that came out empty leaves no older
            // picture behind.
            kept = {};
            if (!blend)
                return;
            if (list != nullptr)
                kept = {pixels, list->clip, device, palette, same};
        }
        // Fetched again because the layer calls above may have replaced the state that target
        // referred to. The layer's top left pixel lies at the top left of the clip bounds.
        SoftwareState& now = RendererState::of(*renderer);
        const juce::Rectangle<int> placed = now.clip->getClipBounds().withSize(pixels.getWidth(), pixels.getHeight());
        // Restricts the blend to pixels the target image really has; the raw line pointers below
        // are not checked.
        const juce::Rectangle<int> area = placed.getIntersection(now.image.getBounds());
        if (area.isEmpty())
            return;
        // An off row at alpha 0.85 gives byte 217, so first is 218 and rest is (255 * 218) >> 8 =
        // 217.
        const auto byte = static_cast<juce::uint32>(juce::Colours::black.withAlpha(opacity).getAlpha());
        const juce::uint32 first = byte + 1, rest = (255u * (byte + 1)) >> 8;
        const juce::Image::BitmapData src(pixels, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData dest(now.image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                     juce::Image::BitmapData::readWrite);
        // Offset into the layer when its left or top was cut off: a layer placed at x = -3 is read
        // from its column 3 on.
        const int dx = area.getX() - placed.getX(), dy = area.getY() - placed.getY();
        for (int y = 0; y < area.getHeight(); ++y) {
            const auto* s = reinterpret_cast<const juce::PixelARGB*>(src.getPixelPointer(dx, dy + y));
            auto* d = reinterpret_cast<juce::PixelARGB*>(dest.getLinePointer(y));
            // The area is not empty, so each row has a first pixel; at width 1 the second run has
            // length 0.
            blendRun(d, s, 1, first);
            blendRun(d + 1, s + 1, area.getWidth() - 1, rest);
        }
    }
    // JUCE calls these for a repaint of the row or of anything inside it.
    bool invalidateAll() override
    {
        // Returning true lets JUCE carry the repaint on to the parent; false would end it at this
        // component.
        stale = true;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        // The dirty area is ignored: the layer is kept or remade as a whole, so a partial repaint
        // outdates all of it.
        stale = true;
        return true;
    }
    void releaseResources() override { kept = {}; }

private:
    using RectangleClip = juce::RenderingHelpers::ClipRegions<SoftwareState>::RectangleListRegion;
    // Compares rectangle by rectangle in list order. The same region split up differently counts
    // as another clip, which costs a fresh layer but never shows a wrong one.
    static bool sameClip(const juce::RectangleList<int>& a, const juce::RectangleList<int>& b)
    {
        if (a.getNumRectangles() != b.getNumRectangles())
            return false;
        for (int i = 0; i < a.getNumRectangles(); ++i)
            if (a.getRectangle(i) != b.getRectangle(i))
                return false;
        return true;
    }
    // Exact comparison is intended to be strict: any difference in the transform means the pixels
    // could have landed elsewhere.
    static bool sameTransform(const juce::AffineTransform& a, const juce::AffineTransform& b)
    {
        return a.mat00 == b.mat00 && a.mat01 == b.mat01 && a.mat02 == b.mat02 && a.mat10 == b.mat10 &&
               a.mat11 == b.mat11 && a.mat12 == b.mat12;
    }
    // The last layer made, with what it was made under.
    struct Kept {
        juce::Image pixels;
        juce::RectangleList<int> clip;
        juce::AffineTransform device;
        std::uint32_t palette = 0;
        bool settled = false;  // made again alike: the widgets drew their kept looks
    };
    // The row owns this painter as its cached image, so the reference lives as long as the painter
    // does.
    juce::Component& row;
    Kept kept;
    bool stale = true;
};

}  // namespace

// A null state, an empty id or an id without a parameter leaves the section without a toggle, and
// isOn then reports true. An empty label falls back to the title.
StripSection::StripSection(const juce::String& t, int l, juce::AudioProcessorValueTreeState* state,
                           const juce::String& onParamId, shell::ParamUndo* undo, const juce::String& lbl)
    : title(t), lane(l), label(lbl.isEmpty() ? t : lbl)
{
    setName(label + " section");
    setTitle(label + " section");
    if (state != nullptr && onParamId.isNotEmpty() && state->getParameter(onParamId) != nullptr) {
        onOffToggle = std::make_unique<UndoableToggle>();
        onOffToggle->setName(label + " on");
        onOffToggle->setTitle(label + " on");
        // The Alt-click for all lanes is offered just when the id expands to exactly five other
        // ids, one for each remaining lane.
        const bool capable = shell::otherLaneIds(onParamId).size() == 5;
        onOffToggle->linkHint = capable;
        if (capable)
            widgets::appendAllLanesHint(*onOffToggle);
        onOffToggle->onStateChanged = [this] {
            refreshAlpha();
            repaint();
        };
        addAndMakeVisible(*onOffToggle);
        auto* toggle = onOffToggle.get();
        // The predicate is true for a mouse release with Alt held on a capable toggle, so keyboard
        // and programmatic changes do not count as all-lanes clicks. It holds a plain pointer to
        // the toggle, which must therefore outlive buttonUndo.
        buttonUndo = std::make_unique<shell::ParameterButtonUndo>(
            *state, onParamId, *onOffToggle, undo, label + " on/off",
            [toggle, capable] { return toggle->inMouseUp && capable && toggle->altAtClick; });
        onOffToggle->getToggleStateValue().addListener(this);
    }
    refreshAlpha();
}

StripSection::~StripSection()
{
    // The listener and buttonUndo both refer to the toggle, so they are detached while it still
    // exists.
    if (onOffToggle != nullptr)
        onOffToggle->getToggleStateValue().removeListener(this);
    buttonUndo.reset();
}

void StripSection::valueChanged(juce::Value&)
{
    refreshAlpha();
    repaint();
}

// Swaps the toggle for one that reads and writes through callbacks instead of a parameter. Each
// callback may be empty: an empty commitAllLanes turns the all-lanes click off, and an empty isOn
// leaves the toggle's initial state alone.
void StripSection::enableStateToggle(std::function<bool()> isOn, std::function<void(bool)> set,
                                     std::function<void()> begin, std::function<void()> commit,
                                     std::function<void()> commitAllLanes)
{
    // Same order as in the destructor, since the old toggle is destroyed further down when
    // onOffToggle is reassigned.
    if (onOffToggle != nullptr)
        onOffToggle->getToggleStateValue().removeListener(this);
    buttonUndo.reset();
    auto toggle = std::make_unique<StateToggle>();
    toggle->setName(label + " on");
    toggle->setTitle(label + " on");
    toggle->begin = std::move(begin);
    toggle->commit = std::move(commit);
    toggle->commitAllLanes = std::move(commitAllLanes);
    const bool capable = static_cast<bool>(toggle->commitAllLanes);
    toggle->linkHint = capable;
    if (capable)
        widgets::appendAllLanesHint(*toggle);
    stateIsOn = std::move(isOn);
    stateSet = std::move(set);
    // JUCE flips the toggle before it calls onClick, so the handler below reads the new state, not
    // the previous one.
    toggle->setClickingTogglesState(true);
    StateToggle* t = toggle.get();
    // begin has to run before stateSet and a commit after it, so that the gesture encloses the
    // change. One click ends in at most one of the two commits.
    toggle->onClick = [this, t] {
        if (t->begin)
            t->begin();
        if (stateSet)
            stateSet(t->getToggleState());
        if (t->inMouseUp && t->linkHint && t->altAtClick && t->commitAllLanes)
            t->commitAllLanes();
        else if (t->commit)
            t->commit();
        refreshAlpha();
        repaint();
    };
    toggle->onStateChanged = [this] {
        refreshAlpha();
        repaint();
    };
    onOffToggle = std::move(toggle);
    // A second, non-owning pointer to the same toggle. It being set is what tells refreshStates
    // that the state comes from callbacks.
    stateToggle = t;
    addAndMakeVisible(*onOffToggle);
    if (stateIsOn) {
        // Takes over the present state without a notification, so showing it does not run onClick
        // and record a gesture.
        onOffToggle->setToggleState(stateIsOn(), juce::dontSendNotification);
        refreshAlpha();
        repaint();
    }
    resized();
}

// May be called again: the callbacks are replaced while the button is built once, and its handler
// reads the members, so it uses the newest ones.
void StripSection::enablePreAudition(std::function<bool()> isOn, std::function<void()> toggle)
{
    auditionIsOn = std::move(isOn);
    auditionToggle = std::move(toggle);
    if (auditionButton == nullptr) {
        auditionButton = std::make_unique<widgets::K6IconButton>(label + " PREVIEW", widgets::K6IconButton::bare,
                                                                 widgets::K6IconButton::headphones);
        auditionButton->setTitle(label + " PREVIEW");
        auditionButton->setTooltip("Solo the input as it sounds after this effect");
        auditionButton->onClick = [this] {
            if (auditionToggle)
                auditionToggle();
            // Asks for the state again rather than assuming that it flipped, so the button stays
            // unlit if the toggle had no effect. Without an isOn callback it counts as off.
            const bool on = auditionIsOn && auditionIsOn();
            auditionButton->active = on;
            auditionButton->setToggleState(on, juce::dontSendNotification);
            auditionButton->repaint();
        };
        addAndMakeVisible(*auditionButton);
    }
    const bool on = auditionIsOn && auditionIsOn();
    auditionButton->active = on;
    auditionButton->setToggleState(on, juce::dontSendNotification);
    resized();
}

// Pulls the callback states into the buttons and repaints on a difference. A parameter-bound
// toggle is not touched, as stateToggle is null for it.
void StripSection::refreshStates()
{
    if (stateToggle != nullptr && stateIsOn && stateToggle->getToggleState() != stateIsOn()) {
        stateToggle->setToggleState(stateIsOn(), juce::dontSendNotification);
        refreshAlpha();
        repaint();
    }
    if (auditionButton != nullptr) {
        const bool on = auditionIsOn && auditionIsOn();
        if (auditionButton->active != on) {
            auditionButton->active = on;
            auditionButton->setToggleState(on, juce::dontSendNotification);
            auditionButton->repaint();
        }
    }
}

bool StripSection::isOn() const { return onOffToggle == nullptr || onOffToggle->getToggleState(); }

// Keeps a plain pointer, so the component must stay alive while it is listed in rows. A height of
// 0 or less asks for a share of the spare space; flexible adds such a share to a positive height.
void StripSection::addRow(juce::Component* c, int height, bool flexible)
{
    addAndMakeVisible(c);
    // A cached image the component already has is left in place. Otherwise the component takes
    // ownership of the new painter.
    if (c->getCachedComponentImage() == nullptr)
        c->setCachedComponentImage(new DimmedRowPainter(*c));
    rows.push_back({c, height, flexible});
    refreshAlpha();
    resized();
}

void StripSection::setExpandable(std::function<void()> action)
{
    onExpand = std::move(action);
    if (expandButton == nullptr) {
        expandButton = std::make_unique<widgets::K6IconButton>(label + " expand", widgets::K6IconButton::bare,
                                                               widgets::K6IconButton::expand);
        // Reads the member at click time, so a later setExpandable call changes the action for the
        // button and the double click together.
        expandButton->onClick = [this] {
            if (onExpand)
                onExpand();
        };
        addAndMakeVisible(*expandButton);
    }
    expandButton->glyph = widgets::K6IconButton::expand;
    expandButton->setTooltip("Expand this section for editing");
    resized();
}

void StripSection::setUnavailableText(const juce::String& text)
{
    if (text == unavailableText)
        return;
    unavailableText = text;
    // With a text set, the children get no mouse events and the section receives them itself, so
    // the disabled controls cannot be operated. An empty text lets events through to them again.
    setInterceptsMouseClicks(true, text.isEmpty());
    setTooltip(text);
    refreshAlpha();
    repaint();
}

// Unavailable wins over off: 0.35 against 0.85. Any value below 1 sends the rows through the layer
// path of DimmedRowPainter.
void StripSection::refreshAlpha()
{
    const bool unavailable = unavailableText.isNotEmpty();
    const float rowAlpha = unavailable ? 0.35f : (isOn() ? 1.0f : 0.85f);
    for (const Row& r : rows)
        if (r.component->getAlpha() != rowAlpha)
            r.component->setAlpha(rowAlpha);
    // The header buttons ignore the off state, so the toggle that switches the section on again
    // stays at full strength.
    const float buttonAlpha = unavailable ? 0.35f : 1.0f;
    for (juce::Component* c : {static_cast<juce::Component*>(onOffToggle.get()),
                               static_cast<juce::Component*>(auditionButton.get()),
                               static_cast<juce::Component*>(expandButton.get())})
        if (c != nullptr && c->getAlpha() != buttonAlpha)
            c->setAlpha(buttonAlpha);
}

// Each row brings its own gap, and a row without a fixed height adds nothing else. With zoomed
// metrics, rows of 40 and 0 give 12 + 30 + 12 + 50 + 10 = 114.
int StripSection::preferredHeight() const
{
    int h = metrics.headerTop + metrics.headerHeight + metrics.bottomPad;
    for (const Row& r : rows)
        h += metrics.rowGap + std::max(r.height, 0);
    return h;
}

void StripSection::mouseDoubleClick(const juce::MouseEvent&)
{
    if (onExpand && unavailableText.isEmpty())
        onExpand();
}

void StripSection::resized()
{
    const SectionMetrics& m = metrics;
    const int W = getWidth(), H = getHeight();
    const int headerCentre = m.headerTop + m.headerHeight / 2;
    int used = 0;
    if (onOffToggle != nullptr) {
        const int tw = static_cast<int>(m.toggleWidth), th = static_cast<int>(m.toggleHeight);
        onOffToggle->setBounds(m.sidePad, headerCentre - th / 2, tw, th);
        // used is the right end of the buttons placed so far, held within the width; the preview
        // button starts 6 pixels after it.
        used = std::min(W, m.sidePad + tw);
    }
    if (auditionButton != nullptr) {
        auditionButton->setBounds(used + 6, headerCentre - m.buttonSize / 2, m.buttonSize, m.buttonSize);
        used += std::min(m.buttonSize + 6, std::max(W - used, 0));
    }
    if (expandButton != nullptr)
        expandButton->setBounds(W - m.sidePad - m.buttonSize, headerCentre - m.buttonSize / 2, m.buttonSize, m.buttonSize);

    const int top = std::min(H, m.headerTop + m.headerHeight);
    const int bodyH = std::max(0, H - top - m.bottomPad);
    const int w = std::max(0, W - 2 * m.sidePad);
    const int n = static_cast<int>(rows.size());
    int fixed = 0, sharing = 0;
    for (const Row& r : rows) {
        // A flexible row counts in both sums: its height is reserved and it also takes a share.
        fixed += std::max(r.height, 0);
        sharing += (r.height <= 0 || r.flexible) ? 1 : 0;
    }
    // With 200 pixels of body, gaps of 10 and rows of 60, 40 flexible and 0, the share is (200 -
    // 100 - 30) / 2 = 35. The rows become 60, 75 and 35 high. A remainder of the division stays
    // empty at the bottom.
    const int share = sharing > 0 ? std::max(0, (bodyH - fixed - n * m.rowGap) / sharing) : 0;
    // left is the height still to be given out. Gaps and rows are cut to it, so in a section that
    // is too short the later rows shrink to 0 instead of running over the bottom padding.
    int y = top, left = bodyH;
    for (const Row& r : rows) {
        const int gap = std::min(left, m.rowGap);
        y += gap;
        left -= gap;
        int h = std::max(r.height, 0) + ((r.height <= 0 || r.flexible) ? share : 0);
        h = std::min(h, left);
        r.component->setBounds(m.sidePad, y, w, h);
        y += h;
        left -= h;
    }
}

juce::Rectangle<int> StripSection::opaqueInterior() const
{
    const auto& theme = Theme::get();
    if (!theme.colour(bgRaised).isOpaque())
        return {};
    // Must follow the corner computed in paint. With a radius of 8 in a box 100 high, 9 rows are
    // left out at the top and at the bottom.
    const float corner = std::min(static_cast<float>(getHeight()) / 2.0f, static_cast<float>(theme.radiusControl));
    // Between the corner bands the box's fill covers every pixel of its rows edge to edge
    // (whole-pixel sides), and the outline blends over that fill only: those rows do not
    // depend on what lay under them, the side columns next to the rows included. Leaving
    // the side columns out would compare the rows' own edges there (a scope's moving
    // columns reach into them), so the box would never be written back.
    return getLocalBounds().reduced(0, static_cast<int>(std::ceil(corner)) + 1);
}

void StripSection::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const SectionMetrics& m = metrics;
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const float corner = std::min(H / 2.0f, static_cast<float>(theme.radiusControl));
    const bool available = unavailableText.isEmpty();
    // Relies on the lane colours following laneKick in lane order. A negative lane takes the
    // accent, and lanes above 5 share the colour of lane 5.
    juce::Colour colour = available && isOn() ? theme.colour(lane < 0 ? accent : laneKick + std::min(lane, 5))
                                              : theme.colour(textMuted);
    if (!available)
        colour = colour.withMultipliedAlpha(0.35f);
    // Mirrors the button positions in resized. Zoomed at width 400 with toggle and expand button,
    // x is 14 + 44 + 6 = 64 and areaW is 292, so the text ends at 356, 8 pixels before the expand
    // button.
    int x = m.sidePad;
    int areaW = getWidth() - 2 * m.sidePad;
    if (onOffToggle != nullptr) {
        x += static_cast<int>(m.toggleWidth) + 6;
        areaW -= static_cast<int>(m.toggleWidth) + 6;
    }
    if (auditionButton != nullptr) {
        x += m.buttonSize + 6;
        areaW -= m.buttonSize + 6;
    }
    if (expandButton != nullptr)
        areaW -= m.buttonSize + 8;
    areaW = std::max(areaW, 0);
    // Everything the box and texts are drawn from.
    frameKey.clear();
    // A further value used in paintFrame has to be added to this key as well, or a change of it
    // could go unnoticed.
    frameKey.add(W).add(H).add(corner).add(colour).add(available).add(x).add(areaW).add(title).add(secondaryText);
    frameKey.add(m.headerTop).add(m.headerHeight).add(m.titleHeight).add(m.textSize).add(widgets::themeGeneration());
    frameKey.add(theme.colour(bgRaised)).add(theme.colour(borderSoft)).add(theme.colour(textMuted));
    const auto paintFrame = [&](juce::Graphics& fg) {
        widgets::paintRoundedBox(fg, bgRaised, borderSoft, {0.0f, 0.0f, W, H}, corner);
        juce::Font titleFont = widgets::makeFont({m.titleHeight, 800, 2.0f});
        juce::Font secondFont = widgets::makeFont(m.textSize == 12.0f ? widgets::FontSpec{12.0f, 700, 1.9f}
                                                                       : widgets::FontSpec{10.5f, 800, 1.5f});
        const float T = titleFont.getStringWidthFloat(title);
        const float S = secondaryText.isEmpty() ? 0.0f : secondFont.getStringWidthFloat(secondaryText) + 8.0f;
        // Title and secondary text shrink by the same factor. For T = 150, S = 58 and areaW = 104
        // it is 0.5: the title gets 75 pixels, the second text 25, and 4 remain between them. Two
        // empty texts skip the division.
        const float scale = T + S > 0.0f ? std::min(1.0f, static_cast<float>(areaW) / (T + S)) : 1.0f;
        const int titleW = std::min(areaW, static_cast<int>(std::ceil(T * scale)));
        fg.setColour(colour);
        fg.setFont(titleFont);
        fg.drawFittedText(title, x, m.headerTop, titleW, m.headerHeight, juce::Justification::centredLeft, 1, 0.72f);
        if (secondaryText.isNotEmpty()) {
            const int sw = std::min(areaW - titleW, static_cast<int>(std::floor((S - 8.0f) * scale)));
            fg.setColour(theme.colour(textMuted).withMultipliedAlpha(available ? 1.0f : 0.35f));
            fg.setFont(secondFont);
            fg.drawFittedText(secondaryText, x + areaW - sw, m.headerTop, sw, m.headerHeight,
                              juce::Justification::centredRight, 1, 0.72f);
        }
    };
    frame.paint(g, frameKey, {getLocalBounds().toFloat()}, paintFrame, opaqueInterior().toFloat());
}

// Takes the part of painter's clip that c will cover out of g, so painter does not draw there.
// inside is in c's coordinates. The rectangle is carried up parent by parent; if painter is no
// ancestor of c, the walk runs out of parents and the clip stays as it was.
void excludePaintedOver(juce::Graphics& g, const juce::Component& painter, const juce::Component& c,
                        juce::Rectangle<int> inside)
{
    juce::Rectangle<float> area = inside.toFloat();
    for (const juce::Component* p = &c; p != &painter; p = p->getParentComponent()) {
        const juce::Component* parent = p->getParentComponent();
        const juce::AffineTransform t = p->getTransform();
        if (parent == nullptr || !p->isVisible() || p->getAlpha() < 1.0f || t.mat01 != 0.0f || t.mat10 != 0.0f ||
            p->getCachedComponentImage() != nullptr)
            return;  // hidden, faded, turned or cached: what lies under may show or lie elsewhere
        // Cut to the bounds of each component on the way, since a child is not drawn outside its
        // parent.
        area = parent->getLocalArea(p, area.getIntersection(p->getLocalBounds().toFloat()));
    }
    // Rounds inwards, so pixels covered in part are still painted: 10.4 to 20.6 excludes 11 to 20.
    const int x0 = static_cast<int>(std::ceil(area.getX())), y0 = static_cast<int>(std::ceil(area.getY()));
    const int x1 = static_cast<int>(std::floor(area.getRight())), y1 = static_cast<int>(std::floor(area.getBottom()));
    if (x1 > x0 && y1 > y0)
        g.excludeClipRegion({x0, y0, x1 - x0, y1 - y0});
}

// JUCE calls this after the children have painted, so the reason lies on top of the dimmed rows,
// centred in the space below the header.
void StripSection::paintOverChildren(juce::Graphics& g)
{
    if (unavailableText.isEmpty())
        return;
    const SectionMetrics& m = metrics;
    const int top = std::min(getHeight(), m.headerTop + m.headerHeight);
    g.setColour(Theme::get().colour(textMuted));
    g.setFont(widgets::makeFont({12.0f, 700, 1.9f}));
    g.drawFittedText(unavailableText, m.sidePad, top, std::max(0, getWidth() - 2 * m.sidePad),
                     std::max(0, getHeight() - top - m.bottomPad), juce::Justification::centred, 2);
}

}  // namespace kv6::ui::mix
