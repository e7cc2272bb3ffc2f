#pragma once
// Builds small kits from names and runs the engine's phases one by one, so the
// tables of a phase can be checked directly.
#include "ui/roommatch/Engine.h"

#include <memory>
#include <string>
#include <vector>

namespace roommatch_test {

namespace rm = kv6::ui::zemedit::logic::roommatch;

struct Kit {
    rm::MatchInput input;

    // Appends a sample; ids count from 1 in the order added.
    rm::Record add(const std::string& name, int channel, std::uint64_t articulation = 1, bool matchable = true)
    {
        rm::Sample s;
        s.id = input.samples.size() + 1;
        s.name = name;
        s.channel = channel;
        s.articulation = articulation;
        s.matchable = channel >= 1 && channel <= 3 && matchable;
        input.samples.push_back(s);
        return static_cast<rm::Record>(input.samples.size() - 1);
    }
    rm::Record direct(const std::string& name, std::uint64_t articulation = 1) { return add(name, 0, articulation); }
    rm::Record room(const std::string& name, int channel = 1, std::uint64_t articulation = 1)
    {
        return add(name, channel, articulation);
    }
};

// Directs, then room samples of channel 1, all of articulation 1.
inline Kit kitOf(const std::vector<std::string>& directs, const std::vector<std::string>& rooms)
{
    Kit kit;
    for (const auto& d : directs)
        kit.direct(d);
    for (const auto& r : rooms)
        kit.room(r);
    return kit;
}

// Fields each closed by 0x1D, as in skeletons and series keys.
inline std::string fields(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const auto& p : parts) {
        s += p;
        s.push_back('\x1D');
    }
    return s;
}

// A run whose phases the test calls.
struct Staged {
    rm::Review review;
    std::unique_ptr<rm::Run> run;

    explicit Staged(const Kit& kit) : run(std::make_unique<rm::Run>(kit.input, review)) {}

    rm::Run& names()
    {
        run->readNames();
        run->settleStoredPairs();
        return *run;
    }
    rm::Run& numbers()
    {
        names();
        run->analyseNumbers();
        run->chooseNameKeys();
        run->settleNameNumbers();
        return *run;
    }
    // The inputs of the group searches, with the pair loop left out (tests fill its tables).
    rm::Run& groupInputs()
    {
        numbers();
        run->prepareGroupSearches();
        return *run;
    }
    // Through the pair loop and the group searches before the naming rules.
    rm::Run& searched()
    {
        numbers();
        run->pairLoop();
        run->prepareGroupSearches();
        run->groupSearchesBefore();
        return *run;
    }
    // Everything before the pair loop, then the first stages of one pair.
    rm::Run& pair(rm::PairState& state, rm::GroupKey key)
    {
        numbers();
        run->tokenCache = std::make_unique<rm::TokenCache>(run->digitSplitTokens);
        run->preparePair(key, state);
        return *run;
    }
};

}  // namespace roommatch_test
