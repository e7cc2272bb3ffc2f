#pragma once
// Reading an ARA audio source: the reader over a source's host access, the
// timing wrapper every source read goes through and its process-wide record,
// the buffered reader entries of the reader tables, and chunked reads.
#include "ara/AraDocument6.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace kv6::ara {

// A reader of one audio source (ARA's audio source reader): invalid once the
// source is destroyed or its sample access is off; safe from several threads.
// Made on the message thread; reads on any thread but the audio thread.
class SourceReader : public juce::AudioFormatReader {
public:
    explicit SourceReader(const AraAudioSource6& source);
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;
    bool isValid() const noexcept { return access != nullptr && access->isValid(); }

private:
    std::shared_ptr<AraSourceAccess> access;
};

// The monotonic clock of the ARA side, in milliseconds. Any thread.
double araNowMs() noexcept;

// Every source read, counted: reads started and failed, the longest, and the
// last eight (slot = calls before the read, modulo 8). Diagnostics only; the
// slots are relaxed atomics, so a reader may see one read's fields mixed.
struct AraReadStats {
    struct Slot {
        std::atomic<double> startMs{0.0};
        std::atomic<float> durationMs{0.0f};
        std::atomic<std::int64_t> firstSample{0};
    };
    std::atomic<std::int32_t> calls{0};
    std::atomic<std::int32_t> failures{0};
    std::atomic<float> maxReadMs{0.0f};
    Slot ring[8];
};
AraReadStats& araReadStats() noexcept;

// Measures every read of its inner reader into araReadStats(). Reader threads.
class TimedSourceReader : public juce::AudioFormatReader {
public:
    explicit TimedSourceReader(std::unique_ptr<juce::AudioFormatReader> inner);
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
};

// An unbuffered reader of a source that only ahead-of-playback renders read through.
struct WarmSourceReader {
    std::unique_ptr<SourceReader> reader;
    std::atomic<std::int32_t> failures{0};
    double createdMs = 0.0;
};

// One source's entry of a reader table.
struct SourceReaderEntry {
    std::unique_ptr<juce::BufferingAudioReader> reader;
    double sourceSampleRate = 0.0;
    std::int64_t contentStamp = 0;
    std::unique_ptr<WarmSourceReader> warm;

    SourceReaderEntry() = default;
    SourceReaderEntry(SourceReaderEntry&&) noexcept = default;
    SourceReaderEntry& operator=(SourceReaderEntry&&) noexcept = default;
    // Warm reader first, buffered reader second.
    ~SourceReaderEntry() { warm.reset(); reader.reset(); }
};

using SourceReaderMap = std::map<const AraAudioSource6*, SourceReaderEntry>;

// The samples a source's buffered reader keeps: at least two seconds of the
// source and four host blocks, in whole blocks of 32768. Any thread.
int bufferedSamples(double sourceRate, int maxBlock, double hostRate) noexcept;

// Fills the entry with a buffered reader of the source on the thread (left
// empty when the source has no access). Message thread; allocates.
void makeSourceReader(SourceReaderEntry& entry, const AraAudioSource6& source, juce::TimeSliceThread& thread,
                      int maxBlock, std::int64_t stamp, double hostRate);

// Reads [start, start + count) of the reader into the buffer in chunks,
// resizing it without keeping content; stops when the cancel flag is set.
// Any thread but the audio thread; allocates when the buffer grows.
bool readInChunks(juce::AudioFormatReader& reader, std::int64_t start, std::int64_t count,
                  juce::AudioBuffer<float>& buffer, const std::atomic<bool>* cancel,
                  const std::function<void(std::int64_t)>& progress, int chunk = 65536);

}  // namespace kv6::ara
