#pragma once
// The onset detector every drum lane runs over its input: stereo audio in,
// one onset value per 256-sample hop of a decimated mono signal, an adaptive
// threshold with peak picking, and refined, gated hit candidates out. The live
// lanes, the render engine's lane pass, the kit loading's render states and the
// whole-track map pass all run this object, so a user gets the same hits live
// and in the map.
//
// One owner and one thread at a time; `prepare` allocates, everything after it
// (reset, seek, process) is wait-free and allocates nothing.
#include "analysis/detect/Decimator.h"
#include "analysis/detect/HitGate.h"
#include "analysis/detect/SpectralOnset.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::detect {

// What the owner fills and `prepare` copies verbatim. Flags are bytes holding 0 or 1.
struct DetectorConfig {
    float rate = 44100.0f;        // input sample rate in Hz
    float minLevel = 0.187928f;   // level floor of a hit (linear peak)
    float holdMs = 23.0f;         // retrigger hold; below 20 counts as 20
    float sensitivity = 0.5f;     // lambda; with fixedLambda the minimum peak ratio
    std::uint8_t adaptive = 0;    // hit gate state, two-entry queue, peak tracking, quiet-before checks
    std::uint8_t refineAtDecimatedRate = 0;
    std::uint8_t decimate = 0;    // allow 2, 4 or 8 above 50 kHz
    std::uint8_t trackPeakOdf = 0;
    std::uint8_t fixedLambda = 0;
    std::uint8_t lateCandidates = 0;
    std::uint8_t alignToReference = 0;
    std::uint8_t silenceRescue = 0;
    std::uint8_t quietBeforeCheck = 0;
    std::uint8_t quietBeforeStrict = 0;
    // With `adaptive` and `trackPeakOdf`: a candidate's tracked peak value
    // starts from the largest onset value of the frames its peak spans, not
    // the peak frame's own (the whole-track scan's floor that follows the lane).
    std::uint8_t spanPeakValue = 0;
};

struct FrameRecord {
    std::uint64_t index = 0;    // frame counter since reset
    std::int64_t position = 0;  // input position of the frame's end (exclusive)
    float onsetValue = 0.0f;
    float smoothed = 0.0f;
    float threshold = 0.0f;
    std::uint8_t peak = 0;
    std::uint8_t queued = 0;
    std::uint8_t silenceMark = 0;
    std::uint8_t checks = 0;
    float maxAbs = 0.0f;
    std::array<float, 16> subMax{};
    float rms = 0.0f;
};

struct HitCandidate {
    std::int64_t position = 0;  // input position of the snapshot's last sample
    float level = 0.0f;
    float onsetValue = 0.0f;
    std::uint8_t accepted = 0;
    std::uint8_t kind = 0;  // low byte of the gate's reason; 11 on late candidates
    const float* snapshot = nullptr;
    std::uint64_t snapshotLength = 0;
    std::int32_t onsetIndex = -1;  // inside the snapshot; -1 without `adaptive`
    std::int64_t decimatedPosition = 0;
    std::array<std::uint8_t, 3> reserved{};
    std::uint8_t late = 0;
    std::uint8_t afterInitialSilence = 0;
    std::uint8_t quietAccepted = 0;
};

// The block's results; the arrays live in the front end until the next `process`.
struct DetectorOutput {
    const FrameRecord* frames = nullptr;
    std::uint64_t frameCount = 0;
    const HitCandidate* candidates = nullptr;
    std::uint64_t candidateCount = 0;
};

inline constexpr int kSnapshotLength = 2304;

class DetectorFrontEnd {
public:
    // Default config, holds of 1014 and 882 samples; emits nothing until prepared.
    // Any thread, wait-free.
    DetectorFrontEnd();

    // Copies the config and sizes everything for blocks of up to maxBlock input
    // samples, then resets. Refuses (false; the front end then emits nothing until
    // a later prepare succeeds) a rate that is not a positive finite number up to
    // 768 kHz and a maximum block of 0 or above 2^24.
    // Any thread, allocates.
    bool prepare(const DetectorConfig& config, std::uint64_t maxBlock);

    // Clears all running state and keeps the allocations. Audio thread, wait-free.
    void reset() noexcept;

    // The input position of the next sample to be given; reference negative when
    // there is none. The first seek after a reset starts the stream there (aligned
    // to the reference when `alignToReference`); reported positions count input
    // samples from that start. A later seek that moves the position moves the
    // reported positions with the stream. Audio thread, wait-free.
    void seek(std::int64_t position, std::int64_t reference) noexcept;

    // One block of stereo input (a mono source passes the same buffer twice). A block
    // longer than the maximum runs in pieces of the maximum; frame records and
    // candidates beyond the reserved capacity are dropped and counted.
    // Non-finite samples are taken as 0 and counted. Audio thread, wait-free.
    DetectorOutput process(const float* left, const float* right, std::uint64_t count) noexcept;

    // Moves the detector into a new timeline when the render rebases it, so
    // detection goes on without a gap: the spectral history is re-primed from
    // the 2304 samples in the input ring (nine frames), every stored position
    // moves back by the current base (the base becomes 0), and when nothing is
    // pending a peak at the end of the re-primed history arms a detection 511
    // samples into the new timeline. The next seek anchors the new origin.
    // Returns the block output, which a rebase leaves empty.
    // Audio thread, wait-free.
    DetectorOutput rebase() noexcept;

    // Starts the silence tracker as if `run` zero (decimated) samples had come
    // before the stream, so a hit right at the start of a source that follows
    // known silence is judged like one after that silence. With `fromStart` the
    // run counts as silence from the stream's start. Call after a reset or seek
    // and before the first block; a reset clears it. Audio thread, wait-free.
    void seedSilence(std::int64_t run, bool fromStart) noexcept;

    // The candidate tests the gate decision uses, on the current snapshot: the onset
    // index in it and the decimated position its first sample stands for.
    // Audio thread, wait-free.
    bool quietBefore(std::int32_t onsetIndex, std::int64_t snapshotStart, float level) noexcept;
    bool quietBeforeStrict(std::int32_t onsetIndex, std::int64_t snapshotStart, float level) noexcept;
    std::int32_t afterSilence(std::int64_t position, std::int32_t onsetIndex, float level) noexcept;

    // A decimated position (counted from the reset) as an input position.
    // Any thread, wait-free.
    std::int64_t inputPosition(std::int64_t decimated) const noexcept;

    const DetectorConfig& config() const noexcept { return config_; }
    // The decimated position of the detection waiting for its look-ahead, -1 none.
    std::int64_t pendingPosition() const noexcept { return pending_.on ? pending_.position : -1; }
    // The decimated position the next sample will take.
    std::int64_t basePosition() const noexcept { return base_; }
    bool inert() const noexcept { return inert_; }
    std::int32_t factor() const noexcept { return factor_; }
    float decimatedRate() const noexcept { return decimatedRate_; }
    std::int32_t mainHold() const noexcept { return mainHold_; }
    std::int32_t secondHold() const noexcept { return mainHold_; }
    std::int32_t lateHold() const noexcept { return lateHold_; }
    std::int64_t minimumLongSilence() const noexcept { return minLongSilence_; }
    std::int64_t phaseOffset() const noexcept { return phaseOffset_; }
    std::uint32_t initialFill() const noexcept { return initialFill_; }
    const Decimator& decimator() const noexcept { return decimator_; }
    const PeakThreshold& threshold() const noexcept { return threshold_; }
    const HitGate& gate() const noexcept { return gate_; }
    std::uint64_t frameCapacity() const noexcept { return frames_.size(); }
    std::uint64_t candidateCapacity() const noexcept { return candidates_.size(); }
    std::uint64_t droppedFrames() const noexcept { return droppedFrames_; }
    std::uint64_t droppedCandidates() const noexcept { return droppedCandidates_; }
    std::uint64_t nonFiniteSamples() const noexcept { return nonFinite_ + decimator_.nonFiniteSamples(); }
    // The decimated mono samples of the last piece processed, its start index and count.
    const float* monoBlock() const noexcept { return mono_.data(); }
    std::int64_t monoBlockStart() const noexcept { return monoStart_; }
    std::uint64_t monoBlockCount() const noexcept { return monoCount_; }

    // Two gates owners may clear (both 1 after construction).
    std::array<std::uint8_t, 2> externalGates{1, 1};

private:
    struct Pending {
        bool on = false;
        std::int64_t position = 0;
        float value = 0.0f;
        float peakValue = -1.0f;
        float secondValue = -1.0f;
    };
    struct Queued {
        std::int64_t position = -1;
        float value = -1.0f;
        float peakValue = -1.0f;
        float secondValue = -1.0f;
        std::uint8_t secondPath = 0;
        std::uint8_t mainPath = 0;
    };
    struct Late {
        std::int64_t position = 0;
        float value = 0.0f;
        float peakValue = -1.0f;
        float secondValue = -1.0f;
    };
    struct Last {
        bool valid = false;
        std::int64_t position = 0;
    };
    struct PeakEntry {
        std::int64_t position = 0;
        float maxAbs = 0.0f;
    };

    // What a frame step reads of its frame, computed for all frames of a piece
    // before the piece's samples are taken one run at a time.
    struct FrameAhead {
        float value = 0.0f;  // the spectral onset value
        float maxAbs = 0.0f;
        float rms = 0.0f;
        std::array<float, 16> subMax{};
    };

    void processPiece(const float* left, const float* right, std::uint64_t count) noexcept;
    // The one-sample-delayed, clamped mono mix of the piece into mono_.
    void mixMono(const float* a, const float* b, std::uint64_t n) noexcept;
    // Values and levels of the frames that end in the n mono samples of the piece.
    void framesAhead(std::uint64_t n) noexcept;
    // A run of samples that stays inside the current frame.
    void takeSamples(const float* x, std::uint64_t n) noexcept;
    void frameStep(std::int64_t e, std::int64_t f) noexcept;
    // The arming part of a frame step at end e: late candidates and the main
    // and second paths. Returns whether a main detection was queued.
    bool arm(std::int64_t e, float v, const PeakThreshold::Result& t, bool peak, float second) noexcept;
    float secondValue(float v) const noexcept;
    // The largest of the frame's onset value and the two before it (NaN skipped).
    float peakSpanValue(float v) const noexcept;
    float peakStart(float v) const noexcept;
    void lateStep(std::int64_t e, std::int64_t f) noexcept;
    void pendingStep(std::int64_t f) noexcept;
    void takeSnapshot(std::int64_t f) noexcept;
    // The search start for a snapshot beginning at u from a last position; -1 when too late.
    std::int64_t searchStart(std::int64_t u, const Last* const* from, int count) const noexcept;
    std::int32_t refine(std::int64_t start) const noexcept;
    float levelFrom(std::int32_t index) const noexcept;
    float quietWindowPeak(std::int32_t onsetIndex, std::int64_t snapshotStart) const noexcept;
    bool gatesOn() const noexcept { return externalGates[0] == 1 && externalGates[1] == 1; }
    HitCandidate* appendCandidate() noexcept;
    FrameRecord* newestRecordEndingAt(std::int64_t end) noexcept;
    void commitHit(std::int64_t position, float level, float value, float second) noexcept;

    DetectorConfig config_{};
    bool inert_ = true;
    std::uint64_t maxBlock_ = 0;
    std::int32_t factor_ = 1;
    float decimatedRate_ = 44100.0f;
    Decimator decimator_;

    // Positioning.
    std::int64_t inputOrigin_ = 0;      // where the stream started (after the phase offset)
    std::int64_t decimatedOrigin_ = 0;
    std::int64_t segmentStart_ = 0;     // decimated position from which the mapping holds
    std::int64_t segmentIndex_ = 0;     // its decimator output index (N = 1: input position)
    bool fresh_ = true;
    std::int64_t phaseOffset_ = 0;
    std::uint32_t initialFill_ = 0;

    SpectralOnset spectral_;
    PeakThreshold threshold_;
    HitGate gate_;

    std::int32_t mainHold_ = 1014;
    std::int32_t lateHold_ = 882;
    std::int64_t mainUntil_ = 0;
    std::int64_t secondUntil_ = 0;
    std::int64_t lateUntil_ = 0;

    std::array<float, kSnapshotLength> history_{};
    std::int64_t historyIndex_ = 0;
    std::array<float, kSnapshotLength> snapshot_{};
    std::array<float, 256> frame_{};
    std::uint32_t frameFill_ = 0;
    std::uint64_t frameCounter_ = 0;
    std::int64_t base_ = 0;
    float prevLeft_ = 0.0f, prevRight_ = 0.0f;

    std::int64_t minLongSilence_ = 5512;
    std::int64_t counter_ = 0;
    std::int64_t counterSeed_ = 0;  // samples the tracker counts before the stream
    std::int64_t zeroRun_ = 0;
    std::int64_t lastSilenceEnd_ = -1, lastSilenceLength_ = 0;
    std::int64_t initialSilenceEnd_ = -1, initialSilenceLength_ = 0;

    Pending pending_{};
    float prevOnset1_ = 0.0f, prevOnset2_ = 0.0f;
    std::array<PeakEntry, 24> peakHistory_{};
    std::int32_t peakCount_ = 0;
    std::array<Queued, 2> queue_{};
    std::int32_t queueLength_ = 0;
    std::array<Late, 4> late_{};
    std::int32_t lateCount_ = 0;
    Last lastMain_{}, lastSecond_{}, lastLate_{};

    std::vector<float> mono_;
    std::vector<const float*> hops_;   // the 256 samples of each frame ending in the piece
    std::vector<std::uint16_t> hopZeros_;  // the zeros at the end of each
    std::vector<FrameAhead> ahead_;
    std::uint64_t aheadIndex_ = 0;
    std::array<float, 256> firstHop_{};  // a frame begun in the piece before
    std::int64_t monoStart_ = 0;
    std::uint64_t monoCount_ = 0;
    std::vector<FrameRecord> frames_;
    std::vector<std::int64_t> frameEnds_;  // decimated end of each record of the block
    std::uint64_t frameCount_ = 0;
    std::vector<HitCandidate> candidates_;
    std::uint64_t candidateCount_ = 0;
    std::vector<float> snapshots_;
    std::uint64_t droppedFrames_ = 0;
    std::uint64_t droppedCandidates_ = 0;
    std::uint64_t nonFinite_ = 0;
};

}  // namespace kv6::detect
