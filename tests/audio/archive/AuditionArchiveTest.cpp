// The audition archive: the ring's layout, page placement in the temporary
// file, span maps under writes and erases, stems, the writer's generation
// rules and adoption, the readers' padding, refusals and waits, and a
// temporary folder that is full or not writable.
#include "ArchiveFixture.h"
#include "LogLines.h"
#include "block/TransportRecords.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace kv6 {
namespace {

using audition::Archive;
using Span = OriginalAuditionCache::Span;
using test::archiveFrames;
using test::ArchiveRig;

constexpr std::int32_t kLive = OriginalAuditionCache::kLiveStream;

std::vector<std::pair<std::int64_t, Span>> spansOf(const Archive& a, int stream)
{
    const auto& m = a.spans[static_cast<std::size_t>(stream)];
    return {m.begin(), m.end()};
}

bool writeRange(Archive& a, int stream, std::int64_t start, std::int64_t n, std::uint64_t tag)
{
    const std::vector<float> f = archiveFrames(stream, start, n);
    return audition::writeFrames(a, stream, start, f.data(), static_cast<std::int32_t>(n), tag);
}

TEST(AuditionRing, SlotAndIndexLayout)
{
    EXPECT_EQ(offsetof(render::ArchivePacket, generation), 0u);
    EXPECT_EQ(offsetof(render::ArchivePacket, sequence), 8u);
    EXPECT_EQ(offsetof(render::ArchivePacket, discontinuities), 16u);
    EXPECT_EQ(offsetof(render::ArchivePacket, position), 24u);
    EXPECT_EQ(offsetof(render::ArchivePacket, channel), 32u);
    EXPECT_EQ(offsetof(render::ArchivePacket, frames), 36u);
    EXPECT_EQ(offsetof(render::ArchivePacket, hasSamples), 40u);
    EXPECT_EQ(offsetof(render::ArchivePacket, samples), 44u);
    EXPECT_EQ(sizeof(render::ArchivePacket), 2096u);
    EXPECT_EQ(offsetof(render::ArchiveRing, write), 4292608u);
    EXPECT_EQ(offsetof(render::ArchiveRing, read), 4292672u);
    EXPECT_EQ(sizeof(render::ArchiveRing), 4292736u);
    EXPECT_EQ(alignof(render::ArchiveRing), 64u);
}

TEST(AuditionArchive, FramesAcrossTwoPagesLandInOrder)
{
    auto a = audition::makeArchive();
    ASSERT_GE(a->fd, 0);
    ASSERT_TRUE(writeRange(*a, 3, 4090, 16, 7));
    ASSERT_EQ(a->pages.size(), 2u);
    EXPECT_EQ(a->pages.at({3, 0}), 0);
    EXPECT_EQ(a->pages.at({3, 1}), 32768);
    EXPECT_EQ(spansOf(*a, 3), (std::vector<std::pair<std::int64_t, Span>>{{4090, {4106, 7}}}));

    // The file itself: frame 4090 at byte 4090 x 8 of the first page, frame 4096 at byte 0 of the second.
    ASSERT_TRUE(audition::flushArchive(*a));
    float got[2] = {};
    ASSERT_EQ(::pread(a->fd, got, sizeof got, 4090 * 8), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got[0], test::archiveSample(3, 4090, 0));
    EXPECT_EQ(got[1], test::archiveSample(3, 4090, 1));
    ASSERT_EQ(::pread(a->fd, got, sizeof got, 32768), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got[0], test::archiveSample(3, 4096, 0));

    // A page of another stream comes third; a rewrite reuses the pages it has.
    ASSERT_TRUE(writeRange(*a, 0, 0, 1, 1));
    EXPECT_EQ(a->pages.at({0, 0}), 65536);
    ASSERT_TRUE(writeRange(*a, 3, 4100, 2, 7));
    EXPECT_EQ(a->pages.size(), 3u);
}

// Writes (tag != 0) and erases (tag 0) applied in order, and the spans they leave.
struct SpanCase {
    const char* name;
    std::vector<std::array<std::int64_t, 3>> ops;  // {start, end, tag}
    std::vector<std::pair<std::int64_t, Span>> spans;
};

TEST(AuditionArchive, SpanMapsAfterWritesAndErases)
{
    const std::vector<SpanCase> cases = {
        {"same tag joins", {{0, 100, 5}, {100, 200, 5}}, {{0, {200, 5}}}},
        {"another tag stays apart", {{0, 100, 5}, {100, 200, 6}}, {{0, {100, 5}}, {100, {200, 6}}}},
        {"joins the following span", {{100, 200, 5}, {0, 100, 5}}, {{0, {200, 5}}}},
        {"fills a hole between two", {{0, 50, 5}, {80, 120, 5}, {50, 80, 5}}, {{0, {120, 5}}}},
        {"erase cuts the middle out", {{0, 200, 5}, {50, 150, 0}}, {{0, {50, 5}}, {150, {200, 5}}}},
        {"erase over several spans", {{0, 100, 5}, {100, 200, 6}, {300, 400, 7}, {50, 350, 0}},
         {{0, {50, 5}}, {350, {400, 7}}}},
        {"erase outside changes nothing", {{0, 100, 5}, {100, 300, 0}}, {{0, {100, 5}}}},
        {"overwrite cuts, then records", {{0, 200, 5}, {50, 100, 6}}, {{0, {50, 5}}, {50, {100, 6}}, {100, {200, 5}}}},
        {"overwrite with the same tag joins both sides", {{0, 200, 5}, {50, 100, 5}}, {{0, {200, 5}}}},
        {"empty erase", {{0, 100, 5}, {60, 60, 0}, {70, 20, 0}}, {{0, {100, 5}}}},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = audition::makeArchive();
        for (const auto& op : c.ops) {
            if (op[2] == 0)
                audition::eraseRange(*a, 1, op[0], op[1]);
            else
                ASSERT_TRUE(writeRange(*a, 1, op[0], op[1] - op[0], static_cast<std::uint64_t>(op[2])));
        }
        EXPECT_EQ(spansOf(*a, 1), c.spans);
    }
}

TEST(AuditionArchive, RefusedWritesTouchNothing)
{
    auto a = audition::makeArchive();
    const std::vector<float> f(16, 0.5f);
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 4;
    struct Refusal {
        std::int32_t stream;
        std::int64_t start;
        std::int32_t n;
    };
    for (const Refusal& r : {Refusal{7, 0, 8}, Refusal{-1, 0, 8}, Refusal{0, -1, 8}, Refusal{0, 0, 0},
                             Refusal{0, 0, -3}, Refusal{0, big, 8}}) {
        EXPECT_FALSE(audition::writeFrames(*a, r.stream, r.start, f.data(), r.n, 1)) << r.stream << " " << r.start;
    }
    audition::eraseRange(*a, 7, 0, 10);  // ignored
    EXPECT_TRUE(a->pages.empty());
    EXPECT_EQ(a->exhausted, 0);

    Archive fileless;
    EXPECT_FALSE(audition::writeFrames(fileless, 0, 0, f.data(), 8, 1));
}

TEST(AuditionArchive, PageAndSpanLimitsExhaust)
{
    auto a = audition::makeArchive();
    a->pageLimit = 1;
    EXPECT_FALSE(writeRange(*a, 0, 4090, 16, 1));  // the second page is beyond the limit
    EXPECT_EQ(a->exhausted, 1);
    EXPECT_TRUE(spansOf(*a, 0).empty());

    // 65,536 one-frame spans, the tags alternating so none join: the next
    // write still lands in the file but adds no span.
    auto b = audition::makeArchive();
    const float frame[2] = {1.0f, -1.0f};
    const auto limit = static_cast<std::int64_t>(OriginalAuditionCache::kSpanLimit);
    for (std::int64_t i = 0; i < limit; ++i)
        ASSERT_TRUE(audition::writeFrames(*b, 5, i, frame, 1, 1 + static_cast<std::uint64_t>(i % 2)));
    EXPECT_EQ(b->exhausted, 0);
    EXPECT_TRUE(audition::writeFrames(*b, 5, limit, frame, 1, 1));
    EXPECT_EQ(b->exhausted, 1);
    EXPECT_EQ(b->spans[5].size(), OriginalAuditionCache::kSpanLimit);
    EXPECT_EQ(b->spans[5].count(limit), 0u);
    // At the limit a write that joins the last span still grows it: the
    // spans it touches are not given up for a span that cannot be added.
    EXPECT_TRUE(audition::writeFrames(*b, 5, limit, frame, 1, 2));
    EXPECT_EQ(b->spans[5].size(), OriginalAuditionCache::kSpanLimit);
    EXPECT_EQ(b->spans[5].rbegin()->second, (Span{limit + 1, 2}));
}

TEST(AuditionArchive, StemsReplaceNonFiniteSamplesAndMarkTheirEnd)
{
    ArchiveRig rig;
    Archive& a = rig.install();
    std::vector<float> left(5000, 0.5f);
    std::vector<float> right(5000, -0.5f);
    left[10] = std::numeric_limits<float>::quiet_NaN();
    right[4500] = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(audition::archiveLaneStem(a, 2, left.data(), right.data(), 5000, nullptr));
    EXPECT_EQ(a.newestEnds[2], 5000);
    EXPECT_EQ(spansOf(a, 2), (std::vector<std::pair<std::int64_t, Span>>{{0, {5000, 1}}}));

    std::vector<float> out;
    ASSERT_EQ(audition::readCachedAudio(*rig.cache, 2, 0, 5000, out, nullptr), 0);
    ASSERT_EQ(out.size(), 10000u);
    EXPECT_EQ(out[20], 0.0f);
    EXPECT_EQ(out[21], -0.5f);
    EXPECT_EQ(out[2 * 4500 + 1], 0.0f);
    EXPECT_EQ(out[2 * 4999], 0.5f);

    std::atomic<bool> cancel{true};
    EXPECT_FALSE(audition::archiveLaneStem(a, 3, left.data(), right.data(), 5000, &cancel));
    EXPECT_TRUE(spansOf(a, 3).empty());
    EXPECT_FALSE(audition::archiveLaneStem(a, 3, left.data(), nullptr, 5000, nullptr));
    EXPECT_FALSE(audition::archiveLaneStem(a, 3, left.data(), right.data(), 0, nullptr));
}

// Reads of recorded spans: padding at the live tail, cuts at gaps, refusals.
TEST(AuditionArchive, ReadsPadAtTheNewestEndAndStopAtGaps)
{
    ArchiveRig rig;
    Archive& a = rig.install();
    ASSERT_TRUE(writeRange(a, kLive, 0, 1000, 1));
    ASSERT_TRUE(writeRange(a, kLive, 2000, 1000, 2));  // the newest: ends at 3000
    ASSERT_TRUE(writeRange(a, 4, 0, 1000, 1));         // a lane stream has no live tail
    EXPECT_EQ(a.newestEnds[kLive], 3000);
    EXPECT_EQ(a.newestEnds[4], 0);

    struct ReadCase {
        const char* name;
        int stream;
        std::int64_t start;
        std::int64_t count;
        int result;
        std::int64_t frames;  // the frames returned
        std::int64_t real;    // of them read from the file; the rest are zeros
    };
    const std::int64_t maxStart = std::numeric_limits<std::int64_t>::max() - 10;
    const std::vector<ReadCase> cases = {
        {"inside a span", kLive, 100, 200, 0, 200, 200},
        {"past the live tail: padded", kLive, 2900, 500, 0, 500, 100},
        {"across a gap: cut at it", kLive, 900, 500, 0, 100, 100},
        {"lane stream: cut at its end", 4, 900, 500, 0, 100, 100},
        {"starting in a gap", kLive, 1500, 10, 1, 0, 0},
        {"before anything", 0, 0, 10, 1, 0, 0},
        {"largest count", kLive, 2000, 6144000, 0, 6144000, 1000},
        {"one frame too many", kLive, 2000, 6144001, 1, 0, 0},
        {"negative start", kLive, -1, 10, 1, 0, 0},
        {"no frames", kLive, 0, 0, 1, 0, 0},
        {"stream 7", 7, 0, 10, 1, 0, 0},
        {"stream -1", -1, 0, 10, 1, 0, 0},
        {"start + count overflows", kLive, maxStart, 20, 1, 0, 0},
    };
    std::vector<float> out;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeRange(a, 5, 0, 1, 9));  // a frame waiting in its open page
        out.assign(3, 9.0f);
        ASSERT_EQ(audition::readCachedAudio(*rig.cache, c.stream, c.start, c.count, out, nullptr), c.result);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(2 * c.frames));
        const bool fileTouched = a.openPages[5].page < 0;  // a read first writes what waits
        if (c.result != 0) {
            EXPECT_FALSE(fileTouched);  // refused before the file
            continue;
        }
        EXPECT_TRUE(fileTouched);
        const auto real = static_cast<std::size_t>(2 * c.real);
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(real)),
                  archiveFrames(c.stream, c.start, c.real));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(real), out.end(),
                                [](float v) { return v == 0.0f; }));
    }

    // The map session's answers.
    EXPECT_EQ(audition::readCapturedFrames(*rig.cache, kLive, 0, 10, out, nullptr), 1);
    EXPECT_EQ(audition::readCapturedFrames(*rig.cache, kLive, 1500, 10, out, nullptr), 0);
    EXPECT_TRUE(out.empty());
}

TEST(AuditionArchive, SpanListingWalksOverlaps)
{
    ArchiveRig rig;
    Archive& a = rig.install();
    ASSERT_TRUE(writeRange(a, kLive, 0, 100, 1));
    ASSERT_TRUE(writeRange(a, kLive, 200, 100, 2));
    ASSERT_TRUE(writeRange(a, kLive, 400, 100, 3));
    using KS = map::finish::KeyedSpan;
    struct ListCase {
        map::FrameSpan range;
        std::vector<KS> spans;
    };
    const std::int64_t far = std::int64_t{1} << 61;
    for (const ListCase& c : std::vector<ListCase>{
             {{50, 250}, {{0, 100, 1}, {200, 300, 2}}},
             {{100, 200}, {}},
             {{250, 251}, {{200, 300, 2}}},
             {{-far, far}, {{0, 100, 1}, {200, 300, 2}, {400, 500, 3}}},
             {{-10, 0}, {}},
             {{300, 300}, {}},
         }) {
        std::vector<KS> out{{9, 9, 9}};
        const bool any = audition::listCapturedSpans(*rig.cache, kLive, c.range, out, nullptr);
        EXPECT_EQ(any, !c.spans.empty()) << c.range.start << ".." << c.range.end;
        out.erase(out.begin());  // appended after what was there
        EXPECT_EQ(out, c.spans) << c.range.start << ".." << c.range.end;
    }
    std::vector<KS> out;
    EXPECT_FALSE(audition::listCapturedSpans(*rig.cache, 7, {0, 10}, out, nullptr));
}

// A slice of the readers' wait: what it was given, how often it ran, and a
// step the test takes in it.
struct SliceRecorder {
    std::vector<std::chrono::milliseconds> slices;
    std::function<void(int)> during;

    void install(OriginalAuditionCache& cache)
    {
        cache.waitSlice = [this](std::unique_lock<std::mutex>& held, std::chrono::milliseconds slice,
                                 const std::function<bool()>& done) {
            EXPECT_TRUE(held.owns_lock());
            slices.push_back(slice);
            if (during)
                during(static_cast<int>(slices.size()));
            return done();
        };
    }
};

TEST(AuditionArchive, WriterWaitRunsInSlicesOf250Ms)
{
    ArchiveRig rig;
    rig.install();
    render::InputArchiveFeed& feed = *rig.feed;
    SliceRecorder rec;
    rec.install(*rig.cache);
    feed.sequence.store(5);  // five entries the writer has not handled
    const auto signalled = [&feed] {
        int n = 0;
        while (feed.wake.tryWait())
            ++n;
        return n;
    };

    std::unique_lock<std::mutex> held(rig.cache->lock);
    const std::uint64_t g = rig.cache->generation();
    // No cancel flag: one slice, then timed out.
    EXPECT_EQ(audition::waitForCaptureWriter(*rig.cache, held, g, 5, nullptr), 2);
    EXPECT_EQ(rec.slices, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
    EXPECT_EQ(signalled(), 1);

    // A cancel flag keeps it waiting slice after slice, the writer woken each time.
    std::atomic<bool> cancel{false};
    rec.slices.clear();
    rec.during = [&cancel](int slice) {
        if (slice == 3)
            cancel.store(true);
    };
    EXPECT_EQ(audition::waitForCaptureWriter(*rig.cache, held, g, 5, &cancel), 2);
    EXPECT_EQ(rec.slices.size(), 3u);
    EXPECT_EQ(signalled(), 3);

    struct Ending {
        const char* name;
        std::function<void()> step;
        int result;
    };
    cancel.store(false);
    for (const Ending& e : std::vector<Ending>{
             {"the writer reaches the target", [&feed] { feed.consumerProgress.store(5); }, 0},
             {"the writer stops", [&feed] { feed.stopping.store(1); }, 1},
             {"the generation moves", [&rig] { rig.cache->invalidate(); }, 1},
         }) {
        SCOPED_TRACE(e.name);
        feed.consumerProgress.store(0);
        feed.stopping.store(0);
        rec.slices.clear();
        rec.during = [&e](int slice) {
            if (slice == 2)
                e.step();
        };
        EXPECT_EQ(audition::waitForCaptureWriter(*rig.cache, held, g, 5, &cancel), e.result);
        EXPECT_EQ(rec.slices.size(), 2u);
    }
    feed.stopping.store(0);
    held.unlock();

    // Readers hand the answer on: a cancelled read is 2 with an empty output,
    // a read whose recording restarts while it waits fails.
    cancel.store(true);
    rec.during = {};
    std::vector<float> out(4, 1.0f);
    EXPECT_EQ(audition::readCachedAudio(*rig.cache, kLive, 0, 10, out, &cancel), 2);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(audition::readCapturedFrames(*rig.cache, kLive, 0, 10, out, &cancel), 2);
    rec.during = [&rig](int) { rig.cache->invalidate(); };
    EXPECT_EQ(audition::readCachedAudio(*rig.cache, kLive, 0, 10, out, &cancel), 1);
    EXPECT_TRUE(out.empty());
    std::vector<map::finish::KeyedSpan> spans;
    EXPECT_FALSE(audition::listCapturedSpans(*rig.cache, kLive, {0, 10}, spans, nullptr));
}

// The producer's blocks through the ring into the archive, by the test as the writer.
class ArchiveWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int ch = 0; ch < render::kArchiveChannels; ++ch) {
            channel[static_cast<std::size_t>(ch)].resize(4096);
            other[static_cast<std::size_t>(ch)].resize(4096);
        }
    }
    // One block of every stream at a position, frame f of stream s carrying archiveSample(s, position + f).
    void block(std::int64_t position, std::int64_t frames, bool withSamples = true)
    {
        std::array<const float*, render::kArchiveChannels> lefts{};
        std::array<const float*, render::kArchiveChannels> rights{};
        for (int ch = 0; ch < render::kArchiveChannels; ++ch) {
            auto& l = channel[static_cast<std::size_t>(ch)];
            auto& r = other[static_cast<std::size_t>(ch)];
            for (std::int64_t f = 0; f < frames; ++f) {
                l[static_cast<std::size_t>(f)] = test::archiveSample(ch, position + f, 0);
                r[static_cast<std::size_t>(f)] = test::archiveSample(ch, position + f, 1);
            }
            lefts[static_cast<std::size_t>(ch)] = l.data();
            rights[static_cast<std::size_t>(ch)] = r.data();
        }
        const render::TransportRecord t = render::test::playingAt(position);
        render::archiveInputAudio(*rig.feed, 0, lefts, rights, 63, t, frames, withSamples);
        render::archiveInputAudio(*rig.feed, 1, lefts, rights, 64, t, frames, withSamples);
    }
    bool readsBack(int stream, std::int64_t start, std::int64_t n)
    {
        std::vector<float> out;
        return audition::readCachedAudio(*rig.cache, stream, start, n, out, nullptr) == 0 &&
               out == archiveFrames(stream, start, n);
    }

    ArchiveRig rig;
    std::array<std::vector<float>, render::kArchiveChannels> channel, other;
};

TEST_F(ArchiveWriter, BlocksBecomeSpansOfEveryStream)
{
    block(0, 1000);
    block(1000, 1000);
    block(5000, 300);  // the host jumped: a new run tag
    const std::uint64_t submitted = rig.cache->submittedSequence();
    EXPECT_EQ(audition::serviceAuditionRing(*rig.cache), submitted);
    EXPECT_EQ(rig.cache->writtenSequence(), submitted);
    ASSERT_NE(rig.cache->archive, nullptr);
    for (int s = 0; s < render::kArchiveChannels; ++s) {
        SCOPED_TRACE(s);
        const auto spans = spansOf(*rig.cache->archive, s);
        ASSERT_EQ(spans.size(), 2u);
        EXPECT_EQ(spans[0].first, 0);
        EXPECT_EQ(spans[0].second.end, 2000);
        EXPECT_EQ(spans[1].first, 5000);
        EXPECT_NE(spans[0].second.tag, spans[1].second.tag);
        EXPECT_TRUE(readsBack(s, 0, 2000));
        EXPECT_TRUE(readsBack(s, 5000, 300));
    }

    // A block without audio erases its range; stale generations are skipped and retire the archive.
    block(1500, 100, false);
    audition::serviceAuditionRing(*rig.cache);
    EXPECT_EQ(spansOf(*rig.cache->archive, 0).size(), 3u);
    EXPECT_TRUE(readsBack(0, 1600, 400));

    block(6000, 256);
    rig.cache->invalidate();
    block(7000, 256);
    EXPECT_EQ(audition::serviceAuditionRing(*rig.cache), 14u);
    ASSERT_NE(rig.cache->archive, nullptr);
    EXPECT_EQ(rig.cache->archiveGeneration, rig.cache->generation());
    const auto live = spansOf(*rig.cache->archive, kLive);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].first, 7000);
    EXPECT_EQ(live[0].second.end, 7256);
    EXPECT_FALSE(readsBack(0, 0, 10));
    EXPECT_TRUE(readsBack(kLive, 7000, 256));
}

TEST_F(ArchiveWriter, AdoptedArchiveOutlivesOlderEntries)
{
    // A kit pass stores its stems in an archive of its own.
    auto stems = audition::makeArchive();
    std::vector<float> left(3000, 0.25f);
    std::vector<float> right(3000, -0.25f);
    for (int s = 0; s < 6; ++s)
        ASSERT_TRUE(audition::archiveLaneStem(*stems, s, left.data(), right.data(), 3000, nullptr));

    rig.feed->enabled = 0;
    ASSERT_TRUE(audition::ensureAuditionWriter(*rig.cache));
    rig.cache->paused.store(1);
    block(0, 512);  // live input still in the ring, of the old generation
    const std::uint64_t before = rig.cache->generation();
    audition::adoptArchive(*rig.cache, stems);
    EXPECT_EQ(rig.cache->generation(), before + 1);
    rig.cache->paused.store(0);

    std::vector<float> out;
    ASSERT_EQ(audition::readCachedAudio(*rig.cache, 1, 100, 10, out, nullptr), 0);
    EXPECT_EQ(out[0], 0.25f);
    {
        const std::lock_guard<std::mutex> held(rig.cache->lock);
        EXPECT_EQ(rig.cache->archive, stems);  // the writer kept it: its generation matches
        EXPECT_TRUE(stems->spans[kLive].empty());
    }

    audition::stopAuditionWriter(*rig.cache);
    EXPECT_FALSE(rig.cache->writerRunning());
    EXPECT_EQ(rig.cache->archive, nullptr);
    EXPECT_EQ(stems.use_count(), 1);  // the cache let go of it
}

TEST_F(ArchiveWriter, TheWriterThreadDrainsAndReadersWaitForIt)
{
    rig.feed->enabled = 0;
    ASSERT_TRUE(audition::ensureAuditionWriter(*rig.cache));
    const std::thread::id first = rig.cache->writer.get_id();
    ASSERT_TRUE(audition::ensureAuditionWriter(*rig.cache));  // started once
    EXPECT_EQ(rig.cache->writer.get_id(), first);

    for (int b = 0; b < 40; ++b)
        block(1024 * b, 1024);
    // The reader waits for everything submitted before it: all of it is there.
    EXPECT_TRUE(readsBack(kLive, 0, 40 * 1024));
    EXPECT_TRUE(readsBack(2, 30000, 10000));
    EXPECT_GT(rig.cache->heartbeat.load(), 0u);
    EXPECT_EQ(rig.feed->dropped.load(), 0u);

    audition::stopAuditionWriter(*rig.cache);
    std::vector<float> out;
    EXPECT_EQ(audition::readCachedAudio(*rig.cache, kLive, 0, 10, out, nullptr), 1);  // stopped
}

// Waits (in 1 ms steps, up to 20 s) for a condition another thread brings about.
template <typename F>
bool waitUntil(F&& holds)
{
    for (int i = 0; i < 20000 && !holds(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return holds();
}

// Without input for a while the writer sleeps with no time-out; the next packet (fewer
// than the 32 that wake it anyway), an invalidation and the stop each still wake it.
TEST_F(ArchiveWriter, TheIdleWriterWakesForTheNextPacketAnInvalidationAndTheStop)
{
    rig.feed->enabled = 0;
    ASSERT_TRUE(audition::ensureAuditionWriter(*rig.cache));
    ASSERT_TRUE(waitUntil([&] { return rig.feed->writerIdle.load() != 0; }));

    block(0, 256);  // 7 packets
    const std::uint64_t submitted = rig.cache->submittedSequence();
    ASSERT_TRUE(waitUntil([&] { return rig.cache->writtenSequence() == submitted; }));
    {
        const std::lock_guard<std::mutex> held(rig.cache->lock);
        ASSERT_NE(rig.cache->archive, nullptr);
    }

    ASSERT_TRUE(waitUntil([&] { return rig.feed->writerIdle.load() != 0; }));
    rig.cache->invalidate();
    EXPECT_TRUE(waitUntil([&] {
        const std::lock_guard<std::mutex> held(rig.cache->lock);
        return rig.cache->archive == nullptr;
    }));

    ASSERT_TRUE(waitUntil([&] { return rig.feed->writerIdle.load() != 0; }));
    audition::stopAuditionWriter(*rig.cache);  // joins: the stop woke it
    EXPECT_FALSE(rig.cache->writerRunning());
}

// The temporary folder refuses the file: nothing is recorded, the error is
// logged, reads report missing audio.
TEST(AuditionArchiveFolder, NotWritableFolderStopsTheArchive)
{
    KV6_SKIP_IF_ROOT();
    const std::string folder = test::makeTempDir("locked");
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", folder.c_str(), 1);
    const std::size_t logged = test::eventLines(0x0240).size();
    ArchiveRig rig;
    const render::TransportRecord t = render::test::playingAt(0);
    std::vector<float> samples(512, 0.5f);
    std::array<const float*, render::kArchiveChannels> ch{};
    ch.fill(samples.data());
    render::archiveInputAudio(*rig.feed, 1, ch, ch, 64, t, 512, true);
    audition::serviceAuditionRing(*rig.cache);
    ::setenv("TMPDIR", saved.c_str(), 1);
    ::chmod(folder.c_str(), 0700);

    ASSERT_NE(rig.cache->archive, nullptr);
    EXPECT_EQ(rig.cache->archive->fd, -1);
    EXPECT_EQ(rig.cache->archive->error, EACCES);
    EXPECT_EQ(rig.cache->writeFailures[0].load(), 2u);  // both packets
    const std::vector<std::string> lines = test::eventLines(0x0240);
    ASSERT_EQ(lines.size(), logged + 1);  // once for the archive, not per packet
    EXPECT_EQ(lines.back().rfind("D 0x0240 1 ", 0), 0u) << lines.back();
    std::vector<float> out;
    EXPECT_EQ(audition::readCachedAudio(*rig.cache, kLive, 0, 10, out, nullptr), 1);
    EXPECT_TRUE(out.empty());
}

// The folder fills up (a file size limit stands in for a full disk): the
// archive takes nothing more and answers no read, since bytes its spans
// promise may never have reached the file.
TEST(AuditionArchiveFolder, FullFolderStopsTheArchive)
{
    ArchiveRig rig;
    Archive& a = rig.install();
    ASSERT_TRUE(writeRange(a, kLive, 0, 100, 1));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 3 * 32768;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    for (int page = 1; page < 64 && !failed; ++page)
        failed = !writeRange(a, kLive, 4096 * page, 4096, 1);
    // A stem of four pages into a new file: its last pages do not fit, and the
    // stem says so rather than leaving them to a later read.
    const audition::ArchivePtr stems = audition::makeArchive();
    const std::vector<float> stem(4 * 4096, 0.5f);
    const bool stemStored = audition::archiveLaneStem(*stems, 1, stem.data(), stem.data(), 4 * 4096, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(stemStored);
    EXPECT_EQ(stems->failed, 1);
    EXPECT_EQ(stems->newestEnds[1], 0);
    ASSERT_TRUE(failed);
    EXPECT_EQ(a.failed, 1);
    EXPECT_EQ(a.error, EFBIG);
    EXPECT_FALSE(writeRange(a, kLive, 0, 10, 1));
    std::vector<float> out;
    EXPECT_EQ(audition::readCachedAudio(*rig.cache, kLive, 0, 10, out, nullptr), 1);
    const std::vector<std::string> lines = test::eventLines(0x0240);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("D 0x0240 2 27", 0), 0u) << lines.back();
}

}  // namespace
}  // namespace kv6
