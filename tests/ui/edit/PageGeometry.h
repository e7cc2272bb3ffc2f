#pragma once
// The edit page's recorded geometry: where its main children sit in the standard
// (1480 x 920) and the wide (3000 x 1200, sample map open) layouts, relative to the
// page, and the check that every shown child of the page is on screen where its parent
// placed it. The layout test over the scriptable backend and the display test over the
// real processor both check against this one table. Message thread only.
#include "ui/edit/view/EditView.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv6::test::pagegeometry {

struct Layout {
    const char* name;
    int width, height;
    bool wide, mapOpen;
};
inline constexpr Layout standard{"standard", 1480, 920, false, true};
inline constexpr Layout wide{"wide", 3000, 1200, true, true};

// One recorded child: the edges that were recorded (the others are not checked).
struct Placement {
    const char* child;
    const juce::Component& (*of)(const ui::edit::EditView&);
    std::optional<int> x{}, y{}, width{}, height{}, right{}, bottom{};
};

inline const juce::Component& samplePaneOf(const ui::edit::EditView& p) { return *p.samplePane; }
inline const juce::Component& railScrollOf(const ui::edit::EditView& p) { return p.railScroll; }
inline const juce::Component& hitBarOf(const ui::edit::EditView& p) { return p.hitBar; }
inline const juce::Component& detailLaneOf(const ui::edit::EditView& p) { return p.detailLane; }
inline const juce::Component& laneOverviewOf(const ui::edit::EditView& p) { return p.laneOverview; }
inline const juce::Component& envelopePanelOf(const ui::edit::EditView& p) { return p.envelopePanel; }
inline const juce::Component& zemCardOf(const ui::edit::EditView& p) { return *p.zemCard; }

// The recorded placements of a layout. The rail runs from 12 down to 12 above the
// page's bottom box; the envelope panel sits in the wide rail's second column.
inline std::vector<Placement> placements(const Layout& layout, const ui::edit::EditView& page)
{
    const int railBottom = page.bottomBox.getY();
    if (!layout.wide)
        return {
            {"Sample pane", samplePaneOf, 0, 0, 296, 854},
            {"Rail scroll", railScrollOf, 1200, 12, 264, railBottom - 12},
            {"Hit bar", hitBarOf, 10, 866, 1162, 48},
            {"Detail lane", detailLaneOf, {}, {}, {}, {}, 314 + 858},
            {"Lane overview", laneOverviewOf, {}, 78},
            {"Envelope panel", envelopePanelOf, {}, {}, {}, {}, {}, 908},
            {"Zem card", zemCardOf, 1200},
        };
    return {
        {"Sample pane", samplePaneOf, 0, 0, 660, 1200},
        {"Rail scroll", railScrollOf, 3000 - 588 + 16},
        {"Zem card", zemCardOf, {}, {}, 546},
        {"Envelope panel", envelopePanelOf, 3000 - 588 + 16 + 294, {}, 252},
    };
}

// Checks each recorded placement; `onScreen` gives a child's rectangle relative to the
// page as it is shown.
inline void expectRecordedPlacements(const Layout& layout, const ui::edit::EditView& page,
                                     const std::function<juce::Rectangle<int>(const juce::Component&)>& onScreen)
{
    for (const auto& p : placements(layout, page)) {
        SCOPED_TRACE(std::string(layout.name) + " layout: " + p.child);
        const auto r = onScreen(p.of(page));
        const auto check = [](const std::optional<int>& want, int got, const char* edge) {
            if (want.has_value()) {
                EXPECT_EQ(got, *want) << edge;
            }
        };
        check(p.x, r.getX(), "x");
        check(p.y, r.getY(), "y");
        check(p.width, r.getWidth(), "width");
        check(p.height, r.getHeight(), "height");
        check(p.right, r.getRight(), "right");
        check(p.bottom, r.getBottom(), "bottom");
    }
}

// Every shown child under `parent` is on screen where its parent placed it (relative to
// the page) and never has a negative width.
inline void expectEveryChildOnScreen(const ui::edit::EditView& page, const juce::Component& parent,
                                     const std::function<juce::Rectangle<int>(const juce::Component&)>& onScreen)
{
    for (auto* c : parent.getChildren()) {
        if (!c->isVisible())
            continue;
        const auto expected = page.getLocalArea(c->getParentComponent(), c->getBounds());
        EXPECT_EQ(onScreen(*c), expected) << c->getName();
        EXPECT_GE(c->getWidth(), 0) << c->getName();
        expectEveryChildOnScreen(page, *c, onScreen);
    }
}

}  // namespace kv6::test::pagegeometry
