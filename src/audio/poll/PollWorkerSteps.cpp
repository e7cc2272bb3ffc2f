/*
 * Empty bodies for the five steps ordinaryTick guards separately; each ignores the time passed in.
 */
#include "audio/poll/PollRoom.h"

namespace kv6::poll {

void PollRoom::workerStatusAndHandOver(double) {}

void PollRoom::workerKeepAlive(double) {}

void PollRoom::kitActivity(double) {}

void PollRoom::workerFlagsAndRouting(double) {}

void PollRoom::kitProgressMirror(double) {}

}  // namespace kv6::poll
