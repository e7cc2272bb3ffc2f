/*
 * Plays each mic through a LIVE-mode processor and scores its note-ons against the truth, then
 * prints the result beside Drum mode's scores. playLive makes one pass at one block size;
 * addLiveLane repeats it for each entry of LiveTotals::blocks and adds every score to the slot for
 * that block size and lane. The blocks have to be filled in first, since the other two vectors are
 * sized from them. Both printers only read the totals, so they come after the last lane has been
 * added.
 */
#include "LiveTiming.h"

#include "processor/block/HostPlayRig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace kv6::quality {
namespace {

// Nearest rank, without interpolation: 10 values at q 0.9 give 8.1 + 0.5, cut to index 8, the
// ninth smallest. The vector is taken by value because the sort reorders it. Signed values stay
// signed, so a high q gives the late end of the errors and not the largest magnitude.
double percentileOf(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// When error is set, the play stopped at the kit load: detections is empty and latency is still 0.
struct LivePlay {
    std::vector<Detection> detections;
    int latency = 0;
    std::string error;
};

// The mic once through a processor in LIVE mode at `block` frames, the
// transport playing from 0; the note-ons less the latency LIVE reports.
LivePlay playLive(const std::vector<float>& mic, double rate, int block, int lane, const std::string& kitPath)
{
    LivePlay out;
    hostplay::HostPlayer h(rate, block);
    h.setParameter("input.mode", 0.0f);
    h.tickPollEvery(hostplay::pollFrames(rate));
    h.prepare();
    out.error = h.loadKit(lane, kitPath);
    if (!out.error.empty())
        return out;
    out.latency = h.latency();
    // Only whole blocks are played: 480000 samples at 1024 frames make 468 blocks, or 479232
    // frames, and the last 768 are left out. addLiveLane repeats this rounding for the truth, so
    // the two must change together.
    const auto n = static_cast<std::int64_t>(mic.size()) / block * block;
    const std::vector<float> file(mic.begin(), mic.begin() + n);
    h.playFrom(file, 0);
    // The note-ons due up to the latency after the last block.
    h.stop((out.latency / block + 2) * block, n);
    for (const hostplay::Note& note : h.notesBetween(0))
        out.detections.push_back({note.frame - out.latency, static_cast<float>(note.velocity) / 127.0f});
    std::sort(out.detections.begin(), out.detections.end(), [](const Detection& a, const Detection& b) { return a.frame < b.frame; });
    return out;
}

}  // namespace

bool parseLiveBlocks(const std::string& list, std::vector<int>& blocks)
{
    // An empty result means two things: with "none" it is a valid request for no LIVE play and
    // returns true, while an empty string returns false. Text that is not a number reads as 0 and
    // fails the range check, as does the gap in "16,,64". After a failure the sizes read before
    // the bad one are still in blocks.
    blocks.clear();
    if (list == "none")
        return true;
    std::stringstream s(list);
    std::string item;
    while (std::getline(s, item, ',')) {
        const int b = std::atoi(item.c_str());
        if (b < 1 || b > 8192)
            return false;
        blocks.push_back(b);
    }
    return !blocks.empty();
}

std::string addLiveLane(LiveTotals& totals, const std::vector<float>& mic, double rate, int lane, const std::string& kitPath,
                        const std::vector<TruthHit>& truth, const std::array<std::vector<TruthHit>, kLanes>& all)
{
    // Resizing to the same size on later calls keeps what earlier tracks added, so the scores
    // build up over calls as long as blocks stays unchanged.
    totals.lanes.resize(totals.blocks.size());
    totals.latencies.resize(totals.blocks.size());
    for (std::size_t i = 0; i < totals.blocks.size(); ++i) {
        const LivePlay play = playLive(mic, rate, totals.blocks[i], lane, kitPath);
        // Block sizes already scored for this lane stay in the totals when a later one fails.
        if (!play.error.empty())
            return play.error;
        totals.latencies[i] = play.latency;
        std::vector<TruthHit> scored;
        // Hits in the unplayed tail are dropped from the truth, as they would otherwise count as
        // misses. The cut depends on the block size, so it is made anew in each round.
        const auto end = static_cast<std::int64_t>(mic.size()) / totals.blocks[i] * totals.blocks[i];
        for (const TruthHit& t : truth)
            if (t.onset < end)
                scored.push_back(t);
        totals.lanes[i][static_cast<std::size_t>(lane)].add(scoreLane(scored, play.detections, lane, all, rate));
    }
    return {};
}

void printLive(const LiveTotals& totals, const std::array<LaneScore, kLanes>& drum, const std::vector<int>& lanes)
{
    if (totals.blocks.empty())
        return;
    std::printf("\nLIVE beside Drum mode (first playback), note-ons less the reported latency, matched within +-10 ms:\n");
    std::printf("%-7s %20s", "", "DRUM");
    for (std::size_t i = 0; i < totals.blocks.size(); ++i)
        std::printf("   LIVE %4d fr, %3d smp  ", totals.blocks[i], totals.latencies.empty() ? 0 : totals.latencies[i]);
    std::printf("\n%-7s %6s %6s %6s", "lane", "F", "med", "p90");
    for (std::size_t i = 0; i < totals.blocks.size(); ++i)
        std::printf("   %6s %6s %6s  ", "F", "med", "p90");
    std::printf("   (ms, signed: note-on less latency less hit)\n");
    // The pooled row is built by adding up the lanes' scores, not by averaging the printed rows,
    // so a lane with many hits weighs more.
    LaneScore drumPooled;
    std::vector<LaneScore> livePooled(totals.blocks.size());
    const auto row = [&](const char* name, const LaneScore& d, const std::vector<const LaneScore*>& live) {
        std::printf("%-7s %6.3f %+6.2f %+6.2f", name, d.f(), d.medianError(), percentileOf(d.errorsMs, 0.9));
        for (const LaneScore* s : live)
            std::printf("   %6.3f %+6.2f %+6.2f  ", s->f(), s->medianError(), percentileOf(s->errorsMs, 0.9));
        std::printf("\n");
    };
    for (const int lane : lanes) {
        const auto k = static_cast<std::size_t>(lane);
        std::vector<const LaneScore*> live;
        for (std::size_t i = 0; i < totals.blocks.size(); ++i) {
            live.push_back(&totals.lanes[i][k]);
            livePooled[i].add(totals.lanes[i][k]);
        }
        drumPooled.add(drum[k]);
        row(kLaneNames[k], drum[k], live);
    }
    // The pointers are taken only here, once livePooled has its final contents; the vector was
    // sized up front and does not move afterwards.
    std::vector<const LaneScore*> pooled;
    for (const LaneScore& s : livePooled)
        pooled.push_back(&s);
    row("pooled", drumPooled, pooled);
}

void printLiveTargets(const std::vector<LiveTotals>& live, const std::vector<std::array<LaneScore, kLanes>>& drum,
                      const std::vector<int>& lanes)
{
    if (live.empty() || live.front().blocks.empty())
        return;
    // The worst F starts at 0, so a LIVE that beats Drum mode everywhere prints 0.000 below. The
    // two timing values are compared by magnitude but keep their sign, so the print shows whether
    // the worst case is early or late.
    double worstF = 0.0;
    double worstError = 0.0;
    double worstShift = 0.0;  // LIVE's median less Drum mode's on the same lane
    for (std::size_t kit = 0; kit < live.size() && kit < drum.size(); ++kit) {
        LaneScore d;
        for (const int lane : lanes)
            d.add(drum[kit][static_cast<std::size_t>(lane)]);
        // One round per block size. The Drum score d is pooled once per kit and serves as the
        // yardstick for each of them.
        for (const auto& perLane : live[kit].lanes) {
            LaneScore l;
            for (const int lane : lanes) {
                const LaneScore& s = perLane[static_cast<std::size_t>(lane)];
                const LaneScore& own = drum[kit][static_cast<std::size_t>(lane)];
                l.add(s);
                // A lane without a match has no timing to judge and is skipped here; it still
                // pulls the pooled F down through l. The shift below needs matches on both sides.
                if (s.matched > 0 && std::fabs(s.medianError()) > std::fabs(worstError))
                    worstError = s.medianError();
                const double shift = s.medianError() - own.medianError();
                if (s.matched > 0 && own.matched > 0 && std::fabs(shift) > std::fabs(worstShift))
                    worstShift = shift;
            }
            // With Drum mode at 0.950 and LIVE at 0.930 the gap is 0.020, above the 0.01 allowed,
            // so this one block size of one kit is enough for "NOT met".
            worstF = std::max(worstF, d.f() - l.f());
        }
    }
    std::printf("  LIVE pooled F within 0.01 of Drum mode's on every kit: %.3f below at most, %s\n", worstF,
                worstF <= 0.01 ? "met" : "NOT met");
    std::printf("  LIVE median signed error within +-0.3 ms on every lane and block size: %+.2f ms at most, %s\n", worstError,
                std::fabs(worstError) <= 0.3 ? "met" : "NOT met");
    std::printf("  LIVE median signed error within +-0.3 ms of Drum mode's on every lane and block size: %+.2f ms at most, %s\n",
                worstShift, std::fabs(worstShift) <= 0.3 ? "met" : "NOT met");
}

}  // namespace kv6::quality
