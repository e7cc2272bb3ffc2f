#pragma once
// The playback regions of a kit's samples as a TailReader of their own: sample i reads
// frames [start, end) of the kit's sample i, counted from 0, so whatever plays, measures
// or draws a sample through it ends where the kit's playback end says (a trim).
#include <cstdint>
#include <memory>
#include <vector>

#include "format/Model.h"
#include "format/TailReader.h"

namespace kv6::stream {

class SampleRegionReader final : public TailReader {
public:
    struct Region {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
    };

    // The reader every caller reads the kit's samples through: `base` itself when no row
    // carries bounds, else a region reader over it (over the base of a region reader
    // handed in, so a rebuild never offsets twice). Bounds that do not fit the sample
    // (start not below end, end past the frames) play the whole sample. Any thread;
    // allocates.
    static std::shared_ptr<TailReader> over(std::shared_ptr<TailReader> base, const fmt::Zem6Model& model);
    // The reader the regions are cut from, and a sample's first frame there (0 for a
    // reader that is no region reader). Any thread.
    static TailReader& baseOf(TailReader& reader);
    static std::uint64_t startOf(TailReader& reader, std::uint32_t sample);

    TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count, float* const* channels,
                        int channelCount) override;
    std::uint64_t frames(std::uint32_t sample) const override;
    std::uint32_t channels(std::uint32_t sample) const override { return base_->channels(sample); }
    void pin() override { base_->pin(); }
    void unpin() override { base_->unpin(); }
    // The region of a sample: its first frame in the base and its length. Any thread.
    Region region(std::uint32_t sample) const;

private:
    SampleRegionReader(std::shared_ptr<TailReader> base, std::vector<Region> regions)
        : base_(std::move(base)), regions_(std::move(regions)) {}

    std::shared_ptr<TailReader> base_;
    std::vector<Region> regions_;  // length 0: the whole sample
};

}  // namespace kv6::stream
