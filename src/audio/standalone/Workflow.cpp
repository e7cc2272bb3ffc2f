/*
 * Runs the workflow's background jobs on the host's pool and keeps a count of them, so that
 * shutdown can wait until the last one has ended.
 */
#include "audio/standalone/Workflow.h"

#include "analysis/map/MapSession.h"
#include "runtime/Pending.h"

namespace kv6::standalone {

StandaloneWorkflow::StandaloneWorkflow(WorkflowHost& host) : host_(host), anchor_(std::make_shared<StandaloneWorkflow*>(this)) {}

StandaloneWorkflow::~StandaloneWorkflow() { shutDown(); }

void StandaloneWorkflow::addJob(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(jobs_->mutex);
        // Counted before the host gets the job, so shutDown also waits for one still queued.
        ++jobs_->outstanding;
    }
    // The job holds its own copy of the jobs_ pointer and does not reach the counter through
    // `this`.
    host_.addPoolJob([count = jobs_, body = std::move(job)] {
        try {
            body();
        } catch (...) {
            // A job reports through its continuation; nothing may end the pool's thread.
        }
        const std::lock_guard<std::mutex> lock(count->mutex);
        --count->outstanding;
        count->finished.notify_all();
    });
}

void StandaloneWorkflow::shutDown()
{
    // The cancel tokens are set before the wait, since setting them afterwards could no longer
    // shorten it.
    for (const auto& token : {sfJobCancel, sfFillCancel})
        if (token != nullptr)
            token->store(true);
    std::unique_lock<std::mutex> lock(jobs_->mutex);
    jobs_->finished.wait(lock, [this] { return jobs_->outstanding == 0; });
}

void StandaloneWorkflow::kitThresholdWatch() { KV6_PENDING("audio"); }
void StandaloneWorkflow::fillWorkflowStatus(StandaloneWorkflowStatus&) const { KV6_PENDING("audio"); }
void StandaloneWorkflow::writeStatusLines() { KV6_PENDING("audio"); }

}  // namespace kv6::standalone
