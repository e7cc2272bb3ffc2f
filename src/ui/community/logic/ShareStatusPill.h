#pragma once
// The share status pill of the community pages: its kind (0: none shown) and text.
#include <cstdint>
#include <string>

namespace kv6::ui::community::logic {

struct ShareStatusPill {
    std::int32_t kind = 0;
    std::string text;
    bool operator==(const ShareStatusPill&) const = default;
};

}  // namespace kv6::ui::community::logic
