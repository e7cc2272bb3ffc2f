#include "platform/Threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kv6::platform {
namespace {
constexpr std::size_t kOsNameLimit = 15;
thread_local std::string fullThreadName;
thread_local bool hasFullThreadName = false;
}  // namespace

std::string osThreadName(std::string_view fullName)
{
    if (fullName.size() <= kOsNameLimit)
        return std::string(fullName);
    std::size_t cut = kOsNameLimit;
    // Back off over continuation bytes so a character is never split.
    while (cut > 0 && (static_cast<unsigned char>(fullName[cut]) & 0xC0u) == 0x80u)
        --cut;
    return std::string(fullName.substr(0, cut));
}

void setCurrentThreadName(std::string_view name)
{
    fullThreadName.assign(name);
    hasFullThreadName = true;
    const std::string os = osThreadName(name);
    pthread_setname_np(pthread_self(), os.c_str());
}

std::string currentThreadName()
{
    if (hasFullThreadName)
        return fullThreadName;
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0)
        return {};
    return buf;
}

bool setCurrentThreadBackground()
{
    // Per-thread nice value: unprivileged, and unlike SCHED_IDLE it never
    // starves the thread completely while its owner waits for it to stop.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10) == 0;
}

std::uint64_t currentThreadId()
{
    return static_cast<std::uint64_t>(gettid());
}

}  // namespace kv6::platform
