// Replaces the global operator new and delete of the test program with versions
// that count per thread and forward to malloc and free.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

// Being thread_local, the counter needs no atomics, and a thread sees only its own allocations.
// The constant initializer means no constructor has to run before operator new can use it. Nothing
// lowers it, so callers compare two readings.
thread_local std::uint64_t allocations = 0;

void* allocate(std::size_t size)
{
    // Counted before malloc runs, so a failed attempt counts too.
    ++allocations;
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // give a non-null pointer for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align)
{
    ++allocations;
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment. With align 32, size 20 gives
    // 51 / 32 * 32 = 32 and size 33 gives 64. Size 0 stays 0, so the call below asks for one full
    // unit instead.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}

}  // namespace

namespace kv6::test {
std::uint64_t threadAllocations() noexcept { return allocations; }
}  // namespace kv6::test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc that escaped would end the program; it becomes the
    // null result that nothrow callers test for.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return allocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return allocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}

// free() takes blocks from both malloc and aligned_alloc, so the sized and aligned forms below can
// ignore their extra arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
