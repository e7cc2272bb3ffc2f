// The standalone file load: the checks on the message thread, the load job on
// the standalone pool (decode, rate conversion, whole-lane analysis) and its
// continuation, which installs the audio and commits the map.
#include "standalone/Workflow.h"

#include "analysis/map/session/MapSession.h"
#include "audio/sources/StereoRateConverter.h"
#include "audio/standalone/StandaloneTransport.h"
#include "runtime/Checksums.h"
#include "runtime/DiagLog.h"
#include "standalone/Destination.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace kv6::standalone {

namespace {
// A load installed its recording: (1 when it kept the restored map, else 0; the lane;
// the map's hits; its edits) and the file name.
constexpr std::uint16_t kLoadCommitted = 0x0A0C;
}  // namespace

namespace text {
juce::String cannotRead(const juce::String& name) { return "Kolvaren cannot read " + name + "."; }
juce::String noAudio(const juce::String& name) { return name + " has no audio in it."; }
juce::String tooLong(const juce::String& name) { return name + " is too long for the standalone (over 1536 MB of audio)."; }
}  // namespace text

bool withinLoadLimit(std::int64_t channels, std::int64_t frames) noexcept
{
    // The frame count is bounded before it is multiplied below, which keeps the product from
    // growing out of range for the one or two channels callers pass.
    if (channels < 1 || frames < 0 || frames >= kLoadLimitFrames)
        return false;
    // Divides the byte limit by 4, the size of a float sample, and so compares samples with
    // samples.
    return channels * frames <= kLoadLimitBytes / 4;
}

std::int64_t convertedFrames(std::int64_t frames, double fileRate, double loadRate) noexcept
{
    const double ratio = fileRate / loadRate;
    // Equal rates return the exact count, with no trip through floating point.
    if (std::fabs(ratio - 1.0) < 1e-9)
        return frames;
    // 44100 frames at 44100 Hz loaded at 48000 Hz have ratio 0.91875 and come to 48000 frames.
    const double out = std::round(static_cast<double>(frames) / ratio);
    // Converting a double beyond the 64-bit range would be undefined, so such a value, or a NaN,
    // becomes the largest integer, which withinLoadLimit then refuses.
    if (!(out < 9.0e18))
        return std::numeric_limits<std::int64_t>::max();
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(out));
}

namespace {

using Buffer = juce::AudioBuffer<float>;

// Non-finite samples analyse and play as silence.
void zeroNonFinite(float* data, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(data[i]))
            data[i] = 0.0f;
}

// An uncompressed file whose header claims more audio than the file holds
// (a cut-off recording): its reader would fill the missing part with silence.
bool claimsMoreThanItHolds(const juce::AudioFormatReader& reader, const juce::File& file)
{
    const juce::String format = reader.getFormatName();
    // In compressed formats the sample count says nothing about the size of the file, so the
    // comparison is limited to these two.
    if (!format.containsIgnoreCase("WAV") && !format.containsIgnoreCase("AIFF"))
        return false;
    // Below 8 bits the integer division in the next step would give 0 bytes per sample, and the
    // claim would mean nothing.
    if (reader.bitsPerSample < 8 || reader.numChannels < 1 || reader.lengthInSamples < 0)
        return false;
    // 1000 stereo frames at 24 bits claim 6000 bytes. The product is formed in double, so an
    // absurd length in a damaged header cannot overflow it.
    const double claimed = static_cast<double>(reader.lengthInSamples) * reader.numChannels * (reader.bitsPerSample / 8);
    return static_cast<double>(file.getSize()) < claimed;
}

// What the load job hands its continuation.
struct LoadOutcome {
    // An empty buffer stands for a load that produced no audio; finishLoad tests for zero samples.
    std::shared_ptr<Buffer> audio;
    std::shared_ptr<ara::AnalysisRunResult> result;
    // Concerns the analysis alone. Audio with completed false is still installed, just without a
    // new map.
    bool completed = false;
    bool cancelled = false;
    bool unreadable = false;  // the decode stopped on a failed read or allocation
    map::TrackSource source;  // the file's identity, once decoded
};

// The identity of a decoded file at its own rate: a digest of each channel's samples,
// then one over the rate, the shape and those digests.
map::TrackSource identify(const Buffer& audio, double fileRate)
{
    map::TrackSource out;
    out.known = 1;
    out.fileRate = fileRate;
    out.channels = audio.getNumChannels();
    out.frames = audio.getNumSamples();
    // Three 8-byte words for rate, channels and frames; a 16-byte digest per channel is appended,
    // so a stereo file is summed up in 56 bytes.
    std::vector<std::uint8_t> summary(24);
    const auto put = [&summary](std::size_t at, std::uint64_t v) {
        // Lowest byte first, so 0x0102 is stored as 02, 01 and six zeros on any processor.
        for (std::size_t i = 0; i < 8; ++i)
            summary[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // The rate enters by its exact bits, so two rates that differ in the last place give different
    // identities.
    put(0, std::bit_cast<std::uint64_t>(fileRate));
    put(8, static_cast<std::uint64_t>(out.channels));
    put(16, static_cast<std::uint64_t>(out.frames));
    for (int c = 0; c < out.channels; ++c) {
        const auto d = fmt::blake2b128(audio.getReadPointer(c), sizeof(float) * static_cast<std::size_t>(out.frames));
        summary.insert(summary.end(), d.begin(), d.end());
    }
    out.digest = fmt::blake2b128(summary.data(), summary.size());
    return out;
}

// The restored map a load of this file keeps: its recording's, at the rate and length the
// file comes to. Message thread.
bool keepsRestoredMap(const map::MapSession& session, const map::TrackSource& source, double loadRate)
{
    // Every condition has to hold. The rate and length tests refuse a map made at another session
    // rate even for the same recording: a 44100-frame file at 44100 Hz gives length 48000 in a
    // 48000 Hz session but 96000 in a 96000 Hz one.
    const map::MapStateRecord& m = session.mapStates[0];
    return session.sourceRestored == 1 && session.trackSource.known == 1 && session.trackSource == source &&
           m.rate == static_cast<std::int32_t>(std::lround(loadRate)) &&
           m.length == convertedFrames(source.frames, source.fileRate, loadRate);
}

// Reads the whole file in blocks, testing the token before each; false on a
// cancel or a failed read (unreadable set for the read).
bool decodeFile(juce::AudioFormatReader& reader, int channels, std::int64_t frames, const std::atomic<bool>& cancel,
                std::atomic<double>& progress, Buffer& out, bool& unreadable)
{
    // The cast to int relies on the caller having already held the frame count to the load limits.
    out.setSize(channels, static_cast<int>(frames), false, true, false);
    for (std::int64_t at = 0; at < frames; at += kDecodeBlockFrames) {
        // Leaves unreadable untouched, which is how finishLoad tells a silent cancel from a
        // failure worth reporting.
        if (cancel.load())
            return false;
        const auto n = static_cast<int>(std::min<std::int64_t>(kDecodeBlockFrames, frames - at));
        // The last two arguments pick the reader's left and right channels, so a file with more
        // than two keeps its first two.
        if (!reader.read(&out, static_cast<int>(at), n, at, true, channels == 2)) {
            unreadable = true;
            return false;
        }
        for (int c = 0; c < channels; ++c)
            zeroNonFinite(out.getWritePointer(c, static_cast<int>(at)), n);
        // Relaxed order is enough, as the value only reports progress and no other data is
        // published through it.
        progress.store(static_cast<double>(at + n) / static_cast<double>(frames), std::memory_order_relaxed);
    }
    return true;
}

// The decoded audio at the load rate, in blocks of 65,536 output frames; false on a cancel.
bool convertToLoadRate(const Buffer& in, double fileRate, double loadRate, const std::atomic<bool>& cancel, Buffer& out)
{
    const int channels = in.getNumChannels();
    const std::int64_t inFrames = in.getNumSamples();
    const std::int64_t outFrames = convertedFrames(inFrames, fileRate, loadRate);
    out.setSize(channels, static_cast<int>(outFrames), false, true, false);
    core::StereoRateConverter converter;
    converter.reset(fileRate, loadRate);
    // One read position serves all channels; it moves on after every channel has converted the
    // block.
    std::int64_t readAt = 0;
    for (std::int64_t at = 0; at < outFrames; at += kDecodeBlockFrames) {
        if (cancel.load())
            return false;
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kDecodeBlockFrames, outFrames - at));
        // readAt may run past the input while the converter finishes. The clamp keeps the pointer
        // within the buffer, and the converter is then told that 0 frames remain.
        const std::int64_t offset = std::min(readAt, inFrames);
        std::int32_t took = 0;
        // Each channel gets the same block size and the same remaining input, and the count from
        // the last one advances readAt.
        for (int c = 0; c < channels; ++c)
            took = converter.process(c, in.getReadPointer(c) + offset, out.getWritePointer(c, static_cast<int>(at)), n,
                                     inFrames - offset);
        readAt += took;
    }
    return true;
}

}  // namespace

bool StandaloneWorkflow::kitMode() { return currentModeIndex() == 2; }

int StandaloneWorkflow::workflowLane()
{
    const int lane = kitMode() ? host_.kitModeLane() : host_.inputLane();
    // Keeps the lane within 0 to 5 whatever the host reports, since it is used as a lane index
    // throughout.
    return std::clamp(lane, 0, 5);
}

// Returns an empty string once the job is queued, otherwise the reason for refusing. All the
// checks come before the first change to the job state, so a refused file leaves a load already
// under way undisturbed.
juce::String StandaloneWorkflow::standaloneLoadFile(const juce::File& file)
{
    if (!host_.isStandalone())
        return text::notStandalone;
    if (sfExportRunning)
        return text::exportRunning;
    const juce::String path = file.getFullPathName();
    if (path.isEmpty() || !file.exists() || file.isDirectory())
        return juce::String(text::fileGone) + path;

    const juce::String name = file.getFileName();
    std::unique_ptr<juce::AudioFormatReader> reader;
    // When openReader is set it replaces the format manager entirely, and a null reader from
    // either is refused in the same way.
    if (openReader) {
        reader = openReader(file);
    } else {
        if (sfFormatManager.getNumKnownFormats() == 0)
            sfFormatManager.registerBasicFormats();
        reader.reset(sfFormatManager.createReaderFor(file));
    }
    if (reader == nullptr || claimsMoreThanItHolds(*reader, file))
        return text::cannotRead(name);
    const double fileRate = reader->sampleRate;
    // The negated comparison also catches a NaN rate. An infinite one passes here and is refused
    // by the isfinite test further down.
    if (!(fileRate > 0.0) || reader->numChannels < 1 || reader->lengthInSamples < 1)
        return text::noAudio(name);
    // Mono stays mono; anything wider is loaded as two channels.
    const int channels = reader->numChannels == 1 ? 1 : 2;
    const std::int64_t frames = reader->lengthInSamples;

    // The audio is held at the session rate: its converted size counts as well.
    const double session = host_.preparedSampleRate();
    // Before the host has prepared a rate, the audio is held at 44100 Hz.
    const double loadRate = session > 0.0 ? session : 44100.0;
    if (!std::isfinite(fileRate) || fileRate / loadRate > kLargestRateRatio)
        return text::rateTooFar;
    // Both sizes matter because both buffers exist during the conversion. An 8000 Hz file in a
    // 96000 Hz session grows twelvefold, so a file that fits as decoded can still be refused.
    if (!withinLoadLimit(channels, frames) || !withinLoadLimit(channels, convertedFrames(frames, fileRate, loadRate)))
        return text::tooLong(name);

    // Launch.
    const bool wasRunning = sfAnalysisRunning;
    cancelStandaloneJobs();
    // Marks any earlier job as stale: its finishLoad arrives with an older number and returns at
    // once, even if that job completed before it saw the cancel.
    const std::uint64_t generation = ++sfJobGeneration;
    sfPendingFile = path;
    sfPendingName = name;
    sfPendingFileRate = fileRate;
    sfPendingLoadRate = loadRate;
    sfPendingChannels = channels;
    sfJobText = name;
    // A load that replaces a running one keeps the first start time, so the time shown does not
    // restart.
    if (!wasRunning || sfJobStartMs == 0.0)
        sfJobStartMs = host_.nowMs();
    sfCancelRequested = false;
    sfJobProgress.store(0.0, std::memory_order_relaxed);
    // Stage 1 covers decoding and conversion, 3 the analysis, and finishLoad returns it to 0.
    sfJobStage.store(1, std::memory_order_relaxed);
    const int lane = workflowLane();
    sfKitPassFlags = {};
    sfAnalysisRunning = true;
    if (kitMode())
        host_.ensureRtWorker();
    // A fresh token for each load. Resetting the old one would revive the job that was just told
    // to stop, which still holds it.
    sfJobCancel = std::make_shared<std::atomic<bool>>(false);
    map::StandaloneSnapshot snapshot{};
    // Taken here on the message thread, so the job works from settings fixed at launch while the
    // user goes on changing them.
    snapshotPassSettings(lane, snapshot);

    // A lambda that captures a unique_ptr cannot be copied; the shared pointer keeps the job
    // copyable.
    std::shared_ptr<juce::AudioFormatReader> ownedReader(reader.release());
    // The job stores progress and stage through this, so the workflow has to outlive it. The
    // continuation goes through the handle instead and may arrive later.
    addJob([this, handle = handle(), generation, lane, cancel = sfJobCancel, loadRate, fileRate,
            snapshot = std::move(snapshot), ownedReader, channels, frames]() mutable {
        auto outcome = std::make_shared<LoadOutcome>();
        outcome->result = std::make_shared<ara::AnalysisRunResult>();
        outcome->audio = std::make_shared<Buffer>();
        bool decoded = false;
        try {
            Buffer scratch;
            if (!cancel->load())
                decoded = decodeFile(*ownedReader, channels, frames, *cancel, sfJobProgress, scratch, outcome->unreadable);
            // Closes the file and frees the reader before the conversion and the analysis, which
            // no longer need it.
            ownedReader.reset();
            if (decoded) {
                // Taken before any conversion, so the identity belongs to the file's own samples
                // and does not change with the session rate.
                outcome->source = identify(scratch, fileRate);
                if (std::fabs(fileRate / loadRate - 1.0) < 1e-9) {
                    *outcome->audio = std::move(scratch);
                } else {
                    Buffer converted;
                    decoded = convertToLoadRate(scratch, fileRate, loadRate, *cancel, converted);
                    // Frees the decoded copy before the analysis, so the two versions are not held
                    // together longer than the conversion needs.
                    scratch.setSize(0, 0);
                    if (decoded)
                        *outcome->audio = std::move(converted);
                }
            }
        } catch (const std::bad_alloc&) {
            // Too little memory for the decoded file: the continuation keeps the old one.
            decoded = false;
            // Running out of memory is reported like a failed read, so finishLoad shows the
            // message that the file cannot be read.
            outcome->unreadable = true;
        }
        ownedReader.reset();
        // Replaces whatever was there with an empty buffer, so a partial decode is never
        // installed.
        if (!decoded)
            outcome->audio = std::make_shared<Buffer>();

        if (decoded && !cancel->load()) {
            sfJobProgress.store(0.0, std::memory_order_relaxed);
            sfJobStage.store(3, std::memory_order_relaxed);
            const std::function<void(double)> progress = [this](double f) { sfJobProgress.store(f, std::memory_order_relaxed); };
            try {
                outcome->completed = runWorkflowPass(*outcome->audio, static_cast<std::uint8_t>(lane), snapshot, false,
                                                     map::kStandaloneRunBudget, *cancel, *outcome->result, &progress);
            } catch (const std::bad_alloc&) {
                // The audio itself is intact, so it is still handed over, and finishLoad installs
                // it without an analysis.
                outcome->completed = false;
            }
        }
        // Read after the analysis, so a cancel that arrives in its last moments still discards the
        // load.
        outcome->cancelled = cancel->load();
        host_.postToMessageThread([handle, generation, outcome] {
            // If the workflow is gone by the time the message runs, the lock fails and the outcome
            // is dropped.
            if (const auto room = handle.lock())
                (*room)->finishLoad(generation, outcome->audio, outcome->result, outcome->completed, outcome->cancelled,
                                    outcome->unreadable, outcome->source);
        });
    });
    return {};
}

void StandaloneWorkflow::cancelStandaloneJobs()
{
    // Only raises the flags and does not wait; each job stops at its next test of its token.
    for (const auto& token : {sfJobCancel, sfFillCancel})
        if (token != nullptr)
            token->store(true);
    if (sfPendingRequest.valid) {
        // Gives back the ranges the pending request had claimed, then clears the request so a
        // second cancel does not release them again.
        map::releaseLaneRanges(host_.mapSession(), sfPendingRequest);
        sfPendingRequest = map::LaneRangeRequest{};
    }
}

void StandaloneWorkflow::finishLoad(std::uint64_t generation, std::shared_ptr<juce::AudioBuffer<float>> audio,
                                    std::shared_ptr<ara::AnalysisRunResult> result, bool completed, bool cancelled,
                                    bool unreadable, const map::TrackSource& source)
{
    // Comes first, so a superseded job cannot clear the state or the pending names that now belong
    // to its successor.
    if (generation != sfJobGeneration)
        return;
    host_.releaseRtWorkerHold();
    sfAnalysisRunning = false;
    sfJobStage.store(0, std::memory_order_relaxed);
    sfJobProgress.store(0.0, std::memory_order_relaxed);
    sfJobText.clear();
    sfJobStartMs = 0.0;
    // Either sign counts: the token as the job last read it, or a request recorded on this side,
    // which may have come after that reading.
    const bool failed = cancelled || sfCancelRequested;
    sfKitPassFlags = {};
    sfCancelRequested = false;
    const juce::String name = std::exchange(sfPendingName, {});
    const juce::String path = std::exchange(sfPendingFile, {});

    // Nothing has been installed yet, so leaving here keeps the previous recording and its map.
    if (failed || audio == nullptr || audio->getNumSamples() == 0) {
        if (kitMode())
            sfKitPassBlocked = true;
        // A file that stopped decoding says so; a cancelled load says nothing.
        if (!failed && unreadable) {
            loadFailure = text::cannotRead(name);
            // Goes up with every failure, so a repeat of the same text can still be recognised as
            // a new one.
            ++loadFailureSerial;
        }
        return;
    }

    map::MapSession& session = host_.mapSession();
    // The restored map is this recording's (and still the session's): it stays, with
    // its edits. Otherwise the file's analysis replaces the map.
    const bool keep = keepsRestoredMap(session, source, sfPendingLoadRate);

    // Install the new audio where the audio thread reads it.
    session.clearLaneIndexMaps();
    block::StandaloneFeed& feed = host_.feed();
    // From here to the unlock, the hit table, the analysis queue, the play position and the audio
    // pointer change as one step for the audio callback.
    host_.lockCallback();
    host_.resetHitTable();
    mapEpoch.fetch_add(1);
    map::clearAnalysisQueue(session.analysisQueue);
    block::moveStandaloneWord(feed, [](std::uint32_t, bool) {
        return std::optional<std::pair<std::uint32_t, bool>>{{0u, false}};
    });
    sfLoadedFrames = audio->getNumSamples();
    // The feed holds a plain pointer, and sfLoadedAudio keeps the buffer alive. Moving the shared
    // pointer below does not move the buffer, so the stored address stays valid.
    feed.file.store(sfLoadedFrames > 0 ? audio.get() : nullptr);
    // Done after the feed points at the new audio. The old buffer goes to the host with the
    // current block count instead of being released inside the lock.
    if (sfLoadedAudio != nullptr)
        host_.retireBuffer(sfLoadedAudio, static_cast<std::int64_t>(feed.blocks.load()));
    sfLoadedAudio = std::move(audio);
    host_.unlockCallback();

    sfLoadedFile = path;
    sfLoadedName = name;
    sfFileRate = sfPendingFileRate;
    sfFileChannels = sfPendingChannels;
    sfLoadedRate = sfPendingLoadRate;

    // A new track: its length, every span not analysed, nothing of the old one.
    const std::int64_t length = sfLoadedFrames > 0 ? sfLoadedFrames : map::kUnknownLength;
    session.cancelLaneJobs(true);
    // A kept map retains its lengths and spans; keepsRestoredMap has already matched its length to
    // this file.
    if (!keep) {
        session.mapStates[0].length = length;
        session.mapStates[1].length = length;
        map::resetLaneRanges(session.spanSets[0], length);
        session.resetForNewTrack();
    }
    // Restored status lasts for one load. Opening the same file again then runs the normal path
    // and replaces the map.
    session.sourceRestored = 0;
    sfKitPassDone = false;
    sfKitPassStage = 0;
    sfKitPassMessage.clear();
    sfKitPassBlocked = false;
    host_.clearKitPassForNewTrack();

    if (keep) {
        // The analysis gives the lane what a save does not keep (its curve, which edits
        // and re-detections read, and the hits' profiles); the hits stay the restored ones.
        if (completed && result != nullptr) {
            const int lane = workflowLane();
            // The tails are stamped with the lane the result goes to, before anything copies them
            // into the session.
            for (map::ReferenceTail& r : result->output.tails)
                r.lane = static_cast<std::uint8_t>(lane);
            map::copyRunCurve(session, lane, result->output);
            map::addLaneSpan(session.featureSets[0], lane, result->output.firstFrame,
                             static_cast<std::int64_t>(result->output.frames.size()));
            map::attachRunProfiles(session, lane, result->output, result->profiles.get());
        }
        // Runs even if the analysis did not complete, because the restored hits are valid without
        // the curve and the profiles.
        finishMapChange();
        sfMapCommitted = true;
        sfJobProgress.store(1.0, std::memory_order_relaxed);
        logLoaded(session, name, true);
        host_.pollStandaloneWorkflow();
        return;
    }

    if (!completed || result == nullptr) {
        // The new audio stays loaded and playable, but there is no map for it, so the engine is
        // rebuilt without a commit.
        sfMapCommitted = false;
        host_.rebuildEngine();
        return;
    }

    const int lane = workflowLane();
    for (map::ReferenceTail& r : result->output.tails)
        r.lane = static_cast<std::uint8_t>(lane);
    if (sfLoadedFrames > 0)
        sfPendingRequest = map::makeLaneRangeRequest(session, lane, sfLoadedFrames);
    else
        sfPendingRequest = map::LaneRangeRequest{static_cast<std::uint8_t>(lane), 0, 0, {}, true};
    // The commit is labelled with the next generation, and the session's own counter moves to it
    // only after the result and the gaps are in place.
    const auto commitGeneration = static_cast<std::int32_t>(session.generation.load() + 1);
    map::commitAnalysisResult(session, lane, result->output, sfPendingRequest, commitGeneration, result->profiles.get());
    ara::installTimelineGaps(session, {});
    session.generation.store(static_cast<std::uint64_t>(commitGeneration));

    // Stores the identity that keepsRestoredMap compares with when a file is loaded into a
    // restored session.
    session.trackSource = source;

    finishMapChange();
    // The ranges are committed by now. Clearing the request stops a later cancelStandaloneJobs
    // from releasing them.
    sfPendingRequest = map::LaneRangeRequest{};
    sfMapCommitted = true;
    sfJobProgress.store(1.0, std::memory_order_relaxed);
    logLoaded(session, name, false);
    host_.pollStandaloneWorkflow();
}

void StandaloneWorkflow::logLoaded(const map::MapSession& session, const juce::String& name, bool kept)
{
    std::int64_t hits = 0;
    // Adds up the hits of all lanes, not just the one that was analysed, so a kept map reports its
    // full content.
    for (const map::LaneHits& lane : session.mapStates[0].lanes)
        hits += static_cast<std::int64_t>(lane.hits.size());
    diag::dlog(kLoadCommitted,
               diag::EventValues{}.add(kept ? 1 : 0).add(workflowLane()).add(hits).add(
                   static_cast<std::int64_t>(session.mapStates[0].events.size())),
               name.toRawUTF8());
}

void StandaloneWorkflow::finishMapChange()
{
    map::MapSession& session = host_.mapSession();
    // The hit edits are applied first, so that the engine is rebuilt from the edited hits.
    session.applyHitEvents();
    host_.rebuildEngine();
    session.lookAhead.length = host_.lookAheadRequest();
    session.lookAhead.pending = 1;
    // Servicing the pending lane work can change what the engine was just built from; a true
    // result calls for a second rebuild.
    if (host_.serviceLanePending())
        host_.rebuildEngine();
    // A negative look-ahead counts as 0 before the added latency joins it: -1 with 64 added
    // reports 64, not 63. The outer floor catches a negative sum, and zero-latency operation
    // reports 0 outright.
    const std::int64_t latency =
        host_.zeroLatency() ? 0 : std::max<std::int64_t>(0, std::max<std::int64_t>(0, session.mapLookAhead) + host_.addedLatency());
    host_.setReportedLatency(static_cast<int>(std::min<std::int64_t>(latency, std::numeric_limits<int>::max())), 1);
}

}  // namespace kv6::standalone
