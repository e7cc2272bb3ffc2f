/*
 * Checks how the mix plays clips that a player has published through an outlet. Most tests build
 * clip sets by hand, publish them with Rig and pass the time to the mix themselves, so stopped
 * devices and late posts need no waiting. The mix keeps a position and a handle per slot, and from
 * the gap since its last run and the age of a post it decides whether a clip starts, goes on or is
 * marked played out. An earlier mix is therefore part of the setup wherever a clip is to be heard.
 * The last test uses a real player and a second thread to check that sets stay alive while they
 * are read.
 */
#include "audio/preview/PreviewMix.h"
#include "audio/preview/PreviewPlayer.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kv6::render {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;
// Time is a plain number here: the tests add milliseconds or seconds to it, so a pause of 3 s
// costs nothing.
constexpr std::int64_t kStart = 1000 * kSecond;  // the steady clock at the first mix

struct Clip {
    std::vector<float> samples;  // interleaved
    // Points into samples, so the Clip has to outlive the mixes that read it, and a copy would
    // still point at the original's data.
    lib::PreviewClipBuffer buffer;

    // Takes a plain function pointer; lambdas without captures convert to it.
    Clip(int channels, int frames, float (*value)(int channel, int frame))
    {
        samples.resize(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                samples[static_cast<std::size_t>(i * channels + c)] = value(c, i);
        // Begin and end count samples, not frames: 80 frames of 3 channels span 240 floats.
        buffer = {samples.data(), samples.data() + samples.size(), channels};
    }
};

// Starts above zero, so even the first frame can be told from silence, and differs in each frame,
// so a wrong start shows. Dividing by a power of two keeps the values exact, also at half level,
// which allows the equality checks.
float ramp(int, int frame) { return static_cast<float>(frame + 1) / 128.0f; }

// The test plays the player's part: it publishes hand-made sets into an
// outlet and keeps every set alive.
struct Rig {
    lib::PreviewOutlet outlet;
    // Holds the sets through pointers, so the address stored in the outlet stays valid when the
    // vector grows.
    std::vector<std::unique_ptr<lib::PreviewClipSet>> sets;
    juce::AudioBuffer<float> buffer{2, kBlock};

    lib::PreviewClipSet& publish(bool active = true)
    {
        sets.push_back(std::make_unique<lib::PreviewClipSet>());
        sets.back()->active = active ? 1 : 0;
        // The set goes live here, before post() has filled it. That works because these tests
        // publish and mix on the same thread.
        outlet.previewSet.store(sets.back().get());
        return *sets.back();
    }

    // Places a clip in a copy of the current set and publishes it.
    void post(int slot, const Clip& clip, std::uint64_t handle, std::int64_t when)
    {
        // Read before publish(), which puts the new, empty set in its place.
        const lib::PreviewClipSet* current = outlet.previewSet.load();
        lib::PreviewClipSet& next = publish();
        if (current != nullptr)
            for (int k = 0; k < lib::kPreviewVoices; ++k) {
                // Carrying handles and post times over lets clips in other slots go on playing:
                // the mix tells a new clip by its handle.
                next.clips[k] = current->clips[k];
                next.handles[k] = current->handles[k];
                next.postTimes[k] = current->postTimes[k];
            }
        next.clips[slot] = &clip.buffer;
        next.handles[slot] = handle;
        next.postTimes[slot] = when;
    }

    // One block on silence at time `now`.
    void mix(std::int64_t now, bool offline = false, int frames = kBlock)
    {
        // The last argument lets JUCE reuse the memory when it is large enough; old content need
        // not be kept because the buffer is cleared next.
        buffer.setSize(2, frames, false, false, true);
        buffer.clear();
        mixPreviewClips(outlet, buffer, offline, kRate, now);
    }

    float at(int channel, int frame) const { return buffer.getSample(channel, frame); }
    bool silent() const { return buffer.getMagnitude(0, buffer.getNumSamples()) == 0.0f; }
    // Reads the atomic copy that the mix leaves for other threads, not the slot it works on.
    std::int64_t position(int slot) const { return outlet.previewSlotCopies[slot].position.load(); }
};

TEST(PreviewMixTest, AMonoClipPlaysAcrossBlocksAtItsLevelOnBothChannels)
{
    Rig r;
    r.outlet.previewLevel = 0.5f;
    r.publish();
    // Records that the audio is running. Without it the clip posted next would count as posted to
    // a stopped device and never start.
    r.mix(kStart);  // the audio runs
    const Clip clip(1, 100, &ramp);
    r.post(2, clip, 7, kStart + 1 * kMs);

    r.mix(kStart + 2 * kMs);
    for (int i = 0; i < kBlock; ++i) {
        ASSERT_EQ(r.at(0, i), 0.5f * ramp(0, i)) << i;
        ASSERT_EQ(r.at(1, i), 0.5f * ramp(0, i)) << i;
    }
    EXPECT_EQ(r.outlet.previewPlaying.load(), 1);
    EXPECT_EQ(r.position(2), 64);
    EXPECT_EQ(r.outlet.previewSlotCopies[2].handle.load(), 7u);

    r.mix(kStart + 3 * kMs);
    for (int i = 0; i < kBlock; ++i) {
        // The first block took 64 of the 100 frames, so 36 remain and the rest of this block has
        // to stay silent.
        const float expected = i < 36 ? 0.5f * ramp(0, 64 + i) : 0.0f;
        ASSERT_EQ(r.at(0, i), expected) << i;
        ASSERT_EQ(r.at(1, i), expected) << i;
    }
    EXPECT_EQ(r.outlet.previewPlaying.load(), 0);
    EXPECT_EQ(r.position(2), 100);
    EXPECT_EQ(r.outlet.previewCalls.load(), 3u);
    // Between blocks the mix claims no set, which lets the player free the old ones.
    EXPECT_EQ(r.outlet.previewReading.load(), nullptr);
    EXPECT_EQ(r.outlet.previewBusy.load(), 0);
}

TEST(PreviewMixTest, AClipWithMoreChannelsFeedsItsFirstTwoToLeftAndRight)
{
    // Each channel has its own range (1000, 2000 and 3000 upwards, over 4096), so a third channel
    // leaking into left or right would change the values.
    const auto value = [](int channel, int frame) { return static_cast<float>((channel + 1) * 1000 + frame) / 4096.0f; };
    for (const int channels : {2, 3}) {
        Rig r;
        r.publish();
        r.mix(kStart);
        const Clip clip(channels, 80, value);
        r.post(0, clip, 1, kStart + kMs);
        r.mix(kStart + 2 * kMs);
        for (int i = 0; i < kBlock; ++i) {
            ASSERT_EQ(r.at(0, i), value(0, i)) << channels << " channels, frame " << i;
            ASSERT_EQ(r.at(1, i), value(1, i)) << channels << " channels, frame " << i;
        }
    }
}

// A clip starts only when it was posted while the mix ran, at most the window
// (0.5 s here) before; otherwise it is marked played out and never heard.
TEST(PreviewMixTest, ClipsPostedWhileTheAudioWasStoppedAreNeverHeard)
{
    struct Case {
        std::string name;
        std::int64_t lastMix;  // 0: the audio never ran
        std::int64_t posted;
        std::int64_t firstMix;
    };
    const Case cases[] = {
        {"device starts 2 s after the post", kStart, kStart + 10 * kSecond, kStart + 12 * kSecond},
        {"first start ever, 2 s after the post", 0, kStart, kStart + 2 * kSecond},
        {"first start ever, right after the post", 0, kStart, kStart + kMs},
        {"posted long before the running mix saw it", kStart + 2 * kSecond, kStart, kStart + 2 * kSecond + kMs},
    };
    for (const Case& c : cases) {
        Rig r;
        r.publish();
        if (c.lastMix != 0)
            r.mix(c.lastMix);
        const Clip clip(1, 1000, &ramp);
        r.post(4, clip, 11, c.posted);
        // Later blocks come 1 ms apart, as in normal running, so this also checks that a dropped
        // clip does not start once the audio is steady.
        for (int block = 0; block < 3; ++block) {
            r.mix(c.firstMix + block * kMs);
            EXPECT_TRUE(r.silent()) << c.name << ", block " << block;
        }
        // Played out means the position equals the clip's length, not that the slot is emptied.
        EXPECT_EQ(r.position(4), 1000) << c.name;
        EXPECT_EQ(r.outlet.previewPlaying.load(), 0) << c.name;
    }
}

TEST(PreviewMixTest, AClipCutOffByStoppedAudioEndsInsteadOfResuming)
{
    Rig r;
    r.publish();
    r.mix(kStart);
    const Clip clip(1, 1000, &ramp);
    r.post(0, clip, 3, kStart + kMs);
    r.mix(kStart + 2 * kMs);
    EXPECT_FALSE(r.silent());
    // The clip had played 64 frames. The gap is longer than the window, so the position jumps to
    // the end instead of going on from 64.
    r.mix(kStart + 3 * kSecond);  // the device was stopped for 3 s
    EXPECT_TRUE(r.silent());
    EXPECT_EQ(r.position(0), 1000);
}

TEST(PreviewMixTest, ANewClipInABusySlotStartsAtItsBeginning)
{
    Rig r;
    r.publish();
    r.mix(kStart);
    const Clip first(1, 1000, [](int, int) { return 1.0f; });
    const Clip second(1, 1000, &ramp);
    r.post(5, first, 20, kStart + kMs);
    r.mix(kStart + 2 * kMs);
    EXPECT_EQ(r.at(0, 10), 1.0f);
    // Same slot, new handle: that resets the position, which stood at 64. Without the reset the
    // ramp would begin at its 65th value.
    r.post(5, second, 21, kStart + 3 * kMs);
    r.mix(kStart + 4 * kMs);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ(r.at(0, i), ramp(0, i)) << i;
    EXPECT_EQ(r.position(5), 64);
    EXPECT_EQ(r.outlet.previewSlotCopies[5].handle.load(), 21u);
}

TEST(PreviewMixTest, BlocksThatGetNoPreview)
{
    struct Case {
        std::string name;
        bool offline;
        bool busy;       // another mix runs
        bool inactive;   // the player stopped every clip
        int channels;
        std::uint64_t callsAdded;
        bool consumed;   // the clip was marked played out
    };
    // An offline or mono call returns before it is counted. A busy one is counted but leaves the
    // clip alone, so it can still play later. A stopped set is the case that uses the clip up.
    const Case cases[] = {
        {"offline", true, false, false, 2, 0, false},
        {"mono buffer", false, false, false, 1, 0, false},
        {"busy", false, true, false, 2, 1, false},
        {"stopped set", false, false, true, 2, 1, true},
    };
    for (const Case& c : cases) {
        Rig r;
        r.publish();
        r.mix(kStart);
        const Clip clip(1, 1000, &ramp);
        r.post(1, clip, 9, kStart + kMs);
        // Changed in the published set itself, after the post, so the clip is still there but must
        // not sound.
        if (c.inactive)
            r.outlet.previewSet.load()->active = 0;
        r.outlet.previewBusy = c.busy ? 1 : 0;
        const std::uint64_t calls = r.outlet.previewCalls.load();
        juce::AudioBuffer<float> b(c.channels, kBlock);
        b.clear();
        mixPreviewClips(r.outlet, b, c.offline, kRate, kStart + 2 * kMs);
        EXPECT_EQ(b.getMagnitude(0, kBlock), 0.0f) << c.name;
        // JUCE drops its cleared flag as soon as the buffer is opened for writing, so this can be
        // false while every sample is 0.
        EXPECT_EQ(b.hasBeenCleared(), c.channels < 2) << c.name << ": a two-channel block is marked written";
        EXPECT_EQ(r.outlet.previewCalls.load() - calls, c.callsAdded) << c.name;
        EXPECT_EQ(r.outlet.previewSlots[1].position, c.consumed ? 1000 : 0) << c.name;
        EXPECT_EQ(r.outlet.previewBusy.load(), c.busy ? 1 : 0) << c.name << ": only the mix that set it clears it";
    }
}

TEST(PreviewMixTest, TheMixNeitherAllocatesNorLocks)
{
    Rig r;
    r.publish();
    r.mix(kStart);
    // 40 blocks of 64 frames take 2560 of the 4000, so the clip plays in each measured block.
    const Clip clip(2, 4000, &ramp);
    r.post(0, clip, 1, kStart + kMs);
    // Opened after the setup, which allocates. The loop calls the mix directly, not r.mix(), to
    // keep the resizing of the buffer out of the count.
    const kv6::test::RealtimeScope scope;
    for (int block = 0; block < 40; ++block)
        mixPreviewClips(r.outlet, r.buffer, false, kRate, kStart + (2 + block) * kMs);
    // Taken before the check, so that nothing the test framework does is counted.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

// The player publishes new sets as fast as it can while the mix reads them
// with the steady clock: the mix never reads a freed set (this program runs
// under AddressSanitizer with the mix compiled in) and every block holds
// whole clip samples.
TEST(PreviewMixTest, ThePlayerNeverFreesTheSetTheMixReads)
{
    lib::PreviewPlayer player;
    player.setRate(kRate);
    lib::PreviewOutlet& outlet = player.outlet();
    std::vector<float> clip(256, 0.125f);
    std::atomic<bool> done{false};

    std::thread audio([&] {
        juce::AudioBuffer<float> b(2, kBlock);
        bool bad = false;
        while (!done.load() && !bad) {
            b.clear();
            mixPreviewClips(outlet, b, false, kRate);
            for (int i = 0; i < kBlock && !bad; ++i) {
                // Overlapping voices add up, so a good sample is a whole multiple of 0.125, from
                // silence up to 8 clips at once. Data from a freed or half-written set would most
                // likely break that.
                const float x = b.getSample(0, i) / 0.125f;
                bad = !(x >= 0.0f && x <= 8.0f && x == std::round(x));
            }
        }
        EXPECT_FALSE(bad) << "a block held something other than whole clip samples";
    });
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(player.playBuffer(clip.data(), clip.size(), 1, static_cast<int>(kRate)));
        // Runs after each 100th clip, the last one included, so the loop ends with everything
        // stopped.
        if (i % 100 == 99)
            player.stopAll();
    }
    done = true;
    // Joined before this thread mixes: two mixes at once would find the outlet busy.
    audio.join();
    // One more clip after the last stop, heard by the mix running on (here on this thread:
    // a clip posted while no block is mixed for 0.5 s is dropped as stale, and a loaded
    // machine can hold the audio thread back that long).
    juce::AudioBuffer<float> b(2, kBlock);
    b.clear();
    // Refreshes the time of the last mix right before the post, so the new clip counts as posted
    // to running audio.
    mixPreviewClips(outlet, b, false, kRate);
    ASSERT_TRUE(player.playBuffer(clip.data(), clip.size(), 1, static_cast<int>(kRate)));
    int heard = 0;
    // The clip lasts 4 blocks, and the loop ends at the first one that is heard.
    for (int block = 0; block < 8 && heard == 0; ++block) {
        b.clear();
        mixPreviewClips(outlet, b, false, kRate);
        heard += b.getMagnitude(0, kBlock) > 0.0f ? 1 : 0;
    }
    EXPECT_GT(heard, 0);
    EXPECT_EQ(outlet.previewReading.load(), nullptr);
    EXPECT_EQ(outlet.previewBusy.load(), 0);
    player.stopAll();
    // With no mix reading, the stop can free all the replaced sets, so none may be left waiting.
    EXPECT_EQ(player.retiredSetCount(), 0u);
}

}  // namespace
}  // namespace kv6::render
