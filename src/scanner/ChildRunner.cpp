#include "scanner/ChildRunner.h"

#include "platform/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

extern char** environ;

namespace kv6::scan {

juce::String cancelFilePath;

juce::String ownExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
        return juce::String::fromUTF8(buffer, static_cast<int>(n));
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
}

namespace {

std::int64_t nowMs() noexcept
{
    return static_cast<std::int64_t>(platform::monotonicNanos() / 1000000u);
}

void reap(pid_t pid, int& status) noexcept
{
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Keeps the first kMaxChildOutput bytes, so a child that writes without end costs at most
// the limit. A scan's usual output is a few kilobytes and grows by doubling; past 64 KiB the
// whole limit is reserved at once (its pages are only used as they fill), because copies of
// ever larger halves would cost up to twice the limit while they are made and freed.
void keep(std::string& output, const char* bytes, std::size_t n)
{
    constexpr std::size_t kSmall = std::size_t { 64 } << 10;
    if (output.size() >= kMaxChildOutput)
        return;
    n = std::min(n, kMaxChildOutput - output.size());
    if (output.size() + n > output.capacity()) {
        const std::size_t needed = output.size() + n;
        // Reserved on a fresh string: on a non-empty one the library may round up to twice
        // the old size, past the limit.
        std::string grown;
        grown.reserve(needed > kSmall ? kMaxChildOutput : std::max(output.capacity() * 2, needed));
        grown.append(output);
        output.swap(grown);
    }
    output.append(bytes, n);
}

}  // namespace

bool cancelRequested()
{
    if (cancelFilePath.isEmpty())
        return false;
    struct stat st {};
    return ::stat(cancelFilePath.toRawUTF8(), &st) == 0 && !S_ISDIR(st.st_mode);
}

ChildResult runChild(const std::vector<std::string>& commandLine, int timeLimitMs)
{
    ChildResult result;
    if (commandLine.empty())
        return result;
    int fds[2] = { -1, -1 };
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);

    std::vector<char*> argv;
    argv.reserve(commandLine.size() + 1);
    for (const std::string& s : commandLine)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    const int readEnd = fds[0];
    if (spawned != 0 || pid <= 0) {
        ::close(readEnd);
        return result;
    }

    (void) ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    const std::int64_t start = nowMs();
    const std::int64_t deadline = start + timeLimitMs;
    std::int64_t nextCancelCheck = start + 200;

    int status = 0;
    bool killed = false;
    bool endOfPipe = false;
    char buffer[4096];
    for (;;) {
        if (!endOfPipe) {
            const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
            if (n > 0) {
                keep(result.output, buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A closed pipe stays readable; from now on only the idle wait below runs, so a
            // child that closed its output and hangs costs no busy loop.
            endOfPipe = (n == 0);
        }

        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            if (ended < 0)
                status = 0;
            for (;;) {
                const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
                if (n > 0)
                    keep(result.output, buffer, static_cast<std::size_t>(n));
                else if (!(n < 0 && errno == EINTR))
                    break;
            }
            break;
        }

        const std::int64_t now = nowMs();
        if (now > deadline) {
            ::kill(pid, SIGKILL);
            reap(pid, status);
            result.kind = ChildKind::TimedOut;
            killed = true;
            break;
        }
        if (now >= nextCancelCheck) {
            nextCancelCheck = now + 200;
            if (cancelRequested()) {
                ::kill(pid, SIGKILL);
                reap(pid, status);
                result.kind = ChildKind::Cancelled;
                killed = true;
                break;
            }
        }

        pollfd p { readEnd, POLLIN, 0 };
        (void) ::poll(endOfPipe ? nullptr : &p, endOfPipe ? 0 : 1, 20);
    }
    ::close(readEnd);

    if (!killed) {
        if (WIFSIGNALED(status)) {
            result.kind = ChildKind::Signalled;
            result.signal = WTERMSIG(status);
        } else {
            result.kind = ChildKind::Exited;
            result.exitCode = WEXITSTATUS(status);
        }
    }
    return result;
}

}  // namespace kv6::scan
