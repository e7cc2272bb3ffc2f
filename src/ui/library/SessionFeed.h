#pragma once
// What the editor's tick asks of the library's session feed: the capture key of a
// lane's recorded hits, the feed's request, the lane match board and the feed cache.
// The feed's worker and its ranking come with the library page; here are the
// records and the request operations the tick uses.
#include "analysis/physical/ScoringResults.h"
#include "library/core/IndexSnapshot.h"
#include "runtime/Fnv1a.h"
#include "ui/library/LaneZems.h"
#include "ui/library/LibraryFeedBuilder.h"
#include "ui/library/LibraryViews.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::library {

// Where the feed's keys (64-bit FNV-1a over whole words) start: a start of their own,
// not the usual basis.
inline constexpr std::uint64_t kFeedKeyStart = 0x14650fb0739d0383ull;

struct CapturedHit {
    std::int64_t frame = 0;
    float level = 0.0f;
};
using CapturedHits = std::vector<CapturedHit>;

// The hits the session recorded per lane, by input-mode class (0 not Kit mode, 1 Kit mode).
struct SessionCaptureSource {
    struct Slot {
        bool valid = false;
        std::uint64_t captureId = 0;
        std::uint64_t revision = 0;
    };
    struct Recording {
        std::uint8_t lane = 0;
        std::uint64_t captureId = 0;
        std::uint8_t modeClass = 0;
        CapturedHits hits;
        std::uint64_t tag = 0;
    };
    std::array<int, 2> generation{};
    std::array<std::array<Slot, 2>, 6> slots{};  // [lane][class]
    std::vector<Recording> recordings;
};

struct CaptureKey {
    std::uint64_t key = 0;
    std::optional<CapturedHits> hits;
    std::uint64_t tag = 0;
};

// The key of the lane's recording in that mode class and its hits when it exists;
// key 0 for a lane outside 0..5. Message thread; reads without a lock; allocates.
CaptureKey sessionCaptureKey(const SessionCaptureSource& source, int lane, std::uint8_t modeClass);

class LibraryViewModel;

// What one lane contributes to a rebuild, copied on the message thread.
struct LaneCapture {
    std::optional<physical::PhysicalDescriptor> descriptor;
    std::string kitPath;
    std::uint64_t articulation = 0;
    std::shared_ptr<const lib::Psr6> scores;
    std::shared_ptr<const lib::Psr6> similarity;
    std::vector<ZemEntry> extraRows;
    std::vector<ZemEntry> communityRows;
};

// Everything a rebuild reads of the session; immutable once built.
struct FeedCapture {
    lib::IndexSnapshot index;
    bool mapEnabled = true;
    std::shared_ptr<const lib::Bpsr6> batchScores;
    std::function<lib::FavEntry(const fmt::Hash16&)> favouriteLookup;  // synchronous rebuilds only
    std::shared_ptr<const std::vector<fmt::Hash16>> favouriteIds;
    bool hasBatchScores = false, hasLaneScores = false, hasLaneSimilarity = false;
    std::array<LaneCapture, 6> lanes;
    bool hasCommunityRows = false;
};

// A rebuild's answer: per lane the ranked rows, the recorded drum's place and the
// community rows.
struct FeedResult {
    bool mapEnabled = true;
    std::shared_ptr<const lib::Bpsr6> batchScores;
    std::optional<physical::PhysicalDescriptor> queryDescriptor;
    std::array<std::vector<ZemEntry>, 6> laneRows;
    std::array<bool, 6> anchorShown{};
    std::array<MapPoint, 6> anchor{};
    std::array<std::vector<ZemEntry>, 6> communityRows;
    bool hasCommunityRows = false;
};

// The lane context's drum class for the batch's recorded class value: 0..4 their own,
// 5 (the crash) the cymbals' 4, anything else 5.
int feedContextClass(std::int32_t batchClass) noexcept;

// A projected point in map units: 500 + kMapUnit x, 260 + kMapUnit y; the centre when
// either is not finite or too large to trust. Any thread.
MapPoint feedMapPoint(double px, double py) noexcept;

// Builds the result from a capture: the heavy part, normally on "kv6-t39". Stops
// between lanes when stopping() says so. Any thread; no lock; allocates.
FeedResult computeFeed(const FeedCapture& capture, const std::function<bool()>& stopping,
                       const LibraryModels& models = {});

// Writes a result into the model in one batch: one notification. Gives back the row
// lists it replaced, so the caller can free them off the message thread. Message thread.
std::vector<std::vector<ZemEntry>> applyFeed(FeedResult result, LibraryViewModel& model);

// A library feed: fills one library model from the session (per lane the kits that
// suit the lane's drum, ranked by the scoring results, with the recorded drum's place
// on the map), and the session feed's request side.
class LibrarySessionFeed {
public:
    // The twelve places the session's data comes from; every one may be empty.
    struct Hooks {
        std::function<lib::IndexSnapshot()> indexSnapshot;                                  // 0
        std::function<bool()> mapEnabled;                                                   // 1
        std::function<std::optional<physical::PhysicalDescriptor>(int lane)> laneDescriptor;  // 2
        std::function<lib::FavEntry(const fmt::Hash16&)> favouriteLookup;                   // 3
        std::function<std::shared_ptr<const std::vector<fmt::Hash16>>()> favouriteIds;    // 4
        std::function<std::string(int lane)> laneKitPath;                                   // 5
        std::function<std::uint64_t(int lane)> laneArticulation;                            // 6
        std::function<std::shared_ptr<const lib::Psr6>(int lane)> laneScores;              // 7
        std::function<std::shared_ptr<const lib::Bpsr6>()> batchScores;                     // 8
        std::function<std::shared_ptr<const lib::Psr6>(int lane)> laneSimilarity;          // 9
        std::function<std::vector<ZemEntry>(int lane)> laneExtraRows;                       // 10
        std::function<std::vector<ZemEntry>(int lane)> laneCommunityRows;                   // 11
    };

    LibrarySessionFeed() = default;
    explicit LibrarySessionFeed(Hooks h) : hooks(std::move(h)) {}
    // The editor's source table fills the hooks by position (its member k is hook k).
    explicit LibrarySessionFeed(const FeedSources& s);
    // Clears alive and takes this feed's models out of the builder: a result still on
    // the way is dropped. Message thread.
    virtual ~LibrarySessionFeed();
    LibrarySessionFeed(const LibrarySessionFeed&) = delete;
    LibrarySessionFeed& operator=(const LibrarySessionFeed&) = delete;

    std::function<void(LibraryViewModel&)> onApplied;
    Hooks hooks;
    std::shared_ptr<LibraryFeedBuilder> builder;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::set<LibraryViewModel*> pendingModels;
    // The tables the rows are ranked and placed with (tests give their own).
    LibraryModels models;

    // Captures the session and computes the model's rows on the builder (or at once
    // without one). Message thread; allocates.
    virtual void rebuild(LibraryViewModel& model);

    struct Job {
        std::uint64_t key = 0;
        std::uint64_t resultCount = 0;
        std::uint64_t serial = 0;
        lib::IndexSnapshot snapshot;
        std::optional<CapturedHits> hits;
        int lane = 0;
        bool pending = false;
    };

    // Hands the request to the worker unless the feed holds one with this key; the
    // lane is clamped to 0..5. Any thread; takes the feed's mutex, notifies after it.
    void post(std::uint64_t key, const lib::IndexSnapshot& snapshot, std::optional<CapturedHits> hits, int lane);

    std::mutex mutex;
    std::condition_variable wake;
    // Under mutex.
    bool hasRequest = false;
    std::uint64_t requestKey = 0;
    std::uint64_t requestSerial = 0;
    std::uint64_t resultCount = 0;
    std::uint64_t resultGeneration = 0;
    // The last result the worker made (opaque to the editor, which only hands it on).
    std::shared_ptr<const void> result;
    Job job;
};

// The lane match board: per lane the capture key, the lane's matches and the key
// they were made for.
struct LaneMatchBoard {
    struct Lane {
        bool hasCaptureKey = false;
        std::uint64_t captureKey = 0;
        std::shared_ptr<const lib::Psr6> matches;
        bool matchesReady = false;
        std::uint64_t matchesKey = 0;
    };
    // The work a lane waits for: its capture, the snapshot, the lane's kit.
    struct Job {
        int lane = 0;
        std::uint64_t key = 0;
        lib::IndexSnapshot snapshot;
        std::optional<CapturedHits> hits;
        std::string kitPath;
        std::uint8_t settingsByte = 0;
    };
    // What the editor's tick posts and reads per lane (under mutex).
    struct Request {
        bool hasKey = false;
        std::uint64_t key = 0;
        std::uint64_t baseKey = 0;
        std::int64_t timeMs = 0;
        std::optional<Job> job;
        // The result for `resultKey`: the lane's matches, best first.
        std::shared_ptr<const lib::Psr6> result;
        std::uint64_t resultKey = 0;
        std::uint64_t resultGeneration = 0;
        std::uint64_t lastCounter = 0;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::array<Lane, 6> lanes{};
    std::array<Request, 6> requests{};
    std::uint64_t resultGeneration = 0;

    // The lane's matches (null outside 0..5). Any thread; takes the mutex.
    std::shared_ptr<const lib::Psr6> matchesOf(int lane);
};

// The lane's capture carries the key and its matches were made for it. Any thread;
// takes the board's mutex.
bool laneMatchesReady(LaneMatchBoard& board, int lane, std::uint64_t key);

// The feed cache the editor's library feed requests go through.
struct FeedCache {
    std::mutex mutex;
    std::uint64_t requestGeneration = 0;
    bool requestPending = false;
    std::optional<CapturedHits> pendingHits;
    std::shared_ptr<const std::vector<lib::IndexRecord>> pendingRows;
    std::uint64_t requestKey = 0;
    std::uint64_t requestRowsId = 0;  // the published rows' id the request is for
    int requestLane = 0;
    bool hasResultKey = false;
    std::uint64_t resultKey = 0;
    std::uint64_t resultRowsId = 0;  // the rows the result was made from
    std::shared_ptr<const void> result;
    std::uint64_t resultGeneration = 0;
};

// Asks the cache's worker for a feed of these rows and hits; replaces a waiting
// request. The editor's tick hands it to the worker (LibraryScoring::serviceFeedCache).
// Any thread; takes the cache's mutex; allocates.
void requestFeedRebuild(FeedCache& cache, std::uint64_t key, std::shared_ptr<const std::vector<lib::IndexRecord>> rows,
                        std::optional<CapturedHits> hits, int lane, std::uint64_t rowsId = 0);

// Drops the cache's request and result. Any thread; takes the cache's mutex.
void resetSharedCache(FeedCache& cache);

}  // namespace kv6::ui::library
