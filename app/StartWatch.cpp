/*
 * Samples one thread's CPU clock from a second thread, and replaces the process when asked.
 * cpuTimeOfThisThread() has to be called on the thread to be watched; its reader goes into
 * StartWatch, whose thread compares one reading per period and calls stuck when two in a row are
 * equal. mutex_ guards armed_, which disarm() clears to end that loop. restartWithoutJack() sets
 * the marker that startedWithoutJack() finds in the new process image.
 */
#include "StartWatch.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace kv6::app {

std::function<std::uint64_t()> cpuTimeOfThisThread()
{
    clockid_t clock{};
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0)
        return [] { return std::uint64_t{0}; };
    return [clock] {
        timespec t{};
        if (::clock_gettime(clock, &t) != 0)
            return std::uint64_t{0};
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
}

StartWatch::StartWatch(std::chrono::milliseconds period, std::function<std::uint64_t()> progress,
                       std::function<void()> stuck)
{
    thread_ = std::thread([this, period, progress = std::move(progress), stuck = std::move(stuck)] {
        std::uint64_t last = progress();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The predicate is tested before the first wait too, so a disarm() that came earlier
            // still ends the thread. False means a whole period passed while armed.
            if (wake_.wait_for(lock, period, [this] { return !armed_; }))
                return;
            const std::uint64_t now = progress();
            if (now == last)
                break;
            last = now;
        }
        // Released first, so that disarm() on another thread does not block while stuck runs.
        lock.unlock();
        if (stuck)
            stuck();
    });
}

StartWatch::~StartWatch()
{
    disarm();
    if (thread_.joinable())
        thread_.join();
}

void StartWatch::disarm()
{
    {
        // Changed under the lock, so the change cannot fall between the watch's test of armed_ and
        // its sleep, where the notification would be lost.
        const std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }
    wake_.notify_all();
}

std::vector<std::string> withoutJackEnvironment(const std::vector<std::string>& environment,
                                                const std::string& unusedServer)
{
    const std::vector<std::string> set{"JACK_DEFAULT_SERVER=" + unusedServer, "JACK_NO_START_SERVER=1",
                                       std::string(kWithoutJackVariable) + "=1"};
    std::vector<std::string> out;
    for (const std::string& entry : environment) {
        bool replaced = false;
        // Names are compared up to and including the '=', so JACK_DEFAULT_SERVER=a is replaced
        // while JACK_DEFAULT_SERVER_X=a stays.
        for (const std::string& s : set)
            replaced = replaced || entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

bool startedWithoutJack()
{
    const char* value = std::getenv(kWithoutJackVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void restartWithoutJack()
{
    // The arguments as the kernel holds them: NUL-separated.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < raw.size();) {
        // Empty arguments are kept: "app", NUL, NUL gives "app" and "".
        const std::size_t end = raw.find('\0', at);
        args.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? raw.size() : end + 1;
    }
    if (args.empty())
        return;
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        env.emplace_back(*e);
    env = withoutJackEnvironment(env, "kv6-no-jack-" + std::to_string(::getpid()));

    // These point into args and env, which must not change from here until the exec.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Marked, not closed: the stuck thread may still be reading one of them.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve("/proc/self/exe", argv.data(), envp.data());
}

}  // namespace kv6::app
