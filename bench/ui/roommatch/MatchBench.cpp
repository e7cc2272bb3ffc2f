// Time of one `match` call on generated kits and on worst cases.
#include "KitGenerator.h"

#include <benchmark/benchmark.h>

namespace {

namespace rm = kv6::ui::zemedit::logic::roommatch;

void runMatch(benchmark::State& state, const rm::MatchInput& input)
{
    for (auto _ : state) {
        auto review = rm::match(input);
        benchmark::DoNotOptimize(review);
    }
    state.counters["samples"] = static_cast<double>(input.samples.size());
}

void GeneratedKit(benchmark::State& state)
{
    const auto input = roommatch_test::generateKit(7, static_cast<std::size_t>(state.range(0)));
    runMatch(state, input);
}
BENCHMARK(GeneratedKit)->Arg(100)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One articulation whose names share every word but a counter.
void OneLongSeries(benchmark::State& state)
{
    rm::MatchInput input;
    const auto n = static_cast<std::uint64_t>(state.range(0));
    for (std::uint64_t i = 0; i < n; ++i) {
        rm::Sample d;
        d.id = 2 * i + 1;
        d.channel = 0;
        d.name = "Snare Center Close " + std::to_string(i + 1);
        input.samples.push_back(d);
        rm::Sample r;
        r.id = 2 * i + 2;
        r.channel = 1;
        r.matchable = true;
        r.name = "Snare Center Room " + std::to_string(i + 3);
        input.samples.push_back(r);
    }
    runMatch(state, input);
}
BENCHMARK(OneLongSeries)->Arg(500)->Arg(2500)->Unit(benchmark::kMillisecond);

// Six flexible mic words: 64 readings of every name.
void SixFlexibleWords(benchmark::State& state)
{
    rm::MatchInput input;
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const char* words[] = {"oh", "mic", "ch", "amb", "spot", "far"};
    for (std::uint64_t i = 0; i < n; ++i) {
        rm::Sample d;
        d.id = 2 * i + 1;
        d.channel = 0;
        d.name = "Kick";
        for (auto w : words)
            d.name += std::string(" ") + w + " 1";
        d.name += " " + std::to_string(i + 1);
        input.samples.push_back(d);
        rm::Sample r = d;
        r.id = 2 * i + 2;
        r.channel = 1;
        r.matchable = true;
        r.name = "Kick room a " + std::to_string(i + 1);
        input.samples.push_back(r);
    }
    runMatch(state, input);
}
BENCHMARK(SixFlexibleWords)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// Names at the length limit, cut into many short words, and names far beyond it.
void LongNames(benchmark::State& state)
{
    rm::MatchInput input;
    const auto n = static_cast<std::uint64_t>(state.range(0));
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string name;
        for (int w = 0; name.size() < 240; ++w)
            name += "w" + std::to_string((i * 7 + static_cast<std::uint64_t>(w) * 13) % 97) + "x ";
        rm::Sample d;
        d.id = 3 * i + 1;
        d.channel = 0;
        d.name = name;
        input.samples.push_back(d);
        rm::Sample r = d;
        r.id = 3 * i + 2;
        r.channel = 1;
        r.matchable = true;
        r.name = "room " + name.substr(0, 230);
        input.samples.push_back(r);
        rm::Sample hostile = r;
        hostile.id = 3 * i + 3;
        hostile.name = std::string(64 * 1024, 'a');
        for (std::size_t k = 1; k < hostile.name.size(); k += 2)
            hostile.name[k] = ' ';
        input.samples.push_back(hostile);
    }
    runMatch(state, input);
}
BENCHMARK(LongNames)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Room names that only a naming rule explains (a label no mic word reads),
// numbered series shifted against their directs: rule inference, rule
// application and the group searches do the work.
void RulesAndShiftedSeries(benchmark::State& state)
{
    rm::MatchInput input;
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t id = 1;
    const char* instruments[] = {"Kick", "Snare", "Tom", "Hat", "Ride"};
    for (std::uint64_t i = 0; input.samples.size() < n; ++i) {
        const std::uint64_t art = 1 + i % 25;
        const std::string inst = instruments[i % 5];
        const std::uint64_t number = 1 + i / 25;
        rm::Sample d;
        d.id = id++;
        d.articulation = art;
        d.channel = 0;
        d.name = inst + " " + std::to_string(number) + " dry";
        input.samples.push_back(d);
        rm::Sample r = d;
        r.id = id++;
        r.channel = 1 + static_cast<std::int32_t>(i % 2);
        r.matchable = true;
        r.name = inst + " " + std::to_string(number + (i % 3 == 0 ? 1 : 0)) + " verb";
        input.samples.push_back(r);
    }
    runMatch(state, input);
}
BENCHMARK(RulesAndShiftedSeries)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
