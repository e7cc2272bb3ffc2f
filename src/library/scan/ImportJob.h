#pragma once
// One import: the dropped paths become kits in the library folder. The job walks
// the drop into units (a kit file, or a set of samples per folder), copies or
// converts kit files, builds kits from sample sets, measures, verifies and moves
// each new kit into place through a temporary file, and stores its outcome in the
// shared progress record. Also the finished import as the editor's notice and log take it.
#include "format/Result.h"
#include "format/instruments/KitsFromSamples.h"
#include "format/instruments/WavData.h"
#include "library/core/ImportNaming.h"
#include "library/core/ImportSummary.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::lib::libimport {

// The progress record shared by the runner, its job and the editor. Every field
// but cancel is read and written under mutex.
struct ImportStateBase {
    std::mutex mutex;
    bool running = false;
    bool scanning = false;
    bool stopRequested = false;
    std::uint64_t found = 0, done = 0, total = 0, imported = 0, failed = 0;
    std::uint64_t jobId = 0, jobCounter = 0;
    std::atomic<bool> cancel{false};  // read by the job without the mutex
};

template <typename Outcome>
struct ImportState : ImportStateBase {
    std::optional<Outcome> outcome;  // under mutex, until the editor takes it
};

struct Progress {
    std::uint64_t done = 0, total = 0, imported = 0, failed = 0;
};

// What the job asks of the program. Every member may be empty: no reader fails
// each file with "no decoder", no converter leaves the rates as read.
struct JobIo {
    std::function<fmt::Result<WavData>(const std::string& path)> readAudio;
    std::function<void(WavData& wav, unsigned rate)> convertRate;
    std::function<bool()> shouldStop;
    std::function<void(std::vector<std::string> paths)> filesCreated;
    std::function<std::int64_t()> nowMs;
};

// The job without its outcome type: walks, processes and returns the raw
// outcome, with found and the progress counters set in the state on the way. It
// leaves running and the outcome to runJob. The job's thread; allocates.
RunOutcome runJobRaw(ImportStateBase& state, const std::vector<std::string>& paths, const std::string& destination,
                     const ImportOptions& options, const JobIo& io);

// One whole import: the raw job, then its outcome mapped and stored in the state
// (replacing one nobody took), running, scanning, stopRequested and cancel
// cleared. The job's thread; takes the state's mutex briefly; allocates.
template <typename Outcome, typename Map>
void runJob(ImportState<Outcome>& state, const std::vector<std::string>& paths, const std::string& destination,
            const ImportOptions& options, const JobIo& io, Map&& map)
{
    RunOutcome raw = runJobRaw(state, paths, destination, options, io);
    Outcome outcome = map(std::move(raw));
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.outcome = std::move(outcome);
    state.running = false;
    state.scanning = false;
    state.stopRequested = false;
    state.cancel.store(false, std::memory_order_release);
}

}  // namespace kv6::lib::libimport

namespace kv6::lib {

// A file-system step of the import that failed to write.
struct ImportWriteFault {
    int first = 0;        // the fault's own number
    int step = 0;         // the file-system step, 0 when unknown
    int osError = 0;      // the OS error code, 0 when unknown
    bool windows = false; // the code is a Windows error code
};

// A finished import as the editor logs and shows it (the runner's outcome, mapped).
struct ImportResult {
    std::vector<std::string> importedPaths;
    std::vector<std::string> skippedPaths;
    std::string title, text;  // the notice; an empty title shows none
    // Summary values k1..k7: five ints, a byte flag (k6) and an int.
    int k1 = 0, k2 = 0, k3 = 0, k4 = 0, k5 = 0;
    std::uint8_t k6 = 0;
    int k7 = 0;
    std::vector<ImportWriteFault> writeFaults;
};

// The runner's outcome as the editor's record: the created kits, the notice, the
// values k1..k7 (code, failed, unreadable, not audio, empty kits, stopped, audio
// files used) and, for each failure with a job step or an OS error, its number
// among the failures, the step, the error and its kind. Any thread; allocates.
ImportResult importResultOf(core::ImportOutcome&& outcome);

}  // namespace kv6::lib
