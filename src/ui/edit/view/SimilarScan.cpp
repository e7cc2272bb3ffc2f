// The similar-hit scan job and the command that applies its decision.
#include "ui/edit/view/SimilarScan.h"
#include "ui/edit/model/HitMapCommands.h"

#include "runtime/DiagLog.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <numeric>

namespace kv6::ui::edit {

namespace {

// Gathers a feature record for each live hit of one lane, has a classifier compare them with a
// reference hit, and removes the chosen hits as one undoable step. The job first polls the backend
// until its queue is empty, then sorts the rows, hands them to the classifier and steps that to
// its end. Each step first checks that the backend, map and analysis are those the job was set up
// against. The command either runs such a job itself or takes precomputed keys, fixes its list
// once, and replays it on redo.
constexpr std::int64_t kLastOnset = static_cast<std::int64_t>(kDetectionWindow) - 1;  // 2303

const DetectedHit* detectedAt(const HitMap& map, const HitKey& key)
{
    if (key.lane >= kEditLanes)
        return nullptr;
    const auto& hits = map.hits[key.lane].hits;
    // The binary search relies on the lane's hits being sorted by frame. Only an exact frame
    // counts; the nearest hit is no match.
    const auto it = std::lower_bound(hits.begin(), hits.end(), key.frame,
                                     [](const DetectedHit& h, std::int64_t f) { return h.frame < f; });
    return it != hits.end() && it->frame == key.frame ? &*it : nullptr;
}

const AddedHit* addedAt(const HitMap& map, const HitKey& key)
{
    if (key.lane >= kEditLanes)
        return nullptr;
    const auto& added = map.hits[key.lane].added;
    const auto it = added.find(key.frame);
    return it != added.end() ? &it->second : nullptr;
}

// The onset offset of a hit of the map as a signed value (negative: the backend
// computes the anchor); false when the map has no such hit.
bool onsetOffsetOf(const HitMap& map, const HitKey& key, std::int64_t& offset)
{
    if (const DetectedHit* d = detectedAt(map, key)) {
        // The all-ones word marks an offset that is not stored. Cast directly it would be a huge
        // positive number, which hitAnchorTime would reject instead of asking the backend.
        offset = d->onsetOffset == 0xffffffffu ? -1 : static_cast<std::int64_t>(d->onsetOffset);
        return true;
    }
    if (const AddedHit* a = addedAt(map, key)) {
        offset = a->onsetOffset;
        return true;
    }
    return false;
}

std::int64_t analysisStep(EditBackend& backend)
{
    // At least 1, since a step of 0 would cancel the onset offset and put each anchor on the hit's
    // own frame.
    return std::max<std::int64_t>(1, backend.analysisDecimation());
}

void logEvent(EditViewModel& model, std::uint16_t code, std::initializer_list<std::int64_t> values)
{
    if (!model.appendLogLine)
        return;
    diag::EventValues v;
    for (std::int64_t x : values)
        v.add(x);
    model.appendLogLine(diag::formatEvent(code, v));
}

}  // namespace

bool mapHoldsHit(const HitMap& map, const HitKey& key)
{
    return detectedAt(map, key) != nullptr || addedAt(map, key) != nullptr;
}

std::int64_t hitAnchorTime(EditBackend& backend, const HitMap& map, const HitKey& key)
{
    std::int64_t offset = 0;
    if (!onsetOffsetOf(map, key, offset))
        return -1;
    if (offset < 0)
        return backend.hitFeatureStart(key);
    if (offset > kLastOnset)
        return -1;
    // With frame 100000, step 2 and offset 2000 the anchor is 100000 - 2 x 303 = 99394. A hit
    // close to the start can come out below zero, which callers treat like a missing anchor.
    return key.frame - analysisStep(backend) * (kLastOnset - offset);
}

// --- the job ---------------------------------------------------------------------------------

SimilarScanJob::SimilarScanJob(EditViewModel& m, const HitKey& ref, const float* prototypes)
    : model(m), reference(ref), classifier(prototypes)
{
    // Each early return from here on leaves ok_ false, and step() then does nothing.
    backend = m.backend;
    if (ref.lane >= kEditLanes || backend == nullptr)
        return;
    const HitMap& hitMap = backend->hitMap();
    if (!mapHoldsHit(hitMap, ref))
        return;
    backendSerial = m.backendSerial;
    map = &hitMap;
    headerRate = hitMap.sampleRate;
    headerWord = hitMap.headerWord;
    viewMode = m.viewMode;
    stamp = backend->analysisStamp();
    hearing = backend->hearingFlag();
    const std::int64_t step = analysisStep(*backend);
    // Kept so that followReference can recognise the same hit in another lane, where the frame
    // alone would not be proof enough.
    referenceAnchor = hitAnchorTime(*backend, hitMap, ref);

    const auto& table = hitMap.hits[ref.lane];
    std::vector<std::int64_t> anchors;
    for (const auto& h : table.hits)
        if (const std::int64_t a = hitAnchorTime(*backend, hitMap, {ref.lane, h.frame}); a >= 0)
            anchors.push_back(a);
    for (const auto& [frame, added] : table.added)
        if (const std::int64_t a = hitAnchorTime(*backend, hitMap, {ref.lane, frame}); a >= 0)
            anchors.push_back(a);
    // Detected and added hits come from two tables, so their anchors need one common order before
    // a predecessor can be searched for.
    std::sort(anchors.begin(), anchors.end());

    m.syncHitMapSerial();
    bool found = false;
    for (const LaneHit& h : m.hitsOf(ref.lane)) {
        if (h.removed)
            continue;
        Candidate c;
        c.key = h.key;
        std::int64_t offset = 0;
        if (onsetOffsetOf(hitMap, h.key, offset)) {
            std::int64_t anchor = hitAnchorTime(*backend, hitMap, h.key);
            // Without a usable anchor the plain formula stands in, unchecked. An offset of -1 then
            // counts as 2304 steps before the hit.
            if (anchor < 0)
                anchor = h.key.frame - step * (kLastOnset - offset);
            const auto below = std::lower_bound(anchors.begin(), anchors.end(), anchor);
            // Only strictly earlier anchors count, so hits sharing an anchor get the same gap.
            // With anchors 1000, 5000 and 5000, both later hits get 4000, and the first gets 1000,
            // measured from time 0.
            c.gap = anchor - (below == anchors.begin() ? 0 : *(below - 1));
            if (const DetectedHit* d = detectedAt(hitMap, h.key))
                c.levelWord = std::bit_cast<std::uint32_t>(d->level);
        }
        if (h.key == ref) {
            referenceCandidate = candidates.size();
            found = true;
        }
        queue.push_back(candidates.size());
        candidates.push_back(c);
    }
    // Index 0 is a valid candidate, so referenceCandidate alone cannot tell that the reference was
    // missing from the live hits.
    if (!found)
        return;
    buffer.assign(kHitFeatureCount, 0.0f);
    // Reserved, not touched: growing by copies would move megabytes inside one slice.
    matrix.reserve(candidates.size() * kHitFeatureCount);
    ok_ = true;
}

SimilarScanJob::~SimilarScanJob()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || !messages->isThisTheMessageThread())
        return;
    // Returning those pages costs milliseconds per hundred megabytes.
    auto spent = std::make_shared<logic::SimilarClassifier>(std::move(classifier));
    // The empty callback exists to hold the last reference; the records are freed when the message
    // loop destroys it. A shared pointer is used because a std::function must be copyable, which a
    // lambda owning a unique pointer is not.
    juce::MessageManager::callAsync([spent] {});
}

bool SimilarScanJob::stillValid() const
{
    // The order matters: the backend's pointer and serial are compared before it is called, and
    // the map's address before its fields are read. The serial also catches a new backend at the
    // old address.
    return model.backend == backend && model.backendSerial == backendSerial && &backend->hitMap() == map &&
           model.viewMode == viewMode && map->sampleRate == headerRate &&
           map->headerWord == headerWord && backend->analysisStamp() == stamp;
}

void SimilarScanJob::abort()
{
    // With no reference row, finish() reports no similar hits.
    referenceRow = -1;
    done = aborted = true;
}

bool SimilarScanJob::followReference()
{
    if (mapHoldsHit(*map, reference))
        return true;
    if (viewMode == 0)
        return false;
    // A hit counts as the moved reference only if its lane is enabled and both frame and anchor
    // agree. The whole lane is then taken to have moved, so waiting candidates are requested, and
    // failed ones reported, under the new lane.
    for (std::uint8_t lane = 0; lane < kEditLanes; ++lane) {
        const HitKey moved{lane, reference.frame};
        if (map->laneEnabled[lane] == 0 || !mapHoldsHit(*map, moved) ||
            hitAnchorTime(*backend, *map, moved) != referenceAnchor)
            continue;
        reference.lane = lane;
        for (auto& c : candidates)
            c.key.lane = lane;
        for (auto& k : failedKeys)
            k.lane = lane;
        return true;
    }
    return false;
}

void SimilarScanJob::prepareClassifier()
{
    // The classifier takes the rows over: the job needs only their keys from here on.
    if (!classifier.setUp(std::move(matrix), static_cast<std::size_t>(referenceRow), levels)) {
        classifierRefused = true;
        done = true;
    }
}

bool SimilarScanJob::step()
{
    if (!ok_ || aborted)
        return false;
    if (!stillValid() || !followReference()) {
        abort();
        return false;
    }
    if (queue.empty()) {
        bool setUpNow = false;
        if (!prepared) {
            // Set before the work, so the sorting and set-up happen once however many steps
            // follow.
            prepared = true;
            sortRows();
            if (referenceRow < 0)
                done = true;
            else
                prepareClassifier();
            setUpNow = true;
        }
        if (done)
            return false;
        // The set-up reads every record once; when that used up the slice, the first
        // units wait for the next one.
        if (setUpNow && sliceOver())
            return true;
        // Within a slice the units go out in parts, so that a step of slow units (a
        // distance reads two rows of a table far larger than the caches) ends close
        // to the slice's end instead of up to a whole step after it.
        const std::uint64_t part = sliceClock_ != nullptr ? kSlicePart : kScanBudget;
        bool more = true;
        for (std::uint64_t spent = 0; more && spent < kScanBudget; spent += part) {
            more = classifier.step(std::min(part, kScanBudget - spent));
            if (sliceOver())
                break;
        }
        done = !more;
        return more;
    }
    std::size_t taken[kRequestsPerStep];
    std::size_t count = 0;
    // The batch is taken off the queue before anything is asked. A hit that is not ready goes to
    // the back and so cannot be asked twice in the same step.
    while (count < kRequestsPerStep && !queue.empty()) {
        taken[count++] = queue.front();
        queue.pop_front();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t index = taken[i];
        const Candidate& c = candidates[index];
        const std::int32_t answer = backend->hitFeatures(c.key, buffer.data(), buffer.size());
        // 1 means not ready yet. Requeued hits are overtaken by later ones, which is why rows can
        // arrive out of candidate order.
        if (answer == 1) {
            queue.push_back(index);
            continue;
        }
        ++processed;
        // Any answer but 1 and 2 is final: the hit counts as processed but gets no row, so neither
        // command mode removes it.
        if (answer != 2) {
            failedKeys.push_back(c.key);
            continue;
        }
        pickAlternateWindow(buffer.data(), c.gap, headerRate);
        if (index == referenceCandidate)
            referenceRow = static_cast<std::int64_t>(rows());
        matrix.insert(matrix.end(), buffer.begin(), buffer.end());
        levels.push_back(c.levelWord);
        rowCandidate.push_back(index);
    }
    // True even when the queue has just run empty, because the next step still has to set up the
    // classifier.
    return true;
}

bool SimilarScanJob::sliceOver() const
{
    return sliceClock_ != nullptr && (*sliceClock_)() >= sliceEnd_;
}

bool SimilarScanJob::runSlice(const std::function<double()>& clockMs)
{
    const double start = clockMs();
    sliceClock_ = &clockMs;
    sliceEnd_ = start + kSliceMs;
    // One step runs whatever the clock says, so each tick makes progress. The pointer to the
    // caller's clock is cleared before returning, as it must not outlive this call.
    bool more = step();
    while (more && clockMs() - start < kSliceMs)
        more = step();
    sliceClock_ = nullptr;
    return more;
}

void SimilarScanJob::sortRows()
{
    if (std::is_sorted(rowCandidate.begin(), rowCandidate.end()))
        return;
    std::vector<std::size_t> order(rows());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts row numbers first, then moves records, levels and candidates by that one order. If
    // rows arrived for candidates 0, 2, 1, the order is 0, 2, 1, and a reference in row 2 ends up
    // in row 1. A missing reference stays -1.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return rowCandidate[a] < rowCandidate[b]; });
    std::vector<float> sortedMatrix(matrix.size());
    std::vector<std::uint32_t> sortedLevels(levels.size());
    std::vector<std::size_t> sortedCandidates(rowCandidate.size());
    std::int64_t newReference = -1;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t from = order[i];
        std::copy_n(matrix.begin() + static_cast<std::ptrdiff_t>(from * kHitFeatureCount), kHitFeatureCount,
                    sortedMatrix.begin() + static_cast<std::ptrdiff_t>(i * kHitFeatureCount));
        sortedLevels[i] = levels[from];
        sortedCandidates[i] = rowCandidate[from];
        if (static_cast<std::int64_t>(from) == referenceRow)
            newReference = static_cast<std::int64_t>(i);
    }
    matrix.swap(sortedMatrix);
    levels.swap(sortedLevels);
    rowCandidate.swap(sortedCandidates);
    referenceRow = newReference;
}

void SimilarScanJob::pickAlternateWindow(float* record, std::int64_t gap, std::uint32_t rate)
{
    if (rate == 0)
        return;
    const long long d = std::llround(static_cast<double>(gap) * 44100.0 / static_cast<double>(rate));
    // The gap is first converted to 44.1 kHz samples. A gap of 4800 at 48 kHz is 4410, leaving
    // min(2205, 2646) = 2205, enough for all four windows. A converted gap of 3000 leaves
    // min(1500, 1236) = 1236, enough for the first two.
    const long long room = std::min(static_cast<long long>(std::floor(static_cast<double>(d) / 2.0)), d - 1764);
    float current = record[logic::kOtherColumn];
    // Written as a negation so that a value that is not a number also leaves the record alone.
    if (!(current >= 0.4f) || room <= 528)
        return;
    // A hit that reads as "other" may have caught the tail of the hit before it; a
    // later window, where the gap leaves room for one, may hear it alone.
    static constexpr long long kRoom[4] = {528, 1057, 1587, 2116};
    for (std::size_t k = 0; k < 4 && room > kRoom[k]; ++k) {
        const float* block = record + logic::kAlternateColumn + logic::kAlternateStride * k;
        const float other = block[logic::kEmbeddingWidth + 6];
        const float laneMax = *std::max_element(block + logic::kEmbeddingWidth, block + logic::kEmbeddingWidth + 6);
        // Six lane values follow the embedding, then "other". Each accepted window lowers the bar
        // for the next: from 0.7, a window at 0.5 is taken, and a later one must then fall below
        // 0.35.
        if (other < current - 0.15f && laneMax > 0.6f) {
            std::copy_n(block, logic::kAlternateStride, record + logic::kEmbeddingColumn);
            current = other;
        }
    }
}

double SimilarScanJob::progress() const
{
    if (candidates.empty() || done)
        return 1.0;
    double x;
    if (!queue.empty())
        x = 0.7 * static_cast<double>(processed) / static_cast<double>(candidates.size());
    else if (!prepared)
        x = 0.7;
    else
        x = 0.7 + 0.3 * classifier.progress();
    return std::clamp(x, 0.0, 1.0);
}

SimilarScanJob::Result SimilarScanJob::finish()
{
    Result r;
    // Once prepared, the rows are already sorted and the matrix belongs to the classifier. Before
    // that, sorting here makes the key list below follow the row order that the classifier's
    // results index.
    if (!prepared)
        sortRows();
    r.info.candidates = candidates.size();
    r.info.analysed = rows();
    r.info.referenceAnalysed = referenceRow >= 0;
    for (std::size_t i : rowCandidate)
        r.info.analysedKeys.push_back(candidates[i].key);
    r.info.failedKeys = failedKeys;
    if (referenceRow >= 0) {
        if (!prepared) {
            prepared = true;
            prepareClassifier();
        }
        if (!classifierRefused) {
            // Runs to the end without a slice clock, so the call lasts as long as the
            // classification still needs.
            while (classifier.step(kFinishBudget)) {
            }
            for (std::uint32_t row : classifier.resultRows())
                r.similar.push_back(r.info.analysedKeys[row]);
        }
        r.info.workCount = classifier.workCount();
    }
    r.info.similar = r.similar.size();
    done = true;
    return r;
}

// --- the command -----------------------------------------------------------------------------

namespace cmds {

bool ApplySimilarCmd::stillCurrent(EditBackend& backend) const
{
    // The map's address is compared before its sample rate is read, so a pointer to a replaced map
    // is not followed.
    return &backend.hitMap() == map && map->sampleRate == headerRate && backend.analysisStamp() == stamp;
}

void ApplySimilarCmd::followLane(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    // Takes the first enabled lane holding a hit with the reference's frame and anchor, and moves
    // the removal keys with it. If none matches, the keys keep their lanes.
    for (std::uint8_t lane = 0; lane < kEditLanes; ++lane) {
        const HitKey moved{lane, reference.frame};
        if (map->laneEnabled[lane] == 0 || !mapHoldsHit(*map, moved) || hitAnchorTime(b, *map, moved) != referenceAnchor)
            continue;
        reference.lane = lane;
        for (auto& k : keysToRemove)
            k.lane = lane;
        return;
    }
}

bool ApplySimilarCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    // The first run decides which hits go; a redo skips all of that and uses the stored keys.
    const bool first = !resolved;
    if (first) {
        if (!usePrecomputed) {
            SimilarScanJob job(model, reference, prototypes);
            if (!job.ok())
                return false;
            while (job.step()) {
            }
            // A scan that could not judge the hits changes none of them.
            if (job.aborted || job.classifierRefused)
                return false;
            const auto result = job.finish();
            // The job may have followed the reference into another lane, so its key replaces the
            // one given at construction.
            reference = job.reference;
            precomputedSimilar = result.similar;
            candidates = result.info.candidates;
            analysed = result.info.analysed;
            similar = result.info.similar;
            workCount = result.info.workCount;
            referenceAnalysed = result.info.referenceAnalysed;
            analysedKeys = result.info.analysedKeys;
            failedKeys = result.info.failedKeys;
        }
        if (!referenceAnalysed)
            return false;
        // These values tie the decision to one map and analysis; stillCurrent compares against
        // them on each redo and undo.
        map = &b.hitMap();
        headerRate = map->sampleRate;
        stamp = b.analysisStamp();
        if (!mapHoldsHit(*map, reference))
            return false;
        referenceAnchor = hitAnchorTime(b, *map, reference);
        keysToRemove.clear();
        if (keep) {
            std::vector<std::pair<std::uint8_t, std::int64_t>> alike;
            for (const auto& k : precomputedSimilar)
                alike.emplace_back(k.lane, k.frame);
            std::sort(alike.begin(), alike.end());
            // Keeps the complement within the analysed hits: with 100, 200 and 300 analysed and
            // 100 and 300 alike, only 200 is removed. Hits whose analysis failed are not in the
            // list and stay. The sort above is what the binary search needs.
            for (const auto& k : analysedKeys)
                if (!std::binary_search(alike.begin(), alike.end(), std::pair{k.lane, k.frame}))
                    keysToRemove.push_back(k);
        } else {
            keysToRemove = precomputedSimilar;
        }
        resolved = true;
        logEvent(model, keep ? 0x0840 : 0x0841,
                 {static_cast<std::int64_t>(candidates), static_cast<std::int64_t>(analysed),
                  static_cast<std::int64_t>(similar), static_cast<std::int64_t>(failedKeys.size())});
    }
    if (!stillCurrent(b)) {
        // A false would make the undo manager clear the whole shared history.
        noteStaleStep(model, name(), false);
        return true;
    }
    if (model.viewMode != 0)
        followLane(model);
    b.beginBatch();
    for (std::size_t i = 0; i < keysToRemove.size(); ++i) {
        const HitKey& k = keysToRemove[i];
        const std::uint32_t id = b.removeHitExact(k.lane, k.frame);
        if (first) {
            // Ids of 0 are stored too, so that removalIds[i] keeps belonging to keysToRemove[i].
            removalIds.push_back(id);
        } else if (i < removalIds.size() && id != 0 && removalIds[i] != 0 && id != removalIds[i] &&
                   !b.reassignEventId(id, removalIds[i])) {
            // Other steps never hold these ids; the next undo withdraws the new one.
            removalIds[i] = id;
        }
    }
    b.endBatch();
    model.hitMapChanged();
    ++model.performCount;
    return true;
}

bool ApplySimilarCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    if (!resolved)
        return false;
    if (!stillCurrent(b)) {
        noteStaleStep(model, name(), true);
        return true;
    }
    std::vector<std::uint32_t> ids;
    // Undo works by id and needs no lane. Zeros stand for removals without an id and are left out,
    // and an empty list makes no backend call.
    for (std::uint32_t id : removalIds)
        if (id != 0)
            ids.push_back(id);
    if (!ids.empty())
        b.removeEdits(ids.data(), ids.size());
    model.hitMapChanged();
    model.selectHit(selectionStamp);
    return true;
}

}  // namespace cmds

}  // namespace kv6::ui::edit
