#pragma once
// The one way the editor reaches the community without blocking the message thread:
// every request is a lane on a two-thread pool whose result comes back to a callback on
// the message thread; the host also owns the community's download queue and a pool for
// share jobs, and tears all of them down in order.
#include "services/community/CommunityBackend.h"
#include "services/community/CommunityDownloadBackend.h"
#include "services/community/SharePipeline.h"
#include "services/store/DownloadCoordinator.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kv6::core::store::community {

inline constexpr const char* kThreadCommunityLanes = "kv6-t28";
inline constexpr const char* kThreadCommunityShares = "kv6-t29";

// Hands a call to the message thread; dropped when there is no message manager or it is
// quitting. Any thread.
void postThroughMessageManager(std::function<void()> call);

// The immediate answer of a get: compared by name, never by number.
enum class GetAnswer : std::uint8_t { started, needsSignIn, badId, notQueued };

class CommunityHost {
public:
    struct Nothing {};
    template <typename Answer>
    using Callback = std::function<void(CommunityStatus, Answer)>;
    using StatusCallback = std::function<void(CommunityStatus)>;
    // Hands a call to the message thread; the default posts through the message manager
    // and drops it when there is none or it is quitting.
    using Post = std::function<void(std::function<void()>)>;
    struct Folders {
        std::string library;    // the kit library: kits install into its "Community" child
        std::string downloads;  // staging files
    };

    // The store client (identity and requests) and its transport outlive the host. Empty
    // folders: the store's own. Message thread; starts no thread.
    CommunityHost(StoreTransport& transport, HttpStoreBackend& store, Folders folders = {}, Post post = {},
                  WaitClock& clock = steadyWaitClock(), CommunityDownloadBackend::Clock cacheClock = {});
    // shutdown, then the members. Message thread; blocks for the pools.
    ~CommunityHost();
    CommunityHost(const CommunityHost&) = delete;
    CommunityHost& operator=(const CommunityHost&) = delete;

    // Message thread; return at once; each callback runs later on the message thread,
    // at most once, never after shutdown began.
    void fetchCatalog(CatalogQuery query, Callback<CatalogPage> done);
    void fetchZem(std::string id, Callback<ZemDetail> done);
    void fetchCollection(std::string collectionId, Callback<CollectionPage> done);
    void getCollection(std::string collectionId, Callback<std::vector<std::string>> done);
    void like(std::string id, bool on, Callback<LikeAnswer> done);
    void rate(std::string id, int stars, Callback<RateAnswer> done);
    void report(std::string id, std::string reason, std::string note, StatusCallback done);
    void setHandle(std::string handle, Callback<std::string> done);
    void fetchMine(Callback<MineAnswer> done);
    void fetchAccountList(AccountList list, std::uint32_t page, std::uint32_t perPage, Callback<AccountListPage> done);
    void createCollection(CollectionFields fields, Callback<std::string> done);
    void unshare(std::string id, StatusCallback done);
    void unshareCollection(std::string collectionId, StatusCallback done);
    void deleteShare(std::string id, StatusCallback done);
    void deleteCollection(std::string collectionId, StatusCallback done);
    void fetchMatchSet(std::string drum, std::uint32_t descriptorVersion, Callback<MatchSet> done);

    // Starts getting one shared kit: the id checked (1 to 32 letters or digits), the
    // account signed in, then "community:" + id queued on the coordinator. Message
    // thread; takes jobsMutex and the coordinator's mutex; returns at once.
    GetAnswer getZem(const std::string& id);
    // Whether the store client holds an identity with a signature. Any thread.
    bool signedIn() const;

    // Once per host: the queue gets the download backend, the staging folder and the
    // "Community" install root. Any thread; takes jobsMutex, then the backend's and the
    // coordinator's mutex one after the other.
    void attachDownloads();
    // The id is queued and no longer failed. Any thread; takes jobsMutex.
    void markQueued(const std::string& id);
    std::set<std::string> queuedIds();
    std::set<std::string> failedIds();
    // The ids whose download ended installed, in this host's life. Any thread; takes jobsMutex.
    std::set<std::string> completedIds();

    // Runs one share on the share pool; progress (thinned) and the outcome come back on
    // the message thread, neither after shutdown began. Either callback may be empty.
    // Returns the job id, 1 for the host's first. Message thread; takes jobsMutex.
    std::uint64_t share(ShareJob job, std::function<void(ShareProgress)> progress,
                        std::function<void(ShareOutcome)> done);
    // Posts done(outcome) to the message thread; nothing for an empty callback. Any thread.
    void postOutcome(std::function<void(ShareOutcome)> done, ShareOutcome outcome);

    // Stops lanes, share jobs and the queue; drops every pending callback. Idempotent.
    // Message thread; blocks up to 4 s for lanes and 10 s for share jobs.
    void shutdown();

    HttpCommunityBackend backend;
    // The share jobs' retries and waits; tests shorten them.
    SharePolicy sharePolicy{3, 120, 5000, 2000};
    CommunityDownloadBackend downloads;
    DownloadCoordinator coordinator;

private:
    template <typename Answer, typename Operation>
    void runLane(Callback<Answer> done, Operation operation);
    template <typename Answer>
    void post(const Callback<Answer>& done, CommunityStatus status, Answer answer);
    // Queues "community:" + kit and marks it queued; false when the coordinator refuses.
    bool queueKit(const std::string& kit);
    void runStatusLane(StatusCallback done, std::function<CommunityStatus(std::atomic<bool>*)> operation);

    const Folders folders;
    const Post poster;
    std::atomic<bool> stopping{false};
    std::mutex jobsMutex;
    std::set<std::string> queued, failed, completed;                       // under jobsMutex
    std::uint64_t lastJobId = 0;                                           // under jobsMutex
    std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> shareJobs;  // under jobsMutex
    bool attached = false;                                                 // under jobsMutex
    juce::ThreadPool lanePool{2};
    juce::ThreadPool sharePool{2};
};

}  // namespace kv6::core::store::community
