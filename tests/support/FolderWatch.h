#pragma once
// A folder watched with inotify, for tests that stop a child process at a point of its
// file work (its first write of a temporary, a rename over a kit).
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kv6::test {

class FolderWatch {
public:
    FolderWatch(const std::string& folder, std::uint32_t mask)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), watch(::inotify_add_watch(fd, folder.c_str(), mask))
    {
    }
    ~FolderWatch() { ::close(fd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool ok() const { return fd >= 0 && watch >= 0; }
    // Waits up to 20 s for an event of the mask whose file name `wanted` accepts.
    bool waitFor(std::uint32_t mask, const std::function<bool(const std::string&)>& wanted)
    {
        alignas(inotify_event) char buffer[4096];
        for (int round = 0; round < 2000; ++round) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((ev->mask & mask) != 0 && ev->len > 0 && wanted(ev->name))
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        return false;
    }

private:
    int fd, watch;
};

}  // namespace kv6::test
