#pragma once
// The road of a kit into a lane without blocking the message thread: the request
// gets a per-lane generation, the kit is decoded on the kit-load pool, its
// detector configurations are prepared there too, and the lane takes it on the
// message thread, publishing the instrument into the lane's cell. A newer
// request for the lane makes older ones stale; a stale load is dropped at the
// next check and never calls back.
#include "audio/sources/AudioFileCache.h"
#include "audio/voices/LaneInstruments.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::state {

enum class ZemLoadOrigin : std::int32_t { User = 0, Auto = 1, System = 2 };

struct ZemLoadOutcome {
    std::string message;  // empty on success
    bool noFile = false;  // failed, and the path is empty, missing or a folder
    std::int32_t failureSource = 0;
    std::int32_t failureCode = 0;

    bool ok() const noexcept { return message.empty(); }
};

struct ZemBuild {
    std::unique_ptr<Instrument> instrument;
    std::string reportText;
    std::vector<std::string> reportLines;
    std::int32_t reportValue = 0;
    core::SlotKitInfo kitInfo;
    std::string error;
    std::unique_ptr<detect::Al6> detectorConfig;
    std::unique_ptr<detect::Al6> detectorConfigAlt;
    std::int32_t articulation = 0;
    double requestTime = 0.0;
    double loadMillis = 0.0;
    double handoverMillis = 0.0;
    std::int32_t handoverRetries = 0;
    std::int32_t failureSource = 0;
    std::int32_t failureCode = 0;
    bool noFile = false;
};

struct LaneLoadState {
    std::atomic<std::uint32_t> loadGeneration{0};
    std::atomic<std::uint32_t> userLoadGeneration{0};
    std::uint32_t previewGeneration = 0;
    std::string pendingPreviewPath;
    double previewStartTime = 0.0;
};

// What the apply records of a lane's kit.
struct LaneKitRecord {
    std::string path;
    core::SlotKitInfo kitInfo;
    std::int32_t articulation = 0;
    std::uint32_t appliedGeneration = 0;
};

struct KitLoadHooks {
    // Runs a job on the one-thread kit-load pool (in order posted).
    std::function<void(std::function<void()>)> post;
    // True in input mode "Kit" (the parameter missing or at 1.5 or more).
    std::function<bool()> kitMode;
    // The session rate the instruments are built for.
    std::function<double()> sessionRate;
    // Resets the map session's kit-dependent state (pending re-analysis) for a new kit.
    std::function<void()> resetMapKitState;
};

inline constexpr std::int32_t kMaxHandoverRetries = 3;

class KitLoadRoad {
public:
    KitLoadRoad(voices::InstallSite& site, KitLoadHooks hooks);
    ~KitLoadRoad();

    using Done = std::function<void(ZemLoadOutcome)>;

    // Starts loading the kit file into the lane. A lane outside 0..5 calls done
    // at once with "load: lane out of range". done, when given, is called at most
    // once, on the message thread. Message thread; allocates.
    void loadZemAsync(int lane, const std::string& path, ZemLoadOrigin origin, Done done, int articulation = 0);

    // Starts a System load of the lane marked as an editor preview.
    // Message thread; allocates.
    void requestEditorPreview(int lane, const std::string& path, Done done);

    // True while a preview load of the lane is in flight (a later preview is parked then).
    // Message thread.
    bool previewInFlight(int lane, double nowMillis) const;

    LaneLoadState& loadState(int lane) { return loads[static_cast<std::size_t>(lane)]; }
    const LaneKitRecord& laneKit(int lane) const { return kits[static_cast<std::size_t>(lane)]; }
    std::uint64_t previewRequests() const noexcept { return previewRequestCount; }

    // The lane's apply: refuses a stale build, installs its instrument and
    // configurations into the lane's cell and records the kit. A failed build,
    // or an install that runs out of memory, reaches done as a failed outcome
    // and leaves the lane's previous kit playing. Message thread; locks, allocates.
    void applyZemBuild(int lane, std::uint32_t generation, std::shared_ptr<ZemBuild> build, const std::string& path,
                       Done& done);

private:
    struct Request;
    static void decode(std::shared_ptr<Request> request);
    void prepareZemHandover(std::shared_ptr<Request> request, std::shared_ptr<ZemBuild> build);
    bool current(const Request& request) const;

    voices::InstallSite& site;
    KitLoadHooks hooks;
    std::array<LaneLoadState, voices::kKitLanes> loads;
    std::array<LaneKitRecord, voices::kKitLanes> kits;
    bool previewRequestActive = false;
    std::uint64_t previewRequestCount = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE(KitLoadRoad)
};

// The outcome of a failed build: its error, failure numbers and noFile.
// Any thread, allocates.
ZemLoadOutcome failedOutcome(const ZemBuild& build);

}  // namespace kv6::state
