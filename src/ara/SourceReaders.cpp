/*
 * A chain of readers brings a source's samples from the host to its callers. makeSourceReader
 * wraps a plain source reader in a timing reader and hands both to a buffering reader that fills
 * on a background thread. Reads of the source end in its access object, whose lock orders them
 * against disabling and destruction. Timed reads are recorded in one process-wide set of counters,
 * and readInChunks pulls long ranges piece by piece so they can be cancelled.
 */
#include "ara/SourceReaders.h"

#include <algorithm>
#include <cmath>

namespace kv6::ara {

bool AraSourceAccess::read(float* const* channels, int numChannels, std::int64_t start, int count)
{
    // Held for the whole host read, so setEnabled and destroy, which take the write side, wait for
    // reads in progress. Once destroy returns, no read here still uses hostReader.
    const juce::ScopedReadLock hold(lock);
    if (!alive.load() || !enabled.load() || hostReader == nullptr)
        return false;
    return hostReader->readAudio(channels, numChannels, start, count);
}

void AraSourceAccess::setEnabled(bool on)
{
    const juce::ScopedWriteLock hold(lock);
    enabled.store(on);
}

void AraSourceAccess::destroy()
{
    const juce::ScopedWriteLock hold(lock);
    alive.store(false);
    hostReader = nullptr;
}

SourceReader::SourceReader(const AraAudioSource6& source)
    : juce::AudioFormatReader(nullptr, "ARA audio source"), access(source.access)
{
    sampleRate = source.sampleRate;
    bitsPerSample = 32;
    lengthInSamples = std::max<std::int64_t>(0, source.sampleCount);
    numChannels = static_cast<unsigned int>(std::max(0, source.channelCount));
    // The destination pointers are typed int but carry floats; this flag keeps JUCE from
    // converting the samples as integers.
    usesFloatingPointData = true;
}

bool SourceReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                               juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples <= 0)
        return true;
    if (access == nullptr || numDestChannels <= 0)
        return false;
    // Only the part inside the source is the host's to read; the rest is silence.
    const std::int64_t from = std::max<std::int64_t>(startSampleInFile, 0);
    const std::int64_t to = std::min<std::int64_t>(startSampleInFile + numSamples, lengthInSamples);
    // Clearing first leaves silence outside the source and in channels past the eight passed on
    // below.
    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            juce::FloatVectorOperations::clear(reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer,
                                               numSamples);
    // A request wholly outside the source succeeds as silence while the source is valid.
    if (from >= to)
        return access->isValid();
    constexpr int kMaxChannels = 8;
    float* ptrs[kMaxChannels] = {};
    const int used = std::min(numDestChannels, kMaxChannels);
    // For 512 samples at -100 in a long source, from is 0, to is 412 and skip is 100: the host
    // fills 412 samples after 100 silent ones.
    const int skip = static_cast<int>(from - startSampleInFile);
    for (int c = 0; c < used; ++c)
        ptrs[c] = destChannels[c] != nullptr
                      ? reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer + skip
                      : nullptr;
    return access->read(ptrs, used, from, static_cast<int>(to - from));
}

double araNowMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

AraReadStats& araReadStats() noexcept
{
    static AraReadStats stats;
    return stats;
}

TimedSourceReader::TimedSourceReader(std::unique_ptr<juce::AudioFormatReader> r)
    : juce::AudioFormatReader(nullptr, r != nullptr ? r->getFormatName() : juce::String()), inner(std::move(r))
{
    if (inner != nullptr) {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }
}

bool TimedSourceReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples)
{
    const double t0 = araNowMs();
    const bool ok = inner != nullptr
                    && inner->readSamples(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                          numSamples);
    const float d = static_cast<float>(araNowMs() - t0);
    AraReadStats& st = araReadStats();
    if (!ok)
        st.failures.fetch_add(1);
    const std::int32_t n = st.calls.fetch_add(1);
    // The unsigned cast keeps the index in 0 to 7 even after the counter wraps negative.
    AraReadStats::Slot& slot = st.ring[static_cast<std::uint32_t>(n) % 8u];
    slot.startMs.store(t0, std::memory_order_relaxed);
    slot.durationMs.store(d, std::memory_order_relaxed);
    slot.firstSample.store(startSampleInFile, std::memory_order_relaxed);
    float seen = st.maxReadMs.load();
    // A failed exchange reloads seen, so the loop ends once d is stored or another thread has
    // recorded a read at least as long.
    while (d > seen && !st.maxReadMs.compare_exchange_weak(seen, d)) {
    }
    return ok;
}

int bufferedSamples(double sourceRate, int maxBlock, double hostRate) noexcept
{
    const double srcRate = sourceRate > 0.0 ? sourceRate : hostRate > 0.0 ? hostRate : 44100.0;
    const double ratio = hostRate > 0.0 ? srcRate / hostRate : 1.0;
    // A 44100 Hz source with 512-sample blocks at 48000 Hz needs about 1882 samples for four
    // blocks and 88200 for two seconds; the larger wins and rounds up to 3 blocks, 98304 samples.
    const double x = std::max(std::max(maxBlock, 0) * 4.0 * ratio, 2.0 * srcRate);
    const double blocks = std::max(1.0, std::ceil(std::ceil(x) / 32768.0));
    // A source rate far off the scale still gets a bounded buffer.
    return static_cast<int>(std::min(blocks, 2048.0)) * 32768;
}

void makeSourceReader(SourceReaderEntry& entry, const AraAudioSource6& source, juce::TimeSliceThread& thread,
                      int maxBlock, std::int64_t stamp, double hostRate)
{
    entry.warm.reset();
    entry.reader.reset();
    entry.sourceSampleRate = source.sampleRate;
    entry.contentStamp = stamp;
    if (source.access == nullptr)
        return;
    auto timed = std::make_unique<TimedSourceReader>(std::make_unique<SourceReader>(source));
    // The buffering reader takes ownership of the released pointer, and with it the whole chain.
    entry.reader = std::make_unique<juce::BufferingAudioReader>(timed.release(), thread,
                                                                bufferedSamples(source.sampleRate, maxBlock, hostRate));
}

bool readInChunks(juce::AudioFormatReader& reader, std::int64_t start, std::int64_t count,
                  juce::AudioBuffer<float>& buffer, const std::atomic<bool>* cancel,
                  const std::function<void(std::int64_t)>& progress, int chunk)
{
    // The count must fit the int sizes of a JUCE buffer.
    if (count <= 0 || count >= (std::int64_t{1} << 31) || start < 0)
        return false;
    const int channels = std::max(static_cast<int>(reader.numChannels), 1);
    if (buffer.getNumSamples() != count || buffer.getNumChannels() != channels)
        buffer.setSize(channels, static_cast<int>(count), false, false, true);
    // A chunk of zero would never advance the loop.
    chunk = std::max(chunk, 1);
    std::int64_t done = 0;
    while (done < count) {
        if (cancel != nullptr && cancel->load())
            return false;
        // With the default chunk, 150000 samples are read as 65536, 65536 and 18928. A failure or
        // cancel leaves the earlier chunks in the buffer.
        const int n = static_cast<int>(std::min<std::int64_t>(count - done, chunk));
        if (!reader.read(&buffer, static_cast<int>(done), n, start + done, true, true))
            return false;
        done += n;
        if (progress)
            progress(done);
    }
    return true;
}

}  // namespace kv6::ara
