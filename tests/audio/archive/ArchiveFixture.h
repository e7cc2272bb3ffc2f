#pragma once
// A cache over a feed of its own, its writer driven by the test (no thread
// unless a test starts one), and frames that say where they came from.
#include "audio/archive/AuditionArchive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::test {

// Frame f of a stream: (f + 0.25, -(f + 0.25)) plus the stream x 1e6, exact in f32 for small f.
inline float archiveSample(int stream, std::int64_t frame, int side)
{
    const float v = static_cast<float>(stream) * 1.0e6f + static_cast<float>(frame) + 0.25f;
    return side == 0 ? v : -v;
}

inline std::vector<float> archiveFrames(int stream, std::int64_t start, std::int64_t n)
{
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(2 * n));
    for (std::int64_t f = start; f < start + n; ++f) {
        out.push_back(archiveSample(stream, f, 0));
        out.push_back(archiveSample(stream, f, 1));
    }
    return out;
}

struct ArchiveRig {
    std::unique_ptr<render::InputArchiveFeed> feed = std::make_unique<render::InputArchiveFeed>();
    std::unique_ptr<OriginalAuditionCache> cache = std::make_unique<OriginalAuditionCache>(*feed);

    ArchiveRig()
    {
        feed->enabled = 1;  // the producer is on; the test is the writer
    }
    ~ArchiveRig()
    {
        cache.reset();  // stops a writer a test started, before the feed goes
    }

    // An archive of the current generation holding the given writes, made the cache's own.
    audition::Archive& install()
    {
        auto a = audition::makeArchive();
        audition::Archive& held = *a;
        const std::lock_guard<std::mutex> lock(cache->lock);
        cache->archive = std::move(a);
        cache->archiveGeneration = cache->generation();
        return held;
    }
};

}  // namespace kv6::test
