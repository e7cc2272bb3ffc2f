/*
 * Carries one share through its stages on the calling thread. Run::go() makes the backend calls in
 * a fixed order, since the staged copy is written with the reservation's id, handle and version,
 * and the upload ticket is asked for with that copy's size and hash. Its exits go through
 * finish(), which deletes the staged copy, settles the outcome and sends the last report. The
 * throttle is a separate callable that thins such reports.
 */
#include "services/community/SharePipeline.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kv6::core::store::community {

namespace share_pipeline_impl {

using Kind = CommunityStatus::Kind;

constexpr std::int64_t kWaitSliceMs = 20;

bool isSet(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// False when the flag was set during the wait.
bool waitFor(std::int64_t ms, const std::atomic<bool>* cancel)
{
    // A negative delay counts as 0 and returns true at once unless the flag is already set. The
    // steady clock keeps the wait right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
    while (!isSet(cancel)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now,
                                                                                  std::chrono::milliseconds(kWaitSliceMs)));
    }
    return false;
}

// Keeps references to the arguments of SharePipeline::run and serves one go() inside that call, so
// it must not outlive them.
class Run {
public:
    Run(CommunityBackend& b, const ShareJob& j, const std::string& folder, const SharePipeline::Progress& p,
        std::atomic<bool>* c, const SharePolicy& pol)
        : backend(b), job(j), stagingFolder(folder), progress(p), cancel(c), policy(pol)
    {
    }

    ShareOutcome go();

private:
    void report(ShareStep stage, std::uint64_t done = 0, std::uint64_t total = 0)
    {
        if (progress)
            progress({stage, done, total});
    }
    // Every exit removes the staged copy, also one a renewed reservation left behind.
    ShareOutcome finish(ShareStep kind, CommunityStatus status = {})
    {
        dropStaged();
        // A set flag wins over the kind passed in, so callers need not tell a failed call from one
        // stopped by the cancel.
        out.kind = isSet(cancel) ? ShareStep::Cancelled : kind;
        out.status = std::move(status);
        if (out.kind != ShareStep::Refused)
            out.refusal.reset();
        report(out.kind);
        return out;
    }
    // Clearing `staged` makes a second call do nothing, so go() may drop the copy early and still
    // leave through finish().
    void dropStaged()
    {
        if (!staged.path.empty())
            (void) ::unlink(staged.path.c_str());
        staged = StagedUpload{};
    }
    // One ticket's upload attempts; the last status.
    CommunityStatus attempts(const UploadTicket& ticket, bool& cancelled);

    CommunityBackend& backend;
    const ShareJob& job;
    const std::string& stagingFolder;
    const SharePipeline::Progress& progress;
    std::atomic<bool>* cancel;
    const SharePolicy& policy;
    ShareOutcome out;
    StagedUpload staged;
};

// Only Offline is tried again; another result, good or bad, goes straight back to go(). With 3
// attempts there are at most 2 waits, since none follows the last. A wait cut short by the flag
// returns the Offline status without setting `cancelled`, and finish() turns it into Cancelled.
CommunityStatus Run::attempts(const UploadTicket& ticket, bool& cancelled)
{
    CommunityStatus last = CommunityStatus::make(Kind::Offline);
    for (std::int32_t attempt = 0; attempt < policy.putAttempts; ++attempt) {
        if (isSet(cancel)) {
            cancelled = true;
            return last;
        }
        report(ShareStep::Uploading, 0, staged.size);
        last = backend.putUpload(ticket, staged.path, staged.size, staged.sha256,
                                 [this](std::uint64_t sent, std::uint64_t total) { report(ShareStep::Uploading, sent, total); },
                                 cancel);
        if (last.kind != Kind::Offline || attempt + 1 == policy.putAttempts)
            break;
        if (!waitFor(policy.retryDelayMs, cancel))
            break;
    }
    return last;
}

ShareOutcome Run::go()
{
    report(ShareStep::Preparing);
    const ShareRead read = readForShare(job.kitPath, cancel);
    out.notes = read.notes;
    // Looked at before the read's status, so a cancelled share carries no reason or detail.
    if (isSet(cancel))
        return finish(ShareStep::Cancelled);
    if (read.status != ShareReadStatus::Ready) {
        out.reason = static_cast<std::uint8_t>(read.status);
        out.detail = read.uncleanedArea;
        return finish(ShareStep::Failed);
    }

    UploadReservation reservation;
    // The second pass runs only when a ticket request of the first answers ReservationExpired. It
    // starts again from the reservation because the copy holds the old reservation's values.
    for (int pass = 0; pass < 2; ++pass) {
        report(ShareStep::Reserving);
        UploadReserveRequest request;
        request.zemId = !job.zemId.empty() ? job.zemId : read.communityRecord ? read.communityRecord->id : std::string();
        request.collectionId = job.collectionId;
        CommunityStatus reserved = backend.reserveUpload(request, reservation, cancel);
        if (!reserved.ok())
            return finish(ShareStep::Failed, std::move(reserved));
        out.zemId = reservation.zemId;
        out.version = reservation.version;
        if (isSet(cancel))
            return finish(ShareStep::Cancelled);

        report(ShareStep::Copying);
        fmt::community::CommunityRecord record;
        record.id = reservation.zemId;
        record.handle = reservation.handle;
        record.version = reservation.version;
        record.sharedAt = job.sharedAt;
        const std::uint8_t reason = writeUploadCopy(job.kitPath, stagingFolder, record, staged, cancel);
        if (reason != kCopyReady) {
            out.reason = reason;
            return finish(ShareStep::Failed);
        }
        out.notes = staged.notes;

        const UploadTicketRequest ticketRequest{reservation.uploadId, staged.size, staged.sha256};
        UploadTicket ticket;
        CommunityStatus ticketStatus = backend.requestUploadTicket(ticketRequest, ticket, cancel);
        CommunityStatus uploaded = CommunityStatus::make(Kind::Offline);
        // One 403 per pass earns a new ticket for the same copy, with a fresh set of attempts; a
        // second 403 ends the loop. With putAttempts 3, two Offline results, a 403 and three more
        // tries make at most 6 uploads.
        bool renewed = false;
        while (ticketStatus.ok()) {
            bool cancelled = false;
            uploaded = attempts(ticket, cancelled);
            if (cancelled) {
                dropStaged();
                return finish(ShareStep::Cancelled);
            }
            if (uploaded.kind == Kind::Refused && uploaded.httpCode == 403 && !renewed) {
                renewed = true;
                ticketStatus = backend.requestUploadTicket(ticketRequest, ticket, cancel);
                continue;
            }
            break;
        }
        if (ticketStatus.kind == Kind::ReservationExpired && pass == 0)
            continue;  // the next copy deletes this pass's one first
        // The copy goes before the publishing wait, which with the default policy can last 120
        // polls of 5000 ms, about ten minutes.
        dropStaged();
        // Comes first because after a failed renewal `uploaded` still holds the old 403.
        if (!ticketStatus.ok())
            return finish(ShareStep::Failed, std::move(ticketStatus));
        if (!uploaded.ok())
            return finish(ShareStep::Failed, std::move(uploaded));
        break;
    }

    report(ShareStep::Completing);
    UploadCompleteRequest complete;
    complete.uploadId = reservation.uploadId;
    complete.name = job.name.empty() ? read.name : job.name;
    complete.drum = job.drum.empty() ? read.drumWord : job.drum;
    complete.description = job.description;
    complete.tags = job.tags;
    complete.previewArt = job.previewArt;
    complete.descriptorVersion = job.descriptorVersion;
    complete.descriptor = job.descriptor;
    UploadCompleteAnswer answer;
    answer.state = ShareState::Unknown;
    CommunityStatus completed = backend.completeUpload(complete, answer, cancel);
    if (!completed.ok())
        return finish(ShareStep::Failed, std::move(completed));

    ShareState state = answer.state;
    out.refusal = answer.refusal;
    // Offline and Cancelled polls keep the last state and still use up a poll; another failure
    // ends the share. If the polls run out while the state is Processing, that is the outcome, not
    // Failed.
    for (std::int32_t poll = 0; state == ShareState::Processing && poll < policy.statusPolls; ++poll) {
        report(ShareStep::Processing);
        if (!waitFor(policy.pollDelayMs, cancel))
            return finish(ShareStep::Cancelled);
        ShareStatusRow row;
        CommunityStatus polled = backend.fetchShareStatus(reservation.zemId, row, cancel);
        if (polled.ok()) {
            state = row.state;
            out.refusal = row.refusal;
        } else if (polled.kind != Kind::Offline && polled.kind != Kind::Cancelled) {
            return finish(ShareStep::Failed, std::move(polled));
        }
    }
    return finish(state == ShareState::Live ? ShareStep::Live
                  : state == ShareState::Processing ? ShareStep::Processing
                                                    : ShareStep::Refused);
}

}  // namespace share_pipeline_impl

ShareOutcome SharePipeline::run(CommunityBackend& backend, const ShareJob& job, const std::string& stagingFolder,
                                const Progress& progress, std::atomic<bool>* cancel, const SharePolicy& policy)
{
    return share_pipeline_impl::Run(backend, job, stagingFolder, progress, cancel, policy).go();
}

ShareProgressThrottle::ShareProgressThrottle(Clock c, Forward f, std::atomic<bool>* flag)
    : clock(std::move(c)), forward(std::move(f)), cancel(flag)
{
    // Starts 1000 ms in the past, so the first report is not held back; unsigned arithmetic makes
    // this hold for a counter below 1000 too.
    lastTime = clock() - 1000u;
}

void ShareProgressThrottle::operator()(const ShareProgress& report)
{
    const std::uint32_t now = clock();
    // The unsigned difference survives the counter's wrap: from 4294967290 to 50 is 56 ms, which
    // is held back, while 100 ms passes. Reports without byte counts have 0 equal to 0 and pass.
    if (report.stage == lastStage && static_cast<std::uint32_t>(now - lastTime) <= 99u && report.done != report.total)
        return;
    lastStage = report.stage;
    lastTime = now;
    if (!forward || (cancel != nullptr && cancel->load()))
        return;
    forward(report);
}

}  // namespace kv6::core::store::community
