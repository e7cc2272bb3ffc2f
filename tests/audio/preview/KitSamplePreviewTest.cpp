// Kit samples read from disk and played by the preview player: the sample a reference
// picks, head and tail payloads, the playback region, the budget, damaged and missing
// files; the player's clip equal to the file's samples, its cache, its refusals, the
// snapshot of the current clip and the playhead the audio side moves.
#include "audio/preview/PreviewMix.h"
#include "audio/preview/PreviewPlayer.h"
#include "audio/preview/SourceSampleAudio.h"
#include "format/PcmConversion.h"

#include "../sources/KitFixtures.h"
#include "support/DrumWav.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv6::lib {
namespace {

using test::KitRow;
using test::KitSpec;
using test::toneAudio;

// Turns packed PCM into one float per sample, channels interleaved as stored. The count is bytes
// over bytes per sample, so bits must be a multiple of 8: at 24 bits, 3000 bytes give 1000 floats,
// or 500 stereo frames.
std::vector<float> floatsOf(const fmt::SampleAudio& a)
{
    std::vector<float> out(a.pcm.size() / (a.bits / 8));
    fmt::packedPcmToFloat(a.pcm.data(), a.pcm.size(), a.bits, out.size(), out.data());
    return out;
}

// One temporary directory, made on first use and shared by the tests of this program, so each kit
// needs a file name of its own unless it is meant to be overwritten.
std::string folder()
{
    static const std::string dir = test::makeTempDir("preview");
    return dir;
}

// A kind of 0 makes a direct layer and 1 a room-channel layer; the kits below use it for layers 1
// and 2.
fmt::LayerEntry layerOf(std::uint64_t id, std::uint64_t kind)
{
    fmt::LayerEntry e;
    e.id = id;
    e.name = "L" + std::to_string(id);
    e.room_channel = kind;
    return e;
}

// Three rows at 44,100 Hz: a room-channel row first, then articulations 2 and 1.
struct ThreeRowKit {
    // The spec is kept beside the file so a test can change it and write it again, and so row()
    // can give the expected samples.
    KitSpec spec;
    std::string path;
    ThreeRowKit(const std::string& name, bool flacTails = false)
    {
        spec.articulations = {{1, "Center"}, {2, "Rim"}};
        spec.layers = {layerOf(1, 0), layerOf(2, 1)};
        // The rows differ in length (300, 500 and 700 frames) and the middle one is stereo, so
        // picking the wrong row cannot pass unnoticed. This first row is on layer 2, the room
        // channel.
        spec.rows.push_back(KitRow{1, 1, 2, toneAudio(300, 1, 0.3, 44100, 3)});
        spec.rows.push_back(KitRow{1, 2, 1, toneAudio(500, 2, 0.5, 44100, 5)});
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(700, 1, 0.7, 44100, 9)});
        if (flacTails)
            for (auto& r : spec.rows) {
                // Stores the first 128 frames as the head and the rest as a FLAC tail, so a reader
                // has to join two payloads without a gap or an overlap.
                r.flac = true;
                r.headFrames = 128;
            }
        path = test::writeKit(spec, folder() + "/" + name);
    }
    // Counts from 0, while the positions passed to the reader and the player count from 1:
    // position 3 is row(2).
    std::vector<float> row(int i) const { return floatsOf(spec.rows[static_cast<std::size_t>(i)].audio); }
};

TEST(SourceSampleAudio, ARefPicksItsRowAndReadsItWhole)
{
    for (const bool split : {false, true}) {
        const ThreeRowKit kit(split ? "split.zem" : "whole.zem", split);
        const struct {
            // The first number of a ref is the articulation, -1 for none, and the second is the
            // position from 1, 0 for none. Asking for articulation 1 gives the room-channel row,
            // since only the default skips such rows.
            SourceSampleRef ref;
            int row;
            int channels;
        } cases[] = {
            {{-1, 2}, 1, 2},  // by position
            {{-1, 3}, 2, 1},
            {{-1, 0}, 1, 2},  // the default skips the room-channel row
            {{1, 0}, 0, 1},   // the first row of articulation 1
            {{2, 0}, 1, 2},
            {{9, 0}, 0, 1},   // no row of articulation 9: the first row
        };
        // These kits have no playback region, so a complete read and a preview read must give the
        // same samples.
        for (const bool complete : {false, true})
            for (const auto& c : cases) {
                auto got = readCompleteSourceAudio(kit.path, c.ref, kPreviewReadBudget, complete);
                ASSERT_TRUE(got.ok()) << got.message();
                EXPECT_EQ(got->channels, c.channels);
                EXPECT_EQ(got->sampleRate, 44100);
                EXPECT_EQ(got->samples, kit.row(c.row)) << "split " << split << " row " << c.row;
            }
    }
}

TEST(SourceSampleAudio, RegionBudgetAndRefusals)
{
    const ThreeRowKit kit("plain.zem");

    // A playback region is what a preview plays, across the head and tail payloads too.
    for (const bool split : {false, true}) {
        const ThreeRowKit source(split ? "region-split.zem" : "region-source.zem", split);
        // 700 is the full length, so one pass cuts only the start and the other both ends. In the
        // split kit frames 100 to 400 cross the head's end at 128: 28 frames come from the head
        // and 272 from the tail.
        for (const std::uint64_t end : {400u, 700u}) {
            std::vector<fmt::PayloadBlob> blobs;
            fmt::Zem6Model model = test::modelOf(source.spec, blobs);
            // samples[2] is the 700-frame mono row, so frame numbers serve directly as offsets
            // into the expected floats below.
            model.samples[2].playback_start = 100;
            model.samples[2].playback_end = end;
            auto bytes = fmt::writeZem6ToBytes(model, blobs);
            ASSERT_TRUE(bytes.ok());
            const std::string region = folder() + "/region.zem";
            test::writeFile(region, std::string(bytes->begin(), bytes->end()));
            auto part = readCompleteSourceAudio(region, {-1, 3}, kPreviewReadBudget, false);
            ASSERT_TRUE(part.ok()) << part.message();
            const auto whole = source.row(2);
            EXPECT_EQ(part->samples, std::vector<float>(whole.begin() + 100, whole.begin() + static_cast<std::ptrdiff_t>(end)))
                << split;
            // A complete read ignores the region.
            auto all = readCompleteSourceAudio(region, {-1, 3}, kPreviewReadBudget, true);
            ASSERT_TRUE(all.ok()) << all.message();
            EXPECT_EQ(all->samples, whole);
        }
    }
    const auto whole = kit.row(2);

    // The budget cuts a preview and refuses a complete read.
    auto cut = readCompleteSourceAudio(kit.path, {-1, 3}, 200, false);
    // A budget of 200 buys 100 mono frames here. The short preview still counts as a success, so a
    // caller cannot tell from ok() that it was cut.
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(cut->samples, std::vector<float>(whole.begin(), whole.begin() + 100));
    EXPECT_EQ(readCompleteSourceAudio(kit.path, {-1, 3}, 200, true).message(),
              "complete source audio exceeds the editing budget");

    // The kit has three rows, so position 4 is refused; there is no fallback to another row as
    // there is for an unknown articulation.
    EXPECT_EQ(readCompleteSourceAudio(kit.path, {-1, 4}, kPreviewReadBudget, false).message(), "zem has no such sample");
    EXPECT_FALSE(readCompleteSourceAudio(folder() + "/none.zem", {-1, 1}, kPreviewReadBudget, false).ok());

    // A flipped byte inside a payload fails its chunk check.
    std::string damaged;
    {
        std::ifstream in(kit.path, std::ios::binary);
        damaged.assign(std::istreambuf_iterator<char>(in), {});
    }
    // XOR with a non-zero value always changes the byte. Which sample it belongs to depends on the
    // file's layout, so the loop below asks only that one of the three reads fails.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
    const std::string bad = folder() + "/damaged.zem";
    test::writeFile(bad, damaged);
    bool anyFailed = false;
    for (int i = 1; i <= 3; ++i)
        anyFailed = anyFailed || !readCompleteSourceAudio(bad, {-1, i}, kPreviewReadBudget, false).ok();
    EXPECT_TRUE(anyFailed);
}

// The audio side as the processor runs it: blocks of 64 frames into a stereo buffer.
struct AudioSide {
    // Held by reference: the player must outlive this struct.
    PreviewPlayer& player;
    std::vector<float> left, right;
    void run(int blocks)
    {
        juce::AudioBuffer<float> b(2, 64);
        for (int i = 0; i < blocks; ++i) {
            // Cleared for each block so that the collected samples hold nothing but this block's
            // preview.
            b.clear();
            // No time is passed, so the mix uses the real steady clock, and a long pause between
            // posting and running can make a clip too old to play.
            render::mixPreviewClips(player.outlet(), b, false, player.rate());
            left.insert(left.end(), b.getReadPointer(0), b.getReadPointer(0) + 64);
            right.insert(right.end(), b.getReadPointer(1), b.getReadPointer(1) + 64);
        }
    }
};

TEST(PreviewPlayerKits, APreviewedSampleSoundsAsTheFileHoldsIt)
{
    const ThreeRowKit kit("played.zem");
    PreviewPlayer player;
    AudioSide audio{player};
    // Needed for the clip to be heard at all: the mix drops a clip that was posted before it ever
    // ran.
    audio.run(1);  // the device runs before anything is posted
    EXPECT_EQ(player.playhead().length, 0u);

    ASSERT_TRUE(player.previewKitSample(kit.path, 2)) << player.lastError();
    // Drops the silent first block, so index 0 of left and right is the clip's first frame.
    audio.left.clear();
    audio.right.clear();
    PreviewPlayer::ClipSnapshot snap;
    player.clipSnapshot(snap);
    EXPECT_EQ(snap.frames, 500u);
    EXPECT_EQ(snap.channels, 2);
    EXPECT_EQ(snap.gain, 1.0f);
    EXPECT_NE(snap.token, 0u);

    // Two blocks of 64 put the playhead at 128. The eight after that bring the total to 640
    // frames, which leaves 140 of silence behind the 500 of the clip.
    audio.run(2);
    const auto head = player.playhead();
    EXPECT_TRUE(head.playing);
    EXPECT_EQ(head.position, 128u);
    EXPECT_EQ(head.length, 500u);
    audio.run(8);
    const auto stereo = kit.row(1);
    for (std::size_t f = 0; f < 500; ++f) {
        // Exact equality holds because the gain is 1 and the clip needs no rate conversion.
        ASSERT_EQ(audio.left[f], stereo[2 * f]) << f;
        ASSERT_EQ(audio.right[f], stereo[2 * f + 1]) << f;
    }
    for (std::size_t f = 500; f < audio.left.size(); ++f)
        ASSERT_EQ(audio.left[f], 0.0f) << f;
    const auto done = player.playhead();
    EXPECT_FALSE(done.playing);
    EXPECT_EQ(done.position, 500u);

    // play by articulation: 2 is the stereo row, the default the first direct row.
    ASSERT_TRUE(player.play(kit.path, -1));
    player.clipSnapshot(snap);
    EXPECT_EQ(std::vector<float>(snap.samples, snap.samples + snap.frames * snap.channels), kit.row(1));
    // Articulation 1 gives the room-channel row, the first that matches. It is mono, so frames
    // alone is the sample count.
    ASSERT_TRUE(player.play(kit.path, 1));
    player.clipSnapshot(snap);
    EXPECT_EQ(std::vector<float>(snap.samples, snap.samples + snap.frames), kit.row(0));

    // The playhead is empty right after the stop, without another block having to run.
    player.stopAll();
    EXPECT_EQ(player.currentVoice(), -1);
    EXPECT_EQ(player.playhead().length, 0u);
}

TEST(PreviewPlayerKits, ClipsAreKeptUntilTheFileChangesOrTheRateDoes)
{
    ThreeRowKit kit("kept.zem");
    PreviewPlayer player;
    ASSERT_TRUE(player.previewKitSample(kit.path, 3));
    // The preview and this call ask for the same sample and share one cache entry, so the count
    // stays at 1.
    const auto first = player.kitSampleClip(kit.path, 3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->samples, kit.row(2));
    EXPECT_EQ(player.cachedClipCount(), 1u);

    // Saved over with a longer sample: read again, not the kept clip.
    kit.spec.rows[2].audio = toneAudio(900, 1, 0.2, 44100, 11);
    test::writeKit(kit.spec, kit.path);
    const auto second = player.kitSampleClip(kit.path, 3);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->samples, kit.row(2));

    // At another rate the clip is converted: 900 frames at 44.1 kHz are 980 at 48 kHz.
    player.setRate(48000.0);
    // Kept clips are already converted to the player's rate, so setRate has to empty the cache.
    EXPECT_EQ(player.cachedClipCount(), 0u);
    const auto converted = player.kitSampleClip(kit.path, 3);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->rate, 48000);
    // 900 * 48000 / 44100 = 979.6, rounded to 980.
    EXPECT_EQ(converted->samples.size(), 980u);
}

TEST(PreviewPlayerKits, NothingPlaysForABadRequestAndTheReasonIsKept)
{
    const ThreeRowKit kit("good.zem");
    std::string truncated;
    {
        std::ifstream in(kit.path, std::ios::binary);
        truncated.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Keeps the first third of the file. Where the reader gives up depends on the layout, so the
    // table leaves that error text open.
    truncated.resize(truncated.size() / 3);
    const std::string cut = folder() + "/truncated.zem";
    test::writeFile(cut, truncated);

    const struct {
        std::string path;
        int uid;
        std::string error;  // empty: any non-empty text
    } cases[] = {
        {kit.path, 0, "preview uid must be >= 1"},
        {kit.path, -3, "preview uid must be >= 1"},
        {kit.path, 4, "zem has no such sample"},
        {folder() + "/missing.zem", 1, "preview file not found: " + folder() + "/missing.zem"},
        {folder(), 1, "preview file not found: " + folder()},
        {cut, 1, ""},
    };
    PreviewPlayer player;
    for (const auto& c : cases) {
        EXPECT_FALSE(player.previewKitSample(c.path, c.uid)) << c.path;
        EXPECT_FALSE(player.lastError().empty());
        if (!c.error.empty()) {
            EXPECT_EQ(player.lastError(), c.error);
        }
        // The direct lookup refuses the same requests with a null clip instead of an error.
        EXPECT_EQ(player.kitSampleClip(c.path, c.uid), nullptr);
        EXPECT_EQ(player.currentVoice(), -1) << "nothing was started";
    }
    // Failed reads leave nothing in the cache, so a file that is repaired later can be read.
    EXPECT_EQ(player.cachedClipCount(), 0u);
    EXPECT_FALSE(player.play(cut, -1));
}

TEST(PreviewPlayerKits, AudioFilesPlayAsKitsOfOneSample)
{
    const juce::File wav = test::writeDrumWav(juce::File(folder() + "/hit.wav"), 400, 2, 44100.0);
    PreviewPlayer player;
    ASSERT_TRUE(player.play(wav.getFullPathName().toStdString(), -1)) << player.lastError();
    PreviewPlayer::ClipSnapshot snap;
    player.clipSnapshot(snap);
    EXPECT_EQ(snap.frames, 400u);
    EXPECT_EQ(snap.channels, 2);
    // The audio file holds a single sample, so position 2 does not exist.
    EXPECT_FALSE(player.previewKitSample(wav.getFullPathName().toStdString(), 2));
}

TEST(PreviewPlayerKits, AForwardingPlayerPreviewsOnItsTarget)
{
    const ThreeRowKit kit("forward.zem");
    PreviewPlayer outer, inner;
    ASSERT_TRUE(outer.setInnerPlayer(&inner));
    // The audio side is attached to the inner player, since that is where the clip will be mixed.
    AudioSide audio{inner};
    audio.run(1);
    ASSERT_TRUE(outer.previewKitSample(kit.path, 3));
    // The outer player starts no voice of its own, while its playhead below reports the inner
    // one's progress.
    EXPECT_EQ(outer.currentVoice(), -1);
    EXPECT_EQ(inner.currentVoice(), 0);
    audio.run(1);
    EXPECT_EQ(outer.playhead().position, 64u);
    EXPECT_EQ(outer.playhead().length, 700u);
    EXPECT_FALSE(outer.previewKitSample(kit.path, 0));
    // The reason is available on the player that was asked, so a caller does not need to know
    // about the forwarding.
    EXPECT_EQ(outer.lastError(), "preview uid must be >= 1");
}

}  // namespace
}  // namespace kv6::lib
