// What an instance costs while nothing happens: the CPU time of every thread of
// the process over 10 s (/proc/self/task/*/stat), printed per thread name and in
// total as a share of one core, after 2 s to settle (4 s without an editor).
//   BM_IdleNoEditor     prepared at 48 kHz / 256, timers and workers running, the
//                       transport stopped, no editor. Target: "total_pct" <= 0.5.
//   BM_IdleEditorOpen   the same with the editor on the display (run the program
//                       under tests/support/with-xvfb.sh 1600x1000). Target: <= 2.
//                       "frames_per_s" is how often the shell's frame feed ticked its
//                       clients, "frames_resting" 1 when it ended resting (no client
//                       wanted frames). "page" is the view tab shown (0 the TRIGGER page,
//                       whose edit view wants frames only while something it shows moves;
//                       2 the MIDI page, where no client does).
//   BM_IdlePacedSilence blocks of silence with the transport stopped, paced to the
//                       wall clock from a thread of the bench, against the same
//                       number of blocks fed at once: "paced_ms_per_s" and
//                       "fast_ms_per_s" are the process's CPU per second of audio;
//                       "background_pct" is what runs beside the audio thread while
//                       paced. Target: "background_pct" <= 0.5.
// BM_IdleBareTimer is the floor of the same run: one empty 33 ms JUCE timer, the
// period of the processor's poll, costs this much in the timer thread and the loop;
// BM_IdleBareWindow adds an empty window on the display (JUCE's own frame timer, which
// also paces the shell's parameter drain in the editor cases).
// "display_hz" 0 takes the display as Xvfb gives it: no window manager, a screen mode
// without a rate, so JUCE's frame timer runs at its 100 Hz fallback; 60 sets the
// display up as a desktop's with a 60 Hz monitor (see DesktopDisplay.h).
// "frame_timer_hz" is the rate the frame timer runs at.
// Each table row gives a thread's share and how often it ran ("runs/s").
// Each case also reports "within" (1 when its target holds). The "standalone"
// argument builds the processor as the standalone application's.
#include "DesktopDisplay.h"
#include "ThreadCpu.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/shell/Shell.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "ui/widgets/harness/BareXServer.h"

namespace juce {
// JUCE's Linux message loop step (defined in juce_events, not declared in its headers).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kSettleMs = 2000;
// An instance with nothing to do settles into its resting poll 3 s after the last change
// (its preparation here): the idle cases without an editor settle past that.
constexpr int kRestSettleMs = 4000;
constexpr int kMeasureMs = 10000;

// Runs the message loop for ms, sleeping in the loop's own wait between messages
// (a poll with a sleep of its own would cost what is measured).
void runMessagesFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
}

std::unique_ptr<kv6::Kolvaren6AudioProcessor> makeProcessor(bool standalone)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                            : juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    p->setRateAndBufferSizeDetails(kRate, kBlock);
    p->prepareToPlay(kRate, kBlock);
    return p;
}

struct StoppedHead : juce::AudioPlayHead {
    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setIsPlaying(false);
        info.setTimeInSamples(0);
        info.setPpqPosition(0.0);
        info.setBpm(120.0);
        return info;
    }
};

kv6::bench::CpuReport measure(const std::function<void()>& during)
{
    const kv6::bench::CpuSnapshot before = kv6::bench::takeCpuSnapshot();
    during();
    return kv6::bench::compareSnapshots(before, kv6::bench::takeCpuSnapshot());
}

double shareOf(const kv6::bench::CpuReport& r, const std::string& name)
{
    for (const auto& s : r.byName)
        if (s.name == name)
            return s.percent;
    return 0.0;
}

void report(benchmark::State& state, const kv6::bench::CpuReport& r, double target, const std::string& heading)
{
    kv6::bench::printReport(heading, r);
    state.counters["total_pct"] = r.totalPercent;
    state.counters["target_pct"] = target;
    state.counters["within"] = r.totalPercent <= target ? 1.0 : 0.0;
    // The two largest threads, by name, for the row.
    for (std::size_t i = 0; i < r.byName.size() && i < 2; ++i)
        state.counters["top" + std::to_string(i + 1) + "_pct"] = r.byName[i].percent;
}

// The rate JUCE runs its windows' frame timer at on the main display: the rate the
// display names, 100 Hz where it names none.
double frameTimerHz()
{
    const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const int named = main != nullptr ? juce::roundToInt(main->verticalFrequencyHz.value_or(0.0)) : 0;
    return named != 0 ? named : 100;
}

// The floor of the same run: JUCE's message loop with one empty 33 ms timer, the
// period of the processor's poll (the timer thread and the loop's wake-ups alone).
void BM_IdleBareTimer(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    struct Empty : juce::Timer {
        void timerCallback() override {}
    } timer;
    timer.startTimer(33);
    for (auto _ : state) {
        runMessagesFor(kSettleMs);
        const auto r = measure([] { runMessagesFor(kMeasureMs); });
        report(state, r, 0.5, "one empty 33 ms timer");
    }
    timer.stopTimer();
}
BENCHMARK(BM_IdleBareTimer)->Iterations(1)->Unit(benchmark::kSecond);

// The floor of an open window: an empty component on the display with the same
// 33 ms timer. JUCE 7.0.5's Linux window runs a frame timer of its own for every
// window (the display's rate, 100 Hz where the display names none) to hand out
// deferred repaints, whether anything repaints or not.
void BM_IdleBareWindow(benchmark::State& state)
{
    const kv6::bench::DesktopDisplay desktop(static_cast<int>(state.range(0)));
    const juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty() || !desktop.ok()) {
        state.SkipWithError("no display, or it refused a mode: run under tests/support/with-xvfb.sh 1600x1000");
        for (auto _ : state) {
        }
        return;
    }
    XSetErrorHandler(kv6::test::xserver::reportXError);
    struct Empty : juce::Timer {
        void timerCallback() override {}
    } timer;
    juce::Component window;
    window.setBounds(0, 0, 1480, 920);
    window.setOpaque(true);
    window.addToDesktop(0);
    window.setVisible(true);
    timer.startTimer(33);
    for (auto _ : state) {
        runMessagesFor(kSettleMs);
        const auto r = measure([] { runMessagesFor(kMeasureMs); });
        report(state, r, 2.0, "an empty window and one empty 33 ms timer");
        state.counters["frame_timer_hz"] = frameTimerHz();
    }
    timer.stopTimer();
    window.removeFromDesktop();
}
BENCHMARK(BM_IdleBareWindow)->ArgName("display_hz")->Arg(0)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleNoEditor(benchmark::State& state)
{
    const bool standalone = state.range(0) != 0;
    const juce::ScopedJuceInitialiser_GUI gui;
    auto p = makeProcessor(standalone);
    for (auto _ : state) {
        runMessagesFor(kRestSettleMs);
        const auto r = measure([] { runMessagesFor(kMeasureMs); });
        report(state, r, 0.5, standalone ? "idle, no editor, standalone" : "idle, no editor, VST3");
    }
    p->releaseResources();
}
BENCHMARK(BM_IdleNoEditor)->ArgName("standalone")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleEditorOpen(benchmark::State& state)
{
    const bool standalone = state.range(0) != 0;
    const kv6::bench::DesktopDisplay desktop(static_cast<int>(state.range(2)));
    const juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty() || !desktop.ok()) {
        state.SkipWithError("no display, or it refused a mode: run under tests/support/with-xvfb.sh 1600x1000");
        for (auto _ : state) {
        }
        return;
    }
    XSetErrorHandler(kv6::test::xserver::reportXError);
    auto p = makeProcessor(standalone);
    std::unique_ptr<juce::AudioProcessorEditor> editor(kv6::createKolvarenEditor(*p));
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // The shell's frame feed, to tell its ticks from the rest of the loop's work.
    const kv6::ui::viz::K6VizService* viz = nullptr;
    const int page = static_cast<int>(state.range(1));
    for (auto* child : editor->getChildren())
        if (auto* shell = dynamic_cast<kv6::ui::shell::ShellEditor*>(child)) {
            viz = &shell->viz;
            shell->switchTab(page);
        }
    for (auto _ : state) {
        runMessagesFor(kSettleMs);
        const double clock = viz != nullptr ? viz->clock : 0.0;
        const auto r = measure([] { runMessagesFor(kMeasureMs); });
        const std::string where = page == 0 ? "" : ", page " + std::to_string(page);
        report(state, r, 2.0, (standalone ? "idle, editor open, standalone" : "idle, editor open, VST3") + where);
        state.counters["frame_timer_hz"] = frameTimerHz();
        if (viz != nullptr) {
            state.counters["frames_per_s"] = (viz->clock - clock) / 0.033 / r.wallSeconds;
            state.counters["frames_resting"] = viz->resting() ? 1.0 : 0.0;
        }
    }
    editor->removeFromDesktop();
    editor.reset();
    p->releaseResources();
}
BENCHMARK(BM_IdleEditorOpen)
    ->ArgNames({"standalone", "page", "display_hz"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 2, 0})
    ->Args({0, 0, 60})
    ->Args({1, 0, 60})
    ->Args({0, 2, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Blocks of silence from a thread of the bench that lives through the whole case
// (a thread that ended would leave the per-thread table): paced to the wall clock
// when paced, else back to back. play() returns once count blocks ran; the message
// loop runs meanwhile, as in a host.
class Player {
public:
    explicit Player(kv6::Kolvaren6AudioProcessor& p) : processor(p), thread([this] { run(); }) {}
    ~Player()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void play(int count, bool paced)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            blocks = count;
            pacedRun = paced;
            finished.store(false);
        }
        wake.notify_all();
        while (!finished.load())
            juce::dispatchNextMessageOnSystemQueue(false);
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "bench audio");
        juce::AudioBuffer<float> buffer(
            std::max(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kBlock / kRate));
        for (;;) {
            int count = 0;
            bool paced = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return quit || blocks > 0; });
                if (quit)
                    return;
                count = blocks;
                paced = pacedRun;
                blocks = 0;
            }
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                if (paced) {
                    next += period;
                    std::this_thread::sleep_until(next);
                }
                buffer.clear();
                midi.clear();
                const juce::ScopedLock lock(processor.getCallbackLock());
                processor.processBlock(buffer, midi);
            }
            finished.store(true);
            // Wakes the message loop's wait.
            juce::MessageManager::callAsync([] {});
        }
    }

    kv6::Kolvaren6AudioProcessor& processor;
    std::mutex mutex;
    std::condition_variable wake;
    int blocks = 0;
    bool pacedRun = false;
    bool quit = false;
    std::atomic<bool> finished{false};
    std::thread thread;
};

void BM_IdlePacedSilence(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    auto p = makeProcessor(false);
    StoppedHead head;
    p->setPlayHead(&head);
    const int blocks = static_cast<int>(kMeasureMs / 1000.0 * kRate / kBlock);
    const double audioSeconds = blocks * kBlock / kRate;
    Player player(*p);
    for (auto _ : state) {
        // Past the 3 s after its preparation that the poll waits before it rests, as
        // the cases without an editor settle.
        player.play(static_cast<int>(kRestSettleMs / 1000.0 * kRate / kBlock), true);
        const auto paced = measure([&] { player.play(blocks, true); });
        const auto fast = measure([&] { player.play(blocks, false); });
        kv6::bench::printReport("paced blocks of silence, transport stopped, VST3", paced);
        kv6::bench::printReport("the same blocks fed at once", fast);
        const double pacedMs = paced.totalPercent / 100.0 * paced.wallSeconds * 1e3 / audioSeconds;
        const double fastMs = fast.totalPercent / 100.0 * fast.wallSeconds * 1e3 / audioSeconds;
        const double background = paced.totalPercent - shareOf(paced, "bench audio");
        state.counters["paced_ms_per_s"] = pacedMs;
        state.counters["fast_ms_per_s"] = fastMs;
        state.counters["ratio"] = fastMs > 0.0 ? pacedMs / fastMs : 0.0;
        state.counters["background_pct"] = background;
        state.counters["target_pct"] = 0.5;
        state.counters["within"] = background <= 0.5 ? 1.0 : 0.0;
    }
    p->setPlayHead(nullptr);
    p->releaseResources();
}
BENCHMARK(BM_IdlePacedSilence)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
