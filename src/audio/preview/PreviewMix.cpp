/*
 * Adds the published preview clips to one audio block without taking a lock. A call claims
 * previewBusy, pins the current set through previewReading, marks late clips as played out, mixes
 * the rest, copies the voices' progress for the message thread and then lets go of both cells.
 * Progress lives in the outlet's previewSlots and is matched to clips by handle, so a clip carried
 * over into a newly published set goes on from where it was.
 */
#include "audio/preview/PreviewMix.h"

#include <algorithm>
#include <chrono>

namespace kv6::render {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr std::int64_t kMinWindowNanos = 500000000;  // 0.5 s

// Guards the dereference of clips[k]: callers may use the clip only after this returns true.
bool present(const lib::PreviewClipSet& set, int k) noexcept
{
    const lib::PreviewClipBuffer* clip = set.clips[k];
    return clip != nullptr && set.handles[k] != 0 && clip->channels > 0 && clip->frames() > 0;
}

// Keeps the clip's own handle and sets the position to its end. mixSlots then finds a known handle
// with nothing left, where a differing handle would restart the clip at frame 0.
void playOut(lib::PreviewSlot& slot, const lib::PreviewClipSet& set, int k) noexcept
{
    slot.handle = set.handles[k];
    slot.position = set.clips[k]->frames();
}

// Takes the current set and names it in previewReading, so the player keeps
// it alive; null when it changed under us twice.
lib::PreviewClipSet* takeSet(lib::PreviewOutlet& outlet, bool& taken) noexcept
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        lib::PreviewClipSet* s = outlet.previewSet.load();
        outlet.previewReading.exchange(s);
        // The player swaps previewSet before it looks at previewReading. If s is still published
        // after being announced, the player will see the announcement before it can free s. A null
        // set counts as taken too.
        if (outlet.previewSet.load() == s) {
            taken = true;
            return s;
        }
    }
    taken = false;
    return nullptr;
}

// Clips posted while the mix was not running (or too long ago) never start:
// they are marked played out. After a pause longer than the window, a clip
// that was playing is ended rather than resumed.
void retireStaleClips(lib::PreviewOutlet& outlet, const lib::PreviewClipSet& set, std::int64_t now,
                      std::int64_t window) noexcept
{
    const std::int64_t last = outlet.previewLastMix;
    const bool running = last != 0 && now - last <= window;
    for (int k = 0; k < lib::kPreviewVoices; ++k) {
        if (!present(set, k))
            continue;
        lib::PreviewSlot& slot = outlet.previewSlots[k];
        const std::int64_t posted = set.postTimes[k];
        // With a 0.5 s window and the last mix at 10.0 s, a clip posted at 10.2 s and met at 10.3
        // s may start. One posted at 10.6 s is stale, since the mix had by then been silent for
        // 0.6 s.
        const bool stale = posted - last > window || now - posted > window;
        if (set.handles[k] != slot.handle) {
            if (stale || (!running && last == 0))
                playOut(slot, set, k);
        } else if (!running) {
            slot.position = std::max(slot.position, set.clips[k]->frames());
        }
    }
}

void mixSlots(lib::PreviewOutlet& outlet, const lib::PreviewClipSet& set, float* out0, float* out1,
              std::int64_t frames) noexcept
{
    const float level = outlet.previewLevel.load(relaxed);
    for (int k = 0; k < lib::kPreviewVoices; ++k) {
        if (!present(set, k))
            continue;
        lib::PreviewSlot& slot = outlet.previewSlots[k];
        const lib::PreviewClipBuffer& clip = *set.clips[k];
        if (set.handles[k] != slot.handle)
            slot = lib::PreviewSlot{set.handles[k], 0};
        const std::int64_t length = clip.frames();
        if (slot.position < 0 || slot.position >= length)
            continue;
        // A 1000-frame clip at position 900 gives 100 frames to a 256-frame block and ends at
        // 1000; later blocks skip it by the check above.
        const std::int64_t m = std::min(length - slot.position, frames);
        const std::int64_t stride = clip.channels;
        const float* in = clip.begin + slot.position * stride;
        // Mono feeds both outputs; with more channels the first two are used and the rest are
        // skipped by the stride.
        if (stride == 1) {
            for (std::int64_t i = 0; i < m; ++i) {
                const float x = in[i] * level;
                out0[i] += x;
                out1[i] += x;
            }
        } else {
            for (std::int64_t i = 0; i < m; ++i) {
                out0[i] += in[i * stride] * level;
                out1[i] += in[i * stride + 1] * level;
            }
        }
        slot.position += m;
    }
}

}  // namespace

void mixPreviewClips(lib::PreviewOutlet& outlet, juce::AudioBuffer<float>& buffer, bool offline, double sampleRate,
                     std::int64_t nowNanos) noexcept
{
    const int frames = buffer.getNumSamples();
    if (frames <= 0 || buffer.getNumChannels() < 2)
        return;
    float* out0 = buffer.getWritePointer(0);  // write access: no longer marked clear
    float* out1 = buffer.getWritePointer(1);
    if (offline)
        return;
    outlet.previewCalls.fetch_add(1);
    // previewSlots and previewLastMix are plain fields, so a second mix must not enter while one
    // runs.
    if (outlet.previewBusy.exchange(1) != 0)
        return;

    bool taken = false;
    const lib::PreviewClipSet* set = takeSet(outlet, taken);
    if (!taken) {
        outlet.previewReading.exchange(nullptr);
        outlet.previewBusy.store(0);
        return;
    }

    std::int64_t window = kMinWindowNanos;
    // Four blocks of 8192 frames at 48000 Hz last about 0.68 s and widen the window; four of 512
    // last about 0.04 s, so 0.5 s stays.
    if (sampleRate > 0.0)
        window = std::max(window, static_cast<std::int64_t>(4.0 * frames / sampleRate * 1e9));

    bool playing = false;
    if (set != nullptr) {
        retireStaleClips(outlet, *set, nowNanos, window);
        outlet.previewLastMix = nowNanos;
        // A stopped set still lists its clips, so their voices can be moved to the end here.
        if (set->active == 0) {
            for (int k = 0; k < lib::kPreviewVoices; ++k)
                if (present(*set, k))
                    playOut(outlet.previewSlots[k], *set, k);
        } else {
            mixSlots(outlet, *set, out0, out1, frames);
            for (int k = 0; k < lib::kPreviewVoices; ++k) {
                const lib::PreviewSlot& slot = outlet.previewSlots[k];
                playing = playing
                    || (present(*set, k) && slot.handle == set->handles[k] && slot.position < set->clips[k]->frames());
            }
        }
    } else {
        // Stamped even without a set, so that a clip posted next finds the mix running.
        outlet.previewLastMix = nowNanos;
    }
    outlet.previewPlaying.store(playing ? 1 : 0, relaxed);
    for (int k = 0; k < lib::kPreviewVoices; ++k) {
        outlet.previewSlotCopies[k].handle.store(outlet.previewSlots[k].handle, relaxed);
        outlet.previewSlotCopies[k].position.store(outlet.previewSlots[k].position, relaxed);
    }
    // Cleared only after the last use of the set, and before previewBusy: the other order could
    // wipe the announcement of a mix that had just entered.
    outlet.previewReading.exchange(nullptr);
    outlet.previewBusy.store(0);
}

void mixPreviewClips(lib::PreviewOutlet& outlet, juce::AudioBuffer<float>& buffer, bool offline,
                     double sampleRate) noexcept
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    mixPreviewClips(outlet, buffer, offline, sampleRate,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace kv6::render
