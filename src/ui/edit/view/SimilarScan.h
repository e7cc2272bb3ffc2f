#pragma once
// "Keep similar" and "Remove similar": the scan that gathers one feature record per
// hit of the reference hit's lane and lets the similar-hit classifier judge them, in
// slices on the edit page's frame tick, and the one undoable command that removes the
// hits it decided on.
//
// Message thread only; nothing here locks. Feature records are made elsewhere; the
// scan only polls the backend for them and asks again for those not ready.
#include "ui/edit/logic/SimilarClassifier.h"
#include "ui/edit/model/EditCommands.h"
#include "ui/edit/model/EditViewModel.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::edit {

// The anchor time of a hit of the backend's hit map: time - max(1, step) x
// (2303 - onset offset) for offsets 0..2303; the backend's answer for an offset it
// must compute itself; -1 for none or no such hit.
std::int64_t hitAnchorTime(EditBackend& backend, const HitMap& map, const HitKey& key);
// Whether the map holds a detected or added hit at exactly the key's time. Any
// thread that owns the map; wait-free.
bool mapHoldsHit(const HitMap& map, const HitKey& key);

class SimilarScanJob {
public:
    struct Candidate {
        HitKey key;
        std::int64_t gap = 0;         // samples from the lane's previous anchor
        std::uint32_t levelWord = 0;  // the hit's level as float bits, 0 when not in the map
    };
    struct Result {
        std::vector<HitKey> similar;
        EditViewModel::SimilarInfo info;
    };

    static constexpr std::size_t kRequestsPerStep = 12;
    static constexpr std::uint64_t kScanBudget = 8192;
    static constexpr std::uint64_t kFinishBudget = 4096;
    // A frame tick's slice of steps, and the share of a step's classifier units between
    // two readings of its clock: as many fresh distances take one to three milliseconds
    // on a lane of thousands of hits, and a step of summaries does one cluster per part.
    static constexpr double kSliceMs = 12.0;
    static constexpr std::uint64_t kSlicePart = 1024;

    // Sets up against the model's backend for the reference key; ok() tells whether
    // that worked (a lane 0..5 holding that hit, and the hit among the lane's live
    // cached hits). prototypes: the classifier's 7 x 96 table (null: none installed).
    // Allocates.
    SimilarScanJob(EditViewModel& model, const HitKey& reference, const float* prototypes);
    // Message thread. The classifier's records and distance tables (a lane of thousands
    // of hits holds a hundred megabytes) are released on a later turn of the message
    // loop, not inside the frame tick that ends the scan; at once without a loop.
    ~SimilarScanJob();
    SimilarScanJob(const SimilarScanJob&) = delete;
    SimilarScanJob& operator=(const SimilarScanJob&) = delete;

    bool ok() const { return ok_; }
    // One step: validity, following the reference, up to 12 feature requests or one
    // classifier step. True while more work remains.
    bool step();
    // One frame tick's slice: steps until the scan ends or kSliceMs of clockMs have
    // passed since the slice began. Within it a classifier step stops, its work so far
    // kept, at the first part's end past that time. True while more work remains.
    bool runSlice(const std::function<double()>& clockMs);
    // The similar keys and the scan's figures; completes the classification at once
    // when it is not done yet.
    Result finish();
    // Puts the rows back into candidate order when they arrived in another.
    void sortRows();
    // Replaces the embedding and class block by an alternative window's when the
    // record reads as "other" and the gap leaves room for a later window.
    static void pickAlternateWindow(float* record, std::int64_t gap, std::uint32_t rate);
    // The progress box's fraction, 0..1.
    double progress() const;

    std::size_t rows() const { return rowCandidate.size(); }

    EditViewModel& model;
    HitKey reference;
    std::size_t referenceCandidate = 0;
    std::int64_t referenceRow = -1;
    std::int64_t referenceAnchor = -1;
    // What the scan was set up against.
    EditBackend* backend = nullptr;
    std::uint64_t backendSerial = 0;
    const HitMap* map = nullptr;
    std::uint32_t headerRate = 0;
    std::int32_t headerWord = 0;
    std::uint8_t viewMode = 0;
    std::uint64_t stamp = 0;
    bool hearing = false;

    std::vector<Candidate> candidates;
    std::deque<std::size_t> queue;
    std::vector<float> buffer;
    std::vector<float> matrix;
    std::vector<std::uint32_t> levels;
    std::vector<std::size_t> rowCandidate;
    std::vector<HitKey> failedKeys;
    std::size_t processed = 0;
    bool prepared = false, done = false, aborted = false;
    // The classifier refused the matrix (a value that is not finite, no prototypes):
    // the scan then changes nothing.
    bool classifierRefused = false;
    logic::SimilarClassifier classifier;

private:
    bool stillValid() const;
    void abort();
    bool followReference();
    void prepareClassifier();
    bool ok_ = false;
    // Whether the running slice's time is up; never outside runSlice.
    bool sliceOver() const;
    // The running slice's clock and its end; none outside runSlice.
    const std::function<double()>* sliceClock_ = nullptr;
    double sliceEnd_ = 0.0;
};

namespace cmds {

// Removes, as one step, the lane's analysed hits unlike the reference (keep) or the
// hits like it (remove). Keys and removal ids are fixed on the first perform; undo
// withdraws the removals and selects again what was selected; redo removes the same
// hits under the same ids.
class ApplySimilarCmd final : public HitMapCmdBase {
public:
    ApplySimilarCmd(const HitKey& ref, bool keepSimilar) : reference(ref), keep(keepSimilar) {}
    bool perform(EditViewModel& model) override;
    bool undo(EditViewModel& model) override;
    std::string name() const override { return keep ? "Keep similar" : "Remove similar"; }

    HitKey reference;
    bool keep;
    bool usePrecomputed = false;
    std::vector<HitKey> precomputedSimilar;
    // For a command built without precomputed keys: the classifier's prototypes.
    const float* prototypes = nullptr;
    std::size_t candidates = 0, analysed = 0, similar = 0;
    std::uint64_t workCount = 0;
    bool referenceAnalysed = false;
    std::vector<HitKey> analysedKeys, failedKeys;
    bool resolved = false;
    std::vector<HitKey> keysToRemove;
    std::vector<std::uint32_t> removalIds;
    const HitMap* map = nullptr;
    std::uint32_t headerRate = 0;
    std::uint64_t stamp = 0;
    std::int64_t referenceAnchor = -1;

private:
    bool stillCurrent(EditBackend& backend) const;
    void followLane(EditViewModel& model);
};

}  // namespace cmds

}  // namespace kv6::ui::edit
