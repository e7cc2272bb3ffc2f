/*
 * Plays the processor's part for the workflow on a single thread: most overrides answer from
 * public fields that a test sets beforehand, and requests to the processor are mostly counted or
 * stored for the test to inspect. Work handed over through addPoolJob and postToMessageThread is
 * only queued, and runAll later drains both queues on the calling thread. The test therefore
 * decides when background work and its follow-up calls happen. Time is a plain field too, so it
 * stands still until the test moves it.
 */
#pragma once
// A workflow host that records what the standalone workflow asks of the
// processor; pool jobs and posted calls wait in queues until the caller runs
// them. For the workflow's tests and benchmarks.
#include "standalone/Workflow.h"

#include "analysis/map/session/MapSession.h"
#include "analysis/map/DrumScanSettings.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kv6::standalone::fakes {

// Not final: the kit pass's tests route the kit-pass members to a real kit pass room.
class RecordingHost : public WorkflowHost {
public:
    bool standalone = true;
    double rate = 48000.0;
    float mode = 0.0f;  // Drum
    bool hasMode = true;
    int lane = 0;
    int rtWorkerStarts = 0;
    int rebuilds = 0;
    int polls = 0;
    // Holds the last sample count reported; -1 means nothing has been reported yet, which keeps
    // that apart from a report of 0.
    int latency = -1;
    // Each entry shares ownership of its buffer, so a retired buffer stays alive until the test
    // clears the list or the host goes.
    std::vector<std::pair<std::shared_ptr<const void>, std::int64_t>> retired;
    std::deque<std::function<void()>> jobs;
    std::deque<std::function<void()>> messages;
    double clock = 1000.0;
    map::MapSession session;
    block::StandaloneFeed playerFeed;
    prepare::ExportDeviceHold hold;
    std::int32_t filterLane = -1;

    bool isStandalone() override { return standalone; }
    bool preparedFlag = true;
    bool prepared() override { return preparedFlag; }
    double preparedSampleRate() override { return rate; }
    std::int32_t preparedBlockSize() override { return 256; }
    bool ara = false;
    bool araBound() override { return ara; }
    // Writes the value even when hasMode is false, so only the return value tells whether there is
    // a mode.
    bool inputModeValue(float& value) override
    {
        value = mode;
        return hasMode;
    }
    std::map<std::string, float> params;
    // Leaves value untouched for an unknown id, unlike inputModeValue.
    bool parameterValue(const char* id, float& value) override
    {
        const auto it = params.find(id);
        if (it == params.end())
            return false;
        value = it->second;
        return true;
    }
    // Value cells by id; an id without one is asked through params.
    std::map<std::string, std::atomic<float>> cells;
    // A std::map does not move its nodes, so a returned pointer stays valid while other ids are
    // added.
    const std::atomic<float>* parameterCell(const char* id) override
    {
        const auto it = cells.find(id);
        return it != cells.end() ? &it->second : nullptr;
    }
    int inputLane() override { return lane; }
    int kitModeLane() override { return lane; }
    void ensureRtWorker() override { ++rtWorkerStarts; }
    void releaseRtWorkerHold() override {}
    void snapshotLaneSettings(int, map::StandaloneSnapshot& out) override
    {
        // A rate of 0 or below becomes 44100, so the settings can still be built for a host
        // without a rate.
        kv6::test::drumScanSettings(out, rate > 0.0 ? rate : 44100.0);
        out.startFrame = 777;  // the load starts from frame 0 whatever the snapshot says
    }
    render::LaneEffectsSettings filters{};
    void buildLaneFilterSettings(int, render::LaneEffectsSettings& out) override { out = filters; }
    // Returned by reference: what the workflow writes lands in filterLane, where the test can read
    // it.
    std::int32_t& repassLane() override { return filterLane; }
    map::MapSession& mapSession() override { return session; }
    void rebuildEngine() override { ++rebuilds; }
    std::int64_t lookAheadRequest() override { return 3840; }
    // Finishes in the same call by copying the look-ahead length into the session, so a caller
    // never sees the lane as pending.
    bool serviceLanePending() override
    {
        session.mapLookAhead = session.lookAhead.length;
        return false;
    }
    bool zeroLatency() override { return false; }
    std::int64_t addedLatency() override { return 64; }
    void setReportedLatency(int samples, int) override { latency = samples; }
    void pollStandaloneWorkflow() override { ++polls; }
    block::StandaloneFeed& feed() override { return playerFeed; }
    prepare::ExportDeviceHold& deviceHold() override { return hold; }
    void retireBuffer(std::shared_ptr<const void> buffer, std::int64_t stamp) override
    {
        retired.emplace_back(std::move(buffer), stamp);
    }
    void lockCallback() override {}
    void unlockCallback() override {}
    void resetHitTable() override {}
    void addPoolJob(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    // Returns true although the call has not run yet; whatever it captures must live until runAll
    // reaches it.
    bool postToMessageThread(std::function<void()> call) override
    {
        messages.push_back(std::move(call));
        return true;
    }
    double nowMs() override { return clock; }
    KitPassView pass;
    int kitPassClears = 0;
    KitPassView kitPassView() override { return pass; }
    std::array<LaneKitCandidates, 6> candidates;
    bool candidatesStored = false;
    bool passMatches = false;
    // One flag covers all lanes. With it set, lane must be 0 to 5, since the index is not checked.
    LaneKitCandidates* kitCandidates(int lane) override
    {
        return candidatesStored ? &candidates[static_cast<std::size_t>(lane)] : nullptr;
    }
    bool kitPassMatches(int) override { return passMatches; }
    void clearKitPassForNewTrack() override { ++kitPassClears; }
    bool tagsActive = false;
    std::vector<std::pair<std::string, std::string>> tags;
    bool crashTagsActive() override { return tagsActive; }
    void setCrashTag(const char* key, const juce::String& value) override { tags.emplace_back(key, value.toStdString()); }
    std::int32_t starts = 1;
    double devRate = 48000.0;
    std::int32_t devBlock = 256;
    std::int32_t deviceStarts() override { return starts; }
    double deviceRate() override { return devRate; }
    std::int32_t deviceBlock() override { return devBlock; }

    // Every queued job, then every posted call.
    void runAll()
    {
        // Each job is moved out and popped before it runs, so it may queue further jobs, and those
        // run in this same loop.
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        // A job queued by one of these calls waits for the next runAll, because the job loop is
        // already over.
        while (!messages.empty()) {
            auto call = std::move(messages.front());
            messages.pop_front();
            call();
        }
    }
};

}  // namespace kv6::standalone::fakes
