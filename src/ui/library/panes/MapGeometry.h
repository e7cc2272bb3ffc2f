#pragma once
// The similarity map's view arithmetic: the 1000 x 520 field, the world-to-screen
// transform, the dot metrics and the fit of a box of dots. Pure functions over plain
// values, except fitBox (reads the model on the message thread).
#include "ui/library/LibraryViewModel.h"

#include <optional>
#include <vector>

namespace kv6::ui::library {

inline constexpr double kMapFieldW = 1000.0, kMapFieldH = 520.0;

struct MapView {
    double zoom = 1.0;
    double centreX = 500.0, centreY = 260.0;
    bool operator==(const MapView&) const = default;
};

// min(max(w, 1) / 1000, max(h, 1) / 520).
double mapBaseScale(double width, double height) noexcept;
MapPoint mapToScreen(const MapView& v, double width, double height, MapPoint world) noexcept;
MapPoint mapToWorld(const MapView& v, double width, double height, MapPoint screen) noexcept;

// The dot radius (7, compact 5), the pick radius (9, compact 8) and the fit margin
// 2 x (ceil(max(7 + R + 0.5, 2R + 2)) + 1): 34, compact 28.
int mapDotRadius(bool compact) noexcept;
int mapPickRadius(bool compact) noexcept;
int mapFitMargin(bool compact) noexcept;

struct MapBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const MapBox&) const = default;
};

// The box around the current family's listed dots with a place (and the recorded
// drum's point of the current class when shown); none without either.
std::optional<MapBox> fitBox(LibraryViewModel& model);

// The view that fits the box into a pane (margin pixels over both sides together);
// none for a pane without area. A zoom that is not finite and positive becomes 8.
std::optional<MapView> fitView(const MapBox& box, double width, double height, int margin) noexcept;

// A dot's standing for the rank fractions: its rank value (score or second score, -1
// without), its distance to the reference point, and whether it is unclassified.
struct RankedDot {
    double rank = -1.0;
    double distance = 0.0;
    bool unclassified = false;
};

// Each dot's fraction: the dots with a rank value of 0 or more (else, when none has one,
// every classified dot by nearness) sorted ascending, ties by index; the k-th of n gets
// k / (n - 1), a single one 1; the others -1. The best dot gets 1. Any thread.
std::vector<float> rankFractions(const std::vector<RankedDot>& dots);

}  // namespace kv6::ui::library
