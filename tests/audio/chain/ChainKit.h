#pragma once
// A generated in-memory kit for lane chain tests: `samples` resident samples,
// each its own ramp (sample s frame k = s x 0.001 x (k + 1) x scale) so a
// wrong sample or a shifted start shows; and a layer engine that plays it.
#include "audio/voices/LayerEngine.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::render::test {

struct ChainKit {
    VoiceInstrument instrument;
    std::vector<std::vector<float>> data;

    explicit ChainKit(std::int32_t samples, std::int64_t frames, float scale = 1.0f) {
        instrument.sampleCount = samples;
        data.resize(static_cast<std::size_t>(samples));
        for (std::int32_t s = 0; s < samples; ++s) {
            auto& d = data[static_cast<std::size_t>(s)];
            d.resize(static_cast<std::size_t>(frames));
            for (std::int64_t k = 0; k < frames; ++k)
                d[static_cast<std::size_t>(k)] = scale * 0.001f * static_cast<float>(s + 1) * static_cast<float>(k % 1000 + 1);
            VoiceSampleData v;
            v.outputLength = frames;
            v.headLength = frames;
            v.channels = 1;
            v.head[0] = d.data();
            instrument.samples.push_back(v);
        }
    }
    float at(std::int32_t sample, std::int64_t frame) const {
        return data[static_cast<std::size_t>(sample - 1)][static_cast<std::size_t>(frame)];
    }
};

// A layer engine ready to play the kit in blocks of up to maxBlock frames.
inline std::unique_ptr<LayerEngine> playerFor(const ChainKit* kit, std::int32_t maxBlock = 512) {
    auto e = std::make_unique<LayerEngine>();
    e->setUpRenderState({44100.0f, maxBlock, 0, 0.12f, 0.03f});
    e->setInstrument(kit != nullptr ? &kit->instrument : nullptr);
    e->resync();
    return e;
}

}  // namespace kv6::render::test
