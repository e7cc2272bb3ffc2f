/*
 * Ties pool jobs to the workflow's lifetime: addJob wraps each one in the counter that shutDown,
 * also run by the destructor, waits on.
 */
#include "standalone/Workflow.h"

#include "analysis/map/session/MapSession.h"

namespace kv6::standalone {

StandaloneWorkflow::StandaloneWorkflow(WorkflowHost& host) : host_(host), anchor_(std::make_shared<StandaloneWorkflow*>(this)) {}

StandaloneWorkflow::~StandaloneWorkflow() { shutDown(); }

void StandaloneWorkflow::addJob(std::function<void()> job) { host_.addPoolJob(jobs_.wrap(std::move(job))); }

void StandaloneWorkflow::shutDown()
{
    // Tokens are set before the wait so that jobs can end early.
    for (const auto& token : {sfJobCancel, sfFillCancel})
        if (token != nullptr)
            token->store(true);
    jobs_.waitForAll();
}


}  // namespace kv6::standalone
