// Each benchmark times the ARA work and its plain baseline in the same
// iteration and reports both, their ratio and the ratio's target (the
// placement search's target is a ratio of at most 1/20: 20 times faster).
#include "ara/ModelGate.h"
#include "ara/RegionRender.h"
#include "processor/ara/AraLayout.h"
#include "processor/ara/AraTimeline.h"
#include "analysis/map/signal/PcmSources.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraPlanner.h"
#include "processor/block/BlockEntry.h"
#include "processor/host/HostIdentity.h"
#include "standalone/SourcePass.h"
#include "support/FakeAraDocument.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"
#include "support/RealtimeProbe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace ara = kv6::ara;
using kv6::test::FakeAraDocument;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kPeriodNs = 1e9 * kBlock / kRate;  // 10.67 ms

using Clock = std::chrono::steady_clock;
double nsSince(Clock::time_point t) { return std::chrono::duration<double, std::nano>(Clock::now() - t).count(); }

void report(benchmark::State& state, double candidateNs, double baselineNs, double target)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["ns"] = candidateNs / n;
    state.counters["baseline_ns"] = baselineNs / n;
    state.counters["ratio"] = baselineNs > 0.0 ? candidateNs / baselineNs : 0.0;
    state.counters["target"] = target;
}

// R overlapping stereo regions of one 10 s source, each from its own source
// offset, all covering the measured block; the buffered reader preloaded by
// an offline render of the block.
struct Regions {
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    ara::AraPlaybackRenderer6 renderer{&controller};

    Regions(int count, double sourceRate)
    {
        auto& source = doc.addSource("src", sourceRate, 2, static_cast<std::int64_t>(10 * sourceRate),
                                     [](int c, std::int64_t i) { return std::sin(0.01f * static_cast<float>(i + c)); });
        auto& track = doc.addTrack("drums");
        for (int r = 0; r < count; ++r)
            doc.addRegion(source, &track, 1.0, 5.0, 1.0 + 7.0 * r / sourceRate);
        renderer.prepareToPlay(kRate, kBlock, 2, juce::AudioProcessor::singlePrecision);
        doc.assignAll(renderer);
        ara::fillRendererReaders(renderer, ara::araReaderThread());
        juce::AudioBuffer<float> out(2, kBlock);
        render(out, false);
    }
    void render(juce::AudioBuffer<float>& out, bool realtime)
    {
        ara::renderPlaybackRegions(renderer.regions, renderer.readers, out, 2 * static_cast<std::int64_t>(kRate), kBlock,
                                   realtime, kRate, renderer.scratch, nullptr, false);
    }
};

void renderAgainst(benchmark::State& state, double sourceRate)
{
    const int count = static_cast<int>(state.range(0));
    Regions regions(count, sourceRate);
    juce::AudioBuffer<float> out(2, kBlock);
    // The baseline's own frames: one plain buffer per region and channel.
    std::vector<float> plain(static_cast<std::size_t>(count) * 2 * (kBlock + 16));
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = std::sin(0.01f * static_cast<float>(i));
    std::array<float, 16> taps{};
    for (std::size_t k = 0; k < 16; ++k)
        taps[k] = ara::regionInterpKernel[200][k];
    double candidate = 0.0, baseline = 0.0;
    std::uint64_t allocations = 0, silent = 0;
    for (auto _ : state) {
        out.clear();
        auto t = Clock::now();
        {
            kv6::test::AllocationScope scope;
            regions.render(out, true);
            allocations += scope.count();
        }
        candidate += nsSince(t);
        silent += out.getMagnitude(0, kBlock) == 0.0f ? 1 : 0;
        out.clear();
        t = Clock::now();
        for (int r = 0; r < count; ++r)
            for (int c = 0; c < 2; ++c) {
                const float* src = plain.data() + static_cast<std::size_t>(r * 2 + c) * (kBlock + 16);
                float* dst = out.getWritePointer(c);
                if (sourceRate == kRate) {
                    juce::FloatVectorOperations::add(dst, src, kBlock);
                } else {
                    for (int i = 0; i < kBlock; ++i) {
                        float sum = 0.0f;
                        for (int k = 0; k < 16; ++k)
                            sum += src[i + k] * taps[static_cast<std::size_t>(k)];
                        dst[i] += sum;
                    }
                }
            }
        benchmark::DoNotOptimize(out.getReadPointer(0)[kBlock - 1]);
        baseline += nsSince(t);
    }
    report(state, candidate, baseline, sourceRate == kRate ? 2.0 : 1.25);
    state.counters["period_share"] = candidate / static_cast<double>(state.iterations()) / kPeriodNs;
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["silent_blocks"] = static_cast<double>(silent);  // a preloaded reader never misses
}

void BM_RenderSameRate(benchmark::State& state) { renderAgainst(state, kRate); }
BENCHMARK(BM_RenderSameRate)->Arg(1)->Arg(16)->Arg(256)->Arg(1000)->UseRealTime();

void BM_RenderResampled(benchmark::State& state) { renderAgainst(state, 44100.0); }
BENCHMARK(BM_RenderResampled)->Arg(1)->Arg(16)->Arg(256)->Arg(1000)->UseRealTime();

// 1000 records at seeded random places and lengths, against a sort of their
// 2000 boundaries.
void BM_CutAndPlanTimeline(benchmark::State& state)
{
    std::mt19937_64 rng(147);
    std::uniform_int_distribution<std::int64_t> at(0, 48000 * 600), len(4800, 48000 * 20);
    std::vector<ara::AraRegionRecord> records(1000);
    std::vector<std::int64_t> bounds;
    std::int64_t length = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& r = records[i];
        r.sourceIndex = static_cast<std::int64_t>(i % 8);
        r.playStart = at(rng);
        r.playEnd = r.playStart + len(rng);
        r.order = static_cast<std::int64_t>(i);
        bounds.push_back(r.playStart);
        bounds.push_back(r.playEnd);
        length = std::max(length, r.playEnd);
    }
    const std::array<std::uint8_t, 6> lanes{1, 1, 1, 1, 1, 1};
    double candidate = 0.0, baseline = 0.0;
    std::vector<std::int64_t> sorted;
    for (auto _ : state) {
        auto t = Clock::now();
        const auto pieces = ara::cutTimeline(records.data(), records.size(), length);
        const auto plan = ara::planTimeline(records.data(), records.size(), lanes);
        benchmark::DoNotOptimize(pieces.size() + plan.segments.size());
        candidate += nsSince(t);
        t = Clock::now();
        sorted = bounds;
        std::sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted.data());
        baseline += nsSince(t);
    }
    report(state, candidate, baseline, 10.0);
}
BENCHMARK(BM_CutAndPlanTimeline)->UseRealTime();

// 4096 reader pairs per timing, against as many pairs of seq_cst increments.
void BM_GateReaderPair(benchmark::State& state)
{
    constexpr int kReps = 4096;
    ara::ModelGate gate;
    std::atomic<std::int32_t> a{0}, b{0};
    double candidate = 0.0, baseline = 0.0;
    for (auto _ : state) {
        auto t = Clock::now();
        for (int i = 0; i < kReps; ++i)
            if (gate.enterRead())
                gate.leaveRead();
        candidate += nsSince(t) / kReps;
        t = Clock::now();
        for (int i = 0; i < kReps; ++i) {
            a.fetch_add(1, std::memory_order_seq_cst);
            b.fetch_add(1, std::memory_order_seq_cst);
        }
        baseline += nsSince(t) / kReps;
    }
    benchmark::DoNotOptimize(a.load() + b.load());
    report(state, candidate, baseline, 1.5);
}
BENCHMARK(BM_GateReaderPair)->UseRealTime();

// 10,000 event placements over a layout of 1000 regions of 8 sources, with
// buildLayoutIndex (built in every iteration) and findLayoutPlacement,
// against a linear scan of every piece for each event (both the piece of the
// event's region and a piece at the event's frame are wanted, so a scan
// cannot stop at the first match).
void BM_RemapPlacement(benchmark::State& state)
{
    std::mt19937_64 rng(148);
    std::uniform_real_distribution<double> offset(0.0, 48000.0 * 60);
    std::vector<ara::LayoutPiece> layout;
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t start = static_cast<std::int64_t>(i) * 48000;
        layout.push_back({start, start + 48000, static_cast<std::uint32_t>(1 + i % 8), i + 1,
                          std::floor(offset(rng)) - static_cast<double>(start), 1.0});
    }
    struct Event {
        std::uint32_t hash;
        double x;
        std::int64_t regionId, frame;
    };
    std::vector<Event> events;
    std::uniform_int_distribution<int> pick(0, 999);
    std::uniform_int_distribution<std::int64_t> within(0, 47999);
    for (int i = 0; i < 10000; ++i) {
        const ara::LayoutPiece& p = layout[static_cast<std::size_t>(pick(rng))];
        const std::int64_t frame = p.start + within(rng);
        events.push_back({p.sourceHash, static_cast<double>(frame) * p.sourceStep + p.sourceOffset, p.regionId, frame});
    }
    double candidate = 0.0, baseline = 0.0;
    std::int64_t found = 0, scanned = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        const ara::LayoutIndex index = ara::buildLayoutIndex(layout);
        for (const Event& e : events) {
            ara::LayoutPlacement out;
            ara::findLayoutPlacement(index, e.hash, e.x, out, e.regionId, e.frame);
            found += out.byId != nullptr ? 1 : 0;
        }
        candidate += nsSince(t);
        t = Clock::now();
        for (const Event& e : events)
            for (const ara::LayoutPiece& p : layout) {
                if (p.sourceHash != e.hash)
                    continue;
                const double at = std::round((e.x - p.sourceOffset) / p.sourceStep);
                if (at >= static_cast<double>(p.start) && at < static_cast<double>(p.end))
                    scanned += p.regionId == e.regionId ? 1 : 0;
            }
        baseline += nsSince(t);
    }
    benchmark::DoNotOptimize(found + scanned);
    report(state, candidate, baseline, 1.0 / 20.0);
    state.counters["speedup"] = candidate > 0.0 ? baseline / candidate : 0.0;
    state.counters["placed_share"] = static_cast<double>(found) / static_cast<double>(state.iterations() * 10000);
}
BENCHMARK(BM_RemapPlacement)->UseRealTime();

// An instance bound as the editor renderer in REAPER before 7 (it analyses: role 2).
std::unique_ptr<kv6::Kolvaren6AudioProcessor> boundEditorInstance(ara::AraDocumentController6& controller,
                                                                  ara::AraRenderer& editor)
{
    using Access = kv6::test::ProcessorAccess;
    kv6::host::setHostIdentityOverride(kv6::host::HostIdentity{"Reaper", "/opt/reaper/reaper", true});
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    Access::host(*p).reaperFunctions.getAppVersion.store(+[]() -> const char* { return "6.83/linux-x86_64"; });
    p->bindToARA(&controller, nullptr, &editor, false);
    return p;
}

// A document pass over a 10-minute mono take at 48 kHz (a click every
// 0.25 s) in one region, six lanes, on a bound, prepared instance in Drum
// mode, until its finish; against runSourcePass of the six lanes over the
// same samples in memory. Reports the bytes the pass read from the host.
void BM_DocumentPass(benchmark::State& state)
{
    using Access = kv6::test::ProcessorAccess;
    const juce::ScopedJuceInitialiser_GUI gui;
    constexpr std::int64_t kFrames = static_cast<std::int64_t>(600 * kRate);
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    auto& source = doc.addSource("take", kRate, 1, kFrames,
                                 [](int, std::int64_t i) { return i % 12000 == 0 ? 1.0f : 0.0f; });
    doc.addRegion(source, &doc.addTrack("drums"), 0.0, 600.0);
    ara::AraRenderer editor;
    doc.assignAll(editor);
    auto p = boundEditorInstance(controller, editor);
    if (auto* mode = Access::params(*p).parameters.getParameter("input.mode"))
        mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));  // DRUM
    p->prepareToPlay(kRate, kBlock);
    kv6::araside::AraDocumentPass& pass = *Access::araSide(*p).documentPass;
    kv6::map::MapSession& session = Access::services(*p).trackMap;
    // The planner's own first pass (the poll's timer runs while the bench waits) ends first.
    kv6::araside::AraInstanceRoom& room = Access::araSide(*p);
    const kv6::araside::AraPlanner& planner = *room.planner;
    if (!kv6::test::pumpUntil(
            [&] { return planner.araAnalysedKey != 0 && pass.araQueuedPasses == 0 && !room.araJobPending; }, 3600000))
        state.SkipWithError("the planner's pass did not finish");
    // The planner's segment jobs stay out of the measured pass: one counts as pending.
    room.araJobPending = true;

    double candidate = 0.0, baseline = 0.0;
    std::int64_t bytes = 0, hits = 0, direct = 0;
    for (auto _ : state) {
        source.host.framesRead.store(0);
        auto t = Clock::now();
        pass.araRunDocumentPass(true, {5, 0, 0}, false);
        if (!kv6::test::pumpUntil([&] { return pass.araQueuedPasses == 0; }, 3600000))
            state.SkipWithError("the pass did not finish");
        candidate += nsSince(t);
        bytes += source.host.framesRead.load() * static_cast<std::int64_t>(sizeof(float));
        for (const auto& lane : session.mapStates[0].lanes)
            hits += static_cast<std::int64_t>(lane.hits.size());

        t = Clock::now();
        for (int lane = 0; lane < 6; ++lane) {
            kv6::map::BufferPcmSource memory(source.host.audio[0].data(), nullptr, kFrames);
            kv6::map::LaneScanSettings settings;
            Access::preparation(*p).snapshotLaneSettings(lane, settings);
            ara::AnalysisRunResult run;
            kv6::standalone::runSourcePass(memory, lane, settings, 0, kFrames, nullptr, run, {});
            direct += static_cast<std::int64_t>(run.output.hits.size());
        }
        baseline += nsSince(t);
    }
    report(state, candidate, baseline, 1.5);
    const double n = static_cast<double>(state.iterations());
    state.counters["bytes_read"] = static_cast<double>(bytes) / n;
    state.counters["source_bytes"] = static_cast<double>(kFrames * sizeof(float));
    state.counters["hits"] = static_cast<double>(hits) / n;
    state.counters["direct_hits"] = static_cast<double>(direct) / n;
    p->releaseResources();
    p.reset();
    kv6::host::setHostIdentityOverride(std::nullopt);
}
BENCHMARK(BM_DocumentPass)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The change planner's steady tick (nothing changed, every segment analysed)
// on a bound, prepared instance in Drum mode over a document of R regions
// (20 sources, 0.1 s each, one track), against one araCollectSources walk of
// the same document; also the tick in ms against the 33 ms poll period and
// the first tick after one region moved.
void BM_PlannerSteadyTick(benchmark::State& state)
{
    using Access = kv6::test::ProcessorAccess;
    const juce::ScopedJuceInitialiser_GUI gui;
    const int count = static_cast<int>(state.range(0));
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    auto& track = doc.addTrack("drums");
    std::vector<FakeAraDocument::Source*> sources;
    for (int i = 0; i < 20; ++i)
        sources.push_back(&doc.addSource("take" + std::to_string(i), kRate, 1, static_cast<std::int64_t>(0.1 * kRate),
                                         [](int, std::int64_t f) { return f == 100 ? 1.0f : 0.0f; }));
    for (int r = 0; r < count; ++r)
        doc.addRegion(*sources[static_cast<std::size_t>(r % 20)], &track, 0.1 * r, 0.1);
    ara::AraRenderer editor;
    editor.sequences = {&track};
    auto p = boundEditorInstance(controller, editor);
    // Kit mode first: the first tick adopts the document's key without jobs.
    auto* mode = Access::params(*p).parameters.getParameter("input.mode");
    mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));
    p->prepareToPlay(kRate, kBlock);
    kv6::araside::AraInstanceRoom& room = Access::araSide(*p);
    kv6::araside::AraPlanner& planner = *room.planner;
    kv6::araside::AraDocumentPass& pass = *room.documentPass;
    kv6::test::pumpUntil([&] { return planner.araAnalysedKey != 0; }, 60000);
    // Then Drum mode, as after an analysis: every segment counts as analysed at its stamp.
    mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));
    pass.araInputModeRerun = false;
    room.araJobPending = true;  // no job is submitted while the statuses are built
    planner.araPlanWarmUp();
    room.araJobPending = false;
    for (auto& [key, status] : planner.araSegmentStatus) {
        status.readable = true;
        status.done = true;
        status.doneStamp = status.stamp;
        status.doneCount = status.sampleCount;
        status.doneGeneration = status.generation;
    }
    if (planner.araAnalysedKey == 0 || planner.araSegmentStatus.empty())
        state.SkipWithError("the document was not planned");
    const std::uint64_t submitted = planner.araSegmentJobsSubmitted;

    double candidate = 0.0, baseline = 0.0;
    std::size_t walked = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        planner.araPlanWarmUp();
        candidate += nsSince(t);
        t = Clock::now();
        std::vector<ara::AraRegionRecord> records;
        std::vector<const ara::AraAudioSource6*> found;
        std::vector<const ara::AraPlaybackRegion6*> regions;
        ara::araCollectSources(&controller, room.scope(), kRate, records, found, &regions);
        walked += records.size();
        baseline += nsSince(t);
        benchmark::DoNotOptimize(walked);
    }
    if (planner.araSegmentJobsSubmitted != submitted)
        state.SkipWithError("the steady tick submitted a job");
    report(state, candidate, baseline, 6.0);
    const double n = static_cast<double>(state.iterations());
    state.counters["tick_ms"] = candidate / n / 1e6;
    state.counters["poll_ms"] = 33.0;

    // One region moved: the first tick plans the new layout and starts the pass.
    doc.moveRegion(*doc.regions.back(), 0.1 * count + 1.0);
    const auto t = Clock::now();
    planner.araPlanWarmUp();
    state.counters["moved_tick_ms"] = nsSince(t) / 1e6;
    p->releaseResources();
    p.reset();
    kv6::host::setHostIdentityOverride(std::nullopt);
}
BENCHMARK(BM_PlannerSteadyTick)->Arg(200)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The warm-ups beside the audio thread, on a role-3 instance playing one
// stereo region of the fake document (paced 512-frame blocks, as a host calls):
//   chunk_vs_block  the longest callback-lock hold of a warm-up chunk against
//                   the longest 512-frame processBlock (target at most 1.1);
//   p99_ratio       the p99 block time (lock wait included) while warm jobs run
//                   back to back against none running (target at most 1.2);
//   paced_ratio     the stopped-start warm-up's wall time against the duration
//                   of what it rendered (target 1.0 to 1.2);
//   paced_*chunk*   that warm-up's own chunks, uncontended, against the blocks.
void BM_WarmUps(benchmark::State& state)
{
    using Access = kv6::test::ProcessorAccess;
    const juce::ScopedJuceInitialiser_GUI gui;
    Regions regions(1, kRate);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    p->prepareToPlay(kRate, kBlock);
    struct Head final : juce::AudioPlayHead {
        juce::AudioPlayHead::PositionInfo info;
        juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override { return info; }
    } head;
    p->setPlayHead(&head);
    Access::host(*p).araBound = true;
    Access::host(*p).warmUpAllowed = true;
    auto& s = Access::blockState(*p);
    s.araController = &regions.controller;
    s.araRole = 3;
    s.editorPair = true;
    s.playbackRenderer = &regions.renderer;
    regions.renderer.active = true;
    kv6::araside::AraWarmUp& warm = Access::araSide(*p).planner->warmUp;
    warm.host.controller = [&regions] { return &regions.controller; };
    std::vector<double> chunkNs, linearNs, firstNs;
    bool first = true;
    auto real = warm.host.renderAhead;
    // The first chunk after a job's reset is kept apart: the engine's reset work lands there.
    warm.host.renderAhead = [&, real](std::int64_t at, int n, std::int64_t ls, std::int64_t le, bool linear) {
        const auto t = Clock::now();
        real(at, n, ls, le, linear);
        (first ? firstNs : chunkNs).push_back(nsSince(t));
        if (linear && !first)
            linearNs.push_back(chunkNs.back());
        first = false;
    };
    auto plan = warm.host.planAheadRange;
    warm.host.planAheadRange = [&first, plan](std::int64_t latency) {
        first = true;
        return plan(latency);
    };
    const std::int64_t lead = kv6::block::aheadLeadOf(Access::engine(*p), s);
    // The planner's reader step: the warm jobs read through warm readers.
    warm.refreshWarmReaders(regions.renderer, regions.controller.modelGate, ara::araNowMs());

    juce::AudioBuffer<float> out(2, kBlock);
    juce::MidiBuffer midi;
    std::int64_t position = static_cast<std::int64_t>(1.5 * kRate);
    // Blocks at the host's pace; each one's time from asking for the lock to return.
    const auto play = [&](int count, std::vector<double>& times) {
        auto next = Clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            next += std::chrono::nanoseconds(static_cast<std::int64_t>(kPeriodNs));
            head.info.setTimeInSamples(position);
            head.info.setIsPlaying(true);
            const auto t = Clock::now();
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(out, midi);
            }
            times.push_back(nsSince(t));
            position += kBlock;
            if (position > static_cast<std::int64_t>(5.5 * kRate))
                position = static_cast<std::int64_t>(1.5 * kRate);
        }
    };
    const auto p99 = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(v.size())))];
    };

    double chunkRatio = 0.0, p99Ratio = 0.0, pacedRatio = 0.0, p99Alone = 0.0, p99Beside = 0.0;
    for (auto _ : state) {
        std::vector<double> alone, beside, warmup;
        play(50, warmup);  // readers buffered, the engine settled
        play(400, alone);
        // Warm jobs back to back beside the audio thread: each gives up at the
        // next block, having held the lock for at most one chunk at a time.
        std::atomic<bool> stop{false};
        std::thread jobs([&] {
            const kv6::araside::WarmLoop loop{static_cast<std::int64_t>(1.0 * kRate), static_cast<std::int64_t>(6.0 * kRate)};
            for (int k = 0; !stop.load(); ++k) {
                const std::int64_t at = static_cast<std::int64_t>(3.0 * kRate);
                regions.controller.transportPosition = at;
                switch (k % 3) {
                case 0: warm.runStoppedStart({at, lead, 1, at}); break;
                case 1: warm.runAax({at, lead, 1, loop, true}); break;
                default: warm.runBridge({at, lead, loop, s.warmUp.aheadNextPosition.load(), 1}); break;
                }
                std::this_thread::yield();
            }
        });
        play(400, beside);
        stop = true;
        jobs.join();
        p99Alone = p99(alone);
        p99Beside = p99(beside);
        p99Ratio = p99Alone > 0.0 ? p99Beside / p99Alone : 0.0;
        const double longestBlock = *std::max_element(alone.begin(), alone.end());
        const double longestChunk = chunkNs.empty() ? 0.0 : *std::max_element(chunkNs.begin(), chunkNs.end());
        chunkRatio = longestBlock > 0.0 ? longestChunk / longestBlock : 0.0;
        state.counters["chunks"] = static_cast<double>(chunkNs.size());
        state.counters["first_chunks"] = static_cast<double>(firstNs.size());
        state.counters["longest_first_chunk_us"] = firstNs.empty() ? 0.0 : *std::max_element(firstNs.begin(), firstNs.end()) / 1e3;
        state.counters["p99_first_chunk_us"] = p99(firstNs) / 1e3;
        state.counters["p99_chunk_us"] = p99(chunkNs) / 1e3;
        state.counters["p99_linear_chunk_us"] = p99(linearNs) / 1e3;
        state.counters["linear_chunks"] = static_cast<double>(linearNs.size());
        state.counters["p99_block_us_alone"] = p99(alone) / 1e3;
        state.counters["longest_chunk_us"] = longestChunk / 1e3;
        state.counters["longest_block_us"] = longestBlock / 1e3;

        // The stopped-start warm-up alone, on the real clock.
        chunkNs.clear();
        const std::int64_t at = static_cast<std::int64_t>(3.0 * kRate);
        regions.controller.transportPosition = at;
        regions.controller.transportPlaying = 0;
        const std::int64_t before = warm.araWarmCompleted.load();
        std::int64_t rendered = 0;
        std::vector<double> pacedNs;
        warm.host.renderAhead = [&rendered, &pacedNs, real](std::int64_t a, int n, std::int64_t ls, std::int64_t le,
                                                            bool linear) {
            const auto t = Clock::now();
            real(a, n, ls, le, linear);
            pacedNs.push_back(nsSince(t));
            rendered += n;
        };
        const auto called = Clock::now();
        warm.runStoppedStart({at, lead, 2, at});
        state.counters["call_ms"] = nsSince(called) / 1e6;
        // Its chunks on their own (no restarts): the steady hold.
        const double longestPaced = pacedNs.empty() ? 0.0 : *std::max_element(pacedNs.begin(), pacedNs.end());
        state.counters["paced_longest_chunk_us"] = longestPaced / 1e3;
        state.counters["paced_chunk_vs_block"] = longestBlock > 0.0 ? longestPaced / longestBlock : 0.0;
        state.counters["paced_p99_chunk_vs_block"] = p99(alone) > 0.0 ? p99(pacedNs) / p99(alone) : 0.0;
        if (warm.araWarmCompleted.load() != before + 1)
            state.SkipWithError("the stopped-start warm-up did not complete");
        const double durationMs = static_cast<double>(rendered) * 1000.0 / kRate;
        pacedRatio = durationMs > 0.0 ? static_cast<double>(warm.araWarmLastMs.load()) / durationMs : 0.0;
        state.counters["preroll_ms"] = durationMs;
        state.counters["warm_ms"] = warm.araWarmLastMs.load();
    }
    state.counters["chunk_vs_block"] = chunkRatio;
    state.counters["chunk_target"] = 1.1;
    state.counters["p99_alone_us"] = p99Alone / 1e3;
    state.counters["p99_beside_us"] = p99Beside / 1e3;
    state.counters["p99_ratio"] = p99Ratio;
    state.counters["p99_target"] = 1.2;
    state.counters["paced_ratio"] = pacedRatio;
    state.counters["paced_target"] = 1.2;
    p->setPlayHead(nullptr);
    p->releaseResources();
    p.reset();
}
BENCHMARK(BM_WarmUps)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
