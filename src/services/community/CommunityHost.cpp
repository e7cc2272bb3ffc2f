/*
 * Runs community requests away from the calling thread and hands results back through poster. A
 * request wraps one backend call in a lambda; runLane runs it on lanePool with a fresh answer and
 * stopping as its cancel flag, then post queues the callback. Kit downloads take another path:
 * attachDownloads sets up the coordinator once, queueKit enqueues a kit, and the coordinator's
 * callback files the id under completed or failed. Share jobs run on sharePool, with cancel flags
 * of their own kept in shareJobs. The id sets, the job map and attached are guarded by jobsMutex.
 */
#include "services/community/CommunityHost.h"

#include "platform/Threads.h"
#include "runtime/AppDataFolder.h"
#include "runtime/Paths.h"
#include "services/store/StoreHost.h"

#include <juce_events/juce_events.h>

namespace kv6::core::store::community {

void postThroughMessageManager(std::function<void()> call)
{
    // The lookup must not create a message manager: a call arriving while none exists is dropped
    // instead of bringing one to life on whatever thread this is.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return;
    juce::MessageManager::callAsync(std::move(call));
}

CommunityHost::CommunityHost(StoreTransport& transport, HttpStoreBackend& store, Folders f, Post p,
                             WaitClock& clock, CommunityDownloadBackend::Clock cacheClock)
    : backend(transport, store),
      downloads(backend, std::move(cacheClock)),
      coordinator(clock, 2000, 60000),
      folders(std::move(f)),
      poster(p ? std::move(p) : Post(postThroughMessageManager))
{
}

CommunityHost::~CommunityHost() { shutdown(); }

void CommunityHost::shutdown()
{
    // The exchange lets only the first caller through, so an explicit shutdown followed by the
    // destructor does the work once. It also comes before the flags are set, which share relies on
    // when it registers a job.
    if (stopping.exchange(true))
        return;
    {
        // The lock covers just the flag loop. A finishing share job takes jobsMutex to erase its
        // entry, and so does the download callback, so holding it during the waits below would
        // block the very work being waited for.
        const std::lock_guard<std::mutex> lock(jobsMutex);
        for (auto& [id, flag] : shareJobs)
            flag->store(true);
    }
    coordinator.stop();
    // Every lane's request takes `stopping` as its cancel flag, so none waits out the 4 s.
    (void) lanePool.removeAllJobs(true, 4000);
    (void) sharePool.removeAllJobs(true, 10000);
}

template <typename Answer>
void CommunityHost::post(const Callback<Answer>& done, CommunityStatus status, Answer answer)
{
    // The callback is copied into the closure, while status and answer are moved in and moved out
    // again when it runs, hence mutable. The closure is good for one run. An empty callback is
    // tested there, so lanes may pass one.
    poster([done, status = std::move(status), answer = std::move(answer)]() mutable {
        if (done)
            done(std::move(status), std::move(answer));
    });
}

template <typename Answer, typename Operation>
void CommunityHost::runLane(Callback<Answer> done, Operation operation)
{
    // After shutdown began the request is dropped without a callback; a caller must not wait for
    // done to learn that.
    if (stopping.load())
        return;
    lanePool.addJob([this, done = std::move(done), operation = std::move(operation)]() mutable {
        platform::setCurrentThreadName(kThreadCommunityLanes);
        // Value-initialised, so an operation that fails before writing still hands the callback a
        // defined answer. The status decides whether that answer means anything.
        Answer answer{};
        CommunityStatus status = operation(answer, &stopping);
        if (stopping.load())
            return;
        post<Answer>(done, std::move(status), std::move(answer));
    });
}

// Adapts requests that yield only a status to runLane, with Nothing filling the answer slot.
void CommunityHost::runStatusLane(StatusCallback done, std::function<CommunityStatus(std::atomic<bool>*)> operation)
{
    // The adapter calls the caller only when there is one: an empty callback is never invoked.
    Callback<Nothing> adapter = [done = std::move(done)](CommunityStatus s, Nothing) {
        if (done)
            done(std::move(s));
    };
    runLane<Nothing>(std::move(adapter),
                     [operation = std::move(operation)](Nothing&, std::atomic<bool>* cancel) { return operation(cancel); });
}

void CommunityHost::fetchCatalog(CatalogQuery query, Callback<CatalogPage> done)
{
    // The query is moved into the lambda because the lane runs after this method has returned. The
    // other requests capture their arguments by value for the same reason.
    runLane<CatalogPage>(std::move(done), [this, query = std::move(query)](CatalogPage& out, std::atomic<bool>* c) {
        return backend.fetchCatalog(query, out, c);
    });
}

void CommunityHost::fetchZem(std::string id, Callback<ZemDetail> done)
{
    runLane<ZemDetail>(std::move(done), [this, id = std::move(id)](ZemDetail& out, std::atomic<bool>* c) {
        return backend.fetchZem(id, out, c);
    });
}

void CommunityHost::fetchCollection(std::string id, Callback<CollectionPage> done)
{
    runLane<CollectionPage>(std::move(done), [this, id = std::move(id)](CollectionPage& out, std::atomic<bool>* c) {
        return backend.fetchCollection(id, out, c);
    });
}

void CommunityHost::like(std::string id, bool on, Callback<LikeAnswer> done)
{
    runLane<LikeAnswer>(std::move(done), [this, id = std::move(id), on](LikeAnswer& out, std::atomic<bool>* c) {
        return backend.like(id, on, out, c);
    });
}

void CommunityHost::rate(std::string id, int stars, Callback<RateAnswer> done)
{
    runLane<RateAnswer>(std::move(done), [this, id = std::move(id), stars](RateAnswer& out, std::atomic<bool>* c) {
        return backend.rate(id, stars, out, c);
    });
}

void CommunityHost::report(std::string id, std::string reason, std::string note, StatusCallback done)
{
    runStatusLane(std::move(done), [this, id = std::move(id), reason = std::move(reason),
                                    note = std::move(note)](std::atomic<bool>* c) {
        return backend.report(id, reason, note, c);
    });
}

void CommunityHost::setHandle(std::string handle, Callback<std::string> done)
{
    runLane<std::string>(std::move(done), [this, handle = std::move(handle)](std::string& out, std::atomic<bool>* c) {
        return backend.setHandle(handle, out, c);
    });
}

void CommunityHost::fetchMine(Callback<MineAnswer> done)
{
    runLane<MineAnswer>(std::move(done),
                        [this](MineAnswer& out, std::atomic<bool>* c) { return backend.fetchMine(out, c); });
}

void CommunityHost::fetchAccountList(AccountList list, std::uint32_t page, std::uint32_t perPage,
                                     Callback<AccountListPage> done)
{
    runLane<AccountListPage>(std::move(done), [this, list, page, perPage](AccountListPage& out, std::atomic<bool>* c) {
        return backend.fetchAccountList(list, page, perPage, out, c);
    });
}

void CommunityHost::createCollection(CollectionFields fields, Callback<std::string> done)
{
    runLane<std::string>(std::move(done), [this, fields = std::move(fields)](std::string& out, std::atomic<bool>* c) {
        return backend.createCollection(fields, out, c);
    });
}

void CommunityHost::unshare(std::string id, StatusCallback done)
{
    runStatusLane(std::move(done), [this, id = std::move(id)](std::atomic<bool>* c) { return backend.unshare(id, c); });
}

void CommunityHost::unshareCollection(std::string id, StatusCallback done)
{
    runStatusLane(std::move(done),
                  [this, id = std::move(id)](std::atomic<bool>* c) { return backend.unshareCollection(id, c); });
}

void CommunityHost::deleteShare(std::string id, StatusCallback done)
{
    runStatusLane(std::move(done), [this, id = std::move(id)](std::atomic<bool>* c) { return backend.deleteShare(id, c); });
}

void CommunityHost::deleteCollection(std::string id, StatusCallback done)
{
    runStatusLane(std::move(done),
                  [this, id = std::move(id)](std::atomic<bool>* c) { return backend.deleteCollection(id, c); });
}

void CommunityHost::fetchMatchSet(std::string drum, std::uint32_t version, Callback<MatchSet> done)
{
    runLane<MatchSet>(std::move(done), [this, drum = std::move(drum), version](MatchSet& out, std::atomic<bool>* c) {
        return backend.fetchMatchSet(drum, version, out, c);
    });
}

bool CommunityHost::signedIn() const { return !backend.identity().sig.empty(); }

// The checks run in a fixed order, so a malformed id gives badId even when nobody is signed in.
// The folders and the queue are set up only once a kit is really about to be queued.
GetAnswer CommunityHost::getZem(const std::string& id)
{
    if (!isPlainId(id))
        return GetAnswer::badId;
    if (!signedIn())
        return GetAnswer::needsSignIn;
    if (stopping.load())
        return GetAnswer::notQueued;
    attachDownloads();
    return queueKit(id) ? GetAnswer::started : GetAnswer::notQueued;
}

bool CommunityHost::queueKit(const std::string& kit)
{
    // The pack id carries the community prefix, but the callback captures the bare kit id, so the
    // three sets hold ids as the callers know them.
    const bool accepted =
        coordinator.enqueue(kCommunityPackPrefix + kit, {}, [this, kit](const std::string&, bool installed) {
            // Runs when the coordinator reports the end of the download. The id leaves queued and
            // enters completed or failed according to installed.
            const std::lock_guard<std::mutex> lock(jobsMutex);
            queued.erase(kit);
            (installed ? completed : failed).insert(kit);
        });
    if (accepted)
        markQueued(kit);
    return accepted;
}

void CommunityHost::attachDownloads()
{
    // Held for the whole setup, so a second thread arriving meanwhile waits and then finds a queue
    // that is ready, not one half attached.
    const std::lock_guard<std::mutex> lock(jobsMutex);
    if (attached)
        return;
    attached = true;
    // A folder given by the caller wins; an empty string selects the store's own. The same choice
    // is made for downloads below.
    const std::string library =
        folders.library.empty() ? StoreHost::libraryRoot().getFullPathName().toStdString() : folders.library;
    const std::string root = pathJoin(library, "Community");
    (void) juce::File(root).createDirectory();
    downloads.setInstallRoot(root);
    DownloadDirs dirs;
    dirs.downloadsDir =
        folders.downloads.empty() ? StoreHost::downloadsDir().getFullPathName().toStdString() : folders.downloads;
    // The coordinator gets the Community child as its library folder, the same root the download
    // backend installs into; the two must stay equal.
    dirs.libraryDir = root;
    coordinator.attach(&downloads, std::move(dirs), nullptr);
}

void CommunityHost::markQueued(const std::string& id)
{
    const std::lock_guard<std::mutex> lock(jobsMutex);
    queued.insert(id);
    // Queuing a failed kit again clears the failure, so a retry isn't shown as failed while it
    // waits.
    failed.erase(id);
}

std::set<std::string> CommunityHost::queuedIds()
{
    // The set is copied under the lock, so the caller gets a snapshot that later downloads don't
    // change.
    const std::lock_guard<std::mutex> lock(jobsMutex);
    return queued;
}

std::set<std::string> CommunityHost::completedIds()
{
    const std::lock_guard<std::mutex> lock(jobsMutex);
    return completed;
}

std::set<std::string> CommunityHost::failedIds()
{
    const std::lock_guard<std::mutex> lock(jobsMutex);
    return failed;
}

void CommunityHost::getCollection(std::string collectionId, Callback<std::vector<std::string>> done)
{
    if (stopping.load())
        return;
    // Done before the lane is added, because that lane queues kits and the coordinator needs its
    // backend and folders by then.
    attachDownloads();
    // Written out instead of going through runLane because the backend answers with a
    // CollectionDownload while the callback wants the list of queued ids.
    lanePool.addJob([this, id = std::move(collectionId), done = std::move(done)] {
        platform::setCurrentThreadName(kThreadCommunityLanes);
        CollectionDownload answer;
        const CommunityStatus status = backend.downloadCollection(id, answer, &stopping);
        std::vector<std::string> queuedNow;
        if (status.ok()) {
            // The items are handed over before the first kit is queued, since a download may begin
            // as soon as the coordinator accepts it.
            downloads.prime(answer.items);
            for (const DownloadItem& item : answer.items)
                if (queueKit(item.id))
                    queuedNow.push_back(item.id);
        }
        if (!stopping.load())
            post<std::vector<std::string>>(done, status, std::move(queuedNow));
    });
}

}  // namespace kv6::core::store::community

namespace kv6::core::store::community {

std::uint64_t CommunityHost::share(ShareJob job, std::function<void(ShareProgress)> progress,
                                   std::function<void(ShareOutcome)> done)
{
    // Zero means not set and is replaced by the current time in whole seconds: 90500 ms becomes
    // 90.
    if (job.sharedAt == 0)
        job.sharedAt = static_cast<std::uint64_t>(juce::Time::currentTimeMillis() / 1000);
    std::string staging = appDataFolder().getChildFile("Community Uploads").getFullPathName().toStdString();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t id = 0;
    {
        const std::lock_guard<std::mutex> lock(jobsMutex);
        id = ++lastJobId;
        shareJobs[id] = flag;
        // Checked under the mutex shutdown uses for its loop. Either that loop finds this flag in
        // the map or this line sees stopping, so no job slips between them uncancelled.
        if (stopping.load())
            flag->store(true);
    }
    // The job holds its own reference to flag, which keeps the raw pointers passed below valid
    // after the map entry is erased.
    sharePool.addJob([this, id, job = std::move(job), staging = std::move(staging), flag, progress = std::move(progress),
                      done = std::move(done)] {
        platform::setCurrentThreadName(kThreadCommunityShares);
        ShareProgressThrottle throttle(
            [] { return juce::Time::getMillisecondCounter(); },
            [this, &progress](const ShareProgress& report) {
                // The inner closure copies progress and the report, as the message thread may run
                // it after this job and its captures are gone.
                if (progress)
                    poster([progress, report] { progress(report); });
            },
            flag.get());
        const ShareOutcome outcome = SharePipeline::run(
            backend, job, staging, [&throttle](const ShareProgress& r) { throttle(r); }, flag.get(), sharePolicy);
        {
            const std::lock_guard<std::mutex> lock(jobsMutex);
            // Erased before the outcome is posted, so shareJobs lists only jobs that are waiting
            // or running.
            shareJobs.erase(id);
        }
        if (!stopping.load())
            postOutcome(done, outcome);
    });
    return id;
}

void CommunityHost::postOutcome(std::function<void(ShareOutcome)> done, ShareOutcome outcome)
{
    if (!done)
        return;
    poster([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

}  // namespace kv6::core::store::community
