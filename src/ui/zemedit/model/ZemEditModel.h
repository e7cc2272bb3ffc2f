#pragma once
// The kit editor's working copy of a kit: room channels (layers) and articulations as
// definition rows, dynamic groups (bands) with a per-band cell index of their samples,
// and the sample rows. The editor never edits a Zem6Model in place: every command
// applies to and reverts against this model, the overlay draws from it and the save
// path turns it back into a kit model. Message thread only; nothing here locks.
#include "format/Cbor.h"
#include "format/Model.h"
#include "ui/zemedit/model/DynamicGroups.h"
#include "ui/zemedit/model/ZemCmd.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv6::ui::zemedit::logic {

class ZemEditDataSource;

// One layer (room channel) or articulation.
struct Def {
    std::uint64_t id = 0;
    std::string name;
    std::int32_t order = -1;  // position in its list when created; -1 on the default rows
    std::uint8_t roomFlag = 0;  // channel code present and 1..3 (room channels A to C)
    std::optional<std::uint64_t> channelCode;  // layers only
    std::optional<double> recordedLevel;       // linear gain stored with the layer
    std::optional<double> defaultLevel;        // set by "Set room channel default level"
    std::optional<std::uint64_t> secondCode;   // 0 on the default "Direct" layer
    // keepListed keeps the row in its filter strip without samples ("Add room channel").
    std::uint8_t keepListed = 0;
    bool nameEdited = false;        // renamed in the editor: the save takes this name
    bool newMark = false;           // articulations made in the editor, not numbered yet
    std::uint64_t preferredId = 0;  // the number a renumbering gives a new articulation

    bool operator==(const Def&) const = default;
};

// The samples of one band with one layer and one articulation, in serial order. A slot
// is never erased: a sample that leaves only clears its live flag, and the Fenwick
// tree over the live flags ranks a slot among the live ones in logarithmic time.
struct Cell {
    std::vector<std::uint64_t> serials;    // ascending
    std::vector<std::uint32_t> positions;  // sample-list position per slot
    std::vector<std::uint8_t> live;
    std::vector<std::int32_t> liveCounts;  // Fenwick tree, node i (1-based) at i - 1
    std::int32_t liveTotal = 0;

    // Appends one slot with live flag `flag` to the tree (the live total grows with a
    // live slot); `steps` counts the nodes visited. Message thread.
    void appendFlag(std::uint8_t flag, std::uint64_t& steps);
    // Live slots among the first `count` slots. Message thread.
    std::int32_t prefix(std::size_t count, std::uint64_t& steps) const;
    // Adds delta to the tree at `slot` and up. Message thread.
    void addAt(std::size_t slot, std::int32_t delta, std::uint64_t& steps);
    // The tree and the live total afresh from the live flags. Message thread.
    void rebuild(std::uint64_t& steps);
    // First slot whose serial is not smaller than `serial` (bisection). Message thread.
    std::size_t lowerSlot(std::uint64_t serial, std::uint64_t& steps) const;
};

// A band: one dynamic group.
struct Band {
    std::uint32_t id = 0;
    std::string name;
    double centre = 0.0;
    std::map<std::uint64_t, Cell> cells;  // by cell key: layer, then articulation
    std::uint64_t highestSerial = 0;
    std::optional<fmt::DynamicsEntry> kitRecord;  // the kit row it was built from
};

struct Sample {
    std::uint64_t uid = 0;
    std::string name;
    std::int32_t layer = 0;         // layer position
    std::int32_t articulation = 0;  // articulation position
    std::uint32_t bandId = 0;
    std::uint64_t serial = 0;
    double valueA = 0.0;  // key 13, else key 12: the stored level
    double valueB = 0.0;  // key 12: the peak
    HitStrength measure;
    fmt::Hash16 contentHash{};
    bool hasContentHash = false;
    std::array<std::uint64_t, 3> roomPartners{};  // extra entry 26: partners on rooms A, B, C
    std::uint8_t sortLock = 0;                    // extra entry 1003
    bool saved = true;  // the row holds what the kit file holds (false for added samples)
    double valueC = 0.0;  // key 14
    double valueD = 0.0;  // key 15
    std::uint8_t mute = 0;
    std::uint8_t solo = 0;
    std::uint64_t rate = 44100;
    std::uint64_t bits = 16;
    std::uint64_t channels = 1;
    std::uint64_t frames = 0;
    std::uint64_t playStart = 0;
    std::uint64_t playEnd = 0;
    std::int32_t kitPosition = 0;
    std::int32_t editedAudioIndex = -1;  // the current edited buffer; -1 the kit's audio
    // The edited buffer the data source's file holds since a save wrote it; -1 the audio
    // the kit had when it was opened. The sample needs a new payload while the two differ.
    std::int32_t savedAudioIndex = -1;
    bool trimEdited = false;             // sticky: the play range changed since the load

    bool operator==(const Sample&) const = default;
};

inline constexpr std::uint64_t kNoRevision = std::numeric_limits<std::uint64_t>::max();

// (layer position << 20) | (articulation position & 0xFFFFF). Any thread.
constexpr std::uint64_t cellKey(std::int64_t layer, std::int64_t articulation)
{
    return (static_cast<std::uint64_t>(layer) << 20) | (static_cast<std::uint64_t>(articulation) & 0xFFFFFu);
}

class ZemEditModel {
public:
    ZemEditModel() = default;
    ZemEditModel(const ZemEditModel&) = delete;
    ZemEditModel& operator=(const ZemEditModel&) = delete;

    std::string kitName;
    std::uint8_t drumType = 5;
    std::vector<Def> layers;
    std::vector<Def> articulations;
    std::vector<Band> bands;
    std::vector<std::uint32_t> bandOrder;  // band ids, parallel to bands
    std::uint32_t nextBandId = 1;          // not reset by clear: ids keep rising across loads
    std::vector<std::int32_t> boundaries;
    std::vector<double> centres;
    std::vector<Sample> samples;
    std::set<std::uint64_t> acceptedRules;
    std::unordered_set<std::uint64_t> pending;  // measurement missing or stale
    std::uint64_t contentRevision = 0;
    std::uint64_t samplesRevision = 0;
    std::uint64_t indexedRevision = kNoRevision;
    std::unordered_map<std::uint64_t, GroupingResult> predictions;  // AUTO-SORT's proposal per sample
    std::unordered_map<std::uint64_t, std::uint64_t> pairLinks;
    std::map<std::uint64_t, std::uint64_t> partnerOverrides;  // manual room partners: room id to direct id (0 none)
    std::unordered_map<std::uint64_t, std::uint32_t> sampleIndex;
    std::uint64_t sampleCounter = 0;
    std::uint64_t highestUid = 0;
    std::uint64_t nextUid = 1;
    std::uint64_t nextSerial = 1;
    std::int32_t layerFilter = -1;
    std::int32_t articulationFilter = -1;
    // Where an added sample lands: the filter's articulation, else the first. Any thread.
    std::int32_t landingArticulation() const
    {
        return articulationFilter >= 0 && static_cast<std::size_t>(articulationFilter) < articulations.size()
                   ? articulationFilter
                   : 0;
    }
    std::uint64_t filterRevision = 0;
    std::set<std::uint64_t> selection;
    std::uint8_t selectAll = 0;
    std::uint64_t anchorId = 0;
    std::vector<std::uint64_t> recentClicks;
    std::int32_t dropTargetBand = -1;
    std::int32_t draggedBoundary = -1;
    std::vector<std::int32_t> pendingBoundaries;
    std::uint64_t structureRevision = 0;
    std::unordered_map<std::uint32_t, std::uint64_t> bandRevisions;
    std::vector<std::uint64_t> changedSamples;
    std::uint64_t editCount = 0;
    std::uint64_t savedCount = 0;
    std::uint8_t loaded = 0;
    ZemEditHistory history;
    ZemHistorySink* activeSink = nullptr;  // null: history
    std::uint64_t placedCounter = 0;
    // Marks the save path reads; cleared with the model.
    bool metadataEdited = false;
    bool samplesRemoved = false;
    bool definitionsChanged = false;
    std::int32_t cachedRow = -1;  // a cached sample-list position; -1 after any structure edit
    mutable std::uint64_t cellSteps = 0;   // statistics only

    // Empties the model; the next band id, the edit and saved counts, the structure and
    // filter revisions keep their values. Message thread.
    void clear();
    // Clears the model and builds it from the source's kit model. Message thread;
    // allocates.
    void fillFromSource(const ZemEditDataSource& source);
    // The centre list from the bands. Message thread.
    void refreshCenters();
    // Enters the sample into its band's cell index (nothing when no band has the id).
    // Keeps one live slot per serial. Message thread; allocates.
    void placeSample(Sample& sample, std::uint32_t bandId, std::uint64_t serial);
    // Takes the sample out of its cell (the slot stays, dead) and out of the pending set.
    // Message thread.
    void unplaceSample(const Sample& sample);
    // The sample's band's position in the band order, or -1. Message thread.
    std::int32_t bandPosition(std::uint32_t bandId) const;
    // The sample with that uid, or null. Message thread.
    Sample* findSample(std::uint64_t uid);
    const Sample* findSample(std::uint64_t uid) const;
};

// Decodes extra entry 26: three unsigned partner ids in a canonical 3-item array that
// uses the whole entry. Only the first key-26 entry is read. Any thread.
struct RoomLinks {
    std::array<std::uint64_t, 3> ids{};
    bool ok = false;
};
RoomLinks readRoomLinks(const fmt::KeptKeys& extras);

// The stored hit measurement of a kit row for the sample built from it (whose format
// fields and content hash are already set): valid only when entry 1002 is the 11-item
// record of this very audio. Any thread.
HitStrength readStoredMeasurement(const fmt::KeptKeys& extras, const Sample& sample);

// Extra entry 1003 as one canonical boolean; 0 when absent or undecodable. Any thread.
std::uint8_t readSortLock(const fmt::KeptKeys& extras);

// The display label: the name, else the band's name (or "Sample") and ordinal + 1.
// Message thread; allocates.
std::string rowLabel(const ZemEditModel& model, const Sample& sample, std::int32_t ordinal);

// Whether the view filter shows the sample. Message thread.
bool passesFilter(const ZemEditModel& model, const Sample& sample);

// Live samples of band `bandIndex` (a position in the band list) that the view filter
// shows. Message thread.
std::int32_t shownCount(const ZemEditModel& model, std::int32_t bandIndex);

// Sample-list positions of the shown samples of a band at group positions first ..
// first + count - 1 (ordered by serial across the band's matching cells), appended to
// out; fewer when the group ends first. Message thread; allocates.
void shownPositions(const ZemEditModel& model, std::int32_t bandIndex, std::int32_t first, std::int32_t count,
                    std::vector<std::uint32_t>& out);

// Shown samples of the sample's band that come before it by serial; 0 when its band is
// not in the band order. Message thread.
std::uint32_t ordinalInGroup(const ZemEditModel& model, const Sample& sample);

// Every sample known to the id map at its own position, in model order. Message thread.
bool isIndexed(const ZemEditModel& model, std::size_t position);

}  // namespace kv6::ui::zemedit::logic
