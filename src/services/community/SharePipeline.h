#pragma once
// One share of a kit, start to end: read and check the kit, reserve an upload, write
// the public copy, upload it, ask for it to be published and wait until it is live.
// Every failure becomes an outcome; the user's kit is only read.
#include "services/community/CommunityBackend.h"
#include "services/community/ShareRead.h"
#include "services/community/UploadCopy.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv6::core::store::community {

struct ShareJob {
    std::string kitPath;
    std::string name;  // empty: the kit's own display name
    std::string drum;  // empty: the kit's own drum word
    std::string description;
    std::vector<std::string> tags;
    std::uint32_t previewArt = 0;
    std::uint32_t descriptorVersion = 0;
    std::vector<float> descriptor;
    std::string collectionId;
    std::uint64_t sharedAt = 0;  // 0: the time of the share call
    std::string zemId;           // empty: a new share, or the kit's own record's
};

enum class ShareStep : std::uint8_t {
    Preparing = 0,
    Reserving = 1,
    Copying = 2,
    Uploading = 3,
    Completing = 4,
    Processing = 5,
    Live = 6,
    Refused = 7,
    Failed = 8,
    Cancelled = 9,
};

struct ShareProgress {
    ShareStep stage = ShareStep::Preparing;
    std::uint64_t done = 0, total = 0;  // bytes, in stage Uploading only

    friend bool operator==(const ShareProgress&, const ShareProgress&) = default;
};

struct ShareOutcome {
    ShareStep kind = ShareStep::Failed;  // Processing to Cancelled
    CommunityStatus status;
    std::uint8_t reason = 0;  // the kit read's status, or the copy's reason
    std::string detail;       // the kit read's uncleaned area
    std::string zemId;
    std::uint64_t version = 0;
    std::vector<CleaningNote> notes;
    std::optional<Refusal> refusal;  // kind Refused only
};

struct SharePolicy {
    std::int32_t putAttempts = 3;
    std::int32_t statusPolls = 120;
    std::int64_t pollDelayMs = 5000;
    std::int64_t retryDelayMs = 2000;
};

class SharePipeline {
public:
    using Progress = std::function<void(const ShareProgress&)>;
    // Blocks for the whole share, on the job's thread; `cancel` may be null. Waits sleep
    // in slices of at most 20 ms and see the flag. Allocates, blocks on disk and network.
    static ShareOutcome run(CommunityBackend& backend, const ShareJob& job, const std::string& stagingFolder,
                            const Progress& progress, std::atomic<bool>* cancel, const SharePolicy& policy);
};

// Thins a job's progress to one report per stage per 100 ms; stage changes and reports
// whose done equals total always pass. The job's thread only; no lock.
class ShareProgressThrottle {
public:
    using Clock = std::function<std::uint32_t()>;  // a millisecond counter that may wrap
    using Forward = std::function<void(const ShareProgress&)>;
    ShareProgressThrottle(Clock clock, Forward forward, std::atomic<bool>* cancel);
    void operator()(const ShareProgress& report);

private:
    Clock clock;
    Forward forward;
    std::atomic<bool>* cancel;
    ShareStep lastStage = ShareStep::Failed;
    std::uint32_t lastTime = 0;
};

}  // namespace kv6::core::store::community
