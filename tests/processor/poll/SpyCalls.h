/*
 * Stands in for the poll's real calls: each override turns its call into one string and hands it
 * to note, which appends it to a single log and can throw on a chosen entry. Calls that return a
 * value answer from public fields the test sets beforehand, or with a fixed false or
 * value-initialised result. A test then reads the log itself, or asks saw for an exact entry and
 * matching for a prefix. The log keeps call order and is not cleared here, so entries from several
 * polls add up unless the test clears it.
 */
#pragma once
// A poll call table that records every call by name (with its arguments where
// they matter), for the poll's tests.
#include "processor/poll/PollCalls.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kv6::poll::spy {

// Records every call by name (with its arguments where they matter).
struct SpyCalls final : PollCalls {
    std::vector<std::string> log;
    // Compared with the whole entry, arguments included: "rebuildEngine(1,0,1)" can match, the
    // bare "rebuildEngine" cannot. Left unset, nothing throws, as no entry is empty.
    std::string throwIn;  // the call that throws
    bool hasTomAnalysis = true;
    // Handed out by copy on each tomFitKey call; a test changes it between polls to present a
    // different key.
    TomFitKey key;
    bool stallReset = true;

    // Throws again each time the entry recurs, until throwIn is changed.
    void note(std::string what)
    {
        // Logged before the throw, so the failing call still shows up in the log.
        log.push_back(what);
        if (what == throwIn)
            throw std::runtime_error("spy failure");
    }

    void runPendingRestore(bool n) override { note(n ? "runPendingRestore(1)" : "runPendingRestore(0)"); }
    void updateHostDisplayParameterInfo() override { note("updateHostDisplay"); }
    void logBlockTiming() override { note("logBlockTiming"); }
    void pollAraPlayback() override { note("pollAraPlayback"); }
    void flushHostDisplayUpdate() override { note("flushHostDisplayUpdate"); }
    void araPlanWarmUp() override { note("araPlanWarmUp"); }
    void standaloneKitPassIfWanted() override { note("standaloneKitPassIfWanted"); }
    void pollInputMode() override { note("pollInputMode"); }
    std::array<PolarityLaneView, 6> polarityViews() override
    {
        note("polarityViews");
        return {};
    }
    // The argument is not recorded; the log shows only that the call was made, and when.
    void restorePolarity(const PolarityRestore&) override { note("restorePolarity"); }
    void logIrChange(std::int32_t sum) override { note("logIrChange(" + std::to_string(sum) + ")"); }
    void writeStatusLines() override { note("writeStatusLines"); }
    void refreshHostTimeMap() override { note("refreshHostTimeMap"); }
    void syncLaneArticulation(bool force) override { note(force ? "syncLaneArticulation(1)" : "syncLaneArticulation(0)"); }
    void pollDiagnostics() override { note("pollDiagnostics"); }
    void drainLoadMeter() override { note("drainLoadMeter"); }
    void blendWatch(double) override { note("blendWatch"); }
    void kitThresholdWatch() override { note("kitThresholdWatch"); }
    void logRenderCounters() override { note("logRenderCounters"); }
    void laneFilterWatch() override { note("laneFilterWatch"); }
    void sfFillPoll() override { note("sfFillPoll"); }
    void logInputSnapshot(double) override { note("logInputSnapshot"); }
    void logKitHealth(double) override { note("logKitHealth"); }
    void drainDecisionRing() override { note("drainDecisionRing"); }
    void logLaneTiming() override { note("logLaneTiming"); }
    void drainTriggerRing() override { note("drainTriggerRing"); }
    void logKitPathCounters() override { note("logKitPathCounters"); }
    // The flag is written as 1 or 0: (true, 7) gives "logSingleLaneOff(1,7)".
    void logSingleLaneOff(bool off, std::int64_t request) override
    {
        note("logSingleLaneOff(" + std::to_string(off ? 1 : 0) + "," + std::to_string(request) + ")");
    }
    // std::to_string writes a float with six decimals, so lane 2 with 0.5 is logged as
    // "prepareLaneIr(2,0.500000)"; an expected entry must spell it that way.
    void prepareLaneIr(int lane, float f) override { note("prepareLaneIr(" + std::to_string(lane) + "," + std::to_string(f) + ")"); }
    void selectLaneIr(int lane, std::int32_t s) override { note("selectLaneIr(" + std::to_string(lane) + "," + std::to_string(s) + ")"); }
    void collectRetired() override { note("collectRetired"); }
    void followHostWindow() override { note("followHostWindow"); }
    void pollSnapshot() override { note("pollSnapshot"); }
    std::uint32_t hostedFlags = 0;  // what the next takeHostedChangeFlags gives
    // Gives the flags once: the exchange leaves 0 for later calls until the test sets them again.
    // If note throws, the exchange is not reached and the flags stay.
    std::uint32_t takeHostedChangeFlags() override
    {
        note("takeHostedChangeFlags");
        return std::exchange(hostedFlags, 0u);
    }
    void mirrorHostedGains() override { note("mirrorHostedGains"); }
    void collectLaneSettings(int lane) override { note("collectLaneSettings(" + std::to_string(lane) + ")"); }
    // Flattens the loop pair into the last two numbers, with no spaces: (0, 4, {100, 200}) gives
    // "applyPendingRebuild(0,4,100,200)".
    void applyPendingRebuild(int lane, std::int64_t blocks, std::pair<std::int64_t, std::int64_t> loop) override
    {
        note("applyPendingRebuild(" + std::to_string(lane) + "," + std::to_string(blocks) + "," + std::to_string(loop.first) + "," +
             std::to_string(loop.second) + ")");
    }
    void rebuildEngine(int a, int b, int c) override
    {
        note("rebuildEngine(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")");
    }
    bool takeRebuildRequest() override
    {
        note("takeRebuildRequest");
        return false;
    }
    AraSession araSession() override
    {
        note("araSession");
        return {};
    }
    void takeRepassRequest() override { note("takeRepassRequest"); }
    void moveAraWindows(const AraWindows&, std::pair<std::int64_t, std::int64_t>) override { note("moveAraWindows"); }
    bool resetAfterAudioStall(std::int64_t) override
    {
        note("resetAfterAudioStall");
        return stallReset;
    }
    void logAudioStall() override { note("logAudioStall"); }
    void logStreamCounters() override { note("logStreamCounters"); }
    void applyPass() override { note("applyPass"); }
    bool tomsHaveAnalysis() override
    {
        note("tomsHaveAnalysis");
        return hasTomAnalysis;
    }
    TomFitKey tomFitKey() override
    {
        note("tomFitKey");
        return key;
    }
    void fitTomSplits(bool fit, std::int32_t reason) override
    {
        note("fitTomSplits(" + std::to_string(fit ? 1 : 0) + "," + std::to_string(reason) + ")");
    }
    void drainBlockHistory(double) override { note("drainBlockHistory"); }
    void logPassCounters() override { note("logPassCounters"); }
    void setReportedLatency(int samples, int reason) override
    {
        note("setReportedLatency(" + std::to_string(samples) + "," + std::to_string(reason) + ")");
    }

    // Needs the full entry: with "collectLaneSettings(3)" logged, saw("collectLaneSettings") is
    // false.
    bool saw(const std::string& what) const { return std::find(log.begin(), log.end(), what) != log.end(); }
    // Copies the entries that begin with the prefix, in call order and with repeats, so the
    // result's size counts the calls. End the prefix with "(" to pin one name: "logKit" takes in
    // both logKitHealth and logKitPathCounters.
    std::vector<std::string> matching(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& s : log)
            if (s.rfind(prefix, 0) == 0)
                out.push_back(s);
        return out;
    }
};

}  // namespace kv6::poll::spy
