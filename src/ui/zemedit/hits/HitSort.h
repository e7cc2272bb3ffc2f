#pragma once
// The attack strength every sample is sorted by (a loudness in dB over the first 120 ms
// after its onset), and the background run "kv6-t27" that measures a batch of samples.
// The worker touches neither the overlay nor the working model: everything it needs is
// copied into the shared work record, and it writes its results into the record's items.
#include "format/Bytes.h"
#include "format/Model.h"
#include "ui/zemedit/model/DynamicGroups.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic {

// One sample to measure, copied from its row when the run is built.
struct HitSortItem {
    std::uint64_t uid = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t trimStart = 0, trimEnd = 0;  // trimEnd 0: to the end
    std::int32_t editedAudioIndex = -1;
    std::int32_t channelCount = 0, sampleRate = 0;
    std::int32_t smplIndex = 0;  // 1-based, found again by uid in the file
    std::shared_ptr<const ZemEditViewModel::AddedPcm> audio;  // null: read from the kit file
    fmt::Hash16 contentHash{};
    bool hashValid = false;
    HitStrength strength;
    std::string error;
};

// Shared by the overlay and the worker; either may drop it first. cancel is written by the
// message thread, done and finished by the worker; items and error are read by the message
// thread only after it saw done and joined the thread.
struct HitSortWork {
    std::uint64_t loadGeneration = 0;
    std::string kitPath;
    bool kitExists = false, kitIsDirectory = false;
    std::int64_t kitSize = 0, kitMtimeSec = 0, kitMtimeNs = 0;
    std::shared_ptr<const void> sourceModel;
    // The undo copy the kit path may name: it stays on disk while the work reads it.
    std::shared_ptr<const void> sourceFile;
    std::vector<HitSortItem> items;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> finished{0};
    std::string error;
    bool sortAfter = false;
    bool oneFamily = false;
};

// The key of a sample as it is now. Any thread.
HitStrengthKey strengthKeyOf(const Sample& s);

// A file's state by stat: size and modification time in nanoseconds, both 0 on failure.
struct FileStamp {
    bool exists = false, isDirectory = false;
    std::int64_t size = 0, mtimeSec = 0, mtimeNs = 0;
};
FileStamp stampOf(const std::string& path);

// Fills out with the attack strength of frames [trimStart, trimEnd) (trimEnd 0: all) of
// interleaved audio; cancel (may be null or empty) is asked every 2048 frames. Any thread;
// no allocation.
void measureAttackStrength(HitStrength& out, const float* samples, std::uint64_t count, std::uint32_t channels,
                           std::uint64_t trimStart, std::uint64_t trimEnd, double rate,
                           const std::function<bool()>* cancel);

// The worker's body on its own thread, named "kv6-t27": measures every item (reading the
// kit file for those without audio), then sets done. Blocking file I/O; allocates.
void runHitAnalysis(std::shared_ptr<HitSortWork> work);

// Writes one measure into a live sample (nothing for a cancelled one): the unmeasured set
// and the layout follow, and its chip repaints. Message thread.
void applyHitStrength(ZemEditViewModel& viewModel, std::uint64_t uid, const HitStrength& strength);

// The dynamic-group proposals (the predictions the overlay indexed last) as one "Move
// samples" step; with oneFamily only the first family in row order that has a move.
// Nothing is recorded when nothing moves. Message thread; allocates.
void applyAutoSort(ZemEditViewModel& viewModel, bool oneFamily);

}  // namespace kv6::ui::zemedit::logic
