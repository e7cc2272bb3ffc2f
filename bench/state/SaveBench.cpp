// How long a save holds the host's thread: getStateInformation of a processor
// whose map holds 10,000 or 100,000 hits (with one edit per 100 hits), against
// the landed writer alone on the captured model and one CRC-32C pass over the
// block it produces.
#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/Checksums.h"
#include "state/StateBlock.h"
#include "processor/state/StateCapture.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using Access = kv6::test::ProcessorAccess;

// Member order matters: JUCE is initialised before the processor is built and shut down after it
// is destroyed.
struct Fixture {
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> processor;

    explicit Fixture(std::int64_t hits)
    {
        // The AudioProcessor constructor copies this into wrapperType, so it must be set before
        // the processor is made. rooms() hands the same value to the capture.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
        kv6::map::MapStateRecord& map = Access::services(*processor).trackMap.mapStates[0];
        // The map ends one 4410 step after the last hit: for 10,000 hits the length is 44,144,100
        // and the last hit sits at 44,139,690.
        map.length = hits * 4410 + 44100;
        for (std::int64_t i = 0; i < hits; ++i) {
            const int lane = static_cast<int>(i % 6);
            kv6::map::MapHit h;
            h.frame = 44100 + i * 4410;
            h.level = 0.5f;
            h.peak = 0.6f;
            h.lane = static_cast<std::uint8_t>(lane);
            h.onsetIndex = static_cast<std::int32_t>(i % 2304);
            map.lanes[static_cast<std::size_t>(lane)].hits.push_back(h);
            // The edit names the lane and frame of the hit just added, and sequences run 0, 1, 2
            // without gaps: 10,000 hits give 100 edits.
            if (i % 100 == 0)
                map.events.push_back(kv6::map::HitEditEvent{static_cast<std::int32_t>(i / 100), 6,
                                                            static_cast<std::uint8_t>(lane), h.frame});
        }
    }

    // The result refers to parts of this fixture's processor, so it must not outlive the fixture.
    kv6::state::CaptureRooms rooms()
    {
        auto& p = *processor;
        return {Access::params(p), Access::services(p), Access::engine(p), Access::preparation(p), Access::host(p),
                Access::stateRoom(p), p.wrapperType};
    }
};

// The block starts empty in every pass, so its allocation is part of the time, as is the capture
// that the writer-only bench leaves out.
void BM_GetStateInformation(benchmark::State& state)
{
    Fixture f(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        juce::MemoryBlock block;
        f.processor->getStateInformation(block);
        bytes = block.getSize();
        benchmark::DoNotOptimize(block.getData());
    }
    state.counters["blockBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetStateInformation)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: the writer on the model the capture made.
void BM_WriteCapturedModel(benchmark::State& state)
{
    Fixture f(state.range(0));
    auto model = kv6::state::makeStateRecord();
    {
        // The capture runs once, under the model mutex, and the scope frees the mutex before
        // timing starts. The loop then works on a private record and measures no locking.
        kv6::state::CaptureRooms r = f.rooms();
        const std::lock_guard<std::mutex> lock(r.room.modelMutex);
        kv6::state::captureModel(*model, r);
    }
    for (auto _ : state) {
        kv6::state::Bytes out;
        kv6::state::writeStateBlock(out, *model);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WriteCapturedModel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The floor: one CRC-32C pass over the saved block.
void BM_CrcOfSavedBlock(benchmark::State& state)
{
    // The save happens once, ahead of the loop, so the timed part is the checksum alone.
    Fixture f(state.range(0));
    juce::MemoryBlock block;
    f.processor->getStateInformation(block);
    for (auto _ : state)
        benchmark::DoNotOptimize(kv6::fmt::crc32c(block.getData(), block.getSize()));
}
BENCHMARK(BM_CrcOfSavedBlock)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
