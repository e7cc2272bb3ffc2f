// The standalone transport over the play word: seek, play or stop and return to
// zero, each from a table of words; the audio side's advance that a user's move
// made during the block defeats; and a second thread advancing the word block by
// block while the message side seeks, which never loses a seek.
#include "audio/standalone/StandaloneTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

namespace kv6::block {
namespace {

struct Word {
    std::uint32_t position;
    bool playing;
    std::uint32_t changes;
};

Word read(const StandaloneFeed& feed)
{
    const std::uint64_t w = feed.word.load();
    return {static_cast<std::uint32_t>(w & StandaloneFeed::kPositionMask), (w & StandaloneFeed::kPlayingBit) != 0,
            static_cast<std::uint32_t>(w >> 32)};
}

void set(StandaloneFeed& feed, std::uint32_t position, bool playing, std::uint32_t changes)
{
    feed.word.store(StandaloneFeed::pack(position, playing, changes));
}

// One block as the audio side plays it: read the word, play up to n frames, advance.
bool playBlock(StandaloneFeed& feed, std::int64_t n, std::int64_t length)
{
    const std::uint64_t seen = feed.word.load(std::memory_order_acquire);
    if ((seen & StandaloneFeed::kPlayingBit) == 0)
        return false;
    const auto position = static_cast<std::int64_t>(seen & StandaloneFeed::kPositionMask);
    return advanceStandalonePlay(feed, seen, std::min(position + n, length), length);
}

constexpr std::int64_t kLength = 48000;

TEST(StandaloneTransport, EveryMoveFromATableOfWords)
{
    enum Op { Seek, Play, Zero };
    struct Case {
        const char* name;
        Op op;
        std::uint32_t position;
        bool playing;
        std::int64_t length;
        bool loaded;
        std::int64_t to;  // the seek target
        std::uint32_t wantPosition;
        bool wantPlaying;
        bool written;  // the counter moved
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"seek to -5", Seek, 100, false, kLength, true, -5, 0, false, true},
        {"seek to -1", Seek, 100, false, kLength, true, -1, 0, false, true},
        {"seek to 0", Seek, 100, false, kLength, true, 0, 0, false, true},
        {"seek to 1", Seek, 100, false, kLength, true, 1, 1, false, true},
        {"seek one before the end", Seek, 0, false, kLength, true, kLength - 1, kLength - 1, false, true},
        {"seek to the end", Seek, 0, false, kLength, true, kLength, kLength, false, true},
        {"seek one past the end", Seek, 0, false, kLength, true, kLength + 1, kLength, false, true},
        {"seek to INT64_MAX", Seek, 0, false, kLength, true, kMax, kLength, false, true},
        {"seek while playing keeps playing", Seek, 100, true, kLength, true, 2000, 2000, true, true},
        {"seek to where it is still counts", Seek, 2000, true, kLength, true, 2000, 2000, true, true},
        {"seek with nothing loaded goes to 0", Seek, 100, false, 0, false, 500, 0, false, true},
        {"seek past the word's 31 bits", Seek, 0, false, kMax, true, kMax, 0x7fffffffu, false, true},
        {"play from the middle", Play, 100, false, kLength, true, 0, 100, true, true},
        {"play one before the end", Play, kLength - 1, false, kLength, true, 0, kLength - 1, true, true},
        {"play at the end restarts from 0", Play, kLength, false, kLength, true, 0, 0, true, true},
        {"play past the end restarts from 0", Play, kLength + 7, false, kLength, true, 0, 0, true, true},
        {"play with nothing loaded does nothing", Play, 100, false, kLength, false, 0, 100, false, false},
        {"play on length 0 moves to 0, not playing", Play, 100, false, 0, true, 0, 0, false, true},
        {"stop keeps the position", Play, 1234, true, kLength, true, 0, 1234, false, true},
        {"stop with nothing loaded still stops", Play, 1234, true, kLength, false, 0, 1234, false, true},
        {"return to zero while stopped", Zero, 1234, false, kLength, true, 0, 0, false, true},
        {"return to zero keeps playing", Zero, 1234, true, kLength, true, 0, 0, true, true},
        {"return to zero at 0 still counts", Zero, 0, false, kLength, true, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        // The counter's last value: the increment wraps into 0 and leaves the other fields.
        for (const std::uint32_t changes : {7u, 0xffffffffu}) {
            SCOPED_TRACE(std::string(c.name) + " from counter " + std::to_string(changes));
            StandaloneFeed feed;
            set(feed, c.position, c.playing, changes);
            switch (c.op) {
            case Seek:
                seekStandalone(feed, c.to, c.length);
                break;
            case Play:
                playOrStopStandalone(feed, c.length, c.loaded);
                break;
            case Zero:
                returnStandaloneToZero(feed);
                break;
            }
            const Word w = read(feed);
            EXPECT_EQ(w.position, c.wantPosition);
            EXPECT_EQ(w.playing, c.wantPlaying);
            EXPECT_EQ(w.changes, c.written ? changes + 1 : changes);
        }
    }
}

TEST(StandaloneTransport, TheAdvanceKeepsTheCounterAndStopsAtTheEnd)
{
    StandaloneFeed feed;
    set(feed, 0, false, 3);
    playOrStopStandalone(feed, 1000, true);
    ASSERT_EQ(read(feed).changes, 4u);
    int blocks = 0;
    while (playBlock(feed, 256, 1000))
        ++blocks;
    EXPECT_EQ(blocks, 4);  // 256, 512, 768, then 1000 and the playing bit cleared
    Word w = read(feed);
    EXPECT_EQ(w.position, 1000u);
    EXPECT_FALSE(w.playing);
    EXPECT_EQ(w.changes, 4u) << "the audio side never counts";
    // Play again at the end: from 0, and a second run to the end.
    playOrStopStandalone(feed, 1000, true);
    w = read(feed);
    EXPECT_EQ(w.position, 0u);
    EXPECT_TRUE(w.playing);
    EXPECT_EQ(w.changes, 5u);
    while (playBlock(feed, 300, 1000)) {
    }
    w = read(feed);
    EXPECT_EQ(w.position, 1000u);
    EXPECT_FALSE(w.playing);
}

TEST(StandaloneTransport, AUserMoveDuringABlockWins)
{
    // The block read the word, then the user moved it; the block's advance fails.
    struct Case {
        const char* name;
        std::uint32_t start;
        void (*move)(StandaloneFeed&);
        std::uint32_t wantPosition;
        bool wantPlaying;
    };
    const Case cases[] = {
        {"seek", 1000, [](StandaloneFeed& f) { seekStandalone(f, 30000, kLength); }, 30000, true},
        {"stop", 1000, [](StandaloneFeed& f) { playOrStopStandalone(f, kLength, true); }, 1000, false},
        {"return to zero", 1000, [](StandaloneFeed& f) { returnStandaloneToZero(f); }, 0, true},
        {"return to zero at 0", 0, [](StandaloneFeed& f) { returnStandaloneToZero(f); }, 0, true},
        {"seek to where it is", 1000, [](StandaloneFeed& f) { seekStandalone(f, 1000, kLength); }, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandaloneFeed feed;
        set(feed, c.start, true, 9);
        const std::uint64_t seen = feed.word.load();
        c.move(feed);
        EXPECT_FALSE(advanceStandalonePlay(feed, seen, c.start + 512, kLength));
        const Word w = read(feed);
        EXPECT_EQ(w.position, c.wantPosition);
        EXPECT_EQ(w.playing, c.wantPlaying);
        EXPECT_EQ(w.changes, 10u);
        // The next block plays on from the user's word.
        EXPECT_EQ(playBlock(feed, 512, kLength), c.wantPlaying);
    }
}

// The audio side on its own thread, block after block, while the message side
// seeks: after every seek the word holds the seek target, or the target advanced
// by whole blocks; the counter counts the seeks alone.
TEST(StandaloneTransport, ASecondThreadAdvancingNeverLosesASeek)
{
    constexpr std::int64_t length = 0x7fffffff;
    constexpr std::int64_t n = 64;
    constexpr int kSeeks = 2000;
    StandaloneFeed feed;
    set(feed, 0, false, 0);
    playOrStopStandalone(feed, length, true);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> advanced{0}, defeated{0};
    std::atomic<bool> counterWentBack{false};
    std::thread audio([&] {
        std::uint32_t lastChanges = 0;
        // Bounded: the thread stops on its own after this many blocks, far before the end.
        for (int block = 0; block < 4'000'000 && !done.load(std::memory_order_acquire); ++block) {
            const std::uint32_t changes = read(feed).changes;
            if (changes < lastChanges)
                counterWentBack.store(true);
            lastChanges = changes;
            if (playBlock(feed, n, length))
                advanced.fetch_add(1, std::memory_order_relaxed);
            else
                defeated.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int lost = 0;
    for (int i = 1; i <= kSeeks; ++i) {
        const std::int64_t target = static_cast<std::int64_t>(i) * 100'000;
        seekStandalone(feed, target, length);
        const Word w = read(feed);
        const std::int64_t moved = static_cast<std::int64_t>(w.position) - target;
        if (moved < 0 || moved % n != 0 || !w.playing)
            ++lost;
        EXPECT_EQ(w.changes, static_cast<std::uint32_t>(i + 1));
    }
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(lost, 0);
    EXPECT_FALSE(counterWentBack.load());
    EXPECT_EQ(read(feed).changes, static_cast<std::uint32_t>(kSeeks + 1));
    playOrStopStandalone(feed, length, true);
    EXPECT_FALSE(read(feed).playing);
}

}  // namespace
}  // namespace kv6::block
