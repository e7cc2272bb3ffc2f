/*
 * Turns the finished stereo float working file into the WAV the user asked for, without touching
 * the destination until the last step. writeDestinationWav drives it all: it checks the settings
 * and the working file, opens a temporary sibling through openDestinationWriter, then loops over
 * chunks that are read, optionally rate-converted, mapped to one or two channels, checked for
 * clipping and written. The writer must be destroyed before placeFinishedFile measures and renames
 * the file, because closing it completes the header. Failures travel as result values with a
 * message, and cleanup goes through removeRegularFile, which tolerates a missing file.
 */
#include "standalone/Destination.h"

#include "audio/sources/StereoRateConverter.h"
#include "runtime/FileOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::standalone {
namespace {

constexpr std::size_t kStreamBufferBytes = 32768;

const char* const kStoppedPartWay = "The export stopped part way (the disk is probably full). Nothing was written.";
const char* const kWorkingFileUnreadable = "The export's working file could not be read back.";

// A stream on the handle the exclusive creation returned: the writer never opens
// the name again, so nothing swapped in under it meanwhile is written through.
class HandleOutputStream final : public juce::OutputStream {
public:
    explicit HandleOutputStream(core::FileHandle f) : file_(std::move(f))
    {
        // setvbuf has to come before any reading or writing on the stream, hence its place in the
        // constructor. The null pointer leaves allocating the buffer to the C library.
        std::setvbuf(file_.get(), nullptr, _IOFBF, kStreamBufferBytes);
    }
    // This body runs before file_ is destroyed, so buffered bytes still have an open handle to go
    // to.
    ~HandleOutputStream() override { flush(); }

    void flush() override { std::fflush(file_.get()); }
    // The WAV writer seeks back to the header once the data length is known, so the stream has to
    // support repositioning.
    bool setPosition(juce::int64 position) override { return ::fseeko(file_.get(), position, SEEK_SET) == 0; }
    juce::int64 getPosition() override { return ::ftello(file_.get()); }
    bool write(const void* data, size_t bytes) override
    {
        // A short count becomes false. Buffered bytes can still fail to reach the disk after this
        // has returned true; the size test in placeFinishedFile catches that.
        return bytes == 0 || std::fwrite(data, 1, bytes, file_.get()) == bytes;
    }

private:
    core::FileHandle file_;
};

// Removes a regular file by name; a link or a folder there is left alone.
void removeRegularFile(const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat st {};
    // lstat describes a link itself and not its target, so a link fails the S_ISREG test and
    // stays. A missing file makes lstat fail, and the call does nothing.
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.c_str());
}

ExportWriteResult failure(const juce::String& message)
{
    ExportWriteResult r;
    r.message = message;
    return r;
}

}  // namespace

juce::File tempDestinationFile(const juce::File& destination)
{
    // The extension is dropped, so "Take 3.wav" and "Take 3.aiff" in one folder share the same
    // temporary name.
    return destination.getSiblingFile(destination.getFileNameWithoutExtension() + kTempDestinationSuffix);
}

bool openDestinationWriter(std::unique_ptr<juce::AudioFormatWriter>& writer, const juce::File& destination,
                           const logic::ExportSpec& spec, juce::String& message, juce::File& tempFile)
{
    writer.reset();
    // Cleared first, so an early failure cannot leave the caller holding a name from a previous
    // call.
    tempFile = juce::File();
    std::string path = tempDestinationFile(destination).getFullPathName().toStdString();
    core::FileHandle handle = core::openForWriting(path, nullptr, 1);
    if (!handle) {
        message = "Could not write to " + destination.getParentDirectory().getFullPathName()
                + " (permission denied, or the disk is full).";
        return false;
    }
    // Built from path after the call and not from the destination, because the creation can settle
    // on a different sibling name.
    tempFile = juce::File(juce::String::fromUTF8(path.c_str()));

    auto stream = std::make_unique<HandleOutputStream>(std::move(handle));
    juce::WavAudioFormat wav;
    // Other channel counts skip the creation, which leaves writer null and leads into the same
    // cleanup as a format the WAV writer refuses.
    if (spec.numChannels >= 1 && spec.numChannels <= 2)
        writer.reset(wav.createWriterFor(stream.get(), spec.sampleRate, static_cast<unsigned int>(spec.numChannels),
                                         spec.bitsPerSample, {}, 0));
    if (writer == nullptr) {
        // When createWriterFor returns null the stream still belongs to this function. It is
        // destroyed first so that the handle is closed before the file is removed.
        stream.reset();
        removeRegularFile(tempFile);
        tempFile = juce::File();
        message = "Could not start a 24-bit WAV writer for that destination.";
        return false;
    }
    stream.release();  // the writer owns it now
    return true;
}

void mixToMono(const float* left, const float* right, float* out, int frames) noexcept
{
    if (frames <= 0)
        return;
    // With left 0.8 and right 0.4, out goes 0.8, 1.2, 0.6. out must not be the same memory as
    // right, since this copy would overwrite right before it is added.
    juce::FloatVectorOperations::copy(out, left, frames);
    juce::FloatVectorOperations::add(out, right, frames);
    juce::FloatVectorOperations::multiply(out, 0.5f, frames);
}

ExportWriteResult abandonDestination(std::unique_ptr<juce::AudioFormatWriter>& writer, const juce::File& tempFile,
                                     const juce::String& message)
{
    // Destroying the writer can still write to the file, so it comes before the removal.
    writer.reset();
    removeRegularFile(tempFile);
    return failure(message);
}

ExportWriteResult placeFinishedFile(const juce::File& destination, std::int64_t frames, int bitsPerSample,
                                    int channels, const juce::File& tempFile)
{
    const std::int64_t size = std::max<juce::int64>(tempFile.getSize(), 0);
    // The header is not counted, so this is a lower bound: 1000 stereo frames at 24 bits need at
    // least 1000 x 2 x 3 = 6000 bytes. A missing file measures 0 and fails here for any positive
    // frame count.
    if (size < frames * channels * (bitsPerSample / 8)) {
        removeRegularFile(tempFile);
        return failure(kStoppedPartWay);
    }
    if (!core::replaceFile(tempFile.getFullPathName().toStdString(), destination.getFullPathName().toStdString())) {
        removeRegularFile(tempFile);
        return failure("Could not put the finished file at " + destination.getFullPathName() + ".");
    }
    ExportWriteResult r;
    r.ok = true;
    r.framesWritten = frames;
    return r;
}

void discardTempDestination(const juce::File& destination) { removeRegularFile(tempDestinationFile(destination)); }

ExportWriteResult writeDestinationWav(const juce::File& destination, const logic::ExportSpec& spec,
                                      const juce::File& workingFile, std::int64_t written,
                                      const std::atomic<bool>& cancel, const std::function<void(double)>& progress)
{
    const auto report = [&progress](double fraction) {
        if (progress)
            progress(fraction);
    };
    // Clears the plain temporary name, which may exist even if this run never created a file. It
    // does not know a differently named tempFile, so failures after the writer is open remove that
    // one separately.
    const auto failed = [&destination](const juce::String& message) {
        discardTempDestination(destination);
        return failure(message);
    };
    report(0.0);
    // A cancelled result has ok false and an empty message, which lets the caller tell it from a
    // failure.
    if (cancel.load()) {
        discardTempDestination(destination);
        ExportWriteResult r;
        r.cancelled = true;
        return r;
    }
    // Written as !(x > 0.0) so that a NaN rate is refused along with zero and negative ones.
    if (!spec.valid || spec.numChannels < 1 || spec.numChannels > 2 || !(spec.sampleRate > 0.0) || !(spec.renderRate > 0.0))
        return failed("The loaded file's format could not be read back.");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (auto stream = std::make_unique<juce::FileInputStream>(workingFile); stream->openedOk())
        reader.reset(wav.createReaderFor(stream.release(), true));
    // The reader's length comes from the header, so the bytes on disk are checked as well: two
    // 4-byte floats make 8 bytes a frame, or 8000 bytes for 1000 frames.
    if (reader == nullptr || reader->numChannels != 2 || reader->lengthInSamples < written || written < 0
        || workingFile.getSize() < written * 8)
        return failed(kWorkingFileUnreadable);

    // Same rate, or the converter from the render rate to the file's own.
    const double ratio = spec.renderRate / spec.sampleRate;
    // ratio is input frames per output frame: 96000 to 48000 gives 2. At 48000 Hz the relative
    // test allows a difference of about 0.00005 Hz, so it is the wider of the two.
    const bool sameRate = std::fabs(spec.renderRate - spec.sampleRate) < 1e-6 || std::fabs(ratio - 1.0) < 1e-9;
    std::int64_t outputFrames = written;
    std::int32_t chunk = kDestinationChunkFrames;
    std::unique_ptr<core::StereoRateConverter> converter;
    juce::AudioBuffer<float> converterInput;
    if (!sameRate) {
        // 96000 frames going from 96000 Hz to 44100 Hz become 44100. The floor of 1 means that an
        // empty working file yields one silent frame here, while at equal rates it yields none.
        outputFrames = std::max<std::int64_t>(1, std::llround(static_cast<double>(written) / ratio));
        if (std::ceil(ratio) >= kLargestRateRatio + 1.0)
            return failed("That file's sample rate is too far from the session's to convert.");
        // Keeps the input for one chunk within kLargestRateRatio frames. Ratio 2 leaves the chunk
        // at 16384; ratio 1000 cuts it to 4194.
        if (ratio > 1.0)
            chunk = std::max(1, std::min(chunk, static_cast<std::int32_t>(kLargestRateRatio / ratio)));
        converter = std::make_unique<core::StereoRateConverter>();
        converter->reset(spec.renderRate, spec.sampleRate);
        // Room for the largest request the loop makes: a 16384-frame chunk at ratio 2 needs 32768
        // + 258 = 33026 frames.
        converterInput.setSize(2, static_cast<int>(std::ceil(chunk * ratio)) + static_cast<int>(kConverterInputMargin));
        converterInput.clear();
    }

    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::String message;
    juce::File tempFile;
    if (!openDestinationWriter(writer, destination, spec, message, tempFile))
        return failed(message);

    const int channels = spec.numChannels;
    juce::AudioBuffer<float> readBuffer(2, chunk);
    juce::AudioBuffer<float> destinationBuffer(channels, chunk);
    std::int64_t done = 0;
    std::int64_t clipped = 0;
    std::int64_t readPosition = 0;
    bool cancelled = false;
    while (done < outputFrames) {
        // Breaks instead of returning, because the writer has to be closed before its file is
        // removed.
        if (cancel.load()) {
            cancelled = true;
            break;
        }
        // The last chunk is whatever remains: 40000 frames go out as 16384, 16384 and 7232.
        const auto n = static_cast<int>(std::min<std::int64_t>(chunk, outputFrames - done));
        std::int64_t consumed = n;
        bool readOk = true;
        if (converter == nullptr) {
            readOk = reader->read(&readBuffer, 0, n, readPosition, true, true);
        } else {
            const std::int64_t wanted = static_cast<std::int64_t>(std::ceil(n * ratio)) + kConverterInputMargin;
            // Limited by the buffer and by what is left of the working file. The floor of 0 is
            // needed because readPosition can pass the end once the converter has counted zeros
            // there.
            const std::int64_t m = std::max<std::int64_t>(
                0, std::min({wanted, static_cast<std::int64_t>(converterInput.getNumSamples()), written - readPosition}));
            if (m > 0)
                readOk = reader->read(&converterInput, 0, static_cast<int>(m), readPosition, true, true);
            // Offered exactly what was read: the converter takes at most that much of
            // a chunk's margin, and counts anything past the working file's end as zeros.
            consumed = converter->process(0, converterInput.getReadPointer(0), readBuffer.getWritePointer(0), n, m);
            // Both channels get the same n and m, and readPosition follows the count returned for
            // channel 0.
            converter->process(1, converterInput.getReadPointer(1), readBuffer.getWritePointer(1), n, m);
        }
        if (!readOk) {
            // Closes the writer and removes tempFile under its actual name; the call to failed
            // then clears the plain name and builds the result that is returned.
            abandonDestination(writer, tempFile, kWorkingFileUnreadable);
            return failed(kWorkingFileUnreadable);
        }

        if (channels == 1) {
            mixToMono(readBuffer.getReadPointer(0), readBuffer.getReadPointer(1), destinationBuffer.getWritePointer(0), n);
        } else {
            destinationBuffer.copyFrom(0, 0, readBuffer, 0, 0, n);
            destinationBuffer.copyFrom(1, 0, readBuffer, 1, 0, n);
        }
        // The writer turns floats into 24-bit integers: beyond full scale is clipped.
        for (int c = 0; c < channels; ++c) {
            // Counted after the channel mapping, so 1.2 and 0.4 mixed to a mono 0.8 do not count.
            // In stereo each channel's sample counts separately, and exactly 1.0 is not clipped.
            const float* x = destinationBuffer.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                clipped += std::fabs(x[i]) > 1.0f ? 1 : 0;
        }
        if (!writer->writeFromAudioSampleBuffer(destinationBuffer, 0, n)) {
            abandonDestination(writer, tempFile, kStoppedPartWay);
            return failed(kStoppedPartWay);
        }
        done += n;
        report(static_cast<double>(done) / static_cast<double>(outputFrames));
        // Advances by what the converter used, not by what was read, so unused margin frames are
        // read again for the next chunk.
        readPosition += consumed;
    }

    if (!cancelled)
        writer->flush();
    writer.reset();  // writes the header's sizes and closes the file
    if (cancelled) {
        // Both names are cleared because tempFile may differ from the plain temporary name.
        removeRegularFile(tempFile);
        discardTempDestination(destination);
        ExportWriteResult r;
        r.cancelled = true;
        return r;
    }
    ExportWriteResult placed = placeFinishedFile(destination, outputFrames, spec.bitsPerSample, channels, tempFile);
    if (!placed.ok)
        discardTempDestination(destination);
    else
        placed.clippedSamples = clipped;
    return placed;
}

juce::String clippedExportWarning(std::int64_t clippedSamples)
{
    if (clippedSamples <= 0)
        return {};
    return juce::String(clippedSamples) + (clippedSamples == 1 ? " sample" : " samples")
           + " went past 0 dBFS and were clipped in the file. Lower the master level, or the loudest lanes' "
             "levels, EQ boosts or shaper attack, and export again.";
}

}  // namespace kv6::standalone
