/*
 * Keeps the included library installed from one background thread. Public methods only change
 * shared fields under the mutex and wake that thread; requests that outdate its current work also
 * raise generation and cancel. Each pass of run() flushes acknowledgements, takes the requests,
 * follows the download, checks the library, queues a download if one is wanted, handles the
 * invitation and publishes into record. Small files in the state folder carry the intent, the
 * manifest and a pending invitation across restarts.
 */
#include "services/included/IncludedLibraryController.h"

#include "platform/Threads.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "services/store/InstallPaths.h"
#include "services/store/InstallStaging.h"
#include "services/store/StoreJson.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kv6::core::store {

namespace {

// The limits are inclusive: a flag file of 16383 bytes is read, one of 16384 counts as invalid.
constexpr std::uint64_t kSmallStateLimit = 16383;
constexpr std::uint64_t kManifestStateLimit = 8u * 1024u * 1024u;
// The longest wait between passes when no request arrives, so a running download is looked at
// about twice a second.
constexpr std::int64_t kIterationWaitMs = 500;

// The file's JSON object, or nothing for a missing, oversized, non-regular or invalid file.
bool readStateObject(const std::string& path, std::uint64_t limit, JsonValue& out)
{
    struct stat st {};
    // lstat does not follow a link, so a link in place of the file is refused as non-regular. The
    // size is tested before the whole file is read into memory.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return false;
    const std::string text = readWholeFile(path);
    return !text.empty() && parseJsonObject(text, out);
}

// The first member's value when it is a boolean; valid tells whether the file was read.
bool readStateFlag(const std::string& path, const char* member, bool& valid)
{
    // A false result has two meanings, told apart by valid: an unreadable file sets it to false,
    // while a readable object without a true flag sets it to true.
    JsonValue v;
    valid = readStateObject(path, kSmallStateLimit, v);
    if (!valid || v.members.empty() || v.members.front().first != member)
        return false;
    const JsonValue& value = v.members.front().second;
    return value.kind == 1 && value.boolValue;
}

bool inActiveState(std::uint8_t state)
{
    // Relies on the order of the enum: a state placed between Queued and Installing counts as
    // active.
    return state >= PackProgress::Queued && state <= PackProgress::Installing;
}

}  // namespace

IncludedLibraryController::Claim::~Claim() { release(); }

void IncludedLibraryController::Claim::release()
{
    if (fd >= 0)
        (void) ::close(fd);  // closing drops the flock
    // Marks the claim as empty, so the destructor does not close the same number again after an
    // explicit release.
    fd = -1;
}

// Only stores its arguments and a first status text; no thread runs until start().
IncludedLibraryController::IncludedLibraryController(StoreBackend& backend_, DownloadCoordinator& downloads_,
                                                     juce::File stateFolder_, juce::File installFolder_, Log log_,
                                                     std::string libraryFolder_, WaitClock& clock_)
    : backend(backend_),
      downloads(downloads_),
      stateFolder(std::move(stateFolder_)),
      installFolder(std::move(installFolder_)),
      log(std::move(log_)),
      clock(clock_),
      libraryFolder(std::move(libraryFolder_))
{
    record.statusMessage = kCheckingIncluded;
}

IncludedLibraryController::~IncludedLibraryController() { stop(); }

void IncludedLibraryController::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A second call does nothing while the thread exists. stop() leaves stopRequested set, so a
    // stopped controller does not start again.
    if (thread.joinable() || stopRequested)
        return;
    thread = std::thread([this] { run(); });
}

// Waits for the worker to end, so it must not be called from the worker itself. The join happens
// outside the mutex, which the worker needs to finish its pass.
void IncludedLibraryController::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
        // Both flags are needed: cancel is reset at the start of each pass, while stopFlag stays
        // set and is the one given to the acknowledgement merge.
        stopFlag.store(true);
        cancel.store(true);
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void IncludedLibraryController::requestDownload()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // There is one slot for requests, 1 for download and 2 for pause, so the latest one
        // replaces a request the worker has not taken yet.
        request = 1;
        // A pass that started with the older number no longer queues a download or overwrites the
        // record fields set here.
        ++generation;
        cancel.store(true);
        record.needsAttention = true;
        record.paused = false;
        record.downloading = true;
    }
    wake.notify_all();
}

void IncludedLibraryController::requestPause()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        request = 2;
        ++generation;
        cancel.store(true);
        // Done under the mutex because the worker also enqueues under it: the download is either
        // queued already and cancelled here, or the worker sees the new generation and does not
        // queue it.
        downloads.cancel(kIncludedLibraryPackId);  // controller's mutex first, then the queue's
        record.paused = true;
        record.downloading = false;
    }
    wake.notify_all();
}

void IncludedLibraryController::libraryFolderChanged(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        libraryFolder = folder;
        // Only a check is requested; a download or pause still waiting in request is kept. Raising
        // cancel ends a check that works with the old folder.
        checkRequested = true;
        ++generation;
        cancel.store(true);
    }
    wake.notify_all();
}

bool IncludedLibraryController::takeInvitation()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Tested and cleared in one hold of the mutex, so two callers cannot both take the same
        // invitation.
        if (!record.offerInvitation)
            return false;
        record.offerInvitation = false;
        // The worker writes the file and releases the claim later; until then this flag keeps the
        // publishing step from offering the invitation again.
        invitationTaken = true;
    }
    wake.notify_all();
    return true;
}

void IncludedLibraryController::requestInvitation()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        invitationRequested = true;
    }
    wake.notify_all();
}

IncludedLibraryController::Status IncludedLibraryController::status()
{
    std::lock_guard<std::mutex> lock(mutex);
    return record;
}

IncludedLibraryController::HandOver IncludedLibraryController::takeHandOver()
{
    std::lock_guard<std::mutex> lock(mutex);
    HandOver out;
    out.includedPaths = std::move(includedPaths);
    // The paths are handed out once, while the root and its flag are returned on each call. The
    // clear is needed because a moved-from vector has no guaranteed content.
    includedPaths.clear();
    out.handedOverRoot = handedOverRoot;
    out.addRootToLibrary = addRootToLibrary;
    return out;
}

std::string IncludedLibraryController::filePath(const char* name) const
{
    return pathJoin(pathText(stateFolder), name);
}

void IncludedLibraryController::logEvent(int code, const PackProgress* p)
{
    if (!log)
        return;
    diag::EventValues values;
    // The values are positional: without a progress the second is 0 and the rest are zeros, so the
    // count and order stay the same for each event.
    values.add(code).add(p != nullptr ? 1 : 0);
    values.add(p != nullptr ? static_cast<std::int64_t>(p->bytesDone) : 0);
    values.add(p != nullptr ? static_cast<std::int64_t>(p->bytesTotal) : 0);
    values.add(p != nullptr ? p->attempt : 0);
    values.add(p != nullptr ? static_cast<std::int64_t>(p->installedPaths.size()) : 0);
    // rfind with position 0 tests whether the message starts with this text, without searching the
    // rest.
    values.add(p != nullptr && p->message.rfind("could not create private install staging", 0) == 0 ? 1 : 0);
    const std::string text = jsonQuote(pathText(installFolder)) + " " + jsonQuote(stagingRoot());
    log(juce::String::fromUTF8(diag::formatEvent(kIncludedLibraryEvent, values, text).c_str()));
}

bool IncludedLibraryController::writeStateFile(const char* name, const std::string& text)
{
    // One writer for every state file: lock, temporary file, sync, rename.
    if (!stateFolder.isDirectory() && !stateFolder.createDirectory())
        return false;
    return includedreceipt::writeText(filePath(name), text, nullptr, true);
}

bool IncludedLibraryController::writeIntent(bool run_)
{
    return writeStateFile(kIntentFileName, run_ ? "{\"running\":true}" : "{\"running\":false}");
}

// Returns the folder's path, or an empty text when it cannot be created or written. The test is a
// real write, since permissions alone do not show a full or read-only disk.
std::string IncludedLibraryController::checkWritable()
{
    if (!installFolder.isDirectory() && !installFolder.createDirectory()) {
        logEvent(1);
        return {};
    }
    bool ok = false;
    {
        juce::TemporaryFile probe(installFolder.getChildFile(".kv6-write-check"));
        ok = probe.getFile().replaceWithText("ok", false, false, nullptr);
        // The two bytes of "ok" must be found on disk; a write that reports success but left
        // another size fails.
        if (ok)
            ok = probe.getFile().getSize() == 2;
        (void) probe.getFile().deleteFile();
    }
    if (!ok) {
        logEvent(2);
        return {};
    }
    return pathText(installFolder);
}

// Journals and staged archives are looked up under this folder, so each reader and writer here
// must get it from this method.
std::string IncludedLibraryController::stagingRoot()
{
    const std::string root = downloads.dirs().downloadsDir;
    return root.empty() ? pathText(stateFolder) : root;
}

void IncludedLibraryController::setStatus(int kind, const std::string& message, std::uint64_t count)
{
    std::lock_guard<std::mutex> lock(mutex);
    // As used here, 0 is checking, 1 an offer or a pause, 2 a problem and 3 installed. Only 3
    // clears needsAttention.
    record.statusKind = kind;
    record.statusMessage = message;
    record.keptEdited = count;
    if (kind == 3)
        record.needsAttention = false;
}

// Locks through a fresh claim and hands it over only on success, so a failed attempt leaves the
// caller's claim as it was.
bool IncludedLibraryController::tryClaim(Claim& claim)
{
    if (cancel.load() || (!stateFolder.isDirectory() && !stateFolder.createDirectory()))
        return false;
    // This flag belongs to the attempt, so the callback can raise it without disturbing the
    // controller's cancel.
    std::atomic<bool> attemptStop{false};
    Claim fresh;
    if (!lockFileExclusive(fresh.fd, filePath(kInvitationFileName) + ".claim.lock", &attemptStop,
                           [&attemptStop] { attemptStop.store(true); }))
        return false;
    claim.release();
    // After release() the old claim holds -1, so the swap leaves fresh with nothing to close.
    std::swap(claim.fd, fresh.fd);
    return true;
}

// The worker's loop. running, awaiting, checkNow, known and installedFolder are used without the
// mutex because only this thread touches them; what other threads read or set goes through it.
void IncludedLibraryController::run()
{
    platform::setCurrentThreadName(kThreadIncludedLibrary);
    bool intentValid = false;
    // An intent left at true means a download was wanted when the program ended, and it is taken
    // up again. A missing or invalid file does not count as a pause; one that says false does.
    running = readStateFlag(filePath(kIntentFileName), "running", intentValid);
    pausedMark = intentValid && !running;
    if (running) {
        logEvent(3);
        std::lock_guard<std::mutex> lock(mutex);
        record.needsAttention = true;
    }
    Claim claim;
    {
        JsonValue v;
        if (!readStateObject(filePath(kIncludedStateFileName), kManifestStateLimit, v)
            || !readPackManifest(kIncludedLibraryPackId, v, known).ok())
            known = {};
    }
    nextCheckMs = clock.nowMs();
    checkNow = true;
    awaiting = false;

    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopRequested)
                break;
        }
        flushFavoriteAcknowledgements();
        int req = 0;
        std::uint64_t gen = 0;
        bool invitationWanted = false, taken = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The requests are taken and cancel is reset in one hold of the mutex. A request that
            // comes later raises cancel again, so it is not lost; a stop keeps cancel raised.
            req = std::exchange(request, 0);
            gen = generation;
            invitationWanted = std::exchange(invitationRequested, false);
            taken = std::exchange(invitationTaken, false);
            checkNow = checkNow || std::exchange(checkRequested, false);
            cancel.store(stopRequested);
        }
        // The file is written only under the claim. Without one, a short claim is taken for this
        // single write and ends with the block.
        if (invitationWanted) {
            if (claim.held()) {
                (void) writeStateFile(kInvitationFileName, "{\"pending\":true}");
            } else {
                Claim once;
                if (tryClaim(once))
                    (void) writeStateFile(kInvitationFileName, "{\"pending\":true}");
            }
        }
        // The invitation is marked as used before the claim is released, so the next holder does
        // not read it as pending.
        if (claim.held() && taken) {
            (void) writeStateFile(kInvitationFileName, "{\"pending\":false}");
            claim.release();
            offerMark = false;
        }
        if (req == 2) {
            downloads.cancel(kIncludedLibraryPackId);
            (void) writeIntent(false);
            // A pause can cut off a check that had set the status to checking; without this the
            // display would stay there.
            if (status().statusKind == 0)
                setStatus(1, kPausedIncluded, 0);
            pausedMark = true;
            checkNow = false;
            running = false;
        } else if (req == 1) {
            logEvent(4);
            const std::string target = checkWritable();
            // The intent is saved before running is set, so a restart during the download takes it
            // up again.
            if (!target.empty() && writeIntent(true)) {
                checkNow = true;
                running = true;
                pausedMark = false;
            } else {
                logEvent(5);
                setStatus(2, kIncludedNotWritable, 0);
                pausedMark = false;
                running = false;
                autoCheckDue = false;
            }
        }

        bool skipWait = false;
        PackProgress progress;
        bool stopNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopNow = stopRequested;
        }
        if (!stopNow) {
            progress = downloads.snapshot(kIncludedLibraryPackId);
            const std::string root = stagingRoot();
            // awaiting limits this to a download queued by this loop, so one finished install is
            // not handled again on each pass.
            if (awaiting && progress.state == PackProgress::Installed) {
                const InstallJournal journal = readInstallJournal(root, progress.libraryDir, true);
                // The queue's word is not enough: the journal must belong to this manifest and
                // folder, and the files must verify.
                if (journalMatches(journal, progress.manifest, progress.libraryDir)
                    && verifyInstalledLibrary(progress.manifest, progress.libraryDir, &cancel, &journal)) {
                    logEvent(7, &progress);
                    installedFolder = progress.libraryDir;
                    known = progress.manifest;
                    (void) writeStateFile(kIncludedStateFileName, writeIncludedReceipt(known));
                    (void) writeIntent(false);
                    recordFavoriteTransfers(journal);
                    std::vector<std::string> paths = progress.installedPaths;
                    // Edited files that were kept are still part of the library, so their paths
                    // are handed over with the installed ones.
                    for (const InstalledFile& kept : journal.preservedFiles)
                        paths.push_back(pathJoin(installedFolder, kept.relativePath));
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        includedPaths = std::move(paths);
                        handedOverRoot = installedFolder;
                        addRootToLibrary = true;
                    }
                    const std::uint64_t kept = journal.preservedFiles.size();
                    setStatus(3, kept == 0 ? std::string(kIncludedInstalled)
                                           : "Included ZEM library updated; " + std::to_string(kept) + " edited ZEMs kept",
                              kept);
                    awaiting = false;
                    pausedMark = false;
                    running = false;
                } else {
                    // A new request cut the verification short, which says nothing about the
                    // files. awaiting stays set, so the next pass examines the same install again.
                    if (cancel.load()) {
                        checkNow = true;
                    } else {
                        logEvent(6, &progress);
                        setStatus(2, kIncludedChanged, 0);
                        awaiting = false;
                        (void) writeIntent(false);
                        running = false;
                    }
                    skipWait = true;
                }
            } else if (awaiting && progress.state == PackProgress::Failed) {
                logEvent(8, &progress);
                (void) writeIntent(false);
                // Replacements completed before the failure still count and are read from the
                // progress journal.
                if (!installedFolder.empty())
                    recordFavoriteTransfers(readInstallJournal(root, installedFolder, false));
                awaiting = false;
                setStatus(2, progress.message, 0);
                autoCheckDue = false;
                running = false;
            } else if (awaiting && progress.state == PackProgress::Idle) {
                if (!installedFolder.empty())
                    recordFavoriteTransfers(readInstallJournal(root, installedFolder, false));
                // The queue no longer has the download. running is kept, so if it is still wanted
                // the block below queues it again in this pass.
                awaiting = false;
            }
            // A check is put off while the pack is active in the queue, as both would work on the
            // same folder; checkNow stays set until then.
            if (!skipWait && checkNow && !inActiveState(progress.state)) {
                if (check() == CheckEnd::Interrupted)
                    skipWait = true;
            }
        }

        if (!skipWait && !stopNow && running && !awaiting && status().statusKind != 3) {
            const std::string target = !installedFolder.empty() ? installedFolder : checkWritable();
            if (!target.empty() && writeIntent(true)) {
                bool accepted = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Compared and enqueued in one hold of the mutex. If this pass took generation
                    // 4 and a pause made it 5, nothing is queued.
                    if (!stopRequested && generation == gen && request == 0)
                        accepted = downloads.enqueue(kIncludedLibraryPackId, target);
                }
                // When the queue refuses, running and the saved intent stay true, so a later pass
                // tries again.
                if (accepted) {
                    awaiting = true;
                    logEvent(10);
                }
            } else {
                (void) writeIntent(false);
                logEvent(5);
                setStatus(2, kIncludedNotWritable, 0);
                running = false;
            }
        }

        if (!skipWait && !stopNow) {
            const int kind = status().statusKind;
            // The claim is tried only when no offer is open and the status is settled. It is kept
            // only if an offer follows; the other branches release it for other holders.
            if (!cancel.load() && !offerMark && (kind == 1 || kind == 3) && tryClaim(claim)) {
                bool valid = false;
                if (readStateFlag(filePath(kInvitationFileName), "pending", valid)) {
                    // With the library installed or a download under way there is nothing left to
                    // offer, so the pending mark is cleared instead.
                    if (!running && kind == 1 && !inActiveState(progress.state)) {
                        offerMark = true;
                    } else {
                        (void) writeStateFile(kInvitationFileName, "{\"pending\":false}");
                        claim.release();
                    }
                } else {
                    claim.release();
                }
            }
        }

        // Held from publishing into the wait, so a request cannot slip in between and leave its
        // wake-up unnoticed.
        std::unique_lock<std::mutex> lock(mutex);
        // On a mismatch a request has already written newer values into record, and this pass must
        // not replace them.
        if (generation == gen) {
            record.publishedFolder = installedFolder;
            record.downloading = running;
            record.paused = pausedMark;
            record.offerInvitation = offerMark && !invitationTaken && !running && record.statusKind == 1
                                     && !inActiveState(progress.state);
        }
        if (skipWait)
            continue;
        clock.waitUntil(wake, lock, clock.nowMs() + kIterationWaitMs, [this] {
            return stopRequested || request != 0 || checkRequested || invitationRequested || invitationTaken;
        });
        // Follows a check that could not reach the manifest: the next one is due once nextCheckMs
        // has passed.
        if (!running && record.statusKind == 2 && autoCheckDue && clock.nowMs() >= nextCheckMs)
            checkNow = true;
    }
    // A last flush for acknowledgements that came in during the final pass; with stopRequested set
    // it does not wait out the retry delay.
    flushFavoriteAcknowledgements();
    claim.release();
}

}  // namespace kv6::core::store
