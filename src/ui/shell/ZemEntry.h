#pragma once
// The row of the library's lists (ranked kits and samples, community kits, dropped
// files) and the little values that travel with it. It lives with the shell because
// the shell's page interfaces hand rows around; the library's lists fill it. Plain
// values; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kv6::ui::library {

// A point of the similarity map, in map coordinates (the centre is 500, 260).
struct MapPoint {
    double x = 500.0;
    double y = 260.0;
    bool operator==(const MapPoint&) const = default;
};

struct ZemEntry {
    std::string name;     // shown name; an articulation's rows add " (<articulation>)"
    std::string path;     // the file; empty for community kits
    std::string label;    // the index record's label, unchanged
    std::string summary;  // the kit summary text, " · Unclassified" added for unclassified rows
    std::string kitName;  // the record's name without the articulation
    // The ranking: 0..100, or -1 without a score; a second score for the panes; the
    // lane match's exp(-distance), or the feed's score; -1 without.
    int matchPercent = -1;
    int referenceValue = -1;
    double score = -1.0;
    bool isFavourite = false;
    bool withheld = false;      // never picked by the automatic kit loading
    bool unavailable = false;   // shown but neither previewed nor loaded
    bool unclassified = false;  // the record has no drum class
    MapPoint mapPos;
    bool hasMapPos = false;
    std::uint64_t articulation = 0;  // the articulation's key (1 for a kit without any)
    bool hasArticulation = false;
    // Copied from the index record.
    std::array<std::uint8_t, 16> contentId{};
    bool isZem6 = false;
    // The record's format: 0 legacy kit before 4.0, 1 legacy kit 4.0, 2 Zem 6, 3 audio file.
    std::uint8_t format = 2;
    std::uint16_t dynamicCount = 0, articulationCount = 0, roundRobinCount = 0;
    int indexRow = -1;
    // Community kits.
    std::string communityId, author, collection;
    int communityState = 0;  // 0 catalogue row known, 1 not in the catalogue, 2 the catalogue failed
    bool isCommunity = false;
    std::string previewAddress;  // a community kit's preview
    // The stems or articulations the row covers, one bit each.
    std::uint32_t stemBits = 0;
    // Compared with the name when the row has no path.
    std::string secondary;
    // The articulation key a merged row had before the file merge dropped it.
    std::optional<std::uint64_t> unmergedId;
    // contentId is the file's content digest when hasHash is set; hashExact says the
    // digest covers the whole file, so a match needs no second reading.
    bool hasHash = false;
    bool hashExact = false;
    // The row's score in its lane's similarity list; -1 without.
    std::int32_t laneScore = -1;
    // The map's store rows: a pin row opens the detail instead of being selected
    // (unless it is direct); entry and sample-set rows carry their counts.
    bool pinned = false, direct = false, hasEntries = false, sampleSet = false;
    int entryCount = 0, sampleCount = 0;
    // Store rows: the line above the name, the store's id (empty for rows not from the
    // store), the kit is in the library and loads, a download request is under way, and
    // its percent.
    std::string subtitle, storeItemId;
    bool available = false, pending = false;
    int storePercent = 0;
    // Where the row's download is, as the download queue says it (its state number: 0
    // idle, 1 queued, 2 downloading, 3 waiting to retry, 4 installing, 5 installed, 6
    // failed), the seconds to its next try, and its words for the user: the retry's
    // countdown or the reason it failed.
    std::uint8_t storeStep = 0;
    int storeRetryIn = 0;
    std::string storeNote;
};

// The row's identity inside its file: the articulation key when it has one.
inline std::optional<std::uint64_t> rowId(const ZemEntry& e)
{
    return e.hasArticulation ? std::optional<std::uint64_t>(e.articulation) : std::nullopt;
}

inline bool pinsOnSelect(const ZemEntry& e) { return e.pinned && !e.direct; }

// A set of samples with none in it cannot play.
inline bool previewable(const ZemEntry& e) { return e.path.empty() || !e.sampleSet || e.sampleCount >= 1; }

}  // namespace kv6::ui::library
