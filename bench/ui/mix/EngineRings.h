#pragma once
// Engine-shaped visualisation rings for the mixer benches: six lanes of value and scope
// rings and the master ring, each with the write count the render advances.
#include "ui/mix/SessionMixBackend.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::bench {

struct EngineRings {
    std::vector<float> a = std::vector<float>(6 * 4096 * 7), b = std::vector<float>(6 * 4096 * 6);
    std::vector<float> sa = std::vector<float>(6 * 16384), sb = std::vector<float>(6 * 16384), m = std::vector<float>(4096);
    std::array<std::int64_t, 6> countA{}, countSA{}, countSB{};
    std::array<std::atomic<std::uint64_t>, 6> countB{};
    std::atomic<std::int64_t> countM{0};

    // The rings as the engine publishes them. Any thread.
    render::VizQueues view()
    {
        render::VizQueues q;
        for (std::size_t k = 0; k < 6; ++k) {
            auto& l = q.lanes[k];
            l.valuesA = {a.data() + k * 4096 * 7, 7, 7, 4096, &countA[k], render::VizRing::Count::PlainSigned};
            l.valuesB = {b.data() + k * 4096 * 6, 6, 6, 4096, &countB[k], render::VizRing::Count::Unsigned};
            l.samplesA = {sa.data() + k * 16384, 1, 1, 16384, &countSA[k], render::VizRing::Count::PlainSigned};
            l.samplesB = {sb.data() + k * 16384, 1, 1, 16384, &countSB[k], render::VizRing::Count::PlainSigned};
        }
        q.master = {m.data(), 1, 1, 4096, &countM, render::VizRing::Count::Signed};
        return q;
    }
    // A render that wrote `records` value records and `samples` scope samples per lane.
    void advance(std::int64_t records, std::int64_t samples)
    {
        for (std::size_t k = 0; k < 6; ++k) {
            countA[k] += records;
            countB[k] += static_cast<std::uint64_t>(records);
            countSA[k] += samples;
            countSB[k] += samples;
        }
        countM += records;
    }
};

}  // namespace kv6::bench
