#pragma once
// A map session wired for tests: a lane's recorded audio behind a live map
// source, a processor stand-in, an executor queue and a message-queue fake the
// test pumps on its own thread.
#include "analysis/map/session/MapSession.h"
#include "detect/DrumTrack.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::test {

struct FakeHost : map::MapRunHost {
    std::uint8_t spanOnly = 0;
    std::uint8_t blocked = 0;
    map::LaneEngineView view;

    FakeHost()
    {
        view.config.adaptive = 1;
        view.config.trackPeakOdf = 1;
        view.config.quietBeforeCheck = 1;
        view.config.quietBeforeStrict = 1;
        view.config.silenceRescue = 1;
        view.quietCheck = 1;
    }
    std::uint8_t mapSpanOnly() const noexcept override { return spanOnly; }
    std::uint8_t mapResultsBlocked() const noexcept override { return blocked; }
    map::LaneEngineView laneEngine(int) const noexcept override { return view; }
};

// A queue of callables: the executor or the message thread of a test.
class CallQueue {
public:
    void push(std::function<void()> f)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(f));
    }
    // Runs what is queued now (and what those calls queue), in order; returns how many ran.
    int pump()
    {
        int ran = 0;
        for (;;) {
            std::function<void()> f;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (calls_.empty())
                    return ran;
                f = std::move(calls_.front());
                calls_.pop_front();
            }
            f();
            ++ran;
        }
    }
    std::size_t size()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

// Interleaved stereo frames of a lane and the live map source over them.
struct Recording {
    std::vector<float> frames;
    std::vector<map::finish::KeyedSpan> segments;
    std::function<void()> onRead;  // runs before every read (tests throw from it)

    explicit Recording(const DrumTrack& track)
    {
        for (float s : track.samples) {
            frames.push_back(s);
            frames.push_back(0.9f * s);
        }
        segments.push_back({0, length(), 0x1234});
    }
    std::int64_t length() const { return static_cast<std::int64_t>(frames.size() / 2); }

    std::shared_ptr<map::finish::Fsa6> source()
    {
        auto s = std::make_shared<map::finish::Fsa6>();
        s->captureGeneration = 77;
        s->capturedSpans = [this](const map::FrameSpan&, std::vector<map::finish::KeyedSpan>& out,
                                  const std::atomic<bool>*) {
            out = segments;
            return true;
        };
        s->readCaptured = [this](std::int64_t start, std::int64_t count, std::vector<float>& out,
                                 const std::atomic<bool>* cancel) {
            if (onRead)
                onRead();
            if (cancel != nullptr && cancel->load())
                return 2;
            out.clear();
            const std::int64_t n = std::min(count, length() - start);
            if (start < 0 || n <= 0)
                return 0;
            out.assign(frames.begin() + 2 * start, frames.begin() + 2 * (start + n));
            return 1;
        };
        return s;
    }
};

inline std::vector<DrumHit> spacedKicks(int count)
{
    std::vector<DrumHit> hits;
    for (int k = 0; k < count; ++k)
        hits.push_back({0.3 + 0.5 * k, Drum::Kick, 0.5f + 0.4f * static_cast<float>((k * 7) % 10) / 10.0f});
    return hits;
}

// Lane 0 of span set 0 settled over the whole track, the map source installed.
inline void prepareSession(map::MapSession& session, const std::shared_ptr<const map::finish::Fsa6>& source,
                           std::int64_t length)
{
    session.sampleRate = 44100;
    session.attachStageCache(std::make_shared<map::StageCache>(), 1);
    map::resetSpanSet(session.spanSets[0], length);
    map::tagLaneSpans(session.spanSets[0], 0, 0, length, 1);
    session.finishingStageProvider = [source](unsigned char lane) {
        return lane == 0 ? source : std::shared_ptr<const map::finish::Fsa6>{};
    };
}

}  // namespace kv6::test
