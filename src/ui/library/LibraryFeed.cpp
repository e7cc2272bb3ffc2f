// The library feed's rebuild: capture on the message thread, compute on "kv6-t39",
// apply in one batch back on the message thread.
#include "ui/library/LibraryViewModel.h"
#include "ui/library/SessionFeed.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kv6::ui::library {

namespace {

// Points this large came from a broken descriptor or table; they are not placed.
constexpr double kOversize = 3.3230697913918834e35;

bool placeable(double v) noexcept { return std::isfinite(v) && std::fabs(v) < kOversize; }

// A batch entry is used only when its numbers agree with each other.
bool consistent(const lib::Bpsr6::Point& p, bool similarities) noexcept
{
    // Not-a-number and infinite coordinates are ruled out before the scores are compared.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return false;
    // With similarities the percent must be the rounded similarity: 0.734 gives lround(73.4) = 73,
    // so a score of 73 passes and 74 drops the point. Without them both fields must hold -1.
    if (similarities)
        return p.score >= 0 && p.score <= 100 && std::isfinite(p.similarity) && p.similarity >= 0.0 &&
               p.similarity <= 1.0 && std::lround(p.similarity * 100.0) == p.score;
    return p.score == -1 && p.similarity == -1.0;
}

// Brings a view model's derived state back in line after its rows or map flag changed, the file
// merge before the selection. Callers change the model first and notify afterwards.
void rerunTail(LibraryViewModel& m)
{
    m.applyFileMerge();
    m.visibleDirty = true;
    if (m.partner != nullptr || m.revealPending || m.auxRef || m.followRef)
        m.resolveSelection();
    // revealSelection stands first in the condition because it has to run even without a partner;
    // with the operands swapped, a lone model would skip it.
    if (m.revealSelection() && m.partner != nullptr)
        m.mirrorInto(*m.partner);
}

}  // namespace

int feedContextClass(std::int32_t v) noexcept
{
    if (v >= 0 && v <= 4)
        return v;
    return v == 5 ? 4 : 5;
}

// Checks the sums and then the scaled point, because a sum just under the limit still grows about
// thirtyfold. A sum of 2.0 lands at x = 2 x 30.0196 + 500 = 560.04; one unusable value gives a
// default MapPoint for both axes.
MapPoint feedMapPoint(double px, double py) noexcept
{
    if (!placeable(px) || !placeable(py))
        return {};
    const MapPoint p{px * kMapUnit + 500.0, py * kMapUnit + 260.0};
    if (!placeable(p.x) || !placeable(p.y))
        return {};
    return p;
}

FeedResult computeFeed(const FeedCapture& capture, const std::function<bool()>& stopping, const LibraryModels& models)
{
    FeedResult result;
    result.mapEnabled = capture.mapEnabled;
    result.batchScores = capture.batchScores;
    const lib::Bpsr6* batch = capture.batchScores.get();
    if (batch != nullptr)
        result.queryDescriptor = batch->queryDescriptor;
    const bool similarities = batch != nullptr && batch->queryDescriptor.has_value();
    for (int i = 0; i < 6; ++i) {
        // Polled once per lane, so a shutdown waits for at most the lane in progress. The lanes
        // not reached stay empty, but such a partial result is not applied: the builder sets
        // cancelled under the same lock as its stop flag, and its worker posts nothing once that
        // flag is up.
        if (stopping && stopping())
            break;
        const LaneCapture& lane = capture.lanes[static_cast<std::size_t>(i)];
        LaneZemQuery q;
        q.snapshot = capture.index;
        q.favourites = capture.favouriteLookup;
        q.favouriteIds = capture.favouriteIds;
        q.currentPath = lane.kitPath;
        q.currentArticulation = lane.articulation;
        q.models = models;
        std::shared_ptr<const lib::Psr6> scoreSet;
        // A batch takes precedence even when its set for this lane is null; the lane's own scores
        // are read only without a batch. A null set in the end turns lane matching off for the
        // query.
        if (batch != nullptr)
            scoreSet = batch->perLane[static_cast<std::size_t>(i)];
        else if (capture.hasLaneScores)
            scoreSet = lane.scores;
        q.useLaneMatches = scoreSet != nullptr;
        q.laneMatches = scoreSet;
        // The descriptor goes to each lane, the class override to one. A recorded lane of 5 gives
        // slot 5 class 4; a value of 7 clamps to slot 5 too but yields class 5, and -1 lands on
        // slot 0 with class 5. batch cannot be null here, since queryDescriptor is filled only
        // from it.
        if (result.queryDescriptor) {
            std::copy(result.queryDescriptor->begin(), result.queryDescriptor->end(), q.descriptor.begin());
            q.descriptorValid = true;
            // The recorded class names the lane the drum was recorded on; the other lanes
            // keep their own drum, or a kick lane would list snares.
            if (std::clamp<std::int32_t>(batch->lane, 0, 5) == i)
                q.drumClass = feedContextClass(batch->lane);
        }
        std::vector<ZemEntry> rows = logic::collectLaneZems(q, i);

        if (capture.hasLaneSimilarity && lane.similarity != nullptr) {
            // Negative percents are skipped rather than stored, so such an entry cannot overwrite
            // a usable one for the same key; among usable duplicates the last wins. Rows without
            // an id keep their laneScore.
            std::map<std::pair<std::string, std::uint64_t>, std::int32_t> byKey;
            for (const auto& e : lane.similarity->entries)
                if (e.percent >= 0)
                    byKey[{e.path, e.articulation}] = e.percent;
            for (ZemEntry& r : rows)
                if (const auto id = rowId(r)) {
                    const auto it = byKey.find({r.path, *id});
                    if (it != byKey.end())
                        r.laneScore = it->second;
                }
        }
        // Joined after the lane similarity and before the batch loop below, so extra rows keep the
        // laneScore they came with but still get their place, percent and score from the batch.
        rows.insert(rows.end(), lane.extraRows.begin(), lane.extraRows.end());

        // Whether a batch hook exists decides the source, not whether it delivered: a hook that
        // returned null leaves queryDescriptor empty, and the anchor is hidden instead of falling
        // back to the lane's descriptor.
        const std::optional<physical::PhysicalDescriptor>& d =
            capture.hasBatchScores ? result.queryDescriptor : lane.descriptor;
        result.anchorShown[static_cast<std::size_t>(i)] = d.has_value();
        MapPoint anchor;
        if (d) {
            double px = 0.0, py = 0.0;
            // A reference the batch placed itself is used as it is. Otherwise the sums are
            // computed here, and a pair with a non-finite half becomes (0, 0), which is the map
            // position (500, 260).
            if (batch != nullptr && batch->referencePlaced) {
                px = batch->reference[0];
                py = batch->reference[1];
            } else {
                const auto sums = projectionSums(d->data(), *models.projection);
                px = sums.first;
                py = sums.second;
                if (!std::isfinite(px) || !std::isfinite(py))
                    px = py = 0.0;
            }
            anchor = feedMapPoint(px, py);
        }
        result.anchor[static_cast<std::size_t>(i)] = anchor;

        if (batch != nullptr)
            for (ZemEntry& r : rows) {
                const auto id = rowId(r);
                const auto it = batch->points.find({r.path, id.value_or(0)});
                if (it != batch->points.end() && consistent(it->second, similarities)) {
                    r.mapPos = feedMapPoint(it->second.x, it->second.y);
                    if (similarities) {
                        r.matchPercent = it->second.score;
                        r.score = it->second.similarity;
                    }
                } else {
                    // Without a consistent point the row leaves the map. A classified row keeps
                    // the percent and score it already has, while an unclassified one is reset to
                    // -1.
                    r.hasMapPos = false;
                    if (r.unclassified) {
                        r.matchPercent = -1;
                        r.score = -1.0;
                    }
                }
            }
        result.laneRows[static_cast<std::size_t>(i)] = std::move(rows);
        result.communityRows[static_cast<std::size_t>(i)] = lane.communityRows;
    }
    result.hasCommunityRows = capture.hasCommunityRows;
    return result;
}

// Swaps the result into the model and gives back the lists it displaced, so the caller chooses
// where they are freed. ++batchDepth and endBatch bracket the changes; an early return between
// them would leave the batch open.
std::vector<std::vector<ZemEntry>> applyFeed(FeedResult result, LibraryViewModel& model)
{
    std::vector<std::vector<ZemEntry>> replaced;
    const auto replace = [&replaced](std::vector<ZemEntry>& slot, std::vector<ZemEntry> next) {
        replaced.push_back(std::move(slot));
        slot = std::move(next);
    };
    ++model.batchDepth;
    // Switching the map off takes effect before the rows are replaced; switching it on waits for
    // the loop at the end, when rows and anchors are already in.
    if (!result.mapEnabled) {
        model.mapEnabled = false;
        if (model.partner != nullptr)
            model.partner->mapEnabled = false;
    }
    const lib::Bpsr6* batch = result.batchScores.get();
    if (result.queryDescriptor && batch != nullptr) {
        model.recordedClass = std::clamp<std::int32_t>(batch->lane, 0, 5);
        model.batchClass = batch->lane;
    } else {
        model.recordedClass.reset();
        model.batchClass.reset();
    }
    for (std::size_t i = 0; i < 6; ++i) {
        model.anchorShown[i] = result.anchorShown[i];
        model.anchor[i] = result.anchor[i];
        std::vector<ZemEntry> next = std::move(result.laneRows[i]);
        if (model.sourceCaptured) {
            replace(model.sourceRows[i], next);
            if (model.appliedMerge)
                next = mergeRowsByFile(next);
        }
        if (familyOfClass(static_cast<int>(i)) == model.effectiveFamily()) {
            // The selected row, found without building the visible rows (the panes do
            // that once, after the apply).
            const std::int32_t sel = model.selectedIndex;
            std::int64_t selClass = model.currentClass, selRow = sel;
            if (const auto at = model.sourceOfVisible(sel)) {
                selClass = at->first;
                selRow = at->second;
            }
            // Copied by value before replace, since old refers to a slot in model.rows that the
            // call below may move out and refill.
            std::optional<ZemEntry> was;
            const auto& old = model.rows[static_cast<std::size_t>(std::clamp<std::int64_t>(selClass, 0, 5))];
            if (selRow >= 0 && static_cast<std::size_t>(selRow) < old.size())
                was = old[static_cast<std::size_t>(selRow)];
            replace(model.rows[i], std::move(next));
            model.visibleDirty = true;
            std::int32_t row = -1;
            if (selClass == static_cast<std::int64_t>(i)) {
                const auto& now = model.rows[i];
                // The row is found again by name, path and id together. When it is gone the
                // selection falls to the first row, and an empty list gives -1, which the max
                // below turns into index 0.
                for (std::size_t k = 0; k < now.size() && row < 0 && was; ++k)
                    if (now[k].name == was->name && now[k].path == was->path && rowId(now[k]) == rowId(*was))
                        row = static_cast<std::int32_t>(k);
                if (row < 0)
                    row = now.empty() ? -1 : 0;
                model.multiSelection.reset();
                model.selectedIndex = std::max(model.visibleIndexOf(static_cast<std::uint32_t>(i), row), 0);
            } else {
                model.multiSelection.reset();
                // The selected row lives in another class of the family; its place may move.
                const std::int32_t v = selRow >= 0 ? model.visibleIndexOf(static_cast<std::uint32_t>(
                                                                              std::clamp<std::int64_t>(selClass, 0, 5)),
                                                                          static_cast<std::int32_t>(selRow))
                                                   : -1;
                model.selectedIndex = std::max(v, 0);
            }
        } else {
            replace(model.rows[i], std::move(next));
        }
        rerunTail(model);
        model.notify();
        // Without the hook the model's community rows stay as they are instead of being replaced
        // by empty lists.
        if (result.hasCommunityRows)
            model.setCommunityRows(static_cast<int>(i), std::move(result.communityRows[i]));
    }
    for (LibraryViewModel* m : {&model, model.partner}) {
        if (m == nullptr || m->mapEnabled == result.mapEnabled)
            continue;
        m->mapEnabled = result.mapEnabled;
        rerunTail(*m);
        m->notify();
    }
    model.endBatch();
    return replaced;
}

LibrarySessionFeed::LibrarySessionFeed(const FeedSources& s)
{
    hooks.indexSnapshot = s.snapshot;
    hooks.mapEnabled = s.scoringStarted;
    hooks.favouriteLookup = s.favourite;
    hooks.favouriteIds = s.favouriteIds;
    hooks.laneKitPath = s.lanePath;
    hooks.laneArticulation = s.laneArticulations;
    hooks.batchScores = s.scoring;
    hooks.laneSimilarity = s.laneScores;
    hooks.laneCommunityRows = s.communityEntries;
}

// alive goes down first, so a completion still queued returns before it touches the feed.
// Cancelling then drops the models' waiting work and results; the pointers serve only as keys and
// are not dereferenced, so a model may already be gone.
LibrarySessionFeed::~LibrarySessionFeed()
{
    *alive = false;
    if (builder != nullptr)
        for (LibraryViewModel* m : pendingModels)
            builder->cancel(reinterpret_cast<std::uintptr_t>(m));
}

// Gathers the hooks' answers on the calling thread, then computes and applies at once or, with a
// builder, hands the capture to the worker. Without an index hook the model keeps its rows.
void LibrarySessionFeed::rebuild(LibraryViewModel& model)
{
    if (!hooks.indexSnapshot)
        return;
    auto capture = std::make_shared<FeedCapture>();
    capture->mapEnabled = hooks.mapEnabled ? hooks.mapEnabled() : true;
    capture->index = hooks.indexSnapshot();
    capture->hasBatchScores = static_cast<bool>(hooks.batchScores);
    capture->hasLaneScores = static_cast<bool>(hooks.laneScores);
    capture->hasLaneSimilarity = static_cast<bool>(hooks.laneSimilarity);
    if (hooks.batchScores)
        capture->batchScores = hooks.batchScores();
    // The lookup is a live callable, so it is captured only when computeFeed runs right here; for
    // the worker the favourite ids are the data that travels along.
    if (builder == nullptr)
        capture->favouriteLookup = hooks.favouriteLookup;
    if (hooks.favouriteIds)
        capture->favouriteIds = hooks.favouriteIds();
    for (int i = 0; i < 6; ++i) {
        LaneCapture& lane = capture->lanes[static_cast<std::size_t>(i)];
        if (!hooks.batchScores && hooks.laneDescriptor)
            lane.descriptor = hooks.laneDescriptor(i);
        if (hooks.laneKitPath)
            lane.kitPath = hooks.laneKitPath(i);
        if (hooks.laneArticulation)
            lane.articulation = hooks.laneArticulation(i);
        if (!hooks.batchScores && hooks.laneScores)
            lane.scores = hooks.laneScores(i);
        if (hooks.laneSimilarity)
            lane.similarity = hooks.laneSimilarity(i);
        if (hooks.laneExtraRows)
            lane.extraRows = hooks.laneExtraRows(i);
        if (hooks.laneCommunityRows)
            lane.communityRows = hooks.laneCommunityRows(i);
    }
    capture->hasCommunityRows = static_cast<bool>(hooks.laneCommunityRows);

    if (builder == nullptr) {
        (void)applyFeed(computeFeed(*capture, nullptr, models), model);
        if (onApplied)
            onApplied(model);
        return;
    }
    pendingModels.insert(&model);
    // The work runs on the builder's own worker, so the builder outlives it; it reads
    // only the capture. The completion touches the feed only while alive is set and
    // the model only while the model's lifetime token is.
    const LibraryFeedBuilder* runner = builder.get();
    std::weak_ptr<const bool> modelAlive = model.lifetime;
    builder->submit(reinterpret_cast<std::uintptr_t>(&model),
                    [this, capture, runner, flag = alive, modelAlive, m = &model,
                     tables = models]() -> std::function<void()> {
                        const auto stopping = [runner] { return runner->cancelled.load(); };
                        auto result = std::make_shared<FeedResult>(computeFeed(*capture, stopping, tables));
                        return [this, result, flag, modelAlive, m] {
                            if (!*flag || modelAlive.expired())
                                return;
                            auto old = std::make_shared<std::vector<std::vector<ZemEntry>>>(
                                applyFeed(std::move(*result), *m));
                            // The replaced lists are freed on the worker: tens of
                            // thousands of rows cost the message thread milliseconds.
                            if (builder != nullptr)
                                builder->submit(reinterpret_cast<std::uintptr_t>(this) | 1u, [old = std::move(old)]() mutable {
                                    // The odd key keeps this job apart from the rebuilds, whose
                                    // keys are aligned and therefore even model addresses. The
                                    // empty function it returns means nothing is posted back.
                                    old.reset();
                                    return std::function<void()>();
                                });
                            if (onApplied)
                                onApplied(*m);
                        };
                    });
}

}  // namespace kv6::ui::library
