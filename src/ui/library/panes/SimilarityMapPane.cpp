#include "ui/library/panes/SimilarityMapPane.h"

#include "ui/library/panes/LibraryToggles.h"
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

void MapPane::fitToDots()
{
    fitPending = false;
    const std::vector<Dot> all = dots();
    if (all.empty()) {
        zoom = 1.0;
        centreX = kFieldW / 2.0;
        centreY = kFieldH / 2.0;
        return;
    }
    double x0 = all[0].x, x1 = x0, y0 = all[0].y, y1 = y0;
    for (const Dot& d : all) {
        x0 = std::min(x0, d.x);
        x1 = std::max(x1, d.x);
        y0 = std::min(y0, d.y);
        y1 = std::max(y1, d.y);
    }
    centreX = (x0 + x1) / 2.0;
    centreY = (y0 + y1) / 2.0;
    const double b = std::min(std::max(getWidth(), 1) / kFieldW, std::max(getHeight(), 1) / kFieldH);
    const double w = std::max(1.0, getWidth() - static_cast<double>(fitMargin()));
    const double h = std::max(1.0, getHeight() - static_cast<double>(fitMargin()));
    // A single dot (or a line of them) keeps the field's scale on its flat side.
    const double zx = x1 > x0 ? w / ((x1 - x0) * b) : 1.0, zy = y1 > y0 ? h / ((y1 - y0) * b) : 1.0;
    zoom = std::clamp(std::min(zx, zy), 0.25, 40.0);
}

void MapPane::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    std::vector<std::string> order;
    for (const auto& r : model.rows)
        order.push_back(r.path);
    if (order != fittedFor) {
        fittedFor = std::move(order);
        fitPending = true;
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
        if (d.row == model.selectedRow) {
            g.setColour(theme.colour(textBright));
            g.drawEllipse(c.x - r - 2.5f, c.y - r - 2.5f, 2.0f * r + 5.0f, 2.0f * r + 5.0f, 1.5f);
        }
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
    const int d = dotAt(e.position);
    if (d != hoverDot) {
        hoverDot = d;
        repaint();
    }
}

void MapPane::mouseExit(const juce::MouseEvent&)
{
    hoverDot = -1;
    repaint();
}

void MapPane::mouseDown(const juce::MouseEvent& e)
{
    downPos = e.position;
    panStartX = centreX;
    panStartY = centreY;
    panning = false;
    const int d = dotAt(e.position);
    if (d < 0 || d >= static_cast<int>(model.rows.size()))
        return;
    if (e.mods.isPopupMenu()) {
        if (onContextRequest)
            onContextRequest(d, e.getScreenPosition());
        return;
    }
    model.selectedRow = d;
    const std::string path = model.rows[static_cast<std::size_t>(d)].path;
    repaint();
    if (onEntryChosen)
        onEntryChosen(d, path);
    if (loadsOnClick && model.loadEntry)
        model.loadEntry(model.drumClass(), path, -1);
}

void MapPane::mouseDrag(const juce::MouseEvent& e)
{
    if (!panning && e.position.getDistanceFrom(downPos) < 4.0f)
        return;
    panning = true;
    const double s = pixelScale();
    centreX = panStartX - (e.position.x - downPos.x) / s;
    centreY = panStartY - (e.position.y - downPos.y) / s;
    repaint();
}

void MapPane::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (dotAt(e.position) >= 0)
        return;
    fitToDots();
    repaint();
}

void MapPane::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const float dy = std::isfinite(wheel.deltaY) ? wheel.deltaY : 0.0f;
    if (dy == 0.0f)
        return;
    // The world point under the pointer stays under it.
    const juce::Point<double> before = toWorld(e.position);
    zoom = std::clamp(zoom * std::pow(1.15, std::clamp(dy * 4.0f, -4.0f, 4.0f)), 0.25, 40.0);
    const juce::Point<double> after = toWorld(e.position);
    centreX += before.x - after.x;
    centreY += before.y - after.y;
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> MapPane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::library::panes
