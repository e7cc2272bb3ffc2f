#include "ui/library/panes/SimilarityMapPane.h"

#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/MapGeometry.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library::panes {

MapPane::MapPane(edit::IndexListModel& listModel) : model(listModel)
{
    setTitle("Similarity map");
    setName("Library map");
}

void MapPane::setHeatmap(bool on)
{
    heatmap = on;
    repaint();
}

std::vector<MapPane::Dot> MapPane::dots() const
{
    std::vector<Dot> out;
    const lib::IndexSnapshot s = model.snapshot ? model.snapshot() : lib::IndexSnapshot{};
    if (s.records == nullptr)
        return out;
    for (int i = 0; i < static_cast<int>(model.rows.size()); ++i) {
        const std::string& path = model.rows[static_cast<std::size_t>(i)].path;
        const auto it = std::lower_bound(s.records->begin(), s.records->end(), path,
                                         [](const lib::IndexRecord& r, const std::string& p) { return r.path < p; });
        if (it == s.records->end() || it->path != path || !std::isfinite(it->mapX) || !std::isfinite(it->mapY))
            continue;
        // Placed records are the measured ones; an unmeasured record sits at the origin.
        if (!it->hasDescriptor && it->mapX == 0.0 && it->mapY == 0.0)
            continue;
        out.push_back({i, it->mapX, it->mapY});
    }
    return out;
}

double MapPane::pixelScale() const
{
    const double b = std::min(std::max(getWidth(), 1) / kFieldW, std::max(getHeight(), 1) / kFieldH);
    return b * zoom;
}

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

int MapPane::dotAt(juce::Point<float> p) const
{
    const juce::Point<double> w = toWorld(p);
    const double r = pickRadius() / pixelScale();
    double best = r * r;
    int found = -1;
    for (const Dot& d : dots()) {
        const double dx = d.x - w.x, dy = d.y - w.y, q = dx * dx + dy * dy;
        if (q < best || (q == best && found >= 0 && d.row == model.selectedRow)) {
            best = q;
            found = d.row;
        }
    }
    return found;
}

std::optional<MapBox> MapPane::dotsBox() const
{
    const std::vector<Dot> all = dots();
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
    if (partner != nullptr && partner != this) {
        partner->fitX = fitX;
        partner->fitY = fitY;
        partner->fitW = fitW;
        partner->fitH = fitH;
        partner->fitRectSet = true;
        partner->fitToRect();
    }
}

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

void MapPane::pairWith(MapPane& other)
{
    if (&other == this)
        return;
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
    const auto copyView = [](const MapPane& from, MapPane& to) {
        to.zoom = from.zoom;
        to.centreX = from.centreX;
        to.centreY = from.centreY;
        to.fitPending = false;
        to.repaint();
    };
    if (autoFit && !other.autoFit) {
        const bool otherHadRect = other.fitRectSet;
        copyView(other, *this);
        autoFit = other.autoFit = false;
        fitRectSet = other.fitRectSet = false;
        if (otherHadRect)
            shareRect(other);
        return;
    }
    if (!(autoFit && other.autoFit)) {
        autoFit = other.autoFit = false;
        other.fitRectSet = false;
    }
    if (fitRectSet)
        shareRect(*this);
    else
        copyView(*this, other);
}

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
    if (fitRectSet)
        fitToRect();
    else if (autoFit)
        fitPending = true;
}

void MapPane::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    std::vector<std::string> order;
    for (const auto& r : model.rows)
        order.push_back(r.path);
    if (order != fittedFor) {
        fittedFor = std::move(order);
        fitPending = fitPending || autoFit;
    }
    if (fitPending)
        fitToDots();
    widgets::paintRoundedBox(g, bgInset, borderSoft, getLocalBounds().toFloat(), static_cast<float>(theme.radiusControl));
    const std::vector<Dot> all = dots();
    if (all.empty()) {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont({12.0f, 400, 0.0f}));
        g.drawText("No map positions yet", getLocalBounds(), juce::Justification::centred, true);
        return;
    }
    juce::Graphics::ScopedSaveState save(g);
    g.reduceClipRegion(getLocalBounds().reduced(1));
    const float R = static_cast<float>(dotRadius());
    const auto& rows = model.rows;
    for (const Dot& d : all) {
        const auto& row = rows[static_cast<std::size_t>(d.row)];
        const juce::Point<float> c = toScreen(d.x, d.y);
        const float r = d.row == hoverDot ? R + 1.5f : R;
        const juce::Colour fill = heatmap && row.score >= 0.0 ? heatColour(static_cast<float>(row.score))
                                                              : theme.colour(accent);
        g.setColour(fill);
        g.fillEllipse(c.x - r, c.y - r, 2.0f * r, 2.0f * r);
        if (!lassoPaths.empty() && std::binary_search(lassoPaths.begin(), lassoPaths.end(), row.path)) {
            g.setColour(theme.colour(textBright).withAlpha(0.55f));
            g.drawEllipse(c.x - r - 1.5f, c.y - r - 1.5f, 2.0f * r + 3.0f, 2.0f * r + 3.0f, 1.0f);
        }
        if (d.row == model.selectedRow) {
            g.setColour(theme.colour(textBright));
            g.drawEllipse(c.x - r - 2.5f, c.y - r - 2.5f, 2.0f * r + 5.0f, 2.0f * r + 5.0f, 1.5f);
        }
    }
    if (lassoActive) {
        const auto box = juce::Rectangle<float>(lassoStart, lassoEnd);
        g.setColour(theme.colour(accent).withAlpha(0.15f));
        g.fillRect(box);
        g.setColour(theme.colour(accent));
        g.drawRect(box, 1.0f);
    }
    if (hoverDot >= 0 && hoverDot < static_cast<int>(rows.size())) {
        for (const Dot& d : all)
            if (d.row == hoverDot) {
                const juce::Point<float> c = toScreen(d.x, d.y);
                g.setColour(theme.colour(textBright));
                g.setFont(widgets::makeFont({12.0f, 700, 0.0f}));
                g.drawText(juce::String::fromUTF8(rows[static_cast<std::size_t>(d.row)].name.c_str()),
                           juce::Rectangle<float>(c.x - 90.0f, c.y - R - 20.0f, 180.0f, 16.0f),
                           juce::Justification::centred, true);
                break;
            }
    }
}

void MapPane::mouseMove(const juce::MouseEvent& e)
{
    if (mode != 0)
        return;
    const int d = dotAt(e.position);
    if (d == hoverDot)
        return;
    stopTimer();
    pendingPreview = -1;
    hoverDot = d;
    if (d >= 0 && d < static_cast<int>(model.rows.size()) && previewsAvailable && previewsOn && model.previewEntry) {
        pendingPreview = d;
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
    if (pendingPreview >= 0 && rest > 0.0) {
        startTimer(std::max(1, static_cast<int>(std::ceil(rest))));
        return;
    }
    stopTimer();
    const int d = pendingPreview;
    pendingPreview = -1;
    // The rows may have changed under a resting pointer: the same row by its file only.
    if (d < 0 || d != hoverDot || mode != 0 || !previewsAvailable || !previewsOn || !model.previewEntry ||
        d >= static_cast<int>(model.rows.size()) || model.rows[static_cast<std::size_t>(d)].path != pendingPath)
        return;
    model.previewEntry(model.drumClass(), pendingPath);
}

void MapPane::clearHover()
{
    stopTimer();
    pendingPreview = -1;
    hoverDot = -1;
}

void MapPane::mouseExit(const juce::MouseEvent&)
{
    clearHover();
    repaint();
}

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
    if (e.mods.isPopupMenu()) {
        mode = 4;
        const int d = dotAt(e.position);
        if (d >= 0 && d < static_cast<int>(model.rows.size()) && onContextRequest)
            onContextRequest(d, e.getScreenPosition());
        return;
    }
    mode = e.mods.isMiddleButtonDown() ? 2 : e.mods.isShiftDown() ? 3 : 1;
}

void MapPane::mouseDrag(const juce::MouseEvent& e)
{
    if (mode == 0 || mode == 4)
        return;
    // A press that stays within 8 px is a click.
    if (!panning && !lassoActive && e.position.getDistanceFrom(downPos) <= 8.0f)
        return;
    if (mode == 3) {
        lassoActive = true;
        lassoStart = downPos;
        lassoEnd = e.position;
        repaint();
        return;
    }
    panning = true;
    const double s = pixelScale();
    centreX = panStartX - (e.position.x - downPos.x) / s;
    centreY = panStartY - (e.position.y - downPos.y) / s;
    mirrorToPartner();
    repaint();
}

void MapPane::finishLasso()
{
    const juce::Point<double> a = toWorld(lassoStart), b = toWorld(lassoEnd);
    const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    std::vector<std::string> inside;
    for (const Dot& d : dots())
        if (d.x >= x0 && d.x <= x1 && d.y >= y0 && d.y <= y1)
            inside.push_back(model.rows[static_cast<std::size_t>(d.row)].path);
    std::sort(inside.begin(), inside.end());
    lassoPaths = std::move(inside);
    lassoActive = false;
    if (onLassoChanged)
        onLassoChanged(lassoPaths);
}

void MapPane::mouseUp(const juce::MouseEvent& e)
{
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
    if (m != 1 || e.position.getDistanceFrom(downPos) > 8.0f)
        return;
    const int d = dotAt(e.position);
    if (d >= 0 && d < static_cast<int>(model.rows.size())) {
        model.selectedRow = d;
        const std::string path = model.rows[static_cast<std::size_t>(d)].path;
        repaint();
        if (onEntryChosen)
            onEntryChosen(d, path);
        if (loadsOnClick && model.loadEntry)
            model.loadEntry(model.drumClass(), path, -1);
    }
    if (onMapInteraction)
        onMapInteraction();
}

void MapPane::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (dotAt(e.position) >= 0 || !dotsBox())
        return;
    for (MapPane* p : {this, partner.getComponent()})
        if (p != nullptr)
            p->autoFit = false;
    fitToDots();
    mirrorToPartner();
    repaint();
}

void MapPane::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const float dy = std::isfinite(wheel.deltaY) ? wheel.deltaY : 0.0f;
    if (dy == 0.0f || mode != 0)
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
    const double next = std::clamp(zoom * std::pow(2.0, 1.5 * static_cast<double>(std::clamp(dy, -8.0f, 8.0f))),
                                   lowest, std::max(zoom, 8.0));
    if (next == zoom)
        return;
    clearHover();
    // The world point under the pointer stays under it.
    const juce::Point<double> before = toWorld(e.position);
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
