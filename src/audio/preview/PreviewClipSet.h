#pragma once
// What the preview player hands to the audio thread: up to eight clips, published
// as one immutable set. The audio side reads the set named by previewSet after
// announcing it in previewReading; the player frees a replaced set only when
// previewReading does not name it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::lib {

inline constexpr int kPreviewVoices = 8;

// Interleaved float samples of one clip.
struct PreviewClipBuffer {
    const float* begin = nullptr;
    const float* end = nullptr;
    std::int32_t channels = 0;

    std::int64_t frames() const noexcept
    {
        return channels > 0 ? static_cast<std::int64_t>(end - begin) / channels : 0;
    }
};

// The decoded audio of a clip at the player's rate; shared by every play of it.
struct PreviewClipData {
    std::vector<float> samples;  // interleaved
    std::int32_t channels = 0;
    std::int32_t rate = 0;
};

// One play of a clip. Every play gets a new handle, never reused in the process,
// so the audio side restarts a clip played again and never mistakes a new clip
// for an old one that happened to live at the same address.
struct PreviewClip {
    std::shared_ptr<const PreviewClipData> data;
    PreviewClipBuffer buffer;
    std::uint64_t handle = 0;
};

struct PreviewClipSet {
    const PreviewClipBuffer* clips[kPreviewVoices] {};
    std::uint64_t handles[kPreviewVoices] {};
    std::int64_t postTimes[kPreviewVoices] {};  // steady clock, ns
    std::uint8_t active = 0;

    // Keeps the clips alive as long as the set lives.
    std::shared_ptr<const PreviewClip> owners[kPreviewVoices];

    void place(int slot, std::shared_ptr<const PreviewClip> clip, std::int64_t postTime)
    {
        clips[slot] = clip ? &clip->buffer : nullptr;
        handles[slot] = clip ? clip->handle : 0;
        postTimes[slot] = clip ? postTime : 0;
        owners[slot] = std::move(clip);
    }
};

// What one voice of the mix plays and how far it got (frames).
struct PreviewSlot {
    std::uint64_t handle = 0;
    std::int64_t position = 0;
};

// The processor-side cells the player publishes into and the audio side reads.
struct PreviewOutlet {
    std::atomic<PreviewClipSet*> previewSet {nullptr};
    std::atomic<PreviewClipSet*> previewReading {nullptr};
    std::atomic<float> previewLevel {1.0f};

    // The audio side's own: written by the mix only.
    std::atomic<std::uint8_t> previewBusy {0};    // a mix runs
    std::atomic<std::uint64_t> previewCalls {0};  // mixes in realtime
    std::int64_t previewLastMix = 0;              // steady clock, ns; 0 none
    PreviewSlot previewSlots[kPreviewVoices] {};

    // Copies for the message thread (relaxed: each value stands alone).
    std::atomic<std::uint8_t> previewPlaying {0};  // some slot still plays
    struct SlotCopy {
        std::atomic<std::uint64_t> handle {0};
        std::atomic<std::int64_t> position {0};
    };
    SlotCopy previewSlotCopies[kPreviewVoices] {};
};

}  // namespace kv6::lib
