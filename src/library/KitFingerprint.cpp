/*
 * Fingerprints an open kit's samples for one drum type: the extraction pulls audio through a
 * callback, and its results are moved into library records.
 */
#include "library/KitFingerprint.h"

#include "analysis/physical/Extraction.h"
#include "library/KitMeasureAudio.h"

namespace kv6::lib {

fmt::Result<std::vector<KitFingerprint>> fingerprintOpenKit(const fmt::Zem6File& kit, DrumType drumType)
{
    auto made = physical::fingerprintKit(kit.model, drumType, [&kit](unsigned long index) -> fmt::Result<Pa6> {
        // A bad index or a failed read gives empty audio, so the callback itself never reports an
        // error.
        if (index >= kit.model.samples.size())
            return Pa6{};
        auto audio = fmt::readBrowseSample(kit, kit.model.samples[index]);
        return audio ? std::move(*audio) : Pa6{};
    });
    if (!made)
        return std::move(made).error();
    std::vector<KitFingerprint> out;
    out.reserve(made->size());
    for (auto& e : *made)
        out.push_back({e.articulation, e.fingerprintStatus, std::move(e.sampleUids), std::move(e.record)});
    return out;
}

}  // namespace kv6::lib
