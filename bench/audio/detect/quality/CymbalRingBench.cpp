// The lane detector on single hits and close pairs of hits of the tuning kits
// (Millo_MultiLayered2, ColomboAcousticDrumkit; never the scored kits): how
// many triggers one hit gives (its ringing must not trigger again) and how
// many pairs of hits 60 to 400 ms apart (the second as loud or 10 dB softer)
// give exactly two, per lane, per band
// table row and per rise ratio. The values the detector leaves open are
// chosen from this table.
//
// Usage: kv6_cymbal_ring [--ratios 1.5,2,3] [--rows lane|6|both] [--lanes-verbose 1] [--ring RISE,SPAN]
//        [--strokes 1] [--in-row 1] [--soft DB]
// (--lanes-verbose 1 lists each single hit that gives other than one trigger)
//
// --strokes 1: the ride and crash lanes as they run by default (the general
// row, the ring hold and the tracked floor) over ten strokes of one layer,
// each left to ring 2 s, at three levels: how many hits each stroke gives,
// on the tuning kits and on the other open kits with cymbals of the package
// (never the scored kits), and every extra hit with its time after its stroke.
//
// --in-row 1: the same lanes and kits over 24 strokes of one layer in a row,
// each on the ring of those before it (the ride in eighths, the crash every
// 600 ms): how many strokes are found and how many hits a stroke gives.
// --soft DB: every other stroke of the row that many dB softer, each soft
// stroke under the ring of the loud one before it (accents on the beat).
#include "DrumCorpus.h"

#include "audio/engine/LaneEngine.h"
#include "audio/hits/OnsetDetectorB.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace kv6;
using namespace kv6::quality;

namespace {

// --ring RISE,SPAN: the ring hold's values in place of the lane's own (RISE 0: off).
float gRingRise = -1.0f, gRingSpan = -1.0f;
// --soft DB: every other stroke of --in-row this many dB softer (0: none).
float gSoftEvery = 0.0f;

detect::DetectorBConfig configFor(std::int64_t row, int laneIndex, float rate, float ratio)
{
    render::LaneConfig lane;
    lane.sampleRate = rate;
    lane.mode = row;
    lane.maximumBlock = 64;
    lane.block = 64;
    render::LaneDetector d;
    render::resetDetector(d, lane, 1);
    detect::DetectorBConfig c = detect::configureDetectorB(d.preset, static_cast<std::int32_t>(row), rate, 0.187928f, 64, false);
    c.ratio = ratio;
    detect::holdLaneRing(c, laneIndex);
    if (gRingRise >= 0.0f)
        c.ringRise = gRingRise;
    if (gRingSpan >= 0.0f)
        c.ringSpan = gRingSpan;
    return c;
}

// Triggers of one detector run over x in 64-frame blocks.
std::vector<std::int64_t> triggersOf(const detect::DetectorBConfig& c, const std::vector<float>& x)
{
    detect::OnsetDetectorB d;
    d.prepare(c);
    std::vector<std::int64_t> out;
    for (std::size_t at = 0; at < x.size(); at += 64) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(64, x.size() - at));
        d.process(x.data() + at, x.data() + at, n);
        for (const detect::TriggerEvent& t : d.triggers())
            out.push_back(t.onset);
    }
    return out;
}

// A hit of `layer` at `at`, its peak at `peakDb`.
void addHit(std::vector<float>& x, const quality::Layer& layer, std::size_t at, float peakDb)
{
    const float g = layer.peak > 0.0f ? std::pow(10.0f, peakDb / 20.0f) / layer.peak : 0.0f;
    for (std::size_t i = 0; i < layer.samples.size() && at + i < x.size(); ++i)
        x[at + i] += g * layer.samples[i];
}

// The cymbals of the package's other kits, beside the tuning kits' own: the
// check kits and one more (never a kit that is only scored: GMRockKit is one).
std::vector<KitSpec> openCymbalKits()
{
    std::vector<KitSpec> kits = tuningKits();
    for (KitSpec& k : checkKits())
        kits.push_back(std::move(k));
    KitSpec more;
    more.label = "O3";
    more.folder = "Audiophob";
    more.instruments[4] = {"Ride Jazz"};
    more.instruments[5] = {"Crash"};
    kits.push_back(std::move(more));
    return kits;
}

// Each open kit's ride and crash lanes as they run by default (the general
// row, the ring hold and the tracked floor): `each(kit label, lane, config,
// rate, instrument)` per instrument of the lane.
template <typename Each>
void forEachCymbal(const Each& each)
{
    for (const KitSpec& spec : openCymbalKits()) {
        const LoadedKit kit = loadKit(spec);
        if (!kit.error.empty()) {
            std::fprintf(stderr, "kit %s: %s\n", spec.label.c_str(), kit.error.c_str());
            continue;
        }
        const auto rate = static_cast<float>(kit.rate);
        for (int lane = 4; lane <= 5; ++lane) {
            detect::DetectorBConfig c = configFor(6, lane, rate, 1.5f);
            detect::trackLaneFloor(c, lane);
            for (const quality::Instrument& inst : kit.lanes[static_cast<std::size_t>(lane)])
                each(spec.label, lane, c, rate, inst);
        }
    }
}

// Ten strokes of each cymbal layer through the lane's default detector.
int runStrokes()
{
    constexpr std::array<float, 3> kPeaks{-30.0f, -18.0f, -6.0f};
    constexpr double kApart = 2.0;
    constexpr int kStrokes = 10;
    std::printf("kit  lane   instrument                      layer  peak  hits/stroke  extra hits (ms after their stroke)\n");
    std::int64_t strokes = 0, hits = 0;
    forEachCymbal([&](const std::string& label, int lane, const detect::DetectorBConfig& c, float rate, const quality::Instrument& inst) {
        for (const quality::Layer& layer : inst.layers)
            for (const float peak : kPeaks) {
                const auto apart = static_cast<std::size_t>(kApart * rate);
                std::vector<float> x(apart * kStrokes + apart, 0.0f);
                for (int k = 0; k < kStrokes; ++k)
                    addHit(x, layer, apart / 4 + static_cast<std::size_t>(k) * apart, peak);
                const std::vector<std::int64_t> t = triggersOf(c, x);
                strokes += kStrokes;
                hits += static_cast<std::int64_t>(t.size());
                std::string extra;
                std::vector<int> per(kStrokes, 0);
                for (const std::int64_t at : t) {
                    const std::int64_t from = at - static_cast<std::int64_t>(apart / 4) + static_cast<std::int64_t>(0.01 * rate);
                    const int k = std::clamp(static_cast<int>(from / static_cast<std::int64_t>(apart)), 0, kStrokes - 1);
                    if (++per[static_cast<std::size_t>(k)] > 1) {
                        const double after = static_cast<double>(at - static_cast<std::int64_t>(apart / 4 + static_cast<std::size_t>(k) * apart)) * 1000.0 / rate;
                        extra += " " + std::to_string(static_cast<int>(std::lround(after)));
                    }
                }
                std::printf("%-4s %-6s %-32s %5d %5.0f  %11.2f %s\n", label.c_str(), kLaneNames[static_cast<std::size_t>(lane)],
                            inst.name.c_str(), static_cast<int>(&layer - inst.layers.data()) + 1, static_cast<double>(peak),
                            static_cast<double>(t.size()) / kStrokes, extra.c_str());
            }
    });
    std::printf("all: %lld hits for %lld strokes (%.3f a stroke)\n", static_cast<long long>(hits), static_cast<long long>(strokes),
                strokes > 0 ? static_cast<double>(hits) / static_cast<double>(strokes) : 0.0);
    return 0;
}

// Strokes of one cymbal layer in a row, each on the ring of the ones before:
// a ride in eighths (250 ms apart) and a crash every 600 ms, their peaks
// within 3 dB of each other, at three levels, through the lane's default
// detector. A stroke is found when a hit lies within 10 ms of it.
int runInRow()
{
    constexpr std::array<float, 3> kPeaks{-30.0f, -18.0f, -6.0f};
    constexpr int kStrokes = 24;
    std::printf("kit  lane   instrument                      layer  peak  found  hits/stroke\n");
    std::array<std::int64_t, 2> strokes{}, found{}, hits{};
    forEachCymbal([&](const std::string& label, int lane, const detect::DetectorBConfig& c, float rate, const quality::Instrument& inst) {
        const auto l = static_cast<std::size_t>(lane - 4);
        const auto apart = static_cast<std::size_t>((lane == 4 ? 0.25 : 0.6) * rate);
        const auto tolerance = static_cast<std::int64_t>(0.01 * rate);
        for (const quality::Layer& layer : inst.layers)
            for (const float peak : kPeaks) {
                std::vector<float> x(apart * kStrokes + static_cast<std::size_t>(2.0 * rate), 0.0f);
                std::vector<std::int64_t> at;
                std::uint32_t jitter = 12345u;
                for (int k = 0; k < kStrokes; ++k) {
                    jitter = jitter * 1103515245u + 12345u;
                    float db = static_cast<float>((jitter >> 8) % 600) / 100.0f - 3.0f;
                    if (gSoftEvery > 0.0f && k % 2 == 1)
                        db -= gSoftEvery;
                    at.push_back(static_cast<std::int64_t>(apart / 2 + static_cast<std::size_t>(k) * apart));
                    addHit(x, layer, static_cast<std::size_t>(at.back()), peak + db);
                }
                const std::vector<std::int64_t> t = triggersOf(c, x);
                std::int64_t got = 0;
                for (const std::int64_t s : at)
                    got += std::any_of(t.begin(), t.end(), [&](std::int64_t v) { return std::llabs(v - s) <= tolerance; }) ? 1 : 0;
                strokes[l] += kStrokes;
                found[l] += got;
                hits[l] += static_cast<std::int64_t>(t.size());
                std::printf("%-4s %-6s %-32s %5d %5.0f  %5.2f  %11.2f\n", label.c_str(), kLaneNames[static_cast<std::size_t>(lane)],
                            inst.name.c_str(), static_cast<int>(&layer - inst.layers.data()) + 1, static_cast<double>(peak),
                            static_cast<double>(got) / kStrokes, static_cast<double>(t.size()) / kStrokes);
            }
    });
    for (std::size_t l = 0; l < 2; ++l)
        std::printf("%s: %lld of %lld strokes found (%.3f), %.3f hits a stroke\n", kLaneNames[l + 4], static_cast<long long>(found[l]),
                    static_cast<long long>(strokes[l]), strokes[l] > 0 ? static_cast<double>(found[l]) / static_cast<double>(strokes[l]) : 0.0,
                    strokes[l] > 0 ? static_cast<double>(hits[l]) / static_cast<double>(strokes[l]) : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<float> ratios{1.5f, 2.0f, 3.0f, 4.0f};
    std::string rows = "both";
    bool verbose = false;
    bool strokes = false;
    bool inRow = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--ratios") {
            ratios.clear();
            std::stringstream s(argv[i + 1]);
            std::string item;
            while (std::getline(s, item, ','))
                ratios.push_back(static_cast<float>(std::atof(item.c_str())));
        } else if (a == "--ring") {
            if (std::sscanf(argv[i + 1], "%f,%f", &gRingRise, &gRingSpan) != 2) {
                std::fprintf(stderr, "--ring RISE,SPAN\n");
                return 2;
            }
        } else if (a == "--rows")
            rows = argv[i + 1];
        else if (a == "--strokes")
            strokes = std::string(argv[i + 1]) == "1";
        else if (a == "--in-row")
            inRow = std::string(argv[i + 1]) == "1";
        else if (a == "--soft")
            gSoftEvery = static_cast<float>(std::atof(argv[i + 1]));
        else if (a == "--lanes-verbose")
            verbose = std::string(argv[i + 1]) == "1";
        else {
            std::fprintf(stderr, "usage: %s [--ratios 1.5,2,3] [--rows lane|6|both] [--ring RISE,SPAN] [--strokes 1] [--in-row 1] [--soft DB]\n", argv[0]);
            return 2;
        }
    }
    if (!corpusInstalled()) {
        std::fprintf(stderr, "hydrogen-drumkits is not installed (%s): scripts/setup.sh --bench-data\n", kDrumkitRoot);
        return 3;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    if (strokes)
        return runStrokes();
    if (inRow)
        return runInRow();
    std::vector<LoadedKit> kits;
    for (const KitSpec& spec : tuningKits()) {
        kits.push_back(loadKit(spec));
        if (!kits.back().error.empty()) {
            std::fprintf(stderr, "kit %s: %s\n", spec.label.c_str(), kits.back().error.c_str());
            return 1;
        }
    }
    constexpr std::array<float, 2> kPeaks{-20.0f, -6.0f};
    constexpr std::array<double, 5> kGapsMs{60.0, 100.0, 150.0, 250.0, 400.0};
    std::printf("lane    row ratio  found  triggers/hit  pairs found  (single hits and pairs of the tuning kits' layers at -20 and -6 dBFS)\n");
    for (int lane = 0; lane < kLanes; ++lane) {
        std::vector<std::int64_t> rowList;
        if (rows != "6")
            rowList.push_back(lane);
        if (rows != "lane")
            rowList.push_back(6);
        for (const std::int64_t row : rowList)
            for (const float ratio : ratios) {
                std::int64_t hits = 0, found = 0, triggers = 0, pairs = 0, pairsFound = 0;
                for (const LoadedKit& kit : kits) {
                    const auto rate = static_cast<float>(kit.rate);
                    const detect::DetectorBConfig c = configFor(row, lane, rate, ratio);
                    const auto lead = static_cast<std::size_t>(0.05 * rate);
                    for (const quality::Instrument& inst : kit.lanes[static_cast<std::size_t>(lane)])
                        for (const quality::Layer& layer : inst.layers)
                            for (const float peak : kPeaks) {
                                std::vector<float> x(lead + layer.samples.size() + static_cast<std::size_t>(0.3 * rate), 0.0f);
                                addHit(x, layer, lead, peak);
                                const std::vector<std::int64_t> t = triggersOf(c, x);
                                triggers += static_cast<std::int64_t>(t.size());
                                found += t.empty() ? 0 : 1;
                                if (verbose && t.size() != 1) {
                                    std::printf("    %s %s layer %d at %.0f dBFS:", kit.folder.c_str(), inst.name.c_str(),
                                                static_cast<int>(&layer - inst.layers.data()) + 1, static_cast<double>(peak));
                                    for (const std::int64_t at : t)
                                        std::printf(" %+.0f ms", (static_cast<double>(at) - static_cast<double>(lead)) * 1000.0 / rate);
                                    std::printf("\n");
                                }
                                ++hits;
                                for (const double gap : kGapsMs)
                                    for (const float softer : {0.0f, 10.0f}) {
                                        const auto second = lead + static_cast<std::size_t>(gap * 0.001 * rate);
                                        std::vector<float> y(second + layer.samples.size() + static_cast<std::size_t>(0.3 * rate), 0.0f);
                                        addHit(y, layer, lead, peak);
                                        addHit(y, layer, second, peak - softer);
                                        ++pairs;
                                        pairsFound += triggersOf(c, y).size() == 2 ? 1 : 0;
                                    }
                            }
                }
                std::printf("%-7s %3lld %5.2f  %5.2f  %12.2f  %5lld/%-5lld\n", kLaneNames[static_cast<std::size_t>(lane)],
                            static_cast<long long>(row), static_cast<double>(ratio),
                            hits > 0 ? static_cast<double>(found) / static_cast<double>(hits) : 0.0,
                            hits > 0 ? static_cast<double>(triggers) / static_cast<double>(hits) : 0.0,
                            static_cast<long long>(pairsFound), static_cast<long long>(pairs));
            }
    }
    return 0;
}
