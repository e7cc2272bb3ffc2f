// Kit mode on full-kit mixes of kits no model was trained or tuned on, through the
// processor as a host runs it: the plug-in at 44.1 kHz in 512-frame blocks, the real model
// worker with the shipped "stems.model" and "kit.model" (data/models) in a models folder of
// its own, the poll handing the kit model to the classifier, a kit in every lane. A lane's
// hits are its MIDI note-ons, less the latency the plug-in reports, scored against the true
// hits at +-10 ms (each true hit matched at most once, nearest first).
//
//   (cd tools/models && python3 kit_mode_mixes.py --manifest hit-manifest.tsv --out /tmp/kv6-kit-mixes)
//   KV6_KIT_MODE_MIXES=/tmp/kv6-kit-mixes build/bench/audio/block/kv6_audio_kit_mode_bench --benchmark_filter=HeldOut
//
// BM_KitModeHeldOut/0 offline (non-real-time, blocks at once), /1 real time (blocks paced
// at the wall clock): f_<lane> and pooled_f over every mix in the folder, tp, fp, fn, the
// worker's underruns (xruns) and its smoothed load (rtf_permille); per mix, a line with the
// lanes' F, each lane's median timing error, the note-ons by note number and what became of the kit classifier's hits (those
// its lane FIFOs took, and those the lanes dropped as before their horizon less the grace).
// KV6_KIT_MODE_OUTPUT=<folder> writes each run's 14 output channels there (float32 frames, as played,
// the latency not taken off: <mix>.offline.out, .realtime.out or .drum.out).
// KV6_KIT_MODE_NOTES=<folder> writes each mix's notes there ("lane sample velocity" a line,
// <mix>.offline.notes, .realtime.notes or .drum.notes). Without the folder the case is skipped.
// KV6_KIT_MODE_LAYERED=1 puts a kit with velocity layers in every lane in place of the one-band
// kits (Millo_MultiLayered2's kick, rock snare, closed hat, mid tom, rock ride and crash, a
// tuning kit, from hydrogen-drumkits; one dynamics group per layer, as the kit writer groups
// them) and prints per lane which group its soft, medium and hard strokes played (the lowest,
// middle and top third of the lane's true levels in each mix; the group whose level lies
// nearest the matched note's velocity, as the kit's sample choice takes it) and how many of
// them played the group nearest the true stroke's level.
//
// BM_KitModeTrueStems: the same tracks with the fake model worker of the tests
// (tests/support/FakeModelWorker.h) in the real one's place: its stems are the track's seven
// true stems (OUT/<kit>.stems), delayed by the model latency the plug-in reports, so the
// shipped "kit.model" (handed over as the worker hands it) is scored on perfect stems.
// Per kit and over both: the lanes' F, the median |timing error| of the matched notes in ms
// and the correlation of their note-on velocity with the true hit's level. Per kit besides:
// the shipped model through NetRuntime alone on the same track (what the classifier emits
// before the lanes take its hits), once from the track's first sample and once warmed and
// started as the classifier's own runtime (at its first fed sample, so its frames lie where
// the classifier's do and what differs from the notes is the lanes' doing), the true hits
// only one of a pair finds, and the lanes' counters (bleed rejections, windows queued and
// refused); KV6_KIT_MODE_DUMP=<folder> writes the network's hits ("net", and "grid" on the
// classifier's frames), the notes and the true hits there, "<kind> lane sample level" a line.
#include "FullBlockRig.h"
#include "../../audio/detect/quality/DrumCorpus.h"
#include "support/DefaultNoteLanes.h"
#include "support/FakeModelWorker.h"
#include "support/TestEnv.h"

#include "analysis/kitsense/KitClassifier.h"
#include "analysis/kitsense/NetRuntime.h"
#include "audio/hits/HitProduction.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LayerEngine.h"
#include "format/instruments/KitsFromSamples.h"
#include "analysis/rtworker/Rsc6.h"
#include "runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr std::int64_t kTolerance = 441;  // 10 ms
constexpr const char* kLaneNames[6] = {"kick", "snare", "hat", "toms", "ride", "crash"};

struct Hit {
    int lane = 0;
    std::int64_t at = 0;
    double level = 0.0;  // the true hit's level, or the note-on's velocity (0 to 1)
};

// Per lane, the median of (note - nearest true hit) over the notes within the tolerance of
// one, in samples (0 for a lane without such notes).
std::array<std::int64_t, 6> medianErrors(const std::vector<Hit>& found, const std::vector<Hit>& truth)
{
    std::array<std::int64_t, 6> medians{};
    for (int l = 0; l < 6; ++l) {
        std::vector<std::int64_t> errors;
        for (const Hit& f : found) {
            if (f.lane != l)
                continue;
            std::int64_t best = kTolerance + 1;
            for (const Hit& t : truth)
                if (t.lane == l && std::llabs(f.at - t.at) < std::llabs(best))
                    best = f.at - t.at;
            if (std::llabs(best) <= kTolerance)
                errors.push_back(best);
        }
        if (!errors.empty()) {
            std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
            medians[static_cast<std::size_t>(l)] = errors[errors.size() / 2];
        }
    }
    return medians;
}

struct Score {
    std::array<std::array<std::int64_t, 3>, 6> lanes{};  // tp, fp, fn
};

void score(const std::vector<Hit>& found, const std::vector<Hit>& truth, Score& s)
{
    for (int l = 0; l < 6; ++l) {
        std::vector<std::int64_t> f, t;
        for (const Hit& h : found)
            if (h.lane == l)
                f.push_back(h.at);
        for (const Hit& h : truth)
            if (h.lane == l)
                t.push_back(h.at);
        std::vector<bool> used(f.size(), false);
        std::int64_t tp = 0;
        for (const std::int64_t p : t) {
            std::int64_t best = kTolerance + 1;
            std::size_t bi = f.size();
            for (std::size_t i = 0; i < f.size(); ++i)
                if (!used[i] && std::llabs(f[i] - p) < best) {
                    best = std::llabs(f[i] - p);
                    bi = i;
                }
            if (bi < f.size()) {
                used[bi] = true;
                ++tp;
            }
        }
        auto& c = s.lanes[static_cast<std::size_t>(l)];
        c[0] += tp;
        c[1] += static_cast<std::int64_t>(f.size()) - tp;
        c[2] += static_cast<std::int64_t>(t.size()) - tp;
    }
}

double fOf(std::int64_t tp, std::int64_t fp, std::int64_t fn)
{
    return 2.0 * static_cast<double>(tp) / static_cast<double>(std::max<std::int64_t>(1, 2 * tp + fp + fn));
}

struct Mix {
    std::string name;
    std::vector<float> interleaved;
    std::vector<Hit> truth;
    std::vector<float> stems;  // frames of 7 x 2 values, or empty
};

std::vector<Mix> readMixes(const std::string& dir)
{
    std::vector<Mix> mixes;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".f32")
            continue;
        Mix m;
        m.name = entry.path().stem().string();
        std::ifstream in(entry.path(), std::ios::binary);
        const auto bytes = static_cast<std::size_t>(std::filesystem::file_size(entry.path()));
        m.interleaved.resize(bytes / sizeof(float));
        in.read(reinterpret_cast<char*>(m.interleaved.data()), static_cast<std::streamsize>(m.interleaved.size() * sizeof(float)));
        std::ifstream hits(std::filesystem::path(entry.path()).replace_extension(".hits"));
        Hit h;
        while (hits >> h.lane >> h.at >> h.level)
            m.truth.push_back(h);
        const std::filesystem::path stems = std::filesystem::path(entry.path()).replace_extension(".stems");
        if (std::filesystem::is_regular_file(stems)) {
            std::ifstream s(stems, std::ios::binary);
            m.stems.resize(static_cast<std::size_t>(std::filesystem::file_size(stems)) / sizeof(float));
            s.read(reinterpret_cast<char*>(m.stems.data()), static_cast<std::streamsize>(m.stems.size() * sizeof(float)));
        }
        mixes.push_back(std::move(m));
    }
    std::sort(mixes.begin(), mixes.end(), [](const Mix& a, const Mix& b) { return a.name < b.name; });
    return mixes;
}

// KV6_KIT_MODE_LAYERED: per lane a kit of a tuning kit's instrument with its velocity layers,
// and its dynamics groups' levels (quietest first: the mean peak of the group's layers, as the
// writer sets them; a note plays the group whose level lies nearest its velocity).
struct LayeredKits {
    std::array<std::string, 6> paths;
    std::array<std::vector<float>, 6> levels;
    std::string error;
};

LayeredKits writeLayeredKits()
{
    LayeredKits out;
    kv6::quality::KitSpec spec;
    spec.label = "T1";
    spec.folder = "Millo_MultiLayered2";
    const std::array<const char*, 6> names{"Kick", "Snare Rock", "Closed HH", "Tom Mid", "Ride Rock", "Crash"};
    for (std::size_t l = 0; l < 6; ++l)
        spec.instruments[l] = {names[l]};
    const kv6::quality::LoadedKit kit = kv6::quality::loadKit(spec);
    if (!kit.error.empty() || kit.rate != static_cast<std::uint32_t>(kRate)) {
        out.error = kit.error.empty() ? "the layered kit is not at 44.1 kHz" : kit.error;
        return out;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kv6-heldout-layers";
    std::filesystem::create_directories(folder);
    for (std::size_t l = 0; l < 6; ++l) {
        const kv6::quality::Instrument& inst = kit.lanes[l].front();
        const std::size_t n = inst.layers.size();
        const auto groups = std::min<std::size_t>(n, kv6::lib::kMaxDynamicGroups);
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return inst.layers[a].peak < inst.layers[b].peak; });
        std::vector<float> sum(groups, 0.0f);
        std::vector<int> members(groups, 0);
        for (std::size_t r = 0; r < n; ++r) {
            sum[r * groups / n] += inst.layers[order[r]].peak;
            ++members[r * groups / n];
        }
        for (std::size_t g = 0; g < groups; ++g)
            out.levels[l].push_back(std::clamp(sum[g] / static_cast<float>(std::max(1, members[g])), 0.0f, 1.0f));
        std::vector<kv6::lib::NamedRecording> recordings;
        for (std::size_t i = 0; i < n; ++i) {
            kv6::lib::NamedRecording r;
            r.name = std::string(kLaneNames[l]) + "-" + std::to_string(i + 1);
            r.wav.bitsPerSample = 32;
            r.wav.channels = 1;
            r.wav.sampleRate = kit.rate;
            r.wav.frames = inst.layers[i].samples.size();
            r.wav.bytes.resize(inst.layers[i].samples.size() * sizeof(float));
            std::memcpy(r.wav.bytes.data(), inst.layers[i].samples.data(), r.wav.bytes.size());
            recordings.push_back(std::move(r));
        }
        kv6::lib::ImportOptions o;
        o.kitName = o.fileStem = "layers-" + std::string(kLaneNames[l]);
        o.drumClass = static_cast<std::uint8_t>(std::min<std::size_t>(l, 4));
        o.dynamicGroups = static_cast<std::int32_t>(groups);
        o.autoTrim = 0;
        const kv6::lib::WriteZemResult written = kv6::lib::writeZemFromSamples(recordings, folder.string(), o);
        if (!written.ok) {
            out.error = inst.name + ": " + written.error;
            return out;
        }
        out.paths[l] = written.path;
    }
    return out;
}

struct HeldOutRig {
    kv6::bench::PlayingHead head;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> processor;

    kv6::test::FakeModelWorker* fake = nullptr;  // owned by the processor's preparation
    std::array<std::vector<float>, 14> stemChannels;  // what the fake plays, row by row

    // trueStems: the fake worker plays the mix's true stems in the real one's place.
    // layered: the lanes' kits (writeLayeredKits) in place of the one-band ones.
    explicit HeldOutRig(bool offline, const Mix* trueStems = nullptr, float inputMode = 2.0f, const LayeredKits* layered = nullptr)
    {
        using Access = kv6::test::ProcessorAccess;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        kv6::Kolvaren6AudioProcessor& p = *processor;
        p.stopTimer();  // the bench ticks the poll
        if (auto* mode = Access::params(p).parameters.getParameter("input.mode"))
            mode->setValueNotifyingHost(mode->convertTo0to1(inputMode));
        p.setNonRealtime(offline);
        p.setRateAndBufferSizeDetails(kRate, kBlock);
        if (trueStems != nullptr) {
            auto worker = std::make_unique<kv6::test::FakeModelWorker>(kRate, kBlock);
            worker->start();
            fake = worker.get();
            Access::preparation(p).rtWorker = std::move(worker);
        }
        p.prepareToPlay(kRate, kBlock);
        if (fake != nullptr) {
            const std::size_t frames = trueStems->stems.size() / 14;
            for (std::size_t c = 0; c < 14; ++c) {
                stemChannels[c].resize(frames);
                for (std::size_t f = 0; f < frames; ++f)
                    stemChannels[c][f] = trueStems->stems[f * 14 + c];
            }
            for (int r = 0; r < 7; ++r) {
                fake->sources[static_cast<std::size_t>(r)] = &stemChannels[static_cast<std::size_t>(2 * r)];
                fake->rightSources[static_cast<std::size_t>(r)] = &stemChannels[static_cast<std::size_t>(2 * r + 1)];
            }
            fake->delay = Access::preparation(p).kitModelLatency;
            std::ifstream in(std::filesystem::path(KV6_SHIPPED_MODELS_DIR) / "kit.model", std::ios::binary);
            fake->model.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        kv6::EngineCore& engine = Access::engine(p);
        constexpr double kPitches[6] = {55.0, 180.0, 900.0, 110.0, 700.0, 500.0};
        for (int k = 0; k < 6; ++k) {
            const std::string path = layered != nullptr ? layered->paths[static_cast<std::size_t>(k)]
                                                        : kv6::bench::writeDrumKit("kv6-heldout-" + std::to_string(k),
                                                                                   static_cast<std::uint32_t>(kRate), kPitches[k],
                                                                                   static_cast<std::uint32_t>(k + 1));
            kv6::core::SourceBuild source = kv6::core::AudioFileCache::acquireSource(kRate, path);
            if (source.instrument == nullptr)
                throw std::runtime_error("the generated kit did not build: " + source.error);
            std::unique_ptr<kv6::detect::Al6> a, b;
            kv6::voices::installLaneInstrument(*engine.kitSite, k, source.instrument, a, b);
        }
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            Access::preparation(p).bindLaneKits();
        }
        p.setPlayHead(&head);
    }
    ~HeldOutRig()
    {
        if (fake != nullptr)
            fake->state.store(Rsc6::Idle);  // its thread never ran
    }
    Rsc6* worker() { return kv6::test::ProcessorAccess::preparation(*processor).rtWorker.get(); }
    void tick() { kv6::test::ProcessorAccess::pollRoom(*processor).tick(); }
    // The fake worker's part before block `at`: the restart it would see, the time fed.
    void beforeBlock(std::size_t at)
    {
        if (fake == nullptr)
            return;
        fake->serviceRestart();
        fake->feedTime = static_cast<std::int64_t>(at);
    }
};

// Per matched note (the nearest note of the lane within the tolerance of a true hit): its
// |timing error| in samples and its velocity beside the hit's level.
struct Matched {
    std::vector<std::int64_t> errors;
    std::vector<double> velocity, level;
};

void match(const std::vector<Hit>& found, const std::vector<Hit>& truth, Matched& m)
{
    for (const Hit& t : truth) {
        const Hit* best = nullptr;
        for (const Hit& f : found)
            if (f.lane == t.lane && std::llabs(f.at - t.at) <= kTolerance && (best == nullptr || std::llabs(f.at - t.at) < std::llabs(best->at - t.at)))
                best = &f;
        if (best == nullptr)
            continue;
        m.errors.push_back(std::llabs(best->at - t.at));
        m.velocity.push_back(best->level);
        m.level.push_back(t.level);
    }
}

// The shipped model through NetRuntime alone on the same track (the mix and the seven true
// stems, each pair's mean, at the thresholds the classifier applies): what the classifier
// emits before the plug-in's lanes take its hits. Warmed and started as the classifier's
// runtime (from origin, the track sample of the classifier's first fed sample) its frames lie
// on the classifier's grid; origin 0 and no warm-up give the track's own grid.
std::vector<Hit> netRuntimeHits(const Mix& m, const kv6::kitsense::KitClassifier& k, std::int64_t origin, bool warm)
{
    kv6::kitsense::NetRuntime runtime;
    kv6::kitsense::buildNetRuntime(runtime, k.modelBank, k.effectiveThresholds(), 1 << 20);
    const std::int64_t warmup = warm ? kv6::kitsense::warmRuntime(runtime) : 0;
    const std::size_t frames = m.interleaved.size() / 2;
    std::array<std::vector<float>, 8> rows;
    for (auto& r : rows)
        r.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        rows[0][f] = 0.5f * (m.interleaved[2 * f] + m.interleaved[2 * f + 1]);
        for (std::size_t s = 0; s < 7; ++s)
            rows[s + 1][f] = 0.5f * (m.stems[f * 14 + 2 * s] + m.stems[f * 14 + 2 * s + 1]);
    }
    std::vector<Hit> hits;
    const std::int64_t from = std::max<std::int64_t>(origin, 0);
    for (auto at = static_cast<std::size_t>(from); at < frames; at += kBlock) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kBlock, frames - at));
        const float* in[8];
        for (std::size_t c = 0; c < 8; ++c)
            in[c] = rows[c].data() + at;
        runtime.pushSamples(in, n);
        for (std::int32_t i = 0; i < runtime.hitCount; ++i) {
            const kv6::kitsense::NetHit& h = runtime.hits[static_cast<std::size_t>(i)];
            if (h.position - warmup >= 0)
                hits.push_back({h.lane, h.position - warmup + from, static_cast<double>(h.velocity)});
        }
        runtime.hitCount = 0;
    }
    return hits;
}

double medianMs(std::vector<std::int64_t> e)
{
    if (e.empty())
        return 0.0;
    std::nth_element(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(e.size() / 2), e.end());
    return 1000.0 * static_cast<double>(e[e.size() / 2]) / kRate;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const double n = static_cast<double>(a.size());
    if (a.size() < 2)
        return 0.0;
    double ma = 0.0, mb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// What a run plays with: Kit mode with both shipped models, Kit mode with "kit.model" alone (no
// separator: only the input lane plays, from the whole mix), or Drum mode (the input lane).
enum class Setup { Kit, KitWithoutSeparator, Drum };

void runHeldOut(benchmark::State& state, bool offline, bool trueStems, Setup setup = Setup::Kit)
{
    const char* dir = std::getenv("KV6_KIT_MODE_MIXES");
    if (dir == nullptr || !std::filesystem::is_directory(dir)) {
        state.SkipWithError("KV6_KIT_MODE_MIXES names no folder of held-out mixes (tools/models/kit_mode_mixes.py)");
        return;
    }
    // The models go into a data folder of the bench's own, never the user's, and of this run's
    // own: two runs side by side wrote their lane kits and models over each other's.
    static_cast<void>(kv6::test::processRoot());
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "kv6-heldout-data";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::filesystem::create_directories(kv6::core::modelsFolder());
    std::filesystem::remove(std::filesystem::path(kv6::core::modelsFolder()) / "stems.model");
    for (const char* model : {"stems.model", "kit.model"})
        if (setup != Setup::KitWithoutSeparator || std::string(model) != "stems.model")
            std::filesystem::copy_file(std::filesystem::path(KV6_SHIPPED_MODELS_DIR) / model,
                                   std::filesystem::path(kv6::core::modelsFolder()) / model,
                                   std::filesystem::copy_options::overwrite_existing);
    juce::ScopedJuceInitialiser_GUI juce;
    const std::vector<Mix> mixes = readMixes(dir);
    const char* layeredSwitch = std::getenv("KV6_KIT_MODE_LAYERED");
    const bool layeredOn = layeredSwitch != nullptr && std::string(layeredSwitch) != "0";
    LayeredKits layered;
    if (layeredOn) {
        layered = writeLayeredKits();
        if (!layered.error.empty()) {
            state.SkipWithError(("the layered kits: " + layered.error).c_str());
            return;
        }
    }
    // Per lane and stroke kind (soft, medium, hard): the matched notes by the group they played.
    std::array<std::array<std::array<std::int64_t, kv6::lib::kMaxDynamicGroups>, 3>, 6> groupCounts{};
    // Per lane: the matched notes playing the group the true stroke's level would, and all.
    std::array<std::array<std::int64_t, 2>, 6> trueGroup{};
    Score total;
    Matched matchedTotal;
    std::int64_t xruns = 0;
    std::int32_t load = 0;
    float peakOfAll = 0.0f;
    for (auto _ : state) {
        for (const Mix& m : mixes) {
            if (trueStems && m.stems.empty()) {
                state.SkipWithError("a mix without its .stems file (tools/models/kit_mode_mixes.py writes them)");
                return;
            }
            HeldOutRig rig(offline, trueStems ? &m : nullptr, setup == Setup::Drum ? 1.0f : 2.0f, layeredOn ? &layered : nullptr);
            kv6::Kolvaren6AudioProcessor& p = *rig.processor;
            Rsc6* w = rig.worker();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const kv6::kitsense::KitClassifier& k = kv6::test::ProcessorAccess::preparation(p).kitClassifier;
            const auto ready = [&] {
                if (setup == Setup::Kit)
                    return w != nullptr && w->state.load() == Rsc6::Running && k.modelState.load() == kv6::kitsense::KitClassifier::Ready;
                return w == nullptr || w->state.load() != Rsc6::Starting;
            };
            while (std::chrono::steady_clock::now() < giveUp && !ready()) {
                rig.tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            for (int i = 0; i < 4; ++i)
                rig.tick();  // the mode applied
            if (!ready()) {
                state.SkipWithError("the worker did not run or the kit model did not load");
                return;
            }
            if (w == nullptr) {
                state.SkipWithError("no model worker");
                return;
            }
            const std::int64_t latency = p.getLatencySamples();
            const std::size_t frames = m.interleaved.size() / 2;
            // The track and then the latency's worth of silence, so every hit comes out.
            const std::size_t totalFrames = frames + static_cast<std::size_t>(latency) + static_cast<std::size_t>(kRate);
            const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer(channels, kBlock);
            juce::MidiBuffer midi;
            midi.ensureSize(8192);
            std::vector<Hit> found;
            std::array<int, 128> noteCounts{};
            std::uint64_t noteHash = 1469598103934665603ull;  // FNV-1a over each note-on's number, place and velocity
            float outputPeak = 0.0f;
            std::int64_t outputPeakAt = 0;
            std::ofstream outputDump;
            if (const char* outDir = std::getenv("KV6_KIT_MODE_OUTPUT"))
                outputDump.open(std::string(outDir) + "/" + m.name + (setup == Setup::Drum ? ".drum" : offline ? ".offline" : ".realtime") + ".out",
                                std::ios::binary);
            std::array<float, 6> lanePeaks{};
            float sumPeak = 0.0f;
            const auto start = std::chrono::steady_clock::now();
            const std::int32_t xrunsBefore = w->xrunTotal.load();
            for (std::size_t at = 0, i = 0; at + kBlock <= totalFrames; at += kBlock, ++i) {
                if (i % 50 == 0)
                    rig.tick();
                if (!offline && !trueStems && std::getenv("KV6_KIT_MODE_UNPACED") == nullptr)
                    std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(at) / kRate));
                rig.beforeBlock(at);
                rig.head.position = static_cast<std::int64_t>(at);
                buffer.clear();
                for (int j = 0; j < kBlock; ++j)
                    if (at + static_cast<std::size_t>(j) < frames)
                        for (int ch = 0; ch < 2; ++ch)
                            buffer.setSample(ch, j, m.interleaved[2 * (at + static_cast<std::size_t>(j)) + static_cast<std::size_t>(ch)]);
                midi.clear();
                {
                    const juce::ScopedLock lock(p.getCallbackLock());
                    p.processBlock(buffer, midi);
                }
                for (int ch = 0; ch < std::min(2, buffer.getNumChannels()); ++ch)
                    for (int j = 0; j < kBlock; ++j)
                        if (std::abs(buffer.getSample(ch, j)) > outputPeak) {
                            outputPeak = std::abs(buffer.getSample(ch, j));
                            outputPeakAt = static_cast<std::int64_t>(at) + j - latency;
                        }
                if (outputDump.is_open())
                    for (int j = 0; j < kBlock; ++j)
                        for (int ch = 0; ch < 14; ++ch) {
                            const float v = ch < buffer.getNumChannels() ? buffer.getSample(ch, j) : 0.0f;
                            outputDump.write(reinterpret_cast<const char*>(&v), sizeof v);
                        }
                if (std::getenv("KV6_KIT_MODE_PEAKS") != nullptr && buffer.getNumChannels() >= 14)
                    for (int j = 0; j < kBlock; ++j) {
                        float sum = 0.0f;
                        for (int l = 0; l < 6; ++l) {
                            lanePeaks[static_cast<std::size_t>(l)] = std::max(lanePeaks[static_cast<std::size_t>(l)], std::abs(buffer.getSample(2 + 2 * l, j)));
                            sum += buffer.getSample(2 + 2 * l, j);
                        }
                        sumPeak = std::max(sumPeak, std::abs(sum));
                    }
                for (const juce::MidiMessageMetadata meta : midi) {
                    const juce::MidiMessage msg = meta.getMessage();
                    if (msg.isNoteOn()) {
                        ++noteCounts[static_cast<std::size_t>(msg.getNoteNumber())];
                        for (const std::int64_t v : {static_cast<std::int64_t>(msg.getNoteNumber()), static_cast<std::int64_t>(at) + meta.samplePosition,
                                                     static_cast<std::int64_t>(msg.getVelocity())})
                            noteHash = (noteHash ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
                    }
                    if (msg.isNoteOn() && kv6::test::laneOfDefaultNote(msg.getNoteNumber()) >= 0)
                        found.push_back({kv6::test::laneOfDefaultNote(msg.getNoteNumber()),
                                         static_cast<std::int64_t>(at) + meta.samplePosition - latency,
                                         static_cast<double>(msg.getFloatVelocity())});
                }
            }
            xruns += w->xrunTotal.load() - xrunsBefore;
            peakOfAll = std::max(peakOfAll, outputPeak);
            load = std::max(load, w->rtfAveragePermille.load());
            Score one;
            score(found, m.truth, one);
            std::int64_t tp = 0, fp = 0, fn = 0;
            std::cout << (setup == Setup::Drum ? "Drum mode, " : setup == Setup::KitWithoutSeparator ? "without the separator, " : "")
                      << (trueStems ? "true stems " : offline ? "offline " : "real time ") << m.name << ": latency " << latency << ", " << found.size()
                      << " notes;";
            for (int l = 0; l < 6; ++l) {
                const auto& c = one.lanes[static_cast<std::size_t>(l)];
                std::cout << ' ' << kLaneNames[l] << ' ' << fOf(c[0], c[1], c[2]);
                tp += c[0];
                fp += c[1];
                fn += c[2];
                for (int q = 0; q < 3; ++q)
                    total.lanes[static_cast<std::size_t>(l)][static_cast<std::size_t>(q)] += c[static_cast<std::size_t>(q)];
            }
            const std::array<std::int64_t, 6> medians = medianErrors(found, m.truth);
            std::cout << "; median error (samples)";
            for (int l = 0; l < 6; ++l)
                std::cout << ' ' << kLaneNames[l] << ' ' << medians[static_cast<std::size_t>(l)];
            for (int note = 0; note < 128; ++note)
                if (noteCounts[static_cast<std::size_t>(note)] > 0)
                    std::cout << " [" << note << ": " << noteCounts[static_cast<std::size_t>(note)] << "]";
            std::cout << "; classifier: emitted " << k.hitsEmitted.load() << " inserted " << k.hitsInserted << " expired "
                      << k.hitsExpired << " too early " << k.hitsTooEarly << " overwritten " << k.hitsOverwritten
                      << " discontinuities " << k.discontinuities << " steps " << k.inlineSteps.load() << "/" << k.threadSteps.load();
            {
                const kv6::render::FullKitRoom& room = kv6::test::ProcessorAccess::blockState(p).fullKit;
                std::cout << "; path: valid " << room.transition.counters.validBlocks << " invalid " << room.transition.counters.invalidBlocks
                          << " warm-ups " << room.transition.counters.warmUpsCompleted;
            }
            if (layeredOn)
                for (std::size_t l = 0; l < 6; ++l) {
                    std::vector<double> levels;
                    for (const Hit& t : m.truth)
                        if (t.lane == static_cast<int>(l))
                            levels.push_back(t.level);
                    if (levels.empty())
                        continue;
                    std::sort(levels.begin(), levels.end());
                    const double third = levels[levels.size() / 3], twoThirds = levels[2 * levels.size() / 3];
                    for (const Hit& t : m.truth) {
                        if (t.lane != static_cast<int>(l))
                            continue;
                        const Hit* best = nullptr;
                        for (const Hit& f : found)
                            if (f.lane == t.lane && std::llabs(f.at - t.at) <= kTolerance &&
                                (best == nullptr || std::llabs(f.at - t.at) < std::llabs(best->at - t.at)))
                                best = &f;
                        if (best == nullptr)
                            continue;
                        const std::size_t kind = t.level < third ? 0 : t.level < twoThirds ? 1 : 2;
                        const auto nearest = [&](double v) {
                            std::size_t group = 0;
                            for (std::size_t g = 1; g < layered.levels[l].size(); ++g)
                                if (std::abs(layered.levels[l][g] - v) < std::abs(layered.levels[l][group] - v))
                                    group = g;
                            return group;
                        };
                        const std::size_t group = nearest(best->level);
                        ++groupCounts[l][kind][group];
                        ++trueGroup[l][1];
                        trueGroup[l][0] += group == nearest(t.level) ? 1 : 0;
                    }
                }
            Matched matched;
            match(found, m.truth, matched);
            match(found, m.truth, matchedTotal);
            std::cout << "; median |error| " << medianMs(matched.errors) << " ms, velocity r "
                      << correlation(matched.velocity, matched.level);
            std::cout << "; pooled " << fOf(tp, fp, fn) << " (tp " << tp << " fp " << fp << " fn " << fn << "); output peak " << outputPeak << " at track sample " << outputPeakAt
                      << "; notes hash " << std::hex << noteHash << std::dec << std::endl;
            if (const char* notesDir = std::getenv("KV6_KIT_MODE_NOTES")) {
                std::ofstream notes(std::string(notesDir) + "/" + m.name + (setup == Setup::Drum ? ".drum" : offline ? ".offline" : ".realtime") + ".notes");
                for (const Hit& h : found)
                    notes << h.lane << ' ' << h.at << ' ' << h.level << '\n';
            }
            if (std::getenv("KV6_KIT_MODE_PEAKS") != nullptr)
                std::cout << "  direct pairs' peaks " << lanePeaks[0] << ' ' << lanePeaks[1] << ' ' << lanePeaks[2] << ' ' << lanePeaks[3] << ' '
                          << lanePeaks[4] << ' ' << lanePeaks[5] << ", their sum's " << sumPeak << std::endl;
            if (trueStems) {
                // Per lane: the network's hits, the notes, and the network's true hits the
                // notes miss (and the reverse), to tell the plug-in's losses from the model's.
                // The classifier's first fed block carries the track from latency samples
                // before its host position (the kit input is the delayed dry signal).
                const std::int64_t origin = k.firstHostPosition - latency;
                const std::vector<Hit> net = netRuntimeHits(m, k, 0, false);
                const std::vector<Hit> onGrid = netRuntimeHits(m, k, origin, true);
                const auto report = [&](const char* label, const std::vector<Hit>& v) {
                    Score alone;
                    score(v, m.truth, alone);
                    std::cout << "  " << label << ":";
                    std::int64_t ntp = 0, nfp = 0, nfn = 0;
                    for (int l = 0; l < 6; ++l) {
                        const auto& c = alone.lanes[static_cast<std::size_t>(l)];
                        ntp += c[0];
                        nfp += c[1];
                        nfn += c[2];
                        std::int64_t netOnly = 0, notesOnly = 0;
                        for (const Hit& t : m.truth) {
                            if (t.lane != l)
                                continue;
                            const auto near = [&](const std::vector<Hit>& hitsOf) {
                                return std::any_of(hitsOf.begin(), hitsOf.end(), [&](const Hit& h) { return h.lane == l && std::llabs(h.at - t.at) <= kTolerance; });
                            };
                            const bool a = near(v), b = near(found);
                            netOnly += a && !b ? 1 : 0;
                            notesOnly += b && !a ? 1 : 0;
                        }
                        std::cout << ' ' << kLaneNames[l] << ' ' << fOf(c[0], c[1], c[2]) << " (" << std::count_if(v.begin(), v.end(), [&](const Hit& h) { return h.lane == l; })
                                  << " hits, true hits only the network finds " << netOnly << ", only the notes " << notesOnly << ")";
                    }
                    std::cout << "; pooled " << fOf(ntp, nfp, nfn) << std::endl;
                };
                report("NetRuntime alone", net);
                std::cout << "  the classifier's first sample: track sample " << origin << std::endl;
                report("NetRuntime alone on the classifier's frames", onGrid);
                {
                    const juce::ScopedLock lock(p.getCallbackLock());
                    const kv6::render::EngineRecord& pass = *kv6::test::ProcessorAccess::engine(p).renderEngine.engineRecord;
                    const kv6::render::KitCounters& kc = pass.counters.kit;
                    std::cout << "  lanes: too old " << kc.verdictsTooOld << " lagging " << kc.verdictsLagging << " moved up " << kc.verdictsMovedUp
                              << " bleed " << kc.bleedRejections << " deferred " << kc.deferred << " intake full " << kc.intakeFull;
                    for (std::size_t l = 0; l < 6; ++l) {
                        const kv6::render::LanePassState& lane = pass.lanes[l];
                        std::cout << "; " << kLaneNames[l] << " queued " << lane.windowsQueued << " full " << lane.windowsFull << " missed "
                                  << lane.windowsMissed;
                        if (const kv6::render::LayerEngine* e = pass.inlineEngines[l]; e != nullptr && e->production) {
                            const auto& c = e->production->counters;
                            const auto& sc = e->production->scoring;
                            std::cout << " late " << c.lateWindows << " qw " << c.queuedWindows << " dropq " << c.droppedQueued << " removed "
                                      << c.removedHits << " overlaps " << c.overlaps << " supersededB " << c.supersededB << " levelRef "
                                      << sc.levelRefusals << " classRef " << sc.classifierRefusals;
                        }
                    }
                    std::cout << std::endl;
                }
                if (std::getenv("KV6_KIT_MODE_DUMP") != nullptr) {
                    std::ofstream dump(std::string(std::getenv("KV6_KIT_MODE_DUMP")) + "/" + m.name + ".cmp");
                    for (const Hit& h : net)
                        dump << "net " << h.lane << ' ' << h.at << ' ' << h.level << '\n';
                    for (const Hit& h : onGrid)
                        dump << "grid " << h.lane << ' ' << h.at << ' ' << h.level << '\n';
                    for (const Hit& h : found)
                        dump << "note " << h.lane << ' ' << h.at << ' ' << h.level << '\n';
                    for (const Hit& h : m.truth)
                        dump << "true " << h.lane << ' ' << h.at << ' ' << h.level << '\n';
                }
            }
        }
    }
    if (layeredOn) {
        std::cout << "Layer groups (1 quietest) the matched notes of soft, medium and hard strokes played (the lane's lowest,\n"
                     "middle and top third of true levels per mix: the group whose level lies nearest the note's velocity), and the mean group:\n";
        for (std::size_t l = 0; l < 6; ++l) {
            std::cout << "  " << kLaneNames[l] << " (groups at";
            for (const float v : layered.levels[l])
                std::cout << ' ' << v;
            std::cout << "):";
            for (std::size_t kind = 0; kind < 3; ++kind) {
                std::int64_t n = 0, sum = 0;
                std::cout << (kind == 0 ? " soft" : kind == 1 ? "; medium" : "; hard");
                for (std::size_t g = 0; g < layered.levels[l].size(); ++g) {
                    const std::int64_t c = groupCounts[l][kind][g];
                    std::cout << ' ' << c;
                    n += c;
                    sum += c * static_cast<std::int64_t>(g + 1);
                }
                std::cout << " (mean " << (n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0) << ")";
            }
            std::cout << "; the true level's group " << trueGroup[l][0] << " of " << trueGroup[l][1] << std::endl;
        }
    }
    std::int64_t tp = 0, fp = 0, fn = 0;
    for (int l = 0; l < 6; ++l) {
        const auto& c = total.lanes[static_cast<std::size_t>(l)];
        state.counters[std::string("f_") + kLaneNames[l]] = fOf(c[0], c[1], c[2]);
        tp += c[0];
        fp += c[1];
        fn += c[2];
    }
    state.counters["pooled_f"] = fOf(tp, fp, fn);
    state.counters["tp"] = static_cast<double>(tp);
    state.counters["fp"] = static_cast<double>(fp);
    state.counters["fn"] = static_cast<double>(fn);
    state.counters["xruns"] = static_cast<double>(xruns);
    state.counters["output_peak"] = static_cast<double>(peakOfAll);
    state.counters["rtf_permille"] = static_cast<double>(load);
    state.counters["median_error_ms"] = medianMs(matchedTotal.errors);
    state.counters["velocity_r"] = correlation(matchedTotal.velocity, matchedTotal.level);
}

void BM_KitModeHeldOut(benchmark::State& state)
{
    runHeldOut(state, state.range(0) == 0, false);
}
BENCHMARK(BM_KitModeHeldOut)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The references a separator must beat (offline): Kit mode without it, and Drum mode (the
// output peak Kit mode must stay under).
void BM_KitModeWithoutSeparator(benchmark::State& state)
{
    runHeldOut(state, true, false, Setup::KitWithoutSeparator);
}
BENCHMARK(BM_KitModeWithoutSeparator)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DrumModeHeldOut(benchmark::State& state)
{
    runHeldOut(state, true, false, Setup::Drum);
}
BENCHMARK(BM_DrumModeHeldOut)->Iterations(1)->Unit(benchmark::kSecond);

void BM_KitModeTrueStems(benchmark::State& state)
{
    // The host's real-time mode (an offline render would wait on the worker's thread, which
    // the fake does not run), the blocks unpaced: the fake has each block's stems at once.
    runHeldOut(state, false, true);
}
BENCHMARK(BM_KitModeTrueStems)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
