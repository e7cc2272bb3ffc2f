/*
 * Runs the physical extractor over a kit and repacks its entries as KitFingerprint records. Both
 * public functions go through one helper and differ just in the loader they pass: one reads
 * samples from an open file, the other from payload blobs in memory. Either loader answers an
 * unreadable recording with an empty Pa6 instead of an error, so one bad sample does not reach the
 * extractor as a failure.
 */
#include "library/scan/KitFingerprint.h"

#include "analysis/physical/Extraction.h"
#include "format/Container.h"
#include "library/scan/KitMeasureAudio.h"

namespace kv6::lib {

namespace {

fmt::Result<std::vector<KitFingerprint>> fingerprintWith(const fmt::Zem6Model& model, DrumType drumType,
                                                         const physical::SampleLoader& loader)
{
    auto made = physical::fingerprintKit(model, drumType, loader);
    if (!made)
        return std::move(made).error();
    std::vector<KitFingerprint> out;
    out.reserve(made->size());
    // The uid lists and records are moved out of the extractor's entries, which are spent after
    // this loop.
    for (auto& e : *made)
        out.push_back({e.articulation, e.fingerprintStatus, std::move(e.sampleUids), std::move(e.record)});
    return out;
}

}  // namespace

fmt::Result<std::vector<KitFingerprint>> fingerprintOpenKit(const fmt::Zem6File& kit, DrumType drumType)
{
    return fingerprintWith(kit.model, drumType, [&kit](unsigned long index) -> fmt::Result<Pa6> {
        if (index >= kit.model.samples.size())
            return Pa6{};
        auto audio = fmt::readBrowseSample(kit, kit.model.samples[index]);
        return audio ? std::move(*audio) : Pa6{};
    });
}

fmt::Result<std::vector<KitFingerprint>> fingerprintBuiltKit(const fmt::Zem6Model& model,
                                                             const std::vector<fmt::PayloadBlob>& blobs,
                                                             DrumType drumType)
{
    return fingerprintWith(model, drumType, [&model, &blobs](unsigned long index) -> fmt::Result<Pa6> {
        if (index >= model.samples.size())
            return Pa6{};
        const fmt::SmplEntry& row = model.samples[index];
        auto audio = fmt::readBrowseSampleWith(true, row, [&](bool head) -> fmt::Result<std::unique_ptr<fmt::FlacPayloadSource>> {
            const std::uint32_t type = head ? fmt::chunk::AUDI : fmt::chunk::AUDT;
            // A row without an audt_uid searches for uid 0.
            const std::uint64_t uid = head ? row.audi_uid : row.audt_uid.value_or(0);
            // The first blob matching both type and uid wins. The source is built over the blob's
            // own bytes, so the blobs must outlive the read.
            for (const auto& blob : blobs)
                if (blob.type == type && blob.uid == uid)
                    return std::unique_ptr<fmt::FlacPayloadSource>(std::make_unique<fmt::MemoryFlacSource>(
                        fmt::ByteView(blob.bytes.data(), blob.bytes.size())));
            return fmt::makeError(fmt::ErrorCode::ModelInvalid, "missing measurement audio chunk");
        });
        return audio ? std::move(*audio) : Pa6{};
    });
}

}  // namespace kv6::lib
