/*
 * Turns an instrument into one articulation number for a lane class, in two stages.
 * classSlotCandidates lists the articulations that have samples and gives each a median measure,
 * sharing one measuring object and its buffer across the samples; pickFromCandidates then needs
 * just that list, so it can run without the instrument. Toms take their number from a route table,
 * hi-hats from a position along an ordered ladder.
 */
#include "ui/editor/hooks/ClassSlotPick.h"

#include "analysis/map/signal/HitMeasure.h"
#include "ui/edit/model/Articulations.h"
#include "ui/editor/kits/KitSampleRoutines.h"

#include <algorithm>
#include <cmath>

namespace kv6::core {

namespace {

std::int64_t roundedFrames(double x) noexcept { return static_cast<std::int64_t>(std::llround(x)); }

bool present(const SelectionTable& table, int a) noexcept
{
    if (table.valid == 0)
        return false;
    for (int layer = 1; layer <= table.bandCount; ++layer) {
        const auto [first, last] = table.range(layer, a);
        if (first != last)
            return true;
    }
    return false;
}

// One sample's measure: -1 when it cannot be measured; a silent tom sample 0.
struct SampleMeasure {
    bool hat = false;
    double rate = 0.0;
    map::HitMeasureSetup setup;
    map::HitMeasure measure;
    std::vector<float> mono;

    // The hi-hat decay frames are 2.5 ms (at least 1), its pre-window 20 ms.
    SampleMeasure(bool hatLane, double r) : hat(hatLane), rate(r)
    {
        // setup is prepared before its address goes to configure. A rate below 1 is replaced by
        // 44100 to give both calls a usable rate; of() still declines to measure at such a rate.
        setup.prepare(r >= 1.0 ? r : 44100.0);
        measure.configure(r >= 1.0 ? r : 44100.0, hatLane ? 0.99f : 0.15f, &setup, nullptr);
    }

    float of(const Instrument& instrument, int id)
    {
        if (!sampleMonoAudio(instrument, id, mono))
            return -1.0f;
        float peak = 0.0f;
        // std::max keeps its first argument when the comparison fails, so a NaN sample leaves the
        // peak alone. An empty buffer ends up as silence.
        for (const float v : mono)
            peak = std::max(peak, std::fabs(v));
        if (!(peak > 0.0f))
            return hat ? -1.0f : 0.0f;
        if (rate < 1.0)
            return hat ? -1.0f : 0.0f;
        std::int64_t onset = 0;
        while (onset < static_cast<std::int64_t>(mono.size()) &&
               std::fabs(mono[static_cast<std::size_t>(onset)]) < 0.1f * peak)
            ++onset;
        const auto length = static_cast<std::int64_t>(mono.size());
        if (hat)
            return measure.measure(2, mono.data(), length, onset);
        // At 48000 Hz the lead is 576 frames and the window 2544 to 3936, so a tom sample with
        // fewer than 3120 frames after its onset yields 0. A negative remainder fails the same
        // test.
        const std::int64_t lead = roundedFrames(0.012 * rate);
        const std::int64_t window =
            std::min(length - onset - lead, std::max<std::int64_t>(1024, roundedFrames(0.082 * rate)));
        if (window < std::max<std::int64_t>(1024, roundedFrames(0.053 * rate)))
            return 0.0f;
        return measure.measure(3, mono.data(), onset + lead + window, onset);
    }
};

}  // namespace

std::vector<ClassSlotCandidate> classSlotCandidates(const Instrument& instrument, bool hatLane)
{
    std::vector<ClassSlotCandidate> out;
    const bool measurable = instrument.sampleCount > 0 && instrument.usable != 0;
    std::unique_ptr<SampleMeasure> measure;
    if (measurable)
        measure = std::make_unique<SampleMeasure>(hatLane, static_cast<double>(instrument.dataRate));
    for (int a = 1; a <= kArticulationColumns; ++a) {
        if (!present(instrument.selection, a))
            continue;
        ClassSlotCandidate c{a, instrument.articulationNames[static_cast<std::size_t>(a - 1)], -1.0f};
        if (measure != nullptr) {
            std::array<std::int32_t, 5> ids{};
            const int picked = pickArticulationSamples(instrument.selection, a, ids);
            std::vector<float> valid;
            for (int k = 0; k < picked; ++k) {
                const float m = measure->of(instrument, ids[static_cast<std::size_t>(k)]);
                // Zero is accepted on the hi-hat lane, but for toms it marks a silent or too short
                // sample and is dropped.
                const bool ok = std::isfinite(m) && (hatLane ? m >= 0.0f : m > 0.0f);
                if (ok && valid.size() < 64)
                    valid.push_back(m);
            }
            // Five picked samples need three valid measures, four need two. The picked > 0 test
            // keeps an empty list away from the median, which would index before its start.
            if (picked > 0 && 2 * valid.size() >= static_cast<std::size_t>(picked)) {
                std::sort(valid.begin(), valid.end());
                const std::size_t n = valid.size();
                c.value = n % 2 == 1 ? valid[n / 2] : 0.5f * (valid[n / 2 - 1] + valid[n / 2]);
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

int pickFromCandidates(const std::vector<ClassSlotCandidate>& list, bool hatLane, int classIndex, bool hatOption,
                       std::uint16_t pedalMask)
{
    if (list.empty() || classIndex < 0 || classIndex > (hatLane ? 2 : 3))
        return 0;
    std::vector<ui::edit::ArticulationEntry> entries;
    for (const auto& c : list)
        entries.push_back({c.number, c.name, c.value});
    if (!hatLane) {
        ui::edit::TomRouteOrder order = ui::edit::orderTomArticulations(entries.data(), entries.size());
        ui::edit::assignTomRoutes(order, {0, 0, 0, 0});
        return order.routes[static_cast<std::size_t>(classIndex)];
    }
    std::array<bool, 17> isPresent{};
    for (const auto& c : list)
        isPresent[static_cast<std::size_t>(c.number)] = true;
    const ui::edit::HatLadderOrder ladder =
        ui::edit::assignHatArticulations(entries.data(), entries.size(), hatOption, pedalMask);
    const bool ordered = ladder.source == 1 || ladder.source == 2;
    std::vector<int> candidates;
    // Collects the ladder's rungs in order, dropping repeats, numbers outside 1..16 and
    // articulations the list lacks. Articulation 5 is bit 4 of pedalMask.
    const auto walk = [&](bool skipPedals) {
        std::array<bool, 17> seen{};
        for (std::uint32_t i = 0; i < ladder.count && i < 16; ++i) {
            const int a = ladder.order[i];
            if (a < 1 || a > 16 || seen[static_cast<std::size_t>(a)] || !isPresent[static_cast<std::size_t>(a)])
                continue;
            seen[static_cast<std::size_t>(a)] = true;
            if (skipPedals && (pedalMask & (1u << (a - 1))) != 0)
                continue;
            candidates.push_back(a);
        }
    };
    if (ordered) {
        walk(pedalMask != 0 && hatOption);
        // When the usable rungs are all pedal sounds the first walk finds nothing, so a second one
        // takes them unfiltered.
        if (candidates.empty())
            walk(false);
    } else {
        for (const auto& c : list)
            candidates.push_back(c.number);
    }
    const float s1 = std::clamp(kClassSlotHatSplit1, 0.0f, 1.0f);
    const float s2 = std::clamp(kClassSlotHatSplit2, 0.0f, 1.0f);
    const double target = classIndex == 0 ? 0.0 : classIndex == 1 ? (s1 + std::max(s1, s2)) / 2.0 : 1.0;
    const int n = static_cast<int>(candidates.size());
    int k = 0;
    // Counts the midpoints between neighbouring rungs at or below the target, which gives the
    // nearest rung. With n = 5 they lie at 0.125, 0.375, 0.625 and 0.875, so class 1 with target
    // 0.6315 gets k = 3. A single candidate never enters the loop, which avoids dividing by zero.
    for (int j = 0; j + 1 < n; ++j)
        if ((j + 0.5) / (n - 1) <= target)
            ++k;
    k = std::clamp(k, 0, std::max(0, n - 1));
    // Position 0 returns the list's first entry, not the first rung: ladder 4, 2, 7 over list 2,
    // 4, 7 gives 2.
    if (n == 0 || k == 0)
        return list.front().number;
    return candidates[static_cast<std::size_t>(k)];
}

int pickClassSlotArticulation(const Instrument& instrument, bool hatLane, int classIndex, bool hatOption)
{
    return pickFromCandidates(classSlotCandidates(instrument, hatLane), hatLane, classIndex, hatOption,
                              instrument.pedalMask);
}

}  // namespace kv6::core
