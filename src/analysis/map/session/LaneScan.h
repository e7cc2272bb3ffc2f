#pragma once
// The lane scan pass: one lane's whole audio, as a pull source, run through a
// detector front end of its own from the first frame to past the last. It
// yields the lane's hits with profiles (and hat or tom measures), one frame
// feature per 256 decimated samples, and on request profiles at positions,
// onset snapshots and reference tails. Three modes: detection (the front end's
// candidates), given hits (re-measured one by one) and classifier (frame feed
// only).
#include "analysis/detect/DetectorFrontEnd.h"
#include "analysis/dsp/LaneFilterChain.h"
#include "analysis/map/records/MapRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kv6::map {

class PcmSource;
class ProfileStore;
struct TreeModel;

struct GivenHit {
    std::int64_t frame = 0;  // input frames from the source's start
    float score = 0.0f;
    float prior = 0.0f;
};

struct TailReference {
    std::int64_t frame = 0;  // a hit frame in track frames
    std::int64_t limit = 0;
    std::uint8_t hasLimit = 0;
};

struct ReferenceTail {
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    std::uint8_t zero1 = 0;
    std::int32_t rate = 0;
    std::int32_t zero2 = 0;
    std::int64_t zero3 = 0;
    std::vector<float> samples;  // mono
};

struct ProfileRef {
    std::int64_t frame = 0;
    std::int32_t id = 0;
};

struct MeasuredHit {
    MapHit hit;
    float score = 0.0f;
    float prior = 0.0f;
};

struct LaneScanSettings {
    std::shared_ptr<const std::vector<GivenHit>> hitList;
    float peakFloor = 0.0f;
    float strictness = 0.0f;
    detect::DetectorConfig detector{};
    std::int32_t blockSize = 256;
    std::int64_t tailPad = 2048;  // decimated samples scanned after the source's end
    std::int64_t startFrame = 0;
    std::uint8_t seedSilence = 0;
    std::uint8_t seedFromStart = 0;
    std::int64_t silenceSeed = 0;
    float measureThreshold = 0.15f;
    const TreeModel* treeModels = nullptr;  // two consecutive hat models, or null
    dsp::LaneFilterSettings filter{};       // read by the pre-chain input only
    std::vector<std::int64_t> profilePositions;
    std::uint8_t skipProfiles = 0;
    std::uint8_t collectTails = 0;
    std::uint8_t keepLateCandidates = 0;
    std::optional<std::vector<TailReference>> tailRefs;
    std::int32_t classIndex = -1;
    std::uint8_t refineFlag = 0;
    float refineRate = 44100.0f;
    std::uint8_t snapshotOnsets = 0;
    std::uint8_t alignFrontEnd = 0;
    std::uint8_t streamFilter = 0;  // read by the pre-chain input only
    std::uint64_t maxSnapshots = std::numeric_limits<std::uint64_t>::max();
    // Detection mode: 1, the level floor follows the lane's own hits (the user
    // set no threshold; the detector's minLevel is then not read); 2, the
    // detector's minLevel (the user's threshold) is the floor, the lane's own
    // hits judge the rest as with 1. See scanLaneSource.
    std::uint8_t floorFromLane = 0;
};

struct LaneScanResult {
    std::uint8_t hitsGiven = 0;
    std::vector<MeasuredHit> measured;
    std::vector<FrameFeature> frames;
    std::vector<std::uint16_t> frameLevels;  // 16 per frame feature
    std::vector<MapHit> hits;
    std::int64_t firstFrame = 0;
    std::uint8_t cancelled = 0;
    std::vector<ProfileRef> profiles;
    std::vector<ReferenceTail> tails;
    std::vector<std::int64_t> snapshotFrames;
    std::vector<float> snapshots;  // 2304 per snapshot frame
    // Why the scan did not run (empty when it ran): a rate of 0 or a detector
    // setting that is not a finite number.
    const char* refused = nullptr;
};

using ScanProgress = std::function<bool(double)>;

// The detector settings a scan can run with: a positive finite rate up to 768 kHz
// and finite level, hold and sensitivity. Any thread, wait-free.
bool usableDetectorSettings(const detect::DetectorConfig& config) noexcept;

// The frame levels of values: each clamped to 0..1 (NaN as 0) and rounded to
// the nearest 1/65535, halves up. out and in hold n values each. Any thread,
// wait-free.
void quantiseLevels(const float* in, std::uint16_t* out, std::size_t n) noexcept;

// Why a scan with these settings cannot run (null when it can): unusable
// detector settings, or a block size above 2^24 samples. Any thread, wait-free.
const char* scanRefusal(const LaneScanSettings& settings) noexcept;

// The lane's level from its hits' levels, loudest first: the median of its
// eight loudest within 12 dB of the loudest (0 with none). Any thread,
// wait-free.
float laneLevelOf(std::span<const float> levels) noexcept;

// The level floor that follows a lane at that level: 30 dB under it, never
// under the noise floor (-60 dBFS). Any thread, wait-free.
float laneFloorUnder(float laneLevel) noexcept;

// With `floorFromLane` (detection mode) the whole source is first surveyed:
// the lane's level is the median of its eight loudest hits and its sound the
// mean attack sound of its hits within 6 dB of that level. The pass then runs
// the front end with its hit gate judging each candidate against the lane's
// own hits (adaptive, onset peaks tracked, the quiet-before and after-silence
// tests, late candidates) and keeps a hit down to 30 dB under the lane's
// level, one more than 6 dB under it only when its attack sounds like the
// lane's (within 8 dB: a ghost stroke, not another drum's bleed) or, on the
// snare lane, like its own soft strokes (within 5 dB of the mean of at least 8
// quiet strokes that lie within 5 dB of its loud hits: a soft layer of a snare
// sounds unlike its backbeats), where a quiet stroke that swells is heard from
// where it rises out of what sounded before it; those soft strokes' mean
// waveform (their shape) also admits a quiet stroke that matches it, however
// slowly it rises, and places every quiet stroke that matches it where the
// shape's own onset lies (drawn as a kit sample's: a quarter of its peak, so
// the replacement lines up with the stroke whatever bleed lies under it); and a stroke
// within the retrigger hold of the hit kept before it that is louder and rises
// out of that hit's decay takes its place (a flam's main stroke over its grace
// note). The floor thus moves with the recording's level; with
// `floorFromLane` 2 it is the user's threshold instead.
// Runs the pass (result cleared first). A false progress answer stops it with
// `cancelled` set. A refused config leaves `refused` set and nothing else.
// A map worker or an analysis thread: any thread, allocates.
void scanLaneSource(LaneScanResult& result, PcmSource& source, std::uint8_t lane, const LaneScanSettings& settings,
                    ProfileStore* store, const ScanProgress& progress);

}  // namespace kv6::map
