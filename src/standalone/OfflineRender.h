#pragma once
// The export's offline render: the start checks of an export, its block size
// and render rate, the render loop that drives the processor over the loaded
// file plus its tail into the float working file (latency dropped, the tail
// cut once it has died away), the check of that file, and the lane gains an
// offline render starts from. The processor supplies the block render itself.
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace kv6::standalone {

namespace exporttext {
inline constexpr const char* notStandalone = "Export belongs to the standalone app.";
inline constexpr const char* alreadyRunning = "An export is already running.";
inline constexpr const char* stillAnalysing = "The file is still being analyzed.";
inline constexpr const char* loadFirst = "Load a file first.";
inline constexpr const char* nothingLoaded = "Nothing is loaded.";
inline constexpr const char* noDestination = "No destination was chosen.";
inline constexpr const char* formatUnreadable = "The loaded file's format could not be read back.";
// Without a prepared device the render would only write silence.
inline constexpr const char* notPrepared = "The audio device has not started yet. Start it, then export.";
inline constexpr const char* producedNothing = "The render produced nothing.";
inline constexpr const char* noWorkingPath = "The export had nowhere to put its working file.";
inline constexpr const char* cannotStartWorkingFile = "Could not start the export's working file.";
inline constexpr const char* stoppedPartWay = "The export stopped part way (the disk is probably full). Nothing was written.";
// "The audio device is running at <rate> Hz now, and <name> was loaded at <rate> Hz. Load it again, then export."
juce::String rateChanged(double deviceRate, const juce::String& name, double loadedRate);
// "Could not write the export's working file in <folder> (permission denied, or the disk is full)."
juce::String cannotWriteWorkingFile(const juce::File& folder);
}  // namespace exporttext

inline constexpr double kExportTailSeconds = 30.0;
inline constexpr float kExportSilence = 1e-6f;
inline constexpr int kExportSmallestBlock = 16;
inline constexpr const char* kWorkingFileName = "export.f32.wav";

// What an export's start is checked against, read on the message thread.
struct ExportStartFacts {
    bool standalone = false;
    bool exportRunning = false;
    bool analysisRunning = false;
    std::int64_t loadedFrames = 0;
    double loadedRate = 0.0;
    double preparedRate = 0.0;  // 0 or less before a preparation
    bool prepared = false;
    juce::String loadedName;
    bool ready = false;  // the map committed (Drum, Live) or the kit pass done (Kit)
    int audioChannels = 0;
    int audioSamples = 0;  // of the loaded buffer; 0 without one
    bool destinationEmpty = true;
    double fileRate = 0.0;
    int fileChannels = 0;
};

// The first refusal that applies, in the order the export checks them; empty
// when the export may start. Any thread; allocates.
juce::String exportRefusal(const ExportStartFacts& facts);

// The render rate: the prepared rate, or 44100 when that is 0 or less. Any thread, wait-free.
double exportRenderRate(double preparedRate) noexcept;
// The block size: the prepared one when it is 1 or more, else the host's; 16 at
// the least. Any thread, wait-free.
int exportBlockSize(int preparedBlock, int hostBlock) noexcept;

struct OfflineRenderRequest {
    std::int64_t frames = 0;          // of the loaded audio
    int blockSize = 0;                // 16 or more
    std::int64_t latencyEstimate = 0;
    double renderRate = 0.0;
};

// Renders one block into the (cleared) two-channel buffer; `first` is true for
// the first block only, whose call answers the latency measured right after it
// (later answers are ignored). Called on the export's worker.
using OfflineBlockRender = std::function<std::int64_t(juce::AudioBuffer<float>& block, bool first)>;

struct OfflineRenderResult {
    enum class Status { Rendered, Cancelled, Failed };
    Status status = Status::Failed;
    std::int64_t written = 0;   // frames in the working file when Rendered
    std::int64_t latency = 0;   // the latency dropped from the start
    std::int64_t rendered = 0;  // frames the processor rendered
    juce::String message;       // when Failed
};

// The render loop into jobFolder/"export.f32.wav" (2 channels, 32-bit float at
// the render rate): total = frames + latency + 30 s of tail, the first `latency`
// rendered frames dropped (the measured latency after the first block replaces
// the estimate), and the loop ends once blocksPerSecond blocks in a row past
// frames + latency peak below 1e-6. The cancel flag is read before every block;
// progress (may be empty) gets position / (frames + latency) after each. A
// cancel, a failure or nothing written deletes the working file; a written file
// must read back as 2 channels of exactly `written` frames and at least
// written x 8 bytes, else it is deleted and reported as a full disk.
// The export's worker; allocates, writes files.
OfflineRenderResult renderToWorkingFile(const juce::File& jobFolder, const OfflineRenderRequest& request,
                                        const std::atomic<bool>& cancel, const OfflineBlockRender& renderBlock,
                                        const std::function<void(double)>& progress);

// A lane's two output gains as an offline render starts from them, snapped
// without a ramp: the lane chain's level (0 at -60 dB or lower, 1 at exactly 0 dB)
// times its pan law (both sides 1 at the centre, constant power, p = -1 fully
// left at +3 dB). Any thread, wait-free.
struct LaneOutputGains {
    float left = 0.0f;
    float right = 0.0f;
};
LaneOutputGains offlineLaneGains(float levelDb, float pan) noexcept;

}  // namespace kv6::standalone
