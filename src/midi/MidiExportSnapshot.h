#pragma once
// Everything a MIDI file of the detected hits depends on, captured on the
// message thread in one value before the file is written, and the anchor that
// ties an export to the committed map it came from. The processor answers the
// questions of MidiExportSource; collect() applies the export's rules (tempo
// clamps, velocity tracking, position refinement) to the answers.
#include "midi/ExportTimeMap.h"
#include "midi/NoteMap.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::midi {

inline constexpr int kExportLanes = 6;

// One hit to export.
struct ExportHit {
    std::int64_t position = 0;     // samples at the processor's rate, never negative
    float velocity = 0.0f;         // 0..1, after velocity tracking
    float tone = -1.0f;            // hat openness 0..1, tom pitch in Hz; negative: none
    std::int32_t length = 0;       // samples; 0 or less: the writer's default
    std::uint8_t articulation = 255;  // hat 0..2, toms 0..3; 255 none
};

// Ties an export to the committed map state it was made from.
struct MidiExportAnchor {
    std::int32_t lane = -1;
    std::int64_t position = -1;
    std::int32_t tag = 0;
    std::int64_t mapRevision = 0;
    std::int32_t sessionRate = 0;
    std::uint64_t spanRevision = 0;  // the span list's change count, never its address
    std::uint32_t mapWord = 0;

    void reset() noexcept { *this = MidiExportAnchor{}; }
    bool operator==(const MidiExportAnchor&) const = default;
};

// One hit of a lane analysis as the export reads it.
struct AnalysedExportHit {
    std::int64_t position = 0;
    std::int32_t ownDelay = 0;
    float velocity = 0.0f;
    std::uint8_t fixed = 0;  // a fixed hit's position is final
    std::int32_t length = 0;
    float tone = -1.0f;
    std::int64_t frameKey = 0;  // the committed hit it stems from
    std::int32_t tag = 0;
    std::uint8_t articulation = 255;
};

struct AnalysedExportHits {
    std::array<std::vector<AnalysedExportHit>, kExportLanes> lanes;
    std::int64_t delay = 0;  // the analysis's own delay
};

// The stamps of the committed map an anchor records.
struct MapStamps {
    std::int64_t mapRevision = 0;
    std::int32_t sessionRate = 0;
    std::uint64_t spanRevision = 0;
    std::uint32_t mapWord = 0;
};

// What collect() asks the processor. Message thread.
class MidiExportSource {
public:
    virtual ~MidiExportSource() = default;
    virtual double sampleRate() const = 0;
    virtual bool isStandalone() const = 0;
    virtual double standaloneBpm() const = 0;
    virtual double hostBpm() const = 0;  // 0: the host gave none
    virtual int hostMeterNumerator() const = 0;
    virtual int hostMeterDenominator() const = 0;
    virtual std::shared_ptr<const ExportTimeMap> hostTimeMap() const = 0;
    // The plain value of a host parameter; none when the id is unknown.
    virtual std::optional<float> parameter(std::string_view id) const = 0;
    virtual const NoteMap& noteMap() const = 0;
    virtual std::int32_t oneTrackFlag() const = 0;  // the low byte counts
    virtual bool modelWorkerExists() const = 0;
    virtual bool modelWorkerFailed() const = 0;  // worker state 3
    // The current lane analysis; false when there is none.
    virtual bool currentAnalysis(AnalysedExportHits& out) const = 0;
    // A fresh analysis of a copy of the committed map; false when the map is
    // empty (no span and no committed hit).
    virtual bool freshAnalysis(AnalysedExportHits& out) const = 0;
    // The window index (0..2303) that refines a hit of the committed copy with
    // this frame key: the committed hit's own, else the lane's frame map; none
    // when neither holds a valid one.
    virtual std::optional<std::int32_t> refinementWindow(int lane, std::int64_t frameKey) const = 0;
    virtual std::int64_t decimationFactor() const = 0;  // below 2 counts as 1
    virtual MapStamps mapStamps() const = 0;
};

struct MidiExportSnapshot {
    double sampleRate = 44100.0;
    double bpm = 120.0;  // used without a time map, 20..300
    bool allLanes = false;
    bool oneTrack = false;
    std::int32_t lane = 0;
    NoteMap noteMap;
    std::array<float, kExportLanes> velocityOffsets{};  // -50..50
    std::array<std::vector<ExportHit>, kExportLanes> hits;
    std::string trackName = "Kolvaren 6";
    std::int32_t meterNumerator = 4;
    std::int32_t meterDenominator = 4;
    std::shared_ptr<const ExportTimeMap> timeMap;

    // Fills the snapshot from the source: all six lanes, whatever `lane` and
    // the input mode say. Resets the anchor first when one is given and sets
    // it from the first unfixed hit of a fresh analysis that sits on its frame.
    // Message thread; allocates (a fresh analysis runs the lane detectors).
    static void collect(MidiExportSnapshot& out, const MidiExportSource& source, int lane,
                        MidiExportAnchor* anchor);

    bool hasHits() const noexcept;
    // The lane a file of one lane holds, and names: `lane` clamped to 0..5, so
    // that a file is never named after one lane and holds another. Any thread, wait-free.
    int exportedLane() const noexcept;
    // Whether the lanes a file of this snapshot holds (all six in a kit export,
    // else the exported lane) have a hit: a file of empty tracks is no export.
    // Any thread, wait-free.
    bool exportsAHit() const noexcept;
};

// The lane words of parameter ids ("kick", ...). Any thread.
std::string_view exportLaneWord(int lane) noexcept;

// 20..300: the standalone tempo, else the host's when above 0, else 120;
// not finite gives 120. Any thread, wait-free.
double exportTempo(bool standalone, double standaloneBpm, double hostBpm) noexcept;

// t v + (1 - t) 0.5 clamped to 0..1 (tracking t in 0..1). Any thread, wait-free.
float trackedVelocity(float tracking, float velocity) noexcept;

// The refined position of a hit whose profile window index is w, at least 0.
// Any thread, wait-free.
std::int64_t refinedPosition(std::int64_t position, std::int32_t windowIndex, std::int64_t factor) noexcept;

}  // namespace kv6::midi
