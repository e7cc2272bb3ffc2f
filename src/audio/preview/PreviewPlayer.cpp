/*
 * Turns kit files and raw sample buffers into clips at the player's rate and publishes them to the
 * audio side as whole sets. A play request finds or builds the clip data, wraps it with a fresh
 * handle, copies the current set with one voice replaced and swaps that into the outlet; the
 * replaced set waits in retired_ until the mix no longer names it. The mutex guards the player's
 * own state, and methods ending in Locked expect it to be held. When an inner player is set, play,
 * stop and error queries go to it, and the methods ending in Here act on the player they are
 * called on without forwarding again.
 */
#include "audio/preview/PreviewPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/preview/SourceSampleAudio.h"
#include "audio/sources/AudioFiles.h"
#include "audio/sources/SincResampler.h"

#include <cstring>

namespace kv6::lib {

namespace {

// Starts at 1 because handle 0 marks an empty voice. One counter serves all players in the
// process, and relaxed order is enough since only uniqueness matters.
std::uint64_t nextClipHandle() noexcept
{
    static std::atomic<std::uint64_t> counter {1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// Must stay on the steady clock: the mix compares these stamps with its own steady time to decide
// whether a clip comes too late.
std::int64_t steadyNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Publishes an empty, inactive set at once, so current_ is not null from here until the
// destructor.
PreviewPlayer::PreviewPlayer() : ownOutlet_(std::make_unique<PreviewOutlet>()), outlet_(ownOutlet_.get())
{
    Lock lock(mutex_);
    publishLocked(std::make_unique<PreviewClipSet>());
}

// The outlet is borrowed and must outlive the player, whose destructor still reads and writes it.
PreviewPlayer::PreviewPlayer(PreviewOutlet& outlet) : outlet_(&outlet)
{
    Lock lock(mutex_);
    publishLocked(std::make_unique<PreviewClipSet>());
}

PreviewPlayer::~PreviewPlayer()
{
    Lock lock(mutex_);
    PreviewClipSet* expected = current_;
    // Withdraws the set only if it is still the published one; a set that someone else put into
    // the outlet stays there.
    outlet_->previewSet.compare_exchange_strong(expected, nullptr);
    if (current_ != nullptr)
        retired_.push_back(current_);
    current_ = nullptr;
    // A mix in progress names its set for one block at most; wait for it, but
    // never hang teardown: a set still named after that is left allocated.
    for (int i = 0; i < 2000; ++i) {
        freeRetiredLocked();
        if (retired_.empty())
            break;
        // The lock is dropped for the sleep so that other holders of the mutex are not held up for
        // the whole wait.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
}

// Takes ownership of the set and makes it current. The set must be complete on entry, because the
// audio side may read it as soon as the exchange is done.
void PreviewPlayer::publishLocked(std::unique_ptr<PreviewClipSet> set)
{
    PreviewClipSet* fresh = set.release();
    // Sequentially consistent on both sides: once previewSet no longer names a set,
    // the audio side either has announced it in previewReading or will not use it.
    PreviewClipSet* old = outlet_->previewSet.exchange(fresh);
    // Only a set this player published goes onto its own list; a foreign one found in the outlet
    // is not its to delete.
    if (old != nullptr && old == current_)
        retired_.push_back(old);
    current_ = fresh;
    outlet_->previewLevel.store(level_);
    freeRetiredLocked();
}

// Deletes the replaced sets that the mix does not name and moves a named one to the front of the
// list. With A, B, C retired and B being read, A and C are deleted, B lands in the first place and
// the tail is erased. Deleting a set drops its hold on the clips, so that memory is released on
// this side and not in the audio callback.
void PreviewPlayer::freeRetiredLocked()
{
    PreviewClipSet* reading = outlet_->previewReading.load();
    auto keep = retired_.begin();
    for (auto* set : retired_) {
        if (set == reading)
            *keep++ = set;
        else
            delete set;
    }
    retired_.erase(keep, retired_.end());
}

void PreviewPlayer::stopAllLocked()
{
    auto set = std::make_unique<PreviewClipSet>();
    // The clips stay in the stopped set: the mix needs their handles to mark those voices as
    // played out.
    if (current_ != nullptr)
        *set = *current_;
    set->active = 0;
    // With no current voice, clipSnapshot and playhead report nothing after a stop.
    currentVoice_ = -1;
    publishLocked(std::move(set));
}

bool PreviewPlayer::startClipLocked(std::shared_ptr<const PreviewClipData> data, std::uint64_t token)
{
    // At least one whole frame is required, otherwise the voice would count as empty in the mix.
    if (!data || data->channels < 1 || data->samples.size() < static_cast<std::size_t>(data->channels))
        return false;
    auto clip = std::make_shared<PreviewClip>();
    clip->buffer.begin = data->samples.data();
    // Rounds down to whole frames: 7 samples in 2 channels give 7 / 2 * 2 = 6. The pointers stay
    // valid after the move below, since the clip then shares ownership of the same vector.
    clip->buffer.end = data->samples.data() + data->samples.size() / data->channels * data->channels;
    clip->buffer.channels = data->channels;
    clip->data = std::move(data);
    clip->handle = token;

    auto set = std::make_unique<PreviewClipSet>();
    // A stopped set's clips stay stopped: only a playing set carries them over.
    if (current_ != nullptr && current_->active)
        *set = *current_;
    set->place(nextVoice_, std::move(clip), steadyNanoseconds());
    set->active = 1;
    currentVoice_ = nextVoice_;
    // Voices are used in turn, so a ninth clip in a row takes the voice of the first, even if that
    // one still sounds.
    nextVoice_ = (nextVoice_ + 1) % kPreviewVoices;
    currentToken_ = token;
    publishLocked(std::move(set));
    return true;
}

// Builds a clip at rate_ from interleaved input, cut to the longest allowed length. Channels and
// rate must be at least 1, as both are divisors here; the callers check that. A trailing partial
// frame is dropped, and input without a whole frame gives null.
std::shared_ptr<const PreviewClipData> PreviewPlayer::makeClipLocked(const float* interleaved, std::size_t count,
                                                                     int channels, int rate) const
{
    const std::size_t frames = count / static_cast<std::size_t>(channels);
    if (frames == 0)
        return nullptr;
    const std::size_t maxFrames = kMaxClipSamples / static_cast<std::size_t>(channels);
    auto clip = std::make_shared<PreviewClipData>();
    clip->channels = channels;
    clip->rate = rate_;

    std::size_t outFrames = 0;
    if (rate == rate_) {
        outFrames = std::min(frames, maxFrames);
        clip->samples.assign(interleaved, interleaved + outFrames * channels);
    } else {
        // Convert no more input than the longest clip needs (plus the filter's reach).
        const double ratio = static_cast<double>(rate) / rate_;
        // Going from 96000 to 48000 Hz the ratio is 2, so a clip of maxFrames needs twice as many
        // input frames, plus the filter taps.
        const auto inputCap = static_cast<std::size_t>(std::ceil(maxFrames * ratio)) + kResampleTaps;
        const std::size_t inFrames = std::min(frames, inputCap);
        std::vector<float> channel(inFrames), converted;
        // The resampler takes one channel at a time, so each is picked out, converted and woven
        // back. The first channel fixes the length; a shorter later one leaves zeros at its end.
        for (int c = 0; c < channels; ++c) {
            for (std::size_t i = 0; i < inFrames; ++i)
                channel[i] = interleaved[i * channels + c];
            core::resampleSamples(converted, channel.data(), inFrames, rate, rate_, kResampleTaps);
            if (c == 0) {
                outFrames = std::min(converted.size(), maxFrames);
                if (outFrames == 0)
                    return nullptr;
                clip->samples.assign(outFrames * channels, 0.0f);
            }
            for (std::size_t i = 0; i < outFrames && i < converted.size(); ++i)
                clip->samples[i * channels + c] = converted[i];
        }
    }
    // Only a clip cut short gets the fade: it would otherwise end with a click.
    const std::size_t naturalFrames =
        rate == rate_ ? frames : static_cast<std::size_t>(std::ceil(frames * static_cast<double>(rate_) / rate));
    if (naturalFrames > maxFrames) {
        const auto fade = std::clamp<std::size_t>(static_cast<std::size_t>(std::lround(kCutFadeSeconds * rate_)), 1,
                                                  outFrames);
        const std::size_t start = outFrames - fade;
        for (std::size_t i = 0; i < fade; ++i) {
            // A fade of 4 frames gives 0.75, 0.5, 0.25 and 0, so the last frame is silent.
            const float g = 1.0f - static_cast<float>(i + 1) / static_cast<float>(fade);
            for (int c = 0; c < channels; ++c)
                clip->samples[(start + i) * channels + c] *= g;
        }
    }
    return clip;
}

// Moves a hit to the front, which keeps the list in order of last use. The splice relinks the node
// and copies nothing.
std::shared_ptr<const PreviewClipData> PreviewPlayer::findCachedLocked(const std::string& key)
{
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == key) {
            cache_.splice(cache_.begin(), cache_, it);
            return cache_.front().second;
        }
    }
    return nullptr;
}

void PreviewPlayer::keepCachedLocked(const std::string& key, std::shared_ptr<const PreviewClipData> clip)
{
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == key) {
            // The erase invalidates the iterator, so the loop has to end here; keys are unique, so
            // there is no second match to look for.
            cache_.erase(it);
            break;
        }
    }
    cache_.emplace_front(key, std::move(clip));
    // Drops the clips unused for longest. One that is still playing lives on through the owners of
    // its set.
    while (cache_.size() > static_cast<std::size_t>(kClipCacheSize))
        cache_.pop_back();
}

// Plays without caching; each call converts the buffer again.
bool PreviewPlayer::playBufferHere(const float* interleaved, std::size_t count, int channels, int rate)
{
    Lock lock(mutex_);
    auto clip = makeClipLocked(interleaved, count, channels, rate);
    return clip && startClipLocked(std::move(clip), nextClipHandle());
}

// A key that is not cached returns false and leaves the current playback alone.
bool PreviewPlayer::playCachedHere(const std::string& key)
{
    Lock lock(mutex_);
    auto clip = findCachedLocked(key);
    return clip && startClipLocked(std::move(clip), nextClipHandle());
}

// Converts anew even if the key is known and replaces the cached clip, so changed samples under
// the same key are heard.
bool PreviewPlayer::playKeyedHere(const std::string& key, const float* interleaved, std::size_t count,
                                  unsigned channels, unsigned rate)
{
    Lock lock(mutex_);
    auto clip = makeClipLocked(interleaved, count, static_cast<int>(channels), static_cast<int>(rate));
    if (!clip)
        return false;
    keepCachedLocked(key, clip);
    return startClipLocked(std::move(clip), nextClipHandle());
}

void PreviewPlayer::stopAllHere()
{
    Lock lock(mutex_);
    stopAllLocked();
}

void PreviewPlayer::setLevelHere(float level)
{
    Lock lock(mutex_);
    level_ = level;
    // Takes effect without a new set, as the mix loads the level once per block.
    outlet_->previewLevel.store(level);
}

// Gets the clip for a kit file from the cache or decodes it, and leaves the reason in lastError_
// when it returns null. The file is read with the mutex held, so other calls on this player wait
// meanwhile; the mix does not take this mutex.
std::shared_ptr<const PreviewClipData> PreviewPlayer::kitClipLocked(const std::string& path, int sel, bool bySample)
{
    lastError_.clear();
    if (bySample && sel < 1) {
        lastError_ = "preview uid must be >= 1";
        return nullptr;
    }
    const core::FileInfo info = core::fileInfo(path);
    if (path.empty() || !info.exists || info.isDirectory) {
        lastError_ = "preview file not found: " + path;
        return nullptr;
    }
    // The key carries the file's size and time: a kit saved over is read again.
    const std::string key = std::string(bySample ? "sample|" : "sel|") + std::to_string(sel) + "|" +
                            std::to_string(info.size) + "|" + std::to_string(info.mtimeSeconds) + "." +
                            std::to_string(info.mtimeNanoseconds) + "|" + path;
    if (auto kept = findCachedLocked(key))
        return kept;

    std::vector<float> samples;
    int channels = 0, rate = 0;
    if (core::isAudioFileExtension(core::lowerExtension(path))) {
        // A plain audio file is a kit of one sample.
        if (bySample && sel != 1) {
            lastError_ = "zem has no such sample";
            return nullptr;
        }
        auto wav = core::readAudioFile(path);
        if (!wav) {
            lastError_ = wav.message();
            return nullptr;
        }
        const lib::WavData& data = *wav;
        // The bytes are taken as floats as they stand; leftover bytes short of a whole float are
        // dropped.
        samples.resize(data.bytes.size() / sizeof(float));
        std::memcpy(samples.data(), data.bytes.data(), samples.size() * sizeof(float));
        channels = static_cast<int>(data.channels);
        rate = static_cast<int>(data.sampleRate);
    } else {
        SourceSampleRef ref;
        // A selection below 1 that is not by sample leaves the reference at its defaults.
        if (bySample)
            ref.index = sel;
        else if (sel >= 1)
            ref.articulation = sel;
        auto audio = readCompleteSourceAudio(path, ref, kPreviewReadBudget, false);
        if (!audio) {
            lastError_ = audio.message();
            return nullptr;
        }
        samples = std::move(audio->samples);
        channels = audio->channels;
        rate = audio->sampleRate;
    }
    // Checked before the call because makeClipLocked divides by both channels and rate.
    auto clip = channels >= 1 && rate >= 1 && !samples.empty()
                    ? makeClipLocked(samples.data(), samples.size(), channels, rate)
                    : nullptr;
    if (!clip) {
        lastError_ = "empty preview decode";
        return nullptr;
    }
    keepCachedLocked(key, clip);
    return clip;
}

bool PreviewPlayer::playKitHere(const std::string& path, int sel, bool bySample)
{
    Lock lock(mutex_);
    auto clip = kitClipLocked(path, sel, bySample);
    return clip && startClipLocked(std::move(clip), nextClipHandle());
}

// Goes one step only and releases this player's mutex before returning, so the caller can then
// lock the player it got.
PreviewPlayer* PreviewPlayer::innermost()
{
    Lock lock(mutex_);
    return inner_ != nullptr ? inner_ : this;
}

const PreviewPlayer* PreviewPlayer::innermost() const
{
    Lock lock(mutex_);
    return inner_ != nullptr ? inner_ : this;
}

bool PreviewPlayer::play(const std::string& path, int sel)
{
    {
        // The inner call runs with this mutex held, so locks are taken outer first, then inner.
        // Without an inner player the scope ends first, because playKitHere locks the same mutex
        // itself.
        Lock lock(mutex_);
        if (inner_ != nullptr)
            return inner_->playKitHere(path, sel, false);
    }
    return playKitHere(path, sel, false);
}

bool PreviewPlayer::previewKitSample(const std::string& path, int uid)
{
    {
        Lock lock(mutex_);
        if (inner_ != nullptr)
            return inner_->playKitHere(path, uid, true);
    }
    return playKitHere(path, uid, true);
}

// Fetches the clip without starting it; it is cached, so playing the same sample later needs no
// new decode while the entry lasts.
std::shared_ptr<const PreviewClipData> PreviewPlayer::kitSampleClip(const std::string& path, int uid)
{
    PreviewPlayer* p = innermost();
    Lock lock(p->mutex_);
    return p->kitClipLocked(path, uid, true);
}

std::string PreviewPlayer::lastError() const
{
    const PreviewPlayer* p = innermost();
    Lock lock(p->mutex_);
    return p->lastError_;
}

// Describes this player's own current clip and does not forward. An empty result means nothing has
// been started since the last stop.
void PreviewPlayer::clipSnapshot(ClipSnapshot& out) const
{
    Lock lock(mutex_);
    out = ClipSnapshot{};
    if (current_ == nullptr || currentVoice_ < 0 || currentVoice_ >= kPreviewVoices)
        return;
    // The shared owner goes out with the snapshot, so the samples pointer stays valid after the
    // lock is released and the set is replaced.
    out.clip = current_->owners[currentVoice_];
    if (!out.clip)
        return;
    out.samples = out.clip->buffer.begin;
    out.frames = static_cast<std::uint32_t>(std::min<std::int64_t>(out.clip->buffer.frames(), 0xFFFFFFFF));
    out.channels = out.clip->buffer.channels;
    out.token = out.clip->handle;
    out.playing = outlet_->previewPlaying.load(std::memory_order_relaxed) != 0;
}

// Combines the mix's copied progress with the current clip of the player that does the playing.
PreviewPlayer::Playhead PreviewPlayer::playhead() const
{
    const PreviewPlayer* p = innermost();
    int voice = -1;
    {
        Lock lock(p->mutex_);
        voice = p->currentVoice_;
    }
    if (voice < 0 || voice >= kPreviewVoices)
        return {};
    const auto& slot = p->outlet_->previewSlotCopies[voice];
    const std::uint64_t handle = slot.handle.load(std::memory_order_relaxed);
    const std::int64_t position = slot.position.load(std::memory_order_relaxed);
    ClipSnapshot clip;
    p->clipSnapshot(clip);
    // The copies may still describe the clip that had this voice before, or the voice may have
    // changed since they were read. A position is reported only when its handle belongs to the
    // current clip, so a clip not yet mixed gives an empty playhead.
    if (handle == 0 || handle != clip.token)
        return {};
    Playhead out;
    out.playing = clip.playing;
    out.position = static_cast<std::uint32_t>(std::clamp<std::int64_t>(position, 0, 0xFFFFFFFF));
    out.length = clip.frames;
    return out;
}

int PreviewPlayer::currentVoice() const
{
    Lock lock(mutex_);
    return currentVoice_;
}

void PreviewPlayer::stopAll()
{
    Lock lock(mutex_);
    if (inner_ != nullptr) {
        // Only the inner player needs stopping: this one was stopped when the inner was attached.
        inner_->stopAllHere();
        return;
    }
    stopAllLocked();
}

bool PreviewPlayer::playBuffer(const float* interleaved, std::size_t count, int channels, int rate)
{
    if (interleaved == nullptr || channels < 1 || rate < 1 || count == 0)
        return false;
    {
        Lock lock(mutex_);
        if (inner_ != nullptr)
            return inner_->playBufferHere(interleaved, count, channels, rate);
    }
    return playBufferHere(interleaved, count, channels, rate);
}

bool PreviewPlayer::playCached(const std::string& key)
{
    {
        Lock lock(mutex_);
        if (inner_ != nullptr)
            return inner_->playCachedHere(key);
    }
    return playCachedHere(key);
}

bool PreviewPlayer::playBuffer(const std::string& key, const float* interleaved, std::size_t count, unsigned channels,
                               unsigned rate)
{
    // The upper bounds keep both values within int, to which playKeyedHere converts them.
    if (interleaved == nullptr || channels < 1 || rate < 1 || count == 0 || channels > 64 || rate > 0x7FFFFFFFu)
        return false;
    {
        Lock lock(mutex_);
        if (inner_ != nullptr)
            return inner_->playKeyedHere(key, interleaved, count, channels, rate);
    }
    return playKeyedHere(key, interleaved, count, channels, rate);
}

// Kept here as well as passed on, so that level() and the next publish agree with the outlet.
void PreviewPlayer::setLevel(float level)
{
    Lock lock(mutex_);
    level_ = level;
    outlet_->previewLevel.store(level);
    if (inner_ != nullptr)
        inner_->setLevelHere(level);
}

float PreviewPlayer::level() const
{
    Lock lock(mutex_);
    return level_;
}

void PreviewPlayer::setRate(double sampleRate)
{
    // Written as a negation so that NaN is refused too. The upper bound keeps the conversion to
    // int in range, which cuts 44100.7 to 44100.
    if (!(sampleRate >= 1.0) || sampleRate > 2147483647.0)
        return;
    const int rate = static_cast<int>(sampleRate);
    Lock lock(mutex_);
    if (rate == rate_)
        return;
    stopAllLocked();  // the lock is already held (the public stopAll would take it again)
    // Cached clips were converted to the old rate and would play at the wrong speed and pitch.
    cache_.clear();
    rate_ = rate;
}

int PreviewPlayer::rate() const
{
    Lock lock(mutex_);
    return rate_;
}

// Attaches the player that requests are forwarded to, or detaches it with null. The target is not
// owned and must live as long as it is attached. Detaching does not stop what the inner player is
// playing.
bool PreviewPlayer::setInnerPlayer(PreviewPlayer* target)
{
    // Forwarding to itself would lock the same mutex twice.
    if (target == this)
        return false;
    Lock lock(mutex_);
    // forwards_ is atomic so that it can be read here without taking the target's mutex.
    if (target != nullptr && target->forwards_.load())
        return false;  // no chains
    if (target == inner_)
        return true;
    if (target != nullptr) {
        // From now on stop requests reach only the inner player, so this player's own clips are
        // ended first.
        stopAllLocked();
        target->setLevelHere(level_);
    }
    inner_ = target;
    forwards_.store(target != nullptr);
    return true;
}

PreviewPlayer* PreviewPlayer::innerPlayer() const
{
    Lock lock(mutex_);
    return inner_;
}

std::size_t PreviewPlayer::cachedClipCount() const
{
    Lock lock(mutex_);
    return cache_.size();
}

// Sets are freed only on a publish or in the destructor, so one that the mix was reading at the
// last publish is still counted after the mix has let go of it.
std::size_t PreviewPlayer::retiredSetCount() const
{
    Lock lock(mutex_);
    return retired_.size();
}

}  // namespace kv6::lib
