/*
 * Manages one float array whose backing is either a heap block or a reserved mapping, chosen by
 * size in reserve(). mapped_ records which one it is, and release(), commit() and clear() branch
 * on it, so it has to change together with data_, size_ and region_. reset() builds on reserve()
 * and then commits a mapping in full, while a caller of reserve() alone has to commit a prefix
 * before touching a mapping.
 */
#include "audio/sources/FloatBlock.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kv6::render {

FloatBlock::FloatBlock(FloatBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      region_(std::exchange(other.region_, {}))
{
}

FloatBlock& FloatBlock::operator=(FloatBlock&& other) noexcept
{
    // Self-move has to be skipped, because release() would free the very memory that is about to
    // be taken over.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        region_ = std::exchange(other.region_, {});
    }
    return *this;
}

void FloatBlock::release() noexcept
{
    if (mapped_)
        core::releaseFloats(region_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
    region_ = {};
}

void FloatBlock::reset(std::uint64_t count)
{
    reserve(count);
    // A failed commit gives the reservation back too, so the block is empty when the exception
    // leaves.
    if (mapped_ && !core::commitFloats(region_, count)) {
        release();
        throw std::bad_alloc();
    }
}

bool FloatBlock::commit(std::uint64_t count) noexcept
{
    if (!mapped_)
        return true;
    return core::commitFloats(region_, static_cast<std::size_t>(count));
}

void FloatBlock::reserve(std::uint64_t count)
{
    // Releasing first means that a throw further down leaves an empty block, not the old contents.
    release();
    if (count == 0)
        return;
    if (count > 0xffffffffull)
        throw std::bad_alloc();
    if (count >= kMappedFloatThreshold) {
        core::FloatRegion region = core::reserveFloats(count);
        if (region.data == nullptr)
            throw std::bad_alloc();
        region_ = region;
        data_ = region.data;
        mapped_ = true;
    } else {
        data_ = static_cast<float*>(std::calloc(count, sizeof(float)));
        if (data_ == nullptr)
            throw std::bad_alloc();
    }
    size_ = count;
}

void FloatBlock::clear() noexcept
{
    if (data_ == nullptr)
        return;
    // A private anonymous mapping reads back as zeros after MADV_DONTNEED, and its
    // pages stop counting until touched again.
    if (mapped_ && ::madvise(data_, region_.committed * sizeof(float), MADV_DONTNEED) == 0)
        return;
    std::memset(data_, 0, size_ * sizeof(float));
}

}  // namespace kv6::render
