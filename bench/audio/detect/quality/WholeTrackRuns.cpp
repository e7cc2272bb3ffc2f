/*
 * Runs a mic through the standalone load's whole-track analysis and compares the hits of the
 * committed map with those of the live lane detector. runWholeTrack writes the mic to a temporary
 * WAV, loads it in a fresh processor and pumps messages until the map is ready. scoreWholeTrack
 * scores that run and adds it, with the live side's scores, to the same lane of the totals, which
 * printWholeTrack lays out in paired rows. Flams are scored apart, through matchTruth, which pairs
 * each hit with at most one detection.
 */
#include "WholeTrackRuns.h"

#include "analysis/map/session/MapSession.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"
#include "support/TestEnv.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <tuple>

namespace kv6::quality {

namespace {

// Returns false when the file cannot be opened, when no writer can be made or when the write
// fails.
bool writeFloatWav(const juce::File& file, const std::vector<float>& mic, double rate)
{
    // A FileOutputStream on an existing file appends to it, so an old file has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream from here on, so the unique_ptr must let go or it would be
    // deleted twice. When no writer was made, the stream still belongs to the unique_ptr, which
    // frees it.
    stream.release();
    juce::AudioBuffer<float> b(1, static_cast<int>(mic.size()));
    b.copyFrom(0, 0, mic.data(), static_cast<int>(mic.size()));
    return writer->writeFromAudioSampleBuffer(b, 0, b.getNumSamples());
}

// The truth's indices matched to the detections' (-1: none), closest pairs first.
std::vector<int> matchTruth(const std::vector<TruthHit>& truth, const std::vector<Detection>& detections, std::int64_t tolerance)
{
    // Both lists must be in ascending order, as the search window only moves forward. Every pair
    // within the tolerance is collected first, so that the closest can be served first.
    std::vector<std::tuple<std::int64_t, int, int>> pairs;
    std::size_t from = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        // A detection too early for this hit is too early for all later ones too, so from never
        // has to go back.
        while (from < detections.size() && detections[from].frame < truth[i].onset - tolerance)
            ++from;
        for (std::size_t d = from; d < detections.size() && detections[d].frame <= truth[i].onset + tolerance; ++d)
            pairs.emplace_back(std::llabs(detections[d].frame - truth[i].onset), static_cast<int>(i), static_cast<int>(d));
    }
    // Sorts by distance, then by truth index, then by detection index, which makes ties
    // repeatable. With hits at 1000 and 1400, a detection at 1300 and a tolerance of 480, the
    // distances are 300 and 100: the hit at 1400 gets the detection and the one at 1000 stays at
    // -1.
    std::sort(pairs.begin(), pairs.end());
    std::vector<int> truthTo(truth.size(), -1);
    std::vector<bool> used(detections.size(), false);
    for (const auto& [distance, i, d] : pairs) {
        if (truthTo[static_cast<std::size_t>(i)] >= 0 || used[static_cast<std::size_t>(d)])
            continue;
        truthTo[static_cast<std::size_t>(i)] = d;
        used[static_cast<std::size_t>(d)] = true;
    }
    return truthTo;
}

}  // namespace

void FlamScore::add(const FlamScore& o)
{
    mains += o.mains;
    mainsFound += o.mainsFound;
    graces += o.graces;
    gracesFound += o.gracesFound;
}

// Looks at pairs of neighbouring hits: a grace note and the next hit of the lane, taken as its
// main stroke. Because matching is one to one, a single detection cannot count for both. At 48 kHz
// with a 10 ms tolerance (480 frames), a grace at 10000, a main at 11200 and one detection at
// 11150 give a main found and a grace missed.
FlamScore scoreFlams(const std::vector<TruthHit>& truth, const std::vector<Detection>& detections, double rate, double toleranceMs)
{
    FlamScore s;
    const std::vector<int> to = matchTruth(truth, detections, static_cast<std::int64_t>(toleranceMs * 0.001 * rate));
    const auto within = static_cast<std::int64_t>(0.040 * rate);
    // Stops one short of the end because each round reads the next hit. A grace note that is last,
    // or whose next hit comes more than 40 ms later (1920 frames at 48 kHz), is left out of both
    // counts.
    for (std::size_t i = 0; i + 1 < truth.size(); ++i) {
        if ((truth[i].flags & kFlamGrace) == 0 || truth[i + 1].onset - truth[i].onset > within)
            continue;
        ++s.graces;
        s.gracesFound += to[i] >= 0 ? 1 : 0;
        ++s.mains;
        s.mainsFound += to[i + 1] >= 0 ? 1 : 0;
    }
    return s;
}

WholeTrackRun runWholeTrack(const std::vector<float>& mic, double rate, int lane, const std::string& kitPath)
{
    WholeTrackRun run;
    const juce::File dir(test::makeTempDir("whole-track"));
    const juce::File file = dir.getChildFile("Mic.wav");
    if (!writeFloatWav(file, mic, rate)) {
        run.error = "could not write the mic's WAV";
        return run;
    }
    // JUCE's AudioProcessor constructor picks up this type, so it must be set before the processor
    // is made. It is put back right after, so that processors made later do not count as
    // standalone.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    auto p = std::make_unique<Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    // The host-facing setter takes a normalised value, so choice 1 is converted first.
    if (auto* mode = test::ProcessorAccess::params(*p).parameters.getParameter("input.mode"))
        mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));  // Drum
    p->prepareToPlay(rate, 256);

    EngineCore& engine = test::ProcessorAccess::engine(*p);
    std::optional<state::ZemLoadOutcome> outcome;
    // The load finishes in a callback, which fills outcome while pumpUntil runs the message loop;
    // an empty outcome means it has not reported yet.
    engine.kitLoads->loadZemAsync(lane, kitPath, state::ZemLoadOrigin::User, [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
    if (!test::pumpUntil([&] { return outcome.has_value(); }, 60000) || !outcome->ok()) {
        run.error = outcome.has_value() ? outcome->message : "the kit load never finished";
        return run;
    }
    test::pumpFor(20);
    standalone::StandaloneWorkflow& room = p->standaloneWorkflow();
    if (const juce::String e = p->standaloneLoadFile(file); e.isNotEmpty()) {
        run.error = e.toStdString();
        return run;
    }
    const map::MapSession& session = test::ProcessorAccess::services(*p).trackMap;
    // The map is read only when it has been committed and neither an analysis nor a reanalysis is
    // still running.
    if (!test::pumpUntil([&] { return room.sfMapCommitted && !room.sfAnalysisRunning && session.reanalysisRunning == 0; }, 120000)) {
        run.error = "the load's analysis never committed";
        return run;
    }
    const map::MapStateRecord& bank = session.mapStates[0];
    for (const map::MapHit& h : bank.lanes[static_cast<std::size_t>(lane)].hits) {
        if ((h.flags & map::kHitRemovedByUser) != 0)
            continue;
        // The refined onset is used where the map has one; otherwise the hit's own frame stands
        // in. Hits the user removed are skipped above.
        const std::int64_t onset = map::knownOnset(h.onsetIndex) ? map::onsetFrameOf(h.frame, h.onsetIndex, bank.factor()) : h.frame;
        // The velocity of -1 marks that none is taken from the map.
        run.hits.push_back({onset, -1.0f});
    }
    // Refined onsets can change the order the hits had by frame, and matchTruth relies on
    // ascending frames.
    std::sort(run.hits.begin(), run.hits.end(), [](const Detection& a, const Detection& b) { return a.frame < b.frame; });
    p->releaseResources();
    // The processor goes before the folder, so that it no longer holds the WAV when that is
    // deleted.
    p.reset();
    dir.deleteRecursively();
    return run;
}

// Adds one mic's result to the lane's totals. A failed run goes to stderr and returns false before
// anything is added, so the live and whole sides cover the same mics. The live hits are used only
// for the flams, as their lane score comes in ready made. With misses set, each unmatched hit and
// detection is also listed.
bool scoreWholeTrack(WholeTrackTotals& t, int lane, const std::vector<float>& mic, const Track& track,
                     const std::vector<TruthHit>& truth, const std::vector<Detection>& live, const std::string& kitPath,
                     const LaneScore& liveScore, bool misses)
{
    const auto k = static_cast<std::size_t>(lane);
    const WholeTrackRun run = runWholeTrack(mic, track.rate, lane, kitPath);
    if (!run.error.empty()) {
        std::fprintf(stderr, "\n%s\n", run.error.c_str());
        return false;
    }
    const double rate = track.rate;
    t.live[k].add(liveScore);
    t.whole[k].add(scoreLane(truth, run.hits, lane, track.truth, rate));
    t.liveFlams[k].add(scoreFlams(truth, live, rate));
    t.wholeFlams[k].add(scoreFlams(truth, run.hits, rate));
    ++t.runs[k];
    if (!misses)
        return true;
    // The range is clamped to the mic, so windows may reach past either end. The floor of 1e-9
    // keeps the logarithm finite: silence or an empty window reads -180 dB.
    const auto peakDb = [&](std::int64_t from, std::int64_t to) {
        float m = 0.0f;
        for (std::int64_t i = std::max<std::int64_t>(0, from); i < std::min<std::int64_t>(to, static_cast<std::int64_t>(mic.size())); ++i)
            m = std::max(m, std::fabs(mic[static_cast<std::size_t>(i)]));
        return 20.0 * std::log10(std::max(m, 1e-9f));
    };
    const auto w10 = static_cast<std::int64_t>(0.010 * rate);
    const std::vector<int> to = matchTruth(truth, run.hits, w10);
    // Detections claimed by a hit are marked in the first loop; what is left unmarked is listed as
    // false in the second, so the loops must stay in this order.
    std::vector<bool> used(run.hits.size(), false);
    for (std::size_t i = 0; i < truth.size(); ++i) {
        if (to[i] >= 0) {
            used[static_cast<std::size_t>(to[i])] = true;
            continue;
        }
        // The peaks over the 10 ms after and before the onset show whether the hit stood out from
        // what was already sounding. The gap is to the lane's previous hit, with -1 for the first.
        const TruthHit& h = truth[i];
        std::printf("  whole miss  %8.3f s vel %.2f flags %02x peak %6.1f dB before %6.1f dB gap %7.1f ms\n", static_cast<double>(h.onset) / rate,
                    static_cast<double>(h.velocity), h.flags, peakDb(h.onset, h.onset + w10), peakDb(h.onset - w10, h.onset),
                    i > 0 ? 1000.0 * static_cast<double>(h.onset - truth[i - 1].onset) / rate : -1.0);
    }
    for (std::size_t d = 0; d < run.hits.size(); ++d) {
        if (used[d])
            continue;
        const std::int64_t f = run.hits[d].frame;
        // Keeps the sign of the nearest distance: for a false hit at 48000 and own hits at 47000
        // and 48600 it is +600, printed as +12.5 ms at 48 kHz, so plus means the real hit comes
        // later. A lane without hits leaves the start value, printed as 0.
        std::int64_t nearest = INT64_MAX;
        for (const TruthHit& h : truth)
            if (std::llabs(h.onset - f) < std::llabs(nearest))
                nearest = h.onset - f;
        std::printf("  whole false %8.3f s peak %6.1f dB nearest own hit %+8.1f ms\n", static_cast<double>(f) / rate, peakDb(f, f + w10),
                    nearest == INT64_MAX ? 0.0 : 1000.0 * static_cast<double>(nearest) / rate);
    }
    return true;
}

void printWholeTrack(const WholeTrackTotals& t, const std::vector<int>& lanes)
{
    // Rounds to whole percent, so 2 of 3 gives 67%. A dash marks a kind of hit that never
    // occurred, as opposed to 0% for one that was never found.
    const auto percent = [](std::int64_t part, std::int64_t all) {
        return all > 0 ? std::to_string(static_cast<int>(100.0 * static_cast<double>(part) / static_cast<double>(all) + 0.5)) + "%"
                       : std::string("-");
    };
    std::printf("\nThe live lane detector (its first playback) beside the whole-track analysis (the map a standalone load\n"
                "commits) on the same mics:\n");
    std::printf("%-7s %-5s %5s %5s  %5s %5s %5s  %6s  %5s %5s  %9s %9s  %6s %12s\n", "lane", "", "hits", "found", "P", "R", "F",
                "|med|", "ghost", "soft", "flam main", "grace", "false", "false/300");
    for (const int lane : lanes) {
        const auto k = static_cast<std::size_t>(lane);
        // Two rows per lane, live first; the lane's name stands only on the first.
        for (int w = 0; w < 2; ++w) {
            const LaneScore& s = w == 0 ? t.live[k] : t.whole[k];
            const FlamScore& f = w == 0 ? t.liveFlams[k] : t.wholeFlams[k];
            // The last column makes lanes of different density comparable: 6 false hits on 450
            // true ones give 4.00. A lane without true hits prints 0 there, while its plain count
            // of false hits still shows.
            std::printf("%-7s %-5s %5lld %5lld  %.3f %.3f %.3f  %6.2f  %5s %5s  %4lld/%-4lld %4lld/%-4lld  %6lld %12.2f\n",
                        w == 0 ? kLaneNames[k] : "", w == 0 ? "live" : "whole", static_cast<long long>(s.truths),
                        static_cast<long long>(s.matched), s.precision(), s.recall(), s.f(), s.medianAbsError(),
                        percent(s.ghostsFound, s.ghosts).c_str(), percent(s.softFound, s.soft).c_str(),
                        static_cast<long long>(f.mainsFound), static_cast<long long>(f.mains),
                        static_cast<long long>(f.gracesFound), static_cast<long long>(f.graces),
                        static_cast<long long>(s.falseHits),
                        s.truths > 0 ? 300.0 * static_cast<double>(s.falseHits) / static_cast<double>(s.truths) : 0.0);
        }
    }
    std::printf("flam main: flams whose main stroke (the hit after a grace note, within 40 ms) was found / flams; grace:\n"
                "their grace notes found; false/300: false hits per 300 hits of the lane.\n");
}

}  // namespace kv6::quality
