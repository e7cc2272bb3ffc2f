/*
 * Drives PreviewPlayer through its public calls and judges the outcome mostly from the
 * PreviewOutlet it publishes to. Most tests copy the published set out with snapshot, which goes
 * through readCurrentSet, so even single-threaded checks use the handshake a concurrent reader
 * needs. Only the last test starts a thread, to read sets while the player replaces them. Expected
 * slot numbers follow from how many clips the same player has already started, so adding or
 * removing a play in a test shifts the slots checked after it.
 */
#include "audio/preview/PreviewPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace kv6::lib {
namespace {

// The audio side's read of the current set, as the preview mix does it: announce
// the set in previewReading, check that it is still current (twice at most),
// use it, then clear previewReading.
template <typename F>
bool readCurrentSet(PreviewOutlet& outlet, F&& use)
{
    // The player may replace the set between the load and the announcement. The recheck notices
    // that, and the loop tries once more with the newer pointer before giving up with false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        PreviewClipSet* s = outlet.previewSet.load();
        // The announcement has to come before the second load. Checking first would leave a gap in
        // which the set could be replaced and freed with nothing to show that it was about to be
        // read.
        outlet.previewReading.exchange(s);
        if (outlet.previewSet.load() == s) {
            // A null set is still a valid answer: use is skipped, the announcement is cleared and
            // the caller gets false.
            if (s != nullptr)
                use(*s);
            outlet.previewReading.exchange(nullptr);
            return s != nullptr;
        }
    }
    // Both attempts lost the race, so the pointer announced last is withdrawn. Left in place, it
    // would go on naming a set that nobody is reading.
    outlet.previewReading.exchange(nullptr);
    return false;
}

struct SlotView {
    std::int64_t frames = 0;
    std::int32_t channels = 0;
    std::uint64_t handle = 0;
    std::int64_t postTime = 0;
    std::vector<float> samples;
};

struct SetView {
    bool active = false;
    SlotView slots[kPreviewVoices];
};

// Copies the set, samples included, while it is announced, so the result stays valid after the
// player replaces it. With no set to read, the view keeps its defaults, and active is false just
// as it is after a stop.
SetView snapshot(PreviewOutlet& outlet)
{
    SetView v;
    readCurrentSet(outlet, [&](const PreviewClipSet& s) {
        v.active = s.active != 0;
        for (int k = 0; k < kPreviewVoices; ++k) {
            // An empty slot keeps handle 0 in the view, which the tests below use as the sign that
            // no clip is there.
            if (s.clips[k] == nullptr)
                continue;
            v.slots[k].frames = s.clips[k]->frames();
            v.slots[k].channels = s.clips[k]->channels;
            v.slots[k].handle = s.handles[k];
            v.slots[k].postTime = s.postTimes[k];
            v.slots[k].samples.assign(s.clips[k]->begin, s.clips[k]->end);
        }
    });
    return v;
}

// Rising values make each sample differ from its neighbours, so comparing contents also catches
// shifted or reordered data. ramp(100) runs from 0 to about 0.099.
std::vector<float> ramp(std::size_t n, float start = 0.0f, float step = 0.001f)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = start + step * static_cast<float>(i);
    return v;
}

TEST(PreviewPlayer, ConstructionPublishesAnEmptySet)
{
    PreviewPlayer player;
    const auto v = snapshot(player.outlet());
    EXPECT_FALSE(v.active);
    for (const auto& s : v.slots)
        EXPECT_EQ(s.handle, 0u);
    EXPECT_EQ(player.rate(), 44100);
    EXPECT_EQ(player.level(), 1.0f);
    EXPECT_EQ(player.outlet().previewLevel.load(), 1.0f);
}

TEST(PreviewPlayer, PlayBufferRefusals)
{
    PreviewPlayer player;
    const auto data = ramp(16);
    const struct {
        const float* samples;
        std::size_t count;
        int channels, rate;
    } cases[] = {
        {data.data(), 16, 0, 44100}, {data.data(), 16, 1, 0}, {data.data(), 0, 1, 44100},
        {nullptr, 16, 1, 44100},     {data.data(), 1, 2, 44100},  // less than one frame
    };
    for (const auto& c : cases)
        EXPECT_FALSE(player.playBuffer(c.samples, c.count, c.channels, c.rate));
    // The keyed overload takes unsigned channels and rate. It has to refuse zero channels as well,
    // and the check after it shows that no refused call left anything active.
    EXPECT_FALSE(player.playBuffer("k", data.data(), 16, 0u, 44100u));
    EXPECT_FALSE(snapshot(player.outlet()).active);
}

TEST(PreviewPlayer, PlaysAtThePlayerRateInSlotsUsedInTurn)
{
    PreviewPlayer player;
    const auto data = ramp(100);
    std::set<std::uint64_t> handles;
    // One play more than there are slots fills each slot once and then wraps round to the first.
    for (int i = 0; i < kPreviewVoices + 1; ++i)
        ASSERT_TRUE(player.playBuffer(data.data(), data.size(), 1, 44100));
    auto v = snapshot(player.outlet());
    EXPECT_TRUE(v.active);
    for (const auto& s : v.slots) {
        EXPECT_EQ(s.frames, 100);
        EXPECT_EQ(s.channels, 1);
        EXPECT_GT(s.postTime, 0);
        handles.insert(s.handle);
    }
    // A set drops duplicates, so a size equal to the slot count proves that all the handles
    // differ.
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(kPreviewVoices));  // slot 0 was reused by the ninth
    EXPECT_EQ(v.slots[0].samples, data);

    // A buffer at another rate is converted: 100 frames at 22,050 Hz become 200.
    const auto stereo = ramp(200);
    // 200 samples over 2 channels are 100 frames. The previous play reused slot 0, so this one
    // lands in slot 1.
    ASSERT_TRUE(player.playBuffer(stereo.data(), stereo.size(), 2, 22050));
    v = snapshot(player.outlet());
    EXPECT_EQ(v.slots[1].frames, 200);
    EXPECT_EQ(v.slots[1].channels, 2);
}

TEST(PreviewPlayer, LongClipsAreCutWithAFadeOut)
{
    PreviewPlayer player;
    for (const int channels : {1, 2}) {
        // The extra 4000 samples push both the mono and the stereo clip over the limit. With a
        // constant 0.5, any other value near the end can only come from the fade.
        std::vector<float> data(PreviewPlayer::kMaxClipSamples + 4000, 0.5f);
        ASSERT_TRUE(player.playBuffer(data.data(), data.size(), channels, 44100));
        float last = -1, beforeFade = -1;
        std::int64_t frames = 0;
        readCurrentSet(player.outlet(), [&](const PreviewClipSet& s) {
            // The two plays of this loop go to slots 0 and 1, so the highest occupied slot holds
            // the newest clip. This search holds only until the slots wrap round.
            for (int k = kPreviewVoices - 1; k >= 0; --k) {
                if (s.clips[k] != nullptr) {
                    frames = s.clips[k]->frames();
                    last = *(s.clips[k]->end - 1);
                    // Steps back 883 whole frames, to the first sample of the last frame before
                    // the fade: 883 samples for mono, 1766 for stereo.
                    beforeFade = *(s.clips[k]->end - channels * (882 + 1));
                    break;
                }
            }
        });
        // The limit counts samples over all channels, so a stereo clip keeps half as many frames
        // as a mono one.
        EXPECT_EQ(frames, static_cast<std::int64_t>(PreviewPlayer::kMaxClipSamples / channels));
        EXPECT_NEAR(last, 0.0f, 1e-6);
        EXPECT_EQ(beforeFade, 0.5f);  // 20 ms at 44.1 kHz is 882 frames
    }
    // Exactly at the limit: nothing is cut, nothing faded.
    std::vector<float> exact(PreviewPlayer::kMaxClipSamples, 0.5f);
    ASSERT_TRUE(player.playBuffer(exact.data(), exact.size(), 1, 44100));
    // This is the third play on the same player, hence slot 2.
    readCurrentSet(player.outlet(), [&](const PreviewClipSet& s) { EXPECT_EQ(*(s.clips[2]->end - 1), 0.5f); });
}

TEST(PreviewPlayer, StopAllClearsActiveAndStoppedClipsStayStopped)
{
    PreviewPlayer player;
    const auto data = ramp(50);
    ASSERT_TRUE(player.playBuffer(data.data(), data.size(), 1, 44100));
    ASSERT_TRUE(player.playBuffer(data.data(), data.size(), 1, 44100));
    const auto before = snapshot(player.outlet());
    player.stopAll();
    const auto stopped = snapshot(player.outlet());
    EXPECT_FALSE(stopped.active);
    EXPECT_EQ(stopped.slots[0].handle, before.slots[0].handle);  // a copy, with play cleared

    // Stopping does not rewind the slot order, so the third play takes slot 2. It also publishes
    // slots 0 and 1 as empty; otherwise setting active again would bring the stopped clips back.
    ASSERT_TRUE(player.playBuffer(data.data(), data.size(), 1, 44100));
    const auto after = snapshot(player.outlet());
    EXPECT_TRUE(after.active);
    EXPECT_EQ(after.slots[0].handle, 0u);
    EXPECT_EQ(after.slots[1].handle, 0u);
    EXPECT_NE(after.slots[2].handle, 0u);
}

TEST(PreviewPlayer, KeyedClipsAreCachedAndReplayedWithNewHandles)
{
    PreviewPlayer player;
    const auto data = ramp(64);
    EXPECT_FALSE(player.playCached("a"));
    ASSERT_TRUE(player.playBuffer("a", data.data(), data.size(), 1u, 44100u));
    ASSERT_TRUE(player.playCached("a"));
    const auto v = snapshot(player.outlet());
    EXPECT_NE(v.slots[0].handle, v.slots[1].handle);
    EXPECT_EQ(v.slots[0].samples, v.slots[1].samples);

    // With "a" already cached, this many new keys make one clip more than the cache holds.
    for (int i = 0; i < PreviewPlayer::kClipCacheSize; ++i)
        ASSERT_TRUE(player.playBuffer("k" + std::to_string(i), data.data(), data.size(), 1u, 44100u));
    EXPECT_EQ(player.cachedClipCount(), static_cast<std::size_t>(PreviewPlayer::kClipCacheSize));
    EXPECT_FALSE(player.playCached("a"));  // least recently used, evicted
    EXPECT_TRUE(player.playCached("k0"));
}

TEST(PreviewPlayer, RateChangeStopsAndDropsClipsWithoutDeadlock)
{
    PreviewPlayer player;
    const auto data = ramp(64);
    ASSERT_TRUE(player.playBuffer("a", data.data(), data.size(), 1u, 44100u));
    // The fraction is cut off, giving 44100. Rounding would give 44101, which would count as a
    // change and stop the preview.
    player.setRate(44100.7);  // same whole-number rate: nothing happens
    EXPECT_TRUE(snapshot(player.outlet()).active);
    EXPECT_EQ(player.cachedClipCount(), 1u);

    player.setRate(48000.0);  // stops under the player's own lock
    EXPECT_EQ(player.rate(), 48000);
    EXPECT_FALSE(snapshot(player.outlet()).active);
    EXPECT_EQ(player.cachedClipCount(), 0u);
    EXPECT_FALSE(player.playCached("a"));

    // Cut to a whole number this would be a rate of 0, so the previous 48000 stays.
    player.setRate(0.5);  // below 1: ignored
    EXPECT_EQ(player.rate(), 48000);
}

TEST(PreviewPlayer, DelegationForwardsAndRefusesChains)
{
    PreviewPlayer a, b, c;
    const auto data = ramp(32);
    a.setLevel(0.25f);
    ASSERT_TRUE(a.playBuffer(data.data(), data.size(), 1, 44100));
    // Linking stops what the outer player was playing and hands its level to the inner one, in
    // both the player and its outlet.
    ASSERT_TRUE(a.setInnerPlayer(&b));
    EXPECT_FALSE(snapshot(a.outlet()).active);  // a's own previews stopped
    EXPECT_EQ(b.level(), 0.25f);
    EXPECT_EQ(b.outlet().previewLevel.load(), 0.25f);

    ASSERT_TRUE(a.playBuffer(data.data(), data.size(), 1, 44100));
    EXPECT_TRUE(snapshot(b.outlet()).active);
    EXPECT_FALSE(snapshot(a.outlet()).active);
    a.stopAll();
    EXPECT_FALSE(snapshot(b.outlet()).active);

    // A player that already forwards cannot become an inner player, nor can a player forward to
    // itself. A refused call leaves the caller's inner player null.
    EXPECT_FALSE(c.setInnerPlayer(&a));  // a forwards: no chains
    EXPECT_FALSE(a.setInnerPlayer(&a));
    EXPECT_EQ(c.innerPlayer(), nullptr);

    // Once unlinked, a plays through its own outlet again and no longer forwards, so the link from
    // c that was refused above is now accepted.
    ASSERT_TRUE(a.setInnerPlayer(nullptr));
    ASSERT_TRUE(a.playBuffer(data.data(), data.size(), 1, 44100));
    EXPECT_TRUE(snapshot(a.outlet()).active);
    EXPECT_TRUE(c.setInnerPlayer(&a));
}

TEST(PreviewPlayer, ReplacedSetsAreNotFreedWhileTheAudioSideReadsThem)
{
    // Declared outside the player's scope, so the outlet outlives the player and can be inspected
    // after its destructor has run.
    PreviewOutlet outlet;
    std::atomic<bool> done {false};
    std::atomic<std::int64_t> reads {0};
    {
        PreviewPlayer player(outlet);
        std::thread audio([&] {
            double sink = 0;
            while (!done.load()) {
                readCurrentSet(outlet, [&](const PreviewClipSet& s) {
                    for (int k = 0; k < kPreviewVoices; ++k)
                        if (s.clips[k] != nullptr)
                            for (const float* p = s.clips[k]->begin; p != s.clips[k]->end; ++p)
                                sink += *p;
                    reads.fetch_add(1);
                });
            }
            EXPECT_TRUE(std::isfinite(sink));
        });
        const auto data = ramp(256);
        for (int i = 0; i < 3000; ++i) {
            if (i % 7 == 0)
                player.stopAll();
            ASSERT_TRUE(player.playBuffer(data.data(), data.size(), 2, 44100));
            // The reader announces one set at a time, so at most one replaced set has to be kept
            // back; the others can be freed at once.
            EXPECT_LE(player.retiredSetCount(), 1u);
        }
        // The publishing loop may finish before the reader has had much time to run. The last set
        // is still published, so the reader can reach 100 reads before it is told to stop.
        while (reads.load() < 100)
            std::this_thread::yield();
        done.store(true);
        // The join must come before the end of this scope, where the player is destroyed and takes
        // its set back.
        audio.join();
    }
    EXPECT_EQ(outlet.previewSet.load(), nullptr);  // the player took its set back
}

}  // namespace
}  // namespace kv6::lib
