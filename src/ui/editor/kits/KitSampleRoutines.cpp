/*
 * Reduces a kit to what a measurement needs: a handful of sample ids for one articulation, the
 * mono audio behind an id, and a mask of pedal articulations. The picker gathers the layers that
 * hold the articulation, has them sorted by level and then chooses ids, and the mono routine takes
 * such a 1-based id. The functions share no state.
 */
#include "ui/editor/kits/KitSampleRoutines.h"

#include "format/instruments/DrumClassGuess.h"

#include <algorithm>
#include <cmath>

namespace kv6::core {

void sortLayersByVelocity(std::vector<int>& layers, const SelectionTable& table)
{
    // The range test runs before the index is used, because layer 0 would wrap to a huge index.
    // Mapping NaN to -1 keeps the comparison a strict weak ordering, which the sort requires.
    const auto level = [&table](int layer) {
        const auto i = static_cast<std::size_t>(layer - 1);
        const float v = layer >= 1 && i < table.bandLevels.size() ? table.bandLevels[i] : -1.0f;
        return std::isfinite(v) ? v : -1.0f;
    };
    std::stable_sort(layers.begin(), layers.end(), [&](int a, int b) { return level(a) > level(b); });
}

int pickArticulationSamples(const SelectionTable& table, int a, std::array<std::int32_t, 5>& out)
{
    out.fill(0);
    if (a < 1 || a > kArticulationColumns || table.valid == 0 || table.bandCount < 1)
        return 0;
    std::vector<int> layers;
    for (int layer = 1; layer <= table.bandCount; ++layer) {
        const auto [first, last] = table.range(layer, a);
        if (first != last)
            layers.push_back(layer);
    }
    sortLayersByVelocity(layers, table);
    const int n = static_cast<int>(layers.size());
    if (n > 4) {
        // From n = 5 up the five positions are distinct and ascending: n = 5 gives 0, 1, 2, 3, 4
        // and n = 8 gives 0, 2, 4, 5, 7.
        const int positions[5] = {0, (n + 1) / 4, n / 2, (6 * n - 2) / 8, n - 1};
        for (int k = 0; k < 5; ++k) {
            const auto [first, last] = table.range(layers[static_cast<std::size_t>(positions[k])], a);
            out[static_cast<std::size_t>(k)] = first != last ? *first : 0;
        }
        return 5;
    }
    int count = 0;
    // Two layers with 3 and 1 samples give A1, B1, A2, A3, so the count is 4.
    for (int j = 0; count < 5; ++j) {
        bool appended = false;
        for (const int layer : layers) {
            const auto [first, last] = table.range(layer, a);
            if (last - first > j && count < 5) {
                out[static_cast<std::size_t>(count++)] = first[j];
                appended = true;
            }
        }
        // A round that added nothing means the layers are used up; without this exit, fewer than
        // five samples would loop forever.
        if (!appended)
            break;
    }
    return count;
}

bool sampleMonoAudio(const Instrument& instrument, int id, std::vector<float>& out)
{
    if (id < 1 || id > instrument.sampleCount || static_cast<std::size_t>(id) > instrument.samples.size())
        return false;
    const InstrumentSample& s = instrument.samples[static_cast<std::size_t>(id - 1)];
    const std::vector<float>& first = s.resident[0];
    const std::vector<float>& second = s.resident[1].empty() ? first : s.resident[1];
    if (first.empty())
        return false;
    const std::size_t m = std::min(first.size(), second.size());
    out.resize(m);
    for (std::size_t i = 0; i < m; ++i)
        out[i] = 0.5f * first[i] + 0.5f * second[i];
    return true;
}

std::uint16_t pedalArticulationMask(const std::string* begin, const std::string* end)
{
    static const char* const pedalWords[] = {"foot", "feet", "stomp", "pedal", "chick", "stomps", "pedals", "chicks"};
    std::uint16_t mask = 0;
    int k = 0;
    // Bits count from 0, so a pedal word in the third name sets the value 4.
    for (const std::string* name = begin; name != end && k < 16; ++name, ++k)
        for (const std::string& word : splitNameWords(*name, false))
            if (std::find(std::begin(pedalWords), std::end(pedalWords), word) != std::end(pedalWords)) {
                mask = static_cast<std::uint16_t>(mask | (1u << k));
                break;
            }
    return mask;
}

}  // namespace kv6::core
