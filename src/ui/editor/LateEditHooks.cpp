/*
 * Turns editor and worker state into small plain values, and plays a clicked hit through the
 * preview player. The free functions keep no state: each maps its arguments to a code, flag or
 * record. The editor method at the end joins the pieces: it fetches the kit's clip, builds a
 * request from the hit's facts, renders it with the lane's recorded audio, logs the outcome and
 * hands the stereo result to the player.
 */
#include "ui/editor/LateEditHooks.h"

#include "runtime/DiagLog.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <algorithm>

namespace kv6::editor {

namespace {
// n must stay within 0 to 63, since a wider shift of a 64-bit word is undefined.
constexpr bool bit(std::uint64_t word, int n) noexcept { return ((word >> n) & 1u) != 0; }
}  // namespace

int workerStatusCode(std::uint64_t w, std::uint64_t s) noexcept
{
    if (!bit(w, 0))
        return 0;
    if (bit(w, 24))
        return 5;
    // Bits 24 and 32 are tested before 8 and 16, so codes 5 and 3 come out even while those are
    // clear.
    if (bit(w, 32))
        return 3;
    if (!bit(w, 8) || !bit(w, 16))
        return 0;
    // With w bits 0, 8, 16, 40 and 56 set, s = 0x101 gives 7 here, while s = 0x001 falls through
    // to 2.
    if (bit(w, 40) && bit(s, 8))
        return 7;
    if (!bit(w, 40))
        return bit(w, 48) ? 6 : 0;
    return bit(w, 56) && bit(s, 0) ? 2 : 6;
}

bool kitModeWorkerReady(bool kitMode, std::uint64_t w) noexcept
{
    return kitMode && bit(w, 0) && bit(w, 32);
}

ui::edit::StandaloneCaptureState captureStateOf(const standalone::StandaloneWorkflowStatus& status) noexcept
{
    return {status.fileLoaded, status.analysisRunning, status.ready};
}

ui::library::ZemEntry kitDragEntry(const ui::library::logic::ZemDrag& drag)
{
    ui::library::ZemEntry entry;
    entry.path = drag.path;
    // A drag without a name shows its file's.
    entry.name = !drag.name.empty()
                     ? drag.name
                     : juce::File(juce::String::fromUTF8(drag.path.c_str())).getFileNameWithoutExtension().toStdString();
    // List rows pass -1 for no articulation; testing before the cast keeps that from becoming a
    // huge unsigned number.
    if (drag.art > 0) {
        entry.articulation = static_cast<std::uint64_t>(drag.art);
        entry.hasArticulation = true;
    }
    return entry;
}

bool previewHitsEnabled(const juce::PropertySet* settings)
{
    return settings == nullptr || settings->getBoolValue("ui.previewHits", true);
}

// The two sides name the same values differently, for example startFrame becomes hitOffset and
// startShift becomes preRoll.
AuditionRequest auditionRequestOf(const ui::edit::EditBackend::HitAuditionFacts& facts) noexcept
{
    AuditionRequest r;
    r.spanStart = facts.offset;
    r.spanFirstEnd = facts.nextTrigger;
    r.spanSecondEnd = facts.nextHit;
    r.clipGain = facts.gain;
    r.mix = facts.blend;
    r.withTrack = facts.hasAudio;
    r.hitOffset = facts.startFrame;
    r.preRoll = facts.startShift;
    r.sourceRate = facts.sampleRate;
    return r;
}

}  // namespace kv6::editor

// --- The editor's side ---------------------------------------------------------------

namespace kv6 {

void Kolvaren6AudioProcessorEditor::auditionTrackHit(const ui::edit::EditBackend::HitAuditionFacts& facts)
{
    if (facts.sampleNumber < 1 || !links.previewClip)
        return;
    const std::optional<editor::PreviewClip> clip = links.previewClip(facts.kitName, facts.sampleNumber);
    if (!clip)
        return;
    // The same rate goes to the render and to playBuffer, so the two must not diverge; it is 0
    // without a rate hook.
    const int playerRate = links.previewRate ? links.previewRate() : 0;
    ui::edit::EditBackend* backend = shell != nullptr ? shell->workspace.editView->model().backend : nullptr;
    const double backendRate = backend != nullptr ? static_cast<double>(backend->sampleRate()) : 0.0;
    // A lane above 5 reads lane 5's audio, though the log lines keep the lane as given.
    const std::uint8_t lane = std::min<std::uint8_t>(facts.lane, 5);
    const editor::LaneAudioReader read = [backend, lane](std::int64_t start, std::int64_t count, int& channels) {
        ui::edit::AudioWindow window = backend->audioWindow(lane, start, count);
        channels = window.channels;
        return std::move(window.samples);
    };
    const editor::AuditionRequest request = editor::auditionRequestOf(facts);
    const editor::AuditionRender render =
        editor::renderHitAudition(clip->samples.data(), clip->samples.size(), static_cast<int>(clip->channels),
                                  playerRate, request, backend != nullptr ? backendRate : 0.0, read);
    // The flag limits this line to one per editor, however many hits lack their track.
    if (render.trackMissing && !auditionTrackMissingLogged) {
        auditionTrackMissingLogged = true;
        diag::dlog(0x0730, diag::EventValues{}.addReal(request.mix).add(facts.lane));
    }
    // Samples are interleaved left and right, so 960 values make 480 frames.
    const auto stereoFrames = static_cast<std::int64_t>(render.stereo.size() / 2);
    diag::dlog(0x0731, diag::EventValues{}
                           .addReal(backendRate)
                           .add(facts.lane)
                           .add(facts.offset)
                           .add(facts.nextHit)
                           .add(render.track.requested)
                           .add(render.track.frames)
                           .add(render.track.channels)
                           .add(render.clipFrames)
                           .add(facts.startFrame)
                           .add(playerRate)
                           .add(stereoFrames)
                           .addReal(request.mix));
    // Checked only after logging, so an audition without a player still leaves its trace.
    lib::PreviewService* player = links.auditionPlayer;
    if (player == nullptr)
        return;
    if (render.stereo.empty())
        player->stopAll();
    else
        player->playBuffer(render.stereo.data(), render.stereo.size(), 2, playerRate);
}

}  // namespace kv6
