// Kit mode's note timing through JUCE's VST3 host at 48 and 44.1 kHz: the built plug-in with
// the shipped "stems.model" and "kit.model", a kit of GMRockKit's samples in every lane, a groove
// of ForzeeStereo's samples (kits no model was trained or tuned on) after a lead of silence,
// each render in a fresh instance restored from one project.
//
//   build/bench/audio/block/kv6_audio_kit_mode_host_bench
//
// BM_KitModeHostRealtime/<block>/<rate>: the groove in real time (blocks paced at the wall
// clock) against an offline render at the same block size and rate, both read after the
// latency the plug-in reports (at 44.1 kHz the groove's frames play as they are, slower).
// Counters: the real-time groove notes (notes), those within 1 ms of an offline note of the
// same number (within_1ms), the largest |offset| of those within 10 ms (max_offset_samples),
// and the notes with no offline note of their number within 10 ms (unmatched). A line per
// note: "number:offset".
//
// BM_KitModeHostBlockSizes/<block>: an offline render at 48 kHz at `block` against one at
// block 1024 (a host bounces at whatever block size it likes); the same counters. Every
// note should sit at 0 samples.
//
// BM_KitModeHostMoved/<frames>: the control. Two offline renders, the groove moved `frames`
// later in the second; the same counters against the first. 54,240 (113 of the kit model's
// 10 ms frames) and 122,880 (2.56 s, a whole number of its frames and of the separator's
// 256-sample hops at 44.1 kHz) tell which network's framing a note follows.
#include "KitModeSession.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace kv6;
using namespace kv6::hosting;

constexpr std::size_t kLead = 4 * 48000;  // the separator is up well before the groove
constexpr std::int64_t kMs = 48;  // 1 ms at 48 kHz

struct Note {
    int number = 0;
    std::int64_t place = 0;  // less the reported latency
};

// The session, made once in the bench's own home (made before JUCE starts, with a display
// no server has, as the test programs' is). The host's message thread.
const KitModeSession& kitModeSession()
{
    static const KitModeSession s = makeKitModeSession();
    return s;
}

// What each case holds for its run: the process's folders (before JUCE starts), JUCE, this
// thread as the host's message thread, the host's timer thread and the session; no session
// (the case skipped) when it is not whole.
struct HostCase {
    bool rooted = (test::processRoot(), true);
    juce::ScopedJuceInitialiser_GUI juce;
    const KitModeSession* session = nullptr;

    explicit HostCase(benchmark::State& state)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        startHostTimerThread();
        if (!kitModeSession().error.empty())
            state.SkipWithError(kitModeSession().error.c_str());
        else
            session = &kitModeSession();
    }
};

// The groove's note-ons of a render (see renderSession), less the latency it reports.
std::vector<Note> render(const KitModeSession& s, int block, bool offline, std::size_t lead, double rate = 48000.0)
{
    const SessionRender r = renderSession(s.project, s.groove, block, offline, lead, rate);
    std::vector<Note> notes;
    for (const auto& n : r.notes)
        if (n[1] - r.latency >= static_cast<std::int64_t>(lead))
            notes.push_back({static_cast<int>(n[0]), n[1] - r.latency - static_cast<std::int64_t>(lead)});
    return notes;
}

// Each note of `b` against the nearest note of its number in `a` (places from the groove's start).
void compare(benchmark::State& state, const std::vector<Note>& a, const std::vector<Note>& b, const char* label,
             std::int64_t ms = kMs)
{
    std::int64_t within = 0, unmatched = 0, worst = 0;
    std::string line;
    for (const Note& n : b) {
        std::int64_t best = std::numeric_limits<std::int64_t>::max() / 2;
        for (const Note& o : a)
            if (o.number == n.number && std::llabs(n.place - o.place) < std::llabs(best))
                best = n.place - o.place;
        if (std::llabs(best) > 10 * ms) {
            ++unmatched;
            line += " " + std::to_string(n.number) + ":none";
            continue;
        }
        within += std::llabs(best) <= ms ? 1 : 0;
        worst = std::max<std::int64_t>(worst, std::llabs(best));
        line += " " + std::to_string(n.number) + ":" + std::to_string(best);
    }
    std::cout << label << ": " << a.size() << " and " << b.size() << " groove notes;" << line << std::endl;
    state.counters["notes"] = static_cast<double>(b.size());
    state.counters["reference_notes"] = static_cast<double>(a.size());
    state.counters["within_1ms"] = static_cast<double>(within);
    state.counters["unmatched"] = static_cast<double>(unmatched);
    state.counters["max_offset_samples"] = static_cast<double>(worst);
}

void BM_KitModeHostRealtime(benchmark::State& state)
{
    const HostCase c(state);
    if (c.session == nullptr)
        return;
    const KitModeSession& s = *c.session;
    const auto block = static_cast<int>(state.range(0));
    const auto rate = static_cast<double>(state.range(1));
    for (auto _ : state) {
        const std::vector<Note> offline = render(s, block, true, kLead, rate);
        const std::vector<Note> live = render(s, block, false, kLead, rate);
        compare(state, offline, live,
                ("block " + std::to_string(block) + " at " + std::to_string(state.range(1)) + " Hz, real time against offline").c_str(),
                state.range(1) / 1000);
    }
}
BENCHMARK(BM_KitModeHostRealtime)
    ->ArgsProduct({{64, 256, 1024}, {48000, 44100}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_KitModeHostBlockSizes(benchmark::State& state)
{
    const HostCase c(state);
    if (c.session == nullptr)
        return;
    const KitModeSession& s = *c.session;
    const auto block = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::vector<Note> reference = render(s, 1024, true, kLead);
        const std::vector<Note> other = render(s, block, true, kLead);
        compare(state, reference, other, ("offline, block " + std::to_string(block) + " against block 1024").c_str());
    }
}
BENCHMARK(BM_KitModeHostBlockSizes)->Arg(256)->Arg(64)->Arg(441)->Iterations(1)->Unit(benchmark::kSecond);

void BM_KitModeHostMoved(benchmark::State& state)
{
    const HostCase c(state);
    if (c.session == nullptr)
        return;
    const KitModeSession& s = *c.session;
    const auto moved = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const std::vector<Note> first = render(s, 512, true, kLead);
        const std::vector<Note> second = render(s, 512, true, kLead + moved);
        compare(state, first, second, ("offline, the groove moved " + std::to_string(moved) + " samples").c_str());
    }
}
BENCHMARK(BM_KitModeHostMoved)->Arg(54240)->Arg(122880)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
