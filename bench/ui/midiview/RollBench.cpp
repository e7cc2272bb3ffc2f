// The piano roll's three heavy paths, each as a ratio to plain work of the same size in
// the same run:
// - quantizing 10,000 notes, the whole time-sliced job (target: at most 1.5x running its
//   BatchCmd directly), with the longest timer callback against the 5 ms slice (target:
//   under 2x);
// - moving 1,000 added notes onto a lane of 20,000 (target: at most 1x inserting
//   1,000 x 4,096 keys into a hash set);
// - a refresh with 10,000 notes (target: at most 3x copying the six lane lists);
// - the MIDI page's full sync in kit view over 10,000 notes with an unchanged map, whose
//   drag file is reused and not written again (target: at most 1.5x one roll refresh);
// - one drag event of a tom split line in the trigger-range card, its map write included
//   (target: at most 0.5x that page sync, which the card leaves to one coalesced update);
// - one trigger-range card tick with a steady tap writer at 48 and 96 kHz, toms and hi-hat
//   (target: at most 1.5x the same number of 4096-point transforms through the real FFT);
// - the tap writer's cost per 256-frame block (target: at most 2x a memcpy of the block).
#include "analysis/dsp/RealFft.h"
#include "analysis/map/session/MapSession.h"
#include "audio/pass/ClassVizWriter.h"
#include "audio/engine/RenderEngine.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/edit/model/HitSelection.h"
#include "ui/midiview/MidiViewHooks.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/midiview/TriggerRangeOverlay.h"
#include "ui/session/SessionBackend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace {

namespace edit = kv6::ui::edit;
namespace midiview = kv6::ui::midiview;

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Session {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::map::MapSession session;
    kv6::render::RenderEngine engine;
    std::unique_ptr<edit::SessionBackend> backend;
    edit::EditViewModel model;
    juce::UndoManager history{100000000, 10};
    std::unique_ptr<edit::JuceHistorySink> sink;
    std::unique_ptr<midiview::PianoRoll> roll;

    // Detected hits per lane, 1,000 samples apart off the 1/16 grid.
    explicit Session(const std::array<int, 6>& counts)
    {
        session.fullKit = 0;
        session.engineRebuildHook = [](std::uint8_t, std::uint8_t, std::uint8_t) {};
        session.clock = [] { return 100.0; };
        session.analysisQueue.startWorker = [](kv6::map::AnalysisQueue&) {};
        session.sampleRate = 44100;
        auto& bank = session.mapStates[0];
        bank.rate = 44100;
        bank.length = 44100LL * 3600;
        for (int lane = 0; lane < 6; ++lane)
            for (int i = 0; i < counts[static_cast<std::size_t>(lane)]; ++i) {
                kv6::map::MapHit h;
                h.frame = 1001 + static_cast<std::int64_t>(i) * 1000;
                h.level = h.peak = 0.5f;
                h.lane = static_cast<std::uint8_t>(lane);
                bank.lanes[static_cast<std::size_t>(lane)].hits.push_back(h);
            }
        backend = std::make_unique<edit::SessionBackend>(session, &engine);
        model.attachBackend(backend.get());
        sink = std::make_unique<edit::JuceHistorySink>(history);
        model.historySink = sink.get();
        roll = std::make_unique<midiview::PianoRoll>(nullptr, model);
        roll->clockMs = nowMs;
        roll->setSize(1600, 800);
        roll->refresh();
    }
    ~Session()
    {
        roll.reset();
        model.historySink = nullptr;
        model.attachBackend(nullptr);
    }
};

void BM_Quantize10k(benchmark::State& state)
{
    Session s({10000, 0, 0, 0, 0, 0});
    double job = 0.0, direct = 0.0, longest = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        // The timed job, as the timer drives it.
        const double t0 = nowMs();
        s.roll->quantizeSelection(midiview::logic::QuantizeDiv::Sixteenth);
        while (s.roll->quantizeJob != nullptr) {
            const double c0 = nowMs();
            s.roll->timerCallback();
            longest = std::max(longest, nowMs() - c0);
        }
        job += nowMs() - t0;
        s.history.undo();
        s.roll->refresh();
        // The same batch, collected beforehand and run directly.
        midiview::QuantizeJob copy;
        {
            s.roll->quantizeSelection(midiview::logic::QuantizeDiv::Sixteenth);
            auto owned = std::move(s.roll->quantizeJob);
            s.roll->cancelQuantize();
            while (owned->step(s.model, s.roll->edits.selection)) {
            }
            owned->batch->batchName = "Quantize";
            std::unique_ptr<edit::EditCmdBase> batch = std::move(owned->batch);
            const double d0 = nowMs();
            s.model.run(batch, true, "Quantize");
            direct += nowMs() - d0;
        }
        s.history.undo();
        s.roll->refresh();
        ++rounds;
    }
    state.counters["jobMs"] = job / rounds;
    state.counters["batchMs"] = direct / rounds;
    state.counters["ratio"] = direct > 0 ? job / direct : 0.0;
    state.counters["longestTickMs"] = longest;
    state.counters["tickRatio"] = longest / 5.0;
}
BENCHMARK(BM_Quantize10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MoveOntoDenseLane(benchmark::State& state)
{
    Session s({0, 20000, 0, 0, 0, 0});
    // 1,000 added notes on lane 0 whose targets fall between the dense lane's hits.
    s.backend->beginBatch();
    for (int i = 0; i < 1000; ++i)
        s.backend->addHit(0, 1001 + static_cast<std::int64_t>(i) * 1000, 0, 0.5f);
    s.backend->endBatch();
    s.model.hitMapChanged();
    double move = 0.0, plain = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        midiview::logic::MoveRequest r;
        for (const auto& n : s.roll->edits.collectNotes(std::vector<std::uint32_t>{0}))
            r.items.push_back({n.key, 1});
        const double t0 = nowMs();
        s.roll->edits.moveNotes(r);
        move += nowMs() - t0;
        s.history.undo();
        const double p0 = nowMs();
        std::unordered_set<std::uint64_t> keys;
        keys.max_load_factor(1.0f);
        for (std::uint64_t i = 0; i < 1000ull * 4096ull; ++i)
            keys.insert(i * 0x9E3779B97F4A7C15ull);
        benchmark::DoNotOptimize(keys.size());
        plain += nowMs() - p0;
        ++rounds;
    }
    state.counters["moveMs"] = move / rounds;
    state.counters["hashMs"] = plain / rounds;
    state.counters["ratio"] = plain > 0 ? move / plain : 0.0;
}
BENCHMARK(BM_MoveOntoDenseLane)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Refresh10k(benchmark::State& state)
{
    Session s({2000, 2000, 2000, 2000, 1000, 1000});
    double refresh = 0.0, copy = 0.0, collect = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        // A change: the model rebuilds its lane caches (its own cost, not the roll's).
        s.model.hitMapChanged();
        for (int lane = 0; lane < 6; ++lane)
            benchmark::DoNotOptimize(s.model.hitsOf(lane).size());
        const double t0 = nowMs();
        s.roll->refresh();
        refresh += nowMs() - t0;
        const double n0 = nowMs();
        benchmark::DoNotOptimize(s.roll->edits.collectNotes(s.roll->rows).size());
        collect += nowMs() - n0;
        const double c0 = nowMs();
        std::array<std::vector<edit::LaneHit>, 6> lists;
        for (int lane = 0; lane < 6; ++lane)
            lists[static_cast<std::size_t>(lane)] = s.model.hitsOf(lane);
        benchmark::DoNotOptimize(lists[5].size());
        copy += nowMs() - c0;
        ++rounds;
    }
    state.counters["refreshMs"] = refresh / rounds;
    state.counters["collectMs"] = collect / rounds;
    state.counters["copyMs"] = copy / rounds;
    state.counters["ratio"] = copy > 0 ? refresh / copy : 0.0;
}
BENCHMARK(BM_Refresh10k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PageSync10k(benchmark::State& state)
{
    Session s({2000, 2000, 2000, 2000, 1000, 1000});
    midiview::MidiView page;
    int writes = 0;
    const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("bench-Kit.mid");
    file.replaceWithText("MThd");
    midiview::MidiView::Hooks hooks;
    kv6::midi::NoteMapState map;
    hooks.readNoteMap = [&map] { return map; };
    hooks.applyNoteMap = [&map](const kv6::midi::NoteMapState& m) { map = m; };
    hooks.focusedLane = [] { return -1; };
    hooks.changeToken = [] { return 7u; };
    // The processor's answer for an unchanged map: the written file is still current.
    hooks.midiDragFileCurrent = [] { return true; };
    hooks.midiDragFile = [&writes, file](int) {
        ++writes;
        return file;
    };
    hooks.hasExportableHits = [] { return true; };
    page.setHooks(std::move(hooks));
    page.attachModel(s.model);
    page.setSize(1480, 920);
    page.syncFromModel();
    double sync = 0.0, refresh = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        const double t0 = nowMs();
        page.syncFromModel();
        sync += nowMs() - t0;
        const double r0 = nowMs();
        page.pianoRoll()->refresh();
        refresh += nowMs() - r0;
        ++rounds;
    }
    file.deleteFile();
    state.counters["syncMs"] = sync / rounds;
    state.counters["refreshMs"] = refresh / rounds;
    state.counters["fileWrites"] = writes;
    state.counters["ratio"] = refresh > 0 ? sync / refresh : 0.0;
}
BENCHMARK(BM_PageSync10k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SplitDrag10k(benchmark::State& state)
{
    Session s({2000, 2000, 2000, 2000, 1000, 1000});
    midiview::MidiView page;
    const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("bench-Split.mid");
    file.replaceWithText("MThd");
    midiview::MidiView::Hooks hooks;
    kv6::midi::NoteMapState map;
    std::unique_ptr<juce::Component> shown;
    hooks.readNoteMap = [&map] { return map; };
    hooks.applyNoteMap = [&map](const kv6::midi::NoteMapState& m) { map = m; };
    hooks.focusedLane = [] { return -1; };
    hooks.changeToken = [] { return 7u; };
    hooks.midiDragFileCurrent = [] { return true; };
    hooks.midiDragFile = [file](int) { return file; };
    hooks.hasExportableHits = [] { return true; };
    hooks.showOverlay = [&shown](std::unique_ptr<juce::Component> c, int) { shown = std::move(c); };
    page.setHooks(std::move(hooks));
    page.attachModel(s.model);
    page.setSize(1480, 920);
    page.syncFromModel();
    page.openTriggerRanges(3);
    auto* card = dynamic_cast<midiview::TriggerRangeOverlay*>(shown.get());
    if (card == nullptr) {
        state.SkipWithError("the trigger-range card did not open");
        return;
    }
    card->setSize(1480, 920);
    const auto event = [card](float y) {
        const juce::Point<float> p{card->plot.getCentreX(), y};
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                                juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, card, card,
                                juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
    };
    const float y0 = card->yOfAxis(midiview::TriggerRangeOverlay::axisOf(true, 155.0));
    card->mouseDown(event(y0));
    double drag = 0.0, sync = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        const auto e = event(y0 - static_cast<float>(rounds % 40));
        const double t0 = nowMs();
        card->mouseDrag(e);
        drag += nowMs() - t0;
        const double s0 = nowMs();
        page.syncFromModel();
        sync += nowMs() - s0;
        ++rounds;
    }
    card->mouseUp(event(y0));
    shown.reset();
    file.deleteFile();
    state.counters["dragMs"] = drag / rounds;
    state.counters["syncMs"] = sync / rounds;
    state.counters["ratio"] = sync > 0 ? drag / sync : 0.0;
}
BENCHMARK(BM_SplitDrag10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// Painting 10,000 notes into a 1600 x 800 image, at the fit zoom and at 0.25 samples per
// pixel, against filling as many rectangles into the same image (target: at most 4x).
void paintBench(benchmark::State& state, bool fit)
{
    Session s({2000, 2000, 2000, 2000, 1000, 1000});
    s.roll->setSize(1600, 800);
    s.roll->zoomed = !fit;
    if (!fit) {
        s.roll->samplesPerPixel = 0.25;
        s.roll->viewStart = 1000000;
    }
    s.roll->refresh();
    juce::Image image(juce::Image::ARGB, 1600, 800, true);
    double paint = 0.0, fills = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        const double t0 = nowMs();
        {
            juce::Graphics g(image);
            s.roll->paint(g);
        }
        paint += nowMs() - t0;
        const double f0 = nowMs();
        {
            juce::Graphics g(image);
            g.setColour(juce::Colours::orange);
            for (int i = 0; i < 10000; ++i)
                g.fillRect(static_cast<float>(i % 1500), static_cast<float>((i / 1500) * 90 % 700), 8.0f, 30.0f);
        }
        fills += nowMs() - f0;
        ++rounds;
    }
    state.counters["paintMs"] = paint / rounds;
    state.counters["fillsMs"] = fills / rounds;
    state.counters["ratio"] = fills > 0 ? paint / fills : 0.0;
}
void BM_Paint10kFit(benchmark::State& state) { paintBench(state, true); }
BENCHMARK(BM_Paint10kFit)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_Paint10kZoomed(benchmark::State& state) { paintBench(state, false); }
BENCHMARK(BM_Paint10kZoomed)->Unit(benchmark::kMillisecond)->Iterations(10);

// One drag step of a 500-note move against one refresh (target: at most 1x).
void BM_MoveDragStep(benchmark::State& state)
{
    Session s({500, 0, 0, 0, 0, 0});
    s.roll->setSize(1600, 800);
    s.roll->refresh();
    s.roll->edits.selectAllInRows(std::vector<std::uint32_t>{0});
    const auto& n = s.roll->notes.front();
    const auto from = s.roll->noteRect(n).getCentre();
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto event = [&](juce::Point<float> at, bool dragged) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, s.roll.get(), s.roll.get(), now, from, now, 1,
                                dragged);
    };
    s.roll->mouseDown(event(from, false));
    double drag = 0.0, refresh = 0.0;
    int rounds = 0;
    float dx = 3.0f;
    for (auto _ : state) {
        const double t0 = nowMs();
        s.roll->mouseDrag(event(from + juce::Point<float>(dx, 0.0f), true));
        drag += nowMs() - t0;
        dx += 1.0f;
        s.model.hitMapChanged();
        for (int lane = 0; lane < 6; ++lane)
            benchmark::DoNotOptimize(s.model.hitsOf(lane).size());
        const double r0 = nowMs();
        s.roll->refresh();
        refresh += nowMs() - r0;
        ++rounds;
    }
    state.counters["dragMs"] = drag / rounds;
    state.counters["refreshMs"] = refresh / rounds;
    state.counters["ratio"] = refresh > 0 ? drag / refresh : 0.0;
}
BENCHMARK(BM_MoveDragStep)->Unit(benchmark::kMillisecond)->Iterations(50);

// One card tick with the engine writing a tick's worth of audio (33 ms) before it, against
// as many 4096-point transforms as the tick made tom frames (a hi-hat card makes none: its
// reference is one transform per tom frame the same audio would have made).
void BM_CardTick(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const bool toms = state.range(0) == 3;
    const double rate = static_cast<double>(state.range(1));
    kv6::ClassVizTap tap;
    kv6::ui::viz::K6VizService viz;
    midiview::TriggerRangeOverlay::Deps deps;
    deps.lane = toms ? 3 : 2;
    deps.sampleRate = rate;
    deps.tap = &tap;
    kv6::midi::NoteMap map;
    deps.getNoteMap = [&map] { return map; };
    midiview::TriggerRangeOverlay card(viz, std::move(deps));
    card.setSize(1480, 920);
    const auto perTick = static_cast<std::int64_t>(rate * 0.033);
    std::vector<float> audio(static_cast<std::size_t>(perTick));
    std::int64_t phase = 0;
    const auto feed = [&] {
        for (float& v : audio)
            v = 0.4f * static_cast<float>(std::sin(0.017 * static_cast<double>(phase++)));
        kv6::render::appendClassVizBlock(tap, audio.data(), perTick);
        tap.sampleCount += perTick;
    };
    const auto fft = kv6::dsp::RealFftPlan::shared(12);
    std::vector<float> in(4096, 0.25f), bins(4098);
    double tick = 0.0, transforms = 0.0, clock = 0.0;
    // A steady writer: the first second of ticks and a few transforms run untimed, so
    // neither side pays for first touches of its buffers or the plan's tables.
    for (int i = 0; i < 30; ++i) {
        feed();
        card.tick(clock += 0.033);
        fft->forwardBins(in.data(), bins.data());
    }
    std::int64_t frames = 0;
    for (auto _ : state) {
        feed();
        const std::int64_t before = card.frameCounter;
        const double t0 = nowMs();
        card.tick(clock += 0.033);
        tick += nowMs() - t0;
        const std::int64_t made = toms ? card.frameCounter - before : perTick / 1024;
        frames += made;
        const double f0 = nowMs();
        for (std::int64_t i = 0; i < made; ++i)
            fft->forwardBins(in.data(), bins.data());
        transforms += nowMs() - f0;
        benchmark::DoNotOptimize(bins.data());
    }
    state.counters["tickMs"] = tick / static_cast<double>(state.iterations());
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["ratio"] = transforms > 0 ? tick / transforms : 0.0;
}
BENCHMARK(BM_CardTick)->Args({3, 48000})->Args({3, 96000})->Args({2, 48000})->Args({2, 96000})
    ->Unit(benchmark::kMillisecond)->Iterations(300);

// The tap writer's append of one 256-frame block (the reader keeping up) against a
// memcpy of the block.
void BM_TapWriterBlock(benchmark::State& state)
{
    kv6::ClassVizTap tap;
    tap.active = true;
    std::vector<float> block(256, 0.1f), copy(256);
    constexpr int kBlocks = 100000;
    double write = 0.0, plain = 0.0;
    for (auto _ : state) {
        const double t0 = nowMs();
        for (int i = 0; i < kBlocks; ++i) {
            kv6::render::appendClassVizBlock(tap, block.data(), 256);
            tap.audioRead.store(tap.audioWrite.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        write += nowMs() - t0;
        const double c0 = nowMs();
        for (int i = 0; i < kBlocks; ++i) {
            block[0] = static_cast<float>(i);
            std::memcpy(copy.data(), block.data(), sizeof(float) * 256);
            benchmark::DoNotOptimize(copy.data());
        }
        plain += nowMs() - c0;
    }
    state.counters["blockNs"] = write * 1e6 / (static_cast<double>(state.iterations()) * kBlocks);
    state.counters["ratio"] = plain > 0 ? write / plain : 0.0;
}
BENCHMARK(BM_TapWriterBlock)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
