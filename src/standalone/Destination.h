#pragma once
// The export's last phase: the float working file read back, brought to the
// loaded file's own rate and channel count, written as 24-bit PCM WAV under a
// temporary sibling name ("<name>.kv6export.tmp") and renamed over the
// destination only when complete, so a failed or cancelled export leaves the
// destination as it was. Everything here runs on the export's worker (the
// standalone pool); it allocates and does file-system calls.
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kv6::standalone {

namespace logic {
// What the export writes: filled when the export starts, read by the render and
// by this phase.
struct ExportSpec {
    int bitsPerSample = 24;
    double sampleRate = 0.0;  // the loaded file's own rate
    int numChannels = 0;      // the loaded file's own channel count, at most 2
    double renderRate = 0.0;  // the rate the working file was rendered at
    bool valid = false;
};
}  // namespace logic

struct ExportWriteResult {
    bool ok = false;
    bool cancelled = false;
    std::int64_t framesWritten = 0;
    juce::String message;  // why it failed (empty otherwise)
    // Samples beyond full scale that the 24-bit file holds clipped at 0 dBFS.
    std::int64_t clippedSamples = 0;
};

// What the user is told of an export that clipped, or empty when none did. Any thread.
juce::String clippedExportWarning(std::int64_t clippedSamples);

inline constexpr const char* kTempDestinationSuffix = ".kv6export.tmp";
inline constexpr std::int32_t kDestinationChunkFrames = 16384;
inline constexpr std::int64_t kConverterInputMargin = 258;
inline constexpr double kLargestRateRatio = 4194046.0;

// The destination's sibling named after its file name without the extension plus
// ".kv6export.tmp": "Take 3.wav" gives "Take 3.kv6export.tmp". Any thread; allocates.
juce::File tempDestinationFile(const juce::File& destination);

// Creates the temporary file exclusively (core::openForWriting's exclusive form,
// shared permissions; a unique sibling name when the name is taken by anything
// but a regular file) and a WAV writer at spec's rate, channels and bits on that
// very file handle (the name is never opened again). On success the writer owns
// the file and tempFile names it. On failure the writer is empty, any file made is
// gone and message says why. The export's worker; allocates.
bool openDestinationWriter(std::unique_ptr<juce::AudioFormatWriter>& writer, const juce::File& destination,
                           const logic::ExportSpec& spec, juce::String& message, juce::File& tempFile);

// out = (left + right) x 0.5: left copied, right added, then scaled.
// Any thread, wait-free.
void mixToMono(const float* left, const float* right, float* out, int frames) noexcept;

// Deletes the writer (closing its file) and the temporary file; a failed result
// with the message. The export's worker; allocates.
ExportWriteResult abandonDestination(std::unique_ptr<juce::AudioFormatWriter>& writer, const juce::File& tempFile,
                                     const juce::String& message);

// Renames the finished temporary file over the destination (one rename: the
// destination is the old file or the new one, never neither). A file shorter than
// frames x channels x bits / 8 is reported as a full disk and deleted; so is one
// the rename could not place. The export's worker; allocates.
ExportWriteResult placeFinishedFile(const juce::File& destination, std::int64_t frames, int bitsPerSample,
                                    int channels, const juce::File& tempFile);

// Deletes the destination's ".kv6export.tmp" sibling when it is a regular file (a
// file an earlier crash left); anything else there is left alone.
// Any thread; allocates.
void discardTempDestination(const juce::File& destination);

// The whole phase: checks the export's settings and the working file (2 channels, at least
// `written` frames and written x 8 bytes), converts from the render rate to the
// file's rate when they differ (llround(written / ratio) frames out), maps to one
// channel ((L + R) / 2) or two, writes in chunks of 16,384 frames and places the
// file. The cancel flag is read before every chunk; progress (may be empty) gets
// the fraction written after each. Every failed or cancelled end removes the
// temporary file. The export's worker (progress is called there); allocates.
ExportWriteResult writeDestinationWav(const juce::File& destination, const logic::ExportSpec& spec,
                                      const juce::File& workingFile, std::int64_t written,
                                      const std::atomic<bool>& cancel, const std::function<void(double)>& progress);

}  // namespace kv6::standalone
