#pragma once
// The community layer of the library map, its data side: which drum words the view
// asks for, one request at a time (match sets first, then catalogue rows of at most 100
// ids), and how the answers change the layer's record. Message thread only.
#include "services/community/CommunityBackend.h"
#include "ui/library/CommunityEntries.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kv6::editor {

struct MapCommunityFacts {
    bool mapFlag = false;      // the map pane's community setting
    bool termsAgreed = false;  // "ui.community.termsAgreed" above 0
    bool available = false;    // the service answers
    bool offered = false;      // the library view offers the community
    bool mapShowing = false;
    int family = 1;  // the view's drum family: 0 kick, 1 snare, 2 tom, 3 cymbal
    // The installed ids when read this run (every fourth run); null otherwise.
    const std::set<std::string>* installed = nullptr;
};

struct MapCommunityRequest {
    std::uint8_t kind = 0;  // 0 match set, 1 catalogue
    std::uint64_t number = 0;
    std::string word;
    std::vector<std::string> ids;
};

// The words of a family with the first lane that gives each: cymbal gives ("hh", 2) and
// ("cymbal", 4). Any thread.
std::vector<ui::library::CommunityMapState::Request> mapCommunityWords(int family);

// One run: the record brought in step with the facts, and the request to send now.
std::optional<MapCommunityRequest> stepMapCommunity(ui::library::CommunityMapState& state, const MapCommunityFacts& facts);

// Request `number`'s answers; an answer not in flight changes nothing.
void applyMapMatchSet(ui::library::CommunityMapState& state, std::uint64_t number,
                      const core::store::community::CommunityStatus& status, const core::store::community::MatchSet& set);
void applyMapCatalog(ui::library::CommunityMapState& state, std::uint64_t number,
                     const core::store::community::CommunityStatus& status, const core::store::community::CatalogPage& page);

}  // namespace kv6::editor
