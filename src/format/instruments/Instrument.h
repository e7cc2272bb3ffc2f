#pragma once
// The playable instrument built from a kit: immutable while lanes use it (only
// its detector cache changes, under its own mutex), shared by pointer, destroyed
// off the audio thread after it was retired.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format/Model.h"
#include "format/TailSource.h"

namespace kv6::stream {
class TailReader;
}
namespace kv6::detect {
struct Al6;
}

namespace kv6 {

inline constexpr int kArticulationColumns = 16;
inline constexpr int kRoomFactors = 12;
inline constexpr int kMaxRoomChannels = 3;  // room channels 1..3 (channel 0 is direct)
inline constexpr int kMaxLayerGains = 6;    // the base gain and up to five more

// Key of one cached detector configuration: the input rate and the options that
// decide how a lane analyses hits. Floats compare with ==, so a NaN never matches.
struct Al6Key {
    float inputRate = 44100.0f;        // Hz of the audio the lane analyses
    std::uint32_t matchMode = 0;       // 0 alignment against heads, else correlation against bodies
    float lagRatio = 1.1f;             // correlation mode: candidate distance factor (below 1 counts 1)
    std::uint8_t useStoredOnsets = 0;  // 1: record onsets from the attack envelope of the sample store
    std::uint8_t onsetOnly = 0;        // non-zero: offsets always from onset differences
    // The onset refinement's checked mode: a crossing counts as the attack only
    // where the level rises out of what sounded just before it, so the ring of
    // the previous hit is not taken for the next one's attack.
    std::uint8_t refineChecked = 1;
    std::uint8_t wideSearch = 0;       // non-zero: the lag search may widen to 12.5 ms
    std::uint8_t refineAtAnalysisRate = 0;  // 1: the refinement is told the analysis rate, else 44100
    std::uint8_t decimateHighRates = 0;     // 1: rates above 50 kHz are analysed at a divided rate

    friend bool operator==(const Al6Key&, const Al6Key&) = default;
};

struct Al6CacheEntry {
    Al6Key key;
    std::uint32_t sampleCount = 0;
    std::uint32_t analysed = 0;
    std::int32_t revision = 0;
    std::shared_ptr<const detect::Al6> config;
};

// Detector configurations built for this instrument, oldest first, at most four.
// The entry list is guarded by the mutex, which is never held during an analysis;
// the records themselves never change once inserted. The kit analysis
// (audio/detect/KitAnalysis.h) owns the rules for using it.
struct Al6Cache {
    std::atomic<std::uint64_t> hits {0};
    std::atomic<std::uint64_t> builds {0};
    std::mutex mutex;
    std::vector<Al6CacheEntry> entries;
};

// One sample of the instrument.
struct InstrumentSample {
    std::uint64_t frames = 0;          // length at the playback rate
    std::uint64_t residentFrames = 0;  // frames of `resident` (== frames when fully resident)
    std::uint16_t channels = 0;        // 1 or 2
    std::uint8_t articulation = 0;     // 1-based column, 0 none
    std::uint8_t unusable = 0;         // the kit analysis skips it
    // The 8-byte info record: a tag, then the layer number in byte 4.
    struct Info {
        std::int32_t tag = 0;
        std::uint8_t layer = 0;
        std::uint8_t reserved[3] {};
    } info;
    std::int32_t band = 0;         // dynamic group, 1-based
    std::int32_t roomChannel = 0;  // 0 direct, 1..3 room
    std::uint64_t uid = 0;         // the kit's sample uid
    std::array<std::vector<float>, 2> resident;  // at the playback rate

    // The layer the voice views give the sample: its info record's, else (a record
    // naming none) its selection column. With 0 every hit looks re-layered and the
    // articulation pass draws it a sample the committed map never plays. Any thread.
    std::uint8_t layerNumber() const noexcept { return info.layer != 0 ? info.layer : articulation; }
};
static_assert(sizeof(InstrumentSample::Info) == 8);

// Which samples play for a dynamic band and articulation column.
struct SelectionTable {
    std::uint8_t valid = 0;
    std::uint8_t hasZones = 0;
    std::uint8_t alternates = 0;  // hand alternation and round robin allowed
    std::uint8_t kind = 0;
    std::int32_t bandCount = 0;
    std::vector<float> bandLevels;     // per band, 0..1
    // Per band, how its direct samples open: entry (b - 1) * kAttackSteps + k is
    // the mean over the band's samples of each one's peak over its first
    // (k + 1) * attackStep frames from its onset (the first frame reaching 2 %
    // of its peak). A detector hears only a hit's opening, and a drum's layers
    // differ there otherwise than at their peaks. Empty: not measured.
    static constexpr std::int32_t kAttackSteps = 48;
    std::vector<float> bandAttack;
    std::int32_t attackStep = 0;       // frames at the playback rate
    std::uint16_t excludedColumns = 0; // bit c-1 for column c: pedal articulations
    // 16 * bandCount + 1 ascending boundaries into sampleIds: the ids of band b,
    // column c (both 1-based) are [index[(b-1)*16 + c-1], index[(b-1)*16 + c]).
    std::vector<std::int32_t> index;
    std::vector<std::int32_t> sampleIds;
    struct Zone {
        std::int32_t band = 0;
        float level = 0.0f;
    };
    std::vector<Zone> zones;                               // per column, sorted by level
    std::array<std::int32_t, kArticulationColumns + 1> zoneStart {};  // column c: [zoneStart[c-1], zoneStart[c])

    // The sample ids of (band, column); empty when out of range.
    std::pair<const std::int32_t*, const std::int32_t*> range(int band, int column) const noexcept;
};

// Linked room samples: rows x columns sample numbers (1-based, 0 none).
struct SlotTable {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<std::int32_t> cells;
};

// What an instrument was built from, kept so it can be rebuilt at another rate
// from the same reader.
struct KitSource {
    std::shared_ptr<const fmt::Zem6Model> model;
    std::vector<std::uint32_t> sampleRates;  // per sample, the kit's own rate
    std::string path;                        // the kit file
    bool fromFile = false;                   // path names a file whose status is checked
    std::uint64_t fileSize = 0;              // status at load time
    std::int64_t fileMtimeNs = 0;
};

class Instrument {
public:
    Instrument();
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    std::uint64_t serial;  // process-unique, never 0; kept first
    std::string name;      // the kit file it was built from
    std::string alternatePath;
    std::uint8_t drumClass = 5;

    std::int32_t sampleCount = 0;  // 0 or less: no samples
    std::vector<InstrumentSample> samples;

    std::uint8_t notReady = 0;  // non-zero: not usable (rebuilds skip it)
    std::uint8_t usable = 1;    // must be 1 for the detector build

    // Both rates describe what was built: the rate it was built for and the rate
    // of its resident data. The kit's own rate is tailSource.sourceRate.
    std::int32_t playbackRate = 44100;
    std::int32_t dataRate = 44100;

    // Stream readers, tried in the order 4th, 2nd, 3rd, 1st.
    std::array<std::shared_ptr<stream::TailReader>, 4> readers;

    mutable Al6Cache al6Cache;  // the one part that changes while the instrument is shared
    std::int32_t detectorRevision = 0;

    SelectionTable selection;
    SlotTable slots;

    float kitMainGain = 1.0f;  // the direct factor and the instrument's own level
    std::array<float, kRoomFactors> kitSlotGains {};  // room factors
    std::array<float, kMaxLayerGains> layerGains {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::int32_t layerGainCount = 1;

    // Per sample, possibly shorter than sampleCount (missing values count 0).
    std::vector<float> peakReference;
    std::vector<float> measuredReference;

    std::int32_t roomChannelCount = 0;
    std::vector<std::string> roomChannelNames;
    std::vector<std::int32_t> roomChannelFlags;  // samples x roomChannelCount, non-zero: has data

    std::array<std::string, kArticulationColumns> articulationNames;
    std::uint16_t pedalMask = 0;

    std::vector<float> overview;
    std::int32_t overviewSample = -1;

    std::uint8_t fromZem6 = 0;  // built from a Zem6 kit file
    std::shared_ptr<const KitSource> kitSource;
    std::int32_t taps = 64;     // resampling taps
    std::uint8_t complete = 0;  // both 1 when every sample is fully resident
    std::uint8_t completeData = 0;

    render::TailSource tailSource;

    // A rebuild is due unless both rates equal the whole-number session rate.
    bool builtFor(std::int32_t rate) const noexcept { return playbackRate == rate && dataRate == rate; }
    // Resident channel c of sample i (null past the table or the sample's channels).
    const float* residentChannel(int i, int c) const noexcept;
    // The first stream reader present, in the order 4th, 2nd, 3rd, 1st.
    std::shared_ptr<stream::TailReader> streamReader() const;

    // The next process-unique serial (starts at 1).
    static std::uint64_t nextSerial() noexcept;
};

// A loaded-instrument record: the instrument it owns, a name and a list.
struct SlotInstrument {
    std::unique_ptr<Instrument> instrument;
    std::string name;
    std::vector<std::string> sources;

    explicit operator bool() const noexcept { return instrument != nullptr; }
};

}  // namespace kv6
