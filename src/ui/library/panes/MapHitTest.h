#pragma once
// What lies under a point of the similarity map: the nearest library dot of all six
// classes (ties to the current family, then to the selected row) or a strictly closer
// community dot. Message thread (reads the model); allocates only the community list.
#include "ui/library/LibraryViewModel.h"

#include <vector>

namespace kv6::ui::library {

// A dot: a row of a class list, or of the class's community rows.
struct MapDotRef {
    std::int32_t drumClass = -1;
    std::int32_t row = -1;
    bool community = false;
    bool found() const { return row >= 0; }
    bool operator==(const MapDotRef&) const = default;
};

// The community rows of the current family's classes that have a place and pass the
// row filter, in class and row order; none while a lasso is set.
std::vector<MapDotRef> communityItems(LibraryViewModel& model);

// The dot within radius (world units, strictly closer) of the world point, or none.
MapDotRef mapHitTest(LibraryViewModel& model, double x, double y, double radius);

}  // namespace kv6::ui::library
