#pragma once
// The message-thread side of the analysis feed: every ring is drained once,
// each record copied out before its slot is freed, and handed to the map
// session's glue through FeedConsumer.
#include "audio/feed/AnalysisFeed.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kv6::render {

// What the map session does with the feed's records. Every call is made on
// the message thread with a copy the consumer may keep.
class FeedConsumer {
public:
    virtual ~FeedConsumer() = default;
    virtual void takeHit(const FeedHitRecord&) {}
    virtual void takeSpan(const FeedSpanRecord&) {}
    virtual void takeRegion(const FeedRegion&) {}
    virtual void takeFrame(const FeedFrame&) {}  // the live loudness track
    // Mismatch events reach takeMismatch only while the session captures;
    // otherwise they are only counted.
    virtual bool capturing() const { return true; }
    virtual void takeMismatch(const FeedMismatch&) {}
    virtual void takeWindow(const FeedWindow&) {}
    virtual void takeCapture(const FeedCapture&, std::span<const float>) {}
    virtual void takeTail(const TailCapture&) {}
    virtual void takeSnapshot(const OnsetSnapshot&) {}
};

struct FeedDrainCounts {
    std::uint64_t hits = 0;
    std::uint64_t spans = 0;
    std::uint64_t regions = 0;
    std::uint64_t frames = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t mismatchesIgnored = 0;  // drained while the session was not capturing
    std::uint64_t windows = 0;
    std::uint64_t captures = 0;
    std::uint64_t tails = 0;
    std::uint64_t snapshots = 0;
};

// Drains the hit, span, region, frame, mismatch, window, capture, tail and
// snapshot rings once each: at most the records present when the ring's turn comes, so
// a busy producer cannot keep the glue looping. Message thread; allocates
// (the capture scratch, once).
FeedDrainCounts drainAnalysisFeed(AnalysisFeed& feed, FeedConsumer& consumer);

}  // namespace kv6::render
