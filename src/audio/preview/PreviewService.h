#pragma once
// One-shot preview playback as the editor and the library see it.
#include <cstddef>
#include <string>

namespace kv6::lib {

class PreviewService {
public:
    virtual ~PreviewService() = default;

    // Plays a kit sample or an audio file once. sel < 1 picks the kit's default
    // sample, 1..16 an articulation; sel is part of the clip key. True when
    // playback started.
    virtual bool play(const std::string& path, int sel) = 0;

    // Stops every preview.
    virtual void stopAll() = 0;

    // Plays interleaved samples once from their start (count = all samples of all
    // channels). False for channels < 1, rate < 1, count 0, or nothing to play.
    virtual bool playBuffer(const float* interleaved, std::size_t count, int channels, int rate) = 0;

    // Plays the clip kept under key; false when none is kept.
    virtual bool playCached(const std::string& key) = 0;

    // Keeps the samples under key and plays them.
    virtual bool playBuffer(const std::string& key, const float* interleaved, std::size_t count, unsigned channels,
                            unsigned rate) = 0;

    virtual void setLevel(float level) = 0;
    virtual float level() const = 0;

    // The name some callers use for play.
    bool playFile(const std::string& path, int sel) { return play(path, sel); }
};

}  // namespace kv6::lib
