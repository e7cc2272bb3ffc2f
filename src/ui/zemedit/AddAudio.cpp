// Plain audio files as new samples: one sample for the whole recording, or one per hit
// when splitting is asked for and the recording holds separate hits. Audio the kit
// already holds (same content digest) is refused and its file remembered for the
// duplicate notice.
#include "ui/zemedit/ZemEditOverlay.h"

#include "format/PcmConversion.h"
#include "runtime/Checksums.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit {

// Returns how many samples were added. Undo grouping, clearing the duplicates list and rebuilding
// the view are left to the callers, which wrap one or several calls in a single step.
int ZemEditOverlay::addAudioFile(const juce::String& path, bool split)
{
    if (!decode)
        return 0;
    const DecodeResult decoded = decode(path);
    if (!decoded.ok)
        return 0;
    // A depth under 8 bits gives a count of 0 instead of a division by zero. An incomplete value
    // at the end is dropped: 100 bytes at 24 bits make 33 values.
    const std::size_t bytesPerValue = decoded.bits > 0 ? static_cast<std::size_t>(decoded.bits) / 8 : 0;
    const std::size_t count = bytesPerValue == 0 ? 0 : decoded.data.size() / bytesPerValue;
    std::vector<float> audio(count);
    if (count > 0)
        fmt::packedPcmToFloat(decoded.data.data(), decoded.data.size(), static_cast<std::uint32_t>(decoded.bits), count,
                              audio.data());
    addedAudioEnd = 0;
    const juce::File file(path);
    const std::string baseName = file.getFileNameWithoutExtension().toStdString();
    AutoTrim trim;
    if (autoTrim)
        trim = autoTrim();
    const auto& m = viewModel.model;
    // New samples go to the direct channel and the shown articulation (the first when all are shown).
    const std::int32_t layer = 0;
    const std::int32_t articulation = m.landingArticulation();

    int duplicateCount = 0;
    int result = 0;
    // Serves the unsplit case and also the split case when no separate hits are found. The trim
    // settings apply only on this path; cut hits do not use them.
    const auto addWhole = [&] {
        int duplicate = 0;
        const bool added = ops.addAudio && ops.addAudio(viewModel, audio.data(), audio.size(), decoded.channels,
                                                        decoded.rate, baseName, trim.startDb, trim.endDb,
                                                        trim.on ? 1 : 0, &duplicate, layer, articulation);
        duplicateCount += duplicate;
        return added ? 1 : 0;
    };
    if (!split) {
        result = addWhole();
    } else if (decoded.channels >= 1 && decoded.rate >= 1 && !audio.empty()) {
        float peak = 0.0f;
        for (const float v : audio)
            peak = std::max(peak, std::abs(v));
        // When splitting, a fully silent file adds nothing, not even as a whole.
        if (peak > 0.0f) {
            const auto channels = static_cast<std::size_t>(decoded.channels);
            const std::size_t frames = audio.size() / channels;
            std::vector<float> mono(frames);
            float monoPeak = 0.0f;
            // The hits are looked for in the mean of the channels, while the cuts below are taken
            // from the full interleaved audio.
            for (std::size_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < channels; ++c)
                    sum += audio[f * channels + c];
                mono[f] = sum / static_cast<float>(channels);
                monoPeak = std::max(monoPeak, std::abs(mono[f]));
            }
            // Just over half the mono peak: with a peak of 0.8, a hit counts as loud from about
            // 0.401.
            const float threshold = monoPeak * 0.5011872f;
            logic::HitFeatureContext context;  // the default reference rate, 44.1 kHz
            const std::vector<logic::HitSegment> hits =
                ops.analyzeHitFeatures ? ops.analyzeHitFeatures(context, mono.data(), frames, decoded.rate)
                                       : std::vector<logic::HitSegment>{};
            // One millisecond in frames, rounded down: 44 at 44100, so a gap must be at least 45
            // frames long to count.
            const auto gapFrames = static_cast<std::int64_t>(static_cast<double>(decoded.rate) * 0.001);
            int loud = 0, gaps = 0;
            for (std::size_t i = 0; i < hits.size(); ++i) {
                loud += hits[i].peak >= threshold ? 1 : 0;
                if (i > 0 && hits[i].start - hits[i - 1].end > gapFrames)
                    ++gaps;
            }
            // Two loud hits are enough. A single loud hit also needs a real gap between some pair
            // of neighbours, so one hit alone stays a whole sample.
            if (loud >= 2 || (loud == 1 && gaps >= 1)) {
                // Collected once, before the loop, so each cut is compared with the kit as it was
                // before this file's hits were added.
                const std::set<fmt::Hash16> digests =
                    ops.contentHashes ? ops.contentHashes(viewModel) : std::set<fmt::Hash16>{};
                const logic::HitStrength unmeasured;  // kind 1, not measured, minus infinity
                for (std::size_t i = 0; i < hits.size() && ops.cutHitAudio; ++i) {
                    int rate = decoded.rate;
                    std::vector<float> cut = ops.cutHitAudio(viewModel, audio.data(), audio.size(), decoded.channels,
                                                             decoded.rate, hits[i].start, hits[i].end, rate);
                    // The digest covers the raw float bytes, so only bit-identical audio matches.
                    // It must be taken before the cut is moved into the new sample.
                    if (digests.count(fmt::blake2b128(cut.data(), cut.size() * sizeof(float))) != 0) {
                        ++duplicateCount;
                        continue;
                    }
                    // The number is the hit's place in the recording, not a count of adds: if hit
                    // 2 is a duplicate, the names run "Snare 1", "Snare 3".
                    const std::string name = baseName + " " + std::to_string(i + 1);
                    const std::uint64_t uid =
                        ops.addSampleFromPcm ? ops.addSampleFromPcm(viewModel, name, std::move(cut), decoded.channels,
                                                                    rate, layer, hits[i].rms, articulation, unmeasured)
                                             : 0;
                    // A uid of 0 means nothing was added, so neither the count nor the end
                    // position moves.
                    if (uid != 0) {
                        ++result;
                        addedAudioEnd = std::max(addedAudioEnd, static_cast<std::uint64_t>(hits[i].end));
                    }
                }
            } else {
                result = addWhole();
            }
        }
    }
    // The file is listed once, and only if it gave nothing new. One added hit keeps it off the
    // list even when its other hits were duplicates.
    if (result == 0 && duplicateCount > 0)
        duplicates.push_back(file.getFileName().toStdString());
    return result;
}

bool ZemEditOverlay::acceptsAddedSamples() const { return viewModel.isLoaded() && !protectedKit && !busy; }

bool ZemEditOverlay::evaluateContentFlag() const
{
    const auto& m = viewModel.model;
    // Any difference from the saved count sets the flag, whether the edit count is above or below
    // it.
    return viewModel.isLoaded() && !protectedKit && m.editCount != m.savedCount;
}

int ZemEditOverlay::addDroppedFiles(const juce::StringArray& paths)
{
    if (!viewModel.isLoaded() || protectedKit)
        return 0;
    // Cleared per drop, so the notice names only files from this one.
    duplicates.clear();
    history.beginNewTransaction(paths.size() == 1 ? "Add sample" : "Add samples");
    int added = 0;
    // Every command of the adds joins the one step.
    const bool kept = historySink.grouping;
    historySink.grouping = true;
    for (const auto& path : paths)
        added += addAudioFile(path, false);
    // Put back to its earlier value rather than to false, so a group that was already open stays
    // open.
    historySink.grouping = kept;
    // Later edits start their own step.
    history.beginNewTransaction();
    rebuildStructure();
    syncContentFlag();
    // The rebuild and the notice run even when every file was refused; the selection is touched
    // only after an add.
    if (added >= 1) {
        clampSelection();
        checkStructure();
    }
    showDuplicateNotice();
    return added;
}

}  // namespace kv6::ui::zemedit
