// The trigger-range card's live feed over the engine's real tap writer: frames per
// sample count, the spectrogram row of each tom tone, what opening discards, the
// 256-hit ring, the idle repaint rule, the hi-hat level bars, no allocation per tick
// but the song refresh, hostile tap counts and events, and a writer thread running
// beside the ticks (run under ThreadSanitizer in CI's sanitizer stage).
#include "ui/midiview/TriggerRangeOverlay.h"

#include "audio/pass/ClassVizWriter.h"
#include "ui/widgets/Theme.h"

#include "WidgetTest.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace kv6::ui::midiview {
namespace {

using Overlay = TriggerRangeOverlay;

class TriggerRangeFeedTest : public test::WidgetTest {
protected:
    viz::K6VizService viz;
    midi::NoteMap map;
    tomranges::Song song;
    int songReads = 0;
    ClassVizTap tap;

    std::unique_ptr<Overlay> open(int lane, double rate = 48000.0, bool withTap = true)
    {
        Overlay::Deps d;
        d.lane = lane;
        d.sampleRate = rate;
        d.tap = withTap ? &tap : nullptr;
        d.getNoteMap = [this] { return map; };
        d.setNoteMap = [this](const midi::NoteMap& m) { map = m; };
        d.song = [this] {
            ++songReads;
            return song;
        };
        auto o = std::make_unique<Overlay>(viz, std::move(d));
        o->setSize(1480, 920);
        return o;
    }
    // The engine's side: `n` samples of a sine (or silence) in writer blocks of 256.
    void play(double hz, std::int64_t n, double rate = 48000.0, float amplitude = 0.5f)
    {
        std::vector<float> block(256);
        for (std::int64_t done = 0; done < n; done += 256) {
            block.resize(static_cast<std::size_t>(std::min<std::int64_t>(256, n - done)));
            for (std::size_t i = 0; i < block.size(); ++i) {
                const double t = static_cast<double>(phase++) / rate;
                block[i] = hz > 0.0 ? amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * t))
                                    : 0.0f;
            }
            const auto size = static_cast<std::int64_t>(block.size());
            ASSERT_TRUE(render::appendClassVizBlock(tap, block.data(), size));
            tap.sampleCount += size;
        }
    }
    std::int64_t phase = 0;
};

int rowOf(double hz) { return static_cast<int>(std::lround(511.0 * (1.0 - std::log(hz / 60.0) / std::log(17.0 / 3.0)))); }

TEST_F(TriggerRangeFeedTest, FramesFollowTheSampleCountAndEachToneLightsItsRow)
{
    auto toms = open(3);
    EXPECT_TRUE(tap.active.load());
    play(0.0, 24000);
    toms->tick(0.033);
    play(0.0, 24000);
    toms->tick(0.066);
    // Frames start 1024 apart and need a whole 4096 window.
    EXPECT_EQ(toms->frameCounter, (48000 - 4096) / 1024 + 1);
    EXPECT_EQ(toms->lastActiveFrame, -1) << "silence lights nothing";

    for (const double hz : {90.0, 130.0, 180.0, 250.0}) {
        SCOPED_TRACE(hz);
        play(hz, 8192);
        toms->tick(0.066);
        const int column = static_cast<int>((toms->frameCounter - 1) % Overlay::kHistoryFrames);
        int first = -1, last = -1, alpha = -1;
        for (int row = 0; row < Overlay::kSpectrumRows; ++row) {
            const int a = toms->spectrogram.getPixelAt(row, column).getAlpha();
            if (a > alpha) {
                alpha = a;
                first = row;
            }
            if (a == alpha)
                last = row;
        }
        // Rows interpolate between 11.7 Hz bins: the brightest rows (their 8-bit alpha
        // ties) centre on the bin nearest the tone.
        const double bin = 48000.0 / 4096.0;
        EXPECT_NEAR((first + last) / 2.0, rowOf(std::round(hz / bin) * bin), 2.0) << first << ".." << last;
        EXPECT_NEAR(Overlay::rowFrequency((first + last) / 2), hz, bin / 2.0 + 1.0);
        EXPECT_EQ(toms->lastActiveFrame, toms->frameCounter - 1);
    }
    EXPECT_NEAR(Overlay::rowFrequency(0), 340.0, 1e-9);
    EXPECT_NEAR(Overlay::rowFrequency(511), 60.0, 1e-9);

    toms.reset();
    EXPECT_FALSE(tap.active.load()) << "closing clears the flag: the engine stops writing";
    auto hatCard = open(2);
    play(0.0, 24000);
    hatCard->tick(0.1);
    play(0.0, 24000);
    hatCard->tick(0.133);
    EXPECT_EQ(hatCard->frameCounter, 48000 / 512);
}

// Every row of one column against the level formula worked in double precision over a
// direct transform of the same 4096 windowed samples: the fast log, the vectorised rows
// and the level table may not move a pixel's alpha by more than the 8-bit rounding.
TEST_F(TriggerRangeFeedTest, EachRowsAlphaIsTheLevelOfItsInterpolatedBins)
{
    for (const double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        auto toms = open(3, rate);
        const std::int64_t first = phase;
        play(130.0, Overlay::kFftSize, rate, 0.3f);
        toms->tick(0.033);
        ASSERT_EQ(toms->frameCounter, 1);
        std::vector<double> x(Overlay::kFftSize);
        for (int n = 0; n < Overlay::kFftSize; ++n) {
            const double t = static_cast<double>(first + n) / rate;
            const auto sample = 0.3f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 130.0 * t));
            const double w = 0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * n / (Overlay::kFftSize - 1));
            x[static_cast<std::size_t>(n)] = static_cast<double>(sample) * w;
        }
        const auto bin = [&](int k) {
            double re = 0.0, im = 0.0;
            for (int n = 0; n < Overlay::kFftSize; ++n) {
                const double a = -2.0 * juce::MathConstants<double>::pi * k * n / Overlay::kFftSize;
                re += x[static_cast<std::size_t>(n)] * std::cos(a);
                im += x[static_cast<std::size_t>(n)] * std::sin(a);
            }
            return std::hypot(re, im);
        };
        std::vector<double> magnitude(Overlay::kFftSize / 2 + 1, -1.0);
        const auto cached = [&](int k) -> double {
            auto& m = magnitude[static_cast<std::size_t>(k)];
            if (m < 0.0)
                m = bin(k);
            return m;
        };
        int lit = 0;
        for (int row = 0; row < Overlay::kSpectrumRows; ++row) {
            const double b = Overlay::rowFrequency(row) / (rate / Overlay::kFftSize);
            const int i = std::clamp(static_cast<int>(b), 0, Overlay::kFftSize / 2 - 1);
            const double t = std::clamp(b - i, 0.0, 1.0);
            const double m = (cached(i) * (1.0 - t) + cached(std::min(i, Overlay::kFftSize / 2 - 2) + 1) * t) /
                             (Overlay::kFftSize / 2);
            const double level = std::clamp((20.0 * std::log10(std::max(m, 1e-9)) + 78.0) / 72.0, 0.0, 1.0);
            const int want = static_cast<int>(std::lround(std::pow(level, 0.8) * 255.0));
            const int got = toms->spectrogram.getPixelAt(row, 0).getAlpha();
            EXPECT_NEAR(got, want, 1) << "row " << row << " level " << level;
            lit += got > 0 ? 1 : 0;
        }
        EXPECT_GT(lit, Overlay::kSpectrumRows / 2) << "a 130 Hz tone's leakage reaches most rows";
        EXPECT_EQ(toms->lastActiveFrame, 0);
    }
}

TEST_F(TriggerRangeFeedTest, OpeningDiscardsTheQueueAndTheRingKeepsTheLast256Hits)
{
    tap.active = true;
    play(130.0, 8192);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(render::appendClassVizEvent(tap, tap.sampleCount.load(), 130.0f, 0.5f, false));
    tap.sampleCount += 1000;
    auto o = open(3);
    EXPECT_EQ(tap.audioRead.load(), tap.audioWrite.load());
    EXPECT_EQ(tap.eventRead.load(), tap.eventWrite.load());
    EXPECT_EQ(o->tapStart, tap.sampleCount.load());
    o->tick(0.033);
    EXPECT_EQ(o->frameCounter, 0);
    EXPECT_EQ(o->hitCount, 0);

    // A hit stamped before the card opened is dropped, the rest fill the ring.
    ASSERT_TRUE(render::appendClassVizEvent(tap, o->tapStart - 1, 100.0f, 0.5f, false));
    o->tick(0.066);
    EXPECT_EQ(o->hitCount, 0);
    for (int i = 0; i < 257; ++i) {
        ASSERT_TRUE(render::appendClassVizEvent(tap, o->tapStart + 1024 * i, 80.0f + static_cast<float>(i), 0.5f, false));
        if (i % 60 == 59)
            o->tick(0.1);
    }
    o->tick(0.2);
    EXPECT_EQ(o->hitCount, 256);
    EXPECT_EQ(o->hitAt(0).value, 81.0f) << "the 257th hit replaced the oldest";
    EXPECT_EQ(o->hitAt(255).value, 336.0f);
    EXPECT_EQ(o->hitAt(255).frame, 256.0);
    EXPECT_EQ(o->hitAt(255).seenAt, 0.2);
}

TEST_F(TriggerRangeFeedTest, HostileCountsAndEventsAreDiscardedOrClamped)
{
    auto o = open(3);
    // A writer ahead by more than the ring: what it holds is not what it claims.
    tap.audioWrite = tap.audioRead.load() + ClassVizTap::kAudioSize + 5;
    tap.eventWrite = tap.eventRead.load() + ClassVizTap::kEventSize + 1;
    o->tick(0.033);
    EXPECT_EQ(tap.audioRead.load(), tap.audioWrite.load());
    EXPECT_EQ(tap.eventRead.load(), tap.eventWrite.load());
    EXPECT_EQ(o->frameCounter, 0);
    EXPECT_EQ(o->hitCount, 0);
    // NaN value, strength 2.0 and a position at the end of int64, written raw.
    const auto put = [&](std::int64_t position, float value, float strength) {
        const std::int64_t w = tap.eventWrite.load();
        tap.events[static_cast<std::size_t>(w % ClassVizTap::kEventSize)] = {position, value, -1, 0.0f, strength};
        tap.eventWrite = w + 1;
    };
    put(o->tapStart + 10, std::numeric_limits<float>::quiet_NaN(), 2.0f);
    put(std::numeric_limits<std::int64_t>::max(), 200.0f, 0.5f);
    o->tick(0.066);
    ASSERT_EQ(o->hitCount, 2);
    EXPECT_EQ(o->hitAt(0).value, 0.0f) << "an unreadable value counts as unmeasured";
    EXPECT_EQ(o->hitAt(0).strength, 1.0f);
    EXPECT_GT(o->frameX(o->hitAt(1).frame), o->historyRect.getRight() + 8.0f) << "far in the future: never drawn";
    // Lane rates of 0 and 7999 map bins as 8000 Hz would, 384 kHz as itself.
    for (const double rate : {0.0, 7999.0, 384000.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        tap.audioRead = tap.audioWrite.load();
        auto r = open(3, rate);
        play(0.0, 8192);
        r->tick(0.1);
        EXPECT_EQ(r->frameCounter, (8192 - 4096) / 1024 + 1);
    }
}

TEST_F(TriggerRangeFeedTest, ASilentLaneStopsPlotRepaintsAfterTheFirst)
{
    auto o = open(2);
    play(0.0, 4096);
    o->tick(0.033);
    const unsigned first = o->repaintCount;
    EXPECT_EQ(first, 1u);
    for (int i = 0; i < 20; ++i) {
        play(0.0, 1600);
        o->tick(0.066 + 0.033 * i);
    }
    EXPECT_EQ(o->repaintCount, first) << "nothing visible changed";
    EXPECT_GT(o->frameCounter, 50);
    play(250.0, 1024);
    o->tick(1.0);
    EXPECT_EQ(o->repaintCount, first + 1) << "signal in view repaints";
    map.hatSplits[0] = 0.2f;
    for (int i = 0; i < 40; ++i) {
        play(0.0, 1600);
        o->tick(1.1 + 0.033 * i);
    }
    const unsigned settled = o->repaintCount;
    o->tick(3.0);
    EXPECT_EQ(o->repaintCount, settled);
    map.hatSplits[0] = 0.25f;
    o->tick(3.1);
    EXPECT_EQ(o->repaintCount, settled + 1) << "a model change repaints";
}

TEST_F(TriggerRangeFeedTest, HatLevelBarsAndLiveDotsAsPainted)
{
    auto o = open(2, 48000.0, false);
    o->frameCounter = 3;
    o->peaks[0] = 0.0001f;
    o->peaks[1] = 0.001f;
    o->peaks[2] = 1.0f;
    juce::Image img(juce::Image::ARGB, o->getWidth(), o->getHeight(), true);
    {
        juce::Graphics g(img);
        o->paint(g);
    }
    const float strip = 0.16f * o->plot.getHeight();
    const int y = static_cast<int>(o->plot.getBottom() - strip + 2.0f);
    const auto px = [&](int age) { return img.getPixelAt(static_cast<int>(o->plot.getRight()) - age - 1, y); };
    const juce::Colour hatColour = Theme::get().colour(plotBg).overlaidWith(Theme::get().colour(laneHat).withAlpha(0.85f));
    const auto close = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) + std::abs(a.getBlue() - b.getBlue()) < 60;
    };
    EXPECT_TRUE(close(px(0), hatColour)) << "a peak of 1.0 fills the strip";
    EXPECT_FALSE(close(px(1), hatColour)) << "-60 dB draws nothing";
    EXPECT_FALSE(close(px(2), hatColour)) << "0.0001 is skipped";

    // A tom dot of full strength: radius 6, in its range's colour; the flash ring with it.
    auto toms = open(3, 48000.0, false);
    toms->frameCounter = 100;
    toms->now = 1.0;
    toms->hits[0] = {60.0, 130.0f, -1, 0.0f, 1.0f, 0.0};
    toms->hitHead = 1;
    toms->hitCount = 1;
    juce::Image dots(juce::Image::ARGB, toms->getWidth(), toms->getHeight(), true);
    {
        juce::Graphics g(dots);
        toms->paint(g);
    }
    const float x = toms->frameX(60.0);
    const float dy = toms->yOfAxis(Overlay::axisOf(true, 130.0));
    const juce::Colour mid = toms->rangeColour(Overlay::rangeOf(true, toms->map, 130.0f));
    EXPECT_TRUE(close(dots.getPixelAt(static_cast<int>(x), static_cast<int>(dy)), mid));
    EXPECT_TRUE(close(dots.getPixelAt(static_cast<int>(x + 5.0f), static_cast<int>(dy)), mid)) << "radius 3.2 + 2.8";
    EXPECT_FALSE(close(dots.getPixelAt(static_cast<int>(x + 7.5f), static_cast<int>(dy)), mid));

    // Seen 0.225 s ago: the flash ring halfway out, at r + 7; gone from 0.45 s.
    const auto ringAt = [&](double age) {
        toms->now = toms->hits[0].seenAt + age;
        juce::Image flash(juce::Image::ARGB, toms->getWidth(), toms->getHeight(), true);
        {
            juce::Graphics g(flash);
            toms->paint(g);
        }
        return flash.getPixelAt(static_cast<int>(std::lround(x + 13.0f)), static_cast<int>(std::lround(dy)));
    };
    // Right of the dot: the ring's edge, clear of the note label above it.
    const juce::Colour quiet = dots.getPixelAt(static_cast<int>(std::lround(x + 13.0f)), static_cast<int>(std::lround(dy)));
    const juce::Colour ring = ringAt(0.225);
    EXPECT_GT(std::abs(ring.getRed() - quiet.getRed()) + std::abs(ring.getGreen() - quiet.getGreen()) +
                  std::abs(ring.getBlue() - quiet.getBlue()),
              20)
        << "the ring at r + 14 t";
    EXPECT_EQ(ringAt(0.45), quiet);
}

TEST_F(TriggerRangeFeedTest, TicksAllocateNothingButTheSongRefresh)
{
    song.pitches = {100.0f, 200.0f};
    song.positions = {0.2f, 0.8f};
    auto o = open(3);
    std::vector<float> block(1600, 0.1f);
    std::vector<int> allocating;
    const int readsBefore = songReads;
    for (int i = 0; i < 45; ++i) {
        ASSERT_TRUE(render::appendClassVizBlock(tap, block.data(), 1600));
        tap.sampleCount += 1600;
        ASSERT_TRUE(render::appendClassVizEvent(tap, tap.sampleCount.load(), 120.0f, 0.5f, false));
        const kv6::test::AllocationScope scope;
        o->tick(0.033 * (i + 1));
        if (scope.count() > 0)
            allocating.push_back(i + 1);
    }
    EXPECT_EQ(songReads - readsBefore, 3);
    // The first tick copies the song into the painted snapshot; every 15th reads it anew.
    for (const int t : allocating)
        EXPECT_TRUE(t == 1 || t % 15 == 0) << "tick " << t << " allocated";
    EXPECT_NE(std::find(allocating.begin(), allocating.end(), 15), allocating.end()) << "the counter sees the song copy";
    EXPECT_GT(o->frameCounter, 60);
}

TEST_F(TriggerRangeFeedTest, AWriterThreadBesideTheTicksNeverShowsATornBlock)
{
    // Hi-hat frames are 512-sample blocks; the writer writes 512-sample blocks whose
    // values count up, so each frame's peak must be the last value of one whole block.
    auto o = open(2, 96000.0);
    std::atomic<bool> done{false};
    std::thread writer([this, &done] {
        std::vector<float> block(512);
        std::int64_t index = 0;
        for (int b = 0; b < 96000 * 2 / 512; ++b) {
            for (auto& v : block)
                v = static_cast<float>(index++ % 4096) / 4096.0f;
            if (!render::appendClassVizBlock(tap, block.data(), 512))
                index -= 512;  // dropped whole: the next block takes its values
            render::appendClassVizEvent(tap, tap.sampleCount.load(std::memory_order_relaxed), 0.5f, 0.5f, true);
            tap.sampleCount.fetch_add(512, std::memory_order_relaxed);
            std::this_thread::yield();
        }
        done = true;
    });
    double clock = 0.0;
    std::int64_t checked = 0;
    bool torn = false;
    const auto check = [&] {
        for (; checked < o->frameCounter; ++checked) {
            const float peak = o->peaks[static_cast<std::size_t>(checked % Overlay::kHistoryFrames)];
            const auto last = static_cast<int>(std::lround(peak * 4096.0f));
            torn = torn || last % 512 != 511;
        }
    };
    while (!done.load()) {
        o->tick(clock += 0.033);
        check();
        std::this_thread::yield();
    }
    writer.join();
    o->tick(clock += 0.033);
    check();
    EXPECT_FALSE(torn);
    EXPECT_GT(o->frameCounter, 0);
    EXPECT_GT(o->hitCount, 0);
}

}  // namespace
}  // namespace kv6::ui::midiview
