#pragma once
// Representative samples of one articulation of a kit, and one sample as mono audio:
// what the class-slot load and the hi-hat and tom readings measure a kit by.
#include "format/instruments/Instrument.h"

#include <array>
#include <string>
#include <cstdint>
#include <vector>

namespace kv6::core {

// Up to five sample ids (1-based) of articulation a (1..16) across the kit's layers:
// with more than four layers holding it, the first sample of the layers at sorted
// positions 0, (n + 1) / 4, n / 2, (6n - 2) / 8 and n - 1; else round by round the
// j-th sample of each layer, loudest layer first. `out` is zeroed first; the count
// is 0 for an articulation outside 1..16 or a table that is not set.
// Any thread; allocates (the layer list).
int pickArticulationSamples(const SelectionTable& table, int articulation, std::array<std::int32_t, 5>& out);

// Orders 1-based layer numbers loudest first by the table's layer levels (a level
// that is not finite counts as -1), keeping the order of equal levels.
// Any thread; allocates (the merge's scratch).
void sortLayersByVelocity(std::vector<int>& layers, const SelectionTable& table);

// Sample `id` (1-based) as the mean of its first and second channel (the first
// twice for a mono sample), as long as the shorter one. False for an id outside the
// kit, a sample without resident data, or one of length 0. Any thread; allocates.
bool sampleMonoAudio(const Instrument& instrument, int id, std::vector<float>& out);

// Bit k - 1 for each of the first 16 names (articulation k) with a word "foot",
// "feet", "stomp", "pedal", "chick" or a plural of one: the hi-hat's pedal sounds.
// Any thread; allocates (the words).
std::uint16_t pedalArticulationMask(const std::string* begin, const std::string* end);

}  // namespace kv6::core
