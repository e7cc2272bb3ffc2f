#pragma once
// TEST DOUBLE: a kit classifier step with scripted hits. It owns a real
// classifier object (no model, no thread) whose lane FIFOs, markers and
// thresholds the pass reads; each feed posts the hits scripted for its
// segment into the FIFOs and, like an accepted block of the real step, sets
// lastFedBlock and expectedNextBlock. Nothing here allocates after
// construction, so it can run under the real-time probe.
#include "analysis/kitsense/KitClassifier.h"
#include "audio/pass/KitClassifierLink.h"

#include <array>
#include <cstdint>

namespace kv6::render::testing {

class ScriptedKitClassifier final : public KitClassifierFeed {
public:
    static constexpr std::int32_t kScript = 64;

    struct Post {
        std::int64_t atSegment = -1;
        std::int32_t lane = 0;
        kitsense::KitHitRecord hit{};
    };

    explicit ScriptedKitClassifier(KitClassifierLink& link) : link_(link)
    {
        link_.feed = this;
        link_.classifier = &classifier;
    }
    ~ScriptedKitClassifier() override
    {
        link_.feed = nullptr;
        link_.classifier = nullptr;
    }

    // A model is ready and its domain the expected one; the stream continues at `position`.
    void makeReady(std::int64_t position) noexcept
    {
        classifier.modelState.store(kitsense::KitClassifier::Ready);
        classifier.domainMatches.store(true);
        classifier.expectedNextBlock = position;
    }

    // Scripts a hit for the segment starting at `segment`; false when the script is full.
    bool scriptHit(std::int64_t segment, std::int32_t lane, const kitsense::KitHitRecord& hit) noexcept
    {
        if (count_ >= kScript)
            return false;
        script_[static_cast<std::size_t>(count_++)] = Post{segment, lane, hit};
        return true;
    }

    void feed(const KitFeedBlock& block) noexcept override
    {
        ++feeds;
        last = block;
        for (std::int32_t i = 0; i < count_; ++i) {
            const Post& p = script_[static_cast<std::size_t>(i)];
            if (p.atSegment != block.segmentStart)
                continue;
            if (classifier.laneFifos[static_cast<std::size_t>(p.lane)].insert(p.hit))
                ++classifier.hitsOverwritten;
            ++classifier.hitsInserted;
        }
        if (advance) {
            classifier.lastFedBlock = block.segmentStart;
            classifier.expectedNextBlock = block.segmentStart + block.length;
        }
    }

    void mixToMono(const float* left, const float* right, std::int32_t length) noexcept override
    {
        static_cast<void>(left);
        static_cast<void>(right);
        static_cast<void>(length);
        ++monoMixes;
    }

    kitsense::KitClassifier classifier;
    bool advance = true;  // false: the step refuses the blocks
    std::int32_t feeds = 0;
    std::int32_t monoMixes = 0;
    KitFeedBlock last{};

private:
    KitClassifierLink& link_;
    std::array<Post, kScript> script_{};
    std::int32_t count_ = 0;
};

}  // namespace kv6::render::testing
