/*
 * Moves the bytes through one 64 KiB buffer, with a single status that both ends the loops and
 * becomes the return value, so the first failure decides the result.
 */
#include "library/core/CopyFile.h"

#include "runtime/FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kv6::core {

int copyFile(const std::string& source, const std::string& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        recordIoFailure(errno, source);
        return 1;
    }
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        recordIoFailure(errno, target);
        ::close(in);
        return 2;
    }
    std::vector<char> buffer(1 << 16);
    int status = 0;
    while (status == 0) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            recordIoFailure(errno, source);
            status = 1;
            break;
        }
        if (got == 0)
            break;
        // A write may take fewer bytes than asked, so off advances by what was accepted; after
        // EINTR it stands still and the same tail is offered again.
        for (ssize_t off = 0; off < got;) {
            const ssize_t put = ::write(out, buffer.data() + off, static_cast<std::size_t>(got - off));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                recordIoFailure(errno, target);
                status = 2;
                break;
            }
            off += put;
        }
    }
    // Delayed write errors can surface at close, so finishing the loop is not yet success. An
    // earlier failure keeps its own status.
    if (::close(out) != 0 && status == 0) {
        recordIoFailure(errno, target);
        status = 2;
    }
    ::close(in);
    return status;
}

}  // namespace kv6::core
