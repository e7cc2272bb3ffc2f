#pragma once
// The engine's maps and sets take their nodes from a per-call arena: while a
// `match` call runs, small blocks come from size-class free lists over large
// blocks, and the arena goes back to the heap at once when the call ends. A
// call makes and drops some hundred thousand nodes; the general heap spent
// more time on them than the engine's own work. Outside a call (tests that run
// one phase) the containers use the heap as usual.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

class CallArena {
public:
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kLargest = 512;  // larger requests go to the heap
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;

    CallArena() = default;
    ~CallArena();
    CallArena(const CallArena&) = delete;
    CallArena& operator=(const CallArena&) = delete;

    // The arena of the call running on this thread, or null.
    // any thread, wait-free
    static CallArena* current() noexcept { return current_; }

    // The thread of the call; any thread, allocates
    void* allocate(std::size_t bytes)
    {
        if (bytes > kLargest)
            return ::operator new(bytes);
        const std::size_t c = classOf(bytes);
        if (FreeNode* node = free_[c]) {
            free_[c] = node->next;
            return node;
        }
        const std::size_t size = (c + 1) * kGrain;
        if (static_cast<std::size_t>(end_ - cursor_) < size)
            newBlock();
        void* p = cursor_;
        cursor_ += size;
        return p;
    }

    // The thread of the call; any thread, allocates (a block the arena did
    // not hand out, made before the call, goes back to the heap).
    void deallocate(void* p, std::size_t bytes) noexcept
    {
        if (bytes > kLargest || !owns(p)) {
            ::operator delete(p);
            return;
        }
        auto* node = static_cast<FreeNode*>(p);
        const std::size_t c = classOf(bytes);
        node->next = free_[c];
        free_[c] = node;
    }

    // Heap blocks the arena holds now. any thread, wait-free
    std::size_t blockCount() const noexcept { return blocks_.size(); }

private:
    friend class CallArenaScope;
    struct FreeNode {
        FreeNode* next;
    };
    static std::size_t classOf(std::size_t bytes) noexcept { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }
    bool owns(const void* p) const noexcept;
    void newBlock();

    static inline thread_local CallArena* current_ = nullptr;
    std::array<FreeNode*, kLargest / kGrain> free_{};
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    std::vector<std::uintptr_t> blocks_;  // block starts, in the order made
    std::vector<std::uintptr_t> table_;   // open-addressed set of block starts (0: empty)
};

// Makes an arena the current one of this thread for its lifetime.
class CallArenaScope {
public:
    // any thread, wait-free
    explicit CallArenaScope(CallArena& arena) noexcept : previous_(CallArena::current_) { CallArena::current_ = &arena; }
    ~CallArenaScope() { CallArena::current_ = previous_; }
    CallArenaScope(const CallArenaScope&) = delete;
    CallArenaScope& operator=(const CallArenaScope&) = delete;

private:
    CallArena* previous_;
};

// Draws from the current call's arena, or from the heap outside a call. An
// object made inside a call must not outlive it.
template <typename T>
struct ArenaAllocator {
    using value_type = T;
    static_assert(alignof(T) <= CallArena::kGrain, "arena blocks are aligned to the grain");

    ArenaAllocator() noexcept = default;
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>&) noexcept
    {
    }

    // any thread, allocates
    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        if (CallArena* arena = CallArena::current())
            return static_cast<T*>(arena->allocate(n * sizeof(T)));
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    // any thread, allocates (gives the block back)
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (CallArena* arena = CallArena::current())
            arena->deallocate(p, n * sizeof(T));
        else
            ::operator delete(p);
    }
    template <typename U>
    bool operator==(const ArenaAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;
template <typename K, typename V, typename Compare = std::less<K>>
using ArenaMap = std::map<K, V, Compare, ArenaAllocator<std::pair<const K, V>>>;
template <typename K, typename Compare = std::less<K>>
using ArenaSet = std::set<K, Compare, ArenaAllocator<K>>;
template <typename K, typename V, typename Hash = std::hash<K>, typename Equal = std::equal_to<K>>
using ArenaHashMap = std::unordered_map<K, V, Hash, Equal, ArenaAllocator<std::pair<const K, V>>>;
template <typename K, typename Hash = std::hash<K>, typename Equal = std::equal_to<K>>
using ArenaHashSet = std::unordered_set<K, Hash, Equal, ArenaAllocator<K>>;

}  // namespace kv6::ui::zemedit::logic::roommatch
