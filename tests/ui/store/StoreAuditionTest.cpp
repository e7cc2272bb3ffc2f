// The store audition against the loopback HTTPS store: clips in each registered format
// reach a recording preview player interleaved and capped, every failure has its reason,
// a cached clip is played again without a request, and a late clip of an earlier choice
// is never heard.
#include "StoreServer.h"
#include "ui/library/PostedMailbox.h"

#include "services/store/InstallPaths.h"
#include "services/store/StoreJson.h"
#include "ui/store/StoreAudition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace kv6::ui::store {
namespace {

using core::store::jsonQuote;
using Reason = StoreAudition::FailReason;

// Only the four-argument playBuffer records. The other ways to play return false and leave no
// trace, so an audition that took one of them would fail the checks on played.
struct RecordingPreviews final : lib::PreviewService {
    struct Played {
        std::vector<float> samples;
        int channels = 0, rate = 0;
    };
    std::vector<Played> played;
    int stops = 0;
    bool refuse = false;

    bool play(const std::string&, int) override { return false; }
    void stopAll() override { ++stops; }
    // The count is in samples over all channels, not in frames. The samples are copied so that
    // tests can read them after the caller's buffer is gone.
    bool playBuffer(const float* interleaved, std::size_t count, int channels, int rate) override
    {
        // The clip is recorded before the refusal, so a test can also check what a refusing player
        // was handed.
        played.push_back({std::vector<float>(interleaved, interleaved + count), channels, rate});
        return !refuse;
    }
    bool playCached(const std::string&) override { return false; }
    bool playBuffer(const std::string&, const float*, std::size_t, unsigned, unsigned) override { return false; }
    void setLevel(float) override {}
    float level() const override { return 1.0f; }
};

// A clip whose channel c holds the constant 0.125 * (c + 1), in the named format.
std::string writeClip(const std::string& folder, const std::string& name, juce::AudioFormat& format, int channels,
                      double rate, int frames, int bits = 16)
{
    const juce::File file = juce::File(folder).getChildFile(name);
    // A JUCE FileOutputStream appends to a file that exists, so an old clip of the same name has
    // to go first.
    file.deleteFile();
    // A constant level per channel, 0.125, 0.25 and so on up to 0.75 for six channels, shows from
    // a single sample which channel it came from.
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.125f * static_cast<float>(c + 1), frames);
    {
        std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::FileOutputStream>(file);
        // The writer owns the stream once it is made, and both end with this block. That completes
        // the headers and flushes the file, so the path is handed out only afterwards.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(out.release(), rate, static_cast<unsigned>(channels), bits, {}, 0));
        // An empty path tells the caller that the format would not take these settings.
        if (writer == nullptr)
            return {};
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }
    return file.getFullPathName().toStdString();
}

// The audition holds on to the previews and the mailbox's hook, and its onFail writes into the
// fixture, so it must go before them.
struct AuditionFixture : ::testing::Test {
    kv6::test::StoreServer server;
    kv6::test::PostedMailbox posted;
    RecordingPreviews previews;
    // Filled together with failedAddresses, one entry in each per failure.
    std::vector<Reason> failed;
    std::vector<std::string> failedAddresses;
    std::unique_ptr<StoreAudition> audition;

    // The asserts are fatal here, so a server that did not start skips the test body instead of
    // leaving it with a null audition.
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(server.clear());
        audition = std::make_unique<StoreAudition>(
            previews,
            std::make_shared<core::store::JuceStoreTransport>(kv6::test::StoreServer::addresses().apiBase,
                                                              server.options()),
            kv6::test::StoreServer::addresses(), posted.hook());
        audition->onFail = [this](Reason r, const std::string& address) {
            failed.push_back(r);
            failedAddresses.push_back(address);
        };
    }
    // Ends the audition while the server, mailbox and previews it uses are still whole.
    void TearDown() override { audition.reset(); }
    // The key has no leading slash: it is added for the server's path, and the returned address is
    // the one to audition.
    std::string serve(const std::string& key, const std::string& answer)
    {
        EXPECT_TRUE(server.answer("GET", "/" + key, answer));
        return "https://storage.test/" + key;
    }
    std::string serveFile(const std::string& key, const std::string& path)
    {
        return serve(key, "{\"file\":" + jsonQuote(path) + "}");
    }
};

TEST_F(AuditionFixture, ClipsPlayOrFailWithTheirReason)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const std::string& dir = server.folder;
    // A WAV at 0 Hz: the format chunk's rate and byte rate zeroed.
    const std::string zeroRate = writeClip(dir, "zero.wav", wav, 1, 8000, 100);
    {
        juce::MemoryBlock b;
        juce::File(zeroRate).loadFileAsData(b);
        char* bytes = static_cast<char*>(b.getData());
        // The format chunk is searched for near the start rather than taken at a fixed place,
        // since other chunks may stand before it.
        const std::string head(bytes, std::min<std::size_t>(b.getSize(), 256));
        const std::size_t fmt = head.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        // After the four-byte id come the chunk size (4), the format tag (2) and the channel count
        // (2), so the sample rate starts at byte 12 and the byte rate ends before byte 20.
        std::fill(bytes + fmt + 12, bytes + fmt + 20, '\0');  // sample rate and byte rate
        juce::File(zeroRate).replaceWithData(b.getData(), b.getSize());
    }
    struct Row {
        const char* key;
        std::string answer;  // a served file's path when it starts with '/'

        // No reason means the clip plays. A row with channels left at 0 must never reach the
        // player; the refused row has both a reason and channels, because the player gets that
        // clip and turns it down.
        std::optional<Reason> reason;
        int channels = 0, rate = 0;
        std::size_t frames = 0;
        bool refuse = false;
    };
    // Six channels come out as the first two, not as a mix, since the levels expected are still
    // 0.125 and 0.25. The long clip of 60 s, 2880000 frames, is cut to 45 s, 2160000 frames. An
    // empty body counts as a failed fetch although it was answered, while noise is fetched and
    // then fails to decode.
    const Row rows[] = {
        {"p/wav-stereo.wav", writeClip(dir, "a.wav", wav, 2, 44100, 22050), {}, 2, 44100, 22050},
        {"p/flac-mono.flac", writeClip(dir, "b.flac", flac, 1, 48000, 4800), {}, 1, 48000, 4800},
        {"p/ogg-stereo.ogg", writeClip(dir, "c.ogg", ogg, 2, 22050, 11025), {}, 2, 22050, 11025},
        {"p/six.wav", writeClip(dir, "d.wav", wav, 6, 32000, 3200), {}, 2, 32000, 3200},
        {"p/long.wav", writeClip(dir, "e.wav", wav, 1, 48000, 60 * 48000), {}, 1, 48000, 2160000},
        {"p/empty.wav", "{\"body\":\"\"}", Reason::FetchFailed},
        {"p/missing.wav", "{\"status\":404,\"body\":\"gone\"}", Reason::FetchFailed},
        {"p/noise.wav", "{\"gen\":{\"size\":65536,\"seed\":9}}", Reason::Undecodable},
        {"p/zero.wav", zeroRate, Reason::Undecodable},  // the WAV reader refuses 0 Hz
        {"p/refused.wav", writeClip(dir, "f.wav", wav, 1, 8000, 800), Reason::PlaybackRefused, 1, 8000, 800,
         true},
    };
    // One audition object runs through all rows, so a row that fails must leave it fit for the
    // next one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        previews.played.clear();
        failed.clear();
        previews.refuse = row.refuse;
        const bool isFile = !row.answer.empty() && row.answer.front() == '/';
        const std::string address =
            serve(row.key, isFile ? "{\"file\":" + jsonQuote(row.answer) + "}" : row.answer);
        audition->audition(address);
        // Success and failure alike post one result for each audition.
        ASSERT_TRUE(posted.runNext());
        // A failed preview ends the audition: nothing is shown as playing.
        if (row.reason) {
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0], *row.reason);
            // The addresses are not cleared between rows, so only the last entry belongs to this
            // one.
            EXPECT_EQ(failedAddresses.back(), address);
            EXPECT_TRUE(audition->currentUrl().empty());
        } else {
            EXPECT_TRUE(failed.empty());
            EXPECT_EQ(audition->currentUrl(), address);
        }
        // Rows that never reach the player end here; the checks on samples and on the cache file
        // are for the others.
        if (row.channels == 0) {
            EXPECT_TRUE(previews.played.empty());
            continue;
        }
        ASSERT_EQ(previews.played.size(), 1u);
        const auto& p = previews.played[0];
        EXPECT_EQ(p.channels, row.channels);
        EXPECT_EQ(p.rate, row.rate);
        ASSERT_EQ(p.samples.size(), row.frames * static_cast<std::size_t>(row.channels));
        // Frame by frame, left first; a lossy clip is only near its level.
        const std::size_t mid = (row.frames / 2) * static_cast<std::size_t>(row.channels);
        // The index mid is a whole number of frames, so adding c picks channel c. For the stereo
        // WAV it is 11025 * 2 = 22050: sample 22050 is left at 0.125, sample 22051 right at 0.25.
        for (int c = 0; c < row.channels; ++c)
            EXPECT_NEAR(p.samples[mid + static_cast<std::size_t>(c)], 0.125f * static_cast<float>(c + 1), 0.01f);
        // The cache holds the served bytes under sha256(address).clip.
        const juce::File cached = previewCacheFile(address);
        EXPECT_EQ(cached.getFileName().toStdString(), core::store::sha256Hex(address) + ".clip");
        juce::MemoryBlock kept, sent;
        cached.loadFileAsData(kept);
        juce::File(row.answer).loadFileAsData(sent);
        // The file is kept whole even when only its first 45 s are played, and also when the
        // player refuses the clip.
        EXPECT_TRUE(kept == sent);
    }
}

TEST_F(AuditionFixture, ACachedClipIsPlayedWithoutARequest)
{
    juce::WavAudioFormat wav;
    const std::string address = serveFile("p/again.wav", writeClip(server.folder, "g.wav", wav, 2, 44100, 441));
    audition->audition(address);
    ASSERT_TRUE(posted.runNext());
    // Emptying the log here makes any request of the second audition show up below.
    ASSERT_TRUE(server.clear());
    audition->audition(address);
    // A clip from the cache also arrives through the mailbox, not from within audition().
    ASSERT_TRUE(posted.runNext());
    EXPECT_EQ(previews.played.size(), 2u);
    EXPECT_TRUE(server.log().empty());

    // An empty or oversized cache file is fetched again.
    for (const std::int64_t size : {std::int64_t{0}, kPreviewLargestFile + 1}) {
        juce::MemoryBlock junk(static_cast<std::size_t>(size), true);
        ASSERT_TRUE(previewCacheFile(address).replaceWithData(junk.getData(), junk.getSize()) || size == 0);
        // JUCE's replaceWithData deletes the file when it is given no bytes, so the empty cache
        // file has to be made by writing an empty text.
        if (size == 0) {
            ASSERT_TRUE(previewCacheFile(address).replaceWithText(""));
        }
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(server.answer("GET", "/p/again.wav",
                                  "{\"file\":" + jsonQuote(juce::File(server.folder).getChildFile("g.wav")
                                                               .getFullPathName().toStdString()) + "}"));
        audition->audition(address);
        ASSERT_TRUE(posted.runNext());
        EXPECT_EQ(server.countTo("storage.test"), 1u) << size;
        // The real clip is 441 frames * 2 channels * 2 bytes = 1764 bytes plus headers, so a size
        // below 10000 shows that the oversized junk was replaced.
        EXPECT_LT(previewCacheFile(address).getSize(), 10000) << size;
    }
}

TEST_F(AuditionFixture, OnlyTheLatestChoiceIsHeard)
{
    juce::WavAudioFormat wav;
    const std::string slow = writeClip(server.folder, "slow.wav", wav, 1, 8000, 1000);
    // The two clips differ in channels and rate, mono at 8000 Hz against stereo at 16000 Hz, so
    // the recorded one can be told apart.
    const std::string a = serve("p/a.wav", "{\"file\":" + jsonQuote(slow) + ",\"drip\":4000}");
    const std::string b = serveFile("p/b.wav", writeClip(server.folder, "fast.wav", wav, 2, 16000, 160));
    audition->audition(a);
    audition->audition(b);
    // The current address changes with the call itself, before either clip has arrived.
    EXPECT_EQ(audition->currentUrl(), b);
    // Both fetches post a result, in whichever order they end. The one for the earlier choice is
    // dropped when it is run, without a sound and without a failure.
    ASSERT_TRUE(posted.runNext());
    ASSERT_TRUE(posted.runNext());
    ASSERT_EQ(previews.played.size(), 1u);
    EXPECT_EQ(previews.played[0].channels, 2);
    EXPECT_EQ(previews.played[0].rate, 16000);
    EXPECT_TRUE(failed.empty());
}

TEST_F(AuditionFixture, AddressesOffTheStoreHostsAreNeverAsked)
{
    for (const char* address : {"http://storage.test/p/a.wav", "https://store.test/p/a.wav",
                                "https://media.test/p/a.wav", "https://storage.test/p/a.wav?x=a b",
                                "https://storage.test/p/%2F.wav", "https://storage.test/p/../a.wav",
                                "file:///etc/passwd"}) {
        // Cleared on each turn so that the size check below counts this address alone; a refused
        // address still posts its one failure.
        failed.clear();
        audition->audition(address);
        ASSERT_TRUE(posted.runNext());
        ASSERT_EQ(failed.size(), 1u) << address;
        EXPECT_EQ(failed[0], Reason::FetchFailed) << address;
    }
    EXPECT_TRUE(previews.played.empty());
    EXPECT_TRUE(server.log().empty());
}

TEST_F(AuditionFixture, StopAndAnEmptyAddress)
{
    // Taken as a baseline, because building the audition may already have stopped the player.
    const int stops = previews.stops;
    audition->audition("");
    // An empty address leaves the player alone: it neither stops a sound nor starts a fetch.
    EXPECT_EQ(previews.stops, stops);
    EXPECT_TRUE(audition->currentUrl().empty());
    // A hanging fetch is cancelled by stop, which reports nothing.
    const std::string address = serve("p/hang.wav", "{\"hang\":true}");
    audition->audition(address);
    audition->stop();
    EXPECT_TRUE(audition->currentUrl().empty());
    // At least two more stops are expected over the audition() and stop() calls together.
    EXPECT_GT(previews.stops, stops + 1);
    // Looked at without waiting: the server never answers this address, and the cancelled fetch
    // must not have queued a result by the time stop() returns.
    EXPECT_TRUE(posted.posted.empty());
    EXPECT_TRUE(failed.empty());
}

}  // namespace
}  // namespace kv6::ui::store
