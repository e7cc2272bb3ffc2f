// Detection quality on rendered drum recordings: the product's core job, measured.
//
// A corpus of multitrack drum tracks is rendered from two kits of Debian's
// hydrogen-drumkits package (kit A: ForzeeStereo, 48 kHz; kit B: The Black
// Pearl, 44.1 kHz): six close mics, every other drum bleeding into each at
// -40 to -20 dB and 1 to 10 ms late, full-band on about half the mics and
// low-passed (1-4 kHz, 24 dB per octave) on the rest, each mic at its own
// level (its peak drawn from -30 to -1 dBFS; --plain keeps the kits' own
// levels and full-band bleed). Each close mic runs through the processor
// as a host runs it: Drum mode at default settings, a kit built by the kit
// writer from the lane's own instrument loaded into the lane (the input lane),
// 64-frame blocks, a play head that reports playing and the position, the
// poll every 33 ms. Per lane the note-ons, less the reported latency, are
// matched one-to-one with the hits within ±10 ms.
//
// Per track and lane one processor plays: the file (A), the file again without
// a stop (B, the second copy), a stop of 0.5 s with the position back at 0 at
// once and the file again (C), a stop of 3 s with the position at the file's
// end until the restart and the file again (D), then a last stop. A is scored;
// B is scored on its own; C and D are compared note for note with A, each with
// the note-ons that come up to the latency after its end.
//
// Each playback whose first hit was missed is listed, with the hit's peak
// beside the lane detector's floor (at default settings the floor follows
// the lane's own hits: where it stood at the end of the first playback).
//
// Each miss and false note-on of the first playback is put down to one cause
// (placed beyond the tolerance, below the lane detector's floor, masked by the
// lane's previous hit, bleed, the lane's own sound again), with the F the lane
// would reach if the placed ones had been in time.
//
// aubio's onset detector runs on the same close mics in the same run, tuned on
// tracks rendered from two other kits (Millo_MultiLayered2 and
// ColomboAcousticDrumkit: the scored kits never tune anything) over all of its onset functions (hfc, complex,
// phase, specdiff, specflux, kl, mkl, energy), its threshold, its silence
// gate and its minimum inter-onset interval: its best single setting for all
// lanes, and its best setting per lane.
//
// --tune-floor sets each lane's threshold line ("det.floor") once, as a user
// would: at the distance over the lane's automatic floor that scores best on
// the tuning kits' tracks. --kits T1,T2 scores the tuning kits themselves (other seeds),
// to choose the detector's own values without looking at kits A and B; --kits O1,O2
// scores two more open kits, to see whether such a choice holds beyond them. --offset moves every mic by that many dB (the lines stay as set on the tuning tracks as rendered);
// --peaks sets the range the mics' peaks are drawn from. --dark-cymbals HZ plays the ride and crash
// through a low-pass at HZ (24 dB an octave): dark cymbals, in their mics and their bleed, so
// that the tuning kits show what a dark kit's cymbal lanes do; with --dark-keeps-level each keeps
// its loudness beside the other drums' bleed, as a cymbal dark of its own does. --hat-choke MS fades an open hat's
// ring out over MS ms from the hat's next stroke, as a hat closing for it does (by default the
// open hat's sample rings on under the closed strokes after it, as no hat can).
// --ringing-toms DB lets every tom sample's own ring fall DB a second slower, swelling again
// and fading as a beating ring does (DrumCorpus.h): the tuning kits' toms ring briefly, and
// this shows what a long-ringing kit's tom lane does. --bloom-cymbals MS lets every ride stroke
// bloom: its stick 16 dB under the stroke, which swells to its loudest over MS ms (with
// --dark-cymbals, a large dark ride's strokes). --slow-toms MS opens every tom sample of the kits
// (their lane kits too) with a rise from 2 % to 10 % of its peak over MS ms before its own attack
// (slowTomOpenings): the tuning kits' toms cross that span at once.
//
// --bleed-reduction runs the six mics' processors as a host runs six instances
// on one shared bus: block by block, each instance's block in lane order,
// with the host's timeline positions; kick and snare "bleed.mode" SEND, toms
// RECEIVE, hi-hat, ride and crash off (--bleed-modes k,s,h,t,r,c sets them:
// 0 off, 1 send, 2 receive), everything else at its default.
//
// --kit-model FILE gives every lane the onset stream of the kit model's model 2 (a
// "kit.model" container or a bare model-2 file), handed to the six-lane pass as the poll
// hands it, with the lane's live front end and its gate switched on, so the stream's
// detections become the lane's scored windows and gate its hits. (No setting of the
// product turns those two switches on yet: this is what they would give.)
// --stream-gate-level L sets the gate's level (linear peak) in place of its default 0.188.
//
// Each mic is also analysed whole, as the standalone app's load does (the map the load
// commits: what the export plays), and scored beside the live detector's first playback:
// ghost notes, flams' main strokes and grace notes, false hits per 300 (--no-whole-track
// leaves it out; --whole-misses prints each of its misses and false hits).
//
// Targets at default settings: pooled F >= the fair aubio's best single
// setting, no lane below 0.80, ride and crash <= 1.2 note-ons per hit, kick
// and tom precision >= 0.97, median |error| <= 0.3 ms, no note-on earlier than
// 2 ms before its hit, the first hit of every playback found, the same
// note-ons after a stop; with the threshold line set, pooled F per kit >= the
// per-lane tuned aubio's.
//
// Usage: kv6_detection_quality [--tracks N] [--seconds S] [--kits A,B]
//        [--lanes 0,2,...] [--tune-tracks N] [--no-aubio] [--offline]
//        [--set <lane>.<param>=<value>]... [--seed N] [--plain]
//        [--peaks LO,HI] [--offset DB] [--dark-cymbals HZ] [--dark-keeps-level] [--hat-choke MS] [--ringing-toms DB] [--bleed-louder DB] [--bloom-cymbals MS] [--slow-toms MS]
//        [--tune-floor] [--misses]
//        [--floor-lanes 1,2,...|none] [--bleed-reduction] [--bleed-modes 1,1,0,2,0,0]
//        [--kit-model FILE] [--stream-gate-level L] [--live-blocks 16,64,1024|none]
//        [--no-whole-track] [--whole-misses] [--layer-groups] [--tuning-layer-groups]
//        [--layer-noise DB] [--layer-apart S]
//
// --live-blocks: the block sizes at which each mic is played once more in LIVE
// mode, its note-ons scored beside Drum mode's (LiveTiming.h); "none" leaves LIVE out.
//
// --layer-groups: on the starter kits' kick and snare, a close-mic take of the
// instrument's own soft, medium and hard layers at four mic levels, through
// Drum and Live mode: how many strokes of each kind play a sample of their
// own dynamics group. --tuning-layer-groups: the same on the multi-layer
// kicks and toms of the kits any level rule is chosen on (none of the scored
// kits), with a total per stroke kind. --layer-noise DB (e.g. -40): either
// over white noise DB under the hard strokes' peak. --layer-apart S: the
// strokes S seconds apart (default 0.25; at 1 each soft stroke starts on
// silence, where at 0.25 it starts under the last hard stroke's ring).
#include "AubioOnsets.h"
#include "DetectionScore.h"
#include "DrumCorpus.h"
#include "LiveTiming.h"
#include "WholeTrackRuns.h"

#include "processor/block/HostPlayRig.h"
#include "support/TestEnv.h"
#include "../../LaneStreamsOfFile.h"
#include "audio/engine/RenderEngine.h"
#include "audio/hits/HitProduction.h"
#include "audio/prepare/PassWiring.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace kv6;
using namespace kv6::quality;
using Clock = std::chrono::steady_clock;

struct Options {
    int tracks = 6;
    double seconds = 60.0;
    std::vector<std::string> kits{"A", "B"};
    std::vector<int> lanes{0, 1, 2, 3, 4, 5};
    int tuneTracks = 2;
    bool aubio = true;
    bool offline = false;
    bool misses = false;  // print each missed hit and false note-on of the first playback
    std::uint32_t seed = 1;
    std::vector<std::pair<std::string, float>> settings;
    RenderOptions render;
    float slowTomsMs = 0.0f;  // --slow-toms: every tom sample's opening that slow (slowTomOpenings)
    bool tuneFloor = false;  // the threshold line set once per lane on the tuning tracks, as a user would
    // --floor-lanes: the lanes whose detector tracks its floor (the others keep
    // the fixed one) in place of the product's default; empty: the default.
    bool floorLanesGiven = false;
    std::vector<int> floorLanes;
    // --bleed-reduction: the six mics' processors on one shared bus, played
    // together, each lane's "bleed.mode" from `bleedModes` (--bleed-modes).
    bool bleedReduction = false;
    // Chosen on the tuning kits: hi-hat SEND changed nothing there, ride and
    // crash RECEIVE lost crash hits, kick RECEIVE lost kick hits.
    std::array<int, kLanes> bleedModes{1, 1, 0, 2, 0, 0};
    // --kit-model: the parsed model 2 whose streams the lanes run; null: none.
    std::shared_ptr<const kitsense::kitmodels::KitModelSet> streamSet;
    float streamGateLevel = -1.0f;  // --stream-gate-level: the gate's level in place of its default
    std::vector<int> liveBlocks{16, 64, 1024};  // --live-blocks
    bool wholeTrack = true;    // --no-whole-track: the live detector alone
    bool wholeMisses = false;  // --whole-misses
    bool layerGroups = false;  // --layer-groups: the starter kits' layer groups (see runLayerGroups)
    bool tuningLayerGroups = false;  // --tuning-layer-groups: the tuning kits' kicks and toms
    float layerNoiseDb = 0.0f;       // --layer-noise: the layer takes' noise floor under their peak (0: none)
    double layerApart = 0.25;        // --layer-apart: seconds between the layer takes' strokes
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--tracks")
            o.tracks = std::atoi(next().c_str());
        else if (a == "--seconds")
            o.seconds = std::atof(next().c_str());
        else if (a == "--tune-tracks")
            o.tuneTracks = std::atoi(next().c_str());
        else if (a == "--seed")
            o.seed = static_cast<std::uint32_t>(std::atoi(next().c_str()));
        else if (a == "--live-blocks") {
            if (!parseLiveBlocks(next(), o.liveBlocks))
                return false;
        } else if (a == "--no-aubio")
            o.aubio = false;
        else if (a == "--offline")
            o.offline = true;
        else if (a == "--misses")
            o.misses = true;
        else if (a == "--no-whole-track")
            o.wholeTrack = false;
        else if (a == "--whole-misses")
            o.wholeMisses = true;
        else if (a == "--layer-groups")
            o.layerGroups = true;
        else if (a == "--tuning-layer-groups")
            o.tuningLayerGroups = true;
        else if (a == "--layer-noise")
            o.layerNoiseDb = static_cast<float>(std::atof(next().c_str()));
        else if (a == "--layer-apart")
            o.layerApart = std::max(0.05, std::atof(next().c_str()));
        else if (a == "--plain") {
            o.render.varyLevels = false;
            o.render.colourBleed = false;
        } else if (a == "--offset")
            o.render.offsetDb = static_cast<float>(std::atof(next().c_str()));
        else if (a == "--dark-cymbals")
            o.render.darkCymbalsHz = static_cast<float>(std::atof(next().c_str()));
        else if (a == "--dark-keeps-level")
            o.render.darkKeepsLevel = true;
        else if (a == "--hat-choke")
            o.render.hatChokeMs = static_cast<float>(std::atof(next().c_str()));
        else if (a == "--bleed-louder")
            o.render.bleedLouderDb = static_cast<float>(std::atof(next().c_str()));
        else if (a == "--ringing-toms")
            o.render.ringingTomsDbPerSecond = static_cast<float>(std::atof(next().c_str()));
        else if (a == "--bloom-cymbals")
            o.render.bloomCymbalsMs = static_cast<float>(std::atof(next().c_str()));
        else if (a == "--slow-toms")
            o.slowTomsMs = static_cast<float>(std::atof(next().c_str()));
        else if (a == "--peaks") {
            const std::string v = next();
            const auto comma = v.find(',');
            if (comma == std::string::npos)
                return false;
            o.render.peakLoDb = static_cast<float>(std::atof(v.substr(0, comma).c_str()));
            o.render.peakHiDb = static_cast<float>(std::atof(v.substr(comma + 1).c_str()));
        } else if (a == "--tune-floor")
            o.tuneFloor = true;
        else if (a == "--floor-lanes") {
            o.floorLanesGiven = true;
            std::stringstream s(next());
            std::string item;
            while (std::getline(s, item, ','))
                if (item != "none")
                    o.floorLanes.push_back(std::atoi(item.c_str()));
        }
        else if (a == "--bleed-reduction")
            o.bleedReduction = true;
        else if (a == "--bleed-modes") {
            o.bleedReduction = true;
            std::stringstream s(next());
            std::string item;
            for (int& m : o.bleedModes)
                if (std::getline(s, item, ','))
                    m = std::atoi(item.c_str());
        }
        else if (a == "--kits" || a == "--lanes") {
            std::stringstream s(next());
            std::string item;
            if (a == "--kits")
                o.kits.clear();
            else
                o.lanes.clear();
            while (std::getline(s, item, ','))
                if (a == "--kits")
                    o.kits.push_back(item);
                else
                    o.lanes.push_back(std::atoi(item.c_str()));
        } else if (a == "--kit-model") {
            o.streamSet = bench::readStreamSet(next());
            if (!o.streamSet)
                return false;
        } else if (a == "--stream-gate-level") {
            o.streamGateLevel = static_cast<float>(std::atof(next().c_str()));
        } else if (a == "--set") {
            const std::string kv = next();
            const auto eq = kv.find('=');
            if (eq == std::string::npos)
                return false;
            o.settings.emplace_back(kv.substr(0, eq), static_cast<float>(std::atof(kv.substr(eq + 1).c_str())));
        } else {
            return false;
        }
    }
    return o.tracks > 0 && o.seconds >= 5.0;
}

// ---- aubio, tuned on tracks the scores never see

// aubio's whole range: every onset function, its peak picker's threshold, its
// silence gate and its minimum inter-onset interval.
constexpr std::array<float, 10> kAubioThresholds{0.05f, 0.1f, 0.2f, 0.3f, 0.5f, 0.8f, 1.2f, 2.0f, 3.5f, 6.0f};
constexpr std::array<float, 7> kAubioSilences{-90.0f, -70.0f, -60.0f, -50.0f, -40.0f, -30.0f, -20.0f};
constexpr std::array<float, 7> kAubioIntervals{5.0f, 10.0f, 20.0f, 30.0f, 50.0f, 80.0f, 120.0f};

std::vector<AubioSetting> aubioGrid()
{
    std::vector<AubioSetting> grid;
    for (const std::string& m : aubioMethods())
        for (const float t : kAubioThresholds)
            for (const float silence : kAubioSilences)
                for (const float minioi : kAubioIntervals) {
                    AubioSetting s;
                    s.method = m;
                    s.threshold = t;
                    s.silenceDb = silence;
                    s.minioiMs = minioi;
                    s.window = 512;
                    s.hop = 64;
                    grid.push_back(s);
                }
    return grid;
}

// How many of a's note-ons b repeats: the same note and velocity within a
// millisecond, one to one, in order.
std::int64_t repeatedNotes(const std::vector<hostplay::Note>& a, const std::vector<hostplay::Note>& b, double rate)
{
    const auto slack = static_cast<std::int64_t>(0.001 * rate);
    std::int64_t same = 0;
    std::size_t j = 0;
    for (const hostplay::Note& x : a) {
        while (j < b.size() && b[j].frame < x.frame - slack)
            ++j;
        if (j < b.size() && std::llabs(b[j].frame - x.frame) <= slack && b[j].note == x.note && b[j].velocity == x.velocity) {
            ++same;
            ++j;
        }
    }
    return same;
}

// For each of a's note-ons, how far (ms) b's nearest note-on of the same
// note within 10 ms lies from it: how much a playback moved them.
void noteShifts(const std::vector<hostplay::Note>& a, const std::vector<hostplay::Note>& b, double rate, std::vector<double>& out)
{
    const auto reach = static_cast<std::int64_t>(0.010 * rate);
    for (const hostplay::Note& x : a) {
        std::int64_t best = reach + 1;
        for (const hostplay::Note& y : b)
            if (y.note == x.note && std::llabs(y.frame - x.frame) < std::llabs(best))
                best = y.frame - x.frame;
        if (std::llabs(best) <= reach)
            out.push_back(1000.0 * std::fabs(static_cast<double>(best)) / rate);
    }
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

std::vector<Detection> asDetections(const std::vector<std::int64_t>& frames)
{
    std::vector<Detection> d;
    for (const std::int64_t f : frames)
        d.push_back({f, -1.0f});
    return d;
}

struct AubioTuning {
    AubioSetting common;
    std::array<AubioSetting, kLanes> perLane{};
};

AubioTuning tuneAubio(const std::vector<Track>& tracks)
{
    const std::vector<AubioSetting> grid = aubioGrid();
    const std::size_t inner = kAubioSilences.size() * kAubioIntervals.size();
    std::vector<std::array<LaneScore, kLanes>> scores(grid.size());
    // Lanes side by side (four at a time): each lane's scores are its own.
    const auto tuneLane = [&](int lane) {
        const auto k = static_cast<std::size_t>(lane);
        for (const Track& t : tracks)
            // One aubio run per function and threshold; the gate and the
            // interval are applied to its proposals as aubio applies them.
            for (std::size_t g = 0; g < grid.size(); g += inner) {
                const std::vector<AubioProposal> proposals = aubioProposals(t.mics[k], t.rate, grid[g]);
                for (std::size_t j = g; j < g + inner; ++j)
                    scores[j][k].add(scoreLane(t.truth[k], asDetections(aubioKept(proposals, t.rate, grid[j])), lane, t.truth, t.rate));
            }
    };
    for (int first = 0; first < kLanes; first += 4) {
        std::vector<std::thread> workers;
        for (int lane = first; lane < std::min(kLanes, first + 4); ++lane)
            workers.emplace_back(tuneLane, lane);
        for (std::thread& w : workers)
            w.join();
    }
    AubioTuning tuning;
    double bestPooled = -1.0;
    std::array<double, kLanes> bestLane{};
    bestLane.fill(-1.0);
    for (std::size_t g = 0; g < grid.size(); ++g) {
        LaneScore pooled;
        for (int lane = 0; lane < kLanes; ++lane) {
            const auto k = static_cast<std::size_t>(lane);
            pooled.add(scores[g][k]);
            if (scores[g][k].f() > bestLane[k]) {
                bestLane[k] = scores[g][k].f();
                tuning.perLane[k] = grid[g];
            }
        }
        if (pooled.f() > bestPooled) {
            bestPooled = pooled.f();
            tuning.common = grid[g];
        }
    }
    // The gate and interval applied afterwards must give what aubio gives with them.
    if (!tracks.empty())
        for (int lane = 0; lane < kLanes; ++lane) {
            const auto k = static_cast<std::size_t>(lane);
            const AubioSetting& s = tuning.perLane[k];
            if (aubioKept(aubioProposals(tracks[0].mics[k], tracks[0].rate, s), tracks[0].rate, s) != aubioOnsets(tracks[0].mics[k], tracks[0].rate, s))
                std::fprintf(stderr, "aubio's gate and interval applied afterwards differ from aubio's own on %s (%s)\n",
                             kLaneNames[k], s.describe().c_str());
        }
    return tuning;
}

// ---- the processor

struct LaneKit {
    std::string path;
    std::string error;
};

LaneKit writeLaneKit(const LoadedKit& kit, int lane, const std::string& dir)
{
    const quality::Instrument& inst = kit.lanes[static_cast<std::size_t>(lane)].front();
    std::vector<hostplay::DrumSample> samples;
    for (std::size_t i = 0; i < inst.layers.size(); ++i)
        samples.push_back(hostplay::DrumSample{std::string(kLaneNames[static_cast<std::size_t>(lane)]) + "-" + std::to_string(i + 1),
                                               inst.layers[i].samples, kit.rate});
    LaneKit k;
    k.path = hostplay::writeKit(samples, dir, lane, std::string("bench-") + kit.label + "-" + kLaneNames[static_cast<std::size_t>(lane)], &k.error);
    return k;
}

struct LaneRun {
    std::vector<Detection> first, second, afterShortStop, afterLongStop;
    std::vector<hostplay::Note> notesA, notesC, notesD;
    int latency = 0;
    float floor = -1.0f;  // the input level the lane detector's level tests compare with
    float peakAfterStop = 0.0f;
    std::string detector;  // the lane detector's working values, for --misses
    std::vector<std::int64_t> aloneOnsets;  // the lane's onset detector run alone over the file: its trigger onsets
    std::string error;
};

// The working values the lane's detector runs with after the kit load.
std::string describeDetector(hostplay::HostPlayer& h, int lane)
{
    auto& engine = test::ProcessorAccess::engine(h.processor()).renderEngine;
    const auto& d = engine.lanes[static_cast<std::size_t>(lane)].render.detector;
    char text[512];
    std::snprintf(text, sizeof text, "kind %d preset %d threshold %.4f (%.1f dB) retrigger %d", d.config.kind, d.config.preset,
                  static_cast<double>(d.workingThreshold), 20.0 * std::log10(std::max(1e-9f, d.workingThreshold)),
                  d.preset.retriggerLength);
    std::string s = text;
    if (engine.passWiring != nullptr) {
        const auto& v = engine.passWiring->lanes[static_cast<std::size_t>(lane)];
        if (v.engine != nullptr && v.engine->production != nullptr)
            if (const auto* b = std::get_if<detect::OnsetDetectorB>(&v.engine->production->algorithm)) {
                const detect::DetectorBConfig& c = b->config();
                std::snprintf(text, sizeof text,
                              "; B: row %d threshold %.4f hold %d rearm %d settle %d ratio %.2f bandB %d quiet %d holdScale %.2f",
                              c.tableRow, static_cast<double>(c.threshold), c.holdLength, c.rearm, c.settle,
                              static_cast<double>(c.ratio), c.bandBOn ? 1 : 0, c.quietArming ? 1 : 0,
                              static_cast<double>(c.holdScale));
                s += text;
            }
    }
    return s;
}

std::vector<Detection> detectionsOf(const std::vector<hostplay::Note>& notes, int latency)
{
    std::vector<Detection> d;
    for (const hostplay::Note& n : notes)
        d.push_back({n.frame - latency, static_cast<float>(n.velocity) / 127.0f});
    std::sort(d.begin(), d.end(), [](const Detection& a, const Detection& b) { return a.frame < b.frame; });
    return d;
}

// A stop: the transport stopped for `seconds`, the position where asked; the
// poll runs and the message thread gets a little wall time per tick, as the
// background work of a stop would in a host. Several players stop together.
void stopFor(const std::vector<hostplay::HostPlayer*>& players, double seconds, std::int64_t position)
{
    hostplay::HostPlayer& first = *players.front();
    const std::int64_t tick = hostplay::pollFrames(first.rate());
    const auto frames = static_cast<std::int64_t>(seconds * first.rate());
    for (std::int64_t done = 0; done < frames; done += tick) {
        for (hostplay::HostPlayer* h : players)
            h->stop(std::min(tick, frames - done) / h->block() * h->block(), position);
        test::pumpFor(2);
    }
}

// One lane's processor (an instance with the lane's kit) and its run.
struct LanePlay {
    std::unique_ptr<hostplay::HostPlayer> host;
    int lane = 0;
    std::vector<float> file;  // the mic, whole blocks
    LaneRun run;
};

const detect::OnsetDetectorB* detectorB(hostplay::HostPlayer& h, int lane)
{
    auto& engine = test::ProcessorAccess::engine(h.processor()).renderEngine;
    if (engine.passWiring == nullptr)
        return nullptr;
    const auto& v = engine.passWiring->lanes[static_cast<std::size_t>(lane)];
    if (v.engine == nullptr || v.engine->production == nullptr)
        return nullptr;
    return std::get_if<detect::OnsetDetectorB>(&v.engine->production->algorithm);
}

// The processor of `lane` prepared, its kit loaded and its settings made;
// false with `run.error` set when the kit does not load.
// `extra`: parameters of this run on top of the options' (ids as given).
bool setUpLane(LanePlay& p, const std::vector<float>& mic, double rate, int lane, const std::string& kitPath, const Options& o,
               const std::vector<std::pair<std::string, float>>& extra)
{
    p.lane = lane;
    p.host = std::make_unique<hostplay::HostPlayer>(rate, 64);
    hostplay::HostPlayer& h = *p.host;
    LaneRun& r = p.run;
    h.tickPollEvery(hostplay::pollFrames(rate));
    h.prepare(o.offline);
    r.error = h.loadKit(lane, kitPath);
    if (!r.error.empty())
        return false;
    // "lane.<param>" sets the parameter of the lane being run; any other id as given.
    for (const auto& [id, value] : o.settings) {
        const std::string full = id.rfind("lane.", 0) == 0 ? std::string(kLaneNames[static_cast<std::size_t>(lane)]) + id.substr(4) : id;
        if (!h.setParameter(full, value))
            std::fprintf(stderr, "no parameter \"%s\"\n", full.c_str());
    }
    for (const auto& [id, value] : extra)
        if (!h.setParameter(id, value))
            std::fprintf(stderr, "no parameter \"%s\"\n", id.c_str());
    if (!o.settings.empty() || !extra.empty())
        h.saveAndRestore();
    r.latency = h.latency();
    auto& engine = test::ProcessorAccess::engine(h.processor()).renderEngine;
    if (const auto* b = detectorB(h, lane))
        r.floor = engine.lanes[static_cast<std::size_t>(lane)].render.detector.workingThreshold / b->config().gain;
    if (o.misses) {
        r.detector = describeDetector(h, lane);
        if (const auto* b = detectorB(h, lane)) {
            const auto& laneDetector = engine.lanes[static_cast<std::size_t>(lane)].render.detector;
            detect::DetectorBConfig c = b->config();
            c.threshold = laneDetector.config.threshold;
            detect::OnsetDetectorB alone;
            alone.prepare(c);
            alone.retune(laneDetector.workingThreshold, laneDetector.preset.retriggerLength, laneDetector.floorGiven == 0);
            for (std::size_t at = 0; at + 64 <= mic.size(); at += 64) {
                alone.process(mic.data() + at, mic.data() + at, 64);
                for (const detect::TriggerEvent& e : alone.triggers())
                    r.aloneOnsets.push_back(e.onset);
            }
        }
    }
    const auto n = static_cast<std::int64_t>(mic.size()) / 64 * 64;
    p.file.assign(mic.begin(), mic.begin() + n);

    if (o.floorLanesGiven) {
        const auto& v = engine.passWiring->lanes[static_cast<std::size_t>(lane)];
        if (const auto* b = detectorB(h, lane)) {
            detect::DetectorBConfig c = b->config();
            c.floorBelow = 0.0f;
            c.shapeRise = c.shapeMatch = c.shapeRescue = c.shapeLowestHz = 0.0f;
            if (std::find(o.floorLanes.begin(), o.floorLanes.end(), lane) != o.floorLanes.end())
                detect::trackLaneFloor(c, lane);
            v.engine->production->useDetectorB(c);
        }
    }
    if (o.streamSet) {
        r.error = bench::runLaneStreams(engine, *o.streamSet, rate, {lane}, o.streamGateLevel);
        if (!r.error.empty())
            return false;
    }
    return true;
}

// The playbacks, every player's block in turn as a host runs its tracks'
// instances (all files the same length); `firstOnly`: the first playback
// alone (a tuning run).
void playSequence(std::vector<LanePlay*>& plays, bool firstOnly)
{
    std::vector<hostplay::HostPlayer*> hosts;
    std::vector<const std::vector<float>*> files;
    for (LanePlay* p : plays) {
        hosts.push_back(p->host.get());
        files.push_back(&p->file);
    }
    const auto n = static_cast<std::int64_t>(plays.front()->file.size());
    const auto each = [&](const auto& body) {
        for (LanePlay* p : plays)
            body(*p->host, p->run);
    };
    const auto playAll = [&](std::int64_t from) { hostplay::playTogether(hosts, files, n, from); };
    std::vector<std::int64_t> a0(plays.size()), b0(plays.size()), b1(plays.size()), c0(plays.size()), c1(plays.size()),
        d0(plays.size()), d1(plays.size());
    const auto mark = [&](std::vector<std::int64_t>& at) {
        for (std::size_t i = 0; i < plays.size(); ++i)
            at[i] = plays[i]->host->frames();
    };
    mark(a0);
    playAll(0);
    // --kit-model: what became of each lane's stream detections in the first playback.
    for (LanePlay* p : plays) {
        auto& engine = test::ProcessorAccess::engine(p->host->processor()).renderEngine;
        if (engine.engineRecord != nullptr && engine.engineRecord->fronts[static_cast<std::size_t>(p->lane)].liveFrontOn != 0)
            std::fprintf(stderr, "  %s stream: %s\n", kLaneNames[static_cast<std::size_t>(p->lane)],
                         bench::describeLaneStream(engine, p->lane).c_str());
    }
    // A floor that follows the lane's hits: where it stands after the first playback.
    for (LanePlay* p : plays)
        if (const auto* b = detectorB(*p->host, p->lane))
            if (b->floorTracked())
                p->run.floor = b->levelFloor();
    if (firstOnly) {
        stopFor(hosts, 0.5, n);
        for (std::size_t i = 0; i < plays.size(); ++i) {
            LaneRun& r = plays[i]->run;
            r.notesA = plays[i]->host->notesBetween(a0[i], plays[i]->host->frames());
            r.first = detectionsOf(r.notesA, r.latency);
        }
        return;
    }
    mark(b0);
    playAll(n);  // the same file again, the transport running on
    mark(b1);
    std::vector<std::vector<hostplay::Note>> second(plays.size());
    for (std::size_t i = 0; i < plays.size(); ++i) {
        LaneRun& r = plays[i]->run;
        r.notesA = plays[i]->host->notesBetween(a0[i], b0[i] + r.latency);
        second[i] = plays[i]->host->notesBetween(b0[i], b1[i] + r.latency);
    }
    stopFor(hosts, 0.5, 0);
    mark(c0);
    each([](hostplay::HostPlayer& h, LaneRun&) { h.resetPeak(); });
    playAll(0);
    each([](hostplay::HostPlayer& h, LaneRun& r) { r.peakAfterStop = h.peak(); });
    mark(c1);
    stopFor(hosts, 3.0, n);
    mark(d0);
    playAll(0);
    mark(d1);
    stopFor(hosts, 0.5, n);
    // Note-ons of a playback come up to a latency after its last block; the
    // stop after it carries them.
    for (std::size_t i = 0; i < plays.size(); ++i) {
        LaneRun& r = plays[i]->run;
        hostplay::HostPlayer& h = *plays[i]->host;
        r.notesC = h.notesBetween(c0[i], std::min(c1[i] + r.latency, d0[i]));
        r.notesD = h.notesBetween(d0[i], d1[i] + r.latency);
        r.first = detectionsOf(r.notesA, r.latency);
        r.second = detectionsOf(second[i], r.latency);
        r.afterShortStop = detectionsOf(r.notesC, r.latency);
        r.afterLongStop = detectionsOf(r.notesD, r.latency);
    }
}

// One lane's processor alone over the mic.
LaneRun runLane(const std::vector<float>& mic, double rate, int lane, const std::string& kitPath, const Options& o,
                const std::vector<std::pair<std::string, float>>& extra = {}, bool firstOnly = false)
{
    LanePlay p;
    if (!setUpLane(p, mic, rate, lane, kitPath, o, extra))
        return p.run;
    std::vector<LanePlay*> plays{&p};
    playSequence(plays, firstOnly);
    return p.run;
}

// The threshold line as a user sets it once per lane: a distance over the
// lane's automatic floor (dB; the line's value against the lanes' own
// threshold, 0.187928), the one that scores best over the tuning tracks. It
// stays where it was set whatever the recording's level.
constexpr std::array<float, 13> kLineOverFloor{-12.0f, -9.0f, -6.0f, -4.0f, -2.0f, 0.0f, 2.0f,
                                               4.0f, 6.0f, 8.0f, 10.0f, 12.0f, 14.0f};

std::string floorId(int lane) { return std::string(kLaneNames[static_cast<std::size_t>(lane)]) + ".det.floor"; }

float lineAt(float overFloorDb) { return std::min(1.0f, 0.187928f * std::pow(10.0f, overFloorDb / 20.0f)); }

// A tuning track with the detector kits of the kit it was rendered from.
struct TuningTrack {
    Track track;
    const std::array<LaneKit, kLanes>* kits = nullptr;
};

std::array<float, kLanes> tuneLines(const std::vector<TuningTrack>& tracks, const Options& o)
{
    std::array<float, kLanes> best{};
    for (const int lane : o.lanes) {
        const auto k = static_cast<std::size_t>(lane);
        double bestF = -1.0;
        for (const float below : kLineOverFloor) {
            LaneScore s;
            for (const TuningTrack& tt : tracks) {
                const Track& t = tt.track;
                const std::array<LaneKit, kLanes>& kits = *tt.kits;
                const auto n = static_cast<std::int64_t>(t.mics[k].size()) / 64 * 64;
                std::vector<TruthHit> truth;
                for (const TruthHit& hit : t.truth[k])
                    if (hit.onset < n)
                        truth.push_back(hit);
                const LaneRun run = runLane(t.mics[k], t.rate, lane, kits[k].path, o, {{floorId(lane), lineAt(below)}}, true);
                s.add(scoreLane(truth, run.first, lane, t.truth, t.rate));
            }
            if (s.f() > bestF) {
                bestF = s.f();
                best[k] = below;
            }
        }
        std::fprintf(stderr, "threshold line of %s: %+.0f dB over the lane's floor (F %.3f on the tuning tracks)\n", kLaneNames[k],
                     static_cast<double>(best[k]), bestF);
    }
    return best;
}

// ---- the report

double peakDb(const std::vector<float>& mic, std::int64_t from, std::int64_t to)
{
    float p = 0.0f;
    for (std::int64_t k = std::max<std::int64_t>(0, from); k < std::min<std::int64_t>(to, static_cast<std::int64_t>(mic.size())); ++k)
        p = std::max(p, std::fabs(mic[static_cast<std::size_t>(k)]));
    return 20.0 * std::log10(std::max(1e-9f, p));
}

// Each missed hit of the first playback (time, velocity, kind, the close mic's
// peak over its first 10 ms and over the 10 ms before it, the gap to the
// lane's previous hit) and each false note-on (time, velocity, the peak around
// it, the nearest own hit).
void printMisses(const std::string& kit, int track, int lane, const std::vector<float>& mic, const Track& t,
                 const std::vector<TruthHit>& truth, const LaneRun& run)
{
    const double rate = t.rate;
    const auto ms = [rate](std::int64_t frames) { return 1000.0 * static_cast<double>(frames) / rate; };
    const auto tol = static_cast<std::int64_t>(0.010 * rate);
    const auto w10 = static_cast<std::int64_t>(0.010 * rate);
    std::printf("[%s t%d %s] %s; alone %zu triggers for %zu hits, %zu note-ons\n", kit.c_str(), track + 1,
                kLaneNames[static_cast<std::size_t>(lane)], run.detector.c_str(), run.aloneOnsets.size(), truth.size(),
                run.first.size());
    if (const char* dump = std::getenv("KV6_QUALITY_DUMP")) {
        const std::string name = std::string(dump) + "/" + kit + "-t" + std::to_string(track + 1) + "-" + kLaneNames[static_cast<std::size_t>(lane)];
        if (FILE* f = std::fopen((name + ".f32").c_str(), "wb")) {
            std::fwrite(mic.data(), sizeof(float), mic.size(), f);
            std::fclose(f);
        }
        if (FILE* f = std::fopen((name + ".truth").c_str(), "w")) {
            for (const TruthHit& h : truth)
                std::fprintf(f, "%lld %.3f %u %d\n", static_cast<long long>(h.onset), static_cast<double>(h.velocity), h.flags, h.instrument);
            std::fclose(f);
        }
    }
    std::vector<bool> used(run.first.size(), false);
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const TruthHit& hit = truth[i];
        bool found = false;
        for (std::size_t d = 0; d < run.first.size() && !found; ++d)
            if (!used[d] && std::llabs(run.first[d].frame - hit.onset) <= tol)
                used[d] = found = true;
        if (found) {
            // A found hit whose note-on comes more than 2 ms early: how early,
            // and what sounded on the mic over the 10 ms before it.
            for (std::size_t d = 0; d < run.first.size(); ++d)
                if (used[d] && std::llabs(run.first[d].frame - hit.onset) <= tol && run.first[d].frame < hit.onset - 2 * w10 / 10)
                    std::printf("  early %8.3f s vel %.2f flags %02x by %6.2f ms peak %6.1f dB before %6.1f dB gap %7.1f ms\n",
                                static_cast<double>(hit.onset) / rate, static_cast<double>(hit.velocity), hit.flags,
                                ms(hit.onset - run.first[d].frame), peakDb(mic, hit.onset, hit.onset + w10),
                                peakDb(mic, hit.onset - w10, hit.onset), i > 0 ? ms(hit.onset - truth[i - 1].onset) : -1.0);
            continue;
        }
        std::int64_t alone = INT64_MAX;
        for (const std::int64_t a : run.aloneOnsets)
            if (std::llabs(a - hit.onset) < std::llabs(alone))
                alone = a - hit.onset;
        std::printf("  miss %8.3f s vel %.2f flags %02x inst %d peak %6.1f dB before %6.1f dB gap %7.1f ms  alone %+8.1f ms\n",
                    static_cast<double>(hit.onset) / rate, static_cast<double>(hit.velocity), hit.flags, hit.instrument,
                    peakDb(mic, hit.onset, hit.onset + w10), peakDb(mic, hit.onset - w10, hit.onset),
                    i > 0 ? ms(hit.onset - truth[i - 1].onset) : -1.0, alone == INT64_MAX ? 9999.0 : ms(alone));
    }
    for (std::size_t d = 0; d < run.first.size(); ++d) {
        if (used[d])
            continue;
        const std::int64_t f = run.first[d].frame;
        std::int64_t nearest = INT64_MAX;
        for (const TruthHit& hit : truth)
            if (std::llabs(hit.onset - f) < std::llabs(nearest))
                nearest = hit.onset - f;
        std::printf("  false %7.3f s vel %.2f peak %6.1f dB nearest own hit %+8.1f ms\n", static_cast<double>(f) / rate,
                    static_cast<double>(run.first[d].velocity), peakDb(mic, f, f + w10),
                    nearest == INT64_MAX ? 0.0 : ms(nearest));
    }
}

struct KitTotals {
    std::array<LaneScore, kLanes> first, second, shortStop, longStop, aubioCommon, aubioLane;
    std::array<std::int64_t, kLanes> runs{}, sameAfterShort{}, sameAfterLong{}, silentAfterStop{};
    std::array<std::int64_t, kLanes> notesA{}, repeatedShort{}, repeatedLong{};
    std::array<std::vector<double>, kLanes> shiftAfterShort;  // |note-on time after the short stop - first playback's|, ms
    std::array<float, kLanes> quietestAfterStop{};  // the lowest main output peak of a playback after the short stop
    // Playbacks (A, C, D) whose first hit was missed: its peak below the level
    // the lane detector's level tests compare with, or not; one line each.
    std::array<std::int64_t, kLanes> firstMissedBelowFloor{}, firstMissedAbove{};
    std::vector<std::string> firstMissed;
    // Mics whose peak lies over full scale (--offset, --peaks): the detector
    // clamps its input to [-1, 1], so their loudest strokes come out flattened.
    std::array<std::int64_t, kLanes> overFullScale{};
    // Per track and lane: the hits, the note-ons and the hits found of the
    // first playback (see noteTrackLane).
    std::vector<std::string> thinLanes;
    std::array<std::int64_t, kLanes> thinCount{}, idleNotes{};
    KitTotals() { quietestAfterStop.fill(1e9f); }
};

// A track's lane that sent fewer note-ons than half its hits, or found fewer
// than half of them (a lane fallen silent), one line each; and the note-ons
// of lanes whose drum the track never plays.
void noteTrackLane(KitTotals& t, const std::string& kit, int track, int lane, const LaneScore& s)
{
    const auto k = static_cast<std::size_t>(lane);
    if (s.truths == 0) {
        t.idleNotes[k] += s.detections;
        return;
    }
    if (2 * s.detections >= s.truths && 2 * s.matched >= s.truths)
        return;
    ++t.thinCount[k];
    char line[160];
    std::snprintf(line, sizeof line, "  %s t%d %-6s %lld note-ons for %lld hits, %lld found", kit.c_str(), track + 1, kLaneNames[k],
                  static_cast<long long>(s.detections), static_cast<long long>(s.truths), static_cast<long long>(s.matched));
    t.thinLanes.emplace_back(line);
}

void printTrackLanes(const KitTotals& t, const Options& o)
{
    std::printf("\nTracks on which a lane sent or found fewer than half its hits:");
    for (const int lane : o.lanes)
        std::printf(" %s %lld", kLaneNames[static_cast<std::size_t>(lane)], static_cast<long long>(t.thinCount[static_cast<std::size_t>(lane)]));
    std::printf("\n");
    for (const std::string& line : t.thinLanes)
        std::printf("%s\n", line.c_str());
    std::printf("Note-ons on tracks that never play the lane's drum:");
    for (const int lane : o.lanes)
        std::printf(" %s %lld", kLaneNames[static_cast<std::size_t>(lane)], static_cast<long long>(t.idleNotes[static_cast<std::size_t>(lane)]));
    std::printf("\n");
}

// A playback whose first hit was missed: counted by whether the hit's peak
// over its first 10 ms lies below the lane detector's floor, and described.
void noteFirstHit(KitTotals& t, const std::string& kit, int track, int lane, const char* playback, const LaneScore& s,
                  const std::vector<TruthHit>& truth, const std::vector<float>& mic, float floor, double rate)
{
    if (truth.empty() || s.firstFound)
        return;
    const TruthHit& hit = truth.front();
    const double peak = peakDb(mic, hit.onset, hit.onset + static_cast<std::int64_t>(0.010 * rate));
    const double floorDb = floor > 0.0f ? 20.0 * std::log10(floor) : -200.0;
    const auto k = static_cast<std::size_t>(lane);
    ++(peak < floorDb ? t.firstMissedBelowFloor[k] : t.firstMissedAbove[k]);
    char line[256];
    std::snprintf(line, sizeof line, "  %s t%d %-6s %s: %8.3f s vel %.2f flags %02x peak %6.1f dB, floor %6.1f dB", kit.c_str(),
                  track + 1, kLaneNames[k], playback, static_cast<double>(hit.onset) / rate, static_cast<double>(hit.velocity),
                  hit.flags, peak, floorDb);
    t.firstMissed.emplace_back(line);
}

void printRow(const char* name, const LaneScore& s, const LaneScore& aubioCommon, const LaneScore& aubioLane, bool aubio,
              double rate)
{
    const auto percent = [](std::int64_t part, std::int64_t all) {
        return all > 0 ? std::to_string(static_cast<int>(100.0 * static_cast<double>(part) / static_cast<double>(all) + 0.5)) + "%"
                       : std::string("-");
    };
    std::printf("%-7s %5lld %5lld %4.2f  %.3f %.3f %.3f  %+6.2f %+6.2f %5.2f  %5s %5s  %4lld/%-4lld %5s  %5.1f%% %+6.1f  %lld/%lld  %+5.2f",
                name, static_cast<long long>(s.truths), static_cast<long long>(s.detections),
                s.truths > 0 ? static_cast<double>(s.detections) / static_cast<double>(s.truths) : 0.0, s.precision(), s.recall(),
                s.f(), s.medianError(), s.meanError(), s.medianAbsError(), percent(s.ghostsFound, s.ghosts).c_str(),
                percent(s.softFound, s.soft).c_str(), static_cast<long long>(s.falseNearOther), static_cast<long long>(s.falseHits),
                percent(s.falseNearOther, s.falseHits).c_str(),
                s.detections > 0 ? 100.0 * static_cast<double>(s.early) / static_cast<double>(s.detections) : 0.0,
                1000.0 * static_cast<double>(s.earliestSamples) / rate, static_cast<long long>(s.firstHitsFound),
                static_cast<long long>(s.firstHits), s.velocityCorrelation());
    if (aubio)
        std::printf("   %.3f %.3f  %+6.2f", aubioCommon.f(), aubioLane.f(), aubioLane.medianError());
    std::printf("\n");
}

// Each miss and false note-on of the first playback by its cause.
void printCauses(const KitTotals& t, const Options& o)
{
    std::printf("\nMisses and false note-ons of the first playback by cause:\n");
    std::printf("%-7s %6s %5s %5s %5s %6s %5s   %6s %6s %5s %5s %5s   %s\n", "lane", "missed", "late", "early", "floor",
                "masked", "other", "false", "placed", "bleed", "own", "other", "F with the placed ones matched");
    LaneScore pooled;
    const auto row = [](const char* name, const LaneScore& s) {
        // A placed hit counted as found: its miss and its false note-on go.
        LaneScore placed = s;
        placed.matched += s.missLate + s.missEarly;
        std::printf("%-7s %6lld %5lld %5lld %5lld %6lld %5lld   %6lld %6lld %5lld %5lld %5lld   %.3f\n", name,
                    static_cast<long long>(s.truths - s.matched), static_cast<long long>(s.missLate),
                    static_cast<long long>(s.missEarly), static_cast<long long>(s.missBelowFloor),
                    static_cast<long long>(s.missMasked), static_cast<long long>(s.missOther),
                    static_cast<long long>(s.falseHits), static_cast<long long>(s.falsePlaced),
                    static_cast<long long>(s.falseBleed), static_cast<long long>(s.falseOwn),
                    static_cast<long long>(s.falseOther), placed.f());
    };
    for (const int lane : o.lanes) {
        const auto k = static_cast<std::size_t>(lane);
        row(kLaneNames[k], t.first[k]);
        pooled.add(t.first[k]);
    }
    row("pooled", pooled);
    std::printf("late/early: a false note-on 10-30 ms after/before the hit (heard, placed beyond the tolerance); floor:\n"
                "the mic's peak over the hit's first 10 ms below the level the lane detector's level tests compare with;\n"
                "masked: the lane's previous hit within 300 ms before it; bleed: within 15 ms after (5 ms before) another\n"
                "drum's hit; own: 25 ms to 1 s after the lane's own hit.\n");
}

void printKit(const std::string& label, std::uint32_t rate, const KitTotals& t, const Options& o, const AubioTuning* tuning)
{
    const bool aubio = tuning != nullptr;
    std::printf("\nKit %s at %u Hz: %d tracks of %.0f s, 64-frame blocks, matched within +-10 ms\n", label.c_str(), rate, o.tracks,
                o.seconds);
    std::int64_t over = 0, mics = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        over += t.overFullScale[static_cast<std::size_t>(lane)];
        mics += t.runs[static_cast<std::size_t>(lane)];
    }
    if (over > 0)
        std::printf("%lld of %lld mics peak over full scale (clamped to [-1, 1] before detection)\n", static_cast<long long>(over),
                    static_cast<long long>(mics));
    if (o.bleedReduction) {
        std::printf("Bleed reduction: the six processors together on one bus, \"bleed.mode\"");
        for (int lane = 0; lane < kLanes; ++lane)
            std::printf(" %s %s", kLaneNames[static_cast<std::size_t>(lane)],
                        o.bleedModes[static_cast<std::size_t>(lane)] == 1 ? "SEND" : o.bleedModes[static_cast<std::size_t>(lane)] >= 2 ? "RECEIVE" : "OFF");
        std::printf("\n");
    }
    std::printf("%-7s %5s %5s %4s  %5s %5s %5s  %6s %6s %5s  %5s %5s  %-9s %5s  %6s %6s  %5s  %5s", "lane", "hits", "notes", "n/h",
                "P", "R", "F", "med", "mean", "|med|", "ghost", "soft", "false", "bleed", "early", "min", "first", "vel r");
    if (aubio)
        std::printf("   %5s %5s  %6s", "aubio", "tuned", "med");
    std::printf("\n");
    LaneScore pooled, pooledCommon, pooledLane;
    for (const int lane : o.lanes) {
        const auto k = static_cast<std::size_t>(lane);
        printRow(kLaneNames[k], t.first[k], t.aubioCommon[k], t.aubioLane[k], aubio, rate);
        pooled.add(t.first[k]);
        pooledCommon.add(t.aubioCommon[k]);
        pooledLane.add(t.aubioLane[k]);
    }
    printRow("pooled", pooled, pooledCommon, pooledLane, aubio, rate);
    if (aubio) {
        std::printf("aubio, one setting for all lanes: %s\n", tuning->common.describe().c_str());
        for (const int lane : o.lanes)
            std::printf("aubio, %s: %s\n", kLaneNames[static_cast<std::size_t>(lane)],
                        tuning->perLane[static_cast<std::size_t>(lane)].describe().c_str());
    }
    std::printf("n/h: note-ons per hit; errors in ms (note-on less the latency, minus the hit's onset, the first sample at\n"
                "2 %% of its sample's peak); ghost: snare ghost notes found (velocity 0.08-0.25); soft: hits below half velocity\n"
                "found; false: false hits within 15 ms after (5 ms before) another drum's hit / all false hits; early: note-ons\n"
                "more than 2 ms before their hit (min: the earliest, ms); first: playbacks whose first hit was found (A, C, D);\n"
                "vel r: correlation of note velocity with the played velocity; aubio: F with one setting for all lanes and with\n"
                "its own per lane (tuned on other tracks), its median error.\n");
    printCauses(t, o);
    std::printf("\nSecond copy without a stop (B), and after the stops (C: 0.5 s, D: 3 s), F per lane:\n");
    std::printf("%-7s %6s %6s %6s %6s   %s\n", "lane", "A", "B", "C", "D",
                "A's note-ons repeated after the short / long stop (same note and velocity within 1 ms), playbacks\n"
                "                                    repeated whole, playbacks silent after a stop, the lowest main\n"
                "                                    output peak of a playback after the short stop (of the tracks with this drum); how far the\n"
                "                                    short stop moved A's note-ons (ms: median, 95th percentile, most)");
    for (const int lane : o.lanes) {
        const auto k = static_cast<std::size_t>(lane);
        std::printf("%-7s %6.3f %6.3f %6.3f %6.3f   %lld / %lld of %lld, runs %lld and %lld of %lld, %lld silent, peak %.2f, moved %.2f %.2f %.2f\n", kLaneNames[k],
                    t.first[k].f(), t.second[k].f(), t.shortStop[k].f(), t.longStop[k].f(),
                    static_cast<long long>(t.repeatedShort[k]), static_cast<long long>(t.repeatedLong[k]),
                    static_cast<long long>(t.notesA[k]), static_cast<long long>(t.sameAfterShort[k]),
                    static_cast<long long>(t.sameAfterLong[k]), static_cast<long long>(t.runs[k]),
                    static_cast<long long>(t.silentAfterStop[k]), t.quietestAfterStop[k] < 1e9f ? static_cast<double>(t.quietestAfterStop[k]) : 0.0,
                    percentile(t.shiftAfterShort[k], 0.5), percentile(t.shiftAfterShort[k], 0.95), percentile(t.shiftAfterShort[k], 1.0));
    }
    std::printf("\nPlaybacks (A, C, D) whose first hit was missed, its peak over its first 10 ms below / above the lane\n"
                "detector's floor:");
    for (const int lane : o.lanes)
        std::printf(" %s %lld/%lld", kLaneNames[static_cast<std::size_t>(lane)],
                    static_cast<long long>(t.firstMissedBelowFloor[static_cast<std::size_t>(lane)]),
                    static_cast<long long>(t.firstMissedAbove[static_cast<std::size_t>(lane)]));
    std::printf("\n");
    for (const std::string& line : t.firstMissed)
        std::printf("%s\n", line.c_str());
}

void printTargets(const std::vector<KitTotals>& kits, const Options& o, bool aubio)
{
    LaneScore pooled;
    bool lanesOk = true, kickSnareOk = true, firstOk = true, firstAboveOk = true, sameOk = true;
    std::int64_t early = 0;
    for (const KitTotals& t : kits)
        for (const int lane : o.lanes) {
            const auto k = static_cast<std::size_t>(lane);
            pooled.add(t.first[k]);
            lanesOk = lanesOk && t.first[k].f() >= 0.80;
            if (lane <= 1)
                kickSnareOk = kickSnareOk && t.first[k].f() >= 0.97;
            early += t.first[k].early;
            firstOk = firstOk && t.first[k].firstHitsFound + t.shortStop[k].firstHitsFound + t.longStop[k].firstHitsFound ==
                                     t.first[k].firstHits + t.shortStop[k].firstHits + t.longStop[k].firstHits;
            firstAboveOk = firstAboveOk && t.firstMissedAbove[k] == 0;
            sameOk = sameOk && t.sameAfterShort[k] == t.runs[k] && t.sameAfterLong[k] == t.runs[k];
        }
    const auto mark = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("\nTargets (both kits):\n");
    LaneScore placed = pooled;
    placed.matched += pooled.missLate + pooled.missEarly;
    std::printf("  pooled F >= 0.90: %.3f, %s (%.3f with the note-ons placed 10-30 ms off in time)\n", pooled.f(),
                mark(pooled.f() >= 0.90), placed.f());
    std::printf("  kick and snare F >= 0.97: %s\n", mark(kickSnareOk));
    std::printf("  no lane below F 0.80: %s\n", mark(lanesOk));
    std::printf("  median |error| <= 1 ms: %.2f ms, %s\n", pooled.medianAbsError(), mark(pooled.medianAbsError() <= 1.0));
    std::printf("  no note-on earlier than 2 ms before its hit: %lld early, %s\n", static_cast<long long>(early), mark(early == 0));
    std::printf("  the first hit of every playback found: %s (above the lane detector's floor: %s)\n", mark(firstOk),
                mark(firstAboveOk));
    std::printf("  the same note-ons after a stop: %s\n", mark(sameOk));
    // Beside the fair aubio: its best single setting over all lanes, and its own per lane.
    LaneScore common, perLane;
    bool cymbalsOk = true, precisionOk = true;
    for (const KitTotals& t : kits)
        for (const int lane : o.lanes) {
            const auto k = static_cast<std::size_t>(lane);
            common.add(t.aubioCommon[k]);
            perLane.add(t.aubioLane[k]);
            const LaneScore& s = t.first[k];
            if ((lane == 4 || lane == 5) && s.truths > 0)
                cymbalsOk = cymbalsOk && static_cast<double>(s.detections) <= 1.2 * static_cast<double>(s.truths);
            if ((lane == 0 || lane == 3) && s.detections > 0)
                precisionOk = precisionOk && s.precision() >= 0.97;
        }
    if (aubio) {
        std::printf("  pooled F >= the fair aubio's best single setting: %.3f against %.3f, %s\n", pooled.f(), common.f(),
                    mark(pooled.f() >= common.f()));
        for (std::size_t i = 0; i < kits.size(); ++i) {
            LaneScore mine, theirs;
            for (const int lane : o.lanes) {
                mine.add(kits[i].first[static_cast<std::size_t>(lane)]);
                theirs.add(kits[i].aubioLane[static_cast<std::size_t>(lane)]);
            }
            std::printf("  kit %zu: pooled F %.3f, per-lane tuned aubio %.3f (ratio %.3f)\n", i + 1, mine.f(), theirs.f(),
                        theirs.f() > 0.0 ? mine.f() / theirs.f() : 0.0);
        }
    }
    std::printf("  ride and crash <= 1.2 note-ons per hit: %s\n", mark(cymbalsOk));
    std::printf("  kick and tom precision >= 0.97: %s\n", mark(precisionOk));
    std::printf("  median |error| <= 0.3 ms: %.2f ms, %s\n", pooled.medianAbsError(), mark(pooled.medianAbsError() <= 0.3));
}


// ---- --layer-groups: which dynamics group of a starter kit each stroke plays

// The starter kits' kick and snare (the instruments the starter-kit builder
// takes first), each written as the builder writes it: one dynamics group per
// layer, up to eight.
std::vector<KitSpec> starterLayerKits()
{
    std::vector<KitSpec> kits;
    for (const auto& [label, folder, kick, snare] :
         std::vector<std::array<const char*, 4>>{{"S1", "The Black Pearl 1.0", "Pearl Kick", "Pearl Snare"},
                                                 {"S2", "Millo_MultiLayered2", "Kick", "Snare Jazz"},
                                                 {"S3", "Audiophob", "Kick", "Snare Jazz"}}) {
        KitSpec k;
        k.label = label;
        k.folder = folder;
        k.instruments[0] = {kick};
        k.instruments[1] = {snare};
        kits.push_back(k);
    }
    return kits;
}

// A close-mic take of one instrument's own layers: soft (its quietest group),
// medium (its middle one) and hard (its loudest) strokes in a groove, `apartSeconds`
// apart, at a gain that puts the hard strokes' peak at `loudestDb` dBFS,
// through a processor in `inputMode` (0 Live, 1 Drum) with the instrument's
// kit in its lane, over white noise `noiseDb` under that peak (0: none); per stroke kind, the strokes that played a sample of
// their own group, of all, and those that played none (not detected: the level mapping never saw them).
struct GroupScore {
    std::array<int, 3> right{}, all{}, none{};
};

GroupScore playGroups(const quality::Instrument& inst, std::uint32_t rate, int lane, float loudestDb, float inputMode, float noiseDb,
                      double apartSeconds)
{
    GroupScore score;
    const std::size_t n = inst.layers.size();
    const auto groups = static_cast<std::size_t>(std::min<std::size_t>(n, lib::kMaxDynamicGroups));
    // The writer's groups: equal counts by peak, quietest first.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return inst.layers[a].peak < inst.layers[b].peak; });
    std::vector<std::size_t> group(n);
    for (std::size_t r = 0; r < n; ++r)
        group[order[r]] = r * groups / n;
    std::vector<hostplay::DrumSample> samples;
    for (std::size_t i = 0; i < n; ++i)
        samples.push_back({std::string(kLaneNames[static_cast<std::size_t>(lane)]) + "-" + std::to_string(i + 1), inst.layers[i].samples, rate});
    std::vector<lib::NamedRecording> recordings;
    for (const hostplay::DrumSample& d : samples)
        recordings.push_back(hostplay::namedRecording(d));
    lib::ImportOptions o;
    o.kitName = o.fileStem = "layers-" + std::string(kLaneNames[static_cast<std::size_t>(lane)]);
    o.drumClass = hostplay::laneDrumClass(lane);
    o.dynamicGroups = static_cast<std::int32_t>(groups);
    o.autoTrim = 0;
    const lib::WriteZemResult written = lib::writeZemFromSamples(recordings, test::makeTempDir("layer-groups"), o);
    if (!written.ok) {
        std::fprintf(stderr, "%s: %s\n", inst.name.c_str(), written.error.c_str());
        return score;
    }
    // Soft, medium and hard: a layer of the quietest, the middle and the loudest group.
    const std::array<std::size_t, 3> layerOf{order.front(), order[n / 2], order.back()};
    constexpr std::array<int, 20> kGroove{2, 0, 1, 2, 0, 2, 1, 0, 2, 1, 0, 2, 1, 2, 0, 1, 2, 0, 1, 2};
    const auto apart = static_cast<std::size_t>(apartSeconds * rate);
    std::vector<float> take(apart * (2 * kGroove.size() + 2), 0.0f);
    const float hardPeak = inst.layers[layerOf[2]].peak;
    const float gain = hardPeak > 0.0f ? std::pow(10.0f, loudestDb / 20.0f) / hardPeak : 0.0f;
    std::vector<int> planted;
    for (std::size_t i = 0; i < 2 * kGroove.size(); ++i) {
        const int kind = kGroove[i % kGroove.size()];
        planted.push_back(kind);
        const std::vector<float>& v = inst.layers[layerOf[static_cast<std::size_t>(kind)]].samples;
        for (std::size_t j = 0; j < v.size() && apart / 2 + i * apart + j < take.size(); ++j)
            take[apart / 2 + i * apart + j] += gain * v[j];
    }
    if (noiseDb < 0.0f) {
        // White noise of that level (RMS) under the hard strokes' peak.
        std::minstd_rand random(11u);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float amplitude = std::sqrt(3.0f) * std::pow(10.0f, (loudestDb + noiseDb) / 20.0f);
        for (float& v : take)
            v += amplitude * u(random);
    }
    hostplay::HostPlayer h(rate, 64);
    h.tickPollEvery(hostplay::pollFrames(rate));
    h.prepare();
    if (const std::string error = h.loadKit(lane, written.path); !error.empty()) {
        std::fprintf(stderr, "%s: %s\n", inst.name.c_str(), error.c_str());
        return score;
    }
    h.setParameter("input.mode", inputMode);
    h.tickPoll();
    render::SampleLog& log = test::ProcessorAccess::engine(h.processor()).renderEngine.passWiring->lanes[static_cast<std::size_t>(lane)].engine->sampleLog;
    log.enabled.store(1);
    std::vector<render::SampleLogEntry> played;
    std::uint64_t read = log.writeCount.load();
    h.afterBlock = [&](std::int64_t) {
        for (const std::uint64_t written = log.writeCount.load(); read < written; ++read)
            played.push_back(log.entries[read % log.entries.size()]);
    };
    h.playFrom(take, 0);
    h.afterBlock = nullptr;
    // Each stroke and the sample that started nearest it (within 50 ms after
    // the latency); none: wrong.
    const auto reach = static_cast<std::int64_t>(0.05 * rate);
    for (std::size_t i = 0; i < planted.size(); ++i) {
        const auto kind = static_cast<std::size_t>(planted[i]);
        ++score.all[kind];
        const auto at = static_cast<std::int64_t>(apart / 2 + i * apart) + h.latency();
        std::int32_t s = 0;
        std::int64_t best = reach;
        for (const render::SampleLogEntry& e : played)
            if (std::llabs(e.position - at) <= best) {
                best = std::llabs(e.position - at);
                s = e.sample;
            }
        score.right[kind] += s >= 1 && static_cast<std::size_t>(s) <= n && group[static_cast<std::size_t>(s - 1)] == group[layerOf[kind]] ? 1 : 0;
        score.none[kind] += s == 0 ? 1 : 0;
    }
    return score;
}

// The multi-layer kicks and toms (three layers or more) of the kits level
// rules are chosen on; the kits that only score are not among them.
std::vector<KitSpec> tuningLayerKits()
{
    std::vector<KitSpec> kits;
    const auto add = [&](const char* label, const char* folder, std::vector<std::string> kicks, std::vector<std::string> toms) {
        KitSpec k;
        k.label = label;
        k.folder = folder;
        k.instruments[0] = std::move(kicks);  // kick lane
        k.instruments[3] = std::move(toms);  // toms lane
        kits.push_back(k);
    };
    add("T1", "Millo_MultiLayered2", {"Kick"}, {"Tom Low", "Tom Mid", "Tom Hi"});
    add("T2", "ColomboAcousticDrumkit", {"BassDrum"}, {});
    add("C1", "Millo_MultiLayered3", {"Kick"}, {"Tom Low", "Tom Mid", "Tom Hi"});
    add("C2", "BJA_Pacific", {"BassDrum"}, {"Tom", "Floor Tom"});
    return kits;
}

// Per kit and instrument (every one its kit entry lists on `lanes`), at four mic
// levels, the share of each stroke kind playing its own group in Drum and
// Live mode; with `totals`, the strokes right of all per mode and kind.
// `noiseDb` < 0: over a noise floor that far under the hard strokes' peak.
int runLayerGroups(const std::vector<KitSpec>& kits, std::initializer_list<int> lanes, bool totals, float noiseDb, double apartSeconds)
{
    std::printf("Each stroke of a close-mic take of the instrument's own layers (soft: its quietest group, medium:\n"
                "its middle one, hard: its loudest; 40 strokes) playing a sample of its own group, by the level of\n"
                "the take's hard strokes, in Drum and Live mode; unplayed: the strokes of each kind that played\n"
                "no sample at all (the detector took no hit for them, so no level mapping could place them):\n");
    if (noiseDb < 0.0f)
        std::printf("(over white noise %.0f dB under the hard strokes' peak)\n", static_cast<double>(noiseDb));
    std::printf("(strokes %.2f s apart)\n", apartSeconds);
    std::printf("%-22s %-12s %6s %7s  %-17s %-17s  %s\n", "kit", "instrument", "groups", "peak", "Drum soft/med/hard", "Live soft/med/hard",
                "unplayed Drum, Live");
    int worst = 100;
    std::array<GroupScore, 2> sum{};  // Drum, Live
    for (const KitSpec& spec : kits) {
        const LoadedKit kit = loadKit(spec);
        if (!kit.error.empty()) {
            std::fprintf(stderr, "kit %s: %s\n", spec.folder.c_str(), kit.error.c_str());
            continue;
        }
        for (const int lane : lanes)
            for (const quality::Instrument& inst : kit.lanes[static_cast<std::size_t>(lane)])
                for (const float loudest : {-18.0f, -12.0f, -6.0f, -1.0f}) {
                    std::printf("%-22s %-12s %6zu %5.0f dB", spec.folder.c_str(), inst.name.c_str(),
                                std::min<std::size_t>(inst.layers.size(), lib::kMaxDynamicGroups), static_cast<double>(loudest));
                    std::array<GroupScore, 2> row{};
                    for (const float mode : {1.0f, 0.0f}) {
                        const GroupScore g = playGroups(inst, kit.rate, lane, loudest, mode, noiseDb, apartSeconds);
                        row[mode > 0.5f ? 0 : 1] = g;
                        std::printf("  ");
                        for (std::size_t k = 0; k < 3; ++k) {
                            const int pct = g.all[k] > 0 ? (100 * g.right[k] + g.all[k] / 2) / g.all[k] : 0;
                            worst = std::min(worst, pct);
                            std::printf("%3d%%%s", pct, k < 2 ? " " : "");
                            GroupScore& s = sum[mode > 0.5f ? 0 : 1];
                            s.right[k] += g.right[k];
                            s.all[k] += g.all[k];
                            s.none[k] += g.none[k];
                        }
                    }
                    std::printf("  %2d/%d/%d, %d/%d/%d\n", row[0].none[0], row[0].none[1], row[0].none[2], row[1].none[0], row[1].none[1],
                                row[1].none[2]);
                    std::fflush(stdout);
                }
    }
    if (totals)
        for (std::size_t m = 0; m < 2; ++m)
            std::printf("%s strokes right of all (soft/medium/hard): %d/%d %d/%d %d/%d, %d of %d\n", m == 0 ? "Drum" : "Live",
                        sum[m].right[0], sum[m].all[0], sum[m].right[1], sum[m].all[1], sum[m].right[2], sum[m].all[2],
                        sum[m].right[0] + sum[m].right[1] + sum[m].right[2], sum[m].all[0] + sum[m].all[1] + sum[m].all[2]);
    if (totals)
        for (std::size_t m = 0; m < 2; ++m)
            std::printf("%s strokes that played no sample (soft/medium/hard): %d %d %d\n", m == 0 ? "Drum" : "Live", sum[m].none[0],
                        sum[m].none[1], sum[m].none[2]);
    std::printf("fewest strokes of one kind playing their own group: %d%% (target: at least 90%%)\n", worst);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--tracks N] [--seconds S] [--kits A,B] [--lanes 0,1,...] [--tune-tracks N] [--no-aubio]\n"
                             "          [--offline] [--seed N] [--set <lane>.<param>=<value>]... [--plain] [--peaks LO,HI]\n"
                             "          [--offset DB] [--dark-cymbals HZ] [--dark-keeps-level] [--hat-choke MS] [--ringing-toms DB] [--bleed-louder DB] [--bloom-cymbals MS] [--slow-toms MS] [--tune-floor] [--misses] [--floor-lanes 1,2,...|none]\n"
                             "          [--bleed-reduction] [--bleed-modes k,s,h,t,r,c] [--kit-model FILE]\n"
                             "          [--stream-gate-level L] [--live-blocks 16,64,1024|none] [--no-whole-track]\n"
                             "          [--whole-misses] [--layer-groups] [--tuning-layer-groups] [--layer-noise DB] [--layer-apart S]\n", argv[0]);
        return 2;
    }
    if (!corpusInstalled()) {
        std::fprintf(stderr,
                     "The detection benchmark renders its drum recordings from Debian's hydrogen-drumkits package (about\n"
                     "220 MB), which is not installed here (%s). Install it with\n"
                     "    scripts/setup.sh --bench-data\n"
                     "or: sudo apt-get install hydrogen-drumkits\n", kDrumkitRoot);
        return 3;
    }
    if (o.aubio && !aubioAvailable())
        std::fprintf(stderr, "aubio was not found when this program was built (libaubio-dev): its figures are left out.\n");
    const bool aubio = o.aubio && aubioAvailable();
    static_cast<void>(test::processRoot());  // own HOME, XDG folders and TMPDIR before anything reads them
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    if (o.layerGroups)
        return runLayerGroups(starterLayerKits(), {0, 1}, false, o.layerNoiseDb, o.layerApart);
    if (o.tuningLayerGroups)
        return runLayerGroups(tuningLayerKits(), {0, 3}, true, o.layerNoiseDb, o.layerApart);
    const auto started = Clock::now();

    // Each kit with the detector kits built from its lanes' main instruments.
    struct Prepared {
        LoadedKit kit;
        std::array<LaneKit, kLanes> laneKits;
    };
    const auto prepare = [&](const KitSpec& spec, Prepared& p) -> bool {
        p.kit = loadKit(spec);
        slowTomOpenings(p.kit, o.slowTomsMs);
        if (!p.kit.error.empty()) {
            std::fprintf(stderr, "kit %s: %s\n", spec.label.c_str(), p.kit.error.c_str());
            return false;
        }
        const std::string dir = test::makeTempDir("kits-" + spec.label);
        for (const int lane : o.lanes) {
            LaneKit& lk = p.laneKits[static_cast<std::size_t>(lane)];
            lk = writeLaneKit(p.kit, lane, dir);
            if (lk.path.empty()) {
                std::fprintf(stderr, "kit %s, lane %d: %s\n", spec.label.c_str(), lane, lk.error.c_str());
                return false;
            }
        }
        return true;
    };
    // aubio and the threshold lines are tuned once, on the tuning kits only:
    // the scored kits never choose a setting.
    AubioTuning tuning;
    std::array<float, kLanes> lines{};
    std::vector<std::unique_ptr<Prepared>> tuningPrepared;
    if (aubio || o.tuneFloor) {
        std::vector<TuningTrack> tune;
        // Set once on the tracks as rendered: with --offset the lines stay as
        // set while every mic moves, instead of being chosen again at the new
        // level (a line is a distance from the lane's own floor).
        RenderOptions asRendered = o.render;
        asRendered.offsetDb = 0.0f;
        for (const KitSpec& spec : tuningKits()) {
            tuningPrepared.push_back(std::make_unique<Prepared>());
            if (!prepare(spec, *tuningPrepared.back()))
                return 1;
            for (int i = 0; i < o.tuneTracks; ++i)
                tune.push_back(TuningTrack{renderTrack(tuningPrepared.back()->kit, 100000u + o.seed * 1000u + static_cast<std::uint32_t>(i), o.seconds, asRendered),
                                           &tuningPrepared.back()->laneKits});
        }
        if (aubio) {
            std::vector<Track> tracks;
            for (const TuningTrack& tt : tune)
                tracks.push_back(tt.track);
            tuning = tuneAubio(tracks);
        }
        if (o.tuneFloor)
            lines = tuneLines(tune, o);
    }
    std::vector<KitSpec> scored = corpusKits();
    for (const KitSpec& spec : tuningKits())  // scored only when asked for, to develop on
        scored.push_back(spec);
    for (const KitSpec& spec : checkKits())
        scored.push_back(spec);
    std::vector<KitTotals> totals;
    std::vector<LiveTotals> liveTotals;
    std::vector<std::array<LaneScore, kLanes>> drumFirst;
    for (const KitSpec& spec : scored) {
        if (std::find(o.kits.begin(), o.kits.end(), spec.label) == o.kits.end())
            continue;
        Prepared prepared;
        if (!prepare(spec, prepared))
            return 1;
        const LoadedKit& kit = prepared.kit;
        const std::array<LaneKit, kLanes>& laneKits = prepared.laneKits;
        KitTotals t;
        LiveTotals live;
        live.blocks = o.liveBlocks;
        WholeTrackTotals whole;
        for (int i = 0; i < o.tracks; ++i) {
            const Track track = renderTrack(kit, o.seed * 1000u + static_cast<std::uint32_t>(i), o.seconds, o.render);
            std::fprintf(stderr, "kit %s track %d (%.0f bpm)", spec.label.c_str(), i + 1, track.tempo);
            const auto extraOf = [&](int lane) {
                const auto k = static_cast<std::size_t>(lane);
                std::vector<std::pair<std::string, float>> extra;
                if (o.tuneFloor)
                    extra.emplace_back(floorId(lane), lineAt(lines[k]));
                if (o.bleedReduction)
                    extra.emplace_back("bleed.mode", static_cast<float>(o.bleedModes[k]));
                return extra;
            };
            // Every lane's processor at once on the shared bus, or each alone.
            std::array<LaneRun, kLanes> runs{};
            if (o.bleedReduction) {
                std::array<LanePlay, kLanes> plays{};
                std::vector<LanePlay*> together;
                for (const int lane : o.lanes) {
                    const auto k = static_cast<std::size_t>(lane);
                    if (!setUpLane(plays[k], track.mics[k], track.rate, lane, laneKits[k].path, o, extraOf(lane))) {
                        std::fprintf(stderr, "\nkit %s, lane %s: %s\n", spec.label.c_str(), kLaneNames[k], plays[k].run.error.c_str());
                        return 1;
                    }
                    together.push_back(&plays[k]);
                }
                playSequence(together, false);
                for (const int lane : o.lanes)
                    runs[static_cast<std::size_t>(lane)] = std::move(plays[static_cast<std::size_t>(lane)].run);
            }
            for (const int lane : o.lanes) {
                const auto k = static_cast<std::size_t>(lane);
                const std::vector<float>& mic = track.mics[k];
                const auto n = static_cast<std::int64_t>(mic.size()) / 64 * 64;
                std::vector<TruthHit> truth;
                for (const TruthHit& h : track.truth[k])
                    if (h.onset < n)
                        truth.push_back(h);
                if (!o.bleedReduction)
                    runs[k] = runLane(mic, track.rate, lane, laneKits[k].path, o, extraOf(lane));
                const LaneRun& run = runs[k];
                if (!run.error.empty()) {
                    std::fprintf(stderr, "\nkit %s, lane %s: %s\n", spec.label.c_str(), kLaneNames[k], run.error.c_str());
                    return 1;
                }
                const LaneScore a = scoreLane(truth, run.first, lane, track.truth, track.rate, 10.0, LaneInput{&mic, run.floor});
                t.first[k].add(a);
                noteTrackLane(t, spec.label, i, lane, a);
                if (o.misses)
                    printMisses(spec.label, i, lane, mic, track, truth, run);
                if (o.wholeTrack && !scoreWholeTrack(whole, lane, mic, track, truth, run.first, laneKits[k].path, a, o.wholeMisses)) {
                    std::fprintf(stderr, "\nkit %s, lane %s: the whole-track analysis failed\n", spec.label.c_str(), kLaneNames[k]);
                    return 1;
                }
                t.second[k].add(scoreLane(truth, run.second, lane, track.truth, track.rate));
                const LaneScore c = scoreLane(truth, run.afterShortStop, lane, track.truth, track.rate);
                const LaneScore d = scoreLane(truth, run.afterLongStop, lane, track.truth, track.rate);
                t.shortStop[k].add(c);
                t.longStop[k].add(d);
                noteFirstHit(t, spec.label, i, lane, "A", a, truth, mic, run.floor, track.rate);
                noteFirstHit(t, spec.label, i, lane, "C", c, truth, mic, run.floor, track.rate);
                noteFirstHit(t, spec.label, i, lane, "D", d, truth, mic, run.floor, track.rate);
                ++t.runs[k];
                t.overFullScale[k] += track.peakDb[k] > 0.0f ? 1 : 0;
                const std::int64_t shortSame = repeatedNotes(run.notesA, run.notesC, track.rate);
                const std::int64_t longSame = repeatedNotes(run.notesA, run.notesD, track.rate);
                const auto count = static_cast<std::int64_t>(run.notesA.size());
                t.notesA[k] += count;
                t.repeatedShort[k] += shortSame;
                t.repeatedLong[k] += longSame;
                t.sameAfterShort[k] += shortSame == count && run.notesC.size() == run.notesA.size() ? 1 : 0;
                t.sameAfterLong[k] += longSame == count && run.notesD.size() == run.notesA.size() ? 1 : 0;
                t.silentAfterStop[k] += !run.notesA.empty() && (run.notesC.empty() || run.notesD.empty()) ? 1 : 0;
                if (!run.notesA.empty())  // a track without this drum leaves its lane quiet
                    t.quietestAfterStop[k] = std::min(t.quietestAfterStop[k], run.peakAfterStop);
                noteShifts(run.notesA, run.notesC, track.rate, t.shiftAfterShort[k]);
                if (aubio) {
                    t.aubioCommon[k].add(scoreLane(truth, asDetections(aubioOnsets(mic, track.rate, tuning.common)), lane, track.truth, track.rate));
                    t.aubioLane[k].add(scoreLane(truth, asDetections(aubioOnsets(mic, track.rate, tuning.perLane[k])), lane, track.truth, track.rate));
                }
                const std::string liveError = addLiveLane(live, mic, track.rate, lane, laneKits[k].path, truth, track.truth);
                if (!liveError.empty()) {
                    std::fprintf(stderr, "\nkit %s, lane %s, LIVE: %s\n", spec.label.c_str(), kLaneNames[k], liveError.c_str());
                    return 1;
                }
                std::fprintf(stderr, " %s", kLaneNames[k]);
            }
            std::fprintf(stderr, "\n");
        }
        printKit(spec.label, kit.rate, t, o, aubio ? &tuning : nullptr);
        printTrackLanes(t, o);
        printLive(live, t.first, o.lanes);
        liveTotals.push_back(live);
        drumFirst.push_back(t.first);
        if (o.wholeTrack)
            printWholeTrack(whole, o.lanes);
        if (o.tuneFloor) {
            std::printf("Threshold lines (det.floor), set on the tuning tracks, dB over each lane's floor:");
            for (const int lane : o.lanes)
                std::printf(" %s %.0f", kLaneNames[static_cast<std::size_t>(lane)], static_cast<double>(lines[static_cast<std::size_t>(lane)]));
            std::printf("\n");
        }
        totals.push_back(t);
    }
    printTargets(totals, o, aubio);
    printLiveTargets(liveTotals, drumFirst, o.lanes);
    std::printf("\n%.0f s\n", std::chrono::duration<double>(Clock::now() - started).count());
    return 0;
}
