// What the editor and the crash scope learn of the standalone workflow: the
// status record and the seven status tags.
#include "standalone/Workflow.h"

#include <algorithm>
#include <cmath>

namespace kv6::standalone {

int inputModeIndex(bool present, float value) noexcept
{
    // The negated comparison also sends a NaN to kit, which a plain value >= 1.5f would let
    // through.
    if (!present || !(value < 1.5f))
        return 2;
    return value < 0.5f ? 0 : 1;
}

juce::String deviceRateText(double rate)
{
    // Written as a negation so that NaN gives "0" as well; the upper bound keeps the cast below in
    // range. 47999.6 becomes "48000".
    if (!(rate > 0.0) || rate > 10000000.0)
        return "0";
    return juce::String(static_cast<std::int64_t>(rate + 0.5));
}

int StandaloneWorkflow::currentModeIndex() const
{
    float mode = 0.0f;
    const bool present = host_.inputModeValue(mode);
    return inputModeIndex(present, mode);
}

void StandaloneWorkflow::fillWorkflowStatus(StandaloneWorkflowStatus& out) const
{
    out = StandaloneWorkflowStatus{};
    const KitPassView pass = host_.kitPassView();
    const bool kit = currentModeIndex() == 2;
    block::StandaloneFeed& feed = host_.feed();

    out.fileLoaded = feed.file.load() != nullptr;
    const double prepared = host_.preparedSampleRate();
    // Before any preparation the loaded rate is compared with 44,100.
    const double rate = prepared > 0.0 ? prepared : 44100.0;
    // The audio is held at the rate it was loaded for; a device now at another rate plays it wrong.
    out.rateMismatch = out.fileLoaded && sfLoadedRate > 0.0 && std::fabs(sfLoadedRate - rate) > 1e-6;
    // Kit mode is ready on a kit pass result, the other modes on a committed map; a rate mismatch
    // blocks both.
    out.ready = !out.rateMismatch && (kit ? pass.resultPresent : sfMapCommitted);
    out.analysisRunning = sfAnalysisRunning.load() || pass.running;
    out.exportRunning = sfExportRunning.load();
    out.playing = (feed.word.load() & block::StandaloneFeed::kPlayingBit) != 0;
    // A running kit pass takes precedence over the workflow's own job here and in the fields
    // below. The relaxed loads suffice for display, but stage and progress may come from slightly
    // different moments.
    out.phase = static_cast<std::uint8_t>(pass.running ? pass.phase : sfJobStage.load(std::memory_order_relaxed));
    out.progress = pass.running ? pass.progress : sfJobProgress.load(std::memory_order_relaxed);
    out.fileName = sfLoadedName;
    // With nothing running, the job name, elapsed time and cancel flag keep the defaults from the
    // reset above.
    if (out.analysisRunning || out.exportRunning) {
        out.jobFileName = pass.running ? pass.jobFileName : sfJobText;
        const double start = pass.running ? pass.startMs : sfJobStartMs;
        // A start of 0 counts as not set and leaves the elapsed time at 0. The clamp keeps the
        // cast within 32 bits, about 24.8 days of milliseconds, and a clock behind the start gives
        // 0.
        if (start > 0.0)
            out.elapsedMs = static_cast<std::int32_t>(std::clamp(host_.nowMs() - start, 0.0, 2147483647.0));
        out.cancelRequested = pass.running ? pass.cancelRequested : sfCancelRequested;
    }
    out.kitPassResultPresent = pass.resultPresent;
    if (pass.resultPresent)
        out.kitPassResult = pass.result;
    out.status = pass.status;
    out.statusText = pass.statusText;
    out.statusSerial = pass.statusSerial;
    out.loadFailure = loadFailure;
    out.loadFailureSerial = loadFailureSerial;
}

void StandaloneWorkflow::writeStatusLines()
{
    if (!host_.isStandalone() || !host_.crashTagsActive())
        return;
    StatusTags now;
    now.mode = currentModeIndex();
    now.exporting = sfExportRunning.load();
    now.analysing = sfAnalysisRunning.load();
    now.playing = (host_.feed().word.load() & block::StandaloneFeed::kPlayingBit) != 0;
    now.starts = host_.deviceStarts();
    now.rate = deviceRateText(host_.deviceRate());
    now.block = host_.deviceBlock();

    static const char* const modeNames[] = {"live", "drum", "kit"};
    const auto yesNo = [](bool v) { return juce::String(v ? "yes" : "no"); };
    // Held over comparing, sending and storing, so that two callers cannot work against the same
    // lastTags at once.
    const std::lock_guard<std::mutex> lock(statusTagMutex);
    // Until a first round has been stored there is nothing to compare with, so every tag goes out,
    // even one equal to its default.
    const bool all = !lastTags.sent;
    // Asks again before each tag, as the hook may have gone inactive since the check at the top.
    const auto send = [this](bool changed, const char* key, const juce::String& value) {
        if (changed && host_.crashTagsActive())
            host_.setCrashTag(key, value);
    };
    send(all || now.mode != lastTags.mode, "mode", modeNames[now.mode]);
    send(all || now.exporting != lastTags.exporting, "export_running", yesNo(now.exporting));
    send(all || now.analysing != lastTags.analysing, "analysis_running", yesNo(now.analysing));
    send(all || now.playing != lastTags.playing, "transport", now.playing ? "playing" : "stopped");
    send(all || now.starts != lastTags.starts, "device_starts", juce::String(now.starts));
    send(all || now.rate != lastTags.rate, "device_rate", now.rate);
    send(all || now.block != lastTags.block, "device_block", juce::String(now.block));
    now.sent = true;
    lastTags = now;
}

}  // namespace kv6::standalone
