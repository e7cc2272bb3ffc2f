#pragma once
// Synthetic kits for property tests and benchmarks: several articulations,
// direct and room names in the naming styles kits use (padded and plain
// counters, velocity and round-robin layers, mic labels glued or spaced, room
// letters), with stored partners, choices, held samples and stray channels.
#include "ui/roommatch/RoomMatch.h"

#include <random>
#include <set>
#include <string>

namespace roommatch_test {

namespace rm = kv6::ui::zemedit::logic::roommatch;

inline rm::MatchInput generateKit(unsigned seed, std::size_t samples, bool extras = true)
{
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const char* instruments[] = {"Kick", "Snare", "Tom", "HiHat", "Ride", "Crash", "Perc"};
    static const char* directLabels[] = {"", "Close", "Top", "DI", "Close Mic", "Dir"};
    static const char* roomLabels[] = {"Room", "Room A", "Amb", "OH L", "RoomB", "Hall", "room 2", "Verb"};
    static const char* separators[] = {" ", "_", "-"};
    static const char* articulationWords[] = {"", "Rim", "Center", "Edge", "Open", "Ghost"};

    rm::MatchInput input;
    const std::size_t articulations = 1 + pick(6);
    const bool padded = pick(2) == 0;
    const bool layers = pick(3) == 0;
    const char* sep = separators[pick(3)];
    std::uint64_t nextId = 1 + pick(5) * 1000;
    while (input.samples.size() < samples) {
        const std::uint64_t art = 1 + pick(articulations);
        const std::string inst = instruments[pick(7)];
        const std::string hit = articulationWords[pick(6)];
        const std::size_t count = 1 + pick(8);
        const std::string directLabel = directLabels[pick(6)];
        const int channels = 1 + static_cast<int>(pick(3));
        std::string roomLabel[4];
        for (int c = 1; c <= 3; ++c)
            roomLabel[c] = roomLabels[pick(8)];
        for (std::size_t i = 1; i <= count && input.samples.size() < samples; ++i) {
            std::string number = std::to_string(i);
            if (padded && number.size() < 2)
                number = "0" + number;
            std::string body = inst + (hit.empty() ? "" : sep + hit);
            const std::string tail = layers ? std::string(sep) + "v" + std::to_string(1 + i % 3) + sep + "rr" + number
                                            : std::string(sep) + number;
            rm::Sample d;
            d.id = nextId++;
            d.articulation = art;
            d.channel = 0;
            d.name = body + (directLabel.empty() ? "" : sep + directLabel) + tail + (pick(4) == 0 ? ".wav" : "");
            input.samples.push_back(d);
            const std::size_t directIndex = input.samples.size() - 1;
            for (int c = 1; c <= channels && input.samples.size() < samples; ++c) {
                if (pick(10) == 0)
                    continue;  // a missing room sample
                rm::Sample r;
                r.id = nextId++;
                r.articulation = art;
                r.channel = c;
                r.matchable = pick(12) != 0;
                const bool labelAfter = pick(3) != 0;
                r.name = labelAfter ? body + sep + roomLabel[c] + tail : roomLabel[c] + sep + body + tail;
                if (pick(5) == 0)
                    r.name = body + sep + roomLabel[c] + std::string(sep) + std::to_string(i + pick(3));  // shifted
                if (extras) {
                    if (pick(15) == 0)
                        input.samples[directIndex].roomPartners[static_cast<std::size_t>(c - 1)] = r.id;
                    if (pick(20) == 0)
                        r.directPartner = input.samples[directIndex].id;
                    if (pick(25) == 0)
                        input.choices[r.id] = pick(3) == 0 ? 0 : input.samples[directIndex].id;
                    if (pick(25) == 0)
                        input.held.insert(r.id);
                    if (pick(40) == 0)
                        r.channel = pick(2) == 0 ? -1 : 4;
                }
                input.samples.push_back(r);
            }
        }
    }
    if (extras && samples > 4 && pick(3) == 0)
        input.samples[pick(samples)].id = input.samples[pick(samples)].id;  // a duplicate id
    if (extras)
        input.choices[999999999] = input.samples.empty() ? 0 : input.samples.front().id;  // an unknown room
    return input;
}

// The promises every Review keeps (checked with gtest expectations).
void checkInvariants(const rm::MatchInput& input, const rm::Review& review);

}  // namespace roommatch_test
