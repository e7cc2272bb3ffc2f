#pragma once
// TEST DOUBLE: a kit classifier with scripted verdicts and hits. No model
// exists, so the tests stand this in for the classifier's block step: each
// feed advances the expected block position as the real step does and posts
// the verdicts and hits scripted for the segment it is fed. Nothing here
// allocates after construction, so it can run under the real-time probe.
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
        bool isHit = false;
        detect::CandidateHeader verdict{};
        detect::HitEntry hit{};
    };

    explicit ScriptedKitClassifier(KitClassifierLink& link) : link_(link) { link_.feed = this; }
    ~ScriptedKitClassifier() override { link_.feed = nullptr; }

    // Ready, running, the same model loaded as requested, expecting a block at `position`.
    void makeReady(std::int64_t position) noexcept {
        link_.running.store(1);
        link_.readyState.store(KitClassifierLink::kReady);
        link_.loadedModel.store(kitModelKey("scripted"));
        link_.requestedModel.store(kitModelKey("scripted"));
        link_.expectedBlock.store(position);
    }

    // Scripts a verdict or a hit for the segment starting at `segment`; false when the script is full.
    bool scriptVerdict(std::int64_t segment, std::int32_t lane, const detect::CandidateHeader& verdict) noexcept {
        if (count_ >= kScript) return false;
        script_[static_cast<std::size_t>(count_++)] = Post{segment, lane, false, verdict, {}};
        return true;
    }
    bool scriptHit(std::int64_t segment, std::int32_t lane, const detect::HitEntry& hit) noexcept {
        if (count_ >= kScript) return false;
        script_[static_cast<std::size_t>(count_++)] = Post{segment, lane, true, {}, hit};
        return true;
    }

    void feed(const KitFeedBlock& block) noexcept override {
        ++feeds;
        last = block;
        for (std::int32_t i = 0; i < count_; ++i) {
            const Post& p = script_[static_cast<std::size_t>(i)];
            if (p.atSegment != block.segmentStart) continue;
            const auto lane = static_cast<std::size_t>(p.lane);
            const bool taken = p.isHit ? link_.hits[lane].post(p.hit) : link_.verdicts[lane].post(p.verdict);
            if (!taken) ++refusedPosts;
        }
        if (advance) link_.expectedBlock.store(block.segmentStart + block.length);
    }

    void mixToMono(const float* left, const float* right, std::int32_t length) noexcept override {
        static_cast<void>(left);
        static_cast<void>(right);
        static_cast<void>(length);
        ++monoMixes;
    }

    bool advance = true;
    std::int32_t feeds = 0;
    std::int32_t monoMixes = 0;
    std::int32_t refusedPosts = 0;
    KitFeedBlock last{};

private:
    KitClassifierLink& link_;
    std::array<Post, kScript> script_{};
    std::int32_t count_ = 0;
};

}  // namespace kv6::render::testing
