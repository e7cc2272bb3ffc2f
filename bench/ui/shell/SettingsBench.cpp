// The engine mirror under automation: all 42 engine parameters set from another thread
// at 1 kHz for one second while the message thread drains; counters give syncs per
// second, drain turns per second and message-thread milliseconds per second. (The
// automating thread's allocation and lock counts are checked by the shell's real-time
// probe test.) Also the settings page painted with 20 long library locations, next to
// the same page with empty paths (the "ratio" counter); target: under 4 ms per frame.
#include "support/TableProcessor.h"
#include "ui/shell/Shell.h"
#include "ui/widgets/K6LookAndFeel.h"

namespace juce {
// JUCE's own loop step (defined by juce_events on Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace kv6::ui::shell;
using Clock = std::chrono::steady_clock;

struct Env {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::ui::widgets::K6LookAndFeel lf;
    kv6::test::TableProcessor processor;
    juce::PropertySet settings;
    ViewState viewState{&settings};
    std::unique_ptr<ShellEditor> shell;
    Env()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
        shell = std::make_unique<ShellEditor>(processor.state, viewState, standInPages());
        shell->viz.stopTimer();
    }
    ~Env()
    {
        shell.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
};

Env& env()
{
    static Env e;
    return e;
}

void BM_AutomateEngineIds(benchmark::State& state)
{
    auto& e = env();
    std::vector<juce::RangedAudioParameter*> params;
    for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"})
        for (const char* s : {".hand", ".rr", ".stealth", ".det.gauge", ".align.mode", ".kit.threshold", ".kit.detail"})
            params.push_back(e.processor.state.getParameter(juce::String(lane) + s));
    double syncs = 0, turns = 0, busy = 0, wall = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        const int before = e.shell->engineMirror->syncs;
        const auto t0 = Clock::now();
        std::thread automation([&] {
            auto next = Clock::now();
            for (int tick = 0; tick < 1000; ++tick) {
                for (auto* p : params)
                    p->setValueNotifyingHost(static_cast<float>(tick % 10) / 10.0f);
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
            done = true;
        });
        // The message thread: one drain per loop turn, as the mirror's timer does.
        while (!done) {
            const auto d0 = Clock::now();
            e.shell->engineMirror->drain();
            busy += std::chrono::duration<double>(Clock::now() - d0).count();
            ++turns;
            // One turn: the messages due, then the mirror timer's 30 ms period.
            while (juce::dispatchNextMessageOnSystemQueue(true)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        automation.join();
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
        syncs += e.shell->engineMirror->syncs - before;
    }
    state.counters["syncs_per_s"] = syncs / wall;
    state.counters["turns_per_s"] = turns / wall;
    state.counters["message_ms_per_s"] = busy * 1000.0 / wall;
    state.counters["changes_per_s"] = 42000.0 * static_cast<double>(state.iterations()) / wall;
}
BENCHMARK(BM_AutomateEngineIds)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

SettingsPage::Hooks::LibraryLocationsView locationsView(bool longPaths)
{
    SettingsPage::Hooks::LibraryLocationsView v;
    for (int i = 0; i < 20; ++i)
        v.locations.push_back({"Location " + juce::String(i),
                               longPaths ? "/home/someone/" + juce::String::repeatedString("Samples/Drums/", 40) +
                                               juce::String(i)
                                         : juce::String(),
                               juce::String(i) + " kits, 120 samples", false, i % 3 == 0});
    v.note = "Some folders are missing";
    return v;
}

double paintSeconds(bool longPaths, int rounds)
{
    SettingsPage::Hooks h;
    h.libraryLocations = [longPaths] { return locationsView(longPaths); };
    SettingsPage page(std::move(h));
    page.setSize(1480, 844);
    juce::Image image(juce::Image::ARGB, 1480, 844, true);
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        juce::Graphics g(image);
        page.paintEntireComponent(g, false);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / rounds;
}

void BM_PaintSettingsLongLocations(benchmark::State& state)
{
    env();
    SettingsPage::Hooks h;
    h.libraryLocations = [] { return locationsView(true); };
    SettingsPage page(std::move(h));
    page.setSize(1480, 844);
    juce::Image image(juce::Image::ARGB, 1480, 844, true);
    for (auto _ : state) {
        juce::Graphics g(image);
        page.paintEntireComponent(g, false);
    }
    const double empty = paintSeconds(false, 20);
    const double full = paintSeconds(true, 20);
    state.counters["ratio"] = full / empty;
    state.counters["empty_ms"] = empty * 1000.0;
}
BENCHMARK(BM_PaintSettingsLongLocations)->Unit(benchmark::kMillisecond);

}  // namespace
