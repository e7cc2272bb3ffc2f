// Restoring a saved state into a processor that keeps playing.
// BM_RestoreLockHold: six lanes take fresh kits and (argument 1) each lane a 4-entry stack
// while a dummy audio thread runs 64-sample blocks at 48 kHz under the callback
// lock; "longestWaitMs" is the longest the audio thread waited for the lock
// (the longest hold the restore made it feel; one block is 1.333 ms),
// "idleWaitMs" the same outside the restores (set-up and stack emptying), and
// "restoreCallMs" the message thread's time inside the restore call.
// BM_ApplyMapChunk: a map chunk of 100,000 hits saved at 44.1 kHz applied to a
// session at 48 kHz (rate move included), against BM_ReadMapChunk, the decode
// of the same chunk alone.
#include "../audio/kitload/BenchKits.h"
#include "analysis/map/session/MapSession.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "state/StateBlock.h"
#include "state/kitload/LaneStackPark.h"
#include "state/restore/MapChunkApply.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>


namespace {

using kv6::test::pumpUntil;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The restore call only starts the work, so a round is pumped until the six kits have landed and
// the stack loads are done. The wait counters are maxima taken over the rounds by the audio thread
// itself.
void BM_RestoreLockHold(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    std::array<std::vector<std::string>, 2> kitSets;
    // Set 0 gets kit numbers 2 to 7 and set 1 gets 8 to 13; the stack kits below use 20 to 23, so
    // no number is used twice.
    for (int set = 0; set < 2; ++set)
        for (int lane = 0; lane < 6; ++lane)
            kitSets[static_cast<std::size_t>(set)].push_back(kv6::bench::writeBenchKit("kv6-restore-bench-", 2 + set * 6 + lane, false));
    std::vector<std::string> stackKits;
    for (int e = 0; e < 4; ++e)
        stackKits.push_back(kv6::bench::writeBenchKit("kv6-restore-stack-", 20 + e, false));

    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    p->prepareToPlay(48000.0, 64);
    std::atomic<bool> stop{false};
    std::atomic<double> longestWait{0.0};
    std::atomic<double> idleWait{0.0};
    std::atomic<bool> measuring{false};
    // The lambda holds the locals by reference, so the thread must be joined before any of them
    // goes out of scope.
    std::thread audio([&] {
        const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, 64);
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        auto next = Clock::now();
        while (!stop.load()) {
            buffer.clear();
            // The clock is read before the lock is requested and again right after it is granted,
            // so the block's own processing time stays out of the wait.
            const auto asked = Clock::now();
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                const double waited = msSince(asked);
                // A plain load, compare and store is enough for the maximum, because this thread
                // is the sole writer of both wait values while it runs.
                if (measuring.load() && waited > longestWait.load())
                    longestWait.store(waited);
                if (!measuring.load() && waited > idleWait.load())
                    idleWait.store(waited);
                p->processBlock(buffer, midi);
            }
            // The deadline moves on from the last deadline, not from the current time. After a
            // long wait the next sleeps return at once until the thread has caught up, so the
            // block rate holds on average. 1333 is 64 / 48000 s in whole microseconds.
            next += std::chrono::microseconds(1333);
            std::this_thread::sleep_until(next);
        }
    });

    kv6::state::RestoreRoom& room = p->restoreRoom();
    int landed = 0;
    room.kitLoaded = [&landed](int, const kv6::state::ZemLaneRef&) { ++landed; };
    kv6::state::kit::LaneStackRoom& stacks = kv6::test::ProcessorAccess::laneStacks(*p);
    double restoreCall = 0.0;
    int round = 0;
    for (auto _ : state) {
        auto model = kv6::state::makeStateRecord();
        model->params = {{"input.mode", 2.0f}};
        // Rounds alternate between the two sets (0, 1, 0, 1 and so on), so a restore names other
        // kit files than the round before it.
        const auto& kits = kitSets[static_cast<std::size_t>(round++ % 2)];
        for (std::size_t lane = 0; lane < 6; ++lane) {
            model->zemLanes[lane] = {1, kits[lane], 0};
            // With argument 0 the bound is 0 and the stack entries keep the defaults of the new
            // record.
            for (std::size_t e = 0; e < (state.range(0) != 0 ? stackKits.size() : 0u); ++e) {
                model->stacks.stackLanes[lane][e].used = 1;
                model->stacks.stackLanes[lane][e].path = stackKits[e];
            }
        }
        kv6::state::Bytes block;
        kv6::state::writeStateBlock(block, *model);
        // Empty stacks first, so every round's stacks load afresh.
        state.PauseTiming();
        for (auto& lane : stacks.stacks)
            for (auto& entry : lane)
                entry = {};
        // Clearing the entries changes just the data; this call per lane makes the stack room act
        // on the emptied entries.
        for (int lane = 0; lane < 6; ++lane)
            kv6::state::kit::syncLaneStack(stacks, lane);
        // Without this reset the six landings of the previous round would satisfy the wait below
        // at once.
        landed = 0;
        // The predicate stays false, so the pump runs to its limit.
        pumpUntil([] { return false; }, 100);  // the stacks' emptying settles outside the measure
        // From here the audio thread books its waits under the restore instead of under idle. The
        // flag stays set until the kits have landed, so lock holds during landing count as well as
        // those inside the call.
        measuring.store(true);
        state.ResumeTiming();

        const auto t = Clock::now();
        p->restoreState(block.data(), static_cast<int>(block.size()));
        restoreCall = std::max(restoreCall, msSince(t));
        // Six landings alone do not end the round: the stack loads are counted apart, and a lane
        // with one still in flight keeps the pump going.
        const bool settled = pumpUntil([&] {
            if (landed < 6)
                return false;
            for (int lane = 0; lane < 6; ++lane)
                if (stacks.loadsInFlight(lane) != 0)
                    return false;
            return true;
        }, 60000);
        measuring.store(false);
        if (!settled)
            state.SkipWithError("the restore's kits did not land");
    }
    // The audio thread has to be out of processBlock before releaseResources, and the join also
    // makes the wait values final before they are read.
    stop.store(true);
    audio.join();
    state.counters["longestWaitMs"] = longestWait.load();
    state.counters["idleWaitMs"] = idleWait.load();
    state.counters["blockMs"] = 64.0 / 48.0;
    state.counters["restoreCallMs"] = restoreCall;
    p->releaseResources();
}
// Much of a round is spent waiting for work on other threads, which CPU time would miss, hence
// real time. Six iterations use each kit set three times.
BENCHMARK(BM_RestoreLockHold)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

kv6::state::Bytes bigMapChunk(int hits)
{
    kv6::state::MapBlobRecord main;
    main.map.rate = 44100;
    for (int i = 0; i < hits; ++i) {
        kv6::map::MapHit h;
        // Hits are dealt round the six lanes, and a lane steps by 4410 frames, 0.1 s at 44.1 kHz.
        // Hit 10 is the second of lane 4: 1000 + 1 * 4410 + 1 = 5411, after 1001. Frames inside a
        // lane therefore rise strictly.
        h.frame = 1000 + static_cast<std::int64_t>(i / 6) * 4410 + (i % 3);
        // Parity of i equals parity of the lane, so lanes 0, 2 and 4 carry indices from 2303 down
        // to 2255 and lanes 1, 3 and 5 carry -1 throughout. The onset tables filled below stay
        // empty for the odd lanes.
        h.onsetIndex = i % 2 == 0 ? 2303 - (i % 50) : -1;
        h.level = 0.5f;
        main.map.lanes[static_cast<std::size_t>(i % 6)].hits.push_back(h);
    }
    for (auto& lane : main.map.lanes)
        for (const auto& h : lane.hits)
            if (h.onsetIndex >= 0)
                lane.onsets.emplace(h.frame, h.onsetIndex);
    kv6::state::MapBlobRecord second;
    second.map.rate = 44100;
    kv6::state::MapSpanLists spans;
    // One span per lane covers all its hits: for 100,000 hits it ends at 73,502,470, past the last
    // hit at 73,498,062.
    for (auto& lane : spans)
        lane = {{0, 1000 + static_cast<std::int64_t>(hits / 6 + 1) * 4410, kv6::map::SpanTag::Settled, 1}};
    kv6::state::Bytes out;
    kv6::state::writeMapChunk(out, main, spans, kv6::state::MapAuxRecord{}, &second, nullptr);
    return out;
}

void BM_ApplyMapChunk(benchmark::State& state)
{
    const kv6::state::Bytes chunk = bigMapChunk(static_cast<int>(state.range(0)));
    // The session lives across the passes, so from the second pass on the chunk is applied over
    // the result of the pass before.
    kv6::map::MapSession session;
    session.prepared = 1;
    // This must differ from the chunk's 44100, or the rate move would have nothing to convert.
    session.sampleRate = 48000;
    for (auto _ : state) {
        kv6::state::MapChunkResult result;
        kv6::state::applyMapChunk(result, session, chunk.data(), chunk.size());
        if (result.ok != 1)
            state.SkipWithError(result.message.c_str());
        benchmark::DoNotOptimize(session.mapStates[0].lanes[0].hits.data());
    }
    state.counters["hits"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ApplyMapChunk)->Arg(100000)->Unit(benchmark::kMillisecond);

// The records are created and destroyed inside the timed pass, so their allocation counts towards
// the decode.
void BM_ReadMapChunk(benchmark::State& state)
{
    const kv6::state::Bytes chunk = bigMapChunk(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kv6::state::MapBlobRecord main, second;
        kv6::state::MapSpanLists first, secondSpans;
        kv6::state::MapAuxRecord aux;
        kv6::state::MapChunkResult result;
        kv6::state::readMapChunk(result, chunk.data(), chunk.size(), main, first, aux, &second, &secondSpans);
        benchmark::DoNotOptimize(main.map.lanes[0].hits.data());
    }
}
BENCHMARK(BM_ReadMapChunk)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
