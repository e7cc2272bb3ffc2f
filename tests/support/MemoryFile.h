#pragma once
// Bytes as a file for readers that take a path, without a folder of its own.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kv6::test {

// Bytes as a file that needs no folder: a memory file, named by its /proc/self/fd path.
// The owner's thread; closes the file when it goes.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("kv6fuzz", MFD_CLOEXEC))
    {
        std::size_t done = 0;
        while (fd_ >= 0 && done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool usable() const noexcept { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

}  // namespace kv6::test
