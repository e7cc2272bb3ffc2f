#include "platform/Threads.h"

#include <array>
#include <atomic>
#include <cerrno>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kv6::platform {
namespace {
constexpr std::size_t kOsNameLimit = 15;
constexpr int kBackgroundNice = 10;
thread_local std::string fullThreadName;
thread_local bool hasFullThreadName = false;
// Constant-initialised and never destroyed before the threads that read it.
std::array<std::atomic<std::uint64_t>, kOwnThreadSlots> ownThreadIds{};
std::atomic<std::uint64_t> nextOwnThreadSlot{0};
}  // namespace

void registerOwnThread() noexcept
{
    const std::uint64_t id = currentThreadId();
    for (const auto& slot : ownThreadIds)
        if (slot.load(std::memory_order_relaxed) == id)
            return;
    ownThreadIds[nextOwnThreadSlot.fetch_add(1, std::memory_order_relaxed) % kOwnThreadSlots].store(
        id, std::memory_order_relaxed);
}

void ownThreadSlots(std::uint64_t (&out)[kOwnThreadSlots]) noexcept
{
    for (std::size_t i = 0; i < kOwnThreadSlots; ++i)
        out[i] = ownThreadIds[i].load(std::memory_order_relaxed);
}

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
    if (name.substr(0, 4) == "kv6-")
        registerOwnThread();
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
    // A thread that already runs at 10 or lower priority stays as it is.
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current >= kBackgroundNice)
        return true;
    return setpriority(PRIO_PROCESS, tid, kBackgroundNice) == 0;
}

std::uint64_t currentThreadId()
{
    return static_cast<std::uint64_t>(gettid());
}

}  // namespace kv6::platform
