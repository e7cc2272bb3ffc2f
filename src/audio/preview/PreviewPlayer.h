#pragma once
// The library preview player: prepares clips on the calling thread and publishes
// them as clip sets for the audio side (eight voices used in turn).
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/preview/PreviewClipSet.h"
#include "audio/preview/PreviewService.h"

namespace kv6::lib {

class PreviewPlayer : public PreviewService {
public:
    // The longest clip kept, in samples of all channels; longer ones are cut and
    // faded out over their last 20 ms.
    static constexpr std::size_t kMaxClipSamples = 6291456;
    static constexpr double kCutFadeSeconds = 0.020;
    static constexpr int kClipCacheSize = 8;
    static constexpr int kResampleTaps = 64;
    static constexpr int kInitialRate = 44100;

    // Publishes into its own outlet.
    PreviewPlayer();
    // Publishes into the processor's outlet, which must outlive the player.
    explicit PreviewPlayer(PreviewOutlet& outlet);
    ~PreviewPlayer() override;

    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // A kit sample or a plain audio file, once: sel < 1 the kit's default sample,
    // 1..16 the first sample of that articulation. Builds the clip under the mutex
    // (blocking file reads on the calling thread), forwards to the inner player when
    // one is set. False, with lastError, when nothing plays. Message thread.
    bool play(const std::string& path, int sel) override;
    void stopAll() override;
    bool playBuffer(const float* interleaved, std::size_t count, int channels, int rate) override;
    bool playCached(const std::string& key) override;
    bool playBuffer(const std::string& key, const float* interleaved, std::size_t count, unsigned channels,
                    unsigned rate) override;
    void setLevel(float level) override;
    float level() const override;

    // Sample `uid` (1-based position in the kit's sample table) of the kit at path,
    // once, on the innermost player. False, with lastError, when no clip was built
    // ("preview uid must be >= 1" below 1). Message thread; locks, allocates, reads.
    bool previewKitSample(const std::string& path, int uid);

    // The clip of sample `uid` of the kit at path at the innermost player's rate,
    // from its cache or built (then kept); null, with lastError, when there is none.
    // Message thread; locks, allocates, reads.
    std::shared_ptr<const PreviewClipData> kitSampleClip(const std::string& path, int uid);

    // Why the last play, preview or clip request of this player built nothing.
    // Any thread but the audio thread; locks.
    std::string lastError() const;

    // The clip the current voice was given, copied under the mutex. playing is set
    // only when there is a clip and the audio side reports a preview still playing.
    struct ClipSnapshot {
        std::shared_ptr<const PreviewClip> clip;
        const float* samples = nullptr;
        std::uint32_t frames = 0;
        std::int32_t channels = 0;
        std::uint64_t token = 0;
        float gain = 1.0f;
        bool playing = false;
    };
    // Any thread but the audio thread; locks.
    void clipSnapshot(ClipSnapshot& out) const;

    // Where the current preview of the innermost player is: its voice slot's
    // position when the slot still holds the current clip, else all zero.
    struct Playhead {
        bool playing = false;
        std::uint32_t position = 0;
        std::uint32_t length = 0;
    };
    // Any thread but the audio thread; locks.
    Playhead playhead() const;

    // The voice the last clip started in; -1 when none plays since the last stop.
    // Any thread but the audio thread; locks.
    int currentVoice() const;

    // A new session rate: when trunc(sampleRate) >= 1 differs from the player's
    // rate, stops every preview, drops every clip and keeps the new rate.
    void setRate(double sampleRate);
    int rate() const;

    // Lets another instance's player play this player's previews (null: play them
    // here again). A target that itself forwards is refused (no chains). On a new
    // target this player's previews stop and the target takes its level.
    bool setInnerPlayer(PreviewPlayer* target);
    PreviewPlayer* innerPlayer() const;

    PreviewOutlet& outlet() noexcept { return *outlet_; }
    std::size_t cachedClipCount() const;
    // Sets replaced but not yet freed because the audio side may still read them.
    std::size_t retiredSetCount() const;

private:
    using Lock = std::unique_lock<std::mutex>;

    // Every *Locked function runs with mutex_ held and never forwards.
    void stopAllLocked();
    bool startClipLocked(std::shared_ptr<const PreviewClipData> data, std::uint64_t token);
    std::shared_ptr<const PreviewClipData> makeClipLocked(const float* interleaved, std::size_t count, int channels,
                                                          int rate) const;
    std::shared_ptr<const PreviewClipData> findCachedLocked(const std::string& key);
    void keepCachedLocked(const std::string& key, std::shared_ptr<const PreviewClipData> clip);
    void publishLocked(std::unique_ptr<PreviewClipSet> set);
    void freeRetiredLocked();

    // The innermost player of the chain (this one when it forwards to none).
    PreviewPlayer* innermost();
    const PreviewPlayer* innermost() const;
    std::shared_ptr<const PreviewClipData> kitClipLocked(const std::string& path, int sel, bool bySample);
    bool playKitHere(const std::string& path, int sel, bool bySample);

    bool playBufferHere(const float* interleaved, std::size_t count, int channels, int rate);
    bool playCachedHere(const std::string& key);
    bool playKeyedHere(const std::string& key, const float* interleaved, std::size_t count, unsigned channels,
                       unsigned rate);
    void stopAllHere();
    void setLevelHere(float level);

    std::unique_ptr<PreviewOutlet> ownOutlet_;
    PreviewOutlet* outlet_;

    mutable std::mutex mutex_;
    int rate_ = kInitialRate;
    float level_ = 1.0f;
    PreviewPlayer* inner_ = nullptr;
    std::atomic<bool> forwards_ {false};
    PreviewClipSet* current_ = nullptr;  // the set last published (owned)
    std::vector<PreviewClipSet*> retired_;
    std::list<std::pair<std::string, std::shared_ptr<const PreviewClipData>>> cache_;  // most recent first
    int nextVoice_ = 0;
    int currentVoice_ = -1;
    std::uint64_t currentToken_ = 0;
    std::string lastError_;
};

}  // namespace kv6::lib
