/*
 * Decides whether an export may start, then renders the loaded audio block by block into a float
 * WAV file that must read back whole before it counts as rendered. The sound comes from a
 * callback, and its answer to the first block fixes the latency, which sets both how many leading
 * frames are discarded and where the render ends. The loop stops early on a cancel, a failed write
 * or a tail that has gone silent. The outcome travels in a result that stays a failure until the
 * last check has passed.
 */
#include "standalone/OfflineRender.h"

#include "analysis/dsp/LaneFilterChain.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kv6::standalone {

namespace exporttext {
juce::String rateChanged(double deviceRate, const juce::String& name, double loadedRate)
{
    return "The audio device is running at " + juce::String(deviceRate) + " Hz now, and " + name + " was loaded at "
         + juce::String(loadedRate) + " Hz. Load it again, then export.";
}

juce::String cannotWriteWorkingFile(const juce::File& folder)
{
    return "Could not write the export's working file in " + folder.getFullPathName()
         + " (permission denied, or the disk is full).";
}
}  // namespace exporttext

double exportRenderRate(double preparedRate) noexcept { return preparedRate > 0.0 ? preparedRate : 44100.0; }

// The minimum applies to whichever size is chosen: prepared 512 gives 512, prepared 0 with host
// 256 gives 256, and prepared 8 gives 16 rather than the host's size.
int exportBlockSize(int preparedBlock, int hostBlock) noexcept
{
    const int block = preparedBlock >= 1 ? preparedBlock : hostBlock;
    return std::max(block, kExportSmallestBlock);
}

juce::String exportRefusal(const ExportStartFacts& f)
{
    if (!f.standalone)
        return exporttext::notStandalone;
    if (f.exportRunning)
        return exporttext::alreadyRunning;
    if (f.analysisRunning)
        return exporttext::stillAnalysing;
    const double deviceRate = exportRenderRate(f.preparedRate);
    // Checked ahead of readiness, so a file loaded at 44100 Hz on a device now at 48000 Hz is
    // reported as a rate change even if its analysis is not done. The small tolerance keeps
    // rounding in the rates from counting as a difference.
    if (f.loadedFrames > 0 && f.loadedRate > 0.0 && std::fabs(f.loadedRate - deviceRate) > 1e-6)
        return exporttext::rateChanged(deviceRate, f.loadedName, f.loadedRate);
    if (f.loadedFrames <= 0 || !f.ready)
        return exporttext::loadFirst;
    if (f.audioChannels <= 0 || f.audioSamples <= 0)
        return exporttext::nothingLoaded;
    if (f.destinationEmpty)
        return exporttext::noDestination;
    // The negated comparison also refuses a NaN rate.
    if (!(f.fileRate > 0.0) || f.fileChannels <= 0)
        return exporttext::formatUnreadable;
    if (!f.prepared)
        return exporttext::notPrepared;
    return {};
}

namespace {

// Sets only the message, because a new result already has the status Failed.
OfflineRenderResult renderFailure(juce::String message)
{
    OfflineRenderResult r;
    r.message = std::move(message);
    return r;
}

// JUCE marks a buffer as cleared until someone asks for write access, so a block the callback left
// untouched is silent without a scan.
float blockPeak(const juce::AudioBuffer<float>& block)
{
    if (block.hasBeenCleared())
        return 0.0f;
    float peak = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
        peak = std::max(peak, block.getMagnitude(c, 0, block.getNumSamples()));
    return peak;
}

// A working file that reads back whole: 2 channels, exactly `written` frames, and
// the bytes they need on disk.
bool workingFileHolds(const juce::File& file, std::int64_t written)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        return false;
    // createReaderFor takes the stream over and, with true, deletes it even when no reader can be
    // made, so releasing it here does not leak.
    const std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    // Eight bytes are two channels of four-byte floats: 1000 frames need at least 8000 bytes, and
    // the header makes the file larger still. The size test catches a header that promises more
    // audio than the disk holds.
    return reader != nullptr && reader->numChannels == 2 && reader->lengthInSamples == written
        && file.getSize() >= written * 8;
}

}  // namespace

OfflineRenderResult renderToWorkingFile(const juce::File& jobFolder, const OfflineRenderRequest& request,
                                        const std::atomic<bool>& cancel, const OfflineBlockRender& renderBlock,
                                        const std::function<void(double)>& progress)
{
    const std::int64_t frames = request.frames;
    if (frames < 1 || request.blockSize < 1 || !(request.renderRate > 0.0))
        return renderFailure(exporttext::producedNothing);
    if (jobFolder.getFullPathName().isEmpty())
        return renderFailure(exporttext::noWorkingPath);
    const juce::File workingFile = jobFolder.getChildFile(kWorkingFileName);

    // JUCE's file stream appends to an existing file, so a leftover from an earlier export has to
    // go first.
    workingFile.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(workingFile, 32768);
    if (!stream->openedOk())
        return renderFailure(exporttext::cannotWriteWorkingFile(jobFolder));
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        juce::WavAudioFormat wav;
        // 32 bits from the float format is IEEE float; no metadata.
        writer.reset(wav.createWriterFor(stream.get(), request.renderRate, 2, 32, {}, 0));
    }
    // A null writer has not taken the stream, so it is still owned here and must be closed before
    // the file is deleted.
    if (writer == nullptr) {
        stream.reset();
        workingFile.deleteFile();
        return renderFailure(exporttext::cannotStartWorkingFile);
    }
    stream.release();  // the writer owns it now

    const auto tail = static_cast<std::int64_t>(kExportTailSeconds * request.renderRate);
    const std::int64_t estimate = std::max<std::int64_t>(0, request.latencyEstimate);
    // The estimate only carries the loop to its first block, after which latency, total and skip
    // are set again. At 48000 Hz, 48000 frames with a measured latency of 512 give a total of
    // 48000 + 512 + 1440000 = 1489952.
    std::int64_t latency = estimate;
    std::int64_t total = frames + request.latencyEstimate + tail;
    std::int64_t skip = estimate;
    // About one second counted in whole blocks: 48000 Hz with blocks of 512 gives 93. The minimum
    // of 1 covers blocks longer than a second.
    const std::int64_t blocksPerSecond
        = std::max<std::int64_t>(1, static_cast<std::int64_t>(request.renderRate / request.blockSize));
    std::int64_t silentBlocks = 0;
    std::int64_t position = 0;
    std::int64_t written = 0;
    bool cancelled = false;
    bool first = true;
    juce::String message;

    juce::AudioBuffer<float> block(2, request.blockSize);
    while (position < total) {
        if (cancel.load()) {
            cancelled = true;
            break;
        }
        const int n = static_cast<int>(std::min<std::int64_t>(request.blockSize, total - position));
        // The last argument lets a shorter final block reuse the memory already allocated.
        block.setSize(2, n, false, false, true);
        block.clear();
        const std::int64_t measured = renderBlock(block, first);
        if (first) {
            first = false;
            latency = std::max<std::int64_t>(0, measured);
            total = frames + latency + tail;
            skip = latency;
        }
        // k is the part of this block that is still latency. With a latency of 700 and blocks of
        // 512, the first block is dropped whole; the second drops 188 frames and writes 324.
        const int k = static_cast<int>(std::min<std::int64_t>(n, skip));
        if (k < n && !writer->writeFromAudioSampleBuffer(block, k, n - k)) {
            message = exporttext::stoppedPartWay;
            break;
        }
        written += n - k;
        skip -= k;
        position += n;
        // Silence counts only once the position is past the audio and its latency, so a quiet
        // passage inside the file cannot end the render. One louder block restarts the count.
        if (position > frames + latency) {
            silentBlocks = blockPeak(block) >= kExportSilence ? 0 : silentBlocks + 1;
            if (silentBlocks >= blocksPerSecond)
                break;  // the tail has died away
        }
        if (progress)
            progress(std::clamp(static_cast<double>(position) / static_cast<double>(std::max<std::int64_t>(1, frames + latency)),
                                0.0, 1.0));
    }
    if (message.isEmpty())
        writer->flush();
    // The file must be closed before it is deleted or read back below.
    writer.reset();  // closes the file

    OfflineRenderResult r;
    r.latency = latency;
    r.rendered = position;
    // Read once more so that a cancel arriving during the last block still counts; below, it also
    // takes precedence over an error message.
    if (cancel.load())
        cancelled = true;
    if (cancelled || written == 0 || message.isNotEmpty()) {
        workingFile.deleteFile();
        if (cancelled)
            r.status = OfflineRenderResult::Status::Cancelled;
        else
            r.message = message.isNotEmpty() ? message : juce::String(exporttext::producedNothing);
        return r;
    }
    if (!workingFileHolds(workingFile, written)) {
        workingFile.deleteFile();
        r.message = exporttext::stoppedPartWay;
        return r;
    }
    r.status = OfflineRenderResult::Status::Rendered;
    r.written = written;
    return r;
}

LaneOutputGains offlineLaneGains(float levelDb, float pan) noexcept
{
    // The lane chain's own level and pan law, so the export starts where playback is: a
    // centred lane at its level on both sides, the same power at every pan position (the
    // side it moves to rises to +3 dB at the end).
    const float g = dsp::levelGain(levelDb);
    const std::array<float, 2> sides = dsp::panGains(pan);
    return {g * sides[0], g * sides[1]};
}

}  // namespace kv6::standalone
