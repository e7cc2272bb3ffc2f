/*
 * Turns per-frame lane probabilities into accepted drum hits by weighing peaks in the network's
 * output against proposals from a tree gate. For a frame n the record of n + 1 must already be
 * stored; the candidates are then picked and handed to the group check. A candidate is emitted at
 * once or vetoed, while a tree proposal waits in a short queue and is emitted only if no candidate
 * of its group replaces it. The level monitor keeps separate state and switches its group flags by
 * one stem's level against the mix.
 */
#include "analysis/kitsense/Verifier.h"

#include "analysis/kitsense/KitClassifier.h"

#include <algorithm>
#include <cmath>

namespace kv6::kitsense {

namespace {

// Half of the depth must be 1 before a veto is possible: 4 of the last 8 votes for group 0, 8 of
// 16 for groups 1 and 2. Groups 3 and 4 take no vote.
constexpr int kVoteDepth[kGroups] = {8, 16, 16, 0, 0};
constexpr double kMinProposedScore[kGroups] = {0.8, 0.6, 0.6, 0.0, 0.5};
constexpr double kMinPeakProbability[kGroups] = {0.0, 0.0, 0.0, 0.3, 0.1};
// Each clear level lies 2 dB above its set level. Between the two a flag keeps its value, so a
// ratio hovering around one limit does not toggle it.
constexpr double kFlagSetBelowDb[kGroups] = {-3.5, -5.5, -6.0, -8.0, -4.5};
constexpr double kFlagClearAboveDb[kGroups] = {-1.5, -3.5, -4.0, -6.0, -2.5};

bool laneInGroup(std::int32_t lane, int g) noexcept { return lane >= 0 && lane < 6 && groupOfLane(lane) == g; }

}  // namespace

double scoreEnsemble(const kitmodels::TreeEnsemble& ensemble, const float* x) noexcept
{
    double s = ensemble.base;
    for (std::int32_t t = 0; t < ensemble.treeCount; ++t) {
        const kitmodels::TreeRecord& tree = ensemble.trees[t];
        if (tree.nodes == nullptr || tree.nodeCount <= 0)
            continue;
        std::int32_t i = 0;
        // The parser checked that children follow their parent, so the walk ends.
        while (tree.nodes[i].isLeaf == 0) {
            const kitmodels::TreeNode& node = tree.nodes[i];
            const float v = x[node.feature];
            // A NaN fails the comparison and would end up on the right without this test; the node
            // stores its own branch for it.
            const bool left = std::isnan(v) ? node.missingGoesLeft != 0 : static_cast<double>(v) <= node.splitValue;
            i = left ? node.left : node.right;
        }
        s += tree.nodes[i].leafValue;
    }
    return 1.0 / (1.0 + std::exp(-s));
}

void VerifierState::reset() noexcept
{
    // kNever lies so far back that a distance test such as n - lastEmitted >= 4 passes from frame
    // 0. Zeroing a counter is enough to empty a ring, because lookups stop at oldestVisible.
    for (GroupState& g : groups) {
        g.gateHistory.fill(0.0f);
        g.gateBusy = 0;
        g.lastTreeAccept = g.lastAux = g.lastEmitted = g.lastFlushed = g.lastVeto = kNever;
        g.strongPeaks.counter = g.candidatePeaks.counter = g.auxPeaks.counter = 0;
        g.voteCounter = g.scoreCounter = 0;
        g.treePending = 0;
        g.pendingCount = 0;
    }
    for (FrameRecord& r : frames)
        r.fill(0.0f);
    frameCount = 0;
    lastStrong.fill(kNever);
    lastCandidate.fill(kNever);
    globalPeaks.counter = 0;
    zeroRecord.fill(0.0f);
    vetoCount = flushCount = 0;
}

std::int32_t VerifierState::pickCandidates(std::int64_t n, std::int32_t* lanesOut) noexcept
{
    std::int32_t found = 0;
    const FrameRecord& now = record(n);
    const FrameRecord& next = record(n + 1);
    for (int l = 0; l < 6; ++l) {
        const float v = now[static_cast<std::size_t>(l)];
        const float prev = n > 0 ? record(n - 1)[static_cast<std::size_t>(l)] : zeroRecord[static_cast<std::size_t>(l)];
        // The test is strict towards the past only: 0.5, 0.9, 0.9 over a lower threshold gives one
        // candidate, at the first 0.9, since the second is not above its predecessor.
        if (v >= thresholds[static_cast<std::size_t>(l)] && v > prev && v >= next[static_cast<std::size_t>(l)] &&
            n - lastCandidate[static_cast<std::size_t>(l)] >= 2) {
            lastCandidate[static_cast<std::size_t>(l)] = n;
            lanesOut[found++] = l;
            groups[static_cast<std::size_t>(groupOfLane(l))].candidatePeaks.push(n);
            globalPeaks.push(n);
        }
    }
    return found;
}

void VerifierState::groupFeatures(int g, std::int64_t n, float* out) noexcept
{
    const std::int64_t N = frameCount;
    const GroupState& group = groups[static_cast<std::size_t>(g)];
    const FrameRecord& now = record(n);
    for (int k = 0; k < 11; ++k)
        out[k] = now[static_cast<std::size_t>(k)];
    for (int k = 0; k < 11; ++k) {
        float m = record(std::max<std::int64_t>(n - 2, 0))[static_cast<std::size_t>(k)];
        for (std::int64_t f = std::max<std::int64_t>(n - 2, 0); f <= N; ++f)
            m = std::max(m, record(f)[static_cast<std::size_t>(k)]);
        out[11 + k] = m;
    }
    // The last 1,000 frames up to the newest.
    const std::int64_t E = std::min(n + 2, N + 1);
    const std::int64_t first = std::max<std::int64_t>(E - 1000, 0);
    std::int32_t o = 0;
    float mainMax = -1.0f;
    float secondaryMax = -1.0f;
    for (std::int64_t f = first; f < E; ++f) {
        const auto slot = static_cast<std::size_t>(f % kGroupRing);
        mainMax = std::max(mainMax, group.mainRing[slot]);
        secondaryMax = std::max(secondaryMax, group.secondaryRing[slot]);
        scratch[static_cast<std::size_t>(o++)] = group.secondaryRing[slot];
    }
    out[22] = mainMax;
    out[23] = secondaryMax;
    if (o == 0) {
        out[24] = 0.0f;
    } else {
        // The 99th percentile, interpolated: 1,000 values give p = 989.01, so the result lies 1%
        // of the way from sorted value 989 to 990, counted from zero.
        const double p = (o - 1) * 0.99;
        const auto i = static_cast<std::int32_t>(std::floor(p));
        const double f = p - i;
        float* begin = scratch.data();
        std::nth_element(begin, begin + i, begin + o);
        const double a = begin[i];
        double b = a;
        // nth_element leaves nothing smaller than element i behind it, so the tail's minimum is
        // the next sorted value, without a full sort.
        if (i + 1 < o)
            b = *std::min_element(begin + i + 1, begin + o);
        out[24] = static_cast<float>(f >= 0.5 ? b - (b - a) * (1.0 - f) : a + (b - a) * f);
    }
    out[25] = group.strongPeaks.countIn(n - 1, n + 1) > 0 ? 1.0f : 0.0f;
    std::int64_t sum50 = 0;
    for (int h = 0; h < kGroups; ++h) {
        out[26 + h] = static_cast<float>(groups[static_cast<std::size_t>(h)].strongPeaks.countIn(n - 20, n));
        sum50 += groups[static_cast<std::size_t>(h)].strongPeaks.countIn(n - 50, n);
    }
    out[31] = static_cast<float>(sum50);
    // Starts at n - 2 because out[25] already covers n - 1 and n. With no such peak, kNever makes
    // the distance huge and the cap gives 100.
    out[32] = static_cast<float>(std::min<std::int64_t>(100, n - group.strongPeaks.newestAtOrBefore(n - 2)));
}

void VerifierState::verifyGroup(int g, std::int64_t n, const std::int32_t* lanes, std::int32_t laneCount,
                                const EmitSink& sink) noexcept
{
    GroupState& group = groups[static_cast<std::size_t>(g)];
    const auto gi = static_cast<std::size_t>(g);

    // 1. Vote over the newest vote bytes.
    bool vote = true;
    if (g <= 2) {
        const int d = kVoteDepth[g];
        vote = false;
        if (group.voteCounter >= d) {
            int sum = 0;
            for (int i = 1; i <= d; ++i)
                sum += group.votes[static_cast<std::size_t>((group.voteCounter - i) % 64)];
            vote = sum >= 0.5 * d;
        }
    }

    // 2. Flush proposals older than two frames.
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < group.pendingCount; ++i) {
        const auto s = static_cast<std::size_t>(i);
        // A proposal for frame 100 survives n = 101 and 102 and goes out at n = 103. Flushing
        // comes before step 3, so a candidate at 103 can no longer discard it.
        if (group.pendingFrames[s] < n - 2) {
            group.lastFlushed = group.pendingFrames[s];
            ++flushCount;
            EmitCandidate c;
            c.group = g;
            c.frame = group.pendingFrames[s];
            c.score = group.pendingScores[s];
            c.extra = trees != nullptr && trees[g] != nullptr ? trees[g]->threshold : -1.0f;
            c.lane = -1;
            c.direct = 0;
            c.afterVeto = group.pendingFlags[s];
            if (sink.classifier != nullptr)
                sink.classifier->emitHit(c, sink.toResultRing, sink.tag);
        } else {
            const auto k = static_cast<std::size_t>(kept++);
            group.pendingFrames[k] = group.pendingFrames[s];
            group.pendingScores[k] = group.pendingScores[s];
            group.pendingFlags[k] = group.pendingFlags[s];
        }
    }
    group.pendingCount = kept;

    // 3. A candidate of the group discards what is still pending.
    bool own = false;
    for (std::int32_t i = 0; i < laneCount; ++i)
        own = own || laneInGroup(lanes[i], g);
    bool fresh = true;
    // Clearing fresh rules out both kinds of veto below, so the candidate is emitted in the
    // proposal's place.
    if (group.pendingCount > 0 && own) {
        group.pendingCount = 0;
        fresh = false;
    }

    const auto auxShare = [&](std::int64_t& k, std::int64_t& c) {
        k = group.auxPeaks.countIn(n - 200, n);
        c = group.candidatePeaks.countIn(n - 200, n);
    };

    // 4. Candidates.
    bool emitted = false;
    bool kickScored = false;
    double t = 0.0;
    for (std::int32_t i = 0; i < laneCount; ++i) {
        const std::int32_t l = lanes[i];
        if (!laneInGroup(l, g))
            continue;
        const bool en = groupEnabled[gi] != 0;
        if (g == 0 && fresh && en && !kickScored && trees != nullptr && trees[5] != nullptr) {
            float x[33];
            groupFeatures(0, n, x);
            t = scoreEnsemble(*trees[5], x);
            kickScored = true;
        }
        const double tl = g == 0 && fresh && en ? t : 0.0;
        // A disabled group is not weak, so only nearness to a flushed hit can stop its candidates.
        const bool weak = en && (g != 0 || tl < 0.5);
        bool veto = vote && weak && fresh;
        bool skipToEight = false;
        if ((g == 1 || g == 4) && veto) {
            std::int64_t k = 0;
            std::int64_t c = 0;
            auxShare(k, c);
            // The veto needs aux peaks to back it, at least a quarter of the candidates over 200
            // frames: with c = 10, k = 2 lifts it (2 < 2.5) and k = 3 keeps it. Zero is tested
            // apart because 0 < 0 fails when c is 0 too.
            if (k == 0 || static_cast<double>(k) < 0.25 * static_cast<double>(c)) {
                veto = false;
                skipToEight = true;
            }
        }
        if (!skipToEight) {
            // The range ends before n, so the candidate being judged does not count towards the
            // three.
            if (veto && group.candidatePeaks.countIn(n - 20, n) >= 3)
                veto = false;
            if (g == 4 && veto) {
                float most = 0.0f;
                for (std::int64_t f = std::max<std::int64_t>(n, 1) - 1; f <= n + 1; ++f)
                    most = std::max(most, record(f)[static_cast<std::size_t>(l)]);
                if (most >= 0.98f)
                    veto = false;
                if (globalPeaks.countIn(n - 50, n) >= 18)
                    veto = false;
            }
            if (g == 0 && veto && groups[0].candidatePeaks.countIn(n - 50, n) >= 4)
                veto = false;
        }
        // Only a veto from the rules above refreshes lastVeto. The second branch prevents a double
        // hit: after the flush of frame 100, a candidate at 103 is dropped because 3 < 4.
        if (veto)
            group.lastVeto = n;
        else if (fresh && n - group.lastFlushed < 4)
            veto = true;
        if (veto) {
            ++vetoCount;
            continue;
        }
        EmitCandidate c;
        c.group = g;
        c.frame = n;
        c.score = record(n)[static_cast<std::size_t>(l)];
        c.extra = -1.0f;
        c.lane = l;
        c.direct = 1;
        c.afterVeto = 0;
        if (sink.classifier != nullptr)
            sink.classifier->emitHit(c, sink.toResultRing, sink.tag);
        emitted = true;
    }
    // Must precede step 7, where a hit at n keeps a proposal for the same frame out of the queue.
    if (emitted)
        group.lastEmitted = n;

    // 6. A vote byte from the newest tree scores.
    if (g <= 2 && own) {
        // Only a frame with a candidate adds a vote, which says whether a tree score at n - 1 or n
        // reached 0.5. With no score there, best stays -1 and the vote is 0. Step 1 has already
        // run, so the vote first counts in a later call.
        double best = -1.0;
        for (std::int64_t c = group.scoreCounter - 1; c >= std::max<std::int64_t>(group.scoreCounter - 3, 0); --c) {
            const auto s = static_cast<std::size_t>(c % 3);
            if (group.scoreFrames[s] < n - 1)
                break;
            if (group.scoreFrames[s] > n)
                continue;
            best = std::max(best, group.scores[s]);
        }
        group.votes[static_cast<std::size_t>(group.voteCounter % 64)] = best >= 0.5 ? 1 : 0;
        ++group.voteCounter;
    }

    // 7. The tree gate's proposal.
    if (group.treePending != 0 && group.treePendingFrame == n) {
        group.treePending = 0;
        bool queue = groupEnabled[gi] != 0 && n - group.lastEmitted >= 4;
        if (queue && g == 1) {
            std::int64_t k = 0;
            std::int64_t c = 0;
            auxShare(k, c);
            queue = k >= 1 && static_cast<double>(k) >= 0.25 * static_cast<double>(c);
        }
        if (queue && g == 3)
            queue = globalPeaks.countIn(n - 50, n) < 8;
        if (queue && g == 2)
            queue = group.candidatePeaks.countIn(n - 20, n) < 3;
        if (queue && g != 3)
            queue = group.treePendingScore >= kMinProposedScore[g];
        if (queue && (g == 3 || g == 4)) {
            float most = 0.0f;
            for (std::int64_t f = std::max<std::int64_t>(n, 2) - 2; f <= n + 1; ++f) {
                const FrameRecord& r = record(f);
                most = std::max(most, g == 3 ? r[3] : std::max(r[4], r[5]));
            }
            queue = most >= kMinPeakProbability[g];
        }
        if (queue && group.pendingCount < 8) {
            const auto k = static_cast<std::size_t>(group.pendingCount++);
            group.pendingFrames[k] = n;
            group.pendingScores[k] = group.treePendingScore;
            // The flag is 1 when step 4's own rules vetoed a candidate at n or n - 1; the flush
            // passes it on as afterVeto.
            group.pendingFlags[k] = n - group.lastVeto < 2 ? 1 : 0;
        }
    }
}

void LevelRatioMonitor::update(const float* mix, const float* lastStem, std::int32_t count) noexcept
{
    if (mix == nullptr || lastStem == nullptr || count <= 0)
        return;
    double a = 0.0;
    double b = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        a += static_cast<double>(mix[i]) * mix[i];
        b += static_cast<double>(lastStem[i]) * lastStem[i];
    }
    a /= count;
    b /= count;
    // A mix block with a mean square below 1e-8 (-80 dB) changes nothing, total included, so
    // silence neither moves the ratio nor shortens the start-up wait.
    if (a < 1e-8)
        return;
    // With count = 441 and timeConstant = 44100, e is exp(-0.0025), about 0.9975, so the block
    // weighs about 0.25%. Both averages start at zero and share e, so the start-up bias cancels in
    // their ratio.
    const double e = std::exp(count / (-4.0 * timeConstant));
    meanSquare[0] = e * meanSquare[0] + (1.0 - e) * a;
    meanSquare[1] = e * meanSquare[1] + (1.0 - e) * b;
    total += count;
    // The flags hold still until two time constants of counted samples have passed, 88,200 by
    // default.
    if (2.0 * timeConstant > static_cast<double>(total) || meanSquare[0] <= 0.0)
        return;
    ratioDb = 10.0 * std::log10(std::max(1e-15, meanSquare[1]) / meanSquare[0]);
    for (int g = 0; g < kGroups; ++g) {
        auto& flag = enabled[static_cast<std::size_t>(g)];
        if (flag != 0 && ratioDb > kFlagClearAboveDb[g])
            flag = 0;
        else if (flag == 0 && ratioDb < kFlagSetBelowDb[g])
            flag = 1;
    }
}

}  // namespace kv6::kitsense
