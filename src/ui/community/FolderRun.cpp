// The folder share run of the share service: listing and reading the folder, building and
// uploading one kit per member, the collection, the state file and the resume.
#include "audio/settings/AppSettings.h"
#include "format/Reader.h"
#include "format/Save.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/core/Names.h"
#include "library/hub/LibraryServices.h"
#include "library/scan/ScanCore.h"
#include "platform/Threads.h"
#include "runtime/Checksums.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "ui/community/FolderFiles.h"
#include "ui/community/FolderSheet.h"
#include "ui/community/FolderState.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareService.h"
#include "ui/community/ShareSession.h"
#include "ui/community/logic/ShareRules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kv6::ui::community {

namespace cs = core::store::community;
using Kind = cs::CommunityStatus::Kind;

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder. A path that is missing or
// can't be examined gives false, the same answer as for a plain file.
bool isDirectoryPath(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Accepts the empty path that a failed BuiltMember carries, and ignores a file that is already
// gone, so cleanup code can call it without testing first.
void removeFile(const std::string& path)
{
    if (!path.empty())
        (void) std::remove(path.c_str());
}

// Row states below 3 still need work: 0 waits, 1 is being built, 2 is uploading. The rest are
// settled: 3 live, 4 failed, 5 stopped before it began, 6 uploaded and still processing. A run is
// over once no member is pending.
bool pending(const logic::FolderShareRow& row) noexcept { return row.state < 3; }

// What a member's build job hands back.
struct BuiltMember {
    // Empty means the build failed; sendMember relies on that and gets no other error from the
    // job.
    std::string zemPath;
    // 0 means the member goes without a descriptor, which is not a failure.
    unsigned descriptorVersion = 0;
    std::vector<float> descriptor;
};

// Runs on a pool thread, so everything it needs arrives as a parameter and it never touches the
// model. Decodes the sample, writes a one-sample kit, then rewrites that kit with the member's
// name. A step that fails returns an empty zemPath. Running out of memory while building can
// escape as bad_alloc, which startMember's job catches.
BuiltMember buildMember(const std::string& path, const std::string& name, const std::string& drum,
                        const std::string& staging, const std::string& stem, bool trim, int startDb, int endDb)
{
    BuiltMember built;
    if (staging.empty())
        return built;
    auto wav = readWavForShare(path);
    if (!wav)
        return built;
    // The parent is made before the staging folder itself: for "/a/b/staging" the cut is 4, so
    // "/a/b" comes first. A cut of 0 is a folder directly under the root, whose parent needs no
    // making. Both results are ignored, because a missing folder shows up as a failed write below.
    const std::size_t cut = staging.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0)
        (void) core::makeDirectory(staging.substr(0, cut));
    (void) core::makeDirectory(staging);
    const std::string zemPath = core::pathJoin(staging, stem + ".zem");
    // A file left under the same stem goes first, so the kit opened below can't be an older one.
    removeFile(zemPath);
    const lib::FolderSample spec(name, stem, static_cast<int>(lib::drumTypeFromName(drum)), trim, startDb, endDb);
    std::vector<lib::NamedRecording> samples(1);
    samples[0].wav = std::move(wav).value();
    // Stands in until the rewrite below puts the member's real name on the sample.
    samples[0].name = "1";
    const lib::WriteZemResult written = lib::writeZemFromSamples(samples, staging, spec.options());
    // Frees the decoded audio, which was moved in here, before the kit is opened and read again.
    samples.clear();
    if (!written.ok)
        return built;
    auto file = fmt::Zem6File::open(zemPath, fmt::Zem6ReaderPolicy{});
    // One recording went in, so one sample must come out; the rename below indexes samples[0] and
    // depends on it.
    if (!file || file.value().model.samples.size() != 1) {
        removeFile(zemPath);
        return built;
    }
    fmt::Zem6Model model = file.value().model;
    model.samples[0].name = name;
    // The rewrite reads the kit while it writes, so it needs a second file. Keeping that file
    // beside the kit lets the final rename stay within one folder.
    const std::string temporary = zemPath + ".kv6tmp";
    removeFile(temporary);
    const bool rewritten = fmt::rewriteZem6(zemPath, temporary, model).ok();
    if (!rewritten || !core::renamePath(temporary, zemPath)) {
        removeFile(temporary);
        removeFile(zemPath);
        return built;
    }
    // Set only once the renamed kit is in place, so every return above reports failure through the
    // empty path.
    built.zemPath = zemPath;
    // The descriptor needs the analysis the plug-in installs; without it the member goes
    // with none.
    try {
        if (auto record = lib::ScanCore::scanFile(zemPath, nullptr, {}); record && record.value().hasDescriptor) {
            built.descriptorVersion = 2;
            built.descriptor.assign(record.value().descriptor.begin(), record.value().descriptor.end());
        }
    } catch (const std::exception&) {
        // Undoes a half-made result: the version is set before the values are copied, so a throw
        // in the copy would otherwise leave version 2 with no values. bad_alloc is caught here too
        // and costs the descriptor, not the kit.
        built.descriptorVersion = 0;
        built.descriptor.clear();
    }
    return built;
}

}  // namespace

// Wall-clock milliseconds since the epoch, from the environment's own clock when it supplies one.
// Used for file stems; retry times go by nowMs instead.
std::int64_t ShareService::wallMs() const
{
    return env.wallMs ? env.wallMs() : juce::Time::currentTimeMillis();
}

// True only while the layer holds a sheet and the run last opened in it is the current one.
// finishFolderRun uses this to decide whether the result counts as seen, and noteFolderRun to stay
// quiet while the user is watching.
bool ShareService::folderSheetShown() const noexcept
{
    return openFolderRun != nullptr && openFolderRun == folderRun.get() && env.layer != nullptr
           && env.layer->holds() != nullptr;
}

// Message thread entry for sharing a folder. Without an identity it opens the sign-in and ends
// there; the path is not kept for afterwards.
void ShareService::shareFolder(const std::string& path)
{
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr || env.layer == nullptr || path.empty())
        return;
    if (!host->backend.identity().present()) {
        if (env.openSignIn)
            env.openSignIn();
        return;
    }
    withTerms([this, path] {
        if (env.layer == nullptr || path.empty())
            return;
        // A run that still has pending members is shown instead of being replaced, and the new
        // path is dropped. Replacing it would orphan its uploads, since their callbacks ignore a
        // run that is no longer current.
        if (folderRun != nullptr && folderRun->runActive
            && std::any_of(folderRun->model.members.begin(), folderRun->model.members.end(), [this](std::size_t m) {
                   return m < folderRun->model.rows.size() && pending(folderRun->model.rows[m]);
               })) {
            showFolder();
            return;
        }
        auto run = std::make_unique<FolderRun>();
        run->model.drum = "other";
        // The old run's sheet may show its model: it goes with the new sheet, before the model.
        std::unique_ptr<FolderRun> old = std::exchange(folderRun, std::move(run));
        // An empty listing sets up the model for this folder at once, so the sheet can open before
        // the walk on the pool has delivered any rows.
        applyFolderListing(folderRun->model, path, {}, false);
        listFolder(path, false);
        learnHandle(nullptr, folderRun.get());
        showFolder();
        old.reset();
    });
}

void ShareService::showFolder()
{
    if (folderRun == nullptr || env.layer == nullptr)
        return;
    auto& model = folderRun->model;
    // Opening the sheet of a run with nothing left pending counts as seeing its result. Phase 0 is
    // excluded because nothing has been started then.
    if (model.phase != 0 && std::none_of(model.members.begin(), model.members.end(), [&model](std::size_t m) {
            return m < model.rows.size() && pending(model.rows[m]);
        }))
        model.seen = true;
    FolderShareHooks hooks;
    hooks.shareAll = [this] { startFolderShare(); };
    hooks.close = [this] {
        if (env.layer != nullptr)
            env.layer->closeSoon();
    };
    hooks.stopAfterThese = [this] { stopFolderShare(); };
    hooks.saveHandle = [this](const std::string& handle) { saveHandle(nullptr, folderRun.get(), handle); };
    // The hooks look up folderRun when they are called rather than holding on to the run, so this
    // one does nothing if the run has gone.
    hooks.setIncludeSubfolders = [this](bool include) {
        if (folderRun != nullptr)
            listFolder(folderRun->model.folder, include);
    };
    hooks.audition = [this](const std::string& path) {
        if (env.auditionFile)
            env.auditionFile(path);
    };
    // The layer is about to hold the folder sheet, so no session is open any more. openFolderRun
    // records which run the sheet belongs to; folderSheetShown compares against it.
    openSession = nullptr;
    openFolderRun = folderRun.get();
    env.layer->show(std::make_unique<FolderShareSheet>(model, std::move(hooks)));
    if (env.onLayerClosed)
        env.onLayerClosed();
    if (env.relayoutCommunity)
        env.relayoutCommunity();
}

// Walks the folder on the pool and applies the rows on the message thread, then has scanFolder
// read the audio. Called again when the subfolder choice changes.
void ShareService::listFolder(const std::string& folder, bool includeSubfolders)
{
    if (folderRun == nullptr)
        return;
    // A newer listing of this run raises the number, and results that carry an older one are
    // dropped when they arrive.
    const int generation = ++folderRun->listGeneration;
    pool.addJob([this, weak = token(), folder, includeSubfolders, generation] {
        platform::setCurrentThreadName(kThreadShareReads);
        std::vector<ListedFile> files;
        // A path that is not a folder gives an empty list, which is still applied and so clears
        // the rows.
        if (isDirectoryPath(folder))
            walkFolderFiles(folder, "", 0, includeSubfolders, files);
        // A worker must not create the message manager itself; if there is none, there is no
        // thread to hand the rows to.
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr)
            return;
        juce::MessageManager::callAsync([this, weak, folder, includeSubfolders, generation, files = std::move(files)] {
            // The token is tested first, because folderRun may be touched only while the service
            // still exists. The listing is also dropped once sharing has begun: members are row
            // numbers, and replacing the rows would make them point at other files.
            if (weak.lock() == nullptr || folderRun == nullptr || folderRun->listGeneration != generation
                || folderRun->runActive || folderRun->model.phase != 0)
                return;
            applyFolderListing(folderRun->model, folder, files, includeSubfolders);
            refreshOpenSheet();
            scanFolder(generation);
        });
    });
}

// Reads the pending rows one after another in a single pool job. Row numbers and paths are copied
// beforehand because the job may not look at the model.
void ShareService::scanFolder(int generation)
{
    if (folderRun == nullptr)
        return;
    std::vector<ScanTarget> targets;
    for (const std::size_t i : folderRun->model.pendingRows())
        targets.push_back({i, folderRun->model.rows[i].path});
    if (targets.empty())
        return;
    pool.addJob([this, weak = token(), generation, targets = std::move(targets)] {
        platform::setCurrentThreadName(kThreadShareReads);
        for (const auto& target : targets) {
            // Tested between files, so a shutdown waits for one read at most and not for the whole
            // folder.
            if (stopping.load())
                return;
            ReadOutcome outcome;
            outcome.service = this;
            outcome.token = weak;
            outcome.generation = generation;
            outcome.row = target.row;
            {
                auto wav = readWavForShare(target.path);
                // Audio without frames or without a sample rate is refused here, which also keeps
                // the division below from dividing by zero. For example, 88200 frames at 44100 Hz
                // give 2.0 seconds.
                outcome.ok = wav && wav.value().frames > 0 && wav.value().sampleRate > 0 && !wav.value().bytes.empty();
                if (outcome.ok) {
                    outcome.seconds = static_cast<double>(wav.value().frames) / static_cast<double>(wav.value().sampleRate);
                    // Taken over the decoded audio bytes rather than the file, so repeats are
                    // found by sound data and not by name.
                    outcome.digest = fmt::blake2b128(wav.value().bytes.data(), wav.value().bytes.size());
                }
            }
            // One message per file lets the sheet fill in row by row. The raw service pointer is
            // used only after the token shows the service is alive.
            juce::MessageManager::callAsync([outcome] {
                ShareService* self = outcome.service;
                if (outcome.token.lock() == nullptr || self->folderRun == nullptr
                    || self->folderRun->listGeneration != outcome.generation)
                    return;
                (void) applyReadOutcome(self->folderRun->model, outcome);
                self->refreshOpenSheet();
            });
        }
    });
}

// Turns the listed rows into a run: picks the members, saves the state and starts the first work.
// Does nothing while the model doesn't validate or when ownership of the folder run can't be
// taken; finishFolderRun gives that ownership back.
void ShareService::startFolderShare()
{
    if (folderRun == nullptr || folderRun->model.validate() != 0)
        return;
    if (!takeFolderOwner())
        return;
    auto& model = folderRun->model;
    // Members are indexes into rows, not copies. With three rows of which the middle one is not
    // shareable, members becomes {0, 2}.
    model.members.clear();
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        auto& row = model.rows[i];
        if (!row.shareable())
            continue;
        model.members.push_back(i);
        row.state = 0;
        row.percent = 0;
        row.zemId.clear();
        row.reason.clear();
    }
    model.stopRequested = false;
    // Without members the run is already done (phase 2), and the pump below finishes it straight
    // away.
    model.phase = model.members.empty() ? 2 : 1;
    model.seen = false;
    // Must be set before the state is written and the pump is called, since both return at once
    // for a run that is not active.
    folderRun->runActive = true;
    folderRun->fresh = false;
    writeFolderShareState();
    refreshOpenSheet();
    pumpFolderRun();
}

// Stops the members that have not begun and leaves those being built or uploaded to carry on.
// States 3, 2, 1, 0, 0 become 3, 2, 1, 5, 5. The run stays active until the pump finds nothing
// pending.
void ShareService::stopFolderShare()
{
    if (folderRun == nullptr || !folderRun->runActive)
        return;
    auto& model = folderRun->model;
    model.stopRequested = true;
    for (const std::size_t m : model.members)
        if (m < model.rows.size() && model.rows[m].state == 0)
            model.rows[m].state = 5;
    model.recomputePhase();
    writeFolderShareState();
    refreshOpenSheet();
}

// Moves the run on as far as it can go now and returns without waiting. Calling it too often does
// no harm: it finishes the run, asks for the collection or fills the free upload slots, depending
// on what the model shows.
void ShareService::pumpFolderRun()
{
    if (folderRun == nullptr || !folderRun->runActive)
        return;
    auto& model = folderRun->model;
    const auto isPending = [&model](std::size_t m) { return m < model.rows.size() && pending(model.rows[m]); };
    if (std::none_of(model.members.begin(), model.members.end(), isPending)) {
        finishFolderRun();
        return;
    }
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr)
        return;
    const std::uint64_t now = nowMs();
    // The collection comes before the first member because every upload job carries its id.
    // creatingCollection keeps a second call from asking twice while the answer is on its way.
    if (model.collectionId.empty()) {
        if (!folderRun->creatingCollection && now >= folderRun->retryAt)
            createCollection(*host);
        return;
    }
    // At most two members are built or uploaded at a time. With four waiting, the first two passes
    // start one each and the third counts two and breaks. The loop depends on startMember setting
    // state 1 before it returns; otherwise the same row would be found again.
    while (model.phase == 1 && !model.stopRequested && now >= folderRun->retryAt) {
        const auto inFlight = std::count_if(model.members.begin(), model.members.end(), [&model](std::size_t m) {
            return m < model.rows.size() && (model.rows[m].state == 1 || model.rows[m].state == 2);
        });
        if (inFlight >= 2)
            break;
        const auto next = std::find_if(model.members.begin(), model.members.end(),
                                       [&model](std::size_t m) { return m < model.rows.size() && model.rows[m].state == 0; });
        if (next == model.members.end())
            break;
        startMember(*next);
    }
}

void ShareService::finishFolderRun()
{
    // Cleared before the state file is deleted, so a later writeFolderShareState can't bring the
    // file back and have a finished run resumed.
    folderRun->runActive = false;
    folderRun->model.seen = folderSheetShown();
    (void) juce::File(juce::String::fromUTF8(folderShareStateFile().c_str())).deleteFile();
    releaseFolderOwner();
    refreshOpenSheet();
    if (env.relayoutCommunity)
        env.relayoutCommunity();
}

// Asks the host for the collection the members go into. The answer arrives in the callback, which
// either lets the pump start members, sets a retry time or fails the whole run.
void ShareService::createCollection(cs::CommunityHost& host)
{
    folderRun->creatingCollection = true;
    const auto& model = folderRun->model;
    cs::CollectionFields fields;
    fields.name = collapseWhiteSpace(model.name);
    fields.description = normalizeDescription(model.description).value_or(std::string());
    std::optional<std::string> common;
    bool mixed = false;
    for (const std::size_t m : model.members) {
        if (m >= model.rows.size())
            continue;
        const std::string& word = logic::effectiveDrum(model, model.rows[m]);
        if (!common)
            common = word;
        else if (*common != word)
            mixed = true;
    }
    // The collection gets a drum only if all members agree on one: kick and kick give kick, kick
    // and snare give mixed. An empty word or no usable member also gives mixed.
    fields.drum = !common || mixed || common->empty() ? std::string("mixed") : *common;
    fields.tags = model.tags;
    FolderRun* run = folderRun.get();
    host.createCollection(std::move(fields), [this, weak = token(), run](cs::CommunityStatus status, std::string id) {
        // The captured run pointer is compared before it is used, so an answer for a run that has
        // been replaced is ignored.
        if (weak.lock() == nullptr || run != folderRun.get())
            return;
        run->creatingCollection = false;
        auto& m = run->model;
        if (status.kind == Kind::Offline || status.kind == Kind::Cancelled || status.kind == Kind::Unavailable) {
            // Connection trouble fails nobody: members keep their state and the request may be
            // repeated after 30 seconds. Taking the maximum keeps a later retry time that is
            // already set.
            run->retryAt = std::max(run->retryAt, nowMs() + 30000);
        } else if (status.kind == Kind::Ok && cs::isPlainId(id)) {
            m.collectionId = id;
        } else {
            // A success without a usable id is an answer of the wrong shape.
            const std::string reason =
                memberStatusReason(status.kind == Kind::Ok ? Kind::Malformed : status.kind);
            // No member can upload without a collection, so all of them fail with the same reason.
            // The pump below then finds nothing pending and finishes the run.
            for (const std::size_t i : m.members)
                if (i < m.rows.size()) {
                    m.rows[i].state = 4;
                    m.rows[i].percent = 0;
                    m.rows[i].reason = reason;
                }
            m.recomputePhase();
            noteFolderRun();
        }
        writeFolderShareState();
        refreshOpenSheet();
        pumpFolderRun();
    });
}

// Queues a note on how the run stands, for a user who doesn't have its sheet open. Called after
// each upload ends and when the collection is refused.
void ShareService::noteFolderRun()
{
    if (folderRun == nullptr || folderSheetShown())
        return;
    const auto& model = folderRun->model;
    std::int32_t live = 0;
    bool anyPending = false;
    for (const std::size_t m : model.members) {
        if (m >= model.rows.size())
            continue;
        live += model.rows[m].state == 3 || model.rows[m].state == 6 ? 1 : 0;
        anyPending = anyPending || pending(model.rows[m]);
    }
    const auto count = static_cast<std::int32_t>(model.members.size());
    // Says nothing while no member has got through and some may still do so. Of four members,
    // states 4, 2, 0, 0 give no note, 3, 2, 0, 0 give one with liveCount 1, and four failures give
    // one with nothingShared set.
    if (count == 0 || (live == 0 && anyPending))
        return;
    ShareNote note;
    note.nothingShared = live == 0;
    note.folder = true;
    note.key = "folder:" + model.folder;
    note.name = model.name;
    note.drum = model.drum;
    note.liveCount = live;
    note.memberCount = count;
    note.pending = anyPending;
    notes.push_back(std::move(note));
}

// Starts one waiting member: marks it, builds its kit on the pool and passes the result to
// sendMember on the message thread.
void ShareService::startMember(unsigned long row)
{
    if (folderRun == nullptr)
        return;
    auto& model = folderRun->model;
    if (row >= model.rows.size())
        return;
    auto& r = model.rows[row];
    // Set before the job is queued, so the pump counts this member as in flight right away.
    r.state = 1;
    r.percent = 0;
    model.recomputePhase();
    writeFolderShareState();
    refreshOpenSheet();
    FolderRun* run = folderRun.get();
    // Copies for the worker, which must not read the model while the message thread changes it.
    const std::string path = r.path, name = r.name, drum = logic::effectiveDrum(model, r);
    const std::string staging = folderStagingFolder();
    // A clock before the epoch is clamped to 0, because a negative value would turn into a huge
    // number in the unsigned cast: -1 would become 18446744073709551615.
    const std::string stem = memberStem(row, static_cast<std::uint64_t>(std::max<std::int64_t>(0, wallMs())));
    // Trim settings are read once here, so a change made during the build doesn't affect this
    // member.
    const bool trim = lib::autoTrimOnImport.load();
    const int startDb = lib::autoTrimStartDb(), endDb = lib::autoTrimEndDb();
    pool.addJob([this, weak = token(), run, row, path, name, drum, staging, stem, trim, startDb, endDb] {
        platform::setCurrentThreadName(kThreadShareReads);
        BuiltMember built;
        try {
            built = buildMember(path, name, drum, staging, stem, trim, startDb, endDb);
        } catch (const std::bad_alloc&) {
            // The exception lost the built result, so both possible files are found again from the
            // staging folder and the stem. The member then goes on as an ordinary failed build.
            removeFile(core::pathJoin(staging, stem + ".zem.kv6tmp"));
            removeFile(core::pathJoin(staging, stem + ".zem"));
            built = {};
        }
        juce::MessageManager::callAsync([this, weak, run, row, built = std::move(built)]() mutable {
            if (weak.lock() == nullptr || run != folderRun.get()) {
                // Nobody else will take over the kit of a run that has been replaced, so it is
                // deleted here.
                removeFile(built.zemPath);
                return;
            }
            sendMember(row, built.zemPath, built.descriptorVersion, std::move(built.descriptor));
        });
    });
}

// Takes over the kit file at zemPath: it is deleted on the early returns, or by the completion
// callback once the upload has ended.
void ShareService::sendMember(unsigned long row, const std::string& zemPath, unsigned int descriptorVersion,
                              std::vector<float> descriptor)
{
    if (folderRun == nullptr) {
        removeFile(zemPath);
        return;
    }
    auto& model = folderRun->model;
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr && !zemPath.empty()) {
        // Built, but nothing to send it with: the member waits, the pump waits for a host.
        removeFile(zemPath);
        if (row < model.rows.size()) {
            model.rows[row].state = 0;
            model.rows[row].percent = 0;
        }
        model.recomputePhase();
        writeFolderShareState();
        refreshOpenSheet();
        return;
    }
    // Only a failed build gets here, as a finished kit without a host was handled above. State 4
    // is settled, so the pump won't try this member again.
    if (zemPath.empty() || host == nullptr) {
        if (row < model.rows.size()) {
            model.rows[row].state = 4;
            model.rows[row].percent = 0;
            model.rows[row].reason = core::withErrorCode(shareReasonText(11), 450);
        }
        model.recomputePhase();
        writeFolderShareState();
        refreshOpenSheet();
        return;
    }
    cs::ShareJob job;
    job.kitPath = zemPath;
    if (row < model.rows.size()) {
        job.name = model.rows[row].name;
        job.drum = logic::effectiveDrum(model, model.rows[row]);
        model.rows[row].state = 2;
        model.rows[row].percent = 0;
    }
    job.tags = model.tags;
    job.collectionId = model.collectionId;
    // The descriptor is sent only when it has a version and exactly 57 values; otherwise the job
    // goes without one.
    if (descriptorVersion != 0 && descriptor.size() == 57) {
        job.descriptorVersion = descriptorVersion;
        job.descriptor = std::move(descriptor);
    }
    model.recomputePhase();
    refreshOpenSheet();
    FolderRun* run = folderRun.get();
    (void) host->share(
        std::move(job),
        [this, weak = token(), run, row](cs::ShareProgress report) {
            if (weak.lock() == nullptr || run != folderRun.get())
                return;
            auto& m = run->model;
            // Reports from other stages, or ones that give no percentage, leave the row as it was.
            if (report.stage == cs::ShareStep::Uploading && row < m.rows.size())
                if (const auto percent = memberPercent(report.done, report.total)) {
                    m.rows[row].percent = *percent;
                    m.rows[row].state = 2;
                    m.recomputePhase();
                }
            refreshOpenSheet();
        },
        [this, weak = token(), run, row, zemPath](cs::ShareOutcome outcome) {
            // Comes before the run check, so the kit is removed even if the run has been replaced.
            // A retry doesn't need it, since startMember builds a new one.
            removeFile(zemPath);
            if (weak.lock() == nullptr || run != folderRun.get())
                return;
            auto& m = run->model;
            if (row < m.rows.size()) {
                auto& r = m.rows[row];
                // Only a failure without a reason of its own and with a connection status is worth
                // repeating. Refusals and other failures are final.
                const bool transient = outcome.kind == cs::ShareStep::Failed && outcome.reason == 0
                                       && (outcome.status.kind == Kind::Offline || outcome.status.kind == Kind::Cancelled
                                           || outcome.status.kind == Kind::Unavailable);
                if (outcome.kind == cs::ShareStep::Processing || outcome.kind == cs::ShareStep::Live) {
                    // Both states are settled and count as live in noteFolderRun; 6 means the
                    // upload arrived and the service is still processing it.
                    r.state = outcome.kind == cs::ShareStep::Live ? 3 : 6;
                    r.percent = 100;
                    r.zemId = outcome.zemId;
                } else if (transient) {
                    // Back to waiting: the pump picks the member up again, from the build on, once
                    // 30 seconds have passed.
                    r.state = 0;
                    r.percent = 0;
                    run->retryAt = std::max(run->retryAt, nowMs() + 30000);
                } else {
                    r.state = 4;
                    r.percent = 0;
                    // The refusal is optional, so it is read only when the outcome is Refused and
                    // actually carries one.
                    r.reason = outcome.kind == cs::ShareStep::Refused && outcome.refusal
                                   ? memberRefusalReason(outcome.refusal->verdict, outcome.refusal->originalHandle)
                                   : memberStageReason(outcome.reason, outcome.status.kind);
                }
                m.recomputePhase();
            }
            // The state is written before the pump runs, because the pump may finish the run and
            // delete the state file.
            noteFolderRun();
            writeFolderShareState();
            refreshOpenSheet();
            pumpFolderRun();
        });
}

// Saves the run so resumeSavedRun can pick it up after a restart. Runs that are not active are
// skipped, and a failed write doesn't stop the sharing.
void ShareService::writeFolderShareState()
{
    if (folderRun == nullptr || !folderRun->runActive)
        return;
    (void) writeFolderShareStateText(folderShareStateFile(), folderShareStateText(folderRun->model));
}

// Picks the one status to show: the folder run comes first, then the sessions from the back of the
// list, leaving out those whose result was seen. Kind 0 means there is nothing to show. A run that
// is merely listed is still fresh and gives no pill.
logic::ShareStatusPill ShareService::shareStatusPill() const
{
    if (folderRun != nullptr && (folderRun->runActive || !folderRun->fresh)) {
        auto pill = logic::folderPill(folderRun->model);
        if (pill.kind != 0)
            return pill;
    }
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        if ((*it)->resultSeen)
            continue;
        auto pill = logic::sessionPill(**it);
        if (pill.kind != 0)
            return pill;
    }
    return {};
}

void ShareService::showShareProgress()
{
    if (folderRun != nullptr && (folderRun->runActive || !folderRun->fresh)) {
        showFolder();
        return;
    }
    // Same order and same tests as the session loop in shareStatusPill, so both settle on the same
    // session.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        if ((*it)->resultSeen)
            continue;
        if (logic::sessionPill(**it).kind != 0) {
            showSession(**it);
            return;
        }
    }
}

// True means the matter is settled: no saved run, an unusable file that was deleted, or a run
// taken up again. False means it can be tried later, as there is no host, no identity or no
// ownership yet; the file is kept in that case.
bool ShareService::resumeSavedRun()
{
    const std::string path = folderShareStateFile();
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    if (path.empty() || !file.existsAsFile())
        return true;
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr || !host->backend.identity().present())
        return false;
    std::optional<logic::FolderShareModel> saved;
    // The size is tested before loading, so an oversized file is never read into memory. It leaves
    // saved empty and is deleted like an unreadable one.
    if (file.getSize() <= static_cast<juce::int64>(kMostStateFileBytes)) {
        juce::MemoryBlock bytes;
        if (file.loadFileAsData(bytes))
            saved = readFolderShareState(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()));
    }
    if (!saved) {
        (void) file.deleteFile();
        return true;
    }
    if (!takeFolderOwner())
        return false;
    auto run = std::make_unique<FolderRun>();
    run->model = std::move(*saved);
    // The run is only put in place here; its members move on with the next call of pumpFolderRun.
    run->runActive = true;
    run->fresh = false;
    // A sheet showing the replaced model closes before that model goes.
    if (openFolderRun != nullptr && openFolderRun == folderRun.get() && env.layer != nullptr)
        env.layer->show(nullptr);
    // Cleared before the assignment below destroys the old run, so the pointer never refers to a
    // freed one.
    if (openFolderRun == folderRun.get())
        openFolderRun = nullptr;
    folderRun = std::move(run);
    if (env.relayoutCommunity)
        env.relayoutCommunity();
    return true;
}

}  // namespace kv6::ui::community
