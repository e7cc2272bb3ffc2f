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

// The naming choices a whole kit keeps. -1 leaves a choice to the seed; the
// seed still draws it, so a style changes nothing else about the kit.
struct KitStyle {
    const char* name = "Seeded";
    int separator = -1;  // index into kSeparators
    int padded = -1;     // counters written 01, 02, ...
    int layers = -1;     // velocity and round-robin words instead of a counter
};

inline constexpr const char* kSeparators[] = {" ", "_", "-", "", "."};

// The styles the benchmarks and the result digests run over.
inline constexpr KitStyle kKitStyles[] = {
    {"Seeded", -1, -1, -1},
    {"SpacedPlain", 0, 0, 0},
    {"UnderscorePadded", 1, 1, 0},
    {"DashLayers", 2, 0, 1},
    {"GluedPadded", 3, 1, 0},
    {"DottedPaddedLayers", 4, 1, 1},
};

inline rm::MatchInput generateKit(unsigned seed, std::size_t samples, bool extras = true, const KitStyle& style = {})
{
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const char* instruments[] = {"Kick", "Snare", "Tom", "HiHat", "Ride", "Crash", "Perc"};
    static const char* directLabels[] = {"", "Close", "Top", "DI", "Close Mic", "Dir"};
    static const char* roomLabels[] = {"Room", "Room A", "Amb", "OH L", "RoomB", "Hall", "room 2", "Verb"};
    static const char* articulationWords[] = {"", "Rim", "Center", "Edge", "Open", "Ghost"};

    rm::MatchInput input;
    const std::size_t articulations = 1 + pick(6);
    bool padded = pick(2) == 0;
    bool layers = pick(3) == 0;
    const char* sep = kSeparators[pick(3)];
    if (style.padded >= 0)
        padded = style.padded != 0;
    if (style.layers >= 0)
        layers = style.layers != 0;
    if (style.separator >= 0)
        sep = kSeparators[style.separator];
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

// ---- worst cases --------------------------------------------------------------

// One articulation whose names share every word but a counter, the rooms
// counted two ahead of their directs.
inline rm::MatchInput oneLongSeries(std::size_t pairs)
{
    rm::MatchInput input;
    for (std::uint64_t i = 0; i < pairs; ++i) {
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
    return input;
}

// Six flexible mic words: 64 readings of every name.
inline rm::MatchInput sixFlexibleWords(std::size_t pairs)
{
    rm::MatchInput input;
    const char* words[] = {"oh", "mic", "ch", "amb", "spot", "far"};
    for (std::uint64_t i = 0; i < pairs; ++i) {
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
    return input;
}

// Names at the length limit cut into many short words, and names far beyond it.
inline rm::MatchInput longNames(std::size_t triples)
{
    rm::MatchInput input;
    for (std::uint64_t i = 0; i < triples; ++i) {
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
    return input;
}

// Room names that only a naming rule explains (a label no mic word reads),
// numbered series shifted against their directs: rule inference, rule
// application and the group searches do the work.
inline rm::MatchInput rulesAndShiftedSeries(std::size_t samples)
{
    rm::MatchInput input;
    std::uint64_t id = 1;
    const char* instruments[] = {"Kick", "Snare", "Tom", "Hat", "Ride"};
    for (std::uint64_t i = 0; input.samples.size() < samples; ++i) {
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
    return input;
}

// ---- checks ------------------------------------------------------------------

// The promises every Review keeps (checked with gtest expectations).
void checkInvariants(const rm::MatchInput& input, const rm::Review& review);

// Every field of a Review written out in a fixed order (the hash maps sorted
// by key, scores to nine digits), and its 64-bit FNV-1a hash.
std::string canonicalText(const rm::Review& review);
std::uint64_t reviewDigest(const rm::Review& review);

}  // namespace roommatch_test
