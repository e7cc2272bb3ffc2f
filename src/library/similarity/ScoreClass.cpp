/*
 * Scores the articulations of one drum class against up to two fingerprints, one computed from the
 * query audio and one stored for the query's sample. scoreClass obtains these first, then loads
 * each candidate through the worker's cache, fills one reused feature buffer and has pairDistance
 * run the tree models on it. A candidate that cannot be loaded costs a line in problems and not
 * the whole run. The entries are sorted once at the end.
 */
#include "library/similarity/ScoreClass.h"

#include "analysis/physical/PairFeatures.h"
#include "analysis/physical/QueryFingerprint.h"
#include "analysis/physical/TreeModels.h"
#include "format/instruments/DrumType.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kv6::physical {

namespace scoring {

// The row pair's distance of a feature vector, each model run only when needed.
float pairDistance(const PairFeatures& f, std::size_t row)
{
    return specDistance(kInnerSpecs[row], kOuterSpecs[row], [&f](int model) { return scoreTreeModel(f, model); });
}

}  // namespace scoring

std::string treeModelsProblemLine()
{
    return "similarity models not loaded (" + kTreeModels().problem + "): every pair scores as no evidence";
}

void sortScoredEntries(std::vector<lib::Psr6::Entry>& entries)
{
    // NaN needs its own branch because it compares false with everything, which would break the
    // strict ordering the sort relies on.
    std::stable_sort(entries.begin(), entries.end(), [](const lib::Psr6::Entry& a, const lib::Psr6::Entry& b) {
        const bool an = std::isnan(a.distance), bn = std::isnan(b.distance);
        if (an || bn)
            return !an && bn;
        if (a.distance != b.distance)
            return a.distance < b.distance;
        if (const int c = a.path.compare(b.path); c != 0)
            return c < 0;
        return a.articulation < b.articulation;
    });
}

void scoreClass(lib::Psr6& out, Cd6Cache& cache, const lib::IndexSnapshot& snapshot, std::uint8_t drumClass,
                const std::optional<QueryAudio>& query, const std::string& queryPath, std::uint64_t querySampleId,
                const std::function<bool()>& cancel)
{
    // Clearing first means a reused result carries nothing over, even when the class is out of
    // range.
    out = lib::Psr6{};
    out.generation = snapshot.generation;
    if (drumClass > 4)
        return;
    const lib::DrumType type = lib::drumTypeFromInt(drumClass);
    const std::size_t fpClass = lib::fingerprintClassOf(type);
    static const std::vector<lib::IndexRecord> kNone;
    const std::vector<lib::IndexRecord>& records = snapshot.records ? *snapshot.records : kNone;

    std::optional<Cd6> queryPrint;
    int mode = 0;
    float duration = 0.0f;
    if (query) {
        // The clamp keeps the row computed below within the three rows of its class.
        mode = std::clamp(query->lengthMode, 0, 2);
        // When the audio cannot be used, queryPrint stays empty and the stored fingerprint alone
        // can still give scores.
        try {
            QueryFingerprint q = prepareQueryFingerprint(*query, drumClass);
            out.queryDescriptor = q.descriptor;
            queryPrint = std::move(q.fingerprint);
            duration = q.duration;
        } catch (const std::exception& e) {
            out.problems.emplace_back(e.what());
        }
    }

    std::shared_ptr<const Cd6> stored;
    // An articulation stored with id 0 answers to sample id 1. The search does not stop at a
    // match, so the last one that loads is used.
    for (const lib::IndexRecord& r : records) {
        if (r.path != queryPath || r.drumType != type)
            continue;
        for (const lib::IndexArticulation& a : r.articulations)
            if (a.status == 0 && (a.id == querySampleId || (a.id == 0 && querySampleId == 1)))
                if (auto got = loadCd6(cache, r, a); got.ok())
                    stored = std::move(got).value();
    }
    if (!queryPrint && !stored)
        return;
    if (!kTreeModels().loaded)
        out.problems.push_back(treeModelsProblemLine());

    PairFeatures features{};
    for (const lib::IndexRecord& r : records) {
        if (r.drumType != type)
            continue;
        for (const lib::IndexArticulation& a : r.articulations) {
            if (cancel && cancel()) {
                out = lib::Psr6{};
                return;
            }
            if (a.status != 0)
                continue;
            auto got = loadCd6(cache, r, a);
            if (!got.ok()) {
                out.problems.push_back(r.path + ": " + got.error().message);
                continue;
            }
            const Cd6& candidate = *got.value();
            lib::Psr6::Entry e;
            e.path = r.path;
            e.articulation = a.id;
            // Without a query fingerprint all distances stay 0.0, so the sort falls back to path
            // and articulation, and -1 marks a score that was not computed.
            e.distance = 0.0;
            e.percent = -1;
            e.second = -1;
            if (queryPrint) {
                compareFingerprints(features, *queryPrint, candidate, mode, duration);
                // Each class has three consecutive rows, one per mode: class 2 with mode 1 uses
                // row 7.
                const float v = scoring::pairDistance(features, fpClass * 3 + static_cast<std::size_t>(mode));
                e.distance = v;
                e.percent = scorePercent(v);
            }
            if (stored) {
                // The stored comparison uses mode 0 and a fixed duration whatever the query's own
                // are, so it takes the first row of the class, row 6 for class 2.
                compareFingerprints(features, *stored, candidate, 0, 2.0f);
                e.second = scorePercent(scoring::pairDistance(features, fpClass * 3));
            }
            out.entries.push_back(std::move(e));
        }
    }
    sortScoredEntries(out.entries);
}

}  // namespace kv6::physical
