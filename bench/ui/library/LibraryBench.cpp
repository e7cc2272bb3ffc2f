// Each iteration times, in the same run:
//   sort       one std::sort of 10,000 index records by path (the reference);
//   collect    collectLaneZems over those 10,000 records (ratio_collect, target <= 2);
//   community  communityEntriesForLane over 1,000 candidates for each of six lanes
//              (ratio_community, target <= 0.5).
// BM_FirstFlacPreview reports the message thread's stall (stall_ms) of a first
// preview of a 12 MiB FLAC clip: decode, interleave and hand-over to the player.
#include "ui/editor/kits/EditorLibrary.h"
#include "ui/library/CommunityEntries.h"
#include "ui/library/LaneZems.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
namespace L = kv6::ui::library;

// The seed is fixed, so every run gets the same records. Each path starts with a random number,
// which leaves the vector out of path order, and ends with the index, which keeps paths unique.
// Record 7, for example, is named "kit 7" with drum type 2 (7 % 5) and size 7000.
std::vector<kv6::lib::IndexRecord> makeRecords(std::size_t n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<kv6::lib::IndexRecord> records(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = records[i];
        r.path = "/library/kits/" + std::to_string(rng()) + "/kit " + std::to_string(i) + ".zem";
        r.name = "kit " + std::to_string(i);
        r.drumType = static_cast<kv6::lib::DrumType>(i % 5);
        r.fileSize = 1000 * i;
        r.dynamicCount = 3;
        r.roundRobinCount = 4;
        r.hasDescriptor = true;
        for (double& v : r.descriptor)
            v = value(rng);
    }
    return records;
}

// The inputs are built once before the loop. Inside it, four clock readings cut each iteration
// into three adjacent spans, so sort, collect and community work are measured under the same
// machine conditions and can be compared as ratios.
void BM_LaneListsAgainstSort(benchmark::State& state)
{
    const auto shuffled = makeRecords(10000);
    auto sorted = shuffled;
    // Only this copy is put in path order for the snapshot; shuffled keeps its generated order as
    // the input of the timed sort.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    L::LaneZemQuery query;
    query.snapshot.records = std::make_shared<std::vector<kv6::lib::IndexRecord>>(sorted);
    query.snapshot.generation = 1;
    query.descriptorValid = true;
    // Copied from a listed record, so at least one record equals the query exactly.
    query.descriptor = sorted[3].descriptor;

    L::CommunityMapState community;
    community.enabled = true;
    for (int lane = 0; lane < 6; ++lane) {
        const std::string id = "set" + std::to_string(lane);
        community.requests.push_back({id, lane});
        L::CommunityMapState::Slot slot;
        slot.requestState = 2;
        slot.answer.emplace();
        for (int i = 0; i < 1000; ++i) {
            L::CommunityMapState::MatchItem item;
            item.kitId = "kit-" + std::to_string(lane) + "-" + std::to_string(i);
            // The bound is the item's own array, so a record's descriptor must be at least as
            // long. The values are narrowed from double to float.
            for (std::size_t j = 0; j < item.descriptor.size(); ++j)
                item.descriptor[j] = static_cast<float>(sorted[static_cast<std::size_t>(i)].descriptor[j]);
            slot.answer->items.push_back(item);
            // The lane is part of the id, so the six lanes add 6,000 separate entries, "kit-0-0"
            // to "kit-5-999", and none overwrites another.
            community.catalogue[item.kitId] = {"Kit " + std::to_string(i), "someone", {}};
        }
        // The key repeats the id of the request pushed above, which ties lane 2 to the match set
        // "set2".
        community.matchSets[id] = std::move(slot);
    }
    kv6::lib::Bpsr6 scoring;
    scoring.mapReady = true;

    double sortNs = 0, collectNs = 0, communityNs = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a fresh unsorted copy; reusing work would time the sorting of
        // already sorted data from the second iteration on.
        auto work = shuffled;
        state.ResumeTiming();
        auto t0 = Clock::now();
        std::sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        auto t1 = Clock::now();
        auto list = L::logic::collectLaneZems(query, 1);
        auto t2 = Clock::now();
        for (int lane = 0; lane < 6; ++lane)
            rows += L::communityEntriesForLane(&community, &scoring, lane).size();
        auto t3 = Clock::now();
        benchmark::DoNotOptimize(work.data());
        benchmark::DoNotOptimize(list.data());
        sortNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        collectNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        communityNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
    }
    // Both sums cover the same iterations, so the count cancels out and needs no division here.
    state.counters["ratio_collect"] = collectNs / sortNs;
    state.counters["ratio_community"] = communityNs / sortNs;
    state.counters["sort_ms"] = sortNs / 1e6 / static_cast<double>(state.iterations());
    state.counters["community_rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LaneListsAgainstSort)->Unit(benchmark::kMillisecond);

// Accepts playback without keeping or sounding anything, so the time measured in
// BM_FirstFlacPreview holds no real player's work.
class NoKeepPreview : public kv6::lib::PreviewService {
public:
    bool play(const std::string&, int) override { return true; }
    void stopAll() override {}
    bool playBuffer(const float*, std::size_t, int, int) override { return true; }
    bool playCached(const std::string&) override { return false; }  // every preview is a first one
    bool playBuffer(const std::string&, const float* d, std::size_t n, unsigned, unsigned) override
    {
        // Uses the last sample so that the buffer handed over counts as read; n must be at least
        // 1.
        benchmark::DoNotOptimize(d[n - 1]);
        return true;
    }
    void setLevel(float) override {}
    float level() const override { return 1.0f; }
};

// 24-bit stereo, 2,097,152 frames: 12 MiB of stored audio.
std::string writeFlac()
{
    const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("bench-12mib.flac");
    // An existing clip is reused by name alone. After a change to the length or format below,
    // delete the temporary file or the old clip is still measured.
    if (file.existsAsFile())
        return file.getFullPathName().toStdString();
    juce::FlacAudioFormat flac;
    // The writer, once created, owns the stream and deletes it.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        flac.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 24, {}, 0));
    juce::AudioBuffer<float> block(2, 65536);
    juce::Random random(3);
    // 2,097,152 frames are exactly 32 blocks of 65,536, so no partial block is left over.
    for (int done = 0; done < 2097152; done += block.getNumSamples()) {
        // nextFloat lies in [0, 1), giving noise in [-0.25, 0.25): 0.9 becomes 0.2.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample(c, i, random.nextFloat() * 0.5f - 0.25f);
        writer->writeFromAudioSampleBuffer(block, 0, block.getNumSamples());
    }
    // The string is built first, then the writer's destructor finishes the file before the caller
    // can open it.
    return file.getFullPathName().toStdString();
}

void BM_FirstFlacPreview(benchmark::State& state)
{
    // The clip is written before the loop, so encoding stays out of the stall time.
    const std::string path = writeFlac();
    NoKeepPreview preview;
    kv6::editor::EditorLibrary library;
    // The library holds a plain pointer, so preview is declared first and outlives it.
    library.links.preview = &preview;
    library.links.previewCacheKey = [](const std::string& p) { return "bench|" + p; };
    double ms = 0;
    bool ok = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The call stands left of the && so that a preview still runs after an earlier one failed.
        ok = library.previewAudioFile(path) && ok;
        ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    // A single failure marks the whole run as an error, because a preview that gave up early would
    // distort the mean.
    if (!ok)
        state.SkipWithError("the FLAC clip did not preview");
    state.counters["stall_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstFlacPreview)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
