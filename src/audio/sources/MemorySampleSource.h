#pragma once
// Sample sources held in memory: a kit's samples as packed PCM, and a source that
// keeps another source's samples resident while it is pinned.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format/Bytes.h"
#include "format/Reader.h"
#include "format/Result.h"
#include "format/TailReader.h"

namespace kv6::fmt {

class MemorySampleSource final : public stream::TailReader {
public:
    struct Sample {
        Bytes pcm;  // interleaved packed PCM
        std::uint64_t frames = 0;
        std::uint32_t rate = 0;
        std::uint16_t channels = 0;
        std::uint16_t bits = 16;
    };

    explicit MemorySampleSource(std::vector<Sample> samples);

    stream::TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                float* const* channels, int channelCount) override;
    std::uint64_t frames(std::uint32_t sample) const override;
    std::uint32_t channels(std::uint32_t sample) const override;

    std::uint32_t rate(std::uint32_t sample) const;
    std::uint16_t bits(std::uint32_t sample) const;
    std::size_t sampleCount() const noexcept { return samples_.size(); }

private:
    std::vector<Sample> samples_;  // never changed after construction: reads need no lock
};

// Decodes every sample of an open kit (head and tail payloads, with their checks)
// into a memory source, in sample-table order.
Result<std::unique_ptr<MemorySampleSource>> loadKitIntoMemory(const Zem6File& file);

// Keeps the samples of another source resident while pins are outstanding: a
// sample read while pinned is loaded whole once and then served from memory; the
// last unpin releases them. Unpinned reads go to the inner source.
class ResidentAudioSource final : public stream::TailReader {
public:
    explicit ResidentAudioSource(std::shared_ptr<stream::TailReader> inner);

    stream::TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                float* const* channels, int channelCount) override;
    std::uint64_t frames(std::uint32_t sample) const override;
    std::uint32_t channels(std::uint32_t sample) const override;
    void pin() override;
    void unpin() override;

    int pins() const;
    std::size_t residentSamples() const;

private:
    std::shared_ptr<stream::TailReader> inner_;
    mutable std::mutex mutex_;
    int pins_ = 0;
    struct Resident {
        bool loaded = false;
        std::vector<float> left, right;
    };
    std::vector<Resident> resident_;
};

}  // namespace kv6::fmt
