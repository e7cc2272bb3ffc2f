/*
 * Draws rows as dots at their map positions and turns pointer gestures into selection, hover
 * previews, panning, zooming and lasso sets. Rows come from the library's model when one is
 * attached, otherwise from the list model through dots(). paint settles a pending fit, draws the
 * dots at once for short lists or through a background job for long ones, and puts the changing
 * parts on top. mouseDown stores the kind of press in mode, which mouseDrag and mouseUp read to
 * tell a click from a pan or a lasso. Two paired maps share a view: gestures copy zoom and centre
 * across, fits hand over the fitted rectangle.
 */
#include "ui/library/panes/SimilarityMapPane.h"

#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/MapGeometry.h"
#include "ui/library/panes/MapOverlay.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <tuple>

namespace kv6::ui::library::panes {

MapPane::MapPane(edit::IndexListModel& listModel) : model(listModel)
{
    setTitle("Similarity map");
    setName("Library map");
}

MapPane::~MapPane()
{
    *alive = false;
    // The alive flag is lowered before this, so a finished image still queued for the message
    // thread finds it false, or gone, and leaves the pane alone.
    builder.reset();
}

void MapPane::setHeatmap(bool on)
{
    // The field is set before the button, so the button's buttonStateChanged finds both equal and
    // does nothing more.
    heatmap = on;
    if (heatmapToggle != nullptr)
        heatmapToggle->setToggleState(on, juce::dontSendNotification);
    repaint();
}

namespace {
// A heatmap switch whose state the map follows, also when set without notification.
class FollowedHeatmapToggle final : public HeatmapToggle {
public:
    FollowedHeatmapToggle(MapPane& m, bool on) : HeatmapToggle("Library heatmap", on), map(m) {}
    void buttonStateChanged() override
    {
        // Buttons also report hover and press changes here; the comparison lets a repaint through
        // only when the toggle state itself differs from the map's.
        if (map.heatmap != getToggleState()) {
            map.heatmap = getToggleState();
            map.repaint();
        }
    }

private:
    // A plain reference is enough because the pane owns the toggle through heatmapToggle.
    MapPane& map;
};
}  // namespace

// Can be called repeatedly: showing a button that exists keeps it with its state, and hiding
// deletes it while the heatmap field stays as it was.
void MapPane::setHeatmapButtonShown(bool shown)
{
    if (!shown) {
        heatmapToggle.reset();
        return;
    }
    if (heatmapToggle != nullptr)
        return;
    heatmapToggle = std::make_unique<FollowedHeatmapToggle>(*this, heatmap);
    // A click tells the owner through onHeatmapToggled, while setHeatmap does not, so a handler
    // may call setHeatmap without being called back.
    heatmapToggle->onClick = [this] {
        heatmap = heatmapToggle->getToggleState();
        repaint();
        if (onHeatmapToggled)
            onHeatmapToggled(heatmap);
    };
    addAndMakeVisible(*heatmapToggle);
    // Gives the new button its bounds now; without this it would have no size until the pane's
    // next resize.
    resized();
    syncCommunityControls();
}

namespace {
// One index's records by path, shared by the maps (the page's and the sample pane's ask
// for the same index): a lane change places its rows without a search of the whole
// index for each. Open addressing over the record numbers; a hit is checked against the
// record itself, so a list changed in place at the same generation misses, never reads
// freed text.
class RecordsByPath {
public:
    // Returns a pointer into the snapshot's own list, valid no longer than that list is, or null
    // for an unknown path. The records pointer must not be null; dots() checks that before it
    // comes here.
    const lib::IndexRecord* find(const lib::IndexSnapshot& s, const std::string& path)
    {
        const std::vector<lib::IndexRecord>& records = *s.records;
        if (records.empty())
            return nullptr;
        // The weak pointer does not keep an old index in memory, and a new list placed at a freed
        // one's address still counts as another list, so the table is rebuilt for it.
        if (listFor.expired() || listFor.lock() != s.records || generation != s.generation || size != records.size())
            build(s);
        // Probes slot after slot, wrapping at the mask. It ends because build leaves at least half
        // of the slots empty, and an empty slot means the path was not entered.
        for (std::size_t at = slotOf(path);; at = (at + 1) & mask) {
            const std::uint32_t k = slots[at];
            if (k == 0)
                return nullptr;
            // Slots hold the record number plus one, since 0 marks an empty slot: a slot value of
            // 1 is record 0. The bounds check comes before the record is read.
            if (k - 1 < records.size() && records[k - 1].path == path)
                return &records[k - 1];
        }
    }

private:
    void build(const lib::IndexSnapshot& s)
    {
        const std::vector<lib::IndexRecord>& records = *s.records;
        listFor = s.records;
        generation = s.generation;
        size = records.size();
        // The table size is a power of two, so the mask can replace a division, and at least twice
        // the record count. For 5 records n goes 2, 4, 8, 16, which gives a mask of 15 and 11 or
        // more empty slots.
        std::size_t n = 2;
        while (n < 2 * size)
            n <<= 1;
        mask = n - 1;
        slots.assign(n, 0);
        for (std::size_t i = 0; i < size; ++i)
            for (std::size_t at = slotOf(records[i].path);; at = (at + 1) & mask) {
                const std::uint32_t k = slots[at];
                if (k == 0) {
                    slots[at] = static_cast<std::uint32_t>(i + 1);
                    break;
                }
                if (records[k - 1].path == records[i].path)
                    break;  // the first of equal paths, as a search of the sorted list finds
            }
    }
    std::size_t slotOf(const std::string& path) const { return std::hash<std::string>{}(path) & mask; }
    std::weak_ptr<std::vector<lib::IndexRecord>> listFor;
    std::uint64_t generation = 0;
    std::size_t size = 0, mask = 0;
    std::vector<std::uint32_t> slots;
};
}  // namespace

// The rows that have a map position, each dot carrying its index into model.rows. The result is
// kept and handed out by reference, so a caller must not hold it across a change of the rows or
// the index: the next call then refills the same vector.
const std::vector<MapPane::Dot>& MapPane::dots() const
{
    const lib::IndexSnapshot s = model.snapshot ? model.snapshot() : lib::IndexSnapshot{};
    DotsInputs in;
    in.records = s.records;
    in.recordsAt = s.records.get();
    in.generation = s.generation;
    in.recordCount = s.records != nullptr ? s.records->size() : 0;
    in.rowsGeneration = model.rowsGeneration;
    in.rowCount = model.rows.size();
    in.rowsAt = model.rows.data();
    // A list kept at the same address as a freed one is not the same list.
    if (dotsFor && *dotsFor == in && (s.records == nullptr || !dotsFor->records.expired()))
        return keptDots;
    dotsFor = std::move(in);
    std::vector<Dot>& out = keptDots;
    out.clear();
    if (s.records == nullptr)
        return out;
    // One table serves all the panes and has no lock, so dots() must stay on a single thread.
    static RecordsByPath byPath;
    // Rows built from this index carry their records' places.
    const bool placesTaken = model.rowPlacesFrom(s);
    for (int i = 0; i < static_cast<int>(model.rows.size()); ++i) {
        const edit::SampleRow& row = model.rows[static_cast<std::size_t>(i)];
        // A row's place settles the matter without a search when the rows stem from this index: 1
        // takes the row's own coordinates, any other value from 0 up means no dot, and a negative
        // one falls through to the lookup by path.
        if (placesTaken && row.place >= 0) {
            if (row.place == 1)
                out.push_back({i, row.mapX, row.mapY});
            continue;
        }
        // A row the index does not know, or whose coordinates are not finite, gets no dot. A
        // record at exactly (0, 0) is dropped only when it also has no descriptor, so a measured
        // one there is still shown.
        const lib::IndexRecord* it = byPath.find(s, row.path);
        if (it == nullptr || !std::isfinite(it->mapX) || !std::isfinite(it->mapY))
            continue;
        // Placed records are the measured ones; an unmeasured record sits at the origin.
        if (!it->hasDescriptor && it->mapX == 0.0 && it->mapY == 0.0)
            continue;
        out.push_back({i, it->mapX, it->mapY});
    }
    return out;
}

// Pixels per field unit. The smaller of the two side ratios lets the whole field fit at zoom 1,
// and counting an empty pane as 1 px keeps the result above zero, which toWorld needs because it
// divides by it.
double MapPane::pixelScale() const
{
    const double b = std::min(std::max(getWidth(), 1) / kFieldW, std::max(getHeight(), 1) / kFieldH);
    return b * zoom;
}

// The world point (centreX, centreY) lands in the middle of the pane. At 2 px per unit in a pane
// 300 px wide, a point 10 units right of centreX lands at x = 10 * 2 + 150 = 170; toWorld turns
// 170 back into the same point.
juce::Point<float> MapPane::toScreen(double x, double y) const
{
    const double s = pixelScale();
    return {static_cast<float>((x - centreX) * s + getWidth() / 2.0),
            static_cast<float>((y - centreY) * s + getHeight() / 2.0)};
}

juce::Point<double> MapPane::toWorld(juce::Point<float> p) const
{
    const double s = pixelScale();
    return {(p.x - getWidth() / 2.0) / s + centreX, (p.y - getHeight() / 2.0) / s + centreY};
}

// Returns the row index, not the dot's place in the list, of the nearest dot under the pointer, or
// -1. The radius is turned from pixels into field units, so the reach on screen is the same at any
// zoom.
int MapPane::dotAt(juce::Point<float> p) const
{
    const juce::Point<double> w = toWorld(p);
    const double r = pickRadius() / pixelScale();
    double best = r * r;
    int found = -1;
    for (const Dot& d : dots()) {
        const double dx = d.x - w.x, dy = d.y - w.y, q = dx * dx + dy * dy;
        // The strict comparison leaves out a dot exactly on the radius. Of dots at the same
        // distance the first one wins, unless a later one is the selected row.
        if (q < best || (q == best && found >= 0 && d.row == model.selectedRow)) {
            best = q;
            found = d.row;
        }
    }
    return found;
}

// The box around the dots, or none without dots. A single dot gives a box of zero width and
// height, so users of the box must cope with that.
std::optional<MapBox> MapPane::dotsBox() const
{
    if (library != nullptr)
        return fitBox(*library);
    const std::vector<Dot>& all = dots();
    if (all.empty())
        return std::nullopt;
    MapBox b{all[0].x, all[0].y, all[0].x, all[0].y};
    for (const Dot& d : all) {
        b.x0 = std::min(b.x0, d.x);
        b.x1 = std::max(b.x1, d.x);
        b.y0 = std::min(b.y0, d.y);
        b.y1 = std::max(b.y1, d.y);
    }
    return b;
}

// Fits the view to the dots and remembers their box as the rectangle to hold on later resizes.
// Without dots it falls back to the whole field at zoom 1 and leaves a remembered rectangle as it
// is.
void MapPane::fitToDots()
{
    fitPending = false;
    const auto box = dotsBox();
    if (!box) {
        zoom = 1.0;
        centreX = kFieldW / 2.0;
        centreY = kFieldH / 2.0;
        return;
    }
    fitX = box->x0;
    fitY = box->y0;
    fitW = box->x1 - box->x0;
    fitH = box->y1 - box->y0;
    fitRectSet = true;
    fitToRect();
    // The partner gets the rectangle and runs its own fitToRect, unlike mirrorToPartner, which
    // copies the zoom and centre found here.
    if (partner != nullptr && partner != this) {
        partner->fitX = fitX;
        partner->fitY = fitY;
        partner->fitW = fitW;
        partner->fitH = fitH;
        partner->fitRectSet = true;
        partner->fitToRect();
    }
}

// Takes a corner and a size in field units. The view stays as it is when the pane has no area yet,
// when no fit can be found, or when the fit equals the present view, in which case no repaint is
// asked for either.
void MapPane::fitView(double x, double y, double w, double h)
{
    const int W = getWidth(), H = getHeight();
    if (W < 1 || H < 1)
        return;
    const auto v = library::fitView(MapBox{x, y, x + w, y + h}, W, H, fitMargin());
    if (!v || (v->zoom == zoom && v->centreX == centreX && v->centreY == centreY))
        return;
    zoom = v->zoom;
    centreX = v->centreX;
    centreY = v->centreY;
    repaint();
}

// Links two maps both ways and settles whose view they start from. A view that is held wins over
// an automatic fit; when both or neither fit automatically, this pane's view wins. Automatic
// fitting goes on only if both panes had it.
void MapPane::pairWith(MapPane& other)
{
    if (&other == this)
        return;
    // Each pane first leaves its former partner, and that partner's link back is cleared too.
    // Otherwise a third map would go on mirroring its view into this pair.
    for (MapPane* p : {this, &other}) {
        if (p->partner != nullptr && p->partner->partner == p)
            p->partner->partner = nullptr;
        p->partner = nullptr;
    }
    partner = &other;
    other.partner = this;
    const auto shareRect = [this, &other](const MapPane& from) {
        for (MapPane* p : {this, &other}) {
            p->fitX = from.fitX;
            p->fitY = from.fitY;
            p->fitW = from.fitW;
            p->fitH = from.fitH;
            p->fitRectSet = true;
            p->fitToRect();
        }
    };
    // The pending fit is dropped with the copy, or the next paint would replace the copied view
    // with a fit.
    const auto copyView = [](const MapPane& from, MapPane& to) {
        to.zoom = from.zoom;
        to.centreX = from.centreX;
        to.centreY = from.centreY;
        to.fitPending = false;
        to.repaint();
    };
    // Only this pane fits automatically, so the other's held view is taken over. The rectangle
    // flag is read before both flags are cleared; if there was a rectangle, shareRect sets it
    // again on both panes, and if not, the copied zoom and centre stand.
    if (autoFit && !other.autoFit) {
        const bool otherHadRect = other.fitRectSet;
        copyView(other, *this);
        autoFit = other.autoFit = false;
        fitRectSet = other.fitRectSet = false;
        if (otherHadRect)
            shareRect(other);
        return;
    }
    // Reached when this pane's view is held. The other's old rectangle is forgotten, because its
    // next resize would otherwise fit to that instead of keeping the view it is about to receive.
    if (!(autoFit && other.autoFit)) {
        autoFit = other.autoFit = false;
        other.fitRectSet = false;
    }
    if (fitRectSet)
        shareRect(*this);
    else
        copyView(*this, other);
}

// Writes the partner's fields directly instead of calling its methods, so the partner does not
// mirror back and the two cannot loop.
void MapPane::mirrorToPartner()
{
    if (partner == nullptr || partner == this)
        return;
    if (partner->zoom == zoom && partner->centreX == centreX && partner->centreY == centreY)
        return;
    partner->zoom = zoom;
    partner->centreX = centreX;
    partner->centreY = centreY;
    partner->fitPending = false;
    partner->repaint();
}

void MapPane::resized()
{
    // The map's switches sit 12 px from the top at the right, the heatmap's leftmost.
    if (heatmapToggle != nullptr)
        heatmapToggle->setBounds(getWidth() - 126, 12, 34, 34);
    // A remembered rectangle is fitted at once to the new size. Without one, an automatic fit is
    // left to the next paint, so several resizes in a row cost one fit.
    if (fitRectSet)
        fitToRect();
    else if (autoFit)
        fitPending = true;
}

// The order matters: changed rows may ask for a fit, the fit sets the view, and the image key is
// taken from that view. Taking the key earlier would pick an image for the old view.
void MapPane::paint(juce::Graphics& g)
{
    // New rows fit the view when their files differ; the same rebuild is not looked at again.
    const std::tuple<std::uint64_t, std::size_t, const void*> rowsNow{model.rowsGeneration, model.rows.size(),
                                                                      model.rows.data()};
    // Generation, length and address together are a cheap sign of a rebuild; the paths are
    // compared only when one of them changed.
    if (rowsNow != fittedRows) {
        fittedRows = rowsNow;
        // Compared in place and copied over the kept text: no list of new strings per rebuild.
        const auto& rows = model.rows;
        // The paths are compared in order, so the same files in another order also count as
        // different rows.
        const bool same = rows.size() == fittedFor.size() &&
                          std::equal(rows.begin(), rows.end(), fittedFor.begin(),
                                     [](const auto& r, const std::string& p) { return r.path == p; });
        if (!same) {
            fittedFor.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                fittedFor[i] = rows[i].path;
            // A fit already asked for stays pending even when automatic fitting is off; otherwise
            // a held view survives new rows.
            fitPending = fitPending || autoFit;
        }
    }
    if (fitPending)
        fitToDots();
    const int W = getWidth(), H = getHeight();
    const float scaleF = g.getInternalContext().getPhysicalPixelScaleFactor();
    // A scale that is not finite or not positive counts as 1, so the image sizes below stay
    // usable.
    const double scale = std::isfinite(scaleF) && scaleF > 0.0f ? static_cast<double>(scaleF) : 1.0;
    // Rounded up so the image covers the last partial pixel: 101 px at a scale of 1.5 is 151.5,
    // which makes 152 device pixels. At least 1, because an image needs an area.
    const int dw = std::max(1, static_cast<int>(std::ceil(W * scale))), dh = std::max(1, static_cast<int>(std::ceil(H * scale)));
    const std::uint64_t key = imageKey(scale);
    const bool enabled = library == nullptr || library->mapEnabled;
    // A frame painted twice with the same inputs is kept, opaque where the box is, and
    // later frames draw only it: a copy instead of a blend, no fill, no overlay text.
    MapKey frame;
    frame.add(key);
    frame.add(static_cast<std::uint64_t>(dw) << 32 | static_cast<std::uint32_t>(dh));
    if (imageRowCount() > kSyncRowLimit && enabled) {
        syncImage = {};
        // Asks for a new image only when this key is neither shown nor already on its way, so
        // repaints during the wait do not queue the same work again.
        if (key != asyncKey && (!pendingKey || key != *pendingKey)) {
            auto scene = std::make_shared<const MapDotScene>(buildScene());
            lastDotCount = static_cast<int>(scene->dots.size());
            pendingKey = key;
            requestDots(key, scale, dw, dh, std::move(scene));
        }
        // The shown image's key and the generation go in beside the wanted key, so the frame's
        // value changes when the background image arrives and a frame kept from the waiting time
        // is not drawn again.
        frame.add(asyncKey);
        frame.add(imageGeneration);
        // For unchanged inputs the first paint draws directly, the second draws into an image and
        // keeps it, and the third and later ones copy that image. A view that changes with each
        // paint never pays for the extra image.
        if (frame.value() == frameKey && frameImage.isValid()) {
            drawFrame(g);
        } else if (frame.value() == lastFrameKey) {
            juce::Image image(juce::Image::ARGB, dw, dh, true);
            {
                juce::Graphics ig(image);
                ig.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
                paintAsync(ig, scale);
            }
            keepFrame(image, frame.value());
            drawFrame(g);
        } else {
            paintAsync(g, scale);
        }
    } else {
        // The background image and its key are dropped, so a list that grows past the limit again
        // asks for a fresh one instead of taking this key for shown.
        asyncImage = {};
        asyncKey = 0;
        // Here the dots and the overlay go into one image, made again when the key or the device
        // size differs. With the map off it holds just the empty box.
        if (!syncImage.isValid() || key != syncKey || syncImage.getWidth() != dw || syncImage.getHeight() != dh) {
            juce::Image image(juce::Image::ARGB, dw, dh, true);
            {
                juce::Graphics ig(image);
                ig.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
                paintBackground(ig);
                if (enabled) {
                    const MapDotScene scene = buildScene();
                    lastDotCount = static_cast<int>(scene.dots.size());
                    juce::Graphics::ScopedSaveState save(ig);
                    ig.reduceClipRegion(getLocalBounds().reduced(1));
                    renderDots(ig, scene);
                    paintOverlay(ig);
                }
            }
            syncImage = image;
            syncKey = key;
            // The raised generation makes the frame's value new, so a frame kept from the former
            // image no longer matches.
            ++imageGeneration;
        }
        frame.add(imageGeneration);
        if (frame.value() != frameKey && frame.value() == lastFrameKey)
            keepFrame(syncImage, frame.value());
        if (frame.value() == frameKey && frameImage.isValid())
            drawFrame(g);
        else
            g.drawImage(syncImage, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H)));
    }
    // Noted after the tests above, which must still see the value of the previous paint.
    lastFrameKey = frame.value();
    // The hover card, the lasso, the RANDOMIZE button and the empty notice stay out of the kept
    // images, so moving the pointer does not force the dots to be drawn again.
    paintLive(g);
}

// Draws the latest background image, moved and scaled from the view it was made for to the present
// one, so panning and zooming respond before the next image is ready. The overlay is drawn for the
// present view and does not lag.
void MapPane::paintAsync(juce::Graphics& g, double displayScale)
{
    const int W = getWidth(), H = getHeight();
    const double now = pixelScale();
    const double then = mapBaseScale(asyncView.width, asyncView.height) * asyncView.zoom;
    const double ratio = then > 0.0 ? now / then : 1.0;
    // The pane position of the image's left edge. An image made at centreX 100, now seen from 110
    // at 2 px per unit and the same width of 300, gives (100 - 110) * 2 + 150 - 150 = -20: it
    // shifts 20 px to the left.
    double tx = (asyncView.centreX - centreX) * now + W / 2.0 - asyncView.width * ratio / 2.0;
    double ty = (asyncView.centreY - centreY) * now + H / 2.0 - asyncView.height * ratio / 2.0;
    // A pan moves the image by whole device pixels: a copy, not a resampling, until
    // the new image arrives.
    const bool moved = ratio == 1.0 && asyncScale == displayScale;
    if (moved) {
        // At a display scale of 2, a shift of -20.3 px is -40.6 device pixels, which rounds to -41
        // and comes back as -20.5 px, a whole number of device pixels.
        tx = std::round(tx * displayScale) / displayScale;
        ty = std::round(ty * displayScale) / displayScale;
    }
    // Before the first image arrives, or when the numbers are not finite, the box and the overlay
    // appear without dots.
    if (!asyncImage.isValid() || !std::isfinite(ratio) || !std::isfinite(tx) || !std::isfinite(ty)) {
        paintBackground(g);
        paintOverlay(g);
        return;
    }
    // The image is measured in device pixels, hence the division by its own display scale: made at
    // scale 2 and drawn at ratio 1, one of its pixels is half a unit wide.
    const auto t = juce::AffineTransform::scale(static_cast<float>(ratio / asyncScale))
                       .translated(static_cast<float>(tx), static_cast<float>(ty));
    // The dots over the box's own colour, made once per image, are copied inside the
    // box: a copy where the blend of the dots alone would cost twice as much. The
    // rounded corners blend the dots as they are.
    const juce::Colour bg = Theme::get().colour(plotBg);
    if (!asyncOpaque.isValid() && bg.isOpaque()) {
        asyncOpaque = juce::Image(juce::Image::RGB, asyncImage.getWidth(), asyncImage.getHeight(), false);
        juce::Graphics og(asyncOpaque);
        og.fillAll(bg);
        og.drawImageAt(asyncImage, 0, 0);
    }
    // A translucent box colour rules out the opaque copy, so the box is painted first and the dots
    // are blended over it.
    if (!asyncOpaque.isValid() || !bg.isOpaque()) {
        paintBackground(g);
        g.drawImageTransformed(asyncImage, t);
        paintOverlay(g);
        return;
    }
    const juce::Rectangle<int> inside = getLocalBounds().reduced(1);
    const int r = (compact ? Theme::get().radiusControl : Theme::get().radiusCard) + 1;
    const juce::Rectangle<int> corners[] = {{0, 0, r, r}, {W - r, 0, r, r}, {0, H - r, r, r}, {W - r, H - r, r, r}};
    if (moved) {  // the box only where the copy leaves it showing
        // The edges are rounded inward, so a pixel the image covers only in part still gets the
        // box painted beneath it.
        const auto cover = juce::Rectangle<int>::leftTopRightBottom(
                               static_cast<int>(std::ceil(tx)), static_cast<int>(std::ceil(ty)),
                               static_cast<int>(std::floor(tx + asyncView.width)),
                               static_cast<int>(std::floor(ty + asyncView.height)))
                               .getIntersection(inside);
        juce::RectangleList<int> around(getLocalBounds());
        // What remains is the area beside the image plus the four corner squares. The corners are
        // added back because the opaque copy leaves them out and the dots there are blended over
        // the painted box.
        around.subtract(cover);
        for (const auto& c : corners)
            around.add(c.getIntersection(cover));
        juce::Graphics::ScopedSaveState save(g);
        if (g.reduceClipRegion(around))
            paintBackground(g);
    } else {
        paintBackground(g);
    }
    {
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(inside);
        for (const auto& c : corners)
            g.excludeClipRegion(c);
        g.drawImageTransformed(asyncOpaque, t);
    }
    // The corners take the transparent image, so the rounded border painted before shows through
    // instead of being squared off by the opaque copy.
    for (const auto& c : corners) {
        juce::Graphics::ScopedSaveState save(g);
        if (g.reduceClipRegion(c.getIntersection(inside)))
            g.drawImageTransformed(asyncImage, t);
    }
    paintOverlay(g);
}

void MapPane::keepFrame(const juce::Image& image, std::uint64_t key)
{
    // A juce::Image copy shares its pixels. The kept frame stays right because paint makes a new
    // image for each change and does not draw into the old one.
    frameImage = image;
    frameKey = key;
    // The opaque copy is made only when both the box and its border are opaque; otherwise it is
    // left invalid, which sends drawFrame down its blending path.
    const Theme& theme = Theme::get();
    frameOpaque = theme.colour(plotBg).isOpaque() && theme.colour(border).isOpaque()
                      ? image.convertedToFormat(juce::Image::RGB)
                      : juce::Image();
}

void MapPane::drawFrame(juce::Graphics& g)
{
    const juce::Rectangle<float> all(0.0f, 0.0f, static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    if (!frameOpaque.isValid()) {
        g.drawImage(frameImage, all);
        return;
    }
    // Inside the box every pixel is opaque; the rounded corners keep their blend.
    const int r = (compact ? Theme::get().radiusControl : Theme::get().radiusCard) + 1;
    const int W = getWidth(), H = getHeight();
    const juce::Rectangle<int> corners[] = {{0, 0, r, r}, {W - r, 0, r, r}, {0, H - r, r, r}, {W - r, H - r, r, r}};
    {
        juce::Graphics::ScopedSaveState save(g);
        for (const auto& c : corners)
            g.excludeClipRegion(c);
        g.drawImage(frameOpaque, all);
    }
    for (const auto& c : corners) {
        juce::Graphics::ScopedSaveState save(g);
        if (g.reduceClipRegion(c))
            g.drawImage(frameImage, all);
    }
}

void MapPane::paintBackground(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    widgets::paintRoundedBox(g, plotBg, border, getLocalBounds().toFloat(),
                             static_cast<float>(compact ? theme.radiusControl : theme.radiusCard));
}

MapSceneView MapPane::sceneView() const
{
    return {getWidth(), getHeight(), zoom, centreX, centreY, compact, heatmap, !compact};
}

// Collects what renderDots needs into a scene of its own, so the background job can draw it
// without looking at the models.
MapDotScene MapPane::buildScene()
{
    if (library != nullptr)
        return library::buildScene(*library, sceneView(), communityDots());
    MapDotScene scene;
    setSceneLook(scene, sceneView(), model.drumClass());
    const std::vector<Dot>& all = dots();
    // One positive score is enough to rank the whole scene; without one each dot gets a rank of
    // -1.
    for (const Dot& d : all)
        if (model.rows[static_cast<std::size_t>(d.row)].score > 0.0)
            scene.rankByScore = true;
    // The selected row's dot becomes the scene's reference point; a selected row without a
    // position leaves the scene's reference as it was.
    for (const Dot& d : all)
        if (d.row == model.selectedRow) {
            scene.refX = d.x;
            scene.refY = d.y;
        }
    scene.dots.reserve(all.size());
    for (const Dot& d : all) {
        // A drum type outside 0 to 5 is clamped for the class while the flag looks at the raw
        // value: type 7 becomes class 5 and unclassified, type -1 becomes class 0 and classified.
        const auto& row = model.rows[static_cast<std::size_t>(d.row)];
        // The record's drum type orders as the lane classes do; 5 is none.
        scene.dots.push_back({d.x, d.y, std::clamp(row.drumType, 0, 5), scene.rankByScore ? row.score : -1.0,
                              row.drumType >= 5});
    }
    return scene;
}

std::vector<MapDotScene::PlainDot> MapPane::communityDots()
{
    std::vector<MapDotScene::PlainDot> out;
    if (library == nullptr)
        return out;
    for (const MapDotRef& ref : communityItems(*library)) {
        // The references index the lists directly, so they must be used before the model's
        // community rows change.
        const ZemEntry& e = library->communityRows[static_cast<std::size_t>(ref.drumClass)][static_cast<std::size_t>(ref.row)];
        out.push_back({e.mapPos.x, e.mapPos.y, ref.drumClass});
    }
    return out;
}

juce::String MapPane::recordedLabel() const
{
    static const char* const kLanes[] = {"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
    if (library == nullptr)
        return {};
    // The recorded class wins over the one on show, and the clamp keeps the table index valid:
    // class 2 gives "RECORDED HI-HAT".
    const std::int64_t c = library->recordedClass ? *library->recordedClass : library->currentClass;
    return juce::String("RECORDED ") + kLanes[std::clamp<std::int64_t>(c, 0, 5)];
}

juce::String MapPane::caption() const
{
    const bool recorded = library != nullptr && library->recordedClass.has_value();
    return juce::String::fromUTF8(recorded ? "SIMILARITY MAP \xc2\xb7 CLOSER = MORE SIMILAR"
                                           : "SIMILARITY MAP \xc2\xb7 AUDIO CHARACTERISTICS");
}

// Counts rows, not dots: rows without a position or hidden by a filter count too, so no scene is
// needed to choose between the direct and the background path. The cap keeps the conversion to int
// in range.
int MapPane::imageRowCount() const
{
    if (library == nullptr)
        return static_cast<int>(model.rows.size());
    std::size_t n = 0;
    for (int c = 0; c < 6; ++c)
        n += library->rows[static_cast<std::size_t>(c)].size() + library->communityRows[static_cast<std::size_t>(c)].size();
    return static_cast<int>(std::min<std::size_t>(n, 1u << 30));
}

// Condenses what the image depends on into one number, and paint reuses an image while it is
// unchanged. Whatever new thing affects the drawing of the dots must be added here, or a stale
// image stays on screen.
std::uint64_t MapPane::imageKey(double displayScale)
{
    if (library != nullptr) {
        const std::vector<MapDotScene::PlainDot> community = communityDots();
        return mapImageKey(*library, sceneView(), displayScale, community, recordedLabel().toStdString(),
                           caption().toStdString());
    }
    const MapDotScene scene = buildScene();
    MapKey k;
    addViewInputs(k, sceneView(), displayScale);
    k.add(model.drumClass());
    k.add(model.selectedRow);
    // The path goes in beside the index, because after a rebuild another file can sit at the same
    // row number.
    k.add(model.selectedRow >= 0 && model.selectedRow < static_cast<int>(model.rows.size())
              ? model.rows[static_cast<std::size_t>(model.selectedRow)].path
              : std::string());
    k.add(static_cast<std::uint64_t>(scene.dots.size()));
    for (const auto& d : scene.dots) {
        k.add(d.x);
        k.add(d.y);
        k.add(d.drumClass);
        k.add(d.rank);
        k.add(d.unclassified);
    }
    return k.value();
}

// Hands the drawing of the dots to the builder and returns at once. The job works on the shared
// scene and on copied values, and touches the pane only in the function it returns, which comes
// back through the message thread.
void MapPane::requestDots(std::uint64_t key, double displayScale, int deviceWidth, int deviceHeight,
                          std::shared_ptr<const MapDotScene> scene)
{
    if (builder == nullptr)
        builder = std::make_unique<LibraryFeedBuilder>(
            [](std::function<void()> f) { juce::MessageManager::callAsync(std::move(f)); });
    const MapSceneView view = sceneView();
    juce::Component::SafePointer<MapPane> self(this);
    std::weak_ptr<bool> aliveFlag = alive;
    const int w = std::max(1, deviceWidth), h = std::max(1, deviceHeight);
    builder->submit(0, [scene = std::move(scene), key, displayScale, w, h, view, self, aliveFlag]() -> std::function<void()> {
        // The image starts transparent and holds the dots alone; paintAsync supplies the box and
        // the overlay. A software image keeps its pixels in ordinary memory, which suits drawing
        // away from the message thread.
        juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(static_cast<float>(displayScale)));
            renderDots(g, *scene);
        }
        return [image, key, displayScale, view, self, aliveFlag]() {
            // The pane may have gone while the job ran, so both the flag and the safe pointer are
            // checked before a field is written.
            const auto flag = aliveFlag.lock();
            MapPane* pane = self.getComponent();
            if (flag == nullptr || !*flag || pane == nullptr)
                return;
            pane->asyncImage = image;
            pane->asyncOpaque = {};
            // The view and the scale are stored with the image, since paintAsync works out from
            // them how far the image is from the present view.
            pane->asyncView = view;
            pane->asyncScale = displayScale;
            pane->asyncKey = key;
            // A newer request may have replaced the pending key meanwhile; it stays pending then,
            // and this older image serves until that one arrives.
            if (pane->pendingKey && *pane->pendingKey == key)
                pane->pendingKey.reset();
            ++pane->imageGeneration;
            pane->repaint();
        };
    });
}

// Part of the image on the direct path, but drawn straight onto the pane over a background image,
// so the ring and the texts fit the present view even while the dots are still those of an older
// one.
void MapPane::paintOverlay(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int W = getWidth(), H = getHeight();
    const float R = static_cast<float>(dotRadius());
    if (library != nullptr) {
        const std::vector<MapDotScene::PlainDot> community = communityDots();
        if (!community.empty()) {
            const int c = community.front().drumClass;
            const juce::Colour k = heatmap || theme.colourSafe() || theme.themeIndex() == 2
                                       ? theme.colour(laneKick + std::clamp(c, 0, 5))
                                       : legibleColour(familyRampColour(familyOfClass(c), 1.0f), theme.colour(plotBg));
            const widgets::FontSpec legend{10.5f, 400, 0.0f};
            const auto measure = [&](const char* t) {
                return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(legend), t).width));
            };
            if (const auto box = mapLegendBox(W, H, compact, measure("Your library"), measure("Community")))
                paintMapLegend(g, *box, R, k);
        }
    }
    // The selected row's ring.
    std::optional<juce::Point<float>> selected;
    // The ring needs a selected row that has a position and passes the filters; otherwise it would
    // circle a spot where no dot is drawn.
    if (library != nullptr) {
        if (const ZemEntry* row = library->visibleRowAt(library->selectedIndex);
            row != nullptr && row->hasMapPos &&
            library->passesFilters(*row, library->classOfVisible(library->selectedIndex)))
            selected = toScreen(row->mapPos.x, row->mapPos.y);
    } else {
        for (const Dot& d : dots())
            if (d.row == model.selectedRow)
                selected = toScreen(d.x, d.y);
    }
    if (selected && std::isfinite(selected->x) && std::isfinite(selected->y)) {
        const float r = 2.0f * R;
        // A 4 px stroke in the box colour lies under a 2 px one on the same circle, which leaves 1
        // px of clear edge on both sides of the ring, so it stands out among crowded dots.
        g.setColour(theme.colour(plotBg));
        g.drawEllipse(selected->x - r, selected->y - r, 2.0f * r, 2.0f * r, 4.0f);
        g.setColour(theme.colour(info));
        g.drawEllipse(selected->x - r, selected->y - r, 2.0f * r, 2.0f * r, 2.0f);
    }
    // The range check must come first, as the class is then used as an index.
    if (library != nullptr && library->currentClass <= 5 && library->anchorShown[library->currentClass]) {
        const MapPoint a = library->anchor[library->currentClass];
        paintRecordedMarker(g, toScreen(a.x, a.y), R, recordedLabel(), W, H);
    }
    if (!compact)
        paintMapCaption(g, caption(), W, H);
}

// Built anew for each paint from the remembered hover. The lists may have shrunk or lost positions
// since the pointer moved, so the row is checked again and a missing one gives no card. A press, a
// pan or a lasso hides the card.
std::optional<MapPane::HoverCard> MapPane::hoverCard() const
{
    if (mode != 0 || lassoActive || panning)
        return std::nullopt;
    HoverCard card;
    juce::Point<float> at;
    if (library != nullptr) {
        if (!hoverRef.found())
            return std::nullopt;
        const auto& lists = hoverRef.community ? library->communityRows : library->rows;
        const auto& list = lists[static_cast<std::size_t>(std::clamp(hoverRef.drumClass, 0, 5))];
        if (hoverRef.row >= static_cast<int>(list.size()))
            return std::nullopt;
        const ZemEntry& e = list[static_cast<std::size_t>(hoverRef.row)];
        if (!e.hasMapPos)
            return std::nullopt;
        at = toScreen(e.mapPos.x, e.mapPos.y);
        card.title = juce::String::fromUTF8(e.name.c_str());
        if (hoverRef.community) {
            if (card.title.isEmpty())
                card.title = "Community ZEM";
            // State 2 reports a failure, any other state but 0 reports details still to come, and
            // state 0 names the author, or leaves the line empty when there is none.
            if (e.communityState == 2)
                card.subtitle = "Details didn't load";
            else if (e.communityState != 0)
                card.subtitle = "Details on the way";
            else if (!e.author.empty())
                card.subtitle = "by " + juce::String::fromUTF8(e.author.c_str());
        }
        card.glyph = mapGlyphOf(hoverRef.drumClass, e.unclassified);
    } else {
        if (hoverDot < 0 || hoverDot >= static_cast<int>(model.rows.size()))
            return std::nullopt;
        // The hovered row may have lost its dot through a rebuild; the card then has no place to
        // stand.
        bool found = false;
        for (const Dot& d : dots())
            if (d.row == hoverDot) {
                at = toScreen(d.x, d.y);
                found = true;
            }
        if (!found)
            return std::nullopt;
        const auto& row = model.rows[static_cast<std::size_t>(hoverDot)];
        card.title = juce::String::fromUTF8(row.name.c_str());
        card.glyph = mapGlyphOf(row.drumType, row.drumType >= 5);
    }
    const auto widthOf = [](const widgets::FontSpec& spec, const juce::String& t) {
        return t.isEmpty() ? 0 : static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), t.toRawUTF8()).width));
    };
    card.layout = hoverCardLayout(at, getWidth(), getHeight(), widthOf({12.0f, 700, 1.0f}, card.title),
                                  widthOf({13.5f, 400, 0.0f}, card.subtitle));
    return card;
}

void MapPane::paintLive(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    // The count comes from the last scene built, so the notice can stand before the first
    // background image is ready.
    if (lastDotCount == 0 && (library == nullptr || library->mapEnabled)) {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont({12.0f, 400, 0.0f}));
        g.drawText("No map positions yet", getLocalBounds(), juce::Justification::centred, true);
    }
    if (randomizeShown && (library == nullptr || library->mapEnabled))
        paintRandomize(g, getWidth(), getHeight(), overRandomize);
    if (const auto card = hoverCard())
        paintHoverCard(g, card->layout, card->glyph, card->title, card->subtitle);
    if (lassoActive)
        paintLasso(g, lassoStart, lassoEnd);
}

// Over the library's model the pick is made by setting the selection and refreshing, without
// raising onEntryChosen; over the list model it goes through chooseRow like a click.
void MapPane::pickRandomRow()
{
    // Over the library's model the draw is the model's (the page's own random source).
    const auto& source = library != nullptr ? library->nextRandom : nextRandom;
    const double r = source ? source() : 0.0;
    // The count must be at least 1, which both callers make sure of. With 3 rows, 0.999 gives
    // floor(2.997) = 2, and a draw of exactly 1.0 gives 3, which is clamped to 2. A draw that is
    // not finite takes the first row.
    const auto pick = [r](int count) {
        const double v = std::isfinite(r) ? std::floor(r * count) : 0.0;
        return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(count - 1)));
    };
    if (library != nullptr) {
        // A store row that only opens its detail is never the pick: it would select nothing.
        std::vector<std::int32_t> eligible;
        for (const std::int32_t v : library->visibleOrder())
            if (const ZemEntry* row = library->visibleRowAt(v); row != nullptr && !pinsOnSelect(*row))
                eligible.push_back(v);
        if (eligible.empty())
            return;
        library->selectedIndex = eligible[static_cast<std::size_t>(pick(static_cast<int>(eligible.size())))];
        library->refresh(true, true);
        repaint();
        return;
    }
    const std::vector<Dot>& all = dots();
    if (all.empty())
        return;
    chooseRow(all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))].row);
}

// The row must be a valid index. The path is copied first, because onEntryChosen may rebuild the
// rows and a reference into them would then dangle before the load uses it.
void MapPane::chooseRow(int row)
{
    model.selectedRow = row;
    const std::string path = model.rows[static_cast<std::size_t>(row)].path;
    repaint();
    if (onEntryChosen)
        onEntryChosen(row, path);
    if (loadsOnClick && model.loadEntry)
        model.loadEntry(model.drumClass(), path, -1);
}

void MapPane::mouseMove(const juce::MouseEvent& e)
{
    // A model whose map is off is not drawn: nothing under the pointer is hovered either.
    if (mode != 0 || (library != nullptr && !library->mapEnabled))
        return;
    const bool overButton = randomizeShown && randomizeBox(getWidth(), getHeight()).contains(e.position);
    if (overButton != overRandomize) {
        overRandomize = overButton;
        repaint();
    }
    // The button lies over the dots and takes precedence: a dot beneath it is neither hovered nor
    // previewed.
    if (overButton) {
        if (hoverDot >= 0 || hoverRef.found()) {
            clearHover();
            repaint();
        }
        return;
    }
    if (library != nullptr) {
        const juce::Point<double> w = toWorld(e.position);
        const MapDotRef ref = mapHitTest(*library, w.x, w.y, pickRadius() / pixelScale());
        // Only a change of dot restarts the wait, so small movements over the same dot do not push
        // its preview back.
        if (ref != hoverRef) {
            stopTimer();
            pendingPreview = -1;
            hoverRef = ref;
            if (ref.found() && !ref.community && previewsAvailable && previewsOn) {
                // A dot whose row is not among the visible ones yields a negative index; it is
                // hovered all the same but starts no preview.
                pendingPreview = library->visibleIndexOf(static_cast<std::uint32_t>(ref.drumClass), ref.row);
                pendingSinceMs = juce::Time::getMillisecondCounterHiRes();
                if (pendingPreview >= 0)
                    startTimer(90);
            }
            repaint();
        }
        return;
    }
    const int d = dotAt(e.position);
    if (d == hoverDot)
        return;
    stopTimer();
    pendingPreview = -1;
    hoverDot = d;
    if (d >= 0 && d < static_cast<int>(model.rows.size()) && previewsAvailable && previewsOn && model.previewEntry) {
        pendingPreview = d;
        // The path is kept beside the row number, so the timer can tell whether that row still
        // holds the same file.
        pendingPath = model.rows[static_cast<std::size_t>(d)].path;
        pendingSinceMs = juce::Time::getMillisecondCounterHiRes();
        startTimer(90);
    }
    repaint();
}

void MapPane::timerCallback()
{
    // A message timer's first beat may come early: the rest is waited out.
    const double rest = 90.0 - (juce::Time::getMillisecondCounterHiRes() - pendingSinceMs);
    // A beat after 60 ms leaves 30, and the timer runs again for 30. Rounding up, with at least 1
    // ms, keeps a rest such as 0.4 ms from becoming an interval of zero.
    if (pendingPreview >= 0 && rest > 0.0) {
        startTimer(std::max(1, static_cast<int>(std::ceil(rest))));
        return;
    }
    stopTimer();
    // Taken and cleared before the checks, so one stay over a dot previews at most once.
    const int d = pendingPreview;
    pendingPreview = -1;
    if (library != nullptr) {
        // Still the same dot under a resting pointer: its row previews.
        if (d >= 0 && mode == 0 && library->mapEnabled && previewsAvailable && previewsOn && hoverRef.found() && !hoverRef.community &&
            library->visibleIndexOf(static_cast<std::uint32_t>(hoverRef.drumClass), hoverRef.row) == d)
            library->previewAt(d, -1);
        return;
    }
    // The rows may have changed under a resting pointer: the same row by its file only.
    if (d < 0 || d != hoverDot || mode != 0 || !previewsAvailable || !previewsOn || !model.previewEntry ||
        d >= static_cast<int>(model.rows.size()) || model.rows[static_cast<std::size_t>(d)].path != pendingPath)
        return;
    model.previewEntry(model.drumClass(), pendingPath);
}

// Stops a waiting preview along with the hover. It does not repaint, so callers do that
// themselves.
void MapPane::clearHover()
{
    stopTimer();
    pendingPreview = -1;
    hoverDot = -1;
    hoverRef = {};
}

void MapPane::mouseExit(const juce::MouseEvent&)
{
    clearHover();
    overRandomize = false;
    repaint();
}

// Starts a gesture afresh: hover, lasso and pan are cleared and the press point and centre are
// noted, so that a release missed earlier leaves nothing behind.
void MapPane::mouseDown(const juce::MouseEvent& e)
{
    clearHover();
    lassoActive = false;
    panning = false;
    mode = 0;
    repaint();
    downPos = e.position;
    panStartX = centreX;
    panStartY = centreY;
    if (library != nullptr && !library->mapEnabled) {
        mode = 4;
        return;
    }
    // Mode 4 marks the press as dealt with, so the drag and the release that follow neither pan
    // nor select.
    if (e.mods.isPopupMenu()) {
        mode = 4;
        if (library != nullptr) {
            const juce::Point<double> w = toWorld(e.position);
            const MapDotRef ref = mapHitTest(*library, w.x, w.y, pickRadius() / pixelScale());
            if (ref.found() && !ref.community && onDotMenu)
                if (const std::int32_t v = library->visibleIndexOf(static_cast<std::uint32_t>(ref.drumClass), ref.row); v >= 0)
                    onDotMenu(v, e.getScreenPosition());
            return;
        }
        const int d = dotAt(e.position);
        if (d >= 0 && d < static_cast<int>(model.rows.size()) && onContextRequest)
            onContextRequest(d, e.getScreenPosition());
        return;
    }
    if (randomizeShown && !e.mods.isMiddleButtonDown() && randomizeBox(getWidth(), getHeight()).contains(e.position)) {
        mode = 4;
        pickRandomRow();
        if (onMapInteraction)
            onMapInteraction();
        return;
    }
    // The modes are 0 no press, 1 a plain press that ends as a click or a pan, 2 a middle-button
    // pan, 3 a lasso and 4 a press already handled. The middle button is tested first, so it pans
    // even with shift held.
    mode = e.mods.isMiddleButtonDown() ? 2 : e.mods.isShiftDown() ? 3 : 1;
}

void MapPane::mouseDrag(const juce::MouseEvent& e)
{
    if (mode == 0 || mode == 4)
        return;
    // A press that stays within 8 px is a click.
    if (!panning && !lassoActive && e.position.getDistanceFrom(downPos) <= 8.0f)
        return;
    // The lasso runs from the press point, not from where the 8 px were passed. Once it or a pan
    // has begun, moving back within 8 px does not end it.
    if (mode == 3) {
        lassoActive = true;
        lassoStart = downPos;
        lassoEnd = e.position;
        repaint();
        return;
    }
    panning = true;
    const double s = pixelScale();
    // Measured from the centre at the press, so rounding does not add up over a long drag. At 2 px
    // per unit, 30 px to the right moves the centre 15 units to the left and the dots follow the
    // pointer.
    centreX = panStartX - (e.position.x - downPos.x) / s;
    centreY = panStartY - (e.position.y - downPos.y) / s;
    mirrorToPartner();
    repaint();
}

void MapPane::finishLasso()
{
    const juce::Point<double> a = toWorld(lassoStart), b = toWorld(lassoEnd);
    // The corners are sorted, so the lasso works in whichever direction it was drawn; dots on its
    // edge count as inside.
    const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    if (library != nullptr) {
        // The listed dots inside become the model's set; none clears it.
        std::set<std::int32_t> inside;
        for (const std::int32_t v : library->visibleOrder()) {
            const ZemEntry& e = library->visibleRows[static_cast<std::size_t>(v)];
            if (e.hasMapPos && e.mapPos.x >= x0 && e.mapPos.x <= x1 && e.mapPos.y >= y0 && e.mapPos.y <= y1)
                inside.insert(v);
        }
        // The paths are gathered while the set still holds its indices, as it is moved into the
        // model below. Sorting makes the list independent of the ranking.
        lassoPaths.clear();
        for (const std::int32_t v : inside)
            lassoPaths.push_back(library->visibleRows[static_cast<std::size_t>(v)].path);
        std::sort(lassoPaths.begin(), lassoPaths.end());
        if (inside.empty()) {
            library->multiSelection.reset();
            library->multiSelectionRefs.reset();
        } else {
            library->multiSelection = std::move(inside);
        }
        library->refresh(false, true);
        lassoActive = false;
        if (onLassoChanged)
            onLassoChanged(lassoPaths);
        return;
    }
    std::vector<std::string> inside;
    for (const Dot& d : dots())
        if (d.x >= x0 && d.x <= x1 && d.y >= y0 && d.y <= y1)
            inside.push_back(model.rows[static_cast<std::size_t>(d.row)].path);
    std::sort(inside.begin(), inside.end());
    lassoPaths = std::move(inside);
    // Cleared before the owner is told, so a handler finds the gesture finished. On this path an
    // empty list is handed over as well.
    lassoActive = false;
    if (onLassoChanged)
        onLassoChanged(lassoPaths);
}

void MapPane::mouseUp(const juce::MouseEvent& e)
{
    // The mode is cleared at once, so the callbacks below, and the hover afterwards, already see
    // the press as over.
    const int m = mode;
    mode = 0;
    if (panning) {
        panning = false;
        return;
    }
    if (lassoActive) {
        finishLasso();
        repaint();
        if (onMapInteraction)
            onMapInteraction();
        return;
    }
    // Only a plain press that stayed within 8 px selects; a middle or shift press released without
    // a drag does nothing.
    if (m != 1 || e.position.getDistanceFrom(downPos) > 8.0f)
        return;
    if (library != nullptr) {
        const juce::Point<double> w = toWorld(e.position);
        const MapDotRef ref = mapHitTest(*library, w.x, w.y, pickRadius() / pixelScale());
        if (ref.found() && !ref.community) {
            if (const std::int32_t v = library->visibleIndexOf(static_cast<std::uint32_t>(ref.drumClass), ref.row); v >= 0) {
                const ZemEntry* row = library->visibleRowAt(v);
                // Copied before the selection changes, since selecting or refreshing may replace
                // the rows this pointer leads into. The owner is told below even when the row only
                // opens its detail and nothing was selected.
                const std::string path = row != nullptr ? row->path : std::string();
                if (loadsOnClick) {
                    library->selectRow(v, 1);
                } else if (row != nullptr && !pinsOnSelect(*row)) {
                    // Selected without its follow-up: a browse dot loads nothing.
                    library->selectedIndex = v;
                    library->refresh(true, true);
                }
                if (onEntryChosen)
                    onEntryChosen(v, path);
            }
            repaint();
        } else if (ref.found() && onCommunityEntryChosen) {
            const auto& rows = library->communityRows[static_cast<std::size_t>(ref.drumClass)];
            if (static_cast<std::size_t>(ref.row) < rows.size())
                onCommunityEntryChosen(rows[static_cast<std::size_t>(ref.row)]);
        }
        if (onMapInteraction)
            onMapInteraction();
        return;
    }
    const int d = dotAt(e.position);
    if (d >= 0 && d < static_cast<int>(model.rows.size()))
        chooseRow(d);
    if (onMapInteraction)
        onMapInteraction();
}

// On empty ground, gives up automatic fitting on both maps and fits the dots, whose box is then
// held across resizes.
void MapPane::mouseDoubleClick(const juce::MouseEvent& e)
{
    // A quick second press on RANDOMIZE is a second pick, not a fit; a map that is off
    // keeps its view (and its automatic fit) for when it comes on.
    if ((library != nullptr && !library->mapEnabled) ||
        (randomizeShown && randomizeBox(getWidth(), getHeight()).contains(e.position)))
        return;
    if (dotAt(e.position) >= 0 || !dotsBox())
        return;
    for (MapPane* p : {this, partner.getComponent()})
        if (p != nullptr)
            p->autoFit = false;
    fitToDots();
    // The fit already gave the partner the rectangle; this also copies the exact zoom and centre,
    // so both maps show the same view whatever their sizes.
    mirrorToPartner();
    repaint();
}

void MapPane::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A delta that is not finite counts as no movement. The wheel is also ignored while a button
    // is down, since a pan reckons from the centre noted at the press.
    const float dy = std::isfinite(wheel.deltaY) ? wheel.deltaY : 0.0f;
    if (dy == 0.0f || mode != 0 || (library != nullptr && !library->mapEnabled))
        return;
    // The user's zoom holds: no automatic fit undoes it, here or on the partner.
    for (MapPane* p : {this, partner.getComponent()})
        if (p != nullptr) {
            p->autoFit = false;
            p->fitPending = false;
        }
    // Out no further than the dots' fit (or 1), in no further than 8, but never
    // snapping back from a view already beyond those.
    double lowest = std::min(zoom, 1.0);
    if (const auto box = dotsBox())
        if (const auto fit = library::fitView(*box, getWidth(), getHeight(), fitMargin()))
            lowest = std::min(lowest, fit->zoom);
    // Each unit of delta multiplies the zoom by 2 to the power 1.5. From zoom 1 a delta of 2 gives
    // 8, and a delta of 3 would give about 22.6 and stops at 8. The lower limit cannot exceed the
    // upper one, because the present zoom lies between them.
    const double next = std::clamp(zoom * std::pow(2.0, 1.5 * static_cast<double>(std::clamp(dy, -8.0f, 8.0f))),
                                   lowest, std::max(zoom, 8.0));
    if (next == zoom)
        return;
    clearHover();
    // The world point under the pointer stays under it.
    const juce::Point<double> before = toWorld(e.position);
    // With the pointer 100 px right of the middle and the scale going from 2 to 4, the point under
    // it moves from centre + 50 to centre + 25, so the centre shifts by 25 to bring it back. The
    // first reading must precede the new zoom.
    zoom = next;
    const juce::Point<double> after = toWorld(e.position);
    centreX += before.x - after.x;
    centreY += before.y - after.y;
    mirrorToPartner();
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> MapPane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::library::panes
