#pragma once
// Hit classifier tables in the classifier's shapes from a seeded generator,
// scaled to keep each layer's activations near unit size: tables that do not
// change with a re-training, for tests of the pipeline rather than of the model.
#include "analysis/map/queue/HitClassifier.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kv6::test {

struct SeededHitTables {
    std::vector<float> parts[11];
    map::HitClassifierTables t;

    explicit SeededHitTables(std::uint64_t seed = 4711)
    {
        std::uint64_t state = seed;
        auto next = [&state] {  // -1 .. 1
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<float>(static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0);
        };
        const std::size_t sizes[11] = {16 * 2 * 9, 16, 32 * 16 * 9, 32, 48 * 32 * 9, 48, 64 * 48 * 9, 64, 96, 96 * 1280, 7 * 96};
        const float scales[11] = {0.4f, 0.1f, 0.14f, 0.1f, 0.1f, 0.1f, 0.08f, 0.1f, 0.1f, 0.05f, 1.0f};
        for (int i = 0; i < 11; ++i) {
            parts[i].resize(sizes[i]);
            for (float& v : parts[i])
                v = next() * scales[i];
        }
        for (int c = 0; c < 7; ++c) {
            float* row = parts[10].data() + c * 96;
            double length = 0.0;
            for (int j = 0; j < 96; ++j)
                length += static_cast<double>(row[j]) * row[j];
            for (int j = 0; j < 96; ++j)
                row[j] = static_cast<float>(row[j] / std::sqrt(length));
        }
        t = {parts[0].data(), parts[1].data(), parts[2].data(), parts[3].data(), parts[4].data(), parts[5].data(),
             parts[6].data(), parts[7].data(), parts[8].data(), parts[9].data(), parts[10].data()};
    }
};

}  // namespace kv6::test
