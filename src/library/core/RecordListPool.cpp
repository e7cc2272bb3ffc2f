#include "library/core/RecordListPool.h"

namespace kv6::lib {

std::shared_ptr<std::vector<IndexRecord>> RecordListPool::take()
{
    std::unique_ptr<std::vector<IndexRecord>> list;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        list = std::move(kept);
        keeping = true;
    }
    if (list == nullptr)
        list = std::make_unique<std::vector<IndexRecord>>();
    // The pool may be gone by the time the last owner lets go: then the list is freed.
    std::weak_ptr<RecordListPool> home = weak_from_this();
    // Should the control block fail to allocate, the deleter takes the list.
    return std::shared_ptr<std::vector<IndexRecord>>(list.release(), [home](std::vector<IndexRecord>* done) {
        if (const auto pool = home.lock())
            pool->giveBack(done);
        else
            delete done;
    });
}

namespace {

// A reused list that must grow moves its records (string buffers and all) once,
// with room for an index that grows during a scan; within the capacity,
// assignment reuses them.
void makeRoom(std::vector<IndexRecord>& list, std::size_t count)
{
    if (!list.empty() && list.capacity() < count)
        list.reserve(count + count / 16);
}

}  // namespace

std::shared_ptr<std::vector<IndexRecord>> RecordListPool::copyOf(const std::vector<IndexRecord>& records)
{
    auto out = take();
    makeRoom(*out, records.size());
    *out = records;
    return out;
}

std::shared_ptr<std::vector<IndexRecord>> RecordListPool::copyOf(const std::vector<IndexRecord>& records,
                                                                 const std::vector<std::uint8_t>& keep,
                                                                 std::size_t count)
{
    auto out = take();
    auto& list = *out;
    makeRoom(list, count);
    list.resize(count);
    std::size_t k = 0;
    for (std::size_t i = 0; i < records.size() && k < count; ++i)
        if (keep[i] != 0)
            list[k++] = records[i];
    list.resize(k);
    return out;
}

void RecordListPool::clear()
{
    std::unique_ptr<std::vector<IndexRecord>> gone;
    const std::lock_guard<std::mutex> lock(mutex);
    gone = std::move(kept);
    keeping = false;
}

bool RecordListPool::holdsList()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return kept != nullptr;
}

void RecordListPool::giveBack(std::vector<IndexRecord>* list) noexcept
{
    std::unique_ptr<std::vector<IndexRecord>> returned(list);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (keeping && kept == nullptr) {
            kept = std::move(returned);
            return;
        }
    }
    // One list kept is enough: this one is freed, outside the lock.
}

}  // namespace kv6::lib
